// The speed limit through the program: many small files stored with "ADD"
// and run with "/RUNX= /S" go at the limit (the copy phase's rate, from the
// run log's times, within a tenth of it) with one and with three copiers;
// and in the window, the limit box ticked while the preview waits is the one
// the copy phase shows and obeys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "foundation/UserIO.h"
#include "gui/CopyingStatus.h"
#include "gui/QtMainThread.h"
#include "gui/SyncStatus.h"
#include "gui/main/SyncMain.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/LocalProfileRuns.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::WriteFile;

// Seconds from "About to start copying" to the first "Copying Pass Complete"
// of a run log (its lines begin with the time and the milliseconds, read as
// a number: ".005" and ".5" are both 5 ms); -1 when either is missing.
double SpeedLimitCopySeconds(const std::string& Log) {
  const std::regex Line(R"((\d\d):(\d\d):(\d\d)\.(\d{1,3}): (About to start copying|Copying Pass Complete))");
  double Start = -1;
  for (auto It = std::sregex_iterator(Log.begin(), Log.end(), Line); It != std::sregex_iterator(); ++It) {
    const std::smatch& M = *It;
    const double At = std::stoi(M[1]) * 3600.0 + std::stoi(M[2]) * 60.0 + std::stoi(M[3]) + std::stoi(M[4]) / 1000.0;
    if (M[5] == "About to start copying" && Start < 0) Start = At;
    if (M[5] == "Copying Pass Complete" && Start >= 0) return At >= Start ? At - Start : At + 86400 - Start;
  }
  return -1;
}

// Files of 6 to 10 kB, 40 to a folder, under Root; their total size.
int64_t SpeedLimitSmallFiles(const std::string& Root, int Count) {
  int64_t Total = 0;
  for (int I = 0; I < Count; ++I) {
    const std::string Folder = Root + "/d" + std::to_string(I / 40);
    ::mkdir(Folder.c_str(), 0755);
    const size_t Size = 6144 + static_cast<size_t>(I * 397 % 4096);
    WriteFile(Folder + "/f" + std::to_string(I) + ".bin", std::string(Size, static_cast<char>('a' + I % 26)));
    Total += static_cast<int64_t>(Size);
  }
  return Total;
}

// The trees on tmpfs, where the limiter and not the disk sets the pace.
class SpeedLimitRunTest : public programtest::LocalProfileRunTest {
 protected:
  testsupport::ScopedTempDir Shm{true};
};

// Each file needs a few milliseconds of the budget: a limiter that loses a
// fraction of a millisecond a file, or one that counts each copier on its
// own, goes a tenth and more too fast; the limits are low enough that a
// loaded machine keeps up with them.
TEST_F(SpeedLimitRunTest, ManySmallFilesGoAtTheLimitWithOneAndWithThreeCopiers) {
  const std::string Left = Shm.Sub("left");
  ::mkdir(Left.c_str(), 0755);
  const int64_t Bytes = SpeedLimitSmallFiles(Left, 480);
  struct Case {
    const char* Copiers;
    double Limit;  // MB/s
  };
  for (const Case& C : std::vector<Case>{{"1", 1.0}, {"3", 2.0}}) {
    SCOPED_TRACE(std::string(C.Copiers) + " copier(s)");
    const std::string Name = std::string("Lim") + C.Copiers, Right = Shm.Sub(Name);
    char Limit[32];
    std::snprintf(Limit, sizeof Limit, "/SpeedLimit=%.1f", C.Limit);
    const programtest::TRun Added =
        Run({"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left + "/", "/RIGHT=" + Right + "/", "/MODE=EXACTMIRROR",
             "ObeySpeedLimit", Limit, std::string("/MaxParallelCopiers=") + C.Copiers});
    ASSERT_EQ(Added.Status, 0) << Added.Err;
    const programtest::TRun T = RunX(Name);
    ASSERT_EQ(T.Status, 0) << T.Err << Log;
    EXPECT_NE(Log.find("480 copied"), std::string::npos) << Log;
    const double Seconds = SpeedLimitCopySeconds(Log);
    ASSERT_GT(Seconds, 0) << Log;
    const double Rate = static_cast<double>(Bytes) / Seconds / 1048576.0;
    EXPECT_GE(Rate, C.Limit * 0.9) << Seconds << " s";
    EXPECT_LE(Rate, C.Limit * 1.1) << Seconds << " s";
  }
}

class SpeedLimitWindowTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallQtMainLoop(&Loop, nullptr);
    SetUserPresenter(&Presenter);
  }
  void TearDown() override {
    TFCopyingStatus::TextObserver = nullptr;
    TFSyncStatus::ShownObserver = nullptr;
    guitest::StopPendingPolls();
    MainWindowFixture::TearDown();
    SetUserPresenter(nullptr);
    UninstallQtMainLoop();
  }
  QtMainThread Loop;
  RecordingPresenter Presenter{true};
};

// The profile does not obey its limit; the user ticks the box of the
// progress window that stays up while the preview waits, then Start. The
// copy phase's window shows the box ticked, and the copy takes the time the
// limit gives it (six files of 3 kB at 0.02 MB/s: close to a second).
TEST_F(SpeedLimitWindowTest, TheBoxTickedWhileThePreviewWaitsIsTheOneTheCopyPhaseObeys) {
  Make();
  const std::string L = Temp.Sub("left"), R = Temp.Sub("right"), Logs = Temp.Sub("logs");
  ::mkdir(L.c_str(), 0755);
  ::mkdir(R.c_str(), 0755);
  for (int I = 0; I < 6; ++I) WriteFile(L + "/f" + std::to_string(I) + ".txt", std::string(3000 + I, 'x'));
  ASSERT_EQ(Make({"ADD", "/NEWNAME=Docs", "/LEFT=" + L + "/", "/RIGHT=" + R + "/", "LeftToRight", "/SpeedLimit=0.02"})
                .RunShellAction(),
            0);
  int Ticked = 0;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    for (QWidget* Top : QApplication::topLevelWidgets()) {
      auto* Progress = qobject_cast<TFCopyingStatus*>(Top);
      if (Progress == nullptr || !Progress->isVisible()) continue;
      EXPECT_FALSE(Progress->cbSpeedLimit->isChecked());
      QTest::mouseClick(Progress->cbSpeedLimit, Qt::LeftButton);
      Ticked += Progress->cbSpeedLimit->isChecked() ? 1 : 0;
    }
    QTest::mouseClick(Preview.btStart, Qt::LeftButton);
  };
  std::vector<bool> Boxes;  // the copy phase's box as each file's number shows
  TFCopyingStatus::TextObserver = [&](TFCopyingStatus& W, TStatusControl C, const WideString& Text) {
    if (C == TStatusControl::lbFileNumber && Text.rfind(u"File #", 0) == 0) Boxes.push_back(W.cbSpeedLimit->isChecked());
  };
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  TFSyncMain& W = Make({"/RUNX=Docs", "/LOGPATH=" + Logs});
  W.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return W.FormCloseDone(); }, 120000));
  EXPECT_EQ(Ticked, 1) << "one progress window with its box while the preview waits";
  ASSERT_FALSE(Boxes.empty());
  EXPECT_EQ(std::count(Boxes.begin(), Boxes.end(), false), 0) << "of " << Boxes.size();
  EXPECT_EQ(testsupport::ReadFile(R + "/f5.txt"), std::string(3005, 'x'));
  // 18,015 bytes at 20,972 bytes a second, less the limiter's tolerance.
  const double Seconds = SpeedLimitCopySeconds(programtest::TextsOfFiles(Logs, ""));
  EXPECT_GE(Seconds, 0.7) << programtest::TextsOfFiles(Logs, "");
}

}  // namespace
