// The executable run against azurite on loopback as a user would: profiles
// with a local left side and az://container@127.0.0.1:port/base on the
// right, stored with "ADD" (the account and key in the stored path, the
// blob protocol in the side's internet settings) and run with "/RUNX=" and
// "/S". The blobs, their contents and their "nxlastmodified" times are
// checked through the server's own API.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "remote/net/AzureStorage.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/AzureServers.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Each test starts its own azurite server and works on it by two routes: the program, which stores
// and runs profiles as a separate process, and a storage client in the fixture, which plants blobs
// and reads them back without the program. Both sides are reduced to maps from relative path to
// content, and to time text, so one equality check compares a whole tree. The profiles live in one
// settings file per test, so a profile has to be added before it is run.
const std::string kContainer = "corvelle-run";

// Builds repeatable binary data, zero bytes included. With the seed 'b' (98) it begins 98, 229,
// 109, the last from (262 + 98) % 251. The sequence repeats only after 251 bytes, which divides no
// power of two, so blocks of such a size that are swapped or written twice change the content.
std::string Pattern(size_t Size, char Seed) {
  std::string S(Size, '\0');
  for (size_t I = 0; I < Size; ++I) S[I] = static_cast<char>((I * 131 + static_cast<size_t>(Seed)) % 251);
  return S;
}

class AzureRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    // Comes first because the paths below are taken from the base fixture's Temp.
    ProgramTest::SetUp();
    ::mkdir(Temp.Sub("azure").c_str(), 0755);
    Server = std::make_unique<aztest::Azurite>(Temp.Sub("azure"));
    ASSERT_TRUE(Server->Ok());
    Api = std::make_unique<TAzureStorage>();
    Api->AccountName = aztest::kAccount;
    Api->AccountKey = aztest::kKey;
    Api->Host = Server->Endpoint();
    Api->UseSSL = false;
    for (const std::string& Folder : {Left(), Left() + "/sub", Left() + "/sub/empty", Temp.Sub("logs")})
      ::mkdir(Folder.c_str(), 0755);
    // Two days back, cut down to a full minute by integer division: 1000000 becomes 16666 * 60 =
    // 999960. The offsets of up to 660 seconds added in the tests still lie in the past.
    When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  }
  std::string Left() const { return Temp.Sub("left"); }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  // The key can be replaced so that a test can store credentials the server refuses.
  std::string Url(const std::string& Key = aztest::kKey) const {
    return "az://" + aztest::kAccount + ":" + Key + "{.:CRED:.}" + kContainer + "@" + Server->Endpoint() + "/base";
  }
  TRun Run(std::vector<std::string> Args) {
    // Every call names the same settings file, which is how a run finds the profile an earlier ADD
    // stored.
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  // Stores the profile Name between Folder and the container.
  void Add(const std::string& Name, const std::string& Folder, const std::vector<std::string>& Settings,
           const std::string& Right = {}) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Folder + "/",
                                     "/RIGHT=" + (Right.empty() ? Url() : Right),
                                     "/RightFTPSettings=YNNN/0/9/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
    Args.insert(Args.end(), Settings.begin(), Settings.end());
    const TRun R = Run(Args);
    // ASSERT_EQ returns from the function on failure, which requires Add to be void.
    ASSERT_EQ(R.Status, 0) << R.Err;
  }
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    // Error output and run logs are joined, so a check on the text covers both, for expected
    // messages as well as for a leaked key.
    std::string Text = R.Err;
    Text += TakeRunLogs(Temp.Sub("logs"));
    return {R.Status, Text};
  }
  // Every blob below "base/" with its content, and its stored time.
  std::map<std::string, std::string> Blobs(std::map<std::string, std::string>* Times = nullptr) {
    std::map<std::string, std::string> Out;
    std::vector<TAzureObject> Objects;
    Api->ListObjects(kContainer, Objects, true, false, "base/", "");
    for (const TAzureObject& O : Objects) {
      TMemoryStream Content;
      Api->ReadObject(kContainer, O.Name, Content);
      // Dropping the five characters of "base/" turns "base/sub/b.bin" into "sub/b.bin", the same
      // key Files uses.
      Out[O.Name.substr(5)] = Content.DataString();
      if (Times) (*Times)[O.Name.substr(5)] = AzureDateTimeText(O.Modified);
    }
    return Out;
  }
  void PutBlob(const std::string& Blob, const std::string& Data, time_t Modified) {
    TMemoryStream S;
    S.Write(Data.data(), static_cast<int64_t>(Data.size()));
    // TDateTime counts days, with 1970-01-01 as day 25569, so Unix time 43200 becomes 25569.5.
    const TDateTime Time = 25569.0 + static_cast<double>(Modified) / 86400.0;
    Api->WriteObject(kContainer, Blob, &Time, S);
  }
  // The local files below Folder with their contents, and their times.
  std::map<std::string, std::string> Files(const std::string& Folder, std::map<std::string, std::string>* Times = nullptr) {
    std::map<std::string, std::string> Out;
    for (const std::string& E : SortedEntries(Folder)) {
      // Folders are skipped because only files are compared; "sub/empty" therefore never appears
      // in the map.
      if (E.back() == '/') continue;
      Out[E] = ReadFile(Folder + "/" + E);
      struct stat St {};
      // Times is added to and not cleared, here and in Blobs. A map used again keeps the entries
      // of files that have gone since.
      if (Times && ::stat((Folder + "/" + E).c_str(), &St) == 0) (*Times)[E] = AzureDateText(St.st_mtime);
    }
    return Out;
  }

  // Declared before the client, so it is destroyed after it.
  std::unique_ptr<aztest::Azurite> Server;
  std::unique_ptr<TAzureStorage> Api;
  time_t When = 0;
};

// The steps build on each other: "Up" creates and fills the container, "Down" fills the folder
// from it, and "Both" takes that folder as its left side.
TEST_F(AzureRunTest, ExactMirrorUpAndBackThenTwoWayIntoAContainerTheRunCreates) {
  // The space, the "#" and the "ä" need escaping in a URL, so these names also check that blob
  // names survive the trip.
  WriteDated(Left() + "/a b#c.txt", "alpha\n", When);
  WriteDated(Left() + "/sub/b.bin", Pattern(300000, 'b'), When + 60);
  WriteDated(Left() + "/sub/ä.txt", "umlaut", When + 120);

  // The container does not exist yet: the unattended run creates it.
  Add("Up", Left(), {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"});
  auto [Status, Log] = RunProfile("Up");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Trying to create bucket " + kContainer), std::string::npos) << Log;
  std::map<std::string, std::string> RemoteTimes, LocalTimes;
  EXPECT_EQ(Blobs(&RemoteTimes), Files(Left(), &LocalTimes)) << Log;
  EXPECT_EQ(RemoteTimes, LocalTimes) << "nxlastmodified holds the local time";
  EXPECT_NE(Log.find("COPY L->R"), std::string::npos) << Log;
  EXPECT_EQ(Log.find(aztest::kKey), std::string::npos);
  // A second run without changes must find both sides equal; times or sizes read back differently
  // would cause new copies here.
  std::tie(Status, Log) = RunProfile("Up");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;

  // An extra blob on the server goes when mirrored again.
  PutBlob("base/extra/old.txt", "the server's extra", When);
  std::tie(Status, Log) = RunProfile("Up");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(Blobs(), Files(Left())) << Log;

  // Mirrored back into an empty folder: the same bytes and times.
  const std::string Back = Temp.Sub("back");
  ::mkdir(Back.c_str(), 0755);
  Add("Down", Back, {"/MODE=EXACTMIRROR", "/RightToLeft", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"});
  std::tie(Status, Log) = RunProfile("Down");
  EXPECT_EQ(Status, 0) << Log;
  std::map<std::string, std::string> BackTimes;
  EXPECT_EQ(Files(Back, &BackTimes), Files(Left()));
  EXPECT_EQ(BackTimes, LocalTimes);
  EXPECT_NE(Log.find("COPY L<-R"), std::string::npos) << Log;
  std::tie(Status, Log) = RunProfile("Down");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;

  // Two-way: a new file on each side crosses over, then both agree at once.
  WriteDated(Back + "/from-left.txt", "left", When + 600);
  PutBlob("base/sub/from-right.txt", "right", When + 660);
  Add("Both", Back, {"/MODE=STANDARD", "/LeftToRight", "/RightToLeft"});
  std::tie(Status, Log) = RunProfile("Both");
  EXPECT_EQ(Status, 0) << Log;
  // Both time maps still hold the entries from the earlier steps. That is harmless because every
  // file recorded then still exists and is overwritten with its current time.
  EXPECT_EQ(Blobs(&RemoteTimes), Files(Back, &BackTimes)) << Log;
  EXPECT_EQ(RemoteTimes, BackTimes);
  EXPECT_EQ(ReadFile(Back + "/sub/from-right.txt"), "right");
  std::tie(Status, Log) = RunProfile("Both");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
}

TEST_F(AzureRunTest, AWrongKeyEndsWith51WithTheServicesWordsAndNoKey) {
  const std::string Wrong = "V3Jvbmcta2V5LXZhbHVlLW5vdC10aGUtcmVhbC1vbmU=";
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  Add("Wrong", Left(), {"/MODE=EXACTMIRROR", "/LeftToRight", "/RetryFileList=No"}, Url(Wrong));
  auto [Status, Log] = RunProfile("Wrong");
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_NE(Log.find("Server failed to authenticate the request"), std::string::npos) << Log;
  EXPECT_EQ(Log.find(Wrong), std::string::npos) << Log;
  // Asked with the right key, the server lists no container, so the refused run created nothing.
  std::vector<std::string> Names;
  Api->ListContainers(Names);
  EXPECT_TRUE(Names.empty());
  for (const std::string& Name : SortedEntries(Temp.Path())) {
    // Left out are folders, names beginning with "settings.cfg", where the profile and its path
    // are stored, and the server's own data. Whatever else the run left behind, logs included,
    // must not contain the key.
    if (Name.back() == '/' || Name.rfind("settings.cfg", 0) == 0 || Name.rfind("azure/", 0) == 0) continue;
    EXPECT_EQ(ReadFile(Temp.Sub(Name)).find(Wrong), std::string::npos) << Name;
  }
}

}  // namespace
