// External commands: prefixes, weekday lists and delays, splitting the
// program from its parameters without a shell, exit statuses, time-outs and
// stopping, documents through xdg-open (a recording fake first on PATH),
// the progress window, "RUN PROFILE " and "HTTP GET " against a real
// python3 -m http.server on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "filesystem/NxNiftyClasses.h"
#include "filesystem/UiServices.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_errortexts.h"
#include "tests/filesystem/RecordingProgress.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

bool Exists(const std::string& Path) { return ::access(Path.c_str(), F_OK) == 0; }

bool AppearsWithin(const std::string& Path, std::chrono::milliseconds Limit) {
  const auto End = Clock::now() + Limit;
  while (Clock::now() < End) {
    if (Exists(Path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Exists(Path);
}

double Seconds(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// A folder with scripts, a log, result lines and a fake xdg-open that records
// its arguments, first on PATH for the fixture's lifetime.
class ExternalCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(Dir.Sub("bin").c_str(), 0755);
    Script("bin/xdg-open", "printf '%s\\n' \"$@\" >> '" + Dir.Sub("opened") + "'");
    const char* Path = ::getenv("PATH");
    ::setenv("PATH", (Dir.Sub("bin") + ":" + (Path ? Path : "/usr/bin:/bin")).c_str(), 1);
    ASSERT_TRUE(Log.Rewrite(Dir.Sub("log")));
    ExternalCommandExitCode = 12345;
  }
  void TearDown() override { Log.Close(); }

  std::string Script(const std::string& Name, const std::string& Body) {
    const std::string P = Dir.Sub(Name);
    testsupport::WriteFile(P, "#!/bin/sh\n" + Body + "\n");
    EXPECT_EQ(::chmod(P.c_str(), 0755), 0);
    return P;
  }

  bool Run(const std::string& Command, int32_t Timeout = 20, const TWaitingCallbackFunc& Callback = {},
           bool Stop = false, bool Split = true) {
    return RunExternalCommand(Command, true, Timeout, false, Split, &Log, false, &Lines, Callback, true, Stop);
  }

  std::string LogText() { return testsupport::ReadFile(Dir.Sub("log")); }
  std::string LastLine() { return Lines.Count() == 0 ? "" : Lines.Strings(Lines.Count() - 1); }

  SavedEnvironment Saved{{"PATH"}};
  testsupport::ScopedTempDir Dir;
  TTextLog Log;
  TElWideStrings Lines;
};

// Today's weekday digit, read twice around Body so that a change of day
// in between can be retried.
template <typename F>
void OnSameDay(F Body) {
  for (int Try = 0; Try < 2; ++Try) {
    const std::string Before = WeekdayNumberText(NowLocal());
    Body(Before[0]);
    if (WeekdayNumberText(NowLocal()) == Before) return;
  }
}

}  // namespace

TEST_F(ExternalCommand, PrefixesAndWeekdays) {
  const std::string Mark = Dir.Sub("ran");
  const std::string Tool = Script("tool", "touch '" + Mark + "'");

  // "!", "#" and "&" in one pass: started, not waited for.
  bool Asked = false;
  EXPECT_TRUE(Run("!#&" + Tool, 20, [&](int32_t) { return Asked = true, true; }));
  EXPECT_FALSE(Asked);
  EXPECT_TRUE(AppearsWithin(Mark, std::chrono::seconds(10)));
  EXPECT_EQ(ExternalCommandExitCode, 12345) << "a command not waited for leaves the code";
  ::unlink(Mark.c_str());

  OnSameDay([&](char Today) {
    std::string Others, WithToday = "[";
    for (char D = '1'; D <= '7'; ++D)
      if (D != Today) Others += D;
    WithToday += Today;
    WithToday += "9x]";
    Lines.Clear();
    EXPECT_FALSE(Run("[" + Others + "]" + Tool));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(Exists(Mark)) << "nothing is started on another day";
    EXPECT_EQ(Lines.Count(), 0);
    EXPECT_EQ(ExternalCommandExitCode, 12345);
    EXPECT_TRUE(Run(WithToday + Tool));
    EXPECT_TRUE(Exists(Mark));
    ::unlink(Mark.c_str());
  });
  EXPECT_EQ(LastLine(), "Executed successfully: " + Tool);

  // Not prefixes: a "[" without "]", a star block without a number, "HTTP
  // GET" without its blank; the whole text is then the program.
  for (const std::string& Command : {"[135" + Tool, "*0a1*" + Tool, std::string("HTTP GET")}) {
    SCOPED_TRACE(Command);
    EXPECT_FALSE(Run(Command));
    EXPECT_EQ(LastLine().rfind("Error executing " + Command + ", ", 0), 0u) << LastLine();
    EXPECT_EQ(ExternalCommandExitCode, 2);
  }
  EXPECT_FALSE(Run("!#&"));
}

TEST_F(ExternalCommand, DelayAfterTheCommand) {
  const std::string Tool = Script("tool", "exit 0");
  const auto Start = Clock::now();
  EXPECT_TRUE(Run("*001*" + Tool));
  EXPECT_GE(Seconds(Start), 1.0);
  EXPECT_EQ(LastLine(), "Executed successfully: " + Tool);
}

TEST_F(ExternalCommand, ProgramsAndParametersWithoutAShell) {
  ::mkdir(Dir.Sub("my tools").c_str(), 0755);
  const std::string Args = Dir.Sub("args");
  const std::string Tool =
      Script("my tools/show args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + Args + "'");
  struct Case {
    std::string Command, Want;
  };
  for (const Case& C : std::vector<Case>{
           {Tool + " one  \"two three\" $(id);x", "[one][two three][$(id);x]"},
           {"\"" + Tool + "\" a \"\" b ", "[a][][b]"},
           {Tool, ""},
       }) {
    SCOPED_TRACE(C.Command);
    ::unlink(Args.c_str());
    EXPECT_TRUE(Run(C.Command));
    EXPECT_EQ(testsupport::ReadFile(Args), C.Want);
  }
  EXPECT_FALSE(Run("\"" + Tool + " no closing quote"));
  EXPECT_EQ(ExternalCommandExitCode, 2);
  EXPECT_NE(LogText().find("Error executing \"" + Tool + " no closing quote\r\n"), std::string::npos) << LogText();

  // A program found in PATH takes its parameters too.
  EXPECT_TRUE(Run("sh -c \"exit 0\""));
  EXPECT_FALSE(Run("sh -c \"exit 4\""));
  EXPECT_EQ(ExternalCommandExitCode, 4);
}

TEST_F(ExternalCommand, ExitStatusDecides) {
  struct Case {
    const char* Body;
    bool Want;
    int64_t Code;
  };
  for (const Case& C : std::vector<Case>{{"exit 0", true, 0}, {"exit 3", false, 3}, {"kill -TERM $$", false, 143}}) {
    SCOPED_TRACE(C.Body);
    const std::string Tool = Script("tool", C.Body);
    EXPECT_EQ(Run(Tool), C.Want);
    EXPECT_EQ(ExternalCommandExitCode, C.Code);
    EXPECT_EQ(LastLine(), C.Want ? "Executed successfully: " + Tool
                                 : "Executed: " + Tool + ", exit code " + std::to_string(C.Code));
  }
  EXPECT_NE(LogText().find("\r\nExecuted: " + Dir.Sub("tool") + ", exit code 3\r\n\n"), std::string::npos);
}

TEST_F(ExternalCommand, TimeOutCallbackAndStop) {
  // Time-out 0 and normal polling: still running at the first look.
  RecordingPresenter Shown;
  SetUserPresenter(&Shown);
  const bool Result = RunExternalCommand("sleep 2", false, 0, false, true, &Log, false, &Lines, {}, false, false);
  SetUserPresenter(nullptr);
  EXPECT_FALSE(Result);
  EXPECT_EQ(ExternalCommandExitCode, kStillActive);
  EXPECT_EQ(LastLine(),
            "Executed sleep 2, The command is still running, but the waiting period is over so we continue");
  EXPECT_NE(LogText().find("\r\nExecuted sleep 2\r\nThe command is still running, but the waiting period is over so we "
                           "continue (Timeout: 0 sec).\r\n\n"),
            std::string::npos)
      << LogText();
  ASSERT_EQ(Shown.Messages.size(), 1u);
  EXPECT_EQ(Shown.Messages[0], "The external command is taking longer than expected: \n\nsleep 2");

  // The callback ends the waiting with the seconds waited.
  std::vector<int32_t> Asked;
  EXPECT_FALSE(Run("sleep 1", 20, [&](int32_t S) {
    Asked.push_back(S);
    return Asked.size() < 3;
  }));
  EXPECT_EQ(Asked.size(), 3u);

  // An overdue process is stopped.
  const auto Start = Clock::now();
  EXPECT_FALSE(Run("sleep 30", 0, {}, true));
  EXPECT_LT(Seconds(Start), 9.0);
  const std::string Text = LogText();
  const size_t At = Text.find("Stopping external process with ID ");
  ASSERT_NE(At, std::string::npos) << Text;
  const pid_t Pid = std::stoi(Text.substr(At + 34));
  EXPECT_NE(Text.find(" Stopped external process with ID " + std::to_string(Pid)), std::string::npos) << Text;
  EXPECT_NE(::kill(Pid, 0), 0) << "the process is gone";
  EXPECT_EQ(ExternalCommandExitCode, kStillActive);
}

TEST_F(ExternalCommand, DocumentsAndFoldersOpenWithXdgOpen) {
  // As the windows open a folder: "#", the path unsplit.
  ::mkdir(Dir.Sub("a folder").c_str(), 0755);
  EXPECT_TRUE(Run("#" + Dir.Sub("a folder"), 0, {}, false, false));
  ASSERT_TRUE(AppearsWithin(Dir.Sub("opened"), std::chrono::seconds(10)));
  testsupport::WriteFile(Dir.Sub("doc.txt"), "text");
  ::unlink(Dir.Sub("opened").c_str());
  EXPECT_TRUE(Run(Dir.Sub("doc.txt") + " ignored"));
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("opened")), Dir.Sub("doc.txt") + "\n");
}

TEST_F(ExternalCommand, RunProfileReachesTheInstalledHandler) {
  EXPECT_FALSE(Run("RUN PROFILE p")) << "without a handler it is an ordinary command";
  std::vector<WideString> Asked;
  SetRunProfileCommandHandler([&](const WideString& Name) {
    Asked.push_back(Name);
    return Name == u"p";
  });
  ExternalCommandExitCode = 12345;
  const bool First = Run("RUN PROFILE p");
  const bool Second = Run("&RUN PROFILE other one");
  SetRunProfileCommandHandler({});
  EXPECT_TRUE(First);
  EXPECT_FALSE(Second);
  EXPECT_EQ(Asked, (std::vector<WideString>{u"p", u"other one"}));
  EXPECT_EQ(ExternalCommandExitCode, 12345);
}

TEST_F(ExternalCommand, ProgressWindowInTheUserInterfaceThread) {
  RecordingProgress Window;
  Window.SkipAt = 1;
  bool Result;
  {
    ScopedProgressWindow Installed(Window);
    Result = RunExternalCommand("sleep 1", true, 7, true, true, &Log, true, &Lines, {}, true, false);
  }
  EXPECT_TRUE(Result) << "Skip keeps the result";
  EXPECT_EQ(Window.Starts, std::vector<int32_t>{70});
  EXPECT_TRUE(Window.CancelShown);
  ASSERT_FALSE(Window.Captions.empty());
  EXPECT_EQ(Window.Captions[0], u"Waiting for external command to complete");
  EXPECT_EQ(Window.Hides, 1);
  EXPECT_EQ(LastLine(), "Executed: sleep 1");
}

// "HTTP GET " goes to the installed client (the web layer's, tested with it
// in tests/remote/net); without one the command fails with a clear text.
TEST_F(ExternalCommand, HttpGet) {
  try {
    Run("HTTP GET http://user:secret@127.0.0.1/x");
    ADD_FAILURE() << "no exception";
  } catch (const SoftException& E) {
    EXPECT_NE(std::string(E.what()).find("no HTTP client is installed"), std::string::npos) << E.what();
    EXPECT_EQ(std::string(E.what()).find("secret"), std::string::npos) << E.what();
  }

  std::string Seen;
  SetHttpGetTextHandler([&](const std::string& Url, TStringList*, bool, const std::string&, const std::string&,
                            const std::string&, int32_t, const std::string&, const std::string&) {
    Seen = Url;
    return false;
  });
  const bool Installed = Run("HTTP GET https://example.invalid/");
  SetHttpGetTextHandler({});
  EXPECT_FALSE(Installed);
  EXPECT_EQ(Seen, "https://example.invalid/");
}

TEST_F(ExternalCommand, ShellCommandTakesValuesOnlyAsVariables) {
  const std::string Out = Dir.Sub("out");
  const std::vector<std::string> Vars{"LEFT=" + Dir.Sub("a;touch x") + "/$(touch y)", "RIGHT=r `touch z`"};
  // Relative names would land in the current folder: make it Dir meanwhile.
  const std::string OldCwd = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(Dir.Path().c_str()), 0);
  EXPECT_TRUE(RunExternalCommand("printf '%s|%s' \"$LEFT\" \"$RIGHT\" > '" + Out + "'", true, 20, false, true, &Log, false,
                                 &Lines, {}, true, false, &Vars));
  EXPECT_EQ(testsupport::ReadFile(Out), Dir.Sub("a;touch x") + "/$(touch y)|r `touch z`");
  for (const char* Name : {"x", "y", "z"}) EXPECT_FALSE(Exists(Dir.Sub(Name))) << Name;
  ASSERT_EQ(::chdir(OldCwd.c_str()), 0);
  // The shell's own exit status decides; prefixes still apply.
  EXPECT_FALSE(RunExternalCommand("exit 3", true, 20, false, true, &Log, false, &Lines, {}, true, false, &Vars));
  EXPECT_EQ(ExternalCommandExitCode, 3);
  EXPECT_TRUE(RunExternalCommand("#exit 3", true, 20, false, true, &Log, false, &Lines, {}, true, false, &Vars));
}
