// BuildFileList (options settled, traversers made, base folders checked, both
// trees listed in a traverse thread, the list sorted) with its retry; the base
// folders of a selection and the synchronization prompt's choice.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "engine/prepare/QuestionGate.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncProfilePrepClass_rows.h"
#include "engine/profile/SharedSpeedLimits.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/UiServices.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_datetexts.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/UserIO.h"

using SyncProfilePrepClass::EPrepException;

std::atomic<int64_t> PrepMemoryLimit{500000000};

int32_t ScaleByRunningThreads(int32_t N, int32_t ThreadCount) {
  if (ThreadCount < 2) return N;
  int64_t Sum = N;
  for (int32_t I = 1; I <= ThreadCount - 1; ++I) {
    const int64_t X = 2 * static_cast<int64_t>(N) / (I + 2);
    if (2147483647 - X < Sum) return 2147483647;
    Sum += X;
  }
  return static_cast<int32_t>(Sum);
}

namespace {

// The compared list sorted by CompareListEntriesByPath. Sorts pointers aside
// and reorders the list only once that is done, so that a cancel (polled
// every 1000 comparisons) leaves the list as it was. True when sorted.
bool SortCompareList(TCompareList& List, tSyncProfilePrep& Prep) {
  struct Cancelled {};
  std::vector<TFileListEntry*> Rows;
  Rows.reserve(List.size());
  for (auto& R : List) Rows.push_back(R.get());
  uint32_t Count = 0;
  const auto Less = [&](const TFileListEntry* A, const TFileListEntry* B) {
    if (++Count % 1000 == 0 && Prep.GetCancelFlagPtr()->load() != 0) throw Cancelled{};
    return CompareListEntriesByPath(*A, *B) < 0;
  };
  try {
    // The walk merges both sides folder by folder, so the rows mostly come in
    // order already: one pass tells. A folder's rows come before those of its
    // subfolders, so they are put in order folder by folder; only what that
    // leaves out of order is sorted whole.
    if (std::is_sorted(Rows.begin(), Rows.end(), Less)) return true;
    preprows::ArrangeRowsByPath(Rows, Less);
    if (!std::is_sorted(Rows.begin(), Rows.end(), Less)) std::sort(Rows.begin(), Rows.end(), Less);
  } catch (const Cancelled&) {
    return false;
  }
  for (auto& R : List) (void)R.release();
  for (size_t I = 0; I < Rows.size(); ++I) List[I].reset(Rows[I]);
  return true;
}

// The drive part of a selection item: "X:", "\\server\share", or "".
std::string DrivePart(const std::string& Item) {
  if (Item.size() >= 2 && Item[1] == ':') return Item.substr(0, 2);
  if (Item.size() > 2 && Item[0] == '\\' && Item[1] == '\\') {
    size_t P = Item.find('\\', 2);
    if (P != std::string::npos) P = Item.find('\\', P + 1);
    return P == std::string::npos ? Item : Item.substr(0, P);
  }
  return std::string();
}

std::string Upper(std::string S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return S;
}

bool IsDelimiter(char C) { return C == '\\' || C == '/'; }

}  // namespace

std::unique_ptr<TElWideStrings> tSyncProfilePrep::ComputeBaseFolders(const WideString& ListText, bool Merge) {
  TElWideStrings Items;
  Items.SetCommaText(ListText);
  std::vector<std::string> Result;
  for (int32_t K = 0; K < Items.Count(); ++K) {
    std::string Item = WideToUtf8(Items.Get(K));
    if (!Item.empty() && Item.back() == '?') Item.pop_back();
    if (const size_t Star = Item.find('*'); Star != std::string::npos) Item.erase(Star);
    if (Item.size() == 2 && Item[1] == ':') Item += '\\';
    bool Merged = false;
    if (Merge) {
      const std::string ItemDrive = Upper(DrivePart(Item));
      const std::string ItemUp = Upper(Item);
      for (std::string& F : Result) {
        if (Upper(DrivePart(F)) != ItemDrive) continue;
        const std::string FUp = Upper(F);
        size_t N = 0;
        while (N < FUp.size() && N < ItemUp.size() && FUp[N] == ItemUp[N]) ++N;
        if (N < Item.size() && N < F.size()) {
          // back to the last delimiter of the item at or before position N (1-based)
          size_t P = N;
          while (P > 0 && !IsDelimiter(Item[P - 1])) --P;
          N = P;
        }
        const bool BothDelimited = N > 0 && N <= Item.size() && N <= F.size() && IsDelimiter(Item[N - 1]) &&
                                   IsDelimiter(F[N - 1]);
        if (N > 2 && (N == Item.size() || N == F.size() || BothDelimited)) {
          F = F.substr(0, N);
          if (N > 3 && IsDelimiter(F.back())) F.pop_back();
          Merged = true;
          break;
        }
      }
    }
    if (!Merged) Result.push_back(Item);
  }
  auto List = std::make_unique<TElWideStrings>();
  for (const std::string& F : Result) List->Add(Utf8ToWide(F));
  return List;
}

void tSyncProfilePrep::PrepareBaseFolders(bool Merge) {
  BaseFolderList.reset();
  if (LeftPath != u"*") {
    SingleLeftBasePathW = RunLeftPath;
  } else {
    BaseFolderList = ComputeBaseFolders(SubfolderSelections, Merge);
    SingleLeftBasePathW = BaseFolderList->Count() == 1 ? BaseFolderList->Get(0) : WideString();
  }
  SingleLeftBasePath = WideToUtf8(SingleLeftBasePathW);
}

void tSyncProfilePrep::ApplyConflictPromptChoice(bool LeftToRightChosen, bool RightToLeftChosen) {
  if (!CompareList) return;
  for (auto& Row : *CompareList) {
    if (Row->Action != cmConflict || Row->LeftIsFolder() || Row->RightIsFolder() ||
        (Row->NameFlags & nfNameFlag13) != 0)
      continue;
    if (LeftToRightChosen)
      Row->Action = cmLeftToRight;
    else if (RightToLeftChosen)
      Row->Action = cmRightToLeft;
    Row->DefaultAction = Row->Action;
    RecordFileQuestionAnswer(*Row);
  }
}

void tSyncProfilePrep::TraverseForThread(TTraverseThread& Thread) {
  bool Incomplete = Thread.IncompleteFlag ? *Thread.IncompleteFlag : false;
  bool Kept = Thread.KeptFileFlag ? *Thread.KeptFileFlag : false;
  // Listings read ahead belong to one walk: none from before, none after.
  struct TAheadScope {
    tSyncProfilePrep& Prep;
    explicit TAheadScope(tSyncProfilePrep& P) : Prep(P) { Prep.DropListingsAhead(); }
    ~TAheadScope() { Prep.DropListingsAhead(); }
  } AheadScope(*this);
  Traverse(ExpandedLeftBase, ExpandedRightBase, LeftBaseInRows, RightBaseInRows, Thread.ScanLeft, Thread.ScanRight,
           Thread.StartPath, Thread.Level, Thread.Recursive, OnlySelected,
           Thread.StartPath.empty() && !FolderMasks.empty(), false, Incomplete, Kept, Thread.RetryAllowed, false,
           Thread.LodestateAllowed);
  if (Thread.IncompleteFlag) *Thread.IncompleteFlag = Incomplete;
  if (Thread.KeptFileFlag) *Thread.KeptFileFlag = Kept;
}

void tSyncProfilePrep::BuildListGuarded(bool Recursive, bool P2, bool RetryPermission, bool /*UnattendedRun*/) {
  SetCheckPoint("BuildF04");
  BaseFoldersRefused = false;
  LocalBaseMissing = false;
  ExpandedLeftBase = ExpandVariables(RunLeftPath, false, RunTime);
  ExpandedRightBase = ExpandVariables(RunRightPath, false, RunTime);
  if (CreateNewFolderEachDay) {
    if (RunTime == 0) RunTime = NowLocal();
    std::string Stamp = DateToISOText(RunTime);
    if (IncludeTimeInCreatedFolderNames) Stamp += " " + TimeToHMSText(RunTime);
    ExpandedRightBase += u"/" + MakeValidFileNameW(Utf8ToWide(Stamp), false);
  }
  SetCheckPoint("BuildFL1");
  LeftBaseInRows = WideToUtf8(ExpandedLeftBase);
  RightBaseInRows = WideToUtf8(ExpandedRightBase);
  if (VolumeShadowMode == tVolumeShadowModes::vsEarly && MoveFilesMode == tMoveModes::mmCopy) {
    SetCheckPoint("Creating VolShadow");
    ItemHook(nullptr, LeftToRight, RightToLeft, &CancelRequest, StepCount + 1);
  }
  SetCheckPoint("BuildFL1a");
  LeftTraverser->BaseFolder = ExpandedLeftBase;
  RightTraverser->BaseFolder = ExpandedRightBase;
  if (LeftTraverserAsCreated) LeftTraverserAsCreated->BaseFolder = ExpandedLeftBase;
  if (RightTraverserAsCreated) RightTraverserAsCreated->BaseFolder = ExpandedRightBase;
  SetCheckPoint("BuildFL1b");
  // Real-time changes count only in an unattended real-time run started by
  // its monitor, and not when this thread must list everything.
  FromRealTimeEvents = false;
  PartialRealTimeRun = false;
  RealTimeListedFolders.clear();
  RealTimeItemTimes.clear();
  bool NeedFullRun = true;
  const bool UseChanges = RealtimeMonitor && Unattended && Realtime && !ThreadFullListing;
  SetCheckPoint("BuildFL1c");
  if (!PrepareBaseFoldersAndDatabase(P2, ExpandedLeftBase, ExpandedRightBase, RetryPermission)) {
    StopRequested = true;
    return;
  }
  SetCheckPoint("BuildFL1d");
  if (UseChanges) {
    if (!RealtimeMonitor->MonitorIsValid("P2:" + WideToUtf8(Name))) {
      RealTimeDataLost = true;
      throw EPrepException("no realtime data");
    }
    SetCheckPoint("BuildFL1e");
    if (RealtimeMonitor->ChangedItemCount() > 0 && !RealtimeFolderMode &&
        RealtimeMonitor->DetailedChangesAvailable()) {
      NeedFullRun = false;
      FromRealTimeEvents = true;
      PartialRealTimeRun = true;
      if (BuildRealTimeFileList(ExpandedLeftBase, ExpandedRightBase, LeftBaseInRows, RightBaseInRows)) {
        RunLogWriteLn("Successfully processed real-time data.");
      } else {
        FromRealTimeEvents = false;
        PartialRealTimeRun = false;
        RealTimeListedFolders.clear();
        RealTimeItemTimes.clear();
        NeedFullRun = true;
        RunLogWriteLn("Real-time data not processed, performing a full sync instead.");
      }
    } else if (RealtimeMonitor->ChangedItemCount() > 0) {
      // Changes known only by their folders: those folders are compared.
      NeedFullRun = false;
      PartialRealTimeRun = true;
      BuildRealTimeFolderList(RetryPermission);
    } else {
      NeedFullRun = false;
    }
  }
  SetCheckPoint("BuildFL1g");
  SetCheckPoint("BuildFL1h");
  if ((Connection1.Active || Connection2.Active) && UnattendedDeleteMaxPercent > 30) {
    UnattendedDeleteMaxPercent = 30;
    RunLogWriteLn(
        "The maximum percentage for deleted files was reduced to 30% for added safety because mounted "
        "volumes are used.");
  }
  if (NeedFullRun) RequestRemoteListings();
  SetCheckPoint("BuildFL1i");
  if (NeedFullRun) {
    TopLevelLeftItems = TopLevelRightItems = -1;
    auto Thread = std::make_unique<TTraverseThread>(RetryPermission, Recursive, &ListIncomplete, &ListKeptFile,
                                                    WideString(), this, 0, ScanLeft, ScanRight, true);
    WaitForTraverseThread(Thread);
  }
  SetCheckPoint("BuildFL1j");
  SetCheckPoint("BuildFL1k");
  SetCheckPoint("BuildFL2");
}

bool tSyncProfilePrep::BuildFileList(bool Recursive, bool P2, bool RetryAllowed, int32_t RetryNumber,
                                     bool UnattendedRun, bool UseDatabase) {
  SetCheckPoint("P.BFS");
  bool Result = false;
  StopRequested = false;
  RetriesExhausted = false;
  LoginRefused = false;
  ServerUntrusted = false;
  SideCannotServeProfile = false;
  ServerGivenUp = false;
  (void)ErrorOrIOResult(0);
  MovedFolderCount = 0;
  MovedFolderCount2 = 0;
  if (RunLeftPath.empty()) CheckRightVolumeName(true);
  if (ISharedSpeedLimits* Shared = SharedSpeedLimits())
    (void)Shared->AssignGroupIndex(*this);
  else
    SpeedLimitGroupIndex = -1;

  // Name rules and the name tags of this thread (the traverse threads copy them).
  ReplaceLeft = IniValueToWide(ReadSettingsString("replaceleft_" + EncodeIniKey(Name), "CustomSettings"));
  ReplaceRight = IniValueToWide(ReadSettingsString("replaceright_" + EncodeIniKey(Name), "CustomSettings"));
  TNameTagSettings Tags;
  Tags.V4EncodedUTC = V4EncodedUTC;
  Tags.CustomManglingTag = IniValueToWide(ReadSettingsString("CustomManglingTag", "**REGISTRY**"));
  Tags.CustomManglingTagAfterExt = !ReadSettingsString("CustomManglingTagAfterExt", "**REGISTRY**").empty();
  SetNameTagSettings(Tags);

  ResetCounters();
  if (LeftToRight == RightToLeft) {
    ScanLeft = ScanRight = true;
  } else {
    ScanLeft = LeftToRight || !DontScanDest;
    ScanRight = RightToLeft || !DontScanDest;
  }
  VersioningFolderInside = KeepMultipleVersions && UseVersioningFolder && !ExpandedVersioningFolder.empty() &&
                           !IsAbsolutePathW(ExpandedVersioningFolder) &&
                           ExpandedVersioningFolder.rfind(u"..\\", 0) != 0 &&
                           ExpandedVersioningFolder.rfind(u"../", 0) != 0;

  // The selection is made relative to the base folders of this run.
  if (ExpandedLeftPath.empty()) ExpandedLeftPath = ExpandVariables(RunLeftPath, false, RunTime);
  if (ExpandedRightPath.empty()) ExpandedRightPath = ExpandVariables(RunRightPath, false, RunTime);
  PrepareSelection(true);
  SetCheckPoint("PrepLeft");
  PrepareBaseFolders(true);
  SetCheckPoint("RighTnTC");
  NotifyPreparationStep(1, StepCount, 0, StatisticsVerification ? u"Building File List For Statistics Verification"
                                                                 : u"Building File List",
                        false, false, true);
  if (KnownFolders) KnownFolders->Clear();
  SetCheckPoint("RighTnTS");

  // The memory limit the traversal checks: at least 50 MiB, scaled by the
  // profile threads that run at the same time.
  int64_t Budget = Host ? Host->MemSize : 500000000;
  if (Budget < 52428800) Budget = 52428800;
  const int32_t Threads = Host && Host->RunningProfileThreads ? Host->RunningProfileThreads() : 1;
  PrepMemoryLimit = ScaleByRunningThreads(static_cast<int32_t>(std::min<int64_t>(Budget, 2147483647)), Threads);

  SetCheckPoint("FindDBS");
  (void)ErrorOrIOResult(0);
  if (!OpenRunDatabase(UseDatabase)) return false;
  if (!RunAsUser.empty()) RunAsUserHook();

  SetCheckPoint("Determin");
  DetectDriveTypes();
  SizeConflictAnswered = SizeConflictAction != TSizeConflictAction::scaAsk;
  SizeConflictLeftToRight = SizeConflictAction == TSizeConflictAction::scaCopyLeftToRight;
  SizeConflictRightToLeft = SizeConflictAction == TSizeConflictAction::scaCopyRightToLeft;
  SizeConflictLarger = SizeConflictAction == TSizeConflictAction::scaCopyLargerFile;

  SetCheckPoint("MakeTrav");
  bool Result29 = true;
  if (!MakeTraversers(false, true, true, true)) {
    SetCheckPoint("MakeTrFailed");
    Result = RetryBuildFileList(Recursive, P2, RetryAllowed, RetryNumber, UnattendedRun, UseDatabase);
    Result29 = Result;
  } else {
    if (Host && Host->CheckPassword) return false;
    if (!ExternalCopyingTool.empty() && MoveFilesMode != tMoveModes::mmCopy)
      throw SyncProfilePrepClass::SoftException(
          "The \"Move Files to Destination\" mode cannot be combined with an external copying tool or rsync.");
    SetCheckPoint("MakeTr01");
    SetCheckPoint("MakeTr02");
    if (!ConnectNetworkVolumes()) {
      SetCheckPoint("MakeTr03");
      return false;
    }
    SetCheckPoint("MakeTr04");
    MemoryBaseline = AllocatedMemoryProbe ? AllocatedMemoryProbe() : 0;
    SetCheckPoint("MakeTr06");

    // Destination and source caches: with RefreshCacheEvery N > 0 the
    // destination is read from the cache in N-1 runs and for real in the N-th.
    SetCheckPoint("BuildF03");
    CacheTraversersAdded = false;
    if ((CacheDestination && LeftToRight != RightToLeft) || CacheSource) {
      if (CacheDestination && DatabaseOutdated) {
        CacheNotRefreshedCounter = 0;
      } else {
        if (CacheDestination) ++CacheNotRefreshedCounter;
        if (CacheSource || RefreshCacheEvery == 0 || RefreshCacheEvery > CacheNotRefreshedCounter) {
          CacheTraversersAdded = true;
          AddCacheTraversers(false, CacheDestination, CacheSource);
        }
        if (CacheNotRefreshedCounter >= RefreshCacheEvery) CacheNotRefreshedCounter = 0;
      }
    }

    const bool RetryPermission = RetryAllowed && (InfiniteReruns || RetryNumber < MaximumReruns);
    if (!Results) Results = std::make_unique<tSyncResults>();
    ExpandedVersioningFolder = ExpandVariables(VersioningFolder, false, RunTime);

    // The list window closes on every way out of the listing below.
    struct ListProgressCloser {
      tSyncProfilePrep* Prep;
      ~ListProgressCloser() { Close(); }
      void Close() {
        if (Prep == nullptr) return;
        try {
          Prep->EndListProgress();
        } catch (...) {
        }
        Prep = nullptr;
      }
    } ListWindow{this};
    BeginListProgress();
    try {
      BuildListGuarded(Recursive, P2, RetryPermission, UnattendedRun);
    } catch (const std::bad_alloc&) {
      // Only this run fails: the list goes, the process lives on.
      try {
        FreeCompareList();
      } catch (...) {
      }
      CompareList = std::make_unique<TCompareList>();
      StopRequested = true;
      RunStopped = true;
      const WideString Text = u"This task required more memory than available.";
      RunLogWriteLn(WideToUtf8(Text));
      if (!UnattendedRun) (void)UserMessageW(Text);
      LastRunResult = Text;
      PreparationFailed = true;
      ResultTextSet = true;
    } catch (const std::exception& E) {
      StopRequested = true;
      RunStopped = true;
      RunErrorText = Utf8ToWide(std::string("Error building file list:  Exception ") + E.what());
      if (IsUnknownServerError(E.what())) ServerUntrusted = true;
      if (IsServerGivenUp(E.what())) ServerGivenUp = true;
      RunLogWriteLn(WideToUtf8(RunErrorText));
      if (!UnattendedRun && IsMainThread()) (void)UserMessage(E.what());
      LastRunResult = CheckCanceled() ? txtOperationCanceled()
                                      : Utf8ToWide(std::string("Access problem (") + E.what() + ")");
      PreparationFailed = true;
      ResultTextSet = true;
    }

    ListWindow.Close();
    RemoveRemoteListingTraversers();
    if (CacheTraversersAdded) RemoveCacheTraversers();
    if (LeftIsHttpIndex || RightIsHttpIndex) ProcessRowsAddedLate();

    SetCheckPoint("BuildFL3");
    const bool ShuttingDown = Host && Host->ShuttingDown;
    if (!ShuttingDown) {
      CancelNoticed = 0;
    } else {
      RunLogWriteLn("Stopping due to shutdown");
      StopRequested = true;
    }
    // Files changed on both sides: one direction for all, asked in the
    // window's thread of an attended program.
    if (IsMainThread() && !(Host && Host->Silent) && !StopRequested && !CheckCanceled() && ConflictPromptPaths &&
        ConflictPromptPaths->Count() > 0) {
      std::vector<WideString> Paths;
      for (int32_t I = 0; I < ConflictPromptPaths->Count(); ++I) Paths.push_back(ConflictPromptPaths->Get(I));
      bool CopyToRight = false, CopyToLeft = false;
      if (AskConflictDirection(Paths, CopyToRight, CopyToLeft)) ApplyConflictPromptChoice(CopyToRight, CopyToLeft);
    }
    if (Selection) Selection->ClearLists();
    SetCheckPoint("BuildFL4");
    const bool Cancelled = CheckCanceled();
    Result = !(ShuttingDown || StopRequested || Cancelled);
    if (ShuttingDown) RunLogWriteLn("Stopped due to \"InShutDown\"");
    if (StopRequested) RunLogWriteLn(std::string("Stopped due to \"Failed\" (") + (StopRequested ? "1" : "0") + ")");
    if (Cancelled) RunLogWriteLn("Stopped due to User Abort");
    if (IsOutOfTimeWindow(true)) RunLogWriteLn("Stopped due to Time Window");
    Result29 = Result;

    if (Result) {
      SetCheckPoint("BuildFL5");
      NotifyPreparationStep(2, StepCount, 0, u"Sorting", true, false, false);
      if (UseDatabase && !StatisticsVerification && InaccessiblePathTexts && InaccessiblePathTexts->Count() > 0 &&
          !AskInaccessiblePaths()) {
        RunLogWriteLn("Stopping due to user abort showing failed paths");
        StopRequested = true;
        Result = false;
      }
      if (Result && !(FromRealTimeEvents && !RealtimeFolderMode)) {
        SetCheckPoint("Main Sorting");
        const std::string Count = std::to_string(CompareList->size());
        if (LogFileListDetails.load()) {
          RunLogWriteLn("Sorting file list");
          RunLogWriteLn(" Sorting " + Count + " files.");
        }
        const bool Sorted = SortCompareList(*CompareList, *this);
        if (Sorted) RunLogWriteLn(" Sorting " + Count + " files complete.");
        if (!Sorted || CheckCanceled()) {
          BeforeUserMessage();
          RunLogWriteLn("Stopping due to user abort during sorting");
          StopRequested = true;
          Result = false;
          if (!ShuttingDown) (void)UserMessage("Sorting was aborted - cannot continue.");
        }
      }
      if (Result) {
        MarkExactMirrorDeletions();
        CheckEmptySideDeletions(UnattendedRun);
      }
      NotifyPreparationStep(2, StepCount, 0,
                            StatisticsVerification ? u"Building File List For Statistics Verification"
                                                   : u"Building File List",
                            false, false, false);
    }
    if (!Result29) {
      SetCheckPoint("BuildFL6");
      Result = RetryBuildFileList(Recursive, P2, RetryAllowed, RetryNumber, UnattendedRun, UseDatabase);
      SetCheckPoint("BuildFL7");
    }
  }

  SetCheckPoint("End of Build File List.");
  if (!Result) {
    if (!FromRealTimeEvents) LastRun = RunTime;
    if (!ResultTextSet) {
      if (!PreparationFailed)
        LastRunResult = !ErrorMessage.empty() ? ErrorMessage
                        : CheckCanceled()     ? txtOperationCanceled()
                                              : WideString(u"Access problem");
      PreparationFailed = true;
      ResultTextSet = true;
    }
  }
  (void)ErrorOrIOResult(0);
  SetCheckPoint("BuildFLE");
  return Result;
}

bool tSyncProfilePrep::RetryBuildFileList(bool Recursive, bool P2, bool RetryAllowed, int32_t RetryNumber,
                                          bool UnattendedRun, bool UseDatabase) {
  if (IsOutOfTimeWindow(true)) {
    RunLogWriteLn("Not retrying due to end of time window.");
    return false;
  }
  if (!RetryAllowed) return false;
  if (!InfiniteReruns && ProfileRetryCount + ListRetryCount > MaximumReruns) return false;
  if (!RetryFileList || RealTimeDataLost || Canceled) return false;
  // Vespertask, or any run nobody may be asked in, has nobody to enter other
  // credentials: trying the refused ones again cannot help and only counts
  // against the account.
  if (LoginRefused && (IsSchedulerProgram() || !AnybodyMayBeAsked(this))) {
    RunLogWriteLn("Not retrying: the server refused the login.");
    return false;
  }
  // An untrusted server stays untrusted until the user checks it.
  if (SideCannotServeProfile) {
    RunLogWriteLn("Not retrying: the server cannot do what the profile asks.");
    return false;
  }
  if (ServerUntrusted) {
    RunLogWriteLn("Not retrying: the server's identity is not trusted.");
    return false;
  }
  if (BaseFoldersRefused) {
    RunLogWriteLn("Not retrying: the folders are refused as they are set.");
    return false;
  }
  // A local folder that is not there comes back only with its volume: the
  // profile's own wait for access says how long that is waited for.
  if (RetryAfterSeconds < 10) RetryAfterSeconds = 10;
  int32_t WaitSeconds = RetryAfterSeconds;
  if (LocalBaseMissing) {
    if (!WaitForAccess || WaitMinutes <= 0) {
      RunLogWriteLn("Not retrying: a local base folder is missing and the profile does not wait for access.");
      return false;
    }
    if (LocalBaseMissingSince == 0) LocalBaseMissingSince = NowLocal();
    const int64_t Left = int64_t{WaitMinutes} * 60 -
                         static_cast<int64_t>((NowLocal() - LocalBaseMissingSince) * 24.0 * 60.0 * 60.0);
    if (Left <= 0) {
      RunLogWriteLn("Not retrying: a local base folder is still missing after the profile's wait of " +
                    std::to_string(WaitMinutes) + " min.");
      return false;
    }
    WaitSeconds = static_cast<int32_t>(std::min<int64_t>(WaitSeconds, Left));
  }
  // The remote layer counted the server's attempts and gave it up.
  if (ServerGivenUp || (LeftTraverser && LeftTraverser->ServerGivenUp) ||
      (RightTraverser && RightTraverser->ServerGivenUp)) {
    RunLogWriteLn("Not retrying: the server's attempts for this run are spent.");
    return false;
  }
  if ((LeftTraverser && LeftTraverser->ListingFailedForGood) ||
      (RightTraverser && RightTraverser->ListingFailedForGood)) {
    RunLogWriteLn("Not retrying: the server's answer to a listing is final for this run.");
    return false;
  }
  if (InfiniteReruns && RealTimeRunActive && !(Host && Host->ProgressReporting)) {
    RerunScheduled = true;
    RunLogWriteLn("A re-run will be scheduled.");
    return false;
  }
  if (RetryNumber > 2) {
    RetriesExhausted = true;
    return false;
  }
  const WideString Waiting = u"Failed - waiting for retry";
  NotifyPreparationStep(-2, StepCount, 0, Waiting, false, false, true);
  LeftTraverser.reset();
  RightTraverser.reset();
  LeftTraverserAsCreated = nullptr;
  RightTraverserAsCreated = nullptr;
  FailedAttemptSummary = true;
  if (!PreparationFailed) LastRunResult = u"Failed, try a manual run.";
  const bool LogWasOpen = RunLogOpen();
  RunAndSummarize();
  SendNotificationEmail(false);
  FailedAttemptSummary = false;
  if (LogWasOpen && !RunLogOpen() && !RunLog().Path().empty()) RunLogOpen() = RunLog().Append(RunLog().Path());

  TFProgress* Window = UsableProgressWindow();
  if (Window) Window->StartProgress(WaitSeconds + 1, true, false, false);
  for (int32_t I = 1; I <= WaitSeconds * 10; ++I) {
    if (I % 10 == 1) NotifyPreparationStep(-2, StepCount, 0, Waiting, false, false, true);
    DoProcessMessages();
    Clock.SleepMs(100);
    DoProcessMessages();
    if (Window) Window->UpdateProgress(I / 10 + 1);
    if (I % 10 == 0) SetStatusText(u"Waiting For Access");
    if (CheckCanceled()) break;
  }
  if (Window) Window->HideProgress(false);
  if (CheckCanceled()) return false;

  ++ListRetryCount;
  ResetCounters();
  RunLogWriteLn("RETRYING");
  ++RunNumber;
  RetryAttempt = true;
  return BuildFileList(Recursive, P2, true, RetryNumber + 1, UnattendedRun, UseDatabase);
}
