// Times RecordFileItem of compared items into a new file-list database against
// plain prepared inserts of the same rows in one transaction, and the
// listing's look-up of every recorded item (ReadEntryOfListing, folder by
// folder as a run asks) against one plain query stepping over the same rows;
// prints both ratios.
// Usage: database_bench [ITEMS] [FOLDER]   (defaults 100000 and $TMPDIR)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/database/SyncIBODatabase.h"
#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxSqlite.h"

namespace {

constexpr int kFilesPerFolder = 100;

std::string FolderName(int I) { return "/dir" + std::to_string(I / kFilesPerFolder); }
std::string FileName(int I) { return "file" + std::to_string(I) + ".dat"; }

double Since(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// A new, empty database file made by the database itself.
void MakeEmpty(const std::string& File) {
  tIBOSyncDatabase Db(nullptr);
  Db.OpenDB(Utf8ToWide(File), false, false);
  Db.CloseDB(false, false, 0);
}

double RecordItems(const std::string& File, int Items) {
  MakeEmpty(File);
  const auto Start = std::chrono::steady_clock::now();
  tIBOSyncDatabase Db(nullptr);
  Db.OpenDB(Utf8ToWide(File), false, false);
  Db.LeftVolIdx = 1;
  Db.RightVolIdx = 2;
  for (int I = 0; I < Items; ++I) {
    TFileListEntry E;
    E.SetFolderAnsi(FolderName(I));
    E.SetFileNameAnsi(FileName(I));
    E.SetExistsLeft(true);
    E.SetExistsRight(true);
    E.LeftSize = E.RightSize = I;
    E.LeftTime = E.RightTime = 130000000000000000 + I;
    E.Action = cmLeftToRight;
    if (Db.RecordFileItem(E, true, false, rtAny) <= 0) {
      std::fprintf(stderr, "recording item %d failed\n", I);
      exit(1);
    }
  }
  Db.CloseDB(false, false, 0);
  return Since(Start);
}

// The same rows (folders first, then their files) through one prepared
// insert in one transaction.
double PlainInserts(const std::string& File, int Items) {
  MakeEmpty(File);
  const auto Start = std::chrono::steady_clock::now();
  TSqliteDb Db = TSqliteDb::Open(File);
  Db.ExecScript("PRAGMA synchronous=FULL; BEGIN IMMEDIATE;");
  TSqliteStatement Insert = Db.Prepare(
      "INSERT INTO ENTRIES (PATHNAME, PARENTID, UPDATED, DATA) VALUES (:PATHNAME, :PARENTID, :UPDATED, :DATA);");
  tDatabaseRec Rec;
  Rec.Vol(1).Flags = Rec.Vol(2).Flags = 7;
  const std::string Folder = EncodeVolumeBlock(Rec);
  int64_t ParentID = 0;
  for (int I = 0; I < Items; ++I) {
    if (I % kFilesPerFolder == 0) {
      Insert.BindText(1, FolderName(I));
      Insert.BindNull(2);
      Insert.BindText(3, FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", NowUTC()));
      Insert.BindBlob(4, Folder);
      Insert.Run();
      Insert.Reset();
      ParentID = Db.LastInsertRowId();
    }
    Rec.Vol(1).FileSize = Rec.Vol(2).FileSize = I;
    Insert.BindText(1, FolderName(I) + "/" + FileName(I));
    Insert.BindInt64(2, ParentID);
    Insert.BindText(3, FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", NowUTC()));
    Insert.BindBlob(4, EncodeVolumeBlock(Rec));
    Insert.Run();
    Insert.Reset();
  }
  Db.ExecScript("COMMIT;");
  Insert = TSqliteStatement();
  Db.Close();
  return Since(Start);
}

// Every recorded item looked up as the listing of a run asks for it, in a
// freshly opened file (the open itself not timed).
double ListingLookups(const std::string& File, int Items) {
  tIBOSyncDatabase Db(nullptr);
  Db.OpenDB(Utf8ToWide(File), false, false);
  Db.LeftVolIdx = 1;
  Db.RightVolIdx = 2;
  const auto Start = std::chrono::steady_clock::now();
  tDatabaseRec Rec;
  int64_t Sizes = 0;
  for (int I = 0; I < Items; ++I) {
    if (Db.ReadEntryOfListing(Utf8ToWide(FolderName(I) + "/" + FileName(I)), Rec, true) <= 0) {
      std::fprintf(stderr, "item %d not found\n", I);
      exit(1);
    }
    Sizes += Rec.Vol(1).FileSize;
  }
  const double Took = Since(Start);
  if (Sizes != int64_t{Items} * (Items - 1) / 2) {
    std::fprintf(stderr, "the sizes read back are wrong\n");
    exit(1);
  }
  Db.CloseDB(false, false, 0);
  return Took;
}

// The same rows read by one plain query: every column stepped over once.
double PlainScan(const std::string& File) {
  TSqliteDb Db = TSqliteDb::OpenReadOnly(File);
  const auto Start = std::chrono::steady_clock::now();
  TSqliteStatement Scan = Db.Prepare("SELECT ID, PATHNAME, PARENTID, DATA FROM ENTRIES;");
  size_t Bytes = 0;
  while (Scan.Step()) Bytes += Scan.ColumnTextView(1).size() + Scan.ColumnBlobView(3).size();
  const double Took = Since(Start);
  if (Bytes == 0) exit(1);
  Scan = TSqliteStatement();
  Db.Close();
  return Took;
}

}  // namespace

int main(int argc, char** argv) {
  const int Items = argc > 1 ? std::atoi(argv[1]) : 100000;
  const char* Tmp = getenv("TMPDIR");
  std::string Folder = argc > 2 ? argv[2] : std::string(Tmp && *Tmp ? Tmp : "/tmp") + "/corvelle-dbbench.XXXXXX";
  if (argc <= 2 && mkdtemp(Folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  try {
    const double Plain = PlainInserts(Folder + "/plain.syncsq3db", Items);
    const double Recorded = RecordItems(Folder + "/recorded.syncsq3db", Items);
    std::printf("plain prepared inserts:   %d items %.3f s\n", Items, Plain);
    std::printf("RecordFileItem:           %d items %.3f s\n", Items, Recorded);
    std::printf("ratio RecordFileItem/plain: %.2f (target 3 or less)\n", Recorded / Plain);
    const double Scan = PlainScan(Folder + "/recorded.syncsq3db");
    const double Lookups = ListingLookups(Folder + "/recorded.syncsq3db", Items);
    std::printf("plain query over all rows: %d items %.3f s\n", Items, Scan);
    std::printf("ReadEntryOfListing:        %d items %.3f s\n", Items, Lookups);
    std::printf("ratio ReadEntryOfListing/plain query: %.2f\n", Lookups / Scan);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  if (argc <= 2) std::filesystem::remove_all(Folder);
  return 0;
}
