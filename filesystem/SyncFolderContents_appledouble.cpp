// AppleDouble files: a file's Finder information and resource fork packed
// into a separate flat file and applied back onto a file, all through the
// local file object (MacintoshFile.h).
#include <cstring>
#include <vector>

#include "filesystem/MacintoshFile.h"
#include "filesystem/SyncFolderContents.h"
#include "filesystem/SysUtilsW.h"

namespace {

constexpr int32_t kTransferSize = 1048576;
constexpr uint8_t kMagic[4] = {0x00, 0x05, 0x16, 0x07};
constexpr uint8_t kVersion[4] = {0x00, 0x02, 0x00, 0x00};
constexpr uint32_t kIdResourceFork = 2;
constexpr uint32_t kIdFinderInfo = 9;
constexpr uint32_t kFinderInfoSize = 32;
constexpr int32_t kHeaderSize = 26;
constexpr int32_t kDescriptorSize = 12;
constexpr uint16_t kMaxEntries = 20;

void PutBE32(std::vector<uint8_t>& Out, uint32_t V) {
  for (int Shift = 24; Shift >= 0; Shift -= 8) Out.push_back(static_cast<uint8_t>(V >> Shift));
}

uint32_t GetBE32(const uint8_t* In) {
  return uint32_t(In[0]) << 24 | uint32_t(In[1]) << 16 | uint32_t(In[2]) << 8 | uint32_t(In[3]);
}

std::unique_ptr<tMacintoshFile> FileView(const WideString& Path, uint8_t Mode) {
  auto F = CreateLocalFile();
  F->FileName = Path;
  F->AccessMode = Mode;
  return F;
}

// Copies Count bytes from In's position to Out; true when all went through.
bool CopyBytes(tNxFile& In, tNxFile& Out, int64_t Count, std::vector<uint8_t>& Buffer) {
  int64_t Done = 0;
  while (Done < Count) {
    const auto Piece = static_cast<int32_t>(std::min<int64_t>(kTransferSize, Count - Done));
    const int32_t Got = In.Read(Buffer.data(), Piece);
    if (Got != Piece) return false;
    const int32_t Put = Out.Write(Buffer.data(), Got);
    if (Put != Got) return false;
    Done += Put;
  }
  return true;
}

}  // namespace

bool WriteAppleDoubleFile(const WideString& Source, const WideString& Target) {
  auto Info = FileView(Source, kAccessFinderInfo);
  auto Fork = FileView(Source, kAccessResourceFork);
  auto Out = FileView(Target, kAccessDataFork);
  std::vector<uint8_t> Buffer;
  bool Created = false;

  auto Write = [&]() -> bool {
    if (!Info->OpenForRead(false)) return false;
    // A fresh file in every case: an old one (also a read-only one, or a
    // link planted at the name) is removed, and the new one is made with
    // O_EXCL, so nothing else is ever written through.
    (void)DeleteFileW(Target);
    if (!Out->CreateNew()) return false;
    if (Out->FoundExisting) {  // came back between the removal and the creation
      (void)Out->Close();
      return false;
    }
    Created = true;

    // The file object answers an absent fork as an empty one; the attribute
    // list tells the two apart.
    tExtendedAttrs Attrs;
    (void)ReadExtendedAttrs(Attrs, WideToUtf8(Source), false);
    int64_t ForkSize = -1;
    if (Attrs.HasResourceFork && Fork->OpenForRead(false)) ForkSize = Fork->GetSize();
    const bool WithFork = ForkSize >= 0;
    // The descriptor holds 32 bits; a larger fork cannot be described.
    if (ForkSize > 0xFFFFFFFFLL) return false;

    uint8_t Finder[kFinderInfoSize];
    if (Info->Read(Finder, kFinderInfoSize) != static_cast<int32_t>(kFinderInfoSize)) return false;

    const uint16_t Entries = WithFork ? 2 : 1;
    std::vector<uint8_t> Header(kMagic, kMagic + 4);
    Header.insert(Header.end(), kVersion, kVersion + 4);
    Header.insert(Header.end(), 16, 0);
    Header.push_back(static_cast<uint8_t>(Entries >> 8));
    Header.push_back(static_cast<uint8_t>(Entries));
    const uint32_t FinderOffset = kHeaderSize + kDescriptorSize * Entries;
    PutBE32(Header, kIdFinderInfo);
    PutBE32(Header, FinderOffset);
    PutBE32(Header, kFinderInfoSize);
    if (WithFork) {
      PutBE32(Header, kIdResourceFork);
      PutBE32(Header, FinderOffset + kFinderInfoSize);
      PutBE32(Header, static_cast<uint32_t>(ForkSize));
    }
    Header.insert(Header.end(), Finder, Finder + kFinderInfoSize);
    const auto HeaderSize = static_cast<int32_t>(Header.size());
    if (Out->Write(Header.data(), HeaderSize) != HeaderSize) return false;
    if (!WithFork) return true;
    Buffer.resize(kTransferSize);
    return CopyBytes(*Fork, *Out, ForkSize, Buffer);
  };

  bool Result = Write();
  (void)Info->Close();
  (void)Fork->Close();
  if (Created && !Out->Close()) Result = false;
  Out.reset();
  // No partial file is left behind; a file that was not ours is left alone.
  if (!Result && Created) (void)DeleteFileW(Target);
  return Result;
}

void ApplyAppleDoubleFile(const WideString& Source, const WideString& Target) {
  auto In = FileView(Source, kAccessDataFork);
  auto Tgt = FileView(Target, kAccessDataFork);
  std::unique_ptr<tNxFileStat> Kept = Tgt->GetFileStat();
  auto Info = FileView(Target, kAccessFinderInfo);

  auto Apply = [&]() {
    if (!In->OpenForRead(false) || !Info->CreateNew()) return;
    const int64_t Size = In->GetSize();
    uint8_t Head[kHeaderSize];
    if (Size < kHeaderSize || In->Read(Head, kHeaderSize) != kHeaderSize) return;
    if (std::memcmp(Head, kMagic, 4) != 0) return;
    const uint16_t Entries = static_cast<uint16_t>(Head[24] << 8 | Head[25]);
    if (Entries > kMaxEntries) return;
    std::vector<uint8_t> Buffer;
    for (uint16_t I = 0; I < Entries; ++I) {
      uint8_t D[kDescriptorSize];
      if (!In->Seek(kHeaderSize + kDescriptorSize * I) || In->Read(D, kDescriptorSize) != kDescriptorSize) return;
      const uint32_t Id = GetBE32(D), Offset = GetBE32(D + 4), Length = GetBE32(D + 8);
      // An entry must lie inside the file.
      if (static_cast<int64_t>(Offset) + Length > Size || !In->Seek(Offset)) return;
      if (Id == kIdResourceFork) {
        auto Fork = FileView(Target, kAccessResourceFork);
        if (!Fork->CreateNew()) continue;
        Buffer.resize(kTransferSize);
        (void)CopyBytes(*In, *Fork, Length, Buffer);
        (void)Fork->Close();
      } else if (Id == kIdFinderInfo && Length >= kFinderInfoSize) {
        uint8_t Finder[kFinderInfoSize];
        if (In->Read(Finder, kFinderInfoSize) == static_cast<int32_t>(kFinderInfoSize))
          (void)Info->Write(Finder, kFinderInfoSize);
      }
    }
  };

  Apply();
  (void)In->Close();
  (void)Info->Close();
  In.reset();
  Info.reset();
  // Writing the fork and the Finder information must not change the
  // target's dates.
  if (Kept) {
    try {
      (void)Tgt->SetFileTimes(*Kept);
    } catch (...) {
    }
  }
}
