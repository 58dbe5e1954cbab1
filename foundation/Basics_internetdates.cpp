// Internet date-times (e-mail, HTTP and asctime forms) to UTC, time-zone
// texts, the UTC clock and the local zone's bias. Dates are encoded through
// the date-time basics of NxFormatSettings.
#include <array>
#include <chrono>
#include <ctime>

#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"

namespace {

struct ZoneName {
  const char* Name;
  int32_t MinutesWest;
};

constexpr std::array<ZoneName, 17> ZoneTable = {{{"NST", 210}, {"AST", 240}, {"ADT", 180}, {"EST", 300},
                                                 {"EDT", 240}, {"CST", 360}, {"CDT", 300}, {"MST", 420},
                                                 {"MDT", 360}, {"PST", 480}, {"PDT", 420}, {"YST", 540},
                                                 {"YDT", 480}, {"HST", 600}, {"HDT", 540}, {"BST", -60},
                                                 {"BDT", 600}}};

constexpr std::array<const char*, 7> DayNames = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
constexpr std::array<const char*, 12> MonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

constexpr double MinutesPerDay = 1440.0;
constexpr double UnixEpochDays = 25569.0;  // 1970-01-01 as a date-time

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

bool AllDigits(const std::string& S) {
  if (S.empty()) return false;
  for (const char C : S)
    if (!IsDigit(C)) return false;
  return true;
}

// Whether Text is a decimal number as IntOrDefault reads one: leading
// blanks, an optional sign and 1 to 9 digits.
bool IsNumberText(const std::string& Text) {
  const size_t I = Text.find_first_not_of(' ');
  if (I == std::string::npos) return false;
  const std::string S = Text.substr(I);
  const size_t Digits = (S[0] == '+' || S[0] == '-') ? 1 : 0;
  return AllDigits(S.substr(Digits)) && S.size() - Digits <= 9;
}

// A decimal number (leading blanks and a sign allowed), else Default.
int32_t IntOrDefault(const std::string& Text, int32_t Default) {
  if (!IsNumberText(Text)) return Default;
  return StrToIntOrZero(Text.substr(Text.find_first_not_of(' ')));
}

std::string TrimLeftBlanks(const std::string& S) {
  size_t I = 0;
  while (I < S.size() && static_cast<unsigned char>(S[I]) <= 32) ++I;
  return S.substr(I);
}

template <size_t N>
int32_t NameIndex(const std::string& Text, const std::array<const char*, N>& Names) {
  const std::string Up = UpperCaseStr(Text);
  for (size_t I = 0; I < N; ++I)
    if (Up == Names[I]) return static_cast<int32_t>(I) + 1;
  return 0;
}

// Minutes of a numeric zone "+hh", "+hhmm" or "+hh:mm" (sign optional), east
// of UTC positive; false when it is not one.
bool NumericZoneMinutesEast(const std::string& Zone, int32_t& Minutes) {
  std::string S = Zone;
  int32_t Sign = 1;
  if (!S.empty() && (S[0] == '+' || S[0] == '-')) {
    Sign = S[0] == '-' ? -1 : 1;
    S.erase(0, 1);
  }
  if (S.size() == 5 && S[2] == ':') S.erase(2, 1);
  if (!AllDigits(S) || (S.size() != 2 && S.size() != 4)) return false;
  const int32_t Hours = (S[0] - '0') * 10 + (S[1] - '0');
  const int32_t Mins = S.size() == 4 ? (S[2] - '0') * 10 + (S[3] - '0') : 0;
  if (Hours > 23 || Mins > 59) return false;
  Minutes = Sign * (Hours * 60 + Mins);
  return true;
}

// The part before the delimiter found at P (npos: not found), cutting it
// from Text when Delete.
std::string TakeBefore(std::string& Text, size_t P, size_t DelimiterSize, bool Delete) {
  if (P == std::string::npos) {
    std::string Result = Text;
    if (Delete) Text.clear();
    return Result;
  }
  std::string Result = Text.substr(0, P);
  if (Delete) Text.erase(0, P + DelimiterSize);
  return Result;
}

int32_t ZoneOffsetSecondsAt(std::time_t When) {
  std::tm Local{};
  if (::localtime_r(&When, &Local) == nullptr) return 0;
  return static_cast<int32_t>(Local.tm_gmtoff);
}

}  // namespace

int32_t TimeZoneOffsetMinutes(const std::string& Zone) {
  const std::string Z = UpperCaseStr(Zone);
  if (Z.empty()) return 0;
  const char First = Z[0];
  if (IsDigit(First) || First == '+' || First == '-') {
    int32_t East = 0;
    return NumericZoneMinutesEast(Z, East) ? -East : 0;
  }
  if (Z.size() == 1) {
    // Military zones: A..I and K..M are 1..9 and 10..12 hours east, N..Y 1..12
    // hours west, J and Z count as UTC.
    if (First >= 'A' && First <= 'I') return -(First - 'A' + 1) * 60;
    if (First >= 'K' && First <= 'M') return -(First - 'K' + 10) * 60;
    if (First >= 'N' && First <= 'Y') return (First - 'N' + 1) * 60;
    return 0;
  }
  for (const ZoneName& E : ZoneTable)
    if (Z == E.Name) return E.MinutesWest;
  return 0;
}

int32_t DayNameIndex(const std::string& Text) { return NameIndex(Text, DayNames); }
int32_t MonthNameIndex(const std::string& Text) { return NameIndex(Text, MonthNames); }

int32_t IndexOfTextInArray(const std::string& Text, const std::vector<std::string>& Names, bool CaseSensitive) {
  for (size_t I = 0; I < Names.size(); ++I)
    if (CaseSensitive ? Names[I] == Text : SameTextLocale(Names[I], Text)) return static_cast<int32_t>(I);
  return -1;
}

std::string FetchDelimitedNoCase(std::string& Text, const std::string& Delimiter, bool Delete) {
  if (Delimiter == std::string(1, '\0')) return FetchDelimited(Text, Delimiter, Delete, true);
  const size_t P = Delimiter.empty() ? std::string::npos : UpperCaseStr(Text).find(UpperCaseStr(Delimiter));
  return TakeBefore(Text, P, Delimiter.size(), Delete);
}

std::string FetchDelimited(std::string& Text, const std::string& Delimiter, bool Delete, bool CaseSensitive) {
  if (!CaseSensitive) return FetchDelimitedNoCase(Text, Delimiter, Delete);
  const size_t P = Delimiter.empty() ? std::string::npos : Text.find(Delimiter);
  return TakeBefore(Text, P, Delimiter.size(), Delete);
}

TDateTime ParseInternetDateTime(std::string& Text) {
  Text = TrimStr(Text);
  if (Text.empty()) return 0;
  try {
    // A day name, short or long, with or without a comma and blank after it.
    if (DayNameIndex(Text.substr(0, 3)) > 0) {
      if (Text.size() > 4 && Text[3] == ',' && Text[4] != ' ') Text.insert(4, 1, ' ');
      (void)FetchDelimited(Text, " ", true, true);
      Text = TrimLeftBlanks(Text);
    }
    // "06-Nov-94" uses hyphens between its fields, the other forms blanks.
    const size_t Hyphen = Text.find('-');
    const size_t Blank = Text.find(' ');
    const std::string Delim = (Hyphen != std::string::npos && Hyphen > 0 && Hyphen < Blank) ? "-" : " ";

    int32_t Day = 1, Month = 0;
    auto ReadMonth = [&] {
      Month = MonthNameIndex(FetchDelimited(Text, Delim, true, true));
      Text = TrimLeftBlanks(Text);
    };
    auto ReadDay = [&] {
      Day = IntOrDefault(FetchDelimited(Text, Delim, true, true), 1);
      Text = TrimLeftBlanks(Text);
    };
    if (MonthNameIndex(FetchDelimited(Text, Delim, false, true)) > 0) {
      ReadMonth();
      ReadDay();
    } else {
      ReadDay();
      ReadMonth();
    }

    // The year, or in the asctime form the time first and the year last.
    // Whether the taken text is a number decides, not its value: the year
    // 1900 itself is a year like any other.
    std::string Taken = FetchDelimited(Text, " ", true, true);
    int32_t Year = IntOrDefault(Taken, 1900);
    if (!IsNumberText(Taken)) {
      Year = IntOrDefault(Text, 1900);
      Text = Taken;
    }
    if (Year >= 0 && Year < 80)
      Year += 2000;
    else if (Year >= 80 && Year < 100)
      Year += 1900;

    TDateTime Result = 0;
    if (!TryEncodeDate(Year, Month, Day, Result)) return 0;

    bool Am = false, Pm = false;
    size_t P = Text.find("AM");
    if (P != std::string::npos) {
      Am = true;
      Text.erase(P);
    }
    P = Text.find("PM");
    if (P != std::string::npos) {
      Pm = true;
      Text.erase(P);
    }

    if (Text.find(':') != std::string::npos) {
      std::string Time = FetchDelimited(Text, " ", true, true);
      int32_t Hour = IntOrDefault(FetchDelimited(Time, ":", true, true), 0);
      const int32_t Minute = IntOrDefault(FetchDelimited(Time, ":", true, true), 0);
      const int32_t Second = IntOrDefault(FetchDelimited(Time, " ", true, true), 0);
      if (Am && Hour == 12) Hour = 0;
      if (Pm && Hour < 12) Hour += 12;
      TDateTime TimeOfDay = 0;
      if (!TryEncodeTime(Hour, Minute, Second, 0, TimeOfDay)) return 0;
      Result += TimeOfDay;
      Text = TrimLeftBlanks(Text);
    }
    Text = TrimLeftBlanks(Text);
    return Result;
  } catch (...) {
    return 0;
  }
}

TDateTime GmtOffsetTextToDays(const std::string& Text) {
  const std::string S = TrimStr(Text).substr(0, 5);
  if (S.size() < 5 || (S[0] != '+' && S[0] != '-')) return 0;
  const std::string Hours = S.substr(1, 2), Minutes = S.substr(3, 2);
  if (!AllDigits(Hours) || !AllDigits(Minutes)) return 0;
  TDateTime Offset = 0;
  if (!TryEncodeTime(std::stoi(Hours), std::stoi(Minutes), 0, 0, Offset)) return 0;
  return S[0] == '-' ? -Offset : Offset;
}

TDateTime RfcDateTimeToUTC(const std::string& Text) {
  if (Text.empty()) return 0;
  std::string Zone = Text;
  const TDateTime Parsed = ParseInternetDateTime(Zone);
  if (Parsed == 0) return 0;  // unparsable: no zone makes it a time
  double OffsetDays = 0;
  if (Zone.size() == 3)
    OffsetDays = -TimeZoneOffsetMinutes(Zone) / MinutesPerDay;
  else if (Zone.size() >= 5)
    OffsetDays = GmtOffsetTextToDays(Zone);
  return Parsed - OffsetDays;
}

TDateTime InternetDateTimeToLocal(const std::string& Text) {
  const TDateTime Utc = RfcDateTimeToUTC(Text);
  return Utc == 0 ? 0 : Utc + TimeZoneBiasDays();
}

double TimeZoneBiasDays() {
  const int32_t Minutes = ZoneOffsetSecondsAt(std::time(nullptr)) / 60;
  return Minutes / MinutesPerDay;
}

TDateTime NowUTC() {
  using namespace std::chrono;
  const auto Ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return UnixEpochDays + static_cast<double>(Ms) / 86400000.0;
}
