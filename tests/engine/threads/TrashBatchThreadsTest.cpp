// Several threads deleting into the trash through one remembering mover and
// handing the names they moved to one names-only batch, as the copiers and
// the run thread of a run do: every file is in the trash once, with its
// record, no name is taken twice, and a flush leaves nothing waiting. Also
// runs in the ThreadSanitizer build (label tsan).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/DurableRenames.h"
#include "platform/Trash.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// XDG_DATA_HOME points at Value while it lives (unset afterwards).
struct DataHome {
  explicit DataHome(const std::string& Value) { ::setenv("XDG_DATA_HOME", Value.c_str(), 1); }
  ~DataHome() { ::unsetenv("XDG_DATA_HOME"); }
};

TEST(TrashBatchThreads, ConcurrentDeletionsShareTheTrashAndTheBatch) {
  testsupport::ScopedTempDir Dir;
  DataHome Data(Dir.Sub("data"));
  constexpr int kThreads = 4, kFiles = 150;
  for (int T = 0; T < kThreads; ++T) {
    fs::create_directory(Dir.Sub("t" + std::to_string(T)));
    for (int I = 0; I < kFiles; ++I)
      testsupport::WriteFile(Dir.Sub("t" + std::to_string(T) + "/f" + std::to_string(I % 10)) + "-" +
                                 std::to_string(I),
                             std::to_string(T) + ":" + std::to_string(I));
  }
  // Clashing names across threads as well: every thread has "same".
  for (int T = 0; T < kThreads; ++T) testsupport::WriteFile(Dir.Sub("t" + std::to_string(T) + "/same"), "same");
  TTrashMover Mover;
  TDurableRenames Names;
  std::atomic<int> Errors{0}, Failures{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < kThreads; ++T)
    Threads.emplace_back([&, T] {
      const std::string Folder = Dir.Sub("t" + std::to_string(T));
      for (const fs::directory_entry& E : fs::directory_iterator(Folder)) {
        TTrashMover::TMoved Moved;
        if (Mover.Move(E.path().string(), &Moved) != 0) {
          ++Errors;
          continue;
        }
        Names.AddMovedName(Moved.InfoFolder, Moved.Device);
        Names.AddMovedName(Moved.FilesFolder, Moved.Device);
        Names.AddMovedName(Moved.SourceFolder, Moved.Device);
      }
      Failures += static_cast<int>(Names.Flush().size());
    });
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Errors.load(), 0);
  EXPECT_EQ(Failures.load(), 0);
  EXPECT_TRUE(Names.Idle());
  const std::string Trash = Dir.Sub("data/Trash");
  std::set<std::string> Contents;
  int Files = 0;
  for (const fs::directory_entry& E : fs::directory_iterator(Trash + "/files")) {
    ++Files;
    const std::string Name = E.path().filename().string();
    const std::string Info = testsupport::ReadFile(Trash + "/info/" + Name + ".trashinfo");
    EXPECT_NE(Info.find("\nPath=" + Dir.Path() + "/t"), std::string::npos) << Name << ": " << Info;
    Contents.insert(testsupport::ReadFile(E.path().string()) + (Name.rfind("same", 0) == 0 ? Name : ""));
  }
  EXPECT_EQ(Files, kThreads * (kFiles + 1));
  EXPECT_EQ(Contents.size(), static_cast<size_t>(kThreads * (kFiles + 1)));
  EXPECT_EQ(std::distance(fs::directory_iterator(Trash + "/info"), fs::directory_iterator()), Files);
  for (int T = 0; T < kThreads; ++T)
    EXPECT_TRUE(fs::is_empty(Dir.Sub("t" + std::to_string(T))));
}

}  // namespace
