// The copy loop's entry actions on small trees: links made under a working
// name, hard links to group members already copied, case changes, deletions
// with their permission, moves, attributes, and the folder actions.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/database/SyncIBODatabase.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_folders.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFile;
using testsupport::ScopedTempDir;
using testsupport::WriteFile;

namespace {

WideString W(const std::string& S) { return Utf8ToWide(S); }

bool Exists(const std::string& Path) {
  struct stat St{};
  return ::lstat(Path.c_str(), &St) == 0;
}

ino_t Inode(const std::string& Path) {
  struct stat St{};
  return ::lstat(Path.c_str(), &St) == 0 ? St.st_ino : 0;
}

// Names in Folder that end in ".$$$" (working names left behind).
std::vector<std::string> WorkingNames(const std::string& Folder) {
  std::vector<std::string> Found;
  if (DIR* D = ::opendir(Folder.c_str())) {
    while (dirent* E = ::readdir(D)) {
      const std::string N = E->d_name;
      if (N.size() > 4 && N.compare(N.size() - 4, 4, ".$$$") == 0) Found.push_back(N);
    }
    ::closedir(D);
  }
  return Found;
}

void SetMTime(const std::string& Path, time_t Seconds) {
  const timespec Times[2] = {{Seconds, 0}, {Seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), Times, AT_SYMLINK_NOFOLLOW), 0);
}

int64_t FileTimeOf(const std::string& Path) {
  int64_t Time = 0;
  (void)GetFileSizeW(W(Path), &Time);
  return Time;
}

// A run over left/ and right/ with its log open; entries are made in its
// compared list.
class RunEntryActions : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
    ::mkdir(L().c_str(), 0700);
    ::mkdir(R().c_str(), 0700);
    Run.LeftPath = W(L());
    Run.RightPath = W(R());
    Run.CompareList = std::make_unique<TCompareList>();
    Run.LeftFoldersToRemove = std::make_unique<TElWideStrings>();
    Run.RightFoldersToRemove = std::make_unique<TElWideStrings>();
    State.Results = &Run.CopyResults;
  }
  void TearDown() override {
    (void)RunLog().Close();
    RunLogOpen() = false;
  }
  std::string L() const { return Dir.Sub("left"); }
  std::string R() const { return Dir.Sub("right"); }
  std::string Log() {
    (void)RunLog().Close();
    const std::string Text = ReadFile(Dir.Sub("run.log"));
    (void)RunLog().Append(Dir.Sub("run.log"));
    return Text;
  }
  // An entry of Folder ("" or "/a") and Name on the sides in Sides ('L',
  // 'R', 'B'), planned Action; the state's paths point at it.
  TFileListEntry& Entry(const std::string& Folder, const std::string& Name, char Sides, TCopyMode Action,
                        bool IsFolder = false) {
    std::unique_ptr<TFileListEntry> E(TFileListEntry::New(Name));
    E->SetBaseFolders(L(), R());
    E->SetFolderAnsi(Folder);
    E->SetExistsLeft(Sides != 'R');
    E->SetExistsRight(Sides != 'L');
    E->SetLeftDataPresent(Sides != 'R');
    E->SetRightDataPresent(Sides != 'L');
    E->SetLeftIsFolder(IsFolder && Sides != 'R');
    E->SetRightIsFolder(IsFolder && Sides != 'L');
    E->Action = E->DefaultAction = Action;
    const std::string Rel = Folder + "/" + Name;
    E->LeftTime = FileTimeOf(L() + Rel);
    E->RightTime = FileTimeOf(R() + Rel);
    E->LeftSize = E->RightSize = IsFolder ? 0 : 1;
    Run.CompareList->push_back(std::move(E));
    State.EntryIndex = static_cast<int32_t>(Run.CompareList->size() - 1);
    State.CurrentAction = Action;
    State.RelativePath = W(Rel);
    State.SourcePath = State.LeftPath = W(L() + Rel);
    State.DestPath = State.RightPath = W(R() + Rel);
    State.DestFolderPath = W(R() + Folder);
    State.EntryResult = 0;
    return *Run.CompareList->back();
  }
  void Target(const std::string& Rel) {
    State.TargetRelativePath = W(Rel);
    State.TargetLeftPath = W(L() + Rel);
    State.TargetRightPath = W(R() + Rel);
  }

  ScopedTempDir Dir;
  TestPrep Run{nullptr};
  tSyncProfileRun::CopyPhaseState State;
};

}  // namespace

TEST_F(RunEntryActions, SymbolicLinkReplacesTheDestinationInOneStep) {
  ASSERT_EQ(::symlink("../target text", L().append("/link").c_str()), 0);
  WriteFile(R() + "/link", "a file that stood here");
  int32_t Folders = 0;
  EXPECT_EQ(Run.CopySymlink(State, W(L() + "/link"), W(R() + "/sub/link"), W(R() + "/sub"), false, true, Folders), 0);
  EXPECT_EQ(Folders, 1);
  EXPECT_EQ(Run.CopySymlink(State, W(L() + "/link"), W(R() + "/link"), W(R()), true, true, Folders), 0);
  char Text[64] = {};
  ASSERT_GT(::readlink((R() + "/link").c_str(), Text, sizeof Text - 1), 0);
  EXPECT_STREQ(Text, "../target text");
  ASSERT_GT(::readlink((R() + "/sub/link").c_str(), Text, sizeof Text - 1), 0);
  EXPECT_TRUE(WorkingNames(R()).empty());
  EXPECT_TRUE(WorkingNames(R() + "/sub").empty());

  // Not a link (no link text): 3, the error line, nothing made.
  WriteFile(L() + "/plain", "x");
  EXPECT_EQ(Run.CopySymlink(State, W(L() + "/plain"), W(R() + "/plain"), W(R()), false, true, Folders), 3);
  EXPECT_FALSE(Exists(R() + "/plain"));
  // A folder at the destination is never replaced by the link.
  ::mkdir((R() + "/dir").c_str(), 0700);
  WriteFile(R() + "/dir/kept", "k");
  EXPECT_NE(Run.CopySymlink(State, W(L() + "/link"), W(R() + "/dir"), W(R()), true, true, Folders), 0);
  EXPECT_EQ(ReadFile(R() + "/dir/kept"), "k");
  EXPECT_TRUE(WorkingNames(R()).empty());
  const std::string Text2 = Log();
  EXPECT_NE(Text2.find("Error copying symlink (no link destination) from " + L() + "/plain\n to " + R() +
                       "/plain (" + R() + ")\nlink dest="),
            std::string::npos)
      << Text2;
  EXPECT_NE(Text2.find(" copying the symlink."), std::string::npos) << Text2;
}

// A link placed where the plan saw nothing never replaces an item that
// appeared there since the listing: the item keeps its content, the working
// name goes, and the link is not made.
TEST_F(RunEntryActions, ALinkNeverReplacesAnItemThatAppearedWhereThePlanSawNone) {
  ASSERT_EQ(::symlink("target", L().append("/link").c_str()), 0);
  WriteFile(L() + "/a", "same");
  ASSERT_EQ(::link((L() + "/a").c_str(), (L() + "/b").c_str()), 0);
  SetMTime(L() + "/a", 1600000000);
  TFileListEntry& A = Entry("", "a", 'L', cmLeftToRight);
  TFileListEntry& B = Entry("", "b", 'L', cmLeftToRight);
  for (TFileListEntry* E : {&A, &B}) {
    E->LeftSize = 4;
    Run.LeftHardLinks.emplace(std::make_pair(uint64_t{1}, uint64_t{7}), E);
  }
  WriteFile(R() + "/a", "same");
  SetMTime(R() + "/a", 1600000000);
  A.PerformedAction = cmLeftToRight;
  struct TCase {
    const char* Name;
    std::function<bool()> Place;  // true when the link was made
  };
  int32_t Folders = 0;
  const TCase Cases[] = {
      {"link",
       [&] { return Run.CopySymlink(State, W(L() + "/link"), W(R() + "/link"), W(R()), false, true, Folders) == 0; }},
      {"b", [&] { return Run.ProcessHardLink(W(L() + "/b"), W(R() + "/b"), false, false, B); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Dest = R() + "/" + C.Name;
    WriteFile(Dest, "the user's");
    EXPECT_FALSE(C.Place());
    EXPECT_EQ(ReadFile(Dest), "the user's");
    EXPECT_NE(Inode(Dest), Inode(R() + "/a"));
    EXPECT_TRUE(WorkingNames(R()).empty());
  }
  EXPECT_NE(Log().find("Symlink not copied: an item appeared at " + R() + "/link meanwhile and was left as it is."),
            std::string::npos)
      << Log();
}

TEST_F(RunEntryActions, HardLinkGroupMembersAreLinkedNotCopied) {
  // Three left names of one inode, all new on the right; a fourth member's
  // right copy has another time.
  WriteFile(L() + "/a", "same");
  ASSERT_EQ(::link((L() + "/a").c_str(), (L() + "/b").c_str()), 0);
  ASSERT_EQ(::link((L() + "/a").c_str(), (L() + "/c").c_str()), 0);
  SetMTime(L() + "/a", 1600000000);
  TFileListEntry& A = Entry("", "a", 'L', cmLeftToRight);
  TFileListEntry& B = Entry("", "b", 'L', cmLeftToRight);
  TFileListEntry& C = Entry("", "c", 'L', cmLeftToRight);
  for (TFileListEntry* E : {&A, &B, &C}) {
    E->LeftSize = 4;
    Run.LeftHardLinks.emplace(std::make_pair(uint64_t{1}, uint64_t{7}), E);
  }
  // Nothing copied yet: no member qualifies.
  EXPECT_FALSE(Run.ProcessHardLink(W(L() + "/a"), W(R() + "/a"), false, false, A));
  // The first one copied (same size and time): the others become links to it.
  WriteFile(R() + "/a", "same");
  SetMTime(R() + "/a", 1600000000);
  A.PerformedAction = cmLeftToRight;
  EXPECT_TRUE(Run.ProcessHardLink(W(L() + "/b"), W(R() + "/b"), false, false, B));
  WriteFile(R() + "/c", "old content");  // replaced by the link
  EXPECT_TRUE(Run.ProcessHardLink(W(L() + "/c"), W(R() + "/c"), true, false, C));
  EXPECT_EQ(Inode(R() + "/b"), Inode(R() + "/a"));
  EXPECT_EQ(Inode(R() + "/c"), Inode(R() + "/a"));
  EXPECT_TRUE(WorkingNames(R()).empty());
  // A member whose right copy has another time is no link target.
  SetMTime(R() + "/a", 1600000100);
  SetMTime(R() + "/b", 1600000100);
  ::unlink((R() + "/c").c_str());
  EXPECT_FALSE(Run.ProcessHardLink(W(L() + "/c"), W(R() + "/c"), false, false, C));
  EXPECT_FALSE(Exists(R() + "/c"));
  // An entry of no group: false at once.
  TFileListEntry& D = Entry("", "d", 'L', cmLeftToRight);
  EXPECT_FALSE(Run.ProcessHardLink(W(L() + "/d"), W(R() + "/d"), false, false, D));
  EXPECT_NE(Log().find("Hard linked " + R() + "/b to " + R() + "/a"), std::string::npos);
}

TEST_F(RunEntryActions, CaseChangeStaysInItsFolderAndNeverReplaces) {
  ::mkdir((L() + "/sub").c_str(), 0700);
  ::mkdir((R() + "/sub").c_str(), 0700);
  WriteFile(L() + "/sub/report.txt", "left");
  WriteFile(R() + "/sub/REPORT.txt", "right");
  Run.LeftToRight = true;
  TFileListEntry& E = Entry("/sub", "report.txt", 'B', cmAdjustCase);
  E.SetStoredNameAnsi("REPORT.txt");
  Run.PostTransferActions(State, E, false);
  EXPECT_EQ(State.EntryResult, 0);
  EXPECT_EQ(ReadFile(R() + "/sub/report.txt"), "right");
  EXPECT_FALSE(Exists(R() + "/sub/REPORT.txt"));
  EXPECT_FALSE(Exists(R() + "/subreport.txt"));
  EXPECT_TRUE(WorkingNames(R() + "/sub").empty());

  // Both spellings exist (case-sensitive names): 183, both files untouched.
  WriteFile(R() + "/sub/Notes", "upper");
  WriteFile(R() + "/sub/notes", "lower");
  TFileListEntry& N = Entry("/sub", "notes", 'B', cmAdjustCase);
  N.SetStoredNameAnsi("Notes");
  Run.PostTransferActions(State, N, false);
  EXPECT_EQ(State.EntryResult, 183);
  EXPECT_EQ(ReadFile(R() + "/sub/Notes"), "upper");
  EXPECT_EQ(ReadFile(R() + "/sub/notes"), "lower");
  EXPECT_TRUE(WorkingNames(R() + "/sub").empty());

  // Right to left: the left item takes the case of the left path through a
  // working name and comes back whole.
  Run.LeftToRight = false;
  WriteFile(L() + "/sub/Mixed.txt", "m");
  TFileListEntry& M = Entry("/sub", "Mixed.txt", 'B', cmAdjustCase);
  Run.PostTransferActions(State, M, false);
  EXPECT_EQ(State.EntryResult, 0);
  EXPECT_EQ(ReadFile(L() + "/sub/Mixed.txt"), "m");
  EXPECT_TRUE(WorkingNames(L() + "/sub").empty());
}

TEST_F(RunEntryActions, DeletionPermissionAndRetryPass) {
  struct Case {
    const char* Name;
    bool KeepVersions;
    bool Allowed;       // the remembered (unattended) answer for deletions
    bool OnlyVersions;  // mark bit 0
    int64_t Result;
    bool RightGone;
  };
  const Case Cases[] = {
      {"asked-no", false, false, false, 218, false},
      {"asked-yes", false, true, false, 0, true},
      // No question with versioning, but the permission still applies.
      {"versions-no", true, false, false, 218, false},
      {"versions-yes", true, true, false, 0, true},
      // Only older versions affected: the file itself stays.
      {"only-versions", false, false, true, 0, false},
  };
  Run.LeftToRight = true;
  Run.RightToLeft = false;
  Run.Unattended = true;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteFile(R() + "/" + C.Name, "r");
    Run.KeepMultipleVersions = C.KeepVersions;
    Run.QuestionDecided.fill(true);
    Run.QuestionAllowed.fill(C.Allowed);
    TFileListEntry& E = Entry("", C.Name, 'R', cmDelete);
    if (C.OnlyVersions) E.AddMarks(mkAlternatesDeleted);
    Run.PostTransferActions(State, E, false);
    EXPECT_EQ(State.EntryResult, C.Result);
    EXPECT_EQ(!Exists(R() + "/" + C.Name), C.RightGone);
  }
  EXPECT_NE(Log().find("File not deleted: R " + R() + "/versions-no"), std::string::npos);

  // Two-way: the retry pass does not delete the left file again.
  Run.RightToLeft = true;
  Run.KeepMultipleVersions = false;
  Run.QuestionAllowed.fill(true);
  WriteFile(L() + "/both", "l");
  TFileListEntry& Both = Entry("", "both", 'L', cmDelete);
  Run.PostTransferActions(State, Both, true);
  EXPECT_TRUE(Exists(L() + "/both"));
  Run.PostTransferActions(State, Both, false);
  EXPECT_EQ(State.EntryResult, 0);
  EXPECT_FALSE(Exists(L() + "/both"));
  EXPECT_EQ(Run.CopyResults.DeletedOnLeft, 1);
}

TEST_F(RunEntryActions, MovesOnTheSideWhereTheFileStayed) {
  Run.LeftToRight = true;
  Run.RightToLeft = true;
  // Moved on the left: the right copy follows.
  ::mkdir((L() + "/new").c_str(), 0700);
  WriteFile(L() + "/new/m.txt", "m");
  WriteFile(R() + "/m.txt", "m");
  TFileListEntry& M = Entry("", "m.txt", 'R', cmMove);
  M.SetMoveOnLeft(true);
  M.SetRemarkAnsi("/new");
  Run.MoveDoneInSweep = false;
  Run.PostTransferActions(State, M, false);
  EXPECT_EQ(State.EntryResult, 0);
  EXPECT_EQ(ReadFile(R() + "/new/m.txt"), "m");
  EXPECT_TRUE(Run.MoveDoneInSweep);

  // Both files are still at their old places: neither side moves, 2.
  WriteFile(L() + "/stay.txt", "s");
  WriteFile(R() + "/stay.txt", "s");
  TFileListEntry& S = Entry("", "stay.txt", 'B', cmMove);
  S.SetMoveOnLeft(true);
  S.SetRemarkAnsi("/elsewhere");
  Run.PostTransferActions(State, S, false);
  EXPECT_EQ(State.EntryResult, 2);
  EXPECT_TRUE(Run.MoveBlockedInSweep);
  EXPECT_TRUE(Exists(L() + "/stay.txt"));
  EXPECT_TRUE(Exists(R() + "/stay.txt"));

  // Renamed on the right: the left file takes the new name.
  WriteFile(L() + "/old.txt", "o");
  WriteFile(R() + "/new.txt", "o");
  TFileListEntry& N = Entry("", "old.txt", 'L', cmRename);
  N.SetMoveOnLeft(true);
  N.SetRemarkAnsi("new.txt");
  Run.PostTransferActions(State, N, false);
  EXPECT_EQ(State.EntryResult, 0);
  EXPECT_EQ(ReadFile(L() + "/new.txt"), "o");
  EXPECT_FALSE(Exists(L() + "/old.txt"));
}

TEST_F(RunEntryActions, AttributeFailureIsReported) {
  Run.LeftToRight = true;
  WriteFile(R() + "/gone-left", "r");
  TFileListEntry& E = Entry("", "gone-left", 'B', cmAttributes);
  Run.PostTransferActions(State, E, false);
  EXPECT_NE(State.EntryResult, 0);
  WriteFile(L() + "/both", "l");
  WriteFile(R() + "/both", "r");
  SetMTime(L() + "/both", 1500000000);
  TFileListEntry& B = Entry("", "both", 'B', cmAttributes);
  Run.PostTransferActions(State, B, false);
  EXPECT_EQ(State.EntryResult, 0);
  EXPECT_EQ(FileTimeOf(R() + "/both"), FileTimeOf(L() + "/both"));
}

TEST_F(RunEntryActions, FolderCreateRenameAndRefusedDeletion) {
  Run.LeftToRight = true;
  Run.RightToLeft = true;
  // Created on both sides, right first.
  ::mkdir((L() + "/made").c_str(), 0700);
  TFileListEntry& Made = Entry("", "made", 'L', cmRenameLeftCopyBoth, true);
  Run.DirAction(State, Made);
  EXPECT_TRUE(Exists(R() + "/made"));
  EXPECT_EQ(Made.Action, cmNot);
  EXPECT_EQ(Made.PerformedAction, cmRenameLeftCopyBoth);
  EXPECT_EQ(Run.CopyResults.FoldersCreatedOnRight, 1);

  // Renamed in place on the right, with its child entry repointed.
  ::mkdir((R() + "/old").c_str(), 0700);
  WriteFile(R() + "/old/x", "x");
  TFileListEntry& Old = Entry("", "old", 'R', cmRename, true);
  Old.SetMoveOnLeft(true);
  Old.SetRemarkAnsi("fresh");
  const int32_t FolderIndex = State.EntryIndex;
  Target("/fresh");
  Entry("/old", "x", 'R', cmNot);
  State.EntryIndex = FolderIndex;
  State.RelativePath = u"/old";
  State.DestPath = W(R() + "/old");
  State.SourcePath = W(L() + "/old");
  State.DestFolderPath = W(R());
  Run.DirAction(State, Old);
  EXPECT_EQ(ReadFile(R() + "/fresh/x"), "x");
  EXPECT_EQ(Old.GetFileNameAnsi(false), "fresh");
  EXPECT_EQ(Old.PerformedAction, cmRename);
  EXPECT_EQ((*Run.CompareList)[FolderIndex + 1]->GetFolderAnsi(), "/fresh");
  EXPECT_EQ(Run.CopyResults.FoldersMovedOnRight, 1);

  // A rename onto an existing folder fails: four lines, children released.
  ::mkdir((R() + "/a").c_str(), 0700);
  ::mkdir((R() + "/b").c_str(), 0700);
  TFileListEntry& Blocked = Entry("", "a", 'R', cmRename, true);
  Blocked.SetMoveOnLeft(true);
  Blocked.SetRemarkAnsi("b");
  Target("/b");
  Run.DirAction(State, Blocked);
  EXPECT_EQ(Blocked.PerformedAction, cmRename);
  EXPECT_TRUE(Exists(R() + "/a"));

  // Unattended without permission: not queued, not recorded as done.
  Run.Unattended = true;
  Run.QuestionDecided.fill(true);
  Run.QuestionAllowed.fill(false);
  ::mkdir((R() + "/extra").c_str(), 0700);
  TFileListEntry& Extra = Entry("", "extra", 'R', cmDelete, true);
  Run.DirAction(State, Extra);
  EXPECT_EQ(Run.RightFoldersToRemove->Count(), 0);
  EXPECT_NE(Extra.PerformedAction, cmDelete);
  EXPECT_EQ(Extra.Action, cmNot);
  // Allowed: queued once, a second time only marked.
  Run.QuestionAllowed.fill(true);
  TFileListEntry& Extra2 = Entry("", "extra", 'R', cmDelete, true);
  Run.DirAction(State, Extra2);
  TFileListEntry& Extra3 = Entry("", "extra", 'R', cmDelete, true);
  Run.DirAction(State, Extra3);
  EXPECT_EQ(Run.RightFoldersToRemove->Count(), 1);

  const std::string Text = Log();
  EXPECT_NE(Text.find("Created folder: " + R() + "/made"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Renamed folder " + R() + "/old\n            to fresh"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Cannot move or rename folder " + R() + "/a\n" + std::string(26, ' ') + "to b\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("Child items will be moved individually instead."), std::string::npos) << Text;
  EXPECT_NE(Text.find("Folder not deleted " + R() + "/extra (confirmation to delete files is missing in profile's "
                      "Safety settings)"),
            std::string::npos)
      << Text;
  size_t Count = 0;
  for (size_t P = 0; (P = Text.find("Folder deletion will be attempted: ", P)) != std::string::npos; ++P) ++Count;
  EXPECT_EQ(Count, 1u) << Text;
}

TEST_F(RunEntryActions, FolderRecordsUseTheEntrysRelativePath) {
  tIBOSyncDatabase Db(nullptr);
  ASSERT_TRUE(Db.OpenDB(W(Dir.Sub("run.syncsq3db")), false, true));
  Db.LeftVolIdx = 1;
  Db.RightVolIdx = 2;
  Run.FileListDatabase = &Db;
  Run.LeftToRight = true;
  Run.RightToLeft = true;
  auto Recorded = [&](const std::string& Path) {
    WideString P = W(Path);
    return Db.FindRecord(P, false) > 0;
  };
  // A folder renamed in place below another folder: recorded under its new
  // relative path, not under "/" + the new name.
  ::mkdir((R() + "/top").c_str(), 0700);
  ::mkdir((R() + "/top/old").c_str(), 0700);
  TFileListEntry& Old = Entry("/top", "old", 'R', cmRename, true);
  Old.SetMoveOnLeft(true);
  Old.SetRemarkAnsi("fresh");
  Target("/top/fresh");
  Run.DirAction(State, Old);
  EXPECT_TRUE(Exists(R() + "/top/fresh"));
  EXPECT_TRUE(Recorded("/top/fresh"));
  EXPECT_FALSE(Recorded("/fresh"));
  // Metadata of a nested folder: its own path.
  ::mkdir((L() + "/top").c_str(), 0700);
  ::mkdir((L() + "/top/meta").c_str(), 0700);
  ::mkdir((R() + "/top/meta").c_str(), 0700);
  TFileListEntry& Meta = Entry("/top", "meta", 'B', cmAttributes, true);
  Meta.SetRemarkAnsi("whatever the comparison left");
  Run.DirAction(State, Meta);
  EXPECT_TRUE(Recorded("/top/meta"));
  EXPECT_FALSE(Recorded("/whatever the comparison left"));
  Run.FileListDatabase = nullptr;
  (void)Db.CloseDB(false, false, 0);
}

TEST_F(RunEntryActions, ALinkLeftUnderItsWorkingNameByAKilledRunGoesWithTheNextPlacement) {
  ASSERT_EQ(::symlink("target", L().append("/link").c_str()), 0);
  ASSERT_EQ(::symlink("target", L().append("/other").c_str()), 0);
  // What a run killed between making the links and renaming them leaves:
  // a link, and a folder that is no leftover of ours and stays.
  const std::string Left1 = WideToUtf8(WorkingNameFor(W(R() + "/link")));
  const std::string Left2 = WideToUtf8(WorkingNameFor(W(R() + "/other")));
  ASSERT_EQ(::symlink("an older text", Left1.c_str()), 0);
  ASSERT_EQ(::mkdir(Left2.c_str(), 0700), 0);
  int32_t Folders = 0;
  EXPECT_EQ(Run.CopySymlink(State, W(L() + "/link"), W(R() + "/link"), W(R()), false, true, Folders), 0);
  EXPECT_EQ(Run.CopySymlink(State, W(L() + "/other"), W(R() + "/other"), W(R()), false, true, Folders), 0);
  char Text[64] = {};
  ASSERT_GT(::readlink((R() + "/link").c_str(), Text, sizeof Text - 1), 0);
  EXPECT_STREQ(Text, "target");
  ASSERT_GT(::readlink((R() + "/other").c_str(), Text, sizeof Text - 1), 0);
  struct stat St {};
  EXPECT_NE(::lstat(Left1.c_str(), &St), 0);
  EXPECT_EQ(::lstat(Left2.c_str(), &St), 0);
  EXPECT_EQ(WorkingNames(R()).size(), 1u);
}
