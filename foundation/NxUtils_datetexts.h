// Locale-safe date and time texts: parsing with the given format settings and
// fixed fallbacks, month-name formats reduced to numeric months, fixed
// "yyyy-mm-dd" and "hh:mm:ss" texts, and rounding to the minute. Every routine
// takes the settings as a value and works on its own copy, so no shared
// setting ever changes (see foundation/NxFormatSettings.h).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "platform/WideString.h"

// ---- Parsing as the run-time library does ------------------------------------

// A date: numbers split at the settings' date separator (blanks around them
// allowed), in the field order of the short date format (its first d, m or y
// decides: day-month-year, month-day-year or year-month-day). A first number
// of more than two digits makes it year-month-day. Two numbers are day and
// month (month and day) of the current year; a year of one or two digits is
// taken within 50 years of the current one. Throws EConvertError
// "'<text>' is not a valid date".
TDateTime StrToDate(const std::string& Text, const TFormatSettings& Settings = DefaultFormatSettings());
// A time: hours and minutes, optional seconds and milliseconds (after the
// decimal separator), split at the time separator, with an optional AM/PM
// marker before or after (the settings' names or "AM"/"PM", case ignored).
// Throws EConvertError "'<text>' is not a valid time".
TDateTime StrToTime(const std::string& Text, const TFormatSettings& Settings = DefaultFormatSettings());
// A date, optionally followed by blanks and a time; or a time alone, which
// gives that time on day 0. Throws EConvertError
// "'<text>' is not a valid date and time".
TDateTime StrToDateTime(const std::string& Text, const TFormatSettings& Settings = DefaultFormatSettings());

// ---- Fixed formats ------------------------------------------------------------

// "yyyy-mm-dd" and "hh:mm:ss", zero-padded. Throw EConvertError for a value
// outside years 1..9999.
std::string DateToISOText(TDateTime D);
std::string TimeToHMSText(TDateTime D);

// The short date format with a month name reduced by one letter where it
// holds "MMM" (case ignored): "dd-MMM-yyyy" becomes "dd-MM-yyyy",
// "d MMMM yyyy" becomes "d MMM yyyy".
std::string ReduceMonthNameFormat(const std::string& ShortDateFormat);

// ---- Parsing with locale fallbacks ------------------------------------------------
// Failures throw EConvertError; the settings passed in are never changed.

// StrToTime; when that fails, again with the short time format "hh:mm:ss".
TDateTime StrToTimeSafe(const std::string& Text, const TFormatSettings& Settings = DefaultFormatSettings());
TDateTime StrToTimeSafeW(const WideString& Text, const TFormatSettings& Settings = DefaultFormatSettings());
// StrToDateTime with the month-name reduction; when that fails, again with
// the short time format "hh:mm:ss".
TDateTime StrToDateTimeSafe(const std::string& Text, const TFormatSettings& Settings = DefaultFormatSettings());
TDateTime StrToDateTimeSafeW(const WideString& Text, const TFormatSettings& Settings = DefaultFormatSettings());
// StrToDate with the month-name reduction.
TDateTime StrToDateSafe(const std::string& Text, const TFormatSettings& Settings = DefaultFormatSettings());
// The same; the error message gets " / ShortDateFormat=" + the reduced format.
TDateTime StrToDateSafeW(const WideString& Text, const TFormatSettings& Settings = DefaultFormatSettings());
// StrToDate; when that fails, as "yyyy-MM-dd" with "-". 0 (no exception) when
// both fail.
TDateTime StrToDateOrISO(const std::string& Text, const TFormatSettings& Settings = DefaultFormatSettings());
TDateTime StrToDateOrISOW(const WideString& Text, const TFormatSettings& Settings = DefaultFormatSettings());

// ---- Parsing with explicit formats --------------------------------------------------
// An empty format or a NUL separator keeps the settings' own. A failure throws
// EConvertError with the parser's message + " / Format=" + the format(s).

TDateTime StrToDateFmt(const std::string& Text, const std::string& DateFormat, char DateSeparator,
                       const TFormatSettings& Settings = DefaultFormatSettings());
// Message suffix " / Format=" + DateFormat + " " + TimeFormat.
TDateTime StrToDateTimeFmt(const std::string& Text, const std::string& DateFormat, const std::string& TimeFormat,
                           char DateSeparator, char TimeSeparator,
                           const TFormatSettings& Settings = DefaultFormatSettings());
// Parsed as a date and time: a time alone gives that time on day 0.
TDateTime StrToTimeFmt(const std::string& Text, const std::string& TimeFormat, char TimeSeparator,
                       const TFormatSettings& Settings = DefaultFormatSettings());

// ---- Formatting ----------------------------------------------------------------

// The date part of D in the short date format after the month-name reduction,
// so the text reads back with StrToDateSafe. Throws EConvertError for a value
// outside years 1..9999.
std::string DateToStrSafe(TDateTime D, const TFormatSettings& Settings = DefaultFormatSettings());
// D to the nearest minute: seconds of 30 or more round up (milliseconds are
// ignored); a time from 23:59:30 on becomes 00:00 of the next day. Throws
// EConvertError for a value outside years 1..9999.
TDateTime RoundToMinute(TDateTime D);
