// The SFTP back-end against a loopback sshd: host keys known per host and
// port and asked about once, the log-in fallback, transfers with resume,
// and the remote path and shell-quoting rules.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "engine/copy/SyncFileCopy.h"
#include "engine/copy/SyncPartialUpdateLogic.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/TnTClasses.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/ServerTrust.h"
#include "remote/backends/SyncFTP_SSHDM.h"
#include "remote/backends/SyncFTP_SecureBlackBoxDM.h"
#include "tests/remote/SshServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace ftptest;

std::string Pattern(size_t Size, int Seed) {
  std::string Data(Size, '\0');
  for (size_t I = 0; I < Size; ++I) Data[I] = static_cast<char>((I * 31 + static_cast<size_t>(Seed)) % 251);
  return Data;
}

class SftpTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    Server = std::make_unique<Sshd>(ServerDir.Path());
    ASSERT_TRUE(Server->Ok());
    ClientCertificates.Add("testkey", Server->UserPublicKey(), Server->UserKey());
    ClientCertificates.Save();
  }
  void TearDown() override {
    Server.reset();
    RemoteTest::TearDown();
  }
  TFTPSettings KeySettings() const {
    TFTPSettings S;
    S.Protocol = 3;
    S.Port = Server->Port();
    S.Authentication = kSSHAuthPublicKey;
    S.ClientCertificate = "testkey";
    return S;
  }
  // A connected back-end; the exception of a failed connect passes on.
  std::unique_ptr<TdmSyncFTP_SecureBlackBox> Open(const TFTPSettings& S, const std::string& Password = {}) {
    auto B = std::make_unique<TdmSyncFTP_SecureBlackBox>();
    bool Utc = false;
    B->FTPSetParameters("sftp", "127.0.0.1", Sshd::User(), Password, "", 10000, S, false, Utc);
    B->FTPConnect(10000, true, false);
    B->FTPChangeDir(Server->Root());
    return B;
  }
  // Opens with KeySettings in a worker thread that is not a run thread, so
  // nobody may be asked; returns the failure's text, "" when it connected.
  std::string OpenUnasked() {
    std::string Error;
    std::thread Worker([&] {
      try {
        Open(KeySettings());
      } catch (const std::exception& E) {
        Error = E.what();
      }
    });
    Worker.join();
    return Error;
  }
  std::string Known() { return Store->ReadString("Main", "KnownSSHHosts", ""); }
  std::string HostKey() const {
    return "127.0.0.1:" + std::to_string(Server->Port()) + "=";
  }
  void PutData(TdmSyncFTP_SecureBlackBox& B, const std::string& Data, const std::string& Name, int64_t Resume = 0) {
    TMemoryStream Source;
    Source.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
    Source.SetPosition(0);
    int64_t M = 0, C = 0, T = 0;
    B.FTPPut(Source, M, C, Name, static_cast<int64_t>(Data.size()), Resume, T);
  }

  testsupport::ScopedTempDir ServerDir;
  std::unique_ptr<Sshd> Server;
};

TEST_F(SftpTest, AnUnknownKeyIsAskedOnceAndPinnedToHostAndPort) {
  AnswerQuestions(true);
  auto B = Open(KeySettings());
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_NE(Questions[0].find("Please verify the SSH public key fingerprint. Is it correct?"), std::string::npos);
  EXPECT_EQ(Questions[0].find("WARNING"), std::string::npos);
  const std::string Stored = Known();
  EXPECT_EQ(Stored, "," + HostKey() + B->HostKeyFingerprint);
  EXPECT_EQ(B->HostKeyFingerprint.size(), 95u) << "SHA-256 as 32 hex pairs";
  B.reset();
  // A new object and a fresh process copy: known, nothing asked.
  ResetKnownSSHHosts();
  B = Open(KeySettings());
  EXPECT_EQ(Questions.size(), 1u);
  EXPECT_TRUE(B->FTPConnected());
}

TEST_F(SftpTest, NoRefusesAndStoresNothing) {
  AnswerQuestions(false);
  try {
    Open(KeySettings());
    ADD_FAILURE() << "connected";
  } catch (const ENxFTPError& E) {
    EXPECT_STREQ(E.what(), "ERROR: SSH Server unknown - run manually to verify server");
  }
  EXPECT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Known(), "");
}

TEST_F(SftpTest, AKeyKnownForAnotherPortOrAsASubstringDoesNotPass) {
  {
    AnswerQuestions(true);
    auto B = Open(KeySettings());
    const std::string Fingerprint = B->HostKeyFingerprint;
    Questions.clear();
    AnswerQuestions(false);
    for (const std::string& Value :
         {"127.0.0.1:" + std::to_string(Server->Port() + 1) + "=" + Fingerprint,
          "x" + HostKey() + Fingerprint + "x", HostKey() + Fingerprint.substr(3)}) {
      SetMain("KnownSSHHosts", Value);
      ResetKnownSSHHosts();
      EXPECT_THROW(Open(KeySettings()), ENxFTPError) << Value;
    }
    EXPECT_EQ(Questions.size(), 3u);
  }
}

// A key the user's SSH client trusts (~/.ssh/known_hosts, plain or hashed)
// is trusted without a question and without a pin of the program's own; a
// different key there is a changed key: asked about with the warning.
TEST_F(SftpTest, KeysTheUsersKnownHostsTrustArePassedAndOthersAreChangedKeys) {
  AnswerQuestions(false);
  const std::string Ssh = std::string(::getenv("HOME")) + "/.ssh";
  ::mkdir(Ssh.c_str(), 0700);
  const std::string Pub = testsupport::ReadFile(Server->HostPublicKey());
  const std::string TypeAndKey = Pub.substr(0, Pub.find(' ', Pub.find(' ') + 1));
  const std::string Entry = "[127.0.0.1]:" + std::to_string(Server->Port()) + " " + TypeAndKey + "\n";
  for (const bool Hashed : {false, true}) {
    SCOPED_TRACE(Hashed ? "hashed" : "plain");
    testsupport::WriteFile(Ssh + "/known_hosts", "other.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIO\n" + Entry);
    if (Hashed) {
      const auto [Status, Out] = testsupport::Shell("ssh-keygen -q -H -f '" + Ssh + "/known_hosts' 2>&1");
      ASSERT_EQ(Status, 0) << Out;
      ASSERT_EQ(testsupport::ReadFile(Ssh + "/known_hosts").find("127.0.0.1"), std::string::npos);
    }
    ResetKnownSSHHosts();
    auto B = Open(KeySettings());
    EXPECT_TRUE(B->FTPConnected());
    EXPECT_TRUE(Questions.empty());
    EXPECT_EQ(Known(), "");
  }
  // The key known_hosts holds is named as the one accepted before.
  ssh_key Listed = nullptr;
  ASSERT_EQ(ssh_pki_import_pubkey_file(Server->HostPublicKey().c_str(), &Listed), SSH_OK);
  const std::string ListedKey = TdmSyncFTP_SSHBase::KeyFingerprint(Listed);
  ssh_key_free(Listed);
  ASSERT_TRUE(Server->RegenerateHostKey());
  ResetKnownSSHHosts();
  EXPECT_THROW(Open(KeySettings()), ENxFTPError);
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_NE(Questions[0].find("WARNING"), std::string::npos) << Questions[0];
  EXPECT_NE(Questions[0].find("(accepted before: SHA-256 " + ListedKey + ")"), std::string::npos) << Questions[0];
  EXPECT_EQ(Known(), "");
  // Unattended, the refusal names it too.
  const std::string Error = OpenUnasked();
  EXPECT_NE(Error.find("has changed (accepted before: " + SSHFingerprintText(ListedKey) + ", shown now: SHA256:"),
            std::string::npos)
      << Error;
  EXPECT_EQ(Error.find("unknown"), std::string::npos) << Error;
  ::unlink((Ssh + "/known_hosts").c_str());
}

// The fingerprint a refusal shows is the one "ssh-keygen -l -E sha256"
// prints, and the trust switch takes it back into the program's own pins.
TEST_F(SftpTest, TheShownFingerprintIsSshKeygensAndTheTrustSwitchTakesIt) {
  AnswerQuestions(true);
  auto B = Open(KeySettings());
  const std::string Shown = SSHFingerprintText(B->HostKeyFingerprint);
  const std::string Hex = B->HostKeyFingerprint;
  B.reset();
  const auto [Status, Out] = testsupport::Shell("ssh-keygen -l -E sha256 -f '" + Server->HostPublicKey() + "'");
  ASSERT_EQ(Status, 0) << Out;
  ASSERT_EQ(Shown.rfind("SHA256:", 0), 0u) << Shown;
  EXPECT_NE(Out.find(" " + Shown + " "), std::string::npos) << Out << " / " << Shown;
  ClearKnownSSHHosts();
  std::string Done;
  const std::string Server127 = "127.0.0.1:" + std::to_string(Server->Port());
  EXPECT_EQ(TrustFromCommandLine(Server127 + "=" + Shown, Done), "");
  EXPECT_NE(Done.find(Shown), std::string::npos) << Done;
  ResetKnownSSHHosts();
  Questions.clear();
  AnswerQuestions(false);
  EXPECT_TRUE(Open(KeySettings())->FTPConnected());
  EXPECT_TRUE(Questions.empty());
  // What the switch refuses, with the reason: among them the same digest
  // spelled with a blank, or with stray bits in its last character (a
  // spelling the decoder would read as the same bytes).
  const std::string Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Stray = Shown;
  Stray.back() = Alphabet[Alphabet.find(Stray.back()) + 1];
  const std::string Blank = Shown.substr(0, 20) + " " + Shown.substr(20);
  for (const std::string& Bad : {Server127 + "=" + Stray, Server127 + "=" + Blank, Shown, Server127 + "=SHA256:abc",
                                 "host=" + Shown, Server127 + "=12:34",
                                 "127.0.0.1:0=" + Shown, "127.0.0.1:65536=" + Shown, "127.0.0.1:99999=" + Shown,
                                 "127.0.0.1:0000000022=" + Shown})
    EXPECT_NE(TrustFromCommandLine(Bad, Done), "") << Bad;
  // A fingerprint of the other kind than the server is known to speak is
  // refused and stores nothing: a certificate pin for a server with a host
  // key (or on SSH's port) would never be met, nor a host key for a TLS
  // server.
  ResetKnownSSLServers();
  TrustSSLServer("127.0.0.1:4443", Hex);
  struct Case {
    std::string Value, Says;
  } const Crossed[] = {{Server127 + "=" + Hex, "is an SSH server (a host key is trusted for it)"},
                       {"127.0.0.1:22=" + Hex, "is an SSH server (port 22)"},
                       {"127.0.0.1:4443=" + Shown, "is a TLS server"}};
  const std::string KnownSSH = Known();
  const std::string KnownSSL = Store->ReadString("Main", "KnownSSLServers", "");
  for (const Case& C : Crossed) {
    SCOPED_TRACE(C.Value);
    const std::string Why = TrustFromCommandLine(C.Value, Done);
    EXPECT_NE(Why.find(C.Says), std::string::npos) << Why;
    EXPECT_NE(Why.find(C.Says.find("SSH") != std::string::npos ? "SHA256:<Base64>" : "32 hex pairs"), std::string::npos)
        << Why;
  }
  EXPECT_EQ(Known(), KnownSSH);
  EXPECT_EQ(Store->ReadString("Main", "KnownSSLServers", ""), KnownSSL);
  // Of the kind it speaks, the switch takes it.
  EXPECT_EQ(TrustFromCommandLine("127.0.0.1:4443=" + Hex, Done), "") << Done;
  ResetKnownSSLServers();
}

TEST_F(SftpTest, ARegeneratedHostKeyIsRefusedUnattendedAndWarnedAboutAttended) {
  AnswerQuestions(true);
  const std::string OldKey = Open(KeySettings())->HostKeyFingerprint;
  ASSERT_TRUE(Server->RegenerateHostKey());
  Questions.clear();
  const std::string Error = OpenUnasked();
  // Read as a changed key, with both fingerprints, as an SSH client says it.
  std::string NewKey;
  {
    AnswerQuestions(true);
    SetMain("KnownSSHHosts", "");
    ResetKnownSSHHosts();
    NewKey = Open(KeySettings())->HostKeyFingerprint;
    SetMain("KnownSSHHosts", HostKey() + OldKey);
    ResetKnownSSHHosts();
    Questions.clear();
  }
  ASSERT_NE(NewKey, OldKey);
  EXPECT_EQ(Error, TdmSyncFTP_SSHBase::ChangedHostKeyText("127.0.0.1:" + std::to_string(Server->Port()), OldKey, NewKey));
  EXPECT_NE(Error.find("has changed"), std::string::npos);
  // Both in the form /TRUST= takes for a host key, never as hex pairs that
  // read as a certificate's fingerprint.
  EXPECT_NE(Error.find("accepted before: " + SSHFingerprintText(OldKey) + ","), std::string::npos) << Error;
  EXPECT_NE(Error.find("shown now: " + SSHFingerprintText(NewKey) + ")"), std::string::npos) << Error;
  EXPECT_EQ(Error.find(OldKey), std::string::npos) << Error;
  EXPECT_EQ(Error.find("unknown"), std::string::npos) << Error;
  EXPECT_TRUE(Questions.empty());
  // Attended: asked, with the warning; No keeps the old pin.
  AnswerQuestions(false);
  const std::string Before = Known();
  EXPECT_THROW(Open(KeySettings()), ENxFTPError);
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_NE(Questions[0].find("WARNING"), std::string::npos);
  EXPECT_NE(Questions[0].find(OldKey), std::string::npos) << "the question names the key accepted before";
  EXPECT_EQ(Known(), Before);
}

TEST_F(SftpTest, ARefusedPasswordFallsBackToKeyboardThenPasswordAndGivesUp) {
  AnswerQuestions(true);
  struct Case {
    int32_t Types;
    const char* Order;
  } const Cases[] = {{kSSHAuthPassword, "password,keyboard-interactive,password"},
                     {0, "password,keyboard-interactive,password"},
                     {kSSHAuthPassword | kSSHAuthKeyboard, "password,keyboard-interactive"}};
  for (const Case& C : Cases) {
    const std::string Before = Server->Log();
    TFTPSettings S = KeySettings();
    S.ClientCertificate.clear();
    S.Authentication = C.Types;
    try {
      Open(S, "n0t-the-Passw0rd");
      ADD_FAILURE() << "logged in";
    } catch (const ENxFTPError& E) {
      EXPECT_STREQ(E.what(), "Authentication failed, log on refused.");
    }
    // The methods the server saw, in order (the server writes its log a
    // little after it answered, so its last lines may still be coming).
    std::string Log, Order;
    const auto Read = [&] {
      Log = Server->Log().substr(Before.size());
      Order.clear();
      for (size_t At = Log.find("userauth-request for user"); At != std::string::npos;
           At = Log.find("userauth-request for user", At + 1)) {
        const size_t Method = Log.find("method ", At);
        const std::string Name = Log.substr(Method + 7, Log.find_first_of(" \r\n", Method + 7) - Method - 7);
        if (Name != "none") Order += (Order.empty() ? "" : ",") + Name;
      }
      return Order == C.Order;
    };
    (void)testsupport::WaitUntil(Read, std::chrono::seconds(5));
    EXPECT_EQ(Order, C.Order) << C.Types;
    EXPECT_EQ(Log.find("n0t-the-Passw0rd"), std::string::npos);
  }
}

TEST_F(SftpTest, UploadsResumeAtABlockBoundaryAndDownloadsAppend) {
  AnswerQuestions(true);
  auto B = Open(KeySettings());
  const std::string Data = Pattern(1000000, 1);
  // The partial block after 262,144 holds garbage: it is written again.
  std::string Partial = Data.substr(0, 300000);
  for (size_t I = 262144; I < Partial.size(); ++I) Partial[I] = 'X';
  testsupport::WriteFile(Server->Root() + "/r.bin", Partial);
  PutData(*B, Data, "r.bin", 300000);
  EXPECT_TRUE(Slurp(Server->Root() + "/r.bin") == Data);

  // A download resumed after 123,456 local bytes appends the rest.
  TMemoryStream Target;
  Target.WriteBuffer(Data.data(), 123456);
  B->FTPGetToStream("r.bin", Target, true);
  ASSERT_EQ(Target.Size(), 1000000);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(Target.Memory()), 1000000) == Data);

  // An empty source makes an empty file; a shorter one cuts the old file.
  PutData(*B, "", "empty.bin");
  struct stat St {};
  ASSERT_EQ(::stat((Server->Root() + "/empty.bin").c_str(), &St), 0);
  EXPECT_EQ(St.st_size, 0);
  PutData(*B, "short", "r.bin");
  EXPECT_EQ(Slurp(Server->Root() + "/r.bin"), "short");
  EXPECT_THROW(B->FTPGetToStream("missing.bin", Target, false), ENxFTPError);
}

// A source that calls Cut once its reader has passed At bytes.
class TCuttingStream : public TMemoryStream {
 public:
  TCuttingStream(int64_t At, std::function<void()> Cut) : at_(At), cut_(std::move(Cut)) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    if (cut_ && Position() >= at_) std::exchange(cut_, nullptr)();
    return TMemoryStream::Read(Buffer, Count);
  }

 private:
  int64_t at_;
  std::function<void()> cut_;
};

TEST_F(SftpTest, AnUploadCutByTheServerResumesByteEqual) {
  AnswerQuestions(true);
  auto B = Open(KeySettings());
  const std::string Data = Pattern(10 * 1024 * 1024, 7);
  const std::string OnServer = Server->Root() + "/big.bin";
  // The server's sessions die once 3 MiB have been read from the source,
  // however fast the upload runs.
  TCuttingStream Source(3 * 1024 * 1024, [&] { Server->KillSessions(); });
  Source.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  Source.SetPosition(0);
  bool Failed = false;
  try {
    int64_t M = 0, C = 0, T = 0;
    B->FTPPut(Source, M, C, "big.bin", static_cast<int64_t>(Data.size()), 0, T);
  } catch (const std::exception&) {
    Failed = true;
  }
  ASSERT_TRUE(Failed) << "the upload was not cut";
  struct stat St {};
  ASSERT_EQ(::stat(OnServer.c_str(), &St), 0);
  ASSERT_LT(St.st_size, static_cast<off_t>(Data.size()));
  // The cut file's last 262,144-byte boundary, then 100,000 spoilt bytes:
  // the resume writes again from that boundary.
  const size_t Boundary = static_cast<size_t>(St.st_size) / 262144 * 262144;
  const std::string Cut = Slurp(OnServer).substr(0, Boundary) + std::string(100000, 'X');
  testsupport::WriteFile(OnServer, Cut);
  B->FTPDisconnect();
  B->FTPConnect(10000, true, false);
  PutData(*B, Data, "big.bin", static_cast<int64_t>(Cut.size()));
  EXPECT_TRUE(Slurp(OnServer) == Data);
}

// Through an HTTP CONNECT tunnel and a SOCKS 4 and 5 proxy: the socket
// layer reaches the server, the SSH session runs over that connection, and
// the host key is the target's. Each proxy sends the server's greeting in
// one packet with its own reply: none of it may stay behind in the socket
// layer, which hands the bare connection to the SSH library.
TEST_F(SftpTest, ConnectsThroughAnHttpTunnelAndASocksProxy) {
  AnswerQuestions(true);
  const std::string Target = "127.0.0.1:" + std::to_string(Server->Port());
  for (const int Kind : {1, 2, 3}) {
    SCOPED_TRACE("proxy kind " + std::to_string(Kind));
    auto Seen = std::make_shared<std::string>();
    nettest::LoopbackServer Proxy(Kind == 1   ? nettest::ConnectProxy("200 Connection established", true)
                                  : Kind == 2 ? nettest::Socks4Proxy(Seen, true)
                                              : nettest::Socks5Proxy(Seen, {}, {}, true));
    TFTPSettings S = KeySettings();
    S.ProxyType = Kind;
    S.Proxy = "127.0.0.1";
    S.ProxyPort = std::stoi(Proxy.Port());
    auto B = Open(S);
    const std::string Name = "proxied" + std::to_string(Kind) + ".txt";
    PutData(*B, "through the proxy", Name);
    EXPECT_EQ(Slurp(Server->Root() + "/" + Name), "through the proxy");
    EXPECT_EQ(Proxy.Connections(), 1);
    if (Kind == 1) {
      ASSERT_FALSE(Proxy.Heads().empty());
      EXPECT_EQ(Proxy.Heads()[0].rfind("CONNECT " + Target + " HTTP/1.1", 0), 0u) << Proxy.Heads()[0];
    } else {
      EXPECT_EQ(*Seen, Kind == 2 ? Target + " " : Target);
    }
    B->FTPDisconnect();
  }
  // One question for all: the key is pinned to the target, not the proxy.
  EXPECT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Known().rfind("," + HostKey(), 0), 0u) << Known();
}

// A profile with the standard sets offers only what current OpenSSH offers
// by default; the old algorithms go out only from a set the profile chose,
// with a line in the run log. Both connect.
TEST_F(SftpTest, OldAlgorithmsAreOfferedOnlyWhenTheProfileNamesThem) {
  AnswerQuestions(true);
  struct Case {
    const char* Name;
    uint32_t Ciphers;  // 0: the standard set
    bool OldOffered;
  };
  for (const Case& C : {Case{"standard", 0, false}, Case{"chosen", 1u << 4 | 1u << 0, true}}) {
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
    TestRunProfile Profile;
    Profile.SetDefaultSSHOptions();
    if (C.Ciphers != 0) Profile.AdvancedSSHSettings.EncryptionAlgorithms = C.Ciphers;
    auto T = ConnectTo(Utf8ToWide("sftp://" + Sshd::User() + ":{.:CRED:.}127.0.0.1/"), KeySettings(), &Profile);
    RunLog().Close();
    RunLogOpen() = false;
    ASSERT_TRUE(T && T->BackEnd);
    auto* B = dynamic_cast<TdmSyncFTP_SSHBase*>(T->BackEnd.get());
    ASSERT_TRUE(B);
    const TSSHConnectSettings& S = B->Connection;
    const std::string Offered = "," + S.Ciphers + "," + S.KeyExchanges + "," + S.HostKeyTypes + ",";
    for (const char* Old : {",ssh-rsa,", ",ssh-dss,", ",diffie-hellman-group1-sha1,", ",aes128-cbc,"})
      EXPECT_EQ(Offered.find(Old), std::string::npos) << Old << " in " << Offered;
    EXPECT_NE(S.HostKeyTypes.find("ssh-ed25519"), std::string::npos) << S.HostKeyTypes;
    EXPECT_EQ(Offered.find(",3des-cbc,") != std::string::npos, C.OldOffered) << Offered;
    const std::string Log = Slurp(Dir.Sub("run.log"));
    EXPECT_EQ(Log.find("Offering older SSH algorithms the profile names: 3des-cbc") != std::string::npos,
              C.OldOffered)
        << Log;
  }
}

// Partial updating against the old file's slice table: a source shorter
// than the remote file writes the changed slice and cuts the file at the
// source's length.
TEST_F(SftpTest, APartialUpdateOfAShorterSourceCutsTheLongerRemoteFile) {
  AnswerQuestions(true);
  TestRunProfile Profile;
  auto T = ConnectTo(Utf8ToWide("sftp://" + Sshd::User() + ":{.:CRED:.}127.0.0.1/"), KeySettings(), &Profile);
  ASSERT_TRUE(T->BackEnd);
  ASSERT_TRUE(Profile.Copier);
  T->FileCopy = Profile.Copier.get();
  T->BackEnd->FTPChangeDir(Server->Root());
  const int64_t Slice = 2048;
  const std::string Old = Pattern(5 * Slice + 100, 4);
  std::string New = Old.substr(0, 2 * Slice + 700);
  New[Slice + 3] = static_cast<char>(New[Slice + 3] ^ 1);
  testsupport::WriteFile(Server->Root() + "/cut.bin", Old);

  TPartialUpdateLogic Base;
  Base.Init(true);
  Base.Active = true;
  Base.MD5SliceSize = Slice;
  int64_t Chunk = 0;
  Base.PrepareForFile(Chunk, static_cast<int64_t>(Old.size()), static_cast<int64_t>(Old.size()));
  for (int64_t At = 0; At < static_cast<int64_t>(Old.size()); At += Slice)
    Base.CalcMD5(Old.data() + At, false, At, std::min<int64_t>(Slice, static_cast<int64_t>(Old.size()) - At),
                 static_cast<int64_t>(Old.size()));
  TPartialUpdateLogic& PU = Profile.Copier->PartialUpdate;
  PU.Init(true);
  PU.Active = PU.CompareSlices = PU.KeepDstMD5 = true;
  PU.MD5SliceSize = Slice;
  Base.SrcMD5->CopyTo(*PU.DstMD5);

  TMemoryStream Source;
  Source.WriteBuffer(New.data(), static_cast<int64_t>(New.size()));
  int64_t M = 0, C = 0, X = 0;
  T->BackEnd->FTPPut(Source, M, C, "cut.bin", static_cast<int64_t>(New.size()), 0, X);
  EXPECT_TRUE(PU.Active) << "the update was not partial";
  // Slice 1 changed, and the short last slice differs from the old full one.
  EXPECT_EQ(PU.TransferredSlices, 2);
  EXPECT_EQ(PU.SkippedSlices, 1);
  const std::string After = Slurp(Server->Root() + "/cut.bin");
  EXPECT_EQ(After.size(), New.size());
  EXPECT_TRUE(After == New);
}

// A relay on loopback between the client and sshd for one connection that
// passes everything until Stall(N): after N more bytes from the server it
// stops passing anything either way and keeps both sockets open, as a
// server that stops answering does.
class StallingRelay {
 public:
  explicit StallingRelay(int TargetPort) : target_(TargetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&A), &L) != 0)
      return;
    port_ = ntohs(A.sin_port);
    thread_ = std::thread([this] { Pass(); });
  }
  ~StallingRelay() {
    {
      std::lock_guard<std::mutex> Lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (const int F : {listener_, client_, server_})
      if (F >= 0) ::close(F);
  }
  int Port() const { return port_; }
  void Stall(int64_t AfterServerBytes) {
    {
      std::lock_guard<std::mutex> Lock(mutex_);
      left_ = AfterServerBytes;
    }
    changed_.notify_all();
  }
  bool Stalled() const { return left_ == 0; }
  // Ends the connection for the client (frees a client that waits for ever).
  void Cut() {
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
  }

 private:
  void Pass() {
    pollfd P{listener_, POLLIN, 0};
    while (!done_ && ::poll(&P, 1, 50) == 0) {
    }
    if (done_) return;
    client_ = ::accept(listener_, nullptr, nullptr);
    server_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = htons(static_cast<uint16_t>(target_));
    if (client_ < 0 || ::connect(server_, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) return;
    char Buffer[16384];
    while (!done_) {
      pollfd Fds[2] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}};
      if (left_ == 0) {
        // Stalled: nothing passes until the relay ends.
        std::unique_lock<std::mutex> Lock(mutex_);
        changed_.wait(Lock, [this] { return done_ || left_ != 0; });
        continue;
      }
      if (::poll(Fds, 2, 50) <= 0) continue;
      if (Fds[0].revents) {
        const ssize_t N = ::read(client_, Buffer, sizeof Buffer);
        if (N <= 0 || ::write(server_, Buffer, static_cast<size_t>(N)) != N) return;
      }
      if (Fds[1].revents) {
        const int64_t Left = left_;
        const ssize_t N = ::read(server_, Buffer, Left > 0 ? std::min<size_t>(sizeof Buffer, static_cast<size_t>(Left))
                                                           : sizeof Buffer);
        if (N <= 0 || ::write(client_, Buffer, static_cast<size_t>(N)) != N) return;
        if (Left > 0) left_ = Left - N;
      }
    }
  }
  int target_;
  int listener_ = -1, client_ = -1, server_ = -1, port_ = 0;
  std::atomic<int64_t> left_{-1};  // -1: no stall asked for
  std::atomic<bool> done_{false};
  std::mutex mutex_;  // with changed_: done_ and left_ changed by the test
  std::condition_variable changed_;
  std::thread thread_;
};

// A server that stops answering in the middle of a download or of a listing
// fails the operation once the time-out has passed with nothing received; it
// never holds the run. (The guard of 60 s only keeps a hang from holding the
// test program.)
TEST_F(SftpTest, AServerThatStopsAnsweringFailsTheTransferAndTheListing) {
  AnswerQuestions(true);
  testsupport::WriteFile(Server->Root() + "/big.bin", Pattern(4000000, 3));
  ::mkdir((Server->Root() + "/many").c_str(), 0755);
  for (int I = 0; I < 300; ++I) testsupport::WriteFile(Server->Root() + "/many/f" + std::to_string(I), "x");
  for (const bool Listing : {false, true}) {
    SCOPED_TRACE(Listing ? "listing" : "download");
    StallingRelay Relay(Server->Port());
    ASSERT_GT(Relay.Port(), 0);
    TFTPSettings S = KeySettings();
    S.Port = Relay.Port();
    auto B = std::make_unique<TdmSyncFTP_SecureBlackBox>();
    bool Utc = false;
    B->FTPSetParameters("sftp", "127.0.0.1", Sshd::User(), "", "", 10000, S, false, Utc);
    B->FTPConnect(10000, true, false);
    B->FTPChangeDir(Server->Root() + (Listing ? "/many" : ""));
    B->SetTimeout(2000);
    Relay.Stall(Listing ? 200 : 300000);
    auto Done = std::async(std::launch::async, [&] {
      try {
        if (Listing) {
          B->FTPListDirectory("", 0, false, false, false);
        } else {
          TMemoryStream Target;
          B->FTPGetToStream("big.bin", Target, false);
        }
      } catch (const std::exception& E) {
        return std::string(E.what());
      }
      return std::string("no error");
    });
    if (Done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the back-end waits for ever";
      Relay.Cut();
    }
    EXPECT_TRUE(Relay.Stalled());
    EXPECT_NE(Done.get().find("the server sent nothing for 2 s"), std::string::npos);
  }
}

TEST(SshPaths, FullPathsAndShellQuoting) {
  TdmSyncFTP_SecureBlackBox B;
  struct Case {
    const char* Current;
    const char* Name;
    bool Quote;
    const char* Expected;
  } const Cases[] = {{"/", "a", false, "/a"},
                     {"/x", "../y", false, "/y"},
                     {"/x", "", false, "/x"},
                     {"/x", "/abs/p", false, "/abs/p"},
                     {"/x/", "a//b", false, "/x/a/b"},
                     {"/x", "a b*", true, "/x/a\\ b\\*"},
                     {"/", "$(rm -rf ~);`x`'\"|&<>", true, "/\\$\\(rm\\ -rf\\ \\~\\)\\;\\`x\\`\\'\\\"\\|\\&\\<\\>"}};
  for (const Case& C : Cases) {
    B.CurrentFolder = C.Current;
    EXPECT_EQ(B.MakeFullPath(C.Name, C.Quote), C.Expected) << C.Current << " " << C.Name;
  }
  for (const char* Bad : {"a\nb", "a\rb"}) EXPECT_THROW(TdmSyncFTP_SSHBase::EscapeShellChars(Bad), ENxFTPError);
  EXPECT_THROW(TdmSyncFTP_SSHBase::EscapeShellChars(std::string("a\0b", 3)), ENxFTPError);
}

TEST(SshPaths, AlgorithmSetsMapThroughOneTable) {
  EXPECT_EQ(SSHAlgorithmNames(0, 0), "");
  EXPECT_EQ(SSHAlgorithmNames(0, 1u << 4 | 1u << 0), "aes256-ctr,3des-cbc");
  EXPECT_EQ(SSHAlgorithmNames(0, 1u << 15), "") << "DES is not offered";
  EXPECT_EQ(SSHAlgorithmNames(1, 1), "") << "key exchanges count from 1";
  EXPECT_EQ(SSHAlgorithmNames(3, 1), "ssh-ed25519");
  std::string Old;
  EXPECT_EQ(SSHOfferedAlgorithms(3, 0xFF, 0xFF, Old), "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,"
                                                       "ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256");
  EXPECT_EQ(Old, "");
  EXPECT_EQ(SSHOfferedAlgorithms(3, 0xC1, 0xFF, Old), "ssh-ed25519,ssh-rsa,ssh-dss");
  EXPECT_EQ(Old, "ssh-rsa,ssh-dss");
}

}  // namespace

namespace {

class ShellTest : public ftptest::RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    // sshd hands out pseudo-terminals only when it runs as root.
    if (::geteuid() != 0) GTEST_SKIP() << "the shell back-end needs a pseudo-terminal: sshd must run as root";
    Server = std::make_unique<ftptest::Sshd>(ServerDir.Path(), std::string(), true);
    ASSERT_TRUE(Server->Ok());
    ClientCertificates.Add("testkey", Server->UserPublicKey(), Server->UserKey());
    ClientCertificates.Save();
    AnswerQuestions(true);
  }
  std::unique_ptr<TdmSyncFTP_SSH> Open(bool Scp) {
    auto B = std::make_unique<TdmSyncFTP_SSH>(Scp);
    TFTPSettings S;
    S.Protocol = Scp ? 11 : 12;
    S.Port = Server->Port();
    S.Authentication = kSSHAuthPublicKey;
    S.ClientCertificate = "testkey";
    bool Utc = false;
    B->FTPSetParameters("ssh", "127.0.0.1", ftptest::Sshd::User(), "", "", 10000, S, false, Utc);
    B->FTPConnect(10000, true, false);
    return B;
  }
  testsupport::ScopedTempDir ServerDir;
  std::unique_ptr<ftptest::Sshd> Server;
};

// The shell's set-up, Base64 chunks, time stamps and a listing, as commands.
TEST_F(ShellTest, CommandsOfTheBase64Shell) {
  auto B = Open(false);
  EXPECT_EQ(B->CommandLog,
            "PS1=\"$(printf '\\n" + B->PromptMarker +
                "')\"\nunset PROMPT_COMMAND\nstty -echo\nlocale\nexport LC_ALL=C.UTF-8\n"
                "export LANG=C.UTF-8\nexport LOCALE=UTF-8\nexport QUOTING_STYLE=literal\nlocale\n");
  B->FTPChangeDir(Server->Root());
  B->CommandLog.clear();
  const std::string Data = Pattern(2049, 3);
  TMemoryStream Source;
  Source.WriteBuffer(Data.data(), 2049);
  int64_t M = 0, C = 0, X = 0;
  B->FTPPut(Source, M, C, "two chunks.bin", 2049, 0, X);
  const std::string Quoted = TdmSyncFTP_SSHBase::EscapeShellChars(Server->Root() + "/two chunks.bin");
  EXPECT_EQ(B->CommandLog, "base64 -d >" + Quoted + "\nbase64 -d >>" + Quoted + "\n");
  EXPECT_TRUE(Slurp(Server->Root() + "/two chunks.bin") == Data);
  // 2011-05-01 14:03:09.5 UTC as a file time.
  const int64_t When = (1304258589LL + 11644473600LL) * 10000000 + 5000000;
  B->CommandLog.clear();
  EXPECT_TRUE(B->SetTimestamp("two chunks.bin", When, When));
  EXPECT_EQ(B->CommandLog, "touch -t 201105011403.09 " + Quoted + "\n");
  TMemoryStream Back;
  B->FTPGetToStream("two chunks.bin", Back, false);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(Back.Memory()), static_cast<size_t>(Back.Size())) == Data);
  // A failing command's words become the error.
  EXPECT_THROW(B->DeleteFile("missing.txt"), ENxFTPError);
  EXPECT_THROW(B->FTPChangeDir(Server->Root() + "/missing"), ENxFTPError);
}

// The prompt is new for each connection and found only at a line start: a
// file named with a prompt, the old fixed one or this connection's, drops
// nothing from the listing.
TEST_F(ShellTest, NoListedNameCanPassForThePrompt) {
  auto B = Open(false);
  auto Other = Open(true);
  EXPECT_NE(B->PromptMarker, Other->PromptMarker);
  EXPECT_EQ(B->PromptMarker.size(), 27u);
  const std::vector<std::string> Names = {"WjpBufebo701$", "a first.txt", "x WjpBufebo701$", "z last.txt"};
  for (const std::string& N : Names) testsupport::WriteFile(Server->Root() + "/" + N, "1");
  for (TdmSyncFTP_SSH* Shell : {B.get(), Other.get()}) {
    Shell->FTPChangeDir(Server->Root());
    Shell->FTPListDirectory("", 0, true, true, false);
    std::vector<std::string> Listed = ftptest::ListingNames(*Shell);
    std::sort(Listed.begin(), Listed.end());
    EXPECT_EQ(Listed, Names);
  }
  const std::string P = "Cvabc$";
  EXPECT_EQ(TdmSyncFTP_SSH::FindPromptAtLineStart("name Cvabc$\r\nCvabc$", P), 13u);
  EXPECT_EQ(TdmSyncFTP_SSH::FindPromptAtLineStart("Cvabc$ls", P), 0u);
  EXPECT_EQ(TdmSyncFTP_SSH::FindPromptAtLineStart("PS1=Cvabc$", P), std::string::npos);
}

TEST_F(ShellTest, AnLsWithoutTimeStyleOrTFallsBackToThePlainForm) {
  const std::string Bin = Dir.Sub("bin");
  ::mkdir(Bin.c_str(), 0755);
  // An ls that knows neither option, as some systems' ls.
  testsupport::WriteFile(Bin + "/ls",
                         "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --time-style*) echo \"ls: unrecognized option "
                         "'$a'\" >&2; exit 2;; -alT|-alRT) echo \"ls: invalid option -- 'T'\" >&2; exit 2;; esac; "
                         "done\nexec /bin/ls \"$@\"\n");
  ::chmod((Bin + "/ls").c_str(), 0755);
  Server.reset();
  ::mkdir(Dir.Sub("ssh").c_str(), 0755);
  Server = std::make_unique<ftptest::Sshd>(Dir.Sub("ssh"), std::string(), true, Bin);
  ASSERT_TRUE(Server->Ok());
  ClientCertificates.SetFiles(ClientCertificates.IndexOfName("testkey"), Server->UserPublicKey(), Server->UserKey());
  testsupport::WriteFile(Server->Root() + "/x y.txt", "12345");
  auto B = Open(false);
  B->FTPChangeDir(Server->Root());
  B->CommandLog.clear();
  B->FTPListDirectory("", 0, true, true, false);
  const std::string Folder = TdmSyncFTP_SSHBase::EscapeShellChars(Server->Root());
  EXPECT_EQ(B->CommandLog, "ls -al --time-style=full-iso " + Folder + "\nls -alT " + Folder + "\nls -al " + Folder + "\n");
  EXPECT_EQ(ftptest::ListingNames(*B), (std::vector<std::string>{"x y.txt"}));
  // A folder that is not there is not an empty folder.
  B->CurrentFolder = Server->Root() + "/missing";
  EXPECT_THROW(B->FTPListDirectory("", 0, true, true, false), ENxFTPError);
}

}  // namespace

namespace {

// A command whose answer never comes within the time-out has not worked:
// rm, mv, mkdir and touch that hang are failures, and the next command runs
// in a fresh shell that is in step again.
TEST_F(ShellTest, ACommandThatTimesOutFailsAndTheShellIsInStepAgain) {
  const std::string Bin = Dir.Sub("bin");
  ::mkdir(Bin.c_str(), 0755);
  for (const char* Tool : {"rm", "mv", "mkdir", "touch"}) {
    testsupport::WriteFile(Bin + "/" + Tool, "#!/bin/sh\nexec sleep 5\n");
    ::chmod((Bin + "/" + Tool).c_str(), 0755);
  }
  // ls and base64 that, while the marker is there, send the start of a
  // good answer (base64 -d nothing) and then fall silent.
  const std::string Slow = Dir.Sub("slow");
  const std::pair<const char*, const char*> Stalling[] = {
      {"ls", "echo 'total 4'; echo '-rw-r--r-- 1 u g 1 2020-01-01 00:00:00.000000000 +0000 first.txt'"},
      {"base64", "[ \"$1\" = -d ] || echo 'YWJj'"}};
  for (const auto& [Tool, Start] : Stalling) {
    testsupport::WriteFile(Bin + "/" + Tool, "#!/bin/sh\nif [ -e '" + Slow + "' ]; then " + Start +
                                                 "; exec sleep 5; fi\nexec /usr/bin/" + Tool + " \"$@\"\n");
    ::chmod((Bin + "/" + Tool).c_str(), 0755);
  }
  testsupport::WriteFile(Slow, "");
  Server.reset();
  ::mkdir(Dir.Sub("ssh").c_str(), 0755);
  Server = std::make_unique<ftptest::Sshd>(Dir.Sub("ssh"), std::string(), true, Bin);
  ASSERT_TRUE(Server->Ok());
  ClientCertificates.SetFiles(ClientCertificates.IndexOfName("testkey"), Server->UserPublicKey(), Server->UserKey());
  testsupport::WriteFile(Server->Root() + "/a.txt", "a");
  ::mkdir((Server->Root() + "/d").c_str(), 0755);
  auto B = Open(false);
  B->FTPChangeDir(Server->Root());
  B->SetTimeout(1000);
  struct Case {
    const char* What;
    std::function<void()> Run;
  } const Cases[] = {
      {"rm", [&] { B->DeleteFile("a.txt"); }},
      {"mv", [&] { B->RenameFile("a.txt", "b.txt"); }},
      {"mkdir", [&] { B->CreateDir("new"); }},
      {"touch", [&] {
         TMemoryStream Empty;
         int64_t M = 0, C = 0, T = 0;
         B->FTPPut(Empty, M, C, "empty.txt", 0, 0, T);
       }},
      // A listing or a download cut off by the time-out is no whole answer.
      {"ls", [&] { B->FTPListDirectory("", 0, true, true, false); }},
      {"base64", [&] {
         TMemoryStream Target;
         B->FTPGetToStream("a.txt", Target, false);
       }},
      // A Base64 chunk that went unanswered is no written chunk.
      {"base64", [&] {
         TMemoryStream Source;
         Source.WriteBuffer("0123456789", 10);
         int64_t M = 0, C = 0, T = 0;
         B->FTPPut(Source, M, C, "chunk.txt", 10, 0, T);
       }}};
  for (const Case& C : Cases) {
    try {
      C.Run();
      ADD_FAILURE() << C.What << " that timed out counted as done";
    } catch (const ENxFTPError& E) {
      // A listing's failure is the folder's; the time-out is in the thread's log.
      if (std::string(C.What) == "ls") continue;
      EXPECT_NE(std::string(E.what()).find("SSH Timeout Exceeded (1s)"), std::string::npos) << E.what();
      EXPECT_NE(std::string(E.what()).find(C.What), std::string::npos) << E.what();
    }
  }
  ::unlink(Slow.c_str());
  EXPECT_FALSE(B->SetTimestamp("a.txt", 133000000000000000LL, 0)) << "a touch -t that timed out";
  // The next command gets its own answer, not a late prompt.
  B->SetTimeout(10000);
  B->DeleteDir("d");
  struct stat St {};
  EXPECT_NE(::stat((Server->Root() + "/d").c_str(), &St), 0);
  B->FTPListDirectory("", 0, true, true, false);
  // The shell's redirection made the unanswered chunk's file, empty.
  EXPECT_EQ(ftptest::ListingNames(*B), (std::vector<std::string>{"a.txt", "chunk.txt"}));
}

}  // namespace
