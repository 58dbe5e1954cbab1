// Path and user variables over a settings file made here, choice variables
// asked once, volume names resolved over a mount table made here (with the
// question for a missing volume), and relative paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/SyncFileStuff_pathvars.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_volumes.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

std::string U(const WideString& S) { return WideToUtf8(S); }

class PathVariablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)MainThread().IsMainThread();  // this thread owns the default main loop
    ::setenv("HOME", "/home/ann", 1);
    ::setenv("TEMP", "/var/tmp/t", 1);
    Store = std::make_unique<TNxSQLIniFile>(Utf8ToWide(Dir.Sub("settings.cfg")));
    ThreadSettingsStore = Store.get();
    ForgetUserVariableChoices();
    SetUserPresenter(&Presenter);
  }
  void TearDown() override {
    SetUserPresenter(nullptr);
    ThreadSettingsStore = nullptr;
    ForgetUserVariableChoices();
  }
  WideString Expand(const std::string& Path, TDateTime Date) {
    return ExpandPathVariables(Utf8ToWide(Path), Date);
  }

  SavedEnvironment Env{"HOME", "TEMP"};
  testsupport::ScopedTimeZone Zone{"UTC"};
  testsupport::ScopedTempDir Dir;
  std::unique_ptr<TNxSQLIniFile> Store;
  RecordingPresenter Presenter;
  const TDateTime May1 = EncodeDate(2011, 5, 1) + EncodeTime(9, 30, 0, 0);  // a Sunday
};

}  // namespace

TEST_F(PathVariablesTest, DateWeekAndFolderVariables) {
  struct Case {
    std::string Path, Want;
  };
  for (const Case& C : std::vector<Case>{
           {"/b/$MONTHNUM/$MONTH", "/b/05/May"},  // "$MONTH" leaves "$MONTHNUM" alone
           {"/b/$MONTH1", "/b/May1"},
           {"/b/$monthnumsd-$MonthDay-$DAYOFMONTHSD", "/b/5-01-1"},
           {"/b/$YEAR/$YEAR", "/b/2011/2011"},    // every occurrence
           {"/b/$DATE/$DATE", "/b/2011-05-01/$DATE"},  // the first only
           {"/b/$WEEKDAY$WEEKDAYNUM $YDWEEKDAY", "/b/Sunday7 Saturday"},
           {"/b/$YESTERDAY.$YDMONTHNUM.$YDYEAR $YESTERDAYSD.$YDMONTHNUMSD", "/b/30.04.2011 30.4"},
           {"/b/$HOUR $WEEKOFYEAR $YDWEEKOFYEAR", "/b/9 17 17"},
           {"/b/$MONTHWEEKNUM $2WEEKSDAYS", "/b/" + MonthWeekNumberText(May1) + " " + TwoWeekDayText(May1)},
           {"$MYDOCUMENTS|$USERPROFILE/x", "/home/ann/Documents|/home/ann/x"},
           {"%APPDATA%/Db", "/home/ann/.config/Db"},
           {"%TEMP%/a/%TEMP%/%TMP%", "/var/tmp/t/a//var/tmp/t//var/tmp/t"},  // table, then environment
           {"/b/$PROGDRIVE/x", "/b//x"},
           {"/b/$DWMQ", "/b/Sunday"},
           {"/b/$DWMQ[a:b]", "/b/Sunday[a:b]"},  // no list of "letter:" groups
           // An unknown $ word and a variable without a value stay as they are.
           {"/b/$NOSUCH/%NOSUCH_VARIABLE_7F%", "/b/$NOSUCH/%NOSUCH_VARIABLE_7F%"},
           {"ftp://u:p$YEAR{.:CRED:.}h/$YEAR", "ftp://u:p$YEAR{.:CRED:.}h/2011"},  // the login is not touched
       }) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(U(Expand(C.Path, May1)), C.Want);
  }
  // The first Monday of May is the second month of its quarter.
  const TDateTime May2 = EncodeDate(2011, 5, 2);
  EXPECT_EQ(U(Expand("/r/$DWMQ", May2)), "/r/Month 2");
  EXPECT_EQ(U(Expand("/r/$DWMQ[a:,b:,c:]/x", May2)), "/r/b/x");
  // Date 0 is now; "$TIME" is always the current time, made a valid name.
  EXPECT_EQ(U(Expand("$YEAR", 0)), YearText(NowLocal()));
  const std::string Time = U(Expand("$TIME", May1));
  EXPECT_FALSE(Time.empty());
  EXPECT_EQ(Time.find(':'), std::string::npos) << Time;
  EXPECT_EQ(Time.find('$'), std::string::npos) << Time;
}

TEST_F(PathVariablesTest, UserVariables) {
  Store->WriteString("Variables", "Disk", "/mnt/data");
  Store->WriteString("Variables", "Self", "#Disk#");
  struct Case {
    std::string Path, Want;
  };
  for (const Case& C : std::vector<Case>{
           {"#Disk#/x/#Disk#", "/mnt/data/x//mnt/data"},
           {"#Missing#/x", "#Missing#/x"},
           {"#Missing##Disk#", "#Missing#/mnt/data"},  // the search goes on after "#Missing#"
           {"##/#Disk#", "##/#Disk#"},               // "##" ends the search
           {"#Self#", "#Disk#"},                     // inserted values are not searched again
           {"/a#b", "/a#b"},
       }) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(U(Expand(C.Path, May1)), C.Want);
  }
}

TEST_F(PathVariablesTest, AChoiceIsAskedOnce) {
  Store->WriteString("Variables", "Target", "?/mnt/a,/mnt/b,/mnt/c");
  Presenter.Choice = 2;
  EXPECT_EQ(U(Expand("#Target#/x", May1)), "/mnt/b/x");
  EXPECT_EQ(U(Expand("#Target#/y", May1)), "/mnt/b/y");
  EXPECT_EQ(Presenter.Questions, std::vector<std::string>{"Please choose Target"});

  // Another thread takes the first item without a question and keeps it.
  ForgetUserVariableChoices();
  Presenter.Questions.clear();
  WideString FromWorker;
  std::thread Worker([&] {
    ThreadSettingsStore = Store.get();
    FromWorker = Expand("#Target#", May1);
  });
  Worker.join();
  EXPECT_EQ(U(FromWorker), "/mnt/a");
  EXPECT_EQ(U(Expand("#Target#", May1)), "/mnt/a");
  EXPECT_TRUE(Presenter.Questions.empty());

  // A remembered item the list no longer has is asked again.
  Store->WriteString("Variables", "Target", "?/mnt/q,/mnt/r");
  Presenter.Choice = 2;
  EXPECT_EQ(U(Expand("#Target#", May1)), "/mnt/q");  // item 1 still exists
  Store->WriteString("Variables", "Target", "?/mnt/x");  // without a comma no choice at all
  EXPECT_EQ(U(Expand("#Target#", May1)), "?/mnt/x");
}

// ---- Volumes ----

namespace {

class VolumeNameTest : public PathVariablesTest {
 protected:
  void SetUp() override {
    PathVariablesTest::SetUp();
    ASSERT_EQ(::mkdir(Dir.Sub("labels").c_str(), 0755), 0);
    WriteTable(false);
    SetVolumeTableSources(Dir.Sub("mountinfo"), Dir.Sub("labels"));
    AskOnceForMissingVolume = false;
    TimedVolumeQuestion = true;
  }
  void TearDown() override {
    SetVolumeTableSources("", "");
    SetVolumeQuestionWindow({});
    FSyncMain = nullptr;
    AskOnceForMissingVolume = false;
    PathVariablesTest::TearDown();
  }
  // The mount table, with or without the volume "Archive".
  void WriteTable(bool WithArchive) {
    std::string Table =
        "22 1 8:1 / / rw - ext4 /dev/root rw\n"
        "30 22 8:17 / /media/u/Backup rw - vfat /dev/sdx9 rw\n";
    if (WithArchive) Table += "31 22 8:18 / /media/u/Archive rw - vfat /dev/sdx8 rw\n";
    testsupport::WriteFile(Dir.Sub("mountinfo"), Table);
  }
};

// Answers the timed volume question with a scripted answer, first running
// an action (the user inserting the volume).
class VolumePresenter : public RecordingPresenter {
 public:
  TUserAnswer AskTimedQuestion(const WideString& Question, bool DefaultAnswer, bool Cancel,
                               int32_t TimeOut) override {
    TimeOuts.push_back(TimeOut);
    RecordingPresenter::AskTimedQuestion(Question, DefaultAnswer, Cancel, TimeOut);
    if (BeforeAnswer) BeforeAnswer();
    return Yes ? TUserAnswer::Yes : TUserAnswer::No;
  }
  std::function<void()> BeforeAnswer;
  std::vector<int32_t> TimeOuts;
  bool Yes = false;
};

}  // namespace

TEST_F(VolumeNameTest, LeadingVolumeNamesBecomeMountFolders) {
  struct Case {
    std::string Path, Want;
  };
  for (const Case& C : std::vector<Case>{
           {"Backup:/x", "/media/u/Backup/x"},
           {"backup:x/y", "/media/u/Backup/x/y"},  // one "/" between
           {"Backup:", "/media/u/Backup"},
           {"/srv/a:b", "/srv/a:b"},            // ":" is a character of Linux names
           {"ftp://u:p@host/x", "ftp://u:p@host/x"},
           {"C:/x", "C:/x"},                    // a one-letter prefix is no volume
           {":x", ":x"},
           {"plain/path", "plain/path"},
       }) {
    SCOPED_TRACE(C.Path);
    WideString Path = Utf8ToWide(C.Path);
    ResolveVolumeName(Path, false, false);
    EXPECT_EQ(U(Path), C.Want);
  }
  // A volume mounted at "/": its name goes, "/" stays in front.
  ASSERT_EQ(::symlink("/dev/null", Dir.Sub("labels/Root").c_str()), 0);
  testsupport::WriteFile(Dir.Sub("mountinfo"), "22 1 8:1 / / rw - ext4 /dev/null rw\n");
  for (const char* Path : {"Root:/x", "Root:x"}) {
    WideString P = Utf8ToWide(Path);
    ResolveVolumeName(P, false, false);
    EXPECT_EQ(U(P), "/x") << Path;
  }
}

TEST_F(VolumeNameTest, AMissingVolumeRaisesAndIsRemembered) {
  WideString Path = u"Archive:/x";
  try {
    ResolveVolumeName(Path, true, true);  // no main window: no question
    FAIL() << "no exception";
  } catch (const EVolumeNotFound& E) {
    EXPECT_STREQ(E.what(), "Could not find a volume named Archive");
  }
  EXPECT_EQ(Path, u"Archive:/x");
  EXPECT_EQ(LastMissingVolume(), u"Archive");
  EXPECT_FALSE(LastMissingVolumeRepeated());
  EXPECT_TRUE(Presenter.Questions.empty());
  AskOnceForMissingVolume = true;
  EXPECT_THROW(ResolveVolumeName(Path, false, false), EVolumeNotFound);
  EXPECT_TRUE(LastMissingVolumeRepeated());
}

TEST_F(VolumeNameTest, TheMainWindowAsksToInsertTheVolume) {
  VolumePresenter Asker;
  SetUserPresenter(&Asker);
  std::vector<std::string> Window;
  SetVolumeQuestionWindow({[&] { Window.push_back("save"); }, [&] { Window.push_back("front"); },
                           [&] { Window.push_back("restore"); }});
  int Dummy = 0;
  FSyncMain = reinterpret_cast<TFSyncMain*>(&Dummy);

  // No: the volume is reported missing.
  WideString Path = u"Archive:/x";
  EXPECT_THROW(ResolveVolumeName(Path, true, true), EVolumeNotFound);
  ASSERT_EQ(Asker.Questions.size(), 1u);
  EXPECT_EQ(Asker.Questions[0], "Please insert the volume named\r\nArchive\r\n\r\nWould you like to continue?");
  EXPECT_EQ(Asker.TimeOuts, std::vector<int32_t>{60});
  EXPECT_EQ(Window, (std::vector<std::string>{"save", "front", "restore"}));

  // Yes after inserting it: the path resolves.
  Asker.Yes = true;
  Asker.BeforeAnswer = [&] { WriteTable(true); };
  ResolveVolumeName(Path, true, true);
  EXPECT_EQ(Path, u"/media/u/Archive/x");

  // A repeat within one automatic start is not asked again.
  Asker.Yes = false;
  Asker.BeforeAnswer = nullptr;
  Asker.Questions.clear();
  AskOnceForMissingVolume = true;
  WideString Other = u"Gone:/y";
  EXPECT_THROW(ResolveVolumeName(Other, true, true), EVolumeNotFound);
  EXPECT_EQ(Asker.Questions.size(), 1u);
  Asker.Questions.clear();
  EXPECT_THROW(ResolveVolumeName(Other, true, true), EVolumeNotFound);
  EXPECT_TRUE(Asker.Questions.empty());
  EXPECT_TRUE(LastMissingVolumeRepeated());
}

TEST_F(VolumeNameTest, WithoutTheTimedQuestionAPlainQuestionAsks) {
  int Dummy = 0;
  FSyncMain = reinterpret_cast<TFSyncMain*>(&Dummy);
  TimedVolumeQuestion = false;
  WideString Path = u"Archive:/x";
  EXPECT_THROW(ResolveVolumeName(Path, true, true), EVolumeNotFound);
  EXPECT_EQ(Presenter.Questions, std::vector<std::string>{"Please insert the volume named\r\nArchive"});
}

// ---- Relative paths ----

TEST(MakeRelativePath, FromOneFolderToAnother) {
  struct Case {
    std::string Target, Base, Want;
  };
  for (const Case& C : std::vector<Case>{
           {"/a/b/c.txt", "/a/d", "../b/c.txt"},
           {"/x/y", "/a", "/x/y"},  // only the root in common
           {"/a/b", "/a", "b"},
           {"/a/b/", "/a", "b/"},
           {"/a", "/a/b", "../"},
           {"/a/b/c", "/a/b/d/e", "../../c"},
           {"/a/x/../b", "/a", "b"},  // cleaned first
       }) {
    SCOPED_TRACE(C.Target + " from " + C.Base);
    WideString Result;
    MakeRelativePath(Result, Utf8ToWide(C.Target), Utf8ToWide(C.Base), u'/');
    EXPECT_EQ(U(Result), C.Want);
  }
  WideString Result;
  try {
    MakeRelativePath(Result, u"/a/b", u"/a//b", u'/');
    FAIL() << "no exception";
  } catch (const SoftException& E) {
    EXPECT_STREQ(E.what(), "MakeRelativePath error, a=b=/a/b");
  }
}
