// Error texts, number and time formats, date placeholders. Pure routines over
// their arguments, the format settings passed in and three translated words.
#include "foundation/NxUtils_errortexts.h"

#include <algorithm>
#include <cmath>

#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/WinErrors.h"

namespace {

// Removes one final line break. A text that is nothing but "\r\n" stays as it is, because the size
// must exceed 2.
std::string WithoutFinalCrLf(std::string T) {
  if (T.size() > 2 && T.compare(T.size() - 2, 2, "\r\n") == 0) T.resize(T.size() - 2);
  return T;
}

std::string Wrap(const std::string& Prefix, const std::string& Text, const std::string& Suffix) {
  return Prefix + Text + Suffix;
}

bool IsTimeSeparator(char C) { return C == ' ' || C == '-' || C == '.' || C == ':'; }

// Pads 0 to 9 only: 7 gives "07", 12 gives "12", and longer or negative numbers are not cut or
// padded.
std::string TwoDigits(int32_t V) { return (V >= 0 && V < 10 ? "0" : "") + std::to_string(V); }

int64_t TruncDays(TDateTime D) { return static_cast<int64_t>(std::trunc(D)); }

// 0 is Monday and 6 is Sunday; day 0 gives 5, a Saturday. The % operator keeps the sign, so dates
// well before day 0 can give a negative index, which callers that index a table must catch.
int32_t WeekdayIndex(TDateTime D) { return static_cast<int32_t>(TruncDays(D + 5) % 7); }

struct DateParts {
  int32_t Year, Month, Day;
};

DateParts PartsOf(TDateTime D) {
  uint16_t Y = 0, M = 0, Dd = 0;
  DecodeDate(D, Y, M, Dd);
  return {Y, M, Dd};
}

constexpr const char* kDayNames[7] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                      "Friday", "Saturday", "Sunday"};
constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};

// Days from 1 January of Year to D's day, 1-based.
int32_t DayOfYear(TDateTime D, int32_t Year) {
  // Both sides are cut to whole days so the time of day has no effect; 1 January gives 1.
  return static_cast<int32_t>(TruncDays(D) - TruncDays(EncodeDate(Year, 1, 1))) + 1;
}

// 52 or 53: a year has 53 ISO weeks when 1 January is a Thursday, or a
// Wednesday in a leap year.
int32_t IsoWeeksInYear(int32_t Year) {
  const int32_t Jan1 = WeekdayIndex(EncodeDate(Year, 1, 1));
  const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  // With Monday as 0, 3 is Thursday and 2 is Wednesday. 2015 began on a Thursday and 2020, a leap
  // year, on a Wednesday: both get 53. 2021 began on a Friday and gets 52.
  return (Jan1 == 3 || (Leap && Jan1 == 2)) ? 53 : 52;
}

}  // namespace

// ---- Error texts ------------------------------------------------------------------

std::string FileErrorText(int64_t Code) {
  switch (Code) {
    case 0: return "OK";
    case 2: return "File not found";
    case 3: return "Folder not found";
    case 4: return "Too many open files";
    case 5: return "Permission Denied";
    case 6: return "Invalid handle";
    case 17: return "Cannot move across volumes";
    case 22: return "Bad Command";
    case 29: return "Write fault";
    case 32: return "File is locked";
    case 33: return "File is partially locked";
    // Several errnos lead here, and remote sides use it for a lost server:
    // the text of one of those errnos ("No such device or address") would
    // misname the others.
    case 55: return "The device or network resource is no longer available";
    case 59: return "Network error";
    case 87: return "Invalid parameter";
    case 123: return "Invalid name";
    case 183: return "The file already exists";
    default: {
      // Any other code that an errno maps to is told in the system's words.
      const std::string Linux = WinErrorDescription(Code);
      return Linux.empty() ? "Error #" + std::to_string(Code) : Linux;
    }
  }
}

std::string ErrorCodeText(const std::string& Prefix, const std::string& Suffix, int64_t Code,
                          bool ZeroGivesText, bool CutDot) {
  if (!ZeroGivesText && Code == 0) return "";
  // Returned bare, without Prefix and Suffix.
  if (Code == kVerifyMismatchCode) return "Verify mismatch";
  std::string T = WithoutFinalCrLf(FileErrorText(Code));
  // Comes after the line break is removed, since only then is a dot before it the last character.
  // One dot at most is cut.
  if (CutDot && !T.empty() && T.back() == '.') T.pop_back();
  return Wrap(Prefix, T, Suffix);
}

// Works back from a message to a code. The first text must match whole, the other two may stand
// anywhere in the message. They are taken from FileErrorText, so a changed wording there is
// followed here, but messages built with the old wording no longer match.
int64_t ErrorCodeFromMessage(const std::string& Message, int64_t Default) {
  if (Message == "Error writing to temp file") return 39;
  if (Message.find(FileErrorText(32)) != std::string::npos) return 32;
  if (Message.find(FileErrorText(33)) != std::string::npos) return 33;
  return Default;
}

std::string LastErrorTextEx(const std::string& Prefix, const std::string& Suffix, int64_t Code,
                            bool Force) {
  // The system's last error wins and Code is only the fallback for when it is 0. With both 0 the
  // result is empty, or with Force the text "OK" between Prefix and Suffix.
  int64_t E = GetLastError();
  if (E == 0) E = Code;
  if (E == 0 && !Force) return "";
  return Wrap(Prefix, WithoutFinalCrLf(FileErrorText(E)), Suffix);
}

std::string LastErrorText(bool Force, int64_t Code) { return LastErrorTextEx("", "", Code, Force); }

std::string LastErrorTextPrefixed(const std::string& Prefix, int64_t Code) {
  return LastErrorTextEx(Prefix, "", Code, false);
}

std::string LastErrorTextPrefixSuffix(const std::string& Prefix, const std::string& Suffix,
                                      int64_t Code) {
  return LastErrorTextEx(Prefix, Suffix, Code, false);
}

// IOResult is not called when Code is already nonzero.
int32_t ErrorOrIOResult(int32_t Code) { return Code != 0 ? Code : IOResult(); }

// The cast brings the result into 0..65535; a -1 would come out as 65535.
int64_t GetIOResult() { return static_cast<uint16_t>(IOResult()); }

// ---- Numbers and times ------------------------------------------------------------

double StrToFloatAnyDecimal(const std::string& Text, const TFormatSettings& Settings) {
  std::string T = Text;
  // While both marks occur, the one that comes first is taken as a thousands mark and erased:
  // "1.234,56" becomes "1234,56", and "1,234,567.89" loses its commas in two passes. Each pass
  // shortens the text, so the loop ends.
  for (;;) {
    const size_t Dot = T.find('.');
    const size_t Comma = T.find(',');
    if (Dot == std::string::npos || Comma == std::string::npos) break;
    T.erase(std::min(Dot, Comma), 1);
  }
  const size_t Mark = T.find_first_of(".,");
  // The first mark left is taken as the decimal mark, even if it was meant for thousands: "1,234"
  // reads as 1.234.
  if (Mark != std::string::npos) T[Mark] = Settings.DecimalSeparator;
  // The shared reader takes an empty text as 0; here it is no number.
  if (TrimWhite(T).empty()) throw EConvertError("\"" + Text + "\" is an invalid float");
  return StrToFloatTrim(T, Settings);
}

double StrToFloatAnyDecimalW(const WideString& Text, const TFormatSettings& Settings) {
  return StrToFloatAnyDecimal(WideToUtf8(Text), Settings);
}

std::string TimeToStrSecondsOptional(bool WithSeconds, TDateTime Time,
                                     const TFormatSettings& Settings) {
  std::string F = WithSeconds ? Settings.LongTimeFormat : Settings.ShortTimeFormat;
  const size_t Found = F.find("ss");
  // 0 stands for a format without "ss"; both branches below test P for that.
  const size_t P = Found == std::string::npos ? 0 : Found + 1;  // 1-based
  if (!WithSeconds && P > 0) {
    // "hh:nn:ss" gives P = 7: first "ss" goes, then the separator before it, leaving "hh:nn". The
    // order matters, as F[P - 2] is looked up after the first erase.
    F.erase(P - 1, 2);
    if (P > 1 && IsTimeSeparator(F[P - 2])) F.erase(P - 2, 1);
  }
  std::string R = FormatDateTime(F, Time, Settings);
  // Zero seconds are dropped along with their separator: "12:30:00" becomes "12:30". The place of
  // "ss" in the format is used as the place in the text, so this applies where the parts before it
  // came out as wide as in the format.
  if (WithSeconds && P > 1 && R.size() >= P + 1 && R.compare(P - 1, 2, "00") == 0 &&
      IsTimeSeparator(R[P - 2])) {
    R.erase(P - 2, 3);
  }
  return R;
}

std::string FormatDuration(TDateTime Duration, const TFormatSettings& Settings) {
  try {
    std::string R = FormatDateTime("hh:nn:ss", Duration, Settings);
    // The clock format shows only the part below one day, so whole days are put in front: 1.5
    // gives "1 day(s) plus 12:00:00".
    if (Duration >= 1) R = std::to_string(TruncDays(Duration)) + " day(s) plus " + R;
    return R;
  } catch (...) {
    return "";
  }
}

std::string FormatDurationRounded(TDateTime Duration, const TFormatSettings& Settings) {
  // Whole seconds below one day, read through the nearest millisecond so that
  // 61 seconds stored as 60.999999... still count as 61.
  const double Frac = Duration - std::trunc(Duration);
  int64_t S = static_cast<int64_t>(std::trunc(std::round(Frac * 86400000.0) / 1000.0));
  // Rounds up, to steps of 10 seconds above one minute and of 5 up to it: 61 gives 70, 60 stays
  // 60, 1 gives 5 and 0 stays 0.
  S = S > 60 ? ((S + 9) / 10) * 10 : ((S + 4) / 5) * 5;
  // Whole days are added back after rounding, so 86395 seconds, rounded to 86400, carry into the
  // next day.
  return FormatDuration(static_cast<double>(S) / 3600 / 24 + std::trunc(Duration), Settings);
}

// Shows the time of day only; unlike FormatDuration it adds no day count. A failed format gives an
// empty text instead of an exception.
std::string FormatTimeWithMs(TDateTime Time, const TFormatSettings& Settings) {
  try {
    return FormatDateTime("hh:nn:ss:zzz", Time, Settings);
  } catch (...) {
    return "";
  }
}

// ---- Date placeholders --------------------------------------------------------------

std::string EnglishDayName(TDateTime D) {
  const int32_t W = WeekdayIndex(D);
  return W < 0 ? "" : kDayNames[W];
}

std::string WeekdayNumberText(TDateTime D) { return std::to_string(WeekdayIndex(D) + 1); }

// Counts the Mondays of a month up to the Monday that starts D's week. Days before a month's first
// Monday therefore belong to the month before: Wednesday 1 May 2024 goes back to Monday 29 April,
// the fifth Monday of April, and gives "5".
std::string MonthWeekNumberText(TDateTime D) {
  TDateTime M = std::trunc(D - WeekdayIndex(D));
  const int32_t MondayMonth = PartsOf(M).Month;
  int32_t Count = 0;
  while (PartsOf(M).Month == MondayMonth) {
    ++Count;
    M -= 7;
  }
  return std::to_string(Count);
}

std::string WeekOfYearText(TDateTime D) {
  const DateParts P = PartsOf(D);
  // The ISO week rule, with Monday as 1. Friday 1 January 2021 gives (1 - 5 + 10) / 7 = 0, so it
  // lies in the last week of 2020, week 53. Monday 30 December 2024 gives (365 - 1 + 10) / 7 = 53,
  // but 2024 has 52 weeks, so it is week 1. The text does not tell which year the week belongs to.
  int32_t Week = (DayOfYear(D, P.Year) - (WeekdayIndex(D) + 1) + 10) / 7;
  if (Week < 1) {
    Week = IsoWeeksInYear(P.Year - 1);
  } else if (Week > IsoWeeksInYear(P.Year)) {
    Week = 1;
  }
  return TwoDigits(Week);
}

std::string TwoWeekDayText(TDateTime D) {
  // Adding 5 makes the count of weeks step on Mondays, as in WeekdayIndex, so the letter changes
  // each Monday and keeps alternating across year ends. Monday 1 January 1900 is day 2: 7 / 7 = 1
  // is odd and gives "A Monday".
  return ((TruncDays(D + 5) / 7) % 2 != 0 ? "A " : "B ") + EnglishDayName(D);
}

std::string DayOfMonthText(TDateTime D) { return TwoDigits(PartsOf(D).Day); }

std::string HourText(TDateTime D) {
  uint16_t H = 0, N = 0, S = 0, Ms = 0;
  DecodeTime(D, H, N, S, Ms);
  // Not padded, unlike the day in DayOfMonthText: 7 o'clock gives "7".
  return std::to_string(H);
}

std::string EnglishMonthName(TDateTime D) { return kMonthNames[PartsOf(D).Month - 1]; }

std::string MonthNumberText(bool TwoDigitsWanted, TDateTime D) {
  const int32_t Month = PartsOf(D).Month;
  return TwoDigitsWanted ? TwoDigits(Month) : std::to_string(Month);
}

std::string YearText(TDateTime D) { return std::to_string(PartsOf(D).Year); }

// Names a rotation slot. Tuesday to Sunday give the day name; a Monday gives the longest period
// that starts with it, so the tests run from week to month to quarter and their order matters.
std::string RotationText(TDateTime D) {
  const int32_t W = WeekdayIndex(D);
  if (W < 0 || W > 6) return "";
  if (W > 0) return EnglishDayName(D);
  const DateParts P = PartsOf(D);
  // Day 8 gives 14 / 7 = 2 and day 29 gives 5, so weeks count from 2; the month's first Monday is
  // left to the lines below.
  if (P.Day > 7) return WideToUtf8(txtWeek()) + " " + std::to_string((P.Day + 6) / 7);
  // The month within its quarter, 2 or 3: February gives 2 and March 3. January, April, July and
  // October fall through to the quarter, where April gives (4 + 2) / 3 = 2.
  if ((P.Month - 1) % 3 > 0) return WideToUtf8(txtMonth()) + " " + std::to_string((P.Month - 1) % 3 + 1);
  return WideToUtf8(txtQuarter()) + " " + std::to_string((P.Month + 2) / 3);
}

// Picks a letter by the same order of cases as RotationText, but each Monday case counts through
// Letters from the start, so different slots can share a letter.
char RotationLetter(const std::string& Letters, TDateTime D) {
  const int32_t N = static_cast<int32_t>(Letters.size());
  // Must stay ahead of the % N steps, which would divide by zero.
  if (N == 0) return '\0';
  const int32_t W = WeekdayIndex(D);
  int32_t K = 1;  // 1-based position in Letters
  if (W < 0 || W > 6) {
    K = 1;
  } else if (W > 0) {
    // Tuesday takes the second letter and, with seven letters, Sunday the seventh. Shorter texts
    // wrap: with five, Sunday gives 6 % 5 + 1 = 2.
    K = W % N + 1;
  } else {
    const DateParts P = PartsOf(D);
    if (P.Day > 7) {
      // The second Monday takes the first letter: day 8 gives 1, day 15 gives 2 and day 29 gives
      // 4, before wrapping.
      K = ((P.Day - 8) / 7) % N + 1;
    } else if ((P.Month - 1) % 3 > 0) {
      K = (P.Month - 1) % 3 + 1;
      // The quarter's second and third months want positions 2 and 3; with fewer than three
      // letters they move down to 1 and 2.
      if (N < 3) K = K - 1;
    } else {
      K = ((P.Month - 1) / 3) % N + 1;
    }
  }
  // A one-letter text on the first Monday of a quarter's third month names
  // position 2; wrap it into the text.
  return Letters[static_cast<size_t>((K - 1) % N)];
}
