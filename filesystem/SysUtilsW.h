// The wide-name file layer: the Windows-style view (wide names, attribute
// bits, Windows error codes, 64-bit file times, find-first/find-next) of the
// Linux file system. Relies on platform/PosixFs for every system call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/WideMasks.h"
#include "platform/PosixFs.h"
#include "platform/WideString.h"

// ---------------------------------------------------------------------------
// Attribute bits (Attr, dwFileAttributes).
inline constexpr uint32_t faReadOnly = 0x01;   // the locked flag (uchg)
inline constexpr uint32_t faHidden = 0x02;     // name begins with "."
inline constexpr uint32_t faSysFile = 0x04;    // FileGetAttrW only: not a file or folder
inline constexpr uint32_t faDirectory = 0x10;
inline constexpr uint32_t faArchive = 0x20;
inline constexpr uint32_t faSymLink = 0x40;
inline constexpr uint32_t faFifo = 0x100000;
inline constexpr uint32_t faDevice = 0x200000;
inline constexpr uint32_t faSocket = 0x400000;
// The any-file mask most callers pass: leaves out links, pipes, devices and
// sockets (their bits are outside it).
inline constexpr uint32_t faAnyFile = 63;

// Process-wide case-sensitive name mode: on by default on Linux. FindFirstW
// masks compare case as it says; sorting and pairing code reads it too.
extern std::atomic<bool> CaseSensitiveMode;
// Two names or paths are the same under CaseSensitiveMode: exactly, else
// apart from letter case.
bool SameNameInCaseMode(const WideString& A, const WideString& B);

// ---------------------------------------------------------------------------
// Time forms. All UTC; the layer never converts to local time.

// 100-ns intervals since 1601-01-01 UTC, kept as two 32-bit halves (low
// first). Converts to and from int64_t implicitly.
struct _FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
  _FILETIME() = default;
  _FILETIME(int64_t Value)  // NOLINT: implicit by design
      : dwLowDateTime(static_cast<uint32_t>(static_cast<uint64_t>(Value))),
        dwHighDateTime(static_cast<uint32_t>(static_cast<uint64_t>(Value) >> 32)) {}
  operator int64_t() const {  // NOLINT
    return static_cast<int64_t>((static_cast<uint64_t>(dwHighDateTime) << 32) | dwLowDateTime);
  }
};
using FILETIME = _FILETIME;

// Catalog-style time: seconds since 1904-01-01 UTC (48 bits) and 1/65536 s.
struct UTCDateTime {
  uint16_t highSeconds = 0;
  uint32_t lowSeconds = 0;
  uint16_t fraction = 0;
};

// Date-time (days since 1899-12-30) -> FILETIME: (date-time + 109205) *
// 864,000,000,000, rounded. The way back is the foundation's
// FileTimeToDateTimeRaw.
int64_t DateTimeToFileTimeRaw(double DateTime);
// timespec <-> FILETIME: the foundation's FileTimeFromTimespec and
// FileTimeToTimespec (NxUtils_filetimes.h), the one conversion of the tree.
// Packed DOS date-time of a UTC date-time (date in the high word: (year -
// 1980) << 9 | month << 5 | day; time in the low word: hour << 11 | minute
// << 5 | seconds / 2). A date before 1980 gives 0; a year after 2100 is taken
// as 2010. From 2044 on the year sets the top bit, so the value is negative
// (never -1, which FileAgeW keeps for "missing").
int32_t DateTimeToDosDateTime(double DateTime);
double DosDateTimeToDateTime(int32_t Dos);
double UTCDateTimeToDateTime(const UTCDateTime& Time);
UTCDateTime DateTimeToUTCDateTime(double DateTime);

// ---------------------------------------------------------------------------
// The search record.

// Windows find data without the name fields.
struct _WIN32_FIND_DATAW {
  uint32_t dwFileAttributes = 0;
  _FILETIME ftCreationTime;
  _FILETIME ftLastAccessTime;
  _FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  uint32_t dwReserved0 = 0;
  uint32_t dwReserved1 = 0;
};
using WIN32_FIND_DATAW = _WIN32_FIND_DATAW;

// Finder information followed by extended Finder information, in host order
// (as the listing delivers it). The stored form is big-endian; see
// FinderInfoFromBigEndian / FinderInfoToBigEndian.
struct TAllFinderInfo {
  uint32_t fdType = 0;
  uint32_t fdCreator = 0;
  uint16_t fdFlags = 0;
  int16_t fdLocationV = 0;
  int16_t fdLocationH = 0;
  uint16_t fdFldr = 0;
  uint16_t reserved1[4] = {};
  uint16_t extendedFinderFlags = 0;
  int16_t reserved2 = 0;
  int32_t putAwayFolderID = 0;
};
static_assert(sizeof(TAllFinderInfo) == 32, "Finder information is 32 bytes");
// Field by field: two 32-bit, ten 16-bit, one 32-bit value.
TAllFinderInfo FinderInfoFromBigEndian(const uint8_t Bytes[32]);
void FinderInfoToBigEndian(const TAllFinderInfo& Info, uint8_t Bytes[32]);

// Identity of an item on Linux (stands where the catalog had a reference).
struct TFileRef {
  uint64_t Device = 0;
  uint64_t Inode = 0;
};

// The catalog data of one item, gathered from statx and the stored metadata.
// FillAttrAndTimes and the file object build on it.
struct TCatalogInfo {
  // 0, or the Windows code of a stored-metadata read that failed; the fields
  // then hold what could be read.
  int64_t MetadataError = 0;
  bool IsFolder = false;       // the item (a link followed where asked) is a folder
  bool IsLocked = false;       // st_flags has kUfImmutable
  int64_t DataSize = 0;        // file or link length; 0 for other kinds
  int64_t ResourceForkSize = 0;
  int64_t CreationTime = 0;    // FILETIME: stored date, else btime, else mtime
  int64_t ModificationTime = 0;
  int64_t AccessTime = 0;
  TAllFinderInfo FinderInfo;   // zero when none is stored
  PosixStat Stat;              // st_flags includes the stored flags
  TFileRef Ref;
};
// Reads the catalog data of Path. Follow false describes a link itself.
// Returns 0 or a Windows error code (through the one errno table).
int64_t GetCatalogInfoW(const WideString& Path, bool Follow, TCatalogInfo& Out);
// The same from the item's own status Own (a link not followed, just read by
// the caller) and its attribute names Names (listed without following a
// link): no second status read, and nothing stored is read when Names is
// empty. A link followed (Follow) is read as GetCatalogInfoW reads it.
int64_t GetCatalogInfoOfStatW(const std::string& SysPath, const PosixStat& Own, const std::vector<std::string>& Names,
                              bool Follow, TCatalogInfo& Out);

// The listing data that an item's stored metadata completes: the read-only
// bit of the locked flag, the stored creation date, Finder information, the
// resource-fork size, and the stored flags in the status's st_flags.
struct TMetadataTargets {
  uint32_t& Attr;
  int64_t& CreationTime;
  TAllFinderInfo& FinderInfo;
  int64_t& ResourceForkSize;
  PosixStat& Stat;
};
// Reads the stored metadata of an item that a listing saw with status Listed
// (device and inode) at SysPath (UTF-8, as the system takes it) and adds it to
// Targets. Kinds that carry no user attributes (links, pipes, devices,
// sockets) and mounts without them need no read. Returns 0, or a Windows
// code: 2 when SysPath no longer holds the listed item, else the failed
// read's (Targets then hold what could be read). NoAttributes, when given,
// tells whether the item was read and had no extended attribute at all.
int64_t ReadListedItemMetadata(const std::string& SysPath, const PosixStat& Listed, const TMetadataTargets& Targets,
                               bool* NoAttributes = nullptr);
// Whether an item with status St may carry stored metadata that a listing has
// not read: a regular file or folder on a mount that keeps user attributes.
bool MayHaveStoredMetadata(const PosixStat& St);

// Caller-owned; move-only because it holds the open folder of a listing.
// After FindFirstW answers 0, call FindNextW until it answers non-zero, then
// FindCloseW. Only one thread uses a record.
struct TSearchRecW {
  int32_t Time = 0;             // DOS form of the last-write time
  int64_t Size = 0;             // data length; -1 when it does not fit
  uint32_t Attr = 0;
  WideString Name;
  _WIN32_FIND_DATAW FindData;
  int64_t ResourceForkSize = 0;
  uint32_t ExcludeAttr = 0;     // complement of the attribute mask
  TAllFinderInfo FinderInfo;
  PosixDirReader Iterator;      // open in a listing; closed in single-item mode
  PosixStat StatInfo;           // lstat of the item; zero when unreadable
  TFileRef FolderRef;
  TFileRef ItemRef;             // filled only with WantItemRefs
  WideString Mask;
  std::unique_ptr<TNameMask> CompiledMask;  // Mask compiled once per listing
  WideString Folder;            // no trailing "/" (except the root)
  bool WantItemRefs = false;
  // Single item: the item has been read (FindNextW then answers 18).
  bool SingleDone = false;
  // Single item: the found item's own catalog data.
  TCatalogInfo SingleInfo;
  // Stored metadata (Finder information, the stored locked flag and creation
  // date, the resource-fork size) comes with every item unless the caller
  // sets DeferMetadata before FindFirstW: a listing then leaves it to
  // ReadSearchRecMetadata (or to whoever keeps the item) except where the
  // attribute mask needs the locked flag to pick items. Single-item mode
  // always reads it.
  bool DeferMetadata = false;
  bool MetadataRead = true;    // the current item's metadata is in the record
  int64_t MetadataError = 0;   // 0, or the code of a failed metadata read
  // The current item's metadata was read and its list of extended
  // attributes held nothing at all (no ACL, no security label either).
  bool NoXattrs = false;
  // The listed folder as the system takes it, with a trailing "/"; shared
  // with the entries that keep an item for a later metadata read.
  std::shared_ptr<const std::string> SysFolder;
  std::string SysName;         // the current item's name as listed (UTF-8)

  TSearchRecW() = default;
  TSearchRecW(TSearchRecW&&) noexcept = default;
  TSearchRecW& operator=(TSearchRecW&&) noexcept = default;
  TSearchRecW(const TSearchRecW&) = delete;
  TSearchRecW& operator=(const TSearchRecW&) = delete;
};
using PSearchRecW = TSearchRecW*;

// Starts a listing. Path is a folder + "/" + wildcard mask, a folder (single
// item: the folder itself), or one item; SingleItem makes "*" and "?" plain
// characters. Items with an attribute bit outside AttrMask are skipped; a mask
// matches names by the masks' own rule (TNameMask), with case as
// CaseSensitiveMode says when the listing starts. Returns 0 with the first
// item in Rec, else a Windows code (2 / 3 for a missing path, 5 for an
// unreadable folder, 18 when nothing matches) and Name, Mask, Folder empty.
// A wildcard path whose folder part is a file lists that one file.
[[nodiscard]] int64_t FindFirstW(const WideString& Path, uint32_t AttrMask, TSearchRecW& Rec,
                                 bool WantItemRefs = false, bool SingleItem = false);
// Next item: 0, or 18 when the listing is exhausted, or another Windows code.
[[nodiscard]] int64_t FindNextW(TSearchRecW& Rec, bool FirstCall = false);
// Empties Name, Folder and Mask and closes the listing; safe to call twice.
void FindCloseW(TSearchRecW& Rec);
// Reads the stored metadata of the listing's current item into Rec (relative
// to the open folder) when DeferMetadata left it out. Returns 0 or the code
// of the failed read (MetadataError too); the fields then hold what could be
// read.
int64_t ReadSearchRecMetadata(TSearchRecW& Rec);

// Fills Attr, the three times and StatInfo of one item from its catalog data:
// the status path is Name when it begins with "/", "/" + Name when Folder is
// "/", else Folder + "/" + Name; its lstat gives the type bits (0x40 link,
// 0x100000 pipe, 0x200000 device, 0x400000 socket, 0x10 folder).
// StatInfo is zeroed when the status cannot be read.
void FillAttrAndTimes(const TCatalogInfo& Info, const WideString& Name, const WideString& Folder,
                      uint32_t& Attr, int64_t& CreationTime, int64_t& ModificationTime,
                      int64_t& AccessTime, PosixStat& StatInfo);
// The same with the item's own status (its lstat) already read.
void FillAttrAndTimesOfStat(const TCatalogInfo& Info, const WideString& Name, const PosixStat& Own, uint32_t& Attr,
                            int64_t& CreationTime, int64_t& ModificationTime, int64_t& AccessTime,
                            PosixStat& StatInfo);
// Mode type bits -> attribute bits (see FillAttrAndTimes).
uint32_t FileTypeToAttr(uint32_t Mode);

// Per-thread outcome of DeleteFileW (0 or a Windows code); callers read and
// reset it.
int64_t& FileLayerLastError();

// A File Manager status as a Windows code (-43 -> 2, -120 -> 3, -54 -> 5,
// other negative statuses 100000 minus the status, ...): the foundation's
// MacErrorToWindowsError, under the name the file layer and the file object
// use for statuses kept in stored data and messages.
int64_t OSErrToWinError(int64_t Status);

// ---------------------------------------------------------------------------
// Item queries.

// True when the item exists (folders too; "*" and "?" are plain). When the
// lookup is denied (5) and the path has no "*" or "?", answers whether the
// file can be opened for reading.
bool FileExistsW(const WideString& Path);
// True when Path names an existing item that is not a folder (links
// followed); the found name goes to DebugMessage (level 0).
bool FileExistsNotFolderW(const WideString& Path);
// True when Path is a folder (links followed); "/" always, "" never.
bool DirectoryExistsW(const WideString& Path);
// True when Path or one of its ancestors exists (the root ends the walk).
bool AnyFolderOnPathExists(const WideString& Path);
// Attribute bits of the item, links followed: 0x20 always, 0x10 folder, 0x02
// name begins with ".", 0x01 owner cannot write, 0x04 pipe/device/socket.
// Throws SoftException("Range check error") when the item does not exist.
uint32_t FileGetAttrW(const WideString& Path);
// Last-write time as a date-time; false when the item does not exist.
bool FileDateTimeW(const WideString& Path, double& DateTime);
double FileDateTimeOrZeroW(const WideString& Path);
// Last-write time in DOS form; -1 when the item does not exist.
int32_t FileAgeW(const WideString& Path);
// Last-write time as FILETIME; 0 when the item does not exist.
int64_t FileWriteTimeW(const WideString& Path);

// ---------------------------------------------------------------------------
// Changes.

// Renames a file or folder. Never replaces: an existing target fails with 183.
// On failure returns false, sets the thread's last error and notes
// "Unix error <errno> renaming <old path>" to DebugMessage (level 5).
[[nodiscard]] bool RenameFileW(const WideString& OldPath, const WideString& NewPath);
// Removes a file or a link (never its target); a folder is refused (5) and
// stays, also an empty one. Sets FileLayerLastError (not the general last
// error) to 0 or the code.
[[nodiscard]] bool DeleteFileW(const WideString& Path);
// DeleteFileW for a file that must still be the one the caller means, with
// one path walk for the look, the removal and the look after it
// (RemoveFileUnless): Keep decides from the item found at the name. A file
// kept answers false with Kept set and FileLayerLastError 0; a removal
// answers true, Gone telling whether nothing is left at the name; nothing
// at the name answers false with 2 and Gone set; any other failure false
// with its code.
[[nodiscard]] bool DeleteFileUnlessW(const WideString& Path, const std::function<bool(const PosixStat& Found)>& Keep,
                                     bool& Kept, bool& Gone);
// Removes a folder; up to five attempts 200 ms apart while it is not empty
// (145). Sets the general last error after each attempt.
[[nodiscard]] bool RemoveDirW(const WideString& Path);
// Changes nothing; notes "SysUtilsW.FileSetAttrW" to DebugMessage; answers 0.
int32_t FileSetAttrW(const WideString& Path, uint32_t Attributes);
// Rename without error mapping; never replaces. Flags are ignored.
[[nodiscard]] bool WideRenameFile(const WideString& OldPath, const WideString& NewPath, uint32_t Flags = 0);
// Creates one folder; on failure sets the general last error.
[[nodiscard]] bool WideCreateDir(const WideString& Path, void* SecurityAttributes = nullptr);
// Current folder of the process (one for all threads; nothing in the engine
// changes it). Set: false and the last error on failure.
[[nodiscard]] bool WideSetCurrentDir(const WideString& Path);
// Sets the general last error always (0 on success).
[[nodiscard]] bool SetCurrentDirW(const WideString& Path);
WideString GetCurrentDirW();

// ---------------------------------------------------------------------------
// Volumes.

// Byte counts of the volume holding Path; TotalFree may be null.
[[nodiscard]] bool WideGetDiskFreeSpace(const WideString& Path, int64_t& FreeForCaller, int64_t& Total,
                                        int64_t* TotalFree);
// Always 3 (a fixed drive).
uint32_t GetDriveTypeW(const WideString& Path);

// ---------------------------------------------------------------------------
// Path splitting (text only). Positions are 1-based. Remote paths (URLs) go to
// the URL text routines where said.

WideString ExtractFilePathW(const WideString& Path);   // folder part with "/"
WideString ExtractFileDirW(const WideString& Path);    // without; root stays "/"
WideString ExtractFileDriveW(const WideString& Path);  // /Volumes/<name>, "X:" or "/"
WideString ExtractFileNameW(const WideString& Path);   // after the last "/"
WideString ExtractFileExtW(const WideString& Path);    // ".ext" or empty
WideString ChangeFileExtW(const WideString& Path, const WideString& Extension);
// Position of the last character of Text that is one of Delimiters; 0 none.
int32_t LastDelimiterW(const WideString& Delimiters, const WideString& Text);
// First occurrence of C in the zero-terminated Text; nullptr when absent.
const WideChar* StrScanW(const WideChar* Text, WideChar C);

// ---------------------------------------------------------------------------
// Normalisation and conversions. Names are not normalised on Linux: the
// names are the bytes on disk, so these two are the identity (the text
// itself, no copy: a path on its way to a system call is not copied).
inline const WideString& DecomposeWide(const WideString& Text) { return Text; }
inline const WideString& PrecomposeWide(const WideString& Text) { return Text; }
WideString FileNameToMacForm(const WideString& Text);
// A length-prefixed name of at most 255 UTF-16 units (Length, Units).
// Throws SoftException for a length above 255.
WideString HFSUniStr255ToWide(uint16_t Length, const WideChar* Units);
// Wide -> UTF-8 (two names for one routine).
std::string WideToUTF8(const WideString& Text);
// Path in the form the system takes it: decomposed, then UTF-8.
inline std::string SysPathUTF8(const WideString& Path) { return WideToUTF8(DecomposeWide(Path)); }
std::string WideToAnsi(const WideString& Text);
// Windows Latin-1 (code page 1252) <-> UTF-8. A failure (invalid UTF-8, a
// character Latin-1 lacks) returns the input unchanged and writes
// "String conversion error (Ansi2Utf8):" / "(Utf8ToAnsi):" + the input to the
// thread's run log when open and to its own thread log when in use.
std::string Ansi2Utf8(const std::string& Text);
std::string Utf8ToAnsi(const std::string& Text);
// Mac Roman <-> UTF-8; failures return the input unchanged, silently.
std::string MacRomanToUtf8(const std::string& Text);
std::string Utf8ToMacRoman(const std::string& Text);

// ---------------------------------------------------------------------------
// Comparison. The zero-terminated CompareStrW, CompareTextZW and the
// character fold CompareWideCharNoCase are the string utilities' own
// (foundation/NxAnsiStringUtils_compare.h); these build on them.
int32_t CompareStrW(const WideString& A, const WideString& B);
int32_t CompareTextNoCaseW(const WideString& A, const WideString& B);
bool SameStrW(const WideString& A, const WideString& B);
// Zero-terminated forms; nullptr counts as the empty text.
int32_t StrCompW(const WideChar* A, const WideChar* B);
int32_t StrICompW(const WideChar* A, const WideChar* B);
bool StrSameW(const WideChar* A, const WideChar* B);
bool StrSameTextW(const WideChar* A, const WideChar* B);
// -1/0/1; when different and both in 65..254, lower-case letters (97..122,
// 224..254) are lowered by 32 first (CompareWideCharNoCase).
int32_t CompareLatin1CharNoCase(WideChar A, WideChar B);
// 8-bit comparison after conversion; Flags bit 1 ignores case.
int32_t CompareAnsiW(const WideChar* A, const WideChar* B, uint32_t Flags);

// ---------------------------------------------------------------------------
// Small and compatibility routines.
// TrimWhiteW of the foundation.
WideString TrimW(const WideString& Text);
// Window handle ignored. Shows a message box through the installed handler
// (the programs install one; without it the answer is IDOK, 1).
int32_t MessageBoxW(void* Window, const WideString& Text, const WideString& Caption, uint32_t Flags);
using MessageBoxHandler = int32_t (*)(const std::string& TextUtf8, const std::string& CaptionUtf8,
                                      uint32_t Flags);
void SetMessageBoxHandler(MessageBoxHandler Handler);
size_t StrLenW(const WideChar* Text);
// Copies at most MaxLen characters and a terminating zero (Dest holds MaxLen+1).
WideChar* StrPLCopyW(WideChar* Dest, const WideString& Source, size_t MaxLen);
int64_t FileSeek64W(int Fd, int64_t Offset, int Origin);
// Handle-style listing: a new record (mask 63) or nullptr; FindData receives
// the find data. WideFindClose frees the handle and returns -1.
TSearchRecW* WideFindFirstFile(const WideString& Path, _WIN32_FIND_DATAW& FindData);
int32_t WideFindClose(TSearchRecW* Handle);
// Copies nothing; notes "Tnt_CopyFileW" to DebugMessage; answers false.
bool Tnt_CopyFileW(const WideString& From, const WideString& To, bool FailIfExists);
