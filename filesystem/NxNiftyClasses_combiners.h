// Write and read combiners, the sub-stream and the folder path routines:
// fewer, larger file operations for the copy engine, the file object and the
// back-ends, and cutting the last folder off a local or remote path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/NxExceptionReport.h"
#include "foundation/TnTClasses.h"
#include "platform/WideString.h"

// A misuse of a combiner (a block that does not continue the buffered data,
// a buffer without capacity, a read outside the cache, a size above
// 2147483647 bytes). The combiner is left unchanged.
class ECombinerError : public SoftException {
 public:
  using SoftException::SoftException;
};

// The largest buffer a combiner accepts.
inline constexpr int64_t kMaxCombinerLength = 2147483647;

// Collects blocks written at consecutive file offsets into one buffer, so
// that the caller writes them at once: add blocks; when HasData() and the
// caller decides to write, write DataLength bytes from GetDataBuffer() at
// StartOffset, then Reset(). One thread uses an object.
class TWriteCombiner {
 public:
  // Capacity 0..2147483647; throws ECombinerError beyond.
  explicit TWriteCombiner(int64_t InitialCapacity);

  // Appends Length bytes that belong at FileOffset. The first block sets
  // StartOffset; a later block must start at StartOffset + DataLength, else
  // throws ECombinerError "TWriteCombiner.AddData: Positioning Error". The
  // buffer grows to the needed size + 102400 bytes when short.
  void AddData(const void* Data, int64_t Length, int64_t FileOffset);
  bool HasData() const { return DataLength > 0; }
  // The first buffered byte. Throws "TWriteCombiner.GetDataBuffer: no data"
  // when the capacity is 0.
  uint8_t* GetDataBuffer();
  // Forgets the data; the capacity stays.
  void Reset();
  int64_t Capacity() const { return static_cast<int64_t>(Buffer.size()); }

  std::vector<uint8_t> Buffer;  // its length is the capacity
  int64_t StartOffset = 0;      // file offset of the first buffered byte
  int64_t DataLength = 0;       // buffered bytes from the start of Buffer
};

// A read-ahead cache for one file: when a read is not IsInCache, call
// PrepareRead, read the returned number of bytes at that offset into
// GetDataBuffer(), report what the read delivered with CommitRead, then
// GetData. One thread uses an object.
class TReadCombiner {
 public:
  // BufferSize 0..2147483647 (ECombinerError beyond); FileSize 0 or less
  // when unknown.
  TReadCombiner(int64_t BufferSize, int64_t InFileSize);

  void SetBufferSize(int64_t Size);
  // CacheOffset <= Offset and Offset + Length <= CacheOffset + CacheLength.
  bool IsInCache(int64_t Offset, int64_t Length) const;
  // Starts a cache fill at Offset; returns how many bytes to read: the larger
  // of MinLength and the capacity, cut to FileSize - Offset when the file
  // size is known and above Offset. The buffer grows to MinLength if short.
  int64_t PrepareRead(int64_t Offset, int64_t MinLength);
  // The bytes the read really delivered (fewer at the end of a file that
  // shrank, or 0 on failure): only they count as cached, so stale buffer
  // bytes are never served as file content.
  void CommitRead(int64_t BytesRead);
  // Throws "TReadCombiner.GetDataBuffer: no data" when the capacity is 0.
  uint8_t* GetDataBuffer();
  // Copies Length cached bytes at file Offset to Dest. Throws
  // "TReadCombiner: Data is not in cache" unless IsInCache.
  void GetData(void* Dest, int64_t Offset, int64_t Length) const;
  void Reset();
  int64_t Capacity() const { return static_cast<int64_t>(Buffer.size()); }

  std::vector<uint8_t> Buffer;
  int64_t FileSize = 0;
  int64_t CacheOffset = 0;
  int64_t CacheLength = 0;
};

// A range of another stream shown as a stream of its own (an upload of one
// part of a file). Reading stops at the range's end; writing is not limited.
// Positions past the end are accepted; a position before the start throws
// EStreamError as for every stream. Source is not owned.
class TSubStream : public TStream {
 public:
  TSubStream(TStream& InSource, int64_t Start, int64_t Size);

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return SubSize; }
  // Changes only the range's length; Source is not touched.
  void SetSize(int64_t NewSize) override { SubSize = NewSize; }

  TStream* Source;
  int64_t SubPosition = 0;
  int64_t SubStart = 0;
  int64_t SubSize = 0;
};

// Cuts the last component off Path (a trailing Delimiter belongs to it).
// True when a path remains. A URL root ("ftp://host") stays and answers
// false; "GDOCS://folder" becomes "GDOCS://" and answers true.
bool RemoveLastFolder(WideString& Path, const WideString& Delimiter);
// The byte-string form: a path without the doubled delimiter is cut only
// when the delimiter occurs after its first character.
bool RemoveLastFolder(std::string& Path, const std::string& Delimiter);

// Makes the local folder Path and its missing parents; true when it exists
// afterwards (an empty path too). A folder directly under "/Volumes" is never
// made: false with the thread's last error 5. Otherwise a failed creation
// leaves its code in the thread's last error.
bool ForceFolderPath(const WideString& Path);
