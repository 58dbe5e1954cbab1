// The import dialog's refusals and confirmations, and the log files list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QAbstractButton>
#include <QDir>

#include <memory>
#include <string>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/main/SyncJob.h"
#include "gui/profile/TarvGet2Inputs.h"
#include "gui/profile/TarvImportProfiles.h"
#include "gui/profile/TarvLogFiles.h"
#include "gui/profile/TarvMultiEditTool.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/RecordingPresenter.h"

namespace {

using testsupport::WriteFile;

// Tests the import dialog, the log list, the two-value prompt, the mass-edit tool, folder pruning
// and the reminders without a user. A recording presenter stands in for message boxes: it gives
// the preset Answer and keeps each question and message for the checks. Tests call handlers such
// as btOKClick directly or click the real widgets, then look at the widgets, the window's fields
// or a profile read back from the store. Modal dialogs block their caller, so the code that
// answers them has to be registered before the call that opens them. Program-wide state changed by
// a test is put back before it ends.
class ProfileDialogsTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    // Installed before Make(), so that a question asked from there on reaches the presenter and
    // not a real box.
    SetUserPresenter(&Presenter);
    Make();
  }
  void TearDown() override {
    // The presenter is a member of the fixture while the program keeps only a pointer to it, so
    // the pointer is cleared before the fixture is destroyed.
    SetUserPresenter(nullptr);
    MainWindowFixture::TearDown();
  }
  std::unique_ptr<TFImportProfiles> Import() {
    // The callback captures this: the dialog must not outlive the fixture, which the tests ensure
    // by holding it in a local.
    return std::make_unique<TFImportProfiles>([this](const WideString& Name) {
      std::unique_ptr<tProfile> P = Window->NewProfileObject();
      P->Name = Name;
      return P;
    });
  }
  // Reads through a new profile object, so the answer comes from the store and not from an object
  // the dialog has filled.
  bool Stored(const std::string& Name) {
    std::unique_ptr<tProfile> P = Window->NewProfileObject();
    P->Name = Utf8ToWide(Name);
    return P->ReadFromReg(false);
  }
  TRecordingPresenter Presenter;
};

// One profile with a path and a command: the path shows that the rest of the profile still arrives
// when the command is dropped.
const char* const kXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Profiles>\n"
    "   <Profile Name=\"Cmd\">\n      <Paths>\n         <LeftPath>/tmp/l/</LeftPath>\n      </Paths>\n"
    "      <Commands>\n         <ExecuteBefore>touch /tmp/x</ExecuteBefore>\n      </Commands>\n"
    "   </Profile>\n</Profiles>\n";

}  // namespace

TEST_F(ProfileDialogsTest, ImportRefusesMissingHeadersAndBadXml) {
  auto D = Import();
  // Listed, but without a "Name" row nothing can be imported.
  WriteFile(Temp.Sub("nohead.csv"), "Docs,/a/,/b/\nOther,/c/,/d/\n");
  ASSERT_TRUE(D->LoadImportFile(Utf8ToWide(Temp.Sub("nohead.csv"))));
  EXPECT_EQ(D->CLB->count(), 2);
  D->btAllClick();
  EXPECT_FALSE(D->btOKClick(false));
  // Has to be an ASSERT, since back() on an empty vector is undefined.
  ASSERT_FALSE(Presenter.Messages.empty());
  EXPECT_EQ(Presenter.Messages.back(), "No column headers found in CSV file");
  EXPECT_EQ(D->ImportedTotal, 0);
  EXPECT_FALSE(Stored("Docs"));

  WriteFile(Temp.Sub("bad.xml"), "<Profiles><Profile Name=\"x\"></Profiles>");
  // Profile is never closed, so the file is not well-formed. The same dialog still lists the two
  // CSV rows at this point, and the failed load must clear them.
  EXPECT_FALSE(D->LoadImportFile(Utf8ToWide(Temp.Sub("bad.xml"))));
  EXPECT_EQ(D->CLB->count(), 0);
  EXPECT_EQ(Presenter.Messages.back().rfind("XML error in " + Temp.Sub("bad.xml") + ", line 1: ", 0), 0u)
      << Presenter.Messages.back();
}

TEST_F(ProfileDialogsTest, ImportNamesWhatItReplacesAndWhatRunsCommands) {
  WriteFile(Temp.Sub("cmd.xml"), kXml);
  auto D = Import();
  ASSERT_TRUE(D->LoadImportFile(Utf8ToWide(Temp.Sub("cmd.xml"))));
  D->btAllClick();
  // A new profile that brings a command: named; No drops the command.
  Presenter.Answer = TUserAnswer::No;
  // True in spite of the No: that answer concerns only the command, and the profile itself is
  // stored.
  ASSERT_TRUE(D->btOKClick(true));
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_NE(Presenter.Questions[0].find("\nCmd"), std::string::npos) << Presenter.Questions[0];
  EXPECT_EQ(Presenter.Messages.back(), "1 profiles have been imported.");
  std::unique_ptr<tProfile> P = Window->NewProfileObject();
  P->Name = u"Cmd";
  ASSERT_TRUE(P->ReadFromReg(false));
  EXPECT_EQ(WideToUtf8(P->LeftPath), "/tmp/l/");
  EXPECT_TRUE(P->ExecuteBefore.empty());

  // Now it exists: replacing it is asked first, and No stores nothing.
  Presenter.Questions.clear();
  ASSERT_TRUE(D->LoadImportFile(Utf8ToWide(Temp.Sub("cmd.xml"))));
  D->btAllClick();
  // The presenter still answers No, but this time the question is about replacing, so the whole
  // import is refused and the result is false.
  EXPECT_FALSE(D->btOKClick(true));
  ASSERT_FALSE(Presenter.Questions.empty());
  EXPECT_EQ(Presenter.Questions[0], "Replace 1 existing profile?");

  // Text from elsewhere never brings a command.
  EXPECT_EQ(D->ImportAllFromXML(kXml), 1);
  // The import from text counted one profile although Cmd already existed and the presenter would
  // still have answered No.
  ASSERT_TRUE(P->ReadFromReg(false));
  EXPECT_TRUE(P->ExecuteBefore.empty());
}

TEST_F(ProfileDialogsTest, LogListFallsBackToEveryLogNewestFirst) {
  const std::string Logs = Temp.Sub("logs");
  ::mkdir(Logs.c_str(), 0755);
  // Written from oldest to newest, so the dates in the names and the order of writing agree.
  // notes.txt is there to be left out of every expected list.
  for (const char* N : {"Docs - 2026-01-01.log", "Docs - 2026-01-02.log", "Other - 2026-01-03.log", "notes.txt"})
    WriteFile(Logs + "/" + N, "x\n");
  // The log folder is a program-wide setting; it is put back at the end of the test.
  const std::string Saved = ProgramLogFolder();
  SetProgramLogFolder(Logs);
  auto Listed = [](TFProtokolle& D) {
    std::vector<std::string> Out;
    for (int I = 0; I < D.lBox->count(); ++I) Out.push_back(D.lBox->item(I)->text().toStdString());
    return Out;
  };
  struct TCase {
    const char* Profile;
    std::vector<std::string> Expected;
  };
  // Docs has two logs of its own and gets only those. Nobody has none, so the list falls back to
  // all three, just as for an empty name.
  const TCase Cases[] = {
      {"Docs", {"Docs - 2026-01-02.log", "Docs - 2026-01-01.log"}},
      {"Nobody", {"Other - 2026-01-03.log", "Docs - 2026-01-02.log", "Docs - 2026-01-01.log"}},
      {"", {"Other - 2026-01-03.log", "Docs - 2026-01-02.log", "Docs - 2026-01-01.log"}},
  };
  for (const TCase& C : Cases) {
    TFProtokolle D;
    D.ProfileName = Utf8ToWide(C.Profile);
    // Fills the list without showing the dialog; a new dialog for each case keeps rows from
    // carrying over.
    D.FormShow();
    EXPECT_EQ(Listed(D), C.Expected) << C.Profile;
    EXPECT_TRUE(D.btShow->isEnabled());
  }
  // Show opens the selected log from the folder.
  TFProtokolle D;
  D.ProfileName = u"Docs";
  std::vector<std::string> Opened;
  // Opener is static and this lambda refers to the local Opened, so it must be reset before the
  // test returns.
  TFProtokolle::Opener = [&](const WideString& Path) { Opened.push_back(WideToUtf8(Path)); };
  D.show();
  // Row 0 is the newest log of Docs, the one of 2026-01-02.
  D.lBox->setCurrentRow(0);
  D.btShow->click();
  TFProtokolle::Opener = nullptr;
  EXPECT_EQ(Opened, std::vector<std::string>{Logs + "/Docs - 2026-01-02.log"});
  // Pictures are saved only when a folder for them is set.
  if (!guitest::SaveGrabsFolder.empty()) {
    QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
    D.grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/FProtokolle.png"));
  }
  D.close();

  // A missing folder: two explanatory lines, nothing to show.
  SetProgramLogFolder(Temp.Sub("missing"));
  TFProtokolle Empty;
  Empty.FormShow();
  ASSERT_EQ(Empty.lBox->count(), 2);
  EXPECT_EQ(Empty.lBox->item(1)->text().toStdString(),
            "Please make sure that the program has write access to the log folder.");
  EXPECT_FALSE(Empty.btShow->isEnabled());
  SetProgramLogFolder(Saved);
}

namespace {

// Runs AskFor2Inputs with Prompt; when the dialog shows, records what its
// drop-downs offer, types A and B, and presses OK (or Cancel).
struct TTwoInputs {
  // Telltale start values: an empty First after Cancel shows that the call cleared it, and "kept"
  // in Second shows that it was not written.
  std::string First = "untouched", Second = "kept";
  bool Check = false, Answered = false;
  std::vector<std::string> Offered1, Offered2;
  bool CheckVisible = false;
};

TTwoInputs AskTwo(const std::string& Prompt, const std::string& A, const std::string& B, bool Ok,
                  const std::string& CheckCaption = "") {
  TTwoInputs R;
  // Registered first because AskFor2Inputs returns only once the dialog is closed, which the click
  // at the end of this handler does. The offers are read before anything is typed, so they hold
  // earlier answers only.
  guitest::WhenModalShown([&](QWidget* W) {
    auto* F = qobject_cast<TfGet2Inputs*>(W);
    ASSERT_NE(F, nullptr);
    for (int I = 0; I < F->edEdit->count(); ++I) R.Offered1.push_back(F->edEdit->itemText(I).toStdString());
    for (int I = 0; I < F->edEdit2->count(); ++I) R.Offered2.push_back(F->edEdit2->itemText(I).toStdString());
    // isVisibleTo asks whether the box would show whenever F does, regardless of whether F is on
    // screen yet.
    R.CheckVisible = F->cbCheckBox->isVisibleTo(F);
    if (!guitest::SaveGrabsFolder.empty()) {
      QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
      F->grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/fGet2Inputs.png"));
    }
    F->edEdit->setEditText(QString::fromStdString(A));
    F->edEdit2->setEditText(QString::fromStdString(B));
    (Ok ? F->OK : F->Abbrechen)->click();
  });
  R.Answered = AskFor2Inputs(R.First, "Replace Paths in Profiles", Prompt, "Replace with:", 200, 200, R.Second,
                             "initial", "", "A note.", CheckCaption, &R.Check);
  return R;
}

}  // namespace

TEST_F(ProfileDialogsTest, TwoValueInputOffersEarlierAnswersOfTheSamePrompt) {
  // Starts with no history in memory, so the first dialog has nothing to offer.
  ForgetTwoInputHistory();
  TTwoInputs R = AskTwo("Find:", "/old/", "/new/", true, "Case sensitive");
  EXPECT_TRUE(R.Answered);
  EXPECT_EQ(R.First, "/old/");
  EXPECT_EQ(R.Second, "/new/");
  EXPECT_TRUE(R.Check);  // the box starts checked
  EXPECT_TRUE(R.CheckVisible);
  EXPECT_TRUE(R.Offered1.empty());
  // The same pair again adds no second entry.
  R = AskTwo("Find:", "/old/", "/new/", true);
  // The offers were read before this second answer was stored; that the pair is not doubled shows
  // in the next dialog, which still offers a single "/old/".
  EXPECT_EQ(R.Offered1, std::vector<std::string>{"/old/"});
  EXPECT_EQ(R.Offered2, std::vector<std::string>{"/new/"});
  EXPECT_FALSE(R.CheckVisible);
  ForgetTwoInputHistory();  // read back from the settings store
  R = AskTwo("Find:", "/x/", "/y/", true);
  EXPECT_EQ(R.Offered1, std::vector<std::string>{"/old/"});
  // A first prompt of another length offers none of them.
  R = AskTwo("Search for:", "", "", true);
  EXPECT_TRUE(R.Offered1.empty());
  // Cancel: the first value comes back empty, the second keeps its value.
  R = AskTwo("Find:", "typed", "typed", false);
  EXPECT_FALSE(R.Answered);
  EXPECT_EQ(R.First, "");
  EXPECT_EQ(R.Second, "kept");
  EXPECT_FALSE(R.Check);
  R = AskTwo("Find:", "", "", true);
  // Accepted answers in the order they were first given. The cancelled "typed" was not remembered,
  // and the empty answers to the other prompt do not appear here.
  EXPECT_EQ(R.Offered1, (std::vector<std::string>{"/old/", "/x/"}));
}

TEST_F(ProfileDialogsTest, MassEditCredentialBoxesNeedConfirmedValues) {
  TFMultiEditTool D;
  struct TCase {
    bool Confirm;
    const char16_t *User, *Password;
    bool Checked;
  };
  // Values from a refused dialog do not count, nor does a confirmed but empty user; a user without
  // a password is enough.
  const TCase Cases[] = {{false, u"bob", u"pw", false}, {true, u"", u"", false}, {true, u"bob", u"", true}};
  for (const TCase& C : Cases) {
    WideString Caption;
    // Takes the place of the credentials dialog. It fills in the values even when it reports a
    // refusal, so the tool has to go by the returned bool.
    D.AskCredentials = [&](WideString& User, WideString& Password, const WideString& Cap) {
      Caption = Cap;
      User = C.User;
      Password = C.Password;
      return C.Confirm;
    };
    // Unchecked first, so that the click always switches the box on and any unchecking seen
    // afterwards is the tool's own.
    D.cbChangeCredLeft->setChecked(false);
    D.cbChangeCredLeft->click();
    EXPECT_EQ(D.cbChangeCredLeft->isChecked(), C.Checked) << WideToUtf8(C.User);
    EXPECT_EQ(D.cbMatchUsername->isEnabled(), C.Checked);
    // Caption starts empty in each round, so this also proves that the credentials were asked for.
    EXPECT_EQ(WideToUtf8(Caption), "   Change Left User Credentials:");
  }
  // The last case is the accepted one, so its user is what the tool still holds.
  EXPECT_EQ(WideToUtf8(D.LeftUser), "bob");
  EXPECT_EQ(D.cbDetectMoved->checkState(), Qt::PartiallyChecked);
  D.show();
  EXPECT_EQ(D.ElPageControl1->currentWidget(), D.ElTabSheet4);
  if (!guitest::SaveGrabsFolder.empty()) D.grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/FMultiEditTool.png"));
  D.close();
}

TEST_F(ProfileDialogsTest, WatchedFoldersRestartAndReminder) {
  struct TCase {
    std::vector<WideString> In, Out;
    bool Separate;
  };
  // A folder below another listed one is dropped, whichever comes first: Docs/Work and Docs/Old
  // both give way to Docs. A duplicate is kept once, and Music stays because nothing listed
  // contains it. With separate monitors forced, the list ends up empty.
  const TCase Cases[] = {
      {{u"/u/a/Docs", u"/u/a/Docs/Work"}, {u"/u/a/Docs"}, false},
      {{u"/u/a/Docs/Work", u"/u/a/Docs", u"/u/a/Docs/Old"}, {u"/u/a/Docs"}, false},
      {{u"/u/a/Docs", u"/u/a/Music", u"/u/a/Docs"}, {u"/u/a/Docs", u"/u/a/Music"}, false},
      {{u"/u/a/Docs", u"/u/a/Music"}, {}, true},
  };
  for (const TCase& C : Cases) {
    GlobalProgramSettings.ForceSeparateMonitors = C.Separate;
    Window->MonitoredPaths = C.In;
    Window->PruneMonitoredPaths();
    EXPECT_EQ(Window->MonitoredPaths, C.Out) << WideToUtf8(C.In[0]);
  }
  GlobalProgramSettings.ForceSeparateMonitors = false;

  EXPECT_FALSE(Window->IsRecentAutoRestart());  // no key
  for (const auto& [SecondsAgo, Recent] : {std::pair{10, true}, std::pair{30, false}, std::pair{-5, true}}) {
    // The stored time counts in days, hence the division by 86400. to_string keeps six decimals,
    // about 0.09 seconds, which is fine enough to tell 10 seconds from 30. A time 5 seconds ahead
    // still counts as recent.
    WriteSettingsText("LastAutoRestart", std::to_string(NowLocal() - SecondsAgo / 86400.0), "Main");
    EXPECT_EQ(Window->IsRecentAutoRestart(), Recent) << SecondsAgo;
  }
  // Text that is not a number counts as no recent restart.
  WriteSettingsText("LastAutoRestart", "soon", "Main");
  EXPECT_FALSE(Window->IsRecentAutoRestart());

  // No: never again, whatever the flags.
  Window->SyntheticStatus = 0;
  Presenter.Answer = TUserAnswer::No;
  Window->ShowIntegrityReminder(true, false);
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_EQ(Presenter.Questions[0].rfind("Apparently you have been using the Synthetic Backup", 0), 0u);
  // No is stored as 3, which is why the next call asks nothing even with both flags set.
  EXPECT_EQ(ReadSettingsText("SyntheticStatus", "Main"), "3");
  Window->ShowIntegrityReminder(true, true);
  EXPECT_EQ(Presenter.Questions.size(), 1u);
  // Yes: asked again only a day later.
  Window->SyntheticStatus = 0;
  Presenter.Answer = TUserAnswer::Yes;
  Window->ShowIntegrityReminder(true, true);
  ASSERT_EQ(Presenter.Questions.size(), 2u);
  // The second flag adds this paragraph to the question.
  EXPECT_NE(Presenter.Questions[1].find("In addition, data created with Synthetic Backup"), std::string::npos);
  Window->ShowIntegrityReminder(false, true);
  EXPECT_EQ(Presenter.Questions.size(), 2u);
  // Yes leaves a value above 3, so it cannot be mistaken for the stored No.
  EXPECT_GT(Window->SyntheticStatus, 3);
}

TEST_F(ProfileDialogsTest, LogsButtonsOpenTheLogList) {
  // The overview's Logs button and the editor's "Show Log Files..." both
  // open the "Log Files" dialog.
  for (const char* Button : {"btShowLogs", "editor"}) {
    bool Shown = false;
    // Set before the click, which may not return until the dialog is closed. The handler closes
    // whatever dialog appears, so a wrong one fails the check instead of hanging the test.
    guitest::WhenModalShown([&](QWidget* W) {
      Shown = qobject_cast<TFProtokolle*>(W) != nullptr && W->windowTitle() == "Log Files";
      W->close();
    });
    // Both buttons have the same object name; the object searched from decides which one is found.
    QAbstractButton* B = std::string(Button) == "editor"
                             ? Window->FJob().findChild<QAbstractButton*>(QStringLiteral("btShowLogs"))
                             : Window->findChild<QAbstractButton*>(QStringLiteral("btShowLogs"));
    ASSERT_NE(B, nullptr) << Button;
    B->click();
    // Waits, in case the dialog appears only after click() has returned; Shown must stay alive
    // until then.
    EXPECT_TRUE(guitest::WaitFor([&] { return Shown; })) << Button;
  }
}
