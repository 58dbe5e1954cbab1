#include "gui/preview/WvCheckFolderStates.h"

namespace checkstate {

bool Included(int32_t C) { return C == 5 || C == 6 || C == 8 || C == 9 || C == 10 || C == 12 || C == 13 || C == 14; }
bool WithSubfolders(int32_t C) { return C == 5 || C == 8 || C == 9 || C == 10 || C == 13 || C == 14; }
bool WithFiles(int32_t C) { return C == 2 || C == 5 || C == 6 || C == 8 || C == 12 || C == 13 || C == 14; }
bool WithSelectedFiles(int32_t C) { return C == 12 || C == 13 || C == 14; }
bool AllSubfolders(int32_t C) { return C == 5 || C == 10 || C == 14; }
int32_t AllSubfoldersCode(bool AllFiles) { return AllFiles ? 5 : 14; }
int32_t NoSubfoldersCode(bool AllFiles) { return AllFiles ? 6 : 12; }
int32_t SelectedSubfoldersCode(bool AllFiles) { return AllFiles ? 8 : 13; }
int32_t ToSelectedFiles(int32_t C) { return C == 5 ? 14 : C == 6 ? 12 : C == 8 ? 13 : C; }
int32_t ToAllFiles(int32_t C) { return C == 14 ? 5 : C == 12 ? 6 : C == 13 ? 8 : C; }

}  // namespace checkstate

WideString CollapseDoubleSlashes(const WideString& Path) {
  WideString S = Path;
  for (;;) {
    const size_t P = S.size() > 1 ? S.find(u"//", 1) : WideString::npos;
    if (P == WideString::npos || P > 254) return S;
    S.erase(P, 1);
  }
}

WideString VolumeIndependentPath(const WideString& Path) {
  const size_t Colon = Path.find(u':');
  if (Colon != WideString::npos) {
    WideString Rest = Path.substr(Colon + 1);
    if (!Rest.empty() && Rest[0] != u'\\') Rest.insert(0, 1, u'\\');
    return Rest;
  }
  if (Path.find(u"\\\\") == WideString::npos) return Path;
  WideString S = Path.substr(2);
  const size_t First = S.find(u'\\');
  if (First == WideString::npos) return u"\\";
  S.erase(0, First + 1);
  const size_t Second = S.find(u'\\');
  if (Second != WideString::npos) return S.substr(Second);
  size_t I = 0;
  while (I < S.size() && S[I] != u'/' && S[I] != u'<' && S[I] != u'>') ++I;
  return u"\\" + S.substr(I);
}

void AddPathPrefixes(const WideString& Path, std::vector<WideString>& List) {
  if (Path == u"\\") {
    List.push_back(u"\\");
    return;
  }
  WideString S = Path;
  if (S.empty() || S.back() != u'\\') S += u'\\';
  for (size_t I = 0; I < S.size(); ++I)
    if (S[I] == u'\\' && I > 1) List.push_back(S.substr(0, I));
}

bool HoldsReservedSelectionChar(const WideString& Name) {
  return Name.find_first_of(u"\\|<>*?:") != WideString::npos;
}
