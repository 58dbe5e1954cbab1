// Older versions and the folder for deleted files on every kind of side,
// through the program as a user runs it ("ADD", then "/RUNX= /S"): a local
// folder mirrored to a base folder that does not exist yet (made by the
// first run) with KeepMultipleVersions /MaxVersions=2 and a folder for
// deleted files. A file replaced three times leaves the current file and
// exactly the two newest older versions, each with its own content, and
// the run log names each move; a file deleted on the left is found in the
// folder for deleted files. An rsync side renames nothing: the profile is
// refused at the start of the run with the reason, and nothing there is
// replaced (its missing base folder is made all the same by a profile that
// keeps no versions).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/gui/main/RemoteSides.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using namespace remotesides;
using testsupport::ReadFile;
using testsupport::WriteFile;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

const std::vector<TBackEnd>& BackEnds() {
  static const std::vector<TBackEnd> List =
      BackEndsNamed({"Pyftpdlib", "PyftpdlibExplicitTls", "Sftp", "WebDav", "S3", "Azure", "DocServiceFake",
                     "RsyncDaemon", "RsyncOverSsh", "Local"});
  return List;
}

class VersionsEveryBackEndRunTest : public ProgramTest, public ::testing::WithParamInterface<int> {
 protected:
  std::string Left() const { return Temp.Sub("left"); }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    std::vector<std::string> E = Env();
    E.push_back("SSL_CERT_FILE=" + nettest::Certs().CaFile);
    return RunProgram(Args, E, Temp.Path());
  }
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    return {R.Status, R.Err + TakeRunLogs(Temp.Sub("logs"))};
  }
  // A mirror of Left() to the side's folder Rel, with Extra.
  void Add(const TSide& S, const std::string& Name, const std::string& Rel, const std::vector<std::string>& Extra) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left() + "/", "/RIGHT=" + S.UrlOf(Rel),
                                     "/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles",
                                     "/UnattendedDeleteMaxPercent=100", "/UnattendedOverwriteNewer"};
    Args.insert(Args.end(), S.Settings.begin(), S.Settings.end());
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    const TRun R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
    if (S.Store) S.Store(Store);
  }
};

TEST_P(VersionsEveryBackEndRunTest, ThreeReplacementsKeepTheTwoNewestVersionsAndADeletedFileIsKept) {
  const TBackEnd B = BackEnds()[static_cast<size_t>(GetParam())];
  ::mkdir(Temp.Sub("server").c_str(), 0755);
  TSide S = B.Start(Temp.Sub("server"));
  ASSERT_TRUE(S.Ok()) << B.Name;
  for (const std::string& F : {Left(), Temp.Sub("logs"), Temp.Sub("home/.ssh")}) ::mkdir(F.c_str(), 0700);
  if (!S.KnownHostsLine.empty()) WriteFile(Temp.Sub("home/.ssh/known_hosts"), S.KnownHostsLine);
  S.MakeFolder("area");
  const std::string DeletedFolder = "area/deleted";
  const std::vector<std::string> Keeping = {"/KeepMultipleVersions", "/MaxVersions=2", "/MoveDeletedFilesIntoFolder",
                                            "/DeletedFilesFolderR=" + S.PathOf(DeletedFolder)};
  // Each content has a size of its own: a server that stamps uploads with
  // its own time still shows every change.
  const std::vector<std::string> Contents = {"one\n", "two two\n", "three three three\n", "four four four four\n"};
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  WriteDated(Left() + "/f.txt", Contents[0], When);
  WriteDated(Left() + "/g.txt", "deleted later\n", When);

  if (S.Rsync) {
    // The base folder "area/new/sub" is made by a profile that keeps no
    // versions; the one that keeps them is refused before it replaces.
    Add(S, "Plain", "area/new/sub", {});
    auto [Status, Log] = RunProfile("Plain");
    EXPECT_EQ(Status, 0) << Log;
    const std::unique_ptr<TServed> Base = S.ServedAt("area/new/sub");
    EXPECT_EQ(Base->Read("f.txt"), Contents[0]) << Log;
    Add(S, "Kept", "area/new/sub", {"/KeepMultipleVersions", "/MaxVersions=2"});
    Add(S, "DeletedKept", "area/new/sub", std::vector<std::string>(Keeping.begin() + 2, Keeping.end()));
    WriteDated(Left() + "/f.txt", Contents[1], When + 600);
    for (const char* Name : {"Kept", "DeletedKept"}) {
      SCOPED_TRACE(Name);
      std::tie(Status, Log) = RunProfile(Name);
      EXPECT_NE(Status, 0) << Log;
      EXPECT_TRUE(Has(Log, std::string(Name) == "Kept" ? "so older versions cannot be kept on it. Turn off KeepMultipleVersions"
                                                        : "deleted files cannot be moved into the folder"))
          << Log;
      EXPECT_EQ(Base->Read("f.txt"), Contents[0]) << Log;
    }
    return;
  }

  Add(S, "Kept", "area/new/sub", Keeping);
  std::string Logs;
  for (size_t Step = 0; Step < Contents.size(); ++Step) {
    SCOPED_TRACE("run " + std::to_string(Step + 1));
    WriteDated(Left() + "/f.txt", Contents[Step], When + static_cast<time_t>(Step) * 600);
    if (Step == 1) {
      ASSERT_EQ(::unlink((Left() + "/g.txt").c_str()), 0);
    }
    const auto [Status, Log] = RunProfile("Kept");
    EXPECT_EQ(Status, 0) << Log;
    Logs += Log;
  }
  const std::unique_ptr<TServed> Base = S.ServedAt("area/new/sub");
  EXPECT_EQ(Base->Read("f.txt"), Contents.back()) << Logs;
  // The older versions: every other file of f's.
  std::vector<std::string> Versions, Kept;
  for (const std::string& N : Base->Names())
    if (N != "f.txt" && N.rfind("f", 0) == 0) Versions.push_back(N);
  for (const std::string& N : Versions) Kept.push_back(Base->Read(N));
  std::sort(Kept.begin(), Kept.end());
  EXPECT_EQ(Kept, (std::vector<std::string>{Contents[2], Contents[1]})) << ::testing::PrintToString(Versions) << Logs;
  // Each replacement named in the log: the file and its version's name.
  const std::regex Move("(MOVE|COPY) [^\\n]*/f\\.txt\\n     -> [^\\n]*/f[^/\\n]*\\.txt");
  EXPECT_EQ(std::distance(std::sregex_iterator(Logs.begin(), Logs.end(), Move), std::sregex_iterator()), 3) << Logs;
  for (const std::string& N : Versions) EXPECT_TRUE(Has(Logs, "/" + N)) << N << Logs;
  // The deleted file in the folder for deleted files, not in the base.
  EXPECT_EQ(Base->Read("g.txt"), "") << Logs;
  EXPECT_EQ(S.ServedAt(DeletedFolder)->Read("g.txt"), "deleted later\n") << Logs;
}

INSTANTIATE_TEST_SUITE_P(BackEnds, VersionsEveryBackEndRunTest,
                         ::testing::Range(0, static_cast<int>(BackEnds().size())),
                         [](const ::testing::TestParamInfo<int>& I) {
                           return std::string(BackEnds()[static_cast<size_t>(I.param)].Name);
                         });

}  // namespace
