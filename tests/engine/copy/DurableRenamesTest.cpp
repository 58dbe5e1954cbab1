// The batch of finished working copies: nothing reaches its final name before
// the batch is settled, a working copy stays locked (no leftover clean-up can
// take it) until then, settled files replace what was there, and a file whose
// rename fails is reported and its working copy removed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/DurableRenames.h"
#include "filesystem/MacintoshFile.h"
#include "platform/WideString.h"
#include "platform/WinErrors.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

bool Exists(const std::string& Path) { return ::access(Path.c_str(), F_OK) == 0; }

// A working copy as a copier leaves it: written, open and locked.
PosixFd Working(const std::string& Path, const std::string& Content) {
  const int Fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  EXPECT_GE(Fd, 0) << Path;
  EXPECT_EQ(::write(Fd, Content.data(), Content.size()), static_cast<ssize_t>(Content.size()));
  EXPECT_EQ(::flock(Fd, LOCK_EX | LOCK_NB), 0);
  return PosixFd(Fd);
}

// The descriptors of this process that reach a file once under Folder whose
// last name is gone.
int OpenRemovedFilesUnder(const std::string& Folder) {
  int Count = 0;
  DIR* Fds = ::opendir("/proc/self/fd");
  if (Fds == nullptr) return -1;
  while (const dirent* E = ::readdir(Fds)) {
    char Target[4096];
    const std::string Link = std::string("/proc/self/fd/") + E->d_name;
    const ssize_t N = ::readlink(Link.c_str(), Target, sizeof Target - 1);
    if (N <= 0) continue;
    const std::string T(Target, static_cast<size_t>(N));
    const std::string Removed = " (deleted)";
    if (T.rfind(Folder + "/", 0) == 0 && T.size() > Removed.size() &&
        T.compare(T.size() - Removed.size(), Removed.size(), Removed) == 0)
      Count += 1;
  }
  ::closedir(Fds);
  return Count;
}

// The same with files counted small (the batch's file system synced) and
// large (each file synced on its own, then its folder).
TEST(DurableRenames, NamesAppearOnlyWhenTheBatchIsSettled) {
  for (const int64_t Bytes : {int64_t{5}, TDurableRenames::kOwnSyncsFrom}) {
    SCOPED_TRACE(Bytes);
    testsupport::ScopedTempDir Dir;
    WriteFile(Dir.Sub("b"), "old b");
    TDurableRenames Batch(8);
    const std::vector<std::string> Names = {"a", "b", "c"};
    for (const std::string& N : Names)
      Batch.Add(Working(Dir.Sub(N + ".w"), "new " + N), Dir.Sub(N + ".w"), Dir.Sub(N), Bytes, true, 0, N == "b");
    // Not full: nothing renamed yet, the old file untouched, and a leftover
    // clean-up cannot remove a working copy that waits for its batch.
    EXPECT_FALSE(Batch.Idle());
    EXPECT_FALSE(Exists(Dir.Sub("a")));
    EXPECT_EQ(ReadFile(Dir.Sub("b")), "old b");
    EXPECT_EQ(RemoveUnlockedWorkingFile(Utf8ToWide(Dir.Sub("a.w"))), WinError::SharingViolation);
    EXPECT_TRUE(Exists(Dir.Sub("a.w")));
    // Both names of every waiting file are held, and no other.
    for (const std::string& N : Names) {
      EXPECT_TRUE(Batch.HoldsName(Dir.Sub(N))) << N;
      EXPECT_TRUE(Batch.HoldsName(Dir.Sub(N + ".w"))) << N;
    }
    EXPECT_FALSE(Batch.HoldsName(Dir.Sub("d")));
    EXPECT_FALSE(Batch.HoldsName(Dir.Sub("a.w.w")));
    EXPECT_FALSE(Batch.HoldsName(Dir.Path()));

    EXPECT_TRUE(Batch.Flush().empty());
    EXPECT_TRUE(Batch.Idle());
    for (const std::string& N : Names) {
      EXPECT_EQ(ReadFile(Dir.Sub(N)), "new " + N) << N;
      EXPECT_FALSE(Exists(Dir.Sub(N + ".w"))) << N;
      EXPECT_FALSE(Batch.HoldsName(Dir.Sub(N))) << N;
      EXPECT_FALSE(Batch.HoldsName(Dir.Sub(N + ".w"))) << N;
    }
  }
}

TEST(DurableRenames, FullBatchesSettleOnTheirOwnAndFailuresAreReported) {
  testsupport::ScopedTempDir Dir;
  {
    TDurableRenames Batch(2);
    // The second file fills a batch; the third goes into the next one.
    for (int I = 0; I < 3; ++I) {
      const std::string N = "f" + std::to_string(I);
      Batch.Add(Working(Dir.Sub(N + ".w"), N), Dir.Sub(N + ".w"), Dir.Sub(N), 1, I != 1);
    }
    // A rename into a folder that is gone fails; its working copy goes.
    Batch.Add(Working(Dir.Sub("lost.w"), "lost"), Dir.Sub("lost.w"), Dir.Sub("gone/lost"), 4, false, 77);
    // A folder in the way of a replacement stays as it was.
    ASSERT_EQ(::mkdir(Dir.Sub("dir").c_str(), 0755), 0);
    WriteFile(Dir.Sub("dir/inside"), "kept");
    Batch.Add(Working(Dir.Sub("dir.w"), "file"), Dir.Sub("dir.w"), Dir.Sub("dir"), 4, true, 78, true);
    const std::vector<TDurableRenames::TFailure> Failed = Batch.Flush();
    ASSERT_EQ(Failed.size(), 2u);
    EXPECT_EQ(Failed[0].Path, Dir.Sub("gone/lost"));
    EXPECT_EQ(Failed[0].Err, ENOENT);
    EXPECT_FALSE(Failed[0].ToRight);
    EXPECT_FALSE(Failed[0].FolderOnly);
    EXPECT_EQ(Failed[0].Tag, 77u);
    EXPECT_FALSE(Exists(Dir.Sub("lost.w")));
    EXPECT_EQ(Failed[1].Path, Dir.Sub("dir"));
    EXPECT_EQ(Failed[1].Tag, 78u);
    EXPECT_EQ(ReadFile(Dir.Sub("dir/inside")), "kept");
    EXPECT_FALSE(Exists(Dir.Sub("dir.w")));
    for (int I = 0; I < 3; ++I) EXPECT_EQ(ReadFile(Dir.Sub("f" + std::to_string(I))), "f" + std::to_string(I));
    // Failed files hold their names no longer either.
    EXPECT_FALSE(Batch.HoldsName(Dir.Sub("gone/lost")));
    EXPECT_FALSE(Batch.HoldsName(Dir.Sub("lost.w")));
    EXPECT_FALSE(Batch.HoldsName(Dir.Sub("dir")));
    // Failures are told once.
    EXPECT_TRUE(Batch.Flush().empty());
    // What is handed over and never flushed is settled when the batch ends.
    Batch.Add(Working(Dir.Sub("late.w"), "late"), Dir.Sub("late.w"), Dir.Sub("late"), 4, true);
  }
  EXPECT_EQ(ReadFile(Dir.Sub("late")), "late");
  EXPECT_FALSE(Exists(Dir.Sub("late.w")));
}

// The thread renames a batch by itself while its renames are quick, and
// shares out the rest once one waited; a threshold of 0 makes the first
// rename of each batch count as one that waited.
const std::chrono::microseconds kRenameThresholds[] = {TDurableRenames::kRenameWaited,
                                                       std::chrono::microseconds(0)};

// A batch large enough for its renames to be shared out: every old file is
// replaced, a name handed over twice ends with the later copy, and the
// failures come back in the order the files were handed over.
TEST(DurableRenames, LargeBatchesReplaceInOrderOfEachName) {
  for (const std::chrono::microseconds Waited : kRenameThresholds) {
    SCOPED_TRACE("shared out after a rename of " + std::to_string(Waited.count()) + " us");
    testsupport::ScopedTempDir Dir;
    constexpr int kNames = 40;
    TDurableRenames Batch(1000, int64_t{256} << 20, TDurableRenames::kBatchSpacing, Waited);
    std::vector<std::string> Lost;
    for (int Round = 1; Round <= 2; ++Round)
      for (int I = 0; I < kNames; ++I) {
        const std::string N = "f" + std::to_string(I);
        if (Round == 1) WriteFile(Dir.Sub(N), "old");
        const std::string W = Dir.Sub(N + ".w" + std::to_string(Round));
        Batch.Add(Working(W, N + " v" + std::to_string(Round)), W, Dir.Sub(N), 4, true, 0, true);
        if (I % 8 == 3) {
          const std::string L = N + "-" + std::to_string(Round);
          Lost.push_back(Dir.Sub("gone/" + L));
          Batch.Add(Working(Dir.Sub(L + ".w"), L), Dir.Sub(L + ".w"), Lost.back(), 4, true);
        }
      }
    const std::vector<TDurableRenames::TFailure> Failed = Batch.Flush();
    ASSERT_EQ(Failed.size(), Lost.size());
    for (size_t I = 0; I < Lost.size(); ++I) {
      EXPECT_EQ(Failed[I].Path, Lost[I]);
      EXPECT_EQ(Failed[I].Err, ENOENT);
    }
    for (int I = 0; I < kNames; ++I) {
      const std::string N = "f" + std::to_string(I);
      EXPECT_EQ(ReadFile(Dir.Sub(N)), N + " v2");
      EXPECT_FALSE(Exists(Dir.Sub(N + ".w1")));
      EXPECT_FALSE(Exists(Dir.Sub(N + ".w2")));
    }
  }
}

// A file handed over as new never replaces what appears at its name while
// it waits for its batch: the item there keeps its content, the working copy
// goes, and the failure names the file; one handed over as replacing does
// replace. The same where the batch is large enough for its renames to be
// shared out.
TEST(DurableRenames, AFileThatAppearsAtANewNameIsLeftAsItIs) {
  enum class TThere { Nothing, File, Folder };
  struct TCase {
    const char* Name;
    bool Replaces;
    TThere Appears;  // made after the hand-over, before the batch settles
    bool Lands;
  };
  const TCase Cases[] = {{"new", false, TThere::Nothing, true},
                         {"file", false, TThere::File, false},
                         {"folder", false, TThere::Folder, false},
                         {"replaced", true, TThere::File, true}};
  for (const std::chrono::microseconds Waited : kRenameThresholds)
    for (const int Copies : {1, 4}) {
      SCOPED_TRACE(std::to_string(Copies) + " of each, shared out after " + std::to_string(Waited.count()) + " us");
      testsupport::ScopedTempDir Dir;
      TDurableRenames Batch(1000, int64_t{256} << 20, TDurableRenames::kBatchSpacing, Waited);
      uint64_t Tag = 0;
      for (int K = 0; K < Copies; ++K)
        for (const TCase& C : Cases) {
          const std::string N = C.Name + std::to_string(K);
          Batch.Add(Working(Dir.Sub(N + ".w"), "copy"), Dir.Sub(N + ".w"), Dir.Sub(N), 4, true, ++Tag, C.Replaces);
        }
      for (int K = 0; K < Copies; ++K)
        for (const TCase& C : Cases) {
          const std::string N = Dir.Sub(C.Name + std::to_string(K));
          if (C.Appears == TThere::File) WriteFile(N, "user's");
          if (C.Appears == TThere::Folder) {
            ASSERT_EQ(::mkdir(N.c_str(), 0755), 0);
          }
        }
      const std::vector<TDurableRenames::TFailure> Failed = Batch.Flush();
      size_t Next = 0;
      Tag = 0;
      for (int K = 0; K < Copies; ++K)
        for (const TCase& C : Cases) {
          const std::string N = C.Name + std::to_string(K);
          SCOPED_TRACE(N);
          ++Tag;
          EXPECT_FALSE(Exists(Dir.Sub(N + ".w")));
          if (C.Lands) {
            EXPECT_EQ(ReadFile(Dir.Sub(N)), "copy");
            continue;
          }
          if (C.Appears == TThere::File) {
            EXPECT_EQ(ReadFile(Dir.Sub(N)), "user's");
          }
          if (C.Appears == TThere::Folder) {
            struct stat St;
            EXPECT_TRUE(::stat(Dir.Sub(N).c_str(), &St) == 0 && S_ISDIR(St.st_mode));
          }
          ASSERT_LT(Next, Failed.size());
          const TDurableRenames::TFailure& F = Failed[Next++];
          EXPECT_EQ(F.Path, Dir.Sub(N));
          EXPECT_EQ(F.Tag, Tag);
          EXPECT_EQ(F.Err, EEXIST);
          EXPECT_TRUE(F.Appeared);
          EXPECT_FALSE(F.FolderOnly);
        }
      EXPECT_EQ(Next, Failed.size());
    }
}

// One object settles batches of every size one after another, their renames
// shared by the same helper threads: each batch's files all reach their
// names (replacing the previous batch's), none is renamed twice or left
// behind, and a name handed over twice in one batch ends with the later
// copy, whichever sizes came before.
TEST(DurableRenames, BatchesOneAfterAnotherEachRenameEveryFile) {
  for (const std::chrono::microseconds Waited : kRenameThresholds) {
    SCOPED_TRACE("shared out after a rename of " + std::to_string(Waited.count()) + " us");
    testsupport::ScopedTempDir Dir;
    TDurableRenames Batch(1000, int64_t{256} << 20, TDurableRenames::kBatchSpacing, Waited);
    // Files per batch: one share, just over one, a few, and all the threads.
    const int kSizes[] = {3, 5, 13, 40, 2, 200, 9, 33};
    int Round = 0;
    for (const int Files : kSizes) {
      ++Round;
      const std::string V = "v" + std::to_string(Round);
      for (int I = 0; I < Files; ++I) {
        const std::string N = "f" + std::to_string(I);
        const std::string W = Dir.Sub(N + "." + V);
        Batch.Add(Working(W, N + " " + V), W, Dir.Sub(N), 4, true, 0, true);
      }
      // The first name again, last: its later copy wins.
      const std::string Again = Dir.Sub("f0." + V + "b");
      Batch.Add(Working(Again, "f0 " + V + "b"), Again, Dir.Sub("f0"), 4, true, 0, true);
      EXPECT_TRUE(Batch.Flush().empty()) << "batch of " << Files;
      EXPECT_EQ(ReadFile(Dir.Sub("f0")), "f0 " + V + "b") << "batch of " << Files;
      for (int I = 1; I < Files; ++I) {
        const std::string N = "f" + std::to_string(I);
        EXPECT_EQ(ReadFile(Dir.Sub(N)), N + " " + V) << "batch of " << Files;
      }
      for (int I = 0; I < Files; ++I) EXPECT_FALSE(Exists(Dir.Sub("f" + std::to_string(I) + "." + V)));
      EXPECT_FALSE(Exists(Again));
    }
  }
}

// A batch that filled up is settled by the thread; its new names wait for
// the next batch's sync, but not for ever: with no batch and no Flush
// following, the thread makes them durable on its own and rests.
TEST(DurableRenames, SettledNamesReachTheDiskWithoutAFlush) {
  testsupport::ScopedTempDir Dir;
  TDurableRenames Batch(2);
  for (const std::string N : {"a", "b"})
    Batch.Add(Working(Dir.Sub(N + ".w"), N), Dir.Sub(N + ".w"), Dir.Sub(N), 1, true);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Batch.Idle(); }, std::chrono::seconds(60)));
  EXPECT_EQ(ReadFile(Dir.Sub("a")), "a");
  EXPECT_EQ(ReadFile(Dir.Sub("b")), "b");
  // A later Flush still answers at once and sees no failure.
  EXPECT_TRUE(Batch.Flush().empty());
}

// The tags of settled files come back while the rest still settles, each
// once and only when every file handed over with it is in place: not a tag
// with a failed file, nor an untagged file's. With small files the names
// wait for a later sync of the file system; with large ones each folder is
// synced after the renames.
TEST(DurableRenames, TagsComeBackOnceAllTheirFilesAreInPlace) {
  struct TFile {
    std::string Name;  // "gone/..." cannot be renamed: its folder is missing
    uint64_t Tag;
  };
  const std::vector<TFile> Files = {{"a1", 1}, {"b", 2}, {"a2", 1}, {"gone/c", 3},
                                    {"d1", 4}, {"gone/d2", 4}, {"e", 0}, {"f", 5}};
  for (const int64_t Bytes : {int64_t{5}, TDurableRenames::kOwnSyncsFrom}) {
    SCOPED_TRACE(Bytes);
    testsupport::ScopedTempDir Dir;
    TDurableRenames Batch(2);
    for (const TFile& F : Files) {
      const std::string W = Dir.Sub(F.Name.substr(F.Name.rfind('/') + 1) + ".w");
      Batch.Add(Working(W, F.Name), W, Dir.Sub(F.Name), Bytes, true, F.Tag);
    }
    std::vector<uint64_t> Back;
    for (std::vector<uint64_t> Tags = Batch.WaitForDurableTags(); !Tags.empty(); Tags = Batch.WaitForDurableTags())
      for (const uint64_t Tag : Tags) {
        Back.push_back(Tag);
        for (const TFile& F : Files) {
          if (F.Tag == Tag) {
            EXPECT_EQ(ReadFile(Dir.Sub(F.Name)), F.Name) << Tag;
          }
        }
      }
    std::sort(Back.begin(), Back.end());
    EXPECT_EQ(Back, (std::vector<uint64_t>{1, 2, 5}));
    EXPECT_TRUE(Batch.Idle());
    const std::vector<TDurableRenames::TFailure> Failed = Batch.Flush();
    ASSERT_EQ(Failed.size(), 2u);
    EXPECT_EQ(Failed[0].Tag, 3u);
    EXPECT_EQ(Failed[1].Tag, 4u);
    EXPECT_EQ(ReadFile(Dir.Sub("e")), "e");
    EXPECT_TRUE(Batch.WaitForDurableTags().empty());
  }
}

// An open batch handed over early settles on its own: its names appear and
// the thread rests without a Flush; a batch with nothing open stays idle.
TEST(DurableRenames, AnOpenBatchSettlesWhenHandedOver) {
  testsupport::ScopedTempDir Dir;
  TDurableRenames Batch(8);
  Batch.SettleOpenBatch();
  EXPECT_TRUE(Batch.Idle());
  WriteFile(Dir.Sub("b"), "old b");
  for (const std::string N : {"a", "b"})
    Batch.Add(Working(Dir.Sub(N + ".w"), "new " + N), Dir.Sub(N + ".w"), Dir.Sub(N), 5, true, 0, N == "b");
  EXPECT_FALSE(Batch.Idle());
  Batch.SettleOpenBatch();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Batch.Idle(); }, std::chrono::seconds(60)));
  for (const std::string N : {"a", "b"}) {
    EXPECT_EQ(ReadFile(Dir.Sub(N)), "new " + N) << N;
    EXPECT_FALSE(Exists(Dir.Sub(N + ".w"))) << N;
  }
  EXPECT_TRUE(Batch.Flush().empty());
}

// Batches full by their count start a spacing apart: one that fills soon
// after the last waits, growing, until it holds kSpacedBatches times the
// count, holds the bytes of a batch, or is flushed; the first batch never
// waits.
TEST(DurableRenames, BatchesFullByCountStartASpacingApart) {
  testsupport::ScopedTempDir Dir;
  const auto AllIn = [&](int From, int To) {
    for (int I = From; I < To; ++I)
      if (!Exists(Dir.Sub("f" + std::to_string(I)))) return false;
    return true;
  };
  const auto WaitAllIn = [&](int From, int To) {
    for (int N = 0; N < 3000 && !AllIn(From, To); ++N) ::usleep(10000);
    return AllIn(From, To);
  };
  int Next = 0;
  const auto AddFiles = [&](TDurableRenames& Batch, int Count, int64_t Bytes) {
    for (int I = 0; I < Count; ++I, ++Next) {
      const std::string N = "f" + std::to_string(Next);
      Batch.Add(Working(Dir.Sub(N + ".w"), N), Dir.Sub(N + ".w"), Dir.Sub(N), Bytes, true);
    }
  };
  const size_t Grown = 2 * TDurableRenames::kSpacedBatches;
  ASSERT_LE(Grown, TDurableRenames::FilesPerBatch(1u << 30)) << "descriptor limit too low for this test";
  {
    TDurableRenames Batch(2, 1000, std::chrono::hours(1));
    AddFiles(Batch, 2, 1);
    EXPECT_TRUE(WaitAllIn(0, 2));
    // Full by count an hour too early: it grows instead.
    AddFiles(Batch, 2, 1);
    ::usleep(100000);
    EXPECT_FALSE(Exists(Dir.Sub("f2")));
    EXPECT_TRUE(Exists(Dir.Sub("f2.w")));
    AddFiles(Batch, static_cast<int>(Grown) - 3, 1);
    ::usleep(100000);
    EXPECT_FALSE(Exists(Dir.Sub("f3")));
    // The file that makes it kSpacedBatches times as large sends it.
    AddFiles(Batch, 1, 1);
    EXPECT_TRUE(WaitAllIn(2, Next));
    // Bytes do not wait for the spacing.
    const int Big = Next;
    AddFiles(Batch, 1, 1000);
    EXPECT_TRUE(WaitAllIn(Big, Next));
    // A flush settles a batch held back.
    const int Held = Next;
    AddFiles(Batch, 3, 1);
    EXPECT_TRUE(Batch.Flush().empty());
    EXPECT_TRUE(AllIn(Held, Next));
  }
  {
    // No spacing: each full count goes at once.
    TDurableRenames Batch(2, 1000, std::chrono::milliseconds(0));
    const int From = Next;
    AddFiles(Batch, 2, 1);
    EXPECT_TRUE(WaitAllIn(From, Next));
    AddFiles(Batch, 2, 1);
    EXPECT_TRUE(WaitAllIn(From, Next));
  }
  for (int I = 0; I < Next; ++I) EXPECT_FALSE(Exists(Dir.Sub("f" + std::to_string(I) + ".w"))) << I;
}

// Files replaced in batches large enough to share their renames out are
// held across the renames and let go of afterwards: every new file is in
// place and none of the old ones is still open once the object has ended,
// also where the caller's hint was wrong (nothing there to replace, or a
// folder in the way).
TEST(DurableRenames, ReplacedFilesAreLetGoOf) {
  testsupport::ScopedTempDir Dir;
  constexpr int kFiles = 60;
  {
    TDurableRenames Batch(16);
    for (int I = 0; I < kFiles; ++I) {
      const std::string N = "f" + std::to_string(I);
      if (I % 10 != 9) WriteFile(Dir.Sub(N), "old " + N);
      Batch.Add(Working(Dir.Sub(N + ".w"), "new " + N), Dir.Sub(N + ".w"), Dir.Sub(N), 4, true, 0, true);
    }
    ASSERT_EQ(::mkdir(Dir.Sub("dir").c_str(), 0755), 0);
    Batch.Add(Working(Dir.Sub("dir.w"), "file"), Dir.Sub("dir.w"), Dir.Sub("dir"), 4, true, 5, true);
    const std::vector<TDurableRenames::TFailure> Failed = Batch.Flush();
    ASSERT_EQ(Failed.size(), 1u);
    EXPECT_EQ(Failed[0].Tag, 5u);
    for (int I = 0; I < kFiles; ++I) {
      const std::string N = "f" + std::to_string(I);
      EXPECT_EQ(ReadFile(Dir.Sub(N)), "new " + N);
      EXPECT_FALSE(Exists(Dir.Sub(N + ".w")));
    }
  }
  EXPECT_EQ(OpenRemovedFilesUnder(Dir.Path()), 0);
}

TEST(DurableRenames, BatchesFitTheDescriptorLimit) {
  EXPECT_EQ(TDurableRenames::FilesPerBatch(1), 1u);
  EXPECT_LE(TDurableRenames::FilesPerBatch(1u << 30), DescriptorLimit() / 4);
  EXPECT_GE(TDurableRenames::FilesPerBatch(1u << 30), 1u);
}

// Runs of three profiles at once in one process (three instances, each fed
// by copiers faster than the disk's syncs) under a low descriptor limit, as
// an ordinary user's 1,024: their batches together leave room for the
// copiers' next opens, and every file reaches its name.
TEST(DurableRenames, RunsAtOnceShareTheDescriptorLimit) {
  // Also where every file replaces one, held open across its rename.
  for (const bool Replacing : {false, true}) {
    SCOPED_TRACE(Replacing);
    struct rlimit Saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &Saved), 0);
    struct rlimit Low = Saved;
    Low.rlim_cur = 160;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &Low), 0);
    testsupport::ScopedTempDir Dir;
    constexpr int kRuns = 3, kFiles = 300;
    std::atomic<int> OpenFailures{0};
    std::vector<std::vector<TDurableRenames::TFailure>> Failures(kRuns);
    {
      std::vector<std::thread> Copiers;
      for (int R = 0; R < kRuns; ++R)
        Copiers.emplace_back([&, R] {
          TDurableRenames Renames;
          for (int I = 0; I < kFiles; ++I) {
            const std::string Final = Dir.Sub("r" + std::to_string(R) + "-" + std::to_string(I));
            if (Replacing) WriteFile(Final, "old");
            const int Fd = ::open((Final + ".part").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (Fd < 0) {
              OpenFailures += 1;
              continue;
            }
            (void)::write(Fd, "x", 1);
            Renames.Add(PosixFd(Fd), Final + ".part", Final, 1, true, 0, Replacing);
          }
          Failures[R] = Renames.Flush();
        });
      for (std::thread& T : Copiers) T.join();
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &Saved), 0);
    EXPECT_EQ(OpenFailures.load(), 0) << "a copier's open found the descriptors spent";
    for (int R = 0; R < kRuns; ++R) {
      EXPECT_TRUE(Failures[R].empty()) << R;
      for (int I = 0; I < kFiles; I += 37)
        EXPECT_EQ(ReadFile(Dir.Sub("r" + std::to_string(R) + "-" + std::to_string(I))), "x");
    }
    EXPECT_EQ(OpenRemovedFilesUnder(Dir.Path()), 0);
  }
}

}  // namespace
