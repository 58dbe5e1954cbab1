// A run nobody may be asked in ("/RUNX=" with "/S", offscreen) meets each
// question a run can ask: a missing destination base folder, a side that
// lists empty while the other would lose its files, moving files, the
// file-list database whose paths no longer match, a refused login, a login
// without a password, a missing S3 bucket and a missing Azure container. None may wait for an answer: each
// run ends by itself within the time-out, with the unattended answer carried
// out and the question logged with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "remote/net/AzureStorage.h"
#include "remote/net/S3Storage.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/AzureServers.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/S3Servers.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kNotAsked = "Not asked (nobody may be asked in this run): ";

class UnaskedQuestionsRunTest : public ProgramTest {
 protected:
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  // A run that still waits after 60 s is stopped: its status is then the
  // signal's, which no case expects.
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    const auto Start = std::chrono::steady_clock::now();
    return RunProgram(Args, Env(), Temp.Path(),
                      [Start] { return std::chrono::steady_clock::now() - Start > std::chrono::seconds(60); });
  }
  void Add(const std::string& Name, const std::string& Left, const std::string& Right,
           const std::vector<std::string>& Settings) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left, "/RIGHT=" + Right};
    Args.insert(Args.end(), Settings.begin(), Settings.end());
    const TRun R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
  }
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    ::mkdir(Temp.Sub("logs").c_str(), 0755);
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    for (const std::string& Log : SortedEntries(Temp.Sub("logs"))) {
      Text += ReadFile(Temp.Sub("logs/" + Log));
      ::unlink(Temp.Sub("logs/" + Log).c_str());
    }
    return {R.Status, Text};
  }
  std::string Folder(const std::string& Name, const std::vector<std::string>& Files) {
    ::mkdir(Temp.Sub(Name).c_str(), 0755);
    for (const std::string& F : Files) WriteFile(Temp.Sub(Name + "/" + F), "content of " + F);
    return Temp.Sub(Name);
  }
};

// One question per test (the test's name is the case's): each starts only
// the server its case needs.
class EveryQuestion : public UnaskedQuestionsRunTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The servers, started when a case first needs one.
  ftptest::PyFtpd& FtpServer() {
    if (ftp_) return *ftp_;
    ftptest::PyOptions Ftp;
    Ftp.User = "u";
    Ftp.Password = "Right7pw";
    ftptest::PyFtpd& Server = Started(ftp_, "ftp", Ftp);
    ::mkdir((Server.Root() + "/base").c_str(), 0755);
    return Server;
  }
  s3test::S3rver& S3() { return Started(s3_, "s3"); }
  aztest::Azurite& Azure() { return Started(azure_, "azure"); }

 private:
  std::unique_ptr<ftptest::PyFtpd> ftp_;
  std::unique_ptr<s3test::S3rver> s3_;
  std::unique_ptr<aztest::Azurite> azure_;

  // Server, started on the folder Sub of the test's folder unless it runs.
  template <class TServer, class... TMore>
  TServer& Started(std::unique_ptr<TServer>& Server, const char* Sub, const TMore&... More) {
    if (!Server) {
      ::mkdir(Temp.Sub(Sub).c_str(), 0755);
      Server = std::make_unique<TServer>(Temp.Sub(Sub), More...);
      EXPECT_TRUE(Server->Ok()) << Sub;
    }
    return *Server;
  }
};

TEST_P(EveryQuestion, OfARunIsAnsweredUnaskedAndLogged) {
  // What a case stores and runs (Prepare may run the profile once first),
  // the status, the logged question and answer, and what is then on disk
  // or on the server.
  struct Case {
    std::string Name;
    std::function<void()> Prepare;
    int Status;
    std::string Logged;  // after "Not asked (…): "
    std::function<void(const std::string& Log)> Check;
  };
  const std::vector<Case> Cases = {
      {"MissingBase",
       [&] {
         Add("MissingBase", Folder("l1", {"a.txt"}) + "/", Temp.Sub("r1") + "/",
             {"/MODE=EXACTMIRROR", "/LeftToRight"});
       },
       0, "Cannot access right path: " + Temp.Sub("r1"),
       [&](const std::string& Log) {
         EXPECT_NE(Log.find(". Should I try to create the folder? - answered: Yes"), std::string::npos) << Log;
         EXPECT_EQ(ReadFile(Temp.Sub("r1/a.txt")), "content of a.txt");
       }},
      {"EmptySide",
       [&] {
         Add("EmptySide", Folder("l2", {}) + "/", Folder("r2", {"keep1.txt", "keep2.txt"}) + "/",
             {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"});
       },
       51, "Delete these files anyway? - answered: No, the run fails",
       [&](const std::string&) {
         EXPECT_TRUE(Exists(Temp.Sub("r2/keep1.txt")));
         EXPECT_TRUE(Exists(Temp.Sub("r2/keep2.txt")));
       }},
      {"Moving",
       [&] {
         Add("Moving", Folder("l3", {"m.txt"}) + "/", Folder("r3", {}) + "/",
             {"/MODE=MOVE", "/LeftToRight", "/WarnMoving=Yes"});
       },
       0, "This profile will MOVE files, DELETING them from the source! - answered: Confirm MOVING files",
       [&](const std::string&) {
         EXPECT_EQ(ReadFile(Temp.Sub("r3/m.txt")), "content of m.txt");
         EXPECT_FALSE(Exists(Temp.Sub("l3/m.txt")));
       }},
      {"Database",
       [&] {
         Add("Database", Folder("l4", {"d.txt"}) + "/", Folder("r4", {}) + "/", {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft"});
         const auto [Status, Log] = RunProfile("Database");
         ASSERT_EQ(Status, 0) << Log;
         const TRun R = Run({"CHANGE", "Database", "/RIGHT=" + Folder("r4b", {}) + "/"});
         ASSERT_EQ(R.Status, 0) << R.Err;
       },
       0,
       "A database for this profile exists but the paths do not match. How would you like to proceed? - answered: "
       "Create a new database with a different name.",
       [&](const std::string&) { EXPECT_EQ(ReadFile(Temp.Sub("r4b/d.txt")), "content of d.txt"); }},
      {"Login",
       [&] {
         Add("Login", Folder("l5", {"f.txt"}) + "/",
             "ftp://u:Wrong7pw@127.0.0.1:" + std::to_string(FtpServer().Port()) + "/base",
             {"/MODE=EXACTMIRROR", "/LeftToRight"});
       },
       51,
       "Login failed. The password is probably incorrect or it has been changed. Would you like to try to enter "
       "the correct, current password? - answered: No",
       [&](const std::string& Log) {
         EXPECT_NE(Log.find("Not retrying: the server refused the login."), std::string::npos) << Log;
         EXPECT_EQ(Log.find("Wrong7pw"), std::string::npos);
         EXPECT_FALSE(Exists(FtpServer().Root() + "/base/f.txt"));
       }},
      {"NoPassword",
       [&] {
         Add("NoPassword", Folder("l8", {"g.txt"}) + "/",
             "ftp://u@127.0.0.1:" + std::to_string(FtpServer().Port()) + "/base", {"/MODE=EXACTMIRROR", "/LeftToRight"});
       },
       51, "User name and password for 127.0.0.1 - answered: none given",
       [&](const std::string&) {
         EXPECT_FALSE(Exists(FtpServer().Root() + "/base/g.txt"));
       }},
      {"Bucket",
       [&] {
         Add("Bucket", Folder("l6", {"b.txt"}) + "/",
             "s3://" + s3test::kAccessKey + ":" + s3test::kSecretKey + "{.:CRED:.}new-bucket@" + S3().Endpoint() +
                 "/base",
             {"/MODE=EXACTMIRROR", "/LeftToRight",
              "/RightFTPSettings=YNNN/0/6/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"});
       },
       0, "new-bucket Bucket does not seem to exist. Try to create it? - answered: Yes, in US Standard",
       [&](const std::string& Log) {
         EXPECT_EQ(Log.find(s3test::kSecretKey), std::string::npos);
         TS3Storage Api(s3test::kAccessKey, s3test::kSecretKey);
         Api.Host = S3().Endpoint();
         TMemoryStream Content;
         Api.GetObject("new-bucket", "base/b.txt", Content);
         EXPECT_EQ(Content.DataString(), "content of b.txt");
       }},
      {"Container",
       [&] {
         Add("Container", Folder("l7", {"c.txt"}) + "/",
             "az://" + aztest::kAccount + ":" + aztest::kKey + "{.:CRED:.}newcontainer@" + Azure().Endpoint() + "/base",
             {"/MODE=EXACTMIRROR", "/LeftToRight",
              "/RightFTPSettings=YNNN/0/9/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"});
       },
       0, "newcontainer Container does not seem to exist. Try to create it? - answered: Yes",
       [&](const std::string& Log) {
         EXPECT_EQ(Log.find(aztest::kKey), std::string::npos);
         TAzureStorage Api;
         Api.AccountName = aztest::kAccount;
         Api.AccountKey = aztest::kKey;
         Api.Host = Azure().Endpoint();
         Api.UseSSL = false;
         TMemoryStream Content;
         Api.ReadObject("newcontainer", "base/c.txt", Content);
         EXPECT_EQ(Content.DataString(), "content of c.txt");
       }},
  };
  const std::string Wanted = GetParam();
  const auto C = std::find_if(Cases.begin(), Cases.end(), [&](const Case& K) { return K.Name == Wanted; });
  ASSERT_NE(C, Cases.end()) << GetParam();
  C->Prepare();
  if (HasFailure()) return;
  const auto [Status, Log] = RunProfile(C->Name);
  EXPECT_EQ(Status, C->Status) << Log;
  EXPECT_NE(Log.find(kNotAsked + C->Logged), std::string::npos) << Log;
  C->Check(Log);
}

INSTANTIATE_TEST_SUITE_P(UnaskedQuestionsRunTest, EveryQuestion,
                         ::testing::Values("MissingBase", "EmptySide", "Moving", "Database", "Login", "NoPassword",
                                           "Bucket", "Container"),
                         [](const ::testing::TestParamInfo<const char*>& Info) { return std::string(Info.param); });

}  // namespace
