// Run paths and the required right volume, base folders checked, created or
// reported (also on a volume that is not mounted), attributes matched between
// local items and forks copied in chunks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncRunFolders.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_volumes.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::ScopedTempDir;
using testsupport::WriteFile;

// A missing path gives false here, not an exception, so the same helper also proves that nothing
// was created.
bool IsDir(const std::string& P) { return std::filesystem::is_directory(P); }

// Answers every question with Yes.
class YesPresenter : public RecordingPresenter {
 public:
  // Both overrides keep the question as UTF-8 text, so a test can check how often the user was
  // asked and in what words.
  TUserAnswer AskQuestion(const WideString& Q, const WideString&, bool, bool) override {
    Questions.push_back(WideToUtf8(Q));
    return TUserAnswer::Yes;
  }
  TUserAnswer AskTimedQuestion(const WideString& Q, bool, bool, int32_t) override {
    Questions.push_back(WideToUtf8(Q));
    return TUserAnswer::Yes;
  }
};

// A local traverser whose folder test fails with a fixed code.
class DeniedTraverser : public tNxWindowsFolderTraverse {
 public:
  // Sets the error fields before returning false, as the caller learns from LastError, not from
  // the result, why the folder test failed.
  bool FolderExists(const WideString&, bool) override {
    LastError = 5;
    LastErrorText = "Access denied.";
    return false;
  }
};

// A prep whose file objects record the chunk sizes they are asked to read.
class ChunkPrep : public TestPrep {
 public:
  using TestPrep::TestPrep;
  // Holds the byte counts asked for, not those delivered, so a short last entry means that the
  // copy itself worked out the remainder.
  std::vector<int32_t> Reads;

 protected:
  std::unique_ptr<tMacintoshFile> NewLocalFile() override {
    class Recording : public tMacintoshFile {
     public:
      // Every file object of this prep appends to the same vector through a reference, so none of
      // them may outlive the ChunkPrep that made it.
      explicit Recording(std::vector<int32_t>& R) : reads_(R) {}
      int32_t Read(void* Buffer, int32_t Count) override {
        reads_.push_back(Count);
        return tMacintoshFile::Read(Buffer, Count);
      }

     private:
      std::vector<int32_t>& reads_;
    };
    return std::make_unique<Recording>(Reads);
  }
};

// Fixture with an existing left base and a missing right base in a one-way profile. The settings
// stores, run log, presenter and volume tables are process-wide, so what a test sets there has to
// be undone after it.
class BaseFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both global store pointers borrow this object. Store keeps ownership, and the pointers must
    // be cleared before it is destroyed.
    Store = std::make_unique<TNxMemIniFile>(Utf8ToWide(Dir.Sub("settings.ini")));
    ThreadSettingsStore = Store.get();
    MainSettingsStore = Store.get();
    std::filesystem::create_directories(Dir.Sub("left"));
    P.LeftPath = Utf8ToWide(Dir.Sub("left"));
    P.RightPath = Utf8ToWide(Dir.Sub("right"));
    // One-way: a two-way profile never creates a missing base folder.
    P.LeftToRight = true;
    P.RightToLeft = false;
    // Fills RunLeftPath and RunRightPath from the paths set above, so it has to come after them.
    // The base checks in the tests start from these run paths.
    P.CheckRightVolumeName(false);
    ASSERT_TRUE(P.MakeTraversers(false, true, true, true));
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
  }
  // Runs before the members are destroyed, so no global pointer is left aimed at a dead store or
  // at a presenter that lived on a test's stack.
  void TearDown() override {
    (void)RunLog().Close();
    RunLogOpen() = false;
    SetUserPresenter(nullptr);
    SetFstabSource("");
    SetVolumeTableSources("", "");
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  // Hands over local copies, so the run paths in P stay as they were and the check can be repeated
  // within one test.
  bool CheckRight() {
    WideString L = P.RunLeftPath, R = P.RunRightPath;
    return P.CheckRightBasePath(L, R, false);
  }
  // Closes the log before reading, so that buffered lines are in the file. Logging is off
  // afterwards; call it after the last step whose messages matter.
  std::string Log() {
    (void)RunLog().Close();
    RunLogOpen() = false;
    return ReadFile(Dir.Sub("run.log"));
  }

  // Declared first and therefore destroyed last: P and Store are gone before the folder they refer
  // to.
  ScopedTempDir Dir;
  std::unique_ptr<TNxMemIniFile> Store;
  TestPrep P{nullptr, u"Base Job"};
};

TEST_F(BaseFoldersTest, AttendedYesCreatesTheMissingRightBase) {
  YesPresenter Yes;
  SetUserPresenter(&Yes);
  EXPECT_TRUE(CheckRight());
  EXPECT_TRUE(IsDir(Dir.Sub("right")));
  EXPECT_TRUE(P.RightBaseCreated);
  // Stops the test unless there is exactly one question, since the next lines index the first
  // entry.
  ASSERT_EQ(Yes.Questions.size(), 1u);
  EXPECT_NE(Yes.Questions[0].find("Cannot access right path:\r\n"), std::string::npos);
  EXPECT_NE(Yes.Questions[0].find("Should I try to create the folder?"), std::string::npos);
  EXPECT_NE(Log().find("Trying to create " + Dir.Sub("right")), std::string::npos);
  EXPECT_FALSE(P.BasePathFailed);
}

TEST_F(BaseFoldersTest, AttendedNoReportsAndWritesTheReportEntry) {
  RecordingPresenter No(false);
  SetUserPresenter(&No);
  EXPECT_FALSE(CheckRight());
  EXPECT_FALSE(IsDir(Dir.Sub("right")));
  EXPECT_TRUE(P.StopRequested);
  EXPECT_TRUE(P.BasePathFailed && P.TraversalStopped && P.RunStopped);
  EXPECT_EQ(WideToUtf8(P.RunErrorText), "can't access right path");
  EXPECT_EQ(WideToUtf8(P.StatusText), "can't access right path");
  // The report entry is keyed by "rep_" plus the encoded profile name. Both the key and the value
  // must pass through the ini conversion helpers to be found and compared.
  EXPECT_EQ(IniValueToWide(Store->ReadString("Reports", "rep_" + EncodeIniKey(u"Base Job"), "")),
            u"can't access right path");
  const std::string L = Log();
  EXPECT_NE(L.find("Cannot access right path: " + Dir.Sub("right")), std::string::npos);
  EXPECT_NE(L.find(Dir.Sub("right") + " exists: FALSE"), std::string::npos);
  // The absence of this line shows that creation was not even attempted, which a missing folder
  // alone would not prove.
  EXPECT_EQ(L.find("Trying to create"), std::string::npos);
}

TEST_F(BaseFoldersTest, UnattendedCreatesUnlessTheSettingHoldsAnyText) {
  P.Unattended = true;
  EXPECT_TRUE(CheckRight());
  EXPECT_TRUE(IsDir(Dir.Sub("right")));

  // The first half has just created the folder. It must go again, or the second check would find
  // it and succeed without creating anything.
  std::filesystem::remove(Dir.Sub("right"));
  // The value is "0" on purpose: the presence of text turns creation off, not its meaning as a
  // number or a truth value.
  Store->WriteString("Main", "NeverCreateBaseFoldersUnattended", "0");
  EXPECT_FALSE(CheckRight());
  EXPECT_FALSE(IsDir(Dir.Sub("right")));
  EXPECT_EQ(WideToUtf8(P.RunErrorText), "can't access right path");
}

TEST_F(BaseFoldersTest, AccessErrorFiveNeverCreates) {
  P.Unattended = true;
  // Replaces the traverser made in SetUp, so the folder test reports code 5 whatever is on the
  // disk.
  P.LeftTraverser = std::make_unique<DeniedTraverser>();
  WideString L = P.RunLeftPath, R = P.RunRightPath;
  std::filesystem::remove(Dir.Sub("left"));
  EXPECT_FALSE(P.CheckLeftBasePath(L, R, false));
  EXPECT_FALSE(IsDir(Dir.Sub("left")));
  const std::string Text = Log();
  EXPECT_NE(Text.find("Left path access error code: 5"), std::string::npos);
  EXPECT_NE(Text.find("Cannot access left path: "), std::string::npos);
}

TEST_F(BaseFoldersTest, OneWayCreatesOnlyTheReceivingSide) {
  P.Unattended = true;
  P.RightToLeft = false;  // the left side receives nothing
  std::filesystem::remove(Dir.Sub("left"));
  WideString L = P.RunLeftPath, R = P.RunRightPath;
  // Data flows from left to right, so a missing left base is a missing source. An empty folder
  // made in its place would look like a source whose files are all gone. The right side receives,
  // and the same run may create it.
  EXPECT_FALSE(P.CheckLeftBasePath(L, R, false));
  EXPECT_FALSE(IsDir(Dir.Sub("left")));
  EXPECT_TRUE(P.CheckRightBasePath(L, R, false));
}

TEST_F(BaseFoldersTest, BaseOnUnmountedVolumeIsNeitherCreatedNorListed) {
  // The volume's mount folder exists (empty) but the volume is not mounted.
  const std::string Mount = Dir.Sub("mnt/backup");
  // The folder exists on the parent file system, so a plain existence test cannot tell that the
  // disk is absent. Files written below it would land on the parent file system and be hidden once
  // the volume is mounted there.
  std::filesystem::create_directories(Mount);
  // The third line is the one that counts: it declares the folder as a mount point, with noauto.
  // The comment, the root and the swap line check that other kinds of entries do no harm.
  WriteFile(Dir.Sub("fstab"), "# disks\nUUID=1234 / ext4 defaults 0 1\nLABEL=backup " + Mount +
                                  " ext4 noauto 0 2\nnone swap swap sw 0 0\n");
  // Lists the root file system alone. The volume is thus known from fstab but absent from the
  // mount table, which is the state under test.
  WriteFile(Dir.Sub("mountinfo"), "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  SetFstabSource(Dir.Sub("fstab"));
  // The second source names a path that does not exist, so the lookup has to work without any disk
  // labels.
  SetVolumeTableSources(Dir.Sub("mountinfo"), Dir.Sub("nolabels"));
  P.Unattended = true;
  WideString L = P.RunLeftPath;
  WideString R = Utf8ToWide(Mount + "/data");
  EXPECT_FALSE(P.CheckRightBasePath(L, R, false));
  EXPECT_FALSE(IsDir(Mount + "/data"));
  EXPECT_EQ(WideToUtf8(P.RunErrorText), "can't access right path");
  // The empty mount folder itself does not count as the volume either.
  R = Utf8ToWide(Mount);
  EXPECT_FALSE(P.CheckRightBasePath(L, R, false));
  EXPECT_NE(Log().find("The volume " + Mount + " is not mounted."), std::string::npos);

  // Mounted, the same base is created as usual.
  WriteFile(Dir.Sub("mountinfo"), "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n30 21 8:2 / " + Mount +
                                      " rw - ext4 /dev/sdb1 rw\n");
  R = Utf8ToWide(Mount + "/data");
  // Nothing but the mount table was rewritten, and its source was not set again, so the check must
  // read the file anew and not rely on the earlier contents.
  EXPECT_TRUE(P.CheckRightBasePath(L, R, false));
  EXPECT_TRUE(IsDir(Mount + "/data"));
}

TEST(VolumeRoots, FormsAndFstab) {
  ScopedTempDir Dir;
  // fstab writes a space in a path as \040, so the first entry stands for "/srv/disk one". The
  // second mounts its parent, which makes both entries match a path below the first.
  WriteFile(Dir.Sub("fstab"), "/dev/sdb1 /srv/disk\\040one ext4 defaults 0 2\n/dev/sdc1 /srv ext4 defaults 0 2\n");
  SetFstabSource(Dir.Sub("fstab"));
  // The deepest matching mount wins: "/srv/disk one/x" gives "/srv/disk one", while "/srv/other"
  // falls back to "/srv". Under /media the root takes two further parts, user and volume, so
  // "/media/ann" alone has none. Relative paths have no root.
  struct Case {
    std::string Path, Root;
  } Cases[] = {
      {"/Volumes/Disk/a/b", "/Volumes/Disk"}, {"/Volumes/Disk", "/Volumes/Disk"},
      {"/media/ann/Stick/x", "/media/ann/Stick"}, {"/media/ann", ""},
      {"/run/media/ann/Stick", "/run/media/ann/Stick"}, {"/srv/disk one/x", "/srv/disk one"},
      {"/srv/other", "/srv"}, {"/home/ann", ""}, {"relative/x", ""},
  };
  for (const Case& C : Cases) EXPECT_EQ(VolumeRootOf(C.Path), C.Root) << C.Path;
  SetFstabSource("");
}

// ---------------------------------------------------------------------------
// Run paths

TEST(RunPaths, TrimmingOfTheBasePaths) {
  // The cases fit a trim that stops at three characters: "/ab/" has four and loses its slash,
  // "/a/" has three and keeps it. The same limit leaves "D:\" whole, and a bare "D:" gets the
  // backslash it lacks.
  struct Case {
    std::string In, Out;
  } Cases[] = {{"/data/x///", "/data/x"}, {"/a/", "/a/"}, {"/ab/", "/ab"}, {"D:", "D:\\"}, {"/a\\\\", "/a\\"}};
  for (const Case& C : Cases) {
    TestPrep P(nullptr, u"Trim");
    P.LeftPath = Utf8ToWide(C.In);
    P.RightPath = u"/r";
    P.CheckRightVolumeName(false);
    // The stored path is trimmed in place, not just the run path derived from it.
    EXPECT_EQ(WideToUtf8(P.LeftPath), C.Out) << C.In;
    EXPECT_EQ(WideToUtf8(P.RunLeftPath), C.Out) << C.In;
  }
}

TEST(RunPaths, RightVolumeMustBeMovesThePathToThatVolume) {
  ScopedTempDir Dir;
  // An empty table keeps the machine's own fstab out of the test. With a separate /home entry
  // there, the last case would count as lying on a volume.
  WriteFile(Dir.Sub("fstab"), "");
  SetFstabSource(Dir.Sub("fstab"));
  // The volume root is cut off and the rest is put behind "Backup:". For "/media/ann/Other/y" the
  // root is "/media/ann/Other", which leaves "/y"; a path equal to its root leaves nothing after
  // the colon.
  struct Case {
    std::string Right, Want;
  } Cases[] = {
      {"/Volumes/Other/backup/x", "Backup:/backup/x"},
      {"/Volumes/Other", "Backup:"},
      {"/media/ann/Other/y", "Backup:/y"},
      {"/home/ann/y", "/home/ann/y"},  // not on a volume: left alone
  };
  for (const Case& C : Cases) {
    TestPrep P(nullptr, u"Vol");
    P.LeftPath = u"/l";
    P.RightPath = Utf8ToWide(C.Right);
    P.RightVolumeMustBe = u"Backup";
    P.CheckRightVolumeName(false);
    EXPECT_EQ(WideToUtf8(P.RunRightPath), C.Want) << C.Right;
  }
  SetFstabSource("");
}

TEST(RunPaths, RightPathOnTheRequiredVolumeStaysAndNoMessage) {
  ScopedTempDir Dir;
  RecordingPresenter Messages;
  SetUserPresenter(&Messages);
  TestPrep P(nullptr, u"Vol");
  P.LeftPath = u"/l";
  P.RightPath = Utf8ToWide(Dir.Path());
  // Asks for the name of the volume that really holds the temporary folder, so the requirement is
  // met on whatever machine the test runs.
  P.RightVolumeMustBe = Utf8ToWide(GetVolumeNameW(Dir.Path()));
  P.CheckRightVolumeName(true);
  EXPECT_EQ(P.RunRightPath, Utf8ToWide(Dir.Path()));
  EXPECT_TRUE(Messages.Messages.empty());
  SetUserPresenter(nullptr);
}

TEST(RunPaths, VolumeNameResolvedThroughTheMountTable) {
  ScopedTempDir Dir;
  const std::string Mount = Dir.Sub("Backup");
  std::filesystem::create_directories(Mount);
  // No label source exists, so the name "Backup" can only come from the last part of the mount
  // point in the second row.
  WriteFile(Dir.Sub("mountinfo"), "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n30 21 8:2 / " + Mount +
                                      " rw - ext4 /dev/sdb1 rw\n");
  SetVolumeTableSources(Dir.Sub("mountinfo"), Dir.Sub("nolabels"));
  TestPrep P(nullptr, u"Vol");
  P.Unattended = true;
  P.LeftPath = u"Backup:/docs";
  P.RightPath = u"/r";
  P.CheckRightVolumeName(true);
  EXPECT_EQ(WideToUtf8(P.RunLeftPath), Mount + "/docs");
  EXPECT_EQ(P.LeftVolumeNote, " (identified via volume name)");
  // Without resolution the path keeps its volume form.
  P.CheckRightVolumeName(false);
  EXPECT_EQ(WideToUtf8(P.RunLeftPath), "Backup:/docs");
  SetVolumeTableSources("", "");
}

TEST(RunPaths, CommandLineOverrideWins) {
  TPrepHost Host;
  // The override keeps its trailing slash, unlike a path from the profile, which the trimming
  // would shorten. The right side has no override and still follows the profile.
  Host.LeftOverride = u"/elsewhere/";
  TestPrep P(&Host, u"Over");
  P.LeftPath = u"/l";
  P.RightPath = u"/r";
  P.CheckRightVolumeName(false);
  EXPECT_EQ(WideToUtf8(P.RunLeftPath), "/elsewhere/");
  EXPECT_EQ(WideToUtf8(P.RunRightPath), "/r");
}

// ---------------------------------------------------------------------------
// Attributes and forks

class ForkTest : public ::testing::Test {
 protected:
  // CopyFork reports through the run log, so the log has to be open and flagged as open before the
  // copy starts.
  void SetUp() override {
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
  }
  void TearDown() override {
    (void)RunLog().Close();
    RunLogOpen() = false;
  }
  std::string Log() {
    (void)RunLog().Close();
    RunLogOpen() = false;
    return ReadFile(Dir.Sub("run.log"));
  }
  ScopedTempDir Dir;
  ChunkPrep P{nullptr, u"Forks"};
};

TEST_F(ForkTest, DataForkInChunksOfTenKilobytes) {
  WriteFile(Dir.Sub("a"), std::string(25000, 'q'));
  WriteFile(Dir.Sub("b"), std::string(40000, 'z'));  // longer old content is cut off
  EXPECT_TRUE(P.CopyFork(Utf8ToWide(Dir.Sub("a")), Utf8ToWide(Dir.Sub("b")), kAccessDataFork, nullptr, 0));
  // With no buffer given, the copy uses chunks of 10240 bytes: 25000 - 2 * 10240 = 4520 remain for
  // the last read, and no further read is made to detect the end.
  EXPECT_EQ(P.Reads, (std::vector<int32_t>{10240, 10240, 4520}));
  EXPECT_EQ(ReadFile(Dir.Sub("b")), std::string(25000, 'q'));
  EXPECT_NE(Log().find("   Copied fork data fork to " + Dir.Sub("b")), std::string::npos);
}

TEST_F(ForkTest, EmptyForkCopiesNothingAndMissingSourceFails) {
  WriteFile(Dir.Sub("empty"), "");
  EXPECT_TRUE(P.CopyFork(Utf8ToWide(Dir.Sub("empty")), Utf8ToWide(Dir.Sub("out")), kAccessPosix, nullptr, 0));
  // An empty source counts as success, yet the target is not even created. A caller that needs an
  // empty file must make it itself.
  EXPECT_FALSE(std::filesystem::exists(Dir.Sub("out")));
  EXPECT_FALSE(P.CopyFork(Utf8ToWide(Dir.Sub("missing")), Utf8ToWide(Dir.Sub("out")), kAccessDataFork, nullptr, 0));
  const std::string L = Log();
  EXPECT_NE(L.find("   Could not read data fork from " + Dir.Sub("missing")), std::string::npos);
  EXPECT_EQ(L.find("Copied fork"), std::string::npos);
}

TEST_F(ForkTest, GivenBufferSetsTheChunkSize) {
  WriteFile(Dir.Sub("a"), std::string(2500, 'q'));
  WriteFile(Dir.Sub("c"), "");  // the plain descriptor opens existing files only
  char Buffer[1000];
  EXPECT_TRUE(P.CopyFork(Utf8ToWide(Dir.Sub("a")), Utf8ToWide(Dir.Sub("c")), kAccessPosix, Buffer, sizeof Buffer));
  // The size passed along with the buffer limits each read: 2500 bytes through 1000 give two full
  // chunks and one of 500.
  EXPECT_EQ(P.Reads, (std::vector<int32_t>{1000, 1000, 500}));
}

TEST(MatchAttributes, ModeAndTimesFollowTheSourceUnlessTimesAreKept) {
  ScopedTempDir Dir;
  WriteFile(Dir.Sub("src"), "s");
  WriteFile(Dir.Sub("dst"), "d");
  // chmod sets the exact bits, where the mode of a newly written file would depend on the umask.
  // The two files must differ at the start for the comparison to mean anything.
  ASSERT_EQ(::chmod(Dir.Sub("src").c_str(), 0640), 0);
  ASSERT_EQ(::chmod(Dir.Sub("dst").c_str(), 0600), 0);
  // Two days back is far from the fresh time of the target, so a time that was not copied cannot
  // pass by chance.
  const auto Old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  std::filesystem::last_write_time(Dir.Sub("src"), Old);
  TestPrep P(nullptr, u"Attr");
  P.MatchMacAttributes(Utf8ToWide(Dir.Sub("src")), Utf8ToWide(Dir.Sub("dst")), cmLeftToRight, false, true, true,
                       true);
  struct stat St {};
  ASSERT_EQ(::stat(Dir.Sub("dst").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0640u);
  const auto Diff = std::filesystem::last_write_time(Dir.Sub("dst")) - Old;
  EXPECT_LT(std::chrono::abs(Diff), std::chrono::milliseconds(1));

  // Kept times, and a remote side changes nothing at all.
  WriteFile(Dir.Sub("dst2"), "d");
  ASSERT_EQ(::chmod(Dir.Sub("dst2").c_str(), 0600), 0);
  // Read after the write and the chmod, directly before the call, so that a difference can only
  // come from the matching itself.
  const auto Own = std::filesystem::last_write_time(Dir.Sub("dst2"));
  P.DontMirrorTimestamps = true;
  P.MatchMacAttributes(Utf8ToWide(Dir.Sub("src")), Utf8ToWide(Dir.Sub("dst2")), cmLeftToRight, false, true, true,
                       true);
  // (file times keep 100 ns steps)
  EXPECT_LT(std::chrono::abs(std::filesystem::last_write_time(Dir.Sub("dst2")) - Own), std::chrono::microseconds(1));
  // Switched off again, so the kept-times option plays no part in the remote case below.
  P.DontMirrorTimestamps = false;
  WriteFile(Dir.Sub("dst3"), "d");
  ASSERT_EQ(::chmod(Dir.Sub("dst3").c_str(), 0600), 0);
  P.MatchMacAttributes(u"sftp://host/src", Utf8ToWide(Dir.Sub("dst3")), cmLeftToRight, false, true, true, true);
  ASSERT_EQ(::stat(Dir.Sub("dst3").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
}

}  // namespace

// Bases inside each other: refused with both paths named, unless the outer
// side's listing leaves the inner base out.
TEST(NestedBases, RefusedUnlessTheOuterListingLeavesTheInnerOut) {
  struct Case {
    std::string Left, Right;
    // LeftOut is the answer the callback gives. Rel is the inner base relative to the outer one,
    // as the callback must receive it; an empty Rel means that the callback must not be called.
    bool LeftOut;
    std::string Inner, Outer, Rel;  // Inner "" when accepted
  };
  // Nesting is judged by whole path parts: "/d/left2" begins with the text "/d/left" but does not
  // lie inside it. Equal bases are accepted without a question. Trailing slashes are ignored, so
  // "/d/" appears as "/d" and the relative path still begins with a slash.
  for (const Case& C : std::vector<Case>{
           {"/d/left", "/d/right", false, "", "", ""},
           {"/d/left", "/d/left2", false, "", "", ""},
           {"/d/left/", "/d/left", false, "", "", ""},
           {"/d/left", "/d/left/backup/", false, "/d/left/backup", "/d/left", "/backup"},
           {"/d/left/in/deep", "/d/", false, "/d/left/in/deep", "/d", "/left/in/deep"},
           {"/d/left", "/d/left/backup", true, "", "", "/backup"},
       }) {
    SCOPED_TRACE(C.Left + " " + C.Right);
    // Starts empty in each round, so it shows whether the callback was called at all as well as
    // what it was asked.
    std::string Asked;
    const std::string Text = NestedBasesProblem(C.Left, C.Right, [&](const std::string& Rel, bool) {
      Asked = Rel;
      return C.LeftOut;
    });
    EXPECT_EQ(Asked, C.Rel);
    if (C.Inner.empty()) {
      EXPECT_EQ(Text, "");
    } else {
      EXPECT_NE(Text.find(C.Inner + " lies inside"), std::string::npos) << Text;
      EXPECT_NE(Text.find(C.Outer + ":"), std::string::npos) << Text;
    }
  }
}
