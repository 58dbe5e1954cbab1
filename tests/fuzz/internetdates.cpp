// Fuzzes the internet date-time parser (mail, HTTP and asctime forms) and the
// zone texts, as server replies carry them.
#include <cstdint>

#include "foundation/Basics.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text = fuzz::Text(Data, Size);
  std::string Rest = Text;
  (void)ParseInternetDateTime(Rest);
  (void)RfcDateTimeToUTC(Text);
  (void)GmtOffsetTextToDays(Text);
  (void)TimeZoneOffsetMinutes(Text);
  return 0;
}
