// Base folders of a run: a folder held open by its descriptor while the run
// goes on, so that every platform call on a path below it resolves that path
// from the descriptor without following any link (and never out of it).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "platform/PosixFile.h"

// The errno-style answer of any platform call on a path below a held base
// folder when a folder on the way has become a symbolic link (or the path
// leads out of the base): nothing was done. It maps to the Windows-style
// code WinError::StoppedOnSymlink; its text names the link (see
// LinkOnTheWayOfThread).
inline constexpr int kErrLinkOnTheWay = 4090;

// While an object holds a base folder, every path that starts with the
// folder's path followed by "/" and more is reached from the descriptor
// taken at Hold (by the longest such base when bases lie inside each other):
// its leading folders are opened beneath it with openat2's RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS (or, on kernels without it, one folder at a time with
// O_NOFOLLOW), and the call itself is the *at form on the last folder. A
// final name that is a link is treated as each call documents (a link
// itself unless the call follows links). The path of the base itself, and
// every path outside all bases, are reached as before.
// Any thread may hold, release and use bases; the registry is guarded by a
// mutex of its own. Move-only.
class TBaseFolderHold {
 public:
  TBaseFolderHold() = default;
  TBaseFolderHold(TBaseFolderHold&& Other) noexcept;
  TBaseFolderHold& operator=(TBaseFolderHold&& Other) noexcept;
  TBaseFolderHold(const TBaseFolderHold&) = delete;
  TBaseFolderHold& operator=(const TBaseFolderHold&) = delete;
  ~TBaseFolderHold();

  // Opens Path (an absolute folder path; a link to a folder as the base
  // itself is followed, once, here) and holds it. 0, or the errno of the
  // open (ENOTDIR for a file; EINVAL for a relative path or "/", which is
  // never held). Holding the same path twice is allowed: it stays held until
  // both let it go. A held base is released first.
  int Hold(const std::string& Path);
  // Lets the base go (nothing when none is held).
  void Release();
  bool IsHeld() const { return !path_.empty(); }
  // The held path, without trailing slashes.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Whether Path (trailing slashes aside) is a folder held now: it was
// checked when it was held, and what lies below it is reached from there.
bool IsHeldBaseFolder(const std::string& Path);

// The link (or the item that leads out of its base) that the calling
// thread's latest kErrLinkOnTheWay answer stopped at, as a path; "" when
// there was none.
std::string LinkOnTheWayOfThread();

// Calls for items that a run reaches below its bases (they work on any
// path; only below a held base do they refuse more). Each answers 0 or errno.

// open(2) (as OpenFile of PosixFile.h, which every open goes through): below
// a held base an open for writing, creating or emptying gets O_NOFOLLOW.
// Opens the existing file Path (Flags O_RDONLY or O_WRONLY; never creating
// it, never through a link at its name, never waiting) only when it is a
// regular file of the calling user with no second name: what another user
// may have put there (a link, someone else's file, a second name of another
// file, a FIFO) answers EPERM and is not opened. Status gets the opened
// file's status. ENOENT when nothing is there.
int OpenOwnFile(const std::string& Path, int Flags, PosixFd& Out, struct stat& Status);
// Sets the times of Path (Follow: of a link's target when Path ends in a
// link). Below a held base a link at the end is never followed: its own
// times are set.
int SetPathTimes(const std::string& Path, const timespec Times[2], bool Follow);
// readlink of Path into Buffer (its size is the limit); Got is the length
// read (equal to the size when the text may be longer).
int ReadLinkInto(const std::string& Path, std::string& Buffer, ssize_t& Got);
// Whether a status mode is that of a symbolic link.
bool IsLinkMode(uint32_t Mode);

namespace posix {

// For the platform's path resolution (PosixLongPath): the held base that
// Path lies strictly below, with Rest the part after it (no leading "/").
// nullptr when Path is below no held base. The answer keeps the descriptor
// open even when the base is let go meanwhile.
std::shared_ptr<const PosixFd> FindHeldBase(const std::string& Path, std::string& Rest);
// Whether any base is held now (a cheap check for the common case).
bool AnyBaseHeld();
// Opens Rest's folders beneath Base (Rest holds only folder names, at most
// PATH_MAX - 1 bytes) as an O_PATH folder descriptor, without following
// any link: 0, kErrLinkOnTheWay (the thread's link named as Shown + the
// offending part), or the errno of the open.
int OpenBeneath(int Base, const std::string& Rest, const std::string& Shown, PosixFd& Out);
// OpenBeneath for the calls of a thread, which mostly fall in one folder:
// the thread's last folder is used again while Folders, walked anew from
// Base by one status call, still leads to that very folder (no link at its
// end, the same device and inode); else it is opened beneath Base again.
// Out keeps the folder open while the caller uses it, also when its base is
// let go meanwhile (which drops it from every thread's cache). A link is
// named as the first ShownLength bytes of Path and the offending part.
int OpenBeneathCached(const std::shared_ptr<const PosixFd>& Base, const std::string& Folders,
                      const std::string& Path, size_t ShownLength, std::shared_ptr<const PosixFd>& Out);
// Test seam: true makes OpenBeneath walk folder by folder as on kernels
// without openat2; false lets it use openat2 again.
void ForceFolderWalk(bool On);

}  // namespace posix
