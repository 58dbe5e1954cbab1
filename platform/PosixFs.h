// Linux file-system calls for the wide-name file layer and the file object:
// status through statx, folder reading, renames that never replace, volume
// figures, and the user extended attributes that carry what Linux lacks (a
// creation date set by a copy, Finder information, resource fork, BSD flags).
// Paths are UTF-8 of any length (beyond PATH_MAX they are reached through
// their leading folders). Routines answer 0 or the errno of the failing call
// (read on the line after it); EINTR is retried here and nowhere else.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/PosixFile.h"

// BSD-style file flags kept in StoredFlags / PosixStat::st_flags.
inline constexpr uint32_t kUfNoDump = 0x1;
inline constexpr uint32_t kUfImmutable = 0x2;   // "uchg": the locked flag
inline constexpr uint32_t kUfAppend = 0x4;
inline constexpr uint32_t kUfHidden = 0x8000;
inline constexpr uint32_t kSfImmutable = 0x20000;
inline constexpr uint32_t kSfAppend = 0x40000;

// Names of the user extended attributes that stand in for metadata Linux has
// no field for. Finder information is 32 bytes in big-endian order; the
// resource fork is the fork's bytes; flags and creation date use the Read/Write
// routines below (their stored form is private to this file's .cpp).
inline constexpr const char* kXattrFinderInfo = "user.com.apple.FinderInfo";
inline constexpr const char* kXattrResourceFork = "user.com.apple.ResourceFork";
inline constexpr const char* kXattrFlags = "user.corvelle.flags";
inline constexpr const char* kXattrCreationTime = "user.corvelle.crtime";

// True for the attributes above whose content the file layer owns (flags and
// creation date): a generic attribute copy or listing leaves these to the
// routines below. Finder information and resource fork are not included.
bool IsInternalXattr(const std::string& Name);

// The status of one item. Field names follow struct stat; no field is called
// st_atime/st_mtime/st_ctime (those are macros in glibc).
struct PosixStat {
  uint64_t st_dev = 0;
  uint64_t st_ino = 0;
  uint32_t st_mode = 0;
  uint32_t st_nlink = 0;
  uint32_t st_uid = 0;
  uint32_t st_gid = 0;
  uint64_t st_rdev = 0;
  int64_t st_size = 0;
  int64_t st_blocks = 0;
  uint32_t st_blksize = 0;
  timespec st_atim{};
  timespec st_mtim{};
  timespec st_ctim{};
  // The file system's creation time when statx gives one; HasBirthTime says.
  timespec st_birthtim{};
  bool HasBirthTime = false;
  // Flags the file system reports itself: kUfImmutable for "chattr +i",
  // kUfAppend for "chattr +a". The stored flags (ReadStoredFlags) are not
  // included here; ReadStoredMeta adds them.
  uint32_t st_flags = 0;
  // The mount the item is on (statx's mount id, the unique one where the
  // kernel has it); 0 when unknown. Not a field of struct stat.
  uint64_t st_mnt_id = 0;
  // Whether the file system keeps the item compressed ("chattr +c"): 1 or
  // 0 where statx reports it (0 also where the file system reports other
  // attributes and compression is not among them), -1 where it cannot tell.
  int8_t Compressed = -1;
};

// Whether a status mode (st_mode) is that of a folder.
bool IsFolderMode(uint32_t Mode);

// statx of Path; Follow false reports a symbolic link itself. 0 or errno.
int StatPath(const std::string& Path, bool Follow, PosixStat& Out);
// statx of Name relative to the open folder DirFd (no path walk per item).
int StatAt(int DirFd, const std::string& Name, bool Follow, PosixStat& Out);
// OpenRegularFile (PosixFile.h) of an existing file, with the opened file's
// whole status (statx of the descriptor) in place of its fstat: the same
// one status read after the open, and the same refusals of other kinds.
int OpenRegularFileStat(const std::string& Path, int Flags, PosixFd& Out, PosixStat& Status);
// A check value of an item's identity and last status change (device, inode
// and change time), never 0. Any change of the item's data, mode, owner or
// extended attributes moves its change time, so an item that still gives
// the value a listing took is, but for a chance of one in 2^32, that item
// unchanged since.
uint32_t ItemChangeStamp(const PosixStat& St);

// The extended-attribute side of an item as the file layer reads it in one go:
// one attribute listing, then only the attributes that are present.
struct StoredMeta {
  // The item's list of attributes was read and held no name at all (of any
  // name space, ACLs and security labels included).
  bool NoAttributes = false;
  bool HasFinderInfo = false;
  uint8_t FinderInfo[32] = {};   // big-endian, as stored
  int64_t ResourceForkSize = 0;  // 0 when there is none
  bool HasFlags = false;
  uint32_t Flags = 0;
  bool HasCreationTime = false;
  timespec CreationTime{};
};
// Reading it: one attribute listing (into a buffer on the stack first), then
// only the attributes that are present, each fixed-size one with one call
// into a buffer of its size. A file system without extended attributes, or an
// item without any, gives an empty StoredMeta and 0. Any other failure gives
// the errno of the first failing call, with Out holding what could be read
// (an attribute removed meanwhile counts as absent, not as a failure).

// Reads the stored metadata of Path (Follow false: of a link itself, which
// never carries user attributes on Linux).
int ReadStoredMeta(const std::string& Path, bool Follow, StoredMeta& Out);
// The same for Name in the open folder DirFd while it is being listed, Listed
// being the item's status from that listing (StatAt). Only regular files and
// folders can carry user attributes on Linux, so other kinds answer empty at
// once, as does a mount already found without user attributes. Where the
// kernel has listxattrat/getxattrat (Linux 6.13 and later) the attributes
// are read relative to DirFd; elsewhere through FolderPath + Name, where
// FolderPath is the listed folder's path ending in "/".
int ReadStoredMetaAt(int DirFd, const std::string& Name, const std::string& FolderPath, const PosixStat& Listed,
                     StoredMeta& Out);
// The same for the item at Path that a listing saw as Listed, read later: the
// item is opened once without following a link, and when Path no longer
// holds that item (its device and inode differ, or it is gone) the answer is
// ENOENT and Out stays empty.
int ReadStoredMetaOfListed(const std::string& Path, const PosixStat& Listed, StoredMeta& Out);
// Test seam: true makes ReadStoredMetaAt use the path form, as on kernels
// without listxattrat/getxattrat; false lets it try them again.
void ForceXattrPathForm(bool On);
// Whether the mount of an item with status St is known to keep no user
// extended attributes (a listing there answered ENOTSUP before). The
// metadata readers above remember such mounts for the life of the process.
bool MountLacksUserXattrs(const PosixStat& St);

// Stored BSD flags. Read: ENODATA when none are stored (Flags then 0).
int ReadStoredFlags(const std::string& Path, bool Follow, uint32_t& Flags);
// Flags 0 removes the attribute (absence and 0 mean the same).
int WriteStoredFlags(const std::string& Path, bool Follow, uint32_t Flags);
// Stored creation date. Read: ENODATA when none is stored; EINVAL for a
// value that is not "<seconds>.<9 digits>" or lies outside years 1 to 9999.
int ReadStoredCreationTime(const std::string& Path, bool Follow, timespec& Time);
int WriteStoredCreationTime(const std::string& Path, bool Follow, const timespec& Time);

// Generic user extended attributes (h5's attribute lists use these too).
// Get: ENODATA when absent; the value may hold any bytes.
int GetXattr(const std::string& Path, const std::string& Name, bool Follow, std::string& Value);
// Size of one attribute without reading it; ENODATA when absent.
int GetXattrSize(const std::string& Path, const std::string& Name, bool Follow, int64_t& Size);
// Flags: 0, XATTR_CREATE or XATTR_REPLACE.
int SetXattr(const std::string& Path, const std::string& Name, const std::string& Value, bool Follow,
             int Flags = 0);
// Removing an absent attribute answers ENODATA.
int RemoveXattr(const std::string& Path, const std::string& Name, bool Follow);
// All attribute names of every name space the caller may see, in listing
// order. ENOTSUP (no attribute support) answers 0 with no names.
int ListXattrs(const std::string& Path, bool Follow, std::vector<std::string>& Names);
// The same of the item open at Fd (not an O_PATH descriptor): no path is
// walked, and the names are those of the very item that is open.
int ListXattrsOfOpen(int Fd, std::vector<std::string>& Names);

// An open folder read entry by entry ("." and ".." skipped). Move-only; the
// destructor closes it. Any thread may use its own reader.
class PosixDirReader {
 public:
  PosixDirReader() = default;
  PosixDirReader(PosixDirReader&& Other) noexcept;
  PosixDirReader& operator=(PosixDirReader&& Other) noexcept;
  PosixDirReader(const PosixDirReader&) = delete;
  PosixDirReader& operator=(const PosixDirReader&) = delete;
  ~PosixDirReader();

  // Opens Path (a link to a folder is followed). 0 or errno (ENOTDIR for a
  // file). An open reader is closed first.
  int Open(const std::string& Path);
  // Next entry name. Returns 0 with Name set, -1 at the end, or an errno.
  int Next(std::string& Name);
  // The folder's descriptor for StatAt; -1 when closed.
  int Fd() const;
  bool IsOpen() const { return dir_ != nullptr; }
  void Close();

 private:
  // Takes over Fd as the reader's folder; 0 or errno (Fd then closed).
  int Adopt(PosixFd Fd);

  void* dir_ = nullptr;  // the open folder's stream of entries (PosixFs.cpp)
};

// Renames From to To. NoReplace: fails with EEXIST when To exists (renameat2
// RENAME_NOREPLACE; on a file system without it, MoveWithoutReplacing).
int RenamePath(const std::string& From, const std::string& To, bool NoReplace);
// RenamePath's NoReplace where the file system lacks RENAME_NOREPLACE: a
// regular file is moved with link + unlink (MoveByLink), which cannot
// replace either; other items, and files where hard links are not to be
// had, are renamed once To was found missing (EEXIST when it stands).
int MoveWithoutReplacing(const std::string& From, const std::string& To);
// RenamePath's fallback for a regular file: link To, then unlink From. When
// From cannot be unlinked, To is unlinked again (the file keeps one name) and
// the unlink's errno is returned. EINVAL for anything but a regular file.
int MoveByLink(const std::string& From, const std::string& To);
// Removes a file, link or empty folder (the item itself, never a link's target).
int RemovePath(const std::string& Path);
// Removes a file or link only: a folder answers EISDIR and stays.
int RemoveFile(const std::string& Path);
// RemoveFile for a file that must still be the one the caller means: the
// folder that holds it is reached once (below a held base, from the base's
// descriptor), the item is looked at in that folder without following a
// link, Keep(Status) decides from what was found, and the unlink and the
// look after it are made on the same folder descriptor (one path walk for
// the three). Answers 0 when the file was removed (Gone: nothing is left
// at the name afterwards, not even a link), ENOENT with Gone set when
// nothing was there to begin with, 0 with Kept set when Keep kept it, or
// the errno of the failing step (a look that fails otherwise than with
// ENOENT keeps the file: it is answered with Kept unset).
int RemoveFileUnless(const std::string& Path, const std::function<bool(const PosixStat& Found)>& Keep, bool& Kept,
                     bool& Gone);
int RemoveFolder(const std::string& Path);
int MakeFolder(const std::string& Path, mode_t Mode = 0777);
// Makes a FIFO with the permission bits of Mode (the type bits are ignored:
// nothing but a FIFO is ever made). 0 or errno.
int MakeFifo(const std::string& Path, uint32_t Mode);
// Makes a character or block device (the type bits of Mode say which) with
// Mode's permission bits and the device number Rdev; EINVAL for any other
// type. 0 or errno (EPERM where the process may not make devices).
int MakeDevice(const std::string& Path, uint32_t Mode, uint64_t Rdev);
// Sets the times of Path itself, a symbolic link's own times when it is one
// (never followed). 0 or errno.
int SetLinkTimes(const std::string& Path, const timespec Times[2]);
// Creates the symbolic link Path with the text Target (symlinkat). EEXIST when
// any item stands at Path: nothing is replaced.
int MakeSymlink(const std::string& Target, const std::string& Path);
// access(2) with Mode R_OK / W_OK / X_OK / F_OK.
int AccessPath(const std::string& Path, int Mode);
// The absolute path of an existing item with every link, "." and ".." step
// resolved (realpath(3)), for naming the item, never for acting on it later.
// 0 with Out set, or errno (ENOENT when a component is missing).
int CanonicalPath(const std::string& Path, std::string& Out);

// Volume figures of the file system that holds Path, in bytes.
struct VolumeSpace {
  uint64_t FreeForCaller = 0;
  uint64_t Total = 0;
  uint64_t TotalFree = 0;
};
int GetVolumeSpace(const std::string& Path, VolumeSpace& Out);

// The process's current folder (one value for all threads).
int GetCurrentFolder(std::string& Path);
int SetCurrentFolder(const std::string& Path);

// Changes through an item's O_PATH handle (OpenItem of PosixFile.h), so the
// item is reached once and a link or a swapped path component is never
// followed afterwards. Each answers 0 or errno.
// The item's own status (a link itself when the handle is a link's).
int StatOpenItem(int ItemFd, PosixStat& Out);
// Permission bits (07777 of Mode); a link answers EOPNOTSUPP. KnownNoLink:
// the caller has just read the item's status, and it is no link.
int ChangeItemMode(int ItemFd, uint32_t Mode, bool KnownNoLink = false);
// Owner and group (a link's own when the handle is a link's).
int ChangeItemOwner(int ItemFd, uint32_t Uid, uint32_t Gid);
// Access and modification times as for utimensat (UTIME_OMIT keeps one).
int SetItemTimes(int ItemFd, const timespec Times[2]);
// The same for a descriptor opened for reading or writing (not O_PATH):
// no name is looked up, not even the empty one.
int SetOpenFileTimes(int Fd, const timespec Times[2]);

// lseek(Fd, Offset, Whence); -1 with errno set on failure.
int64_t SeekFd(int Fd, int64_t Offset, int Whence);
