// MD5 slice tables of the SQLite database: one table per entry, volume and
// checkpoint kind, each naming the alternate it describes; added, chosen by
// kind and age, tested and removed. DATA moves through sqlite3_blob in 1 MiB
// pieces, or as a whole into a row rewritten in place. UPDATED holds the
// text form SqlTimestamp writes, which sorts in time order, and MINDATE is
// bound in the same form.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/database/SyncIBODatabase_internal.h"
#include "filesystem/NxNiftyClasses_arrays.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"

namespace {

constexpr int64_t kBlobPiece = 1048576;
// A table larger than this is written with a page cache that holds it twice
// (the row filled with zeros, then with the table) and the pages it replaces,
// up to kMaxTableCacheKiB, so that SQLite writes each page once at the
// commit instead of spilling the half-written row to the file first. Inside
// a batch the cache holds every table of the batch until its end: the rows
// they replace are removed there, and a cache shrunk back before that
// spills the new tables page by page while the old ones are read.
constexpr int64_t kBigTable = 1048576;
constexpr int64_t kMaxTableCacheKiB = 65536;

// The bytes SQLite stores an integer column's value in.
int StoredIntegerSize(int64_t V) {
  if (V == 0 || V == 1) return 0;
  const int64_t M = V < 0 ? -(V + 1) : V;
  if (M <= 127) return 1;
  if (M <= 32767) return 2;
  if (M <= 8388607) return 3;
  if (M <= 2147483647) return 4;
  if (M <= 140737488355327) return 6;
  return 8;
}

// Whether the table in row Row of MDFIVES differs from the Length bytes at
// Data in few enough places that rewriting the row in place costs less than
// a new row: SQLite journals each page it changes first, so at most a
// quarter of the table's pages may change. Pages are counted as 4 KiB
// pieces of the table (where the database's overflow pages begin is close
// enough for this).
bool FewBytesDiffer(TSqliteDb& Db, int64_t Row, const uint8_t* Data, int64_t Length) {
  constexpr int64_t kPage = 4096;
  TSqliteBlob Blob = TSqliteBlob::Open(Db, "MDFIVES", "DATA", Row, false);
  if (Blob.Size() != Length) return false;
  const int64_t Allowed = (Length + kPage - 1) / kPage / 4;
  int64_t Changed = 0;
  std::vector<uint8_t> Piece(static_cast<size_t>(std::min(kBlobPiece, Length)));
  for (int64_t Offset = 0; Offset < Length; Offset += kBlobPiece) {
    const int64_t Count = std::min(kBlobPiece, Length - Offset);
    Blob.Read(Piece.data(), static_cast<int>(Count), Offset);
    for (int64_t At = 0; At < Count; At += kPage) {
      const size_t Bytes = static_cast<size_t>(std::min(kPage, Count - At));
      if (std::memcmp(Piece.data() + At, Data + Offset + At, Bytes) != 0 && ++Changed > Allowed) return false;
    }
  }
  return true;
}

void SyntheticLine(const std::string& Line) {
  if (LogSyntheticDetails.load()) WriteRunLogLine(Line);
}

std::string DateTimeText(TDateTime D) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", D); }

// The MINDATE of a request for tables not older than MaxDistanceDays: the
// whole day of Now minus the distance, never below 1000.0.
TDateTime MinimumDate(TDateTime Now, int32_t MaxDistanceDays) {
  return std::max(1000.0, std::trunc(Now) - static_cast<double>(MaxDistanceDays));
}

}  // namespace

void tIBOSyncDatabase::SetUTCClock(TDateClock Clock) { utcClock_ = Clock ? std::move(Clock) : TDateClock(NowUTC); }

// ---------------------------------------------------------------------------
// Removing

bool tIBOSyncDatabase::DeleteBinaryData(int32_t ID, tRecordTypes Kind, int32_t VolIdx) {
  if (Kind != rtMD5 && Kind != rtAlternates) return true;
  TScopedLock Guard(*this, "DBRI");
  try {
    RequireModule("DeleteBinaryData");
    // The tables of deleted alternates go with them (the schema's cascade,
    // which SQLite does not enforce here).
    for (const char* Table : {"MDFIVES", "ALTERNATES"}) {
      if (Kind == rtMD5 && std::string(Table) == "ALTERNATES") continue;
      std::string Sql = std::string("DELETE FROM ") + Table + " WHERE (ID=:ID)";
      if (VolIdx != 0) Sql += "\n AND ((VOLIDX=:VOLIDX) OR (VOLIDX=0))";
      TSqliteStatement S = dm_->Conn.Prepare(Sql + ";");
      BindByName(S, ":ID", ID);
      if (VolIdx != 0) BindByName(S, ":VOLIDX", VolIdx);
      S.Run();
    }
    CommitIfDue();
    return true;
  } catch (const std::exception& E) {
    WriteRunLogLine("Could not delete stored data of entry " + std::to_string(ID) + ": " + E.what());
    return false;
  }
}

// ---------------------------------------------------------------------------
// Adding

void tIBOSyncDatabase::BeginTableBatch() {
  TScopedLock Guard(*this, "TBat");
  ++tableBatches_;
}

void tIBOSyncDatabase::EndTableBatch() {
  TScopedLock Guard(*this, "TBat");
  if (tableBatches_ > 0 && --tableBatches_ == 0 && dm_) {
    struct TCacheBack {
      tIBOSyncDatabase& Db;
      ~TCacheBack() { Db.RestoreTableCache(); }
    } CacheBack{*this};
    // The replaced tables go in the same commit as their successors.
    RemoveReplacedTables();
    Commit();
  }
}

void tIBOSyncDatabase::WidenTableCache(int64_t TableBytes) {
  tableCacheBytes_ += TableBytes;
  if (tableCacheBytes_ <= kBigTable) return;
  try {
    if (!tableCacheWidened_) {
      TSqliteStatement S = dm_->Conn.Prepare("PRAGMA cache_size;");
      if (!S.Step()) return;
      tableCachePrevious_ = S.ColumnInt64(0);
    }
    const int64_t KiB = std::min(kMaxTableCacheKiB, 3 * tableCacheBytes_ / 1024 + 4096);
    // A negative size counts KiB; a positive one pages of the file.
    const int64_t PreviousKiB = tableCachePrevious_ < 0 ? -tableCachePrevious_ : tableCachePrevious_ * 4;
    if (KiB <= PreviousKiB) return;
    dm_->Conn.ExecScript("PRAGMA cache_size=" + std::to_string(-KiB) + ";");
    tableCacheWidened_ = true;
  } catch (...) {
    // A cache of the usual size only costs time.
  }
}

void tIBOSyncDatabase::RestoreTableCache() {
  tableCacheBytes_ = 0;
  if (!tableCacheWidened_) return;
  tableCacheWidened_ = false;
  try {
    if (dm_) dm_->Conn.ExecScript("PRAGMA cache_size=" + std::to_string(tableCachePrevious_) + ";");
  } catch (...) {
    // A larger cache only costs memory until the connection closes.
  }
}

bool tIBOSyncDatabase::AddBinaryData(tDatabaseRec& Rec, tRecordTypes DataType, TDBByteArray& Table,
                                     uint16_t SliceSizeCode, uint32_t SeqID, uint32_t SeqNum, int32_t VolIdx,
                                     const WideString& PathName, int64_t DependsOnSeqNum, int32_t Kind,
                                     const WideString& DependsOnPathName, int64_t SourceSize, int64_t SourceTime) {
  SyntheticLine("AddBinaryData->FileID:" + std::to_string(Rec.FileID) + ", VolIdx:" + std::to_string(VolIdx) +
                ", CheckpointKind:" + std::to_string(Kind) + ", sequence #/ID: " + std::to_string(SeqNum) + "/" +
                std::to_string(SeqID) + ", DependsOnSeqNum:" + std::to_string(DependsOnSeqNum) +
                ", SliceSize:" + std::to_string(SliceSizeCode) + ", Len(Data):" + std::to_string(Table.GetLength()) +
                ", PathName:" + WideToUtf8(PathName));
  if (DataType != rtMD5) throw EDBException("AddBinaryData: data type must be MD5");
  if (Rec.FileID == 0) throw EDBException("AddBinaryData: rec.FileID=0");
  MarkVolumeData(Rec, rtMD5, VolIdx);
  TScopedLock Guard(*this, "ABDt");
  RequireModule("AddBinaryData");
  struct TCacheBack {
    tIBOSyncDatabase& Db;
    ~TCacheBack() {
      if (Db.tableBatches_ == 0) Db.RestoreTableCache();
    }
  } CacheBack{*this};
  // No timed commit may end the step below half-way.
  struct TAdding {
    bool& Flag;
    explicit TAdding(bool& F) : Flag(F) { Flag = true; }
    ~TAdding() { Flag = false; }
  } Adding(addingTable_);
  // Everything below is one step: a failure leaves no half-written row, and
  // the tables it replaces stay. The old table of the same key is rewritten
  // in place when its stored form keeps its size and few of its bytes
  // change: SQLite then writes (and journals) only the pages that differ.
  // Otherwise the new table goes into a row of its own before the old ones
  // are removed: its pages come from the free list or the end of the file
  // and need no journal, while overwriting much of the old row would journal
  // every page of the old table first.
  dm_->Conn.ExecScript("SAVEPOINT AddBinaryData;");
  try {
    // The tables the new one replaces: the one of its kind, or for kind 6
    // every table of the entry there; with the fields their stored size
    // depends on.
    struct TOldTable {
      int64_t Row, VolIdx, Kind;
      std::array<int64_t, 5> Fields;  // SEQID, SEQNUM, DEPENDSONSEQUENCENUMBER, SLICESIZE, FLAGS
      int64_t AltNum, UpdatedLength, DataLength;
      std::array<int64_t, 2> Facts;  // SRCSIZE, SRCTIME (NULL reads as 0: stored in no byte either)
    };
    std::vector<TOldTable> Replaced;
    {
      TStatementRun S(Kind == 6 ? dm_->MD5Replaced : dm_->MD5ByKind);
      BindByName(*S, ":ID", Rec.FileID);
      BindByName(*S, ":VOLIDX", VolIdx);
      if (Kind != 6) BindByName(*S, ":DESIREDKIND", Kind);
      while (S->Step())
        Replaced.push_back({S->ColumnInt64(0),
                            S->ColumnInt64(1),
                            S->ColumnInt64(2),
                            {S->ColumnInt64(3), S->ColumnInt64(4), S->ColumnInt64(5), S->ColumnInt64(6),
                             S->ColumnInt64(7)},
                            S->ColumnInt64(8),
                            S->ColumnInt64(9),
                            S->ColumnInt64(10),
                            {S->ColumnInt64(11), S->ColumnInt64(12)}});
    }
    if (DependsOnSeqNum == static_cast<int64_t>(SeqNum)) throw EDBException("SeqNum=DependsOnSeqNum (1)");
    if (SeqID > 2147483647u) throw ERangeError("Sequence ID " + std::to_string(SeqID) + " does not fit 31 bits");
    if (SeqNum > 2147483647u)
      throw ERangeError("Sequence number " + std::to_string(SeqNum) + " does not fit 31 bits");
    if (DependsOnSeqNum < INT32_MIN || DependsOnSeqNum > INT32_MAX)
      throw ERangeError("Depends-on sequence number " + std::to_string(DependsOnSeqNum) + " does not fit 32 bits");
    const int64_t Length = Table.GetLength();
    if (Length > INT32_MAX) throw ERangeError("MD5 table of " + std::to_string(Length) + " bytes is too large");

    const int32_t AltNum = AddOrEditOneAlternate(Rec, VolIdx, PathName, Kind, SeqID, SeqNum, DependsOnSeqNum,
                                                 DependsOnPathName);
    const std::string Updated = SqlTimestamp(utcClock_());
    const bool Facts = dm_->HasSourceFacts && SourceSize >= 0;
    const std::array<int64_t, 2> NewFacts = {Facts ? SourceSize : 0, Facts ? SourceTime : 0};
    // The new table as one piece of memory, where it can be held so.
    const uint8_t* Whole = HoldWholeInMemory(Table) ? Table.AccessData(0, Length) : nullptr;
    // The old row of the same key, when a rewrite keeps its stored size:
    // every field takes as many bytes as before.
    const TOldTable* Same = nullptr;
    for (const TOldTable& Old : Replaced) {
      if (Old.VolIdx != VolIdx || Old.Kind != Kind || Whole == nullptr || Length == 0) continue;
      const std::array<int64_t, 6> New = {static_cast<int64_t>(SeqID), static_cast<int64_t>(SeqNum), DependsOnSeqNum,
                                          SliceSizeCode, 1, AltNum};
      bool Fits = Old.DataLength == Length && Old.UpdatedLength == static_cast<int64_t>(Updated.size()) &&
                  StoredIntegerSize(Old.AltNum) == StoredIntegerSize(AltNum);
      for (size_t I = 0; Fits && I < Old.Fields.size(); ++I)
        Fits = StoredIntegerSize(Old.Fields[I]) == StoredIntegerSize(New[I]);
      for (size_t I = 0; Fits && I < Old.Facts.size(); ++I)
        Fits = StoredIntegerSize(Old.Facts[I]) == StoredIntegerSize(NewFacts[I]);
      if (Fits && FewBytesDiffer(dm_->Conn, Old.Row, Whole, Length)) Same = &Old;
      break;
    }
    // The fields a new row and a rewritten one both take.
    const auto BindFields = [&](TSqliteStatement& S) {
      BindByName(S, ":SEQID", static_cast<int64_t>(SeqID));
      BindByName(S, ":SEQNUM", static_cast<int64_t>(SeqNum));
      BindByName(S, ":DEPENDSONSEQUENCENUMBER", DependsOnSeqNum);
      BindByName(S, ":UPDATED", Updated);
      BindByName(S, ":SLICESIZE", static_cast<int64_t>(SliceSizeCode));
      BindByName(S, ":ALTNUM", AltNum);
      if (!dm_->HasSourceFacts) return;
      if (Facts) {
        BindByName(S, ":SRCSIZE", SourceSize);
        BindByName(S, ":SRCTIME", SourceTime);
      } else {
        BindNullByName(S, ":SRCSIZE");
        BindNullByName(S, ":SRCTIME");
      }
    };
    if (Same != nullptr) {
      TStatementRun S(dm_->MD5Rewrite);
      BindFields(*S);
      // The table stays untouched until the statement is reset.
      S->BindBlobInPlace(S->ParameterIndex(":DATA"),
                         std::string_view(reinterpret_cast<const char*>(Whole), static_cast<size_t>(Length)));
      BindByName(*S, ":ROWID", Same->Row);
      S->Run();
    } else {
      WidenTableCache(Length);
      // The old row under the new one's key moves aside to a key no table
      // has (entry ID 0 or a negative one, or a negative kind) until it is
      // removed. Entry 1 goes to 0 and entry N to -N-1: SQLite stores each
      // pair in the same number of bytes.
      for (const TOldTable& Old : Replaced) {
        if (Old.VolIdx != VolIdx || Old.Kind != Kind) continue;
        TStatementRun S(dm_->MD5SetAside);
        const int64_t AsideID = Rec.FileID == 1 ? 0 : -static_cast<int64_t>(Rec.FileID) - 1;
        // Keys of the same stored size let SQLite rewrite only the row's
        // first page instead of the whole old table.
        const bool SameSize = StoredIntegerSize(AsideID) == StoredIntegerSize(Rec.FileID);
        BindByName(*S, ":NEWID", SameSize ? AsideID : static_cast<int64_t>(Rec.FileID));
        BindByName(*S, ":NEWKIND", SameSize ? static_cast<int64_t>(Kind) : -1 - static_cast<int64_t>(Kind));
        BindByName(*S, ":ROWID", Old.Row);
        S->Run();
      }
      TStatementRun S(dm_->MD5Insert);
      BindByName(*S, ":ID", Rec.FileID);
      BindByName(*S, ":VOLIDX", VolIdx);
      BindByName(*S, ":KIND", Kind);
      BindFields(*S);
      S->BindZeroBlob(S->ParameterIndex(":DATA"), Length);
      S->Run();
      const int64_t RowId = dm_->Conn.LastInsertRowId();
      if (Length > 0) {
        TSqliteBlob Blob = TSqliteBlob::Open(dm_->Conn, "MDFIVES", "DATA", RowId, true);
        for (int64_t Offset = 0; Offset < Length; Offset += kBlobPiece) {
          const int64_t Piece = std::min(kBlobPiece, Length - Offset);
          Blob.Write(Table.AccessData(Offset, Piece), static_cast<int>(Piece), Offset);
        }
      }
    }
    // Inside a batch the replaced rows of this volume wait for its end, so
    // that the batch's next table takes no pages they give back; a row of
    // volume 0 (seen from every volume) goes at once, so that no later step
    // of the batch takes it for the current table.
    const size_t Pending = replacedTables_.size();
    try {
      for (const TOldTable& Old : Replaced) {
        if (&Old == Same) continue;
        if (tableBatches_ > 0 && Old.VolIdx != 0 && Old.VolIdx == VolIdx) {
          replacedTables_.push_back(Old.Row);
          continue;
        }
        TStatementRun S(dm_->MD5DeleteRow);
        BindByName(*S, ":ROWID", Old.Row);
        S->Run();
      }
      dm_->Conn.ExecScript("RELEASE AddBinaryData;");
    } catch (...) {
      replacedTables_.resize(Pending);
      throw;
    }
    if (tableBatches_ == 0) Commit();
    return true;
  } catch (const std::exception& E) {
    try {
      dm_->Conn.ExecScript("ROLLBACK TO AddBinaryData; RELEASE AddBinaryData;");
    } catch (...) {
      // The transaction is already gone; nothing of this row was kept.
    }
    WriteRunLogLine(std::string("AddBinaryData Exception: ") + E.what());
    return false;
  }
}

void tIBOSyncDatabase::RemoveReplacedTables() {
  std::vector<int64_t> Rows;
  Rows.swap(replacedTables_);
  for (const int64_t Row : Rows) {
    TStatementRun S(dm_->MD5DeleteRow);
    BindByName(*S, ":ROWID", Row);
    S->Run();
  }
}

// ---------------------------------------------------------------------------
// Choosing a table

std::unique_ptr<TDBByteArray> tIBOSyncDatabase::GetBinaryData(int32_t ID, tRecordTypes DataType,
                                                              int32_t& SliceSizeCode, int32_t& SeqID,
                                                              int32_t& SeqNum, int32_t VolIdx, int32_t DesiredKind,
                                                              int32_t MaxDistanceDays, int32_t& Flags,
                                                              int32_t& Kind, WideString* AltPathName) {
  SyntheticLine("GetBinaryData(FileID:" + std::to_string(ID) + ", VolIdx:" + std::to_string(VolIdx) +
                ", DesiredKind:" + std::to_string(DesiredKind) + ", MaxDistanceDays:" + std::to_string(MaxDistanceDays));
  if (DataType != rtMD5) throw EDBException("GetBinaryData: data type must be MD5");
  if (ID == 0) throw EDBException("GetBinaryData: rec.FileID=0");
  auto Result = std::make_unique<TDBByteArray>("MD5fromDB");
  TScopedLock Guard(*this, "GBDI");
  try {
    RequireModule("GetBinaryData");
    TSqliteStatement& Query = DesiredKind <= 0   ? dm_->MD5Newest
                              : DesiredKind == 6 ? dm_->MD5Oldest
                                                 : dm_->MD5NewestOfKind;
    int64_t RowId = 0, AltNum = 0, RowVolIdx = 0;
    TDateTime Updated = 0;
    {
      TStatementRun S(Query);
      SyntheticLine(std::string("SQL: ") + (DesiredKind <= 0   ? "newest table"
                                            : DesiredKind == 6 ? "oldest table"
                                                               : "newest table of the kind since MINDATE"));
      BindByName(*S, ":ID", ID);
      BindByName(*S, ":VOLIDX", VolIdx);
      if (DesiredKind >= 1 && DesiredKind != 6) {
        BindByName(*S, ":DESIREDKIND", DesiredKind);
        BindByName(*S, ":MINDATE", SqlTimestamp(MinimumDate(utcClock_(), MaxDistanceDays)));
      }
      if (!S->Step()) throw EDBException("MDFIVES: EOF");
      // Columns: rowid, SEQID, SEQNUM, SLICESIZE, FLAGS, KIND, ALTNUM, VOLIDX, UPDATED.
      const auto Int32 = [&](int C, const char* What) {
        const int64_t V = S->ColumnIsNull(C) ? 0 : S->ColumnInt64(C);
        if (V < INT32_MIN || V > INT32_MAX)
          throw ERangeError(std::string(What) + " " + std::to_string(V) + " does not fit 32 bits");
        return static_cast<int32_t>(V);
      };
      RowId = S->ColumnInt64(0);
      SeqID = Int32(1, "Sequence ID");
      SeqNum = Int32(2, "Sequence number");
      SliceSizeCode = Int32(3, "Slice size code");
      Flags = Int32(4, "Flags");
      Kind = Int32(5, "Kind");
      AltNum = S->ColumnInt64(6);
      RowVolIdx = S->ColumnInt64(7);
      (void)ReadSqlTimestamp(*S, 8, Updated);
    }
    if (AltPathName) {
      *AltPathName = GetAltPathName(ID, VolIdx, AltNum);
      SyntheticLine("Got alt for ID " + std::to_string(ID) + " #" + std::to_string(AltNum) + " on vol " +
                    std::to_string(VolIdx) + ": " + WideToUtf8(*AltPathName));
    }
    TSqliteBlob Blob = TSqliteBlob::Open(dm_->Conn, "MDFIVES", "DATA", RowId, false);
    const int64_t Length = Blob.Size();
    Result->SetLength(Length);
    // A table of a usual size is read into one window: it never spills.
    (void)HoldWholeInMemory(*Result);
    for (int64_t Offset = 0; Offset < Length; Offset += kBlobPiece) {
      const int64_t Piece = std::min(kBlobPiece, Length - Offset);
      Blob.Read(Result->AccessData(Offset, Piece), static_cast<int>(Piece), Offset);
    }
    SyntheticLine("Got binary data, desired kind=" + std::to_string(DesiredKind) + ", MaxDistanceDays=" +
                  std::to_string(MaxDistanceDays) + " -> got kind=" + std::to_string(Kind) + ", VolIdx=" +
                  std::to_string(RowVolIdx) + ", SliceSize=" + std::to_string(SliceSizeCode) +
                  ", len=" + std::to_string(Length) + " dated " + DateTimeText(Updated) +
                  " (UTC), got sequence #/ID: " + std::to_string(SeqNum) + "/" + std::to_string(SeqID));
    if (AltPathName) SyntheticLine("Depends on " + WideToUtf8(*AltPathName));
    return Result;
  } catch (const std::exception& E) {
    SyntheticLine(E.what());
    Result.reset();
    // Fall back to ever older and less particular tables.
    if (DesiredKind >= 2 && DesiredKind <= 5)
      return GetBinaryData(ID, DataType, SliceSizeCode, SeqID, SeqNum, VolIdx, 1, MaxDistanceDays, Flags, Kind,
                           AltPathName);
    if (DesiredKind == 1 && MaxDistanceDays < 36500)
      return GetBinaryData(ID, DataType, SliceSizeCode, SeqID, SeqNum, VolIdx, 1, 36500, Flags, Kind, AltPathName);
    if (DesiredKind == 1)
      return GetBinaryData(ID, DataType, SliceSizeCode, SeqID, SeqNum, VolIdx, 0, 36500, Flags, Kind, AltPathName);
    SyntheticLine("Giving up getting binary data.");
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Testing

bool tIBOSyncDatabase::HasBinaryDataForName(int32_t ID, int32_t VolIdx, const WideString& Name) {
  const int32_t AltNum = GetAltNumForName(ID, VolIdx, Name);
  if (AltNum < 0) return false;
  TScopedLock Guard(*this, "BDPN");
  try {
    RequireModule("HasBinaryDataForName");
    TStatementRun S(dm_->MD5ForAltNum);
    BindByName(*S, ":ID", ID);
    BindByName(*S, ":VOLIDX", VolIdx);
    BindByName(*S, ":ALTNUM", AltNum);
    return S->Step();
  } catch (const std::exception&) {
    return false;
  }
}

bool tIBOSyncDatabase::LatestBinaryDataMatches(int32_t ID, int32_t VolIdx, int64_t& FileTime, int64_t FileSize,
                                               uint8_t IgnoreSmall, uint8_t IgnoreHours, int32_t MaxSeconds,
                                               int32_t MaxHours, int32_t TimeFlags) {
  if (ID == 0) return false;
  TScopedLock Guard(*this, "BDCF");
  try {
    RequireModule("LatestBinaryDataMatches");
    int64_t AltNum = 0;
    TDateTime Updated = 0;
    bool Facts = false;
    int64_t SourceSize = 0, SourceTime = 0;
    {
      TStatementRun S(dm_->MD5LatestAlt);
      BindByName(*S, ":ID", ID);
      BindByName(*S, ":VOLIDX", VolIdx);
      if (!S->Step()) return false;
      AltNum = S->ColumnInt64(0);
      (void)ReadSqlTimestamp(*S, 1, Updated);
      Facts = !S->ColumnIsNull(2) && !S->ColumnIsNull(3);
      if (Facts) {
        SourceSize = S->ColumnInt64(2);
        SourceTime = S->ColumnInt64(3);
      }
    }
    const auto TimesMatch = [&](int64_t Stored) {
      return CompareFileTimes(Stored, FileTime, true) == 0 ||
             FileTimesMatchWithTolerance(Stored, FileTime, IgnoreSmall != 0, MaxSeconds, MaxHours,
                                         static_cast<uint32_t>(TimeFlags), IgnoreHours != 0);
    };
    // The file the table was made from: it describes this one only when
    // both its size and its time are this file's.
    if (Facts) return SourceSize == FileSize && TimesMatch(SourceTime);
    DirType D;
    bool TooSmall = false;
    (void)D.InitForPath(GetAltPathName(ID, VolIdx, AltNum), TooSmall, false, true, false);
    // A table of a file of another size never describes this one.
    if (D.Size != FileSize) return false;
    if (TimesMatch(D.ModificationTime)) return true;
    // A version name without a time: the table is newer than the file.
    if ((static_cast<uint64_t>(D.ModificationTime) >> 32) == 0) return Updated > FileTimeToDateTimeRaw(FileTime);
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

TDateTime tIBOSyncDatabase::GetLastMD5DateWithKind(int32_t ID, int32_t VolIdx, int32_t& Kind) {
  Kind = 0;
  TScopedLock Guard(*this, "GLMD");
  try {
    RequireModule("GetLastMD5DateWithKind");
    TStatementRun S(dm_->MD5LastDateWithKind);
    BindByName(*S, ":ID", ID);
    BindByName(*S, ":VOLIDX", VolIdx);
    if (!S->Step()) return 0;
    TDateTime Updated = 0;
    if (!ReadSqlTimestamp(*S, 0, Updated)) return 0;
    const int64_t K = S->ColumnInt64(1);
    Kind = K < INT32_MIN || K > INT32_MAX ? 0 : static_cast<int32_t>(K);
    return Updated;
  } catch (const std::exception&) {
    Kind = 0;
    return 0;
  }
}

int64_t tIBOSyncDatabase::GetMaxSequenceNumber(int32_t ID, int32_t VolIdx, int64_t SeqID) {
  TScopedLock Guard(*this, "GMSN");
  try {
    RequireModule("GetMaxSequenceNumber");
    TStatementRun S(dm_->MD5MaxSeqNum);
    BindByName(*S, ":ID", ID);
    BindByName(*S, ":VOLIDX", VolIdx);
    BindByName(*S, ":SEQID", SeqID);
    return S->Step() && !S->ColumnIsNull(0) ? S->ColumnInt64(0) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// ---------------------------------------------------------------------------
// Not kept in this store

WideString tIBOSyncDatabase::GetLongName(int32_t) {
  throw EDBException("tIBOSyncDatabase.GetLongName not implemented");
}

int32_t tIBOSyncDatabase::CountFiles() { throw EDBException("tIBOSyncDatabase.CountFiles not implemented"); }
