// File-system event streams over inotify: batches reach the scheduled loop,
// subfolders (also new ones) are watched, and a stopped stream is silent.
#include "platform/FsEvents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <chrono>
#include <map>
#include <set>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

struct Seen {
  std::set<std::string> Paths;
  std::set<std::string> MustScan;
  std::map<std::string, FSEventStreamEventFlags> Flags;  // joined over batches
  int Batches = 0;
};

void Collect(FSEventStreamRef, void* Info, size_t N, const char* const* Paths,
             const FSEventStreamEventFlags* Flags, const FSEventStreamEventId* Ids) {
  auto* S = static_cast<Seen*>(Info);
  ++S->Batches;
  std::set<std::string> InBatch;
  for (size_t I = 0; I < N; ++I) {
    EXPECT_TRUE(InBatch.insert(Paths[I]).second) << "twice in one batch: " << Paths[I];
    S->Paths.insert(Paths[I]);
    if (Flags[I] & kFSEventStreamEventFlagMustScanSubDirs) S->MustScan.insert(Paths[I]);
    S->Flags[Paths[I]] |= Flags[I];
    EXPECT_NE(Ids[I], 0u);
  }
}

// Runs the loop until Done says so; gives up after a generous bound so that a
// broken stream fails the test instead of hanging it.
template <class Pred>
bool PumpUntil(PlainMainLoop& Loop, Pred Done) {
  for (int I = 0; I < 200 && !Done(); ++I) Loop.ProcessPending(std::chrono::milliseconds(50));
  return Done();
}

// A stream over Folder reporting into S after 50 ms; not yet scheduled.
FSEventStreamRef CreateStream(const std::string& Folder, Seen& S) {
  FSEventStreamContext Ctx{0, &S};
  return FsEventStreamCreate(&Collect, &Ctx, {Folder}, kFSEventStreamEventIdSinceNow, 0.05, 0);
}

TEST(FsEvents, DeliversChangedFoldersOnTheScheduledLoop) {
  testsupport::ScopedTempDir Dir;
  ASSERT_EQ(::mkdir(Dir.Sub("sub").c_str(), 0755), 0);
  PlainMainLoop Loop;
  Seen S;
  FSEventStreamRef Stream = CreateStream(Dir.Path(), S);
  ASSERT_NE(Stream, nullptr);
  EXPECT_FALSE(FsEventStreamStart(Stream));  // not scheduled yet
  FsEventStreamScheduleWithRunLoop(Stream, Loop);
  ASSERT_TRUE(FsEventStreamStart(Stream));

  testsupport::WriteFile(Dir.Sub("sub/a.txt"), "x");
  testsupport::WriteFile(Dir.Sub("b.txt"), "y");
  EXPECT_TRUE(PumpUntil(Loop, [&] { return S.Paths.count(Dir.Sub("sub/")) && S.Paths.count(Dir.Path() + "/"); }));

  // A folder made after the start is watched too, and flagged for a full scan.
  ASSERT_EQ(::mkdir(Dir.Sub("new").c_str(), 0755), 0);
  EXPECT_TRUE(PumpUntil(Loop, [&] { return S.MustScan.count(Dir.Sub("new/")) > 0; }));
  S.Paths.clear();
  testsupport::WriteFile(Dir.Sub("new/c.txt"), "z");
  EXPECT_TRUE(PumpUntil(Loop, [&] { return S.Paths.count(Dir.Sub("new/")) > 0; }));

  // Stopped: changes are not delivered; started again: they are.
  FsEventStreamStop(Stream);
  const int Before = S.Batches;
  testsupport::WriteFile(Dir.Sub("d.txt"), "w");
  Loop.ProcessPending(std::chrono::milliseconds(200));
  EXPECT_EQ(S.Batches, Before);
  ASSERT_TRUE(FsEventStreamStart(Stream));
  S.Paths.clear();
  testsupport::WriteFile(Dir.Sub("e.txt"), "v");
  EXPECT_TRUE(PumpUntil(Loop, [&] { return S.Paths.count(Dir.Path() + "/") > 0; }));

  FsEventStreamInvalidate(Stream);
  EXPECT_FALSE(FsEventStreamStart(Stream));
  FsEventStreamRelease(Stream);
}

TEST(FsEvents, MovedFoldersAreWatchedByTheirNewNamesOnly) {
  testsupport::ScopedTempDir Dir;
  testsupport::ScopedTempDir Outside;
  ASSERT_EQ(::mkdir(Dir.Sub("old").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Dir.Sub("old/sub").c_str(), 0755), 0);
  PlainMainLoop Loop;
  Seen S;
  FSEventStreamRef Stream = CreateStream(Dir.Path(), S);
  ASSERT_NE(Stream, nullptr);
  FsEventStreamScheduleWithRunLoop(Stream, Loop);
  ASSERT_TRUE(FsEventStreamStart(Stream));

  // Renamed within the tree, and a new folder made under the old name: both
  // are watched, each by its own name.
  ASSERT_EQ(::rename(Dir.Sub("old").c_str(), Dir.Sub("new").c_str()), 0);
  ASSERT_EQ(::mkdir(Dir.Sub("old").c_str(), 0755), 0);
  EXPECT_TRUE(PumpUntil(Loop, [&] { return S.MustScan.count(Dir.Sub("old/")) && S.MustScan.count(Dir.Sub("new/")); }));
  S.Paths.clear();
  testsupport::WriteFile(Dir.Sub("old/f.txt"), "x");
  testsupport::WriteFile(Dir.Sub("new/sub/g.txt"), "y");
  EXPECT_TRUE(PumpUntil(Loop, [&] { return S.Paths.count(Dir.Sub("old/")) && S.Paths.count(Dir.Sub("new/sub/")); }));
  EXPECT_EQ(S.Paths.count(Dir.Sub("old/sub/")), 0u);

  // Moved out of the tree: changes there are no longer reported.
  ASSERT_EQ(::rename(Dir.Sub("new").c_str(), Outside.Sub("out").c_str()), 0);
  EXPECT_TRUE(PumpUntil(Loop, [&] { return S.Paths.count(Dir.Path() + "/") > 0; }));
  S.Paths.clear();
  testsupport::WriteFile(Outside.Sub("out/sub/h.txt"), "z");
  testsupport::WriteFile(Dir.Sub("marker"), "m");
  EXPECT_TRUE(PumpUntil(Loop, [&] { return S.Paths.count(Dir.Path() + "/") > 0; }));
  EXPECT_EQ(S.Paths, std::set<std::string>{Dir.Path() + "/"});

  FsEventStreamRelease(Stream);
}

// With file events each changed item is named with what happened to it; a
// folder that appears is to be scanned whole, but no events were lost.
TEST(FsEvents, FileEventsNameTheChangedItems) {
  testsupport::ScopedTempDir Dir;
  ASSERT_EQ(::mkdir(Dir.Sub("sub").c_str(), 0755), 0);
  testsupport::WriteFile(Dir.Sub("sub/old.txt"), "o");
  PlainMainLoop Loop;
  Seen S;
  FSEventStreamContext Ctx{0, &S};
  FSEventStreamRef Stream = FsEventStreamCreate(&Collect, &Ctx, {Dir.Path()}, kFSEventStreamEventIdSinceNow, 0.05,
                                                kFSEventStreamCreateFlagFileEvents);
  FsEventStreamScheduleWithRunLoop(Stream, Loop);
  ASSERT_TRUE(FsEventStreamStart(Stream));

  testsupport::WriteFile(Dir.Sub("sub/a.txt"), "x");
  ASSERT_EQ(std::remove(Dir.Sub("sub/old.txt").c_str()), 0);
  ASSERT_EQ(::mkdir(Dir.Sub("new").c_str(), 0755), 0);
  const std::string A = Dir.Sub("sub/a.txt"), Old = Dir.Sub("sub/old.txt"), New = Dir.Sub("new/");
  ASSERT_TRUE(PumpUntil(Loop, [&] { return S.Flags.count(A) && S.Flags.count(Old) && S.Flags.count(New); }));
  const FSEventStreamEventFlags Written =
      kFSEventStreamEventFlagItemIsFile | kFSEventStreamEventFlagItemCreated | kFSEventStreamEventFlagItemModified;
  EXPECT_EQ(S.Flags[A] & (Written | kFSEventStreamEventFlagItemIsDir), Written);
  EXPECT_TRUE(S.Flags[Old] & kFSEventStreamEventFlagItemRemoved);
  EXPECT_TRUE(S.Flags[New] & kFSEventStreamEventFlagItemIsDir);
  EXPECT_TRUE(S.Flags[New] & kFSEventStreamEventFlagItemCreated);
  EXPECT_TRUE(S.Flags[New] & kFSEventStreamEventFlagMustScanSubDirs);
  EXPECT_FALSE(S.Flags[New] & kFSEventStreamEventFlagKernelDropped) << "nothing was lost";
  EXPECT_EQ(S.Paths.count(Dir.Sub("sub/")), 0u) << "the folder itself did not change";
  // The new folder is watched: its file is named too.
  testsupport::WriteFile(Dir.Sub("new/c.txt"), "z");
  EXPECT_TRUE(PumpUntil(Loop, [&] { return S.Flags.count(Dir.Sub("new/c.txt")) > 0; }));
  FsEventStreamRelease(Stream);
}

// A folder the watcher may not read cannot be watched: its owner hears that
// it must scan it (and, as the folder's changes will not be reported, it
// gets no silent gap). Run as nobody when the tests run as root, since root
// may read anything.
TEST(FsEvents, FolderThatCannotBeWatchedIsReportedForAScan) {
  testsupport::ScopedTempDir Dir;
  ASSERT_EQ(::mkdir(Dir.Sub("open").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(Dir.Sub("open/closed").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(Dir.Sub("open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(Dir.Sub("open/closed").c_str(), 0), 0);
  EXPECT_EQ(testsupport::RunAsNobody([&] {
              PlainMainLoop Loop;
              Seen S;
              FSEventStreamRef Stream = CreateStream(Dir.Path(), S);
              FsEventStreamScheduleWithRunLoop(Stream, Loop);
              if (!FsEventStreamStart(Stream)) return 1;
              const bool Reported = PumpUntil(Loop, [&] { return S.MustScan.count(Dir.Sub("open/closed/")) > 0; }) &&
                                    (S.Flags[Dir.Sub("open/closed/")] & kFSEventStreamEventFlagKernelDropped);
              // The rest of the tree is watched as before.
              testsupport::WriteFile(Dir.Sub("open/f.txt"), "x");
              const bool Watched = PumpUntil(Loop, [&] { return S.Paths.count(Dir.Sub("open/")) > 0; });
              FsEventStreamRelease(Stream);
              return (Reported ? 0 : 2) + (Watched ? 0 : 4);
            }),
            0);
}

// Lost events (the kernel queue overflowed): every base is reported to be
// scanned whole with the lost-events flag, and watching goes on.
TEST(FsEvents, AnOverflowedQueueReportsEveryBaseForAScan) {
  testsupport::ScopedTempDir Dir;
  ASSERT_EQ(::mkdir(Dir.Sub("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Dir.Sub("b").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Dir.Sub("b/sub").c_str(), 0755), 0);
  PlainMainLoop Loop;
  Seen S;
  FSEventStreamContext Ctx{0, &S};
  FSEventStreamRef Stream = FsEventStreamCreate(&Collect, &Ctx, {Dir.Sub("a"), Dir.Sub("b")},
                                                kFSEventStreamEventIdSinceNow, 0.05, 0);
  ASSERT_NE(Stream, nullptr);
  FsEventStreamScheduleWithRunLoop(Stream, Loop);
  ASSERT_TRUE(FsEventStreamStart(Stream));
  FsEventStreamSimulateOverflow(Stream);
  EXPECT_TRUE(PumpUntil(Loop, [&] { return S.MustScan.count(Dir.Sub("a/")) && S.MustScan.count(Dir.Sub("b/")); }));
  EXPECT_TRUE(S.Flags[Dir.Sub("a/")] & kFSEventStreamEventFlagKernelDropped);
  EXPECT_TRUE(S.Flags[Dir.Sub("b/")] & kFSEventStreamEventFlagKernelDropped);
  testsupport::WriteFile(Dir.Sub("b/sub/x.txt"), "x");
  EXPECT_TRUE(PumpUntil(Loop, [&] { return S.Paths.count(Dir.Sub("b/sub/")) > 0; }));
  FsEventStreamRelease(Stream);
}

TEST(FsEvents, RefusesWhatCannotBeWatched) {
  testsupport::ScopedTempDir Dir;
  PlainMainLoop Loop;
  Seen S;
  FSEventStreamContext Ctx{0, &S};
  EXPECT_EQ(FsEventStreamCreate(nullptr, &Ctx, {Dir.Path()}, kFSEventStreamEventIdSinceNow, 1, 0), nullptr);
  EXPECT_EQ(FsEventStreamCreate(&Collect, &Ctx, {}, kFSEventStreamEventIdSinceNow, 1, 0), nullptr);
  EXPECT_EQ(FsEventStreamCreate(&Collect, &Ctx, {Dir.Path()}, 5, 1, 0), nullptr);
  FSEventStreamRef Stream =
      FsEventStreamCreate(&Collect, &Ctx, {Dir.Sub("missing")}, kFSEventStreamEventIdSinceNow, 1, 0);
  ASSERT_NE(Stream, nullptr);
  FsEventStreamScheduleWithRunLoop(Stream, Loop);
  EXPECT_FALSE(FsEventStreamStart(Stream));
  FsEventStreamRelease(Stream);
  FsEventStreamRelease(nullptr);
}

}  // namespace
