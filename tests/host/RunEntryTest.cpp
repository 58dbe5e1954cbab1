// The run entry through a tProfile whose preparation and action phase are
// replaced by test seams: refusals, the job lock, attempts and re-runs, the
// "before" command, the result stored for a run that dies, the two stages
// through an intermediate location, divided runs and the e-mail decision.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/host/HostFixture.h"
#include "tests/support/ScopedEnv.h"

namespace {

// A profile whose phases are the test's: Prepare answers the preparation
// (default true), Act plays the action phase (default: a good run with
// nothing to do). Re-run waits count their ticks instead of sleeping.
class SeamProfile : public tProfile {
 public:
  using tProfile::tProfile;
  bool PrepareSyncAndFileLists(bool) override {
    ++Prepared;
    // Base folders are noted on each call, so a run through an intermediate location leaves two
    // entries per list: index 0 for stage 1, index 1 for stage 2. While IntermediateLocationActive
    // is set, the intermediate path counts as the target in place of RightPath.
    StageLeft.push_back(LeftPath);
    StageRight.push_back(IntermediateLocationActive ? IntermediatePath : RightPath);
    return Prepare ? Prepare(*this) : true;
  }
  // An Act reports through the profile's fields, and the return value comes from RunStatus alone:
  // 1 is success, 2 from Fail gives false. Acted goes up before Act runs, so an Act that throws is
  // still counted and one that reads Acted sees 1 on its first call.
  bool ActionPhase(bool, bool& Back) override {
    Back = false;
    ++Acted;
    ActionStarted = true;
    if (Act) {
      Act(*this);
    } else {
      RunStatus = 1;
      LastRunResult = u"Nothing to be done";
      ResultTextSet = true;
    }
    return RunStatus == 1;
  }
  void RerunTick() override { ++Ticks; }
  // Stands in for the real comparison by handing the run the two counts a test has set; no file is
  // read.
  void VerifySyncStatistics(bool, bool, TElWideStrings*) override {
    DifferingFileCount = Differing;
    BinaryComparisonFailures = BinaryFailures;
  }
  int32_t Differing = 0;
  int32_t BinaryFailures = 0;
  // The preview's answers in turn (run once they are used up).
  int32_t PreviewResult() override {
    if (PreviewAnswers.empty()) return 1;
    // Copied before the erase, which moves the next answer to the front. With {4, 1} the calls
    // give 4, then 1, then the default 1.
    const int32_t A = PreviewAnswers.front();
    PreviewAnswers.erase(PreviewAnswers.begin());
    return A;
  }
  // Only calls that open the preview count; closing it adds nothing.
  void ShowPreview(bool Show, bool) override { PreviewShown += Show ? 1 : 0; }
  void NotifyRunEnd(bool RunOver) override {
    // Raised only by the call that marks the run as over, so the exception starts in the final
    // steps, after the action phase.
    if (RunOver && ThrowOnRunEnd) throw std::runtime_error("notification failed");
  }

  // An empty function selects the default behaviour. Lambdas here often capture locals by
  // reference, so those locals must outlive the Run call.
  std::function<bool(SeamProfile&)> Prepare;
  std::function<void(SeamProfile&)> Act;
  bool ThrowOnRunEnd = false;
  std::vector<int32_t> PreviewAnswers;
  int PreviewShown = 0;
  int Prepared = 0;
  int Acted = 0;
  int Ticks = 0;
  std::vector<WideString> StageLeft;
  std::vector<WideString> StageRight;
};

// A failed action phase: RunStatus 2 and an error result.
void Fail(SeamProfile& P) {
  P.RunStatus = 2;
  P.LastRunResult = u"ERROR: copy failed";
  P.ResultTextSet = true;
}

class RunEntry : public HostFixture {
 protected:
  // Both base folders are created on disk as a side effect. Each call returns a new profile
  // object, but profiles of the same name share one job lock and one stored result.
  std::unique_ptr<SeamProfile> Make(const std::string& Name) {
    auto P = std::make_unique<SeamProfile>(&Window, Utf8ToWide(Name));
    P->LeftPath = Utf8ToWide(Dir.Sub("left"));
    P->RightPath = Utf8ToWide(Dir.Sub("right"));
    P->LeftToRight = true;
    std::filesystem::create_directories(Dir.Sub("left"));
    std::filesystem::create_directories(Dir.Sub("right"));
    return P;
  }
  // Tests the lock by taking it and giving it back at once, so a true answer leaves it free. A
  // null handle means somebody else has it.
  bool LockIsFree(const std::string& Name) {
    THandle H = CreateMutexW(nullptr, true, GetJobLockName(Utf8ToWide(Name)));
    if (H == nullptr) return false;
    CloseHandle(H);
    return true;
  }
};

}  // namespace

TEST_F(RunEntry, DisabledProfileIsRefusedWithoutTraces) {
  // With this option a run writes a log, so the missing logs folder below shows that the refusal
  // comes before any logging.
  Window.LogOptions = 2;
  auto P = Make("Off");
  P->Disabled = true;
  // Across these tests the first argument is true for an unattended run, the third asks for a
  // preview and the fourth lets a disabled profile run.
  EXPECT_FALSE(P->Run(true, false, false, false, 1));
  EXPECT_EQ(P->Prepared, 0);
  EXPECT_FALSE(HasStoredResult("Off"));
  EXPECT_FALSE(std::filesystem::exists(Dir.Sub("logs")));
  // The lock name is also a file path, which lets the test check that a refused run leaves no lock
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(WideToUtf8(GetJobLockName(u"Off"))));
  // Run even if disabled.
  EXPECT_TRUE(P->Run(true, false, false, true, 2));
  EXPECT_EQ(StoredResult("Off"), "Nothing to be done");
}

TEST_F(RunEntry, HeldJobLockRefusesAnInvisibleRunAndStaysTheHolders) {
  Store->WriteString("Main", "TimerLogFile", Dir.Sub("timer.log"));
  ReadLoggingOptions();
  const WideString LockName = GetJobLockName(u"Busy");
  {
    // The lock is held by a child for the length of this block; leaving the block frees it for the
    // second half of the test.
    testsupport::HoldingChild Holder([&] { return CreateMutexW(nullptr, true, LockName) != nullptr; });
    ASSERT_TRUE(Holder.Held());
    // The scheduler's probe finds it held and leaves the holder's file.
    THandle Probe = nullptr;
    EXPECT_FALSE(CreateProfileMutex(u"Busy", Probe));
    EXPECT_EQ(Probe, nullptr);
    // 183 is ERROR_ALREADY_EXISTS, the Win32 code for a name that is already in use. It has to be
    // read before another call can replace the last error.
    EXPECT_EQ(GetLastError(), 183);
    EXPECT_TRUE(std::filesystem::exists(WideToUtf8(LockName)));
    auto P = Make("Busy");
    EXPECT_FALSE(P->Run(true, false, false, false, 1));
    EXPECT_EQ(P->Prepared, 0);
    EXPECT_FALSE(LockIsFree("Busy")) << "the holder keeps its lock";
    EXPECT_NE(testsupport::ReadFile(Dir.Sub("timer.log"))
                  .find(" Not running job because it seems to be already running (mutex): Busy"),
              std::string::npos);
  }
  // Holder gone: the run goes ahead, and the lock is free afterwards, also
  // when a final step raises.
  auto P = Make("Busy");
  P->ThrowOnRunEnd = true;
  // The exception must reach the caller and must not trigger a second attempt, hence Acted 1. The
  // lock has to be released on this path too, or the profile could not start again.
  EXPECT_THROW(P->Run(true, false, false, false, 2), std::runtime_error);
  EXPECT_EQ(P->Acted, 1);
  EXPECT_TRUE(LockIsFree("Busy"));
}

TEST_F(RunEntry, AttemptRules) {
  struct Case {
    int32_t MaximumReruns;
    bool RetryProfile;
    bool PreparationRaises;
    int Attempts;
  };
  // The expected attempts are 1 + MaximumReruns when RetryProfile is set and 1 otherwise: {2,
  // true} gives 3, {1, false} gives 1, {0, true} gives 1.
  for (const Case& C : std::vector<Case>{{1, true, false, 2}, {1, false, false, 1}, {2, true, true, 3},
                                         {0, true, false, 1}}) {
    SCOPED_TRACE(std::to_string(C.MaximumReruns) + (C.RetryProfile ? " retry" : "") +
                 (C.PreparationRaises ? " raises" : ""));
    auto P = Make("Attempts");
    P->MaximumReruns = C.MaximumReruns;
    P->RetryProfile = C.RetryProfile;
    P->RetryAfterSeconds = 0;
    std::vector<WideString> Results;
    // Preparation throws on every attempt, so the action phase is never reached, yet each attempt
    // must still be counted and get its own entry in the summary.
    if (C.PreparationRaises)
      P->Prepare = [&](SeamProfile&) -> bool { throw std::runtime_error("disk gone"); };
    P->Act = [&](SeamProfile& S) {
      Fail(S);
      Results.push_back(S.LastRunResult);
    };
    EXPECT_FALSE(P->Run(true, false, false, false, 1));
    EXPECT_EQ(P->AttemptNumber, C.Attempts);
    EXPECT_EQ(P->Prepared, C.Attempts);
    // Waits lie between attempts, so there is one fewer than attempts, and 10 s make 100 ticks:
    // three attempts give 2 * 100 = 200.
    EXPECT_EQ(P->Ticks, (C.Attempts - 1) * 100) << "RetryAfterSeconds 0 waits 10 s";
    // The replaced value is written back to the field, but only once a re-run takes place; after a
    // single attempt the 0 is still there.
    EXPECT_EQ(P->RetryAfterSeconds, C.Attempts > 1 ? 10 : 0);
    if (C.PreparationRaises) {
      EXPECT_EQ(P->Acted, 0);
      // rfind with position 0 matches only at the start, so this is a prefix test and more text
      // may follow the message.
      EXPECT_EQ(P->LastRunResult.rfind(u"Not started: Error disk gone", 0), 0u) << WideToUtf8(P->LastRunResult);
    }
    ASSERT_TRUE(P->ProfileSummary);
    EXPECT_EQ(P->ProfileSummary->RunInfos.size(), static_cast<size_t>(C.Attempts));
  }
}

TEST_F(RunEntry, AttemptThatRaisesIsRecordedAsErrorAndRetried) {
  auto P = Make("Raising");
  P->MaximumReruns = 2;
  P->RetryProfile = true;
  std::vector<std::string> Seen;
  P->Act = [&](SeamProfile& S) {
    Seen.push_back(WideToUtf8(S.LastRunResult));
    throw std::runtime_error("copier crashed");
  };
  EXPECT_FALSE(P->Run(true, false, false, false, 1));
  // One first attempt plus two re-runs; an exception uses up an attempt just as a failed result
  // does.
  EXPECT_EQ(P->Acted, 3);
  EXPECT_EQ(P->RunStatus, 2);
  EXPECT_EQ(P->LastRunResult, u"ERROR: copier crashed");
  // Every attempt's entry must carry the error text, not just the last one.
  for (const auto& R : P->ProfileSummary->RunInfos) EXPECT_EQ(WideToUtf8(R->ResultText).rfind("ERROR: ", 0), 0u);
}

TEST_F(RunEntry, FailingBeforeCommandStopsThePass) {
  auto P = Make("Before");
  // The exit code 3 makes the command fail; the blanks around it must not matter. The pass ends
  // before preparation, but the result is stored all the same.
  P->ExecuteBefore = u"  exit 3  ";
  EXPECT_FALSE(P->Run(true, false, false, false, 1));
  EXPECT_EQ(P->Prepared, 0);
  EXPECT_EQ(P->Acted, 0);
  EXPECT_EQ(StoredResult("Before"), "Error running \"before\" script");
  EXPECT_TRUE(P->RunHadProblems());
}

TEST_F(RunEntry, BeforeCommandTakesTheBaseFoldersOnlyAsVariables) {
  // Each folder name holds shell syntax that would run "touch x" if the path were pasted into the
  // command text. A file x in the working directory or under the left folder would give that away.
  for (const char* Folder : {"a;touch x", "$(touch x)", "`touch x`"}) {
    SCOPED_TRACE(Folder);
    const std::string Left = Dir.Sub(Folder);
    std::filesystem::create_directories(Left);
    auto P = Make("Vars");
    P->LeftPath = Utf8ToWide(Left);
    // The cd makes "out", and any stray x, land in the test's own folder. $LEFT is quoted because
    // the folder names contain a blank, which would otherwise split the value into two arguments.
    P->ExecuteBefore = Utf8ToWide("cd '" + Dir.Path() + "' && printf '%s|%s' \"$LEFT\" $RIGHT > out");
    EXPECT_TRUE(P->Run(true, false, false, false, 1));
    EXPECT_EQ(testsupport::ReadFile(Dir.Sub("out")), Left + "|" + Dir.Sub("right"));
    EXPECT_FALSE(std::filesystem::exists(Dir.Sub("x")));
    EXPECT_FALSE(std::filesystem::exists(Left + "/x"));
    EXPECT_EQ(P->Acted, 1);
  }
}

TEST_F(RunEntry, UnattendedRunKilledAfterItsStartLeavesAborted) {
  const std::string Settings = Dir.Sub("Prefs/settings.cfg");
  // An older good result is stored first, so the test can tell a replaced entry from one that was
  // never touched.
  Store->WriteString("Reports", "rep_" + EncodeIniKey(u"Killed"), "12 copied");
  const int Status = testsupport::RunInChild([&] {
    // The child opens its own store on the settings file and points both store pointers at it, so
    // it does not work through the parent's object.
    TNxSQLIniFile Own(Utf8ToWide(Settings));
    MainSettingsStore = &Own;
    ThreadSettingsStore = &Own;
    auto P = Make("Killed");
    // SIGKILL cannot be caught and no destructor runs, so nothing can be stored after this point.
    // The ABORTED text must already be in the file when preparation begins.
    P->Prepare = [](SeamProfile&) -> bool {
      ::raise(SIGKILL);
      return true;
    };
    (void)P->Run(true, false, false, false, 1);
    return 0;
  });
  EXPECT_EQ(Status, 255) << "killed";
  // A new object reads the file itself, not what the parent's store may still remember.
  TNxSQLIniFile Again(Utf8ToWide(Settings));
  EXPECT_EQ(Again.ReadString("Reports", "rep_" + EncodeIniKey(u"Killed"), ""), "ABORTED: the run did not finish");
}

TEST_F(RunEntry, IntermediateLocationStages) {
  struct Case {
    const char* Stage1Result;
    bool Continue;
    int32_t CopyOnly;
    int Stages;
  };
  // An incomplete first stage ends the run unless ContinueAfterInterimIncomplete is set or
  // CopyOnly is non-zero, here 5. A complete first stage goes on to the second with neither.
  for (const Case& C : std::vector<Case>{{"INCOMPLETE: 1 copied (1 kB) of 3", false, 0, 1},
                                         {"INCOMPLETE: 1 copied (1 kB) of 3", true, 0, 2},
                                         {"INCOMPLETE: 1 copied (1 kB) of 3", false, 5, 2},
                                         {"3 copied (3 kB)", false, 0, 2}}) {
    SCOPED_TRACE(C.Stage1Result);
    auto P = Make("Interim");
    // The blanks around the path must be trimmed: StageRight[0] is compared with the bare folder
    // below.
    P->IntermediateRightPath = Utf8ToWide(" " + Dir.Sub("mid") + " ");
    P->ContinueAfterInterimIncomplete = C.Continue;
    P->CopyOnly = C.CopyOnly;
    P->ExactMirrorDeletes = true;
    P->Act = [&](SeamProfile& S) {
      S.RunStatus = 1;
      S.ResultTextSet = true;
      S.LastRunResult = S.Acted == 1 ? Utf8ToWide(C.Stage1Result) : u"Nothing to be done";
      // The second stage must run with mirroring off. The intermediate location may hold only what
      // stage 1 copied, so with mirroring on, everything else on the right would look deleted at
      // the source.
      if (S.Acted == 2) {
        EXPECT_TRUE(S.MovingFromIntermediate);
        EXPECT_FALSE(S.ExactMirrorDeletes);
      }
    };
    (void)P->Run(true, false, false, false, 1);
    // An assertion, not an expectation, because the indexing below needs that many entries.
    ASSERT_EQ(P->Prepared, C.Stages);
    EXPECT_EQ(P->StageLeft[0], Utf8ToWide(Dir.Sub("left")));
    EXPECT_EQ(P->StageRight[0], Utf8ToWide(Dir.Sub("mid")));
    if (C.Stages == 2) {
      EXPECT_EQ(P->StageLeft[1], Utf8ToWide(Dir.Sub("mid")));
      EXPECT_EQ(P->StageRight[1], Utf8ToWide(Dir.Sub("right")));
      EXPECT_EQ(StoredResult("Interim"), C.Stage1Result) << "stage 2 had nothing to do";
    }
    // Stage 2 works with changed paths and flags on the same object, so the run must put the
    // profile's own settings back before it returns.
    EXPECT_EQ(P->LeftPath, Utf8ToWide(Dir.Sub("left")));
    EXPECT_TRUE(P->ExactMirrorDeletes);
    EXPECT_FALSE(P->MoveDeletedFilesIntoFolder);
  }
}

TEST_F(RunEntry, ThreePartsGiveThreeRunInfosAndATotal) {
  auto P = Make("Parts");
  // Each call plays one part. A non-empty NextPartStartPath asks for another: part 1 leaves
  // "/part1", part 2 "/part2", and part 3 leaves it empty, which ends the run.
  P->Act = [](SeamProfile& S) {
    S.Results->CopiedToRight = S.PartNumber;
    S.Results->PlannedToRight = S.PartNumber;
    S.RunStatus = 1;
    S.ResultTextSet = true;
    S.Results->GetSummaryText(S.LastRunResult, false);
    S.NextPartStartPath = S.PartNumber < 3 ? u"/part" + Utf8ToWide(std::to_string(S.PartNumber)) : u"";
  };
  EXPECT_TRUE(P->Run(true, false, false, false, 1));
  EXPECT_EQ(P->Acted, 3);
  ASSERT_EQ(P->ProfileSummary->RunInfos.size(), 3u);
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(P->ProfileSummary->RunInfos[I]->PartNumber, I + 1);
    // Each entry needs its own result counts; sharing one object between the parts would show the
    // same number in all three.
    EXPECT_EQ(P->ProfileSummary->RunInfos[I]->Results->CopiedToRight, I + 1);
  }
  // The total is 1 + 2 + 3 = 6. The expected text comes from the same formatter, so the test
  // checks the sum and not the wording.
  tSyncResults Six;
  Six.CopiedToRight = Six.PlannedToRight = 6;
  WideString Want;
  Six.GetSummaryText(Want, false);
  EXPECT_EQ(P->LastRunResult, Want);
  EXPECT_EQ(StoredResult("Parts"), WideToUtf8(Want));
}

TEST_F(RunEntry, EmailDecision) {
  struct Case {
    const char* Result;
    bool Problem;
    int32_t Global;
    bool Always, IfNothing, Restored;
    bool Want;
  };
  const int32_t Bit4 = 1 << 4;
  // The rows also fix precedence: "Nothing to be done" sends no mail even with a problem, while "0
  // copied" with one does. A restored result outweighs EmailAlways, and bit 5 of the global
  // options stops the mail for "3 copied".
  for (const Case& C : std::vector<Case>{{"0 copied", false, 0, false, false, false, false},
                                         {"0 copied", false, 0, true, false, false, true},
                                         {"0 copied", false, Bit4, false, false, false, true},
                                         {"0 copied", false, 0, false, true, false, true},
                                         {"0 copied", true, 0, false, false, false, true},
                                         {"Nothing to be done", true, 0, false, false, false, false},
                                         {"3 copied", false, 0, false, false, false, true},
                                         {"3 copied", false, 1 << 5, false, false, false, false},
                                         {"3 copied", false, 0, true, false, true, false}}) {
    SCOPED_TRACE(std::string(C.Result) + " e-mail options " + std::to_string(C.Global));
    // The window is shared by all rows, so its options must be set anew for each one.
    Window.EmailOptions = C.Global;
    auto P = Make("Mail");
    P->LastRunResult = Utf8ToWide(C.Result);
    P->ProblemOccurred = C.Problem;
    P->EmailAlways = C.Always;
    P->EmailIfNothing = C.IfNothing;
    P->ResultRestored = C.Restored;
    EXPECT_EQ(P->IsEmailWanted(), C.Want);
  }
}

namespace {

// The window of a visible program whose scheduler answers with Answer.
class AskingWindow : public tSyncMainFormBase {
 public:
  bool IsVisible() const override { return true; }
  TUserAnswer AskSchedulerQuestion(const WideString& Question) override {
    Asked.push_back(WideToUtf8(Question));
    return Answer;
  }
  // Used for scheduler questions only; the questions about a second run or moving files go to the
  // user presenter instead.
  TUserAnswer Answer = TUserAnswer::No;
  std::vector<std::string> Asked;
};

}  // namespace

TEST_F(RunEntry, VisibleProgramAsksBeforeASecondRun) {
  RecordingPresenter Presenter;
  SetUserPresenter(&Presenter);
  AskingWindow W;
  // A second profile object of the same name holds the lock, this time within the same process.
  tProfile Holder(&W, u"Twice");
  ASSERT_TRUE(Holder.AcquireJobLock());
  SeamProfile P(&W, u"Twice");
  EXPECT_FALSE(P.Run(true, false, false, false, 1));
  // The presenter is a local object, so the global pointer to it is cleared before the object goes
  // out of scope.
  SetUserPresenter(nullptr);
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_EQ(Presenter.Questions[0],
            "This profile (Twice) seems to be running already.\r\n\r\nWould you like to start it another time?");
  EXPECT_EQ(P.Prepared, 0);
  EXPECT_FALSE(LockIsFree("Twice"));
  // Its result says why; a silent program ("/S") does not ask.
  EXPECT_EQ(WideToUtf8(P.LastRunResult), "Not started: this profile is running already");
  EXPECT_TRUE(P.RunHadProblems());
  W.Silent = true;
  SetUserPresenter(&Presenter);
  SeamProfile Quiet(&W, u"Twice");
  EXPECT_FALSE(Quiet.Run(true, false, false, false, 1));
  SetUserPresenter(nullptr);
  // Still the one question from the first run: the silent run was refused without asking.
  EXPECT_EQ(Presenter.Questions.size(), 1u);
}

// A lock folder that cannot be used is no second run: nobody is asked, and
// the result names the folder and its owner.
TEST_F(RunEntry, ALockFolderOfAnotherUserIsNotARunningProfile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  const passwd* Nobody = ::getpwnam("nobody");
  ASSERT_NE(Nobody, nullptr);
  // Hides the fixture's Dir, so the lock folder made below lies in a directory of its own.
  testsupport::ScopedTempDir Dir;
  testsupport::ScopedEnv Runtime("CORVELLE_RUNTIME_DIR", Dir.Path().c_str());
  const std::string Folder = Dir.Path() + "/corvelle";
  ASSERT_EQ(::mkdir(Folder.c_str(), 0700), 0);
  // Root can write to this folder in spite of its owner and mode, so the refusal must come from a
  // check of the owner and not from a failed write.
  ASSERT_EQ(::chown(Folder.c_str(), Nobody->pw_uid, Nobody->pw_gid), 0);
  RecordingPresenter Presenter;
  SetUserPresenter(&Presenter);
  AskingWindow W;
  SeamProfile P(&W, u"Elsewhere");
  EXPECT_FALSE(P.Run(true, false, false, false, 1));
  SetUserPresenter(nullptr);
  EXPECT_TRUE(Presenter.Questions.empty());
  EXPECT_EQ(P.Prepared, 0);
  EXPECT_EQ(WideToUtf8(P.LastRunResult), "Not started: cannot use the lock folder " + Folder + ": it belongs to uid " +
                                             std::to_string(Nobody->pw_uid));
  EXPECT_TRUE(P.RunHadProblems());
}

TEST_F(RunEntry, DangerousExactMirrorQuestion) {
  for (TUserAnswer Answer : {TUserAnswer::Yes, TUserAnswer::No, TUserAnswer::Cancel}) {
    AskingWindow W;
    W.Answer = Answer;
    SeamProfile P(&W, u"Mirror");
    P.LeftPath = Utf8ToWide(Dir.Sub("left"));
    P.RightPath = Utf8ToWide(Dir.Sub("right"));
    P.LeftToRight = true;
    // The caller passes false for unattended below; it is the profile that asks for it. Together
    // with mirroring and unattended deletion this brings up the question.
    P.AlwaysUnattended = true;
    P.ExactMirrorDeletes = true;
    P.UnattendedDeleteFiles = true;
    const bool Ok = P.Run(false, false, false, false, 1);
    ASSERT_EQ(W.Asked.size(), 1u);
    EXPECT_EQ(W.Asked[0].rfind("This profile is considered dangerous because it uses Exact Mirror mode", 0), 0u);
    if (Answer == TUserAnswer::Cancel) {
      EXPECT_FALSE(Ok);
      EXPECT_EQ(P.Prepared, 0) << "Cancel ends the run";
    } else {
      EXPECT_TRUE(Ok);
      // Yes keeps the run unattended, No lets it go ahead as an attended one.
      EXPECT_EQ(P.Unattended, Answer == TUserAnswer::Yes);
    }
  }
}

TEST_F(RunEntry, MoveWarningOfAnAttendedRun) {
  struct Case {
    int32_t Choice;
    bool Runs;
    bool WarnAfter;
  };
  RecordingPresenter Presenter;
  SetUserPresenter(&Presenter);
  MainThreadFlag Main;
  // Choice 1 refuses the run, 2 runs and keeps the warning, 3 runs and clears WarnMoving.
  for (const Case& C : std::vector<Case>{{1, false, true}, {2, true, true}, {3, true, false}}) {
    SCOPED_TRACE(C.Choice);
    Presenter.Choice = C.Choice;
    auto P = Make("Mover");
    P->MoveFilesMode = tMoveModes::mmMoveNormal;
    EXPECT_EQ(P->Run(false, false, false, false, 1), C.Runs);
    EXPECT_EQ(P->Prepared, C.Runs ? 1 : 0);
    EXPECT_EQ(P->WarnMoving, C.WarnAfter);
  }
  SetUserPresenter(nullptr);
  EXPECT_EQ(Presenter.Questions.back(), "This profile will MOVE files, DELETING them from the source!");
}

TEST_F(RunEntry, PreviewOfAnAttendedRun) {
  MainThreadFlag Main;
  Store->WriteString("Reports", "rep_" + EncodeIniKey(u"Preview"), "earlier");
  {
    auto P = Make("Preview");
    // Traced: the preview opens, 4 opens it again, 1 starts the run, so it is shown twice and the
    // action phase runs once.
    P->PreviewAnswers = {4, 1};  // refresh, then run
    EXPECT_TRUE(P->Run(false, false, true, false, 1));
    EXPECT_EQ(P->PreviewShown, 2);
    EXPECT_EQ(P->Acted, 1);
    EXPECT_EQ(StoredResult("Preview"), "Nothing to be done");
  }
  // The run above has overwritten the entry, so it is seeded again for the cancel case.
  Store->WriteString("Reports", "rep_" + EncodeIniKey(u"Preview"), "earlier");
  auto P = Make("Preview");
  P->PreviewAnswers = {2};  // cancel
  EXPECT_FALSE(P->Run(false, false, true, false, 1));
  EXPECT_EQ(P->Acted, 0);
  EXPECT_TRUE(P->PreviewCanceled);
  EXPECT_EQ(StoredResult("Preview"), "earlier") << "a canceled preview stores nothing";
}

TEST_F(RunEntry, EncryptionWithoutPasswordAsksOnlyAttendedRuns) {
  RecordingPresenter Presenter;  // answers No
  SetUserPresenter(&Presenter);
  MainThreadFlag Main;
  auto P = Make("Crypt");
  P->EncryptionLevel = 1;
  EXPECT_FALSE(P->Run(false, false, false, false, 1));
  EXPECT_EQ(P->Prepared, 0);
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  // The same profile that was just refused now runs, because without a user present the missing
  // password raises no question.
  EXPECT_TRUE(P->Run(true, false, false, false, 2));
  EXPECT_EQ(Presenter.Questions.size(), 1u) << "unattended: no question";
  SetUserPresenter(nullptr);
}

TEST_F(RunEntry, ProblemTestsAndAbortCopiers) {
  struct Case {
    const char* Name;
    std::function<void(SeamProfile&)> Set;
    bool Problems;
  };
  // Each row changes one field of a new profile, so every condition must count as a problem by
  // itself. Result texts count as well as flags: "INCOMPLETE" and "Access problem" are enough
  // while RunStatus is left alone.
  for (const Case& C : std::vector<Case>{
           {"clean", [](SeamProfile& P) { P.LastRunResult = u"3 copied"; }, false},
           {"failed state", [](SeamProfile& P) { P.RunStatus = 2; }, true},
           {"problem flag", [](SeamProfile& P) { P.ProblemOccurred = true; }, true},
           {"incomplete", [](SeamProfile& P) { P.LastRunResult = u"INCOMPLETE: 1 copied of 2"; }, true},
           {"access", [](SeamProfile& P) { P.LastRunResult = u"Access problem"; }, true},
           {"package", [](SeamProfile& P) { P.PackageCopyFailed = true; }, true},
           {"canceled", [](SeamProfile& P) { P.CancelRequest = 1; }, true}}) {
    SCOPED_TRACE(C.Name);
    auto P = Make("Problems");
    C.Set(*P);
    EXPECT_EQ(P->RunHadProblems(), C.Problems);
  }
  auto P = Make("Abort");
  // The pool may contain empty slots, which AbortCopiers has to skip.
  P->CopierPool.push_back(nullptr);
  EXPECT_NO_THROW(P->AbortCopiers());
}

TEST_F(RunEntry, RealObjectReportsAMissingBaseFolder) {
  // A plain tProfile, so the real preparation runs; Make is not used because it would create the
  // left folder.
  tProfile P(&Window, u"Real");
  P.LeftPath = Utf8ToWide(Dir.Sub("left"));  // never made
  P.RightPath = Utf8ToWide(Dir.Sub("right"));
  P.LeftToRight = true;
  EXPECT_FALSE(P.Run(true, false, false, false, 1));
  // The result names the folder it could not reach.
  EXPECT_EQ(StoredResult("Real"), "Cannot access left path " + Dir.Sub("left") + ": Folder not found");
  EXPECT_TRUE(P.RunHadProblems());
  // A run that fails on the left side must not have created the right folder.
  EXPECT_FALSE(std::filesystem::exists(Dir.Sub("right")));
}

TEST_F(RunEntry, StatisticsVerificationAfterTheRun) {
  struct Case {
    int32_t Differing, Binary;
    const char* Result;
  };
  // The binary count appears in the text only when it is above zero. Either count replaces the "3
  // copied" that the action phase left; with both at 0 that text stays.
  for (const Case& C : std::vector<Case>{{2, 0, "ERROR Differing files (not identical): 2"},
                                         {1, 3, "ERROR Differing files (not identical): 1 Binary Comparison Failures: 3"},
                                         {0, 0, "3 copied"}}) {
    SCOPED_TRACE(C.Result);
    auto P = Make("Verify");
    P->VerifyStatistics = true;
    P->Differing = C.Differing;
    P->BinaryFailures = C.Binary;
    P->Act = [](SeamProfile& S) {
      S.RunStatus = 1;
      S.ResultTextSet = true;
      S.LastRunResult = u"3 copied";
    };
    (void)P->Run(true, false, false, false, 1);
    EXPECT_TRUE(P->StatisticsVerified);
    EXPECT_EQ(StoredResult("Verify"), C.Result);
    ASSERT_FALSE(P->ProfileSummary->RunInfos.empty());
    // The sums are 2, 4 and 0, so the first two rows make an e-mail due and mark the verification
    // as failed.
    EXPECT_EQ(P->ProfileSummary->RunInfos.back()->EmailDue, C.Differing + C.Binary > 0);
    EXPECT_EQ(P->ProfileSummary->VerificationFailed, C.Differing + C.Binary > 0);
  }
}

TEST_F(RunEntry, RunLogStartsWithTheHostHeader) {
  Window.LogOptions = 2;  // one log per profile
  auto P = Make("Logged");
  EXPECT_TRUE(P->Run(true, false, false, false, 1));
  const std::string Log = testsupport::ReadFile(Dir.Sub("logs/Logged.log"));
  // The literal is split after the byte order mark because a hex escape takes in every hex digit
  // that follows, and the C of the next word is one.
  const std::string Head = "\xEF\xBB\xBF" "Corvelle File Synchronizer v9.1, build 77\n\nRunning on : " +
                           WideToUtf8(HeaderComputerName()) + "\n\nLog for profile Logged, started at ";
  // Only the beginning is compared, since the start time that follows differs on each run.
  EXPECT_EQ(Log.compare(0, Head.size(), Head), 0) << Log;
}

TEST_F(RunEntry, AttemptLinesGoToTheThreadProtocolLog) {
  Window.LogOptions = 2;
  auto P = Make("Protocol");
  P->Act = [](SeamProfile&) { throw std::runtime_error("copier crashed"); };
  EXPECT_FALSE(P->Run(true, false, false, false, 1));
  ASSERT_TRUE(P->ThreadLogBuffer);
  std::string All;
  for (int32_t I = 0; I < P->ThreadLogBuffer->Lines.Count(); ++I) All += P->ThreadLogBuffer->Lines.Strings(I);
  // The search text stops at the @ because what follows is not fixed. The same exception is logged
  // at two levels, RunOnce and DoRun, and only the first adds the type.
  EXPECT_NE(All.find("Exception (RunOnce): copier crashed (std::runtime_error)  @"), std::string::npos) << All;
  EXPECT_NE(All.find("Exception (DoRun): copier crashed\n"), std::string::npos) << All;
  // The log must be closed for this thread even when the run ended in an exception.
  EXPECT_FALSE(ThreadLogContext.ProtocolLogInUse) << "closed at the end of the run";
}
