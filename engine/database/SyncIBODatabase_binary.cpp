// Checksum tables and alternates of the SQLite database: removing an entry's
// stored ones. Storing, listing and looking them up are not part of this
// version; those operations refuse with EDBException naming themselves.
#include "engine/database/SyncIBODatabase_internal.h"

namespace {

[[noreturn]] void NotBuilt(const char* Operation) {
  throw EDBException(std::string("tIBOSyncDatabase.") + Operation + " not implemented");
}

}  // namespace

bool tIBOSyncDatabase::DeleteBinaryData(int32_t ID, tRecordTypes Kind, int32_t VolIdx) {
  if (Kind != rtMD5 && Kind != rtAlternates) return true;
  TScopedLock Guard(*this, "DBRI");
  try {
    RequireModule("DeleteBinaryData");
    std::string Sql = Kind == rtMD5 ? "DELETE FROM MDFIVES WHERE (ID=:ID)" : "DELETE FROM ALTERNATES WHERE ID=:ID";
    if (VolIdx != 0) Sql += "\n AND ((VOLIDX=:VOLIDX) OR (VOLIDX=0))";
    TSqliteStatement S = dm_->Conn.Prepare(Sql + ";");
    BindByName(S, ":ID", ID);
    if (VolIdx != 0) BindByName(S, ":VOLIDX", VolIdx);
    S.Run();
    CommitIfDue();
    return true;
  } catch (const std::exception& E) {
    WriteRunLogLine("Could not delete stored data of entry " + std::to_string(ID) + ": " + E.what());
    return false;
  }
}

bool tIBOSyncDatabase::AddBinaryData(tDatabaseRec&, tRecordTypes, TDBByteArray&, uint16_t, uint32_t, uint32_t,
                                     int32_t, const WideString&, int64_t, int32_t, const WideString&) {
  NotBuilt("AddBinaryData");
}

std::unique_ptr<TDBByteArray> tIBOSyncDatabase::GetBinaryData(int32_t, tRecordTypes, int32_t&, int32_t&, int32_t&,
                                                              int32_t, int32_t, int32_t, int32_t&, int32_t&,
                                                              WideString*) {
  NotBuilt("GetBinaryData");
}

bool tIBOSyncDatabase::HasBinaryDataForName(int32_t, int32_t, const WideString&) { NotBuilt("HasBinaryDataForName"); }

bool tIBOSyncDatabase::LatestBinaryDataMatches(int32_t, int32_t, int64_t&, int64_t, uint8_t, uint8_t, int32_t,
                                               int32_t, int32_t) {
  NotBuilt("LatestBinaryDataMatches");
}

WideString tIBOSyncDatabase::GetLongName(int32_t) { NotBuilt("GetLongName"); }

bool tIBOSyncDatabase::AddAlternates(tDatabaseRec&, TFileListEntry&) { NotBuilt("AddAlternates"); }

int32_t tIBOSyncDatabase::AddOrEditOneAlternate(tDatabaseRec&, int32_t, const WideString&, int32_t, int64_t, int64_t,
                                                int64_t, const WideString&) {
  NotBuilt("AddOrEditOneAlternate");
}

bool tIBOSyncDatabase::MoveOrRenameAlternates(int32_t, int32_t, int32_t, const WideString&, const WideString&) {
  NotBuilt("MoveOrRenameAlternates");
}

WideString tIBOSyncDatabase::GetDependsOnPathName(int32_t, const WideString&) { NotBuilt("GetDependsOnPathName"); }

void tIBOSyncDatabase::AddDependsOnPathName(int32_t, const WideString&, const WideString&) {
  NotBuilt("AddDependsOnPathName");
}

std::unique_ptr<TElWideStrings> tIBOSyncDatabase::GetAlternates(const tDatabaseRec&, int32_t, PInt64Array,
                                                                PInt64Array, PInt64Array, PInt64Array, PInt64Array) {
  NotBuilt("GetAlternates");
}

TDateTime tIBOSyncDatabase::GetLastMD5DateWithKind(int32_t, int32_t, int32_t&) { NotBuilt("GetLastMD5DateWithKind"); }

int64_t tIBOSyncDatabase::GetMaxSequenceNumber(int32_t, int32_t, int64_t) { NotBuilt("GetMaxSequenceNumber"); }

int32_t tIBOSyncDatabase::CountFiles() { NotBuilt("CountFiles"); }
