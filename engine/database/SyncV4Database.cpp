// The older part-file database: record fields at their offsets, the order of
// records, binary data assembled from chunks with every length checked
// against the record and the part, long names, older versions, repair.
#include "engine/database/SyncV4Database.h"

#include <cstring>
#include <stdexcept>

#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxUtils_folders.h"

namespace {

// Every numeric and short-string accessor passes through here before touching Bytes. A field may
// end exactly at the record's end: offset 452 with size 4 is accepted, 453 is not.
void CheckRange(int32_t Offset, int32_t Size) {
  if (Offset < 0 || Size < 0 || Offset + Size > kV4RecordSize)
    throw std::out_of_range("Older database record: field outside the record");
}

// Vol counts from 1, so volume 1 sits at Base itself. With base 261 and size 29, volume 5 starts
// at 261 + 4 * 29 = 377 and ends just before offset 406, where ExtraData begins.
int32_t VolOffset(int32_t Vol, int32_t Base, int32_t Size) {
  if (Vol < 1 || Vol > 5) throw std::out_of_range("Older database record: volume " + std::to_string(Vol));
  return Base + (Vol - 1) * Size;
}

}  // namespace

// ---- Record fields ----

int32_t tV4DatabaseRec::I32(int32_t Offset) const {
  CheckRange(Offset, 4);
  uint32_t V = 0;
  // Building the value from the highest byte down makes the result independent of the host's byte
  // order and of alignment. The bytes 10 27 00 00 (hex) give 0x2710, which is 10000.
  for (int I = 3; I >= 0; --I) V = (V << 8) | Bytes[static_cast<size_t>(Offset + I)];
  return static_cast<int32_t>(V);
}

int64_t tV4DatabaseRec::I64(int32_t Offset) const {
  CheckRange(Offset, 8);
  uint64_t V = 0;
  for (int I = 7; I >= 0; --I) V = (V << 8) | Bytes[static_cast<size_t>(Offset + I)];
  return static_cast<int64_t>(V);
}

uint16_t tV4DatabaseRec::U16(int32_t Offset) const {
  CheckRange(Offset, 2);
  return static_cast<uint16_t>(Bytes[static_cast<size_t>(Offset)] | (Bytes[static_cast<size_t>(Offset + 1)] << 8));
}

double tV4DatabaseRec::F64(int32_t Offset) const {
  const uint64_t Raw = static_cast<uint64_t>(I64(Offset));
  double D;
  // The bit pattern is copied rather than converted, so a stored double comes back exactly, and
  // memcpy avoids an aliasing violation.
  std::memcpy(&D, &Raw, sizeof D);
  return D;
}

void tV4DatabaseRec::PutI32(int32_t Offset, int32_t V) {
  CheckRange(Offset, 4);
  // The cast to unsigned comes before the shift so that negative values are split into bytes by
  // their plain bit pattern.
  for (int I = 0; I < 4; ++I) Bytes[static_cast<size_t>(Offset + I)] = static_cast<uint8_t>(static_cast<uint32_t>(V) >> (8 * I));
}

void tV4DatabaseRec::PutI64(int32_t Offset, int64_t V) {
  CheckRange(Offset, 8);
  for (int I = 0; I < 8; ++I) Bytes[static_cast<size_t>(Offset + I)] = static_cast<uint8_t>(static_cast<uint64_t>(V) >> (8 * I));
}

void tV4DatabaseRec::PutU16(int32_t Offset, uint16_t V) {
  CheckRange(Offset, 2);
  Bytes[static_cast<size_t>(Offset)] = static_cast<uint8_t>(V);
  Bytes[static_cast<size_t>(Offset + 1)] = static_cast<uint8_t>(V >> 8);
}

void tV4DatabaseRec::PutF64(int32_t Offset, double V) {
  uint64_t Raw;
  std::memcpy(&Raw, &V, sizeof Raw);
  PutI64(Offset, static_cast<int64_t>(Raw));
}

std::string tV4DatabaseRec::ShortString(int32_t Offset, int32_t Max) const {
  // One byte more than Max is checked because the length byte stands in front of the text.
  CheckRange(Offset, Max + 1);
  const int32_t Length = std::min<int32_t>(Bytes[static_cast<size_t>(Offset)], Max);
  return std::string(reinterpret_cast<const char*>(Bytes.data()) + Offset + 1, static_cast<size_t>(Length));
}

void tV4DatabaseRec::PutShortString(int32_t Offset, int32_t Max, const std::string& S) {
  CheckRange(Offset, Max + 1);
  // Longer text is cut at Max bytes, without regard to UTF-8 character borders. Bytes behind a
  // shorter text keep their former content; only the length byte marks the end.
  const size_t Length = std::min(S.size(), static_cast<size_t>(Max));
  Bytes[static_cast<size_t>(Offset)] = static_cast<uint8_t>(Length);
  std::memcpy(Bytes.data() + Offset + 1, S.data(), Length);
}

// The length byte at 5 and 255 bytes of text fill offsets 5 to 260, right up to the first volume's
// state at 261.
void tV4DatabaseRec::SetPathName(const std::string& Utf8) { PutShortString(5, 255, Utf8); }

// The action byte has its own offset because the two layouts differ only there: the current one
// puts the values directly behind it, the old one 8 bytes after it. The values take 28 bytes, so a
// current slot is 1 + 28 = 29 bytes.
tV4FileRec tV4DatabaseRec::FileAt(int32_t ActionAt, int32_t ValuesAt) const {
  return {Bytes[static_cast<size_t>(ActionAt)], F64(ValuesAt), I64(ValuesAt + 8), I64(ValuesAt + 16),
          I32(ValuesAt + 24)};
}

void tV4DatabaseRec::PutFileAt(int32_t ActionAt, int32_t ValuesAt, const tV4FileRec& F) {
  Bytes[static_cast<size_t>(ActionAt)] = F.LastAction;
  PutF64(ValuesAt, F.LastActionTime);
  PutI64(ValuesAt + 8, F.FileTime);
  PutI64(ValuesAt + 16, F.FileSize);
  PutI32(ValuesAt + 24, F.Flags);
}

tV4FileRec tV4DatabaseRec::File(int32_t Vol) const {
  const int32_t O = VolOffset(Vol, 261, 29);
  return FileAt(O, O + 1);
}

void tV4DatabaseRec::SetFile(int32_t Vol, const tV4FileRec& F) {
  const int32_t O = VolOffset(Vol, 261, 29);
  PutFileAt(O, O + 1, F);
}

tV4FileRec tV4DatabaseRec::OldFile(int32_t Vol) const {
  // Volume 5 of the old layout starts at 256 + 4 * 40 = 416 and its slot ends exactly at the
  // record's end, 456.
  const int32_t O = VolOffset(Vol, 256, 40);
  return FileAt(O, O + 8);
}

void tV4DatabaseRec::SetOldFile(int32_t Vol, const tV4FileRec& F) {
  const int32_t O = VolOffset(Vol, 256, 40);
  PutFileAt(O, O + 8, F);
}

// ---- Order ----

int32_t V4CompareNames(const std::string& A, const std::string& B) {
  // The size test leaves the bare "/../" among the ordinary paths. "/../a" is outside and
  // therefore sorts behind "/z", although '.' is the smaller character.
  const auto Outside = [](const std::string& S) { return S.size() > 4 && S.compare(0, 4, "/../") == 0; };
  const bool OA = Outside(A), OB = Outside(B);
  if (OA != OB) return OA ? 1 : -1;
  if (const int C = CompareTextThenUpper(A, B); C != 0) return C < 0 ? -1 : 1;
  const int C = CompareStrThenBinary(A, B);
  return C < 0 ? -1 : C > 0 ? 1 : 0;
}

// Since rtV4Main is 0, entries come before all chunks. Comparing entries may itself read long-name
// chunks through GetPathName, so a comparison can re-enter GetBinaryData, which the re-entrant
// lock permits.
int32_t tSyncV4Database::CompareRecords(const tV4DatabaseRec& A, const tV4DatabaseRec& B) {
  if (A.RecordType() != B.RecordType()) return A.RecordType() < B.RecordType() ? -1 : 1;
  if (A.RecordType() == rtV4Main) return V4CompareNames(GetPathName(A), GetPathName(B));
  if (A.ID() != B.ID()) return A.ID() < B.ID() ? -1 : 1;
  if (A.ChunkNo() != B.ChunkNo()) return A.ChunkNo() < B.ChunkNo() ? -1 : 1;
  return 0;
}

bool tSyncV4Database::CheckOrderAt(int32_t Index) {
  if (ReadOnly || Index < 1 || Index > CountField - 1) return false;
  tV4DatabaseRec A, B;
  if (!ReadRecord(Index, A) || !ReadRecord(Index + 1, B)) return false;
  // Equal records count as out of order too, because a part may not hold two records with the same
  // key.
  if (CompareRecords(A, B) < 0) return false;
  FixDatabasePart();
  // After true, indexes found earlier may point to other records; the caller has to search again.
  return true;
}

void tSyncV4Database::DeleteBinaryData(const tV4DatabaseRec&, uint8_t, int32_t) {
  throw std::logic_error("Abstract error: the older database cannot delete binary data");
}

// ---- Binary data ----

std::unique_ptr<TDBByteArray> tSyncV4Database::GetBinaryData(int32_t OwnerID, uint8_t Kind, uint16_t& SliceSize,
                                                              std::array<uint8_t, kV4SequencePrefix>* Prefix) {
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  SliceSize = 0;
  if (Prefix) Prefix->fill(0);
  // Each repair can move records, so the search starts afresh after one. The limit of three keeps
  // a part that stays unordered from looping forever.
  for (int Attempt = 0; Attempt < 3; ++Attempt) {
    int32_t I = FindBinaryRecord(Kind, OwnerID, 0);
    if (I < 0) {
      // A missing list of alternates is accepted without a repair; for the other kinds a missing
      // first chunk is taken as a sign of a disordered part.
      if (Kind != rtV4Alternates) FixDatabasePart();
      return nullptr;
    }
    tV4DatabaseRec First;
    const int32_t Total = ReadRecord(I, First) ? First.TotalLength() : -1;
    // These bounds also protect the first copy below: its length can exceed neither the array of
    // Total bytes nor the payload area of the record.
    if (Total < 0 || First.ChunkLength() > Total || First.ChunkLength() > kV4ChunkData) {
      FixDatabasePart();
      return nullptr;
    }
    // Checks the first chunk against the record in front of it. For I = 1 the index is 0, which
    // CheckOrderAt answers with false.
    if (CheckOrderAt(I - 1)) continue;
    SliceSize = First.SliceInfo() & 0x7FFF;
    const bool Prefixed = (First.SliceInfo() & kV4PrefixedFlag) != 0;
    // Rounds up, counting the prefix as payload: 1000 bytes with a prefix need (1000 + 8 + 429) /
    // 430 = 3 chunks. The 64-bit sum cannot overflow for a total near the 32-bit limit.
    const int64_t Chunks = (static_cast<int64_t>(Total) + (Prefixed ? kV4SequencePrefix : 0) + kV4ChunkData - 1) /
                           kV4ChunkData;
    const auto Inconsistent = [&](std::unique_ptr<TDBByteArray> Data) {
      Data->SetLength(0);
      WriteRunLogLine("Database inconsistency found, binary data removed for " + GetPathByID(OwnerID));
      if (!ReadOnly) {
        FixDatabasePart();
        DeleteBinaryData(First, Kind, 0);
      }
      return Data;
    };
    auto Data = std::make_unique<TDBByteArray>("V4Data");
    // The chunks claimed must be in the part: a forged total allocates nothing.
    if (Chunks > static_cast<int64_t>(CountField) - I + 1) return Inconsistent(std::move(Data));
    // Compares the place where the last chunk should be with the record behind it, before anything
    // is copied, so starting over loses nothing.
    if (Chunks > 1 && CheckOrderAt(static_cast<int32_t>(I + Chunks - 1))) continue;
    Data->SetLength(Total);
    const int32_t Skip = Prefixed ? kV4SequencePrefix : 0;
    // The prefix takes its 8 bytes from the first chunk's payload area, leaving 422. A prefixed
    // total of 1000 is thus read as 422 + 430 + 148.
    const int32_t FirstLength = std::min<int32_t>(First.ChunkLength(), kV4ChunkData - Skip);
    if (Prefixed && Prefix)
      std::memcpy(Prefix->data(), First.Bytes.data() + tV4DatabaseRec::kDataOffset, kV4SequencePrefix);
    if (FirstLength > 0)
      std::memcpy(Data->AccessData(0, FirstLength), First.Bytes.data() + tV4DatabaseRec::kDataOffset + Skip,
                  static_cast<size_t>(FirstLength));
    int64_t Copied = FirstLength;
    for (int64_t J = 1; J < Chunks && Copied < Total; ++J) {
      ++I;
      tV4DatabaseRec Chunk;
      // Chunks normally follow one another, so the next index is tried first. Otherwise the search
      // below sets I, and later chunks continue from there.
      bool Found = ReadRecord(I, Chunk) && Chunk.RecordType() == Kind && Chunk.ID() == OwnerID && Chunk.ChunkNo() == J;
      if (!Found) {
        I = FindBinaryRecord(Kind, OwnerID, static_cast<int32_t>(J));
        Found = I >= 0 && ReadRecord(I, Chunk);
      }
      // An empty chunk would use up a chunk number without adding data, and a differing total
      // shows that the chunk belongs to another version of the data.
      if (!Found || Chunk.ChunkLength() == 0 || Chunk.ChunkLength() > kV4ChunkData || Chunk.TotalLength() != Total)
        return Inconsistent(std::move(Data));
      // Must precede the copy, since the array holds exactly Total bytes.
      if (Copied + Chunk.ChunkLength() > Total) return Inconsistent(std::move(Data));
      std::memcpy(Data->AccessData(Copied, Chunk.ChunkLength()), Chunk.Bytes.data() + tV4DatabaseRec::kDataOffset,
                  Chunk.ChunkLength());
      Copied += Chunk.ChunkLength();
    }
    // Catches chunks that are each valid but together too short, which would leave the array's
    // tail unfilled.
    if (Copied != Total) return Inconsistent(std::move(Data));
    return Data;
  }
  return nullptr;
}

std::string tSyncV4Database::GetLongNameRest(const tV4DatabaseRec& Entry) {
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  uint16_t Slice = 0;
  std::unique_ptr<TDBByteArray> Data = GetBinaryData(Entry.ID(), rtV4LongName, Slice, nullptr);
  if (!Data || Data->GetLength() == 0) return std::string();
  const int64_t Length = Data->GetLength();
  return std::string(reinterpret_cast<const char*>(Data->AccessData(0, Length)), static_cast<size_t>(Length));
}

std::string tSyncV4Database::GetPathName(const tV4DatabaseRec& Entry) {
  std::string Path = Entry.PathName();
  // More than 254 means the 255-byte field is full, the only case in which a rest can exist.
  // ExtraData spares the chunk lookup for a path of exactly 255 bytes.
  if (Path.size() > 254 && Entry.ExtraData() > 0) Path += GetLongNameRest(Entry);
  return Path;
}

std::unique_ptr<TElWideStrings> tSyncV4Database::GetAlternates(const tV4DatabaseRec& Entry, int32_t Vol) {
  if (Vol == 0) Vol = 1;
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  uint16_t Slice = 0;
  std::unique_ptr<TDBByteArray> Data = GetBinaryData(Entry.ID(), rtV4Alternates, Slice, nullptr);
  if (!Data || Data->GetLength() == 0) return nullptr;
  // An incomplete item at the end is ignored: 50 bytes give two alternates.
  const int64_t N = Data->GetLength() / kV4AlternateSize;
  const std::string Raw(reinterpret_cast<const char*>(Data->AccessData(0, Data->GetLength())),
                        static_cast<size_t>(Data->GetLength()));
  Data->SetLength(0);
  auto List = std::make_unique<TElWideStrings>();
  List->SetCaseSensitive(true);  // "a.txt" and "A.txt" are two versions
  List->SetDuplicates(TStringList::TDuplicates::dupIgnore);
  List->SetSorted(true);
  const tV4FileRec Current = Entry.File(Vol);
  const WideString Path = Utf8ToWide(GetPathName(Entry));
  for (int64_t K = 0; K < N; ++K) {
    tV4DatabaseRec Alt;  // the 24 bytes decoded with the record's readers
    std::memcpy(Alt.Bytes.data(), Raw.data() + K * kV4AlternateSize, kV4AlternateSize);
    const int64_t Time = Alt.I64(0), Size = Alt.I64(8);
    const uint32_t Flags = ConvertV4EntryFlags(static_cast<uint32_t>(Alt.I32(20)));
    // An alternate with the current size and an equal time is the current version itself and is
    // left out.
    if (Size == Current.FileSize && CompareFileTimes(Time, Current.FileTime, true) == 0) continue;
    List->Add(EncodeStoredFileName(Path, Flags, 0, Time, u'/', Size, Size, 0, 0, 0, -1, 0));
  }
  if (List->Count() == 0) return nullptr;
  return List;
}

// ---- Repair ----

void tSyncV4Database::FixDatabasePart() {
  // Sorting reads long names, whose lookup may ask for a repair again: one
  // repair at a time, the inner requests are dropped.
  if (ReadOnly || repairing_) return;
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  repairing_ = true;
  // Clears the flag on every way out, exceptions included; otherwise no later repair would run.
  // Being declared after Lock, it is destroyed first, so the flag changes while the lock is still
  // held.
  struct Done {
    bool& Flag;
    ~Done() { Flag = false; }
  } Reset{repairing_};
  WriteRunLogLine("Fixing database part " + std::to_string(CurrentPart));
  // Sorting puts equal records side by side, so comparing each record with the last one kept finds
  // every duplicate.
  Sort();
  int32_t Duplicates = 0, Orphans = 0, K = 1;
  tV4DatabaseRec Previous, Rec;
  while (K <= CountField) {
    if (!ReadRecord(K, Rec)) break;
    if (K > 1 && CompareRecords(Rec, Previous) == 0) {
      (void)DeleteRecord(K);
      if (Rec.RecordType() == rtV4MD5) {
        DeleteBinaryData(Rec, rtV4MD5, 0);
        K = 1;
      } else {
        ++Duplicates;
      }
    } else if (Rec.RecordType() != rtV4Main && GetPathByID(Rec.ID()).empty()) {
      (void)DeleteRecord(K);
      // K stays put after a deletion because the following record moves into its place. Previous
      // also stays, as it must be the last record kept.
      ++Orphans;
    } else {
      Previous = Rec;
      ++K;
    }
  }
  WriteRunLogLine("Sorted database part " + std::to_string(CurrentPart) + " and removed " +
                  std::to_string(Duplicates) + " duplicates and " + std::to_string(Orphans) + " orphaned records.");
}
