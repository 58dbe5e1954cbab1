// Fuzzes the size texts a user types, and the size texts shown for the
// numbers they give.
#include <cstdint>

#include "filesystem/SyncFileStuff_sizes.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const int64_t Bytes = SizeTextToBytes(fuzz::Text(Data, Size), -1);
  (void)SizeToText(Bytes, ",");
  (void)SizeToTextRounded(Bytes, ".");
  (void)SizeToCompactText(Bytes, 0);
  (void)SizeToTextWithBytes(Bytes);
  (void)SizeToTextOrUnknown(Bytes, true, 0);
  return 0;
}
