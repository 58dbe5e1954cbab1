// Compared-list rows for the tests of the decision passes, the move search
// and the preview, and a preparation that records its progress and tree rows.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

namespace preptest {

inline constexpr int64_t kSecond = 10000000;     // 100 ns units
inline constexpr int64_t kTime = 132000000000000000;  // 2019

struct RowSpec {
  std::string Folder;  // "" or "/a/b"
  std::string Name;
  char Sides = 'B';    // 'L', 'R' or 'B' (both); 'N' neither
  TCopyMode Action = cmNot;
  int64_t Size = 10;
  int64_t Time = kTime;
  bool Folder_ = false;
};

inline std::unique_ptr<TFileListEntry> MakeRow(const RowSpec& S) {
  auto R = std::make_unique<TFileListEntry>();
  R->SetFolderAnsi(S.Folder);
  R->SetFileNameAnsi(S.Name);
  R->CalcFolderLevel();
  const bool L = S.Sides == 'L' || S.Sides == 'B';
  const bool Rt = S.Sides == 'R' || S.Sides == 'B';
  R->SetExistsLeft(L);
  R->SetExistsRight(Rt);
  R->SetLeftDataPresent(L);
  R->SetRightDataPresent(Rt);
  R->LeftSize = L ? S.Size : -1;
  R->RightSize = Rt ? S.Size : -1;
  R->LeftTime = L ? S.Time : 0;
  R->RightTime = Rt ? S.Time : 0;
  if (S.Folder_) {
    R->SetLeftIsFolder(L);
    R->SetRightIsFolder(Rt);
    R->LeftSize = R->RightSize = 0;
  }
  R->Action = R->DefaultAction = S.Action;
  return R;
}

// A preparation that records the progress texts and the tree rows.
class RecordingPrep : public TestPrep {
 public:
  using TestPrep::TestPrep;
  void PassProgressStart(const WideString& Text, int64_t, const WideString& Button) override {
    ProgressTexts.push_back(WideToUtf8(Text) + "|" + WideToUtf8(Button));
  }
  void PassProgressPosition(int64_t) override { ++Positions; }
  bool PassProgressSkipped() override { return Skip; }
  void AddPreviewTreeItem(int32_t Row, TFileListEntry& Entry, bool, bool) override {
    TreeRows.push_back(std::to_string(Row) + ":" + std::string(Entry.GetFileNameRaw()));
  }
  bool ShowUnaffectedFiles() override { return ShowUnaffected; }
  bool ShowFilesToDelete() override { return ShowDeletions; }

  // Replaces the compared list by Specs.
  void SetRows(const std::vector<RowSpec>& Specs) {
    CompareList = std::make_unique<TCompareList>();
    for (const auto& S : Specs) CompareList->push_back(MakeRow(S));
  }
  TFileListEntry& Row(size_t I) { return *(*CompareList)[I]; }
  // Gives every file row a file on each side it exists on, under a left
  // and a right folder of its own: Size bytes of 'c' (so rows of one size
  // hold one content), or Contents when given for that row index and side
  // ('L' or 'R'). Sizes over 1 MiB are not written.
  void PutOnDisk(const std::map<std::pair<size_t, char>, std::string>& Contents = {}) {
    disk_ = std::make_unique<testsupport::ScopedTempDir>();
    const std::string Left = disk_->Sub("left"), Right = disk_->Sub("right");
    for (size_t I = 0; I < CompareList->size(); ++I) {
      TFileListEntry& R = Row(I);
      R.SetBaseFolders(Left, Right);
      if (R.LeftIsFolder() || R.RightIsFolder()) continue;
      for (const char Side : {'L', 'R'}) {
        const bool There = Side == 'L' ? R.ExistsLeft() : R.ExistsRight();
        const int64_t Size = Side == 'L' ? R.LeftSize : R.RightSize;
        if (!There || Size < 0 || Size > (1 << 20)) continue;
        const std::string Folder = (Side == 'L' ? Left : Right) + R.GetFolderAnsi();
        EXPECT_EQ(std::system(("mkdir -p '" + Folder + "'").c_str()), 0);
        const auto It = Contents.find({I, Side});
        testsupport::WriteFile(Folder + "/" + std::string(R.GetFileNameRaw()),
                               It != Contents.end() ? It->second : std::string(static_cast<size_t>(Size), 'c'));
      }
    }
  }

  std::vector<std::string> ProgressTexts;
  std::vector<std::string> TreeRows;
  int32_t Positions = 0;
  bool Skip = false;
  bool ShowUnaffected = false;
  bool ShowDeletions = true;

 private:
  std::unique_ptr<testsupport::ScopedTempDir> disk_;
};

}  // namespace preptest
