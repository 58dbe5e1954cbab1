// Wizard mode, offscreen and as a new user would meet it: a first start with
// no profiles opens the welcome page; six steps make a mirror profile that
// Save/Run runs once (and "/RUNX=" runs again through the program); the
// checks of the steps and of the name; the option rules between the steps;
// the saved-profile list; the presets file; and the Modes menu, whose
// choice survives a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxTranslate.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/NxMacControls.h"
#include "gui/QtMainThread.h"
#include "gui/SyncStatus.h"
#include "foundation/NxScramble.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/ProtocolDefaults.h"
#include "gui/main/QuickSetup.h"
#include "gui/main/SyncJob.h"
#include "gui/main/TarvCustomizeMain.h"
#include "gui/main/TarvMainFormCommon.h"
#include "gui/profile/SyncFTP.h"
#include "gui/settings/EncryptionSettings.h"
#include "gui/settings/TarvRestoreWizard.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvExactMirror.h"
#include "gui/settings/InfoChoice.h"
#include "gui/settings/SyncSafetyConfirmations.h"
#include "gui/main/Lodestate.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace programtest;

void SaveGrab(QWidget* W, const std::string& Name) {
  if (guitest::SaveGrabsFolder.empty()) return;
  QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
  EXPECT_TRUE(W->grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/" + Name + ".png")));
}

class WizardTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    SetMainThread(&Main);
    SetUserPresenter(&Presenter);
    fs::create_directories(Temp.Sub("left/sub"));
    fs::create_directories(Temp.Sub("right"));
    testsupport::WriteFile(Temp.Sub("left/a.jpg"), "alpha\n");
    testsupport::WriteFile(Temp.Sub("left/sub/b.jpg"), std::string(5000, 'b'));
    testsupport::WriteFile(Temp.Sub("right/stale.jpg"), "old\n");
    // Files both sides hold already: one deletion stays below the safety
    // limit for deletions.
    for (int I = 0; I < 20; ++I)
      for (const char* Side : {"left/", "right/"})
        testsupport::WriteFile(Temp.Sub(std::string(Side) + "same" + std::to_string(I) + ".jpg"), "same\n");
    fs::create_directories(Temp.Sub("logs"));
  }
  void TearDown() override {
    TFSyncStatus::ShownObserver = nullptr;
    MainWindowFixture::TearDown();
    ::ConfigReadOnly = false;
    SetUserPresenter(nullptr);
    SetMainThread(nullptr);
  }
  TFSyncMain& Shown() {
    TFSyncMain& W = Make();
    W.LogPathOverride = Utf8ToWide(Temp.Sub("logs"));
    W.LogOptions = 3;
    W.show();
    EXPECT_TRUE(guitest::WaitFor([&] { return W.isVisible() && W.FormShowDone; }));
    return W;
  }
  template <class T>
  static T* Find(TFSyncMain& W, const char* Name) {
    T* C = W.findChild<T*>(QString::fromLatin1(Name));
    EXPECT_NE(C, nullptr) << Name;
    return C;
  }
  static void Click(TFSyncMain& W, const char* Name) {
    QPushButton* B = Find<QPushButton>(W, Name);
    ASSERT_NE(B, nullptr);
    ASSERT_TRUE(B->isVisible() && B->isEnabled()) << Name;
    QTest::mouseClick(B, Qt::LeftButton);
  }
  static void Type(QLineEdit* E, const std::string& Text) {
    E->clear();
    QTest::keyClicks(E, QString::fromStdString(Text));
  }
  // Steps 1 to 5 with both folders and left to right; Mode is clicked on
  // step 3. AtEachStep sees each step as it is left.
  void StepsUpToTheName(TFSyncMain& W, QRadioButton* Mode, const std::function<void()>& AtEachStep = {}) {
    // Each step is saved as it is left (with --save-grabs).
    auto Grab = [&W, &AtEachStep] {
      SaveGrab(&W, "wizard-step" + std::to_string(W.WizardStep()));
      if (AtEachStep) AtEachStep();
    };
    TQuickSetupPage& F = W.WizardFields();
    Click(W, "btPerformNew");
    ASSERT_EQ(W.WizardStep(), 1);
    Type(F.edWizardLeftPath, Temp.Sub("left") + "/");
    Type(F.edWizardRightPath, Temp.Sub("right") + "/");
    Grab();
    Click(W, "btNext1");
    ASSERT_EQ(W.WizardStep(), 2);
    QTest::mouseClick(F.cbEasyLeftToRight, Qt::LeftButton, {}, QPoint(4, F.cbEasyLeftToRight->height() / 2));
    ASSERT_TRUE(F.cbEasyLeftToRight->isChecked());
    Grab();
    Click(W, "btNext2");
    ASSERT_EQ(W.WizardStep(), 3);
    QTest::mouseClick(Mode, Qt::LeftButton, {}, QPoint(4, Mode->height() / 2));
    ASSERT_TRUE(Mode->isChecked());
    Grab();
    Click(W, "btNext3");
    EXPECT_EQ(F.edEasyMasks->text().toStdString(), "(all)");
    Grab();
    Click(W, "btNext4");
    EXPECT_FALSE(F.cbEasySchedule->isChecked());
    Grab();
    Click(W, "btNext5");
    ASSERT_EQ(W.WizardStep(), 6);
  }
  // Answers the run's question before a deletion with "Delete this file"
  // and closes the results window, as a user would.
  void CloseModalsWhileRunning() {
    // A wizard run shows its preview first; the user starts it.
    TFSyncStatus::ShownObserver = [this](TFSyncStatus& Preview) {
      ++PreviewsShown;
      QTest::mouseClick(Preview.btStart, Qt::LeftButton);
    };
    closer_.setInterval(100);
    QObject::connect(&closer_, &QTimer::timeout, [this] {
      QWidget* M = QApplication::activeModalWidget();
      if (auto* Choice = qobject_cast<TFInfoChoice*>(M)) {
        Choices.push_back(Choice->lbMessage->text().toStdString());
        for (QRadioButton* B : Choice->ChoiceButtons())
          if (B->text() == QLatin1String("Delete this file")) B->setChecked(true);
        Choice->btOK->click();
      } else if (M != nullptr && M->objectName() == QLatin1String("FCopyingResult")) {
        M->close();
      }
    });
    closer_.start();
  }
  // "presets.ini" beside the program (mode 0644): left to right from the
  // base folder "/srv/base" to RightPath, with a run history when asked.
  std::string WritePresets(const WideString& RightPath, bool WithHistory) {
    const std::string Presets = Temp.Sub("bin/presets.ini");
    fs::create_directories(Temp.Sub("bin"));
    tProfile P(nullptr, u"default");
    P.LeftPath = u"?/srv/base";
    P.RightPath = RightPath;
    P.LeftToRight = true;
    if (WithHistory) {
      P.LastRun = P.LastSuccessfulRun = 46000;
      P.LastRunResult = u"3 copied";
    }
    std::string Options;
    P.GetOptionString(Options, true);
    testsupport::WriteFile(Presets, "[Profiles]\nopt_default=" + Options + "\n");
    EXPECT_EQ(::chmod(Presets.c_str(), 0644), 0);
    SetCommandLineArgs({Temp.Sub("bin/CorvelleSynchronizer"), "/INI=" + Cfg()});
    return Presets;
  }
  std::string Stored(const std::string& Name) {
    return ReadSettingsString("opt_" + EncodeIniKey(Utf8ToWide(Name)), "Profiles");
  }
  size_t RunLogs() {
    std::vector<std::string> Found;
    FindFiles(Temp.Sub("logs"), ".log", Found);
    return Found.size();
  }

  QtMainThread Main;
  RecordingPresenter Presenter;
  QTimer closer_;
  std::vector<std::string> Choices;
  int PreviewsShown = 0;
};

TEST_F(WizardTest, ANewUserMirrorsAFolderInSixStepsAndSaveRunRunsItOnce) {
  TFSyncMain& W = Shown();
  // A first start with no profiles: the welcome page, no overview tab.
  EXPECT_EQ(W.PageControl1->currentWidget(), W.tsWizard);
  EXPECT_EQ(W.WizardStep(), 0);
  EXPECT_FALSE(W.PageControl1->isTabVisible(W.PageControl1->indexOf(W.tsMultiple())));
  SaveGrab(&W, "wizard-welcome");
  StepsUpToTheName(W, W.WizardFields().rbWizExactMirror);
  Type(W.WizardFields().edEasyProfileName, "Photos");
  SaveGrab(&W, "wizard-step6");
  CloseModalsWhileRunning();
  Click(W, "btEasyRunNow");
  // The right folder equals the left; the stale file is gone.
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("right/a.jpg")), "alpha\n");
  EXPECT_TRUE(testsupport::ReadFile(Temp.Sub("right/sub/b.jpg")) == std::string(5000, 'b'));
  EXPECT_FALSE(fs::exists(Temp.Sub("right/stale.jpg")));
  const std::string Report = ReadSettingsString("rep_" + EncodeIniKey(u"Photos"), "Reports");
  EXPECT_FALSE(Report.empty());
  EXPECT_FALSE(ResultTextIndicatesProblem(Report)) << Report;
  // The run showed its preview first; the attended mirror asks before it
  // deletes.
  EXPECT_EQ(PreviewsShown, 1);
  EXPECT_EQ(Choices, std::vector<std::string>{"A file is to be deleted."});
  EXPECT_EQ(RunLogs(), 1u);
  EXPECT_EQ(W.WizardStep(), 0);
  // A second click within 3 seconds runs nothing.
  W.pcWizard->setCurrentIndex(6);
  Click(W, "btEasyRunNow");
  EXPECT_EQ(RunLogs(), 1u);
  closer_.stop();
  // The overview lists the profile.
  EXPECT_NE(std::find(W.ProfileNames.begin(), W.ProfileNames.end(), u"Photos"), W.ProfileNames.end());
  Window.reset();

  // Through the program: the stored profile runs unattended; a new file is
  // copied. (Unattended deletions need the mirror's unattended permissions,
  // which an unscheduled wizard profile leaves off.)
  testsupport::WriteFile(Temp.Sub("left/new.jpg"), "a new photo\n");
  const TRun R = RunProgram({"/INI=" + Cfg(), "/RUNX=Photos", "/S"}, ChildEnv(), Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("right/new.jpg")), "a new photo\n");
}

// Every page of the wizard as a user reaches it, the welcome page, the six
// steps and the list of saved profiles: no caption is a placeholder, shows a
// literal "&" or is cut, no control is cut or overlaps another, and the
// window lies inside its screen (a 1280x720 one at scale 1 and 2 in the
// SmallScreen tests).
TEST_F(WizardTest, EveryPageFitsSmallScreensWithWholeCaptions) {
  TFSyncMain& W = Shown();
  std::vector<std::string> Faults;
  int Seen = 0;
  std::vector<int> Walked;
  const auto Walk = [&] {
    QCoreApplication::processEvents();
    const std::string Where = "wizard-" + std::to_string(W.WizardStep());
    guitest::CheckCaptions(W.pcWizard->currentWidget(), Where, Faults, Seen);
    guitest::CheckPlacement(&W, Where, Faults);
    // The timer's minutes: a field for a few digits, not across the page.
    if (W.WizardStep() == 5) {
      EXPECT_LT(W.WizardFields().edEasyMinutes->width(), W.pcWizard->width() / 4);
    }
    Walked.push_back(W.WizardStep());
  };
  Walk();
  TQuickSetupPage& F = W.WizardFields();
  StepsUpToTheName(W, F.rbWizStandardCopying, Walk);
  Type(F.edEasyProfileName, "Photos");
  Walk();
  Click(W, "btEasySaveProfile");
  Click(W, "btEasyEdit");
  ASSERT_EQ(W.WizardStep(), 7);
  W.eltProfiles->setCurrentRow(0);
  Walk();
  EXPECT_EQ(Walked, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(guitest::CaptionFaultList(Faults), "");
  EXPECT_GT(Seen, 40) << "the walk met too few captions to mean anything";
}

TEST_F(WizardTest, TheStepsAndTheNameAreCheckedAndAnExistingProfileIsKeptOnNo) {
  TFSyncMain& W = Shown();
  TQuickSetupPage& F = W.WizardFields();
  // Cancel with both paths empty asks nothing and goes back to the welcome page.
  Click(W, "btPerformNew");
  Click(W, "btCancel1");
  EXPECT_TRUE(Presenter.Questions.empty());
  EXPECT_EQ(W.WizardStep(), 0);
  // Step 1 and 2 refuse to go on without paths or a direction.
  Click(W, "btPerformNew");
  Click(W, "btNext1");
  EXPECT_EQ(Presenter.Messages.back(), "Please specify a left hand path");
  Type(F.edWizardLeftPath, Temp.Sub("left"));
  Click(W, "btNext1");
  EXPECT_EQ(Presenter.Messages.back(), "Please specify a right hand path");
  Type(F.edWizardRightPath, Temp.Sub("right"));
  Click(W, "btNext1");
  Click(W, "btNext2");
  EXPECT_EQ(Presenter.Messages.back(), "Please specify at least one copying direction");
  EXPECT_EQ(W.WizardStep(), 2);
  F.cbEasyLeftToRight->setChecked(true);
  Click(W, "btNext2");
  Click(W, "btNext3");
  Click(W, "btNext4");
  // Minutes "0" are refused only with scheduling on.
  F.rbEasyRunEvery->setChecked(true);
  F.edEasyMinutes->setText(QStringLiteral("0"));
  Click(W, "btNext5");
  EXPECT_EQ(W.WizardStep(), 6);
  Click(W, "btPrev6");
  F.cbEasySchedule->setChecked(true);
  F.edEasyMinutes->setText(QStringLiteral("0"));
  Click(W, "btNext5");
  EXPECT_EQ(Presenter.Messages.back(), "The number of minutes between each timed invocation is not valid.");
  EXPECT_EQ(W.WizardStep(), 5);
  F.cbEasySchedule->setChecked(false);
  Click(W, "btNext5");

  // Names that are refused.
  struct Case {
    std::string Name, Message;
  } Cases[] = {{"   ", "Please specify a profile name"},
               {std::string("a\0b", 3), "Please specify a profile name"},
               {"a=b", "The profile name must not contain any equal signs."}};
  for (const Case& C : Cases) {
    F.edEasyProfileName->setText(QString::fromUtf8(C.Name.data(), static_cast<int>(C.Name.size())));
    Click(W, "btEasySaveProfile");
    EXPECT_EQ(Presenter.Messages.back(), C.Message);
    EXPECT_EQ(W.WizardStep(), 6);
  }
  // Leading blanks are kept. With e-mail notification on and no recipient
  // the save asks once; No switches notification off in the store.
  W.EmailOptions |= 1;
  Type(F.edEasyProfileName, "  Docs");
  Click(W, "btEasySaveProfile");
  EXPECT_FALSE(Stored("  Docs").empty());
  // The wizard closes; the status line says what became of the profile.
  EXPECT_EQ(W.statusBar()->currentMessage().toStdString(), "Saved \"  Docs\"");
  const auto MailQuestions = [&] {
    return std::count_if(Presenter.Questions.begin(), Presenter.Questions.end(),
                         [](const std::string& Q) { return Q.find("notified") != std::string::npos; });
  };
  EXPECT_EQ(MailQuestions(), 1);
  EXPECT_EQ(std::stoll(ReadMain("EmailOptions")) & 1, 0);
  // The same name again, answered No: nothing changes, the step stays.
  const std::string Before = Stored("  Docs");
  W.pcWizard->setCurrentIndex(2);
  F.cbEasyRightToLeft->setChecked(true);
  W.pcWizard->setCurrentIndex(6);
  F.edEasyProfileName->setText(QStringLiteral("  Docs"));
  Click(W, "btEasySaveProfile");
  EXPECT_TRUE(Presenter.Questions.back().rfind("A profile with this name exists already.", 0) == 0);
  EXPECT_EQ(W.WizardStep(), 6);
  EXPECT_EQ(Stored("  Docs"), Before);
  EXPECT_EQ(MailQuestions(), 1);
}

TEST_F(WizardTest, TheOptionRulesKeepTheStepsConsistent) {
  TFSyncMain& W = Shown();
  TQuickSetupPage& F = W.WizardFields();
  Click(W, "btPerformNew");
  // Exact Mirror right to left: the left side is adjusted, move detection
  // is on and cannot be changed.
  F.cbEasyRightToLeft->setChecked(true);
  F.rbWizExactMirror->setChecked(true);
  EXPECT_TRUE(F.cbEasyAdjustOnLeft->isChecked());
  EXPECT_TRUE(F.cbEasyDetectMoved->isChecked());
  EXPECT_FALSE(F.cbEasyDetectMoved->isEnabled());
  EXPECT_TRUE(W.Label42->text().contains(QStringLiteral("Exact Mirror Mode can be used")));
  EXPECT_TRUE(W.gbExactMirrorModeMay->isVisibleTo(W.gbExactMirrorModeMay->parentWidget()));
  // Standard Copying frees move detection again.
  F.rbWizStandardCopying->setChecked(true);
  EXPECT_TRUE(F.cbEasyDetectMoved->isEnabled());
  EXPECT_FALSE(F.btEasyConfigure->isEnabled());
  // Real time on an unscheduled profile schedules it at 02:00.
  F.cbEasyRealTime->setChecked(true);
  EXPECT_TRUE(F.cbEasySchedule->isChecked());
  EXPECT_NEAR(F.dtEasy->DateTime() - std::floor(F.dtEasy->DateTime()), 2.0 / 24.0, 1e-6);
  EXPECT_TRUE(F.rbEasyRunDaily->isEnabled());
  // "Run Every " with no minutes puts 60; minutes typed choose it.
  F.rbEasyRunDaily->setChecked(true);
  F.edEasyMinutes->clear();
  F.rbEasyRunEvery->setChecked(true);
  EXPECT_EQ(F.edEasyMinutes->text().toStdString(), "60");
  F.rbEasyRunDaily->setChecked(true);
  F.edEasyMinutes->setText(QStringLiteral("15"));
  EXPECT_TRUE(F.rbEasyRunEvery->isChecked());
  // Exact Mirror configured without deletions and overwriting falls back
  // to Standard Copying, its two options set again.
  F.rbWizExactMirror->setChecked(true);
  TFExactMirror& Em = *F.ExactMirror;
  QTimer::singleShot(200, [&] {
    Em.cbExactMirrorDeletes->setChecked(false);
    Em.cbExactMirrorOverwritesNewerFiles->setChecked(false);
    Em.accept();
  });
  F.btEasyConfigure->click();
  EXPECT_TRUE(F.rbWizStandardCopying->isChecked());
  EXPECT_TRUE(Em.cbExactMirrorDeletes->isChecked());
  EXPECT_TRUE(Em.cbExactMirrorOverwritesNewerFiles->isChecked());
}

TEST_F(WizardTest, TheModesMenuSwitchesAndTheModeSurvivesARestart) {
  {
    TFSyncMain& W = Shown();
    ASSERT_TRUE(W.WizardModeActive);
    W.acAdvancedMode->trigger();
    EXPECT_FALSE(W.WizardModeActive);
    for (QWidget* Tab : {W.tsMultiple(), W.tsScheduler})
      EXPECT_TRUE(W.PageControl1->isTabVisible(W.PageControl1->indexOf(Tab)));
    EXPECT_FALSE(W.PageControl1->isTabVisible(W.PageControl1->indexOf(W.tsWizard)));
    EXPECT_TRUE(W.acWizardMode->isVisible());
    W.close();
  }
  {
    TFSyncMain& W = Shown();
    EXPECT_FALSE(W.WizardModeActive) << "WizardMode=" << ReadMain("WizardMode");
    EXPECT_EQ(W.PageControl1->currentWidget(), W.tsMultiple());
    W.acWizardMode->trigger();
    EXPECT_TRUE(W.WizardModeActive);
    EXPECT_EQ(W.PageControl1->currentWidget(), W.tsWizard);
    for (QWidget* Tab : {W.tsMultiple(), W.tsScheduler})
      EXPECT_FALSE(W.PageControl1->isTabVisible(W.PageControl1->indexOf(Tab)));
    W.close();
  }
  TFSyncMain& W = Shown();
  EXPECT_TRUE(W.WizardModeActive);
}

TEST_F(WizardTest, TheSavedProfileListEditsAndRunsAndAReadOnlyStoreOnlyRuns) {
  TFSyncMain& W = Shown();
  TQuickSetupPage& F = W.WizardFields();
  StepsUpToTheName(W, F.rbWizStandardCopying);
  Type(F.edEasyProfileName, "Photos");
  Click(W, "btEasySaveProfile");
  EXPECT_EQ(W.WizardStep(), 0);
  EXPECT_FALSE(fs::exists(Temp.Sub("right/a.jpg")));

  Click(W, "btEasyEdit");
  ASSERT_EQ(W.WizardStep(), 7);
  ASSERT_EQ(W.eltProfiles->count(), 1);
  W.eltProfiles->setCurrentRow(0);
  SaveGrab(&W, "wizard-choose");
  Click(W, "btEasyEditProfile");
  EXPECT_EQ(W.WizardStep(), 1);
  EXPECT_EQ(F.edWizardLeftPath->text().toStdString(), Temp.Sub("left") + "/");
  EXPECT_TRUE(F.cbEasyLeftToRight->isChecked());

  ::ConfigReadOnly = true;
  W.pcWizard->setCurrentIndex(7);
  W.pcWizardChange();
  W.eltProfiles->setCurrentRow(0);
  EXPECT_FALSE(W.btEasyEditProfile->isEnabled());
  ASSERT_TRUE(W.btEasyRunProfile->isEnabled());
  CloseModalsWhileRunning();
  QTest::qWait(1100);  // Run is ignored within a second of the last save
  Click(W, "btEasyRunProfile");
  closer_.stop();
  EXPECT_EQ(PreviewsShown, 1);
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("right/a.jpg")), "alpha\n");
  EXPECT_EQ(W.WizardStep(), 0);
}

TEST_F(WizardTest, APresetBaseFolderMustBeGoneBelowAndAPresetOthersMayWriteIsIgnored) {
  TFSyncMain& W = Shown();
  // "presets.ini" beside the program: a left base folder and a run history.
  const std::string Presets = WritePresets(Utf8ToWide(Temp.Sub("right") + "/"), true);
  TQuickSetupPage& F = W.WizardFields();
  Click(W, "btPerformNew");
  EXPECT_EQ(F.edWizardLeftPath->text().toStdString(), "/srv/base");
  EXPECT_TRUE(F.cbEasyLeftToRight->isChecked());
  for (const char* Refused : {"/srv/base", "/srv/base/", "/srv"}) {
    F.edWizardLeftPath->setText(QString::fromLatin1(Refused));
    Click(W, "btNext1");
    EXPECT_EQ(Presenter.Messages.back(), "Please specify a subfolder for the left-hand path") << Refused;
    EXPECT_EQ(W.WizardStep(), 1) << Refused;
  }
  F.edWizardLeftPath->setText(QStringLiteral("/srv/base/a"));
  Click(W, "btNext1");
  EXPECT_EQ(W.WizardStep(), 2);
  W.pcWizard->setCurrentIndex(6);
  Type(F.edEasyProfileName, "Photos");
  Click(W, "btEasySaveProfile");
  tProfile Saved(nullptr, u"Photos");
  ASSERT_TRUE(Saved.ReadFromReg(false));
  EXPECT_EQ(Saved.LeftPath, u"/srv/base/a");
  EXPECT_EQ(Saved.LastRun, 0);
  EXPECT_TRUE(Saved.LastRunResult.empty());

  // Writable by others: the wizard starts from its own defaults.
  ASSERT_EQ(::chmod(Presets.c_str(), 0666), 0);
  Click(W, "btPerformNew");
  EXPECT_TRUE(F.edWizardLeftPath->text().isEmpty());
  EXPECT_FALSE(W.PresetsAvailable);
  F.edWizardLeftPath->setText(QStringLiteral("/srv"));
  F.edWizardRightPath->setText(QString::fromStdString(Temp.Sub("right")));
  Click(W, "btNext1");
  EXPECT_EQ(W.WizardStep(), 2);
}

// A branding with a destination list for one test; none afterwards.
struct BrandedDestinations {
  TForm1 Form;
  BrandedDestinations() {
    BrandingForm = &Form;
    ::Branding.DestinationNames = {"Cloud Backup", "Other Destination"};
    ::Branding.DestinationURLs = {"ftp://cloud.example/base", ""};
    Form.findChild<QPlainTextEdit*>(QStringLiteral("memDefaultFolders"))->setPlainText(QStringLiteral("documents\n"));
  }
  ~BrandedDestinations() {
    BrandingForm = nullptr;
    ::Branding.DestinationNames.clear();
    ::Branding.DestinationURLs.clear();
  }
  void Check(const char* Name) { Form.findChild<QCheckBox*>(QString::fromLatin1(Name))->setChecked(true); }
};

TEST_F(WizardTest, ABrandedDestinationTypeCompletesTheRightPathAndAsksForEncryption) {
  TFSyncMain& W = Shown();
  BrandedDestinations B;
  B.Check("cbAllUseZipAndEncryption");
  TQuickSetupPage& F = W.WizardFields();
  Click(W, "btPerformNew");
  ASSERT_FALSE(W.cbDestinationType->isHidden());
  EXPECT_EQ(W.cbDestinationType->currentText().toStdString(), "Cloud Backup");
  EXPECT_EQ(W.lbWizRightFolder->text().toStdString(), "Folder:");
  EXPECT_TRUE(F.edWizardRightPath->text().isEmpty()) << "quiet while the wizard resets";
  // Chosen by the user with an empty right path: the type's default folder.
  W.cbDestinationType->setCurrentIndex(1);
  W.cbDestinationType->setCurrentIndex(0);
  EXPECT_EQ(F.edWizardRightPath->text().toStdString(), "documents");
  SaveGrab(&W, "wizard-step1-destination");
  Type(F.edWizardLeftPath, Temp.Sub("left"));
  // No login for the remote side: one is asked for; Cancel goes on.
  std::string Asked;
  guitest::WhenDialogShown<TFUserAccount>([&](TFUserAccount& D) {
    Asked = D.Label3->text().toStdString();
    D.btCancel->click();
  });
  Click(W, "btNext1");
  ASSERT_EQ(W.WizardStep(), 2);
  EXPECT_NE(Asked.find("cloud.example"), std::string::npos) << Asked;
  EXPECT_TRUE(F.RightCredentials.empty());
  EXPECT_EQ(F.edWizardRightPath->text().toStdString(), "documents");
  EXPECT_EQ(WideToUtf8(F.RightBasePrefix), "ftp://cloud.example/base");
  EXPECT_EQ(W.RightInternetSettings.Protocol, 0);
  EXPECT_EQ(W.RightInternetSettings.Port, 21);
  F.cbEasyLeftToRight->setChecked(true);
  W.pcWizard->setCurrentIndex(6);
  Type(F.edEasyProfileName, "Cloud");

  // Required encryption: Cancel keeps the profile out, a phrase lets it in.
  for (bool Accept : {false, true}) {
    SCOPED_TRACE(Accept);
    bool Fixed = false;
    guitest::WhenDialogShown<TFEncryptionSettings>([&](TFEncryptionSettings& D) {
      Fixed = D.cbEncryption->isChecked() && !D.cbEncryption->isEnabled();
      D.edPhrase->setText(QStringLiteral("long phrase"));
      D.edRepeat->setText(QStringLiteral("long phrase"));
      (Accept ? D.btOK : D.btCancel)->click();
    });
    Click(W, "btEasySaveProfile");
    EXPECT_TRUE(Fixed);
    EXPECT_EQ(Stored("Cloud").empty(), !Accept);
    EXPECT_EQ(W.WizardStep(), Accept ? 0 : 6);
  }
  tProfile Saved(nullptr, u"Cloud");
  ASSERT_TRUE(Saved.ReadFromReg(false));
  EXPECT_EQ(WideToUtf8(Saved.RightPath), "ftp://cloud.example/base/documents");
  EXPECT_EQ(Saved.RightFTPSettings.Port, 21);
  EXPECT_EQ(Saved.EncryptionLevel, 6);
  EXPECT_TRUE(Saved.ZipFilesIndividually);

  // "Other Destination": the typed path stands alone.
  Click(W, "btPerformNew");
  W.cbDestinationType->setCurrentIndex(1);
  EXPECT_EQ(W.lbWizRightFolder->text().toStdString(), "Path / URL:");
  Type(F.edWizardLeftPath, Temp.Sub("left"));
  Type(F.edWizardRightPath, Temp.Sub("right"));
  Click(W, "btNext1");
  EXPECT_EQ(W.WizardStep(), 2);
  EXPECT_TRUE(F.RightBasePrefix.empty());
}

TEST_F(WizardTest, ThePresetsReachTheEditorAndAStoredDefaultLoginIsOfferedAndStoredBack) {
  TFSyncMain& W = Shown();
  (void)WritePresets(u"ftp://files.example/backup", false);

  // The editor's new profile starts from the presets, below the base.
  std::string EditorLeft, EditorRoot;
  guitest::WhenDialogShown<TFJob>([&](TFJob& J) {
    EditorLeft = J.edLeftPath->text().toStdString();
    EditorRoot = WideToUtf8(J.PresetLeftRoot);
    J.reject();
  });
  W.NewProfileClick();
  EXPECT_EQ(EditorLeft, "/srv/base");
  EXPECT_EQ(EditorRoot, "/srv/base");

  // The wizard: the stored default login goes into the remote side.
  WriteMain("RightDefCred", ScrambleString("bob:old", true));
  TQuickSetupPage& F = W.WizardFields();
  Click(W, "btPerformNew");
  EXPECT_EQ(WideToUtf8(F.RightCredentials), "bob:old");
  EXPECT_TRUE(W.RightDefaultCredentialsOffered);
  EXPECT_FALSE(W.LeftDefaultCredentialsOffered) << "the left side is local";
  F.RightCredentials = u"bob:new";
  F.edWizardLeftPath->setText(QStringLiteral("/srv/base/a"));
  F.cbEasyLeftToRight->setChecked(true);
  W.pcWizard->setCurrentIndex(6);
  Type(F.edEasyProfileName, "Offsite");
  Click(W, "btEasySaveProfile");
  ASSERT_FALSE(Stored("Offsite").empty());
  const std::string Raw = ReadMain("RightDefCred");
  EXPECT_EQ(Raw.find("bob"), std::string::npos) << "stored scrambled";
  EXPECT_EQ(UnscrambleString(Raw), "bob:new");
  EXPECT_EQ(testsupport::ReadFile(Cfg()).find("bob:new"), std::string::npos);
}

TEST_F(WizardTest, TheChoicePageDeletesAndRestoresAndSelectedFoldersFallBackToAll) {
  TFSyncMain& W = Shown();
  for (const char16_t* Name : {u"Alpha", u"Beta", u"Gamma"}) {
    tProfile P(nullptr, Name);
    P.LeftPath = Utf8ToWide(Temp.Sub("left") + "/");
    P.RightPath = Utf8ToWide(Temp.Sub("right") + "/");
    P.LeftToRight = true;
    P.SaveToReg();
  }
  ScriptedPresenter Scripted;
  SetUserPresenter(&Scripted);
  Click(W, "btEasyEdit");
  ASSERT_EQ(W.eltProfiles->count(), 3);
  W.eltProfiles->setCurrentRow(1);
  Scripted.Answers = {TUserAnswer::No};
  Click(W, "btEasyDeleteProfile");
  EXPECT_FALSE(Stored("Beta").empty()) << "No keeps it";
  Scripted.Answers = {TUserAnswer::Yes};
  Click(W, "btEasyDeleteProfile");
  ASSERT_EQ(Scripted.Questions.size(), 2u);
  EXPECT_EQ(Scripted.Questions.back(), "Delete profile \"Beta\" ?");
  EXPECT_TRUE(Stored("Beta").empty());
  ASSERT_EQ(W.eltProfiles->count(), 2);
  ASSERT_NE(W.eltProfiles->currentItem(), nullptr);
  EXPECT_EQ(W.eltProfiles->currentItem()->text().toStdString(), "Alpha") << "the row above";
  // The overview follows at once.
  std::vector<std::string> Overview;
  for (QTreeWidgetItem* Row : W.ProfileOverview()->RowsInDisplayOrder())
    if (W.IsProfileRow(Row)) Overview.push_back(WideToUtf8(W.ProfileNameOfRow(Row)));
  EXPECT_EQ(Overview, (std::vector<std::string>{"Alpha", "Gamma"}));

  // Restore: the restore wizard for the chosen profile, then the welcome page.
  std::string Caption;
  guitest::WhenDialogShown<TFRestoreWizard>([&](TFRestoreWizard& R) {
    Caption = R.edProfileName->text().toStdString();
    R.reject();
  });
  Click(W, "btWizRestore");
  EXPECT_EQ(Caption, "Alpha (restore)");
  EXPECT_EQ(W.WizardStep(), 0);

  // A read-only store: no Delete.
  ::ConfigReadOnly = true;
  Click(W, "btEasyEdit");
  W.eltProfiles->setCurrentRow(0);
  EXPECT_FALSE(W.btEasyDeleteProfile->isEnabled());
  ::ConfigReadOnly = false;
  Click(W, "btChooseCancel");

  // "Selected Folders...": the editor's subfolder choice for the wizard's
  // paths; cancelled with nothing chosen, All is checked again.
  TQuickSetupPage& F = W.WizardFields();
  Click(W, "btPerformNew");
  F.edWizardLeftPath->setText(QString::fromStdString(Temp.Sub("left")));
  F.edWizardRightPath->setText(QString::fromStdString(Temp.Sub("right")));
  Click(W, "btNext1");
  ASSERT_EQ(W.WizardStep(), 2);
  std::string EditorLeft;
  bool Locked = false;
  guitest::WhenModalShown([&](QWidget* M) {
    EditorLeft = W.FJob().edLeftPath->text().toStdString();
    Locked = !F.rbWizAllSubfolders->isEnabled() && !F.cbEasyLeftToRight->isEnabled();
    static_cast<QDialog*>(M)->reject();
  });
  QTest::mouseClick(F.rbWizSelectedSubfolders, Qt::LeftButton, {}, QPoint(4, F.rbWizSelectedSubfolders->height() / 2));
  EXPECT_EQ(EditorLeft, Temp.Sub("left"));
  EXPECT_TRUE(Locked);
  EXPECT_TRUE(F.rbWizAllSubfolders->isChecked());
  EXPECT_TRUE(F.rbWizAllSubfolders->isEnabled() && F.cbEasyLeftToRight->isEnabled());
  SetUserPresenter(&Presenter);
}

TEST_F(WizardTest, TheRemoteSettingsButtonShowsTheInternetSettingsForTheSide) {
  TFSyncMain& W = Shown();
  TQuickSetupPage& F = W.WizardFields();
  Click(W, "btPerformNew");
  F.edWizardRightPath->setText(QStringLiteral("sftp://host.example/backup"));
  F.RightCredentials = u"ann:pw";
  for (const char* Button : {"btWizFTPR", "btWizardBrowseRight"}) {
    SCOPED_TRACE(Button);
    bool Opened = false;
    guitest::WhenModalShown([&](QWidget* M) {
      // The remote settings, or the online chooser of the same connection.
      Opened = true;
      if (auto* D = qobject_cast<QDialog*>(M)) D->reject();
    });
    Click(W, Button);
    EXPECT_TRUE(Opened) << "a remote path is browsed online";
    guitest::StopPendingPolls();
    EXPECT_EQ(F.edWizardRightPath->text().toStdString(), "sftp://host.example/backup") << "Cancel keeps the path";
    EXPECT_EQ(WideToUtf8(F.RightCredentials), "ann:pw");
  }
}

TEST_F(WizardTest, TheEditorCompletesANewProfilesRightPathAndLeavesStoredPathsAlone) {
  TFSyncMain& W = Shown();
  tProfile Local(nullptr, u"Local");
  Local.LeftPath = Utf8ToWide(Temp.Sub("left"));
  Local.RightPath = Utf8ToWide(Temp.Sub("right"));
  Local.LeftToRight = true;
  Local.SaveToReg();
  BrandedDestinations B;

  // A new profile: the first destination type with its default folder.
  bool BoxShown = false;
  std::string Type, RightShown;
  guitest::WhenDialogShown<TFJob>([&](TFJob& J) {
    BoxShown = !J.cbDestinationType->isHidden();
    Type = J.cbDestinationType->currentText().toStdString();
    RightShown = J.edRightPath->text().toStdString();
    J.edProfileName->setText(QStringLiteral("Cloud Job"));
    J.edLeftPath->setText(QString::fromStdString(Temp.Sub("left")));
    J.cbLeftToRight->setChecked(true);
    J.btOK->click();
  });
  W.NewProfileClick();
  EXPECT_TRUE(BoxShown);
  EXPECT_EQ(Type, "Cloud Backup");
  EXPECT_EQ(RightShown, "documents");
  tProfile Saved(nullptr, u"Cloud Job");
  ASSERT_TRUE(Saved.ReadFromReg(false));
  EXPECT_EQ(WideToUtf8(Saved.RightPath), "ftp://cloud.example/base/documents");
  EXPECT_EQ(Saved.RightFTPSettings.Protocol, 0);
  EXPECT_EQ(Saved.RightFTPSettings.Port, 21);

  // Stored profiles, even after a new profile left the box filled: a path
  // in a destination shows that destination and the rest of the path, any
  // other the whole path and no box; OK keeps the right path as it was.
  struct Stored {
    const char16_t* Name;
    bool Hidden;
    std::string Type, Right;
  };
  for (const Stored& C : {Stored{u"Local", true, "", Temp.Sub("right")},
                          Stored{u"Cloud Job", false, "Cloud Backup", "documents"}}) {
    const char16_t* Name = C.Name;
    SCOPED_TRACE(WideToUtf8(Name));
    tProfile Before(nullptr, Name);
    ASSERT_TRUE(Before.ReadFromReg(false));
    bool Hidden = false;
    guitest::WhenDialogShown<TFJob>([&](TFJob& J) {
      Hidden = J.cbDestinationType->isHidden();
      Type = J.cbDestinationType->currentText().toStdString();
      RightShown = J.edRightPath->text().toStdString();
      J.btOK->click();
    });
    EXPECT_TRUE(W.EditProfile(Name));
    EXPECT_EQ(Hidden, C.Hidden);
    if (!C.Hidden) {
      EXPECT_EQ(Type, C.Type);
    }
    EXPECT_EQ(RightShown, C.Right);
    tProfile After(nullptr, Name);
    ASSERT_TRUE(After.ReadFromReg(false));
    EXPECT_EQ(WideToUtf8(After.RightPath), WideToUtf8(Before.RightPath));
  }
}

TEST_F(WizardTest, TheProgramWideLoginFillsStepOneAndTheUserNameShowsInTheBase) {
  TFSyncMain& W = Shown();
  TQuickSetupPage& F = W.WizardFields();
  struct Restore {
    ~Restore() {
      ::Branding.SingleRemoteAccount = false;
      GlobalFTPUser.clear();
      GlobalFTPPassword.clear();
    }
  } Guard;
  ::Branding.SingleRemoteAccount = true;
  GlobalFTPUser = u"ann";
  GlobalFTPPassword = u"pw";
  Click(W, "btPerformNew");
  F.edWizardLeftPath->setText(QString::fromStdString(Temp.Sub("left")));
  F.edWizardRightPath->setText(QStringLiteral("sftp://host.example/backup"));
  bool Asked = false;
  guitest::WhenDialogShown<TFUserAccount>([&](TFUserAccount& D) {
    Asked = true;
    D.btCancel->click();
  });
  Click(W, "btNext1");
  guitest::StopPendingPolls();
  EXPECT_EQ(W.WizardStep(), 2);
  EXPECT_FALSE(Asked) << "the program-wide login is used";
  EXPECT_EQ(WideToUtf8(F.RightCredentials), "ann:pw");

  // A base with "/$user": the remote settings show the user's folder, the
  // base keeps the mark, Cancel and OK alike.
  W.pcWizard->setCurrentIndex(0);
  Click(W, "btPerformNew");
  F.RightBasePrefix = u"sftp://host.example/home/$user";
  F.edWizardRightPath->setText(QStringLiteral("backup"));
  F.RightCredentials = u"bob:secret";
  for (bool Accept : {false, true}) {
    SCOPED_TRACE(Accept);
    std::string Folder;
    guitest::WhenDialogShown<TFSyncFTP>([&](TFSyncFTP& D) {
      Folder = D.edFolder->text().toStdString();
      if (Accept)
        D.accept();
      else
        D.reject();
    });
    Click(W, "btWizFTPR");
    EXPECT_NE(Folder.find("home/bob/backup"), std::string::npos) << Folder;
    EXPECT_EQ(WideToUtf8(F.RightBasePrefix), "sftp://host.example/home/$user");
    EXPECT_EQ(F.edWizardRightPath->text().toStdString(), "backup");
    EXPECT_EQ(WideToUtf8(F.RightCredentials), "bob:secret");
  }
}

// A branding file reduces the wizard as its design switches say: the
// welcome line names the product, a remote-only branding renames the
// folders and directions, the remote buttons go, step 2 only chooses
// subfolders (a new profile then backs up left to right), step 3 offers no
// operation modes or moved-file detection; every caption fits. Without a
// branding the wizard keeps all of it.
TEST_F(WizardTest, ABrandingFileReducesTheWizardAndItsCaptionsFit) {
  for (const bool Branded : {false, true}) {
    SCOPED_TRACE(Branded);
    std::unique_ptr<TForm1> Form;
    if (Branded) {
      const std::string File = Temp.Sub("Acme.brd");
      testsupport::WriteFile(File,
                             "UTF8='YES';\n"
                             "CustomizeForm.edProductName.Text := 'Acme Backup';\n"
                             "CustomizeForm.cbLocalCopying.Checked := false;\n");
      Form.reset(LoadBrandingForm(File, nullptr));
      ASSERT_NE(Form, nullptr);
    }
    BrandingForm = Form.get();
    TFSyncMain& W = Shown();
    TQuickSetupPage& F = W.WizardFields();
    const auto Text = [&W](const char* Name) {
      QLabel* L = Find<QLabel>(W, Name);
      return L != nullptr ? L->text().toStdString() : std::string();
    };
    EXPECT_EQ(Text("Label31"), Branded ? "Welcome to Acme Backup" : "Welcome to Corvelle File Synchronizer");
    EXPECT_EQ(Text("lbWizLeftFolder"), Branded ? "Local folder:" : "Left Path / URL:");
    EXPECT_EQ(W.lbWizRightFolder->text().toStdString(), Branded ? "Backup location:" : "Right Path / URL:");
    EXPECT_EQ(F.cbEasyLeftToRight->text().toStdString(), Branded ? "Backup (Upload)" : "&Left To Right");
    EXPECT_EQ(F.cbEasyRightToLeft->text().toStdString(), Branded ? "Restore (Download)" : "&Right To Left");
    std::vector<std::string> Faults;
    int Seen = 0;
    for (int Step = 0; Step <= 3; ++Step) {
      W.pcWizard->setCurrentIndex(Step);
      W.pcWizardChange();
      QCoreApplication::processEvents();
      guitest::CheckCaptions(W.pcWizard->widget(Step), "step " + std::to_string(Step), Faults, Seen);
      if (Step == 1) {
        for (const char* Name : {"btWizFTPL", "btWizFTPR"}) EXPECT_EQ(Find<QPushButton>(W, Name)->isVisible(), !Branded);
      }
      if (Step == 2) {
        EXPECT_EQ(F.cbEasyLeftToRight->isVisible(), !Branded);
        EXPECT_EQ(F.cbEasyRightToLeft->isVisible(), !Branded);
        EXPECT_EQ(F.cbEasyLeftToRight->isChecked(), Branded) << "hidden directions: left to right";
        EXPECT_EQ(W.pcWizard->widget(2)->findChild<QLabel*>(QStringLiteral("lbWizStep2Explanation")) != nullptr, Branded);
      }
      if (Step == 3) {
        for (QWidget* C : std::vector<QWidget*>{W.gbSyncOperation, F.btEasyConfigure, F.cbEasyDetectMoved,
                                                W.lbAdjustLocationOn, F.rbEasyAdjustAuto})
          EXPECT_EQ(C->isVisible(), !Branded) << C->objectName().toStdString();
      }
    }
    EXPECT_EQ(guitest::CaptionFaultList(Faults), "");
    EXPECT_GT(Seen, 15);
    Window.reset();
    BrandingForm = nullptr;
    ::Branding = TBrandingValues();
    SetSettingsBaseName("CorvelleSynchronizer");
    SetShortProductName("CorvelleSynchronizer");
    SetLongProductName("Corvelle File Synchronizer");
  }
}

TEST_F(WizardTest, BrandingDefaultsApplyOnEnteringStepsTwoAndThreeOfANewProfile) {
  TFSyncMain& W = Shown();
  TQuickSetupPage& F = W.WizardFields();
  struct Case {
    const char* Name;
    const char* Switch;
    bool BackupServer, Editing;
    const char* Right;
    bool WantLeftToRight, WantLodestate, WantUnchanged;
  };
  for (const Case& C : std::vector<Case>{
           {"plain branding", nullptr, false, false, "/srv/r", false, false, false},
           {"backup server", nullptr, true, false, "/srv/r", true, false, false},
           {"automatic Lodestate", "cbAutoLodestate", false, false, "/srv/r", false, true, false},
           {"automatic Lodestate, existing profile", "cbAutoLodestate", false, true, "/srv/r", false, false, false},
           {"unchanged files, remote", "cbAutoDetectUnchangedForWebDAV", false, false, "https://dav.example/x", false,
            false, true},
           {"unchanged files, local", "cbAutoDetectUnchangedForWebDAV", false, false, "/srv/r", false, false,
            false}}) {
    SCOPED_TRACE(C.Name);
    TForm1 Form;
    BrandingForm = &Form;
    if (C.Switch != nullptr) Form.findChild<QCheckBox*>(QString::fromLatin1(C.Switch))->setChecked(true);
    ::Branding.BrandedServerURL = C.BackupServer ? "backup.example/base" : "";
    W.pcWizard->setCurrentIndex(0);
    Click(W, "btPerformNew");
    W.EditingExisting = C.Editing;
    W.FLodestate().cbDetectUnchangedRight->setChecked(false);
    W.FLodestate().cbDetectServerSizeMods->setChecked(true);
    F.edWizardRightPath->setText(QString::fromLatin1(C.Right));
    W.pcWizard->setCurrentIndex(2);
    W.pcWizardChange();
    EXPECT_EQ(F.cbEasyLeftToRight->isChecked(), C.WantLeftToRight);
    F.cbEasyLeftToRight->setChecked(true);
    F.cbEasyRightToLeft->setChecked(true);
    W.pcWizard->setCurrentIndex(3);
    W.pcWizardChange();
    EXPECT_EQ(F.rbWizLodestate->isChecked(), C.WantLodestate);
    EXPECT_EQ(W.FLodestate().cbDetectUnchangedRight->isChecked(), C.WantUnchanged);
    EXPECT_EQ(W.FLodestate().cbDetectServerSizeMods->isChecked(), !C.WantUnchanged);
    BrandingForm = nullptr;
    ::Branding.BrandedServerURL.clear();
  }
}

}  // namespace

namespace {

// The mode step of a two-way profile names the conflict rule and the
// deletion rule it will store, one line each, with the defaults ("Copy
// Latest Version", "Ignore"); a change there is what the two-way settings
// dialog holds and what the profile stores, and a change in the dialog shows
// on the step.
TEST_F(WizardTest, TheTwoWayStepShowsAndChangesTheConflictAndDeletionRules) {
  TFSyncMain& W = Shown();
  std::string Conflict, Deletion;
  bool Visible = false, HiddenForMirror = false;
  TFLodestate& Rules = W.FLodestate();
  StepsUpToTheName(W, W.WizardFields().rbWizLodestate, [&] {
    if (W.WizardStep() != 3) return;
    auto* C = Find<QComboBox>(W, "cbWizConflictRule");
    auto* D = Find<QComboBox>(W, "cbWizDeletionRule");
    ASSERT_TRUE(C != nullptr && D != nullptr);
    Visible = C->isVisible() && D->isVisible();
    Conflict = C->currentText().toStdString();
    Deletion = D->currentText().toStdString();
    W.WizardFields().rbWizExactMirror->setChecked(true);
    HiddenForMirror = !C->isVisible();
    W.WizardFields().rbWizLodestate->setChecked(true);
    C->setCurrentIndex(C->findText(QStringLiteral("Prompt")));
    D->setCurrentIndex(D->findText(QStringLiteral("Copy Back From Other Side")));
    EXPECT_EQ(Rules.rgDateConflicts->ItemIndex(), 5);
    EXPECT_EQ(Rules.rbDeletions->ItemIndex(), 0);
    Rules.rbDeletions->SetItemIndex(2);  // in the dialog: the step follows
    EXPECT_EQ(D->currentText().toStdString(), "Move Into Folder For Deleted Files");
    Rules.rbDeletions->SetItemIndex(0);
  });
  EXPECT_TRUE(Visible);
  EXPECT_TRUE(HiddenForMirror);
  EXPECT_EQ(Conflict, "Copy Latest Version");
  EXPECT_EQ(Deletion, "Ignore");
  Type(W.WizardFields().edEasyProfileName, "TwoWay");
  Click(W, "btEasySaveProfile");
  tProfile P(nullptr, u"TwoWay");
  ASSERT_TRUE(P.ReadFromReg(false));
  EXPECT_TRUE(P.Lodestate);
  EXPECT_EQ(P.DateConflictAction, TDCActions::dcaPrompt);
  EXPECT_EQ(P.DeletedFileAction, TSCActions::scaCopyAsUsual);
}

}  // namespace
