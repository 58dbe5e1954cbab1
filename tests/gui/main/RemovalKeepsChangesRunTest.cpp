// A removal never takes away what changed since the listing: between the
// listing and the first change (the BeforeCopy test point) the item to be
// removed is edited, a file is added into a folder to be removed, or the
// folder holding the item is swapped for a link. Whatever the road of
// deleted files (for good, trash, folder for deleted files, older
// versions), in mirrors and two-way runs, both directions: the edited or
// added item stays, the run names it (and ends 51 where a file is kept), the removals nobody
// touched are done, and the next run neither brings back a carried deletion
// nor loses the kept item.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/main/LocalProfileRuns.h"
#include "tests/support/TestPoint.h"

namespace removalkeeps {

using testsupport::ReadFile;
using testsupport::WriteFile;

void Put(const std::string& Path, const std::string& Text, time_t When) {
  WriteFile(Path, Text);
  const timespec Times[2] = {{When, 0}, {When, 0}};
  ::utimensat(AT_FDCWD, Path.c_str(), Times, AT_SYMLINK_NOFOLLOW);
}

bool Exists(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0;
}

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

enum class TChange { Edit, AddIntoFolder, SwapForLink };

struct TRemovalCase {
  const char* Road;
  std::vector<std::string> Settings;
  bool TwoWay;
  bool OnLeft;  // the removals are made on the left side
  TChange Change;
};

class RemovalKeepsChangesRunTest : public programtest::PointedProfileRunTest,
                                   public testing::WithParamInterface<TRemovalCase> {};

TEST_P(RemovalKeepsChangesRunTest, WhatChangedStaysAndIsNamed) {
  const TRemovalCase& C = GetParam();
  const std::string Dst = C.OnLeft ? L() : R();
  const std::string Src = C.OnLeft ? R() : L();
  const time_t Old = 1600000000, Edited = 1700000900;
  const std::string Outside = Temp.Sub("outside");
  ::mkdir(Outside.c_str(), 0755);
  Put(Outside + "/doc", "outside doc", Old);
  std::vector<std::string> Settings = {"UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"};
  // Two-way, deletions are carried over into the folders for deleted files
  // (scaDelete) or else by the road the side's settings give.
  const bool IntoFolder = std::string(C.Road) == "DeletedFilesFolder";
  if (C.TwoWay)
    Settings.insert(Settings.end(), {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft",
                                     IntoFolder ? "/DeletedFileAction=scaDelete"
                                                : "/DeletedFileAction=scaDeletePermanently"});
  else
    Settings.insert(Settings.end(), {"/MODE=EXACTMIRROR", C.OnLeft ? "/RightToLeft" : "/LeftToRight"});
  for (const std::string& S : C.Settings) {
    if (S != "DELETED") {
      Settings.push_back(S);
      continue;
    }
    for (const char* Side : {"L", "R"}) {
      ::mkdir(Temp.Sub(std::string("deleted") + Side).c_str(), 0755);
      Settings.push_back("/DeletedFilesFolder" + std::string(Side) + "=" + Temp.Sub(std::string("deleted") + Side));
    }
  }
  Add("Removals", Settings);

  // keep/doc: the item changed; gone/x: a removal nobody touches; dir/: a
  // folder removed with its file; other/stay stays everywhere.
  for (const std::string& Side : {Src, Dst}) {
    if (!C.TwoWay && Side == Src) {
      ::mkdir((Side + "/other").c_str(), 0755);
      Put(Side + "/other/stay", "stay", Old);
      continue;
    }
    for (const char* Sub : {"/keep", "/gone", "/dir", "/other"}) ::mkdir((Side + Sub).c_str(), 0755);
    Put(Side + "/keep/doc", "listed doc", Old);
    Put(Side + "/gone/x", "gone", Old);
    Put(Side + "/dir/old", "old", Old);
    Put(Side + "/other/stay", "stay", Old);
  }
  if (C.TwoWay) {
    ASSERT_EQ(RunX("Removals").Status, 0) << Log;
    // The user removes them on the other side; the run carries that over.
    ASSERT_EQ(::unlink((Src + "/keep/doc").c_str()), 0);
    ASSERT_EQ(::unlink((Src + "/gone/x").c_str()), 0);
    ASSERT_EQ(::unlink((Src + "/dir/old").c_str()), 0);
    ASSERT_EQ(::rmdir((Src + "/dir").c_str()), 0);
    // The folders changed as a later second would show them.
    for (const std::string& F : {Src, Src + "/keep", Src + "/gone"}) {
      const timespec Times[2] = {{Old + 60, 0}, {Old + 60, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, F.c_str(), Times, 0), 0);
    }
  }

  Point = std::make_unique<testsupport::TTestPoint>(Temp.Path(), "BeforeCopy");
  bool Reached = false;
  std::thread Other([&] {
    Reached = Point->Serve([&] {
      switch (C.Change) {
        case TChange::Edit:
          Put(Dst + "/keep/doc", "edited during the run", Edited);
          break;
        case TChange::AddIntoFolder:
          Put(Dst + "/dir/added", "added during the run", Edited);
          break;
        case TChange::SwapForLink:
          EXPECT_EQ(::rename((Dst + "/keep").c_str(), (Dst + "/keep.moved").c_str()), 0);
          EXPECT_EQ(::symlink(Outside.c_str(), (Dst + "/keep").c_str()), 0);
          break;
      }
    });
  });
  const programtest::TRun T = RunX("Removals");
  Other.join();
  Point.reset();
  ASSERT_TRUE(Reached) << Log;
  const std::string FirstLog = Log;

  // A folder that stays because something is in it is named; it is not
  // counted as a failure (a folder also stays for the items the run leaves
  // alone on purpose, such as older versions).
  if (C.Change != TChange::AddIntoFolder) {
    EXPECT_EQ(T.Status, 51) << FirstLog;
  }
  EXPECT_FALSE(Exists(Dst + "/gone/x")) << FirstLog;
  EXPECT_EQ(ReadFile(Outside + "/doc"), "outside doc") << FirstLog;
  switch (C.Change) {
    case TChange::Edit:
      EXPECT_EQ(ReadFile(Dst + "/keep/doc"), "edited during the run") << FirstLog;
      EXPECT_TRUE(Has(FirstLog, "CONFLICT: ")) << FirstLog;
      EXPECT_TRUE(Has(FirstLog, "/keep/doc")) << FirstLog;
      break;
    case TChange::AddIntoFolder:
      EXPECT_EQ(ReadFile(Dst + "/dir/added"), "added during the run") << FirstLog;
      EXPECT_TRUE(Has(FirstLog, "Folder not deleted " + Dst + "/dir (")) << FirstLog;
      break;
    case TChange::SwapForLink:
      EXPECT_EQ(ReadFile(Dst + "/keep.moved/doc"), "listed doc") << FirstLog;
      EXPECT_TRUE(Has(FirstLog, Dst + "/keep")) << FirstLog;
      // The swap is undone before the next run.
      ASSERT_EQ(::unlink((Dst + "/keep").c_str()), 0);
      ASSERT_EQ(::rename((Dst + "/keep.moved").c_str(), (Dst + "/keep").c_str()), 0);
      break;
  }

  // The next run: the carried deletion stays carried, and in a two-way run
  // the item kept is brought to the other side, not lost.
  (void)RunX("Removals");
  EXPECT_FALSE(Exists(Dst + "/gone/x")) << Log;
  EXPECT_FALSE(Exists(Src + "/gone/x")) << Log;
  EXPECT_EQ(ReadFile(Outside + "/doc"), "outside doc") << Log;
  if (C.TwoWay) {
    if (C.Change == TChange::Edit) {
      EXPECT_EQ(ReadFile(Dst + "/keep/doc"), "edited during the run") << FirstLog << Log;
      EXPECT_EQ(ReadFile(Src + "/keep/doc"), "edited during the run") << FirstLog << Log;
    }
    if (C.Change == TChange::AddIntoFolder) {
      EXPECT_EQ(ReadFile(Dst + "/dir/added"), "added during the run") << FirstLog << Log;
      EXPECT_EQ(ReadFile(Src + "/dir/added"), "added during the run") << FirstLog << Log;
    }
  }
}

std::vector<TRemovalCase> Cases() {
  const std::vector<std::pair<const char*, std::vector<std::string>>> Roads = {
      {"ForGood", {"/DeletedFileAction=scaDeletePermanently", "/RecycleDeletedFiles=No"}},
      {"Trash", {"/RecycleDeletedFiles=Yes"}},
      {"DeletedFilesFolder", {"MoveDeletedFilesIntoFolder", "DELETED"}},
      {"Versions", {"KeepMultipleVersions", "/MaxVersions=5"}},
  };
  std::vector<TRemovalCase> Out;
  for (const bool TwoWay : {false, true})
    for (const bool OnLeft : {false, true})
      for (const auto& [Road, Settings] : Roads)
        for (const TChange Change : {TChange::Edit, TChange::AddIntoFolder, TChange::SwapForLink})
          Out.push_back({Road, Settings, TwoWay, OnLeft, Change});
  return Out;
}

INSTANTIATE_TEST_SUITE_P(Roads, RemovalKeepsChangesRunTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TRemovalCase>& I) {
                           const char* Change = I.param.Change == TChange::Edit            ? "Edited"
                                                : I.param.Change == TChange::AddIntoFolder ? "AddedInto"
                                                                                           : "SwappedForLink";
                           return std::string(I.param.TwoWay ? "TwoWay" : "Mirror") + I.param.Road + Change +
                                  (I.param.OnLeft ? "OnLeft" : "OnRight");
                         });

}  // namespace removalkeeps
