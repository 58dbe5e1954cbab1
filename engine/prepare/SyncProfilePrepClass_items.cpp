// Rows of single items and paths across the sides: CheckItemOnBothSides
// fills a row of one item from what the caller knows of one side and probes
// of the other; MakeRelativeTo, AddParentFolderRows and LeftToRightPath
// express paths relative to a base (with ".." rows above it) and map left
// paths onto the right base.
#include <memory>
#include <string>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "filesystem/NxNiftyClasses_combiners.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/WideMasks.h"
#include "filesystem/SysUtilsW.h"

namespace {

// Writes only when On is set and a run log is open, so callers need no check of their own.
void Trace(bool On, const std::string& Text) {
  if (On && RunLogOpen()) (void)RunLog().WriteLn(Text);
}

// Folds only a to z; other letters such as é keep their case. Names compared through this function
// therefore differ if accented letters differ in case.
WideString UpperW(const WideString& S) {
  WideString U = S;
  for (char16_t& C : U)
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - 32);
  return U;
}

// What a local probe of one side found.
struct TProbe {
  bool Exists = false;
  bool Folder = false;
  int64_t Size = -1;
  int64_t Time = 0;
  uint32_t Attributes = 0;
};

TProbe ProbeLocally(const WideString& Base, const WideString& RelPath) {
  TProbe P;
  // GetFileSizeW leaves the attributes in the shared LastFindFirstAttributes, so they must be read
  // before any other file query replaces them.
  P.Size = GetFileSizeW(NormalizePathW(Base + u"/" + RelPath), &P.Time);
  P.Attributes = LastFindFirstAttributes;
  // A size of -2 still means the item exists, just without a usable size. Every negative size is
  // turned into 0 below, so existence has to be settled first.
  P.Exists = P.Size >= 0 || P.Size == -2;
  P.Folder = P.Exists && (P.Attributes & 0x10) != 0;
  if (P.Size < 0) P.Size = 0;
  return P;
}

// One side of a row, for the steps that are the same on both sides.
struct TRowSide {
  // Holds a reference, not a copy: each setter changes the row itself, and the row must outlive
  // this object.
  TFileListEntry& Row;
  bool Right;
  bool Exists() const { return Right ? Row.ExistsRight() : Row.ExistsLeft(); }
  void SetExists(bool V) { Right ? Row.SetExistsRight(V) : Row.SetExistsLeft(V); }
  void SetPresent(bool V) { Right ? Row.SetRightDataPresent(V) : Row.SetLeftDataPresent(V); }
  void SetChanged(bool V) { Right ? Row.SetRightExistenceChanged(V) : Row.SetLeftExistenceChanged(V); }
  void SetFolder(bool V) { Right ? Row.SetRightIsFolder(V) : Row.SetLeftIsFolder(V); }
  int64_t& Time() { return Right ? Row.RightTime : Row.LeftTime; }
  int64_t& Size() { return Right ? Row.RightSize : Row.LeftSize; }
  uint32_t& Attributes() { return Right ? Row.RightAttributes : Row.LeftAttributes; }
  TRowSide Other() const { return {Row, !Right}; }
};

// The mask that finds an item under an encoded stored name: "*" before the
// last "." and at the end (report.txt gives report*.txt*).
WideString EncodedNameMask(const WideString& FileName) {
  // Without a dot one star at the end is enough: README gives README*. The mask is wider than the
  // name, as report*.txt* also finds report_old.txt, so callers still have to compare the names
  // found.
  const size_t Dot = FileName.rfind(u'.');
  if (Dot == WideString::npos) return FileName + u"*";
  return FileName.substr(0, Dot) + u"*" + FileName.substr(Dot) + u"*";
}

// The rename target in the stored form of the item found as Stored.
WideString EncodedRenameTarget(const WideString& Stored, const WideString& FileName, const WideString& Remark) {
  // If the stored name holds the full name, that part alone is exchanged: "report.txt.zip" with
  // target "sales.txt" gives "sales.txt.zip".
  if (Stored.find(FileName) != WideString::npos) return ReplaceTextMatchCaseStrW(Stored, FileName, Remark);
  const size_t Dot = FileName.rfind(u'.');
  const WideString Plain = Dot == WideString::npos ? FileName : FileName.substr(0, Dot);
  // Otherwise base and extension are replaced separately: stored "report_v1.txt" with target
  // "sales.csv" gives "sales_v1.csv". If not even the base is found, the plain target is used.
  if (Plain.empty() || Stored.find(Plain) == WideString::npos) return Remark;
  const size_t RemarkDot = Remark.rfind(u'.');
  WideString Result = ReplaceTextMatchCaseStrW(
      Stored, Plain, RemarkDot == WideString::npos ? Remark : Remark.substr(0, RemarkDot));
  if (Dot != WideString::npos)
    Result = ReplaceTextMatchCaseStrW(Result, FileName.substr(Dot),
                                      RemarkDot == WideString::npos ? WideString() : Remark.substr(RemarkDot));
  return Result;
}

}  // namespace

// Whether Path lies on the drive of Base. Paths of this system have no
// drive letters or shares: only the base itself counts as its drive.
static bool IsOnSameDrive(const WideString& Base, const WideString& Path) {
  // Trailing slashes are dropped so that "/data/" equals "/data", but one character is kept so
  // that the root "/" does not become empty.
  WideString A = Base, B = Path;
  while (A.size() > 1 && A.back() == u'/') A.pop_back();
  while (B.size() > 1 && B.back() == u'/') B.pop_back();
  return UpperW(A) == UpperW(B);
}

bool tSyncProfilePrep::IsItemOnOtherDrive(bool UseLeftBase, const WideString& Name, const WideString& Folder) {
  const WideString& Base = UseLeftBase ? ExpandedLeftBase : ExpandedRightBase;
  const WideString Path = NormalizePathW(Base + u"/" + Folder + u"/" + Name);
  return !IsOnSameDrive(Base, Path);
}

// Fills the known side first, because the probe of the other side consults it to pass on the
// folder bit. IsFolder goes in as the caller's guess and may be set to true by a probe; later
// steps and the counters use the updated value. The return value is true whatever was found.
bool tSyncProfilePrep::CheckItemOnBothSides(TFileListEntry& Row, bool LeftKnown, bool RightKnown, bool ExistsNow,
                                            bool ExistedBefore, bool& IsFolder, const int64_t* Time, int64_t Size,
                                            const WideString& RelFolder, const WideString& FileName,
                                            const WideString& RelPath) {
  // These options can make the stored name or content differ from the plain item. They force a
  // remote probe that the copy direction alone would not ask for.
  const bool NamesMayBeEncoded =
      KeepMultipleVersions || ZipFilesIndividually || EncryptionLevel > 0 || FilenameEncoding;
  const bool ProbeRemoteRight = (PartialFileUpdating || NamesMayBeEncoded) && !UseZIPPackages;
  const bool ProbeRemoteLeft = PartialFileUpdating || (KeepMultipleVersions && !VersioningOnlyRight);
  // Must be saved before the first probe: the value belongs to the caller's item, and a local
  // probe overwrites the shared variable.
  const uint32_t KnownAttributes = LastFindFirstAttributes;
  // These tell "looked and not there" from "not looked at", which the exists bits of the row
  // cannot show. The deletion check in step 6 depends on the difference.
  bool LeftDetermined = false;
  bool RightDetermined = false;

  // A remote side probed through its traverser: exists, folder bit, size
  // and time. Failures count as missing.
  const auto ProbeRemote = [&](bool Right) {
    tNxFolderTraverse* Side = Right ? RightTraverser.get() : LeftTraverser.get();
    tNxFolderTraverse* Ftp = GetFTPTraverser(Side);
    // Without such a traverser nothing is learned: the row is untouched and the side stays
    // undetermined.
    if (!Ftp) return;
    const WideString Path = NormalizePathW((Right ? ExpandedRightBase : ExpandedLeftBase) + u"/" + RelPath, u'/');
    bool Exists = false;
    bool Folder = false;
    bool AsFolder = false;  // found by the folder test: no size
    try {
      // An item that is gone for the caller leaves its kind open, so a folder is looked for first
      // and the file test follows only if none is found.
      if (!ExistsNow && !IsFolder && Side->SupportsFolders() && Side->FolderExists(Path, false)) {
        Exists = Folder = AsFolder = true;
        IsFolder = true;
      } else if (IsFolder) {
        Exists = Folder = AsFolder = Ftp->FolderExists(Path, false);
      } else {
        Exists = Ftp->FileExists(Path, true, 0);
        // FoundAttributes belongs to the FileExists call just made. The file test can turn up a
        // folder; then IsFolder is corrected, and so is the folder bit of the known side if
        // nothing exists there.
        if ((Ftp->FoundAttributes & 0x10) != 0) {
          Exists = Folder = true;
          IsFolder = true;
          const TRowSide Other{Row, !Right};
          if ((Right ? LeftKnown : RightKnown) && !Other.Exists()) TRowSide{Row, !Right}.SetFolder(true);
        }
      }
      if (!Exists) Trace(ListingTrace, "Does not seem to exist: " + WideToUtf8(DisplayPath(Path)));
    } catch (const std::exception& E) {
      Exists = false;
      Trace(ListingTrace, "Checking " + WideToUtf8(DisplayPath(Path)) + "  -> error " + E.what());
    }
    // Defaults for when the traverser can report no entry data: the present time, and size -1,
    // which SizesMatch accepts as equal to any size.
    int64_t FoundTime = DateTimeToFileTimeRaw(NowUTC());
    int64_t FoundSize = -1;
    if (Exists && !AsFolder)
      if (const auto* Transfers = dynamic_cast<const TRemoteTransferSide*>(Ftp))
        Transfers->LastRemoteEntry(FoundTime, FoundSize);
    TRowSide Found{Row, Right};
    Found.SetExists(Exists);
    // For a missing item the size, time and folder bit already in the row are kept.
    if (Exists) {
      Found.SetFolder(Folder);
      Found.Size() = Folder ? 0 : FoundSize;
      Found.Time() = FoundTime;
    }
    (Right ? RightDetermined : LeftDetermined) = true;
  };

  // What the caller knows of one side (steps 1 and 3).
  const auto FillKnown = [&](TRowSide Side) {
    Side.SetExists(ExistsNow);
    Side.SetPresent(ExistsNow);
    Side.SetChanged(true);
    // A null Time leaves the time already in the row.
    if (Time) Side.Time() = *Time;
    Side.Size() = Size;
    Side.Attributes() = KnownAttributes;
    Side.SetFolder(IsFolder);
    // A side without an item takes over the folder bit, so both sides of the row agree on the
    // kind.
    if (!Side.Other().Exists()) Side.Other().SetFolder(IsFolder);
    (Side.Right ? RightDetermined : LeftDetermined) = true;
  };
  // A local side probed by file status (steps 2.1 and 4.3); OtherKnown: the
  // caller's data describe the other side.
  const auto ProbeLocal = [&](TRowSide Side, bool OtherKnown) {
    const TProbe P = ProbeLocally(Side.Right ? ExpandedRightBase : ExpandedLeftBase, RelPath);
    Side.SetExists(P.Exists);
    // Only a hit overwrites the row's data. A miss still counts as determined, because the local
    // probe gave an answer.
    if (P.Exists) {
      Side.Size() = P.Size;
      Side.Time() = P.Time;
      Side.Attributes() = P.Attributes;
      Side.SetFolder(P.Folder);
      if (P.Folder) {
        IsFolder = true;
        if (OtherKnown && !Side.Other().Exists()) Side.Other().SetFolder(true);
      }
    }
    (Side.Right ? RightDetermined : LeftDetermined) = true;
  };

  // 1. What the caller knows of the right side.
  if (RightKnown) FillKnown({Row, true});

  // 2. The left side probed.
  if (!LeftKnown && !Row.ExistsLeft()) {
    // A local side is cheap to ask and is probed at once. A remote one is asked only if the
    // direction, the options, a vanished item or a folder call for it; otherwise LeftDetermined
    // stays false.
    if (!LeftIsRemote) {
      ProbeLocal({Row, false}, RightKnown);
    } else if (LeftToRight || ProbeRemoteLeft || !ExistsNow || IsFolder) {
      ProbeRemote(false);
    }
    Row.SetLeftDataPresent(Row.ExistsLeft());
    // With the item present on the probed side the earlier action is out of date, so it is cleared
    // and decided anew. A rename is the caller's explicit order and survives.
    if (Row.ExistsLeft() && ExistsNow && Row.Action != cmRename) {
      Row.Action = cmUndetermined;
      DecidePairAction(Row);
    }
  }

  // 3. What the caller knows of the left side.
  if (LeftKnown) FillKnown({Row, false});

  // 4. The right side probed.
  if (!RightKnown && !Row.ExistsRight()) {
    // 4.1 Its folder bit.
    if (IsFolder) {
      Row.SetRightIsFolder(true);
    } else if (Row.ExistsLeft() || (LeftKnown && ExistedBefore)) {
      Row.SetRightIsFolder(Row.LeftIsFolder());
    } else {
      // Nothing known so far tells the kind, so the right side itself is asked. An error is logged
      // and treated as "no folder", and the later steps go on from there.
      bool Folder = false;
      try {
        Folder = RightTraverser && RightTraverser->SupportsFolders() &&
                 RightTraverser->FolderExists(NormalizePathW(ExpandedRightBase + u"/" + RelPath), false);
      } catch (const std::exception& E) {
        Trace(ListingTrace, "Checking " + WideToUtf8(DisplayPath(ExpandedRightBase + u"/" + RelPath)) +
                                "  -> error " + E.what());
      }
      Row.SetRightIsFolder(Folder);
      if (Folder) {
        // A folder found here answers the whole question: 4.2 is skipped for folders and 4.3
        // because the side is determined.
        Row.SetExistsRight(true);
        RightDetermined = true;
        if (!Row.ExistsLeft()) IsFolder = true;
      }
    }

    // 4.2 The item under an encoded stored name.
    if (!Row.RightIsFolder() && (FilenameEncoding || ZipFilesIndividually) && RightTraverser) {
      std::unique_ptr<TDirList> List;
      try {
        bool Incomplete = Row.NotTraversed();
        bool ListingFailed = false, VersioningSeen = false, DotsSeen = false;
        int32_t Files = 0, Folders = 0;
        // Lists just the item's folder, narrowed by the mask. The decoded names in the list are
        // then compared with the wanted one, since the mask can let others through.
        FindThem(List, NormalizePathW(ExpandedRightBase + u"/" + RelFolder), true, RelFolder, false, Incomplete,
                 *RightTraverser, CacheDestination && LeftToRight && !RightToLeft, Files, Folders, RightIsRemote,
                 ListingFailed, false, false, 1, false, VersioningSeen, DotsSeen, EncodedNameMask(FileName));
        FilesListedRight += Files;
        FoldersListedRight += Folders;
        Row.SetNotTraversed(Incomplete);
        // Set even if no entry matches, because a completed listing proves the absence and 4.3 is
        // not needed. If FindThem throws, this line is not reached and the plain probe gets its
        // turn.
        RightDetermined = true;
        if (List) {
          const WideString Wanted = UpperW(FileName);
          for (auto& Item : *List) {
            if (!Item || UpperW(Item->Name) != Wanted) continue;
            Row.SetExistsRight(true);
            Row.SetRightDataPresent(true);
            Row.RightSize = Item->Size;
            Row.RightListedSize = Item->ListedSize;
            Row.RightTime = Item->ModificationTime;
            // Flags are added to those already in the row, so what the left side contributed is
            // not lost.
            Row.NameFlags |= Item->NameFlags;
            Row.NameFlags2 |= Item->NameFlags2;
            if ((Item->NameFlags & nfNameFlag13) == 0)
              if (auto* Alt = dynamic_cast<TDirAlternatives*>(Item->Attachment.get())) {
                // The alternative names are copied into the row before the attachment is released;
                // the row owns its own list and does not depend on the directory entry.
                auto Details = std::make_unique<TElWideStrings>();
                for (int32_t i = 0; i < Alt->List.Count(); ++i) Details->Add(Alt->List.Get(i));
                Row.SetFileDetails(std::move(Details));
                Item->Attachment.reset();
              }
          }
        }
      } catch (const std::exception& E) {
        Trace(ListingTrace, "Exception checking right-hand side for " + WideToUtf8(FileName) + ": " + E.what());
      }
    }

    // 4.3 A plain probe of the right side.
    if (!RightDetermined) {
      if (!RightIsRemote) {
        ProbeLocal({Row, true}, LeftKnown);
        // Deleting or renaming needs the name as it is really stored. If the plain name is
        // missing, the folder is searched for an entry that decodes to it.
        if (!Row.ExistsRight() && !DoNotDecodeRightNames && (Row.Action == cmDelete || Row.Action == cmRename) &&
            RightTraverser) {
          // The item may be stored under an encoded name.
          const WideString Mask = EncodedNameMask(FileName);
          PDirType Entry = nullptr;
          int32_t Code = RightTraverser->FindFirst(NormalizePathW(ExpandedRightBase + u"/" + RelFolder + u"/" + Mask),
                                                   63, Entry, false, false, false, 2, 1);
          for (; Code == 0 && Entry; Code = RightTraverser->FindNext(Entry)) {
            if (!MatchesWideMask(Entry->Name, Mask)) continue;
            const WideString Decoded = DirType::GetFileNameAfterRefresh(Entry->Name, false, true, false);
            if (UpperW(Decoded) != UpperW(FileName)) continue;
            // The row takes the stored name, so that the later delete or rename addresses the
            // entry that exists and not the decoded name.
            Row.SetFileName(Entry->Name);
            Row.SetStoredName(Entry->StoredName.empty() ? Entry->Name : Entry->StoredName, true);
            Row.SetExistsRight(true);
            Row.SetRightDataPresent(true);
            Trace(ListingTrace, "Using right-hand file name: " + Row.GetFileNameAnsi(true));
            // 5. The rename target in the same stored form.
            if (Row.Action == cmRename && !Row.GetRemarkAnsi().empty())
              Row.SetRemark(EncodedRenameTarget(Entry->Name, FileName, Row.GetRemark()));
            break;
          }
          // Reached after a match as well as after the last entry, as the loop is left with break
          // and not with return.
          RightTraverser->FindClose(Entry);
        }
      } else if (RightToLeft || ProbeRemoteRight || !ExistsNow || IsFolder) {
        ProbeRemote(true);
      }
    }
    Row.SetRightDataPresent(Row.ExistsRight());
    if (Row.ExistsRight() && ExistsNow && Row.Action != cmRename) {
      Row.Action = cmUndetermined;
      DecidePairAction(Row);
    }
  }

  // 6. A deletion needs the other side's state: where it could not be
  // learned, nothing is deleted now; the next full comparison decides.
  if (Row.Action == cmDelete && ((RightKnown && !LeftKnown && !LeftDetermined) ||
                                 (LeftKnown && !RightKnown && !RightDetermined))) {
    // Logged regardless of ListingTrace, since a requested deletion is being dropped. An example:
    // the left item is gone and the right side is remote without an FTP traverser, so ProbeRemote
    // returned without an answer.
    Trace(true, "Not deleting " + WideToUtf8(RelPath) +
                    ": the state of the other side is unknown; it is left for the next full comparison.");
    // Both fields are changed; otherwise the default would still name the deletion.
    Row.Action = cmNot;
    Row.DefaultAction = cmNot;
  }

  // 7. One-sided rows take the folder bit of their side for both.
  if (Row.ExistsRight() && !Row.ExistsLeft()) Row.SetLeftIsFolder(Row.RightIsFolder());
  if (Row.ExistsLeft() && !Row.ExistsRight()) Row.SetRightIsFolder(Row.LeftIsFolder());

  // 8. Counters.
  if (Row.ExistsRight()) {
    // Runs after all probes, so IsFolder has its final value and each existing side is counted
    // under the right kind.
    ++(IsFolder ? FoldersListedRight : FilesListedRight);
    ++ListedRight;
    if (!Row.ExistsLeft()) ++RightOnlyFiles;
  }
  if (Row.ExistsLeft()) {
    ++(IsFolder ? FoldersListedLeft : FilesListedLeft);
    ++ListedLeft;
    if (!Row.ExistsRight()) ++LeftOnlyFiles;
  }
  return true;
}

// Neither side is declared known, so both are probed unless the row already has them as existing.
// Passing ExistsNow as false makes remote sides be asked in either direction and keeps
// DecidePairAction from being called, so the row's action is not decided anew.
void tSyncProfilePrep::CheckSingleItem(TFileListEntry& Row) {
  bool IsFolder = false;
  // Leading slashes are removed so that the joined path is relative: folder "/docs" and name
  // "a.txt" give "docs/a.txt".
  WideString Folder = Row.GetFolder();
  while (!Folder.empty() && Folder.front() == u'/') Folder.erase(0, 1);
  const WideString Name = Row.GetFileName(true);
  CheckItemOnBothSides(Row, false, false, false, false, IsFolder, nullptr, 0, Folder, Name,
                       Folder.empty() ? Name : Folder + u"/" + Name);
}

// ---- Paths across the sides ----------------------------------------------------------

void tSyncProfilePrep::MakeRelativeLeft(WideString& Result, const WideString& Path, int32_t CountLevels) {
  // The last argument is the side, 0 for left and 1 for right. It matters only when CountLevels
  // lets parent rows be added.
  MakeRelativeTo(Result, Path, RunBasePath(false), LeftTraverser ? LeftTraverser->PathDelimiter() : u'/',
                 CountLevels != 0, 0, 0);
}

void tSyncProfilePrep::MakeRelativeRight(WideString& Result, const WideString& Path, int32_t CountLevels) {
  MakeRelativeTo(Result, Path, RunBasePath(true), RightTraverser ? RightTraverser->PathDelimiter() : u'/',
                 CountLevels != 0, 0, 1);
}

// Climbs from Base one folder per recursion until Path lies below it, and puts one ".." in front
// on each way back. Base "/data/docs" and Path "/data/pics/a.jpg" meet at "/data" after one step
// and give "../pics/a.jpg". Level counts the steps and starts at 0.
void tSyncProfilePrep::MakeRelativeTo(WideString& Result, const WideString& Path, const WideString& Base,
                                      WideChar Delimiter, bool CountLevels, int32_t Level, int32_t Side) {
  if (IsSameOrSubPathW(Path, Base, false)) {
    Result = NormalizePathW(Path.substr(std::min(Base.size(), Path.size())));
    // Rows are added only when this path climbs higher than any before it, so repeated calls for
    // the same level add nothing.
    if (CountLevels && ParentLevelsAboveBase < Level)
      AddParentFolderRows(UpperW(Base) == u"HTTP://" ? Level - 1 : Level, Side);
    return;
  }
  // The fallback: if no common folder turns up, Path comes back unchanged, and the comparison with
  // R below keeps ".." from being put before it at any level.
  Result = Path;
  WideString Parent = ExtractURLFolderPartW(Base);
  // A root is its own parent, and this ends the recursion.
  if (Parent == Base) return;  // a root
  const size_t Scheme = Parent.find(u"://");
  const size_t SchemeAt = Scheme == WideString::npos ? 0 : Scheme + 1;  // counted from 1, 0 for none
  if (!Parent.empty() && Parent.back() == Delimiter && SchemeAt + 2 < Parent.size()) Parent.pop_back();
  WideString R;
  MakeRelativeTo(R, Path, Parent, Delimiter, CountLevels, Level + 1, Side);
  if (R != Path) Result = !R.empty() && R[0] == Delimiter ? u".." + R : u".." + WideString(1, Delimiter) + R;
}

// Level 1 is the row ".." in the empty folder, level 2 the same name in "/..", level 3 in
// "/../..". Side says for which side the levels are needed, but a new row is entered as existing
// on both.
void tSyncProfilePrep::AddParentFolderRows(int32_t Levels, int32_t Side) {
  if (Levels < 1) {
    ParentLevelsAboveBase = Levels;
    return;
  }
  WideString Folder;
  for (int32_t Level = 1; Level <= Levels; ++Level) {
    // The folder must grow before levels already present are skipped, or deeper rows would get too
    // short a path.
    if (Level > 1) Folder += u"/..";
    if (Level <= ParentLevelsAboveBase) continue;
    // Stops at the first level outside the drive. ParentLevelsAboveBase keeps its old value, so a
    // later call tries these levels again.
    if (IsItemOnOtherDrive(Side == 0, u"..", Folder)) return;
    const std::string FolderA = WideToUtf8(Folder);
    TFileListEntry* Row = FindRowByFolderAndName(FolderA, "..");
    if (!Row) {
      std::unique_ptr<TFileListEntry> New(TFileListEntry::New(".."));
      New->SetBaseFolders(LeftBaseInRows, RightBaseInRows);
      New->SetFolderAnsi(FolderA);
      New->CalcFolderLevel();
      if (DeepestLevel < New->FolderLevel) DeepestLevel = New->FolderLevel;
      New->Action = cmNot;
      New->DefaultAction = cmNot;
      // The plain pointer stays valid after the move below: ownership passes to CompareList, but
      // the row itself stays where it is in memory.
      Row = New.get();
      if (!CompareList) CompareList = std::make_unique<TCompareList>();
      CompareList->push_back(std::move(New));
      ++RowsAdded;
      ++ItemsExamined;
    }
    if (Side == 0 ? !Row->ExistsLeft() : !Row->ExistsRight()) {
      // The counters come before the setters because they test the old state; a side already
      // present is not counted twice.
      if (!Row->ExistsLeft()) {
        ++FoldersListedLeft;
        ++ListedLeft;
      }
      if (!Row->ExistsRight()) {
        ++FoldersListedRight;
        ++ListedRight;
      }
      Row->SetExistsLeft(true);
      Row->SetExistsRight(true);
      Row->SetLeftDataPresent(true);
      Row->SetRightDataPresent(true);
      Row->SetLeftIsFolder(true);
      Row->SetRightIsFolder(true);
      Row->AddMarks(mkParentFolderRow);
      ++ParentFolderRows;
    }
  }
  ParentLevelsAboveBase = Levels;
}

// Both bases are copies and are shortened together, one folder each per round. Left base "/a/x",
// right base "/b/y" and path "/a/z/f.txt" meet after one round at "/a" and "/b", giving
// "/b/z/f.txt". If either base has no folder left to remove, the result is empty and false is
// returned.
bool tSyncProfilePrep::TranslateBetweenBases(WideString& Result, const WideString& LeftPath, WideString LeftBase,
                                             WideString RightBase, WideChar LeftDelimiter, WideChar RightDelimiter) {
  for (;;) {
    if (IsSameOrSubPathW(LeftPath, LeftBase, false)) {
      const WideString Rest = LeftPath.substr(std::min(LeftBase.size(), LeftPath.size()));
      Result = NormalizePathW(Rest.empty() ? RightBase : RightBase + u"/" + Rest);
      return true;
    }
    if (!RemoveLastFolder(LeftBase, WideString(1, LeftDelimiter)) ||
        !RemoveLastFolder(RightBase, WideString(1, RightDelimiter))) {
      Result.clear();
      return false;
    }
  }
}

bool tSyncProfilePrep::LeftToRightPath(WideString& Result, const WideString& LeftPath) {
  // Both bases are put in display form, so LeftPath has to be in that form too for the prefix test
  // to find it.
  const WideString LeftBase = DisplayPath(RunBasePath(false));
  const WideString RightBase = DisplayPath(RunBasePath(true));
  if (TranslateBetweenBases(Result, LeftPath, LeftBase, RightBase,
                            LeftTraverser ? LeftTraverser->PathDelimiter() : u'/',
                            RightTraverser ? RightTraverser->PathDelimiter() : u'/'))
    return true;
  // No counterpart under the right base: never the left path itself, which
  // would make a right-side operation act on the left.
  Result.clear();
  return false;
}
