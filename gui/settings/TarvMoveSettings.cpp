// TFMoveSettings and TFRealTimeSettings, and the profile's settings into
// them and back.
#include "gui/settings/TarvMoveSettings.h"

#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include "engine/profile/SyncProfileBaseClass.h"
#include "gui/main/DialogSnapshot.h"
#include "gui/settings/DialogParts.h"

namespace {

// Builds the Move Settings and Real-Time Settings dialogs and carries their values between a
// profile and the controls. The Show functions copy a profile into a dialog and the Read functions
// copy the controls back, so the controls are the working copy in between. In the real-time dialog
// one rule method decides what is enabled and visible; it runs when either of two boxes toggles,
// before the dialog opens and at the end of filling. The move dialog reports acceptance however it
// is left, while the real-time dialog runs through a helper that restores its controls on cancel.
QCheckBox* MakeBox(QWidget* Parent, const char* Name, const char* Caption) {
  auto* B = new QCheckBox(QString::fromUtf8(Caption), Parent);
  B->setObjectName(QString::fromLatin1(Name));
  return B;
}

// The stretch goes in first, so it takes the spare width and pushes the buttons to the right edge
// in the order given.
QHBoxLayout* ButtonRow(std::initializer_list<QWidget*> Buttons) {
  auto* Row = new QHBoxLayout;
  Row->addStretch();
  for (QWidget* B : Buttons) Row->addWidget(B);
  return Row;
}

// Whether this system can watch folders for changes (inotify).
bool FolderEventsAvailable() {
  // Asks the system by making a real inotify instance. A negative descriptor means none could be
  // had, which also happens when the user's limit of instances is used up; otherwise the
  // descriptor is closed again at once, as the answer is all that is needed.
  const int Fd = inotify_init1(IN_CLOEXEC);
  if (Fd < 0) return false;
  (void)close(Fd);
  return true;
}

}  // namespace

// ---- TFMoveSettings ----------------------------------------------------------------------

TFMoveSettings::TFMoveSettings(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FMoveSettings"));
  setWindowTitle(QStringLiteral("Move Settings"));
  rgConflict = new TElRadioGroup(this);
  rgConflict->setObjectName(QStringLiteral("rgConflict"));
  rgConflict->setTitle(QStringLiteral(" If a file already exists on the destination side: "));
  // The order of the items is part of the stored format: ShowMoveSettings and ReadMoveSettings
  // turn item 0 to 3 into mode 1 to 4. Moving or inserting an item changes what existing profiles
  // mean.
  rgConflict->SetItems({u"Leave the files untouched", u"Overwrite destination file if identical or older",
                        u"Rename the source file before moving it", u"Delete identical or older files from source"});
  rgConflict->SetItemIndex(0);
  cbMoveByCopying = MakeBox(this, "cbMoveByCopying", "Move by Copying, then Deleting the Source File");
  Label1 = MakeLabel(this, "Label1",
                     QStringLiteral("These settings apply only when the mode \"Move Files To Destination\" is chosen."));
  // A dense screen gets the small print smaller still.
  if (const QScreen* S = screen(); S != nullptr && S->logicalDotsPerInch() > 120) {
    QFont F = Label1->font();
    F.setPointSize(6);
    Label1->setFont(F);
  }
  btOK = MakeButton(this, "btOK", QStringLiteral("OK"));
  btOK->setDefault(true);
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(rgConflict);
  Layout->addWidget(cbMoveByCopying);
  Layout->addWidget(Label1);
  Layout->addLayout(ButtonRow({btOK}));
}

int TFMoveSettings::exec() {
  // OK is also the cancel button: Escape keeps what was chosen.
  (void)TNxDialog::exec();
  return QDialog::Accepted;
}

// ---- TFRealTimeSettings ------------------------------------------------------------------

TFRealTimeSettings::TFRealTimeSettings(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FRealTimeSettings"));
  setWindowTitle(QStringLiteral("Real-Time Settings"));
  auto* Heading = MakeLabel(this, "Label2",
                            QStringLiteral("Real-time synchronization only detects current changes. Run the profile "
                                           "completely from time to time,\nso that the folders are compared fully."));
  cbRealTime = MakeBox(this, "cbRealTime", "Use Real-Time Synchronization");
  cbRunCompletelyOnce = MakeBox(this, "cbRunCompletelyOnce", "Run profile entirely once, then use Real-Time Synchronization. ");
  lbOnce = MakeLabel(this, "lbOnce",
                     QStringLiteral("It will be run entirely once each time you start the scheduler, or after a network "
                                    "disconnection."));
  cbRealTimeDeletions = MakeBox(this, "cbRealTimeDeletions", "Process deletions when running in real-time.");
  Label1 = MakeLabel(this, "Label1", QStringLiteral("Safety delay for deletions:"));
  edDeletionsSafetyDelay = new QLineEdit(QStringLiteral("10"), this);
  edDeletionsSafetyDelay->setObjectName(QStringLiteral("edDeletionsSafetyDelay"));
  // Three digits still let 224 to 999 be typed; RealTimeSafetyDelayFromText brings those down to
  // 223 when the field is read.
  edDeletionsSafetyDelay->setMaxLength(3);
  edDeletionsSafetyDelay->setFixedWidth(50);
  edDeletionsSafetyDelay->setEnabled(false);
  lbMinutes = MakeLabel(this, "lbMinutes", QStringLiteral("minutes   (value must be from 0 to 223)"));
  lbDeletions1 = MakeLabel(this, "lbDeletions1",
                           QStringLiteral("Deletions will be carried out. Safety settings in the profile are ignored."));
  lbDeletions2 = MakeLabel(this, "lbDeletions2",
                           QStringLiteral("Recommendation: specify folders for deleted files on the tab sheet "
                                          "Files->Deletions."));
  cbProcessRenames = MakeBox(this, "cbProcessRenames", "Process file and folder renames when running in real-time");
  cbIgnoreTempFiles = MakeBox(this, "cbIgnoreTempFiles", "Ignore certain temporary files in real time");
  auto* lbDeletions3 = MakeLabel(this, "lbDeletions3",
                                 QStringLiteral("This system cannot watch folders for changes: real-time "
                                                "synchronization will not start."));
  // Tested once, while the dialog is built. The notice is information for the user and disables
  // nothing here.
  lbDeletions3->setVisible(!FolderEventsAvailable());
  for (QWidget* W : std::initializer_list<QWidget*>{cbRealTimeDeletions, Label1, edDeletionsSafetyDelay, lbMinutes,
                                                    lbDeletions1, lbDeletions2, cbProcessRenames, cbIgnoreTempFiles})
    W->setVisible(false);
  btOK = MakeButton(this, "btOK", QStringLiteral("OK"));
  btOK->setDefault(true);
  TGButton1 = MakeButton(this, "TGButton1", QStringLiteral("Cancel"));
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(TGButton1, &QPushButton::clicked, this, &QDialog::reject);
  // Both boxes run the same rules, because the delay field depends on the two together. setChecked
  // from code emits toggled as well when the state changes, so filling the dialog passes through
  // here too.
  connect(cbRealTime, &QCheckBox::toggled, this, [this](bool) { cbRealTimeDeletionsClick(); });
  connect(cbRealTimeDeletions, &QCheckBox::toggled, this, [this](bool) { cbRealTimeDeletionsClick(); });

  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Heading);
  Layout->addWidget(cbRealTime);
  Layout->addWidget(cbRunCompletelyOnce);
  Layout->addWidget(lbOnce);
  Layout->addWidget(cbRealTimeDeletions);
  auto* Delay = new QHBoxLayout;
  Delay->addWidget(Label1);
  Delay->addWidget(edDeletionsSafetyDelay);
  Delay->addWidget(lbMinutes);
  Delay->addStretch();
  Layout->addLayout(Delay);
  Layout->addWidget(lbDeletions1);
  Layout->addWidget(lbDeletions2);
  Layout->addWidget(cbProcessRenames);
  Layout->addWidget(cbIgnoreTempFiles);
  Layout->addWidget(lbDeletions3);
  Layout->addLayout(ButtonRow({btOK, TGButton1}));
}

// Works out the whole state from the two boxes on each call and keeps nothing from the call
// before, so it can be run at any time and in any order.
void TFRealTimeSettings::cbRealTimeDeletionsClick() {
  // This layout has no folder mode: every rule below runs as for the event
  // mode, whose controls are all shown.
  const bool RT = cbRealTime->isChecked();
  for (QWidget* W : std::initializer_list<QWidget*>{cbRunCompletelyOnce, lbOnce, cbProcessRenames, cbIgnoreTempFiles})
    W->setEnabled(RT);
  for (QWidget* W : std::initializer_list<QWidget*>{cbProcessRenames, cbRealTimeDeletions, edDeletionsSafetyDelay,
                                                    Label1, lbMinutes})
    W->setVisible(true);
  cbRealTimeDeletions->setEnabled(RT);
  // The delay field carries the combined condition, and the labels and warnings below read it back
  // through isEnabled. It therefore has to be set before them. With monitoring on and deletions
  // off, the field, its labels and both warnings are out.
  edDeletionsSafetyDelay->setEnabled(RT && cbRealTimeDeletions->isChecked());
  Label1->setEnabled(edDeletionsSafetyDelay->isEnabled());
  lbMinutes->setEnabled(edDeletionsSafetyDelay->isEnabled());
  lbDeletions1->setVisible(edDeletionsSafetyDelay->isEnabled());
  lbDeletions2->setVisible(edDeletionsSafetyDelay->isEnabled());
  // Runs with monitoring off, whatever the box held before, so a later ReadRealTimeSettings gives
  // true for RealTimeIgnoreTempFiles in that state.
  if (!RT) cbIgnoreTempFiles->setChecked(true);
}

int TFRealTimeSettings::exec() {
  // The rules run inside the callback, just before the modal loop, so the dialog opens in a state
  // that fits its boxes even if they were set from outside since the last time.
  return ExecRestoringOnCancel(this, [this] {
    cbRealTimeDeletionsClick();
    return TNxDialog::exec();
  });
}

// ---- the profile's settings --------------------------------------------------------------

void ShowMoveSettings(const tSyncProfileBase& P, TFMoveSettings& D) {
  const int32_t Mode = static_cast<int32_t>(P.MoveFilesMode);
  // Mode 3 selects item 2. A mode of 0 or above 4 has no item of its own and selects item 0.
  D.rgConflict->SetItemIndex(Mode >= 1 && Mode <= 4 ? Mode - 1 : 0);
  D.cbMoveByCopying->setChecked(P.MoveByCopying);
}

void ReadMoveSettings(tSyncProfileBase& P, const TFMoveSettings& D, bool MoveMode) {
  const int32_t Item = D.rgConflict->ItemIndex();
  // The reverse step: item 2 gives mode 3. Without MoveMode, or with no item selected (-1), the
  // profile gets mmCopy, so a choice left in the dialog has no effect on a profile that does not
  // move.
  P.MoveFilesMode = MoveMode && Item >= 0 && Item <= 3 ? static_cast<tMoveModes>(Item + 1) : tMoveModes::mmCopy;
  P.MoveByCopying = D.cbMoveByCopying->isChecked();
}

int32_t RealTimeSafetyDelayFromText(const QString& Text) {
  // Text that is no whole number, an empty one included, gives 10. Numbers are clamped: "-5" gives
  // 0, "300" gives 223, " 15 " gives 15.
  bool Ok = false;
  const int V = Text.trimmed().toInt(&Ok, 10);
  // A negative delay would hold nothing back.
  return Ok ? std::clamp(V, 0, 223) : 10;
}

void ShowRealTimeSettings(const tSyncProfileBase& P, TFRealTimeSettings& D) {
  D.cbRealTime->setChecked(P.Realtime);
  D.cbRunCompletelyOnce->setChecked(P.RunCompletelyOnce);
  D.cbRealTimeDeletions->setChecked(P.RealTimeDeletions);
  D.cbProcessRenames->setChecked(P.RealTimeRenames);
  D.cbIgnoreTempFiles->setChecked(P.RealTimeIgnoreTempFiles);
  D.edDeletionsSafetyDelay->setText(QString::number(P.RealTimeDeletionsSafetyDelay));
  // Needed even though toggled runs the rules: a box whose state did not change emits nothing, and
  // the boxes set after cbRealTime could otherwise end in a state that the rules do not allow.
  D.cbRealTimeDeletionsClick();
}

void ReadRealTimeSettings(tSyncProfileBase& P, const TFRealTimeSettings& D) {
  // P.Realtime is not written here, although ShowRealTimeSettings reads it. A caller that lets the
  // user change cbRealTime has to take that value over itself.
  P.RunCompletelyOnce = D.cbRunCompletelyOnce->isChecked();
  P.RealTimeDeletions = D.cbRealTimeDeletions->isChecked();
  P.RealTimeRenames = D.cbProcessRenames->isChecked();
  P.RealTimeIgnoreTempFiles = D.cbIgnoreTempFiles->isChecked();
  P.RealTimeDeletionsSafetyDelay = RealTimeSafetyDelayFromText(D.edDeletionsSafetyDelay->text());
}
