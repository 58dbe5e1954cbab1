// Resolving paths longer than PATH_MAX through their leading folders.
#include "platform/PosixLongPath.h"

#include <fcntl.h>
#include <limits.h>

#include <cerrno>

namespace posix {

namespace {

// The rest after the opened folders stays this far below PATH_MAX, so that
// "/proc/self/fd/<n>/" in front of it still fits.
constexpr size_t kRestLimit = PATH_MAX - 64;

}  // namespace

int LongPath::Resolve(const std::string& Path) {
  dir_.Close();
  rest_.clear();
  whole_.clear();
  path_ = nullptr;
  if (Path.size() < PATH_MAX) {
    path_ = &Path;
    return 0;
  }
  size_t Start = 0;
  while (Path.size() - Start > kRestLimit) {
    // The longest piece from Start that ends with a "/" and stays below the
    // limit; it names a folder on the way (a link there is followed).
    const size_t Cut = Path.rfind('/', Start + kRestLimit - 1);
    if (Cut == std::string::npos || Cut < Start) return ENAMETOOLONG;
    const std::string Piece = Path.substr(Start, Cut - Start + 1);
    const int From = dir_.IsOpen() ? dir_.Get() : AT_FDCWD;
    int Fd;
    do {
      Fd = ::openat(From, Piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (Fd < 0 && errno == EINTR);
    if (Fd < 0) return errno;
    dir_ = PosixFd(Fd);
    Start = Cut + 1;
    while (Start < Path.size() && Path[Start] == '/') ++Start;
  }
  rest_ = Start < Path.size() ? Path.substr(Start) : std::string(".");
  whole_ = ProcFdName(dir_.Get()) + "/" + rest_;
  return 0;
}

int LongPath::Dir() const { return dir_.IsOpen() ? dir_.Get() : AT_FDCWD; }

}  // namespace posix
