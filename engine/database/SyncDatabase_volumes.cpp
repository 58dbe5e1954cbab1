// Volume slots and path offsets of tSyncDatabase: a base path's volume ID and
// slot, the offsets between current and recorded base folders, the spare
// volume. Reaches the table only through ReadConfig, WriteConfig, ClearVolumeData.
#include <algorithm>

#include "engine/database/SyncDatabase.h"
#include "engine/database/SyncV4Database.h"  // kV4SysIDLength
#include "filesystem/NxNiftyClasses_combiners.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"

namespace {

// A LastUsed on or after 31 December 2199 only a damaged table holds.
constexpr TDateTime kLastUsedLimit = 109574.0;

bool CaseSensitive() { return CaseSensitiveMode.load(); }

bool SamePath(const std::string& A, const std::string& B) {
  if (CaseSensitive()) return A == B;
  return UpperCaseWide(Utf8ToWide(A)) == UpperCaseWide(Utf8ToWide(B));
}

bool SameWide(const WideString& A, const WideString& B) {
  return CaseSensitive() ? A == B : UpperCaseWide(A) == UpperCaseWide(B);
}

// Path is Folder or lies below it, backslashes read as "/"; an empty Folder
// holds every path. Letter case counts as CaseSensitiveMode says.
bool SameOrSubPath(const WideString& PathIn, const WideString& FolderIn) {
  if (!CaseSensitive()) return IsSameOrSubPathW(PathIn, FolderIn, false);
  WideString Path = PathIn, Folder = FolderIn;
  std::replace(Path.begin(), Path.end(), u'\\', u'/');
  std::replace(Folder.begin(), Folder.end(), u'\\', u'/');
  return Path == Folder || Folder.empty() || IsStrictSubPathW(Folder, Path);
}

void LogDetail(const std::string& Line) {
  if (LogLodestateDetails.load()) WriteRunLogLine(Line);
}

}  // namespace

uint32_t tSyncDatabase::ComputeVolumeID(const WideString& BasePath, std::string& SysID) {
  WideString URL, Credentials;
  SplitURLCredentials(BasePath, URL, Credentials);
  WideString Host, Path = URL;
  const size_t Marker = URL.find(u"://");
  if (!URL.empty() && URL[0] != u'/' && Marker != WideString::npos) {
    Path = URL.substr(Marker + 3);
    if (UpperCaseWide(URL.substr(0, Marker)) == u"GDOCS") {
      const size_t Slash = Path.find(u'/');
      Host = Path.substr(0, Slash);
      Path = Slash == WideString::npos ? WideString() : Path.substr(Slash + 1);
    }
  }
  const WideString Id = Host + u"/" + Path;
  SysID = WideToUtf8(Id);
  uint32_t Sum = 0;
  for (size_t I = 1; I <= Id.size(); ++I) {
    const uint32_t C = Id[I - 1];
    switch (I % 4) {
      case 0: Sum += C; break;
      case 1: Sum += C << 8; break;
      case 2: Sum += C << 16; break;
      default: Sum += C << 24; break;
    }
  }
  uint32_t Result = Sum & 0x7FFFFFFFu;
  if (Result < 10) Result += 4096;
  return Result;
}

int32_t tSyncDatabase::DetermineVolIdx(const WideString& BasePath, bool PathFirst) {
  std::string SysIDFull;
  const uint32_t VolID = ComputeVolumeID(BasePath, SysIDFull);
  ThreadVolumeSerial = VolID;
  const std::string SysID = CutToShortString(SysIDFull);
  // Stored and logged without any login the path may carry.
  const std::string Path = CutToShortString(WideToUtf8(DisplayPath(BasePath, false)));
  LogDetail("DetermineVolIdx(Path=" + Path + ") FTPHash:" + std::to_string(VolID) + " SysID:" + SysID);
  LogDetail("Looking for Vol ID:" + std::to_string(VolID));

  tDBConfigRec Config;
  ReadConfig(Config);
  int32_t Found = 0, Free = 0;
  for (int Pass = 0; Pass < 2 && Found == 0; ++Pass) {
    const bool ByPath = (Pass == 0) == PathFirst;
    for (int32_t I = 1; I <= kDBVolumeCount && Found == 0; ++I) {
      const size_t S = static_cast<size_t>(I - 1);
      if (Config.VolIDs[S] == 0) {
        if (Free == 0) Free = I;
        continue;  // a free slot belongs to no volume
      }
      if (ByPath) {
        LogDetail("Vol #" + std::to_string(I) + " path = " + Config.Paths[S]);
        if (SamePath(Path, Config.Paths[S])) Found = I;
      } else {
        LogDetail("Vol #" + std::to_string(I) + " ID = " + std::to_string(Config.VolIDs[S]));
        // Two different locations may share a volume ID; the system ID
        // tells them apart.
        // A slot converted from an older database kept only the first 15
        // bytes of the system ID (the older header's field); the ID, a hash
        // of the whole location, and that prefix still name it. It gets the
        // whole system ID below.
        const std::string& Stored = Config.SysIDs[S];
        const bool ShortOlderID = Stored.size() == kV4SysIDLength && SysID.size() > Stored.size() &&
                                  SysID.compare(0, Stored.size(), Stored) == 0;
        if (Config.VolIDs[S] == VolID && (Stored == SysID || ShortOlderID)) Found = I;
      }
    }
  }
  int32_t Slot = Found;
  if (Slot == 0) {
    Slot = Free;
    if (Slot == 0) {
      // The slot used longest ago; a damaged table may hold only dates past
      // the limit, and then the oldest of those serves.
      int32_t Oldest = 0, OldestAny = 1;
      for (int32_t I = 1; I <= kDBVolumeCount; ++I) {
        const TDateTime T = Config.LastUsed[static_cast<size_t>(I - 1)];
        if (T < kLastUsedLimit && (Oldest == 0 || T < Config.LastUsed[static_cast<size_t>(Oldest - 1)])) Oldest = I;
        if (T < Config.LastUsed[static_cast<size_t>(OldestAny - 1)]) OldestAny = I;
      }
      Slot = Oldest != 0 ? Oldest : OldestAny;
      // Raises when the old volume's data cannot be removed: the slot then
      // keeps its volume.
      ClearVolumeData(Slot);
    }
    Config.VolIDs[static_cast<size_t>(Slot - 1)] = VolID;
  }
  const size_t S = static_cast<size_t>(Slot - 1);
  Config.LastUsed[S] = NowLocal();
  Config.SysIDs[S] = SysID;
  Config.VolLabels[S] = SysID;
  Config.Paths[S] = Path;
  WriteConfig(Config);
  return Slot;
}

WideString tSyncDatabase::CalcPathOffset(const WideString& Recorded, const WideString& CurrentIn) {
  // The trace shows paths without any login they may carry.
  const auto Trace = [](const WideString& Text) {
    if (CheckPointSwitch.load()) CheckPoint(RemoveUrlCredentials(WideToUtf8(Text)));
  };
  WideString Prefix, Previous, Current = CurrentIn;
  Trace(u"CalcPathOffset(" + Recorded + u", " + CurrentIn + u")");
  for (;;) {
    if (Current == Previous) {
      Trace(u"    end, prefix=" + Prefix);
      return Prefix;
    }
    Previous = Current;
    Trace(u"    now " + Current + u" / prefix=" + Prefix);
    if (SameOrSubPath(Recorded, Current)) {
      const WideString Result = Prefix + Recorded.substr(std::min(Current.size(), Recorded.size()));
      Trace(u"    done, prefix=" + Prefix + u" Result=" + Result);
      return Result;
    }
    Prefix += u"/..";
    if (!RemoveLastFolder(Current, u"/")) {
      Trace(u"    no further, prefix=" + Prefix);
      return u"\\?\\" + Recorded;
    }
  }
}

bool tSyncDatabase::DetermineLeftVolume(const WideString& RecLeft, const WideString& RecRight,
                                        const WideString& CurLeft, bool KeepIndex, bool SameDrive) {
  if (!KeepIndex) LeftVolIdx = DetermineVolIdx(RecLeft, SameDrive);
  LeftPathOffset = CalcPathOffset(RecLeft, CurLeft);
  ++VolumeGeneration;
  return true;
}

bool tSyncDatabase::DetermineRightVolume(const WideString& RecRight, int32_t LeftIdx, const WideString& CurRight,
                                         bool KeepIndex, bool SameDrive) {
  if (!KeepIndex) RightVolIdx = DetermineVolIdx(RecRight, SameDrive);
  RightPathOffset = CalcPathOffset(RecRight, CurRight);
  ++VolumeGeneration;
  return true;
}

void tSyncDatabase::DetermineLeftRightVolumes(const WideString& CurLeftIn, const WideString& CurRightIn,
                                              WideString& RecLeft, WideString& RecRight, bool KeepIndex) {
  if (Count() == 0) {
    // An empty database takes the current folders as its base.
    RecLeft.clear();
    RecRight.clear();
  }
  const WideString CurLeft = DisplayPath(CurLeftIn, false);
  const WideString CurRight = DisplayPath(CurRightIn, false);
  RecLeft = DisplayPath(RecLeft, false);
  RecRight = DisplayPath(RecRight, false);
  const bool LeftRecorded = !TrimWideStr(RecLeft).empty();
  if (!LeftRecorded) RecLeft = TrimWideStr(CurLeft);
  const bool RightRecorded = !TrimWideStr(RecRight).empty();
  if (!RightRecorded) RecRight = TrimWideStr(CurRight);
  const bool SameDrive = UpperCaseWide(ExtractFileDriveW(RecLeft)) == UpperCaseWide(ExtractFileDriveW(RecRight));
  DetermineLeftVolume(RecLeft, RecRight, CurLeft, KeepIndex, SameDrive);
  DetermineRightVolume(RecRight, LeftVolIdx, CurRight, KeepIndex, SameDrive);
  if (LeftRecorded && !RightRecorded) {
    RightPathOffset = LeftPathOffset;
    RecRight = NormalizePathW(CurRight + RightPathOffset, u'/');
  } else if (RightRecorded && !LeftRecorded) {
    LeftPathOffset = RightPathOffset;
    RecLeft = NormalizePathW(CurLeft + LeftPathOffset, u'/');
  }
  if (LeftVolIdx == RightVolIdx) {
    LeftVolIdx = 1;
    RightVolIdx = 2;
  }
}

bool tSyncDatabase::SetLeftBaseFolder(const WideString& LeftBase, const WideString& RightBase, bool SameDrive) {
  const WideString Left = DisplayPath(LeftBase, false);
  (void)DetermineLeftVolume(Left, DisplayPath(RightBase, false), Left, false, SameDrive);
  LeftBasePath = LeftBase;
  SlotLeftBase = LeftBase;
  SlotBasesKnown = true;
  return true;
}

bool tSyncDatabase::SetRightBaseFolder(const WideString& RightBase, bool SameDrive) {
  const WideString Right = DisplayPath(RightBase, false);
  (void)DetermineRightVolume(Right, LeftVolIdx, Right, false, SameDrive);
  if (RightVolIdx == LeftVolIdx) RightVolIdx = DetermineVolIdx(Right, !SameDrive);
  if (RightVolIdx == LeftVolIdx) {
    // Both names lead to one slot (the same folder on both sides): the
    // right side takes the next slot, as an empty database gives 1 and 2.
    RightVolIdx = LeftVolIdx % kDBVolumeCount + 1;
  }
  SlotRightBase = RightBase;
  return true;
}

void tSyncDatabase::FollowEntryBaseFolders(const WideString& LeftBase, const WideString& RightBase) {
  if (!SlotBasesKnown) {
    SlotLeftBase = LeftBase;
    SlotRightBase = RightBase;
    SlotBasesKnown = true;
    return;
  }
  // Called for every recorded row: the drives are compared only on a switch.
  if (LeftBase == SlotLeftBase && RightBase == SlotRightBase) return;
  const bool SameDrive = UpperCaseWide(ExtractFileDriveW(LeftBase)) == UpperCaseWide(ExtractFileDriveW(RightBase));
  if (LeftBase != SlotLeftBase) (void)SetLeftBaseFolder(LeftBase, RightBase, SameDrive);
  if (RightBase != SlotRightBase) (void)SetRightBaseFolder(RightBase, SameDrive);
}

bool tSyncDatabase::SameBasePaths() const { return SameWide(LeftPathOffset, RightPathOffset); }

bool tSyncDatabase::ChooseSpareVolume() {
  SpareVolIdx = 0;
  tDBConfigRec Config;
  ReadConfig(Config);
  for (int32_t I = 1; I <= kDBVolumeCount; ++I) {
    const size_t S = static_cast<size_t>(I - 1);
    if (I == LeftVolIdx || I == RightVolIdx || Config.VolIDs[S] == 0) continue;
    if (LeftVolIdx >= 1 && Config.SysIDs[S] == Config.SysIDs[static_cast<size_t>(LeftVolIdx - 1)]) continue;
    if ((Config.VolFlags[S] & 1) != 0 || Config.VolSizes[S] < 2097152000) continue;
    SpareVolIdx = I;
    Config.LastUsed[S] = NowLocal();
    WriteConfig(Config);
    return true;
  }
  return false;
}
