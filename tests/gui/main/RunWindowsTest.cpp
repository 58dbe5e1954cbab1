// A profile run from the overview, offscreen, as a user starts it: the
// preview with its plan, Start and Cancel; the progress window with the
// preparation steps, the bars and the copier grid, Cancel, and the results
// window that follows with its labels; the conflict prompt of a two-way run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/time.h>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QFontMetrics>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QRadioButton>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/MacintoshFile.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/CopyingStatus.h"
#include "gui/Decision.h"
#include "gui/GetInput.h"
#include "gui/Progress.h"
#include "gui/SyncConflictPrompt.h"
#include "gui/ShowStuff.h"
#include "gui/SyncStatus.h"
#include "gui/QtMainThread.h"
#include "gui/TarvListProgress.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvMainFormCommon.h"
#include "gui/preview/PreviewCells.h"
#include "gui/preview/PreviewModel.h"
#include "gui/settings/InfoChoice.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::WriteFile;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

class RunWindowsTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    // The program's main loop: what the run's worker threads post reaches
    // the windows as it does in the program.
    InstallQtMainLoop(&Loop, nullptr);
    SetUserPresenter(&Presenter);
    // The preview of each run is started as a user would.
    TFSyncStatus::ShownObserver = [](TFSyncStatus& Preview) { ClickLater(Preview.btStart); };
  }
  void TearDown() override {
    TFCopyingStatus::TextObserver = nullptr;
    TFSyncStatus::ShownObserver = nullptr;
    guitest::StopPendingPolls();
    MainWindowFixture::TearDown();
    SetUserPresenter(nullptr);
    UninstallQtMainLoop();
  }
  // A stored profile "Docs" copying Files files left to right with four
  // copiers, shown as the overview's one row, and the window shown.
  TFSyncMain& MakeWithProfile(int Files) {
    TFSyncMain& W = Make();
    const std::string L = Temp.Sub("left"), R = Temp.Sub("right");
    ::mkdir(L.c_str(), 0755);
    ::mkdir(R.c_str(), 0755);
    for (int I = 0; I < Files; ++I) WriteFile(L + "/f" + std::to_string(I) + ".txt", std::string(3000 + I, 'x'));
    tProfile P(nullptr, u"Docs");
    P.LeftPath = Utf8ToWide(L + "/");
    P.RightPath = Utf8ToWide(R + "/");
    P.LeftToRight = true;
    P.MaxParallelCopiers = 4;
    P.SaveToReg();
    W.ProfileNames = {u"Docs"};
    W.clbMultiple = new QTreeWidget(&W);
    Row = new QTreeWidgetItem(W.clbMultiple);
    Row->setText(0, QStringLiteral("Docs"));
    Row->setData(0, Qt::UserRole, 0);
    Row->setFlags(Row->flags() | Qt::ItemIsUserCheckable);
    Row->setCheckState(0, Qt::Unchecked);
    W.show();
    EXPECT_TRUE(guitest::WaitFor([&] { return W.isVisible(); }));
    Row->setSelected(true);
    return W;
  }
  // Changes the stored profile "Docs".
  static void ChangeDocs(const std::function<void(tProfile&)>& Change) {
    tProfile P(nullptr, u"Docs");
    ASSERT_TRUE(P.ReadFromReg(false));
    Change(P);
    P.SaveToReg();
  }
  void RunSelected(TFSyncMain& W) {
    QAction* Run = W.findChild<QAction*>(QStringLiteral("acRunSelectedProfile"));
    ASSERT_NE(Run, nullptr);
    Run->trigger();
  }
  std::string Copied(const std::string& Name) { return testsupport::ReadFile(Temp.Sub("right/" + Name)); }
  // A click on a button of the preview as it comes up.
  static void ClickLater(QPushButton* Button) { QTest::mouseClick(Button, Qt::LeftButton); }

  QtMainThread Loop;
  RecordingPresenter Presenter{true};
  QTreeWidgetItem* Row = nullptr;
};

// Two subfolders make the traverse thread report its count while it lists;
// the file and overall bars show bytes of a total; with --save-grabs=FOLDER
// the progress window and the results window are saved there.
TEST_F(RunWindowsTest, ARunShowsItsProgressTheCopierGridAndThenTheResults) {
  TFSyncMain& W = MakeWithProfile(6);
  ChangeDocs([](tProfile& P) { P.Subfolders = true; });
  for (const char* Sub : {"a", "b"}) {
    ::mkdir(Temp.Sub(std::string("left/") + Sub).c_str(), 0755);
    for (int I = 0; I < 3; ++I)
      WriteFile(Temp.Sub(std::string("left/") + Sub + "/g" + std::to_string(I) + ".txt"), std::string(200000, 'y'));
  }
  std::vector<std::string> Lines;
  int GridRows = -1;
  bool GridShown = false;
  std::string FileBar, OverallBar, FileNumber;
  int32_t FileMax = 0, OverallMax = 0;
  QString GrabName = QStringLiteral("/FCopyingStatusGrid.png");
  TFCopyingStatus::TextObserver = [&](TFCopyingStatus& Window, TStatusControl C, const WideString& Text) {
    if (C == TStatusControl::lbCopying) Lines.push_back(WideToUtf8(Text));
    if (C == TStatusControl::lbFileNumber) FileNumber = WideToUtf8(Text);
    if (Window.CopierGrid != nullptr) {
      GridRows = Window.CopierGrid->rowCount();
      // Under load the copies may all be reported before the window itself
      // is on screen: then the grid counts when it is not hidden on its own.
      GridShown = GridShown || Window.CopierGrid->isVisible() ||
                  (!Window.isVisible() && !Window.CopierGrid->isHidden());
    }
    if (C == TStatusControl::lbBytes && Has(WideToUtf8(Text), " of ")) {
      FileBar = WideToUtf8(Text);
      FileMax = std::max(FileMax, Window.pbBytes->maximum());  // as the text before set it
    }
    if (C == TStatusControl::lbTotalBytes && Has(WideToUtf8(Text), " of ")) {
      OverallBar = WideToUtf8(Text);
      OverallMax = Window.pbTotalBytes->maximum();
      // The picture once the window has drawn the text.
      if (!guitest::SaveGrabsFolder.empty())
        QTimer::singleShot(0, &Window, [&Window, GrabName] {
          QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
          (void)Window.grab().save(QString::fromStdString(guitest::SaveGrabsFolder) + GrabName);
        });
    }
  };
  std::string Added, FoldersCreated, Caption, Outcome;
  bool ResultsShown = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* R = qobject_cast<TFCopyingResult*>(Modal);
    if (R == nullptr) return;
    ResultsShown = true;
    Caption = R->windowTitle().toStdString();
    Added = R->LabelNamed("lbAddedR")->text().toStdString();
    FoldersCreated = R->LabelNamed("lbFoldersCreatedR")->text().toStdString();
    Outcome = R->Label3->text().toStdString();
    if (!guitest::SaveGrabsFolder.empty()) {
      QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
      EXPECT_TRUE(R->grab().save(QString::fromStdString(guitest::SaveGrabsFolder) + "/FCopyingResult.png"));
    }
    QTest::mouseClick(R->btOK, Qt::LeftButton);
  });
  RunSelected(W);
  ASSERT_FALSE(Lines.empty());
  EXPECT_TRUE(Has(Lines.front(), "Preparation, Step 1 of ")) << Lines.front();
  // The count the traverse thread sent while it listed the subfolders.
  bool Counted = false;
  for (const std::string& L : Lines)
    if (L.rfind("Building List ... ", 0) == 0 && Has(L, " Entries")) Counted = true;
  EXPECT_TRUE(Counted) << testing::PrintToString(Lines);
  EXPECT_EQ(GridRows, 4);  // one row per copier
  EXPECT_TRUE(GridShown);
  EXPECT_TRUE(Has(OverallBar, "(100.00%)")) << OverallBar;  // the last report: all bytes of the total
  EXPECT_GT(OverallMax, 0);
  EXPECT_TRUE(ResultsShown);
  EXPECT_EQ(Caption, "Copying Results");
  EXPECT_TRUE(Has(Added, "12 (")) << Added;
  EXPECT_EQ(FoldersCreated, "2");
  EXPECT_EQ(FileNumber, "File #12 of 12");  // the two folders made are no files
  EXPECT_EQ(Outcome, "     Synchronization has completed successfully.");
  EXPECT_EQ(Copied("f5.txt"), std::string(3005, 'x'));
  EXPECT_EQ(Copied("b/g2.txt").size(), 200000u);
  // The window of the copy phase went with its run.
  EXPECT_EQ(W.findChild<TFCopyingStatus*>(), nullptr);

  // One copier: a large file moves the file bar, whose maximum counts
  // thousands of bytes.
  {
    tProfile P(nullptr, u"Docs");
    ASSERT_TRUE(P.ReadFromReg(false));
    P.MaxParallelCopiers = 0;
    P.SaveToReg();
  }
  WriteFile(Temp.Sub("left/large.bin"), std::string(3000000, 'z'));
  GrabName = QStringLiteral("/FCopyingStatus.png");
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  RunSelected(W);
  EXPECT_TRUE(Has(FileBar, " of ") && Has(FileBar, "%)")) << FileBar;
  EXPECT_EQ(FileMax, 3000) << FileBar;
  EXPECT_TRUE(Has(FileBar, "3,000 kB")) << FileBar;
  EXPECT_EQ(FileNumber, "File #1 of 1");  // the one file left to copy
  EXPECT_EQ(Copied("large.bin").size(), 3000000u);
}

TEST_F(RunWindowsTest, CancelInTheProgressWindowStopsTheRun) {
  TFSyncMain& W = MakeWithProfile(3);
  bool Clicked = false;
  std::string Question;
  TFCopyingStatus::TextObserver = [&](TFCopyingStatus& Window, TStatusControl C, const WideString&) {
    if (C != TStatusControl::lbCopying || Clicked) return;
    Clicked = true;
    // Cancel asks first; Yes stops the run.
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* Ask = qobject_cast<TFDecision*>(Modal);
      ASSERT_NE(Ask, nullptr);
      Question = Ask->Label1->text().toStdString();
      QTest::mouseClick(Ask->btJa, Qt::LeftButton);
      guitest::WhenModalShown([](QWidget* Next) { Next->close(); });
    });
    QTest::mouseClick(Window.btCancel, Qt::LeftButton);
  };
  RunSelected(W);
  EXPECT_TRUE(Clicked);
  EXPECT_EQ(Question, "Do you wish to cancel the operation?");
  struct stat St;
  EXPECT_NE(::stat(Temp.Sub("right/f0.txt").c_str(), &St), 0);  // nothing copied
  EXPECT_EQ(TFSyncMain::RowIcon(Row), 7);  // a problem result
}

// Calls OnShow for every list window that comes up.
class ListWindowWatch : public QObject {
 public:
  explicit ListWindowWatch(std::function<void(TFListProgress&)> OnShow) : onShow_(std::move(OnShow)) {
    qApp->installEventFilter(this);
  }
  ~ListWindowWatch() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* Object, QEvent* Event) override {
    if (Event->type() == QEvent::Show)
      if (auto* L = qobject_cast<TFListProgress*>(Object)) onShow_(*L);
    return false;
  }

 private:
  std::function<void(TFListProgress&)> onShow_;
};

// While the two sides are listed the list window stands in for the shared
// progress window; it goes with the listing, and its Cancel stops the run.
TEST_F(RunWindowsTest, TheListWindowShowsTheListingAndItsCancelStopsTheRun) {
  TFSyncMain& W = MakeWithProfile(3);
  int Shown = 0;
  std::string Caption;
  bool WasThreadForm = false, CancelNow = false;
  ListWindowWatch Watch([&](TFListProgress& L) {
    ++Shown;
    Caption = L.windowTitle().toStdString();
    WasThreadForm = GetFListProgress() == &L;
    if (CancelNow) QTest::mouseClick(L.CancelButton, Qt::LeftButton);
  });
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  RunSelected(W);
  EXPECT_EQ(Shown, 1);
  EXPECT_EQ(Caption, "Progress Building File Lists");
  EXPECT_TRUE(WasThreadForm);
  EXPECT_EQ(GetFListProgress(), nullptr);  // gone with the listing
  EXPECT_EQ(Copied("f2.txt"), std::string(3002, 'x'));

  ::unlink(Temp.Sub("right/f2.txt").c_str());
  CancelNow = true;
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  RunSelected(W);
  EXPECT_EQ(Shown, 2);
  struct stat St;
  EXPECT_NE(::stat(Temp.Sub("right/f2.txt").c_str(), &St), 0);  // nothing copied
  EXPECT_EQ(TFSyncMain::RowIcon(Row), 7);
  EXPECT_EQ(GetFListProgress(), nullptr);
}

TEST_F(RunWindowsTest, ThePreviewShowsThePlanCancelRunsNothingAndStartRunsIt) {
  TFSyncMain& W = MakeWithProfile(3);
  int Rows = -1;
  std::string ToRight, Shown;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    if (!guitest::SaveGrabsFolder.empty()) {
      QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
      EXPECT_TRUE(Preview.grab().save(QString::fromStdString(guitest::SaveGrabsFolder) + "/FSyncStatus.png"));
    }
    Rows = Preview.Tree->TopCount();
    ToRight = Preview.lbLeftToRight->text().toStdString();
    Shown = Preview.lbTotalFilesShown->text().toStdString();
    ClickLater(Preview.btCancel);
  };
  RunSelected(W);  // a cancelled preview shows no results window
  EXPECT_EQ(Rows, 3);
  EXPECT_TRUE(Has(ToRight, "3 (")) << ToRight;
  EXPECT_TRUE(Has(Shown, "3")) << Shown;
  struct stat St;
  EXPECT_NE(::stat(Temp.Sub("right/f0.txt").c_str(), &St), 0);  // Cancel ran nothing
  EXPECT_EQ(W.findChild<TFSyncStatus*>(), nullptr);             // and closed the preview

  TFSyncStatus::ShownObserver = [](TFSyncStatus& Preview) { ClickLater(Preview.btStart); };
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  RunSelected(W);
  EXPECT_EQ(Copied("f2.txt"), std::string(3002, 'x'));
}

// As a user would from a terminal: "ADD" stores "Docs", "/RUNX=Docs" runs
// it attended. The preview opens with the defaults of a one-way profile;
// Cancel, Escape or the close box copy nothing, Start carries out the plan,
// and the run log tells it. "/O" runs without a preview.
TEST_F(RunWindowsTest, ACommandLineRunShowsThePreviewAndItsAnswerReachesTheRun) {
  Make();
  const std::string L = Temp.Sub("left"), R = Temp.Sub("right"), Logs = Temp.Sub("logs");
  ::mkdir(L.c_str(), 0755);
  ::mkdir(R.c_str(), 0755);
  for (int I = 0; I < 3; ++I) WriteFile(L + "/f" + std::to_string(I) + ".txt", std::string(3000 + I, 'x'));
  ASSERT_EQ(Make({"ADD", "/NEWNAME=Docs", "/LEFT=" + L + "/", "/RIGHT=" + R + "/", "LeftToRight"}).RunShellAction(), 0);

  struct Seen {
    int Shown = 0, State = -1, Adjust = -1, Delete = -1;
    bool DeleteEnabled = true;
    std::string Caption, ToRight, LeftBase;
  } Seen;
  const auto Look = [&Seen](TFSyncStatus& P) {
    ++Seen.Shown;
    Seen.State = P.rgState->ItemIndex();
    Seen.Adjust = P.rgAdjustMovedFiles->ItemIndex();
    Seen.Delete = P.rgFilesToDelete->ItemIndex();
    Seen.DeleteEnabled = P.rgFilesToDelete->isEnabled();
    Seen.Caption = P.windowTitle().toStdString();
    Seen.ToRight = P.lbLeftToRight->text().toStdString();
    Seen.LeftBase = P.lbLeftBaseFolder->text().toStdString();
  };
  const auto RunIt = [&](std::vector<std::string> Params) -> TFSyncMain& {
    Params.push_back("/LOGPATH=" + Logs);
    TFSyncMain& W = Make(Params);
    // The results window of a run that copied is closed as it comes.
    guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
    W.show();
    EXPECT_TRUE(guitest::WaitFor([&] { return W.FormCloseDone(); }, 120000));
    return W;
  };
  const std::string Report = "rep_" + EncodeIniKey(u"Docs");
  struct Cancel {
    const char* How;
    void (*Do)(TFSyncStatus&);
  };
  for (const Cancel& C : std::vector<Cancel>{
           {"Cancel", [](TFSyncStatus& P) { QTest::mouseClick(P.btCancel, Qt::LeftButton); }},
           {"Escape", [](TFSyncStatus& P) { QTest::keyClick(&P, Qt::Key_Escape); }},
           {"close box", [](TFSyncStatus& P) { P.close(); }},
       }) {
    SCOPED_TRACE(C.How);
    Seen = {};
    TFSyncStatus::ShownObserver = [&](TFSyncStatus& P) {
      Look(P);
      C.Do(P);
    };
    RunIt({"/RUNX=Docs"});
    EXPECT_EQ(Seen.Shown, 1);
    struct stat St;
    EXPECT_NE(::stat((R + "/f0.txt").c_str(), &St), 0);  // nothing copied
    EXPECT_EQ(FSyncStatus.data(), nullptr);
  }
  EXPECT_EQ(Seen.Caption, "Synchronization Preview: Docs");
  EXPECT_EQ(Seen.State, 2);   // "&L to R"
  EXPECT_EQ(Seen.Adjust, 1);  // "R&ight"
  EXPECT_EQ(Seen.Delete, 2);  // "Do&n't Show", disabled without deletions
  EXPECT_FALSE(Seen.DeleteEnabled);
  EXPECT_TRUE(Has(Seen.ToRight, "3 (")) << Seen.ToRight;
  EXPECT_EQ(Seen.LeftBase, L + "/");
  EXPECT_TRUE(Has(ReadSettingsString(Report, "Reports"), "Preview Canceled")) << ReadSettingsString(Report, "Reports");

  Seen = {};
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& P) {
    Look(P);
    ClickLater(P.btStart);
  };
  TFSyncMain& Started = RunIt({"/RUNX=Docs"});
  EXPECT_EQ(Seen.Shown, 1);
  EXPECT_EQ(Started.ExitStatus, 0);
  EXPECT_EQ(Copied("f2.txt"), std::string(3002, 'x'));
  const std::string Log = programtest::TextsOfFiles(Logs, "");
  EXPECT_TRUE(Has(Log, "f2.txt")) << Log;
  EXPECT_FALSE(ResultTextIndicatesProblem(ReadSettingsString(Report, "Reports")));

  // "/O": no preview, the run goes ahead.
  ::unlink((R + "/f1.txt").c_str());
  Seen = {};
  RunIt({"/RUNX=Docs", "/O"});
  EXPECT_EQ(Seen.Shown, 0);
  EXPECT_EQ(Copied("f1.txt"), std::string(3001, 'x'));

  // "/RUN=Docs /O" likewise, and the program stays open afterwards.
  ::unlink((R + "/f0.txt").c_str());
  Seen = {};
  {
    TFSyncMain& Open = Make({"/RUN=Docs", "/O", "/LOGPATH=" + Logs});
    guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
    Open.show();
    struct stat St;
    const auto Done = [&] { return ::stat((R + "/f0.txt").c_str(), &St) == 0 && !Open.CommandLineRunActive; };
    EXPECT_TRUE(guitest::WaitFor(Done, 120000));
    EXPECT_EQ(Seen.Shown, 0);
    EXPECT_FALSE(Open.FormCloseDone());
    EXPECT_TRUE(Open.isVisible());
  }

  // "/RUNX=Docs /S": the run copies and shows no window of its own.
  ::unlink((R + "/f2.txt").c_str());
  Seen = {};
  int ProgressTexts = 0;
  TFCopyingStatus::TextObserver = [&](TFCopyingStatus&, TStatusControl, const WideString&) { ++ProgressTexts; };
  bool ModalShown = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    ModalShown = true;
    Modal->close();
  });
  {
    TFSyncMain& Silent = Make({"/RUNX=Docs", "/S", "/LOGPATH=" + Logs});
    Silent.show();
    EXPECT_TRUE(guitest::WaitFor([&] { return Silent.FormCloseDone(); }, 120000));
  }
  EXPECT_EQ(Copied("f2.txt"), std::string(3002, 'x'));
  EXPECT_EQ(Seen.Shown, 0);
  EXPECT_EQ(ProgressTexts, 0);
  EXPECT_FALSE(ModalShown);
}

// 20,000 small files through the program: "ADD" stores the profile and
// "/RUNX=" runs it with the window shown. Once a second of copying has
// passed, the progress window's overall bytes line ends with the speed; the
// window answers a click meanwhile (Pause, then Continue, while the copiers
// go on); every file arrives and the run log counts them. The profile's
// speed limit (10 kB/s: the files would take minutes) holds the copy until
// the speed line was seen, however fast the machine; then the user switches
// the limit off in the window and the rest goes at full speed.
TEST_F(RunWindowsTest, TwentyThousandFilesShowTheirSpeedAndTheWindowAnswersWhileTheyCopy) {
  Make();
  // The trees in memory: a disk takes tens of seconds to make and remove them.
  const testsupport::ScopedTempDir Trees(true);
  const std::string L = Trees.Sub("left"), R = Trees.Sub("right"), Logs = Temp.Sub("logs");
  constexpr int kFolders = 40, kPerFolder = 500;
  ::mkdir(L.c_str(), 0755);
  ::mkdir(R.c_str(), 0755);
  for (int D = 0; D < kFolders; ++D) {
    const std::string Folder = L + "/d" + std::to_string(D);
    ::mkdir(Folder.c_str(), 0755);
    for (int I = 0; I < kPerFolder; ++I)
      WriteFile(Folder + "/f" + std::to_string(I) + ".txt", std::string(200, 'a' + D % 26));
  }
  ASSERT_EQ(Make({"ADD", "/NEWNAME=Many", "/LEFT=" + L + "/", "/RIGHT=" + R + "/", "LeftToRight",
                  "/ObeySpeedLimit=Yes", "/SpeedLimit=0.01"})
                .RunShellAction(),
            0);

  static const std::regex Speed(", [0-9][0-9,]* (Bytes|kB|MB|GB)/s$");
  std::string SpeedLine, LastLine;
  bool Answered = false, PauseShown = false, LimitOff = false;
  std::vector<std::string> Faults;
  int Seen = 0;
  TFCopyingStatus::TextObserver = [&](TFCopyingStatus& Window, TStatusControl C, const WideString& Text) {
    if (C != TStatusControl::lbTotalBytes) return;
    LastLine = WideToUtf8(Text);
    if (!SpeedLine.empty() || !std::regex_search(LastLine, Speed)) return;
    SpeedLine = LastLine;
    // A user's click while the run goes on: Pause, and Continue from within
    // the pause.
    QTimer::singleShot(0, &Window, [&Window, &Answered, &PauseShown, &LimitOff, &Faults, &Seen] {
      QTimer::singleShot(0, &Window, [&Window, &PauseShown, &Faults, &Seen] {
        PauseShown = Window.btPause->text() == QLatin1String("Continue");
        // The speed line is in sight, whole, beside the copier grid.
        guitest::CheckCaptions(&Window, "FCopyingStatus", Faults, Seen);
        guitest::CheckPlacement(&Window, "FCopyingStatus", Faults);
        guitest::SaveGrab(Window, "FCopyingStatus-20000-paused");
        QTest::mouseClick(Window.btPause, Qt::LeftButton);
      });
      QTest::mouseClick(Window.btPause, Qt::LeftButton);  // returns on Continue
      Answered = true;
      // The limit has held the copy long enough: off for the rest of the run.
      if (Window.cbSpeedLimit->isChecked()) QTest::mouseClick(Window.cbSpeedLimit, Qt::LeftButton);
      LimitOff = !Window.cbSpeedLimit->isChecked();
    });
  };
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });  // the results window
  TFSyncMain& W = Make({"/RUNX=Many", "/O", "/LOGPATH=" + Logs});
  W.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return W.FormCloseDone(); }, 300000))
      << "the last line was \"" << LastLine << "\"";
  EXPECT_EQ(W.ExitStatus, 0);
  EXPECT_FALSE(SpeedLine.empty()) << "no speed shown; the last line was \"" << LastLine << "\"";
  EXPECT_TRUE(Has(SpeedLine, " of ")) << SpeedLine;  // bytes done of the total
  EXPECT_TRUE(Answered);
  EXPECT_TRUE(PauseShown);
  EXPECT_TRUE(LimitOff);
  EXPECT_EQ(guitest::CaptionFaultList(Faults), "");
  EXPECT_GT(Seen, 3);

  std::vector<std::string> Copies;
  programtest::FindFiles(R, ".txt", Copies);
  EXPECT_EQ(Copies.size(), static_cast<size_t>(kFolders * kPerFolder));
  EXPECT_EQ(testsupport::ReadFile(R + "/d39/f499.txt"), std::string(200, 'a' + 39 % 26));
  const std::string Log = programtest::TextsOfFiles(Logs, "");
  EXPECT_TRUE(Has(Log, "Copied To Right Side: 20000 (")) << Log.substr(Log.size() > 3000 ? Log.size() - 3000 : 0);
  EXPECT_FALSE(ResultTextIndicatesProblem(ReadSettingsString("rep_" + EncodeIniKey(u"Many"), "Reports")));
  Window.reset();  // before its trees go
}

// "Skip Empty Previews": a run with nothing to do shows no preview; with
// something to do the preview still shows.
TEST_F(RunWindowsTest, SkipEmptyPreviewsShowsNoPreviewForAnEmptyPlan) {
  TFSyncMain& W = MakeWithProfile(2);
  QAction* Skip = W.findChild<QAction*>(QStringLiteral("cbSkipEmpty"));
  ASSERT_NE(Skip, nullptr);
  Skip->setChecked(true);
  int Shown = 0;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    ++Shown;
    ClickLater(Preview.btStart);
  };
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  RunSelected(W);
  EXPECT_EQ(Shown, 1);
  EXPECT_EQ(Copied("f1.txt"), std::string(3001, 'x'));
  // Nothing left to do: no preview, and no question either.
  Presenter.Messages.clear();
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  RunSelected(W);
  EXPECT_EQ(Shown, 1);
  EXPECT_FALSE(ResultTextIndicatesProblem(ReadSettingsString("rep_" + EncodeIniKey(u"Docs"), "Reports")));
  // Unticked, the empty preview shows again.
  Skip->setChecked(false);
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  RunSelected(W);
  EXPECT_EQ(Shown, 2);
}

// A file changed on both sides of a two-way Lodestate profile that asks
// about conflicts: the prompt lists it, and "Copy from Left to Right"
// decides the row, which the preview shows and the run carries out.
TEST_F(RunWindowsTest, ATwoWayConflictAsksAndTheChoiceDecidesTheRow) {
  TFSyncMain& W = MakeWithProfile(1);
  {
    tProfile P(nullptr, u"Docs");
    ASSERT_TRUE(P.ReadFromReg(false));
    P.RightToLeft = true;
    P.Lodestate = true;
    P.DateConflictAction = TDCActions::dcaPrompt;
    P.SaveToReg();
  }
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  RunSelected(W);  // the first run records both sides
  ASSERT_EQ(Copied("f0.txt"), std::string(3000, 'x'));
  // Both sides change afterwards, at different times (the left one larger,
  // so that copying it asks nothing more).
  WriteFile(Temp.Sub("left/f0.txt"), "the left side");
  WriteFile(Temp.Sub("right/f0.txt"), "right");
  const struct timeval LeftTime[2] = {{2000000000, 0}, {2000000000, 0}};
  const struct timeval RightTime[2] = {{1900000000, 0}, {1900000000, 0}};
  ASSERT_EQ(::utimes(Temp.Sub("left/f0.txt").c_str(), LeftTime), 0);
  ASSERT_EQ(::utimes(Temp.Sub("right/f0.txt").c_str(), RightTime), 0);

  std::string Listed, Affected, PlannedAction;
  bool ResultsShown = false;
  auto* Poll = new QTimer(&W);
  QObject::connect(Poll, &QTimer::timeout, &W, [&] {
    QWidget* Modal = QApplication::activeModalWidget();
    if (auto* Prompt = qobject_cast<TFConflictPrompt*>(Modal)) {
      Listed = Prompt->memFiles->toPlainText().toStdString();
      Affected = Prompt->lbFiles->text().toStdString();
      QTest::mouseClick(Prompt->btCopyL2R, Qt::LeftButton);
    } else if (auto* Results = qobject_cast<TFCopyingResult*>(Modal)) {
      ResultsShown = true;
      QTest::mouseClick(Results->btOK, Qt::LeftButton);
    }
  });
  Poll->start(10);
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    if (Preview.Tree->TopCount() > 0) PlannedAction = Preview.Tree->Text(Preview.Tree->Top(0), pcAction).toStdString();
    ClickLater(Preview.btStart);
  };
  RunSelected(W);
  Poll->stop();
  EXPECT_TRUE(Has(Listed, "f0.txt")) << Listed;
  EXPECT_EQ(Affected, "Files Affected: 1");
  EXPECT_EQ(PlannedAction, "CONFLICT (as chosen) >>");
  EXPECT_TRUE(ResultsShown);
  EXPECT_EQ(Copied("f0.txt"), "the left side") << ReadSettingsString("rep_" + EncodeIniKey(u"Docs"), "Reports");
}

}  // namespace

namespace {

// "/S" runs (as "/RUNX= /S" makes them) get no progress or results window.
TEST_F(RunWindowsTest, SilentRunsGetNoWindows) {
  TFSyncMain& W = Make({"/S"});
  W.ProcessParams();
  EXPECT_EQ(W.CreateCopyingStatusView(), nullptr);
  EXPECT_EQ(W.GetCopyingResultForm(), nullptr);
  TFSyncMain& Shown = Make();
  Shown.ProcessParams();
  EXPECT_NE(Shown.CreateCopyingStatusView(), nullptr);
}

// The program-wide switches belong to one command line: a window made after
// one with "/RUNX=", "/T" and trace switches in the same process starts
// without them.
TEST_F(RunWindowsTest, AWindowAfterARunxThreadRunnerWindowStartsWithoutItsSwitches) {
  Make({"/RUNX=Docs", "/T", "/LOGLIST", "/LOGSEC", "/LEFT=/elsewhere/"});
  ASSERT_TRUE(RunsSingleProfile);
  ASSERT_TRUE(CommandLineFlags.ThreadRunner);
  ASSERT_TRUE(ProgressWindowOff);
  ASSERT_TRUE(LogListing);
  TFSyncMain& Plain = Make();
  EXPECT_FALSE(RunsSingleProfile);
  EXPECT_FALSE(CommandLineFlags.ThreadRunner);
  EXPECT_FALSE(CommandLineFlags.LogList);
  EXPECT_EQ(CommandLineFlags.LeftOverride, "");
  EXPECT_TRUE(Plain.LeftOverride.empty());
  EXPECT_FALSE(LogListing);
  EXPECT_FALSE(LogSecurityDetails);
  EXPECT_FALSE(ProgressWindowOff);
  EXPECT_FALSE(ProgressWindowHidden);
  EXPECT_NE(Plain.CreateCopyingStatusView(), nullptr);
}

// "Run as root..." in the progress window of the program: the main window
// asks first; No (or a program already running as root) restarts nothing,
// and the run goes on.
TEST_F(RunWindowsTest, RunAsRootExplainsAndTheRunGoesOn) {
  TFSyncMain& W = Make();
  std::unique_ptr<TCopyingStatusView> View = W.CreateCopyingStatusView();
  auto* Window = dynamic_cast<TFCopyingStatus*>(View.get());
  ASSERT_NE(Window, nullptr);
  int Stops = 0;
  Window->StopRun = [&] { ++Stops; };
  Window->show();
  Window->btRunAsRoot->show();
  Presenter.Messages.clear();
  Presenter.Questions.clear();
  QTest::mouseClick(Window->btRunAsRoot, Qt::LeftButton);
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_TRUE(Has(Presenter.Questions[0], "Would you like to run this program as root?")) << Presenter.Questions[0];
  EXPECT_TRUE(Presenter.Messages.empty());
  EXPECT_FALSE(W.CloseAppNow);
  EXPECT_EQ(Window->CancelFlag.load(), 0);
  EXPECT_EQ(Stops, 0);
}

}  // namespace

namespace {

// The row of a preview by its shown path ("/name", "/folder").
TPreviewNode PreviewRow(TFSyncStatus& Preview, const char* Path) {
  return Preview.Tree->Find(QString::fromLatin1(Path));
}

// Answers every modal window of Owner's run as it comes, each recorded by
// its class in Modals: the results window with OK, a question whether to
// overwrite with "Overwrite this file" (its texts added to Questions when
// given), anything else closed. The caller stops the returned poll.
QTimer* AnswerEveryModal(QWidget& Owner, std::vector<std::string>& Modals,
                         std::vector<std::string>* Questions = nullptr) {
  auto* Poll = new QTimer(&Owner);
  QObject::connect(Poll, &QTimer::timeout, &Owner, [&Modals, Questions] {
    if (QWidget* Modal = QApplication::activeModalWidget()) {
      Modals.push_back(Modal->metaObject()->className());
      if (auto* Results = qobject_cast<TFCopyingResult*>(Modal)) {
        QTest::mouseClick(Results->btOK, Qt::LeftButton);
      } else if (auto* Question = qobject_cast<TFInfoChoice*>(Modal)) {
        if (Questions != nullptr) {
          std::string Text;
          for (QLabel* L : Question->findChildren<QLabel*>()) Text += L->text().toStdString() + " ";
          Questions->push_back(Text);
        }
        for (QRadioButton* B : Question->ChoiceButtons())
          if (B->text() == QStringLiteral("Overwrite this file")) B->setChecked(true);
        QTest::mouseClick(Question->btOK, Qt::LeftButton);
      } else {
        Modal->close();
      }
    }
  });
  Poll->start(10);
  return Poll;
}

// The user changes the plan in the preview of a two-way run, with the
// keys: F9 makes a file planned right to left go left to right, F7 leaves
// another alone, and F5 takes a third out of the list; Start then carries
// out the changed plan and nothing else.
TEST_F(RunWindowsTest, TheChangedPlanOfThePreviewIsWhatTheRunCarriesOut) {
  TFSyncMain& W = MakeWithProfile(0);
  ChangeDocs([](tProfile& P) { P.RightToLeft = true; });
  WriteFile(Temp.Sub("left/both.txt"), "the older left version");
  WriteFile(Temp.Sub("right/both.txt"), "newer right");
  const struct timeval Old[2] = {{1900000000, 0}, {1900000000, 0}};
  const struct timeval New[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(::utimes(Temp.Sub("left/both.txt").c_str(), Old), 0);
  ASSERT_EQ(::utimes(Temp.Sub("right/both.txt").c_str(), New), 0);
  WriteFile(Temp.Sub("left/keep.txt"), "stays on the left");
  WriteFile(Temp.Sub("left/drop.txt"), "taken out of the list");

  std::string Before, After, Kept, ToRight;
  bool RowGone = false;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    TPreviewNode Both = PreviewRow(Preview, "both.txt");
    TPreviewNode Keep = PreviewRow(Preview, "keep.txt");
    TPreviewNode Drop = PreviewRow(Preview, "drop.txt");
    if (Both == kNoPreviewNode || Keep == kNoPreviewNode || Drop == kNoPreviewNode) {
      std::string Names;
      for (TPreviewNode It : Preview.Tree->Nodes())
        Names += Preview.Tree->Text(It, 1).toStdString() + "|" + Preview.Tree->Text(It, pcAction).toStdString() + " ";
      ADD_FAILURE() << "rows missing: " << Names;
      ClickLater(Preview.btCancel);
      return;
    }
    Before = Preview.Tree->Text(Both, pcAction).toStdString();
    QApplication::setActiveWindow(&Preview);
    Preview.Tree->setFocus();
    Preview.Tree->SetCurrentNode(Both);
    QTest::keyClick(Preview.Tree, Qt::Key_F9);
    After = Preview.Tree->Text(Both, pcAction).toStdString();
    Preview.Tree->SetCurrentNode(Keep);
    QTest::keyClick(Preview.Tree, Qt::Key_F7);
    Kept = Preview.Tree->Text(Keep, pcAction).toStdString();
    Preview.Tree->SetCurrentNode(Drop);
    QTest::keyClick(Preview.Tree, Qt::Key_F5);
    RowGone = PreviewRow(Preview, "drop.txt") == kNoPreviewNode;
    ToRight = Preview.lbLeftToRight->text().toStdString();
    ClickLater(Preview.btStart);
  };
  // Every modal window that comes is closed; the results window ends it.
  std::vector<std::string> Modals;
  QTimer* Poll = AnswerEveryModal(W, Modals);
  RunSelected(W);
  Poll->stop();
  // Copying the older left file over the newer one was the user's choice in
  // the preview: the run does not ask about it again.
  EXPECT_EQ(Modals, (std::vector<std::string>{"TFCopyingResult"}));
  EXPECT_EQ(Before, "<<");
  EXPECT_EQ(After, ">>");
  EXPECT_NE(Kept, ">>");  // left alone
  EXPECT_TRUE(RowGone);
  EXPECT_TRUE(Has(ToRight, "1 (")) << ToRight;  // both.txt only
  std::string Asked;
  for (const std::string& Q : Presenter.Questions) Asked += Q + " | ";
  for (const std::string& M : Modals) Asked += M + " / ";
  EXPECT_EQ(Copied("both.txt"), "the older left version") << Asked << ReadSettingsString("rep_" + EncodeIniKey(u"Docs"), "Reports");
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("left/both.txt")), "the older left version");
  struct stat St;
  EXPECT_NE(::stat(Temp.Sub("right/keep.txt").c_str(), &St), 0);
  EXPECT_NE(::stat(Temp.Sub("right/drop.txt").c_str(), &St), 0);
}

// An Exact Mirror over a newer and over a larger right file, told to
// replace newer files: the preview plans both copies and marks only the
// larger one as needing a confirmation (the setting answers for the newer
// one, and a plain copy's row shows only its name); the run asks about
// exactly that file, and the user's "Overwrite this file" copies it. A
// profile where the larger file counts as the newer one copies a larger,
// older left file over a newer right one: its row is marked and the run
// asks. Unattended, where newer files may not be overwritten (the default),
// that copy is left undone and the run ends incomplete with the missing
// confirmation in its result.
TEST_F(RunWindowsTest, ThePreviewMarksTheCopiesTheRunWillAskAbout) {
  TFSyncMain& W = MakeWithProfile(0);
  ChangeDocs([](tProfile& P) {
    P.ExactMirrorDeletes = true;
    P.ExactMirrorReplacesNewerFiles = true;
  });
  constexpr time_t Old = 1900000000, New = 2000000000;
  programtest::WriteDated(Temp.Sub("left/newer.txt"), "older left", Old);
  programtest::WriteDated(Temp.Sub("right/newer.txt"), "newer", New);
  programtest::WriteDated(Temp.Sub("left/larger.txt"), "small", New);
  programtest::WriteDated(Temp.Sub("right/larger.txt"), "the larger right file", Old);
  WriteFile(Temp.Sub("left/plain.txt"), "only on the left");

  std::map<std::string, std::string> Hints, Actions;
  std::vector<std::string> Asked;
  // An attended run whose preview is read and started, every question
  // answered with "Overwrite this file".
  const auto RunAttended = [&] {
    Hints.clear();
    Actions.clear();
    Asked.clear();
    TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
      for (const char* Name : {"newer.txt", "larger.txt", "plain.txt"}) {
        const TPreviewNode Row = PreviewRow(Preview, Name);
        if (Row == kNoPreviewNode) continue;
        TPreviewModel& M = *Preview.Tree->Model();
        Hints[Name] = M.data(M.IndexOf(Row, pcName), Qt::ToolTipRole).toString().toStdString();
        Actions[Name] = Preview.Tree->Text(Row, pcAction).toStdString();
      }
      ClickLater(Preview.btStart);
    };
    std::vector<std::string> Modals, Questions;
    QTimer* Poll = AnswerEveryModal(W, Modals, &Questions);
    RunSelected(W);
    Poll->stop();
    TFSyncStatus::ShownObserver = nullptr;
    for (const std::string& Text : Questions)
      Asked.push_back(Has(Text, "newer.txt") ? "newer.txt" : Has(Text, "larger.txt") ? "larger.txt" : Text);
    std::sort(Asked.begin(), Asked.end());
  };
  RunAttended();
  EXPECT_EQ(Copied("plain.txt"), "only on the left");
  EXPECT_EQ(Actions["newer.txt"], ">>");
  EXPECT_EQ(Actions["larger.txt"], ">>");
  EXPECT_EQ(Hints["newer.txt"], "newer.txt");
  EXPECT_EQ(Hints["larger.txt"], "The right file is larger: replacing it needs a confirmation");
  EXPECT_EQ(Hints["plain.txt"], "plain.txt");
  EXPECT_EQ(Asked, std::vector<std::string>{"larger.txt"});
  EXPECT_EQ(Copied("newer.txt"), "older left");
  EXPECT_EQ(Copied("larger.txt"), "small");

  // The larger file counts as the newer one: a larger, older left file goes
  // over the newer right one once that is confirmed.
  ChangeDocs([](tProfile& P) {
    P.ExactMirrorDeletes = P.ExactMirrorReplacesNewerFiles = false;
    P.LargerMeansNewer = true;
  });
  const auto PlantNewer = [this] {
    programtest::WriteDated(Temp.Sub("left/newer.txt"), "the older, larger left file", Old);
    programtest::WriteDated(Temp.Sub("right/newer.txt"), "newer", New);
  };
  PlantNewer();
  RunAttended();
  EXPECT_EQ(Actions["newer.txt"], ">>");
  EXPECT_EQ(Hints["newer.txt"], "The right file is newer: replacing it needs a confirmation");
  EXPECT_EQ(Asked, std::vector<std::string>{"newer.txt"});
  EXPECT_EQ(Copied("newer.txt"), "the older, larger left file");

  // Unattended: UnattendedOverwriteNewer off.
  PlantNewer();
  WriteFile(Temp.Sub("left/plain2.txt"), "another one");
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  TFSyncMain& Unattended = Make({"/RUNX=Docs", "/U", "/O"});
  Unattended.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return Unattended.FormCloseDone(); }, 60000));
  EXPECT_EQ(Unattended.ExitStatus, 51);
  const std::string Result = ReadSettingsString("rep_" + EncodeIniKey(u"Docs"), "Reports");
  EXPECT_TRUE(Has(Result, "1 copied") && Has(Result, "confirmations missing")) << Result;
  EXPECT_EQ(Copied("newer.txt"), "newer");
  EXPECT_EQ(Copied("plain2.txt"), "another one");
}

}  // namespace

namespace {

// "Remove From List All Files With This Extension..." on "X.TXT" takes every ".txt" file out of the list, whatever
// its letter case; "Yes" stores the extension in the profile, so that the
// next run neither lists nor copies them.
TEST_F(RunWindowsTest, RemovingAnExtensionInThePreviewExcludesItFromNowOn) {
  TFSyncMain& W = MakeWithProfile(0);
  WriteFile(Temp.Sub("left/X.TXT"), "upper");
  WriteFile(Temp.Sub("left/a.txt"), "lower");
  WriteFile(Temp.Sub("left/keep.doc"), "kept");
  std::vector<std::string> Left;
  const auto Names = [](TFSyncStatus& Preview) {
    std::vector<std::string> Out;
    for (TPreviewNode It : Preview.Tree->Nodes()) Out.push_back(Preview.Tree->Text(It, 1).toStdString());
    return Out;
  };
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    if (const TPreviewNode Upper = PreviewRow(Preview, "X.TXT"); Upper != kNoPreviewNode) {
      QApplication::setActiveWindow(&Preview);
      Preview.Tree->setFocus();
      Preview.Tree->SetCurrentNode(Upper);
      Preview.PopupMenu1Popup();
      EXPECT_TRUE(Preview.acRemoveThisExtension->isEnabled());
      Preview.acRemoveThisExtension->trigger();
    }
    Left = Names(Preview);
    ClickLater(Preview.btStart);
  };
  std::vector<std::string> Decisions;
  auto* Poll = new QTimer(&W);
  QObject::connect(Poll, &QTimer::timeout, &W, [&] {
    if (QWidget* Modal = QApplication::activeModalWidget()) {
      if (auto* Results = qobject_cast<TFCopyingResult*>(Modal)) {
        QTest::mouseClick(Results->btOK, Qt::LeftButton);
      } else if (auto* Question = qobject_cast<TFDecision*>(Modal)) {
        Decisions.push_back(Question->Label1->text().toStdString());
        QTest::mouseClick(Question->btJa, Qt::LeftButton);
      } else {
        Modal->close();
      }
    }
  });
  Poll->start(10);
  RunSelected(W);
  EXPECT_EQ(Left, std::vector<std::string>{"keep.doc"});
  EXPECT_EQ(Decisions, std::vector<std::string>{"Store the exclusion of \".TXT\" in the profile?"});
  EXPECT_EQ(Copied("keep.doc"), "kept");
  struct stat St;
  EXPECT_NE(::stat(Temp.Sub("right/X.TXT").c_str(), &St), 0);
  EXPECT_NE(::stat(Temp.Sub("right/a.txt").c_str(), &St), 0);
  {
    tProfile P(nullptr, u"Docs");
    ASSERT_TRUE(P.ReadFromReg(false));
    EXPECT_EQ(WideToUtf8(P.ExcludeFileMasks), "*.TXT");
  }
  // The next run: the files are excluded before the comparison.
  WriteFile(Temp.Sub("left/b.txt"), "new");
  std::vector<std::string> Second;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    Preview.rgState->SetItemIndex(0);  // "Show All"
    for (TPreviewNode It : Preview.Tree->Nodes())
      Second.push_back(Preview.Tree->Text(It, 1).toStdString() + "|" + Preview.Tree->Text(It, pcAction).toStdString());
    ClickLater(Preview.btStart);
  };
  RunSelected(W);
  Poll->stop();
  // "Show All" fills (it did not, after a view with no rows): a .txt file
  // may be there as an unaffected row, but none is planned.
  ASSERT_FALSE(Second.empty());
  for (const std::string& Row : Second) {
    if (Row.find(".txt") != std::string::npos || Row.find(".TXT") != std::string::npos) {
      EXPECT_EQ(Row.substr(Row.find('|')), "|") << Row;
    }
  }
  EXPECT_NE(::stat(Temp.Sub("right/b.txt").c_str(), &St), 0);
  EXPECT_NE(::stat(Temp.Sub("right/a.txt").c_str(), &St), 0);
}

}  // namespace

namespace {

// A size filter leaves a small file out of the run: the preview's menu
// offers "Show List Of Filtered Items...", which lists it in the text
// window; without filtered items the entry is hidden.
TEST_F(RunWindowsTest, ThePreviewListsTheItemsAFilterLeftOut) {
  TFSyncMain& W = MakeWithProfile(0);
  ChangeDocs([](tProfile& P) {
    P.FilterSizes = true;
    P.MinSize = 10;
    P.MaxSize = 100000;
  });
  WriteFile(Temp.Sub("left/tiny.txt"), "1");
  WriteFile(Temp.Sub("left/large.txt"), "large enough to pass");
  bool Visible = false;
  std::string Listed, Caption;
  auto* Poll = new QTimer(&W);
  QObject::connect(Poll, &QTimer::timeout, &W, [&] {
    if (auto* Form = qobject_cast<TFShowStuff*>(QApplication::activeModalWidget())) {
      Listed = Form->Memo1->toPlainText().toStdString();
      Caption = Form->windowTitle().toStdString();
      QTest::mouseClick(Form->btOK, Qt::LeftButton);
    }
  });
  Poll->start(10);
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    Visible = Preview.mnSeeFiltered->isVisible();
    if (Visible) Preview.mnSeeFiltered->trigger();
    ClickLater(Preview.btCancel);
  };
  RunSelected(W);
  EXPECT_TRUE(Visible);
  EXPECT_EQ(Listed, "/tiny.txt\n");
  EXPECT_EQ(Caption, "Filtered Items (skipped by a filter, not by a mask)");

  ChangeDocs([](tProfile& P) { P.FilterSizes = false; });
  Visible = true;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    Visible = Preview.mnSeeFiltered->isVisible();
    ClickLater(Preview.btCancel);
  };
  RunSelected(W);
  Poll->stop();
  EXPECT_FALSE(Visible);
}

// Each row of a preview's tree as "parent > shown name" (top rows have no
// parent), in tree order.
std::vector<std::string> TreeRows(TFSyncStatus& Preview) {
  std::vector<std::string> Out;
  for (TPreviewNode It : Preview.Tree->Nodes()) {
    const TPreviewNode Parent = Preview.Tree->Model()->ParentOf(It);
    Out.push_back((Parent != kNoPreviewNode ? Preview.Tree->Text(Parent, 1).trimmed().toStdString() : std::string()) +
                  " > " + Preview.Tree->Text(It, 1).toStdString());
  }
  return Out;
}

// A folder that exists on the left only is a row of its own, with the
// files inside it beneath it.
TEST_F(RunWindowsTest, ALeftOnlyFolderIsARowWithItsFilesBeneathIt) {
  TFSyncMain& W = MakeWithProfile(0);
  ChangeDocs([](tProfile& P) { P.Subfolders = true; });
  ::mkdir(Temp.Sub("left/sub").c_str(), 0755);
  WriteFile(Temp.Sub("left/sub/in.txt"), "inside");
  WriteFile(Temp.Sub("left/top.txt"), "top");
  std::vector<std::string> Rows;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    Rows = TreeRows(Preview);
    ClickLater(Preview.btCancel);
  };
  RunSelected(W);
  EXPECT_EQ(Rows, (std::vector<std::string>{" > top.txt", " > sub", "sub > in.txt"}));
}

}  // namespace

namespace {

// With "PreviewTreeCollapsed" stored as "1" the preview opens with the top
// rows, each folder with one child and its totals; opening a folder adds
// the rest of its rows (a folder among them again with one child), and
// Expand All and Collapse All store the choice for the next preview.
TEST_F(RunWindowsTest, ACollapsedPreviewLoadsFoldersAsTheyOpen) {
  TFSyncMain& W = MakeWithProfile(0);
  ChangeDocs([](tProfile& P) { P.Subfolders = true; });
  ::mkdir(Temp.Sub("left/a").c_str(), 0755);
  ::mkdir(Temp.Sub("left/a/b").c_str(), 0755);
  for (const char* Name : {"a/f0.txt", "a/f1.txt", "a/f2.txt", "a/b/in.txt", "top.txt"})
    WriteFile(Temp.Sub(std::string("left/") + Name), "data");
  WriteSettingsText("PreviewTreeCollapsed", "1", "Main");
  std::vector<std::string> Closed, Opened;
  std::string Summary, Joined, AfterExpandAll, AfterCollapseAll;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    Closed = TreeRows(Preview);
    const TPreviewNode A = Preview.Tree->Top(1);
    Summary = Preview.Tree->Text(A, pcLeftDate).toStdString();
    Joined = std::to_string(PreviewCellSpan(*Preview.RowEntry(A), pcLeftDate, Preview.Tree->Place(A)));
    Preview.Tree->SetExpanded(A, true);
    Opened = TreeRows(Preview);
    Joined += "/" + std::to_string(PreviewCellSpan(*Preview.RowEntry(A), pcLeftDate, Preview.Tree->Place(A)));
    Preview.Tree->clearSelection();
    Preview.acExpandAll->trigger();
    AfterExpandAll = ReadSettingsString("PreviewTreeCollapsed", "Main");
    Preview.acCollapseAll->trigger();
    AfterCollapseAll = ReadSettingsString("PreviewTreeCollapsed", "Main");
    ClickLater(Preview.btCancel);
  };
  RunSelected(W);
  EXPECT_EQ(Closed, (std::vector<std::string>{" > top.txt", " > a", "a > f0.txt"}));
  EXPECT_EQ(Opened, (std::vector<std::string>{" > top.txt", " > a", "a > f0.txt", "a > f1.txt", "a > f2.txt",
                                              "a > b", "b > in.txt"}));
  EXPECT_EQ(Summary.rfind("<html>&nbsp;Copy -> 4 (", 0), 0u) << Summary;
  EXPECT_EQ(Joined, "5/1");
  EXPECT_EQ(AfterExpandAll, "0");
  EXPECT_EQ(AfterCollapseAll, "1");
}

}  // namespace

namespace {

// Answers each input dialog of a run with the next of Answers (then
// empty), recording its prompt and its default; closes the results window
// and any other modal window.
struct InputAnswers {
  InputAnswers(QWidget& Owner, std::vector<std::string> Given) : Answers(std::move(Given)) {
    Poll = new QTimer(&Owner);
    QObject::connect(Poll, &QTimer::timeout, &Owner, [this] {
      QWidget* Modal = QApplication::activeModalWidget();
      if (auto* Input = qobject_cast<TfGetInput*>(Modal)) {
        Prompts.push_back(Input->lbLabel->text().toStdString());
        Defaults.push_back(Input->edEdit->currentText().toStdString());
        const QString Text = Answers.empty() ? QString() : QString::fromStdString(Answers.front());
        if (!Answers.empty()) Answers.erase(Answers.begin());
        Input->edEdit->setEditText(Text);
        Input->edStdEdit->setText(Text);
        QTest::mouseClick(Input->OK, Qt::LeftButton);
      } else if (auto* Results = qobject_cast<TFCopyingResult*>(Modal)) {
        QTest::mouseClick(Results->btOK, Qt::LeftButton);
      } else if (Modal != nullptr) {
        Modal->close();
      }
    });
    Poll->start(10);
  }
  std::vector<std::string> Answers, Prompts, Defaults;
  QTimer* Poll;
};

// The preview's row of Name (its shown name).
TPreviewNode NamedRow(TFSyncStatus& Preview, const char* Name) {
  for (TPreviewNode It : Preview.Tree->Nodes())
    if (Preview.Tree->Text(It, pcName) == QString::fromUtf8(Name)) return It;
  return kNoPreviewNode;
}

void SelectRows(TFSyncStatus& Preview, const std::vector<const char*>& Names) {
  Preview.Tree->clearSelection();
  for (const char* Name : Names)
    if (const TPreviewNode Row = NamedRow(Preview, Name); Row != kNoPreviewNode) {
      Preview.Tree->SetSelected(Row, true);
      Preview.Tree->SetCurrentNode(Row, QItemSelectionModel::Select);
    }
  Preview.PopupMenu1Popup();
}

// Delete Now and Rename Now act on disk at once and the run carries out
// what is left of the plan: "From Left Side Only" on a file on both sides
// deletes the left file alone and leaves it out of the run; "Yes, delete
// all selected files." asks once for three files; a rename to "a/b", ".."
// or the name of an existing file changes nothing, a plain one renames.
TEST_F(RunWindowsTest, DeleteNowAndRenameNowActOnDiskAndTheRunFollows) {
  TFSyncMain& W = MakeWithProfile(0);
  ChangeDocs([](tProfile& P) { P.RightToLeft = true; });
  for (const char* Side : {"left/", "right/"}) WriteFile(Temp.Sub(std::string(Side) + "both.txt"), "same");
  const struct timeval Same[2] = {{1900000000, 0}, {1900000000, 0}};
  ASSERT_EQ(::utimes(Temp.Sub("left/both.txt").c_str(), Same), 0);
  ASSERT_EQ(::utimes(Temp.Sub("right/both.txt").c_str(), Same), 0);
  for (const char* Name : {"a.txt", "b.txt", "c.txt", "old.txt", "taken.txt"})
    WriteFile(Temp.Sub(std::string("left/") + Name), Name);
  InputAnswers Inputs(W, {"a/b", "..", "taken.txt", "new.txt"});
  std::vector<std::string>& Prompts = Inputs.Prompts;
  std::string BothAction, Menu;
  bool LeftOnlyEnabled = false, BothEnabled = false;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    Preview.rgState->SetItemIndex(0);  // "Show All"
    SelectRows(Preview, {"both.txt"});
    Menu = Preview.sbmnDeleteNow->title().toStdString();
    LeftOnlyEnabled = Preview.DeleteNowLeft->isEnabled();
    Presenter.Choice = 1;  // "Yes, delete NOW."
    Preview.DeleteNowLeft->trigger();
    BothAction = Preview.Tree->Text(NamedRow(Preview, "both.txt"), pcAction).toStdString() + "|" +
                 Preview.Tree->Text(NamedRow(Preview, "both.txt"), pcLeftSize).toStdString();
    SelectRows(Preview, {"a.txt", "b.txt", "c.txt"});
    BothEnabled = Preview.DeleteNowBoth->isEnabled();
    Presenter.Choice = 3;  // "Yes, delete all selected files."
    Preview.DeleteNowLeft->trigger();
    Presenter.Choice = 0;
    for (int I = 0; I < 4; ++I) {
      SelectRows(Preview, {"old.txt"});
      Preview.RenameLeft->trigger();
    }
    ClickLater(Preview.btStart);
  };
  RunSelected(W);
  Inputs.Poll->stop();
  EXPECT_EQ(Menu, "Delete both.txt Now");
  EXPECT_TRUE(LeftOnlyEnabled);
  EXPECT_FALSE(BothEnabled);  // none of the three is on the right
  EXPECT_EQ(BothAction, "|");  // no action, no left size
  struct stat St;
  EXPECT_NE(::stat(Temp.Sub("left/both.txt").c_str(), &St), 0);
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("right/both.txt")), "same");  // not copied back either
  std::vector<std::string> DeleteQuestions;
  for (const std::string& Q : Presenter.Questions)
    if (Has(Q, "delete")) DeleteQuestions.push_back(Q);
  EXPECT_EQ(DeleteQuestions, (std::vector<std::string>{"Do you want to delete both.txt from the left side?",
                                                       "Do you want to delete a.txt from the left side?"}));
  for (const char* Gone : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_NE(::stat(Temp.Sub(std::string("left/") + Gone).c_str(), &St), 0) << Gone;
    EXPECT_NE(::stat(Temp.Sub(std::string("right/") + Gone).c_str(), &St), 0) << Gone;
  }
  EXPECT_EQ(Prompts.size(), 4u);
  if (!Prompts.empty()) { EXPECT_EQ(Prompts.front(), "Enter new name for old.txt on the left side"); }
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("left/taken.txt")), "taken.txt");  // never replaced
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("left/new.txt")), "old.txt");
  EXPECT_NE(::stat(Temp.Sub("left/old.txt").c_str(), &St), 0);
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("right/new.txt")), "old.txt");  // the run copied it under its new name
  std::string Said;
  for (const std::string& M : Presenter.Messages) Said += M + "|";
  EXPECT_TRUE(Has(Said, "One file has been deleted.|")) << Said;
  EXPECT_TRUE(Has(Said, "3 files have been deleted.|")) << Said;
  EXPECT_TRUE(Has(Said, "0 files have been renamed.\n\"a/b\" cannot be a file name.|")) << Said;
  EXPECT_TRUE(Has(Said, "0 files have been renamed.\nFile exists|")) << Said;
  EXPECT_TRUE(Has(Said, "One file has been renamed.|")) << Said;
}

}  // namespace

namespace {

// Compare Files hands the two paths to the comparison program as two
// whole arguments, whatever characters they hold; "%1" and "%2" are
// replaced inside the arguments that hold them.
TEST_F(RunWindowsTest, CompareFilesPassesBothPathsLiterally) {
  TFSyncMain& W = MakeWithProfile(0);
  ChangeDocs([](tProfile& P) { P.RightToLeft = true; });
  const std::string Name = "it's \"$HOME\" \\ `x`.txt";
  WriteFile(Temp.Sub("left/" + Name), "left");
  WriteFile(Temp.Sub("right/" + Name), "right side");
  const std::string Script = Temp.Sub("record.sh"), Out = Temp.Sub("args.txt");
  WriteFile(Script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Out + "'\n");
  ASSERT_EQ(::chmod(Script.c_str(), 0755), 0);
  const std::string Left = Temp.Sub("left/" + Name), Right = Temp.Sub("right/" + Name);
  struct Case {
    std::string Setting, Expected;
  };
  const std::vector<Case> Cases = {
      {Script, Left + "\n" + Right + "\n"},
      {Script + " --left=%1 -- %2", "--left=" + Left + "\n--\n" + Right + "\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Setting);
    ::unlink(Out.c_str());
    WriteSettingsText("DiffTool", C.Setting, "Main");
    TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
      SelectRows(Preview, {Name.c_str()});
      EXPECT_TRUE(Preview.acDiff->isEnabled());
      Preview.acDiff->trigger();
      ClickLater(Preview.btCancel);
    };
    RunSelected(W);
    EXPECT_EQ(testsupport::ReadFile(Out), C.Expected);
  }
}

}  // namespace

namespace {

// A two-way plan with a copy each way and a conflict, names long enough to
// need the Filename column's width, shown in the preview of the next run.
class PreviewPicturesTest : public RunWindowsTest {
 protected:
  TFSyncMain& MakeTwoWayPlan() {
    TFSyncMain& W = MakeWithProfile(1);
    ChangeDocs([](tProfile& P) {
      P.RightToLeft = true;
      P.Lodestate = true;
      P.DateConflictAction = TDCActions::dcaNothing;
    });
    guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
    RunSelected(W);  // the first run records both sides
    EXPECT_EQ(Copied("f0.txt"), std::string(3000, 'x'));
    WriteFile(Temp.Sub("left/f0.txt"), "the left side");
    WriteFile(Temp.Sub("right/f0.txt"), "right");
    WriteFile(Temp.Sub("left/to-right.txt"), "new on the left");
    WriteFile(Temp.Sub("right/to-left.txt"), "new on the right");
    WriteFile(Temp.Sub("left/quarterly report of the northern region, final version.txt"), std::string(900, 'l'));
    WriteFile(Temp.Sub("right/minutes of the meeting about the new office.txt"), std::string(5000, 'r'));
    return W;
  }
};

// The texts and colours of a run's preview: a two-way run with a copy each
// way and a conflict, and an Exact Mirror run with a deletion. With
// --save-grabs=FOLDER both previews are saved in colour.
TEST_F(PreviewPicturesTest, ThePreviewShowsEachPlannedActionInItsTextAndColour) {
  TFSyncMain& W = MakeTwoWayPlan();
  struct Row {
    std::string Action;
    uint32_t Colour;  // the Action cell's text, 0xRRGGBB
    bool operator==(const Row& O) const { return Action == O.Action && Colour == O.Colour; }
  };
  std::map<std::string, Row> Shown;
  const auto Grab = [&](const char* Picture) {
    return [&, Picture](TFSyncStatus& Preview) {
      Preview.rgState->SetItemIndex(0);  // "Show All"
      for (TPreviewNode It : Preview.Tree->Nodes()) {
        const QColor C = Preview.Tree->Model()->IndexOf(It, pcAction).data(Qt::ForegroundRole).value<QBrush>().color();
        Shown[Preview.Tree->Text(It, pcName).toStdString()] = {Preview.Tree->Text(It, pcAction).toStdString(),
                                                    static_cast<uint32_t>(C.rgb() & 0xFFFFFF)};
      }
      if (!guitest::SaveGrabsFolder.empty()) {
        QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
        EXPECT_TRUE(Preview.grab().save(QString::fromStdString(guitest::SaveGrabsFolder) + "/" + Picture));
      }
      ClickLater(Preview.btCancel);
    };
  };
  TFSyncStatus::ShownObserver = Grab("PreviewTwoWay.png");
  RunSelected(W);
  EXPECT_EQ(Shown["to-right.txt"], (Row{">>", 0x000080}));
  EXPECT_EQ(Shown["to-left.txt"], (Row{"<<", 0x800000}));
  EXPECT_EQ(Shown["f0.txt"], (Row{"CONFLICT", 0x800080}));

  ChangeDocs([](tProfile& P) {
    P.RightToLeft = false;
    P.Lodestate = false;
    P.ExactMirrorDeletes = true;
  });
  ::unlink(Temp.Sub("left/to-right.txt").c_str());
  Shown.clear();
  TFSyncStatus::ShownObserver = Grab("PreviewExactMirror.png");
  RunSelected(W);
  EXPECT_EQ(Shown["to-left.txt"], (Row{"DELETE", 0xFF0000}));
}

}  // namespace

namespace {

// The preview opens inside the screen's available area and, at 900 x 537,
// 800 x 500 and the whole screen (also at QT_SCALE_FACTOR=2, see the
// CMake file), keeps Start and Cancel on it, shows every caption and every
// action whole, and gives the spare width to the Filename column.
TEST_F(PreviewPicturesTest, ThePreviewFitsSmallScreensAndOpensInsideTheScreen) {
  TFSyncMain& W = MakeTwoWayPlan();
  std::vector<std::string> Faults;
  int Seen = 0;
  bool Looked = false;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    Looked = true;
    Preview.rgState->SetItemIndex(0);  // "Show All"
    QCoreApplication::processEvents();
    const QRect Screen = Preview.screen()->availableGeometry();
    const std::string Scale = "scale" + std::to_string(static_cast<int>(Preview.devicePixelRatioF()));
    EXPECT_TRUE(Screen.contains(Preview.frameGeometry()))
        << Preview.frameGeometry().x() << "," << Preview.frameGeometry().y() << " " << Preview.width() << "x"
        << Preview.height() << " on " << Screen.width() << "x" << Screen.height();
    const QSize Least = Preview.minimumSizeHint().expandedTo(Preview.minimumSize());
    // A larger desktop font (the LargerFont test) may ask for room in proportion.
    const double Grow = std::max(1.0, Preview.logicalDpiY() / 96.0);
    EXPECT_LE(Least.width(), 800 * Grow) << Least.width() << "x" << Least.height();
    EXPECT_LE(Least.height(), 500 * Grow) << Least.width() << "x" << Least.height();
    TPreviewTree& Tree = *Preview.Tree;
    const QFontMetrics Metrics(Tree.font());
    for (const QSize Size : {QSize(900, 537), QSize(800, 500), Screen.size()}) {
      const QSize Shown = Size.boundedTo(Screen.size());
      const std::string Where = Scale + "-" + std::to_string(Shown.width()) + "x" + std::to_string(Shown.height());
      SCOPED_TRACE(Where);
      if (Grow > 1.0 && (Least.width() > Shown.width() || Least.height() > Shown.height())) continue;
      Preview.resize(Shown);
      QCoreApplication::processEvents();
      for (QWidget* B : {static_cast<QWidget*>(Preview.btStart), static_cast<QWidget*>(Preview.btCancel)}) {
        const QRect At(B->mapTo(&Preview, QPoint(0, 0)), B->size());
        EXPECT_TRUE(Preview.rect().contains(At)) << B->objectName().toStdString();
      }
      guitest::CheckCaptions(&Preview, "FSyncStatus-" + Where, Faults, Seen);
      for (int Column = 0; Column < pcColumns; ++Column)
        if (Column != pcName && !Tree.isColumnHidden(Column)) {
          EXPECT_GE(Tree.columnWidth(pcName), Tree.columnWidth(Column)) << "column " << Column;
        }
      // The action and size cells are never elided ("CONFL…").
      for (TPreviewNode N : Tree.Nodes())
        for (const int Column : {static_cast<int>(pcAction), static_cast<int>(pcLeftSize), static_cast<int>(pcRightSize)}) {
          const QString Text = Tree.Text(N, Column);
          if (Text.isEmpty() || Text.startsWith(QStringLiteral("<html>")) || PreviewCellSpan(*Tree.EntryOf(N), Column, Tree.Place(N)) != 1) continue;
          EXPECT_GE(Tree.columnWidth(Column) - 6, Metrics.horizontalAdvance(Text)) << Text.toStdString();
        }
      guitest::SaveGrab(Preview, ("FSyncStatus-" + Where).c_str());
    }
    ClickLater(Preview.btCancel);
  };
  RunSelected(W);
  EXPECT_TRUE(Looked);
  EXPECT_EQ(guitest::CaptionFaultList(Faults), "");
  EXPECT_GT(Seen, 20);
}

}  // namespace

namespace {

// Edit Paths points the whole plan at another left folder for this run:
// Start copies that folder's file, and the stored profile keeps its folder.
TEST_F(RunWindowsTest, EditPathsChangesTheBaseFolderForThisRunOnly) {
  TFSyncMain& W = MakeWithProfile(0);
  WriteFile(Temp.Sub("left/f.txt"), "listed");
  const std::string Other = Temp.Sub("other");
  ::mkdir(Other.c_str(), 0755);
  WriteFile(Other + "/f.txt", "from the other folder");
  InputAnswers Inputs(W, {Other + "/", ""});
  const std::vector<std::string>&Prompts = Inputs.Prompts, &Defaults = Inputs.Defaults;
  std::string Shown;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    Preview.PopupMenu1Popup();
    EXPECT_TRUE(Preview.EditPaths1->isEnabled());
    Preview.EditPaths1->trigger();
    Shown = Preview.lbLeftBaseFolder->text().toStdString();
    ClickLater(Preview.btStart);
  };
  RunSelected(W);
  Inputs.Poll->stop();
  EXPECT_EQ(Prompts, (std::vector<std::string>{"Change Left Path For All Files", "Change Right Path For All Files"}));
  ASSERT_EQ(Defaults.size(), 2u);
  EXPECT_EQ(Defaults[0], Temp.Sub("left"));
  EXPECT_EQ(Shown, Other + "/");
  EXPECT_EQ(Copied("f.txt"), "from the other folder");
  tProfile P(nullptr, u"Docs");
  ASSERT_TRUE(P.ReadFromReg(false));
  EXPECT_EQ(WideToUtf8(P.LeftPath), Temp.Sub("left/"));
}

}  // namespace

namespace {

// A file on a remote right side is fetched into a folder of the preview's
// own (mode 0700) before it is compared; the folder goes with the preview.
TEST_F(RunWindowsTest, CompareFilesFetchesARemoteFileIntoAPrivateFolder) {
  TFSyncMain& W = MakeWithProfile(0);
  ftptest::PyOptions O;
  O.User = "u";
  O.Password = "Pw4view";
  ::mkdir(Temp.Sub("ftp").c_str(), 0755);
  ftptest::PyFtpd Server(Temp.Sub("ftp"), O);
  ASSERT_TRUE(Server.Ok());
  ::mkdir((Server.Root() + "/base").c_str(), 0755);
  WriteFile(Server.Root() + "/base/f.txt", "on the server");
  WriteFile(Temp.Sub("left/f.txt"), "here");
  const std::string Url = "ftp://u:Pw4view@127.0.0.1:" + std::to_string(Server.Port()) + "/base/";
  ChangeDocs([&](tProfile& P) {
    P.RightPath = Utf8ToWide(Url);
    P.RightToLeft = true;
  });
  const std::string Script = Temp.Sub("record.sh"), Out = Temp.Sub("args.txt");
  WriteFile(Script, "#!/bin/sh\nprintf '%s\\n' \"$2\" > '" + Out + "'\nstat -c %a \"$(dirname \"$2\")\" >> '" + Out +
                        "'\ncat \"$2\" >> '" + Out + "'\n");
  ASSERT_EQ(::chmod(Script.c_str(), 0755), 0);
  WriteSettingsText("DiffTool", Script, "Main");
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    Preview.rgState->SetItemIndex(0);  // "Show All"
    SelectRows(Preview, {"f.txt"});
    Preview.acDiff->trigger();
    ClickLater(Preview.btCancel);
  };
  RunSelected(W);
  const std::string Got = testsupport::ReadFile(Out);
  const std::string Copy = Got.substr(0, Got.find('\n'));
  EXPECT_EQ(Got.substr(Got.find('\n') + 1), "700\non the server") << Got;
  EXPECT_EQ(Copy.rfind("/f.txt"), Copy.size() - 6) << Copy;
  EXPECT_EQ(Copy.find("Pw4view"), std::string::npos);
  struct stat St;
  EXPECT_NE(::stat(Copy.c_str(), &St), 0) << Copy;  // removed with the preview
  WriteSettingsText("DiffTool", "", "Main");
}

}  // namespace

namespace {

// Answers every modal window of the runs that follow: OK in the results
// window, any other closed; their class names go to Seen.
QTimer* AnswerModals(QWidget& Owner, std::vector<std::string>& Seen) {
  auto* Poll = new QTimer(&Owner);
  QObject::connect(Poll, &QTimer::timeout, &Owner, [&Seen] {
    if (QWidget* Modal = QApplication::activeModalWidget()) {
      Seen.push_back(Modal->metaObject()->className());
      if (auto* Results = qobject_cast<TFCopyingResult*>(Modal)) QTest::mouseClick(Results->btOK, Qt::LeftButton);
      else Modal->close();
    }
  });
  Poll->start(10);
  return Poll;
}

// Every run log written under the test's folder, joined.
std::string RunLogs(const testsupport::ScopedTempDir& Temp) {
  return programtest::TextsOfFiles(Temp.Sub(""), ".log");
}

// Each row of a preview as "name | left date cell | action cell".
std::vector<std::string> RowTexts(TFSyncStatus& Preview) {
  std::vector<std::string> Out;
  for (TPreviewNode It : Preview.Tree->Nodes())
    Out.push_back(Preview.Tree->Text(It, pcName).toStdString() + " | " + Preview.Tree->Text(It, pcLeftDate).toStdString() + " | " +
                  Preview.Tree->Text(It, pcAction).toStdString());
  return Out;
}

// A file moved to another folder on the left, with moved files detected:
// the preview shows the move on the file's old row, and Start moves the
// right side's file instead of copying it again.
TEST_F(RunWindowsTest, AFileMovedOnTheLeftIsShownAsAMoveAndTheRunMovesIt) {
  TFSyncMain& W = MakeWithProfile(0);
  ChangeDocs([](tProfile& P) {
    P.Subfolders = true;
    P.DetectMovedFiles = true;
  });
  for (const char* Sub : {"left/old", "left/new"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
  WriteFile(Temp.Sub("left/old/m.txt"), "the moved file");
  std::vector<std::string> Modals;
  AnswerModals(W, Modals);
  RunSelected(W);
  ASSERT_EQ(Copied("old/m.txt"), "the moved file");
  ASSERT_EQ(::rename(Temp.Sub("left/old/m.txt").c_str(), Temp.Sub("left/new/m.txt").c_str()), 0);
  std::vector<std::string> Rows, Tree;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    Preview.rgState->SetItemIndex(0);  // "Show All"
    Rows = RowTexts(Preview);
    Tree = TreeRows(Preview);
    ClickLater(Preview.btStart);
  };
  RunSelected(W);
  EXPECT_EQ(Modals, (std::vector<std::string>{"TFCopyingResult", "TFCopyingResult"}));
  std::string All;
  for (const std::string& R : Rows) All += R + "\n";
  // One row for the pair: the right side's file in its old folder, moving
  // to the new one (the left date cell stays empty: it is not on the left).
  EXPECT_EQ(std::count_if(Rows.begin(), Rows.end(), [](const std::string& R) { return R.rfind("m.txt", 0) == 0; }), 1)
      << All;
  EXPECT_NE(std::find(Rows.begin(), Rows.end(), "m.txt |  |   MOVE to /new"), Rows.end()) << All;
  EXPECT_EQ(Tree, (std::vector<std::string>{" > new", " > old", "old > m.txt"}));
  EXPECT_EQ(Copied("new/m.txt"), "the moved file");
  struct stat St;
  EXPECT_NE(::stat(Temp.Sub("right/old/m.txt").c_str(), &St), 0);
  const std::string Log = RunLogs(Temp);
  EXPECT_TRUE(Has(Log, "MOVE " + Temp.Sub("right/old/m.txt") + "\n  to " + Temp.Sub("right/new"))) << Log;
  EXPECT_TRUE(Has(Log, "Short Results: 0 copied, 1 moved")) << Log;
}

// Remove From List on a folder's row takes the folder and everything in it
// out of the plan: its rows go, and Start copies only the rest.
TEST_F(RunWindowsTest, RemovingAFolderFromTheListLeavesItsContentUncopied) {
  TFSyncMain& W = MakeWithProfile(0);
  ChangeDocs([](tProfile& P) { P.Subfolders = true; });
  ::mkdir(Temp.Sub("left/sub").c_str(), 0755);
  ::mkdir(Temp.Sub("left/sub/deeper").c_str(), 0755);
  for (const char* Name : {"sub/a.txt", "sub/deeper/b.txt", "top.txt"})
    WriteFile(Temp.Sub(std::string("left/") + Name), "data");
  std::vector<std::string> Before, After;
  std::string ToRight;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    Before = TreeRows(Preview);
    TPreviewNode Sub = PreviewRow(Preview, "sub");
    if (Sub == kNoPreviewNode) {
      ADD_FAILURE() << "no row for the folder";
      ClickLater(Preview.btCancel);
      return;
    }
    QApplication::setActiveWindow(&Preview);
    Preview.Tree->setFocus();
    Preview.Tree->SetCurrentNode(Sub);
    QTest::keyClick(Preview.Tree, Qt::Key_F5);
    After = TreeRows(Preview);
    ToRight = Preview.lbLeftToRight->text().toStdString();
    ClickLater(Preview.btStart);
  };
  std::vector<std::string> Modals;
  AnswerModals(W, Modals);
  RunSelected(W);
  EXPECT_EQ(Modals, std::vector<std::string>{"TFCopyingResult"});
  EXPECT_EQ(Before, (std::vector<std::string>{" > top.txt", " > sub", "sub > a.txt", "sub > deeper",
                                              "deeper > b.txt"}));
  EXPECT_EQ(After, std::vector<std::string>{" > top.txt"});
  EXPECT_TRUE(Has(ToRight, "1 (")) << ToRight;
  EXPECT_EQ(Copied("top.txt"), "data");
  struct stat St;
  EXPECT_NE(::stat(Temp.Sub("right/sub").c_str(), &St), 0);
  const std::string Log = RunLogs(Temp);
  EXPECT_TRUE(Has(Log, "COPY L->R " + Temp.Sub("left/top.txt"))) << Log;
  EXPECT_TRUE(Has(Log, "Short Results: 1 copied")) << Log;
  EXPECT_FALSE(Has(Log, "/sub")) << Log;
}

// From 10,000 rows on the preview opens collapsed without being asked to:
// a folder shows one child until it is opened; one row fewer and the
// whole tree is shown.
TEST_F(RunWindowsTest, TenThousandRowsOpenThePreviewCollapsed) {
  TFSyncMain& W = MakeWithProfile(0);
  ChangeDocs([](tProfile& P) { P.Subfolders = true; });
  ::mkdir(Temp.Sub("left/sub").c_str(), 0755);
  WriteFile(Temp.Sub("left/sub/a.txt"), "a");
  WriteFile(Temp.Sub("left/sub/b.txt"), "b");
  // The folder and its two files are three rows of the plan.
  int Made = 0;
  const auto TopFiles = [&](int N) {
    for (; Made < N; ++Made) WriteFile(Temp.Sub("left/t" + std::to_string(Made)), "");
  };
  struct Case {
    int Rows;
    bool Collapsed;
  };
  for (const Case& C : {Case{9999, false}, Case{10000, true}}) {
    TopFiles(C.Rows - 3);
    int Shown = -1;
    bool SecondChild = true, OpensFully = false;
    TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
      const std::vector<std::string> Rows = TreeRows(Preview);
      Shown = static_cast<int>(Rows.size());
      SecondChild = std::find(Rows.begin(), Rows.end(), "sub > b.txt") != Rows.end();
      if (const TPreviewNode Sub = PreviewRow(Preview, "sub"); Sub != kNoPreviewNode) {
        Preview.Tree->SetExpanded(Sub, true);
        const std::vector<std::string> Opened = TreeRows(Preview);
        OpensFully = std::find(Opened.begin(), Opened.end(), "sub > b.txt") != Opened.end();
      }
      ClickLater(Preview.btCancel);
    };
    RunSelected(W);
    EXPECT_EQ(Shown, C.Collapsed ? C.Rows - 1 : C.Rows) << C.Rows;
    EXPECT_EQ(SecondChild, !C.Collapsed) << C.Rows;
    EXPECT_TRUE(OpensFully) << C.Rows;
  }
  EXPECT_EQ(ReadSettingsString("PreviewTreeCollapsed", "Main"), "");  // nothing stored
}

}  // namespace

namespace {

// The number at the start of a count label ("3 (12 KB)" gives 3).
int LeadingCount(const QString& Text) {
  const std::string S = Text.toStdString();
  return S.empty() || !std::isdigit(static_cast<unsigned char>(S[0])) ? 0 : std::stoi(S);
}

// The preview of a two-way run with changes on both sides, in folders and
// at the top, as it first comes up: once every folder is opened, its rows
// are as many as "Files Shown" says, the rows with an action as many as
// the counts, and every conflict is among them.
TEST_F(RunWindowsTest, ThePreviewOfATwoWayRunListsWhatItCounts) {
  TFSyncMain& W = MakeWithProfile(0);
  ChangeDocs([](tProfile& P) {
    P.RightToLeft = true;
    P.Lodestate = true;
    P.Subfolders = true;
  });
  const std::string L = Temp.Sub("left"), R = Temp.Sub("right");
  const auto Dated = [](const std::string& Path, const std::string& Content, time_t When) {
    ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + Path + "')\"").c_str()), 0);
    WriteFile(Path, Content);
    const struct timeval T[2] = {{When, 0}, {When, 0}};
    ASSERT_EQ(::utimes(Path.c_str(), T), 0);
  };
  const time_t T0 = 1700000000;
  for (const char* Rel : {"top1.txt", "top2.txt", "a/x1.txt", "a/x2.txt", "a/b/y1.txt", "a/b/y2.txt",
                          "c/only/z1.txt", "d/w1.txt", "d/w2.txt"})
    Dated(L + "/" + Rel, std::string("first ") + Rel, T0);
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  RunSelected(W);  // the first run records both sides
  ASSERT_EQ(testsupport::ReadFile(R + "/a/b/y1.txt"), "first a/b/y1.txt");

  Dated(L + "/top1.txt", "top1 edited on the left", T0 + 100);
  Dated(R + "/a/x1.txt", "x1 edited on the right", T0 + 100);
  Dated(L + "/a/b/y1.txt", "y1 edited on the left", T0 + 100);  // both sides: a conflict
  Dated(R + "/a/b/y1.txt", "y1 edited on the right, later", T0 + 200);
  Dated(L + "/d/w1.txt", "w1 edited on the left, later", T0 + 300);  // a conflict too
  Dated(R + "/d/w1.txt", "w1 edited on the right", T0 + 200);
  Dated(L + "/c/only/new-left.txt", "new on the left", T0 + 100);
  Dated(R + "/e/f/new-right.txt", "new on the right", T0 + 100);
  Dated(R + "/top3.txt", "new at the top on the right", T0 + 100);

  int State = -1, Counted = 0, Shown = 0, Rows = 0, ActionRows = 0;
  std::vector<std::string> Listed, Conflicts;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    State = Preview.rgState->ItemIndex();
    TPreviewTree& Tree = *Preview.Tree;
    // Every folder opened, as a user would open them one by one.
    for (bool Opened = true; Opened;) {
      Opened = false;
      for (TPreviewNode N : Tree.Nodes())
        if (Tree.Model()->hasChildren(Tree.Model()->IndexOf(N)) && !Tree.IsExpanded(N)) {
          Tree.SetExpanded(N, true);
          Opened = true;
        }
      QApplication::processEvents();
    }
    for (TPreviewNode N : Tree.Nodes()) {
      const TFileListEntry* E = Tree.EntryOf(N);
      if (E == nullptr) continue;
      ++Rows;
      if (E->LeftIsFolder() || E->RightIsFolder()) continue;
      const std::string Path = WideToUtf8(E->GetRelativePathName(false));
      Listed.push_back(Path + " " + Tree.Text(N, pcAction).toStdString());
      if (E->Action != cmNot && E->Action != cmUndetermined && E->Action != cmConflict) ++ActionRows;
      if (E->EditedOnBothSides() || E->Action == cmConflict) Conflicts.push_back(Path);
    }
    for (QLabel* Count : {Preview.lbLeftToRight, Preview.lbRightToLeft, Preview.lbDeleteL, Preview.lbDeleteR,
                          Preview.lbMoveL, Preview.lbMoveR})
      Counted += LeadingCount(Count->text());
    Shown = LeadingCount(Preview.lbTotalFilesShown->text());
    ClickLater(Preview.btCancel);
  };
  RunSelected(W);
  std::string Rows_;
  for (const std::string& S : Listed) Rows_ += "  " + S + "\n";
  EXPECT_EQ(State, 1) << "the two-way preview opens on \"Affected\"";
  EXPECT_EQ(Counted, ActionRows) << Rows_;
  EXPECT_EQ(Counted, 7) << Rows_;
  EXPECT_EQ(Shown, Rows) << Rows_;
  EXPECT_EQ(Conflicts.size(), 2u) << Rows_;
}

}  // namespace
