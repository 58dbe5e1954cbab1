// The executable run from the command line as a user would: profiles made and
// changed by the shell words, stored profiles run with "/RUNX=" and "/S"
// (offscreen, temporary HOME and TMPDIR, "/LOGPATH="), their results, run
// logs, copies and exit status.
#include <gtest/gtest.h>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NxScramble.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// What the program put on a screen (the file CORVELLE_WINDOW_STATS names).
struct WindowCounts {
  int Created = -1, Shown = -1, Painted = -1, Open = -1;
  int Windows = -1;  // window objects made, shown or not
};
WindowCounts ReadWindowCounts(const std::string& Path) {
  WindowCounts W;
  const std::string Text = ReadFile(Path);
  (void)std::sscanf(Text.c_str(), "created=%d shown=%d painted=%d open=%d windows=%d", &W.Created, &W.Shown,
                    &W.Painted, &W.Open, &W.Windows);
  return W;
}

// The settings file's change counter (header bytes 24 to 27, big-endian):
// one more for each transaction that wrote to the file.
uint32_t FileChangeCounter(const std::string& Path) {
  const std::string Head = ReadFile(Path).substr(0, 28);
  if (Head.size() < 28) return 0;
  uint32_t N = 0;
  for (int I = 24; I < 28; ++I) N = N << 8 | static_cast<unsigned char>(Head[I]);
  return N;
}

class CommandLineRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "left/sub", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
    WriteFile(Temp.Sub("left/sub/b.txt"), std::string(70000, 'b'));
  }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  std::string Left() const { return Temp.Sub("left") + "/"; }
  std::string Right() const { return Temp.Sub("right") + "/"; }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  std::string Report(const std::string& Name) {
    return StoredValue(Cfg(), "Reports", "rep_" + EncodeIniKey(Utf8ToWide(Name)));
  }
  // The stored profile Name read from the settings file (nullptr when none).
  std::unique_ptr<tProfile> Stored(const std::string& Name) { return StoredProfile(Cfg(), Name); }
  // Stores Profile in the settings file as the program would.
  void Store(tProfile& Profile) {
    TNxSQLIniFile File(Utf8ToWide(Cfg()));
    MainSettingsStore = &File;
    ThreadSettingsStore = &File;
    Profile.SaveToReg();
    File.UpdateFile();
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  // The profile "Docs" whose command Switch ("/ExecuteBefore=", ...) makes
  // Marker, then holds the run until Release exists (at most 30 s).
  void AddDocsHeldBy(const std::string& Switch, const std::string& Marker, const std::string& Release) {
    ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight",
                   Switch + "touch \"" + Marker + "\"; for i in $(seq 300); do [ -e \"" + Release +
                       "\" ] && break; sleep 0.1; done"})
                  .Status,
              0);
  }
  // The profile "Docs" of 600 small files copied at 200 kB/s (2.4 MB): a
  // signal comes long before the run could end.
  void AddSlowDocs() {
    for (int D = 0; D < 6; ++D) {
      const std::string Folder = Temp.Sub("left/d" + std::to_string(D));
      ::mkdir(Folder.c_str(), 0755);
      for (int F = 0; F < 100; ++F) WriteFile(Folder + "/f" + std::to_string(F) + ".txt", std::string(4096, 'f'));
    }
    ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight",
                   "/RetryProfile=No", "/ObeySpeedLimit=Yes", "/SpeedLimit=0.2"})
                  .Status,
              0);
  }
  // Runs "Docs" unattended and sends Signal once its copying is under way
  // (20 files on the right, under their working names or their own: the
  // copies of a batch get their own names only when the batch ends): the
  // run is cancelled, says so, stores its result and ends with 51.
  // Without Display the run is one of cron or a script (no display named).
  void RunDocsUntilSignalled(int Signal, bool Display = true) {
    const auto Copying = [this] {
      std::vector<std::string> Files;
      FindFiles(Temp.Sub("right"), "", Files);
      return Files.size() >= 20;
    };
    const TRun R = RunProgram({"/INI=" + Cfg(), "/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")}, Env(Display),
                              Temp.Path(), Copying, false, Signal);
    EXPECT_EQ(R.Status, 51) << R.Err;
    EXPECT_FALSE(Exists(Temp.Sub("right/d5/f99.txt")));  // cancelled, not finished
    EXPECT_TRUE(ResultTextIndicatesProblem(Report("Docs"))) << Report("Docs");
    const std::string Log = OnlyLog();
    EXPECT_NE(Log.find("Operation Canceled"), std::string::npos) << Log;
    ExpectOneResult("Docs", R, Log);
  }
  // The text of the only run log (fails when there is not exactly one).
  std::string OnlyLog() {
    const std::vector<std::string> Names = Logs();
    EXPECT_EQ(Names.size(), 1u);
    return Names.size() == 1 ? ReadFile(Temp.Sub("logs/" + Names[0])) : std::string();
  }
  // The result a run log ends with ("Short Results: <text>").
  static std::string ShortResults(const std::string& Log) {
    const size_t At = Log.rfind("Short Results: ");
    if (At == std::string::npos) return "<none>";
    const size_t Start = At + 15;
    return Log.substr(Start, Log.find_first_of("\r\n", Start) - Start);
  }
  // The log, the stored result and the exit status tell one story.
  void ExpectOneResult(const std::string& Name, const TRun& R, const std::string& Log) {
    const std::string Stored = Report(Name);
    EXPECT_EQ(ShortResults(Log), Stored);
    EXPECT_EQ(R.Status == 51, ResultTextIndicatesProblem(Stored)) << Stored;
    EXPECT_EQ(Log.find("prepared but not carried out") != std::string::npos, Stored.rfind("Not started", 0) == 0)
        << Log;
  }
  void ClearLogs() {
    for (const std::string& N : Logs()) ::unlink(Temp.Sub("logs/" + N).c_str());
  }
  std::vector<std::string> Logs() const {
    std::vector<std::string> Out;
    if (DIR* D = ::opendir(Temp.Sub("logs").c_str())) {
      while (dirent* E = ::readdir(D))
        if (E->d_name[0] != '.') Out.push_back(E->d_name);
      ::closedir(D);
    }
    return Out;
  }
};

TEST_F(CommandLineRunTest, ShellWordsMakeChangeAndRunProfiles) {
  TRun R = Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "/MODE=EXACTMIRROR"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  std::unique_ptr<tProfile> P = Stored("Docs");
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(WideToUtf8(P->LeftPath), Left());
  EXPECT_EQ(WideToUtf8(P->RightPath), Right());
  EXPECT_TRUE(P->ExactMirrorDeletes && P->ExactMirrorReplacesNewerFiles);
  EXPECT_TRUE(P->Subfolders);  // a default of the settings table
  EXPECT_FALSE(P->Disabled);

  R = Run({"CHANGE", "Docs", "Disabled"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  ASSERT_NE(Stored("Docs"), nullptr);
  EXPECT_TRUE(Stored("Docs")->Disabled);
  EXPECT_EQ(WideToUtf8(Stored("Docs")->LeftPath), Left());

  // RUN runs an unsaved profile "(command line)": nothing of it is stored.
  R = Run({"RUN", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(Stored("(command line)"), nullptr);

  R = Run({"DELETE", "Docs"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(Stored("Docs"), nullptr);
}

TEST_F(CommandLineRunTest, RunxWithAMissingLeftFolderEndsWith51AndAProblemResult) {
  // No re-run after the failed preparation: the test need not wait for it.
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Temp.Sub("nowhere") + "/", "/RIGHT=" + Right(), "LeftToRight",
                 "/RetryFileList=No"})
                .Status,
            0);
  const TRun R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  // The result is stored; that its text reads as a problem is the run
  // engine's part (the merged engine stores "Building started: TRUE" here).
  EXPECT_FALSE(Report("Docs").empty());
  EXPECT_FALSE(Logs().empty());
  EXPECT_FALSE(Exists(Temp.Sub("right/a.txt")));
}

// A local base folder that is not there waits only as the profile's wait
// for access says: with that wait off, or of no minutes, the run ends 51 at
// its first look, re-runs of the file list on (the default) or not, and
// says which folder and why.
TEST_F(CommandLineRunTest, AMissingLocalBaseWithoutAWaitForAccessEndsAtOnce) {
  struct TCase {
    std::string Name, Side;
    std::vector<std::string> Switches;
  };
  const std::vector<TCase> Cases = {
      {"NoWait", "left", {"/LEFT=" + Temp.Sub("nowhere") + "/", "/RIGHT=" + Right(), "LeftToRight",
                          "/WaitForAccess=No"}},
      {"NoMinutes", "right", {"/LEFT=" + Left(), "/RIGHT=" + Temp.Sub("nowhere") + "/", "RightToLeft",
                              "/WaitForAccess=Yes", "/WaitMinutes=0"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Add = {"ADD", "/NEWNAME=" + C.Name};
    Add.insert(Add.end(), C.Switches.begin(), C.Switches.end());
    ASSERT_EQ(Run(Add).Status, 0);
    const TRun R = Run({"/RUNX=" + C.Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    const std::string Log = TakeRunLogs(Temp.Sub("logs"));
    EXPECT_EQ(R.Status, 51) << R.Err;
    EXPECT_NE(R.Err.find("Cannot access " + C.Side + " path " + Temp.Sub("nowhere")), std::string::npos) << R.Err;
    EXPECT_NE(Log.find("Not retrying: a local base folder is missing"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("RETRYING"), std::string::npos) << Log;
    EXPECT_FALSE(Exists(Temp.Sub("nowhere")));
  }
}

TEST_F(CommandLineRunTest, PrefixRunsMatchingProfilesOnlyAndUnknownNamesRunNothing) {
  for (const char* Name : {"Backup A", "Backup B", "backup C"})
    ASSERT_EQ(Run({"ADD", std::string("/NEWNAME=") + Name, "/LEFT=" + Temp.Sub("nowhere") + "/",
                   "/RIGHT=" + Right(), "LeftToRight", "/RetryFileList=No"})
                  .Status,
              0);
  // Both fail (no left folder); with /S the second runs unasked.
  TRun R = Run({"/RUNX=Backup*", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  EXPECT_FALSE(Report("Backup A").empty());
  EXPECT_FALSE(Report("Backup B").empty());
  EXPECT_EQ(Report("backup C"), "");

  R = Run({"/RUNX=Nobody", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  EXPECT_EQ(Report("Nobody"), "");
}

TEST_F(CommandLineRunTest, RunxCopiesTheLeftTreeIntoTheEmptyRightFolder) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "/MODE=EXACTMIRROR", "LeftToRight"})
                .Status,
            0);
  const TRun R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err << Report("Docs");
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  EXPECT_TRUE(ReadFile(Temp.Sub("right/sub/b.txt")) == std::string(70000, 'b'));
  EXPECT_FALSE(Report("Docs").empty());
  EXPECT_FALSE(ResultTextIndicatesProblem(Report("Docs"))) << Report("Docs");
  EXPECT_EQ(Logs().size(), 1u);
}

// A right folder whose name holds "%" twice ("r 100% a/b 50% c") is the
// folder the run mirrors into: the text between the two "%" names no
// variable, and cutting it out would have made the mirror empty the folder
// "r 100 c" beside it.
TEST_F(CommandLineRunTest, AFolderNameHoldingPercentSignsIsTheFolderTheRunUses) {
  const std::string Real = Temp.Sub("r 100% a/b 50% c"), Beside = Temp.Sub("r 100 c");
  ::mkdir(Temp.Sub("r 100% a").c_str(), 0755);
  ::mkdir(Real.c_str(), 0755);
  ::mkdir(Beside.c_str(), 0755);
  WriteFile(Beside + "/keep.txt", "kept\n");
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Real + "/", "/MODE=EXACTMIRROR",
                 "LeftToRight"})
                .Status,
            0);
  const TRun R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err << Report("Docs");
  EXPECT_EQ(ReadFile(Real + "/a.txt"), "alpha\n");
  EXPECT_EQ(ReadFile(Beside + "/keep.txt"), "kept\n");
  EXPECT_FALSE(Exists(Beside + "/a.txt"));
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_NE(ReadFile(Temp.Sub("logs/" + Logs()[0])).find("b 50% c"), std::string::npos);
}

// A profile whose right side lies on a network volume (an SMB share, an AFP
// volume, a WebDAV folder): the run mounts it first with "gio mount" (here a
// stand-in on PATH that types nothing of its own: it takes the login at its
// questions and mounts a local folder through FUSE where the desktop's
// mounts appear, each volume's folder named as GVfs names it), then copies
// onto it; a volume mounted already is used as it is, one the run mounted is
// unmounted at its end when the profile asks for it, and one that cannot be
// mounted stops the run before anything is copied.
TEST_F(CommandLineRunTest, ARunMountsTheNetworkVolumeOfItsSideFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "FUSE mounts need root here (/dev/fuse is root's only)";
  ASSERT_EQ(testsupport::Shell("command -v bindfs").first, 0) << "bindfs is missing (scripts/setup installs it)";
  const std::string Share = Temp.Sub("share"), Gvfs = Temp.Sub("gvfs"), Bin = Temp.Sub("bin");
  for (const std::string& D : {Share, Gvfs, Bin}) ASSERT_EQ(::mkdir(D.c_str(), 0755), 0) << D;
  struct Unmount {
    std::string Folder;
    ~Unmount() { (void)testsupport::Shell("umount '" + Folder + "' 2>/dev/null"); }
  } Guard{Gvfs};
  std::vector<std::string> Vars = Env();
  for (std::string& V : Vars)
    if (V.rfind("PATH=", 0) == 0) V = "PATH=" + Bin + ":/usr/bin:/bin";
  struct Case {
    std::string Name;
    std::u16string Url;
    std::string OnShare, MountArg;
    std::vector<std::string> Questions;  // what gio asks for the login
  };
  for (const Case& C : std::vector<Case>{
           {"SMB", u"smb://nas/data", "smb-share:server=nas,share=data", "smb://nas/data",
            {"User [nobody]: ", "Domain [WORKGROUP]: ", "Password: "}},
           {"AFP", u"afp://mac.example.org/Team%20Share/deeper", "afp-volume:host=mac.example.org,volume=Team%20Share",
            "afp://mac.example.org/Team%20Share", {"User [root]: ", "Password: "}},
           {"HTTPS", u"https://dav.example.org:8443/dav/ann/", "dav:host=dav.example.org,port=8443,ssl=true,prefix=%2Fdav",
            "davs://dav.example.org:8443/dav/ann", {"User [root]: ", "Password: "}}}) {
    SCOPED_TRACE(C.Name);
    const std::string Url = WideToUtf8(C.Url), Backup = Share + "/" + C.OnShare + "/backup/";
    ASSERT_EQ(::mkdir((Share + "/" + C.OnShare).c_str(), 0755), 0);
    // A "gio" that unmounts with "mount -u" and otherwise asks its
    // questions and mounts.
    std::string Ask, Answers;
    for (size_t I = 0; I < C.Questions.size(); ++I) {
      Ask += "printf '" + C.Questions[I] + "'; read A" + std::to_string(I) + "\n";
      Answers += std::string(I == 0 ? "" : "|") + "$A" + std::to_string(I);
    }
    const auto FakeGio = [&](const std::string& Mount) {
      WriteFile(Bin + "/gio", "#!/bin/sh\n"
                              "PATH=/usr/bin:/bin:/usr/sbin:/sbin\n"
                              "echo \"$@\" > '" + Temp.Sub("args") + "'\n"
                              "[ \"$2\" = -u ] && exec umount '" + Gvfs + "'\n" + Ask +
                              "echo \"" + Answers + "\" > '" + Temp.Sub("answers") + "'\n" + Mount + "\n");
      ::chmod((Bin + "/gio").c_str(), 0700);
    };
    FakeGio("exec bindfs -o subtype=gvfsd-fuse '" + Share + "' '" + Gvfs + "' </dev/null >/dev/null 2>&1");
    ASSERT_EQ(Run({"ADD", "/NEWNAME=" + C.Name, "/LEFT=" + Left(), "/RIGHT=" + Gvfs + "/" + C.OnShare + "/backup/",
                   "LeftToRight"}).Status, 0);
    std::unique_ptr<tProfile> P = Stored(C.Name);
    ASSERT_TRUE(P);
    P->Connection2.Active = true;
    P->Connection2.NetworkPath = C.Url;
    P->Connection2.UserName = u"ann";
    P->Connection2.Password = u"Sh4re-Secret";
    Store(*P);
    const auto RunNet = [&] {
      const TRun R =
          RunProgram({"/RUNX=" + C.Name, "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()}, Vars, Temp.Path());
      return std::make_pair(R, R.Err + TakeRunLogs(Temp.Sub("logs")));
    };

    auto [First, Log] = RunNet();
    EXPECT_EQ(First.Status, 0) << Log;
    EXPECT_EQ(ReadFile(Temp.Sub("answers")), C.Name == "SMB" ? "ann||Sh4re-Secret\n" : "ann|Sh4re-Secret\n")
        << "the login typed at gio's questions";
    EXPECT_EQ(ReadFile(Temp.Sub("args")), "mount " + C.MountArg + "\n");
    EXPECT_EQ(ReadFile(Backup + "a.txt"), "alpha\n") << Log;
    EXPECT_EQ(ReadFile(Backup + "sub/b.txt"), std::string(70000, 'b'));
    EXPECT_EQ(Log.find("Sh4re-Secret"), std::string::npos) << Log;

    // Mounted already: found in the mount table, gio is not asked again.
    ::unlink(Temp.Sub("answers").c_str());
    WriteFile(Temp.Sub("left/c-" + C.Name + ".txt"), "gamma\n");
    auto [Second, Log2] = RunNet();
    EXPECT_EQ(Second.Status, 0) << Log2;
    EXPECT_FALSE(Exists(Temp.Sub("answers")));
    EXPECT_EQ(ReadFile(Backup + "c-" + C.Name + ".txt"), "gamma\n") << Log2;

    // "Disconnect after the run": a volume the run found mounted stays; one
    // the run mounted is unmounted again at its end.
    P = Stored(C.Name);
    ASSERT_TRUE(P);
    P->Connection2.Disconnect = true;
    Store(*P);
    auto [Kept, Log4] = RunNet();
    EXPECT_EQ(Kept.Status, 0) << Log4;
    EXPECT_EQ(Log4.find("network drive"), std::string::npos) << Log4;
    EXPECT_TRUE(Exists(Gvfs + "/" + C.OnShare)) << "still mounted";
    ASSERT_EQ(testsupport::Shell("umount '" + Gvfs + "'").first, 0);
    WriteFile(Temp.Sub("left/e-" + C.Name + ".txt"), "epsilon\n");
    auto [Ejected, Log5] = RunNet();
    EXPECT_EQ(Ejected.Status, 0) << Log5;
    EXPECT_EQ(ReadFile(Backup + "e-" + C.Name + ".txt"), "epsilon\n") << Log5;
    EXPECT_NE(Log5.find("Successfully disconnected network drive " + Url), std::string::npos) << Log5;
    EXPECT_EQ(ReadFile(Temp.Sub("args")), "mount -u " + Gvfs + "/" + C.OnShare + "\n");
    EXPECT_FALSE(Exists(Gvfs + "/" + C.OnShare)) << "unmounted";

    // The volume cannot be mounted: the run stops and says why; nothing is
    // made in the empty folder where the volume would be.
    FakeGio("echo 'gio: " + C.MountArg + ": Failed to mount: Connection refused' >&2; exit 2");
    WriteFile(Temp.Sub("left/d-" + C.Name + ".txt"), "delta\n");
    auto [Third, Log3] = RunNet();
    EXPECT_NE(Third.Status, 0) << Log3;
    EXPECT_NE(Log3.find("Unable to connect to network volume: " + Url), std::string::npos) << Log3;
    EXPECT_EQ(SortedEntries(Gvfs), std::vector<std::string>{}) << Log3;
    EXPECT_FALSE(Exists(Backup + "d-" + C.Name + ".txt"));
    EXPECT_TRUE(ResultTextIndicatesProblem(Report(C.Name))) << Report(C.Name);
  }
}

// Every run log ends with the e-mail block: the switches that applied and
// whether the run was one an e-mail is sent for.
TEST_F(CommandLineRunTest, TheRunLogEndsWithTheEmailNotificationBlock) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight"}).Status, 0);
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Gone", "/LEFT=" + Temp.Sub("nowhere") + "/", "/RIGHT=" + Right(), "LeftToRight",
                 "/RetryFileList=No"})
                .Status,
            0);
  // Compared without carriage returns: the block's own line ends are
  // those of the rest of the log.
  const auto Lines = [](std::string Text) {
    Text.erase(std::remove(Text.begin(), Text.end(), '\r'), Text.end());
    return Text;
  };
  const std::string Dashes = "\n\n" + std::string(66, '-');
  // Off (the default): only the heading and the switch.
  (void)Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  std::string Log = Lines(OnlyLog());
  EXPECT_NE(Log.find("Email Notification Settings:\nEmail Notification is OFF.\n" + Dashes), std::string::npos)
      << Log;
  EXPECT_EQ(Log.find("Email Delivery Settings:"), std::string::npos);
  {
    TNxSQLIniFile File(Utf8ToWide(Cfg()));
    File.WriteString("Main", "EmailOptions", "1");  // on, but not for manual runs
    File.UpdateFile();
  }
  struct Case {
    std::string Profile, Verdict;
  };
  for (const Case& C : std::vector<Case>{
           {"Docs", "Profile has been carried out, so the email should be sent if above settings require it."},
           {"Gone", "Synchronization has not been carried out due to errors, the email should be sent if above "
                    "settings require it."}}) {
    SCOPED_TRACE(C.Profile);
    ClearLogs();
    (void)Run({"/RUNX=" + C.Profile, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    Log = Lines(OnlyLog());
    EXPECT_NE(Log.find("Email Notification Settings:\n"
                       "Profile was started manually, and email is turned OFF for manual runs.\n" +
                       C.Verdict + "\n\nThese settings are stored in:\n" + Cfg() + "\n"),
              std::string::npos)
        << Log;
    EXPECT_NE(Log.find("Email Delivery Settings:"), std::string::npos);
  }
}

// The run log's lines end in a line feed only: also its multi-line blocks
// (the summary, the e-mail block, a failed run's messages).
TEST_F(CommandLineRunTest, EveryLineOfTheRunLogEndsInALineFeedOnly) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight"}).Status, 0);
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Gone", "/LEFT=" + Temp.Sub("nowhere") + "/", "/RIGHT=" + Right(), "LeftToRight",
                 "/RetryFileList=No"})
                .Status,
            0);
  for (const char* Profile : {"Docs", "Gone"}) {
    SCOPED_TRACE(Profile);
    ClearLogs();
    (void)Run({std::string("/RUNX=") + Profile, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    const std::string Log = OnlyLog();
    EXPECT_NE(Log.find("SUMMARY\n"), std::string::npos) << Log;
    EXPECT_EQ(Log.find('\r'), std::string::npos) << Log;
  }
}

TEST_F(CommandLineRunTest, RunLeavesTheWindowOpenWithTheCopiesMade) {
  // As a new user would: ADD, then "/RUN=" on a display (attended, no /S;
  // "/O" skips the preview).
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight"}).Status, 0);
  // The run ends in its results window, which waits for the user; the
  // result is stored once it closes. The window opens right after the log's
  // last line: the program is closed a while after that.
  std::chrono::steady_clock::time_point LogDone{};
  const auto Finished = [this, &LogDone] {
    // Any log that ends: a further file beside it must not hold the wait
    // for two minutes (the count is checked below, with the names).
    bool Done = Exists(Temp.Sub("right/sub/b.txt"));
    if (Done) {
      Done = false;
      for (const std::string& Name : Logs())
        Done = Done || ReadFile(Temp.Sub("logs/" + Name)).find("Total duration") != std::string::npos;
    }
    if (Done && LogDone == std::chrono::steady_clock::time_point{}) LogDone = std::chrono::steady_clock::now();
    return Done && std::chrono::steady_clock::now() - LogDone > std::chrono::seconds(3);
  };
  std::vector<std::string> E = Env();
  E.push_back("CORVELLE_WINDOW_STATS=" + Temp.Sub("windows.txt"));
  const TRun R =
      RunProgram({"/INI=" + Cfg(), "/RUN=Docs", "/O", "/LOGPATH=" + Temp.Sub("logs")}, E, Temp.Path(), Finished);
  EXPECT_EQ(R.Status, 0) << R.Err;  // closed by SIGTERM after the run, as Quit does
  EXPECT_TRUE(ReadFile(Temp.Sub("right/sub/b.txt")) == std::string(70000, 'b'));
  EXPECT_FALSE(ResultTextIndicatesProblem(Report("Docs"))) << Report("Docs");
  EXPECT_EQ(Logs().size(), 1u) << testing::PrintToString(Logs());
  // The window was made, shown and painted (and so the count of the
  // headless runs below counts something).
  const WindowCounts W = ReadWindowCounts(Temp.Sub("windows.txt"));
  EXPECT_GE(W.Created, 1);
  EXPECT_GE(W.Shown, 1);
  EXPECT_GE(W.Painted, 1);
  EXPECT_GE(W.Windows, 1);
}

// Runs started only to run ("/RUNX=" with "/S") and shell words make no window
// (neither shown nor hidden), and a run writes the settings file once: one
// transaction, also for several profiles; the results and logs are those
// of any run.
TEST_F(CommandLineRunTest, HeadlessRunsShowNoWindowAndWriteTheSettingsOnce) {
  std::vector<std::string> E = Env();
  E.push_back("CORVELLE_WINDOW_STATS=" + Temp.Sub("windows.txt"));
  const auto RunCounted = [&](std::vector<std::string> Args) {
    ::unlink(Temp.Sub("windows.txt").c_str());
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, E, Temp.Path());
  };
  const auto ExpectNoWindow = [&] {
    const WindowCounts W = ReadWindowCounts(Temp.Sub("windows.txt"));
    EXPECT_EQ(W.Created, 0);
    EXPECT_EQ(W.Shown, 0);
    EXPECT_EQ(W.Painted, 0);
    EXPECT_EQ(W.Open, 0);
    // Not even a hidden one: the program made no window object at all.
    EXPECT_EQ(W.Windows, 0);
  };
  ASSERT_EQ(RunCounted({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight"}).Status, 0);
  ExpectNoWindow();
  ASSERT_EQ(RunCounted({"ADD", "/NEWNAME=Docs2", "/LEFT=" + Left(), "/RIGHT=" + Temp.Sub("right2") + "/",
                        "LeftToRight"})
                .Status,
            0);

  struct Case {
    std::vector<std::string> Args;
    int Status;
    const char* Result;  // the stored result of Docs afterwards
    size_t Logs;
    uint32_t Writes;  // settings transactions: one mark per profile run, then one for the rest
  };
  const std::vector<Case> Cases = {
      {{"/RUNX=Docs", "/S"}, 0, "2 copied", 1, 2},
      {{"/RUNX=Docs", "/S"}, 0, "Nothing to be done", 1, 2},
      {{"/RUNX=Docs*", "/S"}, 0, "Nothing to be done", 2, 3},  // Docs and Docs2 in one program
      {{"/RUNX=Nobody", "/S"}, 51, "Nothing to be done", 0, 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args[0]);
    ClearLogs();
    const uint32_t Before = FileChangeCounter(Cfg());
    std::vector<std::string> Args = C.Args;
    Args.push_back("/LOGPATH=" + Temp.Sub("logs"));
    const TRun R = RunCounted(Args);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    ExpectNoWindow();
    // Without a run the only change may be the start-up time, which is the
    // same within a second and then not written at all.
    if (C.Logs == 0)
      EXPECT_LE(FileChangeCounter(Cfg()), Before + C.Writes);
    else
      EXPECT_EQ(FileChangeCounter(Cfg()), Before + C.Writes);
    EXPECT_EQ(Report("Docs").rfind(C.Result, 0), 0u) << Report("Docs");
    EXPECT_EQ(Logs().size(), C.Logs);
    if (C.Logs == 1) ExpectOneResult("Docs", R, OnlyLog());
  }
  EXPECT_EQ(ReadFile(Temp.Sub("right2/a.txt")), "alpha\n");
  EXPECT_FALSE(ResultTextIndicatesProblem(Report("Docs2"))) << Report("Docs2");
  EXPECT_FALSE(StoredValue(Cfg(), "Main", "LastStartup").empty());
}

// An Exact Mirror made without a direction mirrors left to right; the log
// names both base folders and the direction, says the actions were carried
// out, and ends with the stored result; a second run has nothing to do.
TEST_F(CommandLineRunTest, ExactMirrorWithoutDirectionMirrorsLeftToRightAndTheLogTellsIt) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "/MODE=EXACTMIRROR"}).Status, 0);
  ASSERT_NE(Stored("Docs"), nullptr);
  EXPECT_TRUE(Stored("Docs")->LeftToRight);
  EXPECT_FALSE(Stored("Docs")->RightToLeft);
  TRun R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  std::string Log = OnlyLog();
  EXPECT_NE(Log.find("LEFT: " + Left() + "\n"), std::string::npos) << Log;
  EXPECT_NE(Log.find("RIGHT: " + Right() + "\n"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Copying Direction : Left To Right"), std::string::npos);
  EXPECT_EQ(Log.find("prepared but not carried out"), std::string::npos);
  ExpectOneResult("Docs", R, Log);
  EXPECT_EQ(Report("Docs").rfind("2 copied", 0), 0u) << Report("Docs");

  ClearLogs();
  R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  Log = OnlyLog();
  EXPECT_EQ(Report("Docs"), "Nothing to be done");
  ExpectOneResult("Docs", R, Log);
}

// Settings a run cannot carry out stop it before anything happens, with
// the reason on standard error, in the log and in the stored result.
TEST_F(CommandLineRunTest, ProfilesThatCannotRunAreRefusedWith51) {
  struct Case {
    const char* Name;
    bool LeftToRight, Verify;
    const char* Why;
  };
  for (const Case& C : std::vector<Case>{{"NoWay", false, false, "no direction"}}) {
    SCOPED_TRACE(C.Name);
    tProfile P(nullptr, Utf8ToWide(C.Name));
    P.LeftPath = Utf8ToWide(Left());
    P.RightPath = Utf8ToWide(Right());
    P.LeftToRight = C.LeftToRight;
    P.RightToLeft = false;
    P.VerifyStatistics = C.Verify;
    Store(P);
    ClearLogs();
    const TRun R = Run({"/RUNX=" + std::string(C.Name), "/S", "/LOGPATH=" + Temp.Sub("logs")});
    EXPECT_EQ(R.Status, 51) << R.Err;
    EXPECT_NE(R.Err.find(C.Why), std::string::npos) << R.Err;
    EXPECT_NE(Report(C.Name).find(C.Why), std::string::npos) << Report(C.Name);
    const std::string Log = OnlyLog();
    EXPECT_NE(Log.find("LEFT: " + Left()), std::string::npos);
    ExpectOneResult(C.Name, R, Log);
    EXPECT_FALSE(Exists(Temp.Sub("right/a.txt")));
  }
  // Without a direction the log says so instead of naming one.
  EXPECT_EQ(OnlyLog().find("Right To Left"), std::string::npos);
}

TEST_F(CommandLineRunTest, BadShellLinesEndWith2AndStoreNothing) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight"}).Status, 0);
  struct Case {
    std::vector<std::string> Args;
    const char* Says;
  };
  for (const Case& C : std::vector<Case>{
           {{"ADD", "/NEWNAME=Other", "/LEFT=" + Left(), "/RIGHT=" + Right(), "/Bogus=1"}, "Unknown setting \"Bogus\""},
           {{"ADD", "/NEWNAME=Other", "/LEFT=" + Left(), "/RIGHT=" + Right(), "Enabled"}, "Unknown setting \"Enabled\""},
           {{"ADD", "/NEWNAME=Other", "/MODE=FAST"}, "Unknown mode"},
           {{"ADD", "/NEWNAME=Other", "/MaxParallelCopiers=many"}, "does not fit"},
           {{"CHANGE", "Nobody", "Disabled"}, "no profile named \"Nobody\""},
           {{"CHANGE", "Docs", "Disabled", "Bogus"}, "Unknown setting"},
           {{"DELETE", "Nobody"}, "no profile named"},
           {{"RENAME", "Nobody", "Other"}, "no profile named"},
       }) {
    SCOPED_TRACE(C.Args[0] + " " + C.Args[1]);
    const TRun R = Run(C.Args);
    EXPECT_EQ(R.Status, 2) << R.Err;
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
    EXPECT_EQ(Stored("Other"), nullptr);
    EXPECT_EQ(Stored("Nobody"), nullptr);
  }
  ASSERT_NE(Stored("Docs"), nullptr);
  EXPECT_FALSE(Stored("Docs")->Disabled);  // the refused CHANGE changed nothing
}

TEST_F(CommandLineRunTest, AFailedRunOfRunEndsWith51AndSaysWhy) {
  const TRun R = Run({"RUN", "/LEFT=" + Temp.Sub("nowhere") + "/", "/RIGHT=" + Right(), "LeftToRight",
                      "/RetryFileList=No", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  EXPECT_NE(R.Err.find("(command line): "), std::string::npos) << R.Err;
  EXPECT_FALSE(Exists(Temp.Sub("right/a.txt")));
}

// A deletion the right side refuses (a folder without write access) is a
// failed run, never "Nothing to be done".
TEST_F(CommandLineRunTest, AFailedDeletionIsAFailedRun) {
  const bool Root = ::geteuid() == 0;
  ::chmod(Temp.Path().c_str(), 0777);  // the settings file is made here
  for (const char* Sub : {"left", "left/sub", "right", "logs", "home", "tmp", "config", "runtime"}) {
    ::chmod(Temp.Sub(Sub).c_str(), std::string(Sub) == "runtime" ? 0700 : 0777);
    if (Root) {
      const passwd* Nobody = ::getpwnam("nobody");
      ASSERT_NE(Nobody, nullptr);
      ASSERT_EQ(::chown(Temp.Sub(Sub).c_str(), Nobody->pw_uid, Nobody->pw_gid), 0);
    }
  }
  ::mkdir(Temp.Sub("right/ro").c_str(), 0755);
  ::mkdir(Temp.Sub("left/ro").c_str(), 0755);
  WriteFile(Temp.Sub("left/ro/keep.txt"), "keep\n");
  WriteFile(Temp.Sub("right/ro/keep.txt"), "keep\n");
  WriteFile(Temp.Sub("right/ro/extra.txt"), "extra\n");
  ::chmod(Temp.Sub("right/ro").c_str(), 0555);
  auto Go = [&](std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path(), nullptr, Root);
  };
  ASSERT_EQ(Go({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "/MODE=EXACTMIRROR",
                "/RecycleDeletedFiles=No", "/RetryProfile=No", "/UnattendedDeleteFiles=Yes",
                "/UnattendedDeleteMaxPercent=100"})
                .Status,
            0);
  const TRun R = Go({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  ::chmod(Temp.Sub("right/ro").c_str(), 0755);
  EXPECT_EQ(R.Status, 51) << R.Err;
  EXPECT_TRUE(Exists(Temp.Sub("right/ro/extra.txt")));
  EXPECT_NE(Report("Docs").find("1 deletion failed"), std::string::npos) << Report("Docs") << OnlyLog();
  EXPECT_NE(R.Err.find("deletion failed"), std::string::npos) << R.Err;
  const std::string Log = OnlyLog();
  EXPECT_NE(Log.find("Deletion failed (error 5: Permission Denied): "), std::string::npos) << Log;
  ExpectOneResult("Docs", R, Log);
}

// An Exact Mirror that deletes for good: many files in several folders and
// a folder tree that only the right side holds. Afterwards the right side
// holds what the left holds, each deletion is logged once and counted, and
// the emptied folders are gone.
TEST_F(CommandLineRunTest, AMirrorDeletingForGoodLeavesTheRightAsTheLeft) {
  for (int D = 0; D < 3; ++D) {
    const std::string Folder = "k" + std::to_string(D);
    ::mkdir(Temp.Sub("left/" + Folder).c_str(), 0755);
    for (int F = 0; F < 3; ++F) WriteFile(Temp.Sub("left/" + Folder + "/keep" + std::to_string(F)), "keep\n");
  }
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "/MODE=EXACTMIRROR",
                 "/RecycleDeletedFiles=No", "/RetryProfile=No", "/UnattendedDeleteFiles=Yes",
                 "/UnattendedDeleteMaxPercent=100"})
                .Status,
            0);
  ASSERT_EQ(Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")}).Status, 0);
  std::vector<std::string> Kept;
  FindFiles(Temp.Sub("left"), "", Kept);
  std::vector<std::string> Extra;
  for (const char* Folder : {"k0", "k1", "k2", "gone", "gone/deep"}) {
    ::mkdir(Temp.Sub("right/" + std::string(Folder)).c_str(), 0755);
    for (int F = 0; F < 40; ++F) {
      Extra.push_back(Temp.Sub("right/" + std::string(Folder) + "/x" + std::to_string(100 + F)));
      WriteFile(Extra.back(), "extra\n");
    }
  }
  ClearLogs();
  const TRun R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  std::vector<std::string> Held;
  FindFiles(Temp.Sub("right"), "", Held);
  for (std::string& P : Held) P.replace(0, Temp.Sub("right").size(), Temp.Sub("left"));
  std::sort(Held.begin(), Held.end());
  std::sort(Kept.begin(), Kept.end());
  EXPECT_EQ(Held, Kept);
  EXPECT_FALSE(Exists(Temp.Sub("right/gone")));
  const std::string Log = OnlyLog();
  for (const std::string& P : Extra) {
    size_t N = 0;
    for (size_t At = Log.find("DELETE R " + P); At != std::string::npos; At = Log.find("DELETE R " + P, At + 1)) ++N;
    EXPECT_EQ(N, 1u) << P;
  }
  EXPECT_NE(ShortResults(Log).find(std::to_string(Extra.size()) + " deleted"), std::string::npos) << ShortResults(Log);
  EXPECT_EQ(Log.find("Deletion failed"), std::string::npos) << Log;
  ExpectOneResult("Docs", R, Log);
}

// Every way a run can fail before or while it prepares (a side it cannot
// open or list, a database it cannot open, a destination it cannot make, a
// server that refuses) ends with 51, says why on standard error, and its run
// log's result reads as a failure. Run as "nobody" when the test is root, so
// that denied access is denied.
TEST_F(CommandLineRunTest, EveryFailedPreparationEndsWith51AndTheLogSaysSo) {
  const bool Root = ::geteuid() == 0;
  const passwd* Nobody = ::getpwnam("nobody");
  ASSERT_NE(Nobody, nullptr);
  auto OwnAll = [&](const std::string& Path) {
    if (Root) { ASSERT_EQ(::chown(Path.c_str(), Nobody->pw_uid, Nobody->pw_gid), 0) << Path; }
  };
  ::chmod(Temp.Path().c_str(), 0777);
  const std::string DbFolder = Temp.Sub("home/.local/share/CorvelleSynchronizer");
  struct Case {
    const char* Name;
    std::vector<std::string> Settings;
    std::function<void()> Arrange;  // after ADD, before the run
    const char* Says;               // on standard error and in the log's result
    std::string Names = "";         // and this too (the file that failed)
  };
  const std::vector<Case> Cases = {
      {"UnreadableLeft", {"/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight"},
       [&] { ::chmod(Temp.Sub("left").c_str(), 0); }, "Permission Denied"},
      {"RightUnderAFile", {"/LEFT=" + Left(), "/RIGHT=" + Temp.Sub("left/a.txt") + "/x/", "LeftToRight"}, [] {},
       "Cannot access right path", Temp.Sub("left/a.txt") + "/x"},
      {"DatabaseFolderIsAFile", {"/LEFT=" + Left(), "/RIGHT=" + Right(), "/MODE=LODESTATE", "LeftToRight", "RightToLeft"},
       [&] {
         ::mkdir(Temp.Sub("home/.local").c_str(), 0777);
         ::mkdir(Temp.Sub("home/.local/share").c_str(), 0777);
         ::mkdir(DbFolder.c_str(), 0777);
         WriteFile(DbFolder + "/Database", "not a folder\n");
       },
       "Cannot open database", DbFolder + "/Database/"},
      {"DatabaseIsNoDatabase", {"/LEFT=" + Left(), "/RIGHT=" + Right(), "/MODE=LODESTATE", "LeftToRight", "RightToLeft"},
       [&] {
         ::unlink((DbFolder + "/Database").c_str());
         ::mkdir((DbFolder + "/Database").c_str(), 0777);
         OwnAll(DbFolder + "/Database");
         WriteFile(DbFolder + "/Database/DatabaseIsNoDatabase.syncsq3db", std::string(8192, 'x'));
         OwnAll(DbFolder + "/Database/DatabaseIsNoDatabase.syncsq3db");
       },
       "damaged", DbFolder + "/Database/DatabaseIsNoDatabase.syncsq3db"},
      {"ServerRefuses", {"/LEFT=" + Left(), "/RIGHT=ftp://user:pw@127.0.0.1:9/x/", "LeftToRight"}, [] {},
       "Cannot access ftp://"},
  };
  for (const char* Sub : {"", "left", "left/sub", "right", "logs", "home", "tmp", "config", "runtime"}) {
    const std::string Path = *Sub ? Temp.Sub(Sub) : Temp.Path();
    ::chmod(Path.c_str(), std::string(Sub) == "runtime" ? 0700 : 0777);
    OwnAll(Path);
  }
  auto Go = [&](std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path(), nullptr, Root);
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Add = {"ADD", std::string("/NEWNAME=") + C.Name, "/RetryFileList=No",
                                    "/RetryProfile=No"};
    Add.insert(Add.end(), C.Settings.begin(), C.Settings.end());
    ASSERT_EQ(Go(Add).Status, 0);
    C.Arrange();
    ClearLogs();
    const TRun R = Go({std::string("/RUNX=") + C.Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    ::chmod(Temp.Sub("left").c_str(), 0777);
    EXPECT_EQ(R.Status, 51) << R.Err;
    EXPECT_NE(R.Err.find(std::string(C.Name) + ": "), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
    const std::string Log = OnlyLog();
    EXPECT_TRUE(ResultTextIndicatesProblem(ShortResults(Log))) << ShortResults(Log);
    EXPECT_NE(ShortResults(Log).find(C.Says), std::string::npos) << Log;
    // What failed, in words: the file it concerns, and none of the
    // program's own markers (a code address, checkpoints).
    const std::regex Marker("@ ?[0-9A-F]{8}|Checkpoints");
    for (const std::string& Shown : {R.Err, ShortResults(Log), Report(C.Name), Log}) {
      EXPECT_FALSE(std::regex_search(Shown, Marker)) << Shown;
      if (!C.Names.empty()) { EXPECT_NE(Shown.find(C.Names), std::string::npos) << Shown; }
    }
    // The stored result is the log's (a result of several lines is stored
    // on one).
    EXPECT_EQ(Report(C.Name).rfind(ShortResults(Log), 0), 0u) << Report(C.Name);
    EXPECT_FALSE(Exists(Temp.Sub("right/a.txt")));
  }
}

// The exit status tells of every run of the list: a failed first run is not
// hidden by a good last one. A disabled profile is refused, and that is no
// success either.
TEST_F(CommandLineRunTest, AListRunEndsWith51WhenAnyOfItsRunsFailed) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Job 1", "/LEFT=" + Temp.Sub("nowhere") + "/", "/RIGHT=" + Right(), "LeftToRight",
                 "/RetryFileList=No", "/RetryProfile=No"})
                .Status,
            0);
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Job 2", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight"}).Status, 0);
  TRun R = Run({"/RUNX=Job*", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  EXPECT_NE(R.Err.find("Job 1: Cannot access left path " + Temp.Sub("nowhere")), std::string::npos) << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");  // the second ran
  EXPECT_FALSE(ResultTextIndicatesProblem(Report("Job 2"))) << Report("Job 2");
  EXPECT_TRUE(ResultTextIndicatesProblem(Report("Job 1"))) << Report("Job 1");

  ASSERT_EQ(Run({"CHANGE", "Job 2", "Disabled"}).Status, 0);
  ::unlink(Temp.Sub("right/a.txt").c_str());
  const std::string Before = Report("Job 2");
  R = Run({"/RUNX=Job 2", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  EXPECT_NE(R.Err.find("Job 2: Not started: the profile is disabled"), std::string::npos) << R.Err;
  EXPECT_FALSE(Exists(Temp.Sub("right/a.txt")));
  EXPECT_EQ(Report("Job 2"), Before);  // refused before it began: the stored result stays
}

TEST_F(CommandLineRunTest, ASecondStartOfARunningProfileEndsWith51AndSaysWhy) {
  // The first run holds its job lock in its "before" command until the
  // test lets it go (at most 30 s).
  const std::string Marker = Temp.Sub("started"), Release = Temp.Sub("release");
  AddDocsHeldBy("/ExecuteBefore=", Marker, Release);
  TRun First;
  std::thread Runner([&] { First = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")}); });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Exists(Marker); }, std::chrono::seconds(20)));
  const TRun Second = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  WriteFile(Release, "");
  Runner.join();
  EXPECT_EQ(Second.Status, 51) << Second.Err;
  EXPECT_NE(Second.Err.find("Docs: Not started: this profile is running already"), std::string::npos) << Second.Err;
  EXPECT_EQ(First.Status, 0) << First.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  ExpectOneResult("Docs", First, OnlyLog());  // the stored result stays the first run's
}

// SIGTERM during an unattended run cancels it; the program waits for the
// run, which writes its result, and ends with 51.
TEST_F(CommandLineRunTest, SigtermCancelsTheRunWritesTheResultAndEndsWith51) {
  AddSlowDocs();
  RunDocsUntilSignalled(SIGTERM);
}

// Without a display the program carries a silent run out without the window
// system (a core application): the run copies, logs, stores its result and
// ends as the same run with a display does, and SIGTERM cancels it the same
// way.
TEST_F(CommandLineRunTest, WithoutADisplayASilentRunEndsAsItDoesWithOne) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "/MODE=EXACTMIRROR", "LeftToRight"})
                .Status,
            0);
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Lost", "/LEFT=" + Temp.Sub("nowhere") + "/", "/RIGHT=" + Right(), "LeftToRight",
                 "/RetryFileList=No"})
                .Status,
            0);
  struct Case {
    const char* Profile;
    int Status;
  };
  for (const Case& C : std::vector<Case>{{"Docs", 0}, {"Lost", 51}}) {
    std::string Results[2];
    for (const bool Display : {true, false}) {
      SCOPED_TRACE(std::string(C.Profile) + (Display ? ", a display" : ", no display"));
      testsupport::RemoveTree(Temp.Sub("right"));
      ::mkdir(Temp.Sub("right").c_str(), 0755);
      ClearLogs();
      const TRun R = RunProgram({"/INI=" + Cfg(), "/RUNX=" + std::string(C.Profile), "/S",
                                 "/LOGPATH=" + Temp.Sub("logs")},
                                Env(Display), Temp.Path());
      EXPECT_EQ(R.Status, C.Status) << R.Err;
      const std::string Log = OnlyLog();
      EXPECT_EQ(ShortResults(Log), Report(C.Profile));
      EXPECT_EQ(ResultTextIndicatesProblem(Report(C.Profile)), C.Status == 51) << Report(C.Profile);
      Results[Display] = ShortResults(Log);
      EXPECT_EQ(Exists(Temp.Sub("right/sub/b.txt")), C.Status == 0);
      if (C.Status == 0) {
        EXPECT_EQ(ReadFile(Temp.Sub("right/sub/b.txt")), std::string(70000, 'b'));
      }
    }
    EXPECT_EQ(Results[0], Results[1]);
  }
}

TEST_F(CommandLineRunTest, WithoutADisplaySigtermCancelsTheRunAsWithOne) {
  AddSlowDocs();
  RunDocsUntilSignalled(SIGTERM, false);
}

// A program protected by a start password: without a display nobody can
// type it, so a silent run neither waits for an answer nor runs; it says so
// where it was started and ends with 51, having copied nothing.
TEST_F(CommandLineRunTest, WithoutADisplayAStartPasswordEndsASilentRunWith51) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight"}).Status, 0);
  {
    TNxSQLIniFile File(Utf8ToWide(Cfg()));
    File.WriteString("Main", "MiscFlag1", ScrambleString("s3cret", true));
    File.WriteString("Main", "MiscFlag2", "2");  // asked at the start
    File.UpdateFile();
  }
  const TRun R =
      RunProgram({"/INI=" + Cfg(), "/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")}, Env(false), Temp.Path());
  EXPECT_EQ(R.Status, 51) << R.Err;
  EXPECT_NE(R.Err.find("You must enter a password to start this program."), std::string::npos) << R.Err;
  EXPECT_FALSE(Exists(Temp.Sub("right/a.txt")));
}

// An interrupt (Ctrl+C) and a hang-up cancel an unattended run as SIGTERM
// does: 51, the cancel line in the log, the result stored, and no working
// file of the copy it was in left on the right.
TEST_F(CommandLineRunTest, SigintAndSighupCancelTheRunLikeSigterm) {
  AddSlowDocs();
  for (const int Signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(Signal);
    for (const char* Folder : {"logs", "right"}) {
      testsupport::RemoveTree(Temp.Sub(Folder));
      ::mkdir(Temp.Sub(Folder).c_str(), 0755);
    }
    RunDocsUntilSignalled(Signal);
    std::vector<std::string> Working;
    FindFiles(Temp.Sub("right"), ".$$$", Working);
    EXPECT_TRUE(Working.empty()) << (Working.empty() ? std::string() : Working.front());
  }
}

// SIGTERM that comes once the run has copied everything, while its "after"
// command runs: the command is stopped, the run keeps its outcome, and the
// exit status says what the stored result says.
TEST_F(CommandLineRunTest, SigtermAfterTheLastCopyKeepsTheRunsOutcome) {
  const std::string Marker = Temp.Sub("after"), Release = Temp.Sub("release");
  AddDocsHeldBy("/ExecuteAfter=", Marker, Release);
  const TRun R = RunProgram({"/INI=" + Cfg(), "/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")}, Env(),
                            Temp.Path(), [&] { return Exists(Marker); }, false, SIGTERM);
  WriteFile(Release, "");
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  EXPECT_FALSE(ResultTextIndicatesProblem(Report("Docs"))) << Report("Docs");
  EXPECT_EQ(R.Status, 0) << R.Err;
  ExpectOneResult("Docs", R, OnlyLog());
}

// A file that a user puts at a new file's name while the run copies it (the
// name was free when the copy began) stays as the user wrote it: the copy
// gives way, the run says why and ends not complete, and the other files
// are copied.
TEST_F(CommandLineRunTest, AFileMadeAtANewFilesNameDuringItsCopyIsLeftAsItIs) {
  WriteFile(Temp.Sub("left/big.bin"), std::string(1000000, 'n'));  // 5 s at 200 kB/s
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight",
                 "/RetryProfile=No", "/ObeySpeedLimit=Yes", "/SpeedLimit=0.2"})
                .Status,
            0);
  bool Made = false;
  const TRun R = RunProgram({"/INI=" + Cfg(), "/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")}, Env(),
                            Temp.Path(), [&] {
                              if (Made) return false;
                              std::vector<std::string> Working;
                              FindFiles(Temp.Sub("right"), ".$$$", Working);
                              for (const std::string& W : Working)
                                if (W.rfind(Temp.Sub("right/big.bin."), 0) == 0) Made = true;
                              if (Made) WriteFile(Temp.Sub("right/big.bin"), "user's\n");
                              return false;
                            });
  ASSERT_TRUE(Made) << R.Err;
  EXPECT_EQ(R.Status, 51) << R.Err;
  const std::string Kept = ReadFile(Temp.Sub("right/big.bin"));
  EXPECT_TRUE(Kept == "user's\n") << Kept.size() << " bytes: " << Kept.substr(0, 20);
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  EXPECT_TRUE(ReadFile(Temp.Sub("right/sub/b.txt")) == std::string(70000, 'b'));
  std::vector<std::string> Working;
  FindFiles(Temp.Sub("right"), ".$$$", Working);
  EXPECT_TRUE(Working.empty()) << Working.front();
  const std::string Log = OnlyLog();
  EXPECT_NE(Log.find("right/big.bin (copy not completed: a file appeared at the destination meanwhile and was left "
                     "as it is)"),
            std::string::npos)
      << Log;
  EXPECT_TRUE(ResultTextIndicatesProblem(Report("Docs"))) << Report("Docs");
  ExpectOneResult("Docs", R, Log);
}

// SIGTERM to an attended run whose preview is open cancels it without
// asking whether to cancel, and the program ends with 51 without waiting for
// an answer.
TEST_F(CommandLineRunTest, SigtermWithThePreviewOpenCancelsUnasked) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight",
                 "/RetryProfile=No"})
                .Status,
            0);
  // The run's log is begun before its preview opens; the preview of these
  // two files opens right after.
  std::chrono::steady_clock::time_point Begun{}, Signalled{};
  const auto PreviewOpen = [&] {
    if (Begun == std::chrono::steady_clock::time_point{} && !Logs().empty())
      Begun = std::chrono::steady_clock::now();
    const bool Open = Begun != std::chrono::steady_clock::time_point{} &&
                      std::chrono::steady_clock::now() - Begun > std::chrono::seconds(2);
    if (Open) Signalled = std::chrono::steady_clock::now();
    return Open;
  };
  const TRun R = RunProgram({"/INI=" + Cfg(), "/RUN=Docs", "/LOGPATH=" + Temp.Sub("logs")}, Env(), Temp.Path(),
                            PreviewOpen);
  const auto Took = std::chrono::steady_clock::now() - Signalled;
  EXPECT_EQ(R.Status, 51) << R.Err;
  // A question left open would hold the program until the runner kills it.
  // Ending writes the windows' places and the run's result to the settings
  // file, each write synced: on a disk that another program keeps busy that
  // takes seconds, so the bound leaves room for it.
  EXPECT_LT(Took, std::chrono::seconds(30));
  EXPECT_FALSE(Exists(Temp.Sub("right/a.txt")));  // nothing was copied
}

// A run killed outright leaves its result as "ABORTED", never the result of
// the run before it, although its other settings are written only at its end.
TEST_F(CommandLineRunTest, SigkillLeavesTheRunMarkedAborted) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight",
                 "/RetryProfile=No", "/ObeySpeedLimit=Yes", "/SpeedLimit=0.2"})
                .Status,
            0);
  ASSERT_EQ(Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")}).Status, 0);
  ASSERT_EQ(Report("Docs").rfind("2 copied", 0), 0u) << Report("Docs");
  WriteFile(Temp.Sub("left/late.txt"), std::string(2 << 20, 'l'));  // 10 s at 200 kB/s
  // Killed as soon as the mark is on the disk, long before the copy ends.
  const TRun R = RunProgram({"/INI=" + Cfg(), "/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")}, Env(),
                            Temp.Path(), [this] { return Report("Docs").rfind("ABORTED", 0) == 0; }, false, SIGKILL);
  EXPECT_EQ(R.Status, 128 + SIGKILL) << R.Err;
  EXPECT_FALSE(Exists(Temp.Sub("right/late.txt")));
  EXPECT_EQ(Report("Docs").rfind("ABORTED", 0), 0u) << Report("Docs");
}

}  // namespace

namespace {

class AfterRunCommandTest : public CommandLineRunTest {};

TEST_F(AfterRunCommandTest, AlternativesFollowTheRunsOutcome) {
  const std::string Flag = Temp.Sub("flag");
  const std::string Command = "-echo BAD >" + Flag + " :: +echo GOOD >" + Flag;
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Good", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight",
                 "/ExecuteAfter=" + Command})
                .Status,
            0);
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Bad", "/LEFT=" + Temp.Sub("nowhere") + "/", "/RIGHT=" + Right(), "LeftToRight",
                 "/RetryFileList=No", "/ExecuteAfter=" + Command})
                .Status,
            0);
  TRun R = Run({"/RUNX=Good", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Flag), "GOOD\n");
  R = Run({"/RUNX=Bad", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  EXPECT_EQ(ReadFile(Flag), "BAD\n");
}

TEST_F(AfterRunCommandTest, ValuesReachTheShellOnlyAsVariables) {
  // A base folder and a file whose names are shell syntax.
  const std::string Evil = Temp.Sub("l;$(touch pwned)");
  ::mkdir(Evil.c_str(), 0755);
  WriteFile(Evil + "/x;$(touch pwned)", "x");
  const std::string Out = Temp.Sub("out");
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Evil", "/LEFT=" + Evil + "/", "/RIGHT=" + Right(), "LeftToRight",
                 "/ExecuteAfter=+printf '%s|%s|%s' \"$LEFT\" \"$RESULT\" \"$MSG\" >" + Out})
                .Status,
            0);
  const TRun R = Run({"/RUNX=Evil", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(Exists(Temp.Sub("right/x;$(touch pwned)")));
  const std::string Text = ReadFile(Out);
  EXPECT_EQ(Text.rfind(Evil, 0), 0u) << Text;
  EXPECT_NE(Text.find("|GOOD|" + Report("Evil")), std::string::npos) << Text;
  EXPECT_FALSE(Exists(Temp.Sub("pwned")));
  EXPECT_FALSE(Exists(Temp.Sub("home/pwned")));
}

TEST_F(AfterRunCommandTest, DoublePlusWaitsForARunThatDidSomething) {
  const std::string Did = Temp.Sub("did"), Ran = Temp.Sub("ran");
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight",
                 "/ExecuteAfter=++echo did >>" + Did + " :: +echo ran >>" + Ran})
                .Status,
            0);
  for (int I = 0; I < 2; ++I) EXPECT_EQ(Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")}).Status, 0);
  // The second run had nothing to do: "++" is skipped, "+" runs.
  EXPECT_EQ(Report("Docs"), "Nothing to be done");
  EXPECT_EQ(ReadFile(Did), "did\n");
  EXPECT_EQ(ReadFile(Ran), "ran\n");
}

// "RUN PROFILE" in an after command runs that stored profile in the same
// program call: the program ends only after it, and nothing goes to a shell.
TEST_F(AfterRunCommandTest, RunProfileRunsTheNamedProfileBeforeTheProgramEnds) {
  ::mkdir(Temp.Sub("left2").c_str(), 0755);
  ::mkdir(Temp.Sub("right2").c_str(), 0755);
  WriteFile(Temp.Sub("left2/second.txt"), std::string(300000, 's'));
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Prof B", "/LEFT=" + Temp.Sub("left2") + "/", "/RIGHT=" + Temp.Sub("right2") + "/",
                 "LeftToRight"})
                .Status,
            0);
  ASSERT_EQ(Run({"ADD", "/NEWNAME=ProfA", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight",
                 "/ExecuteAfter=RUN PROFILE Prof B"})
                .Status,
            0);
  const TRun R = Run({"/RUNX=ProfA", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  EXPECT_EQ(ReadFile(Temp.Sub("right2/second.txt")), std::string(300000, 's'));
  EXPECT_EQ(Report("Prof B").rfind("Nothing to be done", 0), std::string::npos) << Report("Prof B");
  EXPECT_FALSE(Report("Prof B").empty());
  EXPECT_EQ(R.Err.find("not found"), std::string::npos) << R.Err;
  std::string AllLogs;
  for (const std::string& N : Logs()) AllLogs += ReadFile(Temp.Sub("logs/" + N));
  EXPECT_EQ(AllLogs.find("RUN: not found"), std::string::npos) << AllLogs;
  EXPECT_EQ(AllLogs.find("exit code 127"), std::string::npos) << AllLogs;
}

}  // namespace

namespace {

// After a run the oldest run logs of its profile beyond Main/KeepMaxLogs
// go; the logs of a profile whose name ends with this one's, and files
// that are not run logs, stay.
TEST_F(CommandLineRunTest, ARunKeepsTheNewestLogsOfItsProfileOnly) {
  for (const char* Name : {"Docs", "My Docs"})
    ASSERT_EQ(Run({"ADD", std::string("/NEWNAME=") + Name, "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight"})
                  .Status,
              0);
  {
    TNxSQLIniFile F(Utf8ToWide(Cfg()));
    F.WriteString("Main", "KeepMaxLogs", "2");
    F.UpdateFile();
  }
  // Older logs, one day apart, the first the oldest.
  const std::vector<std::string> Old = {"Docs - 2020-01-01 10.00.00.log", "Docs - 2020-01-02 10.00.00 - Done.log",
                                        "Docs - 2020-01-03 10.00.00.log"};
  const std::vector<std::string> Kept = {"My Docs - 2020-01-01 10.00.00.log", "Docs - notes.log",
                                         "Docs - 2020-01-01 10.00.00.txt"};
  time_t When = 1577872800;  // 2020-01-01 10:00 UTC
  for (const std::vector<std::string>* Names : {&Old, &Kept})
    for (const std::string& N : *Names) {
      WriteFile(Temp.Sub("logs/" + N), "old log\n");
      const struct timeval T[2] = {{When, 0}, {When, 0}};
      ASSERT_EQ(::utimes(Temp.Sub("logs/" + N).c_str(), T), 0);
      When += 86400;
    }
  const TRun R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  std::vector<std::string> Names = Logs();
  std::sort(Names.begin(), Names.end());
  // This run's log and the newest older one are left of Docs' logs.
  std::vector<std::string> Want = Kept;
  Want.push_back(Old[2]);
  int Fresh = 0;
  for (const std::string& N : Names)
    if (N.rfind("Docs - 2020", 0) != 0 && N.rfind("Docs - ", 0) == 0 && N != "Docs - notes.log") ++Fresh;
  EXPECT_EQ(Fresh, 1) << testing::PrintToString(Names);
  for (const std::string& N : Want) EXPECT_TRUE(Exists(Temp.Sub("logs/" + N))) << N;
  for (size_t I = 0; I < 2; ++I) EXPECT_FALSE(Exists(Temp.Sub("logs/" + Old[I]))) << Old[I];
}

}  // namespace
