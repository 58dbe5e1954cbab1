// The running-jobs grid.
#include "gui/RunningJobsGrid.h"

#include <mutex>

#include "foundation/NxFormatSettings.h"
#include "gui/PowerStringGrid.h"
#include "host/SyncThreads.h"

namespace {

QString Qt8(const std::string& Text) { return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())); }
QString QtW(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }
QString DateTimeText(TDateTime When) { return Qt8(FormatDateTime("c", When)); }

}  // namespace

bool FillRunningJobsGrid(TPowerStringGrid& Grid, bool Full) {
  RemoveFinishedThreads();
  // The lock is held to the end: no profile object is freed while its
  // texts are read.
  std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
  const auto& List = RunThreadList();
  Grid.SetRowCount(static_cast<int>(List.size()) + 1);
  Grid.SetColCount(5);
  if (Full) {
    static const char* const Headers[] = {"Run ID/Profile", "Started At", "Status", "Progress", "Control"};
    for (int C = 0; C < 5; ++C) Grid.SetCells(C, 0, QString::fromLatin1(Headers[C]));
    Grid.setRowHeight(0, 19);
    Grid.setColumnWidth(1, 60);
    Grid.setColumnWidth(3, 240);
    Grid.setColumnWidth(4, 60);
  }
  for (int R = 1; R < Grid.RowCount(); ++R) {
    const TRunThread* T = List[static_cast<size_t>(R - 1)]->Thread.get();
    if (T == nullptr) continue;
    Grid.SetCells(0, R, QString::number(T->RunId) + QStringLiteral(": ") + QtW(T->ProfileName));
    const TDateTime Ended = T->EndedAt.load();
    if (Ended > 0)
      Grid.SetCells(2, R, QStringLiteral("Completed At ") + DateTimeText(Ended));
    else if (!T->Profile)
      Grid.SetCells(2, R, T->Suspended.load() ? QStringLiteral("Suspended") : QStringLiteral("Finishing"));
    if (T->Profile && Full) {
      tProfile& P = *T->Profile;
      Grid.SetCells(1, R, DateTimeText(P.RunStartTime));
      if (Ended == 0) {
        const bool Held = T->Suspended.load();
        QString Status;
        try {
          Status = (Held ? QStringLiteral("Suspended ") : QStringLiteral("Running ")) + Qt8(P.ProfileCheckPoint.Get());
        } catch (...) {
          Status = Held ? QStringLiteral("CP unknown A") : QStringLiteral("CP unknown B");
        }
        Grid.SetCells(2, R, Status);
        Grid.SetCells(4, R, Held ? QString() : QStringLiteral("[b]Cancel"));
      }
      // The run's current folder is the one progress text published for
      // other threads.
      Grid.SetCells(3, R, QtW(P.CurrentFolder()) + QStringLiteral("\r\n"));
    } else {
      Grid.SetCells(1, R, QString());
      Grid.SetCells(3, R, QString());
      Grid.SetCells(4, R, QString());
    }
  }
  return Grid.RowCount() == 1;
}
