// Streams, the wide-name file stream and the system bindings. The file
// streams are file helpers by nature and call read, write, lseek and
// ftruncate on their descriptor directly (platform/ has no positioned
// partial I/O); opening, status and replacing files go through platform/.
#include "foundation/TnTClasses.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

std::string SystemText(int Errno) { return std::system_category().message(Errno); }

// A stream's seek arithmetic: the new position, or a throw for one before 0.
int64_t NewPosition(int64_t Offset, TSeekOrigin Origin, int64_t Current, int64_t Size) {
  int64_t Base = 0;
  switch (Origin) {
    case soBeginning: Base = 0; break;
    case soCurrent: Base = Current; break;
    case soEnd: Base = Size; break;
  }
  const int64_t Pos = Base + Offset;
  if (Pos < 0) throw EStreamError("Invalid stream position");
  return Pos;
}

int OpenFlagsFor(uint16_t Mode) {
  if ((Mode & fmCreate) == fmCreate) return O_RDWR | O_CREAT | O_TRUNC;
  switch (Mode & 0x3) {
    case fmOpenWrite: return O_WRONLY;
    case fmOpenReadWrite: return O_RDWR;
    default: return O_RDONLY;
  }
}

}  // namespace

// --- TStream ----------------------------------------------------------------

int64_t TStream::GetSize() {
  const int64_t Pos = Seek(0, soCurrent);
  const int64_t End = Seek(0, soEnd);
  Seek(Pos, soBeginning);
  return End;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  auto* P = static_cast<uint8_t*>(Buffer);
  int64_t Done = 0;
  while (Done < Count) {
    const int64_t N = Read(P + Done, Count - Done);
    if (N <= 0) throw EReadError("Stream read error");
    Done += N;
  }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  const auto* P = static_cast<const uint8_t*>(Buffer);
  int64_t Done = 0;
  while (Done < Count) {
    const int64_t N = Write(P + Done, Count - Done);
    if (N <= 0) throw EWriteError("Stream write error");
    Done += N;
  }
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  std::vector<uint8_t> Block(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(Count, 1), 1 << 20)));
  int64_t Left = Count;
  while (Left > 0) {
    const int64_t N = std::min<int64_t>(Left, static_cast<int64_t>(Block.size()));
    Source.ReadBuffer(Block.data(), N);
    WriteBuffer(Block.data(), N);
    Left -= N;
  }
  return Count;
}

// --- THandleStream ------------------------------------------------------------

THandleStream::~THandleStream() = default;

int64_t THandleStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  auto* P = static_cast<uint8_t*>(Buffer);
  int64_t Done = 0;
  while (Done < Count) {
    const ssize_t N = ::read(fd_.Get(), P + Done, static_cast<size_t>(std::min<int64_t>(Count - Done, 1 << 30)));
    if (N < 0) {
      if (errno == EINTR) continue;
      const int Err = errno;
      SetLastError(ErrnoToWinError(Err));
      throw EReadError("Stream read error: " + SystemText(Err), ErrnoToWinError(Err));
    }
    if (N == 0) break;
    Done += N;
  }
  return Done;
}

int64_t THandleStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const auto* P = static_cast<const uint8_t*>(Buffer);
  int64_t Done = 0;
  while (Done < Count) {
    const ssize_t N = ::write(fd_.Get(), P + Done, static_cast<size_t>(std::min<int64_t>(Count - Done, 1 << 30)));
    if (N < 0) {
      if (errno == EINTR) continue;
      const int Err = errno;
      SetLastError(ErrnoToWinError(Err));
      throw EWriteError("Stream write error: " + SystemText(Err), ErrnoToWinError(Err));
    }
    if (N == 0) break;
    Done += N;
    written_ = true;
  }
  return Done;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int Whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t Pos = ::lseek(fd_.Get(), static_cast<off_t>(Offset), Whence);
  if (Pos < 0) {
    const int Err = errno;
    SetLastError(ErrnoToWinError(Err));
    throw EStreamError("Invalid stream position: " + SystemText(Err), ErrnoToWinError(Err));
  }
  return Pos;
}

int64_t THandleStream::GetSize() {
  FdStatus St;
  if (StatFd(fd_.Get(), St) == 0 && !St.IsFolder) return St.Size;
  return TStream::GetSize();
}

void THandleStream::SetSize(int64_t NewSize) {
  const int64_t Pos = GetPosition();
  if (::ftruncate(fd_.Get(), static_cast<off_t>(NewSize)) != 0) {
    const int Err = errno;
    SetLastError(ErrnoToWinError(Err));
    throw EWriteError("Stream write error: " + SystemText(Err), ErrnoToWinError(Err));
  }
  written_ = true;
  if (Pos > NewSize) SetPosition(NewSize);
}

bool THandleStream::Flush() {
  if (const int Err = SyncFd(fd_.Get()); Err != 0) {
    SetLastError(ErrnoToWinError(Err));
    return false;
  }
  return true;
}

bool THandleStream::Close() {
  if (const int Err = fd_.Close(); Err != 0) {
    SetLastError(ErrnoToWinError(Err));
    return false;
  }
  return true;
}

// --- TFileStream --------------------------------------------------------------

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode)
    : TFileStream(FileName, Mode, DefaultFileRights) {}

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode, uint32_t Rights) : fileName_(FileName) {
  const bool Create = (Mode & fmCreate) == fmCreate;
  PosixFd Fd;
  const int Err = OpenRegularFile(FileName, OpenFlagsFor(Mode), static_cast<mode_t>(Rights & 07777), Fd);
  if (Err != 0) {
    const int64_t Code = ErrnoToWinError(Err);
    SetLastError(Code);
    const std::string Detail = Err == ENOTSUP ? "It is not a regular file (a FIFO, socket or device)." : SystemText(Err);
    if (Create) throw EFCreateError("Cannot create file \"" + FileName + "\". " + Detail, Code);
    throw EFOpenError("Cannot open file \"" + FileName + "\". " + Detail, Code);
  }
  fd_ = std::move(Fd);
}

TFileStream::~TFileStream() {
  const bool Written = written_;
  const int Err = fd_.Close();
  if (Err == 0 || !Written) return;
  // A destructor cannot throw: the lost write goes to the exceptions log.
  WriteExceptionReport(EWriteError("Could not close file \"" + fileName_ + "\" after writing: " + SystemText(Err),
                                   ErrnoToWinError(Err)),
                       "TFileStream", nullptr);
}

TTnTFileStream::TTnTFileStream(const WideString& FileName, uint16_t Mode)
    : TFileStream(WideToUtf8(FileName), Mode) {}

TTnTFileStream::TTnTFileStream(const WideString& FileName, uint16_t Mode, uint32_t Rights)
    : TFileStream(WideToUtf8(FileName), Mode, Rights) {}

// --- TMemoryStream ------------------------------------------------------------

void TMemoryStream::EnsureOwnCapacity(int64_t Needed) {
  if (attached_) {
    // Leave the caller's block alone: continue in memory of our own.
    std::vector<uint8_t> Copy(mem_, mem_ + size_);
    own_ = std::move(Copy);
    attached_ = false;
  }
  if (Needed > static_cast<int64_t>(own_.size())) {
    int64_t NewCap = std::max<int64_t>(Needed, static_cast<int64_t>(own_.size()) * 3 / 2);
    NewCap = (NewCap + 8191) & ~int64_t{8191};
    own_.resize(static_cast<size_t>(NewCap));
  }
  mem_ = own_.empty() ? nullptr : own_.data();
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || pos_ >= size_) return 0;
  const int64_t N = std::min(Count, size_ - pos_);
  std::memcpy(Buffer, mem_ + pos_, static_cast<size_t>(N));
  pos_ += N;
  return N;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const int64_t End = pos_ + Count;
  if (End > size_) {
    if (attached_ || End > Capacity()) EnsureOwnCapacity(End);
    if (pos_ > size_) std::memset(mem_ + size_, 0, static_cast<size_t>(pos_ - size_));
    size_ = End;
  }
  std::memcpy(mem_ + pos_, Buffer, static_cast<size_t>(Count));
  pos_ = End;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  pos_ = NewPosition(Offset, Origin, pos_, size_);
  return pos_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EStreamError("Invalid stream size");
  if (NewSize > size_) {
    if (attached_ || NewSize > Capacity()) EnsureOwnCapacity(NewSize);
    std::memset(mem_ + size_, 0, static_cast<size_t>(NewSize - size_));
  }
  size_ = NewSize;
  if (pos_ > size_) pos_ = size_;
}

void TMemoryStream::SetPointer(void* Block, int64_t Size) {
  own_.clear();
  own_.shrink_to_fit();
  if (Block) {
    mem_ = static_cast<uint8_t*>(Block);
    size_ = Size > 0 ? Size : 0;
    attached_ = true;
  } else {
    mem_ = nullptr;
    size_ = 0;
    attached_ = false;
  }
  pos_ = 0;
}

void TMemoryStream::Clear() { SetPointer(nullptr, 0); }

void TMemoryStream::LoadFromStream(TStream& Source) {
  Source.SetPosition(0);
  const int64_t N = Source.GetSize();
  SetSize(N);
  if (N > 0) Source.ReadBuffer(mem_, N);
  pos_ = 0;
}

void TMemoryStream::SaveToStream(TStream& Dest) {
  if (size_ > 0) Dest.WriteBuffer(mem_, size_);
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(F);
}

void TMemoryStream::SaveToFile(const std::string& FileName) { SaveFileReplacing(FileName, DataString()); }

std::string TMemoryStream::DataString() const {
  return size_ > 0 ? std::string(reinterpret_cast<const char*>(mem_), static_cast<size_t>(size_)) : std::string();
}

// --- File-system events ---------------------------------------------------------

TFunctionSlot<TFSEventStreamCreateFn> FSEventStreamCreate;
TFunctionSlot<TFSEventStreamScheduleWithRunLoopFn> FSEventStreamScheduleWithRunLoop;
TFunctionSlot<TFSEventStreamUnscheduleFromRunLoopFn> FSEventStreamUnscheduleFromRunLoop;
TFunctionSlot<TFSEventStreamStartFn> FSEventStreamStart;
TFunctionSlot<TFSEventStreamStopFn> FSEventStreamStop;
TFunctionSlot<TFSEventStreamInvalidateFn> FSEventStreamInvalidate;
TFunctionSlot<TFSEventStreamReleaseFn> FSEventStreamRelease;

bool LoadFSEventsAPI() {
  if (!FsEventsAvailable()) return false;
  FSEventStreamScheduleWithRunLoop = &FsEventStreamScheduleWithRunLoop;
  FSEventStreamUnscheduleFromRunLoop = &FsEventStreamUnscheduleFromRunLoop;
  FSEventStreamStart = &FsEventStreamStart;
  FSEventStreamStop = &FsEventStreamStop;
  FSEventStreamInvalidate = &FsEventStreamInvalidate;
  FSEventStreamRelease = &FsEventStreamRelease;
  // Last: a reader that sees it set sees the others set too.
  FSEventStreamCreate = &FsEventStreamCreate;
  return true;
}

// --- lstat and whole streams ------------------------------------------------------

int LStatHooked(const std::string& Path, TLStatRecord& Info) {
  PosixStat St;
  if (const int Err = StatPath(Path, false, St); Err != 0) {
    SetLastError(ErrnoToWinError(Err));
    errno = Err;
    return -1;
  }
  TLStatRecord R;
  R.st_dev = St.st_dev;
  R.st_mode = static_cast<uint16_t>(St.st_mode);
  R.st_nlink = St.st_nlink;
  R.st_ino = St.st_ino;
  R.st_uid = St.st_uid;
  R.st_gid = St.st_gid;
  R.st_rdev = St.st_rdev;
  R.st_atime_sec = St.st_atim.tv_sec;
  R.st_atime_nsec = static_cast<int32_t>(St.st_atim.tv_nsec);
  R.st_mtime_sec = St.st_mtim.tv_sec;
  R.st_mtime_nsec = static_cast<int32_t>(St.st_mtim.tv_nsec);
  R.st_ctime_sec = St.st_ctim.tv_sec;
  R.st_ctime_nsec = static_cast<int32_t>(St.st_ctim.tv_nsec);
  // Callers take the modification time as the birth time, as lstat gives none.
  R.st_birthtime_sec = R.st_mtime_sec;
  R.st_birthtime_nsec = R.st_mtime_nsec;
  R.st_size = St.st_size;
  R.st_blocks = St.st_blocks;
  R.st_blksize = St.st_blksize;
  Info = R;
  return 0;
}

void SaveFileReplacing(const std::string& FileName, const std::string& Data) {
  PosixStat Old;
  const bool Existed = StatPath(FileName, true, Old) == 0;
  const mode_t Rights = Existed ? static_cast<mode_t>(Old.st_mode & 07777) : DefaultFileRights;
  TempBeside Temp;
  int Err = Temp.CreateBeside(FileName, Rights);
  if (Err != 0) {
    SetLastError(ErrnoToWinError(Err));
    throw EFCreateError("Cannot create file \"" + FileName + "\". " + SystemText(Err), ErrnoToWinError(Err));
  }
  Err = Temp.Write(Data);
  // The umask must not narrow an existing file's rights.
  if (Err == 0 && Existed) Err = ChangeModeOfFd(Temp.Fd(), Rights);
  if (Err == 0) Err = Temp.SyncAndClose();
  if (Err == 0) Err = Temp.KeepAs(FileName);
  if (Err != 0) {
    Temp.Discard();
    SetLastError(ErrnoToWinError(Err));
    throw EWriteError("Cannot write file \"" + FileName + "\". " + SystemText(Err), ErrnoToWinError(Err));
  }
}

std::string ReadStreamAsString(TStream& Stream) {
  const int64_t Pos = Stream.GetPosition();
  Stream.SetPosition(0);
  const int64_t Size = Stream.GetSize();
  std::string Result;
  if (Size > 0) {
    Result.resize(static_cast<size_t>(Size));
    const int64_t Got = Stream.Read(Result.data(), Size);
    Result.resize(static_cast<size_t>(std::max<int64_t>(Got, 0)));
  }
  Stream.SetPosition(Pos);
  return Result;
}
