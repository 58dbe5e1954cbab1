// The free-space check before a file is copied, with the notice of a
// destination volume that was replaced under its mount path.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "engine/prepare/QuestionGate.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_volumes.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"

namespace {

// File systems whose free-space answer of 0 means "unknown".
bool ZeroMeansUnknown(const WideString& Folder) {
  // An empty or unlisted type name falls through to false, so a reported 0 then counts as a full
  // disk.
  const std::string Type = FileSystemTypeOf(WideToUtf8(Folder));
  // The rfind at position 0 is a prefix test: "fuseblk" and "fuse.sshfs" both match, while "ext4"
  // does not.
  return Type == "nfs" || Type == "nfs4" || Type == "cifs" || Type == "smb3" || Type == "smbfs" ||
         Type.rfind("fuse", 0) == 0;
}

}  // namespace

// Binds the left side's traverser, volume number and reserve to the shared check; true means the
// copy may go ahead.
bool tSyncProfileRun::CheckDestinationSpaceLeft(CopyPhaseState& State, const WideString& Path, int64_t Needed) {
  return CheckDestinationSpace(State, Path, LeftTraverser.get(), LeftVolumeRef, LeftSpaceReserve, Needed);
}

bool tSyncProfileRun::CheckDestinationSpaceRight(CopyPhaseState& State, const WideString& Path, int64_t Needed) {
  return CheckDestinationSpace(State, Path, RightTraverser.get(), RightVolumeRef, RightSpaceReserve, Needed);
}

// Keeps the remote side's remembered figure in step without asking the server again. Replacing 100
// bytes by 250 passes -150, a shrinking file passes a positive amount. A side that is not remote
// fails the cast and is skipped, as is a negative size.
void tSyncProfileRun::AdjustRemoteSpaceAfterCopy(tNxFolderTraverse* Traverser, int64_t OldSize, int64_t NewSize) {
  auto* Side = dynamic_cast<TRemoteTransferSide*>(GetFTPTraverser(Traverser));
  if (Side == nullptr || OldSize < 0 || NewSize < 0) return;
  Side->AdjustRemoteFreeSpace(OldSize - NewSize);
}

// Refuses with false, either for this file alone or together with the run-wide flags set on a
// volume change or a cancel. Local targets go through the budget first, then through a measuring
// loop that repeats while the user asks for another check.
bool tSyncProfileRun::CheckDestinationSpace(CopyPhaseState& /*State*/, const WideString& Path,
                                            tNxFolderTraverse* Traverser, int16_t VolumeRef, int64_t Reserve,
                                            int64_t Needed) {
  if (!CheckFreeSpace || FreeSpaceCheckOff) return true;
  WideString Target = Path;
  WideString TempFile;
  if (TestMode > 0 && Traverser != nullptr && Traverser == LeftTraverser.get()) {
    // A test run writes into the temporary folder.
    TempFile = GetUniqueTempFileName(false, u".$$$");
    Target = TempFile;
  }
  // Removes the temporary file on every return path. Declared after TempFile, it is destroyed
  // first, while the string it refers to still exists.
  struct TTempGone {
    WideString& File;
    ~TTempGone() {
      if (!File.empty()) (void)DeleteFileW(File);
    }
  } TempGone{TempFile};
  if (IsRemotePath(Target)) {
    // A remote side is asked once; one that cannot tell accepts. No
    // question is asked for it.
    auto* Side = dynamic_cast<TRemoteTransferSide*>(GetFTPTraverser(Traverser));
    // -1 stands for a missing remote side as well, so both cases are accepted by the next test.
    const int64_t Free = Side ? Side->RemoteFreeSpace() : -1;
    if (Free < 0 || Needed + Reserve <= Free) return true;
    const std::string Text = DisplayPathUTF8(Target) + "\r\nInsufficient disk space for this operation.";
    if (RunLogOpen()) (void)RunLog().WriteLn(Text);
    return false;
  }
  // Within a second of a measurement the budget answers, without statfs
  // and the volume check per file; a file that does not fit measures again.
  TSpaceBudget& Budget = Traverser != nullptr && Traverser == RightTraverser.get() ? RightSpaceBudget
                                                                                    : LeftSpaceBudget;
  const int64_t Tick = static_cast<int64_t>(GetTickCount64());
  // A negative need is taken as 0, so it never adds space to the budget.
  const int64_t Wanted = Needed > 0 ? Needed : 0;
  // Example with a reserve of 100: a measurement of 1000 for a 300-byte file leaves 700; a
  // 500-byte file needs 600 and leaves 200; a 150-byte file needs 250 and is measured anew. A test
  // run's temporary file bypasses the budget, which belongs to the side's own folder.
  if (TempFile.empty() && Budget.Valid && Tick >= Budget.Tick && Tick - Budget.Tick < 1000 &&
      Wanted + Reserve <= Budget.Free) {
    Budget.Free -= Wanted;
    return true;
  }
  // Stays invalid unless the loop finds room, so a refusal or an override makes the next file
  // measure again.
  Budget.Valid = false;
  const bool Detailed = LogTimingDetails.load() && RunLogOpen();
  if (Detailed) (void)RunLog().WriteLn(NowStrWithMs() + ": Checking Free Space");
  const WideString Folder = ExtractFilePathW(Target);
  bool Result = false;
  for (;;) {
    int64_t Free = 0;
    int64_t Total = 0;
    bool Known = WideGetDiskFreeSpace(Folder, Free, Total, nullptr) && Free >= 0;
    // The type is looked up only for a reported 0; an unknown figure is accepted below.
    if (Known && Free == 0 && ZeroMeansUnknown(Folder)) Known = false;
    const int16_t Current = VolumeRef != 0 ? GetVolumeRefNumW(Folder) : 0;
    // Tested before the space result, so room on a different volume is never accepted. A 0 on
    // either side means there is no number to compare.
    if (VolumeRef != 0 && Current != 0 && Current != VolumeRef) {
      Result = false;
      ProblemOccurred = true;
      VolumeUnmounted = true;
      const WideString Text = u"Volume Unmount Detected (" + Folder + u") - Stopping";
      if (MainThread().IsMainThread() && !Unattended) (void)UserMessageW(Text);
      if (RunLogOpen()) (void)RunLog().WriteLn(WideToUtf8(Text));
      LastErrorText = Text;
      LastErrorMessage = Text;
      ErrorOccurred = true;
      break;
    }
    if (!Known || Needed + Reserve <= Free) {
      Result = true;
      if (TempFile.empty()) {
        Budget.Valid = true;
        // With no known figure the budget admits files until its second is over. The stamp below
        // was taken on entry, so time spent waiting for an answer counts against that second.
        Budget.Free = Known ? Free - Wanted : INT64_MAX;
        Budget.Tick = Tick;
      }
      break;
    }
    // Not copying the file is the outcome whenever no question can be shown, for instance off the
    // main thread.
    int32_t Answer = 3;
    if (!AnybodyMayBeAsked(this)) {
      LogUnaskedQuestion(this, WideToUtf8(Target) + " Insufficient disk space for this operation.", "Don't copy this file");
    } else if (MainThread().IsMainThread() && !UnattendedWithoutPrompts() && !Unattended) {
      try {
        Answer = AskChoiceList(Target + u"\r\nInsufficient disk space for this operation.",
                               {u"Check again (same destination volume)", u"Check again after I insert new disk",
                                u"Don't copy this file", u"Try copying this file anyway",
                                u"Copy all files without checking free space"},
                               true, 3);
      } catch (const std::exception&) {
        Answer = 3;
      }
    }
    // Measures again after the message; answer 1 does the same by matching no branch and reaching
    // the loop's end.
    if (Answer == 2) {
      (void)UserMessage("Please insert the new disk/volume now.");
      VolumeChanged = true;
      continue;
    }
    if (Answer == 3) break;
    if (Answer == 4 || Answer == 5) {
      // Answer 4 admits this file only; answer 5 makes the first line of this method accept all
      // later ones, which also ends their volume comparison.
      if (Answer == 5) FreeSpaceCheckOff = true;
      Result = true;
      break;
    }
    // Zero or less cancels the whole run, and Result is still false for this file.
    if (Answer <= 0) {
      CancelProgress();
      CancelRequest = -1;
      break;
    }
  }
  if (Detailed) (void)RunLog().WriteLn(NowStrWithMs() + ": Free Space Checked");
  return Result;
}
