// The small core dialogs driven offscreen as a user would: the special-safety
// confirmation (its countdown tick by tick, and an Exact Mirror run from the
// overview answered each way), the log-on dialogs, the choice dialog with
// file details, the about box and the folder chooser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QDir>
#include <QMenuBar>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_settings.h"
#include "gui/Choice.h"
#include "gui/CopyingStatus.h"
#include "gui/Decision.h"
#include "gui/SyncStatus.h"
#include "gui/settings/InfoChoice.h"
#include "gui/settings/SyncSafetyConfirmations.h"
#include "gui/settings/TarvAbout.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::WriteFile;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// Does nothing unless guitest::SaveGrabsFolder is set, so ordinary runs write no pictures. When it
// is set, the folder is created on demand and a picture that can't be written counts as a test
// failure.
void SaveGrab(QWidget* W, const std::string& Name) {
  if (guitest::SaveGrabsFolder.empty()) return;
  QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
  EXPECT_TRUE(W->grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/" + Name + ".png")));
}

// Answers every modal window that comes up with Act until it is destroyed.
class TModalAnswerer {
 public:
  // The answerer has to exist before the call that opens a dialog, because that call blocks until
  // the dialog ends. The 10 ms timer still fires inside the dialog's own event loop, and that is
  // where Act runs. Act returns void, which the ASSERT macros need; a failed ASSERT leaves only
  // Act, not the test.
  explicit TModalAnswerer(std::function<void(QWidget*)> Act) : act_(std::move(Act)) {
    poll_ = new QTimer(qApp);
    QObject::connect(poll_, &QTimer::timeout, qApp, [this] {
      QWidget* Modal = QApplication::activeModalWidget();
      // The window answered last is skipped for as long as it is remembered, so a dialog that
      // stays open over several ticks gets one answer. A form object that is shown again under the
      // same answerer would also be skipped; tests that reuse one form therefore create an
      // answerer for each call.
      if (Modal == nullptr || Modal == last_) return;
      // Remembered before act_ runs: clicks and grabs in Act may process events, and a nested tick
      // must already find this window marked as answered.
      last_ = Modal;
      act_(Modal);
    });
    poll_->start(10);
  }
  // The timer belongs to qApp and its lambda holds this, so it must go together with the answerer;
  // otherwise it would keep ticking into a destroyed object.
  ~TModalAnswerer() { delete poll_; }

 private:
  std::function<void(QWidget*)> act_;
  QTimer* poll_;
  // A QPointer becomes null when its window is destroyed, so a new dialog that happens to get the
  // same address is still answered.
  QPointer<QWidget> last_;
};

// Restores the reminder and the dialog tick a test changed.
struct TReminderGuard {
  // The values are copied when the guard is constructed, so a test declares it before assigning
  // either global. They are put back on every way out of the test, a failed ASSERT included.
  std::function<void(QWidget*)> Saved = BringWaitingDialogToFront;
  int32_t SavedTick = DialogTickMs.load();
  ~TReminderGuard() {
    BringWaitingDialogToFront = Saved;
    DialogTickMs = SavedTick;
  }
};

// Calls Timer1Timer by hand instead of waiting, so the whole countdown takes no real time and
// every tick can be checked. It covers the label text, the ticks that remind, and the result the
// dialog closes with when nobody answers.
TEST(SafetyConfirmation, CountsDownRemindsEveryThirtyTicksAndContinuesWithoutDeletionsAt120) {
  TReminderGuard Guard;
  std::vector<int32_t> Reminded;
  TFSafetyConfirmations D;
  // SecondsElapsed still holds the count before the current tick when the reminder is called, so 1
  // is added to record the tick's own number: 0 is noted as tick 1, 30 as tick 31. The lambda
  // refers to D and can only be set once D exists.
  BringWaitingDialogToFront = [&](QWidget*) { Reminded.push_back(D.SecondsElapsed + 1); };
  D.Timer1->stop();  // the test is the clock
  tSyncProfileRun::TSpecialSafetyModel M;
  M.ProfileLabel = u"Profile: Mirror";
  M.RightFiles = {u"x1.txt", u"x2.txt"};
  M.HideLeft = true;
  D.Fill(M);
  D.show();
  // The countdown label stays hidden until the first tick has given it a text.
  EXPECT_TRUE(D.lbSeconds->isHidden());
  // Only right-side deletions: its list has the focus.
  EXPECT_EQ(D.focusWidget(), D.memRightFiles);
  EXPECT_TRUE(D.memLeftFiles->isHidden());
  D.Timer1Timer();
  EXPECT_EQ(D.lbSeconds->text().toStdString(), "NOTE: in 119 seconds, the profile will continue without deletions.");
  EXPECT_FALSE(D.lbSeconds->isHidden());
  SaveGrab(&D, "FSafetyConfirmations");
  for (int I = 2; I < kUnansweredTicks; ++I) D.Timer1Timer();
  EXPECT_TRUE(D.isVisible());
  EXPECT_EQ(D.lbSeconds->text().toStdString(), "NOTE: in 1 seconds, the profile will continue without deletions.");
  D.Timer1Timer();
  // Tick 120 closes the dialog and does not remind, since reminders fall on ticks 1, 31, 61 and 91
  // only.
  EXPECT_EQ(Reminded, (std::vector<int32_t>{1, 31, 61, 91}));
  EXPECT_FALSE(D.isVisible());
  EXPECT_EQ(D.result(), kResultIgnore);
}

// Each block opens the dialog once through AskUserAccount or AskUserCredentials. The strings
// passed in are both the starting values and the place for the answer, so the checks afterwards
// show whether they were written: after OK they are, after Cancel or a time-out they keep their
// old content.
TEST(LogOnDialog, OkTrimsNamesKeepsThePasswordAndCancelOrTimeOutChangesNothing) {
  TReminderGuard Guard;
  BringWaitingDialogToFront = nullptr;
  {
    WideString User = u"old", Domain = u"dom", Password = u"pw";
    TModalAnswerer Answer([](QWidget* Modal) {
      auto* D = qobject_cast<TFUserAccount*>(Modal);
      ASSERT_NE(D, nullptr);
      EXPECT_TRUE(D->cbSavePassword->isHidden());
      EXPECT_EQ(D->Label3->text().toStdString(), "Account of the service");
      EXPECT_EQ(D->edPassword->echoMode(), QLineEdit::Password);
      D->edUser->setText(QStringLiteral("  anna  "));
      D->edDomain->setText(QStringLiteral(" office "));
      // Emptied first so that the old "pw" is not part of the result. The new password gets a
      // blank at each end and an accented letter: names lose their outer blanks, but a password
      // must come back character for character.
      D->edPassword->clear();
      QTest::keyClicks(D->edPassword, QStringLiteral(" s3cr"));
      D->edPassword->insert(QStringLiteral("\u00e9t "));
      SaveGrab(D, "FUserAccount");
      QTest::mouseClick(D->btOK, Qt::LeftButton);
    });
    ASSERT_TRUE(AskUserAccount(User, Domain, Password, u"Account of the service", false));
    EXPECT_EQ(WideToUtf8(User), "anna");
    EXPECT_EQ(WideToUtf8(Domain), "office");
    EXPECT_EQ(Password, WideString(u" s3cr\u00e9t "));
  }
  {
    WideString User = u"old", Password = u"pw";
    // Save starts as false, while the dialog shows its box checked and disabled. OK must then
    // write true back, so the result comes from the box and not from the value passed in.
    bool Save = false;
    TModalAnswerer Answer([](QWidget* Modal) {
      auto* D = qobject_cast<TFUserAccount*>(Modal);
      ASSERT_NE(D, nullptr);
      EXPECT_TRUE(D->edDomain->isHidden());
      EXPECT_FALSE(D->cbSavePassword->isHidden());
      EXPECT_FALSE(D->cbSavePassword->isEnabled());
      EXPECT_TRUE(D->cbSavePassword->isChecked());
      // CurrentLogOnDialog points to the dialog only while it is open; after the call returns it
      // must be null again.
      EXPECT_EQ(CurrentLogOnDialog.data(), D);
      QTest::mouseClick(D->btOK, Qt::LeftButton);
    });
    ASSERT_TRUE(AskUserCredentials(User, Password, u"", &Save, false, false));
    EXPECT_TRUE(Save);
    EXPECT_EQ(CurrentLogOnDialog.data(), nullptr);
  }
  {
    WideString User = u"old", Password = u"pw";
    TModalAnswerer Answer([](QWidget* Modal) {
      auto* D = qobject_cast<TFUserAccount*>(Modal);
      ASSERT_NE(D, nullptr);
      EXPECT_TRUE(D->cbSavePassword->isHidden());
      D->edUser->setText(QStringLiteral("new"));
      QTest::mouseClick(D->btCancel, Qt::LeftButton);
    });
    EXPECT_FALSE(AskUserCredentials(User, Password, u"", nullptr, true, false));
    EXPECT_EQ(WideToUtf8(User), "old");
  }
  {
    // Nobody answers: with AutoClose the dialog ends after its 120 ticks.
    DialogTickMs = 1;
    WideString User = u"old", Domain, Password = u"pw";
    // No answerer lives in this block, as the earlier ones ended with theirs, so nothing presses a
    // button. The tick of 1 ms lets the 120 ticks pass quickly, and the guard restores the tick at
    // the end of the test.
    EXPECT_FALSE(AskUserAccount(User, Domain, Password, u"", true));
    EXPECT_EQ(WideToUtf8(User), "old");
    EXPECT_EQ(WideToUtf8(Password), "pw");
  }
}

TEST(LogOnDialog, WithoutAutoCloseItOnlyReminds) {
  TReminderGuard Guard;
  std::vector<int32_t> Reminded;
  TFUserAccount D;
  BringWaitingDialogToFront = [&](QWidget*) { Reminded.push_back(D.SecondsElapsed + 1); };
  D.Timer1->stop();
  D.show();
  // 125 ticks go past both tick 120, where an automatic close would happen, and tick 121, where
  // the fifth reminder is due. The dialog must still be open, with no countdown text.
  for (int I = 0; I < 125; ++I) D.Timer1Timer();
  EXPECT_TRUE(D.isVisible());
  EXPECT_TRUE(D.lbSeconds->text().isEmpty());
  EXPECT_EQ(Reminded, (std::vector<int32_t>{1, 31, 61, 91, 121}));
}

// Choose returns 0 for Cancel, otherwise the number of the selected choice counted from 1. The box
// for future files selects the last choice and makes the result one more than the number of
// choices. All cases go through the one shared form, so each also checks that nothing is left over
// from the case before.
TEST(InfoChoice, AnswersByChoiceBoxOrCancel) {
  TFInfoChoice* F = GetInfoChoiceForm();
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(GetInfoChoiceForm(), F);
  const std::vector<WideString> Four = {u"skip", u"replace", u"never", u"always"};
  struct Case {
    const char* Name;
    std::vector<WideString> Choices;
    WideString Source;
    int32_t Default;
    std::function<void(TFInfoChoice&)> Act;
    int32_t Want;
    size_t WantItems;
    const char* WantDestTitle;
  };
  // The order of the cases matters: "three after four" must find three buttons on a form that has
  // just shown four. An empty source clears both source labels and turns the title into "Target
  // File". With default 0 nothing is preselected, so OK returns 0, just as Cancel does.
  const std::vector<Case> Cases = {
      {"box checked", Four, u"/l/a.txt", 2,
       [](TFInfoChoice& D) {
         // Checking the box moves the selection to the fourth button although the default was 2.
         // With four choices OK then returns 4 + 1 = 5.
         QTest::mouseClick(D.cbSkipFuture, Qt::LeftButton);
         EXPECT_TRUE(D.ChoiceButtons().back()->isChecked());
         QTest::mouseClick(D.btOK, Qt::LeftButton);
       },
       5, 4, "Destination File"},
      {"second choice", Four, u"/l/a.txt", 1,
       [](TFInfoChoice& D) {
         QTest::mouseClick(D.cbSkipFuture, Qt::LeftButton);
         // Index 1 is the second choice, so the result is 2. Picking a choice by hand must take
         // the box back, or the answer would still count for future files.
         D.ChoiceButtons()[1]->click();  // unchecks the box again
         EXPECT_FALSE(D.cbSkipFuture->isChecked());
         QTest::mouseClick(D.btOK, Qt::LeftButton);
       },
       2, 4, "Destination File"},
      {"cancel", Four, u"/l/a.txt", 2, [](TFInfoChoice& D) { QTest::mouseClick(D.btCancel, Qt::LeftButton); }, 0, 4,
       "Destination File"},
      {"three after four, only a destination", {u"a", u"b", u"c"}, u"", 3,
       [](TFInfoChoice& D) {
         EXPECT_TRUE(D.lbSourceFile->text().isEmpty());
         EXPECT_TRUE(D.lbSourceFilename->text().isEmpty());
         SaveGrab(&D, "FInfoChoice");
         QTest::mouseClick(D.btOK, Qt::LeftButton);
       },
       3, 3, "Target File"},
      {"default 0", {u"a", u"b"}, u"/l/a.txt", 0, [](TFInfoChoice& D) { QTest::mouseClick(D.btOK, Qt::LeftButton); },
       0, 2, "Destination File"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string DestTitle;
    // Made anew for every case, because F is the same object each time and one answerer would
    // answer it only in the first case.
    TModalAnswerer Answer([&](QWidget* Modal) {
      auto* D = qobject_cast<TFInfoChoice*>(Modal);
      ASSERT_NE(D, nullptr);
      DestTitle = D->lbDestFile->text().toStdString();
      C.Act(*D);
    });
    EXPECT_EQ(F->Choose(u"Replace the newer file?", C.Choices, C.Source, u"/r/a.txt", u"10", u"20", u"today",
                        u"yesterday", C.Default),
              C.Want);
    EXPECT_EQ(F->ChoiceButtons().size(), C.WantItems);
    EXPECT_EQ(DestTitle, C.WantDestTitle);
  }
}

// Long paths must appear complete in the labels, not shortened to fit. The last two arguments of
// Choose are the names of the sides, which show up in parentheses in the two file titles.
TEST(InfoChoice, ShowsBothWholePathsSizesAndSides) {
  TFInfoChoice* F = GetInfoChoiceForm();
  ASSERT_NE(F, nullptr);
  const WideString Source = u"/home/u/left/projects/alpha/beta/gamma/delta/report.txt";
  const WideString Dest = u"/srv/right/projects/alpha/beta/gamma/delta/report.txt";
  TModalAnswerer Answer([&](QWidget* Modal) {
    auto* D = qobject_cast<TFInfoChoice*>(Modal);
    ASSERT_NE(D, nullptr);
    EXPECT_EQ(D->windowTitle().toStdString(), "Choices");  // no blanks around the caption
    EXPECT_EQ(Wide(D->lbSourceFilename->text()), Source);
    EXPECT_EQ(Wide(D->lbDestFilename->text()), Dest);
    EXPECT_EQ(Wide(D->lbDestFilename->toolTip()), Dest);
    EXPECT_TRUE(D->lbDestFilename->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(D->lbSourceSize->text().toStdString(), "1,234,567 Bytes");
    EXPECT_EQ(D->lbDestSize->text().toStdString(), "7,654,321 Bytes");
    EXPECT_NE(D->lbSourceFile->text().indexOf(QStringLiteral("(Left)")), -1);
    EXPECT_NE(D->lbDestFile->text().indexOf(QStringLiteral("(Right)")), -1);
    SaveGrab(D, "FInfoChoiceLongPath");
    QTest::mouseClick(D->btCancel, Qt::LeftButton);
  });
  // The default is choice 1, yet the result must be 0, because the answerer presses Cancel.
  EXPECT_EQ(F->Choose(u"Destination File is larger.", {u"a", u"b", u"c", u"d"}, Source, Dest, u"1,234,567 Bytes",
                      u"7,654,321 Bytes", u"today", u"yesterday", 1, u"Left", u"Right"),
            0);
}

TEST(AboutAndFolderChooser, AboutIsOneObjectAndTheChooserReturnsThePathAsChosen) {
  EXPECT_EQ(GetAboutForm(nullptr), nullptr);  // no main window yet
  QWidget Main;
  TFAbout* A = GetAboutForm(&Main);
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(GetAboutForm(&Main), A);
  // In the text set here "&&" stands for one ampersand. After show() the label must hold "Makers &
  // Co" with a single one.
  A->LMDLabel2->setText(QStringLiteral("Makers && Co"));
  A->show();
  EXPECT_EQ(A->lbBuild->text().toStdString(), "build " + std::to_string(BuildNumber));
  EXPECT_EQ(A->LMDLabel2->text().toStdString(), "Makers & Co");
  EXPECT_FALSE(A->LMDLabel2->isHidden());
  SaveGrab(A, "FAbout");
  A->hide();
  // A branded about box shows the branding's lines, not the developers' one.
  Branding.AboutLines = {"Supplied by Example Ltd"};
  // Branding is taken into account when the box is shown, so the box was hidden and is shown again
  // after the lines were set.
  A->show();
  EXPECT_TRUE(A->LMDLabel2->isHidden());
  A->hide();
  // Branding is global; without clearing it, later tests in the same process would get the branded
  // box.
  Branding.AboutLines.clear();

  // The accent is a character of its own here, giving five code units where the composed form has
  // four. The comparison below fails if the path is normalized anywhere on its way through
  // BrowseForFolder.
  const WideString Decomposed = u"Cafe\u0301";  // "e" and a combining accent
  struct Case {
    bool Confirm;
    bool Want;
    WideString WantFolder;
  };
  for (const Case& C : {Case{false, false, u"untouched"}, Case{true, true, u"/data/" + Decomposed}}) {
    // Takes the place of the real folder dialog and also checks what it is asked to show. Chosen
    // is filled in even when the seam returns false, so the first case proves that a cancelled
    // choice leaves Folder as it was.
    FolderChooserSeam = [&](QWidget*, const QString& Initial, const QString& Title, QString& Chosen) {
      EXPECT_EQ(Initial.toStdString(), "/data");
      EXPECT_EQ(Title.toStdString(), "Choose Folder");
      Chosen = QStr(u"/data/" + Decomposed);
      return C.Confirm;
    };
    WideString Folder = u"untouched";
    EXPECT_EQ(BrowseForFolder(nullptr, u"/data", u"Choose Folder", Folder), C.Want);
    EXPECT_EQ(Folder, C.WantFolder);
  }
  // The seam is global and its lambda refers to variables of the loop above, so it must not
  // outlive the loop.
  FolderChooserSeam = nullptr;
}

// "More Paths" opens with the intermediate location focused; OK and Cancel
// are its results, the fields keep what the user typed for the caller.
TEST(MorePaths, OpensOnTheLocationAndAnswersOkOrCancel) {
  TFMorePaths D;
  EXPECT_EQ(D.windowTitle().toStdString(), "More Paths");
  for (const bool Ok : {true, false}) {
    SCOPED_TRACE(Ok);
    // The same dialog runs twice, so both fields are set back first; otherwise the second pass
    // would begin with what the first one typed, and the click would uncheck the box.
    D.edRightPath->setText(QStringLiteral("/stage/"));
    D.cbContinueAfterInterimIncomplete->setChecked(false);
    bool Focused = false;
    TModalAnswerer Answer([&](QWidget* Modal) {
      ASSERT_EQ(Modal, &D);
      // Read before anything is typed, so it is the focus the dialog opened with. Selecting all
      // the text afterwards lets the typed path replace "/stage/" instead of being added to it.
      Focused = D.focusWidget() == D.edRightPath;
      D.edRightPath->selectAll();
      QTest::keyClicks(D.edRightPath, QStringLiteral(" /mnt/stage "));
      D.cbContinueAfterInterimIncomplete->click();
      if (Ok) SaveGrab(&D, "FMorePaths");
      QTest::mouseClick(Ok ? D.btOK : D.btCancel, Qt::LeftButton);
    });
    // Both fields hold the typed values after Cancel too, so the result of exec() is the only sign
    // of whether they are meant to be used.
    EXPECT_EQ(D.exec(), Ok ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_TRUE(Focused);
    EXPECT_EQ(D.edRightPath->text().toStdString(), " /mnt/stage ");  // untrimmed
    EXPECT_TRUE(D.cbContinueAfterInterimIncomplete->isChecked());
  }
}

// Help -> "About Corvelle File Synchronizer" in the shown main window opens
// the one about box with the program's version and build.
class AboutFromTheMenuTest : public MainWindowFixture {};

TEST_F(AboutFromTheMenuTest, HelpAboutShowsTheAboutBox) {
  TFSyncMain& W = Make();
  W.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return W.isVisible(); }));
  QAction* About = nullptr;
  // The menu and its entry are found by object name, so the caption can be checked separately
  // below and a changed caption gives a clear failure.
  for (QAction* A : W.menuBar()->actions())
    if (A->menu() != nullptr && A->menu()->objectName() == QLatin1String("mnHelp"))
      for (QAction* Item : A->menu()->actions())
        if (Item->objectName() == QLatin1String("mnAbout")) About = Item;
  ASSERT_NE(About, nullptr);
  EXPECT_EQ(About->text().toStdString(), "About Corvelle File Synchronizer");
  TFAbout* Shown = nullptr;
  std::string Build, Title;
  TModalAnswerer Answer([&](QWidget* Modal) {
    Shown = qobject_cast<TFAbout*>(Modal);
    ASSERT_NE(Shown, nullptr);
    Build = Shown->lbBuild->text().toStdString();
    Title = Shown->windowTitle().toStdString();
    SaveGrab(Shown, "FAbout-menu");
    QTest::mouseClick(Shown->btOK, Qt::LeftButton);
  });
  // Returns only when the box has been closed again. By then the answerer has filled Shown, Build
  // and Title, which is why they are checked after this call.
  About->trigger();
  ASSERT_NE(Shown, nullptr);
  EXPECT_EQ(Shown, GetAboutForm(&W));
  EXPECT_EQ(Title, "About Corvelle File Synchronizer");
  EXPECT_EQ(Build, "build " + std::to_string(BuildNumber));
}

// ---- An Exact Mirror run from the overview that would delete 50 files ----------

class SafetyRunTest : public MainWindowFixture {
 protected:
  // The presenter and the observer are global hooks into this fixture. They are set after the base
  // class's SetUp and taken back in TearDown.
  void SetUp() override {
    MainWindowFixture::SetUp();
    SetUserPresenter(&Presenter);
    // The preview is started once; "Do Not Continue" brings it back, and the
    // user then cancels it.
    TFSyncStatus::ShownObserver = [this](TFSyncStatus& Preview) {
      // The count starts at 0 for each run: the first preview gets Start, and one that comes back
      // gets Cancel. Pressing Start again would only lead to the same safety question once more.
      QTest::mouseClick(PreviewShown++ == 0 ? Preview.btStart : Preview.btCancel, Qt::LeftButton);
    };
  }
  void TearDown() override {
    // The observer holds this and is removed before the base class tears down, so no preview can
    // call into the fixture during or after that. The presenter stays in place until the base
    // class is done.
    TFSyncStatus::ShownObserver = nullptr;
    MainWindowFixture::TearDown();
    SetUserPresenter(nullptr);
  }
  // "Mirror" stored by the program's ADD (Exact Mirror left to right; a new
  // profile has the special-safety warnings on): both sides hold 5 files,
  // the right side 50 more. The window lists it and it is selected.
  TFSyncMain& MakeMirror() {
    // Builds five equal files k0 to k4 on both sides and x0.txt to x49.txt on the right only, 55
    // files there in all. An Exact Mirror from left to right thus has exactly 50 files to delete.
    // Files deleted by an earlier case are written again.
    for (const char* Sub : {"left", "right", "logs", "tmp", "runtime"}) ::mkdir(Temp.Sub(Sub).c_str(), 0700);
    for (int I = 0; I < 5; ++I)
      for (const char* Side : {"left/", "right/"}) WriteFile(Temp.Sub(Side + std::string("k") + std::to_string(I)), "k");
    for (int I = 0; I < 50; ++I) WriteFile(Temp.Sub("right/x" + std::to_string(I) + ".txt"), "extra");
    ::unlink(Cfg().c_str());
    // Home, config, temporary and runtime folders of the child program all lie under Temp, so it
    // doesn't touch the user's own settings.
    std::vector<std::string> Env = {"HOME=" + Temp.Sub("home"), "TMPDIR=" + Temp.Sub("tmp"),
                                    "XDG_CONFIG_HOME=" + Temp.Sub("config"), "PATH=/usr/bin:/bin",
                                    "QT_QPA_PLATFORM=offscreen", "CORVELLE_OFFSCREEN_IS_DISPLAY=1", "XDG_RUNTIME_DIR=" + Temp.Sub("runtime"),
                                  "CORVELLE_RUNTIME_DIR=" + Temp.Sub("runtime")};
    if (const char* Lsan = ::getenv("LSAN_OPTIONS")) Env.push_back(std::string("LSAN_OPTIONS=") + Lsan);
    // ADD runs as a process of its own and must have finished before the window is made, since the
    // window lists the profile from the same Cfg() file. EXPECT is used here because ASSERT can't
    // be used in a function that returns a value.
    const programtest::TRun Add = programtest::RunProgram(
        {"ADD", "/INI=" + Cfg(), "/NEWNAME=Mirror", "/LEFT=" + Temp.Sub("left") + "/",
         "/RIGHT=" + Temp.Sub("right") + "/", "/MODE=EXACTMIRROR", "LeftToRight"},
        Env, Temp.Path());
    EXPECT_EQ(Add.Status, 0) << Add.Err;
    TFSyncMain& W = Make({"/LOGPATH=" + Temp.Sub("logs")});
    W.show();
    EXPECT_TRUE(guitest::WaitFor([&] { return W.isVisible(); }));
    W.UpdateProfileList(WideString(), false, true, NowLocal(), false, nullptr, true);
    EXPECT_NE(W.SelectProfileRow(u"Mirror"), nullptr);
    return W;
  }
  // Tells the outcome of a run by a count: 55 means nothing was deleted, 5 that all the extra
  // files are gone.
  int RightFiles() { return static_cast<int>(programtest::SortedEntries(Temp.Sub("right")).size()); }
  std::string Logs() { return programtest::TextsOfFiles(Temp.Sub("logs"), ""); }
  RecordingPresenter Presenter{true};
  int PreviewShown = 0;
};

// Runs the profile from the main window once per possible answer and compares the files left on
// the right and the log. The answerer handles each window that a run may open, so a run goes from
// start to end without a user.
TEST_F(SafetyRunTest, EachAnswerOfTheDialogActsOnTheRun) {
  TReminderGuard Guard;
  BringWaitingDialogToFront = nullptr;
  struct Case {
    const char* Name;
    const char* Button;  // nullptr: nobody answers
    int WantRight;
    const char* WantLog;
  };
  // Only "confirm" goes down to 5 files. The other three keep all 55 and differ in the log: no
  // answer counts as continuing without deletions, while "do not continue" reports a failed safety
  // check.
  const Case Cases[] = {
      {"continue without deletions", "btNoDeletions", 55,
       "WARNING: the profile was run with deletions disabled due to Special Safety settings."},
      {"do not continue", "btCancel", 55, "Special safety check failed - see Safety settings"},
      {"no answer", nullptr, 55, "WARNING: the profile was run with deletions disabled due to Special Safety settings."},
      {"confirm", "btConfirm", 5, nullptr},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Must be set before the run, so that the unanswered countdown passes quickly. Only this case
    // needs it; with such a tick the other dialogs could time out before they are answered.
    if (C.Button == nullptr) DialogTickMs = 1;
    PreviewShown = 0;
    TFSyncMain& W = MakeMirror();
    std::string Listed;
    bool Asked = false;
    int Questions = 0;
    TModalAnswerer Answer([&](QWidget* Modal) {
      if (auto* D = qobject_cast<TFSafetyConfirmations*>(Modal)) {
        Asked = true;
        // Copied while the dialog is open and checked after the run, when the dialog may no longer
        // exist.
        Listed = D->memRightFiles->toPlainText().toStdString();
        if (C.Button != nullptr && std::string(C.Button) == "btNoDeletions") SaveGrab(D, "FSafetyConfirmations-run");
        if (C.Button != nullptr) {
          QPushButton* B = D->findChild<QPushButton*>(C.Button);
          ASSERT_NE(B, nullptr);
          B->click();
        }
      } else if (auto* R = qobject_cast<TFCopyingResult*>(Modal)) {
        QTest::mouseClick(R->btOK, Qt::LeftButton);
      } else if (auto* Ask = qobject_cast<TFInfoChoice*>(Modal)) {
        // An attended run asks before its first deletion: all of them.
        ++Questions;
        EXPECT_EQ(Ask->lbDestFile->text().toStdString(), "Target File (Right)");
        // Index 3 is the fourth choice, which covers all files flagged for deletion. One answer
        // therefore serves all 50 files, and Questions must end at 1.
        Ask->ChoiceButtons().at(3)->click();
        Ask->btOK->click();
      } else {
        ADD_FAILURE() << "unexpected window " << Modal->metaObject()->className() << " "
                      << Modal->objectName().toStdString();
        // Closes a window nobody planned for, so that the run can go on and the test fails with a
        // message instead of hanging.
        if (auto* Dialog = qobject_cast<QDialog*>(Modal)) Dialog->reject();
      }
    });
    // The preview, the safety question, the copying and the result window all come up inside this
    // call, so the files and the log can be checked as soon as it returns.
    W.findChild<QAction*>(QStringLiteral("acRunSelectedProfile"))->trigger();
    EXPECT_TRUE(Asked);
    EXPECT_TRUE(Has(Listed, "x0.txt") && Has(Listed, "x49.txt")) << Listed;
    EXPECT_EQ(RightFiles(), C.WantRight) << Logs();
    EXPECT_EQ(Questions, C.WantRight == 5 ? 1 : 0);
    // The text may be in a log file or in the report stored with the settings, so both are
    // searched together.
    const std::string Log = Logs() + ReadSettingsString("rep_" + EncodeIniKey(u"Mirror"), "Reports");
    if (C.WantLog != nullptr) {
      EXPECT_TRUE(Has(Log, C.WantLog)) << Log;
    }
    // Back to the normal tick before the next case, as the guard itself acts only at the end of
    // the test.
    DialogTickMs = Guard.SavedTick;
    // The window goes first, then its logs. Logs left behind would spoil later cases: "no answer"
    // expects the same warning as the first case and would find the old one.
    Window.reset();
    testsupport::RemoveTree(Temp.Sub("logs"));
  }
}

// The same profile stored with ADD and run silently by the program: nobody
// is asked and the run ends by itself without its deletions.
class SilentSafetyRunTest : public programtest::ProgramTest {};

TEST_F(SilentSafetyRunTest, RunxWithSKeepsTheFilesWithoutAsking) {
  for (const char* Sub : {"left", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
  for (int I = 0; I < 5; ++I)
    for (const char* Side : {"left/", "right/"}) WriteFile(Temp.Sub(Side + std::string("k") + std::to_string(I)), "k");
  for (int I = 0; I < 50; ++I) WriteFile(Temp.Sub("right/x" + std::to_string(I) + ".txt"), "extra");
  // Both program runs are given this file: the first stores the profile in it, the second looks it
  // up there by name.
  const std::string Ini = "/INI=" + Temp.Sub("s.cfg");
  programtest::TRun R = programtest::RunProgram({"ADD", Ini, "/NEWNAME=Mirror", "/LEFT=" + Temp.Sub("left") + "/",
                                                 "/RIGHT=" + Temp.Sub("right") + "/", "/MODE=EXACTMIRROR", "LeftToRight"},
                                                Env(), Temp.Path());
  ASSERT_EQ(R.Status, 0) << R.Err;
  // With /S there is nobody to ask, so the run must take the way of an unanswered question: all 5
  // + 50 = 55 files stay, and the log names the files that were not deleted.
  R = programtest::RunProgram({Ini, "/RUNX=Mirror", "/S", "/LOGPATH=" + Temp.Sub("logs")}, Env(), Temp.Path());
  EXPECT_EQ(programtest::SortedEntries(Temp.Sub("right")).size(), 55u) << R.Err;
  const std::string All = programtest::TextsOfFiles(Temp.Sub("logs"), "");
  // A window left waiting would hold the program until the runner's SIGTERM.
  EXPECT_NE(R.Status, 128 + SIGTERM) << R.Err;
  EXPECT_TRUE(Has(All, "File not deleted: R ")) << All;
}

}  // namespace

// A question whose stored place and size came from another screen or scale
// (a collapsed height a larger scale left, a place at the screen's bottom, a
// size larger than this screen) opens with all its choices and both buttons
// inside the window, and the window inside the screen.
TEST(QuestionDialogs, AStoredGeometryNeverHidesAChoiceOrAButton) {
  TFChoice* Same = GetFChoice();
  TFInfoChoice* Info = GetInfoChoiceForm();
  ASSERT_NE(Same, nullptr);
  ASSERT_NE(Info, nullptr);
  const QRect Area = Same->screen()->availableGeometry();
  struct Stored {
    const char* Name;
    std::string Text;
  };
  // The numbers are left, top, width, height and a final 0, the order FormatFormPosition writes.
  // On a screen of 1000 by 800 the second entry is 376 by 49 at 500,740: it fits while collapsed,
  // but not once it grows to show its choices. The third would be 1500 by 1200 at 900,770, too
  // large in both directions.
  const std::vector<Stored> Texts = {
      {"collapsed, as a 150 % desktop left it", "495  261  376  49   0"},
      {"collapsed near the bottom", FormatFormPosition({Area.width() / 2, Area.height() - 60, 376, 49}, 0)},
      {"larger than the screen at its bottom right",
       FormatFormPosition({Area.width() - 100, Area.height() - 30, Area.width() * 3 / 2, Area.height() * 3 / 2}, 0)},
  };
  // Every choice, OK and Cancel of the dialog shown, and the dialog itself.
  const auto CheckShown = [&Area](QWidget& D, const std::vector<QWidget*>& Controls, const std::string& Where) {
    EXPECT_TRUE(Area.contains(D.frameGeometry())) << Where;
    for (QWidget* W : Controls) {
      ASSERT_NE(W, nullptr) << Where;
      const QRect R(W->mapTo(&D, QPoint(0, 0)), W->size());
      EXPECT_TRUE(W->isVisible() && D.rect().contains(R))
          << Where << ": " << W->objectName().toStdString() << " \"" << W->property("text").toString().toStdString()
          << "\" at " << R.x() << "," << R.y() << " " << R.width() << "x" << R.height() << " in " << D.width() << "x"
          << D.height();
    }
  };
  for (const Stored& S : Texts) {
    SCOPED_TRACE(S.Name);
    // The same-time question (the choice dialog).
    WriteSettingsString(FormPositionKey("FChoice"), S.Text, RegistrySection, true);
    // The form object lives through all rounds, so the geometry just stored has to be loaded
    // explicitly; creating the form again is not an option.
    Same->NxForm()->LoadFormPosition(true);
    bool Checked = false;
    guitest::WhenDialogShown<TFChoice>([&](TFChoice& D) {
      std::vector<QWidget*> Controls = {D.lbMessage, D.btOK, D.btCancel};
      // Buttons of the group that are not shown are left out. The message, OK and Cancel plus four
      // choices make the 7 controls expected.
      for (QRadioButton* B : D.rgChoice->findChildren<QRadioButton*>())
        if (B->isVisibleTo(&D)) Controls.push_back(B);
      EXPECT_EQ(Controls.size(), 7u);
      CheckShown(D, Controls, "same-time question");
      // The loop goes over references, so comparing addresses picks out the first entry and only
      // one picture is saved.
      if (&S == &Texts.front()) guitest::SaveGrab(D, "157-question");
      Checked = true;
      D.btOK->click();
    });
    EXPECT_EQ(AskChoice(Same, u"What should be done with files that have the same timestamp but different sizes?",
                        {u"Do nothing", u"Copy From Left To Right", u"Copy From Right To Left", u"Copy Larger Files"},
                        1, true),
              1);
    EXPECT_TRUE(Checked);
    // The overwrite and delete questions (the choice dialog with file details).
    for (const std::vector<WideString>& Choices :
         {std::vector<WideString>{u"Do not overwrite this file", u"Overwrite this file",
                                  u"Do not overwrite any newer files", u"Overwrite all newer files"},
          std::vector<WideString>{u"Do not delete this file", u"Delete this file", u"Do not delete any files",
                                  u"Delete all files flagged for deletion"}}) {
      // Stored and loaded again for each list of choices, because showing the form for the first
      // list has already changed its geometry.
      WriteSettingsString(FormPositionKey("FInfoChoice"), S.Text, RegistrySection, true);
      Info->NxForm()->LoadFormPosition(true);
      const std::string Where = WideToUtf8(Choices[0]);
      bool Seen = false;
      TModalAnswerer Answer([&](QWidget* Modal) {
        auto* D = qobject_cast<TFInfoChoice*>(Modal);
        ASSERT_NE(D, nullptr);
        std::vector<QWidget*> Controls = {D->lbMessage, D->lbSourceFilename, D->lbDestFilename, D->btOK, D->btCancel};
        for (QRadioButton* B : D->ChoiceButtons()) Controls.push_back(B);
        CheckShown(*D, Controls, Where);
        Seen = true;
        QTest::mouseClick(D->btOK, Qt::LeftButton);
      });
      // Choice 1 is preselected and OK is pressed without another selection, so the result is 1. A
      // real mouse click on btOK also needs the button to be within reach in the window.
      EXPECT_EQ(Info->Choose(u"Destination File is newer.", Choices, u"/l/a.txt", u"/r/a.txt", u"10", u"20",
                             u"today", u"yesterday", 1),
                1);
      EXPECT_TRUE(Seen) << Where;
    }
  }
}
