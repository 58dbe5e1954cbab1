// The copy loop driven through the copy phase: passes and sweeps, the files
// limit, entries under way, waiting for access, the larger and newer rules,
// links, FIFOs and device nodes, failing entries, the time window and the
// loop's end test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxTranslate.h"
#include "tests/engine/prepare/PrepRows.h"
#include "tests/engine/copy/LocalCopyFixture.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

using preptest::MakeRow;
using preptest::RowSpec;

// A run that records what the loop hands to the folder actions and the
// post-transfer actions, and waits as often as WaitAnswers allows.
class LoopRun : public TestPrep {
 public:
  using TestPrep::TestPrep;
  void DirAction(CopyPhaseState& State, TFileListEntry& Entry) override {
    Calls.push_back(std::to_string(State.PassNumber) + ":dir:" + Entry.GetFileNameAnsi(false));
    Entry.PerformedAction = Entry.Action;
    Entry.Action = cmNot;
    State.EntryResult = 0;
  }
  void PostTransferActions(CopyPhaseState& State, TFileListEntry& Entry, bool Retry) override {
    if (RealDeletions) {
      tSyncProfileRun::PostTransferActions(State, Entry, Retry);
      if (Entry.Action == cmDelete && ++Deletions == CancelAfter) CancelRequest = 1;
      return;
    }
    if (ThrowFor == Entry.GetFileNameAnsi(false)) throw std::runtime_error(ThrowText);
    if (Entry.Action == cmDelete && !Retry) {
      Calls.push_back(std::to_string(State.PassNumber) + ":del:" + Entry.GetFileNameAnsi(false));
      State.EntryResult = 0;
    }
  }
  void AfterCopyToRight(TFileListEntry& Entry, TFileCopyClass* C) override {
    if (RealAfterCopy) tSyncProfileRun::AfterCopyToRight(Entry, C);
    Calls.push_back(std::to_string(Phase ? Phase->PassNumber : 0) + ":copy:" + Entry.GetFileNameAnsi(false));
  }
  void CopyLoop(CopyPhaseState& State) override {
    Phase = &State;
    tSyncProfileRun::CopyLoop(State);
    Last = State;
    Phase = nullptr;
  }
  bool NotifyWaiting(TDateTime&, tSyncResults&) override { return ++Waits <= WaitAnswers; }

  std::vector<std::string> Calls;
  CopyPhaseState* Phase = nullptr;  // while the loop runs
  CopyPhaseState Last;               // the state the loop ended with
  int32_t Waits = 0;
  int32_t WaitAnswers = 0;
  bool RealAfterCopy = false;  // the run's own follow-up of a copy (emptied folders)
  std::string ThrowFor;
  std::string ThrowText = "broken entry";
  bool RealDeletions = false;  // the run's own post-transfer actions
  int32_t Deletions = 0;       // deletions they carried out
  int32_t CancelAfter = 0;     // the run is canceled after this many (0: never)
};

class CopyLoop : public testing::Test {
 protected:
  void SetUp() override {
    Left = Dir.Sub("left");
    Right = Dir.Sub("right");
    ::mkdir(Left.c_str(), 0755);
    ::mkdir(Right.c_str(), 0755);
    ASSERT_TRUE(LogFile.Open());
    Run.Unattended = true;
    Run.NoDialogs = true;
    Run.LeftToRight = true;
    Run.RightToLeft = false;
    Run.CompareList = std::make_unique<TCompareList>();
    SetUserPresenter(&Presenter);
  }
  void TearDown() override {
    SetUserPresenter(nullptr);
    LogFile.Close(HasFailure());
  }
  std::string Log() { return LogFile.Text(); }
  // A planned row of the compared list, ticked for the run.
  TFileListEntry& Add(const RowSpec& Spec) {
    auto Row = MakeRow(Spec);
    Row->SetBaseFolders(Left, Right);
    Row->AddMarks(mkListedInPreview);
    Run.CompareList->push_back(std::move(Row));
    return *Run.CompareList->back();
  }
  // A left file Name with Content and a row copying it to the right.
  TFileListEntry& AddCopy(const std::string& Name, const std::string& Content = "data") {
    testsupport::WriteFile(Left + "/" + Name, Content);
    return Add({"", Name, 'L', cmLeftToRight, static_cast<int64_t>(Content.size())});
  }
  void ClearLog() { ASSERT_TRUE(LogFile.Clear()); }
  void RunPhase() {
    Run.SetQuestionDefaults();
    Run.CopyFiles();
  }
  static size_t Count(const std::string& Text, const std::string& Part) {
    size_t N = 0;
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++N;
    return N;
  }

  testsupport::ScopedTempDir Dir;
  FileRunLog LogFile{Dir.Sub("run.log")};
  std::string Left, Right;
  LoopRun Run{nullptr};
  RecordingPresenter Presenter;
};

TEST_F(CopyLoop, PassesRunFolderMovesThenDeletionsThenTheMainAndFolderPasses) {
  ::mkdir((Left + "/m").c_str(), 0755);
  TFileListEntry& Moved = Add({"", "m", 'B', cmMove, 0, preptest::kTime, true});
  Moved.SetMoveOnLeft(true);
  Moved.SetRemarkAnsi("n");
  Add({"", "gone", 'R', cmDelete});
  AddCopy("b");
  Add({"", "f", 'L', cmLeftToRight, 0, preptest::kTime, true});
  RunPhase();
  EXPECT_EQ(Run.Calls, (std::vector<std::string>{"3:dir:m", "4:del:gone", "5:copy:b", "5:dir:f"}));
  EXPECT_EQ(Run.Last.PassNumber, 7);
  EXPECT_EQ(Run.Last.TargetRightPath, Utf8ToWide(Right + "/n"));
  EXPECT_EQ(testsupport::ReadFile(Right + "/b"), "data");

  // Deletions of a run built from real-time details run in the main pass.
  Run.Calls.clear();
  Run.CompareList->clear();
  Run.RealTimeDetailsOnly = true;
  Add({"", "gone", 'R', cmDelete});
  RunPhase();
  EXPECT_EQ(Run.Calls, (std::vector<std::string>{"5:del:gone"}));
}

TEST_F(CopyLoop, AnEmptyListEndsAtPassSevenWithoutASummary) {
  RunPhase();
  EXPECT_EQ(Run.Last.PassNumber, 7);
  EXPECT_EQ(Run.Last.SweepNumber, 2);  // the main pass and the folder pass
  EXPECT_EQ(Log().find("Errors / Access problems"), std::string::npos);
}

TEST_F(CopyLoop, CopyOnlyStopsAfterTheLimitAndWarnsOnce) {
  Run.Unattended = false;
  Run.CopyOnly = 10;
  for (int I = 0; I < 15; ++I) AddCopy("f" + std::to_string(I < 10 ? 0 : 1) + std::to_string(I));
  RunPhase();
  EXPECT_EQ(Entries(Right).size(), 10u);
  EXPECT_EQ(Run.CopyResults.CopiedToRight, 10);
  EXPECT_EQ(Presenter.Messages, (std::vector<std::string>{"Maximum number of files to copy was reached."}));
  EXPECT_EQ(Count(Log(), "Maximum number of files to copy was reached."), 1u);

  // Unattended: no box, the line is still logged.
  Presenter.Messages.clear();
  Run.Unattended = true;
  Run.CompareList->clear();
  for (int I = 0; I < 12; ++I) AddCopy("g" + std::to_string(I + 10));
  RunPhase();
  EXPECT_TRUE(Presenter.Messages.empty());
  EXPECT_EQ(Entries(Right).size(), 20u);
}

TEST_F(CopyLoop, AnEntryUnderWayIsNotStartedAgain) {
  AddCopy("busy").SetCopyInProgress(true);
  AddCopy("free");
  RunPhase();
  EXPECT_EQ(Entries(Right), (std::vector<std::string>{"free"}));
}

TEST_F(CopyLoop, AFileRefusedAccessIsRetriedAfterWaitingThenReported) {
  // The file cannot take the place of the folder that holds its name: the
  // replacement is refused (5), as a file held open elsewhere would be.
  Run.WaitForAccess = true;
  Run.WaitAnswers = 2;
  const auto AddReplacement = [&](const std::string& Name) {
    testsupport::WriteFile(Left + "/" + Name, "data");
    Add({"", Name, 'B', cmLeftToRight, 4});
  };
  AddReplacement("locked");
  AddCopy("fine");
  ::mkdir((Right + "/locked").c_str(), 0755);
  testsupport::WriteFile(Right + "/locked/inside", "x");
  const std::string Attempt = "COPY L->R " + Left + "/locked";
  RunPhase();
  EXPECT_EQ(Run.Waits, 3);  // twice waited, the third wait gave up
  EXPECT_EQ(Count(Log(), Attempt), 3u);
  EXPECT_EQ(testsupport::ReadFile(Right + "/locked/inside"), "x");
  const std::string Text = Log();
  EXPECT_NE(Text.find("Errors / Access problems with 1 File(s):\n" + Left + "/locked"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(Right + "/fine"), "data");

  // Without WaitForAccess the sweep is neither waited for nor repeated, and
  // the folder pass still follows.
  Run.WaitForAccess = false;
  Run.Calls.clear();
  Run.Waits = 0;
  Run.CompareList->clear();
  ClearLog();
  AddReplacement("locked");
  Add({"", "f", 'L', cmLeftToRight, 0, preptest::kTime, true});
  RunPhase();
  EXPECT_EQ(Count(Log(), Attempt), 1u);
  EXPECT_EQ(Run.Waits, 0);
  EXPECT_EQ(Run.Calls, (std::vector<std::string>{"5:dir:f"}));
  EXPECT_NE(Log().find("Errors / Access problems with 1 File(s):"), std::string::npos);
}

TEST_F(CopyLoop, LargerAndNewerRules) {
  struct Case {
    const char* Name;
    bool Unattended;
    bool WarnOrAllow;  // attended: WarnLarger/WarnNewer; unattended: UnattendedOverwrite*
    bool KeepVersions;
    TCopyMode Action;
    bool Newer;    // the destination is newer (else larger)
    bool Refused;  // 218 with the rule's line
  };
  const Case Cases[] = {
      {"attended, no warning", false, false, false, cmLeftToRight, false, false},
      {"unattended, not allowed", true, false, false, cmLeftToRight, false, true},
      {"unattended, allowed", true, true, false, cmLeftToRight, false, false},
      {"versions kept", true, false, true, cmLeftToRight, false, false},
      {"copy both", true, false, false, cmRenameLeftCopyBoth, false, false},
      {"newer, unattended, not allowed", true, false, false, cmLeftToRight, true, true},
      {"newer, copy after rename", true, false, false, cmLeftToRightAfterRename, true, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Run.CompareList->clear();
    ClearLog();
    Run.Unattended = C.Unattended;
    Run.WarnLarger = Run.WarnNewer = C.WarnOrAllow;
    Run.UnattendedOverwriteLarger = Run.UnattendedOverwriteNewer = C.WarnOrAllow;
    Run.KeepMultipleVersions = C.KeepVersions;
    Run.RightToLeft = C.Action == cmRenameLeftCopyBoth;
    testsupport::WriteFile(Left + "/x", "new");
    testsupport::WriteFile(Right + "/x", C.Newer ? "abc" : "longer");
    TFileListEntry& E = Add({"", "x", 'B', C.Action, 3});
    if (!C.Newer) E.RightSize = 6;
    if (C.Newer) E.RightTime = E.LeftTime + 3600 * preptest::kSecond + 5 * preptest::kSecond;
    // The destination on disk is the one listed (a changed one is kept).
    const time_t Listed = static_cast<time_t>((E.RightTime - 116444736000000000LL) / preptest::kSecond);
    const timespec Times[2] = {{Listed, 0}, {Listed, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (Right + "/x").c_str(), Times, 0), 0);
    RunPhase();
    EXPECT_TRUE(Presenter.Questions.empty());
    const std::string Text = Log();
    const std::string Line = C.Newer ? "Newer file is not being replaced: " : "Larger file is not being overwritten: ";
    EXPECT_EQ(Text.find(Line + Right + "/x") != std::string::npos, C.Refused);
    if (C.Refused) {
      EXPECT_EQ(E.Action, cmUnsuccessful);
      EXPECT_EQ(Run.Last.EntryResult, 218);
      EXPECT_NE(testsupport::ReadFile(Right + "/x"), "new");
    } else if (C.Action == cmLeftToRight) {
      EXPECT_EQ(testsupport::ReadFile(Right + "/x"), "new");
    }
  }
}

TEST_F(CopyLoop, AConflictKeepsBothVersionsAndAFailedRenameStopsTheCopy) {
  Run.LeftToRight = Run.RightToLeft = true;
  // No name tags chosen: the right's version still gets a name of its own.
  testsupport::WriteFile(Left + "/both.txt", "left");
  testsupport::WriteFile(Right + "/both.txt", "right");
  TFileListEntry& E = Add({"", "both.txt", 'B', cmRenameRightCopyBoth, 4});
  E.RightSize = 5;
  RunPhase();
  EXPECT_EQ(testsupport::ReadFile(Right + "/both-1.txt"), "right");
  EXPECT_EQ(testsupport::ReadFile(Left + "/both-1.txt"), "right");
  EXPECT_EQ(testsupport::ReadFile(Right + "/both.txt"), "left");
  EXPECT_EQ(testsupport::ReadFile(Left + "/both.txt"), "left");

  // The conflict name is taken and no number is wanted: the rename fails,
  // the entry fails with its error and the right's version is not replaced.
  Run.CompareList->clear();
  ClearLog();
  Run.ConflictsAddDollar = true;
  testsupport::WriteFile(Left + "/two.txt", "left");
  testsupport::WriteFile(Right + "/two.txt", "right");
  testsupport::WriteFile(Right + "/two.txt$", "an older conflict");
  TFileListEntry& F = Add({"", "two.txt", 'B', cmRenameRightCopyBoth, 4});
  F.RightSize = 5;
  RunPhase();
  EXPECT_EQ(testsupport::ReadFile(Right + "/two.txt"), "right");
  EXPECT_EQ(testsupport::ReadFile(Right + "/two.txt$"), "an older conflict");
  EXPECT_EQ(testsupport::ReadFile(Left + "/two.txt"), "left");
  EXPECT_FALSE(Exists(Left + "/two.txt$"));
  EXPECT_EQ(Run.Last.EntryResult, 183);
  const std::string Text = Log();
  EXPECT_NE(Text.find("Error renaming source : 183"), std::string::npos);
  EXPECT_EQ(Count(Text, "L->R"), 0u) << Text;
}

TEST_F(CopyLoop, FifosAndDeviceNodesAreRecreatedLinksNotSentToRemoteSides) {
  ASSERT_EQ(::mkfifo((Left + "/pipe").c_str(), 0640), 0);
  testsupport::WriteFile(Right + "/pipe", "a file in the way");
  TFileListEntry& Pipe = Add({"", "pipe", 'B', cmLeftToRight, 0});
  Pipe.SetLeftIsFifo(true);
  // A device node made by root (a gone one fails with the reason).
  const bool Root = testsupport::RunningAsRoot();
  if (Root) {
    ASSERT_EQ(::mknod((Left + "/null").c_str(), S_IFCHR | 0620, ::makedev(1, 3)), 0);
    ASSERT_EQ(::chmod((Left + "/null").c_str(), 0620), 0);
  }
  TFileListEntry& Dev = Add({"", "null", 'L', cmLeftToRight, 0});
  Dev.SetLeftIsDevice(true);
  RunPhase();
  struct stat St{};
  ASSERT_EQ(::lstat((Right + "/pipe").c_str(), &St), 0);
  EXPECT_TRUE(S_ISFIFO(St.st_mode));
  EXPECT_EQ(St.st_mode & 07777, 0640u);
  struct stat Src{};
  ASSERT_EQ(::lstat((Left + "/pipe").c_str(), &Src), 0);
  EXPECT_EQ(St.st_mtim.tv_sec, Src.st_mtim.tv_sec);
  const std::string Text = Log();
  EXPECT_NE(Text.find("Trying to create special node with mode=" + std::to_string(Src.st_mode) +
                      ", dev=0: " + Right + "/pipe"),
            std::string::npos);
  EXPECT_NE(Text.find("Copy L->R " + Left + "/pipe"), std::string::npos);
  if (Root) {
    struct stat Node {};
    ASSERT_EQ(::lstat((Right + "/null").c_str(), &Node), 0) << Text;
    EXPECT_TRUE(S_ISCHR(Node.st_mode));
    EXPECT_EQ(Node.st_rdev, ::makedev(1, 3));
    EXPECT_EQ(Node.st_mode & 07777, 0620u);
    EXPECT_EQ(Entries(Right), (std::vector<std::string>{"null", "pipe"}));  // no working name left behind
  } else {
    EXPECT_EQ(Dev.Action, cmUnsuccessful);
    EXPECT_FALSE(Exists(Right + "/null"));
    EXPECT_EQ(Entries(Right), (std::vector<std::string>{"pipe"}));
  }

  // A link with a remote side: 98 and the reason.
  Run.CompareList->clear();
  Run.RightIsRemote = true;
  TFileListEntry& Link = Add({"", "ln", 'L', cmLeftToRight, 0});
  Link.SetLeftIsSymlink(true);
  ClearLog();
  Run.CopyFiles();
  EXPECT_NE(Log().find("Cannot copy symbolic links via Internet Protocol.\n"), std::string::npos);
  ASSERT_TRUE(Run.RunMessageList);
  EXPECT_EQ(Run.RunMessageList->Get(0), u"/ln (Cannot copy symbolic links via Internet Protocol.)");
  EXPECT_EQ(Link.Action, cmUnsuccessful);
}

// A FIFO or device node new to the right side never replaces an item that
// stands at its name when it is made (put there after the listing): the
// item stays, the node fails with one line that says why, and no working
// name is left.
TEST_F(CopyLoop, ANewSpecialNodeLeavesAnItemThatAppearedAtItsName) {
  const bool Root = testsupport::RunningAsRoot();
  ASSERT_EQ(::mkfifo((Left + "/pipe").c_str(), 0640), 0);
  TFileListEntry& Pipe = Add({"", "pipe", 'L', cmLeftToRight, 0});
  Pipe.SetLeftIsFifo(true);
  if (Root) {
    ASSERT_EQ(::mknod((Left + "/null").c_str(), S_IFCHR | 0620, ::makedev(1, 3)), 0);
    TFileListEntry& Dev = Add({"", "null", 'L', cmLeftToRight, 0});
    Dev.SetLeftIsDevice(true);
  }
  for (const char* Name : {"pipe", "null"}) testsupport::WriteFile(Right + "/" + Name, "the user's");
  RunPhase();
  const std::string Text = Log();
  for (const std::string Name : {"pipe", "null"}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(testsupport::ReadFile(Right + "/" + Name), "the user's");
    if (Name == "null" && !Root) continue;
    EXPECT_EQ(Count(Text, "Not created: an item appeared at " + Right + "/" + Name + " meanwhile and was left as it is."),
              1u)
        << Text;
    EXPECT_NE(Text.find("Copy ERROR 183 L->R " + Left + "/" + Name), std::string::npos) << Text;
  }
  EXPECT_EQ(Text.find("Cannot create the device node"), std::string::npos) << Text;
  EXPECT_EQ(Entries(Right), (std::vector<std::string>{"null", "pipe"}));
}

TEST_F(CopyLoop, AnAbbreviatedLogLeavesOutSuccessfulCopiesOnly) {
  for (const bool Abbreviated : {false, true}) {
    SCOPED_TRACE(Abbreviated);
    Run.CompareList->clear();
    ClearLog();
    Run.AbbreviatedLog = Abbreviated;
    AddCopy("ok");
    Add({"", "gone", 'L', cmLeftToRight, 4});  // not on the left: the copy fails
    RunPhase();
    EXPECT_EQ(testsupport::ReadFile(Right + "/ok"), "data");
    const std::string Text = Log();
    EXPECT_EQ(Text.find("COPY L->R " + Left + "/ok  (") != std::string::npos, !Abbreviated) << Text;
    EXPECT_NE(Text.find("COPY L->R " + Left + "/gone  ("), std::string::npos) << Text;
  }
}

TEST_F(CopyLoop, AFifoDeletionKeepsTheSourceOfAOneWayProfile) {
  ASSERT_EQ(::mkfifo((Left + "/p").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((Right + "/p").c_str(), 0600), 0);
  TFileListEntry& Pipe = Add({"", "p", 'B', cmDelete, 0});
  Pipe.SetLeftIsFifo(true);
  Pipe.SetRightIsFifo(true);
  Run.RecordActionLines = true;  // the e-mail's list of actions gets the line
  Run.CopiedFilesList = std::make_unique<TElWideStrings>();
  RunPhase();
  EXPECT_TRUE(Exists(Left + "/p"));
  EXPECT_FALSE(Exists(Right + "/p"));
  EXPECT_NE(Log().find("DELETE " + Right + "/p"), std::string::npos);
  ASSERT_EQ(Run.CopiedFilesList->Count(), 1);
  EXPECT_EQ(WideToUtf8(Run.CopiedFilesList->Get(0)), "DELETE  " + Right + "/p");
}

TEST_F(CopyLoop, AFailingEntryIsReportedAndTheLoopGoesOn) {
  Run.Unattended = false;
  AddCopy("a");
  AddCopy("b");
  Run.ThrowFor = "a";
  RunPhase();
  EXPECT_EQ(testsupport::ReadFile(Right + "/b"), "data");
  ASSERT_EQ(Presenter.Messages.size(), 1u);
  EXPECT_EQ(Presenter.Messages[0].rfind("Could not process a\"\nin folder \".\nError message: broken entry\".", 0),
            0u);
  EXPECT_NE(Presenter.Messages[0].find("Desired action was: cmLeftToRight"), std::string::npos);
  const std::string Text = Log();
  EXPECT_NE(Text.find(" - Could not process a\""), std::string::npos);

  // The canceled text: 217, no box and no paragraph.
  Presenter.Messages.clear();
  Run.CompareList->clear();
  ClearLog();
  AddCopy("c");
  Run.ThrowText = "x " + WideToUtf8(txtOperationCanceled());
  Run.ThrowFor = "c";
  RunPhase();
  EXPECT_EQ(Run.Last.EntryResult, 217);
  EXPECT_TRUE(Presenter.Messages.empty());
  EXPECT_EQ(Log().find("Could not process"), std::string::npos);
}

TEST_F(CopyLoop, TheEndOfTheTimeWindowStopsTheWalk) {
  AddCopy("a");
  // A window of one hour that begins two hours from now.
  const double Day = NowLocal() - std::floor(NowLocal());
  Run.RunIsScheduled = true;
  Run.ScheduledNormally = true;
  Run.TimeWindow.Enabled = true;
  Run.TimeWindow.StopRunningProfiles = true;
  Run.TimeWindow.FromTime = std::fmod(Day + 2.0 / 24, 1.0);
  Run.TimeWindow.ToTime = std::fmod(Day + 3.0 / 24, 1.0);
  RunPhase();
  EXPECT_TRUE(Entries(Right).empty());
  EXPECT_NE(Log().find("\n\n*****\n\nABORT BECAUSE TIME WINDOW EXCEEDED"), std::string::npos);
}

// Deletions for good, many in several folders: each removed file is booked
// once (its line, the count), also when a cancel ends the walk part way or
// when files cannot be removed (then reported as the walk's own removal
// reports them, and left). A folder or a link found at a listed file's name
// changed since the listing: it stays (a link's target too) and is named.
enum class Blocked { None, ReadOnlyFolder, FolderAtTheName, LinkAtTheName };
struct DeletionCase {
  const char* Name;
  int32_t CancelAfter;
  Blocked InFolder1;  // what the files of folder d1 meet
};

class CopyLoopDeletions : public CopyLoop {
 protected:
  void SetUp() override {
    CopyLoop::SetUp();
    Run.RealDeletions = true;
    Run.RecycleDeletedFiles = false;
    Run.UnattendedDeleteFiles = true;
    testsupport::WriteFile(Outside, "target");
  }
  void Check(const DeletionCase& C) {
    SCOPED_TRACE(C.Name);
    Run.CompareList->clear();
    ClearLog();
    Run.CancelRequest = 0;
    Run.CancelNoticed = 0;
    Run.Deletions = 0;
    Run.CancelAfter = C.CancelAfter;
    std::vector<std::string> Paths;
    for (int D = 0; D < kFolders; ++D) {
      const std::string Folder = "/" + std::string(C.Name) + "/d" + std::to_string(D);
      for (const std::string& Base : {Left, Right}) {
        ::mkdir((Base + "/" + C.Name).c_str(), 0755);
        ASSERT_EQ(::mkdir((Base + Folder).c_str(), 0755), 0);
      }
      testsupport::WriteFile(Left + Folder + "/kept", "k");
      testsupport::WriteFile(Right + Folder + "/kept", "k");
      Add({Folder, "kept", 'B', cmNot, 1});
      for (int F = 0; F < kFiles; ++F) {
        const std::string Name = "f" + std::to_string(1000 + F);
        const std::string Path = Right + Folder + "/" + Name;
        if (D == 1 && C.InFolder1 == Blocked::FolderAtTheName) {
          ASSERT_EQ(::mkdir(Path.c_str(), 0755), 0);
          testsupport::WriteFile(Path + "/inside", "i");
        } else if (D == 1 && C.InFolder1 == Blocked::LinkAtTheName) {
          ASSERT_EQ(::symlink(Outside.c_str(), Path.c_str()), 0);
        } else {
          testsupport::WriteFile(Path, "gone");
          // As listed: the rows' time.
          const timespec Listed[2] = {{kListedSeconds, 0}, {kListedSeconds, 0}};
          ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), Listed, 0), 0);
        }
        Add({Folder, Name, 'R', cmDelete, 4});
        Paths.push_back(Path);
      }
    }
    const std::string ReadOnly = Right + "/" + C.Name + "/d1";
    if (C.InFolder1 == Blocked::ReadOnlyFolder) {
      ASSERT_EQ(::chmod(ReadOnly.c_str(), 0555), 0);
    }
    RunPhase();
    ::chmod(ReadOnly.c_str(), 0755);
    const std::string Text = Log();
    int32_t Removed = 0;
    for (size_t I = 0; I < Paths.size(); ++I) {
      SCOPED_TRACE(Paths[I]);
      struct stat St;
      const bool Gone = ::lstat(Paths[I].c_str(), &St) != 0;
      Removed += Gone ? 1 : 0;
      EXPECT_EQ(Count(Text, "DELETE R " + Paths[I]), Gone ? 1u : 0u);
      const bool Refused = I / kFiles == 1 && C.InFolder1 == Blocked::ReadOnlyFolder;
      // Another kind of item than the file listed at the name: it changed
      // since the listing, stays, and is named.
      const bool Changed = I / kFiles == 1 && (C.InFolder1 == Blocked::FolderAtTheName ||
                                               C.InFolder1 == Blocked::LinkAtTheName);
      if (Refused) {
        EXPECT_FALSE(Gone);
        EXPECT_EQ(Count(Text, "): " + Paths[I]), 1u);
      } else if (Changed) {
        EXPECT_FALSE(Gone);
        EXPECT_EQ(Count(Text, "CONFLICT: R " + Paths[I] + " changed since it was listed"), 1u);
      } else if (C.CancelAfter == 0) {
        EXPECT_TRUE(Gone);
      }
    }
    const bool Refusing = C.InFolder1 == Blocked::ReadOnlyFolder;
    EXPECT_EQ(Count(Text, "Deletion failed (error "), Refusing ? static_cast<size_t>(kFiles) : 0u);
    EXPECT_EQ(Run.CopyResults.DeletedOnRight, Removed);  // reset by each copy phase
    EXPECT_EQ(testsupport::ReadFile(Outside), "target");
    for (int D = 0; D < kFolders; ++D)
      EXPECT_TRUE(Exists(Right + "/" + C.Name + "/d" + std::to_string(D) + "/kept"));
    if (C.CancelAfter > 0) {
      // The walk stopped: what was removed ahead of it is booked, and no
      // further removal began.
      EXPECT_GE(Removed, C.CancelAfter);
      EXPECT_LT(Removed, kFolders * kFiles);
      EXPECT_NE(Text.find("DELETE R "), std::string::npos);
      // Those it did not reach were not tried: not done, not failed.
      EXPECT_EQ(Run.CopyResults.DeletionsFailed, 0);
      EXPECT_EQ(Run.CopyResults.DeletionsNotDone, kFolders * kFiles - Removed);
    }
  }

  const std::string Outside = Dir.Sub("outside");
  // More files than the removals that may be under way ahead of the walk.
  static constexpr int kFolders = 4, kFiles = 100;
  // preptest::kTime in seconds since 1970.
  static constexpr time_t kListedSeconds = preptest::kTime / 10000000 - 11644473600LL;
};

TEST_F(CopyLoopDeletions, EachIsBookedOnceAlsoAfterACancelOrWhereItFails) {
  for (const DeletionCase& C : std::vector<DeletionCase>{{"all", 0, Blocked::None},
                                                         {"cancel", 10, Blocked::None},
                                                         {"folders", 0, Blocked::FolderAtTheName},
                                                         {"links", 0, Blocked::LinkAtTheName}})
    Check(C);
}

TEST_F(CopyLoopDeletions, ARefusingReadOnlyFolderIsReportedAsTheWalkReportsIt) {
  if (testsupport::RunningAsRoot()) GTEST_SKIP() << "root removes files from a read-only folder";
  Check({"readonly", 0, Blocked::ReadOnlyFolder});
}

// A private mount name space for this process (a user name space too when
// not root): false when the system allows neither.
bool EnterPrivateMounts() {
  const uid_t Uid = ::getuid();
  const gid_t Gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    auto Put = [](const char* File, const std::string& Text) {
      const int Fd = ::open(File, O_WRONLY);
      if (Fd < 0) return;
      (void)!::write(Fd, Text.data(), Text.size());
      ::close(Fd);
    };
    Put("/proc/self/setgroups", "deny");
    Put("/proc/self/uid_map", std::to_string(Uid) + " " + std::to_string(Uid) + " 1");
    Put("/proc/self/gid_map", std::to_string(Gid) + " " + std::to_string(Gid) + " 1");
  }
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST_F(CopyLoop, LowSpaceAndAReplacedDestinationVolume) {
  const int Status = testsupport::RunInChild([&] {
    if (!EnterPrivateMounts()) return 90;
    if (::mount("tmpfs", Right.c_str(), "tmpfs", 0, "size=1m") != 0) return 91;
    Run.CheckFreeSpace = true;
    AddCopy("big", std::string(2 * 1024 * 1024, 'x'));
    RunPhase();
    const std::string First = Log();
    if (First.find("Not copied due to low disk space: big") == std::string::npos) return 1;
    if (Exists(Right + "/big")) return 2;
    if (Run.Last.EntryResult != 29) return 3;

    // A volume mounted over the destination after the listing.
    Run.CompareList->clear();
    ClearLog();
    Run.RightVolumeRef = GetVolumeRefNumW(Utf8ToWide(Right));
    if (::mount("tmpfs", Right.c_str(), "tmpfs", 0, "size=1m") != 0) return 92;
    AddCopy("a");
    AddCopy("b");
    RunPhase();
    const std::string Second = Log();
    if (Second.find("Volume Unmount Detected (" + Right) == std::string::npos) return 4;
    if (Second.find("Not copied due to low disk space") != std::string::npos) return 5;
    if (!Entries(Right).empty()) return 6;
    if (!Run.ProblemOccurred || !Run.VolumeUnmounted) return 7;
    return 0;
  });
  if (Status == 90 && !testsupport::RunningAsRoot()) GTEST_SKIP() << "no private mount name space for this user";
  EXPECT_EQ(Status, 0) << "90/91/92: mounting failed; 1..7: the check that failed";
}

// A sparse file needs only its blocks on the destination: 64 MiB with one
// block of data fits on a volume of 1 MiB, and arrives with its holes.
TEST_F(CopyLoop, ASparseFileCountsItsBlocksForFreeSpace) {
  const int Status = testsupport::RunInChild([&] {
    if (!EnterPrivateMounts()) return 90;
    if (::mount("tmpfs", Right.c_str(), "tmpfs", 0, "size=1m") != 0) return 91;
    Run.CheckFreeSpace = true;
    const std::string Path = Left + "/sparse";
    testsupport::WriteFile(Path, "");
    if (::truncate(Path.c_str(), 64 << 20) != 0) return 92;
    const int Fd = ::open(Path.c_str(), O_WRONLY);
    if (Fd < 0 || ::pwrite(Fd, "tail", 4, (64 << 20) - 4) != 4) return 93;
    ::close(Fd);
    Add({"", "sparse", 'L', cmLeftToRight, 64 << 20});
    RunPhase();
    const std::string Text = Log();
    if (Text.find("Not copied due to low disk space") != std::string::npos) return 1;
    struct stat St {};
    if (::stat((Right + "/sparse").c_str(), &St) != 0 || St.st_size != (64 << 20)) return 2;
    if (Run.Last.EntryResult != 0) return 3;
    return 0;
  });
  if (Status == 90 && !testsupport::RunningAsRoot()) GTEST_SKIP() << "no private mount name space for this user";
  EXPECT_EQ(Status, 0) << "90..93: setting up failed; 1..3: the check that failed";
}

TEST_F(CopyLoop, AMoveRenamesOnOneVolumeAndEmptiedFoldersGo) {
  Run.MoveFilesMode = tMoveModes::mmMoveNormal;
  Run.RealAfterCopy = true;
  Run.LeftPath = Utf8ToWide(Left);
  Run.RightPath = Utf8ToWide(Right);
  ::mkdir((Left + "/sub").c_str(), 0755);
  AddCopy("a");
  testsupport::WriteFile(Left + "/sub/b", "bb");
  Add({"/sub", "b", 'L', cmLeftToRight, 2});
  RunPhase();
  EXPECT_EQ(testsupport::ReadFile(Right + "/a"), "data");
  EXPECT_EQ(testsupport::ReadFile(Right + "/sub/b"), "bb");
  EXPECT_EQ(Entries(Left), std::vector<std::string>{}) << "moved, and the emptied folder removed";
  EXPECT_TRUE(Exists(Left)) << "the base folder stays unless allowed to go";
  const std::string Text = Log();
  EXPECT_NE(Text.find("MOVE L->R " + Left + "/a\n"), std::string::npos);
  EXPECT_NE(Text.find("DELETE FOLDER " + Left + "/sub"), std::string::npos);
  EXPECT_EQ(Text.find("COPY L->R"), std::string::npos);

  // Allowed: the emptied base folder goes too.
  ::mkdir(Left.c_str(), 0755);
  Run.CompareList->clear();
  Run.RemoveEmptiedBaseFolder = true;
  AddCopy("c");
  RunPhase();
  EXPECT_TRUE(Exists(Right + "/c"));
  EXPECT_FALSE(Exists(Left));
}

TEST_F(CopyLoop, AMoveOntoTheSourceItselfDeletesNothing) {
  // The right base folder is the left one reached through a link: the
  // destination "exists" after the move because it is the source.
  const std::string Alias = Dir.Sub("alias");
  ASSERT_EQ(::symlink(Left.c_str(), Alias.c_str()), 0);
  Run.MoveFilesMode = tMoveModes::mmMoveNormal;
  testsupport::WriteFile(Left + "/a", "only copy");
  testsupport::WriteFile(Left + "/b", "only copy");
  Add({"", "a", 'L', cmLeftToRight, 9}).SetBaseFolders(Left, Alias);
  Add({"", "b", 'B', cmLeftToRight, 9}).SetBaseFolders(Left, Alias);
  RunPhase();
  EXPECT_EQ(testsupport::ReadFile(Left + "/a"), "only copy");
  EXPECT_EQ(testsupport::ReadFile(Left + "/b"), "only copy");
}

TEST_F(CopyLoop, AMoveAcrossVolumesCopiesThenDeletes) {
  const int Status = testsupport::RunInChild([&] {
    if (!EnterPrivateMounts()) return 90;
    if (::mount("tmpfs", Right.c_str(), "tmpfs", 0, "size=1m") != 0) return 91;
    Run.MoveFilesMode = tMoveModes::mmMoveNormal;
    AddCopy("c", "moved");
    RunPhase();
    if (testsupport::ReadFile(Right + "/c") != "moved") return 1;
    if (Exists(Left + "/c")) return 2;
    const std::string Text = Log();
    if (Text.find("MOVE " + Left + "/c  (") == std::string::npos) return 3;
    if (Text.find("MOVE L->R") != std::string::npos) return 4;
    return 0;
  });
  if (Status == 90 && !testsupport::RunningAsRoot()) GTEST_SKIP() << "no private mount name space for this user";
  EXPECT_EQ(Status, 0) << "90/91: mounting failed; 1..4: the check that failed";
}

TEST_F(CopyLoop, EndOfRepeat) {
  tSyncProfileRun::CopyPhaseState S;
  struct Case {
    const char* Name;
    bool MultiPass;
    uint8_t Pass;
    bool Advance;
    int32_t CopyOnly, Copied, Waiting;
    bool WaitForAccess;
    bool End;
    uint8_t PassAfter;
  };
  const Case Cases[] = {
      {"single pass, nothing waiting", false, 5, true, 0, 0, 0, false, true, 5},
      {"single pass, waiting for access", false, 5, true, 0, 0, 1, true, false, 5},
      {"waiting without WaitForAccess", false, 5, true, 0, 0, 1, false, true, 5},
      {"limit reached while waiting", true, 5, true, 10, 10, 1, true, true, 5},
      {"multi pass 6 advances to 7", true, 6, true, 0, 0, 0, false, true, 7},
      {"multi pass 6 without advance", true, 6, false, 0, 0, 0, false, false, 6},
      {"multi pass 5 advances to 6", true, 5, true, 0, 0, 0, false, false, 6},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    S.MultiPass = C.MultiPass;
    S.PassNumber = C.Pass;
    Run.CopyOnly = C.CopyOnly;
    Run.CopyResults.CopiedToRight = C.Copied;
    Run.CopyResults.AccessProblems = C.Waiting;
    Run.WaitForAccess = C.WaitForAccess;
    EXPECT_EQ(Run.CalcEndOfRepeat(S, C.Advance), C.End);
    EXPECT_EQ(S.PassNumber, C.PassAfter);
  }
}

}  // namespace
