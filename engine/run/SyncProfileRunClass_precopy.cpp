// Checks before the copy phase (CheckAllFilesCopyable: every file the plan
// reads can be opened, every destination it writes can be written, files
// already at the intermediate location leave the plan) and the error-count
// stop after a failed action (CheckTooManyErrors).
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/SysUtilsW.h"
#include "filesystem/UiServices.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"

namespace {

const char* const kCheckboxNote = " - stopping due to the checkbox \"Prior to copying, verify that all files can be copied\"(";

}  // namespace

// Proves readability by opening the file and closing it again. The open uses the name after
// ApplyNameReplacement, while the error text gives the path as planned.
void tSyncProfileRun::CheckFileReadable(const WideString& Path, bool RightSide) {
  WideString Name;
  ApplyNameReplacement(Name, Path, RightSide, false);
  std::unique_ptr<tMacintoshFile> File = CreateLocalFile();
  File->FileName = Name;
  if (File->OpenForRead(DatabaseSafe || IsPSTFile(Path))) {
    (void)File->Close();
    return;
  }
  throw ERunException("Unable to read file" + std::string(kCheckboxNote) + ErrorCodeTextOf(File->LastError) +
                      "): " + WideToUtf8(Path));
}

// Action is the entry's own field, so this check can change the plan: a file found at the
// intermediate location turns to cmNot. A failed write test leaves by ERunException.
void tSyncProfileRun::CheckFileWritable(const WideString& Path, int64_t SourceTime, uint32_t EntryFlags,
                                        TCopyMode& Action, int64_t SourceSize) {
  if (UseZIPPackages) return;  // the destination is a package
  std::unique_ptr<tMacintoshFile> File = CreateLocalFile();
  File->FileName = Path;
  // Taken before the test below can create the file. A null Stat means the destination did not
  // exist, which later chooses between opening and creating it; DestSize is then -1.
  std::unique_ptr<tNxFileStat> Stat = File->GetFileStat();
  int32_t Created = 0;
  (void)MakeSurePathExists(ExtractFileDirW(Path), Created);
  int64_t DestTime = 0;
  const int64_t DestSize = Stat ? GetFileSizeW(Path, &DestTime) : -1;
  if (Stat && IntermediateLocationActive) {
    if (DestSize == SourceSize && FileTimesMatch(DestTime, SourceTime, EntryFlags)) {
      // Already at the intermediate location: out of the plan.
      if (Action == cmLeftToRight || Action == cmLeftToRightAfterRename || Action == cmRenameLeftCopyBoth ||
          Action == cmRenameRightCopyBoth) {
        // The counters must go down before Action becomes cmNot, because both tests read it. A
        // cmRenameLeftCopyBoth entry counts in both directions: of 5 planned to the right and 3 to
        // the left, 4 and 2 remain.
        --PlannedCopiesToRight;
      }
      if (Action == cmRightToLeft || Action == cmRightToLeftAfterRename || Action == cmRenameLeftCopyBoth ||
          Action == cmRenameRightCopyBoth) {
        --PlannedCopiesToLeft;
      }
      Action = cmNot;
      return;
    }
  }
  // Stands behind the intermediate-location check, so files already there leave the plan even when
  // the write test is switched off.
  if (!CheckDestWriteable) return;
  if (Stat) {
    if (File->IsWriteProtected(*Stat) && !FilenameEncoding) {
      // Protection is lifted only when the answer is 0. The result of MakeWritable can be ignored,
      // as the open below decides.
      if (HowToHandleProblem(0, WideString(), Path, true, DestSize, 0, DestTime, DestTime) == 0)
        (void)File->MakeWritable(*Stat);
    }
    if (File->OpenForWrite()) {
      (void)File->Close();
      return;
    }
  } else if (File->CreateNew()) {
    // Only a destination that did not exist is made for the test, and
    // removed again.
    (void)File->Close();
    (void)DeleteFileW(Path);
    return;
  }
  throw ERunException("Unable to write to file" + std::string(kCheckboxNote) + ErrorCodeTextOf(File->LastError) +
                      "): " + WideToUtf8(Path));
}

void tSyncProfileRun::CheckAllFilesCopyable() {
  if (!CompareList) return;
  TFProgress* const Progress = UsableProgressWindow();
  if (Progress) {
    // The skip button, no cancel button.
    Progress->StartProgress(static_cast<int32_t>(CompareList->size()), false, true, false);
    Progress->SetCaptionW(u"Checking if all files are copyable");
  }
  // Hides the window from its destructor, so that the early returns and an exception from a check
  // close it too.
  struct THide {
    TFProgress* P;
    ~THide() {
      if (P) P->HideProgress(false);
    }
  } Hide{Progress};
  int32_t Index = 0;
  for (const auto& Item : *CompareList) {
    TFileListEntry& Entry = *Item;
    // Looks for a stop at entries 0, 200, 400 and so on. With a window the skip button counts,
    // without one CancelRequest; either way the method returns normally and the remaining entries
    // stay untested.
    if (Index % 200 == 0) {
      if (Progress) {
        Progress->UpdateProgress(Index);
        if (Progress->Skipped.load()) return;
      } else if (CancelRequest.load() != 0) {
        return;
      }
    }
    ++Index;
    if (!Entry.HasMarks(mkListedInPreview) || Entry.NameFlag13() || Entry.LeftIsFolder()) continue;
    const WideString Other = Entry.GetOtherFolderPath(FlatRightSide);
    const WideString LeftFile =
        NormalizePathW(Entry.GetBaseFolder() + u"/" + Entry.GetFolder() + u"/" + Entry.GetFileName(false), u'/');
    const bool LeftRemote = IsRemotePath(Entry.GetBaseFolder());
    const bool RightRemote = IsRemotePath(Other);
    // This must stay a reference: when CheckFileWritable sets it to cmNot in the first block, the
    // second block no longer applies to the entry.
    TCopyMode& A = Entry.Action;
    if (A == cmLeftToRight || A == cmLeftToRightAfterRename || A == cmRenameLeftCopyBoth ||
        A == cmRenameRightCopyBoth) {
      if (CheckDestWriteable && !LeftRemote) CheckFileReadable(LeftFile, false);
      // cmRenameRightCopyBoth gets its write test on the right here, cmRenameLeftCopyBoth on the
      // left in the next block. The two AfterRename actions get no write test.
      if ((A == cmLeftToRight || A == cmRenameRightCopyBoth) && !RightRemote)
        CheckFileWritable(NormalizePathW(Other + u"/" + Entry.GetFileName(false), u'/'), Entry.LeftTime,
                          Entry.NameFlags, A, Entry.LeftSize);
    }
    if (A == cmRightToLeft || A == cmRightToLeftAfterRename || A == cmRenameLeftCopyBoth ||
        A == cmRenameRightCopyBoth) {
      if (CheckDestWriteable && !RightRemote)
        CheckFileReadable(NormalizePathW(Other + u"/" + Entry.GetStoredName(), u'/'), true);
      if ((A == cmRightToLeft || A == cmRenameLeftCopyBoth) && !LeftRemote)
        CheckFileWritable(LeftFile, Entry.RightTime, Entry.NameFlags, A, Entry.RightSize);
    }
  }
}

void tSyncProfileRun::CheckTooManyErrors(TFileListEntry& Entry, TFileCopyClass& ACopier) {
  SetCheckPoint("CopMain7");
  const int64_t Code = ACopier.LastResult.load(std::memory_order_relaxed);
  if (Code == 0) return;
  ++ErrorFileCount;
  static const int64_t kQuiet[] = {2, 98, 99, 100, 101, 103, 107, 108, 109, 217, 218};
  // A code is quiet only when it is in the list, and codes above 255 skip the search: 2 is quiet,
  // 55 and 300 are not. Quiet codes still count as errors but do not replace LastErrorMessage.
  bool Quiet = Code <= 255;
  if (Quiet) {
    Quiet = false;
    for (int64_t Q : kQuiet) Quiet = Quiet || Q == Code;
  }
  // The copier's own reason where it knows one (the side's error line of a
  // remote failure): a code alone says little, and the run's last message
  // may be another copier's.
  const WideString Reason = ACopier.LastError.empty() ? Utf8ToWide(ErrorCodeTextOf(Code)) : ACopier.LastError;
  if (!Quiet) {
    LastErrorMessage = Reason;
    if (!LastErrorMessage.empty()) ShowMainWindowMessage(LastErrorMessage + u" (" + Entry.GetFileName(false) + u")");
  }
  if (Code == 98 || Code == 99) ShowMainWindowMessage(Reason);
  if (!SilentErrors && ErrorFileCount > 0)
    NotifyLastMessage(Utf8ToWide("Errors with " + std::to_string(ErrorFileCount) + " File(s)"));
  ErrorFilesShown = ErrorFileCount;
  // The limit itself is still allowed: with ErrorLimit() at 10 the tenth error goes on and the
  // eleventh stops the copying. Code 55 stops it at once, whatever the count.
  if (ErrorLimit() < ErrorFileCount || Code == 55) {
    StopCopying = true;
    AddToFailedFilesList(u"Canceling - too many errors");
    if (ErrorFileList) ErrorFileList->Add(u"Canceling - too many errors");
    TooManyErrors = true;
    if (RunLogOpen())
      (void)RunLog().WriteLn("Canceling - too many errors, Last message: " + std::to_string(Code) + ", " +
                             WideToUtf8(Reason));
  }
}
