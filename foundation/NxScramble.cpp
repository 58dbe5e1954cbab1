// Stored-string scrambling. The substitution, the pad set and the file
// transform are part of the stored format: never change them.
#include "foundation/NxScramble.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "foundation/Basics.h"

namespace {

// floor(sqrt(L)) without floating-point surprises near perfect squares.
size_t IntSqrt(size_t L) {
  size_t N = static_cast<size_t>(std::sqrt(static_cast<double>(L)));
  while (N * N > L) --N;
  while ((N + 1) * (N + 1) <= L) ++N;
  return N;
}

char RandomPadChar() {
  thread_local std::mt19937 Rng{std::random_device{}()};
  return ScramblePadSet[std::uniform_int_distribution<int>(0, 25)(Rng)];
}

bool IsHexDigit(char C) { return std::isxdigit(static_cast<unsigned char>(C)) != 0; }

constexpr unsigned char FileTransformMask = 0xA5;

}  // namespace

const char ScramblePadSet[27] = "kQxBtZrMwFjDlVnHgPyCsXbNmA";

char ScrambleChar(char C) {
  const unsigned char U = static_cast<unsigned char>(C);
  // ROT47 over "!" to "~": 94 characters, so the rotation by half is its own
  // inverse. The space maps to itself.
  if (U >= 33 && U <= 126) return static_cast<char>(33 + (U - 33 + 47) % 94);
  return C;
}

std::string TransposeScramble(const std::string& Text, bool RandomPad) {
  const size_t N = IntSqrt(Text.size()) + 1;
  std::string S;
  S.reserve(N * N);
  // Pads go in front one by one; each deterministic pad depends on the length
  // the text has at that moment.
  std::string Pads;
  for (size_t Len = Text.size(); Len < N * N; ++Len)
    Pads.push_back(RandomPad ? RandomPadChar() : ScramblePadSet[Len % 26]);
  S.assign(Pads.rbegin(), Pads.rend());
  S += Text;
  std::string Out(N * N, ' ');
  for (size_t I = 0; I < N * N; ++I) Out[I] = ScrambleChar(S[(I % N) * N + I / N]);
  return Out;
}

std::string TransposeUnscramble(const std::string& Text, int32_t Keep) {
  const size_t L = Text.size();
  if (L == 0) return std::string();
  const size_t N = IntSqrt(L);
  std::string Out = Text;
  for (size_t I = 0; I < L; ++I) Out[(I % N) * N + I / N] = ScrambleChar(Text[I]);
  if (Keep >= 1 && static_cast<size_t>(Keep) < L) Out.erase(0, L - static_cast<size_t>(Keep));
  return Out;
}

std::string ScrambleString(const std::string& Text, bool RandomPad) {
  if (Text.empty()) return std::string();
  std::string Suffix = std::to_string(Text.size());
  if (Suffix.size() < 4) Suffix.insert(0, 4 - Suffix.size(), '0');
  return TransposeScramble(Text + Suffix, RandomPad);
}

std::string UnscrambleString(const std::string& Text) {
  if (Text.empty()) return std::string();
  const std::string U = TransposeUnscramble(Text, 0);
  if (U.size() < 4) return U;
  int64_t N = 0;
  for (size_t I = U.size() - 4; I < U.size(); ++I) {
    if (U[I] < '0' || U[I] > '9') return U;  // not a number: N = 0
    N = N * 10 + (U[I] - '0');
  }
  const int64_t Body = static_cast<int64_t>(U.size()) - 4;
  if (N > 0 && N < static_cast<int64_t>(U.size()) && N <= Body)
    return U.substr(static_cast<size_t>(Body - N), static_cast<size_t>(N));
  return U;
}

WideString ScrambleStringW(const WideString& Text, bool RandomPad) {
  std::string Narrow;
  Narrow.reserve(Text.size());
  for (char16_t C : Text) Narrow.push_back(static_cast<char>(C & 0xFF));
  const std::string Out = ScrambleString(Narrow, RandomPad);
  WideString Wide;
  Wide.reserve(Out.size());
  for (char C : Out) Wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(C)));
  return Wide;
}

WideString UnscrambleStringW(const WideString& Text) {
  std::string Narrow;
  Narrow.reserve(Text.size());
  for (char16_t C : Text) Narrow.push_back(static_cast<char>(C & 0xFF));
  const std::string Out = UnscrambleString(Narrow);
  WideString Wide;
  Wide.reserve(Out.size());
  for (char C : Out) Wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(C)));
  return Wide;
}

bool ScrambleFile(const std::string& Source, const std::string& Dest) {
  std::ifstream In(Source, std::ios::binary);
  if (!In) return false;
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) return false;
  for (char& C : Bytes) C = static_cast<char>(static_cast<unsigned char>(C) ^ FileTransformMask);
  std::ofstream Out(Dest, std::ios::binary | std::ios::trunc);
  if (!Out) return false;
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  Out.close();
  return !Out.fail();
}

std::string DecodeBackslashEscapes(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != '\\' || I + 1 == Text.size()) {
      Out.push_back(Text[I]);
      continue;
    }
    if (Text[I + 1] == 'x' && I + 3 < Text.size() && IsHexDigit(Text[I + 2]) &&
        IsHexDigit(Text[I + 3])) {
      Out.push_back(static_cast<char>(HexPairToByte(Text.substr(I + 2, 2))));
      I += 3;
    } else {
      Out.push_back(Text[I + 1]);
      ++I;
    }
  }
  return Out;
}
