// The one table that turns a Linux errno into the Windows-style error code the
// whole system reports (2 file not found, 5 access denied, 183 already exists …).
#pragma once

#include <cstdint>
#include <string>

// Maps Errno by name. Known is set to false for an errno the table does not
// name; such a value maps to 5 (access denied), and the caller may note it.
// Failures of network and FUSE file systems (stale handle, lost connection,
// unreachable host, a dead FUSE daemon) map to I/O, device or network codes,
// never to 5, which callers read as "locked" or "exists".
int64_t ErrnoToWinError(int Errno, bool* Known = nullptr);

// The system's own words for Errno ("File too large"), as strerror gives them.
std::string ErrnoText(int Errno);
// The Linux words for a Windows-style Code: the errno text of the first errno
// the table maps to Code ("File too large" for 223); "" for 0 and for a code
// no errno maps to.
std::string WinErrorDescription(int64_t Code);

// Windows-style codes used by name across the tree.
namespace WinError {
inline constexpr int64_t Success = 0;
inline constexpr int64_t FileNotFound = 2;
inline constexpr int64_t PathNotFound = 3;
inline constexpr int64_t TooManyOpenFiles = 4;
inline constexpr int64_t AccessDenied = 5;
inline constexpr int64_t InvalidHandle = 6;
inline constexpr int64_t NotEnoughMemory = 8;
inline constexpr int64_t NotSameDevice = 17;
inline constexpr int64_t NoMoreFiles = 18;
inline constexpr int64_t WriteProtect = 19;
inline constexpr int64_t SharingViolation = 32;
inline constexpr int64_t LockViolation = 33;
inline constexpr int64_t HandleEof = 38;
inline constexpr int64_t NotSupported = 50;
inline constexpr int64_t DevNotExist = 55;
inline constexpr int64_t NetworkError = 59;
inline constexpr int64_t InvalidParameter = 87;
inline constexpr int64_t BrokenPipe = 109;
inline constexpr int64_t DiskFull = 112;
inline constexpr int64_t InvalidName = 123;
inline constexpr int64_t DirNotEmpty = 145;
inline constexpr int64_t AlreadyExists = 183;
inline constexpr int64_t FilenameTooLong = 206;
inline constexpr int64_t FileTooLarge = 223;
inline constexpr int64_t MoreData = 234;
inline constexpr int64_t StoppedOnSymlink = 681;  // a folder on the way is a link (kErrLinkOnTheWay)
inline constexpr int64_t OperationAborted = 995;
inline constexpr int64_t IoDevice = 1117;
inline constexpr int64_t NotFound = 1168;
inline constexpr int64_t CantResolveFilename = 1921;
inline constexpr int64_t Timeout = 1460;
}  // namespace WinError
