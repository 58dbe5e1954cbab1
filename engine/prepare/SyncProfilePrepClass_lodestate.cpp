// Lodestate decisions: each row of a two-way profile corrected with the state
// its file-list database remembers of both sides; the double check before a
// deletion, the deletions log line and the guard against an empty side.
#include <string>
#include <typeinfo>

#include "engine/prepare/QuestionGate.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/prepare/SyncProfilePrepClass.h"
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
  // Without both volumes of this run the record cannot be read: the row
  // counts as not in the database (nothing is deleted because of it).
  const bool VolumesKnown = Db->LeftVolIdx >= 1 && Db->RightVolIdx >= 1;
  int32_t ID = 0;
  {
    TFileListDatabase::TScopedLock Guard(*Db, "LoRu");
    // The usual row's key as stored, from the row's own texts (no
    // conversion to wide and back); any other through its cleaned path.
    thread_local std::string Key;
    const std::string_view Name = Row.GetFileNameRaw();
    const bool Marked = (Row.NameFlags & nfMarkerPrefix) && Name.size() > 1 && Name.front() == '\x01';
    Key.assign(Row.GetFolderAnsi()).append(1, '/').append(Marked ? Name.substr(1) : Name);
    if (!VolumesKnown)
      ID = 0;
    else if (Db->HandledPathsAreListed() && IsPlainStoredPath(Key))
      ID = Db->ReadEntryOfListingStored(Key, Rec);
    else
      ID = Db->ReadEntryOfListing(Db->MakeHandledPath(PathW()), Rec, true);
    // A row left alone whose record already holds it: the run need not read
    // the record again. Only rows read under one volume setting are marked.
    if (ID > 0 && Row.Action == cmNot) {
      if (RecordCurrentGeneration < 0) RecordCurrentGeneration = Db->VolumeGeneration;
      Row.SetRecordCurrent(RecordCurrentGeneration == static_cast<int64_t>(Db->VolumeGeneration) &&
                           Db->RecordIsCurrent(Row, Rec));
    }
  }
  if (ID == 0) ++RowsNotInDatabase;

  // A file on one side and a folder on the other: the side that is still as
  // its record says is the old one, and the other side's change replaces it
  // (the replaced item takes the road of deleted files when the copy phase
  // begins). Changed on both sides, or not recorded, it stays a conflict.
  if (Row.ExistsLeft() && Row.ExistsRight() && Row.LeftIsFolder() != Row.RightIsFolder()) {
    if (ID == 0) return;
    const auto AsRecorded = [&](tDBFileRec V, bool Folder, int64_t Size, int64_t Time) {
      TFileListDatabase::ClearExistsIfNoData(V);
      if ((V.Flags & dbfExists) == 0 || ((V.Flags & dbfFolder) != 0) != Folder) return false;
      return Folder || (Size == V.FileSize && FileTimesMatch(Time, V.FileTime, Row.NameFlags));
    };
    const bool LeftOld = AsRecorded(Rec.Vol(Db->LeftVolIdx), Row.LeftIsFolder(), Row.LeftSize, Row.LeftTime);
    const bool RightOld = AsRecorded(Rec.Vol(Db->RightVolIdx), Row.RightIsFolder(), Row.RightSize, Row.RightTime);
    if (LeftOld != RightOld && (LeftOld ? RightToLeft : LeftToRight)) {
      Row.Action = Row.DefaultAction = LeftOld ? cmRightToLeft : cmLeftToRight;
      --Conflicts;
      --TypeConflicts;
      DetailLog("Kind of " + PathText() + " changed on the " + (LeftOld ? "right" : "left") + " side only: " +
                CopyModeName(Row.Action));
    }
    return;
  }

  if (Row.Action == cmNot) return;
  if (Row.LeftIsFolder() && Row.LeftDataPresent() == Row.RightDataPresent()) return;
  const bool Exact = !IgnoreSeconds && (Row.NameFlags & kTimeFlagNoSeconds) == 0;

  // The conflict rule. Whatever it chooses, the replaced side holds an edit
  // of its own: the copy keeps it (EditedOnBothSides).
  const auto MarkConflict = [&](const std::string& Message) {
    int32_t Cmp = CompareFileTimes(Row.LeftTime, Row.RightTime, Exact);
    if (IgnoreTimestamp && SizesMatch(Row.LeftSize, Row.RightSize)) Cmp = 0;
    // Equal sizes and times are equal files, unless their contents were
    // compared and differ.
    const bool ContentsDiffer = (Row.NameFlags & kContentsDiffer) != 0;
    if ((Cmp == 0 || FileTimesMatchWithTolerance(Row.LeftTime, Row.RightTime, IgnoreSmallTimeDifferences,
                                                  MaxSecondsDiff, MaxExactHourDiff, Row.NameFlags,
                                                  IgnoreExactHourDifferences)) &&
        Row.LeftSize == Row.RightSize && !ContentsDiffer)
      return;
    Row.SetEditedOnBothSides(true);
    TDCActions Choice = DateConflictAction;
    // Newest wins, but neither is newer: the pair stays a conflict.
    if ((Choice == TDCActions::dcaTakeNewest || Choice == TDCActions::dcaUnused) && Row.Action == cmConflict)
      Choice = TDCActions::dcaNothing;
    switch (Choice) {
      case TDCActions::dcaNothing:
      case TDCActions::dcaPrompt:
        Row.Action = cmConflict;
        ++Conflicts;
        ++LodestateConflicts;
        WriteRunLogLine("CONFLICT (Lodestate): " + PathText());
        WriteRunLogLine("");
        Row.SetRemarkAnsi("File changed on both sides since last synchronization:\r\n\r\n" + Message +
                          "\r\nPlease set the desired copying direction manually with F8 or F9.");
        if (Choice == TDCActions::dcaPrompt) {
          if (!ConflictPromptPaths) ConflictPromptPaths = std::make_unique<TElWideStrings>();
          ConflictPromptPaths->Add(PathW());
        }
        break;
      case TDCActions::dcaCopySource2Dest:
        Row.Action = cmLeftToRight;
        break;
      case TDCActions::dcaCopyDest2Source:
        Row.Action = cmRightToLeft;
        break;
      case TDCActions::dcaRenameOneSource:
        if (LeftToRight && RightToLeft)
          Row.Action = ((Row.Action == cmLeftToRight || RightForeign) && !LeftForeign) ? cmRenameLeftCopyBoth
                                                                                       : cmRenameRightCopyBoth;
        else if (LeftToRight)
          Row.Action = cmLeftToRightAfterRename;
        else if (RightToLeft)
          Row.Action = cmRightToLeftAfterRename;
        else
          Row.Action = cmNot;
        break;
      default:
        break;  // the standard decision (the newer wins) stands
    }
    // A conflict the setting resolves is still one: logged with what was
    // done and counted (the unresolved one was logged above).
    if (Row.Action != cmConflict) {
      ++Conflicts;
      ++LodestateConflicts;
      const char* Done = Row.Action == cmLeftToRight     ? "the left side's version is copied"
                         : Row.Action == cmRightToLeft   ? "the right side's version is copied"
                         : Row.Action == cmNot           ? "nothing is done"
                                                         : "one version is renamed, both are kept";
      WriteRunLogLine("CONFLICT (Lodestate): " + PathText() + ", resolved: " + Done);
    }
  };

  if (ID == 0) {
    DetailLog("File " + PathText() + " NOT FOUND IN LODESTATE DATABASE.");
    DetailLog(std::string("  Lexists=") + B(Row.ExistsLeft()) + " Rexists=" + B(Row.ExistsRight()) +
              ", CopyMode now:" + CopyModeName(Row.Action) + "\r\n  LTime=" + T(Row.LeftTime) +
              ", RTime=" + T(Row.RightTime));
    Row.SetNewOnBothSides(Row.LeftDataPresent() && Row.RightDataPresent() && !Row.LeftIsFolder() &&
                          !Row.RightIsFolder());
    if (BothNewConflict && Row.LeftDataPresent() && Row.RightDataPresent()) {
      bool Conflict = true;
      if (BothNewConflictCheckArchiveFlagAndTimestamp &&
          !((Row.LeftAttributes & kArchiveAttribute) && (Row.RightAttributes & kArchiveAttribute)) &&
          (UTCFileTimeToDateTime(Row.LeftTime) < LastRun || UTCFileTimeToDateTime(Row.RightTime) < LastRun))
        Conflict = false;
      if (Conflict) MarkConflict("The file is new on both sides but has a different size and/or timestamp.");
    }
    DetailLog("");
    return;
  }

  tDBFileRec& L = Rec.Vol(Db->LeftVolIdx);
  tDBFileRec& R = Rec.Vol(Db->RightVolIdx);
  TFileListDatabase::ClearExistsIfNoData(L);
  TFileListDatabase::ClearExistsIfNoData(R);
  bool ChangedLeft = Row.ExistsLeft() != ((L.Flags & dbfExists) != 0);
  bool ChangedRight = Row.ExistsRight() != ((R.Flags & dbfExists) != 0);
  if (DeletedFileAction == TSCActions::scaNothing) {
    if (!ChangedLeft && !Row.ExistsLeft()) ChangedLeft = (L.Flags & dbfDeleted) != 0;
    if (!ChangedRight && !Row.ExistsRight()) ChangedRight = (R.Flags & dbfDeleted) != 0;
  }
  Row.SetLeftExistenceChanged(ChangedLeft);
  Row.SetRightExistenceChanged(ChangedRight);

  bool LeftModified = false, RightModified = false, CrossLeft = false, CrossRight = false;
  if (!Row.LeftIsFolder()) {
    LeftModified = Row.ExistsLeft() && !ChangedLeft &&
                   ((Row.LeftSize != -1 && Row.LeftSize != L.FileSize) ||
                    !FileTimesMatch(Row.LeftTime, L.FileTime, Row.NameFlags));
    RightModified = Row.ExistsRight() && !ChangedRight &&
                    ((Row.RightSize != -1 && Row.RightSize != R.FileSize) ||
                     !FileTimesMatch(Row.RightTime, R.FileTime, Row.NameFlags));
    // A side's record tells its old size and time only where it says the
    // item was there.
    if (Row.ExistsLeft() && Row.ExistsRight() && (L.Flags & dbfExists) && (R.Flags & dbfExists)) {
      const int32_t Cmp = CompareFileTimes(Row.LeftTime, Row.RightTime, Exact);
      CrossLeft = R.FileSize == Row.LeftSize && FileTimesMatch(Row.LeftTime, R.FileTime, Row.NameFlags) && Cmp < 0;
      CrossRight = L.FileSize == Row.RightSize && FileTimesMatch(Row.RightTime, L.FileTime, Row.NameFlags) && Cmp > 0;
    }
  }
  Row.SetLeftModified(LeftModified);
  Row.SetRightModified(RightModified);

  if ((LeftModified && UTCFileTimeToDateTime(L.FileTime) < kFirstUsableRecordDay) ||
      (RightModified && UTCFileTimeToDateTime(R.FileTime) < kFirstUsableRecordDay))
    return;

  const bool BothFiles =
      Row.ExistsLeft() && Row.ExistsRight() && !Row.LeftIsFolder() && !Row.RightIsFolder();
  if (BothFiles && !(Row.Action == cmConflict && LeftModified == RightModified)) {
    if (DetectUnchangedLeft && !LeftModified) Row.Action = RightModified ? cmRightToLeft : cmNot;
    if (DetectUnchangedRight && !RightModified) Row.Action = LeftModified ? cmLeftToRight : cmNot;
  }
  // The record tells which side changed, whichever way its time moved: an
  // older version put back on one side wins over the unchanged other side,
  // never the other way round. Only a change on both sides is left to the
  // newer/older rule and the conflict rule below.
  const bool LeftChanged = LeftModified || ChangedLeft, RightChanged = RightModified || ChangedRight;
  if (BothFiles && LeftChanged != RightChanged) Row.Action = LeftChanged ? cmLeftToRight : cmRightToLeft;
  // Neither side changed since both were recorded: the pair was in step
  // then and still is, whatever its times say (a server that stamps an
  // upload with its own time is newer, and would be copied back).
  if (BothFiles && !LeftChanged && !RightChanged && (L.Flags & dbfExists) && (R.Flags & dbfExists) &&
      (Row.Action == cmLeftToRight || Row.Action == cmRightToLeft))
    Row.Action = cmNot;

  // (Only built when asked for: four dates a row.)
  if (LogLodestateDetails.load()) {
    DetailLog("File " + PathText() + "\r\n Lexists=" + B(Row.ExistsLeft()) + " Rexists=" + B(Row.ExistsRight()) +
              ", Lexistchanged=" + B(ChangedLeft) + " Rexistchanged=" + B(ChangedRight) +
              ", CopyMode now:" + CopyModeName(Row.Action));
    DetailLog(std::string(" Lmodified=") + B(LeftModified) + ", LoldTime=" + T(L.FileTime) + ", LnowTime=" +
              T(Row.LeftTime) + "\r\n Rmodified=" + B(RightModified) + ", RoldTime=" + T(R.FileTime) +
              ", RnowTime=" + T(Row.RightTime));
    DetailLog("");
  }

  if (BothFiles && (LeftModified || ChangedLeft) && (RightModified || ChangedRight) && DetectBothSidesChanged &&
      !CrossLeft && !CrossRight) {
    const std::string Message = "Originally L: " + ShownTime(L.FileTime) + ", Size " + SizeToTextWithBytes(L.FileSize) +
                                " / R: " + ShownTime(R.FileTime) + ", Size " + SizeToTextWithBytes(R.FileSize) +
                                "\r\nNow L: " + ShownTime(Row.LeftTime) + ", Size " +
                                SizeToTextWithBytes(Row.LeftSize) + " / R: " + ShownTime(Row.RightTime) + ", Size " +
                                SizeToTextWithBytes(Row.RightSize) + ".\r\n";
    WriteRunLogLine("File changed on both sides since last synchronization: " + PathText() + "\r\n" + Message);
    MarkConflict(Message);
  }

  // Deletions: never when a base folder was created in this run.
  if (LeftBaseCreated || RightBaseCreated) return;
  if (Row.ExistsLeft() == Row.ExistsRight()) return;
  if (!((ChangedLeft && !Row.ExistsLeft()) || (ChangedRight && !Row.ExistsRight()))) return;
  bool Delete = true;
  // A database that failed a write is no ground for a deletion, in this row
  // or any later one: the file stays and is copied back instead.
  const auto FlagDeletion = [&](tDBFileRec& V, const char* Side) {
    if ((V.Flags & dbfExists) && !(V.Flags & dbfDeleted)) {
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
      DetailLog(std::string(" Flagging deletion for ") + Side + " side in database");
    }
  };
  if (!Row.ExistsLeft()) {
    FlagDeletion(L, "left");
    if (RightModified) {
      Row.Action = cmRightToLeft;
      Delete = false;
      DetailLog(" Right side modified, therefore not deleting but copying R2L.");
    }
  }
  if (!Row.ExistsRight()) {
    FlagDeletion(R, "right");
    if (LeftModified) {
      Row.Action = cmLeftToRight;
      Delete = false;
      DetailLog(" Left side modified, therefore not deleting but copying L2R.");
    }
  }
  if (Row.ExistsLeft() && L.LastAction == cmDelete && L.LastActionTime > UTCFileTimeToDateTime(Row.LeftTime)) {
    Delete = false;
    DetailLog(" Last left action=Delete @ " + LocalDateTimeText(L.LastActionTime) + " > Left File Time (" +
              T(Row.LeftTime) + ") -> not deleting.");
  }
  if (Row.ExistsRight() && R.LastAction == cmDelete && R.LastActionTime > UTCFileTimeToDateTime(Row.RightTime)) {
    Delete = false;
    DetailLog(" Last right action=Delete @ " + LocalDateTimeText(R.LastActionTime) + " > Right File Time (" +
              T(Row.RightTime) + ") -> not deleting.");
  }
  if (!Delete || DatabaseWriteFailed) return;
  switch (DeletedFileAction) {
    case TSCActions::scaNothing:
      if (Row.ExistsLeft()) {
        ++IgnoredDeletionsLeft;
        DetailLog(" -> desired action: nothing (A).");
      } else {
        ++IgnoredDeletionsRight;
        DetailLog(" -> desired action: nothing (B).");
      }
      Row.NameFlags |= kIgnoredDeletion;
      Row.Action = cmNot;
      DetailLog(std::string(" -> desired action: nothing, but mode stays at ") + CopyModeName(Row.Action));
      break;
    case TSCActions::scaDelete:
    case TSCActions::scaDeletePermanently: {
      const bool DirectionAllows = (Row.ExistsRight() && LeftToRight) || (Row.ExistsLeft() && RightToLeft);
      if (!DirectionAllows || !AllowDeletions) break;
      const std::string Suffix = std::string(", RightIsRem=") + (RightIsRemote ? "Y" : "N") +
                                 ", UseRightIdx:" + std::to_string(Db->RightVolIdx) +
                                 ", Database.rvx:" + std::to_string(Db->RightVolIdx) +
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
    default:
      DetailLog(" -> desired action: " + std::to_string(static_cast<int>(DeletedFileAction)) + ", mode stays at " +
                CopyModeName(Row.Action));
      break;
  }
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
