// Format settings, the process default, and the date-time basics. The locale
// is read through the C library's nl_langinfo_l; the clock through <ctime>.
#include "foundation/NxFormatSettings.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr double kMaxDateTime = 2958465.99999999;  // 9999-12-31 23:59:59.999
constexpr double kMinDateTime = -693593.0;         // 0001-01-01
constexpr int64_t kMSecsPerDay = 86400000;

// The slot is built on first use, so code that runs during static initialisation can already read
// it. DefaultFormatSettings and SetDefaultFormatSettings share this one object, and the assignment
// takes no lock.
TFormatSettings& DefaultSlot() {
  static TFormatSettings Settings;
  return Settings;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t Y, int64_t M, int64_t D) {
  // Years are counted from March here, which puts the leap day at the end of the year; January and
  // February therefore belong to the year before.
  Y -= M <= 2;
  // Division truncates toward zero, so a negative year is shifted by 399 first to get the floor.
  // Yoe then stays in 0..399.
  const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const int64_t Yoe = Y - Era * 400;
  // Day of the March-based year: 1 March gives 0, and 1 January, as month 10, gives (153 * 10 + 2)
  // / 5 = 306.
  const int64_t Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const int64_t Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  // An era of 400 years has 146097 days, and the last constant moves day 0 to 1970-01-01. That
  // date has Era 4, Yoe 369, Doy 306 and Doe 135080, so 584388 + 135080 - 719468 = 0.
  return Era * 146097 + Doe - 719468;
}

// The inverse of DaysFromCivil: it peels off the era, the year in it, then the March-based month
// and day. Both functions must keep the same offset and era length.
void CivilFromDays(int64_t Z, int64_t& Y, int64_t& M, int64_t& D) {
  Z += 719468;
  const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const int64_t Doe = Z - Era * 146097;
  // Leap days are taken out before dividing by 365. For the last day of an era, 146096, the sum is
  // 146096 - 100 + 4 - 1 = 145999, which gives year 399; a plain division would give 400.
  const int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const int64_t Mp = (5 * Doy + 2) / 153;
  D = Doy - (153 * Mp + 2) / 5 + 1;
  M = Mp < 10 ? Mp + 3 : Mp - 9;
  // January and February go back to the next civil year, undoing the shift DaysFromCivil makes.
  Y = Yoe + Era * 400 + (M <= 2);
}

constexpr int64_t kUnixEpochDay = 25569;  // 1970-01-01 as a TDateTime day

bool IsLeap(int32_t Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }

// M must already be within 1..12, as it indexes the table; TryEncodeDate tests the month before it
// calls this.
int32_t DaysInMonth(int32_t Y, int32_t M) {
  static const int32_t Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return M == 2 && IsLeap(Y) ? 29 : Days[M - 1];
}

void CheckRange(TDateTime D) {
  // NaN needs its own test because every ordered comparison with it is false. The integer casts in
  // the decoding routines rely on this check having run first.
  if (std::isnan(D) || D < kMinDateTime || D > kMaxDateTime + 1)
    throw EConvertError("Invalid date-time value");
}

// Milliseconds of the time of day, 0..86399999.
int64_t TimeOfDayMs(TDateTime D) {
  double Whole;
  // modf cuts toward zero and gives the fraction the sign of D, so -1.25 becomes day -1 and 0.25,
  // which is 06:00.
  const double Frac = std::fabs(std::modf(D, &Whole));
  int64_t Ms = std::llround(Frac * static_cast<double>(kMSecsPerDay));
  // Rounding can reach a full 86400000. The date comes from truncating D and would not move on
  // with it, so the time stays at the last millisecond of the same day.
  if (Ms >= kMSecsPerDay) Ms = kMSecsPerDay - 1;
  return Ms;
}

// ---- Reading the locale ----------------------------------------------------

bool OneAsciiChar(const char* S, char& Out) {
  // The tests run in this order so that S[1] is read only when S[0] is not the terminator. Out is
  // left alone on false, which lets the callers keep their defaults.
  if (S == nullptr || S[0] == '\0' || S[1] != '\0' || static_cast<unsigned char>(S[0]) >= 0x80) return false;
  Out = S[0];
  return true;
}

// Turns a strftime format into the run-time's format letters; the first
// punctuation between two fields becomes the separator (written as "/" or
// ":" in the result so that the separator setting governs it).
std::string FromStrftime(const std::string& F, bool Date, char& Sep, bool& Ok) {
  // For a date, "%d.%m.%Y" becomes "dd/mm/yyyy" with Sep '.'. Sep keeps the caller's value when
  // the format has no punctuation.
  std::string R;
  Ok = true;
  bool SepSeen = false;
  for (size_t I = 0; I < F.size(); ++I) {
    const char C = F[I];
    if (C == '%' && I + 1 < F.size()) {
      const char K = F[++I];
      switch (K) {
        case 'd': R += "dd"; break;
        case 'e': R += "d"; break;
        case 'm': R += "mm"; break;
        case 'b': case 'h': R += "mmm"; break;
        case 'B': R += "mmmm"; break;
        case 'y': R += "yy"; break;
        case 'Y': R += "yyyy"; break;
        case 'a': R += "ddd"; break;
        case 'A': R += "dddd"; break;
        case 'H': R += "hh"; break;
        case 'k': R += "h"; break;
        case 'I': R += "hh"; break;
        case 'l': R += "h"; break;
        // Minutes are written as "nn" because "mm" means the month unless it follows an hour.
        case 'M': R += "nn"; break;
        case 'S': R += "ss"; break;
        case 'p': case 'P': R += "ampm"; break;
        // The combined conversions bring their own punctuation, so they also settle the separator
        // if nothing before them did.
        case 'T': R += "hh:nn:ss"; if (!SepSeen) { Sep = ':'; SepSeen = true; } break;
        case 'R': R += "hh:nn"; if (!SepSeen) { Sep = ':'; SepSeen = true; } break;
        case 'F': R += "yyyy/mm/dd"; if (!SepSeen) { Sep = '-'; SepSeen = true; } break;
        case 'D': R += "mm/dd/yy"; if (!SepSeen) { Sep = '/'; SepSeen = true; } break;
        case '%': R += "'%'"; break;
        // One unknown conversion gives up the whole format. The partial text is returned, but the
        // caller ignores it, and the separator too, when Ok is false.
        default: Ok = false; return R;
      }
    } else if (std::ispunct(static_cast<unsigned char>(C)) && C != '\'' && C != '"') {
      if (!SepSeen) {
        Sep = C;
        SepSeen = true;
      }
      // Only the character chosen as separator becomes the placeholder; other punctuation is
      // quoted and so stays fixed whatever the settings say.
      if (C == Sep)
        R += Date ? '/' : ':';
      else
        R += std::string("\"") + C + "\"";
    } else if (static_cast<unsigned char>(C) >= 0x80 || std::isalpha(static_cast<unsigned char>(C))) {
      // Letters and other scripts are literal text in a format.
      R += "\"";
      // A run of letters goes into one pair of quotes, so that a "d" or "m" in it is not read as a
      // specifier. The loop stops one past the run, and the step back after it offsets the
      // increment of the for loop.
      while (I < F.size() && F[I] != '%' && F[I] != '"' &&
             (static_cast<unsigned char>(F[I]) >= 0x80 || std::isalpha(static_cast<unsigned char>(F[I]))))
        R += F[I++];
      --I;
      R += "\"";
    } else {
      R += C;
    }
  }
  return R;
}

// A null name means the platform offers no way to ask for it; it counts as plain, so the defaults
// stay.
bool IsPlainLocale(const char* Name) {
  return Name == nullptr || std::strcmp(Name, "C") == 0 || std::strcmp(Name, "POSIX") == 0;
}

// ---- Formatting ------------------------------------------------------------

std::string Pad(int64_t V, int Width) {
  std::string S = std::to_string(V);
  while (static_cast<int>(S.size()) < Width) S.insert(S.begin(), '0');
  return S;
}

// Only S is lowered, so Lit must be given in lower case. Too little text left is simply no match,
// which lets callers probe at any index.
bool StartsNoCase(const std::string& S, size_t I, const char* Lit) {
  const size_t N = std::strlen(Lit);
  if (I + N > S.size()) return false;
  for (size_t K = 0; K < N; ++K)
    if (std::tolower(static_cast<unsigned char>(S[I + K])) != Lit[K]) return false;
  return true;
}

// Month and Dow count from 1, hence the "- 1" wherever they index the name arrays. HasTime matters
// only to the "c" specifier.
struct Parts {
  uint16_t Year, Month, Day, Hour, Min, Sec, MSec;
  int32_t Dow;  // 1 = Sunday
  bool HasTime;
};

void AppendFormat(std::string& Out, const std::string& F, const Parts& P, const TFormatSettings& S, int Depth) {
  if (Depth > 3) return;  // a format that names itself through c, t or ddddd
  // The clock must be known before the first hour is written, and in "h:nn am/pm" the marker comes
  // after it, so the format is scanned ahead. A nested format is scanned again by its own call.
  bool Use12 = false;
  for (size_t I = 0; I < F.size() && !Use12; ++I)
    Use12 = StartsNoCase(F, I, "am/pm") || StartsNoCase(F, I, "a/p") || StartsNoCase(F, I, "ampm");
  // Starts as a non-letter, so a leading "m" is the month. It is local to the call: an hour in the
  // outer format does not turn an "m" in a nested one into minutes.
  char LastToken = ' ';
  size_t I = 0;
  while (I < F.size()) {
    const TFormatToken At = ReadFormatToken(F, I, LastToken);
    const char Starter = At.Starter, Token = At.Token;
    // The run of the same letter (case ignored) starting here, for the
    // specifiers that take one.
    size_t Count = 1;
    switch (Token) {
      case 'Y':
        Count = At.Run;
        // One or two letters give two digits, more give at least four: 2005 is "05" or "2005", and
        // the year 33 is "0033".
        Out += Count <= 2 ? Pad(P.Year % 100, 2) : Pad(P.Year, 4);
        I += Count;
        break;
      case 'M':
        Count = At.Run;
        if (Count == 1) Out += std::to_string(P.Month);
        else if (Count == 2) Out += Pad(P.Month, 2);
        else if (Count == 3) Out += S.ShortMonthNames[P.Month - 1];
        else Out += S.LongMonthNames[P.Month - 1];
        I += Count;
        break;
      case 'D':
        Count = At.Run;
        if (Count == 1) Out += std::to_string(P.Day);
        else if (Count == 2) Out += Pad(P.Day, 2);
        else if (Count == 3) Out += S.ShortDayNames[P.Dow - 1];
        else if (Count == 4) Out += S.LongDayNames[P.Dow - 1];
        else if (Count == 5) AppendFormat(Out, S.ShortDateFormat, P, S, Depth + 1);
        else AppendFormat(Out, S.LongDateFormat, P, S, Depth + 1);
        I += Count;
        break;
      case 'H': {
        Count = At.Run;
        int H = P.Hour;
        if (Use12) {
          // Hour 0 becomes 12, 12 stays 12 and 13 becomes 1.
          H %= 12;
          if (H == 0) H = 12;
        }
        Out += Count == 1 ? std::to_string(H) : Pad(H, 2);
        I += Count;
        break;
      }
      case 'N': {
        // "m" turned into minutes after an hour, or "n" itself.
        Count = At.Run;
        Out += Count == 1 ? std::to_string(P.Min) : Pad(P.Min, 2);
        I += Count;
        break;
      }
      case 'S':
        Count = At.Run;
        Out += Count == 1 ? std::to_string(P.Sec) : Pad(P.Sec, 2);
        I += Count;
        break;
      case 'Z':
        Count = At.Run;
        Out += Count == 1 ? std::to_string(P.MSec) : Pad(P.MSec, 3);
        I += Count;
        break;
      case 'T':
        Count = At.Run;
        AppendFormat(Out, Count == 1 ? S.ShortTimeFormat : S.LongTimeFormat, P, S, Depth + 1);
        I += Count;
        break;
      case 'C':
        AppendFormat(Out, S.ShortDateFormat, P, S, Depth + 1);
        // At midnight "c" writes the date alone, with no trailing space.
        if (P.HasTime) {
          Out += ' ';
          AppendFormat(Out, S.LongTimeFormat, P, S, Depth + 1);
        }
        ++I;
        break;
      case 'A':
        if (StartsNoCase(F, I, "am/pm")) {
          // Each letter keeps the case it has in the format.
          const size_t From = P.Hour >= 12 ? I + 3 : I;
          // At 12:00 or later the letters are looked up 3 places on, at the "pm" part of the
          // format: "AM/pm" gives "AM" at 9 and "pm" at 15.
          const char* Word = P.Hour >= 12 ? "pm" : "am";
          for (size_t K = 0; K < 2; ++K)
            Out += std::isupper(static_cast<unsigned char>(F[From + K])) ? static_cast<char>(std::toupper(Word[K])) : Word[K];
          I += 5;
        } else if (StartsNoCase(F, I, "a/p")) {
          // The case of the first letter decides for both halves, unlike "am/pm".
          const bool Lower = F[I] == 'a';
          Out += P.Hour >= 12 ? (Lower ? 'p' : 'P') : (Lower ? 'a' : 'A');
          I += 3;
        } else if (StartsNoCase(F, I, "ampm")) {
          // The texts of the settings are written as they are, whatever case the format uses.
          Out += P.Hour >= 12 ? S.TimePMString : S.TimeAMString;
          I += 4;
        } else {
          Out += Starter;
          ++I;
        }
        break;
      case '/':
        // A separator of '\0' means none: the placeholder is consumed and nothing is written.
        if (S.DateSeparator != '\0') Out += S.DateSeparator;
        ++I;
        break;
      case ':':
        if (S.TimeSeparator != '\0') Out += S.TimeSeparator;
        ++I;
        break;
      case '"':
      case '\'': {
        // The search is for the same quote that opened the literal, so the other kind can stand
        // inside it. Without a closing quote the rest of the format is literal.
        const size_t End = F.find(Starter, I + 1);
        if (End == std::string::npos) {
          Out += F.substr(I + 1);
          I = F.size();
        } else {
          Out += F.substr(I + 1, End - I - 1);
          I = End + 1;
        }
        break;
      }
      default:
        Out += Starter;
        ++I;
        break;
    }
  }
}

}  // namespace

TFormatSettings FormatSettingsFromLocale() {
  TFormatSettings S;
  // The empty name takes the locale from the environment. It lives in its own object, so the
  // locale of the process is not changed.
  const locale_t Loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  if (Loc == static_cast<locale_t>(nullptr)) return S;
  // The names of the categories in force tell whether the user set a locale.
  const char* Numeric = nullptr;
  const char* Time = nullptr;
#ifdef _NL_LOCALE_NAME
  Numeric = nl_langinfo_l(_NL_LOCALE_NAME(LC_NUMERIC), Loc);
  Time = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), Loc);
#endif
  if (!IsPlainLocale(Numeric)) {
    char C;
    if (OneAsciiChar(nl_langinfo_l(RADIXCHAR, Loc), C)) S.DecimalSeparator = C;
    // The decimal separator is settled first, since a thousands character equal to it is not taken
    // over.
    if (OneAsciiChar(nl_langinfo_l(THOUSEP, Loc), C) && C != S.DecimalSeparator) S.ThousandSeparator = C;
  }
  if (!IsPlainLocale(Time)) {
    bool Ok = false;
    char DateSep = S.DateSeparator;
    const std::string Date = FromStrftime(nl_langinfo_l(D_FMT, Loc), true, DateSep, Ok);
    // Format and separator are taken together or not at all, because the format holds only
    // placeholders for the separator.
    if (Ok && !Date.empty()) {
      S.ShortDateFormat = Date;
      S.DateSeparator = DateSep;
    }
    char TimeSep = S.TimeSeparator;
    const std::string LongTime = FromStrftime(nl_langinfo_l(T_FMT, Loc), false, TimeSep, Ok);
    if (Ok && !LongTime.empty()) {
      S.LongTimeFormat = LongTime;
      S.TimeSeparator = TimeSep;
      std::string Short = LongTime;
      // FromStrftime has written the first time separator as ":", so this also matches a locale
      // with "%H.%M.%S". "hh:nn:ss ampm" becomes "hh:nn ampm".
      const size_t P = Short.find(":ss");
      if (P != std::string::npos) Short.erase(P, 3);
      S.ShortTimeFormat = Short;
    }
    const char* Am = nl_langinfo_l(AM_STR, Loc);
    const char* Pm = nl_langinfo_l(PM_STR, Loc);
    // A locale with a 24-hour clock may have empty texts here; the defaults then stay, so "ampm"
    // still prints something.
    if (Am != nullptr && *Am != '\0') S.TimeAMString = Am;
    if (Pm != nullptr && *Pm != '\0') S.TimePMString = Pm;
    for (int I = 0; I < 12; ++I) {
      // Counting up from the first item relies on the month constants being consecutive; the day
      // loop does the same, and its first item is Sunday, as the arrays expect.
      S.ShortMonthNames[I] = nl_langinfo_l(static_cast<nl_item>(ABMON_1 + I), Loc);
      S.LongMonthNames[I] = nl_langinfo_l(static_cast<nl_item>(MON_1 + I), Loc);
    }
    for (int I = 0; I < 7; ++I) {
      S.ShortDayNames[I] = nl_langinfo_l(static_cast<nl_item>(ABDAY_1 + I), Loc);
      S.LongDayNames[I] = nl_langinfo_l(static_cast<nl_item>(DAY_1 + I), Loc);
    }
  }
  // The locale's strings may become invalid here. By now they have been copied into S.
  freelocale(Loc);
  return S;
}

const TFormatSettings& DefaultFormatSettings() { return DefaultSlot(); }

void SetDefaultFormatSettings(const TFormatSettings& Settings) { DefaultSlot() = Settings; }

bool TryEncodeDate(int32_t Year, int32_t Month, int32_t Day, TDateTime& Result) {
  // The month test must come before DaysInMonth, which uses the month as an index.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
  Result = static_cast<double>(DaysFromCivil(Year, Month, Day) + kUnixEpochDay);
  return true;
}

bool TryEncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec, TDateTime& Result) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999) return false;
  // 06:00 is 21600000 ms, a quarter of a day, so Result is 0.25. The largest sum is 86399999,
  // which keeps Result below 1.
  const int64_t Ms = ((static_cast<int64_t>(Hour) * 60 + Min) * 60 + Sec) * 1000 + MSec;
  Result = static_cast<double>(Ms) / static_cast<double>(kMSecsPerDay);
  return true;
}

TDateTime EncodeDate(int32_t Year, int32_t Month, int32_t Day) {
  TDateTime R = 0;
  if (!TryEncodeDate(Year, Month, Day, R)) throw EConvertError("Invalid argument to date encode");
  return R;
}

// Add the result to an EncodeDate value to get a moment. For a date before day 0 subtract it
// instead, as decoding takes the absolute fraction: day -1 at 06:00 is -1.25.
TDateTime EncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec) {
  TDateTime R = 0;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, R)) throw EConvertError("Invalid argument to time encode");
  return R;
}

void DecodeDate(TDateTime D, uint16_t& Year, uint16_t& Month, uint16_t& Day) {
  CheckRange(D);
  int64_t Y, M, Dd;
  // Truncation, not floor, matches TimeOfDayMs: -1.25 is day -1, 1899-12-29.
  CivilFromDays(static_cast<int64_t>(std::trunc(D)) - kUnixEpochDay, Y, M, Dd);
  Year = static_cast<uint16_t>(Y);
  Month = static_cast<uint16_t>(M);
  Day = static_cast<uint16_t>(Dd);
}

void DecodeTime(TDateTime D, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec) {
  CheckRange(D);
  // The units are split off from the smallest up, each division leaving the count of the next one;
  // 0.5 is 43200000 ms and ends as hour 12.
  int64_t Ms = TimeOfDayMs(D);
  MSec = static_cast<uint16_t>(Ms % 1000);
  Ms /= 1000;
  Sec = static_cast<uint16_t>(Ms % 60);
  Ms /= 60;
  Min = static_cast<uint16_t>(Ms % 60);
  Hour = static_cast<uint16_t>(Ms / 60);
}

int32_t DayOfWeek(TDateTime D) {
  CheckRange(D);
  // Day 0 (1899-12-30) is a Saturday, 7.
  int64_t R = (static_cast<int64_t>(std::trunc(D)) + 6) % 7;
  // The remainder takes the sign of the dividend, so days before -6 need the correction: day -7
  // gives -1, then 6, and returns 7, a Saturday like day 0.
  if (R < 0) R += 7;
  return static_cast<int32_t>(R) + 1;
}

TDateTime NowLocal() {
  // Seconds and milliseconds both come from this one reading, so they cannot straddle a second
  // boundary.
  const auto Now = std::chrono::system_clock::now();
  const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Now.time_since_epoch()).count();
  const std::time_t Secs = static_cast<std::time_t>(Ms / 1000);
  // The local time of the last second asked on this thread, encoded: the
  // copy of a small file asks several times within one second. A change of
  // TZ is seen at once, as localtime_r sees it.
  struct TLastSecond {
    std::time_t Secs = 0;
    bool Known = false;
    bool TzSet = false;
    std::string Tz;
    bool DateOk = false;  // the date encodes (the time is used)
    bool TimeOk = false;  // the time of day encodes too
    TDateTime Date = 0;
    int64_t MsOfDay = 0;  // the second's start in milliseconds of its day
  };
  thread_local TLastSecond Last;
  const char* const Tz = std::getenv("TZ");
  // TzSet tells an unset TZ from an empty one, which the stored string alone could not.
  if (!Last.Known || Last.Secs != Secs || Last.TzSet != (Tz != nullptr) || (Tz != nullptr && Last.Tz != Tz)) {
    // The entry is invalid while it is being refilled and becomes known only after its last field
    // is set. If copying TZ throws, the next call does not use a half-written entry.
    Last.Known = false;
    std::tm Tm{};
    localtime_r(&Secs, &Tm);
    TDateTime Date = 0, Time = 0;
    Last.DateOk = TryEncodeDate(Tm.tm_year + 1900, Tm.tm_mon + 1, Tm.tm_mday, Date);
    Last.Date = Date;
    // A leap second (tm_sec 60) counts as the last second of its minute.
    const int Sec = Tm.tm_sec > 59 ? 59 : Tm.tm_sec;
    Last.TimeOk = TryEncodeTime(Tm.tm_hour, Tm.tm_min, Sec, 0, Time);
    Last.MsOfDay = ((static_cast<int64_t>(Tm.tm_hour) * 60 + Tm.tm_min) * 60 + Sec) * 1000;
    Last.Secs = Secs;
    Last.TzSet = Tz != nullptr;
    Last.Tz = Tz != nullptr ? Tz : "";
    Last.Known = true;
  }
  if (!Last.DateOk) return 0;
  // With a clock before 1970 the remainder can be negative; the date is then returned without a
  // time.
  if (!Last.TimeOk || Ms % 1000 < 0) return Last.Date;
  // As TryEncodeTime computes it, with this millisecond.
  return Last.Date + static_cast<double>(Last.MsOfDay + Ms % 1000) / static_cast<double>(kMSecsPerDay);
}


TFormatToken ReadFormatToken(const std::string& F, size_t I, char& LastToken) {
  TFormatToken T;
  T.Starter = F[I];
  const char Letter = static_cast<char>(std::toupper(static_cast<unsigned char>(T.Starter)));
  T.Token = Letter;
  if (T.Token >= 'A' && T.Token <= 'Z') {
    // Only letters update LastToken, so the ":" in "hh:mm" does not hide the hour. The minutes are
    // then remembered as "N", so in "hh:mm mm" the second "mm" is the month again.
    if (T.Token == 'M' && LastToken == 'H') T.Token = 'N';
    LastToken = T.Token;
  }
  // The run is counted by the letter in the text, not by Token, which may have been changed to "N"
  // just above.
  T.Run = 0;
  while (I + T.Run < F.size() && std::toupper(static_cast<unsigned char>(F[I + T.Run])) == Letter) ++T.Run;
  return T;
}

std::string FormatDateTime(const std::string& Format, TDateTime D, const TFormatSettings& Settings) {
  Parts P{};
  DecodeDate(D, P.Year, P.Month, P.Day);
  DecodeTime(D, P.Hour, P.Min, P.Sec, P.MSec);
  P.Dow = DayOfWeek(D);
  // Taken from the rounded milliseconds, so it agrees with the decoded fields: a fraction below
  // half a millisecond counts as midnight.
  P.HasTime = TimeOfDayMs(D) != 0;
  std::string Out;
  AppendFormat(Out, Format, P, Settings, 0);
  return Out;
}
