// The run log's error lines of the remote back-ends, through the program as
// a user runs it ("ADD", then "/RUNX= /S"): a refused upload, a refused
// login, a server that goes away between the listing and the copies, and a
// reply longer than the client takes. Each failure's line names the
// protocol, the server and the reason in words, and holds no secret of the
// side's URL.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/gui/main/RemoteSides.h"
#include "tests/remote/LoopbackPorts.h"
#include "tests/support/TestPoint.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace programtest;
using namespace remotesides;

const std::string kWrongPassword = "Not-The.Pw4";

struct TErrorLineCase {
  const char* Name;
  std::function<TSide(const std::string& Temp)> Start;
  const char* Protocol;  // the word the error line begins with
  const char* Reason;    // words of the reason the line gives
  std::string Secret;    // what the side's URL holds and no line may ("" none)
};

// An FTP side on a server whose greeting is one line far longer than any
// client takes.
TSide OverlongGreetingSide(const std::string& Temp) {
  TSide S;
  auto Server = std::make_shared<ftptest::Child>();
  const std::string Log = Temp + "/server.log";
  int Port = 0;
  if (Server->Start({"/usr/bin/python3", CORVELLE_UNANSWERING_SERVER, "--mode", "long", "--protocol", "ftp",
                     "--hit-file", Temp + "/hits.txt"},
                    Log))
    (void)testsupport::WaitUntil(
        [&] { return (Port = looptest::PortNamedInLog(Log, "listening on 127.0.0.1:")) > 0 || !Server->Running(); },
        std::chrono::seconds(30));
  if (Port <= 0) return S;
  const std::string Url = "ftp://u:" + kSecret + "@127.0.0.1:" + std::to_string(Port);
  S.UrlOf = [=](const std::string& Rel) { return Url + "/" + Rel; };
  S.MakeFolder = [](const std::string&) {};
  S.Other = std::move(Server);
  return S;
}

// Side with its URL's password replaced by a wrong one.
TSide WithWrongPassword(TSide S) {
  const auto Url = S.UrlOf;
  S.UrlOf = [=](const std::string& Rel) {
    std::string U = Url(Rel);
    const size_t At = U.find(":" + kSecret + "@");
    if (At != std::string::npos) U.replace(At + 1, kSecret.size(), kWrongPassword);
    return U;
  };
  return S;
}

class RemoteErrorLinesRunTest : public ProgramTest {
 protected:
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args, const std::vector<std::string>& More = {}) {
    Args.push_back("/INI=" + Cfg());
    std::vector<std::string> E = Env();
    E.push_back("SSL_CERT_FILE=" + nettest::Certs().CaFile);
    E.insert(E.end(), More.begin(), More.end());
    return RunProgram(Args, E, Temp.Path());
  }

  // Runs an Exact Mirror of one new file to the side C starts; with
  // StopBeforeCopy its server goes once both sides are listed.
  void Check(const TErrorLineCase& C, bool StopBeforeCopy) {
    const std::string Left = Temp.Sub("left"), Logs = Temp.Sub("logs");
    for (const std::string& F : {Left, Logs, Temp.Sub("home/.ssh")}) ::mkdir(F.c_str(), 0700);
    WriteDated(Left + "/a.txt", "new content\n", std::time(nullptr) - 3600);
    const std::string Dir = Temp.Sub(C.Name);
    ::mkdir(Dir.c_str(), 0755);
    TSide S = C.Start(Dir);
    ASSERT_TRUE(S.Ok());
    S.MakeFolder("area");
    testsupport::RemoveTree(Cfg());
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + std::string(C.Name), "/LEFT=" + Left + "/",
                                     "/RIGHT=" + S.UrlOf("area"), "/MODE=EXACTMIRROR", "/LeftToRight"};
    Args.insert(Args.end(), S.Settings.begin(), S.Settings.end());
    ASSERT_EQ(Run(Args).Status, 0);
    // The server: the URL's host, or the document service's from the
    // program's settings.
    const std::string Url = S.UrlOf("");
    std::string Host = Url.substr(Url.rfind('@') + 1);
    Host.erase(std::min(Host.find('/'), Host.size()));
    {
      TNxSQLIniFile Store(Utf8ToWide(Cfg()));
      Store.WriteString("Main", "FTPTimeout", "5");
      Store.WriteString("Main", "FTPRetries", "1");
      if (S.Store) S.Store(Store);
      if (const std::string Docs = Store.ReadString("Main", "GoogleDocsHost", ""); !Docs.empty()) Host = Docs;
    }
    // The server goes when the run has listed both sides.
    std::unique_ptr<testsupport::TTestPoint> Point;
    std::vector<std::string> More;
    std::thread Stopper;
    bool Stopped = false;
    if (StopBeforeCopy) {
      Point = std::make_unique<testsupport::TTestPoint>(Dir, "BeforeCopy");
      More.push_back(Point->EnvEntry());
      Stopper = std::thread([&] {
        Stopped = Point->Serve(
            [&] {
              S.Server.reset();
              S.Other.reset();
            },
            120000);
      });
    }
    const TRun R = Run({"/RUNX=" + std::string(C.Name), "/S", "/LOGPATH=" + Logs}, More);
    if (Stopper.joinable()) Stopper.join();
    Point.reset();
    const std::string Log = R.Err + TakeRunLogs(Logs);
    EXPECT_EQ(R.Status, 51) << Log;
    if (StopBeforeCopy) {
      EXPECT_TRUE(Stopped) << Log;
      EXPECT_EQ(Log.find("Permission Denied"), std::string::npos) << "a lost server is no refusal: " << Log;
    }
    // The line that names the side: its protocol, server and the reason.
    const std::string Named = std::string(C.Protocol) + " ERROR: " + Host + ": ";
    const size_t At = Log.find(Named);
    ASSERT_NE(At, std::string::npos) << Named << "\n" << Log;
    const std::string Line = Log.substr(At, Log.find_first_of("\r\n", At) - At);
    EXPECT_NE(Line.find(C.Reason), std::string::npos) << Line;
    for (const char* Never : {"FTP Exception", "ERROR:  **", "No such device or address", "gave no reason"})
      EXPECT_EQ(Log.find(Never), std::string::npos) << Never << "\n" << Log;
    // No FTP wording for another protocol ("SFTP ERROR" is its own).
    if (std::string(C.Protocol) != "FTP") {
      for (size_t F = Log.find("FTP ERROR"); F != std::string::npos; F = Log.find("FTP ERROR", F + 1))
        EXPECT_TRUE(F > 0 && Log[F - 1] == 'S') << Log;
    }
    if (!C.Secret.empty()) {
      EXPECT_EQ(Log.find(C.Secret), std::string::npos) << Log;
    }
  }
};

TEST_F(RemoteErrorLinesRunTest, ARefusalOrAnOverlongReplyIsNamedWithTheProtocolTheServerAndTheReason) {
  const auto RefusingFtp = [](const std::string& T) {
    ftptest::PyOptions O;
    O.RefuseStore = true;
    return PyftpdSide(T, O, "");
  };
  // Over explicit TLS, the line says FTPS.
  const auto RefusingFtps = [](const std::string& T) {
    const nettest::TestCerts& Certs = nettest::Certs();
    ftptest::PyOptions O = ftptest::TlsOptions(Certs.ServerCert, Certs.ServerKey);
    O.TlsRequired = true;
    O.RefuseStore = true;
    TSide S = PyftpdSide(T, O, "");
    S.Settings = {"/RightFTPSettings=YNNN/0/0/0/0/1/" + std::to_string(S.Server->Port()) +
                  "/0/0/0/0/,:/2/0/0/0/0/0/:/N"};
    return S;
  };
  const auto RefusingDav = [](const std::string& T) {
    ftptest::DavOptions O;
    O.RefusePut = true;
    return WebDavSide(T, 0, O);
  };
  const std::map<std::string, TBackEnd> All = AllBackEnds();
  const auto WrongLogin = [&](const char* BackEnd) {
    return [Start = All.at(BackEnd).Start](const std::string& T) { return WithWrongPassword(Start(T)); };
  };
  for (const TErrorLineCase& C : std::vector<TErrorLineCase>{
           {"FtpRefusedUpload", RefusingFtp, "FTP", "553 ", kSecret},
           {"FtpsRefusedUpload", RefusingFtps, "FTPS", "553 ", kSecret},
           {"FtpRefusedLogin", WrongLogin("Pyftpdlib"), "FTP", "530 ", kWrongPassword},
           {"FtpOverlongReply", OverlongGreetingSide, "FTP", "reply is too long", kSecret},
           {"WebDavRefusedUpload", RefusingDav, "WebDAV", "403", kSecret},
           {"WebDavRefusedLogin", WrongLogin("WebDav"), "WebDAV", "401", kWrongPassword},
       }) {
    SCOPED_TRACE(C.Name);
    Check(C, false);
  }
}

TEST_F(RemoteErrorLinesRunTest, AServerThatWentAwayIsNamedWithTheProtocolTheServerAndTheReason) {
  const std::map<std::string, TBackEnd> All = AllBackEnds();
  for (const TErrorLineCase& C : std::vector<TErrorLineCase>{
           {"FtpServerGone", All.at("Pyftpdlib").Start, "FTP", "connection refused", kSecret},
           {"SftpServerGone", All.at("Sftp").Start, "SFTP", "onnection refused", ""},
           {"S3ServerGone", All.at("S3").Start, "S3", "connection refused", ""},
           {"AzureServerGone", All.at("Azure").Start, "Azure", "connection refused", aztest::kKey},
           {"DocServiceGone", All.at("DocServiceFake").Start, "Google Docs", "connection refused", doctest::kSecret},
       }) {
    SCOPED_TRACE(C.Name);
    Check(C, true);
  }
}

}  // namespace
