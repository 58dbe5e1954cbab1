// TSyncMainSession and TFSyncMain: the profiles of the command line's run
// list ("/RUN=", "/RUNX="): found at the start (loaded into the editor, or
// without a window only looked up in the store), run one after the other (in
// the window one per tick of the autostart timer), and the process's exit
// status after the last one.
#include <QStatusBar>
#include <QTimer>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/UserIO.h"
#include "gui/Progress.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "host/SyncThreads.h"

namespace {

void CommandLineLog(const std::string& Text, const WideString& Name) {
  if (TimerLogLevel.load() >= 1) TimerLogW(u"\r\n" + Utf8ToWide(FormatDateTime("c", NowLocal())) + Utf8ToWide(Text) + Name);
}

}  // namespace

void TFSyncMain::SetActivityText(const WideString& Text) {
  if (Text.empty())
    statusBar()->clearMessage();
  else
    statusBar()->showMessage(QString::fromStdU16String(Text));
}

void TSyncMainSession::ShowRunListProfile() {
  ExpandRunList();
  if (RunList->Count() == 0) {
    RunListGiven = false;
    RunSwitch = false;
    ShowUnlessSilent("Profile not found.");
    AutoStartPending = false;
    if (SeparateRun) ReportOnStderr("No stored profile matches the command line's run list.");
    if (SeparateRun) {
      // Started only to run: nothing to run is a failed run, and the
      // program ends instead of waiting for a user who may not be there.
      SeparateRun = false;
      ExitStatus = 51;
      CloseAppNow = true;
    } else {
      TimerUpdateLists = true;
    }
    return;
  }
  RunListIndex = 0;
  CommandLineRunFailed = false;
  const WideString Name = RunList->Get(0);
  CurrentProfileName = Name;
  if (!RunListProfileFound(Name)) {
    ShowUnlessSilent("The profile specified on the command line, \"" + WideToUtf8(Name) +
                     "\", was not found.\n\nPlease note that profile names are case-sensitive.\n\n"
                     "To specify profile names with spaces, use quotation marks like this:\n"
                     "/RUN=\"My favorite profile\"");
    AutoStartPending = false;
    if (SeparateRun) {
      ReportOnStderr("There is no profile named \"" + WideToUtf8(Name) + "\" (letter case counts).");
      ExitStatus = 51;
      CloseAppNow = true;
    }
  }
}

void TSyncMainSession::RunNextFromRunList() {
  if (RunListIndex >= CommandLineProfileCount()) return;
  const WideString Name = RunList->Get(RunListIndex);
  CommandLineRunActive = true;
  CommandLineLog(" Running from command line: ", Name);
  bool Cancelled = false;
  bool Failed = false;
  try {
    Failed = !RunCommandLineProfile(Name, Cancelled);
    CommandLineLog(" Completed running from command line: ", Name);
  } catch (const std::exception& E) {
    Failed = true;
    LastRunResultText = std::string("ERROR: ") + E.what();
    ShowRunException(E);
    CommandLineLog(std::string(" Exception ") + E.what() + " running from command line: ", Name);
  }
  if (TFProgressForm* F = ThreadProgressForm()) EndProgress(F, true);
  CommandLineRunFailed = CommandLineRunFailed || Failed;
  ++RunListIndex;
  // The run's reason where its result is only a short word; a result set
  // after the run (a refused start) stands alone.
  const bool WithReason = !LastRunFailureText.empty() && !LastRunResultText.empty() &&
                          LastRunFailureText.rfind(LastRunResultText, 0) == 0;
  const std::string Reason = WithReason ? LastRunFailureText : LastRunResultText;
  if (Failed) ReportOnStderr(WideToUtf8(Name) + ": " + Reason);
  // A refused key or certificate: the fingerprint to compare and the line
  // that trusts it, as the run log has them, where a run without a window
  // is read.
  if (Failed && !LastRunTrustAdvice.empty() && Reason.find(LastRunTrustAdvice) == std::string::npos)
    ReportOnStderr(WideToUtf8(Name) + ": " + LastRunTrustAdvice);
  // A window closed during the run (SIGTERM, Quit) has let go of the list.
  if (RunListIndex < CommandLineProfileCount() && !CloseAppNow && (Failed || Cancelled) && (!Silent || Cancelled)) {
    if (!UserDecision(u"Would you like to continue executing the other profiles?", true, false, true, 30) && RunList)
      RunList->Clear();
  }
  if (RunListIndex < CommandLineProfileCount()) {
    if (!CloseAppNow) {
      QueueRunListProfile(RunList->Get(RunListIndex));
      return;
    }
    CloseProgram();
  }
  if (SeparateRun || ShutdownAfterRun) {
    if (CommandLineRunFailed) ExitStatus = 51;
    if (ShutdownAfterRun && !CloseAppNow) {
      // "/SHUTDOWN": the question decides; No leaves the program open
      // unless it was started only to run ("/RUNX=").
      AskLogOffOrShutdown();
      if (CloseAppNow) return;  // Yes: the program is closing
      if (!SeparateRun) {
        RunListGiven = false;
        RunSwitch = false;
        CommandLineRunActive = false;
        TimerUpdateLists = true;
        ArmDisplayTimer(100);
        return;
      }
    }
    // A profile the run started ("RUN PROFILE") ends before the program.
    if (AnyProfileThreadRunning()) {
      CloseAppNow = true;
      ArmDisplayTimer(250);
      return;
    }
    CloseProgram();
    return;
  }
  RunListGiven = false;
  RunSwitch = false;
  CommandLineRunActive = false;
  TimerUpdateLists = true;
  ArmDisplayTimer(100);
}

// ---- The window's part of the run list ---------------------------------------------------

bool TFSyncMain::RunListProfileFound(const WideString& Name) {
  // No window shows: the profile is read from the store when it runs.
  if (RunsFromStore()) return ProfileIsStored(Name);
  SelectProfileRow(Name);
  LoadProfileIntoEditor(Name);
  return FJob().edProfileName->text() == QString::fromUtf16(Name.data(), static_cast<qsizetype>(Name.size()));
}

bool TFSyncMain::RunCommandLineProfile(const WideString& Name, bool& Cancelled) {
  if (RunsFromStore()) return TSyncMainSession::RunCommandLineProfile(Name, Cancelled);
  if (FJob().edProfileName->text() != QString::fromUtf16(Name.data(), static_cast<qsizetype>(Name.size()))) {
    // Never run the profile left in the editor in place of a missing one.
    LastRunResultText = "Profile not found.";
    CommandLineLog(" Profile not found: ", Name);
    ShowUnlessSilent("Profile not found.");
    return false;
  }
  // An attended run shows its preview unless "/O" skips it.
  return RunEditedProfile(Unattended, false, false, !NoPreviewParam, Cancelled, false, false);
}

void TFSyncMain::QueueRunListProfile(const WideString& Next) {
  if (!RunsFromStore()) {
    SelectProfileRow(Next);
    LoadProfileIntoEditor(Next);
  }
  autoRunPending_ = true;
  AutostartTimer()->setInterval(StepDelay(250));
  AutostartTimer()->start();
}
