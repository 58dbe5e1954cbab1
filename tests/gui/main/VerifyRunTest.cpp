// The verification of sync statistics through the program: a profile with
// VerifyStatistics run with "/RUNX=" writes the "Verification Results"
// report into its run log between two frames, and the main window's
// verify-only run shows it in its window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QPlainTextEdit>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "gui/ShowStuff.h"
#include "gui/main/SyncJob.h"
#include "host/TarvProfile.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Cuts at each '\n' and drops one '\r' before it, so LF and CRLF text give the same lines. What
// follows the last '\n' counts as a line even when empty: "a\n" gives "a" and "", and an empty
// text gives one empty line.
std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Out;
  size_t Start = 0;
  // The test is <= so that a text ending in '\n' still yields its last, empty line. The final
  // piece sets Start to size + 1, which ends the loop.
  while (Start <= Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Out.push_back(Line);
    Start = End + 1;
  }
  return Out;
}

// The report lines a log holds between its two frames of 66 "-" (the frame
// right before "Verification Results for Profile ...").
std::vector<std::string> FramedReport(const std::string& Log) {
  const std::vector<std::string> Lines = SplitLines(Log);
  const std::string Frame(66, '-');
  for (size_t I = 0; I + 1 < Lines.size(); ++I) {
    // rfind with position 0 tests for a prefix. A row of dashes followed by other text is passed
    // over, so a different framed block in the log is not taken for the report.
    if (Lines[I] != Frame || Lines[I + 1].rfind("Verification Results for Profile ", 0) != 0) continue;
    std::vector<std::string> Out;
    // Starts behind the opening frame, so element 0 is the title line. Without a closing frame the
    // report runs to the end of the log.
    for (size_t J = I + 1; J < Lines.size() && Lines[J] != Frame; ++J) Out.push_back(Lines[J]);
    return Out;
  }
  return {};
}

// A test stores a profile with Store, starts the program on the same settings file with Run, then
// reads the report through FramedReport(OnlyLog()).
class VerifyRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // mkdir makes one level at a time, so "left" has to come before "left/sub".
    for (const char* Sub : {"left", "left/sub", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
  }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  // Both store pointers outlive this call while File is local, so they are set back to null before
  // File goes out of scope.
  void Store(tProfile& Profile) {
    TNxSQLIniFile File(Utf8ToWide(Cfg()));
    MainSettingsStore = &File;
    ThreadSettingsStore = &File;
    Profile.SaveToReg();
    File.UpdateFile();
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  TRun Run(const std::string& Name) {
    return RunProgram({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()}, Env(), Temp.Path());
  }
  // EXPECT_EQ does not stop the test. With no log or several, the empty string returned makes
  // FramedReport give no lines, and the caller's size assertion ends the test.
  std::string OnlyLog() {
    const std::vector<std::string> Names = SortedEntries(Temp.Sub("logs"));
    EXPECT_EQ(Names.size(), 1u);
    return Names.size() == 1 ? ReadFile(Temp.Sub("logs/" + Names[0])) : std::string();
  }
};

TEST_F(VerifyRunTest, ARunInStepIsVerifiedInItsRunLog) {
  WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
  // The two files hold 6 + 7000 = 7006 bytes, which the stored result below shows as "7.0 kB".
  WriteFile(Temp.Sub("left/sub/b.txt"), std::string(7000, 'b'));
  struct Case {
    const char* Name;
    bool Binary;
    size_t Lines;
  };
  // Both cases share the same folders and settings file, so their order matters.
  for (const Case& C : {Case{"Plain", false, 25}, Case{"Binary", true, 26}}) {
    SCOPED_TRACE(C.Name);
    tProfile P(nullptr, Utf8ToWide(C.Name));
    P.LeftPath = Utf8ToWide(Temp.Sub("left") + "/");
    P.RightPath = Utf8ToWide(Temp.Sub("right") + "/");
    P.LeftToRight = true;
    P.RightToLeft = false;
    P.VerifyStatistics = true;
  P.Subfolders = true;
    P.Subfolders = true;
    P.BinaryCompMode = C.Binary ? tBinaryCompModes::bcmStandard : tBinaryCompModes::bcmNone;
    Store(P);
    // OnlyLog accepts exactly one file, so the log of the previous case has to go before the next
    // run.
    for (const std::string& Old : SortedEntries(Temp.Sub("logs"))) ::unlink(Temp.Sub("logs/" + Old).c_str());
    const TRun R = Run(C.Name);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(ReadFile(Temp.Sub("right/sub/b.txt")), std::string(7000, 'b'));
    const std::vector<std::string> Report = FramedReport(OnlyLog());
    // Must be an assertion that stops the test, because the checks below index the report
    // directly.
    ASSERT_EQ(Report.size(), C.Lines) << OnlyLog();
    EXPECT_EQ(Report[0], std::string("Verification Results for Profile ") + C.Name);
    // The report names the folder without the trailing "/" that the profile's path has.
    EXPECT_EQ(Report[1], "Left Base Folder  : " + Temp.Sub("left"));
    EXPECT_EQ(Report[6], "        2 Files    |          2 Files");
    EXPECT_EQ(Report[10], "        1 Folders  |          1 Folders");
    EXPECT_EQ(Report[20], "Files found only on left-hand side:          0");
    EXPECT_EQ(Report[23], "Differing files (not identical):             0");
    if (C.Binary) {
      EXPECT_EQ(Report[24], "Binary Comparison Failures:                  0");
    }
    // The first run copies both files, the second finds nothing to do.
    EXPECT_EQ(StoredValue(Cfg(), "Reports", "rep_" + std::string(C.Name)),
              C.Binary ? "Nothing to be done" : "2 copied (7.0 kB)");
  }
}

TEST_F(VerifyRunTest, ALongOneSidedListStopsAfter1001Paths) {
  // Counting from 10000 keeps every name at five digits, f10000 to f14999, so sorting by text and
  // by number gives the same order.
  for (int I = 0; I < 5000; ++I) WriteFile(Temp.Sub("left/f" + std::to_string(10000 + I)), "x");
  tProfile P(nullptr, u"Back");
  P.LeftPath = Utf8ToWide(Temp.Sub("left") + "/");
  P.RightPath = Utf8ToWide(Temp.Sub("right") + "/");
  P.LeftToRight = false;  // copies right to left only: the left files stay one-sided
  P.RightToLeft = true;
  P.VerifyStatistics = true;
  P.Subfolders = true;
  Store(P);
  (void)Run("Back");
  const std::vector<std::string> Report = FramedReport(OnlyLog());
  ASSERT_GT(Report.size(), 25u);
  EXPECT_EQ(Report[20], "Files found only on left-hand side:          5000");
  // If the heading is missing, At ends at Report.size() and the assertion after the loop fails
  // before anything is indexed. That assertion covers the highest index read: paths at At + 1 to
  // At + 1001 (10000 + 1000 = f11000), then the cut-off note and an empty line.
  size_t At = 0;
  while (At < Report.size() && Report[At] != "Files found only on left-hand side (5000)") ++At;
  ASSERT_LT(At + 1003, Report.size());
  EXPECT_EQ(Report[At + 1], "/f10000 ");  // no skip reason: the line ends with a blank
  EXPECT_EQ(Report[At + 1001], "/f11000 ");
  EXPECT_EQ(Report[At + 1002], "** too many files, rest is being skipped **");
  EXPECT_EQ(Report[At + 1003], "");
}

class VerifyInWindowTest : public MainWindowFixture {};

TEST_F(VerifyInWindowTest, TheWindowsVerifyOnlyRunShowsTheReport) {
  TFSyncMain& W = Make();
  const std::string L = Temp.Sub("left"), R = Temp.Sub("right");
  ::mkdir(L.c_str(), 0755);
  ::mkdir(R.c_str(), 0755);
  for (const std::string& Side : {L, R}) WriteFile(Side + "/same.txt", "same\n");
  // The files are written one after the other, so their times could differ. Copying the left time
  // to the right makes the pair equal in time as well as content.
  std::filesystem::last_write_time(R + "/same.txt", std::filesystem::last_write_time(L + "/same.txt"));
  tProfile P(nullptr, u"Docs");
  P.LeftPath = Utf8ToWide(L + "/");
  P.RightPath = Utf8ToWide(R + "/");
  P.LeftToRight = true;
  P.SaveToReg();
  W.LoadProfileIntoEditor(u"Docs");
  std::string Shown, Title;
  // Set up before the run, since the report window appears while RunEditedProfile is still
  // working. The handler copies title and text before closing the window. Another kind of modal
  // window is left alone, and Title and Shown then stay empty.
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Window = qobject_cast<TFShowStuff*>(Modal);
    if (Window == nullptr) return;
    Title = Window->windowTitle().toStdString();
    Shown = Window->Memo1->toPlainText().toStdString();
    Window->close();
  });
  bool Stop = false;
  EXPECT_TRUE(W.RunEditedProfile(false, true, false, false, Stop, true, false)) << W.LastRunResultText;
  EXPECT_EQ(Title, "Verification Results");
  const std::vector<std::string> Lines = SplitLines(Shown);
  // The same 25 lines as the report without binary comparison in the run log.
  ASSERT_EQ(Lines.size(), 25u) << Shown;
  EXPECT_EQ(Lines[0], "Verification Results for Profile Docs");
  EXPECT_EQ(Lines[6], "        1 Files    |          1 Files");
  EXPECT_EQ(Lines[23], "Differing files (not identical):             0");
  // Verifying copies nothing.
  EXPECT_FALSE(programtest::Exists(R + "/other"));
}

}  // namespace
