// SSL server trust and client certificates: fingerprints, the known servers
// pinned per host and port (older SHA-1 items still count, a changed
// certificate is asked about with a warning), who may be asked, and the
// certificate list in the settings; then real TLS servers on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/NxUtils_settings.h"
#include "tests/remote/FakeBackEnd.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using namespace ftptest;
using namespace std::chrono_literals;

// The separated form of "AABBCCDD": upper-case hex pairs joined by colons, as FormatFingerprint
// gives them and as the settings keep them.
const std::string kFp = "AA:BB:CC:DD";
const std::string kUnknown = "ERROR: SSL Server unknown - run manually to verify server";

// AnswerQuestions sets the reply that later questions get, and Questions gains one entry for each
// question asked. The counts therefore add up through a test unless it clears the list.
class Trust : public RemoteTest {
 protected:
  // A new back-end object, owned by a traverser with Profile.
  std::unique_ptr<tNxFTPFolderTraverse> NewSide() {
    // The fake stands under number 5 just while the traverser is being built, because the empty
    // registration that follows replaces it. The traverser gets Profile, which is where a
    // refusal's ResultMessage can be read.
    RegisterBackEnd(5, [](int32_t, tSyncProfileRun*) { return std::make_unique<FakeBackEnd>(); });
    auto T = std::make_unique<tNxFTPFolderTraverse>(5, &Profile);
    RegisterBackEnd(5, {});
    return T;
  }
  // Just the fingerprint, the older fingerprint and the host:port vary between calls. The false
  // before Old turns raising off, so a refusal comes back as the result.
  bool Verify(tNxFTPFolderTraverse& T, const std::string& Fingerprint, const std::string& Old = {},
              const std::string& URL = "h:21") {
    return T.BackEnd->VerifySSLServer(URL, "O=Org, CN=h.example, OU=Unit", "", "CN=Issuer", "from", "to", "01",
                                      Fingerprint, "self-signed certificate", false, Old);
  }
  // Each pin is written with a comma in front, as in ",h:21=AA:BB:CC:DD", and an empty text means
  // that nothing is pinned.
  std::string Stored() { return ReadSettingsString("KnownSSLServers", "Main"); }
  TestRunProfile Profile;
};

TEST_F(Trust, Fingerprints) {
  EXPECT_EQ(TdmSyncFTP_Base::FormatFingerprint(std::string("\x0A\x1B\xF0", 3)), "0A:1B:F0");
  EXPECT_EQ(TdmSyncFTP_Base::FormatFingerprint(""), "");
}

TEST_F(Trust, AcceptedServersArePinnedByHostAndPort) {
  AnswerQuestions(true);
  auto A = NewSide();
  EXPECT_TRUE(Verify(*A, "AABBCCDD"));  // brought to the separated form
  ASSERT_EQ(Questions.size(), 1u);
  // "Issued To" takes everything after "CN=" in the subject: "O=Org, CN=h.example, OU=Unit" loses
  // its front part but keeps the OU.
  EXPECT_NE(Questions[0].find("Issued To: h.example, OU=Unit\r\n"), std::string::npos);
  EXPECT_NE(Questions[0].find("URL: h:21\r\n"), std::string::npos);
  EXPECT_NE(Questions[0].find("fingerprint: AA:BB:CC:DD\r\n"), std::string::npos);
  EXPECT_EQ(Stored(), ",h:21=AA:BB:CC:DD");

  auto B = NewSide();
  EXPECT_TRUE(Verify(*B, kFp));
  EXPECT_EQ(Questions.size(), 1u) << "a pinned server is not asked about";
  // From here a question ends in a refusal, so a true result could come from a stored pin but not
  // from the answer.
  AnswerQuestions(false);
  // "h:2121" begins with the pinned "h:21", so the lookup has to compare the whole key and not its
  // beginning.
  EXPECT_FALSE(Verify(*B, kFp, {}, "h:2121")) << "another port is another server";
  EXPECT_EQ(Questions.size(), 2u);
  EXPECT_FALSE(Verify(*NewSide(), "AA:BB")) << "a part of a pinned fingerprint is not known";
  EXPECT_EQ(Questions.size(), 3u);
}

TEST_F(Trust, OlderSha1ItemsStillCount) {
  // Twenty bytes with no host and port in front: such an item is matched by the older fingerprint
  // alone.
  WriteSettingsText("KnownSSLServers", ",01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14", "Main");
  AnswerQuestions(false);
  // Given without separators, compared with them; whole items only.
  EXPECT_TRUE(Verify(*NewSide(), kFp, "0102030405060708090A0B0C0D0E0F1011121314"));
  // "01:02:03" is the beginning of the stored item and must not match it. The count of one also
  // shows that the call before this one asked nothing.
  EXPECT_FALSE(Verify(*NewSide(), kFp, "01:02:03"));
  EXPECT_EQ(Questions.size(), 1u);
}

TEST_F(Trust, ChangedCertificateIsAskedWithAWarningOrRefused) {
  AnswerQuestions(true);
  EXPECT_TRUE(Verify(*NewSide(), kFp));
  Questions.clear();

  bool Answer = true;
  // Answer starts as true and questions would be accepted, so the false must come from the thread
  // not being allowed to ask. The join comes before Answer is read.
  std::thread([&] { Answer = Verify(*NewSide(), "EE:FF"); }).join();
  EXPECT_FALSE(Answer) << "a thread without a run thread may not ask";
  EXPECT_TRUE(Questions.empty());
  EXPECT_EQ(Profile.ResultMessage, Utf8ToWide(kUnknown));

  EXPECT_TRUE(Verify(*NewSide(), "EE:FF"));
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Questions[0].rfind("WARNING", 0), 0u);
  // The whole text is compared, so a second item added beside the old pin would fail here.
  EXPECT_EQ(Stored(), ",h:21=EE:FF") << "the new certificate replaces the old pin";
}

TEST_F(Trust, RefusalsAndWhoMayBeAsked) {
  AnswerQuestions(false);
  auto A = NewSide();
  EXPECT_FALSE(Verify(*A, kFp));
  EXPECT_FALSE(Verify(*A, kFp));
  EXPECT_EQ(Questions.size(), 1u) << "the same object does not ask twice";
  EXPECT_EQ(Profile.ResultMessage, Utf8ToWide(kUnknown));
  EXPECT_FALSE(Verify(*NewSide(), kFp));
  EXPECT_EQ(Questions.size(), 2u) << "a new object asks again";
  EXPECT_EQ(Stored(), "");
  // The handler for ENxFTPError stands first so that an error of that family is reported as a
  // failure before the SoftException handler can take it. A has already refused this fingerprint,
  // so this call adds no question and the later count of three holds.
  try {
    A->BackEnd->VerifySSLServer("h:21", "", "", "", "", "", "", kFp, "", true);
    ADD_FAILURE() << "refusal with RaiseOnFail";
  } catch (const ENxFTPError&) {
    ADD_FAILURE() << "not of the remote error family";
  } catch (const SoftException& E) {
    EXPECT_EQ(E.what(), kUnknown);
  }

  // A run thread asks through the main thread.
  AnswerQuestions(true);
  // The main thread has to keep processing the loop until Done is set, since the worker's question
  // is answered there. Joining first would leave each thread waiting for the other.
  std::atomic<bool> Done{false};
  bool Answer = false;
  std::thread Worker([&] {
    // The address of Done serves as a non-null mark. No TRunThread object lies behind it, so code
    // reached from Verify may test the pointer but not use what it points to.
    CurrentRunThread = reinterpret_cast<TRunThread*>(&Done);
    auto B = NewSide();
    Answer = Verify(*B, kFp);
    CurrentRunThread = nullptr;
    Done = true;
  });
  while (!Done) Loop.ProcessPending(5ms);
  Worker.join();
  EXPECT_TRUE(Answer);
  EXPECT_EQ(Questions.size(), 3u);

  // An empty fingerprint is always asked about and never pinned.
  ResetKnownSSLServers();
  // Both calls are accepted, yet the second asks again, which takes the count from three to five.
  EXPECT_TRUE(Verify(*NewSide(), ""));
  EXPECT_TRUE(Verify(*NewSide(), ""));
  EXPECT_EQ(Questions.size(), 5u);
  EXPECT_EQ(Stored(), "");
}

TEST_F(Trust, CertificateDumpDetails) {
  AnswerQuestions(false);
  auto A = NewSide();
  // The serial number stands on the line after its label and the other values behind theirs. "Not
  // After :" has a blank before its colon and must still be recognised.
  const std::string Dump = JoinCommaText({"Certificate:", "    Serial Number:", "        5a:01", "    Issuer: CN=Ca",
                                          "    Not Before: Jan  1 00:00:00 2024 GMT",
                                          "    Not After : Jan  1 00:00:00 2025 GMT", "    Subject: CN=h"});
  EXPECT_FALSE(A->BackEnd->ParseCertificateText("h:21", Dump, kFp, "status", false));
  ASSERT_EQ(Questions.size(), 1u);
  for (const char* Part :
       {"Serial Number: 5a:01\r\n", "Issued By: CN=Ca\r\n", "Valid From: Jan  1 00:00:00 2024 GMT",
        "Valid To: Jan  1 00:00:00 2025 GMT", "Subject: CN=h\r\n", "Issued To: h\r\n", "Verification Status: status."})
    EXPECT_NE(Questions[0].find(Part), std::string::npos) << Part;
  // The serial label is the last line here, so no line follows to read and the value stays empty.
  EXPECT_FALSE(NewSide()->BackEnd->ParseCertificateText("h:21", JoinCommaText({"Subject: CN=h", "Serial Number:"}),
                                                        "11:22", "s", false));
  EXPECT_NE(Questions[1].find("Serial Number: \r\n"), std::string::npos);
}

TEST_F(Trust, ClientCertificatesInTheSettings) {
  // Number 3 is left out on purpose of the list's rule: loading stops at the first gap, so two
  // entries load although name4 exists. The second name has 25 characters and is cut to its first
  // 20.
  for (const auto& [Key, Value] :
       std::vector<std::pair<std::string, std::string>>{{"name1", "MYKEY"},
                                                        {"cert1", "/k1"},
                                                        {"key1", "/p1"},
                                                        {"name2", "TwentyFiveCharactersLong!"},
                                                        {"cert2", "/k2"},
                                                        {"key2", "/p2"},
                                                        {"name4", "four"},
                                                        {"cert4", "/k4"}})
    Store->WriteString("Certificates", Key, Value);
  TCertificates List;
  List.Load();
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List.Entry(2).Name, "TwentyFiveCharacters");
  EXPECT_EQ(List.Entry(2).Name.size(), 20u);
  // Entries count from 1, which leaves 0 free to mean "not found". Names match whatever their
  // case.
  EXPECT_EQ(List.IndexOfName("MyKey"), 1);
  EXPECT_EQ(List.IndexOfName("none"), 0);
  List.Save();
  EXPECT_EQ(Store->ReadString("Certificates", "name3", "gone"), "gone");
  EXPECT_EQ(Store->ReadString("Certificates", "name4", ""), "four") << "beyond the end mark stays";
  // Deleting the first entry moves "/k2" down to place 1, and the added one takes place 2. Again
  // loads this without another Save, so Delete and Add write the settings themselves.
  List.Delete(1);
  List.Add("new", "/c", "/k");
  TCertificates Again;
  Again.Load();
  ASSERT_EQ(Again.Count(), 2);
  EXPECT_EQ(Again.Entry(1).CertificateFile, "/k2");
  EXPECT_EQ(Again.Entry(2).Name, "new");
}

// --- Real TLS servers ----------------------------------------------------------------

TEST_F(Trust, SelfSignedServerAskedOnceThenPinned) {
  const nettest::TestCerts& C = nettest::Certs();
  PyFtpd Server(Dir.Sub(""), TlsOptions(C.SelfCert, C.SelfKey));
  ASSERT_TRUE(Server.Ok());
  testsupport::WriteFile(Server.Root() + "/f.txt", "abc");

  AnswerQuestions(false);
  TestRunProfile P;
  auto Refused = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), 2, 1), &P, false);
  EXPECT_NE(Refused->LastConnectError.find(kUnknown), std::string::npos) << Refused->LastConnectError;
  EXPECT_EQ(P.ResultMessage, Utf8ToWide(kUnknown));
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_NE(Questions[0].find("URL: 127.0.0.1:" + std::to_string(Server.Port())), std::string::npos);

  // There is no profile to take a message here, so the refusal shows in LastConnectError alone.
  // The question count must stay at one.
  bool Connected = true;
  std::thread([&] {
    Connected =
        ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), 2, 1), nullptr, false)->LastConnectError.empty();
  }).join();
  EXPECT_FALSE(Connected) << "a worker without a run thread refuses";
  EXPECT_EQ(Questions.size(), 1u);

  AnswerQuestions(true);
  auto Accepted = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), 2, 1));
  EXPECT_EQ(Walk(*Accepted, ""), std::vector<std::string>{"f.txt=3"});
  EXPECT_EQ(Questions.size(), 2u);
  // Questions would still be accepted, so a successful listing proves little by itself; the
  // unchanged count shows that the pin was used.
  auto Again = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), 2, 1));
  EXPECT_EQ(Walk(*Again, ""), std::vector<std::string>{"f.txt=3"});
  EXPECT_EQ(Questions.size(), 2u) << "a new back-end asks nothing";
}

TEST_F(Trust, CertificateForAnotherHostIsAskedAbout) {
  const nettest::TestCerts& C = nettest::Certs();
  // Env is built before setenv so that it meets the variable's earlier value. OpenSSL reads its
  // default CA file from SSL_CERT_FILE, and with the test CA there the reason expected in the
  // question is the host name.
  SavedEnvironment Env({"SSL_CERT_FILE"});
  ::setenv("SSL_CERT_FILE", C.CaFile.c_str(), 1);
  PyFtpd Server(Dir.Sub(""), TlsOptions(C.OtherCert, C.OtherKey));
  ASSERT_TRUE(Server.Ok());
  AnswerQuestions(false);
  auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), 2, 1), nullptr, false);
  EXPECT_FALSE(T->LastConnectError.empty());
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_NE(Questions[0].find("address mismatch."), std::string::npos) << Questions[0];
}

TEST_F(Trust, ImplicitTlsWithSelfSignedCertificate) {
  const nettest::TestCerts& C = nettest::Certs();
  Vsftpd Server(Dir.Sub(""), C.SelfCert, C.SelfKey);
  ASSERT_TRUE(Server.Ok());
  testsupport::WriteFile(Server.Root() + "/f.txt", "abcd");
  AnswerQuestions(true);
  auto T = ConnectTo(UrlFor("", ""), SettingsFor(Server.Port(), 1));
  EXPECT_EQ(Walk(*T, ""), std::vector<std::string>{"f.txt=4"});
  // The listing needs a data connection besides the control connection, and both together may cost
  // one question.
  EXPECT_EQ(Questions.size(), 1u) << "the data connections resume the accepted session";
}

TEST_F(Trust, ClientCertificateRefusedForProtectedFtp) {
  // This list lives outside the fixture, so the entry must be taken out again at the end. The
  // check in between is an EXPECT, which lets the test reach Delete even when it fails.
  ClientCertificates.Add("mine", "/c.pem", "/k.pem");
  TFTPSettings S = SettingsFor(1, 1);
  S.ClientCertificate = "MINE";
  // No server is started for this test: the expected text is about the certificate and not about a
  // failed connection.
  auto T = ConnectTo(UrlFor(kUser, kPassword), S, nullptr, false);
  EXPECT_EQ(T->LastConnectError, "Client Certificates Not Supported By FTP Method 1");
  ClientCertificates.Delete(1);
}

}  // namespace
