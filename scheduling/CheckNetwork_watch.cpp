// The monitor thread: waits to be woken, checks that the sides are there,
// watches the local bases through an inotify event stream and tells the
// scheduler (flags it polls, a posted state change) when the profile should
// run. No change is dropped: lost events, an unwatchable folder and a base
// that moved away make the next run a complete run.
#include <algorithm>
#include <chrono>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_volumes.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "scheduling/CheckNetwork.h"

namespace {

std::mutex HandlerLock;
std::function<void(int32_t, const TMonitorNotice&)> StateHandler;  // HandlerLock

std::string Now() { return FormatDateTime("c", NowLocal()); }
const char* YN(bool B) { return B ? "Y" : "N"; }

void Trace(int32_t Level, const std::string& Text) {
  if (TimerLogLevel.load() >= Level) TimerLog(Now() + Text);
}

WideString WithoutTrailingSlash(WideString P) {
  while (P.size() > 1 && P.back() == u'/') P.pop_back();
  return P;
}

// Path relative to Base ("" for the base itself); false when outside it.
bool RelativeTo(const WideString& Path, const WideString& Base, WideString& Out) {
  const WideString B = WithoutTrailingSlash(Base);
  if (B.empty()) return false;
  if (Path == B) {
    Out.clear();
    return true;
  }
  const WideString Prefix = B == u"/" ? B : B + u"/";
  if (Path.compare(0, Prefix.size(), Prefix) != 0) return false;
  Out = Path.substr(Prefix.size());
  return true;
}

void StreamCallback(FSEventStreamRef, void* Info, size_t N, const char* const* Paths,
                    const FSEventStreamEventFlags* Flags, const FSEventStreamEventId*) {
  std::vector<std::string> Items(Paths, Paths + N);
  std::vector<uint32_t> F(Flags, Flags + N);
  static_cast<TCheckNetworkThread*>(Info)->HandleEventBatch(Items, F);
}

}  // namespace

void TCheckNetworkThread::Status(const std::string& Text) {
  if (!StatusLogFolder.empty()) WriteRealtimeStatus(StatusLogFolder, Text);
  Trace(1, " " + WideToUtf8(ProfileName) + ": " + Text);
}

void TCheckNetworkThread::AddFolderItem(const WideString& Rel, uint8_t Side, bool Recursive) {
  const int32_t Count = TRunChangeList::ChangedItemCount();
  for (int32_t K = 0; K < Count; ++K) {
    TRealTimeEvent& E = GetChangedItem(K);
    if (E.Path == Rel && E.Side == Side && E.FolderLevel) {
      E.Recursive = E.Recursive || Recursive;
      return;
    }
  }
  TRunChangeList::AddChangedItem(Rel, 0, NoDueTime, NowLocal(), Side);
  TRealTimeEvent& E = GetChangedItem(TRunChangeList::ChangedItemCount() - 1);
  E.FolderLevel = true;
  E.Approximate = true;
  E.Recursive = Recursive;
  ChangesArrived.store(true);
}

void TCheckNetworkThread::HandleEventBatch(const std::vector<std::string>& Paths,
                                           const std::vector<uint32_t>& Flags) {
  if (Stopping.load()) return;
  std::lock_guard<std::recursive_mutex> L(ChangeLock());
  const TDateTime Now = NowLocal();
  for (size_t I = 0; I < Paths.size(); ++I) {
    const uint32_t Flag = I < Flags.size() ? Flags[I] : 0;
    const WideString Path = WithoutTrailingSlash(Utf8ToWide(Paths[I]));
    WideString Rel;
    uint8_t Side = 0;
    if (WatchLeft && RelativeTo(Path, LeftBase, Rel)) {
      Side = 0;
    } else if (WatchRight && RelativeTo(Path, RightBase, Rel)) {
      Side = 1;
    } else {
      continue;
    }
    Trace(7, " got event for " + WideToUtf8(ProfileName) + ": " + Paths[I] + " -> \"" + WideToUtf8(Rel) + "\"");
    if (Flag & kFSEventStreamEventFlagRootChanged) {
      // The base itself went away or was replaced: what happened to it is
      // unknown, so watching starts over and the next run compares all.
      NeedCompleteRun.store(true);
      restartWatching_.store(true);
      Status("The base folder " + Paths[I] + " was moved or deleted: watching restarts, the next run is a complete run");
      continue;
    }
    // An item event names a file or folder; its folder is what a run lists.
    const bool Item = (Flag & (kFSEventStreamEventFlagItemIsFile | kFSEventStreamEventFlagItemIsDir)) != 0;
    const bool ScanAll = (Flag & kFSEventStreamEventFlagMustScanSubDirs) != 0;
    // A folder that has just appeared is scanned whole (its content may
    // have come before its watch); anything else to scan whole means that
    // changes were lost, and only a complete run finds them.
    const bool NewFolder = ScanAll && (Flag & kFSEventStreamEventFlagItemIsDir) &&
                           (Flag & (kFSEventStreamEventFlagItemCreated | kFSEventStreamEventFlagItemRenamed));
    const bool Lost = ScanAll && (!NewFolder || (Flag & kFSEventStreamEventFlagKernelDropped));
    if (Item && !Lost && IsIgnoredChange(Rel, Side != 0, NewFolder, Now)) {
      // The profile's run made this change itself.
      Trace(7, " own change ignored for " + WideToUtf8(ProfileName) + ": \"" + WideToUtf8(Rel) + "\"");
      continue;
    }
    if (Lost) {
      NeedCompleteRun.store(true);
      Status("Changes below " + Paths[I] +
             " may have been missed (events lost, or the folder cannot be watched): the next run is a complete run");
    }
    if (Item) {
      const size_t Slash = Rel.rfind(u'/');
      AddFolderItem(Slash == WideString::npos ? WideString() : Rel.substr(0, Slash), Side, false);
    }
    // A folder renamed or removed here is compared with its content where it
    // still is, so that each of its items is found moved or deleted.
    const bool FolderGone = Item && (Flag & kFSEventStreamEventFlagItemIsDir) &&
                            (Flag & (kFSEventStreamEventFlagItemRenamed | kFSEventStreamEventFlagItemRemoved)) &&
                            !ScanAll;
    if (FolderGone) AddFolderItem(Rel, Side, true);
    if (ScanAll || !Item) AddFolderItem(Rel, Side, ScanAll);
  }
}

void SetMonitorStateHandler(std::function<void(int32_t, const TMonitorNotice&)> Handler) {
  std::lock_guard<std::mutex> L(HandlerLock);
  StateHandler = std::move(Handler);
}

// ---- The thread ---------------------------------------------------------------------

void TCheckNetworkThread::Start() {
  Trace(7, " Creating a new network monitor thread.");
  Waiting.store(true);
  worker_ = std::thread([this] { Execute(); });
}

void TCheckNetworkThread::WakeMonitor() {
  // A thread that is not waiting would take a wake-up meant for now as the
  // answer to a later wait.
  if (Waiting.load()) Signal();
}

void TCheckNetworkThread::Signal() {
  std::lock_guard<std::mutex> L(wakeLock_);
  woken_ = true;
  wakeSignal_.notify_all();
}

void TCheckNetworkThread::StopMonitoring() {
  if (!worker_.joinable()) return;
  if (!Terminated.load()) Status("StopMonitoring for " + WideToUtf8(ProfileName));
  Terminated.store(true);
  Signal();
}

void TCheckNetworkThread::Stop() {
  StopMonitoring();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void TCheckNetworkThread::WaitForWake(double Seconds) {
  Waiting.store(true);
  std::unique_lock<std::mutex> L(wakeLock_);
  const auto Ready = [this] { return woken_ || Terminated.load(); };
  if (Seconds > 0)
    wakeSignal_.wait_for(L, std::chrono::duration<double>(Seconds), Ready);
  else
    wakeSignal_.wait(L, Ready);
  woken_ = false;
  Waiting.store(false);
}

void TCheckNetworkThread::MountIfNeeded() {
  if (LeftDrive.Active && !LeftMounted) LeftMounted = MountNetworkDrive(LeftDrive, LeftBase, true);
  if (RightDrive.Active && !RightMounted) RightMounted = MountNetworkDrive(RightDrive, RightBase, true);
}

bool TCheckNetworkThread::SideAvailable(bool Right) {
  const WideString& Base = Right ? RightBase : LeftBase;
  if (Base.empty() || IsRemotePath(Base)) return true;
  if ((Right ? RightDrive : LeftDrive).Active && !(Right ? RightMounted : LeftMounted)) return false;
  bool Ok = DirectoryExistsW(Base);
  // 2: nothing at the base path; 3: something that is no folder.
  const int32_t Error = Ok ? 0 : (FileExistsW(Base) ? 3 : 2);
  if (Error == 2) {
    // A base deleted on a mounted volume is made again; under the mount
    // folder of a volume that is not mounted it would only land on the
    // disk below, so that side waits for its volume.
    const std::string Missing = UnmountedVolumeOf(WideToUtf8(Base));
    if (Missing.empty()) {
      Ok = ForceFolderExists(Base);
      if (Ok) Status("The base folder " + WideToUtf8(DisplayPath(Base)) + " was missing and has been created again");
    } else {
      Trace(7, " " + WideToUtf8(ProfileName) + ": the volume " + Missing + " is not mounted");
    }
  }
  Trace(7, std::string(Right ? " Right (" : " Left (") + WideToUtf8(DisplayPath(Base)) + "): OK=" + (Ok ? "1" : "0") +
               " err=" + std::to_string(Error));
  // A network volume that went away is mounted again before the next check.
  if (!Ok && (Right ? RightDrive : LeftDrive).Active) (Right ? RightMounted : LeftMounted) = false;
  return Ok;
}

void TCheckNetworkThread::NotifyStateChange(int32_t State) {
  Trace(7, ": NotifyStateChange(" + std::to_string(State) + "): " + WideToUtf8(ProfileName));
  std::function<void(int32_t, const TMonitorNotice&)> Handler;
  {
    std::lock_guard<std::mutex> L(HandlerLock);
    Handler = StateHandler;
  }
  if (!Handler) return;
  TMonitorNotice Notice;
  Notice.ProfileName = ProfileName;
  Notice.RunImmediately = NeedCompleteRun.load();
  Notice.DelaySeconds = RealtimeDelaySeconds;
  Notice.ProposedNextRun = NextFullRun.load();
  MainThread().Post([Handler, State, Notice = std::move(Notice)] { Handler(State, Notice); });
}

bool TCheckNetworkThread::CreateEventStream() {
  std::vector<std::string> Paths;
  if (WatchLeft && !LeftBase.empty() && !IsRemotePath(LeftBase)) Paths.push_back(WideToUtf8(LeftBase));
  if (WatchRight && !RightBase.empty() && !IsRemotePath(RightBase)) Paths.push_back(WideToUtf8(RightBase));
  if (Paths.empty()) return false;
  FSEventStreamContext Context;
  Context.info = this;
  // Events name the changed items, so that the run's own changes can be
  // told apart; the items still become folder-level items.
  stream_ = FsEventStreamCreate(StreamCallback, &Context, Paths, kFSEventStreamEventIdSinceNow,
                                StreamLatencySeconds, kFSEventStreamCreateFlagFileEvents);
  if (stream_ == nullptr) return false;
  FsEventStreamScheduleWithRunLoop(stream_, *loop_);
  streamStarted_ = FsEventStreamStart(stream_);
  Trace(7, " stream set up and started for " + WideToUtf8(ProfileName) + ": " + YN(streamStarted_));
  if (!streamStarted_) Status("The folders of " + WideToUtf8(ProfileName) + " cannot be watched");
  // The folders left unwatched arrive as folders to scan, which make the
  // next run a complete run; their later changes are not seen.
  if (streamStarted_ && FsEventStreamWatchLimitReached(stream_))
    Status("Probably too many watch folders: the system's inotify watches are used up, not every folder is watched");
  return streamStarted_;
}

void TCheckNetworkThread::FreeWatches() {
  Trace(7, " Freeing DirHandles");
  if (stream_ == nullptr) return;
  FsEventStreamStop(stream_);
  FsEventStreamInvalidate(stream_);
  FsEventStreamRelease(stream_);
  stream_ = nullptr;
  streamStarted_ = false;
}

void TCheckNetworkThread::MonitorLoop(bool& NotifyNow, bool& StartOver, bool& FullRunDue) {
  NotifyNow = StartOver = FullRunDue = false;
  ChangesArrived.store(false);
  if (stream_ == nullptr && !CreateEventStream() && stream_ != nullptr) {
    // A stream whose bases could not be watched: start over (the next run
    // is a complete one). Without a local base there is no stream at all.
    FreeWatches();
    StartOver = true;
    return;
  }
  for (int32_t Counter = 0; !Terminated.load();) {
    const TDateTime T = NowLocal();
    const TDateTime FullRunAt = NextFullRun.load();
    if (FullRunAt > 0 && FullRunAt < T) {
      Trace(7, " NEXT FULL RUN NOW for profile = " + WideToUtf8(ProfileName));
      StartOver = FullRunDue = true;
      FreeWatches();
      NextFullRun.store(0);
      break;
    }
    if (restartWatching_.exchange(false)) {
      StartOver = true;
      FreeWatches();
      break;
    }
    // The stream keeps running while the profile runs: what changes
    // meanwhile is the next run's.
    if (ChangesArrived.exchange(false) && (ChangedItemCount() > 0 || NeedCompleteRun.load())) {
      NotifyNow = true;
      break;
    }
    if (Counter >= 20) {
      Counter = 0;
      if (!SideAvailable(false) || !SideAvailable(true)) {
        StartOver = true;
        FreeWatches();
        break;
      }
    }
    ++Counter;
    const double Due = NextProcessingTime();
    if (Due != 0 && Due != NoDueTime && ChangedItemCount() > 0 && Due <= T) {
      NotifyNow = true;
      SetNextProcessingTime(NoDueTime);
      break;
    }
    (void)loop_->ProcessPending(std::chrono::milliseconds(1000));
  }
}

void TCheckNetworkThread::Execute() {
  PlainMainLoop Loop;
  loop_ = &Loop;
  Finished.store(false);
  std::string LastError;
  bool FirstWake = true;
  try {
    while (!Terminated.load()) {
      SchedulerHasBeenNotified.store(false);
      WaitForWake(0);
      if (Terminated.load()) break;
      if (FirstWake && !StatusLogFolder.empty()) WriteStartStopStatus(StatusLogFolder, *this, false, "");
      FirstWake = false;
      NeedCompleteRun.store(NeedCompleteRun.load() || RunCompletelyOnce);
      LeftMounted = !LeftDrive.Active;
      RightMounted = !RightDrive.Active;
      while (!Terminated.load()) {
        MonitorState.store(1);
        MountIfNeeded();
        const bool Ok = SideAvailable(false) && SideAvailable(true);
        Trace(7, " " + WideToUtf8(ProfileName) + ": NumChanges=" + std::to_string(ChangedItemCount()) +
                     ", HasBeenNotif:" + YN(SchedulerHasBeenNotified.load()));
        bool NotifyNow = false, StartOver = false, FullRunDue = false;
        if (Ok && Realtime) {
          // Items a run handed back for later wait for their time (the
          // loop below wakes for it).
          if (NeedCompleteRun.load() || (HasDueItems(NowLocal()) && !SchedulerHasBeenNotified.load())) {
            // Watching starts before the run is asked for: what changes
            // while that run lists the folders is the next run's.
            if (stream_ == nullptr && !CreateEventStream()) FreeWatches();
            NotifyNow = true;
          } else {
            MonitorState.store(2);
            NotifyStateChange(2);
            MonitorLoop(NotifyNow, StartOver, FullRunDue);
            // Watching stopped for a while: what changed meanwhile is
            // found by a complete run.
            if (StartOver) NeedCompleteRun.store(true);
            (void)FullRunDue;
          }
        } else if (Ok) {
          NotifyNow = true;
        }
        if (Ok && NotifyNow && !StartOver) {
          ResourceIsAvailable.store(true);
          if (Terminated.load()) break;
          Trace(7, " Notifying \"ShouldRun\" for " + WideToUtf8(ProfileName));
          NotifyStateChange(3);
          SchedulerHasBeenNotified.store(true);
          if (!(Realtime && !NeedCompleteRun.load())) {
            MonitorState.store(3);
            WaitForWake(0);
          } else {
            // Batches delivered while the run is being started wait in
            // the loop; a short pause keeps this from spinning.
            (void)loop_->ProcessPending(std::chrono::milliseconds(250));
          }
        } else {
          if (StartOver) NotifyStateChange(1);
          if (!Terminated.load() && !Ok) {
            MonitorState.store(3);
            WaitForWake(std::max(MonitoringIntervalSeconds, 1));
          }
        }
      }
    }
  } catch (const std::exception& E) {
    LastError = E.what();
    Status("Realtime Monitor for Profile \"" + WideToUtf8(ProfileName) + "\" EXCEPTION: " + LastError);
  }
  Finished.store(true);
  FreeWatches();
  if (!StatusLogFolder.empty() && !ProfileName.empty()) WriteStartStopStatus(StatusLogFolder, *this, true, LastError);
  while (UsedByCounter() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  RemoveMonitor(this);
  loop_ = nullptr;
}
