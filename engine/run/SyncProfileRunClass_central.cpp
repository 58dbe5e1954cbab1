// The central processing of one regular file: fresh details when they may be
// stale, the larger and newer rules, the free-space check, hard links, a
// copier, the copy in one or both directions and the post-transfer actions.
#include <algorithm>
#include <exception>
#include <string>
#include <typeinfo>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/prepare/QuestionGate.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/MainThread.h"
#include "platform/PosixFs.h"

namespace {

constexpr uint8_t kProblemLarger = 1;
constexpr uint8_t kProblemNewer = 2;
constexpr uint32_t kHardLinkToRight = 1u << 19;
constexpr uint32_t kHardLinkToLeft = 1u << 20;

}  // namespace

int64_t BytesOnDisk(const WideString& Path, int64_t Size, bool ListedDense) {
  if (Size <= 0 || ListedDense || IsRemotePath(Path)) return Size;
  PosixStat St;
  if (StatPath(WideToUtf8(Path), true, St) != 0 || IsFolderMode(St.st_mode)) return Size;
  return std::min<int64_t>(Size, St.st_blocks * 512);
}

bool tSyncProfileRun::CopyRulesGuard(const TFileListEntry& Entry, TCopyMode Action, bool ToRight) const {
  if (Action != (ToRight ? cmLeftToRight : cmRightToLeft)) return false;
  // The user chose this copy when asked earlier in the run: one question
  // per file, and the answer stands.
  if (FileQuestionAnswered(Entry)) return false;
  // A two-way copy from a changed side onto a side its database record
  // shows unchanged replaces nothing the user wrote: neither the larger nor
  // the newer rule holds it back (a restored older version wins).
  const bool SourceChanged = ToRight ? Entry.LeftModified() || Entry.LeftExistenceChanged()
                                     : Entry.RightModified() || Entry.RightExistenceChanged();
  const bool DestChanged = ToRight ? Entry.RightModified() || Entry.RightExistenceChanged()
                                   : Entry.LeftModified() || Entry.LeftExistenceChanged();
  return !(Lodestate && SourceChanged && !DestChanged);
}

bool tSyncProfileRun::NewerRuleHolds(const TFileListEntry& Entry, bool ToRight, int64_t DestSize,
                                     int64_t SourceTime, int64_t DestTime) const {
  const bool DestPresent = ToRight ? Entry.RightDataPresent() : Entry.LeftDataPresent();
  if (DestSize == 0 || !DestPresent || (ToRight && FilenameEncoding)) return false;
  // An Exact Mirror told to replace newer files replaces them in its
  // direction without asking, attended or not: the setting is the answer.
  if (ExactMirrorReplacesNewerFiles && (ToRight ? LeftToRight && !RightToLeft : RightToLeft && !LeftToRight))
    return false;
  const bool Exact = !IgnoreSeconds && (Entry.NameFlags & kNameFlagNoSeconds) == 0;
  return CompareFileTimes(DestTime, SourceTime, Exact) > 0 &&
         !FileTimesMatchWithTolerance(DestTime, SourceTime, IgnoreSmallTimeDifferences, MaxSecondsDiff,
                                      MaxExactHourDiff, Entry.NameFlags, IgnoreExactHourDifferences);
}

bool tSyncProfileRun::LargerRuleHolds(const TFileListEntry& Entry, bool ToRight, int64_t SourceSize,
                                      int64_t DestSize) const {
  const bool DestPresent = ToRight ? Entry.RightDataPresent() : Entry.LeftDataPresent();
  const bool Skipped =
      FilenameEncoding || (ToRight ? KeepMultipleVersions : (KeepMultipleVersions && !VersioningOnlyRight));
  return DestPresent && DestSize > 0 && DestSize > SourceSize && SourceSize >= 0 && !Skipped;
}

void tSyncProfileRun::CentralProcessing(CopyPhaseState& State, TFileListEntry& Entry) {
  if (LogTimingDetails.load() && RunLogOpen()) (void)RunLog().WriteLn(NowStrWithMs() + ": Central Processing Start");
  try {
    if (Copier) Copier->ResultKindSet = false;
    State.CurrentAction = Entry.Action;
    SetCheckPoint("Central1");
    const WideString Name = Entry.GetFileName(false);
    // The copy loop built both paths of this entry just before.
    State.LeftPath = State.SourcePath;
    State.RightPath = State.DestPath;
    SetCheckPoint("Central2");
    if (VolumeChanged || (Entry.NameFlags2 & kBaseReplacedMask) != 0) {
      State.LeftSize = GetFileSizeW(State.LeftPath, &State.LeftTime);
      State.RightSize = GetFileSizeW(State.RightPath, &State.RightTime);
      State.AltLeftSize = State.LeftSize;
      State.AltRightSize = State.RightSize;
    } else {
      State.LeftTime = Entry.LeftTime;
      State.RightTime = Entry.RightTime;
      State.LeftSize = Entry.LeftSize;
      State.RightSize = Entry.RightSize;
      State.AltLeftSize = Entry.LeftSize;
      State.AltRightSize = Entry.RightListedSize;
    }
    SetCheckPoint("Central3");
    bool Postponed = false;
    const TCopyMode Action = State.CurrentAction;
    const WideString LeftFolder = NormalizePathW(JoinWithSlashW(Entry.GetBaseFolder(), Entry.GetFolder()));

    // One copy step; ToRight: the left-to-right step.
    auto CopyStep = [&](bool ToRight, bool First) {
      // The labels of the two directions are literals: no text is built per file.
      auto Point = [&](const char* RightLabel, const char* LeftLabel) {
        SetCheckPoint(ToRight ? RightLabel : LeftLabel);
      };
      TFileCopyClass*& Slot = ToRight ? State.CopierLR : State.CopierRL;
      Slot = nullptr;
      const bool Serves = ToRight ? (Action == cmLeftToRight || Action == cmLeftToRightAfterRename ||
                                     Action == cmRenameLeftCopyBoth || Action == cmRenameRightCopyBoth)
                                  : (Action == cmRightToLeft || Action == cmRightToLeftAfterRename ||
                                     Action == cmRenameLeftCopyBoth || Action == cmRenameRightCopyBoth);
      if (!Serves) return;
      State.EntryResult = 0;
      if (!ToRight) NotifySourceAndDestination(State.DestFolderPath, TestMode > 0 ? WideString(u"TEMP") : LeftFolder);
      // A file stored zipped on the right is read under its stored name.
      const WideString ZippedRight = !ToRight && (Entry.NameFlags & 16) != 0
                                         ? NormalizePathW(State.DestFolderPath + u"/" + Entry.GetStoredName())
                                         : WideString();
      const WideString& Source = ToRight ? State.LeftPath : ZippedRight.empty() ? State.RightPath : ZippedRight;
      const WideString& Dest = ToRight ? State.RightPath : State.LeftPath;
      const int64_t SourceSize = ToRight ? State.LeftSize : State.RightSize;
      const int64_t DestSize = ToRight ? State.RightSize : State.LeftSize;
      int64_t SourceTime = ToRight ? State.LeftTime : State.RightTime;
      int64_t DestTime = ToRight ? State.RightTime : State.LeftTime;
      const bool DestPresent = ToRight ? Entry.RightDataPresent() : Entry.LeftDataPresent();
      const bool Protected = CopyRulesGuard(Entry, Action, ToRight);
      // Whether a question of Kind goes to the user (not to the settings).
      const auto UserIsAsked = [&](uint8_t Kind) {
        return !QuestionDecided[Kind] && MainThread().IsMainThread() && !NoDialogs && AnybodyMayBeAsked(this);
      };
      // The larger rule: a larger destination is not replaced unasked.
      if (Protected && LargerRuleHolds(Entry, ToRight, SourceSize, DestSize)) {
        const bool Asked = UserIsAsked(kProblemLarger);
        State.EntryResult =
            HowToHandleProblem(kProblemLarger, Source, Dest, true, SourceSize, DestSize, SourceTime, DestTime);
        if (State.EntryResult != 0) RunLogWriteLn("Larger file is not being overwritten: " + DisplayPathAnsi(Dest));
        // "Overwrite this file" stands for the file: the newer rule asks no second question.
        if (Asked && State.EntryResult == 0) RecordFileQuestionAnswer(Entry);
      }
      // The newer rule: a newer destination is not replaced by an older file
      // unasked.
      if (Protected && State.EntryResult == 0 && !FileQuestionAnswered(Entry) &&
          NewerRuleHolds(Entry, ToRight, DestSize, SourceTime, DestTime)) {
        State.EntryResult =
            HowToHandleProblem(kProblemNewer, Source, Dest, true, SourceSize, DestSize, SourceTime, DestTime);
        if (State.EntryResult != 0) RunLogWriteLn("Newer file is not being replaced: " + DisplayPathAnsi(Dest));
      }
      Point("Central2a", "Central3a");
      if ((Entry.NameFlags & (ToRight ? kHardLinkToRight : kHardLinkToLeft)) != 0 && State.EntryResult == 0 &&
          ProcessHardLink(Source, Dest, ToRight ? Entry.ExistsRight() : Entry.ExistsLeft(), !ToRight, Entry)) {
        State.EntryResult = 0;
        Point("Central2x", "Central3x");
        return;
      }
      const bool SpaceCheck = !ToRight || (!UseZIPPackages && !ZipFilesIndividually);
      if (State.EntryResult == 0 && SpaceCheck) {
        int64_t Needed = 0;
        if (ToRight)
          Needed = BytesOnDisk(Source, Entry.LeftSize, Entry.LeftListedDense()) -
                   (Entry.RightDataPresent() ? BytesOnDisk(Dest, Entry.RightSize, Entry.RightListedDense()) : 0);
        else
          Needed = BytesOnDisk(Source, Entry.RightSize, Entry.RightListedDense()) -
                   (Entry.LeftDataPresent() && TestMode == 0 ? BytesOnDisk(Dest, Entry.LeftSize, Entry.LeftListedDense())
                                                             : 0);
        const bool Ok = ToRight ? CheckDestinationSpaceRight(State, Dest, Needed)
                                : CheckDestinationSpaceLeft(State, Dest, Needed);
        if (!Ok) {
          State.EntryResult = 29;
          OutOfDiskSpace = true;
          SetLastError(0);
          if (!VolumeUnmounted) RunLogWriteLn("Not copied due to low disk space: " + DisplayPathAnsi(Name));
        }
      }
      Point("Central2b", "Central3b");
      if (State.EntryResult != 0) {
        Point("Central2x", "Central3x");
        return;
      }
      tNxFolderTraverse* LeftTrav = nullptr;
      tNxFolderTraverse* RightTrav = nullptr;
      Slot = GetCopier(LeftTrav, RightTrav, ToRight, SourceSize);
      Point("Central2c", "Central3c");
      const bool LimitReached =
          CopyResults.CopyOnlyLimit > 0 &&
          CopyResults.CopiedToRight + CopyResults.CopiedToLeft >= CopyResults.CopyOnlyLimit;
      if (Slot == nullptr || (First && (Entry.Action != State.CurrentAction || LimitReached))) {
        State.EntryResult = kCopyHandedToThread;
        Postponed = true;
        Slot = nullptr;
        Point("Central2x", "Central3x");
        return;
      }
      NotifyFileNumber(static_cast<int64_t>(FilesDone));
      if (ToRight) NotifySourceAndDestination(LeftFolder, State.DestFolderPath);
      if (UseParallelCopiers && MaxParallelCopiers > 1)
        NotifyOperation(Entry.GetFolder().empty() ? WideString(u"Processing") : u"Processing " + Entry.GetFolder());
      Point("Central2d", "Central3d");
      if (IsOutOfTimeWindow(false)) {
        State.EntryResult = 217;
        Point("Central2x", "Central3x");
        return;
      }
      const bool AfterRename = ToRight ? (Action == cmLeftToRightAfterRename || Action == cmRenameLeftCopyBoth)
                                       : (Action == cmRightToLeftAfterRename || Action == cmRenameRightCopyBoth);
      tSyncResults& R = CopyResults;
      State.EntryResult = Slot->FileCopy(
          ToRight ? "L->R" : "L<-R", Name, Entry.GetFolder(), Source, Dest, ToRight ? State.DestFolderPath : LeftFolder,
          ToRight ? Entry.GetBaseFolder() : Entry.GetOtherBaseFolder(),
          ToRight ? Entry.GetOtherBaseFolder() : Entry.GetBaseFolder(), 0,
          ToRight ? &R.FoldersCreatedOnRight : &R.FoldersCreatedOnLeft, ToRight ? &R.RenamedOnRight : &R.RenamedOnLeft,
          ToRight ? &R.DeletedOnLeft : &R.DeletedOnRight, SourceSize, DestSize,
          ToRight ? State.AltLeftSize : State.AltRightSize, SourceTime, DestTime, static_cast<int32_t>(Entry.NameFlags),
          static_cast<int32_t>(Entry.NameFlags2), AfterRename, &Entry, ToRight ? LeftTrav : RightTrav,
          ToRight ? RightTrav : LeftTrav, DestPresent, (ToRight ? LeftDriveType : RightDriveType) == 5, false, Action,
          false);
      Point("Central2e", "Central3e");
      if (State.EntryResult == 0) {
        if (ToRight)
          AfterCopyToRight(Entry, Slot);
        else
          AfterCopyToLeft(Entry, Slot);
      }
      Point("Central2x", "Central3x");
    };

    // Copying both ways, a failed first step ends the entry with its error:
    // after a failed conflict rename the second copy would overwrite the
    // version that was to be kept.
    // The second copy writes to the name the first one renames away: it
    // starts only once that rename is done, or it would land on the name
    // first and the kept version would be renamed over.
    auto FirstOk = [&](TFileCopyClass* First) {
      if (State.EntryResult == kCopyHandedToThread && First != nullptr) return WaitForConflictRename(*First);
      return State.EntryResult == 0 || State.EntryResult == kCopyHandedToThread;
    };
    if (Action == cmRenameRightCopyBoth) {
      CopyStep(false, true);
      if (!Postponed && FirstOk(State.CopierRL)) CopyStep(true, false);
    } else {
      CopyStep(true, true);
      if (!Postponed && (Action != cmRenameLeftCopyBoth || FirstOk(State.CopierLR)))
        CopyStep(false, Action != cmRenameLeftCopyBoth);
    }
    SetCheckPoint("Central4");
    const uint32_t W = Entry.NameFlags;
    RetryWithEncodedName = CacheDestination && (W & (0x08 | 0x10 | 0x80 | 0x100 | 0x200 | 0x400)) == 0 &&
                           (ZipFilesIndividually || EncryptionLevel > 0 || FilenameEncoding) &&
                           (Action == cmDelete || ((Action == cmMove || Action == cmRename) && !Entry.ExistsLeft()));
    if (!Postponed) {
      State.RightDeleteFailed = false;
      PostTransferActions(State, Entry, false);
      SetCheckPoint("Central5");
      if (RetryWithEncodedName && (State.EntryResult != 0 || State.RightDeleteFailed)) {
        SetCheckPoint("Central6");
        ApplyStoreFlags(Entry);
        SetCheckPoint("Central7");
        PostTransferActions(State, Entry, true);
      }
    }
    SetCheckPoint("CentralE");
  } catch (const std::exception& E) {
    SetCheckPoint("CentralExc: " + std::string(E.what()) + " of type " + typeid(E).name());
    SetCheckPoint("CentralE");
    throw;
  }
}
