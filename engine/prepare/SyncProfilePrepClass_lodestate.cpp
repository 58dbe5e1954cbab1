// Lodestate decisions: each row of a two-way profile corrected with the state
// its file-list database remembers of both sides; the double check before a
// deletion, the deletions log line and the guard against an empty side.
#include <string>
#include <typeinfo>

#include "engine/prepare/QuestionGate.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncProfilePrepClass_rows.h"
#include "engine/database/SyncDatabase.h"
#include "engine/database/SyncIBODatabase.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"

namespace {

constexpr uint32_t kIgnoredDeletion = 4;        // NameFlags bit 2
constexpr uint32_t kPartialTransfer = 0x300;    // NameFlags2 bits 8 and 9
constexpr uint8_t kUnfinishedTransfer = 0x80;   // Marks bit 7
constexpr uint32_t kContentsDiffer = 0x1000;    // NameFlags: the binary comparison found them different
constexpr uint32_t kContentsEqual = 0x800;      // NameFlags: ... found them the same
constexpr uint32_t kArchiveAttribute = 0x20;
constexpr TDateTime kFirstUsableRecordDay = 18000;  // 1949-04-12

// Lines of the detailed Lodestate log ("/LOGST").
void DetailLog(const std::string& Text) {
  if (LogLodestateDetails.load()) WriteRunLogLine(Text);
}

const char* B(bool V) { return V ? "TRUE" : "FALSE"; }

std::string T(int64_t FileTime) { return LocalDateTimeText(UTCFileTimeToDateTime(FileTime)); }

// A file time in the date style every window and log line uses.
std::string ShownTime(int64_t FileTime) { return FileTimeToText(FileTime, true, false); }

}  // namespace

std::string LocalDateTimeText(TDateTime D) {
  try {
    return FormatDateTime("c", D);
  } catch (const std::exception&) {
    return std::to_string(D);
  }
}

tSyncDatabase* tSyncProfilePrep::RunDatabase() const {
  // Asked for every row: the run's own database class is told by its type
  // alone, without a search through the class tree.
  if (FileListDatabase && typeid(*FileListDatabase) == typeid(tIBOSyncDatabase))
    return static_cast<tIBOSyncDatabase*>(FileListDatabase);
  return dynamic_cast<tSyncDatabase*>(FileListDatabase);
}

TDateTime tSyncProfilePrep::DecisionNow() const { return DecisionClock ? DecisionClock() : NowLocal(); }

bool tSyncProfilePrep::FileTimesMatch(int64_t Time1, int64_t Time2, uint32_t RowFlags) const {
  const bool Exact = !IgnoreSeconds && (RowFlags & kTimeFlagNoSeconds) == 0;
  if (CompareFileTimes(Time1, Time2, Exact) == 0) return true;
  return FileTimesMatchWithTolerance(Time1, Time2, IgnoreSmallTimeDifferences, MaxSecondsDiff, MaxExactHourDiff,
                                     RowFlags, IgnoreExactHourDifferences);
}

bool tSyncProfilePrep::OwnRecordTimeMatches(int64_t Listed, int64_t Recorded, uint32_t RowFlags, bool LeftSide) const {
  // The record holds the time this same side gave: the tolerances (meant
  // for two file systems that keep times differently) would take an edit
  // made within seconds of a run for "unchanged".
  if (IgnoreSeconds || (RowFlags & kTimeFlagNoSeconds) != 0) return CompareFileTimes(Listed, Recorded, false) == 0;
  if (FileTimeAsRecorded(Listed, Recorded)) return true;
  return (LeftSide ? LeftTimesCoarse : RightTimesCoarse) && FileTimesMatch(Listed, Recorded, RowFlags);
}

void tSyncProfilePrep::LogPlannedDeletion(const std::string& Reason, TFileListEntry& Row) {
  const std::string LeftBase = DisplayPathAnsi(Utf8ToWide(Row.GetBaseFolderAnsi()));
  const std::string RightBase = DisplayPathAnsi(Utf8ToWide(Row.GetOtherBaseFolderAnsi()));
  const std::string Rel = Row.GetFolderAnsi() + "\\" + Row.GetFileNameAnsi(false);
  const bool OnLeft = Row.ExistsLeft();
  LogDeletion(Reason + "," + Rel + ",should be deleted on," + (OnLeft ? LeftBase : RightBase) +
              ",because it does not exist on," + (OnLeft ? RightBase : LeftBase));
}

bool tSyncProfilePrep::DoubleCheckDeletion(TFileListEntry& Row) {
  if (Row.ExistsLeft() && Row.ExistsRight()) return false;
  const bool LeftMissing = !Row.ExistsLeft();
  const bool MissingRemote = LeftMissing ? LeftIsRemote : RightIsRemote;
  const bool MissingFolder = LeftMissing ? Row.LeftIsFolder() : Row.RightIsFolder();
  if (MissingRemote || MissingFolder) return true;
  const WideString Base = LeftMissing ? Utf8ToWide(Row.GetBaseFolderAnsi()) : Utf8ToWide(Row.GetOtherBaseFolderAnsi());
  const WideString Full = NormalizePathW(Base + u"/" + Row.GetFolder() + u"/" + Row.GetFileName(false), u'/');
  if (!FileExistsW(Full) && !FileCanBeOpenedW(Full)) return true;
  Row.Action = cmNot;
  Row.DefaultAction = cmNot;
  Row.SetExistsLeft(true);
  Row.SetExistsRight(true);
  LogDeletion("NOT deleted due to DoubleCheck," + Row.GetFolderAnsi() + "\\" + Row.GetFileNameAnsi(false) +
              ",exists both on," + DisplayPathAnsi(Utf8ToWide(Row.GetBaseFolderAnsi())) + ",and on," +
              DisplayPathAnsi(Utf8ToWide(Row.GetOtherBaseFolderAnsi())));
  return false;
}

void tSyncProfilePrep::ApplyLodestateRules(TFileListEntry& Row, bool AllowDeletions) {
  Row.SetRecordCurrent(false);
  if ((Row.NameFlags2 & kPartialTransfer) != 0 || (Row.Marks & kUnfinishedTransfer) != 0) return;
  tSyncDatabase* Db = RunDatabase();
  if (!Db || !Db->IsOpen) return;
  // The row's path, made only for a line that is written or a write.
  WideString PathMade;
  const auto PathW = [&]() -> const WideString& {
    if (PathMade.empty()) PathMade = NormalizePathW(Row.GetFolder() + u"/" + Row.GetFileName(false), u'/');
    return PathMade;
  };
  const auto PathText = [&] { return WideToUtf8(PathW()); };
  tDatabaseRec Rec;
  int32_t ID = 0;
  constexpr size_t kLongestRecordedPath = TFileListDatabase::kLongestStoredPath;
  bool KeyIsLong = false;
  {
    TFileListDatabase::TScopedLock Guard(*Db, "LoRu");
    ID = ReadRowRecord(*Db, Row, PathMade, Rec, KeyIsLong);
    // A row left alone whose record already holds it: the run need not read
    // the record again. Only rows read under one volume setting are marked.
    if (ID > 0 && Row.Action == cmNot) {
      if (RecordCurrentGeneration < 0) RecordCurrentGeneration = Db->VolumeGeneration;
      Row.SetRecordCurrent(RecordCurrentGeneration == static_cast<int64_t>(Db->VolumeGeneration) &&
                           Db->RecordIsCurrent(Row, Rec));
    }
  }
  if (ID == 0) ++RowsNotInDatabase;
  const bool TooLong = ID == 0 && KeyIsLong &&
                       WideToUtf8(Db->MakeHandledPath(PathW())).size() > kLongestRecordedPath;
  if (TooLong) ++PathsTooLongToRecord;

  tDBFileRec& L = Rec.Vol(Db->LeftVolIdx);
  tDBFileRec& R = Rec.Vol(Db->RightVolIdx);
  TLodestateFacts F = LodestateFacts(Row, ID > 0 ? &L : nullptr, ID > 0 ? &R : nullptr, AllowDeletions);
  if (TooLong) {
    F.PathTooLong = true;
    const int64_t Time = Row.ExistsLeft() ? Row.LeftTime : Row.RightTime;
    F.ExistedAtLastRun = PreviousRunTime > 0 && UTCFileTimeToDateTime(Time) < PreviousRunTime;
  }
  TLodestateDecision D = DecideLodestate(F);
  if (D.Rule->Name == "same size without times" &&
      preprows::DigestsDifferWithoutTimes(*this, Row)) {
    // Equal sizes on a side without times, but a digest of the content
    // says they differ: not the same file.
    F.ChecksumsDiffer = true;
    D = DecideLodestate(F);
  }
  if (D.Rule->MarksDeletion) {
    // A database that failed a write is no ground for a deletion, in this
    // row or any later one: the file stays and is copied back instead.
    for (const bool Left : {true, false}) {
      tDBFileRec& V = Left ? L : R;
      if ((Left ? Row.ExistsLeft() : Row.ExistsRight()) || !(V.Flags & dbfExists) || (V.Flags & dbfDeleted)) continue;
      V.Flags |= dbfDeleted;
      int32_t Written = 0;
      try {
        Written = Db->UpdateRecord(Db->MakeHandledPath(PathW()), ID, Rec, true);
      } catch (const std::exception& E) {
        WriteRunLogLine(std::string("Database write failed: ") + E.what());
      }
      if (Written == 0 && !DatabaseWriteFailed) {
        DatabaseWriteFailed = true;
        WriteRunLogLine("The file-list database could not be written: no file is deleted because of it.");
      }
      DetailLog(std::string(" Flagging deletion for ") + (Left ? "left" : "right") + " side in database");
    }
    F.DatabaseWriteFailed = DatabaseWriteFailed;
    D = DecideLodestate(F);
  }
  // The side flags the copy phase and the move pairing read: set for rows
  // the record could speak for.
  const bool RecordSpoke = F.Recorded && !F.KindDiffers() && (F.Action != cmNot || D.Outcome.Effect != TLodestateEffect::Keep) &&
                           !(F.LeftFolder && F.LeftData == F.RightData);
  if (RecordSpoke) {
    Row.SetLeftExistenceChanged(F.ExistenceChangedLeft);
    Row.SetRightExistenceChanged(F.ExistenceChangedRight);
    Row.SetLeftModified(F.ModifiedLeft);
    Row.SetRightModified(F.ModifiedRight);
  }
  if (!F.Recorded && D.Rule->Name != "in step" && D.Rule->Name != "folder pair" && !F.KindDiffers())
    Row.SetNewOnBothSides(D.Outcome.NewOnBothSides);

  // (Only built when asked for: four dates a row.)
  if (LogLodestateDetails.load()) {
    DetailLog("File " + PathText() + (F.Recorded ? "" : " NOT FOUND IN LODESTATE DATABASE.") + "\r\n Lexists=" +
              B(Row.ExistsLeft()) + " Rexists=" + B(Row.ExistsRight()) + ", Lexistchanged=" +
              B(F.ExistenceChangedLeft) + " Rexistchanged=" + B(F.ExistenceChangedRight) +
              ", CopyMode before:" + CopyModeName(Row.Action));
    if (F.Recorded)
      DetailLog(std::string(" Lmodified=") + B(F.ModifiedLeft) + ", LoldTime=" + T(L.FileTime) + ", LnowTime=" +
                T(Row.LeftTime) + "\r\n Rmodified=" + B(F.ModifiedRight) + ", RoldTime=" + T(R.FileTime) +
                ", RnowTime=" + T(Row.RightTime));
    DetailLog(" Lodestate rule: " + std::string(D.Rule->Name));
    DetailLog("");
  }

  const TLodestateOutcome& O = D.Outcome;
  switch (O.Effect) {
    case TLodestateEffect::Keep:
      break;
    case TLodestateEffect::Set:
      Row.Action = O.Action;
      if (O.KindReplaced) {
        Row.DefaultAction = O.Action;
        --Conflicts;
        --TypeConflicts;
        DetailLog("Kind of " + PathText() + " changed on the " + (F.LeftAsRecorded ? "right" : "left") +
                  " side only: " + CopyModeName(Row.Action));
      }
      break;
    case TLodestateEffect::Conflict: {
      std::string Message = "The file is new on both sides but has a different size and/or timestamp.";
      if (F.Recorded) {
        Message = "Originally L: " + ShownTime(L.FileTime) + ", Size " + SizeToTextWithBytes(L.FileSize) +
                  " / R: " + ShownTime(R.FileTime) + ", Size " + SizeToTextWithBytes(R.FileSize) +
                  "\r\nNow L: " + ShownTime(Row.LeftTime) + ", Size " + SizeToTextWithBytes(Row.LeftSize) +
                  " / R: " + ShownTime(Row.RightTime) + ", Size " + SizeToTextWithBytes(Row.RightSize) + ".\r\n";
        WriteRunLogLine("File changed on both sides since last synchronization: " + PathText() + "\r\n" + Message);
      }
      // Whatever the setting chooses, the replaced side holds an edit of
      // its own: the copy keeps it (EditedOnBothSides).
      Row.SetEditedOnBothSides(true);
      ++Conflicts;
      ++LodestateConflicts;
      // The user answered a question about this file earlier in the run:
      // that answer stands, and nobody is asked again.
      if (FileQuestionAnswered(Row)) {
        WriteRunLogLine("CONFLICT (Lodestate): " + PathText() + ", resolved as answered before: " +
                        (Row.Action == cmLeftToRight   ? "the left side's version is copied"
                         : Row.Action == cmRightToLeft ? "the right side's version is copied"
                                                       : "nothing is done"));
        break;
      }
      Row.Action = O.Action;
      if (O.Action == cmConflict) {
        WriteRunLogLine("CONFLICT (Lodestate): " + PathText());
        WriteRunLogLine("");
        Row.SetRemarkAnsi("File changed on both sides since last synchronization:\r\n\r\n" + Message +
                          "\r\nPlease set the desired copying direction manually with F8 or F9.");
        if (DateConflictAction == TDCActions::dcaPrompt) {
          if (!ConflictPromptPaths) ConflictPromptPaths = std::make_unique<TElWideStrings>();
          ConflictPromptPaths->Add(PathW());
        }
      } else {
        // A conflict the setting resolves is still one: logged with what
        // was done and counted.
        const char* Done = O.Action == cmLeftToRight     ? "the left side's version is copied"
                           : O.Action == cmRightToLeft   ? "the right side's version is copied"
                           : O.Action == cmNot           ? "nothing is done"
                                                         : "one version is renamed, both are kept";
        WriteRunLogLine("CONFLICT (Lodestate): " + PathText() + ", resolved: " + Done);
      }
      break;
    }
    case TLodestateEffect::IgnoreDeletion:
      ++(Row.ExistsLeft() ? IgnoredDeletionsLeft : IgnoredDeletionsRight);
      Row.NameFlags |= kIgnoredDeletion;
      Row.Action = cmNot;
      DetailLog(" -> desired action: nothing, the deletion is not carried.");
      break;
    case TLodestateEffect::Delete: {
      const std::string Suffix = std::string(", RightIsRem=") + (RightIsRemote ? "Y" : "N") +
                                 ", UseRightIdx:" + std::to_string(Db->RightVolIdx) +
                                 ", RightFlags=" + std::to_string(R.Flags);
      if (DontDoubleCheckDeletions || DoubleCheckDeletion(Row)) {
        DetailLog("Deleting" + Suffix);
        LogPlannedDeletion("Lodestate", Row);
        Row.Action = cmDelete;
        Row.DefaultAction = cmDelete;
      } else {
        DetailLog("Deletion ignored" + Suffix);
      }
      const bool ExistingIsFolder = Row.ExistsLeft() ? Row.LeftIsFolder() : Row.RightIsFolder();
      tNxFolderTraverse* Trav = Row.ExistsLeft() ? LeftTraverser.get() : RightTraverser.get();
      if (ExistingIsFolder && Row.Action == cmDelete && Trav && !Trav->SupportsFolders()) {
        Row.Action = cmUndetermined;
        Row.DefaultAction = cmUndetermined;
      }
      break;
    }
  }
}

int32_t tSyncProfilePrep::ReadRowRecord(tSyncDatabase& Db, const TFileListEntry& Row, WideString& PathMade,
                                        tDatabaseRec& Rec, bool& KeyIsLong) const {
  // Without both volumes of this run the record cannot be read: the row
  // counts as not in the database (nothing is deleted because of it).
  const bool VolumesKnown = Db.LeftVolIdx >= 1 && Db.RightVolIdx >= 1;
  // The usual row's key as stored, from the row's own texts (no
  // conversion to wide and back); any other through its cleaned path.
  thread_local std::string Key;
  const std::string_view Name = Row.GetFileNameRaw();
  const bool Marked = (Row.NameFlags & nfMarkerPrefix) && Name.size() > 1 && Name.front() == '\x01';
  Key.assign(Row.GetFolderAnsi()).append(1, '/').append(Marked ? Name.substr(1) : Name);
  KeyIsLong = Key.size() > TFileListDatabase::kLongestStoredPath / 2;
  if (!VolumesKnown) return 0;
  if (Db.HandledPathsAreListed() && IsPlainStoredPath(Key)) return Db.ReadEntryOfListingStored(Key, Rec);
  if (PathMade.empty()) PathMade = NormalizePathW(Row.GetFolder() + u"/" + Row.GetFileName(false), u'/');
  return Db.ReadEntryOfListing(Db.MakeHandledPath(PathMade), Rec, true);
}

int tSyncProfilePrep::MetadataChangedSide(const TFileListEntry& Row, const DirType& L, const DirType& R) const {
  tSyncDatabase* Db = RunDatabase();
  if (!Db || !Db->IsOpen || !Lodestate || IsExactMirror()) return 0;
  tDatabaseRec Rec;
  WideString PathMade;
  bool KeyIsLong = false;
  int32_t ID = 0;
  {
    TFileListDatabase::TScopedLock Guard(*Db, "LoMd");
    try {
      ID = ReadRowRecord(*Db, Row, PathMade, Rec, KeyIsLong);
    } catch (const std::exception&) {
      return 0;  // no record to read: the comparison of the sides decides
    }
  }
  if (ID <= 0) return 0;
  const tDBFileRec& LeftRec = Rec.Vol(Db->LeftVolIdx);
  const tDBFileRec& RightRec = Rec.Vol(Db->RightVolIdx);
  // The access each side had when last recorded: the side whose access
  // differs from it now changed it. Where both still match (an ACL, flags
  // or attributes changed) or nothing was recorded, the status-change times
  // below tell.
  if (LeftRec.Access != 0 && RightRec.Access != 0 && Row.LeftAccess != 0 && Row.RightAccess != 0) {
    const bool Left = Row.LeftAccess != LeftRec.Access;
    const bool Right = Row.RightAccess != RightRec.Access;
    if (Left != Right) return Left ? 1 : -1;
    if (Left) return 0;
  }
  // A chmod, chown or ACL change moves the item's status-change time. The
  // run's own writes to a side (copies, metadata) come before it records
  // that side, so they end before its last recording; the margin covers the
  // recording time's rounding (a date-time, not the file system's clock).
  constexpr int64_t kRecordingMargin = 100000;  // 10 ms in 100-ns units
  const auto Changed = [](const DirType& D, const tDBFileRec& V) -> int {
    if ((V.Flags & dbfExists) == 0 || V.LastActionTime <= 0) return -1;  // unknown
    const int64_t Recorded = DateTimeToUTCFileTime(V.LastActionTime);
    if (Recorded == 0) return -1;
    return FileTimeFromTimespec(D.CatalogData.st_ctim) > Recorded + kRecordingMargin ? 1 : 0;
  };
  const int Left = Changed(L, LeftRec);
  const int Right = Changed(R, RightRec);
  if (Left < 0 || Right < 0 || Left == Right) return 0;
  return Left == 1 ? 1 : -1;
}

TLodestateFacts tSyncProfilePrep::LodestateFacts(const TFileListEntry& Row, tDBFileRec* LeftRec,
                                                  tDBFileRec* RightRec, bool AllowDeletions) const {
  TLodestateFacts F;
  F.ExistsLeft = Row.ExistsLeft();
  F.ExistsRight = Row.ExistsRight();
  F.LeftFolder = Row.LeftIsFolder();
  F.RightFolder = Row.RightIsFolder();
  F.LeftData = Row.LeftDataPresent();
  F.LeftLink = Row.LeftIsSymlink();
  F.RightLink = Row.RightIsSymlink();
  F.RightData = Row.RightDataPresent();
  F.Action = Row.Action;
  const bool Exact = !IgnoreSeconds && (Row.NameFlags & kTimeFlagNoSeconds) == 0;
  F.TimeOrder = CompareFileTimes(Row.LeftTime, Row.RightTime, Exact);
  F.SizesEqual = Row.LeftSize == Row.RightSize;
  const bool TimesExact = F.TimeOrder == 0 || (IgnoreTimestamp && SizesMatch(Row.LeftSize, Row.RightSize));
  const auto Tolerated = [&](bool HourRule) {
    return FileTimesMatchWithTolerance(Row.LeftTime, Row.RightTime, IgnoreSmallTimeDifferences, MaxSecondsDiff,
                                       MaxExactHourDiff, Row.NameFlags, HourRule);
  };
  F.TimesEqual = TimesExact || Tolerated(IgnoreExactHourDifferences);
  F.TimesEqualHourOnly = F.TimesEqual && !TimesExact && !Tolerated(false);
  F.ContentsDiffer = (Row.NameFlags & kContentsDiffer) != 0;
  F.ContentsEqual = (Row.NameFlags & kContentsEqual) != 0;
  const auto KeepsNoTimes = [](tNxFolderTraverse* T, bool Remote) {
    return T && Remote && !T->CanSetTimestamp(false);
  };
  F.SideKeepsNoTimes = KeepsNoTimes(LeftTraverser.get(), LeftIsRemote) ||
                       KeepsNoTimes(RightTraverser.get(), RightIsRemote);
  F.ChecksumsDiffer = !Row.GetLeftMD5().empty() && !Row.GetRightMD5().empty() && Row.GetLeftMD5() != Row.GetRightMD5();

  F.LeftToRight = LeftToRight;
  F.RightToLeft = RightToLeft;
  F.DetectUnchangedLeft = DetectUnchangedLeft;
  F.DetectUnchangedRight = DetectUnchangedRight;
  F.DetectBothSidesChanged = DetectBothSidesChanged;
  F.BaseCreated = LeftBaseCreated || RightBaseCreated;
  F.BothNewConflict = BothNewConflict &&
                      !(BothNewConflictCheckArchiveFlagAndTimestamp &&
                        !((Row.LeftAttributes & kArchiveAttribute) && (Row.RightAttributes & kArchiveAttribute)) &&
                        (UTCFileTimeToDateTime(Row.LeftTime) < LastRun ||
                         UTCFileTimeToDateTime(Row.RightTime) < LastRun));
  F.LeftForeign = LeftForeign;
  F.RightForeign = RightForeign;
  F.AllowDeletions = AllowDeletions;
  F.DateConflictAction = DateConflictAction;
  F.DeletedFileAction = DeletedFileAction;
  F.DatabaseWriteFailed = DatabaseWriteFailed;
  if (!LeftRec || !RightRec) return F;

  tDBFileRec& L = *LeftRec;
  tDBFileRec& R = *RightRec;
  TFileListDatabase::ClearExistsIfNoData(L);
  TFileListDatabase::ClearExistsIfNoData(R);
  F.Recorded = true;
  F.RecordedLeft = (L.Flags & dbfExists) != 0;
  F.RecordedRight = (R.Flags & dbfExists) != 0;
  const auto AsRecorded = [&](const tDBFileRec& V, bool Folder, int64_t Size, int64_t Time, bool Left) {
    if ((V.Flags & dbfExists) == 0 || ((V.Flags & dbfFolder) != 0) != Folder) return false;
    return Folder || (Size == V.FileSize && OwnRecordTimeMatches(Time, V.FileTime, Row.NameFlags, Left));
  };
  if (F.KindDiffers()) {
    F.LeftAsRecorded = AsRecorded(L, F.LeftFolder, Row.LeftSize, Row.LeftTime, true);
    F.RightAsRecorded = AsRecorded(R, F.RightFolder, Row.RightSize, Row.RightTime, false);
  }
  bool ChangedLeft = F.ExistsLeft != F.RecordedLeft;
  bool ChangedRight = F.ExistsRight != F.RecordedRight;
  if (DeletedFileAction == TSCActions::scaNothing) {
    if (!ChangedLeft && !F.ExistsLeft) ChangedLeft = (L.Flags & dbfDeleted) != 0;
    if (!ChangedRight && !F.ExistsRight) ChangedRight = (R.Flags & dbfDeleted) != 0;
  } else {
    // A deletion decided but not carried out yet (held for its safety
    // delay, held back by a safety check) stays one while the other side
    // is as recorded, also when the record of the side that still holds
    // the item was written again meanwhile: it is never taken for an item
    // new on that side and copied back.
    if (!ChangedLeft && !F.ExistsLeft && F.ExistsRight && F.RecordedRight) ChangedLeft = (L.Flags & dbfDeleted) != 0;
    if (!ChangedRight && !F.ExistsRight && F.ExistsLeft && F.RecordedLeft) ChangedRight = (R.Flags & dbfDeleted) != 0;
  }
  F.ExistenceChangedLeft = ChangedLeft;
  F.ExistenceChangedRight = ChangedRight;
  if (!F.LeftFolder) {
    F.ModifiedLeft = F.ExistsLeft && !ChangedLeft &&
                     ((Row.LeftSize != -1 && Row.LeftSize != L.FileSize) ||
                      !OwnRecordTimeMatches(Row.LeftTime, L.FileTime, Row.NameFlags, true));
    F.ModifiedRight = F.ExistsRight && !ChangedRight &&
                      ((Row.RightSize != -1 && Row.RightSize != R.FileSize) ||
                       !OwnRecordTimeMatches(Row.RightTime, R.FileTime, Row.NameFlags, false));
    // A side's record tells its old size and time only where it says the
    // item was there.
    if (F.BothExist() && F.RecordedLeft && F.RecordedRight) {
      // (A record's time against a listed one: exact, as for the side's own
      // record; within the tolerance an edit made a second later would pass
      // for the other side's old copy.)
      F.CrossLeft = R.FileSize == Row.LeftSize &&
                    OwnRecordTimeMatches(Row.LeftTime, R.FileTime, Row.NameFlags, true) && F.TimeOrder < 0;
      F.CrossRight = L.FileSize == Row.RightSize &&
                     OwnRecordTimeMatches(Row.RightTime, L.FileTime, Row.NameFlags, false) && F.TimeOrder > 0;
    }
  }
  F.RecordDateUnusable = (F.ModifiedLeft && UTCFileTimeToDateTime(L.FileTime) < kFirstUsableRecordDay) ||
                         (F.ModifiedRight && UTCFileTimeToDateTime(R.FileTime) < kFirstUsableRecordDay);
  F.DeletedByUsLater =
      (F.ExistsLeft && L.LastAction == cmDelete && L.LastActionTime > UTCFileTimeToDateTime(Row.LeftTime)) ||
      (F.ExistsRight && R.LastAction == cmDelete && R.LastActionTime > UTCFileTimeToDateTime(Row.RightTime));
  return F;
}

void tSyncProfilePrep::CheckEmptySideDeletions(bool UnattendedRun) {
  if (!CompareList) return;
  // Deletions planned because a side whose base folder lists nothing lacks
  // the item: a folder that is empty or not mounted must never read as
  // "everything was deleted".
  int64_t OnRight = 0, OnLeft = 0;  // deletions on that side because the other is empty
  const bool LeftEmpty = TopLevelLeftItems == 0;
  const bool RightEmpty = TopLevelRightItems == 0;
  if (!LeftEmpty && !RightEmpty) return;
  for (auto& Row : *CompareList) {
    if (Row->Action != cmDelete) continue;
    if (LeftEmpty && Row->ExistsRight() && !Row->ExistsLeft()) ++OnRight;
    if (RightEmpty && Row->ExistsLeft() && !Row->ExistsRight()) ++OnLeft;
  }
  if (OnRight == 0 && OnLeft == 0) return;
  const bool EmptyIsLeft = OnRight > 0;
  const int64_t Count = EmptyIsLeft ? OnRight : OnLeft;
  const std::string Empty = WideToUtf8(DisplayPath(EmptyIsLeft ? ExpandedLeftPath : ExpandedRightPath));
  const std::string Text = std::string("The ") + (EmptyIsLeft ? "left" : "right") + " side " + Empty +
                           " is empty, but " + std::to_string(Count) + " files would be deleted on the " +
                           (EmptyIsLeft ? "right" : "left") +
                           " side because of that. Nothing was changed. Please check that the volume is mounted.";
  WriteRunLogLine(Text);
  if (UnattendedRun || UnattendedWithoutPrompts() || !AnybodyMayBeAsked(this)) {
    LogUnaskedQuestion(this, "Delete these files anyway?", "No, the run fails");
    throw SyncProfilePrepClass::EPrepException(Text);
  }
  if (UserDecision(Utf8ToWide(Text + "\r\n\r\nDelete these files anyway?"), false, false, true, 0)) return;
  for (auto& Row : *CompareList) {
    if (Row->Action != cmDelete) continue;
    const bool Because = (LeftEmpty && Row->ExistsRight() && !Row->ExistsLeft()) ||
                         (RightEmpty && Row->ExistsLeft() && !Row->ExistsRight());
    if (Because) Row->Action = Row->DefaultAction = cmNot;
  }
}
