// The progress notifications without Qt: the captions and bar limits, the
// estimate of the remaining time, the waiting text, the copier grid texts,
// the preparation texts, the file bar hidden after the status line, and the
// hand-over of a copier thread's progress to the main thread (queued, the
// latest value wins, nothing drawn off it).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <thread>

#include "engine/run/SyncProfileRunClass.h"
#include "host/SchedulerNotice.h"
#include "host/SyncThreads.h"
#include "host/TarvProfile.h"
#include "platform/MainThread.h"
#include "tests/host/HostFixture.h"

namespace {

constexpr int64_t MB = 1000000;
constexpr double kSecond = 1.0 / 86400.0;

// The progress window as plain values.
class FakeStatusView : public TCopyingStatusView {
 public:
  std::map<TStatusControl, WideString> Texts;
  std::map<TStatusControl, bool> Visible;
  std::map<TStatusControl, int32_t> Max, Pos;
  std::map<std::pair<int32_t, int32_t>, WideString> Cells;
  int32_t GridRows = 0, GridColumns = 0;
  std::thread::id DrawnOn = std::this_thread::get_id();
  bool DrawnOffMain = false;

  void Touch() {
    if (std::this_thread::get_id() != DrawnOn) DrawnOffMain = true;
  }
  void SetText(TStatusControl C, const WideString& T) override { Touch(), Texts[C] = T; }
  WideString Text(TStatusControl C) const override { return Texts.count(C) ? Texts.at(C) : WideString(); }
  void SetVisible(TStatusControl C, bool V) override { Touch(), Visible[C] = V; }
  bool IsVisible(TStatusControl C) const override { return !Visible.count(C) || Visible.at(C); }
  void SetEnabled(TStatusControl, bool) override { Touch(); }
  void SetBarMaximum(TStatusControl C, int32_t M) override { Touch(), Max[C] = M; }
  int32_t BarMaximum(TStatusControl C) const override { return Max.count(C) ? Max.at(C) : 100; }
  void SetBarPosition(TStatusControl C, int32_t P) override {
    Touch();
    if (P >= 0 && P <= BarMaximum(C)) Pos[C] = P;
  }
  int32_t BarPosition(TStatusControl C) const override { return Pos.count(C) ? Pos.at(C) : 0; }
  void SetupCopierGrid(int32_t R, int32_t C) override { GridRows = R, GridColumns = C; }
  void SetCopierGridCell(int32_t R, int32_t C, const WideString& T) override {
    Touch();
    if (R < GridRows && C < GridColumns) Cells[{R, C}] = T;
  }
  void SetWindowHeight(int32_t) override {}
  void ClearMemo() override {}
  void AddMemoLine(const WideString&) override {}
  void SetErrorText(const WideString& T) override { Texts[TStatusControl::lbErrors] = T; }
  void ShowWindow() override {}
};

class ViewWindow : public tSyncMainFormBase {
 public:
  FakeStatusView* Last = nullptr;
  bool IsVisible() const override { return true; }
  std::unique_ptr<TCopyingStatusView> CreateCopyingStatusView() override {
    auto V = std::make_unique<FakeStatusView>();
    Last = V.get();
    return V;
  }
};

using S = TStatusControl;

TEST(ProgressTexts, BarsAndCaptions) {
  // 12 MB reported against a total of 10 MB: 10 MB of 10 MB at 100.00%.
  const std::string Over = WideToUtf8(OverallProgressCaption(12 * MB, 10 * MB));
  EXPECT_NE(Over.find("(100.00%)"), std::string::npos) << Over;
  EXPECT_EQ(Over.substr(0, Over.find(" of ")), Over.substr(Over.find(" of ") + 4, Over.find(" (") - Over.find(" of ") - 4))
      << Over;
  EXPECT_EQ(WideToUtf8(OverallProgressCaption(0, 0)), "");
  EXPECT_EQ(OverallProgressCaption(5 * MB, 0).find(u" of "), WideString::npos);
  // A byte count under the kilobyte column keeps its word.
  EXPECT_EQ(WideToUtf8(FileBarCaption(900, 2000)), "900 Bytes of 2,000 Bytes (45.00%)");
  EXPECT_EQ(WideToUtf8(OverallProgressCaption(900, 0)), "900 Bytes");
  // The speed: bytes per second once a second has passed.
  EXPECT_EQ(WideToUtf8(SpeedCaption(5 * MB, 2000)), "2,500 kB/s");
  EXPECT_EQ(WideToUtf8(SpeedCaption(50 * MB, 2000)), "25,000 kB/s");
  EXPECT_EQ(WideToUtf8(SpeedCaption(1000, 2000)), "500 Bytes/s");
  EXPECT_EQ(WideToUtf8(SpeedCaption(5 * MB, 999)), "");
  EXPECT_EQ(WideToUtf8(SpeedCaption(0, 5000)), "");
  struct Case { int64_t Total; int32_t Max; };
  for (const Case& C : std::vector<Case>{{5000000000LL, 5000000},
                                         {3000000000000LL, 2147483647},
                                         {0, 2147483647},
                                         {999, 0}}) {
    SCOPED_TRACE(C.Total);
    EXPECT_EQ(FileBarMaximum(C.Total), C.Max);
  }
}

TEST(ProgressTexts, PreparationSteps) {
  EXPECT_EQ(WideToUtf8(tProfile::PreparationStepText(1, 4, 0, u"Building File List")), "Preparation, Step 1 of 4");
  EXPECT_EQ(WideToUtf8(tProfile::PreparationStepText(1, 4, 120, u"")), "Building List ... 120 Entries");
  EXPECT_EQ(WideToUtf8(tProfile::PreparationStepText(3, 4, 9, u"Looking For Moved Files")), "Looking For Moved Files");
}

TEST(ProgressTexts, WaitingTextAndCopierStates) {
  EXPECT_EQ(WideToUtf8(ExternalCommandWaitText(4)), "Waiting for external command to complete");
  EXPECT_EQ(WideToUtf8(ExternalCommandWaitText(12)), "Waiting for external command to complete (12s)");
  EXPECT_EQ(WideToUtf8(CopierStateText(csReady, acNone, false)), "Ready");
  EXPECT_EQ(WideToUtf8(CopierStateText(csDoStop, acNone, false)), "Stopping");
  EXPECT_EQ(WideToUtf8(CopierStateText(csBusy, acCopying, false)), "Copying");
  EXPECT_EQ(WideToUtf8(CopierStateText(csBusy, acCopying, true)), "Testing");
  EXPECT_EQ(WideToUtf8(CopierStateText(csBusy, acVerifying, true)), "Verifying");
  EXPECT_EQ(WideToUtf8(CopierStateText(csNotStarted, acNone, false)), "");
}

TEST(ProgressEstimate, RatiosRoundingAndOutliers) {
  WideString Last = u"(calculating)", Prev = u"(calculating)";
  // The first estimate of a copy phase shows "(calculating)".
  std::string T = WideToUtf8(ProgressEstimateText(60 * kSecond, 4, 10, 800, 1000, 0, Last, Prev));
  EXPECT_EQ(T, "Elapsed: 00:01:00      Remaining: (calculating)");
  // (0.4 + 0.8) / 2 = 0.6: 60 / 0.6 - 60 + 0.99 = 40.99 s, shown as 00:00:45.
  T = WideToUtf8(ProgressEstimateText(60 * kSecond, 4, 10, 800, 1000, 0, Last, Prev));
  EXPECT_EQ(T, "Elapsed: 00:01:00      Remaining: 00:00:45");
  // Nothing done: no remaining time at all.
  EXPECT_EQ(WideToUtf8(ProgressEstimateText(60 * kSecond, 0, 10, 0, 1000, 0, Last, Prev)), "Elapsed: 00:01:00");
  // All files counted as copied: the byte ratio alone decides (0.5 -> 60 s).
  WideString L2 = u"x", P2 = u"y";
  T = WideToUtf8(ProgressEstimateText(60 * kSecond, 10, 10, 500, 1000, 0, L2, P2));
  EXPECT_EQ(WideToUtf8(L2), "00:01:10");  // 60.99 s rounded up to a multiple of 10
  // Resumed bytes count as needing no transfer.
  WideString L3 = u"x", P3 = u"y";
  (void)ProgressEstimateText(60 * kSecond, 0, 0, 600, 1100, 100, L3, P3);
  EXPECT_EQ(WideToUtf8(L3), "00:01:10");
  // 00:05:00 twice, then one outlier of 00:07:10: still 00:05:00; then 00:05:10 shows.
  // A long text switches to the short "ETA" form.
  WideString L4 = u"x", P4 = u"y";
  EXPECT_EQ(WideToUtf8(ProgressEstimateText(2.5, 0, 0, 500, 1000, 0, L4, P4)),
            "Elapsed: 2 day(s) plus 12:00:00 ETA: 2 day(s) plus 12:00:10");
  WideString L = u"a", P = u"b";
  auto Estimate = [&](double ElapsedSeconds, double Ratio) {
    return WideToUtf8(ProgressEstimateText(ElapsedSeconds * kSecond, 0, 0, static_cast<int64_t>(Ratio * 1e6), 1000000,
                                           0, L, P));
  };
  // Elapsed 300 s at ratio 0.5 gives 300.99 s -> 00:05:10; ratio chosen for 299 s: 00:05:00.
  const double R5 = 300.0 / (300.0 + 299.0 - 0.99);
  (void)Estimate(300, R5);
  (void)Estimate(300, R5);
  const double R7 = 300.0 / (300.0 + 425.0 - 0.99);
  EXPECT_NE(Estimate(300, R7).find("00:05:00"), std::string::npos);
  const double R510 = 300.0 / (300.0 + 305.0 - 0.99);
  EXPECT_NE(Estimate(300, R510).find("00:05:10"), std::string::npos);
}

class ProgressWindowTest : public HostFixture {};

// While it lives: Loop is the process's main thread and this thread runs it.
class LoopAsMain {
 public:
  explicit LoopAsMain(IMainThread& Loop) : wasMain_(ThreadLogContext.IsMainThread) {
    SetMainThread(&Loop);
    ThreadLogContext.IsMainThread = true;
  }
  ~LoopAsMain() {
    SetMainThread(nullptr);
    ThreadLogContext.IsMainThread = wasMain_;
  }
  LoopAsMain(const LoopAsMain&) = delete;
  LoopAsMain& operator=(const LoopAsMain&) = delete;

 private:
  const bool wasMain_;
};

TEST_F(ProgressWindowTest, WorkerProgressReachesTheWindowQueuedAndOnlyTheLatest) {
  PlainMainLoop Loop;
  const LoopAsMain Installed(Loop);
  ViewWindow Host;
  {
    tProfile P(&Host, u"P");
    // The plan: 3 entries, 10 MB to copy; the copy phase's results take
    // the bytes over as the copy phase starts.
    P.PreviewTotals.RowsWithAction = 3;
    P.PreviewTotals.BytesLeftToRight = 10 * MB;
    P.CopyResults.PlannedBytes = P.PreviewTotals.CopyBytes();
    P.SetupCopyingStatusWindow();
    FakeStatusView* V = Host.Last;
    ASSERT_NE(V, nullptr);
    EXPECT_EQ(V->Max[S::pbTotalBytes], 1000);
    EXPECT_EQ(V->Max[S::pbFileNumber], 3);
    EXPECT_TRUE(V->IsVisible(S::lbTotalBytes));
    // A copier thread reports many positions; none is drawn on its thread.
    std::thread Worker([&] {
      for (int64_t I = 1; I <= 50; ++I) {
        P.NotifyUpdateFileCopyingProgress(I * 100000, 5000000);
        P.NotifyOverallProgress(P.CopyResults, I * 200000);
      }
    });
    Worker.join();
    EXPECT_FALSE(V->DrawnOffMain);
    EXPECT_EQ(V->Pos[S::pbBytes], 0);  // nothing yet: it is queued
    for (int I = 0; I < 50 && V->Pos[S::pbBytes] == 0; ++I) Loop.ProcessPending(std::chrono::milliseconds(20));
    EXPECT_EQ(V->Pos[S::pbBytes], 5000);  // 5,000,000 of 5,000,000 in kB units
    EXPECT_EQ(V->Pos[S::pbTotalBytes], 1000);
    EXPECT_NE(WideToUtf8(V->Texts[S::lbTotalBytes]).find("(100.00%)"), std::string::npos);
    EXPECT_FALSE(V->DrawnOffMain);
    // Two seconds into the phase, the bytes done show with their speed.
    P.OverallSinceTick -= 2000;
    P.NotifyOverallProgress(P.CopyResults, 10 * MB);
    const std::string WithSpeed = WideToUtf8(V->Texts[S::lbTotalBytes]);
    EXPECT_NE(WithSpeed.find("(100.00%), "), std::string::npos) << WithSpeed;
    EXPECT_EQ(WithSpeed.substr(WithSpeed.size() - 2), "/s") << WithSpeed;
    // The bar never moves back, except to 0.
    P.NotifyUpdateFileCopyingProgress(1000000, 5000000);
    EXPECT_EQ(V->Pos[S::pbBytes], 5000);
    P.NotifyUpdateFileCopyingProgress(0, 5000000);
    EXPECT_EQ(V->Pos[S::pbBytes], 0);
    // Overall progress that goes back is ignored.
    P.NotifyOverallProgress(P.CopyResults, 5 * MB);
    EXPECT_EQ(V->Pos[S::pbTotalBytes], 1000);
    // The copier grid: 4 copiers, 4 columns; cells outside are ignored.
    P.SetupCopierGrid(4, 4);
    P.NotifyCopierStatus(3, 2, u"Copying");
    P.NotifyCopierStatus(4, 2, u"Nowhere");
    EXPECT_EQ(WideToUtf8(V->Cells[{3, 2}]), "Copying");
    EXPECT_EQ(V->Cells.size(), 1u);
    // Cancel reaches the flag workers poll.
    EXPECT_FALSE(P.ProgressCanceled());
    V->CancelFlag.store(-1);
    EXPECT_TRUE(P.ProgressCanceled());
    EXPECT_EQ(P.CancelFlagAddress()->load(), -1);
  }
  // Queued calls of a profile that is gone do nothing.
  Loop.ProcessPending(std::chrono::milliseconds(150));
}

// A main loop that counts the timers started and those still waiting.
class CountingLoop : public PlainMainLoop {
 public:
  int Started = 0;
  std::set<TimerId> Waiting;
  TimerId StartTimer(std::chrono::milliseconds Interval, bool Repeating, std::function<void()> Call) override {
    ++Started;
    auto Id = std::make_shared<TimerId>(0);
    const TimerId T = PlainMainLoop::StartTimer(Interval, Repeating, [this, Id, Call = std::move(Call)] {
      Waiting.erase(*Id);
      Call();
    });
    *Id = T;
    Waiting.insert(T);
    return T;
  }
  void StopTimer(TimerId Id) override {
    Waiting.erase(Id);
    PlainMainLoop::StopTimer(Id);
  }
  // Runs the loop until no timer waits (each waits a second at most).
  void RunTimersOut() {
    for (int I = 0; I < 20 && !Waiting.empty(); ++I) ProcessPending(std::chrono::milliseconds(500));
  }
};

TEST_F(ProgressWindowTest, FileBarHidesASecondAfterTheStatusLineUnlessProgressCame) {
  CountingLoop Loop;
  const LoopAsMain Installed(Loop);
  ViewWindow Host;
  {
    tProfile P(&Host, u"P");
    P.SetupCopyingStatusWindow();
    FakeStatusView* V = Host.Last;
    ASSERT_NE(V, nullptr);
    struct TCase {
      const char* Name;
      bool ProgressAfter;
      bool Hidden;
    };
    for (const TCase& C : {TCase{"status lines only", false, true}, TCase{"progress after them", true, false}}) {
      SCOPED_TRACE(C.Name);
      Loop.Started = 0;
      P.NotifyInitProgressForFile(true, false, 100, nullptr, 0);
      ASSERT_TRUE(V->IsVisible(S::pbBytes));
      // The status line of every file of a fast copy: one timer for them all.
      for (int I = 0; I < 1000; ++I) P.NotifyOperationEx(u"Copying", false, true, false, false);
      EXPECT_EQ(Loop.Started, 1);
      if (C.ProgressAfter) P.NotifyUpdateFileCopyingProgress(50, 100);
      Loop.RunTimersOut();
      EXPECT_TRUE(Loop.Waiting.empty());
      EXPECT_EQ(!V->IsVisible(S::pbBytes), C.Hidden);
      EXPECT_EQ(!V->IsVisible(S::lbBytes), C.Hidden);
    }
    // A window closed with the timer waiting leaves none behind.
    P.NotifyOperationEx(u"Copying", false, true, false, false);
    P.CloseProgressWindow();
    EXPECT_TRUE(Loop.Waiting.empty());
  }
}

TEST_F(ProgressWindowTest, NoWindowWithoutAHostThatMakesOne) {
  tProfile P(&Window, u"P");
  P.Results = std::make_unique<tSyncResults>();
  P.SetupCopyingStatusWindow();
  EXPECT_EQ(P.ProgressWindow, nullptr);
  P.NotifyUpdateFileCopyingProgress(5, 10);  // nothing to draw on: no effect, no crash
  EXPECT_FALSE(P.ProgressCanceled());
}

}  // namespace

namespace {

TEST(InaccessiblePaths, EachPathIsOneMask) {
  struct Case { const char16_t* Masks; std::vector<WideString> Paths; const char* Want; };
  for (const Case& C : std::vector<Case>{
           {u"(none)", {u"/data/My Files", u"/data/a;b"}, "/data/My Files"},
           {u"*.tmp\r\n", {u"/x"}, "*.tmp;/x"},
           {u"*.tmp;/x", {u"/x"}, "*.tmp;/x"},
           {u"/xy", {u"/x"}, "/xy;/x"},
           {u"", {}, ""}}) {
    SCOPED_TRACE(WideToUtf8(C.Masks));
    EXPECT_EQ(WideToUtf8(AddExclusionMasks(C.Masks, C.Paths)), C.Want);
  }
  // A path the list would split is reported rather than stored.
  std::vector<WideString> LeftOut;
  EXPECT_EQ(WideToUtf8(AddExclusionMasks(u"", {u"/a;b", u"/c\nd", u"/e"}, &LeftOut)), "/e");
  EXPECT_EQ(LeftOut, (std::vector<WideString>{u"/a;b", u"/c\nd"}));
}

}  // namespace

namespace {

// Where the scheduler program forwards a remote side's status text: the
// main pipe's clients for a run on its own thread, the message channels
// (and the profile's status text) for a run thread or a "/P" process; the
// main program forwards nothing.
TEST_F(HostFixture, RemoteStatusTextsAreForwardedByTheSchedulerProgram) {
  std::vector<TSchedulerProgressNotice> Pipe;
  std::vector<TPeerMessage> Peers;
  SetSchedulerProgressNotice([&](const TSchedulerProgressNotice& N) { Pipe.push_back(N); });
  SetPeerMessageSink([&](const TPeerMessage& M) { Peers.push_back(M); });
  struct Case {
    bool Scheduler, InThread, PeerSwitch;
    size_t PipeTexts, PeerTexts;
    bool StatusSet;
  };
  for (const Case& C : std::vector<Case>{{false, false, false, 0, 0, false},
                                         {false, true, false, 0, 0, false},
                                         {true, false, false, 2, 0, false},
                                         {true, true, false, 0, 2, true},
                                         {true, false, true, 0, 2, true}}) {
    SCOPED_TRACE(std::to_string(C.Scheduler) + std::to_string(C.InThread) + std::to_string(C.PeerSwitch));
    Pipe.clear();
    Peers.clear();
    SetHostRole(C.Scheduler ? THostRole::Scheduler : THostRole::Main);
    Window.PeerSwitch = C.PeerSwitch;
    tProfile P(&Window, u"Remote");
    P.RunsInThread = C.InThread;
    P.RunId = 42;
    P.SetStatusText(u"before");
    // No throttling: two texts in a row both go, an empty one too.
    P.ForwardRemoteStatus(u"Uploading a.txt");
    P.ForwardRemoteStatus(C.PeerTexts > 0 ? u"" : u"Uploading b.txt");
    ASSERT_EQ(Pipe.size(), C.PipeTexts);
    for (const TSchedulerProgressNotice& N : Pipe) EXPECT_EQ(N.Status, 11);
    if (!Pipe.empty()) { EXPECT_EQ(Pipe[0].Text2, "Uploading a.txt"); }
    ASSERT_EQ(Peers.size(), C.PeerTexts);
    if (!Peers.empty()) {
      EXPECT_EQ(WideToUtf8(Peers[0].ProfileName), "Remote");
      EXPECT_EQ(WideToUtf8(Peers[0].Text), "Uploading a.txt");
      EXPECT_EQ(Peers[0].RunId, 42);
      EXPECT_FALSE(Peers[0].Completing);
      EXPECT_EQ(WideToUtf8(Peers[1].Text), "");
    }
    EXPECT_EQ(WideToUtf8(P.GetStatusText()), C.StatusSet ? "" : "before");

    // A transfer's progress text goes the same ways but never becomes the
    // profile's status text.
    Pipe.clear();
    Peers.clear();
    P.SetStatusText(u"before");
    P.ForwardRemoteWork(u"Downloading listing: 244 KB");
    EXPECT_EQ(Pipe.size(), C.PipeTexts / 2);
    ASSERT_EQ(Peers.size(), C.PeerTexts / 2);
    if (!Peers.empty()) { EXPECT_EQ(WideToUtf8(Peers[0].Text), "Downloading listing: 244 KB"); }
    if (!Pipe.empty()) { EXPECT_EQ(Pipe[0].Text2, "Downloading listing: 244 KB"); }
    EXPECT_EQ(WideToUtf8(P.GetStatusText()), "before");
  }
  SetHostRole(THostRole::Main);
  Window.PeerSwitch = false;
  SetSchedulerProgressNotice(nullptr);
  SetPeerMessageSink(nullptr);
}

// A final report (step count -1: the last run's time and result, such as
// the result a failed package resume puts back) of a run thread or a "/P"
// process goes to the other processes over the channels; other steps, and
// the runs of a process nobody follows, stay here. The object that only
// resumes a package upload never completes the run.
TEST_F(HostFixture, FinalPreparationReportsReachTheOtherProcesses) {
  std::vector<TPeerMessage> Peers;
  SetPeerMessageSink([&](const TPeerMessage& M) { Peers.push_back(M); });
  const WideString Report = u"27.12.2026 10:00:00\r\nError copying, will retry next time: /tmp/P/a.z*->/b/";
  struct Case {
    bool InThread, PeerSwitch, Completing, ResumeRun;
    int32_t StepCount;
    bool Sent, Completes;
  };
  for (const Case& C : std::vector<Case>{{true, false, false, false, -1, true, false},
                                         {false, true, false, false, -1, true, false},
                                         {false, false, false, false, -1, false, false},
                                         {true, false, false, false, 4, false, false},
                                         {true, false, true, false, -1, true, true},
                                         {true, false, true, true, -1, true, false}}) {
    SCOPED_TRACE(std::to_string(C.InThread) + std::to_string(C.PeerSwitch) + std::to_string(C.Completing) +
                 std::to_string(C.ResumeRun) + std::to_string(C.StepCount));
    Peers.clear();
    Window.PeerSwitch = C.PeerSwitch;
    tProfile P(&Window, u"Packages");
    P.RunsInThread = C.InThread;
    P.PackageResumeRun = C.ResumeRun;
    P.RunId = 7;
    P.LastRun = 46383.25;
    P.NotifyPreparationStep(C.StepCount == -1 ? -1 : 2, C.StepCount, -1, Report, false, C.Completing, false);
    ASSERT_EQ(Peers.size(), C.Sent ? 1u : 0u);
    EXPECT_EQ(P.EndMessageSent.load(), C.Completes);
    if (!C.Sent) continue;
    EXPECT_EQ(WideToUtf8(Peers[0].ProfileName), "Packages");
    EXPECT_EQ(Peers[0].Text, Report);
    EXPECT_EQ(Peers[0].RunId, 7);
    EXPECT_EQ(Peers[0].LastRunTime, 46383.25);
    EXPECT_EQ(Peers[0].Completing, C.Completes);
  }
  Window.PeerSwitch = false;
  SetPeerMessageSink(nullptr);
}

// The copy progress reaches the main pipe's clients at most every ten
// seconds; a forced notice and an unthrottled one always go, and a run
// thread's or a "/P" process's never does (they use the channels).
TEST_F(HostFixture, CopyProgressReachesThePipeAtMostEveryTenSeconds) {
  std::vector<TSchedulerProgressNotice> Pipe;
  SetSchedulerProgressNotice([&](const TSchedulerProgressNotice& N) { Pipe.push_back(N); });
  tProfile P(&Window, u"Copying");
  TSchedulerProgressNotice N;
  N.Status = 8;
  EXPECT_TRUE(P.SendPipeProgress(N, true, false));
  EXPECT_FALSE(P.SendPipeProgress(N, true, false)) << "within ten seconds";
  EXPECT_TRUE(P.SendPipeProgress(N, true, true)) << "forced";
  EXPECT_TRUE(P.SendPipeProgress(N, false, false)) << "not throttled";
  P.LastPipeNotice -= 9.0 / 86400.0;
  EXPECT_FALSE(P.SendPipeProgress(N, true, false));
  P.LastPipeNotice -= 2.0 / 86400.0;
  EXPECT_TRUE(P.SendPipeProgress(N, true, false)) << "eleven seconds later";
  EXPECT_EQ(Pipe.size(), 4u);
  P.RunsInThread = true;
  EXPECT_FALSE(P.SendPipeProgress(N, false, true));
  EXPECT_EQ(Pipe.size(), 4u);
  SetSchedulerProgressNotice(nullptr);
}

}  // namespace
