// Fuzzes the language file loader: the input after its first byte as a plain
// (".loc") or, when that byte is odd, a scrambled (".locr") language file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/NxTranslate.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

// One file per process under TMPDIR, removed at exit.
const std::string& TempStem() {
  static const std::string Stem = [] {
    const char* Tmp = std::getenv("TMPDIR");
    std::string Folder = std::string(Tmp && *Tmp ? Tmp : "/tmp") + "/corvelle-fuzz-lang.XXXXXX";
    if (::mkdtemp(Folder.data()) == nullptr) std::abort();
    static std::string Keep;
    Keep = Folder;
    std::atexit([] {
      for (const char* Ext : {"/l.loc", "/l.locr"}) ::unlink((Keep + Ext).c_str());
      ::rmdir(Keep.c_str());
    });
    return Folder + "/l";
  }();
  return Stem;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  ShowLocalizationErrors = false;
  SetFormLineTranslator([](const WideString&) { return true; });
  if (Size == 0) return 0;
  const std::string File = TempStem() + ((Data[0] & 1) ? ".locr" : ".loc");
  {
    std::ofstream Out(File, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Data + 1), static_cast<std::streamsize>(Size - 1));
  }
  ResetLanguageTablesForTesting();
  (void)LoadLanguageFile(Utf8ToWide(File), nullptr, false);
  (void)GetLocalizedText("txtOK", "OK");
  return 0;
}
