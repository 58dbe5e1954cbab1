// Text conversions of the profile settings: what each value type takes and
// refuses, the text forms, the composite records, the import formats, and
// the types no setting of the table uses yet.
#include <gtest/gtest.h>

#include "engine/profile/SyncProfileInfoClass.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "tests/engine/profile/TestProfile.h"

namespace {

std::string U8(const WideString& S) { return WideToUtf8(S); }
WideString W(const std::string& S) { return Utf8ToWide(S); }

// A profile at its defaults with its table built.
class Conversions : public ::testing::Test {
 protected:
  void SetUp() override {
    P.BuildFieldInfos();
    P.SetDefaults();
  }
  void TearDown() override { P.ReleaseFieldInfos(); }
  int32_t Index(const std::string& Key) { return P.FieldInfosByKey->IndexOf(Key); }
  std::string Text(const std::string& Key, bool Neutral = true) { return U8(P.GetFieldAsString(Index(Key), Neutral)); }
  TestProfile P;
};

}  // namespace

TEST_F(Conversions, WhatEachTypeTakesAndRefuses) {
  enum Outcome { Stored, Refused, ConvertError, RangeError };
  struct Case {
    std::string Key, Text;
    Outcome Want;
    std::string TextAfter;  // neutral text form afterwards
  };
  const std::vector<Case> Cases = {
      // Booleans take "Yes" and "No" only.
      {"DontDeleteFiles", "Yes", Stored, "Yes"},
      {"DontDeleteFiles", "true", Refused, "Yes"},  // the protection stays on
      {"DontDeleteFiles", "yes", Refused, "Yes"},
      {"DontDeleteFiles", "Y", Refused, "Yes"},
      {"DontDeleteFiles", "", Refused, "Yes"},
      {"DontDeleteFiles", "No", Stored, "No"},
      // Tristates: "Yes", "No", "Neutral" or "".
      {"EmailFilesOverride", "Yes", Stored, "Yes"},
      {"EmailFilesOverride", "maybe", Refused, "Yes"},
      {"EmailFilesOverride", "", Stored, "Neutral"},
      {"EmailFilesOverride", "No", Stored, "No"},
      {"EmailFilesOverride", "Neutral", Stored, "Neutral"},
      // Numbers.
      {"CopyOnly", " 12 ", Stored, "12"},
      // A number outside what its setting's stored form holds is refused.
      {"CopyOnly", "-3", RangeError, "12"},
      {"CopyOnly", "11239424", RangeError, "12"},
      {"CopyOnly", "11239423", Stored, "11239423"},
      {"UnattendedDeleteMaxPercent", "101", RangeError, "90"},
      {"UnattendedDeleteMaxPercent", "0", Stored, "0"},
      {"CopyOnly", "12x", ConvertError, "11239423"},
      {"CopyOnly", "2147483648", ConvertError, "11239423"},
      {"CopyOnly", "", ConvertError, "11239423"},
      {"MaxSize", "-1", RangeError, "68719476736"},
      {"MaxSize", "9223372036854775807", Stored, "9223372036854775807"},
      {"MaxSize", "9223372036854775808", ConvertError, "9223372036854775807"},
      {"SecurityFlag", "255", Stored, "255"},
      {"SecurityFlag", "300", RangeError, "255"},
      {"SecurityFlag", "-1", RangeError, "255"},
      {"SecurityFlag", "abc", ConvertError, "255"},
      {"SpeedLimit", "2.5", Stored, "2.5"},
      {"SpeedLimit", "", ConvertError, "2.5"},
      {"SpeedLimit", "fast", ConvertError, "2.5"},
      // Dates: "!" + days, 2 for no number, "" leaves the date alone.
      {"MinDate", "!45000", Stored, "!45000"},
      {"MinDate", "!a", Stored, "!2"},
      {"MinDate", "\"!44000\"", Stored, "!44000"},
      {"MinDate", "", Stored, "!44000"},
      {"MinDate", "\"\"", Stored, "!44000"},
      {"MinDate", "not a date", ConvertError, "!44000"},
      {"TargetDate", "!0", Stored, ""},  // no date reads back empty in both forms
      // Enumerations by their exact names.
      {"SizeConflictAction", "scaCopyLargerFile", Stored, "scaCopyLargerFile"},
      {"SizeConflictAction", "scaask", Refused, "scaCopyLargerFile"},
      {"SizeConflictAction", "", Refused, "scaCopyLargerFile"},
      {"NewCPInterval", "cAllTime", Stored, "cAllTime"},
      // Texts.
      {"Name", " Spaced ", Stored, " Spaced "},
      {"ExternalCopyingTool", "/usr/bin/t\xC3\xA9", Stored, "/usr/bin/t\xC3\xA9"},
      // Composites shorter than their form, or of the wrong shape.
      {"UseAdditionalTimes", "YNY", Refused, ""},  // shown only while one is used
      {"UseAdditionalTimes", "", Stored, ""},
      {"Connection1", "short", Refused, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Key + " <- \"" + C.Text + "\"");
    const int32_t I = Index(C.Key);
    ASSERT_GE(I, 0);
    switch (C.Want) {
      case Stored: EXPECT_TRUE(P.SetField(I, W(C.Text))); break;
      case Refused: EXPECT_FALSE(P.SetField(I, W(C.Text))); break;
      case ConvertError: EXPECT_THROW((void)P.SetField(I, W(C.Text)), EConvertError); break;
      case RangeError: EXPECT_THROW((void)P.SetField(I, W(C.Text)), ERangeError); break;
    }
    EXPECT_EQ(Text(C.Key), C.TextAfter);
  }
  TDateTime D = 0;
  ASSERT_TRUE(TryEncodeDate(2023, 3, 15, D));
  EXPECT_EQ(D, 45000.0);
}

TEST_F(Conversions, TextForms) {
  // Dates: normal form in the short date format, neutral "!" + whole days.
  P.MinDate = 45000.75;
  EXPECT_EQ(Text("MinDate", true), "!45000");
  EXPECT_EQ(Text("MinDate", false), FormatDateTime("ddddd", 45000.75));
  P.NextDateTime = 45000.5;
  EXPECT_EQ(Text("NextDateTime"), FormatDateTime("c", 45000.5));
  P.OrigTimeOfDay = 0.5;
  EXPECT_EQ(Text("OrigTimeOfDay"), FormatDateTime("tt", 0.5));
  P.SpeedLimit = 0.1;
  EXPECT_EQ(Text("SpeedLimit"), "0.1");
  P.EmailFilesOverride = 7;
  EXPECT_EQ(Text("EmailFilesOverride"), "");

  // Secrets are never rendered.
  P.RunAsPassword = u"secret";
  P.EncryptionPassword = u"secret";
  EXPECT_EQ(Text("RunAsPassword"), "");
  EXPECT_EQ(Text("EncryptionPassword"), "");

  // Paths and the texts that may hold a URL lose their login.
  const WideString WithLogin = u"sftp://bob:pw{.:CRED:.}host/data";
  for (const char* Key : {"LeftPath", "DeletedFilesFolderL", "IntermediateRightPath", "LocalRemoteServiceFolderR",
                          "DBRightBasePath"}) {
    SCOPED_TRACE(Key);
    ASSERT_TRUE(P.SetFieldByName(Key, WithLogin));
    EXPECT_EQ(Text(Key), "sftp://host/data");
  }
  ASSERT_TRUE(P.SetFieldByName("ExecuteBefore", u"echo x"));
  EXPECT_EQ(Text("ExecuteBefore"), "echo x");

  // An enumeration value beyond its names.
  P.NewCPInterval = static_cast<tDWMQY>(99);
  EXPECT_THROW(P.GetFieldAsString(Index("NewCPInterval"), false), ERangeError);
}

TEST_F(Conversions, RecordsAreShownOnlyWhereTheyApply) {
  P.LeftFTPSettings.Protocol = 3;
  P.LeftPath = u"/home/me/local";
  EXPECT_EQ(Text("LeftFTPSettings"), "");  // a local side has no remote settings
  EXPECT_EQ(Text("AdvancedSSHSettings"), "");
  P.LeftPath = u"sftp://host/x";
  EXPECT_NE(Text("LeftFTPSettings"), "");
  EXPECT_EQ(Text("RightFTPSettings"), "");
  EXPECT_NE(Text("AdvancedSSHSettings"), "");
  P.LeftFTPSettings.Protocol = 0;  // FTP: no SSH options
  EXPECT_EQ(Text("AdvancedSSHSettings"), "");
  EXPECT_EQ(Text("Connection2"), "");  // not active
  EXPECT_EQ(Text("AdditionalTimes"), "");
  EXPECT_EQ(Text("UseAdditionalTimes"), "");
}

TEST_F(Conversions, RecordsRoundTripWithoutTheirSecrets) {
  P.LeftPath = P.RightPath = u"sftp://host/x";
  TFTPSettings& F = P.LeftFTPSettings;
  F = TFTPSettings{true, false, true, true, 1, 3, 4, 5, 6, 2222, 7, 8080, 9, 10, "proxy.example", "puser",
                   "proxy-secret", 2, 12, 13, 14, -60, 120, 45000.5, "mycert", "cert-secret", true};
  const std::string FText = Text("LeftFTPSettings");
  EXPECT_EQ(FText, "YNYY/1/3/4/5/6/2222/7/8080/9/10/proxy.example,puser:/2/12/13/14/-60/120/mycert:/Y");
  // A security mode other than none, implicit or explicit TLS is not read:
  // it would log in plainly.
  for (const char* Mode : {"/3/", "/11/", "/-1/"}) {
    std::string Other = FText;
    Other.replace(Other.find("/2/12/"), 3, Mode);
    EXPECT_FALSE(P.SetFieldByName("RightFTPSettings", W(Other))) << Other;
    EXPECT_EQ(P.RightFTPSettings.SecurityMode, 0) << "left as it was";
  }
  ASSERT_TRUE(P.SetFieldByName("RightFTPSettings", W(FText)));
  const TFTPSettings& R = P.RightFTPSettings;
  EXPECT_TRUE(R.Passive && !R.ASCII && R.MoveFolders && R.ExtraFlag && R.ReducedRedundancy);
  EXPECT_EQ(R.Port, 2222);
  EXPECT_EQ(R.ServerIndex, 10);
  EXPECT_EQ(R.ListingTimezoneOffset, -60);
  EXPECT_EQ(R.Proxy, "proxy.example");
  EXPECT_EQ(R.ClientCertificate, "mycert");
  EXPECT_EQ(Text("RightFTPSettings"), FText);
  EXPECT_EQ(R.OffsetsCheckedAt, 0.0);  // not part of the text

  P.SetDefaultSSHOptions();
  const std::string SText = Text("AdvancedSSHSettings");
  EXPECT_EQ(SText, "9/YY/2013261823/7/255/16383/8192/32768/131072/32");
  P.AdvancedSSHSettings = TSSHOptions{};
  ASSERT_TRUE(P.SetFieldByName("AdvancedSSHSettings", W(SText)));
  EXPECT_EQ(Text("AdvancedSSHSettings"), SText);
  EXPECT_EQ(P.AdvancedSSHSettings.EncryptionAlgorithms, 0x77FFEFFFu);

  P.Connection1 = TNetworkConnection{true, u"/Volumes/Share", u"bob", u"net-secret", true, false, 4096, u"id.txt"};
  const std::string CText = Text("Connection1");
  EXPECT_EQ(CText, "/Volumes/Share@bob:/YN/4096/id.txt");
  ASSERT_TRUE(P.SetFieldByName("Connection2", W(CText)));
  EXPECT_EQ(Text("Connection2"), CText);
  EXPECT_TRUE(P.Connection2.Active);
  ASSERT_TRUE(P.SetFieldByName("Connection2", u"/Volumes/Other@ann:/NY"));
  EXPECT_EQ(Text("Connection2"), "/Volumes/Other@ann:/NY/4096/id.txt");  // identification kept

  P.UseAdditionalTimes = {true, false, true, false};
  P.AdditionalTimes = {0.375, 0.5, 0.5625, 0.75};
  EXPECT_EQ(Text("UseAdditionalTimes"), "YNYN");
  EXPECT_EQ(Text("AdditionalTimes"), "09:00//13:30/");
  ASSERT_TRUE(P.SetFieldByName("AdditionalTimes", u"09:00//13:30/"));
  EXPECT_EQ(P.AdditionalTimes[0], 0.375);
  EXPECT_EQ(P.AdditionalTimes[1], 0.0);
  EXPECT_EQ(P.AdditionalTimes[2], 0.5625);
  ASSERT_TRUE(P.SetFieldByName("UseAdditionalTimes", u"NYNN"));
  EXPECT_EQ(Text("UseAdditionalTimes"), "NYNN");
}

// A composite text is stored only when all of it parsed: a fault half-way
// leaves every field as it was.
TEST_F(Conversions, BrokenRecordTextsChangeNothing) {
  P.LeftPath = u"sftp://host/x";
  P.LeftFTPSettings.Port = 21;
  P.LeftFTPSettings.Protocol = 3;
  const std::string Before = Text("LeftFTPSettings");
  const int32_t I = Index("LeftFTPSettings");
  // Wrong shape: no "/" after the flags, one character too many at the end.
  EXPECT_FALSE(P.SetField(I, u"YYYYX1/3/0/0/0/2222/0/0/0/0/,:/0/0/0/0/0/0/:/NN"));
  EXPECT_FALSE(P.SetField(I, u"YYYY/1/3/0/0/0/2222/0/0/0/0/,:/0/0/0/0/0/0/:/NN"));
  // A number that is none, after some fields were read.
  EXPECT_THROW((void)P.SetField(I, u"NNNN/1/3/0/0/0/2222/0/zero/0/0/,:/0/0/0/0/0/0/:/N"), EConvertError);
  EXPECT_EQ(Text("LeftFTPSettings"), Before);
  EXPECT_EQ(P.LeftFTPSettings.Port, 21);

  EXPECT_THROW((void)P.SetFieldByName("AdvancedSSHSettings", u"300/YY/1/7/255/16383/8192/32768/131072/32"),
               ERangeError);
  EXPECT_THROW((void)P.SetFieldByName("AdvancedSSHSettings", u"9/YY/1/7/256/16383/8192/32768/131072/32"),
               ERangeError);
  EXPECT_FALSE(P.SetFieldByName("AdvancedSSHSettings", u"9/YYY1/7/255/16383/8192/32768/131072/32"));
  EXPECT_EQ(P.AdvancedSSHSettings.CompressionLevel, 0);

  EXPECT_FALSE(P.SetFieldByName("Connection1", u"/Volumes/Share@bob:/YNX12"));
  EXPECT_THROW((void)P.SetFieldByName("Connection1", u"/Volumes/Share@bob:/YN/big/id"), EConvertError);
  EXPECT_FALSE(P.Connection1.Active);
  EXPECT_TRUE(P.Connection1.NetworkPath.empty());

  EXPECT_THROW((void)P.SetFieldByName("AdditionalTimes", u"09:00/25:99//"), EConvertError);
  EXPECT_EQ(P.AdditionalTimes[0], 0.0);
}

TEST_F(Conversions, ImportFormatsParseDatesAndTimes) {
  P.ImportShortDateFormat = "yyyy/mm/dd";
  P.ImportDateSeparator = '-';
  ASSERT_TRUE(P.SetFieldByName("MaxDate", u"2023-03-15"));
  EXPECT_EQ(P.MaxDate, 45000.0);
  try {
    (void)P.SetFieldByName("MaxDate", u"15.03.2023");
    FAIL() << "an unreadable date was taken";
  } catch (const EConvertError& E) {
    const std::string M = E.what();
    EXPECT_EQ(M.substr(M.size() - std::string(" / Format=yyyy/mm/dd").size()), " / Format=yyyy/mm/dd");
  }
  EXPECT_EQ(P.MaxDate, 45000.0);

  P.ImportLongTimeFormat = "hh.nn.ss";
  P.ImportTimeSeparator = '.';
  ASSERT_TRUE(P.SetFieldByName("OrigTimeOfDay", u"\"13.30.00\""));
  EXPECT_DOUBLE_EQ(P.OrigTimeOfDay, 0.5625);
  ASSERT_TRUE(P.SetFieldByName("NextDateTime", u"2023-03-15 06.00.00"));
  EXPECT_DOUBLE_EQ(P.NextDateTime, 45000.25);
  P.ImportShortTimeFormat = "hh.nn";
  ASSERT_TRUE(P.SetFieldByName("AdditionalTimes", u"06.00/12.00"));
  EXPECT_DOUBLE_EQ(P.AdditionalTimes[0], 0.25);
  EXPECT_DOUBLE_EQ(P.AdditionalTimes[1], 0.5);
  EXPECT_EQ(P.AdditionalTimes[2], 0.0);
}

namespace {

// A profile with two settings of the types the table does not use yet.
class ExtendedProfile : public TestProfile {
 public:
  void AddExtraSettings() {
    AddFieldInfo("Duration", "Dur", Bind(Duration), nxTypeTimeDuration, "A duration", "Test", "", nullptr, nullptr);
    AddFieldInfo("Folders", "", BindList(Folders), nxtypestringlist, "A list", "Test", "", nullptr, nullptr);
  }
  void AddMisboundSetting() {
    AddFieldInfo("Wrong", "", Bind(Duration), nxtypeInteger, "", "Test", "", nullptr, nullptr);
  }
  TDateTime Duration = 0;
  std::unique_ptr<TElWideStrings> Folders;
};

}  // namespace

TEST(ProfileFieldTypes, DurationsAndStringLists) {
  ExtendedProfile P;
  TFieldInfoUse Use(P);
  P.AddExtraSettings();
  ASSERT_EQ(P.FieldCount(), 280);
  EXPECT_THROW(P.AddMisboundSetting(), std::logic_error);

  ASSERT_TRUE(P.SetFieldByName("Dur", u"01:30:00"));
  EXPECT_DOUBLE_EQ(P.Duration, 1.5 / 24);
  EXPECT_EQ(U8(P.GetFieldAsString(278, false)), "01:30:00");
  P.Duration = 2.5;
  EXPECT_EQ(U8(P.GetFieldAsString(278, false)), "2 day(s) plus 12:00:00");

  EXPECT_EQ(U8(P.GetFieldAsString(279, false)), "");  // no list yet
  ASSERT_TRUE(P.SetFieldByName("Folders", u""));
  EXPECT_EQ(P.Folders, nullptr);  // the empty text leaves it alone
  ASSERT_TRUE(P.SetFieldByName("Folders", u"\\Docs*,\"\\My Files\""));
  ASSERT_NE(P.Folders, nullptr);
  ASSERT_EQ(P.Folders->Count(), 2);
  EXPECT_EQ(P.Folders->Get(1), u"\\My Files");
  EXPECT_EQ(U8(P.GetFieldAsString(279, false)), "\\Docs*,\"\\My Files\"");
}
