// What the abstract file object implements itself: applying a whole status,
// renaming through Rename, and the cached read over a TReadCombiner.
#include "filesystem/NxFile.h"

#include "filesystem/NxNiftyClasses.h"
#include "foundation/NxExceptionReport.h"

tNxFile::tNxFile() = default;

tNxFile::~tNxFile() = default;

bool tNxFile::ApplyAllFileStat(tNxFileStat& Stat) { return ApplyFileStat(Stat, kApplyAll); }

std::unique_ptr<tNxFileStat> tNxFile::GetFileStat(bool Follow) {
  const bool Saved = DoNotFollowLink;
  DoNotFollowLink = !Follow;
  std::unique_ptr<tNxFileStat> Stat;
  try {
    Stat = GetFileStat();
  } catch (...) {
    DoNotFollowLink = Saved;
    throw;
  }
  DoNotFollowLink = Saved;
  return Stat;
}

bool tNxFile::RenameTo(const WideString& NewName) { return Rename(NewName); }

bool tNxFile::SupportsTruncate() { return false; }

bool tNxFile::Truncate() { return false; }

void tNxFile::SetupReadCache(int64_t BufferSize, int64_t FileSize) {
  if (!ReadCache)
    ReadCache = std::make_unique<TReadCombiner>(BufferSize, FileSize);
  else
    ReadCache->SetBufferSize(BufferSize);
}

int32_t tNxFile::ReadCached(void* Buffer, int32_t Count, int64_t Offset) {
  if (!ReadCache) {
    if (Offset != Position && !Seek(Offset)) return -1;
    return Read(Buffer, Count);
  }
  TReadCombiner& Cache = *ReadCache;
  if (!Cache.IsInCache(Offset, Count)) {
    const int64_t Length = Cache.PrepareRead(Offset, Count);
    // A failed positioning or read leaves nothing to deliver; the cache must
    // not claim bytes it does not hold.
    const bool Positioned = Offset == Position || Seek(Offset);
    const int32_t Got = Positioned ? Read(Cache.GetDataBuffer(), static_cast<int32_t>(Length)) : -1;
    if (Got < 0) {
      Cache.Reset();
      throw SoftException("Range check error");
    }
    Cache.CommitRead(Got);
  }
  const int64_t Available = Cache.CacheOffset + Cache.CacheLength - Offset;
  const int64_t Result = Available < Count ? Available : Count;
  if (Result < 0) throw SoftException("Range check error");
  if (Result > 0) Cache.GetData(Buffer, Offset, Result);
  return static_cast<int32_t>(Result);
}
