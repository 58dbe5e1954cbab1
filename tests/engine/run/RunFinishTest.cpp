// The checks before copying (every file readable and writable), the
// error-count stop, the finishing steps' after-run command (once per run)
// and the retry-mode rule of the notification e-mail.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "tests/engine/copy/LocalCopyFixture.h"
#include "tests/engine/prepare/PrepRows.h"
#include "tests/support/TestSupport.h"

namespace {

using preptest::MakeRow;
using testsupport::ReadFile;
using testsupport::WriteFile;

TEST(NotificationEmail, RetryModes) {
  struct Case {
    int32_t Mode;
    std::vector<int32_t> Send, Keep;
  };
  for (const Case& C : std::vector<Case>{{1, {1, 2, 3, 7}, {}},
                                         {2, {}, {1, 2, 3, 4, 5, 10}},
                                         {3, {1, 3, 5}, {2, 4}},
                                         {10, {1, 4, 8, 16, 32}, {2, 3, 5, 6, 12}},
                                         {11, {2, 5, 10, 20, 40}, {1, 3, 4, 15, 30}},
                                         {13, {5, 10, 20, 40, 80}, {1, 2, 3, 4, 15, 30}},
                                         {14, {10, 25, 50, 100}, {1, 20, 75}},
                                         {15, {1, 2}, {}}}) {
    SCOPED_TRACE(C.Mode);
    for (int32_t N : C.Send) EXPECT_TRUE(EmailDueForAttempt(C.Mode, N)) << N;
    for (int32_t N : C.Keep) EXPECT_FALSE(EmailDueForAttempt(C.Mode, N)) << N;
  }
}

TEST(NotificationEmail, SendDecision) {
  const TEmailAttempt FirstDue{1, false, true, false};
  const TEmailAttempt RerunDue{2, true, true, false};
  const TEmailAttempt Sent{1, false, true, true};
  EXPECT_TRUE(DecideEmailSend({FirstDue}, false));
  EXPECT_FALSE(DecideEmailSend({Sent}, false));
  EXPECT_TRUE(DecideEmailSend({FirstDue, RerunDue}, true));
  EXPECT_FALSE(DecideEmailSend({}, false));
}

// A run whose per-file question and main-window message line are recorded.
class CheckRun : public TestPrep {
 public:
  using TestPrep::TestPrep;
  int32_t HowToHandleProblem(uint8_t Kind, const WideString&, const WideString& Dest, bool, int64_t, int64_t,
                             int64_t, int64_t) override {
    Asked.push_back(std::to_string(Kind) + ":" + WideToUtf8(Dest));
    return Answer;
  }
  void ShowMainWindowMessage(const WideString& Text) override { Messages.push_back(WideToUtf8(Text)); }
  std::vector<std::string> Asked, Messages;
  int32_t Answer = 0;
};

class PreCopyChecks : public testing::Test {
 protected:
  void SetUp() override {
    // Reachable by "nobody" for the denied cases.
    char Template[] = "/tmp/corvelle-precopy-XXXXXX";
    ASSERT_NE(::mkdtemp(Template), nullptr);
    Base = Template;
    ::chmod(Base.c_str(), 0755);
    Left = Base + "/left";
    Right = Base + "/right";
    ::mkdir(Left.c_str(), 0755);
    ::mkdir(Right.c_str(), 0755);
    ASSERT_TRUE(LogFile.Open());
    Run.Unattended = true;
    Run.CheckDestWriteable = true;
    Run.CompareList = std::make_unique<TCompareList>();
  }
  void TearDown() override {
    LogFile.Close(HasFailure());
    testsupport::RemoveTree(Base);
  }
  void AddCopy(const std::string& Name) {
    WriteFile(Left + "/" + Name, "new");
    ::chmod((Left + "/" + Name).c_str(), 0644);
    auto Row = MakeRow({"", Name, 'L', cmLeftToRight, 3});
    Row->SetBaseFolders(Left, Right);
    Row->AddMarks(mkListedInPreview);
    Run.CompareList->push_back(std::move(Row));
  }
  // The check's message ("" when it passed).
  std::string Check() {
    try {
      Run.CheckAllFilesCopyable();
    } catch (const ERunException& E) {
      return E.what();
    }
    return "";
  }

  testsupport::ScopedTempDir Dir;
  FileRunLog LogFile{Dir.Sub("run.log")};
  std::string Base, Left, Right;
  CheckRun Run{nullptr, u"P"};
};

TEST_F(PreCopyChecks, AnAbsentDestinationIsTriedAndRemovedAnExistingOneOnlyOpened) {
  AddCopy("new");
  AddCopy("old");
  WriteFile(Right + "/old", "kept");
  EXPECT_EQ(Check(), "");
  EXPECT_EQ(Entries(Right), (std::vector<std::string>{"old"}));
  EXPECT_EQ(ReadFile(Right + "/old"), "kept");
  EXPECT_TRUE(Run.Asked.empty());
}

TEST_F(PreCopyChecks, AReadOnlyDestinationIsAskedAboutOnceAndMadeWritable) {
  AddCopy("ro");
  WriteFile(Right + "/ro", "kept");
  ::chmod((Right + "/ro").c_str(), 0444);
  const auto Body = [&] {
    if (!Check().empty()) return 1;
    if (Run.Asked != std::vector<std::string>{"0:" + Right + "/ro"}) return 2;
    struct stat St {};
    if (::stat((Right + "/ro").c_str(), &St) != 0 || (St.st_mode & S_IWUSR) == 0) return 3;
    return 0;
  };
  // Root may write anything: the file belongs to "nobody", who checks.
  int Status = 0;
  if (testsupport::RunningAsRoot()) {
    const passwd* Nobody = ::getpwnam("nobody");
    ASSERT_NE(Nobody, nullptr);
    ASSERT_EQ(::chown((Right + "/ro").c_str(), Nobody->pw_uid, Nobody->pw_gid), 0);
    Status = testsupport::RunAsNobody(Body);
  } else {
    Status = Body();
  }
  EXPECT_EQ(Status, 0) << "1..3: the check that failed";
  EXPECT_EQ(ReadFile(Right + "/ro"), "kept");
}

TEST_F(PreCopyChecks, AnUnwritableDestinationStopsTheRunAndLeavesNothing) {
  // A file "nobody" may not write (the answer "skip" leaves it read-only),
  // then a new file in a folder it may not write into.
  AddCopy("ro");
  AddCopy("fresh");
  WriteFile(Right + "/ro", "kept");
  ::chmod((Right + "/ro").c_str(), 0444);
  Run.Answer = 218;
  const auto Body = [&] {
    const std::string Message = Check();
    if (Message.rfind("Unable to write to file - stopping due to the checkbox", 0) != 0) return 1;
    if (Message.find("): " + Right + "/ro") == std::string::npos) return 2;
    Run.CompareList->erase(Run.CompareList->begin());
    const std::string Second = Check();
    if (Second.find("Unable to write to file") != 0) return 3;
    return Exists(Right + "/fresh") ? 4 : 0;
  };
  ::chmod(Right.c_str(), 0555);
  const int Status = testsupport::RunningAsRoot() ? testsupport::RunAsNobody(Body) : Body();
  ::chmod(Right.c_str(), 0755);
  EXPECT_EQ(Status, 0) << "1..4: the check that failed";
  EXPECT_EQ(ReadFile(Right + "/ro"), "kept");
  EXPECT_EQ(Entries(Right), (std::vector<std::string>{"ro"}));
}

TEST_F(PreCopyChecks, AnUnreadableSourceStopsTheRun) {
  AddCopy("gone");
  ::unlink((Left + "/gone").c_str());
  EXPECT_EQ(Check().rfind("Unable to read file - stopping due to the checkbox", 0), 0u);
}

TEST_F(PreCopyChecks, ErrorCountStop) {
  auto Row = MakeRow({"", "f.txt", 'L', cmLeftToRight, 3});
  TFileCopyClass& C = *Run.Copier;
  struct Case {
    int64_t Code;
    bool Shown, Stops;
  };
  for (const Case& K : std::vector<Case>{{0, false, false}, {2, false, false}, {32, true, false}, {55, true, true}}) {
    SCOPED_TRACE(K.Code);
    Run.Messages.clear();
    Run.StopCopying = false;
    C.LastResult = K.Code;
    Run.CheckTooManyErrors(*Row, C);
    EXPECT_EQ(!Run.Messages.empty(), K.Shown);
    if (K.Shown) {
      EXPECT_NE(Run.Messages[0].find(" (f.txt)"), std::string::npos);
    }
    EXPECT_EQ(Run.StopCopying.load(), K.Stops);
  }
  EXPECT_EQ(Run.ErrorFileCount, 3);
  EXPECT_TRUE(Run.TooManyErrors);
  EXPECT_NE(LogFile.Text().find("Canceling - too many errors, Last message: 55, "), std::string::npos);
}

TEST_F(PreCopyChecks, TheAfterRunCommandRunsOncePerRun) {
  const std::string Out = Dir.Sub("after");
  Run.ExecuteAfter = Utf8ToWide("  echo \"$RESULT\" >>" + Out + "  ");
  Run.RunStarted = true;
  Run.ActionSucceeded = true;
  Run.DoSomeFinishingThings(false);
  Run.DoSomeFinishingThings(true);
  EXPECT_EQ(ReadFile(Out), "GOOD\n");
}

}  // namespace

namespace {

TEST_F(PreCopyChecks, ActionLinesKeepDeletionsForTheReport) {
  Run.RecordActionLines = true;
  Run.CopiedFilesList = std::make_unique<TElWideStrings>();
  Run.RecycleDeletedFiles = false;
  WriteFile(Right + "/gone", "x");
  int32_t Folders = 0, Versions = 0, Files = 0;
  int64_t Time = 0;
  bool Deleted = false;
  EXPECT_EQ(Run.DeleteFileOnSide(Utf8ToWide(Right + "/gone"), Utf8ToWide(Right), Folders, Versions, Files, false,
                                 false, false, true, Time, true, false, false, 0, Deleted, nullptr),
            0);
  ASSERT_EQ(Run.CopiedFilesList->Count(), 1);
  EXPECT_EQ(WideToUtf8(Run.CopiedFilesList->Get(0)).rfind("DELETE R " + Right + "/gone", 0), 0u);
}

}  // namespace
