// Recording a completed action: the entry's sides made to agree with what
// was done and its file-list record written (UpdateEntryAfterCopying), the
// record moved with a moved or renamed file together with its versions, and
// the record dropped after a failed copy that touched the destination.
#include <algorithm>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"

namespace {

// The destination's real time and size after a copy: for a local one what
// the copier wrote under FinalDestName (or handed to a durable batch for
// it); for an upload to a server that
// stamps files with its own time what the server reported (side 0 left to
// right, 1 right to left). False for a vanished destination, a server that
// reported nothing, and a server that keeps the times it is given.
bool ReadBackDestination(const TFileCopyClass& Copier, int Side, int64_t& Time, int64_t& Size) {
  if (Copier.FinalDestName.empty()) return false;
  if (Copier.SettledInBatch) {
    Time = Copier.BatchedDestTime;
    Size = Copier.BatchedDestSize;
    return (static_cast<uint64_t>(Time) >> 32) != 0;
  }
  if (IsRemotePath(Copier.FinalDestName)) {
    if (!Copier.DestKeepsNoTimes) return false;
    Time = Copier.VerifiedDestTime[Side];
    Size = Copier.VerifiedDestSize[Side];
    return (static_cast<uint64_t>(Time) >> 32) != 0;
  }
  TCatalogInfo Info;
  if (GetCatalogInfoW(Copier.FinalDestName, false, Info) != 0) return false;
  Time = Info.ModificationTime;
  Size = Info.DataSize;
  return (static_cast<uint64_t>(Time) >> 32) != 0;
}

// The two paths without their longest common tail of whole components
// ("/a/x/f" and "/b/x/f" give "/a" and "/b"; equal paths give "" and "").
void StripCommonTail(WideString& A, WideString& B) {
  while (!A.empty() && !B.empty()) {
    const size_t PA = A.rfind(u'/');
    const size_t PB = B.rfind(u'/');
    const WideString TailA = PA == WideString::npos ? A : A.substr(PA);
    const WideString TailB = PB == WideString::npos ? B : B.substr(PB);
    if (!SameNameInCaseMode(TailA, TailB)) return;
    A.resize(PA == WideString::npos ? 0 : PA);
    B.resize(PB == WideString::npos ? 0 : PB);
  }
}

// Where a renamed file's row now stands, as the list names it: a remark
// with a slash is the path below the base (the file also moved, and the
// rename itself reads it so), else the new name in the row's own folder.
void RenamedPlace(const TFileListEntry& Entry, WideString& Folder, WideString& Name) {
  const WideString Remark = Entry.GetRemark();
  const size_t Slash = Remark.rfind(u'/');
  if (Slash == WideString::npos) {
    Folder = Entry.GetFolder();
    Name = Remark;
    return;
  }
  Name = Remark.substr(Slash + 1);
  Folder = Remark.substr(0, Slash);
  if (!Folder.empty() && Folder[0] != u'/') Folder.insert(0, u"/");
}

}  // namespace

TFileListEntry* tSyncProfileRun::FindListEntry(const WideString& Folder, const WideString& Name) const {
  if (!CompareList) return nullptr;
  std::unique_ptr<TFileListEntry> Probe(TFileListEntry::New(WideToUtf8(Name)));
  Probe->SetFolderAnsi(WideToUtf8(Folder));
  const auto It = std::lower_bound(CompareList->begin(), CompareList->end(), Probe,
                                   [](const std::unique_ptr<TFileListEntry>& A,
                                      const std::unique_ptr<TFileListEntry>& B) {
                                     return CompareListEntriesByPath(*A, *B) < 0;
                                   });
  if (It != CompareList->end() && CompareListEntriesByPath(**It, *Probe) == 0) return It->get();
  // A list that is not in path order (a real-time change list) is searched
  // one by one.
  for (const std::unique_ptr<TFileListEntry>& E : *CompareList)
    if (SameNameInCaseMode(E->GetFolder(), Folder) && SameNameInCaseMode(E->GetFileName(false), Name))
      return E.get();
  return nullptr;
}

void tSyncProfileRun::UpdateEntryAfterCopying(TFileListEntry& Entry, TFileCopyClass* ACopier) {
  tSyncDatabase* const Db = ReferenceDatabase();
  if (Db == nullptr) return;
  try {
    if (RunLogOpen() && LogLodestateDetails.load())
      WriteRunLogLine("Updating in DB after action: " + DisplayPathUTF8(Entry.GetRelativePathName(false)) + " (" +
                      CopyModeName(Entry.PerformedAction) + "),  LTime: " +
                      FileTimeToText(Entry.LeftTime, true, false) + ", RTime: " +
                      FileTimeToText(Entry.RightTime, true, false));
    bool RecordIt = false;
    // The copier's results belong to the file it copied; a folder entry
    // (created by the folder actions) keeps its own time and name.
    const bool Folder = Entry.LeftIsFolder() || Entry.RightIsFolder();
    // Links, FIFOs and device nodes are made by their own actions without a
    // copier; like folders they are recorded from the entry.
    const bool OwnData = Folder || Entry.LeftIsSymlink() || Entry.RightIsSymlink() || Entry.LeftIsFifo() ||
                         Entry.RightIsFifo() || Entry.LeftIsDevice() || Entry.RightIsDevice();
    switch (Entry.PerformedAction) {
      case cmNot:
        return;
      case cmLeftToRight:
      case cmRightToLeft: {
        const bool ToRight = Entry.PerformedAction == cmLeftToRight;
        SetCheckPoint(ToRight ? "UpEAC1" : "UpEAC2");
        if (CopyingToIntermediate) return;
        if (ACopier == nullptr && !OwnData) {
          if (RunLogOpen())
            WriteRunLogLine(std::string("UpdateEntryAfterCopying ") + CopyModeName(Entry.PerformedAction) +
                            ", no Cop for " + DisplayPathUTF8(Entry.GetRelativePathName(false)));
          return;
        }
        // The destination side takes the source side's kind and data.
        const uint32_t Src[] = {sfExistsLeft, sfLeftIsFolder, sfLeftIsSymlink};
        const uint32_t Dst[] = {sfExistsRight, sfRightIsFolder, sfRightIsSymlink};
        for (int I = 0; I < 3; ++I)
          Entry.SetStateFlag(ToRight ? Dst[I] : Src[I], Entry.StateFlag(ToRight ? Src[I] : Dst[I]));
        Entry.CarryAccess(ToRight);
        // A file new on one side was listed without its access: both sides
        // are read now that the copy carried it.
        if (!OwnData && (Entry.LeftAccess == 0 || Entry.RightAccess == 0)) {
          const uint32_t Source = AccessOfPath(ACopier->SourcePath);
          const uint32_t Dest = AccessOfPath(ACopier->FinalDestName.empty() ? ACopier->DestPath : ACopier->FinalDestName);
          Entry.LeftAccess = ToRight ? Source : Dest;
          Entry.RightAccess = ToRight ? Dest : Source;
        }
        int64_t& DestTime = ToRight ? Entry.RightTime : Entry.LeftTime;
        int64_t& DestSize = ToRight ? Entry.RightSize : Entry.LeftSize;
        const int64_t SourceTime = ToRight ? Entry.LeftTime : Entry.RightTime;
        DestSize = ToRight ? Entry.LeftSize : Entry.RightSize;
        const bool Detect = Lodestate && (ToRight ? DetectUnchangedRight : DetectUnchangedLeft);
        // A server that stamps uploads with its own time: its time is what
        // the next listing shows there, so it is what is recorded.
        const bool ServerTime = !OwnData && ACopier->DestKeepsNoTimes;
        int64_t Time = 0, Size = 0;
        const bool ReadBack = !OwnData && (Detect || DontMirrorTimestamps || ServerTime) &&
                              ReadBackDestination(*ACopier, ToRight ? 0 : 1, Time, Size);
        if (Detect && ReadBack) {
          DestTime = Time;
          if (DetectServerSizeMods && Size > 0) DestSize = Size;
        } else {
          DestTime = (DontMirrorTimestamps || ServerTime) && ReadBack ? Time : SourceTime;
        }
        RecordIt = true;
        if (ToRight && !OwnData) {
          const WideString Written = ExtractFileNameW(ACopier->FinalDestName);
          if (!Written.empty() && Written != Entry.GetFileName(false))
            Entry.SetStoredName(Written, false);
          else
            Entry.SetStoredNameAnsi("");
          ApplyStoreFlags(Entry);
        }
        break;
      }
      case cmMove: {
        const WideString Remark = Entry.GetRemark();
        if (Entry.MoveOnLeft() && !Entry.InMovedFolder() && !Remark.empty() &&
            !SameNameInCaseMode(Remark, Entry.GetFolder()))
          UpdateMovedEntry(Entry);
        break;
      }
      case cmRename:
        if (!Entry.LeftIsFolder() && !SameNameInCaseMode(Entry.GetRemark(), Entry.GetFileName(false)))
          UpdateMovedEntry(Entry);
        break;
      case cmOwner: case cmGroup: case cmPermissions: case cmOwnPerm: case cmGrpPerm: case cmAttributes:
        // The change moved the written side's status-change time: both
        // sides are recorded afresh, so the next run takes neither for
        // changed by its user (folders: FolderMetadata).
        RecordIt = !Folder;
        if (!Folder) Entry.CarryAccess(LeftToRight && !Entry.HasMarks(mkPairing));
        break;
      case cmDelete:
        if (!Entry.HasMarks(mkAlternatesDeleted)) {
          Entry.SetExistsLeft(false);
          Entry.SetExistsRight(false);
          RecordIt = true;
        }
        break;
      default:
        break;
    }
    SetCheckPoint("UpEAC3");
    const tMoveModes Mode = MovingFromIntermediate ? SavedMoveFilesMode : MoveFilesMode;
    if (Mode != tMoveModes::mmCopy) {
      if (Entry.PerformedAction == cmLeftToRight) Entry.SetExistsLeft(false);
      if (Entry.PerformedAction == cmRightToLeft) Entry.SetExistsRight(false);
    }
    if (RecordIt && !DBReadOnly) {
      SetCheckPoint("UpEAC4");
      if (ACopier != nullptr && ACopier->SettledInBatch && !OwnData) {
        // The file reaches its name with its batch: the record follows once
        // the name is durable, so that the database never describes a
        // copy the disk may not hold. A failed batch leaves the record as
        // it was, which matches what is on the disk.
        if (!BatchFailures.count(reinterpret_cast<uintptr_t>(&Entry))) BatchedRecords.push_back(&Entry);
        return;
      }
      RecordEntryAfterAction(*Db, Entry);
    }
    SetCheckPoint("UpEAC5");
    SetCheckPoint("UpEACX");
  } catch (const std::exception& E) {
    ReportDatabaseException(E, true);
  }
}

void tSyncProfileRun::RecordEntryAfterAction(tSyncDatabase& Db, TFileListEntry& Entry) {
  TFileListDatabase::TScopedLock Guard(Db, "RC5");
  Db.FollowEntryBaseFolders(Entry.GetBaseFolder(), Entry.GetOtherBaseFolder());
  const int32_t ID = Db.RecordFileItem(Entry, true, !PartialFileUpdating, rtMD5);
  if (ID < 1) throw ERunException("Could not add to database (6): " + DisplayPathUTF8(Entry.GetFolder()));
  if (Entry.PerformedAction == cmLeftToRight || Entry.PerformedAction == cmRightToLeft)
    RefreshStoredMD5s(Entry, ID, true);
}

void tSyncProfileRun::RecordBatchedEntries(std::vector<uint64_t>* Durable) {
  std::vector<TFileListEntry*> Waiting;
  if (Durable == nullptr) {
    Waiting.swap(BatchedRecords);
  } else {
    if (BatchedRecords.empty()) return;  // a run that records nothing
    // Sorted in place: a run of many small files settles hundreds of
    // thousands of tags at once, and a hash set or a copy of them costs
    // several times the 8 bytes a tag takes here.
    std::sort(Durable->begin(), Durable->end());
    const auto Later = std::stable_partition(BatchedRecords.begin(), BatchedRecords.end(), [&](TFileListEntry* E) {
      return std::binary_search(Durable->begin(), Durable->end(),
                                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(E)));
    });
    Waiting.assign(BatchedRecords.begin(), Later);
    BatchedRecords.erase(BatchedRecords.begin(), Later);
  }
  tSyncDatabase* const Db = ReferenceDatabase();
  if (Db == nullptr || DBReadOnly) return;
  for (TFileListEntry* Entry : Waiting) {
    if (BatchFailures.count(reinterpret_cast<uintptr_t>(Entry))) continue;
    try {
      RecordEntryAfterAction(*Db, *Entry);
    } catch (const std::exception& E) {
      ReportDatabaseException(E, true);
    }
  }
}

void tSyncProfileRun::UpdateMovedEntry(TFileListEntry& Entry) {
  tSyncDatabase* const Db = ReferenceDatabase();
  if (Db == nullptr) return;
  SetCheckPoint("UpMvd");
  TFileListDatabase::TScopedLock Guard(*Db, "RC4");
  try {
    Db->FollowEntryBaseFolders(Entry.GetBaseFolder(), Entry.GetOtherBaseFolder());
    const TCopyMode Mode = Entry.PerformedAction;
    const WideString Remark = Entry.GetRemark();
    WideString OldPath = NormalizePathW(Entry.GetFolder() + u"/" + Entry.GetFileName(false), u'/');
    tDatabaseRec OldRec, NewRec;
    int32_t MovedID = 0;
    int32_t OldLeftFlags = 0, OldRightFlags = 0;
    WideString OldRightName;
    const int32_t L = Db->LeftVolIdx, R = Db->RightVolIdx;
    const int32_t OldID = Db->ReadEntry(OldPath, OldRec, false);
    if (OldID > 0 && L >= 1 && R >= 1) {
      OldLeftFlags = OldRec.Vol(L).Flags;
      OldRightFlags = OldRec.Vol(R).Flags;
      OldRightName = OldRec.OrigName(R);
      OldRec.Vol(L).Flags = dbfRecorded;
      OldRec.Vol(R).Flags = dbfRecorded;
      (void)Db->UpdateRecord(OldPath, OldID, OldRec, false);
    }
    WideString NewPath;
    if (Mode == cmMove)
      NewPath = NormalizePathW(Remark + u"/" + Entry.GetFileName(false), u'/');
    else if (Mode == cmRename) {
      WideString Folder, Name;
      RenamedPlace(Entry, Folder, Name);
      NewPath = NormalizePathW(Folder + u"/" + Name, u'/');
    }
    else
      return;
    const int32_t NewID = Db->ReadEntry(NewPath, NewRec, false);
    if (NewID > 0 && L >= 1 && R >= 1) {
      const TDateTime Now = NowLocal();
      const bool FromLeft = Entry.ExistsLeft();
      tDBFileRec& RV = NewRec.Vol(R);
      RV.Flags = OldRightFlags | dbfExists;
      RV.FileTime = FromLeft ? Entry.LeftTime : Entry.RightTime;
      RV.FileSize = FromLeft ? Entry.LeftSize : Entry.RightSize;
      NewRec.OrigName(R) = OldRightName;
      RV.LastAction = cmMove;
      RV.LastActionTime = Now;
      tDBFileRec& LV = NewRec.Vol(L);
      LV.Flags = OldLeftFlags | dbfExists;
      LV.FileTime = RV.FileTime;
      LV.FileSize = RV.FileSize;
      LV.LastAction = cmMove;
      LV.LastActionTime = Now;
      (void)Db->UpdateRecord(NewPath, NewID, NewRec, false);
      RecordMovedEntryTarget(Entry, false, MovedID);
      MovedID = NewID;
    } else {
      RecordMovedEntryTarget(Entry, true, MovedID);
    }
    if (OldID > 0 && MovedID > 0 && R >= 1) {
      WideString OldPart = OldPath, NewPart = NewPath;
      StripCommonTail(OldPart, NewPart);
      (void)Db->DeleteBinaryData(MovedID, rtAlternates, R);
      (void)Db->DeleteBinaryData(MovedID, rtMD5, R);
      (void)Db->MoveOrRenameAlternates(OldID, MovedID, R, OldPart, NewPart);
    }
  } catch (const std::exception& E) {
    ReportDatabaseException(E, false, "Database Exception in UpdateEntryAfterCopying: ");
  }
  SetCheckPoint("UpMvdX");
}

void tSyncProfileRun::RecordMovedEntryTarget(TFileListEntry& Entry, bool AddRecord, int32_t& MovedID) {
  tSyncDatabase* const Db = ReferenceDatabase();
  const WideString Remark = Entry.GetRemark();
  WideString TargetFolder, TargetName;
  if (Entry.PerformedAction == cmMove) {
    TargetFolder = Remark;
    TargetName = Entry.GetFileName(false);
  } else if (Entry.PerformedAction == cmRename) {
    RenamedPlace(Entry, TargetFolder, TargetName);
  } else {
    return;
  }
  TFileListEntry* const Target = FindListEntry(TargetFolder, TargetName);
  if (Target == nullptr) {
    // The entry itself now describes the file at its new place.
    if (Entry.PerformedAction == cmMove) {
      Entry.SetFolderAnsi(WideToUtf8(Remark));
    } else {
      Entry.SetFolderAnsi(WideToUtf8(TargetFolder));
      Entry.SetFileName(TargetName);
    }
    Entry.MirrorKnownSide();
    if (AddRecord && !DBReadOnly && Db != nullptr) {
      MovedID = Db->RecordFileItem(Entry, true, !PartialFileUpdating, rtMD5);
      if (MovedID < 1) throw ERunException("Could not add to database (4): " + DisplayPathUTF8(Entry.GetFolder()));
    }
  } else if (Target->Action != cmDelete) {
    Target->MirrorKnownSide();
    if (AddRecord && !DBReadOnly && Db != nullptr) {
      MovedID = Db->RecordFileItem(*Target, true, !PartialFileUpdating, rtMD5);
      if (MovedID < 1) throw ERunException("Could not add to database (5): " + DisplayPathUTF8(Target->GetFolder()));
    }
  }
}

void tSyncProfileRun::DeleteDatabaseEntry(TFileListEntry& Entry) {
  switch (Entry.Action) {
    case cmLeftToRight:
    case cmRightToLeft:
    case cmLeftToRightAfterRename:
    case cmRightToLeftAfterRename:
    case cmRenameLeftCopyBoth:
    case cmRenameRightCopyBoth:
      ForgetDatabaseEntry(Entry);
      break;
    default:
      break;
  }
}

void tSyncProfileRun::ForgetDatabaseEntry(const TFileListEntry& Entry) {
  tSyncDatabase* const Db = ReferenceDatabase();
  if (Db == nullptr) return;
  SetCheckPoint("DDE1");
  try {
    WideString Path = NormalizePathW(Entry.GetFolder() + u"/" + Entry.GetFileName(false), u'/');
    const int32_t ID = Db->FindRecord(Path, false);
    if (ID > 0) (void)Db->DeleteRecord(ID);
  } catch (const std::exception& E) {
    ReportDatabaseException(E, false);
  }
  SetCheckPoint("DDEX");
}
