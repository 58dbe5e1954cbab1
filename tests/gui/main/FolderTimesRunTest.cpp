// Local profiles made with "ADD" and run with "/RUNX= /S": once a run is
// over, every folder it changed something in (files copied in, removed,
// replaced with an older version kept) has its source folder's time again,
// in an Exact Mirror and in a two-way profile, and the next run changes
// nothing.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/gui/main/LocalProfileRuns.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::WriteFile;

// The folders of each test below the bases ("": the base), deepest last.
const std::vector<std::string> kFolders = {"", "a", "a/b", "a/b/c"};

class FolderTimesRunTest : public LocalProfileRunTest {
 protected:
  // A folder's modification time in nanoseconds (-1: none).
  static int64_t MTime(const std::string& Path) {
    struct stat St {};
    if (::lstat(Path.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) return -1;
    return static_cast<int64_t>(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
  }
  // Gives the folder a time of its own: Seconds after 2021-01-01 and a
  // fraction in the 100 ns steps the run's lists keep.
  static void SetTime(const std::string& Path, int64_t Seconds) {
    const timespec T = {static_cast<time_t>(1609459200 + Seconds), static_cast<long>((Seconds % 9000) * 100 + 1234500)};
    const timespec Times[2] = {T, T};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), Times, AT_SYMLINK_NOFOLLOW), 0) << Path;
  }
  // Every folder of kFolders with a distinct time on Side (Base apart).
  static void SetTimes(const std::string& Side, int64_t Base) {
    for (size_t I = 0; I < kFolders.size(); ++I) SetTime(Side + "/" + kFolders[I], Base + 1000 * static_cast<int64_t>(I));
  }
  // The names and times of everything below Folder.
  static void Snapshot(const std::string& Folder, const std::string& Rel, std::map<std::string, int64_t>& Out) {
    DIR* D = ::opendir(Folder.c_str());
    if (!D) return;
    while (dirent* E = ::readdir(D)) {
      const std::string N = E->d_name;
      if (N == "." || N == "..") continue;
      struct stat St {};
      if (::lstat((Folder + "/" + N).c_str(), &St) != 0) continue;
      Out[Rel + N] = static_cast<int64_t>(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
      if (S_ISDIR(St.st_mode)) Snapshot(Folder + "/" + N, Rel + N + "/", Out);
    }
    ::closedir(D);
  }
  static bool Exists(const std::string& Path) {
    struct stat St {};
    return ::lstat(Path.c_str(), &St) == 0;
  }
  static size_t EntriesIn(const std::string& Folder) {
    std::map<std::string, int64_t> S;
    Snapshot(Folder, "", S);
    return S.size();
  }
  // Every folder of kFolders has the same time on both sides.
  void ExpectTimesFollow(const std::string& When) {
    for (const std::string& F : kFolders)
      EXPECT_EQ(MTime(R() + "/" + F), MTime(L() + "/" + F)) << When << ": " << F << "\n" << Log;
  }
  void Fill() {
    for (const std::string& F : kFolders) ::mkdir((L() + "/" + F).c_str(), 0755);
    for (const std::string& F : kFolders) {
      WriteFile(L() + "/" + F + "/f.txt", "first " + F);
      WriteFile(L() + "/" + F + "/g.txt", "gone later " + F);
    }
  }
  // A folder's status change time in nanoseconds (-1: none): any time set
  // on it, even the one it has, moves it.
  static int64_t CTime(const std::string& Path) {
    struct stat St {};
    if (::lstat(Path.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) return -1;
    return static_cast<int64_t>(St.st_ctim.tv_sec) * 1000000000 + St.st_ctim.tv_nsec;
  }
  // The status change times of kFolders on both sides.
  std::map<std::string, int64_t> FolderCTimes() {
    std::map<std::string, int64_t> Out;
    for (const std::string& F : kFolders) {
      Out["L/" + F] = CTime(L() + "/" + F);
      Out["R/" + F] = CTime(R() + "/" + F);
    }
    return Out;
  }
  // The run changes nothing on either side and ends 0; no folder's status
  // is touched either (no time is set on any).
  void ExpectSecondRunChangesNothing(const std::string& Name) {
    std::map<std::string, int64_t> LeftBefore, RightBefore, LeftAfter, RightAfter;
    Snapshot(L(), "", LeftBefore);
    Snapshot(R(), "", RightBefore);
    const std::map<std::string, int64_t> CTimesBefore = FolderCTimes();
    const TRun T = RunX(Name);
    EXPECT_EQ(T.Status, 0) << T.Err << Log;
    Snapshot(L(), "", LeftAfter);
    Snapshot(R(), "", RightAfter);
    EXPECT_EQ(LeftAfter, LeftBefore) << Log;
    EXPECT_EQ(RightAfter, RightBefore) << Log;
    EXPECT_EQ(FolderCTimes(), CTimesBefore) << Log;
  }
  // Stores the profile Name (Settings and the ones both tests share) and
  // runs it over the filled left side: every folder is made on the right.
  void FirstRunMakesTheFolders(const std::string& Name, std::vector<std::string> Settings) {
    Fill();
    SetTimes(L(), 100);
    Settings.insert(Settings.end(), {"UnattendedDeleteFiles", "UnattendedOverwriteNewer", "KeepMultipleVersions",
                                     "/MaxVersions=5", "/IgnoreSmallTimeDifferences=No"});
    Add(Name, Settings);
    const TRun T = RunX(Name);
    ASSERT_EQ(T.Status, 0) << T.Err << Log;
    ExpectTimesFollow("made");
  }
  // On the left, a replacement in a/b (its older version kept on the
  // right), a deletion in a/b/c and a new file in the base; then Edit's changes, and every folder
  // given a distinct time on both sides before Name runs again.
  template <typename TEdit>
  void SecondRunChanges(const std::string& Name, TEdit Edit) {
    WriteFile(L() + "/a/b/f.txt", "second, longer than the first");
    ASSERT_EQ(::unlink((L() + "/a/b/c/g.txt").c_str()), 0);
    WriteFile(L() + "/top.txt", "a copy into the base");
    Edit();
    SetTimes(L(), 50000);
    SetTimes(R(), 90000);
    Expected.clear();
    for (const std::string& F : kFolders) Expected[F] = {MTime(L() + "/" + F), MTime(R() + "/" + F)};
    const size_t VersionsBefore = EntriesIn(R() + "/a/b");
    const TRun T = RunX(Name);
    ASSERT_EQ(T.Status, 0) << T.Err << Log;
    EXPECT_EQ(testsupport::ReadFile(R() + "/a/b/f.txt"), "second, longer than the first");
    EXPECT_FALSE(Exists(R() + "/a/b/c/g.txt")) << Log;
    EXPECT_GT(EntriesIn(R() + "/a/b"), VersionsBefore) << "no older version kept\n" << Log;
    ExpectTimesFollow("changed");
  }
  // The times of kFolders (left, right) just before the second run.
  std::map<std::string, std::pair<int64_t, int64_t>> Expected;
};

// An Exact Mirror: folders made by the first run, and folders the second
// run copies into, removes from and keeps older versions in, all end with
// the left folder's time.
TEST_F(FolderTimesRunTest, AMirrorLeavesEveryFolderWithItsSourcesTime) {
  FirstRunMakesTheFolders("M", {"/MODE=EXACTMIRROR", "LeftToRight"});
  // Also a copy into a, and a file only the right side has in a/b/c.
  SecondRunChanges("M", [&] {
    WriteFile(L() + "/a/new.txt", "new");
    WriteFile(R() + "/a/b/c/extra.txt", "only on the right");
  });
  EXPECT_FALSE(Exists(R() + "/a/b/c/extra.txt")) << Log;
  EXPECT_TRUE(Exists(R() + "/a/new.txt")) << Log;
  for (const std::string& F : kFolders) EXPECT_EQ(MTime(R() + "/" + F), Expected[F].first) << F;
  ExpectSecondRunChangesNothing("M");
}

// A two-way profile: a side the run changed takes the other side's time,
// whichever way the changes went.
TEST_F(FolderTimesRunTest, ATwoWayRunLeavesEveryPairWithItsSourcesTime) {
  FirstRunMakesTheFolders("Two", {"/MODE=LODESTATE", "LeftToRight", "RightToLeft",
                                  "/DeletedFileAction=scaDeletePermanently"});
  // Also a new file in a on the right, which goes left.
  SecondRunChanges("Two", [&] { WriteFile(R() + "/a/r.txt", "from the right"); });
  EXPECT_TRUE(Exists(L() + "/a/r.txt")) << Log;
  // Each pair has the time of the side the changes came from.
  EXPECT_EQ(MTime(R()), Expected[""].first);
  EXPECT_EQ(MTime(L() + "/a"), Expected["a"].second);
  EXPECT_EQ(MTime(R() + "/a/b"), Expected["a/b"].first);
  EXPECT_EQ(MTime(R() + "/a/b/c"), Expected["a/b/c"].first);
  ExpectSecondRunChangesNothing("Two");
}

}  // namespace
