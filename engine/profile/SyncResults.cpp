// tSyncResults: resetting, merging and recording, and the result and report
// texts. The wording of the texts is what the re-run test looks for
// (ResultTextIndicatesProblem), so it stays as it is.
#include "engine/profile/SyncResults.h"

#include <algorithm>
#include <string>

#include "filesystem/FileListDatabase.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxAnsiStringUtils_fixed.h"

// Keeps the tally of a synchronization run and words it for the user. Reset starts the tally, the
// copier threads change the counters and call RecordCopyTime while they work, and AddResults folds
// one tally into another. GetSummaryText and GetReportText then read the finished counters; a
// report without a single line of its own falls back to the summary. The FTP retry count lives
// outside the object, one per thread, so Reset and GetReportText have to run on the thread whose
// retries are meant.
thread_local int32_t FTPRetryCounter = 0;

std::string DeletionsNotCarriedText(int64_t Count) {
  if (Count <= 0) return std::string();
  // The parentheses around the choice of word are needed: + binds tighter than ?:, so without them
  // the joined text would become part of the condition. A count of 1 gives " deletion", 2 gives "
  // deletions".
  return std::to_string(Count) + (Count == 1 ? " deletion" : " deletions") + " not carried (rule: ignore)";
}

std::string BuiltInExclusionsText(int64_t Count) {
  if (Count <= 0) return std::string();
  return std::to_string(Count) + (Count == 1 ? " item" : " items") + " left out by the built-in exclusions";
}

namespace {

std::string Size(int64_t Bytes) { return SizeToText(Bytes, " "); }
std::string Number(double Value) { return FloatToStrLocal(Value, 0, 1); }

}  // namespace

// The constructor goes through here as well, so a counter added to the class needs its line here
// to start afresh when an object is used for another run. It takes no lock, hence no copier may be
// running.
void tSyncResults::Reset(int32_t PlannedRight, int32_t PlannedLeft, int32_t CopyOnly) {
  PlannedToRight = PlannedRight;
  PlannedToLeft = PlannedLeft;
  CopyOnlyLimit = CopyOnly;
  CopiedToRight = CopiedToLeft = UpdatedOnLeft = UpdatedOnRight = 0;
  MovedOnLeft = MovedOnRight = DeletedOnLeft = DeletedOnRight = 0;
  OlderVersionsRemoved = SecurityCopied = SecurityFailed = 0;
  FoldersCreatedOnLeft = FoldersCreatedOnRight = FoldersRemovedOnLeft = FoldersRemovedOnRight = 0;
  RenamedOnLeft = RenamedOnRight = 0;
  PlannedBytes = BytesCopiedToRight = BytesCopiedToLeft = BytesWrittenToRight = BytesWrittenToLeft = 0;
  BytesDeletedOnLeft = BytesDeletedOnRight = BytesMovedOnLeft = BytesMovedOnRight = 0;
  FoldersMovedOnLeft = FoldersMovedOnRight = 0;
  FilesWithErrors = AccessProblems = NotFoundFailures = DeniedOrLockedFailures = 0;
  // The minimum statistics start at a huge value instead of 0, because RecordCopyTime replaces
  // them by comparing with "<"; a start of 0 would never be beaten. GetReportText takes the
  // untouched value as "nothing recorded".
  FastestCopyTime = NoTimeYet;
  SlowestCopyTime = TotalCopyTime = FastestTransferRate = 0;
  SlowestTransferRate = NoTimeYet;
  TimedBytes = TimedFiles = 0;
  BytesTransferredToRight = BytesTransferredToLeft = 0;
  PartialTransferred = PartialTransferredToRight = PartialTransferredToLeft = 0;
  PartialSaved = PartialSavedToRight = PartialSavedToLeft = ResumedBytes = 0;
  ConfirmationsMissing = Conflicts = DeletionsFailed = DeletionsNotDone = DeletionsHeldBack = 0;
  ConflictsUnresolved = PathsNotRecorded = 0;
  DeletionsNotCarried = NotOverwrittenAsChosen = WorkingFilesRemoved = BuiltInExclusionsLeftOut = 0;
  PendingProgressToRight = PendingProgressToLeft = 0;
  // This clears the count of the calling thread alone; other threads keep theirs. As the
  // constructor calls Reset, creating another tSyncResults on a thread also sets that thread's
  // retry count back to 0.
  FTPRetryCounter = 0;
}

void tSyncResults::AddResults(const tSyncResults& O, bool CombinePlannedByMaximum) {
  // The copied counts are added before the planned ones because the maximum below needs the
  // combined copied count.
  CopiedToRight += O.CopiedToRight;
  CopiedToLeft += O.CopiedToLeft;
  if (CombinePlannedByMaximum) {
    // Attempts of one run plan the same files again, so a sum would count them twice. With 10
    // planned and 4 copied here, and 6 planned and 6 copied in O, copied becomes 10 and planned
    // max(10, 6, 10) = 10, which the summary takes as complete; adding would give 16 and
    // "INCOMPLETE".
    PlannedToLeft = std::max({PlannedToLeft, O.PlannedToLeft, CopiedToLeft});
    PlannedToRight = std::max({PlannedToRight, O.PlannedToRight, CopiedToRight});
  } else {
    PlannedToLeft += O.PlannedToLeft;
    PlannedToRight += O.PlannedToRight;
  }
  // The pointers in one braced list must share a type, so the int32_t counters are added in this
  // loop and the int64_t totals in the next. A new counter has to be entered in the list of its
  // own type, or merging drops it without a word.
  for (auto Field : {&tSyncResults::UpdatedOnLeft, &tSyncResults::UpdatedOnRight, &tSyncResults::MovedOnLeft,
                     &tSyncResults::MovedOnRight, &tSyncResults::DeletedOnLeft, &tSyncResults::DeletedOnRight,
                     &tSyncResults::OlderVersionsRemoved, &tSyncResults::SecurityCopied, &tSyncResults::SecurityFailed,
                     &tSyncResults::FoldersCreatedOnLeft, &tSyncResults::FoldersCreatedOnRight,
                     &tSyncResults::FoldersRemovedOnLeft, &tSyncResults::FoldersRemovedOnRight,
                     &tSyncResults::RenamedOnLeft, &tSyncResults::RenamedOnRight, &tSyncResults::FoldersMovedOnLeft,
                     &tSyncResults::FoldersMovedOnRight, &tSyncResults::FilesWithErrors, &tSyncResults::AccessProblems,
                     &tSyncResults::NotFoundFailures, &tSyncResults::DeniedOrLockedFailures,
                     &tSyncResults::Conflicts, &tSyncResults::ConfirmationsMissing, &tSyncResults::CopyOnlyLimit,
                     &tSyncResults::DeletionsFailed, &tSyncResults::DeletionsNotDone,
                     &tSyncResults::DeletionsHeldBack,
                     &tSyncResults::ConflictsUnresolved, &tSyncResults::PathsNotRecorded,
                     &tSyncResults::DeletionsNotCarried, &tSyncResults::NotOverwrittenAsChosen,
                     &tSyncResults::WorkingFilesRemoved, &tSyncResults::BuiltInExclusionsLeftOut})
    this->*Field += O.*Field;
  for (auto Field : {&tSyncResults::PlannedBytes, &tSyncResults::BytesCopiedToRight, &tSyncResults::BytesCopiedToLeft,
                     &tSyncResults::BytesWrittenToRight, &tSyncResults::BytesWrittenToLeft,
                     &tSyncResults::BytesDeletedOnLeft, &tSyncResults::BytesDeletedOnRight,
                     &tSyncResults::BytesMovedOnLeft, &tSyncResults::BytesMovedOnRight, &tSyncResults::TimedBytes,
                     &tSyncResults::TimedFiles, &tSyncResults::PartialTransferred,
                     &tSyncResults::PartialTransferredToRight, &tSyncResults::PartialTransferredToLeft,
                     &tSyncResults::PartialSaved, &tSyncResults::PartialSavedToRight, &tSyncResults::PartialSavedToLeft,
                     &tSyncResults::ResumedBytes})
    this->*Field += O.*Field;
  // A flag once raised stays raised: merging a later attempt that went well does not take back an
  // earlier failure.
  FailedPaths = FailedPaths || O.FailedPaths;
  ZipCreateFailed = ZipCreateFailed || O.ZipCreateFailed;
  ZipCopyFailed = ZipCopyFailed || O.ZipCopyFailed;
  TimeWindowEnded = TimeWindowEnded || O.TimeWindowEnded;
}

void tSyncResults::RecordCopyTime(double Seconds, int64_t Size, bool CountsForRates) {
  // Written as a negated ">" so that a NaN is turned away together with zero and negative times.
  // This also keeps the division below away from zero.
  if (!(Seconds > 0)) return;
  std::lock_guard<tSyncResults> Guard(*this);
  // Below 1024 bytes the rate says more about opening and closing the file than about the
  // transfer, so tiny files do not move the extremes. A file of 2048 bytes in 0.5 s gives a rate
  // of 4096 bytes per second. The first rate below NoTimeYet sets both extremes at once.
  if (CountsForRates && Size >= 1024) {
    const double Rate = static_cast<double>(Size) / Seconds;
    if (Rate < SlowestTransferRate) SlowestTransferRate = Rate;
    if (Rate > FastestTransferRate) FastestTransferRate = Rate;
  }
  if (Seconds < FastestCopyTime) FastestCopyTime = Seconds;
  if (Seconds > SlowestCopyTime) SlowestCopyTime = Seconds;
  // Small files still add their bytes here; the 1024-byte limit applies to the extremes alone.
  if (CountsForRates) TimedBytes += Size;
  TotalCopyTime += Seconds;
  ++TimedFiles;
}

void tSyncResults::GetSummaryText(WideString& Out, bool TestMode) const {
  std::string Text = FailedPaths ? "FAILED PATHS, " : "";
  // One operand is widened first, so the two 32-bit counts are added in 64 bits and cannot
  // overflow.
  const int64_t Copied = static_cast<int64_t>(CopiedToLeft) + CopiedToRight;
  Text += std::to_string(Copied) + " " + (TestMode ? "tested" : "copied");
  if (!TestMode) {
    const int64_t Bytes = BytesCopiedToLeft + BytesCopiedToRight;
    if (Bytes > 0) Text += " (" + Size(Bytes) + ")";
    // A copy the user declined was answered: it is no longer planned.
    const int64_t Planned = static_cast<int64_t>(PlannedToLeft) + PlannedToRight - NotOverwrittenAsChosen;
    // With 10 planned, 2 declined and 8 copied, Planned is 8 and the run passes as complete. The
    // text is touched here only when something is still open.
    if (Planned > Copied) {
      // The first reason that fits wins: an ended time window goes before the copy limit, and that
      // before "INCOMPLETE". With a limit of 5, 10 planned and 5 copied the text is "Only 5 copied
      // of 10", sizes left aside.
      if (TimeWindowEnded)
        Text = "Time Window Ended: " + Text;
      else if (CopyOnlyLimit > 0 && Copied >= CopyOnlyLimit)
        Text = "Only " + Text;
      else
        Text = "INCOMPLETE: " + Text;
      Text += " of " + std::to_string(Planned);
    }
  }
  // The ZIP sentences replace what was built so far, including the counts and the "FAILED PATHS"
  // prefix; the parts appended further down still follow them. The case of both failures has to be
  // tested first, or one of the single cases would take it.
  if (ZipCreateFailed && ZipCopyFailed)
    Text = "Error creating ZIP package(s) and copying to destination. Operation may be incomplete!";
  else if (ZipCreateFailed)
    Text = "Error creating ZIP package(s). Operation may be incomplete!";
  else if (ZipCopyFailed)
    Text = "Error copying ZIP package(s) to destination. Operation incomplete!";

  // Every part brings its own leading ", ", which works because Text already holds a count or a
  // ZIP sentence at this point. Zero counts leave no trace, so the comparison with "0 copied"
  // below can tell that nothing was appended.
  auto Append = [&Text](int64_t Count, const char* Word) {
    if (Count != 0) Text += ", " + std::to_string(Count) + " " + Word;
  };
  Append(Conflicts, Conflicts == 1 ? "conflict" : "conflicts");
  Append(static_cast<int64_t>(MovedOnLeft) + MovedOnRight, "moved");
  Append(static_cast<int64_t>(RenamedOnLeft) + RenamedOnRight, "renamed");
  Append(static_cast<int64_t>(FoldersMovedOnLeft) + FoldersMovedOnRight, "folders moved");
  Append(static_cast<int64_t>(DeletedOnLeft) + DeletedOnRight, "deleted");
  Append(SecurityCopied, "security copied");
  Append(SecurityFailed, SecurityFailed == 1 ? "security change failed" : "security changes failed");
  Append(DeletionsFailed, DeletionsFailed == 1 ? "deletion failed" : "deletions failed");
  Append(DeletionsNotDone, DeletionsNotDone == 1 ? "deletion not done" : "deletions not done");
  Append(DeletionsHeldBack, DeletionsHeldBack == 1 ? "deletion held back" : "deletions held back");
  Append(ConflictsUnresolved, ConflictsUnresolved == 1 ? "conflict left unresolved" : "conflicts left unresolved");
  if (PathsNotRecorded > 0)
    Text += ", not recorded: " + std::to_string(PathsNotRecorded) +
            (PathsNotRecorded == 1 ? " path" : " paths") +
            " longer than " + std::to_string(TFileListDatabase::kLongestStoredPath) +
            " bytes; deletions and moves of them are not carried";

  // The exact comparison holds only if no prefix, size, " of N" or further count was added.
  // "INCOMPLETE: 0 copied of 3" and a test run's "0 tested" therefore stay as they are.
  if (Text == "0 copied") {
    const int64_t Created = static_cast<int64_t>(FoldersCreatedOnLeft) + FoldersCreatedOnRight;
    const int64_t Removed = static_cast<int64_t>(FoldersRemovedOnLeft) + FoldersRemovedOnRight;
    if (Created != 0) Text = std::to_string(Created) + " folders created";
    // These lines assign instead of appending, so the last one that applies stands: with 2 folders
    // created and 1 deleted the text is "1 folders deleted".
    if (Removed != 0) Text = std::to_string(Removed) + " folders deleted";
    if (OlderVersionsRemoved > 0) Text = std::to_string(OlderVersionsRemoved) + " older versions removed";
  }
  // Added before the second comparison with "0 copied", so a run that waits for confirmations is
  // not reported as "Nothing to be done".
  if (ConfirmationsMissing > 0 || DeletionsHeldBack > 0) Text += ", confirmations missing";
  if (NotOverwrittenAsChosen > 0) Text += ", " + std::to_string(NotOverwrittenAsChosen) + " not overwritten, as chosen";
  if (Text == "0 copied") Text = "Nothing to be done";
  // Said even when nothing else was done: the sides stay different.
  if (DeletionsNotCarried > 0) Text += ", " + DeletionsNotCarriedText(DeletionsNotCarried);
  Out = Utf8ToWide(Text);
}

void tSyncResults::GetReportText(WideString& Out) const {
  std::string Text;
  auto Line = [&Text](const std::string& S) { Text += S + "\r\n"; };
  auto CountLine = [&Line](const char* Label, int64_t Count) {
    if (Count != 0) Line(Label + std::to_string(Count));
  };
  auto SizedLine = [&Line](const char* Label, int64_t Count, int64_t Bytes) {
    if (Count != 0) Line(Label + std::to_string(Count) + " (" + Size(Bytes) + ")");
  };
  // The second size appears only when the written bytes were counted separately, as in "Copied To
  // Left Side: 3 (1.5 MB / 1.2 MB)".
  auto CopiedLine = [&Line](const char* Label, int64_t Count, int64_t Bytes, int64_t Written) {
    if (Count == 0) return;
    std::string S = Label + std::to_string(Count) + " (" + Size(Bytes);
    if (Written != 0) S += " / " + Size(Written);
    Line(S + ")");
  };

  CopiedLine("Copied To Left Side: ", CopiedToLeft, BytesCopiedToLeft, BytesWrittenToLeft);
  CopiedLine("Copied To Right Side: ", CopiedToRight, BytesCopiedToRight, BytesWrittenToRight);
  SizedLine("Moved On Left Side: ", MovedOnLeft, BytesMovedOnLeft);
  SizedLine("Moved On Right Side: ", MovedOnRight, BytesMovedOnRight);
  CountLine("Folders Renamed or Moved On Left Side: ", FoldersMovedOnLeft);
  CountLine("Folders Renamed or Moved On Right Side: ", FoldersMovedOnRight);
  SizedLine("Deleted On Left Side: ", DeletedOnLeft, BytesDeletedOnLeft);
  SizedLine("Deleted On Right Side: ", DeletedOnRight, BytesDeletedOnRight);
  CountLine("Renamed On Left Side: ", RenamedOnLeft);
  CountLine("Renamed On Right Side: ", RenamedOnRight);
  CountLine("Folders Created On Left Side: ", FoldersCreatedOnLeft);
  CountLine("Folders Created On Right Side: ", FoldersCreatedOnRight);
  CountLine("Folders Removed On Left Side: ", FoldersRemovedOnLeft);
  CountLine("Folders Removed On Right Side: ", FoldersRemovedOnRight);
  CountLine("Working Files of Interrupted Runs Removed: ", WorkingFilesRemoved);
  if (BuiltInExclusionsLeftOut > 0) Line(BuiltInExclusionsText(BuiltInExclusionsLeftOut));
  if (FilesWithErrors > 0) Line("Errors with " + std::to_string(FilesWithErrors) + " File(s).");
  if (DeletionsFailed > 0) Line("Deletions failed            : " + std::to_string(DeletionsFailed));
  if (UpdatedOnRight > 0) Line("Files updated on right side : " + std::to_string(UpdatedOnRight));
  if (UpdatedOnLeft > 0) Line("Files updated on left side  : " + std::to_string(UpdatedOnLeft));
  if (OlderVersionsRemoved > 0) Line("Older versions removed      : " + std::to_string(OlderVersionsRemoved));
  if (Conflicts > 0) Line("Conflicting files           : " + std::to_string(Conflicts));
  // The blank line separates the counts from the statistics and is left out when there were no
  // counts, so Text stays empty for the fallback at the end.
  if (!Text.empty()) Line("");

  if (PartialSaved > 0 || PartialTransferred > 0) {
    Line("Transfer amount saved due to partial file updating : " + Size(PartialSaved));
    Line("Remaining actual transfer amount for eligible files: " + Size(PartialTransferred));
    Line("");
  }
  if (TotalCopyTime > 0 && TimedFiles > 0)
    Line("Average copying time per file  : " + Number(TotalCopyTime / static_cast<double>(TimedFiles)) + " s");
  if (FastestCopyTime < NoTimeYet) Line("Copying time for fastest file  : " + Number(FastestCopyTime) + " s");
  if (SlowestCopyTime > 0) Line("Copying time for slowest file  : " + Number(SlowestCopyTime) + " s");
  if (TimedBytes > 0 && TotalCopyTime > 0) {
    Line("");
    // Bytes per second divided by 1024: 1048576 bytes in 4 s give 262144 bytes per second, shown
    // as 256 kB/sec.
    Line("Average transfer rate          : " + Number(static_cast<double>(TimedBytes) / TotalCopyTime / 1024) +
         " kB/sec");
  }
  // The two rates are tested separately because a rate of NoTimeYet or more raises the fastest and
  // leaves the slowest at its start value. The explanatory line follows if at least one was shown.
  bool RateLine = false;
  if (SlowestTransferRate < NoTimeYet) {
    Line("Transfer rate for slowest file : " + Number(SlowestTransferRate / 1024) + " kB/sec");
    RateLine = true;
  }
  if (FastestTransferRate > 0) {
    Line("Transfer rate for fastest file : " + Number(FastestTransferRate / 1024) + " kB/sec");
    RateLine = true;
  }
  if (RateLine) Line("For the fastest/slowest rates, only files at least 1 kilobyte in size were counted.");
  // Added without Line, so it brings its own line break in front and has none behind. It also
  // makes Text non-empty: a run with nothing but retries to report gets this line and not the
  // summary.
  if (FTPRetryCounter > 0) Text += "\r\nFTP retries                    : " + std::to_string(FTPRetryCounter);

  // The summary contains at least a count or a sentence, so the caller does not get an empty
  // report.
  if (Text.empty()) {
    GetSummaryText(Out, false);
    return;
  }
  Out = Utf8ToWide(Text);
}
