// The wide-name file layer over the Linux file system: catalog data, the
// find-first/find-next listing, item queries, changes and volumes. Every
// system call goes through platform/PosixFs; errno becomes a Windows code
// through the one table (UnixErrorToWindowsError).
#include "filesystem/SysUtilsW.h"

#include <limits.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/WideMasks.h"
#include "platform/WinErrors.h"

std::atomic<bool> CaseSensitiveMode{true};

bool SameNameInCaseMode(const WideString& A, const WideString& B) {
  if (CaseSensitiveMode.load(std::memory_order_relaxed)) return A == B;
  return UpperCaseWide(A) == UpperCaseWide(B);
}

namespace {

std::string ToSys(const WideString& Path) { return WideToUtf8(DecomposeWide(Path)); }

bool HasWildcard(const WideString& Path) { return Path.find_first_of(u"*?") != WideString::npos; }

// The status path of an item: the name itself when absolute, "/" + name in
// the root, else folder + "/" + name.
WideString StatusPath(const WideString& Name, const WideString& Folder) {
  if (!Name.empty() && Name[0] == u'/') return Name;
  if (Folder == u"/") return u"/" + Name;
  return JoinPathW(Folder, Name, u"/");
}

void FillFindData(TSearchRecW& Rec, int64_t Creation, int64_t Modification, int64_t Access) {
  Rec.FindData = _WIN32_FIND_DATAW{};
  Rec.FindData.dwFileAttributes = Rec.Attr;
  Rec.FindData.nFileSizeLow = static_cast<uint32_t>(static_cast<uint64_t>(Rec.Size));
  Rec.FindData.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(Rec.Size) >> 32);
  Rec.FindData.ftCreationTime = Creation;
  Rec.FindData.ftLastAccessTime = Access;
  Rec.FindData.ftLastWriteTime = Modification;
  Rec.Time = DateTimeToDosDateTime(FileTimeToDateTimeRaw(Modification));
}

// The catalog part of the attributes: folder, locked, hidden name.
uint32_t CatalogAttr(const TCatalogInfo& Info, const WideString& Name) {
  uint32_t Attr = 0;
  if (Info.IsFolder) Attr |= faDirectory;
  if (Info.IsLocked) Attr |= faReadOnly;
  if (!Name.empty() && Name[0] == u'.') Attr |= faHidden;
  return Attr;
}

// The catalog data that a status alone gives (Follow as it was read): no
// stored metadata yet, so the creation time is the file system's own or the
// modification time.
void BuildListedInfo(const PosixStat& St, TCatalogInfo& Out) {
  Out.MetadataError = 0;
  Out.Stat = St;
  Out.FinderInfo = TAllFinderInfo{};
  Out.ResourceForkSize = 0;
  const uint32_t Type = St.st_mode & S_IFMT;
  Out.IsFolder = Type == S_IFDIR;
  Out.IsLocked = (St.st_flags & kUfImmutable) != 0;
  Out.DataSize = (Type == S_IFREG || Type == S_IFLNK) ? St.st_size : 0;
  Out.ModificationTime = FileTimeFromTimespec(St.st_mtim);
  Out.AccessTime = FileTimeFromTimespec(St.st_atim);
  // A file cannot be younger than its contents.
  Out.CreationTime = St.HasBirthTime ? FileTimeFromTimespec(St.st_birthtim) : Out.ModificationTime;
  Out.Ref = {St.st_dev, St.st_ino};
}

// What stored metadata adds: the stored flags (the locked one also as the
// read-only bit), Finder information, the fork's size, and a creation date
// that a copy stored because it could not set it.
void ApplyStoredMeta(const StoredMeta& Meta, const TMetadataTargets& T) {
  T.Stat.st_flags |= Meta.Flags;
  if (T.Stat.st_flags & kUfImmutable) T.Attr |= faReadOnly;
  if (Meta.HasFinderInfo) T.FinderInfo = FinderInfoFromBigEndian(Meta.FinderInfo);
  T.ResourceForkSize = Meta.ResourceForkSize;
  if (Meta.HasCreationTime) T.CreationTime = FileTimeFromTimespec(Meta.CreationTime);
}

void ApplyStoredMeta(const StoredMeta& Meta, TCatalogInfo& Out) {
  uint32_t Attr = 0;
  ApplyStoredMeta(Meta, {Attr, Out.CreationTime, Out.FinderInfo, Out.ResourceForkSize, Out.Stat});
  Out.IsLocked = (Out.Stat.st_flags & kUfImmutable) != 0;
}

// Builds the catalog data from a status already read (Follow as it was read)
// and the item's stored metadata.
void BuildCatalogInfo(const PosixStat& St, const std::string& SysPath, bool Follow, TCatalogInfo& Out) {
  BuildListedInfo(St, Out);
  StoredMeta Meta;
  const int Err = ReadStoredMeta(SysPath, Follow, Meta);
  ApplyStoredMeta(Meta, Out);
  Out.MetadataError = Err == 0 ? 0 : UnixErrorToWindowsError(Err);
}

void ClearStrings(TSearchRecW& Rec) {
  Rec.Name.clear();
  Rec.Mask.clear();
  Rec.Folder.clear();
}

// Fills Rec from one item's catalog data; Name is already in Rec. St: the
// item's own lstat when known (listing); otherwise the status stays zero
// (single item).
void FillRecord(TSearchRecW& Rec, const TCatalogInfo& Info, const PosixStat* St) {
  Rec.FinderInfo = Info.FinderInfo;
  Rec.Attr = CatalogAttr(Info, Rec.Name);
  if (St) {
    Rec.StatInfo = *St;
    Rec.Attr |= FileTypeToAttr(St->st_mode);
  } else {
    Rec.StatInfo = PosixStat{};
  }
  Rec.Size = Info.DataSize;
  Rec.ResourceForkSize = Info.ResourceForkSize;
  Rec.ItemRef = Rec.WantItemRefs ? Info.Ref : TFileRef{};
  Rec.MetadataError = Info.MetadataError;
  FillFindData(Rec, Info.CreationTime, Info.ModificationTime, Info.AccessTime);
}

bool Rejected(const TSearchRecW& Rec) {
  if (Rec.Attr & Rec.ExcludeAttr) return true;
  return Rec.CompiledMask && !Rec.CompiledMask->Matches(Rec.Name);
}

}  // namespace

int64_t& FileLayerLastError() {
  thread_local int64_t Value = 0;
  return Value;
}

int64_t OSErrToWinError(int64_t Status) { return MacErrorToWindowsError(Status); }

// ---------------------------------------------------------------------------
// Times

int64_t DateTimeToFileTimeRaw(double DateTime) {
  return static_cast<int64_t>(std::llround((DateTime + 109205.0) * 864000000000.0));
}

int32_t DateTimeToDosDateTime(double DateTime) {
  uint16_t Year, Month, Day, Hour, Min, Sec, MSec;
  try {
    DecodeDate(DateTime, Year, Month, Day);
    DecodeTime(DateTime, Hour, Min, Sec, MSec);
  } catch (const std::exception&) {
    return 0;
  }
  if (Year < 1980) return 0;
  if (Year > 2100) Year = 2010;
  const uint32_t Date = (static_cast<uint32_t>(Year - 1980) << 9) | (Month << 5) | Day;
  const uint32_t Time = (static_cast<uint32_t>(Hour) << 11) | (Min << 5) | (Sec / 2);
  return static_cast<int32_t>((Date << 16) | Time);
}

double DosDateTimeToDateTime(int32_t Dos) {
  const uint32_t V = static_cast<uint32_t>(Dos);
  const uint32_t Date = V >> 16, Time = V & 0xFFFF;
  TDateTime D = 0, T = 0;
  if (!TryEncodeDate(static_cast<int32_t>((Date >> 9) + 1980), static_cast<int32_t>((Date >> 5) & 15),
                     static_cast<int32_t>(Date & 31), D))
    return 0;
  if (!TryEncodeTime(static_cast<int32_t>(Time >> 11), static_cast<int32_t>((Time >> 5) & 63),
                     static_cast<int32_t>((Time & 31) * 2), 0, T))
    return 0;
  return D + T;
}

double UTCDateTimeToDateTime(const UTCDateTime& Time) {
  const double Seconds = static_cast<double>(Time.highSeconds) * 4294967296.0 + Time.lowSeconds;
  return (Seconds + Time.fraction / 65536.0) / 86400.0 + 1462.0;
}

UTCDateTime DateTimeToUTCDateTime(double DateTime) {
  UTCDateTime R;
  if (!(DateTime >= 1462.0)) return R;
  const double Exact = (DateTime - 1462.0) * 86400.0;
  uint64_t Seconds = static_cast<uint64_t>(Exact);
  uint32_t Fraction = static_cast<uint32_t>((Exact - static_cast<double>(Seconds)) * 65536.0);
  if (Fraction >= 65534) {
    Fraction = 0;
    ++Seconds;
  }
  R.highSeconds = static_cast<uint16_t>(Seconds >> 32);
  R.lowSeconds = static_cast<uint32_t>(Seconds);
  R.fraction = static_cast<uint16_t>(Fraction);
  return R;
}

TAllFinderInfo FinderInfoFromBigEndian(const uint8_t Bytes[32]) {
  auto U32 = [&](int At) {
    return (uint32_t{Bytes[At]} << 24) | (uint32_t{Bytes[At + 1]} << 16) | (uint32_t{Bytes[At + 2]} << 8) |
           Bytes[At + 3];
  };
  auto U16 = [&](int At) { return static_cast<uint16_t>((Bytes[At] << 8) | Bytes[At + 1]); };
  TAllFinderInfo I;
  I.fdType = U32(0);
  I.fdCreator = U32(4);
  I.fdFlags = U16(8);
  I.fdLocationV = static_cast<int16_t>(U16(10));
  I.fdLocationH = static_cast<int16_t>(U16(12));
  I.fdFldr = U16(14);
  for (int K = 0; K < 4; ++K) I.reserved1[K] = U16(16 + 2 * K);
  I.extendedFinderFlags = U16(24);
  I.reserved2 = static_cast<int16_t>(U16(26));
  I.putAwayFolderID = static_cast<int32_t>(U32(28));
  return I;
}

void FinderInfoToBigEndian(const TAllFinderInfo& I, uint8_t Bytes[32]) {
  auto U32 = [&](int At, uint32_t V) {
    Bytes[At] = static_cast<uint8_t>(V >> 24);
    Bytes[At + 1] = static_cast<uint8_t>(V >> 16);
    Bytes[At + 2] = static_cast<uint8_t>(V >> 8);
    Bytes[At + 3] = static_cast<uint8_t>(V);
  };
  auto U16 = [&](int At, uint16_t V) {
    Bytes[At] = static_cast<uint8_t>(V >> 8);
    Bytes[At + 1] = static_cast<uint8_t>(V);
  };
  U32(0, I.fdType);
  U32(4, I.fdCreator);
  U16(8, I.fdFlags);
  U16(10, static_cast<uint16_t>(I.fdLocationV));
  U16(12, static_cast<uint16_t>(I.fdLocationH));
  U16(14, I.fdFldr);
  for (int K = 0; K < 4; ++K) U16(16 + 2 * K, I.reserved1[K]);
  U16(24, I.extendedFinderFlags);
  U16(26, static_cast<uint16_t>(I.reserved2));
  U32(28, static_cast<uint32_t>(I.putAwayFolderID));
}

// ---------------------------------------------------------------------------
// Catalog data and the listing

uint32_t FileTypeToAttr(uint32_t Mode) {
  switch (Mode & S_IFMT) {
    case S_IFIFO: return faFifo;
    case S_IFSOCK: return faSocket;
    case S_IFCHR:
    case S_IFBLK: return faDevice;
    case S_IFLNK: return faSymLink;
    case S_IFDIR: return faDirectory;
    default: return 0;
  }
}

int64_t GetCatalogInfoW(const WideString& Path, bool Follow, TCatalogInfo& Out) {
  Out = TCatalogInfo{};
  const std::string Sys = ToSys(Path);
  PosixStat St;
  if (int Err = StatPath(Sys, Follow, St); Err != 0) return UnixErrorToWindowsError(Err);
  BuildCatalogInfo(St, Sys, Follow, Out);
  return 0;
}

int64_t GetCatalogInfoOfStatW(const std::string& SysPath, const PosixStat& Own, const std::vector<std::string>& Names,
                              bool Follow, TCatalogInfo& Out) {
  Out = TCatalogInfo{};
  if (Follow && S_ISLNK(Own.st_mode)) {
    PosixStat Target;
    if (int Err = StatPath(SysPath, true, Target); Err != 0) return UnixErrorToWindowsError(Err);
    BuildCatalogInfo(Target, SysPath, true, Out);
    return 0;
  }
  // Not a link, or the link itself: Own is the status a second read would
  // give, and an empty list of attributes leaves nothing stored to read.
  if (Names.empty()) {
    BuildListedInfo(Own, Out);
    return 0;
  }
  BuildCatalogInfo(Own, SysPath, false, Out);
  return 0;
}

int64_t ReadListedItemMetadata(const std::string& SysPath, const PosixStat& Listed, const TMetadataTargets& Targets,
                               bool* NoAttributes) {
  StoredMeta Meta;
  const int Err = ReadStoredMetaOfListed(SysPath, Listed, Meta);
  ApplyStoredMeta(Meta, Targets);
  if (NoAttributes != nullptr) *NoAttributes = Err == 0 && Meta.NoAttributes;
  return Err == 0 ? 0 : UnixErrorToWindowsError(Err);
}

bool MayHaveStoredMetadata(const PosixStat& St) {
  return (S_ISREG(St.st_mode) || S_ISDIR(St.st_mode)) && !MountLacksUserXattrs(St);
}

void FillAttrAndTimes(const TCatalogInfo& Info, const WideString& Name, const WideString& Folder, uint32_t& Attr,
                      int64_t& CreationTime, int64_t& ModificationTime, int64_t& AccessTime,
                      PosixStat& StatInfo) {
  Attr = CatalogAttr(Info, Name);
  CreationTime = Info.CreationTime;
  ModificationTime = Info.ModificationTime;
  AccessTime = Info.AccessTime;
  StatInfo = PosixStat{};
  PosixStat St;
  if (StatPath(ToSys(StatusPath(Name, Folder)), false, St) != 0) return;
  StatInfo = St;
  StatInfo.st_flags = Info.Stat.st_flags;  // keeps the stored flags of the catalog data
  Attr |= FileTypeToAttr(St.st_mode);
}

void FillAttrAndTimesOfStat(const TCatalogInfo& Info, const WideString& Name, const PosixStat& Own, uint32_t& Attr,
                            int64_t& CreationTime, int64_t& ModificationTime, int64_t& AccessTime,
                            PosixStat& StatInfo) {
  Attr = CatalogAttr(Info, Name) | FileTypeToAttr(Own.st_mode);
  CreationTime = Info.CreationTime;
  ModificationTime = Info.ModificationTime;
  AccessTime = Info.AccessTime;
  StatInfo = Own;
  StatInfo.st_flags = Info.Stat.st_flags;
}

int64_t FindFirstW(const WideString& Path, uint32_t AttrMask, TSearchRecW& Rec, bool WantItemRefs,
                   bool SingleItem) {
  Rec.Iterator.Close();
  Rec.ExcludeAttr = ~AttrMask;
  Rec.WantItemRefs = WantItemRefs;
  Rec.Mask.clear();
  Rec.CompiledMask.reset();
  Rec.SingleDone = false;
  Rec.MetadataRead = true;
  Rec.MetadataError = 0;
  Rec.SysFolder.reset();
  WideString Folder = Path;
  const bool Wildcard = !SingleItem && HasWildcard(Path);
  if (Wildcard) {
    Rec.Mask = ExtractFileNameW(Path);
    // The masks' own rule; the case-sensitive name mode only keeps case.
    // "*", the mask of every folder walk, takes every name unasked.
    if (Rec.Mask != u"*")
      Rec.CompiledMask =
          std::make_unique<TNameMask>(Rec.Mask, CaseSensitiveMode.load(std::memory_order_relaxed));
    Folder = ExtractFilePathW(Path);
  }
  if (Folder.size() > 1 && Folder.back() == u'/') Folder.pop_back();
  Rec.Folder = Folder;

  // The folder's system path is built once for all its items. A folder
  // whose items are listed needs only its status: what it keeps in its
  // own attributes is read where it is listed as an item.
  std::string SysFolder = ToSys(Folder);
  int64_t Code = 0;
  {
    Rec.SingleInfo = TCatalogInfo{};
    PosixStat St;
    if (const int Err = StatPath(SysFolder, true, St); Err != 0)
      Code = UnixErrorToWindowsError(Err);
    else if (Wildcard && S_ISDIR(St.st_mode))
      BuildListedInfo(St, Rec.SingleInfo);
    else
      BuildCatalogInfo(St, SysFolder, true, Rec.SingleInfo);
  }
  if (Code != 0) {
    DebugMessageW(u"FindFirstW(" + Folder + u")=" + Utf8ToWide(std::to_string(Code)), 100);
    ClearStrings(Rec);
    return Code;
  }
  Rec.FolderRef = Rec.SingleInfo.Ref;
  if (Wildcard && Rec.SingleInfo.IsFolder) {
    if (int Err = Rec.Iterator.Open(SysFolder); Err != 0) {
      Code = UnixErrorToWindowsError(Err);
      DebugMessageW(u"FSOpenIterator(" + Folder + u")=" + Utf8ToWide(std::to_string(Code)), 200);
      ClearStrings(Rec);
      return Code;
    }
    if (SysFolder != "/") SysFolder += '/';
    Rec.SysFolder = std::make_shared<const std::string>(std::move(SysFolder));
  }
  // A wildcard path whose folder part is a file lists that one file.
  Code = FindNextW(Rec, true);
  if (Code != 0) {
    DebugMessageW(u"FindFirst(" + Folder + u")=" + Utf8ToWide(std::to_string(Code)), 200);
    Rec.Iterator.Close();
    ClearStrings(Rec);
  }
  return Code;
}

int64_t FindNextW(TSearchRecW& Rec, bool FirstCall) {
  if (!Rec.Iterator.IsOpen()) {
    if (!FirstCall || Rec.SingleDone) return WinError::NoMoreFiles;
    Rec.SingleDone = true;
    Rec.MetadataRead = true;
    Rec.NoXattrs = false;
    // The item itself: its catalog data was read (links followed) by
    // FindFirstW; its status stays zero, so only the catalog bits count.
    Rec.Name = Rec.Folder == u"/" ? WideString(u"/") : ExtractFileNameW(Rec.Folder);
    FillRecord(Rec, Rec.SingleInfo, nullptr);
    return Rejected(Rec) ? WinError::NoMoreFiles : 0;
  }
  // A mask that leaves out read-only items needs the stored locked flag of
  // every item to choose them.
  const bool ReadNow = !Rec.DeferMetadata || (Rec.ExcludeAttr & faReadOnly) != 0;
  TCatalogInfo Info;
  for (;;) {
    const int Got = Rec.Iterator.Next(Rec.SysName);
    if (Got == -1) return WinError::NoMoreFiles;
    if (Got != 0) return UnixErrorToWindowsError(Got);
    PosixStat St;
    if (int Err = StatAt(Rec.Iterator.Fd(), Rec.SysName, false, St); Err != 0) {
      if (Err == ENOENT) continue;  // removed since the folder was read
      return UnixErrorToWindowsError(Err);
    }
    BuildListedInfo(St, Info);
    Rec.NoXattrs = false;
    if (ReadNow) {
      StoredMeta Meta;
      const int Err = ReadStoredMetaAt(Rec.Iterator.Fd(), Rec.SysName, *Rec.SysFolder, St, Meta);
      ApplyStoredMeta(Meta, Info);
      Info.MetadataError = Err == 0 ? 0 : UnixErrorToWindowsError(Err);
      Rec.MetadataRead = true;
      Rec.NoXattrs = Err == 0 && Meta.NoAttributes;
    } else {
      Rec.MetadataRead = !MayHaveStoredMetadata(St);
    }
    Utf8ToWideInto(Rec.SysName.data(), Rec.SysName.size(), Rec.Name);
    FillRecord(Rec, Info, &Info.Stat);
    if (!Rejected(Rec)) return 0;
  }
}

int64_t ReadSearchRecMetadata(TSearchRecW& Rec) {
  if (Rec.MetadataRead) return Rec.MetadataError;
  Rec.MetadataRead = true;
  if (!Rec.Iterator.IsOpen() || !Rec.SysFolder) {
    Rec.MetadataError = WinError::InvalidHandle;  // the listing has moved on
    return Rec.MetadataError;
  }
  StoredMeta Meta;
  const int Err = ReadStoredMetaAt(Rec.Iterator.Fd(), Rec.SysName, *Rec.SysFolder, Rec.StatInfo, Meta);
  Rec.NoXattrs = Err == 0 && Meta.NoAttributes;
  int64_t Creation = Rec.FindData.ftCreationTime;
  ApplyStoredMeta(Meta, {Rec.Attr, Creation, Rec.FinderInfo, Rec.ResourceForkSize, Rec.StatInfo});
  Rec.FindData.ftCreationTime = Creation;
  Rec.FindData.dwFileAttributes = Rec.Attr;
  Rec.MetadataError = Err == 0 ? 0 : UnixErrorToWindowsError(Err);
  return Rec.MetadataError;
}

void FindCloseW(TSearchRecW& Rec) {
  ClearStrings(Rec);
  Rec.CompiledMask.reset();
  Rec.Iterator.Close();
  Rec.SysFolder.reset();
}

// ---------------------------------------------------------------------------
// Item queries

bool FileDateTimeW(const WideString& Path, double& DateTime) {
  TSearchRecW Rec;
  if (FindFirstW(Path, faAnyFile, Rec, false, true) != 0) return false;
  FindCloseW(Rec);
  DateTime = FileTimeToDateTimeRaw(Rec.FindData.ftLastWriteTime);
  return true;
}

double FileDateTimeOrZeroW(const WideString& Path) {
  double D = 0;
  return FileDateTimeW(Path, D) ? D : 0;
}

int32_t FileAgeW(const WideString& Path) {
  TSearchRecW Rec;
  if (FindFirstW(Path, faAnyFile, Rec, false, true) != 0) return -1;
  FindCloseW(Rec);
  return Rec.Time;
}

int64_t FileWriteTimeW(const WideString& Path) {
  TSearchRecW Rec;
  if (FindFirstW(Path, faAnyFile, Rec, false, true) != 0) return 0;
  FindCloseW(Rec);
  return Rec.FindData.ftLastWriteTime;
}

bool FileExistsW(const WideString& Path) {
  // What a single-item FindFirstW finds: the status of the path without its
  // trailing slash, links followed; any item it reads passes the any-file
  // mask, so the status alone answers and no stored metadata is read.
  PosixStat St;
  const bool Slash = Path.size() > 1 && Path.back() == u'/';
  // The system form goes into this thread's buffer (asked once per copied
  // file).
  thread_local std::string Sys;
  WideToUtf8Into(Slash ? DecomposeWide(Path.substr(0, Path.size() - 1)) : DecomposeWide(Path), Sys);
  const int Err = StatPath(Sys, true, St);
  if (Err == 0) return true;
  (void)IOResult();  // as the failed look of FindFirstW leaves it
  return UnixErrorToWindowsError(Err) == WinError::AccessDenied && !HasWildcard(Path) && FileCanBeOpenedW(Path);
}

bool FileExistsNotFolderW(const WideString& Path) {
  TSearchRecW Rec;
  if (FindFirstW(Path, faAnyFile, Rec, false, true) != 0) return false;
  DebugMessageW(Rec.Name, 0);
  FindCloseW(Rec);
  return (Rec.Attr & faDirectory) == 0;
}

bool DirectoryExistsW(const WideString& Path) {
  if (Path.empty()) return false;
  if (Path == u"/") return true;
  PosixStat St;
  return StatPath(ToSys(Path), true, St) == 0 && S_ISDIR(St.st_mode);
}

bool AnyFolderOnPathExists(const WideString& Path) {
  WideString P = Path;
  for (;;) {
    if (P.empty()) return false;
    const bool DriveRoot = P.size() <= 3 && P.size() >= 2 && P[1] == u':';
    if (P.size() > 1 && P.back() == u'/' && !DriveRoot) P.pop_back();
    if (DirectoryExistsW(P)) return true;
    const WideString Parent = ExtractFilePathW(P);
    if (Parent == P) return false;
    P = Parent;
  }
}

uint32_t FileGetAttrW(const WideString& Path) {
  const std::string Sys = ToSys(Path);
  PosixStat St;
  if (StatPath(Sys, true, St) != 0) throw SoftException("Range check error");
  uint32_t Attr = faArchive;
  if (S_ISDIR(St.st_mode)) Attr |= faDirectory;
  const WideString Name = ExtractFileNameW(Path);
  if (!Name.empty() && Name[0] == u'.' && Name != u"." && Name != u"..") Attr |= faHidden;
  if ((St.st_mode & S_IWUSR) == 0) Attr |= faReadOnly;
  if (S_ISSOCK(St.st_mode) || S_ISBLK(St.st_mode) || S_ISCHR(St.st_mode) || S_ISFIFO(St.st_mode))
    Attr |= faSysFile;
  return Attr;
}

// ---------------------------------------------------------------------------
// Changes

bool RenameFileW(const WideString& OldPath, const WideString& NewPath) {
  const std::string From = ToSys(OldPath);
  const int Err = RenamePath(From, ToSys(NewPath), true);
  if (Err == 0) return true;
  SetLastError(UnixErrorToWindowsError(Err));
  DebugMessage("Unix error " + std::to_string(Err) + " renaming " + From, 5);
  return false;
}

bool WideRenameFile(const WideString& OldPath, const WideString& NewPath, uint32_t) {
  return RenamePath(ToSys(OldPath), ToSys(NewPath), true) == 0;
}

bool DeleteFileW(const WideString& Path) {
  // Files and links only: an empty folder standing where a file was stays.
  const int Err = Path.empty() ? ENOENT : RemoveFile(ToSys(Path));
  FileLayerLastError() = Err == 0 ? 0 : UnixErrorToWindowsError(Err);
  return Err == 0;
}

bool DeleteFileUnlessW(const WideString& Path, const std::function<bool(const PosixStat& Found)>& Keep, bool& Kept,
                       bool& Gone) {
  const int Err = RemoveFileUnless(ToSys(Path), Keep, Kept, Gone);
  FileLayerLastError() = Err == 0 ? 0 : UnixErrorToWindowsError(Err);
  return Err == 0 && !Kept;
}

bool RemoveDirW(const WideString& Path) {
  const std::string Sys = WideToUtf8(Path);
  for (int Attempt = 1;; ++Attempt) {
    const int Err = RemoveFolder(Sys);
    const int64_t Code = Err == 0 ? 0 : UnixErrorToWindowsError(Err);
    SetLastError(Code);
    if (Code != WinError::DirNotEmpty || Attempt == 5) return Code == 0;
    // Another process may still be emptying it (a Finder-like helper, a sync).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

int32_t FileSetAttrW(const WideString&, uint32_t) {
  DebugMessage("SysUtilsW.FileSetAttrW", 0);
  return 0;
}

bool WideCreateDir(const WideString& Path, void*) {
  const int Err = MakeFolder(ToSys(Path));
  if (Err != 0) SetLastError(UnixErrorToWindowsError(Err));
  return Err == 0;
}

bool WideSetCurrentDir(const WideString& Path) {
  const int Err = SetCurrentFolder(ToSys(Path));
  if (Err != 0) SetLastError(UnixErrorToWindowsError(Err));
  return Err == 0;
}

bool SetCurrentDirW(const WideString& Path) {
  const int Err = SetCurrentFolder(WideToUtf8(Path));
  SetLastError(Err == 0 ? 0 : UnixErrorToWindowsError(Err));
  return Err == 0;
}

WideString GetCurrentDirW() {
  // The whole path, not cut to 255 bytes as a short-string form would.
  std::string Path;
  if (GetCurrentFolder(Path) != 0) return {};
  return Utf8ToWide(Path);
}

// ---------------------------------------------------------------------------
// Volumes

bool WideGetDiskFreeSpace(const WideString& Path, int64_t& FreeForCaller, int64_t& Total, int64_t* TotalFree) {
  VolumeSpace Space;
  if (GetVolumeSpace(ToSys(Path), Space) != 0) return false;
  FreeForCaller = static_cast<int64_t>(Space.FreeForCaller);
  Total = static_cast<int64_t>(Space.Total);
  if (TotalFree) *TotalFree = static_cast<int64_t>(Space.TotalFree);
  return true;
}

uint32_t GetDriveTypeW(const WideString&) { return 3; }

// ---------------------------------------------------------------------------
// Handle-style listing and compatibility routines

TSearchRecW* WideFindFirstFile(const WideString& Path, _WIN32_FIND_DATAW& FindData) {
  auto* Rec = new TSearchRecW;
  if (FindFirstW(Path, faAnyFile, *Rec) != 0) {
    delete Rec;
    return nullptr;
  }
  FindData = Rec->FindData;
  return Rec;
}

int32_t WideFindClose(TSearchRecW* Handle) {
  if (Handle) {
    FindCloseW(*Handle);
    delete Handle;
  }
  return -1;
}

int64_t FileSeek64W(int Fd, int64_t Offset, int Origin) { return SeekFd(Fd, Offset, Origin); }

bool Tnt_CopyFileW(const WideString&, const WideString&, bool) {
  DebugMessage("Tnt_CopyFileW", 0);
  return false;
}
