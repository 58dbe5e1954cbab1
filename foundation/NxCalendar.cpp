// Calendar numbers, byte order, stream strings and lines, and small helpers.
#include "foundation/NxCalendar.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFs.h"

namespace {

// Day number of 1899-12-30, day 0 of TDateTime.
constexpr int32_t kMJDOfDateTimeZero = 15018;
// Day number of 1900-01-01.
constexpr int32_t kMJDOf1900 = 15020;

// Rounds towards minus infinity, where the built-in division rounds towards zero. FloorDiv(-1, 12)
// is -1 instead of 0, which the calendar formulas need for negative years and month offsets.
int64_t FloorDiv(int64_t A, int64_t B) {
  int64_t Q = A / B;
  if ((A % B != 0) && ((A < 0) != (B < 0))) --Q;
  return Q;
}

// With a positive B the result lies in 0 to B - 1, also for a negative A: FloorMod(-1, 12) is 11.
int64_t FloorMod(int64_t A, int64_t B) { return A - FloorDiv(A, B) * B; }

// The whole-day part and the time of day of a TDateTime (the time is the
// absolute fraction, also before day 0).
void SplitDateTime(TDateTime D, int32_t& Days, double& Time) {
  // -1.25 splits into day -1 and time 0.25, which is 06:00 on 29 December 1899.
  const double Whole = std::trunc(D);
  Days = static_cast<int32_t>(Whole);
  Time = std::fabs(D - Whole);
}

// Reverses SplitDateTime: before day 0 the time is subtracted, so day -1 with time 0.25 gives
// -1.25 again.
TDateTime JoinDateTime(int32_t Days, double Time) { return Days >= 0 ? Days + Time : Days - Time; }

TDateTime LocalNow() {
  timespec Ts;
  ::clock_gettime(CLOCK_REALTIME, &Ts);
  tm Local;
  const time_t Secs = Ts.tv_sec;
  ::localtime_r(&Secs, &Local);
  return (DateToMJD(Local.tm_mday, Local.tm_mon + 1, Local.tm_year + 1900) - kMJDOfDateTimeZero) +
         (Local.tm_hour * 3600.0 + Local.tm_min * 60.0 + Local.tm_sec + Ts.tv_nsec / 1e9) / 86400.0;
}

// Writes the count as four bytes, low byte first, then each code unit low byte first, whatever the
// byte order of the host. The count is in code units, not bytes. Exceptions from the stream become
// false, and by then part of the data may already have been written.
template <class Ch>
bool WriteCounted(TStream& Stream, const Ch* Data, size_t Count) {
  try {
    // Keeps both the count and the byte length within int32_t, since the header is read back as a
    // signed number.
    if (Count > static_cast<size_t>(std::numeric_limits<int32_t>::max()) / sizeof(Ch)) return false;
    const int32_t N = static_cast<int32_t>(Count);
    uint8_t Head[4] = {static_cast<uint8_t>(N), static_cast<uint8_t>(N >> 8), static_cast<uint8_t>(N >> 16),
                       static_cast<uint8_t>(N >> 24)};
    Stream.WriteBuffer(Head, 4);
    if (N == 0) return true;
    std::string Bytes(Count * sizeof(Ch), '\0');
    for (size_t I = 0; I < Count; ++I)
      for (size_t B = 0; B < sizeof(Ch); ++B)
        Bytes[I * sizeof(Ch) + B] = static_cast<char>(static_cast<uint32_t>(Data[I]) >> (8 * B));
    Stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    return true;
  } catch (...) {
    return false;
  }
}

// Reads what WriteCounted wrote. Text changes only on success; after a failure the stream position
// may have moved on. The exceptions thrown inside are caught at the end and reach the caller as
// false.
template <class Str>
bool ReadCounted(TStream& Stream, Str& Text) {
  using Ch = typename Str::value_type;
  try {
    uint8_t Head[4];
    Stream.ReadBuffer(Head, 4);
    const int32_t N = static_cast<int32_t>(static_cast<uint32_t>(Head[0]) | static_cast<uint32_t>(Head[1]) << 8 |
                                           static_cast<uint32_t>(Head[2]) << 16 |
                                           static_cast<uint32_t>(Head[3]) << 24);
    if (N < 0) throw EReadError("Invalid string header read from the stream");
    if (N == 0) {
      Text.clear();
      return true;
    }
    // A broken count must not make us allocate what the stream cannot hold.
    const int64_t Bytes = static_cast<int64_t>(N) * static_cast<int64_t>(sizeof(Ch));
    if (Bytes > Stream.GetSize() - Stream.GetPosition()) throw EReadError("Stream read error");
    std::string Raw(static_cast<size_t>(Bytes), '\0');
    Stream.ReadBuffer(Raw.data(), Bytes);
    // The units are assembled in a separate string, so Text keeps its old value if anything throws
    // before the move.
    Str Result(static_cast<size_t>(N), Ch{});
    for (int32_t I = 0; I < N; ++I) {
      uint32_t V = 0;
      for (size_t B = 0; B < sizeof(Ch); ++B)
        V |= static_cast<uint32_t>(static_cast<uint8_t>(Raw[I * sizeof(Ch) + B])) << (8 * B);
      Result[static_cast<size_t>(I)] = static_cast<Ch>(V);
    }
    Text = std::move(Result);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// ---- Calendar numbers ------------------------------------------------------

int32_t DateToMJD(int32_t Day, int32_t Month, int32_t Year) {
  int64_t Y = Year;
  int64_t M = Month;
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year. For 1 January 1900, Y is 1899, M is 13 and B is -12; the sum
  // below is 2415021, and the result 15020, equal to kMJDOf1900.
  if (M <= 2) {
    Y -= 1;
    M += 12;
  }
  int64_t B = 0;
  // B is the Gregorian century correction; earlier dates keep 0 and follow the Julian calendar. 4
  // October 1582 gives 2299160 and 15 October 1582 gives 2299161 as JdPlusHalf, so the two days
  // are neighbours.
  if (static_cast<int64_t>(Year) * 10000 + Month * 100 + Day >= 15821005) {
    const int64_t A = FloorDiv(Y, 100);
    B = 2 - A + FloorDiv(A, 4);
  }
  // Julian Day + 0.5 = floor(365.25 (Y + 4716)) + floor(30.6001 (M + 1)) + Day + B - 1524;
  // MJD = Julian Day - 2400000.5.
  const int64_t JdPlusHalf = FloorDiv(1461 * (Y + 4716), 4) + FloorDiv(306001 * (M + 1), 10000) + Day + B - 1524;
  return static_cast<int32_t>(JdPlusHalf - 2400001);
}

// Inverse of DateToMJD, using the same shifted year that starts in March. For 15020, Z is 2415021,
// Alpha 14, B 2416557, C 6615, D 2416128 and E 14, which gives 1 January 1900.
void MJDToDate(int32_t MJD, int32_t& Day, int32_t& Month, int32_t& Year) {
  const int64_t Z = static_cast<int64_t>(MJD) + 2400001;  // Julian Day + 0.5
  int64_t A = Z;
  // From 15 October 1582 on, the dropped century leap days are added back, so that the remaining
  // steps can work with plain Julian years.
  if (Z >= 2299161) {
    const int64_t Alpha = FloorDiv(4 * Z - 7468865, 146097);
    A = Z + 1 + Alpha - FloorDiv(Alpha, 4);
  }
  const int64_t B = A + 1524;
  const int64_t C = FloorDiv(20 * B - 2442, 7305);
  const int64_t D = FloorDiv(1461 * C, 4);
  const int64_t E = FloorDiv(10000 * (B - D), 306001);
  Day = static_cast<int32_t>(B - D - FloorDiv(306001 * E, 10000));
  // E runs from 4 for March to 15 for February. The values 14 and 15 are January and February,
  // which belong to the next calendar year, hence the different year offset below.
  Month = static_cast<int32_t>(E < 14 ? E - 1 : E - 13);
  Year = static_cast<int32_t>(Month > 2 ? C - 4716 : C - 4715);
}

// The arithmetic is unsigned and wraps modulo 2^32, so the count starts again from 0 during 7
// February 2036.
uint32_t SecondsSince1900(int32_t Day, int32_t Month, int32_t Year, int32_t Hour, int32_t Minute,
                          int32_t Second) {
  const uint32_t Days = static_cast<uint32_t>(DateToMJD(Day, Month, Year) - kMJDOf1900);
  return Days * 86400u + static_cast<uint32_t>(Hour) * 3600u + static_cast<uint32_t>(Minute) * 60u +
         static_cast<uint32_t>(Second);
}

// Reads the count as seconds from the start of 1900, without regard to a wrap. 90061 is one day
// and 3661 seconds, so it gives 2 January 1900, 01:01:01.
void SecondsSince1900ToDate(uint32_t Seconds, int32_t& Day, int32_t& Month, int32_t& Year, int32_t& Hour,
                            int32_t& Minute, int32_t& Second) {
  MJDToDate(static_cast<int32_t>(Seconds / 86400u) + kMJDOf1900, Day, Month, Year);
  const uint32_t Rest = Seconds % 86400u;
  Hour = static_cast<int32_t>(Rest / 3600u);
  Minute = static_cast<int32_t>(Rest % 3600u / 60u);
  Second = static_cast<int32_t>(Rest % 60u);
}

// Returns 1 for Sunday to 7 for Saturday. 1 January 1900 has day number 15020; 15023 modulo 7 is
// 1, so the result is 2, a Monday.
int32_t DayOfWeekNumber(int32_t Day, int32_t Month, int32_t Year) {
  // Day number 0 (17 November 1858) was a Wednesday.
  return static_cast<int32_t>(FloorMod(static_cast<int64_t>(DateToMJD(Day, Month, Year)) + 3, 7)) + 1;
}

bool IsLeapYearNumber(int32_t Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// A month outside 1 to 12 gives 0, so no day number can pass a check against the result.
int32_t DaysInMonthOf(int32_t Year, int32_t Month) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && IsLeapYearNumber(Year) ? 29 : kDays[Month - 1];
}

// Months and years are applied first, then the day is limited to the length of the new month, and
// Days are added last. 31 January 2023 plus one month and one day becomes 28 February and then 1
// March. The time of day is carried over unchanged.
TDateTime IncDateParts(int32_t Days, int32_t Months, int32_t Years, TDateTime DateTime) {
  int32_t Whole;
  double Time;
  SplitDateTime(DateTime, Whole, Time);
  int32_t D, M, Y;
  MJDToDate(Whole + kMJDOfDateTimeZero, D, M, Y);
  // Counts months from year 0 with January as 0, so that carries in both directions come out of
  // one floor division. January 2023 minus one month is 24275, which is year 2022 and month 12.
  const int64_t MonthIndex = static_cast<int64_t>(Y + Years) * 12 + (M - 1) + Months;
  Y = static_cast<int32_t>(FloorDiv(MonthIndex, 12));
  M = static_cast<int32_t>(FloorMod(MonthIndex, 12)) + 1;
  D = std::min(D, DaysInMonthOf(Y, M));
  return JoinDateTime(DateToMJD(D, M, Y) - kMJDOfDateTimeZero + Days, Time);
}

// Hour / 24 is an integer division that carries whole days: hour 25 adds one day and one hour.
// Minutes, seconds and milliseconds are not limited either; minute 90 adds an hour and a half.
TDateTime ComposeDateTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t Millisecond, TDateTime Date) {
  return Date + Hour / 24 +
         (static_cast<double>(Hour % 24) * 3600000.0 + Minute * 60000.0 + Second * 1000.0 + Millisecond) /
             86400000.0;
}

TDateTimeRec DateTimeToRec(TDateTime DateTime) {
  int32_t Whole;
  double Time;
  SplitDateTime(DateTime, Whole, Time);
  int32_t D, M, Y;
  const int32_t MJD = Whole + kMJDOfDateTimeZero;
  MJDToDate(MJD, D, M, Y);
  // Seconds are dropped. The small addition keeps a full minute that floating point stores
  // slightly too low from falling to the minute before, and the limit of 1439 keeps a time just
  // under midnight from becoming hour 24.
  const int64_t Minutes = std::min<int64_t>(static_cast<int64_t>(std::floor(Time * 1440.0 + 1e-7)), 1439);
  TDateTimeRec R;
  R.Year = static_cast<uint16_t>(Y);
  R.Month = static_cast<uint16_t>(M);
  R.Day = static_cast<uint16_t>(D);
  // Here Sunday is 0, one less than DayOfWeekNumber returns for the same day.
  R.DayOfWeek = static_cast<uint16_t>(FloorMod(static_cast<int64_t>(MJD) + 3, 7));
  R.Hour = static_cast<uint16_t>(Minutes / 60);
  R.Minute = static_cast<uint16_t>(Minutes % 60);
  return R;
}

// A record with a field out of range, such as 29 February 2023, yields the current local time
// instead of an error. DayOfWeek is neither checked nor used.
TDateTime RecToDateTime(const TDateTimeRec& Rec) {
  const bool Valid = Rec.Year >= 1 && Rec.Year <= 9999 && Rec.Month >= 1 && Rec.Month <= 12 && Rec.Day >= 1 &&
                     Rec.Day <= DaysInMonthOf(Rec.Year, Rec.Month) && Rec.Hour < 24 && Rec.Minute < 60;
  if (!Valid) return LocalNow();
  return JoinDateTime(DateToMJD(Rec.Day, Rec.Month, Rec.Year) - kMJDOfDateTimeZero,
                      (Rec.Hour * 60.0 + Rec.Minute) / 1440.0);
}

void SetDateTimeRec(TDateTimeRec& Rec, uint16_t Year, uint16_t Month, uint16_t Day, uint16_t DayOfWeek,
                    uint16_t Hour, uint16_t Minute) {
  Rec.Year = Year;
  Rec.Month = Month;
  Rec.Day = Day;
  Rec.DayOfWeek = DayOfWeek;
  Rec.Hour = Hour;
  Rec.Minute = Minute;
}

// DayOfWeek takes part, so records with the same date and time but different weekday fields are
// unequal.
bool SameDateTimeRec(const TDateTimeRec& A, const TDateTimeRec& B) {
  return A.Year == B.Year && A.Month == B.Month && A.DayOfWeek == B.DayOfWeek && A.Day == B.Day &&
         A.Hour == B.Hour && A.Minute == B.Minute;
}

// Gives the local modification time in whole seconds. A failure returns 0, the same value as
// midnight on 30 December 1899.
TDateTime FileAgeDateTime(const std::string& FileName) {
  PosixStat St;
  if (StatPath(FileName, true, St) != 0) return 0;
  tm Local;
  const time_t Secs = St.st_mtim.tv_sec;
  if (!::localtime_r(&Secs, &Local)) return 0;
  return JoinDateTime(DateToMJD(Local.tm_mday, Local.tm_mon + 1, Local.tm_year + 1900) - kMJDOfDateTimeZero,
                      (Local.tm_hour * 3600.0 + Local.tm_min * 60.0 + Local.tm_sec) / 86400.0);
}

// The sign is kept: -1.25 gives -0.25.
double FracValue(double X) { return X - std::trunc(X); }
// Goes through int64_t, so the whole part of X must fit that type; the conversion is undefined
// beyond it. IntValue has the same limit.
double FracValue64(double X) { return X - static_cast<double>(static_cast<int64_t>(X)); }
double IntValue(double X) { return static_cast<double>(static_cast<int64_t>(X)); }

// ---- Byte order --------------------------------------------------------------

uint16_t Swap16(uint16_t Value) { return static_cast<uint16_t>((Value >> 8) | (Value << 8)); }

uint32_t Swap32(uint32_t Value) {
  return (Value >> 24) | ((Value >> 8) & 0x0000FF00u) | ((Value << 8) & 0x00FF0000u) | (Value << 24);
}

// Reverses all eight bytes by reversing each half and exchanging the halves. memcpy moves the bits
// without a conversion of the value or an aliasing violation. The result is a carrier for bytes
// and regains its meaning when swapped again.
double SwapDouble(double Value) {
  uint64_t Bits;
  std::memcpy(&Bits, &Value, 8);
  const uint64_t Swapped = (static_cast<uint64_t>(Swap32(static_cast<uint32_t>(Bits))) << 32) |
                           Swap32(static_cast<uint32_t>(Bits >> 32));
  double Result;
  std::memcpy(&Result, &Swapped, 8);
  return Result;
}

// ---- Strings and lines on streams ----------------------------------------------

bool WriteStreamString(TStream& Stream, const std::string& Text) {
  return WriteCounted(Stream, reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
}

bool WriteStreamWideString(TStream& Stream, const WideString& Text) {
  return WriteCounted(Stream, Text.data(), Text.size());
}

bool ReadStreamString(TStream& Stream, std::string& Text) { return ReadCounted(Stream, Text); }

bool ReadStreamWideString(TStream& Stream, WideString& Text) { return ReadCounted(Stream, Text); }

// Reads blocks and then seeks back, so the stream must be seekable. Line never includes the CR LF.
// False means that no pair was found; Line then still holds what was read, for example a last line
// without an ending.
bool ReadStreamLine(TStream& Stream, std::string& Line) {
  Line.clear();
  size_t SearchFrom = 0;
  char Block[256];
  for (;;) {
    const int64_t Got = Stream.Read(Block, sizeof Block);
    Line.append(Block, static_cast<size_t>(std::max<int64_t>(Got, 0)));
    const size_t At = Line.find("\r\n", SearchFrom);
    if (At != std::string::npos) {
      // Step back to the byte behind the pair.
      const int64_t Extra = static_cast<int64_t>(Line.size() - (At + 2));
      Stream.Seek(-Extra, soCurrent);
      Line.resize(At);
      return true;
    }
    // The next search starts at the last byte already held, because a CR may end one block and its
    // LF begin the next.
    SearchFrom = Line.empty() ? 0 : Line.size() - 1;
    // A block that is not filled counts as the end of the stream.
    if (Got < static_cast<int64_t>(sizeof Block)) return false;
  }
}

// Text that already ends in CR LF gets no second pair; a lone LF at the end does not count as one.
// An empty text writes just the pair.
void WriteStreamLine(TStream& Stream, const std::string& Text) {
  Stream.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  if (Text.size() < 2 || Text.compare(Text.size() - 2, 2, "\r\n") != 0) Stream.WriteBuffer("\r\n", 2);
}

// ---- Other routines --------------------------------------------------------------

std::string IncludeTrailingSlash(const std::string& Text) {
  // An empty text stays empty, as adding a slash would turn it into the root directory.
  if (Text.empty() || Text.back() == '/' || Text.back() == '\\') return Text;
  return Text + "/";
}

// An empty text passes. The unsigned cast lets bytes above 127 through, which a signed char would
// make negative and so less than 32.
bool IsValidFileNameText(const std::string& Text) {
  for (const char C : Text) {
    if (static_cast<unsigned char>(C) < 32 || std::strchr("\"*/:<>?\\|", C) != nullptr) return false;
  }
  return true;
}

// Extension must bring its own dot. A dot in a directory part or at the start of the name does not
// begin an extension: ".profile" with ".bak" becomes ".profile.bak", while "a/b.txt" becomes
// "a/b.bak".
std::string ReplaceFileExt(const std::string& FileName, const std::string& Extension) {
  if (FileName.empty()) return {};
  const size_t NameStart = FileName.find_last_of("/\\") == std::string::npos ? 0 : FileName.find_last_of("/\\") + 1;
  const size_t Dot = FileName.rfind('.');
  if (Dot == std::string::npos || Dot <= NameStart) return FileName + Extension;
  return FileName.substr(0, Dot) + Extension;
}

// Packs the bytes into six-bit groups, high bits first, so three bytes give four characters. The
// byte count is not part of the output, so a decoder must get it by other means.
std::string EncodeSixBit(const void* Bytes, int32_t Count) {
  static constexpr char kAlphabet[] =
      "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
  // 64 characters and the closing NUL: each value from 0 to 63 has an entry.
  static_assert(sizeof kAlphabet == 65);
  std::string Result;
  if (!Bytes || Count <= 0) return Result;
  const auto* P = static_cast<const uint8_t*>(Bytes);
  uint32_t Acc = 0;
  int Bits = 0;
  for (int32_t I = 0; I < Count; ++I) {
    Acc = (Acc << 8) | P[I];
    Bits += 8;
    while (Bits >= 6) {
      Bits -= 6;
      // Acc still holds bits already written; the mask removes them, and older ones leave the
      // unsigned value by shifting.
      Result += kAlphabet[(Acc >> Bits) & 63];
    }
  }
  // Left-over bits are filled up with zeros on the right. A single byte 0xFF gives index 63 and
  // then 48.
  if (Bits > 0) Result += kAlphabet[(Acc << (6 - Bits)) & 63];
  return Result;
}

// Scales Source to the largest size with the same proportions that fits Target, and centers it
// there. A 200 by 100 source in a 100 by 100 target at the origin gives width 100, height 50 and
// the rectangle 0,25,100,75. If a side is zero or negative, it returns false and leaves Result
// alone.
bool FitRectInto(TNxRect& Result, const TNxRect& Source, const TNxRect& Target) {
  const int32_t SrcW = Source.Right - Source.Left;
  const int32_t SrcH = Source.Bottom - Source.Top;
  const int32_t TgtW = Target.Right - Target.Left;
  const int32_t TgtH = Target.Bottom - Target.Top;
  if (SrcW <= 0 || SrcH <= 0 || TgtW <= 0 || TgtH <= 0) return false;
  int32_t W, H;
  // The side whose proportion to the target is larger decides the scale, so
  // that the result fits both ways.
  if (static_cast<int64_t>(SrcW) * TgtH >= static_cast<int64_t>(SrcH) * TgtW) {
    W = TgtW;
    H = MulDiv(SrcH, TgtW, SrcW);
  } else {
    H = TgtH;
    W = MulDiv(SrcW, TgtH, SrcH);
  }
  TNxRect R;
  CenterSize(W, TgtW, H, TgtH, R);
  // CenterSize works from the origin, so the target's position is added afterwards. Working in R
  // until the end lets Result be the same object as Source or Target.
  R.Left += Target.Left;
  R.Right += Target.Left;
  R.Top += Target.Top;
  R.Bottom += Target.Top;
  Result = R;
  return true;
}

// A size larger than the space starts at 0 and is cut to the space: width 300 in 100 gives 0 to
// 100. Each half is rounded by itself, so width 101 in 200 gives 50 to 151.
void CenterSize(int32_t Width, int32_t AvailWidth, int32_t Height, int32_t AvailHeight, TNxRect& Result) {
  const int32_t Left = AvailWidth / 2 - Width / 2;
  Result.Left = Left > 0 ? Left : 0;
  Result.Right = std::min(Result.Left + Width, Result.Left + AvailWidth);
  const int32_t Top = AvailHeight / 2 - Height / 2;
  Result.Top = Top > 0 ? Top : 0;
  Result.Bottom = std::min(Result.Top + Height, Result.Top + AvailHeight);
}

std::string RectToText(const TNxRect& Rect) {
  return std::to_string(Rect.Left) + "," + std::to_string(Rect.Top) + "," + std::to_string(Rect.Right) + "," +
         std::to_string(Rect.Bottom);
}

// Fields are stored as they are parsed. A missing comma or an empty part stops the parsing and
// keeps the remaining fields: "1,2" sets Left alone. A malformed or too large number resets the
// whole Rect, including fields already stored.
void TextToRect(const std::string& Text, TNxRect& Rect) {
  int32_t* Fields[4] = {&Rect.Left, &Rect.Top, &Rect.Right, &Rect.Bottom};
  size_t Start = 0;
  for (int I = 0; I < 4; ++I) {
    // The first three parts end at a ","; the fourth is all that follows
    // the third ",".
    size_t End = Text.size();
    if (I < 3) {
      End = Text.find(',', Start);
      if (End == std::string::npos) return;
    }
    const std::string Part = Text.substr(Start, End - Start);
    if (Part.empty()) return;
    char* Stop = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long V = std::strtol(Part.c_str(), &Stop, 10);
    // The whole part must be used up, so "12x" fails, as does a fifth value, which stays in the
    // fourth part. The limits matter where long is wider than 32 bits.
    if (*Stop != '\0' || errno == ERANGE || V < std::numeric_limits<int32_t>::min() ||
        V > std::numeric_limits<int32_t>::max()) {
      Rect = TNxRect{};
      return;
    }
    *Fields[I] = static_cast<int32_t>(V);
    Start = End + 1;
  }
}

// Bits are numbered from 1, the lowest, to 8; bit 4 tests the value 8. Other numbers give false,
// which also keeps the shift in range.
bool BitIsSet(int32_t BitNumber, uint8_t Value) {
  return BitNumber >= 1 && BitNumber <= 8 && ((Value >> (BitNumber - 1)) & 1) != 0;
}

int32_t SignOf(int32_t Value) { return Value > 0 ? 1 : Value < 0 ? -1 : 0; }

bool InRangeInt(int64_t Low, int64_t High, int64_t Value) { return Low <= Value && Value <= High; }

// Both ends belong to the range. A NaN in any argument gives false.
bool InRangeFloat(double Low, double High, double Value) { return Low <= Value && Value <= High; }

// The ends of each range may come in either order, and touching counts: 1 to 3 and 5 to 3 overlap.
bool RangesOverlap(int64_t A1, int64_t A2, int64_t B1, int64_t B2) {
  if (A1 > A2) std::swap(A1, A2);
  if (B1 > B2) std::swap(B1, B2);
  return A1 <= B2 && B1 <= A2;
}

void AttachMemory(TMemoryStream& Stream, void* Block, int64_t Size) { Stream.SetPointer(Block, Size); }

std::unique_ptr<TFileStream> CreateNamedFileStream(const std::string& FileName, uint16_t Mode) {
  return std::make_unique<TFileStream>(FileName, Mode);
}

// The block comes from malloc, so it must be released with FreeBlock or ResizeBlock, not with
// delete. Size 0 gives a null pointer without an error.
void* AllocBlock(size_t Size) {
  if (Size == 0) return nullptr;
  void* P = std::malloc(Size);
  if (!P) throw std::bad_alloc();
  return P;
}

// A null Block is allocated anew, and size 0 frees it and sets it to null. The block may move, so
// other pointers into it become invalid.
void ResizeBlock(void*& Block, size_t Size) {
  if (Size == 0) {
    std::free(Block);
    Block = nullptr;
    return;
  }
  // The result goes to P first: when realloc fails, the old block is still valid, and Block must
  // keep pointing to it for the caller to free.
  void* P = std::realloc(Block, Size);
  if (!P) throw std::bad_alloc();
  Block = P;
}

void FreeBlock(void* Block) { std::free(Block); }

void NoOperation(intptr_t, intptr_t, intptr_t) {}
