// Basic conversion, counting and text routines: pure functions over the
// standard library; the only state is the CRC-32 table built at compile time.
#include "foundation/Basics.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <limits>

namespace {

std::string TakeShort(const std::string& S) { return S.size() > 255 ? S.substr(0, 255) : S; }

bool IsBlankOrControl(unsigned char C) { return C <= 32; }

template <class Str>
Str TrimWhiteT(const Str& S) {
  size_t First = 0;
  while (First < S.size()) {
    const auto C = S[First];
    if (C != ' ' && C != 0 && C != '\r' && C != '\n' && C != '\t') break;
    ++First;
  }
  size_t Last = S.size();
  while (Last > First && (S[Last - 1] == ' ' || S[Last - 1] == 0)) --Last;
  return S.substr(First, Last - First);
}

template <class Str>
Str RemoveAmpersandsT(const Str& S) {
  Str Result;
  Result.reserve(S.size());
  for (const auto C : S)
    if (C != '&') Result.push_back(C);
  return Result;
}

template <class T>
std::string HexDigits(T V, int Digits) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Result(Digits, '0');
  for (int I = Digits - 1; I >= 0; --I) {
    Result[I] = Hex[static_cast<unsigned>(V & 0xF)];
    V = static_cast<T>(V >> 4);
  }
  return Result;
}

// Place of an upper-cased character in "123456789ABCDEFGHIJ", 0 when absent.
int HexDigitValue(char C) {
  static const std::string_view Digits = "123456789ABCDEFGHIJ";
  const size_t P = Digits.find(C);
  return P == std::string_view::npos ? 0 : static_cast<int>(P) + 1;
}

char UpperAscii(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C; }

bool IsDigitOrUpperLetter(char C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z'); }

uint16_t HexToWordImpl(const std::string& Text, bool StripEnds) {
  std::string S = TrimStr(UpperCaseStr(Text));
  if (StripEnds) {
    size_t First = 0;
    while (First < S.size() && !IsDigitOrUpperLetter(S[First])) ++First;
    size_t Last = S.size();
    while (Last > First && !IsDigitOrUpperLetter(S[Last - 1])) --Last;
    S = S.substr(First, Last - First);
  }
  if (S.size() < 4) S.insert(0, 4 - S.size(), '0');
  return static_cast<uint16_t>(HexPairToByte(S.substr(0, 2)) * 256 + HexPairToByte(S.substr(2, 2)));
}

// Reads an optionally signed decimal number; false for anything else or for a
// number beyond the 64-bit range.
bool ParseDecimal(const std::string& S, int64_t& Value) {
  size_t I = 0;
  bool Negative = false;
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) Negative = S[I++] == '-';
  if (I >= S.size()) return false;
  uint64_t Acc = 0;
  for (; I < S.size(); ++I) {
    if (S[I] < '0' || S[I] > '9') return false;
    const unsigned D = static_cast<unsigned>(S[I] - '0');
    if (Acc > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - D) / 10) return false;
    Acc = Acc * 10 + D;
  }
  Value = Negative ? -static_cast<int64_t>(Acc) : static_cast<int64_t>(Acc);
  return true;
}

std::string PadLeft(const std::string& S, int32_t Width) {
  if (Width <= 0 || static_cast<size_t>(Width) <= S.size()) return S;
  return std::string(static_cast<size_t>(Width) - S.size(), ' ') + S;
}

// Wide characters of a UTF-8 text for the C library's collation routines;
// optionally lower-cased by the locale's mapping.
std::wstring ToWchar(const std::string& S, bool Fold) {
  const WideString W = Utf8ToWide(S);
  std::wstring Result;
  Result.reserve(W.size());
  for (size_t I = 0; I < W.size(); ++I) {
    char32_t C = W[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < W.size() && W[I + 1] >= 0xDC00 && W[I + 1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (W[I + 1] - 0xDC00);
      ++I;
    }
    wchar_t Wc = static_cast<wchar_t>(C);
    if (Fold) Wc = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(Wc)));
    Result.push_back(Wc);
  }
  return Result;
}

int32_t Sign(int V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

constexpr std::array<uint32_t, 256> Crc32BuildTable() {
  std::array<uint32_t, 256> Table{};
  for (uint32_t N = 0; N < 256; ++N) {
    uint32_t C = N;
    for (int K = 0; K < 8; ++K) C = (C & 1) ? (0xEDB88320u ^ (C >> 1)) : (C >> 1);
    Table[N] = C;
  }
  return Table;
}

constexpr std::array<uint32_t, 256> Crc32Table = Crc32BuildTable();

}  // namespace

// --- conversions -----------------------------------------------------------

std::string AnsiPassThrough(const std::string& S) { return S; }
std::string AnsiPassThrough2(const std::string& S) { return S; }
std::string AnsiPassThrough3(const std::string& S) { return S; }
WideString WidePassThrough(const WideString& S) { return S; }
std::string ShortToAnsiStr(const std::string& S) { return S; }
std::string ShortToAnsiStr2(const std::string& S) { return S; }
std::string AnsiToShortStr(const std::string& S) { return TakeShort(S); }

WideString AnsiToWideRaw(const std::string& S) {
  WideString Result;
  Result.reserve(S.size());
  for (const char C : S) Result.push_back(static_cast<WideChar>(static_cast<unsigned char>(C)));
  return Result;
}

WideString ShortToWideRaw(const std::string& S) { return AnsiToWideRaw(S); }

std::string WideToAnsiRaw(const WideString& S) {
  std::string Result;
  Result.reserve(S.size());
  for (const WideChar C : S) Result.push_back(static_cast<char>(C & 0xFF));
  return Result;
}

std::string WideToShortRaw(const WideString& S) { return WideToAnsiRaw(S.substr(0, 255)); }

std::string WideToAnsiQ(const WideString& S) {
  std::string Result;
  Result.reserve(S.size());
  for (const WideChar C : S) Result.push_back(C <= 255 ? static_cast<char>(C) : '?');
  return Result;
}

std::string VariantToStr(const Variant& V) {
  struct Visitor {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(bool B) const { return B ? "True" : "False"; }
    std::string operator()(int64_t I) const { return std::to_string(I); }
    std::string operator()(double D) const {
      char Buffer[40];
      std::snprintf(Buffer, sizeof Buffer, "%.15G", D);
      return Buffer;
    }
    std::string operator()(const std::string& S) const { return S; }
    std::string operator()(const WideString& W) const { return WideToUtf8(W); }
  };
  return std::visit(Visitor{}, V);
}

// --- counters --------------------------------------------------------------
// Sums go through the unsigned type of the same width so that wrapping is
// defined behaviour.

void AddInt64(int64_t& Value, int64_t Delta) {
  Value = static_cast<int64_t>(static_cast<uint64_t>(Value) + static_cast<uint64_t>(Delta));
}
void AddInt(int32_t& Value, int32_t Delta) {
  Value = static_cast<int32_t>(static_cast<uint32_t>(Value) + static_cast<uint32_t>(Delta));
}
void AddInt(int16_t& Value, int32_t Delta) {
  Value = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(Value) + static_cast<uint32_t>(Delta)));
}
void AddInt(uint16_t& Value, int32_t Delta) {
  Value = static_cast<uint16_t>(static_cast<uint32_t>(Value) + static_cast<uint32_t>(Delta));
}
void AddInt(int8_t& Value, int32_t Delta) {
  Value = static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(Value) + static_cast<uint32_t>(Delta)));
}
void AddInt(uint8_t& Value, int32_t Delta) {
  Value = static_cast<uint8_t>(static_cast<uint32_t>(Value) + static_cast<uint32_t>(Delta));
}
void AddInt64ToInt(int32_t& Value, int64_t Delta) {
  Value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Value) + static_cast<uint64_t>(Delta)));
}
void IncInt64(int64_t& Value) { AddInt64(Value, 1); }
int32_t IncAndGet(int32_t& Value) {
  AddInt(Value, 1);
  return Value;
}
uint16_t IncAndGet(uint16_t& Value) {
  AddInt(Value, 1);
  return Value;
}
void IncInt(int32_t& Value) { AddInt(Value, 1); }
void IncInt(uint8_t& Value) { AddInt(Value, 1); }
void NextWideChar(const WideChar*& P) { ++P; }
void NextWideChar(const uint32_t*& P) { ++P; }
void NextWideChar(const uint32_t*& P, int32_t Count) { P += Count; }

// --- trimming and case -----------------------------------------------------

std::string TrimStr(const std::string& S) {
  size_t First = 0;
  while (First < S.size() && IsBlankOrControl(static_cast<unsigned char>(S[First]))) ++First;
  size_t Last = S.size();
  while (Last > First && IsBlankOrControl(static_cast<unsigned char>(S[Last - 1]))) --Last;
  return S.substr(First, Last - First);
}

std::string TrimWhite(const std::string& S) { return TrimWhiteT(S); }
WideString TrimWhiteW(const WideString& S) { return TrimWhiteT(S); }
WideString TrimWideStr(const WideString& S) { return TrimWhiteT(S); }
std::string TrimShortStr(const std::string& S) { return TrimWhiteT(S); }
std::string RemoveAmpersands(const std::string& S) { return RemoveAmpersandsT(S); }
WideString RemoveAmpersandsW(const WideString& S) { return RemoveAmpersandsT(S); }

std::string UpperCaseStr(const std::string& S) {
  std::string Result = S;
  for (char& C : Result) C = UpperAscii(C);
  return Result;
}

std::string LowerCaseStr(const std::string& S) {
  std::string Result = S;
  for (char& C : Result)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
  return Result;
}

int32_t CompareStrLocale(const std::string& A, const std::string& B) {
  return Sign(std::wcscoll(ToWchar(A, false).c_str(), ToWchar(B, false).c_str()));
}

int32_t CompareTextLocale(const std::string& A, const std::string& B) {
  return Sign(std::wcscoll(ToWchar(A, true).c_str(), ToWchar(B, true).c_str()));
}

bool SameStrLocale(const std::string& A, const std::string& B) { return CompareStrLocale(A, B) == 0; }
bool SameTextLocale(const std::string& A, const std::string& B) { return CompareTextLocale(A, B) == 0; }

int32_t LastDelimiterMB(const std::string& Delimiters, const std::string& Text) {
  for (size_t I = Text.size(); I > 0; --I) {
    const unsigned char C = static_cast<unsigned char>(Text[I - 1]);
    if (C == 0 || (C & 0xC0) == 0x80) continue;
    if (Delimiters.find(static_cast<char>(C)) != std::string::npos) return static_cast<int32_t>(I);
  }
  return 0;
}

TSysCharSet CharSetOf(std::string_view Chars) {
  TSysCharSet Set;
  for (const char C : Chars) Set.set(static_cast<unsigned char>(C));
  return Set;
}

bool ByteInSet(uint8_t B, const TSysCharSet& Set) { return Set.test(B); }
bool WideCharInSet(WideChar C, const TSysCharSet& Set) { return C <= 255 && Set.test(C); }
bool IntInByteSet(int64_t I, const TSysCharSet& Set) {
  return I >= 0 && I <= 255 && Set.test(static_cast<size_t>(I));
}

// --- hexadecimal and binary ------------------------------------------------

std::string ByteToHex(uint8_t V) { return HexDigits(V, 2); }
std::string WordToHex(uint16_t V) { return HexDigits(V, 4); }
std::string DWordToHex(uint32_t V) { return HexDigits(V, 8); }
std::string Int64ToHex(int64_t V) { return HexDigits(static_cast<uint64_t>(V), 16); }

std::string ByteToBin(uint8_t V) {
  std::string Result(8, '0');
  for (int I = 0; I < 8; ++I)
    if (V & (0x80 >> I)) Result[I] = '1';
  return Result;
}

uint8_t HexPairToByte(const std::string& Text) {
  std::string S;
  for (const char C : Text)
    if (C != ' ') S.push_back(C);
  if (S.size() < 2) S.insert(0, 2 - S.size(), '0');
  return static_cast<uint8_t>(16 * HexDigitValue(UpperAscii(S[0])) + HexDigitValue(UpperAscii(S[1])));
}

uint16_t HexToWord(const std::string& Text) { return HexToWordImpl(Text, true); }
uint16_t HexToWordPlain(const std::string& Text) { return HexToWordImpl(Text, false); }

uint32_t HexToDWord(const std::string& Text) {
  const std::string High = Text.substr(0, 4);
  const std::string Low = Text.size() > 4 ? Text.substr(4, 4) : std::string();
  return static_cast<uint32_t>(HexToWord(High)) * 65536u + HexToWord(Low);
}

// --- numbers and choices ---------------------------------------------------

std::string IntToText(int32_t V) { return std::to_string(V); }
std::string Int64ToText(int64_t V) { return std::to_string(V); }
std::string IntToShortStrWidth(uint8_t Value, int32_t Width) { return PadLeft(std::to_string(Value), Width); }
std::string IntToShortStrWidth(uint16_t Value, int32_t Width) { return PadLeft(std::to_string(Value), Width); }
std::string IntToShortStrWidth(int32_t Value, int32_t Width) { return PadLeft(std::to_string(Value), Width); }

uint16_t StrToWordOrZero(const std::string& S) {
  const std::string T = TrimShortStr(S);
  int64_t Value = 0;
  if (!ParseDecimal(T, Value)) {
    // Digits only but too many for 64 bits: still a number out of range.
    const bool AllDigits = !T.empty() && T.find_first_not_of("0123456789") == std::string::npos;
    if (!AllDigits) return 0;
    throw std::range_error("Range check error: " + T + " is not a 16-bit unsigned number");
  }
  if (Value < 0 || Value > 65535)
    throw std::range_error("Range check error: " + T + " is not a 16-bit unsigned number");
  return static_cast<uint16_t>(Value);
}

int32_t StrToIntOrZero(const std::string& S) {
  int64_t Value = 0;
  if (!ParseDecimal(TrimShortStr(S), Value)) return 0;
  if (Value < std::numeric_limits<int32_t>::min() || Value > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(Value);
}

bool IsYesText(const std::string& S) {
  if (S.empty()) return false;
  const char C = UpperAscii(S[0]);
  return C == '1' || C == 'J' || C == 'Y';
}

int32_t IntMax(int32_t A, int32_t B) { return A > B ? A : B; }
int32_t IntMin(int32_t A, int32_t B) { return A < B ? A : B; }
int64_t Int64Max(int64_t A, int64_t B) { return A > B ? A : B; }
int64_t Int64Min(int64_t A, int64_t B) { return A < B ? A : B; }
double FloatMax(double A, double B) { return A > B ? A : B; }
double FloatMin(double A, double B) { return A < B ? A : B; }
bool IntInRange(int64_t Value, int64_t Low, int64_t High) { return Low <= Value && Value <= High; }
int64_t IntEnsureRange(int64_t Value, int64_t Low, int64_t High) {
  if (Value < Low) return Low;
  if (Value > High) return High;
  return Value;
}
int32_t IntSign(int64_t V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }
int32_t CompareInt(int32_t A, int32_t B) { return A < B ? -1 : (A > B ? 1 : 0); }
int32_t CompareInt64(int64_t A, int64_t B) { return A < B ? -1 : (A > B ? 1 : 0); }
int64_t RoundToMultiple(int64_t Value, int64_t Step) { return (Value + Step / 2) / Step * Step; }
int64_t TruncToMultiple(int64_t Value, int64_t Step) { return Value / Step * Step; }
void DecWordWrap(uint16_t& V) { V = static_cast<uint16_t>(V - 1); }

uint8_t ReverseBits(uint8_t V) {
  uint8_t Result = 0;
  for (int I = 0; I < 8; ++I)
    if (V & (1u << I)) Result = static_cast<uint8_t>(Result | (0x80u >> I));
  return Result;
}

// --- other routines --------------------------------------------------------

TStringObject::TStringObject(const std::string& Text) : text_(TakeShort(Text)) {}

std::string QuoteText(const std::string& Text, char Quote) {
  std::string Result(1, Quote);
  for (const char C : Text) {
    Result.push_back(C);
    if (C == Quote) Result.push_back(C);
  }
  Result.push_back(Quote);
  return Result;
}

void RaiseConvertError(const std::string& Message) { throw EConvertError(Message); }

void RaiseConvertErrorFmt(const char* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  va_list Copy;
  va_copy(Copy, Args);
  const int Needed = std::vsnprintf(nullptr, 0, Format, Copy);
  va_end(Copy);
  std::string Message(Needed > 0 ? static_cast<size_t>(Needed) : 0, '\0');
  if (Needed > 0) std::vsnprintf(Message.data(), Message.size() + 1, Format, Args);
  va_end(Args);
  throw EConvertError(Message);
}

std::string MessageCodeName(int32_t Code) { return "Message (" + std::to_string(Code) + ")"; }
std::string NotificationCodeName(int32_t Code) { return "Notification (" + std::to_string(Code) + ")"; }
std::string NotificationCodeName(uint32_t Code) { return "Notification (" + std::to_string(Code) + ")"; }
std::string NotificationCodeName(int16_t Code) { return "Notification (" + std::to_string(Code) + ")"; }
std::string NotificationCodeName(uint16_t Code) { return "Notification (" + std::to_string(Code) + ")"; }

uint32_t Crc32UpdateByte(uint32_t Crc, uint8_t Byte) { return (Crc >> 8) ^ Crc32Table[(Crc ^ Byte) & 0xFF]; }

uint32_t Crc32Update(uint32_t Crc, const void* Buffer, size_t Count) {
  const auto* P = static_cast<const uint8_t*>(Buffer);
  for (size_t I = 0; I < Count; ++I) Crc = Crc32UpdateByte(Crc, P[I]);
  return Crc;
}

uint32_t Crc32OfText(const std::string& Text) { return Crc32Update(0, Text.data(), Text.size()); }

int32_t StringRefCount(const std::string& Text) { return Text.empty() ? 0 : 1; }

const WideChar* WideCharsOf(WideString& Holder, const WideString& Text) {
  Holder = Text;
  return Holder.c_str();
}
