// Fuzzes the remote-listing traverser on a listing file made of the input
// (a "VER" line is put in front when the input has no first line of its
// own, so that most inputs get past the opening). Every folder served is
// walked: an answer 0 always comes with an entry, every entry's name may
// become a path step here, and only a bad first line raises.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "filesystem/SyncRemoteListingTraverser.h"
#include "foundation/NxUtils_paths.h"
#include "tests/fuzz/FuzzHome.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

void Walk(tNxRemoteListingTraverse& T, const WideString& Folder, int Depth) {
  PDirType E = nullptr;
  std::vector<WideString> Folders;
  try {
    for (int32_t Code = T.FindFirst(Folder + u"/*", faAnyFile, E); Code == 0; Code = T.FindNext(E)) {
      if (!E) std::abort();
      const WideString& N = E->Name;
      if (N.empty() || N == u"." || N == u".." || N.find(u'/') != WideString::npos ||
          N.find(u'\0') != WideString::npos)
        std::abort();
      if ((E->Attributes & faDirectory) && Folders.size() < 8) Folders.push_back(N);
    }
  } catch (...) {
    // A cut-off listing raises; the entry handed out goes with the search.
    T.FindClose(E);
    throw;
  }
  T.FindClose(E);
  if (Depth > 0)
    for (const WideString& N : Folders) Walk(T, Folder + u"/" + N, Depth - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string File = fuzz::PrivateHome() + "Tarv.listing.$$$.001";
  std::string Text = fuzz::Text(Data, Size);
  if (Text.compare(0, 1, "\"") != 0) Text.insert(0, "\"VER\":1.3\n\"SEP\":/\n\"DIR\":/\n");
  FILE* F = std::fopen(File.c_str(), "wb");
  if (!F) std::abort();
  std::fwrite(Text.data(), 1, Text.size(), F);
  std::fclose(F);
  try {
    tNxRemoteListingTraverse T(Utf8ToWide(File), nullptr, u"/base", nullptr, false, false);
    Walk(T, u"/base", 3);
  } catch (const EPrepException&) {
    // A bad first line, a part end without a next part, or no end line.
  }
  return 0;
}
