// The registry of held base folders and the link-free open of a folder
// beneath one (openat2, else a walk of O_NOFOLLOW opens).
#include "platform/BaseFolders.h"

#include <fcntl.h>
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

namespace {

struct THeldBase {
  std::string Path;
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

TBaseFolderHold::TBaseFolderHold(TBaseFolderHold&& Other) noexcept : path_(std::move(Other.path_)) {
  Other.path_.clear();
}

TBaseFolderHold& TBaseFolderHold::operator=(TBaseFolderHold&& Other) noexcept {
  if (this != &Other) {
    Release();
    path_ = std::move(Other.path_);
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
  // The base itself may be reached through links the user chose; only what
  // lies below it is held to the descriptor.
  if (const int Err = OpenFile(Base, O_PATH | O_DIRECTORY, 0, Fd); Err != 0) return Err;
  TRegistry& R = Registry();
  std::unique_lock<std::shared_mutex> Lock(R.Mutex);
  bool Found = false;
  for (THeldBase& B : R.Bases)
    if (B.Path == Base) {
      ++B.Holders;
      Found = true;
    }
  if (!Found) {
    R.Bases.push_back(THeldBase{Base, std::make_shared<const PosixFd>(std::move(Fd)), 1});
    R.Count.store(static_cast<int>(R.Bases.size()), std::memory_order_release);
  }
  path_ = Base;
  return 0;
}

void TBaseFolderHold::Release() {
  if (path_.empty()) return;
  TRegistry& R = Registry();
  std::unique_lock<std::shared_mutex> Lock(R.Mutex);
  for (auto It = R.Bases.begin(); It != R.Bases.end(); ++It)
    if (It->Path == path_) {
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

bool IsHeldBaseFolder(const std::string& Path) {
  if (!posix::AnyBaseHeld()) return false;
  const std::string Base = WithoutTrailingSlashes(Path);
  TRegistry& R = Registry();
  std::shared_lock<std::shared_mutex> Lock(R.Mutex);
  for (const THeldBase& B : R.Bases)
    if (B.Path == Base) return true;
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

int OpenBeneath(int Base, const std::string& Rest, const std::string& Shown, PosixFd& Out) {
  tLinkOnTheWay.clear();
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
