// The scheduler grid's cells and the real-time monitors' notices, and what a
// rebuild of the profile list gathers: the watched folders, the integrity
// reminder's flags and the recent automatic restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractItemDelegate>
#include <QComboBox>
#include <QStyleOptionViewItem>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_settings.h"
#include "gui/main/TarvScheduler.h"
#include "scheduling/CheckNetwork.h"
#include "tests/engine/profile/TestProfile.h"
#include "tests/gui/main/MainWindowFixture.h"

namespace {

constexpr double kSec = 1.0 / 86400.0;

class ProfileListSupportTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    Make();
  }
  void TearDown() override {
    SetExternalSchedulerState(false, false);
    MainWindowFixture::TearDown();
  }
  TTarvScheduler& Sched() { return *Window->Scheduler; }
  // One table entry (and grid row) per name.
  void Table(const std::vector<std::string>& Names) {
    Sched().Schedule.assign(Names.size(), TScheduleEntry{});
    for (size_t I = 0; I < Names.size(); ++I) Sched().Schedule[I].schProfileName = Names[I];
    Sched().UpdateGrid();
  }
};

// Pixels of an image: how many match Test.
template <typename F>
int Count(const QImage& Image, F Test, int Top = 0, int Bottom = -1) {
  if (Bottom < 0) Bottom = Image.height();
  int N = 0;
  for (int Y = Top; Y < Bottom; ++Y)
    for (int X = 0; X < Image.width(); ++X) N += Test(Image.pixelColor(X, Y)) ? 1 : 0;
  return N;
}
bool Blue(const QColor& C) { return C.blue() > 160 && C.red() < 90 && C.green() < 90; }
bool Ink(const QColor& C) { return C.lightness() < 200 || Blue(C); }

// The longest horizontal run of blue pixels.
int LongestBlueRun(const QImage& Image) {
  int Best = 0;
  for (int Y = 0; Y < Image.height(); ++Y) {
    int Run = 0;
    for (int X = 0; X < Image.width(); ++X) {
      Run = Blue(Image.pixelColor(X, Y)) ? Run + 1 : 0;
      Best = std::max(Best, Run);
    }
  }
  return Best;
}

QImage Paint(const std::string& Text, bool Running, QSize Size = QSize(160, 44)) {
  QImage Image(Size, QImage::Format_RGB32);
  Image.fill(Qt::white);
  QPalette Colors;
  Colors.setColor(QPalette::Base, Qt::white);
  Colors.setColor(QPalette::Text, Qt::black);
  QPainter P(&Image);
  TFSyncMainCommon::PaintProfileCell(P, QFont(), Colors, Image.rect(), Text, false, Running);
  P.end();
  return Image;
}

}  // namespace

TEST_F(ProfileListSupportTest, CellsAreDrawnWithTheCancelLinkTwoLinesAndTheRunningRow) {
  // "[b]Cancel": the mark is not drawn, the text is blue and underlined.
  const QImage Link = Paint("[b]Cancel", false), Plain = Paint("Cancel", false);
  EXPECT_GT(Count(Link, Blue), 0);
  EXPECT_EQ(Count(Plain, Blue), 0);
  EXPECT_GE(LongestBlueRun(Link), 25);  // the underline
  EXPECT_LT(Count(Link, Ink), Count(Paint("[b]Cancel[b]", false), Ink));

  // A date, CR LF and a time: the time is drawn under the date.
  const QFontMetrics M([] {
    QFont F;
    F.setPointSize(11);
    return F;
  }());
  const int Split = 2 + M.height() + 2;
  const QImage Two = Paint("19.12.2026\r\n10:45", false), One = Paint("19.12.2026 10:45", false);
  EXPECT_GT(Count(Two, Ink, 0, Split), 0);
  EXPECT_GT(Count(Two, Ink, Split), 0);
  EXPECT_EQ(Count(One, Ink, Split), 0);

  // The running profile's row: blue with white text.
  const QImage Run = Paint("Docs", true);
  EXPECT_EQ(Run.pixelColor(1, 1), QColor(Qt::blue));
  EXPECT_GT(Count(Run, [](const QColor& C) { return C == QColor(Qt::white); }), 0);
  EXPECT_EQ(Count(Run, [](const QColor& C) { return C.lightness() < 60; }), 0);

  // In the window the grid's delegate paints through DrawProfileCell: the
  // row of the foreground scheduler's running profile is blue.
  Table({"Docs", "Mail"});
  Window->cbScheduler->setCurrentIndex(1);
  std::unique_ptr<tProfile> Running = Window->NewProfileObject();
  Running->Name = u"Mail";
  Sched().InternalRun = Running.get();
  EXPECT_EQ(Window->RunningProfileRow(), 2);
  TSchedulerGrid& G = *Window->grdProfilesUTF8;
  const auto PaintRow = [&](int TableRow) {
    QImage Image(120, 40, QImage::Format_RGB32);
    Image.fill(Qt::white);
    QPainter P(&Image);
    QStyleOptionViewItem Option;
    Option.widget = &G;
    Option.rect = Image.rect();
    G.itemDelegate()->paint(&P, Option, G.model()->index(TableRow, 1));
    return Image;
  };
  EXPECT_EQ(Count(PaintRow(0), Blue), 0);
  EXPECT_EQ(PaintRow(1).pixelColor(1, 1), QColor(Qt::blue));
  Sched().InternalRun = nullptr;
  EXPECT_EQ(Window->RunningProfileRow(), -1);
}

TEST_F(ProfileListSupportTest, RealTimeNoticesMoveTheNextRun) {
  const double Now = NowLocal();
  struct TCase {
    const char* What;
    int32_t State;
    double Next, Earliest;
    bool Immediately;
    int32_t Delay;
    double Expected;  // < 0: now + -Expected seconds (within 3 s)
    const char* Cell;  // the first column afterwards (nullptr: the time, "": unchanged)
  };
  const TCase Cases[] = {
      {"changes, next run tomorrow", 3, Now + 1, 0, false, 60, -60, nullptr},
      {"changes, next run in 30 s", 3, Now + 30 * kSec, 0, false, 60, Now + 30 * kSec, nullptr},
      {"changes, earliest run in 10 min", 3, Now + 1, Now + 600 * kSec, true, 60, Now + 600 * kSec, nullptr},
      {"changes, run at once", 3, Now + 1, 0, true, 60, -5, nullptr},
      {"watching, real date", 2, Now + 1, 0, false, 0, Now + 1, ""},
      {"watching, waiting marker", 2, MarkerWaitingForAvailability, 0, false, 0, MarkerMonitoringFolders,
       "Monitoring Folders"},
      {"restarting, watching marker", 1, MarkerMonitoringFolders, 0, false, 0, MarkerWaitingForAvailability,
       "Waiting For Availability"},
      {"own next run", 4, Now + 1, 0, false, 0, Now + 2.0 / 24, nullptr},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    Table({"Other", "Docs"});
    TScheduleEntry& E = Sched().Schedule[1];
    E.schNextRun = C.Next;
    E.schRetryNotBefore = C.Earliest;
    Window->grdProfilesUTF8->SetCell(0, 2, "before");
    Sched().TableChanged = false;
    TMonitorNotice N;
    N.ProfileName = u"Docs";
    N.RunImmediately = C.Immediately;
    N.DelaySeconds = C.Delay;
    N.ProposedNextRun = Now + 2.0 / 24;
    // The notice as the monitor's handler delivers it on the main thread.
    Sched().HandleMonitorMessage(C.State, N);
    if (C.Expected < 0)
      EXPECT_NEAR((E.schNextRun - NowLocal()) * 86400, -C.Expected, 3);
    else
      EXPECT_DOUBLE_EQ(E.schNextRun, C.Expected);
    const std::string Cell = Window->grdProfilesUTF8->Cell(0, 2);
    if (C.Cell == nullptr)
      EXPECT_EQ(Cell, GridTimeText(E.schNextRun));
    else
      EXPECT_EQ(Cell, std::string(*C.Cell ? C.Cell : "before"));
    // The next tick plans again unless nothing changed.
    EXPECT_EQ(Sched().TableChanged, C.Cell == nullptr || *C.Cell != 0);
    EXPECT_EQ(E.schChangesReported, C.State == 3);
    EXPECT_EQ(Sched().Schedule[0].schNextRun, 0);
  }
  // A profile that is not in the table changes nothing.
  Table({"Docs"});
  Sched().Schedule[0].schNextRun = Now + 1;
  TMonitorNotice Stranger;
  Stranger.ProfileName = u"Gone";
  Sched().HandleMonitorMessage(3, Stranger);
  EXPECT_DOUBLE_EQ(Sched().Schedule[0].schNextRun, Now + 1);
}

TEST_F(ProfileListSupportTest, TheRebuildGathersWatchedFoldersAndTheRecentRestart) {
  struct TStored {
    const char* Name;
    const char* Left;
    bool Realtime;
  };
  for (const TStored& S : {TStored{"Docs", "watch", true}, TStored{"Work", "watch/work", true},
                           TStored{"Music", "music", true}, TStored{"Mail", "mail", false}}) {
    ::mkdir(Temp.Sub(S.Left).c_str(), 0755);
    TestProfile P(Utf8ToWide(S.Name));
    P.LeftPath = Utf8ToWide(Temp.Sub(S.Left) + "/");
    P.RightPath = u"ftp://example.invalid/x/";
    P.LeftToRight = true;
    P.Realtime = S.Realtime;
    P.SaveToReg();
  }
  WriteSettingsText("LastAutoRestart", std::to_string(NowLocal() - 5 * kSec), "Main");
  ASSERT_FALSE(IsUsingSchedulerService());
  Window->UpdateProfileList(u"", true, true, NowLocal(), false, nullptr, false);
  std::vector<std::string> Watched;
  for (const WideString& P : Window->MonitoredPaths) Watched.push_back(WideToUtf8(P));
  std::sort(Watched.begin(), Watched.end());
  EXPECT_EQ(Watched, (std::vector<std::string>{Temp.Sub("music") + "/", Temp.Sub("watch") + "/"}));
  EXPECT_TRUE(IsUsingSchedulerService());

  // A rebuild of the overview alone keeps the list; ForceSeparateMonitors
  // empties it with the next grid rebuild.
  Window->UpdateProfileList(u"", false, true, NowLocal(), false, nullptr, false);
  EXPECT_EQ(Window->MonitoredPaths.size(), 2u);
  GlobalProgramSettings.ForceSeparateMonitors = true;
  Window->UpdateProfileList(u"", true, false, NowLocal(), false, nullptr, false);
  GlobalProgramSettings.ForceSeparateMonitors = false;
  EXPECT_TRUE(Window->MonitoredPaths.empty());
}
