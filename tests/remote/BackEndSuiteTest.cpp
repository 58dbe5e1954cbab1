// The operations every remote back-end must carry out for a run, as one
// table of loopback servers: pyftpdlib plain and with explicit TLS, vsftpd
// with implicit TLS, sshd (SFTP, "ls" listings, the shell), s3rver, the
// document-service fake, Apache with mod_dav over http and https. A
// back-end that joins adds its server to kServers. Each case goes through
// the remote traverser as a run does: connect, list, make and find folders,
// rename, delete, upload through a working name, download, resume from a
// working file, and ask sizes. What a kind of server cannot do (folders of
// their own and resumed uploads on S3, resumed uploads on the document
// service) is left out for it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesystem/SyncFileStuff_storednames.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"
#include "tests/foundation/SavedEnvironment.h"
#include "remote/backends/SyncFTP_GoogleDM.h"
#include "remote/net/S3Storage.h"
#include "tests/remote/DocServiceFake.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/S3Servers.h"
#include "tests/remote/SshServer.h"
#include "remote/net/AzureStorage.h"
#include "remote/backends/SyncFTP_AzureDM.h"
#include "tests/remote/AzureServers.h"
#include "tests/remote/WebDavServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace ftptest;

struct ServerKind {
  const char* Name;
  // 0 pyftpdlib plain, 1 pyftpdlib explicit TLS, 2 vsftpd implicit TLS, 3
  // sshd with SFTP listings, 4 sshd with "ls" listings, 6 s3rver, 9 azurite, 8 the
  // document-service fake, 11 and 12 sshd's shell with scp or Base64
  // transfers, 41 Apache WebDAV over http, 51 over https.
  int Kind;
};

const ServerKind kServers[] = {{"PyftpdlibPlain", 0}, {"PyftpdlibExplicitTls", 1}, {"VsftpdImplicitTls", 2},
                               {"SshdSftp", 3},       {"SshdLs", 4},
                               {"S3rver", 6},         {"Azurite", 9},        {"DocServiceFake", 8},
                               {"SshdShellBase64", 12}, {"SshdShellScp", 11},
                               {"ApacheDav", 41},     {"ApacheDavTls", 51}};

// Names that Linux and every one of the servers allow: URL and shell
// characters, blanks at either end, a leading "-", composed and decomposed
// letters, an emoji, and long names near the 255-byte limit.
const std::vector<std::string> kOddNames = {
    "q?mark", "hash#tag", "per%25cent", "plus+sign", "amp&amp;and", "semi;colon", "eq=al", "at@sign",
    "~tilde", "dq\"uote", "sq'uote", " lead space", "trail space ", "-dash", "Gr\xC3\xBC\xC3\x9F" "e",
    "Gru\xCC\x88sse", "smile\xF0\x9F\x98\x80", std::string(200, 'l'), std::string(250, 'm')};

// A JSON string literal of Text.
std::string JsonQuoted(const std::string& Text) {
  std::string Out = "\"";
  for (const char C : Text) {
    if (C == '"' || C == '\\') Out += '\\';
    Out += C;
  }
  return Out + "\"";
}

const std::string kBucket = "suite-bucket";
const std::string kContainer = "suite-container";

class BackEndSuite : public RemoteTest, public ::testing::WithParamInterface<ServerKind> {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    const nettest::TestCerts& C = nettest::Certs();
    ASSERT_FALSE(C.CaFile.empty());
    ::setenv("SSL_CERT_FILE", C.CaFile.c_str(), 1);
    int Security = 0;
    WideString Url = UrlFor(kUser, kPassword);
    TFTPSettings Ssh;
    switch (GetParam().Kind) {
      case 0: {
        PyOptions O;
        O.LogCommands = true;
        Ftp = new PyFtpd(ServerDir.Path(), O);
        Server.reset(Ftp);
        break;
      }
      case 1:
        Server = std::make_unique<PyFtpd>(ServerDir.Path(), TlsOptions(C.ServerCert, C.ServerKey));
        Security = 2;
        break;
      case 2:
        Server = std::make_unique<Vsftpd>(ServerDir.Path(), C.ServerCert, C.ServerKey, 1);
        Security = 1;
        Url = UrlFor("", "");
        break;
      case 6:
      case 8:
      case 9:
        break;
      case 41:
      case 51: {
        DavOptions O;
        if (GetParam().Kind == 51) {
          O.Cert = C.ServerCert;
          O.Key = C.ServerKey;
        }
        Dav = new ApacheDav(ServerDir.Path(), O);
        Server.reset(Dav);
        Url = Utf8ToWide(std::string(GetParam().Kind == 51 ? "https" : "http") + "://" + kUser + ":" + kPassword +
                         "{.:CRED:.}127.0.0.1/");
        Scheme = GetParam().Kind == 51 ? u"https://127.0.0.1" : u"http://127.0.0.1";
        break;
      }
      default: {
        // sshd hands out the shell's pseudo-terminal only when run as root.
        if (GetParam().Kind >= 11 && ::geteuid() != 0)
          GTEST_SKIP() << "the shell back-end needs a pseudo-terminal: sshd must run as root";
        auto* S = new Sshd(ServerDir.Path(), {}, GetParam().Kind >= 11, {}, GetParam().Kind == 3);
        if (GetParam().Kind == 3) Ssh3 = S;
        Server.reset(S);
        ClientCertificates.Add("suitekey", S->UserPublicKey(), S->UserKey());
        ClientCertificates.Save();
        AnswerQuestions(true);
        Url = Utf8ToWide("sftp://" + Sshd::User() + ":{.:CRED:.}127.0.0.1/");
        Ssh.Protocol = GetParam().Kind >= 11 ? GetParam().Kind : 3;
        Ssh.Authentication = 2;
        Ssh.ClientCertificate = "suitekey";
        Ssh.ListCommand = GetParam().Kind == 4 ? 2 : 0;
        break;
      }
    }
    if (GetParam().Kind == 6) {
      S3 = std::make_unique<s3test::S3rver>(ServerDir.Path());
      ASSERT_TRUE(S3->Ok());
      Api = std::make_unique<TS3Storage>(s3test::kAccessKey, s3test::kSecretKey);
      Api->Host = S3->Endpoint();
      Api->CreateBucket(kBucket, blStandard);
      Url = Utf8ToWide("s3://" + s3test::kAccessKey + ":" + s3test::kSecretKey + "{.:CRED:.}" + kBucket + "@" +
                       S3->Endpoint() + "/");
      Scheme = u"s3://" + Utf8ToWide(kBucket);
      Security = 0;
    } else if (GetParam().Kind == 9) {
      Az = std::make_unique<aztest::Azurite>(ServerDir.Path());
      ASSERT_TRUE(Az->Ok());
      AzApi = std::make_unique<TAzureStorage>();
      AzApi->AccountName = aztest::kAccount;
      AzApi->AccountKey = aztest::kKey;
      AzApi->Host = Az->Endpoint();
      AzApi->UseSSL = false;
      AzApi->CreateContainer(kContainer);
      Url = Utf8ToWide("az://" + aztest::kAccount + ":" + aztest::kKey + "{.:CRED:.}" + kContainer + "@" +
                       Az->Endpoint() + "/");
      Scheme = u"az://" + Utf8ToWide(kContainer);
      Security = 0;
    } else if (GetParam().Kind == 8) {
      Docs = std::make_unique<doctest::DocFake>(ServerDir.Path());
      ASSERT_TRUE(Docs->Ok());
      Docs->Add("folder", "suite");
      SetMain("GoogleDocsHost", Docs->Host());
      SetMain("GoogleLoginHost", Docs->Host());
      ReloadGoogleDocsSettings();
      RegisterGoogleBackEnd();
      Url = Utf8ToWide("gdocs://" + doctest::kAccount + ":" + doctest::kSecret + "{.:CRED:.}/");
      Scheme = u"gdocs://";
    } else {
      ASSERT_TRUE(Server->Ok());
      ::mkdir((Server->Root() + "/suite").c_str(), 0777);
      HandOver();
    }
    TFTPSettings Settings = SettingsFor(S3 ? S3->Port() : Az ? Az->Port() : Docs ? 443 : Server->Port(), Security);
    if (Ssh.Protocol != 0) {
      Ssh.Port = Server->Port();
      Settings = Ssh;
    }
    Settings.MoveFolders = true;  // the servers rename
    if (S3) Settings.Protocol = 6;
    if (Az) Settings.Protocol = 9;
    if (Dav) Settings.Protocol = GetParam().Kind == 51 ? 5 : 4;
    if (Docs) Settings.Protocol = 8;
    T = ConnectTo(Url, Settings, &Profile);
    ASSERT_TRUE(T->BackEnd);
  }
  void TearDown() override {
    T.reset();
    Server.reset();
    S3.reset();
    Az.reset();
    Docs.reset();
    RemoteTest::TearDown();
  }
  // Folders of their own and resumed uploads (not on the object stores).
  bool Folders() const { return !S3 && !Az; }
  // What a test put below the root as root goes to the WebDAV server's user.
  void HandOver() const {
    if (Dav) Dav->HandOver();
  }
  // The server's side of Path ("/suite/a.txt"), seen without the back-end.
  void Seed(const std::string& Path, const std::string& Content) {
    if (Docs) {
      Docs->Control("seed", "{\"path\":" + JsonQuoted(Path) + ",\"content\":" + JsonQuoted(Content) + "}");
      // What a run's listing would have told the back-end.
      ASSERT_TRUE(dynamic_cast<TdmGoogle&>(*T->BackEnd).RefreshCacheFor("/any"));
      return;
    }
    if (Az) {
      TMemoryStream S;
      S.Write(Content.data(), static_cast<int64_t>(Content.size()));
      return AzApi->WriteObject(kContainer, Path.substr(1), nullptr, S);
    }
    if (!S3) {
      for (size_t Slash = Path.find('/', 1); Slash != std::string::npos; Slash = Path.find('/', Slash + 1))
        ::mkdir((Server->Root() + Path.substr(0, Slash)).c_str(), 0777);
      testsupport::WriteFile(Server->Root() + Path, Content);
      return HandOver();
    }
    TMemoryStream S;
    S.Write(Content.data(), static_cast<int64_t>(Content.size()));
    Api->PutObject(kBucket, S3Encode(Path.substr(1), false), &S, false, false, false, false, 0);
  }
  // The content of Path on the server; "" when missing.
  std::string Read(const std::string& Path) {
    if (Docs) {
      const std::string Reply = Docs->Control("read", "{\"path\":" + JsonQuoted(Path) + "}");
      const std::string Mark = "\"content\": \"";
      const size_t At = Reply.find(Mark);
      if (At == std::string::npos) return "";
      std::string Content;
      const std::string Quoted = Reply.substr(At + Mark.size(), Reply.rfind("\"}") - At - Mark.size());
      // The fake sends the content's bytes as the characters U+0000..U+00FF.
      for (size_t I = 0; I < Quoted.size(); ++I) {
        if (Quoted[I] != '\\' || I + 1 >= Quoted.size()) {
          Content += Quoted[I];
        } else if (Quoted[++I] == 'u' && I + 4 < Quoted.size()) {
          Content += static_cast<char>(std::stoi(Quoted.substr(I + 1, 4), nullptr, 16));
          I += 4;
        } else {
          Content += Quoted[I];
        }
      }
      return Content;
    }
    if (Az) {
      int64_t Size = -1;
      TDateTime Modified = 0;
      if (!AzApi->ObjectProperties(kContainer, AzureEncode(Path.substr(1)), Size, Modified)) return "";
      TMemoryStream S;
      AzApi->ReadObject(kContainer, AzureEncode(Path.substr(1)), S);
      return S.DataString();
    }
    if (!S3) return Slurp(Server->Root() + Path);
    std::string Modified;
    int64_t Size = -1;
    if (!Api->HeadObject(kBucket, S3Encode(Path.substr(1), false), Modified, Size)) return "";
    TMemoryStream S;
    Api->GetObject(kBucket, S3Encode(Path.substr(1), false), S);
    return S.DataString();
  }
  bool IsFolder(const std::string& Path) {
    if (Docs) return Docs->Control("isfolder", "{\"path\":\"" + Path + "\"}").find("\"folder\": true") != std::string::npos;
    if (Az) {
      std::vector<TAzureObject> Objects;
      AzApi->ListObjects(kContainer, Objects, true, false, Path.substr(1) + "/", "");
      return !Objects.empty();
    }
    if (!S3) {
      struct stat St {};
      return ::stat((Server->Root() + Path).c_str(), &St) == 0 && S_ISDIR(St.st_mode);
    }
    TMemoryStream S;
    Api->ListBucket(kBucket, S, "", S3Encode(Path.substr(1) + "/", true), 1, true);
    return S.DataString().find("<Key>") != std::string::npos;
  }
  WideString At(const std::string& Path) const { return Scheme + Utf8ToWide(Path); }
  // The server's log of requests ("" when it keeps none).
  std::string RequestLog() const {
    if (Ftp) return Ftp->ProtocolLog();
    if (Ssh3) return Ssh3->SftpLog();
    if (Dav) return Dav->AccessLog();
    if (S3) return S3->LogText();
    return {};
  }
  // The requests the server logged so far (-1: this server keeps no such
  // log).
  int Requests() const { return RequestsIn(RequestLog()); }
  // The requests logged in Log, a text of RequestLog().
  int RequestsIn(const std::string& Log) const {
    const auto Count = [](const std::string& Log, const std::string& Mark) {
      int N = 0;
      for (size_t At = Log.find(Mark); At != std::string::npos; At = Log.find(Mark, At + 1)) ++N;
      return N;
    };
    if (Ftp) return Count(Log, "<- ");
    if (Ssh3) {
      // "request N: open ...", not its replies ("request N: sent status 0").
      int N = 0;
      for (size_t At = Log.find("request "); At != std::string::npos; At = Log.find("request ", At + 1)) {
        size_t End = At + 8;
        while (End < Log.size() && std::isdigit(static_cast<unsigned char>(Log[End]))) ++End;
        if (End > At + 8 && Log.compare(End, 2, ": ") == 0 && Log.compare(End + 2, 5, "sent ") != 0) ++N;
      }
      return N;
    }
    if (Dav) return Count(Log, "\n");
    if (S3) {
      // s3rver logs each answer as "... <status> <time> <length>" (its
      // logger cuts the line's start, with the method and key).
      const std::regex Answer("[0-9](ms|s) ([0-9.]+[kKmMgG]?b|-)$");
      int N = 0;
      for (size_t At = 0, End; At < Log.size(); At = End + 1) {
        End = Log.find('\n', At);
        if (End == std::string::npos) End = Log.size();
        if (std::regex_search(Log.substr(At, End - At), Answer)) ++N;
      }
      return N;
    }
    return -1;
  }
  void Put(const std::string& Content, const std::string& Remote, bool Replace = false) {
    const std::string Local = Dir.Sub("upload.bin");
    testsupport::WriteFile(Local, Content);
    T->NxPut(Utf8ToWide(Local), nullptr, static_cast<int64_t>(Content.size()), Replace, false, false, nullptr,
             Utf8ToWide(Remote), false, true, -1, &Time, nullptr, false);
  }
  std::string Working(const std::string& Remote, size_t Size) const {
    return WideToUtf8(MakeIncompleteFileName(Utf8ToWide(Remote), Time, static_cast<int64_t>(Size)));
  }

  SavedEnvironment Env{{"SSL_CERT_FILE"}};
  testsupport::ScopedTempDir ServerDir;
  std::unique_ptr<LoopbackFtpServer> Server;
  std::unique_ptr<s3test::S3rver> S3;
  std::unique_ptr<aztest::Azurite> Az;
  std::unique_ptr<TAzureStorage> AzApi;
  ApacheDav* Dav = nullptr;  // Server, when it is Apache
  PyFtpd* Ftp = nullptr;     // Server, when it is pyftpdlib without TLS (logs every command)
  Sshd* Ssh3 = nullptr;      // Server, when it is sshd with SFTP listings (logs every request)
  std::unique_ptr<doctest::DocFake> Docs;
  std::unique_ptr<TS3Storage> Api;
  WideString Scheme = u"ftp://127.0.0.1";
  TestRunProfile Profile;
  std::unique_ptr<tNxFTPFolderTraverse> T;
  int64_t Time = 133000000000000000LL;
};

TEST_P(BackEndSuite, ListsAndKeepsFolders) {
  Seed("/suite/a.txt", "12345");
  Seed("/suite/listed/b.txt", "b");
  EXPECT_TRUE(T->FolderExists(u"/suite/listed", false));
  // A key prefix exists as soon as an object is put below it.
  if (Folders()) {
    EXPECT_FALSE(T->FolderExists(u"/suite/missing", false));
  }
  std::vector<std::string> Expected = {"a.txt=5", "listed/", "listed/b.txt=1"};
  if (Folders()) {
    EXPECT_TRUE(T->MakeSureFolderExists(u"/suite/new/deeper", 0, false, true));
    EXPECT_TRUE(IsFolder("/suite/new/deeper"));
    EXPECT_TRUE(T->FolderExists(u"/suite/new", false));
    Expected.insert(Expected.end(), {"new/", "new/deeper/"});
  }
  std::vector<std::string> Tree = Walk(*T, "suite");
  std::sort(Tree.begin(), Tree.end());
  EXPECT_EQ(Tree, Expected);
  if (Folders()) {
    EXPECT_EQ(T->RemoveFolder(u"/suite/new/deeper"), "");
    EXPECT_FALSE(IsFolder("/suite/new/deeper"));
  }
}

TEST_P(BackEndSuite, RenamesAndDeletes) {
  Seed("/suite/old.txt", "content");
  EXPECT_EQ(T->Rename(At("/suite/old.txt"), u"new.txt"), rrOK) << T->LastErrorText;
  EXPECT_EQ(Read("/suite/new.txt"), "content");
  EXPECT_EQ(Read("/suite/old.txt"), "");
  if (Folders()) {
    if (Docs) {
      Docs->Control("seed", R"({"path":"/suite/folder","folder":true})");
      ASSERT_TRUE(dynamic_cast<TdmGoogle&>(*T->BackEnd).RefreshCacheFor("/any"));
    } else {
      ::mkdir((Server->Root() + "/suite/folder").c_str(), 0777);
      HandOver();
    }
    EXPECT_EQ(T->Rename(At("/suite/folder"), u"renamed"), rrOK);
    EXPECT_TRUE(IsFolder("/suite/renamed"));
  }
  bool Deleted = false;
  EXPECT_TRUE(T->Delete(At("/suite/new.txt"), Deleted));
  EXPECT_TRUE(Deleted);
  EXPECT_EQ(Read("/suite/new.txt"), "");
}

TEST_P(BackEndSuite, PutsGetsAndAnswersSizes) {
  // Larger than one piece of a receive.
  const std::string Data(1300000, 'p');
  Seed("/suite/f.bin", "old");
  Put(Data, "/suite/f.bin", true);
  EXPECT_EQ(Read("/suite/f.bin") == Data, true);
  EXPECT_EQ(Read(Working("/suite/f.bin", Data.size())), "") << "no working file stays";
  EXPECT_EQ(T->TravGetFileSize(u"/suite/f.bin", false, false, true, 0, 0), 1300000);
  EXPECT_EQ(T->TravGetFileSize(u"/suite/missing.bin", false, false, true, 0, 0), -1);

  const std::string Local = Dir.Sub("got.bin");
  testsupport::WriteFile(Local, "old local");
  T->NxGet(u"/suite/f.bin", Utf8ToWide(Local), 1300000, false, false, nullptr, false, true, -1, &Time, nullptr);
  EXPECT_EQ(testsupport::ReadFile(Local) == Data, true);
}

// The look before a removal: a file as the server has it now, by a query
// about it or by its folder's listing made afresh, whose times agree for an
// unchanged file; nothing at a missing name; a folder at a folder's name.
// The folder's listing is kept for the removals after it until the run
// lists that folder again.
TEST_P(BackEndSuite, TheLookBeforeARemovalSeesTheServerAsItIsNow) {
  using TLook = TRemoteTransferSide::TEntryLook;
  Seed("/suite/f.txt", "12345");
  Seed("/suite/sub/g.txt", "g");
  const TLook Asked = T->LookAtEntry(u"/suite/f.txt", false);
  const TLook Listed = T->LookAtEntry(u"/suite/f.txt", true);
  for (const TLook& L : {Asked, Listed}) {
    EXPECT_EQ(L.Kind, TLook::Found) << L.Reason;
    EXPECT_EQ(L.Size, 5);
    EXPECT_FALSE(L.Folder);
  }
  constexpr int64_t kSecond = 10000000;
  if (Asked.TimeKnown && Listed.TimeKnown) EXPECT_EQ(Asked.Time / kSecond, Listed.Time / kSecond);
  EXPECT_EQ(T->LookAtEntry(u"/suite/missing.txt", false).Kind, TLook::Missing);
  const TLook NoFolder = T->LookAtEntry(u"/suite/nofolder/missing.txt", true);
  EXPECT_EQ(NoFolder.Kind, TLook::Missing) << NoFolder.Reason;
  if (Folders()) {
    const TLook Folder = T->LookAtEntry(u"/suite/sub", false);
    EXPECT_EQ(Folder.Kind, TLook::Found) << Folder.Reason;
    EXPECT_TRUE(Folder.Folder);
  }

  // Another client rewrites the file; once the run lists the folder again,
  // the look lists it afresh as well.
  if (Docs)
    Docs->Control("write", R"({"path":"/suite/f.txt","content":"1234567"})");
  else
    Seed("/suite/f.txt", "1234567");
  PDirType Entry = nullptr;
  (void)T->FindFirst(u"/suite/*", 0x3f, Entry, false, true, true);
  T->FindClose(Entry);
  const int32_t Before = T->RemovalLookListings;
  for (const bool AsListed : {false, true}) {
    const TLook L = T->LookAtEntry(u"/suite/f.txt", AsListed);
    EXPECT_EQ(L.Kind, TLook::Found) << L.Reason;
    EXPECT_EQ(L.Size, 7) << AsListed;
  }
  EXPECT_EQ(T->LookAtEntry(u"/suite/sub/g.txt", true).Size, 1);
  // One listing for each folder, whichever file in it is looked at.
  (void)T->LookAtEntry(u"/suite/missing.txt", true);
  EXPECT_EQ(T->RemovalLookListings - Before, 2);
}

TEST_P(BackEndSuite, ResumesFromAWorkingFile) {
  if (!Folders() || Docs) GTEST_SKIP() << "uploads to this server are not resumed";
  std::string Data(400000, '\0');
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<char>(I % 253);
  Seed(Working("/suite/r.bin", Data.size()), Data.substr(0, 150000));
  Seed("/suite/r.bin", "the old file");
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  Put(Data, "/suite/r.bin", true);
  RunLog().Close();
  RunLogOpen() = false;
  EXPECT_EQ(Read("/suite/r.bin") == Data, true);
  EXPECT_EQ(Read(Working("/suite/r.bin", Data.size())), "");
  // A back-end without resume (the shell kinds) sends the whole file.
  if (T->BackEnd->SupportsResume()) {
    EXPECT_NE(Slurp(Dir.Sub("run.log")).find("Resuming from 150,000"), std::string::npos) << Slurp(Dir.Sub("run.log"));
  }
}

// A download finds the local working file an earlier one left and trusts it
// only when it was left for the version the listing shows now (same size,
// same time to the 100 ns): a stale one of the same size whose time falls
// within the same second bears the same working name.
TEST_P(BackEndSuite, ADownloadTrustsOnlyAWorkingFileLeftForTheListedVersion) {
  const size_t Size = 300000;
  std::string Now(Size, '\0'), Old(Size, 'o');
  for (size_t I = 0; I < Size; ++I) Now[I] = static_cast<char>('a' + I % 23);
  Seed("/suite/v.bin", Now);
  const std::string Local = Dir.Sub("v.bin");
  const int64_t SameSecond = Time + 5000000;  // another version, listed half a second later
  ASSERT_EQ(MakeIncompleteFileName(Utf8ToWide(Local), SameSecond, Size),
            MakeIncompleteFileName(Utf8ToWide(Local), Time, Size));
  const std::string Left = WideToUtf8(MakeIncompleteFileName(Utf8ToWide(Local), Time, Size));
  struct Case {
    const char* Name;
    std::string Content;  // what the earlier download left
    int64_t MarkedFor;    // the time it bears; 0: the time of its last write
    std::string Expected;
  };
  const bool Resumes = T->BackEnd->SupportsResume();
  for (const Case& C : std::vector<Case>{
           {"complete, of another version in the same second", Old, SameSecond, Now},
           {"complete, left while being written", Old, 0, Now},
           {"partial, of another version", Old.substr(0, 150000), SameSecond, Now},
           {"partial, left while being written", Old.substr(0, 150000), 0, Now},
           {"partial, of this version", Now.substr(0, 150000), Time, Now},
           // Nothing tells a complete file of this version from the server's: it is taken whole.
           {"complete, of this version", Old, Time, Old}}) {
    SCOPED_TRACE(C.Name);
    testsupport::WriteFile(Local, "the old local file");
    testsupport::WriteFile(Left, C.Content);
    if (C.MarkedFor != 0) {
      const timespec Mark = FileTimeToTimespec(C.MarkedFor);
      const timespec Times[2] = {Mark, Mark};
      ASSERT_EQ(::utimensat(AT_FDCWD, Left.c_str(), Times, 0), 0);
    }
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
    T->NxGet(u"/suite/v.bin", Utf8ToWide(Local), static_cast<int64_t>(Size), false, false, nullptr, true, true, -1,
             &Time, nullptr);
    RunLog().Close();
    RunLogOpen() = false;
    EXPECT_EQ(testsupport::ReadFile(Local) == C.Expected, true);
    EXPECT_NE(::access(Left.c_str(), F_OK), 0) << "no working file stays";
    const bool Resumed = Slurp(Dir.Sub("run.log")).find("Resuming from 150,000") != std::string::npos;
    EXPECT_EQ(Resumed, Resumes && C.MarkedFor == Time && C.Content.size() < Size);
  }
}

// Each file costs the server the requests its transfer needs and no more,
// counted in the server's own log: an upload of 300,000 bytes into a folder
// that exists, the same file uploaded over the one it made, and a download.
TEST_P(BackEndSuite, EachFileCostsTheServerOnlyTheRequestsItsTransferNeeds) {
  struct Cost {
    int Kind;
    int Upload, Replace, Download;
  };
  const Cost Costs[] = {
      // SIZE of a working file left behind, EPSV, STOR, SIZE (the size
      // check), RNFR and RNTO (over the old file: rename(2) replaces it),
      // MFMT; EPSV and RETR. The first time set on a connection is read
      // back once (whether the server gives what it was given): one MLST
      // after the first upload's MFMT, no listing of the folder.
      {0, 8, 7, 2},
      // open (create-exclusive: no working file was left), three writes (a
      // block of 256 KiB in two, the rest in one), close (the size is what
      // the server acknowledged), posix-rename (over the old file), setstat
      // (and after the first one a stat that reads the time back); open,
      // two reads of up to 255 KiB and one at the end, close.
      {3, 8, 7, 5},
      // PUT (no working name; the ETag confirms the MD5 of what was sent);
      // GET.
      {6, 1, 1, 1},
      // PUT (a server that cannot resume an upload is not asked for a working
      // file; its 2xx answer stands for the size check), MOVE; over the old
      // file the old one goes aside and is deleted once the new one stands
      // (two more); GET.
      {41, 2, 4, 1},
  };
  const Cost* Expected = nullptr;
  for (const Cost& C : Costs)
    if (C.Kind == GetParam().Kind) Expected = &C;
  if (!Expected || Requests() < 0) GTEST_SKIP() << "this server keeps no log of its requests";
  const std::string Data(300000, 'u');
  // The connection in the state of a run's transfers: in the folder, with
  // a size asked there (binary mode on FTP).
  const int Seeding = Requests();
  Seed("/suite/keep.txt", "the folder exists");
  (void)T->TravGetFileSize(u"/suite/keep.txt", false, false, true, 0, 0);
  // A web server logs a request once it has answered it: the size's
  // request (and on S3 the seed's PUT before it) is in the log before
  // counting starts, and the count and the log's length come from one look
  // at it.
  (void)testsupport::WaitUntil([&] { return RequestLog().find("keep.txt") != std::string::npos; },
                               std::chrono::seconds(10));
  if (S3) (void)testsupport::WaitUntil([&] { return Requests() - Seeding >= 2; }, std::chrono::seconds(10));
  const std::string First = RequestLog();
  int Before = RequestsIn(First);
  size_t Seen = First.size();
  // What the server logged since the last look.
  const auto Logged = [&] {
    const std::string Log = RequestLog();
    return Log.substr(std::min(std::exchange(Seen, Log.size()), Log.size()));
  };
  // The requests since the last count. A web server logs a request once it
  // has answered it, so the count is awaited (a request logged late shows
  // up in the next count).
  const auto Since = [&](int Wanted) {
    int Now = Requests();
    (void)testsupport::WaitUntil([&] { return (Now = Requests()) - Before >= Wanted; }, std::chrono::seconds(10));
    return Now - std::exchange(Before, Now);
  };
  // The requests of one step, with what the server logged of them.
  const auto Step = [&](int Wanted) {
    const int N = Since(Wanted);
    return std::make_pair(N, Logged());
  };
  Put(Data, "/suite/c.bin");
  const auto [Upload, UploadLog] = Step(Expected->Upload);
  EXPECT_EQ(Upload, Expected->Upload) << UploadLog;
  Put(std::string(300000, 'v'), "/suite/c.bin", true);
  const auto [Replace, ReplaceLog] = Step(Expected->Replace);
  EXPECT_EQ(Replace, Expected->Replace) << ReplaceLog;
  const int Reading = Requests();
  EXPECT_EQ(Read("/suite/c.bin"), std::string(300000, 'v'));
  // On S3 the check's HEAD and GET are the server's too: logged before the
  // download is counted.
  if (S3) (void)testsupport::WaitUntil([&] { return Requests() - Reading >= 2; }, std::chrono::seconds(10));
  const std::string Replaced = RequestLog();
  Before = RequestsIn(Replaced);
  Seen = Replaced.size();
  const std::string Local = Dir.Sub("c.bin");
  T->NxGet(u"/suite/c.bin", Utf8ToWide(Local), 300000, false, false, nullptr, false, true, -1, &Time, nullptr);
  const auto [Download, DownloadLog] = Step(Expected->Download);
  EXPECT_EQ(Download, Expected->Download) << DownloadLog;
  EXPECT_EQ(testsupport::ReadFile(Local), std::string(300000, 'v'));
}

TEST_P(BackEndSuite, OddNamesComeBackByteForByte) {
  std::vector<std::string> Expected = {"d/", "f/"};
  if (Folders()) {
    ASSERT_TRUE(T->MakeSureFolderExists(u"/suite/f", 0, false, true));
    ASSERT_TRUE(T->MakeSureFolderExists(u"/suite/d", 0, false, true));
  } else if (S3) {
    // s3rver's store walks its folders and does not enter one below a
    // common prefix, so a prefix that holds only deeper keys ("suite/d/"
    // here) is never reported; S3 itself reports it. One key directly
    // below "d/" makes s3rver see the prefix.
    Seed("/suite/d/keep", "k");
    Expected.push_back("d/keep=1");
  }
  // s3rver reads the copy source of a rename with decodeURI, which leaves
  // "%3F", "%23", "%2B", "%26", "%3B", "%3D" and "%40" encoded: it cannot
  // rename a working file with one of those in its name. It also keeps each
  // key as a file name plus a suffix of its own, so long keys are refused.
  std::vector<std::string> Names;
  for (const std::string& N : kOddNames)
    if (!S3 || (N.find_first_of("?#+&;=@") == std::string::npos && N.size() < 150)) Names.push_back(N);
  for (const std::string& N : Names) {
    SCOPED_TRACE("name \"" + N + "\"");
    const std::string Content = "content of " + N;
    Expected.insert(Expected.end(),
                    {"f/" + N + "=" + std::to_string(Content.size()), "d/" + N + "/", "d/" + N + "/in.txt=2"});
    try {
    Put(Content, "/suite/f/" + N);
    EXPECT_EQ(Read("/suite/f/" + N), Content);
    EXPECT_EQ(Read(Working("/suite/f/" + N, Content.size())), "") << "no working file stays";
    if (Folders()) {
      EXPECT_TRUE(T->MakeSureFolderExists(Utf8ToWide("/suite/d/" + N), 0, false, true));
    }
    Put("in", "/suite/d/" + N + "/in.txt");
    EXPECT_EQ(Read("/suite/d/" + N + "/in.txt"), "in");
    } catch (const std::exception& E) {
      ADD_FAILURE() << E.what() << ": " << T->LastErrorText;
    }
  }
  std::vector<std::string> Tree = Walk(*T, "suite");
  std::sort(Tree.begin(), Tree.end());
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Tree, Expected);

  int I = 0;
  for (const std::string& N : Names) {
    SCOPED_TRACE("name \"" + N + "\"");
    const std::string Content = "content of " + N;
    const std::string Local = Dir.Sub("got" + std::to_string(I++));
    try {
    T->NxGet(Utf8ToWide("/suite/f/" + N), Utf8ToWide(Local), static_cast<int64_t>(Content.size()), false, false,
             nullptr, false, true, -1, &Time, nullptr);
    EXPECT_EQ(testsupport::ReadFile(Local), Content);
    const std::string Renamed = N + ".r";
    EXPECT_EQ(T->Rename(At("/suite/f/" + N), Utf8ToWide(Renamed)), rrOK) << T->LastErrorText;
    EXPECT_EQ(Read("/suite/f/" + Renamed), Content);
    EXPECT_EQ(Read("/suite/f/" + N), "");
    bool Deleted = false;
    EXPECT_TRUE(T->Delete(At("/suite/f/" + Renamed), Deleted));
    EXPECT_TRUE(Deleted);
    EXPECT_EQ(Read("/suite/f/" + Renamed), "");
    } catch (const std::exception& E) {
      ADD_FAILURE() << E.what() << ": " << T->LastErrorText;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, BackEndSuite, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<ServerKind>& I) { return std::string(I.param.Name); });

}  // namespace
