// Shared by the files of tIBOSyncDatabase only: the data module (the
// connection and its prepared statements), the create script, the check of a
// file's layout, and the timestamp texts of the file format.
#pragma once

#include <string>

#include "engine/database/SyncIBODatabase.h"
#include "foundation/NxSqlite.h"
#include "foundation/NxUtils_winapi.h"

// The file's layout version that this program writes and reads.
inline constexpr int64_t kDBLayoutVersion = 150;

// The connection and one prepared statement per SQL text in use. Values
// reach SQL only through the statements' named parameters.
struct TdmIBODatabase {
  TSqliteDb Conn;  // first, so that it is closed after the statements

  TSqliteStatement DirCursorByID;        // the entry with :ID
  TSqliteStatement GetIDByName;          // the ID of exactly :PATHNAME
  TSqliteStatement DirInsert;            // a new entry
  TSqliteStatement DirUpdateByID;        // an entry's path, parent, names and data
  TSqliteStatement DirUpdateByIDNoPath;  // an entry's names and data
  // An entry's names and data where it holds the path and parent given
  // (nothing changed otherwise).
  TSqliteStatement DirUpdateByIDSamePath;
  TSqliteStatement GetEntryCount;
  TSqliteStatement ChildrenOf;           // the IDs of :PARENTID's children in path order
  TSqliteStatement TopLevel;             // the IDs of the entries without parent, in path order
  // Prepared on first use (ReadEntryOfListing): whole entries right below
  // the entry stored as :FOLDER, of the top level, and all of them.
  TSqliteStatement EntriesOf;
  TSqliteStatement TopLevelEntries;
  TSqliteStatement AllEntries;
  TSqliteStatement EntryByPath;  // the whole entry of exactly :PATHNAME (GetIDByName's look-up)
  TSqliteStatement ChildPathsOf;
  TSqliteStatement TopLevelPaths;
  TSqliteStatement EntryParentPaths;      // every entry's ID, path, parent ID and parent's path
  TSqliteStatement AnyEntry;
  TSqliteStatement AllEntriesData;       // every entry's DATA
  TSqliteStatement ConfigRead;
  TSqliteStatement ConfigUpdate;
  TSqliteStatement ConfigInsert;

  // Alternates (every one matches the volume :VOLIDX and volume 0).
  TSqliteStatement AltRows;             // the rows of :ID in ALTNUM order
  TSqliteStatement AltByPathname;       // the row of :ID named :PATHNAME
  TSqliteStatement AltByAltNum;         // the name of :ID's alternate :ALTNUM
  TSqliteStatement AltByPathnameNoID;   // rows named :PATHNAME of any entry
  TSqliteStatement AltMaxNum;           // MAX(ALTNUM) of :ID
  TSqliteStatement AltInsert;
  TSqliteStatement AltUpdateSequence;   // the version fields of row :ROWID
  TSqliteStatement AltUpdateOne;        // the whole row :ROWID (AddOrEditOneAlternate)
  TSqliteStatement AltUpdateDependsOn;  // DEPENDSONPATHNAME of row :ROWID
  TSqliteStatement AltMove;             // ID and names of row :ROWID
  TSqliteStatement AltDeleteRow;
  TSqliteStatement AltDeleteForID;      // every alternate of :ID
  TSqliteStatement MD5DeleteForID;      // every table of :ID
  TSqliteStatement MD5DeleteForAlt;     // the tables of alternate (:ID, :VOLIDX, :ALTNUM)
  TSqliteStatement MD5MoveForAlt;       // ... given to entry :NEWID
  // MD5 slice tables.
  TSqliteStatement MD5ByKind;           // :ID's table of kind :DESIREDKIND (columns of MD5Replaced)
  TSqliteStatement MD5Insert;           // DATA as a zero blob of :DATASIZE bytes
  TSqliteStatement MD5Replaced;         // the tables a new one of kind 6 replaces, with their field sizes
  TSqliteStatement MD5Rewrite;          // every field but the key of row :ROWID, DATA of the same length
  TSqliteStatement MD5SetAside;         // row :ROWID moved to the key :NEWID, :NEWKIND
  TSqliteStatement MD5DeleteRow;        // row :ROWID
  TSqliteStatement MD5Newest;           // the newest table of any kind
  TSqliteStatement MD5Oldest;           // the oldest table
  TSqliteStatement MD5NewestOfKind;     // newest of kind >= :DESIREDKIND since :MINDATE
  TSqliteStatement MD5ForAltNum;        // a table of alternate :ALTNUM
  TSqliteStatement MD5LatestAlt;        // ALTNUM, UPDATED of the newest table
  TSqliteStatement MD5LastDateWithKind; // UPDATED, KIND of the newest table of kind > 0
  TSqliteStatement MD5MaxSeqNum;        // MAX(SEQNUM) of sequence :SEQID

  explicit TdmIBODatabase(TSqliteDb Db) : Conn(std::move(Db)) {}
  // Prepares every statement; throws ESqliteError.
  // Adds the table fact columns where missing and the file can be written.
  void PrepareStatements();
  // MDFIVES has SRCSIZE and SRCTIME (see EnsureSourceFactColumns).
  bool HasSourceFacts = false;
};

// Adds SRCSIZE and SRCTIME to MDFIVES when missing; false when they are
// missing and cannot be added (a file opened for reading only).
bool EnsureSourceFactColumns(TSqliteDb& Conn);

// Adds the milliseconds from its construction to Counter when it ends,
// while LogRunDetails is on (the counters are only reported then): the clock
// is not read twice for every row of a listing otherwise.
class TTicks {
 public:
  explicit TTicks(std::atomic<int64_t>& Counter)
      : counter_(Counter), timed_(LogRunDetails.load(std::memory_order_relaxed)), start_(timed_ ? GetTickCount64() : 0) {}
  ~TTicks() {
    if (timed_) counter_ += GetTickCount64() - start_;
  }
  TTicks(const TTicks&) = delete;
  TTicks& operator=(const TTicks&) = delete;

 private:
  std::atomic<int64_t>& counter_;
  bool timed_;
  int64_t start_;
};

// Resets a statement (its run ended, its bindings cleared) when the scope
// ends, so no statement stays active between operations.
class TStatementRun {
 public:
  explicit TStatementRun(TSqliteStatement& S) : s_(S) {}
  ~TStatementRun() { s_.Reset(); }
  TStatementRun(const TStatementRun&) = delete;
  TStatementRun& operator=(const TStatementRun&) = delete;
  TSqliteStatement& operator*() const { return s_; }
  TSqliteStatement* operator->() const { return &s_; }

 private:
  TSqliteStatement& s_;
};

// Binding by parameter name; empty texts as NULL where asked.
void BindByName(TSqliteStatement& S, const char* Name, int64_t Value);
void BindByName(TSqliteStatement& S, const char* Name, const std::string& Text, bool EmptyIsNull = false);
void BindBlobByName(TSqliteStatement& S, const char* Name, const std::string& Bytes);
void BindNullByName(TSqliteStatement& S, const char* Name);

// How long a statement of the run waits for another connection's lock.
inline constexpr int kRunBusyTimeoutMs = 10000;

// The columns every entry query selects, in this order.
inline constexpr const char* kEntryColumns =
    "ID, PATHNAME, PARENTID, ORIGNAME1, ORIGNAME2, ORIGNAME3, ORIGNAME4, ORIGNAME5, DATA";
// Fills Rec from the current row of a query selecting kEntryColumns
// (RecordType rtMain; NULL reads as 0 or empty). A DATA value of a size other
// than 210 or 220 bytes is read as far as it goes and noted in the run log.
void ReadEntryColumns(const TSqliteStatement& S, tDatabaseRec& Rec);
// The same from the stored values (Names: ORIGNAME1 to ORIGNAME5).
void ReadEntryValues(int32_t ID, std::string_view Path, int32_t ParentID, const std::string_view (&Names)[5],
                     std::string_view Data, tDatabaseRec& Rec);

// The script that builds a new file: the tables DBVersion (one row, 150),
// ENTRIES with its index INDEX_PID, ALTERNATES, MDFIVES and CONFIG (no row).
// PATHNAME compares case-sensitively: two names that differ only in case are
// two entries.
std::string CreateScript();

// The lines that create the current ENTRIES table and its index INDEX_PID.
std::string EntriesTableScript();

// The layout version in DBVersion; 105 when the table has no row or cannot
// be read. Throws ESqliteError only when the file is busy.
int64_t ReadLayoutVersion(TSqliteDb& Db);

// Why Db (opened on Path) is no usable file-list database: a table missing,
// or fewer bytes on disk than its pages need; "" when it is usable (an older
// layout is brought up to date by the update steps). Throws ESqliteError when SQLite cannot read it (not a database,
// damaged, busy).
std::string DatabaseFileProblem(TSqliteDb& Db, const std::string& Path);

// A date-time as the file stores it: "YYYY-MM-DD HH:MM:SS.SSS".
std::string SqlTimestamp(TDateTime D);
// Reads a TIMESTAMP column: such a text (seconds and milliseconds
// optional, "T" allowed before the time), or a number of days as stored by
// other writers; NULL gives 0. False for any other text.
bool ReadSqlTimestamp(const TSqliteStatement& S, int Column, TDateTime& D);
