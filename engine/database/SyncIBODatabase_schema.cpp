// The file format of the SQLite database: the create script, the prepared
// statements of the data module, the check of an existing file's layout, the
// timestamp texts, and the volume table (ReadConfig, WriteConfig).
#include <climits>
#include <cstdio>
#include <set>

#include "engine/database/SyncIBODatabase_internal.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxFormatSettings.h"
#include "platform/PosixFs.h"

// ---------------------------------------------------------------------------
// Binding

void BindByName(TSqliteStatement& S, const char* Name, int64_t Value) { S.BindInt64(S.ParameterIndex(Name), Value); }

void BindByName(TSqliteStatement& S, const char* Name, const std::string& Text, bool EmptyIsNull) {
  if (EmptyIsNull && Text.empty())
    S.BindNull(S.ParameterIndex(Name));
  else
    S.BindText(S.ParameterIndex(Name), Text);
}

void BindBlobByName(TSqliteStatement& S, const char* Name, const std::string& Bytes) {
  S.BindBlob(S.ParameterIndex(Name), Bytes);
}

void BindNullByName(TSqliteStatement& S, const char* Name) { S.BindNull(S.ParameterIndex(Name)); }

// ---------------------------------------------------------------------------
// The create script

namespace {

// Lines 19 to 39 of the script: the entries table and its index.
const char* const kEntriesTable =
    "/* Main Table ENTRIES */\n"
    "CREATE TABLE ENTRIES\n"
    "(\n"
    "  PATHNAME VARCHAR(600)  NOT NULL,\n"
    "  ID INTEGER PRIMARY KEY,\n"
    "  PARENTID INTEGER,\n"
    "\n"
    "  ORIGNAME1 VARCHAR(600) ,\n"
    "  ORIGNAME2 VARCHAR(600) ,\n"
    "  ORIGNAME3 VARCHAR(600) ,\n"
    "  ORIGNAME4 VARCHAR(600) ,\n"
    "  ORIGNAME5 VARCHAR(600) ,\n"
    "\n"
    "  DATA BLOB ,\n"
    "\n"
    "  UPDATED TIMESTAMP NOT NULL,\n"
    "  CONSTRAINT UNIQUE_NAME UNIQUE (PATHNAME)\n"
    "  ,CONSTRAINT FK_ENTRIES FOREIGN KEY (PARENTID) REFERENCES ENTRIES(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
    ");\n"
    "\n"
    "CREATE INDEX INDEX_PID ON ENTRIES(PARENTID);\n"
    "\n";

const char* const kScriptHead =
    "/* No need to set the SQL dialect, always use the latest or default one */\n"
    "\n"
    "\n"  // line 3, where a database would be created, stays empty
    "\n"
    "CREATE TABLE DBVersion\n"
    "(\n"
    "   VersionNumber INTEGER\n"
    ");\n"
    "\n"
    "\n"
    "insert into DBVersion values(0150);\n"
    "\n"
    "\n"
    "\n"
    "/* ---------------------------------------------------------------------------- */\n"
    "\n"
    "\n";

const char* const kScriptTail =
    "/* ---------------------------------------------------------------------------- */\n"
    "\n"
    "/* Table ALTERNATES */\n"
    "\n"
    "\n"
    "CREATE TABLE ALTERNATES\n"
    "(\n"
    "  ID INTEGER NOT NULL,\n"
    "  VOLIDX INTEGER NOT NULL,\n"
    "  KIND INTEGER NOT NULL,\n"
    "  ALTNUM INTEGER NOT NULL,\n"
    "  SEQID INTEGER,\n"
    "  SEQNUM INTEGER,\n"
    "  DEPENDSONSEQUENCENUMBER INTEGER,\n"
    "  PATHNAME VARCHAR(700)  NOT NULL,\n"
    "  DEPENDSONPATHNAME VARCHAR(700) ,\n"
    "  CONSTRAINT PK_ALTERNATES PRIMARY KEY (ID,VOLIDX,ALTNUM),\n"
    "  CONSTRAINT UK_ALTERNATES UNIQUE (ID,VOLIDX,PATHNAME),\n"
    "  CONSTRAINT FK_ALTERNATES FOREIGN KEY (ID) REFERENCES ENTRIES(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
    ");\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "/* ---------------------------------------------------------------------------- */\n"
    "\n"
    "/* Table MDFIVES */\n"
    "/* KIND: 0 = last upload\n"
    "         1 = daily snapshot\n"
    "         2 = weekly snapshot\n"
    "         4 = quarterly snapshot\n"
    "         5 = yearly snapshot\n"
    "         6 = initial full upload\n"
    "*/\n"
    "CREATE TABLE MDFIVES\n"
    "(\n"
    "  ID INTEGER NOT NULL,\n"
    "  VOLIDX INTEGER NOT NULL,\n"
    "  SEQID INTEGER NOT NULL,\n"
    "  SEQNUM INTEGER NOT NULL,\n"
    "  KIND INTEGER NOT NULL,\n"
    "  ALTNUM INTEGER NOT NULL,\n"
    "  SLICESIZE INTEGER NOT NULL,\n"
    "  FLAGS INTEGER,\n"
    "  DEPENDSONSEQUENCENUMBER INTEGER,\n"
    "  UPDATED TIMESTAMP NOT NULL,\n"
    "  DATA BLOB ,\n"
    "  SRCSIZE BIGINT,\n"
    "  SRCTIME BIGINT,\n"
    "  CONSTRAINT PK_MDFIVES UNIQUE (ID,VOLIDX,KIND),\n"
    "  CONSTRAINT FK_MDFIVES FOREIGN KEY (ID,VOLIDX,ALTNUM) REFERENCES ALTERNATES(ID,VOLIDX,ALTNUM) ON UPDATE "
    "CASCADE ON DELETE CASCADE\n"
    ");\n"
    "\n"
    "\n"
    "\n"
    "/* ---------------------------------------------------------------------------- */\n"
    "\n"
    "/* Table CONFIG */\n"
    "\n"
    "CREATE TABLE CONFIG\n"
    "(\n"
    "  ID INTEGER PRIMARY KEY,\n"
    "  VERSION INTEGER,\n";

// The per-volume columns of CONFIG, in the order of the script.
const char* const kConfigStems[] = {"SYSIDS", "VOLIDS", "VOLLABELS", "PATHS", "LASTUSED", "VOLFLAGS", "VOLSIZES"};
const char* const kConfigTypes[] = {"VARCHAR(100)", "BIGINT", "VARCHAR(100)", "VARCHAR(700)",
                                    "TIMESTAMP",    "INTEGER", "BIGINT"};

std::string Col(const char* Stem, int N) { return std::string(Stem) + std::to_string(N); }

}  // namespace

std::string CreateScript() {
  std::string S = kScriptHead;
  S += kEntriesTable;
  S += kScriptTail;
  for (size_t K = 0; K < std::size(kConfigStems); ++K)
    for (int N = 1; N <= kDBVolumeCount; ++N) {
      const bool Last = K + 1 == std::size(kConfigStems) && N == kDBVolumeCount;
      S += "  " + Col(kConfigStems[K], N) + " " + kConfigTypes[K] + (Last ? "\n" : ",\n");
    }
  // Inside the creating transaction this pragma has no effect: foreign keys
  // stay off, as for every connection of this program.
  S += ");\nPRAGMA foreign_keys=true;\n\n\n\n\n";
  return S;
}

// ---------------------------------------------------------------------------
// Statements

namespace {

const char* const kNameColumns = "ORIGNAME1, ORIGNAME2, ORIGNAME3, ORIGNAME4, ORIGNAME5";
const char* const kNameParams = ":ORIGNAME1, :ORIGNAME2, :ORIGNAME3, :ORIGNAME4, :ORIGNAME5";
const char* const kNameSets =
    "ORIGNAME1=:ORIGNAME1, ORIGNAME2=:ORIGNAME2, ORIGNAME3=:ORIGNAME3, ORIGNAME4=:ORIGNAME4, ORIGNAME5=:ORIGNAME5";
// Children in the order of their names, letter case first ignored, then
// deciding between names that differ only in case.
const char* const kChildOrder = " ORDER BY PATHNAME COLLATE NOCASE, PATHNAME COLLATE BINARY;";

// The CONFIG columns in the order ReadConfig reads them: VERSION, then per
// volume SYSIDS, VOLLABELS, PATHS, VOLFLAGS, VOLIDS, VOLSIZES, LASTUSED.
const char* const kReadStems[] = {"SYSIDS", "VOLLABELS", "PATHS", "VOLFLAGS", "VOLIDS", "VOLSIZES", "LASTUSED"};

}  // namespace

bool EnsureSourceFactColumns(TSqliteDb& Conn) {
  const auto Has = [&] {
    TSqliteStatement S = Conn.Prepare("SELECT COUNT(*) FROM pragma_table_info('MDFIVES') WHERE name IN "
                                      "('SRCSIZE', 'SRCTIME');");
    return S.Step() && S.ColumnInt64(0) == 2;
  };
  if (Has()) return true;
  try {
    Conn.ExecScript("ALTER TABLE MDFIVES ADD COLUMN SRCSIZE BIGINT; ALTER TABLE MDFIVES ADD COLUMN SRCTIME BIGINT;");
  } catch (const ESqliteError& E) {
    if (E.IsBusy()) throw;
    return false;  // opened for reading only: the tables are read as before
  }
  return Has();
}

void TdmIBODatabase::PrepareStatements() {
  const std::string Names = kNameColumns;
  DirCursorByID = Conn.Prepare(std::string("SELECT ") + kEntryColumns + " FROM ENTRIES WHERE ID=:ID;");
  // The second comparison keeps lookups exact also in files whose PATHNAME
  // ignores letter case; the first lets such a file use its index.
  const std::string ByPath = " FROM ENTRIES WHERE PATHNAME=:PATHNAME AND PATHNAME=:PATHNAME COLLATE BINARY;";
  GetIDByName = Conn.Prepare("SELECT ID" + ByPath);
  EntryByPath = Conn.Prepare(std::string("SELECT ") + kEntryColumns + ByPath);
  DirInsert = Conn.Prepare("INSERT INTO ENTRIES (ID, PATHNAME, PARENTID, UPDATED, " + Names +
                           ", DATA) VALUES (:ID, :PATHNAME, :PARENTID, :UPDATED, " + kNameParams + ", :DATA);");
  DirUpdateByID = Conn.Prepare(std::string("UPDATE ENTRIES SET PATHNAME=:PATHNAME, PARENTID=:PARENTID, "
                                           "UPDATED=:UPDATED, ") +
                               kNameSets + ", DATA=:DATA WHERE ID=:ID;");
  DirUpdateByIDNoPath =
      Conn.Prepare(std::string("UPDATE ENTRIES SET UPDATED=:UPDATED, ") + kNameSets + ", DATA=:DATA WHERE ID=:ID;");
  // Exact also in files whose PATHNAME ignores letter case.
  DirUpdateByIDSamePath = Conn.Prepare(std::string("UPDATE ENTRIES SET UPDATED=:UPDATED, ") + kNameSets +
                                       ", DATA=:DATA WHERE ID=:ID AND PATHNAME=:PATHNAME COLLATE BINARY AND "
                                       "PARENTID IS :PARENTID;");
  // Counted on the smallest index (a condition on ID would step through
  // every row of the table itself); an entry of ID 0 is not one.
  GetEntryCount = Conn.Prepare(
      "SELECT (SELECT COUNT(*) FROM ENTRIES) - (SELECT COUNT(*) FROM ENTRIES WHERE ID=0) AS COUNT;");
  ChildrenOf = Conn.Prepare(std::string("SELECT ID FROM ENTRIES WHERE PARENTID=:PARENTID") + kChildOrder);
  TopLevel = Conn.Prepare(std::string("SELECT ID FROM ENTRIES WHERE PARENTID IS NULL") + kChildOrder);
  AnyEntry = Conn.Prepare("SELECT 1 FROM ENTRIES LIMIT 1;");
  AllEntriesData = Conn.Prepare("SELECT DATA FROM ENTRIES;");

  std::string Read = "SELECT VERSION", Sets = "VERSION=:VERSION", Insert = "ID, VERSION", Values = "1, :VERSION";
  for (int N = 1; N <= kDBVolumeCount; ++N)
    for (const char* Stem : kReadStems) {
      const std::string C = Col(Stem, N);
      Read += ", " + C;
      Sets += ", " + C + "=:" + C;
      Insert += ", " + C;
      Values += ", :" + C;
    }
  ConfigRead = Conn.Prepare(Read + " FROM CONFIG WHERE ID=1;");
  ConfigUpdate = Conn.Prepare("UPDATE CONFIG SET " + Sets + " WHERE ID=1;");
  ConfigInsert = Conn.Prepare("INSERT INTO CONFIG (" + Insert + ") VALUES (" + Values + ");");

  const std::string Alt = "FROM ALTERNATES WHERE (ID=:ID) AND ((VOLIDX=:VOLIDX) OR (VOLIDX=0))";
  AltRows = Conn.Prepare(
      "SELECT rowid, ALTNUM, PATHNAME, SEQID, SEQNUM, DEPENDSONSEQUENCENUMBER, KIND, VOLIDX, DEPENDSONPATHNAME " + Alt +
                         " ORDER BY ALTNUM;");
  AltByPathname =
      Conn.Prepare("SELECT rowid, ALTNUM " + Alt + " AND (PATHNAME=:PATHNAME) ORDER BY VOLIDX DESC LIMIT 1;");
  AltByAltNum = Conn.Prepare("SELECT PATHNAME " + Alt + " AND (ALTNUM=:ALTNUM) ORDER BY VOLIDX DESC LIMIT 1;");
  AltByPathnameNoID = Conn.Prepare(
      "SELECT rowid, DEPENDSONPATHNAME FROM ALTERNATES WHERE ((VOLIDX=:VOLIDX) OR (VOLIDX=0)) AND "
      "(PATHNAME=:PATHNAME) ORDER BY VOLIDX DESC, ID LIMIT 1;");
  AltMaxNum = Conn.Prepare("SELECT MAX(ALTNUM) AS MAXALTNUM " + Alt + ";");
  AltInsert = Conn.Prepare(
      "INSERT INTO ALTERNATES (ID, VOLIDX, KIND, ALTNUM, SEQID, SEQNUM, DEPENDSONSEQUENCENUMBER, PATHNAME, "
      "DEPENDSONPATHNAME) VALUES (:ID, :VOLIDX, :KIND, :ALTNUM, :SEQID, :SEQNUM, :DEPENDSONSEQUENCENUMBER, "
      ":PATHNAME, :DEPENDSONPATHNAME);");
  AltUpdateSequence = Conn.Prepare(
      "UPDATE ALTERNATES SET SEQID=:SEQID, SEQNUM=:SEQNUM, DEPENDSONSEQUENCENUMBER=:DEPENDSONSEQUENCENUMBER, "
      "KIND=:KIND WHERE rowid=:ROWID;");
  AltUpdateOne = Conn.Prepare(
      "UPDATE ALTERNATES SET ID=:ID, VOLIDX=:VOLIDX, PATHNAME=:PATHNAME, SEQNUM=:SEQNUM, SEQID=:SEQID, "
      "DEPENDSONSEQUENCENUMBER=:DEPENDSONSEQUENCENUMBER, KIND=:KIND, "
      "DEPENDSONPATHNAME=COALESCE(:DEPENDSONPATHNAME, DEPENDSONPATHNAME) WHERE rowid=:ROWID;");
  AltUpdateDependsOn = Conn.Prepare("UPDATE ALTERNATES SET DEPENDSONPATHNAME=:DEPENDSONPATHNAME WHERE rowid=:ROWID;");
  AltMove = Conn.Prepare(
      "UPDATE ALTERNATES SET ID=:NEWID, PATHNAME=:PATHNAME, DEPENDSONPATHNAME=:DEPENDSONPATHNAME WHERE rowid=:ROWID;");
  AltDeleteRow = Conn.Prepare("DELETE FROM ALTERNATES WHERE rowid=:ROWID;");
  AltDeleteForID = Conn.Prepare("DELETE FROM ALTERNATES WHERE ID=:ID;");
  MD5DeleteForID = Conn.Prepare("DELETE FROM MDFIVES WHERE ID=:ID;");
  // The tables of one alternate follow it (the schema's cascade, which
  // SQLite does not enforce here).
  const std::string OneAlt = " WHERE ID=:ID AND VOLIDX=:VOLIDX AND ALTNUM=:ALTNUM;";
  MD5DeleteForAlt = Conn.Prepare("DELETE FROM MDFIVES" + OneAlt);
  MD5MoveForAlt = Conn.Prepare("UPDATE MDFIVES SET ID=:NEWID" + OneAlt);

  const std::string Md5 = "FROM MDFIVES WHERE ID=:ID AND ((VOLIDX=:VOLIDX) OR (VOLIDX=0))";
  const std::string Md5Columns = "SELECT rowid, SEQID, SEQNUM, SLICESIZE, FLAGS, KIND, ALTNUM, VOLIDX, UPDATED ";
  // The tables a new one replaces, with what their stored form's size
  // depends on: rowid, VOLIDX, KIND, SEQID, SEQNUM, DEPENDSONSEQUENCENUMBER,
  // SLICESIZE, FLAGS, ALTNUM, the byte length of UPDATED (-1 unless a text)
  // and of DATA (-1 unless a blob). length() of a blob reads no overflow page.
  // The size and time of the file a table was made from (SRCSIZE, SRCTIME)
  // came later: a file made before has no such columns until it is opened
  // for writing, and a table stored by an older writer holds NULL there.
  HasSourceFacts = EnsureSourceFactColumns(Conn);
  const std::string Facts = HasSourceFacts ? "SRCSIZE, SRCTIME" : "NULL, NULL";
  const std::string Md5Replacing =
      "SELECT rowid, VOLIDX, KIND, SEQID, SEQNUM, DEPENDSONSEQUENCENUMBER, SLICESIZE, FLAGS, ALTNUM, "
      "CASE WHEN typeof(UPDATED)='text' THEN length(UPDATED) ELSE -1 END, "
      "CASE WHEN typeof(DATA)='blob' THEN length(DATA) ELSE -1 END, " + Facts + " ";
  MD5ByKind = Conn.Prepare(Md5Replacing + Md5 + " AND (KIND=:DESIREDKIND) ORDER BY VOLIDX DESC LIMIT 1;");
  const std::string Md5Values =
      std::string("(ID, VOLIDX, KIND, SEQID, SEQNUM, DEPENDSONSEQUENCENUMBER, UPDATED, SLICESIZE, FLAGS, ALTNUM, DATA") +
      (HasSourceFacts ? ", SRCSIZE, SRCTIME)" : ")");
  MD5Insert = Conn.Prepare("INSERT INTO MDFIVES " + Md5Values +
                           " VALUES (:ID, :VOLIDX, :KIND, :SEQID, :SEQNUM, :DEPENDSONSEQUENCENUMBER, :UPDATED, "
                           ":SLICESIZE, 1, :ALTNUM, :DATA" + (HasSourceFacts ? ", :SRCSIZE, :SRCTIME);" : ");"));
  // Every other table of the entry on :VOLIDX and volume 0, on every volume
  // for :VOLIDX 0.
  MD5Replaced = Conn.Prepare(Md5Replacing + "FROM MDFIVES WHERE ID=:ID AND ((:VOLIDX=0) OR (VOLIDX=:VOLIDX) OR (VOLIDX=0));");
  MD5Rewrite = Conn.Prepare(
      "UPDATE MDFIVES SET SEQID=:SEQID, SEQNUM=:SEQNUM, DEPENDSONSEQUENCENUMBER=:DEPENDSONSEQUENCENUMBER, "
      "UPDATED=:UPDATED, SLICESIZE=:SLICESIZE, FLAGS=1, ALTNUM=:ALTNUM, DATA=:DATA" +
      std::string(HasSourceFacts ? ", SRCSIZE=:SRCSIZE, SRCTIME=:SRCTIME" : "") + " WHERE rowid=:ROWID;");
  MD5SetAside = Conn.Prepare("UPDATE MDFIVES SET ID=:NEWID, KIND=:NEWKIND WHERE rowid=:ROWID;");
  MD5DeleteRow = Conn.Prepare("DELETE FROM MDFIVES WHERE rowid=:ROWID;");
  MD5Newest = Conn.Prepare(Md5Columns + Md5 + " ORDER BY UPDATED DESC LIMIT 1;");
  MD5Oldest = Conn.Prepare(Md5Columns + Md5 + " ORDER BY UPDATED LIMIT 1;");
  MD5NewestOfKind = Conn.Prepare(Md5Columns + Md5 +
                                 " AND (KIND>=:DESIREDKIND) AND (UPDATED>=:MINDATE) ORDER BY UPDATED DESC LIMIT 1;");
  MD5ForAltNum = Conn.Prepare("SELECT UPDATED " + Md5 + " AND (ALTNUM=:ALTNUM) LIMIT 1;");
  MD5LatestAlt = Conn.Prepare("SELECT ALTNUM, UPDATED, " + Facts + " " + Md5 + " ORDER BY UPDATED DESC LIMIT 1;");
  MD5LastDateWithKind = Conn.Prepare("SELECT UPDATED, KIND " + Md5 + " AND (KIND>0) ORDER BY UPDATED DESC LIMIT 1;");
  MD5MaxSeqNum = Conn.Prepare("SELECT MAX(SEQNUM) AS MAXSEQNUM " + Md5 + " AND SEQID=:SEQID;");
}

// ---------------------------------------------------------------------------
// Checking a file

int64_t ReadLayoutVersion(TSqliteDb& Db) {
  try {
    TSqliteStatement S = Db.Prepare("SELECT VersionNumber FROM DBVersion LIMIT 1;");
    if (S.Step() && !S.ColumnIsNull(0)) return S.ColumnInt64(0);
  } catch (const ESqliteError& E) {
    if (E.IsBusy()) throw;
  }
  return 105;  // a version table without a row, or one that cannot be read
}

std::string EntriesTableScript() { return kEntriesTable; }

std::string DatabaseFileProblem(TSqliteDb& Db, const std::string& Path) {
  // A damaged file answers some reads and fails others: it is checked as a
  // whole before anything is read from it or decided because of it.
  try {
    TSqliteStatement S = Db.Prepare("PRAGMA quick_check;");
    std::string Answer;
    while (S.Step()) {
      const std::string Line = S.ColumnText(0);
      if (Line == "ok") continue;
      if (!Answer.empty()) Answer += "; ";
      if (Answer.size() > 300) break;
      Answer += Line;
    }
    if (!Answer.empty()) return "it is damaged (" + Answer + ")";
  } catch (const ESqliteError& E) {
    if (E.IsBusy()) throw;  // held by another program: in use, not damaged
    return std::string("it is damaged (") + E.what() + ")";
  }
  std::set<std::string> Tables;
  {
    TSqliteStatement S = Db.Prepare("SELECT name FROM sqlite_master WHERE type='table';");
    while (S.Step()) Tables.insert(UpperCaseAscii(S.ColumnText(0)));
  }
  for (const char* Table : {"DBVERSION", "ENTRIES", "ALTERNATES", "MDFIVES", "CONFIG"})
    if (Tables.count(Table) == 0) return std::string("it has no table ") + Table + ", so it is no file-list database";

  int64_t Pages = 0, PageSize = 0;
  {
    TSqliteStatement S = Db.Prepare("PRAGMA page_count;");
    if (S.Step()) Pages = S.ColumnInt64(0);
  }
  {
    TSqliteStatement S = Db.Prepare("PRAGMA page_size;");
    if (S.Step()) PageSize = S.ColumnInt64(0);
  }
  PosixStat St;
  if (StatPath(Path, true, St) == 0 && St.st_size < Pages * PageSize)
    return "it is truncated: " + std::to_string(St.st_size) + " bytes where its " + std::to_string(Pages) +
           " pages need " + std::to_string(Pages * PageSize);
  return {};
}

// ---------------------------------------------------------------------------
// Timestamps

std::string SqlTimestamp(TDateTime D) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", D); }

bool ReadSqlTimestamp(const TSqliteStatement& S, int Column, TDateTime& D) {
  D = 0;
  if (S.ColumnIsNull(Column)) return true;
  if (S.ColumnIsNumber(Column)) {
    D = S.ColumnDouble(Column);
    return true;
  }
  const std::string T = S.ColumnText(Column);
  int Y = 0, Mo = 0, Da = 0, H = 0, Mi = 0, Se = 0, Ms = 0, Used = 0;
  if (std::sscanf(T.c_str(), "%4d-%2d-%2d%n", &Y, &Mo, &Da, &Used) != 3) return false;
  TDateTime Date = 0, Time = 0;
  if (!TryEncodeDate(Y, Mo, Da, Date)) return false;
  std::string Rest = T.substr(static_cast<size_t>(Used));
  if (!Rest.empty()) {
    if (Rest[0] != ' ' && Rest[0] != 'T') return false;
    Rest.erase(0, 1);
    char Frac[4] = {0};
    const int Got = std::sscanf(Rest.c_str(), "%2d:%2d:%2d.%3[0-9]", &H, &Mi, &Se, Frac);
    if (Got < 2) return false;
    if (Got == 4) {
      std::string F = Frac;
      F.resize(3, '0');
      Ms = std::stoi(F);
    }
    if (!TryEncodeTime(H, Mi, Se, Ms, Time)) return false;
  }
  D = Date + Time;
  return true;
}

// ---------------------------------------------------------------------------
// The volume table

void tIBOSyncDatabase::ReadConfig(tDBConfigRec& Config) {
  RequireModule("ReadConfig");
  Config = tDBConfigRec{};
  TScopedLock Guard(*this, "");
  if (readOnlyConfig_) {
    Config = *readOnlyConfig_;
    return;
  }
  TStatementRun S(dm_->ConfigRead);
  int Column = 0;
  try {
    if (!S->Step()) return;
    const auto Int32 = [&](int C) {
      const int64_t V = S->ColumnInt64(C);
      if (V < INT32_MIN || V > INT32_MAX) throw ERangeError("value " + std::to_string(V) + " out of range");
      return static_cast<int32_t>(V);
    };
    Config.Version = Int32(Column++);
    for (size_t V = 0; V < static_cast<size_t>(kDBVolumeCount); ++V) {
      Config.SysIDs[V] = CutToShortString(S->ColumnText(Column++));
      Config.VolLabels[V] = CutToShortString(S->ColumnText(Column++));
      Config.Paths[V] = CutToShortString(S->ColumnText(Column++));
      Config.VolFlags[V] = Int32(Column++);
      const int64_t ID = S->ColumnInt64(Column++);
      if (ID < 0 || ID > 4294967295LL) throw ERangeError("volume ID " + std::to_string(ID) + " out of range");
      Config.VolIDs[V] = static_cast<uint32_t>(ID);
      Config.VolSizes[V] = S->ColumnInt64(Column++);
      if (!ReadSqlTimestamp(*S, Column++, Config.LastUsed[V]))
        throw EConvertError("\"" + S->ColumnText(Column - 1) + "\" is no date and time");
    }
  } catch (const std::exception& E) {
    Config = tDBConfigRec{};
    throw EDBException("Cannot read the volume table of " + FileForMessage() + " (column " +
                       std::to_string(Column) + "): " + E.what());
  }
}

void tIBOSyncDatabase::WriteConfig(const tDBConfigRec& Config) {
  RequireModule("WriteConfig");
  TScopedLock Guard(*this, "");
  if (readOnly_) {
    readOnlyConfig_ = std::make_unique<tDBConfigRec>(Config);
    return;
  }
  try {
    const auto Bind = [&](TSqliteStatement& S) {
      BindByName(S, ":VERSION", Config.Version);
      for (int N = 1; N <= kDBVolumeCount; ++N) {
        const size_t V = static_cast<size_t>(N - 1);
        BindByName(S, (":" + Col("SYSIDS", N)).c_str(), Config.SysIDs[V]);
        BindByName(S, (":" + Col("VOLLABELS", N)).c_str(), Config.VolLabels[V]);
        BindByName(S, (":" + Col("PATHS", N)).c_str(), Config.Paths[V]);
        BindByName(S, (":" + Col("VOLFLAGS", N)).c_str(), Config.VolFlags[V]);
        BindByName(S, (":" + Col("VOLIDS", N)).c_str(), static_cast<int64_t>(Config.VolIDs[V]));
        BindByName(S, (":" + Col("VOLSIZES", N)).c_str(), Config.VolSizes[V]);
        BindByName(S, (":" + Col("LASTUSED", N)).c_str(), SqlTimestamp(Config.LastUsed[V]));
      }
    };
    {
      TStatementRun S(dm_->ConfigUpdate);
      Bind(*S);
      S->Run();
    }
    if (dm_->Conn.Changes() == 0) {
      TStatementRun S(dm_->ConfigInsert);
      Bind(*S);
      S->Run();
    }
  } catch (const std::exception& E) {
    throw EDBException("Cannot write the volume table of " + FileForMessage() + ": " + E.what());
  }
}
