// The central copying routine for a local file: set-up, the ZIP roads
// (SyncFileCopy_zip.cpp), the source's
// status (retried), the choice of method, opening the source, the working
// name (".incomplete" with resume, else a unique ".$$$" name), the checks of
// the source size, the destination's creation and the attempt around the
// copy loop (SyncFileCopy_local.cpp).
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/ExternalToolManager.h"
#include "engine/copy/SyncFileCopy.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

constexpr int64_t kResumeMinimum = 5242880;

}  // namespace

std::function<void(TFileCopyClass&, int64_t)> TFileCopyClass::AfterSourceReadSeam;
std::function<void(TFileCopyClass&)> TFileCopyClass::DestCreateFailedSeam;

void TFileCopyClass::CentralCopy(int64_t& Result) {
  tSyncProfileRun& Run = *Profile;
  // 1. Set-up.
  StartTime = NowLocal();
  SourceFile.reset();
  DestFile.reset();
  IncompleteName.clear();
  TempSourceName.clear();
  DownloadTempName.clear();
  PartNumber = 0;
  VersionsDone = false;
  VersionKeepFailed = false;
  NameHasTimeStamp = false;
  RedownloadDone = false;
  DestCheckDone = false;
  LastCheckedDest.clear();
  RecordedSourceSize = -1;
  SourceSizeAtStart = SourceSize;
  SourceSizeCopy = SourceSize;
  ExclusiveAccess = Run.DatabaseSafe || IsPSTFile(SourcePath);
  WorkingIsIncomplete = false;
  WorkingCreated = false;
  RangeCopyOff = false;
  PausesTaken = 0;
  // 2. Web storage bound.
  if (CopyingLeftToRight && WebSpaceRemaining != 0) {
    if (SourceSize > WebSpaceRemaining) {
      LastError = u"Your WebDAV storage space is full.";
      Result = 99;
      ErrorKind = 1;
      return;
    }
    if (DestExists) WebSpaceRemaining = WebSpaceRemaining + DestSize - SourceSize;
  }
  SetGlobalCheckPoint("DCopy01");
  // 4. Reset.
  Result = 0;
  PartialFileName.clear();
  RightIncompleteBase.clear();
  WorkingFromSource = false;
  SourceNotZipped = true;
  ResumePosition = 0;
  RetryStartTime = 0;
  // 7. Appending to a smaller destination, by the profile's choice.
  AppendInUse = false;
  if (Run.AlwaysAppend && !IsAlternateStreamCopy && !SkipFile && DestExists && DestSize < SourceSize) {
    AppendInUse = !(Run.MoveFilesMode != tMoveModes::mmCopy || (ZipThisFile && CopyingLeftToRight) ||
                    (Run.EncryptionLevel > 0 && CopyingLeftToRight));
    if (!AppendInUse)
      RunLogWriteLn("Appending/Resuming not used for " + WideToUtf8(SourcePath) +
                    " due to incompatibility with other settings.");
  }
  // 8. The file objects.
  SetGlobalCheckPoint("DCopy01b");
  SourceFile = CreateLocalFile();
  SetGlobalCheckPoint("DCopy02");
  DestFile = CreateLocalFile();
  // 9. A kept conflict renames the source first.
  if (SpecialCopyAction && !RenameConflictingFile()) {
    SettleConflictRename(true);
    Result = GetLastError() != 0 ? GetLastError() : 108;
    RunLogWriteLn("Error renaming source : " + std::to_string(Result) + " = " + ErrorCodeTextOf(Result) + "\r\n" +
                  "File path    : " + DisplayPathUTF8(SourcePath));
    ErrorKind = 1;
    return;
  }
  if (SpecialCopyAction) SettleConflictRename(false);
  // 11. ZIP form first: a remote source is downloaded, then zipped on its
  // own (the ZIP file goes on as the source) or added to the package.
  KeepNameUnreplaced = false;
  const bool IntoPackage = !ZipThisFile && GoesIntoPackage();
  const bool ZipRoad = CopyingLeftToRight && Run.IntermediatePath.empty() && (ZipThisFile || IntoPackage);
  // 6. Partial updating decides first: the ZIP road stores only the slices
  // that changed against the chosen base. A file that continues in a further
  // archive keeps the decision of its first part.
  if (ZipRoad && !(ResumePartial && PartialBytes > 0)) {
    if (const int64_t Code = PartialUpdateDecision(); Code != 0) {
      Result = Code;
      return;
    }
  }
  if (ZipRoad) {
    if (SourceIsRemote && !DownloadBeforeZipping(Result)) return;
    if (ZipThisFile ? ZipIndividually(Result) : ZipIntoPackage(Result)) {
      SetGlobalCheckPoint("DCopyEND");
      return;
    }
  }
  const int64_t ZippedFromSize = SourceNotZipped ? -1 : RecordedSourceSize;
  // 14. The external copying tool.
  if (Run.ExternalToolOff && ExternalTools) ExternalTools.reset();
  // A direction without a command line is always copied here.
  if (ExternalTools && ExternalTools->ToolApplies(CopyingLeftToRight, SourceSize) &&
      ExternalTools->DefinitionApplies(CopyingLeftToRight, SourceSize) && CopyByTool(Result)) {
    SetGlobalCheckPoint("DCopyEND");
    return;
  }
  // 10. The source's status, retried while its volume is away.
  if (SourceIsRemote || DestIsRemote) {
    RemoteCopy(Result);
    if (ZippedFromSize >= 0) RecordedSourceSize = ZippedFromSize;
    SetGlobalCheckPoint("DCopyEND");
    return;
  }
  // 6. Partial updating: the base and its working copy (a zipped file's
  // decision was made above; its ZIP file is copied whole).
  if (!SourceNotZipped) {
    PartialUpdate.CompareSlices = false;
  } else if (const int64_t Code = PartialUpdateDecision(); Code != 0) {
    Result = Code;
    return;
  }
  {
    WideString Name;
    Run.ApplyNameReplacement(Name, SourcePath, !CopyingLeftToRight, false);
    SourceFile->FileName = std::move(Name);
  }
  SetGlobalCheckPoint("DCopy02b");
  bool StatOk = false;
  // A whole local file is opened once, and its status comes from the open
  // file: what is copied is what the status describes. Anything else (a
  // link at the name, a folder, a lock, an error) takes the way of the
  // status read by name, with its retries and messages.
  if (!PartialUpdate.CompareSlices && !IsAlternateStreamCopy && SourceFile->AccessMode == kAccessDataFork &&
      SourceFile->OpenDataForReadNoFollow(ExclusiveAccess)) {
    SourceStat = SourceFile->GetOpenFileStat(ListedSourceStamp());
    StatOk = SourceStat != nullptr;
    if (!StatOk) (void)SourceFile->Close();
  }
  if (!StatOk) {
    do {
      SourceStat.reset();
      std::unique_ptr<tNxFileStat> Stat = SourceFile->GetFileStat();
      StatOk = Stat != nullptr;
      if (StatOk) SourceStat.reset(static_cast<tMacFileStat*>(Stat.release()));
    } while (!HandleRetry(SourceFile.get(), StatOk, SourceFile->LastError, ExclusiveAccess ? 1 : 0,
                          "Error getting status"));
  }
  if (!StatOk) {
    Result = RetryErrorCode != 0 ? RetryErrorCode : SourceFile->LastError;
    if (Result == 0) Result = 2;
    ErrorKind = 1;
    return;
  }
  if (!CopyingLeftToRight && (EntryFlags & 8)) (void)ApplyListedTime();
  SourceTime = static_cast<int64_t>(SourceStat->ModificationTime);
  if (IsFolderMode(SourceStat->StatInfo.st_mode)) {
    LastError = u"Error: this is a folder.";
    Result = 99;
    ErrorKind = 1;
    return;
  }
  // 12, 13.
  SetGlobalCheckPoint("DCopy04");
  TransferKind.store(Run.MoveFilesMode != tMoveModes::mmCopy ? acMoving : acCopying, std::memory_order_relaxed);
  RaiseBytesDoneMark(0);
  DestFile->FileName = DestPath;
  // 16. Already there.
  if ((Run.CheckExistenceDuringCopying && Run.CompareAgainDuringCopying) || DeleteIdenticalSource) {
    RecheckDestExists();
    if (SkipBecauseExists) {
      RunLogWriteLn("Not copied because it already exists:");
      return;
    }
  }
  if (PartialUpdate.CompareSlices)
    PartialLocalCopy(Result);
  else
    LocalCopy(Result);
  if (Result == 0 && PartialUpdate.Active)
    DumpMD5Table("Created this MD5 for " + WideToUtf8(FileName) + ".log", PartialUpdate.SrcMD5.get());
  // A zipped file is recorded with the size of what was zipped.
  if (ZippedFromSize >= 0) RecordedSourceSize = ZippedFromSize;
  // The service's answer was read: it goes, whatever became of the copy.
  RemoveChecksumAnswer();
  SetGlobalCheckPoint("DCopyEND");
  Run.SetCheckPoint("DCopyEND");
}

bool TFileCopyClass::CopyByTool(int64_t& Result) {
  tSyncProfileRun& Run = *Profile;
  if (!DestIsRemote) {
    (void)HandleDestFile(DestFile, false, true);
    if (SkipBecauseExists) {
      Result = 0;
      return true;
    }
  }
  TExternalToolManager& Tool = *ExternalTools;
  // A remote side of a configured tool is sized by its traverser; the
  // built-in rsync lists the file itself.
  if (!Tool.SizeOfRemote && Tool.CmdLineList.empty())
    Tool.SizeOfRemote = [this](const std::string& Path) -> int64_t {
      tNxFolderTraverse* T = SourceIsRemote && WideToUtf8(SourcePath) == Path ? SourceTraverser : DestTraverser;
      return T ? T->GetFileSize(Utf8ToWide(Path), true, 2) : -1;
    };
  std::string Source = WideToUtf8(TempSourceName.empty() ? SourcePath : TempSourceName);
  const bool Temporary = !TempSourceName.empty() && TempSourceName != SourcePath;
  bool OthersFailed = false;
  Result = Tool.CopyFiles(Source, WideToUtf8(DestPath), CopyingLeftToRight, false, Temporary, SourceSize, Entry,
                          OthersFailed);
  if (Result != 0 && Tool.Fallback) {
    RunLogWriteLn("The external copying tool failed (" + std::to_string(Result) +
                  "); copying with the program itself.");
    return false;
  }
  if (TempSourceName == SourcePath) TempSourceName.clear();
  FinalDestName = DestPath;
  RecordedSourceSize = SourceSize;
  (void)Run;
  return true;
}

bool TFileCopyClass::CopyCompressedFile() {
  // Linux keeps no compressed data beside a file's data: every file is
  // copied as data, and the compression flag follows (CarryCompression).
  return false;
}

void TFileCopyClass::CarryCompression() {
  tSyncProfileRun& Run = *Profile;
  std::atomic<bool>& Refused = CopyingLeftToRight ? Run.NoCompressionRight : Run.NoCompressionLeft;
  if (Refused.load()) return;
  // The source's status tells already when it is not compressed.
  if (SourceStat && SourceStat->StatInfo.Compressed == 0) return;
  if (DestFile->CarryCompressionFrom(*SourceFile) == 1 && !Refused.exchange(true))
    RunLogWriteLn("Destination volume does not suppot HFS+ compression.");
}

void TFileCopyClass::LocalCopy(int64_t& Result) {
  tSyncProfileRun& Run = *Profile;
  // Opening the source (open already where its status was read from it).
  SetGlobalCheckPoint("DCopy07");
  bool Opened = SourceFile->IsOpen();
  if (!Opened) {
    do {
      SetGlobalCheckPoint("DCopy071");
      Opened = SourceFile->OpenForRead(ExclusiveAccess);
    } while (!HandleRetry(SourceFile.get(), Opened, SourceFile->LastError, ExclusiveAccess ? 1 : 0, "Opening error"));
  }
  if (!Opened) {
    const int64_t Code = SourceFile->LastError;
    if (!FileExistsW(SourceFile->FileName) && IsAlternateStreamCopy) {
      Result = 0;
      return;
    }
    Result = !FileExistsW(SourceFile->FileName) ? 2 : Code == 9 ? 107 : Code;
    RunLogWriteLn("\r\nFile path    : " + DisplayPathUTF8(SourcePath) + "\r\nOpening error: " + std::to_string(Result) +
                  " = " + ErrorCodeTextOf(Result));
    ErrorKind = 1;
    return;
  }

  // The working name. With resume it is the ".incomplete" name that a
  // later run finds again; otherwise a unique name that only this copy
  // uses. Only "always append" writes the destination itself.
  SetGlobalCheckPoint("DCopy07b");
  // Removes an unlocked leftover at the working name; false (the result
  // set) when a running copy holds it.
  const auto ClearLeftover = [&] {
    const int32_t Code = RemoveUnlockedWorkingFile(IncompleteName);
    if (Code == 0) return true;
    Result = Code;
    RunLogWriteLn("Working copy in use: " + DisplayPathUTF8(IncompleteName));
    (void)SourceFile->Close();
    IncompleteName.clear();
    ErrorKind = 1;
    return false;
  };
  if (Run.AutoResume && IncompleteName.empty()) {
    const WideString Candidate = MakeIncompleteFileName(DestPath, SourceTime, SourceSize);
    if (WideToUTF8(ExtractFileNameW(Candidate)).size() <= 255) {
      IncompleteName = Candidate;
      WorkingIsIncomplete = true;
      WroteToTempName = true;
      AutoResumeInEffect = true;
      DestFile->FileName = IncompleteName;
      DestSize = GetFileSizeW(IncompleteName);
      DestExistedAtStart = DestExists;
      if (DestSize == SourceSize && DestFile->OpenForWrite()) {
        // An earlier run wrote all of it: only the finishing steps remain.
        TransferTotal = SourceSize;
        RecordedSourceSize = SourceSize;
        FinalDestName = DestPath;
        std::unique_ptr<tMacintoshFile> Existing;
        int64_t Code = HandleDestFile(Existing, false, false);
        if (Code == 0 && !SkipBecauseExists && !SetDstTimesAttrsSecurity(true)) Code = LastResult.load();
        if (SkipBecauseExists) HandleIncompleteFile();
        (void)SourceFile->Close();
        Result = Code;
        if (Result != 0) ErrorKind = 1;
        return;
      }
      if (DestSize > kResumeMinimum && DestSize < SourceSize) {
        AppendInUse = true;
      } else {
        AppendInUse = false;
        if (DestSize >= 0) {
          if (!ClearLeftover()) return;
        }
        DestSize = 0;
      }
    }
  }
  // A leftover of a killed copy at the unique working name goes when the
  // working file cannot be made because of it (nothing is asked before: the
  // name is almost always free); one that a running copy holds stays, and
  // this copy waits for a later run.
  bool LeftoverUnchecked = false;
  if (IncompleteName.empty() && !AppendInUse) {
    IncompleteName = UniqueWorkingName();
    DestFile->FileName = IncompleteName;
    LeftoverUnchecked = true;
  }
  ReadingDestination = false;
  SetGlobalCheckPoint("DCopy08");

  // The source's size.
  SetGlobalCheckPoint("DCopy09");
  TransferTotal = SourceFile->TakeSizeAtOpen();
  if (TransferTotal < 0) {
    do {
      TransferTotal = SourceFile->GetSize();
    } while (!HandleRetry(SourceFile.get(), TransferTotal >= 0, SourceFile->LastError, 0, "Error getting size"));
  }
  if (TransferTotal < 0) {
    Result = RetryErrorCode;
    ErrorKind = 1;
    return;
  }
  if (SourceSize == -1) SourceSize = TransferTotal;
  if (TransferTotal != SourceSize && SourceNotZipped && !IsAlternateStreamCopy) {
    RecheckedSourceSize = GetFileSizeW(SourceFile->FileName);
    if (RecheckedSourceSize != TransferTotal) {
      RunLogWriteLn("File system reports inconsistent file sizes for " + DisplayPathUTF8(SourcePath) + ".\r\n" +
                    "File may be changing, skipping this file for now.");
      (void)SourceFile->Close();
      Result = 5;
      ErrorKind = 1;
      return;
    }
    RunLogWriteLn("File size of " + DisplayPathUTF8(SourcePath) +
                  " has changed since building the file list. Current size is: " +
                  std::to_string(TransferTotal.load()) + " (this is not an error).");
    SourceSize = TransferTotal;
  }
  RecordedSourceSize = TransferTotal;
  SetGlobalCheckPoint("DCopy9a");
  if (Run.RealtimeMonitor && !Run.RealtimeFolderMode && Run.RealtimeMonitor->MonitorIsValid("C4"))
    IgnoreItemIndex3 = Run.RealtimeMonitor->AddIgnoreItem(1, DestPath, CopyingLeftToRight);
  // The copy counts as a running copy of the run's job (shared limits are
  // divided among the jobs that copy) until the attempts end.
  const TCopyingJobScope Copying(Run, &SourcePath);

  // The attempts; "new disk" starts another.
  for (;;) {
    SetGlobalCheckPoint("DCopy9c");
    BytesRead = PendingRead = BytesWritten = AppendPosition = LastReportedPosition = 0;
    RaiseBytesDoneMark(0);
    SetGlobalCheckPoint("DCopy9d");
    SetupBuffers();
    SetGlobalCheckPoint("DCopy9e");
    if (EffectiveSpeedLimit() < 1000000.0) InitialBufferSize = ChunkSize;
    // The source is open for reading (above): that open is the check that it
    // can be read before the destination is touched. Its data go from file
    // to file in the copy loop (a clone, or copy_file_range from byte 0),
    // never through our buffer first; a read that fails there removes the
    // working copy and leaves the destination as it was.
    // The deciding look at the existing destination: skip, or the
    // question about a read-only file. Nothing is removed yet.
    SetGlobalCheckPoint("DCopy9g");
    {
      std::unique_ptr<tMacintoshFile> Existing;
      Result = HandleDestFile(Existing, false, false);
    }
    SetGlobalCheckPoint("DCopy10");
    if (Result != 0 || SkipBecauseExists) {
      (void)SourceFile->Close();
      if (SkipBecauseExists) IncompleteName.clear();  // nothing of ours exists
      return;
    }
    if (AppendInUse && IncompleteName.empty()) DestFile->FileName = DestPath;
    SetGlobalCheckPoint("DCop10b");
    bool Created = CreateOrAppendDest(true, LeftoverUnchecked);
    if (!Created && LeftoverUnchecked && DestFile->LastError == WinError::AlreadyExists) {
      if (RemoveUnlockedWorkingFile(IncompleteName) == WinError::AccessDenied) {
        // Taken by something this run may not remove (another user's file,
        // a link): the copy takes the next free working name instead.
        RunLogWriteLn("The working name " + DisplayPathUTF8(IncompleteName) +
                      " is taken by an item this run may not remove: another working name is used.");
        const WideString Taken = IncompleteName;
        for (uint32_t Try = 1; Try <= 100 && !Created && DestFile->LastError == WinError::AlreadyExists; ++Try) {
          IncompleteName = NextWorkingName(Taken, Try);
          DestFile->FileName = IncompleteName;
          Created = CreateOrAppendDest(true);
        }
      } else {
        if (!ClearLeftover()) return;
        Created = CreateOrAppendDest(true);
      }
    }
    LeftoverUnchecked = false;
    if (!Created) {
      const int64_t Code = DestFile->LastError;
      if (Code == WinError::WriteProtect) {
        Result = Code;
        (void)SourceFile->Close();
        RunLogWriteLn("Write protection error, file " + DisplayPathUTF8(DestPath) +
                      "\r\n  -  Last message: " + ErrorCodeTextOf(Code));
        IncompleteName.clear();
        return;
      }
      if (DestCreateFailedSeam) DestCreateFailedSeam(*this);
      int32_t Created = 0;
      const bool FolderOk = MakeSurePathExists(DestFolder, Created);
      if (DestFoldersCreated) *DestFoldersCreated += Created;
      const int64_t FolderError = FolderOk ? 0 : GetLastError();
      // A missing folder may have been made meanwhile by another thread of
      // the run (the folder's own entry, another copier): the create is tried
      // again whenever the folder is there now.
      const bool Missing = Code == WinError::FileNotFound || Code == WinError::PathNotFound;
      const bool Again = FolderOk && (Created > 0 || Missing) && CreateOrAppendDest(true);
      if (!Again) {
        Result = FolderOk ? DestFile->LastError : FolderError;
        if (Result == 0) Result = WinError::AccessDenied;
        (void)SourceFile->Close();
        if (!FolderOk)
          RunLogWriteLn("Error creating folder on the destination volume.\r\nCreation error: " +
                        DisplayPathUTF8(DestFolder) + "\r\n  -  Last message: " + ErrorCodeTextOf(FolderError));
        RunLogWriteLn("Creation error: " + DisplayPathUTF8(DestPath) + " (" + ErrorCodeTextOf(Result) + ")");
        ResultKindSet = true;
        ++Run.ConsecutiveWriteErrors;
        if (Run.Unattended && Run.ConsecutiveWriteErrors > Run.ConsecutiveErrorLimit()) Run.StopCopying = true;
        if (!FolderOk) LastError2 = u"Error creating folder on the destination volume.";
        ErrorKind = 2;
        IncompleteName.clear();
        return;
      }
    }
    SetGlobalCheckPoint("DCop10d");
    if (!AppendInUse && !CopyCompressedFile()) CarryCompression();
    if (AppendInUse && !WorkingIsIncomplete) {
      // Appending to the destination itself: only when it really is the
      // beginning of the source; otherwise a working copy from the start.
      int64_t Code = 0;
      if (!AppendPrepare(Code)) {
        Result = Code != 0 ? Code : 29;
        ErrorKind = 2;
        return;
      }
      if (!AppendInUse) {
        (void)DestFile->Close();
        IncompleteName = UniqueWorkingName();
        DestFile->FileName = IncompleteName;
        if (!ClearLeftover()) return;
        if (!CreateOrAppendDest(true)) {
          Result = DestFile->LastError != 0 ? DestFile->LastError : 5;
          (void)SourceFile->Close();
          IncompleteName.clear();
          return;
        }
      } else {
        ResumeBase = AppendPosition;
        LastReportedPosition = AppendPosition;
      }
    } else if (AppendInUse) {
      AppendPosition = DestFile->GetSize();
      if (AppendPosition < 0 || AppendPosition > TransferTotal || !DestFile->Seek(AppendPosition)) {
        Result = DestFile->LastError != 0 ? DestFile->LastError : 29;
        HandleIncompleteFile();
        return;
      }
      RaiseBytesDoneMark(AppendPosition);
      ResumeBase = AppendPosition;
      LastReportedPosition = AppendPosition;  // bytes of an earlier run are not paced
      RunLogWriteLn("Resuming at  " + std::to_string(AppendPosition));
    }
    SetGlobalCheckPoint("DCopy11");
    bool Ok = false;
    bool NewAttempt = false;
    const bool Completed = CopyLoop(Result, Ok, NewAttempt);
    if (NewAttempt) continue;
    if (!Completed) return;
    if (Ok) {
      if (!SetDstTimesAttrsSecurity(true)) {
        Result = LastResult.load();
        if (Result == 0) Result = 101;
        RunLogWriteLn(" SetDstTimesAttrsSecurity failed.");
        if (Result == WinError::AccessDenied) {
          // The source changed while it was read: this copy is discarded.
          ErrorKind = 1;
          WorkingIsIncomplete = false;
        }
        HandleIncompleteFile();
        Ok = false;
      }
    }
    (void)SourceFile->Close();
    if (Ok)
      Result = 0;
    else if (Result == 0)
      Result = 101;
    if (Ok) {
      FinalDestName = DestPath;
      if (Run.SpeedLimitObeyed()) UpdateTransferProgress(false, true, TransferTotal, TransferTotal);
    }
    return;
  }
}
