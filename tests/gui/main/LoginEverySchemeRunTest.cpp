// A side's login is read one way by every scheme, through the executable:
// a user name and password typed into the URL with "@", "/", ":", "%", "#"
// or non-ASCII characters, escaped (and raw where the raw form reads one
// way), is stored by ADD and logs in at the server the URL names; a raw form
// that reads two ways is refused by ADD naming the escape. No byte reaches
// the host a wrong split would name, no part of a login is looked up as a
// host name (the programs run with a library that records every name they
// look up), and the secret stands in no output or log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/NxMacControls_text.h"
#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/CaptureRelay.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/gui/main/RemoteSides.h"

namespace {

using namespace programtest;
using relaytest::CaptureRelay;
using relaytest::SilentListener;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A word no host, path or message of a run holds by chance.
const std::string kMark = "Qz7Login";

// The host a password would name if it were split at its own "@".
const std::string kLeakHost = "leak.invalid";

// Every character of Text as a percent escape: a URL's text for exactly
// those bytes, which only a reader that decodes gets back.
std::string EscapeAll(const std::string& Text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string Out;
  for (unsigned char C : Text) Out += std::string("%") + kHex[C >> 4] + kHex[C & 15];
  return Out;
}

// The lines of File ("" when there is none).
std::vector<std::string> LinesOf(const std::string& File) {
  std::vector<std::string> Lines;
  std::ifstream In(File);
  for (std::string L; std::getline(In, L);) Lines.push_back(L);
  return Lines;
}

// The pieces of a login a wrong split would make: the whole, and its parts
// between "@", "/", ":" and "#".
std::vector<std::string> PiecesOf(const std::string& Login) {
  std::vector<std::string> Out = {Login};
  std::string Piece;
  for (char C : Login + "@") {
    if (C == '@' || C == '/' || C == ':' || C == '#') {
      if (Piece.size() > 1) Out.push_back(Piece);
      Piece.clear();
    } else {
      Piece += C;
    }
  }
  return Out;
}

// A started server for one login: where the program connects, the URL for
// a typed login, what ADD needs besides, and what the server got.
struct TServer {
  std::shared_ptr<void> Keep;  // the server (and its helpers)
  int Port = 0;                // the server's own port
  bool Relayed = true;         // a CaptureRelay goes in front (plain protocols and TLS alike)
  // The side's URL for a typed login ("user:password", escaped as typed)
  // at HostPort.
  std::function<std::string(const std::string& Login, const std::string& HostPort)> Url;
  std::vector<std::string> Settings;
  std::function<void(TNxSQLIniFile&)> Store;
  std::string KnownHostsLine;
  // The content of a.txt as it arrived on the server ("" when it did not).
  std::function<std::string()> Uploaded;
  // What the first bytes of one of the program's connections must hold,
  // for the decoded user and password (none where the protocol sends
  // neither in a form the test can read).
  std::function<std::vector<std::string>(const std::string& User, const std::string& Password)> OnTheWire;
};

struct TLoginCase {
  std::string Scheme;
  std::string User, Password;             // as the server knows them
  std::string TypedUser, TypedPassword;   // as typed into the URL
};

const nettest::TestCerts& Certs() { return nettest::Certs(); }

TServer StartServer(const std::string& Scheme, const std::string& Folder, const TLoginCase& C) {
  TServer S;
  if (Scheme == "ftp" || Scheme == "ftps") {
    ftptest::PyOptions O = Scheme == "ftp" ? ftptest::PyOptions{} : ftptest::TlsOptions(Certs().ServerCert, Certs().ServerKey);
    O.User = C.User;
    O.Password = C.Password;
    O.TlsRequired = Scheme == "ftps";
    auto Ftp = std::make_shared<ftptest::PyFtpd>(Folder, O);
    if (!Ftp->Ok()) return S;
    ::mkdir((Ftp->Root() + "/base").c_str(), 0755);
    S.Port = Ftp->Port();
    S.Url = [Scheme](const std::string& Login, const std::string& HostPort) {
      return Scheme + "://" + Login + "@" + HostPort + "/base";
    };
    const std::string Root = Ftp->Root();
    S.Uploaded = [Root] { return remotesides::ReadIfThere(Root + "/base/a.txt"); };
    if (Scheme == "ftp")
      S.OnTheWire = [](const std::string& U, const std::string& P) {
        return std::vector<std::string>{"USER " + U + "\r\n", "PASS " + P + "\r\n"};
      };
    S.Keep = std::move(Ftp);
  } else if (Scheme == "http") {
    ftptest::DavOptions O;
    O.User = C.User;
    O.Password = C.Password;
    auto Dav = std::make_shared<ftptest::ApacheDav>(Folder, O);
    if (!Dav->Ok()) return S;
    ::mkdir((Dav->Root() + "/dav").c_str(), 0777);
    ::mkdir((Dav->Root() + "/dav/base").c_str(), 0777);
    Dav->HandOver();
    S.Port = Dav->Port();
    S.Url = [](const std::string& Login, const std::string& HostPort) {
      return "http://" + Login + "@" + HostPort + "/dav/base";
    };
    const std::string Root = Dav->Root();
    S.Uploaded = [Root] { return remotesides::ReadIfThere(Root + "/dav/base/a.txt"); };
    S.OnTheWire = [](const std::string& U, const std::string& P) {
      return std::vector<std::string>{"Authorization: Basic " + EncodeBase64Text(U + ":" + P) + "\r\n"};
    };
    S.Keep = std::move(Dav);
  } else if (Scheme == "rsync") {
    auto Rsync = std::make_shared<ftptest::RsyncDaemon>(Folder, C.User, C.Password);
    if (Rsync->Port() <= 0) return S;
    ::mkdir((Rsync->Module() + "/base").c_str(), 0755);
    S.Port = Rsync->Port();
    S.Url = [](const std::string& Login, const std::string& HostPort) {
      return "rsync://" + Login + "@" + HostPort + "/mod/base";
    };
    // The daemon takes the password as a challenge's answer: the wire shows
    // the user, the daemon's taking it the password.
    S.Settings = {"/RightFTPSettings=YNNN/0/14/0/0/0/@PORT@/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
    const std::string Module = Rsync->Module();
    S.Uploaded = [Module] { return remotesides::ReadIfThere(Module + "/base/a.txt"); };
    S.OnTheWire = [](const std::string& U, const std::string&) { return std::vector<std::string>{"\n" + U + " "}; };
    S.Keep = std::move(Rsync);
  } else if (Scheme == "sftp" || Scheme == "rsyncssh") {
    // Logged in by key: the wire is SSH's own, and the server takes the
    // user name only as it is decoded.
    auto Ssh = std::make_shared<ftptest::Sshd>(Folder, "/");
    if (!Ssh->Ok()) return S;
    const std::string Root = Ssh->Root();
    ::mkdir((Root + "/base").c_str(), 0755);
    remotesides::TSide Side;
    remotesides::SshLogin(Side, *Ssh, Scheme == "sftp" ? 3 : 13);
    S.Port = Ssh->Port();
    S.Relayed = false;
    S.Settings = Side.Settings;
    S.Store = Side.Store;
    if (Scheme == "rsyncssh")
      S.KnownHostsLine = "[127.0.0.1]:" + std::to_string(Ssh->Port()) + " " + ReadFile(Ssh->HostPublicKey());
    const std::string Word = Scheme == "sftp" ? "sftp" : "rsync";
    S.Url = [Word, Root](const std::string& Login, const std::string& HostPort) {
      return Word + "://" + Login + "@" + HostPort + Root + "/base";
    };
    S.Uploaded = [Root] { return remotesides::ReadIfThere(Root + "/base/a.txt"); };
    S.Keep = std::move(Ssh);
  } else if (Scheme == "s3") {
    // s3rver looks the access key up (it checks no signature): a run that
    // gets through sent the key decoded.
    auto Server = std::make_shared<s3test::S3rver>(Folder);
    if (!Server->Ok()) return S;
    const std::string Endpoint = Server->Endpoint();
    remotesides::TS3Served(Endpoint, "logins", "", true);
    S.Port = Server->Port();
    S.Url = [](const std::string& Login, const std::string& HostPort) {
      return "s3://" + Login + "@logins@" + HostPort + "/base";
    };
    S.Settings = {"/RightFTPSettings=YNNN/0/6/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
    S.Uploaded = [Endpoint] { return remotesides::TS3Served(Endpoint, "logins", "base", false).Read("a.txt"); };
    S.OnTheWire = [](const std::string& U, const std::string&) { return std::vector<std::string>{"Credential=" + U + "/"}; };
    S.Keep = std::move(Server);
  } else if (Scheme == "az") {
    // Azurite checks each request's Shared Key signature: a run that gets
    // through signed with the key decoded.
    auto Server = std::make_shared<aztest::Azurite>(Folder);
    if (!Server->Ok()) return S;
    const std::string Endpoint = Server->Endpoint();
    remotesides::TAzureServed(Endpoint, "logins", "", true);
    S.Port = Server->Port();
    S.Url = [](const std::string& Login, const std::string& HostPort) {
      return "az://" + Login + "@logins@" + HostPort + "/base";
    };
    S.Settings = {"/RightFTPSettings=YNNN/0/9/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
    S.Uploaded = [Endpoint] { return remotesides::TAzureServed(Endpoint, "logins", "base", false).Read("a.txt"); };
    S.OnTheWire = [](const std::string& U, const std::string&) { return std::vector<std::string>{"SharedKey " + U + ":"}; };
    S.Keep = std::move(Server);
  }
  return S;
}

// The login table: each scheme with passwords (and user names) that hold
// what a URL must escape, typed escaped and, where the raw form reads one
// way, raw.
std::vector<TLoginCase> LoginCases(const std::string& Scheme) {
  const std::string Ssh = ftptest::Sshd::User();
  const std::string Leaky = "x@" + kLeakHost + "/y" + kMark;  // "@" then "/": split there, it names a host
  const std::string Escaped = "x%40" + kLeakHost + "%2Fy" + kMark;
  const std::vector<TLoginCase> All = {
      {"ftp", "u", Leaky, "u", Escaped},
      {"ftp", "u@x", "a:b%c#d" + kMark, "u%40x", "a%3Ab%25c%23d" + kMark},
      {"ftp", "u", "a:b@c#d" + kMark, "u", "a:b@c#d" + kMark},  // raw: no "/" after the "@"
      {"ftp", "u", "p\xC3\xA4" + kMark, "u", "p\xC3\xA4" + kMark},
      {"ftps", "u", Leaky, "u", Escaped},
      {"ftps", "u", "p\xC3\xA4:#" + kMark, "u", "p%C3%A4%3A%23" + kMark},
      {"http", "u", Leaky, "u", Escaped},
      {"http", "u", "a:b%c#d" + kMark, "u", "a%3Ab%25c#d" + kMark},
      {"http", "u", "p\xC3\xA4@" + kMark, "u", "p%C3%A4@" + kMark},
      {"rsync", "u", Leaky, "u", Escaped},
      {"rsync", "u", "a:b%c#d\xC3\xA4" + kMark, "u", "a%3Ab%25c%23d%C3%A4" + kMark},
      {"rsync", "u", "a:b@c" + kMark, "u", "a:b@c" + kMark},
      // By key: the user name typed wholly escaped; the password is none of
      // the server's business and must still go nowhere.
      {"sftp", Ssh, Leaky, EscapeAll(Ssh), Escaped},
      {"rsyncssh", Ssh, "", EscapeAll(Ssh), ""},
      {"s3", s3test::kOddAccessKey, s3test::kOddSecretKey, "CORVELLE%40ODD", "se%40c%3Are%2Ft%2525+"},
      {"s3", s3test::kOddAccessKey, s3test::kOddSecretKey, "CORVELLE%40ODD", "se%40c:re%2Ft%2525+"},
      // The key holds "/", "+" and "=": raw, and escaped ("+" is no blank).
      {"az", aztest::kAccount, aztest::kKey, aztest::kAccount, aztest::kKey},
      {"az", aztest::kAccount, aztest::kKey, EscapeAll(aztest::kAccount), EscapeAll(aztest::kKey)},
  };
  std::vector<TLoginCase> Out;
  for (const TLoginCase& C : All)
    if (C.Scheme == Scheme) Out.push_back(C);
  return Out;
}

class LoginEveryScheme : public ProgramTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  // The environment of a program run with the name-lookup watch writing to
  // Lookups. The sanitized program is told to let the watch come before
  // its runtime (the watch only passes lookups on).
  std::vector<std::string> WatchedEnv(const std::string& Lookups) const {
    std::vector<std::string> E = Env();
    E.push_back("SSL_CERT_FILE=" + Certs().CaFile);
    E.push_back(std::string("LD_PRELOAD=") + CORVELLE_LOOKUP_WATCH);
    E.push_back("CORVELLE_TEST_LOOKUPS=" + Lookups);
    E.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return E;
  }
  TRun Run(std::vector<std::string> Args, const std::string& Lookups) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, WatchedEnv(Lookups), Temp.Path());
  }
};

TEST_P(LoginEveryScheme, TypedLoginsLogInAtTheNamedServerAndNowhereElse) {
  const std::string Scheme = GetParam();
  // The certificates are made (by a forked tool) before any thread runs.
  ASSERT_FALSE(Certs().CaFile.empty());
  ::mkdir(Temp.Sub("left").c_str(), 0755);
  WriteFile(Temp.Sub("left/a.txt"), "alpha");
  SilentListener Other;
  ASSERT_GT(Other.Port(), 0);
  int Index = 0;
  std::function<std::string(const std::string&, const std::string&)> UrlOf;
  for (const TLoginCase& C : LoginCases(Scheme)) {
    const std::string Typed = C.TypedUser + (C.TypedPassword.empty() ? "" : ":" + C.TypedPassword);
    SCOPED_TRACE(Typed);
    const std::string Folder = Temp.Sub("server" + std::to_string(Index));
    ::mkdir(Folder.c_str(), 0755);
    TServer S = StartServer(Scheme, Folder, C);
    ASSERT_GT(S.Port, 0);
    UrlOf = S.Url;
    std::unique_ptr<CaptureRelay> Relay;
    if (S.Relayed) {
      Relay = std::make_unique<CaptureRelay>(S.Port);
      ASSERT_GT(Relay->Port(), 0);
    }
    const int Port = Relay ? Relay->Port() : S.Port;
    if (S.Store) {
      TNxSQLIniFile Store(Utf8ToWide(Cfg()));
      S.Store(Store);
      Store.UpdateFile();
    }
    if (!S.KnownHostsLine.empty()) {
      ::mkdir(Temp.Sub("home/.ssh").c_str(), 0700);
      WriteFile(Temp.Sub("home/.ssh/known_hosts"), S.KnownHostsLine);
    }
    const std::string Name = "L" + std::to_string(Index);
    const std::string Lookups = Temp.Sub("lookups" + std::to_string(Index++));
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Temp.Sub("left") + "/",
                                     "/RIGHT=" + S.Url(Typed, "127.0.0.1:" + std::to_string(Port)), "/LeftToRight"};
    for (std::string Setting : S.Settings) {
      if (const size_t At = Setting.find("@PORT@"); At != std::string::npos)
        Setting.replace(At, 6, std::to_string(Port));
      Args.push_back(Setting);
    }
    const TRun Added = Run(Args, Lookups);
    ASSERT_EQ(Added.Status, 0) << Added.Err;
    ::mkdir(Temp.Sub("logs").c_str(), 0755);
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")}, Lookups);
    const std::string Log = R.Err + R.Out + TakeRunLogs(Temp.Sub("logs"));
    EXPECT_EQ(R.Status, 0) << Log;
    EXPECT_EQ(S.Uploaded(), "alpha") << Log;
    for (const std::string& Secret : {kMark, C.Password.empty() ? kMark : C.Password})
      EXPECT_EQ((Added.Err + Added.Out + Log).find(Secret), std::string::npos) << Secret;
    if (Relay && S.OnTheWire) {
      const std::vector<std::string> Firsts = Relay->Firsts();
      ASSERT_FALSE(Firsts.empty()) << Log;
      for (const std::string& Part : S.OnTheWire(C.User, C.Password))
        EXPECT_TRUE(std::any_of(Firsts.begin(), Firsts.end(),
                                [&](const std::string& B) { return B.find(Part) != std::string::npos; }))
            << testing::PrintToString(Part) << " in " << testing::PrintToString(Firsts.front().substr(0, 400));
    }
    // The names the program and its tools looked up: the server's (so the
    // watch saw the run), never a piece of the login.
    const std::vector<std::string> Looked = LinesOf(Lookups);
    EXPECT_NE(std::find(Looked.begin(), Looked.end(), "127.0.0.1"), Looked.end()) << testing::PrintToString(Looked);
    std::vector<std::string> Pieces = PiecesOf(C.Password);
    for (const std::string& P : PiecesOf(C.User))
      if (P != "127.0.0.1") Pieces.push_back(P);
    for (const std::string& L : Looked) {
      EXPECT_EQ(L.find(kMark), std::string::npos) << L;
      EXPECT_EQ(L.find(kLeakHost), std::string::npos) << L;
      for (const std::string& P : Pieces) {
        EXPECT_NE(L, P);
      }
    }
  }
  // The raw form that reads two ways: an "@" with a "/" after it before the
  // last "@" ("x@127.0.0.2:port/" could be the host). ADD refuses it with
  // the escapes, stores nothing and looks nothing up.
  const std::string Raw = "x@127.0.0.2:" + std::to_string(Other.Port()) + "/y" + kMark;
  ASSERT_TRUE(UrlOf);
  const std::string Lookups = Temp.Sub("lookups-raw");
  const TRun Added = Run({"ADD", "/NEWNAME=Raw", "/LEFT=" + Temp.Sub("left") + "/",
                          "/RIGHT=" + UrlOf(LoginCases(Scheme).front().TypedUser + ":" + Raw, "127.0.0.1:21"),
                          "/LeftToRight"},
                         Lookups);
  EXPECT_NE(Added.Status, 0);
  EXPECT_NE(Added.Err.find("%40"), std::string::npos) << Added.Err;
  EXPECT_NE(Added.Err.find("%2F"), std::string::npos) << Added.Err;
  EXPECT_EQ(Added.Err.find(kMark), std::string::npos) << Added.Err;
  EXPECT_EQ(StoredProfile(Cfg(), "Raw"), nullptr);
  for (const std::string& L : LinesOf(Lookups)) EXPECT_EQ(L.find("127.0.0.2"), std::string::npos) << L;
  EXPECT_EQ(Other.Connections(), 0) << "a byte reached the other host";
}

INSTANTIATE_TEST_SUITE_P(LoginEveryScheme, LoginEveryScheme,
                         ::testing::Values("ftp", "ftps", "sftp", "http", "rsync", "rsyncssh", "s3", "az"),
                         [](const ::testing::TestParamInfo<const char*>& Info) { return std::string(Info.param); });

}  // namespace
