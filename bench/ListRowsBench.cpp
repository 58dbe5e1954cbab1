// Builds a compared list the way a preparation does, from a real tree listed
// COPIES times under different folder names (a tree of 100,000 files listed
// ten times gives about a million rows), and prints the peak heap bytes per
// row and whether the memory estimate of a run would split the job into parts
// under the default memory limit.
// Usage: list_rows_bench ROOT [COPIES]    prints "name value" lines
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/NxFolderTraverse.h"
#include "filesystem/SyncFileStuff_listentry.h"
#include "foundation/NxUtils_tempfiles.h"

namespace {

// The job-part rule of a run: the estimate is the heap grown since the
// traversal began, plus its twentieth part, plus 10,240,000 bytes; from 90 %
// of the limit on the run stops entering folders and splits the job.
constexpr int64_t kDefaultMemoryLimit = 500000000;

int64_t EstimateMemoryUse(int64_t HeapGrowth) { return HeapGrowth + HeapGrowth / 20 + 10240000; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [COPIES]\n", argv[0]);
    return 2;
  }
  const std::string Root = argv[1];
  const int Copies = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const std::string RightBase = "/media/backup-volume/corvelle/right-side";

  std::vector<PFileListEntry> List;
  const int64_t Baseline = GetAllocatedMemory();
  int64_t Peak = 0;
  int64_t Failed = 0;
  tNxWindowsFolderTraverse T;
  std::string Name;
  for (int K = 0; K < Copies; ++K) {
    // Level by level, as a preparation walks: one folder's listing is held
    // while its rows are made, then released.
    std::deque<std::string> Queue{""};
    while (!Queue.empty()) {
      const std::string Rel = Queue.front();
      Queue.pop_front();
      std::vector<std::unique_ptr<DirType>> Listing;
      PDirType E = nullptr;
      int32_t Code = T.FindFirst(Utf8ToWide(Root + Rel + "/*"), faAnyFile | faSymLink, E);
      if (Code != 0 && Code != 18) ++Failed;
      while (Code == 0) {
        Listing.emplace_back(E);
        E = nullptr;
        Code = T.FindNext(E);
      }
      T.FindClose(E);
      const std::string Folder = "/copy" + std::to_string(K) + Rel;
      for (const auto& D : Listing) {
        WideToUtf8Into(D->Name, Name);
        PFileListEntry R = TFileListEntry::New(Name);
        R->SetBaseFolders(Root, RightBase);
        R->SetFolderAnsi(Folder);
        R->LeftTime = R->RightTime = D->ModificationTime;
        R->LeftSize = R->RightSize = D->Size;
        R->LeftAttributes = R->RightAttributes = D->Attributes;
        const bool IsFolder = (D->Attributes & faDirectory) != 0;
        R->SetExistsLeft(true);
        R->SetExistsRight(true);
        R->SetLeftDataPresent(true);
        R->SetRightDataPresent(true);
        R->SetLeftIsFolder(IsFolder);
        R->SetRightIsFolder(IsFolder);
        R->CalcFolderLevel();
        R->Action = cmUndetermined;
        List.push_back(R);
        if (IsFolder) Queue.push_back(Rel + "/" + Name);
      }
      Peak = std::max(Peak, GetAllocatedMemory() - Baseline);
    }
  }
  // The preparation attaches a statistics block to every left-side folder.
  for (PFileListEntry R : List)
    if (R->LeftIsFolder()) R->CreateFolderStatistics();
  const int64_t End = GetAllocatedMemory() - Baseline;
  Peak = std::max(Peak, End);
  const int64_t Estimate = EstimateMemoryUse(End);
  const int64_t Rows = static_cast<int64_t>(List.size());
  std::printf("rows %lld\n", static_cast<long long>(Rows));
  std::printf("row-size %zu\n", sizeof(TFileListEntry));
  std::printf("heap-end %lld\n", static_cast<long long>(End));
  std::printf("heap-peak %lld\n", static_cast<long long>(Peak));
  std::printf("peak-bytes-per-row %.1f\n", Rows ? static_cast<double>(Peak) / static_cast<double>(Rows) : 0.0);
  std::printf("estimate %lld\n", static_cast<long long>(Estimate));
  std::printf("split-under-default-limit %s\n", Estimate >= kDefaultMemoryLimit / 10 * 9 ? "yes" : "no");
  for (PFileListEntry R : List) delete R;
  return Failed == 0 ? 0 : 1;
}
