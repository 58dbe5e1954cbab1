// The traverse thread (the paired traversal of both sides on a stack of its
// own), the wait for it with progress, the selection's items that the
// traversal did not reach, and the comparison progress callback.
#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <thread>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/UiServices.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"

using SyncProfilePrepClass::EPrepException;

namespace {
// The traverse thread the calling thread runs (none in the waiter).
thread_local TTraverseThread* CurrentTraverseThread = nullptr;
// Gives the traversal 8 * 1024 * 1024 = 8388608 bytes of stack. It applies only to a thread that
// Start creates; a suspended traversal uses the waiter's stack.
constexpr size_t kTraverseStackBytes = 8u * 1024u * 1024u;

std::string Hex(uint64_t Value) {
  // A 64-bit value needs at most 16 hex digits plus the terminator, so 24 bytes cannot be overrun.
  char Buf[24];
  std::snprintf(Buf, sizeof Buf, "%llX", static_cast<unsigned long long>(Value));
  return Buf;
}
}  // namespace

// Each thread has its own copy, so a new thread would begin with false; the constructor reads the
// creator's value and Execute sets it again in the traverse thread.
thread_local bool ThreadFullListing = false;

TPrepClock SystemPrepClock() {
  TPrepClock C;
  // The steady clock never jumps when the system time is changed. Its ticks have no meaning as a
  // date, only their differences count.
  C.TickMs = [] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
  };
  C.SleepMs = [](int32_t Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); };
  return C;
}

// ---------------------------------------------------------------------------
// TTraverseThread

TTraverseThread::TTraverseThread(bool ARetryAllowed, bool ARecursive, bool* AIncompleteFlag, bool* AKeptFileFlag,
                                 const WideString& AStartPath, tSyncProfilePrep* APrep, int32_t ALevel,
                                 bool AScanLeft, bool AScanRight, bool ALodestateAllowed)
    : RetryAllowed(ARetryAllowed),
      Recursive(ARecursive),
      Level(ALevel),
      ScanLeft(AScanLeft),
      ScanRight(AScanRight),
      IncompleteFlag(AIncompleteFlag),
      KeptFileFlag(AKeptFileFlag),
      Prep(APrep),
      StartPath(AStartPath),
      LodestateAllowed(ALodestateAllowed) {
  // The constructor runs on the creating thread, the last place where that thread's settings can
  // be read. Execute installs the captured values on the thread that does the work.
  FullListingFlag = ThreadFullListing;
  NameTags = GetNameTagSettings();
  SettingsStore = ThreadSettingsStore;
  LogEnabled = RunLogOpen();
  HandsOver = IsMainThread() || ThreadHandsOver();
  // A side listed through web pages reports its steps to the waiter's own
  // windows: its traversal runs in the waiting thread.
  Suspended = Prep->LeftIsHttpIndex || Prep->RightIsHttpIndex;
}

// The join has to come first: the thread body uses this object's members, LogWriter among them,
// until it ends.
TTraverseThread::~TTraverseThread() {
  thread_.Join();
  LogWriter.reset();
}

// True means that there is something to wait for or to run, not that a thread exists: a suspended
// traversal is started by the waiter calling Execute. A failed creation is recorded like a failed
// traversal, with Finished set, so WaitForTraverseThread reports both the same way.
bool TTraverseThread::Start() {
  if (Suspended) return true;
  const int Err = thread_.Start([this] { Execute(); }, kTraverseStackBytes);
  if (Err == 0) return true;
  Failed = true;
  FailureClass = "EThread";
  FailureText = "Thread creation error: " + std::to_string(Err);
  Finished = true;
  return false;
}

// Waits at most Ms milliseconds and returns whether the traversal has ended. The predicate covers
// spurious wake-ups and an end that came before the wait began.
bool TTraverseThread::WaitFinished(int32_t Ms) {
  std::unique_lock<std::mutex> Lock(mutex_);
  return finishedCv_.wait_for(Lock, std::chrono::milliseconds(Ms), [this] { return Finished.load(); });
}

// Runs on the new thread or, when Suspended, directly on the waiter's. In the second case the
// settings store, the hand-over state and the run log already belong to the running thread, so
// they are neither replaced here nor put back at the end.
void TTraverseThread::Execute() {
  if (!Suspended) CurrentTraverseThread = this;
  ThreadFullListing = FullListingFlag;
  SetNameTagSettings(NameTags);
  TNxCustomINIFile* const OwnStore = ThreadSettingsStore;
  if (!Suspended) ThreadSettingsStore = SettingsStore;
  if (!Suspended) SetThreadHandsOver(HandsOver);
  if (LogEnabled && !Suspended) {
    // Lines logged during the traversal collect in LogWriter; WaitForTraverseThread moves them
    // into its own run log after the end, so the two threads do not write to one log.
    LogWriter = std::make_unique<TNxBufferTextFileClass>();
    LogWriter->AssignText(RunLog());
    RunLogOpen() = RunLog().Rewrite(std::string());
  }
  Finished = false;
  try {
    Prep->ThreadMessage.clear();
    Prep->TraverseForThread(*this);
    // Only the traversal from the root adds the selection's items. AddSelectedItem starts further
    // traversals with a start path, and without this test those would go through the whole
    // selection again.
    if (StartPath.empty() && Prep->Selection && !Prep->Selection->LeftItems.empty()) Prep->AddSelectedItems();
  } catch (const std::exception& E) {
    const std::string Checkpoints = ", Checkpoints: " + Prep->ProfileCheckPoint.Get() + "/" + ThreadCheckPoint();
    // No throw address exists in C++; the exception object's stands in.
    const uint64_t Address = reinterpret_cast<uintptr_t>(&E);
    // The run log says what failed; the class, address and checkpoints are
    // for the timer log.
    if (RunLogOpen()) (void)RunLog().WriteLn(std::string("Traverse Exception: ") + E.what());
    if (TimerLogLevel.load() > 0)
      TimerLog("Traverse Exception " + ExceptionClassName(E) + " " + E.what() + " " + Hex(Address) + Checkpoints);
    // Run inline on the main thread, the exception can simply travel on to the caller with its
    // type intact. Finished is set here because the normal end of the method is skipped.
    if (Suspended && IsMainThread()) {
      Finished = true;
      throw;
    }
    // An exception must not leave a thread's body, as that would end the program. It is stored as
    // flags and text, and the waiter throws a new one from them.
    Failed = true;
    FailedOutOfMemory = dynamic_cast<const std::bad_alloc*>(&E) != nullptr;
    FailureClass = ExceptionClassName(E);
    FailureText = E.what();
    FailureAddress = Address;
  } catch (...) {
    if (Suspended && IsMainThread()) {
      Finished = true;
      throw;
    }
    Failed = true;
    FailureClass = "unknown exception";
    FailureText = "Listing the files failed for an unknown reason";
    if (TimerLogLevel.load() > 0)
      TimerLog("Traverse Exception (unknown), Checkpoints: " + Prep->ProfileCheckPoint.Get() + "/" + ThreadCheckPoint());
  }
  if (!Suspended) {
    (void)RunLog().Close();
    RunLogOpen() = false;
    CurrentTraverseThread = nullptr;
    ThreadSettingsStore = OwnStore;
  }
  {
    // Finished changes under the mutex so that it cannot slip in between a waiter's test and its
    // sleep; the notification would then be lost and the waiter would sleep out its full interval.
    std::lock_guard<std::mutex> Lock(mutex_);
    Finished = true;
  }
  finishedCv_.notify_all();
}

// ---------------------------------------------------------------------------
// The waiter

void tSyncProfilePrep::WaitForTraverseThread(std::unique_ptr<TTraverseThread>& Thread) {
  SetCheckPoint("ATTHR");
  const WideString Title =
      StatisticsVerification ? u"Building File List For Statistics Verification" : u"Building File List";
  // Frees the thread object on every way out, the throws below included. Its destructor joins, and
  // the caller's pointer is null afterwards.
  struct Freer {
    std::unique_ptr<TTraverseThread>& T;
    ~Freer() { T.reset(); }
  } FreeAtEnd{Thread};
  TTraverseThread& T = *Thread;
  const bool OwnThread = !T.Suspended;
  if (T.Suspended) {
    T.Execute();
  } else if (T.Start()) {
    // Zero stands for no progress shown yet; the first report then comes a second from now, not at
    // once.
    if (LastProgressTickMs == 0) LastProgressTickMs = Clock.TickMs();
    while (!T.Finished.load()) {
      DoProcessMessages();
      (void)T.WaitFinished(100);
      DoProcessMessages();
      const int64_t Now = Clock.TickMs();
      // With the last report at 5000, a tick of 5900 shows nothing and 6000 reports. A tick below
      // the last one also reports, since otherwise the display would stand still until the clock
      // had caught up.
      if (Now - LastProgressTickMs >= 1000 || Now < LastProgressTickMs) {
        const int32_t Rows = RowsAdded.load();
        NotifyPreparationStep(1, StepCount, Rows, WaitStatusText.empty() ? Title : WaitStatusText, Rows > 0, false,
                              true);
        // Read once, so that the test and the text use the same number while the comparison goes
        // on changing it.
        const int32_t Percent = ComparePercent;
        if (Host && Host->ProgressReporting && Percent > 0)
          SetStatusText(u"Comparing " + Utf8ToWide(std::to_string(Percent)) + u"% ");
        LastProgressTickMs = Now;
      }
    }
  }
  // Comes before the failure is thrown, so the log lines of a failed traversal are kept too.
  if (T.LogEnabled && T.LogWriter) T.LogWriter->FlushLines(RunLog(), true);
  if (IsMainThread() && !Unattended && !ThreadMessage.empty()) {
    (void)UserMessageW(ThreadMessage);
    ThreadMessage.clear();
  }
  if (T.Failed) {
    // Running out of memory keeps its own type, so callers can tell it from other failures, which
    // become an EPrepException with the stored text.
    if (T.FailedOutOfMemory) throw std::bad_alloc();
    throw EPrepException(T.FailureText);
  }
  if (OwnThread) SetCheckPoint("ATTHRX");
}

// ---------------------------------------------------------------------------
// The selection's items

TFileListEntry* tSyncProfilePrep::FindRowByFolderAndName(const std::string& Folder, const std::string& Name) {
  if (!CompareList) return nullptr;
  // A linear search with exact comparison: a name that differs only in case is not found. The
  // first match wins.
  for (auto& Row : *CompareList)
    if (Row && Row->GetFolderAnsi() == Folder && Row->GetFileNameRaw() == Name) return Row.get();
  return nullptr;
}

void tSyncProfilePrep::AddSelectedItems() {
  if (!Selection) return;
  const std::vector<WideString> Items = Selection->LeftItems;
  for (WideString Item : Items) {
    for (auto& C : Item)
      if (C == u'\\') C = u'/';
    while (!Item.empty() && Item.back() == u'/') Item.pop_back();
    if (Item.empty()) continue;
    AddSelectedItem(Item, true);
  }
}

// Makes sure that the item and each folder above it have a row, parents first. For "a/b/c.txt" the
// folder is "/a/b"; if it has no row, the method calls itself with "/a/b" and from there with
// "/a", whose own folder is empty, which ends the recursion. Rows are then added in the order a,
// b, c.txt.
void tSyncProfilePrep::AddSelectedItem(const WideString& Path, bool TopLevel) {
  const size_t Slash = Path.rfind(u'/');
  WideString Folder = Slash == WideString::npos ? WideString() : Path.substr(0, Slash);
  const WideString Name = Slash == WideString::npos ? Path : Path.substr(Slash + 1);
  if (!Folder.empty() && Folder.front() != u'/') Folder.insert(Folder.begin(), u'/');
  if (Name.empty()) return;
  if (!Folder.empty() && Folder != Path) {
    const size_t P = Folder.rfind(u'/');
    const std::string Parent = WideToUtf8(Folder.substr(0, P));
    if (!FindRowByFolderAndName(Parent, WideToUtf8(Folder.substr(P + 1)))) AddSelectedItem(Folder, false);
  }
  const std::string FolderA = WideToUtf8(Folder);
  const std::string NameA = WideToUtf8(Name);
  TFileListEntry* Row = FindRowByFolderAndName(FolderA, NameA);
  const bool Reached = Row != nullptr;
  if (!Row) {
    std::unique_ptr<TFileListEntry> New(TFileListEntry::New(NameA));
    New->SetBaseFolders(LeftBaseInRows, RightBaseInRows);
    New->SetFolderAnsi(FolderA);
    New->CalcFolderLevel();
    if (DeepestLevel < New->FolderLevel) DeepestLevel = New->FolderLevel;
    New->Action = cmUndetermined;
    New->DefaultAction = cmUndetermined;
    // The pointer stays valid after the move below: the list takes over ownership, but the entry
    // itself stays where it is, even when the list grows.
    Row = New.get();
    CompareList->push_back(std::move(New));
    ++RowsAdded;
    ++ItemsExamined;
    CheckSingleItem(*Row);
    DecidePairAction(*Row);
  }
  // A folder the traversal reached has been listed with its content
  // already; listing it again would give each of its items a second row.
  if (TopLevel && !Reached && (Row->LeftIsFolder() || Row->RightIsFolder())) {
    // Lists the content of a selected folder one level below its row, on the sides where it
    // exists. Parent rows made on the way come with TopLevel false and are not listed, otherwise
    // the unselected neighbours of the item would come in.
    auto T = std::make_unique<TTraverseThread>(false, true, &ListIncomplete, &ListKeptFile,
                                               Row->GetRelativePathName(true), this, Row->FolderLevel + 1,
                                               ScanLeft && Row->ExistsLeft(), ScanRight && Row->ExistsRight(), true);
    WaitForTraverseThread(T);
  }
}

// Returns false to stop the comparison. The percentage is only stored here; WaitForTraverseThread
// shows it.
bool tSyncProfilePrep::ComparisonProgress(tSyncProfilePrep* Prep, int64_t Total, int64_t Done) {
  if (!Prep) return true;
  // Multiplies before dividing, because integer division would otherwise give 0 until the end: 50
  // of 200 is 5000 / 200 = 25. A total of zero leaves the last percentage standing.
  if (Total > 0) Prep->ComparePercent = static_cast<int32_t>(Done * 100 / Total);
  return !Prep->CheckCanceled();
}
