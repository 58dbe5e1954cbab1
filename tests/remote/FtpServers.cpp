// The loopback FTP servers, the remote test fixture and the tree walk.
// Server processes are started with posix_spawn and stopped by their pid.
#include "tests/remote/FtpServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "tests/remote/LoopbackPorts.h"
#include "tests/support/WaitUntil.h"

// Starts real FTP servers as child processes for the tests and gives the tests a fresh settings
// store, a connected traverser and a flat text form of a folder tree. A server object builds its
// command line or configuration, starts it through Child, and has a port above zero only once the
// server is up; when it cannot start, it records a test failure with the server's log. The pid in
// Child is the shared state: clearing it marks the process as ended and reaped. The fixture
// installs process-wide pointers and hooks in SetUp and takes them back in TearDown.
extern char** environ;

namespace ftptest {

namespace {

using namespace std::chrono_literals;

// Falls back to "nobody" when the effective user id has no password entry, so the configuration
// line built from it is not left empty.
std::string UserName() {
  const passwd* P = ::getpwuid(::geteuid());
  return P ? P->pw_name : "nobody";
}

}  // namespace

// A file that is missing or cannot be opened reads as an empty string, just like an empty file;
// the wait for the port file in PyFtpd relies on that.
std::string Slurp(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// --- Processes ----------------------------------------------------------------------

Child::~Child() { Stop(); }

void Child::Stop() {
  if (pid_ <= 0) return;
  const pid_t Pid = pid_;
  // Forgotten before the signals go out, so a second Stop(), such as the destructor's, returns at
  // once and cannot signal a pid the system has since given to another process.
  pid_ = -1;
  ::kill(Pid, SIGTERM);
  // 200 looks 10 ms apart give the server about two seconds to end on SIGTERM; after that SIGKILL
  // ends it, and the blocking wait reaps it so that no zombie stays behind.
  for (int I = 0; I < 200; ++I) {
    if (::waitpid(Pid, nullptr, WNOHANG) == Pid) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(Pid, SIGKILL);
  ::waitpid(Pid, nullptr, 0);
}

// Argv[0] must be a full path, as posix_spawn does not search PATH. The password travels in the
// child's environment and not in Argv, where a process listing would show it.
bool Child::Start(const std::vector<std::string>& Argv, const std::string& LogFile, const std::string& Password) {
  std::vector<std::string> Env;
  // An inherited FTP_TEST_PASSWORD is left out (18 is the length of the name with its "="), so the
  // entry added below is the only one the child can find.
  for (char** E = environ; *E; ++E)
    if (std::string(*E).compare(0, 18, "FTP_TEST_PASSWORD=") != 0) Env.push_back(*E);
  Env.push_back("FTP_TEST_PASSWORD=" + Password);
  std::vector<char*> EnvP, ArgP;
  // The pointers lead into the strings of Env, and below into those of Args, so both vectors must
  // be complete before this step and stay unchanged until the spawn.
  for (std::string& S : Env) EnvP.push_back(S.data());
  EnvP.push_back(nullptr);
  std::vector<std::string> Args = Argv;
  for (std::string& S : Args) ArgP.push_back(S.data());
  ArgP.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  // Opened for appending: when a server is started again on another port, the output of the
  // earlier tries stays in the log for the failure message.
  posix_spawn_file_actions_addopen(&Actions, 1, LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in the order they were added, so descriptor 1 is already the log when 2 is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  // Nothing else of this process: a listener of the test inherited by the
  // server would answer as if it were the server's.
  posix_spawn_file_actions_addclosefrom_np(&Actions, 3);
  const int Rc = ::posix_spawn(&pid_, Args[0].c_str(), &Actions, nullptr, ArgP.data(), EnvP.data());
  posix_spawn_file_actions_destroy(&Actions);
  // After a failed spawn the value of pid_ is unspecified; -1 keeps Stop() and Running() from
  // acting on it.
  if (Rc != 0) pid_ = -1;
  return Rc == 0;
}

// Also reaps: waitpid gives 0 while the child runs and its pid once it has ended. From then on
// pid_ is -1, and Stop() has nothing left to do.
bool Child::Running() {
  if (pid_ <= 0) return false;
  if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Returns the port the server listens on, or 0. No port to choose or a failed launch gives up at
// once; a server that ends early or does not listen within Limit is stopped and tried again on a
// newly chosen port, up to Tries times. That covers a port taken by another process between the
// choice and the server's bind.
int StartOnChosenPort(Child& Server, const std::function<bool(Child&, int Port)>& Launch,
                      const std::function<int()>& Choose, int Tries, std::chrono::milliseconds Limit) {
  for (int Try = 0; Try < Tries; ++Try) {
    const int Port = Choose ? Choose() : looptest::ChoosePort();
    if (Port <= 0 || !Launch(Server, Port)) return 0;
    // Kept in a local because Running() forgets the pid as soon as it sees that the child has
    // ended.
    const pid_t Pid = Server.Pid();
    // The wait is over when the server listens or when it has ended, so a second Running() is
    // needed to tell the two apart.
    if (testsupport::WaitUntil([&] { return !Server.Running() || looptest::ListensOn(Pid, Port); }, Limit) &&
        Server.Running())
      return Port;
    Server.Stop();
  }
  return 0;
}

// An existing root is kept with its contents. Only the last folder of the path is made, so the one
// above it must exist.
LoopbackFtpServer::LoopbackFtpServer(const std::string& Root) : root_(Root) { ::mkdir(root_.c_str(), 0755); }

// --- pyftpdlib ------------------------------------------------------------------------

std::string PyFtpd::ProtocolLog() const { return Slurp(folder_ + "/pyftpd-protocol.log"); }

PyFtpd::PyFtpd(const std::string& Folder, const PyOptions& O) : LoopbackFtpServer(Folder + "/root"), folder_(Folder) {
  const std::string PortFile = Folder + "/pyftpd.port";
  const std::string Log = Folder + "/pyftpd.log";
  std::vector<std::string> Argv = {"/usr/bin/python3",
                                   CORVELLE_FTP_TEST_SERVER,
                                   "--root",
                                   root_,
                                   "--port-file",
                                   PortFile,
                                   "--user",
                                   O.User,
                                   "--log",
                                   Folder + "/pyftpd-protocol.log"};
  // The key is passed only along with a certificate; without one the server gets neither.
  if (!O.Cert.empty()) Argv.insert(Argv.end(), {"--cert", O.Cert, "--key", O.Key});
  if (!O.CannedDir.empty()) Argv.insert(Argv.end(), {"--canned", O.CannedDir});
  if (!O.Truncated.empty()) Argv.insert(Argv.end(), {"--truncated", O.Truncated});
  if (O.LenientList) Argv.push_back("--lenient-list");
  if (O.NoMlsd) Argv.push_back("--no-mlsd");
  if (O.Md5) Argv.push_back("--md5");
  if (O.RefuseLogin) Argv.push_back("--refuse-login");
  if (O.List450First) Argv.push_back("--list-450-first");
  if (O.VsftpdUnreadable) Argv.push_back("--vsftpd-unreadable");
  if (!O.EmptyOnce.empty()) Argv.insert(Argv.end(), {"--empty-once", O.EmptyOnce});
  if (O.DropAfter > 0) Argv.insert(Argv.end(), {"--drop-after", std::to_string(O.DropAfter)});
  if (O.SilentFirstList) Argv.push_back("--silent-first-list");
  if (O.RefuseSize) Argv.push_back("--refuse-size");
  if (O.RefuseMlst) Argv.push_back("--refuse-mlst");
  if (O.IgnoreMasks) Argv.push_back("--ignore-masks");
  if (O.MinutesOnly) Argv.push_back("--minutes-only");
  // Compared with zero, not tested for being positive, as a shift may go back in time: -120 is two
  // hours earlier.
  if (O.ShiftMinutes != 0) Argv.insert(Argv.end(), {"--shift-minutes", std::to_string(O.ShiftMinutes)});
  if (O.DropUploadAfter > 0) Argv.insert(Argv.end(), {"--drop-upload-after", std::to_string(O.DropUploadAfter)});
  if (O.RefuseStore) Argv.push_back("--refuse-stor");
  if (!O.StampRenamed.empty()) Argv.insert(Argv.end(), {"--stamp-renamed", O.StampRenamed});
  if (O.RefuseRenameOver) Argv.push_back("--refuse-rename-over");
  if (O.RefusePassive) Argv.push_back("--refuse-passive");
  if (O.UnansweredData) Argv.push_back("--unanswered-data");
  if (O.TlsRequired) Argv.push_back("--tls-required");
  if (O.UploadDelayMs > 0) Argv.insert(Argv.end(), {"--upload-delay-ms", std::to_string(O.UploadDelayMs)});
  if (O.Port > 0) Argv.insert(Argv.end(), {"--port", std::to_string(O.Port)});
  if (O.LogCommands) Argv.push_back("--log-commands");
  if (!child_.Start(Argv, Log, O.Password)) {
    ADD_FAILURE() << "cannot start the FTP test server: /usr/bin/python3 is missing (Debian package python3)";
    return;
  }
  // Waits up to about ten seconds (1000 times 10 ms) for the server to write its port, and stops
  // early when the process ends, so a missing Python package fails quickly.
  for (int I = 0; I < 1000 && child_.Running(); ++I) {
    const std::string Text = Slurp(PortFile);
    if (!Text.empty()) {
      port_ = std::stoi(Text);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "cannot start the FTP test server (Debian packages python3-pyftpdlib, python3-openssl): "
                << Slurp(Log);
}

// --- vsftpd ---------------------------------------------------------------------------

Vsftpd::Vsftpd(const std::string& Folder, const std::string& Cert, const std::string& Key, int SecurityMode,
               const std::string& AnonPassword)
    : LoopbackFtpServer(Folder + "/root") {
  const std::string Log = Folder + "/vsftpd.out";
  // Without AnonPassword the anonymous login asks for no password; with one, only the password in
  // the file written here is let in.
  std::string Login = "no_anon_password=YES\n";
  if (!AnonPassword.empty()) {
    testsupport::WriteFile(Folder + "/passwords", AnonPassword + "\n");
    Login = "no_anon_password=NO\nsecure_email_list_enable=YES\nemail_password_file=" + Folder + "/passwords\n";
  }
  std::string Tls = "ssl_enable=NO\n";
  // 0 is plain FTP, 1 implicit TLS, and a higher value such as 2 explicit TLS. Cert and Key are
  // used only above 0.
  if (SecurityMode > 0)
    Tls = "ssl_enable=YES\nimplicit_ssl=" + std::string(SecurityMode == 1 ? "YES" : "NO") +
          "\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\nrequire_ssl_reuse=YES\n"
          "rsa_cert_file=" +
          Cert + "\nrsa_private_key_file=" + Key + "\n";
  // A port another process holds makes vsftpd end with "500 OOPS: could
  // not bind listening IPv4 socket".
  port_ = StartOnChosenPort(child_, [&](Child& Server, int Port) {
    // Written anew on each try, because the port is part of the configuration.
    const std::string Config = Folder + "/vsftpd.conf";
    // "background=NO" keeps the server in the process that was spawned, which is the one whose pid
    // is checked for the listening port and later stopped.
    testsupport::WriteFile(Config, "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(Port) +
                                       "\nbackground=NO\nrun_as_launching_user=YES\nftp_username=" + UserName() +
                                       "\nanonymous_enable=YES\n" + Login + "local_enable=NO\n"
                                       "anon_root=" +
                                       root_ +
                                       "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                                       "anon_other_write_enable=YES\nanon_umask=022\n" +
                                       Tls +
                                       "ls_recurse_enable=YES\nutf8_filesystem=YES\nseccomp_sandbox=NO\n"
                                       "vsftpd_log_file=" +
                                       Folder +
                                       "/vsftpd.log\nxferlog_enable=YES\ndual_log_enable=YES\n"
                                       "xferlog_file=" +
                                       Folder + "/xferlog.log\nlog_ftp_protocol=YES\nuse_localtime=NO\n");
    return Server.Start({"/usr/sbin/vsftpd", Config}, Log);
  });
  if (port_ > 0) return;
  ADD_FAILURE() << "cannot start vsftpd (Debian package vsftpd): " << Slurp(Log);
}

// --- Fixture ---------------------------------------------------------------------------

void RemoteTest::SetUp() {
  SetMainThread(&Loop);
  Store = std::make_unique<TNxSQLIniFile>(Utf8ToWide(Dir.Sub("settings.cfg")));
  // Both globals borrow the store that the fixture owns, so TearDown has to clear them before the
  // store goes away.
  ThreadSettingsStore = Store.get();
  MainSettingsStore = Store.get();
  ResetKnownSSLServers();
  ResetKnownSSHHosts();
  RegisterSSHBackEnds();
  ClientCertificates.Load();
  FTPTimeout = 10;
  FTPRetries = 2;
}

void RemoteTest::TearDown() {
  // The hook set by AnswerQuestions holds a pointer to this fixture and must not outlive it.
  SetDecisionHook(nullptr);
  ResetKnownSSLServers();
  ResetKnownSSHHosts();
  ThreadSettingsStore = nullptr;
  MainSettingsStore = nullptr;
  SetMainThread(nullptr);
}

void RemoteTest::SetMain(const std::string& Key, const std::string& Value) { Store->WriteString("Main", Key, Value); }

// Gives the same answer to every question and keeps the text of each in Questions, in the order
// asked, for the test to check.
void RemoteTest::AnswerQuestions(bool Answer) {
  SetDecisionHook([this, Answer](const WideString& Question, bool, bool, int32_t) {
    Questions.push_back(WideToUtf8(Question));
    return Answer;
  });
}

// --- Helpers ---------------------------------------------------------------------------

TFTPSettings SettingsFor(int Port, int SecurityMode, int ListMode) {
  TFTPSettings S;
  S.Passive = true;
  S.Port = Port;
  S.SecurityMode = SecurityMode;
  S.SSLVersion = 1;
  S.ListCommand = ListMode;
  return S;
}

WideString UrlFor(const std::string& User, const std::string& Password, const std::string& Path) {
  const std::string Login = User.empty() ? std::string() : User + ":" + Password + "{.:CRED:.}";
  return Utf8ToWide("ftp://" + Login + "127.0.0.1/" + Path);
}

std::unique_ptr<tNxFTPFolderTraverse> ConnectTo(const WideString& URL, TFTPSettings Settings, tSyncProfileRun* Profile,
                                                bool Expect) {
  auto T = std::make_unique<tNxFTPFolderTraverse>(Settings.Protocol, Profile);
  const bool Ok =
      T->Connect(URL, true, Settings, nullptr, nullptr, false, false, true, false, false, false, false, false);
  // The traverser is returned after a failed connect too, so with Expect false a test can look at
  // LastConnectError itself.
  if (Expect) {
    EXPECT_TRUE(Ok) << T->LastConnectError;
  }
  return T;
}

namespace {

// Folder is the path asked of the server, Shown the same place relative to the start of the walk.
// A file f.txt of 5 bytes next to a folder sub adds "f.txt=5" and "sub/", and a file in sub then
// adds a line such as "sub/a.txt=3".
void WalkInto(tNxFTPFolderTraverse& T, const std::string& Folder, const std::string& Shown,
              std::vector<std::string>& Out) {
  PDirType Entry = nullptr;
  std::vector<std::string> Folders;
  int32_t Code = T.FindFirst(Utf8ToWide(Folder + "/*"), 0x37, Entry, true);
  // Code 2 adds no line; another failure is kept in the result, so code 5 for sub reads "!sub 5"
  // and makes a comparison of trees fail.
  if (Code != 0 && Code != 2) Out.push_back("!" + Shown + " " + std::to_string(Code));
  while (Code == 0) {
    const std::string Name = WideToUtf8(Entry->Name);
    const std::string Path = Shown.empty() ? Name : Shown + "/" + Name;
    if (Entry->Attributes & 0x10) {
      Out.push_back(Path + "/");
      Folders.push_back(Name);
    } else {
      Out.push_back(Path + "=" + std::to_string(Entry->Size));
    }
    Code = T.FindNext(Entry);
  }
  T.FindClose(Entry);
  // Subfolders are walked only after this folder's search is closed, so no two searches are open
  // at once on the traverser.
  for (const std::string& Name : Folders)
    WalkInto(T, Folder + "/" + Name, Shown.empty() ? Name : Shown + "/" + Name, Out);
}

}  // namespace

// The lines keep the order in which the traverser hands out the entries, with a folder's contents
// after all entries of its parent; nothing is sorted here.
std::vector<std::string> Walk(tNxFTPFolderTraverse& Traverser, const std::string& Folder) {
  std::vector<std::string> Out;
  WalkInto(Traverser, Folder, {}, Out);
  return Out;
}

std::vector<std::string> ListingNames(TdmSyncFTP_Base& BackEnd) {
  std::vector<std::string> Out;
  // No listing at all gives the same empty result as a listing without entries.
  if (TIdFTPListItems* L = BackEnd.DirectoryListing())
    for (const TIdFTPListItem& I : L->Items) Out.push_back(I.FileName + (I.ItemType == ditDirectory ? "/" : ""));
  return Out;
}

}  // namespace ftptest
