// The work after a copier has finished a file (PerformStuffAfterCopying):
// its results collected, the entry and its record brought up to date, the
// follow-up of each direction (AfterCopyToRight, AfterCopyToLeft), the
// trimming of older versions and the queue of folders that may have become
// empty; in a backup integrity test, the reaction to an invalid backup.
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"

namespace {

// Codes of a test read that prove the stored backup is damaged (a data or
// checksum error of the file itself). Any other failure may be transient
// (access, network, space) and never costs a backup version.
bool ProvesCorruption(int64_t Code) { return Code == 13 || Code == 23 || Code == 1392; }

// The copier had begun to write or replace the destination under its final
// name (a copy through a temporary name leaves it untouched on failure).
bool DestinationTouched(const TFileCopyClass& C) { return C.BytesWritten > 0 && !C.WroteToTempName; }

}  // namespace

bool tSyncProfileRun::AddFolderToCheck(TElWideStrings* List, const WideString& Path, bool Mark) {
  if (List == nullptr || TrimW(Path).empty()) return false;
  const int32_t Index = List->IndexOf(Path);
  if (Index < 0) {
    // A folder planned for deletion is marked from the start: the clean-up
    // reports it when it stays.
    if (Mark)
      List->AddObject(Path, 1);
    else
      List->Add(Path);
    return true;
  }
  if (Mark) List->PutObject(Index, reinterpret_cast<void*>(static_cast<intptr_t>(1)));
  return false;
}

void tSyncProfileRun::CleanUpOlderVersions(TFileListEntry& Entry, const WideString& DestFileName) {
  SetCheckPoint("COVF1");
  // KeepOnlyAlternateFilesR finds nothing to trim where the destination had
  // no data before this copy, or where this run can hold no alternate names
  // (no encoded, zipped or encrypted names): the paths are not built then.
  if (!Entry.RightDataPresent() || RunModeText == "Testing" ||
      (!DecodedNamesFound && !ZipFilesIndividually && !FilenameEncoding && EncryptionLevel <= 0)) {
    SetCheckPoint("COVFX");
    return;
  }
  WideString VersionFolder;
  const WideString DestFolder = Entry.GetOtherFolderPath(FlatRightSide);
  if (!FilenameEncoding && KeepMultipleVersions && UseVersioningFolder) {
    SetCheckPoint("COVF2");
    VersionFolder = VersionFolderFor(DestFolder, Entry.GetOtherBaseFolder());
    bool Done = false;
    KeepOnlyAlternateFilesR(-1, false, Entry, DestFolder, DestFileName, VersionFolder, Done);
    SetCheckPoint("COVF3");
    const TElWideStrings* Versions = Entry.GetFileDetails();
    if (Versions == nullptr || Versions->Count() == 0) {
      SetCheckPoint("COVFX");
      return;
    }
  }
  SetCheckPoint("COVF4");
  bool Done = false;
  KeepOnlyAlternateFilesR(KeepMultipleVersions ? MaxVersions : 0, false, Entry, DestFolder, DestFileName,
                          VersionFolder, Done);
  SetCheckPoint("COVF5");
  SetCheckPoint("COVFX");
}

void tSyncProfileRun::AfterCopyToRight(TFileListEntry& Entry, TFileCopyClass* ACopier) {
  SetCheckPoint("PSIACL2R");
  if (ACopier == nullptr || ACopier->LastResult.load(std::memory_order_relaxed) != 0) return;
  SetCheckPoint("PSIACL2R 1");
  AdjustRemoteSpaceAfterCopy(RightTraverser.get(), Entry.RightDataPresent() ? Entry.RightSize : 0, Entry.LeftSize);
  if (Entry.RightDataPresent()) {
    std::lock_guard<tSyncResults> Lock(CopyResults);
    CopyResults.UpdatedOnRight += 1;
  } else {
    Entry.AddMarks(mkRun);
  }
  SetCheckPoint("PSIACL2R 4");
  if (!CheckCanceled(true, false)) {
    SetCheckPoint("PSIACL2R 5");
    CleanUpOlderVersions(Entry, ACopier->FinalDestName.empty() ? Entry.GetStoredName()
                                                                : ExtractFileNameW(ACopier->FinalDestName));
    SetCheckPoint("PSIACL2R 6");
    if (MoveFilesMode != tMoveModes::mmCopy && LeftToRight && RemoveEmptyFolders &&
        (ACopier->ActionCode == cmLeftToRight || ACopier->ActionCode == cmDeleteFromSource) &&
        !Entry.GetFolderAnsi().empty())
      (void)AddFolderToCheck(LeftFoldersToRemove.get(),
                             NormalizePathW(Entry.GetBaseFolder() + u"/" + Entry.GetFolder(), u'/'), false);
  }
  SetCheckPoint("PSIACL2R X");
}

void tSyncProfileRun::AfterCopyToLeft(TFileListEntry& Entry, TFileCopyClass* ACopier) {
  // A failed copy neither counts as an update nor queues its folder.
  if (ACopier == nullptr || ACopier->LastResult.load(std::memory_order_relaxed) != 0) return;
  AdjustRemoteSpaceAfterCopy(LeftTraverser.get(), Entry.LeftDataPresent() ? Entry.LeftSize : 0, Entry.RightSize);
  if (Entry.LeftDataPresent()) {
    std::lock_guard<tSyncResults> Lock(CopyResults);
    CopyResults.UpdatedOnLeft += 1;
  } else {
    Entry.AddMarks(mkRun);
  }
  if (MoveFilesMode != tMoveModes::mmCopy && RightToLeft && RemoveEmptyFolders &&
      (ACopier->ActionCode == cmRightToLeft || ACopier->ActionCode == cmDeleteFromSource) &&
      !Entry.GetFolderAnsi().empty())
    (void)AddFolderToCheck(RightFoldersToRemove.get(), Entry.GetOtherFolderPath(FlatRightSide), false);
}

void tSyncProfileRun::PerformStuffAfterCopying(TFileCopyClass& ACopier, bool FromPool, int64_t Result,
                                               TFileListEntry* Entry) {
  SetCheckPoint("PSAC1");
  if (Entry != nullptr && RunLogOpen() && TimingInfoLog.load()) {
    const std::string Now = FormatDateTime(DefaultFormatSettings().LongTimeFormat, NowLocal());
    WriteRunLogLine(Now + ": PerformStuffAfterCopying for " + Entry->GetFileNameAnsi(false) +
                    ", CopyMode=" + CopyModeName(Entry->Action) +
                    ", CompletedCopyMode=" + CopyModeName(Entry->PerformedAction));
    WriteRunLogLine(Now + ": Right Original Name: " + Entry->GetStoredNameAnsi());
    WriteRunLogLine(Now + ": Right Original Name (2): " + WideToUtf8(Entry->GetStoredName()));
  }
  if (Entry != nullptr) Entry->SetCopyInProgress(false);
  ACopier.HandCountsToRun();
  try {
    // The copier's thread waits now; its collected lines join the run log
    // as one block, after everything the run wrote before.
    if (ACopier.ThreadLog) {
      if (RunLogOpen())
        ACopier.ThreadLog->FlushLines(RunLog(), true);
      else
        ACopier.ThreadLog->Lines.Clear();
    }
    if (!ACopier.LastError.empty()) LastErrorText = ACopier.LastError;
    // A failed file may bring a question or a wait: the lines gathered so
    // far go out first.
    if (Result != 0 && RunLogOpen()) (void)RunLog().FlushBlock();
    SetCheckPoint("PSAC2");
    if (Entry != nullptr && FromPool) {
      if (ACopier.CopyingLeftToRight)
        AfterCopyToRight(*Entry, &ACopier);
      else
        AfterCopyToLeft(*Entry, &ACopier);
    }
    SetCheckPoint("PSAC3");
    if (Entry != nullptr) {
      const bool Booked = HandleActionResult(Entry, &ACopier, Result);
      if (Result != 0) CheckTooManyErrors(*Entry, ACopier);
      SetCheckPoint("PSAC4");
      if (Booked && Result == 0) {
        UpdateEntryAfterCopying(*Entry, &ACopier);
      } else {
        SetCheckPoint("PSAC5");
        if (DestinationTouched(ACopier)) DeleteDatabaseEntry(*Entry);
      }
    }
    SetCheckPoint("PSAC6");
  } catch (const ERunException&) {
    // The deliberate stop of the run ("Too many errors") ends the copy loop.
    ACopier.CopyState.store(csReady, std::memory_order_release);
    throw;
  } catch (const std::exception& E) {
    if (RunLogOpen()) {
      (void)RunLog().WriteLn();
      (void)RunLog().WriteLn(std::string("Exception in PerformStuffAfterCopying: ") + E.what());
      std::string Points;
      GetCheckPointsText(Points);
      WriteExceptionReport(E, Points, &RunLog());
    }
  }
  SetCheckPoint("PSAC7");
  ACopier.CopyState.store(csReady, std::memory_order_release);
  if (Entry == nullptr || CheckCanceled(true, true)) return;
  if (TestMode > 0) {
    const WideString Rel = Entry->GetRelativePathName(false);
    const int64_t Own = ACopier.LastResult.load(std::memory_order_relaxed);
    if (Own != 0 && ACopier.ActionCode == cmRightToLeft) {
      if (Own == 99 || Own == 112 || Own == 29) {
        AddTestProblem(Rel + u" (transfer problem?)");
      } else if (InvalidBackupAction != 3 && Entry->ExistsLeft() && ProvesCorruption(Own)) {
        if (tSyncDatabase* Db = ReferenceDatabase()) {
          TFileListDatabase::TScopedLock Guard(*Db, "RC3");
          WideString Path = NormalizePathW(Entry->GetFolder() + u"/" + Entry->GetFileName(false), u'/');
          const int32_t ID = Db->FindRecord(Path, false);
          if (ID > 0 && Db->RightVolIdx >= 1) (void)Db->DeleteBinaryData(ID, rtMD5, Db->RightVolIdx);
        }
        if (InvalidBackupAction == 1 || InvalidBackupAction == 2) {
          if (RunLogOpen()) WriteRunLogLine("Deleting invalid backup files for " + Entry->GetFileNameAnsi(false));
          SetCheckPoint("PSAC5");
          (void)DeleteInvalidBackupVersion(*Entry, Entry->GetStoredName(), Entry->GetFileDetails(),
                                           Entry->GetFolder());
          (void)DeleteVersionsFromDate(*Entry, Entry->GetFolder(), Entry->LeftTime);
          if (InvalidBackupAction == 1) {
            // Backed up again: the copier reports the attempt when it is done.
            Entry->Action = cmLeftToRight;
            const WideString Name = Entry->GetFileName(false);
            const WideString Folder = Entry->GetFolder();
            int64_t SourceTime = Entry->LeftTime, DestTime = Entry->RightTime;
            (void)ACopier.FileCopy("L->R", Name, Folder,
                                   NormalizePathW(Entry->GetBaseFolder() + u"/" + Folder + u"/" + Name, u'/'),
                                   NormalizePathW(Entry->GetOtherBaseFolder() + u"/" + Folder + u"/" +
                                                      Entry->GetStoredName(), u'/'),
                                   Entry->GetOtherFolderPath(false), Entry->GetBaseFolder(),
                                   Entry->GetOtherBaseFolder(), 0, nullptr, nullptr, nullptr, Entry->LeftSize,
                                   Entry->RightSize, -1, SourceTime, DestTime, static_cast<int32_t>(Entry->NameFlags),
                                   static_cast<int32_t>(Entry->NameFlags2), false, Entry, LeftTraverser.get(),
                                   RightTraverser.get(), Entry->ExistsRight(), false, false, cmLeftToRight, !FromPool);
            return;
          }
        }
      } else {
        AddTestProblem(Rel);
      }
    }
    if (ACopier.ActionCode == cmLeftToRight) {
      if (Own != 0)
        AddTestProblem(Rel + u" (new backup attempt failed)");
      else
        AddTestSuccess(Rel);
    }
  }
  SetCheckPoint("PSACX");
}

void tSyncProfileRun::AddTestProblem(const WideString& Text) {
  std::lock_guard<std::mutex> Guard(RunLock);
  if (!TestProblems) TestProblems = std::make_unique<TElWideStrings>();
  TestProblems->Add(Text);
}

void tSyncProfileRun::AddTestSuccess(const WideString& Text) {
  std::lock_guard<std::mutex> Guard(RunLock);
  if (!TestSuccesses) TestSuccesses = std::make_unique<TElWideStrings>();
  TestSuccesses->Add(Text);
}
