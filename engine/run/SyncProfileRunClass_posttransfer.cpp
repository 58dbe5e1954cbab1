// The actions of a file entry that are not copies (PostTransferActions):
// moves and renames on the side where the file stayed behind, deletions,
// case corrections (AdjustCaseByRename, also used for folders), owner,
// group, permissions and attributes; with the destination-name rules of the
// right side (stored, possibly encoded names, older versions moved along).
#include <algorithm>
#include <string>

#include "engine/prepare/QuestionGate.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

bool HasSlash(const WideString& Text) { return Text.find(u'/') != WideString::npos; }

// The folder part of a relative path without its trailing "/".
WideString FolderPart(const WideString& Path) { return ExcludeTrailingBackslashW(ExtractFilePathW(Path)); }

// Gives From the name To (a change of letter case), never replacing another
// item. Where the names are two items (case-sensitive names) this is one
// rename that fails with 183 when To exists, so a killed run leaves the old
// name or the new one. Where the volume takes both names for the same item,
// the rename goes through a fresh working name in Folder (From -> working
// name -> To; the item goes back to From when the second step fails).
// 0 or the failing step's code.
int32_t RenameCaseOnly(const WideString& From, const WideString& To, const WideString& Folder) {
  int32_t Error = 0;
  if (From != To && RenameFileRetryRW(From, To, Error)) return 0;
  if (From != To) {
    PosixStat A, B;
    const bool SameItem = Error == WinError::AlreadyExists && StatPath(WideToUtf8(From), false, A) == 0 &&
                          StatPath(WideToUtf8(To), false, B) == 0 && A.st_dev == B.st_dev && A.st_ino == B.st_ino;
    if (!SameItem) return Error;
  }
  WideString Working;
  for (int Try = 0; Try < 100; ++Try) {
    Working = WorkingNameIn(Folder);
    if (RenameFileRetryRW(From, Working, Error)) break;
    if (Error != WinError::AlreadyExists) return Error;
  }
  if (Error != 0) return Error;
  if (RenameFileRetryRW(Working, To, Error)) return 0;
  int32_t Ignored = 0;
  (void)RenameFileRetryRW(Working, From, Ignored);
  SetLastError(Error);
  return Error;
}

}  // namespace

std::string MetadataChanges(const WideString& Source, const WideString& Dest) {
  PosixStat A, B;
  std::string Out;
  const auto Add = [&Out](const char* What) { Out += (Out.empty() ? "" : ", ") + std::string(What); };
  if (StatPath(WideToUtf8(Source), false, A) == 0 && StatPath(WideToUtf8(Dest), false, B) == 0) {
    if ((A.st_mode & 07777) != (B.st_mode & 07777)) Add("mode");
    if (A.st_uid != B.st_uid) Add("owner");
    if (A.st_gid != B.st_gid) Add("group");
  }
  if (!SameACLs(Source, Dest)) Add("ACL");
  if (!SameXattrsOfPaths(Source, Dest)) Add("extended attributes");
  return Out.empty() ? std::string("metadata") : Out;
}

void tSyncProfileRun::PostTransferActions(CopyPhaseState& State, TFileListEntry& Entry, bool Retry) {
  SetCheckPoint("PTA1");
  State.RightDeleteFailed = false;
  if (State.Copier) State.Copier->ActionCode = State.CurrentAction;
  switch (State.CurrentAction) {
    case cmMove: case cmDelete: case cmAdjustCase: case cmOwner: case cmGroup: case cmPermissions:
    case cmOwnPerm: case cmGrpPerm: case cmAttributes: case cmRename:
      // The right-hand file under its stored, possibly encoded, name.
      State.RightPath = NormalizePathW(State.DestFolderPath + u"/" + Entry.GetStoredName());
      break;
    default:
      break;
  }
  switch (State.CurrentAction) {
    case cmMove:
    case cmRename:
      PostTransferMove(State, Entry);
      break;
    case cmUnsuccessful:
      State.EntryResult = Entry.NameFlags2 & (0xFFu | (1u << 28));
      break;
    case cmDelete:
      PostTransferDelete(State, Entry, Retry);
      break;
    case cmAdjustCase:
      SetCheckPoint("PTA4");
      (void)AdjustCaseByRename(State, Entry, State.LeftPath, State.RightPath);
      break;
    case cmOwner: case cmGroup: case cmPermissions: case cmOwnPerm: case cmGrpPerm:
      PostTransferSecurity(State, Entry);
      break;
    case cmAttributes:
      PostTransferAttributes(State, Entry);
      break;
    default:
      break;
  }
  SetCheckPoint("PTAX");
}

void tSyncProfileRun::PostTransferMove(CopyPhaseState& State, TFileListEntry& Entry) {
  const WideString Remark = Entry.GetRemark();
  if (!Entry.MoveOnLeft() || Remark.empty()) return;
  SetCheckPoint("PTA2");
  State.LeftPath = NormalizePathW(Entry.GetBaseFolder() + u"/" + Entry.GetFolder() + u"/" + Entry.GetFileName(false));
  const bool IsMove = State.CurrentAction == cmMove;
  const bool AdjustLeft = AdjustMovedFilesOnLeft();
  const WideString LeftFolder = NormalizePathW(Entry.GetBaseFolder() + u"/" + Entry.GetFolder());

  // The right side, when the file really left its old place on the left and
  // its right copy is still at the old place.
  if ((LeftToRight || !AdjustLeft) && Entry.ExistsRight() &&
      (!Entry.ExistsLeft() || !PathExistsOnSide(State.LeftPath, true)) &&
      PathExistsOnSide(State.RightPath, false)) {
    WideString TargetFolder, TargetName;
    const WideString OldName = Entry.GetStoredName();
    if (IsMove) {
      TargetFolder = NormalizePathW(Entry.GetOtherBaseFolder() + u"/" + Remark);
      TargetName = OldName;
    } else if (HasSlash(Remark)) {
      TargetFolder = NormalizePathW(Entry.GetOtherBaseFolder() + u"/" + FolderPart(Remark));
      TargetName = ExtractFileNameW(Remark);
    } else {
      TargetFolder = State.DestFolderPath;
      TargetName = Remark;
    }
    if (!IsMove) {
      try {
        const WideChar Delimiter = RightTraverser ? RightTraverser->PathDelimiter() : u'/';
        TargetName = EncodeStoredFileName(TargetName, Entry.NameFlags, Entry.NameFlags2, Entry.RightTime, Delimiter,
                                          Entry.LeftSize, Entry.RightSize, Entry.ChainId, Entry.ChainSequence,
                                          Entry.ChainOther, Entry.ChainKind, 0);
      } catch (const std::exception& E) {
        WriteRunLogLine("Error Generating Right-Hand Filename for " + WideToUtf8(TargetName) +
                        ", RTime=" + FileTimeToText(Entry.RightTime, true, false) +
                        ", LTime=" + FileTimeToText(Entry.LeftTime, true, false) + ", Action=" +
                        std::string(CopyModeName(State.CurrentAction)) + ", MovedTo=" + WideToUtf8(Remark));
        ReportSeriousRunException(E, !Unattended, false);
        State.EntryResult = 2;
        return;
      }
    }
    int64_t Time = Entry.RightTime;
    State.EntryResult = MoveOrRenameFile("R", Entry.GetFileName(false), State.RightPath,
                                         NormalizePathW(TargetFolder + u"/" + TargetName), State.DestFolderPath,
                                         TargetFolder, OldName, TargetName, ResultsOf(State).FoldersCreatedOnRight,
                                         RightTraverser.get(), Time, true, Entry.SplitZipParts, false, false);
    if (State.EntryResult == 0 && RemoveEmptyFolders && !Entry.GetFolder().empty() && !DirectoryExistsW(LeftFolder))
      (void)AddFolderToCheck(RightFoldersToRemove.get(), State.DestFolderPath, false);
    // Older versions kept beside the file follow it under the new name.
    if (TElWideStrings* Versions = Entry.GetFileDetails()) {
      WideString OldPart, NewPart;
      (void)StripCommonEnding(OldName, TargetName, OldPart, NewPart);
      for (int32_t I = 0; I < Versions->Count(); ++I) {
        const WideString Version = Versions->Get(I);
        if (Version == OldName || HasSlash(Version)) continue;
        WideString NewVersion = Version;
        if (!NewPart.empty() && !OldPart.empty() && Version.compare(0, OldPart.size(), OldPart) == 0)
          NewVersion = NewPart + Version.substr(OldPart.size());
        int64_t VersionTime = Entry.RightTime;
        (void)MoveOrRenameFile("R", Version, NormalizePathW(State.DestFolderPath + u"/" + Version),
                               NormalizePathW(TargetFolder + u"/" + NewVersion), State.DestFolderPath, TargetFolder,
                               Version, NewVersion, ResultsOf(State).FoldersCreatedOnRight, RightTraverser.get(),
                               VersionTime, true, 0, false, false);
      }
    }
  } else if ((RightToLeft || AdjustLeft) && Entry.ExistsLeft() &&
             (!Entry.ExistsRight() || !PathExistsOnSide(State.RightPath, false)) &&
             PathExistsOnSide(State.LeftPath, true)) {
    // The left side: the same change made there.
    WideString TargetFolder, TargetName;
    if (IsMove) {
      TargetFolder = NormalizePathW(Entry.GetBaseFolder() + u"/" + Remark);
      TargetName = Entry.GetFileName(false);
    } else if (HasSlash(Remark)) {
      TargetFolder = NormalizePathW(Entry.GetBaseFolder() + u"/" + FolderPart(Remark));
      TargetName = ExtractFileNameW(Remark);
    } else {
      TargetFolder = LeftFolder;
      TargetName = Remark;
    }
    int64_t Time = Entry.LeftTime;
    State.EntryResult = MoveOrRenameFile("L", Entry.GetFileName(false), State.LeftPath,
                                         NormalizePathW(TargetFolder + u"/" + TargetName), LeftFolder, TargetFolder,
                                         Entry.GetFileName(false), TargetName, ResultsOf(State).FoldersCreatedOnLeft,
                                         LeftTraverser.get(), Time, false, 0, false, false);
    if (State.EntryResult == 0 && RemoveEmptyFolders && !Entry.GetFolder().empty() &&
        !DirectoryExistsW(State.DestFolderPath))
      (void)AddFolderToCheck(LeftFoldersToRemove.get(), LeftFolder, false);
  } else {
    State.EntryResult = 2;
  }
  if (State.EntryResult == 0)
    MoveDoneInSweep = true;
  else if (State.EntryResult == 183 || State.EntryResult == 2 || State.EntryResult == 3)
    MoveBlockedInSweep = true;
}

int32_t tSyncProfileRun::DeletionAnswerWithoutQuestion() const {
  // The question is skipped, not the permission: a remembered "no" (in an
  // unattended run: deleting is not allowed) still keeps the file.
  return QuestionDecided[3] && !QuestionAllowed[3] ? 218 : 0;
}

void tSyncProfileRun::PostTransferDelete(CopyPhaseState& State, TFileListEntry& Entry, bool Retry) {
  SetCheckPoint("PTA3");
  DeletionsReached.insert(&Entry);
  const bool OnlyVersions = Entry.HasMarks(mkAlternatesDeleted);
  const bool DeleteSelection = DeleteNonMatchingFilters || DeleteDeselected || DeleteNonMatchingMasks;
  // A two-way deletion follows one the user made on the other side: the
  // folders it empties go on both sides, or they stay for good.
  const bool TwoWay = Lodestate && LeftToRight && RightToLeft;
  const auto CheckFoldersOf = [&](bool DeletedOnRight) {
    if (!RemoveEmptyFolders || !(DeleteSelection || TwoWay)) return;
    const WideString Left = NormalizePathW(Entry.GetBaseFolder() + u"/" + Entry.GetFolder());
    const WideString Right = NormalizePathW(Entry.GetOtherBaseFolder() + u"/" + Entry.GetFolder());
    (void)AddFolderToCheck((DeletedOnRight ? RightFoldersToRemove : LeftFoldersToRemove).get(),
                           DeletedOnRight ? State.DestFolderPath : Left, false);
    if (TwoWay && !Entry.GetFolder().empty())
      (void)AddFolderToCheck((DeletedOnRight ? LeftFoldersToRemove : RightFoldersToRemove).get(),
                             DeletedOnRight ? Left : Right, false);
  };
  const bool RightPart = Entry.ExistsRight() && LeftToRight;
  if (RightPart) {
    int32_t Answer;
    if (OnlyVersions)
      Answer = 0;
    else if (KeepMultipleVersions && !FilenameEncoding)
      Answer = DeletionAnswerWithoutQuestion();
    else if (FileQuestionAnswered(Entry))
      Answer = 0;  // the user set this deletion (in the preview): it is the answer
    else
      Answer = HowToHandleProblem(3, WideString(), State.RightPath, false, 0, State.RightSize, 0, State.RightTime);
    State.EntryResult = Answer;
    if (Answer != 0) {
      WriteRunLogLine("File not deleted: R " + DisplayPathAnsi(State.RightPath));
    } else {
      // The versions a deleted file leaves follow MaxVersions as a replaced
      // file's do, the one its deletion made counted among them; only a
      // deletion delayed while its versions go now takes them all.
      int32_t VersionsToKeep = 0;
      if (!OnlyVersions) {
        int32_t Folders = 0, Renamed = 0, Deleted = 0;
        bool Gone = false;
        int64_t Time = Entry.RightTime;
        const TListedDest Listed = ListedForRemoval(Entry, true);
        State.EntryResult = DeleteFileOnSide(State.RightPath, Entry.GetOtherBaseFolder(), Folders, Renamed, Deleted,
                                             true, true, RecycleDeletedFiles, false, Time, true, false, false,
                                             Entry.SplitZipParts, Gone, RightTraverser.get(), nullptr, &Listed);
        std::lock_guard<tSyncResults> Guard(ResultsOf(State));
        ResultsOf(State).FoldersCreatedOnRight += Folders;
        ResultsOf(State).RenamedOnRight += Renamed;
        ResultsOf(State).DeletedOnRight += Deleted;
        if (State.EntryResult != 0)
          State.RightDeleteFailed = true;
        else if (State.RightSize > 0)
          ResultsOf(State).BytesDeletedOnRight += State.RightSize;
        if (KeepMultipleVersions) VersionsToKeep = std::max<int32_t>(MaxVersions - (Renamed > 0 ? 1 : 0), 0);
      }
      bool Done = false;
      KeepOnlyAlternateFilesR(VersionsToKeep, true, Entry, State.DestFolderPath, State.RightPath, WideString(), Done);
      if (State.EntryResult == 0 && !Entry.ExistsLeft()) CheckFoldersOf(true);
    }
  }
  if (Retry || !Entry.ExistsLeft() || !RightToLeft) return;
  const int32_t Answer =
      KeepMultipleVersions && !VersioningOnlyRight ? DeletionAnswerWithoutQuestion()
      : FileQuestionAnswered(Entry)
          ? 0
          : HowToHandleProblem(3, WideString(), State.LeftPath, false, 0, State.LeftSize, 0, State.LeftTime);
  if (Answer != 0) {
    State.EntryResult = Answer;
    WriteRunLogLine("File not deleted: L " + DisplayPathAnsi(State.LeftPath));
    return;
  }
  const WideString LeftFolder = NormalizePathW(Entry.GetBaseFolder() + u"/" + Entry.GetFolder());
  State.LeftPath = NormalizePathW(LeftFolder + u"/" + LeftStoredName(Entry));
  int32_t Folders = 0, Renamed = 0, Deleted = 0;
  bool Gone = false;
  int64_t Time = Entry.LeftTime;
  const TListedDest Listed = ListedForRemoval(Entry, false);
  const int64_t Result =
      DeleteFileOnSide(State.LeftPath, Entry.GetBaseFolder(), Folders, Renamed, Deleted, true, true,
                       RecycleDeletedFiles, false, Time, false, false, false, 0, Gone, LeftTraverser.get(), nullptr,
                       &Listed);
  {
    std::lock_guard<tSyncResults> Guard(ResultsOf(State));
    ResultsOf(State).FoldersCreatedOnLeft += Folders;
    ResultsOf(State).RenamedOnLeft += Renamed;
    ResultsOf(State).DeletedOnLeft += Deleted;
    if (Result == 0 && State.LeftSize > 0) ResultsOf(State).BytesDeletedOnLeft += State.LeftSize;
  }
  // A failed left deletion is the entry's result, never reported as done;
  // a left deletion alone is the entry's result also when it succeeded (the
  // entry is then booked as done, not left planned as a failure).
  if (Result != 0) {
    State.EntryResult = Result;
    return;
  }
  if (!RightPart) State.EntryResult = 0;
  if (!Entry.ExistsRight()) CheckFoldersOf(false);
}

WideString tSyncProfileRun::LeftStoredName(const TFileListEntry& Entry) const {
  // Word 2 bit 8: the left file itself carries an encoded name.
  if ((Entry.NameFlags2 & 256) == 0) return Entry.GetFileName(false);
  return EncodeStoredFileName(Entry.GetFileName(false), Entry.NameFlags, Entry.NameFlags2, Entry.LeftTime, u'/',
                              Entry.LeftSize, Entry.LeftSize, Entry.ChainId, Entry.ChainSequence, Entry.ChainOther,
                              Entry.ChainKind, 0);
}

void tSyncProfileRun::PostTransferSecurity(CopyPhaseState& State, TFileListEntry& Entry) {
  SetCheckPoint("PTA5");
  const bool ToLeft = !LeftToRight || Entry.HasMarks(mkPairing);
  const WideString& Source = ToLeft ? State.RightPath : State.LeftPath;
  const WideString& Dest = ToLeft ? State.LeftPath : State.RightPath;
  int32_t IgnoreItem = 0;
  if (RealtimeMonitor && !RealtimeFolderMode && RealtimeMonitor->MonitorIsValid(ToLeft ? "R6" : "R5"))
    IgnoreItem = RealtimeMonitor->AddIgnoreItem(3, Dest, !ToLeft);
  const bool Security = !Entry.LeftIsFolder() || State.PassNumber == 6;
  const std::string Changes = RunLogOpen() ? MetadataChanges(Source, Dest) : std::string();
  const int64_t Code =
      MatchMacAttributes(Source, Dest, ToLeft ? cmRightToLeft : cmLeftToRight, false, !ToLeft, true, Security);
  // The reason's text is formed at once: a link it names is the calling
  // thread's latest.
  if (RunLogOpen())
    WriteRunLogLine(std::string(Code == 0 ? "Metadata " : "Metadata ERROR ") + (ToLeft ? "L<-R " : "L->R ") +
                    DisplayPathAnsi(ToLeft ? Dest : Source) + " (" + Changes + ")" +
                    (Code == 0 ? std::string() : ": " + ErrorCodeToText(Code, true)));
  // Only a status change made counts as security copied.
  {
    std::lock_guard<tSyncResults> Guard(ResultsOf(State));
    ++(Code == 0 ? ResultsOf(State).SecurityCopied : ResultsOf(State).SecurityFailed);
  }
  if (IgnoreItem > 0 && RealtimeMonitor && RealtimeMonitor->MonitorIsValid("R7"))
    RealtimeMonitor->SetIgnoreItemTime(IgnoreItem, NowLocal() + 10.0 / 86400.0);
  State.EntryResult = Code;
}

void tSyncProfileRun::PostTransferAttributes(CopyPhaseState& State, TFileListEntry& Entry) {
  SetCheckPoint("PTA6");
  bool Done;
  WideString Source;
  const bool ToLeft = !(LeftToRight && !Entry.HasMarks(mkPairing));
  if (!ToLeft)
    ApplyNameReplacement(Source, NormalizePathW(Entry.GetBaseFolder() + u"/" + Entry.GetFolder() + u"/" +
                                                Entry.GetFileName(false)),
                         false, false);
  else
    ApplyNameReplacement(Source, NormalizePathW(State.DestFolderPath + u"/" + Entry.GetFileName(false)), true, false);
  const WideString& Dest = ToLeft ? State.LeftPath : State.RightPath;
  const std::string Changes = RunLogOpen() ? MetadataChanges(Source, Dest) : std::string();
  Done = CopyFileMetadata(Source, Dest, false);
  if (RunLogOpen())
    WriteRunLogLine(std::string(Done ? "Metadata " : "Metadata ERROR ") + (ToLeft ? "L<-R " : "L->R ") +
                    DisplayPathAnsi(ToLeft ? Dest : Source) + " (" + Changes + ")");
  // A failure is the entry's result (its code, else access denied).
  State.EntryResult = Done ? 0 : (GetLastError() != 0 ? GetLastError() : static_cast<int64_t>(WinError::AccessDenied));
}

int64_t tSyncProfileRun::AdjustCaseByRename(CopyPhaseState& State, TFileListEntry& Entry, const WideString& LeftPath,
                                            const WideString& RightPath) {
  int32_t Error = 0;
  if (LeftToRight) {
    // The right-hand file takes the name encoded afresh from the entry's.
    const WideString OldName = Entry.GetStoredName();
    Entry.SetStoredName(WideString(), true);
    const WideString NewName = Entry.GetStoredName();
    const WideString Target = NormalizePathW(State.DestFolderPath + u"/" + NewName);
    if (tNxFolderTraverse* Remote = UnwrapRemoteTraverser(RightTraverser.get())) {
      try {
        Error = Remote->Rename(NormalizePathW(State.DestFolderPath + u"/" + OldName), NewName) == rrOK ? 0 : 5;
      } catch (const std::exception&) {
        Error = 5;
      }
    } else {
      Error = RenameCaseOnly(RightPath, Target, State.DestFolderPath);
    }
  } else {
    const WideString LeftFolder = NormalizePathW(Entry.GetBaseFolder() + u"/" + Entry.GetFolder());
    if (tNxFolderTraverse* Remote = UnwrapRemoteTraverser(LeftTraverser.get())) {
      TElWideStrings* Names = Entry.GetFileDetails();
      if (Names && Names->Count() == 1) {
        try {
          Error = Remote->Rename(NormalizePathW(LeftFolder + u"/" + Names->Get(0)), Entry.GetFileName(false)) == rrOK
                      ? 0
                      : 5;
        } catch (const std::exception&) {
          Error = 5;
        }
      }
    } else {
      Error = RenameCaseOnly(LeftPath, LeftPath, LeftFolder);
    }
  }
  SetLastError(Error);
  State.EntryResult = Error;
  return Error;
}
