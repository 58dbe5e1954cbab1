// File-system event streams over inotify. One inotify descriptor and one
// reader thread per started stream; the reader keeps a watch on every folder
// below the watched bases (inotify is not recursive), gathers changed folders
// for the latency and posts each batch to the stream's main loop. A folder
// that cannot be watched, and every base after lost events, is handed to the
// owner as one to scan whole, never dropped.
#include "platform/FsEvents.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace {

std::atomic<bool> gSimulateUnavailable{false};
std::atomic<size_t> gSimulatedWatchLimit{0};  // 0: the system's limit only
constexpr FSEventStreamEventFlags kLost = kFSEventStreamEventFlagMustScanSubDirs | kFSEventStreamEventFlagKernelDropped;

// The Item flags of an inotify event about an entry of a watched folder.
FSEventStreamEventFlags ItemFlags(uint32_t Mask) {
  FSEventStreamEventFlags F = (Mask & IN_ISDIR) ? kFSEventStreamEventFlagItemIsDir : kFSEventStreamEventFlagItemIsFile;
  if (Mask & IN_CREATE) F |= kFSEventStreamEventFlagItemCreated;
  if (Mask & IN_DELETE) F |= kFSEventStreamEventFlagItemRemoved;
  if (Mask & (IN_MOVED_FROM | IN_MOVED_TO)) F |= kFSEventStreamEventFlagItemRenamed;
  if (Mask & (IN_MODIFY | IN_CLOSE_WRITE)) F |= kFSEventStreamEventFlagItemModified;
  if (Mask & IN_ATTRIB) F |= kFSEventStreamEventFlagItemInodeMetaMod;
  return F;
}
std::atomic<FSEventStreamEventId> gNextEventId{1};

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

std::string WithSlash(std::string Path) {
  if (Path.empty() || Path.back() != '/') Path += '/';
  return Path;
}

std::string WithoutSlash(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

// What the posted deliveries share with the stream: a delivery runs only
// while the stream is still started in the same generation.
struct SharedState {
  std::mutex M;
  FSEventStreamRef Stream = nullptr;
  FSEventStreamCallback Callback = nullptr;
  void* Info = nullptr;
  uint64_t Generation = 0;
  bool Running = false;
};

struct Batch {
  std::vector<std::string> Paths;
  std::vector<FSEventStreamEventFlags> Flags;
  std::vector<FSEventStreamEventId> Ids;
  std::chrono::steady_clock::time_point First;
};

}  // namespace

struct FsEventStream {
  std::vector<std::string> Bases;  // without trailing "/"
  double Latency = 0;
  bool FileEvents = false;  // events name the changed items
  std::shared_ptr<SharedState> Shared = std::make_shared<SharedState>();
  IMainThread* Loop = nullptr;
  bool Invalidated = false;

  // Reader state; touched by the reader thread only while it runs.
  int InotifyFd = -1;
  int WakeFd = -1;
  std::thread Reader;
  std::atomic<bool> StopFlag{false};
  std::atomic<bool> WatchLimitReached{false};
  std::atomic<bool> OverflowAsked{false};  // test seam: take the queue as overflowed
  std::map<int, std::string> WatchPaths;  // wd -> folder without trailing "/"
  std::map<std::string, int> WatchByPath;
  uint64_t Generation = 0;
  Batch StartNotes;  // folders Start could not watch, delivered first

  // Adds a watch on Folder and every folder below it. Follow: whether
  // Folder itself may be reached through a symbolic link (bases only). A
  // folder that cannot be watched (the watch limit of max_user_watches is
  // reached, no read access) or listed is noted in B for a full scan, so that
  // the owner rescans it rather than missing its changes; one that vanished
  // meanwhile is left to its parent's event. Visited given (a walk again after
  // lost events): folders watched already are walked again, each once. False
  // when Folder itself could not be watched.
  bool AddTree(const std::string& Folder, bool Follow, Batch& B, std::set<int>* Visited = nullptr);
  void RemoveWatch(int Wd);
  // Drops the watches of Folder and every folder below it (it moved away;
  // if it moved within the tree, its new name is watched afresh). A base
  // folder among them is noted as changed itself.
  void RemoveTree(Batch& B, const std::string& Folder);
  void Run(uint64_t Gen);
  // The kernel's queue overflowed: events were lost, folders made meanwhile
  // among them. Every base is to be scanned whole, and the trees are walked
  // again for folders that have no watch yet.
  void Overflowed(Batch& B);
  void Deliver(Batch& B, uint64_t Gen);
  // Adds Path (a folder, given a trailing "/", unless AsFolder is false) to
  // B, or joins Flag to its flags when B has it already.
  void Note(Batch& B, const std::string& Path, FSEventStreamEventFlags Flag, bool AsFolder = true);
};

bool FsEventStream::AddTree(const std::string& Folder, bool Follow, Batch& B, std::set<int>* Visited) {
  // A list of folders to do rather than recursion: a tree may be deep.
  std::vector<std::pair<std::string, bool>> Todo{{Folder, Follow}};
  bool FolderWatched = false;
  for (bool First = true; !Todo.empty(); First = false) {
    const auto [Path, FollowThis] = std::move(Todo.back());
    Todo.pop_back();
    const size_t Limit = gSimulatedWatchLimit.load();
    int Wd = -1;
    if (Limit > 0 && WatchPaths.size() >= Limit && !WatchByPath.count(Path))
      errno = ENOSPC;
    else
      Wd = ::inotify_add_watch(InotifyFd, Path.c_str(), kWatchMask | (FollowThis ? 0 : IN_DONT_FOLLOW));
    if (Wd < 0) {
      // ENOSPC: the user's watches (max_user_watches) are used up.
      if (errno == ENOSPC) WatchLimitReached.store(true);
      if (errno != ENOENT && errno != ENOTDIR) Note(B, Path, kLost);
      continue;
    }
    if (First) FolderWatched = true;
    if (WatchPaths.count(Wd)) {
      // Watched already (under another name too, through a bind mount of a
      // folder above it): walked again only after lost events, and once, so
      // a loop ends here.
      if (!Visited || !Visited->insert(Wd).second) continue;
    } else {
      WatchPaths[Wd] = Path;
      WatchByPath[Path] = Wd;
      if (Visited) Visited->insert(Wd);
    }
    DIR* D = ::opendir(Path.c_str());
    if (!D) {
      Note(B, Path, kLost);
      continue;
    }
    while (dirent* E = ::readdir(D)) {
      const std::string Name = E->d_name;
      if (Name == "." || Name == "..") continue;
      const std::string Sub = (Path == "/" ? "" : Path) + "/" + Name;
      bool IsDir = E->d_type == DT_DIR;
      if (E->d_type == DT_UNKNOWN) {
        struct stat St;
        IsDir = ::lstat(Sub.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
      }
      if (IsDir) Todo.emplace_back(Sub, false);
    }
    ::closedir(D);
  }
  return FolderWatched;
}

void FsEventStream::RemoveWatch(int Wd) {
  auto It = WatchPaths.find(Wd);
  if (It == WatchPaths.end()) return;
  // The name may since belong to a newer watch of a folder made there again.
  if (auto ByPath = WatchByPath.find(It->second); ByPath != WatchByPath.end() && ByPath->second == Wd)
    WatchByPath.erase(ByPath);
  WatchPaths.erase(It);
}

void FsEventStream::RemoveTree(Batch& B, const std::string& Folder) {
  const std::string Below = Folder + "/";
  for (auto It = WatchByPath.lower_bound(Folder); It != WatchByPath.end();) {
    if (It->first != Folder && It->first.compare(0, Below.size(), Below) != 0) {
      // Names between Folder and Folder + "/" sort here too ("a b", "a.x").
      if (It->first.compare(0, Folder.size(), Folder) == 0) {
        ++It;
        continue;
      }
      break;
    }
    for (const std::string& Base : Bases)
      if (Base == It->first) Note(B, Base, kFSEventStreamEventFlagRootChanged);
    ::inotify_rm_watch(InotifyFd, It->second);
    WatchPaths.erase(It->second);
    It = WatchByPath.erase(It);
  }
}

void FsEventStream::Note(Batch& B, const std::string& Item, FSEventStreamEventFlags Flag, bool AsFolder) {
  const std::string Path = AsFolder ? WithSlash(Item) : Item;
  for (size_t I = 0; I < B.Paths.size(); ++I) {
    if (B.Paths[I] == Path) {
      B.Flags[I] |= Flag;
      return;
    }
  }
  if (B.Paths.empty()) B.First = std::chrono::steady_clock::now();
  B.Paths.push_back(Path);
  B.Flags.push_back(Flag);
  B.Ids.push_back(gNextEventId.fetch_add(1));
}

void FsEventStream::Deliver(Batch& B, uint64_t Gen) {
  if (B.Paths.empty()) return;
  auto Shared = this->Shared;
  auto Paths = std::make_shared<std::vector<std::string>>(std::move(B.Paths));
  auto Flags = std::make_shared<std::vector<FSEventStreamEventFlags>>(std::move(B.Flags));
  auto Ids = std::make_shared<std::vector<FSEventStreamEventId>>(std::move(B.Ids));
  B = Batch{};
  IMainThread* Target = nullptr;
  {
    std::lock_guard<std::mutex> Lock(Shared->M);
    Target = Loop;
  }
  if (!Target) return;
  Target->Post([Shared, Paths, Flags, Ids, Gen] {
    FSEventStreamRef Stream;
    FSEventStreamCallback Callback;
    void* Info;
    {
      std::lock_guard<std::mutex> Lock(Shared->M);
      if (!Shared->Running || Shared->Generation != Gen) return;
      Stream = Shared->Stream;
      Callback = Shared->Callback;
      Info = Shared->Info;
    }
    std::vector<const char*> Raw;
    for (const std::string& P : *Paths) Raw.push_back(P.c_str());
    Callback(Stream, Info, Raw.size(), Raw.data(), Flags->data(), Ids->data());
  });
}

void FsEventStream::Overflowed(Batch& B) {
  std::set<int> Visited;
  for (const std::string& Base : Bases) {
    Note(B, Base, kLost);
    AddTree(Base, true, B, &Visited);
  }
}

void FsEventStream::Run(uint64_t Gen) {
  alignas(inotify_event) char Buffer[16384];
  Batch Pending = std::move(StartNotes);
  StartNotes = Batch{};
  const auto LatencyDur = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(Latency));
  while (!StopFlag.load()) {
    int TimeoutMs = -1;
    if (!Pending.Paths.empty()) {
      const auto Left = Pending.First + LatencyDur - std::chrono::steady_clock::now();
      TimeoutMs = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(Left).count() + 1));
    }
    pollfd Fds[2] = {{InotifyFd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
    const int Rc = ::poll(Fds, 2, TimeoutMs);
    if (Rc < 0 && errno != EINTR) break;
    if (StopFlag.load()) break;
    if (Rc > 0 && (Fds[1].revents & POLLIN)) {
      uint64_t Count = 0;
      [[maybe_unused]] ssize_t Ignored = ::read(WakeFd, &Count, sizeof Count);
    }
    if (OverflowAsked.exchange(false)) Overflowed(Pending);
    if (Rc > 0 && (Fds[0].revents & POLLIN)) {
      const ssize_t N = ::read(InotifyFd, Buffer, sizeof Buffer);
      for (ssize_t Off = 0; N > 0 && Off < N;) {
        const auto* E = reinterpret_cast<const inotify_event*>(Buffer + Off);
        Off += static_cast<ssize_t>(sizeof(inotify_event) + E->len);
        if (E->mask & IN_Q_OVERFLOW) {
          Overflowed(Pending);
          continue;
        }
        auto It = WatchPaths.find(E->wd);
        if (It == WatchPaths.end()) continue;
        const std::string Folder = It->second;
        if (E->mask & IN_IGNORED) {
          RemoveWatch(E->wd);
          continue;
        }
        if (E->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
          bool IsBase = false;
          for (const std::string& Base : Bases) IsBase = IsBase || Base == Folder;
          if (IsBase) Note(Pending, Folder, kFSEventStreamEventFlagRootChanged);
          continue;
        }
        const std::string Named = E->len > 0 ? (Folder == "/" ? "" : Folder) + "/" + E->name : Folder;
        if (!FileEvents)
          Note(Pending, Folder, 0);
        else if (E->len > 0 && !(E->mask & IN_ISDIR))
          Note(Pending, Named, ItemFlags(E->mask), false);
        else
          Note(Pending, Named, ItemFlags(E->mask | IN_ISDIR));
        if ((E->mask & IN_ISDIR) && (E->mask & IN_MOVED_FROM) && E->len > 0)
          RemoveTree(Pending, (Folder == "/" ? "" : Folder) + "/" + E->name);
        if ((E->mask & IN_ISDIR) && (E->mask & (IN_CREATE | IN_MOVED_TO)) && E->len > 0) {
          // Content may have arrived before the watch did: scan it whole.
          const std::string Sub = (Folder == "/" ? "" : Folder) + "/" + E->name;
          if (!WatchByPath.count(Sub)) AddTree(Sub, false, Pending);
          Note(Pending, Sub, kFSEventStreamEventFlagMustScanSubDirs);
        }
      }
    }
    if (!Pending.Paths.empty() && std::chrono::steady_clock::now() >= Pending.First + LatencyDur)
      Deliver(Pending, Gen);
  }
}

FSEventStreamRef FsEventStreamCreate(FSEventStreamCallback Callback, const FSEventStreamContext* Context,
                                     const std::vector<std::string>& PathsToWatch,
                                     FSEventStreamEventId SinceWhen, double Latency, uint32_t Flags) {
  if (!Callback || PathsToWatch.empty() || SinceWhen != kFSEventStreamEventIdSinceNow) return nullptr;
  auto* S = new FsEventStream;
  for (const std::string& P : PathsToWatch) S->Bases.push_back(WithoutSlash(P));
  S->Latency = Latency > 0 ? Latency : 0;
  S->FileEvents = (Flags & kFSEventStreamCreateFlagFileEvents) != 0;
  S->Shared->Stream = S;
  S->Shared->Callback = Callback;
  S->Shared->Info = Context ? Context->info : nullptr;
  return S;
}

void FsEventStreamScheduleWithRunLoop(FSEventStreamRef Stream, IMainThread& RunLoop) {
  if (!Stream || Stream->Invalidated) return;
  std::lock_guard<std::mutex> Lock(Stream->Shared->M);
  Stream->Loop = &RunLoop;
}

void FsEventStreamUnscheduleFromRunLoop(FSEventStreamRef Stream, IMainThread& RunLoop) {
  if (!Stream) return;
  std::lock_guard<std::mutex> Lock(Stream->Shared->M);
  if (Stream->Loop == &RunLoop) Stream->Loop = nullptr;
}

bool FsEventStreamStart(FSEventStreamRef Stream) {
  if (!Stream || Stream->Invalidated || !FsEventsAvailable()) return false;
  {
    std::lock_guard<std::mutex> Lock(Stream->Shared->M);
    if (!Stream->Loop) return false;
    if (Stream->Shared->Running) return true;
  }
  Stream->InotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (Stream->InotifyFd < 0) return false;
  Stream->WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool Any = false;
  Stream->StartNotes = Batch{};
  for (const std::string& Base : Stream->Bases) Any = Stream->AddTree(Base, true, Stream->StartNotes) || Any;
  if (!Any || Stream->WakeFd < 0) {
    ::close(Stream->InotifyFd);
    if (Stream->WakeFd >= 0) ::close(Stream->WakeFd);
    Stream->InotifyFd = Stream->WakeFd = -1;
    Stream->WatchPaths.clear();
    Stream->WatchByPath.clear();
    return false;
  }
  const uint64_t Gen = ++Stream->Generation;
  {
    std::lock_guard<std::mutex> Lock(Stream->Shared->M);
    Stream->Shared->Generation = Gen;
    Stream->Shared->Running = true;
  }
  Stream->StopFlag.store(false);
  Stream->Reader = std::thread([Stream, Gen] { Stream->Run(Gen); });
  return true;
}

void FsEventStreamStop(FSEventStreamRef Stream) {
  if (!Stream) return;
  {
    std::lock_guard<std::mutex> Lock(Stream->Shared->M);
    Stream->Shared->Running = false;
  }
  if (!Stream->Reader.joinable()) return;
  Stream->StopFlag.store(true);
  const uint64_t One = 1;
  [[maybe_unused]] ssize_t Ignored = ::write(Stream->WakeFd, &One, sizeof One);
  Stream->Reader.join();
  ::close(Stream->InotifyFd);
  ::close(Stream->WakeFd);
  Stream->InotifyFd = Stream->WakeFd = -1;
  Stream->WatchPaths.clear();
  Stream->WatchByPath.clear();
}

void FsEventStreamInvalidate(FSEventStreamRef Stream) {
  if (!Stream) return;
  FsEventStreamStop(Stream);
  std::lock_guard<std::mutex> Lock(Stream->Shared->M);
  Stream->Loop = nullptr;
  Stream->Invalidated = true;
}

void FsEventStreamRelease(FSEventStreamRef Stream) {
  if (!Stream) return;
  FsEventStreamStop(Stream);
  {
    std::lock_guard<std::mutex> Lock(Stream->Shared->M);
    Stream->Shared->Stream = nullptr;
  }
  delete Stream;
}

bool FsEventsAvailable() {
  if (gSimulateUnavailable.load()) return false;
  const int Fd = ::inotify_init1(IN_CLOEXEC);
  if (Fd < 0) return false;
  ::close(Fd);
  return true;
}

void FsEventsSimulateUnavailable(bool Unavailable) { gSimulateUnavailable.store(Unavailable); }

void FsEventsSimulateWatchLimit(size_t MaxWatches) { gSimulatedWatchLimit.store(MaxWatches); }

void FsEventStreamSimulateOverflow(FSEventStreamRef Stream) {
  if (!Stream || Stream->WakeFd < 0) return;
  Stream->OverflowAsked.store(true);
  const uint64_t One = 1;
  [[maybe_unused]] ssize_t Ignored = ::write(Stream->WakeFd, &One, sizeof One);
}

bool FsEventStreamWatchLimitReached(FSEventStreamRef Stream) { return Stream && Stream->WatchLimitReached.load(); }
