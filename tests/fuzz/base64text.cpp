// Fuzzes the one reader of Base64 from outside (NTLM challenges, update
// signatures and signing keys, account keys): whatever the text, it is read
// or refused, never thrown over; what it reads is three bytes for every four
// characters less one for each "=", and comes back from its own encoding.
#include <cstdint>
#include <cstdlib>

#include "foundation/NxMacControls_text.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text = fuzz::Text(Data, Size);
  std::string Bytes;
  if (!DecodeBase64Text(Text, Bytes)) {
    if (!Bytes.empty()) std::abort();
    return 0;
  }
  size_t Characters = 0, Padding = 0;
  for (const char C : Text) {
    if (C == ' ' || C == '\t' || C == '\r' || C == '\n') continue;
    ++Characters;
    if (C == '=') ++Padding;
  }
  if (Padding > 2 || Bytes.size() != Characters / 4 * 3 - Padding) std::abort();
  std::string Again;
  if (!DecodeBase64Text(EncodeBase64Text(Bytes), Again) || Again != Bytes) std::abort();
  return 0;
}
