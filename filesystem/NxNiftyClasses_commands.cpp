// RunExternalCommand: prefix scan, pseudo-commands, splitting the program
// from its parameters, the start through platform/Process, the wait loop,
// stopping an overdue process, the outcome lines and the delay; and the
// installed profile-run handler.
#include "filesystem/NxNiftyClasses_commands.h"

#include <signal.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include "filesystem/UiServices.h"
#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/Process.h"
#include "platform/WinErrors.h"

thread_local int64_t ExternalCommandExitCode = 0;

namespace {

std::mutex HandlerMutex;
TRunProfileCommandHandler ProfileHandler;  // guarded by HandlerMutex

using Clock = std::chrono::steady_clock;

// A stopped process gets this long after SIGTERM before SIGKILL.
constexpr int kStopGraceMs = 10000;

bool StartsWith(const std::string& Text, const char* Prefix) { return Text.rfind(Prefix, 0) == 0; }

bool AllDigits(const std::string& Text) {
  for (const char C : Text)
    if (C < '0' || C > '9') return false;
  return !Text.empty();
}

double SecondsSince(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// Today's weekday, 1 for Monday to 7 for Sunday.
char TodayDigit() { return WeekdayNumberText(NowLocal())[0]; }

// The prefixes found at the start of a command.
struct TPrefixes {
  bool NoTimeout = false;
  bool NoWait = false;
  int32_t DelaySeconds = 0;
};

enum class TScan { Ok, Empty, WrongDay };

// Removes the prefixes from Command; see RunExternalCommand.
TScan ScanPrefixes(std::string& Command, TPrefixes& Found) {
  for (;;) {
    bool Removed = true;
    if (Command[0] == '!') {
      Found.NoTimeout = true;
      Command.erase(0, 1);
    } else if (Command[0] == '#') {
      Found.NoWait = true;
      Command.erase(0, 1);
    } else if (Command[0] == '&') {
      Command.erase(0, 1);
    } else if (Command[0] == '[' && Command.find(']') != std::string::npos) {
      const size_t Close = Command.find(']');
      const std::string Days = Command.substr(1, Close - 1);
      Command.erase(0, Close + 1);
      if (Days.find(TodayDigit()) == std::string::npos) return TScan::WrongDay;
    } else if (Command[0] == '*' && Command.size() >= 5 && Command[4] == '*' && AllDigits(Command.substr(1, 3)) &&
               std::stoi(Command.substr(1, 3)) > 0) {
      Found.DelaySeconds = std::stoi(Command.substr(1, 3));
      Command.erase(0, 5);
    } else {
      Removed = false;
    }
    if (!Removed) return TScan::Ok;
    if (Command.empty()) return TScan::Empty;
  }
}

bool EndsWithProgramExtension(const std::string& Program) {
  if (Program.size() < 4) return false;
  std::string Ext = Program.substr(Program.size() - 4);
  for (char& C : Ext) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return Ext == ".EXE" || Ext == ".COM" || Ext == ".BAT" || Ext == ".CMD" || Ext == ".VBS";
}

bool NamesSomething(const std::string& Path) {
  PosixStat Info;
  return StatPath(Path, true, Info) == 0 || !FindProgramInPath(Path).empty();
}

// Separates the program from its parameters (the SplitParameters rule).
void SplitProgram(const std::string& Command, std::string& Program, std::string& Parameters) {
  Program.clear();
  Parameters.clear();
  if (Command[0] == '"') {
    const size_t Close = Command.find('"', 1);
    if (Close == std::string::npos) return;  // no program: the start fails
    Program = Command.substr(1, Close - 1);
    Parameters = TrimStr(Command.substr(Close + 1));
    return;
  }
  std::string Rest = Command;
  for (;;) {
    Rest = TrimStr(Rest);
    const size_t Blank = Rest.find(' ');
    Program += Rest.substr(0, Blank);
    Rest = Blank == std::string::npos ? std::string() : Rest.substr(Blank);
    if (TrimStr(Rest).empty() || NamesSomething(Program) || EndsWithProgramExtension(Program)) break;
    Program += ' ';
  }
  Parameters = TrimStr(Rest);
}

// Parameters split at blanks; double quotes group and are removed. No other
// character is special: no shell ever sees them.
std::vector<std::string> SplitArguments(const std::string& Text) {
  std::vector<std::string> Args;
  std::string Current;
  bool InQuotes = false, HaveArg = false;
  for (const char C : Text) {
    if (C == '"') {
      InQuotes = !InQuotes;
      HaveArg = true;
    } else if ((C == ' ' || C == '\t') && !InQuotes) {
      if (HaveArg) Args.push_back(Current);
      Current.clear();
      HaveArg = false;
    } else {
      Current += C;
      HaveArg = true;
    }
  }
  if (HaveArg) Args.push_back(Current);
  return Args;
}

// The argument vector for Program: an executable file with its parameters,
// anything else through xdg-open. Empty when Program names nothing.
std::vector<std::string> ArgumentVector(const std::string& Program, const std::string& Parameters) {
  if (Program.empty()) return {};
  if (IsExecutableFile(Program) || !FindProgramInPath(Program).empty()) {
    std::vector<std::string> Argv{Program};
    for (std::string& A : SplitArguments(Parameters)) Argv.push_back(std::move(A));
    return Argv;
  }
  PosixStat Info;
  if (StatPath(Program, true, Info) != 0) return {};
  return {"xdg-open", Program};
}

void LogLine(TTextLog* Log, const std::string& Text) {
  if (Log != nullptr) Log->WriteLn(Text);
}

void AddResult(TElWideStrings* Lines, const std::string& Text) {
  if (Lines != nullptr) Lines->Add(Utf8ToWide(Text));
}

std::string Text(const WideString& Translated) { return WideToUtf8(Translated); }

// SIGTERM, then SIGKILL when the process has not ended within the grace
// time; the outcome goes to Log.
void StopProcess(ChildProcess& Child, TTextLog* Log) {
  const std::string Id = std::to_string(Child.Pid());
  LogLine(Log, "Stopping external process with ID " + Id);
  if (Child.Signal(SIGTERM) == 0 && Child.Wait(kStopGraceMs)) {
    LogLine(Log, " Stopped external process with ID " + Id);
    return;
  }
  if (Child.Running() && Child.Signal(SIGKILL) == 0 && Child.Wait(kStopGraceMs)) {
    LogLine(Log,
            " Killed external process with ID " + Id + " after " + std::to_string(kStopGraceMs / 1000) + " seconds");
    return;
  }
  if (Child.Ended())
    LogLine(Log, " Stopped external process with ID " + Id);
  else
    LogLine(Log, " Could not stop external process with ID " + Id);
}

// The pause of a "*nnn*" prefix.
void Pause(int32_t Seconds, TFProgress* Progress) {
  if (Progress != nullptr) {
    Progress->StartProgress(Seconds * 10, true, true, true);
    Progress->SetCaptionW(u"Delay as specified");
    Progress->Skipped = false;
  }
  const auto Start = Clock::now();
  for (int32_t Tick = 1;; ++Tick) {
    if (Progress != nullptr) Progress->UpdateProgress(Progress->Position() + 1);
    DoProcessMessages();
    if (Progress != nullptr && Progress->Cancelled.load()) break;
    if (SecondsSince(Start) > Seconds) break;
    if (Tick % 10 == 0) ShowWaitingStatus(txtWaitingForExternal());
    if (Progress != nullptr && Progress->Skipped.load()) break;
    SleepMs(100);
  }
  if (Progress != nullptr) Progress->HideProgress(false);
}

}  // namespace

void SetRunProfileCommandHandler(TRunProfileCommandHandler Handler) {
  std::lock_guard<std::mutex> Lock(HandlerMutex);
  ProfileHandler = std::move(Handler);
}

TRunProfileCommandHandler RunProfileCommandHandler() {
  std::lock_guard<std::mutex> Lock(HandlerMutex);
  return ProfileHandler;
}

namespace {
thread_local int32_t ExternalCommandDepth = 0;
struct TExternalCommandScope {
  TExternalCommandScope() { ++ExternalCommandDepth; }
  ~TExternalCommandScope() { --ExternalCommandDepth; }
};
}  // namespace

bool ExecutingExternalCommand() { return ExternalCommandDepth > 0; }

bool RunExternalCommand(const std::string& Command, bool Unattended, int32_t TimeoutSeconds, bool ShowProgress,
                        bool SplitParameters, TTextLog* LogFile, bool ProgressCancelButton, TElWideStrings* ResultLines,
                        const TWaitingCallbackFunc& WaitCallback, bool FastPolling, bool StopWhenOverdue,
                        const std::vector<std::string>* ShellVariables) {
  std::string Cmd = Command;
  if (Cmd.empty()) return false;
  const TExternalCommandScope InCommand;
  TFProgress* Progress = ShowProgress ? UsableProgressWindow() : nullptr;

  TPrefixes Prefixes;
  if (ScanPrefixes(Cmd, Prefixes) != TScan::Ok) return false;

  if (StartsWith(Cmd, "HTTP GET ")) return HttpGetText(Cmd.substr(9), nullptr, false, "", "", "", 0, "", "");
  if (StartsWith(Cmd, "RUN PROFILE ")) {
    if (const TRunProfileCommandHandler Handler = RunProfileCommandHandler())
      return Handler(Utf8ToWide(Cmd.substr(12)));
  }

  std::string Program = Cmd, Parameters;
  std::vector<std::string> Argv;
  if (ShellVariables != nullptr) {
    Argv = {"/bin/sh", "-c", Cmd};
  } else {
    if (SplitParameters) SplitProgram(Cmd, Program, Parameters);
    Argv = ArgumentVector(Program, Parameters);
  }
  ChildProcess Child;
  const int StartErr =
      Argv.empty() ? ENOENT : (ShellVariables != nullptr ? Child.Start(Argv, *ShellVariables) : Child.Start(Argv));
  if (StartErr != 0) {
    const int64_t Code = ErrnoToWinError(StartErr);
    SetLastError(Code);
    const std::string Error = LastErrorText(true, Code);
    LogLine(LogFile, Text(txtErrorExecuting()) + " " + Cmd + "\r\n" + Error + "\r\n");
    AddResult(ResultLines, Text(txtErrorExecuting()) + " " + Cmd + ", " + Error);
    ExternalCommandExitCode = Code;
    return false;
  }

  bool Result = true;
  if (Prefixes.NoWait) {
    Child.Detach();
  } else {
    if (Progress != nullptr) {
      Progress->StartProgress(TimeoutSeconds * 10, ProgressCancelButton, true, true);
      Progress->SetCaptionW(txtWaitingForExternal());
    }
    const auto Start = Clock::now();
    const int TickMs = FastPolling ? 25 : 100;
    for (int32_t Tick = 1;; ++Tick) {
      // The tick's sleep ends early when the process ends.
      const bool Ended = Child.Wait(TickMs);
      DoProcessMessages();
      if (!Ended && !FastPolling && Tick % 10 != 0) continue;
      if (Ended) {
        ExternalCommandExitCode = Child.ExitStatus();
        break;
      }
      ExternalCommandExitCode = kStillActive;
      if (Progress != nullptr) Progress->UpdateProgress(Progress->Position() + 1);
      ShowWaitingStatus(txtWaitingForExternal());
      if (WaitCallback && !WaitCallback(Tick / 10)) {
        Result = false;
        break;
      }
      if (Progress != nullptr && Progress->Cancelled.load()) {
        Result = false;
        break;
      }
      if (!Prefixes.NoTimeout && SecondsSince(Start) > TimeoutSeconds) {
        Result = false;
        break;
      }
      if (Progress != nullptr && Progress->Skipped.load()) break;
    }

    if (StopWhenOverdue && ExternalCommandExitCode == kStillActive) {
      StopProcess(Child, LogFile);
    } else if (Progress != nullptr && (Progress->Cancelled.load() || Progress->Skipped.load())) {
      LogLine(LogFile, "\r\n" + Text(txtExecuted()) + ": " + Cmd + "\r\n");
      AddResult(ResultLines, Text(txtExecuted()) + ": " + Cmd);
    } else {
      Result = ExternalCommandExitCode == 0;
      if (Result) {
        LogLine(LogFile, "\r\n" + Text(txtExecutedSuccessfully()) + ": " + Cmd + "\r\n");
        AddResult(ResultLines, Text(txtExecutedSuccessfully()) + ": " + Cmd);
      } else if (ExternalCommandExitCode == kStillActive) {
        LogLine(LogFile, "\r\n" + Text(txtExecuted()) + " " + Cmd + "\r\n" + Text(txtStillRunning()) +
                             " (Timeout: " + std::to_string(TimeoutSeconds) + " sec).\r\n");
        AddResult(ResultLines, Text(txtExecuted()) + " " + Cmd + ", " + Text(txtStillRunning()));
        if (!Unattended) UserMessage("The external command is taking longer than expected: \r\n\r\n" + Cmd, false);
      } else {
        const std::string Status = "exit code " + std::to_string(ExternalCommandExitCode);
        LogLine(LogFile, "\r\n" + Text(txtExecuted()) + ": " + Cmd + ", " + Status + "\r\n");
        AddResult(ResultLines, Text(txtExecuted()) + ": " + Cmd + ", " + Status);
      }
    }
    if (Progress != nullptr) Progress->HideProgress(false);
    // A process still running keeps running; Child's end hands it to a reaper.
  }

  if (Prefixes.DelaySeconds > 0) Pause(Prefixes.DelaySeconds, Progress);
  return Result;
}
