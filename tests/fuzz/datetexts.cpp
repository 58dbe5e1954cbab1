// Fuzzes the date and time text parsers: with the default settings, and with
// a date format and separators taken from the input's first line.
#include <cstdint>

#include "foundation/NxUtils_datetexts.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

template <class F>
void Try(F Parse) {
  try {
    (void)Parse();
  } catch (const EConvertError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text = fuzz::Text(Data, Size);
  Try([&] { return StrToDateTimeSafe(Text); });
  Try([&] { return StrToDateSafe(Text); });
  Try([&] { return StrToTimeSafe(Text); });
  (void)StrToDateOrISO(Text);
  const std::pair<std::string, std::string> Parts = fuzz::SplitAtLine(Text);
  const std::string& Format = Parts.first;
  const std::string& Value = Parts.second;
  const char Separator = Format.empty() ? '\0' : Format[0];
  Try([&] { return StrToDateFmt(Value, Format, Separator); });
  Try([&] { return StrToDateTimeFmt(Value, Format, "hh:nn:ss", Separator, ':'); });
  Try([&] { return StrToTimeFmt(Value, Format, Separator); });
  (void)ReduceMonthNameFormat(Format);
  return 0;
}
