// A scheduler without windows for the tests: builds the table from the
// profiles of a settings file, starts the scheduler on a plain main loop and
// lets Timer1 tick in real time until the runs it started have ended (the
// first one, or as many as asked); then prints each entry's name and next
// run ("<name>\t<next run>") and ends.
// Usage: scheduler_harness <settings file> <log folder> <seconds at most> [<runs>]
// Exit status: 0 after the started runs ended, 1 when they did not in time,
// 2 on wrong arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "host/SyncThreads.h"
#include "host/TarvProfile.h"
#include "platform/MainThread.h"
#include "scheduling/SyncScheduler.h"

namespace {

class THarnessScheduler : public TdmScheduler {
 public:
  THarnessScheduler(tSyncMainFormBase& Window, PlainMainLoop& Loop, int Runs)
      : window_(Window), loop_(Loop), runsLeft_(Runs) {}
  bool RunEnded = false;

  void ShowStatus(bool, uint8_t Kind, const std::string& Name, const std::string& Text) override {
    std::fprintf(stderr, "status %u %s %s\n", Kind, Name.c_str(), Text.c_str());
  }
  void UpdateSchedulerControls(bool) override {}
  void LogScheduledProfiles() override {}
  std::unique_ptr<tProfile> CreateProfileObject() override { return std::make_unique<tProfile>(&window_); }
  void ProfileListChanged(bool, bool, TDateTime) override { LoadScheduleTable(); }
  void NotifyService() override {}
  tSyncMainFormBase* HostForm() override { return &window_; }
  bool SilentSwitch() const override { return true; }
  void NotifyParallelProgress(const TPeerMessage& Message) override {
    TdmScheduler::NotifyParallelProgress(Message);
    if (Message.Completing && RunningProcesses.empty() && --runsLeft_ <= 0) {
      RunEnded = true;
      loop_.Quit();
    }
  }

 private:
  tSyncMainFormBase& window_;
  PlainMainLoop& loop_;
  int runsLeft_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: scheduler_harness <settings file> <log folder> <seconds at most> [<runs>]\n");
    return 2;
  }
  const int Seconds = std::atoi(argv[3]);
  const int Runs = argc == 5 ? std::atoi(argv[4]) : 1;
  PlainMainLoop Loop;
  SetMainThread(&Loop);
  ThreadLogContext.IsMainThread = true;
  SetAppMessagePump([&Loop] { Loop.ProcessPending(); });
  int Status = 1;
  {
    TNxSQLIniFile Store(Utf8ToWide(argv[1]));
    MainSettingsStore = &Store;
    ThreadSettingsStore = &Store;
    ReadLoggingOptions();
    tSyncMainFormBase Window;
    Window.LogFolder = Utf8ToWide(argv[2]);
    Window.LogOptions = 3;
    Window.Silent = true;
    Window.ProgramTitle = "Corvelle File Synchronizer";
    {
      THarnessScheduler Scheduler(Window, Loop, Runs);
      Scheduler.LoadScheduleTable();
      Scheduler.StartScheduler(0);
      (void)Loop.StartTimer(std::chrono::seconds(Seconds > 0 ? Seconds : 1), false, [&Loop] { Loop.Quit(); });
      Loop.Run();
      Scheduler.StopScheduler(u"Harness done");
      FreeRunThreads();
      for (const TScheduleEntry& E : Scheduler.Schedule)
        std::printf("%s\t%.9f\n", E.schProfileName.c_str(), E.schNextRun);
      Status = Scheduler.RunEnded ? 0 : 1;
    }
    SyncProfileBaseClassShutDown();
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  SetAppMessagePump(nullptr);
  SetMainThread(nullptr);
  return Status;
}
