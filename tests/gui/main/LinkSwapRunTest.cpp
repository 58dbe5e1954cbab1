// Another user swaps a folder of a side for a link to a folder outside the
// bases between the listing and the first change: the run changes nothing
// outside, ends 51 and names the link, while a folder beside it that nobody
// touched is synchronized as usual. One case per way of deleting, both ways,
// the destination or the source swapped.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/main/LocalProfileRuns.h"
#include "tests/support/TestPoint.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

void Put(const std::string& Path, const std::string& Text, time_t When, mode_t Mode) {
  WriteFile(Path, Text);
  ::chmod(Path.c_str(), Mode);
  const timespec Times[2] = {{When, 0}, {When, 0}};
  ::utimensat(AT_FDCWD, Path.c_str(), Times, AT_SYMLINK_NOFOLLOW);
}

// Names, kinds, modes, sizes, times (to the nanosecond) and contents of
// every item below Folder.
std::string Snapshot(const std::string& Folder) {
  std::vector<std::string> Lines;
  if (DIR* D = ::opendir(Folder.c_str())) {
    while (dirent* E = ::readdir(D)) {
      const std::string N = E->d_name;
      if (N == "." || N == "..") continue;
      struct stat St {};
      ::lstat((Folder + "/" + N).c_str(), &St);
      std::string Line = N + " " + std::to_string(St.st_mode) + " " + std::to_string(St.st_size) + " " +
                         std::to_string(St.st_mtim.tv_sec) + "." + std::to_string(St.st_mtim.tv_nsec);
      if (S_ISREG(St.st_mode)) Line += " " + ReadFile(Folder + "/" + N);
      if (S_ISDIR(St.st_mode)) Line += " {" + Snapshot(Folder + "/" + N) + "}";
      Lines.push_back(Line);
    }
    ::closedir(D);
  }
  std::sort(Lines.begin(), Lines.end());
  std::string Out;
  for (const std::string& L : Lines) Out += L + "\n";
  return Out;
}

struct TSwapCase {
  const char* Name;
  std::vector<std::string> Settings;
  bool RightToLeft;
  bool SwapSource;
  // The sides' folders belong to another user, who makes the swap (a run
  // by root over a shared folder); skipped unless the tests run as root.
  bool OtherUser = false;
};

class LinkSwapRunTest : public programtest::PointedProfileRunTest, public testing::WithParamInterface<TSwapCase> {};

TEST_P(LinkSwapRunTest, NothingOutsideChangesAndTheLinkIsNamed) {
  const TSwapCase& C = GetParam();
  if (C.OtherUser && !testsupport::RunningAsRoot()) GTEST_SKIP() << "needs root to run over another user's folder";
  const std::string Src = C.RightToLeft ? R() : L();
  const std::string Dst = C.RightToLeft ? L() : R();
  const std::string Outside = Temp.Sub("outside");
  const time_t Old = 1600000000, New = 1700000000;
  // The same items in z (swapped) and in ok (left alone).
  for (const char* Sub : {"/z", "/ok"}) {
    ::mkdir((Src + Sub).c_str(), 0755);
    ::mkdir((Dst + Sub).c_str(), 0755);
    Put(Src + Sub + "/new1", "new from the source", New, 0644);
    ::mkdir((Src + Sub + "/newdir").c_str(), 0755);
    Put(Src + Sub + "/repl", "replaced from the source", New, 0644);
    Put(Dst + Sub + "/repl", "old destination", Old, 0644);
    Put(Src + Sub + "/meta", "same", Old, 0640);
    Put(Dst + Sub + "/meta", "same", Old, 0600);
    Put(Dst + Sub + "/victim1", "to be deleted", Old, 0644);
  }
  ::mkdir(Outside.c_str(), 0755);
  Put(Outside + "/victim1", "outside victim", Old, 0600);
  Put(Outside + "/repl", "outside repl", Old, 0600);
  Put(Outside + "/meta", "same", Old, 0600);
  Put(Outside + "/new1", "outside new1", Old, 0600);
  ::mkdir((Outside + "/sub").c_str(), 0700);
  const std::string Before = Snapshot(Outside);
  std::vector<std::string> Settings = {"/MODE=EXACTMIRROR", C.RightToLeft ? "/RightToLeft" : "/LeftToRight",
                                       "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"};
  for (const std::string& S : C.Settings)
    Settings.push_back(S == "DELETED" ? "/DeletedFilesFolder" + std::string(C.RightToLeft ? "L=" : "R=") +
                                            Temp.Sub("deleted")
                                      : S);
  ::mkdir(Temp.Sub("deleted").c_str(), 0755);
  if (C.OtherUser) {
    for (const std::string& Side : {Src, Dst}) {
      ASSERT_EQ(std::system(("chown -R 65534:65534 '" + Side + "'").c_str()), 0);
    }
  }
  Add("Swap", Settings);

  Point = std::make_unique<testsupport::TTestPoint>(Temp.Path(), "BeforeCopy");
  const std::string Swapped = (C.SwapSource ? Src : Dst) + "/z";
  bool Reached = false;
  std::thread Other([&] {
    const auto Swap = [&] {
      if (!C.OtherUser)
        return ::rename(Swapped.c_str(), (Swapped + ".moved").c_str()) == 0 &&
               ::symlink(Outside.c_str(), Swapped.c_str()) == 0;
      // As the other user, by programs of their own (this process has threads).
      const std::vector<std::string> As = {"--reuid=65534", "--regid=65534", "--clear-groups"};
      std::vector<std::string> Move = As, Link = As;
      Move.insert(Move.end(), {"/bin/mv", Swapped, Swapped + ".moved"});
      Link.insert(Link.end(), {"/bin/ln", "-s", Outside, Swapped});
      return programtest::RunExecutable("/usr/bin/setpriv", Move, Env(), "/").Status == 0 &&
             programtest::RunExecutable("/usr/bin/setpriv", Link, Env(), "/").Status == 0;
    };
    Reached = Point->Serve([&] { EXPECT_TRUE(Swap()); });
  });
  const programtest::TRun T = RunX("Swap");
  Other.join();
  Point.reset();
  ASSERT_TRUE(Reached) << Log;

  EXPECT_EQ(Snapshot(Outside), Before) << Log;
  EXPECT_EQ(T.Status, 51) << Log;
  EXPECT_NE(Log.find("symbolic link"), std::string::npos) << Log;
  EXPECT_NE(Log.find(Swapped), std::string::npos) << Log;
  // Nothing from outside came into the destination.
  if (C.SwapSource) {
    EXPECT_EQ(ReadFile(Dst + "/z/repl"), "old destination") << Log;
    EXPECT_EQ(Snapshot(Dst + "/z").find("outside"), std::string::npos) << Log;
  }
  // The folder nobody touched was synchronized.
  EXPECT_EQ(ReadFile(Dst + "/ok/new1"), "new from the source") << Log;
  EXPECT_EQ(ReadFile(Dst + "/ok/repl"), "replaced from the source") << Log;
  struct stat St {};
  EXPECT_EQ(::stat((Dst + "/ok/newdir").c_str(), &St), 0) << Log;
  EXPECT_NE(::lstat((Dst + "/ok/victim1").c_str(), &St), 0) << Log;
  if (std::string(C.Name) == "Metadata") {
    // The metadata-only change happened beside the swapped folder.
    ASSERT_EQ(::lstat((Dst + "/ok/meta").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0640u) << Log;
  }
}

std::vector<TSwapCase> Cases() {
  std::vector<TSwapCase> Out;
  const std::vector<std::pair<const char*, std::vector<std::string>>> Ways = {
      {"Delete", {"/DeletedFileAction=scaDeletePermanently"}},
      {"Trash", {}},
      {"DeletedFilesFolder", {"MoveDeletedFilesIntoFolder", "DELETED"}},
      {"Versions", {"KeepMultipleVersions", "/MaxVersions=5"}},
      {"Metadata", {"AttributeComparison", "/SecurityFlag=63", "/SecurityFlag2=64"}},
  };
  for (bool RightToLeft : {false, true}) {
    for (const auto& [Name, Settings] : Ways) Out.push_back({Name, Settings, RightToLeft, false});
    Out.push_back({"SourceSwapped", {}, RightToLeft, true});
  }
  Out.push_back({"OtherUsersFolder", {"/DeletedFileAction=scaDeletePermanently"}, false, false, true});
  return Out;
}

INSTANTIATE_TEST_SUITE_P(Ways, LinkSwapRunTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TSwapCase>& I) {
                           return std::string(I.param.Name) + (I.param.RightToLeft ? "RightToLeft" : "LeftToRight");
                         });

}  // namespace

namespace {

// The system calls of a small mirror: below a side nothing is changed by a
// path that a link could redirect (no path-taking chmod, no utimensat that
// follows, no rename or unlink of a path of several components).
class LocalMirrorTrace : public programtest::LocalProfileRunTest {};

TEST_F(LocalMirrorTrace, ChangesBelowASideGoThroughFoldersNeverThroughPaths) {
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot run here (not installed or ptrace refused)";
  const time_t Old = 1600000000, New = 1700000000;
  for (const std::string& Side : {L(), R()}) {
    ::mkdir((Side + "/a").c_str(), 0755);
    ::mkdir((Side + "/a/b").c_str(), 0755);
  }
  Put(L() + "/a/b/new", "new", New, 0640);
  Put(L() + "/a/b/repl", "replaced", New, 0644);
  Put(R() + "/a/b/repl", "old", Old, 0644);
  Put(R() + "/a/b/gone", "gone", Old, 0644);
  ::mkdir((L() + "/a/b/dir").c_str(), 0750);
  Add("Trace", {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100",
                "/DeletedFileAction=scaDeletePermanently"});
  const std::string Trace = Temp.Sub("trace");
  std::vector<std::string> E = Env();
  E.push_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check cannot run under strace
  ::mkdir(Temp.Sub("logs").c_str(), 0777);
  const programtest::TRun T = programtest::RunExecutable(
      "/usr/bin/strace",
      {"-f", "-qq", "-e",
       "trace=chmod,fchmodat,chown,lchown,fchownat,utimensat,utimes,utime,rename,renameat,renameat2,unlink,"
       "unlinkat,rmdir,mkdir,mkdirat,setxattr,lsetxattr,removexattr,lremovexattr",
       "-o", Trace, CORVELLE_MAIN_EXE, "/RUNX=Trace", "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()},
      E, Temp.Path());
  ASSERT_EQ(T.Status, 0) << T.Err;
  ASSERT_EQ(ReadFile(R() + "/a/b/new"), "new");
  ASSERT_EQ(ReadFile(R() + "/a/b/repl"), "replaced");
  struct stat St {};
  ASSERT_NE(::lstat((R() + "/a/b/gone").c_str(), &St), 0);
  const std::string Text = ReadFile(Trace);
  size_t Checked = 0;
  for (size_t At = 0, End; At < Text.size(); At = End + 1) {
    End = Text.find('\n', At);
    if (End == std::string::npos) End = Text.size();
    const std::string Line = Text.substr(At, End - At);
    const size_t Quote = Line.find('"');
    if (Quote == std::string::npos) continue;
    const std::string Path = Line.substr(Quote + 1, Line.find('"', Quote + 1) - Quote - 1);
    const bool Whole = Path.rfind(L() + "/", 0) == 0 || Path.rfind(R() + "/", 0) == 0;
    const bool AtFolder = Line.find("(AT_FDCWD") == std::string::npos && Line.find("at(") != std::string::npos;
    if (!Whole && !(AtFolder && Path.find('/') != std::string::npos)) {
      if (AtFolder) ++Checked;
      continue;
    }
    // A whole path below a side (or a path of several names below a
    // folder): only what never changes an item through a link is allowed.
    const bool Allowed = Line.find("utimensat(") != std::string::npos
                             ? Line.find("AT_SYMLINK_NOFOLLOW") != std::string::npos
                             : false;
    EXPECT_TRUE(Allowed) << Line;
  }
  EXPECT_GE(Checked, 4u) << "the changes were not made through folders:\n" << Text;
}

}  // namespace

namespace {

// ADD refuses a right base inside the left one (the message names both),
// and stores nothing.
TEST_F(LocalMirrorTrace, AddRefusesABaseInsideTheOther) {
  ::mkdir((L() + "/backup").c_str(), 0755);
  const programtest::TRun T = Run({"ADD", "/NEWNAME=Inside", "/LEFT=" + L() + "/", "/RIGHT=" + L() + "/backup/",
                                   "/MODE=EXACTMIRROR", "/LeftToRight"});
  EXPECT_NE(T.Status, 0);
  EXPECT_NE(T.Err.find(L() + "/backup lies inside"), std::string::npos) << T.Err;
  EXPECT_NE(T.Err.find(L() + ":"), std::string::npos) << T.Err;
}

}  // namespace
