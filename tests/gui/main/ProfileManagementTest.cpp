// Managing stored profiles from the main window: rename, delete and path
// replacement reached through the overview's commands and checked against
// the program's runs; the context menu's enabling rules, the quit question,
// the backup-integrity command, the quiet import, the choice of a fresh
// per-user settings file, "/ASKPASSWORDS" and "/EXPORTRIGHTPATHS=".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <deque>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxUtils_userfolders.h"
#include "host/TarvProfile.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/GetInput.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncMain.h"
#include "gui/profile/TarvGet2Inputs.h"
#include "gui/profile/TarvMultiEditTool.h"
#include "tests/engine/profile/TestProfile.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/gui/main/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Questions answered with Answer, choices from a queue (Cancel when empty).
class TChoosingPresenter : public TRecordingPresenter {
 public:
  int32_t AskChoice(const WideString& Message, const std::vector<WideString>&, bool, int32_t) override {
    Choices.push_back(WideToUtf8(Message));
    if (ChoiceAnswers.empty()) return 0;
    const int32_t A = ChoiceAnswers.front();
    ChoiceAnswers.pop_front();
    return A;
  }
  // A question listed in AnswerFor takes that answer, others Answer.
  TUserAnswer AskQuestion(const WideString& Question, const WideString& Title, bool Default, bool Cancel) override {
    const TUserAnswer A = TRecordingPresenter::AskQuestion(Question, Title, Default, Cancel);
    const auto Found = AnswerFor.find(WideToUtf8(Question));
    return Found == AnswerFor.end() ? A : Found->second;
  }
  TUserAnswer AskTimedQuestion(const WideString& Question, bool Default, bool Cancel, int32_t) override {
    return AskQuestion(Question, WideString(), Default, Cancel);
  }
  std::deque<int32_t> ChoiceAnswers;
  std::map<std::string, TUserAnswer> AnswerFor;
  std::vector<std::string> Choices;
};

// The window with its file dialogs answered by the test.
class TManagedMain : public TFSyncMain {
 public:
  std::vector<std::string> OpenNames;
  std::string SaveAs;
  std::vector<std::string> AskOpenFileNames(const std::string&, const std::string&) override { return OpenNames; }
  std::string AskSaveFileName(const std::string&, const std::string&, const std::string&) override { return SaveAs; }
  int LoginDialogs = 0;
  bool EditSideInternetSettings(bool) override {
    ++LoginDialogs;
    return false;
  }
};

class ProfileManagementTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "logs", "old", "old/docs", "old/mail", "old/home", "new", "new/docs"})
      ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
    ::setenv("HOME", Temp.Sub("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", Temp.Sub("config").c_str(), 1);
    SetUserPresenter(&Presenter);
  }
  void TearDown() override {
    Window.reset();
    SetUserPresenter(nullptr);
  }
  std::string Cfg() const { return Temp.Sub("x.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  void Add(const std::string& Name, const std::string& Right) {
    ASSERT_EQ(Run({"ADD", "/NEWNAME=" + Name, "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Right + "/",
                   "LeftToRight"})
                  .Status,
              0);
  }
  TManagedMain& Make() {
    Window.reset();
    SetCommandLineArgs({"/opt/corvelle/bin/CorvelleSynchronizer", "/INI=" + Cfg()});
    Window = std::make_unique<TManagedMain>();
    Window->OpenINIFile(false);
    Window->UpdateProfileList(u"", false, true, NowLocal(), false, nullptr, false);
    return static_cast<TManagedMain&>(*Window);
  }
  QAction* Action(const char* Name) {
    QAction* A = Window->findChild<QAction*>(QString::fromLatin1(Name));
    EXPECT_NE(A, nullptr) << Name;
    return A;
  }
  // The overview's context menu as the user opens it: the enabled states
  // of its items by name.
  std::map<std::string, bool> OpenContextMenu() {
    std::map<std::string, bool> Enabled;
    Window->ContextMenuShown = [&](QMenu& Menu) {
      for (QAction* A : Menu.actions()) Enabled[A->objectName().toStdString()] = A->isEnabled();
      if (!guitest::SaveGrabsFolder.empty()) Menu.grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/mnProfileContext.png"));
      QTimer::singleShot(0, &Menu, &QMenu::close);
    };
    Window->OpenOverviewContextMenu(QPoint(5, 5));
    Window->ContextMenuShown = nullptr;
    return Enabled;
  }
  std::vector<std::string> Listed() {
    std::vector<std::string> Out;
    for (QTreeWidgetItem* Row : static_cast<TProfileOverview*>(Window->clbMultiple)->RowsInDisplayOrder())
      if (Window->IsProfileRow(Row)) Out.push_back(WideToUtf8(Window->ProfileNameOfRow(Row)));
    return Out;
  }
  std::string Stored(const std::string& Section, const std::string& Key) {
    return TNxSQLIniFile(Utf8ToWide(Cfg())).ReadString(Section, Key, "");
  }

  SavedEnvironment Saved{"HOME", "XDG_CONFIG_HOME"};
  TChoosingPresenter Presenter;
  std::unique_ptr<TFSyncMain> Window;
};

}  // namespace

TEST_F(ProfileManagementTest, RenameDeleteAndReplacePathsThroughTheOverview) {
  Add("Work Docs", Temp.Sub("old/docs"));
  Add("Work Mail", Temp.Sub("old/mail"));
  Add("Home", Temp.Sub("old/home"));
  ASSERT_EQ(Run({"/RUNX=Home", "/S", "/LOGPATH=" + Temp.Sub("logs")}).Status, 0);
  ASSERT_FALSE(Stored("Reports", "rep_Home").empty());

  // Rename "Home" to "Home Files".
  TFSyncMain& W = Make();
  ASSERT_NE(W.SelectProfileRow(u"Home"), nullptr);
  guitest::WhenModalShown([](QWidget* Modal) {
    auto* Ask = qobject_cast<TfGetInput*>(Modal);
    ASSERT_NE(Ask, nullptr);
    Ask->edStdEdit->setText("Home Files");
    Ask->edEdit->setCurrentText("Home Files");
    QTest::mouseClick(Ask->OK, Qt::LeftButton);
  });
  Action("acRenameProfile")->trigger();
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Home Files", "Work Docs", "Work Mail"}));

  // Delete "Work Mail": the group keeps "Work Docs" only.
  ASSERT_NE(W.SelectProfileRow(u"Work Mail"), nullptr);
  Presenter.Answer = TUserAnswer::Yes;
  Action("acDeleteProfile")->trigger();
  EXPECT_EQ(Presenter.Questions.back(), "Delete profile \"Work Mail\" ?");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Home Files", "Work Docs"}));

  // Replace the old folder by the new one in every profile.
  const std::string From = Temp.Sub("old"), To = Temp.Sub("new");
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Ask = qobject_cast<TfGet2Inputs*>(Modal);
    ASSERT_NE(Ask, nullptr);
    if (!guitest::SaveGrabsFolder.empty())
      Ask->grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/ReplacePaths.png"));
    Ask->edEdit->setCurrentText(QString::fromStdString(From));
    Ask->edEdit2->setCurrentText(QString::fromStdString(To));
    QTest::mouseClick(Ask->OK, Qt::LeftButton);
  });
  Presenter.Messages.clear();
  Action("mnReplaceDrives")->trigger();
  ASSERT_EQ(Presenter.Messages.size(), 1u);
  const std::string Summary = Presenter.Messages[0];
  for (const char* Side : {"docs", "home"}) {
    const std::string Line = From + "/" + Side + "/ -> " + To + "/" + Side + "/";
    const size_t At = Summary.find(Line);
    EXPECT_NE(At, std::string::npos) << Summary;
    EXPECT_EQ(Summary.find(Line, At + 1), std::string::npos) << "named once: " << Summary;
  }
  Window.reset();

  // The program runs the renamed profile with its settings, into the new folder.
  EXPECT_TRUE(Stored("Reports", "rep_Home").empty());
  EXPECT_TRUE(Stored("Profiles", "opt_Home").empty());
  EXPECT_TRUE(Stored("Profiles", "opt_Work Mail").empty());
  for (const auto& [Name, Folder] : {std::pair{"Home Files", "new/home"}, std::pair{"Work Docs", "new/docs"}}) {
    const TRun R = Run({std::string("/RUNX=") + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    EXPECT_EQ(R.Status, 0) << Name << R.Err;
    EXPECT_EQ(ReadFile(Temp.Sub(Folder) + "/a.txt"), "alpha\n") << Name;
  }
  struct stat St {};
  EXPECT_NE(::stat(Temp.Sub("old/docs/a.txt").c_str(), &St), 0);
}

TEST_F(ProfileManagementTest, TheContextMenuDisablesAndEnablesAProfileForTheNextRun) {
  Add("Work Docs", Temp.Sub("old/docs"));
  Add("Home", Temp.Sub("old/home"));
  const std::string Copied = Temp.Sub("old/home/a.txt");
  for (const bool Disable : {true, false}) {
    SCOPED_TRACE(Disable ? "disable" : "enable");
    TFSyncMain& W = Make();
    QTreeWidgetItem* Home = W.SelectProfileRow(u"Home");
    ASSERT_NE(Home, nullptr);
    const int32_t IconBefore = TProfileOverview::ImageIndex(Home);
    EXPECT_EQ(IconBefore == kDisabledIcon, !Disable);
    std::map<std::string, bool> E = OpenContextMenu();
    EXPECT_TRUE(E["mnDisEnable"]);
    EXPECT_EQ(Action("mnDisEnable")->text().toStdString(), Disable ? "Disable" : "Enable");
    Action("mnDisEnable")->trigger();
    EXPECT_EQ(TProfileOverview::ImageIndex(Home) == kDisabledIcon, Disable);
    (void)OpenContextMenu();
    EXPECT_EQ(Action("mnDisEnable")->text().toStdString(), Disable ? "Enable" : "Disable");
    // The other profile keeps its state.
    TestProfile Docs(u"Work Docs");
    ASSERT_TRUE(Docs.ReadFromReg(false));
    EXPECT_FALSE(Docs.Disabled);
    TestProfile Stored(u"Home");
    ASSERT_TRUE(Stored.ReadFromReg(false));
    EXPECT_EQ(Stored.Disabled, Disable);
    Window.reset();

    ::unlink(Copied.c_str());
    const TRun R = Run({"/RUNX=Home", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    struct stat St {};
    EXPECT_EQ(::stat(Copied.c_str(), &St) == 0, !Disable) << R.Out << R.Err;
  }
}

TEST_F(ProfileManagementTest, RenameKeepsTheOldNameWhenCancelledOrTaken) {
  Add("Docs", Temp.Sub("old/docs"));
  Add("Mail", Temp.Sub("old/mail"));
  TFSyncMain& W = Make();
  for (const char* Answer : {"", "Mail"}) {
    SCOPED_TRACE(Answer);
    ASSERT_NE(W.SelectProfileRow(u"Docs"), nullptr);
    guitest::WhenModalShown([Answer](QWidget* Modal) {
      auto* Ask = qobject_cast<TfGetInput*>(Modal);
      ASSERT_NE(Ask, nullptr);
      if (*Answer == 0) {
        QTest::mouseClick(Ask->Abbrechen, Qt::LeftButton);
        return;
      }
      Ask->edStdEdit->setText(Answer);
      Ask->edEdit->setCurrentText(Answer);
      QTest::mouseClick(Ask->OK, Qt::LeftButton);
    });
    Action("acRenameProfile")->trigger();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Docs", "Mail"}));
    EXPECT_NE(Stored("Profiles", "opt_Mail"), "");
    EXPECT_NE(Stored("Profiles", "opt_Docs"), "");
  }
  EXPECT_EQ(Presenter.Messages, (std::vector<std::string>{"A profile named \"Mail\" exists already."}));
}

TEST_F(ProfileManagementTest, ContextMenuRulesAndTheQuitQuestion) {
  TFSyncMain& W = Make();
  // An empty overview: nothing that needs a row.
  std::map<std::string, bool> E = OpenContextMenu();
  for (const char* Name : {"acRunSelectedProfile", "acRenameProfile", "acDeleteProfile", "acEditProfile",
                           "acRunCheckedProfiles", "mnGroupSpeedLimit", "mnDisEnable"}) {
    ASSERT_TRUE(E.count(Name)) << Name;
    EXPECT_FALSE(E[Name]) << Name;
  }

  for (const char* Name : {"Solo", "Work Docs"}) {
    TestProfile P(Utf8ToWide(Name));
    P.LeftPath = Utf8ToWide(Temp.Sub("left") + "/");
    P.RightPath = Utf8ToWide(Temp.Sub("old/docs") + "/");
    P.LeftToRight = true;
    P.SaveToReg();
  }
  W.UpdateProfileList(u"", false, true, NowLocal(), false, nullptr, false);
  struct TCase {
    const char* Profile;
    bool GroupItems;
  };
  for (const TCase& C : {TCase{"Solo", false}, TCase{"Work Docs", true}}) {
    SCOPED_TRACE(C.Profile);
    W.clbMultiple->clearSelection();
    ASSERT_NE(W.SelectProfileRow(Utf8ToWide(C.Profile)), nullptr);
    E = OpenContextMenu();
    EXPECT_TRUE(E["acRunSelectedProfile"] && E["acRenameProfile"] && E["acDeleteProfile"]);
    EXPECT_FALSE(E["acRunCheckedProfiles"]);  // nothing checked
    EXPECT_EQ(E["mnGroupSpeedLimit"], C.GroupItems);
    EXPECT_EQ(E["mnIgnoreGlobalLimit"], C.GroupItems);
  }
  W.btNowAllClick();
  EXPECT_TRUE(OpenContextMenu()["acRunCheckedProfiles"]);
  ::ConfigReadOnly = true;
  E = OpenContextMenu();
  ::ConfigReadOnly = false;
  EXPECT_FALSE(E["acRenameProfile"] || E["acDeleteProfile"] || E["acEditProfile"]);
  EXPECT_TRUE(E["acRunSelectedProfile"]);

  // Background and parallel: "Skip Fatal Errors" stays off even unattended.
  W.cbRunNowUnattended->setChecked(true);
  EXPECT_TRUE(W.cbSkipFatal->isEnabled());
  W.cbSimultaneously->setChecked(true);
  EXPECT_FALSE(W.cbSkipFatal->isEnabled());
  EXPECT_FALSE(W.cbRunNowUnattended->isEnabled());
  W.cbSimultaneously->setChecked(false);
  EXPECT_TRUE(W.cbSkipFatal->isEnabled());

  // Quitting with shutdown profiles not run asks; No keeps it minimized.
  W.show();
  W.ShutdownProfiles = {"Backup One", "Backup Two"};
  Presenter.Answer = TUserAnswer::No;
  Action("acExit")->trigger();
  ASSERT_FALSE(Presenter.Questions.empty());
  EXPECT_NE(Presenter.Questions.back().find("Backup One\r\nBackup Two\r\n"), std::string::npos);
  EXPECT_TRUE(W.isVisible());
  EXPECT_TRUE(guitest::WaitFor([&] { return W.isMinimized(); }));
}

TEST_F(ProfileManagementTest, IntegrityTestRunsOnlyWhenBothQuestionsAreAnswered) {
  // The backup holds b.txt; the left's new a.txt is not backed up by a test.
  WriteFile(Temp.Sub("old/docs/b.txt"), "bravo\n");
  Add("Docs", Temp.Sub("old/docs"));
  TFSyncMain& W = Make();
  W.LogPathOverride = Utf8ToWide(Temp.Sub("logs"));
  W.LogOptions = 3;
  W.btNowAllClick();
  W.cbRunNowUnattended->setChecked(true);
  const auto Exists = [&](const char* Sub) {
    struct stat St {};
    return ::stat(Temp.Sub(Sub).c_str(), &St) == 0;
  };

  for (std::deque<int32_t> Answers : {std::deque<int32_t>{}, std::deque<int32_t>{1}}) {
    Presenter.ChoiceAnswers = Answers;
    Presenter.Choices.clear();
    Action("mnTestBackupIntegrity")->trigger();
    EXPECT_EQ(Presenter.Choices.size(), Answers.size() + 1);
    EXPECT_EQ(Stored("Reports", "rep_Docs"), "");
  }
  Presenter.ChoiceAnswers = {1, 3};
  Action("mnTestBackupIntegrity")->trigger();
  EXPECT_EQ(Presenter.Choices.back(), "What to do in case of invalid files in the backup storage?");
  EXPECT_EQ(Stored("Reports", "rep_Docs"), "1 tested");
  EXPECT_FALSE(Exists("old/docs/a.txt"));
  EXPECT_FALSE(Exists("left/b.txt"));
  EXPECT_EQ(ReadFile(Temp.Sub("old/docs/b.txt")), "bravo\n");
  const std::string Logs = TextsOfFiles(Temp.Sub("logs"), ".log");
  EXPECT_NE(Logs.find("TEST L<-R " + Temp.Sub("old/docs/b.txt")), std::string::npos) << Logs;
  EXPECT_NE(Logs.find("Short Results: 1 tested"), std::string::npos);
}

TEST_F(ProfileManagementTest, MassEditChangesOnlyTheDecidedOptionsOfTheSelectedProfiles) {
  Add("Work Docs", Temp.Sub("old/docs"));
  Add("Work Mail", Temp.Sub("old/mail"));
  Add("Home", Temp.Sub("old/home"));
  TFSyncMain& W = Make();
  for (const char* Name : {"Remote Alice", "Remote Bob"}) {
    TestProfile P(Utf8ToWide(Name));
    P.LeftPath = Utf8ToWide(Temp.Sub("left") + "/");
    P.RightPath = std::string(Name) == "Remote Alice" ? u"ftp://alice:old@127.0.0.1/a/" : u"ftp://bob:old@127.0.0.1/b/";
    P.LeftToRight = true;
    P.SaveToReg();
  }
  W.UpdateProfileList(u"", false, true, NowLocal(), false, nullptr, false);
  const auto Options = [&](const char* Name) { return Stored("Profiles", std::string("opt_") + Name); };
  const auto Read = [&](const char* Name) {
    auto P = std::make_unique<TestProfile>(Utf8ToWide(Name));
    EXPECT_TRUE(P->ReadFromReg(false));
    return P;
  };
  const auto Select = [&](std::vector<std::string> Names) {
    auto* List = static_cast<TProfileOverview*>(W.clbMultiple);
    List->clearSelection();
    for (QTreeWidgetItem* Row : List->RowsInDisplayOrder())
      for (const std::string& N : Names)
        if (W.IsProfileRow(Row) && WideToUtf8(W.ProfileNameOfRow(Row)) == N) Row->setSelected(true);
  };
  // The dialog as the user fills it: Set runs on it before OK.
  const auto Edit = [&](std::function<void(TFMultiEditTool&)> Set) {
    QTimer::singleShot(0, [Set] {
      auto* D = qobject_cast<TFMultiEditTool*>(QApplication::activeModalWidget());
      ASSERT_NE(D, nullptr);
      Set(*D);
      if (!guitest::SaveGrabsFolder.empty())
        D->grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/FMultiEditTool-massedit.png"));
      D->btOK->click();
    });
    Action("acMultiEditTool")->trigger();
  };
  const std::string Docs = Options("Work Docs"), Mail = Options("Work Mail"), Home = Options("Home");

  // Nothing decided: both saved byte-identical.
  Select({"Work Docs", "Work Mail"});
  Presenter.ChoiceAnswers = {2, 2};
  Edit([](TFMultiEditTool&) {});
  EXPECT_EQ(Presenter.Choices, (std::vector<std::string>{"MASS-EDIT 2 Profiles?", "Apply changes to 2 Profiles?"}));
  EXPECT_EQ(Options("Work Docs"), Docs);
  EXPECT_EQ(Options("Work Mail"), Mail);

  // Cancelling the first question shows no dialog and changes nothing.
  Presenter.ChoiceAnswers = {1};
  Action("acMultiEditTool")->trigger();
  EXPECT_EQ(Options("Work Docs"), Docs);

  // Matching user names: Bob keeps his credentials, both detect moves.
  const WideString BobPath = Read("Remote Bob")->RightPath;
  Select({"Remote Alice", "Remote Bob"});
  Presenter.ChoiceAnswers = {2, 2};
  Edit([](TFMultiEditTool& D) {
    D.cbDetectMoved->setCheckState(Qt::Checked);
    D.cbChangeCredRight->setChecked(true);
    D.cbMatchUsername->setEnabled(true);
    D.cbMatchUsername->setChecked(true);
    D.RightUser = u"alice";
    D.RightPassword = u"n3w";
  });
  const std::string AlicePath = WideToUtf8(Read("Remote Alice")->RightPath);
  EXPECT_NE(AlicePath.find("alice:n3w"), std::string::npos) << AlicePath;
  EXPECT_EQ(AlicePath.find("old"), std::string::npos);
  EXPECT_EQ(Read("Remote Bob")->RightPath, BobPath);
  EXPECT_TRUE(Read("Remote Alice")->DetectMovedFiles);
  EXPECT_TRUE(Read("Remote Bob")->DetectMovedFiles);

  // Confirmed one by one: Yes for the first, Cancel at the second; the
  // checked but unselected Home is not edited.
  W.btNowNoneClick();
  for (QTreeWidgetItem* Row : static_cast<TProfileOverview*>(W.clbMultiple)->RowsInDisplayOrder())
    if (W.ProfileNameOfRow(Row) == u"Home") Row->setCheckState(0, Qt::Checked);
  Select({"Work Docs", "Work Mail"});
  Presenter.ChoiceAnswers = {2, 3};
  Presenter.AnswerFor = {{"Apply changes to profile Work Docs", TUserAnswer::Yes},
                         {"Apply changes to profile Work Mail", TUserAnswer::Cancel}};
  Presenter.Questions.clear();
  Edit([](TFMultiEditTool& D) {
    D.cbChangeCredRight->setChecked(false);
    D.cbFolderTimestamps->setCheckState(Qt::Checked);
  });
  EXPECT_TRUE(Read("Work Docs")->AdjustFolderTimes);
  EXPECT_EQ(Options("Work Mail"), Mail);
  EXPECT_EQ(Options("Home"), Home);
  EXPECT_TRUE(Read("Work Docs")->DetectMovedFiles);  // still decided from the last edit

  // The next run follows the edited profile: a moved file is moved on the
  // right too.
  Window.reset();
  ASSERT_EQ(Run({"/RUNX=Work Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")}).Status, 0);
  ::mkdir(Temp.Sub("left/sub").c_str(), 0755);
  ASSERT_EQ(::rename(Temp.Sub("left/a.txt").c_str(), Temp.Sub("left/sub/a.txt").c_str()), 0);
  ASSERT_EQ(Run({"/RUNX=Work Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")}).Status, 0);
  EXPECT_EQ(ReadFile(Temp.Sub("old/docs/sub/a.txt")), "alpha\n");
  struct stat St {};
  EXPECT_NE(::stat(Temp.Sub("old/docs/a.txt").c_str(), &St), 0);
}

TEST_F(ProfileManagementTest, QuietImportNeedsAStoreAndAFreshSettingsFileIsNumbered) {
  // Without a store nothing happens: no import, no message.
  SetCommandLineArgs({"/opt/corvelle/bin/CorvelleSynchronizer"});
  Window = std::make_unique<TFSyncMain>();
  ASSERT_EQ(Window->Store(), nullptr);
  Window->PendingImportFile = u"/nonexistent/profiles.xml";
  Window->ImportProfilesQuietly("", true);
  EXPECT_EQ(WideToUtf8(Window->PendingImportFile), "/nonexistent/profiles.xml");
  EXPECT_TRUE(Presenter.Messages.empty());
  Window.reset();

  const std::string Folder = Temp.Sub("config") + "/CorvelleSynchronizer/";
  ::mkdir(Folder.c_str(), 0755);
  struct TCase {
    std::vector<const char*> Existing;
    bool AcceptWritable;
    const char* Chosen;
  };
  const TCase Cases[] = {
      {{}, false, "CorvelleSynchronizer.cfg"},
      {{"CorvelleSynchronizer.cfg", "CorvelleSynchronizer1.cfg"}, false, "CorvelleSynchronizer2.cfg"},
      {{"CorvelleSynchronizer.cfg", "CorvelleSynchronizer1.cfg"}, true, "CorvelleSynchronizer.cfg"},
  };
  for (const TCase& C : Cases) {
    for (const char* F : C.Existing) WriteFile(Folder + F, "x");
    EXPECT_EQ(ChooseNewUserSettingsFile(C.AcceptWritable), Folder + C.Chosen);
    EXPECT_EQ(ReadSettingsString("Preferences", RegistrySection, true, true), Folder + C.Chosen);
    for (const char* F : C.Existing) EXPECT_EQ(ReadFile(Folder + F), "x");
  }
}

TEST_F(ProfileManagementTest, SeveralFilesImportAtOnceAndTheListExportsAsCsv) {
  TManagedMain& W = Make();
  // An empty list: the header alone.
  W.SaveAs = Temp.Sub("list.csv");
  Action("acExportCSV")->trigger();
  EXPECT_EQ(ReadFile(W.SaveAs), "Number,\"Profile Name\",\"Left Path\",\"Right Path\",\"Scheduled\",\"Next Run\"\n");
  EXPECT_EQ(Presenter.Messages.back(), "0 profiles have been exported.");

  const auto Xml = [&](std::vector<std::string> Names) {
    std::string T = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Profiles>\n";
    for (const std::string& N : Names)
      T += "   <Profile Name=\"" + N + "\">\n      <Paths>\n         <LeftPath>" + Temp.Sub("left") +
           "/</LeftPath>\n         <RightPath>ftp://ann:secret@127.0.0.1/" + N +
           "/</RightPath>\n      </Paths>\n   </Profile>\n";
    return T + "</Profiles>\n";
  };
  WriteFile(Temp.Sub("one.xml"), Xml({"Alpha", "Beta, &quot;B&quot;"}));
  WriteFile(Temp.Sub("two.xml"), Xml({"Gamma"}));
  WriteFile(Temp.Sub("bad.xml"), "<Profiles><Profile");
  W.OpenNames = {Temp.Sub("one.xml"), Temp.Sub("bad.xml"), Temp.Sub("two.xml")};
  Presenter.Answer = TUserAnswer::No;
  Action("acImportProfiles")->trigger();
  EXPECT_EQ(Presenter.Questions.back(), "Import all profiles from 3 files?");
  EXPECT_TRUE(Listed().empty());
  Presenter.Answer = TUserAnswer::Yes;
  Presenter.Messages.clear();
  Action("acImportProfiles")->trigger();
  ASSERT_FALSE(Presenter.Messages.empty());
  EXPECT_EQ(Presenter.Messages.back(), "3 profiles have been imported.");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Alpha", "Beta, \"B\"", "Gamma"}));

  // The table: RFC 4180 cells, display paths without the login.
  Action("acExportCSV")->trigger();
  EXPECT_EQ(Presenter.Messages.back(), "3 profiles have been exported.");
  const std::string Csv = ReadFile(W.SaveAs);
  EXPECT_EQ(Csv.find("secret"), std::string::npos) << Csv;
  EXPECT_NE(Csv.find("\n2,\"Beta, \"\"B\"\"\","), std::string::npos) << Csv;
}

TEST_F(ProfileManagementTest, AskPasswordsAsksOnlyForMissingLoginsAndSavesEach) {
  Add("Stored", "ftp://eve:pw@127.0.0.1/up");
  for (int Profiles = 1; Profiles <= 2; ++Profiles) {
    SCOPED_TRACE(Profiles);
    if (Profiles == 2) {
      ASSERT_EQ(Run({"ADD", "/NEWNAME=Bare", "/LEFT=sftp://127.0.0.1/in/", "/RIGHT=" + Temp.Sub("new") + "/",
                     "LeftToRight"})
                    .Status,
                0);
    }
    TManagedMain& W = Make();
    W.Store()->WriteString("Main", "ProductName", "stale");
    W.AskPasswordsForProfiles();
    EXPECT_EQ(W.LoginDialogs, Profiles - 1);  // only the left side of "Bare" has no login
    // No login changed: saving a profile that gives back what it showed
    // writes nothing.
    EXPECT_EQ(W.Store()->ReadString("Main", "ProductName", ""), "stale");
    EXPECT_TRUE(Presenter.Messages.empty()) << Presenter.Messages.front();
    FlushSettingsFile(false, true);
    Window.reset();
  }
}

TEST_F(ProfileManagementTest, WithoutASettingsStoreImportAndExportOnlySaySo) {
  SetCommandLineArgs({"/opt/corvelle/bin/CorvelleSynchronizer"});
  auto* W = new TManagedMain;
  Window.reset(W);
  ASSERT_EQ(W->Store(), nullptr);
  W->SaveAs = Temp.Sub("never.ini");
  W->OpenNames = {Temp.Sub("never.cfg")};
  for (const char* Name : {"acImportProfiles", "acExportChecked", "acExportSelected"}) {
    SCOPED_TRACE(Name);
    Presenter.Messages.clear();
    Action(Name)->trigger();
    ASSERT_EQ(Presenter.Messages.size(), 1u);
    EXPECT_EQ(Presenter.Messages[0], "This feature is only available when the profiles are stored in an INI file.");
  }
  EXPECT_FALSE(Exists(Temp.Sub("never.ini")));
}

TEST_F(ProfileManagementTest, RightPathsAreExportedWithoutLoginsAndAFailedWriteEndsWith1) {
  Add("Local", Temp.Sub("new"));
  Add("Remote", "ftp://eve:secret-pw@127.0.0.1/up");
  const std::string Out = Temp.Sub("paths.txt");
  TRun R = Run({"/EXPORTRIGHTPATHS=" + Out});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Out), Temp.Sub("new") + "/\nftp://127.0.0.1/up/\n");
  R = Run({"/EXPORTRIGHTPATHS=" + Temp.Sub("no-such-folder/paths.txt")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("cannot write " + Temp.Sub("no-such-folder/paths.txt")), std::string::npos) << R.Err;
}

namespace {

// The window's smaller commands: "Open Folder" hands each local base folder
// of the selected profile to the file manager (a recording xdg-open here),
// never a remote one; "Show Log Folder..." makes the folder first; the
// Window menu shows the pages.
TEST_F(ProfileManagementTest, OpenFolderShowLogFolderAndTheWindowMenu) {
  const std::string Bin = Temp.Sub("bin"), Opened = Temp.Sub("opened");
  ::mkdir(Bin.c_str(), 0755);
  WriteFile(Bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >>" + Opened + "\n");
  ::chmod((Bin + "/xdg-open").c_str(), 0755);
  SavedEnvironment Path{"PATH", "XDG_STATE_HOME"};
  ::setenv("PATH", (Bin + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("XDG_STATE_HOME", Temp.Sub("state").c_str(), 1);
  Add("Local", Temp.Sub("new/docs"));
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Remote", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=ftp://127.0.0.1/up/",
                 "LeftToRight"})
                .Status,
            0);
  TManagedMain& W = Make();
  // What the recording xdg-open wrote so far ("" before its first start).
  const auto Recorded = [&] {
    std::ifstream In(Opened);
    return std::string(std::istreambuf_iterator<char>(In), {});
  };
  const auto OpenedLines = [&](size_t Count) {
    EXPECT_TRUE(guitest::WaitFor([&] {
      const std::string T = Recorded();
      return static_cast<size_t>(std::count(T.begin(), T.end(), '\n')) >= Count;
    }));
    return Recorded();
  };
  W.SelectProfileRow(u"Local");
  Action("mnOpenBothFolders")->trigger();
  // The two file managers start at once: either may write first.
  const std::string Both = OpenedLines(2);
  EXPECT_TRUE(Both == Temp.Sub("left") + "/\n" + Temp.Sub("new/docs") + "/\n" ||
              Both == Temp.Sub("new/docs") + "/\n" + Temp.Sub("left") + "/\n")
      << Both;
  ::unlink(Opened.c_str());
  W.SelectProfileRow(u"Remote");
  Action("mnOpenBothFolders")->trigger();
  Action("mnOpenRightFolder")->trigger();
  EXPECT_EQ(OpenedLines(1), Temp.Sub("left") + "/\n");

  ::unlink(Opened.c_str());
  Action("acShowLogFolder")->trigger();
  const std::string Logs = OpenedLines(1);
  const std::string Want = W.LogFolder.empty() ? GetUserLogFolder() : WideToUtf8(W.LogFolder);
  EXPECT_EQ(Logs, Want + "\n");
  struct stat St {};
  EXPECT_EQ(::stat(Logs.substr(0, Logs.size() - 1).c_str(), &St), 0);
  EXPECT_TRUE(S_ISDIR(St.st_mode));

  W.show();
  Action("GoToScheduler")->trigger();
  EXPECT_TRUE(W.tsScheduler->isVisible());
  Action("Overview")->trigger();
  EXPECT_TRUE(W.tsMultiple()->isVisible());
  Action("acMinimize")->trigger();
  EXPECT_TRUE(guitest::WaitFor([&] { return W.isMinimized(); }));
  Action("acRestore")->trigger();
  EXPECT_TRUE(guitest::WaitFor([&] { return !W.isMinimized(); }));

  // "Auto-Start Vespertask With User Login" makes the login item of the
  // scheduler, and takes it away again.
  const std::string Item = Temp.Sub("config/autostart/Vespertask.desktop");
  QAction* AutoStart = Action("cbAutostart2");
  ASSERT_FALSE(AutoStart->isChecked());
  AutoStart->trigger();
  EXPECT_TRUE(AutoStart->isChecked());
  EXPECT_NE(ReadFile(Item).find("/STARTUP"), std::string::npos) << ReadFile(Item);
  AutoStart->trigger();
  EXPECT_FALSE(Exists(Item));

  // "Run as root user..." asks first; the answer Yes restarts the program
  // through pkexec (a recording one here), unless it runs as root already.
  WriteFile(Bin + "/pkexec", "#!/bin/sh\nprintf '%s\\n' \"$*\" >" + Temp.Sub("pkexec") + "\n");
  ::chmod((Bin + "/pkexec").c_str(), 0755);
  Presenter.Questions.clear();
  Presenter.Answer = TUserAnswer::Yes;
  Action("mnRunningAsRoot")->trigger();
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_NE(Presenter.Questions[0].find("Would you like to run this program as root?"), std::string::npos);
  if (::geteuid() == 0) {
    EXPECT_FALSE(Exists(Temp.Sub("pkexec")));
    EXPECT_TRUE(Action("mnRunningAsRoot")->isChecked());
  } else {
    EXPECT_TRUE(guitest::WaitFor([&] { return Exists(Temp.Sub("pkexec")); }));
    EXPECT_EQ(ReadFile(Temp.Sub("pkexec")).rfind("env ", 0), 0u) << ReadFile(Temp.Sub("pkexec"));
    EXPECT_FALSE(W.isVisible()) << "the window closes for the restarted program";
  }
}

}  // namespace
