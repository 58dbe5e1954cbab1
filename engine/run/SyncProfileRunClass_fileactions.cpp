// The copy loop's file actions: symbolic links, FIFOs and device nodes by
// their own small actions, regular files by the central processing, and the
// report of an entry whose action raised (FileAction).
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

// Handles one entry of the copy loop by the type of the item on the side being copied from.
// FileEntryAction picks the handler: links, FIFOs and device nodes share the template NodeAction,
// which deals with refusals, direction, deletion and logging and calls back a lambda for the
// actual copy, while all else goes to CentralProcessing. The outcome travels in State.EntryResult,
// where 0 is success and other values are error codes. A std::exception from any handler ends in
// FileAction, which turns it into a result, a log entry and, in attended runs, a message.
constexpr uint8_t kMetadataRightToLeft = 16;  // mark bit 4

bool CopiesLeftToRight(TCopyMode A) {
  // Every action not listed here, cmDelete and cmMove included, counts as not left to right, so
  // FileEntryAction then tests the type of the right item.
  return A == cmLeftToRight || A == cmLeftToRightAfterRename || A == cmRenameLeftCopyBoth;
}

// The leading space lets callers join the parts directly: code 5 gives "Copy ERROR 5 L->R ...",
// while code 0 adds nothing and gives "Copy L->R ...".
std::string ErrorPart(int64_t Code) { return Code != 0 ? " ERROR " + std::to_string(Code) : std::string(); }

// The kinds of item these actions handle, with the texts that differ.
struct TNodeKind {
  const char* RemoteToRight;  // log line of a refused copy through a remote protocol
  const char* RemoteToLeft;
  const char* RemoteError;    // LastErrorText then
  // Used for left-to-right copies only; the right-to-left branch has no zip check.
  const char* ZipRefusal;
  const char* MoveRefusal;
  const char* CopyLine;       // first word of the copy line
  // The range starts at cmOwner and includes this value, so it depends on the order of TCopyMode.
  // Reordering that enum changes which actions turn into copies.
  TCopyMode LastMetadataAction;  // metadata actions up to this one become copies
};

const TNodeKind kLinkKind{"Cannot copy symbolic links via Internet Protocol.",
                          "Cannot copy symbolic links via Internet Protocol.",
                          "Cannot copy symbolic links via Internet Protocol.",
                          "Cannot copy symbolic links to zip files.",
                          "Cannot move a symbolic link",
                          "Copy SymLink",
                          cmAttributes};
const TNodeKind kFifoKind{"Cannot copy FIFOs via Internet Protocol.", "Cannot copy FIFOS via Internet Protocol.",
                          "Cannot copy FIFOs via Internet Protocol.", "Cannot copy FIFOs to zip files.",
                          "Cannot move a FIFO", "Copy", cmGrpPerm};

}  // namespace

// Exactly one handler runs per entry. The link test comes first, then FIFO, then device, so
// CentralProcessing only receives what none of the three tests claimed.
void tSyncProfileRun::FileEntryAction(CopyPhaseState& State, TFileListEntry& Entry) {
  SetCheckPoint("CopMain5");
  try {
    const bool ToRight = CopiesLeftToRight(Entry.Action);
    if (ToRight ? Entry.LeftIsSymlink() : Entry.RightIsSymlink())
      SymlinkAction(State, Entry);
    else if (ToRight ? Entry.LeftIsFifo() : Entry.RightIsFifo())
      SpecialNodeAction(State, Entry);
    else if (ToRight ? Entry.LeftIsDevice() : Entry.RightIsDevice())
      DeviceNodeAction(State, Entry);
    else
      CentralProcessing(State, Entry);
    SetCheckPoint("CopMain6");
  } catch (const std::exception& E) {
    // Only exceptions derived from std::exception are absorbed here; anything else leaves the
    // function.
    FileAction(State, E, &Entry);
  }
}

namespace {

// The shared body of the link and FIFO actions; CopyOne makes one copy
// (Source to Dest, ToRight) and answers its result.
template <typename CopyFn>
void NodeAction(tSyncProfileRun& Run, tSyncProfileRun::CopyPhaseState& State, TFileListEntry& Entry,
                const TNodeKind& Kind, bool CheckBothSidesFirst, CopyFn CopyOne) {
  // A refusal is an ordinary result and not an exception: it logs the line, fills both error texts
  // and sets 98, so FileAction is not involved.
  auto RefuseRemote = [&](const char* Line) {
    RunLogWriteLn(Line);
    Run.LastErrorText = Utf8ToWide(Kind.RemoteError);
    Run.LastErrorMessage = Run.LastErrorText;
    State.EntryResult = 98;
  };
  // With this flag a remote side on either end refuses the entry whatever its action, deletions
  // included, and before the file number is announced. Without it only the target path of a copy
  // is tested, inside the switch.
  if (CheckBothSidesFirst && (Run.LeftIsRemote || Run.RightIsRemote)) {
    RefuseRemote(Kind.RemoteToRight);
    return;
  }
  Run.NotifyFileNumber(static_cast<int64_t>(Run.FilesDone));
  const TCopyMode A = Entry.Action;
  // The entry itself is changed, so later readers of Entry.Action, such as the switch below and
  // the report in FileAction, see a copy and no longer the metadata action. The mark bit supplies
  // the direction, which the metadata action does not carry.
  if (A >= cmOwner && A <= Kind.LastMetadataAction)
    Entry.Action = Entry.HasMarks(kMetadataRightToLeft) ? cmRightToLeft : cmLeftToRight;
  const WideString SourceFolder = NormalizePathW(Entry.GetBaseFolder() + u"/" + Entry.GetFolder());
  switch (Entry.Action) {
    case cmLeftToRight:
      if (IsRemotePath(State.DestPath)) {
        RefuseRemote(Kind.RemoteToRight);
      } else if (Run.UseZIPPackages || Run.ZipFilesIndividually) {
        RunLogWriteLn(Kind.ZipRefusal);
        Run.LastErrorText = Utf8ToWide(Kind.ZipRefusal);
        Run.LastErrorMessage = Run.LastErrorText;
        State.EntryResult = 98;
      } else {
        Run.NotifySourceAndDestination(SourceFolder, State.DestFolderPath);
        State.EntryResult = CopyOne(State.SourcePath, State.DestPath, true);
        RunLogWriteLn(std::string(Kind.CopyLine) + ErrorPart(State.EntryResult) + " L->R " +
                      DisplayPathAnsi(State.SourcePath));
      }
      break;
    // State.SourcePath and State.DestPath stay the left and right paths whatever the direction, so
    // this branch swaps them when it calls CopyOne and announces the folders.
    case cmRightToLeft:
      if (IsRemotePath(State.SourcePath)) {
        RefuseRemote(Kind.RemoteToLeft);
      } else {
        Run.NotifySourceAndDestination(State.DestFolderPath, SourceFolder);
        State.EntryResult = CopyOne(State.DestPath, State.SourcePath, false);
        RunLogWriteLn(std::string(Kind.CopyLine) + ErrorPart(State.EntryResult) + " L<-R " +
                      DisplayPathAnsi(State.SourcePath));
      }
      break;
    case cmMove:
      // The exception reaches FileAction through FileEntryAction, which reports this text as the
      // error message.
      throw ERunException(Kind.MoveRefusal);
    case cmDelete: {
      // Only the destination side of the profile's directions loses the item:
      // a deletion never removes the source of a one-way profile.
      auto DeleteOne = [&](const WideString& Path) {
        const int Err = RemoveFile(WideToUtf8(Path));
        // RemoveFile answers an errno value, while EntryResult holds Windows-style codes, hence
        // the conversion; 0 stays 0.
        State.EntryResult = Err == 0 ? 0 : ErrnoToWinError(Err);
        RunLogWriteLn("DELETE" + ErrorPart(State.EntryResult) + " " + DisplayPathAnsi(Path));
        Run.AddActionLine(u"DELETE " + Utf8ToWide(ErrorPart(State.EntryResult)) + u" " + DisplayPath(Path));
      };
      if (Run.LeftToRight && Entry.ExistsRight()) DeleteOne(State.DestPath);
      if (Run.RightToLeft && Entry.ExistsLeft()) DeleteOne(State.SourcePath);
      break;
    }
    default:
      break;  // EntryResult keeps "no result"
  }
}

}  // namespace

void tSyncProfileRun::SymlinkAction(CopyPhaseState& State, TFileListEntry& Entry) {
  NodeAction(*this, State, Entry, kLinkKind, true,
             [&](const WideString& Source, const WideString& Dest, bool ToRight) -> int64_t {
               tSyncResults& R = CopyResults;
               bool DestExists = ToRight ? Entry.ExistsRight() : Entry.ExistsLeft();
               // Two-way: a file or link the other side's link replaces in a
               // conflict is kept first, as a replaced file is.
               if (DestExists && Entry.ReplacedFileMustBeKept() && LeftToRight && RightToLeft) {
                 const int64_t Kept =
                     KeepReplacedItem(Entry, Dest, ToRight ? Entry.GetOtherBaseFolder() : Entry.GetBaseFolder(),
                                      ToRight ? Entry.RightTime : Entry.LeftTime, ToRight, nullptr);
                 // If keeping the old item failed, the copy stops here, before CopySymlink can
                 // replace it.
                 if (Kept != 0) return Kept;
                 // The kept item no longer counts as being in the way, so CopySymlink is told
                 // there is nothing to replace.
                 DestExists = false;
               }
               // State.DestFolderPath belongs to the right side, so for a copy to the left the
               // folder is taken from Dest.
               return CopySymlink(State, Source, Dest, ToRight ? State.DestFolderPath : ExtractFilePathW(Dest),
                                  DestExists, ToRight, ToRight ? R.FoldersCreatedOnRight : R.FoldersCreatedOnLeft);
             });
}

void tSyncProfileRun::SpecialNodeAction(CopyPhaseState& State, TFileListEntry& Entry) {
  NodeAction(*this, State, Entry, kFifoKind, false,
             [&](const WideString& Source, const WideString& Dest, bool ToRight) -> int64_t {
               tSyncResults& R = CopyResults;
               (void)SyncMakeSurePathExists(ExtractFilePathW(Dest),
                                            ToRight ? R.FoldersCreatedOnRight : R.FoldersCreatedOnLeft, ToRight,
                                            false);
               PosixStat St;
               int Err = StatPath(WideToUtf8(Source), false, St);
               RunLogWriteLn("Trying to create special node with mode=" + std::to_string(St.st_mode) +
                             ", dev=" + std::to_string(St.st_rdev) + ": " + WideToUtf8(Dest));
               if (Err != 0) return ErrnoToWinError(Err);
               // The mask keeps the file type bits of st_mode: 0010644 gives 0010000, a FIFO, and
               // 0020660 gives 0020000, a character device. 0060000 is a block device.
               const uint32_t Type = St.st_mode & 0170000;
               const bool Device = Type == 0020000 || Type == 0060000;
               // The source is looked at again at copy time, so an item that changed type since
               // the plan yields 98 and nothing is created.
               if (Type != 0010000 && !Device) return 98;  // no longer a FIFO or device
               // Made under a working name with the source's metadata, then
               // renamed over the item the plan saw at the destination (an
               // item that appeared where it saw none stays).
               const uint32_t Mode = St.st_mode;
               const uint64_t Rdev = St.st_rdev;
               // Taken from the plan's view of the target side and not from a fresh look at the
               // disk; this is what lets an item that turned up later be told apart.
               const bool Replace = ToRight ? Entry.ExistsRight() : Entry.ExistsLeft();
               Err = PlaceUnderWorkingName(
                   WideToUtf8(Dest),
                   [Mode, Rdev, Device](const std::string& Working) {
                     return Device ? MakeDevice(Working, Mode, Rdev) : MakeFifo(Working, Mode);
                   },
                   [&Source](const std::string& Working) {
                     (void)CopyFileMetadata(Source, Utf8ToWide(Working), false);
                   },
                   Replace);
               if (Err == EEXIST && !Replace)
                 RunLogWriteLn("Not created: an item appeared at " + DisplayPathAnsi(Dest) +
                               " meanwhile and was left as it is.");
               else if (Err != 0 && Device)
                 RunLogWriteLn("Cannot create the device node " + DisplayPathAnsi(Dest) + ": " + std::strerror(Err) +
                               (Err == EPERM ? " (making device nodes needs administrator rights)" : ""));
               // The log lines above only explain the failure; EEXIST and EPERM are still returned
               // as errors.
               return Err == 0 ? 0 : ErrnoToWinError(Err);
             });
}

void tSyncProfileRun::DeviceNodeAction(CopyPhaseState& State, TFileListEntry& Entry) {
  // Devices need no code of their own because the shared body reads the type from the source's
  // mode and then chooses MakeDevice or MakeFifo.
  SpecialNodeAction(State, Entry);
}

void tSyncProfileRun::FileAction(CopyPhaseState& State, const std::exception& E, TFileListEntry* Entry) {
  // Cancellation is tested first, so a user who stops the run gets result 217 and no error report
  // for the interrupted entry.
  if (CheckCanceled(true, true)) {
    State.EntryResult = 217;
    return;
  }
  const std::string Message = E.what();
  const std::string Canceled = WideToUtf8(txtOperationCanceled());
  // A cancellation can also arrive as an exception carrying the translated text. The empty check
  // matters because find with an empty string matches at position 0, which would make every
  // failure look like a cancellation.
  if (!Canceled.empty() && Message.find(Canceled) != std::string::npos) {
    State.EntryResult = 217;
    return;
  }
  // The checkpoints are the timer log's; what the user reads says what failed.
  FailureTraceLine(E, "FileAction");
  // Without an entry there is no name, folder or action to report, so the failure goes only to the
  // run log, with no message to the user, and the result is 217.
  if (Entry == nullptr) {
    if (RunLogOpen()) {
      (void)RunLog().WriteLn(NowStrWithMs() + " - Exception (no PF): \r\n" + Message + "\".");
      WriteExceptionReport(E, "FileAction-4", &RunLog());
    }
    State.EntryResult = 217;
    return;
  }
  // Read before the message and the log writes below, whose own system calls could replace the
  // last error; the same value also selects the error text in Tail.
  State.EntryResult = GetLastError();
  const std::string Tail = "\r\nDesired action was: " + std::string(CopyModeName(Entry->Action)) +
                           LastErrorTextPrefixed("\r\nLast error message: ", State.EntryResult);
  // Tail starts with a line break, which substr(2) removes because the text before it already ends
  // with one.
  const std::string Text = "Could not process " + Entry->GetFileNameAnsi(false) + "\"\r\nin folder " +
                           Entry->GetFolderAnsi() + "\".\r\nError message: " + Message + "\".\r\n" +
                           Tail.substr(2);
  // Reporting can itself raise, for instance in UserMessage. The handler then logs both the
  // reporting error and the original one, so the first failure is not lost.
  try {
    if (!Unattended) (void)UserMessage(Text);
    if (RunLogOpen()) {
      (void)RunLog().WriteLn(NowStrWithMs() + " - " + Text);
      WriteExceptionReport(E, "FileAction", &RunLog());
    }
  } catch (const std::exception& F) {
    if (RunLogOpen()) {
      (void)RunLog().WriteLn(std::string("Error reporting Exception ") + F.what() + ":");
      WriteExceptionReport(F, "FileAction-2", &RunLog());
      (void)RunLog().WriteLn("---");
      (void)RunLog().WriteLn(NowStrWithMs() + " Error message: " + Message + "\".\r\n" + Tail.substr(2));
      WriteExceptionReport(E, "FileAction-3", &RunLog());
    }
  }
  // An exception may leave no system error behind. Code 5 then stands in, because 0 would count
  // the failed entry as a success.
  if (State.EntryResult == 0) State.EntryResult = 5;
}
