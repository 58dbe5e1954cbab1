// Another user swaps a folder of a side for a link to a folder outside the
// bases between the listing and the first change: the run changes nothing
// outside, ends 51 and names the link, while a folder beside it that nobody
// touched is synchronized as usual. One case per way of deleting, both ways,
// the destination or the source swapped; then the same guard for the
// folders a run starts from, for nested bases and for working names.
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

#include "engine/copy/SyncFileCopy.h"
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

// How the profile writes both bases: as they are, with "//" before the
// last name, through a "/x/../" step, with a trailing "/", or as a link
// to the folder. Each names the same folder.
enum class TSpelling { Plain, DoubleSlash, DotDot, TrailingSlash, Link };
// Where the link is put: in place of the folder z that holds the items (a
// leading folder), of the item z/meta whose status only is carried, of the
// folder z/sub whose status only is carried, or of the file z/repl that the
// copy replaces.
enum class TLands { LeadingFolder, OwnFile, OwnFolder, ReplacedFile };

struct TSwapCase {
  const char* Name;
  std::vector<std::string> Settings;
  bool RightToLeft;
  bool SwapSource;
  // The sides' folders belong to another user, who makes the swap (a run
  // by root over a shared folder); skipped unless the tests run as root.
  bool OtherUser = false;
  TSpelling Spelling = TSpelling::Plain;
  TLands Lands = TLands::LeadingFolder;
  // Both ways (a standard profile) instead of an exact mirror.
  bool TwoWay = false;
};

const char* SpellingName(TSpelling S) {
  switch (S) {
    case TSpelling::Plain: return "";
    case TSpelling::DoubleSlash: return "DoubleSlash";
    case TSpelling::DotDot: return "DotDot";
    case TSpelling::TrailingSlash: return "TrailingSlash";
    case TSpelling::Link: return "Link";
  }
  return "";
}

const char* LandsName(TLands L) {
  switch (L) {
    case TLands::LeadingFolder: return "";
    case TLands::OwnFile: return "AtOwnFile";
    case TLands::OwnFolder: return "AtOwnFolder";
    case TLands::ReplacedFile: return "AtReplacedFile";
  }
  return "";
}

class LinkSwapRunTest : public programtest::PointedProfileRunTest, public testing::WithParamInterface<TSwapCase> {
 protected:
  // Folder (in the temporary folder) as Spelling writes it.
  std::string Spelled(const std::string& Folder, TSpelling Spelling) {
    const std::string Name = Folder.substr(Folder.rfind('/') + 1);
    switch (Spelling) {
      case TSpelling::Plain: return Folder;
      case TSpelling::DoubleSlash: return Temp.Path() + "//" + Name;
      case TSpelling::DotDot:
        ::mkdir(Temp.Sub("x").c_str(), 0755);
        return Temp.Path() + "/x/../" + Name;
      case TSpelling::TrailingSlash: return Folder + "/";
      case TSpelling::Link: {
        // In a folder only the run's user may change (the temporary folder
        // is open to all).
        ::mkdir(Temp.Sub("links").c_str(), 0755);
        const std::string Link = Temp.Sub("links/" + Name);
        (void)::symlink(Folder.c_str(), Link.c_str());
        return Link;
      }
    }
    return Folder;
  }
  // ADD of a profile whose bases are written as Spelling writes them.
  void AddSpelled(const std::string& Name, TSpelling Spelling, const std::vector<std::string>& Settings) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Spelled(L(), Spelling),
                                     "/RIGHT=" + Spelled(R(), Spelling)};
    Args.insert(Args.end(), Settings.begin(), Settings.end());
    const programtest::TRun T = Run(Args);
    ASSERT_EQ(T.Status, 0) << T.Err;
  }
};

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
    // A folder whose mode only differs.
    ::mkdir((Src + Sub + "/sub").c_str(), 0750);
    ::mkdir((Dst + Sub + "/sub").c_str(), 0700);
    Put(Src + Sub + "/sub/same", "same", Old, 0644);
    Put(Dst + Sub + "/sub/same", "same", Old, 0644);
    for (const std::string& Side : {Src, Dst}) {
      const timespec Times[2] = {{Old, 0}, {Old, 0}};
      ::utimensat(AT_FDCWD, (Side + Sub + "/sub").c_str(), Times, 0);
    }
  }
  ::mkdir(Outside.c_str(), 0755);
  Put(Outside + "/victim1", "outside victim", Old, 0600);
  Put(Outside + "/repl", "outside repl", Old, 0600);
  // Modes of their own: a status read through a link would show them.
  Put(Outside + "/meta", "same", Old, 0604);
  Put(Outside + "/new1", "outside new1", Old, 0600);
  ::mkdir((Outside + "/sub").c_str(), 0711);
  ::chmod((Outside + "/sub").c_str(), 0711);
  Put(Outside + "/sub/same", "same", Old, 0600);
  Put(Outside + "/shadow", "outside shadow", Old, 0600);
  const std::string Before = Snapshot(Outside);
  std::vector<std::string> Settings = {"/MODE=EXACTMIRROR", C.RightToLeft ? "/RightToLeft" : "/LeftToRight",
                                       "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"};
  if (C.TwoWay) Settings = {"/MODE=STANDARD", "/LeftToRight", "/RightToLeft"};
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
  AddSpelled("Swap", C.Spelling, Settings);

  Point = std::make_unique<testsupport::TTestPoint>(Temp.Path(), "BeforeCopy");
  const std::string Held = C.SwapSource ? Src : Dst;
  const std::string Swapped = Held + (C.Lands == TLands::LeadingFolder ? "/z"
                                      : C.Lands == TLands::OwnFile     ? "/z/meta"
                                      : C.Lands == TLands::OwnFolder   ? "/z/sub"
                                                                       : "/z/repl");
  // The link at an item's own name leads to an outside item of its kind.
  const std::string Target = C.Lands == TLands::LeadingFolder ? Outside
                             : C.Lands == TLands::OwnFolder   ? Outside + "/sub"
                             : C.Lands == TLands::OwnFile     ? Outside + "/meta"
                                                              : Outside + "/shadow";
  bool Reached = false;
  std::thread Other([&] {
    const auto Swap = [&] {
      if (!C.OtherUser)
        return ::rename(Swapped.c_str(), (Swapped + ".moved").c_str()) == 0 &&
               ::symlink(Target.c_str(), Swapped.c_str()) == 0;
      // As the other user, by programs of their own (this process has threads).
      const std::vector<std::string> As = {"--reuid=65534", "--regid=65534", "--clear-groups"};
      std::vector<std::string> Move = As, Link = As;
      Move.insert(Move.end(), {"/bin/mv", Swapped, Swapped + ".moved"});
      Link.insert(Link.end(), {"/bin/ln", "-s", Target, Swapped});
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
  // A file to be replaced that became a link is a destination changed
  // since the listing: the copy is kept beside it, the link named.
  if (C.Lands != TLands::ReplacedFile) {
    EXPECT_NE(Log.find("symbolic link"), std::string::npos) << Log;
  }
  EXPECT_NE(Log.find(Swapped), std::string::npos) << Log;
  // Nothing from outside came into the destination.
  if (C.SwapSource) {
    if (C.Lands == TLands::LeadingFolder) {
      EXPECT_EQ(ReadFile(Dst + "/z/repl"), "old destination") << Log;
    }
    EXPECT_EQ(Snapshot(Dst + "/z").find("outside"), std::string::npos) << Log;
    // Nor any of its status: the destination keeps its own.
    struct stat Kept {};
    if (C.Lands == TLands::OwnFile) {
      ASSERT_EQ(::lstat((Dst + "/z/meta").c_str(), &Kept), 0);
      EXPECT_EQ(Kept.st_mode & 07777, 0600u) << Log;
    }
    if (C.Lands == TLands::OwnFolder) {
      ASSERT_EQ(::lstat((Dst + "/z/sub").c_str(), &Kept), 0);
      EXPECT_EQ(Kept.st_mode & 07777, 0700u) << Log;
    }
  }
  if (C.TwoWay) {
    // Neither end took the status of what the link leads to.
    for (const std::string& Side : {Src, Dst}) {
      struct stat Now {};
      ASSERT_EQ(::lstat((Side + "/z/meta").c_str(), &Now), 0);
      if (!S_ISLNK(Now.st_mode)) {
        EXPECT_NE(Now.st_mode & 07777, 0604u) << Side << Log;
      }
    }
    EXPECT_EQ(ReadFile(Dst + "/ok/new1"), "new from the source") << Log;
    return;
  }
  // The folder nobody touched was synchronized.
  EXPECT_EQ(ReadFile(Dst + "/ok/new1"), "new from the source") << Log;
  EXPECT_EQ(ReadFile(Dst + "/ok/repl"), "replaced from the source") << Log;
  struct stat St {};
  EXPECT_EQ(::stat((Dst + "/ok/newdir").c_str(), &St), 0) << Log;
  EXPECT_NE(::lstat((Dst + "/ok/victim1").c_str(), &St), 0) << Log;
  if (std::string(C.Name) == "Metadata" && C.Lands == TLands::LeadingFolder) {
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
  // Each spelling of the bases, the destination's and the source's leading
  // folder swapped.
  for (const TSpelling S :
       {TSpelling::DoubleSlash, TSpelling::DotDot, TSpelling::TrailingSlash, TSpelling::Link}) {
    Out.push_back({"Delete", {"/DeletedFileAction=scaDeletePermanently"}, false, false, false, S});
    Out.push_back({"SourceSwapped", {}, true, true, false, S});
  }
  // The link at the item's own name: a file and a folder whose status only
  // is carried (either end swapped), and a file that the copy replaces.
  const std::vector<std::string> Metadata = {"AttributeComparison", "/SecurityFlag=63", "/SecurityFlag2=64"};
  for (const TSpelling S : {TSpelling::Plain, TSpelling::DoubleSlash}) {
    for (const TLands L : {TLands::OwnFile, TLands::OwnFolder}) {
      Out.push_back({"Metadata", Metadata, false, false, false, S, L});
      Out.push_back({"MetadataSource", Metadata, true, true, false, S, L});
    }
    Out.push_back({"Replace", {}, false, false, false, S, TLands::ReplacedFile});
  }
  Out.push_back({"MetadataOtherUser", Metadata, false, false, true, TSpelling::DotDot, TLands::OwnFile});
  // Both ways: either end of the status change swapped.
  for (const bool SwapSource : {false, true})
    Out.push_back({SwapSource ? "TwoWayOtherEnd" : "TwoWay", Metadata, false, SwapSource, false, TSpelling::Plain,
                   TLands::OwnFile, true});
  return Out;
}

INSTANTIATE_TEST_SUITE_P(Ways, LinkSwapRunTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TSwapCase>& I) {
                           return std::string(I.param.Name) + LandsName(I.param.Lands) +
                                  SpellingName(I.param.Spelling) +
                                  (I.param.RightToLeft ? "RightToLeft" : "LeftToRight");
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

namespace {

// Between two runs another user, who may write the folder holding a base
// (or the folder for deleted files, or for older versions), swaps it for
// a link to a root-only folder: the next run by root follows no such link,
// ends 51 naming it and its owner, and leaves the outside folder as it
// was. A link the run's own user made keeps working.
enum class TBetween { LeftBase, RightBase, DeletedFiles, Versions, OwnLink };

std::string BetweenName(TBetween W) {
  switch (W) {
    case TBetween::LeftBase: return "LeftBase";
    case TBetween::RightBase: return "RightBase";
    case TBetween::DeletedFiles: return "DeletedFiles";
    case TBetween::Versions: return "Versions";
    case TBetween::OwnLink: return "OwnLink";
  }
  return "";
}

class LinkBetweenRunsTest : public programtest::LocalProfileRunTest,
                            public testing::WithParamInterface<TBetween> {};

TEST_P(LinkBetweenRunsTest, AnotherUsersLinkIsNotFollowedAtTheStart) {
  if (!testsupport::RunningAsRoot()) GTEST_SKIP() << "needs root to give a folder to another user";
  const TBetween W = GetParam();
  const time_t Old = 1600000000, New = 1700000000;
  const std::string Pub = Temp.Sub("pub");
  const std::string Outside = Temp.Sub("outside");
  ::mkdir(Pub.c_str(), 0755);
  ::mkdir(Outside.c_str(), 0700);
  Put(Outside + "/secret", "root only", Old, 0600);
  Put(Outside + "/a.txt", "outside a", Old, 0600);
  for (const char* Sub : {"L", "R", "deleted", "versions"}) ::mkdir((Pub + "/" + Sub).c_str(), 0755);
  Put(Pub + "/L/a.txt", "new a", New, 0644);
  Put(Pub + "/R/a.txt", "old a", Old, 0644);
  Put(Pub + "/R/gone.txt", "gone", Old, 0644);
  ASSERT_EQ(std::system(("chown -R 65534:65534 '" + Pub + "'").c_str()), 0);
  // The run user's own link to its own folder, in a folder only it may change.
  ::mkdir(Temp.Sub("links").c_str(), 0755);
  const std::string Own = Temp.Sub("links/own-left");
  ASSERT_EQ(::symlink((Pub + "/L").c_str(), Own.c_str()), 0);
  std::vector<std::string> Args = {"ADD",
                                   "/NEWNAME=Between",
                                   "/LEFT=" + (W == TBetween::OwnLink ? Own : Pub + "/L"),
                                   "/RIGHT=" + Pub + "/R",
                                   "/MODE=EXACTMIRROR",
                                   "/LeftToRight",
                                   "/UnattendedDeleteFiles",
                                   "/UnattendedDeleteMaxPercent=100"};
  if (W == TBetween::DeletedFiles)
    Args.insert(Args.end(), {"MoveDeletedFilesIntoFolder", "/DeletedFilesFolderR=" + Pub + "/deleted"});
  else if (W == TBetween::Versions)
    Args.insert(Args.end(), {"KeepMultipleVersions", "/MaxVersions=5", "UseVersioningFolder",
                             "/VersioningFolder=" + Pub + "/versions"});
  else
    Args.push_back("/DeletedFileAction=scaDeletePermanently");
  const programtest::TRun Added = Run(Args);
  ASSERT_EQ(Added.Status, 0) << Added.Err;

  const std::string Swapped = W == TBetween::LeftBase       ? Pub + "/L"
                              : W == TBetween::DeletedFiles ? Pub + "/deleted"
                              : W == TBetween::Versions     ? Pub + "/versions"
                                                            : Pub + "/R";
  if (W != TBetween::OwnLink) {
    const std::vector<std::string> As = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> Move = As, Link = As;
    Move.insert(Move.end(), {"/bin/mv", Swapped, Swapped + ".moved"});
    Link.insert(Link.end(), {"/bin/ln", "-s", Outside, Swapped});
    ASSERT_EQ(programtest::RunExecutable("/usr/bin/setpriv", Move, Env(), "/").Status, 0);
    ASSERT_EQ(programtest::RunExecutable("/usr/bin/setpriv", Link, Env(), "/").Status, 0);
  }
  const std::string Before = Snapshot(Outside);
  const programtest::TRun T = RunX("Between");
  EXPECT_EQ(Snapshot(Outside), Before) << Log;
  if (W == TBetween::OwnLink) {
    EXPECT_EQ(T.Status, 0) << T.Err << Log;
    EXPECT_EQ(ReadFile(Pub + "/R/a.txt"), "new a") << Log;
    return;
  }
  EXPECT_EQ(T.Status, 51) << Log;
  const std::string Said = Log + T.Err + T.Out;
  EXPECT_NE(Said.find("The symbolic link " + Swapped), std::string::npos) << Said;
  EXPECT_NE(Said.find("belongs to user"), std::string::npos) << Said;
  EXPECT_NE(Said.find("uid 65534"), std::string::npos) << Said;
  // The side left unswapped was not changed either.
  if (W != TBetween::RightBase) {
    EXPECT_EQ(ReadFile(Pub + "/R/a.txt"), "old a") << Log;
    EXPECT_EQ(ReadFile(Pub + "/R/gone.txt"), "gone") << Log;
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, LinkBetweenRunsTest,
                         testing::Values(TBetween::LeftBase, TBetween::RightBase, TBetween::DeletedFiles,
                                         TBetween::Versions, TBetween::OwnLink),
                         [](const testing::TestParamInfo<TBetween>& I) { return BetweenName(I.param); });

// Bases nested through a ".." step or through a link are the same nesting
// as the plain one: ADD refuses them, and so does a run of a profile whose
// settings file was edited to name them, naming both folders and deleting
// nothing.
TEST_F(LocalMirrorTrace, NestedBasesThroughStepsAndLinksAreRefused) {
  ::mkdir((L() + "/sub").c_str(), 0755);
  WriteFile(L() + "/sub/b", "keep me");
  WriteFile(L() + "/a", "a");
  ::mkdir(Temp.Sub("x").c_str(), 0755);
  ASSERT_EQ(::symlink(L().c_str(), Temp.Sub("alias").c_str()), 0);
  const std::vector<std::string> Mirror = {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles",
                                           "/UnattendedDeleteMaxPercent=100",
                                           "/DeletedFileAction=scaDeletePermanently"};
  for (const std::string& Inner : {Temp.Path() + "/x/../left/sub", Temp.Sub("alias") + "/sub"}) {
    SCOPED_TRACE(Inner);
    std::vector<std::string> Args = {"ADD", "/NEWNAME=Nested", "/LEFT=" + L(), "/RIGHT=" + Inner};
    Args.insert(Args.end(), Mirror.begin(), Mirror.end());
    const programtest::TRun T = Run(Args);
    EXPECT_NE(T.Status, 0);
    EXPECT_NE(T.Err.find(Inner), std::string::npos) << T.Err;
    EXPECT_NE(T.Err.find(L() + "/sub"), std::string::npos) << T.Err;
    EXPECT_NE(T.Err.find("lies inside the left base folder " + L()), std::string::npos) << T.Err;
  }
  // Stored apart, then the settings file edited by hand to nest them.
  ::mkdir(Temp.Sub("apart").c_str(), 0755);
  std::vector<std::string> Args = {"ADD", "/NEWNAME=Edited", "/LEFT=" + L(), "/RIGHT=" + Temp.Sub("apart")};
  Args.insert(Args.end(), Mirror.begin(), Mirror.end());
  ASSERT_EQ(Run(Args).Status, 0);
  for (const std::string& Inner : {Temp.Path() + "/x/../left/sub", Temp.Sub("alias") + "/sub"}) {
    SCOPED_TRACE(Inner);
    {
      // The settings file rewritten as an older program (or an editor)
      // would have stored it, without the check ADD makes now.
      TNxSQLIniFile File(Utf8ToWide(Cfg()));
      MainSettingsStore = &File;
      ThreadSettingsStore = &File;
      tProfile P(nullptr, u"Edited");
      ASSERT_TRUE(P.ReadFromReg(false));
      P.RightPath = Utf8ToWide(Inner);
      P.SaveToReg();
      File.UpdateFile();
      ThreadSettingsStore = nullptr;
      MainSettingsStore = nullptr;
    }
    ASSERT_EQ(WideToUtf8(programtest::StoredProfile(Cfg(), "Edited")->RightPath), Inner);
    const programtest::TRun T = RunX("Edited");
    EXPECT_EQ(T.Status, 51) << T.Err;
    const std::string Said = Log + T.Err;
    EXPECT_NE(Said.find("lies inside the left base folder " + L()), std::string::npos) << Said;
    EXPECT_NE(Said.find(L() + "/sub"), std::string::npos) << Said;
    EXPECT_EQ(ReadFile(L() + "/sub/b"), "keep me");
    EXPECT_EQ(ReadFile(L() + "/a"), "a");
  }
}

}  // namespace

namespace {

// Working names: a file with one on a side the run only reads is nobody's
// working file to remove; one of another user on the destination is not
// ours either; and a name taken by something the run may not remove (a
// link planted at the working name of a file) costs the copy nothing but
// the next working name, named once in the log.
TEST_F(LocalMirrorTrace, WorkingNamesTheRunMayNotRemoveStay) {
  const time_t Old = 1600000000, New = 1700000000;
  const std::string Outside = Temp.Sub("outside");
  ::mkdir(Outside.c_str(), 0700);
  Put(Outside + "/secret", "root only", Old, 0600);
  Put(L() + "/a.txt", "new a", New, 0644);
  Put(R() + "/a.txt", "old a", Old, 0644);
  const std::string OnSource = L() + "/kept.0123abcd.$$$";
  Put(OnSource, "a working name on the source", Old, 0644);
  // Another user's only where root can make one (a file of the run's own
  // user there would be a leftover to remove).
  const std::string Theirs = R() + "/theirs.89abcdef.$$$";
  const bool Root = testsupport::RunningAsRoot();
  if (Root) {
    Put(Theirs, "another user's", Old, 0644);
    ASSERT_EQ(::chown(Theirs.c_str(), 65534, 65534), 0);
  }
  const std::string Planted = WideToUtf8(WorkingNameFor(Utf8ToWide(R() + "/a.txt")));
  ASSERT_EQ(::symlink((Outside + "/secret").c_str(), Planted.c_str()), 0);
  Add("Working", {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100",
                  "/DeletedFileAction=scaDeletePermanently"});
  for (int Round = 1; Round <= 2; ++Round) {
    SCOPED_TRACE(Round);
    if (Round == 2) Put(L() + "/a.txt", "newer a", New + 60, 0644);
    const programtest::TRun T = RunX("Working");
    EXPECT_EQ(T.Status, 0) << T.Err << Log;
    EXPECT_EQ(ReadFile(R() + "/a.txt"), Round == 1 ? "new a" : "newer a") << Log;
    EXPECT_EQ(ReadFile(OnSource), "a working name on the source") << Log;
    struct stat St {};
    EXPECT_NE(::lstat((R() + "/kept.0123abcd.$$$").c_str(), &St), 0) << Log;  // never copied as an item
    if (Root) {
      ASSERT_EQ(::lstat(Theirs.c_str(), &St), 0) << Log;
      EXPECT_EQ(St.st_uid, 65534u);
    }
    ASSERT_EQ(::lstat(Planted.c_str(), &St), 0) << Log;
    EXPECT_TRUE(S_ISLNK(St.st_mode));
    EXPECT_EQ(ReadFile(Outside + "/secret"), "root only");
    const std::string Line = "The working name " + Planted + " is taken";
    const size_t First = Log.find(Line);
    EXPECT_NE(First, std::string::npos) << Log;
    EXPECT_EQ(Log.find(Line, First + 1), std::string::npos) << Log;
    EXPECT_EQ(Log.find("Working Files of Interrupted Runs Removed"), std::string::npos) << Log;
  }
}

}  // namespace
