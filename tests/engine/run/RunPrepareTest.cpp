// Preparing a run part and its action phase over real local folders: the
// settings checks and corrections, refused and failed preparations with
// their stored results, unmounted volumes, the planning passes, the job lock,
// the free-space lines and question, and the divided run's PART line.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_volumes.h"
#include "tests/engine/run/RunTestEnvironment.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// A run whose copy loop only counts; OnStep runs at each preparation step.
class PreparedRun : public TestPrep {
 public:
  using TestPrep::TestPrep;
  // Counts before it throws, so CopyLoops tells whether the phase reached copying even when the
  // copying fails. An empty CopyFailure means that the loop succeeds.
  void CopyLoop(CopyPhaseState&) override {
    ++CopyLoops;
    if (!CopyFailure.empty()) throw std::runtime_error(CopyFailure);
  }
  void SetFileProgressPosition(int64_t P) override { Positions.push_back(P); }
  void NotifyFileNumber(int64_t N) override { Numbers.push_back(N); }
  std::string CopyFailure;
  std::vector<int64_t> Positions, Numbers;
  void NotifyPreparationStep(int32_t Step, int32_t, int64_t, const WideString& Text, bool, bool, bool) override {
    Steps.push_back(std::to_string(Step) + " " + WideToUtf8(Text));
    // OnStep is called from inside the run's own notification, so a test can change the run in the
    // middle of preparation. The check is needed because calling an empty std::function throws.
    if (OnStep) OnStep(Step);
  }
  std::function<void(int32_t)> OnStep;
  std::vector<std::string> Steps;
  int CopyLoops = 0;
};

class Prepare : public ::testing::Test {
 protected:
  // One file on the left and an empty right folder give a plan of exactly one copy to the right.
  // Unattended keeps questions away unless a test switches it off.
  void SetUp() override {
    std::filesystem::create_directories(Dir.Sub("left"));
    std::filesystem::create_directories(Dir.Sub("right"));
    WriteFile(Dir.Sub("left/a.txt"), "hello");
    Run.LeftPath = Utf8ToWide(Dir.Sub("left"));
    Run.RightPath = Utf8ToWide(Dir.Sub("right"));
    Run.LeftToRight = true;
    Run.RightToLeft = false;
    Run.Subfolders = true;
    Run.Unattended = true;
    Run.DetectMovedFiles = false;
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
  }
  // The log and the volume sources are reached through free functions and are not members of the
  // fixture, so what one test sets there would otherwise carry over into the next.
  void TearDown() override {
    (void)RunLog().Close();
    RunLogOpen() = false;
    SetVolumeTableSources("", "");
    SetFstabSource("");
  }
  // Closes the log before reading it, so lines written afterwards are not collected. Call it once
  // after the last logging step and keep the text; a test that needs more log has to open the file
  // again.
  std::string Log() {
    (void)RunLog().Close();
    RunLogOpen() = false;
    return ReadFile(Dir.Sub("run.log"));
  }
  std::string Stored() { return Env.StoredResult("Job"); }
  // Another run of the same two folders, left to right.
  std::unique_ptr<PreparedRun> Fresh(bool Unattended = true) {
    // Shares the host and the profile name "Job" with Run, and therefore its stored result and job
    // lock too. Subfolders and DetectMovedFiles keep their defaults here, unlike in SetUp.
    auto R = std::make_unique<PreparedRun>(&Host, u"Job");
    R->LeftPath = Run.LeftPath;
    R->RightPath = Run.RightPath;
    R->LeftToRight = true;
    R->Unattended = Unattended;
    return R;
  }

  // The order of these members matters: Env takes its settings path from Dir, Presenter refers
  // into Env, and Run is given the address of Host. Destruction goes the other way, so Run ends
  // before the things it uses.
  testsupport::ScopedTempDir Dir;
  RunTestEnvironment Env{Dir.Sub("settings.cfg")};
  ScriptedPresenter& Presenter = Env.Presenter;
  TPrepHost Host;
  PreparedRun Run{&Host, u"Job"};
};

TEST_F(Prepare, SettingsAreCorrectedBeforeTheRun) {
  struct Case {
    const char* What;
    std::function<void(PreparedRun&)> Set;
    std::function<void(PreparedRun&)> Expect;
  };
  // Each row changes a fresh run, calls CheckSettingsBeforeRun and looks at the corrected fields,
  // so no correction can leak into the next row.
  const Case Cases[] = {
      {"real-time schedule of 3 min 20 s",
       [](PreparedRun& R) {
         R.Realtime = R.ScheduledNormally = true;
         R.Mins = 3;
         R.Secs = 20;
       },
       [](PreparedRun& R) {
         // 3 min 20 s is raised to 5 min, and the seconds are cleared instead of being added on
         // top.
         EXPECT_EQ(R.Mins, 5);
         EXPECT_EQ(R.Secs, 0);
       }},
      {"twelve copiers", [](PreparedRun& R) { R.MaxParallelCopiers = 12; },
       [](PreparedRun& R) { EXPECT_EQ(R.MaxParallelCopiers, 10); }},
      {"copiers with ZIP packages",
       [](PreparedRun& R) {
         // The same 12 as in the row before: the general limit would give 10, but ZIP packages
         // bring it down to 1.
         R.MaxParallelCopiers = 12;
         R.UseZIPPackages = true;
       },
       [](PreparedRun& R) { EXPECT_EQ(R.MaxParallelCopiers, 1); }},
      {"encryption 2 without ZIP", [](PreparedRun& R) { R.EncryptionLevel = 2; },
       [](PreparedRun& R) {
         // Without a ZIP setting, both encryption rows switch on individual zipping. Level 2 is
         // also changed to 6, while level 5 is kept.
         EXPECT_TRUE(R.ZipFilesIndividually);
         EXPECT_EQ(R.EncryptionLevel, 6);
       }},
      {"encryption 5 without ZIP", [](PreparedRun& R) { R.EncryptionLevel = 5; },
       [](PreparedRun& R) {
         EXPECT_TRUE(R.ZipFilesIndividually);
         EXPECT_EQ(R.EncryptionLevel, 5);
       }},
      {"package size 1024",
       [](PreparedRun& R) {
         R.ZipFilesIndividually = R.ZipDirectlyToDest = true;
         // The three size rows belong together: 1024 leaves direct zipping on, 1025 is the first
         // value past that edge and turns it off, and 2^40 leaves it on again.
         R.MaxPackageSize = 1024;
       },
       [](PreparedRun& R) { EXPECT_TRUE(R.ZipDirectlyToDest); }},
      {"package size 1025",
       [](PreparedRun& R) {
         R.ZipFilesIndividually = R.ZipDirectlyToDest = true;
         R.MaxPackageSize = 1025;
       },
       [](PreparedRun& R) { EXPECT_FALSE(R.ZipDirectlyToDest); }},
      {"package size 2^40",
       [](PreparedRun& R) {
         R.ZipFilesIndividually = R.ZipDirectlyToDest = true;
         R.MaxPackageSize = 1099511627776LL;
       },
       [](PreparedRun& R) { EXPECT_TRUE(R.ZipDirectlyToDest); }},
      {"unattended two-way ZIP packages are not asked about",
       [](PreparedRun& R) { R.RightToLeft = R.UseZIPPackages = true; },
       [](PreparedRun& R) { EXPECT_TRUE(R.LeftToRight && R.RightToLeft); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    auto Own = Fresh();
    PreparedRun& R = *Own;
    C.Set(R);
    EXPECT_TRUE(R.CheckSettingsBeforeRun());
    C.Expect(R);
  }
  // Checked once for all rows, which includes the two-way ZIP row: unattended, it keeps both
  // directions without asking.
  EXPECT_TRUE(Presenter.Questions.empty());
}

TEST_F(Prepare, ConflictingSettingsAreNotStarted) {
  struct Case {
    const char* What;
    std::function<void(PreparedRun&)> Set;
    const char* Result;
  };
  const std::string Left = Dir.Sub("left");
  const Case Cases[] = {
      {"paths differing only in case",
       [&](PreparedRun& R) { R.RightPath = Utf8ToWide(Dir.Sub("LEFT")); },
       "Left and right base paths in the profile must be different."},
      {"two paths of one folder", [&](PreparedRun& R) { R.RightPath = Utf8ToWide(Left + "/."); },
       "Left and right base paths in the profile must be different."},
      {"intermediate path with both directions",
       [](PreparedRun& R) {
         R.IntermediateRightPath = u"/tmp/x";
         R.RightToLeft = true;
       },
       "When using an intermediate right path, you can only use the copying direction Left to Right."},
      {"flat right side copied to the left",
       [](PreparedRun& R) {
         R.FlatRightSide = true;
         R.RightToLeft = true;
       },
       "The setting \"Flat Right Side\" cannot be combined with the direction Right to Left."},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    auto Own = Fresh();
    PreparedRun& R = *Own;
    C.Set(R);
    // The refusal has to come out of the whole preparation, not just the settings check, so that
    // the result text, the status and the stored result are all covered.
    EXPECT_FALSE(R.PrepareSyncAndFileLists(true));
    EXPECT_EQ(WideToUtf8(R.LastRunResult), C.Result);
    EXPECT_EQ(R.RunStatus, 2);
    EXPECT_TRUE(R.ProblemOccurred);
    EXPECT_EQ(Stored(), C.Result);
    // A refused run may have no list at all or an empty one; both pass.
    EXPECT_FALSE(R.CompareList && !R.CompareList->empty());
  }
  EXPECT_NE(Log().find("The profile was not started because of its settings."), std::string::npos);
}

TEST_F(Prepare, CancelAtTheDirectionQuestion) {
  Run.Unattended = false;
  Run.RightToLeft = true;
  Run.UseZIPPackages = true;
  Presenter.Answers = {TUserAnswer::Cancel};
  EXPECT_FALSE(Run.PrepareSyncAndFileLists(true));
  // An assertion that stops the test, because the next line indexes the first question.
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_NE(Presenter.Questions[0].find("ZIP Packages should only be used with the copying direction left to right"),
            std::string::npos);
  EXPECT_EQ(WideToUtf8(Run.LastRunResult), "Conflicting Settings / Copying Direction");
  EXPECT_EQ(Run.RunStatus, 2);

  // Yes adjusts the direction and the run goes on.
  auto Own = Fresh(false);
  PreparedRun& R = *Own;
  R.RightToLeft = R.UseZIPPackages = true;
  // Replaces the scripted answers for the second run, which is attended as well and so gets the
  // same question.
  Presenter.Answers = {TUserAnswer::Yes};
  EXPECT_TRUE(R.CheckSettingsBeforeRun());
  EXPECT_TRUE(R.LeftToRight);
  EXPECT_FALSE(R.RightToLeft);
}

TEST_F(Prepare, ListsComparesAndPlans) {
  EXPECT_TRUE(Run.PrepareSyncAndFileLists(true));
  EXPECT_EQ(Run.RunStatus, 0);
  EXPECT_EQ(WideToUtf8(Run.ErrorMessage), "Preview Prepared");
  ASSERT_TRUE(Run.CompareList);
  // The single entry is a.txt from SetUp, which exists on the left only and is therefore planned
  // as a copy to the right.
  ASSERT_EQ(Run.CompareList->size(), 1u);
  EXPECT_EQ((*Run.CompareList)[0]->Action, cmLeftToRight);
  EXPECT_EQ(Run.PreviewTotals.CopiesLeftToRight, 1);
  EXPECT_EQ(Run.Steps.back(), "3 Preparations complete");
  const std::string Text = Log();
  EXPECT_NE(Text.find("Left Side Volume Name:                "), std::string::npos);
  EXPECT_NE(Text.find("Right Side Volume Name:               "), std::string::npos);
  EXPECT_NE(Text.find("Permissions on '"), std::string::npos);
}

TEST_F(Prepare, CancelDuringThePlanningPasses) {
  // SetUp turned moved-file detection off; it is needed here so that there is planning work left
  // to cancel.
  Run.DetectMovedFiles = true;
  Run.MovedFileAction = TMVActions::mvaAdjustOnRight;
  Run.OnStep = [&](int32_t Step) {
    // Step 3 is the last step that an undisturbed preparation reports, so the cancel comes after
    // the earlier steps have gone through.
    if (Step == 3) Run.CancelRequest = 1;
  };
  EXPECT_FALSE(Run.PrepareSyncAndFileLists(true));
  EXPECT_EQ(WideToUtf8(Run.ErrorMessage), "Aborting on user request (CP001)");
}

TEST_F(Prepare, AListingThatFailsWithoutAStatus) {
  // An unreachable network volume stops the listing before it sets a result.
  for (bool Unattended : {true, false}) {
    auto Own = Fresh(Unattended);
    PreparedRun& R = *Own;
    R.Connection1.Active = true;
    R.Connection1.NetworkPath = u"smb://server/share";
    EXPECT_FALSE(R.PrepareSyncAndFileLists(true));
    // The unattended text suggests a manual run, which would make no sense to someone already
    // running it by hand, so the attended run gets the short one.
    EXPECT_EQ(WideToUtf8(R.LastRunResult), Unattended ? "Failed, try a manual run." : "FAILED");
    EXPECT_EQ(R.RunStatus, 2);
    EXPECT_EQ(Stored(), WideToUtf8(R.LastRunResult));
  }
  EXPECT_NE(Log().find("Job preparation and/or building the filelist failed."), std::string::npos);
}

TEST_F(Prepare, ABasePathOnAnUnmountedVolumeIsRefused) {
  // A volume folder from fstab that is not in the mount table: the path lies
  // on the start-up volume.
  const std::string Mount = Dir.Sub("disk");
  std::filesystem::create_directories(Mount);
  WriteFile(Dir.Sub("fstab"), "LABEL=disk " + Mount + " ext4 noauto 0 2\n");
  // The table lists only the root volume, so the existing folder counts as an unmounted volume and
  // a path below it would land on "/".
  WriteFile(Dir.Sub("mountinfo"), "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  SetFstabSource(Dir.Sub("fstab"));
  SetVolumeTableSources(Dir.Sub("mountinfo"), Dir.Sub("nolabels"));
  Run.RightPath = Utf8ToWide(Mount + "/backup");
  EXPECT_FALSE(Run.PrepareSyncAndFileLists(true));
  const std::string Want = "Invalid volume: " + Mount + " seems to be the same as /";
  EXPECT_EQ(WideToUtf8(Run.LastRunResult), Want);
  EXPECT_EQ(Run.RunStatus, 2);
  EXPECT_EQ(Stored(), Want);
  // The backup folder did not exist before, so finding it now would mean that the refused run had
  // written to the start-up volume.
  EXPECT_FALSE(std::filesystem::exists(Mount + "/backup"));
  EXPECT_FALSE(Run.CompareList && !Run.CompareList->empty());

  // The media roots by their text, against the same table.
  struct Case {
    const char16_t* Path;
    const char16_t* Root;
  };
  // The depth of the root depends on the prefix: /media and /run/media are followed by a user and
  // a volume name, /mnt and /Volumes by the volume name alone. Other paths give an empty result.
  for (const Case& C : {Case{u"/media/u/STICK/data", u"/media/u/STICK"}, Case{u"/run/media/u/CARD", u"/run/media/u/CARD"},
                        Case{u"/mnt/usb/x", u"/mnt/usb"}, Case{u"/Volumes/Backup/y", u"/Volumes/Backup"},
                        Case{u"/home/u/data", u""}, Case{u"/", u""}}) {
    EXPECT_EQ(WideToUtf8(tSyncProfileRun::UnmountedMediaRoot(C.Path)), WideToUtf8(C.Root));
  }
  // With /mnt/usb added to the table, the path that was reported above gives an empty result,
  // since its volume is now mounted.
  WriteFile(Dir.Sub("mountinfo"), "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n30 21 8:2 / /mnt/usb rw - vfat /dev/sdb1 rw\n");
  EXPECT_EQ(WideToUtf8(tSyncProfileRun::UnmountedMediaRoot(u"/mnt/usb/x")), "");
}

TEST_F(Prepare, AVolumeUnmountedInAPrivateNamespaceIsRefused) {
  // A tmpfs on an fstab folder in a mount namespace of its own: mounted, the
  // path is usable; unmounted, the run refuses it and writes nothing there.
  const std::string Mount = Dir.Sub("stick");
  std::filesystem::create_directories(Mount);
  WriteFile(Dir.Sub("fstab"), "LABEL=stick " + Mount + " ext4 noauto 0 2\n");
  SetFstabSource(Dir.Sub("fstab"));
  // The child's exit code carries the outcome: 0 is success, 77 means that the namespace or mount
  // could not be set up, and 10 to 14 tell which check failed.
  const int Rc = testsupport::RunInChild([&] {
    // The plain mount namespace needs privileges. If it is refused, a new user namespace is
    // requested along with it, which ordinary users may be allowed to create.
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
    // Makes every mount private, so that the tmpfs mounted next does not spread back to the
    // parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("tmpfs", Mount.c_str(), "tmpfs", 0, "size=1m") != 0) return 77;
    // While the tmpfs is mounted the path must be accepted; this shows that the later refusal
    // comes from the unmounting and not from the fstab entry alone.
    if (!tSyncProfileRun::UnmountedMediaRoot(Utf8ToWide(Mount + "/backup")).empty()) return 10;
    if (::umount(Mount.c_str()) != 0) return 11;
    TNxMemIniFile Own(Utf8ToWide(Dir.Sub("child.ini")));  // the parent's SQLite file stays untouched
    MainSettingsStore = &Own;
    ThreadSettingsStore = &Own;
    Run.RightPath = Utf8ToWide(Mount + "/backup");
    if (Run.PrepareSyncAndFileLists(true)) return 12;
    if (WideToUtf8(Run.LastRunResult) != "Invalid volume: " + Mount + " seems to be the same as /") return 13;
    if (std::filesystem::exists(Mount + "/backup")) return 14;
    return 0;
  });
  if (Rc == 77) GTEST_SKIP() << "this user can make no mount namespace";
  EXPECT_EQ(Rc, 0);
}

TEST_F(Prepare, ARightVolumeOfAnotherName) {
  Run.RightVolumeMustBe = u"NoSuchVolume7f3a";
  EXPECT_FALSE(Run.PrepareSyncAndFileLists(true));
  EXPECT_EQ(WideToUtf8(Run.LastRunResult), "Incorrect right-hand side volume name");
  EXPECT_EQ(Run.RunStatus, 2);
}

// ---------------------------------------------------------------------------
// The action phase

TEST_F(Prepare, ActionPhaseCopiesAndLogsFreeSpace) {
  ASSERT_TRUE(Run.PrepareSyncAndFileLists(true));
  Run.CheckFreeSpace = true;
  Run.PartNumber = 1;
  // Starts as the opposite of the expected value, so the check below proves that the phase itself
  // sets it.
  bool Back = true;
  EXPECT_TRUE(Run.ActionPhase(false, Back));
  EXPECT_FALSE(Back);
  EXPECT_EQ(Run.RunStatus, 1);
  EXPECT_TRUE(Run.ActionStarted);
  EXPECT_EQ(Run.CopyLoops, 1);
  EXPECT_EQ(Run.PlannedCopiesToRight, 1);
  Run.CloseJobLock();
  const std::string Text = Log();
  // Both labels end in the same column; numbers are right-aligned in 10
  // (and may hold thousands separators: "9,061 MB").
  const std::regex Line("Free Space on (left side |right side): ([ ]*.+?), needed: ([ ]*.+)");
  int Lines = 0;
  for (std::sregex_iterator I(Text.begin(), Text.end(), Line), E; I != E; ++I, ++Lines) {
    EXPECT_GE((*I)[2].length(), 10);
    EXPECT_GE((*I)[3].length(), 10);
  }
  EXPECT_EQ(Lines, 2);
  // CheckFreeSpace gives one line for each side, while part number 1 alone writes no PART line.
  EXPECT_EQ(Text.find("PART "), std::string::npos);
}

TEST_F(Prepare, NeedsAndTheDividedRunsLine) {
  Run.PreviewTotals.GrowthLeft = 100;
  Run.PreviewTotals.DeletionBytesLeft = 5000;  // frees more than it adds: 0
  Run.PreviewTotals.GrowthRight = 300;
  Run.PreviewTotals.DeletionBytesRight = -1;   // unknown: frees nothing
  Run.RightSpaceReserve = 50;
  EXPECT_EQ(Run.SpaceNeeded(false), 0);
  // 300 of growth plus the reserve of 50; the -1 is not taken as a number of bytes, which would
  // have given 351.
  EXPECT_EQ(Run.SpaceNeeded(true), 350);
  Run.KeepMultipleVersions = true;  // deletions keep versions: no bytes are freed
  Run.PreviewTotals.DeletionBytesRight = 200;
  // The growth alone: the 200 deleted bytes are not subtracted, and the reserve of 50 counted
  // above is not part of the result. On the left, the 5000 bytes no longer cancel the growth of
  // 100.
  EXPECT_EQ(Run.SpaceNeeded(true), 300);
  EXPECT_EQ(Run.SpaceNeeded(false), 100);

  Run.PartNumber = 3;
  // A first folder without a last one is what the log line words as "/m through end".
  Run.PartFirstFolder = u"/m";
  bool Back = false;
  EXPECT_TRUE(Run.ActionPhase(false, Back));
  Run.CloseJobLock();
  EXPECT_NE(Log().find("\nPART 3 (/m through end)\n"), std::string::npos);
}

TEST_F(Prepare, DecliningForLackOfSpaceIsNoSuccess) {
  ASSERT_TRUE(Run.PrepareSyncAndFileLists(true));
  // Switched only after the preparation, so the one question counted below belongs to the action
  // phase.
  Run.Unattended = false;
  Run.CheckFreeSpace = true;
  // 2^60 bytes is more than the test disk can have free, so the shortage does not depend on the
  // machine.
  Run.LeftSpaceReserve = int64_t(1) << 60;
  Presenter.Answers = {TUserAnswer::No};
  bool Back = false;
  EXPECT_FALSE(Run.ActionPhase(false, Back));
  // The second run below uses the same job name. If this lock were still held, its ActionPhase
  // would give up before copying.
  Run.CloseJobLock();
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_NE(Presenter.Questions[0].find("The free disk space on the left path "), std::string::npos);
  EXPECT_EQ(Run.RunStatus, 2);
  EXPECT_EQ(WideToUtf8(Run.LastRunResult), "Canceled: insufficient disk space");
  EXPECT_EQ(Run.CopyLoops, 0);
  const std::string Text = Log();
  EXPECT_NE(Text.find("User-aborted due to insufficient disk space"), std::string::npos);
  EXPECT_EQ(Text.find("Free Space on right side"), std::string::npos);  // not examined

  // Unattended runs log the shortage and copy anyway.
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  // Log() closed the file above, so it is started anew here and the second run's text is searched
  // on its own.
  RunLogOpen() = true;
  auto Own = Fresh();
  PreparedRun& R = *Own;
  R.CheckFreeSpace = true;
  ASSERT_TRUE(R.PrepareSyncAndFileLists(true));
  R.LeftSpaceReserve = int64_t(1) << 60;
  EXPECT_TRUE(R.ActionPhase(false, Back));
  R.CloseJobLock();
  EXPECT_EQ(R.CopyLoops, 1);
  EXPECT_EQ(R.RunStatus, 1);
  EXPECT_NE(Log().find("Free Space seems to be INSUFFICIENT - continuing anyway due to unattended mode!"),
            std::string::npos);
}

TEST_F(Prepare, AHeldJobLockLeavesTheRunAlone) {
  // Holds the lock under Run's profile name, as another run of the same job would.
  THandle Held = nullptr;
  ASSERT_TRUE(CreateProfileMutex(u"Job", Held));
  // Marker values that show whether the phase touches the earlier result; a run that finds its
  // lock taken must not overwrite it.
  Run.RunStatus = 7;
  Run.LastRunResult = u"before";
  bool Back = false;
  EXPECT_FALSE(Run.ActionPhase(false, Back));
  // Back tells this case from a failed phase: both return false, but a failure leaves Back false
  // and sets a result.
  EXPECT_TRUE(Back);
  EXPECT_EQ(Run.RunStatus, 7);
  EXPECT_EQ(WideToUtf8(Run.LastRunResult), "before");
  EXPECT_FALSE(Run.ActionStarted);
  EXPECT_EQ(Run.CopyLoops, 0);
  CloseHandle(Held);
}

TEST_F(Prepare, CopiesOfAnIntermediateStageGoToTheIntermediateLocation) {
  Run.CompareList = std::make_unique<TCompareList>();
  // The order fixes the indexes used below: entry 0 is the copy, entry 1 the move.
  for (TCopyMode A : {cmLeftToRight, cmMove}) {
    std::unique_ptr<TFileListEntry> R(TFileListEntry::New(A == cmMove ? "moved" : "copied"));
    R->SetFolderAnsi("/");
    R->SetBaseFolders("/l", "/r");
    R->Action = A;
    Run.CompareList->push_back(std::move(R));
  }
  Run.IntermediateLocationActive = true;
  Run.IntermediatePath = u"/inter";
  Run.IntermediatePathA = "/inter";
  bool Back = false;
  EXPECT_TRUE(Run.ActionPhase(false, Back));
  Run.CloseJobLock();
  EXPECT_EQ((*Run.CompareList)[0]->GetOtherBaseFolderAnsi(), "/inter");
  // The move keeps the real right folder, because only the copy is redirected to the intermediate
  // location.
  EXPECT_EQ((*Run.CompareList)[1]->GetOtherBaseFolderAnsi(), "/r");
  EXPECT_EQ((*Run.CompareList)[0]->GetBaseFolderAnsi(), "/l");
}

TEST_F(Prepare, AnExceptionInTheCopyPhaseEndsThePhaseWithAnError) {
  Run.CopyFailure = "disk on fire";
  // Names an external tool so that the last check can show that no tool manager is left behind
  // after the exception.
  Run.ExternalCopyingTool = u"tool";
  bool Back = false;
  EXPECT_FALSE(Run.ActionPhase(false, Back));
  Run.CloseJobLock();
  EXPECT_EQ(Run.RunStatus, 2);
  EXPECT_TRUE(Run.ResultTextSet);
  EXPECT_EQ(WideToUtf8(Run.LastRunResult), "ERROR: disk on fire");
  EXPECT_EQ(WideToUtf8(Run.ErrorMessage), "Exception in Action: disk on fire");
  // An unexpected exception leaves a report. The safety refusal tested further down ends in an
  // error too but leaves the report empty.
  EXPECT_FALSE(Run.ExceptionReport.empty());
  EXPECT_EQ(Run.ExternalToolManager, nullptr);
}

TEST_F(Prepare, FileNumbers) {
  Run.FilesDone = 0;
  Run.ShowFileNumber(0);  // no position below 0, but number 0 is shown
  Run.FilesDone = 4;
  // The number shown is FilesDone plus the argument, 4 + 1 = 5, and the position is one less, 4.
  // In the first call that position would be -1, so it is left out.
  Run.ShowFileNumber(1);
  EXPECT_EQ(Run.Positions, (std::vector<int64_t>{4}));
  EXPECT_EQ(Run.Numbers, (std::vector<int64_t>{0, 5}));
}

TEST_F(Prepare, ASafetyRefusalEndsTheActionPhase) {
  Run.CompareList = std::make_unique<TCompareList>();
  std::unique_ptr<TFileListEntry> R(TFileListEntry::New("only.txt"));
  R->SetFolderAnsi("/");
  // The entry exists on the right only and is to be deleted, so carrying out the plan would empty
  // that side.
  R->SetExistsRight(true);
  R->Action = cmDelete;
  Run.CompareList->push_back(std::move(R));
  Run.Unattended = false;
  Presenter.Answers = {TUserAnswer::No};  // not without the deletions either
  bool Back = true;
  EXPECT_FALSE(Run.ActionPhase(false, Back));
  Run.CloseJobLock();
  EXPECT_FALSE(Back);
  EXPECT_EQ(Run.RunStatus, 2);
  EXPECT_EQ(Run.CopyLoops, 0);
  // rfind with position 0 tests whether the text starts this way. The prefix appears twice in the
  // run's result, whereas the stored result is a shorter text of its own.
  EXPECT_EQ(WideToUtf8(Run.LastRunResult).rfind("ERROR: ERROR: this program never deletes all files", 0), 0u);
  EXPECT_EQ(Stored(), "Aborted, won't delete all files from one side.");
  EXPECT_TRUE(Run.ExceptionReport.empty());
  // The refusal stops the phase without rewriting the plan, so the deletion stays in the list.
  EXPECT_EQ((*Run.CompareList)[0]->Action, cmDelete);
  EXPECT_NE(Log().find("If you want to allow your profile to delete files in unattended mode"), std::string::npos);
}

}  // namespace
