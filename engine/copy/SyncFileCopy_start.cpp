// The copy job from its start on the local road: destination name, the copy
// through DoFileCopy and the central copying routine, the "COPY" line with
// its error mark, and the transfer statistics. Moves by rename, decryption,
// unpacking and database recording come with their own roads.
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/SyncFileCopy.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"

int64_t TFileCopyClass::RunFileCopyStart() {
  tSyncProfileRun* const Run = Profile;
  // 1. Start of the job.
  ProgressStage = 1;
  TransferRate = 0;
  WroteToTempName = false;
  if (ResumePartial) {
    RaiseBytesDoneMark(StageBytes1);
    ResumeBase = StageBytes1;
  } else {
    ProgressStages = 1;
  }
  SourceStat.reset();
  LogSource.clear();
  FinalDestName.clear();
  AutoResumeInEffect = false;
  SetGlobalCheckPoint("Copy 1");
  StartTime = NowLocal();
  StatisticsEligible = false;
  ResultKindSet = false;
  ZipRelated = false;
  DestFile.reset();
  IgnoreItemIndex1 = IgnoreItemIndex2 = IgnoreItemIndex3 = IgnoreItemIndex4 = 0;
  DecidePartialUpdating();
  EncodeNameWithTime = false;  // name time stamps come with partial updating
  if (Run->BypassOSFileBuffering) Run->AutoResume = true;
  {
    WideString Replaced;
    Run->ApplyNameReplacementForCopy(Replaced, DestPath, CopyingLeftToRight, false);
    DestPath = Replaced;
  }
  AddZipExtension = false;
  ExtractWholeArchive = false;
  DisplaySource = SourcePath;
  SourceIsRemote = SourceTraverser != nullptr && SourceTraverser->IsRemote();
  if (!ResumePartial && Run->VerifyAfterCopy) ++ProgressStages;
  DestIsRemote = DestTraverser != nullptr && DestTraverser->IsRemote();
  TimeOrZipOnUpload = CopyingLeftToRight && !DestIsRemote && (ZipThisFile || Run->EncryptionLevel > 0);

  // 2.
  SetGlobalCheckPoint("Copy 2");
  EncodingKind = (EntryFlags >> 8) & 7;
  LogSource = SourcePath;
  if (Run->RealtimeMonitor && !Run->RealtimeFolderMode && !DestIsRemote &&
      Run->RealtimeMonitor->MonitorIsValid("C5"))
    IgnoreItemIndex1 = Run->RealtimeMonitor->AddIgnoreItem(1, DestPath, CopyingLeftToRight);

  // 4. Cancelled before anything was copied.
  SetGlobalCheckPoint("Copy 3");
  if (Run->CheckCanceled(true, true)) {
    if (RunLogOpen()) (void)RunLog().WriteLn("User abort during file " + DisplayPathUTF8(DestPath));
    return 217;
  }

  // 5. The copy.
  SetGlobalCheckPoint("Copy 4");
  int64_t Result = DoFileCopy();
  StatisticsEligible = true;
  SetGlobalCheckPoint("Copy 5");
  if (Result != 0) Run->SetCheckPoint("CopyR:" + std::to_string(Result));
  SetGlobalCheckPoint("Copy 6m");
  Result = RemoveSourceAfterMove(Result);

  // 9. The result and its log line.
  SetGlobalCheckPoint("Copy 6r");
  if (RecordedSourceSize < 0) RecordedSourceSize = SourceSize;
  SizeText = RecordedSourceSize < 0 ? std::string() : SizeToText(RecordedSourceSize, " ");
  if (!IsAlternateStreamCopy) {
    const std::string Word = Moving() ? "MOVE" : Run->IntegrityCheckMode > 0 && !CopyingLeftToRight ? "TEST" : "COPY";
    const std::string Line = Word + " " + Direction + " " + DisplayPathUTF8(DisplaySource) + "  (" + SizeText + ")";
    if (RunLogOpen()) {
      (void)RunLog().Write(Line);
      Run->WriteErrorMark(static_cast<int32_t>(Result));
    }
    Run->AddToDeletionsList(Utf8ToWide(Line));
  }
  AddTransferStatistics();
  SetGlobalCheckPoint("Copy X");
  return Result;
}

void TFileCopyClass::DecidePartialUpdating() {
  ConflictRenameFlag = SpecialCopyAction || (ActionCode >= 9 && ActionCode <= 12);
}

int64_t TFileCopyClass::DoFileCopy() {
  CheckPoint("DFC");
  VerifiedDestSize[0] = VerifiedDestSize[1] = 0;
  ReadErrorSeen = false;
  SkipBecauseExists = false;
  int64_t Result = 0;
  try {
    CentralCopy(Result);
    CheckPoint("DFC1");
  } catch (const std::exception& E) {
    if (Result == 0) Result = 1;
    CheckPoint((std::string("DFCEX:") + E.what()).c_str());
    try {
      CleanUpTransfer(false);
    } catch (...) {
    }
    throw;
  }
  CleanUpTransfer(Result == 0);
  CheckPoint("DFC6");
  return Result;
}

void TFileCopyClass::AddTransferStatistics() {
  const double Seconds = (NowLocal() - static_cast<double>(StartTime)) * 24.0 * 3600.0;
  if (Seconds > 0 && Profile && Profile->Results)
    Profile->Results->RecordCopyTime(Seconds, SourceSize, StatisticsEligible);
}
