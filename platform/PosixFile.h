// Whole-file I/O on descriptors for code above platform/: an owned descriptor,
// open (also of a regular file only, and of an item as an O_PATH handle),
// read-all and write-all with EINTR handled here, fsync, a checked close, and
// a temporary file beside a target that replaces it atomically. Paths are
// UTF-8 of any length; routines answer 0 or the errno of the failing call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

// An open descriptor. Move-only; the destructor closes it (errors ignored:
// call Close() where the close result matters, as after writing).
class PosixFd {
 public:
  PosixFd() = default;
  explicit PosixFd(int Fd) : fd_(Fd) {}
  PosixFd(PosixFd&& Other) noexcept : fd_(Other.fd_) { Other.fd_ = -1; }
  PosixFd& operator=(PosixFd&& Other) noexcept;
  PosixFd(const PosixFd&) = delete;
  PosixFd& operator=(const PosixFd&) = delete;
  ~PosixFd();

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it (-1 when none).
  int Release() {
    const int Fd = fd_;
    fd_ = -1;
    return Fd;
  }
  // Closes once, never retried. 0 or errno; closing a closed one answers 0.
  int Close();

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added. 0 with Out open, or errno.
int OpenFile(const std::string& Path, int Flags, mode_t Mode, PosixFd& Out);
// Opens Path as a regular file (Flags as for open(2), O_CREAT included).
// The open itself never waits, so a FIFO or a device cannot stall the
// caller: a folder answers EISDIR; a FIFO, socket or device ENOTSUP, also
// when the open is refused with ENXIO. The descriptor is never 0, 1 or 2
// (a closed standard stream would otherwise hand those out). An existing
// file keeps O_NONBLOCK, which reads and writes of a regular file ignore;
// a file created here (O_CREAT|O_EXCL, never an existing item) is opened
// without it and not checked again. 0 with Out open, or errno.
int OpenRegularFile(const std::string& Path, int Flags, mode_t Mode, PosixFd& Out);
// The same, giving the opened file's status where it was read (Status's
// st_mode is 0 for a file this call created).
int OpenRegularFile(const std::string& Path, int Flags, mode_t Mode, PosixFd& Out, struct stat& Status);
// The open of OpenRegularFile without its look at what was opened: the
// caller checks the kind itself (PosixFs's OpenRegularFileStat does, with
// the whole status in one call).
int OpenWithoutWaiting(const std::string& Path, int Flags, mode_t Mode, PosixFd& Out);
// An advisory flock (shared, or Exclusive) taken without waiting;
// EWOULDBLOCK when another holder's lock conflicts.
int LockFdNoWait(int Fd, bool Exclusive);
// An O_PATH handle of the item Path names (Follow false: a link at its end
// itself), for changes made through the handle so that no path is walked
// twice. 0 or errno.
int OpenItem(const std::string& Path, bool Follow, PosixFd& Out);
// "/proc/self/fd/<Fd>": reaches an open item again without a path walk.
std::string ProcFdName(int Fd);
// Opens an existing Path for reading / for reading and writing, never
// creating it and never waiting for a pipe's other end.
int OpenRead(const std::string& Path, PosixFd& Out);
int OpenReadWrite(const std::string& Path, PosixFd& Out);
// Reads from the descriptor's position to the end.
int ReadAll(int Fd, std::string& Out);
// Opens Path read-only and reads all of it. A folder answers EISDIR.
int ReadWholeFile(const std::string& Path, std::string& Out);
// Writes all Size bytes (short writes continued).
int WriteAll(int Fd, const void* Data, size_t Size);
int SyncFd(int Fd);
// syncfs(2): every file's data and names on Fd's file system reach the disk.
int SyncFileSystemOf(int Fd);
// The device of Fd's file system (fstat), or errno.
int DeviceOfFd(int Fd, uint64_t& Device);
// The soft limit of open descriptors of this process (1024 when unknown).
uint64_t DescriptorLimit();
// Grows the process's descriptor table once so that Count descriptors fit
// without growing it again (growing a table that threads share waits for
// every other thread to pass a quiescent point). Bounded by the limit;
// best effort.
void ReserveDescriptors(uint64_t Count);
// The status of an open descriptor's file.
struct FdStatus {
  int64_t Size = 0;
  mode_t Permissions = 0;  // the 07777 bits
  bool IsFolder = false;
};
int StatFd(int Fd, FdStatus& Out);
int ChangeModeOfFd(int Fd, mode_t Mode);
// fchown; EPERM when the caller may not give the file that owner or group.
int ChangeOwnerOfFd(int Fd, uid_t Owner, gid_t Group);
// Empties the open file Fd, but only when it belongs to the calling user and
// has no second name, so that a name planted in a shared folder can never get
// somebody else's file emptied. EPERM otherwise.
int TruncateOwnFile(int Fd);
// link(2): a second name for Existing; EEXIST when New exists.
int LinkPath(const std::string& Existing, const std::string& New);
// Makes the names in Folder durable (fsync of the folder itself).
int SyncFolder(const std::string& Folder);
// The folder part of Path ("." when it has no "/", "/" for "/name").
std::string FolderOfPath(const std::string& Path);
// The process's file-creation mask, read without changing it (the "Umask"
// line of /proc/self/status) once per process; 022 when it cannot be read.
mode_t ProcessUmask();
// Sleeps for Ms milliseconds (for retry loops).
void SleepMs(int Ms);
// True for errors that may clear when tried again a little later (busy,
// out of descriptors, interrupted, try again).
bool IsTransientError(int Err);

// A temporary file beside a target, created exclusively (never an existing
// file, never through a link). Removed on destruction unless kept.
// One thread uses an object.
class TempBeside {
 public:
  TempBeside() = default;
  TempBeside(const TempBeside&) = delete;
  TempBeside& operator=(const TempBeside&) = delete;
  ~TempBeside();

  // Creates exactly Path with Mode; EEXIST when it exists. A file created
  // before by this object is removed first.
  int Create(const std::string& Path, mode_t Mode);
  // Creates a new file in Target's folder named Target + ".~" + process id +
  // "-" + a counter, taking the next counter while a name exists (at most
  // 100 names). 0 or the errno of the last attempt.
  int CreateBeside(const std::string& Target, mode_t Mode);
  int Fd() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }
  // Writes all of Bytes at the current position.
  int Write(const std::string& Bytes);
  // fsync, then close (checked). The file stays until KeepAs or destruction.
  int SyncAndClose();
  // Renames the file over Target (replacing it) and syncs the folder where
  // the file system allows; from then on the object no longer owns a file.
  // Call after SyncAndClose. A failed rename answers its errno and keeps the
  // file, so it may be tried again.
  int KeepAs(const std::string& Target);
  // As KeepAs, but never replaces anything: EEXIST when Target exists (the
  // file is kept and the object still owns it).
  int KeepAsNew(const std::string& Target);
  // Removes the file now.
  void Discard();

 private:
  PosixFd fd_;
  std::string path_;
};
