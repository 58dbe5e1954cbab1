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
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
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

// The contents of every regular file below Root (none when it is missing).
std::set<std::string> ContentsBelow(const std::string& Root) {
  std::set<std::string> Out;
  std::error_code Ec;
  for (auto It = std::filesystem::recursive_directory_iterator(Root, Ec);
       !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec))
    if (It->is_regular_file(Ec) && !It->is_symlink(Ec)) Out.insert(ReadFile(It->path().string()));
  return Out;
}

// Where the link at Path points ("" when it is no link).
std::string LinkTarget(const std::string& Path) {
  char Buf[4096];
  const ssize_t N = ::readlink(Path.c_str(), Buf, sizeof(Buf));
  return N > 0 ? std::string(Buf, static_cast<size_t>(N)) : std::string();
}

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// The profile of a case: an unattended Exact Mirror towards the side the
// removals are made on (OnLeft), or a two-way run, with the road's own
// settings. Two-way, deletions are carried over into the folders for
// deleted files (scaDelete) or else by the road the side's settings give.
// "DELETED" among RoadSettings makes the folders for deleted files
// (deletedL, deletedR below the temporary folder).
std::vector<std::string> ProfileSettings(const testsupport::ScopedTempDir& Temp, const std::string& Road,
                                         const std::vector<std::string>& RoadSettings, bool TwoWay, bool OnLeft) {
  std::vector<std::string> Settings = {"UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"};
  if (TwoWay)
    Settings.insert(Settings.end(), {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft",
                                     Road == "DeletedFilesFolder" ? "/DeletedFileAction=scaDelete"
                                                                  : "/DeletedFileAction=scaDeletePermanently"});
  else
    Settings.insert(Settings.end(), {"/MODE=EXACTMIRROR", OnLeft ? "/RightToLeft" : "/LeftToRight"});
  for (const std::string& S : RoadSettings) {
    if (S != "DELETED") {
      Settings.push_back(S);
      continue;
    }
    for (const char* Side : {"L", "R"}) {
      ::mkdir(Temp.Sub(std::string("deleted") + Side).c_str(), 0755);
      Settings.push_back("/DeletedFilesFolder" + std::string(Side) + "=" + Temp.Sub(std::string("deleted") + Side));
    }
  }
  return Settings;
}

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
  Add("Removals", ProfileSettings(Temp, C.Road, C.Settings, C.TwoWay, C.OnLeft));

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

// A file replaced by a folder from the other side, or a folder by a file:
// only what the listing saw goes, by the profile's road of deleted files. A
// file edited in the meantime, one added into the folder, or a folder on the
// way swapped for a link keeps the item with all it holds (none of it on any
// road), the other side's item is not put in its place, the run names it and
// ends 51; a two-way run keeps both the next time too.
enum class TKindChange { None, Edit, AddIntoFolder, SwapForLink };

struct TKindCase {
  const char* Road;
  std::vector<std::string> Settings;
  bool TwoWay;
  bool OnLeft;          // the item replaced is on the left
  bool FolderReplaced;  // a folder gives way to a file (else a file to a folder)
  TKindChange Change;
  bool ByLink = false;  // the file is a link to a file (it replaces the folder, or a folder it)
};

class KindChangeKeepsChangesRunTest : public programtest::PointedProfileRunTest,
                                      public testing::WithParamInterface<TKindCase> {};

TEST_P(KindChangeKeepsChangesRunTest, WhatChangedStaysAndTheRestTakesTheRoad) {
  const TKindCase& C = GetParam();
  const std::string Dst = C.OnLeft ? L() : R();
  const std::string Src = C.OnLeft ? R() : L();
  const std::string Trash = Temp.Sub("home/.local/share/Trash/files");
  const std::string DeletedHere = Temp.Sub(C.OnLeft ? "deletedL" : "deletedR");
  const std::string Outside = Temp.Sub("outside"), Moved = Temp.Sub("sub.moved");
  ASSERT_EQ(::mkdir(Outside.c_str(), 0755), 0);
  Put(Outside + "/doc", "outside doc", 1600000000);
  const time_t Old = 1600000000, Newer = 1600000600, Edited = 1700000900;
  Add("Kinds", ProfileSettings(Temp, C.Road, C.Settings, C.TwoWay, C.OnLeft));

  // Dst holds what the listing sees and the run replaces: the folder k with
  // k/a and k/sub/b, or the file k.
  const auto PutDst = [&](const std::string& Side) {
    if (C.FolderReplaced) {
      ASSERT_EQ(::mkdir((Side + "/k").c_str(), 0755), 0);
      ASSERT_EQ(::mkdir((Side + "/k/sub").c_str(), 0755), 0);
      Put(Side + "/k/a", "listed a", Old);
      Put(Side + "/k/sub/b", "listed b", Old);
    } else if (C.ByLink) {
      ASSERT_EQ(::symlink((Outside + "/doc").c_str(), (Side + "/k").c_str()), 0);
    } else {
      Put(Side + "/k", "listed file k", Old);
    }
    Put(Side + "/stay", "stay", Old);
  };
  const auto PutSrc = [&](const std::string& Side) {
    if (C.ByLink && C.FolderReplaced) {
      ASSERT_EQ(::symlink((Outside + "/doc").c_str(), (Side + "/k").c_str()), 0);
    } else if (C.FolderReplaced) {
      Put(Side + "/k", "k is a file now", Newer);
    } else {
      ASSERT_EQ(::mkdir((Side + "/k").c_str(), 0755), 0);
      Put(Side + "/k/now", "k is a folder now", Newer);
    }
  };
  const auto HoldsSrcItem = [&](const std::string& Side) {
    if (C.ByLink && C.FolderReplaced) return LinkTarget(Side + "/k") == Outside + "/doc";
    return C.FolderReplaced ? ReadFile(Side + "/k") == "k is a file now"
                            : ReadFile(Side + "/k/now") == "k is a folder now";
  };
  const auto SrcHoldsItsItem = [&] { return HoldsSrcItem(Src); };
  const auto DstHoldsSrcItem = [&] { return HoldsSrcItem(Dst); };
  PutDst(Dst);
  if (C.TwoWay) {
    PutDst(Src);
    ASSERT_EQ(RunX("Kinds").Status, 0) << Log;
    testsupport::RemoveTree(Src + "/k");
  } else {
    Put(Src + "/stay", "stay", Old);
  }
  PutSrc(Src);

  Point = std::make_unique<testsupport::TTestPoint>(Temp.Path(), "BeforeCopy");
  bool Reached = false;
  std::thread Other([&] {
    Reached = Point->Serve([&] {
      switch (C.Change) {
        case TKindChange::None:
          break;
        case TKindChange::Edit:
          Put(Dst + (C.FolderReplaced ? "/k/a" : "/k"), "edited during the run", Edited);
          break;
        case TKindChange::AddIntoFolder:
          Put(Dst + "/k/sub/added", "added during the run", Edited);
          break;
        case TKindChange::SwapForLink:
          EXPECT_EQ(::rename((Dst + "/k/sub").c_str(), Moved.c_str()), 0);
          EXPECT_EQ(::symlink(Outside.c_str(), (Dst + "/k/sub").c_str()), 0);
          break;
      }
    });
  });
  const programtest::TRun T = RunX("Kinds");
  Other.join();
  Point.reset();
  ASSERT_TRUE(Reached) << Log;
  const std::string FirstLog = Log;

  // Whatever went took the profile's road: for good leaves nothing, the
  // trash or the folder for deleted files holds every listed file.
  const std::set<std::string> None;
  const std::set<std::string> Listed = C.FolderReplaced ? std::set<std::string>{"listed a", "listed b"}
                                                        : std::set<std::string>{"listed file k"};
  const bool Kept = C.Change != TKindChange::None;
  const std::string Road = Kept ? "" : C.Road;
  EXPECT_EQ(ContentsBelow(Trash), Road == "Trash" ? Listed : None) << FirstLog;
  EXPECT_EQ(ContentsBelow(DeletedHere), Road == "DeletedFilesFolder" ? Listed : None) << FirstLog;
  EXPECT_EQ(ReadFile(Outside + "/doc"), "outside doc") << FirstLog;
  EXPECT_EQ(ReadFile(Dst + "/stay"), "stay") << FirstLog;
  EXPECT_TRUE(SrcHoldsItsItem()) << FirstLog;
  const std::string Edit = C.Change == TKindChange::Edit ? "edited during the run" : "";
  // The kept item, each of its files as they are now.
  const auto DstKeptItsItem = [&] {
    if (!C.FolderReplaced) return ReadFile(Dst + "/k") == Edit;
    const std::string Sub = Exists(Moved) ? Moved : Dst + "/k/sub";
    return ReadFile(Dst + "/k/a") == (Edit.empty() ? "listed a" : Edit) && ReadFile(Sub + "/b") == "listed b" &&
           (C.Change != TKindChange::AddIntoFolder || ReadFile(Sub + "/added") == "added during the run");
  };
  if (Kept) {
    EXPECT_EQ(T.Status, 51) << FirstLog;
    EXPECT_TRUE(Has(FirstLog, "CONFLICT: /k ")) << FirstLog;
    EXPECT_TRUE(Has(FirstLog, "NOT REPLACED " + Dst + "/k:")) << FirstLog;
    EXPECT_TRUE(DstKeptItsItem()) << FirstLog;
    if (C.Change == TKindChange::SwapForLink) {
      // The swap is undone before the next run.
      ASSERT_EQ(::unlink((Dst + "/k/sub").c_str()), 0);
      ASSERT_EQ(::rename(Moved.c_str(), (Dst + "/k/sub").c_str()), 0);
    }
  } else {
    EXPECT_EQ(T.Status, 0) << FirstLog;
    EXPECT_TRUE(Has(FirstLog, std::string("REPLACED ") + (C.OnLeft ? "L " : "R "))) << FirstLog;
    EXPECT_TRUE(DstHoldsSrcItem()) << FirstLog;
  }

  // The next run: a replacement done stays done, nothing comes back. Two-way
  // an item edited or added is a change on that side too, and both stay; a
  // swap undone left the folder as recorded, and it is replaced now (the
  // mirror makes its destination what the source is now).
  const programtest::TRun Next = RunX("Kinds");
  EXPECT_TRUE(SrcHoldsItsItem()) << FirstLog << Log;
  EXPECT_EQ(ReadFile(Dst + "/stay"), "stay") << Log;
  if (Kept && C.TwoWay && C.Change != TKindChange::SwapForLink) {
    EXPECT_EQ(Next.Status, 51) << FirstLog << Log;
    EXPECT_TRUE(DstKeptItsItem()) << FirstLog << Log;
  } else {
    EXPECT_EQ(Next.Status, 0) << FirstLog << Log;
    EXPECT_TRUE(DstHoldsSrcItem()) << FirstLog << Log;
  }
}

std::vector<TKindCase> KindCases() {
  const std::pair<const char*, std::vector<std::string>> ForGood = {
      "ForGood", {"/DeletedFileAction=scaDeletePermanently", "/RecycleDeletedFiles=No"}};
  const std::pair<const char*, std::vector<std::string>> Trash = {"Trash", {"/RecycleDeletedFiles=Yes"}};
  const std::pair<const char*, std::vector<std::string>> IntoFolder = {
      "DeletedFilesFolder", {"MoveDeletedFilesIntoFolder", "DELETED", "/RecycleDeletedFiles=No"}};
  // Every road where the replacement goes through; each change on one road.
  const std::vector<std::tuple<bool, TKindChange, std::pair<const char*, std::vector<std::string>>>> Rows = {
      {true, TKindChange::None, ForGood},          {true, TKindChange::None, Trash},
      {true, TKindChange::None, IntoFolder},       {true, TKindChange::Edit, ForGood},
      {true, TKindChange::AddIntoFolder, Trash},   {true, TKindChange::SwapForLink, IntoFolder},
      {false, TKindChange::None, ForGood},         {false, TKindChange::None, Trash},
      {false, TKindChange::None, IntoFolder},      {false, TKindChange::Edit, Trash},
  };
  std::vector<TKindCase> Out;
  for (const bool TwoWay : {false, true})
    for (const bool OnLeft : {false, true}) {
      for (const auto& [FolderReplaced, Change, Road] : Rows)
        Out.push_back({Road.first, Road.second, TwoWay, OnLeft, FolderReplaced, Change});
      Out.push_back({Trash.first, Trash.second, TwoWay, OnLeft, true, TKindChange::None, true});
      Out.push_back({ForGood.first, ForGood.second, TwoWay, OnLeft, false, TKindChange::None, true});
    }
  return Out;
}

const char* KindChangeName(TKindChange Change) {
  switch (Change) {
    case TKindChange::None:
      return "Untouched";
    case TKindChange::Edit:
      return "Edited";
    case TKindChange::AddIntoFolder:
      return "AddedInto";
    case TKindChange::SwapForLink:
      break;
  }
  return "SwappedForLink";
}

INSTANTIATE_TEST_SUITE_P(KindChanges, KindChangeKeepsChangesRunTest, testing::ValuesIn(KindCases()),
                         [](const testing::TestParamInfo<TKindCase>& I) {
                           return std::string(I.param.TwoWay ? "TwoWay" : "Mirror") +
                                  (I.param.ByLink ? (I.param.FolderReplaced ? "FolderToLink" : "LinkToFolder")
                                   : I.param.FolderReplaced ? "FolderToFile"
                                                            : "FileToFolder") +
                                  I.param.Road +
                                  KindChangeName(I.param.Change) + (I.param.OnLeft ? "OnLeft" : "OnRight");
                         });

}  // namespace removalkeeps
