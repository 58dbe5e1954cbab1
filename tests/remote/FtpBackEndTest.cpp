// The FTP back-end against real servers on loopback: folder and file
// commands, resumed transfers with progress, times (MFMT and MDTM), MD5,
// commands that would carry a line break, active mode, recursive and
// canned listings with missed folders and hostile names, truncated and
// over-long listings, the error texts, and the password kept out of every
// log, trace and error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxMD5.h"
#include "remote/backends/SyncFTP_SynapseDM.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using namespace ftptest;

TdmSyncFTP_Synapse& Ftp(tNxFTPFolderTraverse& T) { return dynamic_cast<TdmSyncFTP_Synapse&>(*T.BackEnd); }

std::string Pattern(size_t Size) {
  std::string S(Size, '\0');
  for (size_t I = 0; I < Size; ++I) S[I] = static_cast<char>(I * 7 % 251);
  return S;
}

// A memory stream holding Bytes.
struct BytesStream : TMemoryStream {
  explicit BytesStream(const std::string& Bytes = {}) {
    if (!Bytes.empty()) WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  }
};

int64_t MTimeUTC(const std::string& Path) {
  struct stat St {};
  ::stat(Path.c_str(), &St);
  return St.st_mtime;
}

// Seconds since 1970 of a UTC date-time.
int64_t UnixTime(TDateTime T) { return static_cast<int64_t>((T - 25569.0) * 86400.0 + 0.5); }

class FtpBackEnd : public RemoteTest {};

// Renames in folder Sub of the server's Root, RNFR and RNTO sent together:
// one that works, one whose RNFR is refused (no such file) and, with
// RefusesOver, one whose RNTO is refused (a file is there). A refusal raises
// the refused command's reply, and the session stays in step: the size
// asked next is that of the file asked for.
void RenamesKeepTheSessionInStep(TdmSyncFTP_Synapse& B, const std::string& Root, const std::string& Sub,
                                 bool RefusesOver) {
  const std::string At = Root + "/" + Sub + "/";
  testsupport::WriteFile(At + "a.bin", "12345");
  testsupport::WriteFile(At + "b.bin", "123");
  struct Case {
    std::string From, To;
    std::string Refusal;  // "" when the rename works
    bool Over;
  };
  for (const Case& C : std::vector<Case>{{"a.bin", "c.bin", "", false},
                                         {"none.bin", "d.bin", "(550", false},
                                         {"c.bin", "b.bin", "(550", true}}) {
    if (C.Over && !RefusesOver) continue;
    SCOPED_TRACE(C.From + " -> " + C.To);
    if (C.Refusal.empty()) {
      B.RenameFile(Sub + "/" + C.From, Sub + "/" + C.To);
      EXPECT_EQ(Slurp(At + C.To), "12345");
      EXPECT_FALSE(std::filesystem::exists(At + C.From));
    } else {
      try {
        B.RenameFile(Sub + "/" + C.From, Sub + "/" + C.To);
        ADD_FAILURE() << "refused";
      } catch (const ENxFTPError& E) {
        EXPECT_NE(std::string(E.what()).find(C.Refusal), std::string::npos) << E.what();
        EXPECT_EQ(std::string(E.what()).find("(503"), std::string::npos) << "RNTO's answer to a refused RNFR";
      }
    }
    EXPECT_TRUE(B.FTPConnected());
    EXPECT_EQ(B.GetFileSize(Sub + "/b.bin"), 3);
    EXPECT_EQ(B.GetFileSize(Sub + "/c.bin"), 5);
  }
  EXPECT_EQ(Slurp(At + "b.bin"), "123") << "a refused RNTO replaced nothing";
}

TEST_F(FtpBackEnd, CommandsAndResumedTransfers) {
  PyOptions O;
  O.Md5 = true;
  PyFtpd Server(Dir.Sub(""), O);
  ASSERT_TRUE(Server.Ok());
  testsupport::WriteFile(Server.Root() + "/f.txt", "hello");
  auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), 0, 1));
  TdmSyncFTP_Synapse& B = Ftp(*T);

  B.CreateDir("/d");
  B.FTPChangeDir("/d");
  EXPECT_EQ(B.CurrentFolder, "/d");
  EXPECT_EQ(B.FTPCurrentDir(), "/d");
  try {
    B.FTPChangeDir("missing");
    ADD_FAILURE() << "no such folder";
  } catch (const ENxFTPError& E) {
    EXPECT_NE(std::string(E.what()).find("ChangeWorkingDir(missing): FTP Error (550"), std::string::npos) << E.what();
  }

  // Upload 40000 bytes, then resume to the whole 100000.
  const std::string Full = Pattern(100000);
  int64_t A = 0, C = 0, ServerTime = 0;
  BytesStream Part(Full.substr(0, 40000));
  B.FTPPut(Part, A, C, "up.bin", 40000, 0, ServerTime);
  BytesStream Whole(Full);
  B.FTPPut(Whole, A, C, "up.bin", 100000, 40000, ServerTime);
  EXPECT_EQ(Slurp(Server.Root() + "/d/up.bin"), Full);
  EXPECT_EQ(T->WorkStart, 40000) << "progress starts at the resume position";
  EXPECT_EQ(B.GetFileSize("up.bin"), 100000);
  EXPECT_EQ(B.GetFileSize("none.bin"), -1);

  // Download 30000 bytes' worth of resume, to a stream and to a file.
  BytesStream Got(Full.substr(0, 30000));
  B.FTPGetToStream("up.bin", Got, true);
  EXPECT_EQ(Got.DataString(), Full);
  EXPECT_EQ(T->WorkStart, 30000);
  EXPECT_EQ(T->WorkPosition, 100000);
  const std::string Local = Dir.Sub("local.bin");
  testsupport::WriteFile(Local, Full.substr(0, 99999));
  B.FTPGet("up.bin", Utf8ToWide(Local), true);
  EXPECT_EQ(Slurp(Local), Full);
  B.FTPGet("up.bin", Utf8ToWide(Local), false);
  EXPECT_EQ(Slurp(Local), Full);

  B.RenameFile("up.bin", "moved.bin");
  EXPECT_TRUE(std::filesystem::exists(Server.Root() + "/d/moved.bin"));
  B.DeleteFile("moved.bin");
  B.FTPChangeDir("/");
  B.DeleteDir("/d");
  EXPECT_FALSE(std::filesystem::exists(Server.Root() + "/d"));

  // A name holding a line break never reaches the server as two commands.
  EXPECT_THROW(B.DeleteFile("x\r\nDELE f.txt"), ENxFTPError);
  EXPECT_TRUE(std::filesystem::exists(Server.Root() + "/f.txt"));
  EXPECT_TRUE(B.FTPConnected()) << "the session goes on";

  EXPECT_EQ(B.CanSetTimestamp(), cstDefinitely);
  const TDateTime When = EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 0);
  EXPECT_TRUE(B.SetTimestamp("f.txt", DateTimeToFileTimeRaw(When), 0));
  EXPECT_EQ(MTimeUTC(Server.Root() + "/f.txt"), UnixTime(When));

  ASSERT_TRUE(B.SupportsRemoteMD5());
  TMD5ContextX Ctx;
  MD5Init(Ctx);
  MD5Update(Ctx, "hello", 5);
  TMD5Digest Want;
  MD5Final(Want, Ctx);
  EXPECT_EQ(B.GetRemoteMD5("f.txt"), TMD5(Want.begin(), Want.end()));
  EXPECT_THROW(B.GetRemoteMD5("none.txt"), ENxFTPError);

  // Active mode lists the same.
  EXPECT_TRUE(T->SwitchToAlternateMode());
  EXPECT_EQ(Walk(*T, ""), std::vector<std::string>{"f.txt=5"});
}

TEST_F(FtpBackEnd, RenamesSentTogetherKeepTheSessionInStep) {
  PyOptions O;
  O.RefuseRenameOver = true;
  PyFtpd Server(Dir.Sub(""), O);
  ASSERT_TRUE(Server.Ok());
  auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), 0, 1));
  Ftp(*T).CreateDir("/r");
  RenamesKeepTheSessionInStep(Ftp(*T), Server.Root(), "r", true);
}

// A base folder that cannot be listed in passive mode gets one more try in
// active mode; towards a server on this machine (as here) that try stays
// passive (active mode could not tell the server's data connection from
// another local user's), so the listing fails instead of taking data from
// whoever connects first.
TEST_F(FtpBackEnd, ABaseRefusedInPassiveModeOnThisMachineIsNotListedInActiveMode) {
  PyOptions O;
  O.RefusePassive = true;
  O.LogCommands = true;
  PyFtpd Server(Dir.Sub(""), O);
  ASSERT_TRUE(Server.Ok());
  ::mkdir((Server.Root() + "/base").c_str(), 0777);
  testsupport::WriteFile(Server.Root() + "/base/a.txt", "alpha");
  TestRunProfile P;
  P.RightIsRemote = true;
  P.RightFTPSettings = SettingsFor(Server.Port(), 0);
  ASSERT_TRUE(P.RightFTPSettings.Passive);
  auto T = ConnectTo(UrlFor(kUser, kPassword), P.RightFTPSettings, &P);
  std::unique_ptr<TDirList> Items;
  bool Incomplete = false, Failed = false, VersionsSeen = false, Dots = false;
  int32_t Files = 0, Folders = 0;
  const int32_t Count = P.FindThem(Items, u"ftp://127.0.0.1/base", true, u"", true, Incomplete, *T, false, Files,
                                   Folders, true, Failed, true, false, 1, false, VersionsSeen, Dots, u"*");
  EXPECT_LE(Count, 0);
  EXPECT_TRUE(!Items || Items->empty());
  const std::string Commands = Server.ProtocolLog();
  EXPECT_NE(Commands.find("Passive mode refused"), std::string::npos) << Commands;
  EXPECT_EQ(Commands.find("<- PORT"), std::string::npos) << Commands;
  EXPECT_EQ(Commands.find("<- EPRT"), std::string::npos) << Commands;
}

TEST_F(FtpBackEnd, ImplicitTlsTransfersAndMdtm) {
  const nettest::TestCerts& Certs = nettest::Certs();
  SavedEnvironment Env({"SSL_CERT_FILE"});
  ::setenv("SSL_CERT_FILE", Certs.CaFile.c_str(), 1);
  Vsftpd Server(Dir.Sub(""), Certs.ServerCert, Certs.ServerKey);
  ASSERT_TRUE(Server.Ok());
  ::mkdir((Server.Root() + "/pub").c_str(), 0755);
  testsupport::WriteFile(Server.Root() + "/pub/f.txt", "abc");
  auto T = ConnectTo(UrlFor("", ""), SettingsFor(Server.Port(), 1));
  TdmSyncFTP_Synapse& B = Ftp(*T);

  B.FTPListDirectory("", 0, true, true, true);
  EXPECT_EQ(ListingNames(B), (std::vector<std::string>{"pub/", "pub/f.txt"}));
  EXPECT_TRUE(B.ListingIsRecursive());

  const std::string Data = Pattern(70000);
  int64_t A = 0, C = 0, S = 0;
  BytesStream Up(Data);
  B.FTPPut(Up, A, C, "pub/t.bin", 70000, 0, S);
  TMemoryStream Down;
  B.FTPGetToStream("pub/t.bin", Down, false);
  EXPECT_EQ(Down.DataString(), Data);

  EXPECT_EQ(B.CanSetTimestamp(), cstMight);
  const TDateTime When = EncodeDate(2019, 6, 7) + EncodeTime(8, 9, 10, 0);
  EXPECT_TRUE(B.SetTimestamp("pub/f.txt", DateTimeToFileTimeRaw(When), 0));
  EXPECT_EQ(MTimeUTC(Server.Root() + "/pub/f.txt"), UnixTime(When));
  EXPECT_FALSE(B.SetTimestamp("pub/none.txt", DateTimeToFileTimeRaw(When), 0));
  EXPECT_EQ(B.CanSetTimestamp(), cstNotAtAll);
  EXPECT_FALSE(B.SetTimestamp("pub/f.txt", DateTimeToFileTimeRaw(When + 1), 0)) << "not tried again";
  EXPECT_EQ(MTimeUTC(Server.Root() + "/pub/f.txt"), UnixTime(When));
  // The commands sent together over TLS, to a server of another make.
  RenamesKeepTheSessionInStep(B, Server.Root(), "pub", false);
}

// Listed files take the server's "MDTM" time, to the second, in a plain and
// in a recursive listing; a name that "MDTM" would read as a time to set is
// never sent (its time stays the listing's, and no other file's changes).
// The questions go out a window at a time: in a folder of more files than
// two windows each file takes its own time, also past such a name, and the
// session stays in step. The server offers no MLSD, which would give the
// times without MDTM.
TEST_F(FtpBackEnd, ListedFilesTakeTheirTimeToTheSecondFromMdtm) {
  const int64_t When = 1700000000 + 7;  // 2023-11-14 22:13:27 UTC
  PyOptions O;
  O.NoMlsd = true;
  PyFtpd Server(Dir.Sub(""), O);
  ASSERT_TRUE(Server.Ok());
  const std::string Base = Server.Root() + "/pub";
  ::mkdir(Base.c_str(), 0755);
  ::mkdir((Base + "/sub").c_str(), 0755);
  ::mkdir((Base + "/many").c_str(), 0755);
  std::map<std::string, int64_t> Want;  // by path below Base
  for (const char* Name : {"f.txt", "sub/g.txt", "x", "20200101000000 x"}) Want[Name] = When;
  const int Many = static_cast<int>(TdmSyncFTP_Synapse::kTimeQueryWindow) * 2 + 5;
  for (int I = 0; I < Many; ++I) {
    char Name[40];
    std::snprintf(Name, sizeof Name, I == 7 ? "many/20200101000000 %02d" : "many/f%02d.bin", I);
    Want[Name] = When + 61 * I + I % 7;
  }
  for (const auto& [Name, Time] : Want) {
    testsupport::WriteFile(Base + "/" + Name, "abc");
    const utimbuf Times{Time, Time};
    ASSERT_EQ(::utime((Base + "/" + Name).c_str(), &Times), 0);
  }
  auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), 0, 1));
  TdmSyncFTP_Synapse& B = Ftp(*T);
  for (const std::string Folder : {"/pub", "/pub/sub", "/pub/many"}) {
    SCOPED_TRACE(Folder);
    B.FTPChangeDir(Folder);
    B.FTPListDirectory("", 0, true, true, true);
    ASSERT_TRUE(B.DirectoryListing());
    const std::string Below = Folder == "/pub" ? "" : Folder.substr(5) + "/";
    int Exact = 0;
    for (const TIdFTPListItem& I : B.DirectoryListing()->Items) {
      if (I.ItemType != ditFile) continue;
      if (I.FileName.find("20200101000000") != std::string::npos) {
        EXPECT_FALSE(I.TimeExact);
        continue;
      }
      ++Exact;
      ASSERT_EQ(Want.count(Below + I.FileName), 1u) << I.FileName;
      EXPECT_TRUE(I.TimeExact) << I.FileName;
      EXPECT_EQ(UnixTime(I.ModifiedDate), Want[Below + I.FileName]) << I.FileName;
    }
    EXPECT_EQ(Exact, Folder == "/pub" ? 2 : Folder == "/pub/sub" ? 1 : Many - 1)
        << ::testing::PrintToString(ListingNames(B));
  }
  EXPECT_EQ(MTimeUTC(Base + "/x"), When) << "no time was set";
  EXPECT_EQ(B.GetFileSize("f00.bin"), 3) << "the session is in step after the windows";
}

TEST_F(FtpBackEnd, CannedListingWithAMissedFolderAndHostileNames) {
  using namespace std::string_literals;
  const std::string Canned = Dir.Sub("canned");
  ::mkdir(Canned.c_str(), 0755);
  testsupport::WriteFile(Canned + "/_.txt",
                         ".:\n"
                         "drwxr-xr-x 2 u g 0 Jan 01 2020 .\n"
                         "drwxr-xr-x 2 u g 0 Jan 01 2020 ..\n"
                         "-rw-r--r-- 1 u g 2 Jan 01 2020 ok.txt\n"
                         "drwxr-xr-x 2 u g 0 Jan 01 2020 empty\n"
                         "drwxr-xr-x 2 u g 0 Jan 01 2020 sub\n"
                         "-rw-r--r-- 1 u g 1 Jan 01 2020 ../x\n"
                         "-rw-r--r-- 1 u g 1 Jan 01 2020 a/../../b\n"
                         "-rw-r--r-- 1 u g 1 Jan 01 2020 a\0b\n"s
                         "\n./sub:\n"
                         "drwxr-xr-x 2 u g 0 Jan 01 2020 .\n"
                         "-rw-r--r-- 1 u g 3 Jan 01 2020 x.txt\n"
                         "\n./empty:\n"
                         "\n/etc:\n"
                         "-rw-r--r-- 1 u g 9 Jan 01 2020 passwd\n");
  testsupport::WriteFile(Canned + "/_empty.txt", "-rw-r--r-- 1 u g 4 Jan 01 2020 late.txt\n");
  PyOptions O;
  O.CannedDir = Canned;
  O.LenientList = true;
  PyFtpd Server(Dir.Sub(""), O);
  ASSERT_TRUE(Server.Ok());
  ::mkdir((Server.Root() + "/empty").c_str(), 0755);
  ::mkdir((Server.Root() + "/sub").c_str(), 0755);
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), 0));
  std::vector<std::string> Tree = Walk(*T, "");
  std::sort(Tree.begin(), Tree.end());
  EXPECT_EQ(Tree, (std::vector<std::string>{"empty/", "empty/late.txt=4", "ok.txt=2", "sub/", "sub/x.txt=3"}));
  RunLog().Close();
  RunLogOpen() = false;
  const std::string Log = Slurp(Dir.Sub("run.log"));
  for (const char* Name : {"\"../x\"", "\"a/../../b\"", "\"a\\x00b\"", "\"/etc/passwd\""})
    EXPECT_NE(Log.find(std::string("left out (it could lead outside the listed folder): ") + Name), std::string::npos)
        << Name << "\n"
        << Log;
}

// A listing line with two blanks before ".." names " ..": the back-end lets
// it pass, and it is the served name that must be refused. A walk that
// followed it would list the server's root and its folder "outside".
TEST_F(FtpBackEnd, ListedDotsBehindBlanksStayInsideTheBase) {
  const std::string Canned = Dir.Sub("canned");
  ::mkdir(Canned.c_str(), 0755);
  const std::string Dots =
      "drwxr-xr-x 2 u g 0 Jan 01 2020  ..\n"
      "-rw-r--r-- 1 u g 1 Jan 01 2020  ..\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020  .\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 .. \n";
  testsupport::WriteFile(Canned + "/_base.txt", Dots + "-rw-r--r-- 1 u g 2 Jan 01 2020 ok.txt\n"
                                                       "drwxr-xr-x 2 u g 0 Jan 01 2020 sub\n");
  testsupport::WriteFile(Canned + "/_base_sub.txt", Dots + "-rw-r--r-- 1 u g 3 Jan 01 2020 x.txt\n");
  PyOptions O;
  O.CannedDir = Canned;
  O.LenientList = true;
  PyFtpd Server(Dir.Sub(""), O);
  ASSERT_TRUE(Server.Ok());
  std::filesystem::create_directories(Server.Root() + "/base/sub");
  std::filesystem::create_directories(Server.Root() + "/outside");
  testsupport::WriteFile(Server.Root() + "/outside/secret.txt", "s");
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  for (const int Mode : {0, 1}) {  // the automatic (recursive first) and a plain listing mode
    SCOPED_TRACE(Mode);
    auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), 0, Mode));
    // A walk of at most three levels, so that a served ".." could not loop.
    std::vector<std::string> Tree;
    std::function<void(const std::string&, const std::string&, int)> WalkFrom = [&](const std::string& Folder,
                                                                                    const std::string& Shown, int Depth) {
      PDirType E = nullptr;
      std::vector<std::string> Folders;
      for (int32_t Code = T->FindFirst(Utf8ToWide(Folder + "/*"), 0x37, E, true); Code == 0; Code = T->FindNext(E)) {
        const std::string Name = WideToUtf8(E->Name);
        Tree.push_back(Shown + Name + ((E->Attributes & 0x10) ? "/" : ""));
        if ((E->Attributes & 0x10) && Depth < 3) Folders.push_back(Name);
      }
      T->FindClose(E);
      for (const std::string& Name : Folders) WalkFrom(Folder + "/" + Name, Shown + Name + "/", Depth + 1);
    };
    WalkFrom("base", "", 1);
    std::sort(Tree.begin(), Tree.end());
    EXPECT_EQ(Tree, (std::vector<std::string>{"ok.txt", "sub/", "sub/x.txt"}));
  }
  RunLog().Close();
  RunLogOpen() = false;
  const std::string Log = Slurp(Dir.Sub("run.log"));
  // Logged as listed, blanks and all.
  EXPECT_NE(Log.find("left out (it could lead outside the listed folder): \" ..\""), std::string::npos) << Log;
  EXPECT_NE(Log.find("left out (it could lead outside the listed folder): \" .\""), std::string::npos) << Log;
  EXPECT_NE(Log.find("left out (it could lead outside the listed folder): \".. \""), std::string::npos) << Log;
}

TEST_F(FtpBackEnd, TruncatedListings) {
  PyOptions O;
  O.Truncated = "recursive";
  O.LenientList = true;
  PyFtpd Server(Dir.Sub(""), O);
  ASSERT_TRUE(Server.Ok());
  ::mkdir((Server.Root() + "/pub").c_str(), 0755);
  testsupport::WriteFile(Server.Root() + "/pub/f.txt", "12");
  // The recursive command says "truncated": listed folder by folder.
  auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), 0));
  EXPECT_EQ(Walk(*T, ""), (std::vector<std::string>{"pub/", "pub/f.txt=2"}));
  // A plain listing that is cut short is an error, never a short folder.
  TdmSyncFTP_Synapse& B = Ftp(*T);
  B.Settings.ListCommand = 1;
  B.FTPClient->MaxListingSize = 10;
  B.FTPChangeDir("/");
  try {
    B.FTPListDirectory("", 0, true, true, true);
    ADD_FAILURE() << "over-long listing";
  } catch (const ENxFTPIncomplete& E) {
    EXPECT_STREQ(E.what(), "FTP Listing Truncated");
  }
  EXPECT_EQ(B.FTPCurrentDir(), "/") << "the session goes on";
}

class ErrorTexts : public TdmSyncFTP_Synapse {
 public:
  std::string Raise(const std::string& Context) {
    try {
      RaiseAnError(Context);
    } catch (const ENxFTPError& E) {
      return E.what();
    }
    return {};
  }
};

TEST_F(FtpBackEnd, RaiseAnErrorTexts) {
  struct Case {
    std::vector<std::string> Reply;
    int32_t SockError, DataError;
    std::string Ends;
  };
  for (const Case& C :
       std::vector<Case>{{{}, 0, 0, " Ctx: Unspecified FTP Error"},
                         {{"550 No such file", ""}, 0, 0, " Ctx: FTP Error (550 No such file\r\n) "},
                         {{"530 Bad login pa ss:w@rd"},
                          61,
                          54,
                          " Ctx: FTP Error (530 Bad login ***\r\n) connection refused by 127.0.0.1:21 (Socket Error 61); "
                          "data connection: the server closed the connection (Data Socket Error 54)"}}) {
    SCOPED_TRACE(C.Ends);
    ErrorTexts B;
    B.FTPClient->Password = kPassword;
    for (const std::string& Line : C.Reply) B.FTPClient->FullResult.Add(Line);
    if (C.SockError) B.FTPClient->Sock().SetLastError(C.SockError);
    if (C.DataError) B.FTPClient->DSock().SetLastError(C.DataError);
    B.MightBeConnected = true;
    const std::string Text = B.Raise("Ctx");
    ASSERT_GE(Text.size(), C.Ends.size());
    EXPECT_EQ(Text.substr(Text.size() - C.Ends.size()), C.Ends);
    const std::string Time = Text.substr(0, Text.size() - C.Ends.size());
    EXPECT_TRUE(!Time.empty() && Time.find(':') != std::string::npos) << "begins with the time: " << Text;
    EXPECT_EQ(B.MightBeConnected, C.SockError == 0);
  }
}

// The checkpoint trace on, into Folder, for its lifetime.
class TraceInto {
 public:
  explicit TraceInto(const std::string& Folder) : saved_(CheckPointFolder()) {
    SetCheckPointFolder(Folder);
    CheckPointSwitch = true;
  }
  ~TraceInto() {
    CheckPointSwitch = false;
    SetCheckPointFolder(saved_);
  }
  TraceInto(const TraceInto&) = delete;
  TraceInto& operator=(const TraceInto&) = delete;

 private:
  std::string saved_;
};

TEST_F(FtpBackEnd, PasswordInNoLogTraceOrError) {
  std::vector<std::string> Errors;
  std::string TraceFile;
  {
    TraceInto Trace(Dir.Path());
    nettest::ProtocolLog Log(Dir);
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
    PyFtpd Server(Dir.Sub(""));
    ASSERT_TRUE(Server.Ok());
    TestRunProfile Profile;
    auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), 0, 1), &Profile);
    PDirType E = nullptr;
    EXPECT_EQ(T->FindFirst(UrlFor(kUser, kPassword, "missing/*"), 0x37, E), 3);
    T->FindClose(E);
    Errors.push_back(T->LastErrorText);
    try {
      Ftp(*T).DeleteFile("missing");
    } catch (const ENxFTPError& Ex) {
      Errors.push_back(Ex.what());
    }
    auto Wrong = ConnectTo(UrlFor(kUser, "not " + kPassword), SettingsFor(Server.Port(), 0, 1), &Profile, false);
    Errors.push_back(Wrong->LastConnectError);
    EXPECT_NE(Wrong->LastConnectError.find("530"), std::string::npos);
    RunLog().Close();
    RunLogOpen() = false;
    const std::string Protocol = Log.Text();
    EXPECT_NE(Protocol.find("-> PASS ***"), std::string::npos);
    Errors.push_back(Protocol);
    // The trace file of this thread, before the folder is set back (which
    // starts another file).
    TraceFile = CheckPointFileName();
  }
  Errors.push_back(Slurp(TraceFile));
  EXPECT_NE(Errors.back().find("SynX:"), std::string::npos) << "the trace has the failures";
  Errors.push_back(Slurp(Dir.Sub("run.log")));
  EXPECT_NE(Errors.back().find("FindFirst: ftp://127.0.0.1/missing/*"), std::string::npos) << Errors.back();
  for (const std::string& Text : Errors) EXPECT_EQ(Text.find(kPassword), std::string::npos) << Text;
}

}  // namespace
