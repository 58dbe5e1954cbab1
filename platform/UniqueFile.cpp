// New files under a unique name, and the owner check of an open file.
#include "platform/UniqueFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int CreateUniqueFile(const std::string& Folder, const std::string& Prefix, const std::string& Suffix,
                     PosixFd& Out, std::string& Path) {
  std::string Template = Folder + "/" + Prefix + "XXXXXX" + Suffix;
  const int Fd = ::mkostemps(Template.data(), static_cast<int>(Suffix.size()), O_CLOEXEC);
  if (Fd < 0) return errno;
  Out = PosixFd(Fd);
  Path = Template;
  return 0;
}

bool IsOwnPlainFile(int Fd) {
  struct stat St;
  if (::fstat(Fd, &St) != 0) return false;
  return S_ISREG(St.st_mode) && St.st_uid == ::geteuid() && St.st_nlink == 1;
}
