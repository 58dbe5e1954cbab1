// TFJob: the frame's handlers (showing, categories, OK, Cancel, Save As,
// the disabled indicator), the checks on OK, the values of a new profile
// and the enabling rules between the controls.
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QShowEvent>

#include <unistd.h>

#include <cmath>

#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "gui/QtMainThread.h"
#include "gui/main/Lodestate.h"
#include "gui/main/SyncJob.h"
#include "gui/main/TarvExactMirror.h"
#include "gui/settings/TarvAbout.h"
#include "gui/settings/TarvMoveSettings.h"

namespace {

// The length is passed along with the buffer, so the copy does not stop at a zero character inside
// the text.
WideString W(const QString& Text) { return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size()); }

// Reads a whole number from an edit. Empty text, stray letters or a number too large for an int
// give Default, while a typed 0 or a negative number is returned as it stands, so callers apply
// their own range checks.
int32_t IntOr(const QLineEdit* E, int32_t Default) {
  bool Ok = false;
  const int V = E->text().trimmed().toInt(&Ok, 10);
  return Ok ? V : Default;
}

// Sets a control's enabled state; a missing control is skipped.
void Enable(QWidget* W, bool On) {
  if (W != nullptr) W->setEnabled(On);
}

// ModeChanged picks these by fixed position: 0 Standard Copying, 1 Lodestate, 2 Exact Mirror, 3
// Exact Mirror when one of the three Remove options is on, 4 Move Files. A new text must not shift
// them. The links inside are delivered to lbSyncOpLinkClick.
const char* const kModeTexts[] = {
    "Standard Copying will copy new, missing, or modified files, but it will not delete any files.",
    "Lodestate is mostly used for two-way synchronization. It can detect<br>deleted and conflicting files and must be "
    "configured to your requirements.",
    "<html>Exact Mirror will copy and delete files as needed to create an exact mirror. If deletions should<br>be "
    "performed in unattended mode, permission must be given below: see <a href=\"1\">Safety>Unattended</a>.",
    "<html>Exact Mirror will copy and delete files as needed. <font color=\"#FF0000\">On the Configure dialog, you have "
    "chosen<br>to delete deselected or non-matching items from the destination!</font> Also see <a "
    "href=\"1\">Safety>Unattended</a>.",
    "Move Files To Destination will move the files and delete them from the source side.",
};

}  // namespace

// ---- wiring ------------------------------------------------------------------------

void TFJob::Connect() {
  // Handlers that change other settings test EditorUpdating here or in the method they call,
  // because setChecked fires toggled just as a user's click does. Handlers that merely enable or
  // disable controls may also run while code fills the editor.
  connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
  connect(btCancel, &QPushButton::clicked, this, [this] {
    CheckPoint("Job.CancelClick");
    reject();
  });
  connect(btDefaults, &QPushButton::clicked, this, [this] { btDefaultsClick(); });
  // OKClick also returns true after an exception it caught or when the name question was declined,
  // so its result alone does not prove a save. KeepOpen tells those cases apart, and the second
  // name is asked for only when both agree.
  connect(btSaveAs, &QPushButton::clicked, this, [this] {
    // Saved under its current name first, then under the new one.
    if (!OKClick() || KeepOpen) return;
    if (SaveAsNewName && SaveAsNewName()) {
      SavedAs = true;
      accept();
    }
  });
  connect(lbAdvanced, &QListWidget::currentRowChanged, this, [this](int) { lbAdvancedClick(); });
  // The help topic is a property of each page. It is copied to the tab control and to the category
  // list so that both carry the topic of the page now shown.
  connect(pgAdvanced, &QTabWidget::currentChanged, this, [this](int) {
    if (QWidget* P = pgAdvanced->currentWidget()) {
      const QVariant Topic = P->property("HelpTopic");
      pgAdvanced->setProperty("HelpTopic", Topic);
      lbAdvanced->setProperty("HelpTopic", Topic);
    }
  });
  // This listens to clicked, not toggled, because cbMorePathsClick sets the tick itself and code
  // fills the box too. With toggled, each of those would open the dialog again.
  connect(Box("cbMorePaths"), &QCheckBox::clicked, this, [this](bool) {
    RunGuarded([this] { cbMorePathsClick(); }, "cbMorePathsClick");
  });
  connect(hllDisableProfile, &QLabel::linkActivated, this, [this](const QString&) { SetDisabled(!disabled_); });
  ConnectArchiveHandlers();
  ConnectInfoHandlers();
  ConnectPageHandlers();
  ConnectOptionHandlers();
  // A radio button also fires toggled when it loses its tick, hence the test of On. Otherwise one
  // change of mode would be handled for the old button as well as for the new one.
  connect(rbStandardCopying, &QRadioButton::toggled, this, [this](bool On) {
    if (On && !EditorUpdating) rbStandardCopyingClick();
  });
  for (QRadioButton* R : {rbExactMirror, rbLodestate, rbMoveFiles})
    connect(R, &QRadioButton::toggled, this, [this, R](bool On) {
      // This runs before ModeChanged and only for a user's choice. ModeChanged needs no such test
      // here, since it returns at once while EditorUpdating is set and Forced is false.
      if (On && R == rbLodestate && !EditorUpdating) BrandedUnchangedDetection();
      if (On) ModeChanged(true, false);
    });
  for (QCheckBox* B : {cbLeftToRight, cbRightToLeft})
    connect(B, &QCheckBox::toggled, this, [this](bool) { cbLeftToRightClick(); });
  connect(btConfigure, &QPushButton::clicked, this, [this] {
    RunGuarded([this] { btConfigureClick(); }, "btConfigureClick");
  });
  connect(btLeftPath, &QPushButton::clicked, this, [this] { RunGuarded([this] { btLeftPathClick(); }, "btLeftPathClick"); });
  connect(btRightPath, &QPushButton::clicked, this, [this] {
    RunGuarded([this] { btRightPathClick(); }, "btRightPathClick");
  });
  connect(lbSyncOp, &QLabel::linkActivated, this, [this](const QString& Target) { lbSyncOpLinkClick(Target); });
  // The date filter and the age filter exclude each other: the one ticked
  // last stays (the date filter's rule holds while code fills the editor).
  connect(Box("cbFilterTimestamps"), &QCheckBox::toggled, this, [this](bool) {
    if (Box("cbFilterTimestamps")->isChecked() && Box("cbDateiDatum")->isChecked()) Box("cbDateiDatum")->setChecked(false);
  });
  // Clearing the other filter fires that filter's own handler, which then finds only one of the
  // two ticked and does nothing, so the pair settles after one step.
  connect(Box("cbDateiDatum"), &QCheckBox::toggled, this, [this](bool) {
    if (!EditorUpdating && Box("cbFilterTimestamps")->isChecked() && Box("cbDateiDatum")->isChecked())
      Box("cbFilterTimestamps")->setChecked(false);
  });
  connect(Box("cbDetectMoved"), &QCheckBox::toggled, this, [this](bool) { cbDetectMovedClick(); });
  connect(Radio("cbAdjustOnLeft"), &QRadioButton::toggled, this, [this](bool On) {
    if (On && !EditorUpdating) cbAdjustOnLeftClick();
  });
  connect(Radio("cbAdjustOnRight"), &QRadioButton::toggled, this, [this](bool On) {
    if (On && !EditorUpdating) cbAdjustOnRightClick();
  });
  connect(Radio("rbAdjustAuto"), &QRadioButton::toggled, this, [this](bool On) {
    if (On && !EditorUpdating) rbAdjustAutoClick();
  });
  // These run even while code fills the editor, which is harmless because
  // CheckScheduleUIDependencies changes enabled states and leaves the values alone.
  for (const char* Name : {"cbScheduled", "cbSpecifyNextRun", "cbMonitorChanges", "cbCheckNetwork", "cbRunUponStartup",
                           "cbRunUponShutdown", "cbRandomDelay"})
    connect(Box(Name), &QCheckBox::toggled, this, [this](bool) { CheckScheduleUIDependencies(); });
  connect(Radio("rbRunEveryDay"), &QRadioButton::toggled, this, [this](bool On) {
    if (On) ScheduleChanged();
  });
  // The other kinds set up their fields in their own handlers; while code
  // fills the editor only the enabling follows.
  for (const char* Name : {"rbRunEvery", "rbMonthly", "rbOnlyOnce"})
    connect(Radio(Name), &QRadioButton::toggled, this, [this](bool On) {
      if (On && EditorUpdating) CheckScheduleUIDependencies();
    });
  // The reaction waits for the end of editing, not for each keystroke, because ScheduleChanged
  // rewrites these fields. A half-typed or briefly empty field would otherwise be replaced under
  // the user's hands.
  for (const char* Name : {"edDays", "edHours", "edMinutes", "edSecs"})
    connect(Edit(Name), &QLineEdit::editingFinished, this, [this] { ScheduleChanged(); });
  connect(Picker("pickTime2")->Field(), &QLineEdit::editingFinished, this, [this] { ScheduleChanged(); });
  // The boxes whose edits and options follow them.
  connect(rbSelectedSubfolders, &QRadioButton::released, this, [this] { rbSelectedSubfoldersMouseUp(); });
  connect(btChooseFolders, &QPushButton::clicked, this, [this] { btChooseFoldersClick(); });
  // Every check box and radio button in controls_ refreshes the dependent controls. Qt calls slots
  // in the order they were connected, so for a box wired earlier in this method the special
  // handler has already run when EnableFollowing looks at the states. While code fills the editor
  // this is skipped, and UpdateUIDependencies does the refresh once at the end.
  for (const auto& [Name, W] : controls_) {
    if (auto* B = qobject_cast<QCheckBox*>(W)) connect(B, &QCheckBox::toggled, this, [this](bool) {
        if (!EditorUpdating) EnableFollowing();
      });
    else if (auto* R = qobject_cast<QRadioButton*>(W)) connect(R, &QRadioButton::toggled, this, [this](bool) {
        if (!EditorUpdating) EnableFollowing();
      });
  }
}

// ---- the subfolder selection ----------------------------------------------------------

void TFJob::rbSelectedSubfoldersMouseUp() {
  // The result is set before the early returns, so 2 stands whenever ChooseSubfolders is not run.
  SubfolderDialogResult = 2;
  // SubfolderSelectionReady doubles as a guard against re-entry: it is false while the chooser is
  // open, so a second mouse-up arriving during that time returns here.
  if (!SubfolderSelectionReady || EditorUpdating) return;
  // The mouse-up of the click that opened the editor opens nothing.
  if (NowLocal() - ShownAt < 0.25 / 86400.0) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  SubfolderSelectionReady = false;
  // The flag and the wait cursor have to be put back before the exception travels on. Left as they
  // are, each later click would return early and the wait cursor would stay over the whole
  // application.
  try {
    if (ChooseSubfolders) SubfolderDialogResult = ChooseSubfolders();
  } catch (...) {
    SubfolderSelectionReady = true;
    QApplication::restoreOverrideCursor();
    throw;
  }
  // An empty selection, "*" or "/" counts as no restriction, so the choice falls back to all
  // subfolders. EditorUpdating keeps the handlers quiet during the switch. It can be set to plain
  // false afterwards, because this method returns early when the flag was already true.
  if (SubfolderSelections.empty() || SubfolderSelections == u"*" || SubfolderSelections == u"/") {
    EditorUpdating = true;
    rbAllSubfolders->setChecked(true);
    rbAllSubfolders->setFocus();
    EditorUpdating = false;
  }
  SubfolderSelectionReady = true;
  QApplication::restoreOverrideCursor();
}

// setChecked does not emit released, which is what the radio button's own wiring listens to, so
// the mouse-up handler is called directly here.
void TFJob::btChooseFoldersClick() {
  rbSelectedSubfolders->setChecked(true);
  rbSelectedSubfoldersMouseUp();
  // The handler may have switched to all subfolders and moved the focus there. The focus is taken
  // only if the selection still holds.
  if (rbSelectedSubfolders->isChecked()) rbSelectedSubfolders->setFocus();
}

// ---- the window's life ---------------------------------------------------------------

void TFJob::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  // Qt does not support exceptions leaving an event handler, so they end here as a message. Both
  // ways out clear ShowingInProgress.
  try {
    CheckPoint("Job.FormShow");
    ShowingInProgress = true;
    KeepOpen = false;
    SetButtonsEnabled(true);
    btLeftFTP->show();
    btRightFTP->show();
    Box("cbAdjustFolderTimes")->show();
    Box("cbMonitorChanges")->show();
    Box("cbSecurityAndShares")->hide();
    Control("rgVolumeShadowing")->hide();
    Box("cbRunAsUser")->hide();
    // Setting the row triggers ShowCategory only if the row changes. The direct call after it
    // arranges the pages also when row 0 was already current.
    lbAdvanced->setCurrentRow(0);
    ShowCategory(0);
    if (!edProfileName->text().isEmpty()) btOK->setFocus();
    else edProfileName->setFocus();
    // rbSelectedSubfoldersMouseUp measures from this moment and ignores a mouse-up within the
    // first quarter of a second.
    ShownAt = NowLocal();
    FormShown = true;
    ShowingInProgress = false;
    // OKClick compares the name at saving with this one to decide SavedAs, so it has to be taken
    // after the profile's name is in the field.
    NameWhenShown = W(edProfileName->text());
  } catch (const std::exception& E) {
    ShowingInProgress = false;
    UserMessage(std::string("Error in FormShow, exception: ") + E.what());
  }
}

void TFJob::closeEvent(QCloseEvent* Event) {
  TNxDialog::closeEvent(Event);
}

// Accepting and rejecting both pass through here in QDialog, so FormShown is cleared on either
// path. The log writes 1 for accepted and 2 for every other result.
void TFJob::done(int Result) {
  CheckPoint("Job.FormClose, ModalResult=" + std::to_string(Result == QDialog::Accepted ? 1 : 2));
  FormShown = false;
  TNxDialog::done(Result);
}

// ---- categories ------------------------------------------------------------------------

void TFJob::lbAdvancedClick() { ShowCategory(lbAdvanced->currentRow()); }

// Makes the category's pages visible, hides the others and opens the first page of the set whose
// tab is enabled. Both the category list and the checks in OKClick come through here, so the list
// row is adjusted at the end as well.
void TFJob::ShowCategory(int32_t Category) {
  const std::vector<int32_t> Set = CategoryPages(Category);
  const bool Monitoring = Box("cbCheckNetwork")->isChecked() || Box("cbMonitorChanges")->isChecked();
  // With category 0 and a monitoring option ticked, the choice counts as made before the loop
  // starts. The loop then sets visibility only, and the Monitoring page is opened after it, once
  // its tab has been dealt with.
  bool Chosen = Category == 0 && Monitoring;
  for (int32_t I = 0; I < kPageCount; ++I) {
    const bool In = std::find(Set.begin(), Set.end(), I) != Set.end();
    pgAdvanced->setTabVisible(I, In);
    if (In && pgAdvanced->isTabEnabled(I) && !Chosen) {
      pgAdvanced->setCurrentIndex(I);
      Chosen = true;
    }
  }
  if (Category == 0 && Monitoring) pgAdvanced->setCurrentIndex(PageIndex("tsMonitoring"));
  // This overrides the page the loop picked: with synthetic backups ticked, category 9 opens on
  // their page and not on its first enabled one.
  if (Category == 9 && Box("cbSyntheticBackups")->isChecked()) pgAdvanced->setCurrentIndex(PageIndex("tsSyntheticBackups"));
  if (lbAdvanced->currentRow() != Category && Category >= 0 && Category < lbAdvanced->count()) {
    // Without the blocker the row change would call lbAdvancedClick and so ShowCategory a second
    // time. Category values outside the list, such as the -1 of a list without a current row, do
    // not reach this point.
    const QSignalBlocker Quiet(lbAdvanced);
    lbAdvanced->setCurrentRow(Category);
  }
}

void TFJob::SetButtonsEnabled(bool On) {
  btOK->setEnabled(On);
  btCancel->setEnabled(On);
  btSaveAs->setEnabled(On);
}

// Changes to the disabled state should go through here so that the icons and the link text follow.
// The link itself calls this with the opposite of the current state.
void TFJob::SetDisabled(bool Disabled) {
  disabled_ = Disabled;
  UpdateDisabledIndicator();
}

void TFJob::UpdateDisabledIndicator() {
  imDisabled1->setVisible(disabled_);
  imDisabled2->setVisible(disabled_);
  hllDisableProfile->setText(disabled_ ? QStringLiteral("<a href=\"1\">Disabled - click here to enable</a>")
                                       : QStringLiteral("<a href=\"1\">Disable this profile</a>"));
}

// ---- OK ------------------------------------------------------------------------------------

void TFJob::btOKClick() {
  // KeepOpen alone decides whether the window closes. It is cleared first so that a refusal from
  // an earlier click does not count, and OKClick's return value is left aside.
  KeepOpen = false;
  (void)OKClick();
  // The root question, whatever the checks said.
  const QString L = edLeftPath->text().trimmed(), R = edRightPath->text().trimmed();
  // Only a path that is exactly "/" after trimming raises the question; "/home" does not. It is
  // skipped when the process already runs as root, and RestartAsRoot is called only if the user
  // agrees and a callback is set.
  if ((L == QStringLiteral("/") || R == QStringLiteral("/")) && ::geteuid() != 0) {
    if (UserDecision(u"To make identical copies of system volumes, the program needs to run as root. Would you like "
                     u"to authorize it now?",
                     true, false, true, 0) &&
        RestartAsRoot)
      RestartAsRoot();
  }
  if (!KeepOpen) accept();
}

// Marks the current attempt as refused. It shows nothing and does not return from the caller, so
// each check gives its own message and leaves by itself.
void TFJob::Refuse() { KeepOpen = true; }

// The box shows whether an intermediate path exists, not what was last clicked. It stays ticked
// while the dialog is open and is then set from the path: cancelling keeps the old path and its
// tick, and accepting an empty path clears the tick.
void TFJob::cbMorePathsClick() {
  QCheckBox* Box_ = Box("cbMorePaths");
  const bool Was = EditorUpdating;
  // The former value is kept and put back, since the method may be entered while the flag is
  // already set. Meanwhile setChecked does not start the handlers that test it.
  EditorUpdating = true;
  Box_->setChecked(true);
  if (MorePaths != nullptr) {
    MorePaths->edRightPath->setText(
        QString::fromUtf16(IntermediateRightPath.data(), static_cast<qsizetype>(IntermediateRightPath.size())));
    MorePaths->cbContinueAfterInterimIncomplete->setChecked(ContinueAfterInterimIncomplete);
    if (MorePaths->exec() == QDialog::Accepted) {
      IntermediateRightPath = W(MorePaths->edRightPath->text());
      ContinueAfterInterimIncomplete = MorePaths->cbContinueAfterInterimIncomplete->isChecked();
    }
  }
  Box_->setChecked(!IntermediateRightPath.empty());
  EditorUpdating = Was;
}

// Runs the checks in order and saves if all pass. The first failed check shows its message, calls
// Refuse and returns false. A return of true means only that the end was reached: after a declined
// name question or a caught exception KeepOpen is set as well, so callers need to read both.
bool TFJob::OKClick() {
  if (!isVisible()) {
    CheckPoint("Job.OKClick, not visible");
    return false;
  }
  // Leading and trailing characters up to blank are no part of a name.
  {
    // Characters with codes up to 32 are cut at both ends, which covers tabs and control
    // characters: a blank, "Daily" and a tab become "Daily". A name of blanks only becomes empty
    // and later leads to the name question.
    QString N = edProfileName->text();
    int B = 0, E = static_cast<int>(N.size());
    while (B < E && N[B].unicode() <= 32) ++B;
    while (E > B && N[E - 1].unicode() <= 32) --E;
    edProfileName->setText(N.mid(B, E - B));
  }
  CheckPoint(std::string("Job.OKClick, FormShown=") + (FormShown ? "Y" : "N"));
  SetButtonsEnabled(false);
  // The destructor enables the buttons again on each way out, including the many early returns.
  // They are off during the checks because message boxes and saving can process events, and a
  // second click would start the same work again.
  struct TButtonsBack {
    TFJob* Job;
    ~TButtonsBack() { Job->SetButtonsEnabled(true); }
  } Back{this};
  // ShowCategory has to come first: it makes the page visible and also picks a page of its own,
  // which the next call then replaces with the wanted one.
  auto FocusPage = [&](int32_t Category, const char* Page, QWidget* Focus) {
    ShowCategory(Category);
    pgAdvanced->setCurrentIndex(PageIndex(Page));
    if (Focus != nullptr) Focus->setFocus();
  };
  try {
    if (!cbLeftToRight->isChecked() && !cbRightToLeft->isChecked()) {
      UserMessage("Please specify at least one copying direction");
      Refuse();
      return false;
    }
    if (!ApplyDestinationType()) {
      Refuse();
      return false;
    }
    // Only positions 0 to 3 of the method list go with ZIP packages. Whoever reorders or extends
    // that list has to adapt this limit.
    if (Box("cbUseZIPPackages")->isChecked() && cbEncryption->isChecked() && cbEncryptionMethod->currentIndex() > 3) {
      UserMessage("The encryption setting is not compatible with ZIP Packages.\n"
                  "Please choose either ZIP-compatible AES encryption or ZIP Password.");
      Refuse();
      return false;
    }
    // This is a correction and not a refusal: 12 becomes 10, the user is told and the checks go
    // on. Text that is no number counts as 1 here and is left in the field.
    if (IntOr(Edit("edMaxParallelCopiers"), 1) > 10) {
      Edit("edMaxParallelCopiers")->setText(QStringLiteral("10"));
      UserMessage("The maximum number of files to copy in parallel is 10.");
    }
    if (Box("cbScheduled")->isChecked() && Box("cbTimeWindow")->isChecked()) {
      // A value of -1 means there is no fixed time of day to compare. Daily runs use pickTime2 and
      // intervals of at least one day use pickTime. An interval of, say, 4 hours comes round at
      // varying times, so it is not held against the window.
      double T = -1;
      if (Radio("rbRunEveryDay")->isChecked()) T = Picker("pickTime2")->Time();
      else if (Radio("rbRunEvery")->isChecked() && IntOr(Edit("edDays"), 0) > 0) T = Picker("pickTime")->Time();
      if (T >= 0 && !TimeInWindow(T, Picker("dtMinTime")->Time(), Picker("dtMaxTime")->Time())) {
        UserMessage("Error: the scheduled time is not within the specified time window.");
        Refuse();
        return false;
      }
    }
    if (edEncryptionPassword->isEnabled() && cbEncryption->isChecked()) {
      // The order of the tests decides the message. Two different entries are reported first, then
      // a phrase that cannot be stored. Two empty fields match each other and pass both tests, so
      // they end at the request for a phrase.
      const WideString Phrase = W(edEncryptionPassword->text());
      const char* Problem = nullptr;
      if (edEncryptionPassword->text() != edConfirm->text())
        Problem = "The encryption password phrase does not match the text entered in the \"Confirm\" field.";
      else if (!Phrase.empty() && !PhraseCanBeStored(Phrase))
        Problem = "Sorry, this encryption password cannot be stored. Please use a shorter one.";
      else if (Phrase.empty())
        Problem = "Please specify an encryption phrase and enter it twice for safety.";
      if (Problem != nullptr) {
        // The page is opened before the message appears, so the user already sees the field in
        // question behind it.
        FocusPage(10, "tsEncryption", edEncryptionPassword);
        UserMessage(Problem);
        Refuse();
        return false;
      }
    }
    const WideString Left = W(edLeftPath->text()), RightText = W(edRightPath->text());
    // Right includes the prefix and serves the remote test further down. RightText is what the
    // field shows, so the placeholder and the preset root are compared with that.
    const WideString Right = RightPathPrefix.empty() ? RightText : JoinPathW(RightPathPrefix, RightText, u"/");
    if (Left.empty() || Left == u"Not specified") {
      UserMessage("Please specify a left hand path");
      Refuse();
      edLeftPath->setFocus();
      return false;
    }
    if (Right.empty() || RightText == u"Not specified") {
      UserMessage("Please specify a right hand path");
      Refuse();
      edRightPath->setFocus();
      return false;
    }
    // Tells whether a path is no more than the preset root. The root's last character is left out
    // of the comparison, so a trailing slash is optional: for the root "/data/" both "/data/" and
    // "/data" match, while "/data/docs" is longer and passes. An empty root switches the check
    // off.
    auto IsPresetRoot = [](const WideString& Root, const WideString& Path) {
      return !Root.empty() && Path.size() <= Root.size() &&
             SameTextPrefixW(Path, Root, static_cast<int32_t>(Root.size()) - 1);
    };
    if (IsPresetRoot(PresetLeftRoot, Left)) {
      UserMessage("Please specify a subfolder for the left-hand path");
      Refuse();
      edLeftPath->setFocus();
      return false;
    }
    if (IsPresetRoot(PresetRightRoot, RightText)) {
      UserMessage("Please specify a subfolder for the right-hand path");
      Refuse();
      edRightPath->setFocus();
      return false;
    }
    const bool Realtime = Box("cbMonitorChanges")->isChecked(), Scheduled = Box("cbScheduled")->isChecked();
    if (Realtime && Scheduled && Radio("rbRunEvery")->isChecked()) {
      // Days, hours, minutes and seconds are added up in minutes, and a field without a number
      // counts as 0. With 4 minutes and 30 seconds the sum is 4.5 and is refused; exactly 5
      // minutes is accepted.
      const double Minutes = 1440.0 * IntOr(Edit("edDays"), 0) + 60.0 * IntOr(Edit("edHours"), 0) +
                             IntOr(Edit("edMinutes"), 0) + IntOr(Edit("edSecs"), 0) / 60.0;
      if (Minutes < 5) {
        UserMessage("Realtime synchronization should not be combined with regular scheduling more frequent than every "
                    "5 minutes.\n\nNormally, regular schedulering once a day or once per hour will be sufficient to "
                    "catch up with any files missed in real time.");
        FocusPage(0, "tsSchedule", nullptr);
        Refuse();
        return false;
      }
    }
    if (Box("cbCheckNetwork")->isChecked() && Scheduled) {
      UserMessage("You have chosen two scheduling options that cannot be combined. Please remove the second checkmark "
                  "on the Monitoring tab sheet.");
      FocusPage(0, "tsMonitoring", nullptr);
      Refuse();
      return false;
    }
    if (Realtime) {
      // Only source sides count: the left path when copying to the right, the right path when
      // copying to the left. With a remote left side, copying to the right alone is refused.
      // Copying both ways with a local right side brings just a note, and no note at all if a
      // schedule is set too.
      bool AnyRemote = false, AnyLocal = false;
      if (cbLeftToRight->isChecked()) (IsRemotePath(Left) ? AnyRemote : AnyLocal) = true;
      if (cbRightToLeft->isChecked()) (IsRemotePath(Right) ? AnyRemote : AnyLocal) = true;
      if (AnyRemote && AnyLocal && !Scheduled)
        UserMessage("Please note that real-time synchronization does not work with an Internet Protocol being used on "
                    "the source side.");
      if (AnyRemote && !AnyLocal) {
        UserMessage("Settings Error: Real-time synchronization does not work with an Internet Protocol being used on the "
                    "source side.");
        FocusPage(0, "tsMonitoring", nullptr);
        Refuse();
        return false;
      }
    }
    CheckPoint("Job.before Save");
    // The name is read after the trimming above, so a field of blanks takes the branch for an
    // empty name.
    const WideString Name = W(edProfileName->text());
    if (Name.empty()) {
      // No name yet: the name question of Save As.
      if (!SaveAsNewName || !SaveAsNewName()) Refuse();
      else SavedAs = true;
      CheckPoint("Job.after Save");
    } else {
      if (!SaveSettings || !SaveSettings(Name)) {
        Refuse();
        return false;
      }
      // A changed name counts as saved under a new one: opened as "A" and saved as "B" sets
      // SavedAs, while saving again as "A" clears it.
      SavedAs = Name != NameWhenShown;
      CheckPoint("Job.after Save");
    }
  } catch (const std::exception& E) {
    // Nothing is known to be saved: the window stays open.
    CheckPoint(std::string("Job.OKClick Exception: ") + E.what());
    // An exception without a text shows no message box, yet it still keeps the window open.
    if (*E.what() != '\0') UserMessage(E.what());
    Refuse();
  }
  CheckPoint("Job.OKClick done, ModalResult=" + std::to_string(KeepOpen ? 0 : 1));
  return true;
}

// ---- Defaults ----------------------------------------------------------------------------

void TFJob::ResetForNewProfile() {
  // Clears what belongs to one profile, such as name, paths, credentials and mode, and then lets
  // btDefaultsClick set the general options. The flag is held meanwhile so that handlers do not
  // react to a half-filled editor.
  const bool Was = EditorUpdating;
  EditorUpdating = true;
  ClearRunInfo();
  LeftFTPSettings = RightFTPSettings = TFTPSettings{};
  LeftFTPSettings.Passive = RightFTPSettings.Passive = true;
  LeftCredentials.clear();
  RightCredentials.clear();
  AdvancedSSHSettings = TSSHOptions{};
  HTMLSettings = THTMLSettings{};
  ResetOptionDialogs();
  SubfolderSelections.clear();
  edProfileName->clear();
  SetDisabled(false);
  rbStandardCopying->setChecked(true);
  edLeftPath->clear();
  edRightPath->clear();
  RightPathPrefix.clear();
  IntermediateRightPath.clear();
  ExecuteBefore.clear();
  ExecuteAfter.clear();
  UseRemoteUnzipService = false;
  ContinueAfterInterimIncomplete = false;
  rbAllSubfolders->setChecked(true);
  // The directions are set here because btDefaultsClick leaves them alone. One direction also
  // keeps the modes that need it, Move Files and Exact Mirror, available.
  cbLeftToRight->setChecked(true);
  cbRightToLeft->setChecked(false);
  findChild<QPlainTextEdit*>(QStringLiteral("cbFileMasks"))->setPlainText(QStringLiteral("(all)"));
  findChild<QPlainTextEdit*>(QStringLiteral("cbExcludeMasks"))->setPlainText(QStringLiteral("(none)"));
  Box("cbCacheDestination")->setChecked(false);
  Box("cbVolumeLabel")->setChecked(false);
  // The schedule of a new profile: nothing but the next run now.
  Radio("rbOnlyOnce")->setChecked(true);
  Box("cbSpecifyNextRun")->setChecked(false);
  Box("cbIdleIntervals")->setChecked(false);
  Box("cbRunUponStartup")->setChecked(false);
  Box("cbUseMinimumPause")->setChecked(false);
  Box("cbInterruptMiddleOfFile")->setChecked(false);
  for (const char* T : {"pickTime2", "pickTime", "dtAdditional1", "dtAdditional2", "dtAdditional3", "dtAdditional4"})
    Picker(T)->SetTime(0);
  Picker("pickDate")->SetDate(0);
  Box("cbTargetDate")->setChecked(false);
  Box("cbVersioningOnlyRight")->setChecked(false);
  Box("cbUTC")->setChecked(false);
  Box("cbDifferentRemoteServiceFolder")->setChecked(false);
  Box("cbAvoidLockedFilesRerun")->setChecked(false);
  Box("cbIncludeTimeInCreatedFolderNames")->setChecked(false);
  Edit("edMaxRetries")->setText(QStringLiteral("5"));
  edMaxZipSize->setText(QStringLiteral("5M"));
  Edit("edDateiMinuten")->setText(QStringLiteral("0"));
  ExactMirrorDeletes = ExactMirrorOverwritesNewer = true;
  RemoveDeselected = RemoveNonMatchingMasks = RemoveNonMatchingFilters = false;
  DeletedFilesFolderL.clear();
  DeletedFilesFolderR.clear();
  LastAdjustSide = 2;
  {
    // The mode dialogs start from a new profile's values.
    tProfile Fresh(nullptr, u"");
    {
      // The field table exists only for the inner block around SetDefaults. Fresh itself lives
      // longer, because the dialogs below are filled from it.
      TFieldInfoUse Table(Fresh);
      Fresh.SetDefaults();
    }
    ShowExactMirrorSettings(Fresh, *ExactMirrorDialog, false);
    ShowMoveSettings(Fresh, *MoveSettingsDialog);
    Restrictions = Fresh.Restrictions;
    RestrictLeftToRight = Fresh.RestrictLeftToRight;
    RestrictRightToLeft = Fresh.RestrictRightToLeft;
    FolderMasks = Fresh.FolderMasks;
    ScanWholeTreeForFolderMasks = Fresh.ScanWholeTreeForFolderMasks;
    IncludeAllSubfoldersOfMatchingFolders = Fresh.IncludeAllSubfoldersOfMatchingFolders;
    ShowRealTimeSettings(Fresh, *RealTimeDialog);
    // These two ticks come after ShowExactMirrorSettings so that its values cannot replace them.
    // They match ExactMirrorDeletes and ExactMirrorOverwritesNewer, which were set to true above.
    ExactMirrorDialog->cbExactMirrorDeletes->setChecked(true);
    ExactMirrorDialog->cbExactMirrorOverwritesNewerFiles->setChecked(true);
    // This dialog may be absent and is tested. The Exact Mirror, Move and RealTime dialogs are
    // used without a test, so they must exist before this method is called.
    if (LodestateDialog != nullptr) {
      int32_t Choice = 2;
      ShowLodestateSettings(Fresh, *LodestateDialog, nullptr, nullptr, nullptr, Choice);
    }
  }
  NameWhenShown.clear();
  Loaded = false;
  // The flag goes back to its former value before the last two calls. btDefaultsClick comes last
  // because it sets the flag for itself and finishes with UpdateUIDependencies, which brings the
  // enabled states in line with all the values set here.
  EditorUpdating = Was;
  ShowDestinationTypes();
  btDefaultsClick();
}

// Resets the options on the pages but keeps the profile's name, its paths, the copying directions
// and the chosen mode. The button in the window and ResetForNewProfile both use it.
void TFJob::btDefaultsClick() {
  const bool Was = EditorUpdating;
  EditorUpdating = true;
  // A name is looked up as a check box first and then as a radio button, and one that is neither
  // is skipped. A misspelt name therefore goes unnoticed and its control keeps the old value.
  auto Tick = [&](std::initializer_list<const char*> Names, bool On) {
    for (const char* N : Names) {
      if (QCheckBox* B = Box(N)) B->setChecked(On);
      else if (QRadioButton* R = Radio(N)) R->setChecked(On);
    }
  };
  auto Set = [&](std::initializer_list<std::pair<const char*, const char*>> Texts) {
    for (const auto& [N, T] : Texts)
      if (QLineEdit* E = Edit(N)) E->setText(QString::fromUtf8(T));
  };
  // Schedule.
  Tick({"cbScheduled", "cbRunUponShutdown", "cbRandomDelay", "cbTimeWindow", "cbStopRunningProfiles",
        "cbIgnoreTimeWindowOnWeekends", "cbCheckNetwork", "cbMonitorChanges"},
       false);
  Tick({"cbHandleMissedJobs", "cbMonday", "cbTuesday", "cbWednesday", "cbThursday", "cbFriday", "cbSaturday", "cbSunday"},
       true);
  Set({{"edDays", "1"}, {"edHours", "0"}, {"edMinutes", "0"}, {"edSecs", "0"}, {"edRandomDelay", "0"}, {"edMins3", "0"},
       {"edSecs3", "20"}, {"edPauseHours", "0"}, {"edPauseMinutes", "0"}});
  for (const char* T : {"dtAdditional1", "dtAdditional2", "dtAdditional3", "dtAdditional4"}) Picker(T)->SetChecked(false);
  Picker("dtMinTime")->SetTime(0);
  Picker("dtMaxTime")->SetTime(0);
  // Access and retries.
  Tick({"cbDatabase", "cbCheckDestWriteable", "cbWait", "cbTolerateDisconnections", "cbRetryFileList", "cbRetryProfile"},
       false);
  SetItemIndex("rgVolumeShadowing", 1);
  Set({{"edWaitMins", "1"}, {"edRetryAfterSeconds", "30"}});
  Tick({"rbRetryOnce"}, true);
  // Comparison.
  Tick({"cbIgnore2Secs", "cbIgnore1Hour"}, true);
  Set({{"edMaxSeconds", "2"}, {"edMaxHours", "1"}});
  Tick({"cbIgnoreTimestamp", "cbIgnoreSeconds", "cbAlwaysCopy", "cbBinaryComparison", "cbAdjustCase", "cbVerifyResults",
        "cbAttributeComparison", "cbExtendedAttributes", "cbComparePermissions", "cbCompareACLs", "cbEnforceHardLinks",
        "cbAdjustFolderTimes", "cbRemoteMD5VerificationLeft", "cbRemoteMD5VerificationRight"},
       false);
  SetItemIndex("rgWhenSizeIsDifferentDo", 0);
  // Files, deletions, more.
  Tick({"cbDetectMoved", "cbAdjustOnRight", "cbRecycleDeletedFiles", "cbDeleteOlderVersionsPermanently",
        "cbCheckExistenceDuringCopying", "cbCopyOwner", "cbCopyPermissions"},
       true);
  Tick({"cbDontScanDest", "cbRenamedFiles", "cbVerifyAfterCopy", "cbRetryOnFailedVerification", "cbAutoResume",
        "cbRecycleOverwrittenFiles", "cbMoveDeletedInto", "cbDontDeleteFiles", "cbDoubleCheckDeletions", "cbAlwaysAppend",
        "cbLargerMeansNewer", "cbDontMirrorTimestamps", "cbWindowsAPI", "cbDontReplaceFiles", "cbDontAddFiles",
        "cbCompareAgainDuringCopying", "cbSpeedLimit", "cbCopyOnly"},
       false);
  Set({{"edMaxParallelCopiers", "3"}, {"edSpeedLimit", "1"}, {"edCopyOnly", "100"}});
  // Folders, job.
  Tick({"cbMorePaths", "cbCreateNewFolderEachDay", "cbFlatRightSide", "cbFlatRightCopyLatest", "cbRemoveEmptyFolders",
        "cbRunAsUser", "cbNetworkConnections", "cbExecute", "cbOverrideEmail", "cbExternalCopying", "cbUnattended",
        "cbUseCheckboxesInPreview"},
       false);
  ResetOptionDialogs();
  // The option belongs to cbFlatRightSide, which was unticked just above. EnableFollowing arrives
  // at the same state from the box.
  Box("cbFlatRightCopyLatest")->setEnabled(false);
  Tick({"cbEmptyFolders", "cbUA_WhenScheduled", "cbCheckFreeSpace"}, true);
  // Masks and filters.
  Tick({"cbFolderMasks", "cbRestrictions", "cbCopyBackupFiles", "cbNeedArchiveFlags", "cbClearArchiveFlags",
        "cbFilterSizes", "cbFilterTimestamps", "cbDateiDatum", "cbTimeFilterFolders", "rbCreation"},
       false);
  Tick({"rbMasksDontCopy", "cbHiddenFolders", "cbHiddenFiles", "cbFollowJunctionPoints", "rbLastMod"}, true);
  Set({{"edMinSize", "0"}, {"edMaxSize", "64G"}, {"edDateiTage", "14"}, {"edDateiStunden", "0"}});
  Picker("dtMinDate")->SetDate(2);
  Picker("dtMaxDate")->SetDate(109574);
  Combo("comboDateiDatum")->setCurrentIndex(0);
  Picker("dtTargetDate")->SetDate(0);
  Picker("dtTargetTime")->SetTime(0);
  // Safety.
  Tick({"cbWarnReadOnly", "cbWarnLarger", "cbWarnDeletions", "cbWarnNewer", "cbWarnMoving", "cbWarnDeleting",
        "cbWarnDeletingFolder", "cbWarnDeletingFolderPerc", "cbUA_OverwriteReadOnly", "cbUA_OverwriteLarger"},
       true);
  Tick({"cbUA_OverwriteNewer", "cbUnattendedSpecialWarnings", "cbUA_DeleteFiles"}, false);
  Set({{"edWarnDeleting", "10"}, {"edWarnDeletingFolderPerc", "40"}, {"edMaxDelete", "90"}});
  // Special, database.
  Tick({"cbPartialFileUpdating", "cbUseRemoteMD5Service", "cbPartialFastMode", "cbDontFallBackFromPartial",
        "cbPartialRemoteOneByOne", "cbSecurityAndShares", "cbAlternateDataStreams", "cbCacheDestination", "cbCacheSource",
        "cbRedownloadServerModifiedUploads", "cbLeftRemoteListing", "cbRightRemoteListing", "cbDBReadOnly"},
       false);
  Set({{"edDatabaseName", ""}, {"edDBLeftBasePath", ""}, {"edDBRightBasePath", ""}});
  // Versioning, synthetic backups.
  Tick({"cbMultipleVersions", "cbStoreTimeStampsInNameR", "cbUseVersionsFolder", "cbOlderSubfolder", "cbSyntheticBackups",
        "cbRemoveOldIncrementals", "cbAllAgainstCheckpoint", "cbKeepOnlyXIfAllBlocksChange", "cbDoNotDemangleRight",
        "cbRemoveParenthesizedVersions", "cbRemove12Versioning", "cbCleanUpVersions"},
       false);
  Tick({"cbOlderTree", "cbUseCheckpoints", "cbCompleteCopyIf", "cbDoNotDemangleLeft"}, true);
  Set({{"edMaxVersions", "2"}, {"edVersionsFolder", "Older"}, {"edCompleteCopyThreshold", "90"},
       {"edRemoveIncrementalsOlderThanDays", "90"}});
  Combo("cbNewCPInterval")->setCurrentIndex(1);
  Combo("cbCPStrategy")->setCurrentIndex(1);
  Combo("cbRemoveCheckpoints")->setCurrentIndex(1);
  // Zip and encryption.
  Tick({"cbCompressIndividually", "cbUseZIPPackages", "cbUnzipAll", "cbZipDirectlyToDest", "cbLimitZipSize", "cbEncryption"},
       false);
  Tick({"cbDecryptR2L"}, true);
  cbEncryptionMethod->setCurrentIndex(0);
  edEncryptionPassword->clear();
  edConfirm->clear();
  // The Exact Mirror dialog's options that delete more than the differences.
  RemoveNonMatchingFilters = RemoveNonMatchingMasks = RemoveDeselected = false;
  // This runs while EditorUpdating is still set, and after the three Remove flags are cleared,
  // because ModeChanged chooses the Exact Mirror text from them.
  UpdateUIDependencies();
  EditorUpdating = Was;
}

// ---- enabling rules --------------------------------------------------------------------------

QString TFJob::ModeDescription() const { return lbSyncOp->text(); }

// Brings the description, the Configure button and the dependent options in line with the chosen
// mode. ApplyDefaults also sets the mode's usual options, but only on entering it. Forced lets the
// method run while code fills the editor, where it would otherwise return at once.
void TFJob::ModeChanged(bool ApplyDefaults, bool Forced) {
  if (EditorUpdating && !Forced) return;
  auto Select = [](QRadioButton* R) {
    if (R != nullptr) R->setChecked(true);
  };
  if (rbStandardCopying->isChecked()) {
    lbSyncOp->setText(QString::fromUtf8(kModeTexts[0]));
    btConfigure->setEnabled(false);
    LastModeLetter = "C";
  }
  if (rbLodestate->isChecked()) {
    lbSyncOp->setText(QString::fromUtf8(kModeTexts[1]));
    btConfigure->setEnabled(true);
    // LastModeLetter holds the mode of the previous call, so choices made within Lodestate are not
    // overwritten by a repeated call. Both directions select rbAdjustAuto, left to right selects
    // cbAdjustOnRight, and right to left alone selects cbAdjustOnLeft.
    if (ApplyDefaults && LastModeLetter != "S") {
      Box("cbDetectMoved")->setChecked(true);
      if (cbLeftToRight->isChecked()) Select(cbRightToLeft->isChecked() ? Radio("rbAdjustAuto") : Radio("cbAdjustOnRight"));
      else Select(Radio("cbAdjustOnLeft"));
    }
    LastModeLetter = "S";
  }
  // Leaving Exact Mirror puts its options back to their starting values. Extra deletions chosen
  // earlier therefore do not return when the mode is picked again.
  if (!rbExactMirror->isChecked()) {
    ExactMirrorDeletes = ExactMirrorOverwritesNewer = true;
    RemoveNonMatchingFilters = RemoveNonMatchingMasks = RemoveDeselected = false;
  } else {
    const bool Deletes = RemoveNonMatchingFilters || RemoveNonMatchingMasks || RemoveDeselected;
    lbSyncOp->setText(QString::fromUtf8(kModeTexts[Deletes ? 3 : 2]));
    btConfigure->setEnabled(true);
    // With both options off there would be nothing left that sets this mode apart, so both are
    // switched on again. One of them alone may stay off.
    if (!ExactMirrorDeletes && !ExactMirrorOverwritesNewer) ExactMirrorDeletes = ExactMirrorOverwritesNewer = true;
    // On entering the mode, moved files are adjusted on the destination side: the right one when
    // copying to the right, otherwise the left one.
    if (ApplyDefaults && LastModeLetter != "E") {
      Box("cbDetectMoved")->setChecked(true);
      Select(cbLeftToRight->isChecked() ? Radio("cbAdjustOnRight") : Radio("cbAdjustOnLeft"));
      Box("cbEmptyFolders")->setChecked(true);
    }
    LastModeLetter = "E";
  }
  if (rbMoveFiles->isChecked()) {
    lbSyncOp->setText(QString::fromUtf8(kModeTexts[4]));
    btConfigure->setEnabled(true);
    LastModeLetter = "M";
  }
  const bool NotMove = !rbMoveFiles->isChecked();
  cbLimitZipSize->setEnabled(NotMove);
  edMaxZipSize->setEnabled(NotMove && cbLimitZipSize->isChecked());
  // While the editor is being filled this is left out; UpdateUIDependencies calls ModeDependencies
  // itself before it comes here.
  if (!EditorUpdating) ModeDependencies();
}

// Derives from the directions and the mode which options are open. Enabled states are always set,
// but most corrections of the user's choices wait until EditorUpdating is false, so that values
// being loaded are not changed halfway.
void TFJob::ModeDependencies() {
  const bool L2R = cbLeftToRight->isChecked(), R2L = cbRightToLeft->isChecked(), Both = L2R && R2L;
  QCheckBox* CacheDest = Box("cbCacheDestination");
  QCheckBox* CacheSource = Box("cbCacheSource");
  // Moving needs a single direction. Several lines below ask whether this button is enabled as a
  // short form of "not both directions", so it has to be set before them.
  rbMoveFiles->setEnabled(!Both);
  Enable(Control("rgWhenSizeIsDifferentDo"), Both);
  CacheDest->setEnabled(rbMoveFiles->isEnabled());
  // The box can be used only while it is ticked: the user may switch the option off but cannot
  // switch it on here.
  CacheSource->setEnabled(CacheSource->isChecked());
  if (!EditorUpdating) {
    if (!rbMoveFiles->isChecked() && !rbExactMirror->isChecked() && !rbLodestate->isChecked())
      rbStandardCopying->setChecked(true);
    QRadioButton* Auto = Radio("rbAdjustAuto");
    Auto->setEnabled(rbLodestate->isChecked() && Box("cbDetectMoved")->isChecked());
    if (rbMoveFiles->isEnabled()) {
      rbMoveFiles->setToolTip(QStringLiteral("This will move all files to the other side and delete the source files!"));
      // The automatic choice needs Lodestate and cbDetectMoved. When it is no longer available,
      // the side the files are copied to takes its place: right for left to right, left for right
      // to left.
      if (Auto->isChecked() && !Auto->isEnabled()) {
        if (L2R) Radio("cbAdjustOnRight")->setChecked(true);
        else if (R2L) Radio("cbAdjustOnLeft")->setChecked(true);
      }
    } else {
      if (rbMoveFiles->isChecked()) rbStandardCopying->setChecked(true);
      rbMoveFiles->setToolTip(QStringLiteral("(available when synchronizing in one direction only)"));
    }
    if (CacheDest->isChecked() && CacheSource->isChecked()) CacheSource->setChecked(false);
    if (!CacheDest->isEnabled() && CacheDest->isChecked()) {
      // The flag keeps the untick from running the handlers that test it. Plain false is right
      // afterwards, because this block is entered only when the flag was false.
      EditorUpdating = true;
      CacheDest->setChecked(false);
      EditorUpdating = false;
    }
  }
  rbExactMirror->setEnabled(rbMoveFiles->isEnabled());
  Box("cbAdjustCase")->setEnabled(rbExactMirror->isEnabled() && !rbMoveFiles->isChecked());
  // Both options require a single direction. Unlike a control that is merely greyed, they also
  // lose their tick, so a disabled option is not left switched on.
  for (const char* N : {"cbDontScanDest", "cbAlwaysCopy"}) {
    Box(N)->setEnabled(rbMoveFiles->isEnabled());
    if (!Box(N)->isEnabled()) Box(N)->setChecked(false);
  }
  Box("cbAdjustFolderTimes")->setEnabled(rbExactMirror->isEnabled());
  Box("cbSecurityAndShares")->setEnabled(false);
  // This applies even while code fills the editor: Exact Mirror together with both directions
  // falls back to Standard Copying.
  if (rbExactMirror->isChecked() && !rbExactMirror->isEnabled()) rbStandardCopying->setChecked(true);
  for (const char* N : {"cbAdjustCase", "cbAdjustFolderTimes"})
    if (!Box(N)->isEnabled()) Box(N)->setChecked(false);
  Box("cbLargerMeansNewer")->setEnabled(!rbExactMirror->isChecked());
  Enable(Control("rgVolumeShadowing"), !rbMoveFiles->isChecked());
  // At most one of the three pictures is visible, and none if no direction is ticked.
  imBi->setVisible(Both);
  imL2R->setVisible(L2R && !R2L);
  imR2L->setVisible(R2L && !L2R);
}

// Changes enabled states only and never a value, so it may be called at any time, also while the
// editor is being filled.
void TFJob::CheckScheduleUIDependencies() {
  try {
    const bool Scheduled = Box("cbScheduled")->isChecked();
    for (const char* N : {"rbRunEveryDay", "rbRunEvery", "rbMonthly", "rbOnlyOnce", "cbSpecifyNextRun", "cbIdleIntervals",
                          "cbHandleMissedJobs"})
      Enable(Control(N), Scheduled);
    Picker("pickTime2")->SetEnabled(Scheduled && Radio("rbRunEveryDay")->isChecked());
    for (const char* N : {"edDays", "edHours", "edMinutes", "edSecs"})
      Enable(Edit(N), Scheduled && Radio("rbRunEvery")->isChecked());
    const bool NextRun = Scheduled && Box("cbSpecifyNextRun")->isChecked();
    Picker("pickDate")->SetEnabled(NextRun);
    Picker("pickTime")->SetEnabled(NextRun);
    // A random delay makes sense for scheduled runs and for runs at startup or shutdown, so any
    // one of the three is enough. The delay's own field is set further down because it depends on
    // the state given here.
    Box("cbRandomDelay")->setEnabled(Scheduled || Box("cbRunUponStartup")->isChecked() ||
                                     Box("cbRunUponShutdown")->isChecked());
    pgAdvanced->setTabEnabled(PageIndex("tsWeekdaysAndTimeWindow"),
                              Scheduled || Box("cbMonitorChanges")->isChecked() || Box("cbCheckNetwork")->isChecked());
    for (const char* N : {"dtAdditional1", "dtAdditional2", "dtAdditional3", "dtAdditional4"}) Picker(N)->SetEnabled(Scheduled);
    Edit("edRandomDelay")->setEnabled(Box("cbRandomDelay")->isEnabled() && Box("cbRandomDelay")->isChecked());
  } catch (const std::exception& E) {
    UserMessage(std::string("Error in CheckScheduleUIDependencies, exception: ") + E.what());
  }
}

// Reacts to a change of the run interval or time: it proposes the next run, tidies the number
// fields and copies the time to pickTime. While code fills the editor only the enabling at the end
// is done.
void TFJob::ScheduleChanged() {
  if (!EditorUpdating) {
    if (Radio("rbRunEvery")->isChecked() && !Box("cbSpecifyNextRun")->isChecked()) {
      const TDateTime Now = Clock ? Clock() : NowLocal();
      // Times are counted in days, so the smaller units are folded into a fraction of one. For 1
      // day, 6 hours and 30 minutes this adds 1 + 6.5 / 24, about 1.27 days, to the present time.
      TDateTime Next = Now + IntOr(Edit("edDays"), 0) +
                       (IntOr(Edit("edHours"), 0) + (IntOr(Edit("edMinutes"), 0) + IntOr(Edit("edSecs"), 0) / 60.0) / 60.0) / 24.0;
      // The next run is at least 90 seconds away: 90 / 86400 of a day is 0.00104166. This also
      // catches an interval of zero or a negative one.
      if (Next < Now + 0.0010416666666666667) Next = Now + 0.0010416666666666667;
      const TDateTime Shown = std::floor(Picker("pickDate")->Date()) + Picker("pickTime2")->Time();
      // The proposal replaces the shown run only if it comes earlier or if no date is entered. A
      // run already shown for a sooner time stays.
      if (Next < Shown || Picker("pickDate")->Field()->text().trimmed().isEmpty()) {
        // The fraction of the value is the time of day and its whole part the date, so the two
        // fields together give Next again.
        Picker("pickTime2")->SetTime(Next - std::floor(Next));
        Picker("pickDate")->SetDate(std::floor(Next));
      }
    }
    EditorUpdating = true;
    if (Radio("rbRunEveryDay")->isChecked()) {
      Edit("edDays")->setText(QStringLiteral("1"));
      for (const char* N : {"edHours", "edMinutes", "edSecs"}) Edit(N)->setText(QStringLiteral("0"));
    } else if (Radio("rbRunEvery")->isChecked()) {
      // Days, hours and minutes that are no number become 10. Seconds become 0 in that case and
      // are held between 0 and 59, so 75 turns into 59.
      const int32_t D = IntOr(Edit("edDays"), 10), H = IntOr(Edit("edHours"), 10);
      int32_t M = IntOr(Edit("edMinutes"), 10);
      const int32_t S = std::clamp(IntOr(Edit("edSecs"), 0), 0, 59);
      // Minutes below 1 become 0 if another field gives the interval a length; otherwise they
      // become 1. All four at 0 thus end as one minute, while 2 hours and 0 minutes stay as
      // entered.
      if (M < 1) M = S != 0 || H != 0 || D != 0 ? 0 : 1;
      Edit("edDays")->setText(QString::number(D));
      Edit("edHours")->setText(QString::number(H));
      Edit("edMinutes")->setText(QString::number(M));
      Edit("edSecs")->setText(QString::number(S));
    }
    // pickTime has to agree with pickTime2, since OKClick checks one or the other against the time
    // window depending on the kind of schedule.
    Picker("pickTime")->SetTime(Picker("pickTime2")->Time());
    EditorUpdating = false;
  }
  CheckScheduleUIDependencies();
}

// The controls that only follow a box or a choice of their own.
void TFJob::EnableFollowing() {
  // The box must be ticked and enabled itself, so switching off a box higher up reaches the
  // controls under it as well. Names are tried as date or time pickers first, then as ordinary
  // controls, and unknown ones are skipped by Enable.
  auto Follow = [&](const char* Box0, std::initializer_list<const char*> Names) {
    const bool On = Box(Box0)->isChecked() && Box(Box0)->isEnabled();
    for (const char* N : Names) {
      if (TDateTimePicker* P = Picker(N)) P->SetEnabled(On);
      else Enable(Control(N), On);
    }
  };
  Follow("cbTimeWindow", {"dtMinTime", "dtMaxTime", "cbIgnoreTimeWindowOnWeekends", "cbStopRunningProfiles"});
  // Two conditions have to hold here, the time window and the stopping of running profiles, which
  // Follow cannot express with its single box.
  Enable(Box("cbInterruptMiddleOfFile"), Box("cbTimeWindow")->isChecked() && Box("cbStopRunningProfiles")->isChecked());
  Follow("cbSpeedLimit", {"edSpeedLimit"});
  Follow("cbCopyOnly", {"edCopyOnly"});
  Follow("cbFilterSizes", {"edMinSize", "edMaxSize"});
  Follow("cbFilterTimestamps", {"dtMinDate", "dtMaxDate"});
  Follow("cbDateiDatum", {"comboDateiDatum", "edDateiTage", "edDateiStunden", "edDateiMinuten"});
  const bool DateFilters = Box("cbFilterTimestamps")->isChecked() || Box("cbDateiDatum")->isChecked();
  for (const char* N : {"cbTimeFilterFolders", "rbLastMod", "rbCreation"}) Enable(Control(N), DateFilters);
  Follow("cbTargetDate", {"dtTargetDate", "dtTargetTime"});
  Follow("cbIgnore2Secs", {"edMaxSeconds"});
  Follow("cbIgnore1Hour", {"edMaxHours"});
  Follow("cbFlatRightSide", {"cbFlatRightCopyLatest"});
  // This option is also unticked when its box is off, while the controls handled by Follow alone
  // keep their values for the next time.
  if (!Box("cbFlatRightSide")->isChecked()) Box("cbFlatRightCopyLatest")->setChecked(false);
  Follow("cbAttributeComparison", {"cbExtendedAttributes"});
  Follow("cbComparePermissions", {"cbCompareACLs"});
  cbVerifyAfterCopyClick();
  Follow("cbUA_DeleteFiles", {"edMaxDelete"});
  Follow("cbWarnDeleting", {"edWarnDeleting"});
  Follow("cbWarnDeletingFolderPerc", {"edWarnDeletingFolderPerc"});
  Follow("cbCheckExistenceDuringCopying", {"cbCompareAgainDuringCopying"});
  Follow("cbCreateNewFolderEachDay", {"cbIncludeTimeInCreatedFolderNames"});
  cbRetryAfterChange();
  cbWaitClick();
  cbCheckNetworkClick();
  Enable(Radio("rbAdjustAuto"), rbLodestate->isChecked() && Box("cbDetectMoved")->isChecked());
  for (const char* N : {"cbAdjustOnLeft", "cbAdjustOnRight"}) Enable(Control(N), Box("cbDetectMoved")->isChecked());
  Enable(Control("btEditFoldersForDeletedFiles"), Box("cbMoveDeletedInto")->isChecked());
  // Versioning, synthetic backups, zipping, encryption, partial updating.
  ArchiveDependencies();
  CheckScheduleUIDependencies();
}

// The full refresh after code has changed many values. It works whether or not EditorUpdating is
// set, and so repeats some corrections that ModeDependencies leaves out while the flag is on.
void TFJob::UpdateUIDependencies() {
  const bool Was = EditorUpdating;
  UpdateDisabledIndicator();
  ModeDependencies();
  CheckScheduleUIDependencies();
  const bool Both = cbLeftToRight->isChecked() && cbRightToLeft->isChecked();
  rbMoveFiles->setEnabled(!Both);
  Enable(Control("rgWhenSizeIsDifferentDo"), Both);
  QCheckBox* CacheDest = Box("cbCacheDestination");
  QCheckBox* CacheSource = Box("cbCacheSource");
  CacheDest->setEnabled(rbMoveFiles->isEnabled());
  if (CacheDest->isChecked() || !rbMoveFiles->isEnabled()) CacheSource->setChecked(false);
  CacheSource->setEnabled(CacheSource->isChecked());
  if (!rbMoveFiles->isEnabled() && rbMoveFiles->isChecked()) rbStandardCopying->setChecked(true);
  // The call is forced because the flag may be set, and it applies no defaults, since those would
  // overwrite options that were just loaded.
  ModeChanged(false, true);
  if (!CacheDest->isEnabled() && CacheDest->isChecked()) CacheDest->setChecked(false);
  // EnableFollowing can untick a box, and that box's toggled signal would call EnableFollowing
  // again. With the flag set the signal is ignored, and the caller's value is put back afterwards.
  EditorUpdating = true;
  EnableFollowing();
  EditorUpdating = Was;
}
