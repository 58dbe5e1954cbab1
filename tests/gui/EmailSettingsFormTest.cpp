// The "Email Settings" window, driven with clicks and keys: typed settings
// are saved, the test message reaches aiosmtpd, empty recipients are refused;
// with --save-grabs=FOLDER its picture is saved there.
#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/SyncEmailForm.h"
#include "host/TarvProfile.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/host/SmtpTestServer.h"
#include "tests/support/TestSupport.h"

namespace {

// Runs the settings window modally against a settings file in a temporary folder. OpenModal
// blocks, so each test first hands its clicks and keys to WhenModalShown and then calls OpenModal;
// the handed-over steps have to end with OK or Cancel, or the call would not return. Afterwards
// the tests check the dialog result and the store, and where it matters the form's last message,
// the presenter or the mail server.
class EmailSettingsForm : public ::testing::Test {
 protected:
  void SetUp() override {
    Store = std::make_unique<TNxSQLIniFile>(Utf8ToWide(Dir.Sub("settings.cfg")));
    MainSettingsStore = Store.get();
    ThreadSettingsStore = Store.get();
    Window.VersionText = "9.1";
    SetUserPresenter(&Presenter);
    Email = std::make_unique<TFSyncEmail>(&Window);
    Form = std::make_unique<TFSyncEmailForm>(*Email);
    Form->NxForm()->AutoSavePosition = false;
  }
  // Undoes SetUp backwards: the form goes before the object it was built on, and the global
  // pointers are cleared while Store and Presenter still exist, so no later test finds a pointer
  // to a destroyed one.
  void TearDown() override {
    Form.reset();
    Email.reset();
    SetUserPresenter(nullptr);
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  // Types as a user would, with one Return between lines: "a\nb" is sent as a, Return, b. Only a
  // QLineEdit is emptied first; in other widgets the typed text is added to what is there.
  void Type(QWidget* W, const QString& Text) {
    W->setFocus();
    if (auto* E = qobject_cast<QLineEdit*>(W)) E->clear();
    const QStringList Lines = Text.split(QLatin1Char('\n'));
    for (int I = 0; I < Lines.size(); ++I) {
      if (I > 0) QTest::keyClick(W, Qt::Key_Return);
      QTest::keyClicks(W, Lines[I]);
    }
  }

  // Members are destroyed in reverse order, so the folder must stay first to outlive the store
  // whose file lies in it.
  testsupport::ScopedTempDir Dir;
  std::unique_ptr<TNxSQLIniFile> Store;
  tSyncMainFormBase Window;
  RecordingPresenter Presenter;
  std::unique_ptr<TFSyncEmail> Email;
  std::unique_ptr<TFSyncEmailForm> Form;
};

TEST_F(EmailSettingsForm, TypedSettingsAreSavedAndTheTestMailArrives) {
  smtptest::SmtpServer Server(smtptest::Mode::Plain, Dir.Sub("mail"));
  ASSERT_TRUE(Server.Ok());
  guitest::WhenModalShown([this, &Server](QWidget*) {
    // The second recipient has a comma inside its quoted name, so splitting at commas alone would
    // give three entries instead of two.
    Type(Form->edRecipients, "a@example.org\n\"Doe, J\" <j@example.org>");
    Form->ElPageControl1->setCurrentIndex(1);
    Type(Form->edSenderEmail, "box@example.org");
    Type(Form->edSMTPServer, "127.0.0.1");
    Type(Form->edSMTPPort, QString::number(Server.Port()));
    // Nothing stored: authentication is off; on and off again by clicks.
    EXPECT_FALSE(Form->cbSMTPAuth->isChecked());
    QTest::mouseClick(Form->cbSMTPAuth, Qt::LeftButton);
    EXPECT_TRUE(Form->edSMTPUser->isEnabled());
    // Typed while the field is enabled; the next click disables it again, but the text has to
    // survive into the store.
    Type(Form->edSMTPUser, "not used");
    QTest::mouseClick(Form->cbSMTPAuth, Qt::LeftButton);
    EXPECT_FALSE(Form->edSMTPUser->isEnabled());
    Form->cbSSL->setCurrentIndex(0);
    // Sent before OK, when nothing has been stored beforehand, so the message depends on what was
    // typed.
    QTest::mouseClick(Form->btTestEmail, Qt::LeftButton);
    if (!guitest::SaveGrabsFolder.empty()) {
      // Saving a picture does not create missing folders.
      QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
      EXPECT_TRUE(Form->grab().save(QString::fromStdString(guitest::SaveGrabsFolder) + "/FSyncEmail.png"));
    }
    QTest::mouseClick(Form->btOK, Qt::LeftButton);
  });
  EXPECT_EQ(Form->OpenModal(), QDialog::Accepted);
  EXPECT_EQ(Form->LastTestMessage, "Test email sent successfully.");
  const std::vector<std::string> M = Server.WaitForMessages(1);
  ASSERT_EQ(M.size(), 1u);
  // Only the bare addresses are left here, without the display name.
  EXPECT_EQ(smtptest::Header(M[0], "X-Test-To"), "a@example.org,j@example.org");
  // Stored as comma text: the second item holds commas and quotes, so it is wrapped in quotes and
  // each inner quote is doubled, while the first needs none.
  EXPECT_EQ(Store->ReadString("Main", "EmailRecipients", ""), "a@example.org,\"\"\"Doe, J\"\" <j@example.org>\"");
  EXPECT_EQ(Store->ReadString("Main", "EmailSMTPServer", ""), "127.0.0.1");
  EXPECT_EQ(Store->ReadString("Main", "EmailSMTPAuth", ""), "N");
  EXPECT_EQ(Store->ReadString("Main", "EmailSMTPUser", ""), "not used");  // kept, though not used
  EXPECT_EQ(Store->ReadString("Main", "EmailSSL", ""), "0");
  // Shown again, the two recipients come back as two lines.
  Form->ShowSettingsInForm();
  EXPECT_EQ(Form->edRecipients->toPlainText().toStdString(), "a@example.org\n\"Doe, J\" <j@example.org>");
}

TEST_F(EmailSettingsForm, EmptyRecipientsAreRefusedAndCancelKeepsTheStore) {
  guitest::WhenModalShown([this](QWidget*) {
    // A single blank, not an empty field: it has to count as no recipient too.
    Type(Form->edRecipients, " ");
    // The refusal must leave the window open, as Cancel is what ends it.
    QTest::mouseClick(Form->btTestEmail, Qt::LeftButton);
    QTest::mouseClick(Form->btCancel, Qt::LeftButton);
  });
  EXPECT_EQ(Form->OpenModal(), QDialog::Rejected);
  EXPECT_EQ(Form->LastTestMessage, "Please specify the recipients first");
  ASSERT_FALSE(Presenter.Messages.empty());
  EXPECT_NE(Presenter.Messages.back().find("Please specify the recipients first"), std::string::npos);
  EXPECT_EQ(Store->ReadString("Main", "EmailRecipients", ""), "");
}

TEST_F(EmailSettingsForm, InVespertaskOkTakesNothingFromTheFormAndWritesNoKey) {
  const THostRole Before = HostRole();
  SetHostRole(THostRole::Scheduler);
  // The host role is global. The destructor puts it back however the test is left, so later tests
  // do not run as Scheduler.
  struct TRestore {
    THostRole Role;
    ~TRestore() { SetHostRole(Role); }
  } Restore{Before};
  const std::vector<std::string> Keys = {"EmailRecipients", "EmailSenderName", "EmailSenderEmail",
                                         "EmailSMTPServer", "EmailSMTPPort",   "EmailSMTPUser",
                                         "EmailSMTPPassword", "EmailSMTPAuth", "EmailSSL"};
  Store->WriteString("Main", "EmailRecipients", "kept@example.org");
  Store->WriteString("Main", "EmailSenderEmail", "box@example.org");
  Store->WriteString("Main", "EmailSMTPServer", "127.0.0.1");
  std::vector<std::string> Stored;
  for (const std::string& K : Keys) Stored.push_back(Store->ReadString("Main", K, "<none>"));
  guitest::WhenModalShown([this](QWidget*) {
    Type(Form->edRecipients, "typed@example.org");
    Form->ElPageControl1->setCurrentIndex(1);
    Type(Form->edSMTPServer, "192.0.2.1");
    QTest::mouseClick(Form->btOK, Qt::LeftButton);
  });
  EXPECT_EQ(Form->OpenModal(), QDialog::Accepted);
  for (size_t I = 0; I < Keys.size(); ++I) EXPECT_EQ(Store->ReadString("Main", Keys[I], "<none>"), Stored[I]) << Keys[I];
  // The store was filled after SetUp had built Email, so these values were read later than its
  // construction, and the typed ones did not replace them in memory either.
  EXPECT_EQ(Email->Settings().Recipients, "kept@example.org");
  EXPECT_EQ(Email->Settings().SMTPServer, "127.0.0.1");
}

}  // namespace
