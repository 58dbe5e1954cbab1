// Fuzzes the wildcard masks: a mask (or mask list) from the input's first
// line matched against a name from the rest.
#include <cstdint>

#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/WideMasks.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const auto [MaskText, NameText] = fuzz::SplitAtLine(fuzz::Text(Data, Size));
  const WideString Mask = Utf8ToWide(MaskText), Name = Utf8ToWide(NameText);
  (void)MatchesWideMask(Name, Mask);
  (void)MatchesWideMaskCaseSensitive(Name, Mask);
  for (const bool CaseSensitive : {false, true}) {
    const TNameMask Listing(Mask, CaseSensitive);
    (void)Listing.Matches(Name);
  }
  try {
    TMaskObject Compiled(Mask);
    (void)Compiled.Matches(Name);
  } catch (const EWideMaskException&) {
  }
  (void)MatchesMaskList(Name, u"/base/" + Name, Mask, u"*");
  return 0;
}
