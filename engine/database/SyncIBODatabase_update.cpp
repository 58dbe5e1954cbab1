// Bringing a file of an older layout (below version 150) up to date: the
// three update steps in one transaction, the copy of the original kept beside
// it, and the re-reading of the older entry table (OLDENTRIES).
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/database/SyncIBODatabase_internal.h"
#include "foundation/NxGlobal.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"

namespace {

// The per-volume columns of the older entry table, each followed by the
// volume number 1 to 5.
const char* const kOldVolumeStems[] = {"CPKIND",      "SEQID",           "SEQNUM",    "DEPENDSON", "SPLITZIPPARTS",
                                       "LASTACTIONS", "LASTACTIONTIMES", "FILETIMES", "FILESIZES", "FLAGS"};
constexpr int kOldStemCount = sizeof(kOldVolumeStems) / sizeof(kOldVolumeStems[0]);

std::string OldEntriesQuery() {
  std::string Sql = "SELECT ID, PATHNAME, PARENTID, ORIGNAME1, ORIGNAME2, ORIGNAME3, ORIGNAME4, ORIGNAME5";
  for (int N = 1; N <= kDBVolumeCount; ++N)
    for (const char* Stem : kOldVolumeStems) Sql += std::string(", ") + Stem + std::to_string(N);
  return Sql + " FROM OLDENTRIES ORDER BY PATHNAME;";
}

// Column Column as an integer within [Low, High]; throws ERangeError otherwise.
int64_t IntIn(const TSqliteStatement& S, int Column, int64_t Low, int64_t High, const char* What) {
  if (S.ColumnIsNull(Column)) return 0;
  const int64_t V = S.ColumnInt64(Column);
  if (V < Low || V > High) throw ERangeError(std::string(What) + " " + std::to_string(V) + " is out of range");
  return V;
}

// Reads Path in pieces and hands each to Take; false when it cannot be read.
template <typename F>
bool ReadInPieces(const std::string& Path, F&& Take) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  std::vector<char> Buf(1 << 20);
  while (In) {
    In.read(Buf.data(), static_cast<std::streamsize>(Buf.size()));
    const std::streamsize Got = In.gcount();
    if (Got > 0 && !Take(std::string_view(Buf.data(), static_cast<size_t>(Got)))) return false;
  }
  return In.eof();
}

bool SameBytes(const std::string& A, const std::string& B) {
  std::ifstream Other(B, std::ios::binary);
  if (!Other) return false;
  std::vector<char> Buf;
  const bool Read = ReadInPieces(A, [&](std::string_view Piece) {
    Buf.resize(Piece.size());
    Other.read(Buf.data(), static_cast<std::streamsize>(Piece.size()));
    return Other.gcount() == static_cast<std::streamsize>(Piece.size()) &&
           std::memcmp(Buf.data(), Piece.data(), Piece.size()) == 0;
  });
  return Read && Other.peek() == std::ifstream::traits_type::eof();
}

// An SQL identifier taken from the file itself, quoted.
std::string QuotedName(const std::string& Name) {
  std::string Out = "\"";
  for (const char C : Name) {
    Out += C;
    if (C == '"') Out += '"';
  }
  return Out + "\"";
}

}  // namespace

void tIBOSyncDatabase::KeepOriginalBeside(int64_t Version) {
  const std::string Copy = path_ + ".v" + std::to_string(Version);
  PosixStat St;
  if (StatPath(Copy, false, St) == 0) {
    // Left by an update that failed and was rolled back: the file is still
    // what the copy holds.
    if (S_ISREG(St.st_mode) && SameBytes(path_, Copy)) return;
    throw EDBException("cannot keep the original as " + Copy + ": a different file of that name exists");
  }
  TempBeside Temp;
  int Err = Temp.CreateBeside(Copy, 0600);
  if (Err == 0 && !ReadInPieces(path_, [&](std::string_view Piece) {
        Err = Temp.Write(std::string(Piece));
        return Err == 0;
      }) && Err == 0)
    Err = EIO;
  if (Err == 0) Err = Temp.SyncAndClose();
  if (Err == 0) Err = Temp.KeepAsNew(Copy);
  if (Err != 0) throw EDBException("cannot keep the original as " + Copy + ": " + std::strerror(Err));
}

void tIBOSyncDatabase::UpdateDatabaseSchema(int64_t Version) {
  TScopedLock Guard(*this, "");
  TSqliteDb& Conn = dm_->Conn;
  // A busy file is refused before anything is copied or changed.
  Conn.ExecScript("BEGIN IMMEDIATE;");
  holdCommits_ = true;
  try {
    KeepOriginalBeside(Version);
    if (Version < 106)
      Conn.ExecScript(
          "ALTER TABLE CONFIG ADD PATHS1 VARCHAR(700);\n"
          "ALTER TABLE CONFIG ADD PATHS2 VARCHAR(700);\n"
          "ALTER TABLE CONFIG ADD PATHS3 VARCHAR(700);\n"
          "ALTER TABLE CONFIG ADD PATHS4 VARCHAR(700);\n"
          "ALTER TABLE CONFIG ADD PATHS5 VARCHAR(700);\n"
          "\n"
          "update DBVersion\n"
          "   set VersionNumber=0106;\n\n\n");
    if (Version < 148)
      // In the older way of renaming, the foreign key of ALTERNATES keeps
      // naming ENTRIES, the table that step 3 makes anew.
      Conn.ExecScript(
          "PRAGMA legacy_alter_table=ON;\n"
          "ALTER TABLE ENTRIES RENAME TO OLDENTRIES;\n"
          "PRAGMA legacy_alter_table=OFF;\n"
          "update DBVersion\n"
          "   set VersionNumber=0148;\n");
    // The old table's own indexes would take the names the new table needs.
    std::vector<std::string> OldIndexes;
    {
      TSqliteStatement S = Conn.Prepare(
          "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL AND "
          "upper(tbl_name)='OLDENTRIES';");
      while (S.Step()) OldIndexes.push_back(S.ColumnText(0));
    }
    for (const std::string& Name : OldIndexes) Conn.ExecScript("DROP INDEX " + QuotedName(Name) + ";");
    Conn.ExecScript(EntriesTableScript());
    dm_->PrepareStatements();
    ReadOldEntries();
    Conn.ExecScript(
        "DROP TABLE OLDENTRIES;\n"
        "\n"
        "update DBVersion\n"
        "   set VersionNumber=0150;\n"
        "INSERT INTO DBVersion SELECT 150 WHERE NOT EXISTS (SELECT 1 FROM DBVersion);\n");
    Conn.ExecScript("COMMIT;");
    holdCommits_ = false;
  } catch (const std::exception& E) {
    holdCommits_ = false;
    try {
      if (!Conn.AutoCommit()) Conn.ExecScript("ROLLBACK;");
    } catch (...) {
      // The connection is closed by the caller; SQLite rolls back then.
    }
    if (const auto* Sql = dynamic_cast<const ESqliteError*>(&E); Sql && Sql->IsBusy()) throw;
    const std::string Message = std::string("Error updating the database: ") + E.what();
    WriteRunLogLine(Message);
    throw EDBException(Message + " (" + path_ + " was left unchanged)");
  }
  if (RunLogOpen())
    WriteRunLogLine("Database " + path_ + " updated from layout version " + std::to_string(Version) +
                    "; the original is kept as " + path_ + ".v" + std::to_string(Version));
}

void tIBOSyncDatabase::ReadOldEntries() {
  TScopedLock Guard(*this, "");
  KeepIDsMode = true;
  struct ModeReset {
    bool& Mode;
    ~ModeReset() { Mode = false; }
  } Reset{KeepIDsMode};

  TSqliteStatement S = dm_->Conn.Prepare(OldEntriesQuery());
  tDatabaseRec Rec;
  while (S.Step()) {
    try {
      Rec.Clear();
      Rec.RecordType = rtMain;
      Rec.FileID = static_cast<int32_t>(IntIn(S, 0, 1, INT32_MAX, "ID"));
      Rec.PathName = Utf8ToWide(S.ColumnText(1));
      Rec.ParentID = static_cast<int32_t>(IntIn(S, 2, 0, INT32_MAX, "PARENTID"));
      for (int N = 1; N <= kDBVolumeCount; ++N) {
        Rec.OrigName(N) = Utf8ToWide(S.ColumnText(2 + N));
        const int Base = 8 + (N - 1) * kOldStemCount;
        tDBFileRec& V = Rec.Vol(N);
        V.CPKind = static_cast<int8_t>(IntIn(S, Base, -128, 127, "CPKIND"));
        V.SeqID = static_cast<int32_t>(IntIn(S, Base + 1, INT32_MIN, UINT32_MAX, "SEQID"));
        V.SeqNum = static_cast<int16_t>(IntIn(S, Base + 2, -32768, 32767, "SEQNUM"));
        V.DependsOn = static_cast<int16_t>(IntIn(S, Base + 3, -32768, 32767, "DEPENDSON"));
        V.SplitZipParts = static_cast<int32_t>(IntIn(S, Base + 4, INT32_MIN, UINT32_MAX, "SPLITZIPPARTS"));
        V.LastAction = static_cast<uint8_t>(S.ColumnInt64(Base + 5) & 0xFF);
        V.LastActionTime = S.ColumnDouble(Base + 6);
        V.FileTime = S.ColumnInt64(Base + 7);
        V.FileSize = S.ColumnInt64(Base + 8);
        V.Flags = static_cast<int32_t>(IntIn(S, Base + 9, INT32_MIN, UINT32_MAX, "FLAGS"));
      }
      if (Rec.PathName.empty()) continue;
      (void)AddRecord(Rec.PathName, Rec, true);
    } catch (const std::exception& E) {
      // The row is given up; the others are still re-read.
      if (RunLogOpen()) WriteRunLogLine("Skipped an older database entry: " + std::string(E.what()));
    }
  }
}
