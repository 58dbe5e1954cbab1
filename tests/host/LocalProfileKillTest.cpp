// Whole local runs killed with SIGKILL in a child program: at a sampled call
// of openat, write, copy_file_range, fdatasync, renameat2, unlinkat, mkdir,
// syncfs or renameat (strace's fault injection; a kill at a batch's first
// rename falls between its sync and its renames) and at random moments, with
// the run's own thread copying and with four copier threads. Afterwards no file is
// lost or half written under its final name, only working names are left
// over (a replaced file holds its old or its new content), the database
// passes its integrity check, the next run converges and
// a third does nothing. CORVELLE_KILL_SAMPLES=n runs n samples of every call
// in every mode (default: a small mixed sample); CORVELLE_KILL_SEED sets the
// seed, which a failure prints.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/host/endtoend/LocalRun.h"
#include "tests/host/endtoend/LocalTrees.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using localrun::Mode;
using localtrees::Manifest;
using localtrees::ManifestDiff;
using localtrees::TakeManifest;

const char* const kCalls[] = {"openat", "write",   "copy_file_range", "fdatasync", "renameat2",
                              "unlinkat", "mkdir", "syncfs",          "renameat"};
// The calls sampled by default with copier threads: the batch's sync, its
// renames, and the copying itself.
const char* const kCopierCalls[] = {"syncfs", "renameat", "write"};

struct ChildEnd {
  bool Killed = false;
  int ExitCode = -1;
  double Seconds = 0;
};

// Runs Args with stdout and stderr into Output; KillAfterMs >= 0 kills the
// child with SIGKILL after that many milliseconds.
ChildEnd RunChild(const std::vector<std::string>& Args, const std::string& Output, int KillAfterMs = -1) {
  const auto Start = std::chrono::steady_clock::now();
  // The vectors are made before the fork: the child of a process with
  // threads must not allocate (another thread may hold the allocator's lock).
  std::vector<std::string> Env;
  for (char** V = environ; *V != nullptr; ++V)
    if (std::string_view(*V).rfind("ASAN_OPTIONS=", 0) != 0) Env.emplace_back(*V);
  // LeakSanitizer cannot stop the world under a tracer.
  const char* Asan = ::getenv("ASAN_OPTIONS");
  if (Args[0] == "strace")
    Env.push_back("ASAN_OPTIONS=" + std::string(Asan ? Asan : "") + ":detect_leaks=0");
  else if (Asan)
    Env.push_back(std::string("ASAN_OPTIONS=") + Asan);
  std::vector<char*> Argv, Envp;
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  for (const std::string& E : Env) Envp.push_back(const_cast<char*>(E.c_str()));
  Envp.push_back(nullptr);
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    const int Fd = ::open(Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd >= 0) {
      ::dup2(Fd, 1);
      ::dup2(Fd, 2);
    }
    ::execvpe(Argv[0], Argv.data(), Envp.data());
    ::_exit(127);
  }
  ChildEnd End;
  if (Pid < 0) {
    ADD_FAILURE() << "fork failed";
    return End;
  }
  if (KillAfterMs >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(KillAfterMs));
    ::kill(Pid, SIGKILL);
  }
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  End.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  End.Killed = WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL;
  End.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return End;
}

void CopyTree(const std::string& From, const std::string& To) {
  testsupport::RemoveTree(To);
  const ChildEnd E = RunChild({"cp", "-a", From, To}, To + ".cp.out");
  ASSERT_EQ(E.ExitCode, 0) << "cp -a " << From << " " << To;
}

std::set<std::string> FileContents(const Manifest& M) {
  std::set<std::string> Out;
  for (const auto& [Rel, I] : M)
    if (I.Type == 'f' && !localtrees::IsWorkingName(Rel)) Out.insert(I.Content);
  return Out;
}

struct Sides {
  Manifest L, R;
};

// One scenario of a mode: Work is where every run happens (the database
// records its paths), Template the state before the run under test.
class Scenario {
 public:
  Scenario(const std::string& Base, Mode M, int Copiers)
      : Work(Base + "/work"), Template(Base + "/template"), M_(M), Copiers_(Copiers) {}

  // Builds the trees before the run under test (for two-way: a first run
  // and the edits of both sides after it) and keeps them as the template.
  void Prepare() {
    {
      localrun::Session S(Work);
      localtrees::BuildSourceTree(S.Left());
      if (localrun::IsMirror(M_)) {
        localtrees::BuildMirrorExtras(S.Right());
        // Files the mirror replaces, beside the new ones it makes.
        for (const char* Rel : {"changeL.txt", "changeR.txt", "delme.txt", "renameme.txt", "two words.txt",
                                "sub/deeper/d.txt"})
          localtrees::PutFile(S.Right() + "/" + Rel, std::string("old ") + Rel + " on the right",
                              localtrees::FixtureTimeNs(0));
      }
      if (M_ == Mode::OneWay) localtrees::PutFile(S.Right() + "/a.txt", "older a", localtrees::FixtureTimeNs(0));
    }
    if (M_ == Mode::TwoWay) {
      const ChildEnd First = RunOnce();
      ASSERT_EQ(First.ExitCode, 0) << Output();
      localtrees::EditBothSides(Work + "/left", Work + "/right");
    }
    CopyTree(Work, Template);
    Before = Take();
    // The reference: the same run, not disturbed.
    Restore();
    const ChildEnd E = RunOnce();
    ASSERT_EQ(E.ExitCode, 0) << Output();
    ReferenceSeconds = E.Seconds;
    After = Take();
  }
  // The trash the runs use (XDG_DATA_HOME, on the trees' volume); emptied
  // with each restore.
  std::string TrashFolder() const { return Work + ".data/Trash"; }
  void Restore() {
    CopyTree(Template, Work);
    std::filesystem::remove_all(TrashFolder());
  }
  Sides Take() const { return {TakeManifest(Work + "/left"), TakeManifest(Work + "/right")}; }
  std::vector<std::string> Runner() const {
    return {CORVELLE_LOCAL_PROFILE_RUNNER, Work, localrun::ModeName(M_), std::to_string(Copiers_)};
  }
  ChildEnd RunOnce(int KillAfterMs = -1) const { return RunChild(Runner(), Work + ".out", KillAfterMs); }
  std::string Output() const { return testsupport::ReadFile(Work + ".out"); }

  // The range of N for "when=N" of Call that lands in the run (not in the
  // program's start-up): from a traced run of the template.
  std::pair<int, int> CallRange(const std::string& Call) {
    if (Counts.empty()) CountCalls();
    auto It = Counts.find(Call);
    return It == Counts.end() ? std::pair<int, int>{0, 0} : It->second;
  }

  std::string Work, Template;
  Sides Before, After;
  double ReferenceSeconds = 0;

 private:
  void CountCalls() {
    Restore();
    std::string Set;
    for (const char* C : kCalls) Set += std::string(Set.empty() ? "" : ",") + C;
    const std::string Trace = Work + ".trace";
    std::vector<std::string> Args = {"strace", "-f", "-qq", "-o", Trace, "-e", "trace=" + Set};
    for (const std::string& A : Runner()) Args.push_back(A);
    ASSERT_EQ(RunChild(Args, Work + ".out").ExitCode, 0) << Output();
    std::ifstream In(Trace);
    std::string Line;
    long MainPid = 0;
    bool Marked = false;
    std::map<std::string, int> MainBefore, MainAfter;
    std::map<std::pair<long, std::string>, int> Others;
    while (std::getline(In, Line)) {
      std::istringstream Ls(Line);
      long Pid = 0;
      std::string Rest;
      Ls >> Pid;
      std::getline(Ls, Rest);
      while (!Rest.empty() && Rest[0] == ' ') Rest.erase(0, 1);
      const size_t Paren = Rest.find('(');
      if (Paren == std::string::npos || Rest.rfind("<...", 0) == 0) continue;
      const std::string Name = Rest.substr(0, Paren);
      if (MainPid == 0) MainPid = Pid;
      if (Pid == MainPid) {
        (Marked ? MainAfter : MainBefore)[Name]++;
        if (Name == "write" && Rest.find("\"run starts\\n\"") != std::string::npos) Marked = true;
      } else {
        Others[{Pid, Name}]++;
      }
    }
    for (const char* C : kCalls) {
      if (MainAfter[C] > 0) {
        Counts[C] = {MainBefore[C] + 1, MainBefore[C] + MainAfter[C]};
        continue;
      }
      int Most = 0;
      for (const auto& [Key, N] : Others)
        if (Key.second == C) Most = std::max(Most, N);
      Counts[C] = {Most > 0 ? 1 : 0, Most};
    }
  }

  Mode M_;
  int Copiers_;
  std::map<std::string, std::pair<int, int>> Counts;
};

// What a killed run may leave, then the two runs after it.
void CheckAfterKill(Scenario& Sc, Mode M, const std::string& What) {
  SCOPED_TRACE(What);
  const Sides K = Sc.Take();
  // What a run into the trash moved there: content -> its record; every
  // file there has its record (a record alone may be left by a kill).
  std::map<std::string, std::string> InTrash;
  if (M == Mode::MirrorIntoTrash) {
    const std::string Trash = Sc.TrashFolder() + "/files";
    if (std::filesystem::exists(Trash))
      for (const auto& [Rel, I] : TakeManifest(Trash)) {
        const std::string Info = Sc.TrashFolder() + "/info" + (Rel[0] == '/' ? "" : "/") + Rel + ".trashinfo";
        EXPECT_TRUE(std::filesystem::exists(Info)) << "in the trash without its record: " << Rel;
        InTrash[I.Content] = testsupport::ReadFile(Info);
      }
  }
  const std::set<std::string> Survivors = [&] {
    std::set<std::string> Out;
    const std::set<std::string> A = FileContents(Sc.After.L), B = FileContents(Sc.After.R);
    Out.insert(A.begin(), A.end());
    Out.insert(B.begin(), B.end());
    return Out;
  }();
  std::set<std::string> Present = FileContents(K.L);
  for (const std::string& C : FileContents(K.R)) Present.insert(C);
  for (const std::string& C : Survivors) EXPECT_TRUE(Present.count(C)) << "a file's content is lost: " << C;

  const struct {
    const char* Side;
    const Manifest& Killed;
    const Manifest& Before;
    const Manifest& After;
  } Each[] = {{"left", K.L, Sc.Before.L, Sc.After.L}, {"right", K.R, Sc.Before.R, Sc.After.R}};
  for (const auto& S : Each) {
    for (const auto& [Rel, I] : S.Killed) {
      if (localtrees::IsWorkingName(Rel)) continue;
      const auto B = S.Before.find(Rel), A = S.After.find(Rel);
      EXPECT_TRUE(B != S.Before.end() || A != S.After.end())
          << S.Side << ": a leftover that is no working name: " << Rel;
      if (I.Type != 'f') continue;
      const bool Old = B != S.Before.end() && B->second.Content == I.Content;
      const bool New = A != S.After.end() && A->second.Content == I.Content;
      EXPECT_TRUE(Old || New) << S.Side << ": " << Rel << " holds neither its old nor its new content";
    }
    // A file that the run keeps (or replaces) is never missing, except for
    // a kept conflict: its source is renamed to its conflict name before the
    // other side's copy takes the name (the content is there, checked
    // above).
    std::set<std::string> Contents;
    for (const auto& [Rel, I] : S.Killed)
      if (I.Type == 'f' && !localtrees::IsWorkingName(Rel)) Contents.insert(I.Content);
    for (const auto& [Rel, I] : S.Before)
      if (I.Type == 'f' && S.After.count(Rel)) {
        const bool Renamed = M == Mode::TwoWay && Contents.count(I.Content) && S.After.at(Rel).Content != I.Content;
        // A file replaced into the trash leaves before its copy arrives.
        const bool Trashed = InTrash.count(I.Content) && S.After.at(Rel).Content != I.Content;
        EXPECT_TRUE(S.Killed.count(Rel) || Renamed || Trashed) << S.Side << ": " << Rel << " is gone";
      }
  }
  if (M == Mode::MirrorIntoTrash) {
    // A file the mirror deletes is in place or in the trash with its record.
    for (const auto& [Rel, I] : Sc.Before.R) {
      if (I.Type != 'f' || localtrees::IsWorkingName(Rel)) continue;
      if (Sc.After.R.count(Rel)) continue;  // kept or replaced, not deleted
      const auto Now = K.R.find(Rel);
      if (Now != K.R.end() && Now->second.Content == I.Content) continue;
      ASSERT_TRUE(InTrash.count(I.Content))
          << "neither in place nor in the trash: " << Rel << " (" << InTrash.size() << " files in the trash; "
          << (Now == K.R.end() ? std::string("gone") : "now holding " + Now->second.Content) << ")";
      EXPECT_NE(InTrash[I.Content].find("/right/"), std::string::npos) << Rel << ": " << InTrash[I.Content];
    }
  }
  for (const std::string& Db : localrun::DatabaseFiles(Sc.Work + "/db"))
    EXPECT_EQ(localrun::IntegrityCheck(Db), "ok") << Db;

  // The next run converges.
  const ChildEnd Next = Sc.RunOnce();
  EXPECT_EQ(Next.ExitCode, 0) << Sc.Output();
  const Sides N = Sc.Take();
  localtrees::ManifestOptions NoFolderTimes;
  NoFolderTimes.FolderTimes = false;
  if (M == Mode::TwoWay) {
    const std::string Diff = ManifestDiff(N.L, N.R, NoFolderTimes);
    for (size_t At = 0; At < Diff.size(); At = Diff.find('\n', At) + 1)
      EXPECT_EQ(Diff.compare(At + 2, 4, "both"), 0) << "the sides differ:\n" << Diff;
    std::set<std::string> Now = FileContents(N.L);
    for (const std::string& C : FileContents(N.R)) Now.insert(C);
    for (const std::string& C : Survivors) EXPECT_TRUE(Now.count(C)) << "a file's content is lost: " << C;
  } else {
    EXPECT_TRUE(localtrees::SameTrees(Sc.Before.L, N.R)) << "the right side equals the model";
    EXPECT_TRUE(localtrees::SameTrees(Sc.Before.L, N.L)) << "the model is not touched";
  }
  for (const Manifest* Side : {&N.L, &N.R})
    for (const auto& [Rel, I] : *Side) EXPECT_FALSE(localtrees::IsWorkingName(Rel)) << "left over: " << Rel;
  // A third run copies nothing.
  const ChildEnd Third = Sc.RunOnce();
  EXPECT_EQ(Third.ExitCode, 0) << Sc.Output();
  EXPECT_NE(Sc.Output().find("result=Nothing to be done"), std::string::npos) << Sc.Output();
  const Sides T = Sc.Take();
  EXPECT_TRUE(localtrees::SameTrees(N.L, T.L));
  EXPECT_TRUE(localtrees::SameTrees(N.R, T.R));
}

int EnvNumber(const char* Name, int Default) {
  const char* V = std::getenv(Name);
  return V && *V ? std::atoi(V) : Default;
}

struct KillCase {
  Mode M;
  int Copiers;  // 0: the run's own thread copies
};

class LocalProfileKillTest : public ::testing::TestWithParam<KillCase> {
 protected:
  void SetUp() override {
    const ChildEnd E = RunChild({"strace", "-V"}, Dir.Sub("strace.out"));
    ASSERT_EQ(E.ExitCode, 0) << "strace is needed (scripts/setup installs it)";
    Base = testsupport::XattrFolder(Dir);
    ASSERT_FALSE(Base.empty());
  }
  testsupport::ScopedTempDir Dir;
  std::string Base;
};

TEST_P(LocalProfileKillTest, KilledRunsLoseNothingAndTheNextRunsConverge) {
  const Mode M = GetParam().M;
  const int Copiers = GetParam().Copiers;
  Scenario Sc(Base, M, Copiers);
  // The children's trash lies beside the trees (inherited by the runner).
  ::setenv("XDG_DATA_HOME", (Sc.Work + ".data").c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("XDG_DATA_HOME"); }
  } UnsetAfter;
  ASSERT_NO_FATAL_FAILURE(Sc.Prepare());
  const int Samples = EnvNumber("CORVELLE_KILL_SAMPLES", 0);
  const unsigned Seed = static_cast<unsigned>(EnvNumber("CORVELLE_KILL_SEED", 33));
  std::mt19937 Random(Seed + static_cast<unsigned>(M));
  // The default sample: every call in one of the three modes, one random
  // moment per mode.
  std::vector<std::string> Calls;
  if (Copiers > 0 && Samples == 0) {
    Calls.assign(std::begin(kCopierCalls), std::end(kCopierCalls));
  } else {
    for (size_t I = 0; I < std::size(kCalls); ++I)
      if (Samples > 0 || static_cast<int>(I % 3) == static_cast<int>(M) % 3)
        for (int K = 0; K < std::max(Samples, 1); ++K) Calls.push_back(kCalls[I]);
  }
  // Copies to new names and over existing files are made durable in
  // batches: one syncfs each.
  EXPECT_GT(Sc.CallRange("syncfs").second, 0) << "no batch of copies was synced";
  int Killed = 0;
  for (const std::string& Call : Calls) {
    const auto [Lo, Hi] = Sc.CallRange(Call);
    if (Hi == 0) {
      std::printf("[ kill     ] %s: no %s call in the run\n", localrun::ModeName(M), Call.c_str());
      continue;
    }
    const int N = std::uniform_int_distribution<int>(Lo, Hi)(Random);
    const std::string What = std::string(localrun::ModeName(M)) + (Copiers > 0 ? " with copiers" : "") +
                             " killed at " + Call + " call " +
                             std::to_string(N) + " (seed " + std::to_string(Seed) + ")";
    Sc.Restore();
    std::vector<std::string> Args = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + Call,
                                     "-e", "inject=" + Call + ":signal=KILL:when=" + std::to_string(N)};
    for (const std::string& A : Sc.Runner()) Args.push_back(A);
    const ChildEnd E = RunChild(Args, Sc.Work + ".out");
    Killed += E.Killed;
    std::printf("[ kill     ] %s: %s\n", What.c_str(), E.Killed ? "killed" : "ran to its end");
    CheckAfterKill(Sc, M, What);
    if (HasFailure()) return;
  }
  for (int K = 0; K < std::max(Samples, 1); ++K) {
    const int Ms = std::uniform_int_distribution<int>(static_cast<int>(Sc.ReferenceSeconds * 200),
                                                      static_cast<int>(Sc.ReferenceSeconds * 1000))(Random);
    const std::string What = std::string(localrun::ModeName(M)) + " killed after " + std::to_string(Ms) +
                             " ms (seed " + std::to_string(Seed) + ")";
    Sc.Restore();
    const ChildEnd E = Sc.RunOnce(Ms);
    Killed += E.Killed;
    std::printf("[ kill     ] %s: %s\n", What.c_str(), E.Killed ? "killed" : "ran to its end");
    CheckAfterKill(Sc, M, What);
    if (HasFailure()) return;
  }
  EXPECT_GT(Killed, 0) << "no sample killed the run";
}

INSTANTIATE_TEST_SUITE_P(Modes, LocalProfileKillTest,
                         ::testing::Values(KillCase{Mode::OneWay, 0}, KillCase{Mode::ExactMirror, 0},
                                           KillCase{Mode::TwoWay, 0}, KillCase{Mode::OneWay, 4},
                                           KillCase{Mode::ExactMirror, 4}, KillCase{Mode::TwoWay, 4},
                                           KillCase{Mode::MirrorIntoTrash, 0}),
                         [](const ::testing::TestParamInfo<KillCase>& I) {
                           const std::string Name = I.param.M == Mode::OneWay            ? "OneWay"
                                                    : I.param.M == Mode::ExactMirror     ? "ExactMirror"
                                                    : I.param.M == Mode::MirrorIntoTrash ? "MirrorIntoTrash"
                                                                                         : "TwoWay";
                           return I.param.Copiers > 0 ? Name + "FourCopiers" : Name;
                         });

}  // namespace
