// What the scheduler program's copier passes on to its profile: the status
// of each step of a local copy, and the "Copying ZIP: " text of a package
// upload on the main thread (off it only the status kind changes). The
// main program passes on neither.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/copy/SyncFileCopy.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxGlobal.h"
#include "platform/MainThread.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

namespace {

// Records the notices a copier sends to its run instead of showing them, so that the tests can
// compare their number, text and flags. A notice travels from the copier through the overridden
// NotifyOperationEx into Notices. The fixture makes the test's own thread the main thread, and the
// tests then vary one condition at a time: the host role, the calling thread or the package flag.
class NoticeRun : public TestPrep {
 public:
  using TestPrep::TestPrep;
  struct Notice {
    std::string Text;
    bool HideCounters, StartTimer, Peers, Force;
  };
  void NotifyOperationEx(const WideString& Text, bool HideCounters, bool StartTimer, bool Peers, bool Force) override {
    Notices.push_back({WideToUtf8(Text), HideCounters, StartTimer, Peers, Force});
  }
  std::vector<Notice> Notices;
};

class SchedulerCopyProgress : public testing::Test {
 protected:
  void SetUp() override {
    SetMainThread(&Loop);
    Run.Unattended = true;
    Run.NoDialogs = true;
  }
  // The host role, the allowed copy methods and the main thread are global settings, so they are
  // put back for the tests that follow. The main thread pointer is cleared while Loop still
  // exists, since members are destroyed after TearDown.
  void TearDown() override {
    SetHostRole(THostRole::Main);
    TFileCopyClass::AllowedCopyMethods = Methods;
    SetMainThread(nullptr);
  }
  PlainMainLoop Loop;
  testsupport::ScopedTempDir Dir;
  NoticeRun Run{nullptr, u"P"};
  // Read while the fixture is constructed, before a test body can change the setting, so TearDown
  // restores the value found at the start.
  const uint8_t Methods = TFileCopyClass::AllowedCopyMethods.load();
  int32_t Folders = 0, Versions = 0, Gone = 0;
};

// The number is padded to six places, so 455 of 1000 gives a space and 45.50, while 100.00 fills
// the width. A total of 0 must leave out the percentage, which would need a division by zero.
TEST(PackageCopyText, PercentInSixPlacesWithTwoDecimals) {
  const int64_t GiB = int64_t(1) << 30;
  struct Case {
    int64_t Done, Total;
    std::string Tail;
  };
  for (const Case& C : std::vector<Case>{{GiB, 2 * GiB, "( 50.00%)"},
                                         {2 * GiB, 2 * GiB, "(100.00%)"},
                                         {455, 1000, "( 45.50%)"},
                                         {0, 1000, "(  0.00%)"}}) {
    const std::string Text = PackageCopyText(C.Done, C.Total);
    EXPECT_EQ(Text.rfind("Copying ZIP: ", 0), 0u) << Text;
    // Without this check a text shorter than the tail would make the unsigned subtraction below
    // wrap around and substr throw.
    ASSERT_GE(Text.size(), C.Tail.size());
    EXPECT_EQ(Text.substr(Text.size() - C.Tail.size()), C.Tail) << Text;
    EXPECT_NE(Text.find(" of "), std::string::npos);
  }
  // No total: the size done alone, and no error.
  const std::string NoTotal = PackageCopyText(5, 0);
  EXPECT_EQ(NoTotal.find('%'), std::string::npos) << NoTotal;
  EXPECT_EQ(NoTotal.find(" of "), std::string::npos);
}

TEST_F(SchedulerCopyProgress, APackageUploadIsReportedOnTheMainThreadOnly) {
  const int64_t GiB = int64_t(1) << 30;
  Run.PackageTransferActive = true;
  TFileCopyClass& C = *Run.Copier;
  C.TransferKind = acCopying;
  // The main program: nothing, and the status kind stays.
  C.UpdateTransferProgress(false, false, GiB, 2 * GiB);
  EXPECT_TRUE(Run.Notices.empty());
  EXPECT_EQ(C.TransferKind.load(), acCopying);

  SetHostRole(THostRole::Scheduler);
  C.UpdateTransferProgress(false, false, GiB, 2 * GiB);
  // Stops the test here if nothing was recorded, because the lines below index the first notice.
  ASSERT_EQ(Run.Notices.size(), 1u);
  EXPECT_EQ(Run.Notices[0].Text, PackageCopyText(GiB, 2 * GiB));
  EXPECT_NE(Run.Notices[0].Text.find("( 50.00%)"), std::string::npos);
  EXPECT_TRUE(Run.Notices[0].Peers);
  EXPECT_FALSE(Run.Notices[0].HideCounters || Run.Notices[0].StartTimer || Run.Notices[0].Force);
  EXPECT_EQ(C.TransferKind.load(), acCopyingZIPFile);
  WideString Status;
  C.ShowCopyStatus(Status);
  EXPECT_NE(WideToUtf8(Status).find("Copying ZIP"), std::string::npos) << WideToUtf8(Status);

  // Off the main thread: only the status kind.
  C.TransferKind = acCopying;
  // The role is still Scheduler and the package flag still set, so the thread is what makes the
  // difference. Joining at once means the checks below read Notices and TransferKind after the
  // call has ended.
  std::thread([&] { C.UpdateTransferProgress(false, false, 2 * GiB, 2 * GiB); }).join();
  EXPECT_EQ(Run.Notices.size(), 1u);
  EXPECT_EQ(C.TransferKind.load(), acCopyingZIPFile);

  // Without the package flag the upload is the ordinary progress.
  Run.PackageTransferActive = false;
  // Back on the main thread in the scheduler role, so the cleared flag alone explains why the
  // count stays at 1.
  C.UpdateTransferProgress(false, false, GiB, 2 * GiB);
  EXPECT_EQ(Run.Notices.size(), 1u);
}

TEST_F(SchedulerCopyProgress, ALocalCopyPassesOnEachStepsStatusInTheSchedulerProgramOnly) {
  // The copy loop, not a clone: it reports each block.
  TFileCopyClass::AllowedCopyMethods = TFileCopyClass::kCopyByLoop;
  const std::string Src = Dir.Sub("a.bin");
  testsupport::WriteFile(Src, std::string(3 * 1024 * 1024, 'x'));
  auto Copy = [&](const std::string& Dst) {
    int64_t SourceTime = 0, DestTime = 0;
    return Run.Copier->FileCopy("L->R", u"a.bin", u"", Utf8ToWide(Src), Utf8ToWide(Dst), Utf8ToWide(Dir.Path()),
                                Utf8ToWide(Dir.Path()), Utf8ToWide(Dir.Path()), 0, &Folders, &Versions, &Gone,
                                3 * 1024 * 1024, 0, -1, SourceTime, DestTime, 0, 0, false, nullptr, nullptr, nullptr, false, false,
                                false, 0, true);
  };
  (void)Copy(Dir.Sub("main.bin"));
  // Shows that the copy really took place, so the empty list below means silence and not a copy
  // that failed early.
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("main.bin")).size(), 3u * 1024 * 1024);
  EXPECT_TRUE(Run.Notices.empty());

  SetHostRole(THostRole::Scheduler);
  (void)Copy(Dir.Sub("scheduler.bin"));
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("scheduler.bin")).size(), 3u * 1024 * 1024);
  // An empty list would let the loop below pass without checking anything. Unlike the package
  // notice, these have StartTimer set.
  ASSERT_FALSE(Run.Notices.empty());
  for (const NoticeRun::Notice& N : Run.Notices) {
    EXPECT_NE(N.Text.find("a.bin"), std::string::npos) << N.Text;
    EXPECT_TRUE(N.StartTimer && N.Peers);
    EXPECT_FALSE(N.HideCounters || N.Force);
  }
}

}  // namespace
