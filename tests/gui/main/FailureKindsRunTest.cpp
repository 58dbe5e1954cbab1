// The executable's unattended runs ("ADD" + "/RUNX= /S") against loopback
// servers that fail each in one way: a failure that no retry mends (a
// changed host key, an unknown certificate, a missing key, a wrong
// password) reaches the server once and ends with the line that names its
// kind; one that a retry may mend (a refused port, a silent server) is
// tried as often as the profile's attempts say. Attempts are counted on
// the server and in the run log, never timed.
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/LoopbackPorts.h"
#include "tests/remote/SshServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The shortest time-out and the fewest retries a profile may have: three
// attempts in all.
constexpr int kTimeout = 5;
constexpr int kRetries = 2;

size_t Occurrences(const std::string& Text, const std::string& Word) {
  size_t N = 0;
  for (size_t At = Text.find(Word); At != std::string::npos; At = Text.find(Word, At + 1)) ++N;
  return N;
}

// The fingerprint of the public key in File as the program pins it.
std::string PinOf(const std::string& File) {
  ssh_key Key = nullptr;
  if (ssh_pki_import_pubkey_file(File.c_str(), &Key) != SSH_OK) return {};
  const std::string F = TdmSyncFTP_SSHBase::KeyFingerprint(Key);
  ssh_key_free(Key);
  return F;
}

class FailureKindsRunTest : public ProgramTest {
 protected:
  struct TCase {
    std::string Name;
    std::string Url;       // the remote side ("@PORT@" for the server's port)
    std::string Settings;  // its /RightFTPSettings= ("" for what ADD derives from the URL)
    // Starts the case's server: its port (0 for none), and how many times
    // it was reached so far (connections or logins).
    std::function<int()> Start;
    std::function<size_t()> Reached;
    std::function<void(TNxSQLIniFile&)> Store;  // settings beside the profile
    size_t Attempts = 0;  // the attempts the run makes: 1 for a kind no retry mends
    std::string Kind;     // the "not retried" reason of such a kind
    bool ReachesServer = true;
  };

  std::string Cfg() const { return Temp.Sub("settings.cfg"); }

  static std::string Replace(std::string Text, const std::string& Port) {
    for (size_t At; (At = Text.find("@PORT@")) != std::string::npos;) Text.replace(At, 6, Port);
    return Text;
  }

  void RunCase(const TCase& C) {
    SCOPED_TRACE(C.Name);
    const int Port = C.Start();
    ASSERT_GT(Port, 0) << "the server did not start";
    const std::string P = std::to_string(Port);
    ::mkdir(Temp.Sub("left").c_str(), 0755);
    ::mkdir(Temp.Sub("logs").c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha");
    std::vector<std::string> Add = {"ADD", "/NEWNAME=" + C.Name, "/LEFT=" + Temp.Sub("left") + "/",
                                    "/RIGHT=" + Replace(C.Url, P), "/MODE=EXACTMIRROR", "LeftToRight",
                                    "/INI=" + Cfg()};
    if (!C.Settings.empty()) Add.push_back("/RightFTPSettings=" + Replace(C.Settings, P));
    const TRun Added = RunProgram(Add, Env(), Temp.Path());
    ASSERT_EQ(Added.Status, 0) << Added.Err;
    {
      TNxSQLIniFile Store(Utf8ToWide(Cfg()));
      Store.WriteString("Main", "FTPTimeout", std::to_string(kTimeout));
      Store.WriteString("Main", "FTPRetries", std::to_string(kRetries));
      if (C.Store) C.Store(Store);
      Store.UpdateFile();
    }
    const size_t Before = C.Reached();
    const TRun R = RunProgram({"/RUNX=" + C.Name, "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()}, Env(),
                              Temp.Path());
    const std::string Log = R.Err + TakeRunLogs(Temp.Sub("logs"));
    EXPECT_EQ(R.Status, 51) << Log;
    const size_t Reached = C.Reached() - Before;
    // Each attempt but the last says so in the log, and the file list is
    // not built again to repeat them.
    EXPECT_EQ(Occurrences(Log, "Attempt "), C.Attempts - 1) << Log;
    EXPECT_EQ(Occurrences(Log, "RETRYING"), 0u) << Log;
    if (C.Attempts == 1) {
      EXPECT_NE(Log.find("is not retried within this run: " + C.Kind), std::string::npos) << Log;
      EXPECT_EQ(Log.find("Waiting for the server "), std::string::npos) << Log;
      EXPECT_EQ(Reached, C.ReachesServer ? 1u : 0u) << Log;
    } else {
      EXPECT_NE(Log.find(" s and " + std::to_string(C.Attempts) + " attempts: "), std::string::npos) << Log;
      if (C.ReachesServer) {
        EXPECT_EQ(Reached, C.Attempts) << Log;
      }
    }
    EXPECT_EQ(Log.find("pw-Secret"), std::string::npos) << "the password reached the log";
  }
};

TEST_F(FailureKindsRunTest, AttemptsAreAsTheFailuresKindSays) {
  const std::string None = "/0/0/0/0/,:/0/0/0/0/0/0/:/N";
  const size_t All = kRetries + 1;
  // The servers, each started by its case.
  std::unique_ptr<ftptest::Sshd> Ssh;
  std::unique_ptr<ftptest::PyFtpd> Ftps, Ftp;
  std::unique_ptr<looptest::ClosedPort> Closed;
  ftptest::Child Silent;
  const std::string Hits = Temp.Sub("hits.txt"), SilentLog = Temp.Sub("silent.log");
  const auto Py = [&](std::unique_ptr<ftptest::PyFtpd>& Server, bool Tls, const std::string& Folder) {
    ftptest::PyOptions O = Tls ? ftptest::TlsOptions(nettest::Certs().ServerCert, nettest::Certs().ServerKey)
                               : ftptest::PyOptions();
    O.User = "u";
    O.Password = "pw-Secret";
    O.TlsRequired = Tls;
    O.LogCommands = true;
    ::mkdir(Temp.Sub(Folder).c_str(), 0755);
    Server = std::make_unique<ftptest::PyFtpd>(Temp.Sub(Folder), O);
    if (!Server->Ok()) return 0;
    ::mkdir((Server->Root() + "/base").c_str(), 0755);
    return Server->Port();
  };
  const std::vector<TCase> Cases = {
      // The host key pinned for the server is another key.
      {"ChangedHostKey", "sftp://" + ftptest::Sshd::User() + "@127.0.0.1:@PORT@/base",
       "YNNN/0/3/0/2/0/@PORT@/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N",
       [&] {
         ::mkdir(Temp.Sub("sshd").c_str(), 0755);
         Ssh = std::make_unique<ftptest::Sshd>(Temp.Sub("sshd"));
         return Ssh->Ok() ? Ssh->Port() : 0;
       },
       [&] { return Occurrences(Ssh->Log(), "Connection from 127.0.0.1"); },
       [&](TNxSQLIniFile& S) {
         S.WriteString("Certificates", "name1", "userkey");
         S.WriteString("Certificates", "cert1", Ssh->UserPublicKey());
         S.WriteString("Certificates", "key1", Ssh->UserKey());
         S.WriteString("Main", "KnownSSHHosts",
                       "127.0.0.1:" + std::to_string(Ssh->Port()) + "=" + PinOf(Ssh->UserPublicKey()));
       },
       1, "the server's identity is not trusted"},
      // A certificate nothing the run trusts has signed.
      {"UnknownCertificate", "ftps://u:pw-Secret@127.0.0.1:@PORT@/base", "", [&] { return Py(Ftps, true, "ftps"); },
       [&] { return Occurrences(Ftps->ProtocolLog(), "<- AUTH"); }, nullptr, 1, "the server's identity is not trusted"},
      // rsync over SSH without a key: nothing is sent to the server.
      {"MissingKey", "rsync://u@127.0.0.1:@PORT@/base", "YNNN/0/13/0/2/0/@PORT@" + None,
       [&] { return Ssh && Ssh->Ok() ? Ssh->Port() : 0; },
       [&] { return Occurrences(Ssh->Log(), "Connection from 127.0.0.1"); }, nullptr, 1,
       "a key or setting the side needs is missing", false},
      {"WrongPassword", "ftp://u:not-pw-Secret@127.0.0.1:@PORT@/base", "", [&] { return Py(Ftp, false, "ftp"); },
       [&] { return Occurrences(Ftp->ProtocolLog(), "<- USER"); }, nullptr, 1, "the server refused the login"},
      // A port where connections are refused: no server to count, the
      // log's attempts say it.
      {"RefusedPort", "ftp://u:pw-Secret@127.0.0.1:@PORT@/base", "",
       [&] {
         Closed = std::make_unique<looptest::ClosedPort>();
         return Closed->Port();
       },
       [] { return size_t{0}; }, nullptr, All, "", false},
      // A listener that takes each connection and says nothing.
      {"SilentServer", "ftp://u:pw-Secret@127.0.0.1:@PORT@/base", "",
       [&] {
         int Port = 0;
         if (Silent.Start({"/usr/bin/python3", CORVELLE_UNANSWERING_SERVER, "--mode", "silent", "--protocol", "ftp",
                           "--hit-file", Hits},
                          SilentLog))
           (void)testsupport::WaitUntil(
               [&] {
                 return (Port = looptest::PortNamedInLog(SilentLog, "listening on 127.0.0.1:")) > 0 ||
                        !Silent.Running();
               },
               std::chrono::seconds(30));
         return Port;
       },
       // The server writes its hit file at its first connection.
       [&] { return ::access(Hits.c_str(), F_OK) == 0 ? Occurrences(ReadFile(Hits), "connection") : 0; }, nullptr, All,
       ""},
  };
  for (const TCase& C : Cases) RunCase(C);
}

}  // namespace
