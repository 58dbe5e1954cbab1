// Position search routines with the per-thread found position, and the three
// replace routines built on them. Wide case mapping comes from the compare
// topic (UpperCaseWideChar, LowerCaseWideChar).
#include "foundation/NxAnsiStringUtils_search.h"

#include <string_view>

#include "foundation/NxAnsiStringUtils_compare.h"

thread_local int32_t FoundPos = 0;

namespace {

template <class Str>
int32_t Found(const Str&, size_t Index) {
  FoundPos = Index == Str::npos ? 0 : static_cast<int32_t>(Index) + 1;
  return FoundPos;
}

template <class Str>
int32_t PosStrT(const Str& Sub, const Str& S) {
  if (Sub.empty()) return FoundPos = 1;
  return Found(S, S.find(Sub));
}

template <class Str>
int32_t RPosStrT(const Str& Sub, const Str& S) {
  if (Sub.empty()) return FoundPos = 1;
  FoundPos = 0;
  return Found(S, S.rfind(Sub));
}

// Blank ! " $ % & ' ( ) + , - / ; = [ \ ] { }: what may follow a whole word
// in the 8-bit case-ignoring replace.
bool IsBoundaryChar(char C) {
  static constexpr std::string_view BoundaryChars = " !\"$%&'()+,-/;=[\\]{}";
  return BoundaryChars.find(C) != std::string_view::npos;
}

bool IsAsciiUpper(unsigned C) { return C >= 'A' && C <= 'Z'; }
bool IsAsciiLower(unsigned C) { return C >= 'a' && C <= 'z'; }

std::string UpperAZ(const std::string& S) {
  std::string Result = S;
  for (char& C : Result)
    if (IsAsciiLower(static_cast<unsigned char>(C))) C = static_cast<char>(C - 32);
  return Result;
}

WideString UpperWide(const WideString& S) {
  WideString Result = S;
  for (WideChar& C : Result) C = UpperCaseWideChar(C);
  return Result;
}

// Repl with its first letter lowered: A-Z, and the capitals Ä Ö Ü, which a
// UTF-8 text holds as C3 84, C3 96, C3 9C (a lone Latin-1 byte C4, D6, DC that
// starts no UTF-8 sequence is lowered too).
std::string LowerFirst(const std::string& Repl) {
  std::string Result = Repl;
  if (Result.empty()) return Result;
  const unsigned char C0 = static_cast<unsigned char>(Result[0]);
  const bool Utf8Next = Result.size() > 1 && (static_cast<unsigned char>(Result[1]) & 0xC0) == 0x80;
  if (IsAsciiUpper(C0)) {
    Result[0] = static_cast<char>(C0 + 32);
  } else if (C0 == 0xC3 && Utf8Next) {
    const unsigned char C1 = static_cast<unsigned char>(Result[1]);
    if (C1 == 0x84 || C1 == 0x96 || C1 == 0x9C) Result[1] = static_cast<char>(C1 + 0x20);
  } else if ((C0 == 0xC4 || C0 == 0xD6 || C0 == 0xDC) && !Utf8Next) {
    Result[0] = static_cast<char>(C0 + 0x20);
  }
  return Result;
}

std::string UpperFirst(const std::string& Repl) {
  std::string Result = Repl;
  if (!Result.empty() && IsAsciiLower(static_cast<unsigned char>(Result[0])))
    Result[0] = static_cast<char>(Result[0] - 32);
  return Result;
}

// Repeated replacement from the start of the text ends by itself when the
// text shrinks with each step. Otherwise it is bounded to one walk: as many
// replacements as the original text has characters.
size_t RepeatLimit(size_t OriginalLength, size_t FindLength, size_t ReplLength) {
  return ReplLength < FindLength ? static_cast<size_t>(-1) : OriginalLength;
}

template <class Str>
bool ReplaceAllT(Str& S, const Str& Find, const Str& Repl) {
  if (Find.empty()) return false;
  const bool FindInRepl = Repl.find(Find) != Str::npos;
  const size_t Limit = RepeatLimit(S.size(), Find.size(), Repl.size());
  size_t Count = 0;
  bool Result = false;
  // Searching from the start after each step finds nothing before
  // P - Length(Find) + 1: the text before the replacement is unchanged and
  // held no occurrence, so the search may begin there.
  size_t From = 0;
  for (;;) {
    const size_t P = S.find(Find, From);
    Found(S, P);
    if (P == Str::npos) break;
    S.replace(P, Find.size(), Repl);
    Result = true;
    if (FindInRepl || ++Count >= Limit) break;
    From = P >= Find.size() - 1 ? P - (Find.size() - 1) : 0;
  }
  return Result;
}

template <class Str>
bool FollowedBy(const Str& S, size_t At, const Str& Except) {
  return !Except.empty() && S.compare(At, Except.size(), Except) == 0;
}

template <class Str>
bool ReplaceUnlessFollowedByT(Str& S, const Str& Find, const Str& Repl, const Str& E1, const Str& E2,
                              const Str& E3) {
  if (Find.empty()) return false;
  bool Result = false;
  size_t Start = 0;
  for (;;) {
    const size_t Q = S.find(Find, Start);
    Found(S, Q);
    if (Q == Str::npos) break;
    const size_t After = Q + Find.size();
    if (FollowedBy(S, After, E1) || FollowedBy(S, After, E2) || FollowedBy(S, After, E3)) {
      Start = After;
      continue;
    }
    S.replace(Q, Find.size(), Repl);
    Result = true;
    Start = Q + Repl.size();
  }
  return Result;
}

}  // namespace

int32_t PosChar(char Ch, const std::string& S) { return Found(S, S.find(Ch)); }
int32_t PosStr(const std::string& Sub, const std::string& S) { return PosStrT(Sub, S); }
int32_t PosStrW(const WideString& Sub, const WideString& S) { return PosStrT(Sub, S); }
int32_t RPosStr(const std::string& Sub, const std::string& S) { return RPosStrT(Sub, S); }
int32_t RPosStrW(const WideString& Sub, const WideString& S) { return RPosStrT(Sub, S); }

bool ReplaceTextMatchCase(std::string& S, const std::string& Find, const std::string& Repl, bool OnlyFirst,
                          bool CheckNextChar) {
  if (Find.empty()) return false;
  const std::string UpFind = UpperAZ(Find);
  const bool FindInRepl = PosStr(UpFind, UpperAZ(Repl)) > 0;
  const std::string ReplUpper = UpperFirst(Repl);
  const std::string ReplLower = LowerFirst(Repl);
  const size_t Limit = RepeatLimit(S.size(), Find.size(), Repl.size());
  size_t Count = 0;
  bool Result = false;
  for (;;) {
    const int32_t P = PosStr(UpFind, UpperAZ(S));
    if (P == 0) break;
    const size_t At = static_cast<size_t>(P) - 1;
    const unsigned char First = static_cast<unsigned char>(S[At]);
    const size_t Next = At + Find.size();
    if (CheckNextChar && Next < S.size() && !IsBoundaryChar(S[Next])) break;
    S.replace(At, Find.size(), IsAsciiUpper(First) ? ReplUpper : IsAsciiLower(First) ? ReplLower : Repl);
    Result = true;
    if (FindInRepl || OnlyFirst || ++Count >= Limit) break;
  }
  return Result;
}

bool ReplaceTextMatchCaseW(WideString& S, const WideString& Find, const WideString& Repl, bool OnlyFirst,
                           bool CheckNextChar) {
  if (Find.empty()) return false;
  const WideString UpFind = UpperWide(Find);
  const bool FindInRepl = PosStrW(UpFind, UpperWide(Repl)) > 0;
  WideString ReplUpper = Repl;
  WideString ReplLower = Repl;
  if (!Repl.empty()) {
    ReplUpper[0] = UpperCaseWideChar(Repl[0]);
    ReplLower[0] = LowerCaseWideChar(Repl[0]);
  }
  bool Result = false;
  // The scan ends: a match that lies inside the copy just inserted means Find
  // is in Repl, which stops it, so every later match takes at least one
  // character of the text beyond the copy.
  for (size_t I = 0; I + Find.size() <= S.size(); ++I) {
    bool Match = true;
    for (size_t K = 0; K < Find.size() && Match; ++K) Match = UpperCaseWideChar(S[I + K]) == UpFind[K];
    if (!Match) continue;
    const WideChar First = S[I];
    const size_t Next = I + Find.size();
    if (CheckNextChar && Next < S.size() && (IsAsciiUpper(S[Next]) || IsAsciiLower(S[Next]))) continue;
    S.replace(I, Find.size(), IsAsciiUpper(First) ? ReplUpper : IsAsciiLower(First) ? ReplLower : Repl);
    Result = true;
    if (FindInRepl || OnlyFirst) break;
  }
  return Result;
}

std::string ReplaceTextMatchCaseStr(const std::string& S, const std::string& Find, const std::string& Repl) {
  std::string Result = S;
  (void)ReplaceTextMatchCase(Result, Find, Repl, false, false);
  return Result;
}

WideString ReplaceTextMatchCaseStrW(const WideString& S, const WideString& Find, const WideString& Repl) {
  WideString Result = S;
  (void)ReplaceTextMatchCaseW(Result, Find, Repl, false, false);
  return Result;
}

bool ReplaceAll(std::string& S, const std::string& Find, const std::string& Repl) {
  return ReplaceAllT(S, Find, Repl);
}

bool ReplaceAllW(WideString& S, const WideString& Find, const WideString& Repl) {
  return ReplaceAllT(S, Find, Repl);
}

bool ReplaceUnlessFollowedBy(std::string& S, const std::string& Find, const std::string& Repl,
                             const std::string& Except1, const std::string& Except2, const std::string& Except3) {
  return ReplaceUnlessFollowedByT(S, Find, Repl, Except1, Except2, Except3);
}

bool ReplaceUnlessFollowedByW(WideString& S, const WideString& Find, const WideString& Repl,
                              const WideString& Except1, const WideString& Except2, const WideString& Except3) {
  return ReplaceUnlessFollowedByT(S, Find, Repl, Except1, Except2, Except3);
}
