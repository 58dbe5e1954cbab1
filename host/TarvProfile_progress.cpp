// tProfile's progress notifications and results: the progress window of a
// copy phase (status lines, file and overall bars, copier grid, messages),
// the preparation steps and the results window. Window work runs on the
// main thread only; the file and overall progress that copier threads
// report is handed over queued (the latest values, at most every 100 ms),
// so that no worker touches a widget or waits for the main thread.
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "filesystem/NxFolderTraverse.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "foundation/NxUtils_winapi.h"
#include "host/SyncThreads.h"
#include "host/TarvProfile.h"
#include "platform/MainThread.h"

using S = TStatusControl;

namespace {

constexpr auto kBarInterval = std::chrono::milliseconds(100);
// The largest int32_t, which is the type of the bars' positions and maxima.
constexpr int32_t kBarLimit = 2147483647;

std::string Trimmed(const std::string& Text) {
  // The two ends move towards each other and stop when they meet, so a text of spaces only gives
  // an empty string.
  size_t A = 0, B = Text.size();
  while (A < B && Text[A] == ' ') ++A;
  while (B > A && Text[B - 1] == ' ') --B;
  return Text.substr(A, B - A);
}

// A plain byte count keeps its word: "900 Bytes of 1,465 kB".
WideString SizeOrUnknown(int64_t Size) { return Utf8ToWide(Trimmed(SizeToTextOrUnknown(Size, true, -1))); }

WideString PercentOf(int64_t Done, int64_t Total) {
  // Total must not be 0. The division is done in doubles, so large byte counts cannot overflow
  // when multiplied by 100.
  return Utf8ToWide(Trimmed(FloatToStrDot(static_cast<double>(Done) / static_cast<double>(Total) * 100.0, 6, 2)));
}

}  // namespace

// What the profile shares with the calls it queued: the latest progress
// values of the workers and the profile while it lives. mutex guards all
// but Owner, which only the main thread reads and writes.
struct tProfile::TProgressRelay {
  std::mutex Mutex;
  // The pending flags tell which of the two kinds of values arrived since the last delivery. Armed
  // means that a delivery is posted or timed and has not run yet, so there is at most one on its
  // way.
  bool FilePending = false, OverallPending = false, Armed = false;
  int64_t FilePosition = 0, FileTotal = 0, OverallBytes = 0, OverallTotal = 0;
  std::chrono::steady_clock::time_point LastDelivery{};
  // Lets a worker find out whether reporting is worth while without touching ProgressWindow, which
  // belongs to the main thread. It is atomic and read without the mutex.
  std::atomic<bool> HasWindow{false};
  // Null once the profile has detached; queued calls test it before they use the profile.
  tProfile* Owner = nullptr;
};

void tProfile::AttachProgressRelay() {
  // Queued calls keep only weak pointers to the relay, so a call that runs late does not keep it
  // alive and finds nothing to do once it is gone.
  relay_ = std::make_shared<TProgressRelay>();
  relay_->Owner = this;
}

void tProfile::DetachProgressRelay() {
  // The relay itself stays, since a worker may still hold its mutex. As Owner has no lock, this
  // must run on the main thread, where the queued calls read it.
  if (relay_) relay_->Owner = nullptr;
}

WideString FileBarCaption(int64_t Position, int64_t Total) {
  // Total must be above 0, because the percentage divides by it. Position is not limited here: 150
  // of 100 would read 150%, so OverallProgressCaption caps its value first.
  return SizeOrUnknown(Position) + u" of " + SizeOrUnknown(Total) + u" (" + PercentOf(Position, Total) + u"%)";
}

WideString SpeedCaption(int64_t Bytes, int64_t Milliseconds) {
  // In the first second the rate would jump about, so there is no caption yet and the caller
  // leaves the speed out.
  if (Bytes <= 0 || Milliseconds < 1000) return {};
  // 5,000,000 bytes in 2,500 ms give 2,000,000 per second. The product is formed in doubles
  // because it could overflow an int64_t.
  const int64_t PerSecond =
      static_cast<int64_t>(static_cast<double>(Bytes) * 1000.0 / static_cast<double>(Milliseconds));
  return Utf8ToWide(Trimmed(SizeToTextOrUnknown(PerSecond, true, -1))) + u"/s";
}

int32_t FileBarMaximum(int64_t Total) {
  // The bar counts in units of 1000 bytes so that large files fit an int32_t: 5,000,000 bytes give
  // a maximum of 5000. An unknown size (0 or less) and sizes from 2,147,483,647,000 bytes up get
  // the limit.
  return Total > 0 && Total / 1000 < kBarLimit ? static_cast<int32_t>(Total / 1000) : kBarLimit;
}

WideString OverallProgressCaption(int64_t Bytes, int64_t Total) {
  // More bytes than planned show as the plan's total, so the caption stops at 100%. Without a
  // total only the plain count is shown, and without any bytes nothing.
  if (Total > 0 && Bytes > Total) Bytes = Total;
  if (Total > 0) return FileBarCaption(Bytes, Total);
  if (Bytes > 0) return SizeOrUnknown(Bytes);
  return {};
}

WideString tProfile::PreparationStepText(int32_t Step, int32_t StepCount, int64_t Count, const WideString& Text) {
  // A text of its own wins, except "Building File List", which gives way to something more
  // telling: with a Count of 1200 the line is "Building List ... 1200 Entries", with a Count of 0
  // at step 2 of 5 it is "Preparation, Step 2 of 5".
  if (!Text.empty() && Text != u"Building File List") return Text;
  if (Count > 0) return u"Building List ... " + Utf8ToWide(std::to_string(Count)) + u" Entries";
  return u"Preparation, Step " + Utf8ToWide(std::to_string(Step)) + u" of " +
         Utf8ToWide(std::to_string(StepCount));
}

bool tProfile::ProgressCanceled() {
  // Any thread: the window's flag is atomic; the profile's own request too,
  // and a cancel of its run thread, which no reset of the run clears.
  if (ThreadCancelAsked.load()) return true;
  // The window may be touched on the main thread only, where its flag alone decides while it
  // exists. A worker goes on to CancelRequest, which the window's StopRun sets.
  if (relay_ && relay_->HasWindow.load() && InMainThread() && ProgressWindow)
    return ProgressWindow->CancelFlag.load() != 0;
  return CancelRequest.load() != 0;
}

std::atomic<int32_t>* tProfile::CancelFlagAddress() {
  // This address is good only while the window lives. CloseProgressWindow destroys the flag, so a
  // pointer taken here must not be kept beyond it.
  if (InMainThread() && ProgressWindow) return &ProgressWindow->CancelFlag;
  return &CancelRequest;
}

bool tProfile::ProgressWindowAllowed() { return InMainThread() && hostForm_ != nullptr && hostForm_->IsVisible(); }

// Returns true only if the notice went out. Throttled holds notices back, Force overrides that,
// and Stamp decides whether this notice starts a new waiting span for the throttled ones.
bool tProfile::SendPipeProgress(const TSchedulerProgressNotice& Notice, bool Throttled, bool Force, bool Stamp) {
  if (RunsInThread || hostForm_ == nullptr || hostForm_->PeerSwitch) return false;
  const TDateTime Now = NowLocal();
  // TDateTime counts in days, so 10.0 / 86400.0 is ten seconds.
  if (Throttled && !Force && Now - LastPipeNotice <= 10.0 / 86400.0) return false;
  if (!SendSchedulerProgressNotice(Notice)) return false;
  // Stamped only after success, so a failed send does not hold back the next one.
  if (Stamp) LastPipeNotice = Now;
  return true;
}

// May be called from any thread: the peers and the status text are served in either case, the
// window and the hide timer only on the main thread.
void tProfile::NotifyOperationEx(const WideString& Text, bool HideCounters, bool StartHideTimer, bool SendToPeers,
                                 bool Force) {
  if (SendToPeers) {
    TSchedulerProgressNotice N;
    N.Text1 = WideToUtf8(Text);
    (void)SendPipeProgress(N, true, Force);
  }
  if (InMainThread() && ProgressWindow) {
    // With parallel copiers a "Verifying" text does not replace the line in the window, though it
    // still reaches the peers and the status text.
    if (!(UseParallelCopiers && Text.find(u"Verifying") != WideString::npos))
      ProgressWindow->SetText(S::lbCopying, Text);
    if (HideCounters) {
      ProgressWindow->SetVisible(S::lbTime, false);
      ProgressWindow->SetVisible(S::lbFileNumber, false);
    }
  }
  if (StartHideTimer && InMainThread()) {
    // Hides the file bar a second later unless new progress stops it.
    constexpr std::chrono::milliseconds kHideAfter{1000};
    // Each call moves the due time, but a running timer is left alone and re-arms itself for the
    // rest. With calls at 0 and 600 ms the timer fires at 1000 ms, waits another 600 and hides the
    // bar at 1600.
    detailsHideDue_ = std::chrono::steady_clock::now() + kHideAfter;
    if (detailsHideTimer_ == 0) ArmDetailsHideTimer(kHideAfter);
  }
  SetStatusText(Text);
  if (InMainThread()) ProcMsg();
}

void tProfile::ArmDetailsHideTimer(std::chrono::steady_clock::duration Delay) {
  // The timer may fire after the profile is gone, so the callback holds the relay weakly instead
  // of capturing this.
  std::weak_ptr<TProgressRelay> Weak = relay_;
  // Rounded up, since a remainder of 0.4 ms cut to 0 would fire before the due time and only
  // re-arm again.
  const auto Ms = std::chrono::ceil<std::chrono::milliseconds>(Delay);
  detailsHideTimer_ = MainThread().StartTimer(Ms, false, [Weak] {
    auto R = Weak.lock();
    if (!R || !R->Owner) return;
    tProfile& P = *R->Owner;
    // This one-shot timer is spent. Its id is cleared first, so that a re-arm below, or the next
    // NotifyOperationEx, can start another.
    P.detailsHideTimer_ = 0;
    if (P.detailsHideDue_ == std::chrono::steady_clock::time_point{}) return;  // progress came meanwhile
    const auto Left = P.detailsHideDue_ - std::chrono::steady_clock::now();
    if (Left > std::chrono::steady_clock::duration::zero()) {
      P.ArmDetailsHideTimer(Left);
      return;
    }
    P.detailsHideDue_ = {};
    if (!P.ProgressWindow) return;
    P.ProgressWindow->SetVisible(S::lbBytes, false);
    P.ProgressWindow->SetVisible(S::pbBytes, false);
  });
}

void tProfile::StopDetailsHideTimer() {
  // The due time is cleared even when no timer runs, so that no hiding stays pending.
  detailsHideDue_ = {};
  if (detailsHideTimer_ == 0) return;
  MainThread().StopTimer(detailsHideTimer_);
  detailsHideTimer_ = 0;
}

void tProfile::NotifyDetailText(const WideString& Text) {
  if (!InMainThread() || !ProgressWindow) return;
  ProgressWindow->SetText(S::lbTime, Text);
  ProgressWindow->SetVisible(S::lbTime, true);
}

void tProfile::DeliverQueuedProgress() {
  bool File = false, Overall = false;
  int64_t Pos = 0, Tot = 0, Bytes = 0, OTot = 0;
  {
    // The values are copied under the mutex and applied after its release, so a reporting worker
    // never waits for window work.
    std::lock_guard<std::mutex> Lock(relay_->Mutex);
    File = relay_->FilePending;
    Overall = relay_->OverallPending;
    Pos = relay_->FilePosition;
    Tot = relay_->FileTotal;
    Bytes = relay_->OverallBytes;
    OTot = relay_->OverallTotal;
    // Armed is cleared under the same lock as the copy. A report that comes right after it then
    // arms a new delivery; cleared later, that report could lie here with nothing on its way to
    // fetch it.
    relay_->FilePending = relay_->OverallPending = relay_->Armed = false;
    relay_->LastDelivery = std::chrono::steady_clock::now();
  }
  // Only the kinds that were reported are applied; the other's values may be old or still zero.
  if (File) ApplyFileProgress(Pos, Tot);
  if (Overall) ApplyOverallProgress(Bytes, OTot);
}

namespace {
// Queues the relay's delivery: at once when the last one is 100 ms old,
// else when it will be. Called with the relay's mutex held; posts nothing
// when a delivery is already on its way.
template <class Relay>
void ArmDelivery(const std::shared_ptr<Relay>& R) {
  // The delivery on its way reads the values when it runs, so it also brings whatever is stored
  // until then.
  if (R->Armed) return;
  R->Armed = true;
  const auto Since = std::chrono::steady_clock::now() - R->LastDelivery;
  std::weak_ptr<Relay> Weak = R;
  auto Deliver = [Weak] {
    // Strong keeps the relay alive during the call. Owner may be read here because the call runs
    // on the main thread.
    if (auto Strong = Weak.lock(); Strong && Strong->Owner) Strong->Owner->DeliverQueuedProgressPublic();
  };
  // If the last delivery was 30 ms ago, the timer runs for 71 ms: the remaining 70 plus 1, which
  // makes up for the fraction that the cast cuts off.
  if (Since >= kBarInterval)
    MainThread().Post(Deliver);
  else
    MainThread().StartTimer(std::chrono::duration_cast<std::chrono::milliseconds>(kBarInterval - Since) +
                                std::chrono::milliseconds(1),
                            false, Deliver);
}
}  // namespace

// The way in for ArmDelivery's callback, which is not a member of the profile.
void tProfile::DeliverQueuedProgressPublic() { DeliverQueuedProgress(); }

void tProfile::NotifyOverallProgress(tSyncResults& Results, int64_t Bytes) {
  if (hostForm_ == nullptr) return;
  int64_t Total = 0;
  {
    // The lock covers just this read, so the results are not held while a notice is sent or the
    // window is updated.
    std::lock_guard<tSyncResults> Lock(Results);
    Total = Results.PlannedBytes;
  }
  {
    const int64_t Done = Total > 0 && Bytes > Total ? Total : Bytes;
    // The percentage is a whole number, rounded down: 1500 of 4000 gives "1500 of 4000 (37%)".
    // Without a planned total it is left out, which also avoids dividing by zero.
    const std::string Line = std::to_string(Done) + " of " + std::to_string(Total) +
                             (Total > 0 ? " (" + std::to_string(Done * 100 / Total) + "%)" : std::string());
    TSchedulerProgressNotice N;
    N.Counts = true;
    N.Done = Done;
    N.Total = Total;
    if (UseParallelCopiers) N.Text2 = Line;
    // A changed line goes out at once. An unchanged one is repeated only when the last stamped
    // notice is more than ten seconds old.
    if (Line != LastPipeProgressLine || NowLocal() - LastPipeNotice > 10.0 / 86400.0) {
      // Remembered only when sent, so that a line that failed is tried again with the next report.
      if (SendPipeProgress(N, false, true)) LastPipeProgressLine = Line;
    }
  }
  if (InMainThread()) {
    ApplyOverallProgress(Bytes, Total);
    return;
  }
  if (!relay_->HasWindow.load()) return;
  std::lock_guard<std::mutex> Lock(relay_->Mutex);
  // Copiers report in no fixed order, so a lower count that comes late does not replace a higher
  // one still waiting. Once that one is delivered, ApplyOverallProgress does the same check
  // against the last applied count.
  if (relay_->OverallPending && Bytes < relay_->OverallBytes) return;
  relay_->OverallPending = true;
  relay_->OverallBytes = Bytes;
  relay_->OverallTotal = Total;
  ArmDelivery(relay_);
}

// True means that the caller may try another pass. False ends the waiting: there is no window, the
// time is up or the user cancelled.
bool tProfile::NotifyWaiting(TDateTime& StartTime, tSyncResults&) {
  if (!ProgressWindow) return false;
  const int32_t LimitSecs = WaitMinutes * 60;
  if (!RunsInThread) {
    TSchedulerProgressNotice N;
    N.Status = 9;  // tsaWaitState; the preparation step is over
    N.Text1 = "Waiting For File Access";
    (void)SendPipeProgress(N, false, true);
  }
  SetStatusText(u"Waiting For File Access");
  const TDateTime Now = NowLocal();
  // The caller passes 0 the first time and hands the same variable in again, so the limit counts
  // from the first wait and not from each pass.
  if (StartTime == 0) StartTime = Now;
  if ((Now - StartTime) * 86400.0 > LimitSecs) {
    ProcMsg();
    CheckPoint(": Waiting Complete");
    return false;
  }
  const int32_t Items = ErrorFileList ? ErrorFileList->Count() : 0;
  if (InMainThread()) {
    ProgressWindow->SetText(S::lbCopying, u"Waiting For (Exclusive) Access To " + Utf8ToWide(std::to_string(Items)) + u" Item(s)");
    ProgressWindow->SetVisible(S::pbBytes, true);
    // The file bar serves as a clock here, with the elapsed seconds as its position: a WaitMinutes
    // of 5 gives a maximum of 300.
    ProgressWindow->SetBarMaximum(S::pbBytes, LimitSecs);
  }
  CheckPoint(": Waiting Before Next Pass");
  // One pass waits 30 steps, so a WaitStepMs of 1000 would make about 30 seconds. The short steps
  // keep the window answering and let a cancel take effect after one step.
  for (int32_t I = 0; I < 30; ++I) {
    if (InMainThread()) {
      const double Elapsed = (NowLocal() - StartTime) * 86400.0;
      // Capped because the time limit is checked only on entry, so the elapsed time can pass it
      // within this loop.
      ProgressWindow->SetBarPosition(S::pbBytes, static_cast<int32_t>(std::min<double>(Elapsed, LimitSecs)));
      ProgressWindow->SetText(S::lbCopying, u"Waiting For " + Utf8ToWide(FormatDuration(Elapsed / 86400.0)));
      if (!RunsInThread) SendPipeText(ProgressWindow->Text(S::lbCopying), false);
      ProcMsg();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(WaitStepMs));
    if (ProgressWindow->CancelFlag.load() != 0) return false;
  }
  return true;
}

void tProfile::ApplyOverallProgress(int64_t Bytes, int64_t Total) {
  // The overall progress only goes forward; late lower counts are dropped. LastOverallBytes must
  // therefore be reset to 0 before a new phase, as SetupCopyingStatusWindow, ResetProgressWindow
  // and CloseProgressWindow do.
  if (Bytes < LastOverallBytes) return;
  LastOverallBytes = Bytes;
  if (Total > 0 && Bytes > Total) Bytes = Total;
  // SetupCopyingStatusWindow hides this label when the plan copies no bytes, and the preparation's
  // window hides it too; then there is nothing to update.
  if (!ProgressWindow || !ProgressWindow->IsVisible(S::lbTotalBytes)) return;
  WideString Caption = OverallProgressCaption(Bytes, Total);
  // This is the mean speed since the copy phase was set up, not the speed of the moment.
  const WideString Speed = SpeedCaption(Bytes, GetTickCount64() - OverallSinceTick);
  if (!Caption.empty() && !Speed.empty()) Caption += u", " + Speed;
  ProgressWindow->SetText(S::lbTotalBytes, Caption);
  if (Bytes >= 0 && OverallBytesPerStep > 0) {
    const int64_t Step = Bytes / OverallBytesPerStep;
    // A step beyond the maximum leaves the bar where it is. The step size is rounded down, so this
    // can happen near the end: a total of 10,999 makes steps of 10 bytes, and 10,500 bytes would
    // be step 1050 of 1000. The check also keeps the cast within int32_t.
    if (Step <= ProgressWindow->BarMaximum(S::pbTotalBytes))
      ProgressWindow->SetBarPosition(S::pbTotalBytes, static_cast<int32_t>(Step));
  }
}

void tProfile::NotifyUpdateFileCopyingProgress(int64_t Position, int64_t Total) {
  if (InMainThread()) {
    ApplyFileProgress(Position, Total);
    return;
  }
  if (!relay_->HasWindow.load()) return;
  std::lock_guard<std::mutex> Lock(relay_->Mutex);
  // The latest report wins, even with a lower position than the one waiting: the next file starts
  // again from the beginning.
  relay_->FilePending = true;
  relay_->FilePosition = Position;
  relay_->FileTotal = Total;
  ArmDelivery(relay_);
}

void tProfile::ApplyFileProgress(int64_t Position, int64_t Total) {
  // Progress is display only, so a standard exception from the window is noted as a checkpoint and
  // does not reach the copy.
  try {
    CheckPoint("NUFCP");
    if (!ProgressWindow) return;
    CheckPoint("NUFCP1");
    // The bar and its label stay hidden until the first bytes of a file of known size have
    // arrived.
    const bool Show = Total > 0 && Position > 0;
    ProgressWindow->SetVisible(S::lbBytes, Show);
    ProgressWindow->SetVisible(S::pbBytes, Show);
    // Calls off a pending hide without stopping its timer, which then finds no due time when it
    // fires and does nothing.
    detailsHideDue_ = {};
    CheckPoint("NUFCP2");
    if (Total > 0) {
      ProgressWindow->SetText(S::lbBytes, FileBarCaption(Position, Total));
      const int32_t Max = FileBarMaximum(Total);
      ProgressWindow->SetBarMaximum(S::pbBytes, Max);
      CheckPoint("NUFCP3");
      if (Position >= 0) {
        // The position scaled to the bar's units: with a Total of 5,000,000 and a Max of 5000,
        // byte 1,250,000 gives 1250. Doubles are used because Position times Max could overflow.
        const int64_t N = static_cast<int64_t>(
            std::trunc(static_cast<double>(Position) / static_cast<double>(Total) * static_cast<double>(Max)));
        // The bar never moves back, except to 0.
        if (N == 0 || N > ProgressWindow->BarPosition(S::pbBytes))
          ProgressWindow->SetBarPosition(S::pbBytes, static_cast<int32_t>(std::min<int64_t>(N, Max)));
      }
      CheckPoint("NUFCP4");
    } else {
      ProgressWindow->SetText(S::lbBytes, SizeOrUnknown(Position));
      CheckPoint("NUFCP6");
    }
    CheckPoint("NUFCP9");
  } catch (const std::exception& E) {
    CheckPoint(std::string("NUFCPEX:") + E.what());
  }
}

void tProfile::NotifyInitProgressForFile(bool ShowBar, bool ProcessMessages, int64_t Total, void* /*FileObject*/,
                                         int32_t /*ResumedAt*/) {
  if (!InMainThread() || !ProgressWindow) return;
  ProgressWindow->SetVisible(S::lbBytes, ShowBar);
  // ApplyFileProgress never moves the bar back except to 0, so without this reset a new file would
  // stand at the last one's mark until it passed it. It comes before the new maximum, which may be
  // below the old position.
  ProgressWindow->SetBarPosition(S::pbBytes, 0);
  ProgressWindow->SetBarMaximum(S::pbBytes, FileBarMaximum(Total));
  ProgressWindow->SetVisible(S::pbBytes, ShowBar);
  detailsHideDue_ = {};
  if (ShowBar) {
    ProgressWindow->SetText(S::lbBytes, SizeOrUnknown(0) + u" of " + SizeOrUnknown(Total));
    if (ProcessMessages) ProcMsg();
  }
}

void tProfile::NotifyCopierStatus(int32_t Row, int32_t Column, const WideString& Text) {
  if (InMainThread() && ProgressWindow) ProgressWindow->SetCopierGridCell(Row, Column, Text);
}

void tProfile::SendPipeText(const WideString& Text, bool Throttled) {
  // Throttled also serves as Stamp: an unthrottled text goes out at once and leaves the ten-second
  // span of the throttled ones as it was.
  TSchedulerProgressNotice N;
  N.Status = 11;
  N.Text2 = WideToUtf8(Text);
  (void)SendPipeProgress(N, Throttled, false, Throttled);
}

namespace {

// Forwards Text to the main pipe's clients unless a run thread runs P, and
// over the message channels for a run thread or a "/P" process; true when
// it went over the channels.
bool ForwardToPeers(tProfile& P, const WideString& Text) {
  // A run thread's profile sends nothing over the main pipe, as SendPipeProgress refuses it; its
  // text goes over the message channels below.
  if (!P.RunsInThread) P.SendPipeText(Text, false);
  if (!P.PeerProcessSwitch() && !P.RunsInThread) return false;
  TPeerMessage M;
  M.ProfileName = P.Name;
  M.Text = Text;
  M.RunId = P.RunId;
  SendPeerMessage(M);
  return true;
}

}  // namespace

void tProfile::ForwardRemoteStatus(const WideString& Text) {
  if (!IsSchedulerProgram()) return;
  // The status text follows only when the message went over the channels. ForwardRemoteWork
  // forwards in the same way but leaves the status text alone.
  if (ForwardToPeers(*this, Text)) SetStatusText(Text);
}

void tProfile::ForwardRemoteWork(const WideString& Text) {
  if (IsSchedulerProgram()) (void)ForwardToPeers(*this, Text);
}

void tProfile::NotifyMoving(const WideString& Name) {
  if (!InMainThread()) return;
  if (ProgressWindow) {
    ProgressWindow->SetText(S::lbCopying, u"Moving " + Name);
    SendPipeText(ProgressWindow->Text(S::lbCopying), false);
    ProgressWindow->SetVisible(S::cbSpeedLimit, true);
    // Takes away the file bar that a copy before this move may have left.
    ProgressWindow->SetVisible(S::lbBytes, false);
    ProgressWindow->SetVisible(S::pbBytes, false);
  }
  SetStatusText(u"Moving " + Name);
}

void tProfile::NotifyDeleting(bool Show, const WideString& Folder, const WideString& Name) {
  if (!InMainThread()) return;
  if (Show && ProgressWindow) {
    ProgressWindow->SetText(S::lbCopying, u"Deleting " + Name);
    SendPipeText(ProgressWindow->Text(S::lbCopying), false);
    ProgressWindow->SetText(S::lbFromDir, DisplayPath(Folder, true));
    // A deletion has no destination, so the line is emptied and Label3 hidden.
    // NotifySourceAndDestination shows Label3 again for the next item that has one.
    ProgressWindow->SetText(S::lbToDir, WideString());
    ProgressWindow->SetVisible(S::Label3, false);
    ProgressWindow->SetVisible(S::pbBytes, false);
    ProgressWindow->SetVisible(S::lbBytes, false);
    ProcMsg();
  }
  // With Show false this is the only sign of the deletion; the window and the pipe are left alone.
  SetStatusText(u"Deleting " + Name);
}

void tProfile::NotifySourceAndDestination(const WideString& Source, const WideString& Dest) {
  if (!InMainThread() || !ProgressWindow) return;
  const WideString To = DisplayPath(Dest, true);
  ProgressWindow->SetText(S::lbFromDir, DisplayPath(Source, true));
  ProgressWindow->SetText(S::lbToDir, To);
  ProgressWindow->SetVisible(S::Label2, true);
  ProgressWindow->SetVisible(S::Label3, !To.empty());
}

void tProfile::ShowStatusLine(const WideString& Name, const WideString& FullName) {
  if (!InMainThread()) return;
  const WideString Prefix = Utf8ToWide(RunModeText) + u" ";
  if (ProgressWindow) {
    ProgressWindow->SetText(S::lbCopying, Prefix + Name);
    ProgressWindow->SetVisible(S::cbSpeedLimit, true);
    // The scheduler's clients get the whole path unless it is too long.
    WideString Notice = Prefix + DisplayPath(FullName, true);
    // The limit includes the prefix: a prefix of 8 characters and a path of 243 make 251, so the
    // bare name is sent instead.
    if (Notice.size() > 250) Notice = Prefix + Name;
    // Throttled, so with many small files the clients see only some of the names.
    if (IsSchedulerProgram()) SendPipeText(Notice, true);
  }
  if (IsSchedulerProgram()) SetStatusText(Prefix + Name);
  ProcMsg();
}

void tProfile::NotifyFileNumber(int64_t Number) {
  if (!InMainThread() || !ProgressWindow) return;
  // Of the plan's files with an action, as the copy loop counts them.
  ProgressWindow->SetText(S::lbFileNumber, u"File #" + Utf8ToWide(std::to_string(Number)) + u" of " +
                                               Utf8ToWide(std::to_string(PreviewTotals.FileRowsWithAction())));
  ProgressWindow->SetVisible(S::lbFileNumber, true);
}

void tProfile::SetFileProgressPosition(int64_t Position) {
  if (!InMainThread() || !ProgressWindow) return;
  // A position outside the bar's range is ignored, not capped. As the maximum is an int32_t, the
  // cast cannot overflow.
  if (Position >= 0 && Position <= ProgressWindow->BarMaximum(S::pbFileNumber))
    ProgressWindow->SetBarPosition(S::pbFileNumber, static_cast<int32_t>(Position));
  ProgressWindow->SetVisible(S::pbFileNumber, true);
}

void tProfile::NotifyLastMessage(const WideString& Text) {
  if (!InMainThread() || !ProgressWindow) return;
  WideString Line = Text;
  if (!LastErrorText.empty()) Line += u". Last message: " + LastErrorText;
  ProgressWindow->SetErrorText(Line);
  ProgressWindow->SetVisible(S::lbErrors, true);
  // LastErrorText keeps no code, so the error is recognised by comparing its text with the one
  // built for this code; both must be made in the same way. A program already running as root gets
  // no such button.
  if (hostForm_ != nullptr && !hostForm_->RunningAsRoot() && LastErrorText == Utf8ToWide(ErrorCodeText("", "", 5, false, false)))
    ProgressWindow->SetVisible(S::btRunAsRoot, true);
}

void tProfile::AddRunMessage(const WideString& Text) {
  if (Text.empty() || !InMainThread() || hostForm_ == nullptr) return;
  RunMessagesAdded = true;
  // A single space clears the label. An empty text does not: it has already returned above.
  if (TCopyingResultView* R = hostForm_->GetCopyingResultForm())
    R->SetLabel("lbLastError", Text == u" " ? WideString() : u"Last message: " + Text);
}

void tProfile::AddRunMessageEx(const WideString& Text, uint8_t Kind, int64_t Code) {
  if (!InMainThread() || hostForm_ == nullptr) return;
  // The window calls below may change the last error, so it is kept here, set again before its
  // text is built and given back to the caller at the end.
  const int64_t Saved = GetLastError();
  try {
    RunMessagesAdded = true;
    if (TCopyingResultView* R = hostForm_->GetCopyingResultForm()) {
      R->AddRichEditLine(Text);
      if (Kind != 0) {
        SetLastError(Saved);
        R->AddRichEditLine(Utf8ToWide(LastErrorTextPrefixed("  Last message: ", Code)));
      }
    }
  } catch (...) {
  }
  // Also reached after an exception, so the caller finds its last error as it was.
  SetLastError(Saved);
}

TElWideStrings* tProfile::ResetProgressWindow() {
  LastOverallBytes = 0;
  if (InMainThread() && hostForm_ != nullptr)
    if (TCopyingResultView* R = hostForm_->ExistingCopyingResultForm()) R->ClearRichEdit();
  if (InMainThread() && ProgressWindow) {
    ProgressWindow->SetVisible(S::GroupBox1, false);
    if (ProgressWindow->IsVisible(S::Memo1))
      ProgressWindow->ClearMemo();
    else
      ProgressWindow->SetWindowHeight(300);
  }
  // Replaces and destroys the previous list, so a pointer from an earlier call is dead from here
  // on. The profile owns the new list and the caller only borrows it.
  RunMessageList = std::make_unique<TElWideStrings>();
  return RunMessageList.get();
}

// Shows the collected lines in the window and ends the list. If List is the profile's current one
// it is destroyed, and the caller must not use it again. Off the main thread nothing happens and
// the list stays.
void tProfile::ReleaseMessageList(TElWideStrings* List) {
  if (!InMainThread() || List == nullptr) return;
  if (ProgressWindow) {
    ProgressWindow->ClearMemo();
    for (int32_t I = 0; I < List->Count(); ++I) ProgressWindow->AddMemoLine(List->Get(I));
  }
  if (RunMessageList.get() == List) RunMessageList.reset();
}

void tProfile::CancelProgress() {
  // Sets the window's flag only, which the main thread reads in ProgressCanceled and
  // NotifyWaiting; CancelRequest is not touched.
  if (InMainThread() && ProgressWindow) ProgressWindow->CancelFlag.store(-1);
}

void tProfile::DisableCancelButton() {
  if (!InMainThread() || !ProgressWindow) return;
  ProgressWindow->SetEnabled(S::btCancel, false);
  // Gives the window a chance to draw the disabled button before the caller goes on with its work.
  AppProcessMessages();
}

void tProfile::AttachStopRun() {
  // The window belongs to this object, so the call never outlives it.
  ProgressWindow->StopRun = [this] {
    // Worker threads read CancelRequest and not the window's flag, so the stop has to be set here
    // to reach them.
    CancelRequest.store(-1);
    SuppressCancel = false;
    AbortCopiers();
  };
}

void tProfile::AttachSpeedLimitBox() {
  TCopyingStatusView& W = *ProgressWindow;
  W.SetText(S::cbSpeedLimit, u"Obey Speed Limit (" + Utf8ToWide(FloatToStrDot(SpeedLimit, 0, 2)) + u" MB/sec)");
  // The box starts with the profile's present setting and writes each switch back to it, so a
  // window made later in the run shows the user's choice.
  W.SetChecked(S::cbSpeedLimit, SpeedLimitObeyed());
  // The window belongs to this object, so the call never outlives it.
  W.SpeedLimitSwitched = [this](bool On) { SetSpeedLimitObeyed(On); };
}

void tProfile::SetupCopyingStatusWindow() {
  SetCheckPoint(std::string("StupCSW2"));
  if (!InMainThread() || hostForm_ == nullptr) return;
  LastOverallBytes = 0;
  // The starting point for the mean speed that ApplyOverallProgress shows.
  OverallSinceTick = GetTickCount64();
  if (PreviewWindow) PreviewWindow->SetShown(false);
  // The preparation may have left its own window. Closing it first also stops the hide timer and
  // makes workers drop their reports until the new window is ready.
  CloseProgressWindow();
  ProgressWindow = hostForm_->CreateCopyingStatusView();
  SetCheckPoint(std::string("StupCW4"));
  if (!ProgressWindow) return;
  AttachStopRun();
  // Set only after the window exists; from here on the workers' reports are queued.
  relay_->HasWindow.store(true);
  TCopyingStatusView& W = *ProgressWindow;
  W.SetWindowHeight(300);
  AttachSpeedLimitBox();
  W.SetVisible(S::pbBytes, false);
  W.SetVisible(S::lbBytes, false);
  // The plan's files with an action and the bytes of its copies (the
  // copy phase starts after this).
  const int64_t ToProcess = PreviewTotals.FileRowsWithAction();
  const int64_t Total = PreviewTotals.CopyBytes();
  // Counts above the int32_t range are capped, since the bar takes no more.
  W.SetBarMaximum(S::pbFileNumber, static_cast<int32_t>(std::min<int64_t>(ToProcess, kBarLimit)));
  W.SetBarPosition(S::pbFileNumber, 0);
  // The overall bar has a fixed 1000 steps, and the bytes per step are fitted to the plan below.
  W.SetBarMaximum(S::pbTotalBytes, 1000);
  SetCheckPoint(std::string("StupCSW5"));
  if (Total > 0) {
    // 5,000,000 bytes make 5000 bytes per step. A total under 1000 would give 0, so it is raised
    // to 1, because ApplyOverallProgress divides by this value.
    OverallBytesPerStep = std::max<int64_t>(1, Total / 1000);
    W.SetVisible(S::pbTotalBytes, true);
  } else {
    OverallBytesPerStep = 1;
    W.SetVisible(S::pbTotalBytes, false);
  }
  // The label follows its bar, and ApplyOverallProgress takes the label's state as the sign that
  // there is a total to show.
  W.SetVisible(S::lbTotalBytes, W.IsVisible(S::pbTotalBytes));
  W.ClearMemo();
  W.SetVisible(S::Memo1, false);
  SetCheckPoint(std::string("StupCSW6"));
  // The results window may still hold the last run's texts.
  if (TCopyingResultView* R = hostForm_->ExistingCopyingResultForm()) {
    R->SetLabel("lbLastError", WideString());
    R->ClearRichEdit();
  }
  SetCheckPoint(std::string("StupCSW7"));
  W.KeepVisible = true;
  // The window object is set up even when the main form is hidden. It is then not shown, but the
  // updates and the cancel flag work the same.
  if (ProgressWindowAllowed()) {
    W.ShowWindow();
    AppProcessMessages();
  }
  SetCheckPoint(std::string("StupCSWX"));
}

void tProfile::SetupCopierGrid(int32_t Rows, int32_t Columns) {
  if (InMainThread() && ProgressWindow) ProgressWindow->SetupCopierGrid(Rows, Columns);
}

void tProfile::CloseProgressWindow() {
  if (!InMainThread() || !ProgressWindow) return;
  LastOverallBytes = 0;
  StopDetailsHideTimer();
  // Cleared before the window goes, so that workers stop queuing. A delivery already on its way
  // finds ProgressWindow null and does nothing.
  relay_->HasWindow.store(false);
  ProgressWindow->KeepVisible = false;
  ProgressWindow.reset();
}

void tProfile::NotifyPreparationStep(int32_t Step, int32_t StepCount, int64_t Count, const WideString& Text,
                                     bool /*F1*/, bool F2, bool /*F3*/) {
  if (hostForm_ == nullptr) return;
  const WideString Line = PreparationStepText(Step, StepCount, Count, Text);
  SetStatusText(Line);
  {
    TSchedulerProgressNotice N;
    // The pipe gets the caller's own text with the counts beside it, not the line composed for the
    // window.
    N.Text1 = WideToUtf8(Text);
    N.Counts = true;
    N.Done = Count;
    N.Step = Step;
    N.StepCount = StepCount;
    (void)SendPipeProgress(N, false, true, false);
  }
  // A final report (the last run's time and its result) also goes over the
  // message channels from a run thread or a "/P" process, so that the
  // processes that follow the profile see it (a resume that failed, a run
  // not started); the object that only resumes a package upload never
  // completes the run.
  if (StepCount == -1 && !Text.empty() && (RunsInThread || PeerProcessSwitch())) {
    // A StepCount of -1 marks the final report.
    TPeerMessage M;
    M.ProfileName = Name;
    M.Text = Text;
    M.Completing = F2 && !PackageResumeRun;
    M.RunId = RunId;
    M.LastRunTime = LastRun;
    SendPeerMessage(M);
    // Remembers that the message ending the run has gone out.
    if (M.Completing) EndMessageSent = true;
  }
  // The progress window follows the preparation (the traverse thread's
  // counts arrive queued, the latest one wins).
  if (InMainThread()) {
    // The first step reported on the main thread opens the window, if the main form is visible.
    // SetupCopyingStatusWindow later replaces it with one for the copy phase.
    if (!ProgressWindow && ProgressWindowAllowed()) {
      ProgressWindow = hostForm_->CreateCopyingStatusView();
      if (ProgressWindow) {
        AttachStopRun();
        AttachSpeedLimitBox();
        relay_->HasWindow.store(true);
        ProgressWindow->SetVisible(S::pbBytes, false);
        ProgressWindow->SetVisible(S::lbBytes, false);
        // No totals are known during the preparation, so the overall bar stays hidden too.
        ProgressWindow->SetVisible(S::pbTotalBytes, false);
        ProgressWindow->SetVisible(S::lbTotalBytes, false);
        ProgressWindow->ShowWindow();
      }
    }
    if (ProgressWindow) ProgressWindow->SetText(S::lbCopying, Line);
    if (ListProgressWindow && Step == 1) {
      const int64_t Examined = ItemsExamined.load(), Rows = RowsAdded.load();
      // With 1000 entries examined, 40 rows added and 5 extra entries, the counters read 1005, 965
      // and 40. The extra ones count as examined but not as rows.
      ListProgressWindow->ShowCounters(Text, CurrentFolder(), Examined + ExtraFoundEntries,
                                       Examined - Rows + ExtraFoundEntries, Rows);
    }
    if (StepCount == -1) AppProcessMessages();
    return;
  }
  if (!relay_->HasWindow.load()) return;
  std::weak_ptr<TProgressRelay> Weak = relay_;
  // Line is copied into the call, and the window is looked up only when it runs, as it may have
  // been closed or replaced by then.
  MainThread().Post([Weak, Line] {
    if (auto R = Weak.lock(); R && R->Owner && R->Owner->ProgressWindow)
      R->Owner->ProgressWindow->SetText(S::lbCopying, Line);
  });
}

void tProfile::BeginListProgress() {
  // A window already open is kept, so a repeated call changes nothing.
  if (ListProgressWindow || hostForm_ == nullptr || !ProgressWindowAllowed()) return;
  ListProgressWindow = hostForm_->CreateListProgressView(*this);
}

void tProfile::EndListProgress() {
  if (InMainThread()) ListProgressWindow.reset();
}

// ---- Results ---------------------------------------------------------------------

void tProfile::ShowResults(tSyncResults* ResultsIn) {
  if (!InMainThread() || ResultsIn == nullptr || hostForm_ == nullptr) return;
  // The program is ending (SIGTERM or Quit came during the run): nobody is
  // left to close the window, and the run must go on to store its result.
  if (FSyncMainClosing.load()) return;
  SetCheckPoint(std::string("ShowRes1"));
  hostForm_->BringProgramToFront();
  RunMessagesAdded = true;
  TCopyingResultView* W = hostForm_->GetCopyingResultForm();
  if (W == nullptr) return;
  tSyncResults& R = *ResultsIn;
  // Held while the labels are filled, so that all figures come from one moment.
  std::unique_lock<tSyncResults> Lock(R);
  // The savings are subtracted from the copied bytes below and must not exceed them: 1000 copied
  // with 1500 saved would show -500, so the savings are set to 0 and 1000 is shown.
  if (R.PartialSavedToLeft > R.BytesCopiedToLeft) R.PartialSavedToLeft = 0;
  if (R.PartialSavedToRight > R.BytesCopiedToRight) R.PartialSavedToRight = 0;
  bool Show = false;
  auto Size = [](int64_t B) { return Utf8ToWide(SizeLabelText(B)); };
  auto Num = [](int64_t N) { return Utf8ToWide(std::to_string(N)); };
  // Empties a label whose condition fails, since the window may still carry an earlier run's
  // value. A single condition that holds sets Show, which decides between the results window and
  // the short message at the end.
  auto Put = [&](const char* Name, bool When, const WideString& Text) {
    W->SetLabel(Name, When ? Text : WideString());
    if (When) Show = true;
  };
  // The plan counts as well, so a run that was to copy files but copied none shows a 0 instead of
  // an empty field.
  Put("lbAddedL", R.CopiedToLeft != 0 || R.PlannedToLeft != 0,
      Num(R.CopiedToLeft) + u" (" + Size(R.BytesCopiedToLeft - R.PartialSavedToLeft) + u")");
  Put("lbAddedR", R.CopiedToRight != 0 || R.PlannedToRight != 0,
      Num(R.CopiedToRight) + u" (" + Size(R.BytesCopiedToRight - R.PartialSavedToRight) + u")");
  Put("lbMovedL", R.MovedOnLeft != 0 || PreviewTotals.MovesLeft != 0,
      Num(R.MovedOnLeft) + u" (" + Size(R.BytesMovedOnLeft) + u")");
  Put("lbMovedR", R.MovedOnRight != 0 || PreviewTotals.MovesRight != 0,
      Num(R.MovedOnRight) + u" (" + Size(R.BytesMovedOnRight) + u")");
  Put("lbFoldersRenamedL", R.FoldersMovedOnLeft != 0, Num(R.FoldersMovedOnLeft));
  Put("lbFoldersRenamedR", R.FoldersMovedOnRight != 0, Num(R.FoldersMovedOnRight));
  Put("lbDeletedL", R.DeletedOnLeft != 0, Num(R.DeletedOnLeft) + u" (" + Size(R.BytesDeletedOnLeft) + u")");
  Put("lbDeletedR", R.DeletedOnRight != 0, Num(R.DeletedOnRight) + u" (" + Size(R.BytesDeletedOnRight) + u")");
  Put("lbFilesRenamedL", R.RenamedOnLeft != 0, Num(R.RenamedOnLeft));
  Put("lbFilesRenamedR", R.RenamedOnRight != 0, Num(R.RenamedOnRight));
  Put("lbFoldersCreatedL", R.FoldersCreatedOnLeft != 0, Num(R.FoldersCreatedOnLeft));
  Put("lbFoldersCreatedR", R.FoldersCreatedOnRight != 0, Num(R.FoldersCreatedOnRight));
  Put("lbFoldersRemovedL", R.FoldersRemovedOnLeft != 0, Num(R.FoldersRemovedOnLeft));
  Put("lbFoldersRemovedR", R.FoldersRemovedOnRight != 0, Num(R.FoldersRemovedOnRight));
  Put("lbOlderVersionsRemovedR", R.OlderVersionsRemoved > 0, Num(R.OlderVersionsRemoved));
  W->SetLabelVisible("lbOlderVersionsRemovedR", R.OlderVersionsRemoved > 0);
  W->SetLabelVisible("lbOlderVersionsRemoved", R.OlderVersionsRemoved > 0);
  Put("lbErrors", R.FilesWithErrors > 0, u"Errors with " + Num(R.FilesWithErrors) + u" File(s).");
  Put("lbConflicts", R.Conflicts > 0, u"Conflicts: " + Num(R.Conflicts));
  // The row headings have no side of their own and appear as soon as either side has a value.
  W->SetLabelVisible("lbMoved", R.MovedOnLeft != 0 || PreviewTotals.MovesLeft != 0 || R.MovedOnRight != 0 ||
                                    PreviewTotals.MovesRight != 0);
  W->SetLabelVisible("lbFoldersRenamed", R.FoldersMovedOnLeft != 0 || R.FoldersMovedOnRight != 0);
  W->SetLabelVisible("lbDeleted", R.DeletedOnLeft != 0 || R.DeletedOnRight != 0);
  W->SetLabelVisible("lbFoldersCreated", R.FoldersCreatedOnLeft != 0 || R.FoldersCreatedOnRight != 0);
  W->SetLabelVisible("lbFoldersRemoved", R.FoldersRemovedOnLeft != 0 || R.FoldersRemovedOnRight != 0);
  W->SetLabel("lbRenamed", u"Files Renamed:");
  W->SetLabelVisible("lbRenamed", R.RenamedOnLeft != 0 || R.RenamedOnRight != 0);
  // Released before the slow steps and the window: the results are locked again further down, and
  // an open window must not hold them.
  Lock.unlock();
  if (DifferingFiles || CorrectedFiles) {
    // The lists replace what the run has written into this field so far.
    W->ClearRichEdit();
    W->SetLabel("Label1", u"SUMMARY");
    if (DifferingFiles) {
      W->AddRichEditLine(TestMode > 0 ? u"INVALID FILES:" : u"Differing Files:");
      W->AddRichEditLine(DifferingFiles->GetTextStr());
      W->AddRichEditLine(WideString());
    }
    if (CorrectedFiles) {
      W->AddRichEditLine(u"CORRECTED FILES:");
      W->AddRichEditLine(CorrectedFiles->GetTextStr());
    }
  }
  SetCheckPoint(std::string("ShowRes"));
  // The progress window makes way for the results. Its cancel flag goes with it, so
  // ProgressCanceled reads CancelRequest from here on.
  CloseProgressWindow();
  // The window asks for the ZIP packages still waiting at the destination
  // while it is open, over one connection for its whole stay.
  std::function<int32_t()> Pending;
  if (PackageTransfer && !PackageTransfer->SentPackages.empty()) {
    std::shared_ptr<tNxFolderTraverse> Traverser;
    try {
      if (IsRemotePath(RunRightPath))
        Traverser = CreateSpareTraverser(false);
      else
        Traverser = std::make_shared<tNxWindowsFolderTraverse>();
    } catch (...) {
      // Without a connection Pending stays empty; the results are shown all the same, just without
      // that count.
      Traverser.reset();
    }
    if (Traverser)
      Pending = [this, Traverser] { return PackageTransfer ? PackageTransfer->CountPendingPackages(Traverser.get()) : 0; };
  }
  // Also set when Pending is empty, so that no counter from an earlier run remains.
  W->SetPendingPackageCounter(std::move(Pending));
  // The run's notification e-mail leaves from the window after its
  // countdown, or not at all when the user cancels it there; the run's own
  // e-mail step afterwards finds it done. Without the window the run sends
  // it itself.
  if (Show && NotificationForResultsWindow())
    W->StartEmailCountdown([this, W] { SendNotificationFromResultsWindow(W->EmailProgressBar()); },
                           [this] { CancelNotification(); });
  if (Show) {
    TResultOutcome O;
    O.Canceled = Canceled;
    O.Failed = PreparationFailed;
    O.CountsAsCancelled = Canceled || CheckCanceled(true, true);
    {
      // Locked just for this block, so the results are free again before the window opens.
      std::lock_guard<tSyncResults> Guard(R);
      // The text the run's log is named after (the cleanup adds the same note).
      R.GetSummaryText(O.ResultText, TestMode > 0);
      if (!DeletionsDisabledNote.empty()) O.ResultText += u", " + Utf8ToWide(DeletionsDisabledNote);
      O.Errors = R.FilesWithErrors;
      O.ZipCreateFailed = R.ZipCreateFailed;
      O.ZipCopyFailed = R.ZipCopyFailed;
    }
    O.Verifying = TestMode > 0;
    O.LastStatus = ErrorMessage;
    {
      std::lock_guard<tSyncResults> Guard(R);
      if (const std::string Kept = DeletionsNotCarriedText(R.DeletionsNotCarried); !Kept.empty())
        O.Notes.push_back(Utf8ToWide(Kept));
      if (R.NotOverwrittenAsChosen > 0)
        O.Notes.push_back(Utf8ToWide(std::to_string(R.NotOverwrittenAsChosen) + " not overwritten, as chosen"));
    }
    {
      // These notes are read under the profile's own RunLock, not the lock of the results.
      std::lock_guard<std::mutex> Guard(RunLock);
      O.Notes.insert(O.Notes.end(), ReplacedVersionNotes.begin(), ReplacedVersionNotes.end());
    }
    if (!LogFileName.empty()) O.LogFile = WideToUtf8(LogFileName);
    // Handed over before ShowModal, as that does not return until the window is closed.
    W->SetOutcome(O);
    W->ShowModal();
  } else {
    hostForm_->ShowInformation(u"No files copied or folders created.");
  }
  // The counter holds this profile and the traverser, while the window belongs to the main form
  // and can outlive both uses. Clearing it drops the pointer and lets the connection go.
  W->SetPendingPackageCounter({});
  SetCheckPoint(std::string("ShowRsX"));
}

void tSyncMainFormBase::ShowInformation(const WideString& Text) { UserMessage(WideToUtf8(Text)); }
