// errno -> Windows-style code. Everything that turns an errno into a code
// calls this table; add a row here rather than converting elsewhere.
#include "platform/WinErrors.h"

#include <cerrno>
#include <cstring>

#include "platform/BaseFolders.h"

namespace {

// Turns errno values into Windows-style codes and words through one constant table, read in both
// directions. ErrnoToWinError searches it by errno; WinErrorDescription searches it by code and
// passes the errno it finds to ErrnoText. Several errnos share a code, so going there and back can
// change the errno: EISDIR gives 5, and 5 is described with the text of EPERM.
struct ErrnoRow {
  int Errno;
  int64_t Code;
};

// Row order matters for the way back: the first row with a code supplies its description, so 112
// reads as ENOSPC, not EDQUOT. Put a new errno for an existing code below the row whose words
// should stay.
constexpr ErrnoRow kTable[] = {
    {0, WinError::Success},
    {EPERM, WinError::AccessDenied},
    {EACCES, WinError::AccessDenied},
    {ENOENT, WinError::FileNotFound},
    {ENOTDIR, WinError::PathNotFound},
    {EBADF, WinError::InvalidHandle},
    {EEXIST, WinError::AlreadyExists},
    {ENOTEMPTY, WinError::DirNotEmpty},
    {EXDEV, WinError::NotSameDevice},
    {EINVAL, WinError::InvalidParameter},
    {EBUSY, WinError::SharingViolation},
    {ETXTBSY, WinError::SharingViolation},
    {EWOULDBLOCK, WinError::LockViolation},
    {ENOSPC, WinError::DiskFull},
    {EDQUOT, WinError::DiskFull},
    {EROFS, WinError::WriteProtect},
    {EMFILE, WinError::TooManyOpenFiles},
    {ENFILE, WinError::TooManyOpenFiles},
    {ENOMEM, WinError::NotEnoughMemory},
    {ENAMETOOLONG, WinError::FilenameTooLong},
    {EFBIG, WinError::FileTooLarge},
    {E2BIG, WinError::FileTooLarge},
    {ERANGE, WinError::MoreData},
    {ELOOP, WinError::CantResolveFilename},
    {EISDIR, WinError::AccessDenied},
    {EIO, WinError::IoDevice},
    {EOVERFLOW, WinError::IoDevice},
    {ENXIO, WinError::DevNotExist},
    {ENODEV, WinError::DevNotExist},
    {ESTALE, WinError::NetworkError},
    {ENOTCONN, WinError::NetworkError},
    {ECONNRESET, WinError::NetworkError},
    {ECONNABORTED, WinError::NetworkError},
    {ECONNREFUSED, WinError::NetworkError},
    {EHOSTUNREACH, WinError::NetworkError},
    {EHOSTDOWN, WinError::NetworkError},
    {ENETUNREACH, WinError::NetworkError},
    {ENETDOWN, WinError::NetworkError},
    {ENETRESET, WinError::NetworkError},
    {ENOLINK, WinError::NetworkError},
    {EREMOTEIO, WinError::NetworkError},
    {ECOMM, WinError::NetworkError},
    {EPIPE, WinError::BrokenPipe},
    {ENOTSUP, WinError::NotSupported},
    {ENODATA, WinError::NotFound},
    {ETIMEDOUT, WinError::Timeout},
    {ECANCELED, WinError::OperationAborted},
    {kErrLinkOnTheWay, WinError::StoppedOnSymlink},
};

}  // namespace

int64_t ErrnoToWinError(int Errno, bool* Known) {
  for (const ErrnoRow& Row : kTable) {
    if (Row.Errno == Errno) {
      if (Known) *Known = true;
      return Row.Code;
    }
  }
  // The fallback is the same code that EPERM and EACCES get, so only Known tells an unlisted errno
  // from a real denial.
  if (Known) *Known = false;
  return WinError::AccessDenied;
}

std::string ErrnoText(int Errno) {
  // Taken before strerror_r, whose text could not name the link.
  if (Errno == kErrLinkOnTheWay) {
    const std::string Link = LinkOnTheWayOfThread();
    if (LinkOnTheWayAtItsName())
      return "The item is now a symbolic link where the listing saw none: it was not followed and nothing was "
             "changed through it: " +
             Link;
    return "A folder on the way is a symbolic link or leads out of the base folder" +
           (Link.empty() ? std::string() : ": " + Link);
  }
  char Buf[256];
  // The GNU strerror_r returns the text, in Buf or in a static table.
  const char* Text = ::strerror_r(Errno, Buf, sizeof Buf);
  // Copied into a string because Text may point into Buf, which ends with this call.
  return Text != nullptr ? std::string(Text) : std::string();
}

std::string WinErrorDescription(int64_t Code) {
  // Without this exit the table's row for 0 would match and success would get a text.
  if (Code == WinError::Success) return std::string();
  for (const ErrnoRow& Row : kTable)
    if (Row.Code == Code) return ErrnoText(Row.Errno);
  return std::string();
}
