// The servers that the run tests put on the right side of a profile, one
// table for every back-end the tests start (FTP, FTPS, SFTP, WebDAV, S3,
// Azure, the document-service fake, an rsync daemon, rsync over SSH, and a
// local folder): each starts its server, names a folder there by URL and by
// the path a side's settings use, and reads and writes the files below it
// as the test sees them (in the folder the server serves, or through the
// server's own API where it keeps no folder).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <libssh/libssh.h>

#include "foundation/NxSqlIniFiles.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "remote/net/AzureStorage.h"
#include "remote/net/S3Storage.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/AzureServers.h"
#include "tests/remote/DocServiceFake.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/RsyncDaemon.h"
#include "tests/remote/S3Servers.h"
#include "tests/remote/SshServer.h"
#include "tests/remote/WebDavServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace remotesides {

inline const std::string kSecret = "Two-Way.7";

// The files of one folder of a side's server as the test sees them, by
// names relative to that folder.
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
  // The names of the files directly in the folder, sorted.
  virtual std::vector<std::string> Names() = 0;
};

// The content of the file Path; "" when there is none.
inline std::string ReadIfThere(const std::string& Path) {
  return ::access(Path.c_str(), F_OK) == 0 ? testsupport::ReadFile(Path) : std::string();
}

// A folder the server serves as it stands; HandOver (when set) runs after
// each change the test makes in it.
class TFolderServed : public TServed {
 public:
  TFolderServed(std::string Folder, std::function<void()> HandOver = nullptr)
      : folder_(std::move(Folder)), handOver_(std::move(HandOver)) {}
  std::string Read(const std::string& Name) override { return ReadIfThere(folder_ + "/" + Name); }
  void Write(const std::string& Name, const std::string& Data, time_t When) override {
    programtest::WriteDated(folder_ + "/" + Name, Data, When);
    if (handOver_) handOver_();
  }
  void Rename(const std::string& From, const std::string& To) override {
    ASSERT_EQ(::rename((folder_ + "/" + From).c_str(), (folder_ + "/" + To).c_str()), 0);
    if (handOver_) handOver_();
  }
  time_t Time(const std::string& Name) override { return programtest::ModTime(folder_ + "/" + Name); }
  std::vector<std::string> Names() override {
    std::vector<std::string> Out;
    DIR* D = ::opendir(folder_.c_str());
    if (!D) return Out;
    while (dirent* E = ::readdir(D)) {
      struct stat St {};
      if (::lstat((folder_ + "/" + E->d_name).c_str(), &St) == 0 && S_ISREG(St.st_mode)) Out.push_back(E->d_name);
    }
    ::closedir(D);
    std::sort(Out.begin(), Out.end());
    return Out;
  }

 private:
  std::string folder_;
  std::function<void()> handOver_;
};

inline time_t UnixTime(TDateTime T) { return static_cast<time_t>((T - 25569.0) * 86400.0 + 0.5); }

// The names of Keys below Prefix, those of the folder itself only.
inline std::vector<std::string> NamesBelow(const std::vector<std::string>& Keys, const std::string& Prefix) {
  std::vector<std::string> Out;
  for (const std::string& K : Keys)
    if (K.size() > Prefix.size() && K.compare(0, Prefix.size(), Prefix) == 0 &&
        K.find('/', Prefix.size()) == std::string::npos)
      Out.push_back(K.substr(Prefix.size()));
  std::sort(Out.begin(), Out.end());
  return Out;
}

// Objects below Base + "/" of a bucket, through the server's S3 API. An
// object takes the time of its upload.
class TS3Served : public TServed {
 public:
  // With Create the bucket is made (once per server).
  TS3Served(const std::string& Endpoint, std::string Bucket, std::string Base, bool Create)
      : api_(s3test::kAccessKey, s3test::kSecretKey), bucket_(std::move(Bucket)), base_(std::move(Base)) {
    api_.Host = Endpoint;
    if (Create) api_.CreateBucket(bucket_, blStandard);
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
  std::vector<std::string> Names() override {
    TMemoryStream Listing;
    api_.ListBucket(bucket_, Listing, "", base_ + "/", 1000, true);
    const std::string Xml = Listing.DataString();
    std::vector<std::string> Keys;
    static const std::regex Key("<Key>([^<]*)</Key>");
    for (auto It = std::sregex_iterator(Xml.begin(), Xml.end(), Key); It != std::sregex_iterator(); ++It)
      Keys.push_back(S3Decode((*It)[1].str()));
    return NamesBelow(Keys, base_ + "/");
  }

 private:
  static std::string S3Decode(const std::string& Text) {
    std::string Out;
    for (size_t I = 0; I < Text.size(); ++I) {
      if (Text.compare(I, 5, "&amp;") == 0) {
        Out += '&';
        I += 4;
      } else {
        Out += Text[I];
      }
    }
    return Out;
  }
  std::string Key(const std::string& Name) const { return S3Encode(base_ + "/" + Name, false); }
  TS3Storage api_;
  std::string bucket_, base_;
};

// Blobs below Base + "/" of a container, through the server's blob API,
// with their times in the metadata item the program reads and writes.
class TAzureServed : public TServed {
 public:
  // With Create the container is made (once per server).
  TAzureServed(const std::string& Endpoint, std::string Container, std::string Base, bool Create)
      : container_(std::move(Container)), base_(std::move(Base)) {
    api_.AccountName = aztest::kAccount;
    api_.AccountKey = aztest::kKey;
    api_.Host = Endpoint;
    api_.UseSSL = false;
    if (Create) api_.CreateContainer(container_);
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
  std::vector<std::string> Names() override {
    std::vector<TAzureObject> Objects;
    api_.ListObjects(container_, Objects, true, false, base_ + "/", "");
    std::vector<std::string> Keys;
    for (const TAzureObject& O : Objects) Keys.push_back(O.Name);
    return NamesBelow(Keys, base_ + "/");
  }

 private:
  TAzureStorage api_;
  std::string container_, base_;
};

// A folder of the document-service fake, read through its dump of the tree
// (the service takes its own times and is not written to by the test).
class TDocServed : public TServed {
 public:
  TDocServed(doctest::DocFake& Fake, std::string Dumps, std::string Base)
      : fake_(Fake), dumps_(std::move(Dumps)), base_(std::move(Base)) {}
  std::string Read(const std::string& Name) override { return ReadIfThere(Dump() + "/" + Name); }
  // Another client's edit of a file the service holds (its own time).
  void Write(const std::string& Name, const std::string& Data, time_t) override {
    std::string Text;
    for (const char C : Data)
      Text += C == '\n' ? std::string("\\n") : C == '"' || C == '\\' ? std::string("\\") + C : std::string(1, C);
    const std::string Reply =
        fake_.Control("write", "{\"path\":\"" + base_ + "/" + Name + "\",\"content\":\"" + Text + "\"}");
    EXPECT_NE(Reply.find("\"found\": true"), std::string::npos) << Name << ": " << Reply;
  }
  void Rename(const std::string&, const std::string&) override { ADD_FAILURE() << "not renamed by tests"; }
  time_t Time(const std::string& Name) override { return programtest::ModTime(Dump() + "/" + Name) != 0 ? 1 : 0; }
  std::vector<std::string> Names() override { return TFolderServed(Dump()).Names(); }

 private:
  // A fresh dump of the whole tree: another view of the same server may
  // have used the folder's name before, and a file left there from then
  // would stand for one the server no longer holds.
  std::string Dump() {
    const std::string Folder = dumps_ + "/dump" + std::to_string(++count_);
    testsupport::RemoveTree(Folder);
    fake_.Control("dump", "{\"folder\":\"" + Folder + "\"}");
    return Folder + "/" + base_;
  }
  doctest::DocFake& fake_;
  std::string dumps_, base_;
  int count_ = 0;
};

// A started server: the profile's right side and its files.
struct TSide {
  std::unique_ptr<ftptest::LoopbackFtpServer> Server;
  std::shared_ptr<void> Other;  // a server of another kind
  // The URL of the folder Rel (relative to the area the server gives the
  // test, "a/b"), the path of that folder as a side's settings name it
  // (a folder for deleted files), and its files.
  std::function<std::string(const std::string& Rel)> UrlOf;
  std::function<std::string(const std::string& Rel)> PathOf;
  std::function<std::unique_ptr<TServed>(const std::string& Rel)> ServedAt;
  // Makes the folder Rel on the server (its parents exist).
  std::function<void(const std::string& Rel)> MakeFolder;
  std::vector<std::string> Settings;  // added to ADD
  std::function<void(TNxSQLIniFile&)> Store;  // more settings of the program
  // The side is an rsync one: it copies and deletes, and renames nothing.
  bool Rsync = false;
  // A line for the user's ~/.ssh/known_hosts (where rsync's own ssh looks
  // for the server), "" when none is needed.
  std::string KnownHostsLine;
  bool Ok() const { return UrlOf && (!Server || Server->Ok()); }
};

enum class TTimes { Exact, Minutes, Uploads };

struct TBackEnd {
  const char* Name;
  // Starts the server below Temp (a folder of its own, made).
  std::function<TSide(const std::string& Temp)> Start;
  // What the server does with a file's time: keeps it to the second, keeps
  // it but lists it to the minute only (in its own time zone), or gives
  // each file the time of its upload.
  TTimes Times = TTimes::Exact;
};

// The side's parts for a folder Root that the server serves, reached at
// UrlPrefix + "/" + Rel (whose path part is PathPrefix + "/" + Rel).
inline void ServeFolder(TSide& S, const std::string& Root, const std::string& UrlPrefix,
                        const std::string& PathPrefix, std::function<void()> HandOver = nullptr) {
  S.UrlOf = [=](const std::string& Rel) { return UrlPrefix + "/" + Rel; };
  S.PathOf = [=](const std::string& Rel) { return PathPrefix + "/" + Rel; };
  S.ServedAt = [=](const std::string& Rel) -> std::unique_ptr<TServed> {
    return std::make_unique<TFolderServed>(Root + "/" + Rel, HandOver);
  };
  S.MakeFolder = [=](const std::string& Rel) {
    ::mkdir((Root + "/" + Rel).c_str(), 0777);
    if (HandOver) HandOver();
  };
}

// The settings and trust of an SSH side on Ssh (the user's key, the
// server's host key known), with the protocol Kind (3 SFTP, 13 rsync).
inline void SshLogin(TSide& S, const ftptest::Sshd& Ssh, int Kind) {
  const std::string Port = std::to_string(Ssh.Port());
  S.Settings = {"/RightFTPSettings=YNNN/0/" + std::to_string(Kind) + "/0/2/0/" + Port +
                "/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N"};
  ssh_key Key = nullptr;
  std::string Fingerprint;
  if (ssh_pki_import_pubkey_file(Ssh.HostPublicKey().c_str(), &Key) == SSH_OK)
    Fingerprint = TdmSyncFTP_SSHBase::KeyFingerprint(Key);
  ssh_key_free(Key);
  const std::string Pub = Ssh.UserPublicKey(), Priv = Ssh.UserKey();
  S.Store = [=](TNxSQLIniFile& Store) {
    Store.WriteString("Certificates", "name1", "userkey");
    Store.WriteString("Certificates", "cert1", Pub);
    Store.WriteString("Certificates", "key1", Priv);
    Store.WriteString("Main", "KnownSSHHosts", "127.0.0.1:" + Port + "=" + Fingerprint);
  };
}

inline TSide PyftpdSide(const std::string& Temp, ftptest::PyOptions O, const std::string& Settings) {
  TSide S;
  O.User = "u";
  O.Password = kSecret;
  S.Server = std::make_unique<ftptest::PyFtpd>(Temp, O);
  const std::string Port = std::to_string(S.Server->Port());
  ServeFolder(S, S.Server->Root(), "ftp://u:" + kSecret + "@127.0.0.1:" + Port, "");
  if (!Settings.empty()) S.Settings = {"/RightFTPSettings=" + Settings};
  return S;
}

// Apache's DAV side; SyncTimes is the profile's way of giving a file its
// time (0 none: each file keeps its upload's time); O: the server's
// behaviour (its login is the side's own).
inline TSide WebDavSide(const std::string& Temp, int SyncTimes, ftptest::DavOptions O = {}) {
  TSide S;
  O.User = "u";
  O.Password = kSecret;
  auto Dav = std::make_unique<ftptest::ApacheDav>(Temp, O);
  ::mkdir((Dav->Root() + "/dav").c_str(), 0777);
  Dav->HandOver();
  const std::string Origin = Dav->Origin();
  const size_t Scheme = Origin.find("://") + 3;
  const ftptest::ApacheDav* Raw = Dav.get();
  ServeFolder(S, Dav->Root() + "/dav",
              Origin.substr(0, Scheme) + "u:" + kSecret + "@" + Origin.substr(Scheme) + "/dav", "/dav",
              [Raw] { Raw->HandOver(); });
  S.Settings = {"/RightFTPSettings=YNNN/" + std::to_string(SyncTimes) + "/4/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
  S.Server = std::move(Dav);
  return S;
}

// Every back-end, by name.
inline std::map<std::string, TBackEnd> AllBackEnds() {
  std::map<std::string, TBackEnd> Out;
  const auto Add = [&](TBackEnd B) { Out[B.Name] = std::move(B); };
  Add({"Pyftpdlib", [](const std::string& Temp) { return PyftpdSide(Temp, {}, ""); }});
  Add({"PyftpdlibMinutesInAnotherZone",
       [](const std::string& Temp) {
         ftptest::PyOptions O;
         O.MinutesOnly = true;
         O.ShiftMinutes = -120;
         TSide S = PyftpdSide(Temp, O, "");
         // The time zone detected (connection option 1024).
         S.Settings = {"/RightFTPSettings=YNNN/0/0/0/0/1024/" + std::to_string(S.Server->Port()) +
                       "/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
         return S;
       },
       TTimes::Minutes});
  Add({"PyftpdlibExplicitTls", [](const std::string& Temp) {
         const nettest::TestCerts& C = nettest::Certs();
         ftptest::PyOptions O = ftptest::TlsOptions(C.ServerCert, C.ServerKey);
         O.TlsRequired = true;
         TSide S = PyftpdSide(Temp, O, "");
         S.Settings = {"/RightFTPSettings=YNNN/0/0/0/0/1/" + std::to_string(S.Server->Port()) +
                       "/0/0/0/0/,:/2/0/0/0/0/0/:/N"};
         return S;
       }});
  Add({"Vsftpd", [](const std::string& Temp) {
         TSide S;
         const nettest::TestCerts& C = nettest::Certs();
         S.Server = std::make_unique<ftptest::Vsftpd>(Temp, C.ServerCert, C.ServerKey, 0);
         ServeFolder(S, S.Server->Root(), "ftp://anonymous:guest@127.0.0.1:" + std::to_string(S.Server->Port()), "");
         return S;
       }});
  Add({"Sftp", [](const std::string& Temp) {
         TSide S;
         auto Ssh = std::make_unique<ftptest::Sshd>(Temp, "/");
         const std::string Root = Ssh->Root();
         ServeFolder(S, Root, "sftp://" + ftptest::Sshd::User() + "@127.0.0.1:" + std::to_string(Ssh->Port()) + Root,
                     Root);
         SshLogin(S, *Ssh, 3);
         S.Server = std::move(Ssh);
         return S;
       }});
  Add({"WebDav", [](const std::string& Temp) { return WebDavSide(Temp, 0); }});
  // Told to set each file's time as a property, which this server takes and
  // never lists: its files keep their upload times all the same.
  Add({"WebDavTimeNotListed", [](const std::string& Temp) { return WebDavSide(Temp, 1); }, TTimes::Uploads});
  Add({"RsyncDaemon", [](const std::string& Temp) {
         TSide S;
         auto Rsync = std::make_shared<ftptest::RsyncDaemon>(Temp);
         if (Rsync->Port() <= 0) return S;
         const std::string Port = std::to_string(Rsync->Port());
         ServeFolder(S, Rsync->Module(), "rsync://u:pw@127.0.0.1:" + Port + "/mod", "/mod");
         S.Settings = {"/RightFTPSettings=YNNN/0/14/0/0/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
         S.Other = std::move(Rsync);
         S.Rsync = true;
         return S;
       }});
  Add({"RsyncOverSsh", [](const std::string& Temp) {
         TSide S;
         auto Ssh = std::make_unique<ftptest::Sshd>(Temp, "/");
         const std::string Root = Ssh->Root();
         ServeFolder(S, Root, "rsync://" + ftptest::Sshd::User() + "@127.0.0.1:" + std::to_string(Ssh->Port()) + Root,
                     Root);
         SshLogin(S, *Ssh, 13);
         S.KnownHostsLine =
             "[127.0.0.1]:" + std::to_string(Ssh->Port()) + " " + testsupport::ReadFile(Ssh->HostPublicKey());
         S.Server = std::move(Ssh);
         S.Rsync = true;
         return S;
       }});
  Add({"S3",
       [](const std::string& Temp) {
         TSide S;
         auto Server = std::make_shared<s3test::S3rver>(Temp);
         if (!Server->Ok()) return S;
         const std::string Endpoint = Server->Endpoint();
         S.UrlOf = [=](const std::string& Rel) {
           return "s3://" + s3test::kAccessKey + ":" + s3test::kSecretKey + "{.:CRED:.}two-way@" + Endpoint + "/" +
                  Rel;
         };
         S.PathOf = [](const std::string& Rel) { return "/" + Rel; };
         TS3Served(Endpoint, "two-way", "", true);
         S.ServedAt = [=](const std::string& Rel) -> std::unique_ptr<TServed> {
           return std::make_unique<TS3Served>(Endpoint, "two-way", Rel, false);
         };
         S.MakeFolder = [](const std::string&) {};  // keys need no folders
         S.Settings = {"/RightFTPSettings=YNNN/0/6/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
         S.Other = std::move(Server);
         return S;
       },
       TTimes::Uploads});
  Add({"Azure", [](const std::string& Temp) {
         TSide S;
         auto Server = std::make_shared<aztest::Azurite>(Temp);
         if (!Server->Ok()) return S;
         const std::string Endpoint = Server->Endpoint();
         S.UrlOf = [=](const std::string& Rel) {
           return "az://" + aztest::kAccount + ":" + aztest::kKey + "{.:CRED:.}two-way@" + Endpoint + "/" + Rel;
         };
         S.PathOf = [](const std::string& Rel) { return "/" + Rel; };
         TAzureServed(Endpoint, "two-way", "", true);
         S.ServedAt = [=](const std::string& Rel) -> std::unique_ptr<TServed> {
           return std::make_unique<TAzureServed>(Endpoint, "two-way", Rel, false);
         };
         S.MakeFolder = [](const std::string&) {};
         S.Settings = {"/RightFTPSettings=YNNN/0/9/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
         S.Other = std::move(Server);
         return S;
       }});
  Add({"DocServiceFake",
       [](const std::string& Temp) {
         TSide S;
         auto Fake = std::make_shared<doctest::DocFake>(Temp);
         if (!Fake->Ok()) return S;
         doctest::DocFake* Raw = Fake.get();
         S.UrlOf = [](const std::string& Rel) {
           return "gdocs://" + doctest::kAccount + ":" + doctest::kSecret + "{.:CRED:.}" + Rel;
         };
         S.PathOf = [](const std::string& Rel) { return "/" + Rel; };
         S.ServedAt = [=](const std::string& Rel) -> std::unique_ptr<TServed> {
           return std::make_unique<TDocServed>(*Raw, Temp, Rel);
         };
         S.MakeFolder = [=](const std::string& Rel) {
           Raw->Control("seed", "{\"path\":\"" + Rel + "\",\"folder\":true}");
         };
         S.Settings = {"/RightFTPSettings=YNNN/0/8/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
         const std::string Host = Fake->Host();
         S.Store = [=](TNxSQLIniFile& Store) {
           Store.WriteString("Main", "GoogleDocsHost", Host);
           Store.WriteString("Main", "GoogleLoginHost", Host);
         };
         S.Other = std::move(Fake);
         return S;
       },
       TTimes::Uploads});
  Add({"Local", [](const std::string& Temp) {
         TSide S;
         ServeFolder(S, Temp, Temp, Temp);
         return S;
       }});
  return Out;
}

// The back-ends Names, in that order.
inline std::vector<TBackEnd> BackEndsNamed(const std::vector<std::string>& Names) {
  const std::map<std::string, TBackEnd> All = AllBackEnds();
  std::vector<TBackEnd> Out;
  for (const std::string& N : Names) Out.push_back(All.at(N));
  return Out;
}

// A test that runs the program between a local folder (Left()) and a
// server, with its settings in Cfg(): every run trusts the test servers'
// certificate authority and gets the variables RunEnv adds.
class ServerRunTest : public programtest::ProgramTest {
 protected:
  std::string Left() const { return Temp.Sub("left"); }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  // More variables for every run (none unless a test says).
  virtual void RunEnv(std::vector<std::string>& /*E*/) const {}
  programtest::TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    std::vector<std::string> E = Env();
    E.push_back("SSL_CERT_FILE=" + nettest::Certs().CaFile);
    RunEnv(E);
    return programtest::RunProgram(Args, E, Temp.Path());
  }
  // Runs the profile Name as a scheduled run would: its status, and what it
  // wrote to stderr and to its run logs.
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    const programtest::TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    return {R.Status, R.Err + programtest::TakeRunLogs(Temp.Sub("logs"))};
  }
};

}  // namespace remotesides
