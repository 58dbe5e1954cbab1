// Moving and renaming one file on a side (tSyncProfileRun::MoveOrRenameFile)
// with its companion and split ZIP parts, and the comparison-list entries
// below a moved folder (UpdateMovedFolderChildren, JoinMovedFolderRows,
// MarkMovedFolderChildren).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass_rows.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_winapi.h"

// Carries out a single file move or rename and keeps the comparison list in step when a whole
// folder has moved. MoveOrRenameFile works through a remote traverser or the local file system,
// logs the outcome, then calls itself for the resource fork and the ZIP parts. On the list side,
// MarkMovedFolderChildren stores the new folder in a child's remark, and UpdateMovedFolderChildren
// turns that remark into the child's folder. JoinMovedFolderRows then pairs rows that share a path
// at the new place and hands the files to JoinMovedFileRows. The child functions rely on children
// standing directly after their folder entry.
int32_t tSyncProfileRun::MoveOrRenameFile(const std::string& Side, const WideString& Name,
                                          const WideString& SourceIn, const WideString& TargetIn,
                                          const WideString& FromFolder, const WideString& ToFolder,
                                          const WideString& FromName, const WideString& ToName,
                                          int32_t& FoldersCreated, tNxFolderTraverse* Traverser, int64_t& FileTime,
                                          bool RightSide, int32_t ZipPartCount, bool IsCompanion, bool IsZipPart) {
  SetCheckPoint("FILM");
  int32_t Result = static_cast<int32_t>(WinError::AccessDenied);
  WideString Source, Target;
  ApplyNameReplacementForCopy(Source, SourceIn, RightSide, false);
  ApplyNameReplacementForCopy(Target, TargetIn, RightSide, false);
  NotifyMoving(Name);
  NotifySourceAndDestination(Source, Target);

  // Only the names are compared, so an entry that changes both folder and name is treated as a
  // rename by the monitor and the log.
  const bool IsRename = FromName != ToName;
  // Zero stands for "no item registered"; the cleanup touches only ids above 0.
  int32_t IgnoreItems[2] = {0, 0};
  if (RealtimeMonitor && !RealtimeFolderMode && RealtimeMonitor->MonitorIsValid("R3")) {
    if (IsRename) {
      IgnoreItems[0] = RealtimeMonitor->AddIgnoreItem(4, Source, RightSide);
    } else {
      IgnoreItems[0] = RealtimeMonitor->AddIgnoreItem(2, Source, RightSide);
      IgnoreItems[1] = RealtimeMonitor->AddIgnoreItem(1, Target, RightSide);
    }
  }
  WideString SavedError;
  // Runs on every way out, exceptions included. The nested calls for companions and parts can
  // overwrite LastErrorMessage, so the main file's message is put back at the end. While Armed is
  // false the message is left alone. IgnoreItems and SavedError must stay declared before Cleanup,
  // as it uses them through pointers when it is destroyed.
  struct Finally {
    tSyncProfileRun* Run;
    int32_t* Items;
    WideString* Saved;
    bool Armed = false;
    ~Finally() {
      if (Armed) Run->LastErrorMessage = *Saved;
      // Times count in days here, so 10.0 / 86400.0 is ten seconds. The monitor is checked again
      // because it may have gone since the items were added.
      for (int I = 0; I < 2; ++I)
        if (Items[I] > 0 && Run->RealtimeMonitor && Run->RealtimeMonitor->MonitorIsValid("R4"))
          Run->RealtimeMonitor->SetIgnoreItemTime(Items[I], NowLocal() + 10.0 / 86400.0);
      Run->SetCheckPoint("FILMX2");
    }
  } Cleanup{this, IgnoreItems, &SavedError};

  if (Traverser && Traverser->IsRemote()) {
    tNxFolderTraverse* R = UnwrapRemoteTraverser(Traverser);
    // Hides the string parameter Side within this block. It is null when the traverser is no
    // TRemoteTransferSide; the plain Move and the unchanged error text are used then. A null R
    // also gives null, so the check for it can wait until inside the try.
    auto* Side = dynamic_cast<TRemoteTransferSide*>(R);
    try {
      if (!R) throw std::runtime_error("No remote traverser");
      (void)R->MakeSureFolderExists(GetURLPathPart(ToFolder), FoldersCreated, false, false);
      // A file is renamed on the server whatever the side says about
      // renaming folders.
      const bool Moved = Side ? Side->RenameEntry(Source, Target) : R->Move(Source, Target) == rrOK;
      // Thrown only to reach the handler below, so that a refused rename and a broken connection
      // get their result and message in one place.
      if (!Moved)
        throw std::runtime_error(R->LastErrorText.empty() ? std::string("Rename failed") : R->LastErrorText);
      Result = 0;
    } catch (const std::exception& E) {
      // A connection that is gone stops the run after this entry.
      if (Side && !Side->StillConnected()) StopRequested = true;
      // Both values are non-zero, which is all the rest of this method looks at: no companion or
      // ZIP part follows.
      Result = CheckCanceled(true, false) ? 217 : 99;
      char Address[32];
      std::snprintf(Address, sizeof Address, "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&E)));
      std::string Text = std::string(E.what()) + " of type " + typeid(E).name() + " at " + Address;
      const std::string Prefix = WideToUtf8(GetURLPathPart(Source)) + ": ";
      // Takes out each "path: " that repeats the source, as the log lines name the file anyway.
      // Prefix holds at least ": ", so every pass shortens the text and the loop ends.
      for (size_t P; (P = Text.find(Prefix)) != std::string::npos;) Text.erase(P, Prefix.size());
      // Line breaks go as well, which keeps the message on one line.
      for (size_t P; (P = Text.find_first_of("\r\n")) != std::string::npos;) Text.erase(P, 1);
      LastErrorMessage = Utf8ToWide(Side ? Side->ErrorLine(Text) : Text);
      SetCheckPoint("FILMX1");
    }
  } else {
    int32_t Error = 0;
    if (RenameFileRetryRW(Source, Target, Error)) {
      Result = 0;
    } else {
      // Error can still be 0 after a failed rename. Each branch below therefore puts a fitting
      // code in place of 0, or the caller would take the failure for success.
      Result = Error;
      // Stays true only if the target is free, the source is there and ToFolder exists or could be
      // made. A missing target folder may then have been the cause, and a second try is
      // worthwhile.
      bool Retry = true;
      if (PathExistsOnSide(Target, !RightSide)) {
        // Never replaced: in the case-sensitive name mode also not by a
        // rename that changes only the letter case.
        if (Result == 0) Result = static_cast<int32_t>(WinError::AlreadyExists);
        Retry = false;
      } else if (!PathExistsOnSide(Source, !RightSide)) {
        if (Result == 0) Result = static_cast<int32_t>(WinError::FileNotFound);
        Retry = false;
      } else {
        // Counted separately and added before Made is looked at, so folders created on the way to
        // a failure are counted too.
        int32_t Created = 0;
        const bool Made = MakeSurePathExists(ToFolder, Created);
        FoldersCreated += Created;
        if (!Made) {
          if (Result == 0) Result = static_cast<int32_t>(WinError::PathNotFound);
          Retry = false;
        }
      }
      if (Retry) {
        if (RenameFileRetryRW(Source, Target, Error)) {
          Result = 0;
        } else {
          Result = Error;
          std::unique_ptr<tMacintoshFile> File = CreateLocalFile();
          File->FileName = Source;
          std::unique_ptr<tNxFileStat> Stat = File->GetFileStat(false);
          if (Result == 0) Result = static_cast<int32_t>(WinError::AccessDenied);
          // Last resort: write protection is lifted for one more rename, and the attributes read
          // before are applied again whether or not it worked. If the file was not protected, or
          // its attributes could not be read, the error of the second try stands.
          if (Stat && File->IsWriteProtected(*Stat) && File->MakeWritable(*Stat)) {
            if (File->Rename(Target)) Result = 0;
            (void)File->ApplyFileStat(*Stat, kApplyAll);
          }
        }
      }
    }
  }

  // The log and deletions-list lines.
  const std::string Shown = DisplayPathAnsi(Source);
  // With AbbreviatedLog only failures get a log line.
  const bool WriteLine = RunLogOpen() && (Result != 0 || !AbbreviatedLog);
  if (IsRename) {
    if (WriteLine) {
      WriteLineWithErrorMark("RENAME " + Shown + "\n    to " + WideToUtf8(ToName), Result);
    }
    AddToDeletionsList(u"RENAME " + DisplayPath(Source));
    AddToDeletionsList(u"    to " + ToName);
  } else {
    if (WriteLine) {
      WriteLineWithErrorMark("MOVE " + Shown + "\n  to " + DisplayPathAnsi(ToFolder), Result);
    }
    AddToDeletionsList(u"MOVE " + DisplayPath(Source));
    AddToDeletionsList(u"  to " + DisplayPath(ToFolder));
  }
  SetCheckPoint("FILME");
  SavedError = LastErrorMessage;
  Cleanup.Armed = true;

  // The resource-fork companion follows the file (its result is not used).
  if (Result == 0 && !IsCompanion && RightSide && SplitResourceForks) {
    // The nested call passes IsCompanion as true and a part count of 0, so it stops after one
    // level. IsZipPart is handed on unchanged.
    const WideString P = ResourceForkPrefix;
    (void)MoveOrRenameFile(Side, P + Name, NormalizePathW(FromFolder + u"/" + P + FromName),
                           NormalizePathW(ToFolder + u"/" + P + ToName), FromFolder, ToFolder, P + FromName,
                           P + ToName, FoldersCreated, Traverser, FileTime, RightSide, 0, true, IsZipPart);
  }
  SetCheckPoint("FILMF");
  // The further parts of a split ZIP archive, up to the first that fails.
  if (Result == 0 && !IsCompanion && !IsZipPart && WideUpperCase(ExtractFileExtW(FromName)) == u".ZIP" &&
      RightSide && ZipPartCount > 0) {
    // Parts count from 1, beside the main file: a ZipPartCount of 3 means up to three more calls,
    // and if part 2 fails, part 3 is not tried. Result stays that of the main file.
    for (int32_t Part = 1; Part <= ZipPartCount; ++Part) {
      const WideString PartFrom = ZipPartFileName(FromName, Part);
      const WideString PartTo = ZipPartFileName(ToName, Part);
      // IsZipPart is true here, which keeps a part from looking for parts of its own, while
      // IsCompanion stays false so that its resource fork can follow it.
      const int32_t PartResult = MoveOrRenameFile(
          Side, ZipPartFileName(Name, Part), NormalizePathW(FromFolder + u"/" + PartFrom),
          NormalizePathW(ToFolder + u"/" + PartTo), FromFolder, ToFolder, PartFrom, PartTo, FoldersCreated,
          Traverser, FileTime, RightSide, 0, false, true);
      if (PartResult != 0) break;
    }
  }
  return Result;
}

namespace {

// Old and new relative path of a moved or renamed folder entry.
void MovedFolderPaths(const TFileListEntry& Folder, WideString& Old, WideString& New) {
  Old = NormalizePathW(Folder.GetFolder() + u"/" + Folder.GetFileName(false));
  // A remark with a slash is the whole new path, one without is a new name in the same folder. For
  // folder "a" and name "b", the remark "c" gives "a/c", while "x/b" gives "x/b".
  const WideString Remark = Folder.GetRemark();
  New = Remark.find(u'/') != WideString::npos ? NormalizePathW(Remark)
                                                : NormalizePathW(Folder.GetFolder() + u"/" + Remark);
}

// True when both entries are present on the same sides, which is the test for a child that can go
// along with its folder entry.
bool SameExistence(const TFileListEntry& A, const TFileListEntry& B) {
  return A.ExistsLeft() == B.ExistsLeft() && A.ExistsRight() == B.ExistsRight();
}

// An entry with this mark is passed over by MarkMovedFolderChildren when Moved is false.
constexpr uint8_t kMarkBit2 = 1u << 2;
constexpr uint8_t kMarkMovedWithFolder = 1u << 4;

// Calls Visit(Folder, Child, Old, New) for each entry after the folder entry
// at Index that lies in the folder's old place, up to the first outside it.
template <typename TVisit>
void ForEachMovedFolderChild(TCompareList* List, int32_t Index, TVisit Visit) {
  if (!List || Index < 0 || Index >= static_cast<int32_t>(List->size())) return;
  const TFileListEntry& Folder = *(*List)[Index];
  WideString Old, New;
  // Worked out once, before any visit. The folder entry must still hold its old folder and name,
  // and its remark the new place, when this is called.
  MovedFolderPaths(Folder, Old, New);
  for (size_t I = Index + 1; I < List->size(); ++I) {
    TFileListEntry& Child = *(*List)[I];
    // The first entry outside ends the walk, so children sorted elsewhere would be missed. With
    // Old "a/b", folders "a/b" and "a/b/c" are visited and "a/d" stops it.
    if (!SameOrSubPathInNameMode(Child.GetFolder(), Old)) break;
    Visit(Folder, Child, Old, New);
  }
}

}  // namespace

// A child that was to move along takes the folder from its remark and is recorded as done, so it
// is not moved a second time. Other children keep their action and only change folder: with Old
// "a/b" and New "x/b", "a/b/c" keeps "/c" and becomes "x/b/c".
void tSyncProfileRun::UpdateMovedFolderChildren(int32_t Index) {
  ForEachMovedFolderChild(CompareList.get(), Index, [](const TFileListEntry& Folder, TFileListEntry& Child,
                                                       const WideString& Old, const WideString& New) {
    if (Child.Action == cmMove && Child.InMovedFolder() && SameExistence(Child, Folder)) {
      Child.SetFolderAnsi(WideToUtf8(Child.GetRemark()));
      Child.PerformedAction = cmMove;
      Child.Action = cmNot;
    } else {
      // The old folder's part is replaced exactly, whatever the letter case
      // of other folders.
      Child.SetFolderAnsi(WideToUtf8(New + Child.GetFolder().substr(Old.size())));
    }
  });
}

// After the move, a row from the old place and one listed at the new place can name the same
// folder, each knowing one side. Where the rows together cover both sides, the idle one-sided ones
// are completed by MirrorKnownSide. The row at Index must already bear its new folder and name,
// since Top is built from it.
void tSyncProfileRun::JoinMovedFolderRows(int32_t Index) {
  if (!CompareList || Index < 0 || Index >= static_cast<int32_t>(CompareList->size())) return;
  const auto PathOf = [](const TFileListEntry& R) {
    return preprows::NormalRowFolder(R.GetFolderAnsi()) + "/" + std::string(R.GetFileNameRaw());
  };
  const std::string Top = PathOf(*(*CompareList)[static_cast<size_t>(Index)]);
  // The folder rows at or below the new place, by path; a deletion still
  // to come (or done) keeps its path out.
  std::unordered_map<std::string, std::vector<TFileListEntry*>> Rows;
  std::unordered_set<std::string> Deleted;
  for (const auto& P : *CompareList) {
    TFileListEntry& R = *P;
    if (!(R.LeftIsFolder() || R.RightIsFolder())) continue;
    std::string Path = PathOf(R);
    // The slash belongs to the comparison: for Top "x/b", the path "x/b/c" passes and "x/bc" does
    // not.
    if (Path != Top && Path.compare(0, Top.size() + 1, Top + "/") != 0) continue;
    // Must come before the next line, which moves Path away.
    if (R.Action == cmDelete || R.PerformedAction == cmDelete) Deleted.insert(Path);
    Rows[std::move(Path)].push_back(&R);
  }
  for (auto& [Path, Same] : Rows) {
    if (Same.size() < 2 || Deleted.count(Path) > 0) continue;
    const bool Left = std::any_of(Same.begin(), Same.end(), [](const TFileListEntry* R) { return R->ExistsLeft(); });
    const bool Right = std::any_of(Same.begin(), Same.end(), [](const TFileListEntry* R) { return R->ExistsRight(); });
    // If all rows are on one side, the folder really is missing on the other and nothing is
    // joined.
    if (!Left || !Right) continue;
    for (TFileListEntry* R : Same)
      if (R->Action == cmNot && R->ExistsLeft() != R->ExistsRight()) R->MirrorKnownSide();
  }
  JoinMovedFileRows(Top);
}

void tSyncProfileRun::JoinMovedFileRows(const std::string& Top) {
  const auto PathOf = [](const TFileListEntry& R) {
    return preprows::NormalRowFolder(R.GetFolderAnsi()) + "/" + std::string(R.GetFileNameRaw());
  };
  // The file rows below the new place: one came along from the old place
  // (on the side that still had the folder), the other was listed there on
  // the side that moved it. Each would copy its side over the other's.
  std::unordered_map<std::string, std::vector<TFileListEntry*>> Rows;
  for (const auto& P : *CompareList) {
    TFileListEntry& R = *P;
    // Only files known on exactly one side can form a pair.
    if (R.LeftIsFolder() || R.RightIsFolder() || R.ExistsLeft() == R.ExistsRight()) continue;
    if (R.Action != cmLeftToRight && R.Action != cmRightToLeft) continue;
    std::string Path = PathOf(R);
    if (Path.compare(0, Top.size() + 1, Top + "/") != 0) continue;
    Rows[std::move(Path)].push_back(&R);
  }
  for (auto& [Path, Same] : Rows) {
    // Exactly one left row and one right row are joined; three rows of one path, or two of the
    // same side, stay as they are.
    if (Same.size() != 2 || Same[0]->ExistsLeft() == Same[1]->ExistsLeft()) continue;
    TFileListEntry& OnLeft = *(Same[0]->ExistsLeft() ? Same[0] : Same[1]);
    TFileListEntry& OnRight = *(Same[0]->ExistsLeft() ? Same[1] : Same[0]);
    // The side that edited its file since the record wins; the version it
    // replaces is kept all the same (nothing recorded tells whether the
    // other side edited its copy after the move).
    const bool RightWins = OnRight.RightModified() && !OnLeft.LeftModified();
    TFileListEntry& Winner = RightWins ? OnRight : OnLeft;
    TFileListEntry& Loser = RightWins ? OnLeft : OnRight;
    // The winner takes over the loser's size, time and presence for the side it lacked, so one row
    // now describes the file on both sides and copies towards the loser's.
    if (RightWins) {
      Winner.LeftSize = Loser.LeftSize;
      Winner.LeftTime = Loser.LeftTime;
      Winner.SetLeftDataPresent(Loser.LeftDataPresent());
      Winner.SetExistsLeft(true);
      Winner.Action = Winner.DefaultAction = cmRightToLeft;
    } else {
      Winner.RightSize = Loser.RightSize;
      Winner.RightTime = Loser.RightTime;
      Winner.SetRightDataPresent(Loser.RightDataPresent());
      Winner.SetExistsRight(true);
      Winner.Action = Winner.DefaultAction = cmLeftToRight;
    }
    Winner.SetEditedOnBothSides(true);
    // The losing row stays in the list without an action, so the path is copied once.
    Loser.Action = Loser.DefaultAction = cmNot;
    Loser.SetRecordHeld(true);
    WriteRunLogLine("Joined after the folder move: " + Path + " (the " + (RightWins ? "right" : "left") +
                    " side's version is copied, the other one kept)");
  }
}

// With Moved, every child is made a move of its own, replacing the action it had. Without it, no
// action changes and only the mark is added.
void tSyncProfileRun::MarkMovedFolderChildren(int32_t Index, bool Moved) {
  ForEachMovedFolderChild(CompareList.get(), Index, [Moved](const TFileListEntry& Folder, TFileListEntry& Child,
                                                            const WideString& Old, const WideString& New) {
    if (Moved) {
      Child.Action = cmMove;
      Child.DefaultAction = cmMove;
      Child.SetMoveOnLeft(true);
      Child.MoveRole = 1;
      Child.AddMarks(kMarkMovedWithFolder);
      // With New "x/b" and Old "a/b", a child in "a/b/c" gives "x/b//c" before normalizing, and
      // one directly in "a/b" gives "x/b/", hence the trimming that follows.
      WideString Remark = NormalizePathW(New + u"/" + Child.GetFolder().substr(Old.size()));
      Remark = ExcludeTrailingBackslashW(Remark);
      // The size check spares a lone "/" and keeps back() from being called on an empty string.
      if (Remark.size() > 1 && Remark.back() == u'/') Remark.pop_back();
      Child.SetRemarkAnsi(WideToUtf8(Remark));
    } else if (SameExistence(Child, Folder) && Child.Action == cmMove && Child.InMovedFolder() &&
               Child.MoveOnLeft() && !Child.HasMarks(kMarkBit2)) {
      Child.AddMarks(kMarkMovedWithFolder);
    }
  });
}
