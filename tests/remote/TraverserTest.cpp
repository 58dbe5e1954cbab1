// The remote traverser without a server: the back-end factory by protocol
// kind, the capability answers, the name encoding in both directions, and
// the enumeration of flat and recursive listings with listed times.
#include <gtest/gtest.h>

#include <thread>

#include "filesystem/SysUtilsW.h"
#include "filesystem/UiServices.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxFormatSettings.h"
#include "remote/backends/SyncFTP_SecureBlackBoxDM.h"
#include "remote/backends/SyncFTP_SynapseDM.h"
#include "tests/foundation/ScopedRunLog.h"
#include "tests/remote/FakeBackEnd.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using namespace ftptest;

class Traverser : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    for (const int Kind : {4, 5, 8})
      RegisterBackEnd(Kind, [this](int32_t K, tSyncProfileRun*) {
        Made.push_back(K);
        return std::make_unique<FakeBackEnd>();
      });
  }
  void TearDown() override {
    for (const int Kind : {4, 5, 8}) RegisterBackEnd(Kind, {});
    RemoteTest::TearDown();
  }
  std::vector<int32_t> Made;
};

TEST_F(Traverser, FactoryByProtocolKind) {
  struct Case {
    int32_t Kind, Stored;
    const char* Type;
  };
  for (const Case& C : std::vector<Case>{{-1, -1, "CIS"},
                                         {0, 0, "CIS"},
                                         {1, 1, "ICS"},
                                         {2, 2, "Indy10"},
                                         {15, 15, "CIS"},
                                         {7, 4, "fake"},
                                         {5, 5, "fake"}}) {
    SCOPED_TRACE(C.Kind);
    tNxFTPFolderTraverse T(C.Kind, nullptr);
    EXPECT_EQ(T.ProtocolKind, C.Stored);
    EXPECT_EQ(T.BackEnd->Owner, &T);
    const std::string Type = dynamic_cast<TdmSyncFTP_CIS*>(T.BackEnd.get())      ? "CIS"
                             : dynamic_cast<TdmSyncFTP_ICS*>(T.BackEnd.get())    ? "ICS"
                             : dynamic_cast<TdmSyncFTP_Indy10*>(T.BackEnd.get()) ? "Indy10"
                             : dynamic_cast<FakeBackEnd*>(T.BackEnd.get())       ? "fake"
                                                                                 : "?";
    EXPECT_EQ(Type, C.Type);
    EXPECT_FALSE(T.IsSpecialProtocol());
    EXPECT_FALSE(T.IsHTTPListingBackEnd());
  }
  EXPECT_EQ(Made, (std::vector<int32_t>{4, 5}));
  // SFTP is registered with the remote sides; a kind nobody registered
  // raises.
  EXPECT_NE(dynamic_cast<TdmSyncFTP_SecureBlackBox*>(tNxFTPFolderTraverse(3, nullptr).BackEnd.get()), nullptr);
  try {
    tNxFTPFolderTraverse T(13, nullptr);
    ADD_FAILURE() << "kind 13 has no back-end here";
  } catch (const ENxFTPError& E) {
    EXPECT_STREQ(E.what(), "No back-end for protocol kind 13");
  }
}

TEST_F(Traverser, GoogleDocsRaisesOnlyItsOwnRetryLimit) {
  TestRunProfile Profile;
  tNxFTPFolderTraverse Docs(8, &Profile);
  tNxFTPFolderTraverse Ftp(0, &Profile);
  EXPECT_EQ(FTPRetries.load(), 2);
  EXPECT_EQ(Docs.RetryLimit(), 10);
  EXPECT_EQ(Ftp.RetryLimit(), 2);
  EXPECT_TRUE(Profile.AutoResume);
  EXPECT_TRUE(Profile.GoogleDocsDestination);
  FTPRetries = 12;
  EXPECT_EQ(Docs.RetryLimit(), 12);
}

TEST_F(Traverser, CapabilityAnswers) {
  struct Case {
    TCanSetTimestamp Answer;
    int32_t Mode;
    bool Strict, Expected;
  };
  tNxFTPFolderTraverse T(5, nullptr);
  auto& Fake = dynamic_cast<FakeBackEnd&>(*T.BackEnd);
  for (const Case& C : std::vector<Case>{{cstMight, 0, false, true},
                                         {cstMight, 0, true, false},
                                         {cstProbably, 0, true, true},
                                         {cstNot, 1, false, true},
                                         {cstNotAtAll, 1, false, false},
                                         {cstNotAtAll, 0, false, false}}) {
    SCOPED_TRACE(std::to_string(C.Answer) + "/" + std::to_string(C.Mode) + (C.Strict ? " strict" : ""));
    Fake.Timestamps = C.Answer;
    T.Settings.SyncTimestamps = C.Mode;
    EXPECT_EQ(T.CanSetTimestamp(C.Strict), C.Expected);
  }

  // A back-end that cannot switch leaves the passive flag; FTP inverts it
  // each time, and its client with it.
  T.Settings.Passive = true;
  EXPECT_FALSE(T.SwitchToAlternateMode());
  EXPECT_TRUE(T.Settings.Passive);
  tNxFTPFolderTraverse Ftp(0, nullptr);
  Ftp.Settings.Passive = true;
  auto& Client = *dynamic_cast<TdmSyncFTP_Synapse&>(*Ftp.BackEnd).FTPClient;
  const bool Before = Client.PassiveMode;
  EXPECT_TRUE(Ftp.SwitchToAlternateMode());
  EXPECT_FALSE(Ftp.Settings.Passive);
  EXPECT_NE(Client.PassiveMode, Before);
  EXPECT_TRUE(Ftp.SwitchToAlternateMode());
  EXPECT_TRUE(Ftp.Settings.Passive);
  EXPECT_TRUE(Ftp.HasOptionalFeature1());
  EXPECT_TRUE(Ftp.HasOptionalFeature2());
  EXPECT_FALSE(Ftp.SupportsRename()) << "FTP renames only when the settings say the server can";

  int64_t Time = 1, Size = 1;
  EXPECT_FALSE(Ftp.GetStorageInfo(Time, Size));
  EXPECT_EQ(Time, 0);
  Ftp.LastEntryTime = int64_t{1} << 40;
  EXPECT_TRUE(Ftp.GetStorageInfo(Time, Size));

  Ftp.BackEnd.reset();
  EXPECT_FALSE(Ftp.CanSetTimestamp(false));
  EXPECT_FALSE(Ftp.HasOptionalFeature1());
  EXPECT_FALSE(Ftp.SwitchToAlternateMode());
  EXPECT_EQ(Ftp.GetRemoteFreeSpace(), -1);
  EXPECT_TRUE(tNxFTPFolderTraverse::ChecksumProgressRelay(nullptr, &Ftp, 0, 0));
}

class Utf8Store : public FakeBackEnd {
 public:
  bool AlwaysUTF8Names() override { return true; }
};

TEST_F(Traverser, NameEncoding) {
  struct Case {
    int32_t Flags;
    bool Utf8Store;
    WideString Local;
    std::string Server;
  };
  tNxFTPFolderTraverse T(5, nullptr);
  T.CustomReplacements = std::make_unique<std::vector<WideString>>(std::vector<WideString>{u"x", u"y", u"z"});
  for (const Case& C :
       std::vector<Case>{{0x30, false, u"a\u00F7b\u00D7c", "a:b*c"},  // colon replacement, Mac Roman
                         {0x31, false, u"\u00E9:", "\xC3\xA9:"},      // a local ":" is a ":" on the server too
                         {0x21, false, u"a\u00F7b",
                          "a\xC3\xB7"
                          "b"},                                        // 0x20 without 0x10: no replacement
                         {0x111, false, u"xz", "yz"},                  // only the pair x -> y; z is alone
                         {0x0, false, u"\u00E9t\u00E9", "\x8Et\x8E"},  // Mac Roman
                         {0x0, false, u"\u4E2D", "\xE4\xB8\xAD"},      // not in Mac Roman: UTF-8 stays
                         {0x80, true, u"\u00E9", "\xE9"},              // Latin-1 wins over the store's UTF-8
                         {0x0, true, u"\u00E9", "\xC3\xA9"},           // the store's UTF-8 without 0x80
                         {0x80, false, u"\u4E2D", "\xE4\xB8\xAD"},     // not in code page 1252: UTF-8 stays
                         {0x1, false, u"", ""}}) {
    SCOPED_TRACE(std::to_string(C.Flags) + " " + WideToUtf8(C.Local));
    T.BackEnd = C.Utf8Store ? std::unique_ptr<TdmSyncFTP_Base>(std::make_unique<Utf8Store>())
                            : std::unique_ptr<TdmSyncFTP_Base>(std::make_unique<FakeBackEnd>());
    T.Settings.Flags = C.Flags;
    EXPECT_EQ(T.EncodeRemoteName(C.Local), C.Server);
    // Bytes left in UTF-8 by a failed conversion read back in the server's set.
    const bool RoundTrip = C.Flags != 0x31 && C.Local != u"\u4E2D";
    if (RoundTrip) {
      EXPECT_EQ(T.DecodeRemoteName(C.Server), C.Local);
    }
  }
  // A pair whose server form holds its local form replaces once.
  T.CustomReplacements = std::make_unique<std::vector<WideString>>(std::vector<WideString>{u"a", u"aa"});
  T.Settings.Flags = 0x111;
  EXPECT_EQ(T.EncodeRemoteName(u"banana"), "baanana");
  EXPECT_EQ(T.DecodeRemoteName("baanana"), u"banana");
  T.Settings.Flags = 0x101;
  EXPECT_EQ(T.EncodeRemoteName(u"banana"), "banana") << "0x100 needs 0x10";

  // Bytes that are no UTF-8 on a UTF-8 server are read as Mac Roman.
  nettest::ProtocolLog Log(Dir);
  T.Settings.Flags = 0x1;
  EXPECT_EQ(T.DecodeRemoteName("\x8E"), u"\u00E9");
  const std::string Text = Log.Text();
  EXPECT_NE(Text.find("Decoding \x8E -> \xC3\xA9"), std::string::npos);
  EXPECT_NE(Text.find("Normalized for Tarv -> \xC3\xA9"), std::string::npos);
}

// Enumeration over the fake back-end's listing texts.
class Enumeration : public Traverser {
 protected:
  void SetUp() override {
    Traverser::SetUp();
    T = std::make_unique<tNxFTPFolderTraverse>(5, nullptr);
    Fake = dynamic_cast<FakeBackEnd*>(T->BackEnd.get());
    TFTPSettings S;
    S.Flags = 1;
    ASSERT_TRUE(
        T->Connect(u"ftp://h/", true, S, nullptr, nullptr, false, false, true, false, false, false, false, false));
  }
  std::vector<std::string> List(const std::string& Path, uint32_t Attr, int32_t* Code = nullptr) {
    std::vector<std::string> Out;
    PDirType E = nullptr;
    int32_t Rc = T->FindFirst(Utf8ToWide(Path), Attr, E, true);
    while (Rc == 0) {
      Out.push_back(WideToUtf8(E->Name) + "/" + std::to_string(E->Attributes) + "/" + std::to_string(E->Size) +
                    (E->NameFlags & 0x8000 ? "/inexact" : ""));
      Rc = T->FindNext(E);
    }
    T->FindClose(E);
    if (Code) *Code = Rc;
    return Out;
  }
  std::unique_ptr<tNxFTPFolderTraverse> T;
  FakeBackEnd* Fake = nullptr;
};

TEST_F(Enumeration, FlatListing) {
  Fake->Plain["/"] =
      "-rw-r--r-- 1 u g 3 Jan 01 2020 a\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 d1\n"
      "-rw-r--r-- 1 u g 4 Jan 01 2020 .profile\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 d2\n"
      "lrwxrwxrwx 1 u g 5 Jan 01 2020 l -> a\n";
  T->Settings.ListCommand = 1;
  Fake->Settings.ListCommand = 1;
  int32_t Code = 0;
  EXPECT_EQ(List("/*", 0x27, &Code),
            (std::vector<std::string>{"a/32/3/inexact", ".profile/34/4/inexact", "l/64/5/inexact"}));
  EXPECT_EQ(Code, 18);
  EXPECT_EQ(List("/.profile", 0x37), (std::vector<std::string>{".profile/34/4/inexact"}));
  EXPECT_EQ(List("/nothing", 0x37, &Code), std::vector<std::string>{});
  EXPECT_EQ(Code, 18) << "a name lookup that finds nothing is 18, a folder listing 2";
  Fake->Plain["/empty"] = "";
  List("/empty/*", 0x37, &Code);
  EXPECT_EQ(Code, 2);
}

// A file listed without a size is there all the same: it is no missing file
// (which could plan a copy over it or its deletion on the other side).
TEST_F(Enumeration, AFileListedWithoutASizeExists) {
  Fake->Plain["/"] =
      "-rw-r--r-- 1 u g 3 Jan 01 2020 sized\n"
      "-rw-r--r-- 1 u g 0 Jan 01 2020 unsized\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 d\n";
  Fake->UnknownSizes = {"unsized", "d"};
  T->Settings.ListCommand = Fake->Settings.ListCommand = 1;
  EXPECT_EQ(List("/*", 0x37), (std::vector<std::string>{"sized/32/3/inexact", "unsized/32/-1/inexact", "d/16/-1/inexact"}));
  EXPECT_TRUE(T->FileExists(u"/unsized", false, 1));
  EXPECT_TRUE(T->FileExists(u"/sized", false, 1));
  EXPECT_FALSE(T->FileExists(u"/missing", false, 1));
  EXPECT_FALSE(T->FileExists(u"/d", false, 1)) << "a folder is no file";
  EXPECT_TRUE(T->FileExists(u"/d", true, 1));
}

TEST_F(Enumeration, RecursiveListingServesEveryFolderFromOneFetch) {
  Fake->Recursive["/a"] =
      "-rw-r--r-- 1 u g 1 Jan 01 2020 x.txt\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 b\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 c\n"
      "\n./b:\n"
      "-rw-r--r-- 1 u g 2 Jan 01 2020 y.txt\n"
      "\n./c:\n"
      "-rw-r--r-- 1 u g 3 Jan 01 2020 z.txt\n";
  EXPECT_EQ(List("/a/*", 0x37), (std::vector<std::string>{"x.txt/32/1/inexact", "b/16/0/inexact", "c/16/0/inexact"}));
  ASSERT_TRUE(T->BackEnd->ListingIsRecursive());
  const size_t Fetches = Fake->Commands.size();
  EXPECT_EQ(List("/a/b/*", 0x37), (std::vector<std::string>{"y.txt/32/2/inexact"}));
  EXPECT_EQ(List("/a/c/*", 0x27), (std::vector<std::string>{"z.txt/32/3/inexact"}));
  EXPECT_EQ(Fake->Commands.size(), Fetches) << "no second fetch";
  EXPECT_EQ(List("/a/c/z.txt", 0x37), (std::vector<std::string>{"z.txt/32/3/inexact"}));
}

// Names are checked as they are served: " .." passes the back-end's check
// and becomes ".." only once the traverser trims it.
TEST_F(Enumeration, NamesThatBecomeDotsOnTheWayAreLeftOut) {
  testsupport::ScopedRunLog Log(Dir.Sub("run.log"));
  Fake->Plain["/"] =
      "-rw-r--r-- 1 u g 1 Jan 01 2020  ..\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020  .\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 .. \n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020    \n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 .\n"
      "-rw-r--r-- 1 u g 3 Jan 01 2020 ok\n";
  T->Settings.ListCommand = Fake->Settings.ListCommand = 1;
  EXPECT_EQ(List("/*", 0x37), (std::vector<std::string>{"ok/32/3/inexact"}));
  // A folder known only from the paths of a recursive listing, as served by
  // back-ends without folders, is checked the same way.
  Fake->Folders = false;
  Fake->Recursive["/"] =
      "-rw-r--r-- 1 u g 1 Jan 01 2020 x.txt\n"
      "\n./a:\n"
      "-rw-r--r-- 1 u g 2 Jan 01 2020 y.txt\n"
      "\n./ ..:\n"
      "-rw-r--r-- 1 u g 3 Jan 01 2020 z.txt\n";
  T->Settings.ListCommand = Fake->Settings.ListCommand = 0;
  const std::vector<std::string> Root = List("/*", 0x37);
  ASSERT_EQ(Root.size(), 2u) << ::testing::PrintToString(Root);
  EXPECT_EQ(Root[0], "x.txt/32/1/inexact");
  EXPECT_EQ(Root[1].substr(0, 5), "a/16/");  // no ".." beside it
  const std::string Text = Log.Text();
  // Logged as listed, blanks and all.
  for (const char* Name : {"\" ..\"", "\" .\"", "\".. \"", "\"   \""}) {
    EXPECT_NE(Text.find(std::string("left out (it could lead outside the listed folder): ") + Name), std::string::npos)
        << Name << "\n" << Text;
  }
}

// A removal the server refused counts as done only when a listing of the
// folder, asked after the refusal, succeeded and lacks the name: not when
// the listing failed, was refused or was cut short, and not from the run's
// earlier recursive listing, which cannot show a file made since.
TEST_F(Enumeration, ARefusedRemovalIsDoneOnlyWhenAFreshListingLacksTheName) {
  const std::string Before = "-rw-r--r-- 1 u g 1 Jan 01 2020 x.txt\n";
  const std::string WithNew = Before + "-rw-r--r-- 1 u g 2 Jan 01 2020 new.txt\n";
  struct Case {
    const char* Name;
    const char* File;
    std::string Folder;  // the listing of /a after the refusal ("" none: 550)
    bool Truncated;
    bool Done;
  };
  for (const Case& C : std::vector<Case>{{"still listed", "x.txt", Before, false, false},
                                         {"listed without it", "x.txt", "-rw-r--r-- 1 u g 2 Jan 01 2020 y\n", false, true},
                                         {"listing refused", "x.txt", "", false, false},
                                         {"listing cut short", "x.txt", Before, true, false},
                                         {"made after the recursive listing", "new.txt", WithNew, false, false}}) {
    SCOPED_TRACE(C.Name);
    Fake->Recursive["/"] = "drwxr-xr-x 2 u g 0 Jan 01 2020 a\n\n./a:\n" + Before;
    Fake->Plain.clear();
    Fake->TruncateEverything = false;
    Fake->RefusedDeletes = {C.File};
    T->Settings.ListCommand = Fake->Settings.ListCommand = 0;
    ASSERT_EQ(List("/*", 0x37), (std::vector<std::string>{"a/16/0/inexact"}));
    ASSERT_TRUE(T->BackEnd->ListingIsRecursive());
    if (!C.Folder.empty()) Fake->Plain["/a"] = C.Folder;
    Fake->TruncateEverything = C.Truncated;
    bool Deleted = true;
    EXPECT_EQ(T->Delete(Utf8ToWide(std::string("/a/") + C.File), Deleted), C.Done);
    EXPECT_FALSE(Deleted);
    if (!C.Done) EXPECT_NE(T->LastErrorText.find("Permission denied"), std::string::npos) << T->LastErrorText;
  }
}

TEST_F(Enumeration, ListedTimes) {
  testsupport::ScopedTimeZone Zone("Etc/GMT+2");  // UTC-2: the local offset is -120 minutes
  const TDateTime Day = EncodeDate(2010, 5, 1);
  const TDateTime DateOnly = Day + EncodeTime(0, 0, 30, 0);
  EXPECT_FALSE(tNxFTPFolderTraverse::HasTimeOfDay(DateOnly));
  EXPECT_FALSE(tNxFTPFolderTraverse::HasTimeOfDay(Day + EncodeTime(0, 0, 0, 999)));
  EXPECT_TRUE(tNxFTPFolderTraverse::HasTimeOfDay(Day + EncodeTime(12, 0, 0, 0)));

  T->Settings.Flags = 0x200;
  T->Settings.ListingTimezoneOffset = 120;
  const double Ms = 10000;  // file time units of a millisecond
  EXPECT_NEAR(T->ListingTimeToFileTime(DateOnly), DateTimeToFileTimeRaw(Day + 2.0 / 24), Ms)
      << "the offset undoes the local zone: the date moves with it";
  T->Settings.ListingTimezoneOffset = 60;
  EXPECT_EQ(T->ListingTimeToFileTime(DateOnly), DateTimeToFileTimeRaw(Day)) << "a date alone stays at midnight";
  EXPECT_NEAR(T->ListingTimeToFileTime(Day + 0.5), DateTimeToFileTimeRaw(Day + 0.5 + 1.0 / 24), Ms);
  T->Settings.Flags = 0;
  T->Settings.ListingTimezoneOffset = 0;
  EXPECT_NEAR(T->ListingTimeToFileTime(Day + 0.5), DateTimeToFileTimeRaw(Day + 0.5 + 2.0 / 24), Ms)
      << "local listing times become UTC";
  // A whole second listed stays a whole second, whatever the day fraction's
  // rounding error (12:00:00 never becomes 11:59:59.999999).
  int Off = 0;
  for (int Second = 0; Second < 86400; Second += 7)
    if (T->ListingTimeToFileTime(EncodeDate(2026, 12, 14) + Second / 86400.0) % 10000000 != 0) ++Off;
  EXPECT_EQ(Off, 0);

  // An impossible listed time becomes 1899-12-30.
  Fake->Plain["/"] = "-rw-r--r-- 1 u g 3 Jan 01 2020 a\n";
  T->Settings.ListCommand = Fake->Settings.ListCommand = 1;
  PDirType E = nullptr;
  ASSERT_EQ(T->FindFirst(u"/*", 0x37, E), 0);
  Fake->Listing->Items[0].ModifiedDate = -5;
  Fake->Listing->Items[0].Size = -7;
  T->ListingCursor = 0;
  ASSERT_EQ(T->FindNext(E), 0);
  EXPECT_NEAR(E->ModificationTime, DateTimeToFileTimeRaw(0.0 + 2.0 / 24), Ms);
  EXPECT_EQ(E->Size, -1);
  T->FindClose(E);
}

}  // namespace

namespace {

using namespace ftptest;

// A stream that claims more bytes than it delivers.
class ShortStream : public TMemoryStream {
 public:
  int64_t GetSize() override { return TMemoryStream::GetSize() + 10; }
};

TEST_F(Traverser, BaseClassServices) {
  FakeBackEnd Alone;
  EXPECT_EQ(Alone.GetProfile(), nullptr);
  EXPECT_EQ(Alone.GetFileCopy(), nullptr);
  Alone.DoStatus(u"no owner", true);
  Alone.DoWork(1, 5, 0);
  EXPECT_EQ(Alone.GetFreeSpace(), -1);

  for (const auto& [Text, Level] : std::vector<std::pair<std::string, int32_t>>{{"abc", 0}, {"", 0}, {" 3 ", 3}}) {
    SetMain("MinRecursionLevel", Text);
    EXPECT_EQ(FakeBackEnd().MinRecursionLevel, Level) << Text;
  }

  TMemoryStream Empty;
  Alone.CheckSourceStreamReadable(Empty);
  EXPECT_EQ(Empty.Position(), 0);
  TMemoryStream Fifty;
  const std::string Bytes(50, 'x');
  Fifty.WriteBuffer(Bytes.data(), 50);
  Fifty.SetPosition(40);
  Alone.CheckSourceStreamReadable(Fifty);
  EXPECT_EQ(Fifty.Position(), 40);
  ShortStream Short;
  Short.WriteBuffer(Bytes.data(), 50);
  try {
    Alone.CheckSourceStreamReadable(Short);
    ADD_FAILURE() << "a short read";
  } catch (const ENxFTPAccessDenied& E) {
    EXPECT_EQ(std::string(E.what()).rfind("CANNOT OPEN SOURCE FILE: ", 0), 0u);
  }

  // Recovery reconnects only a session that is gone.
  tNxFTPFolderTraverse T(5, nullptr);
  auto& Fake = dynamic_cast<FakeBackEnd&>(*T.BackEnd);
  Fake.FTPConnect(0, true, false);
  Fake.CurrentFolder = "/kept";
  Fake.FTPRecover();
  EXPECT_EQ(Fake.CurrentFolder, "/kept");
  Fake.FTPDisconnect();
  Fake.FTPRecover();
  EXPECT_TRUE(Fake.FTPConnected());
  // From another thread a status text waits for the main thread.
  std::thread([&] { Fake.DoStatus(u"Listing /x", false); }).join();
  EXPECT_EQ(T.PendingStatusText, u"Listing /x");
  EXPECT_TRUE(T.StatusPending);
  PDirType None = nullptr;
  T.FindClose(None);
  EXPECT_FALSE(T.StatusPending);
}

class RecordingLabel : public TNxStatusLabel {
 public:
  void SetCaptionW(const WideString& Text) override { Caption = Text; }
  void Repaint() override { ++Repaints; }
  WideString Caption;
  int Repaints = 0;
};

class RecordingProgressWindow : public TFProgress {
 public:
  bool IsVisible() const override { return Visible; }
  void SetCaptionW(const WideString&) override {}
  void SetFileLabelW(const WideString& Text) override { FileLabel = Text; }
  void StartProgress(int32_t, bool, bool, bool) override {}
  int32_t Position() const override { return 0; }
  void UpdateProgress(int32_t) override {}
  void HideProgress(bool) override {}
  bool Visible = true;
  WideString FileLabel;
};

// Where a back-end's status text goes: a handed-over label at once, else
// the shared progress window while it shows; the start and end of a
// transfer, and every text of a thread-runner process, only reach the log.
TEST_F(Traverser, StatusTexts) {
  tNxFTPFolderTraverse T(5, nullptr);
  auto& Fake = dynamic_cast<FakeBackEnd&>(*T.BackEnd);
  RecordingProgressWindow Window;
  SetProgressWindowGetter([&Window] { return &Window; });
  // The shared window is the user-interface thread's.
  const bool WasMain = ThreadLogContext.IsMainThread;
  ThreadLogContext.IsMainThread = true;
  RecordingLabel Label;

  T.StatusLabel = &Label;
  Fake.DoStatus(u"Connecting", false);
  EXPECT_EQ(Label.Caption, u"Connecting");
  EXPECT_EQ(Label.Repaints, 1);
  EXPECT_FALSE(T.StatusPending);
  for (const char16_t* Quiet : {u"Starting FTP transfer", u"Transfer complete"}) {
    Fake.DoStatus(Quiet, false);
    EXPECT_EQ(Label.Caption, u"Connecting") << WideToUtf8(Quiet);
  }
  const WideString Long(300, u'n');
  Fake.DoStatus(Long, false);
  EXPECT_EQ(Label.Caption, Long.substr(0, 255));

  T.StatusLabel = nullptr;
  Fake.DoStatus(u"Listing /a", false);
  EXPECT_EQ(Window.FileLabel, u"Listing /a");
  Window.Visible = false;
  Fake.DoStatus(u"Listing /b", false);
  EXPECT_EQ(Window.FileLabel, u"Listing /a") << "a hidden window is left alone";
  Window.Visible = true;
  NoUserInterface2 = true;
  T.StatusLabel = &Label;
  Fake.DoStatus(u"Listing /c", false);
  NoUserInterface2 = false;
  EXPECT_EQ(Window.FileLabel, u"Listing /a");
  EXPECT_EQ(Label.Caption, Long.substr(0, 255));
  SetProgressWindowGetter({});
  ThreadLogContext.IsMainThread = WasMain;
}

}  // namespace
