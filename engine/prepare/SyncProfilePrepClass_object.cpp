// tSyncProfilePrep's lifetime (constructors, ClearRunData, Reset,
// ResetCounters), the cancel test and the small run-state operations.
#include <exception>

#include "engine/prepare/SyncRunFolders.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/UiServices.h"
#include "foundation/NxGlobal.h"

tSyncProfilePrep::tSyncProfilePrep() : tSyncProfileInfo() {
  throw std::logic_error("do not call this constructor");
}

tSyncProfilePrep::tSyncProfilePrep(TPrepHost* AHost) : tSyncProfileInfo() {
  Construct(AHost);
  // A program without a visible window counts as started hidden.
  StartedHidden = NoUserInterface.load();
  SetCheckPoint("SyPPDon1");
}

tSyncProfilePrep::tSyncProfilePrep(TPrepHost* AHost, const WideString& ProfileName)
    : tSyncProfileInfo(ProfileName) {
  Construct(AHost);
  SetCheckPoint("SyPPDon2");
}

void tSyncProfilePrep::Construct(TPrepHost* AHost) {
  SetCheckPoint("SyPPCrea");
  Results = std::make_unique<tSyncResults>();
  Host = AHost;
  RunTime = NowLocal();
  Reset(true);
}

tSyncProfilePrep::~tSyncProfilePrep() {
  ReleaseRunFolders(this);
  // The base destructor only clears its own part; ours goes first, and
  // closes the thread's run log when this object opened it.
  try {
    ClearRunData(false);
  } catch (...) {
  }
  if (OwnsThreadLog) RunLogOpen() = false;
  Results.reset();
  ConflictPromptPaths.reset();
}

void tSyncProfilePrep::ClearRunData(bool KeepLogWriter) {
  tSyncProfileInfo::ClearRunData(KeepLogWriter);
  if (OwnsThreadLog && RunLogOpen() && RunLog().IsOpen()) {
    (void)RunLog().Close();
    RunLogOpen() = false;
  }
  FreeCompareList();
  KnownFolders.reset();
  InaccessiblePathTexts.reset();
  InaccessiblePaths.reset();
  ConflictPromptPaths.reset();
  {
    std::lock_guard<std::mutex> Lock(GoogleDocs.Lock);
    GoogleDocs.ListsMade = false;
    GoogleDocs.AliasList.clear();
    GoogleDocs.ResourceIdList.clear();
    GoogleDocs.ContentUrlList.clear();
    GoogleDocs.EditLinkList.clear();
  }
  if (!KeepLogWriter) RunLogWriter.reset();
}

void tSyncProfilePrep::Reset(bool KeepLogWriter) {
  SetCheckPoint("PrpRsetA");
  ClearRunData(KeepLogWriter);
  SetCheckPoint("PrpRsetB");
  {
    std::lock_guard<std::mutex> Lock(GoogleDocs.Lock);
    GoogleDocs.GoogleDocsToken.clear();
    GoogleDocs.GoogleSheetsToken.clear();
  }
  CompareList = std::make_unique<TCompareList>();
  KnownFolders = std::make_unique<TElWideStrings>();
  KnownFolders->SetSorted(true);
  InaccessiblePathTexts = std::make_unique<TElWideStrings>();
  InaccessiblePaths = std::make_unique<TElWideStrings>();
  SetCheckPoint("PrpRsetC");
  SuppressCancel = false;
  SetCheckPoint("PrpRsetD");
  PartFirstFolder.clear();
  PartStopPath.clear();
  PartStopCode = 0;
  MovedFolderCount = 0;
  MovedFolderCount2 = 0;
  StatisticsVerification = false;
  StoppedByTimeWindow = false;
  PreparationFailed = false;
  DatabaseNotTrusted = false;
  RealTimeDataLost = false;
  SetCheckPoint("PrpRsetE");
  LeftBaseCreated = false;
  RightBaseCreated = false;
  LeftVolumeNote.clear();
  RightVolumeNote.clear();
  RerunScheduled = false;
  SetCheckPoint("PrpRsetF");
  SetCheckPoint("PrpRsetX");
  if (!KeepLogWriter) RunLogWriter.reset();
  ResetCounters();
}

void tSyncProfilePrep::ResetCounters() {
  CancelRequest.store(0);
  CancelNoticed.store(0);
  PartFirstFolder.clear();
  PartStopPath.clear();
  PartResumeReached = true;
  Canceled = false;
  PartStopCode = 0;
  MemoryCheckedAtRows = SIZE_MAX;
  ListRowsCounted = 0;
  ListRowBytes = 0;
  ItemsExamined = 0;
  RowsAdded = 0;
  ResetTraverseCounters();
  (void)IOResult();  // clears the thread's pending I/O result
  if (!InaccessiblePathTexts) InaccessiblePathTexts = std::make_unique<TElWideStrings>();
  if (!InaccessiblePaths) InaccessiblePaths = std::make_unique<TElWideStrings>();
  InaccessiblePathTexts->Clear();
  InaccessiblePaths->Clear();
}

bool tSyncProfilePrep::CheckCanceled(bool HonourSuppression, bool AbortCopiersToo) {
  if (HonourSuppression && SuppressCancel) return false;
  bool Stop = CancelRequest.load() != 0 || CancelNoticed.load() != 0 || ProgressCanceled();
  if (!Stop) {
    TFProgress* Window = UsableProgressWindow();
    Stop = Window != nullptr && Window->IsVisible() && Window->Cancelled.load();
  }
  if (!Stop) Stop = FSyncMainClosing.load();
  if (!Stop) Stop = IsOutOfTimeWindow(true);
  CancelNoticed.store(Stop ? -1 : 0);
  if (Stop) {
    Canceled = true;
    if (AbortCopiersToo) AbortCopiers();
  }
  return Stop;
}

bool tSyncProfilePrep::UnattendedWithoutPrompts() const {
  if (!Unattended) return false;
  return Host == nullptr || !Host->RunForScheduler || Host->Silent;
}

bool tSyncProfilePrep::UsesFileListDatabase() const {
  return Lodestate || CacheDestination || CacheSource || (ExactMirrorDeletes && DelayDeletions) ||
         (PartialFileUpdating && !UseRemoteMD5Service);
}

// Not under the lock of Results: the run replaces its results object at the
// end of each pass while the window may be reading the folder.
void tSyncProfilePrep::SetCurrentFolder(const WideString& Folder) {
  std::lock_guard<std::mutex> Lock(StatusTextLock);
  currentFolder_ = Folder;
}

WideString tSyncProfilePrep::CurrentFolder() {
  std::lock_guard<std::mutex> Lock(StatusTextLock);
  return currentFolder_;
}

void tSyncProfilePrep::FreeRowList(std::unique_ptr<TCompareList>& List) {
  if (!List) return;
  for (auto& Row : *List) {
    try {
      DisposeRow(Row);
    } catch (...) {
      // A broken row must not keep the others from being freed.
    }
    Row.reset();
  }
  List.reset();
}
