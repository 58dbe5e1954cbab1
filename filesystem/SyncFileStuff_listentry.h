// The comparison list entry (TFileListEntry): one relative path on the left,
// the right or both sides, with both sides' data, the planned and performed
// actions and the marks of the later stages; its folder statistics block, and
// the sort order of the comparison list. Names are kept as UTF-8 and handed
// out wide. Relies on the directory entries and the stored-name encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "filesystem/SyncCopyMode.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "foundation/NxUtils_folders.h"
#include "platform/WideString.h"

// ---------------------------------------------------------------------------
// Totals of the entries below one left-side folder; filled by the
// preparation, shown on folder rows by the preview.
struct TFolderStatistics {
  int32_t FilesWithAction = 0;
  int32_t FoldersWithAction = 0;
  int32_t CopiesLeftToRight = 0;
  int32_t CopiesRightToLeft = 0;
  int32_t Deletions = 0;
  int32_t Moves = 0;
  int32_t OtherActions = 0;
  int64_t LeftBytes = 0;    // sizes of the listed left items
  int64_t RightBytes = 0;   // sizes of the listed right items
  int64_t TotalBytes = 0;   // all items, the mean of both sizes where both exist
  int64_t BytesLeftToRight = 0;
  int64_t BytesRightToLeft = 0;

  // Sets all twelve counters to 0.
  void Init() { *this = TFolderStatistics{}; }
  // Adds each of Source's counters to Dest's (plain, not atomic).
  static void Add(TFolderStatistics& Dest, const TFolderStatistics& Source);
};
using PFolderStatistics = TFolderStatistics*;

// StateFlags bits (bit 0 = value 1).
inline constexpr uint32_t sfLeftDataPresent = 1u << 0;
inline constexpr uint32_t sfRightDataPresent = 1u << 1;
inline constexpr uint32_t sfInMovedFolder = 1u << 2;
inline constexpr uint32_t sfExistsLeft = 1u << 3;
inline constexpr uint32_t sfExistsRight = 1u << 4;
inline constexpr uint32_t sfMoveOnLeft = 1u << 5;
inline constexpr uint32_t sfIsWorkFile = 1u << 6;
inline constexpr uint32_t sfLeftIsFolder = 1u << 7;
inline constexpr uint32_t sfRightIsFolder = 1u << 8;
inline constexpr uint32_t sfLeftIsSymlink = 1u << 9;
inline constexpr uint32_t sfRightIsSymlink = 1u << 10;
inline constexpr uint32_t sfLeftModified = 1u << 11;
inline constexpr uint32_t sfRightModified = 1u << 12;
inline constexpr uint32_t sfLeftExistenceChanged = 1u << 13;
inline constexpr uint32_t sfRightExistenceChanged = 1u << 14;
inline constexpr uint32_t sfNotTraversed = 1u << 15;
inline constexpr uint32_t sfLeftIsFifo = 1u << 16;
inline constexpr uint32_t sfRightIsFifo = 1u << 17;
inline constexpr uint32_t sfLeftIsDevice = 1u << 18;
inline constexpr uint32_t sfRightIsDevice = 1u << 19;
inline constexpr uint32_t sfCopyInProgress = 1u << 20;
inline constexpr uint32_t sfChecksumRequested = 1u << 21;
// Two-way: present on both sides and in no record of the file-list database.
inline constexpr uint32_t sfNewOnBothSides = 1u << 22;
// Two-way: the preparation found the file-list database's record of the row
// already holding it; a row the run leaves alone needs no second read.
inline constexpr uint32_t sfRecordCurrent = 1u << 23;
// Two-way: changed on both sides since the last run (a conflict). Whichever
// side wins, the file it replaces holds an edit seen nowhere else.
inline constexpr uint32_t sfEditedOnBothSides = 1u << 24;
// The listing found the file with blocks for all of its size (no holes): a
// free-space count takes its size without reading its status again.
inline constexpr uint32_t sfLeftListedDense = 1u << 25;
inline constexpr uint32_t sfRightListedDense = 1u << 26;
// The run asked its user about this row and the answer decided its action:
// no later question of the run asks about it again (see QuestionGate.h).
inline constexpr uint32_t sfAnsweredByUser = 1u << 27;
// Two-way: part of a conflict the run leaves open: its record is not
// written, so that the next run meets the same conflict until a side
// changes or the user decides.
inline constexpr uint32_t sfRecordHeld = 1u << 28;

// NameFlags bits the entry reads or the pairing stores (the stored-name bits
// are DirType's, see kNameFlag... in SyncFileStuff_direntries.h).
inline constexpr uint32_t nfNameFlag13 = 8192;          // carried from the directory entries
inline constexpr uint32_t nfMarkerPrefix = 16384;       // FileName begins with the character 1
inline constexpr uint32_t nfMetadataDiffers = 262144;   // xattrs, Finder info or node data differ
inline constexpr uint32_t nfLeftMultiLink = 524288;     // left link count of 2 or more
inline constexpr uint32_t nfRightMultiLink = 1048576;   // right link count of 2 or more
inline constexpr uint32_t nfPermissionsDiffer = 2097152;
// The bits of the left directory entry's NameFlags the pairing keeps.
inline constexpr uint32_t nfLeftEntryMask = 0xE5A000;

// NameFlags2 bits the preparation sets on entries it makes itself.
inline constexpr uint32_t nf2ChangeOrParentEntry = 16384;  // real-time change or parent-folder entry
inline constexpr uint32_t nf2Folder = 536870912;
// Listed without the texts of the program option "RemoveFromFileNames": the
// right-side file keeps its name on disk as the explicit stored name.
inline constexpr uint32_t nf2TextsRemoved = 0x80000000u;

// Marks bits.
inline constexpr uint8_t mkAlternatesDeleted = 1;  // Exact Mirror deletion pass, entry with alternates
inline constexpr uint8_t mkRun = 2;                // set by the run
inline constexpr uint8_t mkListedInPreview = 4;
inline constexpr uint8_t mkPreviewAction = 8;
inline constexpr uint8_t mkPairing = 16;           // set or cleared by the pairing
inline constexpr uint8_t mkParentFolderRow = 32;   // a ".." row above a base folder

// ---------------------------------------------------------------------------
// One row of the comparison list. Used by one thread at a time (the
// preparation, then the preview on the main thread, then the run's thread);
// CopyInProgress keeps the copy loop from handing an entry out twice. The
// setters are plain read-modify-write. Construction is Init (every field
// zero, Action cmNot, no attachment), destruction is Done (the attachment is
// released with the entry). Move-only: Assign is the copy and never shares the
// attachment.
//
// A row is kept small, since a list may hold millions: the two base folders
// and the relative folder are texts shared with the other rows of the list
// (rows that get equal texts one after the other share one copy), the rarely
// used texts (stored name, remark, both MD5 digests) and the attachment sit
// behind one pointer that is allocated only when one of them is set, and a
// row made with New keeps its file name in its own allocation (a name longer
// than that room is kept with the rarely used texts). The shared
// texts are counted atomically: rows of one list may be freed on any thread.
struct TFileListEntry {
  // The attachment: a statistics block for a left-side folder, or the names of
  // the entry's alternate files (older versions and parts kept beside it),
  // or nothing. The entry owns it; its kind is held with it, so it is always
  // released as what it is, whatever LeftIsFolder says by then.
  using TAttachment =
      std::variant<std::monostate, std::unique_ptr<TFolderStatistics>, std::unique_ptr<TElWideStrings>>;

  int64_t LeftTime = 0;          // file times (100 ns since 1601, UTC)
  int64_t RightTime = 0;
  int64_t LeftSize = 0;          // negative: the side has no size
  int64_t RightSize = 0;
  int64_t RightListedSize = 0;   // the right entry's ListedSize (files only)
  int32_t DisplayNumber = 0;
  int32_t ActionNumber = 0;
  int32_t ChainSequence = 0;     // ".n"
  int32_t ChainId = 0;           // ".i"
  int32_t ChainOther = 0;        // ".o"
  int32_t FolderLevel = 0;
  int32_t ParentIndex = 0;       // 1-based; -1 at the top level
  uint32_t NameFlags = 0;
  uint32_t NameFlags2 = 0;
  uint32_t LeftAttributes = 0;
  uint32_t RightAttributes = 0;
  uint32_t LeftNodeValue = 0;
  uint32_t RightNodeValue = 0;
  // Each side's access as listed (AccessFingerprint), for local pairs; 0
  // where the listing did not give it. The run sets the written side's to
  // the source side's when it carries content or metadata over.
  uint32_t LeftAccess = 0;
  uint32_t RightAccess = 0;
  // After content or metadata went to the right side (ToRight) or the left:
  // that side's access is now the other's.
  void CarryAccess(bool ToRight) {
    (ToRight ? RightAccess : LeftAccess) = ToRight ? LeftAccess : RightAccess;
  }
  uint32_t StateFlags = 0;
  uint16_t SplitZipParts = 0;
  TCopyMode Action = cmNot;
  TCopyMode DefaultAction = cmNot;
  TCopyMode PerformedAction = cmNot;
  uint8_t Marks = 0;
  int8_t ChainKind = 0;          // ".k"
  uint8_t MoveRole = 0;          // 0 none, 1 the pair's acting entry, 2 the other one

  TFileListEntry();
  TFileListEntry(TFileListEntry&& Other);
  TFileListEntry& operator=(TFileListEntry&& Other);
  TFileListEntry(const TFileListEntry&) = delete;
  TFileListEntry& operator=(const TFileListEntry&) = delete;
  ~TFileListEntry();

  // A row on the heap with room for a file name of NameRoom bytes in its own
  // allocation, and the name FileName (UTF-8) in it; free it with delete. A
  // longer name set later is kept with the rarely used texts.
  static TFileListEntry* New(std::string_view FileName, size_t NameRoom = 0);
  // A fresh row as New(string_view(), NameRoom) makes it, in the memory of
  // Spare (a row made by New, or nullptr) where its name room is large
  // enough; Spare is freed otherwise.
  static TFileListEntry* Renew(TFileListEntry* Spare, size_t NameRoom);
  // Rows are allocated and freed without a size, since a row made by New is
  // longer than the type.
  static void* operator new(size_t Size) { return ::operator new(Size); }
  static void operator delete(void* Row) { ::operator delete(Row); }

  // The heap bytes the row holds itself: the row with its name room and the
  // rarely used texts with a name kept there (shared folder texts and the
  // attachment's contents are not counted). Never fails.
  size_t OwnBytes() const;

  // Copies every field of Source into Dest except the attachment, which Dest
  // gets as none (its own is released).
  static void Assign(TFileListEntry& Dest, const TFileListEntry& Source);

  // ---- Attachment
  // A fresh statistics block (counters 0) in the attachment; an existing block
  // is set back to 0 in place; an alternates list is released first.
  void CreateFolderStatistics();
  // The block when LeftIsFolder is set and a block is attached, else nullptr.
  TFolderStatistics* GetFolderStatistics() const;
  // The alternates list when LeftIsFolder is clear and a list is attached,
  // else nullptr.
  TElWideStrings* GetFileDetails() const;
  // Attaches a list of alternate names, releasing what was attached.
  void SetFileDetails(std::unique_ptr<TElWideStrings> List);
  // Whether anything is attached (a block or a list).
  bool HasAttachment() const;

  // ---- Texts as stored (UTF-8). The folder and base-folder setters share
  // the text with the rows that got the same texts just before.
  const std::string& GetBaseFolderAnsi() const;
  const std::string& GetOtherBaseFolderAnsi() const;
  void SetBaseFolders(std::string_view LeftBase, std::string_view RightBase);
  // "" for the base folder, else "/a/b".
  void SetFolderAnsi(std::string_view Folder);
  // SetBaseFolders and SetFolderAnsi in one step (one look for the texts).
  void SetPlace(std::string_view LeftBase, std::string_view RightBase, std::string_view Folder);
  // The name as stored: may begin with the character 1 (nfMarkerPrefix).
  std::string_view GetFileNameRaw() const {
    return NameOutside_ ? OutsideName() : std::string_view(reinterpret_cast<const char*>(this + 1), NameLength_);
  }
  void SetFileNameAnsi(std::string_view Name);
  // The explicit stored name; "" when it is derived (GetStoredName).
  std::string GetStoredNameAnsi() const;
  void SetStoredNameAnsi(std::string_view Name);
  const std::string& GetRemarkAnsi() const;
  void SetRemarkAnsi(std::string_view Remark);
  void SetRemark(const WideString& Remark);
  // Checksums the listings supplied; empty otherwise.
  const TMD5& GetLeftMD5() const;
  const TMD5& GetRightMD5() const;
  void SetLeftMD5(TMD5 Digest);
  void SetRightMD5(TMD5 Digest);

  // ---- Paths and names (wide unless said otherwise)
  WideString GetBaseFolder() const;
  WideString GetOtherBaseFolder() const;
  WideString GetFolder() const;
  WideString GetRemark() const;
  const std::string& GetFolderAnsi() const;
  // The name; unless Raw, a leading character 1 is removed when
  // nfMarkerPrefix is set and the name is longer than that one character.
  WideString GetFileName(bool Raw) const;
  std::string GetFileNameAnsi(bool Raw) const;
  void SetFileName(const WideString& Name);
  // FileName from the entry's Name; with WithStoredName also StoredName.
  void SetNamesFromDirEntry(const DirType& Dir, bool WithStoredName);
  // Raw: Name as it stands; otherwise only its part after the last "/".
  void SetStoredName(const WideString& Name, bool Raw);
  // StoredName when set; otherwise the name encoded for the destination from
  // the entry's flag words, RightTime, LeftSize (partial transfers),
  // RightSize and chain fields (part number 0: a package ends in ".zip").
  WideString GetStoredName() const;
  // The right-side file's name in its folder: the explicit stored name when
  // configured texts were taken out of the listed name, else the name.
  WideString GetRightFileName() const;
  // Folder + "/" + name (marker removed): cleaned by NormalizePathW with
  // Normalized, else joined with exactly one "/".
  WideString GetRelativePathName(bool Normalized) const;
  // RightBaseFolder, or with BaseOnly false RightBaseFolder + "/" + Folder
  // cleaned by NormalizePathW.
  WideString GetOtherFolderPath(bool BaseOnly) const;
  // The text the preview shows: the bare name at the top level, else the
  // folder without its leading "/" + "/" + name; for a parent entry ("..")
  // both sides' full paths, "left   (right)".
  WideString GetDisplayPath(const WideString& LeftBase, const WideString& RightBase) const;
  // Folder "/" becomes ""; "a/b" becomes "/a/b"; FolderLevel := the number of
  // "/" and "\" in Folder (0 for the base folder).
  void CalcFolderLevel();

  // ---- Comparisons
  // With NameFlags2 512: whether the partial-transfer name made from the
  // name, LeftTime and LeftSize differs (case ignored) from GetStoredName.
  bool IncompleteNameDiffers() const;
  bool IsPartialOrKindNegative() const { return (NameFlags2 & kNameFlag2Partial) != 0 || ChainKind < 0; }
  bool HasPartialSize() const { return (NameFlags2 & kNameFlag2PartialPlain) != 0; }
  // ChainId > 0, or for a file an alternate name that decodes to a chain id.
  bool HasPackagedAlternates() const;
  // Copies the one side that has data to the side that has none (times,
  // sizes, data-present, exists and folder flags); nothing when both or
  // neither have data.
  void MirrorKnownSide();

  // ---- Marks
  void AddMarks(uint8_t Bits) { Marks |= Bits; }
  void RemoveMarks(uint8_t Bits) {
    if (Marks & Bits) Marks &= static_cast<uint8_t>(~Bits);
  }
  // True when any of Bits is set.
  bool HasMarks(uint8_t Bits) const { return (Marks & Bits) != 0; }
  bool IsListedInPreview() const { return HasMarks(mkListedInPreview); }
  bool HasPreviewAction() const { return HasMarks(mkPreviewAction); }

  // ---- Flag accessors. A setter toggles its bit only when the value
  // differs, so setting the current value leaves the word unchanged.
  bool StateFlag(uint32_t Bit) const { return (StateFlags & Bit) != 0; }
  void SetStateFlag(uint32_t Bit, bool Value) {
    if (StateFlag(Bit) != Value) StateFlags ^= Bit;
  }
#define CORVELLE_STATE_FLAG(Name, Bit) \
  bool Name() const { return StateFlag(Bit); } \
  void Set##Name(bool Value) { SetStateFlag(Bit, Value); }
  CORVELLE_STATE_FLAG(LeftDataPresent, sfLeftDataPresent)
  CORVELLE_STATE_FLAG(RightDataPresent, sfRightDataPresent)
  CORVELLE_STATE_FLAG(InMovedFolder, sfInMovedFolder)
  CORVELLE_STATE_FLAG(ExistsLeft, sfExistsLeft)
  CORVELLE_STATE_FLAG(ExistsRight, sfExistsRight)
  CORVELLE_STATE_FLAG(MoveOnLeft, sfMoveOnLeft)
  CORVELLE_STATE_FLAG(IsWorkFile, sfIsWorkFile)
  CORVELLE_STATE_FLAG(LeftIsFolder, sfLeftIsFolder)
  CORVELLE_STATE_FLAG(RightIsFolder, sfRightIsFolder)
  CORVELLE_STATE_FLAG(LeftIsSymlink, sfLeftIsSymlink)
  CORVELLE_STATE_FLAG(RightIsSymlink, sfRightIsSymlink)
  CORVELLE_STATE_FLAG(LeftModified, sfLeftModified)
  CORVELLE_STATE_FLAG(RightModified, sfRightModified)
  CORVELLE_STATE_FLAG(LeftExistenceChanged, sfLeftExistenceChanged)
  CORVELLE_STATE_FLAG(RightExistenceChanged, sfRightExistenceChanged)
  CORVELLE_STATE_FLAG(NotTraversed, sfNotTraversed)
  CORVELLE_STATE_FLAG(LeftIsFifo, sfLeftIsFifo)
  CORVELLE_STATE_FLAG(RightIsFifo, sfRightIsFifo)
  CORVELLE_STATE_FLAG(LeftIsDevice, sfLeftIsDevice)
  CORVELLE_STATE_FLAG(RightIsDevice, sfRightIsDevice)
  CORVELLE_STATE_FLAG(CopyInProgress, sfCopyInProgress)
  CORVELLE_STATE_FLAG(ChecksumRequested, sfChecksumRequested)
  CORVELLE_STATE_FLAG(NewOnBothSides, sfNewOnBothSides)
  CORVELLE_STATE_FLAG(RecordCurrent, sfRecordCurrent)
  CORVELLE_STATE_FLAG(EditedOnBothSides, sfEditedOnBothSides)
  CORVELLE_STATE_FLAG(LeftListedDense, sfLeftListedDense)
  CORVELLE_STATE_FLAG(RightListedDense, sfRightListedDense)
  CORVELLE_STATE_FLAG(AnsweredByUser, sfAnsweredByUser)
  CORVELLE_STATE_FLAG(RecordHeld, sfRecordHeld)
#undef CORVELLE_STATE_FLAG
  // Two-way: a copy over this row's file replaces content that exists
  // nowhere else; the replaced file must be kept.
  bool ReplacedFileMustBeKept() const { return NewOnBothSides() || EditedOnBothSides(); }

  bool HasTimeTag() const { return (NameFlags & kNameFlagTimeTag) != 0; }
  bool NameFlag13() const { return (NameFlags & nfNameFlag13) != 0; }
  bool MetadataDiffers() const { return (NameFlags & nfMetadataDiffers) != 0; }
  void SetMetadataDiffers(bool Value) {
    if (MetadataDiffers() != Value) NameFlags ^= nfMetadataDiffers;
  }
  bool PermissionsDiffer() const { return (NameFlags & nfPermissionsDiffer) != 0; }
  void SetPermissionsDiffer(bool Value) {
    if (PermissionsDiffer() != Value) NameFlags ^= nfPermissionsDiffer;
  }

 private:
  friend class TFileListPlaces;  // makes and shares the TPlace texts
  struct TPlace;  // the base folders and the relative folder, shared
  struct TRare;   // stored name, remark, MD5 digests, attachment, a name outside the row

  TRare& Rare();
  void ReleaseName();
  void ReleaseRareIfEmpty();
  char* InlineName() { return reinterpret_cast<char*>(this + 1); }
  std::string_view OutsideName() const;

  TPlace* Place_ = nullptr;          // nullptr: all three folders empty
  std::unique_ptr<TRare> Rare_;
  uint32_t NameLength_ = 0;
  // The name is longer than the room behind the row: the rarely used texts
  // hold it (a row keeps no pointer of its own to a name).
  uint32_t NameOutside_ : 1 = 0;
  uint32_t NameRoom_ : 30 = 0;       // bytes of name room behind the row (rows made by New)
  // The explicit stored name is the file name itself (most listed items):
  // kept as this mark rather than a copy, until the file name changes.
  uint32_t StoredNameIsName_ : 1 = 0;
};
using PFileListEntry = TFileListEntry*;

// The sort order of the comparison list: within one folder files before
// folders, then by name; across folders by folder path with "/" ordered
// before every printable character, so a folder's contents follow it.
// Letter case is ignored first and decides only between otherwise equal
// paths: "A.txt" and "a.txt" are adjacent and never equal. -1, 0 or 1.
int32_t CompareListEntriesByPath(const TFileListEntry& A, const TFileListEntry& B);
inline int32_t CompareListEntriesByPath(const TFileListEntry* A, const TFileListEntry* B) {
  return CompareListEntriesByPath(*A, *B);
}
