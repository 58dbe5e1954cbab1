// A whole local run with four copier threads doing real copies (no copy
// seam): run under ThreadSanitizer (label tsan), it shows that what the
// copiers and the run thread share (the run's checkpoint, the results, the
// write-error count, the action lines of the e-mail report) is guarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/copy/SyncFileCopy.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "tests/host/endtoend/LocalRun.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Also with the run's action lines kept for the e-mail report: the copier
// threads and the run thread add to the same list.
TEST(LocalRunThreads, FourCopiersCopyATreeTogether) {
  for (const bool ActionLines : {false, true}) {
    SCOPED_TRACE(ActionLines ? "action lines kept" : "no action lines");
    testsupport::ScopedTempDir Dir;
    localrun::Session S(Dir.Sub("run"));
    for (int D = 0; D < 8; ++D) {
      const std::string Folder = S.Left() + "/d" + std::to_string(D);
      fs::create_directories(Folder);
      for (int F = 0; F < 25; ++F)
        testsupport::WriteFile(Folder + "/f" + std::to_string(F) + ".bin", std::string(1000 + 37 * F, 'a' + D));
    }
    std::unique_ptr<tProfile> P = S.MakeProfile(localrun::Mode::OneWay);
    P->MaxParallelCopiers = 4;
    if (ActionLines) P->EmailFilesOverride = 1;
    ASSERT_TRUE(P->Run(true, false, false, false, 1)) << WideToUtf8(P->LastRunResult);
    EXPECT_TRUE(P->UseParallelCopiers);
    EXPECT_EQ(WideToUtf8(P->LastRunResult).rfind("200 copied", 0), 0u) << WideToUtf8(P->LastRunResult);
    for (int D = 0; D < 8; ++D)
      for (int F = 0; F < 25; F += 8)
        EXPECT_EQ(testsupport::ReadFile(S.Right() + "/d" + std::to_string(D) + "/f" + std::to_string(F) + ".bin"),
                  std::string(1000 + 37 * F, 'a' + D));
  }
}

// Four copiers replacing files keep the old ones in a tree of older
// versions, whose folders the copier threads make: each thread counts what
// it made, and the run adds it to its results (no thread writes them).
TEST(LocalRunThreads, FourCopiersMakeTheFoldersOfOlderVersions) {
  testsupport::ScopedTempDir Dir;
  localrun::Session S(Dir.Sub("run"));
  const auto Write = [&](int Round) {
    for (int D = 0; D < 8; ++D) {
      const std::string Folder = S.Left() + "/d" + std::to_string(D);
      fs::create_directories(Folder);
      for (int F = 0; F < 10; ++F) {
        const std::string Name = Folder + "/f" + std::to_string(F) + ".bin";
        testsupport::WriteFile(Name, std::string(500 + 37 * F + Round, 'a' + D));
        fs::last_write_time(Name, fs::file_time_type::clock::now() + std::chrono::hours(Round));
      }
    }
  };
  Write(0);
  std::unique_ptr<tProfile> P = S.MakeProfile(localrun::Mode::OneWay);
  P->MaxParallelCopiers = 4;
  ASSERT_TRUE(P->Run(true, false, false, false, 1)) << WideToUtf8(P->LastRunResult);
  Write(1);
  P = S.MakeProfile(localrun::Mode::OneWay);
  P->MaxParallelCopiers = 4;
  P->KeepMultipleVersions = true;
  P->MaxVersions = 1;
  P->UseVersioningFolder = true;
  P->UseVersioningTree = true;
  P->VersioningFolder = u"Older";
  ASSERT_TRUE(P->Run(true, false, false, false, 1)) << WideToUtf8(P->LastRunResult);
  EXPECT_TRUE(P->UseParallelCopiers);
  EXPECT_EQ(WideToUtf8(P->LastRunResult).rfind("80 copied", 0), 0u) << WideToUtf8(P->LastRunResult);
  // "Older" and one folder below it for each of the eight folders.
  EXPECT_EQ(P->CopyResults.FoldersCreatedOnRight, 9);
  for (int D = 0; D < 8; ++D)
    EXPECT_EQ(testsupport::ReadFile(S.Right() + "/Older/d" + std::to_string(D) + "/f3.$1$.bin"),
              std::string(500 + 37 * 3, 'a' + D));
}

// The run's status display reads the busy copiers' progress while they
// copy: files large enough and a speed limit low enough that every copy
// lasts over the display's refresh, with one copier thread (whose whole
// status the run shows) and with four (one row each).
TEST(LocalRunThreads, TheStatusDisplayReadsBusyCopiersProgress) {
  for (const int Copiers : {1, 4}) {
    SCOPED_TRACE(Copiers);
    testsupport::ScopedTempDir Dir;
    localrun::Session S(Dir.Sub("run"));
    for (int F = 0; F < 2 * Copiers; ++F)
      testsupport::WriteFile(S.Left() + "/f" + std::to_string(F) + ".bin", std::string(1200000, 'a' + F));
    std::unique_ptr<tProfile> P = S.MakeProfile(localrun::Mode::OneWay);
    P->MaxParallelCopiers = Copiers;
    P->ObeySpeedLimit = true;
    P->SpeedLimit = 1.5 * Copiers;
    // Every copy counts as a running copy of the run, the run as the one
    // copying job of this process, while it lasts (the shared limits are
    // divided by these counts).
    // The watcher samples the counts every 5 ms (each copy lasts about
    // 0.8 s at this limit) and ends as soon as the run has ended.
    std::mutex M;
    std::condition_variable RunEnded;
    bool Done = false;
    std::atomic<int32_t> MostCopies{0}, MostJobs{0};
    // As the running-jobs grid does, the watcher also reads the run's
    // checkpoint label and current folder, which the run and copier threads
    // set many times per file: each read is one whole label.
    std::atomic<int32_t> TornLabels{0};
    std::thread Watcher([&] {
      std::unique_lock<std::mutex> Lock(M);
      do {
        MostCopies.store(std::max(MostCopies.load(), RunningCopiesOf(*P)));
        MostJobs.store(std::max(MostJobs.load(), OwnCopyingJobCount()));
        const std::string Label = P->ProfileCheckPoint.Get() + GlobalCheckPoint();
        if (Label.size() > 2 * 255 || std::any_of(Label.begin(), Label.end(), [](char C) { return C == '\0'; }))
          TornLabels.fetch_add(1);
        (void)P->CurrentFolder();
      } while (!RunEnded.wait_for(Lock, std::chrono::milliseconds(5), [&] { return Done; }));
    });
    const bool Ran = P->Run(true, false, false, false, 1);
    {
      std::lock_guard<std::mutex> Lock(M);
      Done = true;
    }
    RunEnded.notify_one();
    Watcher.join();
    ASSERT_TRUE(Ran) << WideToUtf8(P->LastRunResult);
    EXPECT_GE(MostCopies.load(), 1);
    EXPECT_LE(MostCopies.load(), Copiers);
    EXPECT_EQ(MostJobs.load(), 1);
    EXPECT_EQ(TornLabels.load(), 0);
    EXPECT_EQ(RunningCopiesOf(*P), 0);
    EXPECT_EQ(OwnCopyingJobCount(), 0);
    EXPECT_TRUE(P->UseParallelCopiers);
    EXPECT_EQ(WideToUtf8(P->LastRunResult).rfind(std::to_string(2 * Copiers) + " copied", 0), 0u)
        << WideToUtf8(P->LastRunResult);
    EXPECT_EQ(testsupport::ReadFile(S.Right() + "/f1.bin"), std::string(1200000, 'b'));
  }
}

// A run on a thread of its own keeps its protocol lines in memory while it
// runs; at its end they go to the thread's protocol log file beside the main
// protocol log, not nowhere.
TEST(LocalRunThreads, WhatARunThreadWritesToItsProtocolLogReachesItsFile) {
  testsupport::ScopedTempDir Dir;
  ASSERT_TRUE(OpenMainProtocolLog(Dir.Sub("logs"), "Test", "1", "protocol.log"));
  struct TEnd {
    ~TEnd() {
      CloseMainProtocolLog();
      SeparateThreadLogs = false;
      SetThreadLogBaseName("");
    }
  } End;
  localrun::Session S(Dir.Sub("run"));
  testsupport::WriteFile(S.Left() + "/a.txt", "alpha");
  std::unique_ptr<tProfile> P = S.MakeProfile(localrun::Mode::OneWay);
  P->LastRun = NowLocal() - 1;  // so the run names its previous one
  P->LastRunResult = u"earlier result";
  bool Ran = false;
  std::thread Runner([&] { Ran = P->Run(true, false, false, false, 1); });
  Runner.join();
  ASSERT_TRUE(Ran) << WideToUtf8(P->LastRunResult);
  std::string Text;
  for (const auto& E : fs::directory_iterator(Dir.Sub("logs")))
    if (E.path().filename().string().find(".thread") != std::string::npos) Text += testsupport::ReadFile(E.path());
  EXPECT_NE(Text.find("Previous run was at "), std::string::npos) << Text;
  EXPECT_NE(Text.find(": earlier result"), std::string::npos) << Text;
}

}  // namespace
