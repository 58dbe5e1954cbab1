// Copies a whole tree file by file through the engine's copier (FileCopy of
// a headless run, local to local), or makes such a tree. Usage:
//   copy_tree_bench make DIR FILES MIB   (FILES files of MIB MiB in all)
//   copy_tree_bench copy SRC DST         (prints the seconds; 1 on failure)
//   copy_tree_bench file SRC DST METHOD  (one file, METHOD clone, range or
//                                         loop: the first the copier may
//                                         use; prints the seconds and the
//                                         method it used)
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/copy/SyncFileCopy.h"
#include "tests/engine/prepare/TestPrepHost.h"  // a headless run (no host)

namespace {

// Creates FILES files whose sizes rise evenly from 0 to twice the average, so they add up to about
// MIB MiB. With 5 files and 10 MiB the average is 2 MiB and the files get 0, 1, 2, 3 and 4 MiB. A
// single file gets the whole amount, which also keeps the division by Files - 1 away from zero.
int MakeTree(const std::string& Dir, long Files, long Mib) {
  ::mkdir(Dir.c_str(), 0755);
  const long long Total = static_cast<long long>(Mib) << 20;
  const long long Average = Files > 0 ? Total / Files : 0;
  // One buffer serves every file, as none is longer than twice the average; the extra byte keeps
  // it non-empty when the average is 0.
  std::vector<char> Block(static_cast<size_t>(Average * 2 + 1), 'x');
  // Varied bytes, so that the files don't consist of one repeated value.
  for (size_t I = 0; I < Block.size(); ++I) Block[I] = static_cast<char>((I * 2654435761u) >> 13);
  for (long I = 0; I < Files; ++I) {
    // Files go round robin into at most 100 folders: file 250 becomes d50/f250. From the second
    // round on mkdir finds the folder there already, so its result is not looked at.
    const std::string Folder = Dir + "/d" + std::to_string(I % 100);
    ::mkdir(Folder.c_str(), 0755);
    // Sizes spread from 0 to twice the average.
    const long long Size = Files > 1 ? Average * 2 * I / (Files - 1) : Average;
    FILE* F = std::fopen((Folder + "/f" + std::to_string(I)).c_str(), "wb");
    if (!F) return 1;
    std::fwrite(Block.data(), 1, static_cast<size_t>(Size), F);
    std::fclose(F);
  }
  return 0;
}

// Makes the target folder first, then walks the source and calls itself for each subfolder, so a
// parent exists before anything is copied into it. A failed file is reported and the walk goes on;
// the result is 1 if anything below failed.
int CopyTree(TFileCopyClass& Copier, const std::string& Src, const std::string& Dst, int32_t& Counter) {
  ::mkdir(Dst.c_str(), 0755);
  DIR* D = ::opendir(Src.c_str());
  if (!D) return 1;
  int Failed = 0;
  while (const dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    if (Name == "." || Name == "..") continue;
    const std::string From = Src + "/" + Name, To = Dst + "/" + Name;
    // lstat does not follow links, so a link to a folder is handed to FileCopy instead of being
    // walked into, and a link cycle can't trap the recursion.
    struct stat St{};
    if (::lstat(From.c_str(), &St) != 0) continue;
    if (S_ISDIR(St.st_mode)) {
      Failed |= CopyTree(Copier, From, To, Counter);
      continue;
    }
    // Turns Unix time into 100-nanosecond ticks since 1601, the Windows file time: 11644473600 is
    // the number of seconds from 1601 to 1970. An mtime of 1 s and 500 ns gives
    // 116444736010000005.
    int64_t SourceTime = (St.st_mtim.tv_sec + 11644473600LL) * 10000000LL + St.st_mtim.tv_nsec / 100;
    int64_t DestTime = 0;
    const int64_t Result = Copier.FileCopy(
        "L->R", Utf8ToWide(Name), u"", Utf8ToWide(From), Utf8ToWide(To), Utf8ToWide(Dst), Utf8ToWide(Src),
        Utf8ToWide(Dst), 0, &Counter, &Counter, &Counter, St.st_size, 0, -1, SourceTime, DestTime, 0, 0, false,
        nullptr, nullptr, nullptr, false, false, false, 0, true);
    if (Result != 0) {
      std::fprintf(stderr, "FileCopy %s: %lld\n", From.c_str(), static_cast<long long>(Result));
      Failed = 1;
    }
  }
  ::closedir(D);
  return Failed;
}

}  // namespace

// One file through the copier with only the methods METHOD allows.
int CopyFile(const std::string& Src, const std::string& Dst, const std::string& Method) {
  // The allowed methods are a static member, so they hold for every copier of the process and are
  // set before the run is made. "clone" leaves range allowed as well, "loop" allows neither, and
  // an unknown word ends with status 2 before anything is copied.
  if (Method == "clone")
    TFileCopyClass::AllowedCopyMethods = TFileCopyClass::kCopyByClone | TFileCopyClass::kCopyByRange;
  else if (Method == "range")
    TFileCopyClass::AllowedCopyMethods = TFileCopyClass::kCopyByRange;
  else if (Method == "loop")
    TFileCopyClass::AllowedCopyMethods = 0;
  else
    return 2;
  TestPrep Run{nullptr};
  Run.Unattended = true;
  Run.NoDialogs = true;
  struct stat St{};
  if (::stat(Src.c_str(), &St) != 0) return 1;
  int32_t Counter = 0;
  int64_t SourceTime = (St.st_mtim.tv_sec + 11644473600LL) * 10000000LL + St.st_mtim.tv_nsec / 100;
  int64_t DestTime = 0;
  // Splits DST at its last slash: /tmp/out/a.bin gives the folder /tmp/out and, in the call below,
  // the name a.bin.
  const std::string Folder = Dst.substr(0, Dst.rfind('/'));
  const auto Start = std::chrono::steady_clock::now();
  const int64_t Result = Run.Copier->FileCopy(
      "L->R", Utf8ToWide(Dst.substr(Dst.rfind('/') + 1)), u"", Utf8ToWide(Src), Utf8ToWide(Dst), Utf8ToWide(Folder),
      Utf8ToWide(Src.substr(0, Src.rfind('/'))), Utf8ToWide(Folder), 0, &Counter, &Counter, &Counter, St.st_size, 0,
      -1, SourceTime, DestTime, 0, 0, false, nullptr, nullptr, nullptr, false, false, false, 0, true);
  // Called before the clock is read, so the time printed includes this work and not just the copy.
  Run.Copier->SyncPendingFolder();
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  if (Result != 0) {
    std::fprintf(stderr, "FileCopy %s: %lld\n", Src.c_str(), static_cast<long long>(Result));
    return 1;
  }
  // Read after the copy, as the method used may differ from the one asked for; whatever is neither
  // clone nor range prints as loop.
  const uint8_t Used = Run.Copier->CopyMethod;
  std::printf("%.3f %s\n", Seconds,
              Used == TFileCopyClass::kCopyByClone ? "clone" : Used == TFileCopyClass::kCopyByRange ? "range" : "loop");
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "make") == 0) return MakeTree(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  if (argc == 5 && std::strcmp(argv[1], "file") == 0) return CopyFile(argv[2], argv[3], argv[4]);
  if (argc != 4 || std::strcmp(argv[1], "copy") != 0) {
    std::fprintf(stderr, "usage: copy_tree_bench make DIR FILES MIB | copy SRC DST | file SRC DST METHOD\n");
    return 2;
  }
  TestPrep Run{nullptr};
  Run.Unattended = true;
  Run.NoDialogs = true;
  int32_t Counter = 0;
  const auto Start = std::chrono::steady_clock::now();
  const int Failed = CopyTree(*Run.Copier, argv[2], argv[3], Counter);
  // Done once for the whole tree and inside the timed span, as in CopyFile.
  Run.Copier->SyncPendingFolder();
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  std::printf("%.3f\n", Seconds);
  // The seconds are printed even when a file failed; only the exit status tells the two apart.
  return Failed;
}
