// The end of a run: the SUMMARY section of the run log with its masked
// settings, the one-log-per-run file renamed or deleted, the removal of
// emptied folders deepest first, and the deletion of invalid backup versions
// along their chains.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/database/SyncIBODatabase.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "foundation/NxGlobal.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScopedTempDir;
using testsupport::WriteFile;

class RunEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    (void)RunLog().Close();
    RunLogOpen() = false;
    TimingInfoLog = false;
    tSyncProfileRun::DeleteNothingToDoLogs = false;
  }
  void OpenLog(const std::string& Name) {
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub(Name)));
    RunLogOpen() = true;
  }
  ScopedTempDir Dir;
  TestPrep Run{nullptr, u"Summary"};
};

TEST_F(RunEnd, SummarySectionWithMaskedSettings) {
  OpenLog("a.log");
  TimingInfoLog = true;
  Run.DatabaseTime = 12345;
  Run.RightPath = u"ftp://alice:s3cret@example.org/backup";
  Run.EncryptionPassword = u"hunter2";
  Run.RightFTPSettings.ProxyPassword = "pr0xy";
  Run.LastRunResult = u"3 copied";
  Run.ResultTextSet = true;
  Run.RunStartTime = NowLocal() - 1.0 / 24;
  Run.WriteRunLogSummary(true);
  EXPECT_FALSE(RunLog().IsOpen());
  const std::string Text = ReadFile(Dir.Sub("a.log"));
  EXPECT_NE(Text.find("UpdateDatabase=12.3s"), std::string::npos) << Text;
  EXPECT_NE(Text.find("SUMMARY\n" + std::string(66, '-') + "\n"), std::string::npos);
  EXPECT_NE(Text.find("Short Results: 3 copied\n"), std::string::npos);
  EXPECT_NE(Text.find("Total duration: 01:00:0"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Profile Settings"), std::string::npos);
  // The changed settings, INI-style, the login left out of the URL.
  EXPECT_NE(Text.find("Profile Settings\n\n[General]\nName=Summary\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\nRightPath=ftp://example.org/backup\n"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("s3cret"), std::string::npos);
  EXPECT_EQ(Text.find("hunter2"), std::string::npos);
  EXPECT_EQ(Text.find("pr0xy"), std::string::npos);
  EXPECT_EQ(Text.find("The synchronization was prepared"), std::string::npos);
}

TEST_F(RunEnd, OnlyPreparedRunGetsItsReason) {
  OpenLog("b.log");
  Run.AttemptNumber = 2;
  Run.WriteRunLogSummary(false);
  const std::string Text = ReadFile(Dir.Sub("b.log"));
  EXPECT_NE(Text.find("The synchronization was prepared but not carried out.\nNo further information is available."),
            std::string::npos);
  EXPECT_EQ(WideToUtf8(Run.LastRunResult), "Not started: No further information is available");
  EXPECT_NE(Text.find("(Run Number 2)"), std::string::npos);
  EXPECT_NE(Text.find("(All Runs)"), std::string::npos);
  // With the log off nothing at all happens.
  Run.LastRunResult.clear();
  Run.WriteRunLogSummary(false);
  EXPECT_TRUE(Run.LastRunResult.empty());
}

TEST_F(RunEnd, OneLogPerRunIsRenamedOrDeleted) {
  Run.LoggingOptions = 3;
  Run.LastRunResult = u"Nothing to be done";
  OpenLog("run one.log");
  Run.WriteRunLogSummary(true);
  EXPECT_TRUE(fs::exists(Dir.Sub("run one - Nothing to be done.log")));
  EXPECT_FALSE(fs::exists(Dir.Sub("run one.log")));
  EXPECT_EQ(WideToUtf8(Run.RunLogFileName), Dir.Sub("run one - Nothing to be done.log"));

  tSyncProfileRun::DeleteNothingToDoLogs = true;
  OpenLog("run two.log");
  Run.WriteRunLogSummary(true);
  EXPECT_FALSE(fs::exists(Dir.Sub("run two.log")));
  EXPECT_FALSE(fs::exists(Dir.Sub("run two - Nothing to be done.log")));

  // A result with characters no file name takes is cleaned first.
  Run.LastRunResult = u"1 copied: a/b";
  OpenLog("run three.log");
  Run.WriteRunLogSummary(true);
  EXPECT_FALSE(fs::exists(Dir.Sub("run three.log")));
  EXPECT_EQ(WideToUtf8(Run.RunLogFileName).find("/b.log"), std::string::npos);
  EXPECT_TRUE(fs::exists(WideToUtf8(Run.RunLogFileName)));

  // A result of several lines, or one too long for a name: one line, at
  // most 255 bytes, cut between characters, the extension kept.
  std::u16string Long = u"ERROR: first line\r\nsecond\nthird ";
  for (int I = 0; I < 200; ++I) Long += u"\u00e9";  // two bytes each in UTF-8
  for (const std::u16string& Result : {std::u16string(u"2 copied\r\nthen stopped"), Long}) {
    Run.LastRunResult = Result;
    OpenLog("run four.log");
    Run.WriteRunLogSummary(true);
    EXPECT_FALSE(fs::exists(Dir.Sub("run four.log")));
    const std::string Path = WideToUtf8(Run.RunLogFileName);
    const std::string Name = Path.substr(Path.rfind('/') + 1);
    EXPECT_TRUE(fs::exists(Path)) << Path;
    EXPECT_LE(Name.size(), 255u);
    EXPECT_EQ(Name.find_first_of("\r\n"), std::string::npos) << Name;
    EXPECT_EQ(Name.substr(Name.size() - 4), ".log");
    EXPECT_EQ(Name.rfind("run four - ", 0), 0u) << Name;
    EXPECT_EQ(WideToUtf8(Utf8ToWide(Name)), Name);  // valid UTF-8: no character was cut
    fs::remove(Path);
  }
}

TEST_F(RunEnd, EmptiedFoldersGoDeepestFirst) {
  fs::create_directories(Dir.Sub("R/a/b"));
  fs::create_directories(Dir.Sub("R/full"));
  WriteFile(Dir.Sub("R/full/keep.txt"), "x");
  fs::create_directories(Dir.Sub("R/marked"));
  WriteFile(Dir.Sub("R/marked/keep.txt"), "x");
  OpenLog("c.log");
  // A folder that is not empty costs the removal's retries: only the
  // second walk lists them.
  auto List = [&](bool WithFull) {
    auto L = std::make_unique<TElWideStrings>();
    L->SetSorted(true);
    L->Add(Utf8ToWide(Dir.Sub("R/a/b")));
    if (WithFull) {
      L->Add(Utf8ToWide(Dir.Sub("R/full")));
      L->AddObject(Utf8ToWide(Dir.Sub("R/marked")), 1);
    }
    return L;
  };
  tSyncProfileRun::CopyPhaseState State;
  int32_t Deleted = 0;
  Run.RemoveEmptyFolders = false;
  auto Folders = List(false);
  Run.RemoveFoldersOfSide(State, Folders, nullptr, true, Utf8ToWide(Dir.Sub("R")), Deleted);
  EXPECT_EQ(Deleted, 1);
  EXPECT_FALSE(fs::exists(Dir.Sub("R/a/b")));
  EXPECT_TRUE(fs::exists(Dir.Sub("R/a")));

  fs::create_directories(Dir.Sub("R/a/b"));
  Run.RemoveEmptyFolders = true;
  Deleted = 0;
  Folders = List(true);
  Run.RemoveFoldersOfSide(State, Folders, nullptr, true, Utf8ToWide(Dir.Sub("R")), Deleted);
  EXPECT_EQ(Deleted, 2);
  EXPECT_FALSE(fs::exists(Dir.Sub("R/a")));
  EXPECT_TRUE(fs::exists(Dir.Sub("R")));
  EXPECT_TRUE(fs::exists(Dir.Sub("R/full/keep.txt")));
  (void)RunLog().Close();
  const std::string Text = ReadFile(Dir.Sub("c.log"));
  EXPECT_NE(Text.find("DELETE FOLDER " + Dir.Sub("R/a")), std::string::npos) << Text;
  // A folder that still holds a file is named only when it was marked.
  EXPECT_EQ(Text.find("Folder not deleted " + Dir.Sub("R/full")), std::string::npos) << Text;
  EXPECT_NE(Text.find("Folder not deleted " + Dir.Sub("R/marked")), std::string::npos) << Text;
}

// Version names of one file: a plain older version and an incremental chain.
WideString Version(int64_t Time, int32_t Chain, int32_t Seq, int32_t DependsOn, int32_t Kind) {
  return EncodeStoredFileName(u"data.bin", kNameFlagPackage | kNameFlagTimeTag, 0, Time, u'/', 0, 100, Chain, Seq,
                              DependsOn, Kind, 0);
}

TEST_F(RunEnd, InvalidBackupVersionsFollowTheirChain) {
  constexpr int64_t T = 133000000000000000;
  fs::create_directories(Dir.Sub("R/v"));
  Run.RightPath = Utf8ToWide(Dir.Sub("R"));
  const std::vector<WideString> Names = {Version(T, 7, 0, -1, -1), Version(T + 10000000, 7, 1, 0, -1),
                                         Version(T + 20000000, 7, 2, 1, -1), Version(T + 30000000, 9, 0, -1, -1)};
  TFileListEntry Entry;
  auto List = std::make_unique<TElWideStrings>();
  for (const WideString& N : Names) {
    WriteFile(Dir.Sub("R/v/" + WideToUtf8(N)), "v");
    List->Add(N);
  }
  Entry.SetFileDetails(std::move(List));
  // The first of the chain is invalid: it and both that depend on it go.
  (void)Run.DeleteInvalidBackupVersion(Entry, Names[0], Entry.GetFileDetails(), u"/v");
  for (int I = 0; I < 3; ++I) EXPECT_FALSE(fs::exists(Dir.Sub("R/v/" + WideToUtf8(Names[I])))) << I;
  EXPECT_TRUE(fs::exists(Dir.Sub("R/v/" + WideToUtf8(Names[3]))));
  ASSERT_EQ(Entry.GetFileDetails()->Count(), 1);

  // From a date: older versions stay.
  WriteFile(Dir.Sub("R/v/" + WideToUtf8(Names[0])), "v");
  Entry.GetFileDetails()->Add(Names[0]);
  EXPECT_TRUE(Run.DeleteVersionsFromDate(Entry, u"/v", T + 25000000));
  EXPECT_TRUE(fs::exists(Dir.Sub("R/v/" + WideToUtf8(Names[0]))));
  EXPECT_FALSE(fs::exists(Dir.Sub("R/v/" + WideToUtf8(Names[3]))));
  EXPECT_EQ(Entry.GetFileDetails()->Count(), 1);
}

}  // namespace
