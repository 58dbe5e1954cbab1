// NxFileCopy's block loop with its destinations (a file beside the target
// renamed over it, the target in place, an appended target, a compared
// file), and the MD5 helpers of byte-array digests.
#include "filesystem/NxFileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "filesystem/DatabaseCommon.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxMD5.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "platform/Acl.h"
#include "platform/CopyRange.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

std::string Num(int64_t Value) { return std::to_string(Value); }

std::string ErrorText(int64_t Code) { return ErrorCodeText("", "", Code, false, false); }

// The first nonzero of the codes, else Fallback.
int64_t FirstCode(int64_t A, int64_t B, int64_t Fallback) { return A != 0 ? A : (B != 0 ? B : Fallback); }

// Where the copied bytes go.
enum class TTarget {
  None,     // only reading (digests)
  Compare,  // the destination is read and compared
  Beside,   // a new file beside the destination, renamed over it at the end
  InPlace,  // the destination itself, emptied first
  Append,   // the destination, written at its end
};

// Why a run ends without success; the destination is treated by it.
enum class TFailure { Open, Read, Write, Compare, Cancel, Thrown };

// One run of NxFileCopy. States: opening (source, then destination), the
// block loop, finishing (status applied, the file beside renamed over the
// destination), and clean-up, which every exit passes once.
class TFileCopyRun {
 public:
  TFileCopyRun(const WideString& Source, const WideString& Dest, bool Append, bool Silent, bool ProcessMessages,
               TNxProgressBar* ProgressBar, bool Compare, const std::atomic<int32_t>* CancelFlag,
               TDBByteArray* SliceDigests, const FileCopyProgressFunction& Progress, void* Context, int32_t OpenRetries)
      : source_(Source),
        dest_(Dest),
        append_(Append),
        silent_(Silent),
        processMessages_(ProcessMessages),
        progressBar_(ProgressBar),
        compare_(Compare),
        cancelFlag_(CancelFlag),
        sliceDigests_(SliceDigests),
        progress_(Progress),
        context_(Context),
        openRetries_(OpenRetries) {}

  ~TFileCopyRun() {
    // An exception left the run: the same clean-up as a failure.
    if (!cleanedUp_) CleanUp(TFailure::Thrown, false);
  }

  int64_t Run(int64_t SliceSize, int64_t* SizeOut, bool WholeFileDigest, TMD5* Digest);

 private:
  bool OpenSource();
  // One attempt at opening the destination: 0 or the code.
  int64_t OpenDestinationOnce();
  int64_t OpenBeside(bool& UseInPlace);
  // Waits between two open attempts; false when no attempt is left.
  bool NextOpenAttempt();
  bool Cancelled();
  void ShowStatusText(int64_t Done, int64_t Size, int64_t BlockSize);
  // Writes N bytes of the block that starts at Done, asking to retry a short
  // write; 0 or the code.
  int64_t WriteBlock(const uint8_t* Data, int32_t N, int64_t Done);
  int64_t Finish();
  int64_t Fail(TFailure Why, int64_t Code);
  void CleanUp(TFailure Why, bool Success);

  const WideString& source_;
  const WideString& dest_;
  bool append_, silent_, processMessages_;
  TNxProgressBar* progressBar_;
  bool compare_;
  const std::atomic<int32_t>* cancelFlag_;
  TDBByteArray* sliceDigests_;
  const FileCopyProgressFunction& progress_;
  void* context_;
  int32_t openRetries_;

  std::unique_ptr<tMacintoshFile> src_, dst_;
  std::unique_ptr<tNxFileStat> stat_;
  std::string srcPath_, dstPath_;  // the cleaned paths, for messages
  std::string dstSys_;             // the destination as the system sees it
  TTarget target_ = TTarget::None;
  TempBeside beside_;
  int64_t appendStart_ = 0;     // the destination's length before appending
  bool appendCreated_ = false;  // Append made the destination
  bool labelShown_ = false;
  bool cleanedUp_ = false;
};

bool TFileCopyRun::NextOpenAttempt() {
  if (openRetries_ <= 0) return false;
  DoProcessMessages();  // only does something in the user-interface thread
  SleepMs(kFileCopyOpenPauseMs);
  DoProcessMessages();
  --openRetries_;
  return true;
}

bool TFileCopyRun::OpenSource() {
  for (;;) {
    src_->LastError = 0;
    SetLastError(0);
    if (src_->OpenForRead(false)) return true;
    // A folder on the way that became a link stays one: no waiting for it.
    if (src_->LastError == WinError::StoppedOnSymlink || !NextOpenAttempt()) return false;
  }
}

// A new file beside the destination that will replace it. UseInPlace is set
// where the replaced file's owner cannot be kept (or nothing can be made
// beside it); a destination that may not be written answers its code.
int64_t TFileCopyRun::OpenBeside(bool& UseInPlace) {
  UseInPlace = true;
  PosixStat Old;
  const int StatErr = StatPath(dstSys_, false, Old);
  const bool Exists = StatErr == 0;
  if (StatErr != 0 && StatErr != ENOENT) return 0;
  if (Exists && (!S_ISREG(Old.st_mode) || Old.st_nlink > 1)) return 0;
  if (Exists) {
    // The same refusal an in-place write would meet (no write permission,
    // an immutable or append-only file).
    PosixFd Probe;
    if (const int Err = OpenFile(dstSys_, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, Probe))
      return ErrnoToWinError(Err);
  }
  if (beside_.CreateBeside(dstSys_, Exists ? 0600 : 0666) != 0) return 0;
  if (Exists) {
    FileAcl Acl;
    if (ChangeOwnerOfFd(beside_.Fd(), Old.st_uid, Old.st_gid) != 0 ||
        ChangeModeOfFd(beside_.Fd(), Old.st_mode & 07777) != 0 || ReadFileAcl(dstSys_, Acl) != 0 ||
        (Acl.Present() && WriteFileAcl(beside_.Path(), Acl) != 0)) {
      beside_.Discard();
      return 0;
    }
  }
  UseInPlace = false;
  return 0;
}

int64_t TFileCopyRun::OpenDestinationOnce() {
  dst_->LastError = 0;
  SetLastError(0);
  const auto ObjectCode = [&] { return FirstCode(dst_->LastError, GetLastError(), WinError::AccessDenied); };
  if (compare_) {
    target_ = TTarget::Compare;
    return dst_->OpenForRead(false) ? 0 : ObjectCode();
  }
  if (append_) {
    target_ = TTarget::Append;
    if (dst_->OpenForWrite()) {
      appendStart_ = dst_->GetSize();
      if (appendStart_ >= 0 && dst_->Seek(appendStart_)) return 0;
      const int64_t Code = ObjectCode();
      (void)dst_->Close();
      return Code;
    }
    // Only a missing file is made new: one that exists but cannot be opened
    // (locked by another writer) must not be emptied.
    if (dst_->LastError != WinError::FileNotFound) return ObjectCode();
    dst_->LastError = 0;
    if (!dst_->CreateNew()) return ObjectCode();
    appendStart_ = 0;
    appendCreated_ = !dst_->FoundExisting;
    return 0;
  }
  bool UseInPlace = false;
  if (const int64_t Code = OpenBeside(UseInPlace); Code != 0) return Code;
  if (!UseInPlace) {
    target_ = TTarget::Beside;
    return 0;
  }
  target_ = TTarget::InPlace;
  return dst_->CreateNew() ? 0 : ObjectCode();
}

bool TFileCopyRun::Cancelled() {
  if (!NoUserInterface.load() && !NoUserInterface2.load()) {
    TFProgress* Window = GetFProgress();
    if (Window != nullptr && Window->IsVisible() && Window->Cancelled.load()) return true;
  }
  return cancelFlag_ != nullptr && cancelFlag_->load() != 0;
}

void TFileCopyRun::ShowStatusText(int64_t Done, int64_t Size, int64_t BlockSize) {
  TFProgress* Window = UsableProgressWindow();
  if (Window == nullptr || !Window->IsVisible() || Size == 0) return;
  if (!labelShown_ && Size / 20 <= BlockSize) return;
  const int64_t Percent = static_cast<int64_t>(static_cast<double>(Done) / static_cast<double>(Size) * 100.0);
  Window->SetFileLabelW((compare_ ? u"Comparing " : u"Copying ") + Utf8ToWide(Num(Percent)) + u"% " +
                        ExtractFileNameW(source_));
  labelShown_ = true;
}

int64_t TFileCopyRun::WriteBlock(const uint8_t* Data, int32_t N, int64_t Done) {
  if (target_ == TTarget::Beside) {
    int Err = WriteAll(beside_.Fd(), Data, static_cast<size_t>(N));
    while (Err != 0) {
      if (silent_ || !UserDecision(u"Writing failed. Try again?", true, false, true, 0))
        return FirstCode(ErrnoToWinError(Err), 0, kFileCopyWriteFailed);
      Err = SeekFd(beside_.Fd(), Done, SEEK_SET) < 0 ? errno : WriteAll(beside_.Fd(), Data, static_cast<size_t>(N));
    }
    return 0;
  }
  SetLastError(0);
  int32_t Written = dst_->Write(Data, N);
  while (Written < N) {
    if (silent_ || !UserDecision(u"Writing failed. Try again?", true, false, true, 0))
      return FirstCode(dst_->LastError, GetLastError(), kFileCopyWriteFailed);
    (void)dst_->Close();
    Written = dst_->OpenForWrite() && dst_->Seek(appendStart_ + Done) ? dst_->Write(Data, N) : 0;
  }
  return 0;
}

int64_t TFileCopyRun::Fail(TFailure Why, int64_t Code) {
  CleanUp(Why, false);
  return Code;
}

void TFileCopyRun::CleanUp(TFailure Why, bool Success) {
  cleanedUp_ = true;
  if (!Success) {
    if (sliceDigests_ != nullptr) sliceDigests_->SetLength(0);
    switch (target_) {
      case TTarget::Beside:
        if (Why == TFailure::Write && !beside_.Path().empty()) WriteRunLogLine("Deleting " + beside_.Path());
        beside_.Discard();
        break;
      case TTarget::Append:
        if (!dst_ || !dst_->IsOpen()) break;
        if (appendCreated_) {
          (void)dst_->Close();
          if (Why == TFailure::Write) WriteRunLogLine("Deleting " + dstPath_);
          (void)dst_->Delete();
        } else if (dst_->Seek(appendStart_)) {
          (void)dst_->Truncate();
        }
        break;
      case TTarget::InPlace:
        if (Why == TFailure::Write && dst_) {
          (void)dst_->Close();
          WriteRunLogLine("Deleting " + dstPath_);
          (void)dst_->Delete();
        }
        break;
      default:
        break;
    }
  }
  dst_.reset();
  src_.reset();
  stat_.reset();
  if (labelShown_) {
    TFProgress* Window = UsableProgressWindow();
    if (Window != nullptr && Window->IsVisible()) Window->SetFileLabelW(u"");
  }
}

// After the last block: the source's flags, extended attributes, dates and
// Finder information go to the copy, and a file beside the destination
// replaces it.
int64_t TFileCopyRun::Finish() {
  if (target_ == TTarget::InPlace || target_ == TTarget::Append) {
    if (stat_) (void)dst_->ApplyFileStat(*stat_, kApplyFlags | kApplyXattrs | kApplyCatalog);
    return 0;
  }
  if (target_ != TTarget::Beside) return 0;
  auto* Mac = dynamic_cast<tMacFileStat*>(stat_.get());
  if (Mac != nullptr) {
    // A locked (immutable) file could not be renamed: the lock and the other
    // flags are set once the copy has its name.
    tMacintoshFile Copy;
    Copy.FileName = Utf8ToWide(beside_.Path());
    const bool Locked = Mac->CatalogInfo.IsLocked;
    Mac->CatalogInfo.IsLocked = false;
    (void)Copy.ApplyFileStat(*Mac, kApplyXattrs | kApplyCatalog);
    Mac->CatalogInfo.IsLocked = Locked;
  }
  int Err = beside_.SyncAndClose();
  if (Err == 0) Err = beside_.KeepAs(dstSys_);
  if (Err != 0) {
    const int64_t Code = ErrnoToWinError(Err);
    WriteRunLogLine("Error " + Num(Code) + " writing to " + dstPath_ + ": " + ErrorText(Code));
    return Fail(TFailure::Write, Code);
  }
  if (Mac != nullptr) (void)dst_->ApplyFileStat(*Mac, kApplyFlags);
  return 0;
}

int64_t TFileCopyRun::Run(int64_t SliceSize, int64_t* SizeOut, bool WholeFileDigest, TMD5* Digest) {
  const bool WantDigest = sliceDigests_ != nullptr || Digest != nullptr;
  if (WantDigest && WholeFileDigest && Digest == nullptr)
    throw SoftException("NxFileCopy: a whole-file digest needs a digest variable");
  if (WantDigest && !WholeFileDigest && sliceDigests_ == nullptr)
    throw SoftException("NxFileCopy: slice digests need a slice array");

  // 1. The file objects and the source's status.
  src_ = CreateLocalFile();
  src_->FileName = NormalizePathW(source_, u' ');
  srcPath_ = WideToUtf8(src_->FileName);
  if (progressBar_ != nullptr) progressBar_->SetVisible(true);
  stat_ = src_->GetFileStat();

  // 2. The source.
  if (!OpenSource()) {
    const int64_t Code = FirstCode(src_->LastError, GetLastError(), kFileCopyReadFailed);
    WriteRunLogLine("Error " + Num(Code) + " opening " + srcPath_);
    return Fail(TFailure::Open, Code);
  }

  // 3. The destination, on what is left of the attempts.
  if (!dest_.empty()) {
    dst_ = CreateLocalFile();
    dst_->FileName = NormalizePathW(dest_, u' ');
    dstPath_ = WideToUtf8(dst_->FileName);
    dstSys_ = WideToUtf8(DecomposeWide(dst_->FileName));
    for (;;) {
      const int64_t Code = OpenDestinationOnce();
      if (Code == 0) break;
      if (!NextOpenAttempt()) {
        WriteRunLogLine("Error " + Num(Code) + " opening destination file: " + dstPath_);
        target_ = TTarget::None;  // nothing of the destination is touched
        return Fail(TFailure::Open, Code);
      }
    }
  }

  // 4. The size.
  const int64_t Size = src_->GetSize();
  if (SizeOut != nullptr) *SizeOut = Size;
  if (target_ == TTarget::Compare && dst_->GetSize() != Size) return Fail(TFailure::Compare, kFileCopyMismatch);

  // 5. Block size and digests.
  int64_t BlockSize = std::min(Size, kFileCopyBlock);
  TMD5ContextX Context;
  if (WantDigest && WholeFileDigest) {
    BlockSize = std::min(Size, kFileCopyDigestBlock);
    Digest->assign(16, 0);
    MD5Init(Context);
  } else if (WantDigest) {
    BlockSize = SliceSize;
    const int64_t SliceCount = CalcMD5SliceCount(Size, SliceSize);
    if (SliceSize > kMaxMD5SliceSize) throw SoftException("NxFileCopy: slice size above 2147483647");
    sliceDigests_->SetLength(SliceCount * 16);
  }
  if (BlockSize < 0 || (BlockSize == 0 && Size > 0))
    throw SoftException("NxFileCopy: BufSize<=0, Src=" + WideToUtf8(source_) + ", Dest=" + WideToUtf8(dest_));

  // 6. Buffers.
  // A slice may be larger than the whole file.
  const size_t BufferSize = static_cast<size_t>(std::min(BlockSize, std::max<int64_t>(Size, 0)));
  std::vector<uint8_t> Buffer(BufferSize);
  std::vector<uint8_t> Other(target_ == TTarget::Compare ? BufferSize : 0);
  if (progressBar_ != nullptr) {
    progressBar_->SetPosition(0);
    progressBar_->SetMax(100);
  }
  int64_t Done = 0;
  int64_t Slice = 0;

  // 7. The blocks. A plain copy to a new file lets the kernel move each
  // block (no digest needs the bytes); where it cannot, blocks are read and
  // written.
  bool KernelCopy = target_ == TTarget::Beside && !WantDigest;
  while (Done < Size) {
    const int32_t Want = static_cast<int32_t>(std::min(BlockSize, Size - Done));
    src_->LastError = 0;
    SetLastError(0);
    int32_t N = -1;
    bool Written = false;
    if (KernelCopy) {
      size_t Copied = 0;
      const int Err = CopyRange(src_->Handle, beside_.Fd(), static_cast<size_t>(Want), Copied);
      src_->Position += static_cast<int64_t>(Copied);
      if (Err != 0) KernelCopy = false;  // this block's rest and all later ones are read and written
      if (Err == 0 || Copied > 0) {
        N = static_cast<int32_t>(Copied);
        Written = true;
      }
    }
    if (!Written) N = src_->Read(Buffer.data(), Want);
    if (N <= 0) {
      // A source that ends before its size was read is no complete copy.
      const int64_t Code =
          N < 0 ? FirstCode(src_->LastError, GetLastError(), kFileCopyReadFailed) : kFileCopyReadFailed;
      const std::string Line = "Error " + Num(Code) + " reading " + srcPath_ + ": " + ErrorText(Code);
      if (!silent_) UserMessage(Line, false);
      WriteRunLogLine(Line);
      return Fail(TFailure::Read, Code);
    }
    if (WantDigest && WholeFileDigest) {
      MD5Update(Context, Buffer.data(), static_cast<uint32_t>(N));
    } else if (WantDigest) {
      ++Slice;
      CalcMD5(Buffer.data(), static_cast<uint32_t>(N), sliceDigests_->AccessData((Slice - 1) * 16, 16));
    }
    ShowStatusText(Done, Size, BlockSize);
    bool Cancel = progress_ && !progress_(source_, context_, Done, Size);
    if (!Cancel && processMessages_) DoProcessMessages();
    if (Cancel || Cancelled()) {
      CleanUp(TFailure::Cancel, false);
      WriteRunLogLine("Canceled copying " + WideToUtf8(source_) + " to " + WideToUtf8(dest_) + " (" + Num(Size) +
                      " Bytes)");
      return kFileCopyCancelled;
    }
    if (progressBar_ != nullptr) progressBar_->SetPosition(static_cast<int32_t>((Done + N / 2) * 100 / Size));

    if (target_ == TTarget::Compare) {
      SetLastError(0);
      const int32_t M = dst_->Read(Other.data(), N);
      if (M != N) {
        const int64_t Code = FirstCode(src_->LastError, GetLastError(), kFileCopyReadFailed);
        WriteRunLogLine("Comparison failed, read different number of bytes: " + Num(N) + "<>" + Num(M) +
                        ", result code: " + Num(Code));
        return Fail(TFailure::Compare, Code);
      }
      if (std::memcmp(Buffer.data(), Other.data(), static_cast<size_t>(N)) != 0)
        return Fail(TFailure::Compare, kFileCopyMismatch);
    } else if (target_ != TTarget::None && !Written) {
      if (const int64_t Code = WriteBlock(Buffer.data(), N, Done); Code != 0) {
        WriteRunLogLine("Error " + Num(Code) + " writing to " + dstPath_ + ": " + ErrorText(Code));
        return Fail(TFailure::Write, Code);
      }
    }
    // The final fsync then finds most of the file on disk already.
    if (target_ == TTarget::Beside) StartWriteback(beside_.Fd(), Done, N);
    Done += N;
    if (progressBar_ != nullptr) progressBar_->SetPosition(static_cast<int32_t>(Done * 100 / Size));
  }

  // 8.-10. Status, the replacement, the digest.
  if (const int64_t Code = Finish(); Code != 0) return Code;
  if (WantDigest && WholeFileDigest) {
    TMD5Digest Final;
    MD5Final(Final, Context);
    Digest->assign(Final.begin(), Final.end());
  }
  CleanUp(TFailure::Thrown, true);
  // A comparison copies nothing: its line says what it did.
  WriteRunLogLine((compare_ ? "Compared " + WideToUtf8(source_) + " with " : "Copied " + WideToUtf8(source_) + " to ") +
                  WideToUtf8(dest_) + " (" + Num(Size) + " Bytes)" + (compare_ ? ": the same" : ""));
  return 0;
}

}  // namespace

int64_t NxFileCopy(const WideString& Source, const WideString& Dest, bool Append, bool Silent, bool ProcessMessages,
                   TNxProgressBar* ProgressBar, bool Compare, const std::atomic<int32_t>* CancelFlag, int64_t SliceSize,
                   TDBByteArray* SliceDigests, int64_t* SizeOut, const FileCopyProgressFunction& Progress,
                   void* Context, bool WholeFileDigest, TMD5* Digest, int32_t OpenRetries) {
  TFileCopyRun Run(Source, Dest, Append, Silent, ProcessMessages, ProgressBar, Compare, CancelFlag, SliceDigests,
                   Progress, Context, OpenRetries);
  return Run.Run(SliceSize, SizeOut, WholeFileDigest, Digest);
}

int64_t NxCompareFiles(const WideString& Source, const WideString& Dest, bool Silent, bool ProcessMessages,
                       TNxProgressBar* ProgressBar, const std::atomic<int32_t>* CancelFlag,
                       const FileCopyProgressFunction& Progress, void* Context) {
  return NxFileCopy(Source, Dest, false, Silent, ProcessMessages, ProgressBar, true, CancelFlag, 0, nullptr, nullptr,
                    Progress, Context, false, nullptr, 8);
}

// ---------------------------------------------------------------------------
// MD5 helpers.

std::string MD5ToHex(const TMD5& Digest) {
  if (Digest.size() != 16) return "(n/a)";
  TMD5Digest Bytes;
  std::copy(Digest.begin(), Digest.end(), Bytes.begin());
  return MD5DigestToHex(Bytes);
}

TMD5 MD5FromHex(const std::string& Text) {
  if (Text.size() != 32) return {};
  TMD5 Result(16);
  for (size_t I = 0; I < 16; ++I) Result[I] = HexPairToByte(Text.substr(2 * I, 2));
  return Result;
}

bool MD5EqualsHex(const uint8_t* Digest, const std::string& Hex) {
  if (Digest == nullptr || Hex.size() != 32) return false;
  for (size_t I = 0; I < 16; ++I)
    if (HexPairToByte(Hex.substr(2 * I, 2)) != Digest[I]) return false;
  return true;
}

void CalcMD5(const void* Data, uint32_t Length, PMD5 Target) {
  if (Target == nullptr) throw SoftException("CalcMD5: PMD5 is nil");
  TMD5ContextX Context;
  MD5Init(Context);
  MD5Update(Context, Data, Length);
  TMD5Digest Digest;
  MD5Final(Digest, Context);
  std::memcpy(Target, Digest.data(), Digest.size());
}

int64_t CalcMD5SliceCount(int64_t Size, int64_t SliceSize) {
  if (SliceSize < kMinMD5SliceSize) throw SoftException("Error: CalcMD5SliceCount called with no slice size");
  return (Size + SliceSize - 1) / SliceSize;
}

std::string DumpBytesToTempFile(const std::string& Name, const std::string& Bytes) {
  return DumpHexToTempFile(Name, static_cast<int64_t>(Bytes.size()),
                           [&](int64_t I) { return static_cast<uint8_t>(Bytes[static_cast<size_t>(I)]); });
}
