// Comparison and case routines. The wide case mapping uses the C.UTF-8
// tables of the C library, so it does not change with the user's locale.
#include "foundation/NxAnsiStringUtils_compare.h"

#include "foundation/NxAnsiStringUtils_encodings.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>

namespace {

// The locale whose character tables give the platform's wide case mapping;
// null when the C library lacks C.UTF-8 (then only ASCII letters change).
locale_t CaseLocale() {
  // The static local is set up once, on the first call, and later calls reuse the same handle. It
  // is kept until the program ends, so callers must not free it.
  static const locale_t Loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return Loc;
}

// Takes 64 bits so that a difference of two text sizes keeps its sign. A plain cast to int32_t
// could flip it for very long texts.
int32_t Sign(int64_t V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

bool IsSurrogate(WideChar C) { return C >= 0xD800 && C <= 0xDFFF; }

WideChar MapOne(WideChar C, bool Upper) {
  // Half of a surrogate pair has no case of its own, so it skips the table lookup.
  if (IsSurrogate(C)) return C;
  const locale_t Loc = CaseLocale();
  if (Loc == static_cast<locale_t>(nullptr)) {
    // Without the locale only ASCII letters change, where small and capital forms lie 32 apart:
    // 'a' is 97, 'A' is 65.
    if (Upper && C >= u'a' && C <= u'z') return static_cast<WideChar>(C - 32);
    if (!Upper && C >= u'A' && C <= u'Z') return static_cast<WideChar>(C + 32);
    return C;
  }
  const wint_t R = Upper ? towupper_l(static_cast<wint_t>(C), Loc) : towlower_l(static_cast<wint_t>(C), Loc);
  // A mapping that leaves the 16-bit range cannot stand for one unit.
  return R > 0xFFFF || IsSurrogate(static_cast<WideChar>(R)) ? C : static_cast<WideChar>(R);
}

// Bytes above 0x7F fail the range test whether char is signed or not, so multi-byte UTF-8
// sequences pass through intact.
char UpperAscii(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 32) : C; }

// The units of a zero-terminated text, up to (not including) its 0.
WideString FromZ(const WideChar* P) {
  // The string constructor needs a valid pointer, so null is turned into the empty text first.
  if (P == nullptr) return WideString();
  return WideString(P);
}

// The walk shared by CompareTextW and CompareWideStr.
template <typename CharCompare>
int32_t CompareWalk(const WideString& A, const WideString& B, CharCompare Cmp) {
  // The walk alone would call an empty text and a text holding a single 0 equal, since both read
  // as 0 at index 0. Ordering by size here gives -1 for that pair.
  if (A.empty() || B.empty()) return Sign(static_cast<int64_t>(A.size()) - static_cast<int64_t>(B.size()));
  for (size_t I = 0;; ++I) {
    // Reading past the end as 0 lets the shorter text stop the walk. For "ab" and "abc", index 2
    // compares 0 with 'c' and gives -1.
    const WideChar CA = I < A.size() ? A[I] : 0;
    const WideChar CB = I < B.size() ? B[I] : 0;
    if (CA == 0 || CB == 0) return Sign(static_cast<int64_t>(CA) - CB);
    if (CA != CB) {
      // Cmp may return 0 for different units, such as 'a' and 'A', and the walk then goes on. The
      // first pair that Cmp can tell apart decides the order.
      const int32_t R = Cmp(CA, CB);
      if (R != 0) return R;
    }
  }
}

std::string UpperPlatform(const std::string& S) { return WideToUtf8(UpperCaseWide(Utf8ToWide(S))); }

// memcmp compares bytes as unsigned values, so UTF-8 bytes above 0x7F sort after ASCII. Its result
// is passed on as it is, so callers may rely on the sign but not on the size.
int CompareBytes(const std::string& A, const std::string& B) {
  const size_t N = std::min(A.size(), B.size());
  const int R = N == 0 ? 0 : std::memcmp(A.data(), B.data(), N);
  if (R != 0) return R;
  return Sign(static_cast<int64_t>(A.size()) - static_cast<int64_t>(B.size()));
}

}  // namespace

WideChar LatinFold(WideChar C) {
  if ((C >= u'a' && C <= u'z') || (C >= 0xE0 && C <= 0xFE)) return static_cast<WideChar>(C - 32);
  return C;
}

int32_t CompareWideCharNoCase(WideChar A, WideChar B) {
  if (A == B) return 0;
  // Both folds stay within 65 to 254, so a code outside that range sorts on the same side of all
  // codes inside it and the order stays consistent. Folding also places 'a' (as 65) before '['
  // (91), although its own code is 97.
  if (A >= 65 && A <= 254 && B >= 65 && B <= 254) return Sign(static_cast<int32_t>(LatinFold(A)) - LatinFold(B));
  return A < B ? -1 : 1;
}

WideChar UpperCaseWideChar(WideChar C) { return MapOne(C, true); }
WideChar LowerCaseWideChar(WideChar C) { return MapOne(C, false); }

int32_t CompareTextW(const WideString& A, const WideString& B) { return CompareWalk(A, B, CompareWideCharNoCase); }

int32_t CompareWideStr(const WideString& A, const WideString& B) {
  // The walk calls this only for units that differ, so no equal case is needed.
  return CompareWalk(A, B, [](WideChar X, WideChar Y) { return X < Y ? -1 : 1; });
}

int32_t CompareWideOrdinal(const WideString& A, const WideString& B) {
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I)
    if (A[I] != B[I]) return A[I] < B[I] ? -1 : 1;
  return Sign(static_cast<int64_t>(A.size()) - static_cast<int64_t>(B.size()));
}

// FromZ stops at the first 0, so nothing behind it takes part, and a null pointer ties with an
// empty text.
int32_t CompareStrW(const WideChar* A, const WideChar* B) { return CompareWideOrdinal(FromZ(A), FromZ(B)); }

int32_t CompareTextZW(const WideChar* A, const WideChar* B) {
  // Letters are compared as capitals, which also places them against other signs: '_' (95) sorts
  // after 'z', which counts as 'Z' (90).
  return CompareWideOrdinal(UpperCaseWide(FromZ(A)), UpperCaseWide(FromZ(B)));
}

int32_t CompareTextWP(const WideChar* A, const WideChar* B) {
  const int32_t R = CompareTextZW(A, B);
  if (R != 0) return R;
  return CompareWideOrdinal(UpperCaseWide(FromZ(A)), UpperCaseWide(FromZ(B)));
}

int32_t CompareStrWP(const WideChar* A, const WideChar* B) {
  const int32_t R = CompareStrW(A, B);
  if (R != 0) return R;
  return CompareWideOrdinal(FromZ(A), FromZ(B));
}

int CompareStrThenBinary(const std::string& A, const std::string& B) {
  // strcoll stops at a zero byte and may rate different texts as equal. The byte comparison below
  // covers the full lengths, so the final result is 0 only for identical texts.
  const int R = std::strcoll(A.c_str(), B.c_str());
  if (R != 0) return R;
  return CompareBytes(A, B);
}

int CompareTextThenUpper(const std::string& A, const std::string& B) {
  const std::string UA = UpperPlatform(A);
  const std::string UB = UpperPlatform(B);
  const int R = std::strcoll(UA.c_str(), UB.c_str());
  if (R != 0) return R;
  // Runs over the whole upper-cased texts, including what follows a zero byte, where strcoll has
  // stopped.
  return CompareBytes(UpperCaseAscii(UA), UpperCaseAscii(UB));
}

bool SameTextPrefix(const std::string& A, const std::string& B, int32_t N) {
  // A negative N must become 0 before the cast, or it would turn into a huge count and compare the
  // full texts.
  const size_t Count = N > 0 ? static_cast<size_t>(N) : 0;
  // The prefixes may differ in length: "abc" and "ab" with N = 3 compare as "ABC" and "AB", which
  // is false.
  const std::string PA = A.substr(0, std::min(Count, A.size()));
  const std::string PB = B.substr(0, std::min(Count, B.size()));
  return UpperCaseAscii(PA) == UpperCaseAscii(PB);
}

bool SameTextPrefixW(const WideString& A, const WideString& B, int32_t N) {
  const size_t Count = N > 0 ? static_cast<size_t>(N) : 0;
  // The cut is made before the conversion, so N counts UTF-16 units: an ä counts once although it
  // takes two bytes in UTF-8.
  const std::string PA = WideToUtf8(A.substr(0, std::min(Count, A.size())));
  const std::string PB = WideToUtf8(B.substr(0, std::min(Count, B.size())));
  return UpperCaseAscii(PA) == UpperCaseAscii(PB);
}

bool StartsWithW(const WideString& S, const WideString& Prefix) {
  return S.size() >= Prefix.size() && S.compare(0, Prefix.size(), Prefix) == 0;
}

bool ContainsAnyOf(const std::string& S, const std::vector<std::string>& List) {
  const std::string US = UpperCaseAscii(S);
  // An empty entry would be found at position 0 of every text and make the answer true, so it is
  // passed over.
  for (const std::string& T : List)
    if (!T.empty() && US.find(UpperCaseAscii(T)) != std::string::npos) return true;
  return false;
}

bool ContainsAnyOfW(const WideString& S, const std::vector<WideString>& List) {
  // Upper-casing a–z on the wide units gives what the round trip through
  // UTF-8 gives, without turning unpaired surrogates into U+FFFD.
  const auto Upper = [](WideString T) {
    // T is passed by value, so the lambda changes its own copy and leaves S and the list
    // untouched.
    for (WideChar& C : T)
      if (C >= u'a' && C <= u'z') C = static_cast<WideChar>(C - 32);
    return T;
  };
  const WideString US = Upper(S);
  for (const WideString& T : List)
    if (!T.empty() && US.find(Upper(T)) != WideString::npos) return true;
  return false;
}

namespace {

WideString BoundedText(const WideChar* P, int32_t Len) {
  if (P == nullptr || Len <= 0) return WideString();
  // The loop tests the length before it reads a unit, so a buffer without a terminating 0 is not
  // read beyond Len.
  size_t N = 0;
  while (N < static_cast<size_t>(Len) && P[N] != 0) ++N;
  return WideString(P, N);
}

}  // namespace

bool SameWideBuf(const WideChar* A, int32_t LenA, const WideChar* B, int32_t LenB) {
  return BoundedText(A, LenA) == BoundedText(B, LenB);
}

bool SameWideBufNoCase(const WideChar* A, int32_t LenA, const WideChar* B, int32_t LenB) {
  return UpperCaseWide(BoundedText(A, LenA)) == UpperCaseWide(BoundedText(B, LenB));
}

WideString UpperCaseWide(const WideString& S) {
  WideString R(S);
  // One unit maps to one unit, so the length stays the same and ß is never widened to SS.
  for (WideChar& C : R) C = UpperCaseWideChar(C);
  return R;
}

std::string UpperCaseAscii(const std::string& S) {
  std::string R(S);
  for (char& C : R) C = UpperAscii(C);
  return R;
}

std::string LowerCaseLatin1(const std::string& S) {
  std::string R(S);
  // Decided once for the whole text: a single malformed sequence makes all of it count as Latin-1.
  const bool Utf8 = !DiffersAsUTF8(S);  // well-formed UTF-8
  for (size_t I = 0; I < R.size(); ++I) {
    const auto B = static_cast<uint8_t>(R[I]);
    if (B >= 'A' && B <= 'Z') {
      R[I] = static_cast<char>(B + 32);
    } else if (Utf8) {
      // Ä, Ö, Ü are C3 84, C3 96, C3 9C; their small forms C3 A4, C3 B6, C3 BC.
      if (B == 0xC3 && I + 1 < R.size()) {
        const auto T = static_cast<uint8_t>(R[I + 1]);
        if (T == 0x84 || T == 0x96 || T == 0x9C) R[I + 1] = static_cast<char>(T + 0x20);
        // Steps over the second byte of the pair, which has just been dealt with; the loop's own
        // step then reaches the next character.
        ++I;
      }
    } else if (B == 0xC4 || B == 0xD6 || B == 0xDC) {
      // Reached only for text that is not UTF-8. In UTF-8 these values are lead bytes, and adding
      // 0x20 would turn them into different characters.
      R[I] = static_cast<char>(B + 0x20);
    }
  }
  return R;
}
