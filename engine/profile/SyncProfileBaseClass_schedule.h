// Time windows and weekdays, the clock and random source of the next-run
// computation (tests replace them) and the process flags that change how
// schedules are enforced; the next-run operations are tSyncProfileBase's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/profile/SyncProfileBaseClass_types.h"

// One second and one minute as date-time fractions.
inline constexpr double OneSecond = 1.0 / 86400.0;
inline constexpr double OneMinute = 1.0 / 1440.0;

// ---- Clock and random source -------------------------------------------------------

// The current local date-time (NowLocal unless replaced).
TDateTime ScheduleNow();
// A whole number in 0 .. Below - 1 (Below > 0); uniformly random unless
// replaced.
int32_t ScheduleRandom(int32_t Below);
// Replace the clock or the random source; an empty function restores the
// default. Call before other threads use them (tests).
void SetScheduleClock(std::function<TDateTime()> Clock);
void SetScheduleRandom(std::function<int32_t(int32_t Below)> Random);

// ---- Process flags (set once by the command-line processing) ----------------------

// "/RUNX=": this process runs one profile on its own; no next run is computed.
extern std::atomic<bool> RunsSingleProfile;
// "/P": the scheduler started this process for a profile run.
extern std::atomic<bool> StartedByScheduler;
// "/I": time windows are not enforced in this thread; each run thread copies
// its creator's value.
extern thread_local bool TimeWindowsOff;

// ---- Weekdays and time windows -----------------------------------------------------

// 0 = Monday .. 6 = Sunday: (Trunc(Time) + 5) mod 7.
int32_t WeekdayIndex(TDateTime Time);
// True when Time's weekday is in TimeWindow.Weekdays (bits 0..6; a set with
// none of them, or IgnoreWeekdayRestrictions, allows every day). Otherwise
// NextDay := 00:00 of the next allowed day and false.
bool IsAllowedWeekday(const TTimeWindow& TimeWindow, TDateTime& NextDay, TDateTime Time);
// True when Time is allowed by the weekdays (unless SkipWeekdays) and the
// window (with a lead of 30 s before FromTime; Saturdays and Sundays pass
// with IgnoreOnWeekends). Otherwise NextStart := the next allowed start (with
// AdjustToWindow also moved into that day's window) and false; NextStart is
// untouched when the result is true.
bool IsWithinTimeWindow(const TTimeWindow& TimeWindow, TDateTime& NextStart, bool SkipWeekdays, TDateTime Time,
                        bool AdjustToWindow);
// The from/to test alone (30 s lead); To not above From runs over midnight.
bool IsTimeOfDayInWindow(TDateTime Time, double FromTime, double ToTime);
