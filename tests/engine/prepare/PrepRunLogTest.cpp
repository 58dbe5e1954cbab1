// The run log: file names per mode, the byte order mark, the header's lines
// and their order, part continuations, slow-storage warnings, the pre-log
// buffer, names that try to leave the log folder, the file-list dump and the
// date formats taken from the system's samples.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::ScopedTempDir;

constexpr const char* Bom = "\xEF\xBB\xBF";

TDateTime May1st() { return EncodeDate(2011, 5, 1) + EncodeTime(14, 3, 22, 0); }

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) {
    if (!L.empty() && L.back() == '\r') L.pop_back();
    Result.push_back(L);
  }
  return Result;
}

// Leaves the calling thread's run log closed whatever a test did.
class RunLogTest : public testing::Test {
 protected:
  void TearDown() override {
    (void)RunLog().Close();
    RunLogOpen() = false;
    LogFileListDetails = false;
  }
  void Setup(TestPrep& P, int32_t Options) {
    P.LoggingOptions = Options;
    P.LogTarget = Utf8ToWide(Dir.Path() + "/logs");
    P.RunTime = May1st();
    P.RunLeftPath = u"/data/left";
    P.RunRightPath = u"/data/right";
    P.LeftPath = u"/data/left";
    P.LeftToRight = true;
  }
  ScopedTempDir Dir;
};

TEST_F(RunLogTest, FileNamePerMode) {
  struct Case {
    int32_t Mode, Run, Part;
    const char* Name;
    const char* Want;
  };
  for (const Case& C : std::vector<Case>{
           {1, 1, 1, "Docs", "/L/tarv.log"},
           {2, 1, 1, "Docs", "/L/Docs.log"},
           {4, 1, 1, "Docs", "/L/Docs - 2011-05-01.log"},
           {3, 1, 1, "Docs", "/L/Docs - 2011-05-01 14.03.22.log"},
           {3, 2, 2, "Docs", "/L/Docs - 2011-05-01 14.03.22 (Second Run) PART 2.log"},
           {3, 3, 2, "Docs", "/L/Docs - 2011-05-01 14.03.22 (Run Number 3) PART 2.log"},
           {0, 3, 1, "Docs", "/L/Docs - 2011-05-01 14.03.22 (Run Number 3).log"},
           {2, 1, 1, "a:b<c>*?|\"d'", "/L/a.bc'd'.log"},
           {2, 1, 1, "../../x", "/L/..-..-x.log"},
       }) {
    TestPrep P(nullptr, Utf8ToWide(C.Name));
    P.RunTime = May1st();
    P.RunNumber = C.Run;
    P.PartNumber = C.Part;
    SCOPED_TRACE(C.Want);
    EXPECT_EQ(WideToUtf8(P.BuildLogFileName(u"/L", C.Mode)), C.Want);
  }
}

TEST_F(RunLogTest, NewFileGetsMarkAndHeaderInOrder) {
  TestPrep P(nullptr, u"Docs");
  Setup(P, 3);
  P.RunNumber = 2;
  P.PartNumber = 2;
  P.AttemptStartTime = May1st();
  P.StartLogging();
  ASSERT_TRUE(RunLogOpen());
  EXPECT_TRUE(P.OwnsThreadLog);
  EXPECT_TRUE(P.LoggingState);
  const std::string File = Dir.Path() + "/logs/Docs - 2011-05-01 14.03.22 (Second Run) PART 2.log";
  EXPECT_EQ(WideToUtf8(P.LogFileName), File);
  EXPECT_EQ(WideToUtf8(P.LogFolder), Dir.Path() + "/logs");
  (void)RunLog().Close();
  const std::string Text = ReadFile(File);
  ASSERT_EQ(Text.substr(0, 3), Bom);
  const TFormatSettings& FS = DefaultFormatSettings();
  const std::string At = FormatDateTime(FS.LongTimeFormat, May1st(), FS);
  const std::string On = FormatDateTime(FS.ShortDateFormat, May1st(), FS);
  std::vector<std::string> Want = {"HOST HEADER",
                                   "Log for profile Docs, started at " + At + " on " + On,
                                   "Run Number 2 started at " + At + " on " + On,
                                   "",
                                   "LEFT: /data/left",
                                   "RIGHT: /data/right",
                                   "",
                                   "Copying Direction : Left To Right",
                                   "The profile is executed in attended mode."};
  if (::geteuid() == 0) Want.push_back("Running as root.");
  Want.push_back("");
  EXPECT_EQ(Lines(Text.substr(3)), Want);
}

TEST_F(RunLogTest, ExistingFileIsAppendedWithoutSecondMark) {
  for (int Run = 0; Run < 2; ++Run) {
    TestPrep P(nullptr, u"Docs");
    Setup(P, 1);
    P.StartLogging();
    ASSERT_TRUE(RunLogOpen());
  }  // the object that opened the log closes it
  EXPECT_FALSE(RunLog().IsOpen());
  const std::string Text = ReadFile(Dir.Path() + "/logs/tarv.log");
  EXPECT_EQ(Text.substr(0, 3), Bom);
  EXPECT_EQ(Text.find(Bom, 3), std::string::npos);
  EXPECT_NE(Text.find("HOST HEADER", Text.find("HOST HEADER") + 1), std::string::npos);
}

TEST_F(RunLogTest, HeaderVariants) {
  TPrepHost Host;
  Host.StartedWithRunWord = true;
  Host.CommandLine = {u"RUN", u"/LEFT=ftp://user:secret@host.example/dir", u"Docs"};
  TestPrep P(&Host, u"Docs");
  Setup(P, 2 | 16);
  P.LeftPath = u"*";
  P.Selection = std::make_unique<tSyncSelection>();
  P.Selection->LeftBaseFolders = {u"/data/one", u"/data/two"};
  P.RightToLeft = true;
  P.ExactMirrorDeletes = true;
  P.Unattended = true;
  P.RightPathRemark = u" (identified via volume name)";
  P.StartLogging();
  (void)RunLog().Close();
  const std::string Text = ReadFile(Dir.Path() + "/logs/Docs.log");
  EXPECT_NE(Text.find("Abbreviated log for profile Docs, started at "), std::string::npos);
  EXPECT_NE(Text.find("Command Line: RUN /LEFT=ftp://"), std::string::npos);
  EXPECT_NE(Text.find("host.example/dir Docs \n\n"), std::string::npos);
  EXPECT_EQ(Text.find("secret"), std::string::npos) << Text;
  EXPECT_NE(Text.find("LEFT FOLDERS:\n/data/one\n/data/two\nRIGHT: /data/right (identified via volume name)\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("Copying Direction : Bidirectional (Left To Right And Right To Left)\n"
                      "Exact Mirror Mode is being used.\n"
                      "The profile is executed in unattended mode.\n"),
            std::string::npos)
      << Text;
}

TEST_F(RunLogTest, ContinuationWritesOnlyThePartBlock) {
  TestPrep P(nullptr, u"Docs");
  Setup(P, 2);
  P.PartNumber = 2;
  P.PartResumePath = u"/sub/last.txt";
  P.StartLogging();
  (void)RunLog().Close();
  const std::string Text = ReadFile(Dir.Path() + "/logs/Docs.log");
  EXPECT_EQ(Text, std::string(Bom) + "\n\nPART 2\nStarts After: /sub/last.txt\n-----------------------\n\n");
}

TEST_F(RunLogTest, LaterPartOnTheSameThreadKeepsTheFile) {
  TestPrep P(nullptr, u"Docs");
  Setup(P, 3);
  P.StartLogging();
  const WideString First = P.LogFileName;
  P.PartNumber = 2;
  P.PartResumePath = u"/sub/x";
  P.StartLogging();  // the log is still open: no new name, only the PART block
  EXPECT_EQ(P.LogFileName, First);
  (void)RunLog().Close();
  const std::string Text = ReadFile(WideToUtf8(First));
  const size_t Part = Text.find("\n\nPART 2\nStarts After: /sub/x\n");
  ASSERT_NE(Part, std::string::npos) << Text;
  EXPECT_LT(Text.find("Copying Direction"), Part);
  EXPECT_EQ(Text.find("Log for profile", Part), std::string::npos);
}

TEST_F(RunLogTest, NamesStayInTheLogFolder) {
  const std::string Long(200, 'x');
  std::string Umlauts;
  for (int I = 0; I < 70; ++I) Umlauts += "\xC3\xA4";
  struct Case {
    std::string Name, WantFile;
  };
  for (const Case& C : std::vector<Case>{{"../x", "..-x.log"},
                                         {"a/../../b", "a-..-..-b.log"},
                                         {Long + std::string(60, 'y'), Long + std::string(51, 'y') + ".log"},
                                         // 2-byte characters: the cut keeps whole characters.
                                         {std::string(130, 'z') + Umlauts, ""}}) {
    TestPrep P(nullptr, Utf8ToWide(C.Name));
    Setup(P, 2);
    P.StartLogging();
    ASSERT_TRUE(RunLogOpen());
    const std::string File = WideToUtf8(P.LogFileName);
    (void)RunLog().Close();
    EXPECT_EQ(WideToUtf8(P.LogFolder), Dir.Path() + "/logs");
    const std::string Part = WideToUtf8(P.LogFileNamePart);
    EXPECT_LE(Part.size(), 255u);
    EXPECT_EQ(Part.substr(Part.size() - 4), ".log");
    EXPECT_NE(static_cast<unsigned char>(Part[Part.size() - 5]), 0xC3);  // no half character before ".log"
    if (!C.WantFile.empty()) {
      EXPECT_EQ(Part, C.WantFile);
    }
    EXPECT_EQ(ReadFile(File).substr(0, 3), Bom);
  }
}

TEST_F(RunLogTest, BrandingExtension) {
  SetLogFileExtension(".txt");
  TestPrep P(nullptr, u"Docs");
  Setup(P, 2);
  P.StartLogging();
  SetLogFileExtension(".log");
  EXPECT_EQ(WideToUtf8(P.LogFileNamePart), "Docs.txt");
}

TEST_F(RunLogTest, UnusableFolderAsksTheHostThenGivesUp) {
  testsupport::WriteFile(Dir.Sub("plainfile"), "x");
  {
    TestPrep P(nullptr, u"Docs");
    Setup(P, 2);
    P.LogTarget = Utf8ToWide(Dir.Sub("plainfile") + "/logs");
    P.AlternativeLogFolder = Utf8ToWide(Dir.Sub("other"));
    P.StartLogging();
    EXPECT_EQ(P.LogFolderAsks, 1);
    ASSERT_TRUE(RunLogOpen());
    EXPECT_EQ(WideToUtf8(P.LogFileName), Dir.Sub("other") + "/Docs.log");
  }
  TestPrep P(nullptr, u"Docs");
  Setup(P, 2);
  P.LogTarget = Utf8ToWide(Dir.Sub("plainfile") + "/logs");
  P.RunLogWriter = std::make_unique<TNxBufferTextFileClass>();
  P.StartLogging();
  EXPECT_FALSE(RunLogOpen());
  EXPECT_FALSE(P.LoggingState);
  EXPECT_NE(P.RunLogWriter, nullptr);  // its lines are kept
}

TEST_F(RunLogTest, BufferedLinesFollowTheHeader) {
  TestPrep P(nullptr, u"Docs");
  Setup(P, 2);
  P.RunLogWriter = std::make_unique<TNxBufferTextFileClass>();
  P.RunLogWriter->AssignText(RunLog());
  ASSERT_TRUE(RunLog().Rewrite("unused"));
  ASSERT_TRUE(RunLog().WriteLn("early line"));
  P.StartLogging();
  EXPECT_EQ(P.RunLogWriter, nullptr);
  (void)RunLog().Close();
  const std::string Text = ReadFile(Dir.Path() + "/logs/Docs.log");
  const size_t Header = Text.find("Copying Direction");
  const size_t Early = Text.find("early line\n\n");
  ASSERT_NE(Header, std::string::npos);
  ASSERT_NE(Early, std::string::npos);
  EXPECT_LT(Header, Early);
}

TEST_F(RunLogTest, LoggingOffOpensNothing) {
  TestPrep P(nullptr, u"Docs");
  Setup(P, 16);  // mode 0: no log
  P.StartLogging();
  EXPECT_FALSE(RunLogOpen());
  EXPECT_FALSE(P.OwnsThreadLog);
  EXPECT_TRUE(P.LogFileName.empty());
}

TEST_F(RunLogTest, StepDurationWarnings) {
  struct Case {
    int64_t Seconds;
    const char* Want;
  };
  const std::string Warn =
      "\nWARNING: this computer system, and/or the storage for log files, is not functioning properly!\n"
      "If you are using a virtual machine, please consider switching to a physical computer system.\n";
  for (const Case& C : std::vector<Case>{{5, ""}, {10, "\nCreating the log file took 10 seconds.\n\n"}}) {
    TestPrep P(nullptr, u"P");
    const std::string File = Dir.Sub("d" + std::to_string(C.Seconds));
    ASSERT_TRUE(RunLog().Rewrite(File));
    RunLogOpen() = true;
    P.LogStart = GetTickCount64() - C.Seconds * 1000 - 300;
    P.LogStepDuration("Creating the log file");
    (void)RunLog().Close();
    EXPECT_EQ(ReadFile(File), C.Want);
  }
  TestPrep P(nullptr, u"P");
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("d11")));
  RunLogOpen() = true;
  P.LogStart = GetTickCount64() - 11300;
  P.LogStepDuration("Writing to the log file");
  (void)RunLog().Close();
  EXPECT_EQ(ReadFile(Dir.Sub("d11")), "\nWriting to the log file took 11 seconds.\n" + Warn + "\n");
}

TEST_F(RunLogTest, FileListOnlyWithDetailsSwitch) {
  TestPrep P(nullptr, u"P");
  auto Row = std::make_unique<TFileListEntry>();
  Row->SetFileNameAnsi("a.txt");
  Row->SetFolderAnsi("/sub");
  Row->FolderLevel = 1;
  Row->Action = cmLeftToRight;
  Row->SetLeftIsFolder(true);
  Row->SetExistsLeft(true);
  Row->SetLeftModified(true);
  P.CompareList->push_back(std::move(Row));
  auto Second = std::make_unique<TFileListEntry>();
  Second->SetFileNameAnsi("b");
  Second->SetExistsRight(true);
  Second->Action = cmDefault;
  P.CompareList->push_back(std::move(Second));
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("list")));
  RunLogOpen() = true;
  P.LogFileList(u"After FindMovedFolders");  // switch off: nothing
  LogFileListDetails = true;
  P.LogFileList(u"After FindMovedFolders");
  (void)RunLog().Close();
  EXPECT_EQ(ReadFile(Dir.Sub("list")),
            "\nFILE LIST After FindMovedFolders\n---------\n"
            "   0. DLcr  1 cmLeftToRight: a.txt (/sub)\n"
            "   1.  l R  0 cmDefault: b ()\n"
            "---------\n\n");
}

TEST(DateFormats, FromSystemSamples) {
  struct Case {
    const char* Date;
    const char* Time;
    const char* WantDate;
    char WantSeparator;
    const char* WantLongTime;
    const char* WantShortTime;
  };
  for (const Case& C : std::vector<Case>{
           {"26.04.1978", "15:10:44", "dd.mm.yyyy", '.', "hh:nn:ss", "hh:nn"},
           {"04/26/78", "03:10:44 PM", "mm/dd/yy", '/', "hh:nn:ss AM/PM", "hh:nn AM/PM"},
           {"4/26/1978", "3:10:44 PM", "m/dd/yyyy", '/', "hh:nn:ss AM/PM", "hh:nn AM/PM"},
           {"1978-04-26", "15:10:44", "yyyy-mm-dd", '-', "hh:nn:ss", "hh:nn"},
           {"dd", "15:10:44", "dd", '-', "hh:nn:ss", "hh:nn"},
       }) {
    TFormatSettings S;
    ApplySystemDateSamples(S, C.Date, C.Time);
    SCOPED_TRACE(C.Date);
    EXPECT_EQ(S.ShortDateFormat, C.WantDate);
    EXPECT_EQ(S.DateSeparator, C.WantSeparator);
    EXPECT_EQ(S.LongTimeFormat, C.WantLongTime);
    EXPECT_EQ(S.ShortTimeFormat, C.WantShortTime);
  }
  // A 12-hour header time as the run log writes it.
  TFormatSettings S;
  ApplySystemDateSamples(S, "04/26/78", "03:10:44 PM");
  EXPECT_EQ(FormatDateTime(S.LongTimeFormat, EncodeTime(15, 10, 44, 0), S), "03:10:44 PM");
}

TEST(DateFormats, DerivedFromTheCLocale) {
  // In a child: the process default formats and the locale are process-wide.
  const int Status = testsupport::RunInChild([] {
    ::setenv("LC_ALL", "C", 1);
    DeriveDateFormatsFromSystem();
    const TFormatSettings& S = DefaultFormatSettings();
    return S.ShortDateFormat == "mm/dd/yy" && S.DateSeparator == '/' && S.LongTimeFormat == "hh:nn:ss" ? 0 : 1;
  });
  EXPECT_EQ(Status, 0);
}

}  // namespace
