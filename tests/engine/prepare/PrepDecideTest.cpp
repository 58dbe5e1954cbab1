// The pair decision rules over a table of rows, the size-conflict rule, size
// equality with a granularity, and the content comparison by checksum.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/NxFolderTraverse.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ScopedTempDir;
using testsupport::WriteFile;

// 100 ns units: one second.
constexpr int64_t kSecond = 10000000;
// Any fixed instant would do, since the tests only ever offset it. One second is 10,000,000 of
// these units, so kTime + 3 * kSecond differs from it by 30,000,000.
constexpr int64_t kTime = 132000000000000000;  // 2019

// A pair row existing (and listed) on both sides, to be decided.
std::unique_ptr<TFileListEntry> Pair(int64_t LeftTime, int64_t RightTime, int64_t LeftSize, int64_t RightSize) {
  // The defaults describe a plain file on both sides that is still open to a decision. Tests then
  // change only the property they are about.
  auto R = std::make_unique<TFileListEntry>();
  R->SetFileNameAnsi("f.txt");
  R->SetExistsLeft(true);
  R->SetExistsRight(true);
  // Listed data is tracked apart from existence. A table case clears the left flag alone, and that
  // is enough to keep a row with a newer left file undetermined.
  R->SetLeftDataPresent(true);
  R->SetRightDataPresent(true);
  R->LeftTime = LeftTime;
  R->RightTime = RightTime;
  R->LeftSize = LeftSize;
  R->RightSize = RightSize;
  // 0x20 is the archive bit. It is set on both sides so that NeedArchiveFlags lets the row through
  // unless a case clears it.
  R->LeftAttributes = 0x20;
  R->RightAttributes = 0x20;
  // DecidePairAction leaves a row with another action untouched, so without this line the tests
  // would read back their own starting value.
  R->Action = cmUndetermined;
  return R;
}

// One row of the table: Setup adjusts the options and the pair, and the numbers go to Pair in the
// same order. Remark defaults to empty, so a case that names none also checks that the decision
// left no remark.
struct Case {
  const char* Name;
  std::function<void(TestPrep&, TFileListEntry&)> Setup;
  int64_t LeftTime, RightTime, LeftSize, RightSize;
  TCopyMode Want;
  const char* Remark = "";
};

TEST(PrepDecide, PairTable) {
  // Both direction flags are set explicitly, here and in OneWay, so no case depends on the
  // defaults of the test host.
  const auto TwoWay = [](TestPrep& P, TFileListEntry&) { P.LeftToRight = P.RightToLeft = true; };
  const auto OneWay = [](TestPrep& P, TFileListEntry&) {
    P.LeftToRight = true;
    P.RightToLeft = false;
  };
  // The two MaxSecondsDiff cases pin the default tolerance from both sides: 2 seconds still count
  // as equal and give cmNot, 3 seconds count as newer and give a copy. With equal times the sizes
  // decide: one-way copies in its direction, two-way is a conflict, and a side of size 0 loses to
  // the other.
  const std::vector<Case> Cases{
      {"left newer", TwoWay, kTime + 100 * kSecond, kTime, 5, 5, cmLeftToRight},
      {"right newer", TwoWay, kTime, kTime + 100 * kSecond, 5, 5, cmRightToLeft},
      {"newer left not there when listed",
       [&](TestPrep& P, TFileListEntry& R) {
         TwoWay(P, R);
         R.SetLeftDataPresent(false);
       },
       kTime + 100 * kSecond, kTime, 5, 5, cmUndetermined},
      {"within MaxSecondsDiff", TwoWay, kTime + 2 * kSecond, kTime, 5, 5, cmNot},
      {"beyond MaxSecondsDiff", TwoWay, kTime + 3 * kSecond, kTime, 5, 5, cmLeftToRight},
      {"IgnoreTimestamp",
       [&](TestPrep& P, TFileListEntry& R) {
         TwoWay(P, R);
         P.IgnoreTimestamp = true;
       },
       kTime + 1000 * kSecond, kTime, 5, 5, cmNot},
      {"LargerMeansNewer",
       [&](TestPrep& P, TFileListEntry& R) {
         TwoWay(P, R);
         // The right file is 1000 seconds newer but has 5 bytes against 9, so the expected copy
         // from the left shows that size overrides time here.
         P.LargerMeansNewer = true;
       },
       kTime, kTime + 1000 * kSecond, 9, 5, cmLeftToRight},
      {"AlwaysCopy one-way",
       [&](TestPrep& P, TFileListEntry& R) {
         OneWay(P, R);
         P.AlwaysCopy = true;
       },
       kTime, kTime, 5, 5, cmLeftToRight},
      {"identical", OneWay, kTime, kTime, 5, 5, cmNot},
      {"NeedArchiveFlags without the archive bit",
       [&](TestPrep& P, TFileListEntry& R) {
         TwoWay(P, R);
         P.NeedArchiveFlags = true;
         // Only the left side, which would be the source as the newer one, loses the bit. The
         // right keeps 0x20, and that does not help: the expected action is cmNot.
         R.LeftAttributes = 0;
       },
       kTime + 100 * kSecond, kTime, 5, 5, cmNot},
      {"NeedArchiveFlags with the archive bit",
       [&](TestPrep& P, TFileListEntry& R) {
         TwoWay(P, R);
         P.NeedArchiveFlags = true;
       },
       kTime + 100 * kSecond, kTime, 5, 5, cmLeftToRight},
      {"same time, other sizes, one-way", OneWay, kTime, kTime, 5, 9, cmLeftToRight},
      {"same time, other sizes, one-way right to left",
       [](TestPrep& P, TFileListEntry&) {
         P.LeftToRight = false;
         P.RightToLeft = true;
       },
       kTime, kTime, 9, 5, cmRightToLeft},
      {"same time, other sizes, two-way unattended", TwoWay, kTime, kTime, 5, 9, cmConflict,
       "Size different, timestamp identical, profile is bidirectional."},
      {"same time, left size 0", TwoWay, kTime, kTime, 0, 9, cmRightToLeft},
      {"same time, right size 0", TwoWay, kTime, kTime, 9, 0, cmLeftToRight},
      {"unfinished left copy is not copied",
       [&](TestPrep& P, TFileListEntry& R) {
         TwoWay(P, R);
         // The flag sits on the row, not on a file. The left is 100 seconds newer and would be
         // copied without it.
         R.NameFlags2 |= 0x100;
       },
       kTime + 100 * kSecond, kTime, 5, 5, cmNot},
      {"folder keeps undetermined", [&](TestPrep& P, TFileListEntry& R) {
         TwoWay(P, R);
         // Both sides become folders, so the 100 seconds between them must not lead to a copy.
         R.SetLeftIsFolder(true);
         R.SetRightIsFolder(true);
       },
       kTime + 100 * kSecond, kTime, 0, 0, cmUndetermined},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case gets a new preparation, as options such as AlwaysCopy would otherwise carry over
    // into the cases after it.
    TestPrep P{nullptr, u"Decide"};
    // Set before Setup runs. Unattended, the two-way size conflict ends as cmConflict with a
    // remark instead of a question to the user.
    P.Unattended = true;
    auto R = Pair(C.LeftTime, C.RightTime, C.LeftSize, C.RightSize);
    C.Setup(P, *R);
    P.DecidePairAction(*R);
    EXPECT_EQ(R->Action, C.Want);
    EXPECT_EQ(R->GetRemarkAnsi(), C.Remark);
    // For files the default action must follow the decided one. The folder case is left out of
    // this check.
    if (!R->LeftIsFolder()) {
      EXPECT_EQ(R->DefaultAction, R->Action);
    }
  }
}

TEST(PrepDecide, OnlyUndeterminedPairsAreDecided) {
  TestPrep P{nullptr, u"Decide"};
  P.LeftToRight = P.RightToLeft = true;
  auto R = Pair(kTime + 100 * kSecond, kTime, 5, 5);
  // The left is 100 seconds newer, so this row would turn into a copy if the decision ignored the
  // action already set.
  R->Action = cmDelete;
  P.DecidePairAction(*R);
  EXPECT_EQ(R->Action, cmDelete);
  R->Action = cmUndetermined;
  // With the right side gone the row is no pair any more, and it stays undetermined even though
  // its action is open.
  R->SetExistsRight(false);
  P.DecidePairAction(*R);
  EXPECT_EQ(R->Action, cmUndetermined);
}

TEST(PrepDecide, SizeConflictAnswerHoldsForTheRun) {
  TestPrep P{nullptr, u"Decide"};
  P.LeftToRight = P.RightToLeft = true;
  RecordingPresenter Presenter;
  // Unattended is not set in this test, so the conflict reaches the presenter, which replies with
  // Choice and records the question.
  SetUserPresenter(&Presenter);
  // Asked once: "Copy Larger Files" makes the larger file win in every
  // later conflict of the run.
  Presenter.Choice = 4;
  auto A = Pair(kTime, kTime, 5, 9);
  P.DecidePairAction(*A);
  EXPECT_EQ(A->Action, cmRightToLeft);
  // The sizes are swapped against the first pair. The copy now goes the other way, so what is
  // remembered is the rule "larger wins" and not a direction.
  auto B = Pair(kTime, kTime, 9, 5);
  P.DecidePairAction(*B);
  EXPECT_EQ(B->Action, cmLeftToRight);
  // An assertion that stops the test, because the next step reads the first element.
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  // The question names the file and both sides' exact sizes.
  const std::string& Asked = Presenter.Questions[0];
  EXPECT_NE(Asked.find("f.txt"), std::string::npos) << Asked;
  EXPECT_NE(Asked.find("Left: f.txt  5 Bytes"), std::string::npos) << Asked;
  EXPECT_NE(Asked.find("Right: f.txt  9 Bytes"), std::string::npos) << Asked;
  EXPECT_TRUE(P.SizeConflictAnswered);
  // "Do nothing" (or cancel): conflicts, without asking again.
  P.SizeConflictLarger = false;
  // SizeConflictAnswered is still true from the first pair, so only the remembered answer has
  // changed, and the question count must stay at 1.
  auto C = Pair(kTime, kTime, 5, 9);
  P.DecidePairAction(*C);
  SetUserPresenter(nullptr);
  EXPECT_EQ(C->Action, cmConflict);
  EXPECT_EQ(Presenter.Questions.size(), 1u);
}

TEST(PrepDecide, MoveModeDeletesIdenticalSourceOnlyWhileCopying) {
  TestPrep P{nullptr, u"Decide"};
  P.LeftToRight = true;
  // In this mode an identical pair is not settled as cmNot. The first decision plans it as a copy,
  // and the decision made with the second argument true turns it into a deletion of the source.
  P.MoveFilesMode = tMoveModes::mmDeleteIdenticalSource;
  auto R = Pair(kTime, kTime, 5, 5);
  P.DecidePairAction(*R);
  EXPECT_EQ(R->Action, cmLeftToRight);
  // Needed before the second call, since a row that already has an action is not decided again.
  R->Action = cmUndetermined;
  P.DecidePairAction(*R, true);
  EXPECT_EQ(R->Action, cmDeleteFromSource);
}

TEST(PrepDecide, SymbolicLinksCompareTheirTargets) {
  ScopedTempDir Dir;
  const std::string L = Dir.Sub("L"), R = Dir.Sub("R");
  std::filesystem::create_directories(L);
  std::filesystem::create_directories(R);
  // The link's target does not exist and need not: symlink stores the text as it is, and the
  // comparison is about that text.
  ASSERT_EQ(::symlink("target", (L + "/l").c_str()), 0);
  ASSERT_EQ(::symlink("target", (R + "/l").c_str()), 0);
  TestPrep P{nullptr, u"Links"};
  P.LeftToRight = P.RightToLeft = true;
  const auto LinkRow = [&](int64_t LeftTime) {
    // The size 6 is the length of "target". It stays 6 for the later rows too, where the right
    // link holds the nine characters of "elsewhere", so sizes and times alone cannot reveal the
    // other target.
    auto Row = Pair(LeftTime, kTime, 6, 6);
    Row->SetFileNameAnsi("l");
    Row->SetBaseFolders(L, R);
    Row->SetLeftIsSymlink(true);
    Row->SetRightIsSymlink(true);
    return Row;
  };
  // Same target, other times: nothing to do.
  auto Same = LinkRow(kTime + 100 * kSecond);
  P.DecidePairAction(*Same);
  EXPECT_EQ(Same->Action, cmNot);
  // Other targets: the newer one, or a conflict at equal times.
  ASSERT_EQ(::unlink((R + "/l").c_str()), 0);
  // symlink fails on an existing name, which is why the old link is removed first.
  ASSERT_EQ(::symlink("elsewhere", (R + "/l").c_str()), 0);
  auto Newer = LinkRow(kTime + 100 * kSecond);
  P.DecidePairAction(*Newer);
  EXPECT_EQ(Newer->Action, cmLeftToRight);
  auto Equal = LinkRow(kTime);
  P.DecidePairAction(*Equal);
  EXPECT_EQ(Equal->Action, cmConflict);
  // A remote side's links are left alone.
  auto Remote = LinkRow(kTime + 100 * kSecond);
  // The left is 100 seconds newer and the targets on disk differ, yet the row ends as cmNot
  // because its right base is a remote address.
  Remote->SetBaseFolders(L, "ftp://host/dir");
  P.DecidePairAction(*Remote);
  EXPECT_EQ(Remote->Action, cmNot);
}

TEST(PrepDecide, SizesMatchWithGranularity) {
  TestPrep P{nullptr, u"Sizes"};
  struct S {
    int64_t G, A, B;
    bool Want;
  };
  // Sizes match when they fill the same number of blocks: with 4096, sizes 1 and 4096 both take
  // one block, 4097 takes two and 0 takes none. A granularity of 0 asks for exact equality, and a
  // size of -1 on either side matches whatever the other one is.
  for (const S& C : std::vector<S>{{4096, 1, 4096, true},
                                   {4096, 4096, 4097, false},
                                   {4096, 0, 1, false},
                                   {0, 5, 5, true},
                                   {0, 5, 6, false},
                                   {0, -1, 9, true},
                                   {4096, 7, -1, true}}) {
    SCOPED_TRACE(std::to_string(C.G) + ": " + std::to_string(C.A) + " / " + std::to_string(C.B));
    P.SizeGranularity = C.G;
    EXPECT_EQ(P.SizesMatch(C.A, C.B), C.Want);
  }
}

class PrepChecksumTest : public ::testing::Test {
 protected:
  WideString Path(const std::string& Name) { return Utf8ToWide(Dir.Sub(Name)); }
  // Runs the comparison with one local traverser for both sides. A digest left empty makes the
  // function hash that side's file.
  int64_t Compare(const std::string& A, const std::string& B, int64_t SizeA, int64_t SizeB, TMD5 DigestA = {},
                  TMD5 DigestB = {}) {
    return P.CompareFilesByChecksum(Path(A), Path(B), SizeA, SizeB, DigestA, DigestB, &Local, &Local, nullptr,
                                    FileCopyProgressFunction(), nullptr, nullptr, false, true);
  }
  ScopedTempDir Dir;
  TestPrep P{nullptr, u"Checksum"};
  tNxWindowsFolderTraverse Local;
};

TEST_F(PrepChecksumTest, ContentsComparedLocally) {
  // Two empty files are the same without reading anything (these do not
  // even exist).
  EXPECT_EQ(Compare("none1", "none2", 0, 0), 0);
  // All three contents are ten bytes long, so a difference can only come from the bytes
  // themselves.
  WriteFile(Dir.Sub("a"), "same bytes");
  WriteFile(Dir.Sub("b"), "same bytes");
  WriteFile(Dir.Sub("c"), "other byte");
  EXPECT_EQ(Compare("a", "b", 10, 10), 0);
  EXPECT_EQ(Compare("a", "c", 10, 10), BinaryCompareDifferent);
  // A known digest on one side: the other side's file is hashed.
  TMD5 Zero(16, 0);
  // Files a and b are equal, so the verdict "different" shows that the given digest was used for a
  // instead of its contents.
  EXPECT_EQ(Compare("a", "b", 10, 10, Zero), BinaryCompareDifferent);
  // A digest that cannot be made gives the read error, never a verdict.
  const int64_t Missing = Compare("gone", "b", 10, 10, {}, Zero);
  EXPECT_NE(Missing, 0);
  EXPECT_NE(Missing, BinaryCompareDifferent);
}

TEST_F(PrepChecksumTest, PairRuleComparesContentsAndCountsFailures) {
  P.LeftToRight = P.RightToLeft = true;
  P.BinaryCompMode = tBinaryCompModes::bcmStandard;
  const std::string L = Dir.Sub("L"), R = Dir.Sub("R");
  std::filesystem::create_directories(L);
  std::filesystem::create_directories(R);
  // Both contents have six bytes and the row carries equal times, so nothing but the contents can
  // tell the sides apart.
  WriteFile(L + "/f.txt", "left-1");
  WriteFile(R + "/f.txt", "right1");
  auto Row = Pair(kTime, kTime, 6, 6);
  Row->SetBaseFolders(L, R);
  P.DecidePairAction(*Row);
  EXPECT_EQ(Row->Action, cmConflict);
  EXPECT_EQ(Row->GetRemarkAnsi(), "Binary comparison failed, and profile is bidirectional.");
  // The verdict is kept in two bits: 0x1000 for different and 0x800 for equal contents. A failed
  // read sets neither.
  EXPECT_EQ(Row->NameFlags & 0x1000, 0x1000u);
  EXPECT_EQ(P.BinaryComparisonFailures, 1);
  // The verdict stays on the row: deciding again reads nothing (the file
  // changed meanwhile) and gives the same outcome.
  WriteFile(R + "/f.txt", "left-1");
  Row->Action = cmUndetermined;
  P.DecidePairAction(*Row);
  EXPECT_EQ(Row->Action, cmConflict);
  // The counter goes up with each decision that ends in a failure, also when the verdict comes
  // from the row and no file is read.
  EXPECT_EQ(P.BinaryComparisonFailures, 2);

  // Equal contents: nothing to do.
  auto Same = Pair(kTime, kTime, 6, 6);
  // This is a new row without a stored verdict, so the files are read, and by now both hold
  // "left-1".
  Same->SetBaseFolders(L, R);
  P.DecidePairAction(*Same);
  EXPECT_EQ(Same->Action, cmNot);
  EXPECT_EQ(Same->NameFlags & 0x800, 0x800u);

  // A file that vanished after listing: no action, one more failure.
  ASSERT_EQ(::unlink((R + "/f.txt").c_str()), 0);
  // The row still claims a file on both sides, as a listing made before the deletion would.
  auto Gone = Pair(kTime, kTime, 6, 6);
  Gone->SetBaseFolders(L, R);
  P.DecidePairAction(*Gone);
  EXPECT_EQ(Gone->Action, cmNot);
  EXPECT_EQ(Gone->NameFlags & 0x1800, 0u);
  EXPECT_EQ(P.BinaryComparisonFailures, 3);
}

}  // namespace
