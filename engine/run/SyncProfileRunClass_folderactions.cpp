// Folder entries of the copy loop (DirAction): folders made on the side a
// copy goes to, moved or renamed as a whole (their contents released to move
// one by one when that fails), queued for the removal of emptied folders,
// given the case of their name, and given the source's attributes; with the
// results' folder counters, the run log and the file-list database kept in step.
#include <string>
#include <unordered_set>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"
#include "platform/PosixFs.h"

namespace {

bool HasSlash(const WideString& Text) { return Text.find(u'/') != WideString::npos; }

std::string RightAligned(const std::string& Text, size_t Width) {
  return Text.size() >= Width ? Text : std::string(Width - Text.size(), ' ') + Text;
}

bool IsLeftToRightCreate(TCopyMode M) {
  return M == cmLeftToRight || M == cmLeftToRightAfterRename || M == cmRenameLeftCopyBoth ||
         M == cmRenameRightCopyBoth;
}

bool IsRightToLeftCreate(TCopyMode M) {
  return M == cmRightToLeft || M == cmRightToLeftAfterRename || M == cmRenameLeftCopyBoth ||
         M == cmRenameRightCopyBoth;
}

}  // namespace

void tSyncProfileRun::DirAction(CopyPhaseState& State, TFileListEntry& Entry) {
  SetCheckPoint("CopMai3e");
  if (Entry.PerformedAction == cmNot || Entry.PerformedAction == cmUnsuccessful)
    NotifyOperation(u"Processing " + State.RelativePath);
  TimingLogLine(std::string(": DirAction ") + CopyModeName(Entry.Action) +
            ", UseZipPackages=" + (UseZIPPackages ? "TRUE" : "FALSE"));
  State.EntryResult = 0;
  if (IsLeftToRightCreate(Entry.Action)) (void)CreateFolderRight(State, Entry);
  SetCheckPoint("CopMai3fgX");
  if (IsRightToLeftCreate(Entry.Action)) (void)CreateFolderLeft(State, Entry);
  SetCheckPoint("CopMai3j");
  switch (Entry.Action) {
    case cmMove:
      FolderMovePlace(State, Entry);
      break;
    case cmDelete:
    case cmDeleteFromSource:
      FolderDeleteMark(State, Entry);
      break;
    case cmAdjustCase:
      SetCheckPoint("CopMai3n");
      (void)AdjustCaseByRename(State, Entry, State.SourcePath, State.DestPath);
      RecordFolderInDatabase(Entry.GetRelativePathName(true), LeftToRight ? Entry.LeftTime : Entry.RightTime);
      break;
    case cmAdjustFolderTime: case cmOwner: case cmGroup: case cmPermissions: case cmOwnPerm: case cmGrpPerm:
    case cmAttributes:
      FolderMetadata(State, Entry);
      break;
    case cmRename:
      FolderRename(State, Entry);
      break;
    default:
      break;
  }
  if (Entry.Action != cmNot) {
    Entry.PerformedAction = Entry.Action;
    Entry.Action = cmNot;
  }
  TimingLogLine(": End of DirAction");
}

void tSyncProfileRun::RecordFolderInDatabase(const WideString& RelativePath, int64_t FileTime) {
  tSyncDatabase* Db = RunDatabase();
  if (!Db || RelativePath.empty()) return;
  // A volume index of 0 would stand for every volume: only known sides.
  if (Db->LeftVolIdx > 0) Db->MakeSurePathExists(RelativePath, Db->LeftVolIdx, FileTime, false);
  if (Db->RightVolIdx > 0) Db->MakeSurePathExists(RelativePath, Db->RightVolIdx, FileTime, false);
}

bool tSyncProfileRun::CreateFolderOnSide(CopyPhaseState& State, TFileListEntry& Entry, bool RightSide) {
  tSyncResults& R = ResultsOf(State);
  tSyncDatabase* Db = RunDatabase();
  int32_t& Created = RightSide ? R.FoldersCreatedOnRight : R.FoldersCreatedOnLeft;
  const int32_t DbVolume = Db ? (RightSide ? Db->LeftVolIdx : Db->RightVolIdx) : 0;
  int64_t SourceTime = RightSide ? Entry.LeftTime : Entry.RightTime;
  // No folder is made: only moved files are carried out, the right side is
  // flat, or ZIP packages hold the files (unless empty folders are unzipped
  // remotely).
  const bool Skip = OnlyMovedFilesChosen() ||
                    (RightSide && (FlatRightSide || (UseZIPPackages && !(UseRemoteUnzipService && CreateEmptyFolders))));
  if (Skip) {
    if (Db && DbVolume > 0) Db->MakeSurePathExists(State.RelativePath, DbVolume, SourceTime, false);
    return false;
  }
  const int32_t SavedCreatedCount = Created;
  bool FolderCreated = false;
  const WideString& Target = RightSide ? State.DestPath : State.SourcePath;
  const WideString& Source = RightSide ? State.SourcePath : State.DestPath;
  const WideString Base = RightSide ? Entry.GetOtherBaseFolder() : Entry.GetBaseFolder();
  if (IsRemotePath(Base)) {
    SetCheckPoint(RightSide ? "CopMai3f" : "CopMai3h");
    tNxFolderTraverse* Remote = UnwrapRemoteTraverser(RightSide ? RightTraverser.get() : LeftTraverser.get());
    for (int Try = 0; Try < 2 && !FolderCreated; ++Try) {
      try {
        int32_t Count = 0;
        FolderCreated = Remote && Remote->MakeSureFolderExists(GetURLPathPart(Target), Count, false, false);
        if (FolderCreated) Created += Count;
      } catch (const std::exception&) {
        FolderCreated = false;
      }
    }
    if (!FolderCreated) {
      const std::string Text = "Error creating folder. It's possible that the server does not allow this name:";
      WriteRunLogLine(Text + "\n" + DisplayPathAnsi(Target));
      {
        std::lock_guard<tSyncResults> Guard(R);
        ++R.FilesWithErrors;
      }
      // The copy loop reports the access-problem list at its end.
      if (!ErrorFileList) ErrorFileList = std::make_unique<TElWideStrings>();
      ErrorFileList->Add(Utf8ToWide(Text + "\r\n") + DisplayPath(Target));
    }
    if (RightSide) SetCheckPoint("CopMai3fX");
  } else {
    SetCheckPoint(RightSide ? "CopMai3g" : "CopMai3i");
    const bool Security = !State.MultiPass || State.PassNumber == 6;
    const std::string Reason =
        std::string(RightSide ? "Dir Action 1 " : "Dir Action 2 ") + CopyModeName(Entry.Action);
    FolderCreated = EnsureOrCreateFolder(Source, Target, Created, RightSide ? cmLeftToRight : cmRightToLeft, Security,
                                         Reason, RightSide);
  }
  if (RightSide) SetCheckPoint("CopMai3fg6");
  Entry.PerformedAction = Entry.Action;
  // Moving files may leave the source folder empty.
  if (FolderCreated && MoveFilesMode != tMoveModes::mmCopy && RemoveEmptyFolders)
    (void)AddFolderToCheck(RightSide ? LeftFoldersToRemove.get() : RightFoldersToRemove.get(), Source, true);
  if (RightSide) SetCheckPoint("CopMai3fg7");
  if (Created > SavedCreatedCount) {
    UpdateEntryAfterCopying(Entry, Copier.get());
    if (!AbbreviatedLog) WriteRunLogLine("Created folder: " + DisplayPathAnsi(Target));
  } else if (Db) {
    if (RightSide) SetCheckPoint("CopMai3fg8");
    const int32_t Volume = RightSide ? Db->RightVolIdx : Db->LeftVolIdx;
    if (Volume > 0) Db->MakeSurePathExists(State.RelativePath, Volume, SourceTime, false);
    if (RightSide) SetCheckPoint("CopMai3fg9");
  }
  if (!FolderCreated && !IsRemotePath(Base)) State.EntryResult = GetLastError() != 0 ? GetLastError() : 5;
  return FolderCreated;
}

bool tSyncProfileRun::CreateFolderRight(CopyPhaseState& State, TFileListEntry& Entry) {
  return CreateFolderOnSide(State, Entry, true);
}

bool tSyncProfileRun::CreateFolderLeft(CopyPhaseState& State, TFileListEntry& Entry) {
  return CreateFolderOnSide(State, Entry, false);
}

void tSyncProfileRun::FolderMovePlace(CopyPhaseState& State, TFileListEntry& Entry) {
  if (!Entry.MoveOnLeft() || Entry.GetRemark().empty()) return;
  tSyncResults& R = ResultsOf(State);
  if (Entry.ExistsLeft()) {
    SetCheckPoint("CopMai3l");
    (void)SyncMakeSurePathExists(State.TargetLeftPath, R.FoldersCreatedOnLeft, false, true);
    if (RemoveEmptyFolders) (void)AddFolderToCheck(LeftFoldersToRemove.get(), State.SourcePath, false);
  } else {
    SetCheckPoint("CopMai3k");
    (void)SyncMakeSurePathExists(State.TargetRightPath, R.FoldersCreatedOnRight, true, true);
    if (RemoveEmptyFolders) (void)AddFolderToCheck(RightFoldersToRemove.get(), State.DestPath, false);
  }
}

void tSyncProfileRun::FolderDeleteMark(CopyPhaseState& State, TFileListEntry& Entry) {
  const bool LeftFolders = !LeftTraverser || LeftTraverser->SupportsFolders();
  const bool RightFolders = !RightTraverser || RightTraverser->SupportsFolders();
  if (!((Entry.ExistsLeft() && LeftFolders) || (Entry.ExistsRight() && RightFolders))) return;
  if (Entry.Action == Entry.PerformedAction) return;
  const WideString Name = Entry.GetFileName(false);
  if (QuestionDecided[3] && !QuestionAllowed[3]) {
    WriteRunLogLine("Folder not deleted " + DisplayPathAnsi(NormalizePathW(State.DestFolderPath + u"/" + Name)) + " (" +
                    (Unattended ? "confirmation to delete files is missing in profile's Safety settings"
                                : "confirmation denied by user") +
                    ")");
    // Refused: the folder stays and is not recorded as deleted.
    Entry.PerformedAction = cmSkipped;
    Entry.Action = cmNot;
    return;
  }
  const bool FromSource = Entry.Action == cmDeleteFromSource;
  if ((Entry.ExistsRight() || (FromSource && RightToLeft)) && RightFolders &&
      AddFolderToCheck(RightFoldersToRemove.get(), State.DestPath, true))
    WriteRunLogLine("Folder deletion will be attempted: " +
                    DisplayPathAnsi(NormalizePathW(State.DestFolderPath + u"/" + Name)));
  if ((Entry.ExistsLeft() || (FromSource && LeftToRight)) && LeftFolders &&
      AddFolderToCheck(LeftFoldersToRemove.get(), State.SourcePath, true))
    WriteRunLogLine("Folder deletion will be attempted: " +
                    DisplayPathAnsi(NormalizePathW(Entry.GetBaseFolder() + u"/" + Entry.GetFolder() + u"/" + Name)));
  Entry.PerformedAction = Entry.Action;
}

void tSyncProfileRun::FolderMetadata(CopyPhaseState& State, TFileListEntry& Entry) {
  SetCheckPoint("CopMai3o");
  tSyncResults& R = ResultsOf(State);
  const bool Security = !State.MultiPass || State.PassNumber == 6;
  const std::string Name = CopyModeName(Entry.Action);
  bool Done;
  const WideString& From = LeftToRight ? State.SourcePath : State.DestPath;
  const WideString& To = LeftToRight ? State.DestPath : State.SourcePath;
  const bool Logged = Entry.Action != cmAdjustFolderTime && RunLogOpen() && !IsRemotePath(From) && !IsRemotePath(To);
  const std::string Changes = Logged ? MetadataChanges(From, To) : std::string();
  if (LeftToRight)
    Done = EnsureOrCreateFolder(State.SourcePath, State.DestPath, R.FoldersCreatedOnRight, Entry.Action, Security,
                                "Dir Action 3 " + Name, true);
  else
    Done = EnsureOrCreateFolder(State.DestPath, State.SourcePath, R.FoldersCreatedOnLeft, Entry.Action, Security,
                                "Dir Action 4 " + Name, false);
  if (Logged)
    WriteRunLogLine(std::string(Done ? "Metadata " : "Metadata ERROR ") + (LeftToRight ? "L->R " : "L<-R ") +
                    DisplayPathAnsi(State.SourcePath) + " (" + Changes + ")");
  if (!Done) State.EntryResult = GetLastError() != 0 ? GetLastError() : 5;
  RecordFolderInDatabase(Entry.GetRelativePathName(true), LeftToRight ? Entry.LeftTime : Entry.RightTime);
}

void tSyncProfileRun::FolderRename(CopyPhaseState& State, TFileListEntry& Entry) {
  const WideString Remark = Entry.GetRemark();
  if (!Entry.MoveOnLeft() || Remark.empty() || Entry.InMovedFolder()) return;
  tSyncResults& R = ResultsOf(State);
  const bool Slash = HasSlash(Remark);
  const bool OnRight = Entry.ExistsRight();
  int32_t RenameResult = 3;
  WideString RenameErrorText;
  try {
    const WideString& Target = OnRight ? State.TargetRightPath : State.TargetLeftPath;
    (void)SyncMakeSurePathExists(ExtractFilePathW(Target), OnRight ? R.FoldersCreatedOnRight : R.FoldersCreatedOnLeft,
                                 OnRight, true);
    FolderMoveSource = OnRight ? State.DestPath : State.SourcePath;
    FolderMoveTarget = Slash ? Target : Remark;
    FolderMoveName = FolderMoveSource;
    int32_t Ignore[2] = {0, 0};
    if (RealtimeMonitor && !RealtimeFolderMode && RealtimeMonitor->MonitorIsValid("R8")) {
      if (Slash) {
        Ignore[0] = RealtimeMonitor->AddIgnoreItem(2, FolderMoveSource, OnRight);
        Ignore[1] = RealtimeMonitor->AddIgnoreItem(1, FolderMoveTarget, OnRight);
      } else {
        Ignore[0] = RealtimeMonitor->AddIgnoreItem(4, FolderMoveSource, OnRight);
      }
    }
    struct IgnoreEnd {
      IRunMonitor* Monitor;
      int32_t* Items;
      ~IgnoreEnd() {
        const char* Tags[2] = {"R9", "R10"};
        for (int I = 0; I < 2; ++I)
          if (Items[I] > 0 && Monitor && Monitor->MonitorIsValid(Tags[I]))
            Monitor->SetIgnoreItemTime(Items[I], NowLocal() + 10.0 / 86400.0);
      }
    } EndIgnore{RealtimeMonitor, Ignore};
    tNxFolderTraverse* Traverser = OnRight ? RightTraverser.get() : LeftTraverser.get();
    const bool Exists =
        Traverser ? Traverser->FolderExists(FolderMoveSource, false) : DirectoryExistsW(FolderMoveSource);
    if (Exists) {
      if (Traverser) {
        RenameResult = Traverser->Rename(FolderMoveSource, FolderMoveTarget);
      } else {
        const WideString Full =
            Slash ? FolderMoveTarget : NormalizePathW(ExtractFilePathW(FolderMoveSource) + u"/" + FolderMoveTarget);
        RenameResult = RenameFileW(FolderMoveSource, Full) ? 0 : 3;
      }
    } else {
      // The folder left its old place: it is made at its new place.
      State.RelativePath = State.TargetRelativePath;
      State.SourcePath = State.TargetLeftPath;
      State.DestPath = State.TargetRightPath;
      Entry.Action = OnRight ? cmLeftToRight : cmRightToLeft;
      if (OnRight ? CreateFolderRight(State, Entry) : CreateFolderLeft(State, Entry)) RenameResult = 0;
    }
  } catch (const std::exception& E) {
    RenameResult = 3;
    RenameErrorText = Utf8ToWide(E.what());
  }

  if (RenameResult == 0) {
    {
      std::lock_guard<tSyncResults> Guard(R);
      if (Entry.ExistsLeft()) ++R.FoldersMovedOnLeft;
      if (Entry.ExistsRight()) ++R.FoldersMovedOnRight;
    }
    WriteRunLogLine(std::string(Slash ? "Moved folder  " : "Renamed folder") + " " + DisplayPathAnsi(FolderMoveSource) +
                    "\n" + RightAligned("to", 14) + " " + DisplayPathAnsi(FolderMoveTarget));
    // The entry's new relative path: the remark, or its name in the folder.
    const WideString NewRelative =
        Slash ? NormalizePathW(Remark) : NormalizePathW(Entry.GetFolder() + u"/" + Remark);
    if (tSyncDatabase* Db = RunDatabase()) {
      Db->Lock("RC2");
      try {
        Db->DeleteChildEntries(State.RelativePath, false);
        Entry.MirrorKnownSide();
        int64_t Time = Entry.LeftTime;
        if (Db->LeftVolIdx > 0) Db->MakeSurePathExists(NewRelative, Db->LeftVolIdx, Time, false);
        if (Db->RightVolIdx > 0) Db->MakeSurePathExists(NewRelative, Db->RightVolIdx, Time, false);
      } catch (const std::exception& E) {
        WriteRunLogLine("Database Exception " + ExceptionClassName(E) + ": " + E.what());
      }
      Db->Unlock();
    }
    UpdateMovedFolderChildren(State.EntryIndex);
    if (Slash) {
      Entry.SetFileName(ExtractFileNameW(Remark));
      WideString Folder = NormalizePathW(Remark);
      Folder.resize(Folder.rfind(u'/') == WideString::npos ? 0 : Folder.rfind(u'/'));
      if (!Folder.empty() && Folder[0] != u'/') Folder.insert(0, u"/");
      Entry.SetFolderAnsi(WideToUtf8(Folder));
    } else {
      Entry.SetFileName(Remark);
    }
    Entry.Action = cmNot;
    Entry.PerformedAction = cmRename;
    return;
  }
  WriteRunLogLine("Cannot move or rename folder " + DisplayPathAnsi(FolderMoveSource));
  WriteRunLogLine(RightAligned("to", 28) + " " + DisplayPathAnsi(FolderMoveTarget));
  if (!RenameErrorText.empty()) WriteRunLogLine(std::string(28, ' ') + " " + WideToUtf8(RenameErrorText));
  WriteRunLogLine("Child items will be moved individually instead.");
  MarkMovedFolderChildren(State.EntryIndex, false);
}

void tSyncProfileRun::FinishCreatedFolders() {
  if (!CompareList || !CreatedFolders || CreatedFolders->Count() == 0) return;
  const auto Key = [](const WideString& Path) {
    WideString K = NormalizePathW(Path, u'/');
    while (K.size() > 1 && K.back() == u'/') K.pop_back();
    return K;
  };
  std::unordered_set<WideString> Created;
  for (int32_t I = 0; I < CreatedFolders->Count(); ++I) Created.insert(Key(CreatedFolders->Get(I)));
  // The status read here serves MatchMacAttributes too (no second read).
  const auto IsFolderItself = [](const WideString& Path, PosixStat& St) {
    return StatPath(WideToUtf8(Path), false, St) == 0 && IsFolderMode(St.st_mode);
  };
  PosixStat SourceStatus, DestStatus;
  // The list is in path order, so from its end every folder comes after
  // the folders inside it.
  for (auto It = CompareList->rbegin(); It != CompareList->rend(); ++It) {
    const TFileListEntry& E = **It;
    if (!(E.LeftIsFolder() || E.RightIsFolder()) || E.LeftIsSymlink() || E.RightIsSymlink()) continue;
    const WideString Rel = E.GetRelativePathName(true);
    const WideString Left = Key(E.GetBaseFolder() + u"/" + Rel);
    const WideString Right = Key(E.GetOtherBaseFolder() + u"/" + Rel);
    const bool ToRight = Created.count(Right) > 0, ToLeft = Created.count(Left) > 0;
    if (ToRight == ToLeft) continue;
    const WideString& Source = ToRight ? Left : Right;
    const WideString& Dest = ToRight ? Right : Left;
    if (IsRemotePath(Source) || IsRemotePath(Dest) || !IsFolderItself(Source, SourceStatus) ||
        !IsFolderItself(Dest, DestStatus))
      continue;
    MatchMacAttributes(Source, Dest, ToRight ? cmLeftToRight : cmRightToLeft, false, ToRight, true, true,
                       &SourceStatus, &DestStatus);
  }
}
