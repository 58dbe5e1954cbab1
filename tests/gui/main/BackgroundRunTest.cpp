// Profiles run in the background from the main window, offscreen, as a
// user starts them: with "Run Profiles In Background And In Parallel"
// checked, "Run Checked Profiles" starts each checked profile on a run
// thread of its own while the window goes on answering events; a second
// start of a running profile is refused, a cancel stops one run only, and
// each run leaves its log and its stored result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvScheduler.h"
#include "host/SyncThreads.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class BackgroundRunTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    SetUserPresenter(&Presenter);
  }
  void TearDown() override {
    FreeRunThreads();
    MainWindowFixture::TearDown();
    SetUserPresenter(nullptr);
  }
  // The window with the profiles Names (Files files each, left/<name> to
  // right/<name>) as checked overview rows, logs going to logs/.
  TFSyncMain& MakeWithProfiles(const std::vector<std::pair<std::string, int>>& Profiles) {
    TFSyncMain& W = Make();
    W.LogPathOverride = Utf8ToWide(Temp.Sub("logs"));
    W.LogOptions = 3;
    fs::create_directories(Temp.Sub("logs"));
    W.clbMultiple = new QTreeWidget(&W);
    for (const auto& [Name, Files] : Profiles) {
      const std::string L = Temp.Sub("left/" + Name), R = Temp.Sub("right/" + Name);
      fs::create_directories(L);
      fs::create_directories(R);
      for (int I = 0; I < Files; ++I) testsupport::WriteFile(L + "/f" + std::to_string(I), std::string(200, 'x'));
      tProfile P(nullptr, Utf8ToWide(Name));
      P.LeftPath = Utf8ToWide(L + "/");
      P.RightPath = Utf8ToWide(R + "/");
      P.LeftToRight = true;
      P.SaveToReg();
      auto* Row = new QTreeWidgetItem(W.clbMultiple);
      Row->setText(0, QString::fromStdString(Name));
      Row->setData(0, Qt::UserRole, static_cast<int>(W.ProfileNames.size()));
      Row->setFlags(Row->flags() | Qt::ItemIsUserCheckable);
      Row->setCheckState(0, Qt::Checked);
      W.ProfileNames.push_back(Utf8ToWide(Name));
    }
    W.show();
    EXPECT_TRUE(guitest::WaitFor([&] { return W.isVisible(); }));
    W.cbSimultaneously->setChecked(true);
    return W;
  }
  void RunChecked(TFSyncMain& W) {
    QAction* Run = W.findChild<QAction*>(QStringLiteral("acRunCheckedProfiles"));
    ASSERT_NE(Run, nullptr);
    Run->trigger();
  }
  static std::string Stored(const std::string& Name) {
    return ReadSettingsString("rep_" + EncodeIniKey(Utf8ToWide(Name)), "Reports");
  }
  static size_t RunningThreads() {
    std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
    size_t N = 0;
    for (const auto& E : RunThreadList()) N += E->Thread->EndedAt.load() == 0;
    return N;
  }

  RecordingPresenter Presenter{true};
};

TEST_F(BackgroundRunTest, CheckedProfilesRunOnThreadsOfTheirOwnWhileTheWindowAnswers) {
  TFSyncMain& W = MakeWithProfiles({{"Alpha", 600}, {"Beta", 600}});
  RunChecked(W);
  // Both started and the trigger returned at once: both threads are listed.
  EXPECT_EQ(RunThreadCount(), 2);
  // A profile that runs is not started a second time; the window's
  // scheduler lists both runs.
  RunChecked(W);
  EXPECT_EQ(RunThreadCount(), 2);
  ASSERT_FALSE(Presenter.Messages.empty());
  EXPECT_EQ(Presenter.Messages.back(), "Not started - please try again after a short while");
  for (const char* Name : {"Alpha", "Beta"}) EXPECT_GE(W.Scheduler->IndexOfRunningProfile(Utf8ToWide(Name)), 0) << Name;
  // The window answers events while the runs go on.
  int Ticks = 0;
  QTimer Tick;
  QObject::connect(&Tick, &QTimer::timeout, [&] { Ticks += RunningThreads() > 0 ? 1 : 0; });
  Tick.start(1);
  ASSERT_TRUE(guitest::WaitFor([&] { return RunningThreads() == 0; }, 60000));
  Tick.stop();
  EXPECT_GT(Ticks, 0);
  std::string LogTexts;
  for (const auto& E : fs::directory_iterator(Temp.Sub("logs"))) LogTexts += testsupport::ReadFile(E.path().string());
  for (const char* Name : {"Alpha", "Beta"}) {
    EXPECT_EQ(Stored(Name), "600 copied (120.0 kB)") << Name << "\n" << LogTexts;
    EXPECT_TRUE(fs::exists(Temp.Sub(std::string("right/") + Name + "/f599")));
  }
  size_t Logs = 0;
  for (const auto& E : fs::directory_iterator(Temp.Sub("logs"))) Logs += E.is_regular_file();
  EXPECT_EQ(Logs, 2u);
  // The background timer shows the ends in the overview.
  ASSERT_TRUE(guitest::WaitFor([&] { return !W.BackgroundTimer()->isActive(); }, 10000));
  EXPECT_EQ(TFSyncMain::RowIcon(W.ProfileRowNamed(u"Alpha")), 2);
  EXPECT_EQ(TFSyncMain::RowIcon(W.ProfileRowNamed(u"Beta")), 2);
}

TEST_F(BackgroundRunTest, CancelStopsOneRunAndLeavesTheOther) {
  TFSyncMain& W = MakeWithProfiles({{"Long", 3000}, {"Short", 20}});
  RunChecked(W);
  ASSERT_TRUE(guitest::WaitFor([] { return CancelProfileThread(u"Long"); }, 10000));
  ASSERT_TRUE(guitest::WaitFor([&] { return RunningThreads() == 0; }, 60000));
  EXPECT_FALSE(fs::exists(Temp.Sub("right/Long/f2999")));
  EXPECT_EQ(Stored("Short"), "20 copied (4.0 kB)");
  ASSERT_TRUE(guitest::WaitFor([&] { return !W.BackgroundTimer()->isActive(); }, 10000));
  EXPECT_EQ(TFSyncMain::RowIcon(W.ProfileRowNamed(u"Long")), 7) << Stored("Long");
}

}  // namespace
