// tSyncSimpleMemDatabase: the older part-file database over its files
// (B + "part" + N, B + "idx", or B alone), one part in memory at a time,
// found by binary search. Runs open it read-only: then no file is created,
// repaired or written. Relies on platform/PosixFile for reading and for
// replacing a part through a temporary beside it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/database/SyncV4Database.h"

// One thread uses an object; mutex_ (from the base) guards Records.
class tSyncSimpleMemDatabase : public tSyncV4Database {
 public:
  tSyncSimpleMemDatabase();
  // Does not save the loaded part: callers call CloseDB first.
  ~tSyncSimpleMemDatabase() override = default;

  std::string GetPathByID(int32_t ID) override;
  // Stores Rec where its key puts it (an entry by Path, or by its own path
  // when Path is empty; a chunk by kind, owner and number), replacing a
  // record with that key, with ExtraSlots records of its kind behind it.
  // An entry with ID 0 gets a new ID. 0 when refused (out of memory).
  int32_t AddRecord(const WideString& Path, const tV4DatabaseRec& Rec, bool PathIsHandled,
                    int32_t ExtraSlots) override;
  // -1 for an index outside 0..Count.
  int32_t WriteRecord(int32_t Index, const tV4DatabaseRec& Rec) override;
  // False for an index outside 1..Count.
  bool DeleteRecord(int32_t Index) override;
  // Index of the entry Path (given "/" in front and "//" collapsed), or
  // where it would go; -1 for an empty path or, with MustExist, none.
  int32_t FindEntry(WideString& Path, bool MustExist, bool TwoForms, bool PathIsHandled) override;
  // Throws ESyncDatabaseException "No db part loaded" without a part; -1
  // when there is no such chunk (for rtV4Main: entry by ID).
  int32_t FindBinaryRecord(uint8_t Kind, int32_t OwnerID, int32_t ChunkNo) override;
  bool ReadRecord(int32_t Index, tV4DatabaseRec& Rec) override;
  // Entries of a part of FormatVersion 13 or less are rewritten in the
  // current layout with IDs 1..Count.
  void UpgradeRecords() override;
  // Opens the database B (FileName, "part0" removed from a name ending in
  // "bpart0"). With an index file no part is loaded yet; else part 0.
  // Throws ESyncDatabaseException naming the file for an index or part
  // that cannot be read or is damaged (never read as empty).
  bool OpenDB(const std::string& FileName, bool ReadOnly) override;
  // Saves a modified part (writable stores) and closes; SetDate sets the
  // times of B + "part0" to Time minus one minute.
  bool CloseDB(bool SetDate, bool Unused, double Time) override;
  void Sort() override;
  int32_t NewID() override;
  // EntryCount := the entries in front of the first binary chunk.
  void RecountEntries() override;
  // Loads part N, saving a modified loaded part first. A missing or empty
  // part file gives an empty part (created on disk only when writable).
  // Throws ESyncDatabaseException naming the file when it cannot be read,
  // its size is no multiple of 456 bytes, or it is too large.
  bool LoadPart(int32_t Part) override;
  int32_t PartCount() override { return static_cast<int32_t>(PartKeys.size()) + 1; }
  bool NextEntry(int32_t& Cursor) override;
  static std::string GetFileExtension() { return ".syncdb"; }
  // Deletes the index and every part file.
  void DeleteDatabaseFiles();
  // Writes the loaded part as part file Part (writable stores), through a
  // temporary beside it, with FormatVersion 16 and PartEntryCount set.
  // Throws ESyncDatabaseException when it cannot be written.
  bool SavePart(int32_t Part);

  bool HasIndex = false;
  bool Modified = false;
  // The index file's keys in file order (line i: lower bound of part i+1),
  // and sorted with their part numbers.
  std::vector<std::string> PartKeys;
  std::vector<std::pair<std::string, int32_t>> SortedPartKeys;

 private:
  std::string PartFileName(int32_t Part) const { return BaseName + "part" + std::to_string(Part); }
  // Position of the entry Key in the loaded part (loading its part first).
  int32_t FindPath(const std::string& Key, bool& Found);
  // Position of the chunk (Kind, Owner, Chunk) in the loaded part.
  int32_t SearchChunk(uint8_t Kind, int32_t OwnerID, int32_t ChunkNo, bool& Found);
  void EnsurePartFor(const std::string& Key);
  void LoadIndex();
  void ResetEmpty();
  // Records 1..Count of the loaded part (element 0 is its header).
  std::vector<tV4DatabaseRec> Records;
};
