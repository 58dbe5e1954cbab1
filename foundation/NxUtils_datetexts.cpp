// Date and time texts: the run-time style scanners for dates and times, the
// fallbacks that retry with fixed formats, and the fixed-format texts. Every
// routine copies the settings it is given before changing anything.
#include "foundation/NxUtils_datetexts.h"

#include <cctype>
#include <cstdio>
#include <exception>

namespace {

// Reads a text left to right the way the run-time's date and time scanners
// do: blanks before numbers and separators are skipped.
class TextScanner {
 public:
  explicit TextScanner(const std::string& Text) : text_(Text) {}

  void Reset() { pos_ = 0; }
  bool SkipBlanks() {
    const size_t Start = pos_;
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    return pos_ > Start;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= text_.size();
  }
  // A decimal number of at most nine digits; Digits tells how many there were.
  bool Number(int32_t& Value, int32_t& Digits) {
    SkipBlanks();
    Value = 0;
    Digits = 0;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      if (Digits == 9) return false;
      Value = Value * 10 + (text_[pos_] - '0');
      ++Digits;
      ++pos_;
    }
    return Digits > 0;
  }
  bool Number(int32_t& Value) {
    int32_t Digits;
    return Number(Value, Digits);
  }
  // A separator; a blank separator is any run of blanks.
  bool Char(char C) {
    const bool Skipped = SkipBlanks();
    if (C == ' ') return Skipped;
    if (pos_ < text_.size() && text_[pos_] == C) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Word at the current position, ASCII case ignored.
  bool Word(const std::string& W) {
    SkipBlanks();
    if (W.empty() || text_.size() - pos_ < W.size()) return false;
    for (size_t I = 0; I < W.size(); ++I) {
      if (std::toupper(static_cast<unsigned char>(text_[pos_ + I])) != std::toupper(static_cast<unsigned char>(W[I])))
        return false;
    }
    pos_ += W.size();
    return true;
  }

 private:
  const std::string& text_;
  size_t pos_ = 0;
};

enum class DateOrder { DMY, MDY, YMD };

DateOrder OrderOf(const std::string& ShortDateFormat) {
  for (char C : ShortDateFormat) {
    switch (std::toupper(static_cast<unsigned char>(C))) {
      case 'D': return DateOrder::DMY;
      case 'M': return DateOrder::MDY;
      case 'Y': return DateOrder::YMD;
      default: break;
    }
  }
  return DateOrder::DMY;
}

int32_t CurrentYear() {
  uint16_t Y, M, D;
  DecodeDate(NowLocal(), Y, M, D);
  return Y;
}

// A one- or two-digit year within 50 years of the current one.
int32_t ExpandYear(int32_t Year, int32_t Digits) {
  if (Digits > 2) return Year;
  const int32_t Now = CurrentYear();
  int32_t Full = Now - Now % 100 + Year;
  if (Full > Now + 50) Full -= 100;
  else if (Full < Now - 50) Full += 100;
  return Full;
}

bool ScanDate(TextScanner& S, const TFormatSettings& Settings, TDateTime& Result) {
  int32_t N1, N2, N3, L1, L2, L3;
  if (!S.Number(N1, L1) || !S.Char(Settings.DateSeparator) || !S.Number(N2, L2)) return false;
  int32_t Year, Month, Day;
  DateOrder Order = OrderOf(Settings.ShortDateFormat);
  if (S.Char(Settings.DateSeparator)) {
    if (!S.Number(N3, L3)) return false;
    if (Order != DateOrder::YMD && L1 > 2) Order = DateOrder::YMD;
    switch (Order) {
      case DateOrder::YMD: Year = ExpandYear(N1, L1); Month = N2; Day = N3; break;
      case DateOrder::MDY: Month = N1; Day = N2; Year = ExpandYear(N3, L3); break;
      default: Day = N1; Month = N2; Year = ExpandYear(N3, L3); break;
    }
  } else {
    Year = CurrentYear();
    if (Order == DateOrder::DMY) {
      Day = N1;
      Month = N2;
    } else {
      Month = N1;
      Day = N2;
    }
  }
  return TryEncodeDate(Year, Month, Day, Result);
}

// 0 none, 1 AM, 2 PM.
int ScanAmPm(TextScanner& S, const TFormatSettings& Settings) {
  if (S.Word(Settings.TimeAMString) || S.Word("AM")) return 1;
  if (S.Word(Settings.TimePMString) || S.Word("PM")) return 2;
  return 0;
}

bool ScanTime(TextScanner& S, const TFormatSettings& Settings, TDateTime& Result) {
  int AmPm = ScanAmPm(S, Settings);
  int32_t Hour, Min, Sec = 0, MSec = 0;
  if (!S.Number(Hour) || !S.Char(Settings.TimeSeparator) || !S.Number(Min)) return false;
  if (S.Char(Settings.TimeSeparator)) {
    if (!S.Number(Sec)) return false;
    if (S.Char(Settings.DecimalSeparator) && !S.Number(MSec)) return false;
  }
  if (AmPm == 0) AmPm = ScanAmPm(S, Settings);
  if (AmPm != 0) {
    if (Hour == 0 || Hour > 12) return false;
    if (AmPm == 1 && Hour == 12) Hour = 0;
    else if (AmPm == 2 && Hour < 12) Hour += 12;
  }
  return TryEncodeTime(Hour, Min, Sec, MSec, Result);
}

// A date-time from a date and a time of day (the time counts away from day 0
// for dates before it, as the run-time's values do).
TDateTime Combine(TDateTime Date, TDateTime Time) { return Date >= 0 ? Date + Time : Date - Time; }

[[noreturn]] void Invalid(const std::string& Text, const char* What) {
  throw EConvertError("'" + Text + "' is not a valid " + What);
}

[[noreturn]] void RethrowWithSuffix(const std::exception& E, const std::string& Suffix) {
  throw EConvertError(std::string(E.what()) + Suffix);
}

std::string Pad(int32_t Value, int Width) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%0*d", Width, Value);
  return Buf;
}

}  // namespace

// ---- Parsing as the run-time library does ------------------------------------

TDateTime StrToDate(const std::string& Text, const TFormatSettings& Settings) {
  TextScanner S(Text);
  TDateTime Result = 0;
  if (!ScanDate(S, Settings, Result) || !S.AtEnd()) Invalid(Text, "date");
  return Result;
}

TDateTime StrToTime(const std::string& Text, const TFormatSettings& Settings) {
  TextScanner S(Text);
  TDateTime Result = 0;
  if (!ScanTime(S, Settings, Result) || !S.AtEnd()) Invalid(Text, "time");
  return Result;
}

TDateTime StrToDateTime(const std::string& Text, const TFormatSettings& Settings) {
  TextScanner S(Text);
  TDateTime Date = 0, Time = 0;
  if (ScanDate(S, Settings, Date)) {
    if (S.AtEnd()) return Date;
    if (ScanTime(S, Settings, Time) && S.AtEnd()) return Combine(Date, Time);
  }
  S.Reset();
  if (ScanTime(S, Settings, Time) && S.AtEnd()) return Time;
  Invalid(Text, "date and time");
}

// ---- Fixed formats ------------------------------------------------------------

std::string DateToISOText(TDateTime D) {
  uint16_t Y, M, Day;
  DecodeDate(D, Y, M, Day);
  return Pad(Y, 4) + "-" + Pad(M, 2) + "-" + Pad(Day, 2);
}

std::string TimeToHMSText(TDateTime D) {
  uint16_t H, M, S, Ms;
  DecodeTime(D, H, M, S, Ms);
  return Pad(H, 2) + ":" + Pad(M, 2) + ":" + Pad(S, 2);
}

std::string ReduceMonthNameFormat(const std::string& ShortDateFormat) {
  std::string Upper = ShortDateFormat;
  for (char& C : Upper) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  const size_t At = Upper.find("MMM");
  if (At == std::string::npos) return ShortDateFormat;
  std::string Result = ShortDateFormat;
  Result.erase(At, 1);
  return Result;
}

// ---- Parsing with locale fallbacks ------------------------------------------------

TDateTime StrToTimeSafe(const std::string& Text, const TFormatSettings& Settings) {
  try {
    return StrToTime(Text, Settings);
  } catch (const EConvertError&) {
    TFormatSettings Fallback = Settings;
    Fallback.ShortTimeFormat = "hh:mm:ss";
    return StrToTime(Text, Fallback);
  }
}

TDateTime StrToTimeSafeW(const WideString& Text, const TFormatSettings& Settings) {
  return StrToTimeSafe(WideToUtf8(Text), Settings);
}

TDateTime StrToDateTimeSafe(const std::string& Text, const TFormatSettings& Settings) {
  TFormatSettings Local = Settings;
  Local.ShortDateFormat = ReduceMonthNameFormat(Settings.ShortDateFormat);
  try {
    return StrToDateTime(Text, Local);
  } catch (const EConvertError&) {
    Local.ShortTimeFormat = "hh:mm:ss";
    return StrToDateTime(Text, Local);
  }
}

TDateTime StrToDateTimeSafeW(const WideString& Text, const TFormatSettings& Settings) {
  return StrToDateTimeSafe(WideToUtf8(Text), Settings);
}

TDateTime StrToDateSafe(const std::string& Text, const TFormatSettings& Settings) {
  TFormatSettings Local = Settings;
  Local.ShortDateFormat = ReduceMonthNameFormat(Settings.ShortDateFormat);
  return StrToDate(Text, Local);
}

TDateTime StrToDateSafeW(const WideString& Text, const TFormatSettings& Settings) {
  try {
    return StrToDateSafe(WideToUtf8(Text), Settings);
  } catch (const std::exception& E) {
    RethrowWithSuffix(E, " / ShortDateFormat=" + ReduceMonthNameFormat(Settings.ShortDateFormat));
  }
}

TDateTime StrToDateOrISO(const std::string& Text, const TFormatSettings& Settings) {
  try {
    return StrToDate(Text, Settings);
  } catch (const EConvertError&) {
  }
  TFormatSettings Iso = Settings;
  Iso.ShortDateFormat = "yyyy-MM-dd";
  Iso.DateSeparator = '-';
  try {
    return StrToDate(Text, Iso);
  } catch (const EConvertError&) {
    return 0;
  }
}

TDateTime StrToDateOrISOW(const WideString& Text, const TFormatSettings& Settings) {
  return StrToDateOrISO(WideToUtf8(Text), Settings);
}

// ---- Parsing with explicit formats --------------------------------------------------

TDateTime StrToDateFmt(const std::string& Text, const std::string& DateFormat, char DateSeparator,
                       const TFormatSettings& Settings) {
  TFormatSettings Local = Settings;
  if (!DateFormat.empty()) Local.ShortDateFormat = DateFormat;
  if (DateSeparator != '\0') Local.DateSeparator = DateSeparator;
  try {
    return StrToDate(Text, Local);
  } catch (const std::exception& E) {
    RethrowWithSuffix(E, " / Format=" + DateFormat);
  }
}

TDateTime StrToDateTimeFmt(const std::string& Text, const std::string& DateFormat, const std::string& TimeFormat,
                           char DateSeparator, char TimeSeparator, const TFormatSettings& Settings) {
  TFormatSettings Local = Settings;
  if (!DateFormat.empty()) Local.ShortDateFormat = DateFormat;
  if (DateSeparator != '\0') Local.DateSeparator = DateSeparator;
  if (!TimeFormat.empty()) Local.LongTimeFormat = TimeFormat;
  if (TimeSeparator != '\0') Local.TimeSeparator = TimeSeparator;
  try {
    return StrToDateTime(Text, Local);
  } catch (const std::exception& E) {
    RethrowWithSuffix(E, " / Format=" + DateFormat + " " + TimeFormat);
  }
}

TDateTime StrToTimeFmt(const std::string& Text, const std::string& TimeFormat, char TimeSeparator,
                       const TFormatSettings& Settings) {
  TFormatSettings Local = Settings;
  if (!TimeFormat.empty()) Local.LongTimeFormat = TimeFormat;
  if (TimeSeparator != '\0') Local.TimeSeparator = TimeSeparator;
  try {
    return StrToDateTime(Text, Local);
  } catch (const std::exception& E) {
    RethrowWithSuffix(E, " / Format=" + TimeFormat);
  }
}

// ---- Formatting ----------------------------------------------------------------

std::string DateToStrSafe(TDateTime D, const TFormatSettings& Settings) {
  TFormatSettings Local = Settings;
  Local.ShortDateFormat = ReduceMonthNameFormat(Settings.ShortDateFormat);
  return FormatDateTime(Local.ShortDateFormat, D, Local);
}

TDateTime RoundToMinute(TDateTime D) {
  uint16_t Year, Month, Day, Hour, Min, Sec, MSec;
  DecodeDate(D, Year, Month, Day);
  DecodeTime(D, Hour, Min, Sec, MSec);
  int32_t Minutes = Hour * 60 + Min + (Sec >= 30 ? 1 : 0);
  TDateTime Date = EncodeDate(Year, Month, Day);
  if (Minutes == 24 * 60) {  // rounded up past midnight: the next day begins
    Minutes = 0;
    Date += 1;
  }
  return Combine(Date, Minutes / 1440.0);
}
