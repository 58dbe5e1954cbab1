// TFExactMirror and the transfer of the Exact Mirror settings between a
// profile and the dialog.
#include "gui/main/TarvExactMirror.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>
#include <tuple>

#include "filesystem/SyncFileStuff_services.h"
#include "foundation/UserIO.h"

namespace {

// Builds the Exact Mirror dialog, keeps dependent controls in step while the user edits, and
// converts between a profile and the controls. The usual path is ShowExactMirrorSettings, exec,
// then ReadExactMirrorSettings after OK; accept validates in between. A profile holds a delay as a
// fraction of days, the dialog as three whole numbers: ShowDelay splits it and DelayFromEdits
// joins it. The transfer functions leave the boxes for deleting missing files and overwriting
// newer ones alone, so a caller has to handle those itself.
template <class T>
T* Named(QWidget* Parent, const char* Name, const char* Caption = nullptr) {
  T* Widget = new T(Parent);
  Widget->setObjectName(QString::fromLatin1(Name));
  // For an edit the caption is its starting text, which is how "14" becomes the initial number of
  // days.
  if (Caption != nullptr) Widget->setText(QString::fromUtf8(Caption));
  return Widget;
}

// A whole number of the text, 0 when it is none.
int32_t IntOrZero(const QLineEdit* Edit) {
  bool Ok = false;
  const int V = Edit->text().trimmed().toInt(&Ok);
  // A number beyond the int range also fails the conversion and counts as 0; it is not clipped.
  return Ok ? V : 0;
}

// Days, hours and minutes of a delay in days, as the editor shows them.
void ShowDelay(double Delay, QLineEdit* Days, QLineEdit* Hours, QLineEdit* Minutes) {
  const double Whole = std::trunc(Delay);
  const double Fraction = Delay - Whole;
  Days->setText(QString::number(static_cast<int64_t>(Whole)));
  // 1/120 hour is half a minute, the same margin as the 0.5 in the minutes line, so both roll over
  // together. A fraction of 0.249999 gives 6 hours and 0 minutes; without the margin here it would
  // show 5 hours and 0 minutes.
  Hours->setText(QString::number(static_cast<int64_t>(std::trunc(Fraction * 24 + 1.0 / 120))));
  Minutes->setText(QString::number(static_cast<int64_t>(std::trunc(Fraction * 1440 + 0.5)) % 60));
}

}  // namespace

TFExactMirror::TFExactMirror(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FExactMirror"));
  setWindowTitle(QStringLiteral("Exact Mirror Settings"));
  auto* Outer = new QVBoxLayout(this);

  auto* Missing = new QGroupBox(QStringLiteral(" Files Present On Destination Side But Missing On Source Side"), this);
  Missing->setObjectName(QStringLiteral("ElGroupBox1"));
  auto* MissingLayout = new QGridLayout(Missing);
  cbExactMirrorDeletes = Named<QCheckBox>(Missing, "cbExactMirrorDeletes",
                                          "Delete Files From Destination Side If Not Present In the Source");
  cbExactMirrorDeletes->setChecked(true);
  cbDelayDeletion = Named<QCheckBox>(Missing, "cbDelayDeletion", "Delay The Deletion By");
  edDelayDays = Named<QLineEdit>(Missing, "edDelayDays", "14");
  edDelayHours = Named<QLineEdit>(Missing, "edDelayHours", "0");
  edDelayMinutes = Named<QLineEdit>(Missing, "edDelayMinutes", "0");
  cbOlderVersionsDeletionDelay = Named<QCheckBox>(
      Missing, "cbOlderVersionsDeletionDelay",
      "Specify Different Delay For Older Versions (If Versioning Is Done By Filename Encoding):");
  edOVDelayDays = Named<QLineEdit>(Missing, "edOVDelayDays", "14");
  edOVDelayHours = Named<QLineEdit>(Missing, "edOVDelayHours", "0");
  edOVDelayMinutes = Named<QLineEdit>(Missing, "edOVDelayMinutes", "0");
  MissingLayout->addWidget(cbExactMirrorDeletes, 0, 0, 1, 6);
  MissingLayout->addWidget(cbDelayDeletion, 1, 0, 1, 6);
  // Each row fills six columns, an edit and its label three times, which is why the check boxes
  // above span six.
  const auto DelayRow = [&](int Row, QLineEdit* D, QLineEdit* H, QLineEdit* M, const char* DL, const char* HL,
                            const char* ML) {
    int Column = 0;
    // The labels are not kept in members; UpdateEnabling finds them by the object names passed
    // here, so both places must change together.
    for (auto [Edit, Label, Name] : {std::tuple{D, "Days", DL}, std::tuple{H, "Hours", HL}, std::tuple{M, "Minutes", ML}}) {
      MissingLayout->addWidget(Edit, Row, Column++);
      MissingLayout->addWidget(Named<QLabel>(Missing, Name, Label), Row, Column++);
    }
  };
  DelayRow(2, edDelayDays, edDelayHours, edDelayMinutes, "lbTage", "lbStunden", "lbMinuten");
  MissingLayout->addWidget(cbOlderVersionsDeletionDelay, 3, 0, 1, 6);
  DelayRow(4, edOVDelayDays, edOVDelayHours, edOVDelayMinutes, "Label1", "Label2", "Label3");
  Outer->addWidget(Missing);

  auto* Newer = new QGroupBox(QStringLiteral("Files Which Are Newer On the Destination Side Than On Source Side"), this);
  Newer->setObjectName(QStringLiteral("ElGroupBox2"));
  auto* NewerLayout = new QVBoxLayout(Newer);
  cbExactMirrorOverwritesNewerFiles = Named<QCheckBox>(Newer, "cbExactMirrorOverwritesNewerFiles", "Overwrite Newer Files");
  cbExactMirrorOverwritesNewerFiles->setChecked(true);
  NewerLayout->addWidget(cbExactMirrorOverwritesNewerFiles);
  Outer->addWidget(Newer);

  auto* Removal = new QGroupBox(QStringLiteral(" Removal Of Deselected Items From Destination "), this);
  Removal->setObjectName(QStringLiteral("ElGroupBox3"));
  auto* RemovalLayout = new QVBoxLayout(Removal);
  cbRemoveDeselected =
      Named<QCheckBox>(Removal, "cbRemoveDeselected", "Remove Deselected Subfolders And Files From Destination");
  cbRemoveNonMatchingMasks = Named<QCheckBox>(Removal, "cbRemoveNonMatchingMasks",
                                              "Remove Files That Do Not Match the File Masks From Destination");
  cbRemoveNonMatchingFilters =
      Named<QCheckBox>(Removal, "cbRemoveNonMatchingFilters", "Remove Files That Do Not Match the Filters From Destination");
  for (QWidget* W : {static_cast<QWidget*>(cbRemoveDeselected), static_cast<QWidget*>(cbRemoveNonMatchingMasks),
                     static_cast<QWidget*>(cbRemoveNonMatchingFilters)})
    RemovalLayout->addWidget(W);
  Outer->addWidget(Removal);

  pnWarning = new TElPanel(this);
  pnWarning->setObjectName(QStringLiteral("pnWarning"));
  auto* WarningLayout = new QVBoxLayout(pnWarning);
  WarningLayout->addWidget(Named<QLabel>(pnWarning, "ElLabel1", "WARNING: DESELECTED / NON-MATCHING FILES WILL BE DELETED!"));
  WarningLayout->addWidget(Named<QLabel>(
      pnWarning, "ElLabel4", "Please ensure that the destination side is just a copy and does not contain any original files."));
  WarningLayout->addWidget(Named<QLabel>(pnWarning, "ElLabel2", "ENTER YES TO CONFIRM:"));
  edConfirmYES = Named<QLineEdit>(pnWarning, "edConfirmYES");
  WarningLayout->addWidget(edConfirmYES);
  WarningLayout->addWidget(Named<QLabel>(
      pnWarning, "ElLabel5", "Please make sure that you test the implications of your settings thoroughly (in attended mode)."));
  WarningLayout->addWidget(
      Named<QLabel>(pnWarning, "ElLabel3", "Additional Confirmations In the Profile Are Needed For Unattended Mode."));
  // Hidden explicitly, since a child widget would otherwise appear along with the dialog.
  pnWarning->hide();
  Outer->addWidget(pnWarning);

  auto* Buttons = new QHBoxLayout;
  btOK = Named<QPushButton>(this, "btOK", "OK");
  btCancel = Named<QPushButton>(this, "btCancel", "Cancel");
  btOK->setDefault(true);
  Buttons->addStretch(1);
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  Outer->addLayout(Buttons);
  // QDialog::accept is virtual, so the click runs the override below with its checks.
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Connected only once all controls exist, because the handlers touch several of them. The
  // defaults set earlier therefore trigger nothing, and the call at the end sets the first enabled
  // state.
  for (QCheckBox* B : {cbExactMirrorDeletes, cbDelayDeletion, cbOlderVersionsDeletionDelay})
    connect(B, &QCheckBox::toggled, this, [this](bool) { UpdateEnabling(); });
  for (QCheckBox* B : {cbRemoveDeselected, cbRemoveNonMatchingMasks, cbRemoveNonMatchingFilters})
    connect(B, &QCheckBox::toggled, this, [this](bool) { UpdateRemovalWarning(); });
  UpdateEnabling();
}

// Works from the top down: deleting enables the delay, the delay enables the separate delay for
// older versions. Each step reads the enabled state that the step before has just set, so the
// order matters. Disabled boxes keep their ticks, and ticking the upper box again brings the
// former choice back.
void TFExactMirror::UpdateEnabling() {
  cbDelayDeletion->setEnabled(cbExactMirrorDeletes->isChecked());
  const bool Delay = cbDelayDeletion->isEnabled() && cbDelayDeletion->isChecked();
  // The casts give the list one element type, as it mixes edits with a check box.
  for (QWidget* W : {static_cast<QWidget*>(edDelayDays), static_cast<QWidget*>(edDelayHours),
                     static_cast<QWidget*>(edDelayMinutes), static_cast<QWidget*>(cbOlderVersionsDeletionDelay)})
    W->setEnabled(Delay);
  for (const char* L : {"lbTage", "lbStunden", "lbMinuten"})
    if (auto* Label = findChild<QLabel*>(QString::fromLatin1(L))) Label->setEnabled(Delay);
  const bool Older = cbOlderVersionsDeletionDelay->isEnabled() && cbOlderVersionsDeletionDelay->isChecked();
  for (QLineEdit* E : {edOVDelayDays, edOVDelayHours, edOVDelayMinutes}) E->setEnabled(Older);
  for (const char* L : {"Label1", "Label2", "Label3"})
    if (auto* Label = findChild<QLabel*>(QString::fromLatin1(L))) Label->setEnabled(Older);
}

// Clearing on each change means that a YES typed for one removal option does not cover another one
// ticked later.
void TFExactMirror::UpdateRemovalWarning() {
  edConfirmYES->clear();
  pnWarning->setVisible(cbRemoveDeselected->isChecked() || cbRemoveNonMatchingMasks->isChecked() ||
                        cbRemoveNonMatchingFilters->isChecked());
}

int TFExactMirror::exec() {
  return ExecRestoringOnCancel(this, [this] {
    // Repeated here because setChecked emits no signal when the state stays the same, so filling
    // the dialog need not have run the handlers.
    UpdateEnabling();
    // Must come before YES is filled in, as it empties that edit. The test that follows uses
    // isHidden because isVisible is false for any child while the dialog itself is not yet shown.
    UpdateRemovalWarning();
    // Removal options stored before were confirmed then.
    if (!pnWarning->isHidden()) edConfirmYES->setText(QStringLiteral("YES"));
    return TNxDialog::exec();
  });
}

void TFExactMirror::accept() {
  // All three ticks are tested since a disabled box can still be ticked, and its delay should not
  // block OK. A main delay of 1 day with 25 hours for older versions is refused, as 25 / 24 is
  // more than 1.
  if (cbExactMirrorDeletes->isChecked() && cbDelayDeletion->isChecked() && cbOlderVersionsDeletionDelay->isChecked() &&
      DelayFromEdits(edOVDelayDays, edOVDelayHours, edOVDelayMinutes) >
          DelayFromEdits(edDelayDays, edDelayHours, edDelayMinutes)) {
    UserMessage("Error: the deletion delay for older versions must be smaller than the main deletion delay.");
    return;
  }
  // Mirrors the condition that shows the warning panel, so the user is asked for YES only while
  // its edit is visible. The comparison is exact: "yes" or "YES " is refused.
  if ((cbRemoveDeselected->isChecked() || cbRemoveNonMatchingMasks->isChecked() ||
       cbRemoveNonMatchingFilters->isChecked()) &&
      edConfirmYES->text() != QStringLiteral("YES")) {
    UserMessage("Because some settings are potentially dangerous, you must confirm by entering YES in the "
                "appropriate field.");
    return;
  }
  TNxDialog::accept();
}

double DelayFromEdits(const QLineEdit* Days, const QLineEdit* Hours, const QLineEdit* Minutes) {
  // Dividing by 60.0 keeps the minutes, which an integer division would drop. 1 day, 6 hours and
  // 30 minutes give 1 + 6.5 / 24, about 1.27. Hours above 23 simply carry over: 36 hours are 1.5
  // days.
  return IntOrZero(Days) + (IntOrZero(Hours) + IntOrZero(Minutes) / 60.0) / 24.0;
}

// Call this before exec: ticking a removal box here clears the confirmation, and exec then fills
// it in for options that were already stored.
void ShowExactMirrorSettings(tProfile& P, TFExactMirror& D, bool Mirror) {
  (void)RoundNearFullMinute(P.DeletionDelay);
  (void)RoundNearFullMinute(P.OVDeletionDelay);
  D.cbDelayDeletion->setChecked(P.DelayDeletions);
  ShowDelay(P.DeletionDelay, D.edDelayDays, D.edDelayHours, D.edDelayMinutes);
  ShowDelay(P.OVDeletionDelay, D.edOVDelayDays, D.edOVDelayHours, D.edOVDelayMinutes);
  // Equal delays stand for no separate delay, which is how ReadExactMirrorSettings stores an
  // unticked box. 14 and 14 days leave it off, 14 and 3 days tick it.
  D.cbOlderVersionsDeletionDelay->setChecked(P.DelayDeletions && P.DeletionDelay > P.OVDeletionDelay);
  // With Mirror false the three boxes end up unticked, so no confirmation is asked for on their
  // account.
  D.cbRemoveNonMatchingFilters->setChecked(P.DeleteNonMatchingFilters && Mirror);
  D.cbRemoveDeselected->setChecked(P.DeleteDeselected && Mirror);
  D.cbRemoveNonMatchingMasks->setChecked(P.DeleteNonMatchingMasks && Mirror);
}

// Does not repeat the checks of accept, so it relies on the dialog having been closed with OK.
void ReadExactMirrorSettings(tProfile& P, const TFExactMirror& D, bool Mirror) {
  // Stored even when delaying is off, so the edits show the same delay next time.
  P.DeletionDelay = DelayFromEdits(D.edDelayDays, D.edDelayHours, D.edDelayMinutes);
  // A ticked box with a total of 0, for example from three empty edits, is stored as no delay.
  P.DelayDeletions = D.cbDelayDeletion->isChecked() && P.DeletionDelay > 0;
  // Needs the two values assigned above, so it has to stay after them.
  P.OVDeletionDelay = P.DelayDeletions && D.cbOlderVersionsDeletionDelay->isChecked()
                          ? DelayFromEdits(D.edOVDelayDays, D.edOVDelayHours, D.edOVDelayMinutes)
                          : P.DeletionDelay;
  // With Mirror false, this and the next two lines overwrite stored removal options with false;
  // they do not come back when Exact Mirror is chosen again.
  P.DeleteNonMatchingFilters = Mirror && D.cbRemoveNonMatchingFilters->isChecked();
  P.DeleteDeselected = Mirror && D.cbRemoveDeselected->isChecked();
  P.DeleteNonMatchingMasks = Mirror && D.cbRemoveNonMatchingMasks->isChecked();
}
