// The in-memory part-file store: opening a database with or without its
// index file, loading and saving whole parts, binary searches for entries
// and chunks, editing, sorting and walking all entries.
#include "engine/database/SyncSimpleMemDatabase.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "filesystem/SysUtilsW.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "platform/PosixFile.h"

namespace {

constexpr const char* kInUse = "Database might be in use by another profile";
constexpr int64_t kMaxPartRecords = 4709393;  // 2^31 div 456

// The slot of records 1..Count where Compare finds its key (Found), else where the
// key belongs; Compare(I) tells whether record I sorts before (<0) or after (>0).
template <class CompareFn>
int32_t SearchSlot(int32_t Count, const CompareFn& Compare, bool& Found) {
  int32_t Lo = 1, Hi = Count;
  while (Lo < Hi) {
    const int32_t Mid = (Lo + Hi) / 2;
    const int32_t C = Compare(Mid);
    if (C < 0)
      Lo = Mid + 1;
    else if (C > 0)
      Hi = Mid - 1;
    else
      Lo = Hi = Mid;
  }
  if (Lo >= 1 && Lo <= Count && Compare(Lo) < 0) ++Lo;
  Found = Lo <= Count && Compare(Lo) == 0;
  return Lo;
}

std::string Normalized(const std::string& Path) {
  std::string P = Path;
  if (P.find('/') != std::string::npos && P[0] != '/') P = "/" + P;
  std::string Out;
  for (char C : P)
    if (!(C == '/' && !Out.empty() && Out.back() == '/')) Out += C;
  return Out;
}

}  // namespace

tSyncSimpleMemDatabase::tSyncSimpleMemDatabase() : Records(1) {}

void tSyncSimpleMemDatabase::ResetEmpty() {
  Records.assign(1, tV4DatabaseRec());
  Records[0].SetFormatVersion(kV4CurrentFormat);
  CountField = EntryCountField = 0;
  CurrentPart = 0;
}

// ---- Opening, loading, saving ----

bool tSyncSimpleMemDatabase::OpenDB(const std::string& FileName, bool ReadOnlyStore) {
  PartKeys.clear();
  SortedPartKeys.clear();
  ReadOnly = ReadOnlyStore;
  BaseName = FileName;
  if (BaseName.size() > 6 && BaseName.compare(BaseName.size() - 6, 6, "bpart0") == 0)
    BaseName.resize(BaseName.size() - 5);
  HasIndex = FileExistsW(Utf8ToWide(BaseName + "idx"));
  if (HasIndex) {
    LoadIndex();
    IsOpen = true;
    return true;
  }
  return LoadPart(0);
}

void tSyncSimpleMemDatabase::LoadIndex() {
  const std::string File = BaseName + "idx";
  std::string Text;
  if (const int Err = ReadWholeFile(File, Text); Err != 0)
    throw ESyncDatabaseException(std::string(kInUse) + ": " + File + ": " + std::strerror(Err));
  PartKeys.clear();
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    // A key is a handled path; anything else means the index cannot be trusted.
    if (Line.empty() || Line[0] != '/' || Line.find('\0') != std::string::npos)
      throw ESyncDatabaseException("The older database's index file " + File + " is damaged (line " +
                                   std::to_string(PartKeys.size() + 1) + ")");
    PartKeys.push_back(Line);
    Start = End + 1;
  }
  SortedPartKeys.clear();
  for (size_t I = 0; I < PartKeys.size(); ++I) SortedPartKeys.emplace_back(PartKeys[I], static_cast<int32_t>(I + 1));
  std::stable_sort(SortedPartKeys.begin(), SortedPartKeys.end(),
                   [](const auto& A, const auto& B) { return V4CompareNames(A.first, B.first) < 0; });
}

bool tSyncSimpleMemDatabase::LoadPart(int32_t Part) {
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  if (CurrentPart >= 0 && Modified) (void)SavePart(CurrentPart);
  CurrentPart = -1;
  std::string File = PartFileName(Part);
  std::string Bytes;
  int Err = ReadWholeFile(File, Bytes);
  bool FromSingleFile = false;
  if (Err == ENOENT && Part == 0) {
    const int SingleErr = ReadWholeFile(BaseName, Bytes);
    if (SingleErr == 0) {
      File = BaseName;
      Err = 0;
      FromSingleFile = true;
    }
  }
  if (Err == EACCES || Err == EPERM || Err == EBUSY)
    throw ESyncDatabaseException(std::string(kInUse) + ": " + File + ": " + std::strerror(Err));
  if (Err != 0 && Err != ENOENT)
    throw ESyncDatabaseException("Cannot read the older database file " + File + ": " + std::strerror(Err));
  if (Err == 0 && !Bytes.empty()) {
    if (Bytes.size() % kV4RecordSize != 0)
      throw ESyncDatabaseException("The older database file " + File + " is damaged: its size " +
                                   std::to_string(Bytes.size()) + " is no multiple of 456 bytes");
    const int64_t Count = static_cast<int64_t>(Bytes.size() / kV4RecordSize) - 1;
    if (Count + 5000 >= kMaxPartRecords) {
      ResetEmpty();
      CurrentPart = -1;
      throw ESyncDatabaseException("Out of memory: " + File);
    }
    Records.assign(static_cast<size_t>(Count + 1), tV4DatabaseRec());
    for (int64_t I = 0; I <= Count; ++I)
      std::memcpy(Records[static_cast<size_t>(I)].Bytes.data(), Bytes.data() + I * kV4RecordSize, kV4RecordSize);
    CountField = static_cast<int32_t>(Count);
    CurrentPart = Part;
    Modified = false;
    if (Records[0].FormatVersion() <= kV4OldLayoutFormat) {
      UpgradeRecords();
    } else {
      EntryCountField = Records[0].PartEntryCount();
      if (EntryCountField > CountField || EntryCountField < 0 || (EntryCountField == 0 && CountField > 0))
        RecountEntries();
    }
    if (Records[0].FormatVersion() < kV4CurrentFormat) FixDatabasePart();
  } else {
    ResetEmpty();
    CurrentPart = Part;
    Modified = false;
  }
  // A writable store gets the part file it lacks; a read-only one changes
  // nothing on disk.
  if (!ReadOnly && (Err == ENOENT || FromSingleFile)) {
    PosixFd Fd;
    const std::string New = PartFileName(Part);
    const int CreateErr = OpenFile(New, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600, Fd);
    if (CreateErr != 0)
      throw ESyncDatabaseFolderException("Cannot create files in the database folder: " + New + ": " +
                                         std::strerror(CreateErr));
    if (!FromSingleFile) WriteRunLogLine("New database file created.");
  }
  IsOpen = true;
  return true;
}

bool tSyncSimpleMemDatabase::SavePart(int32_t Part) {
  if (ReadOnly) return true;
  if (Part < 0) throw ESyncDatabaseException("Invalid part number to save");
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  Records[0].SetFormatVersion(kV4CurrentFormat);
  Records[0].SetPartEntryCount(EntryCountField);
  std::string Bytes;
  Bytes.reserve(static_cast<size_t>(CountField + 1) * kV4RecordSize);
  for (int32_t I = 0; I <= CountField; ++I)
    Bytes.append(reinterpret_cast<const char*>(Records[static_cast<size_t>(I)].Bytes.data()), kV4RecordSize);
  const std::string File = PartFileName(Part);
  TempBeside Temp;
  int Err = Temp.CreateBeside(File, 0600);
  if (Err == 0) Err = Temp.Write(Bytes);
  if (Err == 0) Err = Temp.SyncAndClose();
  if (Err == 0) Err = Temp.KeepAs(File);
  if (Err != 0) throw ESyncDatabaseException("Cannot save the older database file " + File + ": " + std::strerror(Err));
  Modified = false;
  return true;
}

bool tSyncSimpleMemDatabase::CloseDB(bool SetDate, bool, double Time) {
  bool Ok = true;
  if (Modified && CurrentPart >= 0) Ok = SavePart(CurrentPart);
  if (SetDate && !ReadOnly) (void)SetFileDateW(Utf8ToWide(PartFileName(0)), Time - 1.0 / 1440);
  IsOpen = false;
  return Ok;
}

void tSyncSimpleMemDatabase::DeleteDatabaseFiles() {
  (void)DeleteFileW(Utf8ToWide(BaseName + "idx"));
  for (int32_t N = 0;; ++N) {
    const WideString File = Utf8ToWide(PartFileName(N));
    if (!FileExistsW(File) || !DeleteFileW(File)) break;
  }
  ResetEmpty();
  PartKeys.clear();
  SortedPartKeys.clear();
  HasIndex = false;
  Modified = false;
  IsOpen = false;
}

void tSyncSimpleMemDatabase::UpgradeRecords() {
  if (Records[0].FormatVersion() > kV4OldLayoutFormat) return;
  for (int32_t I = 1; I <= CountField; ++I) {
    tV4DatabaseRec& R = Records[static_cast<size_t>(I)];
    const std::string Path = R.OldPathName();
    std::array<tV4FileRec, 5> Files;
    for (int32_t V = 1; V <= 5; ++V) Files[static_cast<size_t>(V - 1)] = R.OldFile(V);
    std::fill(R.Bytes.begin(), R.Bytes.begin() + 406, 0);  // from 406 on the bytes stay
    R.SetRecordType(rtV4Main);
    R.SetID(I);
    R.SetPathName(Path);
    for (int32_t V = 1; V <= 5; ++V) R.SetFile(V, Files[static_cast<size_t>(V - 1)]);
  }
  Records[0].SetNextID(CountField + 1);
  Records[0].SetPartEntryCount(CountField);
  EntryCountField = CountField;
}

// ---- Searching ----

void tSyncSimpleMemDatabase::EnsurePartFor(const std::string& Key) {
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  if (!HasIndex || SortedPartKeys.empty()) {
    if (CurrentPart < 0) (void)LoadPart(0);
    return;
  }
  size_t I = 0;
  while (I < SortedPartKeys.size() && V4CompareNames(Key, SortedPartKeys[I].first) >= 0) ++I;
  const int32_t Part = I == 0 ? 0 : SortedPartKeys[I - 1].second;
  if (Part != CurrentPart) (void)LoadPart(Part);
}

int32_t tSyncSimpleMemDatabase::FindPath(const std::string& Path, bool& Found) {
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  const std::string Key = Path.find('/') != std::string::npos && Path[0] != '/' ? "/" + Path : Path;
  Found = false;
  EnsurePartFor(Key);
  if (CountField == 0) return 1;
  const auto Compare = [&](int32_t I) {
    const tV4DatabaseRec& R = Records[static_cast<size_t>(I)];
    if (R.RecordType() != rtV4Main) return 1;
    const tV4DatabaseRec Copy = R;  // GetPathName may look up chunks
    return V4CompareNames(GetPathName(Copy), Key);
  };
  return SearchSlot(CountField, Compare, Found);
}

int32_t tSyncSimpleMemDatabase::SearchChunk(uint8_t Kind, int32_t OwnerID, int32_t ChunkNo, bool& Found) {
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  if (CurrentPart < 0) throw ESyncDatabaseException("No db part loaded");
  Found = false;
  if (CountField == 0) return 1;
  if (Kind == rtV4Main) {
    for (int32_t I = 1; I <= EntryCountField; ++I) {
      const tV4DatabaseRec& R = Records[static_cast<size_t>(I)];
      if (R.RecordType() == rtV4Main && R.ID() == OwnerID) {
        Found = true;
        return I;
      }
    }
    return EntryCountField + 1;
  }
  const auto Compare = [&](int32_t I) {
    const tV4DatabaseRec& R = Records[static_cast<size_t>(I)];
    if (R.RecordType() != Kind) return R.RecordType() < Kind ? -1 : 1;
    if (R.ID() != OwnerID) return R.ID() < OwnerID ? -1 : 1;
    if (R.ChunkNo() != ChunkNo) return R.ChunkNo() < ChunkNo ? -1 : 1;
    return 0;
  };
  return SearchSlot(CountField, Compare, Found);
}

int32_t tSyncSimpleMemDatabase::FindBinaryRecord(uint8_t Kind, int32_t OwnerID, int32_t ChunkNo) {
  bool Found = false;
  const int32_t I = SearchChunk(Kind, OwnerID, ChunkNo, Found);
  return Found ? I : -1;
}

int32_t tSyncSimpleMemDatabase::FindEntry(WideString& Path, bool MustExist, bool, bool) {
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  const std::string Key = Normalized(WideToUtf8(Path));
  Path = Utf8ToWide(Key);
  if (Key.empty()) return -1;
  bool Found = false;
  const int32_t Index = FindPath(Key, Found);
  if (MustExist && !Found) return -1;
  return Index;
}

std::string tSyncSimpleMemDatabase::GetPathByID(int32_t ID) {
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  for (int32_t I = 1; I <= EntryCountField && I <= CountField; ++I) {
    const tV4DatabaseRec R = Records[static_cast<size_t>(I)];
    if (R.RecordType() == rtV4Main && R.ID() == ID) return GetPathName(R);
  }
  return std::string();
}

bool tSyncSimpleMemDatabase::ReadRecord(int32_t Index, tV4DatabaseRec& Rec) {
  if (Index < 0 || Index > CountField) return false;
  Rec = Records[static_cast<size_t>(Index)];
  return true;
}

void tSyncSimpleMemDatabase::RecountEntries() {
  bool Found = false;
  EntryCountField = SearchChunk(rtV4MD5, 0, 0, Found) - 1;
}

// ---- Editing ----

int32_t tSyncSimpleMemDatabase::NewID() {
  Records[0].SetNextID(Records[0].NextID() + 1);
  Modified = true;
  return Records[0].NextID();
}

int32_t tSyncSimpleMemDatabase::WriteRecord(int32_t Index, const tV4DatabaseRec& Rec) {
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  if (Index < 0 || Index > CountField) return -1;
  tV4DatabaseRec R = Rec;
  if (Index > 0 && R.RecordType() == rtV4Main && R.ID() == 0) R.SetID(NewID());
  Records[static_cast<size_t>(Index)] = R;
  Modified = true;
  return Index;
}

bool tSyncSimpleMemDatabase::DeleteRecord(int32_t Index) {
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  if (Index < 1 || Index > CountField) return false;
  const tV4DatabaseRec R = Records[static_cast<size_t>(Index)];
  if (R.RecordType() == rtV4Main) {
    if (R.ID() != 0 && R.ExtraData() != 0) DeleteBinaryData(R, rtV4Any, 0);
    --EntryCountField;
  }
  Records.erase(Records.begin() + Index);
  --CountField;
  Modified = true;
  return true;
}

int32_t tSyncSimpleMemDatabase::AddRecord(const WideString& Path, const tV4DatabaseRec& Rec, bool, int32_t Extra) {
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  if (Extra < 0) Extra = 0;
  bool Found = false;
  int32_t Pos;
  if (Rec.RecordType() == rtV4Main) {
    std::string Key = Normalized(WideToUtf8(Path));
    if (Key.empty()) Key = GetPathName(Rec);
    Pos = FindPath(Key, Found);
  } else {
    if (CurrentPart < 0) (void)LoadPart(0);
    Pos = SearchChunk(Rec.RecordType(), Rec.ID(), Rec.ChunkNo(), Found);
  }
  if (OutOfMemory) return 0;
  tV4DatabaseRec Stored = Rec;
  if (Stored.RecordType() == rtV4Main && Stored.ID() == 0) Stored.SetID(NewID());
  tV4DatabaseRec Slot;
  Slot.SetRecordType(Rec.RecordType());
  const auto At = Records.begin() + Pos;
  if (!Found) {
    Records.insert(At, static_cast<size_t>(1 + Extra), Slot);
    CountField += 1 + Extra;
    if (Rec.RecordType() == rtV4Main) ++EntryCountField;
  } else if (Extra > 0) {
    Records.insert(At + 1, static_cast<size_t>(Extra), Slot);
    CountField += Extra;
  }
  Records[static_cast<size_t>(Pos)] = Stored;
  Modified = true;
  return Pos;
}

void tSyncSimpleMemDatabase::Sort() {
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  // Full paths are taken before the records move: a long name is looked up
  // among the records themselves.
  struct Item {
    tV4DatabaseRec Rec;
    std::string Path;
  };
  std::vector<Item> Items;
  for (int32_t I = 1; I <= CountField; ++I) {
    const tV4DatabaseRec R = Records[static_cast<size_t>(I)];
    Items.push_back({R, R.RecordType() == rtV4Main ? GetPathName(R) : std::string()});
  }
  std::stable_sort(Items.begin(), Items.end(), [](const Item& A, const Item& B) {
    const tV4DatabaseRec &X = A.Rec, &Y = B.Rec;
    if (X.RecordType() != Y.RecordType()) return X.RecordType() < Y.RecordType();
    if (X.RecordType() == rtV4Main) return V4CompareNames(A.Path, B.Path) < 0;
    if (X.ID() != Y.ID()) return X.ID() < Y.ID();
    return X.ChunkNo() < Y.ChunkNo();
  });
  for (int32_t I = 1; I <= CountField; ++I) Records[static_cast<size_t>(I)] = Items[static_cast<size_t>(I - 1)].Rec;
  Modified = true;
}

bool tSyncSimpleMemDatabase::NextEntry(int32_t& Cursor) {
  std::lock_guard<std::recursive_mutex> Lock(mutex_);
  if (CurrentPart < 0) {
    (void)LoadPart(0);
    Cursor = 0;
  }
  // Parts without entries are passed over; a loop, so that an index of
  // many lines never deepens the stack.
  for (;;) {
    if (Cursor < EntryCountField) {
      ++Cursor;
      return true;
    }
    if (!HasIndex || SortedPartKeys.empty()) return false;
    size_t Next = 0;
    if (CurrentPart != 0) {
      while (Next < SortedPartKeys.size() && SortedPartKeys[Next].second != CurrentPart) ++Next;
      ++Next;
    }
    if (Next >= SortedPartKeys.size()) return false;
    (void)LoadPart(SortedPartKeys[Next].second);
    if (CurrentPart == 0) throw ESyncDatabaseException("DB Error");
    Cursor = 0;
  }
}
