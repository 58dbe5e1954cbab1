/*
 * Turns what is chosen in the two folder trees into one setting text and back. Writing asks each
 * tree for its items, joins them as comma text and puts a slash between the sides; reading splits
 * at the first slash and hands each list to its tree. A text starting with a colon is converted
 * instead, by looking its entries up on disk under both base folders. No state is kept between
 * calls.
 */
#include "gui/preview/SelectionText.h"

#include "filesystem/SysUtilsW.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxUtils_paths.h"
#include "gui/preview/WvCheckFolder.h"

WideString ItemsToCommaText(const std::vector<WideString>& Items) {
  TElWideStrings L;
  for (const WideString& I : Items) L.Add(I);
  return L.GetCommaText();
}

std::vector<WideString> CommaTextToItems(const WideString& Text) {
  TElWideStrings L;
  L.SetCommaText(Text);
  std::vector<WideString> Out;
  for (int32_t I = 0; I < L.Count(); ++I) Out.push_back(L.Get(I));
  return Out;
}

WideString GetSelectionText(const TWvCheckFolderWBase* Left, const TWvCheckFolderWBase* Right) {
  const bool LeftAll = Left && Left->AllFoldersChecked();
  const bool RightAll = Right && Right->AllFoldersChecked();
  const WideString L = Left ? ItemsToCommaText(Left->GetSelectedFolders()) : WideString();
  const WideString R = Right ? ItemsToCommaText(Right->GetSelectedFolders()) : WideString();
  // A side with an empty list, as a nullptr tree has, does not prevent "*" when the other side is
  // checked throughout.
  if ((LeftAll && (RightAll || R.empty())) || (RightAll && (LeftAll || L.empty()))) return u"*";
  // The slash is written even between two empty sides: "/" reads back as two empty lists, which
  // uncheck the trees, while an empty text leaves them alone.
  return L + u"/" + R;
}

namespace {

// The older form: ":" kind ":" path, repeated; the last path counts only
// when another ":" follows it.
void ConvertOlderForm(const WideString& Text, const WideString& LeftBase, const WideString& RightBase,
                      bool Subfolders, std::vector<WideString>& LeftItems, std::vector<WideString>& RightItems) {
  struct TEntry {
    WideChar Kind;
    WideString Path;
  };
  std::vector<TEntry> Entries;
  WideString S = Text;
  // The colon that ends a path stays in S because it also opens the next entry: ":k:a:k:b:" yields
  // a, leaves ":k:b:", yields b and stops at ":".
  while (S.size() > 3 && S[0] == u':' && S[2] == u':') {
    const WideChar Kind = S[1];
    S.erase(0, 3);
    const size_t Next = S.find(u':');
    if (Next == WideString::npos) break;
    Entries.push_back({Kind, S.substr(0, Next)});
    S.erase(0, Next);
  }
  // Each entry is tried under both bases, so a path that exists on both sides is added to both
  // lists.
  for (int Side = 0; Side < 2; ++Side) {
    const WideString& Base = Side == 0 ? LeftBase : RightBase;
    std::vector<WideString>& Items = Side == 0 ? LeftItems : RightItems;
    WideString Names;
    for (const TEntry& E : Entries) {
      WideString Rel = E.Path;
      for (WideChar& C : Rel)
        if (C == u'\\') C = u'/';
      const WideString Full = NormalizePathW(Base + u"/" + Rel);
      WideString Item = NormalizePathW(u"/" + Rel);
      for (WideChar& C : Item)
        if (C == u'/') C = u'\\';
      // With Subfolders off, neither branch takes a folder, so folder entries are dropped.
      if (Subfolders && DirectoryExistsW(Full)) {
        // Kind is compared with the character code 2, not the digit "2".
        Items.push_back(Item + (E.Kind == 2 ? u"*?" : u"*"));
      } else if (FileExistsW(Full) && !DirectoryExistsW(Full)) {
        if (!Names.empty()) Names += u'|';
        Names += Full.substr(Full.rfind(u'/') + 1);
      }
    }
    // Files share one item for the root: a.txt and b.txt become "\<a.txt|b.txt>".
    if (!Names.empty()) Items.push_back(u"\\<" + Names + u">");
  }
}

}  // namespace

bool SplitSelectionText(const WideString& Text, const WideString& LeftBase, const WideString& RightBase,
                        bool Subfolders, std::vector<WideString>& LeftItems, std::vector<WideString>& RightItems) {
  LeftItems.clear();
  RightItems.clear();
  if (Text.empty()) return false;
  if (Text[0] == u':') {
    ConvertOlderForm(Text, LeftBase, RightBase, Subfolders, LeftItems, RightItems);
    return true;
  }
  const size_t Slash = Text.find(u'/');
  if (Slash == WideString::npos) return false;
  LeftItems = CommaTextToItems(Text.substr(0, Slash));
  RightItems = CommaTextToItems(Text.substr(Slash + 1));
  return true;
}

void ApplySelectionText(const WideString& Text, TWvCheckFolderWBase* Left, TWvCheckFolderWBase* Right,
                        const WideString& LeftBase, const WideString& RightBase, bool Subfolders) {
  std::vector<WideString> L, R;
  // On false the trees keep their present checks.
  if (!SplitSelectionText(Text, LeftBase, RightBase, Subfolders, L, R)) return;
  if (Left) Left->SetSelectedFolders(L);
  if (Right) Right->SetSelectedFolders(R);
}
