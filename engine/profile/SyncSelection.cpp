// tSyncSelection: reading the selection text, the selection levels of paths,
// the mask tests with their parent-folder walk, the include and exclude path
// rules, and the description of a side.
#include "engine/profile/SyncSelection.h"

#include <string>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"  // LogListing, LogSelection
#include "filesystem/NxNiftyClasses_combiners.h"   // RemoveLastFolder
#include "filesystem/SyncFileStuff_displaypaths.h"  // GetURLPathPart
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"

namespace {

// Decides whether a path belongs to a run, from a subfolder selection, include and exclude path
// lists, and masks. Prepare splits the selection text into a left and a right half, and ParseItems
// turns each into four lists that run in parallel by index. SelectedLevel brings a path into the
// same form as those items, searches both sides and then applies the path lists, so Prepare has to
// come first. MatchesMasks answers the separate question of the masks, faster once CompileMasks
// has built the matchers. GetDescription words the parsed items for the user.
const char* TrueFalse(bool B) { return B ? "TRUE" : "FALSE"; }

bool ListingLogOn() { return RunLogOpen() && LogListing.load(); }
// The listing log includes the selection log, so either switch turns these lines on, provided that
// a run log is open.
bool SelectionLogOn() { return RunLogOpen() && (LogListing.load() || LogSelection.load()); }

void ReplaceAll(WideString& S, WideChar From, WideChar To) {
  for (WideChar& C : S)
    if (C == From) C = To;
}

bool StartsWith(const WideString& S, const WideString& Prefix) {
  // An empty prefix fits every text. SelectedLevel relies on this when a base is empty: a rooted
  // path then counts as lying below it.
  return S.size() >= Prefix.size() && S.compare(0, Prefix.size(), Prefix) == 0;
}

bool EndsWith(const WideString& S, WideChar C) { return !S.empty() && S.back() == C; }

// Without one leading "/" or "\".
WideString WithoutLeadingDelimiter(const WideString& S) {
  if (!S.empty() && (S[0] == u'/' || S[0] == u'\\')) return S.substr(1);
  return S;
}

// The last "\"-separated component.
WideString LastComponent(const WideString& S) {
  const size_t P = S.rfind(u'\\');
  return P == WideString::npos ? S : S.substr(P + 1);
}

// "\" + Rest, cleaned, when Rest is empty or does not begin with "\".
WideString RootedBackslashPath(const WideString& Rest) {
  if (!Rest.empty() && Rest[0] == u'\\') return Rest;
  return NormalizePathW(u"\\" + Rest);
}

}  // namespace

// The global mode is read once, here. Fold and NewPathList go by this copy, so a later change of
// the global does not mix two ways of comparing within one object.
tSyncSelection::tSyncSelection() : caseSensitive_(CaseSensitiveMode.load()) {}
tSyncSelection::~tSyncSelection() = default;

WideString tSyncSelection::Fold(const WideString& Text) const {
  // Comparisons in this class are plain ones, so both operands must have gone through Fold;
  // folding just one of them makes equal names differ when case is ignored.
  return caseSensitive_ ? Text : UpperCaseWide(Text);
}

std::unique_ptr<TElWideStrings> tSyncSelection::NewPathList() const {
  auto List = std::make_unique<TElWideStrings>();
  List->SetCaseSensitive(caseSensitive_);
  List->SetDuplicates(TStringList::TDuplicates::dupIgnore);
  List->SetSorted(true);
  return List;
}

void tSyncSelection::ClearLists() {
  // Clearing the items is enough to empty a selection, since SearchSide loops over them and reads
  // the other three lists by the same index; ParseItems clears those itself.
  LeftItems.clear();
  RightItems.clear();
}

// ---- Preparing ----

void tSyncSelection::Prepare(const WideString& FolderMasks, const WideString& SelectionText,
                             const WideString& LeftBase, const WideString& RightBase, bool UseSubfolderSelection,
                             bool ForMatching, bool IgnoreLeftBase, bool IgnoreRightBase) {
  FolderMaskText = FolderMasks;
  LeftBasePath = LeftBase;
  RightBasePath = RightBase;
  UseSelection = UseSubfolderSelection;
  ClearLists();

  const size_t Slash = SelectionText.find(u'/');
  WideString LeftPart = Slash == WideString::npos ? SelectionText : SelectionText.substr(0, Slash);
  WideString RightPart = Slash == WideString::npos ? WideString() : SelectionText.substr(Slash + 1);
  // Folding changes the spelling, so it is done only for matching. SelectedLevel compares with
  // folded queries and needs it when case is ignored; for a description the items keep the user's
  // own spelling.
  if (ForMatching) {
    LeftPart = Fold(LeftPart);
    RightPart = Fold(RightPart);
  }

  auto ItemBase = [](const WideString& Base, bool Ignore) {
    // An empty base tells ParseItems to cut nothing off the items.
    if (Ignore) return WideString();
    WideString B = ExtractVolumeOrHostW(Base);
    ReplaceAll(B, u'/', u'\\');
    return B;
  };
  auto Split = [](const WideString& Part) {
    std::vector<WideString> Texts;
    for (const std::string& Item : SplitCommaText(WideToUtf8(Part))) Texts.push_back(Utf8ToWide(Item));
    return Texts;
  };

  const WideString LeftItemBase = ItemBase(LeftBase, IgnoreLeftBase);
  const WideString RightItemBase = ItemBase(RightBase, IgnoreRightBase);
  if (ListingLogOn()) WriteRunLogLine("Preparing " + WideToUtf8(LeftPart) + ", base=" + WideToUtf8(LeftItemBase));
  ParseItems(Split(LeftPart), LeftItemBase, LeftItems, LeftRecursive, LeftLevel2Marks, LeftFileLists);
  if (ListingLogOn())
    WriteRunLogLine("Preparing " + WideToUtf8(RightPart) + ", base=" + WideToUtf8(RightItemBase));
  ParseItems(Split(RightPart), RightItemBase, RightItems, RightRecursive, RightLevel2Marks, RightFileLists);
}

void tSyncSelection::ParseItems(const std::vector<WideString>& Texts, const WideString& ItemBase,
                                std::vector<WideString>& Items, std::vector<bool>& Recursive,
                                std::vector<bool>& Level2Marks, std::vector<WideString>& FileLists) const {
  Items.clear();
  Recursive.clear();
  Level2Marks.clear();
  FileLists.clear();
  // The base without its trailing "\": an item equal to it is the base
  // folder itself, one that goes on with "\" lies below it.
  WideString Base = ItemBase;
  // A lone "\" keeps its character; it would otherwise become an empty base.
  if (Base.size() > 1 && EndsWith(Base, u'\\')) Base.pop_back();
  const WideString FoldedBase = Fold(Base);
  for (WideString Item : Texts) {
    bool IsRecursive = false, IsMarked = false;
    WideString FileList;
    if (!Item.empty()) {
      // The suffixes are taken off from the end inwards: file list, "?", "*".
      // "\Docs*?<a.txt|b.txt>" leaves the item "\Docs", recursive and marked, with the file list
      // "|a.txt|b.txt|". Another order would leave a suffix inside the folder name.
      const size_t Open = Item.find(u'<');
      if (Open != WideString::npos) {
        // The names stand between "<" and the item's last character (">").
        const size_t First = Open + 1;
        const size_t Last = Item.size() - 1;
        // Bars at both ends let SearchSide look for a whole name as "|name|". The test of Last
        // against First keeps the unsigned subtraction from wrapping when nothing follows "<". An
        // empty "<>" gives "||", which is not empty and so does not mean "no restriction": it
        // matches no name.
        FileList = u"|" + (Last > First ? Item.substr(First, Last - First) : WideString()) + u"|";
        Item.erase(Open);
        if (Item.empty()) continue;  // a file list without a folder selects nothing
      }
      if (EndsWith(Item, u'?')) {
        IsMarked = true;
        Item.pop_back();
        if (Item.empty()) continue;  // "?" alone selects nothing
      }
      if (EndsWith(Item, u'*')) {
        IsRecursive = true;
        Item.pop_back();
      }
      bool BaseRemoved = false;
      if (!Base.empty() && Base != u"\\") {
        const WideString FoldedItem = Fold(Item);
        // The character after the base must be "\" or the item must end there. With the base
        // "\Data", "\Data\Docs" becomes "\Docs", while "\Database" is left whole. Item is indexed
        // by the length of the unfolded Base, so Fold must not change the length of a text.
        if (StartsWith(FoldedItem, FoldedBase) &&
            (FoldedItem.size() == FoldedBase.size() || Item[Base.size()] == u'\\')) {
          Item = RootedBackslashPath(Item.substr(Base.size()));
          BaseRemoved = true;
        }
      }
      // Items outside the base take the same conversion that SelectedLevel gives to paths outside
      // it, so the two remain comparable.
      if (!BaseRemoved) Item = ExtractVolumeOrHostW(Item);
      if (ListingLogOn())
        WriteRunLogLine("Subfolder selection item:" + WideToUtf8(Item) + ", rec:" + TrueFalse(IsRecursive) +
                        ", Files:" + WideToUtf8(FileList));
    }
    // The four lists grow together here, and the "continue" exits above skip all of them; adding
    // to one alone would shift the flags onto the wrong folders.
    Items.push_back(Item);
    Recursive.push_back(IsRecursive);
    Level2Marks.push_back(IsMarked);
    FileLists.push_back(FileList);
  }
}

// ---- Path lists ----

bool tSyncSelection::IsIncludedPath(const WideString& PathIn) const {
  if (!IncludePathList) return false;
  WideString Path = WithoutLeadingDelimiter(PathIn);
  // Climbs from the path to its parents, so one listed folder covers what lies below it: for
  // "\A\B\c.txt" the list is asked for "A\B\c.txt", "A\B" and "A".
  while (!Path.empty()) {
    if (IncludePathList->IndexOf(Path) >= 0) return true;
    if (!RemoveLastFolder(Path, u"\\")) return false;
  }
  return false;
}

bool tSyncSelection::ItemNotExcluded(const WideString& PathIn, bool ParentMasks) const {
  if (!ExcludePathList || ExcludePathList->Count() == 0 || PathIn.empty()) return true;
  const bool Log = ListingLogOn();
  if (Log) WriteRunLogLine("ItemNotExcluded? " + WideToAnsi(PathIn));
  WideString Path = WithoutLeadingDelimiter(PathIn);
  bool Result = true;
  // The number serves the log alone: 1 and 2 are include and exclude rules for the path itself, 3
  // and 4 the same for a parent, 5 a mask on a parent's name, 6 no rule found.
  int32_t Rule = 6;
  if (IncludePathList && IncludePathList->IndexOf(Path) >= 0) {
    Result = true, Rule = 1;
  } else if (ExcludePathList->IndexOf(Path) >= 0) {
    Result = false, Rule = 2;
  } else {
    WideString Parent = Path;
    // The nearest rule decides, so the climb stops at the first hit. With "A" excluded and "A\B"
    // included, "A\B\c" is kept by rule 3 and "A\x" is dropped by rule 4. Where a folder stands in
    // both lists, the include wins because it is asked first.
    while (RemoveLastFolder(Parent, u"\\") && !Parent.empty()) {
      if (IncludePathList && IncludePathList->IndexOf(Parent) >= 0) {
        Result = true, Rule = 3;
        break;
      }
      if (ExcludePathList->IndexOf(Parent) >= 0) {
        Result = false, Rule = 4;
        break;
      }
      int32_t Tag = 0;
      if (ParentMasks && MatchesMaskItems(LastComponent(Parent), u"", ExcludeMasks.get(), Tag, false)) {
        Result = false, Rule = 5;
        break;
      }
    }
  }
  if (Log)
    WriteRunLogLine(std::string("ItemNotExcluded = ") + TrueFalse(Result) + " (" + std::to_string(Rule) + ")");
  return Result;
}

// ---- Masks ----

void tSyncSelection::CompileMasks() {
  // The matchers are built from the lists as they are now, so this has to be called again after
  // the masks change. A missing list gives no matcher, and MatchesList then tests the list
  // directly.
  IncludeMatcher = IncludeMasks ? std::make_unique<TMaskMatcher>(*IncludeMasks) : nullptr;
  ExcludeMatcher = ExcludeMasks ? std::make_unique<TMaskMatcher>(*ExcludeMasks) : nullptr;
}

bool tSyncSelection::MatchesList(const WideString& Name, const WideString& Path, const TMaskList* List,
                                 bool Default, bool* FromProgramWideMask, const TMaskMatcher* Matcher,
                                 bool* FromBuiltInMask) {
  int32_t Tag = 0;
  const bool Hit = Matcher != nullptr && Matcher->MadeFrom(List) ? Matcher->Matches(Name, Path, Tag, Default)
                                                                 : MatchesMaskItems(Name, Path, List, Tag, Default);
  // The tag counts only together with a hit. Both origin flags are written on each call, so after
  // several tests they speak of the last one.
  if (FromProgramWideMask) *FromProgramWideMask = Hit && Tag == MaskOriginProgramWide;
  if (FromBuiltInMask) *FromBuiltInMask = Hit && Tag == MaskOriginBuiltIn;
  return Hit;
}

bool tSyncSelection::MatchesMasks(const WideString& Name, const WideString& Path, bool IsFolder, bool CheckParents,
                                  bool* Excluded, bool* FromProgramWideMask, bool* FromBuiltInMask) const {
  if (FromProgramWideMask) *FromProgramWideMask = false;
  if (FromBuiltInMask) *FromBuiltInMask = false;
  bool IsExcluded = false;
  bool Included;
  // Folders are tested against their own mask text and not against the include masks; an empty
  // text lets every folder pass.
  if (IsFolder)
    Included = FolderMaskText.empty() || MatchesMaskList(Name, Path, FolderMaskText, u"*");
  else
    Included = MatchesList(Name, Path, IncludeMasks.get(), true, FromProgramWideMask, IncludeMatcher.get(),
                           FromBuiltInMask);

  // A folder that failed its own masks is still tested for exclusion when the caller asks for
  // Excluded, so "excluded" can be told from "merely not included".
  if (Included || (IsFolder && Excluded != nullptr && !FolderMaskText.empty())) {
    IsExcluded = MatchesList(Name, Path, ExcludeMasks.get(), false, FromProgramWideMask, ExcludeMatcher.get(),
                             FromBuiltInMask);
    if (IsExcluded) Included = false;
  }

  if (!IsExcluded && CheckParents) {
    WideString Parent = ExcludeTrailingPathDelimW(ExtractFilePathW(Path));
    // Tests the folders above the path by name and by path: for "/A/B/c.txt" first "/A/B", then
    // "/A". The loop leaves at the first exclusion, so the origin flags still describe the mask
    // that hit.
    while (!Parent.empty() && Parent != u"/") {
      const size_t Slash = Parent.rfind(u'/');
      const WideString ParentName = Slash == WideString::npos ? Parent : Parent.substr(Slash + 1);
      IsExcluded =
          MatchesList(ParentName, Parent, ExcludeMasks.get(), false, FromProgramWideMask, ExcludeMatcher.get(),
                      FromBuiltInMask);
      if (IsExcluded) Included = false;
      if (!Included) break;
      const WideString Next = ExcludeTrailingPathDelimW(ExtractFilePathW(Parent));
      // Ends the climb when the path no longer gets shorter; without this the loop would not end.
      if (Next == Parent) break;
      Parent = Next;
    }
  }

  // A path listed by name overrides the masks. The key has no leading "/" and uses "\", so
  // "/Docs/a.txt" is looked up as "DOCS\A.TXT" when case is ignored. Excluded still reports what
  // the masks said, so it can be true although the method returns true.
  if (!Included && IncludePathLookup && IncludePathLookup->Count() > 0 && Path.size() > 1 && Path[0] == u'/') {
    WideString Key = Fold(Path.substr(1));
    ReplaceAll(Key, u'/', u'\\');
    if (IncludePathLookup->IndexOf(Key) >= 0) Included = true;
  }
  if (Excluded) *Excluded = IsExcluded;
  return Included;
}

// ---- Selection levels ----

int32_t tSyncSelection::SearchSide(const TSide& Side, WideString& Query, const WideString& SearchName,
                                   bool IsFolder) const {
  int32_t Level = LevelOutside;
  for (size_t I = 0; I < Side.Items.size(); ++I) {
    WideString Item = Side.Items[I];
    const bool Marked = I < Side.Level2Marks.size() && Side.Level2Marks[I];
    const bool IsRecursive = I < Side.Recursive.size() && Side.Recursive[I];
    const WideString FileList = I < Side.FileLists.size() ? Side.FileLists[I] : WideString();
    // "\" and "" both stand for the base folder.
    if (Item == u"\\" && Query.empty()) Item.clear();
    // Query is the caller's variable: once changed to "" here, it stays so for the remaining
    // items, for the right side and for the path tests after the search.
    if (Query == u"\\" && Item.empty()) Query.clear();

    // The lengths tell which relation is possible: equal means the same folder, a shorter item may
    // be a parent of the query, a longer one may lie below it.
    if (Item.size() == Query.size()) {
      if (Item == Query) {
        // The bars prevent partial hits: "|A.TXT|" is not found in "|DATA.TXT|". An empty
        // SearchName, used for folders and for the name "*", passes any file list.
        const bool FileListed = FileList.empty() || SearchName.empty() || FileList.find(SearchName) != WideString::npos;
        if (IsFolder || FileListed) Level = Marked ? LevelMarked : LevelInside;
      }
    } else if (Item.size() < Query.size()) {
      // The "\" after the item keeps "\Docs" from covering "\Docs2". The file list is not asked
      // here: it restricts the item's own folder, while a recursive item takes its subfolders
      // whole.
      if (!Item.empty() && StartsWith(Query, Item) && (EndsWith(Item, u'\\') || Query[Item.size()] == u'\\') &&
          IsRecursive)
        Level = Marked ? LevelMarked : LevelInside;
    } else if (IsFolder && !Query.empty() && StartsWith(Item, Query) &&
               (Item[Query.size()] == u'\\' || EndsWith(Query, u'\\'))) {
      return LevelInside;  // the folder leads to a selected item
    }
    // LevelInside is final, but after LevelMarked the search goes on, since a later item may still
    // select the same path fully.
    if (Level == LevelInside) break;
  }
  return Level;
}

int32_t tSyncSelection::SelectedLevel(const WideString& PathIn, const WideString& Name, const WideString& ToPrefix,
                                      const WideString& FromPrefix, bool IsFolder, bool Translate, bool RightSide,
                                      bool WithBase) const {
  WideString LeftBase = LeftBasePath, RightBase = RightBasePath;
  WideString Path = PathIn;
  // A remote path is reduced to its path part, and remote bases with it, since the prefix test
  // below would fail against a full URL.
  if (IsRemotePath(Path)) {
    Path = ExcludeTrailingPathDelimW(GetURLPathPart(Path));
    if (IsRemotePath(LeftBase)) LeftBase = GetURLPathPart(LeftBase);
    if (IsRemotePath(RightBase)) RightBase = GetURLPathPart(RightBase);
  }
  for (WideString* Base : {&LeftBase, &RightBase})
    while (Base->size() > 3 && (Base->back() == u'/' || Base->back() == u'\\')) Base->pop_back();

  // A folder without a name is inside at once; neither the selection nor the path lists are asked.
  if (IsFolder && Name.empty()) return LevelInside;

  WideString Query;
  if (IsFolder)
    Query = Fold(Path.empty() ? u"/" + Name : JoinPathW(Path, Name, u"/"));
  else
    Query = Fold(Path);
  // ToPrefix is folded as well, because Query has been folded already and the result is compared
  // with folded items.
  if (Translate) {
    const WideString From = Fold(FromPrefix);
    if (StartsWith(Query, From)) Query = NormalizePathW(Fold(ToPrefix) + u"/" + Query.substr(From.size()));
  }
  // The comparison goes by length, so a trailing "/" would make the same folder look like a longer
  // path. A root "/" becomes "", which SearchSide treats as the base folder.
  if (EndsWith(Query, u'/')) Query.pop_back();

  const WideString Base = Fold(RightSide ? RightBase : LeftBase);
  // As in ParseItems, the base must end at a separator: below "/Data", "/Data/Docs" becomes
  // "\Docs", and "/Database" is not cut.
  if (WithBase && StartsWith(Query, Base) &&
      (Query.size() == Base.size() || Query[Base.size()] == u'/' || Query[Base.size()] == u'\\')) {
    Query.erase(0, Base.size());
    ReplaceAll(Query, u'/', u'\\');
    Query = RootedBackslashPath(Query);
  } else {
    ReplaceAll(Query, u'/', u'\\');
    Query = ExtractVolumeOrHostW(Query);
  }

  // Without a subfolder selection every path starts as inside, and the path lists alone decide.
  int32_t Level = LevelInside;
  if (UseSelection) {
    WideString SearchName;
    if (!IsFolder && Name != u"*") SearchName = u"|" + Fold(Name) + u"|";
    Level = SearchSide({LeftItems, LeftRecursive, LeftLevel2Marks, LeftFileLists}, Query, SearchName, IsFolder);
    // The right side is asked unless the left already says inside. Its answer replaces the left
    // one except when it is LevelOutside, so a path marked on the left and inside on the right
    // ends up inside.
    if (Level != LevelInside) {
      const int32_t Right =
          SearchSide({RightItems, RightRecursive, RightLevel2Marks, RightFileLists}, Query, SearchName, IsFolder);
      if (Right != LevelOutside) Level = Right;
    }
    if (SelectionLogOn())
      WriteRunLogLine("SelectedLevel, Path=" + WideToUtf8(Query) + " Name=" + WideToUtf8(Name) +
                      " isFolder=" + WideToUtf8(BoolToYNWide(IsFolder)) + ", searchfname=" + WideToUtf8(SearchName) +
                      ", Result=" + std::to_string(Level));
  }

  const WideString Item = IsFolder ? Query : JoinPathW(Query, Name, u"\\");
  // The include list comes first and can lift a path from outside to inside; the exclude rules
  // then also judge the paths just lifted. A marked path passes both lines unchanged.
  if (Level == LevelOutside && IsIncludedPath(Item)) Level = LevelInside;
  if (Level == LevelInside && !ItemNotExcluded(Item)) Level = LevelOutside;
  return Level;
}

// ---- Description ----

void tSyncSelection::GetDescription(WideString& Text, const WideString& Prefix, const std::vector<WideString>& Items,
                                    const std::vector<bool>& Recursive, const std::vector<bool>& Level2Marks,
                                    const std::vector<WideString>& FileLists) {
  Text.clear();
  for (size_t I = 0; I < Items.size(); ++I) {
    // Marked items are left out of the description. The index tests allow the flag lists to be
    // shorter than Items; a missing entry counts as not set.
    if (I < Level2Marks.size() && Level2Marks[I]) continue;
    WideString Item = Items[I];
    ReplaceAll(Item, u'\\', u'/');
    Item = ExcludeTrailingPathDelimW(Item);
    const bool IsRecursive = I < Recursive.size() && Recursive[I];
    const bool HasFiles = I < FileLists.size() && !FileLists[I].empty();
    const char16_t* Mode = IsRecursive ? (HasFiles ? u"(selected files, plus all subfolders)" : u"(all files and subfolders)")
                                       : (HasFiles ? u"(selected files only)" : u"(all files)");
    Text += JoinPathW(Prefix, Item, u"/") + u" " + Mode + u"\r\n";
  }
}
