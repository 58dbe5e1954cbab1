// Fuzzes the option string readers: the full reader into a profile and the
// quick readers, on any text. A text the reader refuses leaves the profile
// as it was; a text of 1,067 to 1,167 characters that it reads was a sound
// oldest-layout string, and its base paths come out trimmed and, when they
// are plain ASCII, can be written back.
#include <cstdint>
#include <cstdlib>

#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_paths.h"
#include "tests/engine/profile/QuickReaders.h"
#include "tests/engine/profile/TestProfile.h"
#include "tests/fuzz/FuzzHome.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

bool Ascii(const std::string& S, size_t Pos, size_t Width) {
  for (size_t I = Pos; I < Pos + Width && I < S.size(); ++I)
    if (static_cast<unsigned char>(S[I]) >= 0x80) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  (void)fuzz::PrivateHome();
  const std::string S = fuzz::Text(Data, Size);
  CallEveryQuickReader(S);

  TestProfile P;
  P.LeftPath = u"/sentinel";
  P.Days = 77;
  const bool Readable = IsReadableOptionString(S);
  if (P.SetOptionString(S) != Readable) std::abort();
  if (!Readable) {
    if (P.LeftPath != u"/sentinel" || P.Days != 77) std::abort();
    return 0;
  }
  if (S.size() < static_cast<size_t>(OptionStringVersionPos)) {
    if (P.LeftPath != TrimWhiteW(P.LeftPath) || P.RightPath != TrimWhiteW(P.RightPath)) std::abort();
    if (Ascii(S, 0, 510)) {
      std::string Written;
      try {
        P.GetOptionString(Written, false);
      } catch (const SoftException&) {
        std::abort();  // a string that was read must be writable again
      }
      if (Written.size() != static_cast<size_t>(OptionStringLength)) std::abort();
    }
  }
  return 0;
}
