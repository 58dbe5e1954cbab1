// copy_file_range in a loop, FICLONE, SEEK_DATA / SEEK_HOLE, fdatasync,
// sync_file_range to start writeback and posix_fadvise for sequential reads.
#include "platform/CopyRange.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// copy_file_range until Size bytes or the end of In; null offsets use and
// move the file positions.
int CopyRangeLoop(int In, off64_t* InPos, int Out, off64_t* OutPos, size_t Size, size_t& Copied) {
  Copied = 0;
  while (Copied < Size) {
    const ssize_t N = ::copy_file_range(In, InPos, Out, OutPos, Size - Copied, 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (N == 0) break;
    Copied += static_cast<size_t>(N);
  }
  return 0;
}

}  // namespace

int CopyRange(int In, int Out, size_t Size, size_t& Copied) {
  return CopyRangeLoop(In, nullptr, Out, nullptr, Size, Copied);
}

void StartWriteback(int Fd, int64_t Offset, int64_t Length) {
  (void)::sync_file_range(Fd, Offset, Length, SYNC_FILE_RANGE_WRITE);
}

void AdviseSequentialRead(int Fd) { (void)::posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

int GetCompressionFlag(int Fd, bool& On) {
  On = false;
  int Flags = 0;
  if (::ioctl(Fd, FS_IOC_GETFLAGS, &Flags) != 0) return errno;
  On = (Flags & FS_COMPR_FL) != 0;
  return 0;
}

int SetCompressionFlag(int Fd) {
  int Flags = 0;
  if (::ioctl(Fd, FS_IOC_GETFLAGS, &Flags) != 0) return errno;
  if (Flags & FS_COMPR_FL) return 0;
  Flags |= FS_COMPR_FL;
  if (::ioctl(Fd, FS_IOC_SETFLAGS, &Flags) != 0) return errno;
  return 0;
}

int CloneFile(int In, int Out) {
  int Rc;
  do {
    Rc = ::ioctl(Out, FICLONE, In);
  } while (Rc != 0 && errno == EINTR);
  return Rc == 0 ? 0 : errno;
}

namespace {

// Puts a descriptor's position back when the lookup is done.
class KeepPosition {
 public:
  explicit KeepPosition(int Fd) : fd_(Fd), at_(::lseek(Fd, 0, SEEK_CUR)) {}
  ~KeepPosition() {
    if (at_ >= 0) (void)::lseek(fd_, at_, SEEK_SET);
  }
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  int fd_;
  off_t at_;
};

}  // namespace

int NextDataOffset(int Fd, int64_t Offset, int64_t& Next) {
  Next = Offset;
  const KeepPosition Keep(Fd);
  const off_t Found = ::lseek(Fd, Offset, SEEK_DATA);
  if (Found >= 0) {
    Next = Found;
    return 0;
  }
  if (errno == ENXIO) {
    // Only a hole from Offset on (or Offset at or past the end).
    const off_t End = ::lseek(Fd, 0, SEEK_END);
    if (End < 0) return errno;
    Next = End > Offset ? End : Offset;
    return 0;
  }
  if (errno == EINVAL || errno == EOPNOTSUPP) return 0;  // no extents known: all data
  return errno;
}

int DataExtentEnd(int Fd, int64_t Offset, int64_t& End) {
  const KeepPosition Keep(Fd);
  const off_t Found = ::lseek(Fd, Offset, SEEK_HOLE);
  if (Found < 0) return errno;
  End = Found;
  return 0;
}

int CopyRangeAt(int In, int64_t InOffset, int Out, int64_t OutOffset, size_t Size, size_t& Copied) {
  off64_t InPos = InOffset;
  off64_t OutPos = OutOffset;
  return CopyRangeLoop(In, &InPos, Out, &OutPos, Size, Copied);
}

int SyncFileData(int Fd) {
  int Rc;
  do {
    Rc = ::fdatasync(Fd);
  } while (Rc != 0 && errno == EINTR);
  return Rc == 0 ? 0 : errno;
}
