// The file object: opening, reading, writing, positioning, truncating and
// closing the data (descriptor), the resource fork (an attribute held in
// memory while open) and the Finder information (a 32-byte attribute). Opens
// go through platform's OpenRegularFile (never waiting on a FIFO or device);
// as the file layer it reads and writes descriptors directly; attributes,
// flags and ACLs go through platform/.
#include "filesystem/MacintoshFile.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "filesystem/MacintoshFile_internal.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/TnTClasses.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

using macfile::RunLogLine;
using macfile::SecurityLogLine;
using macfile::SysPath;
using macfile::ThreadLogLine;

std::atomic<bool> LogSecurityDetails{false};

namespace {

std::string Num(int64_t Value) { return std::to_string(Value); }

// A failed system call in the log: the system's words, then the errno.
std::string SysError(int Err) { return ErrnoText(Err) + " (errno " + Num(Err) + ")"; }

// Opens Path as a regular file (a link at its end followed unless Flags has
// O_NOFOLLOW) and takes an advisory flock of LockKind (0, LOCK_SH or
// LOCK_EX) without waiting. A folder is refused with EISDIR (a file object
// reaches files only), a FIFO, socket or device with ENOTSUP, so no open
// ever waits. Returns the descriptor (never 0, 1 or 2: Handle 0 means
// "closed"), or -1 with Err set.
int OpenDescriptor(const std::string& Path, int Flags, int LockKind, int& Err, struct stat* Status = nullptr) {
  PosixFd Fd;
  struct stat Own;
  Err = OpenRegularFile(Path, Flags, 0666, Fd, Status != nullptr ? *Status : Own);
  if (Err == 0 && LockKind != 0) Err = LockFdNoWait(Fd.Get(), LockKind == LOCK_EX);
  return Err == 0 ? Fd.Release() : -1;
}

// OpenDescriptor for an existing file, with its whole status (one statx of
// the descriptor in place of the fstat).
int OpenDescriptorStat(const std::string& Path, int Flags, int LockKind, int& Err, PosixStat& Status) {
  PosixFd Fd;
  Err = OpenRegularFileStat(Path, Flags, Fd, Status);
  if (Err == 0 && LockKind != 0) Err = LockFdNoWait(Fd.Get(), LockKind == LOCK_EX);
  return Err == 0 ? Fd.Release() : -1;
}

// The lock that stands for a Windows share mode.
int LockKindFor(uint32_t Mode) {
  const uint32_t Access = Mode & 3;
  switch (Mode & 0xF0) {
    case fmShareExclusive:
    case 0x30:  // deny read
      return LOCK_EX;
    case fmShareDenyWrite:
      return Access == fmOpenRead ? LOCK_SH : LOCK_EX;
    default:
      return 0;
  }
}

// Reads until Count bytes or the end; Err is the errno of a failed read.
int64_t ReadFully(int Fd, uint8_t* Buffer, int64_t Count, int& Err) {
  Err = 0;
  int64_t Done = 0;
  while (Done < Count) {
    const ssize_t N = ::read(Fd, Buffer + Done, static_cast<size_t>(Count - Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      Err = errno;
      break;
    }
    if (N == 0) break;
    Done += N;
  }
  return Done;
}

// Writes all Count bytes or stops at the first failure (Err; a write that
// makes no progress counts as a full disk).
int64_t WriteFully(int Fd, const uint8_t* Buffer, int64_t Count, int& Err) {
  Err = 0;
  int64_t Done = 0;
  while (Done < Count) {
    const ssize_t N = ::write(Fd, Buffer + Done, static_cast<size_t>(Count - Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      Err = errno;
      break;
    }
    if (N == 0) {
      Err = ENOSPC;
      break;
    }
    Done += N;
  }
  return Done;
}

int64_t DescriptorSize(int Fd, int& Err) {
  struct stat Status {};
  if (::fstat(Fd, &Status) != 0) {
    Err = errno;
    return -1;
  }
  Err = 0;
  return Status.st_size;
}

// Size of the file at Path: -1 when it cannot be found,
// -2 for a folder.
int64_t SizeByName(const std::string& Path, bool Follow, int& Err) {
  PosixStat Status;
  Err = StatPath(Path, Follow, Status);
  if (Err != 0) return -1;
  if (S_ISDIR(Status.st_mode)) return -2;
  return Status.st_size;
}

std::string FourCharText(const uint8_t* Bytes) {
  std::string Text(reinterpret_cast<const char*>(Bytes), 4);
  for (char& C : Text)
    if (C == '\0') C = ' ';
  return Text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Log destinations and the system path.

namespace macfile {

std::string SysPath(const WideString& Path) { return WideToUTF8(DecomposeWide(Path)); }

void RunLogLine(const std::string& Line) {
  if (!RunLogOpen()) return;
  (void)RunLog().WriteLn(Line);
  (void)IOResult();  // errors of the log itself are ignored
}

void SecurityLogLine(const std::string& Line) {
  if (LogSecurityDetails.load(std::memory_order_relaxed)) RunLogLine(Line);
}

void ThreadLogLine(const std::string& Line) {
  if (!EnsureThreadLogFile()) return;
  (void)ThreadLogContext.ProtocolLog.WriteLn(Line);
  (void)IOResult();
}

}  // namespace macfile

// ---------------------------------------------------------------------------
// Creation and the POSIX open routines.

std::unique_ptr<tMacintoshFile> CreateLocalFile() { return std::make_unique<tMacintoshFile>(); }

std::unique_ptr<tMacFileStat> CreateLocalFileStat() { return std::make_unique<tMacFileStat>(); }

tMacintoshFile::~tMacintoshFile() {
  if (Handle != 0 && Handle != -1) (void)Close();
}

namespace {

int OpenReporting(const WideString& Path, int Flags, int LockKind, const char* Verb) {
  const std::string Sys = SysPath(Path);
  int Err = 0;
  const int Fd = OpenDescriptor(Sys, Flags, LockKind, Err);
  if (Fd >= 0) return Fd;
  SetLastError(ErrnoToWinError(Err));
  RunLogLine(std::string("Error ") + Verb + " " + Sys + ": " + SysError(Err));
  DebugMessage("Unix error " + Num(Err) + " " + Verb + " " + Sys, 5);
  return -1;
}

}  // namespace

int FileOpenW(const WideString& Path, uint32_t Mode) {
  int Flags = O_RDONLY;
  if ((Mode & 3) == fmOpenWrite) Flags = O_WRONLY;
  if ((Mode & 3) == fmOpenReadWrite) Flags = O_RDWR;
  return OpenReporting(Path, Flags, LockKindFor(Mode), "opening");
}

int FileCreateW(const WideString& Path) { return OpenReporting(Path, O_RDWR | O_CREAT | O_TRUNC, 0, "creating"); }

const std::string& tMacintoshFile::SysName() {
  if (!sysNameKnown_ || !IsNamed(sysNameOf_)) {
    // Converted into the object's own string (as SysPath converts it).
    WideToUtf8Into(DecomposeWide(FileName), sysName_);
    sysNameOf_ = FileName;
    sysNameKnown_ = true;
  }
  return sysName_;
}

std::string tMacintoshFile::TakeSysName() {
  (void)SysName();
  sysNameKnown_ = false;
  return std::move(sysName_);
}

// ---------------------------------------------------------------------------
// Opening and closing.

bool tMacintoshFile::OpenData(int Flags, int LockKind, bool LogFailure) {
  if (IsOpen()) (void)Close();
  const std::string& Sys = SysName();
  int Err = 0;
  const int Base = Flags | (DoNotFollowLink ? O_NOFOLLOW : 0);
  const bool Quiet = NoAccessTime && (Flags & O_ACCMODE) == O_RDONLY;
  PosixStat& Status = openedStat_;
  int Fd = OpenDescriptorStat(Sys, Quiet ? Base | O_NOATIME : Base, LockKind, Err, Status);
  if (Fd < 0 && Quiet && Err == EPERM) Fd = OpenDescriptorStat(Sys, Base, LockKind, Err, Status);
  if (Fd < 0) {
    Status = PosixStat{};
    LastError = ErrnoToWinError(Err);
    if (LogFailure) RunLogLine("Error opening " + Sys + ": " + SysError(Err));
    return false;
  }
  Handle = Fd;
  // The status read at the opening answers NextDataAt's first question, the
  // first size question and GetOpenFileStat.
  NoteDensity(Status);
  openedSize_ = Status.st_size;
  return true;
}

bool tMacintoshFile::OpenFork(bool ForWriting) {
  if (IsOpen()) (void)Close();
  int Err = 0;
  const int Fd =
      OpenDescriptor(SysPath(FileName), (ForWriting ? O_RDWR : O_RDONLY) | (DoNotFollowLink ? O_NOFOLLOW : 0), 0, Err);
  if (Fd < 0) {
    LastError = ErrnoToWinError(Err);
    return false;
  }
  fork_.clear();
  Err = GetXattr(ProcFdName(Fd), kXattrResourceFork, true, fork_);
  // No fork yet, or a file system without attributes: an empty fork.
  if (Err == ENODATA || Err == ENOTSUP) Err = 0;
  if (Err != 0) {
    ::close(Fd);
    fork_.clear();
    LastError = ErrnoToWinError(Err);
    return false;
  }
  Handle = Fd;
  forkWritable_ = ForWriting;
  return true;
}

bool tMacintoshFile::OpenPosix(bool Create, uint32_t Mode, const char* Purpose) {
  if (IsOpen()) (void)Close();
  const int Fd = Create ? FileCreateW(FileName) : FileOpenW(FileName, Mode);
  if (Fd >= 0) {
    Handle = Fd;
    return true;
  }
  LastError = GetLastError() != 0 ? GetLastError() : WinError::AccessDenied;
  Handle = 0;
  if (Purpose != nullptr)
    DebugMessage("ERROR " + Num(LastError) + " opening for " + Purpose + ": " + WideToUtf8(FileName), 100);
  return false;
}

bool tMacintoshFile::OpenForRead(bool DenyWrite) {
  bool Ok = true;
  switch (AccessMode) {
    case kAccessDataFork:
      Ok = OpenData(O_RDONLY, DenyWrite ? LOCK_SH : 0);
      break;
    case kAccessResourceFork:
      Ok = OpenFork(false);
      break;
    case kAccessFinderInfo:
      break;
    default:
      Ok = OpenPosix(false, fmOpenRead | (DenyWrite ? fmShareDenyWrite : fmShareDenyNone), "reading");
  }
  Position = 0;
  return Ok;
}

bool tMacintoshFile::OpenDataForReadNoFollow(bool DenyWrite) {
  const bool Follow = !DoNotFollowLink;
  DoNotFollowLink = true;
  const bool Ok = OpenData(O_RDONLY, DenyWrite ? LOCK_SH : 0, false);
  DoNotFollowLink = !Follow;
  Position = 0;
  return Ok;
}

bool tMacintoshFile::OpenForWrite() {
  bool Ok = true;
  switch (AccessMode) {
    case kAccessDataFork:
      Ok = OpenData(O_RDWR, LOCK_EX);
      break;
    case kAccessResourceFork:
      Ok = OpenFork(true);
      break;
    case kAccessFinderInfo:
      break;
    default:
      Ok = OpenPosix(false, fmOpenReadWrite | fmShareDenyWrite, "writing");
  }
  Position = 0;
  return Ok;
}

bool tMacintoshFile::CreateNew() {
  bool Ok = true;
  switch (AccessMode) {
    case kAccessDataFork: {
      if (IsOpen()) (void)Close();
      NameBasedRef = true;
      const std::string Sys = SysPath(FileName);
      int Err = 0;
      int Fd = OpenDescriptor(Sys, O_RDWR | O_CREAT | O_EXCL, 0, Err);
      FoundExisting = false;
      if (Fd < 0 && Err == EEXIST) {
        // Never through a link, whatever DoNotFollowLink says: a link planted
        // at the name (a shared temporary folder) must not get its target
        // emptied. A link there fails with 1921.
        Fd = OpenDescriptor(Sys, O_RDWR | O_NOFOLLOW, 0, Err);
        FoundExisting = Fd >= 0;
      }
      if (Fd < 0) {
        LastError = ErrnoToWinError(Err);
        RunLogLine("Error creating " + Sys + ": " + SysError(Err));
        Ok = false;
        break;
      }
      Handle = Fd;
      Position = 0;
      // An existing file keeps its inode (creation date, attributes) and
      // loses its contents.
      if (FoundExisting && !Truncate()) {
        RunLogLine("Error emptying " + Sys + ": " + FileErrorText(LastError) + " (error " + Num(LastError) + ")");
        (void)Close();
        Ok = false;
      }
      break;
    }
    case kAccessResourceFork:
      // A new fork holds only what is written to it: a longer old fork must
      // not leave its tail behind.
      Ok = OpenForWrite() && Truncate();
      break;
    case kAccessFinderInfo:
      break;
    default:
      Ok = OpenPosix(true, 0, nullptr);
  }
  Position = 0;
  return Ok;
}

bool tMacintoshFile::Close() {
  if (Handle == 0 || Handle == -1) {
    Handle = 0;
    Position = 0;
    openedSize_ = -1;
    openedStat_ = PosixStat{};
    workingName_.clear();
    return true;
  }
  bool Ok = true;
  if (::close(Handle) != 0 && errno != EINTR) {
    const int Err = errno;
    Ok = false;
    LastError = ErrnoToWinError(Err);
    if (AccessMode == kAccessPosix)
      DebugMessage("Unix error " + Num(Err) + " closing " + SysPath(FileName), 5);
    else
      RunLogLine("Error closing " + SysPath(FileName) + ": " + SysError(Err));
  }
  Handle = 0;
  Position = 0;
  denseHandle_ = -1;
  openedSize_ = -1;
  openedStat_ = PosixStat{};
  workingName_.clear();
  fork_.clear();
  fork_.shrink_to_fit();
  forkWritable_ = false;
  return Ok;
}

bool tMacintoshFile::IsOpen() { return Handle != 0 && Handle != -1; }

bool tMacintoshFile::Delete() {
  Position = 0;
  const std::string Sys = SysPath(FileName);
  const int Err = RemoveFile(Sys);
  if (Err == 0) return true;
  LastError = ErrnoToWinError(Err);
  DebugMessage("Unix error " + Num(Err) + " deleting" + Sys, 5);
  return false;
}

bool tMacintoshFile::Rename(const WideString& NewName) {
  if (!RenameFileW(FileName, NewName)) {
    LastError = GetLastError();
    return false;
  }
  FileName = NewName;
  return true;
}

// ---------------------------------------------------------------------------
// Reading, writing and positioning.

int32_t tMacintoshFile::Read(void* Buffer, int32_t Count) {
  if (AccessMode == kAccessFinderInfo) return ReadFinderInfo(Buffer, Count);
  if (Count < 0) {
    LastError = WinError::InvalidParameter;
    return -1;
  }
  if (!IsOpen()) {
    LastError = WinError::InvalidHandle;
    return -1;
  }
  if (AccessMode == kAccessResourceFork) {
    const int64_t Left = std::max<int64_t>(0, static_cast<int64_t>(fork_.size()) - Position);
    const int32_t N = static_cast<int32_t>(std::min<int64_t>(Count, Left));
    if (N > 0) std::memcpy(Buffer, fork_.data() + Position, static_cast<size_t>(N));
    Position += N;
    return N;
  }
  int Err = 0;
  const int64_t Done = ReadFully(Handle, static_cast<uint8_t*>(Buffer), Count, Err);
  if (Err != 0) {
    LastError = ErrnoToWinError(Err);
    if (AccessMode == kAccessDataFork)
      RunLogLine("Error reading from " + SysPath(FileName) + ": " + SysError(Err));
    else
      DebugMessage("Unix error " + Num(Err) + " reading from " + SysPath(FileName), 5);
    // Position stays; the descriptor follows it.
    (void)::lseek(Handle, Position, SEEK_SET);
    return -1;
  }
  Position += Done;
  return static_cast<int32_t>(Done);
}

int tMacintoshFile::StoreFork() {
  const std::string Name = ProcFdName(Handle);
  if (fork_.empty()) {
    const int Err = RemoveXattr(Name, kXattrResourceFork, true);
    return Err == ENODATA ? 0 : Err;
  }
  // Linux keeps at most XATTR_SIZE_MAX bytes in one attribute.
  if (fork_.size() > XATTR_SIZE_MAX) return E2BIG;
  return SetXattr(Name, kXattrResourceFork, fork_, true);
}

int32_t tMacintoshFile::Write(const void* Buffer, int32_t Count) {
  if (AccessMode == kAccessFinderInfo) return WriteFinderInfo(Buffer, Count);
  if (Count < 0) {
    LastError = WinError::InvalidParameter;
    return 0;
  }
  if (!IsOpen()) {
    LastError = WinError::InvalidHandle;
    return 0;
  }
  if (AccessMode == kAccessResourceFork) {
    int Err = forkWritable_ ? 0 : EBADF;
    if (Err == 0 && Position + Count > XATTR_SIZE_MAX) Err = E2BIG;
    if (Err == 0) {
      std::string Old = fork_;
      if (static_cast<int64_t>(fork_.size()) < Position + Count) fork_.resize(static_cast<size_t>(Position + Count));
      if (Count > 0) std::memcpy(fork_.data() + Position, Buffer, static_cast<size_t>(Count));
      Err = StoreFork();
      if (Err != 0) fork_.swap(Old);
    }
    if (Err != 0) {
      LastError = ErrnoToWinError(Err);
      RunLogLine("Error writing to " + SysPath(FileName) + ": " + SysError(Err));
      return 0;
    }
    Position += Count;
    return Count;
  }
  int Err = 0;
  const int64_t Done = WriteFully(Handle, static_cast<const uint8_t*>(Buffer), Count, Err);
  if (Err != 0) {
    LastError = ErrnoToWinError(Err);
    if (AccessMode == kAccessDataFork)
      RunLogLine("Error writing to " + SysPath(FileName) + ": " + SysError(Err));
    else
      DebugMessage("Unix error " + Num(Err) + " writing " + Num(Count) + " Bytes (written=" + Num(Done) + ")" +
                       " to " + SysPath(FileName) + ", handle=" + Num(Handle),
                   5);
    (void)::lseek(Handle, Position, SEEK_SET);
    return static_cast<int32_t>(Done);
  }
  Position += Count;
  return Count;
}

bool tMacintoshFile::Seek(int64_t Offset) {
  if (AccessMode == kAccessFinderInfo) return true;
  if (!IsOpen()) {
    LastError = WinError::InvalidHandle;
    return false;
  }
  if (Offset < 0) {
    LastError = WinError::InvalidParameter;
    return false;
  }
  if (AccessMode == kAccessResourceFork) {
    Position = Offset;
    return true;
  }
  const int64_t Reached = FileSeek64W(Handle, Offset, SEEK_SET);
  const int Err = errno;
  if (Reached == Offset) {
    Position = Offset;
    return true;
  }
  if (Reached >= 0) Position = Reached;
  LastError = ErrnoToWinError(Reached < 0 ? Err : EINVAL);
  if (AccessMode == kAccessDataFork)
    RunLogLine("Error seeking in " + SysPath(FileName) + ": " + SysError(Reached < 0 ? Err : EINVAL));
  else
    DebugMessage("Unix error " + Num(Err) + " seeking " + SysPath(FileName) + " to pos " + Num(Offset), 5);
  return false;
}

int64_t tMacintoshFile::GetPosition() { return Position; }

bool tMacintoshFile::ResetPosition() {
  Position = 0;
  return true;
}

int64_t tMacintoshFile::GetSize() {
  int Err = 0;
  int64_t Size = -1;
  switch (AccessMode) {
    case kAccessFinderInfo:
      return 32;
    case kAccessResourceFork:
      if (IsOpen()) return static_cast<int64_t>(fork_.size());
      Err = GetXattrSize(SysPath(FileName), kXattrResourceFork, !DoNotFollowLink, Size);
      if (Err == ENODATA || Err == ENOTSUP) return 0;
      break;
    default:
      Size = IsOpen() ? DescriptorSize(Handle, Err) : SizeByName(SysPath(FileName), !DoNotFollowLink, Err);
      break;
  }
  if (Err != 0) {
    LastError = ErrnoToWinError(Err);
    // A size asked by name is a plain query; only an open fork logs.
    if (AccessMode == kAccessResourceFork || (AccessMode == kAccessDataFork && IsOpen()))
      RunLogLine("Error reading the size of " + SysPath(FileName) + ": " + SysError(Err));
    return -1;
  }
  return Size;
}

bool tMacintoshFile::SupportsTruncate() { return true; }

bool tMacintoshFile::Truncate() {
  if (AccessMode == kAccessFinderInfo) return false;
  if (!IsOpen()) {
    LastError = WinError::InvalidHandle;
    return false;
  }
  int Err = 0;
  if (AccessMode == kAccessResourceFork) {
    if (!forkWritable_) Err = EBADF;
    if (Err == 0 && Position > XATTR_SIZE_MAX) Err = E2BIG;
    if (Err == 0) {
      std::string Old = fork_;
      fork_.resize(static_cast<size_t>(Position));
      Err = StoreFork();
      if (Err != 0) fork_.swap(Old);
    }
  } else {
    if (AccessMode == kAccessPosix && GetSize() == Position) return true;
    int Rc;
    do {
      Rc = ::ftruncate(Handle, Position);
    } while (Rc != 0 && errno == EINTR);
    if (Rc != 0) Err = errno;
  }
  if (Err == 0) return true;
  LastError = ErrnoToWinError(Err);
  if (AccessMode == kAccessPosix)
    DebugMessage("Unix error " + Num(Err) + " truncating " + SysPath(FileName), 5);
  else
    RunLogLine("Error setting the size of " + SysPath(FileName) + ": " + SysError(Err));
  return false;
}

// ---------------------------------------------------------------------------
// The Finder information pseudo-file: the attribute's 32 big-endian bytes,
// all zero when the file has none.

int32_t tMacintoshFile::ReadFinderInfo(void* Buffer, int32_t Count) {
  if (Count != 32) {
    LastError = WinError::InvalidParameter;
    return -1;
  }
  std::string Value;
  int Err = GetXattr(SysPath(FileName), kXattrFinderInfo, !DoNotFollowLink, Value);
  if (Err == ENODATA || Err == ENOTSUP) {
    Value.clear();
    Err = 0;
  }
  if (Err != 0) {
    LastError = ErrnoToWinError(Err);
    return -1;
  }
  Value.resize(32, '\0');
  std::memcpy(Buffer, Value.data(), 32);
  const std::string Shown = WideToUtf8(FileName);
  const auto* Bytes = static_cast<const uint8_t*>(Buffer);
  ThreadLogLine("Got FinderInfo for " + Shown + ", res=0");
  ThreadLogLine(", Type:" + FourCharText(Bytes) + ", Creator:" + FourCharText(Bytes + 4));
  return 32;
}

int32_t tMacintoshFile::WriteFinderInfo(const void* Buffer, int32_t Count) {
  if (Count != 32) {
    LastError = WinError::InvalidParameter;
    return 0;
  }
  const auto* Bytes = static_cast<const uint8_t*>(Buffer);
  const std::string Sys = SysPath(FileName);
  const std::string Value(reinterpret_cast<const char*>(Bytes), 32);
  int Err;
  if (Value.find_first_not_of('\0') == std::string::npos) {
    // No Finder information is no attribute; the file itself must exist.
    PosixStat Status;
    Err = StatPath(Sys, !DoNotFollowLink, Status);
    if (Err == 0) Err = RemoveXattr(Sys, kXattrFinderInfo, !DoNotFollowLink);
    if (Err == ENODATA || Err == ENOTSUP) Err = 0;
  } else {
    Err = SetXattr(Sys, kXattrFinderInfo, Value, !DoNotFollowLink);
  }
  const std::string Shown = WideToUtf8(FileName);
  if (Err != 0) {
    LastError = ErrnoToWinError(Err);
    SecurityLogLine("Error setting the Finder information of " + Shown + ": " + SysError(Err));
  }
  ThreadLogLine("Set FinderInfo for " + Shown + ", res=" + Num(Err));
  ThreadLogLine(", Type:" + FourCharText(Bytes) + ", Creator:" + FourCharText(Bytes + 4));
  return Err == 0 ? 32 : 0;
}

// ---------------------------------------------------------------------------
// Big-endian numbers.

bool tMacintoshFile::WriteBE32(uint32_t Value) {
  int32_t Last = 0;
  for (int Shift = 24; Shift >= 0; Shift -= 8) {
    const uint8_t Byte = static_cast<uint8_t>(Value >> Shift);
    Last = Write(&Byte, 1);
  }
  return Last == 1;
}

bool tMacintoshFile::WriteBE16(uint16_t Value) {
  const uint8_t High = static_cast<uint8_t>(Value >> 8), Low = static_cast<uint8_t>(Value);
  (void)Write(&High, 1);
  return Write(&Low, 1) == 1;
}

bool tMacintoshFile::ReadBE32(int32_t& Value) {
  uint8_t Bytes[4] = {};
  int32_t Last = 0;
  for (uint8_t& Byte : Bytes) Last = Read(&Byte, 1);
  if (Bytes[0] >= 0x80) throw SoftException("Range check error");
  Value = static_cast<int32_t>((uint32_t{Bytes[0]} << 24) | (uint32_t{Bytes[1]} << 16) |
                               (uint32_t{Bytes[2]} << 8) | Bytes[3]);
  return Last == 1;
}

bool tMacintoshFile::ReadBE16(uint16_t& Value) {
  uint8_t High = 0, Low = 0;
  (void)Read(&High, 1);
  const int32_t Last = Read(&Low, 1);
  Value = static_cast<uint16_t>((High << 8) | Low);
  return Last == 1;
}
