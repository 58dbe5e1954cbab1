// File times: local/UTC conversion with the offset of each date under a fixed
// TZ, display texts, setting times, links and renames.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFs.h"
#include "tests/support/TestSupport.h"

namespace {

WideString W(const std::string& S) { return Utf8ToWide(S); }

// Central European time with its daylight-saving rules, written out so that
// no zone database is needed: +1, and +2 from the last Sunday of March
// (01:00 UTC) to the last Sunday of October (01:00 UTC).
constexpr const char* kCet = "CET-1CEST,M3.5.0,M10.5.0/3";

constexpr int64_t kDay = 864000000000;
constexpr int64_t kSecond = 10000000;

// The file time of a UTC calendar time, in integers.
int64_t Ft(int Y, int Mo, int D, int H = 0, int Mi = 0, int S = 0) {
  const int64_t Days = static_cast<int64_t>(EncodeDate(Y, Mo, D)) + 109205;
  return Days * kDay + (H * 3600 + Mi * 60 + S) * kSecond;
}

TDateTime Local(int Y, int Mo, int D, int H = 0, int Mi = 0, int S = 0, int Ms = 0) {
  return EncodeDate(Y, Mo, D) + EncodeTime(H, Mi, S, Ms);
}

int64_t StatMtime(const std::string& Path, bool Follow = true) {
  PosixStat St;
  EXPECT_EQ(StatPath(Path, Follow, St), 0) << Path;
  return static_cast<int64_t>(St.st_mtim.tv_sec) * kSecond + St.st_mtim.tv_nsec / 100 + 116444736000000000;
}

int64_t StatAtime(const std::string& Path) {
  PosixStat St;
  EXPECT_EQ(StatPath(Path, true, St), 0) << Path;
  return static_cast<int64_t>(St.st_atim.tv_sec) * kSecond + St.st_atim.tv_nsec / 100 + 116444736000000000;
}

int64_t StoredCreation(const std::string& Path) {
  timespec T{};
  EXPECT_EQ(ReadStoredCreationTime(Path, true, T), 0) << Path;
  return static_cast<int64_t>(T.tv_sec) * kSecond + T.tv_nsec / 100 + 116444736000000000;
}

}  // namespace

// The one POSIX-time conversion: exact inside years 1 to 9999, the nearest
// end and "out of range" outside, never a signed overflow (the sanitizers
// would stop the test).
TEST(FileTimeConversion, PosixTimesSaturateOutsideTheRange) {
  constexpr int64_t kUnixEpoch = 116444736000000000LL;
  constexpr int64_t kMaxFileTime = 2650467744000000000LL;   // 10000-01-01
  constexpr int64_t kMinFileTime = -504911232000000000LL;   // 0001-01-01
  struct Case {
    timespec Time;
    int64_t Want;
    bool InRange;
  };
  for (const Case& C : std::vector<Case>{
           {{0, 0}, kUnixEpoch, true},
           {{1, 999}, kUnixEpoch + kSecond + 9, true},
           {{-1, 999999999}, kUnixEpoch - 1, true},
           {{253402300799, 0}, kMaxFileTime - kSecond, true},  // 9999-12-31 23:59:59
           {{-62135596800, 0}, kMinFileTime, true},
           {{9000000000000000, 0}, kMaxFileTime, false},       // touch -d @9000000000000000
           {{INT64_MAX, 999999999}, kMaxFileTime, false},
           {{-9000000000000000, 0}, kMinFileTime, false},
           {{INT64_MIN, 0}, kMinFileTime, false},
           {{5, -1}, kUnixEpoch + 5 * kSecond, false},
           {{5, 1000000000}, kUnixEpoch + 6 * kSecond - 1, false},
       }) {
    SCOPED_TRACE(std::to_string(C.Time.tv_sec) + "." + std::to_string(C.Time.tv_nsec));
    bool InRange = !C.InRange;
    EXPECT_EQ(FileTimeFromTimespec(C.Time, &InRange), C.Want);
    EXPECT_EQ(InRange, C.InRange);
  }

  const timespec T = FileTimeToTimespec(kUnixEpoch + kSecond + 9);
  EXPECT_EQ(T.tv_sec, 1);
  EXPECT_EQ(T.tv_nsec, 900);
  const timespec Old = FileTimeToTimespec(kUnixEpoch - 1);  // before 1970
  EXPECT_EQ(Old.tv_sec, -1);
  EXPECT_EQ(Old.tv_nsec, 999999900);
  for (const int64_t FT : {INT64_MIN, INT64_MAX}) {  // every value converts
    const timespec Far = FileTimeToTimespec(FT);
    EXPECT_GE(Far.tv_nsec, 0);
    EXPECT_LT(Far.tv_nsec, 1000000000);
  }
}

TEST(FileTimeConversion, OffsetOfTheDateNotOfToday) {
  testsupport::ScopedTimeZone Zone(kCet);
  const double Ms = 1.0 / 86400000.0;
  // Winter (+1) and summer (+2) instants of one year.
  EXPECT_NEAR(UTCFileTimeToDateTime(Ft(2011, 3, 5, 0, 0, 10)), Local(2011, 3, 5, 1, 0, 10), Ms);
  EXPECT_NEAR(UTCFileTimeToDateTime(Ft(2011, 7, 1, 12)), Local(2011, 7, 1, 14), Ms);
  EXPECT_NEAR(UTCFileTimeToDateTime(Ft(2011, 10, 30, 0, 59, 59)), Local(2011, 10, 30, 2, 59, 59), Ms);
  EXPECT_NEAR(UTCFileTimeToDateTime(Ft(2011, 10, 30, 1, 0, 0)), Local(2011, 10, 30, 2, 0, 0), Ms);
  // A date-time of 2011 holds its time to about 0.6 microseconds.
  EXPECT_NEAR(DateTimeToUTCFileTime(Local(2011, 7, 1, 14)), Ft(2011, 7, 1, 12), 10);
  EXPECT_NEAR(DateTimeToUTCFileTime(Local(2011, 1, 15, 9, 30)), Ft(2011, 1, 15, 8, 30), 10);
  EXPECT_EQ(LocalFileTimeToUTC(Ft(2011, 7, 1, 14)), Ft(2011, 7, 1, 12));
  // 02:30 on the day of the spring step does not exist; it is read with the
  // offset before the step, as a clock that was not yet put forward.
  EXPECT_EQ(LocalFileTimeToUTC(Ft(2011, 3, 27, 2, 30)), Ft(2011, 3, 27, 1, 30));

  EXPECT_DOUBLE_EQ(FileTimeToDateTimeRaw(Ft(2011, 3, 5, 12)), Local(2011, 3, 5, 12));
  EXPECT_DOUBLE_EQ(FileTimeToDateTimeRaw(0), -109205.0);

  // Round trips, to well below a millisecond.
  for (const TDateTime L : {Local(2011, 3, 5, 1, 0, 10, 123), Local(2011, 8, 20, 23, 59, 59, 999),
                            Local(1950, 6, 1, 12), Local(2038, 2, 1, 3, 4, 5), Local(1601, 1, 2, 0, 0, 1)}) {
    SCOPED_TRACE(L);
    EXPECT_NEAR(UTCFileTimeToDateTime(DateTimeToUTCFileTime(L)), L, 2e-11);
  }
  // Values no calendar holds convert to 0.
  EXPECT_EQ(DateTimeToUTCFileTime(std::nan("")), 0);
  EXPECT_EQ(DateTimeToUTCFileTime(1e12), 0);
  EXPECT_EQ(UTCFileTimeToDateTime(INT64_MAX), 0);
  EXPECT_EQ(UTCFileTimeToDateTime(INT64_MIN), 0);
}

TEST(FileTimeToText, IsoAndLocaleForms) {
  testsupport::ScopedTimeZone Zone(kCet);
  TFormatSettings German;
  German.ShortDateFormat = "dd.mm.yyyy";
  German.DateSeparator = '.';
  German.ShortTimeFormat = "hh:nn:ss";  // seconds here never show without WithSeconds
  German.LongTimeFormat = "hh:nn:ss";
  struct Case {
    int64_t FT;
    bool Seconds, Iso;
    std::string Want;
  };
  for (const Case& C : std::vector<Case>{
           {0, false, true, "unknown"},
           {Ft(1900, 4, 8, 12), true, true, "unknown"},  // before day 100
           {Ft(2011, 3, 5, 0, 0, 10), false, true, "2011-03-05"},  // midnight in UTC: date alone
           {Ft(2011, 3, 5, 0, 0, 10), true, true, "2011-03-05 01:00:10"},
           {Ft(2011, 3, 4, 23, 0, 20), false, true, "2011-03-05"},  // midnight in local time
           {Ft(2011, 3, 5, 0, 0, 31), false, true, "2011-03-05 01:00"},
           {Ft(2011, 7, 1, 10, 20, 30), false, true, "2011-07-01 12:20"},
           {Ft(2011, 7, 1, 10, 20, 30), false, false, "01.07.2011 12:20"},
           {Ft(2011, 7, 1, 10, 20, 30), true, false, "01.07.2011 12:20:30"},
           {Ft(2011, 3, 5, 0, 0, 10), false, false, "05.03.2011"},
           {Ft(2011, 3, 4, 23), true, false, "05.03.2011"},  // exactly midnight
       }) {
    SCOPED_TRACE(C.Want);
    EXPECT_EQ(FileTimeToText(C.FT, C.Seconds, C.Iso, German), C.Want);
  }
  TFormatSettings Plain;  // short time "hh:nn" is used as it stands
  Plain.ShortDateFormat = "yyyy/mm/dd";
  Plain.DateSeparator = '/';
  EXPECT_EQ(FileTimeToText(Ft(2011, 7, 1, 10, 20, 30), false, false, Plain), "2011/07/01 12:20");
}

TEST(SetFileTimesW, WritesAllThreeTimesAndReadsThemBack) {
  testsupport::ScopedTimeZone Zone(kCet);
  testsupport::ScopedTempDir Dir;
  const std::string F = Dir.Sub("f"), G = Dir.Sub("g");
  testsupport::WriteFile(F, "x");
  testsupport::WriteFile(G, "y");
  const int64_t Mod = Ft(2011, 7, 1, 10, 20, 30) + 1234567, Cre = Ft(2001, 1, 2, 3), Acc = Ft(2012, 5, 6);
  ASSERT_TRUE(SetFileTimesW(W(F), Mod, Cre, Acc, false));
  EXPECT_EQ(StatMtime(F), Mod);
  EXPECT_EQ(StatAtime(F), Acc);
  EXPECT_EQ(StoredCreation(F), Cre);

  TDateTime D = -1;
  ASSERT_TRUE(GetFileTimeLocalW(W(F), D));
  EXPECT_NEAR(D, UTCFileTimeToDateTime(Mod), 1e-11);
  D = -1;
  EXPECT_FALSE(GetFileTimeLocalW(W(Dir.Sub("missing")), D));
  EXPECT_EQ(D, -1);

  // Times whose upper half is 0 are left alone.
  ASSERT_TRUE(SetFileTimesW(W(F), Ft(2010, 1, 1), 0, 0, false));
  EXPECT_EQ(StatAtime(F), Acc);
  EXPECT_EQ(StoredCreation(F), Cre);

  // The date-time goes on the file as it stands, without a zone change.
  ASSERT_TRUE(SetFileDateW(W(G), Local(2011, 3, 5, 12)));
  EXPECT_EQ(StatMtime(G), Ft(2011, 3, 5, 12));
  EXPECT_EQ(StoredCreation(G), Ft(2011, 3, 5, 12));

  ASSERT_TRUE(CopyFileStatus(F, G));
  EXPECT_EQ(StatMtime(G), Ft(2010, 1, 1));
  EXPECT_EQ(StatAtime(G), Acc);
  EXPECT_EQ(StoredCreation(G), Cre);
  EXPECT_TRUE(CopyFileStatus(Dir.Sub("missing"), G));  // nothing to copy, nothing changed
  EXPECT_EQ(StatMtime(G), Ft(2010, 1, 1));

  SetLastError(0);
  EXPECT_FALSE(SetFileTimesW(W(Dir.Sub("missing")), Mod, Mod, Mod, false));
  EXPECT_EQ(GetLastError(), 2);
}

TEST(SetFileTimesW, LinkItselfOrItsTarget) {
  testsupport::ScopedTempDir Dir;
  const std::string Target = Dir.Sub("target"), Link = Dir.Sub("link");
  testsupport::WriteFile(Target, "x");
  ASSERT_EQ(::symlink("target", Link.c_str()), 0);
  ASSERT_TRUE(SetFileTimesW(W(Target), Ft(2005, 1, 1), Ft(2005, 1, 1), Ft(2005, 1, 1), false));
  ASSERT_TRUE(SetFileTimesW(W(Link), Ft(2006, 1, 1), Ft(2006, 1, 1), Ft(2006, 1, 1), true));
  EXPECT_EQ(StatMtime(Link, false), Ft(2006, 1, 1));
  EXPECT_EQ(StatMtime(Target), Ft(2005, 1, 1));
  ASSERT_TRUE(SetFileTimesW(W(Link), Ft(2007, 1, 1), Ft(2007, 1, 1), Ft(2007, 1, 1), false));
  EXPECT_EQ(StatMtime(Target), Ft(2007, 1, 1));
  EXPECT_EQ(StatMtime(Link, false), Ft(2006, 1, 1));
}

TEST(ReadSymbolicLink, WholeTargetsAndLoggedFailures) {
  testsupport::ScopedTempDir Dir;
  const std::string Short = "some/where \xC3\xA9";
  ASSERT_EQ(::symlink(Short.c_str(), Dir.Sub("short").c_str()), 0);
  EXPECT_EQ(ReadSymbolicLink(W(Dir.Sub("short"))), W(Short));
  for (size_t Length : {1024u, 1025u, 1026u, 3000u}) {
    const std::string Long(Length, 'a');
    const std::string Name = Dir.Sub("long" + std::to_string(Length));
    ASSERT_EQ(::symlink(Long.c_str(), Name.c_str()), 0);
    EXPECT_EQ(ReadSymbolicLink(W(Name)), W(Long)) << Length;
  }

  testsupport::WriteFile(Dir.Sub("plain"), "x");
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  EXPECT_EQ(ReadSymbolicLink(W(Dir.Sub("plain"))), u"");
  EXPECT_EQ(ReadSymbolicLink(W(Dir.Sub("missing"))), u"");
  RunLog().Close();
  RunLogOpen() = false;
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("run.log")),
            "Cannot read symbolic link: " + Dir.Sub("plain") + ", unix error 22\n" +
                "Cannot read symbolic link: " + Dir.Sub("missing") + ", unix error 2\n");
}

TEST(RenameFileRetryRW, CodesAndNoReplacement) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("a"), "A");
  testsupport::WriteFile(Dir.Sub("b"), "B");
  int32_t Code = -1;
  EXPECT_TRUE(RenameFileWithError(W(Dir.Sub("a")), W(Dir.Sub("c")), Code));
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("c")), "A");

  EXPECT_FALSE(RenameFileRetryRW(W(Dir.Sub("c")), W(Dir.Sub("b")), Code));
  EXPECT_EQ(Code, 183);
  EXPECT_EQ(GetLastError(), 183);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("b")), "B");  // never replaced
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("c")), "A");

  EXPECT_FALSE(RenameFileRetryRW(W(Dir.Sub("missing")), W(Dir.Sub("d")), Code));
  EXPECT_EQ(Code, 2);
  EXPECT_FALSE(RenameFileRetryRW(W(Dir.Sub("c")), W(Dir.Sub("nofolder/d")), Code));
  EXPECT_EQ(Code, 3);
  EXPECT_TRUE(RenameFileRetryRW(W(Dir.Sub("c")), W(Dir.Sub("d")), Code));
  EXPECT_EQ(Code, 0);

  // MakeRW leaves a write-protected file as the user set it.
  ASSERT_EQ(::chmod(Dir.Sub("d").c_str(), 0444), 0);
  MakeRW(W(Dir.Sub("d")));
  struct stat St;
  ASSERT_EQ(::stat(Dir.Sub("d").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0444u);
}
