// The older part-file database (".syncdb"): its 456-byte records read and
// written field by field at their offsets, their order, and tSyncV4Database,
// the base class that assembles chunked binary data, long path names and the
// lists of older file versions, and repairs a part. The in-memory store over
// the files is tSyncSimpleMemDatabase (SyncSimpleMemDatabase.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "filesystem/DatabaseCommon.h"
#include "foundation/ElUnicodeStrings.h"
#include "platform/WideString.h"

enum tV4RecordTypes : uint8_t { rtV4Main = 0, rtV4MD5 = 1, rtV4Alternates = 2, rtV4LongName = 3, rtV4Any = 4 };

inline constexpr int32_t kV4RecordSize = 456;
inline constexpr int32_t kV4ChunkData = 430;       // payload bytes of one binary chunk
inline constexpr int32_t kV4SequencePrefix = 8;    // SeqNum, SeqID before the first chunk's payload
inline constexpr uint16_t kV4PrefixedFlag = 0x8000;  // SliceInfo bit: the first chunk carries the prefix
inline constexpr int32_t kV4CurrentFormat = 16;
inline constexpr int32_t kV4OldLayoutFormat = 13;  // this or less: entries in the old layout
inline constexpr int32_t kV4AlternateSize = 24;
inline constexpr size_t kV4SysIDLength = 15;     // bytes of a system ID in a part header

// One volume's state of an entry (29 bytes on disk; 40 in the old layout).
struct tV4FileRec {
  uint8_t LastAction = 0;
  double LastActionTime = 0;
  int64_t FileTime = 0;
  int64_t FileSize = 0;
  int32_t Flags = 0;
};

// One 456-byte record. Every field is read and written at its offset; a
// length byte of a short string is clamped to the field, so any 456 bytes
// decode without reading outside the record. Volume and slot numbers 1..5;
// another throws std::out_of_range.
struct tV4DatabaseRec {
  std::array<uint8_t, kV4RecordSize> Bytes{};

  uint8_t RecordType() const { return Bytes[0]; }
  void SetRecordType(uint8_t Type) { Bytes[0] = Type; }
  // Entry: ID at 1; chunk: OwnerID at 1.
  int32_t ID() const { return I32(1); }
  void SetID(int32_t V) { PutI32(1, V); }
  // Entry fields.
  std::string PathName() const { return ShortString(5, 255); }
  void SetPathName(const std::string& Utf8);  // only the first 255 bytes
  tV4FileRec File(int32_t Vol) const;
  void SetFile(int32_t Vol, const tV4FileRec& F);
  int32_t ExtraData() const { return I32(406); }
  void SetExtraData(int32_t V) { PutI32(406, V); }
  // Binary chunk fields.
  int32_t ChunkNo() const { return I32(5); }
  void SetChunkNo(int32_t V) { PutI32(5, V); }
  uint16_t ChunkLength() const { return U16(9); }
  void SetChunkLength(uint16_t V) { PutU16(9, V); }
  uint16_t SliceInfo() const { return U16(11); }
  void SetSliceInfo(uint16_t V) { PutU16(11, V); }
  int32_t TotalLength() const { return I32(13); }
  void SetTotalLength(int32_t V) { PutI32(13, V); }
  static constexpr int32_t kDataOffset = 17;
  // Part header fields (record 0).
  std::string SysID(int32_t Slot) const { return ShortString(16 * Slot - 16, kV4SysIDLength); }
  void SetSysID(int32_t Slot, const std::string& S) { PutShortString(16 * Slot - 16, 15, S); }
  uint32_t VolID(int32_t Slot) const { return static_cast<uint32_t>(I32(80 + 4 * Slot - 4)); }
  void SetVolID(int32_t Slot, uint32_t V) { PutI32(80 + 4 * Slot - 4, static_cast<int32_t>(V)); }
  std::string VolLabel(int32_t Slot) const { return ShortString(100 + 21 * Slot - 21, 20); }
  void SetVolLabel(int32_t Slot, const std::string& S) { PutShortString(100 + 21 * Slot - 21, 20, S); }
  double LastUsed(int32_t Slot) const { return F64(208 + 8 * Slot - 8); }
  void SetLastUsed(int32_t Slot, double V) { PutF64(208 + 8 * Slot - 8, V); }
  int32_t VolFlags(int32_t Slot) const { return I32(248 + 4 * Slot - 4); }
  void SetVolFlags(int32_t Slot, int32_t V) { PutI32(248 + 4 * Slot - 4, V); }
  int32_t NextID() const { return I32(268); }
  void SetNextID(int32_t V) { PutI32(268, V); }
  int64_t VolSize(int32_t Slot) const { return I64(272 + 8 * Slot - 8); }
  void SetVolSize(int32_t Slot, int64_t V) { PutI64(272 + 8 * Slot - 8, V); }
  int32_t FormatVersion() const { return I32(312); }
  void SetFormatVersion(int32_t V) { PutI32(312, V); }
  int32_t PartEntryCount() const { return I32(316); }
  void SetPartEntryCount(int32_t V) { PutI32(316, V); }
  // Old-layout entry (parts of FormatVersion 13 or less).
  std::string OldPathName() const { return ShortString(0, 255); }
  tV4FileRec OldFile(int32_t Vol) const;
  void SetOldPathName(const std::string& S) { PutShortString(0, 255, S); }
  void SetOldFile(int32_t Vol, const tV4FileRec& F);

  // Little-endian fields at Offset (Offset + size must lie in the record).
  int32_t I32(int32_t Offset) const;
  int64_t I64(int32_t Offset) const;
  uint16_t U16(int32_t Offset) const;
  double F64(int32_t Offset) const;
  void PutI32(int32_t Offset, int32_t V);
  void PutI64(int32_t Offset, int64_t V);
  void PutU16(int32_t Offset, uint16_t V);
  void PutF64(int32_t Offset, double V);
  // A length byte at Offset and up to Max bytes; a length above Max reads Max.
  std::string ShortString(int32_t Offset, int32_t Max) const;
  void PutShortString(int32_t Offset, int32_t Max, const std::string& S);

 private:
  // A file record: its action byte at ActionAt, the four values 8 bytes apart from ValuesAt.
  tV4FileRec FileAt(int32_t ActionAt, int32_t ValuesAt) const;
  void PutFileAt(int32_t ActionAt, int32_t ValuesAt, const tV4FileRec& F);
};

// The order of paths in a part: a path outside the base folder ("/../...")
// after every other; then the case-ignoring comparison, the upper-cased
// bytes, the case-sensitive comparison and the bytes. "/a" and "/A" are
// adjacent and never equal.
int32_t V4CompareNames(const std::string& A, const std::string& B);

// ---------------------------------------------------------------------------
// The abstract part-file database. One part is loaded at a time; indexes
// count its records 1..Count (0 is the header). Every operation that uses
// the lock leaves it when an exception passes. One thread uses an object at
// a time; mutex_ (re-entrant) guards the records of the loaded part.
class tSyncV4Database {
 public:
  tSyncV4Database() = default;
  virtual ~tSyncV4Database() = default;
  tSyncV4Database(const tSyncV4Database&) = delete;
  tSyncV4Database& operator=(const tSyncV4Database&) = delete;

  int32_t Count() const { return CountField; }
  int32_t EntryCount() const { return EntryCountField; }

  // Implemented by the store (tSyncSimpleMemDatabase).
  virtual std::string GetPathByID(int32_t ID) = 0;
  virtual int32_t AddRecord(const WideString& Path, const tV4DatabaseRec& Rec, bool PathIsHandled,
                            int32_t ExtraSlots) = 0;
  virtual int32_t WriteRecord(int32_t Index, const tV4DatabaseRec& Rec) = 0;
  virtual bool DeleteRecord(int32_t Index) = 0;
  virtual int32_t FindEntry(WideString& Path, bool MustExist, bool TwoForms, bool PathIsHandled) = 0;
  virtual int32_t FindBinaryRecord(uint8_t Kind, int32_t OwnerID, int32_t ChunkNo) = 0;
  virtual bool ReadRecord(int32_t Index, tV4DatabaseRec& Rec) = 0;
  // Not available on the older stores: throws std::logic_error.
  virtual void DeleteBinaryData(const tV4DatabaseRec& Rec, uint8_t Kind, int32_t Value);
  virtual void UpgradeRecords() {}
  virtual bool OpenDB(const std::string& FileName, bool ReadOnly) = 0;
  virtual bool CloseDB(bool SetDate, bool Unused, double Time) = 0;
  virtual void Sort() = 0;
  virtual bool EnsureCapacity(int32_t /*Preferred*/, int32_t /*Minimum*/) { return true; }
  virtual int32_t NewID() = 0;
  virtual void RecountEntries() = 0;
  virtual bool LoadPart(int32_t Part) = 0;
  virtual int32_t PartCount() = 0;
  virtual bool NextEntry(int32_t& Cursor) = 0;

  // The binary data of Kind that belongs to OwnerID, assembled from its
  // chunks; nullptr when there is none. SliceSize receives bits 0-14 of the
  // first chunk's SliceInfo, Prefix (when given) the 8-byte sequence prefix
  // (zeros without one). Inconsistent data (a chunk missing, too long, of
  // another total, or more chunks claimed than the part holds) gives an
  // empty array and a run-log line; a writable store is repaired then.
  std::unique_ptr<TDBByteArray> GetBinaryData(int32_t OwnerID, uint8_t Kind, uint16_t& SliceSize,
                                              std::array<uint8_t, kV4SequencePrefix>* Prefix);
  // The rest of a path longer than 255 bytes ("" when there is none).
  std::string GetLongNameRest(const tV4DatabaseRec& Entry);
  // The full handled path (UTF-8): PathName, plus the long-name rest when
  // PathName has more than 254 bytes and ExtraData > 0.
  std::string GetPathName(const tV4DatabaseRec& Entry);
  // Stored names of the entry's older versions on Vol (0 means 1), sorted,
  // without the current version; nullptr when there are none.
  std::unique_ptr<TElWideStrings> GetAlternates(const tV4DatabaseRec& Entry, int32_t Vol);
  // Sorts the loaded part and removes duplicates and orphaned chunks; on a
  // read-only store nothing happens.
  void FixDatabasePart();
  bool IsEmpty() { return PartCount() == 1 && EntryCountField == 0; }
  // The order of records: kind, then path (entries) or owner and chunk.
  int32_t CompareRecords(const tV4DatabaseRec& A, const tV4DatabaseRec& B);
  // Records Index and Index + 1 out of order: repairs (writable only), true.
  bool CheckOrderAt(int32_t Index);

  std::string BaseName;
  int32_t CurrentPart = -1;
  bool ReadOnly = false;
  bool IsOpen = false;
  bool OutOfMemory = false;

 protected:
  std::recursive_mutex mutex_;
  int32_t CountField = 0;
  int32_t EntryCountField = 0;
  bool repairing_ = false;  // FixDatabasePart is running (guarded by mutex_)
};
