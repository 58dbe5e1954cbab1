// The per-volume record codec, the entry record, the computer name, and the
// lock, handled-path and volume-record rules of the abstract database.
#include "filesystem/FileListDatabase.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "filesystem/SysUtilsW.h"
#include "platform/PosixFs.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"

thread_local uint32_t ThreadVolumeSerial = 0;

namespace {

template <typename T>
void PutLE(uint8_t* Out, T Value) {
  uint64_t Bits = 0;
  std::memcpy(&Bits, &Value, sizeof(T));
  for (size_t I = 0; I < sizeof(T); ++I) Out[I] = static_cast<uint8_t>(Bits >> (8 * I));
}

template <typename T>
T GetLE(const uint8_t* In) {
  uint64_t Bits = 0;
  for (size_t I = 0; I < sizeof(T); ++I) Bits |= static_cast<uint64_t>(In[I]) << (8 * I);
  T Value;
  std::memcpy(&Value, &Bits, sizeof(T));
  return Value;
}

void CheckVolIdx(int32_t Idx) {
  if (Idx < 1 || Idx > kDBVolumeCount)
    throw ERangeError("Volume index " + std::to_string(Idx) + " is outside 1 to 5");
}

std::mutex NameMutex;
std::string Name;  // guarded by NameMutex
bool NameKnown = false;

std::string NameFromEnvironment() {
  for (const char* Var : {"HOSTNAME", "HOST", "COMPUTERNAME", "USER", "USERNAME"}) {
    std::string Value = GetEnvironmentVar(Var);
    if (!Value.empty()) return Value;
  }
  return {};
}

// The text used to compare paths: as it stands in case-sensitive mode, else
// upper-cased.
WideString CaseKey(const WideString& S) { return CaseSensitiveMode.load() ? S : UpperCaseWide(S); }

bool StartsWith(const WideString& S, const WideString& Prefix) { return S.compare(0, Prefix.size(), Prefix) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Records

void tDBFileRec::WriteTo(uint8_t* Out) const {
  PutLE(Out + 0, FileSize);
  PutLE(Out + 8, FileTime);
  PutLE(Out + 16, LastActionTime);
  PutLE(Out + 24, Flags);
  PutLE(Out + 28, SplitZipParts);
  PutLE(Out + 32, SeqID);
  PutLE(Out + 36, SeqNum);
  PutLE(Out + 38, DependsOn);
  Out[40] = LastAction;
  Out[41] = static_cast<uint8_t>(CPKind);
}

tDBFileRec tDBFileRec::ReadFrom(const uint8_t* In) {
  tDBFileRec R;
  R.FileSize = GetLE<int64_t>(In + 0);
  R.FileTime = GetLE<int64_t>(In + 8);
  R.LastActionTime = GetLE<double>(In + 16);
  R.Flags = GetLE<int32_t>(In + 24);
  R.SplitZipParts = GetLE<int32_t>(In + 28);
  R.SeqID = GetLE<int32_t>(In + 32);
  R.SeqNum = GetLE<int16_t>(In + 36);
  R.DependsOn = GetLE<int16_t>(In + 38);
  R.LastAction = In[40];
  R.CPKind = static_cast<int8_t>(In[41]);
  return R;
}

tDBFileRec& tDatabaseRec::Vol(int32_t Idx) {
  CheckVolIdx(Idx);
  return VolumeRecs[static_cast<size_t>(Idx - 1)];
}

const tDBFileRec& tDatabaseRec::Vol(int32_t Idx) const {
  CheckVolIdx(Idx);
  return VolumeRecs[static_cast<size_t>(Idx - 1)];
}

WideString& tDatabaseRec::OrigName(int32_t Idx) {
  CheckVolIdx(Idx);
  return OrigNames[static_cast<size_t>(Idx - 1)];
}

const WideString& tDatabaseRec::OrigName(int32_t Idx) const {
  CheckVolIdx(Idx);
  return OrigNames[static_cast<size_t>(Idx - 1)];
}

void tDatabaseRec::Clear() { *this = tDatabaseRec{}; }

void tDatabaseRec::ForgetStrings() {
  PathName.clear();
  for (WideString& N : OrigNames) N.clear();
}

std::string EncodeVolumeBlock(const tDatabaseRec& Rec) {
  bool WithAccess = false;
  for (const tDBFileRec& V : Rec.VolumeRecs) WithAccess = WithAccess || V.Access != 0;
  std::string Block(WithAccess ? kDBAccessBlockSize : kDBVolumeBlockSize, '\0');
  auto* Out = reinterpret_cast<uint8_t*>(Block.data());
  for (size_t V = 0; V < Rec.VolumeRecs.size(); ++V) {
    Rec.VolumeRecs[V].WriteTo(Out + V * kDBFileRecSize);
    if (WithAccess) PutLE<uint32_t>(Out + kDBVolumeBlockSize + 4 * V, Rec.VolumeRecs[V].Access);
  }
  return Block;
}

bool DecodeVolumeBlock(std::string_view Block, tDatabaseRec& Rec) {
  const auto ReadRecords = [&Rec](const void* From, size_t Stride) {
    const auto* P = static_cast<const uint8_t*>(From);
    for (size_t V = 0; V < Rec.VolumeRecs.size(); ++V) Rec.VolumeRecs[V] = tDBFileRec::ReadFrom(P + V * Stride);
  };
  if (Block.size() == kDBOldVolumeBlockSize) {
    ReadRecords(Block.data(), kDBFileRecSize + 2);
    return true;
  }
  if (Block.size() == kDBVolumeBlockSize) {
    ReadRecords(Block.data(), kDBFileRecSize);
    return true;
  }
  if (Block.size() == kDBAccessBlockSize) {
    ReadRecords(Block.data(), kDBFileRecSize);
    const auto* Tail = reinterpret_cast<const uint8_t*>(Block.data()) + kDBVolumeBlockSize;
    for (size_t V = 0; V < Rec.VolumeRecs.size(); ++V) Rec.VolumeRecs[V].Access = GetLE<uint32_t>(Tail + 4 * V);
    return true;
  }
  // As much of another size as there is, over the old records.
  std::string Bytes = EncodeVolumeBlock(Rec);
  std::memcpy(Bytes.data(), Block.data(), std::min(Block.size(), kDBVolumeBlockSize));
  ReadRecords(Bytes.data(), kDBFileRecSize);
  return false;
}

uint32_t AccessFingerprint(uint32_t Mode, uint32_t Uid, uint32_t Gid) {
  uint64_t Owners = (static_cast<uint64_t>(Uid) << 32 | Gid) * 0x9E3779B97F4A7C15ull;
  Owners ^= Owners >> 29;
  return 0x80000000u | static_cast<uint32_t>(Owners >> 45) << 12 | (Mode & 07777);
}

uint32_t AccessOfPath(const WideString& Path) {
  PosixStat St{};
  if (Path.empty() || StatPath(WideToUtf8(Path), false, St) != 0) return 0;
  return AccessFingerprint(St.st_mode, St.st_uid, St.st_gid);
}

// ---------------------------------------------------------------------------
// Computer name

std::string ProgramComputerName() {
  std::lock_guard<std::mutex> Guard(NameMutex);
  if (!NameKnown) {
    Name = NameFromEnvironment();
    NameKnown = true;
  }
  return Name;
}

void InitProgramComputerName() {
  std::string Value = NameFromEnvironment();
  std::lock_guard<std::mutex> Guard(NameMutex);
  Name = std::move(Value);
  NameKnown = true;
}

// ---------------------------------------------------------------------------
// The lock

void TFileListDatabase::Lock(std::string_view Tag) {
  lockSection_.lock();
  std::lock_guard<std::mutex> Guard(holderMutex_);
  // Into the holder's own room: taken for every row of a listing.
  lockHolder_.assign(Tag.substr(0, 255));
}

void TFileListDatabase::Unlock() { lockSection_.unlock(); }

std::string TFileListDatabase::LockHolder() const {
  std::lock_guard<std::mutex> Guard(holderMutex_);
  return lockHolder_;
}

// ---------------------------------------------------------------------------
// Handled paths

WideString TFileListDatabase::MakeHandledPath(const WideString& P) const {
  return ApplyPathOffset(P, UseRightOffset ? RightPathOffset : LeftPathOffset, LeftBasePath);
}

WideString TFileListDatabase::ApplyPathOffset(const WideString& P, const WideString& OffsetIn,
                                              const WideString& BaseIn) {
  WideString Result = P;
  if (OffsetIn.empty()) return Result;
  WideString Offset = CaseKey(OffsetIn);
  WideString Base = BaseIn;
  while (StartsWith(Offset, u"/..") && !Base.empty()) {
    const size_t Slash = Base.rfind(u'/');
    Offset.erase(0, 3);
    if (Slash == WideString::npos) {
      Result = Base + Result;
      Base.clear();
    } else {
      Result = Base.substr(Slash) + Result;
      Base.resize(Slash);
    }
  }
  if (StartsWith(CaseKey(Result), Offset)) return Result.substr(Offset.size());
  while (!Offset.empty()) {
    Result = u"/.." + Result;
    const size_t Slash = Offset.find(u'/', 1);
    Offset.erase(0, Slash == WideString::npos ? Offset.size() : Slash + 1);
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Volume-record rules

int32_t TFileListDatabase::StoredFlagsToDBFlags(uint32_t W) {
  int32_t Result = 0;
  if (W & 0x08) Result |= 0x20;
  return Result | static_cast<int32_t>(W & (0x10 | 0x80 | 0x700));
}

int32_t TFileListDatabase::SideFlags(int32_t OldFlags, bool Exists, bool Folder, bool Link) {
  int32_t New = (OldFlags & dbfHasMD5) | dbfRecorded;
  if (Exists) New |= dbfExists;
  if (Folder) New |= dbfFolder;
  if (Link) New |= dbfSymlink;
  return New;
}

void TFileListDatabase::CheckItemFitsRecord(const TFileListEntry& Item) {
  const auto Fits16 = [](int32_t V) { return V >= INT16_MIN && V <= INT16_MAX; };
  if (!Fits16(Item.ChainSequence) || !Fits16(Item.ChainOther))
    throw ERangeError("Version fields out of range: sequence number " + std::to_string(Item.ChainSequence) +
                      ", depends on " + std::to_string(Item.ChainOther));
  if (Item.NameFlags > static_cast<uint32_t>(INT32_MAX))
    throw ERangeError("Stored-name flags out of range: " + std::to_string(Item.NameFlags));
}

void TFileListDatabase::FillVolumeRecords(tDatabaseRec& Rec, const TFileListEntry& Item, int32_t L, int32_t R) {
  // Everything that can be out of range is checked before anything changes.
  if (R >= 1) {
    CheckItemFitsRecord(Item);
    CheckVolIdx(R);
  }
  if (L >= 1) CheckVolIdx(L);
  const TDateTime Now = NowLocal();
  const auto Record = [&](tDBFileRec& V, bool Exists, bool Folder, bool Link) {
    V.LastAction = Item.Action;
    V.LastActionTime = Now;
    V.Flags = SideFlags(V.Flags, Exists, Folder, Link);
  };
  if (L >= 1) {
    tDBFileRec& V = Rec.Vol(L);
    Record(V, Item.ExistsLeft(), Item.LeftIsFolder(), Item.LeftIsSymlink());
    V.FileTime = Item.LeftTime;
    V.FileSize = Item.LeftSize;
    V.SplitZipParts = 0;
    V.Access = Item.LeftAccess;
  }
  if (R >= 1) {
    tDBFileRec& V = Rec.Vol(R);
    Record(V, Item.ExistsRight(), Item.RightIsFolder(), Item.RightIsSymlink());
    V.FileTime = Item.RightTime;
    V.FileSize = Item.RightSize;
    V.Access = Item.RightAccess;
    V.Flags |= StoredFlagsToDBFlags(Item.NameFlags);
    V.SplitZipParts = Item.SplitZipParts;
    const WideString Stored = Item.GetStoredName();
    Rec.OrigName(R) = Stored != Item.GetFileName(false) ? Stored : WideString();
    V.CPKind = Item.ChainKind;
    V.DependsOn = static_cast<int16_t>(Item.ChainOther);
    V.SeqID = Item.ChainId;
    V.SeqNum = static_cast<int16_t>(Item.ChainSequence);
    if (Item.GetFileDetails() != nullptr) V.Flags |= dbfHasAlternates;
  }
}

void TFileListDatabase::MarkVolumeData(tDatabaseRec& Rec, tRecordTypes Kind, int32_t VolIdx) {
  int32_t Bit = 0;
  if (Kind == rtMD5) Bit = dbfHasMD5;
  if (Kind == rtAlternates) Bit = dbfHasAlternates;
  if (Bit == 0) return;
  if (VolIdx == 0) {
    for (tDBFileRec& V : Rec.VolumeRecs) V.Flags |= Bit;
  } else {
    Rec.Vol(VolIdx).Flags |= Bit;
  }
}

void TFileListDatabase::ClearExistsIfNoData(tDBFileRec& VolRec) {
  const uint32_t High = static_cast<uint32_t>(static_cast<uint64_t>(VolRec.FileTime) >> 32);
  if ((VolRec.Flags & dbfExists) && !(VolRec.Flags & dbfFolder) && VolRec.FileSize == 0 && High < 10)
    VolRec.Flags &= ~dbfExists;
}
