// Parts of the main program's body run in process: "/UNINSTALL" with its
// question answered Yes, the branding file's retries, paths beside the
// executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/UserIO.h"
#include "gui/main/MainProgram.h"
#include "gui/main/TarvCustomizeMain.h"
#include "host/SchedulerNotice.h"
#include "platform/MainThread.h"
#include "platform/NxPipes.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::WriteFile;

// Answers every question Yes and records it.
class YesPresenter : public RecordingPresenter {
 public:
  // The base class supplies Questions, while Captions is added here. Both get one entry per call,
  // so the same index in each belongs to the same question. The fixed Yes sends the uninstall down
  // its removing branch.
  TUserAnswer AskQuestion(const WideString& Question, const WideString& Caption, bool, bool) override {
    Questions.push_back(WideToUtf8(Question));
    Captions.push_back(WideToUtf8(Caption));
    return TUserAnswer::Yes;
  }
  std::vector<std::string> Captions;
};

// access with F_OK asks for existence alone, so a folder counts as well as a file, and a symbolic
// link whose target is gone counts as absent.
bool Exists(const std::string& Path) { return ::access(Path.c_str(), F_OK) == 0; }

TEST(MainUninstall, YesRemovesWhatExistsAndListsWhatStayed) {
  SavedEnvironment Saved{"HOME", "XDG_CONFIG_HOME"};
  testsupport::ScopedTempDir Temp;
  const std::string Home = Temp.Sub("home");
  ::setenv("HOME", Home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", Temp.Sub("config").c_str(), 1);
  // The first argument is the program's own path, from which neighbouring paths are worked out, so
  // it is placed inside the temporary folder.
  SetCommandLineArgs({Temp.Sub("bin/CorvelleSynchronizer"), "/UNINSTALL"});
  const std::string Prefs = Temp.Sub("config") + "/CorvelleSynchronizer/",
                    Logs = Home + "/.local/state/CorvelleSynchronizer/Logs/";
  // create_directories makes the missing parents too, so Logs itself comes into being with "kept".
  // That subfolder is the item the closing message is expected to name.
  for (const std::string& D : {Prefs, Logs + "kept"}) std::filesystem::create_directories(D);
  WriteFile(Prefs + "CorvelleSynchronizer.ini", "[**REGISTRY**]\nPreferences=2\nPosFSyncMain=1 2 3 4\n");
  ::mkdir(Temp.Sub("db").c_str(), 0700);
  WriteFile(Temp.Sub("db/p.syncsq3db"), "db");
  WriteFile(Temp.Sub("db/notes.txt"), "mine");
  {
    // The store lives in its own block so that its destructor has run before the uninstall starts.
    // DatabasePath points to a folder outside Prefs, which leads the uninstall to the profile in
    // "db".
    TNxSQLIniFile Store(Utf8ToWide(Prefs + "CorvelleSynchronizer.cfg"));
    Store.WriteString("Main", "DatabasePath", Temp.Sub("db"));
  }
  // This file shares the folder and the extension of the program's own settings, so a removal by
  // folder or by "*.ini" would be caught.
  WriteFile(Prefs + "Other.ini", "[a]\nb=c\n");
  WriteFile(Logs + "run.log", "log");
  ::mkdir(Temp.Sub("config").c_str(), 0700);
  ::mkdir(Temp.Sub("config/autostart").c_str(), 0700);
  WriteFile(Temp.Sub("config/autostart/Vespertask.desktop"), "[Desktop Entry]\nName=Vespertask\n");

  YesPresenter Answers;
  SetUserPresenter(&Answers);
  EXPECT_TRUE(HandleCommandLineBeforeWindow());
  // Answers is a local object, so the global pointer to it is cleared before the test returns.
  SetUserPresenter(nullptr);

  // The size check is an ASSERT because the next lines read element 0, which an empty vector does
  // not have.
  ASSERT_EQ(Answers.Questions.size(), 1u);
  EXPECT_EQ(Answers.Questions[0], "Would you like to also remove the saved profiles and settings?");
  EXPECT_EQ(Answers.Captions[0], "Uninstalling Corvelle File Synchronizer");
  EXPECT_FALSE(Exists(Prefs + "CorvelleSynchronizer.ini"));
  EXPECT_FALSE(Exists(Prefs + "CorvelleSynchronizer.cfg"));
  EXPECT_FALSE(Exists(Logs + "run.log"));
  EXPECT_FALSE(Exists(Temp.Sub("config/autostart/Vespertask.desktop")));
  EXPECT_TRUE(Exists(Prefs + "Other.ini"));  // not ours
  EXPECT_FALSE(Exists(Temp.Sub("db/p.syncsq3db")));
  EXPECT_TRUE(Exists(Temp.Sub("db/notes.txt")));
  ASSERT_EQ(Answers.Messages.size(), 1u);
  // The whole text is compared. Other.ini and notes.txt also stayed but are not listed: the
  // message names what the uninstall meant to remove and could not.
  EXPECT_EQ(Answers.Messages[0], "These items could not be removed:\n" + Logs + "kept");
}

// /UNINSTALL counts wherever it stands and in any case; it shows no main
// window but asks in one, so it is never served as needing no display.
TEST(MainUninstall, AnywhereAndInAnyCaseAndItAsksInAWindow) {
  SavedEnvironment Saved{"XDG_CONFIG_HOME"};
  testsupport::ScopedTempDir Temp;
  ::setenv("XDG_CONFIG_HOME", Temp.Path().c_str(), 1);
  // Each row needs at least three entries, since the trace line reads Args[1] and Args[2].
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"/x/CorvelleSynchronizer", "/R", "/UNINSTALL"},
           {"/x/CorvelleSynchronizer", "/uninstall", "/AUTORUNOFF"},
           {"/x/CorvelleSynchronizer", "/R", "/UNINSTALL", "/AUTORUNOFF"}}) {
    SCOPED_TRACE(Args[1] + " " + Args[2]);
    SetCommandLineArgs(Args);
    EXPECT_TRUE(CommandLineRunsWithoutWindow());
    EXPECT_FALSE(CommandLineNeedsNoDisplay());
  }
  // The last row above without "/UNINSTALL" gives the opposite answer, which shows that this
  // switch alone brings in the need for a display.
  SetCommandLineArgs({"/x/CorvelleSynchronizer", "/R", "/AUTORUNOFF"});
  EXPECT_TRUE(CommandLineNeedsNoDisplay());
}

TEST(MainBranding, UnreadableFileIsTriedTenTimesAndReportedOnce) {
  testsupport::ScopedTempDir Temp;
  // A folder under the file's name fails to read even for root, whom permission bits would not
  // stop.
  const std::string File = Temp.Sub("Halvory.brd");
  ::mkdir(File.c_str(), 0700);  // exists, cannot be read as a file
  RecordingPresenter Messages;
  SetUserPresenter(&Messages);
  const auto Start = std::chrono::steady_clock::now();
  LoadBrandingFileAt(File);
  const auto Waited = std::chrono::steady_clock::now() - Start;
  SetUserPresenter(nullptr);
  EXPECT_EQ(BrandingForm, nullptr);
  ASSERT_EQ(Messages.Messages.size(), 1u);
  EXPECT_NE(Messages.Messages[0].find(File), std::string::npos);
  // Ten tries have nine gaps, 9 * 250 = 2250. There is no upper bound, because a busy machine may
  // take longer.
  EXPECT_GE(Waited, std::chrono::milliseconds(2250));  // nine pauses of 250 ms
  LoadBrandingFileAt(Temp.Sub("missing.brd"));         // no file: unbranded, silent
  EXPECT_EQ(BrandingForm, nullptr);
  EXPECT_EQ(Messages.Messages.size(), 1u);
}

TEST(MainPaths, BesideTheExecutable) {
  SavedEnvironment Saved{};
  SetCommandLineArgs({"/opt/corvelle/bin/CorvelleSynchronizer"});
  EXPECT_EQ(GetRootManagerPath(), "/opt/corvelle/bin/RootManager");
  EXPECT_EQ(LocateSchedulerBundle(), "/opt/corvelle/bin/Vespertask");
  // In a macOS bundle the help lies under Contents/Resources, a sibling of the MacOS folder. The
  // path is expected although no such bundle exists here.
  SetCommandLineArgs({"/Apps/C.app/Contents/MacOS/CorvelleSynchronizer"});
  EXPECT_EQ(GetHelpFilePath(), "/Apps/C.app/Contents/Resources/Help/Help.html");
}

// The help pages beside the program in a build tree, under the prefix's data
// folder once installed, and beside the program when neither is there.
TEST(MainPaths, HelpPagesOfABuildTreeAndOfAnInstalledProgram) {
  SavedEnvironment Saved{};
  testsupport::ScopedTempDir Temp;
  const std::string Installed = Temp.Sub("usr/share/CorvelleSynchronizer/Help/Help.html");
  SetCommandLineArgs({Temp.Sub("usr/bin/CorvelleSynchronizer")});
  EXPECT_EQ(GetHelpFilePath(), Temp.Sub("usr/bin/Help/Help.html"));
  // An empty file is enough, as the lookup goes by existence. A failed ASSERT inside the lambda
  // leaves the lambda, not the test.
  const auto Make = [](const std::string& File) {
    std::filesystem::create_directories(std::filesystem::path(File).parent_path());
    std::FILE* F = std::fopen(File.c_str(), "w");
    ASSERT_NE(F, nullptr);
    std::fclose(F);
  };
  Make(Installed);
  EXPECT_EQ(GetHelpFilePath(), Installed);
  // Both help files exist from here on, so this step shows that the one beside the program wins
  // over the installed one.
  Make(Temp.Sub("usr/bin/Help/Help.html"));
  EXPECT_EQ(GetHelpFilePath(), Temp.Sub("usr/bin/Help/Help.html"));
}

}  // namespace

namespace {

TEST(MainStopTimer, SendsEndTimerProcessOverTheSchedulersMainPipe) {
  PlainMainLoop Loop;
  SetMainThread(&Loop);
  TPipeServer Scheduler("Scheduler");
  Scheduler.SetPipeName(kSchedulerMainPipe);
  std::vector<std::string> Got;
  Scheduler.OnPipeMessage = [&](void*, TPipeId, const std::string& D) { Got.push_back(D); };
  Scheduler.SetActive(true);
  ASSERT_TRUE(Scheduler.Active());
  SetCommandLineArgs({"/x/CorvelleSynchronizer", "/STOPTIMER"});
  EXPECT_TRUE(HandleCommandLineBeforeWindow());
  // The message reaches the handler while this thread's loop is pumped, so the test pumps in 20 ms
  // slices until one arrives or five seconds have passed.
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Got.empty() && std::chrono::steady_clock::now() < End) Loop.ProcessPending(std::chrono::milliseconds(20));
  ASSERT_EQ(Got.size(), 1u);
  // The length is checked before the first byte is read, and that byte carries the command.
  ASSERT_EQ(Got[0].size(), kSchedulerRecordSize);
  EXPECT_EQ(Got[0][0], static_cast<char>(kSchedulerEndTimerProcess));
  Scheduler.SetActive(false);
  SetMainThread(nullptr);
}

}  // namespace
