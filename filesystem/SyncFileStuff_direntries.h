// Directory entries (DirType): one listed file or folder with its times,
// sizes, flags and Mac metadata, the decoding of a stored name's tags into the
// entry, their sort order, and the name of a profile's job lock. Relies on the
// stored-name decoders (SyncFileStuff_storednames) and the wide-name layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/SysUtilsW.h"
#include "platform/WideString.h"

// A checksum a listing may supply with an entry (empty when none).
using TMD5 = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Bits of DirType::NameFlags that the stored-name coders read and write
// (other bits belong to the traversers and the preparation).
inline constexpr uint32_t kNameFlagTimeTag = 8;           // time tag, DecodeAll on
inline constexpr uint32_t kNameFlagPackage = 16;          // Size from a ZIP package name
inline constexpr uint32_t kNameFlagTimeTagPlain = 32;     // time tag, DecodeAll off
inline constexpr uint32_t kNameFlagUTCPlain = 64;         // "-u" tag, DecodeAll off
inline constexpr uint32_t kNameFlagEncryptedSize = 128;   // Size from an encrypted name's ".s" tag
inline constexpr uint32_t kNameFlagEncryptionMask = 0x700;  // method 0-7, shifted left by 8
inline constexpr int kNameFlagEncryptionShift = 8;
inline constexpr uint32_t kNameFlagNoSeconds = 32768;     // listed time has no seconds
inline constexpr uint32_t kNameFlagUTC = 131072;          // "-u" tag, DecodeAll on

// Bits of DirType::NameFlags2.
inline constexpr uint32_t kNameFlag2PartialPlain = 256;   // PartialSize from a partial name, DecodeAll off
inline constexpr uint32_t kNameFlag2Partial = 512;        // same, DecodeAll on
inline constexpr uint32_t kNameFlag2PrefixRule = 4096;    // ApplyNamePrefixRule, flag off
inline constexpr uint32_t kNameFlag2PrefixRuleFlag = 8192;  // ApplyNamePrefixRule, flag on
inline constexpr uint32_t kNameFlag2TimeTagOutermost = 32768;
// An older version whose file is not listed beside it: it stays a version on
// its side (its versions are still pruned), never a file of its own.
inline constexpr uint32_t kNameFlag2VersionOnly = 1024;
inline constexpr uint32_t kNameFlag2VersionMask = 0x07FF0000;  // version 1-2047, shifted left by 16
inline constexpr int kNameFlag2VersionShift = 16;
inline constexpr uint32_t kNameFlag2VersionBlank = 134217728;   // " (n)" rather than "(n)"
inline constexpr uint32_t kNameFlag2VersionParen = 1073741824;  // "(n)" rather than ";n"

// The size a fresh entry holds until a listing gives the real one.
inline constexpr int64_t kDirTypeUnknownSize = 1000;

// How far an entry's stored metadata is known: Finder information, the stored
// locked flag (the read-only bit 0x01 of Attributes, and with the other
// stored flags in CatalogData.st_flags), a stored creation date
// (CreationTime) and the resource-fork size.
enum TDirMetadataState : uint8_t {
  dmRead = 0,     // the fields hold it (or the listing has none to give)
  dmNotRead = 1,  // the local traverser left it for first use: ReadMetadata
  dmFailed = 2,   // a read failed (MetadataError says why); the fields hold what was read
};

// An object a traverser attaches to an entry; the entry owns and frees it.
class TDirTypeAttachment {
 public:
  virtual ~TDirTypeAttachment() = default;
};

// One entry of a folder listing. Used by one thread at a time. Move-only:
// DirType::Assign is the copy, and it leaves the attachment and the raw
// listing data (FinderInfo, CatalogData, NodeValue) behind. A local listing
// may leave the stored metadata for first use (MetadataState).
struct DirType {
  int64_t ModificationTime = 0;  // file time; upper 32 bits zero = no time
  int64_t CreationTime = 0;
  int64_t ListedTime = 0;        // the listed time, kept when a time tag replaces it
  int64_t Size = kDirTypeUnknownSize;  // -1 when a remote listing gives none
  int64_t ListedSize = -1;       // the listed size, kept when a size tag replaces it
  int64_t PartialSize = 0;       // size number of a partial-transfer name
  WideString Name;               // without folder; the logical name after decoding
  WideString StoredName;         // the name exactly as listed
  std::unique_ptr<TDirTypeAttachment> Attachment;
  uint32_t Attributes = 0;       // faDirectory, faHidden, faArchive, faSymLink ...
  uint32_t NameFlags = 0;
  uint32_t NameFlags2 = 0;
  int32_t ChainSequence = 0;     // ".n"
  int32_t ChainId = 0;           // ".i"
  int32_t ChainOther = 0;        // ".o"
  uint16_t PartNumber = 0;       // split ZIP part (".z03" gives 3)
  uint16_t SplitZipParts = 0;
  int8_t ChainKind = 0;          // ".k"
  TMD5 MD5;
  bool IsSymLink = false;
  TAllFinderInfo FinderInfo;     // as listed
  PosixStat CatalogData;         // the local traverser's lstat of the item
  int64_t ResourceForkSize = 0;
  // Set by the local traverser where the item's metadata was read (with the
  // listing, or later by ReadMetadata) and it had no extended attribute at
  // all: its ItemChangeStamp (PosixFs.h) then, so that a copy of the item
  // need not list them again while the item is unchanged; 0 otherwise (and
  // from other traversers).
  uint32_t NodeValue = 0;
  // While this is dmNotRead the metadata fields above hold only what the
  // listing's status gives (no stored flags, Finder information, fork size or
  // stored creation date): whoever reads them calls ReadMetadata first.
  TDirMetadataState MetadataState = dmRead;
  int64_t MetadataError = 0;     // the Windows code of a failed read; 0 otherwise

  // Init: every field zero, Size 1000, ListedSize -1.
  DirType() = default;
  DirType(DirType&&) noexcept = default;
  DirType& operator=(DirType&&) noexcept = default;
  DirType(const DirType&) = delete;
  DirType& operator=(const DirType&) = delete;
  // Done: frees the attachment with the entry.
  ~DirType() = default;

  // Completes the metadata of an entry that a local listing left unread, from
  // the item it listed (identified by CatalogData's device and inode; an item
  // replaced since then is not read: dmFailed with 2). True when the
  // metadata is in the fields (dmRead); false when it could not be read (a
  // failed read is not repeated).
  // Entries of other traversers are always read.
  bool ReadMetadata();
  // The local traverser's mark: the metadata of the item Name in the listed
  // folder SysFolder (system form, ending in "/") is still to be read.
  void DeferMetadata(const std::shared_ptr<const std::string>& SysFolder, const std::string& Name);
  // A filler that read the metadata with the listing: dmRead for Error 0,
  // else dmFailed with that code.
  void SetMetadataResult(int64_t Error);

  // Makes the entry ready for the next listing item: StoredName empty,
  // ListedTime, both flag words, the chain and part fields, IsSymLink and
  // ResourceForkSize zero, Size 1000, ListedSize -1, metadata dmRead. Name,
  // the times, Attributes, Attachment, MD5, FinderInfo and CatalogData stay
  // for the filler to overwrite.
  void Clear();

  // Makes every field what a new entry holds; the names keep their memory,
  // so that an entry filled again for another item allocates nothing.
  void Reset();

  // Copies the listing data of Source into Dest: Attributes, the times, both
  // sizes, PartialSize, both names, both flag words, the chain and part
  // fields, MD5, IsSymLink and ResourceForkSize. FinderInfo, CatalogData,
  // Attachment and NodeValue of Dest stay as they are. Source's metadata is
  // read first when it was left unread, so the copied values are whole; Dest
  // takes Source's MetadataState and MetadataError.
  static void Assign(DirType& Dest, const DirType& Source);

  // Prepares the entry for Path (normally a bare name; a folder part stays in
  // front of the decoded name): Name := Path, Size 1000, no time, Attributes
  // and both flag words zero; then ReadProperties without DetectSmallParts.
  bool InitForPath(const WideString& Path, bool& TooSmallPart, bool VmsVersions, bool DecodeAll,
                   bool ParenVersions);

  // Takes the stored-name tags off Name, outermost first, and moves their
  // values into the entry (StoredName keeps the listed form). With DecodeAll
  // off only a partial name (and a version suffix when asked) starts the
  // decoding, so a plain name stays as it is. True when any tag was found.
  // TooSmallPart: a split ZIP part of at most 32 bytes (with
  // DetectSmallParts); the entry is then left as listed. Never throws for
  // an unknown name.
  bool ReadProperties(bool& TooSmallPart, bool VmsVersions, bool DecodeAll, bool ParenVersions,
                      bool DetectSmallParts);
  // ReadProperties without the small-part answer.
  bool Refresh(bool VmsVersions, bool DecodeAll, bool ParenVersions, bool DetectSmallParts);

  // For an entry that is not a folder: ReplaceNamePrefix on Name (Reverse
  // off); when the name changed, sets NameFlags2 8192 (Flag) or 4096 and
  // answers true. Folders are never changed.
  bool ApplyNamePrefixRule(const WideString& Rule, bool Flag);

  // One-shot questions about a stored path, each on a temporary entry: the
  // logical name (all recognised tags removed), and with it the decoded time
  // (upper half zero when the name carried none).
  static WideString GetFileNameAfterRefresh(const WideString& Path, bool VmsVersions, bool DecodeAll,
                                            bool ParenVersions);
  static WideString GetFileNameAndTimeAfterRefresh(const WideString& Path, int64_t& Time, bool VmsVersions,
                                                   bool DecodeAll, bool ParenVersions);

 private:
  // Where a dmNotRead entry's metadata is read from: the listed folder
  // (shared by the entries of one listing) and the name as listed.
  std::shared_ptr<const std::string> MetadataFolder_;
  std::string MetadataName_;
};
using PDirType = DirType*;

// True when Path carries a time tag (decoded with only DecodeAll on).
bool NameHasTimeStamp(const WideString& Path);

// A display text of a stored path: the logical name, then " - " and the
// decoded time (FileTimeToText with seconds) when there is one, then
// " - Size: " and the size text when the decoded size is known (not negative,
// not 1000), then ";" and the version with VmsVersions. SameAsGiven: the
// decoded size is GivenSize and the time equals CompareTime exactly;
// IsKindMinusOne: the chain kind is -1.
std::string DescribeStoredFileName(const WideString& Path, const int64_t& CompareTime, int64_t GivenSize,
                                   bool& SameAsGiven, bool VmsVersions, bool DecodeAll, bool ParenVersions,
                                   bool& IsKindMinusOne);

// Decodes both paths (DecodeAll on): true when Path1's decoded size is Size
// and both decoded times are equal (CompareFileTimes, exact).
bool FilesHaveSameContentInfo(const WideString& Path1, const WideString& Path2, int64_t Size);

// Rule "From=To" (To at most 1000 characters; Reverse swaps them): when the
// file name of Path begins with From, letter case ignored, that beginning
// becomes To and the answer is true. A rule without "=" or starting with "="
// changes nothing. The folder part of Path stays.
bool ReplaceNamePrefix(WideString& Path, const WideString& Rule, bool Reverse);

// The sort order of listing entries: names compared ignoring the case of
// Latin-1 letters, a prefix first; names equal that way are ordered by
// character code, so "A.txt" and "a.txt" never compare equal. -1, 0 or 1.
int32_t CompareDirTypeNames(const DirType& A, const DirType& B);
int32_t CompareDirTypeNames(const WideString& A, const WideString& B);

// The lock file that marks ProfileName of SettingsFile as running, the same
// in every thread and process of the user: "quellmark$tarv$profilerunningmutex$",
// the profile name made file-name safe (EncodeInvalidFileNameCharsW) and,
// for a settings file, "$" and the MD5 of its path, inside the private lock
// folder; profiles of two settings files never share a lock. A name too
// long for the file system is cut and completed by the MD5 of the whole
// profile name, so different profiles still get different files. Empty when
// the lock folder cannot be made (CreateMutexW then fails). Taken and
// released with CreateMutexW / CloseHandle.
WideString GetJobLockName(const WideString& ProfileName, const std::string& SettingsFile);
// The same for the settings file this thread reads (JobLockSettingsKey).
WideString GetJobLockName(const WideString& ProfileName);
// The canonical path of the settings file this thread reads (its own store,
// else the process's; the path as named when it cannot be resolved); ""
// when no store is open.
std::string JobLockSettingsKey();
