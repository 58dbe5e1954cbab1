// Short-text routines on the character routines of CharRoutines.
#include "foundation/ShortStrings.h"

#include <cstdio>
#include <ctime>

#include "foundation/CharRoutines.h"
#include "foundation/NxAnsiStringUtils_markup.h"

// Looks up exact command-line switches, formats clock times and replaces text without regard to
// case. ReplaceShortMatchCase searches upper-cased copies made by ShortUpperCase, which maps char
// by char and so keeps positions equal to those in the original.
bool HasCommandLineSwitch(const std::string& Switch) {
  for (const std::string& P : CommandLineParams())
    if (P == Switch) return true;
  return false;
}

std::string TimeStrOf(int Hour, int Minute, int Second) {
  char Buffer[16];
  // The remainders limit each field to two digits (123 gives 23); even negative ones, three
  // characters at most, fit the buffer.
  std::snprintf(Buffer, sizeof Buffer, "%02d:%02d:%02d", Hour % 100, Minute % 100, Second % 100);
  return Buffer;
}

std::string CurrentTimeStr() {
  const std::time_t Now = std::time(nullptr);
  std::tm Local{};
  if (::localtime_r(&Now, &Local) == nullptr) return TimeStrOf(0, 0, 0);
  return TimeStrOf(Local.tm_hour, Local.tm_min, Local.tm_sec);
}

std::string ShortUpperCase(const std::string& Text) {
  std::string R = Text;
  for (char& C : R) C = UpCaseChar(C);
  return R;
}

bool ReplaceShortMatchCase(std::string& Text, const std::string& Search, const std::string& Replacement,
                           bool FirstOnly) {
  bool Result = false;
  if (Search.empty()) return false;
  const std::string UpperSearch = ShortUpperCase(Search);
  // When the replacement contains the search text, only the first match is replaced: "a" to "ab"
  // turns "a a" into "ab a".
  const bool Repeats = ShortUpperCase(Replacement).find(UpperSearch) != std::string::npos;
  std::string UpperVariant = Replacement, LowerVariant = Replacement;
  if (!Replacement.empty()) {
    UpperVariant[0] = UpCaseChar(Replacement[0]);
    LowerVariant[0] = LowerCaseUmlaut(Replacement[0]);
  }
  size_t From = 0;
  for (;;) {
    const size_t At = ShortUpperCase(Text).find(UpperSearch, From);
    if (At == std::string::npos) break;
    const char Here = Text[At];
    // The first letter found picks the variant: "cat" to "dog" turns "Cat cat" into "Dog dog".
    const std::string& Chosen =
        Here >= 'A' && Here <= 'Z' ? UpperVariant : (Here >= 'a' && Here <= 'z' ? LowerVariant : Replacement);
    Text.replace(At, Search.size(), Chosen);
    Result = true;
    if (FirstOnly || Repeats) break;
    // Continues behind the inserted text, so it is not searched again.
    From = At + Chosen.size();
  }
  return Result;
}
