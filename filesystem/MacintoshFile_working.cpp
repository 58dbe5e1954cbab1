// Working copies of the file object: a file created exclusively and locked
// while it is written, kernel-side copying into it, its data extents and
// durability, and the removal of a leftover that nobody holds any more.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filesystem/MacintoshFile.h"
#include "filesystem/MacintoshFile_internal.h"
#include "platform/CopyRange.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

using macfile::SysPath;

bool tMacintoshFile::CreateWorkingFile(uint32_t Mode) {
  if (IsOpen()) (void)Close();
  NameBasedRef = true;
  FoundExisting = false;
  PosixFd Fd;
  int Err = OpenRegularFile(SysName(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, Mode & 0777, Fd);
  if (Err == 0) Err = LockFdNoWait(Fd.Get(), true);
  if (Err != 0) {
    LastError = ErrnoToWinError(Err);
    return false;
  }
  Handle = Fd.Release();
  workingName_ = FileName;
  workingMode_ = Mode & 0777;
  Position = 0;
  return true;
}

int32_t tMacintoshFile::ReleaseHandle() {
  if (!IsOpen()) return -1;
  const int32_t Fd = Handle;
  Handle = 0;
  openedSize_ = -1;
  openedStat_ = PosixStat{};
  workingName_.clear();
  Position = 0;
  denseHandle_ = -1;
  return Fd;
}

bool tMacintoshFile::SyncData() {
  if (!IsOpen()) {
    LastError = WinError::InvalidHandle;
    return false;
  }
  const int Err = SyncFileData(Handle);
  if (Err == 0) return true;
  LastError = ErrnoToWinError(Err);
  return false;
}

int32_t tMacintoshFile::CopyRangeFrom(tMacintoshFile& Source, int64_t SourcePos, int32_t Count, bool& Unsupported) {
  Unsupported = false;
  if (!IsOpen() || !Source.IsOpen() || Count < 0) {
    LastError = WinError::InvalidHandle;
    return -1;
  }
  size_t Copied = 0;
  const int Err = CopyRangeAt(Source.Handle, SourcePos, Handle, Position, static_cast<size_t>(Count), Copied);
  if (Err != 0 && Copied == 0) {
    Unsupported = Err == EXDEV || Err == EINVAL || Err == ENOSYS || Err == EOPNOTSUPP || Err == EBADF;
    LastError = ErrnoToWinError(Err);
    return -1;
  }
  Position += static_cast<int64_t>(Copied);
  return static_cast<int32_t>(Copied);
}

bool tMacintoshFile::CloneFrom(tMacintoshFile& Source) {
  if (!IsOpen() || !Source.IsOpen()) return false;
  return CloneFile(Source.Handle, Handle) == 0;
}

int32_t tMacintoshFile::CarryCompressionFrom(tMacintoshFile& Source) {
  if (!IsOpen() || !Source.IsOpen()) return WinError::InvalidHandle;
  bool On = false;
  if (GetCompressionFlag(Source.Handle, On) != 0 || !On) return 0;
  const int Err = SetCompressionFlag(Handle);
  if (Err == 0) return 0;
  if (Err == EINVAL || Err == EOPNOTSUPP || Err == ENOTTY) return 1;
  return static_cast<int32_t>(ErrnoToWinError(Err));
}

int64_t tMacintoshFile::TakeSizeAtOpen() {
  const int64_t Size = openedSize_;
  openedSize_ = -1;
  return Size;
}

void tMacintoshFile::NoteDensity(const PosixStat& St) {
  denseHandle_ = Handle;
  denseSize_ = -1;
  if (S_ISREG(St.st_mode) && St.st_blocks * 512 >= St.st_size) denseSize_ = St.st_size;
}

int64_t tMacintoshFile::NextDataAt(int64_t Offset, int64_t& ExtentEnd) {
  ExtentEnd = -1;
  if (!IsOpen()) return Offset;
  // A file whose blocks cover its whole length keeps no holes (at worst a
  // block reserved past its end hides one, which is then copied as zeros):
  // one status read per open file instead of a pair of seeks per question.
  if (denseHandle_ != Handle) {
    PosixStat St;
    if (StatOpenItem(Handle, St) != 0) St = PosixStat{};
    NoteDensity(St);
  }
  if (Offset < denseSize_) {
    ExtentEnd = denseSize_;
    return Offset;
  }
  int64_t Next = Offset;
  if (NextDataOffset(Handle, Offset, Next) != 0) return Offset;
  int64_t End = -1;
  if (DataExtentEnd(Handle, Next, End) == 0) ExtentEnd = End;
  return Next;
}

int32_t RemoveUnlockedWorkingFile(const WideString& Path, bool* Removed) {
  if (Removed != nullptr) *Removed = false;
  const std::string Sys = SysPath(Path);
  PosixFd Fd;
  // Read access is enough for the lock: a working file of a read-only
  // source is removed as well.
  PosixStat Held;
  int Err = OpenRegularFileStat(Sys, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, Fd, Held);
  if (Err == ENOENT) return 0;
  // Only what a copy of this user leaves: a regular file of its own with
  // one name. A link, another user's file or a second name of some other
  // file stays where it is (it is nothing of ours to remove).
  if (Err == ELOOP || Err == ENOTSUP || Err == EISDIR ||
      (Err == 0 && (Held.st_uid != ::geteuid() || Held.st_nlink != 1)))
    return static_cast<int32_t>(WinError::AccessDenied);
  if (Err == 0) Err = LockFdNoWait(Fd.Get(), true);
  if (Err == EWOULDBLOCK) return static_cast<int32_t>(WinError::SharingViolation);
  if (Err != 0) return static_cast<int32_t>(ErrnoToWinError(Err));
  // The name must still be the file we hold: unlink it before the lock goes.
  PosixStat Named;
  if (StatPath(Sys, false, Named) != 0 || Held.st_ino != Named.st_ino ||
      Held.st_dev != Named.st_dev)
    return static_cast<int32_t>(WinError::SharingViolation);
  Err = RemoveFile(Sys);
  if (Err == ENOENT) return 0;
  if (Err == 0 && Removed != nullptr) *Removed = true;
  return Err == 0 ? 0 : static_cast<int32_t>(ErrnoToWinError(Err));
}
