// Removing a file from a side (tSyncProfileRun::DeleteFileOnSide): kept as an
// older version, moved into the folder for deleted files or the trash, or
// deleted, with the "DELETE" line, the resource-fork companion and ZIP parts.
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "engine/copy/DestinationCheck.h"
#include "engine/run/OtherVolumeMove.h"
#include "engine/run/SyncProfileRunClass.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/NxFileCopy.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_winapi.h"


namespace {

using deletions::ItemGone;

// The names a deleted file may take in the folder for deleted files, in
// the order they are tried: its own name, the name with the file's time-stamp
// tag (as a remote side does), then that name with "-2", "-3", ... before the
// extension. Index 0 is the plain name; an empty result ends the list.
WideString DeletedFilesCandidate(const WideString& Target, const int64_t& FileTime, int32_t Index) {
  constexpr int32_t kMaxNumber = 9999;
  if (Index == 0) return Target;
  WideString Stamped = Target;
  AddFileTimeStampToName(Stamped, FileTime, u'/', false);
  const bool HasStamp = Stamped != Target;
  if (HasStamp && Index == 1) return Stamped;
  const int32_t Number = HasStamp ? Index : Index + 1;
  if (Number > kMaxNumber) return {};
  const WideString Ext = ExtractFileExtW(Stamped);
  const WideString Base = Stamped.substr(0, Stamped.size() - Ext.size());
  return Base + u"-" + Utf8ToWide(std::to_string(Number)) + Ext;
}

// Moves Source into the folder for deleted files under Target, or under the
// first free name DeletedFilesCandidate gives when Target is taken: a file
// already there is never replaced, so every deleted file of a name is kept.
// On another volume the file is copied to the first name that is free
// (NxFileCopy writes beside it and renames it into place) and only then is
// Source deleted. Used receives the name the file took. False with the
// thread's last error set.
bool MoveKeepingEarlier(const WideString& Source, const WideString& Target, const int64_t& FileTime,
                        WideString& Used) {
  bool OtherVolume = false;
  for (int32_t Index = 0;; ++Index) {
    Used = DeletedFilesCandidate(Target, FileTime, Index);
    if (Used.empty()) {
      SetLastError(WinError::AlreadyExists);
      return false;
    }
    if (!OtherVolume) {
      const int Err = RenamePath(WideToUtf8(Source), WideToUtf8(Used), true);
      if (Err == 0) {
        SetLastError(0);
        return true;
      }
      if (Err == EEXIST) continue;
      if (Err != EXDEV) {
        SetLastError(ErrnoToWinError(Err));
        return false;
      }
      OtherVolume = true;
    }
    PosixStat St;
    if (StatPath(WideToUtf8(Used), false, St) != ENOENT) continue;
    break;
  }
  return MoveToOtherVolume(Source, Used);
}

}  // namespace

bool MoveToOtherVolume(const WideString& Source, const WideString& Target) {
  PosixStat St;
  if (StatPath(WideToUtf8(Target), false, St) != ENOENT) {
    SetLastError(WinError::AlreadyExists);
    return false;
  }
  const int64_t CopyResult = NxFileCopy(Source, Target, false, true, false, nullptr, false, nullptr, 0, nullptr,
                                        nullptr, {}, nullptr, false, nullptr, 0);
  if (CopyResult != 0) {
    SetLastError(CopyResult);
    return false;
  }
  if (!DeleteFileW(Source)) {
    SetLastError(FileLayerLastError());
    return false;
  }
  SetLastError(0);
  return true;
}

TListedDest tSyncProfileRun::ListedForRemoval(const TFileListEntry& Entry, bool OnRight) const {
  // A right side stored zipped, encrypted or under encoded names lists
  // other sizes and times than the files' own.
  if (OnRight && (UseZIPPackages || ZipFilesIndividually || EncryptionLevel > 0 || FilenameEncoding)) return {};
  if (VolumeChanged || (Entry.NameFlags2 & kBaseReplacedMask) != 0) return {};
  // Only a listed regular file is compared (a link, FIFO or device is
  // removed as the entry's own kind).
  if (OnRight ? Entry.RightIsSymlink() || Entry.RightIsFifo() || Entry.RightIsDevice() || Entry.RightIsFolder()
              : Entry.LeftIsSymlink() || Entry.LeftIsFifo() || Entry.LeftIsDevice() || Entry.LeftIsFolder())
    return {};
  const int64_t Size = OnRight ? Entry.RightSize : Entry.LeftSize;
  if (Size < 0) return {};
  const int64_t Time = OnRight ? Entry.RightTime : Entry.LeftTime;
  if (!(OnRight ? RightIsRemote : LeftIsRemote)) return TListedDest{true, Size, Time};
  // A server's file is compared where its listing gave a size and a time,
  // to the second (its one-item answer may give other fractions of that
  // second), or to the minute where the listing gives no seconds (the look
  // then lists the folder as the run did, or asks a query whose times are
  // in the listing's frame).
  if (Time == 0) return {};
  constexpr int64_t kSecond = 10000000;
  return TListedDest{true, Size, Time, (Entry.NameFlags & kNameFlagNoSeconds) != 0 ? 60 * kSecond : kSecond,
                     OnRight ? Entry.GetRightMD5() : Entry.GetLeftMD5()};
}

TDurableRenames& tSyncProfileRun::MovedNames() {
  if (DurableRenames) return *DurableRenames;
  std::lock_guard<std::mutex> Lock(DeletionNamesLock);
  if (!DeletionNames) DeletionNames = std::make_unique<TDurableRenames>();
  return *DeletionNames;
}

void tSyncProfileRun::SettleDeletionNames() {
  TDurableRenames* Names = nullptr;
  {
    std::lock_guard<std::mutex> Lock(DeletionNamesLock);
    Names = DeletionNames.get();
  }
  if (!Names) return;
  for (const TDurableRenames::TFailure& F : Names->Flush()) {
    const int64_t Code = ErrnoToWinError(F.Err);
    ProblemOccurred = true;
    AddRunMessageEx(Utf8ToWide(F.Path) + u" (new names may not be on the disk: " +
                        Utf8ToWide(ErrorCodeText("", "", Code, true, false)) + u")",
                    1, true, Code);
  }
}

WideString tSyncProfileRun::DeletedFilesTarget(const WideString& FileName, const WideString& BasePath,
                                               bool RightSide) const {
  const WideString& Folder = RightSide ? DeletedFilesFolderRight : DeletedFilesFolderLeft;
  WideString Rest;
  if (SameOrSubPathInNameMode(FileName, BasePath))
    Rest = FileName.substr(BasePath.size(), 30000);
  else
    Rest = RemoveInvalidFileNameCharsW(FileName);
  return NormalizePathW(Folder + u"/" + Rest);
}

int64_t tSyncProfileRun::DeleteFileOnSide(const WideString& FileNameIn, const WideString& BasePathIn,
                                          int32_t& FoldersCreated, int32_t& VersionsKept, int32_t& FilesDeleted,
                                          bool AllowVersion, bool NotifyFlag, bool UseTrash,
                                          bool IgnoreDeletedFilesFolder, int64_t& FileTime, bool RightSide,
                                          bool Companion, bool IsZipPart, int32_t ZipPartCount, bool& Deleted,
                                          tNxFolderTraverse* Traverser, WideString* KeptAt,
                                          const TListedDest* Listed) {
  SetCheckPoint("FILD");
  Deleted = false;
  if (KeptAt) KeptAt->clear();
  WideString BasePath = BasePathIn;
  if (BasePath.size() > 3) BasePath = ExcludeTrailingBackslashW(BasePath);
  if (BasePath.size() > 1 && BasePath.back() == u'/') BasePath.pop_back();

  // The monitor leaves the path alone until 30 seconds after the deletion.
  int32_t IgnoreIndex = 0;
  if (RealtimeMonitor && !RealtimeFolderMode && RealtimeMonitor->MonitorIsValid("R1"))
    IgnoreIndex = RealtimeMonitor->AddIgnoreItem(2, FileNameIn, RightSide);
  struct MonitorStamp {
    tSyncProfileRun* Run;
    int32_t Index;
    ~MonitorStamp() {
      if (Index > 0 && Run->RealtimeMonitor && Run->RealtimeMonitor->MonitorIsValid("R2"))
        Run->RealtimeMonitor->SetIgnoreItemTime(Index, NowLocal() + 30.0 / 86400.0);
    }
  } Stamp{this, IgnoreIndex};

  WideString FileName;
  ApplyNameReplacementForCopy(FileName, FileNameIn, RightSide, false);
  const bool Remote = IsRemotePath(BasePath);
  const WideString Shown = DisplayPath(Remote ? GetURLPathPart(FileName) : FileName);  // begins with "/"
  if (Remote) {
    const WideString P = GetURLPathPart(FileName);
    const size_t Slash = P.rfind(u'/');
    const WideString Name = Slash == WideString::npos ? P : P.substr(Slash + 1);
    NotifyDeleting(NotifyFlag, Slash == WideString::npos ? WideString() : P.substr(0, Slash + 1),
                   Name.substr(0, 500));
  } else {
    NotifyDeleting(NotifyFlag, ExtractFilePathW(FileName), ExtractFileNameW(FileName));
  }
  SetCheckPoint("FILD1");

  const std::string SideLetter = RightSide ? "R" : "L";
  // Whatever road the file takes, it is first the file the listing saw. The
  // look is made before the first road that acts on the file; the removal
  // for good makes it in the folder it unlinks from.
  bool Compared = !(Listed && Listed->Known);
  // Why a remote file could not be looked at (the file then stays).
  std::string NotLookedReason;
  const auto ReportChanged = [&] {
    if (!NotLookedReason.empty()) {
      WriteRunLogLine("NOT DELETED: " + SideLetter + " " + WideToUtf8(Shown) +
                      " could not be compared with its listing before the deletion (" + NotLookedReason + ")");
      return kNotLookedAtBeforeRemoval;
    }
    WriteRunLogLine("CONFLICT: " + SideLetter + " " + WideToUtf8(Shown) +
                    " changed since it was listed and is not deleted");
    return kChangedSinceListing;
  };
  const auto ChangedNow = [&] {
    if (Compared) return false;
    Compared = true;
    if (!Remote) return RemovalTargetChanged(WideToUtf8(FileName), *Listed);
    tNxFolderTraverse* const R = UnwrapRemoteTraverser(Traverser);
    if (R == nullptr) return false;
    std::string Reason;
    const TRemovalLook Look = RemoteRemovalLook(*R, FileName, *Listed, Reason);
    if (Look == TRemovalLook::NotLooked) NotLookedReason = Reason;
    return Look != TRemovalLook::Unchanged;
  };
  int64_t Result = WinError::AccessDenied;
  bool Success = false;
  bool KeptAsVersion = false;

  // 1. An older version.
  if (AllowVersion && KeepMultipleVersions && (RightSide || !VersioningOnlyRight) &&
      (!MoveDeletedFilesIntoFolder || IgnoreDeletedFilesFolder)) {
    if (ChangedNow()) return ReportChanged();
    if (MoveToOlderVersion(FileName, BasePath, FoldersCreated, VersionsKept, Traverser, FileTime, false, RightSide,
                           nullptr, false)) {
      Result = 0;
      KeptAsVersion = true;
      Success = true;
      if (KeptAt) *KeptAt = OlderVersionsPlace(FileName, BasePath);
    } else if (GetLastError() == kLinkedFolderRefused) {
      WriteRunLogLine("No older version could be kept, not deleting this file.\n " + WideToUtf8(Shown));
      return WinError::AccessDenied;
    }
  }

  // 2. The folder for deleted files; a failed move never deletes the file.
  const bool FolderUsable = RightSide ? DeletedFilesFolderUsableRight : DeletedFilesFolderUsableLeft;
  if (!KeptAsVersion && MoveDeletedFilesIntoFolder && !IgnoreDeletedFilesFolder && FolderUsable) {
    SetCheckPoint("FILD2");
    if (ChangedNow()) return ReportChanged();
    const WideString Target = DeletedFilesTarget(FileName, BasePath, RightSide);
    const WideString ShownTarget = DisplayPath(Remote ? GetURLPathPart(Target) : Target);
    bool Moved = false;
    if (Remote) {
      tNxFolderTraverse* R = UnwrapRemoteTraverser(Traverser);
      if (R && RemoteSideMovesFiles(*R)) {
        bool FolderReady = true;
        try {
          (void)R->MakeSureFolderExists(GetURLPathPart(ExtractFilePathW(Target)), FoldersCreated, false, false);
        } catch (const std::exception&) {
          FolderReady = false;
        }
        if (FolderReady) {
          Moved = MoveWithinRemoteSide(*R, FileName, Target);
          if (Moved && KeptAt) *KeptAt = u"the folder for deleted files: " + ShownTarget;
          if (!Moved) {
            WideString Stamped = Target;
            AddFileTimeStampToName(Stamped, FileTime, u'/', false);
            Moved = MoveWithinRemoteSide(*R, FileName, Stamped);
            if (Moved && KeptAt) *KeptAt = u"the folder for deleted files: " + DisplayPath(GetURLPathPart(Stamped));
          }
        }
        if (!Companion) WriteRunLogLine("(Moving file to " + WideToUtf8(ShownTarget) + ")");
        if (!Moved) LastErrorMessage = Utf8ToWide(R->LastErrorText);
      }
    } else {
      int32_t Created = 0;
      const WideString& Folder = RightSide ? DeletedFilesFolderRight : DeletedFilesFolderLeft;
      if (RefuseLinkedFolder(Folder, BasePath, "deleted files") ||
          RefuseLinkedFolder(ExtractFileDirW(Target), Folder, "deleted files")) {
        WriteRunLogLine("Moving into the folder for deleted files failed, not deleting this file.");
        return WinError::AccessDenied;
      }
      WideString Used = Target;
      if (MakeSurePathExists(ExtractFileDirW(Target), Created)) {
        FoldersCreated += Created;
        Moved = MoveKeepingEarlier(FileName, Target, FileTime, Used);
      }
      const int64_t Err = GetLastError();
      if (Moved) {
        if (KeptAt) *KeptAt = u"the folder for deleted files: " + DisplayPath(Used);
        // Both names reach the disk with the next batch of moved names.
        TDurableRenames& Names = MovedNames();
        Names.AddMovedName(WideToUtf8(ExtractFileDirW(Target)));
        Names.AddMovedName(WideToUtf8(ExtractFileDirW(FileName)));
      }
      if (Err == WinError::FileNotFound && ItemGone(FileName)) return 0;
      if (RunLogOpen() && Err != WinError::FileNotFound && !Companion)
        WriteRunLogLine("(Moving file to " + WideToUtf8(DisplayPath(Used)) + ")");
    }
    if (!Moved) {
      if (!Companion)
        WriteRunLogLine("Moving " + WideToUtf8(Shown) + "\n into the folder for deleted files, " +
                        WideToUtf8(ShownTarget) + " failed." + LastErrorTextEx("\nError message: ", "", 0, false));
      WriteRunLogLine("Moving into the folder for deleted files failed, not deleting this file.");
      return WinError::AccessDenied;
    }
    Deleted = true;
    Success = true;
    Result = 0;
    ++FilesDeleted;
  }

  // 3. The trash; a failed move to the trash never deletes the file either.
  if (!Success && UseTrash) {
    if (ChangedNow()) return ReportChanged();
    if (Remote) {
      tNxFolderTraverse* R = UnwrapRemoteTraverser(Traverser);
      if (R && R->HasServerTrash()) {
        Deleted = R->Move(FileName, u"/dav/.Trash") == rrOK;
        Success = Deleted;
        if (Deleted && KeptAt) *KeptAt = u"the server's trash: /dav/.Trash";
      }
    } else {
      // The move is not synced here: the record, the file's new name and
      // the name it left reach the disk with the next batch of moved names,
      // one sync shared by the moves made meanwhile.
      TTrashMover::TMoved Moved;
      const int Err = TrashMover.Move(WideToUtf8(FileName), &Moved);
      Deleted = Err == 0;
      if (Deleted) {
        if (KeptAt) *KeptAt = u"the trash: " + DisplayPath(Utf8ToWide(Moved.InTrash));
        TDurableRenames& Names = MovedNames();
        Names.AddMovedName(Moved.InfoFolder, Moved.Device);
        Names.AddMovedName(Moved.FilesFolder, Moved.Device);
        Names.AddMovedName(Moved.SourceFolder, Moved.Device);
        SetLastError(0);
      } else {
        SetLastError(ErrnoToWinError(Err));
      }
      if (!Deleted && !(GetLastError() == WinError::FileNotFound && ItemGone(FileName))) {
        // The path and the reason: the line stands for the file's failure.
        const int64_t Code = GetLastError();
        WriteRunLogLine("Moving to the trash failed, not deleting this file.\n " + WideToUtf8(Shown) + " (error " +
                        std::to_string(Code) + ": " + ErrorCodeText("", "", Code, true, false) + ")");
        return WinError::AccessDenied;
      }
      Success = true;  // in the trash, or already gone
    }
    if (Success) {
      Result = 0;
      if (Deleted) ++FilesDeleted;
    }
  }
  SetCheckPoint("FILD4");

  // 4. Deleting.
  if (!Success) {
    if (Remote) {
      if (ChangedNow()) return ReportChanged();
      tNxFolderTraverse* R = UnwrapRemoteTraverser(Traverser);
      bool Existed = false;
      try {
        Success = R && R->Delete(FileName, Existed);
      } catch (const std::exception&) {
        Success = false;
      }
      Deleted = Success && Existed;
      if (!Success && R) LastErrorMessage = Utf8ToWide(R->LastErrorText);
    } else {
      // A removal started ahead of the copy loop is taken as done here;
      // one that failed is tried again, and meets its error as before,
      // unless the walk is ending: then it is booked as it failed.
      bool GoneAhead = false;
      int64_t AheadErr = 0;
      TDeletionsAhead* const Ahead = DeletionsAhead.load(std::memory_order_acquire);
      const TDeletionsAhead::TTaken Taken = Ahead != nullptr && std::this_thread::get_id() == DeletionsAheadOwner
                                                ? Ahead->Take(FileName, GoneAhead, AheadErr)
                                                : TDeletionsAhead::TTaken::NotStarted;
      const bool RemovedAhead = Taken == TDeletionsAhead::TTaken::Removed;
      // The removal ahead made the look before it.
      if (Taken == TDeletionsAhead::TTaken::Kept) return ReportChanged();
      if (Taken == TDeletionsAhead::TTaken::Failed && Ahead->Stopped()) {
        WriteRunLogLine("Deletion failed (error " + std::to_string(AheadErr) + ": " +
                        ErrorCodeText("", "", AheadErr, true, false) + "): " + WideToUtf8(Shown));
        return AheadErr != 0 ? AheadErr : WinError::AccessDenied;
      }
      bool Gone = GoneAhead;
      if (RemovedAhead) {
        FileLayerLastError() = 0;
        Deleted = true;
      } else {
        // The look (when no road before made it), the unlink and the look
        // after it share one walk to the file's folder.
        const TListedDest Unlooked;
        bool Kept = false;
        Deleted = RemoveListedFile(FileName, Compared ? Unlooked : *Listed, Kept, Gone);
        Compared = true;
        if (Kept) return ReportChanged();
      }
      if (!Deleted && !(FileLayerLastError() == WinError::FileNotFound && Gone)) {
        const int64_t Code = FileLayerLastError();
        std::unique_ptr<tMacintoshFile> File = CreateLocalFile();
        File->FileName = FileName;
        std::unique_ptr<tNxFileStat> Stat = File->GetFileStat(false);
        bool Logged = false;
        if (Stat && File->IsWriteProtected(*Stat) && File->MakeWritable(*Stat)) {
          WriteRunLogLine("Adjusted file protection of " + WideToUtf8(Shown));
          Deleted = DeleteFileW(FileName);
          Gone = Deleted && ItemGone(FileName);
          if (!Deleted) {
            SetLastError(FileLayerLastError());
            WriteRunLogLine("Deletion failed with error code " + std::to_string(GetLastError()) + " = " +
                            ErrorCodeText("", "", GetLastError(), true, false));
            Logged = true;
          }
        }
        // Every failed deletion leaves a line, also when the protection could
        // not be changed.
        if (!Deleted && !Logged)
          WriteRunLogLine("Deletion failed (error " + std::to_string(Code) + ": " +
                          ErrorCodeText("", "", Code, true, false) + "): " + WideToUtf8(Shown));
      }
      Success = Gone;
    }
    if (Success) {
      Result = 0;
      if (Deleted) ++FilesDeleted;
    }
  }
  SetCheckPoint("FILD5");

  // The "DELETE" line and the deletions list.
  if (Deleted && !KeptAsVersion && !Companion && (Result == 0 || !RightSide || !CurrentEntryIsDeletion)) {
    if (RunLogOpen()) {
      std::string Line;
      if (DetailedTimingLog) Line = NowStrWithMs() + ": ";
      Line += "DELETE " + SideLetter + " " + WideToUtf8(Shown);
      WriteLineWithErrorMark(Line, static_cast<int32_t>(Result));
    }
    AddToDeletionsList(u"DELETE " + Utf8ToWide(SideLetter) + u" " + Shown);
  }
  if (!Success && Result == 0) Result = WinError::AccessDenied;
  SetCheckPoint("FILD6");

  // The resource-fork companion goes with the file (not counted).
  if (Result == 0 && SplitResourceForks && RightSide && !Companion) {
    int32_t C1 = 0, C2 = 0, C3 = 0;
    bool CompanionDeleted = false;
    const WideString CompanionName =
        NormalizePathW(ExtractFilePathW(FileName) + u"/" + ResourceForkPrefix + ExtractFileNameW(FileName));
    (void)DeleteFileOnSide(CompanionName, BasePath, C1, C2, C3, AllowVersion, NotifyFlag, UseTrash,
                           IgnoreDeletedFilesFolder, FileTime, RightSide, true, false, 0, CompanionDeleted, Traverser);
  }
  // The further parts of a split ZIP archive, up to the first that stays.
  if (Result == 0 && ZipPartCount > 0 && RightSide && !IsZipPart && !Companion) {
    for (int32_t Part = 1; Part <= ZipPartCount; ++Part) {
      int32_t C1 = 0, C2 = 0, C3 = 0;
      bool PartDeleted = false;
      const WideString PartName = ZipPartFileName(FileName, Part == ZipPartCount ? 0 : Part);
      const int64_t PartResult = DeleteFileOnSide(PartName, BasePath, C1, C2, C3, AllowVersion, NotifyFlag, UseTrash,
                                                  IgnoreDeletedFilesFolder, FileTime, RightSide, false, true, 0,
                                                  PartDeleted, Traverser);
      if (PartResult != 0 || !PartDeleted) break;
    }
  }
  SetCheckPoint("FILDX2");
  return Result;
}

void tSyncProfileRun::NoteReplacedVersion(const TFileListEntry& Entry, bool ReplacedOnRight, const WideString& KeptAt) {
  const WideString Side = ReplacedOnRight ? u"right" : u"left";
  // The place's path on a line of its own: it is what the user looks for.
  WideString Place = KeptAt;
  if (const size_t Colon = Place.find(u": "); Colon != WideString::npos) Place.replace(Colon, 2, u":\n    ");
  const WideString Note = u"CONFLICT: " + DisplayPath(NormalizePathW(u"/" + Entry.GetRelativePathName(false))) +
                          u" was changed on both sides; the replaced " + Side + u" version " +
                          (KeptAt.empty() ? WideString(u"could not be kept (the side has no trash)")
                                          : u"is in " + Place);
  WriteRunLogLine(WideToUtf8(Note));
  std::lock_guard<std::mutex> Guard(RunLock);
  ReplacedVersionNotes.push_back(Note);
}

int64_t tSyncProfileRun::KeepReplacedItem(const TFileListEntry& Entry, const WideString& DestPath,
                                          const WideString& DestBase, int64_t DestTime, bool RightSide,
                                          tNxFolderTraverse* Traverser) {
  if (ReplacedVersionPlace(RightSide) != "nowhere (it is deleted)") {
    int32_t Folders = 0, Versions = 0, Files = 0;
    bool Deleted = false;
    WideString KeptAt;
    const int64_t Code = DeleteFileOnSide(DestPath, DestBase, Folders, Versions, Files, true, false, true, false,
                                          DestTime, RightSide, false, false, 0, Deleted, Traverser, &KeptAt);
    if (Code == 0 && Deleted) NoteReplacedVersion(Entry, RightSide, KeptAt);
    return Code;
  }
  // A side without a place for replaced files: the item stays beside the
  // new version under the next free numbered name, never replaced.
  const bool Remote = Traverser != nullptr && Traverser->IsRemote();
  WideString KeptName;
  if (!Remote) {
    int Err = 0;
    KeptName = Utf8ToWide(KeepWorkingCopyAside(WideToUtf8(DestPath), WideToUtf8(DestPath), Err));
    if (KeptName.empty()) {
      if (Err == ENOENT) return 0;
      WriteRunLogLine("The replaced version of " + DisplayPathAnsi(DestPath) + " could not be kept aside (" +
                      std::strerror(Err) + "): it is not replaced.");
      return Err > 0 ? ErrnoToWinError(Err) : WinError::AccessDenied;
    }
  } else {
    if (!Traverser->FileExists(DestPath, false, 0)) return 0;
    for (int N = 1; N <= 999 && KeptName.empty(); ++N) {
      const WideString Name = Utf8ToWide(NumberedName(WideToUtf8(DestPath), N));
      if (Traverser->FileExists(Name, true, 0)) continue;
      const tRenameResult R = Traverser->Rename(DestPath, ExtractFileNameW(Name));
      if (R == rrOK) KeptName = Name;
      else if (R != rrDestExists) break;
    }
    if (KeptName.empty()) {
      WriteRunLogLine("The replaced version of " + DisplayPathAnsi(GetURLPathPart(DestPath)) +
                      " could not be kept aside: it is not replaced.");
      return WinError::AccessDenied;
    }
  }
  const WideString Shown = DisplayPath(Remote ? GetURLPathPart(KeptName) : KeptName);
  NoteReplacedVersion(Entry, RightSide, u"its folder under the name: " + Shown);
  return 0;
}

std::string tSyncProfileRun::ReplacedVersionPlace(bool RightSide) const {
  // The order the copier keeps a replaced file of a two-way run in: an
  // older version, else DeleteFileOnSide's folder for deleted files, trash.
  if (KeepMultipleVersions && (RightSide || !VersioningOnlyRight)) return "the older versions folder";
  if (MoveDeletedFilesIntoFolder && (RightSide ? DeletedFilesFolderUsableRight : DeletedFilesFolderUsableLeft))
    return "the folder for deleted files";
  if (!(RightSide ? RightIsRemote : LeftIsRemote)) return "the trash";
  tNxFolderTraverse* Side = (RightSide ? RightTraverser : LeftTraverser).get();
  return Side != nullptr && Side->HasServerTrash() ? "the server's trash" : "nowhere (it is deleted)";
}

WideString tSyncProfileRun::OlderVersionsPlace(const WideString& FileName, const WideString& BasePath) const {
  const WideString Folder = VersionFolderFor(ExtractFileDirW(FileName), BasePath);
  // (A folder given relative to the side has no address part of its own.)
  WideString Shown = IsRemotePath(BasePath) ? GetURLPathPart(Folder) : Folder;
  if (Shown.empty()) Shown = IsRemotePath(Folder) ? GetURLPathPart(Folder + u"/") : Folder;
  if (Shown.empty()) Shown = GetURLPathPart(BasePath);
  return u"the older versions folder: " + DisplayPath(Shown);
}
