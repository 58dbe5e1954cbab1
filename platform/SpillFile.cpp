// Unnamed temporary files (O_TMPFILE, else mkstemp and unlink) and
// positioned reads and writes with EINTR handled here.
#include "platform/SpillFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

int CreateUnnamedTempFile(const std::string& Folder, PosixFd& Out) {
  const std::string Dir = Folder.empty() ? std::string("/tmp") : Folder;
  int Err = OpenFile(Dir, O_TMPFILE | O_RDWR | O_EXCL, 0600, Out);
  // EISDIR and EINVAL come from kernels or file systems without O_TMPFILE.
  if (Err != EOPNOTSUPP && Err != EISDIR && Err != EINVAL) return Err;
  std::string Template = Dir + (Dir.back() == '/' ? "" : "/") + "NxSpill-XXXXXX";
  int Fd;
  do {
    Fd = ::mkostemp(Template.data(), O_CLOEXEC);
  } while (Fd < 0 && errno == EINTR);
  if (Fd < 0) return errno;
  PosixFd Owned(Fd);
  if (::unlink(Template.c_str()) != 0) {
    Err = errno;
    return Err;  // the file is closed by Owned; its name stays behind
  }
  Out = std::move(Owned);
  return 0;
}

int WriteAt(int Fd, const void* Data, size_t Size, int64_t Offset) {
  const char* P = static_cast<const char*>(Data);
  while (Size > 0) {
    const ssize_t N = ::pwrite(Fd, P, Size, static_cast<off_t>(Offset));
    if (N < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (N == 0) return ENOSPC;
    P += N;
    Size -= static_cast<size_t>(N);
    Offset += N;
  }
  return 0;
}

int ReadAt(int Fd, void* Data, size_t Size, int64_t Offset, size_t& Got) {
  char* P = static_cast<char*>(Data);
  Got = 0;
  while (Got < Size) {
    const ssize_t N = ::pread(Fd, P + Got, Size - Got, static_cast<off_t>(Offset + static_cast<int64_t>(Got)));
    if (N < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (N == 0) break;
    Got += static_cast<size_t>(N);
  }
  return 0;
}

int TruncateAt(int Fd, int64_t Length) {
  for (;;) {
    if (::ftruncate(Fd, static_cast<off_t>(Length)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}
