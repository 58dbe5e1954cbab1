// A headless run with its log open in a fresh folder, and FileCopy of one
// local file by path through the run's main copier (unattended, no
// dialogs), for the local copy tests.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/copy/SyncFileCopy.h"
#include "foundation/NxGlobal.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

// 100-ns intervals since 1601 of a time in seconds since 1970.
inline int64_t UnixToFileTime(int64_t Seconds, int64_t Nanoseconds = 0) {
  return (Seconds + 11644473600LL) * 10000000LL + Nanoseconds / 100;
}

inline bool Exists(const std::string& Path) {
  struct stat St{};
  return ::lstat(Path.c_str(), &St) == 0;
}

// The names in Folder, sorted.
inline std::vector<std::string> Entries(const std::string& Folder) {
  std::vector<std::string> Names;
  if (DIR* D = ::opendir(Folder.c_str())) {
    while (const dirent* E = ::readdir(D)) {
      const std::string Name = E->d_name;
      if (Name != "." && Name != "..") Names.push_back(Name);
    }
    ::closedir(D);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// The thread's run log kept in the file Path for one test: Open in the
// set-up, Close in the tear-down (the text goes to stderr when the test
// failed), Text in between.
class FileRunLog {
 public:
  explicit FileRunLog(std::string Path) : Path_(std::move(Path)) {}
  bool Open() {
    RunLogOpen() = RunLog().Rewrite(Path_);
    return RunLogOpen();
  }
  bool Clear() { return RunLog().Rewrite(Path_); }
  std::string Text() {
    (void)RunLog().Close();
    const std::string Result = testsupport::ReadFile(Path_);
    (void)RunLog().Append(Path_);
    return Result;
  }
  void Close(bool Failed) {
    if (Failed) std::fprintf(stderr, "run log:\n%.4000s\n", Text().c_str());
    (void)RunLog().Close();
    RunLogOpen() = false;
  }

 private:
  std::string Path_;
};

class LocalCopy : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LogFile.Open());
    Run.Unattended = true;
    Run.NoDialogs = true;
    TFileCopyClass::AfterSourceReadSeam = nullptr;
  }
  void TearDown() override {
    TFileCopyClass::AfterSourceReadSeam = nullptr;
    // The run log tells why a copy failed.
    LogFile.Close(HasFailure());
  }
  std::string Log() { return LogFile.Text(); }
  void ClearLog() { ASSERT_TRUE(LogFile.Clear()); }
  // A folder Name on a file system that keeps user attributes.
  std::string XattrDir(const std::string& Name) {
    if (XattrBase.empty()) XattrBase = testsupport::XattrFolder(Dir);
    const std::string Path = XattrBase + "/" + Name + std::to_string(::getpid());
    ::mkdir(Path.c_str(), 0700);
    Made.push_back(Path);
    return Path;
  }
  static int64_t FileTimeOf(const std::string& Path) {
    struct stat St{};
    (void)::stat(Path.c_str(), &St);
    return UnixToFileTime(St.st_mtim.tv_sec, St.st_mtim.tv_nsec);
  }
  TFileCopyClass& Copier() { return *Run.Copier; }
  // FileCopy of Src to Dst (left to right, run directly); SourceSize -2
  // takes the file's size. Entry: the compared list's row of the file, if
  // any.
  int64_t Copy(const std::string& Src, const std::string& Dst, int64_t SourceSize = -2,
               TFileListEntry* Entry = nullptr) {
    struct stat St{};
    if (SourceSize == -2) SourceSize = ::stat(Src.c_str(), &St) == 0 ? St.st_size : -1;
    struct stat D{};
    const bool DestExists = ::lstat(Dst.c_str(), &D) == 0;
    int64_t SourceTime = FileTimeOf(Src), DestTime = DestExists ? FileTimeOf(Dst) : 0;
    const std::string Folder = Dst.substr(0, Dst.rfind('/'));
    const std::string SrcFolder = Src.substr(0, Src.rfind('/'));
    return Copier().FileCopy("L->R", Utf8ToWide(Src.substr(Src.rfind('/') + 1)), u"", Utf8ToWide(Src),
                             Utf8ToWide(Dst), Utf8ToWide(Folder), Utf8ToWide(SrcFolder), Utf8ToWide(Folder), 0,
                             &Folders, &Versions, &Gone, SourceSize, DestExists ? D.st_size : 0, -1, SourceTime,
                             DestTime, 0, 0, false, Entry, nullptr, nullptr, DestExists, false, false, 0, true);
  }

  testsupport::ScopedTempDir Dir;
  FileRunLog LogFile{Dir.Sub("run.log")};
  TestPrep Run{nullptr};
  int32_t Folders = 0, Versions = 0, Gone = 0;
  std::string XattrBase;
  std::vector<std::string> Made;

 public:
  ~LocalCopy() override {
    for (const std::string& Path : Made) testsupport::RemoveTree(Path);
  }
};
