// Exact Mirror deletions: items missing on the source side of a one-way
// profile are deleted on the destination, after a double check and, when
// asked, after the days of delay counted from the first recorded absence.
#include <string>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/database/SyncDatabase.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "filesystem/UiServices.h"
#include "foundation/UserIO.h"

void tSyncProfilePrep::MarkExactMirrorDeletions() {
  FoldersMarkedForDeletion = 0;
  const WideString SavedStatus = GetStatusText();
  if (ExactMirrorDeletes && LeftToRight != RightToLeft && CompareList)
    for (auto& Row : *CompareList) SetExactMirrorDeletions(*Row, true);
  if (FoldersMarkedForDeletion > 0) WriteRunLogLine("");
  if (IsMainThread()) SetStatusText(SavedStatus);
  LogFileList(u"After SetExactMirrorDeletions");
}

void tSyncProfilePrep::SetExactMirrorDeletions(TFileListEntry& Row, bool ShowProgressText) {
  const TDateTime Now = DecisionNow();
  if (Row.ExistsLeft() == Row.ExistsRight()) return;
  if (Row.IsWorkFile()) return;
  const bool Share = Row.NameFlag13();
  if (Share && !ProcessesShares()) return;
  if (Row.Action == cmMove || Row.Action == cmRename) return;
  const bool MissingLeft = !Row.ExistsLeft();
  if (!((MissingLeft && LeftToRight) || (!MissingLeft && RightToLeft))) return;
  const bool IsFolder = Row.LeftIsFolder();
  tNxFolderTraverse* Holder = Row.ExistsRight() ? RightTraverser.get() : LeftTraverser.get();
  if (IsFolder && Holder && !Holder->SupportsFolders()) return;
  if (Share && Row.Action == cmNot) return;

  if (IsMainThread()) {
    if (ShowProgressText && !DontDoubleCheckDeletions) SetStatusText(u"Double-checking files to delete");
    DoProcessMessages();
  }
  const bool Confirmed = DontDoubleCheckDeletions || DeleteNonMatchingFilters || DeleteNonMatchingMasks ||
                         DeleteDeselected || DoubleCheckDeletion(Row);
  if (!Confirmed) return;

  bool Delete = true;
  TDateTime Noticed = Now;
  tSyncDatabase* Db = RunDatabase();
  if (DelayDeletions && Db && Db->IsOpen && Db->LeftVolIdx > 0 && Db->RightVolIdx > 0) {
    tDatabaseRec Rec;
    const WideString Key = NormalizePathW(Row.GetFolder() + u"/" + Row.GetFileName(false), u'/');
    const int32_t ID = Db->ReadEntry(Db->MakeHandledPath(Key), Rec, true);
    const TElWideStrings* Older = Row.RightIsFolder() ? nullptr : Row.GetFileDetails();
    const bool HasOlder = MissingLeft && OVDeletionDelay == 0 && Older && Older->Count() > 0;
    if (ID < 1) {
      Delete = HasOlder;
      if (HasOlder) Row.Marks |= mkAlternatesDeleted;
      Noticed = Now;
    } else {
      const tDBFileRec& V = Rec.Vol(Row.ExistsRight() ? Db->LeftVolIdx : Db->RightVolIdx);
      const bool Recorded = (V.Flags & dbfRecorded) && !(V.Flags & dbfExists);
      Noticed = Recorded ? V.LastActionTime : Now;
      const double Age = Now - V.LastActionTime;
      if ((!Recorded && OVDeletionDelay != 0) || OVDeletionDelay > Age) {
        Delete = false;
        (void)Db->UpdateFileFlags(Row, ID, false);
      } else {
        Delete = true;
        if (!Recorded) (void)Db->UpdateFileFlags(Row, ID, false);
        if (!Recorded || DeletionDelay > Age) {
          Delete = HasOlder;
          if (HasOlder) Row.Marks |= mkAlternatesDeleted;
        }
      }
    }
  }

  const std::string Display = DisplayPathAnsi(Row.GetRelativePathName(true));
  const std::string Until = LocalDateTimeText(Noticed + DeletionDelay);
  if (Delete) {
    Row.Action = cmDelete;
    Row.DefaultAction = cmDelete;
    if ((Row.Marks & mkAlternatesDeleted) != 0)
      WriteRunLogLine("Deleting only older versions now - delaying deletion until " + Until + ": " + Display);
    LogPlannedDeletion("SetExactMirrorDeletions", Row);
    if (IsFolder) {
      ++FoldersMarkedForDeletion;
      WriteRunLogLine("Folder marked for deletion: " + Display);
    }
  } else {
    Row.Action = cmNot;
    Row.DefaultAction = cmNot;
    WriteRunLogLine("Delaying deletion until " + Until + ": " + Display);
  }
}
