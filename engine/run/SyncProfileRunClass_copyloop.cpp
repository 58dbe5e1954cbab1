// The copy loop: the compared list walked in passes and sweeps, entries handed
// to their actions, the files limit and the time window, and the loop's end
// test; plus the folder-entry and flag-13 steps and two small run routines.
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/database/SyncDatabase.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"

namespace {

constexpr int64_t kNoResult = 4294967295LL;
// The folder pass runs after the main pass in every run.
constexpr bool kAlwaysRunFolderPass = true;
constexpr const char* kTimeWindowAbort = "\r\n\r\n*****\r\n\r\nABORT BECAUSE TIME WINDOW EXCEEDED";

void Trace(const std::string& Text) {
  if (LogTimingDetails.load() && RunLogOpen()) (void)RunLog().WriteLn(NowStrWithMs() + Text);
}

void Logged(const std::string& Text) {
  if (RunLogOpen()) (void)RunLog().WriteLn(Text);
}

bool IsMoveAction(TCopyMode A) { return A == cmMove || A == cmRename; }

bool IsCarriedOut(TCopyMode A) {
  return A != cmNot && A != cmUndetermined && A != cmConflict && A != cmSkipped && A != cmDefault;
}

// Whether Entry belongs to Pass (3 folder moves, 4 deletions, 5 main, 6
// folders).
bool InPass(const TFileListEntry& E, uint8_t Pass, bool RealTimeDetailsOnly) {
  const bool LeftFolder = E.LeftIsFolder();
  const bool Move = IsMoveAction(E.Action);
  const bool FileDeletion = !LeftFolder && E.Action == cmDelete;
  switch (Pass) {
    case 3:
      return LeftFolder && Move;
    case 4:
      return FileDeletion;
    case 5:
      return !(LeftFolder && Move) && (RealTimeDetailsOnly || !FileDeletion);
    case 6:
      return LeftFolder && !Move;
    default:
      return true;
  }
}

std::string ListText(const TElWideStrings* List) {
  std::string Text;
  if (!List) return Text;
  for (int32_t I = 0; I < List->Count(); ++I) {
    if (I > 0) Text += "\r\n";
    Text += WideToUtf8(List->Get(I));
  }
  return Text;
}

}  // namespace

void tSyncProfileRun::CopyLoop(CopyPhaseState& State) { MainCopyLoop(State); }

namespace {

// The removal threads of the deletion pass, and how many removals may be
// under way ahead of the walk: enough to keep a disk's queue full while the
// walk books the earlier ones.
constexpr int32_t kDeletionThreads = 16;
constexpr size_t kDeletionsAheadWindow = 256;

}  // namespace

bool tSyncProfileRun::DeletionsMayGoAhead() const {
  // The deletion question must be settled as "delete": the walk's own call
  // then answers it the same way, with its line in the same place. A time
  // window that may stop the run, or a files limit, keeps every removal
  // with the walk, which tests them before each entry.
  const bool WindowMayStop = TimeWindow.Enabled && TimeWindow.StopRunningProfiles && !TimeWindowsOff;
  return TestMode == 0 && RealtimeMonitor == nullptr && !RecycleDeletedFiles && !KeepMultipleVersions &&
         !MoveDeletedFilesIntoFolder && QuestionDecided[3] && QuestionAllowed[3] && !UseZIPPackages &&
         !ZipFilesIndividually && EncryptionLevel == 0 && !FilenameEncoding && CopyOnly <= 0 &&
         CopyResults.CopyOnlyLimit <= 0 && !WindowMayStop;
}

bool tSyncProfileRun::DeletionGoesAhead(const TFileListEntry& E, WideString& Path, TListedDest& Listed) const {
  if (E.Action != cmDelete || !E.HasMarks(mkListedInPreview) || E.HasMarks(mkAlternatesDeleted) ||
      E.CopyInProgress() || E.NameFlag13() || E.LeftIsFolder() || E.RightIsFolder())
    return false;
  // A regular file, on exactly one side, and that side is local.
  if (E.LeftIsSymlink() || E.RightIsSymlink() || E.LeftIsFifo() || E.RightIsFifo() || E.LeftIsDevice() ||
      E.RightIsDevice())
    return false;
  const bool OnRight = E.ExistsRight() && LeftToRight;
  const bool OnLeft = E.ExistsLeft() && RightToLeft;
  if (OnRight == OnLeft || (OnRight ? RightIsRemote : LeftIsRemote)) return false;
  // The path PostTransferDelete hands DeleteFileOnSide, which applies the
  // side's name rule.
  const WideString ListedPath =
      OnRight ? NormalizePathW(E.GetOtherFolderPath(FlatRightSide) + u"/" + E.GetStoredName())
              : NormalizePathW(NormalizePathW(E.GetBaseFolder() + u"/" + E.GetFolder()) + u"/" + LeftStoredName(E));
  ApplyNameReplacementForCopy(Path, ListedPath, OnRight, false);
  Listed = ListedForRemoval(E, OnRight);
  return true;
}

void tSyncProfileRun::FeedDeletionsAhead(int32_t From) {
  TDeletionsAhead* const Ahead = DeletionsAhead.load(std::memory_order_relaxed);
  if (Ahead == nullptr || !CompareList) return;
  const int32_t Count = static_cast<int32_t>(CompareList->size());
  NextDeletionAhead = std::max(NextDeletionAhead, From);
  while (NextDeletionAhead < Count && Ahead->Pending() < kDeletionsAheadWindow) {
    const TFileListEntry& E = *(*CompareList)[NextDeletionAhead];
    WideString Path;
    TListedDest Listed;
    if (InPass(E, 4, RealTimeDetailsOnly) && DeletionGoesAhead(E, Path, Listed))
      Ahead->Start(NextDeletionAhead, Path, Listed);
    ++NextDeletionAhead;
  }
}

bool tSyncProfileRun::ListContains(const TElWideStrings& List, const WideString& Text) {
  return List.IndexOf(Text) >= 0;
}

void tSyncProfileRun::CloseThreadRunLog() {
  if (!RunLogOpen()) return;
  try {
    (void)RunLog().Close();
  } catch (...) {
    // Closing is best effort: the log is given up either way.
  }
  RunLogOpen() = false;
}

bool tSyncProfileRun::CalcEndOfRepeat(CopyPhaseState& State, bool Advance) {
  Trace(": CalcEndOfRepeat");
  tSyncResults& R = CopyResults;
  if (IsOutOfTimeWindow(true)) return true;
  if (CopyOnly > 0 && R.CopiedToRight + R.CopiedToLeft >= CopyOnly) return true;
  bool End = !((WaitForAccess && !RealTimeDetailsOnly && R.AccessProblems != 0) || ProblemOccurred || RepeatCopyPass);
  if (End && Advance && State.MultiPass && State.PassNumber < 7) State.PassNumber += 1;
  if (State.MultiPass && State.PassNumber != 7) End = false;
  return End;
}

void tSyncProfileRun::ProcessFolderEntry(CopyPhaseState& State, TFileListEntry& Entry) {
  SetCheckPoint("CHDA1");
  try {
    DirAction(State, Entry);
  } catch (const std::exception& E) {
    FileAction(State, E, &Entry);
  }
  SetCheckPoint("CHDA2");
}

void tSyncProfileRun::ProcessStoreFlag13Entry(CopyPhaseState& State, int32_t /*Index*/, TFileListEntry& Entry) {
  try {
    SetCheckPoint("CHDA1");
    // Entries of this kind need no work on this system.
    SetCheckPoint("CHDA2");
  } catch (const std::exception& E) {
    FileAction(State, E, &Entry);
  }
}

void tSyncProfileRun::MainCopyLoop(CopyPhaseState& State) {
  tSyncResults& R = CopyResults;
  TCompareList* const List = CompareList.get();
  const int32_t Count = List ? static_cast<int32_t>(List->size()) : 0;
  TElWideStrings* MessageList = nullptr;

  // Start of the loop.
  State.SweepNumber = 0;
  State.MainPassSweeps = 0;
  State.DatabaseVisited = 0;
  State.DatabaseAdded = 0;
  CopyStartTime = NowLocal();
  LastRemainingText = PrevRemainingText = u"(calculating)";
  State.WaitStartTime = 0;
  FilesDone = 0;
  ErrorFilesShown = 0;
  SetCheckPoint("CopMain0");
  bool HasPass[8] = {};
  HasPass[5] = true;
  HasPass[6] = kAlwaysRunFolderPass;
  for (int32_t I = 0; I < Count; ++I) {
    const TFileListEntry& E = *(*List)[I];
    if (InPass(E, 3, RealTimeDetailsOnly)) HasPass[3] = true;
    if (!RealTimeDetailsOnly && InPass(E, 4, RealTimeDetailsOnly)) HasPass[4] = true;
  }
  State.MultiPass = HasPass[3] || HasPass[4] || HasPass[6];
  State.PassNumber = 5;
  for (uint8_t P = 3; P <= 6; ++P)
    if (HasPass[P]) {
      State.PassNumber = P;
      break;
    }
  AllowSkipping = ExternalToolManager != nullptr && ExternalToolSlots > 0;
  State.ExtraSweepDone = false;
  RepeatPassByTool = false;
  {
    std::lock_guard<tSyncResults> Lock(R);
    R.Conflicts = 0;
    R.ConflictsUnresolved = 0;
  }

  bool ProblemsKept = false;
  auto Finish = [&]() {
    // The problem summary of the whole loop.
    try {
      if (ErrorFileList) {
        const int32_t N = ErrorFileList->Count() + (RunMessageList ? RunMessageList->Count() : 0);
        if (N > 0 && RunLogOpen())
          (void)RunLog().WriteLn("\r\nErrors / Access problems with " + std::to_string(N) + " File(s):\r\n" +
                                 ListText(ErrorFileList.get()) + "\r\n" + ListText(RunMessageList.get()));
      }
    } catch (const std::exception&) {
      Logged("\r\nToo many errors.");
    }
    SetCheckPoint("CopMainX");
  };

  for (;;) {  // one sweep
    LastErrorText.clear();
    FileSkippedForLater = false;
    SkippedToolFile = false;
    SkippedNormalFile = false;
    State.SweepNumber += 1;
    Trace(": Copying Pass Number " + std::to_string(State.SweepNumber));
    if (State.PassNumber == 5) {
      State.MainPassSweeps += 1;
      if (State.MainPassSweeps == 1) {
        CopyStartTime = NowLocal();
        State.WaitStartTime = 0;
      }
    }
    if (RepeatPassByTool) {
      RepeatPassByTool = false;
      ExternalToolOff = true;
    }
    RepeatCopyPass = false;
    MoveDoneInSweep = false;
    MoveBlockedInSweep = false;
    AccessRefusedInSweep = false;
    {
      std::lock_guard<tSyncResults> Lock(R);
      R.FilesWithErrors = 0;
      R.AccessProblems = 0;
      R.DeniedOrLockedFailures = 0;
    }
    SetCheckPoint("CopMain1");
    SetCheckPoint("CopMai1a");
    MessageList = ResetProgressWindow();
    FileNumber = static_cast<int32_t>(FilesDone);
    Logged(NowStrWithMs() + ": About to start copying");
    CommitLogToDisk();
    SetCheckPoint("CopMai1b");

    // The walk's lines go to the file in blocks: whenever the run waits (for
    // a copier, for the copies' names, for an answer), once 64 KiB gathered,
    // and at the walk's end, so that nothing sits in memory while it waits.
    std::optional<TTextLogBlock> LogBlock;
    LogBlock.emplace(RunLog());
    // The deletion pass may remove its files ahead of the walk, on threads
    // of their own; the walk still carries out each entry in its order and
    // takes the removal's result where it would remove the file itself.
    // When the walk ends (at the list's end, or early: a cancel, a lost
    // connection, a problem that ends the run), files removed ahead and not
    // yet taken are booked as the walk books any deletion, and nothing else
    // is done: Booked lists them, NextBooked the next one.
    std::unique_ptr<TDeletionsAhead> Ahead;
    if (State.PassNumber == 4 && DeletionsMayGoAhead()) {
      Ahead = std::make_unique<TDeletionsAhead>(CancelRequest, kDeletionThreads);
      DeletionsAheadOwner = std::this_thread::get_id();
      NextDeletionAhead = 0;
      DeletionsAhead.store(Ahead.get(), std::memory_order_release);
    }
    struct TAheadEnd {
      tSyncProfileRun& Run;
      std::unique_ptr<TDeletionsAhead>& Ahead;
      ~TAheadEnd() {
        Run.DeletionsAhead.store(nullptr, std::memory_order_release);
        Ahead.reset();
      }
    } AheadEnd{*this, Ahead};
    std::vector<int32_t> Booked;
    size_t NextBooked = 0;
    bool Booking = false;
    // The walk is to end: true when removals done ahead remain to be booked
    // first (the walk goes on with them only).
    auto BookRemovedAhead = [&]() {
      if (!Ahead || Booking) return false;
      Booking = true;
      Booked = Ahead->Stop();
      return !Booked.empty();
    };
    for (int32_t I = 0;; ++I) {
      if (Booking) {
        if (NextBooked == Booked.size()) break;
        I = Booked[NextBooked++];
      } else if (I >= Count) {
        if (!BookRemovedAhead()) break;
        I = Booked[NextBooked++];
      }
      TFileListEntry& E = *(*List)[I];
      if (RunLogOpen()) Trace(": Main Copy Loop Start, File Num " + std::to_string(I));
      ProcMsg();
      if (E.CopyInProgress()) continue;
      // The cancel test counts the end of the time window too: it is told
      // apart here so that the log says why the walk stopped.
      if (!Booking && IsOutOfTimeWindow(true)) {
        Logged(kTimeWindowAbort);
        if (BookRemovedAhead()) continue;
        break;
      }
      // A remote side whose connection was lost during a move ends the walk.
      if (!Booking && (CheckCanceled(false, true) || StopRequested)) {
        if (BookRemovedAhead()) continue;
        break;
      }
      if (!Booking) FeedDeletionsAhead(I);
      const bool Marked = E.HasMarks(mkListedInPreview);
      if (State.SweepNumber == 1) {
        if (Marked && E.Action != cmNot && E.Action != cmUndetermined) {
          NotifyEntryStart(I);
          SetCheckPoint("CopMai1c");
        }
        // An entry under other base folders than the one before it is
        // recorded in the slots of its own volumes, from the second entry
        // on; the first entry refreshes the spare slot.
        if (tSyncDatabase* const Db = RunDatabase(); Db != nullptr && Db->IsOpen) {
          TFileListDatabase::TScopedLock Guard(*Db, "CopMain2");
          if (I == 0) (void)Db->ChooseSpareVolume();
          Db->FollowEntryBaseFolders(E.GetBaseFolder(), E.GetOtherBaseFolder());
        }
        SetCheckPoint("CopMain2");
        if (Marked && (E.Action == cmConflict || E.EditedOnBothSides())) {
          std::lock_guard<tSyncResults> Lock(R);
          R.Conflicts += 1;
          if (E.Action == cmConflict) R.ConflictsUnresolved += 1;
        }
      }
      if (Copier) {
        Copier->ErrorKind = 0;
        Copier->ResultKindSet = false;
      }
      const bool HasAction = Marked && IsCarriedOut(E.Action) && (!IsMoveAction(E.Action) || E.MoveOnLeft());
      if (!HasAction) {
        if (State.MainPassSweeps == 1 && State.PassNumber <= 5) {
          tSyncDatabase* const Db = RunDatabase();
          const bool DbWritable = Db != nullptr && !DBReadOnly;
          const bool Excluded = E.PerformedAction == cmDelete ||
                                (E.DefaultAction == cmDelete && E.Action == cmUndetermined &&
                                 E.PerformedAction == cmNot) ||
                                E.Action == cmDelete || E.Action == cmConflict || E.RecordHeld();
          if (DbWritable && !Excluded && !MovingFromIntermediate) {
            UpdateDatabaseForEntry(State, E);
            if (!Booking && (CheckCanceled(false, true) || ProblemOccurred)) {
              if (BookRemovedAhead()) continue;
              break;
            }
          }
        }
      } else {
        SetCheckPoint("CopMain3");
        State.CopierLR = nullptr;
        State.CopierRL = nullptr;
        if (!Booking && IsOutOfTimeWindow(true)) {
          Logged(kTimeWindowAbort);
          if (BookRemovedAhead()) continue;
          break;
        }
        if (!InPass(E, State.PassNumber, RealTimeDetailsOnly) || E.Action == cmUnsuccessful) continue;
        Trace(": Main Copy Loop A");
        // The entry's paths.
        State.EntryIndex = I;
        const WideString Name = E.GetFileName(false);
        const WideString Base = E.GetBaseFolder();
        const WideString Other = E.GetOtherBaseFolder();
        State.DestFolderPath = E.GetOtherFolderPath(FlatRightSide);
        State.RelativePath = JoinPathW(E.GetFolder(), Name, u"/");
        State.SourcePath = NormalizePathW(JoinWithSlashW(Base, State.RelativePath));
        State.DestPath = NormalizePathW(JoinWithSlashW(State.DestFolderPath, E.GetRightFileName()));
        // Where a copier would write this entry (never 0, "unknown").
        NextCopyFolder = std::hash<WideString>{}(State.DestFolderPath) | 1u;
        if (IsMoveAction(E.Action)) {
          const WideString Remark = E.GetRemark();
          if (Remark.find(u'/') != WideString::npos) {
            State.TargetRelativePath = Remark;
            State.TargetLeftPath = NormalizePathW(Base + u"/" + Remark);
            State.TargetRightPath = NormalizePathW(Other + u"/" + Remark);
          } else {
            State.TargetRelativePath = JoinPathW(E.GetFolder(), Remark, u"/");
            State.TargetLeftPath = JoinPathW(Base, State.TargetRelativePath, u"/");
            State.TargetRightPath = JoinPathW(State.DestFolderPath, Remark, u"/");
          }
        }
        EnsureCopierAvailable();
        // Anything but a copy or a file's deletion (a move, a rename, a
        // folder's deletion or times) may touch the copies still waiting for
        // their names. A plain file's move or rename touches only its own
        // names: it waits for the disk only where a waiting copy holds one.
        const bool FileDeletion = E.Action == cmDelete && !E.LeftIsFolder() && !E.RightIsFolder();
        if (E.Action != cmLeftToRight && E.Action != cmRightToLeft && !FileDeletion &&
            !(IsMoveAction(E.Action) && MoveTouchesNoWaitingCopy(State, E)))
          SettleDurableRenames();
        State.EntryResult = 0;
        if (E.NameFlag13()) {
          ProcessStoreFlag13Entry(State, I, E);
        } else if (E.LeftIsFolder() && !E.LeftIsSymlink() && !E.RightIsSymlink()) {
          if (TestMode == 0) {
            ProcessFolderEntry(State, E);
            SetCheckPoint("CopMai3z");
            if (!HandleEntryResult(&E, nullptr, State.EntryResult) && !Booking) {
              if (BookRemovedAhead()) continue;
              break;
            }
          }
        } else {
          SetCheckPoint("CopMain4");
          if (MoveFilesMode != tMoveModes::mmCopy && RemoveEmptiedBaseFolder && LeftToRight) {
            // The left base folder itself is looked at after the loop.
            WideString Base = E.GetBaseFolder();
            while (Base.size() > 1 && Base.back() == u'/') Base.pop_back();
            (void)AddFolderToCheck(LeftFoldersToRemove.get(), Base, false);
          }
          if ((State.MainPassSweeps > 2 || VolumeShadowMode != tVolumeShadowModes::vsLocked ||
               MoveFilesMode != tMoveModes::mmCopy) &&
              ErrorFilesShown > 0) {
            const int32_t Remaining = (R.PlannedToRight + R.PlannedToLeft) - static_cast<int32_t>(FilesDone);
            if (Remaining < ErrorFilesShown) {
              ErrorFilesShown = Remaining;
              if (ErrorFilesShown < 0) {
                ErrorFilesShown = 0;
                NotifyLastMessage(u"Errors with File(s)");
              } else {
                NotifyLastMessage(Utf8ToWide("Errors with " + std::to_string(ErrorFilesShown) + " File(s)"));
              }
            }
          }
          ProcMsg();
          State.EntryResult = kNoResult;
          FileNumber += 1;
          FileEntryAction(State, E);
          Trace(": Main Copy Loop B");
          SetCheckPoint("CopMain8");
          if (State.EntryResult != kCopyHandedToThread && State.EntryResult != kNoResult) {
            const int64_t Code = State.EntryResult;
            if (State.CopierLR != nullptr || State.CopierRL == nullptr) {
              if (State.CopierLR) {
                PerformStuffAfterCopying(*State.CopierLR, false, Code, &E);
              } else if (!HandleEntryResult(&E, nullptr, Code)) {
                if (Booking) continue;
                if (BookRemovedAhead()) continue;
                break;
              } else if (Code == 0) {
                // A move, rename or deletion done without a copier: its record.
                UpdateEntryAfterCopying(E, nullptr);
              }
            }
            if (State.CopierRL && State.CopierRL != State.CopierLR)
              PerformStuffAfterCopying(*State.CopierRL, false, Code, &E);
            if (Code == 217 && !Booking) {
              if (BookRemovedAhead()) continue;
              break;
            }
          }
          const int64_t Tick = static_cast<int64_t>(GetTickCount64());
          const bool Due = Tick - LastProgressTick > 1000;
          if (Due) LastProgressTick = Tick;
          Trace(": Main Copy Loop C");
          SetCheckPoint("CopMain9");
          if (Due) {
            SetFileProgressPosition(FileNumber);
            Trace(": Main Copy Loop C1");
            SetCheckPoint("CopMain10");
            SetCheckPoint("CopMain11");
          }
          ProcMsg();
          if (!Booking && (CheckCanceled(false, true) || ProblemOccurred)) {
            if (BookRemovedAhead()) continue;
            break;
          }
          SetCheckPoint("CopMain12");
          Trace(": Main Copy Loop X");
        }
      }
      // The files limit.
      if (!Booking && R.CopyOnlyLimit > 0 && R.CopiedToRight + R.CopiedToLeft >= R.CopyOnlyLimit) {
        if (RunLogOpen()) (void)RunLog().FlushBlock();
        if (!Unattended) (void)UserMessage("Maximum number of files to copy was reached.");
        Logged("\r\nMaximum number of files to copy was reached.\r\n");
        if (BookRemovedAhead()) continue;
        break;
      }
    }

    // End of a sweep.
    LogBlock.reset();
    SetCheckPoint("CopManAB");
    if (State.PassNumber == 5) AllowSkipping = SkippedToolFile && SkippedNormalFile;
    if (FileSkippedForLater) {
      Trace(": Repeating due to skipped files");
      continue;
    }
    Trace(": Waiting for copying threads to finish");
    CommitLogToDisk();
    // Only folders follow the main pass (and nothing a single pass).
    ForgetWhileSettling = !State.MultiPass || State.PassNumber >= 5;
    WaitForAllCopiers(false, false);
    ForgetWhileSettling = false;
    Trace(": Copying threads have completed");
    if (MoveDoneInSweep && MoveBlockedInSweep) RepeatCopyPass = true;
    Logged(NowStrWithMs() + ": Copying Pass Complete");
    CommitLogToDisk();
    Trace(std::string(": NeedToRepeatThisPass: ") + (RepeatCopyPass ? "TRUE" : "FALSE"));
    bool EndLoop = false;
    // A sweep of pass 5 or 6 with refused files is waited for and repeated
    // only when the profile wants to wait for access; otherwise the files
    // stay in the problem summary and the next pass follows.
    const bool Failed = State.PassNumber != 3 && State.PassNumber != 4 && R.AccessProblems >= 1;
    if (!Failed || !WaitForAccess || RealTimeDetailsOnly) {
      Trace(": I");
      AddRunMessage(u" ");
      // Lines of an earlier sweep of this pass whose files have now been
      // done go; those of a pass that is not repeated stay for the summary.
      if (Failed) ProblemsKept = true;
      if (!Failed && !ProblemsKept && ErrorFileList) ErrorFileList->Clear();
      Trace(": J");
      if (State.MultiPass && !CheckCanceled(false, true) && !ProblemOccurred) {
        Trace(": K");
        SetFileProgressPosition(static_cast<int64_t>(FilesDone));
        NotifyFileNumber(static_cast<int64_t>(FilesDone));
        if (!RepeatCopyPass) {
          uint8_t Next = 7;
          for (uint8_t P = State.PassNumber + 1; P <= 6; ++P)
            if (HasPass[P]) {
              Next = P;
              break;
            }
          State.PassNumber = Next;
        }
        Trace(": L");
      }
    } else {
      SetFileProgressPosition(static_cast<int64_t>(FilesDone));
      NotifyFileNumber(static_cast<int64_t>(FilesDone));
      ProcMsg();
      Trace(": A");
      Trace(": D");
      ProcMsg();
      Trace(": E");
      Trace(": F");
      ReleaseMessageList(MessageList);
      MessageList = nullptr;
      Trace(": G");
      CopyStartTime = CopyStartTime - NowLocal();
      if (!AccessRefusedInSweep) NotifySharingViolation(false);
      if (ErrorFileList)
        for (int32_t K = 0; K < ErrorFileList->Count(); ++K)
          AddRunMessageEx(ErrorFileList->Get(K) + u" (Access problem)", 1, false, 0);
      if (!CalcEndOfRepeat(State, State.MainPassSweeps > 1) && !RepeatCopyPass) {
        if (State.WaitStartTime == 0) State.WaitStartTime = NowLocal();
        if (!NotifyWaiting(State.WaitStartTime, R)) EndLoop = true;
      }
      if (!EndLoop && (CheckCanceled(false, true) || ProblemOccurred)) EndLoop = true;
      CopyStartTime = CopyStartTime + NowLocal();
      Trace(": H");
    }
    if (!EndLoop) {
      Trace(": M");
      if (CheckCanceled(false, true) || ProblemOccurred) EndLoop = true;
    }
    if (!EndLoop) {
      SetCheckPoint("CopMainB");
      Trace(": Calling CalcEndOfRepeat");
      if (!CalcEndOfRepeat(State, false)) continue;
    }
    // End of the loop.
    SetCheckPoint("CopMainE");
    RepeatCopyPass = false;
    WaitForAllCopiers(true, false);
    if (RepeatCopyPass && !State.ExtraSweepDone) {
      State.ExtraSweepDone = true;
      continue;
    }
    break;
  }
  Finish();
}
