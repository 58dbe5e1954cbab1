// The profile editor's option dialogs for security, resource forks,
// destination caching, the e-mail override and network volumes.
#include "gui/settings/ProfileOptionDialogs.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "filesystem/SysUtilsW.h"
#include "foundation/Basics.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxTranslate.h"
#include "gui/settings/DialogParts.h"

namespace {

// The length is passed along, so the conversion does not depend on a terminating zero and an empty
// string gives an empty QString.
QString Qs(const WideString& T) { return QString::fromUtf16(T.data(), static_cast<qsizetype>(T.size())); }
WideString Ws(const QString& T) { return WideString(reinterpret_cast<const char16_t*>(T.utf16()), T.size()); }

// Hands back the pointer it was given with its concrete type, so a control can be created, named
// and assigned in one expression.
template <class T>
T* Named(T* W, const char* Name) {
  // fromLatin1 copies the characters, so Name may point into a temporary string, as it does for
  // the numbered names of the network dialog.
  W->setObjectName(QString::fromLatin1(Name));
  return W;
}

// Sets the tick before the caller has connected anything to the box, so a box that starts ticked
// triggers no handler. Constructors therefore have to bring dependent controls into line
// themselves.
QCheckBox* Box(QWidget* Parent, const char* Name, const char* Caption, bool Checked = false) {
  auto* B = Named(new QCheckBox(QString::fromUtf8(Caption), Parent), Name);
  B->setChecked(Checked);
  return B;
}

// OK (default) and Cancel (when CancelName is given) at the bottom right.
void AddButtons(QDialog* D, QBoxLayout* Layout, TNxButton*& Ok, const QString& OkText, TNxButton** Cancel,
                const char* CancelName, const QString& CancelText) {
  // Ok and *Cancel point into the dialog's own fields and are filled here. The buttons get the
  // plain accept and reject; a dialog that must undo edits on Cancel disconnects the reject and
  // connects its own handler afterwards.
  Ok = MakeButton(D, "btOK", OkText);
  Ok->setDefault(true);
  QObject::connect(Ok, &QPushButton::clicked, D, &QDialog::accept);
  auto* Row = new QHBoxLayout;
  // The stretch comes first and takes up the spare width, which pushes the buttons to the right
  // edge.
  Row->addStretch();
  Row->addWidget(Ok);
  if (Cancel != nullptr) {
    *Cancel = MakeButton(D, CancelName, CancelText);
    QObject::connect(*Cancel, &QPushButton::clicked, D, &QDialog::reject);
    Row->addWidget(*Cancel);
  }
  Layout->addLayout(Row);
}

void Note(TELLabel* L) {
  // A label does not fill its background by default, so without this the Window colour set below
  // would not show.
  L->setAutoFillBackground(true);
  QPalette P = L->palette();
  P.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE1));
  L->setPalette(P);
  L->setWordWrap(true);
}

// Text without leading and trailing blanks and control characters.
QString TrimControls(const QString& T) {
  // B and E bound the half-open range that is kept. For "\t a b \n" (7 characters) B stops at 2
  // and E at 5, giving "a b" with its inner blank. Text of blanks alone ends with B == E and gives
  // an empty string. Unlike trimmed(), this also drops control characters such as U+0001 and keeps
  // a no-break space, whose code is 160.
  qsizetype B = 0, E = T.size();
  while (B < E && T[B].unicode() <= 32) ++B;
  while (E > B && T[E - 1].unicode() <= 32) --E;
  return T.mid(B, E - B);
}

// SecurityFlag bits of the boxes.
constexpr int32_t kOwner = 1, kOwnerExisting = 2, kGroup = 4, kGroupExisting = 8, kPermissions = 16,
                  kPermissionsExisting = 32, kStored = 64;

}  // namespace

// ---- TFSecurityAndShares -------------------------------------------------------------

TFSecurityAndShares::TFSecurityAndShares(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FSecurityAndShares"));
  setWindowTitle(QStringLiteral("Security And Shares"));
  auto* Layout = new QVBoxLayout(this);
  // The dialog is held at the layout's size hint, so the user cannot resize it and it follows its
  // contents.
  Layout->setSizeConstraint(QLayout::SetFixedSize);
  lbSecurity = MakeLabel(this, "lbSecurity",
                         QStringLiteral("  SECURITY: The software can mirror the owners, groups and permissions of "
                                        "files and folders, for instance onto a backup volume."));
  Note(lbSecurity);
  Layout->addWidget(lbSecurity);
  auto* Grid = new QGridLayout;
  cbCopyOwner = Box(this, "cbCopyOwner", "Copy Owner Setting");
  cbCompareOwner = Box(this, "cbCompareOwner", "Update existing files (can be slow)");
  cbCopyGroup = Box(this, "cbCopyGroup", "Copy Group Setting");
  cbCompareGroup = Box(this, "cbCompareGroup", "Update existing files (can be slow)");
  cbCopyPermissions = Box(this, "cbCopyPermissions", "Copy Permissions");
  cbComparePermissions = Box(this, "cbComparePermissions", "Update existing files (can be slow)");
  int Row = 0;
  // Row advances in the second addWidget, so a copy box and its update box share one grid row.
  for (auto [Copy, Compare] : {std::pair{cbCopyOwner, cbCompareOwner}, std::pair{cbCopyGroup, cbCompareGroup},
                               std::pair{cbCopyPermissions, cbComparePermissions}}) {
    Grid->addWidget(Copy, Row, 0);
    Grid->addWidget(Compare, Row++, 1);
  }
  Layout->addLayout(Grid);
  cbProcessBaseFolder = Box(this, "cbProcessBaseFolder", "Process Base Folder Too");
  cbFullProcessing = Box(this, "cbFullProcessing",
                         "Rarely needed experimental extra processing to ensure a\n1:1 match of effective permissions "
                         "by re-calculating\ninheritance and enabling or disabling it as necessary.");
  Layout->addWidget(cbProcessBaseFolder);
  Layout->addWidget(cbFullProcessing);
  lbDENY1 = MakeLabel(this, "lbDENY1", QStringLiteral("Maximum number of new DENY entries to add in order"));
  lbDENY2 = MakeLabel(this, "lbDENY2", QStringLiteral("to be able to use inheritance more often:"));
  edDENY = Named(new QSpinBox(this), "edDENY");
  edDENY->setRange(0, 7);
  edDENY->setEnabled(false);
  Layout->addWidget(lbDENY1);
  auto* DenyRow = new QHBoxLayout;
  DenyRow->addWidget(lbDENY2);
  DenyRow->addWidget(edDENY);
  DenyRow->addStretch();
  Layout->addLayout(DenyRow);
  cbTranslateSIDs = Box(this, "cbTranslateSIDs", "Translate Security IDs Between Computers/Domains");
  Layout->addWidget(cbTranslateSIDs);
  lbTargetDomain = MakeLabel(this, "lbTargetDomain", QStringLiteral("Right Side Target Domain (optional):"));
  edTargetDomain = Named(new QLineEdit(this), "edTargetDomain");
  auto* DomainRow = new QHBoxLayout;
  DomainRow->addWidget(lbTargetDomain);
  DomainRow->addWidget(edTargetDomain);
  Layout->addLayout(DomainRow);
  lbShares = MakeLabel(this, "lbShares",
                       QStringLiteral("  SHARES: The software can duplicate file shares onto a backup server that "
                                      "is referenced by network syntax."));
  Note(lbShares);
  Layout->addWidget(lbShares);
  cbShares = Box(this, "cbShares", "Compare And Copy File Shares With Permissions");
  cbShareSelectedFoldersOnly = Box(this, "cbShareSelectedFoldersOnly", "Process shares for selected folders only");
  cbShareUpdatePaths = Box(this, "cbShareUpdatePaths", "Update shared paths for existing shares");
  cbShareUpdatePermissions = Box(this, "cbShareUpdatePermissions", "Update share permissions for existing shares");
  // The one box of this dialog that starts ticked; disabling it later leaves that tick in place.
  cbShareTranslatePaths = Box(this, "cbShareTranslatePaths",
                              "Translate shared paths if their location on the\nright side differs from the left "
                              "side, replacing the\nleft base folder by the right base folder in the\nshared path.",
                              true);
  for (QWidget* W : std::initializer_list<QWidget*>{cbShares, cbShareSelectedFoldersOnly, cbShareUpdatePaths,
                                                    cbShareUpdatePermissions, cbShareTranslatePaths})
    Layout->addWidget(W);
  AddButtons(this, Layout, btOK, QStringLiteral("OK"), nullptr, nullptr, QString());
  // These use toggled, not clicked, so a tick changed by code such as SetSecurityFlag updates the
  // dependent controls as well. The signal comes only on a change of state, which is why the
  // constructor ends with FormShow to set up the initial state.
  for (QCheckBox* B : {cbCopyOwner, cbCopyGroup, cbCopyPermissions})
    connect(B, &QCheckBox::toggled, this, [this] { cbCopyOwnerClick(); });
  connect(cbFullProcessing, &QCheckBox::toggled, this, [this] { cbFullProcessingClick(); });
  connect(cbShares, &QCheckBox::toggled, this, [this] { cbSharesClick(); });
  connect(cbTranslateSIDs, &QCheckBox::toggled, this, [this] { cbTranslateSIDsClick(); });
  FormShow();
}

void TFSecurityAndShares::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  // A spontaneous show event comes from the window system, for example when a minimised window is
  // restored; only a show made by the program refreshes the controls.
  if (!Event->spontaneous()) FormShow();
}

// Recomputes which controls are enabled without touching a tick. cbCopyOwnerClick has to run
// before the last two calls: it sets the enabled state of cbFullProcessing and cbTranslateSIDs,
// which those two handlers read.
void TFSecurityAndShares::FormShow() {
  cbCopyOwnerClick();
  cbSharesClick();
  cbFullProcessingClick();
  cbTranslateSIDsClick();
}

// Serves all three copy boxes, so it recomputes every pair whichever box changed. An update box
// that becomes disabled keeps its tick, and SecurityFlag leaves that tick out while the copy box
// is off.
void TFSecurityAndShares::cbCopyOwnerClick() {
  cbCompareOwner->setEnabled(cbCopyOwner->isChecked());
  cbCompareGroup->setEnabled(cbCopyGroup->isChecked());
  cbComparePermissions->setEnabled(cbCopyPermissions->isChecked());
  // The base folder option has a meaning as soon as one of the three attributes is copied.
  cbProcessBaseFolder->setEnabled(cbCopyOwner->isChecked() || cbCopyGroup->isChecked() ||
                                  cbCopyPermissions->isChecked());
  // Inheritance recalculation and translated security IDs have no meaning
  // for POSIX owners and modes: shown, never enabled here.
  cbFullProcessing->setEnabled(false);
  cbTranslateSIDs->setEnabled(false);
}

void TFSecurityAndShares::cbFullProcessingClick() {
  // The tick counts only while the box is enabled, so a stored tick in a disabled box does not
  // open the DENY controls.
  const bool On = cbFullProcessing->isEnabled() && cbFullProcessing->isChecked();
  for (QWidget* W : std::initializer_list<QWidget*>{edDENY, lbDENY1, lbDENY2}) W->setEnabled(On);
}

void TFSecurityAndShares::cbSharesClick() {
  // File shares are not copied on this system: the box keeps its state.
  cbShares->setEnabled(false);
  // isEnabled is false after the line above, so the four dependent boxes are disabled whatever the
  // tick in cbShares says. Their own ticks are not changed.
  const bool On = cbShares->isEnabled() && cbShares->isChecked();
  for (QWidget* W : std::initializer_list<QWidget*>{cbShareUpdatePermissions, cbShareUpdatePaths,
                                                    cbShareSelectedFoldersOnly, cbShareTranslatePaths})
    W->setEnabled(On);
}

void TFSecurityAndShares::cbTranslateSIDsClick() {
  // Same rule as for full processing: a tick in a disabled box leaves the domain field closed.
  const bool On = cbTranslateSIDs->isEnabled() && cbTranslateSIDs->isChecked();
  edTargetDomain->setEnabled(On);
  lbTargetDomain->setEnabled(On);
}

bool TFSecurityAndShares::AnyChecked() const {
  // The update boxes are left out because they have no effect without their copy box. isChecked
  // ignores the enabled state, so a stored tick in the disabled shares box still counts.
  return cbCopyOwner->isChecked() || cbCopyGroup->isChecked() || cbCopyPermissions->isChecked() ||
         cbShares->isChecked();
}

int32_t TFSecurityAndShares::SecurityFlag() const {
  // Starts from 64, so the result is never 0, even with no box ticked. An update bit is added only
  // together with its copy bit: owner with update plus group alone gives 64 + 1 + 2 + 4 = 71,
  // while a ticked update box beside an unticked copy box adds nothing.
  int32_t F = kStored;
  if (cbCopyOwner->isChecked()) F |= kOwner | (cbCompareOwner->isChecked() ? kOwnerExisting : 0);
  if (cbCopyGroup->isChecked()) F |= kGroup | (cbCompareGroup->isChecked() ? kGroupExisting : 0);
  if (cbCopyPermissions->isChecked()) F |= kPermissions | (cbComparePermissions->isChecked() ? kPermissionsExisting : 0);
  return F;
}

void TFSecurityAndShares::SetSecurityFlag(int32_t F) {
  // The reverse of SecurityFlag: 71 ticks the owner box, its update box and the group box. Bit 64
  // has no box and is ignored. setChecked also works on disabled boxes, so the order is free, and
  // a copy box that changes updates the enabled states through its toggled signal. A lone update
  // bit such as 2 ticks its box but is read back as 64.
  cbCopyOwner->setChecked((F & kOwner) != 0);
  cbCompareOwner->setChecked((F & kOwnerExisting) != 0);
  cbCopyGroup->setChecked((F & kGroup) != 0);
  cbCompareGroup->setChecked((F & kGroupExisting) != 0);
  cbCopyPermissions->setChecked((F & kPermissions) != 0);
  cbComparePermissions->setChecked((F & kPermissionsExisting) != 0);
}

// ---- TFAlternateDataStreams ----------------------------------------------------------

TFAlternateDataStreams::TFAlternateDataStreams(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FAlternateDataStreams"));
  setWindowTitle(QStringLiteral("Resource Forks and Finder Info"));
  auto* Layout = new QVBoxLayout(this);
  cbSplitResourceForks =
      Box(this, "cbSplitResourceForks", "&Split and Reassemble Macintosh Resource Forks To AppleDouble Files");
  Layout->addWidget(cbSplitResourceForks);
  Label1 = MakeLabel(this, "Label1",
                     QStringLiteral("To preserve resource forks and Finder information over Internet protocols such "
                                    "as FTP, separate AppleDouble files can be used. The left side must then be the "
                                    "local side, and the right side the server that keeps the AppleDouble files.\n\n"
                                    "On this system they are the extended attributes "
                                    "user.com.apple.ResourceFork and user.com.apple.FinderInfo."));
  Note(Label1);
  Layout->addWidget(Label1);
  AddButtons(this, Layout, btOK, QStringLiteral("&OK"), &btCancel, "btCancel", Qs(txtCancel()));
  // Slots run in the order they were connected, so with the plain reject left in place the dialog
  // would close before the box is restored, and reject would run twice.
  disconnect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btCancel, &QPushButton::clicked, this, [this] {
    cbSplitResourceForks->setChecked(shownState_);
    reject();
  });
  resize(460, sizeHint().height());
}

void TFAlternateDataStreams::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  // Records the tick that Cancel goes back to, so the box has to be set before the dialog is
  // shown. Taking a new record on a spontaneous event would replace it with an edit the user has
  // not confirmed yet.
  if (!Event->spontaneous()) shownState_ = cbSplitResourceForks->isChecked();
}

// ---- TFCacheDestination --------------------------------------------------------------

TFCacheDestination::TFCacheDestination(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FCacheDestination"));
  setWindowTitle(QStringLiteral("Destination Caching Settings"));
  auto* Layout = new QVBoxLayout(this);
  cbCacheDestination = Box(this, "cbCacheDestination", "Use Local Database To Cache Destination File List", true);
  Layout->addWidget(cbCacheDestination);
  cbDoubleCheckCacheHoles = Box(this, "cbDoubleCheckCacheHoles", "Double-check the actual destination for those", true);
  lbDoubleCheck = MakeLabel(this, "lbDoubleCheck", QStringLiteral("folders where new or updated files seem to exist"));
  Layout->addWidget(cbDoubleCheckCacheHoles);
  Layout->addWidget(lbDoubleCheck);
  auto* Every = new QHBoxLayout;
  cbRefreshCache = Box(this, "cbRefreshCache", "Re-read the destination file list completely every ", true);
  edRefreshCacheEvery = Named(new QLineEdit(QStringLiteral("10"), this), "edRefreshCacheEvery");
  edRefreshCacheEvery->setMaximumWidth(60);
  lbEvery = MakeLabel(this, "lbEvery", QStringLiteral("profile runs"));
  Every->addWidget(cbRefreshCache);
  Every->addWidget(edRefreshCacheEvery);
  Every->addWidget(lbEvery);
  Every->addStretch();
  Layout->addLayout(Every);
  auto* Next = new QHBoxLayout;
  lbEvery3 = MakeLabel(this, "lbEvery3", QStringLiteral("Next re-reading will happen after"));
  edRefreshCountdown = Named(new QLineEdit(QStringLiteral("10"), this), "edRefreshCountdown");
  edRefreshCountdown->setMaximumWidth(60);
  lbEvery2 = MakeLabel(this, "lbEvery2", QStringLiteral("runs  (0=next time)"));
  Next->addSpacing(24);
  Next->addWidget(lbEvery3);
  Next->addWidget(edRefreshCountdown);
  Next->addWidget(lbEvery2);
  Next->addStretch();
  Layout->addLayout(Next);
  AddButtons(this, Layout, btOK, QStringLiteral("OK"), &TGButton1, "TGButton1", QStringLiteral("Cancel"));
  connect(cbCacheDestination, &QCheckBox::toggled, this, [this] { cbCacheDestinationClick(); });
  connect(cbRefreshCache, &QCheckBox::toggled, this, [this] { cbRefreshCacheClick(); });
  // The boxes got their initial ticks before the signals were connected, so the dependent controls
  // are set up here by hand.
  cbCacheDestinationClick();
}

void TFCacheDestination::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  if (!Event->spontaneous()) cbCacheDestinationClick();
}

// Enabled states flow down a chain: the cache box governs the refresh box, which governs the two
// numbers and their labels. setEnabled does not emit toggled, so the second stage is called
// directly, and last, because it reads the new enabled state of cbRefreshCache.
void TFCacheDestination::cbCacheDestinationClick() {
  cbDoubleCheckCacheHoles->setEnabled(cbCacheDestination->isChecked());
  lbDoubleCheck->setEnabled(cbCacheDestination->isChecked());
  cbRefreshCache->setEnabled(cbCacheDestination->isChecked());
  cbRefreshCacheClick();
}

void TFCacheDestination::cbRefreshCacheClick() {
  const bool On = cbRefreshCache->isEnabled() && cbRefreshCache->isChecked() && cbCacheDestination->isChecked();
  edRefreshCacheEvery->setEnabled(On);
  for (QWidget* W : std::initializer_list<QWidget*>{lbEvery, lbEvery2, lbEvery3, edRefreshCountdown}) W->setEnabled(On);
}

// Fills the controls and does not open the dialog; it is a different method from QWidget::show.
void TFCacheDestination::Show(bool CacheDestination, bool DoubleCheck, int32_t RefreshEvery, int32_t Countdown) {
  cbCacheDestination->setChecked(CacheDestination);
  cbDoubleCheckCacheHoles->setChecked(DoubleCheck);
  // A count of 0 or less means no periodic re-reading: the box is unticked and the field gets 10,
  // so that ticking the box later offers a usable number. With 5 the box is ticked and the field
  // shows 5.
  cbRefreshCache->setChecked(RefreshEvery > 0);
  edRefreshCacheEvery->setText(QString::number(RefreshEvery > 0 ? RefreshEvery : 10));
  edRefreshCountdown->setText(QString::number(Countdown));
  // Needed even though the boxes emit toggled, since a box that already had the wanted state emits
  // nothing.
  cbCacheDestinationClick();
}

int32_t TFCacheDestination::RefreshEvery() const {
  // Looks at the tick and not at the enabled state, so the interval is still reported while
  // caching as a whole is switched off.
  if (!cbRefreshCache->isChecked()) return 0;
  bool Ok = false;
  const int V = edRefreshCacheEvery->text().trimmed().toInt(&Ok);
  // " 25 " gives 25; an empty field, "abc", "0", "-3" or a number too large for an int gives 10. A
  // ticked box therefore never returns 0, the value that stands for unticked.
  return Ok && V > 0 ? V : 10;
}

int32_t TFCacheDestination::Countdown(int32_t Current) const {
  bool Ok = false;
  const int V = edRefreshCountdown->text().trimmed().toInt(&Ok);
  // Unlike the interval, 0 is valid here and means the next run. "3" gives 3, while "", "-1" or
  // "abc" gives back Current.
  return Ok && V >= 0 ? V : Current;
}

// ---- TFOverrideEmailSettings -------------------------------------------------------

void TThreeStateBox::nextCheckState() {
  // Qt's own order for a three-state box is unchecked, grayed, checked; here the first click on an
  // unchecked box checks it. This governs clicks only, and setCheckState can set any state
  // directly.
  switch (checkState()) {
    case Qt::Unchecked: setCheckState(Qt::Checked); break;
    case Qt::Checked: setCheckState(Qt::PartiallyChecked); break;
    default: setCheckState(Qt::Unchecked); break;
  }
}

TFOverrideEmailSettings::TFOverrideEmailSettings(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FOverrideEmailSettings"));
  setWindowTitle(QStringLiteral("Override Email Settings"));
  auto* Layout = new QVBoxLayout(this);
  Label1 = MakeLabel(this, "Label1", QStringLiteral("For This Profile,"));
  Layout->addWidget(Label1);
  cbNoEmail = Box(this, "cbNoEmail", "&No Email");
  cbNoLogFiles = Box(this, "cbNoLogFiles", "Do Not Attach &Log Files");
  cbOnlyWhenError = Box(this, "cbOnlyWhenError", "Send Only When an &Error Has Occurred");
  cbEmailAlways = Box(this, "cbEmailAlways", "Email Always");
  cbEmailIfNothing = Box(this, "cbEmailIfNothing", "Send Email When Nothing Was To Be Done");
  cbNoDriveMissingEmail = Box(this, "cbNoDriveMissingEmail", "No Email When Drive With Specified Volume Not Found");
  // Hidden but still a full member of the dialog: its tick is captured, restored, cleared and
  // counted by AnyOverride, so a stored value is not lost.
  cbNoDriveMissingEmail->hide();
  cbIncludeCopiedFiles = Named(new TThreeStateBox(QStringLiteral("Include List Of Copied Files And Other Actions"), this),
                               "cbIncludeCopiedFiles");
  cbIncludeCopiedFiles->setTristate(true);
  // Grayed is the neutral state, in which the profile overrides nothing.
  cbIncludeCopiedFiles->setCheckState(Qt::PartiallyChecked);
  for (QWidget* W : std::initializer_list<QWidget*>{cbNoEmail, cbNoLogFiles, cbOnlyWhenError, cbEmailAlways,
                                                    cbEmailIfNothing, cbNoDriveMissingEmail, cbIncludeCopiedFiles})
    Layout->addWidget(W);
  lbRecipients = MakeLabel(this, "lbRecipients", QStringLiteral("Override &Recipients (one per line, or leave empty):"));
  Layout->addWidget(lbRecipients);
  edRecipients = Named(new QPlainTextEdit(this), "edRecipients");
  edRecipients->setFixedHeight(80);
  // The buddy lets the label's &R shortcut move the focus to the edit field.
  lbRecipients->setBuddy(edRecipients);
  Layout->addWidget(edRecipients);
  cbAddRecipients = Box(this, "cbAddRecipients", "Send To Both These And the Global Recipients");
  Layout->addWidget(cbAddRecipients);
  btClear = MakeButton(this, "btClear", QStringLiteral("Clear"));
  connect(btClear, &QPushButton::clicked, this, [this] { btClearClick(); });
  auto* ClearRow = new QHBoxLayout;
  ClearRow->addWidget(btClear);
  ClearRow->addStretch();
  Layout->addLayout(ClearRow);
  AddButtons(this, Layout, btOK, Qs(txtOK()), &btCancel, "btCancel", Qs(txtCancel()));
  // As in the resource fork dialog, the plain reject is removed so that the state is restored
  // before the dialog closes.
  disconnect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btCancel, &QPushButton::clicked, this, [this] { btCancelClick(); });
  resize(440, sizeHint().height());
}

TFOverrideEmailSettings::TState TFOverrideEmailSettings::Capture() const {
  TState S;
  // The position in this array is the index into TState::Boxes, so Restore has to list the same
  // boxes in the same order, and both lengths must stay equal to the 7 of TState. The three-state
  // box is kept apart because a bool cannot hold its third state.
  const QCheckBox* Boxes[] = {cbNoEmail,        cbNoLogFiles,          cbOnlyWhenError, cbEmailAlways,
                              cbEmailIfNothing, cbNoDriveMissingEmail, cbAddRecipients};
  for (int I = 0; I < 7; ++I) S.Boxes[I] = Boxes[I]->isChecked();
  S.Memo = edRecipients->toPlainText();
  S.Include = cbIncludeCopiedFiles->checkState();
  return S;
}

void TFOverrideEmailSettings::Restore(const TState& S) {
  QCheckBox* Boxes[] = {cbNoEmail,        cbNoLogFiles,          cbOnlyWhenError, cbEmailAlways,
                        cbEmailIfNothing, cbNoDriveMissingEmail, cbAddRecipients};
  for (int I = 0; I < 7; ++I) Boxes[I]->setChecked(S.Boxes[I]);
  edRecipients->setPlainText(S.Memo);
  cbIncludeCopiedFiles->setCheckState(S.Include);
}

void TFOverrideEmailSettings::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  if (Event->spontaneous()) return;
  // The state at this show is what Cancel brings back, so the controls must be filled before the
  // dialog is shown. Returning early on spontaneous events keeps unconfirmed edits out of it.
  shown_ = Capture();
  // The captions are fetched again on each show by the program, so they follow whatever txtOK and
  // txtCancel return at that time.
  btOK->setText(Qs(txtOK()));
  btCancel->setText(Qs(txtCancel()));
  cbNoEmail->setFocus();
}

int32_t TFOverrideEmailSettings::IncludeCopiedFiles() const {
  // The states are mapped one by one because Qt numbers them differently: grayed is 1 and checked
  // is 2 there, so a plain cast would swap the two stored values.
  switch (cbIncludeCopiedFiles->checkState()) {
    case Qt::Unchecked: return 0;
    case Qt::Checked: return 1;
    default: return 2;
  }
}

void TFOverrideEmailSettings::SetIncludeCopiedFiles(int32_t State) {
  // Any value other than 0 and 1 gives the grayed state, so an unexpected number overrides
  // nothing.
  cbIncludeCopiedFiles->setCheckState(State == 0 ? Qt::Unchecked : State == 1 ? Qt::Checked : Qt::PartiallyChecked);
}

WideString TFOverrideEmailSettings::Recipients() const {
  std::vector<std::string> Items;
  // Lines are trimmed and blank ones dropped: "one", an empty line and " two " give the two items
  // "one" and "two". An empty field gives an empty list.
  for (const QString& Line : edRecipients->toPlainText().split(u'\n')) {
    const QString T = Line.trimmed();
    if (!T.isEmpty()) Items.push_back(T.toStdString());
  }
  return Utf8ToWide(JoinCommaText(Items));
}

void TFOverrideEmailSettings::SetRecipients(const WideString& CommaText) {
  QStringList Lines;
  // Empty items are skipped, so they do not show up as blank lines. setPlainText below replaces
  // the whole text, and an empty list clears the field.
  for (const std::string& Item : SplitCommaText(WideToUtf8(CommaText)))
    if (!Item.empty()) Lines << QString::fromStdString(Item);
  edRecipients->setPlainText(Lines.join(u'\n'));
}

bool TFOverrideEmailSettings::AnyOverride() const {
  // cbAddRecipients is left out because it only says how the recipients are combined and overrides
  // nothing by itself.
  for (const QCheckBox* B : {cbNoEmail, cbNoLogFiles, cbEmailIfNothing, cbEmailAlways, cbOnlyWhenError,
                             cbNoDriveMissingEmail})
    if (B->isChecked()) return true;
  // Recipients made of blanks alone do not count. For the three-state box both checked and
  // unchecked are overrides; only grayed leaves the program's setting in force.
  return !edRecipients->toPlainText().trimmed().isEmpty() ||
         cbIncludeCopiedFiles->checkState() != Qt::PartiallyChecked;
}

// Leaves every control in the state for which AnyOverride returns false. shown_ is not touched, so
// Cancel after Clear still brings back what was there when the dialog was shown.
void TFOverrideEmailSettings::btClearClick() {
  for (QCheckBox* B : {cbNoEmail, cbNoLogFiles, cbOnlyWhenError, cbEmailAlways, cbEmailIfNothing,
                       cbNoDriveMissingEmail, cbAddRecipients})
    B->setChecked(false);
  edRecipients->clear();
  cbIncludeCopiedFiles->setCheckState(Qt::PartiallyChecked);
}

void TFOverrideEmailSettings::btCancelClick() {
  Restore(shown_);
  reject();
}

// ---- TFTarvNetworkConnections --------------------------------------------------------

int64_t IdentifySizeFromText(const QString& Text) {
  bool Ok = false;
  const qlonglong V = Text.trimmed().toLongLong(&Ok);
  // The whole text must be a number: "1048576" gives 1048576, while "10 GB", an empty text, a
  // negative number or one beyond 64 bits gives 0.
  return Ok && V > 0 ? static_cast<int64_t>(V) : 0;
}

TFTarvNetworkConnections::TFTarvNetworkConnections(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FTarvNetworkConnections"));
  setWindowTitle(QStringLiteral("Network Connections"));
  auto* Layout = new QVBoxLayout(this);
  Layout->setSizeConstraint(QLayout::SetFixedSize);
  lbHeading = MakeLabel(this, "lbHeading",
                        QStringLiteral("This dialog makes sure that a network volume is mounted before the profile "
                                       "runs, for example sftp://server/folder, smb://PCName/ShareName or "
                                       "davs://disk.example.com/user. User name and password may be left blank "
                                       "when they are kept in the keyring."));
  Note(lbHeading);
  Layout->addWidget(lbHeading);
  // Builds the group box of one side and stores its controls in S. N is appended to the object
  // names, so "edUserName" becomes "edUserName1" on the first side and "edUserName2" on the
  // second.
  auto MakeSide = [this, Layout](TSide& S, int N, const char* Caption, const char* Corresponds) {
    auto* Group = new QGroupBox(this);
    auto* G = new QGridLayout(Group);
    auto Name = [N](const char* Base) { return std::string(Base) + std::to_string(N); };
    S.cbConnection = Named(new QCheckBox(QString::fromUtf8(Caption), Group), Name("cbConnection").c_str());
    G->addWidget(S.cbConnection, 0, 0, 1, 2);
    G->addWidget(new QLabel(QString::fromUtf8(Corresponds), Group), 0, 2);
    auto AddEdit = [&](int Row, const char* Label, const char* Base) {
      G->addWidget(new QLabel(QString::fromUtf8(Label), Group), Row, 0);
      auto* E = Named(new QLineEdit(Group), Name(Base).c_str());
      G->addWidget(E, Row, 1, 1, 2);
      return E;
    };
    S.edNetworkPath = AddEdit(1, "Network Path:", "edNetworkPath");
    S.edUserName = AddEdit(2, "User Name:", "edUserName");
    S.edPassword = AddEdit(3, "Password:", "edPassword");
    S.edPassword->setEchoMode(QLineEdit::Password);
    S.cbReconnect = Named(new QCheckBox(QStringLiteral("Reconnect if an existing connection is different"), Group),
                          Name("cbReconnect").c_str());
    // The box is not shown, but SetConnections and GetConnections still carry its value, so a
    // stored setting survives editing.
    S.cbReconnect->hide();
    S.cbDisconnect = Named(new QCheckBox(QStringLiteral("Disconnect after profile has finished"), Group),
                           Name("cbDisconnect").c_str());
    G->addWidget(S.cbReconnect, 4, 0, 1, 3);
    G->addWidget(S.cbDisconnect, 5, 0, 1, 3);
    S.cbIdentifySize = Named(new QCheckBox(QStringLiteral("Identify by volume size in Bytes:"), Group),
                             Name("cbIdentifySize").c_str());
    S.edIdentifySize = Named(new QLineEdit(Group), Name("edIdentifySize").c_str());
    G->addWidget(S.cbIdentifySize, 6, 0);
    G->addWidget(S.edIdentifySize, 6, 1, 1, 2);
    S.cbIdentifyFilename = Named(new QCheckBox(QStringLiteral("Identify by this unique filename at the top level:"), Group),
                                 Name("cbIdentifyFilename").c_str());
    S.edIdentifyFilename = Named(new QLineEdit(Group), Name("edIdentifyFilename").c_str());
    G->addWidget(S.cbIdentifyFilename, 7, 0);
    G->addWidget(S.edIdentifyFilename, 7, 1, 1, 2);
    Layout->addWidget(Group);
    // Uses clicked, which setChecked does not emit, so loading a profile does not query the disk;
    // only a click by the user fills in the volume size. N is captured by value because the
    // handler runs long after this lambda has returned.
    connect(S.cbIdentifySize, &QCheckBox::clicked, this, [this, N] { cbIdentifySizeClick(N); });
    connect(S.cbIdentifyFilename, &QCheckBox::toggled, this, [this] { UpdateControls(); });
  };
  MakeSide(Side1, 1, " Make Network Connection 1 ", "Corresponds to Left Path");
  MakeSide(Side2, 2, " Make Network Connection 2", "Corresponds to Right Path");
  AddButtons(this, Layout, btOK, QStringLiteral("OK"), &btCancel, "btCancel", QStringLiteral("Cancel"));
  // Must come after both MakeSide calls, since it follows control pointers that they fill in.
  UpdateControls();
}

void TFTarvNetworkConnections::UpdateControls() {
  for (TSide* S : {&Side1, &Side2}) {
    S->edIdentifySize->setEnabled(S->cbIdentifySize->isChecked());
    S->edIdentifyFilename->setEnabled(S->cbIdentifyFilename->isChecked());
  }
}

void TFTarvNetworkConnections::cbIdentifySizeClick(int32_t N) {
  // Any number other than 1 selects the second side.
  TSide& S = N == 1 ? Side1 : Side2;
  // Runs when the box has just been ticked and fills an empty field only, so a typed or stored
  // size is not overwritten. SidePath is tested because calling an unset std::function throws.
  if (S.cbIdentifySize->isChecked() && S.edIdentifySize->text().isEmpty() && SidePath) {
    int64_t Free = 0, Total = 0;
    const WideString Path = SidePath(N);
    // The total size is used because free space changes with every file written. If there is no
    // path or the query fails, the field stays empty for the user to fill in.
    if (!Path.empty() && WideGetDiskFreeSpace(Path, Free, Total, nullptr) && Total > 0)
      S.edIdentifySize->setText(QString::number(Total));
  }
  // Also needed when the box was unticked or nothing was filled in, to open or close the size
  // field.
  UpdateControls();
}

void TFTarvNetworkConnections::GetConnections(TNetworkConnection& Left, TNetworkConnection& Right) const {
  auto Get = [](const TSide& S, TNetworkConnection& C) {
    C.NetworkPath = Ws(TrimControls(S.edNetworkPath->text()));
    C.UserName = Ws(TrimControls(S.edUserName->text()));
    // The password stays byte for byte as typed.
    C.Password = Ws(S.edPassword->text());
    C.Reconnect = S.cbReconnect->isChecked();
    C.Disconnect = S.cbDisconnect->isChecked();
    // Depends on the trimmed path stored above. A ticked connection whose path is blank is
    // returned as inactive, and would show unticked when passed to SetConnections again.
    C.Active = S.cbConnection->isChecked() && !C.NetworkPath.empty();
    // 0 stands for no identification by size. Unticking the box therefore drops the number from
    // the result, and a ticked box with unreadable text gives the same 0.
    C.IdentifySize = S.cbIdentifySize->isChecked() ? IdentifySizeFromText(S.edIdentifySize->text()) : 0;
    C.IdentifyFilename =
        S.cbIdentifyFilename->isChecked() ? Ws(TrimControls(S.edIdentifyFilename->text())) : WideString();
  };
  Get(Side1, Left);
  Get(Side2, Right);
}

void TFTarvNetworkConnections::SetConnections(const TNetworkConnection& Left, const TNetworkConnection& Right) {
  auto Set = [](TSide& S, const TNetworkConnection& C) {
    S.cbConnection->setChecked(C.Active);
    S.edNetworkPath->setText(Qs(C.NetworkPath));
    S.edUserName->setText(Qs(C.UserName));
    S.edPassword->setText(Qs(C.Password));
    S.cbReconnect->setChecked(C.Reconnect);
    S.cbDisconnect->setChecked(C.Disconnect);
    S.edIdentifyFilename->setText(Qs(C.IdentifyFilename));
    // The connection has no separate flag for either way of identifying the volume, so each tick
    // is derived from its value: a non-empty filename here, a size above 0 below. A size of 0
    // leaves the field empty, which lets a later click fill it in.
    S.cbIdentifyFilename->setChecked(!C.IdentifyFilename.empty());
    S.edIdentifySize->setText(C.IdentifySize > 0 ? QString::number(C.IdentifySize) : QString());
    S.cbIdentifySize->setChecked(C.IdentifySize > 0);
  };
  Set(Side1, Left);
  Set(Side2, Right);
  // The size box has no toggled handler, so its field would keep its old enabled state without
  // this call.
  UpdateControls();
}
