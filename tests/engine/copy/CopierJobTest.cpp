// The copier's lifetime and its copy job: destruction order, FileCopy on the
// calling thread and on the copier's thread (real copies, watched at their
// first cancel test), the outcome in the list entry, the integrity-check
// restore, ZipThisFile and the multi-stage progress.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/ExternalToolManager.h"
#include "engine/copy/ZIPPackages.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "platform/MainThread.h"
#include "tests/engine/copy/CopierTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

// Waits (at most 2 minutes: a ceiling against a hang) until Done answers true.
template <typename F>
bool WaitUntil(F Done) {
  return testsupport::WaitUntil(Done, std::chrono::minutes(2));
}

// The "FCCD" checkpoints that Body passes, in order (Body runs on a fresh
// thread, so the checkpoint file is its own).
std::vector<std::string> DestructionTrace(const testsupport::ScopedTempDir& Dir, const std::function<void()>& Body) {
  // Checkpoint folder and switch are global settings. The folder is put back and the switch turned
  // off once the thread has been joined, so that later tests write no trace here.
  const std::string SavedFolder = CheckPointFolder();
  SetCheckPointFolder(Dir.Path());
  CheckPointSwitch = true;
  std::string File;
  // The file name is asked for on the same thread that ran Body, and the join makes File readable
  // here afterwards.
  std::thread([&] {
    Body();
    File = CheckPointFileName();
  }).join();
  CheckPointSwitch = false;
  SetCheckPointFolder(SavedFolder);
  std::vector<std::string> Marks;
  std::ifstream In(File);
  std::string Line;
  while (std::getline(In, Line)) {
    // "FCCD " is five characters long, so At + 5 is the mark itself: a line containing "FCCD 9"
    // yields "9".
    const size_t At = Line.find("FCCD ");
    // The trace's process-size notes repeat the checkpoint they follow.
    if (At != std::string::npos && Line.find("PROCESS SIZE") == std::string::npos) Marks.push_back(Line.substr(At + 5, 1));
  }
  return Marks;
}

class CopierJob : public ::testing::Test {
 protected:
  // The test thread is the main thread, also when a copier thread asks first.
  void SetUp() override { SetMainThread(&Loop); }
  // TearDown runs before the fixture's members are destroyed, so the main-thread pointer is
  // cleared while Loop still exists.
  void TearDown() override { SetMainThread(nullptr); }

  PlainMainLoop Loop;
  CopyTestRun Run{nullptr, u"P"};
  testsupport::ScopedTempDir Dir;
};

TEST_F(CopierJob, DestructionPassesItsCheckpointsInOrder) {
  // Without a job: no thread, no event, no buffer.
  const auto Idle = DestructionTrace(Dir, [&] {
    auto Copier = std::make_unique<TFileCopyClass>(&Run);
    EXPECT_EQ(Copier->CopyState.load(), csNotStarted);
    EXPECT_EQ(Copier->ZipPackages->FileCopy, Copier.get());
    Copier.reset();
  });
  // Marks 5 to 9, A and C are absent here. The two traces below show 5 to 8 only for a thread that
  // still has to be ended, while 9 and A also appear for one that has already stopped.
  EXPECT_EQ(Idle, (std::vector<std::string>{"1", "2", "3", "4", "B", "D", "E", "F", "G"}));

  // A thread waiting for its next job is told to end, woken and joined.
  auto Waiting = std::make_unique<TFileCopyClass>(&Run);
  // This switch makes the job go to the copier's own thread, unless the job asks to be run
  // directly.
  Waiting->IsParallelCopier = true;
  TCopyJob Job;
  Job.Under(Dir.Path(), "payload");
  EXPECT_EQ(Job.Run(*Waiting), kCopyHandedToThread);
  // Waiting for csDone makes sure that the thread is idle between jobs when the copier is
  // destroyed, not in the middle of a copy.
  ASSERT_TRUE(WaitUntil([&] { return Waiting->CopyState.load() == csDone; }));
  EXPECT_EQ(Waiting->LastResult.load(), 0);
  EXPECT_EQ(testsupport::ReadFile(WideToUtf8(Job.Dest)), "payload");
  // A buffer is put in place by hand, so that the trace surely includes mark C.
  Waiting->TransferBuffer = std::make_unique<uint8_t[]>(16);
  const auto Joined = DestructionTrace(Dir, [&] { Waiting.reset(); });
  EXPECT_EQ(Joined,
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F", "G"}));

  // A thread that has ended (csStopped) is freed without waiting.
  auto Stopped = std::make_unique<TFileCopyClass>(&Run);
  Stopped->IsParallelCopier = true;
  EXPECT_EQ(Job.Run(*Stopped), kCopyHandedToThread);
  ASSERT_TRUE(WaitUntil([&] { return Stopped->CopyState.load() == csDone; }));
  // The state is set before the wake-up, because the thread looks at it once woken. A wake-up that
  // finds csDone runs nothing, and the wait below would then time out.
  Stopped->CopyState = csDoStop;
  Stopped->WakeEvent->Set();
  ASSERT_TRUE(WaitUntil([&] { return Stopped->CopyState.load() == csStopped; }));
  // Its real copy left a transfer buffer (C).
  const auto Ended = DestructionTrace(Dir, [&] { Stopped.reset(); });
  EXPECT_EQ(Ended, (std::vector<std::string>{"1", "2", "3", "4", "9", "A", "B", "C", "D", "E", "F", "G"}));
}

TEST_F(CopierJob, DirectJobWritesTheOutcomeIntoTheEntry) {
  struct Case {
    const char* Name;
    std::string Dir;
    bool SourceThere;
    bool Parallel;
  };
  for (const Case& C : std::vector<Case>{{"success records the size", "L->R", true, false},
                                         {"failure leaves the entry", "L->R", false, false},
                                         {"right to left", "L<-R", true, false},
                                         {"parallel copier run directly", "L->R", true, true}}) {
    SCOPED_TRACE(C.Name);
    testsupport::ScopedTempDir Root;
    TFileListEntry Entry;
    // The four start values all differ from each other and from the payload size of 5, so a write
    // to the wrong field shows up.
    Entry.LeftSize = 10;
    Entry.RightSize = 20;
    Entry.LeftTime = 1;
    Entry.RightTime = 2;
    TFileCopyClass Copier(&Run);
    Copier.IsParallelCopier = C.Parallel;
    TCopyJob Job;
    Job.Dir = C.Dir;
    Job.Entry = &Entry;
    Job.RunDirectly = C.Parallel;
    Job.Under(Root.Path(), "12345");
    if (!C.SourceThere) {
      // The source exists at this point and is removed again to get the failing case, which
      // answers 2 (file not found).
      ASSERT_EQ(::unlink(WideToUtf8(Job.Source).c_str()), 0);
    }
    int64_t SeenWhileRunning = 0;
    // The hook runs inside the copy, before the outcome is known. It refers to locals of this loop
    // pass, so it is replaced on each pass and cleared after the loop.
    Run.AtCopyStart = [&](TFileCopyClass& Cp) {
      EXPECT_EQ(&Cp, &Copier);
      SeenWhileRunning = Cp.LastResult.load();
      EXPECT_TRUE(Entry.CopyInProgress());
      EXPECT_EQ(Cp.CopyState.load(), csBusy);
    };
    const int64_t Result = Job.Run(Copier);
    EXPECT_EQ(Result, C.SourceThere ? 0 : 2);
    // The variable started at 0, so this also proves that the hook ran and that LastResult was
    // marked unfinished before the copying began.
    EXPECT_EQ(SeenWhileRunning, kCopyNotFinished);
    EXPECT_EQ(Copier.LastResult.load(), Result);
    // Holds for the parallel copier too: with RunDirectly it works on the calling thread and
    // creates none of its own.
    EXPECT_EQ(Copier.CopyThread, nullptr);
    EXPECT_EQ(Run.CurrentFileName, u"a.txt");
    const bool LeftToRight = C.Dir == "L->R";
    const bool Written = Result == 0;
    EXPECT_EQ(FileExistsW(Job.Dest), Written);
    // The entry gets the source time the copy read from the file.
    EXPECT_EQ(Entry.LeftTime, Written && LeftToRight ? Copier.SourceTime : 1);
    EXPECT_EQ(Entry.RightTime, Written && !LeftToRight ? Copier.SourceTime : 2);
    // Only the source side is updated. "12345" copied L->R gives LeftSize 5 and leaves RightSize
    // at 20; L<-R gives RightSize 5 and leaves LeftSize at 10; a failure leaves 10 and 20.
    EXPECT_EQ(Entry.LeftSize, Written && LeftToRight ? 5 : 10);
    EXPECT_EQ(Entry.RightSize, Written && !LeftToRight ? 5 : 20);
  }
  Run.AtCopyStart = nullptr;
}

TEST_F(CopierJob, ThreadedJobPublishesItsResultLater) {
  // Release and Jobs are atomic because the hook uses them on the copier's thread while this
  // thread writes or reads them.
  std::atomic<bool> Release{false};
  WideString TagOnThread;
  std::atomic<int32_t> Jobs{0};
  Run.AtCopyStart = [&](TFileCopyClass&) {
    ++Jobs;
    TagOnThread = CustomManglingTag;
    while (!Release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  CustomManglingTag = u"-old";
  TFileCopyClass Copier(&Run);
  Copier.IsParallelCopier = true;
  TCopyJob Job;
  Job.Under(Dir.Path(), "payload");
  EXPECT_EQ(Job.Run(Copier), kCopyHandedToThread);
  // The pause gives the thread time to get ahead. The hook holds it until Release is set, so a
  // finished result or a destination file at this point would mean that the copy did not wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Copier.LastResult.load(), kCopyNotFinished);
  EXPECT_FALSE(FileExistsW(Job.Dest));
  Release = true;
  ASSERT_TRUE(Run.CopierFreeEvent.WaitFor(10000));
  // The free event and the state are separate signals. The result and the file are read only after
  // the state says csDone.
  ASSERT_TRUE(WaitUntil([&] { return Copier.CopyState.load() == csDone; }));
  EXPECT_EQ(Copier.LastResult.load(), 0);
  EXPECT_EQ(testsupport::ReadFile(WideToUtf8(Job.Dest)), "payload");
  EXPECT_EQ(TagOnThread, u"-old");  // the run thread's name-tag settings
  CustomManglingTag.clear();

  // A stray wake-up (left over from an answered question) runs nothing.
  for (const uint8_t State : {csDone, csReady}) {
    // The state is put in by hand, and a woken thread has to leave it as it found it. The last
    // pass leaves csReady behind, which is the state the next job starts from.
    Copier.CopyState = State;
    Copier.WakeEvent->Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Copier.CopyState.load(), State);
  }
  // The hook counts started copies, so a count of 1 shows that neither wake-up ran the old job
  // again.
  EXPECT_EQ(Jobs.load(), 1);

  // The next job wakes the same thread; its source is gone.
  TCopyThread* const Thread = Copier.CopyThread.get();
  Job.Dir = "L<-R";
  Job.Under(Dir.Path(), "back");
  ASSERT_EQ(::unlink(WideToUtf8(Job.Source).c_str()), 0);
  EXPECT_EQ(Job.Run(Copier), kCopyHandedToThread);
  ASSERT_TRUE(WaitUntil([&] { return Copier.CopyState.load() == csDone; }));
  EXPECT_EQ(Copier.CopyThread.get(), Thread);
  EXPECT_EQ(Copier.LastResult.load(), 2);
  // The hook ran for this job as well, so a missing source is noticed only after the copy's start
  // hook.
  EXPECT_EQ(Jobs.load(), 2);

  // A job that throws becomes a result; the thread lives on (unattended:
  // no report box to answer).
  Run.Unattended = true;
  // An exception that left a thread's function would end the whole program, so it has to be caught
  // on the thread. Swapping the hook is possible here because the thread is idle at csDone.
  Run.AtCopyStart = [](TFileCopyClass&) { throw std::runtime_error("boom"); };
  // The last job left csDone, so the copier is made ready again by hand before the next hand-over.
  Copier.CopyState = csReady;
  EXPECT_EQ(Job.Run(Copier), kCopyHandedToThread);
  ASSERT_TRUE(WaitUntil([&] { return Copier.CopyState.load() == csDone; }));
  EXPECT_NE(Copier.LastResult.load(), 0);
  EXPECT_EQ(Copier.LastError, u"boom");

  // A thread told to stop has ended; the next job gets a new one.
  Copier.CopyState = csDoStop;
  Copier.WakeEvent->Set();
  ASSERT_TRUE(WaitUntil([&] { return Copier.CopyState.load() == csStopped; }));
  Run.AtCopyStart = nullptr;
  Job.Dir = "L->R";
  Job.Under(Dir.Path(), "again");
  EXPECT_EQ(Job.Run(Copier), kCopyHandedToThread);
  ASSERT_TRUE(WaitUntil([&] { return Copier.CopyState.load() == csDone; }));
  EXPECT_EQ(Copier.LastResult.load(), 0);
  EXPECT_EQ(testsupport::ReadFile(WideToUtf8(Job.Dest)), "again");
}

TEST_F(CopierJob, DirectFailureIsCleanedUpAndRethrown) {
  // Records who asks about the monitor's validity and which items get a time, in call order, so
  // that the clean-up's steps can be compared exactly.
  struct FakeMonitor : TRunChangeList {
    bool Valid = true;
    std::vector<int32_t> Stamped;
    std::vector<std::string> Callers;
    bool MonitorIsValid(const std::string& Caller) override {
      Callers.push_back(Caller);
      return Valid;
    }
    int32_t AddIgnoreItem(int32_t, const WideString&, bool) override { return 0; }
    void SetIgnoreItemTime(int32_t Index, double) override { Stamped.push_back(Index); }
  } Monitor;
  // The monitor lives on this test's stack while Run belongs to the fixture, so the pointer is
  // taken out again at the end.
  Run.RealtimeMonitor = &Monitor;
  TFileCopyClass Copier(&Run);
  Copier.ErrorKind = 0;
  Run.AtCopyStart = [](TFileCopyClass& Cp) {
    // The indexes stand for items registered during the copy. The clean-up has to stamp both, 4
    // before 9, although the copy failed.
    Cp.IgnoreItemIndex2 = 4;
    Cp.IgnoreItemIndex4 = 9;
    Cp.ErrorKind = 2;
    // Gives the clean-up something to release; SourceStat has to be null again once the exception
    // arrives.
    Cp.SourceStat = CreateLocalFileStat();
    throw ERunException("stopped");
  };
  TCopyJob Job;
  Job.Under(Dir.Path(), "payload");
  // A direct job passes the exception on to its caller, whereas a job on the copier's thread turns
  // it into a result. The checks below show that the clean-up was done before the exception got
  // here.
  EXPECT_THROW(Job.Run(Copier), ERunException);
  EXPECT_FALSE(FileExistsW(Job.Dest));
  EXPECT_EQ(Monitor.Callers, (std::vector<std::string>{"C5", "C1"}));
  EXPECT_EQ(Monitor.Stamped, (std::vector<int32_t>{4, 9}));
  EXPECT_EQ(Copier.SourceStat, nullptr);
  EXPECT_TRUE(Copier.ResultKindSet);
  EXPECT_EQ(GlobalCheckPoint(), "CopyDone");

  // A monitor the scheduler no longer knows gets no stamps.
  Monitor.Valid = false;
  Monitor.Stamped.clear();
  EXPECT_THROW(Job.Run(Copier), ERunException);
  EXPECT_TRUE(Monitor.Stamped.empty());
  Run.RealtimeMonitor = nullptr;
  Run.AtCopyStart = nullptr;
}

TEST_F(CopierJob, IntegrityCheckRestoresIntoATemporaryFile) {
  Run.IntegrityCheckMode = 1;
  WideString Restored;
  std::string RestoredText;
  // At the hook the temporary file already exists, and all destination fields of the copier agree
  // on it, so later steps cannot fall back to the real path.
  Run.AtCopyStart = [&](TFileCopyClass& Cp) {
    Restored = Cp.DestPath;
    EXPECT_TRUE(FileExistsW(Cp.DestPath));
    EXPECT_EQ(Cp.OrigDestPath, Cp.DestPath);
    EXPECT_EQ(Cp.DestFolder + u"/" + ExtractFileNameW(Cp.DestPath), Cp.DestPath);
    EXPECT_EQ(Cp.DestBaseFolder, Cp.DestFolder);
  };
  TFileCopyClass Copier(&Run);
  TCopyJob Job;
  Job.Dir = "L<-R";
  Job.Action = 2;
  Job.Under(Dir.Path(), "restored");
  const std::string Real = WideToUtf8(Job.Dest);
  EXPECT_EQ(Job.Run(Copier), 0);
  // Guards the next line: with fewer than four characters, size() - 4 would wrap round to a huge
  // position and substr would throw.
  ASSERT_GE(Restored.size(), 4u);
  EXPECT_EQ(Restored.substr(Restored.size() - 4), u".$$$");
  // rfind with position 0 tests for a prefix: the restored file has to lie under the folder that
  // TMPDIR names.
  EXPECT_EQ(WideToUtf8(Restored).rfind(std::string(getenv("TMPDIR")), 0), 0u);
  // The temporary file was there at the hook and is gone now, so the job itself removed it.
  EXPECT_FALSE(FileExistsW(Restored));
  EXPECT_FALSE(FileExistsW(Job.Dest));  // the real destination is not touched

  // A forced right-to-left copy of the same run writes to its real
  // destination, and the clean-up leaves that file alone.
  Job.Action = 12;
  // The hook expects the destination to exist when the copy starts. That is true of the temporary
  // file but not of the real destination, which is still absent here.
  Run.AtCopyStart = nullptr;
  EXPECT_EQ(Job.Run(Copier), 0);
  EXPECT_EQ(testsupport::ReadFile(Real), "restored");
}

TEST_F(CopierJob, JobSwitchesFromTheProfile) {
  Run.ExternalCopyingTool = u"mytool";
  Run.AutoResume = true;
  Run.MoveFilesMode = tMoveModes::mmDeleteIdenticalSource;
  TFileCopyClass Copier(&Run);
  TCopyJob Job;  // its source is not there: the real copy answers 2
  Job.DestExists = true;
  EXPECT_EQ(Job.Run(Copier), 2);
  ASSERT_NE(Copier.ExternalTools, nullptr);
  EXPECT_EQ(Copier.ExternalTools->ToolName, u"mytool");
  // AutoResume was switched on above. The job turns it off in the run itself, not just in its
  // copier.
  EXPECT_FALSE(Run.AutoResume);
  // The move mode alone is not enough: with the same profile, the second job has DestExists false
  // and the switch goes off again.
  EXPECT_TRUE(Copier.DeleteIdenticalSource);
  EXPECT_TRUE(Copier.DestExistedAtStart);
  // Set by hand to show that a new job on the same copier clears what the last one left behind.
  Copier.ExternalTools->FileHandled = true;
  Job.DestExists = false;
  EXPECT_EQ(Job.Run(Copier), 2);
  EXPECT_FALSE(Copier.ExternalTools->FileHandled);
  EXPECT_FALSE(Copier.DeleteIdenticalSource);
}

TEST_F(CopierJob, ZipThisFileFollowsTheProfileAndTheNeverZipMasks) {
  struct Case {
    bool ZipIndividually;
    int32_t Encryption;
    const char16_t* Name;
    std::string Dir;
    bool Skip;
    bool Want;
  };
  // The masks are global, so they are emptied again after the loop.
  SetNeverZipMasks(u"*.jpg;*.zip");
  // With individual zipping on, a.jpg is left out by its mask at encryption level 0 but zipped at
  // level 3. Level 3 does not help when individual zipping is off, and both a right-to-left copy
  // and SkipFile prevent zipping even for a.txt.
  for (const Case& C : std::vector<Case>{{true, 0, u"a.txt", "L->R", false, true},
                                         {true, 0, u"a.jpg", "L->R", false, false},
                                         {true, 3, u"a.jpg", "L->R", false, true},
                                         {false, 3, u"a.txt", "L->R", false, false},
                                         {true, 0, u"a.txt", "L<-R", false, false},
                                         {true, 0, u"a.txt", "L->R", true, false}}) {
    SCOPED_TRACE(WideToUtf8(C.Name) + " " + C.Dir);
    Run.ZipFilesIndividually = C.ZipIndividually;
    Run.EncryptionLevel = C.Encryption;
    // Each case gets its own copier, so ZipThisFile cannot be left over from the case before.
    TFileCopyClass Copier(&Run);
    Copier.SkipFile = C.Skip;
    TCopyJob Job;
    Job.Name = C.Name;
    Job.Dir = C.Dir;
    (void)Job.Run(Copier);
    EXPECT_EQ(Copier.ZipThisFile, C.Want);
  }
  SetNeverZipMasks(u"");
}

TEST_F(CopierJob, MultiStageProgress) {
  struct Case {
    const char* Name;
    int64_t Reported, SourceSize, TransferTotal, ResumeBase, Position;
    int32_t Stage, Stages;
    bool Partial;
    int64_t Stage1, Uncompressed, LeftSize;
    int64_t WantTotal, WantPosition;
    double WantFraction;
  };
  // Finished stages count in full: position 50 of 100 in stage 2 of 2 is (1 + 0.5) / 2 = 0.75,
  // shown as 75. A resume base of 40 turns 90 into 50, but 30 lies below it and stays 30. A total
  // of 0 gives fraction 0 with no division. In the last row the plain two-stage sum would give 25;
  // the zipped partial update gives 20.
  for (const Case& C : std::vector<Case>{
           {"no stage", 0, 100, 0, 0, 50, 0, 1, false, 0, 0, 0, 100, 0, 0},
           {"one stage", 0, 100, 0, 0, 50, 1, 1, false, 0, 0, 0, 100, 50, 0.5},
           {"second of two", 0, 100, 0, 0, 50, 2, 2, false, 0, 0, 0, 100, 75, 0.75},
           {"reported total wins", 400, 100, 0, 0, 100, 1, 1, false, 0, 0, 0, 400, 100, 0.25},
           {"transfer total larger", 0, 100, 200, 0, 50, 1, 1, false, 0, 0, 0, 200, 50, 0.25},
           {"resume base subtracted", 0, 100, 0, 40, 90, 1, 1, false, 0, 0, 0, 100, 50, 0.5},
           {"below resume base kept", 0, 100, 0, 40, 30, 1, 1, false, 0, 0, 0, 100, 30, 0.3},
           {"limited to the total", 0, 100, 0, 0, 500, 1, 1, false, 0, 0, 0, 100, 100, 1.0},
           {"nothing to show", 0, 0, 0, 0, 10, 1, 1, false, 0, 0, 0, 0, 0, 0},
           {"zipped partial update", 0, 100, 0, 0, 50, 1, 2, true, 200, 400, 1000, 100, 20, 0.2},
       }) {
    SCOPED_TRACE(C.Name);
    TFileListEntry Entry;
    Entry.LeftSize = C.LeftSize;
    // Run is shared by all rows, so both switches are written each time; otherwise a row could
    // inherit the partial mode.
    Run.ZipFilesIndividually = C.Partial;
    Run.PartialFileUpdating = C.Partial;
    TFileCopyClass Copier(&Run);
    Copier.Entry = &Entry;
    Copier.CopyingLeftToRight = true;
    Copier.ReportedTotal = C.Reported;
    Copier.SourceSize = C.SourceSize;
    Copier.TransferTotal = C.TransferTotal;
    Copier.ResumeBase = C.ResumeBase;
    Copier.ProgressStage = C.Stage;
    Copier.ProgressStages = C.Stages;
    Copier.StageBytes1 = C.Stage1;
    Copier.ZipPackages->TotalUncompressed = C.Uncompressed;
    Copier.CalcMultiStageProgress(C.Position);
    EXPECT_EQ(Copier.ProgressTotal, C.WantTotal);
    EXPECT_EQ(Copier.ProgressPosition, C.WantPosition);
    // Fractions such as 0.3 and 0.2 have no exact binary form, so the comparison allows for
    // rounding.
    EXPECT_DOUBLE_EQ(Copier.ProgressFraction, C.WantFraction);
  }
}

TEST_F(CopierJob, BytesDoneMarkOnlyRises) {
  TFileCopyClass Copier(&Run);
  Copier.RaiseBytesDoneMark(50);
  // A lower value is ignored: after 50, a report of 20 leaves 50.
  Copier.RaiseBytesDoneMark(20);
  EXPECT_EQ(Copier.BytesDoneMark.load(), 50);
  // Zero is the exception to the rising rule and resets the mark, so a new transfer can count from
  // the start.
  Copier.RaiseBytesDoneMark(0);
  EXPECT_EQ(Copier.BytesDoneMark.load(), 0);
}

}  // namespace
