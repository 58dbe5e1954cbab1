// FindThem: one folder of one side listed through the side's traverser into a
// sorted list of DirType items, with name decoding, the side's name rule, the
// masks and the selection, stored forms merged, and unreadable folders
// collected rather than ending the run.
#include <exception>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"

namespace {
int32_t CompareItems(const DirType& A, const DirType& B) { return CompareListingNames(A.Name, B.Name); }

// The folder a side's listing of Path lists.
WideString ListedFolder(const WideString& Path) {
  WideString Folder = Path;
  if (!Folder.empty() && Folder.back() == u'\\') Folder.pop_back();
  return Folder;
}
// Network browsing folders are never listed.
bool IsNetworkBrowsingRoot(const WideString& Path) {
  const WideString Root = ExtractVolumeOrHostW(Path);
  return Root == u"/automount/Servers" || Root == u"/Network";
}

// Callers test On first, so that a run without the trace builds no text for
// it.
void Trace(bool On, const std::string& Text) {
  if (On && RunLogOpen()) (void)RunLog().WriteLn(Text);
}

// NAME~1.EXT short aliases sort first behind a leading character 1.
void MarkShortAliasName(DirType& Item) {
  const WideString& N = Item.Name;
  if (N.size() < 2 || N.size() > 12 || N[0] == u'\x01' || (Item.Attributes & faDirectory) ||
      (Item.NameFlags & 0x4000))
    return;
  const size_t t = N.find(u'~');
  const size_t d = N.find(u'.');
  if (t == WideString::npos || d == WideString::npos) return;
  // 1-based: t+2 <= d <= 9
  if (!(t + 1 + 2 <= d + 1 && d + 1 <= 9)) return;
  if (t + 1 >= N.size() || N[t + 1] < u'0' || N[t + 1] > u'9') return;
  Item.Name.insert(Item.Name.begin(), u'\x01');
  Item.NameFlags |= 0x4000;
}
// The program option "RemoveFromFileNames": a right-side file whose name
// holds one of Texts is listed under its name without them, so that it pairs
// with the left name, and keeps its name on disk as its stored name, marked
// by nf2TextsRemoved (the run addresses the file by that name). A name that
// would then be empty or equal another item's stays as it is, so two items
// never become one. True when a name changed.
bool RemoveConfiguredTexts(TDirList& List, const std::vector<WideString>& Texts) {
  const auto Before = [](const WideString& A, const WideString& B) { return CompareListingNames(A, B) < 0; };
  std::set<WideString, decltype(Before)> Names(Before);
  for (const auto& Item : List) Names.insert(Item->Name);
  bool Changed = false;
  for (auto& Item : List) {
    if ((Item->Attributes & faDirectory) || (Item->NameFlags2 & 0x7FF0200u) || (Item->NameFlags & 0x718u)) continue;
    WideString Short = Item->Name;
    for (const WideString& Text : Texts) {
      if (Text.empty()) continue;
      for (size_t At = Short.find(Text); At != WideString::npos; At = Short.find(Text, At)) Short.erase(At, Text.size());
    }
    if (Short == Item->Name || Short.empty() || Names.count(Short)) continue;
    if (Item->StoredName.empty()) Item->StoredName = Item->Name;
    Names.insert(Short);
    Item->Name = Short;
    Item->NameFlags2 |= nf2TextsRemoved;
    Changed = true;
  }
  return Changed;
}
}  // namespace

uint32_t tSyncProfilePrep::ListingAttrMask(bool IsRight) const {
  // Folders are left out where the side is listed flat.
  if ((!Subfolders || (IsRight && FlatRightSide)) && !VersioningFolderInside) return static_cast<uint32_t>(-17);
  return 0xFFFFFFFFu;
}

bool tSyncProfilePrep::ReadsAhead(const tNxFolderTraverse& Traverser) {
  // Only the local traverser itself: a class derived from it may list in
  // its own way.
  return typeid(Traverser) == typeid(tNxWindowsFolderTraverse);
}

void tSyncProfilePrep::ListAhead(tNxFolderTraverse& Traverser, const WideString& Path, bool IsRight,
                                 const WideString& Mask, bool AllLevels) {
  if (!ReadsAhead(Traverser) || IsNetworkBrowsingRoot(Path)) return;
  auto* Local = static_cast<tNxWindowsFolderTraverse*>(&Traverser);
  // A walk into subfolders lets the readers ask for those ahead too, in the
  // order the walk enters them (the order of its sorted listings).
  const bool EntersSubfolders = Subfolders && !(IsRight && FlatRightSide) && !StatisticsVerification;
  Local->ListAhead(NormalizePathW(ListedFolder(Path) + u"/" + Mask), ListingAttrMask(IsRight),
                   EntersSubfolders ? &CompareListingNames : nullptr, AllLevels);
}

void tSyncProfilePrep::ListsAloneAhead(tNxFolderTraverse& Traverser) {
  if (auto* Local = dynamic_cast<tNxWindowsFolderTraverse*>(&Traverser)) Local->SetListsAlone(true);
}

void tSyncProfilePrep::DropListingsAhead() {
  for (tNxFolderTraverse* T : {LeftTraverser.get(), RightTraverser.get()})
    if (auto* Local = dynamic_cast<tNxWindowsFolderTraverse*>(T)) Local->DropListingsAhead();
}

int32_t tSyncProfilePrep::FindThem(std::unique_ptr<TDirList>& List, const WideString& Path, bool IsRight,
                                   const WideString& RelFolder, bool FolderMasksApply, bool& Incomplete,
                                   tNxFolderTraverse& Traverser, bool UseCache, int32_t& FileCount,
                                   int32_t& FolderCount, bool IsRemoteSide, bool& ListingFailed, bool TopLevel,
                                   bool Recurse, int32_t MaxAttempts, bool ReportErrors, bool& VersioningFolderSeen,
                                   bool& DotsSeen, const WideString& Mask) {
  SetCheckPoint("FindThem");
  ListingFailed = false;
  VersioningFolderSeen = false;
  Traverser.CacheAllowed = UseCache;
  List = std::make_unique<TDirList>();
  const bool T = ListingTrace;
  bool DecodedHere = false;

  const uint32_t AttrMask = ListingAttrMask(IsRight);
  const WideString Folder = ListedFolder(Path);
  if (IsNetworkBrowsingRoot(Path)) return 0;
  const bool LogFolderHere = !LogFolder.empty() && SameListingName(Folder, LogFolder) ;
  WideString LogName = LogFileName;
  {
    const size_t Slash = LogName.rfind(u'/');
    if (Slash != WideString::npos) LogName.erase(0, Slash + 1);
  }
  const WideString ListPath = NormalizePathW(Folder + u"/" + Mask);
  if (T) Trace(T, " Calling FindFirst(" + WideToUtf8(DisplayPath(ListPath)) + ")");

  PDirType Item = nullptr;
  // A traverser that raises (a cut-off remote listing) leaves the entry
  // it handed out with this search.
  struct TEntryOnThrow {
    PDirType& Entry;
    int Pending = std::uncaught_exceptions();
    ~TEntryOnThrow() {
      if (std::uncaught_exceptions() > Pending) {
        delete Entry;
        Entry = nullptr;
      }
    }
  } EntryOnThrow{Item};
  int32_t rc = Traverser.FindFirst(ListPath, AttrMask, Item, RelFolder.empty() && TopLevel, false,
                                   Recurse || FreshListing, MaxAttempts, 1);
  SetCheckPoint("FindThA1");
  // A remote top folder that fails for another reason than a missing one
  // gets one more chance in the other passive mode; the mode that worked is
  // kept for later connections.
  if (rc != 0 && RelFolder.empty() && rc != 2 && rc != 3 && rc != 18 && IsRemotePath(Folder)) {
    SetCheckPoint("FindThA5");
    if (Traverser.SwitchToAlternateMode()) {
      SetCheckPoint("FindThA6");
      rc = Traverser.FindFirst(ListPath, AttrMask, Item, RelFolder.empty() && TopLevel, false, Recurse, 2, 1);
      SetCheckPoint("FindThA7");
      if (rc <= 3) {
        TFTPSettings& Side = IsRight ? RightFTPSettings : LeftFTPSettings;
        Side.Passive = !Side.Passive;
      } else {
        (void)Traverser.SwitchToAlternateMode();
      }
      SetCheckPoint("FindThA8");
    }
  }
  if (T) Trace(T, " FindFirst(" + WideToUtf8(DisplayPath(ListPath)) + ")=" + std::to_string(rc));

  const WideString Rule = UsableNameRule(IsRight);
  DirType* Last = nullptr;

  SetCheckPoint("FindTh-B");
  if (rc == 0) {
    // The item count of the mask-filtered case comes from the traverser.
    int32_t rc2 = 0;
    Traverser.LastErrorText.clear();  // only a failure below fills it
    while (rc2 == 0 && Item) {
      if (ItemAlternatives(*Item)) Item->Attachment.reset();
      const WideString& N = Item->Name;
      bool TakenIntoList = false;
      bool Candidate = true;
      if (N == u"." || N == u"..") {
        DotsSeen = true;
        Candidate = false;
      }
      if (Candidate && LogFolderHere && N == LogName) Candidate = false;
      if (Candidate && (N.find(u'/') != WideString::npos || N.find(u'\0') != WideString::npos)) {
        if (T) Trace(T, "Ignoring filename that contains a path delimiter: " + WideToUtf8(N));
        Candidate = false;
      }
      if (Candidate && VersioningFolderInside && (!UseVersioningTree || RelFolder.empty()) &&
          !VersioningFolderName.empty() && SameListingName(N, VersioningFolderName)) {
        Candidate = false;
        VersioningFolderSeen = true;
      }
      if (Candidate && !N.empty()) {
        const bool IsDir = (Item->Attributes & faDirectory) != 0;
        ++ItemsInCurrentFolder;
        bool Filtered = false, Deselected = false, Skip = false, Merged = false, Accepted = false;
        SetCheckPoint("FindThB1");
        if (!NoDemangle && !(IsRight ? DoNotDecodeRightNames : DoNotDecodeLeftNames) &&
            (Item->NameFlags & 0x798) == 0) {
          if (IsMainThread() && !Unattended && FilenameEncoding && IsRight &&
              (!RedundantEncodingsAsked || RedundantEncodingsRename))
            CheckRedundantEncodings(Folder, *Item, Traverser);
          bool TooSmall = false;
          if (Item->ReadProperties(TooSmall, false, IsRight, IsRight && RemoveParenthesizedVersions, true)) {
            DecodedHere = true;
            if (AutoUnzip && !ZipFilesIndividually && (Item->NameFlags & 0x10)) ZipFilesIndividually = true;
            if (AutoDecrypt && !DecryptRightToLeft && (Item->NameFlags & 0x700)) DecryptRightToLeft = true;
            if (IsRight && ZipFilesIndividually && PartialFileUpdating && (Item->NameFlags2 & 0x200)) {
              // An unfinished transfer: left for the run to remove, never
              // deleted while only listing.
              UnfinishedTransfers.push_back(
                  NormalizePathW(Folder + u"/" + (Item->StoredName.empty() ? Item->Name : Item->StoredName)));
              Skip = true;
            }
          }
          if (TooSmall) Skip = true;
        }
        if (!Rule.empty()) (void)Item->ApplyNamePrefixRule(Rule, IsRight);
        SetCheckPoint("FindThB2");
        if (Skip) {
          Filtered = true;
          if (StatisticsVerification) Item->NameFlags2 = 0x10000001;
        } else if (Selection && Selection->ExcludePathList && Selection->ExcludePathList->Count() > 0 &&
                   !(IsRight && FlatRightSide) &&
                   !Selection->ItemNotExcluded(SlashesToBackslashesW(NormalizePathW(RelFolder + u"/" + N)), false)) {
          // A plain exclusion path (no wildcard: that file, or that folder
          // and all in it) deselects its item as the subfolder selection
          // does, before any mask is asked: the item is not listed, so a
          // mirror keeps it on the destination unless DeleteDeselected,
          // whatever "Ignore Totally" says of the masks.
          if (DeleteDeselected && IsRight == LeftToRight) {
            Item->NameFlags2 |= 0x800;
            Accepted = true;
          } else {
            Deselected = true;
            if (T) Trace(T, WideToUtf8(Item->Name) + ": deselected by an exclusion path.");
            if (StatisticsVerification) Item->NameFlags2 = 0x10000004;
          }
        } else {
          SetCheckPoint("FindThB3");
          bool Excluded = false, Global = false, BuiltIn = false;
          bool ItMatches = true;
          if (Selection)
            ItMatches = Selection->MatchesMasks(Item->Name, HasPathMasks ? NormalizePathW(RelFolder + u"/" + Item->Name) : WideString(), IsDir,
                                                false, &Excluded, &Global, &BuiltIn);
          if (!ItMatches && Excluded && BuiltIn) {
            // Counted once per path whichever side lists it: the run says
            // how many the built-in exclusions left out.
            const WideString Path = NormalizePathW(RelFolder + u"/" + Item->Name);
            std::lock_guard<std::mutex> Guard(BuiltInExcludedLock);
            BuiltInExcluded.insert(Path);
          }
          bool DontCopy = false;
          if (!ItMatches && !IsDir && Excluded)
            DontCopy = !(Global ? GlobalMasksIgnoreTotally : ExcludeMasksIgnoreTotally);
          if (Item->Attributes & faSocket) {
            // A socket is made by the program that listens on it: never
            // copied, never deleted, and said so.
            DontCopy = true;
            if (RunLogOpen())
              (void)RunLog().WriteLn("Sockets are not copied: " +
                                     WideToUtf8(DisplayPath(NormalizePathW(Folder + u"/" + N))));
          }
          if (DontCopy) {
            ItMatches = true;
            Item->NameFlags |= 0x10000;
            ExcludedItemKept = true;
          }
          Accepted = ItMatches;
          if (!FolderMasks.empty()) {
            if (IsDir)
              Accepted = ItMatches || ((ScanWholeTreeForFolderMasks || !FolderMasksApply) && !Excluded);
            else
              Accepted = ItMatches && !FolderMasksApply;
          }
          if (T)
            Trace(T, WideToUtf8(Item->Name) + ": itMatches=" + (ItMatches ? "1" : "0") + ", isDir=" +
                       (IsDir ? "1" : "0") + ", DontCopy=" + (DontCopy ? "1" : "0"));
          if (!Accepted && DeleteNonMatchingMasks && IsRight == LeftToRight) {
            Accepted = true;
            Item->NameFlags2 |= 0x800;
          }
          if (!Accepted) {
            Filtered = true;
            if (T) Trace(T, WideToUtf8(Item->Name) + ": filtered.");
            if (StatisticsVerification) Item->NameFlags2 = 0x10000002;
          } else {
            if (OnlySelected && !(IsRight && FlatRightSide) && Selection) {
              const int32_t Level = Selection->SelectedLevel(Folder, Item->Name, RunLeftPath, RunRightPath, IsDir,
                                                             IsRight, IsRight && !SelectionPathsAsGiven(), true);
              if (Level < 1) {
                if (DeleteDeselected && IsRight == LeftToRight) {
                  Item->NameFlags2 |= 0x800;
                } else {
                  Accepted = false;
                  Deselected = true;
                  if (T) Trace(T, WideToUtf8(Item->Name) + ": deselected.");
                  if (StatisticsVerification) Item->NameFlags2 = 0x10000004;
                }
              }
            }
            if (Accepted && Last && !IsDir && !(Last->Attributes & faDirectory) && Last->Name == Item->Name) {
              SetCheckPoint("FindThB5");
              MarkShortAliasName(*Item);
              PickVersion(*Last, *Item, RelFolder);
              SetCheckPoint("FindThB6");
              Merged = true;
            }
          }
        }
        SetCheckPoint("FindTh-C");
        if (!Merged && (Accepted || StatisticsVerification)) {
          if (T) Trace(T, WideToUtf8(Item->Name) + ": added.");
          MarkShortAliasName(*Item);
          Last = Item;
          // The counts are of the items listed for the run, taken before any
          // row is dropped: the deletion safety rules compare against them.
          if (IsDir)
            ++FolderCount;
          else
            ++FileCount;
          List->emplace_back(Item);
          Item = nullptr;
          TakenIntoList = true;
        } else {
          if (T) Trace(T, WideToUtf8(Item->Name) + ": skipped.");
        }
        if (Filtered || Deselected) {
          Incomplete = true;
          if (Filtered && !StatisticsVerification) {
            if (IsDir)
              ++(IsRight ? RightSkippedFolders : LeftSkippedFolders);
            else
              ++(IsRight ? RightSkippedFiles : LeftSkippedFiles);
          }
        }
      }
      if (!TakenIntoList && Item) Item->Clear();
      rc2 = Traverser.FindNext(Item);
    }
    SetCheckPoint("FindTh-F");
    if (rc2 == 123) rc2 = 18;
    if (rc2 == 18) {
      Traverser.FindClose(Item);
    } else {
      Traverser.FindClose(Item);
      if (!CheckCanceled() && RelFolder != u"\\System Volume Information") {
        // A failure in the middle of a folder (a remote listing's error line
        // among them) is reported with the traverser's own detail.
        const std::string Detail = Traverser.LastErrorText;
        InaccessiblePathTexts->Add(DisplayPath(Path) + u": " + Utf8ToWide(ErrorCodeToText(rc2)) +
                                   (Detail.empty() ? WideString() : u" (" + Utf8ToWide(Detail) + u")"));
        InaccessiblePaths->Add(RelFolder);
        if (T)
          Trace(T, "Listing of " + WideToUtf8(DisplayPath(Path)) + " failed: " + std::to_string(rc2) + " " + Detail);
      }
      ListingFailed = true;
      return 0;
    }
  } else {
    Traverser.FindClose(Item);
    if (CheckCanceled()) {
      ListingFailed = true;
      return 0;
    }
    if (rc == 123) rc = 18;
    // A side that listed dot entries and then reports "not found" for a
    // subfolder has a real problem: never an empty folder.
    const bool LostAfterDots = rc == 2 && !RelFolder.empty() && DotsSeen && Mask == u"*";
    const bool NotFound = rc == 18 || (rc == 2 && !LostAfterDots);
    bool Failure = true;
    if ((!ReportErrors || NotFound) && (!RelFolder.empty() || NotFound) && !LostAfterDots) {
      if (rc == 3 && Traverser.SupportsFolders() && Traverser.FolderExists(Folder, true))
        Failure = true;
      else
        Failure = !(rc == 2 || rc == 3 || rc == 18);
    }
    if (Failure) {
      const std::string Detail = Traverser.LastErrorText;
      if (!RelFolder.empty() && rc != 55) {
        if (RelFolder != u"\\System Volume Information")
          InaccessiblePathTexts->Add(DisplayPath(Path) + u": " + Utf8ToWide(ErrorCodeToText(rc)) + u" " +
                                     Utf8ToWide(Detail));
        InaccessiblePaths->Add(RelFolder);
        ListingFailed = true;
        return 0;
      }
      const WideString Text = u"Error accessing folder " + DisplayPath(Path) + u": " + Utf8ToWide(ErrorCodeToText(rc));
      LastRunResult = Text;
      ResultTextSet = true;
      if (ErrorMessage.empty()) ErrorMessage = Text;
      if (T) Trace(T, WideToUtf8(Text) + " " + Detail);
      NetworkVolumeError = true;
      if (!Unattended) {
        BeforeUserMessage();
        (void)UserMessageW(Text);
      }
      StopRequested = true;
      ErrorFlag = true;
      SetLastError(rc);
    }
  }

  SetCheckPoint("FindTh-H");
  // Where file names carry no encoded times, a time tag marks a kept older
  // version, and one made in the same second as another carries a number.
  // Older versions of a file gone from this side stay versions here.
  if (DecodedHere && !FilenameEncoding) {
    (void)NameSameSecondVersionsAfterTheirFile(*List);
    const int32_t Marked = MarkVersionsWithoutTheirFile(*List);
    if (T && Marked > 0)
      Trace(T, " " + std::to_string(Marked) + " older versions without their file in " +
                   WideToUtf8(DisplayPath(Folder)));
  }
  if (Remove12Versioning) RemoveVersioningTags(*List, Folder, IsRemoteSide);
  if (T) Trace(T, " Sorting " + std::to_string(List->size()) + " files, Right=" + (IsRight ? "1" : "0") +
                      " CaseSensitiveMode=" + (CaseSensitiveMode.load() ? "1" : "0"));
  const bool Sorted = SortListInterruptible(*List, CompareItems, GetCancelFlagPtr());
  if (T) Trace(T, " Sorting " + std::to_string(List->size()) + " files complete.");
  if (!Sorted || StopRequested || CheckCanceled()) return 0;
  if (DecodedHere) DecodedNamesFound = true;
  SetCheckPoint("FindThI0");

  // Stored forms that decode to one name, and leftover split-zip parts.
  if (DecodedHere && List->size() >= 2) {
    TDirList Kept;
    std::unique_ptr<DirType> Prev = std::move((*List)[0]);
    for (size_t k = 1; k < List->size(); ++k) {
      std::unique_ptr<DirType>& Cur = (*List)[k];
      if (!(Prev->Attributes & faDirectory) && !(Cur->Attributes & faDirectory) &&
          CompareListingNames(Prev->Name, Cur->Name) == 0) {
        PickVersion(*Prev, *Cur, RelFolder);
        Cur.reset();
        continue;
      }
      if (Prev->PartNumber == 0) Kept.push_back(std::move(Prev));
      Prev = std::move(Cur);
    }
    if (Prev->PartNumber == 0) Kept.push_back(std::move(Prev));
    *List = std::move(Kept);
  }

  // Resource-fork companions "._NAME" of a listed NAME.
  if (((SplitResourceForks && IsRight) || (IsRight ? RightRemoteListing : LeftRemoteListing)) && List->size() >= 2) {
    std::vector<bool> Companion(List->size(), false);
    for (size_t k = 0; k < List->size(); ++k) {
      const WideString& N = (*List)[k]->Name;
      if (N.rfind(u"._", 0) != 0) continue;
      const WideString Rest = N.substr(2);
      for (size_t o = 0; o < List->size() && !Companion[k]; ++o)
        if (o != k && (*List)[o]->Name == Rest) Companion[k] = true;
    }
    TDirList Kept;
    for (size_t k = 0; k < List->size(); ++k)
      if (!Companion[k]) Kept.push_back(std::move((*List)[k]));
    *List = std::move(Kept);
  }

  if (IsRight) {
    const std::vector<WideString> Texts = RemoveFromFileNamesList();
    if (!Texts.empty() && RemoveConfiguredTexts(*List, Texts) &&
        !SortListInterruptible(*List, CompareItems, GetCancelFlagPtr()))
      return 0;
  }

  SetCheckPoint("FindTh-X");
  const int32_t Result = static_cast<int32_t>(List->size());
  if (T)
    Trace(T, " Result: " + std::to_string(Result) +
                 " RightFilteredFolderCount: " + std::to_string(RightSkippedFolders) +
                 " RightFilteredFileCount: " + std::to_string(RightSkippedFiles) + " LeftFilteredFolderCount: " +
                 std::to_string(LeftSkippedFolders) + " LeftFilteredFileCount: " + std::to_string(LeftSkippedFiles));
  return Result;
}
