// Kernel-side copying between two open files (whole-file clones, ranges),
// the data extents of sparse files, early writeback and readahead, for the file
// copies. Routines answer 0 or an errno.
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

// Tells the kernel that Fd will be read from start to end: it then reads
// further ahead of each read. Only a hint: a failure is not reported.
void AdviseSequentialRead(int Fd);

// Makes Out share all of In's blocks (FICLONE, a reflink copy on file systems
// that have it). EOPNOTSUPP, EXDEV, EINVAL or ENOTTY: not possible here.
int CloneFile(int In, int Out);

// The first offset at or after Offset that holds data (SEEK_DATA); the file's
// end when only a hole follows. A file system without extents answers Offset
// (all data). The descriptor's position is left as it was. 0 with Next
// set, or an errno.
int NextDataOffset(int Fd, int64_t Offset, int64_t& Next);

// The end of the data extent that holds Offset (SEEK_HOLE; the file's end at
// most). 0 with End set, or an errno.
int DataExtentEnd(int Fd, int64_t Offset, int64_t& End);

// Copies Size bytes from In at InOffset to Out at OutOffset inside the kernel
// without using or moving either file position. As CopyRange otherwise.
int CopyRangeAt(int In, int64_t InOffset, int Out, int64_t OutOffset, size_t Size, size_t& Copied);

// Only the file's data (not its times) to disk: fdatasync.
int SyncFileData(int Fd);

// The inode's compression flag (FS_COMPR_FL: the file system compresses the
// file's data), read from an open descriptor. 0 with On set, or an errno
// (ENOTTY, EOPNOTSUPP: the file system has no inode flags).
int GetCompressionFlag(int Fd, bool& On);
// Sets the compression flag on an open file (before its data is written,
// so that the file system compresses what follows). 0 or an errno; EINVAL,
// EOPNOTSUPP or ENOTTY: the file system does not compress files.
int SetCompressionFlag(int Fd);
