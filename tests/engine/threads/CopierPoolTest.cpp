// The copier threads and the run's copier pool working together: parallel
// copies collected once with their thread-log lines, failed jobs, ending and
// freeing threads, tool slots, lost connections and questions from copier
// threads. Every job is a real copy; the run's host watches or holds a job at
// its first cancel test (CopyTestRun). These tests also run in the ThreadSanitizer build (label tsan).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/ExternalToolManager.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filequeries.h"
#include "platform/MainThread.h"
#include "platform/PosixFs.h"
#include "tests/engine/copy/CopierTestSupport.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/foundation/ScopedRunLog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

// Waits (at most 2 minutes: a ceiling against a hang) until Done answers true.
template <typename F>
bool WaitUntil(F Done) {
  return testsupport::WaitUntil(Done, std::chrono::minutes(2));
}

// A tool that takes the files above 1000 bytes.
class FakeTool : public TExternalToolManager {
 public:
  using TExternalToolManager::TExternalToolManager;
  bool ToolApplies(bool, int64_t Size) override { return Size > 1000; }
};

class CopierPool : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMainThread(&Loop);
    SetUserPresenter(&Presenter);
    Run.MaxParallelCopiers = 4;
    Run.UseParallelCopiers = true;
  }
  void TearDown() override {
    Run.AtCopyStart = nullptr;
    SetUserPresenter(nullptr);
    SetMainThread(nullptr);
  }
  // Hands Entry's job to a copier from the pool (the copy loop's part).
  TFileCopyClass* Hand(TFileListEntry& Entry, TCopyJob& Job, int64_t Size = 10) {
    tNxFolderTraverse* Left = nullptr;
    tNxFolderTraverse* Right = nullptr;
    TFileCopyClass* C = Run.GetFileCopier(Left, Right, false, Size);
    if (C == nullptr) return nullptr;
    Job.Entry = &Entry;
    Job.SourceSize = Size;
    EXPECT_EQ(Job.Run(*C), kCopyHandedToThread);
    return C;
  }
  // A job copying Dir/left/sub/Name (Size bytes) to the right.
  TCopyJob& RealJob(std::deque<TCopyJob>& Jobs, const std::string& Name, int64_t Size) {
    TCopyJob& Job = Jobs.emplace_back();
    Job.Name = Utf8ToWide(Name);
    Job.Under(Dir.Path(), std::string(static_cast<size_t>(Size), 'x'));
    return Job;
  }
  static std::unique_ptr<TFileListEntry> NewEntry(const std::string& Name, int64_t Size) {
    auto E = std::make_unique<TFileListEntry>();
    E->SetFileNameAnsi(Name);
    E->SetFolderAnsi("/");
    E->SetBaseFolders("/l", "/r");
    E->SetExistsLeft(true);
    E->LeftSize = Size;
    E->Action = cmLeftToRight;
    return E;
  }

  PlainMainLoop Loop;
  RecordingPresenter Presenter;
  CopyTestRun Run{nullptr, u"P"};
  testsupport::ScopedTempDir Dir;
};

TEST_F(CopierPool, FourCopiersCopyATreeAndEachResultIsCollectedOnce) {
  const std::string Left = Dir.Path() + "/left";
  const std::string Right = Dir.Path() + "/right";
  fs::create_directories(Left);
  fs::create_directories(Right);
  std::vector<std::string> Names;
  for (int I = 0; I < 300; ++I) {
    Names.push_back("f" + std::to_string(I));
    testsupport::WriteFile(Left + "/" + Names.back(), std::string(static_cast<size_t>(I % 97 + 1), 'a' + I % 26));
  }
  for (int I = 0; I < 3; ++I) {
    Names.push_back("big" + std::to_string(I));
    std::string Data(3 * 1024 * 1024 + I, '\0');
    for (size_t K = 0; K < Data.size(); ++K) Data[K] = static_cast<char>((K * 31 + I) & 0xff);
    testsupport::WriteFile(Left + "/" + Names.back(), Data);
  }
  std::atomic<int32_t> Jobs{0};
  Run.AtCopyStart = [&](TFileCopyClass& Cp) {
    ++Jobs;
    (void)RunLog().WriteLn("begin " + WideToUtf8(Cp.FileName));
  };
  const std::string LogPath = Dir.Path() + "/run.log";
  std::string Log;
  std::vector<std::unique_ptr<TFileListEntry>> Entries;
  std::deque<TCopyJob> Jobs2;
  {
    testsupport::ScopedRunLog RunLogFile(LogPath);
    for (const std::string& Name : Names) {
      Entries.push_back(NewEntry(Name, static_cast<int64_t>(fs::file_size(Left + "/" + Name))));
      TCopyJob& Job = Jobs2.emplace_back();
      Job.Name = Utf8ToWide(Name);
      Job.Source = Utf8ToWide(Left + "/" + Name);
      Job.Dest = Utf8ToWide(Right + "/" + Name);
      ASSERT_NE(Hand(*Entries.back(), Job, Entries.back()->LeftSize), nullptr);
    }
    Run.AttendAllCopiersDone(true, false);
    Log = RunLogFile.Text();
  }
  EXPECT_EQ(Jobs.load(), static_cast<int32_t>(Names.size()));
  EXPECT_EQ(Run.CopyResults.CopiedToRight, static_cast<int32_t>(Names.size()));
  EXPECT_DOUBLE_EQ(Run.FilesDone, static_cast<double>(Names.size()));
  for (size_t I = 0; I < Names.size(); ++I) {
    EXPECT_EQ(Entries[I]->PerformedAction, cmLeftToRight) << Names[I];
    EXPECT_EQ(testsupport::ReadFile(Right + "/" + Names[I]), testsupport::ReadFile(Left + "/" + Names[I]));
    // A job's lines (the copy's own line ends it) stand together, once.
    const std::string Block = "begin " + Names[I] + "\nCOPY L->R " + Left + "/" + Names[I] + "  (";
    const size_t At = Log.find(Block);
    EXPECT_NE(At, std::string::npos) << Names[I];
    EXPECT_EQ(Log.find(Block, At + 1), std::string::npos) << Names[I];
  }
  // The idle threads were told to end and were joined.
  for (const auto& C : Run.CopierPool) {
    EXPECT_EQ(C->CopyState.load(), csStopped);
    EXPECT_EQ(C->CopyThread, nullptr);
  }
}

// The files of one destination folder go to one copier while the others
// have work (copiers creating names in one folder queue for its lock in the
// kernel): with every copier held at its first job, four folders of eight
// files land on four copiers, each folder whole on one. A folder larger
// than a copier's queue spreads over the idle copiers instead of waiting.
TEST_F(CopierPool, FilesOfOneFolderGoToOneCopier) {
  std::atomic<bool> Release{false};
  std::atomic<bool> HoldGaveUp{false};
  std::mutex Mutex;
  std::map<std::string, std::thread::id> RanOn;  // guarded by Mutex
  Run.AtCopyStart = [&](TFileCopyClass& Cp) {
    {
      std::lock_guard<std::mutex> Lock(Mutex);
      RanOn[WideToUtf8(Cp.FileName)] = std::this_thread::get_id();
    }
    for (int I = 0; I < 3000 && !Release.load(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Held until the hold gave up: the run waited for a copier while all
    // of them were held.
    if (!Release.load()) HoldGaveUp = true;
  };
  std::vector<std::unique_ptr<TFileListEntry>> Entries;
  std::deque<TCopyJob> Jobs;
  auto HandTo = [&](size_t Folder, const std::string& Name) {
    Entries.push_back(NewEntry(Name, 20));
    TCopyJob& Job = RealJob(Jobs, Name, 20);
    Run.NextCopyFolder = Folder;  // as the copy loop says where the file goes
    return Hand(*Entries.back(), Job, 20) != nullptr;
  };
  const std::vector<size_t> Folders = {11, 22, 33, 44};
  for (size_t F : Folders)
    for (int I = 0; I < 8; ++I) ASSERT_TRUE(HandTo(F, "d" + std::to_string(F) + "_" + std::to_string(I)));
  Release = true;
  Run.AttendAllCopiersDone(false, false);
  std::set<std::thread::id> Used;
  for (size_t F : Folders) {
    const std::string First = "d" + std::to_string(F) + "_0";
    ASSERT_TRUE(RanOn.count(First)) << First;
    Used.insert(RanOn[First]);
    for (int I = 1; I < 8; ++I) {
      const std::string Name = "d" + std::to_string(F) + "_" + std::to_string(I);
      ASSERT_TRUE(RanOn.count(Name)) << Name;
      EXPECT_EQ(RanOn[Name], RanOn[First]) << Name << " left its folder's copier";
    }
  }
  EXPECT_EQ(Used.size(), Folders.size());

  // One folder of more files than a copier holds, the copiers held again:
  // all are handed over without waiting for a copier, and copied.
  Release = false;
  RanOn.clear();
  for (int I = 0; I < 40; ++I) ASSERT_TRUE(HandTo(55, "big_" + std::to_string(I)));
  Release = true;
  Run.AttendAllCopiersDone(true, false);
  EXPECT_FALSE(HoldGaveUp.load());
  std::set<std::thread::id> BigUsed;
  for (int I = 0; I < 40; ++I) {
    const std::string Name = "big_" + std::to_string(I);
    EXPECT_EQ(testsupport::ReadFile(Dir.Path() + "/right/sub/" + Name), std::string(20, 'x')) << Name;
    BigUsed.insert(RanOn[Name]);
  }
  EXPECT_GT(BigUsed.size(), 1u);
  EXPECT_EQ(Run.CopyResults.CopiedToRight, 72);
}

// A hard link to a member whose copy is still queued behind busy copiers
// waits for that copy and links to it, instead of copying the file again.
TEST_F(CopierPool, AHardLinkWaitsForAMemberQueuedBehindBusyCopiers) {
  std::atomic<bool> Release{false};
  Run.AtCopyStart = [&](TFileCopyClass&) {
    for (int I = 0; I < 3000 && !Release.load(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  const std::string Root = Dir.Path();
  auto Member = [&](const std::string& Name) {
    auto E = NewEntry(Name, 300);
    E->SetFolderAnsi("/sub");
    E->SetBaseFolders(Root + "/left", Root + "/right");
    // The copy keeps the source file's time.
    (void)GetFileSizeW(Utf8ToWide(Root + "/left/sub/hard1"), &E->LeftTime);
    return E;
  };
  std::vector<std::unique_ptr<TFileListEntry>> Entries;
  std::deque<TCopyJob> Jobs;
  // Every copier is held at a job of its own.
  for (int I = 0; I < Run.MaxParallelCopiers; ++I) {
    Entries.push_back(NewEntry("busy" + std::to_string(I), 20));
    ASSERT_NE(Hand(*Entries.back(), RealJob(Jobs, "busy" + std::to_string(I), 20), 20), nullptr);
  }
  // The first member waits in a copier's queue, not started.
  TCopyJob& FirstJob = RealJob(Jobs, "hard1", 300);
  Entries.push_back(Member("hard1"));
  TFileListEntry& First = *Entries.back();
  ASSERT_NE(Hand(First, FirstJob, 300), nullptr);
  Entries.push_back(Member("hard2"));
  TFileListEntry& Second = *Entries.back();
  Run.LeftHardLinks.emplace(std::make_pair(uint64_t{1}, uint64_t{7}), &First);
  Run.LeftHardLinks.emplace(std::make_pair(uint64_t{1}, uint64_t{7}), &Second);
  testsupport::WriteFile(Root + "/left/sub/hard2", std::string(300, 'x'));
  // The copiers go on a little later; the link must wait for them.
  std::thread Later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Release = true;
  });
  const std::string Dest = Root + "/right/sub/hard2";
  const bool Linked =
      Run.ProcessHardLink(Utf8ToWide(Root + "/left/sub/hard2"), Utf8ToWide(Dest), false, false, Second);
  Release = true;
  Later.join();
  Run.AttendAllCopiersDone(true, false);
  EXPECT_TRUE(Linked);
  EXPECT_EQ(First.PerformedAction, cmLeftToRight);
  struct stat A {}, B {};
  ASSERT_EQ(::stat((Root + "/right/sub/hard1").c_str(), &A), 0);
  ASSERT_EQ(::stat(Dest.c_str(), &B), 0);
  EXPECT_EQ(A.st_ino, B.st_ino);
}

// One copier takes a queue of jobs while it still copies the first: the run
// hands all of them over without waiting, the copier's one thread runs them
// in that order, and the run collects them (and their log blocks) in that
// order too.
TEST_F(CopierPool, OneCopierQueuesJobsBehindTheOneItCopies) {
  Run.MaxParallelCopiers = 1;
  std::atomic<bool> Release{false};
  std::atomic<bool> HeldStarted{false};
  std::vector<std::string> Started;  // written by the copier thread only
  Run.AtCopyStart = [&](TFileCopyClass& Cp) {
    Started.push_back(WideToUtf8(Cp.FileName));
    if (Cp.FileName != u"q00") return;
    HeldStarted = true;
    for (int I = 0; I < 3000 && !Release.load(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  const std::string LogPath = Dir.Path() + "/run.log";
  std::string Log;
  std::vector<std::unique_ptr<TFileListEntry>> Entries;
  std::deque<TCopyJob> Jobs;
  constexpr int kJobs = 12;
  bool AllHandedWhileHeld = true;
  {
    testsupport::ScopedRunLog RunLogFile(LogPath);
    for (int I = 0; I < kJobs; ++I) {
      const std::string Name = (I < 10 ? "q0" : "q") + std::to_string(I);
      Entries.push_back(NewEntry(Name, 20));
      TCopyJob& Job = RealJob(Jobs, Name, 20);
      ASSERT_NE(Hand(*Entries.back(), Job, 20), nullptr) << Name;
      if (I == 0) { ASSERT_TRUE(WaitUntil([&] { return HeldStarted.load(); })); }
      AllHandedWhileHeld = AllHandedWhileHeld && !Release.load();
    }
    Release = true;
    Run.AttendAllCopiersDone(true, false);
    Log = RunLogFile.Text();
  }
  EXPECT_TRUE(AllHandedWhileHeld);
  ASSERT_EQ(Run.CopierPool.size(), 1u);
  EXPECT_EQ(Run.CopierPool[0]->CopyThread, nullptr);  // ended and joined
  for (const std::unique_ptr<TFileCopyClass>& Q : Run.CopierPool[0]->QueueSlots)
    EXPECT_EQ(Q->CopyThread, nullptr);  // no thread of their own
  ASSERT_EQ(Started.size(), static_cast<size_t>(kJobs));
  size_t LastBlock = 0;
  for (int I = 0; I < kJobs; ++I) {
    const std::string Name = (I < 10 ? "q0" : "q") + std::to_string(I);
    EXPECT_EQ(Started[static_cast<size_t>(I)], Name);
    EXPECT_EQ(Entries[static_cast<size_t>(I)]->PerformedAction, cmLeftToRight) << Name;
    EXPECT_EQ(testsupport::ReadFile(Dir.Path() + "/right/sub/" + Name), std::string(20, 'x')) << Name;
    const size_t At = Log.find("COPY L->R " + Dir.Path() + "/left/sub/" + Name + "  (");
    ASSERT_NE(At, std::string::npos) << Name;
    EXPECT_GE(At, LastBlock) << Name << " collected out of order";
    LastBlock = At;
  }
  EXPECT_EQ(Run.CopyResults.CopiedToRight, kJobs);
}

// The copy loop gathers its log lines in one block while it walks the list:
// when it has to wait for a copier, the lines of every copy it collected are
// in the file first. One copier holds its sixth job until the run waits with
// the first five collected; it looks at the file meanwhile.
TEST_F(CopierPool, WhileTheRunWaitsForACopierTheCollectedCopiesAreInTheLog) {
  Run.MaxParallelCopiers = 1;
  const std::string LogPath = Dir.Path() + "/run.log";
  auto LineOf = [&](const std::string& Name) { return "COPY L->R " + Dir.Path() + "/left/sub/" + Name + "  ("; };
  auto NameOf = [](int I) { return std::string(I < 10 ? "w0" : "w") + std::to_string(I); };
  std::atomic<bool> SeenWhileHeld{false};
  Run.AtCopyStart = [&](TFileCopyClass& Cp) {
    if (Cp.FileName != u"w05") return;
    // Held until the five copies before this one stand in the log file (the
    // run collects them for free slots and then waits for this copier).
    SeenWhileHeld = WaitUntil([&] {
      const std::string Now = testsupport::ReadFile(LogPath);
      for (int K = 0; K < 5; ++K)
        if (Now.find(LineOf(NameOf(K))) == std::string::npos) return false;
      return true;
    });
  };
  std::vector<std::unique_ptr<TFileListEntry>> Entries;
  std::deque<TCopyJob> Jobs;
  constexpr int kJobs = 40;
  std::string Log;
  {
    testsupport::ScopedRunLog RunLogFile(LogPath);
    {
      TTextLogBlock Walk(RunLog());
      for (int I = 0; I < kJobs; ++I) {
        Entries.push_back(NewEntry(NameOf(I), 20));
        TCopyJob& Job = RealJob(Jobs, NameOf(I), 20);
        ASSERT_NE(Hand(*Entries.back(), Job, 20), nullptr) << NameOf(I);
      }
    }
    Run.AttendAllCopiersDone(true, false);
    Log = RunLogFile.Text();
  }
  EXPECT_TRUE(SeenWhileHeld.load()) << "the run waited with collected copies' lines in memory";
  for (int I = 0; I < kJobs; ++I) EXPECT_NE(Log.find(LineOf(NameOf(I))), std::string::npos) << NameOf(I);
  EXPECT_EQ(Run.CopyResults.CopiedToRight, kJobs);
}

// Files of several folders on four copiers: the run takes a finished job's
// slot for the next file of its folder as soon as that copier has one, and
// still collects every finished job once, each copier's jobs in the order
// they were handed over (the log's copy lines stand in that order), also the
// ones a wait for a free slot leaves behind; a collected job's line is in the
// log file before the next file is handed out.
TEST_F(CopierPool, FinishedJobsOfManyFoldersAreCollectedOnceInHandOverOrder) {
  std::mutex Mutex;
  std::map<std::string, std::thread::id> RanOn;  // guarded by Mutex
  Run.AtCopyStart = [&](TFileCopyClass& Cp) {
    std::lock_guard<std::mutex> Lock(Mutex);
    RanOn[WideToUtf8(Cp.FileName)] = std::this_thread::get_id();
  };
  const std::string LogPath = Dir.Path() + "/run.log";
  std::string Log;
  std::vector<std::unique_ptr<TFileListEntry>> Entries;
  std::deque<TCopyJob> Jobs;
  std::vector<std::string> Names;
  constexpr int kFiles = 400;
  {
    testsupport::ScopedRunLog RunLogFile(LogPath);
    for (int I = 0; I < kFiles; ++I) {
      // Runs of seven files per folder, six folders in turn.
      const std::string Name = "m" + std::string(I < 10 ? "00" : I < 100 ? "0" : "") + std::to_string(I);
      Names.push_back(Name);
      Entries.push_back(NewEntry(Name, 20 + I % 5));
      TCopyJob& Job = RealJob(Jobs, Name, 20 + I % 5);
      Run.NextCopyFolder = static_cast<size_t>(101 + (I / 7) % 6);
      ASSERT_NE(Hand(*Entries.back(), Job, 20 + I % 5), nullptr) << Name;
      // The lines of the jobs collected so far are in the file whenever the
      // run goes on with the next file (they are written in blocks, never
      // kept past the collection).
      if (I % 10 == 9) {
        const std::string Now = testsupport::ReadFile(LogPath);
        for (int K = 0; K < I; ++K) {
          if (Entries[static_cast<size_t>(K)]->CopyInProgress()) continue;
          EXPECT_NE(Now.find("COPY L->R " + Dir.Path() + "/left/sub/" + Names[static_cast<size_t>(K)] + "  ("),
                    std::string::npos)
              << Names[static_cast<size_t>(K)] << " collected but not in the log";
        }
      }
    }
    Run.AttendAllCopiersDone(true, false);
    Log = RunLogFile.Text();
  }
  EXPECT_EQ(Run.CopyResults.CopiedToRight, kFiles);
  EXPECT_DOUBLE_EQ(Run.FilesDone, static_cast<double>(kFiles));
  std::map<std::thread::id, size_t> LastBlock;
  ASSERT_EQ(RanOn.size(), static_cast<size_t>(kFiles));
  for (int I = 0; I < kFiles; ++I) {
    const std::string& Name = Names[static_cast<size_t>(I)];
    EXPECT_EQ(Entries[static_cast<size_t>(I)]->PerformedAction, cmLeftToRight) << Name;
    EXPECT_FALSE(Entries[static_cast<size_t>(I)]->CopyInProgress()) << Name;
    EXPECT_EQ(testsupport::ReadFile(Dir.Path() + "/right/sub/" + Name),
              std::string(static_cast<size_t>(20 + I % 5), 'x'))
        << Name;
    const std::string Line = "COPY L->R " + Dir.Path() + "/left/sub/" + Name + "  (";
    const size_t At = Log.find(Line);
    ASSERT_NE(At, std::string::npos) << Name;
    EXPECT_EQ(Log.find(Line, At + 1), std::string::npos) << Name << " collected twice";
    size_t& Last = LastBlock[RanOn[Name]];
    EXPECT_GE(At, Last) << Name << " collected before an older job of its copier";
    Last = At;
  }
  EXPECT_GT(LastBlock.size(), 1u);
}

TEST_F(CopierPool, FailedJobsBecomeResultsAndTheThreadGoesOn) {
  Run.MaxParallelCopiers = 1;
  auto Entry = NewEntry("a.txt", 10);
  std::deque<TCopyJob> Jobs;
  TCopyJob& Job = RealJob(Jobs, "a.txt", 10);
  Run.AtCopyStart = [](TFileCopyClass&) { throw std::runtime_error("Operation Canceled"); };
  TFileCopyClass* C = Hand(*Entry, Job);
  ASSERT_NE(C, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return C->CopyState.load() == csDone; }));
  EXPECT_EQ(C->LastResult.load(), 217);
  EXPECT_TRUE(Presenter.Messages.empty());
  Run.AttendAllCopiersDone(false, true);

  // Last error 0: result 5 and, attended, one box with the report.
  Run.AtCopyStart = [](TFileCopyClass&) {
    SetLastError(0);
    throw std::runtime_error("broken");
  };
  Entry->Action = cmLeftToRight;
  TFileCopyClass* Same = Hand(*Entry, Job);
  ASSERT_EQ(Same, C);
  ASSERT_TRUE(WaitUntil([&] { return C->CopyState.load() == csWarning; }));
  Run.AttendAllCopiersDone(false, true);  // answers the box, collects the job
  ASSERT_EQ(Presenter.Messages.size(), 1u);
  const std::string& Box = Presenter.Messages[0];
  EXPECT_NE(Box.find("Could not process a.txt"), std::string::npos) << Box;
  EXPECT_NE(Box.find("in folder /sub."), std::string::npos) << Box;
  EXPECT_NE(Box.find("Error message: broken"), std::string::npos) << Box;
  EXPECT_NE(Box.find("Desired action was: cmLeftToRight"), std::string::npos) << Box;
  EXPECT_EQ(C->LastResult.load(), 5);
  EXPECT_EQ(Entry->Action, cmLeftToRight);  // an access problem: tried again later
  EXPECT_EQ(Run.CopyResults.AccessProblems, 1);

  // Unattended: no box; the thread still takes the next job.
  Run.Unattended = true;
  Run.AtCopyStart = nullptr;
  Entry->Action = cmLeftToRight;
  ASSERT_FALSE(FileExistsW(Job.Dest));
  ASSERT_EQ(Hand(*Entry, Job), C);
  Run.AttendAllCopiersDone(true, false);
  EXPECT_EQ(Entry->PerformedAction, cmLeftToRight);
  EXPECT_EQ(testsupport::ReadFile(WideToUtf8(Job.Dest)), std::string(10, 'x'));
  EXPECT_EQ(Presenter.Messages.size(), 1u);
  EXPECT_EQ(C->CopyThread, nullptr);
}

TEST_F(CopierPool, FreeingTheRunMidJobJoinsCleanly) {
  auto Owned = std::make_unique<CopyTestRun>(nullptr, u"Q");
  Owned->MaxParallelCopiers = 2;
  Owned->UseParallelCopiers = true;
  std::atomic<bool> Started{false};
  std::atomic<bool> Release{false};
  std::atomic<bool> JobEnded{false};
  Owned->AtCopyStart = [&](TFileCopyClass&) {
    Started = true;
    while (!Release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    JobEnded = true;
  };
  auto Entry = NewEntry("a.txt", 10);
  std::deque<TCopyJob> Jobs;
  TCopyJob& Job = RealJob(Jobs, "a.txt", 10);
  Job.Entry = Entry.get();
  tNxFolderTraverse* L = nullptr;
  tNxFolderTraverse* R = nullptr;
  TFileCopyClass* C = Owned->GetFileCopier(L, R, false, 10);
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(Job.Run(*C), kCopyHandedToThread);
  ASSERT_TRUE(WaitUntil([&] { return Started.load(); }));
  // The run is freed on a thread of its own, so that a destructor that never
  // returns fails this test instead of hanging it.
  std::atomic<bool> Freed{false};
  std::thread Freer([&] {
    Owned.reset();
    Freed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(Freed.load()) << "the run was freed while its copier thread still ran a job";
  Release = true;
  if (!WaitUntil([&] { return Freed.load(); })) {
    ADD_FAILURE() << "freeing the run did not end within 10 s after the job ended";
    Freer.detach();
    std::_Exit(1);  // the freeing thread still uses this test's locals
  }
  Freer.join();
  EXPECT_TRUE(JobEnded.load());  // joined, not left running
}

TEST_F(CopierPool, ToolSlotsAndPostponedToolFiles) {
  Run.ExternalToolManager = std::make_unique<FakeTool>(u"tool", &Run, 0);
  Run.ExternalToolSlots = 1;
  std::atomic<bool> Release{false};
  // Only the tool file's copy waits; the others end at once.
  Run.AtCopyStart = [&](TFileCopyClass& Cp) {
    while (Cp.SourceSize > 1000 && !Release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  std::vector<std::unique_ptr<TFileListEntry>> Entries;
  std::deque<TCopyJob> Jobs;
  auto HandSized = [&](int64_t Size) {
    const std::string Name = "f" + std::to_string(Entries.size());
    Entries.push_back(NewEntry(Name, Size));
    return Hand(*Entries.back(), RealJob(Jobs, Name, Size), Size);
  };
  TFileCopyClass* Tool = HandSized(5000);
  ASSERT_NE(Tool, nullptr);
  EXPECT_EQ(Tool, Run.CopierPool[0].get());
  for (int I = 1; I <= 3; ++I) {
    TFileCopyClass* Other = HandSized(10);
    ASSERT_NE(Other, nullptr);
    EXPECT_NE(Other, Run.CopierPool[0].get());
  }
  // Copier 0 is busy and has run the tool, the others are free: a tool
  // file is postponed.
  ASSERT_TRUE(WaitUntil([&] {
    for (int I = 1; I <= 3; ++I)
      if (Run.CopierPool[I]->CopyState.load() == csBusy) return false;
    return true;
  }));
  Tool->ExternalTools = std::make_unique<FakeTool>(u"tool", &Run, 0);
  Tool->ExternalTools->ToolStarted = true;
  Run.AllowSkipping = true;
  Entries.push_back(NewEntry("late", 5000));
  EXPECT_EQ(Hand(*Entries.back(), RealJob(Jobs, "late", 5000), 5000), nullptr);
  EXPECT_TRUE(Run.FileSkippedForLater);
  EXPECT_TRUE(Run.SkippedToolFile);
  EXPECT_FALSE(Run.SkippedNormalFile);
  Release = true;
  Run.AttendAllCopiersDone(true, false);
  EXPECT_EQ(Run.CopyResults.CopiedToRight, 4);
  for (const char* Name : {"f0", "f1", "f2", "f3"}) EXPECT_TRUE(fs::exists(Dir.Path() + "/right/sub/" + Name)) << Name;
  EXPECT_FALSE(fs::exists(Dir.Path() + "/right/sub/late"));
}

TEST_F(CopierPool, CopiersWithoutTheirOwnConnectionAreDropped) {
  Run.CopiersOwnConnections = true;
  Run.LeftIsRemote = true;  // the headless run makes no spare connections
  tNxFolderTraverse* L = nullptr;
  tNxFolderTraverse* R = nullptr;
  try {
    (void)Run.GetFileCopier(L, R, false, 10);
    FAIL() << "no copier left";
  } catch (const ERunException& E) {
    EXPECT_STREQ(E.what(), "Copying has stopped");
  }
  EXPECT_TRUE(Run.StopCopying);
  for (const auto& C : Run.CopierPool) EXPECT_EQ(C, nullptr);
}

TEST_F(CopierPool, QuestionsOfCopierThreadsAreAnsweredOnTheMainThread) {
  // A locked destination (the stored "uchg" flag; root writes to any mode)
  // is asked about (kind 0) from the copier's thread.
  Run.MaxParallelCopiers = 2;
  auto Entry = NewEntry("a.txt", 10);
  std::deque<TCopyJob> Jobs;
  TCopyJob& Job = RealJob(Jobs, "a.txt", 10);
  const std::string Dest = WideToUtf8(Job.Dest);
  auto ReadOnlyDest = [&] {
    testsupport::WriteFile(Dest, "old");
    ASSERT_EQ(WriteStoredFlags(Dest, false, kUfImmutable), 0);
    Job.DestExists = true;
    Job.DestSize = 3;
    Entry->Action = cmLeftToRight;
  };
  ReadOnlyDest();
  Run.SetQuestionDefaults();  // attended, every warning on: asked
  Presenter.Choice = 4;       // overwrite all read-only files
  ASSERT_NE(Hand(*Entry, Job), nullptr);
  Run.AttendAllCopiersDone(false, false);
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_NE(Presenter.Questions[0].find("Destination File is read-only."), std::string::npos);
  EXPECT_TRUE(Run.QuestionDecided[0]);
  EXPECT_EQ(Entry->PerformedAction, cmLeftToRight);
  EXPECT_EQ(testsupport::ReadFile(Dest), std::string(10, 'x'));

  // Cancel: 217, the run is canceled and the old file stays.
  ReadOnlyDest();
  Run.SetQuestionDefaults();
  Presenter.Questions.clear();
  Presenter.Choice = -1;
  TFileCopyClass* C = Hand(*Entry, Job);
  ASSERT_NE(C, nullptr);
  Run.AttendAllCopiersDone(true, false);
  EXPECT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_EQ(C->LastResult.load(), 217);
  EXPECT_EQ(Run.CancelRequest.load(), -1);
  EXPECT_EQ(testsupport::ReadFile(Dest), "old");

  // On a run thread that is not the main thread the default is taken: not
  // confirmed (218), nothing replaced.
  Run.CancelRequest = 0;
  Run.ResetCounters();
  Run.SetQuestionDefaults();
  Presenter.Questions.clear();
  ReadOnlyDest();
  std::thread Other([&] {
    TCopyJob Job2 = Job;
    ASSERT_NE(Hand(*Entry, Job2), nullptr);
    Run.AttendAllCopiersDone(true, false);
  });
  Other.join();
  EXPECT_TRUE(Presenter.Questions.empty());
  EXPECT_EQ(Entry->Action, cmUnsuccessful);  // 218: not confirmed
  EXPECT_EQ(testsupport::ReadFile(Dest), "old");
}

}  // namespace

namespace {

// The run's checkpoint and the process-wide one are set by every copier and
// the run thread many times per file: a label read meanwhile is always one
// that was set, whole, and the last label of a lone writer stands.
TEST(CheckPointLabels, WritersOnManyThreadsNeverTearALabel) {
  TestPrep Run(nullptr, u"labels");
  constexpr int kWriters = 4, kEach = 20000;
  // Longer than a string's inline buffer: each label lives on the heap.
  std::vector<std::string> Labels;
  for (int I = 0; I < kWriters; ++I) Labels.push_back("checkpoint of copier number " + std::to_string(I));
  std::set<std::string> Known(Labels.begin(), Labels.end());
  Known.insert("a literal label");
  // The labels before the writers start count as set.
  std::set<std::string> KnownProfile = Known, KnownGlobal = Known;
  KnownProfile.insert(Run.ProfileCheckPoint.Get());
  KnownGlobal.insert(GlobalCheckPoint());
  std::atomic<bool> Go{false};
  std::atomic<int> Running{kWriters};
  std::vector<std::thread> Writers;
  for (int I = 0; I < kWriters; ++I)
    Writers.emplace_back([&, I] {
      while (!Go.load()) std::this_thread::yield();
      for (int K = 0; K < kEach; ++K) {
        Run.SetCheckPoint(Labels[I]);
        SetGlobalCheckPoint(Labels[I]);
        if (K % 256 == 0) Run.SetCheckPoint("a literal label");
      }
      --Running;
    });
  Go = true;
  int Torn = 0;
  while (Running.load() > 0) {
    if (!KnownProfile.count(Run.ProfileCheckPoint.Get())) ++Torn;
    if (!KnownGlobal.count(GlobalCheckPoint())) ++Torn;
  }
  for (std::thread& T : Writers) T.join();
  EXPECT_EQ(Torn, 0);
  EXPECT_TRUE(Known.count(Run.ProfileCheckPoint.Get()));
  EXPECT_TRUE(Known.count(GlobalCheckPoint()));
  Run.SetCheckPoint(std::string("the run's own label, set last"));
  SetGlobalCheckPoint("the last process-wide label of all");
  EXPECT_EQ(Run.ProfileCheckPoint.Get(), "the run's own label, set last");
  EXPECT_EQ(GlobalCheckPoint(), "the last process-wide label of all");
}

}  // namespace
