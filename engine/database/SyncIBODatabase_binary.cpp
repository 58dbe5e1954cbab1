// MD5 slice tables of the SQLite database: one table per entry, volume and
// checkpoint kind, each naming the alternate it describes; added, chosen by
// kind and age, tested and removed. DATA moves through sqlite3_blob in 1 MiB
// pieces. UPDATED holds the text form SqlTimestamp writes, which sorts in time
// order, and MINDATE is bound in the same form.
#include <algorithm>
#include <climits>
#include <cmath>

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
// commit instead of spilling the half-written row to the file first.
constexpr int64_t kBigTable = 1048576;
constexpr int64_t kMaxTableCacheKiB = 65536;

// Widens the connection's page cache while one large table is written and
// gives the previous size back afterwards (also after a failure).
class TTableCache {
 public:
  TTableCache(TSqliteDb& Conn, int64_t TableBytes) : conn_(Conn) {
    if (TableBytes <= kBigTable) return;
    TSqliteStatement S = conn_.Prepare("PRAGMA cache_size;");
    if (!S.Step()) return;
    previous_ = S.ColumnInt64(0);
    const int64_t KiB = std::min(kMaxTableCacheKiB, 3 * TableBytes / 1024 + 4096);
    // A negative size counts KiB; a positive one pages of the file.
    const int64_t PreviousKiB = previous_ < 0 ? -previous_ : previous_ * 4;
    if (KiB <= PreviousKiB) return;
    conn_.ExecScript("PRAGMA cache_size=" + std::to_string(-KiB) + ";");
    widened_ = true;
  }
  ~TTableCache() {
    if (!widened_) return;
    try {
      conn_.ExecScript("PRAGMA cache_size=" + std::to_string(previous_) + ";");
    } catch (...) {
      // A larger cache only costs memory until the connection closes.
    }
  }
  TTableCache(const TTableCache&) = delete;
  TTableCache& operator=(const TTableCache&) = delete;

 private:
  TSqliteDb& conn_;
  int64_t previous_ = 0;
  bool widened_ = false;
};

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
  if (tableBatches_ > 0 && --tableBatches_ == 0 && dm_) Commit();
}

bool tIBOSyncDatabase::AddBinaryData(tDatabaseRec& Rec, tRecordTypes DataType, TDBByteArray& Table,
                                     uint16_t SliceSizeCode, uint32_t SeqID, uint32_t SeqNum, int32_t VolIdx,
                                     const WideString& PathName, int64_t DependsOnSeqNum, int32_t Kind,
                                     const WideString& DependsOnPathName) {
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
  // Widened before the older tables go, whose pages the new one takes over.
  const TTableCache Cache(dm_->Conn, Table.GetLength());
  if (Kind == 6) (void)DeleteBinaryData(Rec.FileID, rtMD5, VolIdx);
  // Everything below is one step: a failure leaves no half-written row.
  dm_->Conn.ExecScript("SAVEPOINT AddBinaryData;");
  try {
    int64_t RowId = 0;
    {
      TStatementRun S(dm_->MD5ByKind);
      BindByName(*S, ":ID", Rec.FileID);
      BindByName(*S, ":VOLIDX", VolIdx);
      BindByName(*S, ":DESIREDKIND", Kind);
      if (S->Step()) RowId = S->ColumnInt64(0);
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
    {
      TStatementRun S(RowId != 0 ? dm_->MD5Update : dm_->MD5Insert);
      BindByName(*S, ":ID", Rec.FileID);
      BindByName(*S, ":VOLIDX", VolIdx);
      BindByName(*S, ":KIND", Kind);
      BindByName(*S, ":SEQID", static_cast<int64_t>(SeqID));
      BindByName(*S, ":SEQNUM", static_cast<int64_t>(SeqNum));
      BindByName(*S, ":DEPENDSONSEQUENCENUMBER", DependsOnSeqNum);
      BindByName(*S, ":UPDATED", SqlTimestamp(utcClock_()));
      BindByName(*S, ":SLICESIZE", static_cast<int64_t>(SliceSizeCode));
      BindByName(*S, ":ALTNUM", AltNum);
      S->BindZeroBlob(S->ParameterIndex(":DATA"), Length);
      if (RowId != 0) BindByName(*S, ":ROWID", RowId);
      S->Run();
    }
    if (RowId == 0) RowId = dm_->Conn.LastInsertRowId();
    if (Length > 0) {
      TSqliteBlob Blob = TSqliteBlob::Open(dm_->Conn, "MDFIVES", "DATA", RowId, true);
      for (int64_t Offset = 0; Offset < Length; Offset += kBlobPiece) {
        const int64_t Piece = std::min(kBlobPiece, Length - Offset);
        Blob.Write(Table.AccessData(Offset, Piece), static_cast<int>(Piece), Offset);
      }
    }
    dm_->Conn.ExecScript("RELEASE AddBinaryData;");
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
    {
      TStatementRun S(dm_->MD5LatestAlt);
      BindByName(*S, ":ID", ID);
      BindByName(*S, ":VOLIDX", VolIdx);
      if (!S->Step()) return false;
      AltNum = S->ColumnInt64(0);
      (void)ReadSqlTimestamp(*S, 1, Updated);
    }
    DirType D;
    bool TooSmall = false;
    (void)D.InitForPath(GetAltPathName(ID, VolIdx, AltNum), TooSmall, false, true, false);
    // A table of a file of another size never describes this one.
    if (D.Size != FileSize) return false;
    if (CompareFileTimes(D.ModificationTime, FileTime, true) == 0 ||
        FileTimesMatchWithTolerance(D.ModificationTime, FileTime, IgnoreSmall != 0, MaxSeconds, MaxHours,
                                    static_cast<uint32_t>(TimeFlags), IgnoreHours != 0))
      return true;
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
