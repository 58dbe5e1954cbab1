// The finishing steps of a run (DoSomeFinishingThings): the run log put on
// disk, the after-run command with its condition prefixes, the run log
// summary, the "Not started" result of a run that never
// started and the final status line; the closing of the run log; and the
// retry-mode rule of the notification e-mail.
#include <cmath>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxNiftyClasses_commands.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"

namespace {

// A time-out of the after-run command: the command is stopped (SIGTERM,
// then SIGKILL) rather than left running after the run.
constexpr int32_t kAfterCommandTimeout = 120;

// Quotient is a whole power of two (1, 2, 4, ...).
bool IsPowerOfTwo(double Quotient) {
  if (!(Quotient >= 1)) return false;
  const double Log = std::log2(Quotient);
  return Log == std::floor(Log);
}

}  // namespace

bool EmailDueForAttempt(int32_t Mode, int32_t N) {
  switch (Mode) {
    case 2: return false;
    case 3: return N % 2 == 1;
    case 4: return N % 2 == 0;
    case 5: return N == 1;
    case 6: return N == 2;
    case 7: return N == 3;
    case 8: return N == 5;
    case 9: return N == 10;
    case 10: return N == 1 || (N >= 4 && IsPowerOfTwo(N));
    case 11: return N == 2 || (N >= 5 && IsPowerOfTwo(N / 5.0));
    case 12: return N == 3 || (N >= 8 && IsPowerOfTwo(N));
    case 13: return N >= 5 && IsPowerOfTwo(N / 5.0);
    case 14: return N == 10 || (N >= 25 && IsPowerOfTwo(N / 25.0));
    default: return true;  // 1, below 1 and above 14: every attempt
  }
}

bool DecideEmailSend(const std::vector<TEmailAttempt>& Attempts, bool NoEmailIfRerunSucceeds) {
  bool AllOk = true;
  bool Send = false;
  for (const TEmailAttempt& A : Attempts) {
    if (A.AttemptNumber == 1)
      AllOk = true;
    else if (!A.Rerun)
      AllOk = false;
    if (NoEmailIfRerunSucceeds && (A.AttemptNumber == 1 || (A.Rerun && AllOk))) Send = false;
    if (A.EmailDue && !A.EmailSent) Send = true;
  }
  return Send;
}

bool tSyncProfileRun::ExecuteAfterCommand(const WideString& ACommand) {
  WideString Command = ACommand;
  if (LeftDisplayPath.empty())
    LeftDisplayPath = RunLeftPath.empty() ? ExpandVariables(LeftPath, false, RunStartTime) : RunLeftPath;
  if (RightDisplayPath.empty())
    RightDisplayPath = RunRightPath.empty() ? ExpandVariables(RightPath, false, RunStartTime) : RunRightPath;
  const bool Problems = RunHadProblems();
  // The values reach the shell only as variables: a result text or a path
  // that holds shell syntax ("$(...)", ";") stays text. "$MSG" is the
  // result text itself (the shell's quoting, "$MSG", keeps it one word).
  const std::vector<std::string> Variables{
      "LEFT=" + WideToUtf8(DisplayPath(LeftDisplayPath, false)),
      "RIGHT=" + WideToUtf8(DisplayPath(RightDisplayPath, false)),
      "LOGFILE=" + (RunLogOpen() ? RunLog().Path() : std::string()),
      std::string("RESULT=") + (Problems ? "BAD" : "GOOD"),
      "MSG=" + WideToUtf8(LastRunResult)};
  bool Run = true;
  const WideString Head = Command.substr(0, 3);
  if (TimeWindow.Enabled && Head.find(u'&') != WideString::npos) Run = !IsOutOfTimeWindow(false);
  if (const size_t At = Head.find(u'-'); At != WideString::npos) {
    Command.erase(At, 1);
    Run = Problems;
  }
  if (const size_t At = Command.substr(0, 3).find(u"++"); At != WideString::npos) {
    Command.erase(At, 2);
    Run = ActionSucceeded && !Problems && LastRunResult != u"Nothing to be done";
  } else if (const size_t At = Command.substr(0, 3).find(u'+'); At != WideString::npos) {
    Command.erase(At, 1);
    Run = ActionSucceeded && !Problems;
  }
  if (!Run) return false;
  SetCheckPoint(CutUtf8("RunCMDA:" + WideToUtf8(Command), 255));
  try {
    TTextLog* Log = RunLogOpen() ? &RunLog() : nullptr;
    (void)RunExternalCommand(WideToUtf8(Command), Unattended, kAfterCommandTimeout, !ThreadRunnerMode(), true, Log,
                             true, CommandOutput.get(), [this](int32_t S) { return ExternalCommandWaitCallback(S); }, false,
                             true, &Variables);
  } catch (const std::exception& E) {
    // The command's own outcome never changes the run's result.
    if (RunLogOpen()) (void)RunLog().WriteLn(std::string("Exception running \"after\" script: ") + E.what());
  }
  return true;
}

void tSyncProfileRun::RunAfterCommands() {
  const WideString Command = TrimWideStr(ExecuteAfter);
  if (Command.empty()) return;
  static const WideString Separator = u" :: ";
  const size_t First = Command.find(Separator);
  if (First == WideString::npos) {
    (void)ExecuteAfterCommand(Command);
    return;
  }
  if (ExecuteAfterCommand(Command.substr(0, First))) return;
  const WideString Rest = Command.substr(First + Separator.size());
  const size_t Second = Rest.find(Separator);
  if (Second == WideString::npos) {
    (void)ExecuteAfterCommand(Rest);
    return;
  }
  if (ExecuteAfterCommand(Rest.substr(0, Second))) return;
  (void)ExecuteAfterCommand(Rest.substr(Second + Separator.size()));
}

bool tSyncProfileRun::ShutDownAfterThisRun() const {
  if (RunScheduledArg_) return ShutDownWhenRunViaScheduler;
  return Unattended ? ShutDownWhenRunUnattended : ShutDownWhenRunAttended;
}

void tSyncProfileRun::DoSomeFinishingThings(bool ShowResult) {
  if (VerifyStatistics && !StatisticsVerified && !VerifyingStatistics && !Canceled && !UsesMonitorChanges)
    ShowResult = false;
  if (NextPartStartPath.empty()) {
    if (!FinishingDone) {
      SetCheckPoint("DoSomeFinishingThings");
      if (RunStarted) {
        SetCheckPoint("DSFT1");
        if (LastRun == 0 && !UsesMonitorChanges) LastRun = RunStartTime;
        // Everything written so far goes to disk before later steps run.
        if (RunLogOpen() && RunLog().IsOpen() && !RunLog().IsBound()) CommitLogToDisk();
        SetCheckPoint("DSFT2");
        RunAfterCommands();
        SetCheckPoint("DSFT3");
        (void)DisconnectNetworkDrive(Connection1);
        (void)DisconnectNetworkDrive(Connection2);
        SetCheckPoint("DSFT5");
        WriteRunLogSummary(ActionSucceeded);
        HostRunSummaryWritten();
        SetCheckPoint("DSFT6");
        if (!ResultTextSet && NotStartedReason.empty() && IsOutOfTimeWindow(false))
          NotStartedReason = u"Time Window Ended";
        if (!ResultTextSet && !NotStartedReason.empty()) {
          LastRunResult = u"Not started: " + NotStartedReason;
          ResultTextSet = true;
        }
        if (ShutDownAfterThisRun()) HostShutDownRequested();
      }
    }
    if (RunStarted && ShowResult && !FinalStatusShown && !PackageUploadResumed) {
      if (LastRun == 0) LastRun = RunStartTime;
      const TFormatSettings& FS = DefaultFormatSettings();
      WideString Text;
      if (ResultTextSet) {
        SetCheckPoint("DSFT7");
        Text = Utf8ToWide(FormatDateTime("c", LastRun, FS) + "-" + FormatDateTime(FS.LongTimeFormat, NowLocal(), FS) +
                          "\r\n") +
               LastRunResult;
      } else {
        SetCheckPoint("DSFT8");
        Text = Utf8ToWide(FormatDateTime("c", LastRun, FS) + "\r\nNot started");
      }
      NotifyPreparationStep(-1, -1, -1, Text, ShowResult, false, false);
      FinalStatusShown = true;
    }
    if (RunStarted && !FinishingDone) FinishingDone = true;
  }
  SetCheckPoint("DSFTX");
}

void tSyncProfileRun::CloseRunLog() {
  if (!OwnsThreadLog || !RunLogOpen()) return;
  TTextLog& Log = RunLog();
  if (!Log.Path().empty() && Log.IsOpen()) (void)Log.Close();
  (void)IOResult();
}
