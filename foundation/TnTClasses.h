// The foundation's streams (the stream base, handle, file and memory streams),
// the file stream opened by a wide name, the run-time binding of the
// file-system event calls, the lstat binding and reading a stream whole.
// Relies on platform/ for the errno table and the inotify event streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NxExceptionReport.h"
#include "platform/FsEvents.h"
#include "platform/PosixFile.h"
#include "platform/WideString.h"

// ---------------------------------------------------------------------------
// Stream errors. They are expected failures (a file that cannot be opened, a
// short read), so they derive from SoftException. ErrorCode is the
// Windows-style code of the system failure, 0 when there was none.

class EStreamError : public SoftException {
 public:
  explicit EStreamError(const std::string& Message, int64_t Code = 0)
      : SoftException(Message), ErrorCode(Code) {}
  int64_t ErrorCode;
};
class EFileStreamError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// 'Cannot create file "<name>". <system text>'
class EFCreateError : public EFileStreamError {
 public:
  using EFileStreamError::EFileStreamError;
};
// 'Cannot open file "<name>". <system text>'
class EFOpenError : public EFileStreamError {
 public:
  using EFileStreamError::EFileStreamError;
};
// "Stream read error", or the system's detail of a failed read.
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// "Stream write error", or the system's detail of a failed write.
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// ---------------------------------------------------------------------------
// Open modes of the file streams: one access mode or fmCreate, combined with
// a share mode. Linux has no share modes; they are accepted and ignored.
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;
// Creates the file, or truncates an existing one, for reading and writing.
inline constexpr uint16_t fmCreate = 0xFF00;
// Permission bits of a created file when the caller gives none (before umask).
inline constexpr uint32_t DefaultFileRights = 0666;

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// The stream base. A stream is used by one thread at a time.
// Read returns the bytes read (fewer than asked only at the end of the data,
// 0 at the end) and throws EReadError for a failure of the system; Write
// returns the bytes written and throws EWriteError for a failure of the
// system. ReadBuffer and WriteBuffer insist on the whole count.
class TStream {
 public:
  virtual ~TStream() = default;

  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Moves the position; returns the new position. A position before the
  // start throws EStreamError ("Invalid stream position").
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t GetSize();
  // Truncates or extends; the position is kept, but not beyond the new end.
  virtual void SetSize(int64_t NewSize) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  int64_t Position() { return GetPosition(); }
  int64_t Size() { return GetSize(); }

  // Throws EReadError("Stream read error") when fewer than Count bytes came.
  void ReadBuffer(void* Buffer, int64_t Count);
  // Throws EWriteError("Stream write error") when fewer than Count bytes went.
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position (Count 0: all of Source from
  // its start). Returns the bytes copied; a short source throws EReadError.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A stream over an open file descriptor, which it owns and closes.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int Fd) : fd_(Fd) {}
  ~THandleStream() override;
  THandleStream(const THandleStream&) = delete;
  THandleStream& operator=(const THandleStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t NewSize) override;

  int Handle() const { return fd_.Get(); }
  // Writes the file's data to the disk (fsync). False with the last error set
  // on failure.
  [[nodiscard]] bool Flush();
  // Closes the descriptor now (never retried). False with the last error set
  // when the system reports an error on closing: after writing, that means
  // the data may not have reached the file (NFS, FUSE, quotas report here).
  // Closing a closed stream answers true; a closed stream cannot be used.
  [[nodiscard]] bool Close();
  // Gives the open descriptor to the caller, who closes it (an invalid one
  // when the stream is closed); the stream is closed afterwards.
  PosixFd TakeHandle() { return std::move(fd_); }

 protected:
  THandleStream() = default;
  PosixFd fd_;
  bool written_ = false;  // Write or SetSize changed the file
};

// A file stream opened by an 8-bit (UTF-8) name. Mode is fmCreate or an
// access mode, each with any share mode; fmCreate creates or truncates with
// Rights (before umask). Only a regular file is opened: a folder is refused
// (5), and so is a FIFO, socket or device (50, "is not a regular file"), at
// once rather than after waiting for a FIFO's other end. Open failures throw
// EFCreateError or EFOpenError with the name and the system's text, and set
// the thread's last error. Call Close() after writing to learn whether the
// data reached the file; the destructor closes too, and writes a close error
// of a written file to the exceptions log, since it cannot throw.
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& FileName, uint16_t Mode);
  TFileStream(const std::string& FileName, uint16_t Mode, uint32_t Rights);
  ~TFileStream() override;

  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
};

// The file stream opened by a wide name: the name is converted to UTF-8 and
// opened as TFileStream does.
class TTnTFileStream : public TFileStream {
 public:
  TTnTFileStream(const WideString& FileName, uint16_t Mode);
  TTnTFileStream(const WideString& FileName, uint16_t Mode, uint32_t Rights);
};

// A stream in memory. It owns its memory unless a block was attached with
// SetPointer; writing past an attached block's end first copies the block
// into memory of its own, so an attached block is never written beyond.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return size_; }
  void SetSize(int64_t NewSize) override;

  // The bytes, Size() of them; nullptr when empty and nothing is attached.
  uint8_t* Memory() { return mem_; }
  const uint8_t* Memory() const { return mem_; }
  int64_t Capacity() const { return static_cast<int64_t>(own_.size()); }

  // Works on Block (not owned) of Size bytes from position 0; Block nullptr
  // releases the memory and leaves an empty stream.
  void SetPointer(void* Block, int64_t Size);
  // Empty stream, memory released.
  void Clear();

  void LoadFromStream(TStream& Source);  // the whole of Source
  void SaveToStream(TStream& Dest);      // all bytes, from the start
  void LoadFromFile(const std::string& FileName);
  // Replaces the file as SaveFileReplacing does: the file holds either its
  // old or its whole new content, never a part.
  void SaveToFile(const std::string& FileName);

  // The content as a string of bytes.
  std::string DataString() const;

 private:
  void EnsureOwnCapacity(int64_t Needed);

  std::vector<uint8_t> own_;
  uint8_t* mem_ = nullptr;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  bool attached_ = false;
};

// ---------------------------------------------------------------------------
// A function pointer that any thread may read and call while another thread
// sets it (an atomic underneath); it is called and compared like the plain
// pointer.
template <class Fn>
class TFunctionSlot;
template <class R, class... Args>
class TFunctionSlot<R (*)(Args...)> {
 public:
  using Pointer = R (*)(Args...);
  TFunctionSlot& operator=(Pointer F) noexcept {
    fn_.store(F);
    return *this;
  }
  R operator()(Args... A) const { return fn_.load()(std::forward<Args>(A)...); }
  operator Pointer() const noexcept { return fn_.load(); }

 private:
  std::atomic<Pointer> fn_{nullptr};
};

// File-system event calls, bound at run time. Empty (nullptr) until
// LoadFSEventsAPI binds them; use them only when FSEventStreamCreate is set
// (it is bound last). Any thread may read them.
using TFSEventStreamCreateFn = decltype(&FsEventStreamCreate);
using TFSEventStreamScheduleWithRunLoopFn = decltype(&FsEventStreamScheduleWithRunLoop);
using TFSEventStreamUnscheduleFromRunLoopFn = decltype(&FsEventStreamUnscheduleFromRunLoop);
using TFSEventStreamStartFn = decltype(&FsEventStreamStart);
using TFSEventStreamStopFn = decltype(&FsEventStreamStop);
using TFSEventStreamInvalidateFn = decltype(&FsEventStreamInvalidate);
using TFSEventStreamReleaseFn = decltype(&FsEventStreamRelease);

extern TFunctionSlot<TFSEventStreamCreateFn> FSEventStreamCreate;
extern TFunctionSlot<TFSEventStreamScheduleWithRunLoopFn> FSEventStreamScheduleWithRunLoop;
extern TFunctionSlot<TFSEventStreamUnscheduleFromRunLoopFn> FSEventStreamUnscheduleFromRunLoop;
extern TFunctionSlot<TFSEventStreamStartFn> FSEventStreamStart;
extern TFunctionSlot<TFSEventStreamStopFn> FSEventStreamStop;
extern TFunctionSlot<TFSEventStreamInvalidateFn> FSEventStreamInvalidate;
extern TFunctionSlot<TFSEventStreamReleaseFn> FSEventStreamRelease;

// Binds the seven entry points when the system offers file-system events
// (inotify). Without them returns false and binds nothing. Any thread may
// call it (the monitors' constructors and the settings window do).
bool LoadFSEventsAPI();

// ---------------------------------------------------------------------------
// The status of a name, the name itself when it is a symbolic link. Field
// order as the callers expect; widths are Linux's where a narrower field
// would cut a value (device numbers, link counts, seconds past 2038).
struct TLStatRecord {
  uint64_t st_dev = 0;
  uint16_t st_mode = 0;
  uint32_t st_nlink = 0;
  uint64_t st_ino = 0;
  uint32_t st_uid = 0;
  uint32_t st_gid = 0;
  uint64_t st_rdev = 0;
  int64_t st_atime_sec = 0;
  int32_t st_atime_nsec = 0;
  int64_t st_mtime_sec = 0;
  int32_t st_mtime_nsec = 0;
  int64_t st_ctime_sec = 0;
  int32_t st_ctime_nsec = 0;
  int64_t st_birthtime_sec = 0;  // the modification time: lstat gives no birth time
  int32_t st_birthtime_nsec = 0;
  int64_t st_size = 0;
  int64_t st_blocks = 0;
  uint32_t st_blksize = 0;
  uint32_t st_flags = 0;
  uint32_t st_gen = 0;
};

// lstat of Path (UTF-8). 0 on success with Info filled; -1 with Info
// untouched, errno set and the thread's last error set.
int LStatHooked(const std::string& Path, TLStatRecord& Info);

// Replaces FileName's content by Data through a temporary file beside it
// (created exclusively, written, flushed to disk, renamed over the name), so
// the file holds either its old or its new content. A new file gets the
// default rights, an existing one keeps its permission bits. Throws
// EFCreateError or EWriteError with the name and the system's text; the
// temporary is removed on failure.
void SaveFileReplacing(const std::string& FileName, const std::string& Data);

// The whole content of Stream, whatever its position; the position is kept.
// Stream errors pass on.
std::string ReadStreamAsString(TStream& Stream);
