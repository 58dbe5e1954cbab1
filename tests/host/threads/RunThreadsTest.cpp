// Profiles run on run threads of their own beside the test's main thread:
// two at once, a second start refused, one cancelled while the other goes
// on, an unreadable profile that still ends its entry; the memory scaling
// and the removal of finished entries. Run under ThreadSanitizer (label
// tsan): the run threads and the main thread share only published values.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "host/SyncThreads.h"
#include "platform/LockFolder.h"
#include "platform/MainThread.h"
#include "tests/host/endtoend/LocalRun.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
constexpr TDateTime kSecond = 1.0 / 86400;

class RunThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    S = std::make_unique<localrun::Session>(Dir.Sub("run"));
    // The program's store: any thread may use it.
    Sql = std::make_unique<TNxSQLIniFile>(Utf8ToWide(Dir.Sub("run/settings.cfg")));
    Sql->WriteString("Main", "DatabasePath", S->Databases());
    MainSettingsStore = Sql.get();
    ThreadSettingsStore = Sql.get();
    SetPeerMessageSink([this](const TPeerMessage& M) {
      std::lock_guard<std::mutex> Lock(Mutex);
      Messages.push_back(M);
    });
  }
  void TearDown() override {
    FreeRunThreads();
    SetPeerMessageSink(nullptr);
    ThreadSettingsStore = S->Store.get();
    MainSettingsStore = S->Store.get();
    Sql.reset();
    S.reset();
  }
  // A stored one-way profile Name from left/<Name> to right/<Name> with
  // Files files.
  void StoreProfile(const std::string& Name, int Files, bool Realtime = false) {
    const std::string L = S->Left() + "/" + Name, R = S->Right() + "/" + Name;
    fs::create_directories(L);
    fs::create_directories(R);
    for (int I = 0; I < Files; ++I) testsupport::WriteFile(L + "/f" + std::to_string(I), std::string(100 + I, 'a'));
    tProfile P(&S->Window, Utf8ToWide(Name));
    P.LeftPath = Utf8ToWide(L + "/");
    P.RightPath = Utf8ToWide(R + "/");
    P.LeftToRight = true;
    P.Subfolders = true;
    P.Realtime = Realtime;
    P.SaveToReg();
  }
  bool Start(const std::string& Name, int32_t RunId) {
    return RunProfileInThread(&S->Window, Utf8ToWide(Name), true, RunId, WideString());
  }
  // Waits (letting the main loop serve the threads) until no thread runs.
  void WaitForAll() {
    for (int I = 0; I < 6000 && Listed(true) > 0; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The listed entries (Running: only those whose thread has not ended).
  static size_t Listed(bool Running) {
    std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
    size_t N = 0;
    for (const auto& E : RunThreadList()) N += !Running || E->Thread->EndedAt.load() == 0;
    return N;
  }
  std::string Stored(const std::string& Name) {
    return ReadSettingsString("rep_" + EncodeIniKey(Utf8ToWide(Name)), "Reports");
  }
  std::vector<TPeerMessage> Sent() {
    std::lock_guard<std::mutex> Lock(Mutex);
    return Messages;
  }

  testsupport::ScopedTempDir Dir;
  std::unique_ptr<localrun::Session> S;
  std::unique_ptr<TNxSQLIniFile> Sql;
  std::mutex Mutex;
  std::vector<TPeerMessage> Messages;
};

TEST_F(RunThreadsTest, TwoProfilesRunAtOnceAndASecondStartIsRefused) {
  StoreProfile("A", 40);
  StoreProfile("B", 40);
  ASSERT_TRUE(Start("A", 1));
  ASSERT_TRUE(Start("B", 2));
  // A profile that is starting or running is not started again.
  EXPECT_FALSE(Start("A", 3));
  EXPECT_LE(Listed(false), 2u);
  WaitForAll();
  for (const char* Name : {"A", "B"}) {
    EXPECT_EQ(Stored(Name), "40 copied (4.8 kB)") << Name;
    EXPECT_EQ(testsupport::ReadFile(S->Right() + "/" + Name + "/f39"), std::string(139, 'a'));
  }
  // Each run wrote its own log; each sent one end message with its result.
  size_t Logs = 0;
  for (const auto& E : fs::directory_iterator(S->Logs())) Logs += E.is_regular_file();
  EXPECT_EQ(Logs, 2u);
  std::vector<std::string> Ends;
  for (const TPeerMessage& M : Sent())
    if (M.Completing) Ends.push_back(WideToUtf8(M.ProfileName) + "#" + std::to_string(M.RunId) + " " + WideToUtf8(M.Text));
  std::sort(Ends.begin(), Ends.end());
  EXPECT_EQ(Ends, (std::vector<std::string>{"A#1 40 copied (4.8 kB)", "B#2 40 copied (4.8 kB)"}));
  // Finished: no longer running, started again once its entry went.
  EXPECT_FALSE(IsProfileRunningInThread(u"A"));
  RemoveFinishedThreads(NowLocal() + 4 * kSecond);
  EXPECT_EQ(Listed(false), 0u);
  EXPECT_FALSE(AnyProfileThreadRunning());
}

TEST_F(RunThreadsTest, ARealTimeRunHandedAChangeListCopiesOnlyTheChangedFile) {
  StoreProfile("RT", 3, true);
  // The change list the scheduler hands over: f1 was added two minutes ago.
  const std::string List = PrivateLockFolder() + "/rt-test.$$$";
  char Time[64];
  std::snprintf(Time, sizeof Time, "%.5f", NowLocal() - 120 * kSecond);
  testsupport::WriteFile(List, std::string("1\nf1\n") + Time + "\nNNNNN\n");
  ::chmod(List.c_str(), 0600);
  ASSERT_TRUE(RunProfileInThread(&S->Window, u"RT", false, 7, Utf8ToWide(List)));
  WaitForAll();
  EXPECT_TRUE(fs::exists(S->Right() + "/RT/f1"));
  EXPECT_FALSE(fs::exists(S->Right() + "/RT/f0")) << "only the changed file is compared";
  EXPECT_FALSE(fs::exists(S->Right() + "/RT/f2"));
  EXPECT_FALSE(fs::exists(List)) << "the change list is read and deleted";
}

TEST_F(RunThreadsTest, CancelStopsOneRunAndLeavesTheOther) {
  StoreProfile("A", 3000);
  StoreProfile("B", 30);
  ASSERT_TRUE(Start("A", 1));
  ASSERT_TRUE(Start("B", 2));
  // Cancelling needs the profile object: wait until the thread made it.
  bool Cancelled = false;
  for (int I = 0; I < 2000 && !Cancelled; ++I) {
    Cancelled = CancelProfileThread(u"A");
    if (!Cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(Cancelled);
  EXPECT_FALSE(CancelProfileThread(u"a"));  // letter case counts
  WaitForAll();
  EXPECT_TRUE(ResultTextIndicatesProblem(Stored("A")) || Stored("A").find("ancel") != std::string::npos) << Stored("A");
  EXPECT_FALSE(fs::exists(S->Right() + "/A/f2999"));
  EXPECT_EQ(Stored("B"), "30 copied (3.4 kB)");
}

TEST_F(RunThreadsTest, AnUnreadableProfileSendsThreeEndMessagesAndEnds) {
  ASSERT_TRUE(Start("Gone", 7));
  WaitForAll();
  std::vector<std::string> Texts;
  for (const TPeerMessage& M : Sent()) {
    EXPECT_TRUE(M.Completing);
    EXPECT_EQ(M.RunId, 7);
    Texts.push_back(WideToUtf8(M.Text));
  }
  EXPECT_EQ(Texts, (std::vector<std::string>{"Cannot read profile Gone", "Can't prepare profile Gone",
                                             "ERROR: Can't prepare profile Gone"}));
  EXPECT_FALSE(AcceptsMoreThreads.load());
  AcceptsMoreThreads.store(true);
  // The entry ended; it counts as running (still "starting") until removed.
  ASSERT_EQ(Listed(false), 1u);
  EXPECT_TRUE(IsProfileRunningInThread(u"Gone"));
  RemoveFinishedThreads(NowLocal() + 2 * kSecond);
  EXPECT_EQ(Listed(false), 0u);
  EXPECT_FALSE(IsProfileRunningInThread(u"Gone"));
}

// Entries made by hand (their threads never started) for the list rules.
void AddEntry(const std::string& Name, TDateTime EndedAt) {
  auto E = std::make_unique<TdmSyncThread>();
  E->Thread = std::make_unique<TRunThread>(nullptr);
  E->Thread->ProfileName = Utf8ToWide(Name);
  E->Thread->EndedAt.store(EndedAt);
  std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
  RunThreadList().push_back(std::move(E));
}

TEST(RunThreadList, BudgetsGrowWithTheThreadsAndFinishedEntriesLeaveAfterTheirGrace) {
  const TDateTime T = NowLocal();
  AddEntry("one", T);
  EXPECT_EQ(ScaleByRunningThreads(300), 300);
  RemoveFinishedThreads(T + 0.5 * kSecond);
  EXPECT_EQ(RunThreadList().size(), 1u);
  RemoveFinishedThreads(T + 1.5 * kSecond);  // the only entry: 1 s
  EXPECT_EQ(RunThreadList().size(), 0u);
  AddEntry("one", T);
  AddEntry("two", 0);
  EXPECT_EQ(ScaleByRunningThreads(300), 500);
  AddEntry("three", 0);
  EXPECT_EQ(ScaleByRunningThreads(300), 650);
  EXPECT_EQ(ScaleByRunningThreads(2000000000), 2147483647);
  RemoveFinishedThreads(T + 2 * kSecond);  // one of several: 3 s
  EXPECT_EQ(RunThreadList().size(), 3u);
  RemoveFinishedThreads(T + 3.5 * kSecond);
  EXPECT_EQ(RunThreadList().size(), 2u);
  FreeRunThreads();
  EXPECT_EQ(RunThreadCount(), 0);
}

// A run thread hands its questions to the main thread (the choice and
// notification dialogs ask only for such threads), and the program's end
// keeps serving them while it waits, so a waiting question never blocks it.
TEST_F(RunThreadsTest, RunThreadsHandQuestionsToTheMainThreadEvenAtTheEnd) {
  auto Entry = std::make_unique<TdmSyncThread>();
  Entry->Thread = std::make_unique<TRunThread>(&S->Window);
  std::atomic<bool> HandsOver{false}, RanOnMain{false};
  Entry->Thread->Body = [&](TRunThread&) {
    HandsOver.store(ThreadHandsOver());
    MainThread().Send([&] { RanOnMain.store(IsMainThread()); });
  };
  ASSERT_EQ(Entry->Thread->Start(), 0);
  {
    std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
    RunThreadList().push_back(std::move(Entry));
  }
  FreeRunThreads();
  EXPECT_TRUE(HandsOver.load());
  EXPECT_TRUE(RanOnMain.load());
  EXPECT_FALSE(ThreadHandsOver());  // the test's own thread is not marked
}

}  // namespace
