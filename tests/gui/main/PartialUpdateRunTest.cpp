// Partial file updating through the program: a profile stored with ADD and
// run with "/RUNX=" copies a 64 MiB file whole and keeps its MD5 slice table
// in the file-list database; after one MiB of it changed, the next run
// writes only the changed slices, leaves a byte-identical destination and
// stores the new table; a small file says "(too small)"; changes scattered
// over the right-hand file are written right to left, only they; a run
// killed while it writes slices leaves the old or the new file, and the next
// run ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/copy/ChecksumServiceHelper.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr size_t kBig = 64u << 20;
constexpr size_t kSlice = 2048;  // the slice size chosen for files below 16 GiB

std::string Sqlite3(const std::string& File, const std::string& Sql, bool Write = false) {
  const std::string Cmd = std::string("sqlite3 ") + (Write ? "" : "-readonly ") + "'" + File + "' \"" + Sql + "\" 2>&1";
  std::string Out;
  if (FILE* P = ::popen(Cmd.c_str(), "r")) {
    char Buf[4096];
    for (size_t N; (N = std::fread(Buf, 1, sizeof Buf, P)) > 0;) Out.append(Buf, N);
    ::pclose(P);
  }
  while (!Out.empty() && Out.back() == '\n') Out.pop_back();
  return Out;
}

// The MD5 table of Data in slices of kSlice, as upper-case hex.
std::string TableHex(const std::string& Data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string Hex;
  for (const char C : checksumtest::Table(Data, kSlice)) {
    Hex += kDigits[static_cast<unsigned char>(C) >> 4];
    Hex += kDigits[static_cast<unsigned char>(C) & 15];
  }
  return Hex;
}

std::string RandomBytes(size_t N, uint32_t Seed) {
  std::mt19937 G(Seed);
  std::string S(N, '\0');
  for (size_t I = 0; I < N; I += 4) {
    const uint32_t V = G();
    for (size_t K = 0; K < 4 && I + K < N; ++K) S[I + K] = static_cast<char>(V >> (8 * K));
  }
  return S;
}

void SetTime(const std::string& Path, time_t T) {
  struct utimbuf U {T, T};
  ASSERT_EQ(::utime(Path.c_str(), &U), 0) << Path;
}

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

class PartialUpdateRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    Big = RandomBytes(kBig, 7);
    WriteFile(Temp.Sub("left/big.bin"), Big);
    SetTime(Temp.Sub("left/big.bin"), 1700000000);
    WriteFile(Temp.Sub("left/small.bin"), RandomBytes(60000, 8));
    ASSERT_EQ(Run({"ADD", "/NEWNAME=Part", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
                   "/MODE=LODESTATE", "LeftToRight", "RightToLeft", "PartialFileUpdating"})
                  .Status,
              0);
  }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  std::vector<std::string> Args(std::vector<std::string> A) const {
    A.push_back("/INI=" + Cfg());
    return A;
  }
  TRun Run(const std::vector<std::string>& A) { return RunProgram(Args(A), Env(), Temp.Path()); }
  // Runs the profile; the text of its run logs (which are then removed).
  std::string RunOnce() {
    const TRun R = Run({"/RUNX=Part", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    EXPECT_EQ(R.Status, 0) << R.Err << StoredValue(Cfg(), "Reports", "rep_Part");
    return TakeLogs();
  }
  std::string TakeLogs() {
    std::vector<std::string> Logs;
    FindFiles(Temp.Sub("logs"), "", Logs);
    std::string Text;
    for (const std::string& L : Logs) Text += ReadFile(L);
    for (const std::string& L : Logs) std::remove(L.c_str());
    return Text;
  }
  std::string Database() {
    std::vector<std::string> Files;
    FindFiles(Temp.Sub("home"), ".syncsq3db", Files);
    return Files.size() == 1 ? Files[0] : std::string();
  }
  // The stored table of big.bin for the right volume, as hex.
  std::string StoredTable() {
    return Sqlite3(Database(),
                   "SELECT hex(M.DATA) FROM MDFIVES M JOIN ENTRIES E ON E.ID=M.ID WHERE E.PATHNAME LIKE '%big.bin' "
                   "ORDER BY M.VOLIDX DESC LIMIT 1;");
  }
  // One MiB in the middle of big.bin replaced, its time moved on (not by
  // whole hours, which the profile's time rules may forgive). Big files are
  // compared with ==: a failure must not print 64 MiB.
  void ChangeOneMiB() {
    const std::string Patch = RandomBytes(1u << 20, 9);
    Big.replace(20u << 20, Patch.size(), Patch);
    WriteFile(Temp.Sub("left/big.bin"), Big);
    SetTime(Temp.Sub("left/big.bin"), 1700010007);
  }

  std::string Big;
};

TEST_F(PartialUpdateRunTest, OnlyTheChangedSlicesAreWrittenAndTheNewTableIsStored) {
  const std::string First = RunOnce();
  EXPECT_TRUE(Has(First, "Not using partial file updating for big.bin (destination file does not exist)")) << First;
  EXPECT_TRUE(Has(First, "Not using partial file updating for small.bin (too small)")) << First;
  ASSERT_TRUE(ReadFile(Temp.Sub("right/big.bin")) == Big);
  ASSERT_FALSE(Database().empty());
  const std::string Before = StoredTable();
  EXPECT_TRUE(Before == TableHex(Big)) << "stored table after the first run: " << Before.substr(0, 200);

  ChangeOneMiB();
  struct stat Old {};
  ASSERT_EQ(::stat(Temp.Sub("right/big.bin").c_str(), &Old), 0);
  const std::string Second = RunOnce();
  // 512 slices of 2048 bytes changed, the other 32,256 were not written.
  EXPECT_TRUE(Has(Second, "Partial update of " + Temp.Sub("right/big.bin") + ": 512 of 32768 slices written (1048576 of "
                          "67108864 bytes")) << Second;
  EXPECT_FALSE(Has(Second, "Not using partial file updating for big.bin")) << Second;
  EXPECT_TRUE(ReadFile(Temp.Sub("right/big.bin")) == Big);
  const std::string After = StoredTable();
  EXPECT_TRUE(After == TableHex(Big)) << After.substr(0, 200);
  EXPECT_TRUE(After != Before);
  std::vector<std::string> Left;
  FindFiles(Temp.Sub("right"), ".$tarvpartial$", Left);
  EXPECT_TRUE(Left.empty());
  // A third run finds nothing to do and keeps the table.
  const std::string Third = RunOnce();
  EXPECT_FALSE(Has(Third, "Partial update of")) << Third;
  EXPECT_TRUE(StoredTable() == After);
}

// Changed on the right, copied right to left: the working copy of the left
// file is made by copying (no clone on most test file systems) and the source
// is read block by block. Runs of adjacent changed slices, single bytes at
// the file's two ends and a run across the boundary of two 8 MiB blocks are
// all written, nothing else.
TEST_F(PartialUpdateRunTest, ScatteredChangesOnTheRightAreWrittenRightToLeft) {
  (void)RunOnce();
  ASSERT_TRUE(ReadFile(Temp.Sub("right/big.bin")) == Big);
  struct Change {
    size_t At, Count, Slices;
  };
  const std::vector<Change> Changes{
      {0, 1, 1},                       // the first byte
      {5000, 4096, 3},                 // slices 2 to 4
      {(8u << 20) - 3000, 8000, 5},    // slices 4094 to 4098, across two blocks
      {(30u << 20) + 2048, 2048, 1},   // exactly one slice
      {(30u << 20) + 6144, 4096, 2},   // two more after one unchanged slice
      {kBig - 1, 1, 1},                // the last byte
  };
  std::string Right = Big;
  size_t Slices = 0;
  for (const Change& C : Changes) {
    for (size_t I = C.At; I < C.At + C.Count; ++I) Right[I] = static_cast<char>(~Right[I]);
    Slices += C.Slices;
  }
  WriteFile(Temp.Sub("right/big.bin"), Right);
  SetTime(Temp.Sub("right/big.bin"), 1700030011);
  const std::string Second = RunOnce();
  EXPECT_TRUE(Has(Second, "Partial update of " + Temp.Sub("left/big.bin") + ": " + std::to_string(Slices) +
                              " of 32768 slices written (" + std::to_string(Slices * kSlice) + " of 67108864 bytes"))
      << Second;
  EXPECT_TRUE(ReadFile(Temp.Sub("left/big.bin")) == Right);
  EXPECT_FALSE(Exists(Temp.Sub("left/big.bin.$tarvpartial$")));
  EXPECT_FALSE(Has(RunOnce(), "Partial update of"));
}

TEST_F(PartialUpdateRunTest, AKilledRunLeavesTheOldOrTheNewFileAndTheNextRunFinishes) {
  (void)RunOnce();
  const std::string OldBig = Big;
  ASSERT_TRUE(ReadFile(Temp.Sub("right/big.bin")) == OldBig);
  ChangeOneMiB();
  // The run is killed as soon as its working copy appears.
  const std::vector<std::string> A = Args({"/RUNX=Part", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  const std::vector<std::string> E = Env();
  const TExecVector Av(A, CORVELLE_MAIN_EXE), Ev(E);
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    if (::chdir(Temp.Path().c_str()) != 0) ::_exit(126);
    const int Null = ::open("/dev/null", O_WRONLY);
    ::dup2(Null, 2);
    ::execve(CORVELLE_MAIN_EXE, Av.Get(), Ev.Get());
    ::_exit(127);
  }
  const std::string Working = Temp.Sub("right/big.bin.$tarvpartial$");
  const auto Start = std::chrono::steady_clock::now();
  int Status = 0;
  bool Killed = false;
  for (;;) {
    if (::waitpid(Pid, &Status, WNOHANG) == Pid) break;
    if (!Killed && (Exists(Working) || std::chrono::steady_clock::now() - Start > std::chrono::seconds(60))) {
      ::kill(Pid, SIGKILL);
      Killed = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  (void)TakeLogs();
  const std::string Now = ReadFile(Temp.Sub("right/big.bin"));
  EXPECT_TRUE(Now == OldBig || Now == Big) << "the destination holds a mix of slices";
  // The next run finishes the update; no working copy is left.
  (void)RunOnce();
  EXPECT_TRUE(ReadFile(Temp.Sub("right/big.bin")) == Big);
  EXPECT_FALSE(Exists(Working));
  EXPECT_TRUE(StoredTable() == TableHex(Big));
}

// With the checksum service of the right-hand side (a thread of the test
// acting as the service): a stored profile loads the destination's table
// from the answer beside it and updates only the changed slices; when the
// service cannot compute a table and the profile forbids a full copy in its
// place, that file is skipped with its reason and the other files are
// copied.
TEST_F(PartialUpdateRunTest, TheChecksumServiceGivesTheTableOrTheFileIsSkipped) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Svc", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
                 "/MODE=LODESTATE", "LeftToRight", "RightToLeft", "PartialFileUpdating", "UseRemoteMD5Service",
                 "DontFallBackFromPartial"})
                .Status,
            0);
  const auto RunSvc = [&] {
    const TRun R = Run({"/RUNX=Svc", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    return std::make_pair(R.Status, TakeLogs());
  };
  const std::string Answer = Temp.Sub("right/big.bin") + checksumtest::kAnswer;
  {
    checksumtest::ServiceThread Service(Temp.Sub("right"));
    const auto First = RunSvc();
    EXPECT_EQ(First.first, 0) << First.second;
  }
  ASSERT_TRUE(ReadFile(Temp.Sub("right/big.bin")) == Big);
  const std::string OldBig = Big;
  ChangeOneMiB();
  WriteFile(Temp.Sub("left/small.bin"), RandomBytes(60000, 10));
  SetTime(Temp.Sub("left/small.bin"), 1700020000);

  // The service fails for big.bin: skipped, small.bin copied all the same.
  WriteFile(Answer, "");
  {
    checksumtest::ServiceThread Service(Temp.Sub("right"));
    const auto Second = RunSvc();
    EXPECT_NE(Second.first, 0) << "a skipped file is a failure of the run";
    EXPECT_TRUE(Has(Second.second, "Remote service unable to generate checksums for " + Temp.Sub("right/big.bin")))
        << Second.second;
    EXPECT_TRUE(Has(Second.second, "Not copying big.bin (remote MD5 checksums not found)")) << Second.second;
    EXPECT_TRUE(Service.Requests.load() >= 1) << "the run asks for the list's tables first";
  }
  EXPECT_TRUE(ReadFile(Temp.Sub("right/big.bin")) == OldBig);
  EXPECT_TRUE(ReadFile(Temp.Sub("right/small.bin")) == ReadFile(Temp.Sub("left/small.bin")));
  EXPECT_FALSE(Exists(Answer));

  // The service answers: only the changed slices are written.
  {
    checksumtest::ServiceThread Service(Temp.Sub("right"));
    const auto Third = RunSvc();
    EXPECT_EQ(Third.first, 0) << Third.second;
    EXPECT_TRUE(Has(Third.second, "Partial update of " + Temp.Sub("right/big.bin") +
                                      ": 512 of 32768 slices written (1048576 of 67108864 bytes"))
        << Third.second;
  }
  EXPECT_TRUE(ReadFile(Temp.Sub("right/big.bin")) == Big);
  EXPECT_FALSE(Exists(Answer));
  EXPECT_FALSE(Exists(Temp.Sub("right/big.bin.$tarvpartial$")));
}

}  // namespace

namespace {

// A run that finds big.bin unchanged trusts its stored table when the table
// was made from a file of big.bin's size and time, and makes it again
// otherwise: a table stored without them (an older writer) or for another
// time. Each table keeps the size and time of the file it was made from.
TEST_F(PartialUpdateRunTest, AStoredTableIsTrustedOnlyForTheFileItWasMadeFrom) {
  (void)RunOnce();
  ASSERT_TRUE(ReadFile(Temp.Sub("right/big.bin")) == Big);
  const std::string Rows = "FROM MDFIVES WHERE ID IN (SELECT ID FROM ENTRIES WHERE PATHNAME LIKE '%big.bin')";
  const auto Stored = [&] {
    return Sqlite3(Database(), "SELECT VOLIDX || ' ' || UPDATED || ' ' || ifnull(SRCSIZE, '-') || ' ' || "
                               "ifnull(SRCTIME, '-') " + Rows + " ORDER BY VOLIDX;");
  };
  const auto Facts = [&] {
    return Sqlite3(Database(), "SELECT DISTINCT ifnull(SRCSIZE, '-') || ' ' || ifnull(SRCTIME, '-') " + Rows + ";");
  };
  const std::string Table = TableHex(Big);
  const std::string Made = Facts();
  EXPECT_EQ(Made.substr(0, Made.find(' ')), std::to_string(kBig)) << Stored();
  EXPECT_EQ(Made.find('-'), std::string::npos) << Stored();
  struct Case {
    const char* Name;
    std::string Sql;  // done to the stored tables before the run
    bool MadeAgain;
  };
  for (const Case& C : std::vector<Case>{
           {"unchanged", "", false},
           {"stored without size and time", "UPDATE MDFIVES SET SRCSIZE=NULL, SRCTIME=NULL;", true},
           {"unchanged after that", "", false},
           {"stored for another time", "UPDATE MDFIVES SET SRCTIME=SRCTIME-8640070000000;", true},
           {"stored for another size", "UPDATE MDFIVES SET SRCSIZE=SRCSIZE+1;", true},
       }) {
    SCOPED_TRACE(C.Name);
    if (!C.Sql.empty()) { EXPECT_EQ(Sqlite3(Database(), C.Sql, true), ""); }
    const std::string Before = Stored();
    (void)RunOnce();
    const std::string After = Stored();
    EXPECT_EQ(After != Before, C.MadeAgain) << Before << "\n" << After;
    EXPECT_EQ(Facts(), Made) << After;
    EXPECT_TRUE(StoredTable() == Table);
  }
}

}  // namespace
