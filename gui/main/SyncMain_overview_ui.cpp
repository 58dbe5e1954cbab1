// TFSyncMain's overview page: the tree list with its placeholder, the tool
// bar, the "Running Options" menu, the run commands and the context menu.
// Main thread only.
#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/ElControls.h"
#include "gui/QtMainThread.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvScheduler.h"
#include "foundation/NxAnsiStringUtils_tokens.h"

// Builds the page in dependency order: the named actions, then the tool bar buttons that look them
// up, then the tree and the panel for an empty list. An action's object name ties it to its users;
// OverviewContextMenu searches the window by the same names when it fills its menu. Apart from the
// options button, the signal handlers connected here do their work inside RunGuarded.
// SuppressControlEvents keeps changes made by code from being handled as clicks. The later methods
// paint the detail rows and watch application events for tool tips and activation.
void TFSyncMain::BuildOverview(QVBoxLayout* Layout) {
  tsMultiple_ = new QWidget(centralWidget());
  tsMultiple_->setObjectName(QStringLiteral("tsMultiple"));
  auto* Page = new QVBoxLayout(tsMultiple_);
  Page->setContentsMargins(0, 0, 0, 0);

  // The run commands.
  struct TRunCommand {
    // Serves as the action's object name, which the tool bar and the context menu search for, and
    // as the label passed to RunGuarded. A renamed command must be renamed in those lists too.
    const char* Name;
    const char* Caption;
    // CheckedRows false means the selected rows. With neither Force flag set, RunProfileList lets
    // cbRunNowUnattended decide, but for checked rows only: acRunSelectedProfile stays attended
    // even when that option is on.
    bool CheckedRows, ForceAttended, ForceUnattended, Background, FollowsSimultaneously;
  };
  // Just the two plain commands have the last field set, so the commands that name a mode keep to
  // it whatever cbSimultaneously says.
  static const TRunCommand Commands[] = {
      {"acRunCheckedProfiles", "Run Checked Profiles", true, false, false, false, true},
      {"acRunCheckedAttended", "Run Checked Profiles In Attended Mode", true, true, false, false, false},
      {"acRunCheckedProfilesUnattended", "Run Checked Profiles In Unattended Mode", true, false, true, false, false},
      {"acRunCheckedInBackground", "Run Checked Profiles In Background", true, false, false, true, false},
      {"acRunSelectedProfile", "Run Selected Profile(s)", false, false, false, false, true},
      {"acRunInGUIAttended", "Run In Attended Mode", false, true, false, false, false},
      {"acRunInGUIUnattended", "Run In Unattended Mode", false, false, true, false, false},
      {"acRunInBackground", "Run In Background", false, false, false, true, false},
  };
  for (const TRunCommand& C : Commands) {
    QAction* A = NewNamedAction(this, C.Name, C.Caption);
    // The lambda copies the table row, because the loop variable C is gone by the time the action
    // fires.
    connect(A, &QAction::triggered, this, [this, C] {
      RunGuarded(
          [this, C] {
            // Evaluated at each trigger, so a change in the options menu counts from the next run
            // on. BuildRunMenu must have created cbSimultaneously by then.
            const bool Background = C.Background || (C.FollowsSimultaneously && cbSimultaneously->isChecked());
            // The close query refuses while the runs go on below this call.
            ++runsInWindow_;
            // The counter has to come down on both ways out. If it stayed raised after an
            // exception, RunProfileByNameHook would go on treating the window as busy and would no
            // longer run profiles in it.
            try {
              RunProfilesWithFlags(C.CheckedRows, C.ForceAttended, C.ForceUnattended, Background, 0, 0);
            } catch (...) {
              --runsInWindow_;
              throw;
            }
            --runsInWindow_;
          },
          C.Name);
    });
  }
  QAction* Quick = NewNamedAction(this, "acQuickSetup", "Quick Setup...");
  connect(Quick, &QAction::triggered, this, [this] {
    // The result is dropped because false also stands for a dialog the user cancelled. With an
    // empty name no stored profile is read and the dialog starts from a fresh profile object.
    RunGuarded([this] { (void)QuickSetupProfile(GetSelectedProfileName()); }, "acQuickSetup");
  });
  QAction* Summary = NewNamedAction(this, "acConfigurationSummary", "Profile Configuration Summary");
  connect(Summary, &QAction::triggered, this, [this] {
    RunGuarded([this] { ShowConfigurationSummary(GetSelectedProfileName()); }, "acConfigurationSummary");
  });
  mnDisEnable = NewNamedAction(this, "mnDisEnable", "Disable");
  connect(mnDisEnable, &QAction::triggered, this,
          [this] { RunGuarded([this] { mnDisEnableClick(); }, "mnDisEnableClick"); });
  QAction* Expand = NewNamedAction(this, "acExpandAll", "Expand All Groups");
  connect(Expand, &QAction::triggered, this,
          [this] { RunGuarded([this] { acExpandAllExecute(); }, "acExpandAllExecute"); });
  QAction* Collapse = NewNamedAction(this, "acCollapseAll", "Collapse All Groups");
  connect(Collapse, &QAction::triggered, this,
          [this] { RunGuarded([this] { acCollapseAllExecute(); }, "acCollapseAllExecute"); });
  QAction* CheckAll = NewNamedAction(this, "acCheckAll", "Check All");
  connect(CheckAll, &QAction::triggered, this, [this] { RunGuarded([this] { btNowAllClick(); }, "btNowAllClick"); });
  QAction* CheckNone = NewNamedAction(this, "acCheckNone", "Remove Checkmarks");
  connect(CheckNone, &QAction::triggered, this,
          [this] { RunGuarded([this] { btNowNoneClick(); }, "btNowNoneClick"); });

  auto* Bar = new TElToolbar(tsMultiple_);
  Bar->setObjectName(QStringLiteral("ElToolbar1"));
  toolbar_ = Bar;
  auto* BarLayout = new QHBoxLayout(Bar);
  BarLayout->setContentsMargins(2, 2, 2, 2);
  auto AddButton = [&](const char* Name, const char* ActionName) {
    auto* B = new TElToolButton(Bar);
    B->setObjectName(QString::fromLatin1(Name));
    // The default action lends the button its caption, enabled state and trigger. The search
    // covers direct children of the window only, so the action must already exist with the window
    // as its parent; an unknown name yields null.
    B->setDefaultAction(findChild<QAction*>(QString::fromLatin1(ActionName), Qt::FindDirectChildrenOnly));
    BarLayout->addWidget(B);
    return B;
  };
  AddButton("btRunCheckedProfiles", "acRunCheckedProfiles");
  AddButton("btRunOneProfile", "acRunSelectedProfile");
  AddButton("btCheckAll", "acCheckAll");
  AddButton("btCheckNone", "acCheckNone");
  auto* Options = new TElToolButton(Bar);
  Options->setObjectName(QStringLiteral("btRunningOptions"));
  Options->setText(QStringLiteral("Running Options"));
  // The menu is looked up at click time, and without one the click does nothing. It opens at the
  // button's lower left corner: for a height of 24 the local point is (0, 24).
  connect(Options, &QToolButton::clicked, this, [this, Options] {
    if (mnRunningOptions) mnRunningOptions->exec(Options->mapToGlobal(QPoint(0, Options->height())));
  });
  BarLayout->addWidget(Options);
  BarLayout->addStretch(1);
  Page->addWidget(Bar);

  clbMultiple_ = new TProfileOverview(tsMultiple_);
  // Both members must point at the same tree: the run commands go through clbMultiple and take
  // null to mean that there is no overview.
  clbMultiple = clbMultiple_;
  clbMultiple_->OnResize = [this] { RunGuarded([this] { SizeProfileListColumns(); }, "clbMultiple.Resize"); };
  clbMultiple_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(clbMultiple_, &QWidget::customContextMenuRequested, this, [this](const QPoint& Pos) {
    RunGuarded([this, Pos] { OverviewContextMenu(Pos); }, "clbMultiple.PopupMenu");
  });
  // A group row's check mark goes to its profiles; a profile's recomputes
  // its group's.
  connect(clbMultiple_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Row, int Column) {
    // Qt sends this signal for background and other data changes as well, not just for check
    // marks. Detail rows, which clbMultipleItemSelectedChange repaints, have no check box and drop
    // out here.
    if (SuppressControlEvents || Column != 0 || !TProfileOverview::ShowsCheckBox(Row)) return;
    RunGuarded(
        [this, Row] {
          // setCheckState emits itemChanged at once and would enter this handler again for each
          // child; the flag makes those nested calls return early.
          SuppressControlEvents = true;
          // A partial mark only sums up mixed children, so it is not copied down: with two of
          // three profiles checked, copying it would wipe out the mix. A full or an empty mark
          // goes to all three.
          if (TProfileOverview::IsGroupRow(Row) && Row->checkState(0) != Qt::PartiallyChecked)
            for (int I = 0; I < Row->childCount(); ++I)
              if (TProfileOverview::ShowsCheckBox(Row->child(I))) Row->child(I)->setCheckState(0, Row->checkState(0));
          // Runs after the children were set, so that the group marks are computed from their
          // final states.
          UpdateGroupCheckStates();
          SuppressControlEvents = false;
        },
        "clbMultiple.ItemChecked");
  });
  // Does not test SuppressControlEvents, unlike the handler below: the detail rows have to match
  // the selection even when code changed it.
  connect(clbMultiple_, &QTreeWidget::itemSelectionChanged, this, [this] {
    RunGuarded([this] { clbMultipleItemSelectedChange(); }, "clbMultiple.ItemSelectedChange");
  });
  connect(clbMultiple_, &QTreeWidget::currentItemChanged, this, [this] {
    if (SuppressControlEvents) return;
    RunGuarded([this] { clbMultipleAfterSelectionChange(); }, "clbMultiple.AfterSelectionChange");
  });
  // A double click on a profile's row opens it in the editor.
  connect(clbMultiple_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Row, int) {
    // RowTag accepts a null row and gives -1 for it, so it may be called before the check that
    // follows.
    const int32_t Tag = RowTag(Row);
    // The tag is an index into ProfileNames. With three names, 0 to 2 pass while -1 and 3 are
    // turned away; rows with children are groups and have no profile to edit.
    if (Row == nullptr || Row->childCount() > 0 || Tag < 0 || Tag >= static_cast<int32_t>(ProfileNames.size()))
      return;
    RunGuarded([this, Tag] { (void)EditProfile(ProfileNames[static_cast<size_t>(Tag)]); }, "clbMultiple.DblClick");
  });
  // The tree and the panel have the same stretch of 1, so the visible one fills the page when the
  // other is hidden.
  Page->addWidget(clbMultiple_, 1);

  // Shown instead of the list while there are no profiles.
  auto* Panel = new TElPanel(tsMultiple_);
  Panel->setObjectName(QStringLiteral("ElPanel14"));
  auto* PanelLayout = new QVBoxLayout(Panel);
  auto* Picture = new TImage(Panel);
  Picture->setObjectName(QStringLiteral("Image3"));
  Picture->setPixmap(TProfileOverview::ImageOfIndex(5).pixmap(48, 48));
  auto* Title = new TELLabel(Panel);
  Title->setObjectName(QStringLiteral("Label4"));
  Title->setText(QStringLiteral("There are no profiles yet."));
  auto* Hint = new TELLabel(Panel);
  Hint->setObjectName(QStringLiteral("Label5"));
  Hint->setText(QStringLiteral("A profile pairs a left and a right folder; the profiles you add are listed here."));
  Hint->setWordWrap(true);
  // The wrapped hint takes the panel's width (a layout alignment would give
  // it its one-line width and cut the lines below) and centres its lines.
  Hint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Hint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
  // This stretch and the equal one after the hint keep picture, title and hint together in the
  // middle of the panel.
  PanelLayout->addStretch(1);
  PanelLayout->addWidget(Picture, 0, Qt::AlignHCenter);
  PanelLayout->addWidget(Title, 0, Qt::AlignHCenter);
  PanelLayout->addWidget(Hint);
  PanelLayout->addStretch(1);
  placeholder_ = Panel;
  Page->addWidget(Panel, 1);
  // Until the stored profiles were listed the list shows (empty): the
  // placeholder says there are none only once the list knows it.
  Panel->setVisible(false);

  Layout->addWidget(tsMultiple_, 1);
}

// Switches the panel alone and leaves the tree's visibility as it is. BuildOverview must have run
// before, since it sets placeholder_.
void TFSyncMain::ShowOverviewPlaceholder(bool Show) { placeholder_->setVisible(Show); }

void TFSyncMain::OverviewContextMenu(const QPoint& Pos) {
  // The selected-profile commands, then the checked-profile commands.
  QMenu Menu(this);
  Menu.setObjectName(QStringLiteral("mnProfileContext"));
  // The order here is the order in the menu, and a name without an action is skipped. The menu
  // does not own the actions it is given, so they outlive it and share their state with the tool
  // bar.
  for (const char* Name : {"acEditProfile", "mnDuplicate", "acRenameProfile", "acDeleteProfile", "mnDisEnable",
                           "acRestoreWizard",
                           "acRunSelectedProfile", "acRunInGUIUnattended", "acRunInBackground", "acRunCheckedProfiles",
                           "acRunCheckedProfilesUnattended", "acRunCheckedInBackground", "mnGroupSpeedLimit",
                           "mnIgnoreGlobalLimit", "mnTestBackupIntegrity", "mnReplaceDrives", "acExportChecked",
                           "acExportSelected", "acImportProfiles", "acShowLogs", "acExpandAll", "acCollapseAll"})
    if (QAction* A = findChild<QAction*>(QString::fromLatin1(Name), Qt::FindDirectChildrenOnly)) Menu.addAction(A);
  QMenu* OpenFolder = Menu.addMenu(QStringLiteral("Open Folder"));
  OpenFolder->setObjectName(QStringLiteral("mnOpenFolder"));
  for (const char* Name : {"mnOpenLeftFolder", "mnOpenRightFolder", "mnOpenBothFolders"})
    if (QAction* A = findChild<QAction*>(QString::fromLatin1(Name), Qt::FindDirectChildrenOnly)) OpenFolder->addAction(A);
  // The group commands act on the selected profile's group.
  mnProfileContextPopup();
  // The hook gets the filled menu before exec blocks. Menu lives on the stack, so the reference
  // must not be kept after this method returns.
  if (ContextMenuShown) ContextMenuShown(Menu);
  // For a scroll area such as the tree, Qt reports the position in viewport coordinates; mapping
  // from the widget itself would shift the menu by the header and the frame.
  Menu.exec(clbMultiple_->viewport()->mapToGlobal(Pos));
}

void TFSyncMain::resizeEvent(QResizeEvent* Event) {
  TFSyncMainCommon::resizeEvent(Event);
  // Qt delivers the event after the geometry has changed, so FormResize already works with the new
  // size.
  RunGuarded([this] { FormResize(); }, "FormResize");
}

// The signal does not say which rows changed, so the whole tree is walked and each detail row is
// either painted or reset.
void TFSyncMain::clbMultipleItemSelectedChange() {
  // The detail row follows its profile row (the row before it).
  const QBrush Selected = clbMultiple_->palette().brush(QPalette::Highlight);
  for (QTreeWidgetItem* Row : clbMultiple_->RowsInDisplayOrder()) {
    if (!IsProfileRow(Row)) continue;
    QTreeWidgetItem* Parent = Row->parent();
    // Rows are counted among their siblings, in the group or at top level. A profile at index 4
    // has its detail row at 5; past the last sibling Qt returns null.
    const int Index = Parent ? Parent->indexOfChild(Row) : clbMultiple_->indexOfTopLevelItem(Row);
    QTreeWidgetItem* Detail = Parent ? Parent->child(Index + 1) : clbMultiple_->topLevelItem(Index + 1);
    // The next sibling may be another profile or a group instead of a detail row, and those must
    // keep their own background.
    if (Detail == nullptr || TProfileOverview::ShowsCheckBox(Detail) || Detail->childCount() > 0) continue;
    // An invalid QVariant removes the brush, which brings back the normal background.
    for (int C = 0; C < TProfileOverview::ColumnCount; ++C)
      Detail->setData(C, Qt::BackgroundRole, Row->isSelected() ? QVariant(Selected) : QVariant());
  }
}

// No tool tips while the tsWizard page is in front, even with ToolTipHints on.
bool TFSyncMain::AppShowHint() const { return ToolTipHints && PageControl1->currentWidget() != tsWizard; }

void TFSyncMain::AppActivate() {
  // Held back until the first show is done and once the program has been told to close.
  if (FormShowDone && !CloseAppNow) BringVisibleWindowsToFront();
}

bool TFSyncMain::eventFilter(QObject* Watched, QEvent* Event) {
  // Returning true swallows the event, so the tool tip is not shown.
  if (Event->type() == QEvent::ToolTip && Watched->isWidgetType() && !AppShowHint()) return true;
  // An application-wide filter sees the events of other objects too; the test for qApp picks out
  // the application's own. The event still goes on to the base class.
  if (Event->type() == QEvent::ApplicationActivate && Watched == qApp)
    RunGuarded([this] { AppActivate(); }, "AppActivate");
  return TFSyncMainCommon::eventFilter(Watched, Event);
}
