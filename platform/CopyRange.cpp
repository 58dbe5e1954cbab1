// copy_file_range in a loop and sync_file_range to start writeback.
#include "platform/CopyRange.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int CopyRange(int In, int Out, size_t Size, size_t& Copied) {
  Copied = 0;
  while (Copied < Size) {
    const ssize_t N = ::copy_file_range(In, nullptr, Out, nullptr, Size - Copied, 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (N == 0) break;
    Copied += static_cast<size_t>(N);
  }
  return 0;
}

void StartWriteback(int Fd, int64_t Offset, int64_t Length) {
  (void)::sync_file_range(Fd, Offset, Length, SYNC_FILE_RANGE_WRITE);
}
