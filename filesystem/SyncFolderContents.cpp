// TFolderContents, its entries and alternates, and the folder-contents
// stream. The stream readers never trust a count or length from the stream:
// each is checked against the bytes left before anything is allocated.
#include "filesystem/SyncFolderContents.h"

#include <cstdint>

#include "filesystem/SyncFileStuff_direntries.h"
#include "foundation/NxExceptionReport.h"

namespace {

constexpr uint32_t kHeader = 0x01020304;
constexpr uint32_t kTrailer = 0x04030201;
constexpr int32_t kNamesMarker = 5;
constexpr int32_t kBlockMarker = 210;
constexpr int32_t kGrowth = 1000;
// The smallest entry record: name length, alternates count, 5, five empty
// names, 210 and the block.
constexpr int64_t kMinEntryRecord = 4 + 4 + 4 + 5 * 4 + 4 + static_cast<int64_t>(kDBVolumeBlockSize);
// The smallest alternate record: name length, four numbers, text length.
constexpr int64_t kMinAlternateRecord = 4 + 16 + 4;

const char* const kBadData1 = "Invalid Folder Contents Data (1)";
const char* const kBadData2 = "Invalid Folder Contents Data (2)";
const char* const kEntryError1 = "TEntryInfo data error (1)";
const char* const kEntryError2 = "TEntryInfo data error (2)";

int64_t BytesLeft(TStream& S) { return S.Size() - S.Position(); }

// Exactly Count bytes, or SoftException(Error) without reading past the end.
void ReadExact(TStream& S, void* Buffer, int64_t Count, const char* Error) {
  if (Count < 0 || Count > BytesLeft(S) || S.Read(Buffer, Count) != Count) throw SoftException(Error);
}

int32_t ReadInt(TStream& S, const char* Error) {
  uint8_t B[4];
  ReadExact(S, B, 4, Error);
  return static_cast<int32_t>(uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24);
}

std::string ReadText(TStream& S, const char* Error) {
  const int32_t Length = ReadInt(S, Error);
  if (Length < 0 || Length > BytesLeft(S)) throw SoftException(Error);
  std::string Text(static_cast<size_t>(Length), '\0');
  ReadExact(S, Text.data(), Length, Error);
  return Text;
}

void WriteInt(TStream& S, int32_t Value) {
  const auto V = static_cast<uint32_t>(Value);
  const uint8_t B[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
  S.WriteBuffer(B, 4);
}

void WriteText(TStream& S, const std::string& Text) {
  WriteInt(S, static_cast<int32_t>(Text.size()));
  if (!Text.empty()) S.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Alternates and entries

void TAlternatesInfo::LoadFromStream(TStream& Stream) {
  Kind = ReadInt(Stream, kEntryError1);
  SeqID = ReadInt(Stream, kEntryError1);
  SeqNum = ReadInt(Stream, kEntryError1);
  DependsOn = ReadInt(Stream, kEntryError1);
  ExtraText = ReadText(Stream, kEntryError1);
}

void TAlternatesInfo::SaveToStream(TStream& Stream) const {
  WriteInt(Stream, Kind);
  WriteInt(Stream, SeqID);
  WriteInt(Stream, SeqNum);
  WriteInt(Stream, DependsOn);
  WriteText(Stream, ExtraText);
}

void TEntryInfo::Done() {
  Alternates.reset();
  for (std::string& Name : OrigNames) std::string().swap(Name);
}

void TEntryInfo::LoadFromStream(TStream& Stream) {
  const int32_t A = ReadInt(Stream, kEntryError1);
  if (A < 0 || A > BytesLeft(Stream) / kMinAlternateRecord) throw SoftException(kEntryError1);
  if (A > 0) {
    Alternates = std::make_unique<std::vector<TEntryAlternate>>();
    Alternates->reserve(static_cast<size_t>(A));
    for (int32_t I = 0; I < A; ++I) {
      TEntryAlternate Item;
      Item.Name = ReadText(Stream, kEntryError1);
      Item.Info.LoadFromStream(Stream);
      Alternates->push_back(std::move(Item));
    }
  }
  if (ReadInt(Stream, kEntryError1) != kNamesMarker) throw SoftException(kEntryError1);
  for (std::string& Name : OrigNames) Name = ReadText(Stream, kEntryError2);
  if (ReadInt(Stream, kEntryError2) != kBlockMarker) throw SoftException(kEntryError2);
  uint8_t Block[kDBVolumeBlockSize];
  ReadExact(Stream, Block, kDBVolumeBlockSize, kEntryError2);
  for (size_t K = 0; K < Locations.size(); ++K) Locations[K] = tDBFileRec::ReadFrom(Block + K * kDBFileRecSize);
}

void TEntryInfo::SaveToStream(TStream& Stream) const {
  WriteInt(Stream, Alternates ? static_cast<int32_t>(Alternates->size()) : 0);
  if (Alternates) {
    for (const TEntryAlternate& Item : *Alternates) {
      WriteText(Stream, Item.Name);
      Item.Info.SaveToStream(Stream);
    }
  }
  WriteInt(Stream, kNamesMarker);
  for (const std::string& Name : OrigNames) WriteText(Stream, Name);
  WriteInt(Stream, kBlockMarker);
  uint8_t Block[kDBVolumeBlockSize];
  for (size_t K = 0; K < Locations.size(); ++K) Locations[K].WriteTo(Block + K * kDBFileRecSize);
  Stream.WriteBuffer(Block, kDBVolumeBlockSize);
}

// ---------------------------------------------------------------------------
// The folder

TFolderContents::TFolderContents(TFileListDatabase* Owner) : Owner(Owner) {}

TFolderContents::~TFolderContents() { Clear(); }

void TFolderContents::Lock() { lock_.lock(); }
void TFolderContents::Unlock() { lock_.unlock(); }

void TFolderContents::Clear() {
  for (TEntryInfo& E : Entries) E.Done();
  std::vector<TEntryInfo>().swap(Entries);
  NameIndex.Clear();
  Count = 0;
  Modified = false;
}

int32_t TFolderContents::AddEntryFromDatabaseRec(const WideString& Name, const tDatabaseRec& Rec) {
  std::lock_guard<std::recursive_mutex> Guard(lock_);
  Modified = true;
  if (static_cast<size_t>(Count) >= Entries.size()) Entries.resize(static_cast<size_t>(Count) + kGrowth);
  TEntryInfo& E = Entries[static_cast<size_t>(Count)];
  for (int32_t K = 1; K <= kDBVolumeCount; ++K) {
    E.OrigNames[static_cast<size_t>(K - 1)] = WideToUtf8(Rec.OrigName(K));
    E.Locations[static_cast<size_t>(K - 1)] = Rec.Vol(K);
  }
  const int32_t Position = NameIndex.AddObject(Name, Count);
  ++Count;
  return Position;
}

int32_t TFolderContents::AddFileListEntry(const TFileListEntry& Entry) {
  std::lock_guard<std::recursive_mutex> Guard(lock_);
  tDatabaseRec Rec;
  const int32_t L = Owner ? Owner->LeftVolIdx : 0, R = Owner ? Owner->RightVolIdx : 0;
  TFileListDatabase::FillVolumeRecords(Rec, Entry, L, R);
  const int32_t Result = AddEntryFromDatabaseRec(Entry.GetFileName(false), Rec);
  if (Entry.GetFileDetails() != nullptr)
    (void)AddAlternates(Rec, &Entries[static_cast<size_t>(NameIndex.Value(Result))], Entry);
  return Result;
}

bool TFolderContents::AddAlternates(tDatabaseRec& Rec, PEntryInfo Info, const TFileListEntry& Entry) {
  std::lock_guard<std::recursive_mutex> Guard(lock_);
  TFileListDatabase::MarkVolumeData(Rec, rtAlternates, Owner ? Owner->RightVolIdx : 0);
  if (Info->Alternates)
    Info->Alternates->clear();
  else
    Info->Alternates = std::make_unique<std::vector<TEntryAlternate>>();
  const TElWideStrings* List = Entry.GetFileDetails();
  if (List == nullptr) return true;
  for (int32_t I = 0; I < List->Count(); ++I) {
    const WideString Name = List->Get(I);
    DirType Decoded;
    bool TooSmall = false;
    (void)Decoded.InitForPath(Name, TooSmall, false, true, false);
    // A chain step that names itself as its dependency depends on the step
    // before it.
    if (Decoded.ChainId != 0 && Decoded.ChainSequence == Decoded.ChainOther) --Decoded.ChainOther;
    TEntryAlternate Item;
    Item.Name = WideToUtf8(Name);
    Item.Info.Kind = Decoded.ChainKind;
    Item.Info.SeqID = Decoded.ChainId;
    Item.Info.SeqNum = Decoded.ChainSequence;
    Item.Info.DependsOn = Decoded.ChainOther;
    Info->Alternates->push_back(std::move(Item));
  }
  return true;
}

void TFolderContents::LoadFromDatabase(TFileListDatabase* Database, const WideString& Folder) {
  Clear();
  this->Folder = Folder;
  throw SoftException("The file-list database keeps no folder contents to load for " + WideToUtf8(Folder));
}

void TFolderContents::SaveToDatabase(TFileListDatabase* Database) {
  throw SoftException("The file-list database keeps no folder contents to save for " + WideToUtf8(Folder));
}

void TFolderContents::LoadFromStream(TStream& Stream) {
  Stream.SetPosition(0);
  if (static_cast<uint32_t>(ReadInt(Stream, kBadData1)) != kHeader) throw SoftException(kBadData1);
  const int32_t N = ReadInt(Stream, kBadData2);
  // Each entry takes at least kMinEntryRecord bytes: a count the stream
  // cannot hold is refused before anything is allocated.
  if (N < 0 || N > BytesLeft(Stream) / kMinEntryRecord) throw SoftException(kBadData2);
  Entries.resize(static_cast<size_t>(N) + 100);
  for (int32_t I = 0; I < N; ++I) {
    const std::string Name = ReadText(Stream, kBadData2);
    Entries[static_cast<size_t>(I)].LoadFromStream(Stream);
    // The bytes as stored (a wide round trip could change invalid UTF-8);
    // the value is read back with NameIndex.Value.
    NameIndex.TStringList::AddObject(Name, reinterpret_cast<void*>(static_cast<intptr_t>(I)));
    Count = I + 1;  // the entries read so far stay usable after an error
  }
  Count = N;
  if (static_cast<uint32_t>(ReadInt(Stream, kBadData1)) != kTrailer) throw SoftException(kBadData1);
}

void TFolderContents::SaveToStream(TStream& Stream) const {
  WriteInt(Stream, static_cast<int32_t>(kHeader));
  const int32_t N = NameIndex.Count();
  WriteInt(Stream, N);
  for (int32_t I = 0; I < N; ++I) {
    WriteText(Stream, NameIndex.Strings(I));
    Entries.at(static_cast<size_t>(NameIndex.Value(I))).SaveToStream(Stream);
  }
  WriteInt(Stream, static_cast<int32_t>(kTrailer));
}
