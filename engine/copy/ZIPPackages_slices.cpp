// Slice zipping: a partially updated file goes into its package as part
// entries holding only the runs of changed slices, and a package filled this
// way is kept below its size limit by stopping the file at a slice boundary.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/copy/SyncPartialUpdateLogic.h"
#include "engine/copy/ZIPPackages.h"
#include "engine/copy/ZIPPackages_internal.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFile.h"
#include "platform/WinErrors.h"

namespace {

constexpr int kSliceDeflateLevel = 6;
constexpr int32_t kMaxChangeRetries = 5;

std::string UpperCase(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

// An exception carrying a Windows-style error code.
struct SliceError : SoftException {
  SliceError(const std::string& Text, int64_t ACode) : SoftException(Text), Code(ACode) {}
  int64_t Code;
};

}  // namespace

bool TdmZIPPackages::ShouldStoreRun(int64_t Count) {
  if (SplitPartSize > 0) return false;
  QueuedBytes += Count;
  if (QueuedBytes < MaxPackageSize) return false;
  return EstimatedCapacity == 0 || QueuedBytes >= NextCheckAt;
}

bool TdmZIPPackages::PackageIsFull() {
  if (SplitPartSize > 0) return false;
  // Everything queued is compressed and written, so the file shows it.
  if (!CommitAndReopen()) throw SliceError("Zipping Error: " + LastErrorText, LastOSError != 0 ? LastOSError : 29);
  const int64_t Size = ArchiveSize();
  if (Size >= MaxPackageSize * 99 / 100) return true;
  EstimatedCapacity = Size > 0 ? static_cast<int64_t>(static_cast<double>(QueuedBytes) *
                                                      static_cast<double>(MaxPackageSize) / static_cast<double>(Size))
                               : QueuedBytes * 2;
  NextCheckAt = QueuedBytes + (EstimatedCapacity - QueuedBytes) / 2;
  InBatch = true;
  return false;
}

void TdmZIPPackages::DeleteEntries(const std::vector<std::string>& Names) {
  // By name: a write of the package in between renumbers its entries.
  for (const std::string& Name : Names) Archive.DeleteEntry(Archive.FindEntry(Name));
}

bool TdmZIPPackages::AddFileSlices(const std::string& SourcePath, const std::string& NameInArchive,
                                   TPartialUpdateLogic& Partial, int64_t SourceTime, int64_t DestSize,
                                   int64_t MaxSize, bool& ContinuesInNextPackage, int64_t FromPosition) {
  ResetFailures();
  MaxPackageSize = MaxSize;
  ContinuesInNextPackage = false;
  if (!Archive.IsOpen()) {
    LastErrorText = "The package is not open";
    return false;
  }
  EntryComment = BuildPackageHeader(Partial.MD5SliceSize, static_cast<int32_t>(Partial.SeqID),
                                    static_cast<int32_t>(Partial.SeqNum), Partial.DependsOn,
                                    WideToUtf8(Partial.DependsOnPathName));
  const bool OwnBatch = SplitPartSize == 0;
  if (OwnBatch) InBatch = true;
  StoreName.clear();
  // Entries this file added to the open package: a file that changed while
  // it was read, or failed, takes only its own entries out again.
  std::vector<std::string> Added;
  bool Continues = false;
  try {
    for (int32_t ChangeRetries = 0;;) {
      Added.clear();
      int64_t SizeBefore = 0, TimeBefore = 0;
      SizeBefore = GetFileSizeW(Utf8ToWide(SourcePath), &TimeBefore);
      ZipSlices(SourcePath, NameInArchive, Partial, SourceTime, DestSize, FromPosition, Continues, Added);
      int64_t TimeAfter = 0;
      const int64_t SizeAfter = GetFileSizeW(Utf8ToWide(SourcePath), &TimeAfter);
      if (SizeAfter == SizeBefore && TimeAfter == TimeBefore) break;
      FromPosition = 0;
      Continues = false;
      DeleteEntries(Added);
      if (++ChangeRetries > kMaxChangeRetries) throw SliceError("File is constantly changing, cannot back up", 32);
      SourceTime = TimeAfter;
    }
    if (OwnBatch && !CommitAndReopen())
      throw SliceError("Zipping Error: " + LastErrorText, LastOSError != 0 ? LastOSError : 29);
    if (OwnBatch) InBatch = false;
  } catch (const std::exception& E) {
    DeleteEntries(Added);
    const auto* Coded = dynamic_cast<const SliceError*>(&E);
    const int64_t Code = Coded ? Coded->Code : (LastOSError != 0 ? LastOSError : 29);
    if (Profile && Profile->CheckCanceled(true, true)) Cancelled = true;
    RecordFailure(SourcePath, Code, "Zipping exception " + std::string(E.what()));
    (void)CommitAndReopen();
    if (OwnBatch) InBatch = false;
    Continues = false;
  }
  EntryComment.clear();
  ProgressRatio = 1.0;
  CurrentPartSize = 0;
  ContinuesInNextPackage = Continues;
  return !FailureSeen && !PartMissing && !Cancelled;
}

void TdmZIPPackages::ZipSlices(const std::string& SourcePath, const std::string& NameInArchive,
                               TPartialUpdateLogic& Partial, int64_t SourceTime, int64_t DestSize,
                               int64_t& FromPosition, bool& Continues, std::vector<std::string>& Added) {
  int64_t NowTime = 0;
  const int64_t FileSize = GetFileSizeW(Utf8ToWide(SourcePath), &NowTime);
  if (FileSize < 0) {
    LastOSError = GetLastError() != 0 ? GetLastError() : 2;
    throw SliceError(ErrorCodeToText(LastOSError, true), LastOSError);
  }
  if (NowTime != SourceTime) FromPosition = 0;
  if (FromPosition > 0 && (!Partial.DstMD5 || Partial.DstMD5->GetLength() == 0)) FromPosition = 0;
  const std::string PartBase = zippackages::FileNamePart(NameInArchive);
  const bool DigestSubject = UpperCase(PartBase) != "MD5.TXT";
  if (DigestSubject && (FromPosition == 0 || !FileMD5)) {
    FileMD5.reset(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!FileMD5 || EVP_DigestInit_ex2(FileMD5.get(), EVP_md5(), nullptr) != 1)
      throw SliceError("Cannot start the file's digest", 29);
  }
  int64_t SliceSize = 0;
  Partial.PrepareForFile(SliceSize, DestSize, FileSize);
  if (SliceSize <= 0) throw SliceError("MD5SliceSize=0", 29);
  std::vector<char> Buffer(static_cast<size_t>(SliceSize));
  Partial.CurrentSlice = static_cast<int32_t>(FromPosition / SliceSize);
  if (FromPosition > 0 && Partial.SrcMD5 && Partial.DstMD5) {
    const int64_t Len = std::min(Partial.SrcMD5->GetLength(), Partial.DstMD5->GetLength());
    if (Len > 0) std::memcpy(Partial.SrcMD5->AccessData(0, Len), Partial.DstMD5->AccessData(0, Len), Len);
  }
  PosixFd Source;
  if (const int Err = OpenRegularFile(SourcePath, O_RDONLY, 0, Source); Err != 0) {
    LastOSError = ErrnoToWinError(Err);
    throw SliceError(ErrorCodeToText(LastOSError, true), LastOSError);
  }
  // Part entries carry the source's time; the traditional cipher needs the
  // file's own time for its check byte.
  int64_t EntryTime = zippackages::UnixTimeOf(SourceTime != 0 ? SourceTime : NowTime);
  if (Cipher == TZipCipher::Traditional) EntryTime = zippackages::UnixTimeOf(NowTime);
  SliceZipping = true;
  struct ZippingEnd {
    TdmZIPPackages& M;
    ~ZippingEnd() { M.SliceZipping = false; }
  } End{*this};

  const auto ReadSlice = [&](int64_t At) -> int64_t {
    // A file growing while it is read is read up to the size measured first;
    // the change is noticed once the pass has ended.
    const int64_t Want = std::max<int64_t>(0, std::min(SliceSize, FileSize - At));
    int64_t Got = 0;
    while (Got < Want) {
      const ssize_t N = ::pread(Source.Get(), Buffer.data() + Got, static_cast<size_t>(Want - Got), At + Got);
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) {
        LastOSError = ErrnoToWinError(errno);
        throw SliceError("CANNOT OPEN SOURCE FILE: " + ErrorCodeToText(LastOSError, true), LastOSError);
      }
      if (N == 0) break;
      Got += N;
    }
    return Got;
  };
  int64_t RunStart = -1, LastStoredEnd = FromPosition;
  int32_t StoredRuns = 0;
  const auto StoreRun = [&](int64_t UpTo) {
    if (UpTo > RunStart) {
      const int Dup = ::dup(Source.Get());
      if (Dup < 0) throw SliceError("CANNOT OPEN SOURCE FILE: " + ErrorCodeToText(ErrnoToWinError(errno), true), 4);
      const std::string Name = PartBase + "_offs_" + std::to_string(RunStart) + ".part";
      const int64_t Index = Archive.AddDescriptor(Name, Dup, RunStart, UpTo - RunStart, EntryTime, 0644, 0x20,
                                                  kSliceDeflateLevel);
      if (Index < 0) throw SliceError(Archive.Error(), 29);
      Added.push_back(Name);
      bool Ok = true;
      if (!EntryComment.empty()) Ok = Archive.SetComment(Index, EntryComment);
      if (Ok) Ok = Archive.SetEncryption(Index, Cipher, PassPhrase);
      if (!Ok) throw SliceError(Archive.Error(), 29);
      EntryComment.clear();
      TotalUncompressed += UpTo - RunStart;
      ++Queued;
    }
    ++StoredRuns;
    RunStart = -1;
  };

  int64_t Position = FromPosition;
  Continues = false;
  ProgressRatio = 0.5;
  for (;;) {
    ProgressBase = (Position + LastStoredEnd) / 2;
    if (OnSliceProgress) OnSliceProgress(Position);
    if (Profile && Profile->CheckCanceled(true, true)) {
      Cancelled = true;
      throw SliceError(WideToUtf8(txtOperationCanceled()), 217);
    }
    const int64_t N = ReadSlice(Position);
    if (N > 0) {
      if (DigestSubject && EVP_DigestUpdate(FileMD5.get(), Buffer.data(), static_cast<size_t>(N)) != 1)
        throw SliceError("Cannot compute the file's digest", 29);
      Partial.CalcMD5(Buffer.data(), false, Position, N, DestSize);
      if (Partial.WriteThisSlice) {
        if (RunStart < 0) RunStart = Position;
        Partial.SliceTransferred(Position, N);
        if (ShouldStoreRun(N)) {
          StoreRun(Position + N);
          CurrentPartSize = Position + N - LastStoredEnd;
          if (PackageIsFull()) {
            Continues = true;
            ContinuePosition = Position + N;
            RemainingPackages = QueuedBytes > 0 ? (FileSize - Position - N) / QueuedBytes + 1 : 1;
            Position += N;
            break;
          }
          RunStart = Position + N;
          LastStoredEnd = RunStart;
        }
      } else {
        if (RunStart >= 0) StoreRun(Position);
        Partial.SliceSkipped(N);
      }
      Position += N;
    }
    if (N < SliceSize) break;
  }
  Position = std::min(Position, FileSize);
  if (!Continues) {
    if (StoredRuns == 0 && RunStart < 0) {
      // Not one slice changed: the first slice still goes in, with the header.
      RunStart = 0;
      StoreRun(std::min(SliceSize, FileSize));
      Partial.SliceSkipped(-SliceSize);
      Partial.SliceTransferred(0, SliceSize);
    } else if (RunStart >= 0) {
      CurrentPartSize = FileSize - LastStoredEnd;
      StoreRun(FileSize);
    }
  }
  if (!Continues && FromPosition == 0 && Partial.SkippedSlices == 0) {
    Partial.CPKind = 6;
    Partial.DependsOn = -1;
    Partial.DependsOnPathName.clear();
  }
  if (DigestSubject && !Continues) {
    uint8_t Digest[16];
    unsigned int Len = 0;
    if (EVP_DigestFinal_ex(FileMD5.get(), Digest, &Len) != 1 || Len != 16)
      throw SliceError("Cannot compute the file's digest", 29);
    FileMD5.reset();
    char Hex[33];
    for (int I = 0; I < 16; ++I) std::snprintf(Hex + 2 * I, 3, "%02X", Digest[I]);
    const int64_t Index = Archive.AddText("MD5.TXT", std::string(Hex, 32), static_cast<int64_t>(std::time(nullptr)), 0);
    if (Index < 0) throw SliceError(Archive.Error(), 29);
    Added.push_back("MD5.TXT");
    ++Queued;
  }
}
