// Private unnamed temporary files for data that spills out of memory, with
// positioned reads and writes. Such a file never has a name another process
// could open, plant or find, and it vanishes with its last descriptor, also
// when the process is killed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/PosixFile.h"

// Creates an unnamed file of mode 0600 in Folder, open for reading and
// writing: O_TMPFILE with O_EXCL (it can never be linked into a folder), or,
// where the file system lacks O_TMPFILE, a mkstemp file that is unlinked at
// once. 0 with Out open, or the errno of the failing call.
int CreateUnnamedTempFile(const std::string& Folder, PosixFd& Out);

// Writes all Size bytes at Offset (pwrite, short writes continued). 0 or
// errno; a write that makes no progress answers ENOSPC.
int WriteAt(int Fd, const void* Data, size_t Size, int64_t Offset);

// Reads up to Size bytes at Offset (pread, continued until Size or the end of
// the file). 0 with Got set, or errno.
int ReadAt(int Fd, void* Data, size_t Size, int64_t Offset, size_t& Got);

// Cuts or extends the file to Length bytes (ftruncate). 0 or errno.
int TruncateAt(int Fd, int64_t Length);
