// The registry of held base folders and the link-free open of a folder
// beneath one (openat2, else a walk of O_NOFOLLOW opens).
#include "platform/BaseFolders.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/PosixFs.h"
#include "platform/Process.h"

namespace {

// A base is the folder it is: its device and inode, and the canonical path
// of the folder as opened. Every spelling of one folder is one entry.
struct THeldBase {
  std::string Path;
  dev_t Dev = 0;
  ino_t Ino = 0;
  std::shared_ptr<const PosixFd> Fd;
  int Holders = 0;
};

// Any thread; Mutex guards Bases, Count mirrors Bases.size() for the check
// without the lock.
struct TRegistry {
  std::shared_mutex Mutex;
  std::vector<THeldBase> Bases;
  std::atomic<int> Count{0};
};

TRegistry& Registry() {
  static TRegistry* R = new TRegistry;  // never destroyed: used until exit
  return *R;
}

thread_local std::string tLinkOnTheWay;
thread_local bool tLinkAtItsName = false;

// Each thread keeps the folder it resolved last (most calls of a copy fall
// in one folder): it is used again only while the path, walked anew by one
// status call that follows no link at its end, still leads to that very
// folder; else it is opened beneath its base again, which finds a link on
// the way. Its mutex guards it against the release of its base by another
// thread; gCaches (under its own mutex) lists every thread's cache.
struct TCachedFolder {
  const PosixFd* Base = nullptr;
  std::string Folders;
  std::shared_ptr<const PosixFd> Dir;
  dev_t Dev = 0;
  ino_t Ino = 0;
};
// A copy reads in one folder and writes in another: a few entries, the
// oldest replaced.
constexpr size_t kCachedFolders = 4;
struct TFolderCache {
  std::mutex Mutex;
  TCachedFolder Entries[kCachedFolders];
  size_t Next = 0;
};

struct TCacheList {
  std::mutex Mutex;
  std::vector<TFolderCache*> All;
};

TCacheList& Caches() {
  static auto* L = new TCacheList;  // used until exit
  return *L;
}

struct TThreadCache {
  TFolderCache* Cache = nullptr;
  TFolderCache& Get() {
    if (Cache == nullptr) {
      Cache = new TFolderCache;
      std::lock_guard<std::mutex> Lock(Caches().Mutex);
      Caches().All.push_back(Cache);
    }
    return *Cache;
  }
  ~TThreadCache() {
    if (Cache == nullptr) return;
    {
      std::lock_guard<std::mutex> Lock(Caches().Mutex);
      auto& All = Caches().All;
      All.erase(std::remove(All.begin(), All.end(), Cache), All.end());
    }
    delete Cache;
  }
};
thread_local TThreadCache tCache;

// Drops every thread's cached folder of Base (its base is let go).
void ForgetCachedFolders(const PosixFd* Base) {
  std::lock_guard<std::mutex> Lock(Caches().Mutex);
  for (TFolderCache* C : Caches().All) {
    std::lock_guard<std::mutex> Guard(C->Mutex);
    for (TCachedFolder& E : C->Entries)
      if (E.Base == Base) E = TCachedFolder{};
  }
}
std::atomic<bool> gForceWalk{false};
std::atomic<bool> gNoOpenat2{false};

std::string WithoutTrailingSlashes(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

// Opens Rest beneath Base folder by folder, never following a link nor
// going up. On kErrLinkOnTheWay, Stop is the part of Rest up to the item
// that stopped the walk.
int WalkBeneath(int Base, const std::string& Rest, PosixFd& Out, std::string& Stop) {
  PosixFd Current;
  size_t At = 0;
  while (At < Rest.size()) {
    size_t End = Rest.find('/', At);
    if (End == std::string::npos) End = Rest.size();
    const std::string Name = Rest.substr(At, End - At);
    const size_t Next = End + 1;
    if (Name.empty() || Name == ".") {
      At = Next;
      continue;
    }
    Stop = Rest.substr(0, End);
    if (Name == "..") return kErrLinkOnTheWay;
    const int From = Current.IsOpen() ? Current.Get() : Base;
    int Fd;
    do Fd = ::openat(From, Name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (Fd < 0 && errno == EINTR);
    if (Fd < 0) {
      const int Err = errno;
      struct stat St;
      if ((Err == ENOTDIR || Err == ELOOP) && ::fstatat(From, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(St.st_mode))
        return kErrLinkOnTheWay;
      return Err;
    }
    Current = PosixFd(Fd);
    At = Next;
  }
  if (!Current.IsOpen()) {
    // Only "." steps: the base itself.
    const int Fd = ::fcntl(Base, F_DUPFD_CLOEXEC, 3);
    if (Fd < 0) return errno;
    Current = PosixFd(Fd);
  }
  Out = std::move(Current);
  return 0;
}

}  // namespace

int CanonicalPathOfFolder(int Fd, const std::string& Spelled, std::string& Out, struct stat& Opened) {
  Out.clear();
  if (::fstat(Fd, &Opened) != 0) return errno;
  // The kernel's name of the open folder, else the spelling made canonical;
  // either counts only while it still leads to that very folder.
  std::string Name(PATH_MAX, '\0');
  const std::string Proc = ProcFdName(Fd);
  const ssize_t Got = ::readlink(Proc.c_str(), Name.data(), Name.size());
  if (Got > 0 && static_cast<size_t>(Got) < Name.size() && Name[0] == '/') {
    Name.resize(static_cast<size_t>(Got));
  } else if (const int Err = CanonicalPath(Spelled, Name); Err != 0) {
    return Err;
  }
  struct stat There;
  if (::stat(Name.c_str(), &There) != 0) return errno == ENOENT ? ESTALE : errno;
  // Moved or swapped between the open and the look-up.
  if (There.st_dev != Opened.st_dev || There.st_ino != Opened.st_ino) return ESTALE;
  Out = std::move(Name);
  return 0;
}

int SettledPath(const std::string& Path, std::string& Out) {
  Out.clear();
  if (Path.empty() || Path.front() != '/') return EINVAL;
  std::vector<std::string> Parts;
  for (size_t At = 0; At <= Path.size();) {
    size_t End = Path.find('/', At);
    if (End == std::string::npos) End = Path.size();
    std::string Name = Path.substr(At, End - At);
    if (!Name.empty() && Name != ".") Parts.push_back(std::move(Name));
    At = End + 1;
  }
  // The longest leading part that exists, made canonical by the system.
  size_t Known = Parts.size();
  std::string Settled = "/";
  for (;; --Known) {
    std::string Lead;
    for (size_t I = 0; I < Known; ++I) Lead += "/" + Parts[I];
    if (Lead.empty()) break;
    const int Err = CanonicalPath(Lead, Settled);
    if (Err == 0) break;
    if (Err != ENOENT && Err != ENOTDIR) return Err;
    Settled = "/";
  }
  for (size_t I = Known; I < Parts.size(); ++I) {
    if (Parts[I] == "..") {
      const size_t Slash = Settled.rfind('/');
      Settled.resize(Slash == 0 ? 1 : Slash);
      continue;
    }
    if (Settled.back() != '/') Settled += '/';
    Settled += Parts[I];
  }
  Out = std::move(Settled);
  return 0;
}

int UntrustedLinkOnTheWay(const std::string& Path, std::string& Link, uid_t& Owner, std::string* Why) {
  Link.clear();
  Owner = 0;
  if (Path.empty() || Path.front() != '/') return EINVAL;
  const uid_t Me = ::geteuid();
  const auto Trusted = [Me](uid_t U) { return U == Me || U == 0; };
  // The names still to walk, the next one last.
  std::vector<std::string> Todo;
  const auto Push = [&Todo](const std::string& Text) {
    std::vector<std::string> Names;
    for (size_t At = 0; At <= Text.size();) {
      size_t End = Text.find('/', At);
      if (End == std::string::npos) End = Text.size();
      if (End > At) Names.push_back(Text.substr(At, End - At));
      At = End + 1;
    }
    Todo.insert(Todo.end(), Names.rbegin(), Names.rend());
  };
  Push(Path);
  std::string Done = "/";  // walked so far, with no link in it
  int Links = 0;
  while (!Todo.empty()) {
    const std::string Name = std::move(Todo.back());
    Todo.pop_back();
    if (Name == ".") continue;
    if (Name == "..") {
      const size_t Slash = Done.rfind('/');
      Done.resize(Slash == 0 ? 1 : Slash);
      continue;
    }
    const std::string Next = (Done == "/" ? Done : Done + "/") + Name;
    struct stat St;
    if (::lstat(Next.c_str(), &St) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    if (!S_ISLNK(St.st_mode)) {
      Done = Next;
      continue;
    }
    if (++Links > 40) return ELOOP;
    struct stat Holder;
    if (::stat(Done.c_str(), &Holder) != 0) return errno;
    const bool OthersMayWrite = (Holder.st_mode & 022) != 0 && !((Holder.st_mode & S_ISVTX) && Trusted(St.st_uid));
    if (!Trusted(St.st_uid) || !Trusted(Holder.st_uid) || OthersMayWrite) {
      Link = Next;
      Owner = !Trusted(St.st_uid) ? St.st_uid : Holder.st_uid;
      if (Why != nullptr)
        *Why = !Trusted(St.st_uid)      ? "belongs to " + UserNameOf(St.st_uid, true)
               : !Trusted(Holder.st_uid) ? "lies in the folder " + Done + ", which belongs to " +
                                               UserNameOf(Holder.st_uid, true)
                                         : "lies in the folder " + Done + ", which other users may write to";
      return EPERM;
    }
    std::string Target(PATH_MAX, '\0');
    const ssize_t Got = ::readlink(Next.c_str(), Target.data(), Target.size());
    if (Got < 0) return errno;
    if (static_cast<size_t>(Got) >= Target.size()) return ENAMETOOLONG;
    Target.resize(static_cast<size_t>(Got));
    if (!Target.empty() && Target.front() == '/') Done = "/";
    Push(Target);
  }
  return 0;
}

TBaseFolderHold::TBaseFolderHold(TBaseFolderHold&& Other) noexcept
    : path_(std::move(Other.path_)), dev_(Other.dev_), ino_(Other.ino_) {
  Other.path_.clear();
}

TBaseFolderHold& TBaseFolderHold::operator=(TBaseFolderHold&& Other) noexcept {
  if (this != &Other) {
    Release();
    path_ = std::move(Other.path_);
    dev_ = Other.dev_;
    ino_ = Other.ino_;
    Other.path_.clear();
  }
  return *this;
}

TBaseFolderHold::~TBaseFolderHold() { Release(); }

int TBaseFolderHold::Hold(const std::string& Path) {
  Release();
  const std::string Base = WithoutTrailingSlashes(Path);
  if (Base.empty() || Base.front() != '/' || Base == "/") return EINVAL;
  PosixFd Fd;
  // The base itself may be reached through links the user chose (the run
  // checks them before it holds); only what lies below it is held to the
  // descriptor.
  if (const int Err = OpenFile(Base, O_PATH | O_DIRECTORY, 0, Fd); Err != 0) return Err;
  std::string Canonical;
  struct stat Opened;
  if (const int Err = CanonicalPathOfFolder(Fd.Get(), Base, Canonical, Opened); Err != 0) return Err;
  if (Canonical == "/") return EINVAL;
  TRegistry& R = Registry();
  std::unique_lock<std::shared_mutex> Lock(R.Mutex);
  bool Found = false;
  for (THeldBase& B : R.Bases)
    if (B.Dev == Opened.st_dev && B.Ino == Opened.st_ino && B.Path == Canonical) {
      ++B.Holders;
      Found = true;
      break;
    }
  if (!Found) {
    R.Bases.push_back(
        THeldBase{Canonical, Opened.st_dev, Opened.st_ino, std::make_shared<const PosixFd>(std::move(Fd)), 1});
    R.Count.store(static_cast<int>(R.Bases.size()), std::memory_order_release);
  }
  path_ = Canonical;
  dev_ = Opened.st_dev;
  ino_ = Opened.st_ino;
  return 0;
}

void TBaseFolderHold::Release() {
  if (path_.empty()) return;
  TRegistry& R = Registry();
  std::unique_lock<std::shared_mutex> Lock(R.Mutex);
  for (auto It = R.Bases.begin(); It != R.Bases.end(); ++It)
    if (It->Path == path_ && It->Dev == dev_ && It->Ino == ino_) {
      if (--It->Holders == 0) {
        ForgetCachedFolders(It->Fd.get());
        R.Bases.erase(It);
      }
      break;
    }
  R.Count.store(static_cast<int>(R.Bases.size()), std::memory_order_release);
  path_.clear();
}

std::string LinkOnTheWayOfThread() { return tLinkOnTheWay; }

bool LinkOnTheWayAtItsName() { return tLinkAtItsName && !tLinkOnTheWay.empty(); }

bool IsHeldBaseFolder(const std::string& Path) {
  if (!posix::AnyBaseHeld()) return false;
  const std::string Base = WithoutTrailingSlashes(Path);
  TRegistry& R = Registry();
  {
    std::shared_lock<std::shared_mutex> Lock(R.Mutex);
    for (const THeldBase& B : R.Bases)
      if (B.Path == Base) return true;
  }
  // Another spelling of a held folder (a link the run followed at its
  // start, a step): the folder it leads to now, if that is the one held.
  std::string Settled;
  struct stat St;
  if (SettledPath(Base, Settled) != 0 || Settled == Base || ::stat(Settled.c_str(), &St) != 0) return false;
  std::shared_lock<std::shared_mutex> Lock(R.Mutex);
  for (const THeldBase& B : R.Bases)
    if (B.Path == Settled && B.Dev == St.st_dev && B.Ino == St.st_ino) return true;
  return false;
}

namespace posix {

bool AnyBaseHeld() { return Registry().Count.load(std::memory_order_acquire) > 0; }

std::shared_ptr<const PosixFd> FindHeldBase(const std::string& Path, std::string& Rest) {
  TRegistry& R = Registry();
  std::shared_lock<std::shared_mutex> Lock(R.Mutex);
  const THeldBase* Best = nullptr;
  for (const THeldBase& B : R.Bases)
    if (Path.size() > B.Path.size() + 1 && Path[B.Path.size()] == '/' && Path.compare(0, B.Path.size(), B.Path) == 0 &&
        (Best == nullptr || B.Path.size() > Best->Path.size()))
      Best = &B;
  if (Best == nullptr) return nullptr;
  size_t Start = Best->Path.size();
  while (Start < Path.size() && Path[Start] == '/') ++Start;
  if (Start == Path.size()) return nullptr;  // the base itself, with slashes
  Rest = Path.substr(Start);
  return Best->Fd;
}

int LinkAtItsName(const std::string& Path) {
  tLinkOnTheWay = Path;
  tLinkAtItsName = true;
  return kErrLinkOnTheWay;
}

int OpenBeneath(int Base, const std::string& Rest, const std::string& Shown, PosixFd& Out) {
  tLinkOnTheWay.clear();
  tLinkAtItsName = false;
  if (!gForceWalk.load(std::memory_order_relaxed) && !gNoOpenat2.load(std::memory_order_relaxed)) {
    open_how How{};
    How.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    How.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long Fd;
    int Err = 0;
    for (int Attempt = 0;; ++Attempt) {
      Fd = ::syscall(SYS_openat2, Base, Rest.c_str(), &How, sizeof How);
      if (Fd >= 0) break;
      Err = errno;
      // EAGAIN: a rename elsewhere on the file system raced the lookup.
      if (Err != EINTR && !(Err == EAGAIN && Attempt < 100)) break;
    }
    if (Fd >= 0) {
      Out = PosixFd(static_cast<int>(Fd));
      return 0;
    }
    if (Err == ENOSYS || Err == EINVAL || Err == E2BIG || Err == EPERM) {
      // No openat2, or one that refuses these flags (a seccomp filter may
      // answer EPERM): walk from now on.
      if (Err != EPERM) gNoOpenat2.store(true, std::memory_order_relaxed);
    } else if (Err != ELOOP && Err != EXDEV) {
      return Err;
    }
  }
  std::string Stop;
  const int Err = WalkBeneath(Base, Rest, Out, Stop);
  if (Err == kErrLinkOnTheWay) tLinkOnTheWay = Shown + Stop;
  return Err;
}

int OpenBeneathCached(const std::shared_ptr<const PosixFd>& Base, const std::string& Folders,
                      const std::string& Path, size_t ShownLength, std::shared_ptr<const PosixFd>& Out) {
  TFolderCache& C = tCache.Get();
  {
    std::lock_guard<std::mutex> Lock(C.Mutex);
    for (TCachedFolder& E : C.Entries) {
      if (!E.Dir || E.Base != Base.get() || E.Folders != Folders) continue;
      struct stat St;
      if (::fstatat(Base->Get(), Folders.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(St.st_mode) &&
          St.st_dev == E.Dev && St.st_ino == E.Ino) {
        tLinkOnTheWay.clear();
        tLinkAtItsName = false;
        Out = E.Dir;
        return 0;
      }
      E = TCachedFolder{};  // no longer where it was
      break;
    }
  }
  PosixFd Fd;
  if (const int Err = OpenBeneath(Base->Get(), Folders, Path.substr(0, ShownLength), Fd); Err != 0) return Err;
  struct stat St;
  if (::fstat(Fd.Get(), &St) != 0) return errno;
  auto Dir = std::make_shared<const PosixFd>(std::move(Fd));
  {
    std::lock_guard<std::mutex> Lock(C.Mutex);
    TCachedFolder& E = C.Entries[C.Next];
    C.Next = (C.Next + 1) % kCachedFolders;
    E = TCachedFolder{Base.get(), Folders, Dir, St.st_dev, St.st_ino};
  }
  Out = std::move(Dir);
  return 0;
}

void ForceFolderWalk(bool On) { gForceWalk.store(On, std::memory_order_relaxed); }

}  // namespace posix
