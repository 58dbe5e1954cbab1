// The XDG base folders and the one-time take-over of an older file, on the
// environment, the password entry and TempBeside.
#include "platform/XdgFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/PosixFile.h"

namespace {

// Path strings are built from the environment first and the password entry second, and an empty
// string passes up from UserHomeFolder through XdgBaseFolder to XdgProgramFolder as the mark that
// no home is known. Only MakeFolderPath and TakeOverOldFile change the disk, and both report
// failure as an errno value. TakeOverOldFile calls MakeFolderPath before it puts its temporary
// beside the target. Both treat a second process doing the same work at the same moment as
// success.
std::string WithoutTrailingSlash(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

}  // namespace

std::string UserHomeFolder() {
  if (const char* Home = std::getenv("HOME"); Home != nullptr && *Home != '\0') return WithoutTrailingSlash(Home);
  // The strings of Entry lie inside Buffer, so pw_dir is copied into a std::string before Buffer
  // goes. An entry too large for it makes getpwuid_r fail, which counts as no home known.
  std::vector<char> Buffer(16384);
  passwd Entry{};
  passwd* Found = nullptr;
  if (::getpwuid_r(::getuid(), &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found != nullptr &&
      Found->pw_dir != nullptr && *Found->pw_dir != '\0')
    return WithoutTrailingSlash(Found->pw_dir);
  return std::string();
}

std::string XdgBaseFolder(TXdgKind Kind) {
  const char* Variable = "XDG_CONFIG_HOME";
  const char* Default = "/.config";
  switch (Kind) {
    case TXdgKind::Config: break;
    case TXdgKind::State: Variable = "XDG_STATE_HOME"; Default = "/.local/state"; break;
    case TXdgKind::Data: Variable = "XDG_DATA_HOME"; Default = "/.local/share"; break;
    case TXdgKind::Cache: Variable = "XDG_CACHE_HOME"; Default = "/.cache"; break;
  }
  if (const char* Value = std::getenv(Variable); Value != nullptr && Value[0] == '/')
    return WithoutTrailingSlash(Value);
  const std::string Home = UserHomeFolder();
  if (Home.empty()) return std::string();
  // A home of "/" keeps its slash, so it is dropped here: the result is "/.config", not
  // "//.config".
  return (Home == "/" ? std::string() : Home) + Default;
}

std::string XdgProgramFolder(TXdgKind Kind) {
  const std::string Base = XdgBaseFolder(Kind);
  if (Base.empty()) return std::string();
  return (Base == "/" ? std::string() : Base) + "/" + kXdgProgramFolderName;
}

std::string SystemConfigFolder() { return std::string("/etc/") + kXdgProgramFolderName; }

int MakeFolderPath(const std::string& Folder) {
  if (Folder.empty()) return ENOENT;
  struct stat St;
  if (::stat(Folder.c_str(), &St) == 0) return S_ISDIR(St.st_mode) ? 0 : ENOTDIR;
  // Trimmed first so that the parent of "/a/b/" comes out as "/a" and not as "/a/b".
  const std::string Trimmed = WithoutTrailingSlash(Folder);
  const size_t Slash = Trimmed.rfind('/');
  // The recursion ends at a name directly under the root ("/a", Slash 0) or a relative name
  // without a slash.
  if (Slash != std::string::npos && Slash > 0) {
    if (const int Err = MakeFolderPath(Trimmed.substr(0, Slash)); Err != 0) return Err;
  }
  if (::mkdir(Trimmed.c_str(), 0700) == 0) return 0;
  const int Err = errno;
  // Another process may have made the folder since the stat above.
  if (Err == EEXIST && ::stat(Trimmed.c_str(), &St) == 0) return S_ISDIR(St.st_mode) ? 0 : ENOTDIR;
  return Err;
}

int TakeOverOldFile(const std::string& OldPath, const std::string& NewPath) {
  struct stat St;
  // lstat, so that even a dangling link at NewPath counts as present and is left alone.
  if (::lstat(NewPath.c_str(), &St) == 0) return 0;
  if (::lstat(OldPath.c_str(), &St) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  if (!S_ISREG(St.st_mode)) return 0;  // only a plain file is taken over
  PosixFd In;
  if (const int Err = OpenRegularFile(OldPath, O_RDONLY, 0, In); Err != 0) return Err;
  std::string Bytes;
  if (const int Err = ReadAll(In.Get(), Bytes); Err != 0) return Err;
  // Made only after the old file was read whole, so an unreadable one leaves no new folder behind.
  if (const int Err = MakeFolderPath(FolderOfPath(NewPath)); Err != 0) return Err;
  TempBeside Temp;
  if (const int Err = Temp.CreateBeside(NewPath, 0600); Err != 0) return Err;
  if (const int Err = Temp.Write(Bytes); Err != 0) return Err;
  if (const int Err = Temp.SyncAndClose(); Err != 0) return Err;
  const int Err = Temp.KeepAsNew(NewPath);
  if (Err == EEXIST) return 0;  // another process took it over first
  return Err;
}
