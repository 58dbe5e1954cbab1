// The run notification, the digest, the daily summary and the
// service-problem e-mail, delivered to aiosmtpd on loopback.
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/NxFormatSettings.h"
#include "host/notify/SyncEmail.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/host/HostFixture.h"
#include "tests/host/SmtpTestServer.h"

namespace {

using smtptest::DecodedBody;
using smtptest::Header;
using smtptest::Mode;
using smtptest::SmtpServer;

// Every test gets its own unencrypted server and settings that point to it. No login is
// configured, because such a server would be refused with one.
class EmailNotification : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    Server = std::make_unique<SmtpServer>(Mode::Plain, Dir.Sub("mail"));
    ASSERT_TRUE(Server->Ok());
    Store->WriteString("Main", "EmailRecipients", "admin@example.org");
    Store->WriteString("Main", "EmailSenderEmail", "box@example.org");
    Store->WriteString("Main", "EmailSMTPServer", "127.0.0.1");
    Store->WriteString("Main", "EmailSMTPPort", std::to_string(Server->Port()));
    Window.EmailOptions = 1 | 2 | 4 | 8;
    // Window.Email is the decoded form of the EmailOptions bits. A test that changes the bits has
    // to decode them again, while a test that sets a decoded field directly must not.
    Window.Email = DecodeEmailOptions(Window.EmailOptions);
    Email = std::make_unique<TFSyncEmail>(&Window);
    // The settings are read from the store here, so the writes above have to come first.
    Email->LoadEmailSettings();
  }
  void TearDown() override {
    // Email was given a pointer to Window, so it is destroyed before the base fixture is taken
    // down.
    Email.reset();
    HostFixture::TearDown();
  }
  // Appends a run to the summary and returns a reference, so that a test can fill in more fields
  // before it sends. RunNumber stays 1: calls with a rising Attempt describe repeated tries of one
  // run. Results is an empty object, not null.
  tProfileRunInfo& AddRun(tProfileSummaryInfo& S, const std::string& Result, int32_t Attempt) {
    tProfileRunInfo& R = S.AddRunInfo();
    R.ResultText = Utf8ToWide(Result);
    R.PassNumber = Attempt;
    R.RunNumber = 1;
    R.IsAttempt = true;
    R.StartTime = NowLocal();
    R.Results = std::make_unique<tSyncResults>();
    return R;
  }

  std::unique_ptr<SmtpServer> Server;
  std::unique_ptr<TFSyncEmail> Email;
};

TEST_F(EmailNotification, ThreeAttemptsErrorListAndEscaping) {
  tProfileSummaryInfo S;
  S.ProfileName = u"Docs <b>&";
  S.StartTime = NowLocal();
  AddRun(S, "ERROR: disk gone", 1);
  AddRun(S, "ERROR: disk gone", 2);
  tProfileRunInfo& Last = AddRun(S, "ERROR: <still> gone", 3);
  Last.WillBeRerun = true;
  Last.Errors = std::make_unique<TElWideStrings>();
  // The list holds 150 names and the mail shows the first 100, so number 100 has to be in the body
  // and number 101 must not be.
  for (int I = 1; I <= 150; ++I) Last.Errors->Add(Utf8ToWide("failed-file-" + std::to_string(I) + ".txt"));
  Email->SendNotificationEmail(Last, S, nullptr, nullptr);

  const std::vector<std::string> M = Server->WaitForMessages(1);
  ASSERT_EQ(M.size(), 1u);
  // The subject is a plain header and keeps the characters as they are; the HTML body below must
  // have them escaped. The count of attempts comes from the three runs in the summary and the
  // closing words from WillBeRerun.
  EXPECT_EQ(Header(M[0], "Subject"), "Docs <b>&: ERROR: <still> gone (3 Attempts) - is being run again");
  const std::string Body = DecodedBody(M[0]);
  EXPECT_NE(Body.find("<html>"), std::string::npos);
  EXPECT_NE(Body.find("Docs &lt;b&gt;&amp;"), std::string::npos);
  EXPECT_EQ(Body.find("Docs <b>&"), std::string::npos);
  EXPECT_NE(Body.find("ERROR: &lt;still&gt; gone"), std::string::npos);
  EXPECT_NE(Body.find("Run Number 1 at"), std::string::npos);
  EXPECT_NE(Body.find("Attempt 3"), std::string::npos);
  EXPECT_NE(Body.find("failed-file-100.txt"), std::string::npos);
  EXPECT_EQ(Body.find("failed-file-101.txt"), std::string::npos);
  // The call was given the last run only, yet the two earlier attempts have to be marked as
  // reported too.
  for (const auto& R : S.RunInfos) EXPECT_TRUE(R->Reported);
}

TEST_F(EmailNotification, PlainTextSingleRunAttachesItsOwnLogOnce) {
  // The shift needs a 64-bit operand, since bit 34 does not fit into a 32-bit int.
  Window.EmailOptions |= int64_t{1} << 34;  // text, not HTML
  Window.Email = DecodeEmailOptions(Window.EmailOptions);
  testsupport::WriteFile(Dir.Sub("run1.log"), "first run log\n");
  tProfileSummaryInfo S;
  S.ProfileName = u"Docs";
  tProfileRunInfo& R = AddRun(S, "3 copied (1 kB)", 1);
  R.LogFileName = Utf8ToWide(Dir.Sub("run1.log"));
  Email->SendNotificationEmail(R, S, nullptr, nullptr);
  const std::vector<std::string> M = Server->WaitForMessages(1);
  ASSERT_EQ(M.size(), 1u);
  EXPECT_EQ(Header(M[0], "Subject"), "Docs: 3 copied (1 kB)");
  EXPECT_NE(M[0].find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
  EXPECT_NE(DecodedBody(M[0]).find("Log File Attached."), std::string::npos);
  EXPECT_NE(M[0].find("filename=\"run1.log\""), std::string::npos);
  // The second search starts 10 characters after the first hit, just past its filename=" part, so
  // it would find a further attachment but not the same one again.
  EXPECT_EQ(M[0].find("filename=", M[0].find("filename=\"run1.log\"") + 10), std::string::npos);
  EXPECT_EQ(DecodedBody(M[0]).find("Overview"), std::string::npos);
}

// Times are in days, so a minute is 1/1440. With a first digest at 8:00 and steps of 30 minutes,
// 7:10 waits for 8:00, 9:05 goes to 9:30 and 9:31 to 10:00.
TEST_F(EmailNotification, NextDigestTime) {
  Window.Email.DigestInterval = 5;  // 30 minutes
  Window.Email.FirstDigestTime = 8.0 / 24;
  const double Day = 46000;
  struct Case {
    int H, M, WantH, WantM;
  };
  for (const Case& C : std::vector<Case>{{7, 10, 8, 0}, {9, 5, 9, 30}, {9, 31, 10, 0}}) {
    SCOPED_TRACE(std::to_string(C.H) + ":" + std::to_string(C.M));
    const double Next = Email->NextDigestTime(Day + (C.H * 60 + C.M) / 1440.0);
    // The fractions are not exact in binary; the tolerance of 1e-7 days is about 9 milliseconds.
    EXPECT_NEAR(Next, Day + (C.WantH * 60 + C.WantM) / 1440.0, 1e-7);
  }
  // With interval 0 there is no grid to round up to, and the time comes back unchanged.
  Window.Email.DigestInterval = 0;
  EXPECT_EQ(Email->NextDigestTime(Day + 0.3), Day + 0.3);
}

TEST_F(EmailNotification, DailySummaryOnceAndTheDigestKeptForItsRecipients) {
  MainThreadFlag Main;
  Window.Email.DigestInterval = 8;  // 60 minutes
  Window.Email.DailySummary = true;
  Window.Email.DailySummaryTime = 18.0 / 24;
  Window.BatchRun = true;
  tProfileSummaryInfo S;
  S.ProfileName = u"Docs";
  S.OverrideRecipients = u"owner@example.org";
  // AddRecipients keeps the general recipients next to the profile's own, which is why the digest
  // at the end goes to both addresses.
  S.AddRecipients = true;
  tProfileRunInfo& R = AddRun(S, "2 copied", 1);
  Email->SendNotificationEmail(R, S, nullptr, nullptr);
  // With a digest interval set, the notification is queued instead of being sent at once.
  ASSERT_EQ(Email->DigestCount(), 1);

  const double Day = std::floor(NowLocal());
  // The digest is not due in this part, whatever the time of day the test
  // runs at: only the summary may go.
  Email->DigestDue = Day + 2;
  // One minute before the summary time nothing may go out. The call at 18:00 sends the summary,
  // and the one at 18:30 must not send it a second time that day.
  Email->SendDigest(false, false, true, Day + (17 * 60 + 59) / 1440.0);
  EXPECT_EQ(Server->WaitForMessages(1, 300).size(), 0u);
  Email->SendDigest(false, false, true, Day + 18.0 / 24);
  Email->SendDigest(false, false, true, Day + 18.5 / 24);
  std::vector<std::string> M = Server->WaitForMessages(1);
  ASSERT_EQ(M.size(), 1u);
  EXPECT_EQ(Header(M[0], "Subject"), "Daily Summary From Corvelle File Synchronizer v9.1");
  // The summary leaves the queued run in place, since the digest still has to carry it.
  EXPECT_EQ(Email->DigestCount(), 1);

  // The first argument sends the digest now, although DigestDue lies in the future. After the
  // delivery the queue is empty.
  Email->SendDigest(true, false, false, NowLocal());
  M = Server->WaitForMessages(2);
  ASSERT_EQ(M.size(), 2u);
  EXPECT_EQ(Header(M[1], "Subject"), "Digest from Corvelle File Synchronizer v9.1");
  EXPECT_EQ(Header(M[1], "X-Test-To"), "admin@example.org,owner@example.org");
  EXPECT_NE(M[1].find("Docs: 2 copied"), std::string::npos);
  EXPECT_EQ(Email->DigestCount(), 0);
}

TEST_F(EmailNotification, ServiceProblemSubjects) {
  struct Case {
    bool CouldNot, Stopped;
    std::string Subject;
  };
  ResetHeaderNames();
  size_t N = 0;
  for (const Case& C : std::vector<Case>{{false, false, "Halvory Service Problem"},
                                         {true, false, "Halvory Service Could Not Be Started"},
                                         {false, true, "Halvory Service Was Stopped"}}) {
    SCOPED_TRACE(C.Subject);
    EXPECT_TRUE(Email->SendServiceProblemEmail(C.CouldNot, C.Stopped, "timeout"));
    // The server keeps the earlier messages, so the expected count rises with each case and the
    // newest message is the last one.
    const std::vector<std::string> M = Server->WaitForMessages(++N);
    ASSERT_EQ(M.size(), N);
    EXPECT_EQ(Header(M.back(), "Subject"), C.Subject);
    EXPECT_NE(M.back().find("timeout\r\n\r\n"), std::string::npos);
  }
  EXPECT_EQ(Server->Messages()[0].find("Running on"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(EmailNotification, ADigestThatCannotBeSentIsKeptForFourTriesAndDroppedAtTheFifth) {
  MainThreadFlag Main;
  RecordingPresenter Presenter;
  SetUserPresenter(&Presenter);
  Window.Email.DigestInterval = 8;
  Window.BatchRun = true;
  tProfileSummaryInfo S;
  S.ProfileName = u"Docs";
  tProfileRunInfo& R = AddRun(S, "2 copied", 1);
  Email->SendNotificationEmail(R, S, nullptr, nullptr);
  ASSERT_EQ(Email->DigestCount(), 1);
  // The run is queued while the server is up; stopping it now makes each of the five sends below
  // fail.
  Server->Stop();
  for (int Try = 1; Try <= 5; ++Try) {
    SCOPED_TRACE(Try);
    Email->SendDigest(true, false, false, NowLocal());
    // The queued run survives tries 1 to 4 and is gone after the fifth, so a lasting failure
    // cannot make the queue grow without end.
    EXPECT_EQ(Email->DigestCount(), Try < 5 ? 1 : 0);
  }
  // Presenter is a local object, so it is unregistered before the assertion below, which may leave
  // the test early.
  SetUserPresenter(nullptr);
  // Each failed try reports one error to the user, including the last one, which drops the digest.
  ASSERT_EQ(Presenter.Messages.size(), 5u);
  EXPECT_EQ(Presenter.Messages[0].rfind("ERROR ", 0), 0u);
}

}  // namespace
