// Two-way profiles with a file-list database between a local folder and a
// real server on loopback, stored with "ADD" and run with "/RUNX= /S" as a
// user would: after the first upload the next run has nothing to do, a
// change on one side (an edit, a deletion, a rename) is carried and never
// counted as a conflict, and downloaded files keep the server's time to
// the second (to the minute from a server that lists no more, in a time
// zone of its own). One table over the back-ends; the test changes the
// server's side in the folder it serves, or through its own API where it
// keeps no folder (S3, Azure).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <libssh/libssh.h>

#include "foundation/NxSqlIniFiles.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "remote/net/AzureStorage.h"
#include "remote/net/S3Storage.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/AzureServers.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/RsyncDaemon.h"
#include "tests/remote/S3Servers.h"
#include "tests/remote/SshServer.h"
#include "tests/remote/WebDavServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kSecret = "Two-Way.7";

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// The files of the profile's right side as the test sees them on the
// server, by names relative to the side's base folder.
class TServed {
 public:
  virtual ~TServed() = default;
  // The content; "" when there is no such file.
  virtual std::string Read(const std::string& Name) = 0;
  // Writes the file with the time When, where the server keeps a time it
  // is given (otherwise it takes its own).
  virtual void Write(const std::string& Name, const std::string& Data, time_t When) = 0;
  virtual void Rename(const std::string& From, const std::string& To) = 0;
  // The file's time (UTC seconds) as the server has it; 0 when missing.
  virtual time_t Time(const std::string& Name) = 0;
};

// A folder the server serves as it stands; HandOver (when set) runs after
// each change the test makes in it.
class TFolderServed : public TServed {
 public:
  TFolderServed(std::string Folder, std::function<void()> HandOver = nullptr)
      : folder_(std::move(Folder)), handOver_(std::move(HandOver)) {}
  std::string Read(const std::string& Name) override { return ReadFile(folder_ + "/" + Name); }
  void Write(const std::string& Name, const std::string& Data, time_t When) override {
    WriteDated(folder_ + "/" + Name, Data, When);
    if (handOver_) handOver_();
  }
  void Rename(const std::string& From, const std::string& To) override {
    ASSERT_EQ(::rename((folder_ + "/" + From).c_str(), (folder_ + "/" + To).c_str()), 0);
    if (handOver_) handOver_();
  }
  time_t Time(const std::string& Name) override { return ModTime(folder_ + "/" + Name); }

 private:
  std::string folder_;
  std::function<void()> handOver_;
};

time_t UnixTime(TDateTime T) { return static_cast<time_t>((T - 25569.0) * 86400.0 + 0.5); }

// Objects below Base + "/" of a bucket, through the server's S3 API. An
// object takes the time of its upload.
class TS3Served : public TServed {
 public:
  TS3Served(const std::string& Endpoint, std::string Bucket, std::string Base)
      : api_(s3test::kAccessKey, s3test::kSecretKey), bucket_(std::move(Bucket)), base_(std::move(Base)) {
    api_.Host = Endpoint;
    api_.CreateBucket(bucket_, blStandard);
  }
  std::string Read(const std::string& Name) override {
    if (Time(Name) == 0) return {};
    TMemoryStream Content;
    api_.GetObject(bucket_, Key(Name), Content);
    return Content.DataString();
  }
  void Write(const std::string& Name, const std::string& Data, time_t) override {
    TMemoryStream S;
    S.Write(Data.data(), static_cast<int64_t>(Data.size()));
    api_.PutObject(bucket_, Key(Name), &S, true, false, false, false, 0);
  }
  void Rename(const std::string& From, const std::string& To) override {
    api_.CopyObject(bucket_, Key(From), Key(To));
    api_.DeleteObject(bucket_, Key(From));
  }
  time_t Time(const std::string& Name) override {
    std::string Stamp;
    int64_t Size = 0;
    if (!api_.HeadObject(bucket_, Key(Name), Stamp, Size)) return 0;
    return UnixTime(ParseInternetDateTime(Stamp));
  }

 private:
  std::string Key(const std::string& Name) const { return S3Encode(base_ + "/" + Name, false); }
  TS3Storage api_;
  std::string bucket_, base_;
};

// Blobs below Base + "/" of a container, through the server's blob API,
// with their times in the metadata item the program reads and writes.
class TAzureServed : public TServed {
 public:
  TAzureServed(const std::string& Endpoint, std::string Container, std::string Base)
      : container_(std::move(Container)), base_(std::move(Base)) {
    api_.AccountName = aztest::kAccount;
    api_.AccountKey = aztest::kKey;
    api_.Host = Endpoint;
    api_.UseSSL = false;
    api_.CreateContainer(container_);
  }
  std::string Read(const std::string& Name) override {
    if (Time(Name) == 0) return {};
    TMemoryStream Content;
    api_.ReadObject(container_, base_ + "/" + Name, Content);
    return Content.DataString();
  }
  void Write(const std::string& Name, const std::string& Data, time_t When) override {
    TMemoryStream S;
    S.Write(Data.data(), static_cast<int64_t>(Data.size()));
    const TDateTime Time = 25569.0 + static_cast<double>(When) / 86400.0;
    api_.WriteObject(container_, base_ + "/" + Name, &Time, S);
  }
  void Rename(const std::string& From, const std::string& To) override {
    ASSERT_TRUE(api_.CopyObject(container_, base_ + "/" + From, container_, base_ + "/" + To));
    api_.DeleteObject(container_, base_ + "/" + From);
  }
  time_t Time(const std::string& Name) override {
    int64_t Size = 0;
    TDateTime Modified = 0;
    return api_.ObjectProperties(container_, base_ + "/" + Name, Size, Modified) ? UnixTime(Modified) : 0;
  }

 private:
  TAzureStorage api_;
  std::string container_, base_;
};

// A started server: the profile's right side and its files.
struct TSide {
  std::unique_ptr<ftptest::LoopbackFtpServer> Server;
  std::shared_ptr<void> Other;  // a server of another kind
  std::string Url;
  std::unique_ptr<TServed> Files;
  std::vector<std::string> Settings;  // added to ADD
  std::function<void(TNxSQLIniFile&)> Store;  // more settings of the program
};

enum class TTimes { Exact, Minutes, Uploads };

struct TBackEnd {
  const char* Name;
  std::function<TSide(const std::string& Temp)> Start;
  // What the server does with a file's time: keeps it to the second, keeps
  // it but lists it to the minute only (in its own time zone), or gives
  // each file the time of its upload.
  TTimes Times = TTimes::Exact;
  // A fault not mended yet: the case is skipped with this reason.
  const char* Open = nullptr;
};

std::vector<TBackEnd> BackEnds() {
  return {
      {"Pyftpdlib",
       [](const std::string& Temp) {
         TSide S;
         ftptest::PyOptions O;
         O.User = "u";
         O.Password = kSecret;
         S.Server = std::make_unique<ftptest::PyFtpd>(Temp, O);
         const std::string Folder = S.Server->Root() + "/base";
         ::mkdir(Folder.c_str(), 0777);
         S.Files = std::make_unique<TFolderServed>(Folder);
         S.Url = "ftp://u:" + kSecret + "@127.0.0.1:" + std::to_string(S.Server->Port()) + "/base";
         return S;
       }},
      {"PyftpdlibMinutesInAnotherZone",
       [](const std::string& Temp) {
         TSide S;
         ftptest::PyOptions O;
         O.User = "u";
         O.Password = kSecret;
         O.MinutesOnly = true;
         O.ShiftMinutes = -120;
         S.Server = std::make_unique<ftptest::PyFtpd>(Temp, O);
         const std::string Folder = S.Server->Root() + "/base";
         ::mkdir(Folder.c_str(), 0777);
         S.Files = std::make_unique<TFolderServed>(Folder);
         const std::string Port = std::to_string(S.Server->Port());
         S.Url = "ftp://u:" + kSecret + "@127.0.0.1:" + Port + "/base";
         // The time zone detected (connection option 1024).
         S.Settings = {"/RightFTPSettings=YNNN/0/0/0/0/1024/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
         return S;
       },
       TTimes::Minutes},
      {"Vsftpd",
       [](const std::string& Temp) {
         TSide S;
         const nettest::TestCerts& C = nettest::Certs();
         S.Server = std::make_unique<ftptest::Vsftpd>(Temp, C.ServerCert, C.ServerKey, 0);
         const std::string Folder = S.Server->Root() + "/base";
         ::mkdir(Folder.c_str(), 0777);
         S.Files = std::make_unique<TFolderServed>(Folder);
         S.Url = "ftp://anonymous:guest@127.0.0.1:" + std::to_string(S.Server->Port()) + "/base";
         return S;
       }},
      {"Sftp",
       [](const std::string& Temp) {
         TSide S;
         auto Ssh = std::make_unique<ftptest::Sshd>(Temp, "/");
         const std::string Folder = Ssh->Root() + "/right";
         ::mkdir(Folder.c_str(), 0755);
         S.Files = std::make_unique<TFolderServed>(Folder);
         const std::string Port = std::to_string(Ssh->Port());
         S.Url = "sftp://" + ftptest::Sshd::User() + "@127.0.0.1:" + Port + Folder;
         S.Settings = {"/RightFTPSettings=YNNN/0/3/0/2/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N"};
         ssh_key Key = nullptr;
         std::string Fingerprint;
         if (ssh_pki_import_pubkey_file(Ssh->HostPublicKey().c_str(), &Key) == SSH_OK)
           Fingerprint = TdmSyncFTP_SSHBase::KeyFingerprint(Key);
         ssh_key_free(Key);
         const std::string Pub = Ssh->UserPublicKey(), Priv = Ssh->UserKey();
         S.Store = [=](TNxSQLIniFile& Store) {
           Store.WriteString("Certificates", "name1", "userkey");
           Store.WriteString("Certificates", "cert1", Pub);
           Store.WriteString("Certificates", "key1", Priv);
           Store.WriteString("Main", "KnownSSHHosts", "127.0.0.1:" + Port + "=" + Fingerprint);
         };
         S.Server = std::move(Ssh);
         return S;
       }},
      {"WebDav",
       [](const std::string& Temp) {
         TSide S;
         ftptest::DavOptions O;
         O.User = "u";
         O.Password = kSecret;
         auto Dav = std::make_unique<ftptest::ApacheDav>(Temp, O);
         ::mkdir((Dav->Root() + "/dav").c_str(), 0777);
         const std::string Folder = Dav->Root() + "/dav/base";
         ::mkdir(Folder.c_str(), 0777);
         Dav->HandOver();
         const std::string Origin = Dav->Origin();
         const size_t Scheme = Origin.find("://") + 3;
         S.Url = Origin.substr(0, Scheme) + "u:" + kSecret + "@" + Origin.substr(Scheme) + "/dav/base";
         S.Settings = {"/RightFTPSettings=YNNN/0/4/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
         const ftptest::ApacheDav* Raw = Dav.get();
         S.Files = std::make_unique<TFolderServed>(Folder, [Raw] { Raw->HandOver(); });
         S.Server = std::move(Dav);
         return S;
       }},
      {"RsyncDaemon",
       [](const std::string& Temp) {
         TSide S;
         auto Rsync = std::make_shared<ftptest::RsyncDaemon>(Temp);
         if (Rsync->Port() <= 0) return S;
         const std::string Folder = Rsync->Module() + "/base";
         ::mkdir(Folder.c_str(), 0755);
         S.Files = std::make_unique<TFolderServed>(Folder);
         const std::string Port = std::to_string(Rsync->Port());
         S.Url = "rsync://u:pw@127.0.0.1:" + Port + "/mod/base";
         S.Settings = {"/RightFTPSettings=YNNN/0/14/0/0/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
         S.Other = std::move(Rsync);
         return S;
       }},
      {"S3",
       [](const std::string& Temp) {
         TSide S;
         auto Server = std::make_shared<s3test::S3rver>(Temp);
         if (!Server->Ok()) return S;
         S.Files = std::make_unique<TS3Served>(Server->Endpoint(), "two-way", "base");
         S.Url = "s3://" + s3test::kAccessKey + ":" + s3test::kSecretKey + "{.:CRED:.}two-way@" + Server->Endpoint() +
                 "/base";
         S.Settings = {"/RightFTPSettings=YNNN/0/6/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
         S.Other = std::move(Server);
         return S;
       },
       TTimes::Uploads},
      {"Azure",
       [](const std::string& Temp) {
         TSide S;
         auto Server = std::make_shared<aztest::Azurite>(Temp);
         if (!Server->Ok()) return S;
         S.Files = std::make_unique<TAzureServed>(Server->Endpoint(), "two-way", "base");
         S.Url = "az://" + aztest::kAccount + ":" + aztest::kKey + "{.:CRED:.}two-way@" + Server->Endpoint() + "/base";
         S.Settings = {"/RightFTPSettings=YNNN/0/9/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
         S.Other = std::move(Server);
         return S;
       }},
  };
}

// A back-end (by index) and a half of the steps: 0 the edits, 1 a deletion
// and a rename (each after the first upload), so that each test stays well
// inside its time under load.
class RemoteTwoWayRunTest : public ProgramTest, public ::testing::WithParamInterface<std::tuple<int, int>> {
 protected:
  std::string Left() const { return Temp.Sub("left"); }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    std::vector<std::string> E = Env();
    E.push_back("SSL_CERT_FILE=" + nettest::Certs().CaFile);
    return RunProgram(Args, E, Temp.Path());
  }
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    Text += TakeRunLogs(Temp.Sub("logs"));
    return {R.Status, Text};
  }
};

// Each step changes one side, then a run carries it and the next run has
// nothing left to do.
TEST_P(RemoteTwoWayRunTest, OneSidedChangesAreCarriedAndTheNextRunDoesNothing) {
  const TBackEnd B = BackEnds()[static_cast<size_t>(std::get<0>(GetParam()))];
  const bool Edits = std::get<1>(GetParam()) == 0;
  if (B.Open) GTEST_SKIP() << B.Name << ": " << B.Open;
  ::mkdir(Temp.Sub("server").c_str(), 0755);
  TSide S = B.Start(Temp.Sub("server"));
  ASSERT_TRUE(S.Files && (!S.Server || S.Server->Ok())) << B.Name;
  TServed& Served = *S.Files;
  for (const std::string& F : {Left(), Left() + "/sub", Temp.Sub("logs")}) ::mkdir(F.c_str(), 0755);
  // Odd seconds: a time kept only to the minute or to two seconds shows.
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60 + 7;
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  WriteDated(Left() + "/sub/b.txt", "beta\n", When + 6);
  WriteDated(Left() + "/c.txt", "gamma\n", When + 12);
  std::vector<std::string> Args = {"ADD", "/NEWNAME=Two", "/LEFT=" + Left() + "/", "/RIGHT=" + S.Url,
                                   "/MODE=LODESTATE", "/LeftToRight", "/RightToLeft", "UnattendedDeleteFiles",
                                   "/UnattendedDeleteMaxPercent=100", "/DeletedFileAction=scaDeletePermanently"};
  Args.insert(Args.end(), S.Settings.begin(), S.Settings.end());
  ASSERT_EQ(Run(Args).Status, 0);
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
    if (S.Store) S.Store(Store);
  }
  // A run that carries what the step did, then one that does nothing.
  const auto Carry = [&](const std::string& Step, const std::function<void()>& Check) {
    SCOPED_TRACE(Step);
    auto [Status, Log] = RunProfile("Two");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_FALSE(Has(Log, "CONFLICT")) << Log;
    EXPECT_FALSE(Has(Log, "changed on both sides")) << Log;
    Check();
    std::tie(Status, Log) = RunProfile("Two");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
  };

  Carry("the first upload", [&] {
    EXPECT_EQ(Served.Read("a.txt"), "alpha\n");
    EXPECT_EQ(Served.Read("sub/b.txt"), "beta\n");
  });
  if (!Edits) {
    ASSERT_EQ(::unlink((Left() + "/c.txt").c_str()), 0);
    Carry("a deletion on the left", [&] { EXPECT_EQ(Served.Time("c.txt"), 0); });
    Served.Rename("a.txt", "d.txt");
    Carry("a rename on the server", [&] {
      EXPECT_EQ(ModTime(Left() + "/a.txt"), 0);
      EXPECT_EQ(ReadFile(Left() + "/d.txt"), "alpha\n");
    });
    return;
  }
  // Edits that keep the size: only the times tell that they happened (but
  // an object that takes its upload's time may fall within the tolerance of
  // the time recorded before: there the edit changes the size).
  WriteDated(Left() + "/a.txt", "ALPHA\n", When + 300);
  Carry("an edit on the left", [&] { EXPECT_EQ(Served.Read("a.txt"), "ALPHA\n"); });
  const std::string Edited = B.Times == TTimes::Uploads ? "beta, edited on the server\n" : "BETA\n";
  Served.Write("sub/b.txt", Edited, When + 603);
  Carry("an edit on the server", [&] {
    EXPECT_EQ(ReadFile(Left() + "/sub/b.txt"), Edited);
    const time_t Got = ModTime(Left() + "/sub/b.txt");
    if (B.Times == TTimes::Minutes) {
      EXPECT_EQ(Got / 60, (When + 603) / 60);
    } else {
      EXPECT_EQ(Got, Served.Time("sub/b.txt"));
      if (B.Times == TTimes::Exact) {
        EXPECT_EQ(Got, When + 603);
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RemoteTwoWayRunTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(BackEnds().size())),
                                            ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& I) {
                           return std::string(BackEnds()[static_cast<size_t>(std::get<0>(I.param))].Name) +
                                  (std::get<1>(I.param) == 0 ? "_Edits" : "_DeletionAndRename");
                         });

}  // namespace

namespace {

// A mirror fills a server that keeps no times of its own (each file takes
// its upload's time); the first run of a new two-way profile over it finds
// the same files on both sides: it copies nothing, keeps the local times and
// records both, so that its next run has nothing to do either.
class FirstTwoWayRunAfterAMirror : public RemoteTwoWayRunTest {};

TEST_P(FirstTwoWayRunAfterAMirror, CopiesNothing) {
  const TBackEnd B = BackEnds()[static_cast<size_t>(std::get<0>(GetParam()))];
  ::mkdir(Temp.Sub("server").c_str(), 0755);
  TSide S = B.Start(Temp.Sub("server"));
  ASSERT_TRUE(S.Files && (!S.Server || S.Server->Ok())) << B.Name;
  for (const std::string& F : {Left(), Left() + "/sub", Temp.Sub("logs")}) ::mkdir(F.c_str(), 0755);
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60 + 7;
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  WriteDated(Left() + "/sub/b.txt", "beta\n", When + 6);
  for (const auto& [Name, Mode] : {std::pair<std::string, std::vector<std::string>>{
                                       "Mirror", {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles",
                                                  "/UnattendedDeleteMaxPercent=100"}},
                                   {"Two", {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft"}}}) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left() + "/", "/RIGHT=" + S.Url};
    Args.insert(Args.end(), Mode.begin(), Mode.end());
    Args.insert(Args.end(), S.Settings.begin(), S.Settings.end());
    ASSERT_EQ(Run(Args).Status, 0) << Name;
  }
  if (S.Store) {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    S.Store(Store);
  }
  auto [Status, Log] = RunProfile("Mirror");
  ASSERT_EQ(Status, 0) << Log;
  ASSERT_EQ(S.Files->Read("sub/b.txt"), "beta\n");
  std::tie(Status, Log) = RunProfile("Two");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_FALSE(Has(Log, "COPY ")) << Log;
  EXPECT_EQ(ModTime(Left() + "/a.txt"), When) << Log;
  EXPECT_EQ(ModTime(Left() + "/sub/b.txt"), When + 6) << Log;
  std::tie(Status, Log) = RunProfile("Two");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
}

int BackEndNamed(const char* Name) {
  const auto All = BackEnds();
  for (size_t I = 0; I < All.size(); ++I)
    if (std::string(All[I].Name) == Name) return static_cast<int>(I);
  return -1;
}

INSTANTIATE_TEST_SUITE_P(ServersWithoutTimes, FirstTwoWayRunAfterAMirror,
                         ::testing::Values(std::make_tuple(BackEndNamed("WebDav"), 0),
                                           std::make_tuple(BackEndNamed("S3"), 0)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& I) {
                           return std::string(BackEnds()[static_cast<size_t>(std::get<0>(I.param))].Name);
                         });

}  // namespace
