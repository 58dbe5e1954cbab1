// Recording what a run did: entries read by path, compared items recorded,
// flags brought in line, folders deleted, created and made from the top down.
// Written once for every database; storage only through virtual operations.
#include <memory>

#include "engine/database/SyncDatabase.h"
#include "filesystem/NxNiftyClasses_combiners.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"

namespace {

bool IsDeletedAndAbsent(int32_t Flags) {
  return (Flags & dbfRecorded) && (Flags & dbfDeleted) && !(Flags & dbfExists);
}

}  // namespace

int32_t tSyncDatabase::ReadEntry(const WideString& Path, tDatabaseRec& Rec, bool PathIsHandled) {
  TScopedLock Guard(*this, "RdRe");
  WideString P = Path;
  const int32_t ID = FindRecord(P, PathIsHandled);
  return ID >= 1 && ReadEntryByID(ID, Rec) ? ID : 0;
}

int32_t tSyncDatabase::RecordFileItem(TFileListEntry& Item, bool LookUp, bool DeleteOldData, tRecordTypes Kind) {
  tDatabaseRec Rec;
  const WideString Path = NormalizePathW(Item.GetFolder() + u"/" + Item.GetFileName(false), u'/');
  TScopedLock Guard(*this, "");
  const WideString Handled = MakeHandledPath(Path);
  if (Handled.empty()) {
    WriteRunLogLine("HandledPath='', so this item cannot be added to the DB.");
    return -1;
  }
  const int32_t ID = LookUp ? ReadEntry(Handled, Rec, true) : 0;
  const int32_t OldLeft = LeftVolIdx >= 1 ? Rec.Vol(LeftVolIdx).Flags : 0;
  const int32_t OldRight = RightVolIdx >= 1 ? Rec.Vol(RightVolIdx).Flags : 0;
  try {
    FillVolumeRecords(Rec, Item, LeftVolIdx, RightVolIdx);
  } catch (const ERangeError& E) {
    // Version fields are never cut to fit their record fields.
    WriteRunLogLine("Cannot record " + WideToUtf8(Handled) + " in the database: " + E.what());
    return 0;
  }

  int32_t Result = 0;
  const auto Write = [&] { Result = ID > 0 ? UpdateRecord(Handled, ID, Rec, true) : AddRecord(Handled, Rec, true); };
  const bool Before = RecordBeforeAlternates();
  if (Before) Write();
  if (ID > 0 && DeleteOldData) {
    if (OldRight & (dbfHasAlternates | dbfHasMD5)) (void)DeleteBinaryData(Rec.FileID, Kind, RightVolIdx);
    if (OldLeft & (dbfHasAlternates | dbfHasMD5)) (void)DeleteBinaryData(Rec.FileID, Kind, LeftVolIdx);
  }
  if (Item.GetFileDetails() != nullptr) AddAlternates(Rec, Item);
  if (!Before) Write();
  return Result;
}

bool tSyncDatabase::UpdateFileFlags(TFileListEntry& Item, int32_t ID, bool OnlyExisting) {
  TScopedLock Guard(*this, "URaN");
  tDatabaseRec Rec;
  if (ID < 1 || !ReadEntryByID(ID, Rec)) return false;
  return UpdateFileFlags(Item, Rec, OnlyExisting);
}

// What UpdateFileFlags compares for one volume of Rec: the flags the item
// gives that side and whether the stored values differ from the item's.
struct tSyncDatabase::TSideCompare {
  int32_t Old = 0;  // the stored flags, 0 when damaged
  int32_t New = 0;
  bool Differs = false;
  bool Damaged = false;
};

tSyncDatabase::TSideCompare tSyncDatabase::CompareLeftSide(const TFileListEntry& Item, const tDatabaseRec& Rec) const {
  TSideCompare C;
  const tDBFileRec& V = Rec.Vol(LeftVolIdx);
  C.Damaged = V.Flags < 0 || V.Flags > dbfMaxValidFlags;
  C.Old = C.Damaged ? 0 : V.Flags;
  C.New = SideFlags(C.Old, Item.ExistsLeft(), Item.LeftIsFolder(), Item.LeftIsSymlink());
  C.Differs = C.Old != C.New || V.FileTime != Item.LeftTime || V.FileSize != Item.LeftSize ||
              (Item.LeftAccess != 0 && V.Access != Item.LeftAccess);
  return C;
}

tSyncDatabase::TSideCompare tSyncDatabase::CompareRightSide(const TFileListEntry& Item, const tDatabaseRec& Rec,
                                                            const WideString& Stored) const {
  TSideCompare C;
  const tDBFileRec& V = Rec.Vol(RightVolIdx);
  C.Damaged = V.Flags < 0 || V.Flags > dbfMaxValidFlags;
  C.Old = C.Damaged ? 0 : V.Flags;
  C.New = SideFlags(C.Old, Item.ExistsRight(), Item.RightIsFolder(), Item.RightIsSymlink()) |
          StoredFlagsToDBFlags(Item.NameFlags);
  const bool StoredDiffers = Stored != Item.GetFileName(false);
  const bool Same = C.Old == C.New && V.FileTime == Item.RightTime && V.FileSize == Item.RightSize &&
                    V.CPKind == Item.ChainKind && V.DependsOn == Item.ChainOther && V.SeqID == Item.ChainId &&
                    V.SeqNum == Item.ChainSequence && (!StoredDiffers || Rec.OrigName(RightVolIdx) == Stored) &&
                    (Item.RightAccess == 0 || V.Access == Item.RightAccess);
  C.Differs = !Same;
  return C;
}

bool tSyncDatabase::RecordIsCurrent(const TFileListEntry& Item, const tDatabaseRec& Rec) const {
  if (Rec.FileID < 1 || LeftVolIdx < 1 || RightVolIdx < 1) return false;
  try {
    CheckItemFitsRecord(Item);
  } catch (const ERangeError&) {
    return false;
  }
  const TSideCompare L = CompareLeftSide(Item, Rec);
  const TSideCompare R = CompareRightSide(Item, Rec, Item.GetStoredName());
  if (L.Damaged || R.Damaged || L.Differs || R.Differs) return false;
  // Alternates are brought in line on every update: such records are never
  // taken as they stand.
  if (Rec.Vol(RightVolIdx).SplitZipParts != Item.SplitZipParts) return false;
  return (R.Old & dbfHasAlternates) == 0 && Item.GetFileDetails() == nullptr;
}

bool tSyncDatabase::UpdateFileFlags(TFileListEntry& Item, tDatabaseRec& Rec, bool OnlyExisting) {
  TScopedLock Guard(*this, "URaN");
  const int32_t ID = Rec.FileID;
  if (ID < 1) return false;
  try {
    CheckItemFitsRecord(Item);
  } catch (const ERangeError& E) {
    WriteRunLogLine("Cannot record " + WideToUtf8(Rec.PathName) + " in the database: " + E.what());
    return false;
  }
  const TDateTime Now = NowLocal();
  const std::string Name = WideToUtf8(Item.GetFileName(false));
  bool Changed = false;

  // A run-log line for damaged stored flags (taken as 0).
  const auto LogDamaged = [&](const TSideCompare& C, const tDBFileRec& V, const char* Side) {
    if (!C.Damaged) return;
    WriteRunLogLine(std::string("Incorrect ") + Side + " vol flags: " + std::to_string(V.Flags) +
                    " size: " + std::to_string(V.FileSize) + " name: " + Name);
  };
  const auto MayRewrite = [&](bool Exists, int32_t Old) {
    return Exists || (!OnlyExisting && !IsDeletedAndAbsent(Old));
  };

  int32_t OldRight = 0;
  if (LeftVolIdx >= 1) {
    tDBFileRec& V = Rec.Vol(LeftVolIdx);
    const TSideCompare C = CompareLeftSide(Item, Rec);
    LogDamaged(C, V, "left");
    if (C.Differs && MayRewrite(Item.ExistsLeft(), C.Old)) {
      V.LastAction = cmNot;
      V.LastActionTime = Now;
      V.Flags = (C.New & dbfExists) ? C.New : C.New | (C.Old & dbfDeleted);
      V.FileTime = Item.LeftTime;
      V.FileSize = Item.LeftSize;
      if (Item.LeftAccess != 0) V.Access = Item.LeftAccess;
      Changed = true;
    }
  }
  const WideString Stored = Item.GetStoredName();
  const bool StoredDiffers = Stored != Item.GetFileName(false);
  if (RightVolIdx >= 1) {
    tDBFileRec& V = Rec.Vol(RightVolIdx);
    WideString& OrigName = Rec.OrigName(RightVolIdx);
    const TSideCompare C = CompareRightSide(Item, Rec, Stored);
    LogDamaged(C, V, "right");
    OldRight = C.Old;
    if (V.SplitZipParts != Item.SplitZipParts) {
      V.SplitZipParts = Item.SplitZipParts;
      Changed = true;
    }
    if (C.Differs && MayRewrite(Item.ExistsRight(), C.Old)) {
      V.LastAction = cmNot;
      V.LastActionTime = Now;
      V.Flags = (C.New & dbfExists) ? C.New : C.New | (C.Old & dbfDeleted);
      V.FileTime = Item.RightTime;
      V.FileSize = Item.RightSize;
      if (Item.RightAccess != 0) V.Access = Item.RightAccess;
      OrigName = StoredDiffers ? Stored : WideString();
      V.CPKind = Item.ChainKind;
      V.DependsOn = static_cast<int16_t>(Item.ChainOther);
      V.SeqID = Item.ChainId;
      V.SeqNum = static_cast<int16_t>(Item.ChainSequence);
      Changed = true;
    }
  }

  // The current version of a file with stored alternates and checksums stays
  // recorded as an alternate.
  if ((OldRight & dbfHasAlternates) && Item.GetFileDetails() == nullptr && !Item.LeftIsFolder() &&
      (Rec.Vol(RightVolIdx).Flags & dbfHasMD5)) {
    auto List = std::make_unique<TElWideStrings>();
    List->SetSorted(true);
    List->Add(Stored);
    Item.SetFileDetails(std::move(List));
  }
  if (Item.GetFileDetails() != nullptr) {
    AddAlternates(Rec, Item);
    if (!UsesAlternatesFlag() || !(OldRight & dbfHasAlternates)) Changed = true;
    if (RightVolIdx >= 1) Rec.Vol(RightVolIdx).Flags |= dbfHasAlternates;
  } else if (OldRight & dbfHasAlternates) {
    (void)DeleteBinaryData(Rec.FileID, rtAlternates, RightVolIdx);
    Rec.Vol(RightVolIdx).Flags &= ~dbfHasAlternates;
    Changed = true;
  }
  return Changed && UpdateRecord(WideString(), ID, Rec, true) > 0;
}

void tSyncDatabase::UpdateFolderState(const WideString& Path, bool PathIsHandled, const char* Tag, bool Deleted,
                                      uint32_t LeftAccess, uint32_t RightAccess) {
  TScopedLock Guard(*this, Tag);
  tDatabaseRec Rec;
  const int32_t ID = ReadEntry(Path, Rec, PathIsHandled);
  if (ID <= 0) return;
  const TDateTime Now = NowLocal();
  for (const int32_t Idx : {LeftVolIdx, RightVolIdx}) {
    if (Idx < 1) continue;
    tDBFileRec& V = Rec.Vol(Idx);
    V.LastActionTime = Now;
    V.LastAction = Deleted ? cmDelete : cmNot;
    V.Flags = Deleted ? (dbfRecorded | dbfFolder | dbfDeleted) : (dbfRecorded | dbfExists | dbfFolder);
    V.Access = Deleted ? 0 : (Idx == LeftVolIdx ? LeftAccess : RightAccess);
  }
  UpdateRecord(Path, ID, Rec, PathIsHandled);
}

void tSyncDatabase::UpdateFolderDeleted(const WideString& Path, bool PathIsHandled) {
  UpdateFolderState(Path, PathIsHandled, "UpFD", true);
}

void tSyncDatabase::UpdateFolderExists(const WideString& Path, bool PathIsHandled, uint32_t LeftAccess,
                                       uint32_t RightAccess) {
  UpdateFolderState(Path, PathIsHandled, "UpdFE", false, LeftAccess, RightAccess);
}

void tSyncDatabase::MakeSurePathExists(const WideString& PathIn, int32_t VolIdx, int64_t& FileTime,
                                       bool PathIsHandled) {
  if (PathIn.empty()) return;
  WideString Path = PathIn[0] == u'/' ? PathIn : u"/" + PathIn;
  TScopedLock Guard(*this, "MSPE");
  const WideString Handled = PathIsHandled ? Path : MakeHandledPath(Path);
  if (Handled.empty() || Handled == u"/") return;
  try {
    // Parents first, so that entries are made from the top down.
    WideString Parent = Path;
    if (RemoveLastFolder(Parent, u"/") && !Parent.empty() && Parent != u"/")
      MakeSurePathExists(Parent, VolIdx, FileTime, PathIsHandled);
    tDatabaseRec Rec;
    const int32_t ID = ReadEntry(Handled, Rec, true);
    bool Changed = false;
    const TDateTime Now = NowLocal();
    for (int32_t Idx = 1; Idx <= kDBVolumeCount; ++Idx) {
      if (VolIdx != 0 && Idx != VolIdx) continue;
      tDBFileRec& V = Rec.Vol(Idx);
      if ((V.Flags & 7) != 7) Changed = true;
      V.LastAction = cmNot;
      V.LastActionTime = Now;
      V.FileTime = FileTime;
      V.Flags = dbfRecorded | dbfExists | dbfFolder;
    }
    if (ID < 1)
      AddRecord(Handled, Rec, true);
    else if (Changed)
      UpdateRecord(Handled, ID, Rec, true);
  } catch (const std::exception& E) {
    WriteRunLogLine("Database Exception " + ExceptionClassName(E) + ": " + E.what());
  }
}
