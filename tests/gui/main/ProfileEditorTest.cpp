// The profile editor driven from the main window as a user would: a new
// profile made by clicks is stored like ADD with the same values and runs;
// the checks on OK in their order; the categories; the values of a new
// profile and the enabling rules; renames and copies; the program password;
// and scheduling the checked profiles.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QTest>
#include <QListWidget>
#include <QTabWidget>
#include <QRegularExpression>
#include <QAbstractButton>
#include <QLabel>
#include <QTreeWidget>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/profile/SyncProfileInfoClass.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_settings.h"
#include "gui/CopyingStatus.h"
#include "gui/GetInput.h"
#include "gui/SyncStatus.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvMainFormCommon.h"
#include "gui/main/TarvScheduler.h"
#include "gui/settings/TarvAbout.h"
#include "gui/settings/TarvMoveSettings.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"
#include "filesystem/SyncFileStuff_services.h"
#include "scheduling/SyncScheduler.h"

namespace {

// Ticking "Real Time Synchronization..." opens the real-time dialog, which
// is confirmed with real time on.
void TickRealTime(TFJob& J) {
  guitest::WhenModalShown([](QWidget* Modal) {
    auto* D = qobject_cast<TFRealTimeSettings*>(Modal);
    ASSERT_NE(D, nullptr);
    D->btOK->click();
  });
  J.Box("cbMonitorChanges")->setChecked(true);
  EXPECT_TRUE(J.Box("cbMonitorChanges")->isChecked());
}

namespace fs = std::filesystem;

double Hms(int H, int M, int S) { return (H * 3600.0 + M * 60.0 + S) / 86400.0; }

class ProfileEditorTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    SetUserPresenter(&Presenter);
    fs::create_directories(Temp.Sub("left/sub"));
    fs::create_directories(Temp.Sub("right"));
    testsupport::WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
    testsupport::WriteFile(Temp.Sub("left/sub/b.txt"), "beta\n");
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    SetUserPresenter(nullptr);
  }
  std::string Left() const { return Temp.Sub("left") + "/"; }
  std::string Right() const { return Temp.Sub("right") + "/"; }
  static QAction* Action(TFSyncMain& W, const char* Name) {
    return W.findChild<QAction*>(QString::fromLatin1(Name), Qt::FindDirectChildrenOnly);
  }
  static std::string Options(const std::string& Name) {
    return ReadSettingsString("opt_" + EncodeIniKey(Utf8ToWide(Name)), "Profiles");
  }
  // Every setting of a profile by key, as text.
  static std::map<std::string, std::string> Settings(tProfile& P) {
    TFieldInfoUse Table(P);
    std::map<std::string, std::string> Out;
    for (int32_t I = 0; I < P.FieldCount(); ++I) Out[P.FieldKey(I)] = WideToUtf8(P.GetFieldAsString(I, true));
    return Out;
  }
  // Opens a new profile in the editor, lets Fill set it up, then presses OK
  // (and Cancel when the editor stays open). True when it closed with OK.
  bool NewProfile(TFSyncMain& W, const std::function<void(TFJob&)>& Fill) {
    bool ClosedWithOk = false;
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* Job = qobject_cast<TFJob*>(Modal);
      ASSERT_NE(Job, nullptr);
      Fill(*Job);
      QTest::mouseClick(Job->btOK, Qt::LeftButton);
      ClosedWithOk = !Job->isVisible();
      if (Job->isVisible()) QTest::mouseClick(Job->btCancel, Qt::LeftButton);
    });
    Action(W, "acNewProfile")->trigger();
    return ClosedWithOk;
  }
  void Basic(TFJob& Job, const char* Name = "Docs") {
    Job.edProfileName->setText(QString::fromLatin1(Name));
    Job.edLeftPath->setText(QString::fromStdString(Left()));
    Job.edRightPath->setText(QString::fromStdString(Right()));
  }
  RecordingPresenter Presenter{true};
};

// New Profile opens on "Schedule" with the name focused; a profile made by
// clicks is listed, stores what ADD stores for the same values, and runs.
TEST_F(ProfileEditorTest, NewProfileByClicksIsStoredLikeAddAndRuns) {
  TFSyncMain& W = Make();
  int Category = -1;
  std::string Page;
  bool NameFocused = false;
  const TDateTime ClicksFrom = NowLocal();
  const bool Ok = NewProfile(W, [&](TFJob& Job) {
    Category = Job.lbAdvanced->currentRow();
    Page = Job.pgAdvanced->currentWidget()->objectName().toStdString();
    NameFocused = Job.focusWidget() == Job.edProfileName;
    QTest::keyClicks(Job.edProfileName, QStringLiteral("Docs"));
    QTest::keyClicks(Job.edLeftPath, QString::fromStdString(Left()));
    QTest::keyClicks(Job.edRightPath, QString::fromStdString(Right()));
    if (Job.cbRightToLeft->isChecked()) Job.cbRightToLeft->click();
    if (!Job.cbLeftToRight->isChecked()) Job.cbLeftToRight->click();
    Job.rbExactMirror->click();
  });
  ASSERT_TRUE(Ok) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
  const TDateTime ClicksTo = NowLocal();
  EXPECT_EQ(Category, 0);
  EXPECT_EQ(Page, "tsSchedule");
  EXPECT_TRUE(NameFocused);
  EXPECT_NE(W.ProfileRowNamed(u"Docs"), nullptr);
  const std::string ByClicks = Options("Docs");
  ASSERT_FALSE(ByClicks.empty());
  // Opened again by a double-click in the overview, it shows what was
  // typed, and OK without a change keeps every setting. (The first reading
  // of a new profile's option string fills the internet records' zero
  // ports and block sizes with their defaults; from then on OK without a
  // change keeps the string byte for byte.)
  {
    auto ReopenAndOk = [&] {
      std::string ShownRight;
      guitest::WhenModalShown([&](QWidget* Modal) {
        auto* Job = qobject_cast<TFJob*>(Modal);
        ASSERT_NE(Job, nullptr);
        ShownRight = Job->edRightPath->text().toStdString();
        QTest::mouseClick(Job->btOK, Qt::LeftButton);
      });
      emit W.ProfileOverview()->itemDoubleClicked(W.SelectProfileRow(u"Docs"), 0);
      EXPECT_EQ(ShownRight, Right());
      return Options("Docs");
    };
    const std::string Once = ReopenAndOk();
    tProfile A(nullptr, u"Docs"), B(nullptr, u"Docs");
    A.SetOptionString(ByClicks);
    B.SetOptionString(Once);
    EXPECT_EQ(Settings(A), Settings(B));
    EXPECT_EQ(ReopenAndOk(), Once);
  }
  // The same profile through ADD. Where a new profile in the editor differs
  // from the stored defaults of the settings table, the values are named.
  const std::string Other = Temp.Sub("add.cfg");
  std::vector<std::string> Add = {"ADD", "/INI=" + Other, "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(),
                                  "/MODE=EXACTMIRROR", "LeftToRight",
                                  // the two waiting options and the re-run after a file-list error
                                  "/WaitForAccess=No", "/TolerateDisconnections=No", "/RetryFileList=No",
                                  // "Run Only Once" of a new profile's schedule
                                  "/Days=0",
                                  // the size filter's upper end as the page shows it, "64G"
                                  "/MaxSize=64000000000",
                                  // the monitoring delay of 20 seconds
                                  "/MonitoringIntervalSeconds=20",
                                  // Exact Mirror left to right adjusts moved files on the right
                                  "/MovedFileAction=mvaAdjustOnRight",
                                  // owner and permissions copied
                                  "/SecurityFlag=85"};
  const TDateTime AddFrom = NowLocal();
  programtest::TRun R = programtest::RunProgram(Add, ChildEnv(), Temp.Path());
  ASSERT_EQ(R.Status, 0) << R.Err;
  const TDateTime AddTo = NowLocal();
  const std::string ByAdd = programtest::StoredValue(Other, "Profiles", "opt_Docs");
  ASSERT_EQ(ByAdd.size(), ByClicks.size());
  // Each save stamps the moment its settings changed (16 characters from
  // position 1737): each stamp lies within its own save, and with the same
  // stamp the two strings are equal byte for byte.
  {
    tProfile A(nullptr, u"A"), B(nullptr, u"B");
    A.SetOptionString(ByClicks);
    B.SetOptionString(ByAdd);
    const double Slack = 2e-6;  // the stamp keeps six decimals of a day
    EXPECT_GE(A.ScheduleCalculatedAt, ClicksFrom - Slack);
    EXPECT_LE(A.ScheduleCalculatedAt, ClicksTo + Slack);
    EXPECT_GE(B.ScheduleCalculatedAt, AddFrom - Slack);
    EXPECT_LE(B.ScheduleCalculatedAt, AddTo + Slack);
    // The complete-copy threshold (position 612) has no setting that ADD
    // could name: a new profile in the editor has 90, one made by ADD the
    // profile's own 0.
    EXPECT_EQ(A.CompleteCopyThreshold, 90);
    EXPECT_EQ(B.CompleteCopyThreshold, 0);
  }
  std::string Clicks = ByClicks;
  Clicks.replace(1736, 16, ByAdd, 1736, 16);
  Clicks[611] = ByAdd[611];
  if (ByAdd != Clicks) {
    tProfile A(nullptr, u"A"), B(nullptr, u"B");
    A.SetOptionString(ByClicks);
    B.SetOptionString(ByAdd);
    std::string Diff;
    const auto SA = Settings(A), SB = Settings(B);
    for (const auto& [Key, Value] : SA)
      if (SB.at(Key) != Value) Diff += Key + ": clicks " + Value + ", ADD " + SB.at(Key) + "\n";
    for (size_t I = 0; I < ByAdd.size(); ++I)
      if (ByAdd[I] != Clicks[I])
        Diff += std::to_string(I) + ": clicks '" + Clicks[I] + "', ADD '" + ByAdd[I] + "'\n";
    ADD_FAILURE() << Diff;
  }

  // Run copies, and the run stores when it ran; the rest of the profile
  // stays as it was.
  FlushSettingsFile(false, false);
  const TDateTime RunFrom = NowLocal();
  R = programtest::RunProgram({"/INI=" + Cfg(), "/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")},
                              ChildEnv(), Temp.Path());
  const TDateTime RunTo = NowLocal();
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("right/sub/b.txt")), "beta\n");
  const std::string AfterRun = programtest::StoredValue(Cfg(), "Profiles", "opt_Docs");
  ASSERT_EQ(AfterRun.size(), ByClicks.size());
  tProfile Ran(nullptr, u"Ran"), Before(nullptr, u"Before");
  Ran.SetOptionString(AfterRun);
  Before.SetOptionString(ByClicks);
  EXPECT_EQ(Before.LastRun, 0.0);
  EXPECT_GE(Ran.LastRun, RunFrom - 1.0 / 86400);
  EXPECT_LE(Ran.LastRun, RunTo + 1.0 / 86400);
  EXPECT_NEAR(Ran.LastSuccessfulRun, Ran.LastRun, 1.0 / 86400) << "the copy succeeded";  // kept to the second
  EXPECT_EQ(Ran.NextDateTime, Before.NextDateTime);
  EXPECT_TRUE(Ran.LeftPath == Before.LeftPath && Ran.RightPath == Before.RightPath && Ran.IsExactMirror());

  // Run from the overview: the preview is started, the results window
  // closed, and the new file arrives.
  testsupport::WriteFile(Temp.Sub("left/c.txt"), "gamma\n");
  TFSyncMain& Again = Make();
  Again.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return Again.isVisible(); }));
  Again.UpdateProfileList(WideString(), false, true, NowLocal(), false, nullptr, true);
  ASSERT_NE(Again.SelectProfileRow(u"Docs"), nullptr);
  bool Previewed = false, Results = false;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    Previewed = true;
    QTest::mouseClick(Preview.btStart, Qt::LeftButton);
  };
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* R = qobject_cast<TFCopyingResult*>(Modal);
    ASSERT_NE(R, nullptr) << Modal->metaObject()->className();
    Results = true;
    QTest::mouseClick(R->btOK, Qt::LeftButton);
  });
  Again.findChild<QAction*>(QStringLiteral("acRunSelectedProfile"))->trigger();
  TFSyncStatus::ShownObserver = nullptr;
  EXPECT_TRUE(Previewed);
  EXPECT_TRUE(Results);
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("right/c.txt")), "gamma\n");
}

// The checks on OK, each refusing with its own text (or correcting and going
// on), in their order.
TEST_F(ProfileEditorTest, ChecksOnOkRefuseInTheirOrder) {
  struct TCase {
    const char* What;
    std::function<void(TFJob&)> Fill;
    const char* Message;  // the first message, "" for none
    bool Saved;
  };
  auto Daily = [](TFJob& J, double At) {
    J.Box("cbScheduled")->setChecked(true);
    J.Radio("rbRunEveryDay")->setChecked(true);
    J.Picker("pickTime2")->SetTime(At);
    J.Box("cbTimeWindow")->setChecked(true);
    J.Picker("dtMinTime")->SetTime(Hms(22, 0, 0));
    J.Picker("dtMaxTime")->SetTime(Hms(6, 0, 0));
  };
  auto RealtimeEvery = [](TFJob& J, const char* Mins, const char* Secs) {
    TickRealTime(J);
    J.Box("cbScheduled")->setChecked(true);
    J.Radio("rbRunEvery")->setChecked(true);
    J.Edit("edDays")->setText("0");
    J.Edit("edHours")->setText("0");
    J.Edit("edMinutes")->setText(Mins);
    J.Edit("edSecs")->setText(Secs);
  };
  auto Phrase = [](TFJob& J, const QString& A, const QString& B) {
    J.cbEncryption->setChecked(true);
    J.edEncryptionPassword->setText(A);
    J.edConfirm->setText(B);
  };
  const std::vector<TCase> Cases = {
      {"no direction, no paths",
       [](TFJob& J) {
         J.cbLeftToRight->setChecked(false);
         J.cbRightToLeft->setChecked(false);
         J.edLeftPath->clear();
       },
       "Please specify at least one copying direction", false},
      {"legacy cipher with packages, no paths",
       [](TFJob& J) {
         J.edLeftPath->clear();
         J.Box("cbUseZIPPackages")->setChecked(true);
         J.cbEncryption->setChecked(true);
         J.cbEncryptionMethod->setCurrentIndex(5);
       },
       "The encryption setting is not compatible with ZIP Packages.\nPlease choose either ZIP-compatible AES "
       "encryption or ZIP Password.",
       false},
      {"12 copiers", [](TFJob& J) { J.Edit("edMaxParallelCopiers")->setText("12"); },
       "The maximum number of files to copy in parallel is 10.", true},
      {"21:59:40 in 22:00-06:00", [&](TFJob& J) { Daily(J, Hms(21, 59, 40)); }, "", true},
      {"21:59:20 in 22:00-06:00", [&](TFJob& J) { Daily(J, Hms(21, 59, 20)); },
       "Error: the scheduled time is not within the specified time window.", false},
      {"real time every 4:59", [&](TFJob& J) { RealtimeEvery(J, "4", "59"); },
       "Realtime synchronization should not be combined with regular scheduling more frequent than every 5 "
       "minutes.\n\nNormally, regular schedulering once a day or once per hour will be sufficient to catch up with "
       "any files missed in real time.",
       false},
      {"real time every 5:00", [&](TFJob& J) { RealtimeEvery(J, "5", "0"); }, "", true},
      {"phrase mismatch", [&](TFJob& J) { Phrase(J, "secret", "secrets"); },
       "The encryption password phrase does not match the text entered in the \"Confirm\" field.", false},
      {"phrase too long", [&](TFJob& J) { Phrase(J, QString(70, QLatin1Char('p')), QString(70, QLatin1Char('p'))); },
       "Sorry, this encryption password cannot be stored. Please use a shorter one.", false},
      {"no phrase", [&](TFJob& J) { Phrase(J, "", ""); },
       "Please specify an encryption phrase and enter it twice for safety.", false},
      {"left path not specified", [](TFJob& J) { J.edLeftPath->setText("Not specified"); },
       "Please specify a left hand path", false},
      {"two triggers",
       [](TFJob& J) {
         J.Box("cbCheckNetwork")->setChecked(true);
         J.Box("cbScheduled")->setChecked(true);
       },
       "You have chosen two scheduling options that cannot be combined. Please remove the second checkmark on the "
       "Monitoring tab sheet.",
       false},
      {"real time from an FTP left side",
       [](TFJob& J) {
         J.edLeftPath->setText("ftp://host.example/docs/");
         TickRealTime(J);
       },
       "Settings Error: Real-time synchronization does not work with an Internet Protocol being used on the source side.",
       false},
  };
  TFSyncMain& W = Make();
  int N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    Presenter.Messages.clear();
    const std::string Name = "P" + std::to_string(++N);
    std::string Active;
    QMetaObject::Connection Watch;
    const bool Closed = NewProfile(W, [&](TFJob& J) {
      Basic(J, Name.c_str());
      C.Fill(J);
      Watch = QObject::connect(J.pgAdvanced, &QTabWidget::currentChanged, &J,
                               [&] { Active = J.pgAdvanced->currentWidget()->objectName().toStdString(); });
    });
    QObject::disconnect(Watch);
    EXPECT_EQ(Presenter.Messages.empty() ? std::string() : Presenter.Messages.front(), C.Message);
    EXPECT_EQ(Closed, C.Saved);
    EXPECT_EQ(!Options(Name).empty(), C.Saved);
    if (std::string(C.What).find("phrase") != std::string::npos) {
      EXPECT_EQ(Active, "tsEncryption");
    }
  }
  tProfile Copiers(nullptr, u"P3");
  ASSERT_TRUE(Copiers.ReadFromReg(false));
  EXPECT_EQ(Copiers.MaxParallelCopiers, 10);

  // A blank name asks for one (Save As).
  Presenter.Messages.clear();
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    Basic(*Job, "   ");
    guitest::WhenModalShown([&](QWidget* Input) {
      auto* Ask = qobject_cast<TfGetInput*>(Input);
      ASSERT_NE(Ask, nullptr);
      EXPECT_EQ(Ask->lbLabel->text().toStdString(), "Please enter new name for this profile:");
      Ask->edStdEdit->setText("Named");
      Ask->edEdit->setCurrentText("Named");
      QTest::mouseClick(Ask->OK, Qt::LeftButton);
    });
    QTest::mouseClick(Job->btOK, Qt::LeftButton);
    if (Job->isVisible()) QTest::mouseClick(Job->btCancel, Qt::LeftButton);
  });
  Action(W, "acNewProfile")->trigger();
  EXPECT_FALSE(Options("Named").empty());

  // A save that fails with an exception keeps the window open; "/" as a
  // path asks the root question even then (not for root).
  Presenter.Messages.clear();
  Presenter.Questions.clear();
  W.FJob().SaveSettings = [](const WideString&) -> bool { throw std::runtime_error("disk gone"); };
  // Yes starts the window's restart as root, which asks its own question
  // and would start pkexec: here it is only counted.
  int Restarts = 0;
  W.FJob().RestartAsRoot = [&Restarts] { ++Restarts; };
  EXPECT_FALSE(NewProfile(W, [&](TFJob& J) {
    Basic(J, "Broken");
    J.edRightPath->setText("/");
  }));
  EXPECT_TRUE(Options("Broken").empty());
  ASSERT_FALSE(Presenter.Messages.empty());
  EXPECT_EQ(Presenter.Messages.front(), "disk gone");
  if (::geteuid() != 0) {
    ASSERT_EQ(Presenter.Questions.size(), 1u) << testing::PrintToString(Presenter.Questions);
    EXPECT_EQ(Presenter.Questions[0].rfind("To make identical copies of system volumes, the program needs to run as root.", 0), 0u);
    EXPECT_EQ(Restarts, 1);
  } else {
    EXPECT_TRUE(Presenter.Questions.empty());
    EXPECT_EQ(Restarts, 0);
  }
}

TEST(EditorPhrase, OnlyAPhraseThatSurvivesItsStoredFormIsAccepted) {
  EXPECT_TRUE(PhraseCanBeStored(u"secret"));
  EXPECT_TRUE(PhraseCanBeStored(WideString(63, u'p')));
  EXPECT_FALSE(PhraseCanBeStored(WideString(64, u'p')));
  // The settings file's value text keeps a final blank, so such a phrase
  // comes back as it was typed.
  EXPECT_TRUE(PhraseCanBeStored(u"secret "));
  EXPECT_TRUE(TimeInWindow(Hms(21, 59, 40), Hms(22, 0, 0), Hms(6, 0, 0)));
  EXPECT_FALSE(TimeInWindow(Hms(21, 59, 20), Hms(22, 0, 0), Hms(6, 0, 0)));
  EXPECT_TRUE(TimeInWindow(Hms(3, 0, 0), Hms(8, 0, 0), Hms(8, 0, 0)));  // 08:00-08:00 spans the day
  EXPECT_FALSE(TimeInWindow(Hms(12, 0, 0), Hms(8, 0, 0), Hms(10, 0, 0)));
}

// Categories and the stored forms of the combined controls.
TEST_F(ProfileEditorTest, CategoriesAndStoredForms) {
  TFSyncMain& W = Make();
  TFJob& J = W.FJob();
  W.ResetEditorForNewProfile(true);
  auto Visible = [&] {
    std::string Out;
    for (int I = 0; I < TFJob::kPageCount; ++I)
      if (J.pgAdvanced->isTabVisible(I)) Out += J.pgAdvanced->widget(I)->objectName().toStdString() + " ";
    return Out;
  };
  J.ShowCategory(0);
  EXPECT_EQ(Visible(), "tsSchedule tsScheduleMore tsWeekdaysAndTimeWindow tsMonitoring ");
  EXPECT_EQ(J.pgAdvanced->currentWidget()->objectName(), "tsSchedule");
  TickRealTime(J);
  J.ShowCategory(0);
  EXPECT_EQ(J.pgAdvanced->currentWidget()->objectName(), "tsMonitoring");
  J.Box("cbSyntheticBackups")->setChecked(true);
  J.ShowCategory(9);
  EXPECT_EQ(J.pgAdvanced->currentWidget()->objectName(), "tsSyntheticBackups");
  for (int Index : {11, 12, 40}) {
    J.ShowCategory(Index);
    EXPECT_EQ(Visible(), "tsInformation ") << Index;
  }
  EXPECT_EQ(J.pgAdvanced->count(), 28);

  J.Box("cbCopyOwner")->setChecked(true);
  J.Box("cbCopyPermissions")->setChecked(true);
  J.Box("cbComparePermissions")->setChecked(false);
  J.cbWarnDeleting->setChecked(false);
  J.edWarnDeleting->setText("15");
  J.cbEncryption->setChecked(true);
  J.cbEncryptionMethod->setCurrentIndex(5);
  J.Box("cbCopyOnly")->setChecked(true);
  J.Edit("edCopyOnly")->setText("-5");
  J.edMins3->setText("780");
  tProfile P(nullptr, u"x");
  J.ReadInto(P);
  EXPECT_EQ(P.SecurityFlag, 85);
  EXPECT_EQ(P.WarnDeletingPerc, -15);
  EXPECT_EQ(P.EncryptionLevel, 1);
  EXPECT_EQ(P.CopyOnly, 0);
  EXPECT_EQ(P.MonitoringIntervalSeconds, 43200);  // 13 hours: the nearer bound
  J.Show(P);
  EXPECT_FALSE(J.cbWarnDeleting->isChecked());
  EXPECT_EQ(J.edWarnDeleting->text(), "15");

  // Disabled twice: as before.
  J.SetDisabled(true);
  EXPECT_NE(J.hllDisableProfile->text().indexOf("Disabled - click here to enable"), -1);
  J.SetDisabled(false);
  EXPECT_NE(J.hllDisableProfile->text().indexOf("Disable this profile"), -1);
  EXPECT_TRUE(J.imDisabled1->isHidden());
  EXPECT_TRUE(J.imDisabled2->isHidden());

  // A picture of the editor on each category.
  if (!guitest::SaveGrabsFolder.empty()) {
    QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* Job = qobject_cast<TFJob*>(Modal);
      for (int C = 0; C < Job->lbAdvanced->count(); ++C) {
        Job->lbAdvanced->setCurrentRow(C);
        QApplication::processEvents();
        EXPECT_TRUE(Job->grab().save(QString::fromStdString(guitest::SaveGrabsFolder) +
                                     QStringLiteral("/FJob-%1.png").arg(C, 2, 10, QLatin1Char('0'))));
      }
      QTest::mouseClick(Job->btCancel, Qt::LeftButton);
    });
    (void)J.exec();
  }
}

// The values of a new profile and the enabling rules.
TEST_F(ProfileEditorTest, DefaultsAndEnablingRules) {
  TFSyncMain& W = Make();
  TFJob& J = W.FJob();
  W.ResetEditorForNewProfile(true);
  EXPECT_FALSE(J.Box("cbWait")->isChecked());
  EXPECT_FALSE(J.Box("cbTolerateDisconnections")->isChecked());
  EXPECT_EQ(J.Edit("edWaitMins")->text(), "1");
  EXPECT_TRUE(J.Radio("rbRetryOnce")->isChecked());
  EXPECT_FALSE(J.Box("cbFlatRightCopyLatest")->isChecked());
  EXPECT_FALSE(J.Box("cbFlatRightCopyLatest")->isEnabled());
  J.Box("cbFlatRightSide")->setChecked(true);
  EXPECT_TRUE(J.Box("cbFlatRightCopyLatest")->isEnabled());
  EXPECT_DOUBLE_EQ(J.Picker("dtMinDate")->Date(), 2.0);
  EXPECT_DOUBLE_EQ(J.Picker("dtMaxDate")->Date(), 109574.0);
  // Defaults keep the masks and the mode.
  J.rbLodestate->setChecked(true);
  J.findChild<QPlainTextEdit*>("cbExcludeMasks")->setPlainText("*.tmp");
  J.btDefaultsClick();
  EXPECT_TRUE(J.rbLodestate->isChecked());
  EXPECT_EQ(J.findChild<QPlainTextEdit*>("cbExcludeMasks")->toPlainText(), "*.tmp");

  // Directions and modes.
  struct TDir {
    bool L2R, R2L;
    bool MoveEnabled, MirrorEnabled;
    const char* Picture;
  };
  for (const TDir& D : std::vector<TDir>{{true, true, false, false, "imBi"},
                                         {true, false, true, true, "imL2R"},
                                         {false, true, true, true, "imR2L"},
                                         {false, false, true, true, ""}}) {
    SCOPED_TRACE(std::to_string(D.L2R) + std::to_string(D.R2L));
    J.rbMoveFiles->setEnabled(true);
    J.cbLeftToRight->setChecked(true);
    J.cbRightToLeft->setChecked(false);
    J.rbMoveFiles->setChecked(true);
    J.cbLeftToRight->setChecked(D.L2R);
    J.cbRightToLeft->setChecked(D.R2L);
    EXPECT_EQ(J.rbMoveFiles->isEnabled(), D.MoveEnabled);
    EXPECT_EQ(J.rbExactMirror->isEnabled(), D.MirrorEnabled);
    EXPECT_EQ(J.rbStandardCopying->isChecked(), !D.MoveEnabled);  // Move Files falls back
    if (!D.MoveEnabled) {
      EXPECT_EQ(J.rbMoveFiles->toolTip(), "(available when synchronizing in one direction only)");
    }
    std::string Shown;
    for (QLabel* P : {J.imBi, J.imL2R, J.imR2L})
      if (!P->isHidden()) Shown += P->objectName().toStdString();
    EXPECT_EQ(Shown, D.Picture);
  }
  // Lodestate with both directions for the first time: "Automatic".
  J.rbStandardCopying->setChecked(true);
  J.cbLeftToRight->setChecked(true);
  J.cbRightToLeft->setChecked(true);
  J.Radio("cbAdjustOnRight")->setChecked(true);
  J.rbLodestate->setChecked(true);
  EXPECT_TRUE(J.Radio("rbAdjustAuto")->isChecked());
  J.Radio("cbAdjustOnLeft")->setChecked(true);
  J.rbStandardCopying->setChecked(true);
  // Exact Mirror with neither main option ticks both.
  J.cbRightToLeft->setChecked(false);
  J.rbExactMirror->setChecked(true);
  J.ExactMirrorDeletes = J.ExactMirrorOverwritesNewer = false;
  J.ModeChanged(false, true);
  EXPECT_TRUE(J.ExactMirrorDeletes && J.ExactMirrorOverwritesNewer);
  EXPECT_NE(J.lbSyncOp->text().indexOf("Exact Mirror will copy and delete files as needed to create"), -1);

  // The interval normalisation.
  struct TInterval {
    const char *Days, *Hours, *Mins, *Secs;
    const char* Want;  // days hours minutes seconds after
  };
  J.Box("cbScheduled")->setChecked(true);
  J.Radio("rbRunEvery")->setChecked(true);
  for (const TInterval& C : std::vector<TInterval>{{"0", "0", "0", "30", "0 0 0 30"},
                                                   {"0", "0", "0", "0", "0 0 1 0"},
                                                   {"0", "1", "2", "75", "0 1 2 59"},
                                                   {"abc", "1", "2", "3", "10 1 2 3"}}) {
    J.Edit("edDays")->setText(C.Days);
    J.Edit("edHours")->setText(C.Hours);
    J.Edit("edMinutes")->setText(C.Mins);
    J.Edit("edSecs")->setText(C.Secs);
    J.ScheduleChanged();
    const std::string Got = (J.Edit("edDays")->text() + " " + J.Edit("edHours")->text() + " " +
                             J.Edit("edMinutes")->text() + " " + J.Edit("edSecs")->text())
                                .toStdString();
    EXPECT_EQ(Got, C.Want);
  }
  // Schedule enabling.
  J.Box("cbScheduled")->setChecked(false);
  EXPECT_FALSE(J.Radio("rbRunEvery")->isEnabled());
  EXPECT_FALSE(J.pgAdvanced->isTabEnabled(J.PageIndex("tsWeekdaysAndTimeWindow")));
  TickRealTime(J);
  EXPECT_TRUE(J.pgAdvanced->isTabEnabled(J.PageIndex("tsWeekdaysAndTimeWindow")));
  // The cache database for the source can be unticked, not ticked again.
  J.Box("cbCacheSource")->setChecked(true);
  J.UpdateUIDependencies();
  EXPECT_TRUE(J.Box("cbCacheSource")->isEnabled());
  J.Box("cbCacheSource")->setChecked(false);
  J.UpdateUIDependencies();
  EXPECT_FALSE(J.Box("cbCacheSource")->isEnabled());
}

// "/CHANGE=<name>" with a display opens the editor on that profile once the
// window shows; a name that is not stored is said, and no editor opens.
TEST_F(ProfileEditorTest, TheChangeSwitchOpensTheEditorOnItsProfile) {
  Make();
  {
    tProfile P(nullptr, u"Docs");
    P.LeftPath = Utf8ToWide(Left());
    P.RightPath = Utf8ToWide(Right());
    P.LeftToRight = true;
    P.SaveToReg();
  }
  std::string Shown;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    Shown = Job->edProfileName->text().toStdString();
    QTest::mouseClick(Job->btCancel, Qt::LeftButton);
  });
  TFSyncMain& W = Make({"/CHANGE=Docs"});
  W.show();
  EXPECT_TRUE(guitest::WaitFor([&] { return !Shown.empty(); }, 20000));
  EXPECT_EQ(Shown, "Docs");
  EXPECT_FALSE(Options("Docs").empty());  // Cancel keeps it as it was

  TFSyncMain& Other = Make({"/CHANGE=Nope"});
  Other.show();
  const std::string Said = "There is no profile named \"Nope\" (letter case counts).";
  EXPECT_TRUE(guitest::WaitFor(
      [&] { return std::find(Presenter.Messages.begin(), Presenter.Messages.end(), Said) != Presenter.Messages.end(); },
      20000));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  guitest::StopPendingPolls();
}

// OK without change keeps a stored profile; a new name asks: No renames
// (the old keys gone), Yes copies (without run and database fields).
TEST_F(ProfileEditorTest, RenameOrCopyOnANewName) {
  TFSyncMain& W = Make();
  {
    tProfile P(nullptr, u"Docs");
    P.LeftPath = Utf8ToWide(Left());
    P.RightPath = Utf8ToWide(Right());
    P.LeftToRight = true;
    P.LastRun = 45000.5;
    P.NameForDatabase = u"DocsDB";
    P.DBReadOnly = true;
    P.SaveToReg();
  }
  W.UpdateProfileList(WideString(), false, true, NowLocal(), false, nullptr, true);
  auto Rename = [&](const char* To, bool Keep) {
    RecordingPresenter Answers(Keep);
    SetUserPresenter(&Answers);
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* Job = qobject_cast<TFJob*>(Modal);
      ASSERT_NE(Job, nullptr);
      Job->edProfileName->setText(To);
      QTest::mouseClick(Job->btOK, Qt::LeftButton);
    });
    EXPECT_TRUE(W.EditProfile(u"Docs"));
    SetUserPresenter(&Presenter);
    ASSERT_EQ(Answers.Questions.size(), 1u);
    EXPECT_EQ(Answers.Questions[0],
              "The profile name was changed.\n\nWould you like to also keep the previous version of the profile under "
              "the old name?");
  };
  Rename("Docs Copy", true);
  EXPECT_FALSE(Options("Docs").empty());
  tProfile Copy(nullptr, u"Docs Copy");
  ASSERT_TRUE(Copy.ReadFromReg(false));
  EXPECT_EQ(Copy.LastRun, 0.0);
  EXPECT_TRUE(Copy.NameForDatabase.empty());
  EXPECT_FALSE(Copy.DBReadOnly);
  tProfile Original(nullptr, u"Docs");
  ASSERT_TRUE(Original.ReadFromReg(false));
  EXPECT_EQ(Original.LastRun, 45000.5);
  EXPECT_EQ(WideToUtf8(Original.NameForDatabase), "DocsDB");

  Rename("Papers", false);
  EXPECT_TRUE(Options("Docs").empty());
  tProfile Renamed(nullptr, u"Papers");
  ASSERT_TRUE(Renamed.ReadFromReg(false));
  EXPECT_EQ(Renamed.LastRun, 45000.5);
  EXPECT_EQ(WideToUtf8(Renamed.LeftPath), Left());

  // "Duplicate..." never deletes the profile it copies.
  ASSERT_NE(W.SelectProfileRow(u"Papers"), nullptr);
  guitest::WhenModalShown([](QWidget* Modal) {
    auto* Ask = qobject_cast<TfGetInput*>(Modal);
    ASSERT_NE(Ask, nullptr);
    Ask->edStdEdit->setText("Papers 2");
    Ask->edEdit->setCurrentText("Papers 2");
    QTest::mouseClick(Ask->OK, Qt::LeftButton);
  });
  Action(W, "mnDuplicate")->trigger();
  tProfile Duplicate(nullptr, u"Papers 2");
  ASSERT_TRUE(Duplicate.ReadFromReg(false));
  EXPECT_EQ(Duplicate.LastRun, 0.0);
  EXPECT_EQ(WideToUtf8(Duplicate.LeftPath), Left());
  EXPECT_FALSE(Options("Papers").empty());
}

// Saving a profile that runs by itself asks once whether the scheduler
// program starts at login; with e-mail notification on and no recipient,
// every save asks about e-mail, and No turns notification off and stores it.
TEST_F(ProfileEditorTest, SavingAsksAboutTheSchedulerAndEmail) {
  TFSyncMain& W = Make();
  W.show();  // showing makes the e-mail module
  ASSERT_NE(FSyncEmail.load(), nullptr);
  W.AutostartChoice = 0;
  W.EmailOptions |= 1;
  W.Email = DecodeEmailOptions(W.EmailOptions);
  auto Count = [](const RecordingPresenter& R, const char* Start) {
    int N = 0;
    for (const std::string& Q : R.Questions) N += Q.rfind(Start, 0) == 0 ? 1 : 0;
    return N;
  };
  const char* kAutostart = "Should Vespertask start automatically when you log in?";
  const char* kEmail = "Would you like to be notified about your jobs' results by email?";
  struct Case {
    const char* Name;
    bool Startup;
    int Autostart, Email;  // questions asked
    int32_t ChoiceAfter;
  };
  for (const Case& C : std::vector<Case>{{"Plain", false, 0, 1, 0}, {"Startup", true, 1, 0, 2},
                                         {"Startup2", true, 0, 0, 2}}) {
    SCOPED_TRACE(C.Name);
    RecordingPresenter No(false);
    SetUserPresenter(&No);
    const bool Ok = NewProfile(W, [&](TFJob& Job) {
      Basic(Job, C.Name);
      Job.Box("cbRunUponStartup")->setChecked(C.Startup);
    });
    SetUserPresenter(&Presenter);
    ASSERT_TRUE(Ok) << (No.Messages.empty() ? "" : No.Messages.back());
    EXPECT_FALSE(Options(C.Name).empty());
    EXPECT_EQ(Count(No, kAutostart), C.Autostart);
    EXPECT_EQ(Count(No, kEmail), C.Email);
    EXPECT_EQ(W.AutostartChoice, C.ChoiceAfter);
  }
  // The first No turned notification off, in the window and in the store.
  EXPECT_EQ(W.EmailOptions & 1, 0);
  EXPECT_EQ(ReadMain("EmailOptions"), std::to_string(W.EmailOptions));
}

// Yes to the login question writes the login item at once and stores the
// choice: a restarted window shows it.
TEST_F(ProfileEditorTest, YesToTheLoginQuestionWritesTheLoginItemAndIsKept) {
  const std::string Item = Temp.Sub("config") + "/autostart/Vespertask.desktop";
  {
    TFSyncMain& W = Make();
    W.show();
    W.AutostartChoice = 0;
    RecordingPresenter Yes(true);
    SetUserPresenter(&Yes);
    const bool Ok = NewProfile(W, [&](TFJob& Job) {
      Basic(Job, "AtLogin");
      Job.Box("cbRunUponStartup")->setChecked(true);
    });
    SetUserPresenter(&Presenter);
    ASSERT_TRUE(Ok);
    EXPECT_EQ(W.AutostartChoice, 1);
    EXPECT_TRUE(::access(Item.c_str(), F_OK) == 0) << Item;
  }
  TFSyncMain& Again = Make();
  Again.show();
  EXPECT_EQ(Again.AutostartChoice, 1);
}

// A profile saved to run every minute from a time long past runs at the
// schedule's next minute from the moment it is saved, two seconds before a
// minute ends: the stored time, the overview's "Next Run", the scheduler
// page and the scheduler's own plan name the same minute.
TEST_F(ProfileEditorTest, TheNextRunIsTheSchedulesNextTimeFromTheMomentOfSaving) {
  const TDateTime Today = std::floor(NowLocal());
  const TDateTime Now = Today + (10 * 3600 + 59 * 60 + 58) / 86400.0;  // 10:59:58
  const TDateTime Want = Today + 11.0 / 24;
  SetScheduleClock([Now] { return Now; });
  struct ResetClock {
    ~ResetClock() { SetScheduleClock(nullptr); }
  } Guard;
  TFSyncMain& W = Make();
  W.show();
  W.AutostartChoice = 2;
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    Basic(Job, "Minutely");
    Job.Clock = [Now] { return Now; };
    Job.Box("cbScheduled")->setChecked(true);
    Job.Radio("rbRunEvery")->click();
    Job.Edit("edDays")->setText(QStringLiteral("0"));
    Job.Edit("edHours")->setText(QStringLiteral("0"));
    Job.Edit("edMinutes")->setText(QStringLiteral("1"));
    Job.Picker("pickDate")->SetDate(Today - 1);
    Job.Picker("pickTime")->SetTime(22.0 / 24);
  }));
  tProfile P(nullptr, u"Minutely");
  ASSERT_TRUE(P.ReadFromReg(false));
  ASSERT_TRUE(P.ScheduledNormally);
  EXPECT_NEAR(P.NextDateTime, Want, 0.5 / 86400) << FormatDateTime("c", P.NextDateTime);
  TDateTime Planned = 0;
  EXPECT_FALSE(PlanNextRunFromNow(P, Now, Planned) && std::fabs(Planned - Want) > 0.5 / 86400)
      << FormatDateTime("c", Planned);
  QTreeWidgetItem* Row = nullptr;
  for (QTreeWidgetItem* R : W.ProfileOverview()->RowsInDisplayOrder())
    if (W.ProfileNameOfRow(R) == u"Minutely") Row = R;
  ASSERT_NE(Row, nullptr);
  EXPECT_EQ(Row->text(5).toStdString(), NextRunTimeToText(IsUsingSchedulerProgram(), false, Want, true));
  // The window's own scheduler lists the same time on its page.
  W.cbScheduler->setCurrentIndex(1);
  emit W.cbScheduler->activated(1);
  W.PageControl1->setCurrentWidget(W.tsScheduler);
  ASSERT_TRUE(guitest::WaitFor([&] { return W.grdProfilesUTF8->RowCount() == 2; }));
  EXPECT_EQ(W.grdProfilesUTF8->Cell(0, 1), GridTimeText(Want));
}

// The editor fits a 1280x720 screen and one of 800x500 (a 1600x1000 screen
// at scale 2): its pages scroll, and at those sizes OK and Cancel lie
// inside the window.
TEST_F(ProfileEditorTest, TheEditorFitsSmallScreensWithOkAndCancelOnThem) {
  TFSyncMain& W = Make();
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    Basic(Job, "Small");
    const QSize Least = Job.minimumSizeHint().expandedTo(Job.minimumSize());
    // A larger desktop font (the LargerFont test) may ask for room in proportion.
    const double Grow = std::max(1.0, Job.logicalDpiY() / 96.0);
    EXPECT_LE(Least.width(), 800 * Grow) << Least.width() << "x" << Least.height();
    EXPECT_LE(Least.height(), 500 * Grow) << Least.width() << "x" << Least.height();
    // This screen as well (the ScaledScreen tests: 1024x768 at 150 % and
    // 1366x768 at 200 %), less a title bar's room.
    const QSize Here = Job.screen()->availableGeometry().size() - QSize(0, 30);
    if (Grow == 1.0) {
      EXPECT_LE(Least.width(), Here.width()) << Least.width() << "x" << Least.height();
      EXPECT_LE(Least.height(), Here.height()) << Least.width() << "x" << Least.height();
    }
    for (const QSize Screen : {QSize(1280, 720), QSize(800, 500), Here}) {
      SCOPED_TRACE(std::to_string(Screen.width()) + "x" + std::to_string(Screen.height()));
      if (Grow > 1.0 && (Least.width() > Screen.width() || Least.height() > Screen.height())) continue;
      Job.resize(Screen);
      QCoreApplication::processEvents();
      EXPECT_LE(Job.width(), Screen.width());
      EXPECT_LE(Job.height(), Screen.height());
      for (QWidget* B : {static_cast<QWidget*>(Job.btOK), static_cast<QWidget*>(Job.btCancel),
                         static_cast<QWidget*>(Job.btSaveAs)}) {
        const QRect At(B->mapTo(&Job, QPoint(0, 0)), B->size());
        EXPECT_TRUE(Job.rect().contains(At)) << B->objectName().toStdString();
      }
      Job.lbAdvanced->setCurrentRow(0);
      if (Screen == Here)
        guitest::SaveGrab(Job, "157-editor");
      else
        guitest::SaveGrab(Job, Screen.width() == 1280 ? "FJob-1280x720" : "FJob-800x500");
    }
  }));
}

// The main window opens within this screen (the ScaledScreen tests: 1024x768
// at 150 % and 1366x768 at 200 %) and can be made as small as it: its least
// size fits, and its pages and menus stay on it.
TEST_F(ProfileEditorTest, TheMainWindowFitsSmallScreens) {
  TFSyncMain& W = Make();
  W.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return W.isVisible() && W.FormShowDone; }));
  const QRect Area = W.screen()->availableGeometry();
  const QSize Least = W.minimumSizeHint().expandedTo(W.minimumSize());
  const double Grow = std::max(1.0, W.logicalDpiY() / 96.0);
  if (Grow == 1.0) {
    EXPECT_LE(Least.width(), Area.width()) << Least.width() << "x" << Least.height();
    EXPECT_LE(Least.height(), Area.height() - 30) << Least.width() << "x" << Least.height();
  }
  EXPECT_TRUE(Area.contains(W.frameGeometry()))
      << W.frameGeometry().width() << "x" << W.frameGeometry().height() << " on " << Area.width() << "x"
      << Area.height();
  guitest::SaveGrab(W, "157-main");
}

// Every page of the editor and the main window: no visible label or button
// caption is empty, a placeholder ("Label1"), shows a literal "&" before a
// word, or is cut (wider, or wrapped taller, than the control shows).
TEST_F(ProfileEditorTest, LabelsOfTheMainWindowAndEveryEditorPageAreWholeAndReal) {
  std::vector<std::string> Faults;
  int Seen = 0;
  const auto Walk = [&Faults, &Seen](QWidget* Top, const std::string& Where) {
    guitest::CheckCaptions(Top, Where, Faults, Seen);
  };
  TFSyncMain& W = Make();
  W.resize(1280, 720);
  W.show();
  QCoreApplication::processEvents();
  Walk(&W, "main");
  {
    // The walk finds a cut caption and a placeholder planted for it.
    QWidget Probe;
    auto* Cut = new QLabel(QStringLiteral("A caption far wider than its place"), &Probe);
    Cut->setGeometry(0, 0, 20, 20);
    auto* Placeholder = new QLabel(QStringLiteral("Label1"), &Probe);
    Placeholder->setGeometry(0, 30, 200, 20);
    auto* Wrapped = new QLabel(QStringLiteral("A wrapped caption whose lines need more height"), &Probe);
    Wrapped->setWordWrap(true);
    Wrapped->setGeometry(0, 60, 80, 14);
    std::vector<std::string> Before;
    Before.swap(Faults);
    Walk(&Probe, "probe");
    EXPECT_EQ(Faults.size(), 3u) << testing::PrintToString(Faults);
    Faults.swap(Before);
  }
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    Basic(Job, "Walk");
    Job.resize(1280, 720);
    for (int Row = 0; Row < Job.lbAdvanced->count(); ++Row) {
      Job.lbAdvanced->setCurrentRow(Row);
      for (int Page = 0; Page < Job.pgAdvanced->count(); ++Page) {
        if (!Job.pgAdvanced->isTabVisible(Page)) continue;
        Job.pgAdvanced->setCurrentIndex(Page);
        QCoreApplication::processEvents();
        Walk(Job.pgAdvanced->currentWidget(), Job.pgAdvanced->currentWidget()->objectName().toStdString());
      }
    }
    Walk(&Job, "FJob");
  }));
  EXPECT_EQ(guitest::CaptionFaultList(Faults), "");
  EXPECT_GT(Seen, 150) << "the walk met too few captions to mean anything";
}

// "Use Intermediate Copying Location..." opens the program's one "More
// Paths" dialog on the profile's values: Cancel changes nothing (the box
// stays as the path says), OK takes the path as typed and the switch.
TEST_F(ProfileEditorTest, IntermediateLocationThroughMorePaths) {
  TFSyncMain& W = Make();
  struct TAnswer {
    const char* Typed;  // nullptr: leave the field
    bool Ok;
  };
  // Clicks the box and answers the dialog; returns what it showed and
  // whether the box is ticked afterwards.
  auto ClickMorePaths = [&](TFJob& Job, const TAnswer& A, std::string& Shown) {
    guitest::WhenModalShown([&, A](QWidget* Modal) {
      auto* D = qobject_cast<TFMorePaths*>(Modal);
      ASSERT_NE(D, nullptr);
      EXPECT_EQ(D, &W.MorePaths());
      Shown = D->edRightPath->text().toStdString();
      if (A.Typed != nullptr) {
        D->edRightPath->setText(QString::fromLatin1(A.Typed));
        D->cbContinueAfterInterimIncomplete->setChecked(true);
      }
      QTest::mouseClick(A.Ok ? D->btOK : D->btCancel, Qt::LeftButton);
    });
    QTest::mouseClick(Job.Box("cbMorePaths"), Qt::LeftButton);
    return Job.Box("cbMorePaths")->isChecked();
  };
  std::vector<bool> Ticked;
  std::vector<std::string> Shown(3);
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    Basic(Job);
    Ticked.push_back(ClickMorePaths(Job, {" /stage/ ", false}, Shown[0]));
    Ticked.push_back(ClickMorePaths(Job, {" /stage/ ", true}, Shown[1]));
  }));
  tProfile P(nullptr, u"Docs");
  ASSERT_TRUE(P.ReadFromReg(false));
  EXPECT_EQ(WideToUtf8(P.IntermediateRightPath), " /stage/ ");
  EXPECT_TRUE(P.ContinueAfterInterimIncomplete);
  // Opened again: the dialog shows the stored path; Cancel keeps it ticked.
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    Ticked.push_back(Job->Box("cbMorePaths")->isChecked());
    Ticked.push_back(ClickMorePaths(*Job, {nullptr, false}, Shown[2]));
    QTest::mouseClick(Job->btOK, Qt::LeftButton);
  });
  W.UpdateProfileList(WideString(), false, true, NowLocal(), false, nullptr, true);
  EXPECT_TRUE(W.EditProfile(u"Docs"));
  EXPECT_EQ(Ticked, (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(Shown, (std::vector<std::string>{"", "", " /stage/ "}));
  // A new profile starts without one.
  W.ResetEditorForNewProfile(true);
  EXPECT_TRUE(W.FJob().IntermediateRightPath.empty());
  EXPECT_FALSE(W.FJob().Box("cbMorePaths")->isChecked());
}

// "Schedule Checked Profiles Only": no checkmark unschedules every profile
// and asks for checkmarks; a checked profile scheduled by login alone is
// left as it is.
TEST_F(ProfileEditorTest, ScheduleCheckedProfilesOnly) {
  TFSyncMain& W = Make();
  auto Store = [&](const char16_t* Name, const std::function<void(tProfile&)>& Set) {
    tProfile P(nullptr, Name);
    P.LeftPath = Utf8ToWide(Left());
    P.RightPath = Utf8ToWide(Right());
    P.LeftToRight = true;
    Set(P);
    P.SaveToReg();
  };
  Store(u"A", [](tProfile& P) { P.ScheduledNormally = true; });
  Store(u"B", [](tProfile& P) { P.RunUponStartUp = true; });
  Store(u"C", [](tProfile& P) { P.Realtime = true; });
  W.UpdateProfileList(WideString(), false, true, NowLocal(), false, nullptr, true);
  const std::string BBefore = Options("B");
  W.ProfileRowNamed(u"B")->setCheckState(0, Qt::Checked);
  W.btScheduleClick();
  EXPECT_EQ(Options("B"), BBefore);  // counts as scheduled: not saved again
  for (const char16_t* Name : {u"A", u"C"}) {
    tProfile P(nullptr, Name);
    ASSERT_TRUE(P.ReadFromReg(false));
    EXPECT_FALSE(P.ScheduledNormally || P.Realtime || P.RunUponStartUp);
  }
  EXPECT_TRUE(Presenter.Messages.empty());
  W.ProfileRowNamed(u"B")->setCheckState(0, Qt::Unchecked);
  W.btScheduleClick();
  tProfile B(nullptr, u"B");
  ASSERT_TRUE(B.ReadFromReg(false));
  EXPECT_FALSE(B.RunUponStartUp);
  ASSERT_FALSE(Presenter.Messages.empty());
  EXPECT_EQ(Presenter.Messages.back(), "Please place checkmarks next to those profiles that you want to schedule.");
}

// The program password: editing protected locks editing from the next
// start; "Enable Editing..." with the password unlocks; an empty password
// removes the protection.
TEST_F(ProfileEditorTest, PasswordProtectsEditingFromTheNextStart) {
  // Answers the input dialogs that come up one after the other: each text,
  // ticking "Protect Editing Profiles" where asked; records the prompts.
  std::vector<std::string> Prompts;
  struct TReply {
    const char* Text;
    bool TickEditing;
  };
  std::function<void(std::vector<TReply>)> Replies = [&](std::vector<TReply> Rest) {
    if (Rest.empty()) return;
    guitest::WhenModalShown([&, Rest](QWidget* Modal) {
      auto* Ask = qobject_cast<TfGetInput*>(Modal);
      ASSERT_NE(Ask, nullptr);
      Prompts.push_back(Ask->lbLabel->text().toStdString());
      Ask->edStdEdit->setText(Rest[0].Text);
      Ask->edEdit->setCurrentText(Rest[0].Text);
      if (Rest[0].TickEditing) Ask->cbOne->setChecked(true);
      Replies(std::vector<TReply>(Rest.begin() + 1, Rest.end()));
      QTest::mouseClick(Ask->OK, Qt::LeftButton);
    });
  };
  {
    TFSyncMain& W = Make();
    Replies({{"pw", true}, {"pw", false}});
    W.acPasswordExecute();
    ASSERT_EQ(Prompts.size(), 2u);
    EXPECT_EQ(Prompts[0].rfind("Enter Password For ", 0), 0u) << Prompts[0];
    EXPECT_EQ(Prompts[1], "Please enter the password again for verification:");
    EXPECT_TRUE(Action(W, "acEditProfile")->isEnabled());  // locked only from the next start
    const std::string Stored = ReadSettingsString("MiscFlag1", "Main");
    EXPECT_FALSE(Stored.empty());
    EXPECT_EQ(Stored.find("pw"), std::string::npos);
    EXPECT_EQ(ReadSettingsString("MiscFlag2", "Main"), "1");
  }
  TFSyncMain& W = Make();
  W.ShowInProgress = true;
  W.CheckStartupPassword();
  W.ShowInProgress = false;
  W.UpdateEditingControls();
  EXPECT_FALSE(Action(W, "acEditProfile")->isEnabled());
  EXPECT_FALSE(Action(W, "acNewProfile")->isEnabled());
  // A wrong password leaves editing locked; the right one unlocks.
  Prompts.clear();
  Replies({{"wrong", false}});
  W.acEnableEditingExecute();
  EXPECT_FALSE(Action(W, "acEditProfile")->isEnabled());
  EXPECT_EQ(Presenter.Messages.back(), "Incorrect password.");
  Replies({{"pw", false}});
  W.acEnableEditingExecute();
  EXPECT_TRUE(Action(W, "acEditProfile")->isEnabled());
  EXPECT_TRUE(Action(W, "acNewProfile")->isEnabled());
  // An empty password with Yes removes the protection.
  Presenter.Questions.clear();
  Replies({{"pw", false}, {"", false}});
  W.acPasswordExecute();
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_EQ(Presenter.Questions[0], "Would you like to remove the password protection?");
  EXPECT_EQ(ReadSettingsString("MiscFlag1", "Main"), "");
  TFSyncMain& Again = Make();
  Again.ShowInProgress = true;
  Again.CheckStartupPassword();
  Again.UpdateEditingControls();
  EXPECT_TRUE(Action(Again, "acEditProfile")->isEnabled());
}

}  // namespace
