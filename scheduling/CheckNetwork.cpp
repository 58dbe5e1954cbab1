// Changed and ignore items of a monitor, and the change-list file between the
// scheduler and a real-time run.
#include "scheduling/CheckNetwork.h"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "platform/PosixFs.h"
#include "platform/LockFolder.h"
#include "platform/PosixFile.h"
#include "platform/UniqueFile.h"

// Collects the changes a monitor sees, keeps the registry of monitors and passes changes on to
// runs. A run in this process reaches its monitor through hooks that look it up by profile name,
// while WriteChangeList puts the changes into a file and drops them from the list once they are
// written. MonitorLock guards the registry and ChangeLock each monitor's lists. The hooks take
// MonitorLock first and then work on the lists, so code holding ChangeLock must not call into the
// registry. Status blocks go to a log under a separate lock.
std::function<void(int32_t)> ChangeListItemWritten;

namespace {

std::string LogTime() { return FormatDateTime("c", NowLocal()); }

// The extension of a name: from the last "." when no "/" follows it.
size_t ExtensionStart(const WideString& Path) {
  // "docs/a.txt" gives 6; "v1.2/readme" gives npos, because its dot belongs to a folder.
  const size_t Dot = Path.rfind(u'.');
  if (Dot == WideString::npos) return WideString::npos;
  if (Path.find(u'/', Dot) != WideString::npos) return WideString::npos;
  return Dot;
}

// With "." whatever the locale.
std::string TimeText(TDateTime T) {
  char Buf[64];
  // Five decimals of a day resolve 0.864 seconds: 45000.5 becomes "45000.50000".
  const auto R = std::to_chars(Buf, Buf + sizeof Buf, T, std::chars_format::fixed, 5);
  return std::string(Buf, R.ptr);
}

void RemoveChangeList(const std::string& Path) { (void)DeleteFileW(Utf8ToWide(Path)); }

}  // namespace

TCheckNetworkThread::~TCheckNetworkThread() {
  if (worker_.joinable()) {
    // Terminated is set before the signal, so the woken thread finds it when it looks.
    Terminated.store(true);
    Signal();
    // A thread cannot join itself, so the worker is detached when the destructor runs on it.
    if (worker_.get_id() != std::this_thread::get_id()) worker_.join(); else worker_.detach();
  }
  Stopping.store(true);
}

void TCheckNetworkThread::IncUsedBy() {
  // Refuses new users of a monitor that has ended; WriteChangeList relies on this exception to
  // give up.
  if (Terminated.load() || Finished.load()) throw std::runtime_error("Monitor terminated");
  std::lock_guard<std::recursive_mutex> L(ChangeLock());
  ++usedBy_;
}

void TCheckNetworkThread::DecUsedBy() {
  std::lock_guard<std::recursive_mutex> L(ChangeLock());
  --usedBy_;
}

int32_t TCheckNetworkThread::UsedByCounter() {
  std::lock_guard<std::recursive_mutex> L(ChangeLock());
  return usedBy_;
}

bool TCheckNetworkThread::MonitorIsValid(const std::string& Caller) { return ::MonitorIsValid(this, Caller); }

int32_t TCheckNetworkThread::ChangedItemCount() {
  // A stopping monitor looks empty, so WriteChangeList then reports that there is nothing to do,
  // unless a complete run was requested.
  if (Stopping.load()) return 0;
  return TRunChangeList::ChangedItemCount();
}

void TCheckNetworkThread::AddChangedItem(const WideString& Path, int32_t Kind, double NextProcessing,
                                         double EventTime, uint8_t Side) {
  if (Stopping.load()) return;
  TRunChangeList::AddChangedItem(Path, Kind, NextProcessing, EventTime, Side);
}

void TCheckNetworkThread::HandBackChangedItem(const TRealTimeEvent& Event, double NextProcessing) {
  if (Stopping.load()) return;
  TRunChangeList::HandBackChangedItem(Event, NextProcessing);
}

void TCheckNetworkThread::DeleteChangedItems(int32_t N) {
  if (Stopping.load() || N <= 0) return;
  TRunChangeList::DeleteChangedItems(N);
}

bool TCheckNetworkThread::DetailedChangesAvailable() {
  if (Stopping.load()) return true;
  // Held over the check and the conversion, so the count and the item references stay valid; the
  // nested calls can lock again because the mutex is recursive.
  std::lock_guard<std::recursive_mutex> L(ChangeLock());
  const bool Detailed = TRunChangeList::DetailedChangesAvailable();
  if (TimerLogLevel.load() >= 6) TimerLog(LogTime() + "DetailedChangesAvailable: " + (Detailed ? "Y" : "N"));
  if (!Detailed) {
    const int32_t Count = TRunChangeList::ChangedItemCount();
    for (int32_t I = 0; I < Count; ++I) {
      TRealTimeEvent& Item = GetChangedItem(I);
      if (Item.FolderLevel) continue;
      const size_t Dot = ExtensionStart(Item.Path);
      // A file item without an extension stays as it is.
      if (Dot == WideString::npos) continue;
      // Changes the listed item in place: "docs/a.txt" becomes the approximate folder-level item
      // "docs/a".
      Item.Path.erase(Dot);
      Item.FolderLevel = true;
      Item.Approximate = true;
      if (TimerLogLevel.load() >= 6) TimerLog(LogTime() + " fn now: " + WideToUtf8(Item.Path));
    }
  }
  // Still the answer from before the conversion, so the caller learns that the items are now
  // approximate.
  return Detailed;
}

int32_t TCheckNetworkThread::AddIgnoreItem(int32_t Kind, const WideString& Path, bool RightSide) {
  if (Stopping.load() || Terminated.load()) return 0;
  if (!(RightSide ? WatchRight : WatchLeft) || FolderMode) return 0;
  const WideString P = DisplayPath(Path);
  WideString Base = DisplayPath(RightSide ? RightBase : LeftBase);
  if (TimerLogLevel.load() >= 10)
    TimerLog(LogTime() + " Adding ignore item " + WideToUtf8(P) + "  /  RBase=" + WideToUtf8(DisplayPath(RightBase)));
  if (Base.empty() || P.compare(0, Base.size(), Base) != 0) return 0;
  // With base "/data", "/data/sub/x" has its slash at index 5 and is kept as "sub/x", while
  // "/database/x" has a "b" there and is refused. A base ending in "/" needs no skip, and the base
  // itself gives an empty path.
  size_t From = Base.size();
  if (Base.back() != u'/' && From < P.size() && P[From] != u'/') return 0;  // a sibling sharing the prefix
  if (Base.back() != u'/' && From < P.size()) ++From;
  return TRunChangeList::AddIgnoreItem(Kind, P.substr(From), RightSide);
}

bool TCheckNetworkThread::ProbeItem(const WideString& Path, bool RightSide, TItemState& Out) {
  const WideString& Base = RightSide ? RightBase : LeftBase;
  // False means that the state is unknown, not that the item is absent.
  if (Base.empty() || IsRemotePath(Base)) return false;
  const std::string Full = WideToUtf8(Path.empty() ? Base : NormalizePathW(Base + u"/" + Path, u'/'));
  PosixStat St;
  Out = TItemState();
  const int Error = StatPath(Full, false, St);
  // A missing item is a valid answer: true with Exists false. Other errors, such as denied access,
  // give false.
  if (Error != 0) return Error == ENOENT || Error == ENOTDIR;
  Out.Exists = true;
  Out.Folder = IsFolderMode(St.st_mode);
  Out.Size = St.st_size;
  // Widened to 64 bits before multiplying; 1 s and 500 ns give 1000000500.
  Out.ModifiedNs = static_cast<int64_t>(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
  return true;
}

void TCheckNetworkThread::SetIgnoreItemTime(int32_t Index, double Time) {
  // Index 0 is what AddIgnoreItem returns for a refused item, so callers may pass its result on
  // unchecked.
  if (Index <= 0 || Stopping.load() || Terminated.load()) return;
  TRunChangeList::SetIgnoreItemTime(Index, Time);
}

void TCheckNetworkThread::ClearIgnoreItems() {
  if (Stopping.load()) return;
  TRunChangeList::ClearIgnoreItems();
}

// ---- The monitors of the scheduler ------------------------------------------------------

std::atomic<bool> MonitorAttached{false};

namespace {

// Recursive because the hooks hold it while FindMonitor locks it again.
std::recursive_mutex MonitorLock;
std::vector<std::unique_ptr<TCheckNetworkThread>> Monitors;   // MonitorLock; nullptr: an empty slot
// Keeps removed monitors alive, so pointers handed out earlier stay valid until StopAllMonitors.
std::vector<std::unique_ptr<TCheckNetworkThread>> Removed;    // MonitorLock; freed by StopAllMonitors

}  // namespace

uint64_t TCheckNetworkThread::NextSerial() {
  static std::atomic<uint64_t> Counter{0};
  // The first serial is 1, so 0 matches no monitor.
  return ++Counter;
}

namespace {

// A run's ignore items reach the monitor under MonitorLock, so that the
// monitor cannot be stopped and freed meanwhile.
int32_t AddLiveIgnoreItem(const WideString& Profile, int32_t Kind, const WideString& Path, bool RightSide,
                          uint64_t& Serial) {
  std::lock_guard<std::recursive_mutex> L(MonitorLock);
  TCheckNetworkThread* M = FindMonitor(Profile);
  // Serial is left untouched when the profile has no monitor.
  if (M == nullptr) return 0;
  Serial = M->Serial;
  return M->AddIgnoreItem(Kind, Path, RightSide);
}

void SetLiveIgnoreItemTime(const WideString& Profile, uint64_t Serial, int32_t Index, double Time) {
  std::lock_guard<std::recursive_mutex> L(MonitorLock);
  TCheckNetworkThread* M = FindMonitor(Profile);
  // The index belongs to one monitor's list. If the profile got a new monitor since the item was
  // added, the serials differ and the time is dropped.
  if (M != nullptr && M->Serial == Serial) M->SetIgnoreItemTime(Index, Time);
}

bool HandBackToLiveMonitor(const WideString& Profile, const TRealTimeEvent& Event, double NextProcessing) {
  std::lock_guard<std::recursive_mutex> L(MonitorLock);
  TCheckNetworkThread* M = FindMonitor(Profile);
  // HandBackChangedItem drops the event silently on a stopping monitor, so this is tested first
  // and false tells the run that nobody took it.
  if (M == nullptr || M->Stopping.load() || M->Terminated.load()) return false;
  M->HandBackChangedItem(Event, NextProcessing);
  return true;
}

}  // namespace

TCheckNetworkThread* AddMonitor(std::unique_ptr<TCheckNetworkThread> Monitor) {
  static std::once_flag Hooked;
  // Installed once for all monitors, since the hooks find their monitor by profile name at each
  // call.
  std::call_once(Hooked, [] { SetLiveMonitorHooks({AddLiveIgnoreItem, SetLiveIgnoreItemTime, HandBackToLiveMonitor}); });
  std::lock_guard<std::recursive_mutex> L(MonitorLock);
  Monitors.push_back(std::move(Monitor));
  // The pointer survives growth of the vector, which moves the owning pointers and not the
  // monitors.
  return Monitors.back().get();
}

TCheckNetworkThread* FindMonitor(const WideString& ProfileName) {
  std::lock_guard<std::recursive_mutex> L(MonitorLock);
  for (const auto& M : Monitors)
    if (M && M->ProfileName == ProfileName) return M.get();
  return nullptr;
}

bool MonitorIsValid(TCheckNetworkThread* Thread, const std::string& Name) {
  if (MonitorAttached.load()) return true;
  bool Valid = false;
  // Reads the flags before searching the slots, so Thread must be nullptr or a monitor that still
  // exists, which includes a removed one.
  if (Thread != nullptr && !Thread->Terminated.load() && !Thread->Stopping.load() && !Thread->Finished.load()) {
    std::lock_guard<std::recursive_mutex> L(MonitorLock);
    for (const auto& M : Monitors) Valid = Valid || M.get() == Thread;
  }
  if (!Valid && TimerLogLevel.load() >= 5) TimerLog(LogTime() + " Invalid Monitor: " + Name);
  return Valid;
}

void RemoveMonitor(TCheckNetworkThread* Thread) {
  std::lock_guard<std::recursive_mutex> L(MonitorLock);
  for (auto& M : Monitors) {
    if (!M || M.get() != Thread) continue;
    // Moving from the slot leaves nullptr in it, so the other monitors keep their positions and
    // their numbers in the status report.
    Removed.push_back(std::move(M));
    if (TimerLogLevel.load() >= 7) TimerLog(LogTime() + " Removed Monitor");
    return;
  }
}

void StopAllMonitors() {
  // Ownership moves here under the lock, but stopping happens outside it: Stop waits for a thread,
  // and one waiting for MonitorLock would never end.
  std::vector<std::unique_ptr<TCheckNetworkThread>> All;
  {
    std::lock_guard<std::recursive_mutex> L(MonitorLock);
    for (auto& M : Monitors)
      if (M) All.push_back(std::move(M));
    for (auto& M : Removed) All.push_back(std::move(M));
    Monitors.clear();
    Removed.clear();
  }
  for (auto& M : All) {
    // A failure to stop one monitor must not keep the others running.
    try {
      M->Stop();
    } catch (...) {
    }
  }
  All.clear();
}

std::vector<TCheckNetworkThread*> MonitorSlots() {
  std::lock_guard<std::recursive_mutex> L(MonitorLock);
  std::vector<TCheckNetworkThread*> Out;
  for (const auto& M : Monitors) Out.push_back(M.get());
  return Out;
}

// ---- The change-list file -----------------------------------------------------------

void WriteChangeList(TCheckNetworkThread& Thread, std::string& FileName, bool& FullRun, bool& NothingToDo) {
  NothingToDo = true;
  // Held until return, so no item can be added or removed between counting, writing and deleting.
  // The first Count items are then exactly those written.
  Thread.Lock();
  try {
    Thread.IncUsedBy();
  } catch (...) {
    // The releaser below does not exist yet, so the lock has to be given back by hand.
    Thread.Unlock();
    throw;
  }
  struct Release {
    TCheckNetworkThread& T;
    ~Release() {
      // The user count drops while the lock is still held.
      T.DecUsedBy();
      T.Unlock();
    }
  } Releaser{Thread};

  if (Thread.CompleteRunRequested.load()) {
    FullRun = true;
    NothingToDo = false;
    // The request is used up here, while the listed items stay for a later call.
    Thread.CompleteRunRequested.store(false);
    return;
  }
  const int32_t Count = Thread.ChangedItemCount();
  if (Count <= 0) return;
  NothingToDo = false;
  // All paths are checked before a file is created, so this way out leaves no file behind.
  for (int32_t I = 0; I < Count; ++I) {
    const TChangedItem* Item = &Thread.GetChangedItem(I);
    if (Item->Path.find_first_of(u"\r\n") != WideString::npos) {
      // A path that is no single line cannot be a record: a complete run
      // covers it and every other change.
      if (TimerLogLevel.load() > 0)
        TimerLog(LogTime() + " " + WideToUtf8(Thread.ProfileName) +
                 ": a changed path holds a line break, a complete run follows");
      Thread.DeleteChangedItems(Count);
      FullRun = true;
      return;
    }
  }
  const std::string Folder = PrivateLockFolder();
  PosixFd Fd;
  std::string Path;
  if (Folder.empty() || CreateUniqueFile(Folder, "realtime-", ".$$$", Fd, Path) != 0) {
    // NothingToDo is already false, so an empty FileName tells the caller that changes exist but
    // could not be handed over.
    FileName.clear();
    return;
  }
  std::string Text;
  bool Ok = true;
  for (int32_t I = 0; I < Count && Ok; ++I) {
    const TChangedItem* Item = &Thread.GetChangedItem(I);
    // A requeued right-side item may read "99", "docs/a.txt", "45000.50000", "YNNNN", one per
    // line. The reader depends on this order of lines and flags.
    Text = std::to_string(Item->Kind) + "\n" + WideToUtf8(Item->Path) + "\n" + TimeText(Item->Time) + "\n";
    for (bool Flag : {Item->Side != 0, Item->Unsupported, Item->FolderLevel, Item->Approximate, Item->Recursive})
      Text += Flag ? 'Y' : 'N';
    Text += "\n";
    Ok = WriteAll(Fd.Get(), Text.data(), Text.size()) == 0;
    if (ChangeListItemWritten) ChangeListItemWritten(I);
  }
  // Closing can report a late write error, so it counts as part of writing.
  if (Ok) Ok = Fd.Close() == 0;
  if (!Ok) {
    RemoveChangeList(Path);
    FileName.clear();
    return;
  }
  // Only a complete file removes the items; after any write error they wait for the next attempt.
  Thread.DeleteChangedItems(Count);
  FileName = Path;
}

// ---- The real-time status log --------------------------------------------------------

namespace {

std::mutex StatusLogLock;
const std::string Separator(112, '-');

// The short date, and the long time unless it is exactly midnight.
std::string StatusTime(TDateTime T) {
  std::string Text = FormatDateTime("ddddd", T);
  // A whole number of days is midnight: 45000.0 shows the date alone, 45000.25 also shows 6
  // o'clock.
  if (T != static_cast<double>(static_cast<int64_t>(T))) Text += " " + FormatDateTime("tt", T);
  return Text;
}

const char* Bool(bool B) { return B ? "TRUE" : "FALSE"; }

// Writes Lines as one block to the log, under the lock; false when the log
// cannot be opened.
bool WriteBlock(const std::string& LogFolder, const std::vector<std::string>& Lines) {
  std::lock_guard<std::mutex> Lock(StatusLogLock);
  try {
    const std::string Path = LogFolder + "/" + RealtimeStatusLogName;
    TTextLog Log;
    // The second Append covers a log that another process created between the first two tries.
    if (!Log.Append(Path) && !Log.CreateNew(Path) && !Log.Append(Path)) return false;
    for (const std::string& L : Lines) (void)Log.WriteLn(L);
    (void)Log.Close();
    return true;
  } catch (...) {
    // False is reserved for a log that could not be opened; a failure while writing is swallowed
    // so that monitoring goes on.
    return true;
  }
}

std::string TerminatedLine(TCheckNetworkThread& T) {
  return std::string("Terminated: ") + Bool(T.Terminated.load()) + ", Finished: " + Bool(T.Finished.load());
}

std::string Joined(const std::vector<std::string>& Items) {
  std::string Out;
  for (const std::string& I : Items) Out += (Out.empty() ? "" : ",") + I;
  return Out;
}

}  // namespace

void WriteRealtimeStatus(const std::string& LogFolder, const std::string& Text) {
  (void)WriteBlock(LogFolder, {"", Separator, StatusTime(NowLocal()), Text, Separator, ""});
}

void WriteStartStopStatus(const std::string& LogFolder, TCheckNetworkThread& Thread, bool Stop,
                          const std::string& LastError) {
  // Taken once, so the heading and the message show the same time.
  const TDateTime Now = NowLocal();
  const std::string Name = WideToUtf8(Thread.ProfileName);
  std::vector<std::string> Lines = {"", Separator, StatusTime(Now)};
  if (Stop) {
    Lines.push_back("STOP: Realtime Monitor for Profile \"" + Name + "\" ended at " + StatusTime(Now) +
                    ", UsedBy:" + std::to_string(Thread.UsedByCounter()));
    if (!LastError.empty()) Lines.push_back(LastError);
  } else {
    Lines.push_back("START: Realtime Monitor for Profile \"" + Name + "\" at " + StatusTime(Now));
  }
  Lines.push_back(TerminatedLine(Thread));
  Lines.push_back(Separator);
  Lines.push_back("");
  (void)WriteBlock(LogFolder, Lines);
}

bool WriteMonitoringStatusReport(const std::string& LogFolder, const std::vector<TCheckNetworkThread*>& Monitors) {
  int32_t WithThread = 0;
  // Counts filled slots only. Slots A, empty, B give 2 threads with array size 3, listed as #1 and
  // #3.
  for (TCheckNetworkThread* M : Monitors) WithThread += M != nullptr;
  std::vector<std::string> Lines = {Separator, "Realtime Monitoring Status at " + StatusTime(NowLocal()),
                                    "Number of monitor threads: " + std::to_string(WithThread) +
                                        " (array size: " + std::to_string(Monitors.size()) + ")",
                                    ""};
  for (size_t I = 0; I < Monitors.size(); ++I) {
    TCheckNetworkThread* M = Monitors[I];
    if (M == nullptr) continue;
    Lines.push_back("Monitor #" + std::to_string(I + 1) + ": " + WideToUtf8(M->ProfileName) +
                    ", FolderMode: " + Bool(M->FolderMode) + ", MonitorSubfolders: " + Bool(M->MonitorSubfolders) +
                    ", Daughters: 0, Terminated: " + Bool(M->Terminated.load()) + ", Finished: " +
                    Bool(M->Finished.load()) + ", UsedByCounter: " + std::to_string(M->UsedByCounter()) +
                    ", NumberOfChanges:" + std::to_string(M->ChangedItemCount()) +
                    ", NextFullRun: " + StatusTime(M->NextFullRun.load()));
    if (!M->Inclusions.empty()) Lines.push_back("Inclusions: " + Joined(M->Inclusions));
    if (!M->Exclusions.empty()) Lines.push_back("Exclusions: " + Joined(M->Exclusions));
    Lines.push_back("");
  }
  Lines.push_back("");
  Lines.push_back("");
  return WriteBlock(LogFolder, Lines);
}
