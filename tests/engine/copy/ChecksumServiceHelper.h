// A stand-in for the checksum service of a right-hand side in the tests: a
// thread that takes each request file dropped into a base folder (its
// marker must be its last line), removes it and writes a full slice table
// (slices of 2048 bytes) beside every named file that has no answer yet.
#pragma once

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace checksumtest {

// The slice table of Data: 16 bytes of MD5 per slice, through OpenSSL's
// digest as the program's tables are made (the foundation's own MD5, built
// with the sanitizers, took about 4 s for 64 MiB); empty when OpenSSL fails.
inline std::string Table(const std::string& Data, size_t Slice) {
  std::string T;
  T.reserve((Data.size() / Slice + 1) * 16);
  for (size_t At = 0; At < Data.size(); At += Slice) {
    unsigned char D[EVP_MAX_MD_SIZE];
    unsigned int Length = 0;
    if (EVP_Digest(Data.data() + At, std::min(Slice, Data.size() - At), D, &Length, EVP_md5(), nullptr) != 1 ||
        Length != 16)
      return std::string();
    T.append(reinterpret_cast<const char*>(D), 16);
  }
  return T;
}

inline std::vector<std::string> Names(const std::string& Folder) {
  std::vector<std::string> Found;
  if (DIR* D = ::opendir(Folder.c_str())) {
    while (const dirent* E = ::readdir(D)) Found.push_back(E->d_name);
    ::closedir(D);
  }
  return Found;
}

inline constexpr const char* kAnswer = ".Tarv.md5.$$$";

// The service: every request file in Base is read (its marker must be its
// last line) and removed; each named file without an answer gets a full one.
class ServiceThread {
 public:
  explicit ServiceThread(std::string Base) : Base_(std::move(Base)), Thread_([this] { Loop(); }) {}
  ~ServiceThread() {
    Stop_ = true;
    Thread_.join();
  }
  std::atomic<int> Requests{0};
  std::atomic<bool> BadMarker{false};

 private:
  void Loop() {
    while (!Stop_) {
      for (const std::string& Name : Names(Base_)) {
        if (Name.rfind("Tarv.checksumrequest", 0) != 0 || Name.size() < 4 || Name.substr(Name.size() - 4) != ".$$$")
          continue;
        const std::string Text = testsupport::ReadFile(Base_ + "/" + Name);
        std::remove((Base_ + "/" + Name).c_str());
        ++Requests;
        std::vector<std::string> Lines;
        for (size_t At = 0, End; (End = Text.find('\n', At)) != std::string::npos; At = End + 1)
          Lines.push_back(Text.substr(At, End - At));
        if (Lines.empty() || Lines.back().rfind("\\\\\\ CHECKSUMREQ V5", 0) != 0) {
          BadMarker = true;
          continue;
        }
        Lines.pop_back();
        for (const std::string& L : Lines) {
          const std::string File = Base_ + "/" + L;
          struct stat St {};
          if (::stat(File.c_str(), &St) != 0 || ::stat((File + kAnswer).c_str(), &St) == 0) continue;
          const std::string Tmp = File + ".svc";
          testsupport::WriteFile(Tmp, Table(testsupport::ReadFile(File), 2048));
          ::rename(Tmp.c_str(), (File + kAnswer).c_str());
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string Base_;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

}  // namespace checksumtest
