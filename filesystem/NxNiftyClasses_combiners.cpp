// Write and read combiners, the sub-stream and the folder path routines.
#include "filesystem/NxNiftyClasses_combiners.h"

#include <algorithm>
#include <cstring>

#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/WinErrors.h"

namespace {

// Sizes above the limit (or negative) are refused before any allocation.
void CheckLength(int64_t Length, const char* What) {
  if (Length < 0 || Length > kMaxCombinerLength)
    throw ECombinerError(std::string(What) + ": length " + std::to_string(Length) + " out of range");
}

}  // namespace

// ---------------------------------------------------------------------------
// TWriteCombiner

TWriteCombiner::TWriteCombiner(int64_t InitialCapacity) {
  CheckLength(InitialCapacity, "TWriteCombiner.Create");
  Buffer.resize(static_cast<size_t>(InitialCapacity));
}

void TWriteCombiner::AddData(const void* Data, int64_t Length, int64_t FileOffset) {
  CheckLength(Length, "TWriteCombiner.AddData");
  if (DataLength > 0 && StartOffset + DataLength != FileOffset)
    throw ECombinerError("TWriteCombiner.AddData: Positioning Error");
  CheckLength(DataLength + Length, "TWriteCombiner.AddData");
  if (Capacity() < DataLength + Length) {
    // Grow past the need so that a run of small blocks reallocates rarely;
    // the growth itself stays under the limit.
    const int64_t Grown = std::min(DataLength + Length + 102400, kMaxCombinerLength);
    Buffer.resize(static_cast<size_t>(Grown));
  }
  if (DataLength == 0) StartOffset = FileOffset;
  if (Length > 0) std::memcpy(Buffer.data() + DataLength, Data, static_cast<size_t>(Length));
  DataLength += Length;
}

uint8_t* TWriteCombiner::GetDataBuffer() {
  if (Buffer.empty()) throw ECombinerError("TWriteCombiner.GetDataBuffer: no data");
  return Buffer.data();
}

void TWriteCombiner::Reset() {
  StartOffset = 0;
  DataLength = 0;
}

// ---------------------------------------------------------------------------
// TReadCombiner

TReadCombiner::TReadCombiner(int64_t BufferSize, int64_t InFileSize) : FileSize(InFileSize) {
  SetBufferSize(BufferSize);
}

void TReadCombiner::SetBufferSize(int64_t Size) {
  CheckLength(Size, "TReadCombiner.SetBufferSize");
  Buffer.resize(static_cast<size_t>(Size));
  // A smaller buffer cannot hold what was cached.
  CacheLength = std::min(CacheLength, Size);
}

bool TReadCombiner::IsInCache(int64_t Offset, int64_t Length) const {
  return CacheOffset <= Offset && Offset + Length <= CacheOffset + CacheLength;
}

int64_t TReadCombiner::PrepareRead(int64_t Offset, int64_t MinLength) {
  CheckLength(MinLength, "TReadCombiner.PrepareRead");
  CacheOffset = Offset;
  if (Capacity() < MinLength) Buffer.resize(static_cast<size_t>(MinLength));
  int64_t ReadLength = std::max(MinLength, Capacity());
  if (FileSize > 0 && FileSize > Offset) ReadLength = std::min(ReadLength, FileSize - Offset);
  CacheLength = ReadLength;
  return ReadLength;
}

void TReadCombiner::CommitRead(int64_t BytesRead) {
  CacheLength = std::clamp<int64_t>(BytesRead, 0, CacheLength);
}

uint8_t* TReadCombiner::GetDataBuffer() {
  if (Buffer.empty()) throw ECombinerError("TReadCombiner.GetDataBuffer: no data");
  return Buffer.data();
}

void TReadCombiner::GetData(void* Dest, int64_t Offset, int64_t Length) const {
  if (Length < 0 || !IsInCache(Offset, Length)) throw ECombinerError("TReadCombiner: Data is not in cache");
  if (Length > 0) std::memcpy(Dest, Buffer.data() + (Offset - CacheOffset), static_cast<size_t>(Length));
}

void TReadCombiner::Reset() {
  CacheOffset = 0;
  CacheLength = 0;
}

// ---------------------------------------------------------------------------
// TSubStream

TSubStream::TSubStream(TStream& InSource, int64_t Start, int64_t Size)
    : Source(&InSource), SubStart(Start), SubSize(Size) {}

int64_t TSubStream::Read(void* Buffer, int64_t Count) {
  Source->Seek(SubStart + SubPosition, soBeginning);
  Count = std::min(Count, std::max<int64_t>(SubSize - SubPosition, 0));
  if (Count <= 0) return 0;
  const int64_t Got = Source->Read(Buffer, Count);
  SubPosition += Got;
  return Got;
}

int64_t TSubStream::Write(const void* Buffer, int64_t Count) {
  Source->Seek(SubStart + SubPosition, soBeginning);
  const int64_t Written = Source->Write(Buffer, Count);
  SubPosition += Written;
  return Written;
}

int64_t TSubStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Pos = SubPosition;
  switch (Origin) {
    case soBeginning: Pos = Offset; break;
    case soCurrent: Pos = SubPosition + Offset; break;
    case soEnd: Pos = SubSize + Offset; break;
  }
  // Before the range would read the bytes in front of it.
  if (Pos < 0) throw EStreamError("Invalid stream position");
  SubPosition = Pos;
  return SubPosition;
}

// ---------------------------------------------------------------------------
// Folder path routines

namespace {

// Both forms share the walk; Bytes selects the byte-string rule for paths
// without a doubled delimiter.
template <typename Str>
bool RemoveLastFolderImpl(Str& Path, const Str& Delimiter, bool Bytes) {
  if (Delimiter.empty()) return false;
  const Str Doubled = Delimiter + Delimiter;
  const size_t A = Path.find(Doubled);
  if (A != Str::npos) {
    // A root keeps being a root with trailing delimiters ("ftp://host/"):
    // cutting there would leave a broken scheme ("ftp:/").
    size_t End = Path.size();
    while (End >= A + Doubled.size() + Delimiter.size() &&
           Path.compare(End - Delimiter.size(), Delimiter.size(), Delimiter) == 0)
      End -= Delimiter.size();
    const size_t Next = Path.find(Delimiter, A + Doubled.size());
    if (Next == Str::npos || Next >= End) {
      // A URL root: only "GDOCS://<folder>" has a further level to cut.
      const Str Head = Path.substr(0, A + Doubled.size());
      const bool GDocs = Head.size() == 8 && std::equal(Head.begin(), Head.end(), "GDOCS://");
      if (GDocs) Path = Head;
      return GDocs;
    }
  } else if (Bytes) {
    const size_t After = Path.size() > 1 ? Path.find(Delimiter, 1) : Str::npos;
    if (After == Str::npos) return false;
  }
  // The last component, a trailing delimiter included, then its delimiter.
  if (!Path.empty()) Path.pop_back();
  while (!Path.empty() && !(Path.size() >= Delimiter.size() &&
                            Path.compare(Path.size() - Delimiter.size(), Delimiter.size(), Delimiter) == 0))
    Path.pop_back();
  if (!Path.empty()) Path.resize(Path.size() - Delimiter.size());
  return !Path.empty();
}

}  // namespace

bool RemoveLastFolder(WideString& Path, const WideString& Delimiter) {
  return RemoveLastFolderImpl(Path, Delimiter, false);
}

bool RemoveLastFolder(std::string& Path, const std::string& Delimiter) {
  return RemoveLastFolderImpl(Path, Delimiter, true);
}

bool ForceFolderPath(const WideString& Path) {
  if (Path.empty() || DirectoryExistsW(Path)) return true;
  WideString Parent = Path;
  if (!Parent.empty()) Parent.pop_back();
  while (!Parent.empty() && Parent.back() != u'/') Parent.pop_back();
  if (!Parent.empty()) Parent.pop_back();
  if (Parent.size() == 8 && SameTextPrefixW(Parent, u"/VOLUMES", 8)) {
    SetLastError(WinError::AccessDenied);
    return false;
  }
  if (!ForceFolderPath(Parent)) return false;
  // Another thread may have made it meanwhile: that counts as success.
  return WideCreateDir(Path) || DirectoryExistsW(Path);
}
