// A headless preparation for the engine tests: the host operations answer as
// a run without preview does, progress goes nowhere, and the logging
// operations read the fields below. Counts the copier aborts it is asked for.
#pragma once

#include <atomic>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"

// Base is the run object, or the preparation alone (whose default
// constructor PrepObjectTest calls).
template <typename Base>
class TestPrepOf : public Base {
 public:
  using Base::Base;
  using Base::CancelRequest;
  ~TestPrepOf() override = default;

  // tSyncProfileBase's abstract operations.
  void ReadFromEditor(void*) override {}
  void ShowInEditor(void*) override {}
  bool Run(bool, bool, bool, bool, int32_t) override { return false; }
  void MakeRelativeLeft(WideString& Result, const WideString& Path, int32_t) override { Result = Path; }
  void MakeRelativeRight(WideString& Result, const WideString& Path, int32_t) override { Result = Path; }

  // The host interface, answered as a run without preview.
  void AdjustChildrenToMoveIndividuallyForParent(int32_t Index, bool Apply) override {
    if constexpr (std::is_base_of_v<tSyncProfileRun, Base>)
      Base::AdjustChildrenToMoveIndividuallyForParent(Index, Apply);
  }
  void AbortCopiers() override { ++AbortCalls; }
  void RunAndSummarize() override {}
  void GetVersionDependsOn(WideString& Result, const WideString&) override { Result.clear(); }
  void AddPreviewTreeItem(int32_t, TFileListEntry&, bool, bool) override {}
  bool AskInaccessiblePaths() override { return true; }
  void WriteLogHeader() override {
    if (RunLogOpen()) (void)RunLog().WriteLn("HOST HEADER");
  }
  bool GetLogFolder() override {
    ++LogFolderAsks;
    if (AlternativeLogFolder.empty()) return false;
    LogTarget = AlternativeLogFolder;
    AlternativeLogFolder.clear();
    return true;
  }
  bool CanSaveProfile() override { return true; }
  bool LoggingEnabled() override { return (LoggingOptions & 15) != 0; }
  WideString GetLogTarget() override { return LogTarget; }
  int32_t GetLoggingOptions() override { return LoggingOptions; }
  bool OnlyMovedFilesChosen() override { return false; }
  bool AdjustMovedFilesOnLeft() override { return this->MovedFileAction == TMVActions::mvaAdjustOnLeft; }
  bool ShowLeftToRight() override { return this->LeftToRight; }
  bool ShowRightToLeft() override { return this->RightToLeft; }
  bool ShowMovedFiles() override { return true; }
  bool ShowOnlyMovedFiles() override { return false; }
  bool ShowUnaffectedFiles() override { return false; }
  bool ShowOnlyBothSides() override { return false; }
  bool ShowOnlyOneSide() override { return false; }
  bool ShowFilesToDelete() override { return true; }
  bool ShowOnlyFilesToDelete() override { return false; }
  bool ShowOnlyUnaffected() override { return false; }
  bool SelectionPathsAsGiven() override { return true; }
  bool ReportPreviewProgress() override { return false; }
  bool LimitPreviewRows() override { return false; }
  bool LeaveOneSidedItemsAlone() override { return false; }
  bool ProgressCanceled() override { return ProgressCancel; }
  void* ProgressSubTitleLabel() override { return nullptr; }
  std::atomic<int32_t>* CancelFlagAddress() override { return &CancelRequest; }

  // A row whose FileName is ThrowingRowName fails to dispose (tests the
  // freeing of a broken list); every disposal is counted.
  std::string ThrowingRowName;
  int32_t RowsDisposed = 0;

  int32_t AbortCalls = 0;
  int32_t LogFolderAsks = 0;
  bool ProgressCancel = false;
  int32_t LoggingOptions = 0;
  WideString LogTarget;
  WideString AlternativeLogFolder;

 protected:
  void DisposeRow(std::unique_ptr<TFileListEntry>& Row) override {
    ++RowsDisposed;
    if (Row && !ThrowingRowName.empty() && Row->GetFileNameRaw() == ThrowingRowName)
      throw std::runtime_error("broken row");
    Row.reset();
  }
};

class TestPrep : public TestPrepOf<tSyncProfileRun> {
 public:
  using TestPrepOf<tSyncProfileRun>::TestPrepOf;
};
