// Folder entries of the copy loop (DirAction): folders made on the side a
// copy goes to, moved or renamed as a whole (their contents released to move
// one by one when that fails), queued for the removal of emptied folders,
// given the case of their name, and given the source's attributes; with the
// results' folder counters, the run log and the file-list database kept in step.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <string>
#include <unordered_set>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxBufferTextFile.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_filetimes.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/Thread.h"
#include "platform/WinErrors.h"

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
    if (FolderCreated) {
      // Its mode and time come from its source once it is filled.
      std::lock_guard<std::mutex> Guard(LocalFoldersLock);
      if (!CreatedFolders) CreatedFolders = std::make_unique<TElWideStrings>();
      CreatedFolders->Add(Target);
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
  // Two-way, the pairing mark says which side gives its metadata.
  const bool ToRight = LeftToRight && !Entry.HasMarks(mkPairing);
  const WideString& From = ToRight ? State.SourcePath : State.DestPath;
  const WideString& To = ToRight ? State.DestPath : State.SourcePath;
  const bool Logged = Entry.Action != cmAdjustFolderTime && RunLogOpen() && !IsRemotePath(From) && !IsRemotePath(To);
  const std::string Changes = Logged ? MetadataChanges(From, To) : std::string();
  if (ToRight)
    Done = EnsureOrCreateFolder(State.SourcePath, State.DestPath, R.FoldersCreatedOnRight, Entry.Action, Security,
                                "Dir Action 3 " + Name, true);
  else
    Done = EnsureOrCreateFolder(State.DestPath, State.SourcePath, R.FoldersCreatedOnLeft, Entry.Action, Security,
                                "Dir Action 4 " + Name, false);
  const int64_t Code = Done ? 0 : (GetLastError() != 0 ? GetLastError() : 5);
  // The reason's text at once: a link it names is this thread's latest.
  if (Logged)
    WriteRunLogLine(std::string(Done ? "Metadata " : "Metadata ERROR ") + (ToRight ? "L->R " : "L<-R ") +
                    DisplayPathAnsi(State.SourcePath) + " (" + Changes + ")" +
                    (Done ? std::string() : ": " + ErrorCodeToText(Code, true)));
  if (!Done) State.EntryResult = Code;
  if (Done) Entry.CarryAccess(ToRight);
  // A status change made counts, one refused or not made too, apart.
  if (Entry.Action != cmAdjustFolderTime && Entry.Action != cmAttributes) {
    std::lock_guard<tSyncResults> Guard(R);
    ++(Done ? R.SecurityCopied : R.SecurityFailed);
  }
  RecordFolderInDatabase(Entry.GetRelativePathName(true), ToRight ? Entry.LeftTime : Entry.RightTime);
  // The change moved the written side's status-change time: both sides are
  // recorded afresh, so the next run takes neither for changed by its user.
  if (Done && Entry.ExistsLeft() && Entry.ExistsRight())
    if (tSyncDatabase* Db = RunDatabase(); Db && Db->IsOpen)
      Db->UpdateFolderExists(NormalizePathW(u"/" + Entry.GetRelativePathName(true)), false);
}

void tSyncProfileRun::FolderRename(CopyPhaseState& State, TFileListEntry& Entry) {
  const WideString Remark = Entry.GetRemark();
  if (!Entry.MoveOnLeft() || Remark.empty() || Entry.InMovedFolder()) return;
  tSyncResults& R = ResultsOf(State);
  const bool Slash = HasSlash(Remark);
  const bool OnRight = Entry.ExistsRight();
  int32_t RenameResult = 3;
  bool RenamedWhole = false;  // the folder with its content, not made anew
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
      RenamedWhole = RenameResult == 0;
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
    if (RenamedWhole) JoinMovedFolderRows(State.EntryIndex);
    return;
  }
  WriteRunLogLine("Cannot move or rename folder " + DisplayPathAnsi(FolderMoveSource));
  WriteRunLogLine(RightAligned("to", 28) + " " + DisplayPathAnsi(FolderMoveTarget));
  if (!RenameErrorText.empty()) WriteRunLogLine(std::string(28, ' ') + " " + WideToUtf8(RenameErrorText));
  WriteRunLogLine("Child items will be moved individually instead.");
  MarkMovedFolderChildren(State.EntryIndex, false);
}

namespace {

// A created folder that gets its source's metadata, and the log lines
// written meanwhile (by a helper thread).
struct TFolderFinish {
  WideString Source, Dest;
  bool ToRight = true;
  size_t Depth = 0;  // slashes in its relative path
  int64_t ListedTime = 0;  // the source's time in the list (upper half 0: none)
  std::string Lines;
};

bool FolderFinishHasTime(int64_t FileTime) { return (static_cast<uint64_t>(FileTime) >> 32) != 0; }

// The helper threads of FinishCreatedFolders for Count folders, and the
// folders that make one more worth starting.
constexpr size_t kFinishThreads = 4;
constexpr size_t kFoldersPerFinishThread = 32;

}  // namespace

void tSyncProfileRun::FinishCreatedFolders() {
  if (!CompareList || !CreatedFolders || CreatedFolders->Count() == 0) return;
  const auto Key = [](const WideString& Path) {
    WideString K = NormalizePathW(Path, u'/');
    while (K.size() > 1 && K.back() == u'/') K.pop_back();
    return K;
  };
  // Above: the folders that hold a created one. A server makes the missing
  // levels of a path at once without saying which, so a folder missing
  // from its side's listing that now holds a created one was made with it.
  std::unordered_set<WideString> Created, Above;
  for (int32_t I = 0; I < CreatedFolders->Count(); ++I) {
    const WideString K = Key(CreatedFolders->Get(I));
    Created.insert(K);
    for (size_t Slash = K.rfind(u'/'); Slash != WideString::npos && Slash > 0; Slash = K.rfind(u'/', Slash - 1))
      if (!Above.insert(K.substr(0, Slash)).second) break;  // and the folders above it too
  }
  // The list is in path order, so from its end every folder comes after
  // the folders inside it.
  std::vector<TFolderFinish> Work;
  bool AnyRemote = false;
  for (auto It = CompareList->rbegin(); It != CompareList->rend(); ++It) {
    const TFileListEntry& E = **It;
    if (!(E.LeftIsFolder() || E.RightIsFolder()) || E.LeftIsSymlink() || E.RightIsSymlink()) continue;
    const WideString Rel = E.GetRelativePathName(true);
    WideString Left = Key(E.GetBaseFolder() + u"/" + Rel);
    WideString Right = Key(E.GetOtherBaseFolder() + u"/" + Rel);
    const bool ToRight = Created.count(Right) > 0 || (!E.ExistsRight() && Above.count(Right) > 0);
    const bool ToLeft = Created.count(Left) > 0 || (!E.ExistsLeft() && Above.count(Left) > 0);
    if (ToRight == ToLeft) continue;
    TFolderFinish F;
    F.Source = ToRight ? std::move(Left) : std::move(Right);
    F.Dest = ToRight ? std::move(Right) : std::move(Left);
    F.ToRight = ToRight;
    F.ListedTime = ToRight ? E.LeftTime : E.RightTime;
    AnyRemote = AnyRemote || IsRemotePath(F.Source) || IsRemotePath(F.Dest);
    F.Depth = static_cast<size_t>(std::count(Rel.begin(), Rel.end(), u'/'));
    Work.push_back(std::move(F));
  }
  // The status read here serves MatchMacAttributes too (no second read).
  const auto Finish = [this](const TFolderFinish& F) {
    if (IsRemotePath(F.Source) || IsRemotePath(F.Dest)) {
      FinishFolderAcrossSides(F.Source, F.Dest, F.ToRight, F.ListedTime);
      return;
    }
    PosixStat SourceStatus, DestStatus;
    const auto IsFolderItself = [](const WideString& Path, PosixStat& St) {
      return StatPath(WideToUtf8(Path), false, St) == 0 && IsFolderMode(St.st_mode);
    };
    if (!IsFolderItself(F.Source, SourceStatus) || !IsFolderItself(F.Dest, DestStatus)) return;
    MatchMacAttributes(F.Source, F.Dest, F.ToRight ? cmLeftToRight : cmRightToLeft, false, F.ToRight, true, true,
                       &SourceStatus, &DestStatus);
  };
  // A remote side's traverser serves one thread at a time.
  const size_t Threads = AnyRemote ? 1 :
      std::min({kFinishThreads, static_cast<size_t>(std::max<int32_t>(1, UsableProcessorCount())),
                Work.size() / kFoldersPerFinishThread});
  if (Threads <= 1) {
    for (const TFolderFinish& F : Work) Finish(F);
    return;
  }
  // Many folders: those of one depth at once on a few threads, the deepest
  // first, so that a folder still comes after the folders inside it (a
  // mode without search permission set on it earlier would keep an
  // ordinary user from its subfolders). Each folder's log lines are kept
  // and written in the order of the list.
  std::vector<size_t> Order(Work.size());
  for (size_t I = 0; I < Order.size(); ++I) Order[I] = I;
  std::stable_sort(Order.begin(), Order.end(), [&](size_t A, size_t B) { return Work[A].Depth > Work[B].Depth; });
  const TNameTagSettings Tags = GetNameTagSettings();
  const bool LogWasOpen = RunLogOpen();
  std::atomic<size_t> Next{0};
  size_t LevelEnd = 0;
  std::mutex FailedMutex;
  size_t FailedAt = Work.size();
  std::exception_ptr Failure;
  const auto Helper = [&] {
    SetNameTagSettings(Tags);
    ::RunLogOpen() = LogWasOpen;
    TNxBufferTextFileClass Collector;
    if (LogWasOpen) {
      Collector.AssignText(RunLog());
      (void)RunLog().Rewrite(std::string());
    }
    for (size_t At = Next.fetch_add(1); At < LevelEnd; At = Next.fetch_add(1)) {
      TFolderFinish& F = Work[Order[At]];
      try {
        Finish(F);
      } catch (...) {
        std::lock_guard<std::mutex> Lock(FailedMutex);
        if (Order[At] < FailedAt) {
          FailedAt = Order[At];
          Failure = std::current_exception();
        }
      }
      for (int32_t I = 0; I < Collector.Lines.Count(); ++I) F.Lines += Collector.Lines.Strings(I);
      Collector.Lines.Clear();
    }
    if (LogWasOpen) (void)RunLog().Close();
    ::RunLogOpen() = false;
    (void)IOResult();
  };
  for (size_t Level = 0; Level < Order.size(); Level = LevelEnd) {
    LevelEnd = Level;
    while (LevelEnd < Order.size() && Work[Order[LevelEnd]].Depth == Work[Order[Level]].Depth) ++LevelEnd;
    Next.store(Level);
    const size_t Count = std::min(Threads, (LevelEnd - Level + kFoldersPerFinishThread - 1) / kFoldersPerFinishThread);
    // This thread waits: its log is the run's, not one whose lines are kept.
    std::vector<std::thread> Running;
    for (size_t T = 0; T < Count; ++T) {
      try {
        Running.emplace_back(Helper);
      } catch (const std::system_error&) {
        break;  // the threads there are take the folders
      }
    }
    for (std::thread& T : Running) T.join();
    // No thread to spare: the folders are done here, their lines logged at once.
    for (size_t At = Next.load(); At < LevelEnd; ++At) Finish(Work[Order[At]]);
  }
  if (RunLogOpen()) {
    std::string Block;
    for (size_t I = 0; I < Work.size() && I < FailedAt; ++I) Block += Work[I].Lines;
    if (!Block.empty()) (void)RunLog().Write(Block);
  }
  if (Failure) std::rethrow_exception(Failure);
}

void tSyncProfileRun::FinishFolderAcrossSides(const WideString& Source, const WideString& Dest, bool ToRight,
                                              int64_t ListedTime) {
  // What the source has: a local folder's own status; a remote side's mode
  // where its server reports one, and the time it listed.
  bool HaveMode = false;
  uint32_t Mode = 0;
  int64_t Time = FolderFinishHasTime(ListedTime) ? ListedTime : 0;
  if (IsRemotePath(Source)) {
    tNxFolderTraverse* From = UnwrapRemoteTraverser(ToRight ? LeftTraverser.get() : RightTraverser.get());
    HaveMode = From && From->ReadItemMode(GetURLPathPart(Source), Mode);
  } else {
    PosixStat St;
    if (StatPath(WideToUtf8(Source), false, St) != 0 || !IsFolderMode(St.st_mode)) return;
    HaveMode = true;
    Mode = St.st_mode & 07777;
    Time = FileTimeFromTimespec(St.st_mtim);
  }
  if (IsRemotePath(Dest)) {
    // A folder made on a server has the server's usual mode: it keeps that
    // where the source reports none.
    if (!HaveMode) return;
    tNxFolderTraverse* To = UnwrapRemoteTraverser(ToRight ? RightTraverser.get() : LeftTraverser.get());
    if (To && To->KeepsItemModes() && !To->SetItemModeAndTime(GetURLPathPart(Dest), Mode, Time))
      WriteRunLogLine("Could not set the permissions and time of folder " + DisplayPathAnsi(Dest));
    return;
  }
  // A local folder made private while it was filled takes the usual mode
  // of a new folder where the source reports none.
  if (!HaveMode) Mode = 0777 & ~ProcessUmask();
  PosixFd Held;
  PosixStat St;
  if (OpenItem(WideToUtf8(Dest), false, Held) != 0 || StatOpenItem(Held.Get(), St) != 0 || !IsFolderMode(St.st_mode))
    return;
  int Code = ChangeItemMode(Held.Get(), Mode, true);
  if (Code == 0 && Time != 0) {
    const timespec Times[2] = {FileTimeToTimespec(Time), FileTimeToTimespec(Time)};
    Code = SetItemTimes(Held.Get(), Times);
  }
  if (Code != 0)
    WriteRunLogLine("Could not set the permissions and time of folder " + DisplayPathAnsi(Dest) + ": " + ErrnoText(Code));
}

namespace {

// A folder of one side as it is now, reached through its base's descriptor.
struct TFolderNow {
  PosixFd Item;
  PosixStat Status;
};

bool OpenFolderNow(const WideString& Path, TFolderNow& Out) {
  return OpenItem(WideToUtf8(Path), false, Out.Item) == 0 && StatOpenItem(Out.Item.Get(), Out.Status) == 0 &&
         IsFolderMode(Out.Status.st_mode);
}

// What the listing saw of one side's folder: whether it was there, and its
// modification time (a file time).
struct TFolderListed {
  bool There = false;
  int64_t Time = 0;
};

void TakeFolderTimes(TFolderNow& Dest, const timespec& Modified, const timespec& Accessed) {
  const timespec Times[2] = {Accessed, Modified};
  (void)SetItemTimes(Dest.Item.Get(), Times);
}

// Gives one folder pair its source's times (FollowFolderTimes says which).
void FollowFolderPair(TFolderNow& Left, TFolderNow& Right, const TFolderListed& LeftListed,
                      const TFolderListed& RightListed, bool LeftToRight, bool RightToLeft) {
  const int64_t LeftNow = FileTimeFromTimespec(Left.Status.st_mtim);
  const int64_t RightNow = FileTimeFromTimespec(Right.Status.st_mtim);
  if (LeftNow == RightNow) return;
  // A side the listing did not see there was made by the run.
  const bool LeftChanged = !LeftListed.There || LeftNow != LeftListed.Time;
  const bool RightChanged = !RightListed.There || RightNow != RightListed.Time;
  if (LeftToRight != RightToLeft) {
    TFolderNow& Source = LeftToRight ? Left : Right;
    if (LeftToRight ? RightChanged : LeftChanged)
      TakeFolderTimes(LeftToRight ? Right : Left, Source.Status.st_mtim, Source.Status.st_atim);
    return;
  }
  if (RightChanged && !LeftChanged) {
    TakeFolderTimes(Right, Left.Status.st_mtim, Left.Status.st_atim);
  } else if (LeftChanged && !RightChanged) {
    TakeFolderTimes(Left, Right.Status.st_mtim, Right.Status.st_atim);
  } else if (LeftChanged && RightChanged) {
    // Both sides changed: the later of the times the listing saw (a side
    // it did not see has none of its own).
    int64_t Time = 0;
    if (LeftListed.There) Time = LeftListed.Time;
    if (RightListed.There && (Time == 0 || RightListed.Time > Time)) Time = RightListed.Time;
    if (Time == 0) return;
    const timespec Modified = FileTimeToTimespec(Time);
    const timespec Omit{0, UTIME_OMIT};
    TakeFolderTimes(Left, Modified, Omit);
    TakeFolderTimes(Right, Modified, Omit);
  }
}

// Whether the run did (or tried) something to the entry's item that may
// have changed its folder: an item made, replaced, removed or renamed there
// (a finished copy leaves its row undetermined, to be compared again).
bool RunActedOn(const TFileListEntry& E) {
  const auto Acts = [](TCopyMode M) { return M != cmNot && M != cmSkipped; };
  return Acts(E.Action) || Acts(E.PerformedAction) || E.MoveRole != 0;
}

// A folder's path below the bases in one form ("" for the bases).
WideString FolderKey(const WideString& Rel) {
  WideString Key = NormalizePathW(u"/" + Rel);
  while (!Key.empty() && Key.front() == u'/') Key.erase(0, 1);
  while (!Key.empty() && Key.back() == u'/') Key.pop_back();
  return Key;
}

}  // namespace

void tSyncProfileRun::FollowFolderTimes() {
  if (!CompareList || CompareList->empty() || FlatRightSide || (UseZIPPackages && !UseRemoteUnzipService)) return;
  if (!LeftToRight && !RightToLeft) return;
  const TFileListEntry& Any = *CompareList->front();
  const WideString LeftBase = Any.GetBaseFolder(), RightBase = Any.GetOtherBaseFolder();
  if (IsRemotePath(LeftBase) || IsRemotePath(RightBase)) return;
  // Only the folders the run acted in are looked at: a folder made or
  // acted on itself, and the folder holding each item acted on. A run that
  // changed nothing makes no call at all.
  std::unordered_set<WideString> Acted;
  for (const auto& Row : *CompareList) {
    const TFileListEntry& E = *Row;
    if (!RunActedOn(E)) continue;
    if (E.LeftIsFolder() || E.RightIsFolder()) Acted.insert(FolderKey(E.GetRelativePathName(true)));
    Acted.insert(FolderKey(E.GetFolder()));
  }
  if (Acted.empty()) return;
  // From the list's end every folder comes after the folders inside it.
  for (auto It = CompareList->rbegin(); It != CompareList->rend(); ++It) {
    const TFileListEntry& E = **It;
    if (!(E.LeftIsFolder() || E.RightIsFolder()) || E.LeftIsSymlink() || E.RightIsSymlink()) continue;
    const WideString Rel = E.GetRelativePathName(true);
    if (Acted.count(FolderKey(Rel)) == 0) continue;
    TFolderNow Left, Right;
    if (OpenFolderNow(E.GetBaseFolder() + u"/" + Rel, Left) && OpenFolderNow(E.GetOtherBaseFolder() + u"/" + Rel, Right))
      FollowFolderPair(Left, Right, {E.ExistsLeft(), E.LeftTime}, {E.ExistsRight(), E.RightTime}, LeftToRight,
                       RightToLeft);
  }
  // The bases last, while each is still the very folder the run held.
  if (Acted.count(WideString()) == 0) return;
  TFolderNow Left, Right;
  const auto IsFound = [](const TFolderNow& Now, const TBaseFolderFound& Found) {
    return Found.Known && Now.Status.st_dev == Found.Device && Now.Status.st_ino == Found.Inode;
  };
  if (OpenFolderNow(LeftBase, Left) && OpenFolderNow(RightBase, Right) && IsFound(Left, LeftBaseFound) &&
      IsFound(Right, RightBaseFound))
    FollowFolderPair(Left, Right, {true, LeftBaseFound.Time}, {true, RightBaseFound.Time}, LeftToRight, RightToLeft);
}
