// Handling the result of a file action: success bookkeeping under the results
// lock, failures classified into messages, failure lists and entry marks.
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/prepare/QuestionGate.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"

namespace {

// The two copy-both kinds belong to both directions and appear in IsRightToLeftKind too; the
// copier's direction then tells which half was done.
bool IsLeftToRightKind(uint8_t A) {
  return A == cmLeftToRight || A == cmLeftToRightAfterRename || A == cmRenameLeftCopyBoth ||
         A == cmRenameRightCopyBoth;
}

bool IsRightToLeftKind(uint8_t A) {
  return A == cmRightToLeft || A == cmRightToLeftAfterRename || A == cmRenameLeftCopyBoth ||
         A == cmRenameRightCopyBoth;
}

// Relies on the order of the enumeration: whatever lies between cmLeftToRightAfterRename and
// cmRenameRightCopyBoth counts as a copy.
bool IsCopyKind(uint8_t A) {
  return A == cmLeftToRight || A == cmRightToLeft || (A >= cmLeftToRightAfterRename && A <= cmRenameRightCopyBoth);
}

// Base comes without a trailing slash, or the result has a double one. "/a", "sub" and "f.txt"
// give "/a/sub/f.txt"; an empty folder or "/" gives "/a/f.txt".
WideString JoinPath(const WideString& Base, const WideString& Folder, const WideString& Name) {
  WideString Path = Base;
  if (!Folder.empty() && Folder != u"/") {
    if (Folder[0] != u'/') Path += u"/";
    Path += Folder;
  }
  Path += u"/";
  Path += Name;
  return Path;
}

// Setting Action as well drops the planned action, and the general failure branch of
// HandleActionResult reports nothing more for such an entry.
void MarkUnsuccessful(TFileListEntry& Entry) {
  Entry.Action = cmUnsuccessful;
  Entry.PerformedAction = cmUnsuccessful;
}

}  // namespace

// The three codes that HandleActionResult counts as denied or locked; they are silenced only while
// SilentErrors is set.
bool tSyncProfileRun::IsSilencedError(int64_t Code) const {
  return SilentErrors && (Code == 5 || Code == 32 || Code == 33);
}

// Books one finished action: success goes into the counters, a failure into messages, failure
// lists and the entry's marks. Returns false only for 217, which stops the run; other failures let
// it go on, except for the exception thrown when the failure lists cannot be filled.
bool tSyncProfileRun::HandleActionResult(TFileListEntry* Entry, TFileCopyClass* ACopier, int64_t Code) {
  if (Entry == nullptr) return Code != 217;
  TFileListEntry& E = *Entry;
  // The copier's own code comes first: for a two-way action it can name one half while the entry
  // still holds the whole. It is read now because E.Action is changed below.
  const uint8_t A = ACopier ? ACopier->ActionCode : static_cast<uint8_t>(E.Action);
  const WideString Name = E.GetFileName(false);
  const WideString Folder = E.GetFolder();
  const WideString Path = Folder + u"/" + Name;
  // The whole paths only where a failure names them.
  const auto FullLeft = [&] { return JoinPath(E.GetBaseFolder(), Folder, Name); };
  const auto FullRight = [&] { return JoinPath(E.GetOtherBaseFolder(), Folder, Name); };
  // Without a copier a copy-both kind sets both flags; with one, only the direction it copied.
  // Moves, renames and deletions set neither.
  const bool ByLeftToRight = (ACopier == nullptr || ACopier->CopyingLeftToRight) && IsLeftToRightKind(A);
  const bool ByRightToLeft = (ACopier == nullptr || !ACopier->CopyingLeftToRight) && IsRightToLeftKind(A);
  tSyncResults& R = CopyResults;
  bool Result = true;
  // Copier threads change the same results object: every counter under its
  // lock.
  auto Bump = [&R](int32_t& Counter) {
    std::lock_guard<tSyncResults> Lock(R);
    Counter += 1;
  };

  auto FirstProblem = [&](bool AlwaysWait) {
    // Must run before AccessProblems is raised. At the first problem it empties both failure
    // lists, so that they hold only what follows; called after the count, it would do nothing.
    if (R.AccessProblems != 0) return;
    ProcMsg();
    if (FailedFilesList) FailedFilesList->Clear();
    if (ErrorFileList) ErrorFileList->Clear();
    if (AlwaysWait || !SilentErrors) WaitForProgressWindow();
  };
  auto ErrorList = [&](const WideString& Line) {
    if (!ErrorFileList) ErrorFileList = std::make_unique<TElWideStrings>();
    ErrorFileList->Add(Line);
  };

  if (Code == -32) {
    FirstProblem(true);
    Bump(R.AccessProblems);
    const WideString Line = u"Cannot move or rename folder " + FolderMoveName;
    AddToFailedFilesList(Line);
    ErrorList(Line);
  } else if (Code == 0) {
    SetCheckPoint("CopMai8a");
    // Folders are only noted as performed; they add neither files nor bytes to the results.
    if (E.LeftIsFolder()) {
      E.PerformedAction = E.Action;
    } else {
      // A copier whose code differs from the entry's action did one part of it and counts half, so
      // two parts make 0.5 + 0.5 = 1 file. A resumed partial copy adds nothing here.
      if (!(ACopier && ACopier->ResumePartial)) FilesDone += (ACopier && A != E.Action) ? 0.5 : 1.0;
      {
        std::lock_guard<tSyncResults> Lock(R);
        if (A == cmMove && (E.StateFlags & sfMoveOnLeft) != 0) {
          // The flag only says that the item was moved or renamed in place; the side is the one
          // where it exists.
          if (E.ExistsLeft()) {
            R.BytesMovedOnLeft += E.LeftSize;
            R.MovedOnLeft += 1;
          } else {
            R.BytesMovedOnRight += E.RightSize;
            R.MovedOnRight += 1;
          }
        } else if (A == cmRename && (E.StateFlags & sfMoveOnLeft) != 0) {
          if (E.ExistsLeft())
            R.RenamedOnLeft += 1;
          else
            R.RenamedOnRight += 1;
        }
      }
      // Only the complete action is cleared. After one part of a two-way action the entry keeps
      // its plan.
      if (A == E.Action) E.Action = cmUndetermined;
      E.PerformedAction = static_cast<TCopyMode>(A);
      if (ByLeftToRight) {
        std::lock_guard<tSyncResults> Lock(R);
        // A zipped or skipped file is not counted as copied here, yet the bytes its copier
        // transferred are still added below.
        if (!(ACopier && (ACopier->ZipFlag || ACopier->SkipFile))) {
          R.CopiedToRight += 1;
          R.BytesCopiedToRight += E.LeftSize;
        }
        if (ACopier) {
          R.BytesTransferredToRight += ACopier->BytesTransferred;
          ACopier->StageBytes1 = 0;
        }
        // In every mode but mmCopy the size of a plain left-to-right copy is also booked as
        // deleted on the source side. The branch for the other direction mirrors this.
        if (A == cmLeftToRight && MoveFilesMode != tMoveModes::mmCopy) R.BytesDeletedOnLeft += E.LeftSize;
      }
      if (ByLeftToRight && !(ACopier && ACopier->SkipFile)) AddActionLine(u"Copied to the right: " + Path);
      if (ByRightToLeft && !(ACopier && ACopier->SkipFile)) AddActionLine(u"Copied to the left: " + Path);
      if (ByRightToLeft) {
        std::lock_guard<tSyncResults> Lock(R);
        if (!(ACopier && ACopier->SkipFile)) {
          R.CopiedToLeft += 1;
          R.BytesCopiedToLeft += E.RightSize;
        }
        if (ACopier) {
          R.BytesTransferredToLeft += ACopier->BytesTransferred;
          ACopier->StageBytes1 = 0;
        }
        if (A == cmRightToLeft && MoveFilesMode != tMoveModes::mmCopy) R.BytesDeletedOnRight += E.RightSize;
      }
      // The compound kinds do not stay in PerformedAction: each is replaced by a simple one. This
      // has to follow the bookkeeping above, which tests A and not this field.
      if (A == cmLeftToRightAfterRename || A == cmRightToLeftAfterRename)
        E.PerformedAction = cmNot;
      else if (A == cmRenameLeftCopyBoth)
        E.PerformedAction = cmRightToLeft;
      else if (A == cmRenameRightCopyBoth)
        E.PerformedAction = cmLeftToRight;
    }
  } else if (Code == 2 || Code == 3) {
    SetCheckPoint("CopMai8c");
    AddRunMessageEx(Path + u" (File or drive/device/network no longer exists)", 0, true, 2);
    MarkUnsuccessful(E);
    Bump(R.NotFoundFailures);
  } else if (Code == 19) {
    SetCheckPoint("CopMai8d");
    AddRunMessageEx(Path + u" (write-protected)", 1, true, 19);
    MarkUnsuccessful(E);
  } else if (Code == 98 || Code == 99) {
    SetCheckPoint("CopMai8e");
    // The copier's own reason: the run's last message may be another file's.
    const WideString Reason = ACopier && !ACopier->LastError.empty() ? ACopier->LastError : LastErrorMessage;
    AddRunMessageEx(Path + u" (" + Reason + u")", 1, true, 0);
    const std::string Message = WideToUtf8(Reason);
    // An empty text must not match, since find would report it in every message.
    auto Holds = [&](const std::string& Text) { return !Text.empty() && Message.find(Text) != std::string::npos; };
    // These codes carry their cause only in the message, so it is recognized by its text.
    if (Holds(txtWebSpaceIsFull()) && !E.LeftIsFolder()) {
      // The file did not fit, so the space left is taken as one byte less than its size. For a
      // file of 5000 bytes, 0 (not known yet) or 8000 becomes 4999, while 3000 is already lower
      // and stays.
      if (ACopier && (ACopier->WebSpaceRemaining == 0 || ACopier->WebSpaceRemaining > ACopier->SourceSizeAtStart - 1))
        ACopier->WebSpaceRemaining = ACopier->SourceSizeAtStart - 1;
      StorageFull = true;
    }
    if (Holds(ErrorCodeTextOf(2)) || Holds(ErrorCodeTextOf(3))) Bump(R.NotFoundFailures);
    if (Holds(ErrorCodeTextOf(5)) || Holds(ErrorCodeTextOf(32)) || Holds(ErrorCodeTextOf(33))) {
      Bump(R.DeniedOrLockedFailures);
      // A denied or locked file goes into the failure lists but keeps its Action, unlike files
      // with other reasons, which are marked unsuccessful. FirstProblem comes before the count
      // because it tests it.
      FirstProblem(false);
      Bump(R.AccessProblems);
      const WideString Suffix = u" (" + Reason + u")";
      if (ByLeftToRight) {
        AddToFailedFilesList(FullLeft());
        ErrorList(FullLeft() + Suffix);
      }
      if (ByRightToLeft) {
        AddToFailedFilesList(FullRight());
        ErrorList(FullRight() + Suffix);
      }
    } else {
      MarkUnsuccessful(E);
    }
  } else if (Code == 101) {
    SetCheckPoint("CopMai8f");
    // Once the run is known to be out of disk space, the message is not repeated for every file;
    // the log still gets each path with its error.
    if (!OutOfDiskSpace) AddRunMessageEx(Path + u" (dest. R/O, missing or full)", 1, true, 0);
    // The path's line and the reason's line go out in one write, so that
    // they stay together in a log that others write to as well.
    if (RunLogOpen())
      (void)RunLog().WriteLn((OutOfDiskSpace ? "ERROR: " : "dest. R/O, missing or full: ") + WideToUtf8(Path) +
                             "\n  -  " + LastErrorTextEx("", "", 0, false));
    MarkUnsuccessful(E);
  } else if ((Code == kChangedSinceListing || Code == kNotLookedAtBeforeRemoval) && A == cmDelete) {
    // The file changed since the listing, or the server could not tell,
    // and it stays (the run log's "CONFLICT:" or "NOT DELETED:" line names
    // it): a planned deletion not done, not tried again in a later sweep.
    // A changed file's record goes: the change may show in nothing the
    // next run compares (a server's rewrite of the same size within the
    // second of its listed time, told by its digest), and without a record
    // the file is new there and goes to the other side. A file that could
    // not be compared keeps its record, for the next run to compare again.
    const bool Changed = Code == kChangedSinceListing;
    // Both outcomes leave the deletion standing, but only a changed file loses its record and
    // counts as a conflict.
    if (Changed) ForgetDatabaseEntry(E);
    AddRunMessageEx(Path + (Changed ? u" (changed since it was listed; not deleted)"
                                    : u" (could not be compared with its listing; not deleted)"),
                    1, true, 0);
    MarkUnsuccessful(E);
    ++DeletionsLeftStanding;
    if (Changed) Bump(R.Conflicts);
  } else if (Code == 217) {
    // Nothing is counted or marked: the entry stays as planned and only the return value ends the
    // run.
    Result = false;
  } else if ((Code == 5 || Code == 32 || Code == 33 || Code == 100 || Code == 107 || Code == 108 || Code == 183) &&
             !(ACopier && ACopier->ResultKindSet)) {
    SetCheckPoint("CopMai8g");
    FirstProblem(false);
    SetCheckPoint("CopMa8g1");
    // Only these four codes count as refused access and locked files; the others handled here just
    // enter the lists. The hook is called only when errors are not silenced.
    if (Code == 107 || Code == 32 || Code == 33 || Code == 5) {
      AccessRefusedInSweep = true;
      SetCheckPoint("CopMa8g2");
      LockedFilesSeen = true;
      if (!SilentErrors) LockedFileHook(DatabaseSafe);
    }
    // A narrower count than AccessProblems below: only copies made by a copier whose ErrorKind is
    // 1 enter it.
    if ((Code == 32 || Code == 33 || Code == 5) && IsCopyKind(A) && ACopier && ACopier->ErrorKind == 1)
      Bump(R.DeniedOrLockedFailures);
    const WideString Suffix = Utf8ToWide(" (" + std::to_string(Code) + ":" + ErrorCodeTextOf(Code) + ")");
    if (ByLeftToRight) {
      SetCheckPoint("CopMa8g3");
      AddToFailedFilesList(FullLeft());
      SetCheckPoint("CopMa8g4");
      ErrorList(FullLeft() + Suffix);
    }
    if (ByRightToLeft) {
      SetCheckPoint("CopMa8g5");
      AddToFailedFilesList(FullRight());
      SetCheckPoint("CopMa8g6");
      ErrorList(FullRight() + Suffix);
    }
    SetCheckPoint("CopMai8x");
    try {
      WideString Side;
      // Moves, renames and deletions set no direction flag, so their path is found here by where
      // the item exists. For a deletion the right side comes first when both have it.
      if ((A == cmMove || A == cmRename) && (E.StateFlags & sfMoveOnLeft) != 0)
        Side = E.ExistsLeft() ? FullLeft() : FullRight();
      else if (A == cmDelete)
        Side = E.ExistsRight() ? FullRight() : (E.ExistsLeft() ? FullLeft() : WideString());
      if (!Side.empty()) {
        AddToFailedFilesList(Side);
        ErrorList(Side + Suffix);
      }
    } catch (const std::exception&) {
      // Reached when the lists cannot take another line. An attended run on the main thread is
      // ended by the exception; elsewhere the run goes on and the problem is still counted.
      if (RunLogOpen()) (void)RunLog().WriteLn("\r\nWay too many errors.\r\n");
      if (MainThread().IsMainThread() && !Unattended) {
        (void)UserMessage("Too many errors");
        throw ERunException("Too many errors");
      }
    }
    ProcMsg();
    Bump(R.AccessProblems);
  } else {
    SetCheckPoint("CopMai8h");
    // An entry already marked unsuccessful has had its message and gets no second one.
    if (E.Action != cmUnsuccessful) {
      if (Code == 218) {
        std::string Reason = "confirmation denied by user";
        if (Unattended) {
          // The copier's own question kind is preferred, because the run's last one may belong to
          // another file.
          switch (ACopier ? ACopier->LastQuestionKind : LastQuestionKind) {
            case 0:
              Reason = "confirmation to overwrite read-only files is missing in profile's Safety/Unattended settings";
              break;
            case 1:
              Reason = "confirmation to overwrite larger files is missing in profile's Safety/Unattended settings";
              break;
            case 2:
              Reason =
                  "confirmation to overwrite newer files with older ones is missing in profile's "
                  "Safety/Unattended settings";
              break;
            case 3:
              Reason = "confirmation to delete files is missing in profile's Safety settings";
              break;
            default:
              Reason = "confirmation missing";
              break;
          }
        }
        // Asked and declined, the file stays as the user chose: an answer,
        // not a missing confirmation. A run that could ask nobody took the
        // settings' answer: that one is missing.
        const bool Answered = !Unattended && !NoDialogs && AnybodyMayBeAsked(this);
        // Kinds 3 and 4 are the deletion questions, so everything from 3 on is worded as a
        // deletion.
        const bool Deletion = (ACopier ? ACopier->LastQuestionKind : LastQuestionKind) >= 3 || E.Action == cmDelete;
        if (Answered) Reason = Deletion ? "not deleted, as chosen" : "not overwritten, as chosen";
        AddRunMessageEx(Path + Utf8ToWide(" (" + Reason + ")"), 0, true, 0);
        // Held to the end of this block, covering either counter. A deletion the user declined
        // enters neither, as it is not a missing confirmation and nothing was to be overwritten.
        std::lock_guard<tSyncResults> Lock(R);
        if (!Answered)
          ++R.ConfirmationsMissing;
        else if (!Deletion)
          ++R.NotOverwrittenAsChosen;
      } else if (Code == kCopySkippedNoChecksums) {
        AddRunMessageEx(Path + u" (remote MD5 checksums not found)", 1, true, 0);
      } else {
        AddRunMessageEx(Path + Utf8ToWide(" (error " + std::to_string(Code) + ":" + ErrorCodeTextOf(Code) + ")"), 1,
                        true, Code);
      }
    }
    ProcMsg();
    // Comes last, because the test at the top of this branch needs the action as it was.
    MarkUnsuccessful(E);
  }
  SetCheckPoint("CopMai8z");
  return Result;
}
