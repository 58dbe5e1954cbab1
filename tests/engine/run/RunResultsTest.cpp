// Run results: the one-line result text, the report, merging attempts and
// runs, the timing statistics, and counting from several threads.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "engine/profile/SyncResults.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxTranslate.h"

namespace {

// Checks the counters of a run and the texts made from them. The tests fill tSyncResults directly
// or through RecordCopyTime, AddResults and Reset, then compare the counters, the one-line summary
// or the longer report with exact values. The helpers convert the wide texts to UTF-8 for that.
// Where several threads share one object, they change its counters under the object's own lock,
// while the FTP retry counter belongs to the thread and not to the object.
std::string U8(const WideString& S) { return WideToUtf8(S); }

std::string Summary(const tSyncResults& R, bool TestMode = false) {
  WideString T;
  R.GetSummaryText(T, TestMode);
  return U8(T);
}

// The text starts as "old" so that output which is appended or left untouched shows up. A null R
// must still clear it.
std::string Report(const tSyncResults* R) {
  WideString T = u"old";
  tSyncResults::GetReportText(R, T);
  return U8(T);
}

}  // namespace

TEST(RunResults, SummaryTexts) {
  // Made with SizeToText so that the cases check where the size stands, not how 4096 is written.
  const std::string K4 = SizeToText(4096, " ");
  struct Case {
    const char* Name;
    std::function<void(tSyncResults&)> Set;
    bool TestMode;
    std::string Want;
  };
  // A run is incomplete when fewer files were copied than planned, not counting those the user
  // declined. With 2 planned, 1 declined and 1 copied, 2 - 1 = 1 is met; with 3 planned, 2 remain
  // and the text says "1 copied of 2". The size in brackets is left out in the rows without copied
  // bytes. Created folders are named in the row where nothing else happened, but give way to
  // removed folders or older versions.
  const std::vector<Case> Cases = {
      {"nothing", [](tSyncResults&) {}, false, "Nothing to be done"},
      {"test run", [](tSyncResults& R) { R.CopiedToRight = 5; R.BytesCopiedToRight = 4096; R.PlannedToRight = 9; },
       true, "5 tested"},
      {"test run, nothing", [](tSyncResults&) {}, true, "0 tested"},
      {"copied", [](tSyncResults& R) { R.CopiedToLeft = 2; R.CopiedToRight = 10; R.BytesCopiedToLeft = 4096; },
       false, "12 copied (" + K4 + ")"},
      {"incomplete", [](tSyncResults& R) { R.PlannedToRight = 10; R.CopiedToRight = 4; R.BytesCopiedToRight = 4096; },
       false, "INCOMPLETE: 4 copied (" + K4 + ") of 10"},
      {"copy-only limit",
       [](tSyncResults& R) { R.PlannedToRight = 10; R.CopiedToRight = 4; R.BytesCopiedToRight = 4096; R.CopyOnlyLimit = 4; },
       false, "Only 4 copied (" + K4 + ") of 10"},
      {"time window",
       [](tSyncResults& R) {
         // The copy-only limit is set as well, so this row fixes the precedence: an ended time
         // window replaces the "Only 4 copied" wording.
         R.PlannedToRight = 10; R.CopiedToRight = 4; R.BytesCopiedToRight = 4096; R.CopyOnlyLimit = 4;
         R.TimeWindowEnded = true;
       },
       false, "Time Window Ended: 4 copied (" + K4 + ") of 10"},
      {"failed paths", [](tSyncResults& R) { R.FailedPaths = true; R.CopiedToRight = 3; R.DeletedOnLeft = 1; },
       false, "FAILED PATHS, 3 copied, 1 deleted"},
      {"one conflict", [](tSyncResults& R) { R.Conflicts = 1; }, false, "0 copied, 1 conflict"},
      {"all counts",
       [](tSyncResults& R) {
         // The two sides are added up, so 1 + 1 moved files become "2 moved". No plan is set, and
         // 1 copied against 0 planned does not count as incomplete.
         R.CopiedToRight = 1; R.Conflicts = 2; R.MovedOnLeft = 1; R.MovedOnRight = 1; R.RenamedOnRight = 3;
         R.FoldersMovedOnLeft = 1; R.DeletedOnRight = 4; R.SecurityCopied = 5;
       },
       false, "1 copied, 2 conflicts, 2 moved, 3 renamed, 1 folders moved, 4 deleted, 5 security copied"},
      {"folders", [](tSyncResults& R) { R.FoldersCreatedOnLeft = 1; R.FoldersCreatedOnRight = 2; R.FoldersRemovedOnRight = 2; },
       false, "2 folders deleted"},
      {"folders created", [](tSyncResults& R) { R.FoldersCreatedOnRight = 3; }, false, "3 folders created"},
      {"older versions", [](tSyncResults& R) { R.FoldersCreatedOnRight = 3; R.OlderVersionsRemoved = 7; }, false,
       "7 older versions removed"},
      {"confirmations", [](tSyncResults& R) { R.ConfirmationsMissing = 2; }, false, "0 copied, confirmations missing"},
      // A copy the user declined is answered: not missing, and no longer planned.
      {"declined by the user",
       [](tSyncResults& R) { R.PlannedToLeft = 2; R.CopiedToLeft = 1; R.NotOverwrittenAsChosen = 1; }, false,
       "1 copied, 1 not overwritten, as chosen"},
      {"declined and one failed",
       [](tSyncResults& R) { R.PlannedToRight = 3; R.CopiedToRight = 1; R.NotOverwrittenAsChosen = 1; }, false,
       "INCOMPLETE: 1 copied of 2, 1 not overwritten, as chosen"},
      // Ignored deletions are said also when nothing else was to be done.
      {"deletions ignored", [](tSyncResults& R) { R.DeletionsNotCarried = 2; }, false,
       "Nothing to be done, 2 deletions not carried (rule: ignore)"},
      {"one deletion ignored", [](tSyncResults& R) { R.CopiedToRight = 1; R.DeletionsNotCarried = 1; }, false,
       "1 copied, 1 deletion not carried (rule: ignore)"},
      {"zip copy", [](tSyncResults& R) { R.ZipCopyFailed = true; R.CopiedToRight = 8; R.Conflicts = 2; }, false,
       "Error copying ZIP package(s) to destination. Operation incomplete!, 2 conflicts"},
      {"zip create", [](tSyncResults& R) { R.ZipCreateFailed = true; }, false,
       "Error creating ZIP package(s). Operation may be incomplete!"},
      {"zip both", [](tSyncResults& R) { R.ZipCreateFailed = R.ZipCopyFailed = true; }, false,
       "Error creating ZIP package(s) and copying to destination. Operation may be incomplete!"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new object for each row, because Set changes only the counters its row is about and clears
    // nothing.
    tSyncResults R;
    C.Set(R);
    EXPECT_EQ(Summary(R, C.TestMode), C.Want);
  }
  // The failure words reach the re-run test.
  tSyncResults R;
  R.PlannedToRight = 2;
  // With 0 of 2 files copied the summary must count as a problem; once both are copied the same
  // plan is met and it must not.
  EXPECT_TRUE(ResultTextIndicatesProblem(Summary(R)));
  R.CopiedToRight = 2;
  EXPECT_FALSE(ResultTextIndicatesProblem(Summary(R)));
}

TEST(RunResults, ReportTexts) {
  tSyncResults R;
  EXPECT_EQ(Report(&R), "Nothing to be done");  // no line: the summary
  EXPECT_EQ(Report(nullptr), "");

  R.Conflicts = 1;
  EXPECT_EQ(Report(&R), "Conflicting files           : 1\r\n\r\n");
  // Cleared so that the error line is checked without the conflict line before it.
  R.Conflicts = 0;
  R.FilesWithErrors = 2;
  EXPECT_EQ(Report(&R), "Errors with 2 File(s).\r\n\r\n");

  tSyncResults F;
  F.CopiedToLeft = 1;
  F.BytesCopiedToLeft = 2048;
  // A written amount that differs from the copied one puts both sizes in the line. The right side
  // has no written amount and shows a single size.
  F.BytesWrittenToLeft = 1024;
  F.CopiedToRight = 2;
  F.BytesCopiedToRight = 4096;
  F.MovedOnRight = 1;
  F.BytesMovedOnRight = 1024;
  F.FoldersMovedOnLeft = 3;
  F.DeletedOnLeft = 4;
  F.BytesDeletedOnLeft = 8192;
  F.RenamedOnLeft = 5;
  F.FoldersCreatedOnRight = 6;
  F.FoldersRemovedOnLeft = 7;
  F.UpdatedOnRight = 8;
  F.UpdatedOnLeft = 9;
  F.OlderVersionsRemoved = 10;
  F.PartialSaved = 1024 * 1024;
  F.PartialTransferred = 2048;
  auto S = [](int64_t B) { return SizeToText(B, " "); };
  // Apart from copies and updates, each kind of work is filled on one side only, so the exact
  // match also proves that a side with a zero count adds no line.
  EXPECT_EQ(Report(&F), "Copied To Left Side: 1 (" + S(2048) + " / " + S(1024) + ")\r\n" +
                            "Copied To Right Side: 2 (" + S(4096) + ")\r\n" +
                            "Moved On Right Side: 1 (" + S(1024) + ")\r\n" +
                            "Folders Renamed or Moved On Left Side: 3\r\n" +
                            "Deleted On Left Side: 4 (" + S(8192) + ")\r\n" +
                            "Renamed On Left Side: 5\r\n" +
                            "Folders Created On Right Side: 6\r\n" +
                            "Folders Removed On Left Side: 7\r\n" +
                            "Files updated on right side : 8\r\n" +
                            "Files updated on left side  : 9\r\n" +
                            "Older versions removed      : 10\r\n" +
                            "\r\n" +
                            "Transfer amount saved due to partial file updating : " + S(1024 * 1024) + "\r\n" +
                            "Remaining actual transfer amount for eligible files: " + S(2048) + "\r\n" +
                            "\r\n");
}

TEST(RunResults, TimingStatisticsAndRetries) {
  tSyncResults R;
  R.RecordCopyTime(2.0, 4096, true);  // 2 kB/s
  R.RecordCopyTime(0.5, 512, true);   // below 1 kB: times only
  R.RecordCopyTime(1.0, 8192, false); // not counted for rates
  R.RecordCopyTime(0.0, 8192, true);  // no time: ignored
  // Files not counted for rates still count for times: 2.0 + 0.5 + 1.0 = 3.5 s over three files.
  // Only the first two add bytes, 4096 + 512 = 4608.
  EXPECT_EQ(R.TimedFiles, 3);
  EXPECT_EQ(R.TimedBytes, 4096 + 512);
  EXPECT_DOUBLE_EQ(R.TotalCopyTime, 3.5);
  EXPECT_DOUBLE_EQ(R.FastestCopyTime, 0.5);
  EXPECT_DOUBLE_EQ(R.SlowestCopyTime, 2.0);
  // Only the first file qualifies, so 4096 / 2.0 = 2048 is both the fastest and the slowest rate.
  // The 512-byte file would have given 1024.
  EXPECT_DOUBLE_EQ(R.FastestTransferRate, 2048.0);
  EXPECT_DOUBLE_EQ(R.SlowestTransferRate, 2048.0);
  FTPRetryCounter = 3;
  // The averages come from the totals: 3.5 s / 3 files is about 1.17, shown as 1.2, and 4608 bytes
  // / 3.5 s is about 1317 bytes per second, shown as 1.3 kB. The retry line is last and has no
  // line break after it.
  EXPECT_EQ(Report(&R),
            "Average copying time per file  : 1.2 s\r\n"
            "Copying time for fastest file  : 0.5 s\r\n"
            "Copying time for slowest file  : 2.0 s\r\n"
            "\r\n"
            "Average transfer rate          : 1.3 kB/sec\r\n"
            "Transfer rate for slowest file : 2.0 kB/sec\r\n"
            "Transfer rate for fastest file : 2.0 kB/sec\r\n"
            "For the fastest/slowest rates, only files at least 1 kilobyte in size were counted.\r\n"
            "\r\nFTP retries                    : 3");
  // Another thread has its own retry counter.
  std::string Other;
  // The thread writes Other by reference, so it has to be joined before the text is read.
  std::thread([&] { Other = Report(&R); }).join();
  EXPECT_EQ(Other.find("FTP retries"), std::string::npos);

  // Reset clears counters, statistics and this thread's retries, not the flags.
  R.FailedPaths = R.TimeWindowEnded = true;
  // The order is right plan, left plan, copy-only limit. Swapped plans would compile just as well,
  // hence the different numbers.
  R.Reset(7, 3, 5);
  EXPECT_EQ(FTPRetryCounter, 0);
  EXPECT_EQ(R.PlannedToRight, 7);
  EXPECT_EQ(R.PlannedToLeft, 3);
  EXPECT_EQ(R.CopyOnlyLimit, 5);
  EXPECT_EQ(R.TimedFiles, 0);
  // The fastest time and the slowest rate are minima and return to the NoTimeYet marker; the
  // fastest rate is a maximum and restarts at 0.
  EXPECT_EQ(R.FastestCopyTime, tSyncResults::NoTimeYet);
  EXPECT_EQ(R.SlowestTransferRate, tSyncResults::NoTimeYet);
  EXPECT_EQ(R.FastestTransferRate, 0.0);
  EXPECT_TRUE(R.FailedPaths && R.TimeWindowEnded);
  // No timed file: no timing lines.
  R.CopiedToRight = 7;
  R.PlannedToLeft = 0;
  // Unlike the summary, the report gives a size even for 0 bytes. The retry line is gone because
  // Reset cleared this thread's counter, and the two flags still set add no line.
  EXPECT_EQ(Report(&R), "Copied To Right Side: 7 (" + SizeToText(0, " ") + ")\r\n\r\n");
}

TEST(RunResults, MergingAttemptsAndRuns) {
  tSyncResults First, Second;
  First.Reset(10, 2, 0);
  First.CopiedToRight = 4;
  First.DeletedOnLeft = 1;
  First.BytesCopiedToRight = 100;
  // Set so that a merge which wrongly took over the statistics would be noticed below.
  First.FastestCopyTime = 1.0;
  Second.Reset(3, 0, 0);
  Second.CopiedToRight = 9;
  Second.CopiedToLeft = 3;
  Second.DeletedOnLeft = 2;
  Second.BytesCopiedToRight = 50;
  Second.ZipCopyFailed = true;
  Second.PendingProgressToRight = 77;

  tSyncResults Attempts;  // the run summary: zeros, then each entry
  Attempts.Reset(0, 0, 0);
  Attempts.AddResults(First, true);
  Attempts.AddResults(Second, true);
  EXPECT_EQ(Attempts.CopiedToRight, 13);
  EXPECT_EQ(Attempts.PlannedToRight, 13);  // never below what was copied
  EXPECT_EQ(Attempts.CopiedToLeft, 3);
  // The left plans, 2 and 0, fall short of the 3 files copied there, so the plan is raised to 3.
  // Without that the summary would have more files copied than planned.
  EXPECT_EQ(Attempts.PlannedToLeft, 3);
  EXPECT_EQ(Attempts.DeletedOnLeft, 3);
  EXPECT_EQ(Attempts.BytesCopiedToRight, 150);
  // One entry with the flag is enough to set it in the total.
  EXPECT_TRUE(Attempts.ZipCopyFailed);
  EXPECT_FALSE(Attempts.FailedPaths);
  EXPECT_EQ(Attempts.FastestCopyTime, tSyncResults::NoTimeYet);  // statistics are not merged
  EXPECT_EQ(Attempts.PendingProgressToRight, 0);

  tSyncResults Runs;
  Runs.AddResults(First, false);
  Runs.AddResults(Second, false);
  // With false the plans are simply added, 10 + 3 and 2 + 0. The left plan stays at 2 although
  // Second copied 3 files there, so the raising belongs to the true mode.
  EXPECT_EQ(Runs.PlannedToRight, 13);
  EXPECT_EQ(Runs.PlannedToLeft, 2);
}

// Copier threads add under Lock; the totals come out exact.
TEST(RunResults, ThreadsAddingUnderTheLock) {
  tSyncResults R;
  // Gives 4 * 5000 = 20000 passes, so a single lost increment shows as a total below that.
  constexpr int Threads = 4, Rounds = 5000;
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([&] {
      for (int I = 0; I < Rounds; ++I) {
        {
          // The results object is itself the lockable. The inner block ends the guard before the
          // static Lock below takes the same object.
          std::lock_guard<tSyncResults> Guard(R);
          ++R.CopiedToRight;
          R.BytesCopiedToRight += 3;
          R.PendingProgressToRight += 1;
        }
        // The static pair has no guard behind it, so each Lock needs its own Unlock on the same
        // object.
        tSyncResults::Lock(&R);
        ++R.DeletedOnLeft;
        tSyncResults::Unlock(&R);
        // Called with the lock released: the exact TimedFiles and TimedBytes depend on
        // RecordCopyTime doing its own locking.
        R.RecordCopyTime(0.001, 2048, true);
      }
    });
  // The totals below are read without the lock, which is correct only after every worker has
  // ended. Destroying a thread that was not joined would also terminate the program.
  for (std::thread& W : Workers) W.join();
  EXPECT_EQ(R.CopiedToRight, Threads * Rounds);
  EXPECT_EQ(R.BytesCopiedToRight, 3LL * Threads * Rounds);
  EXPECT_EQ(R.PendingProgressToRight, Threads * Rounds);
  EXPECT_EQ(R.DeletedOnLeft, Threads * Rounds);
  EXPECT_EQ(R.TimedFiles, Threads * Rounds);
  EXPECT_EQ(R.TimedBytes, 2048LL * Threads * Rounds);
  tSyncResults::Lock(nullptr);  // an absent object: nothing happens
  tSyncResults::Unlock(nullptr);
}
