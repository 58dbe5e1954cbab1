// Connecting and keeping a remote side connected, and the traverser's folder
// operations, over a scripted back-end: credentials and who is asked, extra
// servers, the server base path, reconnect timing, the error classification,
// the path rules, folder changes, FTPMakeSure, renames and deletions.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include "engine/profile/SideScheme.h"
#include "foundation/UserIO.h"
#include "remote/backends/SyncFTP_RSyncDM.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "remote/backends/SyncFTP_SynapseDM.h"
#include "remote/net/NxHttpBase.h"
#include "remote/net/blcksock.h"
#include "tests/remote/FakeBackEnd.h"
#include "tests/remote/FtpServers.h"

namespace {

using namespace ftptest;
using Clock = std::chrono::steady_clock;

// A back-end whose server is a set of folders and a script of failures.
class ScriptedBackEnd : public FakeBackEnd {
 public:
  std::string Host, User, Password;
  int Port = 0;
  std::string BasePath = "/";
  std::vector<std::string> ConnectFailures;  // thrown by the next connects, in order
  std::vector<Clock::time_point> ConnectTimes;
  std::set<std::string> Folders = {"/"};
  std::set<std::string> Files;
  int RenameRefusals = 0;
  std::vector<std::string> Made, Renamed, Deleted;

  void FTPSetParameters(const std::string&, const std::string& H, const std::string& U, const std::string& P,
                        const std::string&, int32_t, const TFTPSettings& S, bool, bool&) override {
    Host = H;
    User = U;
    Password = P;
    Port = S.Port;
    Settings = S;
  }
  void FTPConnect(int32_t, bool, bool) override {
    ConnectTimes.push_back(Clock::now());
    if (!ConnectFailures.empty()) {
      const std::string Why = ConnectFailures.front();
      ConnectFailures.erase(ConnectFailures.begin());
      MightBeConnected = false;
      throw ENxFTPError(Why);
    }
    MightBeConnected = true;
    CurrentFolder = BasePath;
  }
  std::string FTPCurrentDir() override {
    if (!MightBeConnected) throw ENxFTPNotConnected("Not connected.");
    return CurrentFolder;
  }
  void FTPChangeDir(const std::string& Folder) override {
    Commands.push_back("CWD " + Folder);
    if (!MightBeConnected) throw ENxFTPNotConnected("Not connected.");
    if (Unenterable.count(Folder)) throw ENxFTPError("FTP Error (550 " + Folder + ": Permission denied) ");
    if (!Folders.count(Folder)) throw ENxFTPError("FTP Error (550 " + Folder + ": No such directory) ");
    CurrentFolder = Folder;
  }
  void CreateDir(const std::string& Name) override {
    const std::string Path = CurrentFolder == "/" ? "/" + Name : CurrentFolder + "/" + Name;
    Made.push_back(Path);
    Folders.insert(Path);
  }
  void DeleteFile(const std::string& Name) override {
    const std::string Path = CurrentFolder == "/" ? "/" + Name : CurrentFolder + "/" + Name;
    if (!Files.erase(Path)) throw ENxFTPError("FTP Error (550 " + Name + ": No such file) ");
    Deleted.push_back(Path);
  }
  void RenameFile(const std::string& From, const std::string& To) override {
    if (RenameRefusals > 0) {
      --RenameRefusals;
      throw ENxFTPError("FTP Error (553 Rename refused) ");
    }
    Renamed.push_back(CurrentFolder + ":" + From + "->" + To);
  }
  bool SupportsRename() override { return true; }
};

class Connecting : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    for (const int Kind : {3, 5})
      RegisterBackEnd(Kind, [this](int32_t K, tSyncProfileRun*) {
        auto B = std::make_unique<ScriptedBackEnd>();
        Last = B.get();
        Kinds.push_back(K);
        return B;
      });
    SetRemoteConnectHooks({});
  }
  void TearDown() override {
    for (const int Kind : {3, 5}) RegisterBackEnd(Kind, {});
    SetRemoteConnectHooks({});
    RemoteTest::TearDown();
  }
  // A traverser of kind 5 over a scripted back-end.
  std::unique_ptr<tNxFTPFolderTraverse> Make(tSyncProfileRun* Profile = nullptr) {
    auto T = std::make_unique<tNxFTPFolderTraverse>(5, Profile);
    return T;
  }
  ScriptedBackEnd& B(tNxFTPFolderTraverse& T) { return *dynamic_cast<ScriptedBackEnd*>(T.BackEnd.get()); }
  // Connect as the preparation does (prompts allowed when Interactive).
  bool Connect(tNxFTPFolderTraverse& T, const std::string& URL, bool Unattended, bool MayPrompt,
               TFTPSettings& S, WideString* User = nullptr, WideString* Password = nullptr) {
    return T.Connect(Utf8ToWide(URL), Unattended, S, User, Password, false, true, true, false, true, MayPrompt,
                     true, true);
  }
  // Counts the dialogs shown and answers them with User / Password.
  void AnswerCredentials(const std::string& User, const std::string& Password) {
    TRemoteConnectHooks H;
    H.CredentialsDialog = [this, User, Password](const WideString&, bool, WideString& U, WideString& P) {
      ++Dialogs;
      U = Utf8ToWide(User);
      P = Utf8ToWide(Password);
      return !User.empty();
    };
    SetRemoteConnectHooks(H);
  }

  ScriptedBackEnd* Last = nullptr;
  std::vector<int32_t> Kinds;
  int Dialogs = 0;
};

TEST_F(Connecting, CredentialsAndWhoIsAsked) {
  TFTPSettings S;
  WideString User, Password;
  {
    // In the URL: no question, both go to the back-end, nothing comes back.
    AnswerCredentials("x", "y");
    auto T = Make();
    ASSERT_TRUE(Connect(*T, "ftp://anna:s3cret@srv.example/data", false, true, S, &User, &Password));
    EXPECT_EQ(Dialogs, 0);
    EXPECT_EQ(B(*T).User, "anna");
    EXPECT_EQ(B(*T).Password, "s3cret");
    EXPECT_EQ(B(*T).Host, "srv.example");
    EXPECT_TRUE(User.empty() && Password.empty());
  }
  {
    // Unattended without credentials: nobody is asked, the server decides.
    auto T = Make();
    ASSERT_TRUE(Connect(*T, "ftp://srv.example/data", true, true, S, &User, &Password));
    EXPECT_EQ(Dialogs, 0);
    EXPECT_EQ(B(*T).User, "");
    EXPECT_EQ(B(*T).Password, "");
  }
  {
    // May not prompt and nothing remembered.
    auto T = Make();
    EXPECT_THROW(Connect(*T, "ftp://srv.example/data", false, false, S, &User, &Password),
                 NxFTPPasswordMissingException);
    EXPECT_EQ(Dialogs, 0);
  }
  {
    // Attended on the main thread: asked once, the run remembers the pair
    // for the other side, and the caller gets it.
    TestRunProfile Profile;
    auto T = Make(&Profile);
    ASSERT_TRUE(Connect(*T, "ftp://srv.example:2121/data", false, true, S, &User, &Password));
    EXPECT_EQ(Dialogs, 1);
    EXPECT_EQ(B(*T).User, "x");
    EXPECT_EQ(B(*T).Port, 2121);
    EXPECT_EQ(B(*T).Host, "srv.example");
    // The entered user name comes back; the password only when asked for.
    EXPECT_EQ(WideToUtf8(User), "x");
    EXPECT_EQ(WideToUtf8(Password), "");
    auto Other = Make(&Profile);
    ASSERT_TRUE(Connect(*Other, "ftp://srv.example/other", false, false, S, &User, &Password));
    EXPECT_EQ(Dialogs, 1);
    EXPECT_EQ(B(*Other).Password, "y");
  }
  {
    // A cancelled dialog ends the connect at once.
    AnswerCredentials("", "");
    auto T = Make();
    EXPECT_FALSE(Connect(*T, "ftp://srv.example/data", false, true, S, &User, &Password));
    EXPECT_EQ(T->LastConnectError, "User name or password is missing");
    EXPECT_TRUE(B(*T).ConnectTimes.empty());
  }
}

// The scheme rule at the one place every side is connected (a run, the
// editor's folder browser): a refused side sends nothing; a password with
// "/" never becomes part of the host.
TEST_F(Connecting, TheSchemeRuleAndTheLoginSplitHoldForEveryConnection) {
  struct Case {
    std::string Url;
    int32_t Security, Flags;
    std::string Refusal;  // "" when it connects
  };
  for (const Case& C : std::vector<Case>{
           {"https://u:p@srv.example/x", 1, 0, "the side's URL says https but its settings say FTP"},
           {"ftps://u:p@srv.example/x", 0, 0, "The side's URL says ftps but its settings say FTP without TLS (security mode 0)"},
           {"ftps://u:p@srv.example/x", 3, 0, "The side's URL says ftps but its settings say FTP without TLS (security mode 3)"},
           {"ftp://u:p@srv.example/x", 0, kSideAskedForTls,
            "The side was given as ftps:// but its settings would log in without TLS (security mode 0); choose "
            "implicit or explicit TLS"},
           {"ftps://u:p@srv.example/x", 2, 0, ""},
           {"ftp://u:p@srv.example/x", 1, kSideAskedForTls, ""},
           {"ftp://u:pa/ss@w:rd%2F@srv.example/x", 0, 0, ""},
       }) {
    SCOPED_TRACE(C.Url + " " + std::to_string(C.Security));
    TFTPSettings S;
    S.SecurityMode = C.Security;
    S.Flags = C.Flags;
    auto T = Make();
    EXPECT_EQ(Connect(*T, C.Url, true, false, S), C.Refusal.empty()) << T->LastConnectError;
    if (!C.Refusal.empty()) {
      EXPECT_EQ(T->LastConnectError, C.Refusal);
      EXPECT_TRUE(B(*T).ConnectTimes.empty()) << "nothing reached the server";
      continue;
    }
    EXPECT_EQ(B(*T).Host, "srv.example");
    EXPECT_EQ(B(*T).User, "u");
    if (C.Url.find("pa/ss") != std::string::npos) {
      EXPECT_EQ(B(*T).Password, "pa/ss@w:rd/") << "a typed login is percent-decoded";
    }
  }
}

TEST_F(Connecting, ServerBasePath) {
  struct Case {
    std::string Reported, Want;
  };
  for (const Case& C : std::vector<Case>{{"/", ""}, {"/home/u", "/home/u"}, {"C:/data", ""}, {" /home/u ", "/home/u"}}) {
    SCOPED_TRACE(C.Reported);
    auto T = Make();
    RegisterBackEnd(5, [&](int32_t, tSyncProfileRun*) {
      auto Back = std::make_unique<ScriptedBackEnd>();
      Back->BasePath = C.Reported;
      return Back;
    });
    T->CreateBackEnd(5);
    TFTPSettings S;
    ASSERT_TRUE(Connect(*T, "ftp://u:p@h/x", true, true, S));
    EXPECT_EQ(WideToUtf8(T->ServerBasePath), C.Want);
  }
}

TEST_F(Connecting, ExtraServersByRotationAndKind) {
  Store->WriteString("ExtraServers", "RotateInParallel", "1");
  Store->WriteString("ExtraServers", "replace_main.example-1", "backup.example,ssh,2222");
  TFTPSettings S;
  S.ServerRotation = 1;
  auto T = Make();
  ASSERT_TRUE(Connect(*T, "ftp://u:p@main.example/x", true, true, S));
  EXPECT_EQ(S.ServerRotation, 2);
  EXPECT_EQ(S.ServerIndex, 1);
  EXPECT_EQ(T->ProtocolKind, 3);  // "ssh" switched to the SFTP kind
  EXPECT_EQ(B(*T).Host, "backup.example");
  EXPECT_EQ(B(*T).Port, 2222);

  // Rotation 2 asks for extra server 2, which is missing: back to the main
  // server and rotation 1.
  auto Main = Make();
  ASSERT_TRUE(Connect(*Main, "ftp://u:p@main.example/x", true, true, S));
  EXPECT_EQ(S.ServerRotation, 1);
  EXPECT_EQ(S.ServerIndex, 0);
  EXPECT_EQ(B(*Main).Host, "main.example");

  // Without rotation a stored index of a missing server is an error.
  Store->WriteString("ExtraServers", "RotateInParallel", "0");
  S.ServerIndex = 3;
  auto Broken = Make();
  EXPECT_THROW(Connect(*Broken, "ftp://u:p@main.example/x", true, true, S), ENxFTPNotConnected);

  // A failed main server goes on to the next extra server.
  S.ServerIndex = 0;
  RegisterBackEnd(5, [](int32_t, tSyncProfileRun*) {
    auto Back = std::make_unique<ScriptedBackEnd>();
    Back->ConnectFailures = {"Socket Error 61"};
    return Back;
  });
  auto Failing = Make();
  Store->WriteString("ExtraServers", "replace_main.example-1", "backup.example");
  ASSERT_TRUE(Connect(*Failing, "ftp://u:p@main.example/x", true, true, S));
  EXPECT_EQ(B(*Failing).Host, "backup.example");
  EXPECT_EQ(S.ServerIndex, 1);
}

TEST_F(Connecting, ReconnectWaitsBetweenTriesAndStopsAtFatalTexts) {
  auto T = Make();
  TFTPSettings S;
  ASSERT_TRUE(Connect(*T, "ftp://u:p@h/x", true, true, S));
  ScriptedBackEnd& Back = B(*T);
  Back.ConnectTimes.clear();
  Back.ConnectFailures = {"Socket Error 61", "Socket Error 61", "Socket Error 61", "Socket Error 61"};
  EXPECT_THROW(T->ReconnectWithRetries(), ENxFTPError);
  ASSERT_EQ(Back.ConnectTimes.size(), 3u);
  const auto Ms = [&](int I) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Back.ConnectTimes[I + 1] - Back.ConnectTimes[I])
        .count();
  };
  EXPECT_GE(Ms(0), 250);
  EXPECT_LT(Ms(0), 500);
  EXPECT_GE(Ms(1), 500);
  EXPECT_LT(Ms(1), 750);

  Back.ConnectTimes.clear();
  Back.ConnectFailures = {"FTP Error (421 Access DENIED) "};
  EXPECT_THROW(T->ReconnectWithRetries(), ENxFTPError);
  EXPECT_EQ(Back.ConnectTimes.size(), 1u);

  // While the time-zone check runs the first failure ends it.
  Back.ConnectTimes.clear();
  Back.MightBeConnected = false;
  Back.ConnectFailures = {"Socket Error 61", "Socket Error 61"};
  InTimezoneCheck = true;
  EXPECT_THROW(T->CheckConnWR(), ENxFTPError);
  InTimezoneCheck = false;
  EXPECT_LE(Back.ConnectTimes.size(), 2u);
}

TEST_F(Connecting, FatalErrorsByClassCodeAndTextWithoutNames) {
  tNxFTPFolderTraverse T(5, nullptr);
  ENxFTPError NotFound("FTP Error (550 /a/x550.txt: No such file) ");
  NotFound.ReplyCode = 550;
  ENxFTPError Busy("FTP Error (450 /a/x550.txt: busy) ");
  Busy.ReplyCode = 450;
  struct Case {
    const std::exception* E;
    const char* Path;
    bool Fatal;
  };
  const ENxFTPReadTimeout Timeout("12:00:00 RETR x550.txt: Socket Error 60");
  const ENxFTPError NamedLikeACode("12:00:00 CWD /data/not found 550: Socket Error 54");
  const ENxFTPError Denied("FTP Error (Permission denied) ");
  const ENxFTPCanceled Canceled("Operation Canceled");
  for (const Case& C : std::vector<Case>{{&Timeout, "/data/x550.txt", false},
                                         {&NotFound, "/a/x550.txt", true},
                                         {&Busy, "/a/x550.txt", false},
                                         {&NamedLikeACode, "/data/not found 550", false},
                                         {&Denied, "", true},
                                         {&Canceled, "", true}}) {
    SCOPED_TRACE(C.E->what());
    EXPECT_EQ(T.IsFatalError(*C.E, Utf8ToWide(C.Path)), C.Fatal);
  }
  struct TextCase {
    const char* Text;
    bool Fatal;
  };
  for (const TextCase& C : std::vector<TextCase>{{"550 No such file", true},
                                                 {"Socket Error 60 on x550.txt", false},
                                                 {"HTTP 404", true},
                                                 {"Redirection", true},
                                                 {"timeout", false},
                                                 {"AUTHORIZATION required", true}}) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(IsFatalFTPError(C.Text), C.Fatal);
  }
  // The SSH kinds tolerate "not found" while the tolerance is on.
  EXPECT_FALSE(IsFatalFTPError("file not found", 3, true));
  EXPECT_TRUE(IsFatalFTPError("file not found", 0, true));
}

TEST_F(Connecting, AbsolutePathsAndFolderChanges) {
  tNxFTPFolderTraverse T(5, nullptr);
  struct Case {
    const char* Base;
    const char* Path;
    const char* Want;
  };
  for (const Case& C : std::vector<Case>{{"/home/u", "/data", "/home/u/data"},
                                         {"/home/u", "/home/u/data", "/home/u/data"},
                                         {"/home/u", "/home/u/", "/home/u"},
                                         {"/home/u", "/", "/home/u"},
                                         {"/home/u", "/HOME/U/data", "/home/u/HOME/U/data"},
                                         {"/home/u", "/home/user2/x", "/home/u/home/user2/x"},
                                         {"", "data/", "/data"},
                                         {"", "/", "/"},
                                         {"", "ftp://h/a//b/", "/a/b"}}) {
    SCOPED_TRACE(std::string(C.Base) + " + " + C.Path);
    T.ServerBasePath = Utf8ToWide(C.Base);
    EXPECT_EQ(WideToUtf8(T.GetAbsoluteRemotePath(Utf8ToWide(C.Path))), C.Want);
  }
  T.VMSPathMode = true;
  EXPECT_EQ(WideToUtf8(T.ToVMSPath(u"/DISK:[USER]/a/b", false)), "DISK:[USER.a.b]");
  EXPECT_EQ(WideToUtf8(T.ToVMSPath(u"/DISK:[USER]/a/b", true)), "DISK:[USER.a]b");
  EXPECT_EQ(WideToUtf8(T.ToVMSPath(u"/plain/path", false)), "/plain/path");

  auto R = Make();
  TFTPSettings S;
  ASSERT_TRUE(Connect(*R, "ftp://u:p@h/", true, true, S));
  ScriptedBackEnd& Back = B(*R);
  Back.Folders.insert("/data");
  Back.Unenterable.insert("/secret");
  EXPECT_EQ(R->ChDir(u"/data"), 0);
  EXPECT_EQ(R->ChDir(u"/secret"), 5);
  EXPECT_NE(R->LastErrorText.find("Permission denied"), std::string::npos);
  EXPECT_EQ(R->ChDir(u"/nowhere"), 3);
  // A fatal reply is sent once; a lost connection is recovered first.
  Back.Commands.clear();
  (void)R->ChDir(u"/nowhere");
  EXPECT_EQ(std::count(Back.Commands.begin(), Back.Commands.end(), "CWD /nowhere"), 1);
  Back.MightBeConnected = false;
  Back.Commands.clear();
  EXPECT_EQ(R->ChDir(u"/data"), 0);
  EXPECT_EQ(std::count(Back.Commands.begin(), Back.Commands.end(), "CWD /data"), 2);
  // "/." is only a connection check without subfolders; nothing at all
  // without folder changes.
  R->IncludeSubfolders = false;
  Back.Commands.clear();
  R->DoFTPChangeDir(u"/.", 2);
  EXPECT_TRUE(Back.Commands.empty());
  R->ChangeFolders = false;
  R->DoFTPChangeDir(u"/data", 2);
  EXPECT_TRUE(Back.Commands.empty());
  R->ChangeFolders = true;
  WideString Name = u"/x.txt";
  R->ChangeDirIfPathContainsOne(Name, true);
  EXPECT_EQ(WideToUtf8(Name), "x.txt");
  EXPECT_EQ(Back.CurrentFolder, "/");
}

TEST_F(Connecting, MakeSureRenameAndDelete) {
  TestRunProfile Profile;
  auto T = Make(&Profile);
  TFTPSettings S;
  ASSERT_TRUE(Connect(*T, "ftp://u:p@h/", true, true, S));
  ScriptedBackEnd& Back = B(*T);
  Back.Folders.insert("/a");
  int32_t Created = 0;
  EXPECT_TRUE(FTPMakeSure(T.get(), u"/a/b/c", Created, false, false));
  EXPECT_EQ(Created, 2);
  EXPECT_EQ(Back.Made, (std::vector<std::string>{"/a/b", "/a/b/c"}));
  EXPECT_EQ(WideToUtf8(Profile.LastRemoteFolderMadeSure), "/a/b/c");
  Back.Commands.clear();
  EXPECT_TRUE(FTPMakeSure(T.get(), u"/a/b/c", Created, false, false));
  EXPECT_TRUE(Back.Commands.empty());
  EXPECT_EQ(Created, 2);
  EXPECT_TRUE(FTPMakeSure(T.get(), u"/file.txt", Created, true, false));
  EXPECT_TRUE(FTPMakeSure(T.get(), u"/", Created, false, false));
  EXPECT_THROW(FTPMakeSure(nullptr, u"/a", Created, false, false), SoftException);

  EXPECT_TRUE(FTPRename(T.get(), u"/a/x.txt", u"y.txt"));
  EXPECT_TRUE(FTPRename(T.get(), u"/a/x.txt", u"/a/b/y.txt"));
  EXPECT_EQ(Back.Renamed, (std::vector<std::string>{"/a:x.txt->y.txt", "/a:x.txt->/a/b/y.txt"}));
  EXPECT_FALSE(FTPRename(T.get(), u"/a/x.txt", u""));
  EXPECT_NE(T->LastErrorText.find("Invalid rename arguments: "), std::string::npos);
  Back.RenameRefusals = 2;
  try {
    T->RenameWithRetry(u"/a/x.txt", u"z.txt");
    ADD_FAILURE() << "refused twice";
  } catch (const ENxFTPError& E) {
    EXPECT_STREQ(E.what(), "Rename failed");
  }
  Back.RenameRefusals = 1;
  EXPECT_NO_THROW(T->RenameWithRetry(u"/a/x.txt", u"z.txt"));
  EXPECT_EQ(T->Rename(u"/a/x.txt", u"w.txt"), rrOK);

  Back.Files = {"/a/old.txt"};
  bool Deleted = false;
  EXPECT_TRUE(T->Delete(u"/a/old.txt", Deleted));
  EXPECT_TRUE(Deleted);
  // Missing: gone all the same, nothing deleted here.
  EXPECT_TRUE(T->Delete(u"/a/old.txt", Deleted));
  EXPECT_FALSE(Deleted);
  EXPECT_TRUE(T->LastConnectError.empty());
  // No name, no file.
  EXPECT_FALSE(T->Delete(u"/a/", Deleted));
  EXPECT_FALSE(Deleted);
  // Folders go through their parent.
  Back.Folders.insert("/a/b/c");
  EXPECT_EQ(T->RemoveFolder(u"ftp://h/a/b/c"), "");
}

}  // namespace

namespace {
// The retry rules read a failure's kind, not its words: a refusal that
// quotes "connection" or "timeout" is no wait, a time-out is one, and a
// failure raised without a kind is never retried, whatever it says.
TEST(FailureKinds, ARefusalIsNoWaitWhateverItsTextSays) {
  const std::string Changed = TdmSyncFTP_SSHBase::ChangedHostKeyText("h:22", "SHA256:a", "SHA256:b");
  ASSERT_NE(Changed.find("connection"), std::string::npos);
  EXPECT_FALSE(IsServerWaitFailure(ETrustRefused(Changed)));
  EXPECT_FALSE(IsServerWaitFailure(ENxFTPRefused(TFailureKind::fkRefusedLogin, "530 Connection timeout, login refused")));
  EXPECT_FALSE(IsServerWaitFailure(ENxFTPRefused(TFailureKind::fkMissingSetting, "no key for the connection")));
  EXPECT_FALSE(IsServerWaitFailure(SoftException("Connection timed out (Socket Error 60)")));
  EXPECT_FALSE(IsServerWaitFailure(std::runtime_error("TIMEOUT")));
  EXPECT_TRUE(IsServerWaitFailure(ENxFTPReadTimeout("no answer")));
  EXPECT_TRUE(IsServerWaitFailure(ENxFTPSocketError("reset")));
  EXPECT_FALSE(IsServerWaitFailure(ENxFTPSocketError("TLS", SocketFailureKind(SockError::Unusable))));
  // A failure re-raised in another class keeps its kind.
  const ENxSocketError Busy("HTTP ERROR 503", 503);
  EXPECT_TRUE(IsServerWaitFailure(ENxFTPError(Busy.what(), FailureKindOf(Busy))));
  for (const TFailureKind K : {TFailureKind::fkRefusedTrust, TFailureKind::fkRefusedLogin, TFailureKind::fkMissingSetting,
                               TFailureKind::fkNameUnknown, TFailureKind::fkServerError})
    EXPECT_FALSE(NotRetriedText(K).empty());
}

// Where each transport's numbers lead: the kind, and whether another
// attempt is made for it.
TEST(FailureKinds, EachTransportsNumbersHaveTheirKind) {
  using K = TFailureKind;
  struct TCase {
    const char* What;
    K Kind;
    bool Retried;
  };
  const std::vector<std::pair<TCase, K>> Cases = {
      {{"refused port", K::fkUnreachable, true}, SocketFailureKind(SockError::ConnRefused)},
      {{"no route", K::fkUnreachable, true}, SocketFailureKind(SockError::HostUnreachable)},
      {{"network unreachable", K::fkUnreachable, true}, SocketFailureKind(51)},
      {{"resolver: try again", K::fkUnreachable, true}, SocketFailureKind(SockError::TryAgain)},
      {{"resolver: no such name", K::fkNameUnknown, false}, SocketFailureKind(SockError::HostNotFound)},
      {{"socket time-out", K::fkNoAnswer, true}, SocketFailureKind(SockError::TimedOut)},
      {{"reset", K::fkConnectionLost, true}, SocketFailureKind(SockError::ConnReset)},
      {{"closed, no reply", K::fkConnectionLost, true}, SocketFailureKind(0)},
      {{"TLS failure", K::fkServerError, false}, SocketFailureKind(SockError::Unusable)},
      {{"HTTP 401", K::fkRefusedLogin, false}, HttpStatusKind(401)},
      {{"HTTP 403", K::fkServerError, false}, HttpStatusKind(403)},
      {{"HTTP 404", K::fkServerError, false}, HttpStatusKind(404)},
      {{"HTTP 429", K::fkServerBusy, true}, HttpStatusKind(429)},
      {{"HTTP 500", K::fkServerBusy, true}, HttpStatusKind(500)},
      {{"HTTP 503", K::fkServerBusy, true}, HttpStatusKind(503)},
      {{"HTTP 507", K::fkServerError, false}, HttpStatusKind(507)},
      {{"FTP 421", K::fkServerBusy, true}, FtpReplyKind(421)},
      {{"FTP 450", K::fkServerBusy, true}, FtpReplyKind(450)},
      {{"FTP 530", K::fkRefusedLogin, false}, FtpReplyKind(530)},
      {{"FTP 550", K::fkServerError, false}, FtpReplyKind(550)},
      {{"rsync 10", K::fkUnreachable, true}, RsyncExitKind(10)},
      {{"rsync 12", K::fkConnectionLost, true}, RsyncExitKind(12)},
      {{"rsync 30", K::fkNoAnswer, true}, RsyncExitKind(30)},
      {{"rsync 23", K::fkServerError, false}, RsyncExitKind(23)},
      {{"rsync 5", K::fkServerError, false}, RsyncExitKind(5)},
      {{"HTTP status in a socket error", K::fkServerBusy, true}, FailureKindOf(ENxSocketError("x", 502))},
      {{"socket number in a socket error", K::fkUnreachable, true},
       FailureKindOf(ENxSocketError("x", SockError::ConnRefused))},
      {{"unreadable WebDAV reply", K::fkServerError, false}, FailureKindOf(ENxSocketError("x", -201))},
      {{"socket layer exception", K::fkNoAnswer, true}, FailureKindOf(ESynapseError("x", SockError::TimedOut))},
  };
  for (const auto& [C, Got] : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(static_cast<int>(Got), static_cast<int>(C.Kind));
    EXPECT_EQ(RetryMends(Got), C.Retried);
    EXPECT_EQ(IsServerWaitFailure(ENxFTPError(C.What, Got)), C.Retried);
  }
}
}  // namespace
