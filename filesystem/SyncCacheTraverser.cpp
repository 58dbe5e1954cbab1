// tNxCacheFolderTraverse: folder listings of one side served from the
// file-list database's entries, everything else forwarded to the wrapped
// traverser. Timings use the monotonic tick count.
#include "filesystem/SyncCacheTraverser.h"

#include <algorithm>
#include <cstdio>

#include "filesystem/NxNiftyClasses_combiners.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"

std::atomic<bool> CacheTimingLog{false};

namespace {

constexpr int32_t kNoMoreFiles = 18;
constexpr int32_t kPathNotFound = 3;

bool Present(const tDBFileRec& R) { return (R.Flags & dbfRecorded) != 0 && (R.Flags & dbfExists) != 0; }

// Holds the database's lock with the side selected, restoring the database's
// side flag and traversal base path afterwards, so that the two sides'
// traversers never see each other's settings.
class TSideScope {
 public:
  TSideScope(TFileListDatabase& Db, bool Right, const WideString& Base) : db_(Db) {
    db_.Lock("GoFI");
    oldRight_ = db_.UseRightOffset;
    oldBase_ = db_.LeftBasePath;
    db_.UseRightOffset = Right;
    db_.LeftBasePath = Base;
  }
  ~TSideScope() {
    db_.UseRightOffset = oldRight_;
    db_.LeftBasePath = oldBase_;
    db_.Unlock();
  }
  TSideScope(const TSideScope&) = delete;
  TSideScope& operator=(const TSideScope&) = delete;

 private:
  TFileListDatabase& db_;
  bool oldRight_ = false;
  WideString oldBase_;
};

// The handled form of the relative folder Folder ("/" or "/a/b/"), ending
// with "/".
WideString HandledFolder(const TFileListDatabase& Db, const WideString& Folder) {
  if (Folder == u"/") {
    WideString Top = Db.MakeHandledPath(WideString());
    if (Top.empty() || Top.back() != u'/') Top += u'/';
    return Top;
  }
  WideString H = Db.MakeHandledPath(Folder.substr(0, Folder.size() - 1));
  if (H.empty() || H.back() != u'/') H += u'/';
  return H;
}

}  // namespace

tNxCacheFolderTraverse::tNxCacheFolderTraverse(std::unique_ptr<tNxFolderTraverse> Wrapped,
                                               TFileListDatabase* Database, TFolderContents* Contents, bool IsLeft)
    : tNxWrappingFolderTraverse(std::move(Wrapped)), database_(Database), contents_(Contents), isLeft_(IsLeft) {
  CacheAllowed = true;
}

tNxCacheFolderTraverse::~tNxCacheFolderTraverse() {
  if (!RunLogOpen() || !CacheTimingLog.load(std::memory_order_relaxed)) return;
  char Line[200];
  std::snprintf(Line, sizeof Line, "Cache Timing - GotoFolder: %.2fs, ReadRec: %.2fs, Alternates: %.2fs, NextFile: %.2f",
                GotoFolderTime / 1000.0, ReadRecTime / 1000.0, AlternatesTime / 1000.0, NextFileTime / 1000.0);
  WriteRunLogLine(Line);
}

std::unique_ptr<tNxFolderTraverse> tNxCacheFolderTraverse::GetUnderlyingTraverser(
    std::unique_ptr<tNxFolderTraverse> T) {
  auto* Cache = dynamic_cast<tNxCacheFolderTraverse*>(T.get());
  if (Cache == nullptr || Cache->Wrapped() == nullptr) return T;
  return Cache->ReleaseWrapped();  // T (the wrapper) is freed on return
}

bool tNxCacheFolderTraverse::SameStart(const WideString& Path, const WideString& Start) {
  if (Path.size() < Start.size()) return false;
  if (CaseSensitiveMode.load(std::memory_order_relaxed)) return Path.compare(0, Start.size(), Start) == 0;
  return WideUpperCase(Path.substr(0, Start.size())) == WideUpperCase(Start);
}

bool tNxCacheFolderTraverse::RelativeToBase(const WideString& Path, WideString& Relative) const {
  const WideString P = GetURLPathPart(Path);
  if (!SameStart(P, baseFolderPath_)) return false;
  Relative = P.substr(baseFolderPath_.size());
  // "/base" does not hold "/basement": the rest must start a component.
  const bool BaseEndsInSlash = !baseFolderPath_.empty() && baseFolderPath_.back() == u'/';
  if (!Relative.empty() && Relative.front() != u'/' && !BaseEndsInSlash && !baseFolderPath_.empty()) return false;
  if (Relative.empty() || Relative.front() != u'/') Relative.insert(Relative.begin(), u'/');
  return true;
}

void tNxCacheFolderTraverse::DetermineVolume() {
  if (database_ == nullptr) {
    volIdx_ = 0;
    return;
  }
  if (volIdx_ == 0) volIdx_ = isLeft_ ? database_->LeftVolIdx : database_->RightVolIdx;
  // The checks wait for a known side: a check made before the side's
  // location is known would let a side without data be listed as empty.
  if (databaseChecked_ || volIdx_ < 1 || volIdx_ > kDBVolumeCount) return;
  sideMissing_ = !database_->ScanDatabase(volIdx_);
  databaseUnusable_ = database_->IsEmpty() || sideMissing_;
  databaseChecked_ = true;
}

// ---------------------------------------------------------------------------
// Listing

int32_t tNxCacheFolderTraverse::FindFirst(const WideString& Path, uint32_t AttrMask, PDirType& Entry, bool Flag1,
                                          bool Flag2, bool Flag3, int32_t Value, int32_t Number) {
  Entry = nullptr;
  ListedFromCache = false;
  alternatesList_.reset();
  impliedFolders_.clear();
  listedFolders_.clear();
  alternateIndex_ = 0;
  lastName_.clear();

  auto Delegate = [&]() -> int32_t {
    delegating_ = true;
    return WrappedFindFirst(Path, AttrMask, Entry, Flag1, Flag2, Flag3, Value, Number);
  };

  DetermineVolume();
  if (volIdx_ < 1 || volIdx_ > kDBVolumeCount || !databaseChecked_ || databaseUnusable_ || !CacheAllowed)
    return Delegate();
  delegating_ = false;
  baseFolderPath_ = GetURLPathPart(BaseFolder);

  // Only a whole folder ("folder/*") is served from the database; a mask
  // that names part of a name goes where masks are understood.
  const WideString P = GetURLPathPart(Path);
  if (P.size() < 2 || P.compare(P.size() - 2, 2, u"/*") != 0 || P.find(u'*') != P.size() - 1) return Delegate();
  WideString Relative;
  if (!RelativeToBase(P.substr(0, P.size() - 1), Relative)) return Delegate();
  if (Relative.back() != u'/') Relative += u'/';
  currentFolder_ = Relative;

  {
    TSideScope Side(*database_, !isLeft_, baseFolderPath_);
    const int64_t T = GetTickCount64();
    currentID_ = database_->FirstChildEntry(currentFolder_, false);
    GotoFolderTime += GetTickCount64() - T;
    handledFolder_ = HandledFolder(*database_, currentFolder_);
  }
  if (currentID_ < 1) {
    ListedFromCache = true;
    LastError = currentID_ < 0 ? kPathNotFound : kNoMoreFiles;
    return static_cast<int32_t>(LastError);
  }
  atFirstEntry_ = true;
  int32_t Result;
  try {
    Result = FindNext(Entry);
  } catch (...) {
    FindClose(Entry);
    throw;
  }
  if (Result != 0) FindClose(Entry);
  ListedFromCache = true;
  LastError = Result;
  return Result;
}

int32_t tNxCacheFolderTraverse::FindNext(PDirType& Entry) {
  if (delegating_) return WrappedFindNext(Entry);
  if (Entry == nullptr) Entry = new DirType;
  const int32_t R = NextFromDatabase(*Entry);
  LastError = R;
  return R;
}

int32_t tNxCacheFolderTraverse::NextFromDatabase(DirType& Entry) {
  // The alternates of the right-side entry returned last follow it while
  // their names share its name up to the first ".".
  if (alternatesList_ && !lastName_.empty()) {
    WideString Name;
    bool Took = false;
    while (alternateIndex_ < alternatesList_->Count()) {
      Name = ExtractFileNameW(alternatesList_->Get(alternateIndex_));
      ++alternateIndex_;
      Took = true;
      if (Name != lastName_) break;
    }
    if (Took && Name != lastName_) {
      const size_t Dot = std::min(lastName_.find(u'.'), lastName_.size());
      if (Name.substr(0, Dot) == lastName_.substr(0, Dot)) {
        Entry.Name = Name;
        Entry.Attributes = lastAttributes_ & (faDirectory | faArchive);
        Entry.Size = kDirTypeUnknownSize;
        lastName_ = Name;
        return 0;
      }
    }
  }
  alternatesList_.reset();
  alternateIndex_ = 0;

  tDatabaseRec Rec;
  int64_t T = GetTickCount64();
  for (;;) {
    if (!atFirstEntry_ && !database_->NextChildEntry(currentID_)) {
      NextFileTime += GetTickCount64() - T;
      break;
    }
    NextFileTime += GetTickCount64() - T;
    atFirstEntry_ = false;

    T = GetTickCount64();
    const bool Read = database_->ReadEntryByID(currentID_, Rec);
    ReadRecTime += GetTickCount64() - T;
    if (!Read) break;

    alternatesList_.reset();
    alternateIndex_ = 0;
    const int32_t RightVol = database_->RightVolIdx;
    if (!isLeft_ && RightVol >= 1 && RightVol <= kDBVolumeCount &&
        (Rec.Vol(RightVol).Flags & dbfHasAlternates) != 0) {
      T = GetTickCount64();
      alternatesList_ = database_->GetAlternates(Rec, RightVol);
      AlternatesTime += GetTickCount64() - T;
    }

    T = GetTickCount64();
    auto Skip = [&] { alternatesList_.reset(); };

    // Stored paths are relative to the side's recorded base folder, as the
    // handled form of the listed folder is: the side's path offset (worked
    // out from the database base paths) already leads there, so those base
    // paths, which are full paths, are never put in front of a name again.
    WideString Name = Rec.PathName;
    const WideString& Folder = handledFolder_;
    if (Name.empty() || !SameStart(Name, Folder) || Name.size() == Folder.size()) {
      Skip();
      continue;
    }
    Name.erase(0, Folder.size());

    const tDBFileRec& R = Rec.Vol(volIdx_);
    if (!Present(R)) {
      Skip();
      continue;
    }
    const size_t Slash = Name.find(u'/');
    if (Slash != WideString::npos) {
      // A deeper entry without its folder among the rows: the folder is
      // listed after the rows.
      impliedFolders_.insert(Name.substr(0, Slash));
      Skip();
      continue;
    }

    Entry.Clear();
    Entry.Size = R.FileSize;
    if ((R.Flags & dbfFolder) != 0) {
      Entry.Attributes = faDirectory;
      listedFolders_.insert(Name);
    } else if ((R.Flags & dbfSymlink) != 0) {
      Entry.Attributes = faSymLink;
      Entry.IsSymLink = true;
    } else {
      Entry.Attributes = faArchive;
    }
    Entry.ModificationTime = R.FileTime;
    if (!isLeft_) {
      Entry.NameFlags = static_cast<uint32_t>(R.Flags & 0x790) | ((R.Flags & 0x20) != 0 ? kNameFlagTimeTag : 0);
      Entry.SplitZipParts = static_cast<uint16_t>(std::clamp<int32_t>(R.SplitZipParts, 0, 65535));
    }
    Entry.Name = Name;
    Entry.StoredName = Rec.OrigName(volIdx_);
    Entry.ChainSequence = R.SeqNum;
    Entry.ChainKind = R.CPKind;
    Entry.ChainId = R.SeqID;
    Entry.ChainOther = R.DependsOn;
    lastAttributes_ = Entry.Attributes;
    lastName_ = Name;
    return 0;
  }

  // The implied folders that came as no row of their own, in sorted order.
  while (!impliedFolders_.empty()) {
    const WideString Folder = *impliedFolders_.begin();
    impliedFolders_.erase(impliedFolders_.begin());
    if (listedFolders_.count(Folder) != 0) continue;
    Entry.Clear();
    Entry.Name = Folder;
    Entry.ModificationTime = 0;
    Entry.Size = 0;
    Entry.Attributes = faDirectory;
    lastName_.clear();
    return 0;
  }
  return kNoMoreFiles;
}

// ---------------------------------------------------------------------------
// Existence and folder creation.

bool tNxCacheFolderTraverse::FileExists(const WideString& Path, bool AlsoFolders, int32_t Value) {
  if (wrapped_) return tNxWrappingFolderTraverse::FileExists(Path, AlsoFolders, Value);
  // Without a side to ask, the database's record of this side answers.
  LastError = 2;
  DetermineVolume();
  if (database_ == nullptr || volIdx_ < 1 || volIdx_ > kDBVolumeCount) return false;
  baseFolderPath_ = GetURLPathPart(BaseFolder);
  WideString Relative;
  if (!RelativeToBase(Path, Relative) || Relative == u"/") return false;
  const size_t Slash = Relative.rfind(u'/');
  const WideString Folder = Relative.substr(0, Slash + 1), Name = Relative.substr(Slash + 1);
  if (Name.empty()) return false;
  TSideScope Side(*database_, !isLeft_, baseFolderPath_);
  int32_t ID = database_->FirstChildEntry(Folder, false);
  tDatabaseRec Rec;
  for (bool More = ID > 0; More; More = database_->NextChildEntry(ID)) {
    if (!database_->ReadEntryByID(ID, Rec)) return false;
    const WideString Listed = ExtractFileNameW(Rec.PathName);
    if (Listed.size() != Name.size() || !SameStart(Listed, Name)) continue;
    const tDBFileRec& R = Rec.Vol(volIdx_);
    if (!Present(R)) continue;
    if ((R.Flags & dbfFolder) != 0) {
      if (AlsoFolders) FoundAttributes = faDirectory;
      continue;
    }
    LastError = 0;
    return true;
  }
  return false;
}

bool tNxCacheFolderTraverse::MakeSureFolderExists(const WideString& Path, int32_t Value, bool Flag1, bool Flag2) {
  if (!wrapped_) return false;
  const bool Result = wrapped_->MakeSureFolderExists(Path, Value, Flag1, Flag2);
  if (!Result) return Result;
  WideString Folder = Path;
  if (Flag1) (void)RemoveLastFolder(Folder, WideString(1, PathDelimiter()));
  // Recorded only for a known side and a folder inside its base folder: a
  // record without a side would mark the folder on all five locations.
  DetermineVolume();
  if (database_ == nullptr || volIdx_ < 1 || volIdx_ > kDBVolumeCount) return Result;
  baseFolderPath_ = GetURLPathPart(BaseFolder);
  WideString Relative;
  if (!RelativeToBase(Folder, Relative) || Relative == u"/") return Result;
  while (Relative.size() > 1 && Relative.back() == u'/') Relative.pop_back();
  TSideScope Side(*database_, !isLeft_, baseFolderPath_);
  int64_t Time = 0;
  database_->MakeSurePathExists(Relative, volIdx_, Time, false);
  return Result;
}
