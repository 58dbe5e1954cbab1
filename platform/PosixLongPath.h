// Paths of any length for the platform wrappers (internal to platform/): a
// path shorter than PATH_MAX goes to the system as it stands; a longer one
// has its leading folders opened in steps below that limit, so the call works
// relative to the folder that holds the item (as find(1) reaches deep trees).
#pragma once

#include <string>

#include "platform/PosixFile.h"

namespace posix {

// One resolved path; one thread uses an object, and it borrows Path, which
// must outlive it.
class LongPath {
 public:
  LongPath() = default;
  LongPath(const LongPath&) = delete;
  LongPath& operator=(const LongPath&) = delete;

  // 0, or the errno of opening a leading folder (ENAMETOOLONG when one
  // component alone is too long). Links among the leading folders are
  // followed, as a path walk follows them.
  int Resolve(const std::string& Path);
  // The folder the name is relative to: AT_FDCWD for a short path.
  int Dir() const;
  // The name for an *at call: the path itself, or its rest after Dir.
  const char* Name() const { return path_ ? path_->c_str() : rest_.c_str(); }
  // A whole path for calls without an *at form (extended attributes): the
  // path itself, or "/proc/self/fd/<Dir>/<rest>". Valid while the object is.
  const std::string& Whole() const { return path_ ? *path_ : whole_; }

 private:
  const std::string* path_ = nullptr;
  PosixFd dir_;
  std::string rest_;
  std::string whole_;
};

}  // namespace posix
