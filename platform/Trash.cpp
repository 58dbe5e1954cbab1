// The freedesktop.org trash: finding the trash of a file's volume, making its
// folders, writing the ".trashinfo" record and renaming the file into it.
#include "platform/Trash.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/PosixFile.h"
#include "platform/PosixFs.h"

namespace {

std::string WithoutTrailingSlashes(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

std::string ParentOf(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string HomeFolder() {
  if (const char* Home = std::getenv("HOME"); Home && *Home == '/') return Home;
  passwd Entry{};
  passwd* Found = nullptr;
  char Buffer[4096];
  if (::getpwuid_r(::geteuid(), &Entry, Buffer, sizeof Buffer, &Found) == 0 && Found && Found->pw_dir)
    return Found->pw_dir;
  return {};
}

std::string HomeTrashFolder() {
  if (const char* Data = std::getenv("XDG_DATA_HOME"); Data && *Data == '/')
    return WithoutTrailingSlashes(Data) + "/Trash";
  const std::string Home = HomeFolder();
  if (Home.empty()) return {};
  return WithoutTrailingSlashes(Home) + "/.local/share/Trash";
}

// The device of Path, or of its nearest existing ancestor.
int DeviceOfNearest(const std::string& Path, uint64_t& Device) {
  std::string P = Path;
  for (;;) {
    PosixStat St;
    const int Err = StatPath(P, true, St);
    if (Err == 0) {
      Device = St.st_dev;
      return 0;
    }
    // A missing level, or a file where a folder should be: the trash would
    // be made (and fail) there, so it is that volume's.
    if ((Err != ENOENT && Err != ENOTDIR) || P == "/" || P == ".") return Err;
    P = ParentOf(P);
  }
}

// A trash folder we may use: a real folder (never a link) of ours.
int CheckOwnFolder(const std::string& Path) {
  PosixStat St;
  if (const int Err = StatPath(Path, false, St); Err != 0) return Err;
  if (!S_ISDIR(St.st_mode)) return ENOTDIR;
  if (St.st_uid != ::geteuid()) return EACCES;
  return 0;
}

// Makes Path (mode 0700) when missing and checks it.
int EnsureOwnFolder(const std::string& Path) {
  const int Err = MakeFolder(Path, 0700);
  if (Err != 0 && Err != EEXIST) return Err;
  return CheckOwnFolder(Path);
}

// Makes the missing levels of Path (0700 each) and checks the last one.
int EnsureOwnFolderTree(const std::string& Path) {
  PosixStat St;
  if (StatPath(Path, false, St) != 0) {
    const std::string Parent = ParentOf(Path);
    if (Parent != Path && Parent != "/" && Parent != ".") {
      if (StatPath(Parent, true, St) != 0) {
        if (const int Err = EnsureOwnFolderTree(Parent); Err != 0) return Err;
      }
    }
  }
  return EnsureOwnFolder(Path);
}

// The mount point of the volume that holds Folder (an existing folder).
int TopFolderOf(const std::string& Folder, uint64_t Device, std::string& Top) {
  std::string Real;
  if (const int Err = CanonicalPath(Folder, Real); Err != 0) return Err;
  Top = Real;
  while (Top != "/") {
    const std::string Parent = ParentOf(Top);
    PosixStat St;
    if (StatPath(Parent, true, St) != 0 || St.st_dev != Device) break;
    Top = Parent;
  }
  return 0;
}

// The trash folder that serves a file of Device in Folder.
int ChooseTrash(const std::string& Folder, uint64_t Device, std::string& Trash) {
  const std::string Home = HomeTrashFolder();
  uint64_t HomeDevice = 0;
  if (!Home.empty() && DeviceOfNearest(Home, HomeDevice) == 0 && HomeDevice == Device) {
    Trash = Home;
    return EnsureOwnFolderTree(Home);
  }
  std::string Top;
  if (const int Err = TopFolderOf(Folder, Device, Top); Err != 0) return Err;
  const std::string TopPrefix = Top == "/" ? "" : Top;
  const std::string Uid = std::to_string(::geteuid());
  // The administrator's shared trash: a real folder with the sticky bit.
  PosixStat St;
  const std::string Shared = TopPrefix + "/.Trash";
  if (StatPath(Shared, false, St) == 0 && S_ISDIR(St.st_mode) && (St.st_mode & S_ISVTX) != 0) {
    Trash = Shared + "/" + Uid;
    if (EnsureOwnFolder(Trash) == 0) return 0;
  }
  Trash = TopPrefix + "/.Trash-" + Uid;
  return EnsureOwnFolder(Trash);
}

std::string PercentEncoded(const std::string& Path) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Out;
  for (const unsigned char C : Path) {
    const bool Plain = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '/' ||
                       C == '-' || C == '_' || C == '.' || C == '~';
    if (Plain) {
      Out += static_cast<char>(C);
    } else {
      Out += '%';
      Out += Hex[C >> 4];
      Out += Hex[C & 15];
    }
  }
  return Out;
}

std::string InfoText(const std::string& OriginalPath) {
  const time_t Now = ::time(nullptr);
  tm Local{};
  ::localtime_r(&Now, &Local);
  char When[64];
  std::snprintf(When, sizeof When, "%04d-%02d-%02dT%02d:%02d:%02d", Local.tm_year + 1900, Local.tm_mon + 1,
                Local.tm_mday, Local.tm_hour, Local.tm_min, Local.tm_sec);
  return "[Trash Info]\nPath=" + PercentEncoded(OriginalPath) + "\nDeletionDate=" + When + "\n";
}

// Name for attempt N (1: the name itself; then "stem.N.ext").
std::string Candidate(const std::string& Name, int N) {
  if (N == 1) return Name;
  const size_t Dot = Name.rfind('.');
  if (Dot == std::string::npos || Dot == 0) return Name + "." + std::to_string(N);
  return Name.substr(0, Dot) + "." + std::to_string(N) + Name.substr(Dot);
}

int WriteInfo(const std::string& InfoPath, const std::string& Text, bool Durable) {
  PosixFd Fd;
  if (const int Err = OpenFile(InfoPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, Fd); Err != 0) return Err;
  int Err = WriteAll(Fd.Get(), Text.data(), Text.size());
  if (Err == 0 && Durable) Err = SyncFd(Fd.Get());
  const int CloseErr = Fd.Close();
  if (Err == 0) Err = CloseErr;
  if (Err != 0) (void)RemoveFile(InfoPath);
  return Err;
}

constexpr int MaxTrashNames = 10000;

// The absolute form of Path without trailing slashes, and its status.
int ResolveSource(const std::string& Path, std::string& Absolute, PosixStat& St) {
  if (Path.empty()) return ENOENT;
  Absolute = WithoutTrailingSlashes(Path);
  if (Absolute.front() != '/') {
    std::string Current;
    if (const int Err = GetCurrentFolder(Current); Err != 0) return Err;
    Absolute = WithoutTrailingSlashes(Current) + "/" + Absolute;
  }
  if (const int Err = StatPath(Absolute, false, St); Err != 0) return Err;
  if (S_ISDIR(St.st_mode)) return EISDIR;
  return 0;
}

// Chooses the trash for a file of Device in Folder and makes sure its two
// folders exist; the trash must lie on Device.
int PrepareTrash(const std::string& Folder, uint64_t Device, std::string& Trash) {
  if (const int Err = ChooseTrash(Folder, Device, Trash); Err != 0) return Err;
  PosixStat TrashSt;
  if (const int Err = StatPath(Trash, false, TrashSt); Err != 0) return Err;
  if (TrashSt.st_dev != Device) return EXDEV;
  if (const int Err = EnsureOwnFolder(Trash + "/files"); Err != 0) return Err;
  return EnsureOwnFolder(Trash + "/info");
}

// Writes the record, then renames Absolute into Trash's "files" folder.
int MoveIntoTrash(const std::string& Absolute, const std::string& Trash, bool Durable, std::string& Target) {
  const std::string Files = Trash + "/files";
  const std::string Info = Trash + "/info";
  const std::string Name = Absolute.substr(Absolute.rfind('/') + 1);
  const std::string Text = InfoText(Absolute);
  for (int N = 1; N <= MaxTrashNames; ++N) {
    const std::string Taken = Candidate(Name, N);
    const std::string InfoPath = Info + "/" + Taken + ".trashinfo";
    const int InfoErr = WriteInfo(InfoPath, Text, Durable);
    if (InfoErr == EEXIST) continue;
    if (InfoErr != 0) return InfoErr;
    Target = Files + "/" + Taken;
    const int Err = RenamePath(Absolute, Target, true);
    if (Err == 0) {
      if (Durable) (void)SyncFolder(Files);
      return 0;
    }
    (void)RemoveFile(InfoPath);
    if (Err != EEXIST) return Err;
  }
  return EEXIST;
}

}  // namespace

int MoveToTrash(const std::string& Path, std::string* InTrash, bool Durable) {
  std::string Absolute, Trash, Target;
  PosixStat St;
  if (const int Err = ResolveSource(Path, Absolute, St); Err != 0) return Err;
  if (const int Err = PrepareTrash(ParentOf(Absolute), St.st_dev, Trash); Err != 0) return Err;
  if (const int Err = MoveIntoTrash(Absolute, Trash, Durable, Target); Err != 0) return Err;
  if (InTrash) *InTrash = Target;
  return 0;
}

int TTrashMover::Move(const std::string& Path, TMoved* Moved) {
  std::string Absolute, Target;
  PosixStat St;
  if (const int Err = ResolveSource(Path, Absolute, St); Err != 0) return Err;
  const uint64_t Device = St.st_dev;
  const std::string Folder = ParentOf(Absolute);
  const std::string Home = HomeTrashFolder();
  std::string Trash;
  {
    std::lock_guard<std::mutex> Lock(mutex_);
    if (const auto It = chosen_.find(Device); It != chosen_.end() && It->second.Home == Home) Trash = It->second.Trash;
  }
  // The remembered trash is still a real folder of ours (in a volume's top
  // folder another user might have put a link in its place).
  int Err = Trash.empty() ? ENOENT : CheckOwnFolder(Trash);
  if (Err == 0) Err = MoveIntoTrash(Absolute, Trash, false, Target);
  // Not remembered yet, no longer usable, or it lost a folder (and the file
  // is still there): choose and check it as a single move would.
  if (Err != 0 && StatPath(Absolute, false, St) == 0) {
    {
      std::lock_guard<std::mutex> Lock(mutex_);
      chosen_.erase(Device);
    }
    if (Err = PrepareTrash(Folder, Device, Trash); Err != 0) return Err;
    {
      std::lock_guard<std::mutex> Lock(mutex_);
      chosen_[Device] = TChosen{Home, Trash};
    }
    Err = MoveIntoTrash(Absolute, Trash, false, Target);
  }
  if (Err != 0) return Err;
  if (Moved) *Moved = TMoved{Target, Folder, Trash + "/files", Trash + "/info", Device};
  return 0;
}
