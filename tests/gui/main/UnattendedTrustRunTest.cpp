// A run nobody may be asked in ("/S") that meets a TLS server it does not
// know, or one whose certificate changed since it was accepted, refuses the
// server at once with its SHA-256 fingerprint and how to trust it (on stderr
// and in the run log), and ends 51: FTPS (an ftps:// side stored by ADD) and WebDAV over both transports.
// The same run meets a newer and a larger destination file and asks about
// neither: it takes the unattended answer and logs question and answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/WebDavServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kSecret = "Tr0stPw";

class UnattendedTrustRunTest : public ProgramTest {
 protected:
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  // Runs the program; Trusted puts the test CA into SSL_CERT_FILE. A run
  // that still waits after 60 s is stopped (and its status says so).
  TRun Run(std::vector<std::string> Args, bool Trusted = false) {
    Args.push_back("/INI=" + Cfg());
    std::vector<std::string> E = Env();
    if (Trusted) E.push_back("SSL_CERT_FILE=" + nettest::Certs().CaFile);
    const auto Start = std::chrono::steady_clock::now();
    return RunProgram(Args, E, Temp.Path(),
                      [Start] { return std::chrono::steady_clock::now() - Start > std::chrono::seconds(60); });
  }
  std::pair<int, std::string> RunProfile(const std::string& Name, bool Trusted = false) {
    ::mkdir(Temp.Sub("logs").c_str(), 0755);
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")}, Trusted);
    LastRunLog = TakeRunLogs(Temp.Sub("logs"));
    LastErr = R.Err;
    return {R.Status, R.Err + LastRunLog};
  }
  std::string LastRunLog;  // the run logs of the last RunProfile alone
  std::string LastErr;     // its stderr alone
  void Add(const std::string& Name, const std::string& Url, const std::string& Settings = {}) {
    ::mkdir(Temp.Sub("left").c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha");
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Url,
                                     "/MODE=EXACTMIRROR", "LeftToRight"};
    if (!Settings.empty()) Args.push_back(Settings);
    const TRun R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
  }
  // A failure of a kind no retry mends ends the connection at its first
  // attempt, with the line that names the kind.
  // Kind, when given, is the reason of the "not retried" line.
  static void ExpectOneAttempt(const std::string& Log, const std::string& Kind = {}) {
    if (!Kind.empty()) {
      EXPECT_NE(Log.find("is not retried within this run: " + Kind), std::string::npos) << Log;
    }
    EXPECT_EQ(Log.find("Attempt 1 of"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("Waiting for the server "), std::string::npos) << Log;
  }
  // An unknown server, then one pinned to another certificate: both
  // refused with the fingerprint; nothing reaches the server.
  void ExpectRefusedUnknownAndReplaced(const std::string& Name, int Port, const std::string& Uploaded) {
    const std::string Server = "127.0.0.1:" + std::to_string(Port);
    auto [Status, Log] = RunProfile(Name);
    EXPECT_EQ(Status, 51) << Log;
    // The fingerprint and the one command line that trusts it, on stderr
    // as in the run log; run as stderr prints it.
    for (const std::string& Where : {LastErr, LastRunLog}) {
      EXPECT_NE(Where.find("SSL server " + Server + " is not known (SHA-256 fingerprint "), std::string::npos)
          << Where;
      EXPECT_NE(Where.find("run the profile once in the window"), std::string::npos) << Where;
    }
    const size_t Cmd = LastErr.find("or run: ");
    ASSERT_NE(Cmd, std::string::npos) << LastErr;
    const std::string Command = LastErr.substr(Cmd + 8, LastErr.find_first_of("\r\n", Cmd) - Cmd - 8);
    EXPECT_NE(Command.find("/TRUST=" + Server + "="), std::string::npos) << Command;
    const size_t Shown = LastErr.find("(SHA-256 fingerprint ");
    ASSERT_NE(Shown, std::string::npos) << LastErr;
    const std::string Fingerprint = LastErr.substr(Shown + 21, 95);
    EXPECT_NE(Command.find("=" + Fingerprint), std::string::npos) << Command;
    EXPECT_NE(Log.find("Not asked (nobody may be asked in this run)"), std::string::npos) << Log;
    EXPECT_EQ(Log.find(kSecret), std::string::npos);
    ExpectOneAttempt(LastRunLog);
    {
      TNxSQLIniFile Store(Utf8ToWide(Cfg()));
      Store.WriteString("Main", "KnownSSLServers",
                        "," + Server + "=00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:"
                                       "99:AA:BB:CC:DD:EE:FF");
      Store.UpdateFile();
    }
    std::tie(Status, Log) = RunProfile(Name);
    EXPECT_EQ(Status, 51) << Log;
    EXPECT_NE(LastErr.find("SSL server " + Server + " shows a certificate other than the one accepted before (SHA-256 "
                           "fingerprint " + Fingerprint + ")"),
              std::string::npos)
        << LastErr;
    EXPECT_FALSE(Exists(Uploaded));
    ExpectOneAttempt(LastRunLog);
    {
      TNxSQLIniFile Store(Utf8ToWide(Cfg()));
      Store.WriteString("Main", "KnownSSLServers", "");
      Store.UpdateFile();
    }
    // The printed command trusts the certificate: the next unattended run
    // gets through.
    const TRun Trust = RunExecutable("/bin/sh", {"-c", Command}, Env(), Temp.Path());
    EXPECT_EQ(Trust.Status, 0) << Command << "\n" << Trust.Err;
    EXPECT_NE(Trust.Out.find("trusted the certificate"), std::string::npos) << Trust.Out;
    // A host key for a server with a certificate trusted is no pin a run
    // meets: refused, and the certificate stays trusted.
    const TRun Crossed = Run({"/TRUST=" + Server + "=SHA256:" + std::string(43, 'A')});
    EXPECT_NE(Crossed.Status, 0);
    EXPECT_NE(Crossed.Err.find("is a TLS server"), std::string::npos) << Crossed.Err;
    {
      TNxSQLIniFile Store(Utf8ToWide(Cfg()));
      EXPECT_EQ(Store.ReadString("Main", "KnownSSHHosts", ""), "");
    }
    std::tie(Status, Log) = RunProfile(Name);
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_TRUE(Exists(Uploaded));
    ::unlink(Uploaded.c_str());
    {
      TNxSQLIniFile Store(Utf8ToWide(Cfg()));
      Store.WriteString("Main", "KnownSSLServers", "");
      Store.UpdateFile();
    }
  }
};

TEST_F(UnattendedTrustRunTest, FtpsStoredFromItsSchemeRefusesAnUnknownOrReplacedCertificate) {
  ftptest::PyOptions O = ftptest::TlsOptions(nettest::Certs().ServerCert, nettest::Certs().ServerKey);
  O.User = "u";
  O.Password = kSecret;
  O.TlsRequired = true;
  ::mkdir(Temp.Sub("ftp").c_str(), 0755);
  ftptest::PyFtpd Server(Temp.Sub("ftp"), O);
  ASSERT_TRUE(Server.Ok());
  ::mkdir((Server.Root() + "/base").c_str(), 0755);
  Add("Ftps", "ftps://u:" + kSecret + "@127.0.0.1:" + std::to_string(Server.Port()) + "/base");
  ExpectRefusedUnknownAndReplaced("Ftps", Server.Port(), Server.Root() + "/base/a.txt");
  // Trusted through the system's CA file the same side works: ftps:// is
  // FTP with TLS, and the password went over TLS only.
  const auto [Status, Log] = RunProfile("Ftps", true);
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Server.Root() + "/base/a.txt"), "alpha");
}

// A refused login is a kind of its own: one attempt, whatever words of
// the server's reply could be read as a wait.
TEST_F(UnattendedTrustRunTest, ARefusedLoginEndsAtItsFirstAttempt) {
  ftptest::PyOptions O;
  O.User = "u";
  O.Password = kSecret;
  O.LogCommands = true;
  ::mkdir(Temp.Sub("ftp").c_str(), 0755);
  ftptest::PyFtpd Server(Temp.Sub("ftp"), O);
  ASSERT_TRUE(Server.Ok());
  ::mkdir((Server.Root() + "/base").c_str(), 0755);
  Add("Wrong", "ftp://u:not" + kSecret + "@127.0.0.1:" + std::to_string(Server.Port()) + "/base",
      "/RetryFileList=No");
  const auto [Status, Log] = RunProfile("Wrong");
  EXPECT_EQ(Status, 51) << Log;
  ExpectOneAttempt(LastRunLog, "the server refused the login");
  const std::string Commands = Server.ProtocolLog();
  int Logins = 0;
  for (size_t At = Commands.find("<- USER"); At != std::string::npos; At = Commands.find("<- USER", At + 1)) ++Logins;
  EXPECT_EQ(Logins, 1) << Commands;
  EXPECT_FALSE(Exists(Server.Root() + "/base/a.txt"));
}

TEST_F(UnattendedTrustRunTest, WebDavOverBothTransportsRefusesAnUnknownOrReplacedCertificate) {
  ftptest::DavOptions O;
  O.Cert = nettest::Certs().ServerCert;
  O.Key = nettest::Certs().ServerKey;
  O.User = "u";
  O.Password = kSecret;
  ::mkdir(Temp.Sub("dav").c_str(), 0755);
  ftptest::ApacheDav Server(Temp.Sub("dav"), O);
  ASSERT_TRUE(Server.Ok()) << Server.ErrorLog();
  ::mkdir((Server.Root() + "/dav").c_str(), 0777);
  ::mkdir((Server.Root() + "/dav/base").c_str(), 0777);
  Server.HandOver();
  const std::string Url = "https://u:" + kSecret + "@127.0.0.1:" + std::to_string(Server.Port()) + "/dav/base";
  for (const int Kind : {4, 5}) {
    SCOPED_TRACE(Kind);
    const std::string Name = "Dav" + std::to_string(Kind);
    Add(Name, Url,
        "/RightFTPSettings=YNNN/0/" + std::to_string(Kind) + "/0/4/0/" + std::to_string(Server.Port()) +
            "/0/0/0/0/,:/1/0/0/0/0/0/:/N");
    ExpectRefusedUnknownAndReplaced(Name, Server.Port(), Server.Root() + "/dav/base/a.txt");
  }
}

// An Exact Mirror that replaces newer files asks about the larger file only
// (the setting answers for the newer one); a profile where the larger file
// counts as the newer one asks about the newer destination file.
TEST_F(UnattendedTrustRunTest, OverwriteQuestionsAreAnsweredUnaskedAndLogged) {
  for (const char* F : {"src", "dst", "src2", "dst2"}) ::mkdir(Temp.Sub(F).c_str(), 0755);
  const time_t Now = std::time(nullptr) / 60 * 60;
  const auto Dated = [](const std::string& Path, const std::string& Text, time_t When) {
    WriteFile(Path, Text);
    const struct timespec Times[2] = {{When, 0}, {When, 0}};
    ::utimensat(AT_FDCWD, Path.c_str(), Times, 0);
  };
  Dated(Temp.Sub("src/newer.txt"), "older source", Now - 7200);
  Dated(Temp.Sub("dst/newer.txt"), "newer dest", Now - 60);
  Dated(Temp.Sub("src/larger.txt"), "small", Now - 60);
  Dated(Temp.Sub("dst/larger.txt"), "the larger destination file", Now - 7200);
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Over", "/LEFT=" + Temp.Sub("src") + "/", "/RIGHT=" + Temp.Sub("dst") + "/",
                 "/MODE=EXACTMIRROR", "/LeftToRight", "/WarnNewer=Yes", "/WarnLarger=Yes"})
                .Status,
            0);
  auto [Status, Log] = RunProfile("Over");
  EXPECT_EQ(Log.find("Destination File is newer"), std::string::npos) << Log;
  EXPECT_EQ(ReadFile(Temp.Sub("dst/newer.txt")), "older source");
  EXPECT_NE(Log.find("Not asked (nobody may be asked in this run): Destination File is larger " +
                     Temp.Sub("dst/larger.txt") + " - answered: "),
            std::string::npos)
      << Log;

  Dated(Temp.Sub("src2/newer.txt"), "the older, larger source file", Now - 7200);
  Dated(Temp.Sub("dst2/newer.txt"), "newer dest", Now - 60);
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Newer", "/LEFT=" + Temp.Sub("src2") + "/", "/RIGHT=" + Temp.Sub("dst2") + "/",
                 "/MODE=STANDARD", "/LeftToRight", "/LargerMeansNewer=Yes", "/WarnNewer=Yes"})
                .Status,
            0);
  std::tie(Status, Log) = RunProfile("Newer");
  EXPECT_NE(Log.find("Not asked (nobody may be asked in this run): Destination File is newer " +
                     Temp.Sub("dst2/newer.txt") + " - answered: "),
            std::string::npos)
      << Log;
  (void)Status;
}

}  // namespace
