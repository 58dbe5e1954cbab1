// tIBOSyncDatabase: the file-list database in one SQLite file (".syncsq3db")
// per profile, never deleted, recreated or emptied behind the user's back and
// open to one opener at a time. Relies on foundation/NxSqlite.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/database/SyncDatabase.h"
#include "engine/database/SyncV4Database.h"
#include "platform/LockFolder.h"

struct TdmIBODatabase;  // the connection and its prepared statements
class TSqliteStatement;

// The database object of one profile's run. Every operation that touches the
// file holds the object's lock (TFileListDatabase) for its whole run, so the
// run's threads may share the object; OpenDB runs before any other use, and
// the clock is set before OpenDB.
//
// States: Closed (no connection, no lock file held) --OpenDB--> Open (lock
// file held, connection open with one transaction always running, file
// registered in the process's list when asked) --CloseDB--> Closed. A failed
// OpenDB leaves the object Closed. While Open, the transaction is committed by
// Commit, by CommitIfDue once more than 30 seconds have passed since the last
// commit, and by CloseDB; a new one begins after every commit.
class tIBOSyncDatabase : public tSyncDatabase {
 public:
  explicit tIBOSyncDatabase(tSyncProfileBase* Profile);
  // Closes a database still open (its file then back-dated by seven days).
  ~tIBOSyncDatabase() override;

  // Milliseconds of a monotonic clock (GetTickCount64 by default), for
  // CommitIfDue. Tests set their own before OpenDB.
  using TClock = std::function<int64_t()>;
  void SetClock(TClock Clock);
  // The UTC date and time that checksum tables are stamped with and aged
  // against (NowUTC by default). Tests set their own.
  using TDateClock = std::function<TDateTime()>;
  void SetUTCClock(TDateClock Clock);

  // ---- Opening and closing.

  // Opens FileName, creating it when it does not exist: from the template
  // "DatabaseTemplate.syncsq3db" in the executable's folder when there is
  // one, else by the create script, in both cases under a private name
  // beside it and moved into place only when complete. The folder is created
  // when missing. ReadOnly opens the file for reading only. RegisterAndRepair
  // enters the file into the process's list of open databases. Throws:
  // - ESyncDatabaseException "Database might be in use by another profile
  //   (internal): " + name when this process has the file open already;
  // - ESyncDatabaseException "Database might be in use by another profile"
  //   CR LF + the reason when another process holds the file (its lock file,
  //   or an SQLite lock) or it cannot be connected;
  // - ESyncDatabaseFolderException when the folder cannot be made or written;
  // - EDBException "Error Updating Database: " + file + ": " + why for a file
  //   that is no database, is damaged or truncated, or lacks a table, or
  //   that has an older layout (below version 150) and is opened read-only;
  //   the file stays as it was;
  // - EDBException "Error updating the database: " + why when the update of
  //   an older layout fails (see UpdateDatabaseSchema);
  // - EDBException "Error Creating Database: " + file + ": " + why.
  // A database open on this object is closed first.
  bool OpenDB(const WideString& FileName, bool ReadOnly, bool RegisterAndRepair) override;
  // Commits, closes and unregisters; with SetOlderFileTime the file's times
  // are then set to ReferenceTime minus one minute. Failures of the commit
  // and of the close are reported (ReportErrors: to the user as well) and the
  // close goes on; the uncommitted changes are then lost. False when nothing
  // was open.
  bool CloseDB(bool SetOlderFileTime, bool ReportErrors, TDateTime ReferenceTime) override;
  // Commits the transaction and begins the next; throws the commit's failure.
  void Commit();
  // Commit when more than 30 seconds have passed since the last commit (a
  // failure becomes a run-log line and waits another 30 seconds).
  void CommitIfDue();
  void ClearVolumeData(int32_t VolIdx) override;
  int64_t GetDatabaseFileSize() override;
  // Closes the database (uncommitted changes dropped) and deletes its file;
  // true when it was deleted.
  bool DeleteDatabaseFile() override;
  void ReadConfig(tDBConfigRec& Config) override;
  void WriteConfig(const tDBConfigRec& Config) override;

  // ---- Entries.
  int32_t Count() override;
  std::string FindEntry(int32_t ID) override;
  int32_t AddRecord(const WideString& Path, tDatabaseRec& Rec, bool PathIsHandled) override;
  bool DeleteRecord(int32_t ID) override;
  int32_t FindRecord(WideString& Path, bool PathIsHandled) override;
  bool ReadEntryByID(int32_t ID, tDatabaseRec& Rec) override;
  // The entry from the entries of its folder, read in one query when the
  // folder changes; an entry not among them (or whose folder has no entry)
  // is looked up by path. Every write of entries drops what was read.
  int32_t ReadEntryOfListing(const WideString& Path, tDatabaseRec& Rec, bool PathIsHandled) override;
  // Answered from the whole read without conversions where one stands.
  int32_t ReadEntryOfListingStored(std::string_view Path, tDatabaseRec& Rec) override;
  // Waits until the entries read ahead since the open (on a reader of their
  // own) are read, so that the next listing row takes them.
  void FinishReadAhead();
  int32_t FirstChildEntry(const WideString& FolderPath, bool PathIsHandled) override;
  bool NextChildEntry(int32_t& ID) override;
  std::vector<std::pair<int32_t, std::string>> ChildEntryPaths(const WideString& Folder) override;
  // From the entries the listings read in one pass when that read still
  // stands (those written since are read again by ID), else in one pass over
  // all entries, each with its parent's stored path.
  std::vector<std::pair<int32_t, std::string>> ChildEntryPathsOf(const std::vector<WideString>& Folders,
                                                                 const TStoredPathSet& Except) override;
  void DeleteChildEntries(const WideString& FolderPath, bool PathIsHandled) override;
  bool ScanDatabase(int32_t VolIdx) override;
  std::array<int64_t, kDBVolumeCount + 1> CountExistingFiles() override;
  // True when the database holds no entry, also when it cannot be read.
  bool IsEmpty() override;
  // Writes every volume and entry with its alternates and checksum tables to
  // the text file FileName (replaced when it exists). Throws EInOutError when
  // the file cannot be written.
  void Dump(const std::string& FileName) override;
  // ID of the entry with exactly this handled path; 0 for none, "" or "/".
  int32_t GetIDByName(const WideString& Path);
  // True when entry Rec.FileID exists and, for a non-empty Path, has exactly
  // that stored path (Rec.FileID becomes 0 otherwise).
  bool EntryExistsWithPath(tDatabaseRec& Rec, const WideString& Path);

  // ---- Alternates (older versions of an entry's file on one volume; rows
  // of volume 0 belong to every volume). Names are bare file names; a name
  // with a folder part counts by its last component.

  // Makes the stored alternates of Rec's entry on RightVolIdx equal to the
  // item's list (names compared as CaseSensitiveMode says): unlisted rows go
  // with their checksum tables, unless their name decodes to the item's
  // right-side size and time; listed names are added, numbered above the
  // highest number seen. A listed name with a folder part is replaced in the
  // list by its last component. Sets 0x1000 in Rec (memory only). Throws
  // EDBException "AddAlternates: rec.FileID=0", and database failures.
  bool AddAlternates(tDatabaseRec& Rec, TFileListEntry& Item) override;
  // Replaces the entry's alternates on RightVolIdx by List's names, numbered
  // 1, 2, ... as plain older versions (converted databases). False when the
  // list is absent or empty or nothing was stored.
  bool AddAlternatesStringList(tDatabaseRec& Rec, TElWideStrings* List);
  // Adds or changes the alternate Name of Rec's entry on VolIdx (which a row
  // of volume 0 also answers for; that row then takes VolIdx) and returns its
  // number. An empty DependsOnPathName keeps a stored one. Failures (SeqNum
  // equal to DependsOn: "SeqNum=DepsOn (2)"; a value beyond 32 bits; entry ID
  // 0) write "AddOrEditOneAlternate Exception: " + why to the run log and
  // return 0. Sets 0x1000 in Rec (memory only).
  int32_t AddOrEditOneAlternate(tDatabaseRec& Rec, int32_t VolIdx, const WideString& Name, int32_t Kind,
                                int64_t SeqID, int64_t SeqNum, int64_t DependsOn,
                                const WideString& DependsOnPathName) override;
  // Gives the alternates of OldID on VolIdx to NewID, OldName replaced by
  // NewName in their names (where not followed by a letter); their checksum
  // tables follow. A row that would collide stays. EDBException
  // "MoveOrRenameAlternates: FileID=0" for an ID of 0.
  bool MoveOrRenameAlternates(int32_t OldID, int32_t NewID, int32_t VolIdx, const WideString& OldName,
                              const WideString& NewName) override;
  // The depends-on name recorded for the version file Name on VolIdx, of
  // whichever entry; empty when none or on failure.
  WideString GetDependsOnPathName(int32_t VolIdx, const WideString& Name) override;
  // Records that link on a stored alternate of that name; nothing when there
  // is none. Throws database failures.
  void AddDependsOnPathName(int32_t VolIdx, const WideString& Name, const WideString& DependsOnPathName) override;
  std::unique_ptr<TElWideStrings> GetAlternates(const tDatabaseRec& Rec, int32_t VolIdx,
                                                PInt64Array SeqIDs = nullptr, PInt64Array SeqNums = nullptr,
                                                PInt64Array DependsOn = nullptr, PInt64Array Kinds = nullptr,
                                                PInt64Array AltNums = nullptr) override;
  // The number of the alternate Name; -1 when none or on failure.
  int32_t GetAltNumForName(int32_t ID, int32_t VolIdx, const WideString& Name);
  // One above the highest number in use (1 when none or on failure).
  int64_t GetNextAltNum(int32_t ID, int32_t VolIdx);
  // The name of alternate AltNum; empty when none, on failure, or for a
  // stored name holding "???".
  WideString GetAltPathName(int32_t ID, int32_t VolIdx, int64_t AltNum);

  // ---- MD5 slice tables (one per entry, volume and kind; each names the
  // alternate it describes). Only rtMD5 is accepted.

  // Removes the entry's tables (rtMD5) or its alternates with their tables
  // (rtAlternates) on VolIdx and volume 0, or on every volume for VolIdx 0;
  // other kinds remove nothing. False when the removal failed.
  bool DeleteBinaryData(int32_t ID, tRecordTypes Kind, int32_t VolIdx) override;
  // Stores Table as the entry's table of Kind on VolIdx (kind 6 first removes
  // every table of the entry there), records its alternate PathName, and
  // commits (inside a table batch, its end commits). Wrong type or entry ID
  // 0 throw EDBException; other failures
  // (SeqNum equal to DependsOnSeqNum: "SeqNum=DependsOnSeqNum (1)", a
  // sequence value beyond 31 bits) write "AddBinaryData Exception: " + why
  // to the run log, store nothing and return false. Sets 0x2000 in Rec.
  void BeginTableBatch() override;
  // Commits when the outermost batch ends; a failed commit throws.
  void EndTableBatch() override;
  // SourceSize and SourceTime: the file the table was made from (-1 and 0:
  // not known; the table is then trusted only by its version name).
  bool AddBinaryData(tDatabaseRec& Rec, tRecordTypes DataType, TDBByteArray& Table, uint16_t SliceSizeCode,
                     uint32_t SeqID, uint32_t SeqNum, int32_t VolIdx, const WideString& PathName,
                     int64_t DependsOnSeqNum, int32_t Kind, const WideString& DependsOnPathName,
                     int64_t SourceSize = -1, int64_t SourceTime = 0) override;
  // The table to build against: kind 0 or less the newest, kind 6 the
  // oldest, else the newest of that kind or higher not older than
  // MaxDistanceDays; failing that, kind 1 within the distance, kind 1 within
  // 36500 days, then the newest; none: nullptr ("Giving up getting binary
  // data." with LogSyntheticDetails). The array's spill name is "MD5fromDB".
  // Wrong type or entry ID 0 throw EDBException.
  std::unique_ptr<TDBByteArray> GetBinaryData(int32_t ID, tRecordTypes DataType, int32_t& SliceSizeCode,
                                              int32_t& SeqID, int32_t& SeqNum, int32_t VolIdx, int32_t DesiredKind,
                                              int32_t MaxDistanceDays, int32_t& Flags, int32_t& Kind,
                                              WideString* AltPathName) override;
  // A table exists for the alternate Name. False on failure.
  bool HasBinaryDataForName(int32_t ID, int32_t VolIdx, const WideString& Name) override;
  // The newest table describes the file of FileTime and FileSize. A table
  // stored with the size and time of the file it was made from (SourceSize
  // and SourceTime of AddBinaryData) matches exactly when both match, the
  // time exactly or within the tolerances (FileTimesMatchWithTolerance with
  // IgnoreSmall, MaxSeconds, MaxHours, TimeFlags, IgnoreHours). One stored
  // without them matches when its alternate's name decodes to that size and
  // time, or carries no time and the table is newer than FileTime. False on
  // failure.
  bool LatestBinaryDataMatches(int32_t ID, int32_t VolIdx, int64_t& FileTime, int64_t FileSize,
                               uint8_t IgnoreSmall, uint8_t IgnoreHours, int32_t MaxSeconds, int32_t MaxHours,
                               int32_t TimeFlags) override;
  // UPDATED and KIND of the newest table of a kind above 0; 0 and 0 when
  // none or on failure.
  TDateTime GetLastMD5DateWithKind(int32_t ID, int32_t VolIdx, int32_t& Kind) override;
  // The highest SEQNUM of sequence SeqID; 0 when none or on failure.
  int64_t GetMaxSequenceNumber(int32_t ID, int32_t VolIdx, int64_t SeqID) override;
  // Long names of the older format have no counterpart here; both throw
  // EDBException.
  WideString GetLongName(int32_t ID) override;
  int32_t CountFiles() override;

  std::string GetDatabaseFileExtension() override { return ".syncsq3db"; }
  bool RecordBeforeAlternates() override { return true; }
  bool UsesAlternatesFlag() override { return true; }

  // "#" + decimal code for every character from code 128 up.
  static std::string EncodeNonAsciiAsHash(const WideString& Name);

  // Modes of the conversion of older databases: KeepIDsMode stores every
  // record as new under its own ID and parent; MergeIDsMode keeps a record's
  // ID when no other path holds it.
  bool KeepIDsMode = false;
  bool MergeIDsMode = false;

 private:
  // Opening steps (OpenDB).
  void CreateDatabaseFile(const std::string& Path);
  // Copies the older part-file database OlderBase (".syncdb"), opened
  // read-only, into this just created database inside the open transaction:
  // its part-0 header as the volume configuration, then every entry, with
  // its older versions and checksum table when it kept its ID. A failing
  // entry is skipped (a run-log line); failures of the older store (its
  // files unreadable or damaged) are thrown. Returns the entries converted.
  int32_t ConvertV4Database(const std::string& OlderBase);
  // Fills Rec's ID and volume records from an older entry; throws
  // std::runtime_error "r4.RecordType<>SyncV4Database.rtMain" for another
  // kind of record.
  static void ConvertV4Record(const tV4DatabaseRec& Older, tDatabaseRec& Rec);
  // Brings the just connected file from layout Version (below 150) to 150 in
  // one transaction, after copying it beside itself as "<file>.v<Version>";
  // prepares the statements. On failure everything is rolled back, the file
  // and the copy stay, and EDBException "Error updating the database: " +
  // why is thrown (a busy file: ESyncDatabaseException).
  void UpdateDatabaseSchema(int64_t Version);
  // Copies the file, under the update's write lock, to "<file>.v<Version>"
  // (created exclusively, mode 0600, synced). A copy left by an earlier
  // failed update is kept when it equals the file. Throws EDBException.
  void KeepOriginalBeside(int64_t Version);
  // Re-reads the rows of OLDENTRIES into the new ENTRIES under their own IDs
  // and parents; a row that cannot be read or stored is skipped. Throws when
  // OLDENTRIES cannot be read.
  void ReadOldEntries();
  void Connect(const std::string& Path);
  void CheckFile(const std::string& Path);
  void BeginTransaction();
  bool AcquireDatabaseFileLock();
  void ReleaseDatabaseFileLock();
  void Unregister();
  // Finalizes the statements and closes the connection.
  void Disconnect();
  void RequireModule(const char* What) const;
  // The file-name part of a message: the real path as UTF-8.
  std::string FileForMessage() const;
  void BackDateFile(TDateTime ReferenceTime);
  // Deletes the entries with IDs taken by the statement text Roots selects
  // (bound to ID) and every entry below them, with their alternates and
  // checksums.
  void DeleteSubtrees(const char* Roots, int32_t ID);

  // One stored alternate.
  struct TAltRow {
    int64_t RowId, AltNum, SeqID, SeqNum, DependsOn, Kind, VolIdx;
    WideString Name, DependsOnName;
    bool DependsOnNameNull;
  };
  // The alternates of ID on VolIdx and volume 0 in number order. Throws.
  std::vector<TAltRow> ReadAltRows(int32_t ID, int32_t VolIdx);
  // Deletes one alternate with its checksum tables. Throws.
  void DeleteAltRow(int32_t ID, const TAltRow& Row);

  std::unique_ptr<TdmIBODatabase> dm_;
  std::string path_;       // the file as given, UTF-8 (what every step names)
  std::string canonical_;  // its canonical path: the key of the lists and locks
  bool registered_ = false;
  bool readOnly_ = false;
  // A database opened read-only keeps the run's volume slots here (a
  // restore reads a backup's database for another folder): the file itself
  // is never written. Cleared when the database is opened again.
  std::unique_ptr<tDBConfigRec> readOnlyConfig_;
  FileLock fileLock_;
  TClock clock_;
  TDateClock utcClock_;
  int64_t lastCommitTime_ = 0;
  // Set while an update or conversion runs: Commit and CommitIfDue wait.
  bool holdCommits_ = false;
  // Open table batches: AddBinaryData leaves the commit to the last end.
  int32_t tableBatches_ = 0;
  // Set while AddBinaryData writes one table: CommitIfDue waits.
  bool addingTable_ = false;
  // Rows of tables replaced inside the open batch, removed at its end: the
  // next new table of the batch takes pages that were free before it began
  // (which need no journal) instead of the ones these rows give back.
  std::vector<int64_t> replacedTables_;
  // Removes the rows in replacedTables_; throws database failures.
  void RemoveReplacedTables();
  // The page cache while large tables are written: widened for the bytes of
  // the tables of the current step or batch, given back at its end.
  int64_t tableCacheBytes_ = 0;
  int64_t tableCachePrevious_ = 0;
  bool tableCacheWidened_ = false;
  void WidenTableCache(int64_t TableBytes);
  void RestoreTableCache();

  // Parent cache of AddRecord.
  WideString lastParentPath_;
  int32_t lastParentID_ = 0;
  // The children listing of FirstChildEntry / NextChildEntry.
  std::vector<int32_t> children_;
  size_t nextChild_ = 0;
  bool childrenOpen_ = false;
  // The entries of one folder for ReadEntryOfListing, read in one query and
  // kept as stored (their bytes one after another in readAheadBytes_),
  // decoded only when asked for; valid while readAheadModule_ is dm_.
  struct TReadAheadRow {
    size_t Offset = 0;  // the path, the five names and DATA start here
    uint32_t PathSize = 0;
    uint32_t NameSizes[5] = {};
    uint32_t DataSize = 0;
    int32_t ID = 0;
    int32_t ParentID = 0;  // 0 for none
    bool HasParent = false;  // PARENTID is not NULL
    bool Gone = false;     // written since it was read
    std::string_view Path(const std::string& Bytes) const { return std::string_view(Bytes).substr(Offset, PathSize); }
  };
  WideString readAheadFolder_;
  // ReadEntryOfListing's path, wide and as stored (UTF-8), kept from call to
  // call for their room.
  WideString listingPath_;
  std::string listingKey_;
  bool readAheadWhole_ = false;  // every entry of the file was read, not one folder's
  bool wholeReadTaken_ = false;  // the open file's one whole read was made
  static constexpr int32_t kWholeReadEntries = 250000;
  static constexpr int64_t kWholeReadReserve = int64_t{256} << 20;  // at most this much room at once
  static constexpr int64_t kWholeReadCacheKiB = 2000;  // the page cache of the whole read
  std::string readAheadBytes_;
  // The rows as the query gave them, found by their stored paths through
  // readAheadByPath_.
  std::vector<TReadAheadRow> readAheadRows_;
  TByteKeyIndex readAheadByPath_;
  std::vector<std::pair<int32_t, uint32_t>> readAheadByID_;  // (ID, index in readAheadRows_) by ID
  std::vector<int32_t> readAheadAdded_;                       // IDs of entries added since the read
  const TdmIBODatabase* readAheadModule_ = nullptr;
  void DropReadAhead() {
    readAheadModule_ = nullptr;
    if (wholeAhead_) wholeAhead_->Dropped = true;
  }
  // Fills Bytes and Rows from a query selecting kEntryColumns, then ByPath
  // and ByID from them.
  static void ReadAheadRows(TSqliteStatement& S, std::string& Bytes, std::vector<TReadAheadRow>& Rows,
                            TByteKeyIndex& ByPath, std::vector<std::pair<int32_t, uint32_t>>& ByID);
  // The whole read made ahead: from the open on, a reader of its own with a
  // connection of its own reads every entry while the run goes on, so that
  // the first row of a listing finds them read. Only the reader's thread
  // touches the read until Done; the writes of entries made meanwhile are
  // noted (under the database's lock) and forgotten in the read when it is
  // taken. A read that a write dropped, or that failed, is not taken.
  struct TWholeReadAhead {
    std::thread Reader;
    std::atomic<bool> Done{false};
    bool Read = false;  // the read succeeded (set by the reader before Done)
    std::string Bytes;
    std::vector<TReadAheadRow> Rows;
    TByteKeyIndex ByPath;
    std::vector<std::pair<int32_t, uint32_t>> ByID;
    // Under the database's lock:
    bool Dropped = false;
    std::vector<std::pair<int32_t, std::string>> Forgotten;  // ForgetReadAhead's arguments, in order
    std::vector<int32_t> Added;                              // IDs of entries added meanwhile
  };
  std::unique_ptr<TWholeReadAhead> wholeAhead_;
  // Starts the whole read ahead of a file opened just now, with nothing
  // written in its transaction yet, that is small enough for it.
  void StartWholeReadAhead();
  // Waits for the reader and lets its read go.
  void StopWholeReadAhead();
  // With the reader done: takes its read as the listings' read (true), or
  // lets it go (false). Not done yet: false, and the reader goes on.
  bool TakeWholeReadAhead();
  // Reads the entries stored right below Folder ("" for the top level), or
  // with Whole every entry; throws database failures.
  void ReadAheadFolder(const WideString& Folder, bool Whole);
  // True when the file holds at most Limit entries; throws database failures.
  bool AtMostEntries(int32_t Limit);
  // The room to reserve for the bytes of every entry (the file's size, at
  // most kWholeReadReserve); 0 when it cannot be read.
  int64_t WholeReadBytes();
  // The read-ahead entry stored as Path, nullptr when there is none.
  TReadAheadRow* FindReadAhead(std::string_view Path);
  // Rec := the entry of a read-ahead row; its ID.
  int32_t ReadAheadEntry(const TReadAheadRow& Row, tDatabaseRec& Rec) const;
  // Forgets what was read of entry ID and of the entry stored as Path.
  void ForgetReadAhead(int32_t ID, const std::string& Path);
  // ChildEntryPathsOf answered from the whole read: the children of the
  // entries stored as one of Folders (and with TopLevel those without a
  // parent), less the paths in Except.
  std::vector<std::pair<int32_t, std::string>> ChildEntryPathsFromRead(const std::unordered_set<std::string>& Folders,
                                                                       bool TopLevel,
                                                                       const TStoredPathSet& Except);

 public:
  // Milliseconds spent, reported by CloseDB with LogRunDetails; any thread
  // adds to them.
  std::atomic<int64_t> AddRecordTicks{0};
  std::atomic<int64_t> FindRecordTicks{0};
  std::atomic<int64_t> FindParentTicks{0};
  std::atomic<int64_t> OpenFolderTicks{0};
  std::atomic<int64_t> AddAlternatesTicks{0};
  // The queries that read entries ahead for the rows of listings: one for
  // the whole file, else one per folder. Under the database's lock.
  int64_t ListingReads = 0;
  // Passes over every entry: the listings' whole read, and that of
  // ChildEntryPathsOf where the whole read no longer answers. Under the lock.
  int64_t EntryPasses = 0;
};
