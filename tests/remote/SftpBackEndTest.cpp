// The SFTP back-end against a loopback sshd: host keys known per host and
// port and asked about once, the log-in fallback, transfers with resume,
// and the remote path and shell-quoting rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "foundation/NxSqlIniFiles.h"
#include "foundation/TnTClasses.h"
#include "remote/backends/SyncFTP_SecureBlackBoxDM.h"
#include "tests/remote/SshServer.h"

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

TEST_F(SftpTest, ARegeneratedHostKeyIsRefusedUnattendedAndWarnedAboutAttended) {
  AnswerQuestions(true);
  Open(KeySettings());
  ASSERT_TRUE(Server->RegenerateHostKey());
  Questions.clear();
  // A worker thread that is not a run thread may ask nobody.
  std::string Error;
  std::thread Worker([&] {
    try {
      Open(KeySettings());
    } catch (const std::exception& E) {
      Error = E.what();
    }
  });
  Worker.join();
  EXPECT_EQ(Error, "ERROR: SSH Server unknown - run manually to verify server");
  EXPECT_TRUE(Questions.empty());
  // Attended: asked, with the warning; No keeps the old pin.
  AnswerQuestions(false);
  const std::string Before = Known();
  EXPECT_THROW(Open(KeySettings()), ENxFTPError);
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_NE(Questions[0].find("WARNING"), std::string::npos);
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
    // The methods the server saw, in order.
    const std::string Log = Server->Log().substr(Before.size());
    std::string Order;
    for (size_t At = Log.find("userauth-request for user"); At != std::string::npos;
         At = Log.find("userauth-request for user", At + 1)) {
      const size_t Method = Log.find("method ", At);
      const std::string Name = Log.substr(Method + 7, Log.find_first_of(" \r\n", Method + 7) - Method - 7);
      if (Name != "none") Order += (Order.empty() ? "" : ",") + Name;
    }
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

TEST_F(SftpTest, AnUploadCutByTheServerResumesByteEqual) {
  AnswerQuestions(true);
  auto B = Open(KeySettings());
  const std::string Data = Pattern(10 * 1024 * 1024, 7);
  const std::string OnServer = Server->Root() + "/big.bin";
  std::atomic<bool> Done{false};
  std::thread Cutter([&] {
    while (!Done) {
      struct stat St {};
      if (::stat(OnServer.c_str(), &St) == 0 && St.st_size >= 3 * 1024 * 1024) {
        Server->KillSessions();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  bool Failed = false;
  try {
    PutData(*B, Data, "big.bin");
  } catch (const std::exception&) {
    Failed = true;
  }
  Done = true;
  Cutter.join();
  ASSERT_TRUE(Failed) << "the upload was not cut";
  struct stat St {};
  ASSERT_EQ(::stat(OnServer.c_str(), &St), 0);
  ASSERT_LT(St.st_size, static_cast<off_t>(Data.size()));
  B->FTPDisconnect();
  B->FTPConnect(10000, true, false);
  PutData(*B, Data, "big.bin", St.st_size);
  EXPECT_TRUE(Slurp(OnServer) == Data);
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
}

}  // namespace
