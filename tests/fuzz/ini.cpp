// Fuzzes the INI text parser: a settings file's text read into the store,
// written back, read again, and looked up.
#include <cstdint>

#include "foundation/NxIniFiles.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TNxMemIniFile Store(u"");  // no file: nothing is read or written on disk
  TStringList Lines;
  Lines.SetText(fuzz::Text(Data, Size));
  Store.SetStrings(Lines);
  TStringList Written;
  Store.GetStrings(Written);
  TNxMemIniFile Again(u"");
  Again.SetStrings(Written);
  TStringList Sections;
  Again.ReadSections(Sections);
  for (int32_t I = 0; I < Sections.Count() && I < 50; ++I) {
    TStringList Keys;
    Again.ReadSection(Sections.Strings(I), Keys);
    for (int32_t K = 0; K < Keys.Count() && K < 50; ++K) {
      (void)Again.ReadString(Sections.Strings(I), Keys.Strings(K), "");
      (void)Again.ReadInteger(Sections.Strings(I), Keys.Strings(K), 0);
      (void)Again.ReadDateTime(Sections.Strings(I), Keys.Strings(K), 0);
      (void)Again.ReadFloat(Sections.Strings(I), Keys.Strings(K), 0);
    }
  }
  return 0;
}
