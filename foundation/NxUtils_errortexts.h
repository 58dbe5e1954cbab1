// Error texts of Windows-style codes and the thread's last error, numbers read
// with either decimal mark, time and duration texts, and the date placeholders
// of path variables. Formats come from a TFormatSettings value passed in; no
// routine changes shared state except by reading the pending I/O result.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Basics.h"  // TDateTime, EConvertError
#include "foundation/NxFormatSettings.h"
#include "platform/WideString.h"

// ---- Error texts ----------------------------------------------------------------

// The program's own code for a verification mismatch ("Verify mismatch").
constexpr int64_t kVerifyMismatchCode = 32767;

// The English text of a file error: "OK" (0), "File not found" (2), "Folder
// not found" (3), "Too many open files" (4), "Permission Denied" (5), "Invalid
// handle" (6), "Cannot move across volumes" (17), "Bad Command" (22), "Write
// fault" (29), "File is locked" (32), "File is partially locked" (33),
// "Network error" (59), "Invalid parameter" (87), "Invalid name" (123), "The
// file already exists" (183); any other code that an errno maps to gives the
// system's words ("File too large" for 223); any other code,
// also one with any of its upper 32 bits set, gives "Error #" and the full
// code in decimal.
std::string FileErrorText(int64_t Code);

// Code 0 gives "" unless ZeroGivesText; code 32767 gives "Verify mismatch"
// without Prefix and Suffix; otherwise FileErrorText (a final CR LF removed,
// and with CutDot a final "."), wrapped as Prefix + text + Suffix.
std::string ErrorCodeText(const std::string& Prefix, const std::string& Suffix, int64_t Code,
                          bool ZeroGivesText, bool CutDot);
// The text of Code alone, as run log lines show it: ErrorCodeText without
// Prefix and Suffix, 0 giving a text too, a final "." kept.
inline std::string ErrorCodeTextOf(int64_t Code) { return ErrorCodeText("", "", Code, true, false); }

// 39 (disk full) for exactly "Error writing to temp file"; 32 when Message
// holds "File is locked"; 33 when it holds "File is partially locked";
// otherwise Default.
int64_t ErrorCodeFromMessage(const std::string& Message, int64_t Default);

// The text of the thread's last error, or of Code when the last error is 0;
// "" when both are 0 unless Force (then "OK"). Wrapped as Prefix + text +
// Suffix. Never throws.
std::string LastErrorTextEx(const std::string& Prefix, const std::string& Suffix, int64_t Code,
                            bool Force);
std::string LastErrorText(bool Force, int64_t Code);
std::string LastErrorTextPrefixed(const std::string& Prefix, int64_t Code);
std::string LastErrorTextPrefixSuffix(const std::string& Prefix, const std::string& Suffix,
                                      int64_t Code);

// Code when it is not 0, otherwise the thread's pending I/O result (IOResult
// of the logging unit), which reading clears; so ErrorOrIOResult(0) clears it.
int32_t ErrorOrIOResult(int32_t Code);
// The thread's pending I/O result as an unsigned 16-bit value; reading clears it.
int64_t GetIOResult();

// ---- Numbers and times -----------------------------------------------------------

// Reads a number typed with either decimal mark: while both "." and ","
// occur, the first of them is deleted (thousands separators); a single kind of
// mark left has its first occurrence made the settings' decimal mark. So
// "1.234.567,89" is 1234567.89, "1,5" is 1.5 and "1,234.5" is 1234.5. Text
// that is then no number (also "" and "1.234.567") throws EConvertError.
double StrToFloatAnyDecimal(const std::string& Text,
                            const TFormatSettings& Settings = DefaultFormatSettings());
double StrToFloatAnyDecimalW(const WideString& Text,
                             const TFormatSettings& Settings = DefaultFormatSettings());

// Time with the long time format (WithSeconds) or the short one. The short
// format loses its "ss" and the separator (" ", "-", ".", ":") before it; the
// long format drops the separator and seconds when they are "00", so 10:15:00
// gives "10:15" and 10:15:07 "10:15:07". Throws EConvertError for a date-time
// FormatDateTime refuses.
std::string TimeToStrSecondsOptional(bool WithSeconds, TDateTime Time,
                                     const TFormatSettings& Settings = DefaultFormatSettings());

// "hh:nn:ss" of the part below one day, preceded for a day or more by the
// whole days + " day(s) plus ": 2.5 gives "2 day(s) plus 12:00:00". "" when the
// value cannot be formatted.
std::string FormatDuration(TDateTime Duration,
                           const TFormatSettings& Settings = DefaultFormatSettings());
// FormatDuration after rounding the whole seconds below one day up: to a
// multiple of 10 above 60 seconds, else to a multiple of 5 (7 s gives
// "00:00:10", 61 s "00:01:10").
std::string FormatDurationRounded(TDateTime Duration,
                                  const TFormatSettings& Settings = DefaultFormatSettings());
// "hh:nn:ss:zzz" (13:05:09:042) for log time stamps; "" when the value cannot
// be formatted.
std::string FormatTimeWithMs(TDateTime Time,
                             const TFormatSettings& Settings = DefaultFormatSettings());

// ---- Date placeholders -------------------------------------------------------------

// The weekday index of D is Trunc(D + 5) mod 7 with truncating division: 0 for
// Monday to 6 for Sunday, negative before day -5 (30 December 1899 is day 0).

// "Monday" .. "Sunday" (never translated); "" for a negative index.
std::string EnglishDayName(TDateTime D);
// Weekday index + 1: "1" for Monday to "7" for Sunday.
std::string WeekdayNumberText(TDateTime D);
// How many Mondays of the month of D's week's Monday fall on or before it
// ("1" to "5"); the month is that of the Monday, not of D.
std::string MonthWeekNumberText(TDateTime D);
// The ISO 8601 week of the year (Monday-based), two digits.
std::string WeekOfYearText(TDateTime D);
// "A " (Trunc(D + 5) div 7 odd) or "B " followed by EnglishDayName.
std::string TwoWeekDayText(TDateTime D);
// Day of the month, two digits.
std::string DayOfMonthText(TDateTime D);
// Hour of the day without padding ("0" to "23").
std::string HourText(TDateTime D);
// "January" .. "December" (never translated).
std::string EnglishMonthName(TDateTime D);
// The month in decimal, with TwoDigits padded to two digits.
std::string MonthNumberText(bool TwoDigits, TDateTime D);
// The year in decimal.
std::string YearText(TDateTime D);
// The default daily, weekly, monthly and quarterly rotation name: the day
// name Tuesday to Sunday; on a Monday after the 7th the translated "Week" and
// 2..5; on the first Monday of a month the translated "Month" 2 or 3, or
// "Quarter" 1..4 in the first month of a quarter.
std::string RotationText(TDateTime D);
// One character of Letters by the same rotation. Where the rotation names a
// position beyond Letters it wraps around; an empty Letters gives '\0'.
char RotationLetter(const std::string& Letters, TDateTime D);
