// The upkeep of the file-list database for compared entries that need no
// action (UpdateDatabaseForEntry), the partial-update eligibility and the
// run's shared handling of exceptions caught in database steps.
#include <cstdio>
#include <mutex>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"

namespace {

// Guards the size limit and the masks as a pair. Setter, getter and EligibleForPartialUpdate each
// touch both under one lock, so a reader cannot get the size of one call with the masks of
// another.
std::mutex PartialLimitsMutex;
int64_t PartialMinSize = 524288;  // guarded by PartialLimitsMutex
WideString PartialExcludedMasks;   // guarded by PartialLimitsMutex

// "<Text>file #N of T (P%)" with P to one decimal in the locale's form.
WideString ProgressLine(const char* Text, int32_t N, int32_t T) {
  // A total of zero or less gives 0.0 and avoids a division by zero. File 1 of 3 gives 33.333...,
  // which is printed as 33.3.
  const double Percent = T > 0 ? static_cast<double>(N) * 100.0 / T : 0.0;
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%.1f", Percent);
  std::string P = Buf;
  for (char& C : P)
    if (C == '.') C = DefaultFormatSettings().DecimalSeparator;
  return Utf8ToWide(std::string(Text) + std::to_string(N) + " of " + std::to_string(T) + " (" + P + "%)");
}

}  // namespace

void SetPartialUpdateLimits(int64_t MinPartialSize, const WideString& NotForPartialMasks) {
  std::lock_guard<std::mutex> Guard(PartialLimitsMutex);
  PartialMinSize = MinPartialSize;
  PartialExcludedMasks = NotForPartialMasks;
}

void GetPartialUpdateLimits(int64_t& MinPartialSize, WideString& NotForPartialMasks) {
  std::lock_guard<std::mutex> Guard(PartialLimitsMutex);
  MinPartialSize = PartialMinSize;
  NotForPartialMasks = PartialExcludedMasks;
}

// A database that exists but is not open counts as none, so callers need only test for null.
tSyncDatabase* tSyncProfileRun::ReferenceDatabase() const {
  tSyncDatabase* Db = RunDatabase();
  return Db != nullptr && Db->IsOpen ? Db : nullptr;
}

// Writes the exception between two lines of 72 asterisks. Both flags are ignored, and without an
// open run log nothing is reported.
void tSyncProfileRun::ReportSeriousRunException(const std::exception& E, bool /*ShowBox*/, bool /*TreatAsSerious*/) {
  if (!RunLogOpen()) return;
  const std::string Frame(72, '*');
  (void)RunLog().WriteLn(Frame);
  (void)RunLog().WriteLn("Exception " + ExceptionClassName(E) + ": " + E.what());
  (void)RunLog().WriteLn(Frame);
}

// Called from the catch handlers of the database steps, so it lets no exception of its own out:
// the entry's remaining steps still run. Range errors get the framed report; others become one log
// line that starts with Prefix.
void tSyncProfileRun::ReportDatabaseException(const std::exception& E, bool TreatAsSerious,
                                              const std::string& Prefix) {
  try {
    if (dynamic_cast<const ERangeError*>(&E) != nullptr) {
      ReportSeriousRunException(E, !Unattended, TreatAsSerious);
      return;
    }
    if (RunLogOpen()) WriteRunLogLine(Prefix + ExceptionClassName(E) + ": " + E.what());
  } catch (...) {
    // A report that fails leaves the run as it was.
  }
}

// Tells whether block checksums are worth storing for an entry: both sides must hold a file, with
// equal sizes and matching times. The cheap tests on settings and entry come first; the lock and
// the mask match come last.
bool tSyncProfileRun::EligibleForPartialUpdate(const TFileListEntry& Entry) const {
  if (!PartialFileUpdating || UseRemoteMD5Service || ReferenceDatabase() == nullptr) return false;
  if (!Entry.ExistsLeft() || !Entry.ExistsRight() || Entry.LeftIsFolder() || Entry.RightIsFolder()) return false;
  if (TestMode != 0) return false;
  if (!LeftToRight && (Entry.NameFlags & 0x10) != 0) return false;
  if (Entry.LeftSize != Entry.RightSize || !FileTimesMatch(Entry.LeftTime, Entry.RightTime, Entry.NameFlags))
    return false;
  // The limits are copied out under the lock, so the mask match below runs without holding it.
  int64_t MinSize;
  WideString Masks;
  {
    std::lock_guard<std::mutex> Guard(PartialLimitsMutex);
    MinSize = PartialMinSize;
    Masks = PartialExcludedMasks;
  }
  // The larger of the two minimums decides. With the initial limit of 524288, a file of 524287
  // bytes is refused whatever the fixed minimum is.
  if (Entry.RightSize < kSmallestPartialFile || Entry.RightSize < MinSize) return false;
  return Masks.empty() || !MatchesMaskList(Entry.GetFileName(false), Entry.GetRelativePathName(true), Masks, u"");
}

// Stores the block checksums of an entry under its record FileID. A table that KeepCopiedTable
// left for this entry is handed to the logic object if its size still fits; otherwise
// UpdateStoredMD5s starts without one.
void tSyncProfileRun::RefreshStoredMD5s(TFileListEntry& Entry, int32_t FileID, bool Force) {
  // The file the copy replaced is let go once the table is committed (or
  // when none is stored).
  struct TReplacedCloser {
    tSyncProfileRun& Run;
    PosixFd Fd;
    // Runs on every way out of the method and takes CopiedTablesMutex itself. The mutex is not
    // recursive, so no block that holds it may return from the method.
    ~TReplacedCloser() {
      if (!Fd.IsOpen()) return;
      std::lock_guard<std::mutex> Guard(Run.CopiedTablesMutex);
      Run.CloseReplacedLater(std::move(Fd));
    }
  } Replaced{*this, PosixFd()};
  {
    // The descriptor is taken out before the early return below, so that a file whose table is not
    // stored is let go as well.
    std::lock_guard<std::mutex> Guard(CopiedTablesMutex);
    const auto It = CopiedTables.find(&Entry);
    if (It != CopiedTables.end()) Replaced.Fd = std::move(It->second.Replaced);
  }
  if (!PartialFileUpdating || UseRemoteMD5Service || TestMode != 0 || Entry.LeftIsFolder() || !Entry.ExistsLeft() ||
      !Entry.ExistsRight())
    return;
  // An instance of its own: the copiers may be busy on their threads.
  TPartialUpdateLogic Logic;
  Logic.Setup(this, nullptr);
  Logic.Init(true);
  {
    std::lock_guard<std::mutex> Guard(CopiedTablesMutex);
    const auto It = CopiedTables.find(&Entry);
    if (It != CopiedTables.end()) {
      // Moved out and erased whether or not the sizes agree, so a kept table is used at most once
      // and a stale one does not linger.
      TCopiedTable Kept = std::move(It->second);
      CopiedTables.erase(It);
      // The table of the file as copied, when the entry still describes it.
      if (Kept.Table && Kept.FileSize == Entry.LeftSize && Entry.LeftSize == Entry.RightSize) {
        Logic.SrcMD5 = std::move(Kept.Table);
        Logic.MD5SliceSize = Kept.SliceSize;
        Logic.FileSize = Kept.FileSize;
        // An MD5 digest has 16 bytes, so a table of 64 bytes describes 4 slices.
        Logic.SliceCount = static_cast<int32_t>(Logic.SrcMD5->GetLength() / 16);
        Logic.MD5TableSize = static_cast<int32_t>(Logic.SrcMD5->GetLength());
        Logic.LastEntry = &Entry;
      }
    }
  }
  const WideString StoredPath = NormalizePathW(Entry.GetFolder() + u"/" + Entry.GetStoredName(), u'/');
  try {
    Logic.UpdateStoredMD5s(Entry, FileID, Force, RightToLeft, LeftToRight, StoredPath);
  } catch (const std::exception& E) {
    ReportDatabaseException(E, false);
  }
  Logic.Finalize();
}

// Takes the table out of From and keeps it until RefreshStoredMD5s asks for it. The key is the
// entry's address, so the entry must not be moved in between. Without a table nothing is taken,
// and Replaced stays with the caller.
void tSyncProfileRun::KeepCopiedTable(const TFileListEntry* Entry, TPartialUpdateLogic& From, PosixFd* Replaced) {
  if (Entry == nullptr || !From.SrcMD5 || From.SrcMD5->GetLength() == 0) return;
  TCopiedTable Kept;
  Kept.Table = std::move(From.SrcMD5);
  Kept.SliceSize = From.MD5SliceSize;
  Kept.FileSize = From.FileSize;
  std::lock_guard<std::mutex> Guard(CopiedTablesMutex);
  if (Replaced != nullptr && Replaced->IsOpen()) {
    // One replaced file at a time keeps its space: a table that is never
    // stored does not hold up the space of every file after it.
    for (auto& [Held, Table] : CopiedTables)
      if (Table.Replaced.IsOpen()) CloseReplacedLater(std::move(Table.Replaced));
    Kept.Replaced = std::move(*Replaced);
  }
  auto [It, Added] = CopiedTables.try_emplace(Entry);
  // Reached with an open descriptor when the same entry is kept again without a newly replaced
  // file; the loop above has then closed nothing.
  if (!Added && It->second.Replaced.IsOpen()) CloseReplacedLater(std::move(It->second.Replaced));
  It->second = std::move(Kept);
}

// The callers here hold CopiedTablesMutex, which also protects the creation of the closer on first
// use. Release gives up ownership, so the descriptor is closed by the pool and not a second time
// by Fd.
void tSyncProfileRun::CloseReplacedLater(PosixFd Fd) {
  if (!Fd.IsOpen()) return;
  if (!ReplacedCloser) ReplacedCloser = std::make_unique<TSliceDigestPool>(1);
  ReplacedCloser->CloseLater(Fd.Release());
}

// Brings the record of one entry up to date: a current record is skipped, a missing one added, an
// existing one has its flags updated. A failing database step is logged and does not stop the run.
void tSyncProfileRun::UpdateDatabaseForEntry(CopyPhaseState& State, TFileListEntry& Entry) {
  SetCheckPoint("UpdD");
  const int64_t Start = GetTickCount64();
  tSyncDatabase* Db = ReferenceDatabase();
  struct TTimeAndCount {
    tSyncProfileRun& Run;
    CopyPhaseState& State;
    int64_t Start;
    // Counts and times the entry on every return, also without a database. As the count rises only
    // at the end, the tests for multiples of 500 hold for the first entry (0), then at 500, 1000
    // and so on.
    ~TTimeAndCount() {
      ++State.DatabaseVisited;
      Run.DatabaseTime += GetTickCount64() - Start;
    }
  } Done{*this, State, Start};
  if (Db == nullptr) return;

  if (State.DatabaseVisited % 500 == 0) NotifySourceAndDestination(Entry.GetFolder(), WideString());
  {
    TFileListDatabase::TScopedLock Guard(*Db, "RC1");
    Db->FollowEntryBaseFolders(Entry.GetBaseFolder(), Entry.GetOtherBaseFolder());
    // Left alone by the run, and its record found holding it by the
    // preparation under the same volume setting: nothing to read or write.
    if (Entry.RecordCurrent() && Entry.Action == cmNot && Entry.PerformedAction == cmNot && Entry.MoveRole == 0 &&
        RecordCurrentGeneration == static_cast<int64_t>(Db->VolumeGeneration) && !EligibleForPartialUpdate(Entry)) {
      if (State.DatabaseVisited % 500 == 0) {
        NotifyOperation(ProgressLine("Checking database entry, file #", State.EntryIndex + 1, ListEntryCount()));
        ShowParallelCopyStatus(true);
      }
      ProcMsg();
      return;
    }
    State.DatabasePath = NormalizePathW(Entry.GetFolder() + u"/" + Entry.GetFileName(false), u'/');
    // The rows come folder by folder: their entries are read a folder at a
    // time.
    tDatabaseRec Rec;
    const int32_t ID = Db->ReadEntryOfListing(State.DatabasePath, Rec, false);
    if (ID < 1) {
      if (RunLogOpen() && LogLodestateDetails.load())
        WriteRunLogLine("Adding to DB: " + DisplayPathUTF8(Entry.GetRelativePathName(false)));
      try {
        // A result below 1 is turned into an exception, so that both kinds of failure are reported
        // by the same handler.
        if (Db->RecordFileItem(Entry, false, true, tRecordTypes(4)) < 1)
          throw DatabaseCouldNotAddException("Could not add to database (1): " + DisplayPathUTF8(State.DatabasePath));
      } catch (const std::exception& E) {
        ReportDatabaseException(E, false);
      }
      if (EligibleForPartialUpdate(Entry)) {
        WideString Added = State.DatabasePath;
        // The record is looked up again for its number. If the add failed and no record is found,
        // no checksums are stored.
        const int32_t NewID = Db->FindRecord(Added, false);
        if (NewID > 0) RefreshStoredMD5s(Entry, NewID, true);
      }
      ++State.DatabaseAdded;
      // The count has already been raised here, so the first notice comes at 250 and not at the
      // first added file.
      if (State.DatabaseAdded % 250 == 0) {
        NotifyOperation(ProgressLine("Adding to database, file #", State.EntryIndex + 1, ListEntryCount()));
        ShowParallelCopyStatus(true);
      }
    } else {
      // Where a deletion was the default but nothing is to be done, the record is left exactly as
      // it is.
      if (!(Entry.Action == cmNot && Entry.DefaultAction == cmDelete)) {
        // Planned and performed action are both looked at, so a move shown by just one of them
        // still counts.
        const bool Moved = Entry.Action == cmMove || Entry.Action == cmRename || Entry.PerformedAction == cmMove ||
                           Entry.PerformedAction == cmRename;
        try {
          (void)Db->UpdateFileFlags(Entry, Rec, Moved);
          // Inside the same try: if updating the flags fails, the checksums are not refreshed
          // either.
          if (EligibleForPartialUpdate(Entry)) RefreshStoredMD5s(Entry, ID, false);
        } catch (const std::exception& E) {
          ReportDatabaseException(E, false);
        }
      }
      if (State.DatabaseVisited % 500 == 0) {
        NotifyOperation(ProgressLine("Checking database entry, file #", State.EntryIndex + 1, ListEntryCount()));
        ShowParallelCopyStatus(true);
      }
    }
  }
  ProcMsg();
}
