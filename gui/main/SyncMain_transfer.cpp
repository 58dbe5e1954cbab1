// TFSyncMain: the export and import commands and the log files command.
// Main thread only.
#include <QHBoxLayout>
#include <QMenu>

#include "foundation/NxFormatSettings.h"
#include "gui/ElControls.h"
#include "gui/QtMainThread.h"

#include "foundation/UserIO.h"
#include "gui/main/SyncMain.h"
#include "gui/profile/TarvImportProfiles.h"
#include "gui/profile/TarvLogFiles.h"

// Fills the File menu from a local table of named commands, and puts one of them on the overview's
// tool bar as well. A triggered action runs its handler through RunGuarded under the command's own
// name. The two profile exports share RequireStoreThenExport and differ in its flag, which
// ExportProfileNames takes as SelectedOnly when it collects the names.
void TFSyncMain::BuildTransferCommands(QMenu* File) {
  struct TCommand {
    const char* Name;
    const char* Caption;
    std::function<void(TFSyncMain&)> Handler;
  };
  const TCommand Commands[] = {
      {"acExportChecked", "Export Checked Profiles...", [](TFSyncMain& W) { W.RequireStoreThenExport(false); }},
      {"acExportSelected", "Export Selected Profiles...", [](TFSyncMain& W) { W.RequireStoreThenExport(true); }},
      {"acImportProfiles", "Import Profiles...", [](TFSyncMain& W) { W.acImportExecute(); }},
      {"acExportCSV", "Export Profile List As CSV...", [](TFSyncMain& W) { W.acExportCSVExecute(); }},
      {"acShowLogs", "Show Logs...", [](TFSyncMain& W) { ShowLogFilesDialog(W.GetSelectedProfileName()); }},
  };
  for (const TCommand& C : Commands) {
    QAction* A = NewNamedAction(this, C.Name, C.Caption);
    // The lambda copies C, since the Commands array is gone once this method returns.
    connect(A, &QAction::triggered, this, [this, C] { RunGuarded([this, C] { C.Handler(*this); }, C.Name); });
    File->addAction(A);
  }
  // The overview's tool bar offers the logs as a button of its own.
  if (auto* Bar = toolbar_ ? qobject_cast<QHBoxLayout*>(toolbar_->layout()) : nullptr) {
    auto* B = new TElToolButton(toolbar_);
    B->setObjectName(QStringLiteral("btShowLogs"));
    // The lookup relies on the loop above having made acShowLogs as a direct child of the window.
    B->setDefaultAction(findChild<QAction*>(QStringLiteral("acShowLogs"), Qt::FindDirectChildrenOnly));
    B->setText(QStringLiteral("Logs"));
    // Index count - 1 puts the button before the bar's last item.
    Bar->insertWidget(Bar->count() - 1, B);
  }
}

std::vector<WideString> TFSyncMain::ExportProfileNames(bool SelectedOnly) {
  std::vector<WideString> Names;
  // The argument is inverted: SelectedOnly false asks for the checked rows. Rows that are no
  // profiles are left out.
  for (QTreeWidgetItem* Row : ChosenOverviewRows(!SelectedOnly))
    if (IsProfileRow(Row)) Names.push_back(ProfileNameOfRow(Row));
  return Names;
}

