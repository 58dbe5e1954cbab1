// File-time comparison: exact (same local second), at minute resolution
// (understanding times reduced to a date) and with the profile's tolerance
// for small and whole-hour differences. File times are 100-ns counts since
// 1601-01-01 UTC. Reentrant; the only shared state is the calling thread's
// own log. None of these throws.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

// The item flag bit "the listed time has no seconds".
inline constexpr uint32_t kTimeFlagNoSeconds = 32768;

// Negative when Time1 is older, 0 when they count as equal, positive when
// newer. Exact: -1/0/1, and times less than 2 s apart that fall into the same
// local second are equal. Not exact: CompareFileTimesNoSeconds.
int32_t CompareFileTimes(const int64_t& Time1, const int64_t& Time2, bool Exact);

// Minute resolution on the local minute texts ("yyyy-mm-dd hh:mm", or the
// date alone for a time within about 30 s after midnight): two date-only
// times up to 25 hours apart are equal; a date-only time equals any time from
// one day and 3 s before its date up to two days after it; otherwise the
// texts compare. Only the sign of the result counts. While the thread writes
// its own thread log, the comparison is traced there.
int32_t CompareFileTimesNoSeconds(const int64_t& Time1, const int64_t& Time2);

// Two local date-times compared as UTC file times at minute resolution.
int32_t CompareDateTimesNoSeconds(double DateTime1, double DateTime2);

// A side's listed time against the time recorded for that same side: equal
// only to the listing's own resolution, which is taken from the listed time
// (a time in whole seconds, or whole milliseconds, from a side that keeps no
// finer part); no tolerance and no same-second rule. A recorded 12:00:00.4
// against a listed 12:00:00 is equal (the side dropped the fraction), a
// listed 12:00:00.4 against a recorded 12:00:00 is not (the side keeps
// fractions, so the file was written again).
bool FileTimeAsRecorded(int64_t Listed, int64_t Recorded);

// CompareFileTimes(...) == 0.
bool FileTimesEqual(const int64_t& Time1, const int64_t& Time2, bool Exact);

// CompareFileTimes on the modification times of two copier items (any type
// with a ModificationTime file time).
template <typename TCopyItem>
int32_t CompareCopyItemTimes(const TCopyItem& Item1, const TCopyItem& Item2, bool Exact) {
  return CompareFileTimes(Item1.ModificationTime, Item2.ModificationTime, Exact);
}

// The tolerance test on the raw (UTC) times of day: with IgnoreSmall a
// difference up to MaxSeconds matches; with IgnoreHours a difference of whole
// hours up to MaxHours matches (within MaxSeconds of a whole hour when
// IgnoreSmall is set too). Times more than one calendar day apart never match.
// Flags bit kTimeFlagNoSeconds: a second pass drops the seconds.
bool FileTimesMatchWithTolerance(const int64_t& Time1, const int64_t& Time2, bool IgnoreSmall,
                                 int32_t MaxSeconds, int32_t MaxHours, uint32_t Flags, bool IgnoreHours);
