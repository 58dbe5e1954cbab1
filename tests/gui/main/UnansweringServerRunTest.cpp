// The executable against servers that never finish an answer
// (tests/servers/unanswering_server.py: silent, trickling, cutting every
// reply; OpenSSH's server whose SFTP stops answering after the log-in), for
// every back-end the tests can reach: each unattended run ends
// 51 within the bound its time-out and attempts give, the log names the wait
// that ended it, and the profile's lock is free afterwards.
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/AzureServers.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/LoopbackPorts.h"
#include "tests/remote/SshServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace programtest;
using Clock = std::chrono::steady_clock;

// The time-out and retries the runs use (the shortest a profile may have).
constexpr int kTimeout = 5;
constexpr int kRetries = 2;
// The connection phase's bound: every attempt its time-out, and the waits
// between them; a loaded machine (sanitizers, the whole suite) adds to the
// program's start and end.
constexpr int kBound = kTimeout * (kRetries + 1) + 3;
constexpr int kSlack = 25;

struct TCase {
  std::string Name;      // also the profile's name
  std::string Protocol;  // what the server trickles: ftp, http, ssh, rsync
  bool Tls = false;
  std::string Mode;  // silent, trickle, cut
  // The remote side's address and settings, "@PORT@" for the server's port.
  std::string Url, Settings;
  std::vector<std::string> Extra;  // further ADD switches
  bool Doc = false;                // the document service's hosts
  bool Key = false;                // a client key named "userkey"
  // OpenSSH's server, whose SFTP stops answering after the log-in (Mode
  // silent or trickle), in place of the script.
  bool Sshd = false;
};

// The host's fingerprint as the program pins it.
std::string UnansweringHostFingerprint(const ftptest::Sshd& Host) {
  ssh_key Key = nullptr;
  if (ssh_pki_import_pubkey_file(Host.HostPublicKey().c_str(), &Key) != SSH_OK) return {};
  const std::string F = TdmSyncFTP_SSHBase::KeyFingerprint(Key);
  ssh_key_free(Key);
  return F;
}

class UnansweringServerRunTest : public ProgramTest {
 protected:
  // One case, from its own server to its verdict; runs in a thread of its
  // own (the results are gathered and checked by the caller).
  struct TResult {
    int Status = -1;
    std::string Log;
    double Seconds = 0;
    int Connections = 0;
    bool LockFree = false;
    std::string Setup;  // why the case could not run
  };

  static std::string Replace(std::string Text, const std::string& Port) {
    for (size_t At; (At = Text.find("@PORT@")) != std::string::npos;) Text.replace(At, 6, Port);
    return Text;
  }

  // Whether no process holds a lock file below Folder (the job lock of a
  // run whose child processes outlived it would still be held).
  static bool NoLockHeld(const std::string& Folder) {
    std::error_code Ec;
    for (auto It = std::filesystem::recursive_directory_iterator(Folder, Ec);
         !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec)) {
      if (!It->is_regular_file() || It->path().filename().string().find("mutex") == std::string::npos) continue;
      const int Fd = ::open(It->path().c_str(), O_RDONLY | O_CLOEXEC);
      if (Fd < 0) continue;
      const bool Free = ::flock(Fd, LOCK_EX | LOCK_NB) == 0;
      ::close(Fd);
      if (!Free) return false;
    }
    return true;
  }

  TResult RunCase(const TCase& C) {
    using namespace std::chrono_literals;
    TResult R;
    const std::string Dir = Temp.Sub(C.Name);
    for (const std::string& F : {Dir, Dir + "/left", Dir + "/logs", Dir + "/tmp", Dir + "/home", Dir + "/config"})
      ::mkdir(F.c_str(), 0777);
    ::mkdir((Dir + "/runtime").c_str(), 0700);
    const std::string Hits = Dir + "/hits.txt", ServerLog = Dir + "/server.log", Cfg = Dir + "/settings.cfg";
    ftptest::Child Server;
    std::unique_ptr<ftptest::Sshd> Ssh;
    int Port = 0;
    if (C.Sshd) {
      ::mkdir((Dir + "/sshd").c_str(), 0755);
      Ssh = std::make_unique<ftptest::Sshd>(Dir + "/sshd", "/", false, "", true);
      if (!Ssh->Ok()) {
        R.Setup = "cannot start sshd: " + Ssh->Log();
        return R;
      }
      Ssh->AnswerNothingAfterLogin(C.Mode == "trickle");
      Port = Ssh->Port();
    } else {
      std::vector<std::string> Argv = {"/usr/bin/python3", CORVELLE_UNANSWERING_SERVER, "--mode", C.Mode,
                                       "--protocol", C.Protocol, "--hit-file", Hits};
      if (C.Tls) {
        Argv.insert(Argv.end(), {"--cert", nettest::Certs().ServerCert, "--key", nettest::Certs().ServerKey});
      }
      if (Server.Start(Argv, ServerLog))
        (void)testsupport::WaitUntil(
            [&] { return (Port = looptest::PortNamedInLog(ServerLog, "listening on 127.0.0.1:")) > 0 || !Server.Running(); },
            30s);
      if (Port <= 0) {
        R.Setup = "cannot start the server (python3): " + testsupport::ReadFile(ServerLog);
        return R;
      }
    }
    std::vector<std::string> E = Env();
    E.push_back("SSL_CERT_FILE=" + nettest::Certs().CaFile);
    // Each case is a program of its own, with its own home, lock and
    // temporary folders: the cases run at the same time.
    for (std::string& V : E) {
      const std::string Key = V.substr(0, V.find('=') + 1);
      if (Key == "TMPDIR=" || Key == "TEMP=") V = Key + Dir + "/tmp";
      if (Key == "HOME=") V = Key + Dir + "/home";
      if (Key == "XDG_CONFIG_HOME=") V = Key + Dir + "/config";
      if (Key == "XDG_RUNTIME_DIR=" || Key == "CORVELLE_RUNTIME_DIR=") V = Key + Dir + "/runtime";
    }
    auto Run = [&](std::vector<std::string> Args) {
      Args.push_back("/INI=" + Cfg);
      return RunProgram(Args, E, Dir);
    };
    const std::string P = std::to_string(Port);
    std::vector<std::string> Add = {"ADD", "/NEWNAME=" + C.Name, "/LEFT=" + Dir + "/left/",
                                    "/RIGHT=" + Replace(C.Url, P), "/RightFTPSettings=" + Replace(C.Settings, P)};
    Add.insert(Add.end(), C.Extra.begin(), C.Extra.end());
    const TRun Added = Run(Add);
    if (Added.Status != 0) {
      R.Setup = "ADD failed: " + Added.Err;
      return R;
    }
    {
      TNxSQLIniFile Store(Utf8ToWide(Cfg));
      Store.WriteString("Main", "FTPTimeout", std::to_string(kTimeout));
      Store.WriteString("Main", "FTPRetries", std::to_string(kRetries));
      if (C.Doc) {
        Store.WriteString("Main", "GoogleDocsHost", "127.0.0.1:" + P);
        Store.WriteString("Main", "GoogleLoginHost", "127.0.0.1:" + P);
      }
      if (Ssh) {
        Store.WriteString("Certificates", "name1", "userkey");
        Store.WriteString("Certificates", "cert1", Ssh->UserPublicKey());
        Store.WriteString("Certificates", "key1", Ssh->UserKey());
        Store.WriteString("Main", "KnownSSHHosts", "127.0.0.1:" + P + "=" + UnansweringHostFingerprint(*Ssh));
      }
      if (C.Key) {
        const std::string Key = Dir + "/userkey";
        const TRun Made = RunExecutable("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", Key},
                                        {"PATH=/usr/bin:/bin"}, Dir);
        if (Made.Status != 0) {
          R.Setup = "ssh-keygen failed: " + Made.Err;
          return R;
        }
        Store.WriteString("Certificates", "name1", "userkey");
        Store.WriteString("Certificates", "cert1", Key + ".pub");
        Store.WriteString("Certificates", "key1", Key);
      }
    }
    const auto Start = Clock::now();
    const TRun Done = Run({"/RUNX=" + C.Name, "/S", "/LOGPATH=" + Dir + "/logs"});
    R.Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    R.Status = Done.Status;
    R.Log = Done.Err + TakeRunLogs(Dir + "/logs");
    R.LockFree = NoLockHeld(Dir + "/tmp") && NoLockHeld(Dir + "/runtime");
    const std::string Seen = Ssh ? Ssh->Log() : testsupport::ReadFile(Hits);
    const std::string Word = Ssh ? "Connection from 127.0.0.1" : "connection";
    for (size_t At = Seen.find(Word); At != std::string::npos; At = Seen.find(Word, At + 1)) ++R.Connections;
    return R;
  }

  // Runs the cases, a few at a time, and checks each: 51 within the bound,
  // the server reached at most once an attempt, the log naming the wait,
  // the lock free.
  void RunTable(const std::vector<TCase>& Cases, int Bound) {
    // The test certificates are made once, before any thread starts (they
    // are made in a child process).
    (void)nettest::Certs();
    std::vector<TResult> Results(Cases.size());
    std::atomic<size_t> Next{0};
    std::vector<std::thread> Workers;
    for (int W = 0; W < 6; ++W)
      Workers.emplace_back([&] {
        for (size_t I; (I = Next++) < Cases.size();) Results[I] = RunCase(Cases[I]);
      });
    for (std::thread& T : Workers) T.join();
    for (size_t I = 0; I < Cases.size(); ++I) {
      const TCase& C = Cases[I];
      const TResult& R = Results[I];
      SCOPED_TRACE(C.Name);
      std::cout << C.Name << ": status " << R.Status << " after " << R.Seconds << " s, " << R.Connections
                << " connections" << std::endl;
      ASSERT_TRUE(R.Setup.empty()) << R.Setup;
      EXPECT_EQ(R.Status, 51) << R.Log;
      EXPECT_LT(R.Seconds, Bound + kSlack) << R.Log;
      EXPECT_GE(R.Connections, 1) << "the server was never reached: " << R.Log;
      EXPECT_LE(R.Connections, 2 * (kRetries + 1)) << "attempts multiplied: " << R.Log;
      EXPECT_NE(R.Log.find("Waiting for "), std::string::npos) << "no line names the wait: " << R.Log;
      EXPECT_TRUE(R.LockFree) << R.Log;
    }
  }

  static std::vector<TCase> BackEnds(const std::string& Mode) {
    const std::string None = "/0/0/0/0/,:/0/0/0/0/0/0/:/N";
    std::vector<TCase> Cases = {
        {"Ftp", "ftp", false, Mode, "ftp://u:pw@127.0.0.1:@PORT@/base", "YNNN/0/0/0/0/0/@PORT@" + None, {}},
        {"Ftps", "ftp", false, Mode, "ftp://u:pw@127.0.0.1:@PORT@/base", "YNNN/0/0/0/0/1/@PORT@" + None, {}},
        {"Sftp", "ssh", false, Mode, "sftp://u:pw@127.0.0.1:@PORT@/base", "YNNN/0/3/0/0/0/@PORT@" + None, {}},
        {"Dav", "http", false, Mode, "http://u:pw@127.0.0.1:@PORT@/base", "YNNN/0/4/0/4/0/@PORT@" + None, {}},
        {"Davs", "http", true, Mode, "https://u:pw@127.0.0.1:@PORT@/base", "YNNN/0/5/0/4/0/@PORT@" + None, {}},
        {"S3", "http", false, Mode, "s3://AK:SK{.:CRED:.}bucket@127.0.0.1:@PORT@/base", "YNNN/0/6/0/4/0/21" + None, {}},
        {"Azure", "http", false, Mode,
         "az://" + aztest::kAccount + ":" + aztest::kKey + "{.:CRED:.}box@127.0.0.1:@PORT@/base",
         "YNNN/0/9/0/4/0/21" + None, {}},
        {"Docs", "http", true, Mode, "gdocs://me@mail.example:pw{.:CRED:.}base", "YNNN/0/8/0/4/0/21" + None, {}, true},
        {"Rsync", "rsync", false, Mode, "rsync://u:pw@127.0.0.1:@PORT@/mod/base", "YNNN/0/14/0/0/0/@PORT@" + None, {}},
        {"RsyncSsh", "ssh", false, Mode, "rsync://u@127.0.0.1:@PORT@/base",
         "YNNN/0/13/0/2/0/@PORT@/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N", {}, false, true},
        // Logged in, then nothing more (or a trickle) from the SFTP server.
        {"SftpAfterLogin", "ssh", false, Mode, "sftp://" + ftptest::Sshd::User() + "@127.0.0.1:@PORT@/base",
         "YNNN/0/3/0/2/0/@PORT@/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N", {}, false, false, true},
    };
    for (TCase& C : Cases) {
      C.Name = Mode + C.Name;
      C.Extra.insert(C.Extra.end(), {"/MODE=EXACTMIRROR", "/RightToLeft"});
    }
    return Cases;
  }
};

}  // namespace

TEST_F(UnansweringServerRunTest, ASilentServerEndsEveryBackEndsRunInTime) { RunTable(BackEnds("silent"), kBound); }

TEST_F(UnansweringServerRunTest, ATricklingServerEndsEveryBackEndsRunInTime) { RunTable(BackEnds("trickle"), kBound); }

// A two-way run whose every listing is cut short fails after the same
// attempts as a one-way run does.
TEST_F(UnansweringServerRunTest, AListingCutEveryTimeEndsATwoWayRunInTime) {
  std::vector<TCase> Cases;
  for (TCase C : BackEnds("cut")) {
    if (C.Name != "cutS3" && C.Name != "cutDav") continue;
    C.Extra = {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft"};
    Cases.push_back(C);
  }
  RunTable(Cases, kBound);
}

// A host name that cannot be resolved is not worth a second attempt: the
// run ends 51 at once and says why.
TEST_F(UnansweringServerRunTest, AnUnresolvableHostEndsTheRunAtOnce) {
  const std::string Cfg = Temp.Sub("settings.cfg");
  ::mkdir(Temp.Sub("left").c_str(), 0777);
  ::mkdir(Temp.Sub("logs").c_str(), 0777);
  ASSERT_EQ(RunProgram({"ADD", "/NEWNAME=Nowhere", "/LEFT=" + Temp.Sub("left") + "/",
                        "/RIGHT=s3://AK:SK{.:CRED:.}bucket@no-such-host.invalid/base",
                        "/RightFTPSettings=YNNN/0/6/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N", "/MODE=EXACTMIRROR",
                        "/RightToLeft", "/INI=" + Cfg},
                       Env(), Temp.Path())
                .Status,
            0);
  const auto Start = Clock::now();
  const TRun R = RunProgram({"/RUNX=Nowhere", "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg}, Env(), Temp.Path());
  const auto Took = Clock::now() - Start;
  const std::string Log = R.Err + TakeRunLogs(Temp.Sub("logs"));
  EXPECT_EQ(R.Status, 51) << Log;
  EXPECT_NE(Log.find("not retried"), std::string::npos) << Log;
  // The program's own start and end under the sanitizers take a few
  // seconds of this.
  EXPECT_LT(Took, std::chrono::seconds(12)) << Log;
}
