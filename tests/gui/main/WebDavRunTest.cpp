// The executable run against Apache's WebDAV server on loopback as a user
// would: a local left side and http://u:pw@127.0.0.1:port/dav/base (or
// https) on the right, stored with "ADD" (the WebDAV protocol in the side's
// internet settings) and run with "/RUNX=" and "/S". The server's folder is
// checked on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/PlantedLinks.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/WebDavServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/remote/net/NtlmTestServer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kUser = "u";
const std::string kPassword = "pw-Secret.9";
const std::string kNtlmPassword = "Ntlm-Pa55.word";

std::string Pattern(size_t Size, char Seed) {
  std::string S(Size, '\0');
  for (size_t I = 0; I < Size; ++I) S[I] = static_cast<char>((I * 131 + static_cast<size_t>(Seed)) % 251);
  return S;
}

class WebDavRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const std::string& Folder : {Left(), Left() + "/sub", Left() + "/sub/deeper", Left() + "/empty",
                                      Left() + "/Grüße", Temp.Sub("logs"), Temp.Sub("dav")})
      ::mkdir(Folder.c_str(), 0755);
    When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  }
  void StartServer(ftptest::DavOptions O = {}) {
    O.User = kUser;
    O.Password = kPassword;
    Server = std::make_unique<ftptest::ApacheDav>(Temp.Sub("dav"), O);
    ASSERT_TRUE(Server->Ok());
    ::mkdir((Server->Root() + "/dav").c_str(), 0777);
    ::mkdir(Base().c_str(), 0777);
    Server->HandOver();
  }
  void MakeLeftTree() {
    WriteDated(Left() + "/a.txt", "alpha\n", When);
    WriteDated(Left() + "/with blank.txt", "blank name", When);
    WriteDated(Left() + "/sub/b.bin", Pattern(300000, 'b'), When);
    WriteDated(Left() + "/sub/deeper/ü ñ €.txt", "utf-8 name", When);
    WriteDated(Left() + "/Grüße/c.txt", "c", When);
  }
  std::string Left() const { return Temp.Sub("left"); }
  std::string Base() const { return Server->Root() + "/dav/base"; }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  // The side's address with its login (the password given, else the side's).
  std::string Url(const std::string& Password = {}) const {
    const std::string Origin = Front.empty() ? Server->Origin() : Front;
    const size_t Scheme = Origin.find("://") + 3;
    return Origin.substr(0, Scheme) + Login + ":" + (Password.empty() ? Secret : Password) + "@" +
           Origin.substr(Scheme) + "/dav/base";
  }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    std::vector<std::string> E = Env();
    E.push_back("SSL_CERT_FILE=" + nettest::Certs().CaFile);
    return RunProgram(Args, E, Temp.Path());
  }
  void Add(const std::string& Name, const std::string& Folder, const std::vector<std::string>& Settings,
           const std::string& Right = {}) {
    const bool Tls = Server->Origin().rfind("https", 0) == 0;
    const std::string Kind = Protocol != 0 ? std::to_string(Protocol) : Tls ? "5" : "4";
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Folder + "/",
                                     "/RIGHT=" + (Right.empty() ? Url() : Right),
                                     "/RightFTPSettings=YNNN/0/" + Kind + "/0/" + std::to_string(Authentication) +
                                         "/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
    Args.insert(Args.end(), Settings.begin(), Settings.end());
    const TRun R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
  }
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    Text += TakeRunLogs(Temp.Sub("logs"));
    return {R.Status, Text};
  }
  // Every entry below Folder: folders as "name/", files with their content.
  static std::map<std::string, std::string> Tree(const std::string& Folder) {
    std::map<std::string, std::string> Out;
    for (const std::string& E : SortedEntries(Folder)) Out[E] = E.back() == '/' ? "" : ReadFile(Folder + "/" + E);
    return Out;
  }
  // Mirrors left to the server, back into an empty folder, then both ways.
  void MirrorUpDownAndBoth() {
    MakeLeftTree();
    WriteFile(Base() + "/extra.txt", "the server's extra");
    Server->HandOver();
    Add("Up", Left(), {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles",
                       "/UnattendedDeleteMaxPercent=100"});
    auto [Status, Log] = RunProfile("Up");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_EQ(Tree(Base()), Tree(Left())) << Log << Server->ErrorLog();
    EXPECT_NE(Log.find("COPY L->R"), std::string::npos) << Log;
    EXPECT_EQ(Log.find(Secret), std::string::npos) << Log;
    std::tie(Status, Log) = RunProfile("Up");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;

    const std::string Back = Temp.Sub("back");
    ::mkdir(Back.c_str(), 0755);
    Add("Down", Back, {"/MODE=EXACTMIRROR", "/RightToLeft", "/UnattendedDeleteFiles",
                       "/UnattendedDeleteMaxPercent=100"});
    std::tie(Status, Log) = RunProfile("Down");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_EQ(Tree(Back), Tree(Left())) << Log;
    EXPECT_NE(Log.find("COPY L<-R"), std::string::npos) << Log;
    std::tie(Status, Log) = RunProfile("Down");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;

    WriteDated(Back + "/from-left.txt", "left", When + 600);
    WriteFile(Base() + "/sub/from-right.txt", "right");
    Server->HandOver();
    Add("Both", Back, {"/MODE=STANDARD", "/LeftToRight", "/RightToLeft"});
    std::tie(Status, Log) = RunProfile("Both");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_EQ(ReadFile(Back + "/sub/from-right.txt"), "right");
    EXPECT_EQ(ReadFile(Base() + "/from-left.txt"), "left");
    EXPECT_EQ(Tree(Base()), Tree(Back)) << Log;
    // The server gives an upload its own time (Apache takes none from the
    // client), so the uploaded file looks newer there once and comes back
    // with the same bytes and the server's time; then both sides agree.
    std::tie(Status, Log) = RunProfile("Both");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_EQ(ReadFile(Back + "/from-left.txt"), "left");
    EXPECT_EQ(Tree(Base()), Tree(Back)) << Log;
    std::tie(Status, Log) = RunProfile("Both");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
  }

  // A server in front of Apache that admits a request only after an
  // NTLMv2 exchange as alice of the domain CORP; the side goes through it
  // with that password on the second transport.
  // Challenge: what the server answers instead of its own challenge.
  std::unique_ptr<ntlmtest::NtlmServer> StartNtlmFront(const std::string& Challenge = {}) {
    auto Ntlm = std::make_unique<ntlmtest::NtlmServer>(Temp.Path(), "alice", "CORP", kNtlmPassword, Server->Origin(),
                                                       kUser + ":" + kPassword, Challenge);
    Protocol = 5;
    Authentication = 2;
    Login = "CORP\\alice";
    Secret = kNtlmPassword;
    Front = Ntlm->Origin();
    return Ntlm;
  }

  std::unique_ptr<ftptest::ApacheDav> Server;
  time_t When = 0;
  int Protocol = 0;  // the side's protocol kind; 0: 4 for http, 5 for https
  int Authentication = 4;  // the side's login method: 4 Basic, 2 NTLM
  // The side's login and the origin it goes to, when not Apache's own.
  std::string Login = kUser, Secret = kPassword, Front;
};

TEST_F(WebDavRunTest, ExactMirrorUpAndBackThenTwoWayOverHttp) {
  StartServer();
  MirrorUpDownAndBoth();
}

// Protocol kind 5: the second HTTPS transport.
TEST_F(WebDavRunTest, ExactMirrorUpAndBackThenTwoWayOverHttps) {
  ftptest::DavOptions O;
  O.Cert = nettest::Certs().ServerCert;
  O.Key = nettest::Certs().ServerKey;
  StartServer(O);
  MirrorUpDownAndBoth();
}

// Protocol kind 4 with an https address: the socket transport over TLS,
// trusting the server through SSL_CERT_FILE.
TEST_F(WebDavRunTest, ExactMirrorUpAndBackThenTwoWayOverHttpsThroughTheSocketTransport) {
  ftptest::DavOptions O;
  O.Cert = nettest::Certs().ServerCert;
  O.Key = nettest::Certs().ServerKey;
  StartServer(O);
  Protocol = 4;
  MirrorUpDownAndBoth();
}

// A side set to NTLM on the second transport, against a server that admits
// a request only after an NTLMv2 exchange it checks itself and then passes
// it to Apache: the whole mirror, restore and two-way run goes through it,
// and the password is in no log.
TEST_F(WebDavRunTest, ExactMirrorUpAndBackThenTwoWayThroughAServerThatAsksForNtlm) {
  StartServer();
  const std::unique_ptr<ntlmtest::NtlmServer> Ntlm = StartNtlmFront();
  ASSERT_TRUE(Ntlm->Started()) << Ntlm->Log();
  MirrorUpDownAndBoth();
  if (HasFailure()) ADD_FAILURE() << Ntlm->Log() << Server->ErrorLog();
  const std::string Served = Ntlm->Log();
  for (const char* Method : {"PROPFIND", "MKCOL", "PUT", "MOVE", "GET", "DELETE"})
    EXPECT_NE(Served.find(std::string("served: ") + Method + " "), std::string::npos) << Method << "\n" << Served;
  EXPECT_EQ(Served.find("wrong answer"), std::string::npos) << Served;
  EXPECT_EQ(ReadFile(Cfg()).find(kNtlmPassword), std::string::npos) << "the settings file holds it scrambled";
}

// A server whose NTLM challenge is padding only: the run fails with the line
// that says so and names the server, no library's text, and asks no more
// than a refused password does; it copies nothing.
TEST_F(WebDavRunTest, AnUnreadableNtlmChallengeFailsTheRunAsARefusedLogin) {
  StartServer();
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  const auto Requests = [](const std::string& Served) {
    size_t N = 0;
    for (size_t At = Served.find("refused:"); At != std::string::npos; At = Served.find("refused:", At + 1)) ++N;
    return N;
  };
  const std::unique_ptr<ntlmtest::NtlmServer> Ntlm = StartNtlmFront("====");
  ASSERT_TRUE(Ntlm->Started()) << Ntlm->Log();
  const size_t Before = Requests(Ntlm->Log());
  Add("Unreadable", Left(), {"/MODE=STANDARD", "/LeftToRight", "/RetryFileList=No"});
  auto [Status, Log] = RunProfile("Unreadable");
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_NE(Log.find("the server's NTLM challenge cannot be read (127.0.0.1, HTTP 401 Unauthorized)"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("basic_string"), std::string::npos) << Log;
  EXPECT_EQ(Log.find(kNtlmPassword), std::string::npos) << Log;
  EXPECT_FALSE(Exists(Base() + "/a.txt"));
  // No more requests than a refused password costs (six; the server may
  // write its last lines a little later, which only counts fewer).
  EXPECT_LE(Requests(Ntlm->Log()) - Before, 6u) << Ntlm->Log() << Log;
}

// A URL's login may carry the backslash of "DOMAIN\user" escaped (either
// letter case of the hex digits): decoded once, it logs in as alice of CORP.
TEST_F(WebDavRunTest, AnEscapedDomainInTheLoginReachesNtlmDecoded) {
  StartServer();
  const std::unique_ptr<ntlmtest::NtlmServer> Ntlm = StartNtlmFront();
  ASSERT_TRUE(Ntlm->Started()) << Ntlm->Log();
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  int N = 0;
  for (const char* Escaped : {"CORP%5Calice", "CORP%5calice"}) {
    SCOPED_TRACE(Escaped);
    Login = Escaped;
    const std::string Name = "Escaped" + std::to_string(++N);
    Add(Name, Left(), {"/MODE=STANDARD", "/LeftToRight"});
    auto [Status, Log] = RunProfile(Name);
    EXPECT_EQ(Status, 0) << Log << Ntlm->Log();
    EXPECT_EQ(ReadFile(Base() + "/a.txt"), "alpha\n") << Log;
    ::unlink((Base() + "/a.txt").c_str());
  }
  EXPECT_EQ(Ntlm->Log().find("wrong answer"), std::string::npos) << Ntlm->Log();
}

TEST_F(WebDavRunTest, AWrongPasswordEndsWith51WithTheStatusAndNoPassword) {
  StartServer();
  const std::string Wrong = "Wr0ngDavPassword";
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  Add("Wrong", Left(), {"/MODE=EXACTMIRROR", "/LeftToRight", "/RetryFileList=No"}, Url(Wrong));
  auto [Status, Log] = RunProfile("Wrong");
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_NE(Log.find("401"), std::string::npos) << Log;
  EXPECT_EQ(Log.find(Wrong), std::string::npos) << Log;
  EXPECT_TRUE(SortedEntries(Base()).empty());
}

TEST_F(WebDavRunTest, ARefusedUploadFailsTheRunAndKeepsTheOldFile) {
  ftptest::DavOptions O;
  O.RefusePut = true;
  StartServer(O);
  WriteDated(Left() + "/a.txt", "new content\n", When + 3600);
  WriteDated(Base() + "/a.txt", "old", When);
  Server->HandOver();
  Add("Refused", Left(), {"/MODE=EXACTMIRROR", "/LeftToRight", "/RetryFileList=No"});
  auto [Status, Log] = RunProfile("Refused");
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_NE(Log.find("403"), std::string::npos) << Log;
  EXPECT_EQ(ReadFile(Base() + "/a.txt"), "old");
}

TEST_F(WebDavRunTest, AnUploadAboveTheServersLimitIsNeverASuccess) {
  ftptest::DavOptions O;
  O.BodyLimit = 100000;
  StartServer(O);
  WriteDated(Left() + "/big.bin", Pattern(2 * 1024 * 1024, 'g'), When);
  Add("Limit", Left(), {"/MODE=EXACTMIRROR", "/LeftToRight", "/RetryFileList=No"});
  auto [Status, Log] = RunProfile("Limit");
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_TRUE(Log.find("File not accepted, possibly too big or disallowed name") != std::string::npos ||
              Log.find("Your WebDAV storage space is full.") != std::string::npos)
      << Log;
  EXPECT_EQ(ftptest::Slurp(Base() + "/big.bin"), "");
}

// The server refuses the rename into place of one file. With one copier the
// next file's data goes while that rename waits for its answer; with the
// default copiers the files go side by side. Either way the refused file
// alone fails, its neighbours arrive, and the refused one is never taken for
// copied: the next two-way run, which knows the files the first one copied,
// sends it again instead of deleting it on the left as gone from the server.
// The parameter: the profile's copiers setting (empty: the default).
class WebDavRefusedRenameTest : public WebDavRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WebDavRefusedRenameTest, FailsItsOwnFileOnly) {
  ftptest::DavOptions O;
  O.RefuseMoveOf = "b-refused";
  StartServer(O);
  for (const char* Name : {"a.txt", "b-refused.txt", "c.txt", "d.txt"})
    WriteDated(Left() + "/" + Name, std::string("content of ") + Name, When);
  // Deletions are allowed: a file wrongly taken for copied would go from the
  // left once the server lacks it.
  std::vector<std::string> Settings = {"/MODE=STANDARD", "/LeftToRight", "/RightToLeft", "/RetryFileList=No",
                                       "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"};
  if (*GetParam() != '\0') Settings.push_back(GetParam());
  Add("Refused", Left(), Settings);
  for (int Pass = 0; Pass < 2; ++Pass) {
    SCOPED_TRACE(Pass);
    auto [Status, Log] = RunProfile("Refused");
    EXPECT_NE(Status, 0) << Log;
    EXPECT_NE(Log.find("Renaming failed"), std::string::npos) << Log;
    for (const char* Name : {"a.txt", "c.txt", "d.txt"})
      EXPECT_EQ(ftptest::Slurp(Base() + "/" + Name), std::string("content of ") + Name) << Log;
    EXPECT_NE(::access((Base() + "/b-refused.txt").c_str(), F_OK), 0) << Log;
    EXPECT_EQ(ReadFile(Left() + "/b-refused.txt"), "content of b-refused.txt") << Log;
    // The refused file is never counted as copied; each run sends it again.
    if (Pass == 0) {
      EXPECT_NE(Log.find("Copied To Right Side: 3 "), std::string::npos) << Log;
    }
    EXPECT_NE(Log.find("COPY L->R " + Left() + "/b-refused.txt"), std::string::npos) << Log;
  }
}

INSTANTIATE_TEST_SUITE_P(Copiers, WebDavRefusedRenameTest, ::testing::Values("/MaxParallelCopiers=1", ""));

// One copier under a speed limit, cancelled (SIGTERM) once ten files have
// arrived: the run ends with 51 and says so, the rest never arrives, and
// every file at its own name on the server is whole.
TEST_F(WebDavRunTest, ACancelledSlowUploadWithOneCopierStopsAndLeavesOnlyWholeFiles) {
  StartServer();
  constexpr int kFiles = 60;
  const std::string Content(8192, 'w');
  for (int F = 0; F < kFiles; ++F) WriteDated(Left() + "/f" + std::to_string(100 + F) + ".txt", Content, When);
  Add("Slow", Left(), {"/MODE=EXACTMIRROR", "/LeftToRight", "/MaxParallelCopiers=1", "/RetryProfile=No",
                       "/ObeySpeedLimit=Yes", "/SpeedLimit=0.2"});
  const auto Arrived = [&] {
    std::vector<std::string> Whole;
    for (const std::string& E : SortedEntries(Base()))
      if (E.size() > 4 && E.compare(E.size() - 4, 4, ".txt") == 0) Whole.push_back(E);
    return Whole;
  };
  std::vector<std::string> Args = {"/RUNX=Slow", "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()};
  const TRun R = RunProgram(Args, Env(), Temp.Path(), [&] { return Arrived().size() >= 10; }, false, SIGTERM);
  const std::string Log = R.Err + TakeRunLogs(Temp.Sub("logs"));
  EXPECT_EQ(R.Status, 51) << Log;
  EXPECT_NE(Log.find("Operation Canceled"), std::string::npos) << Log;
  const std::vector<std::string> Whole = Arrived();
  EXPECT_LT(Whole.size(), static_cast<size_t>(kFiles)) << Log;
  for (const std::string& E : Whole) EXPECT_EQ(ReadFile(Base() + "/" + E), Content) << E;
}

TEST_F(WebDavRunTest, AFirstMirrorToAMissingBaseFolderCreatesItAndCopiesEverything) {
  StartServer();
  MakeLeftTree();
  Add("New", Left(), {"/MODE=EXACTMIRROR", "/LeftToRight"}, Url() + "/newbase/sub");
  const auto [Status, Log] = RunProfile("New");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Trying to create "), std::string::npos) << Log;
  EXPECT_EQ(Tree(Base() + "/newbase/sub"), Tree(Left())) << Log << Server->ErrorLog();
}

}  // namespace

// Links another local user planted in the download folder (at a working
// name, looking finished, and at the final name of an empty file) are
// replaced by the server's files; what they lead to stays as it was.
TEST_F(WebDavRunTest, PlantedLinksInTheDownloadFolderAreNeverFollowed) {
  StartServer();
  const std::string Content = Pattern(300, 'p');
  WriteDated(Base() + "/f.txt", Content, When);
  WriteDated(Base() + "/empty.txt", "", When);
  const std::string Local = Temp.Sub("down");
  ::mkdir(Local.c_str(), 0755);
  const programtest::TPlantedLinks Planted(Temp.Sub("outside"), Local, "f.txt", static_cast<int64_t>(Content.size()),
                                          When, "empty.txt");
  Add("Down", Local, {"/MODE=EXACTMIRROR", "/RightToLeft", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"});
  const auto [Status, Log] = RunProfile("Down");
  EXPECT_EQ(Planted.Changes(), "") << Log;
  EXPECT_TRUE(programtest::RegularFileWith(Local + "/f.txt", Content)) << Log;
  EXPECT_TRUE(programtest::RegularFileWith(Local + "/empty.txt", "")) << Log;
  EXPECT_EQ(Status, 0) << Log;
}
