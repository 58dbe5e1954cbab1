// Several copier threads handing finished working copies to one batch of
// durable renames while another hands over moved names and others ask for
// the batch to be settled: every file
// reaches its final name whole, no working copy is left, a flush returns
// only once everything handed over before it is in place, and a failure is
// told once. Some files are large enough for the batch's thread to start
// their writeback while batches are handed over, and some replace a file
// held across its rename and closed by the helpers while later batches go
// on. These tests also run in the ThreadSanitizer build (label tsan).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/DurableRenames.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A working copy as a copier leaves it: written, open and locked.
PosixFd Working(const std::string& Path, const std::string& Content) {
  const int Fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  EXPECT_GE(Fd, 0) << Path;
  EXPECT_EQ(::write(Fd, Content.data(), Content.size()), static_cast<ssize_t>(Content.size()));
  EXPECT_EQ(::flock(Fd, LOCK_EX | LOCK_NB), 0);
  return PosixFd(Fd);
}

TEST(DurableRenamesThreads, CopiersMovesAndFlushesTogetherLoseNothing) {
  testsupport::ScopedTempDir Dir;
  constexpr int kThreads = 4;
  constexpr int kFiles = 300;
  for (int T = 0; T < kThreads; ++T) {
    fs::create_directory(Dir.Sub("t" + std::to_string(T)));
    for (int I = 0; I < kFiles; I += 4)
      testsupport::WriteFile(Dir.Sub("t" + std::to_string(T) + "/f" + std::to_string(I)), "old");
  }
  // Small batches, so that batches grow while others are settled.
  TDurableRenames Batch(7);
  std::atomic<int> Failures{0};
  std::atomic<bool> FlushedInPlace{true};
  std::vector<std::thread> Copiers;
  for (int T = 0; T < kThreads; ++T)
    Copiers.emplace_back([&, T] {
      const std::string Folder = Dir.Sub("t" + std::to_string(T));
      for (int I = 0; I < kFiles; ++I) {
        const std::string Final = Folder + "/f" + std::to_string(I);
        // Every 50th file goes to a folder that does not exist: its rename
        // fails and its working copy is removed.
        const std::string Target = I % 50 == 49 ? Folder + "/gone/f" + std::to_string(I) : Final;
        const int64_t Bytes = I % 3 == 0 ? TDurableRenames::kWritebackFrom : 100;
        Batch.Add(Working(Final + ".w", Final), Final + ".w", Target, Bytes, T % 2 == 0, 0, I % 4 == 0);
        if (I % 97 == 0) {
          // What this thread handed over is in place once its flush returns.
          Failures += static_cast<int>(Batch.Flush().size());
          for (int K = 0; K <= I; ++K)
            if (K % 50 != 49 && !fs::exists(Folder + "/f" + std::to_string(K))) FlushedInPlace = false;
        }
      }
    });
  // Meanwhile another thread moves files into a folder and hands over
  // their new names (as moves into the trash do), flushing now and then.
  fs::create_directory(Dir.Sub("moved"));
  std::thread Mover([&] {
    for (int I = 0; I < 200; ++I) {
      const std::string Name = "m" + std::to_string(I);
      testsupport::WriteFile(Dir.Sub(Name), Name);
      fs::rename(Dir.Sub(Name), Dir.Sub("moved/" + Name));
      Batch.AddMovedName(Dir.Sub("moved"));
      if (I % 61 == 0) Failures += static_cast<int>(Batch.Flush().size());
    }
  });
  for (std::thread& C : Copiers) C.join();
  Mover.join();
  Failures += static_cast<int>(Batch.Flush().size());
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Sub("moved")), fs::directory_iterator()), 200);
  EXPECT_TRUE(Batch.Idle());
  EXPECT_TRUE(FlushedInPlace.load());
  EXPECT_EQ(Failures.load(), kThreads * (kFiles / 50));
  for (int T = 0; T < kThreads; ++T) {
    const std::string Folder = Dir.Sub("t" + std::to_string(T));
    int Names = 0;
    for (const fs::directory_entry& E : fs::directory_iterator(Folder)) {
      EXPECT_EQ(E.path().extension(), "") << E.path();
      ++Names;
    }
    EXPECT_EQ(Names, kFiles - kFiles / 50) << Folder;
    for (int I = 0; I < kFiles; ++I) {
      const std::string Name = Folder + "/f" + std::to_string(I);
      if (I % 50 != 49) {
        EXPECT_EQ(testsupport::ReadFile(Name), Name);
      }
    }
  }
}

}  // namespace
