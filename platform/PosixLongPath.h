// Paths for the platform wrappers (internal to platform/): a path below a
// held base folder (BaseFolders.h) is reached from the base's descriptor,
// its leading folders opened without following any link; any other path
// shorter than PATH_MAX goes to the system as it stands; a longer one has its
// leading folders opened in steps below that limit, so the call works
// relative to the folder that holds the item (as find(1) reaches deep trees).
#pragma once

#include <memory>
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
  // component alone is too long). Below a held base a leading folder that
  // is a link (or a step out of the base) answers kErrLinkOnTheWay;
  // elsewhere links among the leading folders are followed, as a path walk
  // follows them.
  int Resolve(const std::string& Path);
  // Resolve for a path in the same folder as Sibling's (the same text up to
  // the last "/", and a plain last name): below a held base the folder
  // Sibling opened serves again, with no second look-up of it, so that a
  // call on both (a rename beside itself) checks that folder once. Any
  // other path is resolved as Resolve does.
  int ResolveBeside(const LongPath& Sibling, const std::string& SiblingPath, const std::string& Path);
  // Resolve for a call that would follow a link at the end when Follow is
  // set. Below a held base no such call follows: Follow is cleared, and a
  // link at the name answers kErrLinkOnTheWay naming it when Follow asked
  // for its target (one lstat more). Elsewhere Follow stays as it is.
  int ResolveFollowing(const std::string& Path, bool& Follow);
  // The folder the name is relative to: AT_FDCWD for a short path outside
  // every held base.
  int Dir() const;
  // The name for an *at call: the path itself, or its rest after Dir (the
  // last name only, below a held base).
  const char* Name() const { return path_ ? path_->c_str() : rest_.c_str(); }
  // A whole path for calls without an *at form (extended attributes): the
  // path itself, or "/proc/self/fd/<Dir>/<rest>". Valid while the object is.
  const std::string& Whole() const;
  // Whether the path was resolved from a held base.
  bool BelowBase() const { return base_ != nullptr; }

 private:
  int ResolveBelow(const std::string& Path, const std::string& Rest);

  const std::string* path_ = nullptr;
  std::shared_ptr<const PosixFd> base_;
  std::shared_ptr<const PosixFd> shared_dir_;  // a thread's cached folder below base_
  PosixFd dir_;
  std::string rest_;
  mutable std::string whole_;  // formed on the first Whole()
};

// Whether Path reaches the system as it stands (short, and below no held
// base); otherwise a call without an *at form takes LongPath's Whole().
bool PathGoesAsItIs(const std::string& Path);

}  // namespace posix
