// Kernel-side copying between two open files and early writeback, for the
// general file copy. Routines answer 0 or an errno.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies up to Size bytes from In's position to Out's position inside the
// kernel (copy_file_range), advancing both; Copied says how many (fewer only
// at the end of In). EXDEV, EINVAL, ENOSYS or EOPNOTSUPP mean the two files
// cannot be copied this way: read and write instead.
int CopyRange(int In, int Out, size_t Size, size_t& Copied);

// Starts writing Length bytes at Offset of Fd to disk without waiting, so
// that a later fsync has less left to do. Failures are not reported: the
// fsync reports them.
void StartWriteback(int Fd, int64_t Offset, int64_t Length);
