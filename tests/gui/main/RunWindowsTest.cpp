// A profile run from the overview, offscreen, as a user starts it: the
// progress window with the preparation steps, the bars and the copier grid,
// Cancel, and the results window that follows with its labels.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "foundation/UserIO.h"
#include "gui/CopyingStatus.h"
#include "gui/main/SyncMain.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::WriteFile;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

class RunWindowsTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    SetUserPresenter(&Presenter);
  }
  void TearDown() override {
    TFCopyingStatus::TextObserver = nullptr;
    MainWindowFixture::TearDown();
    SetUserPresenter(nullptr);
  }
  // A stored profile "Docs" copying Files files left to right with four
  // copiers, shown as the overview's one row, and the window shown.
  TFSyncMain& MakeWithProfile(int Files) {
    TFSyncMain& W = Make();
    const std::string L = Temp.Sub("left"), R = Temp.Sub("right");
    ::mkdir(L.c_str(), 0755);
    ::mkdir(R.c_str(), 0755);
    for (int I = 0; I < Files; ++I) WriteFile(L + "/f" + std::to_string(I) + ".txt", std::string(3000 + I, 'x'));
    tProfile P(nullptr, u"Docs");
    P.LeftPath = Utf8ToWide(L + "/");
    P.RightPath = Utf8ToWide(R + "/");
    P.LeftToRight = true;
    P.MaxParallelCopiers = 4;
    P.SaveToReg();
    W.ProfileNames = {u"Docs"};
    W.clbMultiple = new QTreeWidget(&W);
    Row = new QTreeWidgetItem(W.clbMultiple);
    Row->setText(0, QStringLiteral("Docs"));
    Row->setData(0, Qt::UserRole, 0);
    Row->setFlags(Row->flags() | Qt::ItemIsUserCheckable);
    Row->setCheckState(0, Qt::Unchecked);
    W.show();
    EXPECT_TRUE(guitest::WaitFor([&] { return W.isVisible(); }));
    Row->setSelected(true);
    return W;
  }
  void RunSelected(TFSyncMain& W) {
    QAction* Run = W.findChild<QAction*>(QStringLiteral("acRunSelectedProfile"));
    ASSERT_NE(Run, nullptr);
    Run->trigger();
  }
  std::string Copied(const std::string& Name) { return testsupport::ReadFile(Temp.Sub("right/" + Name)); }

  RecordingPresenter Presenter{true};
  QTreeWidgetItem* Row = nullptr;
};

TEST_F(RunWindowsTest, ARunShowsItsProgressTheCopierGridAndThenTheResults) {
  TFSyncMain& W = MakeWithProfile(6);
  std::vector<std::string> Lines;
  int GridRows = -1;
  TFCopyingStatus::TextObserver = [&](TFCopyingStatus& Window, TStatusControl C, const WideString& Text) {
    if (C == TStatusControl::lbCopying) Lines.push_back(WideToUtf8(Text));
    if (Window.CopierGrid != nullptr) GridRows = Window.CopierGrid->rowCount();
  };
  std::string Added, Label1;
  bool ResultsShown = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* R = qobject_cast<TFCopyingResult*>(Modal);
    if (R == nullptr) return;
    ResultsShown = true;
    Added = R->LabelNamed("lbAddedR")->text().toStdString();
    QTest::mouseClick(R->btOK, Qt::LeftButton);
  });
  RunSelected(W);
  ASSERT_FALSE(Lines.empty());
  EXPECT_TRUE(Has(Lines.front(), "Preparation, Step 1 of ")) << Lines.front();
  EXPECT_EQ(GridRows, 4);  // one row per copier
  EXPECT_TRUE(ResultsShown);
  EXPECT_TRUE(Has(Added, "6 (")) << Added;
  EXPECT_EQ(Copied("f5.txt"), std::string(3005, 'x'));
  // The window of the copy phase went with its run.
  EXPECT_EQ(W.findChild<TFCopyingStatus*>(), nullptr);
}

TEST_F(RunWindowsTest, CancelInTheProgressWindowStopsTheRun) {
  TFSyncMain& W = MakeWithProfile(3);
  bool Clicked = false;
  TFCopyingStatus::TextObserver = [&](TFCopyingStatus& Window, TStatusControl C, const WideString&) {
    if (C != TStatusControl::lbCopying || Clicked) return;
    Clicked = true;
    QTest::mouseClick(Window.btCancel, Qt::LeftButton);
  };
  guitest::WhenModalShown([](QWidget* Modal) { Modal->close(); });
  RunSelected(W);
  EXPECT_TRUE(Clicked);
  struct stat St;
  EXPECT_NE(::stat(Temp.Sub("right/f0.txt").c_str(), &St), 0);  // nothing copied
  EXPECT_EQ(TFSyncMain::RowIcon(Row), 7);  // a problem result
}

}  // namespace

namespace {

// "/S" runs (as "/RUNX= /S" makes them) get no progress or results window.
TEST_F(RunWindowsTest, SilentRunsGetNoWindows) {
  TFSyncMain& W = Make({"/S"});
  W.ProcessParams();
  EXPECT_EQ(W.CreateCopyingStatusView(), nullptr);
  EXPECT_EQ(W.GetCopyingResultForm(), nullptr);
  TFSyncMain& Shown = Make();
  Shown.ProcessParams();
  EXPECT_NE(Shown.CreateCopyingStatusView(), nullptr);
}

}  // namespace
