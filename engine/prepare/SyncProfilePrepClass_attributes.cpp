// MatchMacAttributes and CopyFork: status data, times and forks carried from
// one local item to another through the local file object (tMacintoshFile).
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "platform/WinErrors.h"

namespace {

const char* ForkName(uint8_t Kind) {
  switch (Kind) {
    case kAccessDataFork: return "data fork";
    case kAccessResourceFork: return "resource fork";
    case kAccessFinderInfo: return "Finder Info";
    default: return "unix data fork";
  }
}

}  // namespace

int64_t tSyncProfilePrep::MatchMacAttributes(const WideString& Source, const WideString& Dest, TCopyMode /*Direction*/,
                                          bool /*Reserved*/, bool /*SourceIsLeft*/, bool ReadDestWithSecurity,
                                          bool IncludeSecurity, const PosixStat* SourceStatus,
                                          const PosixStat* DestStatus) {
  if (IsRemotePath(Source) || IsRemotePath(Dest)) return 0;
  SetCheckPoint("MatchT1");
  std::unique_ptr<tMacintoshFile> Src = NewLocalFile();
  std::unique_ptr<tMacintoshFile> Dst = NewLocalFile();
  Src->FileName = Source;
  Dst->FileName = Dest;
  SetCheckPoint("MatchT2");
  const bool Security = IncludeSecurity && CopiesSecurity() && LeftVolumeDetected && RightVolumeDetected;
  (void)ReadDestWithSecurity;  // the status always carries the ACL; the mask decides whether it is applied
  std::unique_ptr<tNxFileStat> DestStat = DestStatus ? Dst->GetFileStatFrom(*DestStatus) : Dst->GetFileStat();
  // The destination as listed, or nothing: a link at its name is not
  // followed by the status read, and no part of the status is applied.
  if (!DestStat && Dst->LastError == WinError::StoppedOnSymlink) return Dst->LastError;
  if (DestStat && Dst->IsWriteProtected(*DestStat)) (void)Dst->MakeWritable(*DestStat);
  SetCheckPoint("MatchT3");
  SetCheckPoint(Source);
  SetCheckPoint(Dest);
  SetCheckPoint("MatchT3a");
  std::unique_ptr<tNxFileStat> SrcStat = SourceStatus ? Src->GetFileStatFrom(*SourceStatus) : Src->GetFileStat();
  SetCheckPoint("MatchT3b");
  if (!SrcStat) return Src->LastError != 0 ? Src->LastError : static_cast<int64_t>(WinError::FileNotFound);
  // The catalog item carries the dates too: with the destination's own
  // times kept, it carries the destination's.
  if (DontMirrorTimestamps && DestStat) {
    auto* S = dynamic_cast<tMacFileStat*>(SrcStat.get());
    auto* D = dynamic_cast<tMacFileStat*>(DestStat.get());
    if (S && D) {
      S->CatalogInfo.CreationTime = D->CatalogInfo.CreationTime;
      S->CatalogInfo.ModificationTime = D->CatalogInfo.ModificationTime;
      S->CatalogInfo.AccessTime = D->CatalogInfo.AccessTime;
    }
  }
  // Local items keep their ACLs (access and default) as they are, like their
  // mode: leaving one out would give others what the source does not.
  (void)Security;
  if (!Dst->ApplyFileStat(*SrcStat, kApplyAll) && Dst->LastError == WinError::StoppedOnSymlink) return Dst->LastError;
  // The whole status carries the catalog's dates, set last: the item's own
  // dates are set again only where they differ from those.
  if (!DontMirrorTimestamps) {
    auto* S = dynamic_cast<tMacFileStat*>(SrcStat.get());
    const bool Written = S && S->CatalogInfo.CreationTime == S->CreationTime &&
                         S->CatalogInfo.ModificationTime == S->ModificationTime &&
                         S->CatalogInfo.AccessTime == S->AccessTime;
    if (!Written && !Dst->SetFileTimes(*SrcStat))
      return Dst->LastError != 0 ? Dst->LastError : static_cast<int64_t>(WinError::AccessDenied);
  }
  return 0;
}

bool tSyncProfilePrep::CopyFork(const WideString& Source, const WideString& Dest, uint8_t Kind, void* Buffer,
                                int64_t BufferSize) {
  std::unique_ptr<tMacintoshFile> Src = NewLocalFile();
  std::unique_ptr<tMacintoshFile> Dst = NewLocalFile();
  Src->FileName = Source;
  Src->AccessMode = Kind;
  Dst->FileName = Dest;
  Dst->AccessMode = Kind;
  if (!Src->OpenForRead(DatabaseSafe)) {
    RunLogWriteLn(std::string("   Could not read ") + ForkName(Kind) + " from " + DisplayPathAnsi(Source));
    return false;
  }
  const int64_t Total = Src->GetSize();
  if (Total <= 0) {
    (void)Src->Close();
    return Total == 0;
  }
  if (!Dst->OpenForWrite()) {
    (void)Src->Close();
    RunLogWriteLn(std::string("   Could not write ") + ForkName(Kind) + " to " + DisplayPathAnsi(Dest));
    return false;
  }
  std::vector<uint8_t> Own;
  uint8_t* Buf = static_cast<uint8_t*>(Buffer);
  int64_t Size = BufferSize;
  if (Buf == nullptr || Size <= 0) {
    Size = std::min<int64_t>(10240, Total);
    Own.resize(static_cast<size_t>(Size));
    Buf = Own.data();
  }
  int64_t Position = 0;
  while (Position < Total) {
    const int32_t Chunk = static_cast<int32_t>(std::min<int64_t>({Size, Total - Position, 0x7FFFFFFF}));
    const int32_t Got = Src->Read(Buf, Chunk);
    if (Got <= 0) break;
    const int32_t Put = Dst->Write(Buf, Got);
    if (Put > 0) Position += Put;
    if (Got < Chunk || Put < Got) break;
  }
  const bool Done = Position == Total;
  if (Done) (void)Dst->Truncate();
  (void)Dst->Close();
  (void)Src->Close();
  if (Done)
    RunLogWriteLn(std::string("   Copied fork ") + ForkName(Kind) + " to " + DisplayPathAnsi(Dest));
  else
    RunLogWriteLn(std::string("   Error copying ") + ForkName(Kind) + " to " + DisplayPathAnsi(Dest));
  return Done;
}
