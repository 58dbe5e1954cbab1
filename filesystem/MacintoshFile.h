// The local file object on Linux (data, resource fork, Finder information or
// a plain descriptor under one path), its status record, and the extended
// attribute, ACL and per-thread transfer-buffer routines it relies on.
// Relies on SysUtilsW for catalog data and on platform's PosixFs, ExtAttrs
// and Acl for attributes, flags and ACLs.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/NxFile.h"
#include "filesystem/SysUtilsW.h"
#include "platform/Acl.h"
#include "platform/WideString.h"

// Security-log switch of the program ("/LOGSEC"): while it is on, the file
// object and the attribute routines write their security lines to the run
// log. Off unless the command-line processing sets it.
extern std::atomic<bool> LogSecurityDetails;

// ---------------------------------------------------------------------------
// Extended attributes. Names are those of Linux's "user." name space without
// the prefix ("com.apple.FinderInfo" is "user.com.apple.FinderInfo" on disk);
// for root also security. and trusted. ones, in ExtAttrs's other form. No ACLs.

// The attributes of one path. One thread at a time uses a record.
struct tExtendedAttrs {
  int32_t Count = 0;             // valid pairs at the front of Names/Values
  bool HasCompression = false;   // "com.apple.decmpfs" is present
  bool HasResourceFork = false;  // "com.apple.ResourceFork" is present
  // The record holds every attribute the item had (it was listed and every
  // value read): writing it then also removes the target's others.
  bool Complete = false;
  std::string Path;              // the path the attributes were read from
  std::vector<std::string> Names;
  std::vector<std::string> Values;  // raw bytes, same order as Names

  // Empties the record (count 0, flags false, no path, no slots).
  void Init();
  // Releases the path and both arrays.
  void Done();
};

// Replaces Attrs with the attributes of Path itself (a link is not
// followed). The resource fork and the Finder information are not stored:
// the first only sets HasResourceFork. "com.apple.decmpfs" is listed only
// with ShowCompression. A path that cannot be listed gives an empty record;
// a value that cannot be read is left out. Always true.
bool ReadExtendedAttrs(tExtendedAttrs& Attrs, const std::string& Path, bool ShowCompression);
// The same from the names a listxattr of Path gave already (no second list);
// Listed false: the list could not be had (the record is not Complete).
bool ReadExtendedAttrsListed(tExtendedAttrs& Attrs, const std::string& Path, bool ShowCompression,
                             const std::vector<std::string>& LinuxNames, bool Listed = true);
// Writes every stored pair onto Path (never through a link); with both
// HasCompression and HasResourceFork also copies the resource fork from
// Attrs.Path. A Complete record also removes the attributes of Path that
// would travel and that it does not hold (the resource fork, the Finder
// information and the compression attribute are left alone). False when
// any step failed (the rest are still done); the thread's last error then
// holds the Windows code of the first failure. Before: the Linux names Path
// held before this call where the caller knows them (a file it has just
// made), so that Path is not listed again.
bool WriteExtendedAttrs(const tExtendedAttrs& Attrs, const std::string& Path,
                        const std::vector<std::string>* Before = nullptr);
// Copies the resource fork attribute from Attrs.Path to Dest. False when the
// source has none or it could not be read or written; a fork that could not
// be read is noted in the run log.
bool CopyResourceForkAttr(const tExtendedAttrs& Attrs, const std::string& Dest, bool ShowCompression);
// Same counts and, for every name of A, the same value under that name in B
// (order does not matter). Two empty records are the same.
bool SameExtendedAttrs(const tExtendedAttrs& A, const tExtendedAttrs& B);
bool SameXattrsOfPaths(const WideString& Path1, const WideString& Path2);
// Same ACLs (none on either side counts as the same; a missing file has
// none). Links are not followed.
bool SameACLs(const WideString& Path1, const WideString& Path2);
// Which of two items grants a named user or group, through its access ACL,
// a permission the other's ACL does not give them: bit 1 Left, bit 2 Right.
// With OnlyRight (OnlyLeft) the other side is not asked. ACLs are read only
// where an item has one; a link is not followed; where both sides are asked
// and one's file system keeps no ACLs, neither grants more (0).
int AclGrantsBeyond(const WideString& Left, const WideString& Right, bool OnlyLeft, bool OnlyRight);

// Per-thread transfer buffers. A thread that calls InitThreadIOBuffers keeps
// its two buffers until FreeThreadIOBuffers (which it must call before it
// ends); on other threads the attribute routines release them after each
// call.
void InitThreadIOBuffers();
void FreeThreadIOBuffers();
void ReleaseThreadIOBuffers();
// A buffer of at least Size bytes; contents are not kept across a growth.
// A negative Size throws SoftException("Range check error").
uint8_t* GetThreadIOBuffer1(int64_t Size);
uint8_t* GetThreadIOBuffer2(int64_t Size);

// ---------------------------------------------------------------------------
// The status record.

class tMacFileStat : public tNxFileStat {
 public:
  TCatalogInfo CatalogInfo;     // dates, Finder information, lock, status
  FILETIME CreationTime;
  FILETIME AccessTime;
  FILETIME ModificationTime;
  uint32_t Attributes = 0;      // attribute bits of SysUtilsW
  bool HasMode = false;         // StatInfo.st_mode is to be applied
  bool HasOwner = false;        // StatInfo.st_uid / st_gid are to be applied
  FileAcl ACL;                  // absent when the file has none
  tExtendedAttrs ExtAttrs;
  PosixStat StatInfo;           // the item itself; st_flags with stored flags
};

// ---------------------------------------------------------------------------
// The file object.

// What a tMacintoshFile reaches under its FileName.
inline constexpr uint8_t kAccessDataFork = 0;     // the data
inline constexpr uint8_t kAccessResourceFork = 1;  // "user.com.apple.ResourceFork"
inline constexpr uint8_t kAccessFinderInfo = 2;   // 32 bytes, big-endian
inline constexpr uint8_t kAccessPosix = 3;        // the data, plain descriptor

// Links: see DoNotFollowLink (NxFile.h). The ACL, the attributes, the owner
// and the POSIX status (StatInfo) are always those of a link itself.
// Deny-write share modes are advisory flock locks: OpenForRead(true) takes a
// shared lock, OpenForWrite an exclusive one; a conflicting holder makes the
// open fail with 33.
// The resource fork is held in memory while open and written through to the
// attribute on every Write and Truncate, so a fork the file system cannot
// hold fails that call (E2BIG / ENOSPC through the errno table: 223 / 112).
// Every open reaches regular files only and never waits: a folder fails with
// 5, a FIFO, socket or device at once with 50. CreateNew never follows a
// link at its name (1921), whatever DoNotFollowLink says. Status changes
// (ApplyFileStat, SetFileTimes, MakeWritable) go through handles of the item
// opened once. Paths longer than PATH_MAX work like any other.
class tMacintoshFile : public tNxFile {
 public:
  tMacintoshFile() = default;
  ~tMacintoshFile() override;

  int32_t Handle = 0;          // descriptor while open; 0 (or -1) when closed
  uint8_t AccessMode = kAccessDataFork;
  bool FoundExisting = false;  // CreateNew found the file already there
  bool ShowCompression = false;

  using tNxFile::GetFileStat;
  bool IsWriteProtected(tNxFileStat& Stat) override;
  bool isReadOnlyForAll(tNxFileStat& Stat) override;
  std::unique_ptr<tNxFileStat> GetFileStat() override;
  bool GetFileTimes(tNxFileStat& Stat) override;
  bool SetFileTimes(tNxFileStat& Stat) override;
  bool ApplyFileStat(tNxFileStat& Stat, uint32_t Mask) override;
  int64_t GetSize() override;
  int64_t GetPosition() override;
  bool OpenForRead(bool DenyWrite) override;
  // Opens the data fork for reading as OpenForRead does, never through a
  // link at the end of FileName (a link there fails with 1921), for a copy
  // that takes the source's status from the open file (GetOpenFileStat). A
  // failure is not written to the run log: the caller goes the way of
  // GetFileStat and OpenForRead then, which tell what went wrong.
  bool OpenDataForReadNoFollow(bool DenyWrite);
  // The status record of the open data fork, as GetFileStat gives it of
  // FileName, from the status read at the opening: no second status read.
  // ListedStamp is what the listing's DirType::NodeValue held for the item:
  // while the open file still gives that ItemChangeStamp, it has no
  // extended attributes, ACL or stored metadata to read, and none are
  // asked for; otherwise (0 included) they are read as GetFileStat reads
  // them. nullptr with LastError 6 when the data fork is not open.
  std::unique_ptr<tMacFileStat> GetOpenFileStat(uint32_t ListedStamp);
  // The status record GetFileStat gives of FileName, from the item's own
  // status (a link not followed) that the caller has just read of it: the
  // attributes are read as GetFileStat reads them, the status not again.
  std::unique_ptr<tNxFileStat> GetFileStatFrom(const PosixStat& Own);
  bool CreateNew() override;
  bool OpenForWrite() override;
  bool Close() override;
  // Gives the open descriptor (and the lock it holds) to the caller and
  // leaves the object closed; -1 when not open.
  int32_t ReleaseHandle();
  // The size the data fork had when it was opened for reading or writing,
  // once (-1 afterwards, when not known, or once closed): the first size
  // question after opening costs no second status read.
  int64_t TakeSizeAtOpen();
  bool Delete() override;
  bool IsOpen() override;
  bool Rename(const WideString& NewName) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  bool Seek(int64_t Offset) override;
  bool SupportsTruncate() override;
  bool Truncate() override;

  // Clears the immutable flag and adds write bits (owner, group, others)
  // until the file is writable. Stat is the file's current status. False
  // when the flag cannot be cleared or the three bits do not help. Nothing
  // is rolled back.
  bool MakeWritable(tNxFileStat& Stat);
  // Position := 0; true.
  bool ResetPosition();
  // Big-endian numbers, one byte per Write/Read call; the result is whether
  // the last byte went through. ReadBE32 throws SoftException("Range check
  // error") when the first byte is 0x80 or more.
  bool WriteBE32(uint32_t Value);
  bool WriteBE16(uint16_t Value);
  bool ReadBE32(int32_t& Value);
  bool ReadBE16(uint16_t& Value);

  // ---- Working copies (MacintoshFile_working.cpp): the data of a file
  //      written under a name of its own and renamed into place.

  // Creates FileName as a new file (O_EXCL, never through a link) with the
  // permission bits Mode (0777 of it; the umask or the folder's default ACL
  // take their part), open for reading and writing and held with an
  // exclusive flock until closed. An existing item fails with 183.
  bool CreateWorkingFile(uint32_t Mode);
  // The data written so far to disk (fdatasync); false with LastError.
  bool SyncData();
  // Copies Count bytes of Source at SourcePos to this file at Position
  // inside the kernel; Position advances. The bytes copied (fewer at the
  // source's end), or -1 with LastError; Unsupported is set when the two
  // files cannot be copied this way (read and write instead).
  int32_t CopyRangeFrom(tMacintoshFile& Source, int64_t SourcePos, int32_t Count, bool& Unsupported);
  // This empty file shares all of Source's blocks (a reflink copy); false
  // when the file system cannot (nothing changed).
  bool CloneFrom(tMacintoshFile& Source);
  // Gives this open file the compression flag of the open Source, where
  // Source has it. 0 when done or not needed; 1 when this file system does
  // not compress files; else the Windows-style code.
  int32_t CarryCompressionFrom(tMacintoshFile& Source);
  // The first offset at or after Offset that holds data (the file's size
  // when only a hole follows; Offset when the file system keeps no holes),
  // and the end of the data extent there in ExtentEnd.
  int64_t NextDataAt(int64_t Offset, int64_t& ExtentEnd);
  // FileName's system path (decomposed UTF-8), formed again only after
  // FileName changes.
  const std::string& SysName();
  // SysName() handed over to the caller: the next SysName() forms it again.
  std::string TakeSysName();
  // FileName is Path, unit for unit.
  bool IsNamed(const WideString& Path) const {
    return Path.size() == FileName.size() &&
           std::memcmp(Path.data(), FileName.data(), Path.size() * sizeof(char16_t)) == 0;
  }

 private:
  // Remembers from St (the open file's status, st_mode 0 when unknown)
  // whether the open file holds no holes.
  void NoteDensity(const PosixStat& St);
  bool OpenFork(bool ForWriting);
  // Stat as a tMacFileStat; nullptr with LastError 87 for another kind.
  tMacFileStat* MacStat(tNxFileStat& Stat);
  // Fills Stat for GetFileStat (Known nullptr: FileName's own status is
  // read) and GetOpenFileStat (Known: the open file's; NoAttributes: it is
  // known to have no attributes). 0 or a Windows code.
  int64_t ReadFileStat(tMacFileStat& Stat, const PosixStat* Known, bool NoAttributes);
  // LogFailure false: a failed open leaves no line in the run log.
  bool OpenData(int Flags, int LockKind, bool LogFailure = true);
  // The POSIX open of kAccessPosix: FileCreateW when Create, else FileOpenW
  // with Mode; Purpose ("reading", "writing") names a failed open in the
  // diagnostics.
  bool OpenPosix(bool Create, uint32_t Mode, const char* Purpose);
  int32_t ReadFinderInfo(void* Buffer, int32_t Count);
  int32_t WriteFinderInfo(const void* Buffer, int32_t Count);
  // Writes fork_ to the attribute (removes it when empty); 0 or errno.
  int StoreFork();

  std::string fork_;  // the resource fork while open in kAccessResourceFork
  bool forkWritable_ = false;  // fork_ was opened for writing
  // NextDataAt's look at the open file: the handle it was taken of (-1 for
  // none yet) and the length a hole-free file has there (-1 when the file's
  // blocks do not cover its length, so that it may have holes).
  int denseHandle_ = -1;
  // The name CreateWorkingFile made and Handle holds; empty once closed.
  WideString workingName_;
  uint32_t workingMode_ = 0;  // the permission bits CreateWorkingFile asked for
  // The status read when the data fork was opened (st_mode 0 when closed or
  // when it was created here).
  PosixStat openedStat_;
  int64_t openedSize_ = -1;  // see TakeSizeAtOpen
  int64_t denseSize_ = -1;
  // SysName's path and the FileName it was formed of.
  WideString sysNameOf_;
  std::string sysName_;
  bool sysNameKnown_ = false;
};

// Removes the working file Path left by a copy that ended without finishing
// (a killed run): only a regular file of the calling user with no second
// name, that nobody holds locked (a running copy keeps its working file
// locked) and that still is the file opened. 0 when removed or absent
// (Removed, when given, tells which), 32 when in use, 5 when the name is
// taken by something this user may not remove (a link, a folder, another
// user's file, a second name), else the Windows code. Below a held base folder the path is reached
// from its descriptor, never through a link.
int32_t RemoveUnlockedWorkingFile(const WideString& Path, bool* Removed = nullptr);

// A working file this object made and still holds is told apart from other
// items when its status is applied: what its folder hands down to new files
// (attributes, a default ACL) and whether the folder's file system keeps
// birth times are asked of the first one a thread makes in a folder and
// remembered for the next ones there. This makes every thread ask again (a
// run calls it before it copies: folders may have changed since).
void ForgetWorkingFolders();

// A new file object: no name, access mode 0, closed, Position 0.
std::unique_ptr<tMacintoshFile> CreateLocalFile();
// A new, empty status record.
std::unique_ptr<tMacFileStat> CreateLocalFileStat();

// Opens Path with a Windows-style mode: access fmOpenRead / fmOpenWrite /
// fmOpenReadWrite plus a share mode (fmShareDenyWrite: a shared flock when
// reading, an exclusive one when writing; fmShareExclusive: exclusive;
// fmShareDenyNone or none: no lock). Only a regular file opens, at once: a
// folder fails with 5, a FIFO, socket or device with 50. Returns the
// descriptor, or -1 with the thread's last error set (33 when another
// holder's lock conflicts).
int FileOpenW(const WideString& Path, uint32_t Mode);
// Creates or empties Path for reading and writing (regular files only, as
// FileOpenW); -1 and the last error on failure.
int FileCreateW(const WideString& Path);
// Sets the creation, access and modification dates of Path to DateTime
// (days since 1899-12-30, taken as UTC).
bool SetFileDateTimeW(const WideString& Path, double DateTime);
