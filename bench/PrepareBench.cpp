// Prepares a two-way profile over two trees (BuildFileList, attended, every
// pair kept) and prints its time, the compared rows and the peak heap above
// the start per row. Usage: prepare_bench LEFT RIGHT   prints "name value"
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/SyncProfileRunClass.h"
#include "platform/Process.h"

namespace {

// The preparation with the host's operations answered as a run without
// preview or windows.
class BenchPrep : public tSyncProfileRun {
 public:
  using tSyncProfileRun::tSyncProfileRun;
  void ReadFromEditor(void*) override {}
  void ShowInEditor(void*) override {}
  bool Run(bool, bool, bool, bool, int32_t) override { return false; }
  void MakeRelativeLeft(WideString& R, const WideString& P, int32_t) override { R = P; }
  void MakeRelativeRight(WideString& R, const WideString& P, int32_t) override { R = P; }
  void AdjustChildrenToMoveIndividuallyForParent(int32_t, bool) override {}
  void SendChecksumRequest() override {}
  void LoadRemoteChecksums() override {}
  void AbortCopiers() override {}
  void RunAndSummarize() override {}
  void GetVersionDependsOn(WideString& R, const WideString&) override { R.clear(); }
  void AddPreviewTreeItem(int32_t, TFileListEntry&, bool, bool) override {}
  bool AskInaccessiblePaths() override { return true; }
  void WriteLogHeader() override {}
  bool CanSaveProfile() override { return false; }
  bool LoggingEnabled() override { return false; }
  WideString GetLogTarget() override { return {}; }
  int32_t GetLoggingOptions() override { return 0; }
  bool OnlyMovedFilesChosen() override { return false; }
  bool AdjustMovedFilesOnLeft() override { return false; }
  bool ShowLeftToRight() override { return true; }
  bool ShowRightToLeft() override { return true; }
  bool ShowMovedFiles() override { return true; }
  bool ShowOnlyMovedFiles() override { return false; }
  bool ShowUnaffectedFiles() override { return true; }
  bool ShowOnlyBothSides() override { return false; }
  bool ShowOnlyOneSide() override { return false; }
  bool ShowFilesToDelete() override { return true; }
  bool ShowOnlyFilesToDelete() override { return false; }
  bool ShowOnlyUnaffected() override { return false; }
  bool SelectionPathsAsGiven() override { return true; }
  bool ReportPreviewProgress() override { return false; }
  bool LimitPreviewRows() override { return false; }
  bool LeaveOneSidedItemsAlone() override { return false; }
  bool ProgressCanceled() override { return false; }
  void* ProgressSubTitleLabel() override { return nullptr; }
  std::atomic<int32_t>* CancelFlagAddress() override { return &CancelRequest; }
  // Progress comes once a second while listing and around the sorting: the
  // heap is sampled there.
  void NotifyPreparationStep(int32_t, int32_t, int64_t, const WideString&, bool, bool, bool) override { Sample(); }
  void Sample() {
    const int64_t Now = HeapBytesInUse();
    if (Now > Peak) Peak = Now;
  }
  int64_t Peak = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: prepare_bench LEFT RIGHT\n");
    return 2;
  }
  TPrepHost Host;
  BenchPrep P(&Host, u"Bench");
  P.LeftPath = Utf8ToWide(argv[1]);
  P.RightPath = Utf8ToWide(argv[2]);
  P.LeftToRight = P.RightToLeft = true;
  P.Subfolders = true;
  P.Unattended = false;
  const int64_t HeapStart = HeapBytesInUse();
  P.Peak = HeapStart;
  const auto Start = std::chrono::steady_clock::now();
  const bool Ok = P.BuildFileList(true, true, false, 0, false, true);
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  P.Sample();
  const size_t Rows = P.CompareList ? P.CompareList->size() : 0;
  std::printf("ok %d\nseconds %.3f\nrows %zu\nbytes-per-row %.1f\n", Ok ? 1 : 0, Seconds, Rows,
              Rows ? static_cast<double>(P.Peak - HeapStart) / static_cast<double>(Rows) : 0.0);
  return Ok ? 0 : 1;
}
