// The executable run against s3rver on loopback as a user would: profiles
// with a local left side and s3://bucket@127.0.0.1:port/base on the right,
// stored with "ADD" (the key pair in the stored path, the S3 protocol in
// the side's internet settings, the part size in the settings file) and run
// with "/RUNX=" and "/S". The objects are checked through the server's own
// API, the parts of a large upload in the server's log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "remote/net/S3Storage.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/S3Servers.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kBucket = "corvelle-run";

std::string Pattern(size_t Size, char Seed) {
  std::string S(Size, '\0');
  for (size_t I = 0; I < Size; ++I) S[I] = static_cast<char>((I * 131 + static_cast<size_t>(Seed)) % 251);
  return S;
}

class S3RunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ::mkdir(Temp.Sub("s3").c_str(), 0755);
    Server = std::make_unique<s3test::S3rver>(Temp.Sub("s3"));
    ASSERT_TRUE(Server->Ok());
    Api = std::make_unique<TS3Storage>(s3test::kAccessKey, s3test::kSecretKey);
    Api->Host = Server->Endpoint();
    Api->CreateBucket(kBucket, blStandard);
    for (const std::string& Folder : {Left(), Left() + "/sub", Temp.Sub("logs")}) ::mkdir(Folder.c_str(), 0755);
    When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  }
  std::string Left() const { return Temp.Sub("left"); }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  std::string Url(const std::string& Access = s3test::kAccessKey, const std::string& Secret = s3test::kSecretKey) const {
    return "s3://" + Access + ":" + Secret + "{.:CRED:.}" + kBucket + "@" + Server->Endpoint() + "/base";
  }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  // Stores the profile Name between Folder and the bucket; S3 on the right.
  void Add(const std::string& Name, const std::string& Folder, const std::vector<std::string>& Settings,
           const std::string& Right = {}) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Folder + "/",
                                     "/RIGHT=" + (Right.empty() ? Url() : Right),
                                     "/RightFTPSettings=YNNN/0/6/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
    Args.insert(Args.end(), Settings.begin(), Settings.end());
    const TRun R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
    Store.WriteString("Main", "S3PartSize", "5242880");
  }
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    Text += TakeRunLogs(Temp.Sub("logs"));
    return {R.Status, Text};
  }
  // Every object of the bucket with its content, through the server's API.
  std::map<std::string, std::string> Objects() {
    std::map<std::string, std::string> Out;
    TMemoryStream S;
    Api->ListBucket(kBucket, S, "", "", 0, true);
    const std::string Text = S.DataString();
    for (size_t At = Text.find("<Key>"); At != std::string::npos; At = Text.find("<Key>", At + 1)) {
      const std::string Key = Text.substr(At + 5, Text.find("</Key>", At) - At - 5);
      TMemoryStream Content;
      Api->GetObject(kBucket, S3Encode(Key, false), Content);
      Out[Key] = Content.DataString();
    }
    return Out;
  }
  void PutObject(const std::string& Key, const std::string& Data) {
    TMemoryStream S;
    S.Write(Data.data(), static_cast<int64_t>(Data.size()));
    Api->PutObject(kBucket, S3Encode(Key, false), &S, true, false, false, false, 0);
  }
  // Every object's time as the server lists it.
  std::map<std::string, std::string> ServerStamps() {
    std::map<std::string, std::string> Out;
    TMemoryStream S;
    Api->ListBucket(kBucket, S, "", "", 0, true);
    const std::string Text = S.DataString();
    for (size_t At = Text.find("<Key>"); At != std::string::npos; At = Text.find("<Key>", At + 1)) {
      const size_t Stamp = Text.find("<LastModified>", At);
      Out[Text.substr(At + 5, Text.find("</Key>", At) - At - 5)] =
          Stamp == std::string::npos ? "" : Text.substr(Stamp + 14, Text.find("</LastModified>", Stamp) - Stamp - 14);
    }
    return Out;
  }
  // The modification times (ns) of the local files below Folder.
  std::map<std::string, std::string> LocalStamps(const std::string& Folder) {
    std::map<std::string, std::string> Out;
    for (const std::string& E : SortedEntries(Folder)) {
      struct stat St {};
      if (E.back() != '/' && ::stat((Folder + "/" + E).c_str(), &St) == 0)
        Out[E] = std::to_string(St.st_mtim.tv_sec) + "." + std::to_string(St.st_mtim.tv_nsec);
    }
    return Out;
  }
  // The local files below Folder with their contents.
  std::map<std::string, std::string> Files(const std::string& Folder) {
    std::map<std::string, std::string> Out;
    for (const std::string& E : SortedEntries(Folder))
      if (E.back() != '/') Out[E] = ReadFile(Folder + "/" + E);
    return Out;
  }
  static std::map<std::string, std::string> Under(const std::map<std::string, std::string>& Objects,
                                                  const std::string& Prefix) {
    std::map<std::string, std::string> Out;
    for (const auto& [Key, Data] : Objects)
      if (Key.rfind(Prefix, 0) == 0) Out[Key.substr(Prefix.size())] = Data;
    return Out;
  }

  std::unique_ptr<s3test::S3rver> Server;
  std::unique_ptr<TS3Storage> Api;
  time_t When = 0;
};

TEST_F(S3RunTest, ExactMirrorUpAndBackThenTwoWay) {
  const std::string Big = Pattern(5 * 1024 * 1024 + 1, 'g');
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  WriteDated(Left() + "/sub/b.bin", Pattern(300000, 'b'), When);
  WriteDated(Left() + "/big.bin", Big, When);
  PutObject("base/extra/old.txt", "the server's extra");
  PutObject("other/kept.txt", "outside the profile");

  Add("Up", Left(), {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"});
  auto [Status, Log] = RunProfile("Up");
  EXPECT_EQ(Status, 0) << Log;
  std::map<std::string, std::string> Remote = Objects();
  EXPECT_EQ(Under(Remote, "base/"), Files(Left())) << Log;
  EXPECT_EQ(Remote.count("other/kept.txt"), 1u);
  EXPECT_EQ(Remote.size(), 4u) << "no working object and no extra stay";
  EXPECT_NE(Log.find("COPY L->R"), std::string::npos) << Log;
  EXPECT_EQ(Log.find(s3test::kSecretKey + "{"), std::string::npos);
  // The run log names the side with its bucket.
  EXPECT_NE(Log.find(kBucket + "@" + Server->Endpoint() + "/base"), std::string::npos) << Log;
  // The large file went up in two parts of one upload.
  const std::string ServerLog = Server->LogText();
  EXPECT_NE(ServerLog.find("Stored part 1 of"), std::string::npos) << ServerLog;
  EXPECT_NE(ServerLog.find("Stored part 2 of"), std::string::npos) << ServerLog;
  EXPECT_EQ(ServerLog.find("Stored part 3 of"), std::string::npos);

  std::tie(Status, Log) = RunProfile("Up");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;

  // Mirrored back into an empty folder: the same bytes, the large one too.
  const std::string Back = Temp.Sub("back");
  ::mkdir(Back.c_str(), 0755);
  Add("Down", Back, {"/MODE=EXACTMIRROR", "/RightToLeft", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"});
  std::tie(Status, Log) = RunProfile("Down");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(Files(Back), Files(Left()));
  EXPECT_EQ(ReadFile(Back + "/big.bin") == Big, true);
  EXPECT_NE(Log.find("COPY L<-R"), std::string::npos) << Log;
  std::tie(Status, Log) = RunProfile("Down");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;

  // Two-way: a new file on each side crosses over.
  WriteDated(Back + "/from-left.txt", "left", When + 600);
  PutObject("base/sub/from-right.txt", "right");
  Add("Both", Back, {"/MODE=STANDARD", "/LeftToRight", "/RightToLeft"});
  std::tie(Status, Log) = RunProfile("Both");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(Under(Objects(), "base/"), Files(Back)) << Log;
  EXPECT_EQ(ReadFile(Back + "/sub/from-right.txt"), "right");
  // An object takes the time of its upload (S3 keeps no other), so the
  // uploaded file looks newer on the server once and comes back with the
  // same bytes and the server's time; then both sides agree.
  std::tie(Status, Log) = RunProfile("Both");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Back + "/from-left.txt"), "left");
  EXPECT_EQ(Under(Objects(), "base/"), Files(Back));
  std::tie(Status, Log) = RunProfile("Both");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
}

// Lodestate two-way with unchanged files detected on the S3 side: the
// database records the time the server gave each upload, so the run after
// the first finds nothing to do and leaves both sides as they are, while a
// later change on the server still comes back.
TEST_F(S3RunTest, TwoWayLodestateKeepsTheServersTimeAndStillSeesServerChanges) {
  const std::string Two = Temp.Sub("two");
  ::mkdir(Two.c_str(), 0755);
  ::mkdir((Two + "/sub").c_str(), 0755);
  WriteDated(Two + "/a.txt", "alpha\n", When);
  WriteDated(Two + "/sub/b.bin", Pattern(300000, 'b'), When + 60);
  PutObject("lode/sub/from-right.txt", "right");
  const std::string Url2 = Url().substr(0, Url().size() - std::string("/base").size()) + "/lode";
  Add("Lode", Two, {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft", "/DetectUnchangedRight"}, Url2);

  auto [Status, Log] = RunProfile("Lode");
  ASSERT_EQ(Status, 0) << Log;
  EXPECT_EQ(Under(Objects(), "lode/"), Files(Two)) << Log;
  EXPECT_NE(Log.find("COPY L->R"), std::string::npos) << Log;
  EXPECT_NE(Log.find("COPY L<-R"), std::string::npos) << Log;
  const std::map<std::string, std::string> LocalAfter = Files(Two), RemoteAfter = Objects();
  const std::map<std::string, std::string> StampsAfter = LocalStamps(Two), ServerAfter = ServerStamps();

  std::tie(Status, Log) = RunProfile("Lode");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("COPY L"), std::string::npos) << Log;
  EXPECT_EQ(Files(Two), LocalAfter);
  EXPECT_EQ(LocalStamps(Two), StampsAfter);
  EXPECT_EQ(Objects(), RemoteAfter);
  EXPECT_EQ(ServerStamps(), ServerAfter);

  // A change made on the server afterwards, of the same size, comes back.
  // Times within two seconds of each other count as the same (the
  // profile's default tolerance) and the server's are whole seconds: the
  // change is made over three seconds after the first run's uploads.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  PutObject("lode/a.txt", "ALPHA\n");
  std::tie(Status, Log) = RunProfile("Lode");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("COPY L<-R"), std::string::npos) << Log;
  EXPECT_EQ(ReadFile(Two + "/a.txt"), "ALPHA\n");
  EXPECT_EQ(Under(Objects(), "lode/"), Files(Two));
  std::tie(Status, Log) = RunProfile("Lode");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
}

// The side as the guide writes an S3-compatible endpoint,
// "s3://KEY:SECRET@bucket@host:port/path", stores and runs as the stored form
// the other tests use. A key pair with "@", ":", "/", "%" and "+" is typed with
// its escapes; the server looks the key up, so a run that gets through sent
// the key decoded (and one whose escape decodes to another key is refused).
// The secret stands nowhere in the clear: not in the settings file, a log
// or the output.
TEST_F(S3RunTest, TheEndpointFormRunsAsTheStoredFormAndItsSecretStaysHidden) {
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  WriteDated(Left() + "/sub/b.txt", "beta\n", When);
  const std::string At = "@" + kBucket + "@" + Server->Endpoint();
  const std::string Escaped = "se%40c%3Are/t%2525+";  // s3test::kOddSecretKey
  struct Form {
    std::string Name, Right;
    int Status;
  };
  const std::vector<Form> Forms = {
      {"stored", Url(), 0},
      {"typed", "s3://" + s3test::kAccessKey + ":" + s3test::kSecretKey + At + "/typed", 0},
      {"odd", "s3://CORVELLE%40ODD:" + Escaped + At + "/odd/", 0},
      {"wrong", "s3://CORVELLE%2540ODD:" + Escaped + At + "/wrong", 51},
  };
  for (const Form& F : Forms) Add(F.Name, Left(), {"/MODE=EXACTMIRROR", "/LeftToRight", "/RetryFileList=No"}, F.Right);
  std::string Seen;
  for (const Form& F : Forms) {
    SCOPED_TRACE(F.Name);
    const auto [Status, Log] = RunProfile(F.Name);
    EXPECT_EQ(Status, F.Status) << Log;
    Seen += Log;
  }
  const std::map<std::string, std::string> Remote = Objects();
  EXPECT_EQ(Under(Remote, "base/"), Files(Left()));
  EXPECT_EQ(Under(Remote, "typed/"), Files(Left()));
  EXPECT_EQ(Under(Remote, "odd/"), Files(Left()));
  EXPECT_TRUE(Under(Remote, "wrong/").empty());
  EXPECT_NE(Seen.find("The AWS Access Key Id you provided does not exist"), std::string::npos) << Seen;
  // The log names the side by its bucket and endpoint.
  EXPECT_NE(Seen.find(kBucket + "@" + Server->Endpoint() + "/odd"), std::string::npos) << Seen;
  Seen += ReadFile(Cfg());
  for (const std::string& Secret : {s3test::kOddSecretKey, Escaped, std::string("se@c"), std::string("se%40c")})
    EXPECT_EQ(Seen.find(Secret), std::string::npos) << Secret;
}

// s3rver refuses an unknown access key (it checks no Version 4 signature),
// so a wrong key pair stands for a wrong secret.
TEST_F(S3RunTest, AWrongKeyPairEndsWith51WithTheServersWordsAndNoSecret) {
  const std::string Wrong = "Wr0ngS3cretValue";
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  Add("Wrong", Left(), {"/MODE=EXACTMIRROR", "/LeftToRight", "/RetryFileList=No"}, Url("NOSUCHKEY", Wrong));
  auto [Status, Log] = RunProfile("Wrong");
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_NE(Log.find("The AWS Access Key Id you provided does not exist"), std::string::npos) << Log;
  EXPECT_EQ(Log.find(Wrong), std::string::npos) << Log;
  EXPECT_TRUE(Objects().empty());
  for (const std::string& Name : SortedEntries(Temp.Path())) {
    if (Name.back() == '/' || Name.rfind("settings.cfg", 0) == 0 || Name.rfind("s3/", 0) == 0) continue;
    EXPECT_EQ(ReadFile(Temp.Sub(Name)).find(Wrong), std::string::npos) << Name;
  }
}

}  // namespace
