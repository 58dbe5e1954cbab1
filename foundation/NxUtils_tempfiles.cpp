// Temporary names and placeholder folders over platform/PosixFile and
// PosixFs, program start over platform/Process and xdg-open, folder listings
// over the folder reader, and volumes from the mount table (NxUtils_volumes).
#include "foundation/NxUtils_tempfiles.h"

#include <fcntl.h>
#include <unistd.h>  // geteuid: who owns a placeholder folder

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>

#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_volumes.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "foundation/WideMasks.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/Process.h"
#include "platform/WinErrors.h"

thread_local int16_t LastVolumeRefNum = 0;

namespace {


constexpr uint32_t kAttrLocked = 0x01;
constexpr uint32_t kAttrFolder = 0x10;
constexpr int32_t kAnyEntry = 63;
constexpr int32_t kFoldersAndFiles = 16;
constexpr int32_t kPlainFiles = 33;

constexpr int kMaxTempAttempts = 1000;
constexpr int kMaxEmptyFolders = 1000;
const char* const kUnknownVolume = "volume name unknown";

std::mutex gEmptyFolderMutex;
WideString gEmptyFolder;  // guarded by gEmptyFolderMutex

// ---- Listing ----------------------------------------------------------------

int CompareAsciiNoCase(const std::string& A, const std::string& B) {
  for (size_t I = 0; I < A.size() && I < B.size(); ++I) {
    const int X = std::tolower(static_cast<unsigned char>(A[I])), Y = std::tolower(static_cast<unsigned char>(B[I]));
    if (X != Y) return X < Y ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : A.size() < B.size() ? -1 : 1;
}

bool HasWildcards(const std::string& Text) { return Text.find_first_of("*?") != std::string::npos; }

struct FoundEntry {
  std::string Name;
  bool IsFolder = false;
  int64_t WriteTime = 0;
};

// A folder or entry that is not there: the listing is empty, not failed.
bool IsMissing(int Err) { return Err == ENOENT || Err == ENOTDIR; }

// The entries Mask lists whose attributes all lie in Filter, into Out.
// Returns 0, or the errno of a folder that could not be opened or read to
// its end (Out then empty); a missing folder or entry lists nothing and
// answers its errno too (IsMissing).
int SearchEntries(const std::string& Mask, uint32_t Filter, std::vector<FoundEntry>& Out) {
  Out.clear();
  const size_t Slash = Mask.rfind('/');
  const std::string Pattern = Slash == std::string::npos ? Mask : Mask.substr(Slash + 1);
  auto Take = [&](const std::string& Name, const std::string& Path, const PosixStat& St) {
    // The locked flag costs a look at the stored flags: only where the
    // filter would drop a locked entry.
    if (EntryAttributes(Name, St, Path, !(Filter & kAttrLocked)) & ~Filter) return;
    Out.push_back({Name, IsFolderMode(St.st_mode), FileTimeFromTimespec(St.st_mtim)});
  };

  if (!HasWildcards(Pattern)) {  // the one entry Mask names
    std::string Path = Mask;
    while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
    PosixStat St;
    if (Path.empty()) return ENOENT;
    if (const int Err = StatPath(Path, false, St); Err != 0) return Err;
    const size_t Last = Path.rfind('/');
    Take(Last == std::string::npos || Path == "/" ? Path : Path.substr(Last + 1), Path, St);
    return 0;
  }
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Mask.substr(0, Slash);
  // Names are matched as the case-sensitive listing matches them.
  const TNameMask Matcher(Utf8ToWide(Pattern), true);
  PosixDirReader Reader;
  if (const int Err = Reader.Open(Folder); Err != 0) return Err;
  std::string Name;
  for (;;) {
    const int Got = Reader.Next(Name);
    if (Got == -1) return 0;
    if (Got != 0) {  // reading failed part-way: a part is not the folder
      Out.clear();
      return Got;
    }
    if (!Matcher.Matches(Utf8ToWide(Name))) continue;
    PosixStat St;
    if (const int Err = StatAt(Reader.Fd(), Name, false, St); Err != 0) {
      if (Err == ENOENT) continue;  // vanished meanwhile
      Out.clear();
      return Err;
    }
    Take(Name, Folder == "/" ? "/" + Name : Folder + "/" + Name, St);
  }
}

// The search of a listing routine: 0 with Out filled, or -1 when the folder
// cannot be read; the thread's last error says why (0, 2 or 3 for a missing
// folder, which lists nothing).
int32_t SearchForCaller(const std::string& Mask, uint32_t Filter, std::vector<FoundEntry>& Out) {
  const int Err = SearchEntries(Mask, Filter, Out);
  SetLastError(Err == 0 ? 0 : ErrnoToWinError(Err));
  return Err == 0 || IsMissing(Err) ? 0 : -1;
}

// Folders and files by the caller's choice of attributes (see the header).
bool Accepted(const FoundEntry& E, int32_t Attributes) {
  return Attributes == kAnyEntry || E.IsFolder == ((Attributes & kAttrFolder) != 0);
}

// ---- Temporary names -----------------------------------------------------------

// A placeholder folder nobody else can plant files in: a real folder (not a
// link) of this user with no rights for anybody else.
bool IsPrivateFolder(const std::string& Path) {
  PosixStat St;
  return StatPath(Path, false, St) == 0 && IsFolderMode(St.st_mode) && St.st_uid == ::geteuid() &&
         (St.st_mode & 077) == 0;
}

// Creates Folder with mode 0700, or accepts an existing private one; true when
// it is a private folder that holds nothing.
bool MakeEmptyPlaceholder(const WideString& Folder) {
  const std::string Path = WideToUtf8(ExcludeTrailingSlashW(Folder));
  const int Err = MakeFolder(Path, 0700);
  return (Err == 0 || Err == EEXIST) && IsPrivateFolder(Path) && IsEmptyFolderW(Folder);
}

// ---- Volumes ----------------------------------------------------------------

using MountEntry = TMountRecord;

// The mount that holds RealPath (a canonical path): the one with the longest
// mount point above it.
bool FindMount(const std::string& RealPath, MountEntry& Found) {
  bool Any = false;
  for (const TMountRecord& M : ReadMountTable()) {
    const std::string& Point = M.MountPoint;
    const bool Holds = Point == "/" || RealPath == Point ||
                       (RealPath.compare(0, Point.size(), Point) == 0 && RealPath.size() > Point.size() &&
                        RealPath[Point.size()] == '/');
    // Later lines mount over earlier ones at the same point.
    if (Holds && (!Any || Point.size() >= Found.MountPoint.size())) {
      Found = M;
      Any = true;
    }
  }
  return Any;
}

int16_t VolumeRefOf(const MountEntry& M) { return static_cast<int16_t>(-(1 + M.Id % 32767)); }

std::string VolumeNameOf(const MountEntry& M) {
  if (M.MountPoint == "/") return M.MountPoint;
  return M.MountPoint.substr(M.MountPoint.rfind('/') + 1);
}

bool RealPathOf(const std::string& Path, std::string& Real) {
  char* R = Path.empty() ? nullptr : ::realpath(Path.c_str(), nullptr);
  if (R == nullptr) return false;
  Real = R;
  std::free(R);
  return true;
}

// The mount that holds the existing item Path.
bool VolumeOf(const std::string& Path, std::string& Real, MountEntry& Mount) {
  return RealPathOf(Path, Real) && FindMount(Real, Mount);
}

}  // namespace

int32_t RandomNameNumber(int32_t Limit) {
  thread_local std::mt19937 Generator{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(0, Limit - 1)(Generator);
}

// ---- Temporary folder ----------------------------------------------------------

WideString GetTempFolderW(bool ViaTempFile) {
  if (ViaTempFile) {
    const WideString Name = GetUniqueTempFileName(true, u".$$$");
    (void)RemoveFile(WideToUtf8(Name));  // ours: created just now
    return Name.substr(0, Name.rfind(u'/') + 1);
  }
  // TEMP as the settings' Windows-style name has it, else the Linux TMPDIR.
  WideString Folder = Utf8ToWide(GetEnvironmentVar("TEMP"));
  if (Folder.empty()) Folder = Utf8ToWide(GetEnvironmentVar("TMPDIR"));
  return Folder.empty() ? WideString(u"/tmp") : Folder;
}

WideString GetEmptyTempFolderW() {
  {
    std::lock_guard<std::mutex> Lock(gEmptyFolderMutex);
    if (!gEmptyFolder.empty() && IsPrivateFolder(WideToUtf8(ExcludeTrailingSlashW(gEmptyFolder))) &&
        IsEmptyFolderW(gEmptyFolder))
      return gEmptyFolder;
  }
  WideString Folder = JoinPathW(GetTempFolderW(true), u"empty", u"/");
  for (int N = 0;; ++N) {
    if (MakeEmptyPlaceholder(Folder)) {
      std::lock_guard<std::mutex> Lock(gEmptyFolderMutex);
      gEmptyFolder = Folder;
      return Folder;
    }
    if (N == kMaxEmptyFolders)
      throw NxUtilsException("Unable to create en empty TEMP folder in " + WideToUtf8(GetTempFolderW(false)));
    const WideString Temp = GetTempFolderW(false);
    (void)ForceFolderExists(Temp);
    Folder = JoinPathW(Temp, u"empty" + Utf8ToWide(std::to_string(N)), u"/");
  }
}

bool IsEmptyFolderW(const WideString& Folder) {
  PosixDirReader Reader;
  if (Folder.empty() || Reader.Open(WideToUtf8(Folder)) != 0) return false;
  std::string Name;
  return Reader.Next(Name) == -1;
}

WideString GetUniqueTempFileName(bool /*Probe*/, const WideString& Extension) {
  WideString Folder = GetTempFolderW(false);
  (void)ForceFolderExists(Folder);
  const WideString ThreadPart = Utf8ToWide("-" + std::to_string(CurrentThreadId()) + "-");
  for (int N = 1; N <= kMaxTempAttempts; ++N) {
    const WideString Name =
        NormalizePathW(Folder + u"/NxTEMP" + Utf8ToWide(std::to_string(RandomNameNumber(100000))) + ThreadPart +
                       Utf8ToWide(std::to_string(N)) + Extension);
    // The name is handed out only with the file made by this call: a name
    // found free and given back empty-handed could be taken (or a link
    // planted there) before the caller creates it.
    PosixFd Fd;
    const std::string Path = WideToUtf8(Name);
    const int Err = OpenFile(Path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, Fd);
    if (Err == 0) {
      if (Fd.Close() == 0) return Name;
      (void)RemoveFile(Path);
      continue;
    }
    if (IsTempFolderAccessError(ErrnoToWinError(Err))) Folder = GetTempFolderW(false);
  }
  throw NxUtilsException("No temp file name can be generated");
}

bool IsTempFolderAccessError(int64_t Code) { return Code == 2 || Code == 3 || Code == 5 || Code == 23; }

// ---- Documents and programs -------------------------------------------------------

int32_t NxExecute(const std::string& Path, const std::string& Parameters, bool /*Flag*/) {
  if (IsExecutableFile(Path)) {
    // A relative name runs from the current folder, never from PATH.
    (void)SpawnDetached({Path.find('/') == std::string::npos ? "./" + Path : Path});
  } else {
    (void)OpenPathWithLaunchServices(Path, Parameters);
  }
  return 1;
}

int32_t NxExecuteW(const WideString& Path, const WideString& Parameters, bool Flag) {
  return NxExecute(WideToUtf8(Path), WideToUtf8(Parameters), Flag);
}

int64_t ShellOpen(const std::string& Target) {
  return OpenDocumentOrURL(Target) ? 0 : WinError::AccessDenied;
}

int64_t GetAllocatedMemory() { return HeapBytesInUse(); }

// ---- Listings ----------------------------------------------------------------

int32_t ListFolderEntriesW(const WideString& Mask, int32_t Attributes, std::vector<WideString>& Names) {
  Names.clear();
  std::vector<FoundEntry> Found;
  if (SearchForCaller(WideToUtf8(Mask), static_cast<uint32_t>(Attributes), Found) != 0) return -1;
  for (const FoundEntry& E : Found)
    if (Accepted(E, Attributes)) Names.push_back(Utf8ToWide(E.Name));
  SortWideStringArray(Names);
  return static_cast<int32_t>(Names.size());
}

int32_t ListFolderEntries(const std::string& Mask, int32_t Attributes, std::vector<std::string>& Names) {
  Names.clear();
  std::vector<FoundEntry> Found;
  if (SearchForCaller(Mask, static_cast<uint32_t>(Attributes), Found) != 0) return -1;
  for (const FoundEntry& E : Found)
    if (Accepted(E, Attributes)) Names.push_back(E.Name);
  SortStringArray(Names);
  return static_cast<int32_t>(Names.size());
}

void SortWideStringArray(std::vector<WideString>& Names) {
  std::sort(Names.begin(), Names.end(), [](const WideString& A, const WideString& B) {
    const int32_t NoCase = CompareTextW(A, B);
    return NoCase != 0 ? NoCase < 0 : CompareWideOrdinal(A, B) < 0;
  });
  Names.erase(std::unique(Names.begin(), Names.end()), Names.end());
}

void SortStringArray(std::vector<std::string>& Names) {
  std::sort(Names.begin(), Names.end(), [](const std::string& A, const std::string& B) {
    const int NoCase = CompareAsciiNoCase(A, B);
    return NoCase != 0 ? NoCase < 0 : A < B;
  });
  Names.erase(std::unique(Names.begin(), Names.end()), Names.end());
}

int32_t CountSubfoldersW(const WideString& Folder, int32_t Limit) {
  std::vector<FoundEntry> Found;
  if (SearchForCaller(WideToUtf8(NormalizePathW(Folder + u"/*")), kFoldersAndFiles, Found) != 0) return -1;
  int32_t Count = 0;
  for (const FoundEntry& E : Found) {
    if (!E.IsFolder) continue;
    if (++Count >= Limit) break;
  }
  return Count;
}

namespace {

// Deletes the oldest of Files (entries of Folder) until Keep are left.
int32_t DeleteOldestOf(int32_t Keep, const WideString& Folder, std::vector<FoundEntry>& Files,
                       const WideString& Prompt, int32_t TimeOut) {
  int32_t Count = static_cast<int32_t>(Files.size());
  if (Keep < 0) Keep += Count;
  // Oldest first; stable, so equal times keep the listing order.
  std::stable_sort(Files.begin(), Files.end(),
                   [](const FoundEntry& A, const FoundEntry& B) { return A.WriteTime < B.WriteTime; });
  for (const FoundEntry& E : Files) {
    if (Count <= 0 || Keep >= Count) break;
    const WideString Path = NormalizePathW(Folder + u"/" + Utf8ToWide(E.Name));
    if (!Prompt.empty() && !UserDecision(Prompt + Path + u" ", false, false, true, TimeOut)) break;
    // Files only: a folder that took a file's place meanwhile stays. A file
    // that will not go counts as gone.
    (void)RemoveFile(WideToUtf8(Path));
    --Count;
  }
  return Count;
}

}  // namespace

int32_t DeleteOldestFilesW(int32_t Keep, const WideString& Mask, const WideString& Prompt, int32_t TimeOut) {
  std::vector<FoundEntry> Files;
  if (SearchForCaller(WideToUtf8(Mask), kPlainFiles, Files) != 0) return -1;
  const size_t Slash = Mask.rfind(u'/');
  const WideString Folder = Slash == WideString::npos ? WideString(u".")
                            : Slash == 0              ? WideString(u"/")
                                                      : Mask.substr(0, Slash);
  return DeleteOldestOf(Keep, Folder, Files, Prompt, TimeOut);
}

int32_t DeleteOldestFilesInW(int32_t Keep, const WideString& Folder,
                             const std::function<bool(const std::string& Name)>& Matches) {
  std::vector<FoundEntry> Files;
  if (SearchForCaller(WideToUtf8(NormalizePathW(Folder + u"/*")), kPlainFiles, Files) != 0) return -1;
  Files.erase(std::remove_if(Files.begin(), Files.end(), [&](const FoundEntry& E) { return !Matches(E.Name); }),
              Files.end());
  return DeleteOldestOf(Keep, Folder, Files, WideString(), 0);
}

// ---- Volumes --------------------------------------------------------------------

bool GetFSSpecW(const WideString& Path, TFSSpec& Spec) {
  std::string Real;
  MountEntry Mount;
  if (!VolumeOf(WideToUtf8(Path), Real, Mount)) return false;
  const size_t Slash = Real.rfind('/');
  PosixStat Parent;
  if (StatPath(Slash == 0 ? "/" : Real.substr(0, Slash), true, Parent) != 0) return false;
  Spec.vRefNum = VolumeRefOf(Mount);
  Spec.parID = static_cast<int64_t>(Parent.st_ino);
  Spec.name = Utf8ToWide(Real == "/" ? Real : Real.substr(Slash + 1));
  return true;
}

int16_t GetVolumeRefNumW(const WideString& Path) {
  TFSSpec Spec;
  return GetFSSpecW(Path, Spec) ? Spec.vRefNum : 0;
}

std::string GetVolumeNameW(const std::string& Path, const std::string&, const std::string&, const std::string&) {
  std::string Real;
  MountEntry Mount;
  if (!VolumeOf(Path, Real, Mount)) {
    LastVolumeRefNum = 0;
    return kUnknownVolume;
  }
  LastVolumeRefNum = VolumeRefOf(Mount);
  return VolumeNameOf(Mount);
}

std::string GetVolumeLabel(const std::string& Folder) {
  std::string Real;
  MountEntry Mount;
  return VolumeOf(Folder, Real, Mount) ? VolumeNameOf(Mount) : std::string();
}
