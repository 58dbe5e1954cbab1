// Transfers of tNxFTPFolderTraverse: NxGetOrPut and its three entry points
// (attempts, reconnects, resume, a working name renamed into place, the size
// check, verification and the remote time), the size of one remote entry
// (TravGetFileSize), and the back-end's notices turned into the copier's
// progress, with the abort of a canceled transfer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/copy/SyncFileCopy.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SysUtilsW.h"
#include "filesystem/UiServices.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/BaseFolders.h"
#include "platform/CopyRange.h"
#include "platform/MainThread.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/SyncFTPTraverser_internal.h"

using namespace ftptrav;

namespace {

// A local path in the form the system calls take.
constexpr int64_t kResumeMinimum = 102400;
// A download may bring this much more than its listed size (the file may
// have grown since it was listed; the size check decides about it).
constexpr int64_t kDownloadSizeMargin = 65536;

// A download that brought more than its listed size: no resume cures it.
class ENxDownloadTooLong : public ENxFTPIncomplete {
 public:
  using ENxFTPIncomplete::ENxFTPIncomplete;
};

// The download target seen by a back-end: a write that would take the file
// past Limit bytes fails the transfer, so a server that sends more than it
// listed (or without end) never fills the disk.
class TCappedDownload : public TStream {
 public:
  TCappedDownload(TStream& InTarget, int64_t Listed)
      : target_(InTarget), listed_(Listed), limit_(Listed + kDownloadSizeMargin) {}
  int64_t Read(void* Buffer, int64_t Count) override { return target_.Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (Count > 0 && target_.Position() + Count > limit_)
      throw ENxDownloadTooLong("The server sent more than the " + std::to_string(listed_) +
                             " bytes listed for the file; the download was stopped");
    return target_.Write(Buffer, Count);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return target_.Seek(Offset, Origin); }
  int64_t GetSize() override { return target_.Size(); }
  void SetSize(int64_t NewSize) override { target_.SetSize(NewSize); }

 private:
  TStream& target_;
  int64_t listed_;
  int64_t limit_;
};

// Runs Call with Target, capped at Listed bytes when the size is known.
template <typename F>
void WithDownloadCap(TStream& Target, int64_t Listed, F&& Call) {
  if (Listed < 0) return Call(Target);
  TCappedDownload Capped(Target, Listed);
  Call(static_cast<TStream&>(Capped));
}
constexpr int64_t kProgressResumeStep = 60000;

std::string Disp(const WideString& Path) { return DisplayPathAnsi(Path); }
std::string Num(int64_t V) { return std::to_string(V); }

// The local file of a download. Its data goes to the disk while the
// transfer runs, kWritebackStep at a time, so that the data sync at its end
// (or its batch's) finds little left to write instead of all of it at once.
// Only this stream writes the file while it is open: it keeps the position
// and the size itself, so that the back-ends' many questions about them (and
// a truncation to the size the file has) cost no system call.
class TDownloadFile : public THandleStream {
 public:
  static constexpr int64_t kWritebackStep = int64_t{8} << 20;
  // Fd stands at the end of the file, Size bytes from its start.
  TDownloadFile(int Fd, int64_t Size) : THandleStream(Fd), pos_(Size), size_(Size) {}
  int64_t Write(const void* Buffer, int64_t Count) override {
    int64_t N = 0;
    try {
      N = THandleStream::Write(Buffer, Count);
    } catch (...) {
      Resync();
      throw;
    }
    pos_ += N;
    size_ = std::max(size_, pos_);
    if (N > 0 && (unstarted_ += N) >= kWritebackStep) {
      unstarted_ = 0;
      // Pages already on their way are skipped: the whole file costs no more.
      StartWriteback(Handle(), 0, 0);
    }
    return N;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t Target = Offset + (Origin == soBeginning ? 0 : Origin == soCurrent ? pos_ : size_);
    if (Target == pos_) return pos_;
    // A position before the start fails as the system fails it.
    pos_ = THandleStream::Seek(Target, soBeginning);
    return pos_;
  }
  int64_t GetSize() override { return size_; }
  void SetSize(int64_t NewSize) override {
    if (NewSize == size_) return;
    THandleStream::SetSize(NewSize);
    size_ = NewSize;
  }

 private:
  // After a failed write the descriptor's own position and size count (a
  // descriptor that cannot tell them leaves the write's failure to report).
  void Resync() {
    try {
      pos_ = THandleStream::Seek(0, soCurrent);
      size_ = THandleStream::GetSize();
    } catch (const std::exception&) {
    }
  }
  int64_t pos_ = 0;
  int64_t size_ = 0;
  int64_t unstarted_ = 0;
};

// The local file of a download, opened for writing. A fresh one is made
// only by this call (O_EXCL|O_NOFOLLOW, 0600): whatever stands at its name
// (a file an earlier attempt left, or anything another user put there) is
// removed first, never written through; a resumed one is appended to, and
// only when it is a regular file of our own with one name.
std::unique_ptr<THandleStream> OpenDownloadTarget(const WideString& Name, bool Resume) {
  const std::string Path = SysPathUTF8(Name);
  PosixFd Fd;
  int Err;
  if (Resume) {
    struct stat St;
    Err = OpenOwnFile(Path, O_WRONLY, Fd, St);
  } else {
    constexpr int kFresh = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    Err = OpenFile(Path, kFresh, 0600, Fd);
    if (Err == EEXIST && (Err = RemoveFile(Path)) == 0) Err = OpenFile(Path, kFresh, 0600, Fd);
  }
  if (Err != 0) throw ENxFTPError("CANNOT OPEN DESTINATION FILE: " + Disp(Name) + ": " + ErrnoText(Err));
  int64_t Size = 0;
  if (Resume) {
    Size = SeekFd(Fd.Get(), 0, SEEK_END);
    if (Size < 0) throw ENxFTPError("CANNOT OPEN DESTINATION FILE: " + Disp(Name) + ": " + ErrnoText(errno));
  }
  return std::make_unique<TDownloadFile>(Fd.Release(), Size);
}

// Compares two local files byte for byte: 0 equal, 32767 different, 32766
// canceled, else the errno of a failed read.
int32_t CompareFileContents(const WideString& A, const WideString& B, tSyncProfileRun* Profile) {
  PosixFd OpenA, OpenB;
  if (const int Err = OpenRead(SysPathUTF8(A), OpenA); Err != 0) return Err;
  if (const int Err = OpenRead(SysPathUTF8(B), OpenB); Err != 0) return Err;
  const int Fa = OpenA.Get(), Fb = OpenB.Get();
  std::vector<char> Ba(1 << 20), Bb(1 << 20);
  int32_t Result = 0;
  for (;;) {
    if (Profile && Profile->CheckCanceled(true, true)) {
      Result = 32766;
      break;
    }
    const ssize_t Na = ::read(Fa, Ba.data(), Ba.size());
    if (Na < 0) {
      Result = errno;
      break;
    }
    size_t Got = 0;
    while (Got < static_cast<size_t>(Na)) {
      const ssize_t Nb = ::read(Fb, Bb.data() + Got, static_cast<size_t>(Na) - Got);
      if (Nb < 0) {
        Result = errno;
        break;
      }
      if (Nb == 0) break;
      Got += static_cast<size_t>(Nb);
    }
    if (Result != 0) break;
    if (Got != static_cast<size_t>(Na) || std::memcmp(Ba.data(), Bb.data(), Got) != 0) {
      Result = 32767;
      break;
    }
    if (Na == 0) {
      char Extra = 0;
      if (::read(Fb, &Extra, 1) > 0) Result = 32767;
      break;
    }
  }
  return Result;
}

// A local working file says which version of the remote file it holds by
// its own modification time: the listed remote time, to the 100 ns, set
// once its data is on disk (after each try, complete or not). The working
// name tells only the size and the second; a file whose time differs (one
// left by a download that was killed while writing, one made by anything
// else, or one of another version listed within the same second) is never
// resumed or taken whole. A source without a time leaves no mark.
bool HasMarkTime(int64_t SourceTime) { return (static_cast<uint64_t>(SourceTime) >> 32) != 0; }

void MarkWorkingFile(int Fd, int64_t SourceTime) {
  if (!HasMarkTime(SourceTime)) return;
  const timespec Time = FileTimeToTimespec(SourceTime);
  const timespec Times[2] = {Time, Time};
  (void)SetItemTimes(Fd, Times);
}

// The size of the working file Name when it carries the mark of
// SourceTime; -1 when it is missing or unmarked. Only a regular file of our
// own with one name is looked at: anything else at the working name (a link,
// another user's file, a second name of some file) is removed, and when it
// cannot be, the item fails.
int64_t MarkedWorkingSize(const WideString& Name, int64_t SourceTime) {
  const std::string Path = SysPathUTF8(Name);
  PosixFd Fd;
  struct stat St;
  const int Err = OpenOwnFile(Path, O_RDONLY, Fd, St);
  if (Err == ENOENT) return -1;
  if (Err != 0) {
    ThreadLog("The item at the working name " + Disp(Name) +
              " is not a working file of this run; it is removed and the download starts afresh");
    const int RemoveErr = RemovePath(Path);
    if (RemoveErr != 0 && RemoveErr != ENOENT)
      throw ENxFTPError("Cannot remove " + Disp(Name) + ": " + ErrnoText(RemoveErr));
    return -1;
  }
  if (!HasMarkTime(SourceTime)) return -1;
  if (FileTimeFromTimespec(St.st_mtim) != SourceTime) {
    ThreadLog("The working file " + Disp(Name) + " was not left for this version of the source; starting over");
    return -1;
  }
  return St.st_size;
}

// Data to disk, the working file marked (Mark: the source time, 0 for
// none), then closed; raises when the data or the close fails.
void FinishDownloadTarget(THandleStream& Stream, const WideString& Name, int64_t Mark) {
  if (::fdatasync(Stream.Handle()) != 0)
    throw ENxFTPError("Writing " + Disp(Name) + " failed: " + std::string(std::strerror(errno)));
  MarkWorkingFile(Stream.Handle(), Mark);
  if (!Stream.Close()) throw ENxFTPError("Writing " + Disp(Name) + " failed: " + std::string(std::strerror(errno)));
}

}  // namespace

// The state of one NxGetOrPut call, shared by its nested steps.
struct tNxFTPFolderTraverse::TTransferCall {
  tNxFTPFolderTraverse& T;
  // The parameters.
  WideString SourceName;
  TStream* Stream = nullptr;
  bool Upload = false;
  int64_t ExpectedSize = -1;
  bool ReplaceViaBackup = false;
  bool Verify = false;
  bool RetryOnVerifyFailure = false;
  WideString DestinationName;
  bool Resume = false;
  bool UseTempName = false;
  int64_t KnownPartialSize = -1;
  const int64_t* SourceTime = nullptr;
  const int64_t* SecondTime = nullptr;
  bool WantRemoteInfo = false;
  // The attempt state.
  int32_t Attempt = 0;
  bool OK = false;
  bool Verbose = false;
  std::unique_ptr<TStream> OwnedStream;
  int64_t SourceSize = -1;
  int64_t DestSize = -1;
  WideString FinalName;
  WideString WrittenName;
  bool TempNameUsed = false;
  bool ResumeThisTry = false;
  bool ResumeSupported = false;
  int64_t ResumeOffset = 0;
  int64_t LastProgress = -1;
  // The tries of this transfer that failed without moving it on (a try
  // that moved it is resumed and not counted), in all: the back-end's
  // calls, a reconnect before one, the tries the size check refused. At
  // most RetryLimit() + 1 of them.
  int32_t Restarts = 0;
  int64_t ServerTime = 0;
  bool CoreSucceeded = false;
  bool CoreRetry = false;
  // A download of this call opened its local file (what it holds is this
  // call's).
  bool LocalWritten = false;
  // A finished download's working file left open for the copier's batch
  // of durable renames (its data not yet synced).
  std::unique_ptr<THandleStream> Held;

  explicit TTransferCall(tNxFTPFolderTraverse& Owner) : T(Owner) {}

  bool Canceled() const { return T.Profile && T.Profile->CheckCanceled(true, true); }
  [[noreturn]] void RaiseCanceled() const { throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled())); }
  void Log(const std::string& Line) const { RunLogLine(T.Profile, Line); }
  std::string Encoded(const WideString& Name) const { return T.EncodeRemoteName(Name); }
  // The server path of a remote name, made absolute below the base path.
  WideString RemotePath(const WideString& Name) const { return T.GetAbsoluteRemotePath(Name); }

  void Run();
  void CoreAction();
  bool CalcCanRetryNow();
  int64_t GetDestFileSize(bool WantTime);
  void SizeCheck();
  void RenameIntoPlace(int32_t Try);
  bool SetRemoteFileTime(const WideString& Name, int64_t ModTime, int64_t Second);
  // From the destination's time just read back (T.LastEntryTime): whether
  // the server lists SetTime, the time it was given (T.SetTimesListed).
  void NoteWhetherTheSetTimeIsListed(int64_t SetTime);
  void VerifyCopy();
  void BackEndCall();
  // Holds the copier's data turn while the back-end moves the data: taken
  // once the local side is ready, given back as soon as the data has gone
  // (checks, retries and the rename into place go without it). A run
  // canceled while the turn was awaited moves nothing.
  struct TDataTurn {
    TFileCopyClass* Copier;
    explicit TDataTurn(const TTransferCall& Call) : Copier(Call.T.TransferCopier) {
      if (!Copier) return;
      Copier->TakeDataTurn();
      if (!Call.Canceled()) return;
      Copier->EndDataTurn();
      Call.RaiseCanceled();
    }
    ~TDataTurn() {
      if (Copier) Copier->EndDataTurn();
    }
    TDataTurn(const TDataTurn&) = delete;
    TDataTurn& operator=(const TDataTurn&) = delete;
  };
  // The decision after a failed back-end call: true to try again now.
  bool HandleFailure(const std::exception& E);
  // One reconnect, quietly (a cancel raises): the next try meets a failure.
  void ReconnectOnce(const char* Why);
  // A failed check or reconnect E, logged after Prefix; a cancel raises.
  void ConnectionTrouble(const std::exception& E, const char* Prefix);
};

// ---------------------------------------------------------------------------
// Entry points

void tNxFTPFolderTraverse::NxGetOrPut(const WideString& SourceName, TStream* Stream, bool Upload,
                                      int64_t ExpectedSize, bool ReplaceViaBackup, bool Verify,
                                      bool RetryOnVerifyFailure, const WideString& DestinationName, bool Resume,
                                      bool UseTempName, int64_t KnownPartialSize, const int64_t* SourceTime,
                                      const int64_t* SecondTime, bool WantRemoteInfo) {
  TTransferCall C(*this);
  C.SourceName = SourceName;
  C.Stream = Stream;
  C.Upload = Upload;
  C.ExpectedSize = ExpectedSize;
  C.ReplaceViaBackup = ReplaceViaBackup;
  C.Verify = Verify;
  C.RetryOnVerifyFailure = RetryOnVerifyFailure;
  C.DestinationName = DestinationName;
  C.Resume = Resume;
  C.UseTempName = UseTempName;
  C.KnownPartialSize = KnownPartialSize;
  C.SourceTime = SourceTime;
  C.SecondTime = SecondTime;
  C.WantRemoteInfo = WantRemoteInfo;
  CheckPoint(std::string("NxGetOrPut"));
  try {
    C.Run();
  } catch (const std::exception& E) {
    CheckPoint(std::string("NxGetOrPutEX:") + E.what());
    throw;
  }
  CheckPoint(std::string("NxGetOurPutX"));
}

namespace {
// Sets the traverser's copier for the duration of a call.
struct TCopierScope {
  TFileCopyClass*& Field;
  TCopierScope(TFileCopyClass*& F, TFileCopyClass* Copier) : Field(F) { Field = Copier; }
  ~TCopierScope() { Field = nullptr; }
};
}  // namespace

void tNxFTPFolderTraverse::NxPut(const WideString& LocalName, TStream* Stream, int64_t ExpectedSize,
                                 bool ReplaceViaBackup, bool Verify, bool RetryOnVerifyFailure, TFileCopyClass* Copier,
                                 const WideString& RemoteName, bool Resume, bool UseTempName, int64_t KnownPartialSize,
                                 const int64_t* SourceTime, const int64_t* SecondTime, bool WantRemoteInfo) {
  TCopierScope Scope(TransferCopier, Copier);
  NxGetOrPut(LocalName, Stream, true, ExpectedSize, ReplaceViaBackup, Verify, RetryOnVerifyFailure, RemoteName, Resume,
             UseTempName, KnownPartialSize, SourceTime, SecondTime, WantRemoteInfo);
}

void tNxFTPFolderTraverse::NxGet(const WideString& RemoteName, const WideString& LocalName, int64_t ExpectedSize,
                                 bool Verify, bool RetryOnVerifyFailure, TFileCopyClass* Copier, bool Resume,
                                 bool UseTempName, int64_t KnownPartialSize, const int64_t* SourceTime,
                                 const int64_t* SecondTime) {
  TCopierScope Scope(TransferCopier, Copier);
  NxGetOrPut(RemoteName, nullptr, false, ExpectedSize, false, Verify, RetryOnVerifyFailure, LocalName, Resume,
             UseTempName, KnownPartialSize, SourceTime, SecondTime, false);
}

void tNxFTPFolderTraverse::NxGetToStream(const WideString& RemoteName, TStream& Stream, int64_t ExpectedSize,
                                         bool Verify, bool RetryOnVerifyFailure, TFileCopyClass* Copier, bool Resume,
                                         bool UseTempName, int64_t KnownPartialSize, const int64_t* SourceTime,
                                         const int64_t* SecondTime) {
  TCopierScope Scope(TransferCopier, Copier);
  NxGetOrPut(RemoteName, &Stream, false, ExpectedSize, false, Verify, RetryOnVerifyFailure, {}, Resume, UseTempName,
             KnownPartialSize, SourceTime, SecondTime, false);
}

void tNxFTPFolderTraverse::ReconnectQuietly() {
  try {
    ReconnectWithRetries();
  } catch (const std::exception& E) {
    ThreadLog(std::string("Reconnect after a transfer failed: ") + E.what());
  }
}

// ---------------------------------------------------------------------------
// NxGetOrPut

void tNxFTPFolderTraverse::TTransferCall::Run() {
  T.TransferStart = 0;
  T.BackEnd->SetTimeout(FTPTimeout.load() * 1000);
  SourceSize = ExpectedSize;
  if (Upload && !Stream) {
    if (SourceName.empty()) throw ENxFTPError("FTP->NxPut: incorrect parameters");
    OwnedStream = std::make_unique<TTnTFileStream>(
        SourceName, static_cast<uint16_t>(fmOpenRead | (T.ExclusiveAccess ? fmShareExclusive : fmShareDenyNone)));
    Stream = OwnedStream.get();
  }
  if (Upload) {
    Stream->SetPosition(0);
    SourceSize = Stream->Size();
  }
  if (!Stream && (Upload ? SourceName : DestinationName).empty())
    throw ENxFTPError("FTP->NxPut: incorrect parameters");
  if (!Upload && Stream && UseTempName) UseTempName = false;  // a caller's stream has no name

  // An upload that writes the file's own name (a server that replaces in
  // place, a file without a working name) keeps the old file as an older
  // version first, where the profile keeps them; a failure raises and the
  // old file stays as it was.
  if (Upload && T.TransferCopier && T.TransferCopier->KeepsOlderVersion() &&
      (!UseTempName || SourceSize <= 0 || SourceTime == nullptr || T.BackEnd->UploadsReplaceInPlace()))
    T.TransferCopier->HandleExistingDestForTraverser();
  const int32_t Retries = T.RetryLimit();
  for (;;) {
    ++Attempt;
    if (Attempt > 1) {
      Verbose = true;
      const std::string Line = "Attempt #" + Num(Attempt) + (Upload ? " uploading " : " downloading ") +
                               Disp(SourceName) + (Upload ? " to " : " from ") + Disp(DestinationName) + ".";
      Log(Line);
      ThreadLog(Line);
    }
    CoreAction();
    OK = !Canceled();
    if (!OK) {
      Log("Transfer canceled around " + SizeToTextOrUnknown(T.BytesDone, false, 0) + " (" + Disp(SourceName) + ")");
      RaiseCanceled();
    }
    const bool SizeFlagOff = (T.Settings.Flags & 0x0002) != 0;
    if (OK && (T.BackEnd->CheckSizeAfterTransfer() || ResumeOffset > 0) && !Verify && !T.VMSPathMode &&
        !(SizeFlagOff && !UseTempName && ResumeOffset == 0) && !TempNameUsed && !T.Settings.ASCII)
      SizeCheck();
    if (OK || Canceled()) break;
    // A try whose result the size check refused counts as one.
    if (++Restarts > Retries) break;
  }

  if (OK) {
    if (UseTempName || TempNameUsed) {
      for (int32_t Try = 0; Try <= Retries; ++Try) {
        OK = true;
        RenameIntoPlace(Try);
        if (OK) break;
        for (int32_t I = 0; I < (Try + 1) * 10; ++I) {
          SleepMs(100);
          if (MainThread().IsMainThread() && T.Profile) T.Profile->ProcMsg();
        }
        if (Try < Retries) ThreadLogTimed("Retrying to rename the uploaded file");
      }
    }
    if (OK && Upload && SourceTime && T.CanSetTimestamp(false)) {
      const bool Set = SetRemoteFileTime(FinalName, *SourceTime, SecondTime ? *SecondTime : *SourceTime);
      T.LastEntryTime = 0;
      T.LastEntrySize = 0;
      // A server may take a time and still list its own: the first time set
      // on this connection is read back. A file whose time was not set has
      // the server's, which the caller then reads below.
      if (!Set || T.SetTimesListed < 0) {
        WrittenName = FinalName;
        T.LastEntrySize = GetDestFileSize(true);
        if (Set) NoteWhetherTheSetTimeIsListed(*SourceTime);
      }
    }
    if (OK && ServerTime != 0) T.LastEntryTime = ServerTime;
    if (OK && (static_cast<uint64_t>(T.LastEntryTime) >> 32) == 0 && WantRemoteInfo) {
      WrittenName = FinalName;
      T.LastEntrySize = GetDestFileSize(true);
    }
  }
  if (OK && Verify && SourceSize > 0 && T.Profile && T.TransferCopier &&
      !(Upload ? SourceName : DestinationName).empty() && !(Upload ? DestinationName : SourceName).empty())
    VerifyCopy();
  ThreadLogTimed(std::string("End of NxGetOrPut, OK=") + (OK ? "TRUE" : "FALSE"));
  if (!OK) throw ENxFTPError("Transfer error");
}

void tNxFTPFolderTraverse::TTransferCall::SizeCheck() {
  const int32_t Retries = T.RetryLimit();
  DestSize = GetDestFileSize(WantRemoteInfo);
  if ((SourceSize == 0 || DestSize < 0) && Canceled()) RaiseCanceled();
  if (DestSize < 0) {
    OK = false;
    return;
  }
  if (SourceSize <= 0) return;
  const std::string Sizes = "dest size=" + Num(DestSize) + ", src size=" + Num(SourceSize);
  if (DestSize > SourceSize) {
    const std::string Line = "Copied file too big on dest (" + Num(DestSize) + ">" + Num(SourceSize) + ") - deleting:";
    Log(Line + "\r\n" + Disp(WrittenName));
    ThreadLog(Line);
    ReconnectOnce("after Copied file too big on dest");
    try {
      if (Upload)
        T.BackEnd->DeleteFile(Encoded(RemotePath(WrittenName)));
      else if (!Stream)
        (void)DeleteFileW(WrittenName);
      else
        Stream->SetSize(0);
    } catch (const std::exception&) {
    }
    if (Restarts + 1 < Retries && !InTimezoneCheck) {
      Log("Retrying because Transfer error, " + Sizes);
      OK = false;
      Resume = false;
      KnownPartialSize = 0;
      return;
    }
    Log("Transfer error, " + Sizes + "\r\n" + Disp(WrittenName));
    throw ENxFTPIncomplete("Transfer error, " + Sizes);
  }
  if (DestSize < SourceSize) {
    if (Canceled()) RaiseCanceled();
    for (int32_t Look = 0; Look < 2 && DestSize != SourceSize; ++Look) {
      if (MainThread().IsMainThread() && T.Profile) T.Profile->ProcMsg();
      SleepMs(250);
      if (Look == 1) ReconnectOnce("during dest size checking");
      SleepMs(250);
      DestSize = GetDestFileSize(WantRemoteInfo);
    }
    if (DestSize != SourceSize) {
      const std::string Now = "dest size=" + Num(DestSize) + ", src size=" + Num(SourceSize);
      Log("Transfer incomplete, " + Now + "\r\n" + Disp(WrittenName));
      if (Restarts + 1 < Retries && !InTimezoneCheck) {
        OK = false;
        Resume = true;
        Log("Retrying.");
        return;
      }
      throw ENxFTPIncomplete("Transfer incomplete, " + Now);
    }
  }
  if (Verbose)
    Log("Copied file size verified: dest size=" + Num(DestSize) + ", src size=" + Num(SourceSize) + "\r\n" +
        Disp(WrittenName));
}

// ---------------------------------------------------------------------------
// One attempt

void tNxFTPFolderTraverse::TTransferCall::CoreAction() {
  // A download the size check sends back again resumes what it holds.
  if (Held && SourceTime && ::fdatasync(Held->Handle()) == 0) MarkWorkingFile(Held->Handle(), *SourceTime);
  Held.reset();
  T.LastStoredName.clear();
  T.LastEntryTime = 0;
  T.LastEntrySize = 0;
  T.ProgressPercent = 0;
  T.ResumeBase = 0;
  ResumeOffset = 0;
  LastProgress = -1;
  ResumeThisTry = Resume;
  TempNameUsed = false;
  ResumeSupported = T.BackEnd->SupportsResume();
  for (bool FirstTry = Attempt == 1;; FirstTry = false) {
    T.TransferRunning = false;
    const WideString Dest = Upload ? RemotePath(DestinationName) : DestinationName;
    ThreadLogTimed("NxGetOrPut/CoreAction: " + Disp(SourceName) + "->" + Disp(Dest) + " APut=" +
                   (Upload ? "TRUE" : "FALSE") + " Resume=" + (ResumeThisTry ? "TRUE" : "FALSE"));
    CoreSucceeded = false;
    CoreRetry = false;
    FinalName = WrittenName = Dest;
    WideString Target = Dest;
    T.BytesDone = 0;
    if (!Upload && UseTempName && SourceSize < 0)
      SourceSize = T.TravGetFileSize(RemotePath(SourceName), false, false, true, 1, 0);
    if (SourceSize <= 0 || SourceTime == nullptr || (Upload && T.BackEnd->UploadsReplaceInPlace()))
      UseTempName = false;
    T.TempNameTransfer = UseTempName;
    if (UseTempName) {
      Target = MakeIncompleteFileName(Dest, *SourceTime, SourceSize);
      // A local working file is trusted by its mark alone, never by a size
      // the caller knows.
      const bool Known = Upload && KnownPartialSize >= 0 && KnownPartialSize <= SourceSize;
      const auto Query = [&] {
        return Upload ? T.WorkingFileSize(Target, FirstTry) : MarkedWorkingSize(Target, *SourceTime);
      };
      int64_t Existing = Known ? KnownPartialSize : Query();
      if (Existing == SourceSize && (!Known || Query() == SourceSize)) {
        if (!Upload) Log("Resumed from a working file: " + Disp(Target) + " holds all of " + Disp(SourceName));
        WrittenName = Target;
        TempNameUsed = true;
        CoreSucceeded = true;
        T.BytesDone = SourceSize;
        break;
      }
      ResumeThisTry = Existing > kResumeMinimum && Existing < SourceSize && T.HasOptionalFeature1() && ResumeSupported;
      if (ResumeThisTry) T.BytesDone = Existing;
    } else if (Upload && ResumeThisTry) {
      const int64_t Existing = T.TravGetFileSize(WrittenName, false, false, true, T.RetryLimit(), 0);
      if (SourceSize > 0 && Existing == SourceSize && T.BytesDone == SourceSize) {
        CoreSucceeded = true;
        break;
      }
      if (SourceSize > 0 && (Existing >= SourceSize || T.BytesDone >= SourceSize)) {
        ResumeThisTry = false;
        ++Restarts;
      } else {
        ResumeThisTry = Existing > 0 && Existing < SourceSize;
        if (ResumeThisTry) T.BytesDone = Existing;
      }
    } else if (!Upload && ResumeThisTry && !Stream) {
      // Without a working name only what this call wrote is resumed: a
      // file found at the final name is the old one.
      const int64_t Existing = LocalWritten ? GetFileSizeW(Target) : -1;
      ResumeThisTry = Existing > 0 && (SourceSize < 0 || Existing < SourceSize);
      if (ResumeThisTry) T.BytesDone = Existing;
    } else if (!Upload && ResumeThisTry && Stream) {
      T.BytesDone = Stream->Size();
    }
    KnownPartialSize = -1;
    if (!ResumeThisTry) {
      T.ProgressPercent = 0;
      T.ResumeBase = 0;
      T.TransferStart = 0;
    } else {
      ResumeOffset = T.BytesDone;
      T.ResumeBase = ResumeOffset;
      T.TransferStart = ResumeOffset;
      Log("Resuming from " + SizeToTextOrUnknown(T.TransferStart, false, 0) + " (" + Disp(SourceName) + ")");
    }
    WrittenName = Target;
    T.TransferRunning = true;
    ServerTime = 0;
    try {
      BackEndCall();
      T.TransferRunning = false;
      if (Upload) T.LastStoredName = WrittenName;
      CoreSucceeded = true;
    } catch (const std::exception& E) {
      T.TransferRunning = false;
      CoreRetry = HandleFailure(E);
      if (!CoreRetry && !CoreSucceeded) throw;
    }
    if (ResumeThisTry) T.ResumeBase = T.BytesDone;
    if (CoreSucceeded || !CoreRetry) break;
  }
  T.ResumeBase = 0;
}

void tNxFTPFolderTraverse::TTransferCall::BackEndCall() {
  if (Upload) {
    const TDataTurn Turn(*this);
    int64_t Mod = SourceTime ? *SourceTime : 0;
    int64_t Second = SecondTime ? *SecondTime : Mod;
    T.BackEnd->FTPPut(*Stream, Mod, Second, Encoded(WrittenName), SourceSize, ResumeThisTry ? ResumeOffset : 0,
                      ServerTime);
    return;
  }
  const std::string Source = Encoded(RemotePath(SourceName));
  const auto Get = [&](TStream& Target) {
    struct Listed {
      TdmSyncFTP_Base& B;
      ~Listed() { B.ListedDownloadSize = -1; }
    } Reset{*T.BackEnd};
    T.BackEnd->ListedDownloadSize = SourceSize;
    const TDataTurn Turn(*this);
    T.BackEnd->FTPGetToStream(Source, Target, ResumeThisTry);
  };
  if (Stream) {
    if (!ResumeThisTry) Stream->SetSize(0);
    WithDownloadCap(*Stream, SourceSize, Get);
    return;
  }
  // A local working file is made by this download alone; the final name is
  // never written directly when a working name is in use.
  std::unique_ptr<THandleStream> File = OpenDownloadTarget(WrittenName, ResumeThisTry);
  LocalWritten = true;
  const int64_t Mark = UseTempName ? *SourceTime : 0;
  try {
    WithDownloadCap(*File, SourceSize, Get);
  } catch (...) {
    // What arrived is kept for a resume, marked once it is on disk.
    if (Mark != 0 && ::fdatasync(File->Handle()) == 0) MarkWorkingFile(File->Handle(), Mark);
    throw;
  }
  // The copier's batch syncs the data once for many files, before the rename.
  if (UseTempName && T.TransferCopier && T.TransferCopier->DownloadSettlesInBatch(FinalName)) {
    Held = std::move(File);
    return;
  }
  FinishDownloadTarget(*File, WrittenName, Mark);
}

bool tNxFTPFolderTraverse::TTransferCall::HandleFailure(const std::exception& E) {
  const std::string Message = E.what();
  const auto* F = dynamic_cast<const ENxFTPError*>(&E);
  const int32_t Reply = F ? F->ReplyCode : 0;
  const bool OutOfWindow = T.Profile && T.Profile->IsOutOfTimeWindow(true);
  if (dynamic_cast<const ENxFTPCanceled*>(&E)) throw;
  if (dynamic_cast<const ENxDownloadTooLong*>(&E)) ResumeSupported = ResumeThisTry = false;
  if (dynamic_cast<const ENxFTPAllocationExceeded*>(&E)) {
    Verbose = true;
    if (!Canceled() && RemoteErrorLogging.load()) Log(T.ErrorLine(Message));
    throw;
  }
  if (T.Profile) {
    Verbose = true;
    if (OutOfWindow)
      Log("End of Time Window reached.");
    else if (RemoteErrorLogging.load() && !Canceled())
      Log(T.ErrorLine(Message));
    if (OutOfWindow || Canceled()) RaiseCanceled();
  }
  // The connection is checked before any retry; one lost to a socket error
  // is made again by the retry (CalcCanRetryNow), where it is counted.
  if (dynamic_cast<const ENxFTPSocketError*>(&E)) {
    T.Disconnect();
  } else {
    try {
      T.CheckConnection();
    } catch (const std::exception& C) {
      ConnectionTrouble(C, "Exception checking the connection: ");
    }
  }
  // Failures that no retry cures: by class and reply code; the text only
  // without the names of the transfer (a name may hold any words).
  const WideString Named = Upload ? WrittenName : RemotePath(SourceName);
  if (T.IsFatalError(E, Named) || IsAccessDeniedError(Message)) {
    // A refused resume is not fatal: the next try starts from byte 0.
    if (!(ResumeThisTry && (Reply == 500 || Reply == 501 || Reply == 502 || Reply == 504 || Reply == 554)))
      throw;
  }
  if (ResumeThisTry && (Reply == 500 || Reply == 501 || Reply == 502 || Reply == 504 || Reply == 554)) {
    ResumeSupported = false;
    ResumeThisTry = false;
    ++Restarts;
    return true;
  }
  return CalcCanRetryNow();
}

bool tNxFTPFolderTraverse::TTransferCall::CalcCanRetryNow() {
  if (InTimezoneCheck) return false;
  // The failed try counts unless it moved the transfer on (it is resumed).
  const bool Moved =
      ResumeSupported && ResumeOffset + kProgressResumeStep < T.BytesDone && T.BytesDone > LastProgress;
  if (!Moved) {
    if (++Restarts > T.RetryLimit()) {
      ThreadLog("CalcCanRetryNow Result: FALSE");
      return false;
    }
    T.WaitSteps(std::min(Restarts, 10) * 4);
  }
  // The next try begins with the connection: each reconnect that fails is
  // one of the tries.
  while (!T.BackEnd->FTPConnected()) {
    ThreadLog("CalcCanRetryNow: not dmSyncFTP.FTPConnected");
    try {
      T.Reconnect();
    } catch (const std::exception& E) {
      ConnectionTrouble(E, "CalcCanRetryNow: Exception reconnecting: ");
      if (T.ServerGivenUp || ++Restarts > T.RetryLimit()) return false;
      T.WaitSteps(std::min(Restarts, 10) * 4);
    }
  }
  if (Moved) {
    ResumeThisTry = true;
    LastProgress = T.BytesDone;
  }
  ThreadLog("CalcCanRetryNow Result: TRUE");
  return true;
}

void tNxFTPFolderTraverse::TTransferCall::ReconnectOnce(const char* Why) {
  ThreadLog(std::string("Reconnecting ") + Why);
  try {
    T.Reconnect();
  } catch (const std::exception& E) {
    ConnectionTrouble(E, "Exception reconnecting: ");
  }
}

void tNxFTPFolderTraverse::TTransferCall::ConnectionTrouble(const std::exception& E, const char* Prefix) {
  if (dynamic_cast<const ENxFTPCanceled*>(&E)) throw;
  ThreadLog(Prefix + std::string(E.what()));
  Log(Prefix + std::string(E.what()));
}

int64_t tNxFTPFolderTraverse::TTransferCall::GetDestFileSize(bool WantTime) {
  ThreadLogTimed("NxGetOrPut/GetDestFileSize: " + Disp(WrittenName));
  int64_t Result = -1;
  try {
    if (Upload)
      Result = T.TravGetFileSize(WrittenName, WantTime, false, true, T.RetryLimit(), 0);
    else if (Stream)
      Result = Stream->Size();
    else
      Result = GetFileSizeW(WrittenName);
  } catch (const std::exception& E) {
    const std::string Line = "NxGetOrPut/GetDestFileSize: " + Disp(WrittenName) + ", exception " + E.what();
    ThreadLogTimed(Line);
    Log(Line);
    Result = -1;
  }
  ThreadLogTimed("NxGetOrPut/GetDestFileSize: " + Disp(WrittenName) + ", Result=" + Num(Result));
  return Result;
}

// ---------------------------------------------------------------------------
// The rename into place. The old file stays until the new one holds its name.

void tNxFTPFolderTraverse::TTransferCall::RenameIntoPlace(int32_t Try) {
  if (T.TransferCopier && Try % 2 == 0) {
    // An older version that should be kept and was not fails the upload
    // here, before the old file is replaced (the error passes on).
    const bool MustKeep = T.TransferCopier->KeepsOlderVersion();
    try {
      T.TransferCopier->HandleExistingDestForTraverser();
      ReplaceViaBackup = false;
    } catch (const std::exception&) {
      if (MustKeep) {
        // The old file stays as it was, and the upload that was to replace
        // it goes: a failed replacement leaves no working file behind.
        if (Upload && WrittenName != FinalName) {
          try {
            T.BackEnd->DeleteFile(Encoded(RemotePath(WrittenName)));
          } catch (const std::exception& E) {
            Log("Could not delete the uploaded working file " + Disp(WrittenName) + ": " + E.what());
          }
        }
        throw;
      }
    }
  }
  if (Upload) {
    const std::string Written = Encoded(ExtractFileNameW(WrittenName));
    const std::string Final = Encoded(ExtractFileNameW(FinalName));
    bool BakMade = false;
    try {
      // The working file lies beside the final name: work in its folder.
      WideString Folder = WrittenName;
      T.ChangeDirIfPathContainsOne(Folder, true);
      // A server that renames over a file in one step replaces the old one
      // with no moment in which neither stands at the name; a refusal takes
      // the route below.
      bool Replaced = false;
      try {
        Replaced = T.BackEnd->ReplaceFile(Written, Final);
      } catch (const std::exception& E) {
        ThreadLogTimed(std::string("Replacing rename refused: ") + E.what());
        ReplaceViaBackup = true;
      }
      if (!Replaced && !ReplaceViaBackup) {
        try {
          T.BackEnd->RenameFile(Written, Final);
          Replaced = true;
        } catch (const std::exception&) {
        }
      }
      if (!Replaced) {
        // A server that will not rename over a file: the old one goes aside
        // to ".bak" (a ".bak" final name goes aside to ".bak.bak"), comes
        // back on any failure, and is deleted once the new one is in place.
        const std::string Bak = Final + ".bak";
        try {
          T.BackEnd->RenameFile(Final, Bak);
          BakMade = true;
        } catch (const std::exception&) {
        }
        T.BackEnd->RenameFile(Written, Final);
        if (BakMade) {
          try {
            T.BackEnd->DeleteFile(Bak);
          } catch (const std::exception&) {
          }
          BakMade = false;
        }
      }
      if (T.TransferCopier) T.TransferCopier->ReplaceStoredTempName(ExtractFileNameW(WrittenName));
      DestinationName = FinalName;
      WrittenName = FinalName;
    } catch (const std::exception& E) {
      OK = false;
      if (BakMade) {
        try {
          T.BackEnd->RenameFile(Final + ".bak", Final);
        } catch (const std::exception&) {
        }
      }
      const std::string Line = "Renaming failed: " + Disp(WrittenName) + " to " + Disp(FinalName);
      Log(std::string("Exception ") + E.what());
      Log(Line);
      ThreadLogTimed(std::string("Exception ") + E.what());
      ThreadLogTimed(Line);
    }
    return;
  }
  if (Stream) return;  // a caller's stream is renamed by nobody
  if (Held) {
    // The batch syncs, then renames; the copier records the file after it.
    // A file the copier cannot take is synced here (a failure raises: the
    // file is never renamed unsynced).
    const int64_t Bytes = Held->Size();
    PosixFd Fd = Held->TakeHandle();
    Held.reset();
    if (T.TransferCopier && T.TransferCopier->SettleDownloadInBatch(Fd, WrittenName, Bytes)) {
      WrittenName = FinalName;
      return;
    }
    THandleStream Own(Fd.Release());
    FinishDownloadTarget(Own, WrittenName, SourceTime ? *SourceTime : 0);
  }
  // rename(2) replaces the old file in one step; it is never deleted first.
  OK = RenamePath(SysPathUTF8(WrittenName), SysPathUTF8(FinalName), false) == 0;
  if (OK) {
    WrittenName = FinalName;
  } else {
    Log("Renaming failed: " + Disp(WrittenName) + " to " + Disp(FinalName));
  }
}

void tNxFTPFolderTraverse::TTransferCall::NoteWhetherTheSetTimeIsListed(int64_t SetTime) {
  const int64_t Listed = T.LastEntryTime;
  if ((static_cast<uint64_t>(Listed) >> 32) == 0) return;  // no time read: still not known
  constexpr int64_t kSecond = 10000000;
  const int64_t Diff = Listed > SetTime ? Listed - SetTime : SetTime - Listed;
  // To the second (two for a server's rounding), to the minute for a
  // listing without seconds; a whole number of hours is a time zone, which
  // the time rules allow for.
  const int64_t Within = T.BackEnd->ListingTimesExact() ? 2 * kSecond : 60 * kSecond;
  const int64_t OffHour = Diff % (3600 * kSecond);
  const bool HourApart = Diff <= 24 * 3600 * kSecond && (OffHour <= Within || 3600 * kSecond - OffHour <= Within);
  T.SetTimesListed = Diff <= Within || HourApart ? 1 : 0;
  if (T.SetTimesListed == 0)
    Log("The server lists another time than the one it was given (" + FileTimeToText(Listed, true, false) +
        " for " + FileTimeToText(SetTime, true, false) + "): its files keep the times it gives them");
}

bool tNxFTPFolderTraverse::TTransferCall::SetRemoteFileTime(const WideString& Name, int64_t ModTime, int64_t Second) {
  const int64_t Shift = static_cast<int64_t>(T.Settings.SettingTimezoneOffset) * 60 * 10000000;
  const int64_t M = ModTime + Shift;
  const int64_t S = Second + Shift;
  WideString Folder = RemotePath(Name);
  try {
    T.ChangeDirIfPathContainsOne(Folder, true);
  } catch (const std::exception&) {
    return false;
  }
  return T.BackEnd->SetTimestamp(Encoded(ExtractFileNameW(Name)), M, S);
}

// ---------------------------------------------------------------------------
// Verification: the remote copy downloaded into a temporary file and compared
// byte for byte with the local one.

void tNxFTPFolderTraverse::TTransferCall::VerifyCopy() {
  TFileCopyClass& Copier = *T.TransferCopier;
  Copier.TransferKind.store(acVerifying);
  Copier.RaiseBytesDoneMark(0);
  const WideString Local = Upload ? SourceName : DestinationName;
  const WideString Remote = Upload ? DestinationName : SourceName;
  const WideString Temp = GetUniqueTempFileName(true, u".$$$");
  int32_t Result = 0;
  try {
    TTransferCall Check(T);
    Check.SourceName = Remote;
    Check.Upload = false;
    Check.ExpectedSize = SourceSize;
    Check.DestinationName = Temp;
    Check.Run();
    Result = CompareFileContents(Local, Temp, T.Profile);
  } catch (...) {
    (void)DeleteFileW(Temp);
    throw;
  }
  (void)DeleteFileW(Temp);
  Copier.TransferKind.store(acCopying);
  if (Result == 0) return;
  if (Result == 32767 && RetryOnVerifyFailure) {
    Log("Binary verification failed - retrying the copy.");
    Copier.RaiseBytesDoneMark(0);
    TTransferCall Again(T);
    Again.SourceName = SourceName;
    Again.Stream = Upload ? nullptr : Stream;
    Again.Upload = Upload;
    Again.ExpectedSize = ExpectedSize;
    Again.ReplaceViaBackup = true;
    Again.Verify = true;
    Again.RetryOnVerifyFailure = false;
    Again.DestinationName = DestinationName;
    Again.UseTempName = UseTempName;
    Again.SourceTime = SourceTime;
    Again.SecondTime = SecondTime;
    Again.WantRemoteInfo = WantRemoteInfo;
    Again.Run();
    return;
  }
  if (Result == 32767) {
    Log("Binary verification failed.");
    if (!Upload && !Stream) (void)DeleteFileW(DestinationName);
    throw ENxFTPError("Binary verification failed.");
  }
  if (Result == 32766) {
    Log("Binary verification canceled - completed but unverified file left on destination");
    OK = false;
    return;
  }
  Log("Binary verification failed: " + Num(Result));
  if (!Upload && !Stream) (void)DeleteFileW(DestinationName);
  throw ENxFTPError("Binary verification failed: " + Num(Result));
}

// ---------------------------------------------------------------------------
// The size of one entry

int64_t tNxFTPFolderTraverse::TravGetFileSize(const WideString& Path, bool WantTime, bool AcceptFolders,
                                              bool PathIsAbsolute, int32_t MaxAttempts, int32_t Level) {
  CheckPoint("TravGetFileSize Max=" + std::to_string(MaxAttempts));
  LastEntryTime = 0;
  LastEntrySize = 0;
  FoundAttributes = 0;
  bool DirectFailed = false;
  // 1. The back-end's own query, while its failures have proved right.
  if (BackEnd->CanGetFileSize() && DirectSizeFailures <= DirectSizeAllowance) {
    try {
      WideString Name = GetAbsoluteRemotePath(Path);
      ChangeDirIfPathContainsOne(Name, true);
      const std::string Encoded = EncodeRemoteName(Name);
      if (AcceptFolders && BackEnd->CanGetFileInfo()) {
        TDateTime Time = 0;
        bool IsFolder = false;
        const int64_t Size = BackEnd->GetFileInfo(Encoded, Time, IsFolder);
        LastEntrySize = Size;
        if (IsFolder) FoundAttributes = 0x10;
        LastEntryTime = ListingTimeToFileTime(Time);
        if (Size >= 0 || IsFolder) return Size;
        throw ENxFTPError("not found");
      }
      if (!WantTime || BackEnd->CanGetFileSizeAndTime()) {
        TDateTime Time = 0;
        const int64_t Size = WantTime ? BackEnd->GetFileSizeAndTime(Encoded, Time) : BackEnd->GetFileSize(Encoded);
        if (Size < 0) throw ENxFTPError("not found");
        LastEntrySize = Size;
        if (WantTime) LastEntryTime = ListingTimeToFileTime(Time);
        return Size;
      }
    } catch (const ENxFTPAllocationExceeded&) {
      throw;
    } catch (const ENxFTPCanceled&) {
      return -1;
    } catch (const std::exception& E) {
      ThreadLog("Direct file attribute enquiry failed for " + DisplayPathAnsi(Path) + ": " + E.what());
      if (DirectSizeFailures >= 5 && DirectSizeFailures == DirectSizeAllowance) return -1;
      ++DirectSizeFailures;
      DirectFailed = true;
    }
  }
  // 2. The folder's listing, walked to the wanted name (case and a version
  // suffix ignored).
  ++SizeListings;
  const auto Key = [](const WideString& Name) {
    WideString Base = ExtractFileNameW(Name);
    const size_t Semi = Base.rfind(u';');
    if (Semi != WideString::npos && Base.size() - Semi - 1 <= 5 && Semi + 1 < Base.size() &&
        std::all_of(Base.begin() + static_cast<std::ptrdiff_t>(Semi) + 1, Base.end(),
                    [](char16_t C) { return C >= u'0' && C <= u'9'; }))
      Base.resize(Semi);
    return UpperCaseWide(Base);
  };
  const WideString Wanted = Key(Path);
  const size_t Slash = Path.rfind(u'/');
  const WideString Folder = Slash == WideString::npos ? WideString() : Path.substr(0, Slash);
  const auto Lookup = [&](int64_t& Size) {
    PDirType Entry = nullptr;
    SingleEntryLookup = true;
    int32_t Code = 0;
    try {
      Code = FindFirst((Folder.empty() ? WideString(u".") : Folder) + u"/*", 0x3f, Entry, false, PathIsAbsolute,
                       true, 1, MaxAttempts > 0 ? 2 : 1);
    } catch (...) {
      SingleEntryLookup = false;
      FindClose(Entry);
      throw;
    }
    SingleEntryLookup = false;
    while (Code == 0 && Entry && Key(Entry->Name) != Wanted) Code = FindNext(Entry);
    if (Code == 0 && Entry) {
      const bool IsFolder = (Entry->Attributes & faDirectory) != 0;
      Size = IsFolder ? (AcceptFolders ? 0 : -2) : Entry->Size;
      LastEntryTime = Entry->ModificationTime;
      LastEntrySize = Size;
      FoundAttributes = IsFolder ? 0x10 : 0;
    }
    FindClose(Entry);
    return Code == 0 && Size != -1 ? 0 : (Code == 0 ? 18 : Code);
  };
  int64_t Result = -1;
  try {
    int64_t Size = -1;
    const int32_t Code = Lookup(Size);
    if (Code == 0) Result = Size;
    if (Code != 0 && Code != 2 && Code != 18 && Code != 3 && MaxAttempts > 0 && !InTimezoneCheck) {
      // The listing failed (not a missing entry): once more after a
      // reconnect, then by recursion while attempts remain.
      if (Profile) Profile->SetCheckPoint(std::string("NxFS Retry"));
      try {
        Reconnect();
      } catch (const std::exception&) {
      }
      try {
        CheckConnection();
      } catch (const std::exception& E) {
        ThreadLog(std::string("Exception checking the connection: ") + E.what());
        RunLogAny(std::string("Exception checking the connection: ") + E.what());
      }
      Size = -1;
      if (Lookup(Size) == 0)
        Result = Size;
      else if (MaxAttempts > 1)
        Result = TravGetFileSize(Path, WantTime, AcceptFolders, PathIsAbsolute, MaxAttempts - 1, Level + 1);
    }
  } catch (const ENxFTPAllocationExceeded&) {
    throw;
  } catch (const std::exception& E) {
    if (Profile) Profile->SetCheckPoint(std::string("NxFS:") + E.what());
    Result = -1;
  }
  if (Result == -1 && DirectFailed) ++DirectSizeAllowance;
  CheckPoint(std::string("TravGetFileSizeX"));
  return Result;
}

int64_t tNxFTPFolderTraverse::WorkingFileSize(const WideString& Path, bool FirstTry) {
  // A back-end that cannot resume an upload could use a leftover only when
  // it is complete, a rare case that costs one upload more, against a query
  // for every file: the first try asks nothing (a retry still asks).
  if (FirstTry && !BackEnd->SupportsResume()) return -1;
  if (FirstTry) {
    const WideString Absolute = GetAbsoluteRemotePath(Path);
    const size_t Slash = Absolute.rfind(u'/');
    if (Slash != WideString::npos && Findings->Excludes(Slash == 0 ? WideString(u"/") : Absolute.substr(0, Slash),
                                                        EncodeRemoteName(Absolute.substr(Slash + 1))))
      return -1;
  }
  // A server whose size answers proved wrong on this connection is asked by
  // listing, as everywhere.
  if (!BackEnd->CanGetFileSize() || DirectSizeFailures > DirectSizeAllowance)
    return TravGetFileSize(Path, false, false, true, 0, 0);
  try {
    WideString Name = GetAbsoluteRemotePath(Path);
    ChangeDirIfPathContainsOne(Name, true);
    const std::string Encoded = EncodeRemoteName(Name);
    if (BackEnd->CreateIfAbsent(Encoded)) return 0;
    const int64_t Size = BackEnd->GetFileSize(Encoded);
    return Size < 0 ? -1 : Size;
  } catch (const ENxFTPAllocationExceeded&) {
    throw;
  } catch (const std::exception& E) {
    ThreadLog("Size enquiry of the working file " + DisplayPathAnsi(Path) + ": " + E.what());
    return -1;
  }
}

// ---------------------------------------------------------------------------
// Notices of the back-end

void tNxFTPFolderTraverse::StatusNotice(const WideString& Text, bool ProcessMessages) {
  ThreadLog(WideToUtf8(Text));
  const bool Passed = Text != u"Starting FTP transfer" && Text != u"Transfer complete";
  const bool Shown = Passed && !(Profile && Profile->RunsInThread) && !NoUserInterface2.load();
  const bool OnMain = MainThread().IsMainThread();
  // Shown or not, the host may pass the text on to its peers.
  if (Passed && Profile) Profile->ForwardRemoteStatus(Text);
  if (Shown) {
    if (StatusLabel || !OnMain) {
      SetStatusText(Text);
    } else if (TFProgress* Window = UsableProgressWindow(); Window && Window->IsVisible()) {
      Window->SetFileLabelW(Text);
    }
  }
  if (ProcessMessages && OnMain) {
    if (Profile)
      Profile->ProcMsg();
    else
      DoProcessMessages();
  }
}

void tNxFTPFolderTraverse::SetStatusText(const WideString& Text) {
  PendingStatusText = Text.substr(0, 255);
  StatusPending = true;
  if (StatusLabel && MainThread().IsMainThread()) ShowPendingStatus();
}

void tNxFTPFolderTraverse::ShowPendingStatus() {
  if (!StatusLabel) return;
  StatusLabel->SetCaptionW(PendingStatusText);
  StatusPending = false;
  StatusLabel->Repaint();
  // What the label shows, the host may pass on to its peers.
  if (Profile) Profile->ForwardRemoteWork(PendingStatusText);
  if (ProcessMessagesOnStatus && MainThread().IsMainThread()) {
    if (Profile)
      Profile->ProcMsg();
    else
      DoProcessMessages();
  }
}

void tNxFTPFolderTraverse::WorkBeginNotice(int64_t RestartPosition) {
  WorkStart = RestartPosition;
  WorkPosition = RestartPosition;
  if (Profile && !ProgressSecondHalf && TransferCopier && TransferCopier->TransferKind.load() != acVerifying) {
    Profile->InitProgressForFile(false, BackEnd && BackEnd->GetBlockSize() < TransferTotal, TransferTotal, nullptr,
                                 static_cast<int32_t>(std::min<int64_t>(RestartPosition, INT32_MAX)));
    TransferCopier->TraverserProgress(TransferStart, TransferTotal, TransferStart);
  }
}

void tNxFTPFolderTraverse::WorkNotice(uint8_t, int64_t Position, int64_t Second) {
  WorkPosition = Position;
  if (Position == 0 || WorkNoticeActive || !BackEnd) return;
  if (Profile) Profile->SetCheckPoint(std::string("FTPWk0"));
  const int64_t Now = TickSource ? TickSource() : GetTickCount64();
  bool Due = std::llabs(Now - LastProgressTick) > 1000;
  ProcessMessagesOnStatus = MainThread().IsMainThread() && Due;
  if (Due) LastProgressTick = Now;
  if (Second > TransferStart) TransferStart = Second;
  if (Profile && Profile->AutoResume && Profile->IsOutOfTimeWindow(true)) {
    Abort();
    return;
  }
  WorkNoticeActive = true;
  try {
    if (Due && !SingleEntryLookup && ListingDownloadActive) {
      if (BackEnd->ListingIsRecursive())
        ShowWorkText(Utf8ToWide("Downloading recursive listing: " + SizeLabelText(Position)));
      else if (Position > 100000)
        ShowWorkText(Utf8ToWide("Downloading listing: " + SizeLabelText(Position)));
    }
    if (TransferRunning) {
      BytesDone = ResumeBase + Position;
      if (BytesDone == TransferTotal) Due = true;
    }
    if (Due) {
      ProgressPercent = TransferTotal > 0 ? BytesDone * 100 / TransferTotal : BytesDone;
      if (!StatusPrefix.empty())
        ShowWorkText(StatusPrefix + Utf8ToWide(TransferTotal > 0 ? " (" + std::to_string(ProgressPercent) + "%)"
                                                                 : " (" + SizeLabelText(BytesDone) + ")"));
      if (Profile && TransferCopier) {
        int64_t X = BytesDone;
        if (TransferTotal > 0) {
          if (ProgressFirstHalf)
            X = BytesDone / 2;
          else if (ProgressSecondHalf)
            X = (TransferTotal + BytesDone) / 2;
          X = std::min(X, TransferTotal);
        }
        if (TransferCopier->TransferKind.load() == acVerifying) X = X * 19 / 20;
        ++ProgressReports;
        TransferCopier->TraverserProgress(X, TransferTotal, TransferStart);
      }
      if (Profile && MainThread().IsMainThread()) Profile->ProcMsg();
      if (Profile && Profile->CheckCanceled(true, true)) {
        if (AbortCountdown > 0) {
          --AbortCountdown;
        } else {
          BackEnd->FTPAbort();
          AbortCountdown = 5;
        }
      }
    }
  } catch (const std::exception&) {
  }
  if (Profile) Profile->SetCheckPoint(std::string("FTPWkX"));
  WorkNoticeActive = false;
}

void tNxFTPFolderTraverse::ShowWorkText(const WideString& Text) {
  if (!(Profile && Profile->RunsInThread) && !NoUserInterface2.load()) SetStatusText(Text);
  // Shown or not, the host may pass the text on to its peers.
  if (Profile) Profile->ForwardRemoteWork(Text);
}

void tNxFTPFolderTraverse::Abort() {
  CheckPoint(std::string("FTPAbort"));
  ThreadLog("Notifying FTP module of abort");
  if (BackEnd) {
    BackEnd->FTPAbort();
    BackEnd->SetTimeout(1000);
  }
  CheckPoint(std::string("FTPAbortX"));
}
