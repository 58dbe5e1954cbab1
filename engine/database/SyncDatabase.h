// tSyncDatabase, the profile's file-list database as the engine uses it: every
// operation of a database (built by tIBOSyncDatabase), the volume table and
// slots, path offsets and the recording of compared items; the default folder.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filesystem/FileListDatabase.h"
#include "filesystem/NxNiftyClasses_arrays.h"
#include "filesystem/SyncFileStuff_listentry.h"
#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"

class tSyncProfileBase;
class TFolderContents;
class TStream;

// Program-wide switches of the database's diagnostic lines (off until the
// program sets them): LogRunDetails (bit 32 of the run's logging options)
// adds the performance line at close; LogLodestateDetails ("/LOGST", bit 0x80
// of the Logging setting) the volume matching steps.
extern std::atomic<bool> LogRunDetails;
extern std::atomic<bool> LogLodestateDetails;
// LogSyntheticDetails (bit 0x1000 of the program's logging options): the
// detail lines of alternates and checksum tables.
extern std::atomic<bool> LogSyntheticDetails;
// A detail line of that kind: written to the calling thread's run log while
// LogSyntheticDetails is on and the log is open.
inline void RunLogDetailLine(const std::string& Text) {
  if (LogSyntheticDetails.load()) RunLogWriteLn(Text);
}

// An index of numbered items by their bytes: a table of item numbers
// addressed by the hash of the bytes. Build indexes items 0 to Count - 1,
// Key(I) giving item I's bytes (the first of equal ones is kept), and returns
// the number of distinct ones; Find gives the number of the item whose bytes
// are Bytes, -1 for none. Key must give the same bytes from Build to Find.
class TByteKeyIndex {
 public:
  template <class KeyOf>
  size_t Build(size_t Count, const KeyOf& Key) {
    if (Count >= UINT32_MAX / 2) throw std::length_error("TByteKeyIndex: too many items");
    size_t Size = 8;
    while (Size < 2 * Count) Size *= 2;
    slots_.assign(Size, TSlot{});
    size_t Distinct = 0;
    for (size_t I = 0; I < Count; ++I) {
      const std::string_view Bytes = Key(I);
      const uint32_t Hash = HashOf(Bytes);
      for (size_t At = Hash & (Size - 1);; At = (At + 1) & (Size - 1)) {
        TSlot& Slot = slots_[At];
        if (Slot.Item == 0) {
          Slot = {Hash, static_cast<uint32_t>(I + 1)};
          ++Distinct;
          break;
        }
        if (Slot.Hash == Hash && Key(Slot.Item - 1) == Bytes) break;
      }
    }
    return Distinct;
  }
  template <class KeyOf>
  int64_t Find(std::string_view Bytes, const KeyOf& Key) const {
    if (slots_.empty()) return -1;
    const uint32_t Hash = HashOf(Bytes);
    const size_t Mask = slots_.size() - 1;
    for (size_t At = Hash & Mask;; At = (At + 1) & Mask) {
      const TSlot& Slot = slots_[At];
      if (Slot.Item == 0) return -1;
      if (Slot.Hash == Hash && Key(Slot.Item - 1) == Bytes) return static_cast<int64_t>(Slot.Item) - 1;
    }
  }
  void Clear() { slots_.clear(); }

 private:
  struct TSlot {
    uint32_t Hash = 0;
    uint32_t Item = 0;  // the item's number + 1; 0 for an empty slot
  };
  static uint32_t HashOf(std::string_view Bytes) {
    const size_t H = std::hash<std::string_view>{}(Bytes);
    return static_cast<uint32_t>(H ^ (static_cast<uint64_t>(H) >> 32));
  }
  std::vector<TSlot> slots_;  // a power of two of them, at most half in use
};

// A set of stored paths (UTF-8, compared byte for byte) kept in one buffer:
// a run's listed items, some hundred thousand of them, with a few
// allocations in all. Paths are added, then the set is sealed (indexed) and
// asked; adding again unseals it. Contains on a set that is not sealed
// throws std::logic_error.
class TStoredPathSet {
 public:
  TStoredPathSet() = default;
  // The set of these paths, sealed.
  TStoredPathSet(std::initializer_list<std::string_view> Paths);
  // Room for Count paths of Bytes bytes in all.
  void Reserve(size_t Count, size_t Bytes);
  void Add(std::string_view Path);
  void Seal();
  bool Contains(std::string_view Path) const;
  // The number of distinct paths (once sealed).
  size_t Size() const { return distinct_; }

 private:
  struct TSpan {
    size_t Offset;
    size_t Size;
  };
  std::string_view View(size_t I) const { return std::string_view(bytes_).substr(spans_[I].Offset, spans_[I].Size); }
  std::string bytes_;
  std::vector<TSpan> spans_;  // in the order added
  TByteKeyIndex index_;
  size_t distinct_ = 0;
  bool sealed_ = true;
};

// What LoadFolderContents and SaveFolderContents answer.
inline constexpr const char* kFolderContentsNotKept = "Folder contents are not kept in the file-list database";

// The volume table: one row of the CONFIG table. Arrays are indexed by volume
// index - 1; texts are UTF-8 of at most 255 bytes (longer text is cut).
struct tDBConfigRec {
  std::array<std::string, kDBVolumeCount> SysIDs;     // text the volume ID is computed from
  std::array<uint32_t, kDBVolumeCount> VolIDs{};      // 0 marks a free slot
  std::array<std::string, kDBVolumeCount> VolLabels;  // written with the SysID
  std::array<std::string, kDBVolumeCount> Paths;      // base path the volume was last seen under
  std::array<TDateTime, kDBVolumeCount> LastUsed{};   // last matched or assigned (local time)
  std::array<int32_t, kDBVolumeCount> VolFlags{};     // bit 0: never a spare volume
  std::array<int64_t, kDBVolumeCount> VolSizes{};     // capacity in bytes
  int32_t Version = 0;                                // carried through unchanged

  bool operator==(const tDBConfigRec&) const = default;
};

// Text cut to at most 255 bytes, never inside a UTF-8 sequence.
std::string CutToShortString(const std::string& Text);
// True for a relative path in the stored (UTF-8) form that path cleaning and
// the entries' keys leave as it is: ASCII, starting with "/", without ":",
// "//", "/.." or a doubled backslash.
bool IsPlainStoredPath(std::string_view Path);

// The folder of the databases unless the settings name another:
// GetUserApplicationSupportFolder() ($XDG_DATA_HOME) + "/" + the long
// (LongName) or short product name + "/Database". AllUsers gives the same folder.
WideString GetDefaultDatabaseFolder(bool AllUsers, bool LongName);

// ---------------------------------------------------------------------------
// The abstract database of one profile's run. The operations are listed in
// the order of their slots; "path" is a handled path when PathIsHandled is
// set, else a path relative to the current base folder. VolIdx is 1 to 5
// unless said otherwise. Every operation that touches stored data holds the
// lock (TFileListDatabase) for its whole run, so any thread of the run may
// call any of them; the volume operations are called by the preparing thread
// before others use the object.
class tSyncDatabase : public TFileListDatabase {
 public:
  // Profile: the owning profile (not owned; may be null in tools and tests).
  explicit tSyncDatabase(tSyncProfileBase* Profile) : Profile(Profile) {}
  ~tSyncDatabase() override = default;

  tSyncProfileBase* const Profile;
  // The database file's path with every character from code 128 up written
  // as "#" + its decimal code, cut to 255 characters (for messages).
  std::string DatabaseFileName;
  // Set while Dump runs; a second Dump returns at once.
  std::atomic<bool> DumpBusy{false};

  // ---- Virtual operations (the SQLite database builds them).
  // Number of entries. Throws EDBException when the entries cannot be
  // counted (an unreadable table is never reported as empty).
  virtual int32_t Count() = 0;
  int32_t EntryCount() { return Count(); }
  // Forgets everything stored for volume VolIdx: its checksums, alternates,
  // names and volume records. Throws EDBException on failure.
  virtual void ClearVolumeData(int32_t VolIdx) = 0;
  // The stored path of entry ID (UTF-8); EDBException "Entry not found: " + ID.
  virtual std::string FindEntry(int32_t ID) = 0;
  // The children of the handled folder path Folder ("" for the top level):
  // their IDs and stored paths, in path order; none when the folder has no
  // entry. Throws database failures. (The default asks for each child's
  // path; a database that can answers in one query.)
  virtual std::vector<std::pair<int32_t, std::string>> ChildEntryPaths(const WideString& Folder);
  // The children of every handled folder path in Folders ("" for the top
  // level) as ChildEntryPaths gives them, less those whose stored path is in
  // Except (sealed). Throws database failures. (The default asks folder by
  // folder; a database that can reads all its entries in one pass.)
  virtual std::vector<std::pair<int32_t, std::string>> ChildEntryPathsOf(const std::vector<WideString>& Folders,
                                                                         const TStoredPathSet& Except);
  // Stores the entry of Path with Rec's names and volume records, adding it
  // (and missing parent folders) or changing the stored one; returns its ID
  // (also put into Rec.FileID), 0 when nothing was written.
  virtual int32_t AddRecord(const WideString& Path, tDatabaseRec& Rec, bool PathIsHandled) = 0;
  // AddRecord; the entry is identified by Rec.FileID (ID is not used).
  int32_t UpdateRecord(const WideString& Path, int32_t ID, tDatabaseRec& Rec, bool PathIsHandled) {
    return AddRecord(Path, Rec, PathIsHandled);
  }
  // Removes the entry with everything below it.
  virtual bool DeleteRecord(int32_t ID) = 0;
  // ID of Path's entry; 0 when none; -1 when the prepared path is empty. A
  // path without a leading "/" gets one, in the caller's variable too.
  virtual int32_t FindRecord(WideString& Path, bool PathIsHandled) = 0;
  virtual int32_t TranslateVolIdx(uint8_t Kind, int32_t VolIdx) { return VolIdx; }
  // Fills Config from the volume table (all zeros first; zeros when the table
  // has no row). EDBException "No Database" when not open, or naming the
  // failure.
  virtual void ReadConfig(tDBConfigRec& Config) = 0;
  // Stores Config as the volume table. Throws as ReadConfig.
  virtual void WriteConfig(const tDBConfigRec& Config) = 0;
  // Removes the entry's checksums (rtMD5) or alternates (rtAlternates) on
  // VolIdx and volume 0, or on every volume for VolIdx 0; other kinds remove
  // nothing. False when the removal failed.
  virtual bool DeleteBinaryData(int32_t ID, tRecordTypes Kind, int32_t VolIdx) = 0;
  // The tables added from BeginTableBatch to its EndTableBatch are committed
  // together by EndTableBatch (one commit for the tables of both sides of
  // a file); batches nest, the outermost end commits.
  virtual void BeginTableBatch() = 0;
  virtual void EndTableBatch() = 0;
  virtual bool AddBinaryData(tDatabaseRec& Rec, tRecordTypes DataType, TDBByteArray& Table, uint16_t SliceSizeCode,
                             uint32_t SeqID, uint32_t SeqNum, int32_t VolIdx, const WideString& PathName,
                             int64_t DependsOnSeqNum, int32_t Kind, const WideString& DependsOnPathName,
                             int64_t SourceSize = -1, int64_t SourceTime = 0) = 0;
  virtual std::unique_ptr<TDBByteArray> GetBinaryData(int32_t ID, tRecordTypes DataType, int32_t& SliceSizeCode,
                                                      int32_t& SeqID, int32_t& SeqNum, int32_t VolIdx,
                                                      int32_t DesiredKind, int32_t MaxDistanceDays, int32_t& Flags,
                                                      int32_t& Kind, WideString* AltPathName) = 0;
  virtual bool HasBinaryDataForName(int32_t ID, int32_t VolIdx, const WideString& Name) = 0;
  virtual bool LatestBinaryDataMatches(int32_t ID, int32_t VolIdx, int64_t& FileTime, int64_t FileSize,
                                       uint8_t IgnoreSmall, uint8_t IgnoreHours, int32_t MaxSeconds,
                                       int32_t MaxHours, int32_t TimeFlags) = 0;
  // Opens or creates the database file FileName; true when open. See
  // tIBOSyncDatabase for the failures.
  virtual bool OpenDB(const WideString& FileName, bool ReadOnly, bool RegisterAndRepair) = 0;
  // Commits and closes; false when nothing was open.
  virtual bool CloseDB(bool SetOlderFileTime, bool ReportErrors, TDateTime ReferenceTime) = 0;
  // Size of the database file in bytes; -1 when there is none.
  virtual int64_t GetDatabaseFileSize() = 0;
  // Writes the whole database as a readable text file.
  virtual void Dump(const std::string& FileName) = 0;
  // Closes the database and deletes its file (the confirmed start-over).
  virtual bool DeleteDatabaseFile() = 0;
  virtual int32_t NewEntryID() { return 0; }
  virtual WideString GetLongName(int32_t ID) = 0;
  virtual bool AddAlternates(tDatabaseRec& Rec, TFileListEntry& Item) = 0;
  virtual int32_t AddOrEditOneAlternate(tDatabaseRec& Rec, int32_t VolIdx, const WideString& Name, int32_t Kind,
                                        int64_t SeqID, int64_t SeqNum, int64_t DependsOn,
                                        const WideString& DependsOnPathName) = 0;
  virtual bool MoveOrRenameAlternates(int32_t OldID, int32_t NewID, int32_t VolIdx, const WideString& OldName,
                                      const WideString& NewName) = 0;
  virtual WideString GetDependsOnPathName(int32_t VolIdx, const WideString& Name) = 0;
  virtual void AddDependsOnPathName(int32_t VolIdx, const WideString& Name, const WideString& DependsOnPathName) = 0;
  // Removes every entry below the folder (the folder's own entry stays).
  virtual void DeleteChildEntries(const WideString& FolderPath, bool PathIsHandled) = 0;
  virtual TDateTime GetLastMD5DateWithKind(int32_t ID, int32_t VolIdx, int32_t& Kind) = 0;
  virtual int64_t GetMaxSequenceNumber(int32_t ID, int32_t VolIdx, int64_t SeqID) = 0;
  virtual int32_t CountFiles() = 0;
  // The files (not folders) whose record says they exist on each volume, in
  // one pass (index VolIdx, 1 to 5; 0 unused): each side as the last runs
  // left it. Throws database failures.
  virtual std::array<int64_t, kDBVolumeCount + 1> CountExistingFiles() = 0;
  // A folder's stored contents stream: not kept in this database. Both throw
  // EDBException kFolderContentsNotKept; no run calls them.
  virtual bool LoadFolderContents(const WideString& Folder, TStream& Stream);
  virtual void SaveFolderContents(TFolderContents& Contents);
  // No entry on VolIdx is recorded as existing.
  virtual bool IsVolumeUnused(int32_t VolIdx) { return !ScanDatabase(VolIdx); }
  bool IsEmpty() override { return EntryCount() == 0; }
  virtual std::string GetDatabaseFileExtension() = 0;
  // The entry must be stored before its alternates and checksums.
  virtual bool RecordBeforeAlternates() = 0;
  // Flags bit 0x1000 always matches the stored alternates.
  virtual bool UsesAlternatesFlag() = 0;

  // ---- Volumes and path offsets (the preparing thread).

  // The volume ID of BasePath (a 31-bit number, never below 10) and its
  // system ID "/" + path for a local path, host + "/" + path for a remote one
  // (protocol and login removed; a GDOCS account stands as the host).
  static uint32_t ComputeVolumeID(const WideString& BasePath, std::string& SysID);
  // The slot of the volume table for BasePath: the slot of that path, else
  // the slot of that volume ID and system ID (the other order with
  // PathFirst false), else a free slot, else the slot used longest ago after
  // its data was cleared. The slot's LastUsed, path and system ID are
  // stored. Throws what ReadConfig, WriteConfig and ClearVolumeData throw.
  int32_t DetermineVolIdx(const WideString& BasePath, bool PathFirst);
  // The path offset from Current to Recorded ("" when equal, "/.." for the
  // parent, "/sub", "/../z", "\?\" + Recorded when they share no folder).
  static WideString CalcPathOffset(const WideString& Recorded, const WideString& Current);
  bool DetermineLeftVolume(const WideString& RecLeft, const WideString& RecRight, const WideString& CurLeft,
                           bool KeepIndex, bool SameDrive);
  bool DetermineRightVolume(const WideString& RecRight, int32_t LeftIdx, const WideString& CurRight, bool KeepIndex,
                            bool SameDrive);
  // Gives both sides their slots and offsets. RecLeft and RecRight are the
  // base folders recorded for this database (the profile's settings): emptied
  // when the database holds no entry, filled from the current folders when
  // empty. Both sides never share a slot (1 and 2 are taken then).
  void DetermineLeftRightVolumes(const WideString& CurLeft, const WideString& CurRight, WideString& RecLeft,
                                 WideString& RecRight, bool KeepIndex);
  // Both sides lie the same way relative to the recorded base folders.
  bool SameBasePaths() const;
  // The entries that follow lie under LeftBase (whose partner is
  // RightBase): the left slot is determined for LeftBase (DetermineVolIdx,
  // by path first when SameDrive), the left offset becomes "" and LeftBase
  // the current left base folder. Throws as DetermineVolIdx; returns true.
  bool SetLeftBaseFolder(const WideString& LeftBase, const WideString& RightBase, bool SameDrive);
  // The same for the right side; a slot equal to the left one is looked for
  // again the other way round, and when that finds it too the right side
  // takes another slot, so that the two sides never share one.
  bool SetRightBaseFolder(const WideString& RightBase, bool SameDrive);
  // Picks a third volume of at least 2,097,152,000 bytes, not excluded by its
  // flags and not the left volume's system, as SpareVolIdx; false when none.
  bool ChooseSpareVolume();
  // The slots follow the base folders of the entry about to be recorded:
  // the first call notes them (the slots opened for them), a later one
  // under other folders switches the side's slot first. Call it under the
  // database lock, so that each record lands in its own entry's slots even
  // when copiers record while the copy loop moves on.
  void FollowEntryBaseFolders(const WideString& LeftBase, const WideString& RightBase);
  // The base folders the current slots belong to (FollowEntryBaseFolders).
  WideString SlotLeftBase;
  WideString SlotRightBase;
  bool SlotBasesKnown = false;
  // Counts the settings of a volume slot and path offset (Determine...Volume):
  // a record read under one count is found at the same place while it stays.
  uint32_t VolumeGeneration = 0;

  // ---- Entries and recording.

  // "<Count> Entries".
  std::string GetEntryCountText();
  // The entry of Path read into Rec; its ID, 0 when there is none.
  int32_t ReadEntry(const WideString& Path, tDatabaseRec& Rec, bool PathIsHandled);
  // As ReadEntry, for rows that come folder by folder (a listing): a storage
  // may read a folder's entries at once and answer its rows from them. The
  // same entry as ReadEntry, also after writes.
  virtual int32_t ReadEntryOfListing(const WideString& Path, tDatabaseRec& Rec, bool PathIsHandled) {
    return ReadEntry(Path, Rec, PathIsHandled);
  }
  // ReadEntryOfListing of a handled path in its stored form (UTF-8), one
  // that IsPlainStoredPath accepts.
  virtual int32_t ReadEntryOfListingStored(std::string_view Path, tDatabaseRec& Rec);
  // Records the state of a compared item after an action under its handled
  // path: -1 (and a run-log line) when it has none, else the entry's ID, 0
  // when nothing was written. LookUp reads the stored entry first;
  // DeleteOldData removes its stored data of Kind on both volumes. Version
  // fields beyond their record fields: a run-log line, nothing written, 0.
  // Throws what the storage operations throw.
  int32_t RecordFileItem(TFileListEntry& Item, bool LookUp, bool DeleteOldData, tRecordTypes Kind);
  // Brings entry ID in line with the item without recording an action; true
  // when the entry was rewritten (false with a run-log line for version
  // fields beyond their record fields). OnlyExisting leaves the record of a side
  // where the item is missing alone.
  bool UpdateFileFlags(TFileListEntry& Item, int32_t ID, bool OnlyExisting);
  // The same for the entry already read into Rec (ReadEntryOfListing).
  bool UpdateFileFlags(TFileListEntry& Item, tDatabaseRec& Rec, bool OnlyExisting);
  // True when UpdateFileFlags(Item, Rec, false) would write nothing and touch
  // no stored alternates: Rec, read for both volumes of the run, already holds
  // the item. False for damaged flags, version fields beyond their record
  // fields, or a volume of the run without its index.
  bool RecordIsCurrent(const TFileListEntry& Item, const tDatabaseRec& Rec) const;
  // Record that the run deleted (Flags 13, cmDelete) or created (Flags 7) the
  // folder on both volumes; a folder without an entry is left alone. A
  // created folder's access on each side (AccessFingerprint, 0 unknown) is
  // recorded with it.
  void UpdateFolderDeleted(const WideString& Path, bool PathIsHandled);
  void UpdateFolderExists(const WideString& Path, bool PathIsHandled, uint32_t LeftAccess = 0,
                          uint32_t RightAccess = 0);
  void MakeSurePathExists(const WideString& Path, int32_t VolIdx, int64_t& FileTime, bool PathIsHandled) override;

 private:
  struct TSideCompare;
  TSideCompare CompareLeftSide(const TFileListEntry& Item, const tDatabaseRec& Rec) const;
  TSideCompare CompareRightSide(const TFileListEntry& Item, const tDatabaseRec& Rec, const WideString& Stored) const;
  void UpdateFolderState(const WideString& Path, bool PathIsHandled, const char* Tag, bool Deleted,
                         uint32_t LeftAccess = 0, uint32_t RightAccess = 0);
};
