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
// link at the final name is never followed: a call that acts on a link
// itself (lstat, lchown, an O_PATH|O_NOFOLLOW handle) reaches the link, and
// a call that would follow it (an open, a status read or change that
// follows, an attribute call that follows) answers kErrLinkOnTheWay naming
// the link, with nothing done: what the run listed as a file or a folder
// is never reached through a link put at its name afterwards. The path of
// the base itself, and every path outside all bases, are reached as before.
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

  // Opens Path (an absolute folder path, however spelled: "//", "/./",
  // "/x/../" and trailing slashes are all one folder; a link on the way is
  // followed, once, here) and holds the folder it opened, under that
  // folder's canonical path (the one Path() gives, and the one every path
  // below it must start with to be reached from the descriptor). 0, or
  // the errno of the open (ENOTDIR for a file; EINVAL for a relative path
  // or "/", which is never held; ESTALE when the folder moved while it was
  // settled). Holding one folder twice, by any spelling, is allowed: it
  // stays held until both let it go. A held base is released first.
  int Hold(const std::string& Path);
  // Lets the base go (nothing when none is held).
  void Release();
  bool IsHeld() const { return !path_.empty(); }
  // The held folder's canonical path (no link, no step, no trailing slash).
  const std::string& Path() const { return path_; }
  // Its device and inode (0 when none is held).
  dev_t Device() const { return dev_; }
  ino_t Inode() const { return ino_; }

 private:
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// The canonical path of the open folder Fd (the one Spelled named when it
// was opened): the kernel's name for it, else Spelled made canonical, and
// only while that path still leads to the very folder Fd is (the same
// device and inode, in Opened). 0, ESTALE when the folder was moved or
// replaced meanwhile, or the errno of a look-up.
int CanonicalPathOfFolder(int Fd, const std::string& Spelled, std::string& Out, struct stat& Opened);

// The path Path (absolute) as the system reaches it: its longest leading
// part that exists made canonical (links followed, no ".", "..", "//"),
// and the rest, which does not exist yet, appended with "//" and "." left
// out and ".." taking away the name before it. 0, EINVAL for a relative
// path, or the errno of the look-up of the existing part.
int SettledPath(const std::string& Path, std::string& Out);

// Looks at every symbolic link met on the way to Path (an absolute path,
// its own last name included, and every link those lead through) and
// answers whether each could have been put or changed there only by the
// calling user or root: the link belongs to one of them, and so does the
// folder holding it, which nobody else may write to (unless its sticky bit
// keeps others from removing what is not theirs). The rule a link must meet
// before a run follows it at its start. 0 when every link met is such (also
// when a part of the path is missing: nothing further is looked at);
// EPERM with Link the first link that fails and Owner the user who owns it
// (or the folder holding it, when that one is the reason); ELOOP after 40
// links; else the errno of a look-up. Why, when given, gets the reason for
// a message: "belongs to user NAME (uid N)", "lies in the folder F, which
// belongs to user ...", or "lies in the folder F, which other users may
// write to".
int UntrustedLinkOnTheWay(const std::string& Path, std::string& Link, uid_t& Owner, std::string* Why = nullptr);

// Whether Path (trailing slashes aside, or another spelling of it that
// leads to the very folder) is a folder held now: it was checked when it
// was held, and what lies below its canonical path is reached from there.
bool IsHeldBaseFolder(const std::string& Path);

// The link (or the item that leads out of its base) that the calling
// thread's latest kErrLinkOnTheWay answer stopped at, as a path; "" when
// there was none.
std::string LinkOnTheWayOfThread();
// Whether that link stood at the item's own name (a call that would have
// followed it) rather than among the folders on the way.
bool LinkOnTheWayAtItsName();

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
// The answer of a call below a held base that would follow the link at
// Path's own name: kErrLinkOnTheWay, with the thread's link named as Path
// (LinkOnTheWayAtItsName true).
int LinkAtItsName(const std::string& Path);
// Test seam: true makes OpenBeneath walk folder by folder as on kernels
// without openat2; false lets it use openat2 again.
void ForceFolderWalk(bool On);

}  // namespace posix
