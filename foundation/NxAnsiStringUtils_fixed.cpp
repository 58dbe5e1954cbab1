// Fixed-width text, numbers, flags and time stamps. Numbers are written and
// read with <charconv>, so the C library's locale never changes the marks.
#include "foundation/NxAnsiStringUtils_fixed.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/Basics.h"

namespace {

// Caps the padding width, the number of decimals and the length of a formatted number.
constexpr size_t kMaxNumberText = 255;  // the formatting buffer's limit

template <typename Str>
Str PadLeftT(const Str& S, size_t Width) {
  // A longer text comes back uncut. The early return also keeps the unsigned subtraction below
  // from wrapping.
  if (S.size() >= Width) return S;
  return Str(Width - S.size(), ' ') + S;
}

template <typename Str>
Str PadRightT(const Str& S, size_t Width) {
  if (S.size() >= Width) return S;
  return S + Str(Width - S.size(), ' ');
}

template <typename Str>
Str FixWidthT(const Str& S, size_t Width) {
  // Cuts first and pads afterwards, so the result has exactly Width units: for 4, "abcdef" gives
  // "abcd" and "ab" gives "ab" with two blanks. In the 8-bit form a unit is a byte.
  return PadRightT(S.substr(0, std::min(S.size(), Width)), Width);
}

template <typename Str>
Str ReplaceChar(const Str& S, typename Str::value_type From, typename Str::value_type To) {
  Str R(S);
  std::replace(R.begin(), R.end(), From, To);
  return R;
}

template <typename Str>
Str RemoveChar(const Str& S, typename Str::value_type Which) {
  Str R(S);
  // remove moves the kept characters to the front and returns their new end; erase then drops the
  // leftover tail.
  R.erase(std::remove(R.begin(), R.end(), Which), R.end());
  return R;
}

// A decimal number right-aligned to Width, within the 255-character limit.
std::string NumberWidth(int64_t Value, uint16_t Width) {
  const std::string Digits = std::to_string(Value);
  // The minus sign counts toward the width, and digits are never dropped: -42 at width 5 gets two
  // blanks, while 123456 at width 4 stays whole.
  return PadLeftT(Digits, std::min<size_t>(Width, kMaxNumberText));
}

// Widens each byte on its own, which is right for ASCII only. The callers here pass digits, blanks
// and signs.
WideString AsciiToWide(const std::string& S) { return WideString(S.begin(), S.end()); }

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Inserts "." three places before the first Mark while that stands above
// position 4 (5 after a leading "-") and a digit stands four places before
// it. 0-based: the mark at index P needs a digit at P - 4.
std::string GroupBeforeMark(std::string T, size_t P) {
  const size_t Start = !T.empty() && T[0] == '-' ? 1 : 0;
  // After each insertion P is the index of the new ".", which serves as the next mark.
  // "1234567,89" starts with P = 7, becomes "1234.567,89" with P = 4, then "1.234.567,89" with P =
  // 1, and stops. The digit test ends the loop at padding blanks.
  while (P >= 4 + Start && IsDigit(T[P - 4])) {
    T.insert(P - 3, 1, '.');
    P -= 3;
  }
  return T;
}

// Expects 0 to 99; a larger value would come out with more than two digits.
std::string TwoDigits(int V) { return V < 10 ? "0" + std::to_string(V) : std::to_string(V); }

}  // namespace

// ---- Filling and width ------------------------------------------------------------

std::string FixWidth(const std::string& S, uint8_t Width) { return FixWidthT(S, Width); }
WideString FixWidthW(const WideString& S, uint8_t Width) { return FixWidthT(S, Width); }
// Unlike FixWidth, this and the other padding functions return a text longer than Width in full.
std::string PadRight(const std::string& S, uint8_t Width) { return PadRightT(S, Width); }
WideString PadRightW(const WideString& S, uint8_t Width) { return PadRightT(S, Width); }
std::string PadLeft(const std::string& S, uint16_t Width) { return PadLeftT(S, Width); }
WideString PadLeftW(const WideString& S, uint16_t Width) { return PadLeftT(S, Width); }

std::string RepeatChar(char C, int32_t Count) {
  // A negative count must not reach the cast, where it would become a huge size.
  return Count > 0 ? std::string(static_cast<size_t>(Count), C) : std::string();
}

WideString RepeatCharW(WideChar C, int32_t Count) {
  return Count > 0 ? WideString(static_cast<size_t>(Count), C) : WideString();
}

std::string Blanks(uint16_t Count) { return std::string(Count, ' '); }

std::string SpacesToZeros(const std::string& S) { return ReplaceChar(S, ' ', '0'); }
WideString SpacesToZerosW(const WideString& S) { return ReplaceChar(S, u' ', u'0'); }

// ---- Numbers with a width ---------------------------------------------------------

std::string IntToStrWidth(int32_t Value, uint16_t Width) { return NumberWidth(Value, Width); }
// The value types here all fit into int64_t without loss, so one routine serves them all, and the
// uint16_t value 65535 stays positive.
std::string IntToStrPadded(int32_t Value, uint16_t Width) { return NumberWidth(Value, Width); }
std::string WordToStrWidth(uint16_t Value, uint16_t Width) { return NumberWidth(Value, Width); }
std::string WordToStrPadded(uint16_t Value, uint16_t Width) { return NumberWidth(Value, Width); }
std::string Int64ToStrWidth(int64_t Value, uint16_t Width) { return NumberWidth(Value, Width); }
std::string Int64ToStrPadded(int64_t Value, uint16_t Width) { return NumberWidth(Value, Width); }
WideString IntToWideStrPadded(uint16_t Value, uint16_t Width) { return AsciiToWide(NumberWidth(Value, Width)); }
WideString LongToWideStrPadded(int32_t Value, uint16_t Width) { return AsciiToWide(NumberWidth(Value, Width)); }
WideString Int64ToWideStrPadded(int64_t Value, uint16_t Width) { return AsciiToWide(NumberWidth(Value, Width)); }

// ---- Fractional numbers -----------------------------------------------------------

namespace {

// Value (at least 1, below 2^52) with 1 to 3 decimals, rounded from its
// exact binary value as to_chars rounds it (half to even), in integer
// arithmetic.
size_t SmallFixed(double Value, int Decimals, char* Out) {
  int Exp = 0;
  const double Fraction = std::frexp(Value, &Exp);  // Value = Fraction * 2^Exp, Exp 1 to 52
  // A double has 53 significant bits, so scaling the fraction by 2^53 gives a whole number and the
  // cast loses nothing.
  const uint64_t Mantissa = static_cast<uint64_t>(std::ldexp(Fraction, 53));
  // With Exp from 1 to 52, Shift lies between 1 and 52, so the shift by Shift - 1 used for Half is
  // never negative.
  const int Shift = 53 - Exp;  // Value = Mantissa / 2^Shift
  static constexpr uint32_t kScale[] = {1, 10, 100, 1000};
  const unsigned __int128 Scaled = static_cast<unsigned __int128>(Mantissa) * kScale[Decimals];
  uint64_t Units = static_cast<uint64_t>(Scaled >> Shift);
  const unsigned __int128 Rest = Scaled & ((static_cast<unsigned __int128>(1) << Shift) - 1);
  const unsigned __int128 Half = static_cast<unsigned __int128>(1) << (Shift - 1);
  // Rest is the part below the last decimal. With two decimals, 1.125 scales to 112.5, a tie with
  // even Units, and stays 1.12; 1.375 scales to 137.5, where Units is odd, and becomes 1.38.
  if (Rest > Half || (Rest == Half && (Units & 1) != 0)) ++Units;
  char Digits[32];
  size_t N = 0;
  // Digits are collected from the last to the first. Running exactly Decimals times keeps zeros
  // behind the point: Units 105 with two decimals yields 5, 0, the point and 1, which reads 1.05
  // once reversed.
  for (int K = 0; K < Decimals; ++K, Units /= 10) Digits[N++] = static_cast<char>('0' + Units % 10);
  Digits[N++] = '.';
  do {
    Digits[N++] = static_cast<char>('0' + Units % 10);
    Units /= 10;
  } while (Units != 0);
  // Out receives at most 20 characters (16 integer digits, the point and 3 decimals) and no
  // terminating zero.
  for (size_t K = 0; K < N; ++K) Out[K] = Digits[N - 1 - K];
  return N;
}

}  // namespace

std::string FloatToStrDot(double Value, uint16_t Width, uint16_t Decimals) {
  // Sizes and percentages in log lines and status texts: a few decimals of
  // a moderate number, without the general conversion.
  if (Decimals >= 1 && Decimals <= 3 && Value >= 1.0 && Value < 4503599627370496.0) {
    char Buf[32];
    const size_t N = SmallFixed(Value, Decimals, Buf);
    const size_t Wide = std::min<size_t>(Width, kMaxNumberText);
    if (N >= Wide) return std::string(Buf, N);
    return std::string(Wide - N, ' ').append(Buf, N);
  }
  std::string T;
  if (std::isnan(Value)) {
    T = "Nan";
  } else if (std::isinf(Value)) {
    T = Value > 0 ? "+Inf" : "-Inf";
  } else {
    // 309 integer digits at most, plus sign, point and up to 255 decimals.
    char Buf[640];
    const int Precision = std::min<int>(Decimals, static_cast<int>(kMaxNumberText));
    const auto R = std::to_chars(Buf, Buf + sizeof Buf, Value, std::chars_format::fixed, Precision);
    // to_chars writes no terminating zero, so the end of the text comes from R.ptr.
    T.assign(Buf, R.ptr);
  }
  T = PadLeftT(T, std::min<size_t>(Width, kMaxNumberText));
  // A large number with many decimals can exceed the limit, and then its first 255 characters are
  // kept.
  if (T.size() > kMaxNumberText) T.resize(kMaxNumberText);
  return T;
}

std::string FloatToStrLocal(double Value, uint16_t Width, uint16_t Decimals, const TFormatSettings& Settings) {
  std::string T = FloatToStrDot(Value, Width, Decimals);
  if (Settings.DecimalSeparator != '.') {
    const size_t P = T.find('.');
    // Only the mark is exchanged, so the width stays as formatted. "Nan" and the infinity texts
    // contain no point and pass unchanged.
    if (P != std::string::npos) T[P] = Settings.DecimalSeparator;
  }
  return T;
}

std::string FloatToGroupedStr(double Value, uint16_t Width, uint16_t Decimals, const TFormatSettings& Settings) {
  if (Value >= 1) {
    std::string T = FloatToStrDot(Value, Width, Decimals);
    if (Settings.ThousandSeparator != '.') {
      const size_t P = T.find('.');
      if (P != std::string::npos) T[P] = Settings.ThousandSeparator;
    }
    const size_t P = T.find('.');
    return P == std::string::npos ? T : GroupBeforeMark(T, P);
  }
  // Below 1 the number is written in thousandths, which moves three decimals in front of the
  // point: 0.25 with 5 decimals is written as 250 with 2. The test keeps the unsigned difference
  // from wrapping when Decimals is under 3.
  const uint16_t Less = Decimals > 3 ? static_cast<uint16_t>(Decimals - 3) : 0;
  return FloatToStrDot(Value * 1000, Width, Less);
}

std::string GroupThousandsDotComma(const std::string& S) {
  std::string T = S;
  // The decimal point turns into a comma before grouping, so the points in the result are group
  // marks only. A text without a point is grouped from its end: "1234567" becomes "1.234.567".
  size_t P = T.find('.');
  if (P != std::string::npos)
    T[P] = ',';
  else
    P = T.size();
  return GroupBeforeMark(T, P);
}

std::string FormatAmountDotComma(double Value, uint16_t Width) {
  // Grouping lengthens the text, so the number is formatted with width 0 and padded last. 1234.5
  // becomes "1234.50", then "1.234,50", and at width 10 gets two blanks in front.
  return PadLeft(GroupThousandsDotComma(FloatToStrDot(Value, 0, 2)), Width);
}

// ---- Flags and characters ---------------------------------------------------------

std::string BoolToYN(bool B) { return B ? "Y" : "N"; }
std::string BoolToYNStr(bool B) { return BoolToYN(B); }
WideString BoolToYNWide(bool B) { return B ? u"Y" : u"N"; }
// The same five characters as IsYesText: "1", and J, Y in either case.
bool StrIsYes(const std::string& S) { return IsYesText(S); }

// front and back require a non-empty text, hence the test in each of these four functions. The
// first-character forms answer a blank for an empty text, the last-character forms a zero.
char FirstCharOrBlank(const std::string& S) { return S.empty() ? ' ' : S.front(); }
WideChar FirstCharOrBlankW(const WideString& S) { return S.empty() ? u' ' : S.front(); }
char LastChar(const std::string& S) { return S.empty() ? '\0' : S.back(); }
WideChar LastCharW(const WideString& S) { return S.empty() ? u'\0' : S.back(); }

void DeleteLastChar(std::string& S) {
  if (!S.empty()) S.pop_back();
}

void DeleteLastCharW(WideString& S) {
  if (!S.empty()) S.pop_back();
}

// ---- Time stamps and dates --------------------------------------------------------

std::string NowStrWithMs(const TFormatSettings& Settings) { return TimeStrWithMs(NowLocal(), Settings); }

std::string TimeStrWithMs(TDateTime T, const TFormatSettings& Settings) {
  uint16_t H, N, S, Ms;
  DecodeTime(T, H, N, S, Ms);
  // Three digits, so that .005 never reads as half a second.
  std::string Millis = std::to_string(Ms);
  // The min keeps the unsigned subtraction from wrapping. With Ms = 5 two zeros are inserted,
  // giving "005".
  Millis.insert(0, 3 - std::min<size_t>(3, Millis.size()), '0');
  // The point before the milliseconds is fixed; only the part in front of it follows the settings.
  return FormatDateTime(Settings.LongTimeFormat, T, Settings) + "." + Millis;
}

std::string NowTimeStr(const TFormatSettings& Settings) {
  return FormatDateTime(Settings.LongTimeFormat, NowLocal(), Settings);
}

WideString DateToYYYYMMDDW(TDateTime D) {
  uint16_t Y, M, Dd;
  DecodeDate(D, Y, M, Dd);
  std::string Year = std::to_string(Y);
  // Pads the year to four digits so that the parts keep fixed positions.
  Year.insert(0, 4 - std::min<size_t>(4, Year.size()), '0');
  // 7 March 2021 gives "20210307". With the largest part first and every part at fixed width,
  // these texts sort by date for years up to 9999.
  return AsciiToWide(Year + TwoDigits(M) + TwoDigits(Dd));
}

WideString TimeToHHMMSSW(TDateTime D) {
  uint16_t H, N, S, Ms;
  DecodeTime(D, H, N, S, Ms);
  // Milliseconds are dropped, not rounded: 09:05:07.900 gives "090507".
  return AsciiToWide(TwoDigits(H) + TwoDigits(N) + TwoDigits(S));
}

std::string TodayDMY() {
  uint16_t Y, M, D;
  // The clock is read once, so day, month and year belong to the same date even around midnight.
  DecodeDate(NowLocal(), Y, M, D);
  // Without leading zeros: 7 March 2021 gives "7.3.2021", where TodayDDMMYYYY gives "07.03.2021".
  return std::to_string(D) + "." + std::to_string(M) + "." + std::to_string(Y);
}

std::string TodayDDMMYYYY() {
  uint16_t Y, M, D;
  DecodeDate(NowLocal(), Y, M, D);
  std::string Year = std::to_string(Y);
  Year.insert(0, 4 - std::min<size_t>(4, Year.size()), '0');
  return TwoDigits(D) + "." + TwoDigits(M) + "." + Year;
}

// ---- Cleaning and parsing ---------------------------------------------------------

std::string RemoveBlanks(const std::string& S) { return RemoveChar(S, ' '); }
// Only the plain space is removed; tabs and no-break spaces stay.
WideString RemoveBlanksW(const WideString& S) { return RemoveChar(S, u' '); }

std::string RemoveControlChars(const std::string& S) {
  std::string R;
  R.reserve(S.size());
  // The unsigned comparison keeps bytes above 0x7F, which would be negative where char is signed
  // and would be lost from UTF-8 text. Code 127 stays as well.
  for (const char C : S)
    if (static_cast<unsigned char>(C) >= 32) R += C;
  return R;
}

std::string RemoveTrailingEllipsis(const std::string& S) {
  // Removes one group of three points at most, so six points at the end leave three. The size test
  // comes first because size - 3 would wrap for shorter texts.
  if (S.size() >= 3 && S.compare(S.size() - 3, 3, "...") == 0) return S.substr(0, S.size() - 3);
  return S;
}

double StrToFloatTrim(const std::string& S, const TFormatSettings& Settings) {
  const std::string T = TrimWhite(S);
  // An empty or blank text counts as 0 and is not an error; anything else that is not a complete
  // number throws EConvertError.
  if (T.empty()) return 0;
  const auto Fail = [&]() -> double { throw EConvertError("\"" + T + "\" is an invalid float"); };
  size_t B = T.find_first_not_of(' ');
  size_t E = T.find_last_not_of(' ');
  if (B == std::string::npos) return 0;
  std::string N = T.substr(B, E - B + 1);
  // Only the settings' mark separates the decimals; a "." elsewhere is
  // no number unless it is that mark.
  if (Settings.DecimalSeparator != '.') {
    if (N.find('.') != std::string::npos) return Fail();
    // from_chars knows only the point as decimal mark. All marks are replaced, so "1,2,3" becomes
    // "1.2.3" and fails below, where the second point is left over.
    std::replace(N.begin(), N.end(), Settings.DecimalSeparator, '.');
  }
  // The form is checked by hand before the conversion, because from_chars would also accept words
  // such as "inf" and "nan".
  size_t I = 0;
  if (I < N.size() && (N[I] == '+' || N[I] == '-')) ++I;
  const size_t IntStart = I;
  while (I < N.size() && IsDigit(N[I])) ++I;
  size_t DigitCount = I - IntStart;
  if (I < N.size() && N[I] == '.') {
    const size_t FracStart = ++I;
    while (I < N.size() && IsDigit(N[I])) ++I;
    DigitCount += I - FracStart;
  }
  // One digit on either side of the mark is enough, so "5." and ".5" pass this test while a lone
  // mark or sign fails.
  if (DigitCount == 0) return Fail();
  if (I < N.size() && (N[I] == 'e' || N[I] == 'E')) {
    ++I;
    if (I < N.size() && (N[I] == '+' || N[I] == '-')) ++I;
    const size_t ExpStart = I;
    while (I < N.size() && IsDigit(N[I])) ++I;
    // An exponent letter needs at least one digit after it, so "1e" and "1e+" are refused.
    if (I == ExpStart) return Fail();
  }
  if (I != N.size()) return Fail();
  // from_chars accepts a leading minus but no plus, so a plus is skipped. N[0] exists because at
  // least one digit was found.
  const char* First = N.data() + (N[0] == '+' ? 1 : 0);
  double Value = 0;
  const auto R = std::from_chars(First, N.data() + N.size(), Value);
  // Also catches numbers outside the range of a double, such as 1e999, which have a valid form but
  // no value.
  if (R.ec != std::errc() || R.ptr != N.data() + N.size()) return Fail();
  return Value;
}
