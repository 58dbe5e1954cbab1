// The abstract file object and status record that every user of local files
// works through. The one implementation is tMacintoshFile (MacintoshFile.h),
// made by CreateLocalFile; callers set FileName (and AccessMode where needed)
// and then use only the operations declared here.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/WideString.h"

class TReadCombiner;

// A file's status, read by GetFileStat and applied by ApplyFileStat; owned by
// whoever received or created it, independent of the file object that
// filled it.
class tNxFileStat {
 public:
  virtual ~tNxFileStat() = default;
};

// Status parts selected by the mask of ApplyFileStat.
inline constexpr uint32_t kApplyFlags = 1;          // BSD file flags, even 0
inline constexpr uint32_t kApplyOwner = 2;          // owner and group
inline constexpr uint32_t kApplyMode = 8;           // permission bits
inline constexpr uint32_t kApplyAcl = 16;           // access-control list
inline constexpr uint32_t kApplyXattrs = 32;        // extended attributes
inline constexpr uint32_t kApplyCatalog = 64;       // dates, Finder information, lock
inline constexpr uint32_t kApplyFlagsIfSet = 128;   // BSD file flags when not 0
inline constexpr uint32_t kApplyAll = 127;

// One local file. One thread at a time uses an object; nothing is locked.
// Failures come back through results (false, -1, a short count, nullptr) with
// a Windows-style code in LastError; no operation throws for a failing file
// system call.
class tNxFile {
 public:
  tNxFile();
  virtual ~tNxFile();
  tNxFile(const tNxFile&) = delete;
  tNxFile& operator=(const tNxFile&) = delete;

  // Windows code of the last failure; later successes leave it alone.
  int64_t LastError = 0;
  // The file's path ("/"-separated); set before the first operation.
  WideString FileName;
  // 0 after opening and closing, advanced by reads and writes, set by Seek.
  int64_t Position = 0;
  // Set by CreateNew on the data fork and kept for the object's life.
  bool NameBasedRef = false;
  // When set, every operation on a path that ends in a symbolic link acts on
  // the link itself (an open then fails with 1921). When clear, opening and
  // the catalog side of the status (dates, Finder information, lock, mode and
  // flags being set) reach the link's target, while attributes, ACL, owner
  // and the POSIX status are always the link's own.
  bool DoNotFollowLink = false;
  // When set, opening the data for reading asks the system not to update
  // the access time (O_NOATIME). The system allows that only to the file's
  // owner (or with CAP_FOWNER); elsewhere the file is opened as usual.
  bool NoAccessTime = false;
  // Read-ahead cache of ReadCached; none until SetupReadCache.
  std::unique_ptr<TReadCombiner> ReadCache;

  // True when the file cannot be written (Stat is the file's own status).
  virtual bool IsWriteProtected(tNxFileStat& Stat) = 0;
  virtual bool isReadOnlyForAll(tNxFileStat& Stat) = 0;
  // A new status record of the file, or nullptr with LastError set.
  virtual std::unique_ptr<tNxFileStat> GetFileStat() = 0;
  // The same with DoNotFollowLink set to !Follow for this call.
  std::unique_ptr<tNxFileStat> GetFileStat(bool Follow);
  // Fills the dates, attributes and status of an existing record.
  virtual bool GetFileTimes(tNxFileStat& Stat) = 0;
  // Sets the file's creation, modification and access dates from Stat.
  virtual bool SetFileTimes(tNxFileStat& Stat) = 0;
  // Applies the parts of Stat that Mask selects (kApply… bits).
  virtual bool ApplyFileStat(tNxFileStat& Stat, uint32_t Mask) = 0;
  // ApplyFileStat with kApplyAll.
  virtual bool ApplyAllFileStat(tNxFileStat& Stat);
  // Size in bytes, -1 on failure.
  virtual int64_t GetSize() = 0;
  virtual int64_t GetPosition() = 0;
  virtual bool OpenForRead(bool DenyWrite) = 0;
  // Creates the file, or opens and empties an existing one.
  virtual bool CreateNew() = 0;
  // Opens an existing file for reading and writing.
  virtual bool OpenForWrite() = 0;
  // True on a closed object; afterwards the object is closed in every case.
  virtual bool Close() = 0;
  virtual bool Delete() = 0;
  virtual bool IsOpen() = 0;
  // On success FileName becomes NewName.
  virtual bool Rename(const WideString& NewName) = 0;
  virtual bool RenameTo(const WideString& NewName);
  // Bytes read (0 at the end), -1 on failure.
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  // Bytes written; fewer than Count on failure.
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Positions at Offset from the start.
  virtual bool Seek(int64_t Offset) = 0;
  virtual bool SupportsTruncate();
  // Cuts the file at Position.
  virtual bool Truncate();
  // Creates the read-ahead cache, or only changes its buffer size.
  virtual void SetupReadCache(int64_t BufferSize, int64_t FileSize);
  // Count bytes at Offset, served from the cache where it holds them.
  // Throws SoftException("Range check error") when the file read behind a
  // cache miss fails.
  virtual int32_t ReadCached(void* Buffer, int32_t Count, int64_t Offset);
};
