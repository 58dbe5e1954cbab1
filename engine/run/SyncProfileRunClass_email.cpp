// The run's notification e-mail step: which failing attempts are mailed
// (the retry modes), the count-down in the progress window, and the hand-over
// of the due record to the host's e-mail module.
#include <exception>
#include <thread>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxGlobal.h"
#include "foundation/UserIO.h"

std::atomic<bool> tSyncProfileRun::NoEmailCountdown{false};
std::atomic<int32_t> tSyncProfileRun::EmailCountdownSeconds{4};

namespace {

constexpr int64_t kEmailOn = 1;
constexpr int64_t kEmailAfterScheduled = 1 << 1;
constexpr int64_t kEmailAfterManual = 1 << 2;
constexpr int64_t kNoEmailIfRerunSucceeds = int64_t{1} << 16;

int32_t RetryMode(int64_t Options) {
  const int32_t Mode = static_cast<int32_t>((Options >> 11) & 31);
  return Mode == 0 ? 8 : Mode;
}

int32_t DigestInterval(int64_t Options) { return static_cast<int32_t>((Options >> 17) & 63); }

}  // namespace

bool tSyncProfileRun::RetryModeSendsNow(int32_t Mode, int32_t N) { return EmailDueForAttempt(Mode, N); }

bool tSyncProfileRun::EmailCountdown() {
  if (NoEmailCountdown.load() || !IsMainThread()) return false;
  TFProgress* Window = UsableProgressWindow();
  if (Window == nullptr) return false;
  Window->StartProgress(100, true, false, false);
  const int32_t Passes = EmailCountdownSeconds.load() * 3;
  for (int32_t I = 0; I < Passes; ++I) {
    if (I % 5 == 0) Window->SetCaptionW(u"Sending email in " + Utf8ToWide(std::to_string(3 - I / 5)) + u"s");
    DoProcessMessages();
    if (Window->Cancelled.load()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  Window->SetCaptionW(u"Sending Notification Email ...");
  return false;
}

void tSyncProfileRun::NotifyRunEnd(bool RunOver) {
  if (!RunBegun) return;
  SendNotificationEmail(RunOver);
}

void tSyncProfileRun::SendNotificationEmail(bool Force) {
  try {
    if (!EmailWanted) return;
    if (!RunStarted && NotStartedReason.empty() && ExceptionReport.empty()) return;
    const int64_t Options = EmailOptionBits();
    if ((Options & kEmailOn) == 0) return;
    if (!Force) {
      int32_t N = ProfileSummary ? static_cast<int32_t>(ProfileSummary->RunInfos.size()) : 0;
      if (RunInfo == nullptr) ++N;
      if (!RetryModeSendsNow(RetryMode(Options), N)) return;
    }
    if (RunInfo == nullptr) {
      if (VerifyingStatistics) {
        if (ProfileSummary && !ProfileSummary->RunInfos.empty()) RunInfo = ProfileSummary->RunInfos.back().get();
      } else {
        RunAndSummarize();
      }
    }
    if (RunInfo == nullptr || RunInfo->EmailSent || !ProfileSummary) return;

    bool AllOK = true;
    bool Send = false;
    for (const std::unique_ptr<tProfileRunInfo>& R : ProfileSummary->RunInfos) {
      if (R->AttemptNumber <= 1)
        AllOK = true;
      else if (!R->IsRerun)
        AllOK = false;
      if ((Options & kNoEmailIfRerunSucceeds) != 0 && (R->AttemptNumber <= 1 || (R->IsRerun && AllOK))) Send = false;
      if (R->EmailDue && !R->EmailSent) Send = true;
    }
    if (Send) {
      bool Canceled = false;
      if (!(DigestInterval(Options) > 0 && (ProfileSummary->Scheduled || DigestHasEntries())))
        Canceled = EmailCountdown();
      if (!Canceled) {
        TFProgress* Window = IsMainThread() && !ThreadRunnerMode() ? UsableProgressWindow() : nullptr;
        if (Window != nullptr) {
          Window->StartProgress(100, true, false, false);
          Window->SetCaptionW(u"Sending Notification Email ...");
        }
        try {
          DeliverWithRunLog(nullptr);
        } catch (const std::exception& E) {
          const WideString Message = Utf8ToWide(E.what());
          if (!Unattended) ShowMessageBoxW(Message, Message, TUserIcon::Warning);
        }
        if (Window != nullptr) Window->HideProgress(false);
      }
    }
    for (const std::unique_ptr<tProfileRunInfo>& R : ProfileSummary->RunInfos)
      if (R->EmailDue) R->EmailSent = true;
  } catch (...) {
    // The e-mail never ends a run: whatever failed here is already logged
    // by the host or not worth stopping for.
  }
}

void tSyncProfileRun::MarkDueEmailsSent() {
  if (!ProfileSummary) return;
  for (const std::unique_ptr<tProfileRunInfo>& R : ProfileSummary->RunInfos)
    if (R->EmailDue) R->EmailSent = true;
}

void tSyncProfileRun::DeliverWithRunLog(TNxProgressBar* Bar) {
  // The run log takes the e-mail's lines; it is opened again when the run
  // closed it already, and closed again afterwards.
  TTextLog& Log = RunLog();
  bool Reopened = false;
  if (!(RunLogOpen() && Log.IsOpen()) && !Log.IsBound() && !Log.Path().empty()) {
    RunLogOpen() = Log.Append(Log.Path());
    Reopened = RunLogOpen();
  }
  struct TCloseAgain {
    bool Reopened;
    ~TCloseAgain() {
      if (Reopened && RunLog().IsOpen()) {
        (void)RunLog().Close();
        RunLogOpen() = false;
      }
    }
  } CloseAgain{Reopened};
  if (RunLogOpen() && Log.IsOpen()) (void)Log.WriteLn("Sending Notification Email ...");
  try {
    DeliverRunNotification(*RunInfo, *ProfileSummary, Bar);
  } catch (const std::exception& E) {
    if (RunLogOpen() && Log.IsOpen()) (void)Log.WriteLn(E.what());
    throw;
  }
}

bool tSyncProfileRun::NotificationForResultsWindow() {
  try {
    if (NoEmail) return false;
    const int64_t Options = EmailOptionBits();
    if ((Options & kEmailOn) == 0) return false;
    if (RunInfo == nullptr) RunAndSummarize();
    if (RunInfo == nullptr || !ProfileSummary || RunInfo->EmailSent || !RunInfo->EmailDue) return false;
    return EmailAlways || (ScheduledRun ? (Options & kEmailAfterScheduled) != 0 : (Options & kEmailAfterManual) != 0);
  } catch (const std::exception& E) {
    ProtocolLine(std::string("Preparing the notification e-mail failed: ") + E.what());
    return false;
  }
}

void tSyncProfileRun::SendNotificationFromResultsWindow(TNxProgressBar* Bar) {
  if (RunInfo == nullptr || !ProfileSummary || RunInfo->EmailSent) return;
  // Counted as sent before it leaves: a failure is shown, never retried by
  // the run's own e-mail step.
  struct TMark {
    tSyncProfileRun& Run;
    ~TMark() { Run.MarkDueEmailsSent(); }
  } Mark{*this};
  DeliverWithRunLog(Bar);
}

void tSyncProfileRun::CancelNotification() { MarkDueEmailsSent(); }
