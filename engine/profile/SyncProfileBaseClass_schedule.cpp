// tSyncProfileBase: the next scheduled run, stale next runs, missed daily
// launches, additional times, the random delay, and the time-window and
// weekday tests. Detailed steps go to the timer log at level 5 and above.
#include <cmath>
#include <mutex>
#include <random>
#include <string>

#include "engine/profile/SyncProfileBaseClass.h"
#include "filesystem/SyncFileStuff_services.h"  // RoundNearFullMinute
#include "foundation/NxAnsiStringUtils_fixed.h"  // FloatToStrLocal
#include "foundation/NxCalendar.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_errortexts.h"  // FormatDuration

std::atomic<bool> RunsSingleProfile{false};
std::atomic<bool> StartedByScheduler{false};
thread_local bool TimeWindowsOff = false;

namespace {

std::mutex gSourcesMutex;  // guards the two replacements below
std::function<TDateTime()> gClock;
std::function<int32_t(int32_t)> gRandom;

// Comparisons of times of day tolerate the rounding of date-time sums.
constexpr double kEpsilon = 1e-9;
constexpr double kLead = 30 * OneSecond;
// A run within this of one interval after the schedule was calculated is
// that interval's own run, not a later one that skipped it: the moment of
// calculation is stored in steps of 86 ms and the run in whole seconds (a
// second next to a full minute snapped to it), so a run saved for one day
// ahead may read back up to about a second more than a day after it.
constexpr double kCalculatedAtSlack = OneMinute;
// The step of the general search is chosen so that about 100000 steps reach
// MinTime; twice that means the search cannot end.
constexpr int32_t kMaxSteps = 200000;

double Trunc(double D) { return std::trunc(D); }
double Frac(double D) { return D - std::trunc(D); }

// The date and time as the timer log shows them.
std::string LogTime(TDateTime D) {
  try {
    return FormatDateTime("ddddd tt", D);
  } catch (const EConvertError&) {
    return std::to_string(D);
  }
}

bool Log5() { return TimerLogLevel >= 5; }

// Date of Year-Month-Day; false when it does not exist.
bool MakeDate(int32_t Year, int32_t Month, int32_t Day, TDateTime& Date) {
  return TryEncodeDate(Year, Month, Day, Date);
}

void DateParts(TDateTime D, int32_t& Year, int32_t& Month, int32_t& Day) {
  uint16_t Y = 0, M = 0, Dd = 0;
  DecodeDate(D, Y, M, Dd);
  Year = Y;
  Month = M;
  Day = Dd;
}

// Months months after Anchor's month, on Anchor's day of the month (the
// month's last day when it is shorter), at Anchor's time of day.
TDateTime AddMonthsKeepingDay(TDateTime Anchor, int32_t Months) {
  int32_t Year, Month, Day;
  DateParts(Anchor, Year, Month, Day);
  const int32_t Index = (Year * 12 + Month - 1) + Months;
  const int32_t NewYear = Index / 12, NewMonth = Index % 12 + 1;
  TDateTime Date = 0;
  if (!MakeDate(NewYear, NewMonth, std::min(Day, DaysInMonthOf(NewYear, NewMonth)), Date)) return Anchor;
  return Date + Frac(Anchor);
}

}  // namespace

// ---- Clock and random source ----

TDateTime ScheduleNow() {
  std::function<TDateTime()> Clock;
  {
    std::lock_guard<std::mutex> Lock(gSourcesMutex);
    Clock = gClock;
  }
  return Clock ? Clock() : NowLocal();
}

int32_t ScheduleRandom(int32_t Below) {
  if (Below <= 1) return 0;
  std::function<int32_t(int32_t)> Random;
  {
    std::lock_guard<std::mutex> Lock(gSourcesMutex);
    Random = gRandom;
  }
  if (Random) return Random(Below);
  thread_local std::mt19937 Generator{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(0, Below - 1)(Generator);
}

void SetScheduleClock(std::function<TDateTime()> Clock) {
  std::lock_guard<std::mutex> Lock(gSourcesMutex);
  gClock = std::move(Clock);
}

void SetScheduleRandom(std::function<int32_t(int32_t)> Random) {
  std::lock_guard<std::mutex> Lock(gSourcesMutex);
  gRandom = std::move(Random);
}

// ---- Weekdays and time windows ----

int32_t WeekdayIndex(TDateTime Time) {
  const int64_t Day = static_cast<int64_t>(Trunc(Time)) + 5;
  return static_cast<int32_t>(((Day % 7) + 7) % 7);
}

bool IsAllowedWeekday(const TTimeWindow& TimeWindow, TDateTime& NextDay, TDateTime Time) {
  // Only bits 0..6 name days; a set without any of them allows every day.
  const uint32_t Days = TimeWindow.Weekdays & AllWeekdays;
  if (IgnoreWeekdayRestrictions || Days == 0) return true;
  if ((Days >> WeekdayIndex(Time)) & 1u) return true;
  NextDay = Time;
  do {
    NextDay = Trunc(NextDay) + 1;
  } while (((Days >> WeekdayIndex(NextDay)) & 1u) == 0);
  return false;
}

bool IsWithinTimeWindow(const TTimeWindow& TimeWindow, TDateTime& NextStart, bool SkipWeekdays, TDateTime Time,
                        bool AdjustToWindow) {
  if (!SkipWeekdays && !IsAllowedWeekday(TimeWindow, NextStart, Time)) {
    if (AdjustToWindow) {
      const TDateTime Day = NextStart;
      IsWithinTimeWindow(TimeWindow, NextStart, false, Day, true);
    }
    return false;
  }
  if (!TimeWindow.Enabled) return true;
  const int32_t Dow = DayOfWeek(Time);  // 1 Sunday .. 7 Saturday
  if ((Dow == 1 || Dow == 7) && TimeWindow.IgnoreOnWeekends) return true;
  const double T = Frac(Time);
  const double From = Frac(TimeWindow.FromTime), To = Frac(TimeWindow.ToTime);
  if (TimeWindow.FromTime < TimeWindow.ToTime) {
    if (T < From - kLead - kEpsilon) {
      NextStart = Trunc(Time) + From;
      return false;
    }
    if (T <= To + kEpsilon) return true;
    NextStart = Trunc(Time) + 1 + From;
    return false;
  }
  if (T >= From - kLead - kEpsilon || T <= To + kEpsilon) return true;
  NextStart = Trunc(Time) + From;
  return false;
}

bool IsTimeOfDayInWindow(TDateTime Time, double FromTime, double ToTime) {
  const double T = Frac(Time);
  if (FromTime < ToTime) return T >= FromTime - kLead - kEpsilon && T <= ToTime + kEpsilon;
  return T >= FromTime - kLead - kEpsilon || T <= ToTime + kEpsilon;
}

// ---- Profile operations ----

double tSyncProfileBase::ScheduleInterval() const {
  return Days + (Hours + Mins / 60.0 + Secs / 3600.0) / 24.0;
}

bool tSyncProfileBase::HasAdditionalTimes() const { return AnyAdditionalTimeUsed(*this); }

bool tSyncProfileBase::IsWholeDaySchedule() const {
  return HandleMissedJobs && !Monthly && Days >= 1 && Hours == 0 && Mins == 0 && Secs == 0;
}

bool tSyncProfileBase::NextRunIsStale(bool ForFullRun, TDateTime NextRun, TDateTime CurrentTime) {
  if ((RunWhenAvailable || Realtime) && !ForFullRun) return NextRun > CurrentTime + 5 * OneSecond;
  if (NextRun < 30000) return true;
  TDateTime Unused = 0;
  if (NextRun <= CurrentTime + 10 * OneSecond) {
    if (!IsWithinTimeWindow(TimeWindow, Unused, false, CurrentTime, true)) return true;
    if (!IsWholeDaySchedule()) return true;
  }
  if (ScheduledLaunchMissed(NextRun) && NextRun > CurrentTime + 10 * OneSecond) return true;
  if (LastRun > NextRun && LastRun < CurrentTime) return true;
  if (!IsWithinTimeWindow(TimeWindow, Unused, false, NextRun, true)) return true;
  if (SpecifyNextRun) return false;
  if (NextRun > CurrentTime + 10 * OneSecond + ScheduleInterval()) {
    NextRunTooFar = true;
    return true;
  }
  return false;
}

void tSyncProfileBase::AdjustNextDailyRun(TDateTime& NextRun, bool StepForward, TDateTime After) const {
  if (Hours != 0 || Mins != 0 || Secs != 0 || Days < 1) return;
  NextRun = Trunc(NextRun) + Frac(OrigTimeOfDay);
  if (!StepForward) return;
  TDateTime Unused = 0;
  int32_t Steps = 0;
  while (NextRun < After || !IsWithinTimeWindow(TimeWindow, Unused, false, NextRun, true)) {
    NextRun += Days;
    if (++Steps > 360) break;
  }
}

bool tSyncProfileBase::ScheduledLaunchMissed(TDateTime Time) const {
  if (!IsWholeDaySchedule() || ScheduleCalculatedAt == 0) return false;
  double D = Days + RandomDelay / 1440.0;
  TDateTime Day = Trunc(LastRun + D);
  TDateTime Unused = 0;
  // At most a week of days the weekday set refuses.
  for (int32_t I = 0; I < 7 && Time > Day && !IsAllowedWeekday(TimeWindow, Unused, Day); ++I) {
    Day += 1;
    D += 1;
  }
  const bool Missed = D < Trunc(Time) - Trunc(LastRun) && D <= Trunc(Time) - Trunc(ScheduleCalculatedAt) &&
                      D + kCalculatedAtSlack < Time - ScheduleCalculatedAt;
  if (Missed && TimerLogLevel > 0) TimerLog("ScheduledLaunchMissed: " + WideToUtf8(Name));
  return Missed;
}

void tSyncProfileBase::ApplyAdditionalTimes(TDateTime& NextRun, TDateTime MinTime) const {
  TDateTime Unused = 0;
  for (size_t I = 0; I < AdditionalTimes.size(); ++I) {
    if (!UseAdditionalTimes[I]) continue;
    TDateTime T = Trunc(MinTime) + Frac(AdditionalTimes[I]);
    if (T < MinTime) T += 1;
    // Within a week every allowed weekday has come round once.
    for (int32_t Day = 0; Day < 8 && !IsWithinTimeWindow(TimeWindow, Unused, false, T, true) && T < NextRun; ++Day)
      T += 1;
    if (IsWithinTimeWindow(TimeWindow, Unused, false, T, true) && T < NextRun) {
      NextRun = T;
      if (Log5())
        TimerLog("                    Using Additional Time instead for " + WideToUtf8(Name) + ": " + LogTime(NextRun));
    }
  }
}

void tSyncProfileBase::ApplyRandomDelay() {
  if (RandomDelay <= 0 || Hours != 0 || Mins != 0 || Secs != 0) return;
  if (std::fabs(Frac(NextDateTime) - Frac(OrigTimeOfDay)) > OneSecond / 2) return;
  NextDateTime += ScheduleRandom(RandomDelay) * OneMinute;
}

bool tSyncProfileBase::IsOutOfTimeWindow(bool DuringRun) const {
  if (!RunIsScheduled && !StartedByScheduler) return false;
  if (TimeWindowsOff || !TimeWindow.Enabled || !ScheduledNormally) return false;
  if (!TimeWindow.StopRunningProfiles && DuringRun) return false;
  const TDateTime Now = ScheduleNow();
  TDateTime Unused = 0;
  const bool Out = !IsWithinTimeWindow(TimeWindow, Unused, true, Now, true);
  if (Out && Log5()) {
    std::string Time;
    try {
      Time = FormatDateTime("tt", Now);
    } catch (const EConvertError&) {
    }
    TimerLog(Time + " out of time window: " + WideToUtf8(Name));
  }
  return Out;
}

void tSyncProfileBase::FindNextProfileTime(TDateTime& NextRun, bool KeepFutureTime, TDateTime MinTime, bool AfterRun,
                                           bool AllowSoonDailyRun, bool& LaunchMissed) {
  if (RunsSingleProfile) return;
  const std::string ProfileName = WideToUtf8(Name);
  if (Log5())
    TimerLog("\r\n" + LogTime(ScheduleNow()) + " FindNextProfileTime for " + ProfileName +
             ", currently: " + LogTime(NextRun) + ", NextFull: " + LogTime(NextFullRun));
  if (RunWhenAvailable || Realtime) {
    const TDateTime Soon = ScheduleNow() + 2 * OneSecond;
    if (MinTime == 0 || MinTime > Soon) MinTime = Soon;
    NextRun = MinTime;
    TDateTime Next = 0;
    if (!IsWithinTimeWindow(TimeWindow, Next, false, NextRun, true)) NextRun = Next;
    if (Log5()) TimerLog("                    Monitoring to be started for " + ProfileName + ": " + LogTime(NextRun));
    if (ScheduledNormally) {
      if (NextFullRun == 0) {
        NextFullRun = NextRun;
        AdjustNextDailyRun(NextFullRun, false, 0);
      }
      if (NextFullRun < MinTime)
        ComputeNextTime(NextFullRun, true, MinTime, KeepFutureTime, AfterRun, AllowSoonDailyRun, LaunchMissed);
    } else {
      NextFullRun = 0;
    }
    if (Log5()) TimerLog("                    Next Full Run: " + LogTime(NextFullRun));
  } else {
    ComputeNextTime(NextRun, false, MinTime, KeepFutureTime, AfterRun, AllowSoonDailyRun, LaunchMissed);
  }
  ApplyAdditionalTimes(NextRun, MinTime);
  if (RoundNearFullMinute(NextRun) && Log5())
    TimerLog("\r\n" + LogTime(ScheduleNow()) + " Rounded to: " + LogTime(NextRun));
  NextDateTime = NextRun;
}

void tSyncProfileBase::ComputeNextTime(TDateTime& T, bool IsFull, TDateTime& MinTime, bool KeepFutureTime,
                                       bool AfterRun, bool AllowSoonDailyRun, bool& LaunchMissed) {
  const std::string ProfileName = WideToUtf8(Name);
  const TDateTime Now = ScheduleNow();
  TDateTime Unused = 0;
  auto Allowed = [&](TDateTime Time) { return IsWithinTimeWindow(TimeWindow, Unused, false, Time, true); };
  auto IntoWindow = [&](TDateTime& Time) {
    TDateTime Next = 0;
    if (!IsWithinTimeWindow(TimeWindow, Next, false, Time, true)) Time = Next;
  };
  // LaunchMissedForm: 0 none, 1 " LaunchMissed:", 2 " LaunchMissed: ".
  auto Found = [&](const char* Label, int LaunchMissedForm) {
    if (!Log5()) return;
    std::string Line = std::string("                    FoundNextProfileTime ") + Label + " for " + ProfileName +
                       ": " + LogTime(T);
    if (LaunchMissedForm > 0)
      Line += (LaunchMissedForm == 1 ? " LaunchMissed:" : " LaunchMissed: ") + WideToUtf8(YesNoText(LaunchMissed));
    TimerLog(Line);
  };
  auto AddRandomDelay = [&] {
    if (RandomDelay <= 0) return;
    if (Log5()) TimerLog("                    Adding Random Delay, time changed from " + LogTime(T));
    T += ScheduleRandom(RandomDelay) * OneMinute;
    if (Log5()) TimerLog("                        to " + LogTime(T) + ".");
  };

  if (MinTime == 0) MinTime = Now + 15 * OneSecond;
  if (T == 0) T = MinTime;

  double Interval = 0;
  if (Monthly) {
    if (NextRunTooFar) {
      // T's day of the month in the current month (the 30th for a 31st in a
      // 30-day month); T stays as it is when no such date exists.
      int32_t Year, Month, Day, TYear, TMonth;
      DateParts(Now, Year, Month, Day);
      DateParts(T, TYear, TMonth, Day);
      TDateTime Date = 0;
      bool Made = false;
      for (int32_t Try = 0; Try < 4 && !Made; ++Try) {
        Made = MakeDate(Year, Month, Day, Date);
        if (!Made && Day > 28) --Day;
      }
      if (Made) {
        T = Date + Frac(T);
        if (T > Now - 5 * OneMinute) {
          Found("M", 0);
          return;
        }
      }
    }
    int32_t Year, Month, Day;
    DateParts(T, Year, Month, Day);
    Interval = DaysInMonthOf(Year, Month);
  } else {
    if (NextRunTooFar) {
      T = MinTime;
      if (Log5()) TimerLog("                    too far in the future, changing it to: " + LogTime(T));
    }
    Interval = ScheduleInterval();
  }
  const bool SubDay = Days == 0 && (Hours > 0 || Mins > 0 || Secs > 0);

  // The interval counts from the end of the previous run.
  if (IntervalIsIdleTimeBetweenRuns && !Monthly && AfterRun && SubDay) {
    T = Now + Interval;
    if (T < MinTime) T = MinTime;
    IntoWindow(T);
    Found("0", 1);
    return;
  }
  // Seconds only.
  if (!Monthly && Secs > 0 && Days == 0 && Hours == 0 && Mins == 0 && MinTime > T + Secs * OneSecond) {
    MinTime = Now + 2 * OneSecond;
    T += Secs * OneSecond;
    if (T < MinTime) T = MinTime;
    IntoWindow(T);
    Found("A", 1);
    return;
  }
  // Sub-day schedules keep their grid: the first grid time from MinTime on.
  if (!KeepFutureTime && !SpecifyNextRun && Days == 0 && Interval > 0 && SubDay) {
    if (T < MinTime) {
      const double N = std::ceil((MinTime - T) / Interval - kEpsilon);
      T += N * Interval;
    } else if (T > MinTime) {
      const double N = std::trunc((T - MinTime) / Interval + kEpsilon);
      T -= N * Interval;
    }
    if (Allowed(T)) {
      Found("B", 2);
      return;
    }
  }
  AdjustNextDailyRun(T, false, 0);
  // Daily at one time of day.
  if (!SpecifyNextRun && !Monthly && Days == 1 && Hours == 0 && Mins == 0) {
    T = Trunc(Now) + Frac(OrigTimeOfDay);
    if (LastRun >= T - OneMinute && OrigTimeOfDay < Now) T += 1;
    if (!AllowSoonDailyRun && !RealTimeRunActive && !IsFull && T - Now < 10 * OneMinute) T += 1;
    AddRandomDelay();
    LaunchMissed = HandleMissedJobs && Trunc(T) - Trunc(LastRun) > 1 && Trunc(T) - Trunc(ScheduleCalculatedAt) >= 1 &&
                   T - ScheduleCalculatedAt > 1 + kCalculatedAtSlack && ScheduleCalculatedAt != 0;
    if (LaunchMissed && TimerLogLevel > 0) TimerLog("ScheduledLaunchMissed: " + ProfileName);
    if (Allowed(T)) {
      if (T >= MinTime) {
        Found("C", 2);
        return;
      }
      if (!IsFull && T + OneMinute >= MinTime) {
        T = MinTime;
        Found("D", 2);
        return;
      }
    }
  }

  // General stepping. A very old T gets a larger step, so that about 100000
  // steps reach MinTime; monthly schedules step by calendar months.
  const double Q = (MinTime - T) / 100000;
  if (!Monthly && Q > Interval) Interval = Q > 1 ? Interval + std::trunc(Q) : Q;
  auto StepLine = [&](const char* Verb) {
    if (Log5())
      TimerLog("                    FindNextProfileTime for " + ProfileName + ": TheNextTime is now " + LogTime(T) +
               Verb + FormatDuration(Interval) + " (" + FloatToStrLocal(Interval * 86400, 0, 5) +
               "s) , mintime is:" + LogTime(MinTime));
  };
  StepLine(", add is:");
  if (Interval > 0) {
    if (Interval < OneSecond) Interval = OneSecond;
    AdjustNextDailyRun(T, false, 0);
    StepLine(", adding:");
    const TDateTime MonthAnchor = T;
    int32_t Count = 0;
    for (;;) {
      ++Count;
      T = Monthly ? AddMonthsKeepingDay(MonthAnchor, Count) : T + Interval;
      // A time the loop reaches is always taken; only a search that cannot
      // end (a stored time that is no number) gives up. A profile never
      // stops being scheduled unnoticed.
      if (!std::isfinite(T) || Count > kMaxSteps) {
        T = 0;
        ScheduledNormally = false;
        if (TimerLogLevel > 0) TimerLog("                    FindNextProfileTime failed for " + ProfileName + ".");
        return;
      }
      TDateTime Next = 0;
      if (!IsWithinTimeWindow(TimeWindow, Next, false, T, true)) {
        T = Next;
        AdjustNextDailyRun(T, true, MinTime);
        if (Log5()) TimerLog("                    FindNextProfileTime, time window skipped for " + ProfileName + ".");
        // Stepping goes on from the window's start while that is still
        // before MinTime: a next run is never in the past.
        if (T >= MinTime) break;
        continue;
      }
      if (T >= MinTime) break;
    }
    AddRandomDelay();
  }
  if (Log5())
    TimerLog("                    FindNextProfileTime for " + ProfileName + ": TheNextTime is now " + LogTime(T));
  LaunchMissed = HandleMissedJobs && ScheduledLaunchMissed(T);
  Found("E", 2);
}
