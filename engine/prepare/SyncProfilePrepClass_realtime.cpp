// The compared list of a real-time run: the monitor's recorded change
// events become rows, one per changed item, filled by the single-item check;
// too many events or too long a processing ask for a full sync instead,
// young events wait, deletions wait for their safety delay, renames pair up
// and temporary files are left alone.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/SyncDatabase.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_datetexts.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxFormatSettings.h"
#include "filesystem/UiServices.h"
#include <algorithm>
#include "foundation/NxUtils_settings.h"

namespace {

// Names taken for temporary files. Both readers, IsIgnoredTempFile and the rename branch of
// HandleRealTimeEvent, use the list only while RealTimeIgnoreTempFiles is on and the item was not
// selected by name.
const WideString kTempFileMasks =
    u"*.xlk;*.wbk;~*;*.~*;*.LCK;*.$$$;*.incomplete;*.$tarvpartial$;atmp????;$Recycle.bi*;*.$?$.*;*.$??$.*;*.partial";

// Local times here are doubles counted in days, so one second is 1/86400. The same unit explains
// the divisions by 1440.0 for minutes and by 24.0 for hours further down.
constexpr double kSecond = 1.0 / 86400.0;

// Pads to three places so that log lines stay aligned: 7 becomes two blanks and "7". Longer
// numbers simply widen the text; sixteen bytes hold even the longest int32_t with its sign.
std::string Index3(int32_t I) {
  char Buffer[16];
  std::snprintf(Buffer, sizeof Buffer, "%3d", I);
  return Buffer;
}

// Kinds 4 and 5 belong together: the old name comes as 4 and the new name as 5 in the event right
// after it. A kind without a text gives null, and LogRealTimeEvents then prints the number.
const char* KindText(int32_t Kind) {
  switch (Kind) {
    case 1: return "ADD";
    case 2: return "DEL";
    case 3: return "MOD";
    case 4: return "REN";
    case 5: return "TO ";
    case 99: return "RETRY";
    default: return nullptr;
  }
}

// The row's folder relative to the base, "/"-led ("" for the base itself).
WideString RowFolder(const TFileListEntry& Row) {
  // Trailing slashes go first, so a lone "/" becomes the empty text of the base and gets no new
  // slash in front. "docs/old/" ends up as "/docs/old".
  WideString F = Row.GetFolder();
  while (!F.empty() && F.back() == u'/') F.pop_back();
  if (!F.empty() && F.front() != u'/') F.insert(F.begin(), u'/');
  return F;
}

}  // namespace

// Called again before most accesses to the monitor, because it can become invalid while a run
// sleeps or scans. The flag is set before the throw, so it still tells of the loss after the
// exception has unwound the run.
void tSyncProfilePrep::CheckRealTimeMonitor() {
  if (!RealtimeMonitor || !RealtimeMonitor->MonitorIsValid("C:" + WideToUtf8(Name))) {
    RealTimeDataLost = true;
    throw EPrepException("real-time data gone");
  }
}

// Reads the events without consuming them. The count is capped at what the monitor still holds,
// and the lock keeps the list steady while it is read. BuildRealTimeFolderList calls this with the
// same lock already held, so the mutex must be a recursive one.
void tSyncProfilePrep::LogRealTimeEvents(int32_t Count) {
  if (!RunLogOpen() || !RealtimeMonitor) return;
  RunLogWriteLn("This run is based on real-time folder monitoring information.");
  std::lock_guard<std::recursive_mutex> Hold(RealtimeMonitor->ChangeLock());
  const int32_t N = std::min(Count, RealtimeMonitor->ChangedItemCount());
  for (int32_t K = 0; K < N; ++K) {
    const TRealTimeEvent& E = RealtimeMonitor->GetChangedItem(K);
    const char* Kind = KindText(E.Kind);
    RunLogWriteLn(Index3(K) + ". " + LocalDateTimeText(E.Time) + " " + (Kind ? Kind : Index3(E.Kind)) + " " +
                  (E.Side == 0 ? "L " : "R ") + WideToUtf8(E.Path));
  }
  RunLogWriteLn("");
}

// A rejection comes in two forms. PassAt left at 0 means the item is dropped; a PassAt above 0 is
// the local time at which the item will have become old enough, and the caller hands the event
// back until then. Folders skip the archive and size tests, and the time test too unless
// TimeFilterFolders is set.
bool tSyncProfilePrep::PassesFileFilters(const DirType& Item, double& PassAt) const {
  PassAt = 0;
  const bool IsFolder = (Item.Attributes & faDirectory) != 0;
  if (!IsFolder) {
    if (NeedArchiveFlags && (Item.Attributes & faArchive) == 0) return false;
    if (FilterSizes && (Item.Size < MinSize || Item.Size > MaxSize)) return false;
  }
  if (FilterTimestamps && (!IsFolder || TimeFilterFolders)) {
    const double Local = UTCFileTimeToDateTime(Item.ModificationTime);
    if (Local < MinDate) return false;
    if (Local > MaxDate) {
      // Waiting is worthwhile just for a minimum age of up to one hour with these day limits. With
      // HoursOld at 1, a file modified at 10:00 that is still too young gets PassAt 11:00; other
      // files newer than MaxDate are rejected with PassAt at 0.
      if (FromDaysOld == 365000 && ToDaysOld == 0 && HoursOld > 0 && HoursOld <= 1)
        PassAt = Local + HoursOld / 24.0;
      return false;
    }
  }
  return true;
}

// True tells the caller to drop the event, and the reason is then already in the log. Items
// selected by name and folders are never treated as temporary. For a deleted item the caller
// passes IsFolder as false, since the missing item can no longer show its type.
bool tSyncProfilePrep::IsIgnoredTempFile(const WideString& Name, bool Listed, bool IsFolder) {
  if (!RealTimeIgnoreTempFiles || Listed || IsFolder) return false;
  if (!MatchesMaskList(Name, u"", kTempFileMasks, u"")) return false;
  RunLogWriteLn("Ignoring temp file: " + WideToUtf8(Name));
  return true;
}

// Relies on the rows of a folder's content standing directly behind the folder's own row. For a
// folder "/a/b" the rows in "/a/b" and "/a/b/c" are marked, and the first row of another folder
// ends the walk, so rows behind that one are not reached.
void tSyncProfilePrep::MarkFolderChildren(int32_t Index, bool Bit13, bool Bit14) {
  TFileListEntry& Folder = *(*CompareList)[static_cast<size_t>(Index)];
  const WideString Path = NormalizePathW(Folder.GetFolder() + u"/" + Folder.GetFileName(true));
  for (size_t I = static_cast<size_t>(Index) + 1; I < CompareList->size(); ++I) {
    TFileListEntry& Row = *(*CompareList)[I];
    if (!IsSameOrSubPathW(Row.GetFolder(), Path, false)) break;
    Row.SetLeftExistenceChanged(Bit13);
    Row.SetRightExistenceChanged(Bit14);
  }
}

// Has to wait until all events have become rows, because the two rows of a conflict can stand in
// either order. A deletion gives way to a copy of the same item; between a rename and a copy onto
// its new name the file times decide. Losing rows stay in the list with cmNot.
void tSyncProfilePrep::ClearActionsConflictingWithRenames() {
  bool Changed = false;
  TCompareList& List = *CompareList;
  for (auto& APtr : List) {
    TFileListEntry& A = *APtr;
    if (A.Action == cmDelete) {
      // An item present on the left conflicts with a left-to-right copy of the same name, because
      // that copy reads the very file the deletion would remove. For an item that is not on the
      // left the directions are mirrored.
      const TCopyMode Copy = A.ExistsLeft() ? cmLeftToRight : cmRightToLeft;
      for (auto& B : List)
        if (B.get() != &A && B->Action == Copy && B->GetFolderAnsi() == A.GetFolderAnsi() &&
            B->GetFileNameRaw() == A.GetFileNameRaw()) {
          A.Action = cmNot;
          RunLogWriteLn("Ignoring deletion because it will be copied: " + WideToUtf8(A.GetRelativePathName(true)));
          Changed = true;
          break;
        }
    } else if (A.Action == cmRename) {
      // The remark of a rename row holds the new name. Say "a.txt" became "b.txt" on the right
      // while the left still has "a.txt": the rename would produce "b.txt" on the left, and so
      // would a right-to-left copy of "b.txt". Only one of the two may remain.
      const std::string Target = A.GetRemarkAnsi();
      const TCopyMode Copy = A.ExistsLeft() ? cmRightToLeft : cmLeftToRight;
      for (auto& B : List) {
        // A can lose its rename to an earlier B in this same loop; the remaining rows must then no
        // longer be weighed against it.
        if (A.Action != cmRename) break;
        if (B.get() == &A || B->Action == cmDelete || B->Action != Copy || B->GetFolderAnsi() != A.GetFolderAnsi() ||
            B->GetFileNameRaw() != Target)
          continue;
        // Own is the time of the file still under its old name, Other that of the file the copy
        // would read. With Own at 12:05 and Other at 12:00 the copy is dropped and the rename
        // stays. With equal times, a difference that FileTimesMatch accepts, or an older Own, the
        // copy stays and the rename is dropped.
        const int64_t Own = A.ExistsLeft() ? A.LeftTime : A.RightTime;
        const int64_t Other = A.ExistsLeft() ? B->RightTime : B->LeftTime;
        const bool Exact = !IgnoreSeconds && (A.NameFlags & kNameFlagNoSeconds) == 0;
        const bool Later = CompareFileTimes(Own, Other, Exact) > 0;
        if (Later && !FileTimesMatch(Own, Other, A.NameFlags)) {
          RunLogWriteLn("Ignoring " + WideToUtf8(DisplayText(B->Action, 0, 0)) +
                        " because it will be renamed: " + WideToUtf8(B->GetRelativePathName(true)));
          B->Action = cmNot;
        } else {
          RunLogWriteLn("Ignoring " + WideToUtf8(DisplayText(A.Action, 0, 0)) +
                        " because it will be copied: " + WideToUtf8(A.GetRelativePathName(true)));
          A.Action = cmNot;
        }
        Changed = true;
      }
    }
  }
  if (Changed) RunLogWriteLn("");
}

// False asks the caller for a full sync, and the events read so far are then removed from the
// monitor. True means the list stands as it is, which includes an empty list when the events are
// still too young. A monitor that has become invalid ends the method by exception instead.
bool tSyncProfilePrep::BuildRealTimeFileList(const WideString& LeftBase, const WideString& RightBase,
                                             const std::string& LeftBaseA, const std::string& RightBaseA) {
  IRunMonitor& Monitor = *RealtimeMonitor;
  // 1. The previous result, restored when this run has nothing to do.
  PreviousRunResult = Utf8ToWideReplacing(ReadSettingsText("rep_" + EncodeIniKey(Name), "Reports"));
  // 2. Renames and deletions only while files are copied, not moved.
  bool Deletions = RealTimeDeletions;
  bool Renames = RealTimeRenames;
  if (MoveFilesMode != tMoveModes::mmCopy) Deletions = Renames = false;

  CheckRealTimeMonitor();
  int32_t N = Monitor.ChangedItemCount();
  // Events at this time or later are too young. With a delay of 30 seconds at 12:00:00 the
  // threshold is 11:59:30. It is a lambda because the waiting loop below needs a fresh value after
  // each sleep.
  const auto Threshold = [&] { return NowLocal() - RealtimeDelaySeconds * kSecond; };
  double T = Threshold();

  // 4. Too many events: a full sync.
  if (FullRunBasedOnItemCount > 5 && FullRunBasedOnItemCount < N) {
    // The limit takes effect from 6 upwards and must be exceeded: with 100 configured, 100 events
    // are still handled one by one and 101 are not. The events can be deleted because the full
    // sync examines their items anyway.
    CheckRealTimeMonitor();
    Monitor.DeleteChangedItems(N);
    RunLogWriteLn("There are " + std::to_string(N) + " real-time events (over " +
                  std::to_string(FullRunBasedOnItemCount) +
                  "), so we are performing a full sync instead of processing these individually.");
    return false;
  }

  // 5. The configured delay.
  if (N > 0 && RealtimeDelaySeconds > 0) {
    SetCheckPoint("RTB");
    CheckRealTimeMonitor();
    double Oldest = Monitor.GetChangedItem(0).Time;
    // Decides between leaving and waiting. With a delay of 30 seconds, a first event 12 seconds
    // old is 18 seconds short, so the run ends with an empty list and the events stay in the
    // monitor. At 25 seconds old it is just 5 short, and the loop below waits for it.
    if (Oldest > T + 10 * kSecond) {
      RunLogWriteLn("Not processing yet due to the configured real-time delay of " +
                    std::to_string(RealtimeDelaySeconds) + " seconds.");
      SetCheckPoint("RTBX");
      return true;
    }
    // Waits until the first event lies a full second beyond the threshold, or until the run is
    // canceled. The main thread sleeps in short steps and handles its messages in between, so the
    // window keeps responding; other threads can sleep a second at a time.
    while (Oldest > T - kSecond && !CheckCanceled()) {
      if (IsMainThread()) {
        Clock.SleepMs(100);
        DoProcessMessages();
      } else {
        Clock.SleepMs(1000);
      }
      T = Threshold();
      CheckRealTimeMonitor();
      Oldest = Monitor.GetChangedItem(0).Time;
    }
  }

  // 6. How many events to handle: a burst of events less than half a
  // second apart is not split at the delay threshold.
  SetCheckPoint("RTC");
  if (RealtimeDelaySeconds > 0) {
    CheckRealTimeMonitor();
    // Count and times must come from the same state of the list, so the lock covers the whole
    // backward scan.
    std::lock_guard<std::recursive_mutex> Hold(Monitor.ChangeLock());
    N = Monitor.ChangedItemCount();
    double R = NowLocal();
    int32_t FirstOld = 0;
    int32_t Stop = -1;
    // Walks from the newest event to the oldest, with R as the time of the event just passed. Take
    // events at T-5, T-0.3 and T+0.1 seconds: the last is too young, the middle one lies 0.4
    // seconds before it and so belongs to the same burst, and the first lies well apart. Stop
    // becomes 1, and the two later events wait for another run.
    for (int32_t K = N - 1; K >= 0; --K) {
      const double Time = Monitor.GetChangedItem(K).Time;
      if (Time >= T) {
        R = Time;
        continue;
      }
      if (FirstOld == 0) FirstOld = K + 1;
      // The second condition limits how long a burst can hold events back. In an unbroken stream
      // of changes, an event older than twice the delay ends the search even without a gap of half
      // a second.
      if (Time < R - 0.5 * kSecond || Time < T - RealtimeDelaySeconds * kSecond) {
        Stop = K + 1;
        break;
      }
      R = Time;
    }
    // Without a gap the burst reaches back to the first event; then all events older than the
    // threshold are handled after all. If none is old enough, FirstOld is still 0 and nothing is
    // handled.
    N = Stop >= 0 ? Stop : FirstOld;
  }

  SetCheckPoint("RTD");
  LogRealTimeEvents(N);
  SetCheckPoint("RTE");

  const int64_t StartMs = Clock.TickMs();
  int64_t LastNotifyMs = StartMs;
  int32_t I = 0;
  for (; I < N; ++I) {
    if (CheckCanceled()) break;
    const int64_t NowMs = Clock.TickMs();
    // The second condition covers a tick count that jumps backwards, which would otherwise silence
    // the progress for a long time. The time limit is checked just at these ten-second steps, so a
    // limit of 15 seconds takes effect at about 20.
    if (NowMs - LastNotifyMs >= 10000 || NowMs < LastNotifyMs) {
      LastNotifyMs = NowMs;
      NotifyPreparationStep(StepCount, StepCount, ItemsExamined.load(), u"Building File List", false, false, false);
      if (FullRunBasedOnTimeSeconds > 5 && NowMs - StartMs > FullRunBasedOnTimeSeconds * 1000LL) {
        CheckRealTimeMonitor();
        Monitor.DeleteChangedItems(N);
        RunLogWriteLn("Processing real-time events is taking over " + std::to_string(FullRunBasedOnTimeSeconds) +
                      " seconds, so we are going to perform a full sync instead.");
        // The rows made so far cover part of the changes and must not mix with those of the full
        // sync. An empty list replaces them at once, so CompareList does not stay null.
        FreeCompareList();
        CompareList = std::make_unique<TCompareList>();
        return false;
      }
    }
    HandleRealTimeEvent(I, N, LeftBase, RightBase, LeftBaseA, RightBaseA, Deletions, Renames);
  }

  // 9. The handled events leave the monitor.
  CheckRealTimeMonitor();
  Monitor.DeleteChangedItems(I);
  // Events can remain because they were too young, arrived during the run or were left by a
  // cancel. They are looked at again in ten seconds.
  if (Monitor.ChangedItemCount() > 0) Monitor.SetNextProcessingTime(NowLocal() + 10 * kSecond);
  LogFileList(u"After Creating Items");
  ClearActionsConflictingWithRenames();
  LogFileList(u"After ClearActionsConflictingWithRenames");
  Monitor.ClearIgnoreItems();
  return true;
}

void tSyncProfilePrep::HandleRealTimeEvent(int32_t& I, int32_t N, const WideString& LeftBase,
                                           const WideString& RightBase, const std::string& LeftBaseA,
                                           const std::string& RightBaseA, bool Deletions, bool Renames) {
  IRunMonitor& Monitor = *RealtimeMonitor;
  for (bool Again = true; Again;) {
    Again = false;
    CheckRealTimeMonitor();
    // A copy, not a reference: later steps rewrite the recorded event through GetChangedItem, and
    // those changes are meant for the next pass or the next event, not for this one.
    TRealTimeEvent Event = Monitor.GetChangedItem(I);
    // An empty path marks the second half of a rename that was already settled as temporary; the
    // branch for such renames below clears it.
    if (Event.Path.empty()) return;
    const std::string Head = Index3(I) + ". ";
    const bool Right = Event.Side != 0;
    const WideString& Base = Right ? RightBase : LeftBase;
    const bool Remote = Right ? RightIsRemote : LeftIsRemote;
    WideString Full = NormalizePathW(Base + u"/" + Event.Path);
    WideString RelPath = Event.Path;
    while (!RelPath.empty() && RelPath.front() == u'/') RelPath.erase(0, 1);
    const size_t Slash = RelPath.rfind(u'/');
    WideString Folder = Slash == WideString::npos ? WideString() : RelPath.substr(0, Slash);
    const WideString Name = Slash == WideString::npos ? RelPath : RelPath.substr(Slash + 1);
    const WideString Shown = DisplayPath(Full);
    bool Listed = false;
    if (Selection) {
      const std::vector<WideString>& Items = Right ? Selection->RightItems : Selection->LeftItems;
      // The selection may hold its items with or without a leading slash, so both spellings are
      // tried. An item found here was chosen by name and skips the subfolder selection, the
      // filters, the masks and the test for temporary files.
      Listed = std::find(Items.begin(), Items.end(), RelPath) != Items.end() ||
               std::find(Items.begin(), Items.end(), u"/" + RelPath) != Items.end();
    }

    // 12. The subfolder selection.
    if (!(Right && FlatRightSide) && Selection && !Listed &&
        (UseSubfolderSelection && !TrimW(SubfolderSelections).empty()) &&
        Selection->SelectedLevel(u"/" + Folder, Name, u"", u"", false, false, Right, false) < 1) {
      RunLogWriteLn(Head + "Skipping (deselected):" + WideToUtf8(Shown));
      return;
    }

    // 13. A row the list has for the item already.
    const std::string FolderA = WideToUtf8(u"/" + Folder);
    const std::string NameA = WideToUtf8(Name);
    // Rows directly in the base carry an empty folder, not "/", so the lookup has to use the same
    // form as SetFolderAnsi further down.
    TFileListEntry* Existing = FindRowByFolderAndName(Folder.empty() ? std::string() : FolderA, NameA);
    TFileListEntry* Reused = nullptr;
    // A deletion row is the one kind that is reused: an item deleted and then created again ends
    // as one copy row instead of two contradicting ones. A row with cmNot or cmRename does not
    // block the event, which then gets a new row. Any other action already covers the item, so the
    // event is dropped.
    if (Existing && Existing->Action != cmDelete) {
      if (Event.Kind == 2) {
        RunLogWriteLn(Head + "Ignoring deletion:" + WideToUtf8(Shown));
        return;
      }
      if (Existing->Action != cmNot && Existing->Action != cmRename) {
        RunLogWriteLn(Head + "Ignoring duplicate action:" + WideToUtf8(Shown));
        return;
      }
    } else if (Existing) {
      Reused = Existing;
    }

    // 14. An event on the target of a rename this list will carry out
    // concerns the item that is still under the old name on the other side:
    // the probes go to the old path, the row keeps the event's name. Walking
    // the list backwards follows a chain of renames to its first name.
    const WideString OwnFull = Full;
    bool Redirected = false;
    if (Renames) {
      // With the pending renames a to b and b to c, an event on "c" first matches the second row
      // and moves to "b", then matches the first and moves to "a". In the opposite order the walk
      // would stop at "b". Folder and Name keep the event's values; RelPath and Full change.
      for (auto It = CompareList->rbegin(); It != CompareList->rend(); ++It) {
        const TFileListEntry& Pending = **It;
        if (Pending.Action != cmRename) continue;
        const WideString Target = Pending.GetRemark();
        if (Target.empty()) continue;
        WideString PendingFolder = Pending.GetFolder();
        while (!PendingFolder.empty() && PendingFolder.front() == u'/') PendingFolder.erase(0, 1);
        const WideString InFolder = PendingFolder.empty() ? WideString() : PendingFolder + u"/";
        WideString TargetFull;
        // A target without a slash lies in the folder of its own row. The renames recorded below
        // store the bare name, so this is the form they take.
        if (Target.find(u'/') == WideString::npos)
          TargetFull = NormalizePathW(Base + u"/" + InFolder + Target);
        else if (Target.front() == u'/')
          TargetFull = NormalizePathW(Target);
        else
          TargetFull = NormalizePathW(Base + u"/" + Target);
        if (TargetFull != Full) continue;
        RelPath = InFolder + Pending.GetFileName(true);
        Full = NormalizePathW(Base + u"/" + RelPath);
        Redirected = true;
      }
    }

    // 15. Events reduced to their folder are the folder-based road's.
    if (Event.FolderLevel || Event.Kind == 0) throw EPrepException("not impl");

    // 16. The item now.
    int64_t Size = -1;
    int64_t Time = DateTimeToFileTimeRaw(NowUTC());
    bool IsFolder = false;
    if (!Remote) {
      Size = GetFileSizeW(Full, &Time);
      // A folder is reported as -2 and a missing item as -1. Setting a folder's size to 0 lets the
      // single test for a size of at least 0 mean "is there" for files and folders alike.
      IsFolder = Size == -2;
      if (IsFolder) Size = 0;
    }
    bool Exists = Size >= 0;
    const uint32_t Attributes = LastFindFirstAttributes;
    const bool ExistedBefore = Exists;
    // A rename event names the old path. Even if a new file is there by now, the event must first
    // be examined as a rename and not as a copy; ExistedBefore keeps what the disk really showed.
    if (Renames && Event.Kind == 4) Exists = false;

    // 17. A source that is gone.
    if (!Exists && !(Event.Kind == 4 && Renames)) {
      if (Event.Kind == 4) {
        RunLogWriteLn(Head + "Renames are disabled for real-time");
        // With renames off, the old name yields nothing, but the file lives on under the new one.
        // Turning the following event into an addition lets the next round copy it as a new file.
        if (I + 1 < Monitor.ChangedItemCount()) Monitor.GetChangedItem(I + 1).Kind = 1;
        return;
      }
      if (Event.Kind != 2 || !Deletions) {
        RunLogWriteLn(Head +
                      (Event.Kind == 2 ? "Source file no longer exists but real-time deletions are disabled: "
                                       : "Source file no longer exists, so it is ignored: ") +
                      WideToUtf8(Shown));
        return;
      }
      if (IsIgnoredTempFile(Name, Listed, false)) return;
      // The safety delay is in minutes: 30 with a deletion at 12:00 gives 12:30. The event goes
      // back to the monitor together with that time, and no row is made for it now.
      const double Until = Event.Time + RealTimeDeletionsSafetyDelay / 1440.0;
      if (RealTimeDeletionsSafetyDelay > 0 && NowLocal() < Until) {
        Monitor.HandBackChangedItem(Event, Until);
        RunLogWriteLn(Head + "Delaying deletion until " + LocalDateTimeText(Until) + " for file " + WideToUtf8(Shown));
        return;
      }
    }

    // 18. Size and filters.
    if (Exists && !Listed) {
      if (Remote) {
        if (!Name.empty() && Name[0] == u'.' && !HiddenFiles) {
          RunLogWriteLn(Head + "Ignoring (filtered): " + WideToUtf8(Shown));
          return;
        }
        if (!IsFolder && FilterSizes && (Size < MinSize || Size > MaxSize)) return;
      } else {
        DirType Probe;
        Probe.Name = Name;
        Probe.Size = Size;
        Probe.ModificationTime = Time;
        // A file is presented with the archive flag set whatever the disk says, so
        // NeedArchiveFlags does not reject it in PassesFileFilters. From the real attributes just
        // the hidden bit (0x02) is carried over.
        Probe.Attributes = (IsFolder ? faDirectory : faArchive) | ((Attributes & 0x02) ? faHidden : 0);
        double PassAt = 0;
        const bool Hidden = (Attributes & 0x02) != 0;
        if (!PassesAttributeFilter(Probe.Attributes) || !PassesFileFilters(Probe, PassAt) ||
            (RealTimeIgnoreTempFiles && Hidden)) {
          // Temporary names are sorted out before PassAt is looked at; otherwise a young temporary
          // file would be handed back and examined again later.
          if (IsIgnoredTempFile(Name, Listed, IsFolder)) return;
          if (PassAt > 0) {
            Monitor.HandBackChangedItem(Event, PassAt);
            RunLogWriteLn(Head + "Delaying until " + LocalDateTimeText(PassAt) + ": " + WideToUtf8(Shown));
          } else {
            RunLogWriteLn(Head + "Ignoring (filtered): " + WideToUtf8(Shown));
          }
          return;
        }
      }
    }

    // 19. Masks.
    if (IsIgnoredTempFile(Name, Listed, IsFolder)) return;
    // Deletions and renames pass this point unchecked. Their masks are tested after the row has
    // been built, because a deselected old name may still lead to a selected new one, and a
    // vanished item is first looked up on both sides.
    if (!Listed && Event.Kind != 4 && Event.Kind != 2 && Selection &&
        !Selection->MatchesMasks(Name, u"/" + RelPath, IsFolder, true)) {
      RunLogWriteLn(Head + "Ignoring (deselected): " + WideToUtf8(Shown));
      return;
    }

    // 20. The row and its action.
    TFileListEntry* Row = Reused;
    bool Added = false;
    if (!Row) {
      std::unique_ptr<TFileListEntry> New(TFileListEntry::New(NameA));
      New->SetBaseFolders(LeftBaseA, RightBaseA);
      New->SetFolderAnsi(Folder.empty() ? std::string() : FolderA);
      New->CalcFolderLevel();
      if (DeepestLevel < New->FolderLevel) DeepestLevel = New->FolderLevel;
      Row = New.get();
      CompareList->push_back(std::move(New));
      ++ItemsExamined;
      ++RowsAdded;
      Added = true;
    }
    // Removes the last row, so it may be called only while the new row is still at the end, that
    // is before a folder scan has added rows behind it. A reused row is not touched, since it
    // belongs to an earlier event.
    const auto DiscardRow = [&] {
      if (!Added) return;
      CompareList->pop_back();
      --ItemsExamined;
      Added = false;
    };
    bool Consumed = false;
    WideString NewName;
    // After a redirection Exists speaks of the old path. The item counts as a source to copy just
    // when it is also found under the event's own name.
    if (Exists && (!Redirected || (!Remote && GetFileSizeW(OwnFull) != -1))) {
      Row->Action = Right ? cmRightToLeft : cmLeftToRight;
    } else if (Event.Kind == 2) {
      Row->Action = cmDelete;
    } else if (Event.Kind == 4 && I + 1 < Monitor.ChangedItemCount() && Monitor.GetChangedItem(I + 1).Kind == 5) {
      Row->Action = cmRename;
      Row->NameFlags2 |= nf2ChangeOrParentEntry;
      const WideString NewPath = Monitor.GetChangedItem(I + 1).Path;
      // Keeps the last part of the path: "docs/b.txt" gives "b.txt", and a path without a slash is
      // taken whole. The new full path is then built in the folder of the old name.
      NewName = NewPath.substr(NewPath.rfind(u'/') == WideString::npos ? 0 : NewPath.rfind(u'/') + 1);
      Row->SetRemark(NewName);
      const WideString NewFull = NormalizePathW(Base + u"/" + (Folder.empty() ? NewName : Folder + u"/" + NewName));
      const bool OldThere = !Remote && GetFileSizeW(Full) != -1;
      const bool NewThere = Remote || GetFileSizeW(NewFull) != -1;
      // The old name is there again and the new one is gone. This happens when a program moves a
      // file aside, writes it anew under its old name and deletes the one moved aside; the real
      // change is then to the old name.
      bool Temporary = OldThere && !NewThere;
      if (Temporary) {
        // The new name may have been renamed again later on.
        WideString Follow = Monitor.GetChangedItem(I + 1).Path;
        // Follows the new name through the later events. For a to b and then b to c with "c" on
        // the disk, the file was really renamed and is not temporary. A deletion of the followed
        // name ends the search and leaves it temporary.
        for (int32_t K = I + 2; K < Monitor.ChangedItemCount(); ++K) {
          const TRealTimeEvent& E = Monitor.GetChangedItem(K);
          if (E.Path != Follow) continue;
          if (E.Kind == 2) break;
          if (E.Kind == 4 && K + 1 < Monitor.ChangedItemCount() && Monitor.GetChangedItem(K + 1).Kind == 5) {
            Follow = Monitor.GetChangedItem(K + 1).Path;
            if (GetFileSizeW(NormalizePathW(Base + u"/" + Follow)) != -1) {
              Temporary = false;
              break;
            }
          }
        }
      }
      // Besides the masks, a new name of exactly eight characters without a dot counts as
      // temporary if the old name had one, for example "report.xlsx" renamed to "4F2A9C10".
      const bool TempTarget =
          RealTimeIgnoreTempFiles && !Listed && !IsFolder &&
          (MatchesMaskList(NewName, u"", kTempFileMasks, u"") ||
           (NewName.size() == 8 && NewName.find(u'.') == WideString::npos && Name.find(u'.') != WideString::npos));
      if (Temporary || TempTarget) {
        RunLogWriteLn(Head + (Temporary ? "Ignoring temp file*: " : "Ignoring temp file: ") + WideToUtf8(NewName) +
                      " (as rename from " + WideToUtf8(Name) + ")");
        Monitor.GetChangedItem(I).Kind = 1;
        TRealTimeEvent& To = Monitor.GetChangedItem(I + 1);
        To.Kind = 0;
        To.Path.clear();
        DiscardRow();
        Again = true;
        continue;
      }
      Consumed = true;
      ++I;
    } else {
      Row->Action = cmUndetermined;
    }
    Row->DefaultAction = Row->Action;

    // 21. The second mask check.
    if (!Listed && (Event.Kind == 4 || (Event.Kind == 2 && ExistedBefore)) && Selection &&
        !Selection->MatchesMasks(Name, u"/" + RelPath, IsFolder, true)) {
      RunLogWriteLn(Head + "Ignoring (deselected 2): " + WideToUtf8(Shown));
      if (Consumed) --I;
      if (I + 1 < Monitor.ChangedItemCount() && Monitor.GetChangedItem(I + 1).Kind == 5)
        Monitor.GetChangedItem(I + 1).Kind = 1;
      DiscardRow();
      return;
    }

    // 22. Both sides of the item.
    CheckItemOnBothSides(*Row, !Right, Right, Exists, ExistedBefore, IsFolder, Exists ? &Time : nullptr, Size,
                         Folder, Name, RelPath);
    if (Event.Kind == 2 && !ExistedBefore && !Listed && Selection &&
        !Selection->MatchesMasks(Name, u"/" + RelPath, IsFolder, true)) {
      RunLogWriteLn(Head + "Ignoring (deselected 3): " + WideToUtf8(Shown));
      DiscardRow();
      return;
    }

    // 23. The decision.
    if (IsFolder && !Subfolders) {
      RunLogWriteLn(Head + "Ignoring subfolders");
      Row->Action = cmNot;
    } else if (!Row->ExistsLeft() && !Row->ExistsRight()) {
      RunLogWriteLn(Head + "Neither source nor destination file seems to exist:");
      RunLogWriteLn("");
      if (Row->Action == cmRename && Consumed) {
        TRealTimeEvent& To = Monitor.GetChangedItem(I);
        To.Kind = 1;
        To.Path = Folder.empty() ? NewName : Folder + u"/" + NewName;
        --I;
        Row->Action = cmNot;
        Row->DefaultAction = cmNot;
        return;
      }
      Row->Action = cmNot;
    } else {
      if (Row->Action == cmDelete) {
        RunLogWriteLn(Head + "Examining delete action, timestamps L/R: " +
                      LocalDateTimeText(UTCFileTimeToDateTime(Row->LeftTime)) + "/" +
                      LocalDateTimeText(UTCFileTimeToDateTime(Row->RightTime)) +
                      ", action time: " + LocalDateTimeText(Event.Time));
        // Row times are UTC file times while the event carries a local date, so the event is
        // converted before the two are compared.
        const int64_t EventFileTime = DateTimeToUTCFileTime(Event.Time);
        // A file changed after its counterpart was deleted must not be lost. Deleted on the right
        // at 12:00 and modified on the left at 12:03, it is copied to the right again, or left
        // alone if that direction is off. The next branch is the mirror image.
        if (Right && Row->ExistsLeft() && CompareFileTimes(Row->LeftTime, EventFileTime, true) > 0) {
          RunLogWriteLn(" Left file is newer, not deleting");
          Row->Action = LeftToRight ? cmLeftToRight : cmNot;
        } else if (!Right && Row->ExistsRight() && CompareFileTimes(Row->RightTime, EventFileTime, true) > 0) {
          RunLogWriteLn("Right file is newer, not deleting");
          Row->Action = RightToLeft ? cmRightToLeft : cmNot;
        }
      }
      // The deletion rule applies as in a complete run; whether the run may
      // carry a deletion out now is decided for every row of the list at
      // once (HoldRealTimeDeletions).
      if (FileListDatabaseOpen() && Lodestate && Event.Kind != 2 && Row->Action != cmRename && !IsExactMirror())
        ApplyLodestateRules(*Row, true);
      // HoldRealTimeDeletions looks here first when it needs the age of a deletion; without an
      // entry it falls back on the time of the listed folder.
      RealTimeItemTimes[u"/" + RelPath] = Event.Time;
      // The row has to be searched for, since a reused one can stand anywhere in the list.
      const int32_t Index = static_cast<int32_t>(std::find_if(CompareList->begin(), CompareList->end(),
                                                             [&](const auto& P) { return P.get() == Row; }) -
                                                CompareList->begin());
      const bool FolderRow = Row->LeftIsFolder() || Row->RightIsFolder();
      bool Enter = false;
      if (FolderRow && Row->Action == cmRename) {
        ++(Row->ExistsLeft() ? MovedFoldersLeft : MovedFoldersRight);
        tNxFolderTraverse* Doer = Row->ExistsLeft() ? RightTraverser.get() : LeftTraverser.get();
        Enter = Doer && !Doer->SupportsRename();
      }
      if (Row->LeftIsFolder() && (Row->Action == cmLeftToRight || Row->Action == cmRightToLeft)) Enter = true;
      // A deleted folder is entered when its content may have to be deleted with it: either the
      // Lodestate rules delete, or mirror deletions are on with exactly one direction active and
      // the folder still exists on the receiving side.
      if (Row->Action == cmDelete && FolderRow &&
          ((Lodestate &&
            (DeletedFileAction == TSCActions::scaDelete || DeletedFileAction == TSCActions::scaDeletePermanently)) ||
           (ExactMirrorDeletes && LeftToRight != RightToLeft &&
            (LeftToRight ? Row->ExistsRight() : Row->ExistsLeft()))))
        Enter = true;
      if (Enter) {
        // The scan reports through a pointer to this local variable, which must therefore live
        // until WaitForTraverseThread has returned. The result goes back into the row afterwards,
        // and FoldersListedWhole leaves out rows marked as not traversed.
        bool Incomplete = Row->NotTraversed();
        const WideString Path = NormalizePathW(u"/" + RelPath);
        LogFileList(u"Before Traverse Into " + Path);
        RunLogWriteLn("Scanning folder " + WideToUtf8(Path));
        auto Thread = std::make_unique<TTraverseThread>(false, true, &Incomplete, &ListKeptFile, Path, this,
                                                        Row->FolderLevel + 1, ScanLeft && Row->ExistsLeft(),
                                                        ScanRight && Row->ExistsRight(), true);
        WaitForTraverseThread(Thread);
        RealTimeListedFolders.push_back({RelPath, true, Event.Time});
        LogFileList(u"After Traverse Into " + Path);
        Row->SetNotTraversed(Incomplete);
        // The folder was entered because it cannot be renamed as a whole, so its children are
        // moved one by one and the folder's own row must do nothing more.
        if (Row->Action == cmRename) {
          AdjustChildrenToMoveIndividuallyForParent(Index, true);
          Row->Action = cmNot;
          Row->DefaultAction = cmNot;
          LogFileList(u"After AdjustChildrenToMoveIndividuallyForParent");
        } else {
          // For a copy the marked side is the source; for a deletion it is the side on which the
          // item was deleted. A folder deleted on the right thus marks its children as changed on
          // the right.
          const bool FromLeft = Row->Action == cmLeftToRight || (Row->Action == cmDelete && !Right);
          const bool FromRight = Row->Action == cmRightToLeft || (Row->Action == cmDelete && Right);
          MarkFolderChildren(Index, FromLeft, FromRight);
        }
      }
    }
    const bool FolderCopy = (Row->LeftIsFolder() || Row->RightIsFolder()) &&
                            (Row->Action == cmLeftToRight || Row->Action == cmRightToLeft);
    RunLogWriteLn(
        Head + (FolderCopy ? "To perform: create " + WideToUtf8(RelPath)
                           : "To perform: " + WideToUtf8(DisplayText(Row->Action, 0, 0)) + " " + WideToUtf8(RelPath)));
  }
  (void)N;
}

// Works with folders instead of single items: events are reduced to the folders they concern, and
// the traverse threads list these on both sides. No actions are chosen here. RealTimeListedFolders
// and RealTimeItemTimes are filled along the way, for HoldRealTimeDeletions and FoldersListedWhole
// to use.
void tSyncProfilePrep::BuildRealTimeFolderList(bool RetryPermission) {
  const auto Stamped = [](const std::string& Text) { RunLogWriteLn(TimeToHMSText(NowLocal()) + ": " + Text); };
  Stamped("Processing real-time data (folder-based)");
  CheckRealTimeMonitor();
  // The events of this run leave the monitor at once: a change recorded
  // while the folders are listed is a new event for a later run, never
  // merged into one that this run has listed already.
  std::vector<TRealTimeEvent> Events;
  {
    // Counting, copying and deleting happen under one hold of the lock. If it were released in
    // between, N could stand for other events in the deletion than in the copy.
    std::lock_guard<std::recursive_mutex> Hold(RealtimeMonitor->ChangeLock());
    const int32_t N = RealtimeMonitor->ChangedItemCount();
    LogRealTimeEvents(N);
    for (int32_t I = 0; I < N; ++I) Events.push_back(RealtimeMonitor->GetChangedItem(I));
    RealtimeMonitor->DeleteChangedItems(N);
  }
  const auto Full = [](const WideString& Base, const WideString& Rel) {
    return Rel.empty() ? Base : NormalizePathW(Base + u"/" + Rel);
  };
  // 1. Each event names the folder to list; a folder named twice is listed
  // once, with its subfolders when any of its events asks for them.
  struct TFolder {
    WideString Path;
    bool Recursive = false;
    // Taken from the first event that named the folder; later ones do not change it. It tells the
    // subfolder selection which side to judge by.
    uint8_t Side = 0;
    double Time = 0;
  };
  std::vector<TFolder> Folders;
  const auto AddFolder = [&](const WideString& Path, bool Recursive, uint8_t Side, double Time) {
    const auto Same = std::find_if(Folders.begin(), Folders.end(), [&](const TFolder& F) { return F.Path == Path; });
    if (Same != Folders.end()) {
      if (TimerLogLevel > 9) TimerLog("Duplicate skipped: " + WideToUtf8(Path));
      Stamped(" Duplicate skipped: " + WideToUtf8(Path));
      Same->Recursive = Same->Recursive || Recursive;
      // The newest time wins, so that a deletion found in this folder waits for its delay from the
      // latest change. Events at 12:00 and 12:05 give one entry with 12:05.
      Same->Time = std::max(Same->Time, Time);
      return;
    }
    Folders.push_back({Path, Recursive, Side, Time});
  };
  for (const TRealTimeEvent& E : Events) {
    WideString Path = E.Path;
    while (!Path.empty() && Path.front() == u'/') Path.erase(0, 1);
    while (!Path.empty() && Path.back() == u'/') Path.pop_back();
    Stamped("Processing " + WideToUtf8(Path));
    // A deletion event names its item: the item's safety delay counts from
    // it (the first one, when it was handed back more than once).
    if (E.Kind == 2 && !Path.empty()) {
      const WideString Key = u"/" + Path;
      const auto Known = RealTimeItemTimes.find(Key);
      if (Known == RealTimeItemTimes.end() || E.Time < Known->second) RealTimeItemTimes[Key] = E.Time;
    }
    // A deleted item or a file stands for its folder; so does a path that
    // names no folder on its own (local) side, and a file item reduced to a
    // name without its extension (which may name a folder by chance).
    const bool EventRemote = E.Side != 0 ? RightIsRemote : LeftIsRemote;
    tNxFolderTraverse& EventSide = E.Side != 0 ? *RightTraverser : *LeftTraverser;
    const WideString& EventBase = E.Side != 0 ? ExpandedRightBase : ExpandedLeftBase;
    // Only local sides are probed on the disk; for a remote one the event is taken at its word. An
    // empty path is the base itself and has no parent to go to.
    if (!Path.empty() &&
        (E.Kind == 2 || (E.Approximate && E.Kind != 0) ||
         (!LeftIsRemote && LeftTraverser->FileExists(Full(ExpandedLeftBase, Path), false, 0)) ||
         (!RightIsRemote && RightTraverser->FileExists(Full(ExpandedRightBase, Path), false, 0)) ||
         (!EventRemote && !EventSide.FolderExists(Full(EventBase, Path), false)))) {
      Stamped(" Path to be changed from " + WideToUtf8(Path));
      if (!LeftIsRemote) Stamped("Left full path:" + WideToUtf8(Full(ExpandedLeftBase, Path)));
      // The item's folder is listed without its subfolders: its listing
      // shows the item, and a folder asked for with its subfolders (one
      // that vanished from one side, or became a file there) is listed
      // with them on its own wherever it still is a folder, so that its
      // content is compared item by item (deleted, or found moved).
      const bool StillAFolder =
          E.Recursive && ((!LeftIsRemote && LeftTraverser->FolderExists(Full(ExpandedLeftBase, Path), false)) ||
                          (!RightIsRemote && RightTraverser->FolderExists(Full(ExpandedRightBase, Path), false)));
      if (StillAFolder) AddFolder(Path, true, E.Side, E.Time);
      const size_t Slash = Path.rfind(u'/');
      // "docs/a.txt" becomes "docs", and "a.txt" becomes the empty path of the base. One event can
      // thus add two folders: the item itself with its subfolders, and its parent without them.
      Path = Slash == WideString::npos ? WideString() : Path.substr(0, Slash);
      Stamped("Path changed to " + WideToUtf8(Path));
      AddFolder(Path, false, E.Side, E.Time);
      continue;
    }
    AddFolder(Path, E.Recursive, E.Side, E.Time);
  }
  // 2. A folder inside one listed with its subfolders is listed already.
  const auto Covered = [&](const WideString& Path) {
    // The slash belongs to the comparison: "doc" covers "doc/a" but not "docs". A base listed with
    // its subfolders covers every other folder, and no folder covers itself.
    for (const TFolder& F : Folders)
      if (F.Recursive && F.Path != Path && (F.Path.empty() || Path.compare(0, F.Path.size() + 1, F.Path + u"/") == 0))
        return true;
    return false;
  };
  // 3. Each folder is listed on both sides.
  size_t Done = 0;
  // Done is declared outside because, after a cancel, it marks the first folder that still has to
  // go back to the monitor.
  for (; Done < Folders.size(); ++Done) {
    if (CheckCanceled()) break;
    const TFolder& F = Folders[Done];
    const WideString& Path = F.Path;
    if (Covered(Path)) {
      Stamped(" Listed with its parent: " + WideToUtf8(Path));
      // Recorded although no scan of its own is started, since its time may be newer than its
      // parent's and the deletions in it are measured by that.
      RealTimeListedFolders.push_back({Path, F.Recursive, F.Time});
      continue;
    }
    const size_t Slash = Path.rfind(u'/');
    const WideString Parent = Slash == WideString::npos ? WideString() : Path.substr(0, Slash);
    const WideString Leaf = Slash == WideString::npos ? Path : Path.substr(Slash + 1);
    // The base has no name to test and is exempt from masks and selection. A folder rejected here
    // or below is not entered in RealTimeListedFolders.
    if (!Path.empty() && !FolderMasks.empty() && Selection &&
        !Selection->MatchesMasks(Leaf, u"/" + Path, true, true)) {
      Stamped(" Folder does not match folder masks: " + WideToUtf8(Path));
      continue;
    }
    if (!Path.empty() && UseSubfolderSelection && Selection &&
        Selection->SelectedLevel(u"/" + Parent, Leaf, u"", u"", true, false, F.Side != 0, false) < 1) {
      Stamped(" Folder deselected: " + WideToUtf8(Path));
      continue;
    }
    RunLogWriteLn("");
    Stamped(" Processing folder " + WideToUtf8(Path) + ", recursive=" + (F.Recursive ? "True" : "False"));
    const bool LeftExists = ScanLeft && LeftTraverser->FolderExists(Full(ExpandedLeftBase, Path), false);
    const bool RightExists = ScanRight && RightTraverser->FolderExists(Full(ExpandedRightBase, Path), false);
    // The base is level 0, "a" is 1 and "a/b" is 2.
    const int32_t Level =
        Path.empty() ? 0 : static_cast<int32_t>(std::count(Path.begin(), Path.end(), u'/')) + 1;
    // The folders are listed one after another, each waited for before the next starts. They all
    // report to the same ListIncomplete, unlike the scan of a single folder in
    // HandleRealTimeEvent, which has a flag of its own.
    auto Thread = std::make_unique<TTraverseThread>(RetryPermission, F.Recursive, &ListIncomplete, &ListKeptFile,
                                                    Path.empty() ? WideString() : u"/" + Path, this, Level,
                                                    LeftExists, RightExists, true);
    WaitForTraverseThread(Thread);
    Stamped(" Completed " + WideToUtf8(Path));
    RealTimeListedFolders.push_back({Path, F.Recursive, F.Time});
  }
  // A run stopped before it listed every folder leaves the rest to the
  // monitor, as folder-level events.
  CheckRealTimeMonitor();
  for (size_t I = Done; I < Folders.size(); ++I) {
    TRealTimeEvent E;
    E.Path = Folders[I].Path;
    E.Time = Folders[I].Time;
    E.Side = Folders[I].Side;
    E.FolderLevel = E.Approximate = true;
    E.Recursive = Folders[I].Recursive;
    RealtimeMonitor->HandBackChangedItem(E, NowLocal());
  }
}

// Returns the folders whose direct content this run has listed, in the path form the database
// uses, and nothing without a database or a list. A folder can appear twice, once as a listed
// folder and once through its row.
std::vector<WideString> tSyncProfilePrep::FoldersListedWhole() const {
  std::vector<WideString> Out;
  tSyncDatabase* Db = RunDatabase();
  if (!Db || !CompareList) return Out;
  const auto Handled = [&](const WideString& Rel) {
    return Rel.empty() ? WideString() : Db->MakeHandledPath(NormalizePathW(u"/" + Rel, u'/'));
  };
  std::vector<WideString> Deep;  // listed with their subfolders, "/"-led
  for (const TRealTimeListed& F : RealTimeListedFolders) {
    Out.push_back(Handled(F.Path));
    if (F.Recursive) Deep.push_back(F.Path.empty() ? WideString() : u"/" + F.Path);
  }
  // Below a folder listed with its subfolders, every folder row the
  // listing entered is listed whole too.
  if (!Deep.empty() && Subfolders)
    for (const auto& P : *CompareList) {
      const TFileListEntry& R = *P;
      // A folder that was not fully entered is left out, because items missing from its listing
      // may still exist.
      if (!(R.LeftIsFolder() || R.RightIsFolder()) || R.NotTraversed()) continue;
      const WideString Folder = RowFolder(R);
      for (const WideString& D : Deep)
        if (D.empty() || IsSameOrSubPathW(Folder, D, false)) {
          // Handled puts a slash in front itself, so the leading one is cut off here: "/a" and "b"
          // give "/a/b" and then "a/b".
          Out.push_back(Handled(NormalizePathW(Folder + u"/" + R.GetFileName(false), u'/').substr(1)));
          break;
        }
    }
  return Out;
}

// Works on the finished list of a partial real-time run and takes back the deletions that may not
// happen yet. The folder-based road depends on it, since it makes its rows from listings and does
// not check the delay itself. Deletions that are due stay as they are.
void tSyncProfilePrep::HoldRealTimeDeletions() {
  if (!PartialRealTimeRun || !CompareList) return;
  const bool Deletions = RealTimeDeletions && MoveFilesMode == tMoveModes::mmCopy;
  const double Now = NowLocal();
  // The newest change that brought the row into the list: its own event,
  // else the newest of the folders listed with it.
  const auto Since = [&](const WideString& Folder, const WideString& Path) {
    const auto Own = RealTimeItemTimes.find(Path);
    if (Own != RealTimeItemTimes.end()) return Own->second;
    double Newest = 0;
    for (const TRealTimeListed& F : RealTimeListedFolders) {
      const WideString Listed = F.Path.empty() ? WideString() : u"/" + F.Path;
      // A folder listed without its subfolders accounts just for rows directly in it; one listed
      // with them accounts for all rows below as well.
      if (Folder == Listed || (F.Recursive && (Listed.empty() || IsSameOrSubPathW(Folder, Listed, false))))
        Newest = std::max(Newest, F.Time);
    }
    // If no change can be found for the row, it counts as changed right now and waits for the
    // whole delay.
    return Newest > 0 ? Newest : Now;
  };
  std::vector<WideString> HeldFolders;  // "/"-led; their rows come back with them
  bool Logged = false;
  for (const auto& P : *CompareList) {
    TFileListEntry& R = *P;
    if (R.Action != cmDelete) continue;
    const WideString Folder = RowFolder(R);
    const WideString Path = NormalizePathW(Folder + u"/" + R.GetFileName(false), u'/');
    const bool IsFolder = R.ExistsLeft() ? R.LeftIsFolder() : R.RightIsFolder();
    if (!Deletions) {
      // No event goes back to the monitor in this case, because waiting would not make the
      // deletion permitted.
      RunLogWriteLn("Not deleting, real-time deletions are off: " + WideToUtf8(Path));
    } else {
      // With a delay of 10 minutes and a change at 12:00, the deletion is held at 12:04 and goes
      // ahead from 12:10 on. A delay of 0 or less lets it through at once.
      const double Until = Since(Folder, Path) + RealTimeDeletionsSafetyDelay / 1440.0;
      if (RealTimeDeletionsSafetyDelay <= 0 || Now >= Until) continue;
      RunLogWriteLn("Delaying deletion until " + LocalDateTimeText(Until) + ": " + WideToUtf8(Path));
      // The event of a held folder asks for its subfolders too, so the rows inside need none of
      // their own. This works because the folder is noted when its row is met; rows of its content
      // standing before it would be handed back singly.
      const bool Inside = std::any_of(HeldFolders.begin(), HeldFolders.end(),
                                      [&](const WideString& H) { return IsSameOrSubPathW(Folder, H, false); });
      if (!Inside && RealtimeMonitor) {
        TRealTimeEvent E;
        E.Kind = 2;
        E.Path = Path.substr(1);
        // The event keeps the time of the change and not that of this run. Otherwise the delay
        // would start anew each time the deletion came back, and it would never be due.
        E.Time = Since(Folder, Path);
        E.Side = R.ExistsLeft() ? 1 : 0;  // the side it was deleted on
        E.FolderLevel = true;
        E.Recursive = IsFolder;
        RealtimeMonitor->HandBackChangedItem(E, Until);
      }
      if (IsFolder) HeldFolders.push_back(Path);
    }
    // Held: nothing is done, and the record stays as the deletion found it
    // (a row left alone whose default action is a deletion keeps it).
    R.Action = cmNot;
    R.DefaultAction = cmDelete;
    Logged = true;
  }
  if (Logged) RunLogWriteLn("");
}
