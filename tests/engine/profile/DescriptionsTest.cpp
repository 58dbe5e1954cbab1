// Profile descriptions in plain text and HTML, last-run and success texts,
// listing commands, logins in URLs and their protected stored form, the
// path-selection test and the small converters.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/profile/SideScheme.h"
#include "engine/profile/SyncProfileBaseClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "tests/engine/profile/TestProfile.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

std::string U(const WideString& S) { return WideToUtf8(S); }

std::string ShortDate(TDateTime D) { return FormatDateTime("ddddd", D); }
std::string LongTime(TDateTime D) { return FormatDateTime("tt", D); }
std::string ShortTime(TDateTime D) { return FormatDateTime("t", D); }

const std::string M = "{.:CRED:.}";

class DescriptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetScheduleClock([this] { return Now; });
    P.LeftToRight = true;
    P.RightToLeft = true;
    P.LeftPath = u"/data/left";
    P.ExpandedLeftPath = u"/data/left";
    P.RightPath = Utf8ToWide("ftp://bob:s3cret" + M + "host/backup");
    P.ExpandedRightPath = P.RightPath;
  }
  void TearDown() override { SetScheduleClock(nullptr); }

  TDateTime Now = EncodeDate(2011, 5, 4) + EncodeTime(10, 0, 0, 0);
  TestProfile P{u"Photos"};
};

}  // namespace

TEST_F(DescriptionsTest, PlainTextWithSchedules) {
  struct Case {
    std::string Name;
    int32_t Days, Hours, Mins, Secs;
    bool Monthly, Logout;
    TDateTime Next;
    std::string Paragraph;
  };
  const TDateTime Orig = EncodeDate(2011, 1, 1) + EncodeTime(9, 15, 0, 0);
  const std::vector<Case> Cases = {
      {"hours and minutes", 0, 1, 30, 0, false, false, 0, "Run Every 1 Hours 30 Minutes \r\n\r\n"},
      {"a minute", 0, 0, 1, 0, false, false, 0, "Run Every Minute\r\n\r\n"},
      {"seconds", 0, 0, 0, 20, false, false, 0, "Run Every 20 Seconds\r\n\r\n"},
      {"daily, next ahead", 1, 0, 0, 0, false, false, Now + 1,
       "Run Daily At " + ShortTime(Orig) + " (next: " + ShortDate(Now + 1) + ")\r\n\r\n"},
      {"daily, next past", 1, 0, 0, 0, false, false, Now - 1, "Run Daily At " + ShortTime(Orig) + "\r\n\r\n"},
      {"monthly", 1, 0, 0, 0, true, false, 0, "Run Monthly\r\n\r\n"},
      {"at logout", 1, 0, 0, 0, true, true, 0, "Run Profile Upon Logout\r\n\r\n"},
      {"every 3 days", 3, 0, 0, 0, false, false, 0, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    P.ScheduledNormally = true;
    P.Days = C.Days, P.Hours = C.Hours, P.Mins = C.Mins, P.Secs = C.Secs;
    P.Monthly = C.Monthly;
    P.RunUponShutDown = C.Logout;
    P.OrigTimeOfDay = Orig;
    P.NextDateTime = C.Next;
    WideString Text;
    P.GetDescription(Text, true, false);
    EXPECT_EQ(U(Text), "Name: Photos\r\nL <> R\r\n" + C.Paragraph +
                           "LEFT SIDE : /data/left\r\nRIGHT SIDE: ftp://host/backup\r\n");
  }
  // Without IncludeSchedule, or unscheduled, no paragraph.
  WideString Text;
  P.GetDescription(Text, false, false);
  EXPECT_EQ(Text.find(u"Run "), WideString::npos);
}

TEST_F(DescriptionsTest, DirectionsAndLastRun) {
  WideString Text;
  P.RightToLeft = false;
  P.GetDescription(Text, false, true);  // LastRun 0: no block
  EXPECT_EQ(U(Text), "Name: Photos\r\nL -> R\r\nLEFT SIDE : /data/left\r\nRIGHT SIDE: ftp://host/backup\r\n");
  P.LeftToRight = false;
  P.LastRun = Now - 1;
  P.LastRunResult = u"Success";
  P.GetDescription(Text, false, true);
  EXPECT_NE(U(Text).find("L <- R\r\nLast Run: " + ShortDate(Now - 1) + ", " + LongTime(Now - 1) +
                         "\r\nResult: Success\r\n\r\nLEFT SIDE"),
            std::string::npos)
      << U(Text);

  std::string Arrow;
  struct Case {
    bool L2R, R2L;
    std::string Want;
  };
  for (const Case& C : std::vector<Case>{{true, true, "<->"}, {true, false, "-->"}, {false, true, "<--"}, {false, false, " & "}}) {
    P.LeftToRight = C.L2R;
    P.RightToLeft = C.R2L;
    P.DirectionArrow(Arrow);
    EXPECT_EQ(Arrow, C.Want);
  }
}

TEST_F(DescriptionsTest, HtmlShowsNoLoginAndEscapes) {
  P.Name = u"A & <B>";
  P.LeftPath = Utf8ToWide("sftp://ann:pw1" + M + "h1/in");
  P.ScheduledNormally = true;
  P.Days = 1;
  P.OrigTimeOfDay = EncodeTime(9, 15, 0, 0);
  P.NextDateTime = Now + 1;
  P.LastRun = Now - 1;
  P.LastRunResult = u"<ok>";
  WideString Text;
  P.GetDescriptionHTML(Text, true);
  EXPECT_EQ(U(Text), "Profile Name: A &amp; &lt;B&gt;<br>Synchronize<br><br>Run Daily At " +
                         ShortTime(P.OrigTimeOfDay) + " (next: " + ShortDate(Now + 1) + ")<br><br>Last run on " +
                         ShortDate(Now - 1) + " at " + LongTime(Now - 1) +
                         "<br>Result: &lt;ok&gt;<br><br>LEFT: sftp://h1/in<br>RIGHT SIDE: ftp://host/backup<br>");
  EXPECT_EQ(Text.find(u"pw1"), WideString::npos);
  EXPECT_EQ(Text.find(u"s3cret"), WideString::npos);
  // The daily line needs a whole-day schedule in HTML.
  P.Hours = 2;
  P.GetDescriptionHTML(Text, true);
  EXPECT_EQ(Text.find(u"Run Daily"), WideString::npos);
  P.RightToLeft = false;
  P.GetDescriptionHTML(Text, false);
  EXPECT_NE(Text.find(u"<br>Copy<br><br>LEFT"), WideString::npos) << U(Text);
}

TEST_F(DescriptionsTest, LeftFolderLists) {
  SavedEnvironment Env{"HOME"};
  ::setenv("HOME", "/home/ann", 1);
  P.LeftPath = u"*";
  P.ExpandedLeftPath = u"*";
  // Items of the selection text are written with "\"; "/" parts the sides.
  P.SubfolderSelections = u"\"\\srv\\My Photos\"";
  WideString Text;
  P.GetDescription(Text, false, false);
  EXPECT_NE(U(Text).find("LEFT SIDE : /srv/My Photos\r\nRIGHT"), std::string::npos) << U(Text);
  P.SubfolderSelections = u"\\home\\ann\\Documents*,\\srv\\b";
  P.GetDescription(Text, false, false);
  EXPECT_NE(U(Text).find("LEFT FOLDERS:\r\nMy Documents\r\n/srv/b\r\n\r\nRIGHT"), std::string::npos) << U(Text);
  P.GetDescriptionHTML(Text, false);
  EXPECT_NE(U(Text).find("LEFT FOLDERS:<br>My Documents<br>/srv/b<br><br>RIGHT"), std::string::npos) << U(Text);
}

TEST_F(DescriptionsTest, StatusTexts) {
  WideString Text;
  P.LastRun = 37750;
  P.GetLastRunText(Text);
  EXPECT_EQ(U(Text), "Last Run: never");
  P.LastRun = Now;
  P.LastRunResult = u"Success";
  P.GetLastRunText(Text);
  EXPECT_EQ(U(Text), "Last Run: " + ShortDate(Now) + " " + LongTime(Now) + " (Success)");
  P.LastRunResult = u"Running";
  P.GetLastRunText(Text);
  EXPECT_EQ(U(Text), "Last Run: " + ShortDate(Now) + " " + LongTime(Now));

  P.LastSuccessfulRun = Now - EncodeTime(2, 0, 0, 0);  // the same day
  P.GetLastSuccessText(Text);
  EXPECT_EQ(U(Text), "");
  P.LastSuccessfulRun = Now - 3;
  P.GetLastSuccessText(Text);
  EXPECT_EQ(U(Text), "Last Success: " + ShortDate(Now - 3));

  P.SetCheckPoint(std::string("Copying"));
  std::string CheckPoints;
  P.GetCheckPointsText(CheckPoints);
  EXPECT_EQ(CheckPoints, "Checkpoints: Copying/" + GlobalCheckPoint());

  EXPECT_FALSE(P.IsExactMirror());
  P.ExactMirrorReplacesNewerFiles = true;
  EXPECT_TRUE(P.IsExactMirror());

  struct Hours {
    double In;
    int32_t Want;
  };
  for (const Hours& H : std::vector<Hours>{{1.5, 5400}, {1.0 / 7200, 1}, {-1.0 / 7200, -1}, {-0.25, -900}}) {
    P.HoursOld = H.In;
    EXPECT_EQ(P.HoursOldInSeconds(), H.Want) << H.In;
  }
  P.HoursOld = 1e9;
  EXPECT_THROW(P.HoursOldInSeconds(), ERangeError);
}

TEST_F(DescriptionsTest, ListingCommands) {
  struct Case {
    int32_t Mode;
    bool Subfolders;
    std::string Command;
    bool Recursive;
  };
  for (const Case& C : std::vector<Case>{{1, true, "LIST -al", false},
                                         {2, true, "LIST -alR", true},
                                         {2, false, "LIST -al", false},
                                         {3, true, "LS -al", false},
                                         {4, true, "LS -alR", true},
                                         {4, false, "LS -al", false},
                                         {7, true, "LIST", false},
                                         {0, true, "LIST -alR", true},
                                         {0, false, "LIST -al", false},
                                         {6, false, "LIST -alR", true},
                                         {-3, true, "LIST -alR", true}}) {
    SCOPED_TRACE(C.Mode);
    P.Subfolders = C.Subfolders;
    WideString Command;
    bool Recursive = !C.Recursive;
    GetFTPListCommand(Command, C.Mode, Recursive, &P);
    EXPECT_EQ(U(Command), C.Command);
    EXPECT_EQ(Recursive, C.Recursive);
  }
  WideString Command;
  bool Recursive = false;
  GetFTPListCommand(Command, 5, Recursive, nullptr);
  EXPECT_EQ(U(Command), "LIST -alR");
  EXPECT_TRUE(Recursive);

  // Mode 5 reads the program setting once and keeps it with the profile.
  testsupport::ScopedTempDir Dir;
  TNxMemIniFile Store(Utf8ToWide(Dir.Sub("settings.ini")));
  ThreadSettingsStore = &Store;
  Store.WriteString("Main", "FTPCommand", "LS -alR");
  P.Subfolders = false;
  GetFTPListCommand(Command, 5, Recursive, &P);
  EXPECT_EQ(U(Command), "LS -alR");
  EXPECT_TRUE(Recursive);  // "LR" in its upper-case form
  Store.WriteString("Main", "FTPCommand", "NLST");
  GetFTPListCommand(Command, 5, Recursive, &P);
  EXPECT_EQ(U(Command), "LS -alR");  // the cached command
  TestProfile Fresh(u"F");
  Store.WriteString("Main", "FTPCommand", "");
  GetFTPListCommand(Command, 5, Recursive, &Fresh);
  EXPECT_EQ(U(Command), "LIST");
  EXPECT_FALSE(Recursive);
  ThreadSettingsStore = nullptr;

  for (auto [In, Want] : std::vector<std::pair<int32_t, int32_t>>{{-1, 7}, {0, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 7}, {9, 7}}) {
    int32_t Mode = In;
    NonRecursiveListingMode(Mode);
    EXPECT_EQ(Mode, Want) << In;
  }
}

TEST_F(DescriptionsTest, LoginsInUrlsAndStoredPaths) {
  EXPECT_EQ(U(InsertCredentialsIntoURL(u"ftp://old:pw@host/dir/x", u"ann", u"pw")), "ftp://ann:pw" + M + "host/dir/x");
  EXPECT_EQ(U(InsertCredentialsIntoURL(u"sftp://host", u"ann", u"pw")), "sftp://ann:pw" + M + "host");
  EXPECT_TRUE(URLHasUserAndPassword(Utf8ToWide("ftp://ann:pw" + M + "host/x")));
  EXPECT_FALSE(URLHasUserAndPassword(Utf8ToWide("ftp://ann" + M + "host/x")));
  EXPECT_FALSE(URLHasUserAndPassword(u"/local/ann:pw"));

  // Protected and back; the stored form holds no plain login.
  const std::string LongTail(400, 'd');
  for (const std::string& Plain : std::vector<std::string>{"ftp://ann:pw" + M + "host/x", "sftp://j\xC3\xBCrgen:p\xC3\xA4ss" + M + "h/" + LongTail,
                                   "ftp://u:\xE6\x97\xA5\xE6\x9C\xAC" + M + "h/x"}) {
    SCOPED_TRACE(Plain);
    WideString Stored, Back;
    EncodeStoredCredentials(Stored, Utf8ToWide(Plain), true);
    EXPECT_EQ(Stored.find(u"{CRDB}"), Plain.find("://") + 3);
    EXPECT_EQ(Stored.find(Utf8ToWide(Plain.substr(Plain.find("://") + 3, Plain.find(M) - Plain.find("://") - 3))),
              WideString::npos);
    DecodeStoredCredentials(Back, Stored);
    EXPECT_EQ(U(Back), Plain);  // the whole path, however long
  }
  // Unprotected cases.
  for (const std::string& Path : std::vector<std::string>{"ftp://host/x", "/local/x", "ftp://ann:pw" + M + "host/x"}) {
    WideString Stored;
    EncodeStoredCredentials(Stored, Utf8ToWide(Path), Path != "ftp://ann:pw" + M + "host/x");
    EXPECT_EQ(U(Stored), Path);
  }
  WideString Back;
  DecodeStoredCredentials(Back, u"ftp://{CRDB}xyz/host");
  EXPECT_EQ(Back, u"ftp://{CRDB}xyz/host");
  DecodeStoredCredentials(Back, u"ftp://{CREN}x{CRDB}y");
  EXPECT_EQ(Back, u"ftp://{CREN}x{CRDB}y");
  // U+00FF after "{CREN}" stands for the credentials marker.
  WideString Stored;
  EncodeStoredCredentials(Stored, Utf8ToWide("ftp://ann:pw" + M + "host/x"), true);
  const size_t End = Stored.find(u"{CREN}") + 6;
  Stored.replace(End, 10, 1, u'\u00FF');
  DecodeStoredCredentials(Back, Stored);
  EXPECT_EQ(U(Back), "ftp://ann:pw" + M + "host/x");
}

// A side typed as a URL keeps its login in the stored form,
// percent-decoded, so that "@", ":" and "%" of a secret reach the server as
// they are; a stored path keeps its "%" as it stands.
TEST(TypedSideUrl, AnS3LoginBecomesTheStoredFormDecoded) {
  struct Case {
    std::string Typed, Stored, User, Password;
  };
  for (const Case& C : std::vector<Case>{
           {"s3://KEY:se%40c%3Are/t%2525+@bucket@127.0.0.1:9000/x", "s3://KEY:se@c:re/t%25+" + M + "bucket@127.0.0.1:9000/x",
            "KEY", "se@c:re/t%25+"},
           {"S3://K%40Y:SECRET@bucket/x", "S3://K@Y:SECRET" + M + "bucket/x", "K@Y", "SECRET"},
           {"s3://KEY@bucket@h.example/x", "s3://KEY" + M + "bucket@h.example/x", "KEY", ""},
           {"s3://bucket@h.example/x", "s3://bucket@h.example/x", "", ""},
           {"s3://K:a%40b" + M + "b@h:1/x", "s3://K:a%40b" + M + "b@h:1/x", "K", "a%40b"},
           {"ftp://u:p%40q@host/x", "ftp://u:p@q" + M + "host/x", "u", "p@q"},
       }) {
    SCOPED_TRACE(C.Typed);
    WideString Path = Utf8ToWide(C.Typed);
    TFTPSettings Settings;
    EXPECT_EQ(ApplyTypedSideUrlRules(Path, Settings), "");
    EXPECT_EQ(U(Path), C.Stored);
    // Protected, stored and read back, the same login.
    WideString Stored, Back, Scheme, Host, Part, User, Password;
    EncodeStoredCredentials(Stored, Path, true);
    DecodeStoredCredentials(Back, Stored);
    SplitURL(Back, false, Scheme, Host, Part, User, Password);
    EXPECT_EQ(U(User), C.User);
    EXPECT_EQ(U(Password), C.Password);
  }
}

// One login rule for every scheme: the typed login is percent-decoded
// (user and password apart), the host is the one after the login's last
// "@", and the older "@" form read at run time gives the same login as the
// stored form ADD makes of it. A login that reads two ways is refused,
// naming the escapes.
TEST(TypedSideUrl, EverySchemeReadsALoginOneWay) {
  struct Login {
    std::string Typed, User, Password;
  };
  const std::vector<Login> Logins{
      {"u:p%40h%2Fx", "u", "p@h/x"},           // escaped "@" and "/"
      {"u:a%3Ab%25c", "u", "a:b%c"},           // escaped ":" and "%"
      {"u:a:b", "u", "a:b"},                   // raw ":" in the password
      {"u:p@ss", "u", "p@ss"},                 // raw "@" with no "/" after it
      {"u:p#w%23", "u", "p#w#"},               // "#" raw and escaped
      {"u:50%off", "u", "50%off"},             // "%" that escapes nothing
      {"%C3%BCser:p%C3%A4ss", "\xC3\xBCser", "p\xC3\xA4ss"},  // non-ASCII escaped
      {"\xC3\xBCser:p\xC3\xA4ss", "\xC3\xBCser", "p\xC3\xA4ss"},  // non-ASCII raw
      {"a%40b.example:pw", "a@b.example", "pw"},  // "@" in a user name
      {"u%3Av:pw", "u:v", "pw"},                   // ":" in a user name stays typed
  };
  for (const char* Scheme : {"ftp", "ftps", "sftp", "http", "https", "rsync", "s3", "az"}) {
    // S3 and Azure name a compatible endpoint after the bucket or container.
    const std::string Host = std::string(Scheme) == "s3"   ? "bucket@127.0.0.1:9000"
                             : std::string(Scheme) == "az" ? "container@127.0.0.1:10000"
                                                           : "127.0.0.1:2121";
    for (const Login& L : Logins) {
      const std::string Url = std::string(Scheme) + "://" + L.Typed + "@" + Host + "/base/x";
      SCOPED_TRACE(Url);
      // Read at run time as typed (an older stored profile).
      WideString Sch, H, Part, User, Password;
      SplitURL(Utf8ToWide(Url), false, Sch, H, Part, User, Password);
      EXPECT_EQ(U(User), L.User);
      EXPECT_EQ(U(Password), L.Password);
      EXPECT_EQ(U(H), Host);
      EXPECT_EQ(U(Part), "base/x");
      // Stored by ADD, then read the same way.
      WideString Path = Utf8ToWide(Url);
      TFTPSettings Settings;
      ASSERT_EQ(ApplyTypedSideUrlRules(Path, Settings), "");
      SplitURL(Path, false, Sch, H, Part, User, Password);
      EXPECT_EQ(U(User), L.User);
      EXPECT_EQ(U(Password), L.Password);
      EXPECT_EQ(U(Part), "base/x");
      if (L.User.find(':') == std::string::npos) {
        EXPECT_NE(U(Path).find(M), std::string::npos) << "stored plain before the marker";
      }
    }
    // The raw forms that could be split two ways are refused before
    // anything is stored, naming the escape.
    for (const std::string Raw : {"u:x@127.0.0.2/", "u:x@127.0.0.2/y", "u@127.0.0.2/x:p"}) {
      WideString Path = Utf8ToWide(std::string(Scheme) + "://" + Raw + "@" + Host + "/base");
      const WideString Before = Path;
      TFTPSettings Settings;
      const std::string Why = ApplyTypedSideUrlRules(Path, Settings);
      EXPECT_NE(Why.find("%40"), std::string::npos) << Why;
      EXPECT_NE(Why.find("%2F"), std::string::npos) << Why;
      EXPECT_EQ(Why.find("x@"), std::string::npos) << "the reason never holds the login";
      EXPECT_EQ(Path, Before);
    }
  }
}

namespace {
// A profile whose relative paths start at its expanded base paths.
class BaseProfile : public TestProfile {
 public:
  using TestProfile::TestProfile;
  void MakeRelativeLeft(WideString& Result, const WideString& Path, int32_t) override {
    Result = Path.substr(ExpandedLeftPath.size());
  }
  void MakeRelativeRight(WideString& Result, const WideString& Path, int32_t) override {
    Result = Path.substr(ExpandedRightPath.size());
  }
};
}  // namespace

TEST(PathSelection, BaseFoldersAndSelection) {
  BaseProfile P(u"P");
  P.ExpandedLeftPath = u"/data/left";
  P.ExpandedRightPath = u"/data/right";
  EXPECT_TRUE(P.IsPathSelected(u"/data/left/a/b.txt"));
  EXPECT_TRUE(P.IsPathSelected(u"/data/right/x"));
  EXPECT_FALSE(P.IsPathSelected(u"/data/other/x"));
  P.UseSubfolderSelection = true;
  P.SubfolderSelections = u"\\a*/\\r";
  P.PrepareSelection(false);
  EXPECT_TRUE(P.IsPathSelected(u"/data/left/a/b.txt"));
  EXPECT_FALSE(P.IsPathSelected(u"/data/left/c/d.txt"));
  EXPECT_TRUE(P.IsPathSelected(u"/data/right/r/f.txt"));
}

TEST(StoredValues, SmallConverters) {
  EXPECT_EQ(LowByte(0x12345678u), 0x78);
  uint8_t V = 0;
  DecodeStoredCharValue(u'\u00C5', V);  // 197: 3 * 32 + 5
  EXPECT_EQ(V, 101);
  DecodeStoredCharValue('\xC5', V);
  EXPECT_EQ(V, 101);
  DecodeStoredCharValue(' ', V);
  EXPECT_EQ(V, 0);
}
