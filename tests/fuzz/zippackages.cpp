// Fuzzes the reading of ZIP packages that come back from a destination: the
// dependency named in the header, the part-entry test, the CRC test and the
// extraction of every entry, which must never write outside its folder.
// The first byte picks the header parser's mode; the rest is the archive.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/copy/ZIPPackages.h"
#include "tests/fuzz/FuzzHome.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

// Removes Path and everything below it, never following a link.
void RemoveTree(const std::string& Path) {
  struct stat St {};
  if (::lstat(Path.c_str(), &St) != 0) return;
  if (S_ISDIR(St.st_mode)) {
    if (DIR* D = ::opendir(Path.c_str())) {
      while (dirent* E = ::readdir(D)) {
        const std::string Name = E->d_name;
        if (Name != "." && Name != "..") RemoveTree(Path + "/" + Name);
      }
      ::closedir(D);
    }
    ::rmdir(Path.c_str());
  } else {
    ::unlink(Path.c_str());
  }
}

// The names in Folder besides "." and "..".
int CountEntries(const std::string& Folder) {
  int Count = 0;
  if (DIR* D = ::opendir(Folder.c_str())) {
    while (dirent* E = ::readdir(D)) {
      const std::string Name = E->d_name;
      if (Name != "." && Name != "..") ++Count;
    }
    ::closedir(D);
  }
  return Count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  // The work folder holds the archive and the extraction folders only.
  static const std::string Work = fuzz::PrivateHome() + "zip";
  ::mkdir(Work.c_str(), 0700);
  const std::string Zip = Work + "/in.zip";
  if (FILE* F = std::fopen(Zip.c_str(), "wb")) {
    std::fwrite(Data + 1, 1, Size - 1, F);
    std::fclose(F);
  }
  const std::string Text = fuzz::Text(Data + 1, Size - 1);
  (void)TdmZIPPackages::ParsePackageHeader(Text, (Data[0] & 1) != 0);
  std::string Error;
  const std::string DependsOn = ReadPackageDependsOn(Zip, Error);
  if (DependsOn.find('/') != std::string::npos || DependsOn == "..") std::abort();
  (void)TdmZIPPackages::IsPartialPackage(Zip);
  TdmZIPPackages Module(nullptr);
  (void)Module.TestPackage(Zip);
  (void)Module.ExtractAll(Zip, Work + "/all");
  ::mkdir((Work + "/one").c_str(), 0700);
  (void)Module.ExtractFiles(Zip, Work + "/one", (Data[0] & 2) != 0 ? "named.bin" : "");
  // Nothing may have been written beside the folders the archive was given.
  if (CountEntries(Work) > 3) std::abort();
  RemoveTree(Work + "/all");
  RemoveTree(Work + "/one");
  ::unlink(Zip.c_str());
  return 0;
}
