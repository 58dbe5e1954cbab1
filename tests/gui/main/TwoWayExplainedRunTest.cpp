// A two-way run with the default rules (deletions ignored, the newer version
// wins a conflict), offscreen, as a user starts it: the preview shows the
// ignored deletion and the conflict with both versions, its header counts
// the plan under every display filter, the results window says where the
// replaced version went, and one file is asked about once per run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/Choice.h"
#include "gui/CopyingStatus.h"
#include "gui/QtMainThread.h"
#include "gui/SyncConflictPrompt.h"
#include "gui/SyncStatus.h"
#include "gui/main/SyncMain.h"
#include "gui/preview/PreviewCells.h"
#include "gui/preview/PreviewModel.h"
#include "gui/settings/InfoChoice.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

bool TwoWayHas(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// Every regular file below Folder whose text holds Part, and how often.
int TwoWayCountInFiles(const std::string& Folder, const std::string& Part) {
  int Count = 0;
  std::error_code Ec;
  for (auto It = std::filesystem::recursive_directory_iterator(Folder, Ec);
       !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec)) {
    if (!It->is_regular_file() || It->path().extension() != ".log") continue;
    const std::string Text = ReadFile(It->path().string());
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Count;
  }
  return Count;
}

class TwoWayExplainedRunTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ::setenv("XDG_DATA_HOME", Temp.Sub("data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", Temp.Sub("state").c_str(), 1);
    InstallQtMainLoop(&Loop, nullptr);
    SetUserPresenter(&Presenter);
    TFSyncStatus::ShownObserver = [](TFSyncStatus& Preview) { QTest::mouseClick(Preview.btStart, Qt::LeftButton); };
  }
  void TearDown() override {
    TFSyncStatus::ShownObserver = nullptr;
    guitest::StopPendingPolls();
    MainWindowFixture::TearDown();
    SetUserPresenter(nullptr);
    UninstallQtMainLoop();
  }
  // A stored two-way profile "Docs" with the defaults' rules changed by
  // Change, its first run done (both sides recorded), shown as the
  // overview's one row.
  TFSyncMain& MakeProfile(const std::vector<std::string>& Files, const std::function<void(tProfile&)>& Change = {}) {
    TFSyncMain& W = Make();
    const std::string L = Temp.Sub("left"), R = Temp.Sub("right");
    ::mkdir(L.c_str(), 0755);
    ::mkdir(R.c_str(), 0755);
    for (const std::string& F : Files) programtest::WriteDated(L + "/" + F, "first " + F, T0);
    tProfile P(nullptr, u"Docs");
    P.LeftPath = Utf8ToWide(L + "/");
    P.RightPath = Utf8ToWide(R + "/");
    P.LeftToRight = P.RightToLeft = P.Lodestate = true;
    if (Change) Change(P);
    P.SaveToReg();
    W.ProfileNames = {u"Docs"};
    W.clbMultiple = new QTreeWidget(&W);
    auto* Row = new QTreeWidgetItem(W.clbMultiple);
    Row->setText(0, QStringLiteral("Docs"));
    Row->setData(0, Qt::UserRole, 0);
    W.show();
    EXPECT_TRUE(guitest::WaitFor([&] { return W.isVisible(); }));
    Row->setSelected(true);
    guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
    Run(W);
    for (const std::string& F : Files) EXPECT_EQ(ReadFile(R + "/" + F), "first " + F);
    return W;
  }
  void Run(TFSyncMain& W) {
    QAction* A = W.findChild<QAction*>(QStringLiteral("acRunSelectedProfile"));
    ASSERT_NE(A, nullptr);
    A->trigger();
  }
  std::string Stored() { return ReadSettingsString("rep_" + EncodeIniKey(u"Docs"), "Reports"); }
  // After the first run of gone.txt, both.txt and edit.txt: gone.txt deleted
  // on the right, both.txt edited on both sides (the right later), edit.txt
  // edited on the right and new.txt new there.
  void PlantTheChanges() {
    const std::string L = Temp.Sub("left"), R = Temp.Sub("right");
    ASSERT_EQ(::unlink((R + "/gone.txt").c_str()), 0);
    programtest::WriteDated(L + "/both.txt", "both, the left edit", T0 + 100);
    programtest::WriteDated(R + "/both.txt", "both, the right edit, later", T0 + 200);
    programtest::WriteDated(R + "/edit.txt", "edit, on the right", T0 + 100);
    programtest::WriteDated(R + "/new.txt", "new on the right", T0 + 100);
  }
  // Answers the run's windows as they come: a question with the choice
  // Choice (its texts added to Asked), the conflict prompt with "Copy Right
  // to Left" (added to Asked), the results window with OK (its outcome line
  // and notes kept in Result); any other window is closed. The caller stops
  // the returned poll.
  QTimer* AnswerModals(TFSyncMain& W, const char* Choice, std::vector<std::string>& Asked, std::string& Result) {
    auto* Poll = new QTimer(&W);
    QObject::connect(Poll, &QTimer::timeout, &W, [Choice, &Asked, &Result] {
      QWidget* Modal = QApplication::activeModalWidget();
      if (auto* Q = qobject_cast<TFInfoChoice*>(Modal)) {
        std::string Text;
        for (QLabel* Label : Q->findChildren<QLabel*>()) Text += Label->text().toStdString() + " ";
        Asked.push_back(Text);
        for (QRadioButton* B : Q->ChoiceButtons())
          if (B->text() == QString::fromLatin1(Choice)) B->setChecked(true);
        QTest::mouseClick(Q->btOK, Qt::LeftButton);
      } else if (auto* P = qobject_cast<TFConflictPrompt*>(Modal)) {
        Asked.push_back("conflict prompt: " + P->memFiles->toPlainText().toStdString());
        QTest::mouseClick(P->btCopyR2L, Qt::LeftButton);
      } else if (auto* C = qobject_cast<TFChoice*>(Modal)) {
        Asked.push_back("choice: " + C->lbMessage->text().toStdString());
        C->btOK->click();
      } else if (auto* R = qobject_cast<TFCopyingResult*>(Modal)) {
        Result = R->Label3->text().toStdString() + " | " + R->lbNotes->text().toStdString();
        QTest::mouseClick(R->btOK, Qt::LeftButton);
      } else if (Modal != nullptr) {
        Modal->close();
      }
    });
    Poll->start(10);
    return Poll;
  }
  static constexpr time_t T0 = 1700000000;
  QtMainThread Loop;
  RecordingPresenter Presenter{true};
};

// The counts of the header, the rows shown, the action texts and tooltips.
struct TwoWayPreviewLook {
  std::string ToLeft, ToRight, DeleteL, DeleteR, NotCarried;
  int Shown = 0;
};

TwoWayPreviewLook TwoWayLook(TFSyncStatus& P) {
  TwoWayPreviewLook L;
  L.ToLeft = P.lbRightToLeft->text().toStdString();
  L.ToRight = P.lbLeftToRight->text().toStdString();
  L.DeleteL = P.lbDeleteL->text().toStdString();
  L.DeleteR = P.lbDeleteR->text().toStdString();
  L.NotCarried = P.lbNotCarried->isHidden() ? "" : P.lbNotCarried->text().toStdString();
  L.Shown = static_cast<int>(P.Tree->Nodes().size());
  return L;
}

// Deleted on the right, edited on both sides (the right later), edited on
// the right only and new on the right: the preview shows every row with its
// reason, its header counts the plan whatever the filter shows, and Start
// (under "One Side", which hides two planned copies) carries the whole plan.
// The results window and the stored result name the ignored deletion and
// where the replaced left version went; the run log lists the deletion once.
TEST_F(TwoWayExplainedRunTest, ThePreviewAndTheResultSayWhatATwoWayRunDoesAndWhy) {
  TFSyncMain& W = MakeProfile({"gone.txt", "both.txt", "edit.txt"});
  const std::string L = Temp.Sub("left"), R = Temp.Sub("right");
  PlantTheChanges();

  std::string GoneAction, BothAction, BothTip, WhyConflict;
  std::vector<std::pair<std::string, TwoWayPreviewLook>> Looks;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& P) {
    TPreviewModel& M = *P.Tree->Model();
    const TPreviewNode Gone = P.Tree->Find(QStringLiteral("gone.txt"));
    const TPreviewNode Both = P.Tree->Find(QStringLiteral("both.txt"));
    if (Gone != kNoPreviewNode) GoneAction = P.Tree->Text(Gone, pcAction).toStdString();
    if (Both != kNoPreviewNode) {
      BothAction = P.Tree->Text(Both, pcAction).toStdString();
      BothTip = M.data(M.IndexOf(Both, pcName), Qt::ToolTipRole).toString().toStdString();
      P.Tree->SetCurrentNode(Both);
      P.WhyConflict1Click();
      if (!Presenter.Messages.empty()) WhyConflict = Presenter.Messages.back();
    }
    Looks.push_back({"default", TwoWayLook(P)});
    guitest::SaveGrab(P, "143-preview");  // with --save-grabs
    struct Filter {
      const char* Name;
      TElRadioGroup* Group;
      int Index;
    };
    for (const Filter& F : {Filter{"show all", P.rgState, 0}, Filter{"R to L", P.rgState, 3},
                            Filter{"L to R", P.rgState, 2}, Filter{"affected", P.rgState, 1},
                            Filter{"both sides", P.rgExistence, 2}, Filter{"one side", P.rgExistence, 1}}) {
      F.Group->SetItemIndex(F.Index);
      Looks.push_back({F.Name, TwoWayLook(P)});
    }
    QTest::mouseClick(P.btStart, Qt::LeftButton);
  };
  std::string Outcome, Notes;
  bool NotesShown = false;
  guitest::WhenDialogShown<TFCopyingResult>([&](TFCopyingResult& Result) {
    Outcome = Result.Label3->text().toStdString();
    Notes = Result.lbNotes->text().toStdString();
    NotesShown = !Result.lbNotes->isHidden();
    guitest::SaveGrab(Result, "143-result");
    QTest::mouseClick(Result.btOK, Qt::LeftButton);
  });
  Run(W);

  EXPECT_EQ(GoneAction, "deleted on the right; kept on the left by the profile's rule");
  EXPECT_EQ(BothAction, "CONFLICT (newer wins) <<");
  for (const std::string* Text : {&BothTip, &WhyConflict}) {
    EXPECT_TRUE(TwoWayHas(*Text, "CONFLICT (newer wins)") && TwoWayHas(*Text, "Left:") &&
                TwoWayHas(*Text, "Right:") && TwoWayHas(*Text, "goes to the trash"))
        << *Text;
  }
  ASSERT_EQ(Looks.size(), 7u);
  for (const auto& [Name, Look] : Looks) {
    SCOPED_TRACE(Name);
    // The plan: both.txt, edit.txt and new.txt to the left; nothing else.
    EXPECT_EQ(Look.ToLeft.substr(0, 2), "3 ") << Look.ToLeft;
    EXPECT_EQ(Look.ToRight, "0");
    EXPECT_EQ(Look.DeleteL + Look.DeleteR, "00");
    EXPECT_EQ(Look.NotCarried, "1 deletion not carried (rule: ignore)");
  }
  // The filters change the rows shown: "One Side" hides the two files on
  // both sides, "Both Sides" the two on one side.
  EXPECT_EQ(Looks[0].second.Shown, 4);
  EXPECT_EQ(Looks[5].second.Shown, 2);
  EXPECT_EQ(Looks[6].second.Shown, 2);

  // Start under "One Side" carried the whole plan out.
  EXPECT_EQ(ReadFile(L + "/edit.txt"), "edit, on the right");
  EXPECT_EQ(ReadFile(L + "/new.txt"), "new on the right");
  EXPECT_EQ(ReadFile(L + "/both.txt"), "both, the right edit, later");
  EXPECT_EQ(ReadFile(L + "/gone.txt"), "first gone.txt");
  struct stat St;
  EXPECT_NE(::stat((R + "/gone.txt").c_str(), &St), 0);

  // The sides stay different where the rule kept the deletion: the
  // headline is the run's result, not a plain success.
  EXPECT_EQ(Outcome, "     " + Stored());
  EXPECT_TRUE(NotesShown);
  EXPECT_TRUE(TwoWayHas(Notes, "1 deletion not carried (rule: ignore)")) << Notes;
  const std::string Kept = "the replaced left version is in the trash:\n    ";
  const size_t At = Notes.find(Kept);
  ASSERT_NE(At, std::string::npos) << Notes;
  EXPECT_TRUE(TwoWayHas(Notes, "CONFLICT: /both.txt was changed on both sides")) << Notes;
  const size_t From = At + Kept.size();
  const std::string TrashPath = Notes.substr(From, Notes.find('\n', From) - From);
  EXPECT_EQ(ReadFile(TrashPath), "both, the left edit") << TrashPath;
  EXPECT_TRUE(TwoWayHas(Stored(), "1 deletion not carried (rule: ignore)")) << Stored();
  EXPECT_EQ(TwoWayCountInFiles(Temp.Sub("state"), "Deletion not carried (rule: ignore): /gone.txt"), 1);

  // The next run shows the same deletion again and logs it once more.
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& P) {
    Looks.push_back({"second run", TwoWayLook(P)});
    QTest::mouseClick(P.btStart, Qt::LeftButton);
  };
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  Run(W);
  EXPECT_EQ(Looks.back().second.NotCarried, "1 deletion not carried (rule: ignore)");
  EXPECT_EQ(TwoWayCountInFiles(Temp.Sub("state"), "Deletion not carried (rule: ignore): /gone.txt"), 2);
}

// The views one after another, an empty one among them, and back: each
// view shows the plan's rows of its kind (an empty view never leaves the
// next one empty), and the header counts the same plan in every view.
TEST_F(TwoWayExplainedRunTest, EveryViewShowsThePlansRowsOfItsKindAfterAnEmptyView) {
  TFSyncMain& W = MakeProfile({"gone.txt", "both.txt", "edit.txt", "same.txt"});
  const std::string L = Temp.Sub("left"), R = Temp.Sub("right");
  PlantTheChanges();
  // The plan: on one side gone.txt (a deletion not carried) and new.txt (a
  // copy); on both sides both.txt (a conflict), edit.txt (a copy) and
  // same.txt (unaffected).
  struct View {
    const char* Name;
    int State, Existence;
    int Want;
  };
  const std::vector<View> Views = {
      {"Unaffected + One Side", 4, 1, 0}, {"Affected + One Side", 1, 1, 2}, {"Show All + One Side", 0, 1, 2},
      {"Show All + Both Sides", 0, 2, 3}, {"Affected + Both Sides", 1, 2, 2}, {"Unaffected + Both Sides", 4, 2, 1},
      {"Unaffected + One Side again", 4, 1, 0}, {"Show All + Show All", 0, 0, 5}, {"Affected + Show All", 1, 0, 4},
  };
  std::vector<std::pair<std::string, TwoWayPreviewLook>> Looks;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& P) {
    for (const View& V : Views) {
      P.rgState->SetItemIndex(V.State);
      P.rgExistence->SetItemIndex(V.Existence);
      Looks.push_back({V.Name, TwoWayLook(P)});
      if (std::string(V.Name) == "Affected + One Side") guitest::SaveGrab(P, "157-preview-after-empty");
    }
    QTest::mouseClick(P.btStart, Qt::LeftButton);
  };
  guitest::WhenDialogShown<TFCopyingResult>([](TFCopyingResult& Result) {
    QTest::mouseClick(Result.btOK, Qt::LeftButton);
  });
  Run(W);
  ASSERT_EQ(Looks.size(), Views.size());
  for (size_t I = 0; I < Views.size(); ++I) {
    SCOPED_TRACE(Views[I].Name);
    const TwoWayPreviewLook& Look = Looks[I].second;
    EXPECT_EQ(Look.Shown, Views[I].Want);
    EXPECT_EQ(Look.ToLeft.substr(0, 2), "3 ") << Look.ToLeft;
    EXPECT_EQ(Look.ToRight, "0");
    EXPECT_EQ(Look.NotCarried, "1 deletion not carried (rule: ignore)");
  }
  EXPECT_EQ(ReadFile(L + "/new.txt"), "new on the right");
  EXPECT_EQ(ReadFile(L + "/edit.txt"), "edit, on the right");
}

// The result part of the newest run log's name ("<log> - <result>.log").
std::string NewestLogResult(const std::string& Folder) {
  std::filesystem::file_time_type Newest{};
  std::string Name;
  std::error_code Ec;
  for (auto It = std::filesystem::recursive_directory_iterator(Folder, Ec);
       !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec)) {
    if (!It->is_regular_file() || It->path().extension() != ".log") continue;
    if (Name.empty() || It->last_write_time() >= Newest) {
      Newest = It->last_write_time();
      Name = It->path().stem().string();
    }
  }
  // "<profile> - <date and time> - <result>"
  const size_t Dash = Name.rfind(" - ");
  return Dash == std::string::npos ? std::string() : Name.substr(Dash + 3);
}

// A conflict the profile leaves to its user, then a run with all done: the
// results window's headline is the result the run's log is named after
// (success only when that result says so).
TEST_F(TwoWayExplainedRunTest, TheResultsHeadlineAndTheLogsNameAgree) {
  TFSyncMain& W = MakeProfile({"both.txt", "edit.txt"}, [](tProfile& P) {
    P.DateConflictAction = TDCActions::dcaNothing;
  });
  const std::string L = Temp.Sub("left"), R = Temp.Sub("right");
  struct Step {
    const char* Name;
    std::function<void()> Change;
    const char* WantInResult;  // nullptr: the run did all it planned
  };
  const std::vector<Step> Steps = {
      {"a conflict left unresolved",
       [&] {
         programtest::WriteDated(L + "/both.txt", "both, the left edit", T0 + 100);
         programtest::WriteDated(R + "/both.txt", "both, the right edit, later", T0 + 200);
         programtest::WriteDated(R + "/edit.txt", "edit, on the right", T0 + 100);
       },
       "1 conflict left unresolved"},
      {"all done",
       [&] {
         // The user settles the conflict by hand; one more edit to copy.
         programtest::WriteDated(R + "/both.txt", "both, the left edit", T0 + 100);
         programtest::WriteDated(L + "/edit.txt", "edit, again on the left", T0 + 300);
       },
       nullptr},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.Name);
    S.Change();
    std::string Headline;
    guitest::WhenDialogShown<TFCopyingResult>([&](TFCopyingResult& Result) {
      Headline = Result.Label3->text().trimmed().toStdString();
      QTest::mouseClick(Result.btOK, Qt::LeftButton);
    });
    Run(W);
    const std::string Logged = NewestLogResult(Temp.Sub("state"));
    if (S.WantInResult != nullptr) {
      EXPECT_TRUE(TwoWayHas(Logged, S.WantInResult)) << Logged;
      EXPECT_EQ(Headline, Logged);
    } else {
      EXPECT_FALSE(ResultTextIndicatesProblem(Logged) || TwoWayHas(Logged, "unresolved")) << Logged;
      EXPECT_EQ(Headline, "Synchronization has completed successfully.") << Logged;
    }
  }
  EXPECT_EQ(ReadFile(R + "/edit.txt"), "edit, again on the left");
}

// Rows decided in the preview: the conflict given to the older side (F9)
// and the deletion the rule kept carried after all (Ctrl+D). Each row's
// text names the chosen action, the header no longer counts the carried
// deletion as kept, and Start asks nothing about either row.
TEST_F(TwoWayExplainedRunTest, ARowDecidedInThePreviewIsNotAskedAboutAgain) {
  // Files both sides keep: one deletion stays below the safety limit.
  std::vector<std::string> Files = {"gone.txt", "both.txt"};
  for (int I = 0; I < 20; ++I) Files.push_back("same" + std::to_string(I) + ".txt");
  TFSyncMain& W = MakeProfile(Files);
  const std::string L = Temp.Sub("left"), R = Temp.Sub("right");
  ASSERT_EQ(::unlink((R + "/gone.txt").c_str()), 0);
  programtest::WriteDated(L + "/both.txt", "both, the left edit", T0 + 100);
  programtest::WriteDated(R + "/both.txt", "both, the right edit, later", T0 + 200);
  std::string BothBefore, BothAfter, GoneAfter, NotCarriedBefore, NotCarriedAfter;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& P) {
    const TPreviewNode Both = P.Tree->Find(QStringLiteral("both.txt"));
    const TPreviewNode Gone = P.Tree->Find(QStringLiteral("gone.txt"));
    if (Both == kNoPreviewNode || Gone == kNoPreviewNode) {
      ADD_FAILURE() << "rows missing";
      QTest::mouseClick(P.btCancel, Qt::LeftButton);
      return;
    }
    BothBefore = P.Tree->Text(Both, pcAction).toStdString();
    NotCarriedBefore = TwoWayLook(P).NotCarried;
    QApplication::setActiveWindow(&P);
    P.Tree->setFocus();
    P.Tree->SetCurrentNode(Both);
    QTest::keyClick(P.Tree, Qt::Key_F9);
    BothAfter = P.Tree->Text(Both, pcAction).toStdString();
    P.Tree->SetCurrentNode(Gone);
    QTest::keyClick(P.Tree, Qt::Key_D, Qt::ControlModifier);
    const TPreviewNode GoneNow = P.Tree->Find(QStringLiteral("gone.txt"));
    GoneAfter = GoneNow == kNoPreviewNode ? "" : P.Tree->Text(GoneNow, pcAction).toStdString();
    NotCarriedAfter = TwoWayLook(P).NotCarried;
    QTest::mouseClick(P.btStart, Qt::LeftButton);
  };
  std::vector<std::string> Asked;
  std::string Result;
  QTimer* Poll = AnswerModals(W, "", Asked, Result);
  Run(W);
  Poll->stop();
  EXPECT_EQ(BothBefore, "CONFLICT (newer wins) <<");
  EXPECT_EQ(BothAfter, "CONFLICT (as chosen) >>");
  EXPECT_TRUE(TwoWayHas(GoneAfter, "DEL")) << GoneAfter;
  EXPECT_EQ(NotCarriedBefore, "1 deletion not carried (rule: ignore)");
  EXPECT_EQ(NotCarriedAfter, "");
  EXPECT_TRUE(Asked.empty()) << testing::PrintToString(Asked);
  EXPECT_EQ(ReadFile(R + "/both.txt"), "both, the left edit");
  struct stat St;
  EXPECT_NE(::stat((L + "/gone.txt").c_str(), &St), 0);
  EXPECT_FALSE(TwoWayHas(Result, "not carried")) << Result;
}

// A file edited on both sides to the same time and different sizes, with a
// profile that asks about conflicts: the same-time question comes once and
// its answer stands; the conflict prompt does not ask about the file again.
TEST_F(TwoWayExplainedRunTest, OneFileIsAskedAboutOncePerRunAndItsAnswerStands) {
  TFSyncMain& W = MakeProfile({"same.txt"}, [](tProfile& P) { P.DateConflictAction = TDCActions::dcaPrompt; });
  const std::string L = Temp.Sub("left"), R = Temp.Sub("right");
  programtest::WriteDated(L + "/same.txt", "same time, the left one is longer", T0 + 100);
  programtest::WriteDated(R + "/same.txt", "same time, right", T0 + 100);
  // The same-time question is asked through the presenter; the conflict
  // prompt would be a window.
  Presenter.Choice = 2;  // "Copy From Left To Right"
  std::vector<std::string> Asked;
  std::string Result;
  QTimer* Poll = AnswerModals(W, "", Asked, Result);
  Run(W);
  Poll->stop();
  ASSERT_EQ(Presenter.Questions.size(), 1u) << testing::PrintToString(Presenter.Questions);
  EXPECT_TRUE(TwoWayHas(Presenter.Questions[0], "same timestamp")) << Presenter.Questions[0];
  EXPECT_TRUE(Asked.empty()) << testing::PrintToString(Asked);
  EXPECT_EQ(ReadFile(R + "/same.txt"), "same time, the left one is longer");
  EXPECT_EQ(ReadFile(L + "/same.txt"), "same time, the left one is longer");
}

// "Do not overwrite this file" is an answer: the result says the file was
// not overwritten as chosen, neither incomplete nor with a confirmation
// missing (an unattended run's missing confirmation is RunWindowsTest's).
TEST_F(TwoWayExplainedRunTest, AFileNotOverwrittenAsChosenIsNoMissingConfirmation) {
  TFSyncMain& W = MakeProfile({"newer.txt", "plain.txt"}, [](tProfile& P) {
    P.RightToLeft = P.Lodestate = false;
    P.ExactMirrorDeletes = P.ExactMirrorReplacesNewerFiles = true;
  });
  const std::string L = Temp.Sub("left"), R = Temp.Sub("right");
  programtest::WriteDated(R + "/newer.txt", "newer.txt, newer on the right", T0 + 200);
  programtest::WriteDated(L + "/plain.txt", "plain.txt, edited on the left", T0 + 100);
  std::vector<std::string> Asked;
  std::string Notes;
  QTimer* Poll = AnswerModals(W, "Do not overwrite this file", Asked, Notes);
  Run(W);
  Poll->stop();
  EXPECT_EQ(Asked.size(), 1u) << testing::PrintToString(Asked);
  EXPECT_EQ(ReadFile(R + "/newer.txt"), "newer.txt, newer on the right");
  EXPECT_EQ(ReadFile(R + "/plain.txt"), "plain.txt, edited on the left");
  EXPECT_EQ(Stored(), "1 copied (29 Bytes), 1 not overwritten, as chosen");
  EXPECT_TRUE(TwoWayHas(Notes, "1 not overwritten, as chosen")) << Notes;
  EXPECT_FALSE(TwoWayHas(Notes, "INCOMPLETE")) << Notes;
}

}  // namespace
