// Resolving paths below held base folders, and paths longer than PATH_MAX,
// through their leading folders.
#include "platform/PosixLongPath.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "platform/BaseFolders.h"

namespace posix {

namespace {

// The rest after the opened folders stays this far below PATH_MAX, so that
// "/proc/self/fd/<n>/" in front of it still fits.
constexpr size_t kRestLimit = PATH_MAX - 64;

}  // namespace

bool PathGoesAsItIs(const std::string& Path) {
  if (Path.size() >= PATH_MAX) return false;
  if (!AnyBaseHeld()) return true;
  std::string Rest;
  return FindHeldBase(Path, Rest) == nullptr;
}

int LongPath::Resolve(const std::string& Path) {
  dir_.Close();
  base_.reset();
  shared_dir_.reset();
  rest_.clear();
  whole_.clear();
  path_ = nullptr;
  if (AnyBaseHeld()) {
    std::string Rest;
    if ((base_ = FindHeldBase(Path, Rest)) != nullptr) return ResolveBelow(Path, Rest);
  }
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
  return 0;
}

int LongPath::ResolveFollowing(const std::string& Path, bool& Follow) {
  if (const int Err = Resolve(Path); Err != 0) return Err;
  if (!BelowBase()) return 0;
  if (Follow) {
    struct stat St;
    int Err;
    do Err = ::fstatat(Dir(), Name(), &St, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    while (Err == EINTR);
    if (Err != 0) return Err;
    if (S_ISLNK(St.st_mode)) return LinkAtItsName(Path);
  }
  Follow = false;
  return 0;
}

int LongPath::ResolveBeside(const LongPath& Sibling, const std::string& SiblingPath, const std::string& Path) {
  // Only a sibling resolved from a held base through one cached folder (no
  // pieces of a long path, not the base's own entries, not a folder named
  // by a step or with a "/" at its end, whose folder is another one), and
  // only a plain last name.
  const size_t Slash = Path.rfind('/');
  const bool SameFolder = Slash != std::string::npos && SiblingPath.rfind('/') == Slash &&
                          SiblingPath.size() > Slash + 1 && SiblingPath.compare(0, Slash, Path, 0, Slash) == 0;
  const std::string_view Name = SameFolder ? std::string_view(Path).substr(Slash + 1) : std::string_view();
  if (!SameFolder || !Sibling.shared_dir_ || Sibling.dir_.IsOpen() || Sibling.rest_ == "." || Name.empty() ||
      Name == "." || Name == "..")
    return Resolve(Path);
  dir_.Close();
  whole_.clear();
  path_ = nullptr;
  base_ = Sibling.base_;
  shared_dir_ = Sibling.shared_dir_;
  rest_.assign(Name);
  return 0;
}

int LongPath::ResolveBelow(const std::string& Path, const std::string& Rest) {
  // Rest is the part below the base: its folders are opened beneath the
  // base, and only its last name is left for the *at call.
  size_t End = Rest.size();
  while (End > 0 && Rest[End - 1] == '/') --End;
  const size_t Slash = End == 0 ? std::string::npos : Rest.rfind('/', End - 1);
  std::string Folders = Slash == std::string::npos ? std::string() : Rest.substr(0, Slash);
  rest_ = Rest.substr(Slash == std::string::npos ? 0 : Slash + 1, End - (Slash == std::string::npos ? 0 : Slash + 1));
  if (rest_ == "." || rest_ == "..") {
    // The item is a folder named by a step: open it whole, beneath the base.
    Folders = Rest.substr(0, End);
    rest_.assign(1, '.');
  }
  const size_t ShownBase = Path.size() - Rest.size();
  if (!Folders.empty() && Folders.size() <= kRestLimit)
    return OpenBeneathCached(base_, Folders, Path, ShownBase, shared_dir_);
  // The folders in pieces below the limit, each beneath the one before.
  size_t Start = 0;
  while (Start < Folders.size()) {
    size_t Cut = Folders.size();
    if (Folders.size() - Start > kRestLimit) {
      Cut = Folders.rfind('/', Start + kRestLimit - 1);
      if (Cut == std::string::npos || Cut < Start) return ENAMETOOLONG;
    }
    const std::string Piece = Folders.substr(Start, Cut - Start);
    PosixFd Next;
    const int From = dir_.IsOpen() ? dir_.Get() : base_->Get();
    if (const int Err = OpenBeneath(From, Piece, Path.substr(0, ShownBase + Start), Next); Err != 0) return Err;
    dir_ = std::move(Next);
    Start = Cut + 1;
  }
  return 0;
}

int LongPath::Dir() const {
  if (dir_.IsOpen()) return dir_.Get();
  if (shared_dir_) return shared_dir_->Get();
  return base_ ? base_->Get() : AT_FDCWD;
}

const std::string& LongPath::Whole() const {
  if (path_) return *path_;
  if (whole_.empty()) whole_ = ProcFdName(Dir()) + "/" + rest_;
  return whole_;
}

}  // namespace posix
