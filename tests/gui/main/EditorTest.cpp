// The profile editor TFJob: a double click on an overview row opens it with
// the stored profile; OK without a change stores the same option string,
// Cancel stores nothing; and the editor's conversions on the way back.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/profile/SyncProfileInfoClass.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_settings.h"
#include "gui/ShowStuff.h"
#include "gui/main/ProfileOverview.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "gui/main/Lodestate.h"
#include "gui/main/QuickSetup.h"
#include "gui/main/TarvExactMirror.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"

namespace {

TEST(EditorConversions, TextsBecomeSettings) {
  struct MonCase { const char16_t *Mins, *Secs; int32_t Want; };
  for (const MonCase& C : std::vector<MonCase>{
           {u"0", u"5", 20}, {u"721", u"0", 43200}, {u"780", u"0", 43200}, {u"720", u"0", 43200}, {u"-3", u"0", 20}, {u"2", u"30", 150}, {u"x", u"40", 40}}) {
    SCOPED_TRACE(WideToUtf8(C.Mins) + ":" + WideToUtf8(C.Secs));
    EXPECT_EQ(MonitoringSecondsFromEditor(C.Mins, C.Secs), C.Want);
  }
  struct WarnCase { const char16_t* Text; bool Checked; int32_t Want; };
  for (const WarnCase& C : std::vector<WarnCase>{{u"0", false, -10}, {u"25", false, -25}, {u"25", true, 25}}) {
    SCOPED_TRACE(WideToUtf8(C.Text));
    EXPECT_EQ(WarnPercentFromEditor(C.Text, C.Checked, 10), C.Want);
  }
  EXPECT_DOUBLE_EQ(SpeedLimitFromEditor(u"2,5"), 2.5);
  EXPECT_DOUBLE_EQ(SpeedLimitFromEditor(u"fast"), 1.0);
  EXPECT_EQ(WideToUtf8(VersionsFolderFromEditor(u"Old/Versions", false)), "OldVersions");
  EXPECT_EQ(WideToUtf8(VersionsFolderFromEditor(u"a:b", false)), "a.b");
  EXPECT_EQ(WideToUtf8(VersionsFolderFromEditor(u"", false)), "Older");
  EXPECT_EQ(WideToUtf8(VersionsFolderFromEditor(u"Old/Versions", true)), "Old/Versions");
  EXPECT_EQ(MaxPackageSizeFromEditor(u"1K", true), 5242880);
  EXPECT_EQ(MaxPackageSizeFromEditor(u"5M", false), 1099511627776);
  EXPECT_EQ(MaxPackageSizeFromEditor(u"8M", true), 8000000);
  EXPECT_EQ(WideToUtf8(MaxPackageSizeText(1099511627776)), "1T");
  EXPECT_NE(WideToUtf8(MaxPackageSizeText(1099511627775)), "1T");
}

class EditorTest : public MainWindowFixture {
 protected:
  std::string StoredOptions(const std::string& Name) {
    return ReadSettingsString("opt_" + EncodeIniKey(Utf8ToWide(Name)), "Profiles");
  }
  // Every setting of the stored profile Name by key, as text.
  std::map<std::string, std::string> Settings(const std::string& Name) {
    tProfile P(nullptr, Utf8ToWide(Name));
    EXPECT_TRUE(P.ReadFromReg(false));
    TFieldInfoUse Table(P);
    std::map<std::string, std::string> Out;
    for (int32_t I = 0; I < P.FieldCount(); ++I) Out[P.FieldKey(I)] = WideToUtf8(P.GetFieldAsString(I, true));
    return Out;
  }
  // Stores "Docs" and shows it in the overview; returns its row.
  QTreeWidgetItem* StoreAndList(TFSyncMain& W) {
    tProfile P(nullptr, u"Docs");
    P.LeftPath = Utf8ToWide(Temp.Sub("left/"));
    P.RightPath = Utf8ToWide(Temp.Sub("right/"));
    P.LeftToRight = true;
    P.WarnDeletingPerc = -25;
    P.SpeedLimit = 2.5;
    P.EncryptionPassword.clear();
    P.SaveToReg();
    W.UpdateProfileList(WideString(), false, true, NowLocal(), false, nullptr, true);
    QTreeWidgetItem* Row = W.SelectProfileRow(u"Docs");
    EXPECT_NE(Row, nullptr);
    return Row;
  }
  void DoubleClick(TFSyncMain& W, QTreeWidgetItem* Row) {
    emit W.ProfileOverview()->itemDoubleClicked(Row, 0);
  }
};

TEST_F(EditorTest, OkWithoutAChangeKeepsTheOptionStringAndCancelStoresNothing) {
  TFSyncMain& W = Make();
  QTreeWidgetItem* Row = StoreAndList(W);
  ASSERT_NE(Row, nullptr);
  const std::string Before0 = StoredOptions("Docs");
  {
    tProfile Again(nullptr, u"Docs");
    ASSERT_TRUE(Again.ReadFromReg(false));
    Again.SaveToReg();
  }
  const std::string Before = StoredOptions("Docs");
  const std::map<std::string, std::string> BeforeSettings = Settings("Docs");
  ASSERT_GT(BeforeSettings.size(), 200u);
  (void)Before0;  // the first save of a new profile fills stamps a resave keeps
  ASSERT_FALSE(Before.empty());
  std::string ShownName, ShownWarn, ShownPassword;
  bool WarnBox = true;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    ShownName = Job->edProfileName->text().toStdString();
    ShownWarn = Job->edWarnDeleting->text().toStdString();
    WarnBox = Job->cbWarnDeleting->isChecked();
    ShownPassword = Job->edEncryptionPassword->text().toStdString();
    QTest::mouseClick(Job->btOK, Qt::LeftButton);
  });
  DoubleClick(W, Row);
  EXPECT_EQ(ShownName, "Docs");
  EXPECT_EQ(ShownWarn, "25");
  EXPECT_FALSE(WarnBox);
  EXPECT_EQ(ShownPassword, "");  // an empty password is not replaced by the global phrase
  // Nothing changed, nothing written: not even the editor's conversions (a
  // monitoring interval below 20 s read back as 20, an empty versions folder
  // as "Older") reach the stored profile.
  {
    EXPECT_EQ(StoredOptions("Docs"), Before);
    std::map<std::string, std::string> After = Settings("Docs");
    std::string Diff;
    for (const auto& [Key, Value] : BeforeSettings)
      if (After[Key] != Value) Diff += Key + "=" + After[Key] + " ";
    EXPECT_EQ(Diff, "");
  }

  // A change made and cancelled stores nothing.
  const std::string AfterOk = StoredOptions("Docs");
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    Job->cbRightToLeft->setChecked(true);
    Job->edSpeedLimit->setText(QStringLiteral("7"));
    QTest::mouseClick(Job->btCancel, Qt::LeftButton);
  });
  DoubleClick(W, W.SelectProfileRow(u"Docs"));  // a save rebuilds the rows
  EXPECT_EQ(StoredOptions("Docs"), AfterOk);

  // A change made and confirmed is stored and read back.
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    Job->cbRightToLeft->setChecked(true);
    Job->edSpeedLimit->setText(QStringLiteral("7,25"));
    QTest::mouseClick(Job->btOK, Qt::LeftButton);
  });
  DoubleClick(W, W.SelectProfileRow(u"Docs"));
  EXPECT_NE(StoredOptions("Docs"), AfterOk);
  tProfile Back(nullptr, u"Docs");
  ASSERT_TRUE(Back.ReadFromReg(false));
  EXPECT_TRUE(Back.RightToLeft);
  EXPECT_DOUBLE_EQ(Back.SpeedLimit, 7.25);
  EXPECT_EQ(Back.WarnDeletingPerc, -25);
  EXPECT_TRUE(Back.EncryptionPassword.empty());
}

// A real-time profile's next run is a marker: the editor shows the run the
// user entered instead, and OK stores what it shows as both. The companions
// follow their settings.
TEST_F(EditorTest, TheEnteredNextRunStandsInAndTheCompanionsFollow) {
  TFSyncMain& W = Make();
  const TDateTime Entered = std::floor(NowLocal()) + 10 + 0.75;  // in ten days at 18:00
  {
    tProfile P(nullptr, u"Docs");
    P.LeftPath = Utf8ToWide(Temp.Sub("left/"));
    P.RightPath = Utf8ToWide(Temp.Sub("right/"));
    P.LeftToRight = true;
    P.Realtime = true;
    P.NextDateTime = 500001;  // "Monitoring Folders"
    P.NextFullRun = Entered;
    P.SaveToReg();
  }
  W.UpdateProfileList(WideString(), false, true, NowLocal(), false, nullptr, true);
  double ShownDate = 0, ShownTime = 0;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    ShownDate = Job->Picker("pickDate")->Date();
    ShownTime = Job->Picker("pickTime")->Time();
    Job->Box("cbStoreTimeStampsInNameR")->setChecked(true);
    Job->rbLodestate->setChecked(true);
    QTest::mouseClick(Job->btOK, Qt::LeftButton);
  });
  DoubleClick(W, W.SelectProfileRow(u"Docs"));
  EXPECT_DOUBLE_EQ(ShownDate, std::floor(Entered));
  EXPECT_NEAR(ShownTime, 0.75, 1e-6);
  tProfile Back(nullptr, u"Docs");
  ASSERT_TRUE(Back.ReadFromReg(false));
  EXPECT_NEAR(Back.NextDateTime, Entered, 1e-6);
  EXPECT_NEAR(Back.NextFullRun, Entered, 1e-6);
  EXPECT_TRUE(Back.FilenameEncoding && Back.FilenameEncodingCompanion);
  EXPECT_TRUE(Back.Lodestate && Back.LodestateCompanion1 && Back.LodestateCompanion2);
}

// The quick-setup page: OK after no change keeps every setting but its
// documented conversions (the masks in one line, the schedule's fixed
// values, the page's fixed options); Cancel stores nothing; a change of
// mode, masks and real time comes back.
TEST_F(EditorTest, QuickSetupRoundTripsAndCancelStoresNothing) {
  TFSyncMain& W = Make();
  {
    tProfile P(nullptr, u"Docs");
    P.LeftPath = Utf8ToWide(Temp.Sub("left/"));
    P.RightPath = InsertURLCredentials(u"ftp://host.example/back/", u"user:secret");
    P.LeftToRight = true;
    P.Subfolders = true;
    P.FileMasks = u"*.doc\r\n*.xls\r\n";
    P.UnattendedOverwriteLarger = false;  // the page does not show it: kept
    P.WarnDeletingPerc = -25;             // nor this
    P.Mins = 0;
    P.SaveToReg();
  }
  {
    tProfile Again(nullptr, u"Docs");
    ASSERT_TRUE(Again.ReadFromReg(false));
    Again.SaveToReg();
  }
  const std::map<std::string, std::string> BeforeSettings = Settings("Docs");
  std::string Masks, Minutes, RightShown;
  bool EveryChecked = true;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Page = qobject_cast<TQuickSetupPage*>(Modal);
    ASSERT_NE(Page, nullptr);
    Masks = Page->edEasyMasks->text().toStdString();
    Minutes = Page->edEasyMinutes->text().toStdString();
    EveryChecked = Page->rbEasyRunEvery->isChecked();
    RightShown = Page->edWizardRightPath->text().toStdString();
    QTest::mouseClick(Page->btOK, Qt::LeftButton);
  });
  ASSERT_TRUE(W.QuickSetupProfile(u"Docs"));
  EXPECT_EQ(Masks, "*.doc;*.xls");
  EXPECT_EQ(Minutes, "10");
  EXPECT_FALSE(EveryChecked);
  EXPECT_EQ(RightShown.find("secret"), std::string::npos) << RightShown;  // the login stays off the page
  {
    std::map<std::string, std::string> After = Settings("Docs");
    std::string Diff;
    for (const auto& [Key, Value] : BeforeSettings)
      if (After[Key] != Value && Key != "NextDateTime" && Key != "OrigTimeOfDay") Diff += Key + "=" + After[Key] + " ";
    // Without Lodestate, moves are adjusted on one side (here the right).
    EXPECT_EQ(Diff, "FileMasks=*.doc;*.xls MovedFileAction=mvaAdjustOnRight RepeatAfter=Yes ") << Diff;
    tProfile Back(nullptr, u"Docs");
    ASSERT_TRUE(Back.ReadFromReg(false));
    EXPECT_FALSE(Back.UnattendedOverwriteLarger);
    EXPECT_EQ(Back.WarnDeletingPerc, -25);
    EXPECT_TRUE(Back.RightPath.find(u"secret") != WideString::npos);  // and goes back into the path
  }

  const std::string AfterOk = StoredOptions("Docs");
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Page = qobject_cast<TQuickSetupPage*>(Modal);
    ASSERT_NE(Page, nullptr);
    Page->rbWizExactMirror->setChecked(true);
    QTest::mouseClick(Page->btCancel, Qt::LeftButton);
  });
  EXPECT_FALSE(W.QuickSetupProfile(u"Docs"));
  EXPECT_EQ(StoredOptions("Docs"), AfterOk);

  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Page = qobject_cast<TQuickSetupPage*>(Modal);
    ASSERT_NE(Page, nullptr);
    Page->rbWizExactMirror->setChecked(true);
    Page->edEasyExclusions->setText(QStringLiteral("*.tmp;\t*.bak"));
    Page->cbEasyRealTime->setChecked(true);
    QTest::mouseClick(Page->btOK, Qt::LeftButton);
  });
  ASSERT_TRUE(W.QuickSetupProfile(u"Docs"));
  tProfile Back(nullptr, u"Docs");
  ASSERT_TRUE(Back.ReadFromReg(false));
  EXPECT_TRUE(Back.ExactMirrorDeletes);             // a profile made Exact Mirror deletes
  EXPECT_TRUE(Back.ExactMirrorReplacesNewerFiles);  // and replaces newer files
  EXPECT_EQ(WideToUtf8(Back.ExcludeFileMasks), "*.tmp;*.bak");
  EXPECT_TRUE(Back.Realtime);
  EXPECT_EQ(Back.RealTimeDeletionsSafetyDelay, 223);  // the real-time defaults
}

// "Configure..." on the quick-setup page opens the mode's dialog: the Exact
// Mirror dialog's choices and the Lodestate dialog's moved-files choice
// (which the page's buttons follow) are stored with the page's OK.
TEST_F(EditorTest, QuickSetupModeDialogsAreStoredWithThePage) {
  TFSyncMain& W = Make();
  {
    tProfile P(nullptr, u"Docs");
    P.LeftPath = Utf8ToWide(Temp.Sub("left/"));
    P.RightPath = Utf8ToWide(Temp.Sub("right/"));
    P.LeftToRight = true;
    P.SaveToReg();
  }
  bool DialogShown = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Page = qobject_cast<TQuickSetupPage*>(Modal);
    ASSERT_NE(Page, nullptr);
    EXPECT_FALSE(Page->btEasyConfigure->isEnabled());  // standard copying has no dialog
    Page->rbWizExactMirror->setChecked(true);
    ASSERT_TRUE(Page->btEasyConfigure->isEnabled());
    guitest::WhenModalShown([&](QWidget* Inner) {
      auto* Em = qobject_cast<TFExactMirror*>(Inner);
      ASSERT_NE(Em, nullptr);
      DialogShown = true;
      Em->cbExactMirrorOverwritesNewerFiles->setChecked(false);
      Em->cbRemoveNonMatchingMasks->setChecked(true);
      Em->edConfirmYES->setText(QStringLiteral("YES"));  // a removal option needs its confirmation
      QTest::mouseClick(Em->btOK, Qt::LeftButton);
    });
    QTest::mouseClick(Page->btEasyConfigure, Qt::LeftButton);
    QTest::mouseClick(Page->btOK, Qt::LeftButton);
  });
  ASSERT_TRUE(W.QuickSetupProfile(u"Docs"));
  EXPECT_TRUE(DialogShown);
  {
    tProfile Back(nullptr, u"Docs");
    ASSERT_TRUE(Back.ReadFromReg(false));
    EXPECT_TRUE(Back.ExactMirrorDeletes);
    EXPECT_FALSE(Back.ExactMirrorReplacesNewerFiles);
    EXPECT_TRUE(Back.DeleteNonMatchingMasks);
    EXPECT_FALSE(Back.Lodestate);
  }

  DialogShown = false;
  bool LeftFollowed = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Page = qobject_cast<TQuickSetupPage*>(Modal);
    ASSERT_NE(Page, nullptr);
    EXPECT_TRUE(Page->rbWizExactMirror->isChecked());  // as stored
    Page->rbWizLodestate->setChecked(true);
    guitest::WhenModalShown([&](QWidget* Inner) {
      auto* L = qobject_cast<TFLodestate*>(Inner);
      ASSERT_NE(L, nullptr);
      DialogShown = true;
      L->rbNewMovedFiles->SetItemIndex(2);  // adjust on the left
      QTest::mouseClick(L->btOK, Qt::LeftButton);
    });
    QTest::mouseClick(Page->btEasyConfigure, Qt::LeftButton);
    LeftFollowed = Page->cbEasyAdjustOnLeft->isChecked();
    QTest::mouseClick(Page->btOK, Qt::LeftButton);
  });
  ASSERT_TRUE(W.QuickSetupProfile(u"Docs"));
  EXPECT_TRUE(DialogShown);
  EXPECT_TRUE(LeftFollowed);
  tProfile Back(nullptr, u"Docs");
  ASSERT_TRUE(Back.ReadFromReg(false));
  EXPECT_TRUE(Back.Lodestate && Back.LodestateCompanion1 && Back.LodestateCompanion2);
  EXPECT_EQ(Back.MovedFileAction, TMVActions::mvaAdjustOnLeft);
  EXPECT_FALSE(Back.ExactMirrorDeletes);  // the page's mode is one choice
  EXPECT_FALSE(Back.DeleteNonMatchingMasks);
}

// The page's edge cases: the picker's time of day comes back as today's,
// a profile without a next run shows now and stays unchanged, real time
// keeps a real-time profile's own settings and unticking turns only it
// off, stored time stamps need a remote right side, both modes show
// Exact Mirror, and the page's fixed options are turned on.
TEST_F(EditorTest, QuickSetupEdgeCases) {
  Make();
  TFExactMirror Em;
  TFLodestate Ld;
  TQuickSetupPage Page(nullptr, Em, Ld);
  QCheckBox StoreTimeStamps;
  tProfile P(nullptr, u"Docs");
  P.LeftPath = Utf8ToWide(Temp.Sub("left/"));
  P.RightPath = Utf8ToWide(Temp.Sub("right/"));
  P.NextDateTime = 0;
  P.Realtime = true;
  P.RealTimeDeletionsSafetyDelay = 77;
  P.Lodestate = true;
  P.ExactMirrorDeletes = true;
  P.WarnMoving = P.RemoveEmptyFolders = P.IgnoreSmallTimeDifferences = P.IgnoreExactHourDifferences = false;
  const TDateTime Before = NowLocal();
  ShowProfileInQuickSetup(P, Page, &StoreTimeStamps);
  EXPECT_EQ(P.NextDateTime, 0.0);  // not changed by showing
  // The picker holds a time of day: now's, within a minute (around midnight
  // either side of it).
  const double Shown = Page.dtEasy->Time(), Now = Before - std::floor(Before);
  EXPECT_LT(std::min(std::fabs(Shown - Now), 1.0 - std::fabs(Shown - Now)), 1.0 / 1440) << Shown << " " << Now;
  EXPECT_TRUE(Page.rbWizExactMirror->isChecked());
  EXPECT_FALSE(Page.rbWizLodestate->isChecked());

  // Tomorrow at 08:00 is read back as today at 08:00.
  Page.dtEasy->SetDateTime(std::floor(NowLocal()) + 1 + 8.0 / 24);
  StoreTimeStamps.setChecked(true);  // a local right side does not store them
  tProfile Back(nullptr, u"Docs");
  ReadProfileFromQuickSetup(Back, Page, &StoreTimeStamps);
  EXPECT_NEAR(Back.NextDateTime, std::floor(NowLocal()) + 8.0 / 24, 1.0 / 86400);
  EXPECT_NEAR(Back.NextFullRun, Back.NextDateTime, 1e-9);
  EXPECT_FALSE(Back.FilenameEncoding || Back.FilenameEncodingCompanion);
  EXPECT_TRUE(Back.Realtime);
  EXPECT_EQ(Back.RealTimeDeletionsSafetyDelay, 77);  // its own, not the defaults
  EXPECT_TRUE(Back.WarnMoving && Back.RemoveEmptyFolders && Back.IgnoreSmallTimeDifferences &&
              Back.IgnoreExactHourDifferences);

  // A remote right side stores them; unticking real time turns only it off.
  Page.edWizardRightPath->setText(QStringLiteral("ftp://host.example/back/"));
  Page.cbEasyRealTime->setChecked(false);
  tProfile Remote(nullptr, u"Docs");
  ReadProfileFromQuickSetup(Remote, Page, &StoreTimeStamps);
  EXPECT_TRUE(Remote.FilenameEncoding && Remote.FilenameEncodingCompanion);
  EXPECT_FALSE(Remote.Realtime);
  EXPECT_EQ(Remote.RealTimeDeletionsSafetyDelay, 77);
}

TEST(QuickSetupMasks, OneLineForm) {
  struct Case { const char16_t *In, *Want; };
  for (const Case& C : std::vector<Case>{{u"*.doc\r\n*.xls\r\n", u"*.doc;*.xls"},
                                         {u"a\rb\nc", u"a;b;c"},
                                         {u"a;;;b;;;", u"a;b"},
                                         {u"", u""}}) {
    SCOPED_TRACE(WideToUtf8(C.In));
    EXPECT_EQ(WideToUtf8(MasksToOneLine(C.In)), WideToUtf8(C.Want));
  }
}

}  // namespace

namespace {

// The configuration summary from the overview: headings of 32 dashes, the
// command line as one line, names outside Latin-1 shown right, no secret.
TEST_F(EditorTest, ConfigurationSummaryFromTheOverview) {
  TFSyncMain& W = Make();
  tProfile P(nullptr, u"Dokumente \u03a9\u03bc\u03ad\u03b3\u03b1");
  P.LeftPath = Utf8ToWide(Temp.Sub("left/"));
  P.RightPath = Utf8ToWide(Temp.Sub("right/"));
  P.LeftToRight = true;
  P.EncryptionLevel = 1;
  P.EncryptionPassword = u"s3cretPhrase";
  P.SaveToReg();
  W.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return W.isVisible(); }));
  W.UpdateProfileList(WideString(), false, true, NowLocal(), false, nullptr, true);
  ASSERT_NE(W.SelectProfileRow(P.Name), nullptr);
  QString Text;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Box = qobject_cast<TFShowStuff*>(Modal);
    ASSERT_NE(Box, nullptr);
    EXPECT_EQ(Box->windowTitle(), QStringLiteral("Profile Configuration Summary"));
    Text = Box->Memo1->toPlainText();
    QTest::mouseClick(Box->btOK, Qt::LeftButton);
  });
  QAction* A = W.findChild<QAction*>(QStringLiteral("acConfigurationSummary"));
  ASSERT_NE(A, nullptr);
  A->trigger();
  const QStringList Lines = Text.split(QLatin1Char('\n'));
  ASSERT_GT(Lines.size(), 20);
  EXPECT_EQ(Lines[0], QStringLiteral("Profile Name      : Dokumente \u03a9\u03bc\u03ad\u03b3\u03b1"));
  EXPECT_EQ(Lines.count(QString(32, QLatin1Char('-'))), 6);
  const int Cmd = static_cast<int>(Lines.indexOf(QStringLiteral("Profile Command Line")));
  ASSERT_GT(Cmd, 0);
  EXPECT_EQ(Lines[Cmd + 1], QString(32, QLatin1Char('-')));
  EXPECT_TRUE(Lines[Cmd + 3].contains(QStringLiteral(" ADD "))) << Lines[Cmd + 3].toStdString();
  EXPECT_TRUE(Lines[Cmd + 3].contains(QStringLiteral("/L2R"))) << Lines[Cmd + 3].toStdString();
  EXPECT_EQ(Lines[Cmd + 4], QString());  // one line only
  EXPECT_EQ(Lines[Cmd + 5], QStringLiteral("Alternatives to ADD"));
  EXPECT_FALSE(Text.contains(QStringLiteral("s3cretPhrase")));
  EXPECT_TRUE(Text.contains(QStringLiteral("Copying Direction : Left To Right")));
}

}  // namespace
