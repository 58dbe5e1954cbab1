// The main window's run commands in process: the run list of the command
// line, the shell actions, the overview's run loop (with a recorded run in
// place of the engine's) and the start password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxScramble.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/GetInput.h"
#include "gui/Progress.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// One recorded run: the profile's name and the flags it was run with.
struct TRunCall {
  std::string Name;
  bool Unattended, ShowPreview, Single;
  int32_t RunId;
  std::string LeftPath;
};

class RunCommandsTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    SetUserPresenter(&Presenter);
    SetDecisionHook([this](const WideString& Q, bool, bool, int32_t TimeOut) {
      Questions.push_back(WideToUtf8(Q) + " [" + std::to_string(TimeOut) + "]");
      return Answer;
    });
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    SetDecisionHook(nullptr);
    SetUserPresenter(nullptr);
    ConfigReadOnly = false;
    ProtectEditing = false;
    CommandLineFlags = TCommandLineFlags();
  }
  // The window with Params as its command line and Cfg as its settings file;
  // its runs are recorded instead of carried out.
  TFSyncMain& Make(std::vector<std::string> Params = {}) {
    MainWindowFixture::Make(std::move(Params));
    Window->RunSeam = [this](tProfile& P, bool U, bool, bool Preview, bool Single, int32_t Id) {
      Runs.push_back({WideToUtf8(P.Name), U, Preview, Single, Id, WideToUtf8(P.LeftPath)});
      if (OnRun) OnRun(P);
      return true;
    };
    return *Window;
  }
  // Stores a profile Name with two paths (Disabled as given).
  void Store(const std::string& Name, bool Disabled = false) {
    tProfile P(nullptr, Utf8ToWide(Name));
    P.LeftPath = Utf8ToWide(Temp.Sub("l-" + Name));
    P.RightPath = Utf8ToWide(Temp.Sub("r-" + Name));
    P.Disabled = Disabled;
    P.SaveToReg();
  }
  // The stored profile Name, or nullptr.
  std::unique_ptr<tProfile> Load(const std::string& Name) {
    auto P = std::make_unique<tProfile>(nullptr, Utf8ToWide(Name));
    if (!P->ReadFromReg(false)) return nullptr;
    return P;
  }
  std::vector<std::string> RunListOf(TFSyncMain& W) {
    std::vector<std::string> Out;
    for (int32_t I = 0; W.RunList && I < W.RunList->Count(); ++I) Out.push_back(WideToUtf8(W.RunList->Get(I)));
    return Out;
  }

  RecordingPresenter Presenter;
  std::vector<std::string> Questions;
  bool Answer = false;
  std::vector<TRunCall> Runs;
  std::function<void(tProfile&)> OnRun;
};

TEST_F(RunCommandsTest, RunListExpandsPrefixesSortedAndOnce) {
  Make();
  for (const char* Name : {"Backup A", "Backup B", "backup C", "Other"}) Store(Name);
  struct Case {
    std::vector<std::string> Params, Want;
  };
  for (const Case& C : std::vector<Case>{
           {{"/RUN=Backup*"}, {"Backup A", "Backup B"}},
           {{"/RUN=B", "/RUN=A", "/RUN=B"}, {"A", "B"}},
           {{"/RUNX=Other", "/RUN=Backup*"}, {"Backup A", "Backup B", "Other"}},
           {{"/RUN=Nothing*"}, {}},
           {{"/RUN=Missing"}, {"Missing"}},
           {{"/RUN=*"}, {"Backup A", "Backup B", "Other", "backup C"}},
       }) {
    SCOPED_TRACE(C.Params.front());
    TFSyncMain& W = Make(C.Params);
    ASSERT_TRUE(W.RunListGiven);
    W.ExpandRunList();
    EXPECT_EQ(RunListOf(W), C.Want);
  }
}

TEST_F(RunCommandsTest, ShellActionsAddChangeRenameDelete) {
  Make();
  const std::string A = Temp.Sub("a"), B = Temp.Sub("b");
  Make({"ADD", "/NEWNAME=Docs", "/LEFT=" + A, "/RIGHT=" + B, "/MODE=EXACTMIRROR", "/FileMasks=*.txt"})
      .RunShellAction();
  std::unique_ptr<tProfile> P = Load("Docs");
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(WideToUtf8(P->LeftPath), A);
  EXPECT_EQ(WideToUtf8(P->RightPath), B);
  EXPECT_TRUE(P->ExactMirrorDeletes && P->ExactMirrorReplacesNewerFiles);
  EXPECT_FALSE(P->Lodestate || P->Disabled);
  EXPECT_EQ(WideToUtf8(P->FileMasks), "*.txt");

  // A name the settings table does not know ("Enabled") refuses the whole
  // line: nothing changes.
  EXPECT_EQ(Make({"CHANGE", "Docs", "Disabled", "Enabled", "/MODE=STANDARD"}).RunShellAction(), 2);
  EXPECT_FALSE(Load("Docs")->Disabled);
  // A bare setting name means "Yes".
  EXPECT_EQ(Make({"CHANGE", "Docs", "Disabled", "/MODE=STANDARD"}).RunShellAction(), 0);
  P = Load("Docs");
  ASSERT_NE(P, nullptr);
  EXPECT_TRUE(P->Disabled);
  EXPECT_FALSE(P->ExactMirrorDeletes || P->ExactMirrorReplacesNewerFiles);
  EXPECT_EQ(WideToUtf8(P->LeftPath), A);

  // CHANGE of a missing profile stores nothing.
  EXPECT_EQ(Make({"CHANGE", "Nobody", "Disabled"}).RunShellAction(), 2);
  EXPECT_EQ(Load("Nobody"), nullptr);

  // RENAME needs exactly two names; onto itself or onto another profile it
  // changes nothing.
  Store("Taken");
  for (const std::vector<std::string>& Params : std::vector<std::vector<std::string>>{
           {"RENAME", "Docs"}, {"RENAME", "Docs", "Docs"}, {"RENAME", "Docs", "Taken"}, {"RENAME", "Nobody", "X"}}) {
    Make(Params).RunShellAction();
    EXPECT_NE(Load("Docs"), nullptr);
    EXPECT_EQ(WideToUtf8(Load("Taken")->LeftPath), Temp.Sub("l-Taken"));
    EXPECT_EQ(Load("X"), nullptr);
  }
  Make({"RENAME", "Docs", "Papers"}).RunShellAction();
  EXPECT_EQ(Load("Docs"), nullptr);
  ASSERT_NE(Load("Papers"), nullptr);
  EXPECT_EQ(WideToUtf8(Load("Papers")->LeftPath), A);

  Make({"DELETE"}).RunShellAction();
  EXPECT_NE(Load("Papers"), nullptr);
  Make({"DELETE", "Papers"}).RunShellAction();
  EXPECT_EQ(Load("Papers"), nullptr);
  EXPECT_TRUE(Runs.empty());
}

TEST_F(RunCommandsTest, ShellRunRunsAnUnsavedCommandLineProfile) {
  TFSyncMain& W = Make({"RUN", "/LEFT=/a", "/RIGHT=/b", "LeftToRight", "/S", "/ID=41"});
  W.RunShellAction();
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Runs[0].Name, "(command line)");
  EXPECT_EQ(Runs[0].LeftPath, "/a");
  EXPECT_TRUE(Runs[0].Unattended);
  EXPECT_FALSE(Runs[0].ShowPreview);  // the preview follows "not unattended"
  EXPECT_EQ(Runs[0].RunId, 42);
  EXPECT_EQ(Load("(command line)"), nullptr);
  TNxSQLIniFile File(Utf8ToWide(Cfg()));
  EXPECT_FALSE(File.ValueExists("Profiles", "opt_" + EncodeIniKey(u"(command line)")));
}

TEST_F(RunCommandsTest, RunNumbersStayWithin32Bits) {
  TFSyncMain& W = Make({"/ID=2147483646"});
  EXPECT_EQ(W.TakeNextRunNumber(), 2147483647);
  EXPECT_EQ(W.TakeNextRunNumber(), 536870913);
  for (const char* Bad : {"/ID=2147483647", "/ID=-5", "/ID=x"}) {
    SCOPED_TRACE(Bad);
    EXPECT_EQ(Make({Bad}).NextRunNumber, 0);
  }
}

// The overview as the run loop reads it: group "Backup" with two profiles,
// and a disabled "Docs" at the top level.
class OverviewRunTest : public RunCommandsTest {
 protected:
  TFSyncMain& MakeOverview() {
    TFSyncMain& W = Make();
    Store("Backup Daily");
    Store("Backup Weekly");
    Store("Docs", true);
    W.ProfileNames = {u"Backup Daily", u"Backup Weekly", u"Docs"};
    W.clbMultiple = new QTreeWidget(&W);
    auto Row = [](QTreeWidgetItem* R, int32_t Tag, const char* Caption) {
      R->setText(0, QString::fromUtf8(Caption));
      R->setData(0, Qt::UserRole, Tag);
      R->setFlags(R->flags() | Qt::ItemIsUserCheckable);
      R->setCheckState(0, Qt::Unchecked);
      return R;
    };
    Group = Row(new QTreeWidgetItem(W.clbMultiple), 1000, "Backup");
    Daily = Row(new QTreeWidgetItem(Group), 0, "Daily");
    Weekly = Row(new QTreeWidgetItem(Group), 1, "Weekly");
    Docs = Row(new QTreeWidgetItem(W.clbMultiple), 2, "Docs");
    return W;
  }
  std::vector<std::string> RunNames() const {
    std::vector<std::string> Out;
    for (const TRunCall& R : Runs) Out.push_back(R.Name);
    return Out;
  }
  QTreeWidgetItem *Group = nullptr, *Daily = nullptr, *Weekly = nullptr, *Docs = nullptr;
};

TEST_F(OverviewRunTest, CheckedProfilesRunInOrderUnattendedWhenAsked) {
  TFSyncMain& W = MakeOverview();
  for (QTreeWidgetItem* R : {Group, Daily, Weekly}) R->setCheckState(0, Qt::Checked);
  W.cbRunNowUnattended->setChecked(true);
  W.RunProfilesWithFlags(true, false, false, false);
  EXPECT_EQ(RunNames(), (std::vector<std::string>{"Backup Daily", "Backup Weekly"}));
  for (const TRunCall& R : Runs) {
    EXPECT_TRUE(R.Unattended);
    EXPECT_FALSE(R.Single);  // three chosen rows (the group counts)
  }
  EXPECT_TRUE(W.MultipleProfilesRun);
  EXPECT_EQ(TFSyncMain::RowIcon(Daily), 2);
  EXPECT_EQ(TFSyncMain::RowIcon(Weekly), 2);
  EXPECT_TRUE(Questions.empty());

  // Attended by force; a checked disabled profile among several is skipped
  // without a question.
  Runs.clear();
  Docs->setCheckState(0, Qt::Checked);
  W.RunProfilesWithFlags(true, true, false, false);
  EXPECT_EQ(RunNames(), (std::vector<std::string>{"Backup Daily", "Backup Weekly"}));
  EXPECT_FALSE(Runs[0].Unattended);
  EXPECT_TRUE(Questions.empty());
}

TEST_F(OverviewRunTest, OneDisabledProfileAsksFirst) {
  TFSyncMain& W = MakeOverview();
  Docs->setCheckState(0, Qt::Checked);
  W.RunProfilesWithFlags(true, false, false, false);
  EXPECT_TRUE(Runs.empty());
  EXPECT_EQ(Questions, (std::vector<std::string>{"Docs is disabled. Run anyway? [-1]"}));
  Answer = true;
  W.RunProfilesWithFlags(true, false, false, false);
  ASSERT_EQ(RunNames(), (std::vector<std::string>{"Docs"}));
  EXPECT_TRUE(Runs[0].Single);  // runs even though disabled
}

TEST_F(OverviewRunTest, CancelledRunAsksBeforeTheNextAndFailuresAreStored) {
  TFSyncMain& W = MakeOverview();
  Daily->setSelected(true);
  Weekly->setSelected(true);
  OnRun = [](tProfile& P) { P.Canceled = true; };
  W.RunProfilesWithFlags(false, false, false, false);
  EXPECT_EQ(RunNames(), (std::vector<std::string>{"Backup Daily"}));
  EXPECT_EQ(Questions, (std::vector<std::string>{"Run the next selected profile (Backup Weekly) [30]"}));

  Runs.clear();
  OnRun = [](tProfile&) { throw std::runtime_error("<b>disk</b> gone"); };
  W.RunProfilesWithFlags(false, false, true, false);
  EXPECT_EQ(Runs.size(), 2u);
  TNxSQLIniFile File(Utf8ToWide(Cfg()));
  EXPECT_EQ(File.ReadString("Reports", "rep_" + EncodeIniKey(u"Backup Weekly"), ""), "ERROR: <b>disk</b> gone");
  EXPECT_EQ(TFSyncMain::RowIcon(Weekly), 7);
  EXPECT_FALSE(Presenter.Messages.empty());  // shown: "Skip Fatal Errors" is off

  // Background runs need the scheduler object: refused, nothing runs.
  Runs.clear();
  W.RunProfilesWithFlags(false, false, false, true);
  EXPECT_TRUE(Runs.empty());
}

// The session's end runs the profiles marked to run upon shutdown, unattended
// and in order (a disabled one is skipped), and a close waits for them.
TEST_F(RunCommandsTest, TheSessionsEndRunsTheShutdownProfilesBeforeTheWindowCloses) {
  TFSyncMain& W = Make();
  Store("Backup");
  Store("Off", true);
  W.show();
  W.ShutdownProfiles = {"Backup", "Off"};
  W.RequestShutdownProfiles();
  EXPECT_TRUE(W.ShutdownProfilesRequested());
  // Quit meanwhile waits for them instead of closing first.
  W.close();
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Runs[0].Name, "Backup");
  EXPECT_TRUE(Runs[0].Unattended);
  EXPECT_TRUE(W.ShutdownProfilesRun);
  EXPECT_FALSE(W.isVisible());
  EXPECT_TRUE(Questions.empty());
  // Once run, they are not asked for again.
  W.RequestShutdownProfiles();
  EXPECT_FALSE(W.ShutdownProfilesRequested());
  GlobalStop = false;
}

TEST_F(RunCommandsTest, EditorRunNeedsBothPathsAndUsesTheStoredProfile) {
  TFSyncMain& W = Make({"/LEFT=/elsewhere"});
  Store("Docs");
  W.LoadProfileIntoEditor(u"Docs");
  EXPECT_EQ(W.CurrentProfileName, u"Docs");
  bool Stop = false;
  EXPECT_TRUE(W.RunEditedProfile(true, false, false, true, Stop, false, false));
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Runs[0].Name, "Docs");
  EXPECT_EQ(WideToUtf8(W.LeftOverride), "");  // the command line's path served one run
  // A missing profile leaves the editor's name, so the caller sees the miss.
  W.LoadProfileIntoEditor(u"docs");
  EXPECT_EQ(W.FJob().edProfileName->text(), QStringLiteral("Docs"));
  W.FJob().edRightPath->setText(QStringLiteral("  "));
  Presenter.Messages.clear();
  EXPECT_FALSE(W.RunEditedProfile(true, false, false, true, Stop, false, false));
  EXPECT_EQ(Presenter.Messages, (std::vector<std::string>{"Please specify a right hand path"}));
  EXPECT_EQ(Runs.size(), 1u);
}

TEST_F(RunCommandsTest, CommandLineRunsGoDownTheListOneAfterTheOther) {
  Make();
  for (const char* Name : {"Backup A", "Backup B", "backup C"}) Store(Name);
  OnRun = [](tProfile& P) {
    P.RunStatus = 2;
    P.LastRunResult = u"ERROR: failed";
  };
  // With /S a failed profile is followed by the next one unasked; "/RUN="
  // leaves the window open afterwards.
  TFSyncMain& W = Make({"/RUN=Backup*", "/S"});
  W.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return !W.RunListGiven; }));
  ASSERT_EQ(Runs.size(), 2u);
  EXPECT_EQ(Runs[0].Name, "Backup A");
  EXPECT_EQ(Runs[1].Name, "Backup B");
  EXPECT_TRUE(Runs[0].Unattended);
  // Without "/O" the preview is asked for; an unattended run shows none.
  EXPECT_TRUE(Runs[0].ShowPreview);
  EXPECT_TRUE(Questions.empty());
  EXPECT_TRUE(Presenter.Messages.empty());
  EXPECT_FALSE(W.FormCloseDone());
  EXPECT_EQ(W.ExitStatus, 0);

  // Without /S the question comes first; No ends the list.
  Runs.clear();
  TFSyncMain& V = Make({"/RUN=Backup B", "/RUN=Backup A"});
  V.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return !V.RunListGiven; }));
  EXPECT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Questions, (std::vector<std::string>{"Would you like to continue executing the other profiles? [30]"}));
}

TEST_F(RunCommandsTest, RunxEndsWith51AfterAFailedOrMissingProfile) {
  Make();
  Store("Docs");
  struct Case {
    std::string Name;
    bool Fail;
    int Want;
    size_t WantRuns;
  };
  for (const Case& C : std::vector<Case>{{"Docs", false, 0, 1}, {"Docs", true, 51, 1}, {"Nobody", false, 51, 0},
                                         {"docs", false, 51, 0}}) {
    SCOPED_TRACE(C.Name + (C.Fail ? " failing" : ""));
    Runs.clear();
    OnRun = [&C](tProfile& P) {
      if (C.Fail) P.RunStatus = 2;
    };
    TFSyncMain& W = Make({"/RUNX=" + C.Name, "/S"});
    W.show();
    ASSERT_TRUE(guitest::WaitFor([&] { return W.FormCloseDone(); }));
    EXPECT_EQ(W.ExitStatus, C.Want);
    EXPECT_EQ(Runs.size(), C.WantRuns);
    EXPECT_TRUE(Presenter.Messages.empty());
  }
  // Without /S a missing profile is reported.
  TFSyncMain& W = Make({"/RUN=Nobody*"});
  W.show();
  EXPECT_EQ(Presenter.Messages, (std::vector<std::string>{"Profile not found."}));
  EXPECT_FALSE(W.FormCloseDone());
}

TEST(MainPassword, ComparisonIsExact) {
  struct Case {
    std::string A, B;
    bool Want;
  };
  for (const Case& C : std::vector<Case>{
           {"secret", "secret", true}, {"secret", "Secret", false}, {"secret", "secret1", false},
           {"", "", true}, {"a", "", false}, {std::string("a\0b", 3), "a", false}}) {
    SCOPED_TRACE(C.A + "/" + C.B);
    EXPECT_EQ(PasswordsEqual(C.A, C.B), C.Want);
  }
}

class StartPasswordTest : public RunCommandsTest {
 protected:
  // Stores the password in section Main (and, when Registry, in the
  // registry emulation too, with RegistryType).
  void StorePassword(const std::string& Password, int32_t Type) {
    WriteSettingsString("MiscFlag1", ScrambleString(Password, true), "Main");
    WriteSettingsString("MiscFlag2", std::to_string(Type), "Main");
  }
  // Runs the check with Typed entered (nullptr: Cancel pressed).
  void Check(TFSyncMain& W, const char* Typed) {
    bool Asked = false;
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* F = qobject_cast<TfGetInput*>(Modal);
      ASSERT_NE(F, nullptr);
      Asked = true;
      if (Typed) F->edStdEdit->setText(QString::fromUtf8(Typed));
      (Typed ? F->OK : F->Abbrechen)->click();
    });
    W.ShowInProgress = true;
    W.CheckStartupPassword();
    W.ShowInProgress = false;
    WasAsked = Asked;
  }
  bool WasAsked = false;
};

TEST_F(StartPasswordTest, StartProtectionEndsTheProgramOnAWrongAnswer) {
  TFSyncMain& W = Make();
  StorePassword("s3cret", 2);
  W.CheckStartupPassword();  // outside the show handler: nothing
  EXPECT_FALSE(W.CloseAppNow);
  Check(W, "wrong");
  EXPECT_TRUE(WasAsked);
  EXPECT_TRUE(W.CloseAppNow);
  EXPECT_EQ(Presenter.Messages, (std::vector<std::string>{"Incorrect password."}));
  EXPECT_FALSE(MaskedInput);

  TFSyncMain& Cancelled = Make();
  Presenter.Messages.clear();
  Check(Cancelled, nullptr);
  EXPECT_TRUE(Cancelled.CloseAppNow);
  EXPECT_TRUE(Presenter.Messages.empty());

  TFSyncMain& Right = Make();
  Check(Right, "s3cret");
  EXPECT_FALSE(Right.CloseAppNow);
  EXPECT_FALSE(ConfigReadOnly);
}

TEST_F(StartPasswordTest, EditingProtectionLocksWithoutAsking) {
  Make();
  StorePassword("pw", 1);
  TFSyncMain& W = Make();
  W.ShowInProgress = true;
  W.CheckStartupPassword();  // no dialog: none is answered
  EXPECT_TRUE(ConfigReadOnly);
  EXPECT_TRUE(ProtectEditing);
  EXPECT_FALSE(W.CloseAppNow);

  // Both protections: the right start password leaves editing unlocked. The
  // registry emulation's copy comes first.
  ConfigReadOnly = false;
  WriteSettingsString("ProgramPassword", ScrambleString("reg", true), RegistrySection, true, false, 0, true);
  WriteSettingsString("PasswordType", "3", RegistrySection, true, false, 0, true);
  TFSyncMain& Both = Make();
  Check(Both, "reg");
  EXPECT_TRUE(WasAsked);
  EXPECT_FALSE(Both.CloseAppNow);
  EXPECT_FALSE(ConfigReadOnly);
}

TEST_F(StartPasswordTest, AWrongPasswordEndsTheProgramBeforeAnyRun) {
  Make();
  Store("Docs");
  StorePassword("s3cret", 2);
  TFSyncMain& W = Make({"/RUNX=Docs", "/S"});
  guitest::WhenModalShown([](QWidget* Modal) {
    auto* F = qobject_cast<TfGetInput*>(Modal);
    ASSERT_NE(F, nullptr);
    F->edStdEdit->setText("guess");
    F->OK->click();
  });
  W.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return W.FormCloseDone(); }));
  EXPECT_TRUE(Runs.empty());
  EXPECT_EQ(W.ExitStatus, 51);
}

}  // namespace
