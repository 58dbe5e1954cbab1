// The program settings dialog reached as a user reaches it ("Preferences..."
// in the main window), driven offscreen: controls set, Close or Cancel
// pressed, the keys of section Main checked; and the e-mail option codec.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QTest>

#include <functional>
#include <string>

#include "foundation/NxUtils_settings.h"
#include "gui/main/SyncMain.h"
#include "gui/settings/TarvProgramSettings.h"
#include "host/notify/EmailOptions.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"

namespace {

class ProgramSettingsTest : public MainWindowFixture {
 protected:
  // The window with Keys stored in section Main before it reads them.
  TFSyncMain& Ready(const std::vector<std::pair<std::string, std::string>>& Keys = {}) {
    TFSyncMain& W = Make();
    for (const auto& [Key, Value] : Keys) WriteSettingsString(Key, Value, "Main");
    W.ReadGlobalSettings(true);
    return W;
  }
  // Opens "Preferences..." and lets Act work on the dialog, then presses
  // Close (Ok) or Cancel.
  void OpenPreferences(TFSyncMain& W, const std::function<void(TFOptions&)>& Act, bool Ok) {
    bool Shown = false;
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* D = qobject_cast<TFOptions*>(Modal);
      ASSERT_NE(D, nullptr);
      Shown = true;
      Act(*D);
      QTest::mouseClick(Ok ? D->btClose : D->btCancel, Qt::LeftButton);
    });
    QAction* Preferences = W.findChild<QAction*>(QStringLiteral("acProgramOptions"));
    ASSERT_NE(Preferences, nullptr);
    Preferences->trigger();
    EXPECT_TRUE(Shown);
  }
  static std::string Main(const std::string& Key) { return ReadSettingsString(Key, "Main"); }
};

TEST(EmailOptionsCodec, PacksWhatItDecodes) {
  for (int64_t V : {int64_t{2} + (int64_t{1} << 11), int64_t{4027596803}, (int64_t{1} << 48) | (int64_t{1} << 47) | (int64_t{600} << 36) |
                                                         (int64_t{1} << 34) | (int64_t{24} << 17) | (int64_t{14} << 11)}) {
    SCOPED_TRACE(V);
    EXPECT_EQ(PackEmailOptions(DecodeEmailOptions(V)), V);
  }
  // A retry mode of 0 reads as 8 and is written so.
  EXPECT_EQ(PackEmailOptions(DecodeEmailOptions(3)), 3 + (int64_t{8} << 11));
}

TEST(ProgramSettingsFields, ConversionsOfTheNumberFields) {
  struct Case {
    const char* Text;
    int64_t Want;
  };
  for (const Case& C : {Case{"1", 5242880}, Case{"10000", 5368709120}, Case{"abc", 536870912}, Case{"512", 536870912}}) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(S3PartSizeFromText(C.Text), C.Want);
  }
  for (const Case& C : {Case{"75", 59}, Case{"0", 1}, Case{"x", 1}, Case{"7", 7}}) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(ReportingIntervalFromText(C.Text), C.Want);
  }
  EXPECT_EQ(MinPartialSizeShownKb(1000), 64);
}

TEST_F(ProgramSettingsTest, TheNotifyAndLogsPagesStoreTheirEncodings) {
  TFSyncMain& W = Ready();
  OpenPreferences(
      W,
      [](TFOptions& D) {
        if (!guitest::SaveGrabsFolder.empty()) {
          QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
          for (int I = 0; I < D.Pages->count(); ++I) {
            D.Pages->setCurrentIndex(I);
            EXPECT_TRUE(D.grab().save(QString::fromStdString(guitest::SaveGrabsFolder) + "/FOptions_" +
                                      D.Pages->widget(I)->objectName() + ".png"));
          }
        }
        D.cbEmail->setChecked(true);
        EXPECT_TRUE(D.cbScheduledEmail->isEnabled());
        D.cbScheduledEmail->setChecked(true);
        D.cbManualEmail->setChecked(false);
        D.cbEmailModeForRetries->setCurrentText(QStringLiteral("5th run and last run only"));
        D.cbDigests->setChecked(true);
        EXPECT_TRUE(D.cbDigestInterval->isEnabled());
        D.cbDigestInterval->setCurrentText(QStringLiteral("60 minutes"));
        D.dtFirstDigest->setTime(QTime(8, 0));
        D.cbHTMLEmails->setChecked(true);
        D.LoggingItems[2]->click();
        D.cbLogFTP->setChecked(true);
        D.cbDeleteNothingToDoLogs->setChecked(true);
        D.edS3PartSize->setText(QStringLiteral("1"));
        D.edReportingInterval->setText(QStringLiteral("75"));
      },
      true);
  EXPECT_EQ(Main("EmailOptions"), "4027596803");
  EXPECT_EQ(Main("Logging"), "16450");
  EXPECT_EQ(W.Logging, 16450);
  EXPECT_EQ(Main("S3PartSize"), "5242880");
  EXPECT_EQ(Main("MultiComProgressInterval"), "59");
}

TEST_F(ProgramSettingsTest, OkWithoutChangesKeepsTheStoredValuesAndCancelPutsBackWhatChanged) {
  TFSyncMain& W = Ready({{"Logging", "16386"},
                         {"GlobalSettings", "85"},
                         {"ThreadPriority", "1"},
                         {"NeverSplitJobs", "1"},
                         {"EmailOptions", "3"},  // retry mode 0
                         {"MinPartialSize", "1000"}});
  std::string MinShown;
  OpenPreferences(W, [&](TFOptions& D) { MinShown = D.edMinPartialSize->text().toStdString(); }, true);
  EXPECT_EQ(MinShown, "64");
  EXPECT_EQ(Main("Logging"), "16386");
  EXPECT_EQ(Main("GlobalSettings"), "85");
  EXPECT_EQ(Main("ThreadPriority"), "1");
  EXPECT_EQ(Main("NeverSplitJobs"), "1");
  // Retry mode 0 is written as 8; the first digest time shows (and is kept
  // as) 08:00 while digests are off.
  EXPECT_EQ(Main("EmailOptions"), std::to_string(3 + (int64_t{8} << 11) + (int64_t{480} << 23)));

  OpenPreferences(
      W,
      [](TFOptions& D) {
        D.LoggingItems[0]->click();
        D.cbThreadPriority->setCurrentIndex(3);
        D.cbNeverSplitJobs->setChecked(false);
        D.cbIgnoreWeekdays->setChecked(false);
        D.cbEmail->setChecked(false);
        D.edMaxThreads->setText(QStringLiteral("7"));
      },
      false);
  EXPECT_EQ(Main("Logging"), "16386");
  EXPECT_EQ(W.Logging, 16386);
  EXPECT_EQ(Main("GlobalSettings"), "85");
  EXPECT_EQ(Main("ThreadPriority"), "1");
  EXPECT_EQ(Main("NeverSplitJobs"), "1");
  EXPECT_EQ(Main("MaxThreadsPerProcess"), "");
  EXPECT_EQ(W.MaxThreadsPerProcess, 20);
}

}  // namespace
