// The user guide's jobs, each run as it stands in a test of its own: every
// fenced "sh" block of a docs/USAGE.md section ("## " heading), line by line
// through bash in a fresh home without a display, the programs found on PATH
// by name. A job that uses a profile an earlier job stores first runs that
// job. Only the guide's example places are swapped for the test's own: the
// second disk for a scratch folder, the SFTP and WebDAV hosts for a loopback
// sshd and Apache. The one step a test cannot take in the window (answering
// the host-key question) and the key file chosen there are written to the
// settings as that window writes them. Where the guide says what a later
// run does with an edit (the 2-second tolerance), the job's test makes that
// edit right after the line that copied and runs the line again. Afterwards
// the job's result is checked on disk; a job without such a check fails, so
// the guide cannot gain a job that no test runs.
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_variables.h"
#include "foundation/NxSqlIniFiles.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/SshServer.h"
#include "tests/remote/WebDavServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

struct TGuideJob {
  std::string Section;             // the "## " heading
  std::vector<std::string> Lines;  // the lines of its "sh" blocks, in order
};

void PrintTo(const TGuideJob& Job, std::ostream* Out) { *Out << Job.Section; }

// The jobs of the guide (sections with "sh" blocks), in order.
std::vector<TGuideJob> GuideJobs() {
  std::ifstream In(CORVELLE_USAGE_GUIDE);
  std::vector<TGuideJob> Jobs;
  std::string Line, Section;
  bool InBlock = false;
  while (std::getline(In, Line)) {
    if (!InBlock && Line.rfind("## ", 0) == 0) Section = Line.substr(3);
    if (!InBlock && Line == "```sh") {
      InBlock = true;
      if (Jobs.empty() || Jobs.back().Section != Section) Jobs.push_back({Section, {}});
    } else if (InBlock && Line == "```") {
      InBlock = false;
    } else if (InBlock && !Line.empty() && Line[0] != '#') {
      Jobs.back().Lines.push_back(Line);
    }
  }
  return Jobs;
}

// The job's heading as a test name: its words run together, capitalised.
std::string GuideJobTestName(const ::testing::TestParamInfo<TGuideJob>& Info) {
  std::string Name;
  bool Up = true;
  for (const char C : Info.param.Section) {
    if (std::isalnum(static_cast<unsigned char>(C))) {
      Name += Up ? static_cast<char>(std::toupper(static_cast<unsigned char>(C))) : C;
      Up = false;
    } else {
      Up = true;
    }
  }
  return Name.empty() ? "Job" + std::to_string(Info.index) : Name;
}

// The profile names after Prefix in Line ("/NEWNAME=", "/RUNX=", "CHANGE ").
std::set<std::string> GuideNamesAfter(const std::string& Line, const std::string& Prefix) {
  std::set<std::string> Names;
  for (size_t At = Line.find(Prefix); At != std::string::npos; At = Line.find(Prefix, At + 1)) {
    const size_t From = At + Prefix.size();
    const size_t To = Line.find_first_of(" ;", From);
    Names.insert(Line.substr(From, To == std::string::npos ? std::string::npos : To - From));
  }
  return Names;
}
std::set<std::string> GuideStoredBy(const TGuideJob& Job) {
  std::set<std::string> Names;
  for (const std::string& Line : Job.Lines) Names.merge(GuideNamesAfter(Line, "/NEWNAME="));
  return Names;
}
std::set<std::string> GuideUsedBy(const TGuideJob& Job) {
  std::set<std::string> Names;
  for (const std::string& Line : Job.Lines)
    for (const char* Prefix : {"/RUNX=", "/RUN=", "CHANGE "}) Names.merge(GuideNamesAfter(Line, Prefix));
  return Names;
}

void ReplaceAll(std::string& S, const std::string& From, const std::string& To) {
  for (size_t At = S.find(From); At != std::string::npos; At = S.find(From, At + To.size())) S.replace(At, From.size(), To);
}

// A crontab line "m h dom mon dow command": its command.
std::string CronCommand(const std::string& Line) {
  size_t At = 0;
  for (int Field = 0; Field < 5; ++Field) {
    At = Line.find(' ', At);
    if (At == std::string::npos) return {};
    At = Line.find_first_not_of(' ', At);
  }
  return Line.substr(At);
}

bool IsCronLine(const std::string& Line) { return !Line.empty() && (std::isdigit(Line[0]) || Line[0] == '*'); }


class UsageGuideJobTest : public ProgramTest, public ::testing::WithParamInterface<TGuideJob> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    const std::vector<TGuideJob> All = GuideJobs();
    // The earlier jobs that store the profiles this one uses, then this one.
    std::set<std::string> Missing = GuideUsedBy(GetParam());
    for (const std::string& Name : GuideStoredBy(GetParam())) Missing.erase(Name);
    for (const TGuideJob& Earlier : All) {
      if (Earlier.Section == GetParam().Section || Missing.empty()) break;
      bool Stores = false;
      for (const std::string& Name : GuideStoredBy(Earlier)) Stores = Missing.erase(Name) > 0 || Stores;
      if (Stores) Steps.push_back(Earlier);
    }
    ASSERT_TRUE(Missing.empty()) << "no job before it stores " << *Missing.begin();
    Steps.push_back(GetParam());
    bool NeedsSsh = false, NeedsDav = false;
    for (const TGuideJob& Job : Steps)
      for (const std::string& Line : Job.Lines) {
        NeedsSsh = NeedsSsh || Line.find("sftp://") != std::string::npos;
        NeedsDav = NeedsDav || Line.find("https://") != std::string::npos;
      }
    for (const char* Sub : {"backup", "ssh", "dav"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    if (NeedsSsh) {
      // Sessions start in the server's own folder, not in "/": the guide's
      // sftp:// path is the server's absolute path.
      Ssh = std::make_unique<ftptest::Sshd>(Temp.Sub("ssh"));
      ASSERT_TRUE(Ssh->Ok());
      ::mkdir(SharedOnServer().c_str(), 0755);
      WriteFile(SharedOnServer() + "/from-laptop.txt", "written on the laptop\n");
    }
    if (NeedsDav) {
      ftptest::DavOptions O;
      O.Cert = nettest::Certs().ServerCert;
      O.Key = nettest::Certs().ServerKey;
      O.User = "me";
      O.Password = "password";
      Dav = std::make_unique<ftptest::ApacheDav>(Temp.Sub("dav"), O);
      ASSERT_TRUE(Dav->Ok());
      ::mkdir((Dav->Root() + "/backup").c_str(), 0777);
      Dav->HandOver();
    }
    const std::string Exe = CORVELLE_MAIN_EXE;
    Bin = Exe.substr(0, Exe.rfind('/'));
    // What the user has before following the guide.
    for (const char* Sub : {"Pictures", "Shared", "Documents", "Projects", "Projects/src"})
      ::mkdir((Home() + "/" + Sub).c_str(), 0755);
    WriteFile(Home() + "/Pictures/beach.jpg", std::string(50000, 'j'));
    WriteFile(Home() + "/Shared/from-desk.txt", "written at the desk\n");
    WriteFile(Home() + "/Documents/report.txt", "first draft\n");
    WriteFile(Home() + "/Projects/src/main.c", Big());
    WriteFile(Home() + "/Projects/notes.txt", "notes\n");
  }
  static std::string Big() {
    std::string Data(300000, '\0');
    for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<char>((I * 131) % 251);
    return Data;
  }
  std::string Home() const { return Temp.Sub("home"); }
  std::string SharedOnServer() const { return Ssh->Root() + "/Shared"; }
  std::string Cfg() const { return Home() + "/.config/CorvelleSynchronizer/CorvelleSynchronizer.cfg"; }
  // A user's shell on a machine without a display: the home's own XDG
  // folders, the programs on PATH, the test's CA among the trusted ones.
  std::vector<std::string> ShellEnv() const {
    std::vector<std::string> E = {"HOME=" + Home(), "TMPDIR=" + Temp.Sub("tmp"), "PATH=" + Bin + ":/usr/bin:/bin",
                                  "CORVELLE_RUNTIME_DIR=" + Temp.Sub("runtime"),
                                  "SSL_CERT_FILE=" + nettest::Certs().CaFile};
    if (const char* Lsan = ::getenv("LSAN_OPTIONS")) E.push_back(std::string("LSAN_OPTIONS=") + Lsan);
    return E;
  }
  // The guide's line with the test's places for the example ones.
  std::string Localized(std::string Line) const {
    ReplaceAll(Line, "/media/backup", Temp.Sub("backup"));
    if (Ssh)
      ReplaceAll(Line, "sftp://me@laptop.example/home/me/Shared/",
                 "sftp://" + ftptest::Sshd::User() + "@127.0.0.1:" + std::to_string(Ssh->Port()) + SharedOnServer() +
                     "/");
    if (Dav) {
      const std::string Origin = Dav->Origin();  // https://127.0.0.1:port
      ReplaceAll(Line, "https://me:password@dav.example/", "https://me:password@" + Origin.substr(8) + "/");
    }
    return Line;
  }
  TRun Shell(const std::string& Line) {
    return RunExecutable("/bin/bash", {"-c", "set -e; " + Line}, ShellEnv(), Home());
  }
  // What the window stores when the user chooses the key file and answers
  // Yes to the host-key question: the key in the certificate list, the
  // side's log-in by that key, the host's fingerprint among the known ones.
  void TrustTheServerAsTheWindowDoes(const std::string& Profile) {
    ASSERT_TRUE(Ssh);
    const std::string Port = std::to_string(Ssh->Port());
    // The absolute-path flag (the fourth) as the side's URL set it.
    const TRun R = Shell("CorvelleSynchronizer CHANGE " + Profile + " /RightFTPSettings=YNNY/0/3/0/2/0/" + Port +
                         "/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N");
    ASSERT_EQ(R.Status, 0) << R.Err;
    ssh_key Key = nullptr;
    ASSERT_EQ(ssh_pki_import_pubkey_file(Ssh->HostPublicKey().c_str(), &Key), SSH_OK);
    const std::string Fingerprint = TdmSyncFTP_SSHBase::KeyFingerprint(Key);
    ssh_key_free(Key);
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Certificates", "name1", "userkey");
    Store.WriteString("Certificates", "cert1", Ssh->UserPublicKey());
    Store.WriteString("Certificates", "key1", Ssh->UserKey());
    Store.WriteString("Main", "KnownSSHHosts", "127.0.0.1:" + Port + "=" + Fingerprint);
    Store.UpdateFile();
  }
  // Runs every line of Job as the guide has it; the output of the last.
  void RunJob(const TGuideJob& Job) {
    for (const std::string& GuideLine : Job.Lines) {
      SCOPED_TRACE(Job.Section + ": " + GuideLine);
      std::string Line = Localized(GuideLine);
      if (Line.find("CorvelleSynchronizer /RUN=") != std::string::npos) {
        // The window's step: its question answered as the window stores it.
        TrustTheServerAsTheWindowDoes(Line.substr(Line.find("/RUN=") + 5));
        continue;
      }
      if (IsCronLine(Line)) Line = CronCommand(Line);
      ASSERT_FALSE(Line.empty());
      const TRun R = Shell(Line);
      ASSERT_EQ(R.Status, 0) << R.Err << R.Out;
      LastOut = R.Out;
      if (Job.Section != GetParam().Section) continue;
      for (const TEdit& Edit : Edits())
        if (Edit.Section == Job.Section && GuideLine.find(Edit.After) != std::string::npos &&
            EditsMade.insert(Edit.After).second) {
          // Same size, one second after the copied time: within the tolerance.
          const std::string Path = Home() + "/" + Edit.File;
          const time_t Copied = ModTime(Path);
          ASSERT_EQ(ReadFile(Path).size(), Edit.Content.size()) << Path;
          WriteDated(Path, Edit.Content, Copied + 1);
          const TRun Again = Shell(Line);
          ASSERT_EQ(Again.Status, 0) << Again.Err << Again.Out;
        }
    }
  }
  // An edit the test makes right after the job's line that holds After, of
  // a file below the home that keeps its size; the line then runs again.
  struct TEdit {
    std::string Section, After, File, Content;
  };
  static const std::vector<TEdit>& Edits() {
    static const std::vector<TEdit> List = {
        // The mirror keeps the tolerance: the edit is not carried.
        {"Mirror a folder to a second disk", "/RUNX=Pictures", "Pictures/beach.jpg", std::string(50000, 'k')},
        // The ZIP profile turns it off: the edit is carried and restored.
        {"Restoring files from ZIP packages", "/RUNX=Zipped", "Projects/notes.txt", "NOTES\n"},
    };
    return List;
  }
  std::set<std::string> EditsMade;

  // What each job leaves behind, by its heading.
  using TCheck = std::function<void(UsageGuideJobTest&)>;
  static const std::map<std::string, TCheck>& Checks();

  std::vector<TGuideJob> Steps;
  std::unique_ptr<ftptest::Sshd> Ssh;
  std::unique_ptr<ftptest::ApacheDav> Dav;
  std::string Bin, LastOut;
};

const std::map<std::string, UsageGuideJobTest::TCheck>& UsageGuideJobTest::Checks() {
  static const std::map<std::string, TCheck> Table = {
      {"Mirror a folder to a second disk",
       [](UsageGuideJobTest& T) {
         // The edit one second after the copy, of the same size, counts as
         // no change, as the guide says of IgnoreSmallTimeDifferences.
         EXPECT_EQ(ReadFile(T.Home() + "/Pictures/beach.jpg"), std::string(50000, 'k'));
         EXPECT_EQ(ReadFile(T.Temp.Sub("backup/Pictures/beach.jpg")), std::string(50000, 'j'));
       }},
      {"A two-way folder between two machines over SFTP",
       [](UsageGuideJobTest& T) {
         // Both machines hold both files.
         EXPECT_EQ(ReadFile(T.Home() + "/Shared/from-laptop.txt"), "written on the laptop\n");
         EXPECT_EQ(ReadFile(T.SharedOnServer() + "/from-desk.txt"), "written at the desk\n");
       }},
      {"A backup to WebDAV or S3 with older versions",
       [](UsageGuideJobTest& T) { EXPECT_EQ(ReadFile(T.Dav->Root() + "/backup/report.txt"), "first draft\n"); }},
      {"Runs on a schedule: Vespertask and cron",
       [](UsageGuideJobTest& T) {
         // Vespertask starts at login by its whole path.
         const std::string Item = ReadFile(T.Home() + "/.config/autostart/Vespertask.desktop");
         EXPECT_NE(Item.find("Exec=\"" + T.Bin + "/Vespertask\""), std::string::npos) << Item;
         const std::unique_ptr<tProfile> Pictures = StoredProfile(T.Cfg(), "Pictures");
         ASSERT_TRUE(Pictures);
         EXPECT_TRUE(Pictures->ScheduledNormally);
         EXPECT_EQ(Pictures->Mins, 30);
         EXPECT_EQ(Pictures->Days, 0);
         EXPECT_EQ(Pictures->Hours, 0);
         const std::unique_ptr<tProfile> Live = StoredProfile(T.Cfg(), "Live");
         ASSERT_TRUE(Live);
         EXPECT_TRUE(Live->Realtime);
       }},
      {"Restoring files from ZIP packages",
       [](UsageGuideJobTest& T) {
         std::vector<std::string> Zips;
         FindFiles(T.Temp.Sub("backup/Projects"), ".zip", Zips);
         EXPECT_FALSE(Zips.empty());
         EXPECT_EQ(ReadFile(T.Home() + "/Restored/src/main.c"), Big());
         // The edit made at once after the first copy, restored.
         EXPECT_EQ(ReadFile(T.Home() + "/Restored/notes.txt"), "NOTES\n");
       }},
      {"Reading a run log and the exit status",
       [](UsageGuideJobTest& T) {
         // The name of the newest log in the folder the job chose.
         EXPECT_NE(T.LastOut.find(" - "), std::string::npos) << T.LastOut;
         std::vector<std::string> Logs;
         FindFiles(T.Home() + "/run-logs", ".log", Logs);
         EXPECT_EQ(Logs.size(), 1u);
         std::vector<std::string> DefaultLogs;
         FindFiles(T.Home() + "/.local/state/CorvelleSynchronizer/Logs", ".log", DefaultLogs);
         EXPECT_GE(DefaultLogs.size(), 1u);  // the run of the job that stored the profile
       }},
  };
  return Table;
}

TEST_P(UsageGuideJobTest, WorksAsItStands) {
  const auto Check = Checks().find(GetParam().Section);
  ASSERT_NE(Check, Checks().end()) << "no check for the guide's job \"" << GetParam().Section << "\"";
  for (const TGuideJob& Job : Steps) {
    RunJob(Job);
    if (HasFatalFailure()) return;
  }
  Check->second(*this);
}

INSTANTIATE_TEST_SUITE_P(Guide, UsageGuideJobTest, ::testing::ValuesIn(GuideJobs()), GuideJobTestName);

// The guide is where the test looks for it, with its jobs.
TEST(UsageGuide, HasItsJobs) { EXPECT_GE(GuideJobs().size(), 6u) << CORVELLE_USAGE_GUIDE; }

// The guide, --help and the man page name every built-in exclusion.
class UsageGuideDocsTest : public ProgramTest {};

TEST_F(UsageGuideDocsTest, GuideHelpAndManPageNameEveryBuiltInExclusion) {
  const std::string Guide = ReadFile(CORVELLE_USAGE_GUIDE);
  const std::string Folder = std::string(CORVELLE_USAGE_GUIDE).substr(0, std::string(CORVELLE_USAGE_GUIDE).rfind('/'));
  const std::string Man = ReadFile(Folder + "/man/CorvelleSynchronizer.1");
  const TRun R = RunProgram({"--help"}, Env(false), Temp.Path());
  ASSERT_EQ(R.Status, 0) << R.Err;
  const std::string& Help = R.Out;
  ASSERT_FALSE(Guide.empty());
  ASSERT_FALSE(Man.empty());
  const std::string Masks = WideToUtf8(DefaultExclusionMasks);
  int Named = 0;
  for (size_t From = 0; From < Masks.size();) {
    const size_t Sep = std::min(Masks.find(';', From), Masks.size());
    const std::string Mask = Masks.substr(From, Sep - From);
    From = Sep + 1;
    if (Mask.empty()) continue;
    ++Named;
    EXPECT_NE(Guide.find("`" + Mask + "`"), std::string::npos) << Mask;
    EXPECT_NE(Man.find(Mask), std::string::npos) << Mask;
    EXPECT_NE(Help.find(Mask), std::string::npos) << Mask;
  }
  EXPECT_GE(Named, 10);
}

}  // namespace
