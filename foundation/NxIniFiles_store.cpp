// The typed reads and writes of the settings-store interface, built only on
// the string operations each store implements.
#include <charconv>
#include <istream>
#include <iterator>
#include <ostream>

#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxIniFiles.h"

namespace {

// Dates and times are stored in one fixed form whatever the locale, so that
// a file written under one locale reads back under any other.
std::string DateText(TDateTime Value) { return FormatDateTime("yyyy-mm-dd", Value); }

// Whole seconds only: a fraction of a second in Value is not written, and ParseTimePart reads the
// text back with 0 milliseconds.
std::string TimeText(TDateTime Value) { return FormatDateTime("hh:nn:ss", Value); }

// Reads an unsigned decimal field of 1 to MaxDigits digits at Pos.
bool ReadField(const std::string& S, size_t& Pos, size_t MaxDigits, int64_t& Out) {
  const size_t Start = Pos;
  Out = 0;
  // The digit limit keeps Out far from overflow and leaves any further digit unread, so the caller
  // then misses its separator: in "20245-01-02" the year stops before the 5 and the date is
  // refused.
  while (Pos < S.size() && Pos - Start < MaxDigits && S[Pos] >= '0' && S[Pos] <= '9')
    Out = Out * 10 + (S[Pos++] - '0');
  // A field without a digit is a failure, which refuses the empty month in "2024--05".
  return Pos > Start;
}

// On success Pos stands just behind the day and the caller decides what may follow. After a
// failure Pos may stand anywhere in the text. Fields may be shorter than written, so "2024-1-5"
// reads like "2024-01-05".
bool ParseDatePart(const std::string& S, size_t& Pos, TDateTime& Out) {
  int64_t Y, M, D;
  // The order of the tests matters: the length is checked before S[Pos++] reads the separator and
  // steps over it.
  if (!ReadField(S, Pos, 4, Y) || Pos >= S.size() || S[Pos++] != '-') return false;
  if (!ReadField(S, Pos, 2, M) || Pos >= S.size() || S[Pos++] != '-') return false;
  if (!ReadField(S, Pos, 2, D)) return false;
  return TryEncodeDate(static_cast<int32_t>(Y), static_cast<int32_t>(M), static_cast<int32_t>(D),
                       Out);
}

bool ParseTimePart(const std::string& S, size_t& Pos, TDateTime& Out) {
  // Seconds are optional, so Sec starts at 0 and "08:30" means 08:30:00.
  int64_t H, N, Sec = 0;
  if (!ReadField(S, Pos, 2, H) || Pos >= S.size() || S[Pos++] != ':') return false;
  if (!ReadField(S, Pos, 2, N)) return false;
  if (Pos < S.size() && S[Pos] == ':') {
    ++Pos;
    // Once the second colon is there, digits must follow it: "08:30:" is refused, not read as
    // 08:30.
    if (!ReadField(S, Pos, 2, Sec)) return false;
  }
  return TryEncodeTime(static_cast<int32_t>(H), static_cast<int32_t>(N), static_cast<int32_t>(Sec),
                       0, Out);
}

bool TextToDate(const std::string& S, TDateTime& Out) {
  size_t Pos = 0;
  // The whole text must be used up, so "2024-01-05x" is no date.
  return ParseDatePart(S, Pos, Out) && Pos == S.size();
}

bool TextToTime(const std::string& S, TDateTime& Out) {
  size_t Pos = 0;
  return ParseTimePart(S, Pos, Out) && Pos == S.size();
}

// "yyyy-mm-dd", "hh:nn[:ss]" or both separated by one blank.
bool TextToDateTime(const std::string& S, TDateTime& Out) {
  size_t Pos = 0;
  // Worked number for dates before day 0: day -1 at 06:00 has Date -1 and Time 0.25 and gives
  // -1.25, not -0.75.
  TDateTime Date = 0, Time = 0;
  // Text that does not begin with a date is tried again from its start as a time. "12:30" fails as
  // a date at the colon and then gives about 0.5208 of a day.
  if (!ParseDatePart(S, Pos, Date)) return TextToTime(S, Out);
  if (Pos < S.size()) {
    // A date may stand alone, but anything behind it must be one blank and a complete time that
    // ends the text.
    if (S[Pos++] != ' ' || !ParseTimePart(S, Pos, Time) || Pos != S.size()) return false;
  }
  // Before 1899-12-30 the time counts away from zero, as the date part does.
  Out = Date < 0 ? Date - Time : Date + Time;
  return true;
}

// The parsed value of Text, or Default when it is empty or unreadable.
TDateTime ParsedOr(const std::string& Text, bool (*Parse)(const std::string&, TDateTime&),
                   TDateTime Default) {
  // Parse writes into this local, so a half-finished result never reaches the caller.
  TDateTime V = 0;
  return (!Text.empty() && Parse(Text, V)) ? V : Default;
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Reads a whole decimal or "$"-hexadecimal 32-bit number after optional
// leading blanks; hexadecimal may use all 32 bits.
bool TextToInt(const std::string& S, int32_t& Out) {
  size_t Pos = S.find_first_not_of(" \t");
  if (Pos == std::string::npos) return false;
  bool Negative = false;
  // A single sign is taken here; a second one fails later as a character that is no digit.
  if (S[Pos] == '-' || S[Pos] == '+') Negative = S[Pos++] == '-';
  if (Pos < S.size() && S[Pos] == '$') {
    ++Pos;
    if (Pos == S.size()) return false;
    uint64_t V = 0;
    for (; Pos < S.size(); ++Pos) {
      const int D = HexDigit(S[Pos]);
      if (D < 0) return false;
      V = V * 16 + static_cast<uint64_t>(D);
      // Testing after each digit keeps V within 32 bits before the next multiplication, so the
      // 64-bit sum cannot overflow however long the text is.
      if (V > 0xFFFFFFFFu) return false;
    }
    // Negation wraps modulo 2^32, so "$FFFFFFFF" and "-$1" both give -1.
    const uint32_t U = static_cast<uint32_t>(Negative ? (0u - static_cast<uint32_t>(V)) : V);
    Out = static_cast<int32_t>(U);
    return true;
  }
  if (Pos == S.size()) return false;
  int64_t V = 0;
  for (; Pos < S.size(); ++Pos) {
    if (S[Pos] < '0' || S[Pos] > '9') return false;
    V = V * 10 + (S[Pos] - '0');
    // The limit is one above INT32_MAX because the sign is applied later: "-2147483648" must pass
    // here, and the range check below refuses the same digits without the minus.
    if (V > 2147483648LL) return false;
  }
  if (Negative) V = -V;
  if (V > INT32_MAX || V < INT32_MIN) return false;
  Out = static_cast<int32_t>(V);
  return true;
}

}  // namespace

TNxCustomINIFile::TNxCustomINIFile(const WideString& FileName) : fFileName(FileName) {
  // "?" is not allowed in Windows file names; each one becomes "x" in the stored name, so "a?.ini"
  // is kept as "ax.ini".
  for (WideChar& C : fFileName)
    if (C == u'?') C = u'x';
}

int32_t TNxCustomINIFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                      int32_t Default) {
  // The empty default makes a missing entry and an empty one look alike: TextToInt refuses both
  // and the caller's Default is returned.
  std::string S = ReadString(Section, Ident, "");
  // C-style hexadecimal is rewritten to the "$" form TextToInt knows: "0x1F" becomes "$1F", which
  // is 31. A bare "0x" is left alone and yields Default.
  if (S.size() > 2 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X')) S = "$" + S.substr(2);
  int32_t V = 0;
  return TextToInt(S, V) ? V : Default;
}

void TNxCustomINIFile::WriteInteger(const std::string& Section, const std::string& Ident,
                                    int32_t Value) {
  WriteString(Section, Ident, std::to_string(Value));
}

bool TNxCustomINIFile::ReadBool(const std::string& Section, const std::string& Ident,
                                bool Default) {
  // Any number but 0 counts as true. Words such as "yes" are not numbers and give Default.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TNxCustomINIFile::WriteBool(const std::string& Section, const std::string& Ident,
                                 bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

int32_t TNxCustomINIFile::ReadBinaryStream(const std::string& Section, const std::string& Ident,
                                           std::ostream& Stream) {
  const std::string Text = ReadString(Section, Ident, "");
  if (Text.empty()) return 0;
  // The bytes are collected first and written after the last pair has been decoded, so the
  // exception below leaves Stream untouched.
  std::string Bytes;
  Bytes.reserve(Text.size() / 2);
  for (size_t I = 0; I + 1 < Text.size(); I += 2) {
    const int Hi = HexDigit(Text[I]), Lo = HexDigit(Text[I + 1]);
    if (Hi < 0 || Lo < 0)
      throw SoftException("The value of " + Ident + " in section " + Section +
                          " is not hexadecimal text");
    Bytes.push_back(static_cast<char>(Hi * 16 + Lo));
  }
  Stream.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  return static_cast<int32_t>(Bytes.size());
}

void TNxCustomINIFile::WriteBinaryStream(const std::string& Section, const std::string& Ident,
                                         std::istream& Stream) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string Text;
  // Reads the raw characters from the stream's current position to its end; formatted input with
  // >> would skip blanks.
  for (std::istreambuf_iterator<char> It(Stream), End; It != End; ++It) {
    // Without the unsigned cast a byte above 127 could be negative and index outside kHex.
    const unsigned char B = static_cast<unsigned char>(*It);
    Text.push_back(kHex[B >> 4]);
    Text.push_back(kHex[B & 15]);
  }
  WriteString(Section, Ident, Text);
}

TDateTime TNxCustomINIFile::ReadDate(const std::string& Section, const std::string& Ident,
                                     TDateTime Default) {
  return ParsedOr(ReadString(Section, Ident, ""), TextToDate, Default);
}

TDateTime TNxCustomINIFile::ReadDateTime(const std::string& Section, const std::string& Ident,
                                         TDateTime Default) {
  return ParsedOr(ReadString(Section, Ident, ""), TextToDateTime, Default);
}

TDateTime TNxCustomINIFile::ReadTime(const std::string& Section, const std::string& Ident,
                                     TDateTime Default) {
  return ParsedOr(ReadString(Section, Ident, ""), TextToTime, Default);
}

double TNxCustomINIFile::ReadFloat(const std::string& Section, const std::string& Ident,
                                   double Default) {
  const std::string S = ReadString(Section, Ident, "");
  if (S.empty()) return Default;
  double V = 0;
  const char* First = S.data();
  // std::from_chars accepts no leading plus sign, so it is stepped over here.
  if (*First == '+') ++First;
  const auto [Ptr, Ec] = std::from_chars(First, S.data() + S.size(), V);
  // std::from_chars ignores the locale, and the whole text must be used: "1,5" stops at the comma
  // and gives Default.
  return (Ec == std::errc() && Ptr == S.data() + S.size()) ? V : Default;
}

void TNxCustomINIFile::WriteDate(const std::string& Section, const std::string& Ident,
                                 TDateTime Value) {
  WriteString(Section, Ident, DateText(Value));
}

void TNxCustomINIFile::WriteDateTime(const std::string& Section, const std::string& Ident,
                                     TDateTime Value) {
  // Gives text such as "2024-01-05 08:30:00", with the single blank that TextToDateTime expects.
  WriteString(Section, Ident, DateText(Value) + " " + TimeText(Value));
}

void TNxCustomINIFile::WriteTime(const std::string& Section, const std::string& Ident,
                                 TDateTime Value) {
  WriteString(Section, Ident, TimeText(Value));
}

void TNxCustomINIFile::WriteFloat(const std::string& Section, const std::string& Ident,
                                  double Value) {
  char Buf[64];
  // Without a precision std::to_chars writes the shortest text that reads back as the same double,
  // with "." in every locale: 0.1 is stored as "0.1".
  const auto [Ptr, Ec] = std::to_chars(Buf, Buf + sizeof Buf, Value);
  WriteString(Section, Ident, std::string(Buf, Ec == std::errc() ? Ptr : Buf));
}

void TNxCustomINIFile::ReadSectionsWithPrefix(const std::string& Prefix, TStringList& Strings) {
  ReadSections(Strings);
  TStringList Cmp;  // compares ASCII case-insensitively
  // Runs from the end, so that a deletion does not shift the entries still to be tested.
  for (int32_t I = Strings.Count() - 1; I >= 0; --I) {
    // A name shorter than the prefix stays whole and compares unequal. An empty prefix matches
    // every name and deletes nothing.
    const std::string Head = Strings.Strings(I).substr(0, Prefix.size());
    if (Cmp.CompareStrings(Head, Prefix) != 0) Strings.Delete(I);
  }
}

bool TNxCustomINIFile::ValueExists(const std::string& Section, const std::string& Ident) {
  TStringList Keys;
  // Presence is decided by the key names listed for the section, so the value itself is not read.
  ReadSection(Section, Keys);
  return Keys.IndexOf(Ident) >= 0;
}

int32_t TNxCustomINIFile::MaxValueLength() { return 10000; }

bool TNxCustomINIFile::SectionExists(const std::string& Section) {
  TStringList Keys;
  ReadSection(Section, Keys);
  // A section for which ReadSection lists no keys counts as absent.
  return Keys.Count() > 0;
}
