// Fixed-width text, right-aligned and zero-filled numbers, numbers with a
// fixed or locale decimal mark, Y/N flags, and the time stamps of log lines.
// The layouts of stored option strings and log lines depend on these rules.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/NxFormatSettings.h"
#include "platform/WideString.h"

// ---- Filling and width (8-bit forms count bytes) --------------------------------

// Exactly Width characters: cut, or filled with blanks on the right.
std::string FixWidth(const std::string& S, uint8_t Width);
WideString FixWidthW(const WideString& S, uint8_t Width);
// Blanks on the right up to Width; a longer text unchanged.
std::string PadRight(const std::string& S, uint8_t Width);
WideString PadRightW(const WideString& S, uint8_t Width);
// Blanks on the left up to Width; a longer text unchanged.
std::string PadLeft(const std::string& S, uint16_t Width);
WideString PadLeftW(const WideString& S, uint16_t Width);
// Count copies of the character; empty for 0 or less.
std::string RepeatChar(char C, int32_t Count);
WideString RepeatCharW(WideChar C, int32_t Count);
std::string Blanks(uint16_t Count);
// Every blank replaced by "0" (a padded negative number shows zeros before
// its minus sign).
std::string SpacesToZeros(const std::string& S);
WideString SpacesToZerosW(const WideString& S);

// ---- Numbers with a width ---------------------------------------------------------
// Decimal, "-" for negatives, no grouping, right-aligned with blanks to at
// least Width; never cut. Results are at most 255 characters (the width
// counts up to 255). Two names in one line behave the same.

std::string IntToStrWidth(int32_t Value, uint16_t Width);
std::string IntToStrPadded(int32_t Value, uint16_t Width);
std::string WordToStrWidth(uint16_t Value, uint16_t Width);
std::string WordToStrPadded(uint16_t Value, uint16_t Width);
std::string Int64ToStrWidth(int64_t Value, uint16_t Width);
std::string Int64ToStrPadded(int64_t Value, uint16_t Width);
WideString IntToWideStrPadded(uint16_t Value, uint16_t Width);
WideString LongToWideStrPadded(int32_t Value, uint16_t Width);
WideString Int64ToWideStrPadded(int64_t Value, uint16_t Width);

// ---- Fractional numbers -----------------------------------------------------------

// Fixed-point with Decimals digits after "." (no point for 0), right-aligned
// to Width; always "." whatever the locale. At most 255 characters.
std::string FloatToStrDot(double Value, uint16_t Width, uint16_t Decimals);
// FloatToStrDot with its first "." replaced by the settings' decimal mark.
std::string FloatToStrLocal(double Value, uint16_t Width, uint16_t Decimals,
                            const TFormatSettings& Settings = DefaultFormatSettings());
// Value >= 1: FloatToStrDot, its point turned into the thousands separator
// when that is not "."; then "." inserted three places before the first "."
// as long as that "." stands above position 4 with a digit four places
// before it (so 1234.567 becomes 1.234.567 where the separator is ".", and
// 1234,567 where it is ","; blank padding is never grouped).
// Value < 1 (negatives too): FloatToStrDot(Value * 1000, Width,
// Decimals - 3), 0 decimals when Decimals <= 3.
std::string FloatToGroupedStr(double Value, uint16_t Width, uint16_t Decimals,
                              const TFormatSettings& Settings = DefaultFormatSettings());
// A number text regrouped with "." for thousands and "," as decimal mark:
// -1234567.89 becomes -1.234.567,89. Only digits are grouped: leading blanks
// or a sign other than "-" stop the grouping.
std::string GroupThousandsDotComma(const std::string& S);
// PadLeft(GroupThousandsDotComma(FloatToStrDot(Value, 0, 2)), Width).
std::string FormatAmountDotComma(double Value, uint16_t Width);

// ---- Flags and characters ---------------------------------------------------------

std::string BoolToYN(bool B);
std::string BoolToYNStr(bool B);
WideString BoolToYNWide(bool B);
// The first character is one of 1 J Y j y; false for an empty text.
bool StrIsYes(const std::string& S);
// The first character, or a blank for an empty text.
char FirstCharOrBlank(const std::string& S);
WideChar FirstCharOrBlankW(const WideString& S);
// The last character, or 0 for an empty text.
char LastChar(const std::string& S);
WideChar LastCharW(const WideString& S);
// Removes the last character; an empty text stays empty.
void DeleteLastChar(std::string& S);
void DeleteLastCharW(WideString& S);

// ---- Time stamps and dates (the clock is read once per call) --------------------

// The time of day in the long time format, ".", and the milliseconds in
// three digits (12:00:01.005 for 5 ms).
std::string NowStrWithMs(const TFormatSettings& Settings = DefaultFormatSettings());
// T in the long time format and its milliseconds in three digits.
std::string TimeStrWithMs(TDateTime T, const TFormatSettings& Settings = DefaultFormatSettings());
std::string NowTimeStr(const TFormatSettings& Settings = DefaultFormatSettings());
// "yyyymmdd" and "hhmmss" (milliseconds dropped), zero-filled. A date the
// calendar cannot hold throws EConvertError.
WideString DateToYYYYMMDDW(TDateTime D);
WideString TimeToHHMMSSW(TDateTime D);
// Today as d.m.yyyy without leading zeros, and as dd.mm.yyyy.
std::string TodayDMY();
std::string TodayDDMMYYYY();

// ---- Cleaning and parsing ---------------------------------------------------------

std::string RemoveBlanks(const std::string& S);
WideString RemoveBlanksW(const WideString& S);
// Without the characters 0–31.
std::string RemoveControlChars(const std::string& S);
// Without a final "..."; otherwise unchanged.
std::string RemoveTrailingEllipsis(const std::string& S);
// TrimWhite(S) read as a number with the settings' decimal mark: optional
// sign, digits, optional mark and digits, optional exponent; blanks around
// it allowed. An empty text gives 0; anything else throws EConvertError.
double StrToFloatTrim(const std::string& S, const TFormatSettings& Settings = DefaultFormatSettings());
