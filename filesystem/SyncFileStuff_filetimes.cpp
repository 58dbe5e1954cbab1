// File-time comparison: exact, minute resolution and tolerance.
#include "filesystem/SyncFileStuff_filetimes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"

namespace {

// Compares file times in three separate ways, and the modes do not call one another. The ordering
// path ends either in a plain integer comparison with a same-second rule or in minute texts, and
// the yes/no equality test is built on it. The recorded-time test works on the raw counts alone.
// The tolerance test splits raw date-times into day and seconds, so local time plays no part in
// it.
constexpr double kTwentyFiveHours = 1.0416666666666667;

std::string DateTimeText(double D) {
  try {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", D);
  } catch (const std::exception&) {
    // Trace texts are built even when nothing is logged, so an exception leaving here would reach
    // the comparison's catch and turn its result into 0.
    return std::to_string(D);
  }
}

std::string Number5(double D) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.5f", D);
  return Buf;
}

// Lines go to the thread's own log while it has one in use.
void TraceLine(bool Tracing, const std::string& Line) {
  if (Tracing) ThreadLogContext.ProtocolLog.WriteLn(Line);
}

// The ordinal comparison of two 8-bit texts: the difference of the first
// differing bytes, else of the lengths.
int32_t OrdinalDifference(const std::string& A, const std::string& B) {
  const size_t N = std::min(A.size(), B.size());
  for (size_t K = 0; K < N; ++K) {
    const int32_t Ca = static_cast<unsigned char>(A[K]), Cb = static_cast<unsigned char>(B[K]);
    if (Ca != Cb) return Ca - Cb;
  }
  return static_cast<int32_t>(A.size()) - static_cast<int32_t>(B.size());
}

// Seconds of the day of a raw date-time (seconds dropped when asked), and the
// whole day, truncated toward zero.
void SplitDay(double D, bool DropSeconds, int64_t& Seconds, int64_t& Day) {
  uint16_t H, M, S, Ms;
  DecodeTime(D, H, M, S, Ms);
  Seconds = (static_cast<int64_t>(H) * 60 + M) * 60 + (DropSeconds ? 0 : S);
  Day = static_cast<int64_t>(std::trunc(D));
}

}  // namespace

int32_t CompareFileTimes(const int64_t& Time1, const int64_t& Time2, bool Exact) {
  if (!Exact) return CompareFileTimesNoSeconds(Time1, Time2);
  const int32_t Result = Time1 < Time2 ? -1 : Time1 > Time2 ? 1 : 0;
  // 20000000 units of 100 ns are 2 s. Subtracting as doubles cannot overflow for times far apart.
  if (Result == 0 || std::fabs(static_cast<double>(Time1) - static_cast<double>(Time2)) >= 20000000.0)
    return Result;
  try {
    // Within 2 s: equal when both fall into the same local second. A text
    // that cannot be made ("") keeps the plain result.
    const std::string S2 = FileTimeToText(Time2, true, true);
    // Without the empty check, two times that both give no text would count as equal. 12:00:00.9
    // and 12:00:01.1 stay different although only 0.2 s apart.
    if (!S2.empty() && S2 == FileTimeToText(Time1, true, true)) return 0;
  } catch (const std::exception&) {
  }
  return Result;
}

int32_t CompareFileTimesNoSeconds(const int64_t& Time1, const int64_t& Time2) {
  const bool Tracing = EnsureThreadLogFile();
  std::string S1, S2;
  int32_t Result = 0;
  try {
    S1 = FileTimeToText(Time1, false, true);
    S2 = FileTimeToText(Time2, false, true);
    const double Raw1 = FileTimeToDateTimeRaw(Time1), Raw2 = FileTimeToDateTimeRaw(Time2);
    TraceLine(Tracing, "No Secs Comparing local " + S1 + " with " + S2 + ", utc " + DateTimeText(Raw1) + " with " +
                           DateTimeText(Raw2));
    const long Diff = static_cast<long>(S1.size()) - static_cast<long>(S2.size());
    // Length 10 is a bare date, in days 25 hours is 25/24. Dates further apart have Diff 0 and
    // fall through to the text comparison.
    if (S1.size() == 10 && S2.size() == 10 && std::fabs(Raw1 - Raw2) <= kTwentyFiveHours) {
      TraceLine(Tracing, "Result = 0 due to missing times of day");
      Result = 0;
    } else if (std::labs(Diff) >= 3) {
      // One time has a time of day, the other only a date.
      const bool FirstLonger = Diff > 0;
      const double P = FirstLonger ? Raw1 : Raw2;
      const double D = FirstLonger ? Raw2 : Raw1;
      const int32_t Sign = FirstLonger ? 1 : -1;
      const double Min = D - 1 - 3.0 / 86400.0;
      const double Max = D + 2;
      TraceLine(Tracing, "UTC Point: " + DateTimeText(P) + " (" + Number5(P) + "), min: " + DateTimeText(Min) + " (" +
                             Number5(Min) + "), max: before " + DateTimeText(Max) + " (" + Number5(Max) + ")");
      // With D = 100 the window runs from about 98.99997 to just below 102: P = 99.5 gives 0, P =
      // 102 gives Sign. Sign turns the answer round when P came from Time2.
      Result = (P >= Min && P < Max) ? 0 : (P >= Max ? Sign : -Sign);
    } else {
      // Year-first texts sort by time; minutes 05 against 07 give -2, so the size of the result
      // means nothing.
      Result = OrdinalDifference(S1, S2);
    }
  } catch (const std::exception&) {
    Result = 0;
  }
  TraceLine(Tracing, "No Secs Result Comparing local " + S1 + " with " + S2 + ": " + std::to_string(Result));
  return Result;
}

int32_t CompareDateTimesNoSeconds(double DateTime1, double DateTime2) {
  const int64_t T1 = DateTimeToUTCFileTime(DateTime1), T2 = DateTimeToUTCFileTime(DateTime2);
  return CompareFileTimesNoSeconds(T1, T2);
}

bool FileTimeAsRecorded(int64_t Listed, int64_t Recorded) {
  if (Listed == Recorded) return true;
  // The coarsest unit (100 ns up to 1 s) the listed time is a whole number of.
  int64_t Unit = 1;
  while (Unit < 10000000 && Listed % (Unit * 10) == 0) Unit *= 10;
  // Rounds down for negative times too: -3 with Unit 10 becomes -10, where plain % would give 0.
  const auto Floor = [Unit](int64_t T) { return T >= 0 ? T - T % Unit : T - ((T % Unit) + Unit) % Unit; };
  // Listed 120000000 has Unit 10000000, so a recorded 124000000 floors to it and matches.
  return Unit > 1 && Floor(Recorded) == Listed;
}

bool FileTimesEqual(const int64_t& Time1, const int64_t& Time2, bool Exact) {
  return CompareFileTimes(Time1, Time2, Exact) == 0;
}

bool FileTimesMatchWithTolerance(const int64_t& Time1, const int64_t& Time2, bool IgnoreSmall, int32_t MaxSeconds,
                                 int32_t MaxHours, uint32_t Flags, bool IgnoreHours) {
  try {
    const bool NoSeconds = (Flags & kTimeFlagNoSeconds) != 0;
    // The pass with seconds must come first: 12:00:59 and 12:01:00 differ by 1 s, but by 60 s once
    // seconds are dropped. Passing Flags 0 ends the recursion.
    if (NoSeconds && FileTimesMatchWithTolerance(Time1, Time2, IgnoreSmall, MaxSeconds, MaxHours, 0, IgnoreHours))
      return true;
    int64_t Sec1, Sec2, Day1, Day2;
    SplitDay(FileTimeToDateTimeRaw(Time1), NoSeconds, Sec1, Day1);
    SplitDay(FileTimeToDateTimeRaw(Time2), NoSeconds, Sec2, Day2);
    bool Adjacent = true;
    // Moves the later day onto the earlier one's scale: 23:59:59 and 00:00:01 become 86399 and
    // 86401, a Diff of 2.
    if (Day1 == Day2 + 1)
      Sec1 += 86400;
    else if (Day2 == Day1 + 1)
      Sec2 += 86400;
    else if (Day1 != Day2)
      Adjacent = false;
    const int64_t Diff = std::llabs(Sec2 - Sec1);
    const bool SmallOK = Adjacent && Diff <= MaxSeconds;
    bool HourOK = false;
    if (Adjacent) {
      const int64_t A = IgnoreSmall ? MaxSeconds : 0;
      const int64_t Rest = Diff % 3600;
      // Adding MaxSeconds lifts a difference just short of an hour: with 2 allowed, 3599 counts as
      // 1 hour, not 0.
      if (Rest <= A || Rest >= 3600 - A) HourOK = (Diff + MaxSeconds) / 3600 <= MaxHours;
    }
    // With neither switch set even identical times do not match; with IgnoreHours alone they match
    // as zero hours, if MaxHours is not negative.
    return (SmallOK && IgnoreSmall) || (HourOK && IgnoreHours);
  } catch (const std::exception&) {
    return false;
  }
}
