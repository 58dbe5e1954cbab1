// Split-ZIP part names, ISO 8601 texts, next-run texts and rounding, numbered
// temporary names, common endings, metadata copies and find-data sizes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cmath>

#include "filesystem/SyncFileStuff_services.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_errortexts.h"
#include "platform/PosixFs.h"
#include "tests/support/TestSupport.h"


namespace {

TDateTime At(int Y, int Mo, int D, int H, int Mi, int S, int Ms = 0) {
  return EncodeDate(Y, Mo, D) + EncodeTime(H, Mi, S, Ms);
}

}  // namespace

TEST(ZipPartFileName, PartNamesAndRefusal) {
  struct Case {
    std::u16string Name;
    int32_t Part;
    std::u16string Want;
  };
  for (const Case& C : std::vector<Case>{{u"Backup.ZIP", 3, u"Backup.Z03"},
                                         {u"Backup.z03", 0, u"Backup.zip"},
                                         {u"Backup.z", 12, u"Backup.z12"},
                                         {u"/a.b/Backup.zip", 123, u"/a.b/Backup.z123"},
                                         {u"Backup.Z07", -1, u"Backup.Zip"}}) {
    SCOPED_TRACE(WideToUtf8(C.Name));
    EXPECT_EQ(ZipPartFileName(C.Name, C.Part), C.Want);
  }
  for (const std::u16string& Bad : {std::u16string(u"Backup.rar"), std::u16string(u"Backup"),
                                    std::u16string(u"Backup.z1a"), std::u16string(u"Backup.zipx")}) {
    SCOPED_TRACE(WideToUtf8(Bad));
    try {
      ZipPartFileName(Bad, 1);
      ADD_FAILURE() << "no exception";
    } catch (const SoftException& E) {
      EXPECT_STREQ(E.what(), "Not zip");
    }
  }
}

TEST(ISO8601, ParseAndFormat) {
  const TDateTime Want = At(2011, 5, 1, 12, 30, 45);
  EXPECT_DOUBLE_EQ(ISO8601ToDateTime("2011-05-01T12:30:45Z"), Want);
  EXPECT_DOUBLE_EQ(ISO8601ToDateTime("2011-05-01T12:30:45.123Z"), Want);
  EXPECT_DOUBLE_EQ(ISO8601ToDateTime("2011-05-01T12:30:45.1Z"), Want);
  for (const char* Bad : {"2011-05-01T12:30:45.Z", "0000-05-01T12:30:45Z", "2011-13-01T12:30:45Z",
                          "2011-05-01T25:30:45Z", "2011-05-01 12:30:45Z", "2011-05-01T12:30:45+", "",
                          "2011-05-01T12:30:45", "2011-05-01T12:30:45.1234Z"}) {
    SCOPED_TRACE(Bad);
    EXPECT_EQ(ISO8601ToDateTime(Bad), 0);
  }
  EXPECT_EQ(DateTimeToISO8601Text(Want), "2011-05-01T12-30-45Z");
  EXPECT_EQ(DateTimeToISO8601Text(At(1999, 12, 31, 0, 0, 9)), "1999-12-31T00-00-09Z");
}

TEST(RoundNearFullMinute, SecondsOneAndFiftyNine) {
  struct Case {
    TDateTime In, Want;
    bool Changed;
  };
  const std::vector<Case> Cases = {
      {At(2011, 5, 1, 10, 14, 59), At(2011, 5, 1, 10, 15, 0), true},
      {At(2011, 5, 1, 10, 15, 1), At(2011, 5, 1, 10, 15, 0), true},
      {At(2011, 5, 1, 10, 15, 30), At(2011, 5, 1, 10, 15, 30), false},
      {At(2011, 5, 1, 10, 15, 30, 250), At(2011, 5, 1, 10, 15, 30), true},
      {At(2011, 5, 1, 23, 59, 59), At(2011, 5, 2, 0, 0, 0), true},
      {0.5 + 1.0 / 86400, 0.5, true},  // a duration of half a day and one second
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.In);
    TDateTime T = C.In;
    EXPECT_EQ(RoundNearFullMinute(T), C.Changed);
    EXPECT_NEAR(T, C.Want, 1e-9);
    if (!C.Changed) {
      EXPECT_EQ(T, C.In);
    }
  }
}

TEST(NextRunTimeToText, SpecialValuesDaysAndSchedulerOff) {
  EXPECT_EQ(NextRunTimeToText(false, false, 500000, true), "Waiting For Availability");
  EXPECT_EQ(NextRunTimeToText(true, false, 500000, true), "Scheduler OFF");
  EXPECT_EQ(NextRunTimeToText(false, false, 500001, true), "Monitoring Folders");
  EXPECT_EQ(NextRunTimeToText(true, true, 500001, true), "Scheduler OFF");
  EXPECT_EQ(NextRunTimeToText(true, false, 500002, true), "Waiting For Log-On");
  EXPECT_EQ(NextRunTimeToText(false, false, 500003, true), "Waiting For Log-Off");
  EXPECT_EQ(NextRunTimeToText(false, false, 34999.5, true), "");

  const double Today = std::trunc(NowLocal());
  const TDateTime Late = Today + (23 * 3600 + 58 * 60) / 86400.0;  // 23:58 today
  const std::string Time = TimeToStrSecondsOptional(true, Late);
  EXPECT_EQ(NextRunTimeToText(false, false, Late, true), "Today, " + Time);
  EXPECT_EQ(NextRunTimeToText(false, true, Late, true), "<html>Today, <font color=\"#AA5500\">" + Time);
  EXPECT_EQ(NextRunTimeToText(false, false, Late + 1, true), "Tomorrow, " + Time);
  EXPECT_EQ(NextRunTimeToText(false, false, Late - 1, true), "Yesterday, " + Time);
  const TDateTime Far = Late + 10;
  EXPECT_EQ(NextRunTimeToText(false, false, Far, true), FormatDateTime("ddddd", Far) + ", " + Time);
  // 59 seconds read as the next full minute.
  EXPECT_EQ(NextRunTimeToText(false, false, Late - 1.0 / 1440 + 59.0 / 86400, true), "Today, " + Time);

  EXPECT_EQ(NextRunTimeToText(true, false, Late - 2, true), "Scheduler OFF");
  EXPECT_EQ(NextRunTimeToText(true, true, Late - 2, true), "Scheduler OFF");
  const std::string Short = TimeToStrSecondsOptional(false, Far);
  EXPECT_EQ(NextRunTimeToText(true, false, Far, true),
            "Scheduler OFF (" + FormatDateTime("ddddd", Far) + " " + Short + ")");
  EXPECT_EQ(NextRunTimeToText(true, true, Far, true),
            "<html>Scheduler OFF (" + FormatDateTime("ddddd", Far) + " <font color=\"#AA5500\">" + Short +
                "</font>)");
}

TEST(IsNumberedTempNameOf, Tags) {
  struct Case {
    std::u16string Name, Plain;
    bool Want;
  };
  for (const Case& C : std::vector<Case>{{u"report.$2$.txt", u"report.txt", true},
                                         {u"report.$2$", u"report", true},
                                         {u"report.$12$.txt", u"report.txt", true},
                                         {u"/x/report.$2$.txt", u"report.txt", true},
                                         {u"report.$0$.txt", u"report.txt", false},
                                         {u"report.$$.txt", u"report.txt", false},
                                         {u"report.$a$.txt", u"report.txt", false},
                                         {u"report.$2.txt", u"report.txt", false},
                                         {u"report.$2$.txt", u"Report.txt", false},
                                         {u"report.txt", u"report.txt", false}}) {
    SCOPED_TRACE(WideToUtf8(C.Name) + " of " + WideToUtf8(C.Plain));
    EXPECT_EQ(IsNumberedTempNameOf(C.Name, C.Plain), C.Want);
  }
}

TEST(StripCommonEnding, Rests) {
  WideString A, B;
  EXPECT_TRUE(StripCommonEnding(u"/a/old/x.txt", u"/a/new/x.txt", A, B));
  EXPECT_EQ(A, u"/a/old");
  EXPECT_EQ(B, u"/a/new");
  EXPECT_FALSE(StripCommonEnding(u"/same", u"/same", A, B));
  EXPECT_EQ(A, u"");
  EXPECT_EQ(B, u"");
  EXPECT_TRUE(StripCommonEnding(u"ab", u"b", A, B));  // one character always stays
  EXPECT_EQ(A, u"ab");
  EXPECT_EQ(B, u"b");
}

TEST(GetFindDataSize, Halves) {
  _WIN32_FIND_DATAW Data;
  Data.nFileSizeHigh = Data.nFileSizeLow = 0xFFFFFFFFu;
  EXPECT_EQ(GetFindDataSize(Data), -1);
  Data.nFileSizeHigh = 1;
  Data.nFileSizeLow = 0;
  EXPECT_EQ(GetFindDataSize(Data), 4294967296LL);
  Data.nFileSizeHigh = 0;
  Data.nFileSizeLow = 0xFFFFFFFFu;
  EXPECT_EQ(GetFindDataSize(Data), 4294967295LL);
}

TEST(CopyFileMetadata, TimesOnlyOrEverything) {
  testsupport::ScopedTempDir Temp;
  const std::string Dir = testsupport::XattrFolder(Temp);
  ASSERT_FALSE(Dir.empty());
  const std::string Src = Dir + "/src", A = Dir + "/a", B = Dir + "/b";
  testsupport::WriteFile(Src, "s");
  testsupport::WriteFile(A, "a");
  testsupport::WriteFile(B, "b");
  ASSERT_EQ(::setxattr(Src.c_str(), "user.x", "1", 1, 0), 0);
  ASSERT_EQ(::chmod(Src.c_str(), 0600), 0);
  const timespec Times[2] = {{1200000000, 0}, {1300000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Src.c_str(), Times, 0), 0);

  EXPECT_TRUE(CopyFileMetadata(Utf8ToWide(Src), Utf8ToWide(A), true));
  struct stat St {};
  ASSERT_EQ(::stat(A.c_str(), &St), 0);
  EXPECT_EQ(St.st_mtim.tv_sec, 1300000000);
  EXPECT_NE(St.st_mode & 07777, 0600u);
  char Buf[4];
  EXPECT_LT(::getxattr(A.c_str(), "user.x", Buf, sizeof Buf), 0);

  EXPECT_TRUE(CopyFileMetadata(Utf8ToWide(Src), Utf8ToWide(B), false));
  ASSERT_EQ(::stat(B.c_str(), &St), 0);
  EXPECT_EQ(St.st_mtim.tv_sec, 1300000000);
  EXPECT_EQ(St.st_mode & 07777, 0600u);
  EXPECT_EQ(::getxattr(B.c_str(), "user.x", Buf, sizeof Buf), 1);

  EXPECT_FALSE(CopyFileMetadata(Utf8ToWide(Dir + "/missing"), Utf8ToWide(B), false));
  EXPECT_FALSE(CopyFileMetadata(Utf8ToWide(Src), Utf8ToWide(Dir + "/missing"), true));
}

TEST(SizeUnits, DecimalSteps) {
  EXPECT_EQ(SizeUnitKB, 1000);
  EXPECT_EQ(SizeUnitMB, SizeUnitKB * 1000);
  EXPECT_EQ(SizeUnitGB, SizeUnitMB * 1000);
  EXPECT_EQ(SizeUnitTB, SizeUnitGB * 1000);
}
