// What a run leaves and says about itself, through the program (ADD,
// /RUNX= /S): a cancel after the copy pass, an Exact Mirror over newer
// destination files, the working files a killed run left on the
// destination, the log a killed run left, folders a killed run made, access
// taken away on one side, and older versions kept on another file system.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/main/LocalProfileRuns.h"
#include "tests/support/TestPoint.h"

namespace {

using programtest::Exists;
using programtest::WriteDated;
using testsupport::ReadFile;

// The children of this process (the program RunProgram started).
std::vector<pid_t> ChildProcesses() {
  std::vector<pid_t> Out;
  if (DIR* D = ::opendir("/proc")) {
    while (dirent* E = ::readdir(D)) {
      const pid_t Pid = static_cast<pid_t>(std::atoi(E->d_name));
      if (Pid <= 0) continue;
      std::ifstream In(std::string("/proc/") + E->d_name + "/status");
      std::string Line;
      while (std::getline(In, Line))
        if (Line.rfind("PPid:", 0) == 0 && std::atoi(Line.c_str() + 5) == ::getpid()) Out.push_back(Pid);
    }
    ::closedir(D);
  }
  return Out;
}

// Whether Pid still has Signal waiting to be handled.
bool SignalPending(pid_t Pid, int Signal) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  bool Pending = false;
  while (std::getline(In, Line))
    if (Line.rfind("SigPnd:", 0) == 0 || Line.rfind("ShdPnd:", 0) == 0)
      Pending = Pending || ((std::stoull(Line.substr(7), nullptr, 16) >> (Signal - 1)) & 1);
  return Pending;
}

// One pair of items before and after a change on one side, for the access
// tests below: the mode (and the ACL entry of user 4321) before, then after.
struct TAccessCase {
  const char* Name;
  std::vector<std::string> Settings;
  bool OnRight;      // the change is made on the right side
  const char* Item;  // "a.txt" or the folder "d"
  mode_t Before, After;
  bool Carried;
  // The entry of user 4321 on both sides before the change ("-": on
  // neither), and the changed side's entry after it ("-": removed); none:
  // the change is one of mode.
  const char* AclBefore = nullptr;
  const char* AclAfter = nullptr;
};

// The ACL entry of user 4321 of Path as getfacl prints it ("-": none, "?":
// not readable).
std::string UserAclEntry(const std::string& Path) {
  const auto [Status, Text] = testsupport::Shell("getfacl -cp '" + Path + "' 2>/dev/null");
  if (Status != 0) return "?";
  const size_t At = Text.find("user:4321:");
  return At == std::string::npos ? std::string("-") : Text.substr(At, Text.find('\n', At) - At);
}

// Gives Path an entry for user 4321 with Perms, or removes it ("-").
bool SetUserAclEntry(const std::string& Path, const std::string& Perms) {
  const std::string Change = Perms == "-" ? "-x u:4321 '" : "-m u:4321:" + Perms + " '";
  return testsupport::Shell("setfacl " + Change + Path + "'").first == 0;
}

class RunTruthRunTest : public programtest::PointedProfileRunTest {
 protected:
  // Both sides alike, one run, the change, and the next run: the other side
  // follows the change where the case says it is carried.
  void CheckAccessCase(const TAccessCase& C) {
    SCOPED_TRACE(C.Name);
    const time_t Old = ::time(nullptr) - 7200;
    for (const std::string& Side : {L(), R()}) {
      testsupport::RemoveTree(Side);
      ::mkdir(Side.c_str(), 0777);
      ::chmod(Side.c_str(), 0777);
      ::mkdir((Side + "/d").c_str(), 0755);
      WriteDated(Side + "/d/f.txt", "in the folder\n", Old);
      WriteDated(Side + "/a.txt", "alpha\n", Old);
      ASSERT_EQ(::chmod((Side + "/" + C.Item).c_str(), C.Before), 0);
      if (C.AclBefore && std::string(C.AclBefore) != "-") {
        ASSERT_TRUE(SetUserAclEntry(Side + "/" + C.Item, C.AclBefore));
      }
    }
    testsupport::RemoveTree(Cfg());
    Add(C.Name, C.Settings);
    programtest::TRun T = RunX(C.Name);
    ASSERT_EQ(T.Status, 0) << T.Err << Log;
    const std::string Changed = (C.OnRight ? R() : L()) + "/" + C.Item;
    const std::string Other = (C.OnRight ? L() : R()) + "/" + C.Item;
    const std::string OtherEntry = UserAclEntry(Other);
    if (C.AclAfter) {
      ASSERT_TRUE(SetUserAclEntry(Changed, C.AclAfter));
    } else {
      ASSERT_EQ(::chmod(Changed.c_str(), C.After), 0);
    }
    const std::string ChangedEntry = UserAclEntry(Changed);
    if (C.AclAfter) {
      ASSERT_NE(ChangedEntry, OtherEntry) << "the change shows in the ACL";
    }
    T = RunX(C.Name);
    EXPECT_EQ(T.Status, 0) << T.Err << Log;
    struct stat St {};
    ASSERT_EQ(::stat(Other.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, C.Carried ? C.After : C.Before) << Log;
    EXPECT_EQ(UserAclEntry(Other), C.Carried ? ChangedEntry : OtherEntry) << Log;
    ASSERT_EQ(::stat(Changed.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, C.After) << "the changed side keeps its change";
    EXPECT_EQ(UserAclEntry(Changed), ChangedEntry) << "the changed side keeps its change";
    EXPECT_EQ(Log.find("Metadata " + std::string(C.OnRight ? "L<-R" : "L->R")) != std::string::npos, C.Carried)
        << Log;
  }
};

// SIGTERM or SIGINT once every file is copied (at the point just after the
// copy pass): the run was complete, so it says so (no cancel line) and ends
// 0.
TEST_F(RunTruthRunTest, ACancelAfterTheCopyPassLeavesACompleteRun) {
  struct TCase {
    const char* Point;
    int Signal;
  };
  for (const TCase& C : {TCase{"AfterCopyPass", SIGTERM}, TCase{"AfterCopyPass", SIGINT}}) {
    SCOPED_TRACE(std::string(C.Point) + " " + std::to_string(C.Signal));
    testsupport::RemoveTree(R());
    ::mkdir(R().c_str(), 0777);
    testsupport::WriteFile(L() + "/a.txt", "alpha\n");
    testsupport::WriteFile(L() + "/b.txt", "beta\n");
    testsupport::RemoveTree(Cfg());
    Add("Docs", {"/MODE=STANDARD", "/LeftToRight"});
    Point = std::make_unique<testsupport::TTestPoint>(Temp.Path(), C.Point);
    bool Reached = false;
    std::thread Other([&] {
      Reached = Point->Serve([&] {
        const std::vector<pid_t> Children = ChildProcesses();
        ASSERT_EQ(Children.size(), 1u);
        ASSERT_EQ(::kill(Children[0], C.Signal), 0);
        // Handed to the program's handler before the run goes on.
        const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (SignalPending(Children[0], C.Signal) && std::chrono::steady_clock::now() < Until)
          std::this_thread::yield();
      });
    });
    const programtest::TRun T = RunX("Docs");
    Other.join();
    Point.reset();
    ::unlink(Temp.Sub(std::string("point-") + C.Point).c_str());
    ::unlink(Temp.Sub(std::string("point-") + C.Point + ".go").c_str());
    ASSERT_TRUE(Reached) << Log;
    const bool CancelLine = Log.find("Operation Canceled") != std::string::npos ||
                            Log.find("Operation canceled") != std::string::npos;
    EXPECT_EQ(T.Status, 0) << T.Err << Log;
    EXPECT_FALSE(CancelLine) << Log;
    EXPECT_EQ(ReadFile(R() + "/a.txt"), "alpha\n");
    EXPECT_EQ(ReadFile(R() + "/b.txt"), "beta\n");
  }
}

// An Exact Mirror that replaces newer files (the default of /MODE=EXACTMIRROR)
// replaces a newer destination file in an unattended run without a
// confirmation, and ends 0.
TEST_F(RunTruthRunTest, AnExactMirrorReplacesNewerFilesUnasked) {
  const time_t Now = ::time(nullptr);
  WriteDated(L() + "/a.txt", "the source's older text\n", Now - 7200);
  WriteDated(R() + "/a.txt", "newer on the destination\n", Now - 60);
  Add("Mirror", {"/MODE=EXACTMIRROR", "/LeftToRight"});
  const programtest::TRun T = RunX("Mirror");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  EXPECT_EQ(ReadFile(R() + "/a.txt"), "the source's older text\n");
  EXPECT_EQ(Log.find("Newer file is not being replaced"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("confirmations missing"), std::string::npos) << Log;
}

// Working files a killed run left on the destination (the name of a copy
// with its tag and ".$$$") are no items of the side: an Exact Mirror does
// not plan to delete them, asks nothing and ends 0. The run removes them
// and counts them in its summary, without a line for each; one that a live
// copy holds locked stays.
TEST_F(RunTruthRunTest, WorkingFilesOfAKilledRunAreNoItems) {
  const time_t Now = ::time(nullptr);
  WriteDated(L() + "/a.txt", "alpha\n", Now - 3600);
  WriteDated(R() + "/a.txt", "alpha\n", Now - 3600);
  WriteDated(L() + "/b.txt", "beta\n", Now - 3600);
  ::mkdir((L() + "/sub").c_str(), 0755);
  ::mkdir((R() + "/sub").c_str(), 0755);
  WriteDated(L() + "/sub/c.txt", "gamma\n", Now - 3600);
  WriteDated(R() + "/sub/c.txt", "gamma\n", Now - 3600);
  // Working names as a killed copy of a.txt and of a file gone since leave
  // them (that one read-only, as a copy of a read-only source makes it).
  const std::string OfA = R() + "/a.txt.0a1b2c3d.$$$", OfGone = R() + "/sub/gone.txt.deadbeef.$$$";
  WriteDated(OfA, "half of a", Now - 60);
  WriteDated(OfGone, "half of gone", Now - 60);
  ASSERT_EQ(::chmod(OfGone.c_str(), 0444), 0);
  // One that a copy of another run is writing: it holds the lock.
  const std::string Live = R() + "/d.txt.12345678.$$$";
  WriteDated(Live, "being written", Now - 60);
  const int Held = ::open(Live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Held, 0);
  ASSERT_EQ(::flock(Held, LOCK_EX | LOCK_NB), 0);
  // A link with a working name that leads out of the side: no working file.
  const std::string Outside = Temp.Sub("outside.txt"), Link = R() + "/e.txt.0badc0de.$$$";
  testsupport::WriteFile(Outside, "not the run's\n");
  ASSERT_EQ(::symlink(Outside.c_str(), Link.c_str()), 0);
  Add("Mirror", {"/MODE=EXACTMIRROR", "/LeftToRight"});
  const programtest::TRun T = RunX("Mirror");
  ::close(Held);
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  EXPECT_EQ(ReadFile(R() + "/b.txt"), "beta\n");
  EXPECT_EQ(Log.find("File not deleted"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("confirmations missing"), std::string::npos) << Log;
  EXPECT_EQ(Log.find(".$$$"), std::string::npos) << Log;
  EXPECT_FALSE(Exists(OfA));
  EXPECT_FALSE(Exists(OfGone));
  EXPECT_TRUE(Exists(Live)) << "a working file in use stays";
  EXPECT_EQ(ReadFile(Outside), "not the run's\n");
  struct stat St {};
  EXPECT_EQ(::lstat(Link.c_str(), &St), 0);
  EXPECT_TRUE(S_ISLNK(St.st_mode)) << "the link is left alone";
  EXPECT_NE(Log.find("Working Files of Interrupted Runs Removed: 2\n"), std::string::npos) << Log;
}

// A folder that becomes a link to another place after the listing found a
// working file in it: the removal stays below the side's base and follows
// no link, so the file of the same name there stays.
TEST_F(RunTruthRunTest, WorkingFilesAreRemovedBelowTheBaseOnly) {
  testsupport::WriteFile(L() + "/a.txt", "alpha\n");
  ::mkdir((L() + "/far").c_str(), 0755);
  ::mkdir((R() + "/far").c_str(), 0755);
  testsupport::WriteFile(R() + "/far/x.txt.0000beef.$$$", "half of x");
  const std::string Elsewhere = Temp.Sub("elsewhere");
  ::mkdir(Elsewhere.c_str(), 0755);
  testsupport::WriteFile(Elsewhere + "/x.txt.0000beef.$$$", "not the run's");
  Add("Docs", {"/MODE=STANDARD", "/LeftToRight"});
  Point = std::make_unique<testsupport::TTestPoint>(Temp.Path(), "BeforeCopy");
  bool Reached = false;
  std::thread Swapper([&] {
    Reached = Point->Serve([&] {
      ASSERT_EQ(::rename((R() + "/far").c_str(), (R() + "/far.was").c_str()), 0);
      ASSERT_EQ(::symlink(Elsewhere.c_str(), (R() + "/far").c_str()), 0);
    });
  });
  const programtest::TRun T = RunX("Docs");
  Swapper.join();
  Point.reset();
  ASSERT_TRUE(Reached) << T.Err;
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  EXPECT_EQ(ReadFile(Elsewhere + "/x.txt.0000beef.$$$"), "not the run's");
  EXPECT_EQ(ReadFile(R() + "/a.txt"), "alpha\n");
  EXPECT_EQ(Log.find("Working Files of Interrupted Runs Removed"), std::string::npos) << Log;
}

// A run killed with SIGKILL leaves its log without a result in its name: the
// next run of the profile names it "... - Interrupted". A log that its run
// still holds keeps its name, until a run finds it no longer held.
TEST_F(RunTruthRunTest, TheLogOfAKilledRunIsNamedInterrupted) {
  testsupport::WriteFile(L() + "/a.txt", "alpha\n");
  Add("Docs", {"/MODE=STANDARD", "/LeftToRight"});
  // The user's log folder, with the default logging: a log of its own for
  // each run, renamed after its result.
  const std::string Logs = Temp.Sub("home") + "/.local/state/CorvelleSynchronizer/Logs";
  const auto Names = [&] { return testsupport::FolderNames(Logs); };
  const auto EndsWith = [](const std::string& Name, const std::string& Tail) {
    return Name.size() >= Tail.size() && Name.compare(Name.size() - Tail.size(), Tail.size(), Tail) == 0;
  };
  const auto Unpoint = [&] {
    Point.reset();
    ::unlink(Temp.Sub("point-BeforeCopy").c_str());
    ::unlink(Temp.Sub("point-BeforeCopy.go").c_str());
  };

  Point = std::make_unique<testsupport::TTestPoint>(Temp.Path(), "BeforeCopy");
  bool Reached = false;
  std::thread Killer([&] {
    Reached = Point->Serve([] {
      for (const pid_t Child : ChildProcesses()) ::kill(Child, SIGKILL);
    });
  });
  const programtest::TRun Killed = Run({"/RUNX=Docs", "/S"});
  Killer.join();
  Unpoint();
  ASSERT_TRUE(Reached) << Killed.Err;
  const std::vector<std::string> AfterKill = Names();
  ASSERT_EQ(AfterKill.size(), 1u);
  const std::string Bare = AfterKill[0];
  ASSERT_TRUE(EndsWith(Bare, ".log")) << Bare;

  // A log of the same shape that a live run holds (as each run holds its
  // own with a shared flock until it is named after its result).
  const std::string HeldName = Bare.substr(0, Bare.size() - 4) + " (2).log";
  testsupport::WriteFile(Logs + "/" + HeldName, "a run that goes on\n");
  const int Held = ::open((Logs + "/" + HeldName).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Held, 0);
  ASSERT_EQ(::flock(Held, LOCK_SH | LOCK_NB), 0);
  programtest::TRun T = Run({"/RUNX=Docs", "/S"});
  EXPECT_EQ(T.Status, 0) << T.Err;
  const std::string Interrupted = Bare.substr(0, Bare.size() - 4) + " - Interrupted.log";
  std::vector<std::string> Now = Names();
  EXPECT_EQ(Now.size(), 3u) << testing::PrintToString(Now);
  EXPECT_NE(std::find(Now.begin(), Now.end(), Interrupted), Now.end()) << testing::PrintToString(Now);
  EXPECT_NE(std::find(Now.begin(), Now.end(), HeldName), Now.end())
      << "a log held by its run keeps its name: " << testing::PrintToString(Now);
  // Once its holder is gone, the next run names that one as well.
  ::close(Held);
  testsupport::WriteFile(L() + "/b.txt", "beta\n");
  T = Run({"/RUNX=Docs", "/S"});
  EXPECT_EQ(T.Status, 0) << T.Err;
  Now = Names();
  EXPECT_EQ(Now.size(), 4u) << testing::PrintToString(Now);
  int InterruptedLogs = 0;
  for (const std::string& N : Now) {
    if (EndsWith(N, " - Interrupted.log")) ++InterruptedLogs;
    EXPECT_EQ(N.rfind("Docs - ", 0), 0u) << N;
    EXPECT_NE(N.find(" - ", 7), std::string::npos) << "every log has its result: " << N;
  }
  EXPECT_EQ(InterruptedLogs, 2) << testing::PrintToString(Now);
}

// Four copiers copy many files, and some sources are gone when their copy
// comes: every line of the log is whole (no line holds a second file's name
// or a second action), a failure's two lines stand together, and the log
// ends with a line end.
TEST_F(RunTruthRunTest, LinesOfParallelCopiesStayWhole) {
  const auto Named = [](int I) {
    char Buf[16];
    std::snprintf(Buf, sizeof Buf, "f%03d.txt", I);
    return std::string(Buf);
  };
  const auto Size = [](int I) { return static_cast<size_t>(1 + I * 997 % 20000); };
  constexpr int Files = 160;
  for (int I = 0; I < Files; ++I) testsupport::WriteFile(L() + "/" + Named(I), std::string(Size(I), 'x'));
  Add("Many", {"/MODE=STANDARD", "/LeftToRight", "/MaxParallelCopiers=4"});
  Point = std::make_unique<testsupport::TTestPoint>(Temp.Path(), "BeforeCopy");
  bool Reached = false;
  std::thread Remover([&] {
    Reached = Point->Serve([&] {
      for (int I = 0; I < Files; I += 8) ::unlink((L() + "/" + Named(I)).c_str());
    });
  });
  const programtest::TRun T = RunX("Many");
  Remover.join();
  Point.reset();
  ASSERT_TRUE(Reached) << T.Err;
  EXPECT_NE(T.Status, 0) << "some copies failed";
  ASSERT_FALSE(Log.empty());
  EXPECT_EQ(Log.back(), '\n');
  const std::vector<std::string> Lines = testsupport::SplitLines(Log);
  const auto Count = [](const std::string& Line, const std::string& What) {
    size_t N = 0;
    for (size_t At = Line.find(What); At != std::string::npos; At = Line.find(What, At + 1)) ++N;
    return N;
  };
  const auto IsGone = [&](const std::string& Line) {
    for (int I = 0; I < Files; I += 8)
      if (Line.find("/" + Named(I)) != std::string::npos) return true;
    return false;
  };
  int Failures = 0;
  for (size_t I = 0; I < Lines.size(); ++I) {
    const std::string& Line = Lines[I];
    SCOPED_TRACE(Line);
    EXPECT_LE(Count(Line, ".txt"), 1u);
    EXPECT_LE(Count(Line, "COPY") + Count(Line, "ERROR"), 1u);
    const bool Mark = Line.find_first_not_of(' ') != std::string::npos &&
                      Line.compare(Line.find_first_not_of(' '), 7, "* ERROR") == 0;
    if (Line.rfind("COPY ", 0) == 0 && IsGone(Line)) {
      ++Failures;
      ASSERT_LT(I + 1, Lines.size());
      EXPECT_NE(Lines[I + 1].find("* ERROR 2"), std::string::npos) << "the failure's mark follows its line";
    }
    if (Mark) {
      EXPECT_TRUE(I > 0 && Lines[I - 1].rfind("COPY ", 0) == 0 && IsGone(Lines[I - 1]));
    }
  }
  EXPECT_EQ(Failures, Files / 8) << Log;
  for (int I = 1; I < Files; I += 8) EXPECT_EQ(ReadFile(R() + "/" + Named(I)).size(), Size(I));
}

// A mirror and a two-way run killed (SIGKILL) once their folders are made
// and filled but not yet finished: the folders are left private (0700); the
// next run gives them their source's mode, owner (as root) and times, plans
// nothing of the killed run's own, and ends 0.
TEST_F(RunTruthRunTest, FoldersAKilledRunMadeAreFinishedByTheNextRun) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Settings;
  };
  const bool Root = testsupport::RunningAsRoot();
  const time_t Old = ::time(nullptr) - 86400 * 3;
  for (const TCase& C : {TCase{"Mirror", {"/MODE=EXACTMIRROR", "/LeftToRight"}},
                         TCase{"TwoWay", {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft"}}}) {
    SCOPED_TRACE(C.Name);
    const bool TwoWay = std::string(C.Name) == "TwoWay";
    for (const std::string& Side : {L(), R()}) {
      testsupport::RemoveTree(Side);
      ::mkdir(Side.c_str(), 0777);
      ::chmod(Side.c_str(), 0777);
    }
    // Source folders (a two-way run also makes one on the left), filled.
    struct TFolder {
      std::string Source, Made;
      mode_t Mode;
    };
    std::vector<TFolder> Folders = {{L() + "/d1", R() + "/d1", 0751}, {L() + "/d1/d2", R() + "/d1/d2", 0705}};
    if (TwoWay) Folders.push_back({R() + "/e1", L() + "/e1", 0755});
    for (const TFolder& F : Folders) ::mkdir(F.Source.c_str(), 0700);
    testsupport::WriteFile(L() + "/d1/d2/f.txt", "deep\n");
    testsupport::WriteFile(L() + "/d1/g.txt", "shallow\n");
    if (TwoWay) testsupport::WriteFile(R() + "/e1/h.txt", "other side\n");
    for (auto It = Folders.rbegin(); It != Folders.rend(); ++It) {
      ASSERT_EQ(::chmod(It->Source.c_str(), It->Mode), 0);
      if (Root) {
        ASSERT_EQ(::chown(It->Source.c_str(), 4321, 4322), 0);
      }
      const struct timespec Times[2] = {{Old, 0}, {Old, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, It->Source.c_str(), Times, 0), 0);
    }
    testsupport::RemoveTree(Cfg());
    Add(C.Name, C.Settings);

    Point = std::make_unique<testsupport::TTestPoint>(Temp.Path(), "BeforeFinishingFolders");
    bool Reached = false;
    std::thread Killer([&] {
      Reached = Point->Serve([] {
        for (const pid_t Child : ChildProcesses()) ::kill(Child, SIGKILL);
      });
    });
    const programtest::TRun Killed = RunX(C.Name);
    Killer.join();
    Point.reset();
    ::unlink(Temp.Sub("point-BeforeFinishingFolders").c_str());
    ::unlink(Temp.Sub("point-BeforeFinishingFolders.go").c_str());
    ASSERT_TRUE(Reached) << Killed.Err << Log;
    struct stat St {};
    ASSERT_EQ(::stat(Folders[0].Made.c_str(), &St), 0);
    ASSERT_EQ(St.st_mode & 07777, 0700u) << "the killed run left its folder unfinished";

    const programtest::TRun T = RunX(C.Name);
    EXPECT_EQ(T.Status, 0) << T.Err << Log;
    EXPECT_EQ(Log.find(".$$$"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("not deleted"), std::string::npos) << Log;
    for (const TFolder& F : Folders) {
      SCOPED_TRACE(F.Made);
      struct stat Source {}, Made {};
      ASSERT_EQ(::stat(F.Source.c_str(), &Source), 0);
      ASSERT_EQ(::stat(F.Made.c_str(), &Made), 0);
      EXPECT_EQ(Made.st_mode & 07777, F.Mode);
      EXPECT_EQ(Source.st_mode & 07777, F.Mode) << "the source keeps its own";
      EXPECT_EQ(Made.st_uid, Source.st_uid);
      EXPECT_EQ(Made.st_gid, Source.st_gid);
      EXPECT_EQ(Made.st_mtime, Old);
    }
    EXPECT_EQ(ReadFile(R() + "/d1/d2/f.txt"), "deep\n");
    if (TwoWay) {
      EXPECT_EQ(ReadFile(L() + "/e1/h.txt"), "other side\n");
    }
  }
}


// Access taken away on one side (permission bits removed; as root, another
// owner) is carried by the next run although attribute comparison is off:
// a mirror's destination and the other side of a two-way profile follow a
// file or folder made private. Access added follows the setting (not
// carried).
TEST_F(RunTruthRunTest, AccessTakenAwayIsCarriedByTheNextRun) {
  const TAccessCase Cases[] = {
      {"MirrorFile", {"/MODE=EXACTMIRROR", "/LeftToRight"}, false, "a.txt", 0644, 0600, true},
      {"MirrorFolder", {"/MODE=EXACTMIRROR", "/LeftToRight"}, false, "d", 0755, 0700, true},
      {"MirrorAdded", {"/MODE=EXACTMIRROR", "/LeftToRight"}, false, "a.txt", 0600, 0644, false},
      {"TwoWayFile", {"/MODE=STANDARD", "/LeftToRight", "/RightToLeft"}, true, "a.txt", 0644, 0640, true},
      {"LodestateFolder", {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft"}, true, "d", 0755, 0711, true},
  };
  for (const TAccessCase& C : Cases) CheckAccessCase(C);
  if (!testsupport::RunningAsRoot()) return;
  // Another owner on the source (only root carries owners).
  ASSERT_EQ(::chown((L() + "/a.txt").c_str(), 4321, 4322), 0);
  testsupport::RemoveTree(Cfg());
  Add("Owner", {"/MODE=EXACTMIRROR", "/LeftToRight"});
  const programtest::TRun T = RunX("Owner");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  struct stat St {};
  ASSERT_EQ(::stat((R() + "/a.txt").c_str(), &St), 0);
  EXPECT_EQ(St.st_uid, 4321u) << Log;
  EXPECT_EQ(St.st_gid, 4322u) << Log;
}

// An ACL entry of a named user removed on one side (or left with fewer
// rights) is carried by the next run as a permission bit is, with attribute
// comparison off; an entry added follows the setting. The entries grant no
// more than the group bits, so the mode stays as it was and only the ACL
// shows the change.
TEST_F(RunTruthRunTest, AnAclEntryTakenAwayIsCarriedByTheNextRun) {
  WriteDated(L() + "/probe", "", ::time(nullptr));
  if (!SetUserAclEntry(L() + "/probe", "r"))
    GTEST_SKIP() << "the test folder's file system keeps no ACLs (setfacl failed on " << L() << ")";
  ::unlink((L() + "/probe").c_str());
  const TAccessCase Cases[] = {
      {"MirrorAclFile", {"/MODE=EXACTMIRROR", "/LeftToRight"}, false, "a.txt", 0644, 0644, true, "r", "-"},
      {"MirrorAclFewer", {"/MODE=EXACTMIRROR", "/LeftToRight"}, false, "d", 0755, 0755, true, "rx", "r"},
      {"MirrorAclAdded", {"/MODE=EXACTMIRROR", "/LeftToRight"}, false, "a.txt", 0644, 0644, false, "-", "r"},
      {"TwoWayAclFolder", {"/MODE=STANDARD", "/LeftToRight", "/RightToLeft"}, true, "d", 0755, 0755, true, "rx",
       "-"},
  };
  for (const TAccessCase& C : Cases) CheckAccessCase(C);
}

// Older versions kept in a folder on another file system (a tmpfs of its
// own): the replaced files are copied there and removed, two runs keep two
// versions of a file, and each run ends 0. Needs root for the mount.
TEST_F(RunTruthRunTest, OlderVersionsOnAnotherFileSystem) {
  if (!testsupport::RunningAsRoot()) GTEST_SKIP() << "needs root to mount a tmpfs for the older versions";
  const std::string Versions = Temp.Sub("versions");
  ::mkdir(Versions.c_str(), 0755);
  if (::mount("tmpfs", Versions.c_str(), "tmpfs", 0, "size=16m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct TUnmount {
    std::string Path;
    ~TUnmount() { (void)::umount2(Path.c_str(), MNT_DETACH); }
  } Unmount{Versions};
  const time_t Now = ::time(nullptr);
  WriteDated(L() + "/a.txt", "one\n", Now - 7200);
  Add("Kept", {"/MODE=STANDARD", "/LeftToRight", "KeepMultipleVersions", "/MaxVersions=5", "UseVersioningFolder",
               "/VersioningFolder=" + Versions});
  programtest::TRun T = RunX("Kept");
  ASSERT_EQ(T.Status, 0) << T.Err << Log;
  for (int Round = 2; Round <= 3; ++Round) {
    SCOPED_TRACE(Round);
    WriteDated(L() + "/a.txt", Round == 2 ? "two\n" : "three\n", Now - 7200 + Round * 600);
    T = RunX("Kept");
    EXPECT_EQ(T.Status, 0) << T.Err << Log;
    EXPECT_EQ(Log.find("across volumes"), std::string::npos) << Log;
  }
  EXPECT_EQ(ReadFile(R() + "/a.txt"), "three\n");
  EXPECT_EQ(ReadFile(Versions + "/a.$1$.txt"), "two\n");
  EXPECT_EQ(ReadFile(Versions + "/a.$2$.txt"), "one\n");
}

}  // namespace
