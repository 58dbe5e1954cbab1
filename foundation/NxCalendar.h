// Small stateless helpers: calendar day numbers (Modified Julian Day) and
// seconds since 1900, byte-order swaps, length-prefixed strings and text
// lines on streams, and little date, rectangle, range and memory routines.
// Relies on the streams of TnTClasses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Basics.h"  // TDateTime
#include "foundation/TnTClasses.h"
#include "platform/WideString.h"


// ---- Calendar numbers ------------------------------------------------------

// Modified Julian Day of a date (day 0 is 17 November 1858). Dates before
// 5 October 1582 are taken in the Julian calendar, later ones in the
// Gregorian calendar. No range check: any numbers give a day number.
int32_t DateToMJD(int32_t Day, int32_t Month, int32_t Year);
// The date of a day number: Julian calendar below Julian Day 2299161
// (15 October 1582), Gregorian from there.
void MJDToDate(int32_t MJD, int32_t& Day, int32_t& Month, int32_t& Year);

// Seconds since 1 January 1900 00:00 (the RFC 868 time base), in 32-bit
// arithmetic: dates past 7 February 2036 wrap, as that base does.
uint32_t SecondsSince1900(int32_t Day, int32_t Month, int32_t Year, int32_t Hour, int32_t Minute,
                          int32_t Second);
void SecondsSince1900ToDate(uint32_t Seconds, int32_t& Day, int32_t& Month, int32_t& Year, int32_t& Hour,
                            int32_t& Minute, int32_t& Second);

// 1 (Sunday) .. 7 (Saturday), right for every date of the calendars above.
int32_t DayOfWeekNumber(int32_t Day, int32_t Month, int32_t Year);
// The Gregorian rule.
bool IsLeapYearNumber(int32_t Year);
// 28..31; 0 for a month outside 1..12.
int32_t DaysInMonthOf(int32_t Year, int32_t Month);

// The date moved by Years and Months (months carry into years; the day is
// lowered to the new month's last day when needed), then by Days; the time
// of day is kept.
TDateTime IncDateParts(int32_t Days, int32_t Months, int32_t Years, TDateTime DateTime);
// Date + Hour div 24 + (Hour mod 24 h, Minute, Second, Millisecond) as a
// fraction of a day.
TDateTime ComposeDateTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t Millisecond, TDateTime Date);

// A date and time to the minute.
struct TDateTimeRec {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t DayOfWeek = 0;  // 0 = Sunday .. 6
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
};
TDateTimeRec DateTimeToRec(TDateTime DateTime);
// The date, hour and minute with 0 seconds; when they are no valid date or
// time, the current local date and time.
TDateTime RecToDateTime(const TDateTimeRec& Rec);
void SetDateTimeRec(TDateTimeRec& Rec, uint16_t Year, uint16_t Month, uint16_t Day, uint16_t DayOfWeek,
                    uint16_t Hour, uint16_t Minute);
bool SameDateTimeRec(const TDateTimeRec& A, const TDateTimeRec& B);

// The local date-time of the file's last change; 0 when it cannot be found.
TDateTime FileAgeDateTime(const std::string& FileName);

// X minus its integral part, truncated toward zero. FracValue64 goes through
// a 64-bit integer (X must fit one).
double FracValue(double X);
double FracValue64(double X);
// X truncated toward zero through a 64-bit integer.
double IntValue(double X);

// ---- Byte order --------------------------------------------------------------

uint16_t Swap16(uint16_t Value);
uint32_t Swap32(uint32_t Value);
// All eight bytes reversed.
double SwapDouble(double Value);

// ---- Strings and lines on streams ----------------------------------------------
// A string on a stream: a signed 32-bit little-endian count, then the data
// (bytes, or 16-bit little-endian characters for the wide forms).

// True on success; any error gives false (no throw).
bool WriteStreamString(TStream& Stream, const std::string& Text);
bool WriteStreamWideString(TStream& Stream, const WideString& Text);
// True on success; Text changes only then. A negative count ("Invalid string
// header read from the stream"), a count beyond the stream's end or any
// stream error gives false. After a failure the position is undefined.
bool ReadStreamString(TStream& Stream, std::string& Text);
bool ReadStreamWideString(TStream& Stream, WideString& Text);

// Reads up to the next CR LF: true with Line the text before the pair and
// the stream just behind it; at the end without the pair, false with Line
// what was left. Stream errors pass on.
bool ReadStreamLine(TStream& Stream, std::string& Line);
// Text, then CR LF unless Text already ends with that pair. Errors pass on.
void WriteStreamLine(TStream& Stream, const std::string& Text);

// ---- Other routines --------------------------------------------------------------

// Text + "/" unless Text is empty or ends with "/" or "\".
std::string IncludeTrailingSlash(const std::string& Text);
// False when a character is below 32 or one of " * / : < > ? \ |.
bool IsValidFileNameText(const std::string& Text);
// FileName without its extension (the part from the last "." of the last
// name, a leading dot of a name not counting), + Extension; "" for "".
std::string ReplaceFileExt(const std::string& FileName, const std::string& Extension);
// The bytes in six-bit groups, most significant bit first (a last partial
// group padded with zero bits), each written as a character of the six-bit
// alphabet: "`" for 0, then "!" .. "_" for 1..63.
std::string EncodeSixBit(const void* Bytes, int32_t Count);

struct TNxRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};
// Source's size scaled, keeping its proportions, to the largest size that
// fits Target, centred in Target. False (Result unchanged) when Source or
// Target has no width or height.
bool FitRectInto(TNxRect& Result, const TNxRect& Source, const TNxRect& Target);
// Width centred in AvailWidth and Height in AvailHeight (integer halves);
// a size larger than the room starts at 0 and is cut to the room.
void CenterSize(int32_t Width, int32_t AvailWidth, int32_t Height, int32_t AvailHeight, TNxRect& Result);
// "left,top,right,bottom".
std::string RectToText(const TNxRect& Rect);
// Left, top, right and bottom from "l,t,r,b": the first three parts each end
// at a ",", the fourth is all after the third ",". At a missing or empty part
// reading stops and the remaining fields keep their values ("1,2,3" sets left
// and top only); a part that is no number sets all four to 0.
void TextToRect(const std::string& Text, TNxRect& Rect);

// Bit 1..8 of Value, bit 1 the lowest; false for another bit number.
bool BitIsSet(int32_t BitNumber, uint8_t Value);
int32_t SignOf(int32_t Value);
bool InRangeInt(int64_t Low, int64_t High, int64_t Value);
bool InRangeFloat(double Low, double High, double Value);
// The ranges A1..A2 and B1..B2, each in either order, share a value.
bool RangesOverlap(int64_t A1, int64_t A2, int64_t B1, int64_t B2);

// Stream works on Block (not owned) of Size bytes from position 0; without a
// block its memory is released.
void AttachMemory(TMemoryStream& Stream, void* Block, int64_t Size);
// A file stream that keeps its name (FileName()). Throws as TFileStream.
std::unique_ptr<TFileStream> CreateNamedFileStream(const std::string& FileName, uint16_t Mode);

// Memory blocks: a nullptr block grows into a new one, a size of 0 frees it
// and sets nullptr; freeing nullptr does nothing. Out of memory throws
// std::bad_alloc.
void* AllocBlock(size_t Size);
void ResizeBlock(void*& Block, size_t Size);
void FreeBlock(void* Block);

// Does nothing.
void NoOperation(intptr_t A, intptr_t B, intptr_t C);
