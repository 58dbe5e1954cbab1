// The external tool manager: definitions read from the settings, the
// built-in rsync templates as argument vectors, placeholders filled word by
// word, batch time-outs, the tool's output (prompts, error numbers, listing
// lines) and runs of a small shell-script tool: answered prompts, the
// environment, a hung tool and its children stopped at the time-out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/ExternalToolManager.h"
#include "engine/profile/SyncProfileInfoClass.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "tests/support/TestSupport.h"

namespace {

using Words = std::vector<std::string>;

class ExternalTool : public ::testing::Test {
 protected:
  void SetUp() override {
    Store = std::make_unique<TNxSQLIniFile>(Utf8ToWide(Dir.Sub("settings.cfg")));
    ThreadSettingsStore = Store.get();
    MainSettingsStore = Store.get();
  }
  void TearDown() override {
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  void Define(const std::string& Name, const std::vector<std::string>& Fields) {
    std::string Value;
    for (size_t I = 0; I < Fields.size(); ++I) Value += (I ? "\xC3\x9F" : "") + Fields[I];
    WriteSettingsText(Name, Value, "ExternalCopyingTools");
  }
  std::string Script(const std::string& Name, const std::string& Body) {
    const std::string Path = Dir.Sub(Name);
    testsupport::WriteFile(Path, "#!/bin/sh\n" + Body);
    ::chmod(Path.c_str(), 0755);
    return Path;
  }
  testsupport::ScopedTempDir Dir;
  std::unique_ptr<TNxSQLIniFile> Store;
};

TEST_F(ExternalTool, TheDefinitionReaderTakesDefaultsAndMendsValues) {
  struct Case {
    std::vector<std::string> Fields;
    int64_t PerFile, Per100MB, MinSize;
    int32_t Verify, MaxFailures;
  } const Cases[] = {
      // A short record: every missing field takes its default.
      {{"cp $fromfilepath $tofolder"}, 10, 6000, 0, 0, 5},
      // SecondsPerFile 0 reads as 1, VerifyMode 5 as 0, MaxFailures 0 as 1.
      {{"a", "b", "", "", "100", "3", "2", "y", "", "", "", "", "", "", "", "", "", "", "", "7", "0", "0", "5"},
       1, 7, 100, 0, 1},
      // A minimum of 2 GiB reads back in full; a count beyond 32 bits takes its default.
      {{"a", "", "", "", "2147483648", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "4294967306", "", "1"},
       10, 6000, 2147483648, 1, 5}};
  for (const Case& C : Cases) {
    Define("tool", C.Fields);
    TExternalToolManager M(u"tool", nullptr, 0);
    EXPECT_EQ(M.SecondsPerFile, C.PerFile);
    EXPECT_EQ(M.SecondsPer100MB, C.Per100MB);
    EXPECT_EQ(M.MinFileSize, C.MinSize);
    EXPECT_EQ(M.VerifyMode, C.Verify);
    EXPECT_EQ(M.MaxFailures, C.MaxFailures);
  }
  EXPECT_TRUE(TExternalToolManager(u"tool", nullptr, 0).DefinitionApplies(true, int64_t{1} << 31));
  EXPECT_FALSE(TExternalToolManager(u"tool", nullptr, 0).DefinitionApplies(true, (int64_t{1} << 31) - 1))
      << "below the minimum of 2 GiB";
  EXPECT_FALSE(TExternalToolManager(u"tool", nullptr, 0).DefinitionApplies(false, int64_t{1} << 31))
      << "no right-to-left line";
  Define("sized", {"a", "b", "", "", "100"});
  TExternalToolManager Sized(u"sized", nullptr, 0);
  EXPECT_TRUE(Sized.DefinitionApplies(true, 100));
  EXPECT_FALSE(Sized.DefinitionApplies(true, 99));
  EXPECT_FALSE(TExternalToolManager(u"", nullptr, 0).DefinitionApplies(true, 1000));
}

// The built-in rsync's batch has as long as its files need, not a fixed
// 30 s: a batch still copying on a slow link is not stopped and failed.
TEST_F(ExternalTool, BuiltInRsyncBatchesHaveTheTimeTheirFilesNeed) {
  TExternalToolManager M(u"", nullptr, 0);
  for (const bool UseSsh : {true, false}) {
    M.MakeRsyncCommandLine(UseSsh, UseSsh ? "" : "pw");
    EXPECT_EQ(M.BatchTimeoutSeconds({}), 30);
    EXPECT_EQ(M.BatchTimeoutSeconds({int64_t{1} << 30}), 30 + 10 + 61440) << "one file of 1 GiB";
    EXPECT_EQ(M.BatchTimeoutSeconds(std::vector<int64_t>(1000, 4096)), 30 + 1000 * 10 + 234) << "1,000 small files";
  }
}

TEST_F(ExternalTool, BuiltInRsyncTemplatesAreArgumentVectors) {
  WriteSettingsText("RsyncPath", "/opt/my rsync/rsync", "Main");
  TExternalToolManager M(u"", nullptr, 0);
  M.PrivateKeyFile = "/keys/id x";
  M.Port = 2222;
  M.MakeRsyncCommandLine(true, {});
  M.KnownHostsFile = "/home/u/.ssh/known_hosts";
  M.MakeRsyncCommandLine(true, {});
  M.Vars = {"u", "127.0.0.1", "", "", "", ""};
  const std::vector<TToolFile> Files = {{"/l/dir/a b.txt", "sftp://h/base/dir/a b.txt", 5, false},
                                        {"/l/dir/x\"; touch pwned; \".txt", "", 5, true},
                                        {"/l/dir/c*.txt", "", 5, false}};
  const Words Base = {"/opt/my rsync/rsync", "-t", "--no-perms", "--no-owner", "--no-group", "-H", "--chmod=u+w,a+rX",
                      "-v", "-v", "--stats", "--progress",
                      "--rsh=ssh -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no -o BatchMode=yes "
                      "-o UserKnownHostsFile='/home/u/.ssh/known_hosts' -i '/keys/id x' -p 2222"};
  // The files not done go in a list file, NUL-separated below the source
  // folder, as they are.
  const Words Got = M.ExpandPlaceholders(Files, true, false, false);
  ASSERT_EQ(Got.size(), Base.size() + 7);
  const std::string ListWord = Got[Base.size() + 2];
  // Each file rsync deals with is reported in a line that starts with the
  // manager's own word, a random one of 16 hexadecimal digits.
  const std::string Report = Got[Base.size() + 3];
  ASSERT_EQ(Report.size(), 13u + 16u + 6u) << Report;
  EXPECT_EQ(Report.substr(0, 13), "--out-format=");
  EXPECT_EQ(Report.find_first_not_of("0123456789abcdef", 13), 29u) << Report;
  EXPECT_EQ(Report.substr(29), " %l %n");
  const Words Other =
      TExternalToolManager(u"rsync_ssh_internal", nullptr, 0).ExpandPlaceholders(Files, true, false, false);
  ASSERT_EQ(Other.size(), Got.size());
  EXPECT_NE(Other[Base.size() + 3], Report) << "another manager, another word";
  ASSERT_EQ(ListWord.rfind("--files-from=", 0), 0u) << ListWord;
  const std::string ListFile = ListWord.substr(13);
  EXPECT_EQ(testsupport::ReadFile(ListFile), std::string("a b.txt\0c*.txt\0", 15));
  struct stat St {};
  ASSERT_EQ(::stat(ListFile.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u) << "nobody else reads or changes the list";
  Words L2R = Base;
  L2R.insert(L2R.end(), {"--mkpath", "--from0", ListWord, Report, "--", "/l/dir/", "u@127.0.0.1:/base/dir/"});
  EXPECT_EQ(Got, L2R);
  // Below the profile's base folders the roots are the bases and the names
  // keep their folders.
  M.LeftBase = "/l";
  M.RightBase = "sftp://h/base/";
  const Words Rooted = M.ExpandPlaceholders(Files, true, false, false);
  ASSERT_EQ(Rooted.size(), Got.size());
  EXPECT_EQ(testsupport::ReadFile(Rooted[Base.size() + 2].substr(13)), std::string("dir/a b.txt\0dir/c*.txt\0", 23));
  EXPECT_NE(::access(ListFile.c_str(), F_OK), 0) << "a new command line replaces the list file";
  EXPECT_EQ(Words(Rooted.end() - 2, Rooted.end()), (Words{"/l/", "u@127.0.0.1:/base/"}));

  // The daemon: "::", the folder without its leading "/", the port option
  // and a socket that sends each small message at once.
  M.MakeRsyncCommandLine(false, "secret");
  // The listing: no verbose or statistics lines.
  const Words List = {"/opt/my rsync/rsync", "--no-motd", "--port=2222", "--sockopts=TCP_NODELAY", "-r",
                      "--list-only", "--", "u@127.0.0.1::mod/base/"};
  EXPECT_EQ(M.ExpandPlaceholders({{"rsync://u@127.0.0.1/mod/base/x", "", 0, false}}, false, true, false), List);
  // Every connection to the daemon (copy, listing, deletion) asks for it,
  // among the options, before the paths.
  const std::vector<TToolFile> Remote = {{"/l/dir/a", "rsync://u@127.0.0.1/mod/base/dir/a", 1, false}};
  for (const auto& [Listing, Deletion] : {std::pair{false, false}, {true, false}, {false, true}}) {
    const Words Line = M.ExpandPlaceholders(Remote, true, Listing, Deletion);
    const auto Option = std::find(Line.begin(), Line.end(), "--sockopts=TCP_NODELAY");
    EXPECT_LT(Option, std::find(Line.begin(), Line.end(), "--")) << Listing << Deletion;
  }
  // A bare name is found in PATH.
  WriteSettingsText("RsyncPath", "sh", "Main");
  TExternalToolManager Bare(u"rsync_direct_internal", nullptr, 0);
  EXPECT_EQ(Bare.RsyncPath.substr(Bare.RsyncPath.rfind('/')), "/sh");
  EXPECT_EQ(::access(Bare.RsyncPath.c_str(), X_OK), 0) << Bare.RsyncPath;
  const Words Env = M.ToolEnvironment();
  EXPECT_NE(std::find(Env.begin(), Env.end(), "RSYNC_PASSWORD=secret"), Env.end());
  for (const std::string& W : M.ExpandPlaceholders(Files, true, false, false))
    EXPECT_EQ(W.find("secret"), std::string::npos) << "the password is never an argument";
}

// An upload to a daemon names its files as arguments, each below the source
// root after a "/./" that -R cuts at, with the options a list implies: no
// list file. A batch whose names would take more than half the argument
// space, and every download, keep the list file.
TEST_F(ExternalTool, ADaemonUploadNamesItsFilesAsArgumentsWhileTheyFit) {
  WriteSettingsText("RsyncPath", "/usr/bin/rsync", "Main");
  TExternalToolManager M(u"", nullptr, 0);
  M.MakeRsyncCommandLine(false, "pw");
  M.Vars = {"u", "127.0.0.1", "", "", "", ""};
  M.LeftBase = "/l";
  M.RightBase = "rsync://u@127.0.0.1/mod/base/";
  const std::vector<TToolFile> Files = {{"/l/dir/a b.txt", "rsync://u@127.0.0.1/mod/base/dir/a b.txt", 5, false},
                                        {"/l/dir/done.txt", "rsync://u@127.0.0.1/mod/base/dir/done.txt", 5, true},
                                        {"/l/-rf", "rsync://u@127.0.0.1/mod/base/-rf", 5, false},
                                        {"/l/dir/c*\n.txt", "rsync://u@127.0.0.1/mod/base/dir/c*\n.txt", 5, false}};
  const Words Got = M.ExpandPlaceholders(Files, true, false, false);
  const auto Has = [](const Words& W, const std::string& Word) { return std::find(W.begin(), W.end(), Word) != W.end(); };
  EXPECT_TRUE(Has(Got, "-R") && Has(Got, "-d"));
  for (const Words::value_type& W : Got) EXPECT_EQ(W.rfind("--files-from=", 0), std::string::npos) << W;
  EXPECT_FALSE(Has(Got, "--from0"));
  const auto Paths = std::find(Got.begin(), Got.end(), "--");
  ASSERT_NE(Paths, Got.end());
  EXPECT_EQ(Words(Paths + 1, Got.end()),
            (Words{"/l/./dir/a b.txt", "/l/./-rf", "/l/./dir/c*\n.txt", "u@127.0.0.1::mod/base/"}));

  // Names that would take more than 1 MiB: the list file.
  std::vector<TToolFile> Many;
  const std::string Long(200, 'n');
  for (int I = 0; I < 6000; ++I) {
    const std::string Name = Long + std::to_string(I);
    Many.push_back({"/l/" + Name, "rsync://u@127.0.0.1/mod/base/" + Name, 1, false});
  }
  const Words Listed = M.ExpandPlaceholders(Many, true, false, false);
  EXPECT_TRUE(Has(Listed, "--from0"));
  EXPECT_FALSE(Has(Listed, "-R"));
  EXPECT_EQ(Listed.size(), Got.size() - 3 + 1) << "the root folder in place of the names";

  // A download from the daemon: its names go in the list file.
  M.LeftBase = "/back";
  const Words Down = M.ExpandPlaceholders({{"rsync://u@127.0.0.1/mod/base/x", "/back/x", 1, false}}, false, false, false);
  EXPECT_TRUE(Has(Down, "--from0"));
  EXPECT_FALSE(Has(Down, "-R"));
}

TEST_F(ExternalTool, UserTemplatesFillWholeWords) {
  Define("t", {"tool -o \"$tofolder\" $fromfilepath(--file) $fromfilename $tofilename=$tofilename \"$var1 x\""});
  TExternalToolManager M(u"t", nullptr, 0);
  M.Vars[0] = "v 1";
  const std::vector<TToolFile> Files = {{"/a/one two", "/b/target name", 0, false},
                                        {"/a/skip", "", 0, true},
                                        {"/a/$(x)", "", 0, false}};
  EXPECT_EQ(M.ExpandPlaceholders(Files, true, false, false),
            (Words{"tool", "-o", "/b/", "--file", "/a/one two", "--file", "/a/$(x)", "one two", "$(x)",
                   "target name=target name", "v 1 x"}));
  EXPECT_TRUE(M.L2RNamesTarget);
  // A "(" without ")" is no option: the word is filled in place.
  Define("u", {"tool $fromfilename(--x"});
  EXPECT_EQ(TExternalToolManager(u"u", nullptr, 0).ExpandPlaceholders(Files, true, false, false),
            (Words{"tool", "one two $(x)(--x"}));
}

TEST_F(ExternalTool, TimeOutsAndOutput) {
  Define("t", {"x", "", "Password:", "pw", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "6000", "10"});
  TExternalToolManager M(u"t", nullptr, 0);
  EXPECT_EQ(M.BatchTimeoutSeconds({52428800, 52428800}), 6050);
  EXPECT_EQ(M.BatchTimeoutSeconds({50000000, 50000000}), 5772);
  // A prompt split over two reads gets one reply; a line that goes on after
  // the prompt text gets none.
  EXPECT_EQ(M.HandleToolOutput("connecting\r\nPass"), "");
  EXPECT_EQ(M.HandleToolOutput("word:"), "pw\r\n");
  EXPECT_EQ(M.HandleToolOutput("Password: not a prompt\n"), "");
  struct Case {
    const char* Text;
    int64_t Code;
  } const Codes[] = {{"rsync: change_dir \"/x\" failed: No such file or directory (2)\n", 2},
                     {"rsync: connection failed: refused\n", 22},
                     {"sent 10 bytes\n", 0}};
  for (const Case& C : Codes) {
    M.ToolErrorCode = 0;
    M.PendingLine.clear();
    (void)M.HandleToolOutput(C.Text);
    EXPECT_EQ(M.ToolErrorCode, C.Code) << C.Text;
  }
  // A listing: the lines between "file list" and the totals. In the run
  // log each line goes out whole: a line written between two reads of the
  // tool's output stands on a line of its own.
  const std::string LogPath = Dir.Sub("listing.log");
  ASSERT_TRUE(RunLog().Rewrite(LogPath));
  RunLogOpen() = true;
  M.ListingRequested = true;
  (void)M.HandleToolOutput("receiving incremental file list\ndrwxr-xr-x          4,096 2026/12/18 07:00:00 .\n-rw-r");
  (void)RunLog().WriteLn("another line");
  (void)M.HandleToolOutput("--r--              5 2026/12/18 07:00:01 a b.txt\ntotal: matches=0\n");
  RunLogOpen() = false;
  (void)RunLog().Close();
  EXPECT_EQ(testsupport::ReadFile(LogPath),
            "receiving incremental file list\ndrwxr-xr-x          4,096 2026/12/18 07:00:00 .\nanother line\n"
            "-rw-r--r--              5 2026/12/18 07:00:01 a b.txt\ntotal: matches=0\n");
  EXPECT_EQ(M.ListingLines, (Words{"drwxr-xr-x          4,096 2026/12/18 07:00:00 .",
                                   "-rw-r--r--              5 2026/12/18 07:00:01 a b.txt"}));
  TExternalToolManager Missing(u"t", nullptr, 0);
  Missing.ListingRequested = true;
  (void)Missing.HandleToolOutput("rsync: [sender] change_dir \"/gone\" (in root) failed: No such file or directory (2)\n");
  EXPECT_TRUE(Missing.FolderNotFound);
  EXPECT_TRUE(Missing.ListingLines.empty());
}

// A tool that asks for its password on its terminal gets the reply typed
// in; its environment holds the definition's variables and PATH addition.
TEST_F(ExternalTool, AToolIsAnsweredAndSeesItsEnvironment) {
  const std::string Out = Dir.Sub("out.txt");
  const std::string Tool = Script("ask.sh", "printf 'Password:'\nread P\necho \"$P|$MYVAR|$PATH\" > \"$1\"\n");
  Define("t", {"x", "", "Password:", "\"s3 cret\"", "", "", "", "", "", "", "", "", "", "", "", "/opt/extra",
               "\"MYVAR=a b\""});
  TExternalToolManager M(u"t", nullptr, 0);
  EXPECT_EQ(M.RunTool({Tool, Out}, 20), 0);
  const std::string Got = testsupport::ReadFile(Out);
  EXPECT_EQ(Got.substr(0, Got.find('|', Got.find('|') + 1)), "s3 cret|a b");
  EXPECT_EQ(Got.substr(Got.rfind('|') + 1, 11), "/opt/extra:");
  EXPECT_EQ(std::getenv("MYVAR"), nullptr) << "nothing is set in this process";
}

// A hung tool is stopped at its time-out with everything it started; a
// missing program and a failing one give their results.
TEST_F(ExternalTool, AHungToolAndItsChildrenAreStopped) {
  const std::string Pids = Dir.Sub("pids");
  const std::string Tool = Script("hang.sh", "trap '' TERM\nsleep 300 &\necho $! > \"$1\"\nsleep 300\n");
  Define("t", {"x"});
  TExternalToolManager M(u"t", nullptr, 0);
  M.KillGraceMs = 500;
  EXPECT_EQ(M.RunTool({Tool, Pids}, 1), 1);
  const pid_t Child = static_cast<pid_t>(std::stol("0" + testsupport::ReadFile(Pids)));
  ASSERT_GT(Child, 0);
  // The child is gone (reaped by init once killed).
  for (int I = 0; I < 200 && ::kill(Child, 0) == 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string State;
  if (::kill(Child, 0) == 0) State = testsupport::ReadFile("/proc/" + std::to_string(Child) + "/stat");
  EXPECT_TRUE(State.empty() || State.find(") Z") != std::string::npos) << "a child survived: " << State;

  EXPECT_EQ(M.RunTool({Script("fail.sh", "echo 'copy failed: disk full (28)'\nexit 3\n")}, 10), 28);
  M.ToolErrorCode = 0;
  EXPECT_EQ(M.RunTool({Script("exit.sh", "exit 4\n")}, 10), 4);
  EXPECT_EQ(M.RunTool({Dir.Sub("missing")}, 10), 1);
}

// rsync's listing lines: digit groups, "\#ooo" escapes, links, and names
// that must not be used.
TEST_F(ExternalTool, RsyncListingLinesAreReadAndUnsafeNamesRefused) {
  struct Case {
    const char* Line;
    bool Parsed, Unsafe, Folder;
    const char* Name;
    int64_t Size;
  } const Cases[] = {
      {"-rw-r--r--        300,000 2026/12/18 07:00:01 sub/a b.txt", true, false, false, "sub/a b.txt", 300000},
      {"-rw-r--r--              5 2026/12/18 07:00:01 x\\#012y\\#342\\#202\\#254", true, false, false,
       "x\ny\xE2\x82\xAC", 5},
      {"drwxr-xr-x          4.096 2026/12/18 07:00:00 sub", true, false, true, "sub", 4096},
      {"lrwxrwxrwx              4 2026/12/18 07:00:00 l -> target", true, false, false, "l", 4},
      {"-rw-r--r--              5 2026/12/18 07:00:01 \\#134#999 tail", true, false, false, "\\#999 tail", 5},
      {"-rw-r--r--              1 2026/12/18 07:00:01 ../up", true, true, false, "../up", 1},
      {"-rw-r--r--              1 2026/12/18 07:00:01 a/../../up", true, true, false, "", 1},
      {"-rw-r--r--              1 2026/12/18 07:00:01 nul\\#000", true, true, false, "", 1},
      {"-rw-r--r--              1 2026/13/18 07:00:01 bad month", false, false, false, "", 0},
      {"sent 10 bytes  received 20 bytes", false, false, false, "", 0},
      {"-rw-r--r--             1x 2026/12/18 07:00:01 n", false, false, false, "", 0}};
  for (const Case& C : Cases) {
    TRsyncListEntry E;
    bool Unsafe = false;
    ASSERT_EQ(ParseRsyncListLine(C.Line, E, Unsafe), C.Parsed) << C.Line;
    if (!C.Parsed) continue;
    EXPECT_EQ(Unsafe, C.Unsafe) << C.Line;
    if (C.Unsafe) continue;
    EXPECT_EQ(E.Name, C.Name);
    EXPECT_EQ(E.Size, C.Size);
    EXPECT_EQ(E.Folder, C.Folder);
  }
  TRsyncListEntry E;
  bool Unsafe = false;
  ASSERT_TRUE(ParseRsyncListLine("-rw-r--r--              5 1970/01/02 00:00:10 t", E, Unsafe));
  EXPECT_EQ(E.ModTime, 86410) << "listing times are UTC";
}

// The daemon connection command: rsync replaces "%%" and "%H" in it and
// runs it with the shell, and the relay gets the host and port as they are,
// whatever they hold (quotes, blanks, "%", shell syntax).
TEST_F(ExternalTool, TheDaemonConnectionCommandGivesTheRelayItsWordsUnchanged) {
  const std::string Relay = Script("re'lay %H.sh", "printf '[%s]' \"$@\"\n");
  for (const std::string Host : {"127.0.0.1", "[::1]", "h'o st", "x%Hy%%", "$(touch pwned)`id`;"}) {
    const std::string Command = RsyncConnectCommand(Relay, Host, "873");
    // rsync's own substitution before the shell.
    std::string Given;
    for (size_t I = 0; I < Command.size(); ++I) {
      if (Command[I] == '%' && I + 1 < Command.size() && (Command[I + 1] == '%' || Command[I + 1] == 'H')) {
        Given += Command[I + 1] == '%' ? "%" : "SUBSTITUTED";
        ++I;
      } else {
        Given += Command[I];
      }
    }
    std::string Out;
    if (FILE* P = ::popen(("cd '" + Dir.Path() + "' && sh -c " + ShellQuoteWord(Given)).c_str(), "r")) {
      char Buffer[512];
      for (size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, P)) > 0;) Out.append(Buffer, N);
      EXPECT_EQ(::pclose(P), 0) << Given;
    }
    EXPECT_EQ(Out, "[" + Host + "][873]") << Given;
  }
  EXPECT_NE(::access(Dir.Sub("pwned").c_str(), F_OK), 0);
}

// Batches of a tool that copies only some files: the caller's own file
// gives 13, an earlier one sets OthersFailed; a wrong-sized target is
// deleted; five files of one folder go in one run, a sixth for another
// folder runs them first.
TEST_F(ExternalTool, BatchesAreVerifiedAndFailedCopiesReported) {
  const std::string Calls = Dir.Sub("calls");
  // Copies each file named on its line into the target folder ($1), except
  // names holding "skip"; "short" ones are copied with a byte missing.
  const std::string Tool = Script(
      "copy.sh", "echo \"$#\" >> '" + Calls + "'\nT=\"$1\"; shift\nfor F; do case \"$F\" in\n"
                 "*skip*) ;;\n*short*) head -c 1 \"$F\" > \"$T/$(basename \"$F\")\" ;;\n"
                 "*) cp \"$F\" \"$T/\" ;;\nesac; done\n");
  Define("t", {"\"" + Tool + "\" $tofolder $fromfilepath", "", "", "", "", "5", "2"});
  ::mkdir(Dir.Sub("src").c_str(), 0755);
  ::mkdir(Dir.Sub("dst").c_str(), 0755);
  ::mkdir(Dir.Sub("dst2").c_str(), 0755);
  const auto Source = [&](const std::string& Name) {
    testsupport::WriteFile(Dir.Sub("src/" + Name), "data of " + Name);
    return Dir.Sub("src/" + Name);
  };
  {
    TExternalToolManager M(u"t", nullptr, 0);
    M.VerifyPauseMs = 1;
    bool Others = false;
    for (const char* N : {"a", "b", "c", "d"}) {
      std::string S = Source(N);
      EXPECT_EQ(M.CopyFiles(S, Dir.Sub(std::string("dst/") + N), true, false, false, -1, nullptr, Others), 0);
    }
    EXPECT_EQ(::access(Dir.Sub("dst/a").c_str(), F_OK), -1) << "only queued";
    std::string S = Source("e");
    EXPECT_EQ(M.CopyFiles(S, Dir.Sub("dst/e"), true, false, false, -1, nullptr, Others), 0);
    EXPECT_EQ(testsupport::ReadFile(Calls), "6\n") << "one run with five files";
    for (const char* N : {"a", "b", "c", "d", "e"})
      EXPECT_EQ(testsupport::ReadFile(Dir.Sub(std::string("dst/") + N)), std::string("data of ") + N);
    S = Source("f");
    EXPECT_EQ(M.CopyFiles(S, Dir.Sub("dst2/f"), true, false, false, -1, nullptr, Others), 0);
    S = Source("skip-g");
    EXPECT_EQ(M.CopyFiles(S, Dir.Sub("dst/skip-g"), true, false, false, -1, nullptr, Others), 0);
    EXPECT_EQ(testsupport::ReadFile(Dir.Sub("dst2/f")), "data of f") << "another folder runs the queue first";
    EXPECT_FALSE(Others);
    // Two of three copied (skip-g, h, skip-i): the caller's own last file
    // fails with 13 after the two attempts.
    testsupport::WriteFile(Calls, "");
    S = Source("h");
    EXPECT_EQ(M.CopyFiles(S, Dir.Sub("dst/h"), true, false, false, -1, nullptr, Others), 0);
    S = Source("skip-i");
    EXPECT_EQ(M.CopyFiles(S, Dir.Sub("dst/skip-i"), true, true, false, -1, nullptr, Others), 13);
    EXPECT_EQ(testsupport::ReadFile(Calls), "4\n3\n") << "Attempts 2, the second with the files not yet copied";
    EXPECT_EQ(testsupport::ReadFile(Dir.Sub("dst/h")), "data of h");
    EXPECT_FALSE(Others) << "files without a compared item take back no counters";
    // An earlier file fails: OthersFailed, and a short copy is deleted.
    S = Source("short-j");
    EXPECT_EQ(M.CopyFiles(S, Dir.Sub("dst/short-j"), true, false, false, -1, nullptr, Others), 0);
    S = Source("k");
    EXPECT_EQ(M.CopyFiles(S, Dir.Sub("dst/k"), true, true, false, -1, nullptr, Others), 0);
    EXPECT_EQ(::access(Dir.Sub("dst/short-j").c_str(), F_OK), -1) << "the invalid target was deleted";
    EXPECT_GE(M.FailedTransfers, 3);
  }
}

// A batch's lines (the tool's output, the verification of each file, the
// deletion of a short copy) are in the run log's file, in order, as soon as
// the batch returns, though the log gathers them to write them at once.
TEST_F(ExternalTool, ABatchsLogLinesReachTheFileInOrder) {
  const std::string Tool = Script("log.sh", "echo \"copying $# files\"\nprintf 'half a line\\r\\n'\nT=\"$1\"; shift\n"
                                           "for F; do case \"$F\" in\n*short*) head -c 1 \"$F\" > \"$T/$(basename \"$F\")\" ;;\n"
                                           "*) cp \"$F\" \"$T/\" ;;\nesac; done\n");
  Define("t", {"\"" + Tool + "\" $tofolder $fromfilepath", "", "", "", "", "5", "1"});
  ::mkdir(Dir.Sub("src").c_str(), 0755);
  ::mkdir(Dir.Sub("dst").c_str(), 0755);
  const std::string LogPath = Dir.Sub("run.log");
  ASSERT_TRUE(RunLog().Rewrite(LogPath));
  RunLogOpen() = true;
  struct TCloseLog {
    ~TCloseLog() {
      RunLogOpen() = false;
      (void)RunLog().Close();
    }
  } CloseLog;
  TExternalToolManager M(u"t", nullptr, 0);
  M.VerifyPauseMs = 1;
  bool Others = false;
  for (const char* N : {"a", "short-b", "c"}) {
    testsupport::WriteFile(Dir.Sub(std::string("src/") + N), "data of " + std::string(N));
    std::string S = Dir.Sub(std::string("src/") + N);
    (void)M.CopyFiles(S, Dir.Sub(std::string("dst/") + N), true, std::string(N) == "c", false, -1, nullptr, Others);
  }
  const std::string Log = testsupport::ReadFile(LogPath);
  size_t At = 0;
  const std::vector<std::string> Lines = {
      "copying 4 files\n",
      "half a line\n",
      "Destination file size verified (9 Bytes): " + Dir.Sub("dst/a") + "\n",
      "Destination file verification failed for " + Dir.Sub("dst/short-b") + "\n",
      "Invalid destination file has been deleted.\n",
      "Destination file size verified (9 Bytes): " + Dir.Sub("dst/c") + "\n"};
  for (const std::string& Line : Lines) {
    const size_t Found = Log.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << "missing or out of order: " << Line << "in:\n" << Log;
    At = Found + Line.size();
  }
}

// The time-out of a batch grows with its files; a hung tool is stopped at
// it and its files fail.
TEST_F(ExternalTool, ABatchTimesOutByItsSizes) {
  Define("t", {"x"});
  TExternalToolManager M(u"t", nullptr, 0);
  EXPECT_EQ(M.BatchTimeoutSeconds({52428800, 52428800}), 6050);
  EXPECT_EQ(M.BatchTimeoutSeconds({50000000, 50000000}), 5772);
  const std::string Pids = Dir.Sub("pids");
  const std::string Tool = Script("hang.sh", "sleep 300 &\necho $! > '" + Pids + "'\nsleep 300\n");
  Define("hang", {"\"" + Tool + "\" $fromfilepath", "", "", "", "", "1", "1", "", "", "", "", "", "", "", "", "", "",
                  "", "", "1", "1"});
  TExternalToolManager H(u"hang", nullptr, 0);
  H.KillGraceMs = 200;
  H.VerifyPauseMs = 1;
  // SecondsPerFile scales the time-out down to 1 s for this small file.
  H.SecondsPerFile = -29;
  testsupport::WriteFile(Dir.Sub("big"), "x");
  std::string S = Dir.Sub("big");
  bool Others = false;
  EXPECT_EQ(H.CopyFiles(S, Dir.Sub("never/big"), true, true, false, -1, nullptr, Others), 13);
  EXPECT_EQ(H.LastBatchTimeout, 1);
  const pid_t Child = static_cast<pid_t>(std::stol("0" + testsupport::ReadFile(Pids)));
  ASSERT_GT(Child, 0);
  for (int I = 0; I < 200 && ::kill(Child, 0) == 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string State;
  if (::kill(Child, 0) == 0) State = testsupport::ReadFile("/proc/" + std::to_string(Child) + "/stat");
  EXPECT_TRUE(State.empty() || State.find(") Z") != std::string::npos) << "a child survived: " << State;
}

}  // namespace
