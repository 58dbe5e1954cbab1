// Stored forms of one logical file: PickVersion and its two outcomes, the
// alternatives list an item carries, the removal of "-1"/"-2" versioning
// tags, and the collection of older versions from a versioning folder.
#include <set>
#include <string>
#include <vector>

#include "engine/prepare/QuestionGate.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SyncFileStuff_pathvars.h"
#include "filesystem/SyncFileStuff_services.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxMacControls_text.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "filesystem/SyncFileStuff_displaypaths.h"

namespace {
template <typename T>
int32_t Sign(T V) {
  return V > 0 ? 1 : (V < 0 ? -1 : 0);
}
// Looks only at the upper 32 bits, so zero and other small positive values below 4294967296 count
// as no time at all.
bool KnownTime(int64_t T) { return (static_cast<uint64_t>(T) >> 32) != 0; }
// The name the item has on the storage. An empty StoredName means that it is the same as the
// listed name.
WideString StoredOf(const DirType& D) { return D.StoredName.empty() ? D.Name : D.StoredName; }
void Trace(const std::string& Text) {
  if (RunLogOpen()) (void)RunLog().WriteLn(Text);
}

// Moves B's alternatives (if any) to the end of A's; B has none afterwards.
void AppendAlternatives(DirType& A, DirType& B) {
  TElWideStrings* From = ItemAlternatives(B);
  if (!From) return;
  TElWideStrings& To = EnsureAlternatives(A);
  for (int32_t i = 0; i < From->Count(); ++i) To.Add(From->Get(i));
  B.Attachment.reset();
}

// The list holds the stored names of all forms, the current one included. A new list therefore
// starts with A's own name: "x1" and "x2" give both names, not just "x2". Passing the same item
// twice adds its name once.
void AddAlternative(DirType& A, DirType& B) {
  if (!ItemAlternatives(A)) {
    TElWideStrings& L = EnsureAlternatives(A);
    if (&A != &B) L.Add(StoredOf(A));
  }
  ItemAlternatives(A)->Add(StoredOf(B));
  if (&A != &B) AppendAlternatives(A, B);
}

// The order matters. A may get its list from B's names in the first step, and AddAlternative would
// then not add A's own name, hence the call with A twice. All names must be in before Assign
// overwrites A with B's data.
void ReplaceWithNewer(DirType& A, DirType& B) {
  AppendAlternatives(A, B);
  AddAlternative(A, A);
  AddAlternative(A, B);
  DirType::Assign(A, B);
}
}  // namespace

namespace {
// A file whose only tag is a time tag: the form an older version takes on a
// side that stamps its versions.
bool IsBareTimeStampedFile(const DirType& D) {
  return (D.Attributes & faDirectory) == 0 && (D.NameFlags & kNameFlagTimeTag) != 0 &&
         (D.NameFlags & (kNameFlagPackage | kNameFlagEncryptionMask | kNameFlagEncryptedSize)) == 0 &&
         (D.NameFlags2 & (kNameFlag2Partial | kNameFlag2PartialPlain)) == 0;
}
// Makes the sets below treat names as equal exactly when the listing's comparison does, not by
// their plain character codes.
struct ListingNameLess {
  bool operator()(const WideString& A, const WideString& B) const { return CompareListingNames(A, B) < 0; }
};
}  // namespace

// Works in two passes, since a numbered version may be listed before the file it belongs to. The
// sets keep the names as they were before any renaming, so the result does not depend on the order
// of the entries. The list is not sorted again here; the return value tells that names have
// changed.
bool NameSameSecondVersionsAfterTheirFile(TDirList& List) {
  struct Candidate {
    DirType* Item;
    WideString Plain;
  };
  std::vector<Candidate> Numbered;
  std::set<WideString, ListingNameLess> Listed, OwnFiles;
  for (auto& D : List) {
    if ((D->Attributes & faDirectory) != 0) continue;
    Listed.insert(D->Name);
    WideString Plain;
    int32_t Number = 0;
    if (IsBareTimeStampedFile(*D) && SplitSameSecondVersionNumber(D->Name, Plain, Number))
      Numbered.push_back({D.get(), Plain});
    else
      OwnFiles.insert(D->Name);
  }
  bool Renamed = false;
  for (Candidate& C : Numbered) {
    // If another file really bears the numbered name, the number is part of that name and the
    // entry is a version of that file. If nothing is listed under the plain name, there is nothing
    // to attach it to.
    if (OwnFiles.count(C.Item->Name) != 0 || Listed.count(C.Plain) == 0) continue;
    // Keeps the real name on the storage before Name changes; without it the file could no longer
    // be found there.
    if (C.Item->StoredName.empty()) C.Item->StoredName = C.Item->Name;
    C.Item->Name = C.Plain;
    Renamed = true;
  }
  return Renamed;
}

// Goes by Name as it stands now, so an entry renamed by NameSameSecondVersionsAfterTheirFile
// counts under its plain name. Three versions of a file that is gone are all marked, and the
// result is 3.
int32_t MarkVersionsWithoutTheirFile(TDirList& List) {
  std::set<WideString, ListingNameLess> OwnFiles;
  for (const auto& D : List)
    if ((D->Attributes & faDirectory) == 0 && !IsBareTimeStampedFile(*D)) OwnFiles.insert(D->Name);
  int32_t Marked = 0;
  for (auto& D : List)
    if (IsBareTimeStampedFile(*D) && OwnFiles.count(D->Name) == 0) {
      D->NameFlags2 |= kNameFlag2VersionOnly;
      ++Marked;
    }
  return Marked;
}

// Null when the item has no attachment or one of another type, so callers have to test the result.
TElWideStrings* ItemAlternatives(const DirType& D) {
  auto* Alt = dynamic_cast<TDirAlternatives*>(D.Attachment.get());
  return Alt ? &Alt->List : nullptr;
}

// An attachment of another type is replaced by the new list. The returned reference stays valid as
// long as the item keeps this attachment.
TElWideStrings& EnsureAlternatives(DirType& D) {
  if (TElWideStrings* L = ItemAlternatives(D)) return *L;
  auto Alt = std::make_unique<TDirAlternatives>();
  Alt->List.SetSorted(true);
  TElWideStrings& L = Alt->List;
  D.Attachment = std::move(Alt);
  return L;
}

// Merges B into A, which is the entry that survives. A negative comp lets B take A's place,
// anything else keeps A, and the stored names of both go into A's alternatives. Each later
// criterion is asked only while the earlier ones are tied, except the target date, which can
// overrule them. The early returns for zip parts add no alternative.
void tSyncProfilePrep::PickVersion(DirType& A, DirType& B, const WideString& RelFolder) {
  SetCheckPoint("Pick1");
  int32_t comp = CompareFileTimes(A.ModificationTime, B.ModificationTime, true);
  // Within one chain the higher sequence wins: 5 against 7 gives -1, so B. Widening to 64 bits
  // keeps the subtraction from overflowing.
  if (comp == 0 && A.ChainId == B.ChainId) comp = Sign(static_cast<int64_t>(A.ChainSequence) - B.ChainSequence);
  if (comp == 0 && A.ChainId != B.ChainId) {
    comp = Sign(static_cast<int32_t>(A.ChainKind) - B.ChainKind);
    // The operands are swapped on purpose: here the lower ChainOther wins. With 3 in A and 8 in B
    // the difference is 5, so A stays.
    if (comp == 0) comp = Sign(static_cast<int64_t>(B.ChainOther) - A.ChainOther);
  }
  if (comp == 0 && A.Size == B.Size) {
    // Same time and size with a part number means pieces of one split archive, not versions. A
    // whole entry notes the highest part seen: with 2 noted, part 3 raises SplitZipParts to 3.
    if (B.PartNumber > A.SplitZipParts && A.PartNumber == 0) {
      A.SplitZipParts = B.PartNumber;
      return;
    }
    if (A.PartNumber > B.SplitZipParts && B.PartNumber == 0) {
      // The mirrored case: B is the whole entry. It takes over the part count before Assign, so
      // that the count arrives in A along with the rest.
      B.SplitZipParts = A.PartNumber;
      DirType::Assign(A, B);
      return;
    }
    // Two parts, and no whole entry yet: A goes on to stand for the highest number, so parts 4 and
    // 6 leave 6. A lower part needs no change.
    if (B.PartNumber > A.PartNumber && A.PartNumber > 0) {
      A.PartNumber = B.PartNumber;
      return;
    }
    if (B.PartNumber < A.PartNumber && B.PartNumber > 0) return;
  }
  if (comp > 0 && A.Size == B.Size && A.PartNumber > 0) return;
  if (B.PartNumber > 0) {
    try {
      // From here on B is treated as a whole archive of its own: part 4 becomes SplitZipParts 4
      // and PartNumber 0, with the stored name formed for part 0.
      B.StoredName = ZipPartFileName(StoredOf(B), 0);
    } catch (const std::exception&) {
      // not a zip part name after all: keep the name as listed
    }
    B.SplitZipParts = B.PartNumber;
    B.PartNumber = 0;
  }
  // Both creation times must be known, otherwise a missing one would count as very old and decide
  // the matter.
  if (comp == 0 && KnownTime(A.CreationTime) && KnownTime(B.CreationTime))
    comp = CompareFileTimes(A.CreationTime, B.CreationTime, true);
  if (comp == 0 && A.Size != B.Size) {
    if (LeftTraverser) {
      const WideChar D = LeftTraverser->PathDelimiter();
      const WideString P = NormalizePathW(RunLeftPath + D + RelFolder + D + B.Name, D);
      // Asks the left side for the size it has under this name. With A at 500, B at 700 and 500 on
      // the left, A stays. If the left gives no size or a third one, the larger entry wins, here
      // B.
      const int64_t LeftSize = LeftTraverser->GetFileSize(P, false, 0);
      if (LeftSize >= 0) comp = LeftSize == A.Size ? 1 : (LeftSize == B.Size ? -1 : 0);
    }
    if (comp == 0) comp = Sign(A.Size - B.Size);
  }
  if (UseTargetDate) {
    const bool fA = UTCFileTimeToDateTime(A.ModificationTime) <= TargetDate;
    const bool fB = UTCFileTimeToDateTime(B.ModificationTime) <= TargetDate;
    // An entry at or before the target date beats one after it: with the target on 10 May, A from
    // 8 May stays although B is from 12 May. If both are later, a newer B does not displace A. If
    // both are in time, the earlier result holds.
    if (fA != fB || (!fB && CompareFileTimes(B.ModificationTime, A.ModificationTime, true) > 0)) comp = fB ? -1 : 1;
    Trace("prev=" + WideToUtf8(StoredOf(A)) + "=" + (fA ? "Y" : "N") + ", new=" + WideToUtf8(StoredOf(B)) + "=" +
          (fB ? "Y" : "N") + ", comp=" + std::to_string(comp));
  }
  SetCheckPoint("Pick2");
  // A is asked first, so A stays when both carry the flag.
  if (comp == 0) comp = (A.NameFlags & 0x80) ? 1 : ((B.NameFlags & 0x80) ? -1 : 0);
  if (comp == 0) comp = Sign(static_cast<int32_t>(A.ChainKind) - B.ChainKind);
  SetCheckPoint("Pick3");
  if (comp < 0)
    ReplaceWithNewer(A, B);
  else
    AddAlternative(A, B);
  SetCheckPoint("PickX");
}

// Each rename is confirmed by the user, so nothing happens when nobody can be asked. The list
// entries are changed along with the files.
void tSyncProfilePrep::RemoveVersioningTags(TDirList& List, const WideString& Path, bool IsRemoteSide) {
  if (Unattended || !AnybodyMayBeAsked(this)) {
    Trace("Not removing the versioning tags -1 and -2 due to unattended mode.");
    return;
  }
  if (IsRemoteSide) {
    Trace("Removing the versioning tags -1 and -2 only on local storage.");
    return;
  }
  for (auto& Item : List) {
    if (Item->Attributes & 0x58) continue;
    const WideString Name = Item->Name;
    const size_t Dot = Name.rfind(u'.');
    // The extension starts at the last dot: "report-1.txt" splits into "report-1" and ".txt" and
    // becomes "report.txt", while "a-1.tar.gz" has the base "a-1.tar" and is left alone.
    const WideString Ext = Dot == WideString::npos ? WideString() : Name.substr(Dot);
    const WideString Base = Name.substr(0, Name.size() - Ext.size());
    // A name such as "-1.txt" would have nothing left before its extension.
    if (Base.size() <= 2) continue;
    const WideString Tail = Base.substr(Base.size() - 2);
    if (Tail != u"-1" && Tail != u"-2") continue;
    const WideString NewName = Base.substr(0, Base.size() - 2) + Ext;
    const WideString From = NormalizePathW(Path + u"/" + StoredOf(*Item));
    const WideString To = NormalizePathW(Path + u"/" + NewName);
    if (FileExistsW(To)) continue;
    const bool Yes = UserDecisionBox(u"Rename the file\r\n" + Name + u"\r\nto\r\n" + NewName + u"\r\nin folder\r\n" +
                                         Path + u" ?",
                                     true, true, true, -1);
    if (!Yes) {
      // A cancelled question ends the whole run through the list, a plain no only skips this file.
      // Files renamed before that keep their new names.
      if (QuestionCancelled.load()) return;
      continue;
    }
    // RenameFileW never replaces a file that appeared since the test.
    if (RenameFileW(From, To)) {
      Item->Name = NewName;
      // The listed name is now also the name on disk, and a leftover stored name would point to a
      // file that is gone.
      Item->StoredName.clear();
      Trace("Renamed " + WideToUtf8(Name) + " to " + WideToUtf8(NewName));
    } else {
      Trace("Error (" + ErrorCodeToText(GetLastError()) + ") renaming " + WideToUtf8(Name) + " to " +
            WideToUtf8(NewName));
    }
  }
}

// Lists one versioning folder and attaches each version found to the row of its current file, then
// does the same for the subfolders. Rows before FirstRow are not searched, and versions without a
// matching row are ignored.
void tSyncProfilePrep::CollectVersions(const WideString& RelVersionsFolder, const WideString& VersionsFolder,
                                       const WideString& CurrentFolder, const std::string& RowFolder, bool IsRight,
                                       int32_t FirstRow, tNxFolderTraverse& Traverser) {
  // These three are members shared with the rest of the run and are changed only for the FindThem
  // call. Both ways out restore them, before any recursion; otherwise an exception would leave the
  // run with the wrong settings.
  const bool SavedOnlySelected = OnlySelected;
  const bool SavedCopyBackup = CopyBackupFiles;
  const bool SavedNoDecode = DoNotDecodeRightNames;
  OnlySelected = false;
  CopyBackupFiles = true;
  DoNotDecodeRightNames = false;
  std::unique_ptr<TDirList> List;
  bool Incomplete = false, Failed = false, VSeen = false, Dots = false;
  int32_t Files = 0, Folders = 0;
  // The cache is used only when this side is purely a destination, so not in a two-way run.
  const bool UseCache =
      CacheDestination && (IsRight ? (LeftToRight && !RightToLeft) : (RightToLeft && !LeftToRight));
  try {
    (void)FindThem(List, VersionsFolder, IsRight, RelVersionsFolder, false, Incomplete, Traverser, UseCache, Files,
                   Folders, IsRight ? RightIsRemote : LeftIsRemote, Failed, false, false, 1, false, VSeen, Dots, u"*");
  } catch (...) {
    OnlySelected = SavedOnlySelected;
    CopyBackupFiles = SavedCopyBackup;
    DoNotDecodeRightNames = SavedNoDecode;
    throw;
  }
  OnlySelected = SavedOnlySelected;
  CopyBackupFiles = SavedCopyBackup;
  DoNotDecodeRightNames = SavedNoDecode;
  if (!List) return;

  WideString VersionsBase;
  if (UseVersioningTree)
    MakeRelativePath(VersionsBase, VersionsFolder, CurrentFolder, u'/');
  else
    VersionsBase = VersioningFolderName;
  const WideString Delim(1, Traverser.PathDelimiter());

  for (auto& Item : *List) {
    if (Item->Attributes & faDirectory) {
      // All paths grow by the same name, so the versioning folder, the current folder and the row
      // folder keep describing the same place.
      CollectVersions(RelVersionsFolder + u"/" + Item->Name, JoinPathW(VersionsFolder, Item->Name, u"/"),
                      JoinPathW(CurrentFolder, Item->Name, u"/"), RowFolder + "/" + WideToUtf8(Item->Name), IsRight,
                      FirstRow, Traverser);
      continue;
    }
    TFileListEntry* Row = nullptr;
    // A negative FirstRow means from the start. A null CompareList ends the loop before it is
    // used.
    for (size_t r = FirstRow < 0 ? 0 : static_cast<size_t>(FirstRow); CompareList && r < CompareList->size(); ++r) {
      TFileListEntry& E = *(*CompareList)[r];
      if (E.StateFlags & (IsRight ? sfRightIsFolder : sfLeftIsFolder)) continue;
      if (E.GetFolderAnsi() != RowFolder) continue;
      const WideString RowName = E.GetFileName(false);
      if (RowName == Item->Name || IsNumberedBackupName(Item->Name, RowName)) {
        Row = &E;
        break;
      }
    }
    if (!Row) continue;
    bool UseThis = false;
    if (UseTargetDate) {
      const TDateTime tV = UTCFileTimeToDateTime(Item->ModificationTime);
      const TDateTime tE = UTCFileTimeToDateTime(IsRight ? Row->RightTime : Row->LeftTime);
      const TDateTime Tt = TargetDate;
      // The three cases with a target of 10: version 8 replaces a row at 12, being in time;
      // version 8 replaces a row at 5, being the newer of two in time; version 12 replaces a row
      // at 15, being closer when both are late. The row takes over the time of the winner, so the
      // next version is measured against the best one so far.
      UseThis = (tV <= Tt && Tt < tE) || (tE <= Tt && tV <= Tt && tV > tE) || (tV > Tt && tE > Tt && tV < tE);
    }
    if (!Row->GetFileDetails()) {
      auto L = std::make_unique<TElWideStrings>();
      // The row's own stored name goes in first, before a version chosen below can overwrite it.
      L->Add(Row->GetStoredName());
      Row->SetFileDetails(std::move(L));
    }
    TElWideStrings* Details = Row->GetFileDetails();
    if (Details) {
      // An item's alternatives already include its own name, so that name is added separately only
      // when there is no such list.
      if (TElWideStrings* Alt = ItemAlternatives(*Item)) {
        for (int32_t i = 0; i < Alt->Count(); ++i) Details->Add(JoinPathW(VersionsBase, Alt->Get(i), Delim));
      } else {
        Details->Add(JoinPathW(VersionsBase, StoredOf(*Item), Delim));
      }
    }
    if (UseThis) {
      if (IsRight) {
        Row->RightTime = Item->ModificationTime;
        Row->RightSize = Item->Size;
        Row->SetStoredName(JoinPathW(VersionsBase, StoredOf(*Item), Delim), true);
        Row->NameFlags = (Row->NameFlags & 0xE5A000u) | Item->NameFlags;
      } else {
        Row->LeftTime = Item->ModificationTime;
        Row->LeftSize = Item->Size;
        Row->NameFlags |= Item->NameFlags & 0xE5A000u;
      }
      // The earlier decision was based on the replaced time and size, so the action is cleared and
      // decided anew.
      Row->Action = cmUndetermined;
      DecidePairAction(*Row);
    }
  }
}
