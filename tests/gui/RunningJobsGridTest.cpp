// The running-jobs grid over the run-thread list: the header alone when the
// list is empty, a completed entry, a held (suspended) and a running one;
// with --save-grabs=FOLDER its picture is saved there.
#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QTimer>

#include <memory>
#include <mutex>
#include <string>

#include "foundation/NxFormatSettings.h"
#include "gui/PowerStringGrid.h"
#include "gui/RunningJobsGrid.h"
#include "host/SyncThreads.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

// An entry made by hand (its thread never starts).
TRunThread& AddEntry(const std::string& Name, int32_t RunId) {
  auto E = std::make_unique<TdmSyncThread>();
  E->Thread = std::make_unique<TRunThread>(nullptr);
  E->Thread->ProfileName = Utf8ToWide(Name);
  E->Thread->RunId = RunId;
  TRunThread& T = *E->Thread;
  std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
  RunThreadList().push_back(std::move(E));
  return T;
}

std::string Cell(const TPowerStringGrid& G, int Col, int Row) { return G.Cells(Col, Row).toStdString(); }

TEST(RunningJobsGrid, ShowsEachEntryByItsState) {
  TPowerStringGrid Grid;
  EXPECT_TRUE(FillRunningJobsGrid(Grid, true));
  EXPECT_EQ(Grid.RowCount(), 1);
  EXPECT_EQ(Cell(Grid, 0, 0), "Run ID/Profile");
  EXPECT_EQ(Cell(Grid, 4, 0), "Control");

  const TDateTime Now = NowLocal();
  TRunThread& Done = AddEntry("Done", 4);
  Done.EndedAt.store(Now);
  TRunThread& Held = AddEntry("Held", 5);
  Held.Profile = std::make_unique<tProfile>(nullptr, u"Held");
  Held.Profile->RunStartTime = Now;
  Held.Profile->SetCheckPoint(std::string("Trav-D2"));
  Held.Suspended.store(true);
  TRunThread& Busy = AddEntry("Busy", 6);
  Busy.Profile = std::make_unique<tProfile>(nullptr, u"Busy");
  Busy.Profile->SetCheckPoint(std::string("CopManAB"));
  TRunThread& Ending = AddEntry("Ending", 7);  // profile freed, not yet ended

  EXPECT_FALSE(FillRunningJobsGrid(Grid, true));
  ASSERT_EQ(Grid.RowCount(), 5);
  EXPECT_EQ(Cell(Grid, 0, 1), "4: Done");
  EXPECT_EQ(Cell(Grid, 2, 1), "Completed At " + FormatDateTime("c", Now));
  EXPECT_EQ(Cell(Grid, 1, 1), "");
  EXPECT_EQ(Cell(Grid, 4, 1), "");
  EXPECT_EQ(Cell(Grid, 1, 2), FormatDateTime("c", Now));
  EXPECT_EQ(Cell(Grid, 2, 2), "Suspended Trav-D2");
  EXPECT_EQ(Cell(Grid, 4, 2), "");
  EXPECT_EQ(Cell(Grid, 2, 3), "Running CopManAB");
  EXPECT_EQ(Cell(Grid, 4, 3), "[b]Cancel");
  EXPECT_EQ(Cell(Grid, 2, 4), "Finishing");
  if (!guitest::SaveGrabsFolder.empty()) {
    Grid.resize(640, 160);
    QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
    EXPECT_TRUE(Grid.grab().save(QString::fromStdString(guitest::SaveGrabsFolder) + "/RunningJobsGrid.png"));
  }
  // Not full: only column 0 and the ended states; the rest emptied.
  Grid.SetCells(2, 3, QStringLiteral("kept"));
  EXPECT_FALSE(FillRunningJobsGrid(Grid, false));
  EXPECT_EQ(Cell(Grid, 0, 3), "6: Busy");
  EXPECT_EQ(Cell(Grid, 2, 3), "kept");
  EXPECT_EQ(Cell(Grid, 4, 3), "");
  (void)Ending;
  FreeRunThreads();
  // Refreshed from a timer, as the status window does: the list is empty again.
  bool Empty = false;
  QTimer::singleShot(0, [&] { Empty = FillRunningJobsGrid(Grid, true); });
  EXPECT_TRUE(guitest::WaitFor([&] { return Empty; }));
  EXPECT_EQ(Grid.RowCount(), 1);
}

}  // namespace
