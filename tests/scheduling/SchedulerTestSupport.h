// A scheduler with a recording host on a fresh settings file with real
// profile objects, a clock the test moves (no sleeping), and the timer log
// in a file of the test at level 10.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "scheduling/SyncScheduler.h"
#include "tests/support/TestSupport.h"

inline constexpr TDateTime kSec = 1.0 / 86400.0;

class TRecordingScheduler : public TdmScheduler {
 public:
  struct Status {
    uint8_t Kind;
    std::string Name, Text;
  };
  std::vector<Status> Statuses;
  std::vector<std::string> ThreadStarts;
  bool ThreadAnswer = true;
  int Reloads = 0;
  bool ReloadThrows = false;
  int ProblemMails = 0;
  std::string ProgramPath = "/nonexistent/CorvelleSynchronizer";

  void ShowStatus(bool, uint8_t Kind, const std::string& Name, const std::string& Text) override {
    Statuses.push_back({Kind, Name, Text});
  }
  void UpdateSchedulerControls(bool) override {}
  // Asked as a run inside the scheduler starts: OnHostQuery runs once there.
  std::function<void()> OnHostQuery;
  bool HostQuery() override {
    if (OnHostQuery) std::exchange(OnHostQuery, nullptr)();
    return false;
  }
  void LogScheduledProfiles() override {}
  std::unique_ptr<tProfile> CreateProfileObject() override { return std::make_unique<tProfile>(nullptr); }
  void ProfileListChanged(bool, bool, TDateTime) override {
    ++Reloads;
    if (ReloadThrows) throw std::runtime_error("the profile list cannot be read");
    LoadScheduleTable();
  }
  void NotifyService() override {}
  std::vector<std::string> ChangeFiles;  // the change list of each thread start ("" for none)
  bool StartRunThread(const WideString& Name, bool, int32_t, const WideString& ChangesFile) override {
    ThreadStarts.push_back(WideToUtf8(Name));
    ChangeFiles.push_back(WideToUtf8(ChangesFile));
    return ThreadAnswer;
  }
  std::string SeparateProgramPath() const override { return ProgramPath; }
  void SendProblemMail(const std::string&) override { ++ProblemMails; }
  int Count(uint8_t Kind) const {
    int N = 0;
    for (const Status& S : Statuses) N += S.Kind == Kind;
    return N;
  }
};

class SchedulerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's thread is the main thread; timers never fire (nothing runs
    // the loop): the test ticks itself.
    SetMainThread(&Loop);
    Store = std::make_unique<TNxSQLIniFile>(Utf8ToWide(Dir.Sub("settings.cfg")));
    MainSettingsStore = Store.get();
    ThreadSettingsStore = Store.get();
    Store->WriteString("Main", "TimerLogFile", Dir.Sub("timer.log"));
    Store->WriteString("Main", "TimerLogLevel", "10");
    ReadLoggingOptions();
    // A fixed Wednesday noon, 2031-05-14 12:00:00.
    Now = 47616.5;
    SetScheduleClock([this] { return Now; });
    S = std::make_unique<TRecordingScheduler>();
  }
  void TearDown() override {
    S.reset();
    SetMainThread(nullptr);
    SetScheduleClock(nullptr);
    Store->DeleteKey("Main", "TimerLogFile");
    ReadLoggingOptions();
    SyncProfileBaseClassShutDown();
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  // Stores a daily profile Name (left/right folders of the test) due at
  // Next; Adjust changes it before it is saved.
  void StoreProfile(const std::string& Name, TDateTime Next,
                    const std::function<void(tProfile&)>& Adjust = nullptr) {
    tProfile P(nullptr, Utf8ToWide(Name));
    P.LeftPath = Utf8ToWide(Dir.Sub("left") + "/");
    P.RightPath = Utf8ToWide(Dir.Sub("right") + "/");
    P.LeftToRight = true;
    P.ScheduledNormally = true;
    P.Days = 1;
    P.OrigTimeOfDay = Next;
    P.NextDateTime = Next;
    if (Adjust) Adjust(P);
    P.SaveToReg();
  }
  std::unique_ptr<tProfile> Stored(const std::string& Name) {
    auto P = std::make_unique<tProfile>(nullptr, Utf8ToWide(Name));
    return P->ReadFromReg(false) ? std::move(P) : nullptr;
  }
  std::string TimerLogText() { return testsupport::ReadFile(Dir.Sub("timer.log")); }
  static int Occurrences(const std::string& Text, const std::string& Part) {
    int N = 0;
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++N;
    return N;
  }
  // The table as given, without stored profiles.
  void SetTable(std::vector<TScheduleEntry> Table) {
    S->ScheduleLocks.LockForResize();
    S->Schedule = std::move(Table);
    S->ScheduleLocks.SetCountAndUnlock(static_cast<int32_t>(S->Schedule.size()));
    S->NextValid = false;
  }
  static TScheduleEntry Entry(const std::string& Name, TDateTime Next, TDateTime Planned = 0) {
    TScheduleEntry E;
    E.schProfileName = Name;
    E.schNextRun = Next;
    E.schPlannedRun = Planned;
    return E;
  }

  testsupport::ScopedTempDir Dir;
  PlainMainLoop Loop;
  std::unique_ptr<TNxSQLIniFile> Store;
  TDateTime Now = 0;
  std::unique_ptr<TRecordingScheduler> S;
};
