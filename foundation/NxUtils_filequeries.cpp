// File queries over platform's status and descriptor wrappers (the foundation
// may not use the wide-name file layer above it, so the single-entry search
// is a status query of the entry and of its folder).
#include "foundation/NxUtils_filequeries.h"

#include <cerrno>

#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

// Answers questions about files through return values. GetFileSizeW, SearchPathExistsW and
// GetListedNameW go through SearchEntry, which looks at the entry itself and leaves its code and
// attributes in the two thread-local variables; a further search on the same thread overwrites
// them. The tests by opening leave these variables alone. GetListedPathW builds on GetListedNameW
// and so changes them too.
thread_local int64_t LastFindFirstResult = 0;
thread_local uint32_t LastFindFirstAttributes = 0;

namespace {

// These are values of one field, not separate bits: the socket value 0140000 contains the folder
// value 0040000. A mode must therefore be masked and compared for equality.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeFolder = 0040000;
constexpr uint32_t kTypeLink = 0120000;
constexpr uint32_t kTypeFifo = 0010000;
constexpr uint32_t kTypeCharDevice = 0020000;
constexpr uint32_t kTypeBlockDevice = 0060000;
constexpr uint32_t kTypeSocket = 0140000;

constexpr uint32_t kAttrLocked = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrFolder = 0x10;
constexpr uint32_t kAttrLink = 0x40;
constexpr uint32_t kAttrFifo = 0x100000;
constexpr uint32_t kAttrDevice = 0x200000;
constexpr uint32_t kAttrSocket = 0x400000;

std::string WithoutTrailingSlashes(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

std::string LastComponent(const std::string& Path) {
  const std::string P = WithoutTrailingSlashes(Path);
  if (P == "/") return P;
  const size_t Slash = P.rfind('/');
  return Slash == std::string::npos ? P : P.substr(Slash + 1);
}

// The single-entry search: the entry itself (links not followed). Sets
// LastFindFirstResult and answers it: 0, 18 (folder there, entry not), 3
// (folder missing) or the mapped error.
int64_t SearchEntry(const WideString& Path, PosixStat& St) {
  int64_t Code;
  const std::string P = WideToUtf8(Path);
  if (P.empty()) {
    Code = WinError::PathNotFound;
  } else if (const int Err = StatPath(P, false, St); Err == 0) {
    Code = 0;
  } else if (Err == ENOENT) {
    // ENOENT does not tell whether the entry or its folder is missing, so the folder is queried
    // too, here with links followed. Trailing slashes go first, since "/a/b/" means the entry "b"
    // in "/a".
    PosixStat Folder;
    const std::string Parent = FolderOfPath(WithoutTrailingSlashes(P));
    const bool FolderThere =
        StatPath(Parent, true, Folder) == 0 && IsFolderMode(Folder.st_mode);
    Code = FolderThere ? WinError::NoMoreFiles : WinError::PathNotFound;
  } else if (Err == ENOTDIR) {
    Code = WinError::PathNotFound;
  } else {
    Code = UnixErrorToWindowsError(Err);
  }
  LastFindFirstResult = Code;
  // Both variables are set on success and failure alike, so the attributes of an earlier find
  // cannot linger.
  LastFindFirstAttributes = Code == 0 ? EntryAttributes(LastComponent(P), St, P, true) : 0;
  return Code;
}

}  // namespace

uint32_t EntryAttributes(const std::string& Name, const PosixStat& St, const std::string& Path,
                         bool WithLocked) {
  uint32_t Attr = 0;
  switch (St.st_mode & kTypeMask) {
    case kTypeFolder: Attr |= kAttrFolder; break;
    case kTypeLink: Attr |= kAttrLink; break;
    case kTypeFifo: Attr |= kAttrFifo; break;
    case kTypeCharDevice: case kTypeBlockDevice: Attr |= kAttrDevice; break;
    case kTypeSocket: Attr |= kAttrSocket; break;
    default: break;
  }
  // The bits add up: a folder named ".cache" gives 0x10 + 0x02 = 0x12.
  if (!Name.empty() && Name[0] == '.' && Name != "." && Name != "..") Attr |= kAttrHidden;
  if (WithLocked) {
    // Stored starts at 0 because the result of the read is ignored; the entry counts as locked
    // when either source holds the flag.
    uint32_t Stored = 0;
    (void)ReadStoredFlags(Path, false, Stored);
    if ((St.st_flags | Stored) & kUfImmutable) Attr |= kAttrLocked;
  }
  return Attr;
}

int64_t GetFileSizeW(const WideString& Path, int64_t* FileTime) {
  if (FileTime) *FileTime = 0;
  PosixStat St;
  if (SearchEntry(Path, St) != 0) return -1;
  if (FileTime) *FileTime = FileTimeFromTimespec(St.st_mtim);
  return IsFolderMode(St.st_mode) ? -2 : St.st_size;
}

int64_t GetFileSizeByOpenW(const WideString& Path) {
  PosixFd Fd;
  FdStatus St;
  // The order matters: the status is asked for only once the file is open, and IsFolder is read
  // only once the status is filled. An empty file gives 0, which FileCanBeOpenedW accepts.
  if (OpenRead(WideToUtf8(Path), Fd) != 0 || StatFd(Fd.Get(), St) != 0 || St.IsFolder) return -1;
  return St.Size;
}

bool FileCanBeOpenedW(const WideString& Path) { return GetFileSizeByOpenW(Path) >= 0; }

bool FileCanBeWrittenW(const WideString& Path) {
  PosixFd Fd;
  return OpenReadWrite(WideToUtf8(Path), Fd) == 0;
}

bool SearchPathExistsW(const WideString& Path) {
  PosixStat St;
  const int64_t Code = SearchEntry(Path, St);
  return Code == 0 || Code == WinError::NoMoreFiles;
}

WideString GetListedNameW(const WideString& Path) {
  PosixStat St;
  if (SearchEntry(Path, St) != 0) return {};
  const std::string P = WithoutTrailingSlashes(WideToUtf8(Path));
  const std::string Name = LastComponent(P);
  if (Name == "/" || Name == "." || Name == "..") return Utf8ToWide(Name);
  // On a file system that ignores case the entry may be stored in another
  // case than asked for: take the listing's spelling of the same entry.
  PosixDirReader Dir;
  if (Dir.Open(FolderOfPath(P)) != 0) return Utf8ToWide(Name);
  std::string Listed, Folded;
  const WideString Wanted = WideUpperCase(Utf8ToWide(Name));
  while (Dir.Next(Listed) == 0) {
    // An exact match wins even after a candidate in another case was noted, which is why the loop
    // goes on past that candidate.
    if (Listed == Name) return Utf8ToWide(Name);
    if (Folded.empty() && WideUpperCase(Utf8ToWide(Listed)) == Wanted) {
      PosixStat Other;
      // Equal upper case is not enough, as "Readme" and "README" may be two files; inode and
      // device must both agree.
      if (StatAt(Dir.Fd(), Listed, false, Other) == 0 && Other.st_ino == St.st_ino &&
          Other.st_dev == St.st_dev)
        Folded = Listed;
    }
  }
  return Utf8ToWide(Folded.empty() ? Name : Folded);
}

WideString GetListedPathW(const WideString& Path) {
  const WideString Name = GetListedNameW(Path);
  if (Name.empty()) return {};
  WideString P = Path;
  while (P.size() > 1 && P.back() == u'/') P.pop_back();
  if (P == u"/") return P;
  const size_t Slash = P.find_last_of(u'/');
  // A bare name has no folder part to put in front of it.
  if (Slash == WideString::npos) return NormalizePathW(Name, u' ');
  // Only the last part takes the listed spelling: "/data/readme" stored as "README" passes
  // "/data//README" to NormalizePathW.
  return NormalizePathW(P.substr(0, Slash + 1) + u"/" + Name, u' ');
}
