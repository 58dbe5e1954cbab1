// The changed items of a monitor and the change-list file between the
// scheduler and a real-time run: written, read back and deleted; items that
// arrive while it is written stay; short flag lines, empty files, line
// breaks in paths, decimal commas, and files that are not ours.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/NxExceptionReport.h"
#include "platform/LockFolder.h"
#include "scheduling/CheckNetwork.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// The tests use TCheckNetworkThread as a plain container and never start its thread, so the
// results do not depend on timing. One monitor's items go through WriteChangeList into a file, and
// LoadChangedItems on another object takes them out again; hand-made files from PrivateFile cover
// the input that the writer would not produce. The last tests check the ignore items and the
// status log, where lines are addressed by their index. Lines therefore keeps empty lines inside a
// text, while a closing line break adds no extra element.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  size_t At = 0;
  while (At < Text.size()) {
    const size_t End = Text.find('\n', At);
    // Without a further line break End is npos; the count is then huge and substr stops at the end
    // of the text.
    Out.push_back(Text.substr(At, End - At));
    if (End == std::string::npos) break;
    At = End + 1;
  }
  return Out;
}

// Puts the file where the loader accepts it, with the same 0600 mode that the writer gives its
// files, whatever the umask is.
std::string PrivateFile(const std::string& Name, const std::string& Text) {
  const std::string Path = PrivateLockFolder() + "/" + Name;
  WriteFile(Path, Text);
  ::chmod(Path.c_str(), 0600);
  return Path;
}

TEST(ChangeList, ThreeItemsMakeTwelveLinesAndReadBackInOrder) {
  TCheckNetworkThread Monitor;
  // The arguments are path, kind, due time, time of the change and side. Only the third item below
  // has a due time, 47617.0, so that is the next processing time; the file carries the change
  // time, 47616.75.
  Monitor.AddChangedItem(u"docs/a.txt", 0, NoDueTime, 47616.25, 0);
  Monitor.AddChangedItem(u"docs", 0, NoDueTime, 47616.5, 1);
  Monitor.GetChangedItem(1).FolderLevel = true;
  Monitor.AddChangedItem(u"", ChangedItemRequeued, 47617.0, 47616.75, 0);
  EXPECT_EQ(Monitor.NextProcessingTime(), 47617.0);
  // A fourth change arrives while the file is written: it stays.
  ChangeListItemWritten = [&](int32_t Index) {
    // Acts once, part way through the three items, so the new item joins a list that is being
    // written.
    if (Index == 1) Monitor.AddChangedItem(u"late.txt", 0, NoDueTime, 47616.9, 0);
  };
  std::string File;
  bool Full = false, Nothing = false;
  WriteChangeList(Monitor, File, Full, Nothing);
  // The hook is global and refers to this test's Monitor, so it must be cleared before Monitor
  // goes away and before another test writes a list.
  ChangeListItemWritten = nullptr;
  ASSERT_FALSE(File.empty());
  EXPECT_FALSE(Full);
  EXPECT_FALSE(Nothing);
  EXPECT_EQ(File.rfind(PrivateLockFolder() + "/", 0), 0u);
  struct stat St {};
  ASSERT_EQ(::stat(File.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  // Four lines for each item: kind, path, time with five decimals, and flags. In "YNYNN" the first
  // Y is side 1 and the third letter is FolderLevel. An empty path still takes its line, or the
  // lines after it would shift.
  const std::vector<std::string> Want = {"0",  "docs/a.txt", "47616.25000", "NNNNN", "0", "docs", "47616.50000",
                                         "YNYNN", "99", "", "47616.75000", "NNNNN"};
  EXPECT_EQ(Lines(ReadFile(File)), Want);
  ASSERT_EQ(Monitor.ChangedItemCount(), 1);
  EXPECT_EQ(WideToUtf8(Monitor.GetChangedItem(0).Path), "late.txt");

  TCheckNetworkThread Run;
  Run.LoadChangedItems(File);
  // Loading consumes the file: it is gone once the items are in memory.
  EXPECT_NE(::access(File.c_str(), F_OK), 0);
  ASSERT_EQ(Run.ChangedItemCount(), 3);
  EXPECT_EQ(WideToUtf8(Run.GetChangedItem(0).Path), "docs/a.txt");
  // 47616.25 is exact both in binary and with five decimals, so an exact comparison holds.
  EXPECT_EQ(Run.GetChangedItem(0).Time, 47616.25);
  EXPECT_EQ(Run.GetChangedItem(1).Side, 1);
  EXPECT_TRUE(Run.GetChangedItem(1).FolderLevel);
  EXPECT_EQ(Run.GetChangedItem(2).Kind, ChangedItemRequeued);
  EXPECT_THROW(Run.GetChangedItem(3), std::out_of_range);
}

TEST(ChangeList, ShortFlagLinesEmptyFilesAndDecimalCommas) {
  TCheckNetworkThread Run;
  // The flag line has two letters instead of five. It counts as no flags at all: even its first Y
  // does not set Side.
  Run.LoadChangedItems(PrivateFile("t1.$$$", "0\nx.txt\n47616,5\nYY\n"));
  ASSERT_EQ(Run.ChangedItemCount(), 1);
  const TChangedItem& I = Run.GetChangedItem(0);
  EXPECT_EQ(I.Time, 47616.5);
  EXPECT_FALSE(I.Side || I.Unsupported || I.FolderLevel || I.Approximate || I.Recursive);

  // An empty file is a valid list without items, and it is deleted like any other.
  const std::string Empty = PrivateFile("t2.$$$", "");
  TCheckNetworkThread None;
  None.LoadChangedItems(Empty);
  EXPECT_EQ(None.ChangedItemCount(), 0);
  EXPECT_NE(::access(Empty.c_str(), F_OK), 0);

  // A kind or a time that is no number: an error, the file stays.
  for (const char* Text : {"zero\nx\n1.0\nNNNNN\n", "0\nx\nnoon\nNNNNN\n"}) {
    // Each round uses the same name. The loader leaves a rejected file in place, so the test
    // removes it itself.
    const std::string Bad = PrivateFile("t3.$$$", Text);
    TCheckNetworkThread T;
    EXPECT_THROW(T.LoadChangedItems(Bad), SoftException);
    EXPECT_EQ(::access(Bad.c_str(), F_OK), 0);
    ::unlink(Bad.c_str());
  }
}

TEST(ChangeList, OnlyOurOwnFilesInThePrivateFolderAreReadAndDeleted) {
  testsupport::ScopedTempDir Dir;
  const std::string Outside = Dir.Sub("list.$$$");
  // The content is a well-formed list, so a refusal can only come from where the file lies.
  WriteFile(Outside, "0\nx\n1.0\nNNNNN\n");
  const std::string Link = PrivateLockFolder() + "/link.$$$";
  ASSERT_EQ(::symlink(Outside.c_str(), Link.c_str()), 0);
  // A file outside, a link inside the folder that points outside, and a path that starts with the
  // folder but climbs out through "..". Comparing only the start of the path would let the last
  // two pass.
  for (const std::string& Path : {Outside, Link, PrivateLockFolder() + "/../" + "list.$$$"}) {
    SCOPED_TRACE(Path);
    TCheckNetworkThread T;
    EXPECT_THROW(T.LoadChangedItems(Path), SoftException);
    EXPECT_EQ(T.ChangedItemCount(), 0);
  }
  // A refused file is not deleted either, neither by its own name nor through the link.
  EXPECT_EQ(::access(Outside.c_str(), F_OK), 0);
  ::unlink(Link.c_str());
}

TEST(ChangeList, APathWithALineBreakBecomesACompleteRun) {
  TCheckNetworkThread Monitor;
  Monitor.AddChangedItem(u"ok.txt", 0, NoDueTime, 1, 0);
  // Written out, this path would take two lines and push the rest out of the four-line pattern, so
  // the list cannot hold it.
  Monitor.AddChangedItem(u"two\nlines.txt", 0, NoDueTime, 1, 0);
  // The start values are the opposite of what is expected or a marker, so the checks show that
  // Nothing is cleared and that File is left alone.
  std::string File = "unchanged";
  bool Full = false, Nothing = true;
  WriteChangeList(Monitor, File, Full, Nothing);
  EXPECT_TRUE(Full);
  EXPECT_FALSE(Nothing);
  EXPECT_EQ(File, "unchanged");
  // The harmless "ok.txt" is dropped too, since the complete run covers it.
  EXPECT_EQ(Monitor.ChangedItemCount(), 0);

  // A requested complete run writes nothing; no changes: nothing to do.
  Monitor.CompleteRunRequested = true;
  Full = false;
  WriteChangeList(Monitor, File, Full, Nothing);
  EXPECT_TRUE(Full);
  // The call uses up the request; otherwise the next call would report a complete run again.
  EXPECT_FALSE(Monitor.CompleteRunRequested.load());
  Full = false;
  WriteChangeList(Monitor, File, Full, Nothing);
  EXPECT_FALSE(Full);
  EXPECT_TRUE(Nothing);
  // A finished monitor refuses, and its lock is free again.
  Monitor.Finished = true;
  EXPECT_THROW(WriteChangeList(Monitor, File, Full, Nothing), std::runtime_error);
  Monitor.AddChangedItem(u"after.txt", 0, NoDueTime, 1, 0);
  EXPECT_EQ(Monitor.ChangedItemCount(), 1);
}

TEST(ChangedItems, FolderLevelItemsMakeFileItemsApproximate) {
  TCheckNetworkThread Monitor;
  Monitor.AddChangedItem(u"a/b.txt", 0, NoDueTime, 1, 0);
  Monitor.AddChangedItem(u"c.d/e", 0, NoDueTime, 1, 0);
  EXPECT_TRUE(Monitor.DetailedChangesAvailable());
  Monitor.AddChangedItem(u"f", 0, NoDueTime, 1, 0);
  Monitor.GetChangedItem(2).FolderLevel = true;
  // This query also changes the items: with a folder-level item in the list, "a/b.txt" loses its
  // extension and becomes approximate. The checks below depend on this call having been made.
  EXPECT_FALSE(Monitor.DetailedChangesAvailable());
  EXPECT_EQ(WideToUtf8(Monitor.GetChangedItem(0).Path), "a/b");
  EXPECT_TRUE(Monitor.GetChangedItem(0).Approximate);
  // "c.d/e" has no extension: its dot is in a folder name.
  EXPECT_EQ(WideToUtf8(Monitor.GetChangedItem(1).Path), "c.d/e");
  EXPECT_FALSE(Monitor.GetChangedItem(1).FolderLevel);
  // Removes the first two items, so the third moves to index 0.
  Monitor.DeleteChangedItems(2);
  ASSERT_EQ(Monitor.ChangedItemCount(), 1);
  EXPECT_EQ(WideToUtf8(Monitor.GetChangedItem(0).Path), "f");
}

TEST(ChangedItems, IgnoreItemsLieBelowAWatchedBase) {
  TCheckNetworkThread Monitor;
  Monitor.LeftBase = u"/data/left/";
  Monitor.RightBase = u"/data/right/";
  // The result is the item's number counted from 1, and 0 means that nothing was registered.
  // SetIgnoreItemTime takes this number, while the vector below counts from 0.
  EXPECT_EQ(Monitor.AddIgnoreItem(0, u"/data/left/sub/x.txt", false), 1);
  EXPECT_EQ(Monitor.AddIgnoreItem(0, u"/elsewhere/x.txt", false), 0);
  EXPECT_EQ(Monitor.AddIgnoreItem(0, u"/data/right/x.txt", true), 0);  // the right side is not watched
  Monitor.SetIgnoreItemTime(1, 47616.5);
  const std::vector<TRunChangeList::TIgnoreItem> Items = Monitor.IgnoreItems();
  ASSERT_EQ(Items.size(), 1u);
  // The path is stored relative to its base: "/data/left/" is cut off the front.
  EXPECT_EQ(WideToUtf8(Items[0].Path), "sub/x.txt");
  EXPECT_EQ(Items[0].EndTime, 47616.5);
  Monitor.FolderMode = true;
  // In folder mode a path is refused even though it lies below the left base.
  EXPECT_EQ(Monitor.AddIgnoreItem(0, u"/data/left/y", false), 0);
  Monitor.ClearIgnoreItems();
  EXPECT_TRUE(Monitor.IgnoreItems().empty());
}

}  // namespace

namespace {

TEST(RealtimeStatusLog, BlocksAreAppendedToOneFile) {
  testsupport::ScopedTempDir Dir;
  const std::string Log = Dir.Sub(RealtimeStatusLogName);
  WriteRealtimeStatus(Dir.Path(), "StopMonitoring for Docs");
  const std::vector<std::string> First = Lines(ReadFile(Log));
  ASSERT_EQ(First.size(), 6u);
  EXPECT_EQ(First[0], "");
  EXPECT_EQ(First[1], std::string(112, '-'));
  EXPECT_EQ(First[3], "StopMonitoring for Docs");

  TCheckNetworkThread Monitor;
  Monitor.ProfileName = u"Docs";
  Monitor.Terminated = true;
  WriteStartStopStatus(Dir.Path(), Monitor, true, "");
  const std::vector<std::string> All = Lines(ReadFile(Log));
  // The first block has 6 lines, so the stop block fills indexes 6 to 12 and its headline is at 6
  // + 3 = 9, the same place as the message in the first block.
  ASSERT_EQ(All.size(), 13u);  // the stop block without a last error: 7 lines
  EXPECT_EQ(All[9].rfind("STOP: Realtime Monitor for Profile \"Docs\" ended at ", 0), 0u) << All[9];
  EXPECT_NE(All[9].find(", UsedBy:0"), std::string::npos);
  EXPECT_EQ(All[10], "Terminated: TRUE, Finished: FALSE");
  EXPECT_EQ(All[11], std::string(112, '-'));
}

TEST(RealtimeStatusLog, TheReportCountsMonitorsWithAThread) {
  testsupport::ScopedTempDir Dir;
  TCheckNetworkThread A, B;
  A.ProfileName = u"A";
  A.Inclusions = {"*.txt", "*.doc"};
  A.AddChangedItem(u"x.txt", 0, NoDueTime, 1, 0);
  B.ProfileName = u"B";
  // The null entry is an empty slot. It counts for the array size but not as a thread, and the
  // numbers follow the slots, so B is #3 and there is no #2.
  ASSERT_TRUE(WriteMonitoringStatusReport(Dir.Path(), {&A, nullptr, &B}));
  const std::string Text = ReadFile(Dir.Sub(RealtimeStatusLogName));
  EXPECT_NE(Text.find("Number of monitor threads: 2 (array size: 3)"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Monitor #1: A, FolderMode: FALSE"), std::string::npos);
  EXPECT_NE(Text.find("NumberOfChanges:1, NextFullRun: "), std::string::npos);
  EXPECT_NE(Text.find("Inclusions: *.txt,*.doc"), std::string::npos);
  EXPECT_NE(Text.find("Monitor #3: B"), std::string::npos);
  EXPECT_EQ(Text.find("Monitor #2"), std::string::npos);
  // A folder that does not exist gives false, not an exception.
  EXPECT_FALSE(WriteMonitoringStatusReport(Dir.Sub("missing"), {&A}));
}

}  // namespace
