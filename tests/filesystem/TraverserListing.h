// One listing of a folder traverser as text, for the traverser tests.
#pragma once

#include <string>

#include "filesystem/NxFolderTraverse.h"

namespace traversertest {

// "name:size:attributes " for each entry of the listing of Path, then "="
// and the code that ended it; the search is closed.
inline std::string List(tNxFolderTraverse& T, const std::string& Path) {
  PDirType E = nullptr;
  std::string Out;
  int32_t R = T.FindFirst(Utf8ToWide(Path), faAnyFile, E);
  while (R == 0) {
    Out += WideToUtf8(E->Name) + ":" + std::to_string(E->Size) + ":" + std::to_string(E->Attributes) + " ";
    R = T.FindNext(E);
  }
  T.FindClose(E);
  return Out + "=" + std::to_string(R);
}

}  // namespace traversertest
