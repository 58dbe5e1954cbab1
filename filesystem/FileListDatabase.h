// The file-list database as the file layer sees it: the 42-byte per-volume
// record (tDBFileRec) and its 210-byte block, the entry (tDatabaseRec), and the
// abstract base TFileListDatabase. Relies on the comparison list entry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "filesystem/DatabaseCommon.h"
#include "filesystem/SyncFileStuff_listentry.h"
#include "foundation/Basics.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_folders.h"
#include "platform/WideString.h"

// Every refusal and failure that a file-list database reports itself.
class EDBException : public SoftException {
 public:
  using SoftException::SoftException;
};

// The kind of a record or of an entry's dependent data. One byte.
enum tRecordTypes : uint8_t {
  rtMain = 0,        // an entry of the file list
  rtMD5 = 1,         // block checksums of a file
  rtAlternates = 2,  // older versions and alternate names of a file
  rtUnused = 3,
  rtAny = 4,
};

// A database serves up to five volumes, numbered 1 to 5.
inline constexpr int32_t kDBVolumeCount = 5;
inline constexpr size_t kDBFileRecSize = 42;
inline constexpr size_t kDBVolumeBlockSize = 210;     // five records, the DATA value of an entry
inline constexpr size_t kDBOldVolumeBlockSize = 220;  // the older form: 42 bytes + 2 skipped, five times
// The block with each volume's recorded access after the five records: 210
// bytes, then five little-endian uint32 (tDBFileRec::Access, volume 1 first).
inline constexpr size_t kDBAccessBlockSize = kDBVolumeBlockSize + 4 * kDBVolumeCount;

// Bits of tDBFileRec::Flags.
inline constexpr int32_t dbfRecorded = 0x1;     // the record holds a state for this volume
inline constexpr int32_t dbfExists = 0x2;       // the item exists on this volume
inline constexpr int32_t dbfFolder = 0x4;
inline constexpr int32_t dbfDeleted = 0x8;      // the run deleted it from this volume
inline constexpr int32_t dbfSymlink = 0x40;
inline constexpr int32_t dbfHasAlternates = 0x1000;
inline constexpr int32_t dbfHasMD5 = 0x2000;
inline constexpr int32_t dbfMaxValidFlags = 16383;  // only 0 .. this are valid Flags values

// One entry's state on one volume. Its 42 bytes are a file format (stored in
// the database and in folder-contents streams); they are written and read
// field by field, little-endian, never by copying the struct:
//   0 FileSize (int64)   8 FileTime (int64)   16 LastActionTime (double)
//   24 Flags (int32)     28 SplitZipParts     32 SeqID (int32)
//   36 SeqNum (int16)    38 DependsOn (int16) 40 LastAction (uint8)
//   41 CPKind (int8)
// A record never written has LastAction cmNot, LastActionTime 0, FileSize 0.
struct tDBFileRec {
  int64_t FileSize = 0;
  int64_t FileTime = 0;          // 100 ns since 1601, UTC
  TDateTime LastActionTime = 0;  // local time of the last recording; 0 for never
  int32_t Flags = 0;             // dbf... bits
  int32_t SplitZipParts = 0;
  int32_t SeqID = 0;
  int16_t SeqNum = 0;
  int16_t DependsOn = 0;
  uint8_t LastAction = 0;        // a TCopyMode code
  int8_t CPKind = 0;
  // The item's access on this volume when last recorded (AccessFingerprint);
  // 0 where it was not recorded. Not part of the 42 bytes: the entry's block
  // holds it after the five records (kDBAccessBlockSize).
  uint32_t Access = 0;

  // Writes the 42 bytes at Out.
  void WriteTo(uint8_t* Out) const;
  // The record held by the 42 bytes at In.
  static tDBFileRec ReadFrom(const uint8_t* In);
  bool operator==(const tDBFileRec&) const = default;
};

// One entry in memory. Volume records and names are kept for volumes 1 to 5
// (element 0 of the arrays is volume 1); Vol and OrigName index them 1-based.
struct tDatabaseRec {
  tRecordTypes RecordType = rtMain;  // always rtMain for an entry
  int32_t FileID = 0;                // the entry's ID; 0 while not stored
  WideString PathName;               // the handled path
  std::array<tDBFileRec, kDBVolumeCount> VolumeRecs{};
  // Per volume, the name the item is stored under there when it differs
  // from its own name; empty otherwise.
  std::array<WideString, kDBVolumeCount> OrigNames;
  int32_t ParentID = 0;              // the containing folder's entry; 0 for none

  // Volume record / name of volume Idx (1 to 5); another index throws
  // ERangeError.
  tDBFileRec& Vol(int32_t Idx);
  const tDBFileRec& Vol(int32_t Idx) const;
  WideString& OrigName(int32_t Idx);
  const WideString& OrigName(int32_t Idx) const;
  // Every number 0, every text empty, RecordType rtMain.
  void Clear();
  // Empties PathName and the five names; nothing else changes.
  void ForgetStrings();
};

// The block of Rec's five volume records: 210 bytes, or kDBAccessBlockSize
// where a volume holds a recorded access.
std::string EncodeVolumeBlock(const tDatabaseRec& Rec);
// Fills Rec's five volume records from a stored block: 210 bytes as they
// stand (no access recorded); kDBAccessBlockSize bytes with each volume's
// access; 220 bytes (the older form) as five 42-byte records each followed by
// two skipped bytes; any other size (an empty or NULL value is 0) as far as
// the block reaches, the rest of the records left as they were. Returns false
// for such another size. Rec's other fields are not touched.
bool DecodeVolumeBlock(std::string_view Block, tDatabaseRec& Rec);

// A side's access as one non-zero number: the permission bits (07777) of
// Mode exactly, with a digest of the owner and group above them. Two values
// differ whenever the permission bits do, and nearly always when the owner
// or group does. Never fails.
uint32_t AccessFingerprint(uint32_t Mode, uint32_t Uid, uint32_t Gid);
// The AccessFingerprint of the local item at Path itself (a link not
// followed); 0 where it cannot be read (a remote path included).
uint32_t AccessOfPath(const WideString& Path);

// The program-wide computer name: the first non-empty environment value
// (GetEnvironmentVar) among "HOSTNAME", "HOST", "COMPUTERNAME", "USER" and
// "USERNAME", empty when all are empty. Determined on first use (or by
// InitProgramComputerName) and kept. Any thread may call it.
std::string ProgramComputerName();
// Determines the name again from the environment (the database unit's
// start-up).
void InitProgramComputerName();

// The calling thread's volume serial: the volume ID that the database's
// volume look-up computed last on this thread; 0 where it has not run.
extern thread_local uint32_t ThreadVolumeSerial;

// ---------------------------------------------------------------------------
// The abstract file-list database. Every operation that reads or writes
// stored data holds the object's re-entrant lock for its whole run; callers
// that need several operations to act as one step bracket them with Lock and
// Unlock themselves. The fields below are set while one thread prepares a run
// (before others use the object) and only read afterwards.
class TFileListDatabase {
 public:
  TFileListDatabase() = default;
  TFileListDatabase(const TFileListDatabase&) = delete;
  TFileListDatabase& operator=(const TFileListDatabase&) = delete;
  virtual ~TFileListDatabase() = default;

  // ---- The lock. Lock enters it (waiting for another thread that holds it;
  // the holding thread may enter again) and records Tag, cut to 255
  // characters, as the holder for diagnosis. Unlock leaves it once.
  void Lock(std::string_view Tag);
  void Unlock();
  // The tag of the operation that took the lock last.
  std::string LockHolder() const;

  // Holds the lock for a scope.
  class TScopedLock {
   public:
    TScopedLock(TFileListDatabase& Db, std::string_view Tag) : db_(Db) { db_.Lock(Tag); }
    ~TScopedLock() { db_.Unlock(); }
    TScopedLock(const TScopedLock&) = delete;
    TScopedLock& operator=(const TScopedLock&) = delete;

   private:
    TFileListDatabase& db_;
  };

  // ---- The run's view of the database (not stored).
  int32_t LeftVolIdx = 0;   // volume index (1..5) of the left side; 0 while not determined
  int32_t RightVolIdx = 0;
  int32_t SpareVolIdx = 0;  // volume chosen by ChooseSpareVolume; 0 for none
  // Route from the current base folder to the recorded one ("", "/..",
  // "/sub", "/../z", or "\?\" + the recorded base when unrelated).
  WideString LeftPathOffset;
  WideString RightPathOffset;
  bool IsOpen = false;
  // The side flag: handled paths are formed with RightPathOffset when set,
  // else with LeftPathOffset.
  bool UseRightOffset = false;
  // The current left base folder (the traversal base path).
  WideString LeftBasePath;

  // The longest handled path a record stores, in bytes of UTF-8.
  static constexpr size_t kLongestStoredPath = 600;

  // ---- Handled paths: the key of an entry, the item's path relative to the
  // recorded left base folder.
  // ApplyPathOffset(P, the side's offset, LeftBasePath).
  WideString MakeHandledPath(const WideString& P) const;
  // True when MakeHandledPath leaves every path as it is (no offset).
  bool HandledPathsAreListed() const { return (UseRightOffset ? RightPathOffset : LeftPathOffset).empty(); }
  // Turns P, relative to the current base folder Base, into the path relative
  // to the recorded base folder that Offset leads to: each leading "/.." of
  // Offset puts Base's last folder in front of P; a remaining Offset that P
  // begins with is cut off P, any other adds one "/.." per component of it.
  // An empty Offset gives P itself. Letter case counts as CaseSensitiveMode
  // says.
  static WideString ApplyPathOffset(const WideString& P, const WideString& Offset, const WideString& Base);

  // ---- Listing and reading entries.
  // Opens the listing of the children of FolderPath (one trailing "/" is
  // ignored; converted to a handled path unless PathIsHandled; "" and "/" are
  // the top level) in path order and returns the first child's ID; 0 when
  // there is none, -1 when the folder has no entry.
  virtual int32_t FirstChildEntry(const WideString& FolderPath, bool PathIsHandled) = 0;
  // The next child of that listing: true with its ID; false after the last
  // (ID unchanged). Throws EDBException "Cursor not active" when no listing
  // was opened.
  virtual bool NextChildEntry(int32_t& ID) = 0;
  // Reads the entry with ID into Rec (RecordType, FileID, PathName, ParentID,
  // names and volume records); false when there is none or it cannot be read.
  virtual bool ReadEntryByID(int32_t ID, tDatabaseRec& Rec) = 0;
  // The names of the alternates stored for Rec's entry on volume VolIdx (and
  // on volume 0), in the order of their numbers, as a new list; each array
  // given receives one value per name. Throws EDBException
  // "GetAlternates: rec.FileID=0" for a record without an ID.
  virtual std::unique_ptr<TElWideStrings> GetAlternates(const tDatabaseRec& Rec, int32_t VolIdx,
                                                        PInt64Array SeqIDs = nullptr, PInt64Array SeqNums = nullptr,
                                                        PInt64Array DependsOn = nullptr, PInt64Array Kinds = nullptr,
                                                        PInt64Array AltNums = nullptr) = 0;
  // True when the database holds no entry.
  virtual bool IsEmpty() = 0;
  // True when some entry is recorded as existing on volume VolIdx (Flags
  // bits 0x1 and 0x2 both set). VolIdx outside 1..5 throws ERangeError.
  virtual bool ScanDatabase(int32_t VolIdx) = 0;
  // Makes sure the folder Path and every folder above it have entries
  // recorded as existing folders (Flags 7, LastAction cmNot, LastActionTime
  // now, FileTime) on volume VolIdx, or on all five for 0. Never throws: a
  // failure becomes a run-log line.
  virtual void MakeSurePathExists(const WideString& Path, int32_t VolIdx, int64_t& FileTime, bool PathIsHandled) = 0;

  // ---- Volume-record rules shared by every implementation.
  // 0x20 for W's 0x08, and W's 0x10, 0x80 and 0x700 bits; nothing else.
  static int32_t StoredFlagsToDBFlags(uint32_t W);
  // Sets volume record L (when L >= 1) from the item's left side and R (when
  // R >= 1) from its right side: LastAction := the item's action,
  // LastActionTime := now, Flags := old 0x2000 bit | 0x1 | exists 0x2 |
  // folder 0x4 | link 0x40, FileTime, FileSize; the right side also takes the
  // stored-form bits, the split-part count, the stored name (as OrigNames R
  // when it differs from the item's name, else empty), the version fields,
  // and 0x1000 when the item carries alternates; the left side's
  // SplitZipParts becomes 0. Throws ERangeError for a version field outside
  // its record field (SeqNum or DependsOn beyond 16 bits) or a stored-name
  // flag word above 0x7FFFFFFF; Rec is then unchanged.
  static void FillVolumeRecords(tDatabaseRec& Rec, const TFileListEntry& Item, int32_t L, int32_t R);
  // The Flags of one side's record after recording: the old 0x2000 bit,
  // 0x1, and 0x2, 0x4, 0x40 as the item exists, is a folder, is a link there.
  static int32_t SideFlags(int32_t OldFlags, bool Exists, bool Folder, bool Link);
  // Throws ERangeError when the item's SeqNum or DependsOn does not fit 16
  // bits or its stored-name flag word is above 0x7FFFFFFF.
  static void CheckItemFitsRecord(const TFileListEntry& Item);
  // Sets 0x2000 (rtMD5) or 0x1000 (rtAlternates) in volume record VolIdx, or
  // in all five for 0; other kinds change nothing.
  static void MarkVolumeData(tDatabaseRec& Rec, tRecordTypes Kind, int32_t VolIdx);
  // A file recorded as existing with size 0 and a time whose upper 32 bits
  // are below 10 counts as absent: bit 0x2 is cleared.
  static void ClearExistsIfNoData(tDBFileRec& VolRec);

 private:
  std::recursive_mutex lockSection_;
  mutable std::mutex holderMutex_;  // guards lockHolder_, which any thread may read
  std::string lockHolder_;
};
