// Whole local profile runs through tProfile::Run without windows: one-way,
// Exact Mirror and two-way with its database over a small fixture with
// links, a FIFO, attributes and an ACL, compared by manifests; a second run
// does nothing; the run log's summary and the database's folder records.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/host/endtoend/LocalRun.h"
#include "tests/host/endtoend/LocalTrees.h"
#include "tests/support/TestSupport.h"

namespace {

using localrun::Mode;
using localrun::Outcome;
using localtrees::Manifest;
using localtrees::ManifestDiff;
using localtrees::TakeManifest;

const std::string kDashes(66, '-');

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// Device and inode with the change time of every item: equal before and
// after a run that touched nothing.
std::map<std::string, std::string> Identities(const std::string& Root) {
  std::map<std::string, std::string> Out;
  for (const auto& [Rel, I] : TakeManifest(Root)) {
    struct stat St {};
    if (::lstat((Root + "/" + Rel).c_str(), &St) != 0) continue;
    Out[Rel] = std::to_string(St.st_ino) + "@" + std::to_string(St.st_ctim.tv_sec) + "." +
               std::to_string(St.st_ctim.tv_nsec);
  }
  return Out;
}

ino_t Inode(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0 ? St.st_ino : 0;
}

class LocalProfileEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = testsupport::XattrFolder(Dir);
    ASSERT_FALSE(Root.empty());
    Root += "/e2e";
    S = std::make_unique<localrun::Session>(Root);
  }
  void TearDown() override { S.reset(); }

  // The log's fixed parts that every run with actions writes.
  static void ExpectSummary(const Outcome& O) {
    SCOPED_TRACE(O.LogName);
    EXPECT_TRUE(Has(O.LogText, "Corvelle File Synchronizer v9.1, build 77")) << O.LogText;
    EXPECT_TRUE(Has(O.LogText, "SUMMARY\n" + kDashes + "\n")) << O.LogText;
    EXPECT_TRUE(Has(O.LogText, "Short Results: " + O.Result)) << O.LogText;
  }
  // A run with no change: nothing copied, moved or deleted, "Nothing to be
  // done" stored, and the per-run log named after it.
  void ExpectNothingToDo(Mode M) {
    const auto LeftBefore = Identities(S->Left()), RightBefore = Identities(S->Right());
    const Outcome O = S->Run(M);
    EXPECT_TRUE(O.Returned) << O.Result;
    EXPECT_EQ(O.Result, "Nothing to be done") << O.LogText;
    EXPECT_EQ(O.StoredResult, "Nothing to be done");
    EXPECT_EQ(Identities(S->Left()), LeftBefore);
    EXPECT_EQ(Identities(S->Right()), RightBefore);
    const std::string Tail = " - Nothing to be done.log";
    EXPECT_TRUE(O.LogName.size() > Tail.size() &&
                O.LogName.compare(O.LogName.size() - Tail.size(), Tail.size(), Tail) == 0)
        << O.LogName;
    EXPECT_FALSE(Has(O.LogText, "COPY ")) << O.LogText;
    EXPECT_FALSE(Has(O.LogText, "DELETE")) << O.LogText;
  }

  void TwoWay(bool Full);

  testsupport::ScopedTempDir Dir;
  std::string Root;
  std::unique_ptr<localrun::Session> S;
};

// The manifest sees each property a run must carry over: a copy with cp -a
// matches, and each single change shows.
TEST(LocalTreeManifest, SeesEveryProperty) {
  testsupport::ScopedTempDir Dir;
  const std::string Root = testsupport::XattrFolder(Dir);
  ASSERT_FALSE(Root.empty());
  localtrees::BuildSourceTree(Root + "/model");
  const Manifest Model = TakeManifest(Root + "/model");
  struct Case {
    const char* What;
    std::string Command;
  };
  for (const Case& C : std::vector<Case>{
           {"nothing", "true"},
           {"mode", "chmod 0640 c/exec.sh"},
           {"time", "touch -h -d '2024-03-01 00:01:00.5' c/a.txt"},
           {"content", "printf B > c/a.txt && touch -r m/a.txt c/a.txt"},
           {"attribute", "setfattr -n user.comment -v other c/xattr.txt"},
           {"acl", "setfacl -m u:nobody:rw c/acl.txt && chmod 0640 c/acl.txt"},
           {"hard link", "cp -p c/hard1 c/h && mv c/h c/hard1"},
           {"link target", "ln -sfn b.bin c/link && touch -h -r m/link c/link"},
           {"file nanoseconds", "touch -d '2024-03-01 00:01:00.123457788' c/a.txt"},
           {"fifo", "rm c/fifo && touch -r m/fifo c/fifo"},
           {"folder time", "touch -d '2020-01-01' c/sub"},
           {"working name", "touch c/x.incomplete"},
       }) {
    SCOPED_TRACE(C.What);
    testsupport::RemoveTree(Root + "/c");
    const std::string Script = "cd '" + Root + "' && ln -sfn model m && cp -a model c && " + C.Command;
    ASSERT_EQ(std::system(Script.c_str()), 0) << Script;
    const std::string Diff = ManifestDiff(Model, TakeManifest(Root + "/c"));
    EXPECT_EQ(Diff.empty(), std::string(C.What) == "nothing") << Diff;
  }
  EXPECT_TRUE(localtrees::IsWorkingName("sub/x.incomplete"));
  EXPECT_TRUE(localtrees::IsWorkingName("a.txt.ab12.$$$"));
  EXPECT_FALSE(localtrees::IsWorkingName("a.txt"));
}

TEST_F(LocalProfileEndToEnd, OneWayMakesTheRightTreeEqualAndASecondRunDoesNothing) {
  localtrees::BuildSourceTree(S->Left());
  localtrees::PutFile(S->Right() + "/a.txt", "older a", localtrees::FixtureTimeNs(0));
  const Manifest Left = TakeManifest(S->Left());
  ASSERT_GE(Left.size(), 25u);
  ASSERT_LE(Left.size(), 40u);

  const Outcome O = S->Run(Mode::OneWay);
  EXPECT_TRUE(O.Returned) << O.Result << "\n" << O.LogText;
  EXPECT_EQ(O.RunStatus, 1);
  EXPECT_TRUE(localtrees::SameTrees(Left, TakeManifest(S->Right())));
  EXPECT_TRUE(localtrees::SameTrees(Left, TakeManifest(S->Left()))) << "the source is not touched";
  ExpectSummary(O);
  EXPECT_TRUE(Has(O.LogText, "COPY ")) << O.LogText;
  // The hard links stay one file on the right.
  EXPECT_EQ(Inode(S->Right() + "/hard1"), Inode(S->Right() + "/sub/hard2"));

  ExpectNothingToDo(Mode::OneWay);
}

TEST_F(LocalProfileEndToEnd, ExactMirrorRemovesWhatTheLeftLacks) {
  localtrees::BuildSourceTree(S->Left());
  localtrees::BuildMirrorExtras(S->Right());
  const Manifest Left = TakeManifest(S->Left());

  const Outcome O = S->Run(Mode::ExactMirror);
  EXPECT_TRUE(O.Returned) << O.Result << "\n" << O.LogText;
  EXPECT_TRUE(localtrees::SameTrees(Left, TakeManifest(S->Right())));
  EXPECT_FALSE(std::filesystem::exists(S->Right() + "/extra.txt"));
  EXPECT_FALSE(std::filesystem::exists(S->Right() + "/extradir"));
  EXPECT_TRUE(Has(O.LogText, "DELETE R")) << O.LogText;
  EXPECT_TRUE(Has(O.LogText, "DELETE FOLDER")) << O.LogText;
  ExpectSummary(O);

  ExpectNothingToDo(Mode::ExactMirror);
}

// The two-way runs: a first run that fills the right side and records every
// item, the edits of both sides, a run that carries them over, and a run
// with nothing to do. Full adds the right side's move and the file changed
// on both sides.
void LocalProfileEndToEnd::TwoWay(bool Full) {
  localtrees::BuildSourceTree(S->Left());
  const Outcome First = S->Run(Mode::TwoWay);
  ASSERT_TRUE(First.Returned) << First.Result << "\n" << First.LogText;
  // Folder times follow the last change on each side.
  localtrees::ManifestOptions NoFolderTimes;
  NoFolderTimes.FolderTimes = false;
  ASSERT_TRUE(localtrees::SameTrees(TakeManifest(S->Left()), TakeManifest(S->Right()), NoFolderTimes));
  EXPECT_TRUE(Has(First.LogText, "Reference database closed:")) << First.LogText;
  const std::vector<std::string> Databases = localrun::DatabaseFiles(S->Databases());
  ASSERT_EQ(Databases.size(), 1u);
  // Folder records: known, existing folders on both volumes.
  const auto Flags = localrun::StoredFlags(Databases[0]);
  for (const std::string Folder : {"sub", "sub/deeper", "emptydir"}) {
    SCOPED_TRACE(Folder);
    auto It = Flags.end();
    for (auto F = Flags.begin(); F != Flags.end(); ++F)
      if (strcasecmp(F->first.c_str(), ("/" + Folder).c_str()) == 0 || strcasecmp(F->first.c_str(), Folder.c_str()) == 0)
        It = F;
    ASSERT_NE(It, Flags.end()) << "no record";
    int Sevens = 0;
    for (int32_t V : It->second) {
      EXPECT_TRUE(V == 0 || V == 7) << V;
      Sevens += V == 7;
    }
    EXPECT_EQ(Sevens, 2);
  }

  const ino_t RenamedOnRight = Inode(S->Right() + "/renameme.txt");
  const ino_t MovedOnRight = Inode(S->Right() + "/moveme.txt");
  const ino_t RenamedOnLeft = Inode(S->Left() + "/rrename.txt");
  const ino_t MovedOnLeft = Inode(S->Left() + "/rmoveme.txt");
  localtrees::EditBothSides(S->Left(), S->Right(), Full);

  const Outcome O = S->Run(Mode::TwoWay);
  EXPECT_TRUE(O.Returned) << O.Result << "\n" << O.LogText;
  ExpectSummary(O);
  EXPECT_TRUE(Has(O.LogText, "Reference database closed:")) << O.LogText;
  const Manifest L = TakeManifest(S->Left()), R = TakeManifest(S->Right());
  // Only a reported conflict may leave the two versions of both.txt apart.
  const std::string Diff = ManifestDiff(L, R, NoFolderTimes);
  bool OnlyTheConflict = Has(O.LogText, "onflict");
  for (size_t At = 0; At < Diff.size(); At = Diff.find('\n', At) + 1)
    OnlyTheConflict = OnlyTheConflict && Diff.compare(At + 2, 4, "both") == 0;
  EXPECT_TRUE(Diff.empty() || OnlyTheConflict) << Diff << "\n" << O.LogText;
  const std::string Moved = Full ? "sub/deeper/rmoveme.txt" : "rmoveme.txt";
  for (const std::string Path : {"newL.txt", "sub/newR.txt", "renamed by left.txt", "sub/moveme.txt", "rrenamed.txt",
                                 Moved.c_str(), "changeL.txt", "changeR.txt", "both.txt"}) {
    EXPECT_TRUE(L.count(Path)) << "left lacks " << Path;
    EXPECT_TRUE(R.count(Path)) << "right lacks " << Path;
  }
  for (const std::string Path : {"delme.txt", "rdel.txt", "renameme.txt", "moveme.txt", "rrename.txt"}) {
    EXPECT_FALSE(L.count(Path)) << "left keeps " << Path;
    EXPECT_FALSE(R.count(Path)) << "right keeps " << Path;
  }
  // Moves and renames are carried out as moves on the other side.
  EXPECT_EQ(Inode(S->Right() + "/renamed by left.txt"), RenamedOnRight);
  EXPECT_EQ(Inode(S->Right() + "/sub/moveme.txt"), MovedOnRight);
  EXPECT_EQ(Inode(S->Left() + "/rrenamed.txt"), RenamedOnLeft);
  EXPECT_EQ(Inode(S->Left() + "/" + Moved), MovedOnLeft);
  if (Full) {
    EXPECT_FALSE(L.count("rmoveme.txt")) << "left keeps rmoveme.txt";
    EXPECT_FALSE(R.count("rmoveme.txt")) << "right keeps rmoveme.txt";
  }
  // No content is lost: both versions of both.txt are still there.
  std::set<std::string> After;
  for (const Manifest* M : {&L, &R})
    for (const auto& [Rel, I] : *M)
      if (I.Type == 'f') After.insert(I.Content);
  if (Full) {
    for (const std::string Text : {"both changed on the left", "both changed on the right side"}) {
      EXPECT_TRUE(After.count(localtrees::Sha256Hex(Text))) << Text << " is lost";
    }
  }

  ExpectNothingToDo(Mode::TwoWay);
}

TEST_F(LocalProfileEndToEnd, TwoWayConvergesAndMirrorsNewChangedDeletedRenamedAndMovedItems) { TwoWay(false); }

// A file moved on the right is moved on the left too, and the file changed
// on both sides keeps both contents.
TEST_F(LocalProfileEndToEnd, TwoWayRightMoveAndAConflictKeepEveryContent) { TwoWay(true); }

}  // namespace

namespace {

// Two runs of one profile that start in the same second (the same run time
// in the log's name) each write a log of their own: the second finds the
// first one's log under the bare name (held, as a run holds its log until
// it is named after its result) and takes the name with " (2)"; each log
// holds one run.
TEST(LocalProfileLogNames, RunsInTheSameSecondGetALogEach) {
  testsupport::ScopedTempDir Dir;
  localrun::Session S(Dir.Sub("run"));
  testsupport::WriteFile(S.Left() + "/a.txt", "alpha\n");
  std::unique_ptr<tProfile> First = S.MakeProfile(Mode::OneWay);
  ASSERT_TRUE(First->Run(true, false, false, false, 1)) << WideToUtf8(First->LastRunResult);
  // The first run's log under its bare name, as a run leaves it that ends
  // before it names its result (or that never adds the result to the name).
  int Held = -1;
  for (const auto& E : std::filesystem::directory_iterator(S.Logs())) {
    const std::string Name = E.path().filename().string();
    const size_t Cut = Name.find(" - 1 copied");
    ASSERT_NE(Cut, std::string::npos) << Name;
    const std::string Bare = S.Logs() + "/" + Name.substr(0, Cut) + ".log";
    std::filesystem::rename(E.path(), Bare);
    Held = ::open(Bare.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ASSERT_GE(Held, 0);
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } CloseHeld{Held};
  ASSERT_EQ(::flock(Held, LOCK_SH | LOCK_NB), 0);
  testsupport::WriteFile(S.Left() + "/b.txt", "beta\n");
  std::unique_ptr<tProfile> Second = S.MakeProfile(Mode::OneWay);
  Second->RunTime = First->RunTime;
  ASSERT_TRUE(Second->Run(true, false, false, false, 1)) << WideToUtf8(Second->LastRunResult);
  std::vector<std::string> Logs;
  for (const auto& E : std::filesystem::directory_iterator(S.Logs())) Logs.push_back(E.path().string());
  ASSERT_EQ(Logs.size(), 2u) << testing::PrintToString(Logs);
  bool Numbered = false;
  for (const std::string& L : Logs) {
    const std::string Text = testsupport::ReadFile(L);
    size_t Summaries = 0;
    for (size_t At = Text.find("SUMMARY"); At != std::string::npos; At = Text.find("SUMMARY", At + 1)) ++Summaries;
    EXPECT_EQ(Summaries, 1u) << L;
    Numbered = Numbered || L.find(" (2)") != std::string::npos;
  }
  EXPECT_TRUE(Numbered) << testing::PrintToString(Logs);
}

}  // namespace
