// The fixed lines of the "Verification Results" report and the skip-reason
// texts of its item lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"

namespace {

// Compares the totals block of the verification report, line by line, and the texts for skip words
// with literal strings. No run object is needed, as both functions turn their argument straight
// into text. The totals object is changed between the checks, so the later ones build on its
// earlier values.
TEST(VerifyReport, TotalsLinesKeepTheirLayout) {
  TVerificationTotals T;
  T.ProfileName = "Docs";
  T.LeftBase = "/data/left/";
  T.RightBase = "ftp://host/right/";
  // Each pair holds the left side first and the right side second.
  T.Files = {1234, 7};
  T.SkippedFiles = {34, 0};
  // The synced lines are calculated, not passed in: on the left 1234 - 34 = 1200 files and 20 - 2
  // - 1 = 17 folders, on the right 3 - 0 - 3 = 0 folders.
  T.Folders = {20, 3};
  T.SkippedFolders = {2, 0};
  T.EmptyFolders = {1, 3};
  T.FoldersOnly = {17, 0};
  T.FilesOnly = {1227, 0};
  T.Differing = 5;
  T.BinaryFailures = 2;
  T.WithBinaryLine = true;
  const std::vector<std::string> Expected = {
      "Verification Results for Profile Docs",
      "Left Base Folder  : /data/left/",
      "Right Base Folder : ftp://host/right/",
      "",
      "  TOTALS: Left                  Right",
      "-----------------  |  -----------------",
      "     1234 Files    |          7 Files",
      "-      34 skipped  |  -       0 skipped",
      "=    1200 synced   |  =       7 synced",
      "-----------------  |  -----------------",
      "       20 Folders  |          3 Folders",
      "-       2 skipped  |  -       0 skipped",
      "-       1 orph/empt|  -       3 orph/empt",
      "=      17 synced   |  =       0 synced",
      "-----------------  |  -----------------",
      "",
      "orph/empt = folder contains no files or only files that are skipped/filtered",
      "",
      "Folders found only on left-hand side:        17",
      "Folders found only on right-hand side:       0",
      "Files found only on left-hand side:          1227",
      "Files found only on right-hand side:         0",
      "",
      "Differing files (not identical):             5",
      "Binary Comparison Failures:                  2",
      "",
  };
  EXPECT_EQ(VerificationTotalsLines(T), Expected);
  // Without binary comparison the line is left out: 25 lines.
  T.WithBinaryLine = false;
  const std::vector<std::string> Short = VerificationTotalsLines(T);
  // Stops the test on any other length, so that the indexes 23 and 24 below stay in range.
  ASSERT_EQ(Short.size(), 25u);
  EXPECT_EQ(Short[23], Expected[23]);
  EXPECT_EQ(Short[24], "");
  // Counts wider than the column are not cut.
  T.Files = {1234567890, 0};
  // The number column is 9 characters wide, so ten digits push the rest of the line one place to
  // the right.
  EXPECT_EQ(VerificationTotalsLines(T)[6], "1234567890 Files    |          0 Files");
}

TEST(VerifyReport, SkipReasonTextsNameOneReasonOnly) {
  const struct {
    uint32_t Word;
    const char* Text;
  } Cases[] = {
      {0x10000000, "(skipped)"},       {0x10000001, "(empty ZIP file)"},     {0x10000002, "(filtered by mask)"},
      {0x10000004, "(deselected)"},    {0x10000008, "(skipped/other)"},      {0x10000010, "(older version file)"},
      {0x10000020, "(empty, orphaned)"}, {0x10000003, ""} /* two reasons */, {0x00000002, ""} /* no bit 28 */,
      {0x10000102, "(filtered by mask)"} /* only the low byte counts */,    {0, ""},
  };
  // With bit 28 set, a low byte of 0 gives the plain "(skipped)" and a single bit gives its
  // reason, while 1 + 2 = 3 gives an empty text. The hex output shows a failing word as it is
  // written in the table.
  for (const auto& C : Cases) EXPECT_EQ(SkipReasonText(C.Word), C.Text) << std::hex << C.Word;
}

}  // namespace
