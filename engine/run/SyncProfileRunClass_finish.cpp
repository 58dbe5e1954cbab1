// The finishing steps of a run (DoSomeFinishingThings): the run log put on
// disk, the run log summary, the "Not started" result of a run that never
// started and the final status line; and the closing of the run log.
// The after-run command, network volumes, real-time registration, e-mail
// and shut-down belong to their own steps.
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"

void tSyncProfileRun::DoSomeFinishingThings(bool ShowResult) {
  if (VerifyStatistics && !StatisticsVerified && !VerifyingStatistics && !Canceled && !UsesMonitorChanges)
    ShowResult = false;
  if (NextPartStartPath.empty()) {
    if (!FinishingDone) {
      SetCheckPoint(std::string("DoSomeFinishingThings"));
      if (RunStarted) {
        SetCheckPoint(std::string("DSFT1"));
        if (LastRun == 0 && !UsesMonitorChanges) LastRun = RunStartTime;
        // Everything written so far goes to disk before later steps run.
        if (RunLogOpen() && RunLog().IsOpen() && !RunLog().IsBound()) CommitLogToDisk();
        SetCheckPoint(std::string("DSFT5"));
        WriteRunLogSummary(ActionSucceeded);
        SetCheckPoint(std::string("DSFT6"));
        if (!ResultTextSet && NotStartedReason.empty() && IsOutOfTimeWindow(false))
          NotStartedReason = u"Time Window Ended";
        if (!ResultTextSet && !NotStartedReason.empty()) {
          LastRunResult = u"Not started: " + NotStartedReason;
          ResultTextSet = true;
        }
      }
    }
    if (RunStarted && ShowResult && !FinalStatusShown && !PackageUploadResumed) {
      if (LastRun == 0) LastRun = RunStartTime;
      const TFormatSettings& FS = DefaultFormatSettings();
      WideString Text;
      if (ResultTextSet) {
        SetCheckPoint(std::string("DSFT7"));
        Text = Utf8ToWide(FormatDateTime("c", LastRun, FS) + "-" + FormatDateTime(FS.LongTimeFormat, NowLocal(), FS) +
                          "\r\n") +
               LastRunResult;
      } else {
        SetCheckPoint(std::string("DSFT8"));
        Text = Utf8ToWide(FormatDateTime("c", LastRun, FS) + "\r\nNot started");
      }
      NotifyPreparationStep(-1, -1, -1, Text, ShowResult, false, false);
      FinalStatusShown = true;
    }
    if (RunStarted && !FinishingDone) FinishingDone = true;
  }
  SetCheckPoint(std::string("DSFTX"));
}

void tSyncProfileRun::CloseRunLog() {
  if (!OwnsThreadLog || !RunLogOpen()) return;
  TTextLog& Log = RunLog();
  if (!Log.Path().empty() && Log.IsOpen()) (void)Log.Close();
  (void)IOResult();
}
