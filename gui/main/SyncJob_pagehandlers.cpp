// TFJob: the handlers of the schedule and monitoring pages, the masks and
// filters pages, and the files, folders, deletions, access and retry pages,
// with the option dialogs they open (real time, restrictions, folder masks,
// the larger mask editor, folders for deleted files, move settings).
#include <QPlainTextEdit>

#include <cmath>
#include <cstring>
#include <memory>

#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "gui/GetInput.h"
#include "gui/ShowStuff.h"
#include "gui/main/SyncJob.h"
#include "gui/settings/FoldersForDeletedFiles.h"
#include "gui/settings/TarvMoveSettings.h"

namespace {

// Text.size() counts UTF-16 units, so a character outside the basic plane counts as two. The
// length is handed over with the pointer, so a null inside the text does not end it.
WideString W(const QString& Text) {
  return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), static_cast<size_t>(Text.size()));
}
QString Q(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }

// A whole number of the text; 0 when it is none.
int32_t NumberOf(const QLineEdit* E) {
  bool Ok = false;
  // Surrounding spaces are dropped and a sign is accepted, while a number too large for int fails
  // just as letters do. So " 15 " gives 15, but "1.5" and "99999999999" give 0, and callers cannot
  // tell a typed 0 from an empty field.
  const int V = E->text().trimmed().toInt(&Ok, 10);
  return Ok ? V : 0;
}

// The null test lets callers pass a control looked up by name, or a member such as edMins3,
// without checking it first.
void Enable(QWidget* W, bool On) {
  if (W != nullptr) W->setEnabled(On);
}

// Runs Step with EditorUpdating set, and puts the flag back afterwards.
template <class F>
void Updating(bool& Flag, F&& Step) {
  const bool Was = Flag;
  Flag = true;
  // The destructor restores the flag even when Step throws. Because Was holds the former value and
  // not plain false, a nested call leaves the flag set for the outer one.
  struct TBack {
    bool& Flag;
    bool Was;
    ~TBack() { Flag = Was; }
  } Back{Flag, Was};
  Step();
}

}  // namespace

// Times are counted in days, so 0.25 is six hours. With a positive interval, a Next at or past the
// limit comes back unchanged. Example: Next 10.0, Now 12.3 and one day give a limit of about
// 12.3002; two whole steps reach 12.0 and one more gives 13.0.
TDateTime NextRunRolledForward(TDateTime Next, TDateTime Now, int32_t Days, int32_t Hours, int32_t Minutes) {
  const TDateTime Limit = Now + 0.00017361111111111112;  // 15 seconds
  // 6 hours and 30 minutes become (0.5 + 6) / 24, about 0.2708 of a day.
  const float DayPart = (static_cast<float>(Minutes) / 60.0f + static_cast<float>(Hours)) / 24.0f;
  const double Interval = static_cast<double>(DayPart) + Days;
  // Zero would divide by zero below and a negative interval would never reach the limit. Both give
  // the limit itself, even when Next lies further in the future.
  if (Interval <= 0) return Limit;
  if (Next < Limit) {
    // Whole steps at once, then single ones until the limit is reached.
    Next += std::floor((Limit - Next) / Interval) * Interval;
    while (Next < Limit) Next += Interval;
  }
  return Next;
}

// The controls are looked up by name, so the pages must be built before this runs.
void TFJob::ConnectPageHandlers() {
  auto OnToggle = [this](const char* Name, void (TFJob::*Handler)()) {
    if (QCheckBox* B = Box(Name)) connect(B, &QCheckBox::toggled, this, [this, Handler](bool) { (this->*Handler)(); });
    else if (QRadioButton* R = Radio(Name))
      connect(R, &QRadioButton::toggled, this, [this, Handler](bool On) {
        // Choosing one radio button also toggles the one that loses the choice. Reacting to the
        // "on" half alone gives one handler call per choice.
        if (On) (this->*Handler)();
      });
  };
  // Schedule and monitoring.
  OnToggle("cbScheduled", &TFJob::cbScheduledClick);
  OnToggle("cbSpecifyNextRun", &TFJob::cbSpecifyNextRunClick);
  OnToggle("rbRunEvery", &TFJob::rbRunEveryClick);
  OnToggle("rbMonthly", &TFJob::cbMonthlyClick);
  OnToggle("rbOnlyOnce", &TFJob::rbOnlyOnceClick);
  // Text changes made by code arrive here as well as typing, which is why the two time handlers
  // test EditorUpdating before they copy to each other.
  connect(Picker("pickTime2")->Field(), &QLineEdit::textChanged, this, [this](const QString&) { pickTime2Change(); });
  connect(Picker("pickTime")->Field(), &QLineEdit::textChanged, this, [this](const QString&) { pickTimeChange(); });
  connect(Picker("pickDate")->Field(), &QLineEdit::textChanged, this, [this](const QString&) { ScheduleEdited = true; });
  connect(Edit("edRandomDelay"), &QLineEdit::textChanged, this, [this](const QString&) {
    if (!EditorUpdating) ScheduleChanged();
  });
  OnToggle("cbCheckNetwork", &TFJob::cbCheckNetworkClick);
  OnToggle("cbUseMinimumPause", &TFJob::cbCheckNetworkClick);
  OnToggle("cbMonitorChanges", &TFJob::cbMonitorChangesClick);
  // Masks and filters.
  OnToggle("cbRestrictions", &TFJob::cbRestrictionsClick);
  OnToggle("cbFolderMasks", &TFJob::cbFolderMasksClick);
  // The length of the name picks the target: "hllExpand" has 9 letters and opens the inclusions,
  // the longer name opens the exclusions. The flag is captured by value, since Name is gone when
  // the link is clicked.
  for (const char* Name : {"hllExpand", "hllExpandExclusions"})
    if (auto* Link = findChild<QLabel*>(QString::fromLatin1(Name)))
      connect(Link, &QLabel::linkActivated, this, [this, Exclusions = std::strlen(Name) > 9](const QString&) {
        ExpandMasks(Exclusions);
      });
  // Files, folders, deletions, access, retries.
  OnToggle("cbMoveDeletedInto", &TFJob::cbMoveDeletedIntoClick);
  // The button shares the box's handler, which opens the dialog whenever the box is ticked, so the
  // paths can be edited again without unticking it.
  if (auto* Edit0 = findChild<QPushButton*>(QStringLiteral("btEditFoldersForDeletedFiles")))
    connect(Edit0, &QPushButton::clicked, this, [this] { cbMoveDeletedIntoClick(); });
  OnToggle("cbVerifyAfterCopy", &TFJob::cbVerifyAfterCopyClick);
  OnToggle("cbBinaryComparison", &TFJob::cbVerifyAfterCopyClick);
  OnToggle("cbWait", &TFJob::cbWaitClick);
  OnToggle("cbTolerateDisconnections", &TFJob::cbWaitClick);
  OnToggle("cbDatabase", &TFJob::cbDatabaseClick);
  for (const char* Name : {"cbRetryFileList", "cbRetryProfile"})
    connect(Box(Name), &QCheckBox::toggled, this, [this](bool) { cbRetryAfterChange(); });
  // Both halves of a choice run the handler here. It works out its states afresh from the
  // controls, so running twice does no harm.
  for (const char* Name : {"rbRetryOnce", "rbInfiniteRetries", "rbMaxRetries"})
    connect(Radio(Name), &QRadioButton::toggled, this, [this](bool) { cbRetryAfterChange(); });
}

// ---- schedule ------------------------------------------------------------------------------

void TFJob::cbScheduledClick() {
  if (EditorUpdating) return;
  CheckScheduleUIDependencies();
  // The dependent controls are refreshed for both states, but a schedule just switched off needs
  // no new times.
  if (Box("cbScheduled")->isChecked()) ScheduleChanged();
}

void TFJob::cbSpecifyNextRunClick() {
  if (EditorUpdating) return;
  CheckScheduleUIDependencies();
  cbScheduledChange();
}

void TFJob::cbScheduledChange() {
  if (!Box("cbScheduled")->isChecked()) return;
  TDateTime Date = 0;
  // Starting from date 0 is cheap, because NextRunRolledForward jumps over the whole steps in one
  // go instead of looping through them.
  try {
    Date = std::floor(Picker("pickDate")->Date());
  } catch (...) {
    Date = 0;  // an unreadable date counts as long past
  }
  const TDateTime Now = Clock ? Clock() : NowLocal();
  const TDateTime Next = NextRunRolledForward(Date + Picker("pickTime")->Time(), Now, NumberOf(Edit("edDays")),
                                              NumberOf(Edit("edHours")), NumberOf(Edit("edMinutes")));
  // The whole part is the day and the fraction the time: 45000.75 is split into 45000 and 0.75,
  // which is 18:00.
  Picker("pickDate")->SetDate(std::floor(Next));
  Picker("pickTime")->SetTime(Next - std::floor(Next));
}

void TFJob::rbRunEveryClick() {
  if (EditorUpdating) return;
  // The fields "Run Every Day" leaves mean no interval of their own.
  if (Edit("edDays")->text() == QStringLiteral("1") && Edit("edHours")->text() == QStringLiteral("0") &&
      Edit("edMinutes")->text() == QStringLiteral("0") && Edit("edSecs")->text() == QStringLiteral("0"))
    Edit("edDays")->setText(QStringLiteral("0"));
  ScheduleChanged();
}

void TFJob::cbMonthlyClick() {
  if (EditorUpdating || !Radio("rbMonthly")->isChecked()) return;
  OnceOrMonthly();
}

void TFJob::rbOnlyOnceClick() {
  if (EditorUpdating || !Radio("rbOnlyOnce")->isChecked()) return;
  OnceOrMonthly();
}

void TFJob::OnceOrMonthly() {
  // Ticking a box that was off runs cbSpecifyNextRunClick, which moves a past next run into the
  // future before ScheduleChanged is reached.
  Box("cbSpecifyNextRun")->setChecked(true);
  Box("cbIdleIntervals")->setChecked(false);
  // The daily time has no part in these two modes. While its field is disabled, pickTime2Change
  // also ignores changes to it, so a mirrored time cannot switch the choice back to rbRunEveryDay.
  Picker("pickTime2")->SetEnabled(false);
  ScheduleChanged();
}

void TFJob::pickTime2Change() {
  TDateTimePicker* Daily = Picker("pickTime2");
  if (EditorUpdating || !Daily->Field()->isEnabled()) return;
  // The flag keeps the radio button's handlers quiet and stops pickTimeChange from copying the
  // time back.
  Updating(EditorUpdating, [&] {
    Radio("rbRunEveryDay")->setChecked(true);
    Picker("pickTime")->SetTime(Daily->Time());
  });
  ScheduleEdited = true;
}

void TFJob::pickTimeChange() {
  if (EditorUpdating) return;
  // Without the flag, writing pickTime2 would run pickTime2Change and, with that field enabled,
  // select rbRunEveryDay although the user only edited the next run.
  Updating(EditorUpdating, [&] {
    Picker("pickTime2")->SetTime(Picker("pickTime")->Time());
    ScheduleEdited = true;
  });
}

// ---- monitoring ---------------------------------------------------------------------------

void TFJob::cbCheckNetworkClick() {
  QCheckBox *Network = Box("cbCheckNetwork"), *Monitor = Box("cbMonitorChanges"), *Pause = Box("cbUseMinimumPause");
  pgAdvanced->setTabEnabled(PageIndex("tsSchedule"), true);
  Enable(edMins3, Network->isChecked());
  Enable(edSecs3, Network->isChecked());
  // There is no EditorUpdating test in this method, so ticking Pause here enters it again; that
  // inner call finds Pause ticked and skips this block. As a result the pause cannot be unticked
  // while the volume watch is the one kind of monitoring in use.
  if (Network->isChecked() && !Monitor->isChecked() && !Pause->isChecked()) {
    // A volume watch pauses between its runs: ten minutes unless set.
    Updating(EditorUpdating, [&] {
      Pause->setChecked(true);
      // The ten minutes are filled in when neither field holds a positive number. The design
      // values of 1 hour and 0 minutes therefore stay.
      if (NumberOf(Edit("edPauseHours")) <= 0 && NumberOf(Edit("edPauseMinutes")) <= 0)
        Edit("edPauseMinutes")->setText(QStringLiteral("10"));
    });
  }
  const bool Watching = Network->isChecked() || Monitor->isChecked();
  Pause->setEnabled(Watching);
  Enable(Edit("edPauseHours"), Watching && Pause->isChecked());
  Enable(Edit("edPauseMinutes"), Watching && Pause->isChecked());
}

void TFJob::cbMonitorChangesClick() {
  if (EditorUpdating) return;
  QCheckBox* Monitor = Box("cbMonitorChanges");
  Updating(EditorUpdating, [&] {
    // Unticking the box also lands here and opens the dialog with real time switched on.
    // Monitoring is turned off through the dialog's own box.
    Monitor->setChecked(true);
    RealTimeDialog->cbRealTime->setChecked(true);
    (void)RealTimeDialog->exec();
    // The dialog's box decides, confirmed or not.
    Monitor->setChecked(RealTimeDialog->cbRealTime->isChecked());
  });
  // These run after the flag is back to its old value, so the pause rules see the final state of
  // the box.
  cbCheckNetworkClick();
  CheckScheduleUIDependencies();
}

// ---- masks and filters -------------------------------------------------------------------

void TFJob::cbRestrictionsClick() {
  if (EditorUpdating) return;
  QCheckBox* Restrict = Box("cbRestrictions");
  Updating(EditorUpdating, [&] {
    Restrict->setChecked(true);
    // Without masks and without a direction there is nothing to show yet, so the dialog starts
    // with left to right.
    if (Restrictions.empty() && !RestrictLeftToRight && !RestrictRightToLeft) {
      RestrictLeftToRight = true;
      RestrictRightToLeft = false;
    }
    WideString Text;
    bool Cancelled = false;
    NextInputCaption = u"File Mask Restrictions";
    AskForInput(Text, u"In one direction, copy only files matching the following masks:", 1000, Cancelled, Restrictions,
                u"Restriction applies to this copying direction:", u"Left To Right", u"Right To Left",
                &RestrictLeftToRight, &RestrictRightToLeft, true);
    if (!Cancelled) Restrictions = TrimWhiteW(Text);
    // The tick follows the text and not the click: masks that survive a cancel tick the box again,
    // and emptying the text is the way to clear it.
    Restrict->setChecked(!Restrictions.empty());
    // Clearing both directions brings back the default of the next opening.
    if (Restrictions.empty()) RestrictLeftToRight = RestrictRightToLeft = false;
  });
}

void TFJob::cbFolderMasksClick() {
  if (EditorUpdating) return;
  QCheckBox* Masks = Box("cbFolderMasks");
  Updating(EditorUpdating, [&] {
    Masks->setChecked(true);
    // Both options start on when nothing was set before. They are not reset when the masks are
    // emptied, so a single option left on is shown again next time.
    if (FolderMasks.empty() && !ScanWholeTreeForFolderMasks && !IncludeAllSubfoldersOfMatchingFolders)
      ScanWholeTreeForFolderMasks = IncludeAllSubfoldersOfMatchingFolders = true;
    WideString Text;
    bool Cancelled = false;
    NextInputCaption = u"Folder Masks";
    AskForInput(Text, u"Enter the masks to use for folders (separate with semicolon)", 1000, Cancelled, FolderMasks,
                u"These settings control behavior of the folder masks:",
                u"Scan the whole directory tree for matching folders",
                u"Include all subfolders of matching folders in the synchronization", &ScanWholeTreeForFolderMasks,
                &IncludeAllSubfoldersOfMatchingFolders, false);
    if (!Cancelled) FolderMasks = TrimWhiteW(Text);
    Masks->setChecked(!FolderMasks.empty());
  });
}

void TFJob::ExpandMasks(bool Exclusions) {
  auto* Memo = findChild<QPlainTextEdit*>(Exclusions ? QStringLiteral("cbExcludeMasks") : QStringLiteral("cbFileMasks"));
  // The field's label without its accelerators, and the profile's name.
  const std::string Label = Exclusions ? "Exclusions (files  folders)" : "Filename Mask(s)";
  std::unique_ptr<TFShowStuff> Window(
      CreateShowStuffForm(Label + " for " + edProfileName->text().toStdString(), true, true));
  if (!Window) return;
  Window->setObjectName(QStringLiteral("FMasks"));
  Window->NxForm()->LoadFormPosition(true);
  Window->NxForm()->RestoreFormPosition();
  Window->Memo1->setReadOnly(false);
  Window->Memo1->setPlainText(Memo->toPlainText());
  // The larger editor works on a copy, so a cancel leaves the page's field untouched. Tabs are
  // removed and not replaced: a tab between two words joins them.
  if (Window->exec() == QDialog::Accepted) Memo->setPlainText(Window->Memo1->toPlainText().remove(QLatin1Char('\t')));
  Window->NxForm()->SaveFormPosition();
}

// ---- files, folders, deletions, access, retries ---------------------------------------------

void TFJob::cbMoveDeletedIntoClick() {
  QCheckBox* Move = Box("cbMoveDeletedInto");
  // A tick set by code must not open the dialog, but the button below still has to follow it.
  if (!EditorUpdating && Move->isChecked()) {
    TFFoldersForDeletedFiles& D = *DeletedFoldersDialog;
    D.edDeletedFilesFolderL->setText(Q(DeletedFilesFolderL));
    D.edDeletedFilesFolderR->setText(Q(DeletedFilesFolderR));
    D.LeftBasePath = W(edLeftPath->text());
    D.RightBasePath = RightPathPrefix.empty() ? W(edRightPath->text())
                                              : JoinPathW(RightPathPrefix, W(edRightPath->text()), u"/");
    // After a cancel the former folders stay, and so does the tick.
    if (D.exec() == QDialog::Accepted) {
      DeletedFilesFolderL = TrimWhiteW(W(D.edDeletedFilesFolderL->text()));
      DeletedFilesFolderR = TrimWhiteW(W(D.edDeletedFilesFolderR->text()));
    }
  }
  Enable(Control("btEditFoldersForDeletedFiles"), Move->isChecked());
}

void TFJob::cbVerifyAfterCopyClick() {
  const bool Verify = Box("cbVerifyAfterCopy")->isChecked();
  Enable(Box("cbRetryOnFailedVerification"), Verify);
  // The remote checksums serve both the verification and the binary comparison, so either one
  // makes them available. Disabling a box does not untick it.
  const bool Remote = Verify || Box("cbBinaryComparison")->isChecked();
  Enable(Box("cbRemoteMD5VerificationLeft"), Remote);
  Enable(Box("cbRemoteMD5VerificationRight"), Remote);
}

void TFJob::cbDatabaseClick() {
  if (EditorUpdating) return;
  cbWaitClick();
}

void TFJob::cbWaitClick() {
  QCheckBox *Wait = Box("cbWait"), *Tolerate = Box("cbTolerateDisconnections");
  // A ticked box that is itself disabled does not count as a reason to offer the minutes.
  Enable(Edit("edWaitMins"), (Wait->isChecked() && Wait->isEnabled()) || (Tolerate->isChecked() && Tolerate->isEnabled()));
  // An empty or unreadable field also counts as 0 and gets 60, but not while code is filling the
  // controls.
  if (Wait->isChecked() && NumberOf(Edit("edWaitMins")) == 0 && !EditorUpdating)
    Edit("edWaitMins")->setText(QStringLiteral("60"));
}

void TFJob::cbRetryAfterChange() {
  const bool Reason = Box("cbRetryFileList")->isChecked() || Box("cbRetryProfile")->isChecked();
  for (const char* N : {"edRetryAfterSeconds", "rbRetryOnce", "rbInfiniteRetries", "rbMaxRetries"}) Enable(Control(N), Reason);
  Enable(Box("cbAvoidLockedFilesRerun"), Reason && Box("cbRetryProfile")->isChecked());
  QRadioButton* Max = Radio("rbMaxRetries");
  // This must follow the loop above, which has just set whether rbMaxRetries is enabled.
  Enable(Edit("edMaxRetries"), Max->isEnabled() && Max->isChecked());
}
