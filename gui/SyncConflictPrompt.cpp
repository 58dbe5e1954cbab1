// The conflict prompt's controls, its countdown note and reminder.
#include "gui/SyncConflictPrompt.h"

#include <QApplication>

#include "foundation/NxTranslate.h"
#include "gui/Decision.h"
#include "gui/QtMainThread.h"

namespace {
TElPopupButton* MakeButton(QWidget* Parent, const char* Name, const char* Caption, int Left, int Top, int Width) {
  auto* B = new TElPopupButton(QString::fromLatin1(Caption), Parent);
  B->setObjectName(Name);
  B->setGeometry(Left, Top, Width, 20);
  QFont Bold(QStringLiteral("Tahoma"));
  Bold.setPixelSize(11);
  Bold.setBold(true);
  B->setFont(Bold);
  B->setAutoDefault(false);
  return B;
}
TELLabel* MakeLabel(QWidget* Parent, const char* Name, const char* Caption, int Top) {
  auto* L = new TELLabel(QString::fromLatin1(Caption), Parent);
  L->setObjectName(Name);
  L->move(16, Top);
  L->adjustSize();
  return L;
}
}  // namespace

TFConflictPrompt::TFConflictPrompt(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("FConflictPrompt");
  QFont Tahoma(QStringLiteral("Tahoma"));
  Tahoma.setPixelSize(11);
  setFont(Tahoma);
  setFixedSize(509, 365);
  btCopyR2L = MakeButton(this, "btCopyR2L", "Copy from Right to Left", 86, 272, 336);
  btCopyL2R = MakeButton(this, "btCopyL2R", "Copy from Left to Right", 86, 241, 334);
  memFiles = new TElMemo(this);
  memFiles->setObjectName("memFiles");
  memFiles->setGeometry(16, 82, 484, 145);
  memFiles->setReadOnly(true);
  memFiles->setLineWrapMode(QPlainTextEdit::NoWrap);
  lbDeletionHeading = MakeLabel(this, "lbDeletionHeading", "Files have been changed on both sides.", 15);
  QFont Heading(QStringLiteral("Tahoma"));
  Heading.setPixelSize(13);
  Heading.setBold(true);
  lbDeletionHeading->setFont(Heading);
  lbDeletionHeading->resize(485, lbDeletionHeading->sizeHint().height());
  Label2 = MakeLabel(this, "Label2", "In which direction should these files be copied?", 37);
  lbFiles = MakeLabel(this, "lbFiles", "Files changed in both locations: 2", 58);
  QPalette Red = lbFiles->palette();
  Red.setColor(QPalette::WindowText, Qt::red);
  lbFiles->setPalette(Red);
  lbSeconds = MakeLabel(this, "lbSeconds", "Note: in X seconds, the sync will continue without copying these files.", 339);
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  btIgnore = MakeButton(this, "btIgnore", "Don't Copy For Now - Prompt Again Later", 86, 303, 336);
  setWindowTitle(QStringLiteral("Synchronization Prompt"));
  connect(btCopyL2R, &QPushButton::clicked, this, [this] {
    CopyToRight = true;
    accept();
  });
  connect(btCopyR2L, &QPushButton::clicked, this, [this] {
    CopyToLeft = true;
    accept();
  });
  connect(btIgnore, &QPushButton::clicked, this, [this] { done(PostponedResult); });
  connect(Timer1, &QTimer::timeout, this, [this] { RunGuarded([this] { Timer1Timer(); }, "TFConflictPrompt.Timer1"); });
}

void TFConflictPrompt::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  Ticks = 0;
  memFiles->show();
  memFiles->setFocus();
  Timer1->start(DialogTickMs.load());
}

void TFConflictPrompt::hideEvent(QHideEvent* Event) {
  Timer1->stop();
  TNxDialog::hideEvent(Event);
}

void TFConflictPrompt::Timer1Timer() {
  if (!isVisible()) return;
  if (Ticks % 30 == 0) {
    // Window managers may refuse the focus (Wayland); the alert still marks it.
    raise();
    activateWindow();
    QApplication::alert(this);
    ++Reminders;
  }
  ++Ticks;
  if (Ticks < TimeOutTicks) {
    lbSeconds->setText(QStr(txtHINWEISin() + Utf8ToWide(std::to_string(TimeOutTicks - Ticks)) +
                            u" seconds, the profile will continue without copying these files."));
    lbSeconds->adjustSize();
    lbSeconds->show();
  } else {
    lbSeconds->hide();
  }
  if (Ticks > TimeOutTicks - 1) done(PostponedResult);
}
