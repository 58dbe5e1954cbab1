// Vespertask's profile grid and the progress of parallel runs (from peers on
// the main thread, from run threads through the idle queue), its user
// notifications, and the notification of a run that left conflicts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_settings.h"
#include "gui/SyncNotificationDialog.h"
#include "host/SyncThreads.h"
#include "platform/LockFolder.h"
#include "vespertask/SyncMain.h"
#include "scheduling/MultiCom.h"
#include "scheduling/UserNotificationTransport.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

class VespertaskGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(Temp.Sub("home").c_str(), 0755);
    ::setenv("HOME", Temp.Sub("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", Temp.Sub("config").c_str(), 1);
    Now = NowLocal();
    SetScheduleClock([this] { return Now; });
  }
  void TearDown() override {
    Window.reset();
    SetScheduleClock(nullptr);
  }
  vespertask::TFSyncMain& Start(bool Tray = true, std::vector<std::string> Params = {}) {
    Window.reset();
    std::vector<std::string> Line = {Temp.Sub("bin/Vespertask"), "/INI=" + Temp.Sub("x.cfg")};
    Line.insert(Line.end(), Params.begin(), Params.end());
    SetCommandLineArgs(Line);
    Window = std::make_unique<vespertask::TFSyncMain>(false);
    Window->TrayAvailable = [Tray] { return Tray; };
    // Not the user's first start (that one shows the window as well).
    WriteSettingsString(vespertask::kStatusWindowSeen, "1", RegistrySection, true, false, 0, true);
    Window->FormShow();
    return *Window;
  }
  static TScheduleEntry Entry(const std::string& Name, TDateTime NextRun) {
    TScheduleEntry E;
    E.schProfileName = Name;
    E.schLeftPath = "/l/" + Name;
    E.schRightPath = "/r/" + Name;
    E.schNextRun = NextRun;
    return E;
  }
  // Puts Table in place of the schedule. The settings file does not hold
  // it, so the start-up timer, whose first tick a second after the start
  // reads the profile list from the file, is stopped first.
  void SetTable(vespertask::TFSyncMain& W, std::vector<TScheduleEntry> Table) {
    W.StartupTimer->stop();
    W.Scheduler->ScheduleLocks.LockForResize();
    W.Scheduler->Schedule = std::move(Table);
    W.Scheduler->ScheduleLocks.SetCountAndUnlock(static_cast<int32_t>(W.Scheduler->Schedule.size()));
    W.UpdateProfileGrid();
  }
  static TPeerMessage Progress(const std::string& Name, const std::string& Text, bool Completing = false) {
    TPeerMessage M;
    M.ProfileName = Utf8ToWide(Name);
    M.Text = Utf8ToWide(Text);
    M.Completing = Completing;
    M.CanCancel = !Completing;
    M.RunId = 77;
    return M;
  }
  static bool InRunningList(vespertask::TFSyncMain& W, const std::string& Name) {
    return W.Scheduler->IndexOfRunningProfile(Utf8ToWide(Name)) >= 0;
  }
  // Lets queued calls reach the main thread.
  static void Settle() {
    for (int I = 0; I < 5; ++I) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  SavedEnvironment Saved{"HOME", "XDG_CONFIG_HOME"};
  testsupport::ScopedTempDir Temp;
  std::unique_ptr<vespertask::TFSyncMain> Window;
  TDateTime Now = 0;
};

TEST_F(VespertaskGrid, TheGridShowsNextRunsLastRunsAndTheCancelLinkOnlyWhereItApplies) {
  vespertask::TFSyncMain& W = Start();
  const TDateTime Last = Now - 1;
  const std::string LastText = FormatDateTime("c", Last);
  struct Case {
    const char* Name;
    TDateTime NextRun, LastRun;
    std::string Status;
    bool Running;
    std::string WantNext, WantStatus;
  };
  const std::vector<Case> Cases = {
      {"New", 0, 0, "", false, "(to be updated)", ""},
      {"Plain", MarkerWaitingForLogOn, Last, "Completed", false, "Waiting For Log-On", LastText + "\r\nCompleted"},
      {"Summary", -1, Last, "Done\r\n3 files", false, "(to be updated)", "Done\r\n3 files"},
      {"Dated", MarkerWaitingForLogOn, Last, "At " + LastText + " ok", false, "Waiting For Log-On",
       "At " + LastText + " ok"},
      {"Busy", MarkerWaitingForLogOn, Last, "Copying 1 of 9", true, "Waiting For Log-On", "Copying 1 of 9"},
  };
  std::vector<TScheduleEntry> Table;
  for (const Case& C : Cases) {
    TScheduleEntry E = Entry(C.Name, C.NextRun);
    E.schLastRun = C.LastRun;
    E.schStatusText = C.Status;
    if (C.Running) E.schFlags = schRunning;
    Table.push_back(E);
  }
  for (const int32_t Separate : {0, 2}) {
    SCOPED_TRACE(Separate);
    W.SeparateProcesses = Separate;
    SetTable(W, Table);
    vespertask::TProfileGrid& G = *W.grdProfilesUTF8;
    ASSERT_EQ(G.RowCount(), static_cast<int32_t>(Cases.size()) + 1);
    for (size_t I = 0; I < Cases.size(); ++I) {
      SCOPED_TRACE(Cases[I].Name);
      const int32_t Row = static_cast<int32_t>(I) + 1;
      EXPECT_EQ(G.Cell(0, Row), Cases[I].WantNext);
      EXPECT_EQ(G.Cell(3, Row), Cases[I].WantStatus);
      EXPECT_EQ(G.Cell(4, Row), Cases[I].Running && Separate > 0 ? "[b]Cancel" : "");
    }
  }
  // A running profile keeps what its progress shows across a rebuild.
  W.grdProfilesUTF8->SetCell(3, 5, "Copying 7 of 9");
  W.Scheduler->UpdateGrid();
  EXPECT_EQ(W.grdProfilesUTF8->Cell(3, 5), "Copying 7 of 9");
  // At timer-log level 5 a change of the profile list writes the grid's
  // picture to the timer log.
  WriteSettingsText("TimerLogFile", Temp.Sub("timer.log"), "Main");
  WriteSettingsText("TimerLogLevel", "5", "Main");
  ReadLoggingOptions();
  W.Scheduler->LogScheduledProfiles();
  WriteSettingsText("TimerLogFile", "", "Main");
  WriteSettingsText("TimerLogLevel", "", "Main");
  ReadLoggingOptions();
  const std::string Log = ReadFile(Temp.Sub("timer.log"));
  const size_t At = Log.rfind("Scheduled Profiles At ");
  ASSERT_NE(At, std::string::npos) << Log;
  EXPECT_NE(Log.find("(to be updated)", At), std::string::npos);
  EXPECT_NE(Log.find("Busy", At), std::string::npos);
}

// The desktop adds the display name to a title that does not end with it:
// the scheduler's window names its program once.
TEST_F(VespertaskGrid, TheWindowTitleNamesTheSchedulerOnce) {
  vespertask::TFSyncMain& W = Start();
  const QString Title = W.windowTitle();
  EXPECT_TRUE(Title.endsWith(QApplication::applicationDisplayName())) << Title.toStdString();
  EXPECT_EQ(Title.count(QStringLiteral("Vespertask")), 1) << Title.toStdString();
}

TEST_F(VespertaskGrid, APeersProgressShowsInTheGridAndItsRunComesAndGoesInTheRunningList) {
  vespertask::TFSyncMain& W = Start();
  SetTable(W, {Entry("Docs", Now + 1), Entry("Photos", Now + 1)});
  vespertask::TTarvScheduler& S = *W.Scheduler;
  vespertask::TProfileGrid& G = *W.grdProfilesUTF8;
  // An empty name changes nothing.
  S.NotifyParallelProgress(Progress("", "Copying 1 of 2"));
  EXPECT_TRUE(S.RunningProcesses.empty());
  // The first message of a run started elsewhere enters the running list.
  S.NotifyParallelProgress(Progress("Docs", "Scanning folders"));
  EXPECT_TRUE(InRunningList(W, "Docs"));
  EXPECT_EQ(G.Cell(3, 1), "Scanning folders");
  EXPECT_EQ(G.Cell(4, 1), "[b]Cancel");
  EXPECT_NE(S.Schedule[0].schFlags & schRunning, 0);
  // A routine copy text replaces the shown one at most every 10 seconds.
  Now += 2.0 / 86400;
  S.NotifyParallelProgress(Progress("Docs", "Copying 1 of 5"));
  EXPECT_EQ(G.Cell(3, 1), "Scanning folders");
  EXPECT_EQ(S.Schedule[0].schStatusText, "Copying 1 of 5");
  Now += 11.0 / 86400;
  S.NotifyParallelProgress(Progress("Docs", "Copying 4 of 5"));
  EXPECT_EQ(G.Cell(3, 1), "Copying 4 of 5");
  // Its completion takes it out again and sets the last run.
  TPeerMessage End = Progress("Docs", "Completed: 5 files copied", true);
  End.LastRunTime = Now - 1.0 / 1440;
  S.NotifyParallelProgress(End);
  EXPECT_FALSE(InRunningList(W, "Docs"));
  EXPECT_EQ(S.Schedule[0].schFlags & schRunning, 0);
  EXPECT_DOUBLE_EQ(S.Schedule[0].schLastRun, End.LastRunTime);
  EXPECT_EQ(G.Cell(3, 1), "Completed: 5 files copied");
  EXPECT_EQ(G.Cell(4, 1), "");
  EXPECT_EQ(S.LastCompletionText, "ProfileCompleted: Docs");
  // A multi-line text is a final summary: not running any more.
  S.NotifyParallelProgress(Progress("Photos", "Scanning"));
  EXPECT_NE(S.Schedule[1].schFlags & schRunning, 0);
  TPeerMessage Summary = Progress("Photos", "Done\r\n2 files");
  Summary.LastRunTime = Now - 2.0 / 1440;
  S.NotifyParallelProgress(Summary);
  EXPECT_EQ(S.Schedule[1].schFlags & schRunning, 0);
  EXPECT_DOUBLE_EQ(S.Schedule[1].schLastRun, Summary.LastRunTime);
  // A profile outside the table changes no entry or cell, but still comes
  // and goes in the running list.
  S.NotifyParallelProgress(Progress("Elsewhere", "Copying 1 of 2"));
  EXPECT_TRUE(InRunningList(W, "Elsewhere"));
  S.NotifyParallelProgress(Progress("Elsewhere", "", true));
  EXPECT_FALSE(InRunningList(W, "Elsewhere"));
  EXPECT_EQ(G.RowCount(), 3);
}

TEST_F(VespertaskGrid, RunThreadProgressIsQueuedDrawnInIdleSlicesAndDroppedWhileHidden) {
  vespertask::TFSyncMain& W = Start();
  vespertask::TTarvScheduler& S = *W.Scheduler;
  std::vector<TScheduleEntry> Table;
  for (int I = 0; I < 1000; ++I) Table.push_back(Entry("P" + std::to_string(I), Now + 1));
  SetTable(W, Table);
  W.show();
  auto FromThread = [&S](std::vector<TPeerMessage> Messages) {
    std::thread T([&S, &Messages] {
      for (const TPeerMessage& M : Messages) S.NotifyParallelProgress(M);
    });
    T.join();
  };
  // One profile: queued, not drawn by the thread; a completion without text
  // keeps the text of the completion before it.
  FromThread({Progress("P1", "Done: 3 files", true), Progress("P1", "", true)});
  EXPECT_EQ(W.grdProfilesUTF8->Cell(3, 2), "");
  EXPECT_EQ(S.ProgressUpdatesNeeded, 1);
  EXPECT_TRUE(S.DoIdleStuff());
  EXPECT_EQ(W.grdProfilesUTF8->Cell(3, 2), "Done: 3 files");
  Settle();
  // A thousand rows: a slice draws some, returns false, and the next goes on
  // after the last row drawn.
  std::vector<TPeerMessage> Many;
  for (int I = 0; I < 1000; ++I) Many.push_back(Progress("P" + std::to_string(I), "Scanning " + std::to_string(I)));
  FromThread(Many);
  ASSERT_EQ(S.ProgressUpdatesNeeded, 1000);
  S.IdleSliceMs = 0;  // one row per slice
  EXPECT_FALSE(S.DoIdleStuff());
  EXPECT_EQ(S.ProgressUpdatesNeeded, 999);
  const int32_t After = S.ProgressLoop;
  EXPECT_FALSE(S.DoIdleStuff());
  EXPECT_EQ(S.ProgressUpdatesNeeded, 998);
  EXPECT_EQ(S.ProgressLoop, After + 1);
  S.IdleSliceMs = 60000;
  EXPECT_TRUE(S.DoIdleStuff());
  for (int I : {0, 500, 999}) EXPECT_EQ(W.grdProfilesUTF8->Cell(3, I + 1), "Scanning " + std::to_string(I));
  Settle();
  EXPECT_TRUE(InRunningList(W, "P999"));  // the running list followed on the main thread
  // Hidden: the queue is dropped and the grid marked for a rebuild.
  FromThread({Progress("P5", "Scanning again")});
  W.hide();
  EXPECT_TRUE(S.DoIdleStuff());
  EXPECT_EQ(S.ProgressUpdatesNeeded, 0);
  EXPECT_TRUE(S.GridNeedsRefresh.load());
  EXPECT_EQ(W.grdProfilesUTF8->Cell(3, 6), "Scanning 5");
  Settle();
  S.ShowStatus(true, tsaUpdateGrid, "", "");
  EXPECT_FALSE(S.GridNeedsRefresh.load());
  EXPECT_EQ(W.grdProfilesUTF8->Cell(3, 6), "Scanning again");  // the entry's text, from the rebuild
}

// The notification window is open with Profile's notification last; it is
// closed again.
void ExpectShownInNotificationWindow(const std::string& Profile) {
  TFNotificationDlg* D = GetFNotificationDlg();
  ASSERT_NE(D, nullptr);
  EXPECT_TRUE(D->isVisible());
  ASSERT_GE(D->NotifTree->topLevelItemCount(), 1);
  EXPECT_EQ(D->NotifTree->topLevelItem(D->NotifTree->topLevelItemCount() - 1)->text(0).toStdString(), Profile);
  D->hide();
}

TEST_F(VespertaskGrid, NotificationsGoToTheNotificationWindowOrWithoutATrayToTheStatusWindow) {
  {
    vespertask::TFSyncMain& W = Start(true);
    W.TrayIcon1->setVisible(true);
    ASSERT_TRUE(W.StatusItemShown());
    W.ShowUserNotification(u"Docs", u"Completed At 12:00", u"a.txt\r\nb.txt");
    ExpectShownInNotificationWindow("Docs");
    EXPECT_TRUE(W.WindowNotifications.empty());
  }
  vespertask::TFSyncMain& W = Start(false);
  ASSERT_TRUE(W.StatusItemShown());
  // From a run thread: shown by the main thread.
  std::thread T([&W] { W.ShowUserNotification(u"Docs", u"Completed At 12:00", u"a.txt"); });
  T.join();
  EXPECT_TRUE(W.WindowNotifications.empty());
  Settle();
  EXPECT_EQ(W.WindowNotifications, std::vector<std::string>{"Docs: Completed At 12:00\r\na.txt"});
  EXPECT_TRUE(W.isVisible());
  // A process that runs one profile shows no status item.
  vespertask::TFSyncMain& Runner = Start(false, {"/RUN=Docs"});
  EXPECT_FALSE(Runner.StatusItemShown());
  Runner.ShowUserNotification(u"Docs", u"Title", u"Text");
  Settle();
  EXPECT_TRUE(Runner.WindowNotifications.empty());
}

TEST_F(VespertaskGrid, HandedOverNotificationsAreShownLikeOwnOnesInlineOrFromTheirPrivateFile) {
  // As the channel delivers them: the transport's message, read (a long
  // one from its file, which goes), then the module's hook.
  auto Deliver = [](vespertask::TFSyncMain& W, const WideString& Text) {
    const TMultiComMessage M = UserNotificationMessage(JoinUserNotification(u"Docs", u"TT", Text));
    const std::string Carried = M.ProfileName + M.Text;
    const std::optional<std::string> Joined = ReceivedUserNotification(M);
    ASSERT_TRUE(Joined.has_value());
    if (Carried.find('\r') == std::string::npos) {
      EXPECT_NE(::access(Carried.c_str(), F_OK), 0);  // read once, then deleted
    }
    ASSERT_TRUE(W.dmMultiCom && W.dmMultiCom->ShowsNotifications && W.dmMultiCom->OnUserNotification);
    ASSERT_TRUE(W.dmMultiCom->ShowsNotifications());
    W.dmMultiCom->OnUserNotification(Utf8ToWide(*Joined));
  };
  for (const size_t Length : {size_t{300}, size_t{506}, size_t{507}}) {
    SCOPED_TRACE(Length);
    const WideString Text(Length - 8, u'x');  // "Docs" CR "TT" CR: 8 more
    vespertask::TFSyncMain& W = Start(false);
    W.WindowNotifications.clear();
    Deliver(W, Text + u"\r\nb.txt");
    EXPECT_EQ(W.WindowNotifications, std::vector<std::string>{"Docs: TT\r\n" + WideToUtf8(Text) + "\r\nb.txt"});
  }
  // With a tray: the notification window, not the status window.
  vespertask::TFSyncMain& W = Start(true);
  W.TrayIcon1->setVisible(true);
  W.WindowNotifications.clear();
  Deliver(W, u"a.txt");
  ExpectShownInNotificationWindow("Docs");
  EXPECT_TRUE(W.WindowNotifications.empty());
  // A hidden status item takes none.
  W.TrayIcon1->setVisible(false);
  EXPECT_FALSE(W.dmMultiCom->ShowsNotifications());
}

// A scheduled run that leaves conflicts says so in one window, names them
// in the status item's tool tip and marks its icon; the next run with the
// same conflicts opens no window, the menu shows them on request.
TEST_F(VespertaskGrid, ARunThatLeavesConflictsEndsWithACompletedAtNotification) {
  vespertask::TFSyncMain& W = Start(false);
  for (const char* Sub : {"left", "right"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
  for (const char* Name : {"a.txt", "b.txt", "c.txt"}) {
    WriteFile(Temp.Sub(std::string("left/") + Name), "same\n");
  }
  auto Profile = [&] {
    auto P = std::make_unique<tProfile>(&W, u"Both");
    P->LeftPath = Utf8ToWide(Temp.Sub("left") + "/");
    P->RightPath = Utf8ToWide(Temp.Sub("right") + "/");
    P->LeftToRight = P->RightToLeft = true;
    P->Lodestate = true;
    P->DateConflictAction = TDCActions::dcaPrompt;
    return P;
  };
  const int32_t Days = AskForExactMirrorIfLodestateProfileNotExecutedForDays.exchange(1);
  {
    auto P = Profile();
    ASSERT_TRUE(P->Run(true, true, false, false, 1)) << WideToUtf8(P->LastRunResult);
  }
  EXPECT_TRUE(W.WindowNotifications.empty());  // no conflicts, no notification
  // Both sides change a.txt and b.txt after that run.
  const time_t Later = ::time(nullptr) + 60;
  for (const char* Name : {"a.txt", "b.txt"})
    for (const char* Side : {"left", "right"}) {
      const std::string Path = Temp.Sub(std::string(Side) + "/" + Name);
      WriteFile(Path, std::string(Side) + " changed\n");
      const struct timeval Times[2] = {{Later, 0}, {Later + (Side[0] == 'l' ? 0 : 30), 0}};
      ASSERT_EQ(::utimes(Path.c_str(), Times), 0);
    }
  {
    auto P = Profile();
    (void)P->Run(true, true, false, false, 2);
    EXPECT_EQ(P->LodestateConflicts, 2);
  }
  ASSERT_EQ(W.WindowNotifications.size(), 1u);
  const std::string N = W.WindowNotifications[0];
  EXPECT_EQ(N.rfind("Both: Completed At ", 0), 0u) << N;
  EXPECT_NE(N.find("2 files changed on both sides, left unresolved"), std::string::npos) << N;
  EXPECT_NE(N.find("/a.txt"), std::string::npos) << N;
  EXPECT_NE(N.find("\r\n"), std::string::npos) << N;
  EXPECT_NE(N.find("/b.txt"), std::string::npos) << N;
  EXPECT_EQ(N.find("c.txt"), std::string::npos) << N;
  // The status item says it, with a marked icon, as long as they stay.
  Settle();
  const std::string Conflicts = "Both: 2 conflicts left unresolved";
  EXPECT_EQ(W.UnresolvedConflictsText(), Conflicts);
  EXPECT_NE(W.TrayIcon1->toolTip().toStdString().find(Conflicts), std::string::npos) << W.TrayIcon1->toolTip().toStdString();
  EXPECT_FALSE(W.PlainTrayIcon.isNull());
  EXPECT_TRUE(W.acShowConflicts->isVisible());
  // The same conflicts after the next scheduled run: no window again.
  {
    auto P = Profile();
    (void)P->Run(true, true, false, false, 3);
  }
  Settle();
  EXPECT_EQ(W.WindowNotifications.size(), 1u);
  EXPECT_EQ(W.UnresolvedConflictsText(), Conflicts);
  // On request they are shown.
  W.acShowConflicts->trigger();
  ASSERT_EQ(W.WindowNotifications.size(), 2u);
  EXPECT_NE(W.WindowNotifications[1].find("/b.txt"), std::string::npos) << W.WindowNotifications[1];
  // A run that leaves none takes the mark away.
  W.ReportUnresolvedConflicts(u"Both", {});
  Settle();
  EXPECT_EQ(W.UnresolvedConflictsText(), "");
  EXPECT_TRUE(W.PlainTrayIcon.isNull());
  EXPECT_EQ(W.TrayIcon1->toolTip().toStdString().find("unresolved"), std::string::npos);
  AskForExactMirrorIfLodestateProfileNotExecutedForDays = Days;
}

}  // namespace
