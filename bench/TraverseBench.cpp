// Times a walk of a folder tree through the local folder traverser: every
// folder listed with "folder/*", one listing at a time, subfolders queued.
// Usage: traverse_bench ROOT [RUNS]; prints the item count and the best time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "filesystem/NxFolderTraverse.h"

namespace {

struct WalkCount {
  int64_t Items = 0;
  int64_t Folders = 0;
  int64_t Failed = 0;
};

WalkCount Walk(tNxFolderTraverse& T, const WideString& Root) {
  WalkCount C;
  std::deque<WideString> Queue{Root};
  while (!Queue.empty()) {
    const WideString Folder = std::move(Queue.front());
    Queue.pop_front();
    PDirType E = nullptr;
    int32_t Code = T.FindFirst(Folder + u"/*", faAnyFile | faSymLink, E);
    if (Code != 0 && Code != 18) ++C.Failed;
    while (Code == 0) {
      ++C.Items;
      if (E->Attributes & faDirectory) {
        ++C.Folders;
        Queue.push_back(Folder + u"/" + E->Name);
      }
      Code = T.FindNext(E);
    }
    T.FindClose(E);
  }
  return C;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [RUNS]\n", argv[0]);
    return 2;
  }
  const WideString Root = Utf8ToWide(argv[1]);
  const int Runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  double Best = 0;
  WalkCount Count;
  for (int Run = 0; Run < Runs; ++Run) {
    tNxWindowsFolderTraverse T;
    const auto Start = std::chrono::steady_clock::now();
    Count = Walk(T, Root);
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    if (Run == 0 || Seconds < Best) Best = Seconds;
  }
  std::printf("traverser: %lld items (%lld folders, %lld unreadable) best of %d runs: %.3f s\n",
              static_cast<long long>(Count.Items), static_cast<long long>(Count.Folders),
              static_cast<long long>(Count.Failed), Runs, Best);
  return Count.Failed == 0 ? 0 : 1;
}
