// The built-in rsync tool against an rsync daemon on loopback (a module
// with a user, a password in a 0600 secrets file, no chroot): copies of
// names with blanks, quotes and shell words reach the module as they are,
// the module is listed and a file deleted; a missing folder and a wrong
// password are told apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/copy/ExternalToolManager.h"
#include "foundation/NxThreadCancel.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/LoopbackPorts.h"
#include "tests/remote/RsyncDaemon.h"

namespace {

using namespace ftptest;

class RsyncTool : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    if (::access("/usr/bin/rsync", X_OK) != 0) GTEST_SKIP() << "rsync is not installed (scripts/setup)";
    ::mkdir(Dir.Sub("server").c_str(), 0755);
    Daemon = std::make_unique<RsyncDaemon>(Dir.Sub("server"));
    ASSERT_GT(Daemon->Port(), 0);
    ::mkdir((Daemon->Module() + "/base").c_str(), 0755);
    ::mkdir(Dir.Sub("left").c_str(), 0755);
  }
  std::unique_ptr<TExternalToolManager> Manager(const std::string& Password) {
    auto M = std::make_unique<TExternalToolManager>(Utf8ToWide(TExternalToolManager::kRsyncDirect), nullptr, 0);
    M->Port = Daemon->Port();
    M->MakeRsyncCommandLine(false, Password);
    M->Vars = {"u", "127.0.0.1", "", "", "", ""};
    return M;
  }
  std::string Url(const std::string& Path) const {
    return "rsync://u@127.0.0.1:" + std::to_string(Daemon->Port()) + "/mod/" + Path;
  }
  std::unique_ptr<RsyncDaemon> Daemon;
};

TEST_F(RsyncTool, CopiesListsAndDeletesNamesAsTheyAre) {
  const std::vector<std::string> Names = {"a b.txt", "a\"; touch pwned; \".txt", "c*.txt", "$(touch pwned2)"};
  std::vector<TToolFile> Files;
  for (const std::string& N : Names) {
    testsupport::WriteFile(Dir.Sub("left/" + N), "content of " + N);
    Files.push_back({Dir.Sub("left/" + N), Url("base/" + N), 0, false});
  }
  testsupport::WriteFile(Dir.Sub("left/not queued.txt"), "x");
  auto M = Manager("pw");
  EXPECT_EQ(M->RunTool(M->ExpandPlaceholders(Files, true, false, false), 60), 0) << M->StatusText;
  for (const std::string& N : Names)
    EXPECT_EQ(Slurp(Daemon->Module() + "/base/" + N), "content of " + N) << N;
  EXPECT_EQ(::access((Daemon->Module() + "/base/not queued.txt").c_str(), F_OK), -1);
  for (const std::string& Where : {Dir.Path(), Dir.Sub("left"), Daemon->Module() + "/base", std::string(".")})
    for (const char* Bad : {"/pwned", "/pwned2"})
      EXPECT_NE(::access((Where + Bad).c_str(), F_OK), 0) << Where << Bad;

  EXPECT_EQ(M->List(Url("base/")), 0);
  std::string Lines;
  for (const std::string& L : M->ListingLines) Lines += L + "\n";
  for (const std::string& N : Names) EXPECT_NE(Lines.find(" " + N + "\n"), std::string::npos) << N << "\n" << Lines;

  EXPECT_EQ(M->DeleteRemoteFile(Url("base/c*.txt")), 0) << M->StatusText;
  EXPECT_NE(::access((Daemon->Module() + "/base/c*.txt").c_str(), F_OK), 0);
  EXPECT_EQ(::access((Daemon->Module() + "/base/a b.txt").c_str(), F_OK), 0) << "only the named file goes";

  EXPECT_NE(M->List(Url("missing/")), 0);
  EXPECT_TRUE(M->FolderNotFound);
  auto Wrong = Manager("wrong");
  EXPECT_NE(Wrong->List(Url("base/")), 0);
  EXPECT_FALSE(Wrong->FolderNotFound);
}

// A batch of files in one folder costs one listing of that folder before
// the copy, not one per file, and none after it: rsync's report of what it
// copied verifies a batch it finished. The listing does not recurse, so a
// same-named file in a subfolder is not taken for the copied one.
TEST_F(RsyncTool, ABatchListsItsFolderOnceBeforeAndVerifiesFromRsyncsReport) {
  const std::string Log = Dir.Sub("starts.log");
  const std::string Wrapper = Dir.Sub("rsync-wrapper");
  testsupport::WriteFile(Wrapper, "#!/bin/sh\necho \"$*\" >> '" + Log + "'\nexec /usr/bin/rsync \"$@\"\n");
  ASSERT_EQ(::chmod(Wrapper.c_str(), 0755), 0);
  auto M = Manager("pw");
  for (std::string* Line : {&M->CmdLineL2R, &M->CmdLineList}) {
    const size_t At = Line->find("\"/usr/bin/rsync\"");
    ASSERT_NE(At, std::string::npos) << *Line;
    Line->replace(At, 16, "\"" + Wrapper + "\"");
  }
  ::mkdir((Daemon->Module() + "/base/deep").c_str(), 0755);
  testsupport::WriteFile(Daemon->Module() + "/base/deep/f0.txt", "a longer text in the subfolder");
  std::vector<TToolFile> Queue;
  for (int I = 0; I < 6; ++I) {
    const std::string Name = "f" + std::to_string(I) + ".txt";
    testsupport::WriteFile(Dir.Sub("left/" + Name), "file " + std::to_string(I));
    Queue.push_back({Dir.Sub("left/" + Name), Url("base/" + Name), 0, false});
  }
  bool OthersFailed = false;
  EXPECT_EQ(M->RunBatch(Queue, true, false, OthersFailed), 0) << M->StatusText;
  EXPECT_FALSE(OthersFailed);
  for (int I = 0; I < 6; ++I)
    EXPECT_EQ(Slurp(Daemon->Module() + "/base/f" + std::to_string(I) + ".txt"), "file " + std::to_string(I)) << I;
  std::vector<std::string> Starts;
  const std::string Text = Slurp(Log);
  for (size_t At = 0, Next; At < Text.size(); At = Next + 1) {
    Next = Text.find('\n', At);
    if (Next == std::string::npos) Next = Text.size();
    Starts.push_back(Text.substr(At, Next - At));
  }
  const auto Listings = std::count_if(Starts.begin(), Starts.end(),
                                      [](const std::string& S) { return S.find("--list-only") != std::string::npos; });
  EXPECT_EQ(Listings, 1) << Slurp(Log);
  EXPECT_EQ(Starts.size(), 2u) << Slurp(Log);
  for (const std::string& S : Starts) {
    if (S.find("--list-only") == std::string::npos) continue;
    EXPECT_EQ(S.find(" -r "), std::string::npos) << S;
  }
}

// What rsync reports verifies only the files it named, and only when it
// ended with success: a file it skipped (already there, same size and time)
// and every file of a batch it failed are checked with a listing (one after
// each of the batch's two tries); a copy that is not there fails its check.
TEST_F(RsyncTool, OnlyAFinishedBatchIsVerifiedFromRsyncsReport) {
  struct TCase {
    const char* Name;
    bool SkippedFile, MissingSource;
    int64_t Result;
    int Listings;  // after the copy
  } const Cases[] = {{"AllCopied", false, false, 0, 0},
                     {"OneAlreadyThere", true, false, 0, 1},
                     {"OneSourceGone", false, true, 13, 2}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Folder = std::string("base/") + C.Name;
    ::mkdir((Daemon->Module() + "/" + Folder).c_str(), 0755);
    const std::string Log = Dir.Sub(std::string("starts-") + C.Name);
    const std::string Wrapper = Dir.Sub("rsync-wrapper");
    testsupport::WriteFile(Wrapper, "#!/bin/sh\necho \"$*\" >> \"$STARTS\"\nexec /usr/bin/rsync \"$@\"\n");
    ASSERT_EQ(::chmod(Wrapper.c_str(), 0755), 0);
    ::setenv("STARTS", Log.c_str(), 1);
    auto M = Manager("pw");
    M->VerifyPauseMs = 0;
    for (std::string* Line : {&M->CmdLineL2R, &M->CmdLineList}) {
      const size_t At = Line->find("\"/usr/bin/rsync\"");
      ASSERT_NE(At, std::string::npos) << *Line;
      Line->replace(At, 16, "\"" + Wrapper + "\"");
    }
    std::vector<TToolFile> Queue;
    for (int I = 0; I < 3; ++I) {
      const std::string Name = C.Name + std::to_string(I) + ".txt";
      testsupport::WriteFile(Dir.Sub("left/" + Name), "file " + std::to_string(I));
      Queue.push_back({Dir.Sub("left/" + Name), Url(Folder + "/" + Name), 0, false});
    }
    if (C.SkippedFile) {
      const std::string Same = Daemon->Module() + "/" + Folder + "/" + C.Name + "0.txt";
      testsupport::WriteFile(Same, "file 0");
      struct stat St {};
      ASSERT_EQ(::stat(Queue[0].Source.c_str(), &St), 0);
      const timespec Times[2] = {St.st_mtim, St.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, Same.c_str(), Times, 0), 0);
    }
    // Sized before the batch (as a run does), then gone.
    if (C.MissingSource) {
      Queue[1].SourceSize = 6;
      ASSERT_EQ(::unlink(Queue[1].Source.c_str()), 0);
    }
    bool OthersFailed = false;
    EXPECT_EQ(M->RunBatch(Queue, true, false, OthersFailed), C.Result) << M->StatusText;
    ::unsetenv("STARTS");
    const std::string Text = Slurp(Log);
    const size_t Copy = Text.find("--out-format=");
    ASSERT_NE(Copy, std::string::npos) << Text;
    int After = 0;
    for (size_t At = Copy; (At = Text.find("--list-only", At)) != std::string::npos; ++At) ++After;
    EXPECT_EQ(After, C.Listings) << Text;
    for (int I = 0; I < 3; ++I) {
      if (C.MissingSource && I == 1) continue;
      EXPECT_EQ(Slurp(Daemon->Module() + "/" + Folder + "/" + C.Name + std::to_string(I) + ".txt"),
                "file " + std::to_string(I));
    }
  }
}

// Starts of the wrapper that records each rsync command line.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  for (size_t At = 0, Next; At < Text.size(); At = Next + 1) {
    Next = std::min(Text.find('\n', At), Text.size());
    Out.push_back(Text.substr(At, Next - At));
  }
  return Out;
}

// Files of several folders below the two base folders go up in one rsync
// and come back down in one, named as they are (up as its arguments, down
// in its list file): patterns, a leading "-", a blank and a line break are
// no pattern, option or line end there. A file whose source lies outside the base has a batch of its
// own; no list file stays behind.
TEST_F(RsyncTool, ABatchOfSeveralFoldersIsOneRsyncAndItsNamesAreLiteral) {
  const std::string Log = Dir.Sub("starts.log");
  const std::string Wrapper = Dir.Sub("rsync-wrapper");
  testsupport::WriteFile(Wrapper, "#!/bin/sh\necho \"$*\" | tr '\\n' ' ' >> '" + Log +
                                      "'\necho >> '" + Log + "'\nexec /usr/bin/rsync \"$@\"\n");
  ASSERT_EQ(::chmod(Wrapper.c_str(), 0755), 0);
  auto M = Manager("pw");
  for (std::string* Line : {&M->CmdLineL2R, &M->CmdLineR2L, &M->CmdLineList}) {
    const size_t At = Line->find("\"/usr/bin/rsync\"");
    ASSERT_NE(At, std::string::npos) << *Line;
    Line->replace(At, 16, "\"" + Wrapper + "\"");
  }
  M->LeftBase = Dir.Sub("left");
  M->RightBase = Url("base/");
  M->VerifyPauseMs = 10;
  const std::vector<std::string> Names = {"*", "a?b", "[x]", "two words", "line\nbreak", "-rf", "--delete",
                                          "sub dir/-e x", "sub dir/deeper/[a-z]*", "sub dir/deeper/?"};
  for (const char* Folder : {"/left/sub dir", "/left/sub dir/deeper", "/outside"}) ::mkdir(Dir.Sub(Folder).c_str(), 0755);
  // Decoys that a pattern or an option would take too.
  for (const char* Decoy : {"left/ab", "left/x", "left/sub dir/deeper/q"}) testsupport::WriteFile(Dir.Sub(Decoy), "decoy");
  for (const std::string& N : Names) testsupport::WriteFile(Dir.Sub("left/" + N), "content of " + N);
  testsupport::WriteFile(Dir.Sub("outside/o.txt"), "outside");
  bool OthersFailed = false;
  for (const std::string& N : Names) {
    std::string Source = Dir.Sub("left/" + N);
    EXPECT_EQ(M->CopyFiles(Source, Url("base/" + N), true, false, false, 0, nullptr, OthersFailed), 0) << N;
  }
  std::string Outside = Dir.Sub("outside/o.txt");
  EXPECT_EQ(M->CopyFiles(Outside, Url("base/sub dir/o.txt"), true, true, false, 0, nullptr, OthersFailed), 0);
  EXPECT_FALSE(OthersFailed);
  const std::string Base = Daemon->Module() + "/base/";
  for (const std::string& N : Names) EXPECT_EQ(Slurp(Base + N), "content of " + N) << N;
  EXPECT_EQ(Slurp(Base + "sub dir/o.txt"), "outside");
  for (const char* Decoy : {"ab", "x", "sub dir/deeper/q"}) EXPECT_NE(::access((Base + Decoy).c_str(), F_OK), 0) << Decoy;
  // The copies' command lines (the ones with a report format); each list
  // file is gone after its run. An upload to a daemon names its files as
  // arguments, a download in a list file.
  const auto Copies = [&](bool Listed) {
    int N = 0;
    for (const std::string& S : Lines(Slurp(Log))) {
      if (S.find("--out-format=") == std::string::npos) continue;
      ++N;
      const size_t At = S.find("--files-from=");
      EXPECT_EQ(At != std::string::npos, Listed) << S;
      if (At == std::string::npos) continue;
      const std::string List = S.substr(At + 13, S.find(' ', At) - At - 13);
      EXPECT_NE(::access(List.c_str(), F_OK), 0) << List;
    }
    return N;
  };
  EXPECT_EQ(Copies(false), 2) << Slurp(Log);
  // The sizes after a copy come from rsync's report, however many folders
  // the copy wrote into and whatever the names hold: after the first copy
  // (three folders) only the second batch's listing of its target folder
  // (the sizes before), none after the second one.
  std::vector<int> ListingsAfter;
  for (const std::string& S : Lines(Slurp(Log))) {
    if (S.find("--out-format=") != std::string::npos) ListingsAfter.push_back(0);
    if (S.find("--list-only") != std::string::npos && !ListingsAfter.empty()) ++ListingsAfter.back();
  }
  EXPECT_EQ(ListingsAfter, (std::vector<int>{1, 0})) << Slurp(Log);

  // Down again into a fresh folder, all in one batch.
  ::unlink(Log.c_str());
  M->RightBase = Url("base/");
  M->LeftBase = Dir.Sub("back");
  for (const std::string& N : Names) {
    std::string Source = Url("base/" + N);
    EXPECT_EQ(M->CopyFiles(Source, Dir.Sub("back/" + N), false, &N == &Names.back(), false, 0, nullptr, OthersFailed),
              0)
        << N << M->StatusText;
  }
  EXPECT_FALSE(OthersFailed);
  for (const std::string& N : Names) EXPECT_EQ(Slurp(Dir.Sub("back/" + N)), "content of " + N) << N;
  EXPECT_NE(::access(Dir.Sub("back/sub dir/o.txt").c_str(), F_OK), 0) << "only the named files come down";
  EXPECT_EQ(Copies(true), 1) << Slurp(Log);
}

// Names that hold rsync's own status texts, or begin with a blank, are
// listed as names: none cuts, voids or redirects the listing.
TEST_F(RsyncTool, ListsNamesThatHoldRsyncsTexts) {
  const std::vector<std::string> Names = {
      "xtotal: matches=1", "a delta-transmission enabled b", "rsync: [sender] change_dir \"sub\" failed: No such file or directory (2)",
      " lead space", "trail space ", "receiving file list", "zz after.txt"};
  ::mkdir((Daemon->Module() + "/base/sub").c_str(), 0755);
  for (const std::string& N : Names) testsupport::WriteFile(Daemon->Module() + "/base/sub/" + N, "content of " + N);
  auto M = Manager("pw");
  ASSERT_EQ(M->List(Url("base/sub/")), 0) << M->StatusText;
  EXPECT_FALSE(M->FolderNotFound);
  std::vector<TRsyncListEntry> Entries;
  EXPECT_TRUE(M->ParseListing(Entries));
  std::vector<std::string> Got;
  for (const TRsyncListEntry& E : Entries)
    if (E.Name != ".") Got.push_back(E.Name + "=" + std::to_string(E.Size));
  std::vector<std::string> Want;
  for (const std::string& N : Names) Want.push_back(N + "=" + std::to_string(std::string("content of " + N).size()));
  std::sort(Got.begin(), Got.end());
  std::sort(Want.begin(), Want.end());
  EXPECT_EQ(Got, Want);
}

// Tool paths that hold blanks, double quotes and apostrophes reach the
// tools as one argument each: rsync from a folder named with quotes runs,
// and the ssh it starts (a recording stand-in first on PATH) gets the key
// and known-hosts files whole.
TEST_F(RsyncTool, ToolPathsWithQuotesReachTheToolsWhole) {
  const std::string Tools = Dir.Sub("tools \"x\" it's");
  ::mkdir(Tools.c_str(), 0755);
  ASSERT_EQ(::symlink("/usr/bin/rsync", (Tools + "/rsync").c_str()), 0);
  const std::string Recorded = Dir.Sub("ssh args");
  testsupport::WriteFile(Tools + "/ssh", "#!/bin/sh\nfor A in \"$@\"; do printf '%s\\n' \"$A\"; done > '" + Recorded +
                                             "'\nexit 255\n");
  ASSERT_EQ(::chmod((Tools + "/ssh").c_str(), 0755), 0);
  SetMain("RsyncPath", Tools + "/rsync");
  const char* OldPath = std::getenv("PATH");
  const std::string SavedPath = OldPath ? OldPath : "";
  ::setenv("PATH", (Tools + ":" + SavedPath).c_str(), 1);
  TExternalToolManager M(Utf8ToWide(TExternalToolManager::kRsyncSsh), nullptr, 0);
  M.KnownHostsFile = Dir.Sub("known \"hosts\" it's");
  M.PrivateKeyFile = Dir.Sub("key's \"id\" 'x'");
  M.Port = 2222;
  M.MakeRsyncCommandLine(true, "");
  M.Vars = {"u", "127.0.0.1", "", "", "", ""};
  testsupport::WriteFile(Dir.Sub("left/a.txt"), "a");
  const std::vector<TToolFile> Files = {{Dir.Sub("left/a.txt"), "sftp://u@127.0.0.1:2222/base/a.txt", 0, false}};
  const std::vector<std::string> Argv = M.ExpandPlaceholders(Files, true, false, false);
  const int64_t Status = Argv.empty() ? 0 : M.RunTool(Argv, 60);
  ::setenv("PATH", SavedPath.c_str(), 1);
  ASSERT_FALSE(Argv.empty());
  EXPECT_EQ(Argv[0], Tools + "/rsync");
  EXPECT_NE(Status, 0) << "the stand-in refuses the connection";
  std::vector<std::string> Args;
  const std::string Text = testsupport::ReadFile(Recorded);
  for (size_t From = 0, To; (To = Text.find('\n', From)) != std::string::npos; From = To + 1)
    Args.push_back(Text.substr(From, To - From));
  const auto Has = [&](const std::string& A) { return std::find(Args.begin(), Args.end(), A) != Args.end(); };
  EXPECT_TRUE(Has("UserKnownHostsFile=" + M.KnownHostsFile)) << Text;
  const auto Key = std::find(Args.begin(), Args.end(), "-i");
  ASSERT_NE(Key, Args.end()) << Text;
  ASSERT_NE(Key + 1, Args.end());
  EXPECT_EQ(*(Key + 1), M.PrivateKeyFile);
  EXPECT_TRUE(Has("2222")) << Text;
}

// A listing ends when rsync stops moving, not after its first silence nor
// after an hour: one that prints nothing for a while but keeps reading goes
// on to its end; one that printed and then neither reads nor prints is
// stopped once the idle limit has passed. (Stand-ins for rsync, with the
// idle limit at one second.)
TEST_F(RsyncTool, AListingEndsWhenItStopsMovingNotAtItsFirstSilence) {
  struct TStandIn {
    const char* Name;
    const char* Script;
    bool Completes;
  };
  const std::vector<TStandIn> Cases = {
      {"reads without printing",
       "#!/bin/bash\nexec 3< <(for I in 1 2 3 4 5 6 7 8; do sleep 0.4; echo x; done)\n"
       "while read -u 3 L; do :; done\necho 'drwxr-xr-x          4,096 2026/01/01 00:00:00 .'\n",
       true},
      {"printed, then still", "#!/bin/sh\necho 'receiving file list'\nexec sleep 60\n", false},
  };
  const int64_t SavedIdle = TExternalToolManager::ListingIdleMs.load();
  TExternalToolManager::ListingIdleMs = 1000;
  for (const TStandIn& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Tool = Dir.Sub(std::string("rsync-") + (C.Completes ? "moving" : "still"));
    testsupport::WriteFile(Tool, C.Script);
    ASSERT_EQ(::chmod(Tool.c_str(), 0755), 0);
    SetMain("RsyncPath", Tool);
    auto M = Manager("pw");
    // Under a side's deadline, as the traverser lists.
    TThreadDeadlineScope Deadline(60000);
    const auto Start = std::chrono::steady_clock::now();
    const int64_t Result = M->List(Url("base/"), false, 1);
    const auto Took = std::chrono::steady_clock::now() - Start;
    if (C.Completes) {
      EXPECT_EQ(Result, 0) << M->StatusText;
    } else {
      EXPECT_NE(Result, 0);
      EXPECT_LT(Took, std::chrono::seconds(30)) << "the still listing was not stopped";
    }
  }
  TExternalToolManager::ListingIdleMs = SavedIdle;
}

}  // namespace
