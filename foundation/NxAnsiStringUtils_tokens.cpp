// Tokens and fetching. The 8-bit and wide forms share one template each; the
// trimming routines come from Basics.
#include "foundation/NxAnsiStringUtils_tokens.h"

#include <algorithm>
#include <array>

#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_search.h"

namespace {

// Takes items off the front of a text in place and returns them, with one template body serving
// both 8-bit and wide strings. FetchSeparated does a plain cut at a separator, FetchT adds
// trimming before and after it, and FetchAnyT picks the earliest of six delimiters. The public
// functions supply the delimiters, and the two Trim overloads let the templates reach the trimming
// routine that fits the string type. InCommaList consumes a normalized copy of the list through
// FetchAny.
std::string Trim(const std::string& S) { return TrimWhite(S); }
WideString Trim(const WideString& S) { return TrimWhiteW(S); }

template <typename Str>
Str FetchSeparated(Str& S, const Str& Separator) {
  const size_t P = S.find(Separator);
  if (P == Str::npos) {
    Str Item;
    Item.swap(S);
    // Swapping with the new empty Item hands over the text and empties S, so a caller's loop can
    // end on an empty S.
    return Item;
  }
  Str Item = S.substr(0, P);
  S.erase(0, P + Separator.size());
  return Item;
}

// Trimming first keeps leading blanks from giving an empty item when Delim is a blank: "  a b"
// gives "a" and leaves "b". A text that starts with another Delim does give an empty item: ";a"
// gives "" and leaves "a".
template <typename Str>
Str FetchT(Str& S, typename Str::value_type Delim) {
  S = Trim(S);
  Str Item = FetchSeparated(S, Str(1, Delim));
  S = Trim(S);
  return Item;
}

template <typename Str>
Str FetchAnyT(Str& S, const std::array<typename Str::value_type, 6>& Delims) {
  constexpr size_t kAbsent = 2551024;  // beyond any text handled
  S = Trim(S);
  // 1-based first positions; 0 and 1 both count as absent.
  std::array<size_t, 6> Pos{};
  bool Any = false;
  for (size_t K = 0; K < 6; ++K) {
    const size_t P = S.find(Delims[K]);
    // Absent delimiters get a large value so that they lose the minimum search below. In "(a,b)"
    // the "(" at index 0 is passed over and the comma at index 2 becomes position 3, so the item
    // is "(a".
    Pos[K] = P == Str::npos || P == 0 ? kAbsent : P + 1;
    Any = Any || Pos[K] != kAbsent;
  }
  if (!Any) {
    Str Item;
    Item.swap(S);
    return Item;
  }
  const size_t M = *std::min_element(Pos.begin(), Pos.end());
  Str Item = S.substr(0, M - 1);
  // Ending at D4 ("(" for tokens) keeps that character at the front.
  S.erase(0, M == Pos[3] ? M - 1 : M);
  S = Trim(S);
  return Item;
}

}  // namespace

std::string Fetch(std::string& S, char Delim) { return FetchT(S, Delim); }
WideString FetchW(WideString& S, WideChar Delim) { return FetchT(S, Delim); }

std::string FetchAny(std::string& S, char D1, char D2, char D3, char D4, char D5, char D6) {
  return FetchAnyT<std::string>(S, {D1, D2, D3, D4, D5, D6});
}

WideString FetchAnyW(WideString& S, WideChar D1, WideChar D2, WideChar D3, WideChar D4, WideChar D5,
                     WideChar D6) {
  return FetchAnyT<WideString>(S, {D1, D2, D3, D4, D5, D6});
}

std::string FetchToken(std::string& S) { return FetchAny(S, ' ', ';', ',', '(', '[', '{'); }
WideString FetchTokenW(WideString& S) { return FetchAnyW(S, u' ', u';', u',', u'(', u'[', u'{'); }

std::string GetFirstToken(const std::string& S) {
  std::string Copy(S);
  return FetchToken(Copy);
}

WideString GetFirstTokenW(const WideString& S) {
  WideString Copy(S);
  return FetchTokenW(Copy);
}

std::string FetchWord(std::string& S) { return FetchSeparated<std::string>(S, " "); }
WideString FetchWordW(WideString& S) { return FetchSeparated<WideString>(S, u" "); }
std::string FetchToDoubleUnderscore(std::string& S) { return FetchSeparated<std::string>(S, "__"); }
WideString FetchToDoubleUnderscoreW(WideString& S) { return FetchSeparated<WideString>(S, u"__"); }

// Without a leading digit the result is empty and S is merely trimmed. "12 ab" gives "12" and
// leaves "ab".
std::string FetchLeadingDigits(std::string& S) {
  S = TrimStr(S);
  size_t N = 0;
  while (N < S.size() && S[N] >= '0' && S[N] <= '9') ++N;
  std::string Digits = S.substr(0, N);
  S = TrimStr(S.substr(N));
  return Digits;
}

bool InCommaList(const std::string& Item, const std::string& List) {
  const std::string Wanted = UpperCaseAscii(Item);
  std::string Rest = UpperCaseAscii(List);
  (void)ReplaceAll(Rest, ", ", ",");  // searched again from the start: runs go
  (void)ReplaceAll(Rest, " ,", ",");
  for (;;) {
    // Leading commas must go before FetchAny runs, because a delimiter at position 1 does not end
    // an item. This also drops empty entries, and a rest made of commas alone becomes empty and
    // ends the loop.
    Rest.erase(0, Rest.find_first_not_of(','));
    if (Rest.empty()) return false;
    // The comma that ends an entry stays in front and goes in the next pass.
    if (FetchAny(Rest, ',', ',', ',', ',', ',', ',') == Wanted) return true;
  }
}
