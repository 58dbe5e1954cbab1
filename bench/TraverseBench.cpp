// Times a walk of a folder tree through the local folder traverser beside a
// bare walk (readdir and one statx per item, nothing else) on the same tree,
// runs alternating, and counts the traverser's heap allocations per item.
// Usage: traverse_bench ROOT [RUNS]        prints "name value" lines
//        traverse_bench --once ROOT        one traverser walk (for strace)
//        traverse_bench --make ROOT FILES  makes the benchmark tree
//        traverse_bench --pair LEFT RIGHT [RUNS]
//            walks two trees level by level as a preparation pairs them, each
//            level's two listings one after the other and at the same time
//            (one helper thread per side), and prints both times
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/NxFolderTraverse.h"

// Counts every allocation of the process (the traverser's are those made
// while it walks).
namespace {
std::atomic<int64_t> Allocations{0};
}  // namespace

// The counting operators hand malloc's blocks to free; GCC cannot see that
// they pair up.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t Size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* P = std::malloc(Size ? Size : 1)) return P;
  throw std::bad_alloc();
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, size_t) noexcept { std::free(P); }

namespace {

struct WalkCount {
  int64_t Items = 0;
  int64_t Folders = 0;
  int64_t Failed = 0;
  int64_t Bytes = 0;  // sums the sizes, so nothing is left out by the optimiser
};

// Every folder listed with "folder/*", one listing at a time, subfolders
// queued; the entry is reused from item to item, as a caller that copies
// what it keeps would.
WalkCount WalkTraverser(tNxWindowsFolderTraverse& T, const WideString& Root) {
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
      C.Bytes += E->Size;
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

// The least any walk must do: read each folder, statx each item relative to
// the open folder, queue the subfolders.
WalkCount WalkBare(const std::string& Root) {
  WalkCount C;
  std::deque<std::string> Queue{Root};
  while (!Queue.empty()) {
    const std::string Folder = std::move(Queue.front());
    Queue.pop_front();
    const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* Dir = Fd < 0 ? nullptr : ::fdopendir(Fd);
    if (!Dir) {
      if (Fd >= 0) ::close(Fd);
      ++C.Failed;
      continue;
    }
    while (const dirent* D = ::readdir(Dir)) {
      const char* N = D->d_name;
      if (N[0] == '.' && (N[1] == '\0' || (N[1] == '.' && N[2] == '\0'))) continue;
      struct statx S;
      if (::statx(Fd, N, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &S) != 0)
        continue;
      ++C.Items;
      if (S_ISREG(S.stx_mode) || S_ISLNK(S.stx_mode)) C.Bytes += static_cast<int64_t>(S.stx_size);
      if (S_ISDIR(S.stx_mode)) {
        ++C.Folders;
        Queue.push_back(Folder + "/" + N);
      }
    }
    ::closedir(Dir);
  }
  return C;
}

template <typename F>
double Seconds(F Body) {
  const auto Start = std::chrono::steady_clock::now();
  Body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// 100 folders of 10 subfolders, the files spread evenly over the subfolders.
int MakeTree(const std::string& Root, int64_t Files) {
  const int64_t Per = (Files + 999) / 1000;
  int64_t Made = 0;
  if (::mkdir(Root.c_str(), 0755) != 0 && errno != EEXIST) return 1;
  for (int D = 0; D < 100 && Made < Files; ++D) {
    const std::string Top = Root + "/d" + std::to_string(D);
    if (::mkdir(Top.c_str(), 0755) != 0 && errno != EEXIST) return 1;
    for (int S = 0; S < 10 && Made < Files; ++S) {
      const std::string Sub = Top + "/s" + std::to_string(S);
      if (::mkdir(Sub.c_str(), 0755) != 0 && errno != EEXIST) return 1;
      for (int64_t K = 1; K <= Per && Made < Files; ++K, ++Made) {
        char Name[32];
        std::snprintf(Name, sizeof Name, "/file%05lld.dat", static_cast<long long>(K));
        const int Fd = ::open((Sub + Name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (Fd < 0) return 1;
        ::close(Fd);
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Both sides of a level listed one after the other or at the same time.

using TListing = std::vector<std::unique_ptr<DirType>>;

void ListFolder(tNxFolderTraverse& T, const std::string& Folder, TListing& Out) {
  Out.clear();
  PDirType E = nullptr;
  for (int32_t Code = T.FindFirst(Utf8ToWide(Folder + "/*"), faAnyFile | faSymLink, E); Code == 0;
       Code = T.FindNext(E)) {
    Out.emplace_back(E);
    E = nullptr;
  }
  T.FindClose(E);
}

// A helper thread with its own traverser that lists one folder per request.
class SideLister {
 public:
  SideLister() : thread_([this] { Run(); }) {}
  ~SideLister() {
    {
      std::lock_guard<std::mutex> Lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Start(const std::string& Folder) {
    std::lock_guard<std::mutex> Lock(mutex_);
    folder_ = Folder;
    pending_ = true;
    wake_.notify_all();
  }
  TListing Wait() {
    std::unique_lock<std::mutex> Lock(mutex_);
    wake_.wait(Lock, [&] { return !pending_; });
    return std::move(listing_);
  }

 private:
  void Run() {
    tNxWindowsFolderTraverse T;
    std::unique_lock<std::mutex> Lock(mutex_);
    for (;;) {
      wake_.wait(Lock, [&] { return pending_ || quit_; });
      if (quit_) return;
      const std::string Folder = folder_;
      Lock.unlock();
      TListing Listing;
      ListFolder(T, Folder, Listing);
      Lock.lock();
      listing_ = std::move(Listing);
      pending_ = false;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;  // guards folder_, listing_, pending_, quit_
  std::condition_variable wake_;
  std::string folder_;
  TListing listing_;
  bool pending_ = false;
  bool quit_ = false;
  std::thread thread_;
};

int64_t WalkPair(const std::string& Left, const std::string& Right, bool Parallel) {
  tNxWindowsFolderTraverse TL, TR;
  std::unique_ptr<SideLister> HL, HR;
  if (Parallel) {
    HL = std::make_unique<SideLister>();
    HR = std::make_unique<SideLister>();
  }
  int64_t Items = 0;
  std::deque<std::string> Queue{""};
  while (!Queue.empty()) {
    const std::string Rel = Queue.front();
    Queue.pop_front();
    TListing L, R;
    if (Parallel) {
      HL->Start(Left + Rel);
      HR->Start(Right + Rel);
      L = HL->Wait();
      R = HR->Wait();
    } else {
      ListFolder(TL, Left + Rel, L);
      ListFolder(TR, Right + Rel, R);
    }
    std::set<std::string> Folders;  // the union of both sides' subfolders
    for (const TListing* Side : {&L, &R}) {
      for (const auto& E : *Side) {
        ++Items;
        if (E->Attributes & faDirectory) Folders.insert(WideToUtf8(E->Name));
      }
    }
    for (const std::string& F : Folders) Queue.push_back(Rel + "/" + F);
  }
  return Items;
}

int RunPair(const std::string& Left, const std::string& Right, int Runs) {
  double Sequential = 0, Parallel = 0;
  int64_t A = 0, B = 0;
  for (int Run = 0; Run < Runs; ++Run) {
    const double S = Seconds([&] { A = WalkPair(Left, Right, false); });
    const double P = Seconds([&] { B = WalkPair(Left, Right, true); });
    if (Run == 0 || S < Sequential) Sequential = S;
    if (Run == 0 || P < Parallel) Parallel = P;
  }
  std::printf("items %lld\n", static_cast<long long>(A));
  std::printf("sides-one-after-the-other %.4f\n", Sequential);
  std::printf("sides-at-the-same-time %.4f\n", Parallel);
  return A == B ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make") == 0) return MakeTree(argv[2], std::atoll(argv[3]));
  if (argc >= 4 && std::strcmp(argv[1], "--pair") == 0)
    return RunPair(argv[2], argv[3], argc > 4 ? std::max(1, std::atoi(argv[4])) : 3);
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
    tNxWindowsFolderTraverse T;
    return WalkTraverser(T, Utf8ToWide(argv[2])).Failed == 0 ? 0 : 1;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [RUNS] | --make ROOT FILES\n", argv[0]);
    return 2;
  }
  const std::string Root = argv[1];
  const int Runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  double BestTraverser = 0, BestBare = 0, BestMetadata = 0;
  WalkCount Traversed, Bare, WithMetadata;
  int64_t AllocationsPerWalk = 0;
  for (int Run = 0; Run < Runs; ++Run) {
    tNxWindowsFolderTraverse T;
    const int64_t Before = Allocations.load();
    const double A = Seconds([&] { Traversed = WalkTraverser(T, Utf8ToWide(Root)); });
    AllocationsPerWalk = Allocations.load() - Before;
    const double B = Seconds([&] { Bare = WalkBare(Root); });
    // As a profile that compares metadata lists: stored metadata with every item.
    tNxWindowsFolderTraverse M;
    M.ListMetadata = true;
    const double C = Seconds([&] { WithMetadata = WalkTraverser(M, Utf8ToWide(Root)); });
    if (Run == 0 || A < BestTraverser) BestTraverser = A;
    if (Run == 0 || B < BestBare) BestBare = B;
    if (Run == 0 || C < BestMetadata) BestMetadata = C;
  }
  if (Traversed.Items != Bare.Items || Traversed.Bytes != Bare.Bytes || WithMetadata.Items != Bare.Items) {
    std::fprintf(stderr, "the walks disagree: %lld items / %lld bytes against %lld / %lld\n",
                 static_cast<long long>(Traversed.Items), static_cast<long long>(Traversed.Bytes),
                 static_cast<long long>(Bare.Items), static_cast<long long>(Bare.Bytes));
    return 1;
  }
  std::printf("items %lld\n", static_cast<long long>(Traversed.Items));
  std::printf("folders %lld\n", static_cast<long long>(Traversed.Folders));
  std::printf("bare %.4f\n", BestBare);
  std::printf("traverser %.4f\n", BestTraverser);
  std::printf("traverser-metadata %.4f\n", BestMetadata);
  std::printf("allocations-per-item %.2f\n",
              Traversed.Items ? static_cast<double>(AllocationsPerWalk) / static_cast<double>(Traversed.Items) : 0.0);
  return Traversed.Failed == 0 ? 0 : 1;
}
