// Small routines the whole tree calls all the time: byte-for-byte string
// conversions, counters, trimming, hexadecimal texts, min/max, choices, CRC-32,
// plus the Internet date-time parser and the clocks. No state beyond tables.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/WideString.h"

// ---------------------------------------------------------------------------
// String-type conversions. A "short string" is an 8-bit string of at most 255
// bytes; none of these convert code pages.

std::string AnsiPassThrough(const std::string& S);
std::string AnsiPassThrough2(const std::string& S);
std::string AnsiPassThrough3(const std::string& S);
WideString WidePassThrough(const WideString& S);
std::string ShortToAnsiStr(const std::string& S);
std::string ShortToAnsiStr2(const std::string& S);
// The first 255 bytes.
std::string AnsiToShortStr(const std::string& S);
// Each byte becomes the character of that code (0-255).
WideString AnsiToWideRaw(const std::string& S);
WideString ShortToWideRaw(const std::string& S);
// Each character becomes its low byte.
std::string WideToAnsiRaw(const WideString& S);
// The low bytes of the first 255 characters.
std::string WideToShortRaw(const WideString& S);
// Characters up to 255 become that byte, every other one becomes "?".
std::string WideToAnsiQ(const WideString& S);

// The values a variant may hold where a conversion to text is asked for.
using Variant = std::variant<std::monostate, bool, int64_t, double, std::string, WideString>;
// Empty for no value, "True"/"False", decimal for integers, up to 15
// significant digits for doubles, wide texts as UTF-8.
std::string VariantToStr(const Variant& V);

// ---------------------------------------------------------------------------
// Counter updates: plain read-modify-write (not atomic), wrapping at the
// variable's width. Callers that share a counter between threads hold a lock.

void AddInt64(int64_t& Value, int64_t Delta);
void AddInt(int32_t& Value, int32_t Delta);
void AddInt(int16_t& Value, int32_t Delta);
void AddInt(uint16_t& Value, int32_t Delta);
void AddInt(int8_t& Value, int32_t Delta);
void AddInt(uint8_t& Value, int32_t Delta);
// Keeps the low 32 bits of Value + Delta.
void AddInt64ToInt(int32_t& Value, int64_t Delta);
void IncInt64(int64_t& Value);
int32_t IncAndGet(int32_t& Value);
uint16_t IncAndGet(uint16_t& Value);
void IncInt(int32_t& Value);
void IncInt(uint8_t& Value);
// Advance a pointer by one wide character, by one 4-byte item, or by Count
// 4-byte items.
void NextWideChar(const WideChar*& P);
void NextWideChar(const uint32_t*& P);
void NextWideChar(const uint32_t*& P, int32_t Count);

// ---------------------------------------------------------------------------
// Trimming and case. The 8-bit forms work on bytes.

// Removes leading and trailing bytes with codes 0 to 32.
std::string TrimStr(const std::string& S);
// Removes leading blanks, NUL, CR, LF and TAB, then trailing blanks and NUL
// only: a trailing CR, LF or TAB stays.
std::string TrimWhite(const std::string& S);
WideString TrimWhiteW(const WideString& S);
WideString TrimWideStr(const WideString& S);
std::string TrimShortStr(const std::string& S);
// Deletes every "&" (the accelerator marker of captions).
std::string RemoveAmpersands(const std::string& S);
WideString RemoveAmpersandsW(const WideString& S);
// ASCII letters only; other bytes stay.
std::string UpperCaseStr(const std::string& S);
std::string LowerCaseStr(const std::string& S);
// Collation of the process locale (LC_COLLATE) on UTF-8 texts: negative, 0 or
// positive. The Text forms ignore case.
int32_t CompareStrLocale(const std::string& A, const std::string& B);
int32_t CompareTextLocale(const std::string& A, const std::string& B);
bool SameStrLocale(const std::string& A, const std::string& B);
bool SameTextLocale(const std::string& A, const std::string& B);
// 1-based position of the last byte of Text that occurs in Delimiters,
// skipping NUL bytes and UTF-8 trail bytes; 0 when none.
int32_t LastDelimiterMB(const std::string& Delimiters, const std::string& Text);

// A set of 256 byte values.
using TSysCharSet = std::bitset<256>;
// The set of the bytes of Chars.
TSysCharSet CharSetOf(std::string_view Chars);
bool ByteInSet(uint8_t B, const TSysCharSet& Set);
// False for a character above 255.
bool WideCharInSet(WideChar C, const TSysCharSet& Set);
// False outside 0..255.
bool IntInByteSet(int64_t I, const TSysCharSet& Set);

// ---------------------------------------------------------------------------
// Hexadecimal and binary texts.

// Upper-case digits, most significant first, with leading zeros.
std::string ByteToHex(uint8_t V);
std::string WordToHex(uint16_t V);
std::string DWordToHex(uint32_t V);
std::string Int64ToHex(int64_t V);
// Eight "0"/"1" characters, most significant bit first.
std::string ByteToBin(uint8_t V);
// Removes every blank, pads on the left with "0" to two characters and reads
// the first two; a digit counts its place in "123456789ABCDEFGHIJ" (anything
// else counts 0), so "0G" gives 16. The value is kept to 8 bits.
uint8_t HexPairToByte(const std::string& Text);
// Upper-cases, trims, removes characters outside 0-9 and A-Z from both ends,
// pads on the left to four and reads two pairs. Never fails.
uint16_t HexToWord(const std::string& Text);
// HexToWord without removing characters from the ends.
uint16_t HexToWordPlain(const std::string& Text);
// HexToWord of characters 1-4 and 5-8; a shorter text is read from the left,
// so "1F" gives 0x1F0000.
uint32_t HexToDWord(const std::string& Text);

// ---------------------------------------------------------------------------
// Numbers and choices.

std::string IntToText(int32_t V);
std::string Int64ToText(int64_t V);
// Right-aligned with blanks in Width characters; a longer number is not cut.
std::string IntToShortStrWidth(uint8_t Value, int32_t Width);
std::string IntToShortStrWidth(uint16_t Value, int32_t Width);
std::string IntToShortStrWidth(int32_t Value, int32_t Width);
// Trims with TrimShortStr and reads an optionally signed decimal number.
// Not a number gives 0. A number outside 0..65535 throws std::range_error.
uint16_t StrToWordOrZero(const std::string& S);
// As above for a signed 32-bit number; not a number (or out of range) gives 0.
int32_t StrToIntOrZero(const std::string& S);
// True when the first character, upper-cased, is "1", "J" or "Y".
bool IsYesText(const std::string& S);

int32_t IntMax(int32_t A, int32_t B);
int32_t IntMin(int32_t A, int32_t B);
int64_t Int64Max(int64_t A, int64_t B);
int64_t Int64Min(int64_t A, int64_t B);
double FloatMax(double A, double B);
double FloatMin(double A, double B);
bool IntInRange(int64_t Value, int64_t Low, int64_t High);
// Low when Value < Low, else High when Value > High, else Value.
int64_t IntEnsureRange(int64_t Value, int64_t Low, int64_t High);
int32_t IntSign(int64_t V);
int32_t CompareInt(int32_t A, int32_t B);
int32_t CompareInt64(int64_t A, int64_t B);
// (Value + Step div 2) div Step * Step; Step must not be 0.
int64_t RoundToMultiple(int64_t Value, int64_t Step);
// Value div Step * Step; Step must not be 0.
int64_t TruncToMultiple(int64_t Value, int64_t Step);
// Decrements; 0 becomes 65535.
void DecWordWrap(uint16_t& V);
// The bit order of V reversed.
uint8_t ReverseBits(uint8_t V);

// IfTrue when Condition holds, else IfFalse.
template <class T>
constexpr T IfThenValue(bool Condition, T IfTrue, T IfFalse) {
  return Condition ? IfTrue : IfFalse;
}
inline std::string IfThenValue(bool Condition, const std::string& IfTrue, const std::string& IfFalse) {
  return Condition ? IfTrue : IfFalse;
}
inline WideString IfThenValue(bool Condition, const WideString& IfTrue, const WideString& IfFalse) {
  return Condition ? IfTrue : IfFalse;
}

// ---------------------------------------------------------------------------
// Other routines.

// One short string (longer texts are cut to 255 bytes), the object of
// string-list items.
class TStringObject {
 public:
  explicit TStringObject(const std::string& Text);
  virtual ~TStringObject() = default;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Quote + Text with every Quote doubled + Quote.
std::string QuoteText(const std::string& Text, char Quote);

// The conversion error of the run-time; thrown by the Raise routines.
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& Message) : std::runtime_error(Message) {}
};
[[noreturn]] void RaiseConvertError(const std::string& Message);
// printf-style format.
[[noreturn]] void RaiseConvertErrorFmt(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// "Message (" + Code + ")".
std::string MessageCodeName(int32_t Code);
// "Notification (" + Code + ")".
std::string NotificationCodeName(int32_t Code);
std::string NotificationCodeName(uint32_t Code);
std::string NotificationCodeName(int16_t Code);
std::string NotificationCodeName(uint16_t Code);

// Diagnostic calls that take their text and write nothing.
template <class... Args>
inline void FormatAndDiscard(const char* /*Format*/, const Args&... /*Arguments*/) {}
inline void DiscardTrace(const std::string& /*Text*/) {}

// CRC-32 with the reflected polynomial EDB88320, starting from 0 and with no
// final inversion (so not the common check value).
uint32_t Crc32OfText(const std::string& Text);
uint32_t Crc32Update(uint32_t Crc, const void* Buffer, size_t Count);
uint32_t Crc32UpdateByte(uint32_t Crc, uint8_t Byte);

// The number of owners of the text's buffer: 0 for an empty text, else 1
// (every std::string owns its own characters). Diagnostic.
int32_t StringRefCount(const std::string& Text);
// Stores a private copy of Text in Holder and returns its characters; the
// pointer is valid while Holder is unchanged.
const WideChar* WideCharsOf(WideString& Holder, const WideString& Text);

// ---------------------------------------------------------------------------
// Internet date-times and clocks. Date-times are days since 1899-12-30 as a
// double, the fraction being the time of day.

using TDateTime = double;

// Minutes west of UTC for a zone text (ASCII case ignored): a name from the
// table of 17 North American and British zones (EST 300, BST -60; any other
// name, GMT and UTC included, 0); a military letter in whole hours (A..I and
// K..M east, so A gives -60; N..Y west; J and Z 0); a numeric "+hh", "+hhmm"
// or "+hh:mm", sign optional ("+0100" gives -60; a malformed one 0); an empty
// text 0.
int32_t TimeZoneOffsetMinutes(const std::string& Zone);
// Position 1..7 of a day name ("SUN".."SAT") and 1..12 of a month name
// ("JAN".."DEC"), whole text, case ignored; 0 when not found.
int32_t DayNameIndex(const std::string& Text);
int32_t MonthNameIndex(const std::string& Text);
// 0-based index of the first equal name, -1 when none. Without CaseSensitive
// the comparison is SameTextLocale.
int32_t IndexOfTextInArray(const std::string& Text, const std::vector<std::string>& Names,
                           bool CaseSensitive);
// The part of Text before the first Delimiter, or all of Text when it does
// not occur. With Delete, Text becomes what follows the delimiter (empty when
// it did not occur). Without CaseSensitive ASCII case is ignored in the search.
std::string FetchDelimited(std::string& Text, const std::string& Delimiter, bool Delete,
                           bool CaseSensitive);
// FetchDelimited ignoring ASCII case in the search, except for the delimiter
// made of the single character 0, which is searched exactly.
std::string FetchDelimitedNoCase(std::string& Text, const std::string& Delimiter, bool Delete);
// Parses the date and time of an e-mail, HTTP or asctime date text without
// applying a zone; Text is left holding the zone text. 0 for an empty or
// unparsable text.
TDateTime ParseInternetDateTime(std::string& Text);
// "+hhmm" or "-hhmm" (the first five characters after trimming) as a signed
// fraction of a day; 0 for anything else, "+01" too.
TDateTime GmtOffsetTextToDays(const std::string& Text);
// The UTC time a date text denotes, its zone applied: a three-letter zone by
// TimeZoneOffsetMinutes, a longer one by GmtOffsetTextToDays, anything shorter
// ("Z", "UT", a military letter) as UTC. 0 for an empty or unparsable text.
TDateTime RfcDateTimeToUTC(const std::string& Text);
// RfcDateTimeToUTC plus TimeZoneBiasDays (the bias in force now); 0 for an
// empty or unparsable text.
TDateTime InternetDateTimeToLocal(const std::string& Text);
// The local zone's current offset from UTC (east positive) in days.
double TimeZoneBiasDays();
// The current time in UTC.
TDateTime NowUTC();
