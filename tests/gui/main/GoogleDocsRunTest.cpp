// The executable run against the document-service fake on loopback as a
// user would: a local left side and "gdocs://account:password@/base" on the
// right (protocol 8 in the side's internet settings), the service's hosts in
// section Main of the settings file, run with "/RUNX=" and "/S". The
// service's tree is checked through the fake's dump of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/DocServiceFake.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Files dated two days back: the service stamps what it receives with its
// own, later time.
void WriteDated(const std::string& Path, const std::string& Content) {
  WriteFile(Path, Content);
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  const utimbuf Times{When, When};
  ::utime(Path.c_str(), &Times);
}

class GoogleDocsRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ::mkdir(Temp.Sub("fake").c_str(), 0777);
    Fake = std::make_unique<doctest::DocFake>(Temp.Sub("fake"));
    ASSERT_TRUE(Fake->Ok());
    Fake->Add("folder", "base");
    for (const std::string& Folder : {Left(), Left() + "/sub", Temp.Sub("logs")}) ::mkdir(Folder.c_str(), 0755);
  }
  std::string Left() const { return Temp.Sub("left"); }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    std::vector<std::string> E = Env();
    E.push_back("SSL_CERT_FILE=" + nettest::Certs().CaFile);
    return RunProgram(Args, E, Temp.Path());
  }
  void Add(const std::string& Name, const std::string& Password, const std::vector<std::string>& Settings) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left() + "/",
                                     "/RIGHT=gdocs://" + doctest::kAccount + ":" + Password + "{.:CRED:.}base",
                                     "/RightFTPSettings=YNNN/0/8/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
    Args.insert(Args.end(), Settings.begin(), Settings.end());
    const TRun R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
    Store.WriteString("Main", "GoogleDocsHost", Fake->Host());
    Store.WriteString("Main", "GoogleLoginHost", Fake->Host());
  }
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    Text += TakeRunLogs(Temp.Sub("logs"));
    return {R.Status, Text};
  }
  // The files below Folder, each with its size and a hash of its bytes.
  std::map<std::string, std::string> Files(const std::string& Folder) {
    std::map<std::string, std::string> Out;
    for (const std::string& E : SortedEntries(Folder)) {
      if (E.back() == '/') continue;
      const std::string Data = ReadFile(Folder + "/" + E);
      Out[E] = std::to_string(Data.size()) + ":" + std::to_string(std::hash<std::string>()(Data));
    }
    return Out;
  }
  // The service's "base" folder, dumped by the fake.
  std::map<std::string, std::string> Remote() {
    const std::string Dump = Temp.Sub("dump" + std::to_string(++Dumps));
    Fake->Control("dump", "{\"folder\":\"" + Dump + "\"}");
    return Files(Dump + "/base");
  }

  std::unique_ptr<doctest::DocFake> Fake;
  int Dumps = 0;
};

TEST_F(GoogleDocsRunTest, ExactMirrorUpThenNothingThenChangesAndARefusedLogIn) {
  std::string Big(1048576 + 4097, '\0');
  for (size_t I = 0; I < Big.size(); ++I) Big[I] = static_cast<char>((I * 131) % 251);
  WriteDated(Left() + "/a.txt", "alpha\n");
  WriteDated(Left() + "/sub/b.bin", Big);
  WriteDated(Left() + "/gone.txt", "to be deleted");
  Add("Up", doctest::kSecret,
      {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"});
  auto [Status, Log] = RunProfile("Up");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(Remote(), Files(Left())) << Log;
  EXPECT_EQ(Log.find(doctest::kSecret), std::string::npos) << "the password reached the log";
  EXPECT_EQ(Log.find("docs-token"), std::string::npos) << "the token reached the log";

  std::tie(Status, Log) = RunProfile("Up");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;

  // A changed file is replaced in place (same item), a deleted one goes.
  const std::string ItemsBefore = Fake->Control("items");
  const auto IdOf = [](const std::string& Items, const std::string& Title) {
    const size_t T = Items.find("\"title\": \"" + Title + "\"");
    const size_t At = T == std::string::npos ? T : Items.rfind("\"id\": \"", T);
    return At == std::string::npos ? std::string() : Items.substr(At + 7, Items.find('"', At + 7) - At - 7);
  };
  // The service's stamp of an item (its seconds since 1970; 0 when missing).
  const auto StampOf = [](const std::string& Items, const std::string& Title) -> time_t {
    const size_t T = Items.find("\"title\": \"" + Title + "\"");
    const size_t At = T == std::string::npos ? T : Items.find("\"updated\": ", T);
    return At == std::string::npos ? 0 : std::atoll(Items.c_str() + At + 11);
  };
  // The change is dated a minute after the service's stamp of the copy it
  // replaces. The service stamps with its own clock, which the fake runs a
  // second ahead for every item it stamps: a change dated "now" could look
  // older than that stamp, and then the run rightly asks before it replaces
  // the newer file (unattended: refuses).
  const time_t Stamp = StampOf(ItemsBefore, "a.txt");
  ASSERT_GT(Stamp, 0) << ItemsBefore;
  programtest::WriteDated(Left() + "/a.txt", "alpha, changed and longer\n", Stamp + 60);
  ::unlink((Left() + "/gone.txt").c_str());
  std::tie(Status, Log) = RunProfile("Up");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(Remote(), Files(Left())) << Log;
  EXPECT_EQ(Log.find("Newer file is not being replaced"), std::string::npos) << Log;
  const std::string ItemsAfter = Fake->Control("items");
  EXPECT_FALSE(IdOf(ItemsBefore, "a.txt").empty());
  EXPECT_EQ(IdOf(ItemsAfter, "a.txt"), IdOf(ItemsBefore, "a.txt")) << "replaced in place";
  EXPECT_EQ(ItemsAfter.find("gone.txt"), std::string::npos);

  // A refused log-in fails the run with the service's reply, no password.
  Add("Refused", "not-the-password", {"/MODE=EXACTMIRROR", "/LeftToRight", "/RetryFileList=No"});
  std::tie(Status, Log) = RunProfile("Refused");
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_NE(Log.find("BadAuthentication"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("not-the-password"), std::string::npos) << Log;
}

}  // namespace

// The service keeps an older version as a copy made on the server before
// the upload replaces the file; when that copy fails, the file is not
// replaced: the run reports it and the old content stays.
TEST_F(GoogleDocsRunTest, AFailedCopyOfTheOlderVersionLeavesTheOldFile) {
  WriteDated(Left() + "/f.txt", "first");
  Add("Kept", doctest::kSecret,
      {"/MODE=EXACTMIRROR", "/LeftToRight", "/KeepMultipleVersions", "/MaxVersions=2", "/UnattendedOverwriteNewer"});
  auto [Status, Log] = RunProfile("Kept");
  ASSERT_EQ(Status, 0) << Log;
  // Every copy (an item posted to the feed itself) is refused.
  Fake->Control("fail", "{\"method\":\"POST\",\"path\":\"/feeds/default/private/full\",\"count\":50,\"status\":500}");
  WriteDated(Left() + "/f.txt", "second, longer");
  std::tie(Status, Log) = RunProfile("Kept");
  EXPECT_NE(Status, 0) << Log;
  EXPECT_NE(Log.find("No older version could be kept"), std::string::npos) << Log;
  const std::map<std::string, std::string> After = Remote();
  EXPECT_EQ(After.size(), 1u) << Log;
  EXPECT_NE(Fake->Control("read", "{\"path\":\"base/f.txt\"}").find("\"content\": \"first\""), std::string::npos)
      << Log;
}
