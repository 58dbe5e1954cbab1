// Loopback FTP servers of the remote tests (Debian's pyftpdlib through
// /usr/bin/python3, and vsftpd with implicit TLS, both as the test's user),
// the per-test fixture (settings store, main loop, trust state), a profile
// the tests can make, and a walk over a remote tree through the traverser.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/prepare/TestPrepHost.h"
#include "foundation/NxSqlIniFiles.h"
#include "platform/MainThread.h"
#include "remote/SyncFTPTraverser.h"
#include "tests/support/TestSupport.h"

namespace ftptest {

inline const std::string kUser = "tester";
inline const std::string kPassword = "pa ss:w@rd";

// A server process with its output in a log file; stopped (SIGTERM, then
// SIGKILL) and reaped with the object.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Starts Argv[0] (a full path) with FTP_TEST_PASSWORD in its environment.
  bool Start(const std::vector<std::string>& Argv, const std::string& LogFile,
             const std::string& Password = kPassword);
  bool Running();
  pid_t Pid() const { return pid_; }
  // Stops and reaps the process now (as the destructor does).
  void Stop();

 private:
  pid_t pid_ = -1;
};

// Starts a server that cannot take a free port itself (it binds the port
// its configuration names): Launch(Server, Port) writes that configuration
// and starts it. The port comes from looptest::ChoosePort (or Choose), and
// the server is ready once its own process listens there. Another process
// may take a chosen port before the server binds it: the server then fails
// to bind and ends (or is stopped when it neither listens nor ends within
// Limit), and the next try chooses again. The port; 0 when no try got one.
int StartOnChosenPort(Child& Server, const std::function<bool(Child&, int Port)>& Launch,
                      const std::function<int()>& Choose = {}, int Tries = 5,
                      std::chrono::milliseconds Limit = std::chrono::seconds(20));

struct PyOptions {
  std::string Cert, Key;  // explicit FTPS when set
  std::string CannedDir;  // canned listings (see ftp_test_server.py)
  std::string Truncated;  // "", "recursive" or "all"
  bool LenientList = false;
  // No "MLSD" (FEAT names no MLST): folders are listed with LIST, as on
  // vsftpd. CannedDir, Truncated, LenientList, VsftpdUnreadable and
  // IgnoreMasks imply it.
  bool NoMlsd = false;
  bool Md5 = false;
  std::string User = kUser;
  std::string Password = kPassword;
  // Misbehaviour (see ftp_test_server.py): every login refused with 530, a
  // 450 on the first LIST, the first session dropped after DropAfter
  // commands, no answer to the first LIST, SIZE refused, MLST refused,
  // name masks ignored, listed times ShiftMinutes ahead.
  bool VsftpdUnreadable = false;  // a folder of mode 0 lists as one vsftpd cannot open
  // While this file exists, the folder whose server path it holds lists
  // empty once, with a plain 226 (the file is removed then).
  std::string EmptyOnce;
  bool RefuseLogin = false;
  bool List450First = false;
  int DropAfter = 0;
  bool SilentFirstList = false;
  bool RefuseSize = false;
  bool RefuseMlst = false;
  bool IgnoreMasks = false;
  int ShiftMinutes = 0;
  // No MDTM, MFMT, MLST or MLSD: listed times only, to the minute.
  bool MinutesOnly = false;
  // Transfers: the first upload's connection dropped after DropUploadAfter
  // bytes reached the file; every STOR and APPE refused with 553; RNTO
  // over an existing file refused with 550.
  long long DropUploadAfter = 0;
  bool RefuseStore = false;
  std::string StampRenamed;  // bytes the server appends to a file renamed into place
  bool RefuseRenameOver = false;
  // PASV and EPSV refused: only active mode lists and transfers.
  bool RefusePassive = false;
  // PASV and EPSV name a port that never answers a connection; PORT and
  // EPRT are refused.
  bool UnansweredData = false;
  // With Cert: the control and data connections must be protected.
  bool TlsRequired = false;
  // Each block of an upload waits this long (milliseconds).
  int UploadDelayMs = 0;
  // Listen on this port (0: a free one).
  int Port = 0;
  // Every command the server receives in ProtocolLog().
  bool LogCommands = false;
};

// Explicit FTPS with Cert and Key.
inline PyOptions TlsOptions(const std::string& Cert, const std::string& Key) {
  PyOptions O;
  O.Cert = Cert;
  O.Key = Key;
  return O;
}

// A server on 127.0.0.1 serving the folder Root(); Ok() once it listens.
class LoopbackFtpServer {
 public:
  virtual ~LoopbackFtpServer() = default;
  bool Ok() const { return port_ > 0; }
  int Port() const { return port_; }
  const std::string& Root() const { return root_; }

 protected:
  explicit LoopbackFtpServer(const std::string& Root);
  Child child_;
  std::string root_;
  int port_ = 0;
};

// pyftpdlib with user kUser / kPassword and root Folder + "/root". A server
// that cannot start fails the test with its log.
class PyFtpd : public LoopbackFtpServer {
 public:
  explicit PyFtpd(const std::string& Folder, const PyOptions& Options = {});
  // The server's log: with LogCommands a line "<- COMMAND ..." for each
  // command received.
  std::string ProtocolLog() const;

 private:
  std::string folder_;
};

// vsftpd with a writable anonymous root Folder + "/root", recursive
// listings and UTF-8 names; security mode 1 implicit TLS (the default), 2
// explicit, 0 none; with TLS, data connections must resume the control
// session. Its logs lie beside the configuration in Folder. With
// AnonPassword the anonymous login accepts that password only ("530 Login
// incorrect." for any other). Run as the test's user, vsftpd does not shut
// the anonymous login into its root: the login starts in Root(), but "/" is
// the machine's root, where a recursive listing walks the whole machine
// (data that never pauses, for half an hour); tests stay below Root().
class Vsftpd : public LoopbackFtpServer {
 public:
  Vsftpd(const std::string& Folder, const std::string& Cert, const std::string& Key, int SecurityMode = 1,
         const std::string& AnonPassword = {});
};

// A running profile the tests can make.
class TestRunProfile : public TestPrep {
 public:
  TestRunProfile() : TestPrep(nullptr) { Subfolders = true; }
};

// Every remote test: a fresh settings store for this thread and the
// process, a main loop of the test thread, no known SSL servers, no
// question hook.
class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void SetMain(const std::string& Key, const std::string& Value);
  // Answers trust questions with Answer and records them.
  void AnswerQuestions(bool Answer);

  testsupport::ScopedTempDir Dir;
  std::unique_ptr<TNxSQLIniFile> Store;
  PlainMainLoop Loop;
  std::vector<std::string> Questions;
};

// Connection settings of a loopback server: passive, the security mode,
// listing mode (0 automatic).
TFTPSettings SettingsFor(int Port, int SecurityMode, int ListMode = 0);
// "ftp://user:password{.:CRED:.}127.0.0.1/" + Path (no credentials when
// User is empty).
WideString UrlFor(const std::string& User, const std::string& Password, const std::string& Path = {});
// Connects a new traverser; fails the test (with LastConnectError) when it
// does not connect and Expect is true.
std::unique_ptr<tNxFTPFolderTraverse> ConnectTo(const WideString& URL, TFTPSettings Settings,
                                                tSyncProfileRun* Profile = nullptr, bool Expect = true);
// Every entry below Folder: "path" for files (with "=size"), "path/" for
// folders, in listing order, folders walked as they come. A failed listing
// adds "!path code".
std::vector<std::string> Walk(tNxFTPFolderTraverse& Traverser, const std::string& Folder);
// The names of the back-end's listing.
std::vector<std::string> ListingNames(TdmSyncFTP_Base& BackEnd);
// The whole of a file; "" when missing.
std::string Slurp(const std::string& Path);

}  // namespace ftptest
