// Date, time and number format settings as a value passed to every routine
// that formats or reads such texts, one process default set at start-up, and
// the date-time basics (encode, decode, the local clock, FormatDateTime).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/Basics.h"  // TDateTime, EConvertError

// The settings a routine reads; nobody changes a shared instance for its own
// work: a routine that needs other formats copies the value and changes the
// copy. Defaults are the run-time library's initial values.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "d/m/y";
  std::string LongDateFormat = "dd\" \"mmmm\" \"yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January", "February", "March",     "April",
                                                "May",     "June",     "July",      "August",
                                                "September", "October", "November", "December"};
  // Sunday first, as the run-time library keeps them.
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
};

// The settings of the user's locale (LANG, LC_ALL, LC_NUMERIC, LC_TIME):
// separators, date and time formats, month and day names. Under the C or
// POSIX locale, or when the locale cannot be loaded, the defaults above.
// A separator that is not one ASCII character keeps its default.
TFormatSettings FormatSettingsFromLocale();

// The process default. Set it once at start-up, before other threads run
// (usually SetDefaultFormatSettings(FormatSettingsFromLocale())); it is not
// changed afterwards, so any thread may read it without a lock.
const TFormatSettings& DefaultFormatSettings();
void SetDefaultFormatSettings(const TFormatSettings& Settings);

// ---- Date-time basics (TDateTime: days since 1899-12-30, fraction = time) ----

// Year 1..9999, month 1..12, valid day; false (Result unchanged) otherwise.
[[nodiscard]] bool TryEncodeDate(int32_t Year, int32_t Month, int32_t Day, TDateTime& Result);
// Hour 0..23, minute and second 0..59, millisecond 0..999.
[[nodiscard]] bool TryEncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec, TDateTime& Result);
// As the Try forms; invalid values throw EConvertError.
TDateTime EncodeDate(int32_t Year, int32_t Month, int32_t Day);
TDateTime EncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec);

// The calendar date of the whole-day part (for a negative value the day
// before day 0 and so on; the time of day is the absolute fraction). A value
// that is not a number or lies outside years 1..9999 throws EConvertError.
void DecodeDate(TDateTime D, uint16_t& Year, uint16_t& Month, uint16_t& Day);
// The time of day, rounded to the millisecond; a fraction that rounds to a
// whole day gives 23:59:59.999 rather than 24:00. Throws as DecodeDate.
void DecodeTime(TDateTime D, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec);
// 1 for Sunday .. 7 for Saturday.
int32_t DayOfWeek(TDateTime D);

// The current local date and time, read from the system clock once.
TDateTime NowLocal();

// D written by the format's specifiers: d dd ddd dddd ddddd dddddd, m mm mmm
// mmmm (minutes right after h or hh), yy yyyy, h hh, n nn, s ss, z zzz, t tt,
// c, am/pm a/p ampm (12-hour clock), "/" and ":" as the settings'
// separators, and quoted literals; every other character as it stands.
// Throws EConvertError for a date that DecodeDate refuses.
std::string FormatDateTime(const std::string& Format, TDateTime D,
                           const TFormatSettings& Settings = DefaultFormatSettings());

// One specifier of such a format as FormatDateTime reads it, at Format[I]:
// Starter the character there, Token its upper case ("M" right after an
// hour reads as "N", minutes), Run the count of the same letter (case
// ignored) from I on. LastToken carries the previous letter between calls.
struct TFormatToken {
  char Starter = ' ';
  char Token = ' ';
  size_t Run = 1;
};
TFormatToken ReadFormatToken(const std::string& Format, size_t I, char& LastToken);
