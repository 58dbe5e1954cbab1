// What the file object needs of extended attributes and file flags beyond
// PosixFs's generic attribute calls: the mapping between the attribute names
// the rest of the system uses ("com.apple.FinderInfo", "myattr") and Linux's
// "user." name space, and setting BSD-style flags (chflags) on Linux, where
// immutable and append-only are inode flags and the rest is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Names as the attribute records carry them.
inline constexpr const char* kResourceForkAttrName = "com.apple.ResourceFork";
inline constexpr const char* kFinderInfoAttrName = "com.apple.FinderInfo";
inline constexpr const char* kCompressionAttrName = "com.apple.decmpfs";

// Record names. A user attribute "user.X" is recorded as X, as it always
// was ("com.apple.FinderInfo", "myattr"). An attribute of the security. or
// trusted. name space is recorded as a NUL byte followed by its whole Linux
// name ("\0security.selinux"): no Linux attribute name holds a NUL, so no
// user attribute (one may well be named "user.security.x") can read as one
// of those, and records made before keep their meaning.
inline constexpr char kXattrOtherSpaceMark = '\0';

// The Linux name of a record's attribute name: "user." + Name; for a record
// name in the other form its Linux name when that lies in the security. or
// trusted. name space, else "" (a record never reaches system. or any other
// name space; setting "" fails).
std::string XattrLinuxName(const std::string& Name);

// The record's name of a listed Linux attribute: "user.X" gives X;
// "security.X" and "trusted.X" give the other form, but only to a process
// running as root (only root may set them, and only root sees trusted ones;
// for anyone else they stay where they are, as before). Answers false for
// every other name space (POSIX ACLs travel as ACLs) and for the attributes
// PosixFs keeps for itself (stored flags, creation date): those never travel
// as plain attributes.
bool XattrRecordName(const std::string& LinuxName, std::string& Name);
// The same, with the privilege given rather than taken from the process.
bool XattrRecordName(const std::string& LinuxName, std::string& Name, bool Privileged);
// A record name in the form readers show: the Linux name for the other form,
// else the name itself.
std::string XattrShownName(const std::string& Name);

// Reads the attribute LinuxName of Path itself (a link is never followed)
// into Buffer of Size bytes with one call. Answers 0 with Got the value's
// length, or the errno: ERANGE when Size is too small, ENODATA when absent.
int ReadXattrInto(const std::string& Path, const std::string& LinuxName, void* Buffer, size_t Size,
                  size_t& Got);

// Sets Path's BSD flags (the item itself, never a link's target).
// kUfImmutable/kSfImmutable and kUfAppend/kSfAppend become the inode's
// immutable and append-only flags (FS_IOC_SETFLAGS); every other bit goes to
// PosixFs's stored flags. An immutable file is made mutable for the moment the
// stored flags change. Where the inode refuses a new lock (no
// CAP_LINUX_IMMUTABLE, or a file system without inode flags), the lock is
// kept as kUfImmutable in the stored flags, where every reader of the flags
// finds it, and LockRefused (when given) receives the inode's errno; it is 0
// otherwise. Append-only is not kept that way: without the capability it
// fails with EPERM. The owner of a file without the owner's write bit gets the
// bit for the moment the stored flags are written. A symbolic link, FIFO, device or socket accepts only 0
// (ENOTSUP otherwise). Answers 0 or the errno of the first failing step.
int SetBsdFlags(const std::string& Path, uint32_t Flags, int* LockRefused = nullptr);
// The same for the item behind ItemFd, an O_PATH handle (OpenItem).
int SetBsdFlagsOfItem(int ItemFd, uint32_t Flags, int* LockRefused = nullptr);
