// The notification e-mail of an attended run, as a user sees it: the run
// from the overview ends in the results window, which counts down "Sending
// email in 3s" and then sends the mail to aiosmtpd on loopback; Cancel
// during the countdown sends nothing, also not later; a server that is down
// shows in the window's last message and in the run log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxGlobal.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "gui/CopyingStatus.h"
#include "gui/SyncStatus.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/host/SmtpTestServer.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::WriteFile;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// The mail server is started once per test in SetUp, after the base class has set up the Temp
// folder it uses. MakeWithEmail needs it running, because the port written to the settings is
// asked from it.
class ResultsEmailRunTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    SetUserPresenter(&Presenter);
    // The run waits in its preview until Start is clicked, so the observer clicks it as soon as
    // the preview is shown. The observer is static and outlives the fixture, hence the reset in
    // TearDown.
    TFSyncStatus::ShownObserver = [](TFSyncStatus& Preview) { QTest::mouseClick(Preview.btStart, Qt::LeftButton); };
    Server = std::make_unique<smtptest::SmtpServer>(smtptest::Mode::Plain, Temp.Sub("mail"));
    ASSERT_TRUE(Server->Ok());
  }
  void TearDown() override {
    TFSyncStatus::ShownObserver = nullptr;
    MainWindowFixture::TearDown();
    // Presenter is a member of the fixture, so the global pointer to it is withdrawn before the
    // fixture goes, but only after the base class has torn down.
    SetUserPresenter(nullptr);
  }
  // E-mail on for runs started by hand; the delivery settings point at the
  // test server. "Docs" copies two files left to right.
  TFSyncMain& MakeWithEmail() {
    {
      // The inner block closes the settings file before Make creates the window, so the window
      // starts with these values already written.
      TNxSQLIniFile File(Utf8ToWide(Cfg()));
      File.WriteString("Main", "EmailOptions", std::to_string(1 | 4));
      File.WriteString("Main", "EmailRecipients", "admin@example.org");
      File.WriteString("Main", "EmailSenderEmail", "box@example.org");
      File.WriteString("Main", "EmailSMTPServer", "127.0.0.1");
      File.WriteString("Main", "EmailSMTPPort", std::to_string(Server->Port()));
      File.WriteString("Main", "EmailSMTPAuth", "N");
      File.UpdateFile();
    }
    TFSyncMain& W = Make({"/LOGPATH=" + Temp.Sub("logs")});
    // From the second round on "left" already exists; mkdir then fails and its result is ignored
    // on purpose.
    for (const char* Sub : {"left", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
    WriteFile(Temp.Sub("left/b.txt"), "beta\n");
    tProfile P(nullptr, u"Docs");
    P.LeftPath = Utf8ToWide(Temp.Sub("left") + "/");
    P.RightPath = Utf8ToWide(Temp.Sub("right") + "/");
    P.LeftToRight = true;
    P.SaveToReg();
    // The overview list is built by hand with a single row. Its user data 0 is the position of
    // "Docs" in ProfileNames, so the two must be kept in step.
    W.ProfileNames = {u"Docs"};
    W.clbMultiple = new QTreeWidget(&W);
    auto* Row = new QTreeWidgetItem(W.clbMultiple);
    Row->setText(0, QStringLiteral("Docs"));
    Row->setData(0, Qt::UserRole, 0);
    W.show();
    EXPECT_TRUE(guitest::WaitFor([&] { return W.isVisible(); }));
    Row->setSelected(true);
    return W;
  }
  std::string Logs() { return programtest::TextsOfFiles(Temp.Sub("logs"), ""); }

  RecordingPresenter Presenter{true};
  std::unique_ptr<smtptest::SmtpServer> Server;
};

TEST_F(ResultsEmailRunTest, TheWindowSendsTheMailOnceAfterItsCountdownAndCancelSendsNone) {
  struct Case {
    const char* Name;
    bool Cancel;
    bool ServerDown;
    size_t WantMails;
  };
  // All rounds share one server and Stop is not undone, so the "server down" case has to stay
  // last.
  const Case Cases[] = {
      {"countdown ends", false, false, 1},
      {"cancel", true, false, 0},
      {"server down", false, true, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Without a fresh "right" the copied a.txt of the round before would satisfy the check below,
    // and old logs would leak their e-mail lines into the cancel round, which expects one of them
    // to be absent.
    testsupport::RemoveTree(Temp.Sub("right"));
    testsupport::RemoveTree(Temp.Sub("logs"));
    TFSyncMain& W = MakeWithEmail();
    if (C.ServerDown) Server->Stop();
    // Mails add up over the rounds: the cancel round starts with the one sent by the first and
    // must end with one.
    const size_t MailsBefore = C.ServerDown ? 0 : Server->Messages().size();
    std::string FirstText, CancelCaption, AfterCancel, LastError;
    bool Shown = false, StillOpenAfterCancel = false;
    // Registered before the action is triggered, because trigger returns only when the run's
    // windows are closed.
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* R = qobject_cast<TFCopyingResult*>(Modal);
      if (R == nullptr) {
        ADD_FAILURE() << "unexpected window " << Modal->metaObject()->className();
        if (auto* D = qobject_cast<QDialog*>(Modal)) D->reject();
        return;
      }
      Shown = true;
      FirstText = R->lbEmail->text().toStdString();
      CancelCaption = R->btOK->text().toStdString();
      if (C.Cancel) {
        // The same button cancels the countdown first and closes the window on the second click
        // below.
        QTest::mouseClick(R->btOK, Qt::LeftButton);
        StillOpenAfterCancel = R->isVisible();
        AfterCancel = R->btOK->text().toStdString();
      } else {
        R->EmailTimer->setInterval(20);  // the three seconds, shortened
        EXPECT_TRUE(guitest::WaitFor([&] { return !R->EmailPending(); }, 20000));
      }
      LastError = R->lbLastError->text().toStdString();
      QTest::mouseClick(R->btOK, Qt::LeftButton);
    });
    W.findChild<QAction*>(QStringLiteral("acRunSelectedProfile"))->trigger();
    ASSERT_TRUE(Shown);
    EXPECT_EQ(testsupport::ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
    EXPECT_EQ(FirstText, "Sending email in 3s");
    EXPECT_EQ(CancelCaption, WideToUtf8(txtCancel()));
    const std::string Log = Logs();
    // Asking for one mail more than expected makes the wait last its full 1500 ms, so a late or
    // duplicate mail is still counted: the first round waits for 2 and accepts exactly 1.
    if (!C.ServerDown) {
      // Whatever the window did, the run's own e-mail step sent nothing more.
      const std::vector<std::string> M = Server->WaitForMessages(MailsBefore + C.WantMails + 1, 1500);
      EXPECT_EQ(M.size(), MailsBefore + C.WantMails) << Log;
      if (C.WantMails == 1) {
        EXPECT_TRUE(Has(smtptest::Header(M.back(), "Subject"), "Docs: ")) << M.back();
      }
    }
    if (C.Cancel) {
      EXPECT_TRUE(StillOpenAfterCancel);
      EXPECT_EQ(AfterCancel, WideToUtf8(txtOK()));
      EXPECT_FALSE(Has(Log, "The Notification Email is now being prepared.")) << Log;
    } else {
      EXPECT_TRUE(Has(Log, "Sending Notification Email ...")) << Log;
    }
    if (C.ServerDown) {
      EXPECT_TRUE(Has(Log, "*** SENDING STATUS EMAIL FAILED ***")) << Log;
      EXPECT_TRUE(Has(LastError, "Error sending email")) << LastError;
    } else if (!C.Cancel) {
      EXPECT_TRUE(Has(Log, "Email sent successfully.")) << Log;
    }
    // The window goes, with the list it owns, before the next round rewrites the settings and
    // makes a new one.
    Window.reset();
  }
}

}  // namespace
