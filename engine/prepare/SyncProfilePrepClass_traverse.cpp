// Traverse: one folder level of both sides listed and merged into rows of the
// compared list, with existence, kinds, times, sizes and flags, a first
// action per row, the rows the mode does not need dropped, and the job-part
// resume rules. Recursion and the job-part check are in _recurse.cpp.
#include <algorithm>
#include <string>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncProfilePrepClass_traverse.h"
#include "engine/profile/WorkingNames.h"
#include "filesystem/SyncCacheTraverser.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/UiServices.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"

namespace {

// Frees a level's listing of one side. A local side's entries go back to its
// traverser, whose readers fill them again for the folders still to come.
void ReleaseListing(std::unique_ptr<TDirList>& List, tNxFolderTraverse* Traverser) {
  if (!List) return;
  // The cast gives null for a traverser of another type, and for a null pointer, so only a local
  // side recycles. RecycleEntries needs the list alive and therefore comes before the reset; the
  // null test at the top makes a second release harmless.
  if (auto* Local = dynamic_cast<tNxWindowsFolderTraverse*>(Traverser)) Local->RecycleEntries(*List);
  List.reset();
}

// The UTF-8 bytes of a name (a surrogate pair takes four, any other unit
// above 0x7FF three): the room a row keeps for it.
size_t Utf8Bytes(const WideString& S) {
  // Used for sizing only; nothing is converted. For example "a" (1), é at 0xE9 (2) and a surrogate
  // pair (4) give 7. A surrogate without its partner falls through to the last case and counts
  // three.
  size_t N = 0;
  for (size_t I = 0; I < S.size(); ++I) {
    const WideChar C = S[I];
    if (C < 0x80) {
      N += 1;
    } else if (C < 0x800) {
      N += 2;
    } else if (C >= 0xD800 && C <= 0xDBFF && I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
      N += 4;
      ++I;
    } else {
      N += 3;
    }
  }
  return N;
}

// The merge order: the listing's own order in the case-sensitive mode (only
// exact names pair); otherwise names equal but for the case of Latin-1
// letters pair.
int32_t MergeCompare(const WideString& A, const WideString& B) {
  // MergeLevel steps through both listings by this order, so both must be sorted by it: with
  // another order, a name present on both sides could be passed over on one of them and come out
  // as two one-sided rows.
  if (CaseSensitiveMode.load()) return CompareListingNames(A, B);
  return CompareTextW(A, B);
}

// Takes the item's alternatives list over into the row.
void TakeDetails(TFileListEntry& Row, DirType& Item) {
  // An attachment of another type is left on the item and the row gets no details. The names are
  // copied one by one into a list the row owns, after which the item's attachment is freed.
  if (auto* Alt = dynamic_cast<TDirAlternatives*>(Item.Attachment.get())) {
    auto List = std::make_unique<TElWideStrings>();
    for (int32_t i = 0; i < Alt->List.Count(); ++i) List->Add(Alt->List.Get(i));
    Row.SetFileDetails(std::move(List));
    Item.Attachment.reset();
  }
}

bool IsFolderItem(const DirType& D) { return (D.Attributes & faDirectory) != 0; }

// Same folder path, exactly in the case-sensitive mode.
bool SameFolderPath(const WideString& A, const WideString& B) {
  // Both paths are normalized and lose their closing slashes before the comparison, so "/a/b/"
  // equals "/a/b". The size test keeps the root "/" from becoming empty.
  WideString X = NormalizePathW(A), Y = NormalizePathW(B);
  while (X.size() > 1 && X.back() == u'/') X.pop_back();
  while (Y.size() > 1 && Y.back() == u'/') Y.pop_back();
  return SameNameInCaseMode(X, Y);
}

}  // namespace

// Handles one folder: checks for a stop, lists both sides into L, lets MergeLevel turn the
// listings into rows, frees the listings, then goes into the subfolders and closes with the
// job-part check. An empty RelFolder means the base folders. KeptFile starts as false, while
// Incomplete is only ever raised here, so a caller can gather it over several folders. A return
// before MergeLevel leaves the level without merged rows.
void tSyncProfilePrep::Traverse(const WideString& LeftBase, const WideString& RightBase,
                                const std::string& LeftBaseInRows, const std::string& RightBaseInRows,
                                bool FolderOnLeft, bool FolderOnRight, WideString RelFolder, int32_t Level,
                                bool Recurse, bool OnlySelectedItems, bool FolderMasksApply, bool Deselected,
                                bool& Incomplete, bool& KeptFile, bool AccessErrorMode, bool SkippedSubtree,
                                bool LodestateAllowed) {
  // Start of the level.
  if (IsOutOfTimeWindow(true)) {
    // An earlier error text is kept. This return lies before the line that clears StopRequested,
    // so the stop is still set when the caller looks at it.
    if (ErrorMessage.empty()) ErrorMessage = u"End of Time Window reached.";
    StoppedByTimeWindow = true;
    StopRequested = true;
    return;
  }
  // From here on RelFolder is either empty or starts with a single slash: "a/b" becomes "/a/b" and
  // "//a" becomes "/a". The split into parent and name below and the paths built in FinishRow rely
  // on that form.
  if (!RelFolder.empty() && RelFolder[0] != u'/') RelFolder.insert(RelFolder.begin(), u'/');
  if (RelFolder.size() >= 2 && RelFolder[1] == u'/') RelFolder.erase(1, 1);

  TTraverseLevel L{LeftBase,        RightBase,   LeftBaseInRows, RightBaseInRows, FolderOnLeft,   FolderOnRight,
                   RelFolder,       Level,       Recurse,        OnlySelectedItems, FolderMasksApply, Deselected,
                   Incomplete,      KeptFile,    AccessErrorMode, SkippedSubtree,  LodestateAllowed};
  const bool TopLevel = RelFolder.empty();
  SetCheckPoint("Trav-A" + std::to_string(Level));
  KeptFile = false;
  (void)IOResult();
  if (!CompareList) CompareList = std::make_unique<TCompareList>();
  if (TopLevel) NeverSplitJobs = ReadSettingsString("NeverSplitJobs", "Main") == "1";

  // Real-time complete-folder mode: every folder at most once per run.
  if (FromRealTimeEvents && RealtimeFolderMode) {
    if (!TopLevel) {
      // "/a/b" gives the parent "/a" and the name "b". For "/a" the last slash is at 0, so the
      // parent is empty, which is how rows of the base folder are filed.
      const size_t Slash = RelFolder.rfind(u'/');
      const std::string Parent = WideToUtf8(RelFolder.substr(0, Slash == 0 ? 0 : Slash));
      const std::string Name = WideToUtf8(RelFolder.substr(Slash + 1));
      TFileListEntry* Found = FindRowByFolderAndName(Parent, Name);
      if (!Found) {
        // An event can name a folder whose parent has not been listed, so there is no row for it
        // yet. The row made here says that the folder exists on both sides and needs no action.
        // Its level is one less than Level because it belongs to the parent's listing.
        auto Row = std::make_unique<TFileListEntry>();
        Row->SetBaseFolders(LeftBaseInRows, RightBaseInRows);
        Row->SetFolderAnsi(Parent);
        Row->SetFileNameAnsi(Name);
        Row->FolderLevel = Level - 1;
        Row->Action = cmNot;
        Row->SetLeftIsFolder(true);
        Row->SetRightIsFolder(true);
        Row->SetExistsLeft(true);
        Row->SetExistsRight(true);
        Row->SetLeftDataPresent(true);
        Row->SetRightDataPresent(true);
        Found = Row.get();
        CompareList->push_back(std::move(Row));
        ++RowsAdded;
        ++ItemsExamined;
      }
      // The bit on the folder's row records the visit. It is set before anything is listed, so
      // another event for the same folder returns here.
      if (Found->NameFlags & 0x400000) return;
      Found->NameFlags |= 0x400000;
    } else {
      // The base folder has no row that could carry the mark, so a member flag does the same work.
      if (TopLevelScanned) return;
      TopLevelScanned = true;
    }
  }
  L.CountAtStart = CompareList->size();

  const std::string Title = StatisticsVerification ? "Building File List For Statistics Verification"
                                                   : "Building File List";
  SetCheckPoint("Trav-A-A");
  NotifyPreparationStep(1, StepCount, RowsAdded, Utf8ToWide(Title), true, false, RowsAdded >= 1);
  SetCheckPoint("Trav-A-b");
  if (TopLevel)
    SetStatusText(u"Found: " + Utf8ToWide(std::to_string(RowsAdded)));
  else
    SetStatusTextA(WideToUtf8(RelFolder) + ", Found: " + std::to_string(RowsAdded));
  SetCheckPoint("Trav-A-c");

  // Cleared at each level, so that the test after the listings sees only a stop raised since this
  // point.
  StopRequested = false;
  ItemsInCurrentFolder = 0;
  if (!TopLevel)
    SetCurrentFolder(RelFolder);
  else
    SetCheckPoint("Trav-AAA");
  if (CheckCanceled()) {
    Incomplete = true;
    SetCheckPoint("Trav-AX");
    return;
  }
  SetCheckPoint("Trav-AB");

  // Job parts: where this part resumes.
  L.PastResume = PartResumePath.empty();
  if (!PartResumePath.empty()) PartResumeReached = false;
  // A part with nothing to resume starts at the first folder traversed. When there is a resume
  // point, FinishRow sets PartFirstFolder instead, at the first folder row after that point.
  if (L.PastResume && PartFirstFolder.empty()) PartFirstFolder = RelFolder;

  // A profile that copies both ways never removes what its filters, masks
  // or selection exclude: switched off before anything is listed, so the
  // listing marks no item for removal.
  if (LeftToRight && RightToLeft) {
    DeleteNonMatchingFilters = false;
    DeleteNonMatchingMasks = false;
    DeleteDeselected = false;
  }

  L.LeftFolder = NormalizePathW(LeftBase + u"/" + RelFolder);
  // With a flat right side each left folder is compared with the right base itself: for RightBase
  // "/dst" and RelFolder "/a" that is "/dst", otherwise "/dst/a". A right side listed from the
  // cache keeps the full path even then.
  if (FlatRightSide && !(RightTraverser && RightTraverser->ListedFromCache))
    L.RightFolder = RightBase;
  else
    L.RightFolder = NormalizePathW(RightBase + u"/" + RelFolder);

  // A base folder inside the other side's tree is never listed as part of it.
  if (!TopLevel && (SameFolderPath(RightBase, L.LeftFolder) || SameFolderPath(LeftBase, L.RightFolder))) return;

  if (!LeftTraverser || !RightTraverser)
    throw SyncProfilePrepClass::EPrepException("Internal Error: the traversers are missing");

  // True when exactly one direction is on. In a left-to-right run IsRight == LeftToRight then
  // picks the right side as the destination, in a right-to-left run the left one. With both
  // directions on, neither side counts as source or destination and no cache is used.
  const bool OneWay = LeftToRight != RightToLeft;
  const auto ListSide = [&](bool IsRight, bool UseCache, bool ExpectFolder) -> bool {
    SetCheckPoint((IsRight ? "Trav-Rb" : "Trav-Ra") + std::to_string(Level));
    const bool IsDestination = OneWay && (IsRight == LeftToRight);
    // UseCache = false rules out the destination's cache only; CacheSource still applies to the
    // source side. The repeated listing of an empty remote folder therefore also raises
    // FreshListing.
    const bool CacheHere = (UseCache && IsDestination && CacheDestination) || (OneWay && !IsDestination && CacheSource);
    int32_t& Files = IsRight ? L.RightFiles : L.LeftFiles;
    int32_t& Folders = IsRight ? L.RightFolders : L.LeftFolders;
    // A side may be listed twice in one level, and the whole of these counts is added to the run's
    // totals after the listing, so they start from zero on each call.
    Files = Folders = 0;
    std::unique_ptr<TDirList>& List = IsRight ? L.RightList : L.LeftList;
    int32_t& Count = IsRight ? L.RightCount : L.LeftCount;
    const bool FolderHere = IsRight ? FolderOnRight : FolderOnLeft;
    const bool OtherHttp = IsRight ? LeftIsHttpIndex : RightIsHttpIndex;
    tNxFolderTraverse& T = IsRight ? *RightTraverser : *LeftTraverser;
    const bool IsCache = dynamic_cast<tNxCacheFolderTraverse*>(&T) != nullptr;
    // A folder absent from this side is not listed, unless the cache may
    // hold it from an earlier run.
    if (!FolderHere && !OtherHttp && !(IsCache && T.ListedFromCache)) {
      // An absent folder gives an empty list, not a null one, because MergeLevel dereferences both
      // lists. The other side's items then come out as one-sided rows.
      List = std::make_unique<TDirList>();
      Count = 0;
      SetCheckPoint("Trav-Rx");
      return true;
    }
    bool Failed = false;
    bool& Versions = IsRight ? L.RightVersioningSeen : L.LeftVersioningSeen;
    bool& Dots = IsRight ? L.RightDots : L.LeftDots;
    const bool Expected = FolderHere && ExpectFolder;
    Count = FindThem(List, IsRight ? L.RightFolder : L.LeftFolder, IsRight, RelFolder, FolderMasksApply, Incomplete, T,
                     CacheHere, Files, Folders, IsRight ? RightIsRemote : LeftIsRemote, Failed, TopLevel, Recurse,
                     Expected ? 2 : 1, Expected && !IsCache, Versions, Dots, u"*");
    SetCheckPoint("Trav-Rd");
    (IsRight ? FilesListedRight : FilesListedLeft) += Files;
    (IsRight ? FoldersListedRight : FoldersListedLeft) += Folders;
    // Nothing in this level clears the flag again. One failed side keeps the level from being
    // merged: with a partial listing, items that merely were not read would look missing and could
    // be copied over or deleted.
    if (Failed) L.ListingFailed = true;
    return !Failed;
  };
  // A base folder that cannot be listed ends the traversal of the tree.
  const auto FailTopLevel = [&](bool IsRight) {
    if (IsRight)
      ReportRightPathError(true, AccessErrorMode, RightBase);
    else
      ReportLeftPathError(true, AccessErrorMode, LeftBase);
  };

  const bool RightFirst = RightIsHttpIndex;
  // Both sides at once: a local second side is read on its traverser's own
  // thread while the first is listed here. A second side listed here (a
  // remote one) holds this thread for as long as its server takes: a local
  // first side is read ahead then, its subfolders at every level with it.
  tNxFolderTraverse& FirstSide = RightFirst ? *RightTraverser : *LeftTraverser;
  tNxFolderTraverse& SecondSide = RightFirst ? *LeftTraverser : *RightTraverser;
  // The same condition under which ListSide really lists the second side, apart from its cache
  // case, so no read is started ahead for a folder that ListSide would answer with an empty list.
  if ((RightFirst ? FolderOnLeft : FolderOnRight) || (RightFirst ? RightIsHttpIndex : LeftIsHttpIndex))
    ListAhead(SecondSide, RightFirst ? L.LeftFolder : L.RightFolder, !RightFirst, u"*");
  if (!ReadsAhead(SecondSide) && (RightFirst ? FolderOnRight : FolderOnLeft))
    ListAhead(FirstSide, RightFirst ? L.RightFolder : L.LeftFolder, RightFirst, u"*", true);
  // The listing runs at every level; TopLevel only decides what a failure means. At the top it is
  // reported as a path error, below it the ListingFailed test that follows ends just this folder.
  if (!ListSide(RightFirst, true, true) && TopLevel) {
    FailTopLevel(RightFirst);
    return;
  }
  SetCheckPoint("Trav-B");
  DoProcessMessages();
  SetCheckPoint("Trav-Ba");
  if (CheckCanceled() || L.ListingFailed) {
    Incomplete = true;
    return;
  }
  SetCheckPoint("Trav-Bb");
  if (!ListSide(!RightFirst, true, true) && TopLevel) {
    FailTopLevel(!RightFirst);
    return;
  }
  SetCheckPoint("Trav-Bc");

  // A cached listing is replaced by a real one when the quick change test
  // finds something to copy towards that side.
  SetCheckPoint("Trav-Bd");
  if (CacheDestination && DoubleCheckCacheHoles && !L.ListingFailed) {
    if ((LeftTraverser->ListedFromCache || !FolderOnLeft) && AnyChangeInListings(*L.LeftList, *L.RightList, false)) {
      L.LeftList.reset();
      // ListSide adds the new counts to the totals, so the old ones come off first, while
      // L.LeftFiles still holds them. With a total of 50 of which 10 came from this folder, a new
      // listing of 12 gives 50 - 10 + 12 = 52.
      FilesListedLeft -= L.LeftFiles;
      FoldersListedLeft -= L.LeftFolders;
      (void)ListSide(false, false, false);
    } else if ((RightTraverser->ListedFromCache || !FolderOnRight) &&
               AnyChangeInListings(*L.LeftList, *L.RightList, true)) {
      FilesListedRight -= L.RightFiles;
      FoldersListedRight -= L.RightFolders;
      L.RightList.reset();
      (void)ListSide(true, false, false);
    }
  }
  // A remote folder that lists empty while the other side holds items would
  // delete them there (an Exact Mirror from it, a two-way run whose database
  // knows them). Servers that fail a listing say so in many ways, some of them
  // not at all: such a folder is listed once more, afresh, and only an empty
  // second listing is taken as the folder's content. One that then lists
  // items is a failed listing, and the run deletes nothing on its strength.
  for (const bool IsRight : {false, true}) {
    if (L.ListingFailed || CheckCanceled()) break;
    const bool Remote = IsRight ? RightIsRemote : LeftIsRemote;
    const bool IsDestination = OneWay && (IsRight == LeftToRight);
    const int32_t Other = IsRight ? L.LeftCount : L.RightCount;
    // Only a remote side that is not the destination of a one-way run is listed again, and only
    // when its folder is expected to exist, it came back empty and the other side has items. If
    // both are empty there is nothing to lose.
    if (!Remote || IsDestination || Other == 0 || (IsRight ? L.RightCount : L.LeftCount) != 0 ||
        !(IsRight ? FolderOnRight : FolderOnLeft))
      continue;
    const WideString& Folder = IsRight ? L.RightFolder : L.LeftFolder;
    DetailLine(" Listed empty, listing again: " + WideToUtf8(DisplayPath(Folder)));
    FreshListing = true;
    const bool Listed = ListSide(IsRight, false, true);
    FreshListing = false;
    const int32_t Again = IsRight ? L.RightCount : L.LeftCount;
    // Two ways on: a second empty listing is accepted and the level is merged as it stands, while
    // a failed one has already set ListingFailed in ListSide and ends the level below.
    if (!Listed || Again == 0) continue;
    const WideString Text = DisplayPath(Folder) + u": the folder listed empty, then " +
                            Utf8ToWide(std::to_string(Again)) + u" items; its listing is not trusted";
    WriteRunLogLine(WideToUtf8(Text));
    L.ListingFailed = true;
    // Below the base only this folder is noted as inaccessible and left out, and the run can go on
    // with others. At the base there is nothing else to go on with, so the run gets the text as
    // its result and stops.
    if (!RelFolder.empty()) {
      InaccessiblePathTexts->Add(Text);
      InaccessiblePaths->Add(RelFolder);
    } else {
      LastRunResult = Text;
      ResultTextSet = true;
      if (ErrorMessage.empty()) ErrorMessage = Text;
      StopRequested = true;
      ErrorFlag = true;
    }
  }
  DoProcessMessages();
  SetCheckPoint("TravC1");
  // The last exit before rows are made. Returning here leaves the folder without merged rows, so a
  // doubtful listing cannot lead to a deletion.
  if (StopRequested || CheckCanceled() || L.ListingFailed) {
    Incomplete = true;
    return;
  }
  SetCheckPoint("TravC4");
  DeepestLevel = std::max(DeepestLevel, Level);
  SetCheckPoint("TravC5");
  DetailLine(" Find Files: " + WideToUtf8(DisplayPath(L.LeftFolder)) + " (" + std::to_string(L.LeftCount) + ") and " +
             WideToUtf8(DisplayPath(L.RightFolder)) + " (" + std::to_string(L.RightCount) + ")");
  SetCheckPoint("TravC6");
  if (TopLevel && RelFolder.empty()) {
    TopLevelLeftItems = L.LeftCount;
    TopLevelRightItems = L.RightCount;
    // A side empty at the top has no folder to read below it either (a
    // first copy into an empty folder): the other side's readers ahead may
    // use its processors.
    if (L.RightCount == 0 && L.LeftCount > 0) ListsAloneAhead(*LeftTraverser);
    if (L.LeftCount == 0 && L.RightCount > 0) ListsAloneAhead(*RightTraverser);
  }
  L.RelFolderUtf8 = WideToUtf8(RelFolder);
  SetCheckPoint("Trav-D");
  // Taken right before the merge: the rows that MergeLevel keeps for this folder start at this
  // index in CompareList.
  L.FirstRow = CompareList->size();

  MergeLevel(L);

  // End of the level.
  SetCheckPoint("Trav-E");
  ListedLeft += L.LeftCount;
  ListedRight += L.RightCount;
  DetailLine(" Left Total:" + std::to_string(L.LeftCount) + ", filtered on left: " +
             std::to_string(LeftSkippedFolders) + " folders, " + std::to_string(LeftSkippedFiles) + " files.");
  DetailLine(" Right Total:" + std::to_string(L.RightCount) + ", filtered on right: " +
             std::to_string(RightSkippedFolders) + " folders, " + std::to_string(RightSkippedFiles) + " files.");
  DoProcessMessages();
  SetCheckPoint("Trav-F");
  if (CheckCanceled()) {
    Incomplete = true;
    return;
  }
  SetCheckPoint("Trav-G");
  // Freed before the descent, so a deep tree does not hold the listings of all its parent folders
  // at once. The rows have copied what they need; nothing after this point may use L.LeftList or
  // L.RightList.
  ReleaseListing(L.LeftList, LeftTraverser.get());
  ReleaseListing(L.RightList, RightTraverser.get());
  SetCheckPoint("Trav-I");
  (void)IOResult();
  // Runs started by real-time events enter here even when Recurse is off.
  if (Recurse || FromRealTimeEvents) RecurseSubfolders(L);

  // Runs after the subfolders, and only when this folder's right listing has shown a versioning
  // folder. CountAtStart tells CollectVersions at which row this folder began.
  if (KeepMultipleVersions && UseVersioningFolder && L.RightVersioningSeen && !VersioningFolderName.empty()) {
    const WideString Delim(1, RightTraverser->PathDelimiter());
    CollectVersions(JoinPathW(RelFolder, VersioningFolderName, Delim),
                    JoinPathW(L.RightFolder, VersioningFolderName, Delim), L.RightFolder, L.RelFolderUtf8, true,
                    static_cast<int32_t>(L.CountAtStart), *RightTraverser);
  }
  SetCheckPoint("Trav-J");
  JobPartCheck(L);
  SetCheckPoint("aftTrav" + std::to_string(Level));
  DetailLine("end of Traverse(" + WideToUtf8(RelFolder) + ")");
}

namespace {

// Adds Folder + "/" + Name to a list of at most 100 paths, then "etc." once.
// A local file whose listed status shows blocks for all of its size has no
// holes: the free-space counts take its size; any other file has its blocks
// read again.
bool ListedDense(const DirType& Item) {
  // st_blocks counts units of 512 bytes. A file of 10000 bytes with 24 blocks has 12288 bytes
  // allocated and is dense; with 8 blocks (4096 bytes) it is not. An empty file, or one whose
  // status size differs from the listed size, gives false.
  return !IsFolderItem(Item) && !Item.IsSymLink && Item.CatalogData.st_size > 0 &&
         Item.CatalogData.st_size == Item.Size && Item.CatalogData.st_blocks * 512 >= Item.CatalogData.st_size;
}

void AddBoundedPath(std::vector<WideString>& List, const WideString& Folder, const WideString& Name) {
  // After 250 calls the list holds 101 entries: 100 paths and the closing "etc.". At size 101
  // neither branch applies, so later calls change nothing.
  if (List.size() < 100)
    List.push_back(NormalizePathW(Folder + u"/" + Name));
  else if (List.size() == 100)
    List.push_back(u"etc.");
}

}  // namespace

void tSyncProfilePrep::NoteStaleWorkingFile(const DirType& Item, const WideString& Folder, bool CopiedInto) {
  if (!CopiedInto || Item.IsSymLink || (Item.Attributes & (faDirectory | faFifo | faDevice)) != 0) return;
  // The stored name, where there is one, is what stands on the disk; the path collected here must
  // be the one that can be found again. Nothing is deleted here, the path is only noted.
  const WideString& Listed = Item.StoredName.empty() ? Item.Name : Item.StoredName;
  if (!IsWorkingName(Listed)) return;
  StaleWorkingFiles.push_back(!Folder.empty() && Folder.back() == u'/' ? Folder + Listed : Folder + u"/" + Listed);
}

// Walks both sorted lists with one index each. Each step takes the smaller name, or both when they
// are equal, fills a row from what was taken and hands it to FinishRow, which keeps or drops it.
// Both lists must exist, though they may be empty.
void tSyncProfilePrep::MergeLevel(TTraverseLevel& L) {
  TDirList& Left = *L.LeftList;
  TDirList& Right = *L.RightList;
  size_t i = 0, j = 0;
  std::unique_ptr<TFileListEntry> Row;

  while (i < Left.size() || j < Right.size()) {
    (void)IOResult();
    // FinishRow always empties Row, by moving it into CompareList or into SpareRow. A row still
    // here would be lost at the reset below.
    if (Row) throw SyncProfilePrepClass::EPrepException("Internal Error #3454");
    WideString SkippedName;
    bool HardLink = false, Drop = false;
    SetCheckPoint("Trav-Da");
    DirType* LI = i < Left.size() ? Left[i].get() : nullptr;
    DirType* RI = j < Right.size() ? Right[j].get() : nullptr;
    // An older version whose file is gone pairs with nothing: it stays a
    // version on its side, pruned with its file's versions alone.
    if (LI && (LI->NameFlags2 & kNameFlag2VersionOnly) != 0) {
      ++i;
      continue;
    }
    if (RI && (RI->NameFlags2 & kNameFlag2VersionOnly) != 0) {
      ++j;
      continue;
    }
    // Left "a", "c" against right "b", "c" gives -1 (a, left only), 1 (b, right only) and 0 (c, a
    // pair). A side that has run out always loses, so LI is set whenever c <= 0 and RI whenever c
    // >= 0; the code below dereferences them on that basis.
    int32_t c = !LI ? 1 : (!RI ? -1 : MergeCompare(LI->Name, RI->Name));
    if (!L.Deselected) {
      // Only on a local side this run copies into: a working name on a
      // side it only reads is no working file of its copies.
      if (c <= 0) NoteStaleWorkingFile(*LI, L.LeftFolder, !LeftIsRemote && RightToLeft);
      if (c >= 0) NoteStaleWorkingFile(*RI, L.RightFolder, !RightIsRemote && LeftToRight);
    }
    // The row keeps room for its name in its own allocation.
    const size_t NameRoom = std::max(c <= 0 ? Utf8Bytes(LI->Name) : 0, c >= 0 ? Utf8Bytes(RI->Name) : 0);
    // The memory of a row dropped before serves again where its name fits.
    Row.reset(TFileListEntry::Renew(SpareRow.release(), NameRoom));
    Row->SetPlace(L.LeftBaseInRows, L.RightBaseInRows, L.RelFolderUtf8);
    Row->FolderLevel = L.Level;
    Row->Action = cmUndetermined;
    // Which items took part in this step (counted when the row is dropped).
    DirType* TookLeft = nullptr;
    DirType* TookRight = nullptr;
    bool FiltersOK = true, NotMasked = true, ForceDelete = false;

    if (c == 0) {
      DirType& A = *LI;
      DirType& B = *RI;
      TookLeft = LI;
      TookRight = RI;
      // The item that a deletion would hit: the right one in a left-to-right run, the left one
      // when LeftToRight is off. It is null in a two-way run, so ForceDelete stays false for pairs
      // there.
      DirType* Destination = (LeftToRight && !RightToLeft) ? &B : (!LeftToRight ? &A : nullptr);
      // Each filter is satisfied when either side passes it, and not necessarily the same side for
      // both. A pair is thus not filtered out because just one of its copies fails.
      FiltersOK = (ItemPassesAttributeFilter(A) || ItemPassesAttributeFilter(B)) &&
                  (ItemPassesSizeAndDateFilter(A) || ItemPassesSizeAndDateFilter(B));
      NotMasked = ((A.NameFlags | B.NameFlags) & 0x10000) == 0;
      ForceDelete = Destination && (Destination->NameFlags2 & 0x800) != 0;
      if (!(((FiltersOK || DeleteNonMatchingFilters) && (NotMasked || DeleteNonMatchingMasks)) || ForceDelete)) {
        Drop = true;
        SkippedName = A.Name;
        if (!FiltersOK && NotMasked) AddBoundedPath(FilteredItems, L.RelFolder, A.Name);
      } else {
        // A pair kept only to be deleted shows just its destination side. In a left-to-right run
        // with FiltersOK false, ExistsLeft becomes false and ExistsRight true, so the row reads as
        // an item that the source does not have.
        Row->SetExistsLeft((FiltersOK && NotMasked) || RightToLeft);
        Row->SetExistsRight((FiltersOK && NotMasked) || LeftToRight);
        const bool Share = (B.NameFlags & 0x2000) != 0;
        if (!Share && B.Attachment) {
          TakeDetails(*Row, B);
        } else if (AdjustCase && A.Name != B.Name) {
          auto List = std::make_unique<TElWideStrings>();
          // The details hold the second spelling of the name. In a left-to-right run with
          // RightWasRemote off, the row is named after A further down and the list holds B's name.
          List->Add(RightToLeft != RightWasRemote ? A.Name : B.Name);
          Row->SetFileDetails(std::move(List));
        }
        Row->LeftTime = A.ModificationTime;
        Row->RightTime = B.ModificationTime;
        SetCheckPoint("Trav-Db");
        Row->SetNamesFromDirEntry(RightWasRemote ? B : A, false);
        if (!B.StoredName.empty()) Row->SetStoredName(B.StoredName, true);
        const bool Special = IsInternalName(A.Name);
        Row->SetIsWorkFile(Special);
        Row->Action = (L.Deselected || Special) ? cmNot : cmUndetermined;
        SetCheckPoint("Trav-Dc");
        Row->SetLeftIsFolder(IsFolderItem(A));
        Row->SetRightIsFolder(IsFolderItem(B));
        Row->SetLeftIsSymlink(A.IsSymLink);
        Row->SetRightIsSymlink(B.IsSymLink);
        Row->SetLeftIsFifo((A.Attributes & faFifo) != 0);
        Row->SetRightIsFifo((B.Attributes & faFifo) != 0);
        Row->SetLeftIsDevice((A.Attributes & faDevice) != 0);
        Row->SetRightIsDevice((B.Attributes & faDevice) != 0);
        // One field serves both sides. The right item gives all its bits, the left one only those
        // in nfLeftEntryMask; without the mask a left item's bits could be read as the right
        // item's.
        Row->NameFlags |= B.NameFlags | (A.NameFlags & nfLeftEntryMask);
        SetCheckPoint("Trav-Dd");
        Row->NameFlags2 = A.NameFlags2 | B.NameFlags2;
        Row->LeftAttributes = A.Attributes;
        Row->RightAttributes = B.Attributes;
        Row->ChainSequence = B.ChainSequence;
        Row->ChainId = std::max<int32_t>(B.ChainId, 0);
        Row->ChainOther = B.ChainOther;
        Row->ChainKind = B.ChainKind;
        if (!A.MD5.empty()) Row->SetLeftMD5(A.MD5);
        if (!B.MD5.empty()) Row->SetRightMD5(B.MD5);
        Row->LeftNodeValue = A.NodeValue;
        Row->RightNodeValue = B.NodeValue;

        // Sizes and the existence when listed come before the metadata
        // comparison, which may decide the pair first.
        if (!Row->LeftIsFolder()) Row->LeftSize = A.Size;
        if (!Row->RightIsFolder()) {
          Row->RightSize = B.Size;
          Row->RightListedSize = B.ListedSize;
        }
        // A site that lists no size keeps the local copy's under the
        // option that local copies are current.
        if (HTMLPreferLocalCopy) {
          // A negative size means that none was listed. With a local copy of 500 bytes and -1 from
          // the site, both sides become 500, so the pair shows no size difference.
          if (LeftIsHttpIndex && Row->LeftSize < 0) Row->LeftSize = Row->RightSize;
          if (RightIsHttpIndex && Row->RightSize < 0) Row->RightSize = Row->LeftSize;
        }
        Row->SetLeftDataPresent(Row->ExistsLeft());
        Row->SetRightDataPresent(Row->ExistsRight());
        CompareHardLinks(*Row, A, B, HardLink);
        Row->SetLeftListedDense(ListedDense(A));
        Row->SetRightListedDense(ListedDense(B));
        if (!LeftIsRemote && !RightIsRemote) CompareUnixMetadata(*Row, A, B, L.LeftBase, L.RightBase);
        // Only a folder facing something that is not a folder counts as a type conflict. A symlink
        // facing a file goes on to DecidePairAction without a remark.
        if (Row->LeftIsFolder() != Row->RightIsFolder()) {
          Row->Action = cmConflict;
          const std::string LeftKind = Row->LeftIsFolder()    ? "Left side is a folder, "
                                       : Row->LeftIsSymlink() ? "Left side is a symlink, "
                                                              : "Left side is a file, ";
          const std::string RightKind = Row->RightIsFolder()    ? "right side is a folder."
                                        : Row->RightIsSymlink() ? "right side is a symlink."
                                                                : "right side is a file.";
          Row->SetRemarkAnsi(LeftKind + RightKind);
          ++Conflicts;
          ++TypeConflicts;
          DetailLine("CONFLICT: " + WideToUtf8(Row->GetRelativePathName(false)) + " " + LeftKind + RightKind);
        }
        SetCheckPoint("Trav-De");
        DecidePairAction(*Row, false);
        // A partial-update version whose chain is broken cannot be rebuilt:
        // it counts as missing and the whole file is copied.
        if (LeftToRight && (Row->Action == cmUndetermined || Row->Action == cmNot) && B.ChainId != 0 &&
            B.ChainSequence >= 0 &&
            !CheckIncrementalChain(*Row, B.StoredName.empty() ? B.Name : B.StoredName, L.RelFolder,
                                   Row->GetFileDetails())) {
          // With the right side marked absent, FinishRow counts the item as left-only and leaves
          // its right size out of BytesRight. The test above also takes pairs already judged equal
          // (cmNot), since an equal listing says nothing about the chain.
          Row->SetExistsRight(false);
          Row->SetRightDataPresent(false);
          Row->Action = cmLeftToRight;
          WriteRunLogLine("Incomplete partial incremental chain, copying the whole file: " +
                          WideToUtf8(Row->GetRelativePathName(false)));
        }
        SetCheckPoint("Trav-Df");
        SetMetadataActions(*Row, A, B, L.LeftBase, L.RightBase);
        // Comes last because deletion overrides whatever the comparison and the metadata step
        // chose. The 0x800 bit also keeps FinishRow from counting the row as a difference in a
        // statistics run.
        if (ForceDelete || (DeleteNonMatchingFilters && !FiltersOK) || (DeleteNonMatchingMasks && !NotMasked)) {
          Row->Action = cmDelete;
          Row->NameFlags2 |= 0x800;
        }
        // File pairs with nothing to copy are not kept in the list. They stay when something still
        // needs them: an open file list database, a statistics run, a version clean-up with
        // attached details, or a hard link. SkippedName stays empty, so they are counted as
        // skipped but not named.
        if ((Unattended || MoveFilesMode == tMoveModes::mmMoveNormal) && !Row->LeftIsFolder() &&
            !Row->RightIsFolder() && !FileListDatabaseOpen() && !StatisticsVerification &&
            (!CleanUpVersions || !LeftToRight || !Row->HasAttachment()) &&
            (Row->Action == cmNot || Row->Action == cmUndetermined || Row->Action == cmConflict) && !HardLink)
          Drop = true;
      }
      SetCheckPoint("Trav-Dg");
      ++i;
      ++j;
    } else if (c < 0) {
      DirType& A = *LI;
      TookLeft = LI;
      FiltersOK = ItemPassesAttributeFilter(A) && ItemPassesSizeAndDateFilter(A);
      ForceDelete = (A.NameFlags2 & 0x800) != 0;
      // A left-only item that fails the filters is kept only to be deleted, and only when the run
      // writes to the left. In a left-to-right run it is dropped instead, so the option to delete
      // non-matching items does not touch it on the source.
      if (!(FiltersOK || ((DeleteNonMatchingFilters || ForceDelete) && RightToLeft))) {
        Drop = true;
        SkippedName = A.Name;
        AddBoundedPath(FilteredItems, L.RelFolder, A.Name);
      } else {
        Row->SetExistsLeft(true);
        Row->LeftTime = A.ModificationTime;
        const bool Special = IsInternalName(A.Name);
        Row->SetIsWorkFile(Special);
        Row->SetNamesFromDirEntry(A, false);
        if (!A.StoredName.empty()) Row->SetStoredName(A.StoredName, true);
        Row->SetLeftIsFolder(IsFolderItem(A));
        Row->SetLeftIsSymlink(A.IsSymLink);
        // The missing side takes over the item's kind, so tests that look at either side agree.
        // ExistsRight is not set and still tells that nothing is there.
        Row->SetRightIsSymlink(A.IsSymLink);
        Row->SetLeftIsFifo((A.Attributes & faFifo) != 0);
        Row->SetRightIsFifo((A.Attributes & faFifo) != 0);
        Row->SetLeftIsDevice((A.Attributes & faDevice) != 0);
        Row->SetRightIsDevice((A.Attributes & faDevice) != 0);
        if (DetailsOn())
          DetailLine("Item " + WideToUtf8(A.Name) + " - Unix flags: " + std::to_string(A.CatalogData.st_flags) +
                   ", mode: " + std::to_string(A.CatalogData.st_mode) + ", dwAttr: " + std::to_string(A.Attributes));
        // A cmNot set here or in the lines below is final as far as copying goes: the block that
        // chooses the direction is skipped for such a row. Only the deletion at the end can
        // replace it.
        if (A.IsSymLink && IsRemotePath(L.RightBase)) Row->Action = cmNot;
        Row->NameFlags2 = A.NameFlags2;
        Row->SetRightIsFolder(Row->LeftIsFolder());
        Row->NameFlags |= A.NameFlags;
        Row->LeftAttributes = A.Attributes;
        if (!A.MD5.empty()) Row->SetLeftMD5(A.MD5);
        if (!Row->LeftIsFolder()) Row->LeftSize = A.Size;
        if (A.NameFlags2 & 0x100) Row->RightSize = A.PartialSize;
        Row->LeftNodeValue = A.NodeValue;
        // A folder's link count is commonly 2 or more because of its own entries, so it says
        // nothing about hard links and folders are left out. The flag makes FinishRow register the
        // row by device and inode.
        if (!IsFolderItem(A) && A.CatalogData.st_nlink >= 2) {
          Row->NameFlags |= nfLeftMultiLink;
          HardLink = true;
        }
        Row->SetLeftListedDense(ListedDense(A));
        if (RightIsHttpIndex) AssumeRightWebItem(*Row);
        const bool Share = (Row->NameFlags & 0x2000) != 0;
        if (Share && !ProcessesShares()) Row->Action = cmNot;
        // A size of 0 beside a listed size above 0 is contradictory, so the item is not copied in
        // these modes: LeftSize 0 with ListedSize 500 gives cmNot, while a really empty file with
        // both at 0 is copied.
        if ((RightIsRemote || ZipFilesIndividually || UseZIPPackages) && Row->LeftSize == 0 && A.ListedSize > 0)
          Row->Action = cmNot;
        // The first matching case wins, and the copy comes last so that each exclusion goes before
        // it. In a run that does not copy to the right, the action stays undetermined and
        // FinishRow has it decided.
        if (Row->Action != cmNot) {
          if (L.Deselected || Special || Share)
            Row->Action = cmNot;
          else if (LeaveOneSidedItemsAlone())
            Row->Action = cmNot;
          else if ((Row->LeftIsFolder() && FlatRightSide) || (Row->NameFlags2 & 0x100))
            Row->Action = cmNot;
          else if (LeftToRight)
            Row->Action = cmLeftToRight;
        }
        if (ForceDelete || (DeleteNonMatchingFilters && !FiltersOK)) {
          Row->Action = cmDelete;
          Row->NameFlags2 |= 0x800;
        }
      }
      ++i;
    } else {
      DirType& B = *RI;
      TookRight = RI;
      FiltersOK = ItemPassesAttributeFilter(B) && ItemPassesSizeAndDateFilter(B);
      ForceDelete = (B.NameFlags2 & 0x800) != 0;
      // The mirror image of the left-only case: in a left-to-right run with
      // DeleteNonMatchingFilters, a right-only file that fails the filters stays and gets cmDelete
      // at the end of this branch. In a right-to-left run it is dropped.
      if (!(FiltersOK || ((DeleteNonMatchingFilters || ForceDelete) && LeftToRight))) {
        Drop = true;
        SkippedName = B.Name;
        AddBoundedPath(FilteredItems, L.RelFolder, B.Name);
      } else {
        Row->SetExistsRight(true);
        const bool Share = (B.NameFlags & 0x2000) != 0;
        if (!Share && B.Attachment) TakeDetails(*Row, B);
        Row->RightTime = B.ModificationTime;
        const bool Special = IsInternalName(B.Name);
        Row->SetIsWorkFile(Special);
        Row->SetNamesFromDirEntry(B, false);
        if (!B.StoredName.empty()) Row->SetStoredName(B.StoredName, true);
        Row->NameFlags |= B.NameFlags;
        Row->SetRightIsFolder(IsFolderItem(B));
        Row->SetRightIsSymlink(B.IsSymLink);
        Row->SetLeftIsSymlink(B.IsSymLink);
        if (B.IsSymLink && IsRemotePath(L.LeftBase)) Row->Action = cmNot;
        Row->SetRightIsFifo((B.Attributes & faFifo) != 0);
        Row->SetLeftIsFifo((B.Attributes & faFifo) != 0);
        Row->SetRightIsDevice((B.Attributes & faDevice) != 0);
        Row->SetLeftIsDevice((B.Attributes & faDevice) != 0);
        Row->NameFlags2 = B.NameFlags2;
        Row->SetLeftIsFolder(Row->RightIsFolder());
        Row->RightAttributes = B.Attributes;
        if (!B.MD5.empty()) Row->SetRightMD5(B.MD5);
        Row->RightNodeValue = B.NodeValue;
        if (!IsFolderItem(B) && B.CatalogData.st_nlink >= 2) {
          Row->NameFlags |= nfRightMultiLink;
          HardLink = true;
        }
        Row->SetRightListedDense(ListedDense(B));
        Row->ChainSequence = B.ChainSequence;
        Row->ChainId = std::max<int32_t>(B.ChainId, 0);
        Row->ChainOther = B.ChainOther;
        Row->ChainKind = B.ChainKind;
        if (!Row->RightIsFolder()) {
          Row->RightSize = B.Size;
          Row->RightListedSize = B.ListedSize;
        }
        // The partial size goes to the side that lacks the item, as in the left-only case, though
        // the bit tested here is another one.
        if (B.NameFlags2 & 0x200) Row->LeftSize = B.PartialSize;
        if (LeftIsHttpIndex) AssumeLeftWebItem(*Row);
        if (Share && !ProcessesShares()) Row->Action = cmNot;
        if (LeftIsRemote && Row->RightSize == 0 && B.ListedSize > 0) Row->Action = cmNot;
        // In a left-to-right run a right-only item normally leaves this block undetermined; what
        // happens to it is settled by DecidePairAction in FinishRow.
        if (Row->Action != cmNot) {
          if (L.Deselected || Special || Share)
            Row->Action = cmNot;
          else if (LeaveOneSidedItemsAlone())
            Row->Action = cmNot;
          else if (Row->IsPartialOrKindNegative())
            Row->Action = cmNot;
          else if (RightToLeft)
            Row->Action = cmRightToLeft;
        }
        if (ForceDelete || (DeleteNonMatchingFilters && !FiltersOK)) {
          Row->Action = cmDelete;
          Row->NameFlags2 |= 0x800;
        }
      }
      ++j;
    }
    FinishRow(L, Row, Drop, HardLink, SkippedName, TookLeft, TookRight);
  }
}

// Gives each merged row its last tests in a fixed order: drops by mode, the skipped counts, the
// job-part rules, then either the totals and a place in CompareList or a return to SpareRow. Row
// is empty afterwards in both cases.
void tSyncProfilePrep::FinishRow(TTraverseLevel& L, std::unique_ptr<TFileListEntry>& Row, bool Drop, bool HardLink,
                                 const WideString& SkippedName, const DirType* TookLeft, const DirType* TookRight) {
  SetCheckPoint("Trav-D0");
  (void)IOResult();
  TFileListEntry& R = *Row;
  const bool IsFolder = R.LeftIsFolder() || R.RightIsFolder();
  if (IsFolder) {
    // A remote side without folders can never show one. Marking it as present keeps the folder
    // from looking like something still to be made or missing there.
    if (LeftIsRemote && !R.ExistsLeft() && !LeftTraverser->SupportsFolders()) R.SetExistsLeft(true);
    if (RightIsRemote && !R.ExistsRight() && !RightTraverser->SupportsFolders()) R.SetExistsRight(true);
  }
  // True when the item exists on a side that this run copies from. A folder found only on the
  // right in a left-to-right run gives false and is dropped below, unless a mirror, the database,
  // move detection or another listed exception needs it.
  const bool CopiedFrom = (R.ExistsLeft() && LeftToRight) || (R.ExistsRight() && RightToLeft);
  if (!Drop && IsFolder && !IsExactMirror() && !FileListDatabaseOpen() && !DetectMovedFiles &&
      (Unattended || MoveFilesMode != tMoveModes::mmCopy) && !CopiedFrom && !HardLink)
    Drop = true;
  if (!Drop && !IsFolder && MoveFilesMode != tMoveModes::mmCopy &&
      ((LeftToRight && R.Action != cmLeftToRight) || (RightToLeft && R.Action != cmRightToLeft)))
    Drop = true;
  SetCheckPoint("Trav-D1");
  WideString Skipped = SkippedName;
  if (StatisticsVerification) {
    if (Drop || L.SkippedSubtree) {
      if (R.NameFlags2 == 0) R.NameFlags2 = 0x10000008;
    } else if (R.NameFlags2 >= 0x10000000) {
      Drop = true;
    } else if (R.IsWorkFile()) {
      Drop = true;
      R.NameFlags2 = 0x10000010;
      Skipped = R.GetFileName(false);
    }
  }
  // Under SkippedSubtree even rows that are not dropped count as skipped. A dropped pair adds one
  // to each side. Drops made further down, by the job-part rules or for folders without a source,
  // come after this block and do not enter these counts.
  if (Drop || L.SkippedSubtree) {
    if (!Skipped.empty()) AddBoundedPath(SkippedItems, L.RelFolder, Skipped);
    if (TookLeft) ++((TookLeft->Attributes & faDirectory) ? LeftSkippedFolders : LeftSkippedFiles);
    if (TookRight) ++((TookRight->Attributes & faDirectory) ? RightSkippedFolders : RightSkippedFiles);
    L.Incomplete = true;
  }
  SetCheckPoint("Trav-D2");
  // Set before the job-part rules, so a file that an earlier part has already handled still counts
  // as kept for the folder.
  if (!Drop && !IsFolder) L.KeptFile = true;
  const bool OneSided = R.ExistsLeft() != R.ExistsRight();
  if (StatisticsVerification && !Drop && OneSided) {
    if (R.ExistsLeft())
      ++(IsFolder ? StatLeftOnlyFolders : StatLeftOnlyFiles);
    else
      ++(IsFolder ? StatRightOnlyFolders : StatRightOnlyFiles);
  }

  // Job parts: rows the previous part has done already.
  if (!Drop && !PartResumePath.empty() && !L.PastResume) {
    // The closing slash makes the prefix test compare whole names: with the resume path "/a/b/",
    // folder "a" gives "/a/" and matches, while "ab" gives "/ab/" and does not. The result is that
    // "a" is kept so the traversal can descend, "b" inside it is dropped as done, and rows before
    // either are dropped too.
    const WideString Here = NormalizePathW(L.RelFolder + u"/" + R.GetFileName(false) + u"/");
    if (Here == PartResumePath) {
      Drop = true;
      L.PastResume = true;
      L.ResumeReachedHere = true;
      PartResumeReachedPath = PartResumePath;
      // With the path empty, levels entered after this one start with PastResume true and keep
      // their rows.
      PartResumePath.clear();
      L.InsideResumeFolder = true;
    } else if (PartResumePath.compare(0, Here.size(), Here) == 0) {
      L.PastResume = true;
      L.InsideResumeFolder = true;
    } else {
      Drop = true;
    }
  } else if (!Drop && L.ResumeReachedHere && IsFolder && PartFirstFolder.empty()) {
    PartFirstFolder = NormalizePathW(L.RelFolder + u"/" + R.GetFileName(false));
  }
  // In a folder that holds the resume point or leads to it, files are left to the earlier part
  // even when they sort after that point. Only its remaining subfolders are taken up.
  if (!Drop && L.InsideResumeFolder && !IsFolder) Drop = true;

  SetCheckPoint("Trav-D3");
  if (!Drop && IsFolder && !Lodestate && !ExactMirrorDeletes && !CopiedFrom) Drop = true;
  bool Retain = !Drop;
  // A statistics run lists just folders and one-sided items. A differing pair is not put in the
  // list but goes to the counter in the other branch.
  if (StatisticsVerification) Retain = Retain && (IsFolder || OneSided);
  if (Retain) {
    R.DefaultAction = R.Action;
    // From here on the row treats a symlink as no folder, while the local IsFolder keeps the kind
    // seen before, which the counts below still use.
    if (R.LeftIsSymlink()) R.SetLeftIsFolder(false);
    if (R.RightIsSymlink()) R.SetRightIsFolder(false);
    R.SetLeftDataPresent(R.ExistsLeft());
    R.SetRightDataPresent(R.ExistsRight());
    if (FileListDatabaseOpen() && Lodestate && L.LodestateAllowed && !IsExactMirror()) LodestateDecideRow(R);
    // -1 stands for an unknown total and sticks: 300, then a size of -1, then 200 gives 300, -1,
    // -1.
    const auto AddBytes = [](int64_t& Total, int64_t Size) {
      if (Total < 0 || Size < 0)
        Total = -1;
      else
        Total += Size;
    };
    if (R.ExistsLeft()) AddBytes(BytesLeft, R.LeftSize);
    if (R.ExistsRight()) AddBytes(BytesRight, R.RightSize);
    if (!IsFolder && OneSided && (R.NameFlags & 0x2000) == 0) ++(R.ExistsLeft() ? LeftOnlyFiles : RightOnlyFiles);
    R.SetNotTraversed(false);
    // Only rows still undecided are passed on, so an action chosen in the merge or by
    // LodestateDecideRow is not overwritten.
    if (R.Action == cmUndetermined) DecidePairAction(R, false);
    // The map holds a plain pointer to the row. Moving the unique_ptr into CompareList leaves the
    // row at the same address, but the row must live as long as its entry. The listed item is
    // still valid because the listings are freed only after the merge.
    if ((R.NameFlags & nfLeftMultiLink) && TookLeft)
      LeftHardLinks.emplace(std::make_pair(TookLeft->CatalogData.st_dev, TookLeft->CatalogData.st_ino), &R);
    if ((R.NameFlags & nfRightMultiLink) && TookRight)
      RightHardLinks.emplace(std::make_pair(TookRight->CatalogData.st_dev, TookRight->CatalogData.st_ino), &R);
    CompareList->push_back(std::move(Row));
    ++RowsAdded;
  } else if (StatisticsVerification && R.Action != cmUndetermined && R.Action != cmNot &&
             (R.NameFlags & 0x10000) == 0 && (R.NameFlags2 & 0x800) == 0) {
    // Every difference is counted, but only the first 100 are named: the 101st raises the counter
    // to 101 and adds no path.
    if (++StatisticsDifferences <= 100) AddDifferingFile(R.GetRelativePathName(true));
  }
  // Counts dropped rows as well as kept ones, unlike RowsAdded.
  ++ItemsExamined;
  SetCheckPoint("Trav-D4");
  SpareRow = std::move(Row);  // a dropped row; nullptr when the list took it
}
