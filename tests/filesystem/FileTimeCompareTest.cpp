// File-time comparison: exact, minute resolution and tolerances.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "filesystem/SyncFileStuff_filetimes.h"
#include "foundation/NxGlobal.h"
#include "tests/support/TestSupport.h"

namespace {

// A UTC file time from calendar parts and a fraction of a second.
int64_t FT(int Y, int Mo, int D, int H, int Mi, int S, double Frac = 0) {
  std::tm T{};
  T.tm_year = Y - 1900;
  T.tm_mon = Mo - 1;
  T.tm_mday = D;
  T.tm_hour = H;
  T.tm_min = Mi;
  T.tm_sec = S;
  return int64_t(timegm(&T)) * 10000000 + int64_t(Frac * 1e7 + 0.5) + 116444736000000000LL;
}

constexpr int64_t kHour = 36000000000LL;

// Local texts depend on the time zone: each test sets its own and puts the
// old one back.
class FileTimeCompareZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* Old = std::getenv("TZ");
    had_ = Old != nullptr;
    if (had_) old_ = Old;
    UseZone("UTC");
  }
  void TearDown() override {
    if (had_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  static void UseZone(const char* Zone) {
    ::setenv("TZ", Zone, 1);
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace

TEST_F(FileTimeCompareZone, ExactMode) {
  struct Case {
    int64_t A, B;
    int32_t Want;
  };
  for (const Case& C : std::vector<Case>{
           {FT(2020, 5, 6, 12, 0, 0, 0.1), FT(2020, 5, 6, 12, 0, 0, 0.9), 0},  // same second
           {FT(2020, 5, 6, 12, 0, 0, 0.9), FT(2020, 5, 6, 12, 0, 1, 0.1), -1},
           {FT(2020, 5, 6, 12, 0, 1, 0.1), FT(2020, 5, 6, 12, 0, 0, 0.9), 1},
           {FT(2020, 5, 6, 12, 0, 0, 0.0), FT(2020, 5, 6, 12, 0, 1, 0.5), -1},  // 1.5 s, two seconds
           {FT(2020, 5, 6, 12, 0, 0), FT(2020, 5, 6, 12, 0, 3), -1},
           {FT(2020, 5, 6, 12, 0, 3), FT(2020, 5, 6, 12, 0, 0), 1},
           {FT(2020, 5, 6, 12, 0, 3), FT(2020, 5, 6, 12, 0, 3), 0},
       }) {
    SCOPED_TRACE(std::to_string(C.A) + " vs " + std::to_string(C.B));
    EXPECT_EQ(CompareFileTimes(C.A, C.B, true), C.Want);
    EXPECT_EQ(FileTimesEqual(C.A, C.B, true), C.Want == 0);
  }
  // Whole seconds in another zone: still the same local second.
  UseZone("IST-5:30");
  EXPECT_EQ(CompareFileTimes(FT(2020, 5, 6, 12, 0, 0, 0.2), FT(2020, 5, 6, 12, 0, 0, 0.7), true), 0);
}

TEST_F(FileTimeCompareZone, MinuteMode) {
  auto Sign = [](int32_t V) { return V < 0 ? -1 : V > 0 ? 1 : 0; };
  struct Case {
    int64_t A, B;
    int Want;
  };
  const int64_t Day = FT(2021, 3, 4, 0, 0, 0);  // a date-only listing
  for (const Case& C : std::vector<Case>{
           {FT(2021, 3, 4, 12, 0, 59), FT(2021, 3, 4, 12, 0, 1), 0},
           {FT(2021, 3, 4, 12, 1, 0), FT(2021, 3, 4, 12, 0, 59), 1},
           {Day, FT(2021, 3, 3, 23, 59, 0), 0},            // the day before still counts
           {FT(2021, 3, 3, 23, 59, 0), Day, 0},
           {Day, FT(2021, 3, 5, 23, 59, 0), 0},            // up to the end of the next day
           {Day, FT(2021, 3, 6, 10, 0, 0), -1},            // two days later is newer
           {FT(2021, 3, 6, 10, 0, 0), Day, 1},
           {Day, FT(2021, 3, 2, 23, 0, 0), 1},             // before the previous day
           {Day, FT(2021, 3, 5, 0, 0, 0), 0},              // two date-only values 24 h apart
           {Day, FT(2021, 3, 7, 0, 0, 0), -1},             // 72 h apart: by their texts
       }) {
    SCOPED_TRACE(std::to_string(C.A) + " vs " + std::to_string(C.B));
    EXPECT_EQ(Sign(CompareFileTimes(C.A, C.B, false)), C.Want);
    EXPECT_EQ(Sign(CompareFileTimesNoSeconds(C.A, C.B)), C.Want);
  }
  // Date-only by UTC for one, by local time for the other, 26 h apart: the
  // texts decide (local dates 03-03 and 03-05).
  UseZone("XST2");  // two hours west of UTC
  EXPECT_LT(CompareFileTimesNoSeconds(Day, Day + 26 * kHour), 0);
  EXPECT_EQ(CompareFileTimesNoSeconds(Day, Day + 24 * kHour), 0);

  // Local date-times compare through their UTC file times.
  UseZone("UTC");
  EXPECT_EQ(CompareDateTimesNoSeconds(44259.5, 44259.5 + 30.0 / 86400.0), 0);
  EXPECT_LT(CompareDateTimesNoSeconds(44259.5, 44259.5 + 90.0 / 86400.0), 0);
}

TEST_F(FileTimeCompareZone, MinuteModeTracesToTheThreadLog) {
  testsupport::ScopedTempDir Dir;
  const std::string Log = Dir.Sub("thread.log");
  TThreadLogContext& C = ThreadLogContext;
  ASSERT_TRUE(C.ProtocolLog.Rewrite(Log));
  C.ProtocolLogInUse = true;
  const int64_t Day = FT(2021, 3, 4, 0, 0, 0);
  EXPECT_EQ(CompareFileTimesNoSeconds(Day, FT(2021, 3, 4, 10, 30, 0)), 0);
  C.ProtocolLogInUse = false;
  ASSERT_TRUE(C.ProtocolLog.Close());
  const std::string Text = testsupport::ReadFile(Log);
  EXPECT_NE(Text.find("No Secs Comparing local 2021-03-04 with 2021-03-04 10:30, utc "), std::string::npos) << Text;
  EXPECT_NE(Text.find("UTC Point: "), std::string::npos) << Text;
  EXPECT_NE(Text.find("), max: before "), std::string::npos) << Text;
  EXPECT_NE(Text.find("No Secs Result Comparing local 2021-03-04 with 2021-03-04 10:30: 0\n"), std::string::npos)
      << Text;
}

TEST(FileTimeCompareTolerance, Table) {
  struct Case {
    const char* What;
    int64_t A, B;
    bool IgnoreSmall;
    int32_t MaxSeconds, MaxHours;
    uint32_t Flags;
    bool IgnoreHours, Want;
  };
  const int64_t Noon = FT(2021, 6, 1, 12, 0, 0);
  const int64_t S = 10000000;
  for (const Case& C : std::vector<Case>{
           {"midnight crossing", FT(2021, 6, 1, 23, 59, 59), FT(2021, 6, 2, 0, 0, 1), true, 2, 0, 0, false, true},
           {"midnight crossing reversed", FT(2021, 6, 2, 0, 0, 1), FT(2021, 6, 1, 23, 59, 59), true, 2, 0, 0, false,
            true},
           {"small but not ignored", Noon, Noon + 2 * S, false, 2, 0, 0, false, false},
           {"too big", Noon, Noon + 3 * S, true, 2, 0, 0, false, false},
           {"hour without IgnoreHours", Noon, Noon + kHour, true, 2, 5, 0, false, false},
           {"exact hour", Noon, Noon + kHour, false, 0, 1, 0, true, true},
           {"hour less 2 s", Noon, Noon + kHour - 2 * S, true, 2, 1, 0, true, true},
           {"hour and 2 s", Noon, Noon + kHour + 2 * S, true, 2, 1, 0, true, true},
           {"hour less 3 s", Noon, Noon + kHour - 3 * S, true, 2, 1, 0, true, false},
           {"hour and 2 s, small off", Noon, Noon + kHour + 2 * S, false, 2, 1, 0, true, false},
           {"two hours, one allowed", Noon, Noon + 2 * kHour, true, 2, 1, 0, true, false},
           {"two hours allowed", Noon, Noon + 2 * kHour, true, 2, 2, 0, true, true},
           {"two days apart", Noon, Noon + 48 * kHour, true, 100000, 99, 0, true, false},
           {"no seconds: second pass", Noon + 30 * S, Noon, true, 2, 0, kTimeFlagNoSeconds, false, true},
           {"with seconds", Noon + 30 * S, Noon, true, 2, 0, 0, false, false},
           {"no seconds, next minute", Noon + 60 * S, Noon, true, 2, 0, kTimeFlagNoSeconds, false, false},
       }) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(FileTimesMatchWithTolerance(C.A, C.B, C.IgnoreSmall, C.MaxSeconds, C.MaxHours, C.Flags, C.IgnoreHours),
              C.Want);
  }
}

TEST(FileTimeCompareTolerance, CopyItems) {
  struct Item {
    int64_t ModificationTime;
  };
  const Item A{FT(2021, 1, 1, 0, 0, 0)}, B{FT(2021, 1, 1, 0, 0, 5)};
  EXPECT_EQ(CompareCopyItemTimes(A, B, true), -1);
  EXPECT_EQ(CompareCopyItemTimes(B, A, false), 0);  // same minute
}

// A side's time against its own record: exact, to the resolution the listed
// time shows; never the 2-s tolerance nor the same-second rule.
TEST(FileTimeAsRecorded, ExactToTheListingsResolution) {
  const int64_t S = 10000000, Noon = FT(2021, 6, 1, 12, 0, 0);
  struct TCase {
    const char* What;
    int64_t Listed, Recorded;
    bool Want;
  };
  for (const TCase& C : std::vector<TCase>{
           {"the same time", Noon + 1234567, Noon + 1234567, true},
           {"an edit 0.4 s later in the same second", Noon + 4 * S / 10 + 7, Noon + 7, false},
           {"an edit 1 s later", Noon + S, Noon, false},
           {"an edit 3 s later", Noon + 3 * S, Noon, false},
           {"an edit 1 s earlier", Noon - S, Noon, false},
           {"a side that drops the fraction", Noon, Noon + 4 * S / 10 + 7, true},
           {"a side in milliseconds", Noon + 120 * 10000, Noon + 120 * 10000 + 3456, true},
           {"a side in milliseconds, a later millisecond", Noon + 121 * 10000, Noon + 120 * 10000 + 3456, false},
           {"whole seconds, the next second recorded", Noon, Noon + S + 1, false},
           {"before 1601", -3 * S, -3 * S + 5, true},
       }) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(FileTimeAsRecorded(C.Listed, C.Recorded), C.Want);
  }
}
