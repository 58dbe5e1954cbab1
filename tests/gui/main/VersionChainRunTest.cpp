// Version chains through the program: a two-way profile stored with ADD whose
// right folder holds partial-update versions of a file runs with "/RUNX=";
// the link a version package names is learned into the file-list database
// and read from there on the next run; a chain with a missing version makes
// the run copy the whole file and say so.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/NxUtils_settings.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestPackages.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char* const kHead = "SliceSize: 65536, SeqID: 7, SeqNum: 1, DepSeqNum: 0, DependsOn: ";

void SetTime(const std::string& Path, time_t T) {
  struct utimbuf U {T, T};
  ASSERT_EQ(::utime(Path.c_str(), &U), 0) << Path;
}

// What the sqlite3 tool prints for Sql on File.
std::string Sqlite3(const std::string& File, const std::string& Sql) {
  const std::string Cmd = "sqlite3 -readonly '" + File + "' \"" + Sql + "\" 2>&1";
  std::string Out;
  if (FILE* P = ::popen(Cmd.c_str(), "r")) {
    char Buf[512];
    for (size_t N; (N = std::fread(Buf, 1, sizeof Buf, P)) > 0;) Out.append(Buf, N);
    ::pclose(P);
  }
  return Out;
}

class VersionChainRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    const time_t T = 1700000000;
    // d.txt: version 1 of chain 7 builds on the full version d.txt.s9.zip,
    // which only the package's header names.
    WriteFile(Temp.Sub("left/d.txt"), "123456789");
    SetTime(Temp.Sub("left/d.txt"), T);
    testsupport::WritePackage(Temp.Sub("right/d.txt.s9.zip"), {{"d.txt", ""}});
    SetTime(Temp.Sub("right/d.txt.s9.zip"), T - 3600);
    testsupport::WritePackage(Temp.Sub("right/d.txt.i7.n1.o0.k1.s9.zip"),
                              {{"d.txt_offs_0.part", std::string(kHead) + "d.txt.s9.zip"}, {"MD5.TXT", ""}});
    SetTime(Temp.Sub("right/d.txt.i7.n1.o0.k1.s9.zip"), T);
  }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  // Stores the two-way profile and runs it once; the run's log text.
  std::string RunOnce() {
    const TRun R = Run({"/RUNX=Chain", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    EXPECT_EQ(R.Status, 0) << R.Err << StoredValue(Cfg(), "Reports", "rep_Chain");
    std::vector<std::string> Logs;
    FindFiles(Temp.Sub("logs"), "", Logs);
    std::string Text;
    for (const std::string& L : Logs) Text += ReadFile(L);
    for (const std::string& L : Logs) std::remove(L.c_str());
    return Text;
  }
  void Add() {
    ASSERT_EQ(Run({"ADD", "/NEWNAME=Chain", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
                   "/MODE=LODESTATE", "LeftToRight", "RightToLeft"})
                  .Status,
              0);
  }
  std::string Database() {
    std::vector<std::string> Files;
    FindFiles(Temp.Sub("home"), ".syncsq3db", Files);
    EXPECT_EQ(Files.size(), 1u);
    return Files.empty() ? std::string() : Files[0];
  }
  const std::string kRows =
      "SELECT PATHNAME, ALTNUM, VOLIDX, KIND, SEQID, SEQNUM, DEPENDSONSEQUENCENUMBER, "
      "ifnull(DEPENDSONPATHNAME, '-') FROM ALTERNATES ORDER BY ID, VOLIDX, ALTNUM;";
};

TEST_F(VersionChainRunTest, ALinkLearnedFromAPackageIsStoredAndReadBackFromTheDatabase) {
  Add();
  const std::string First = RunOnce();
  EXPECT_EQ(First.find("Incomplete partial incremental chain"), std::string::npos) << First;
  EXPECT_EQ(First.find("Cannot read the version package"), std::string::npos) << First;
  const std::string Db = Database();
  ASSERT_FALSE(Db.empty());
  const std::string Rows = Sqlite3(Db, kRows);
  EXPECT_NE(Rows.find("d.txt.i7.n1.o0.k1.s9.zip|"), std::string::npos) << Rows;
  EXPECT_NE(Rows.find("|d.txt.s9.zip\n"), std::string::npos) << Rows;  // the learned link
  EXPECT_NE(Rows.find("d.txt.s9.zip|"), std::string::npos) << Rows;

  // The package can no longer be read (and is too long to pass for a small
  // split part): the link now comes from the database.
  const std::string Garbage(200, 'g');
  WriteFile(Temp.Sub("right/d.txt.i7.n1.o0.k1.s9.zip"), Garbage);
  SetTime(Temp.Sub("right/d.txt.i7.n1.o0.k1.s9.zip"), 1700000000);
  const std::string Second = RunOnce();
  EXPECT_EQ(Second.find("Cannot read the version package"), std::string::npos) << Second;
  EXPECT_EQ(Second.find("Incomplete partial incremental chain"), std::string::npos) << Second;
  EXPECT_EQ(Sqlite3(Db, kRows), Rows) << Second;
  EXPECT_EQ(ReadFile(Temp.Sub("right/d.txt.i7.n1.o0.k1.s9.zip")), Garbage);
}

TEST_F(VersionChainRunTest, AChainWithAMissingVersionIsReportedAndTheWholeFileCopied) {
  std::remove(Temp.Sub("right/d.txt.s9.zip").c_str());
  Add();
  const std::string Log = RunOnce();
  EXPECT_NE(Log.find("Incomplete partial incremental chain, copying the whole file: "), std::string::npos) << Log;
  EXPECT_NE(Log.find("d.txt"), std::string::npos) << Log;
}

TEST_F(VersionChainRunTest, ACachedDestinationRunNeverAsksForFolderContents) {
  // The cache traverser serves from the file-list database's entries; the
  // folder-contents streams, which the database does not keep, are never
  // asked for.
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Chain", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
                 "LeftToRight", "CacheDestination"})
                .Status,
            0);
  WriteFile(Temp.Sub("left/new.txt"), "new");
  for (int Pass = 0; Pass < 2; ++Pass) {
    const std::string Log = RunOnce();
    EXPECT_EQ(Log.find("Folder contents are not kept"), std::string::npos) << Log;
  }
  EXPECT_EQ(ReadFile(Temp.Sub("right/new.txt")), "new");
}

}  // namespace
