// The pair decision of a compared row (times, sizes, links, folders, the
// size-conflict question, move modes, archive flags) and the content
// comparison by checksum or byte by byte that it may ask for.
#include <exception>
#include <string>

#include "engine/prepare/QuestionGate.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncProfilePrepClass_rows.h"
#include "engine/prepare/SyncProfilePrepClass_traverse.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "engine/profile/QuestionFileText.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"

namespace {

// Only a digest of exactly 16 bytes counts as a usable MD5; an empty one or one of another length
// does not.
bool Has16(const TMD5& D) { return D.size() == 16; }

}  // namespace

// Decides what happens to a row present on both sides, in the order links, folders, files, with
// two final filters for files. A row that already has an action keeps it, so calling this again
// does not overturn an earlier decision. One-sided rows are not decided here, except that shares
// are set to cmNot.
void tSyncProfilePrep::DecidePairAction(TFileListEntry& Row, bool DuringCopy) {
  const bool Share = (Row.NameFlags & 0x2000) != 0;
  if (!Row.ExistsLeft() || !Row.ExistsRight()) {
    if (Share) Row.Action = cmNot;
    return;
  }
  if (Row.Action != cmUndetermined) return;

  // True only when exactly one direction is on. With both or neither, Default stays cmUndetermined
  // and the rules below have to find a side by themselves.
  const bool OneWay = LeftToRight != RightToLeft;
  const TCopyMode Default = !OneWay ? cmUndetermined : (LeftToRight ? cmLeftToRight : cmRightToLeft);
  // Seconds are left out for the whole profile by IgnoreSeconds, or for a single row by its 0x8000
  // flag.
  const bool ExactTimes = !(IgnoreSeconds || (Row.NameFlags & 0x8000) != 0);
  const auto CompareTimes = [&] { return CompareFileTimes(Row.LeftTime, Row.RightTime, ExactTimes); };
  // The name and path are built only for the rows that log, ask or compare:
  // for most pairs the times and sizes decide alone.
  const auto Name = [&Row] { return Row.GetFileName(false); };
  const auto RelPath = [&Row] { return Row.GetRelativePathName(false); };

  // Both sides symbolic links: their targets decide.
  if (Row.LeftIsSymlink() && Row.RightIsSymlink()) {
    // Link targets are read only from local paths; with a remote base on either side the pair is
    // left alone.
    const WideString LeftBase = Row.GetBaseFolder();
    const WideString RightBase = Row.GetOtherBaseFolder();
    if (IsRemotePath(LeftBase) || IsRemotePath(RightBase)) {
      Row.Action = cmNot;
      return;
    }
    // The normalised target paths are compared, not the contents of what they point to. Two links
    // with the same target need no action, whatever their times.
    const WideString L = NormalizePathW(ReadSymbolicLink(NormalizePathW(LeftBase + u"/" + RelPath())));
    const WideString R = NormalizePathW(ReadSymbolicLink(NormalizePathW(RightBase + u"/" + RelPath())));
    if (L == R) {
      Row.Action = cmNot;
      return;
    }
    // A one-way profile copies its source link whichever is newer. Only without a single direction
    // does the newer link win, and equal times with different targets are a conflict.
    if (Default != cmUndetermined) {
      Row.Action = Default;
      return;
    }
    const int32_t c = CompareTimes();
    if (c > 0)
      Row.Action = cmLeftToRight;
    else if (c < 0)
      Row.Action = cmRightToLeft;
    else {
      Row.Action = cmConflict;
      DetailLine("CONFLICT: SymLink " + WideToUtf8(Name()));
    }
    return;
  }

  const auto AttributesDiffer = [&] {
    // A value of all ones marks attributes that are not known and cannot differ. Only the low
    // seven bits are compared: 0x21 against 0x01 differs, while 0x80 against 0x00 does not. A
    // difference in metadata counts independently of both.
    const uint32_t L = Row.LeftAttributes, R = Row.RightAttributes;
    return (L != 0xFFFFFFFFu && R != 0xFFFFFFFFu && (L & 0x7F) != (R & 0x7F)) || Row.MetadataDiffers();
  };

  if (Row.LeftIsFolder()) {
    // Folder times are adjusted only in a one-way profile, where it is clear which side gives the
    // time. Attributes are looked at only if the time led to no action, so a folder gets one
    // action at a time.
    if (AdjustFolderTimes && OneWay && CompareTimes() != 0 &&
        !FileTimesMatchWithTolerance(Row.LeftTime, Row.RightTime, IgnoreSmallTimeDifferences, MaxSecondsDiff, 0,
                                     0, false))
      Row.Action = cmAdjustFolderTime;
    if (AttributeComparison && Row.Action == cmUndetermined && AttributesDiffer()) Row.Action = cmAttributes;
    Row.DefaultAction = Row.Action;
    return;
  }
  if (Share) {
    Row.Action = cmNot;
    return;
  }

  // An unfinished file is no valid source. These two marks let the finished side win further down
  // and stop copies that would start from the unfinished one. On the right, a negative ChainKind
  // counts as unfinished too.
  const bool LeftUnfinished = (Row.NameFlags2 & 0x100) != 0;
  const bool RightUnfinished = (Row.NameFlags2 & 0x200) != 0 || Row.ChainKind < 0;
  int32_t cmp;
  // Size takes the place of time when larger is to mean newer, or when a finished file is empty
  // and empty is to mean older. With 0 bytes left and 500 right, cmp becomes -1 and the right side
  // counts as newer. A mirror that replaces newer files stays with the times.
  if (!ExactMirrorReplacesNewerFiles &&
      (LargerMeansNewer ||
       (ZeroMeansOlder && ((Row.LeftSize == 0 && !LeftUnfinished) || (Row.RightSize == 0 && !RightUnfinished))))) {
    cmp = Row.LeftSize > Row.RightSize ? 1 : (Row.LeftSize < Row.RightSize ? -1 : 0);
  } else {
    cmp = CompareTimes();
  }
  // Differing times are forgiven only when the sizes match: because times are ignored, lie within
  // the tolerance, or both listed MD5 values are equal. With different sizes even a small time
  // difference still names a newer side.
  if (cmp != 0 && SizesMatch(Row.LeftSize, Row.RightSize)) {
    if (IgnoreTimestamp ||
        FileTimesMatchWithTolerance(Row.LeftTime, Row.RightTime, IgnoreSmallTimeDifferences, MaxSecondsDiff,
                                    MaxExactHourDiff, Row.NameFlags, IgnoreExactHourDifferences) ||
        (Has16(Row.GetLeftMD5()) && Row.GetLeftMD5() == Row.GetRightMD5()))
      cmp = 0;
  }
  // Equal files are copied anyway by making the source look newer. This needs a single direction,
  // since otherwise there is no source.
  if (AlwaysCopy && cmp == 0 && OneWay) cmp = LeftToRight ? 1 : -1;

  // Neither branch looks at the directions of the profile: with only LeftToRight on, a newer right
  // side still gives cmRightToLeft here. If the newer side's data is not present, the action stays
  // undetermined.
  if (cmp > 0) {
    if (Row.LeftDataPresent()) Row.Action = cmLeftToRight;
  } else if (cmp < 0) {
    if (Row.RightDataPresent()) Row.Action = cmRightToLeft;
  } else if (SizesMatch(Row.LeftSize, Row.RightSize)) {
    // Time and size agree, but one side is unfinished, so the finished side replaces it without a
    // content comparison.
    if (LeftUnfinished && !RightUnfinished) {
      Row.Action = cmRightToLeft;
    } else if (RightUnfinished && !LeftUnfinished) {
      Row.Action = cmLeftToRight;
    } else if (BinaryCompMode == tBinaryCompModes::bcmStandard) {
      int64_t Result;
      // An earlier comparison is remembered in the row: 0x800 for equal, 0x1000 for different.
      // With 0x1000 alone the test of 0x1800 succeeds and 0x800 is absent, so the result is
      // different and the files are not read again.
      if (Row.NameFlags & 0x1800) {
        Result = (Row.NameFlags & 0x800) ? 0 : BinaryCompareDifferent;
      } else {
        SetCheckPoint(std::string("PreBC"));
        // The name and status are set for the duration of the comparison and cleared after it, so
        // they do not outlast the row they describe.
        CompareStatus = 0;
        CompareFileName = Name();
        const WideString LeftPath = preprows::RowFilePath(*this, Row, false),
                         RightPath = preprows::RowFilePath(*this, Row, true);
        Result = CompareFilesByChecksum(LeftPath, RightPath, Row.LeftSize, Row.RightSize, Row.GetLeftMD5(),
                                        Row.GetRightMD5(), LeftTraverser.get(), RightTraverser.get(), nullptr,
                                        FileCopyProgressFunction(), GetCancelFlagPtr(), nullptr, IsMainThread(),
                                        true);
        CompareFileName.clear();
        CompareStatus = 0;
      }
      if (Result == 0) {
        SetCheckPoint(std::string("BC0"));
        Row.Action = cmNot;
        Row.NameFlags |= 0x800;
      } else if (Result == BinaryCompareDifferent) {
        SetCheckPoint(std::string("BC1"));
        Row.NameFlags |= 0x1000;
        ++BinaryComparisonFailures;
        DetailLine("ERROR: Binary Comparison failed for " + WideToUtf8(DisplayPath(RelPath())));
        // Time and size are equal, so nothing tells which content is right. A two-way profile
        // therefore reports a conflict, while a one-way profile trusts its source.
        if (LeftToRight && RightToLeft) {
          Row.Action = cmConflict;
          Row.SetRemarkAnsi("Binary comparison failed, and profile is bidirectional.");
        } else {
          Row.Action = LeftToRight ? cmLeftToRight : cmRightToLeft;
        }
      } else {
        // The contents could not be compared: nothing is done with the row.
        SetCheckPoint(std::string("BC3"));
        Row.Action = cmNot;
        ++BinaryComparisonFailures;
        if (Result > 0)
          DetailLine("ERROR: Binary Comparison could not be performed for " + WideToUtf8(Name()) + "\r\n" +
                     ErrorCodeToText(Result));
      }
    } else if (MoveFilesMode >= tMoveModes::mmOverwriteDest) {
      // When files are to be moved, an identical pair still needs work, because the source has to
      // go. It is deleted directly only in mmDeleteIdenticalSource and during the copy; otherwise
      // the pair gets the profile's direction. The test relies on the order of the tMoveModes
      // values.
      Row.Action = (MoveFilesMode == tMoveModes::mmDeleteIdenticalSource && DuringCopy) ? cmDeleteFromSource : Default;
    } else {
      Row.Action = cmNot;
    }
    // Attributes are compared only for pairs whose contents need no copy, so an attribute change
    // never displaces one.
    if (AttributeComparison && Row.Action == cmNot && AttributesDiffer()) Row.Action = cmAttributes;
  } else if (IsExactMirror() || OneWay) {
    // The times agree and the sizes do not, but the direction is fixed, so the source side is
    // taken without asking.
    Row.Action = LeftToRight ? cmLeftToRight : cmRightToLeft;
  } else {
    // Same time, different sizes, both (or no) directions.
    if (Row.RightSize == 0 || (RightUnfinished && !LeftUnfinished) || (PartialFileUpdating && ZipFilesIndividually)) {
      Row.Action = cmLeftToRight;
    } else if (Row.LeftSize == 0 || (LeftUnfinished && !RightUnfinished)) {
      Row.Action = cmRightToLeft;
    } else {
      // With nobody to ask, the question is logged once and marked as answered while the three
      // answer switches remain unset, so this file and later ones of its kind become conflicts.
      if (!SizeConflictAnswered && !AnybodyMayBeAsked(this)) {
        LogUnaskedQuestion(this, "What should be done with files that have the same timestamp but different sizes? " +
                               WideToUtf8(DisplayPath(RelPath())),
                           "Conflict");
        SizeConflictAnswered = true;
      }
      if (!SizeConflictAnswered && !Unattended) {
        BeforeUserMessage();
        // The traverse thread asks through the main thread, as the other
        // questions from run threads do.
        int32_t Answer = 1;
        // The first such file is named with both sides' exact sizes; the
        // answer holds for every such file of the run.
        const WideString Question =
            u"What should be done with files that have the same timestamp but different sizes?\n\n" +
            QuestionFileLine(QuestionFileTextOfSide(RelPath(), u"Left", Row.LeftSize, Row.LeftTime)) + u"\n" +
            QuestionFileLine(QuestionFileTextOfSide(RelPath(), u"Right", Row.RightSize, Row.RightTime));
        const auto Ask = [&Answer, &Question] {
          Answer = AskChoiceList(
              Question, {u"Do nothing", u"Copy From Left To Right", u"Copy From Right To Left", u"Copy Larger Files"},
              true, 1);
        };
        // Ask holds references to local variables and Answer is read right after, so this call
        // must not return before the question has been answered.
        MainThread().Send(Ask);
        // Answers 2 to 4 set one switch each. Do nothing, or a cancelled list, sets none, and the
        // row ends as a conflict below.
        SizeConflictLeftToRight = Answer == 2;
        SizeConflictRightToLeft = Answer == 3;
        SizeConflictLarger = Answer == 4;
        SizeConflictAnswered = true;
      }
      // The user's answer decides the row for the rest of the run.
      if (!Unattended && AnybodyMayBeAsked(this)) RecordFileQuestionAnswer(Row);
      if (SizeConflictLeftToRight)
        Row.Action = cmLeftToRight;
      else if (SizeConflictRightToLeft)
        Row.Action = cmRightToLeft;
      else if (SizeConflictLarger)
        Row.Action = Row.LeftSize >= Row.RightSize ? cmLeftToRight : cmRightToLeft;
      else {
        Row.Action = cmConflict;
        Row.SetRemarkAnsi("Size different, timestamp identical, profile is bidirectional.");
        DetailLine("CONFLICT: " + WideToUtf8(DisplayPath(RelPath())) + "\r\n   (Size different, timestamp identical)");
      }
    }
  }

  // Applies to every file decision above: a left side that is newer but unfinished first gives
  // cmLeftToRight and is turned into cmNot here.
  if ((Row.Action == cmLeftToRight && LeftUnfinished) || (Row.Action == cmRightToLeft && RightUnfinished))
    Row.Action = cmNot;
  // When archive flags are needed, a source file without the 0x20 bit is not copied. The test
  // looks at the side being copied from, so it has to come after the direction is settled.
  if (NeedArchiveFlags && ((Row.Action == cmLeftToRight && (Row.LeftAttributes & 0x20) == 0) ||
                           (Row.Action == cmRightToLeft && (Row.RightAttributes & 0x20) == 0)))
    Row.Action = cmNot;
  Row.DefaultAction = Row.Action;
}

// The left path uses the row's file name and the right path its stored name, since the two can
// differ. The profile's name replacement is applied last, to the whole path, and is told which
// side it works on.
WideString preprows::RowFilePath(const tSyncProfilePrep& Prep, const TFileListEntry& Row, bool Right) {
  const WideString Whole =
      Right ? NormalizePathW(Row.GetOtherBaseFolder() + u"/" + Row.GetFolder() + u"/" + Row.GetStoredName())
            : NormalizePathW(Row.GetBaseFolder() + u"/" + Row.GetFolder() + u"/" + Row.GetFileName(false));
  WideString Path;
  Prep.ApplyNameReplacement(Path, Whole, Right, false);
  return Path;
}

// Confirms a suspected move by content. True also covers the case where a side can give no digest,
// so the caller's match by size and time stands. False comes from a proven difference and equally
// from a comparison that failed.
bool preprows::MoveContentsMatch(tSyncProfilePrep& Prep, const TFileListEntry& LeftRow,
                                 const TFileListEntry& RightRow) {
  const WideString LeftPath = RowFilePath(Prep, LeftRow, false), RightPath = RowFilePath(Prep, RightRow, true);
  // A remote side without a digest of its own cannot prove more than the
  // size and time it listed; reading the whole file for it is not done.
  const auto Digestible = [](const WideString& Path, const TMD5& Listed, tNxFolderTraverse* Trav) {
    // A local file can be read, and a listed digest is enough by itself. Only a remote file
    // without one depends on the server, and an exception while asking counts as no support.
    if (!IsRemotePath(Path) || Has16(Listed)) return true;
    try {
      return Trav && Trav->SupportsRemoteMD5();
    } catch (const std::exception&) {
      return false;
    }
  };
  if (!Digestible(LeftPath, LeftRow.GetLeftMD5(), Prep.LeftTraverser.get()) ||
      !Digestible(RightPath, RightRow.GetRightMD5(), Prep.RightTraverser.get()))
    return true;
  const int64_t Result = Prep.CompareFilesByChecksum(
      LeftPath, RightPath, LeftRow.LeftSize, RightRow.RightSize, LeftRow.GetLeftMD5(), RightRow.GetRightMD5(),
      Prep.LeftTraverser.get(), Prep.RightTraverser.get(), nullptr, FileCopyProgressFunction(),
      Prep.GetCancelFlagPtr(), nullptr, IsMainThread(), true);
  if (Result == 0) return true;
  if (RunLogOpen())
    (void)RunLog().WriteLn(std::string(Result == BinaryCompareDifferent
                                           ? "Not a move, the contents differ: "
                                           : "Not a move, the contents could not be compared: ") +
                           LeftRow.GetFolderAnsi() + "/" + LeftRow.GetFileNameAnsi(false) + " (left) and " +
                           RightRow.GetFolderAnsi() + "/" + RightRow.GetFileNameAnsi(false) + " (right)");
  return false;
}

// Answers true only for a proven difference. Equal contents, a failed comparison and sides that
// cannot be compared cheaply all give false, which leaves the row to be judged by its size.
bool preprows::DigestsDifferWithoutTimes(tSyncProfilePrep& Prep, TFileListEntry& Row) {
  const WideString LeftPath = RowFilePath(Prep, Row, false), RightPath = RowFilePath(Prep, Row, true);
  // A server's digest: the listed one, else the server's answer (an object
  // whose checksum is no digest of its content answers none).
  const auto ServerDigest = [](const WideString& Path, TMD5 Listed, tNxFolderTraverse* Trav) {
    // A usable digest, a local path or a missing traverser returns the listed value unchanged,
    // which may be empty. The server is asked only for a remote file without a usable digest.
    if (Has16(Listed) || !IsRemotePath(Path) || !Trav) return Listed;
    try {
      if (Trav->SupportsRemoteMD5()) return Trav->GetRemoteMD5(Path);
    } catch (const std::exception& E) {
      DetailLine("No MD5 from the server for " + WideToUtf8(DisplayPath(Path)) + ": " + E.what());
    }
    return TMD5();
  };
  const TMD5 LeftDigest = ServerDigest(LeftPath, Row.GetLeftMD5(), Prep.LeftTraverser.get());
  const TMD5 RightDigest = ServerDigest(RightPath, Row.GetRightMD5(), Prep.RightTraverser.get());
  // Only a local file is read for the comparison; nothing is downloaded.
  const bool LeftKnown = Has16(LeftDigest) || !IsRemotePath(LeftPath);
  const bool RightKnown = Has16(RightDigest) || !IsRemotePath(RightPath);
  // At least one side needs a digest, and the other must have one too or be local. A remote file
  // with a digest against a local file is compared by reading the local one; two local files
  // without digests are not read at all.
  if (!(Has16(LeftDigest) || Has16(RightDigest)) || !LeftKnown || !RightKnown) return false;
  // The digests found above are passed on, so the comparison neither asks the server again nor has
  // to download a remote side.
  const int64_t Result = Prep.CompareFilesByChecksum(
      LeftPath, RightPath, Row.LeftSize, Row.RightSize, LeftDigest, RightDigest, Prep.LeftTraverser.get(),
      Prep.RightTraverser.get(), nullptr, FileCopyProgressFunction(), Prep.GetCancelFlagPtr(), nullptr,
      IsMainThread(), true);
  if (Result == BinaryCompareDifferent) return true;
  if (Result != 0 && RunLogOpen())
    (void)RunLog().WriteLn("The contents could not be compared by checksum, the equal size is taken: " +
                           WideToUtf8(DisplayPath(Row.GetRelativePathName(false))));
  return false;
}

// Fetches a remote file into LocalFile and reports by number instead of throwing: 0 for success,
// 50 when the traverser cannot transfer files, 217 when the run was cancelled, 99 for other
// failures.
int64_t tSyncProfilePrep::DownloadForChecksum(tNxFolderTraverse& Traverser, const WideString& Path,
                                              const WideString& LocalFile) {
  auto* Side = dynamic_cast<TRemoteTransferSide*>(&Traverser);
  if (!Side) return 50;
  try {
    // The progress state of the transfer side is reset first, so values from an earlier transfer
    // do not carry over into this one.
    Side->TransferTotal = 0;
    Side->ProgressFirstHalf = Side->ProgressSecondHalf = false;
    Side->NxGet(Path, LocalFile, -1, false, false, nullptr, false, false, -1, nullptr, nullptr);
    return 0;
  } catch (const std::exception& E) {
    DetailLine("Download for checksum failed: " + WideToUtf8(DisplayPath(Path)) + ": " + E.what());
    return CheckCanceled(false, false) ? 217 : 99;
  }
}

// Returns 0 for equal contents and BinaryCompareDifferent for a proven difference; other values
// mean that no verdict was reached, and callers must not read them as different. The sizes serve
// only the shortcut for two empty files and are not compared with each other.
int64_t tSyncProfilePrep::CompareFilesByChecksum(WideString LeftPath, WideString RightPath, int64_t LeftSize,
                                                 int64_t RightSize, TMD5 LeftDigest, TMD5 RightDigest,
                                                 tNxFolderTraverse* LeftTrav, tNxFolderTraverse* RightTrav,
                                                 void* /*ListingContext*/, const FileCopyProgressFunction& Progress,
                                                 const std::atomic<int32_t>* CancelFlag, void* /*Reserved*/,
                                                 bool MainThread, bool /*Compare*/) {
  if (LeftSize == 0 && RightSize == 0) return 0;

  // Paths handed over the other way round are put back.
  const WideString LeftBase = ExpandedLeftBase.empty() ? ExpandedLeftPath : ExpandedLeftBase;
  const WideString RightBase = ExpandedRightBase.empty() ? ExpandedRightPath : ExpandedRightBase;
  // All four tests must hold. With bases /a and /b, a left path /b/x and a right path /a/x are
  // swapped. If one base contains the other, the tests contradict each other and nothing is
  // swapped.
  if (!LeftBase.empty() && !RightBase.empty() && LeftPath.find(LeftBase) == WideString::npos &&
      RightPath.find(LeftBase) != WideString::npos && RightPath.find(RightBase) == WideString::npos &&
      LeftPath.find(RightBase) != WideString::npos) {
    std::swap(LeftPath, RightPath);
    std::swap(LeftTrav, RightTrav);
  }
  const std::string FileName = WideToUtf8(ExtractFileNameW(LeftPath));

  // The digest of one side: read from the file itself, or for a remote
  // path from a local copy that is removed again on every path.
  const auto ComputeChecksum = [&](const WideString& Path, tNxFolderTraverse* Trav, TMD5& Digest) -> int64_t {
    DetailLine("Calculating checksum for " + WideToUtf8(DisplayPath(Path)));
    if (!IsRemotePath(Path))
      return NxFileCopy(Path, WideString(), false, true, MainThread, nullptr, false, CancelFlag, 0, nullptr, nullptr,
                        Progress, nullptr, true, &Digest, 8);
    if (!Trav) return 50;
    const WideString Temp = GetUniqueTempFileName(true, u".$$$");
    // The guard exists before the download starts, so a partly written temporary file is also
    // removed when the transfer fails or the checksum throws.
    struct Remover {
      WideString Path;
      ~Remover() { (void)DeleteFileW(Path); }
    } Guard{Temp};
    const int64_t Got = DownloadForChecksum(*Trav, Path, Temp);
    if (Got != 0) return Got;
    return NxFileCopy(Temp, WideString(), false, true, MainThread, nullptr, false, CancelFlag, 0, nullptr, nullptr,
                      Progress, nullptr, true, &Digest, 8);
  };

  try {
    // Digests the servers offer.
    const auto ServerDigest = [&](const WideString& Path, tNxFolderTraverse* Trav, TMD5& Digest) {
      // Only an empty digest is filled, so one handed in by the caller is kept. SupportsRemoteMD5
      // is called outside the inner try: an exception from it ends the whole comparison with 5,
      // while one from GetRemoteMD5 only leaves the digest empty.
      if (!Digest.empty() || !Trav || !IsRemotePath(Path) || !Trav->SupportsRemoteMD5()) return;
      try {
        Digest = Trav->GetRemoteMD5(Path);
      } catch (const std::exception& E) {
        DetailLine("Exception getting MD5 from server for " + FileName + ": " + E.what());
        Digest.clear();
      }
    };
    ServerDigest(LeftPath, LeftTrav, LeftDigest);
    ServerDigest(RightPath, RightTrav, RightDigest);

    // Two local files without digests are compared directly. As soon as one digest is known, the
    // other side's checksum is worked out instead, so the known side need not be read.
    if (LeftDigest.empty() && RightDigest.empty() && !IsRemotePath(LeftPath) && !IsRemotePath(RightPath))
      return NxCompareFiles(LeftPath, RightPath, true, MainThread, nullptr, CancelFlag, Progress, nullptr);

    // An error code from reading or downloading is handed back unchanged, so a cancelled download
    // reaches the caller as 217.
    if (LeftDigest.empty()) {
      const int64_t R = ComputeChecksum(LeftPath, LeftTrav, LeftDigest);
      if (R != 0) return R;
    }
    if (RightDigest.empty()) {
      const int64_t R = ComputeChecksum(RightPath, RightTrav, RightDigest);
      if (R != 0) return R;
    }
    // A digest of another length is not empty, so it was neither requested nor calculated above.
    // One of 20 bytes ends here with 5 instead of being compared.
    if (!Has16(LeftDigest) || !Has16(RightDigest)) {
      // A digest that could not be had is no verdict on the contents.
      DetailLine("MD5 not available for " + FileName + ": L:" + MD5ToHex(LeftDigest) + ", R:" + MD5ToHex(RightDigest));
      return 5;
    }
    if (LeftDigest == RightDigest) {
      DetailLine("MD5 " + MD5ToHex(LeftDigest) + " correct for " + FileName);
      return 0;
    }
    DetailLine("MD5 difference for " + FileName + ": L:" + MD5ToHex(LeftDigest) + ", R:" + MD5ToHex(RightDigest));
    return BinaryCompareDifferent;
  } catch (const std::exception& E) {
    // An exception becomes 5, an error and not a difference, so DecidePairAction leaves the row
    // alone instead of copying over a file.
    DetailLine("Exception comparing " + FileName + ": " + E.what());
    return 5;
  }
}
