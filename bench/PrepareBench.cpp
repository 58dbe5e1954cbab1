// Prepares a two-way profile over two trees (BuildFileList, attended, every
// pair kept, then the move search, the decision passes, the preview and its
// statistics) and prints its time, the compared rows and the peak heap above
// the start per row. Usage: prepare_bench LEFT RIGHT [--moves]   prints
// "name value"; --moves searches renamed and moved files too.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "platform/Process.h"
#include "tests/engine/prepare/TestPrepHost.h"

namespace {

// The tests' headless preparation, sampling the heap at every progress step.
class BenchPrep : public TestPrep {
 public:
  using TestPrep::TestPrep;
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
    std::fprintf(stderr, "usage: prepare_bench LEFT RIGHT [--moves]\n");
    return 2;
  }
  TPrepHost Host;
  BenchPrep P(&Host, u"Bench");
  P.LeftPath = Utf8ToWide(argv[1]);
  P.RightPath = Utf8ToWide(argv[2]);
  P.LeftToRight = P.RightToLeft = true;
  P.Subfolders = true;
  P.Unattended = false;
  if (argc > 3 && std::string(argv[3]) == "--moves") P.DetectMovedFiles = P.DetectRenamedFiles = true;
  const int64_t HeapStart = HeapBytesInUse();
  P.Peak = HeapStart;
  const auto Start = std::chrono::steady_clock::now();
  bool Ok = P.BuildFileList(true, true, false, 0, false, true);
  if (Ok) {
    P.FindMovedFilesAndFolders();
    P.RunDecisionPasses();
    P.PrepSyncPreview(true, false);
    P.UpdateFolderHierarchy();
    P.CalcFolderDeletionStatistics(nullptr, nullptr);
  }
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  P.Sample();
  const size_t Rows = P.CompareList ? P.CompareList->size() : 0;
  std::printf("ok %d\nseconds %.3f\nrows %zu\nbytes-per-row %.1f\n", Ok ? 1 : 0, Seconds, Rows,
              Rows ? static_cast<double>(P.Peak - HeapStart) / static_cast<double>(Rows) : 0.0);
  return Ok ? 0 : 1;
}
