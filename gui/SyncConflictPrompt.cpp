// The conflict prompt's controls and layout, its size that follows the listed
// paths, its countdown note and reminder.
#include "gui/SyncConflictPrompt.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/NxTranslate.h"
#include "gui/Decision.h"
#include "gui/QtMainThread.h"

namespace {

QFont TahomaFont(int Pixels, bool Bold) {
  QFont F(QStringLiteral("Tahoma"));
  F.setPixelSize(Pixels);
  F.setBold(Bold);
  return F;
}

TElPopupButton* MakeButton(QWidget* Parent, const char* Name, const char* Caption) {
  auto* B = new TElPopupButton(QString::fromLatin1(Caption), Parent);
  B->setObjectName(Name);
  B->setFont(TahomaFont(11, true));
  B->setMinimumWidth(336);
  B->setAutoDefault(false);
  return B;
}

TELLabel* MakeLabel(QWidget* Parent, const char* Name, const char* Caption) {
  auto* L = new TELLabel(QString::fromLatin1(Caption), Parent);
  L->setObjectName(Name);
  L->setTextFormat(Qt::PlainText);
  L->setWordWrap(true);
  return L;
}

}  // namespace

TFConflictPrompt::TFConflictPrompt(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("FConflictPrompt");
  setFont(TahomaFont(11, false));
  lbDeletionHeading = MakeLabel(this, "lbDeletionHeading", "Files have been changed on both sides.");
  lbDeletionHeading->setFont(TahomaFont(13, true));
  Label2 = MakeLabel(this, "Label2", "In which direction should these files be copied?");
  lbFiles = MakeLabel(this, "lbFiles", "Files changed in both locations: 2");
  QPalette Red = lbFiles->palette();
  Red.setColor(QPalette::WindowText, Qt::red);
  lbFiles->setPalette(Red);
  memFiles = new TElMemo(this);
  memFiles->setObjectName("memFiles");
  memFiles->setReadOnly(true);
  // Every path whole: a line longer than the memo wraps, anywhere in a name.
  memFiles->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memFiles->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  memFiles->setMinimumHeight(4 * memFiles->fontMetrics().lineSpacing());
  btCopyL2R = MakeButton(this, "btCopyL2R", "Copy from Left to Right");
  btCopyR2L = MakeButton(this, "btCopyR2L", "Copy from Right to Left");
  btIgnore = MakeButton(this, "btIgnore", "Don't Copy For Now - Prompt Again Later");
  lbSeconds = MakeLabel(this, "lbSeconds", "Note: in X seconds, the sync will continue without copying these files.");
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(16, 15, 16, 10);
  Layout->setSpacing(6);
  Layout->addWidget(lbDeletionHeading);
  Layout->addWidget(Label2);
  Layout->addWidget(lbFiles);
  Layout->addWidget(memFiles, 1);
  Layout->addSpacing(8);
  for (TElPopupButton* B : {btCopyL2R, btCopyR2L, btIgnore}) Layout->addWidget(B, 0, Qt::AlignHCenter);
  Layout->addSpacing(4);
  Layout->addWidget(lbSeconds);
  resize(kDesignedWidth, kDesignedHeight);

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
  connect(memFiles, &QPlainTextEdit::textChanged, this,
          [this] { RunGuarded([this] { FitToFiles(); }, "TFConflictPrompt.FitToFiles"); });
}

void TFConflictPrompt::FitToFiles() {
  const QScreen* Screen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  const QSize Room = Screen != nullptr ? Screen->availableGeometry().size() : QSize(800, 500);
  const QFontMetrics Metrics(memFiles->font());
  int Widest = 0;
  const QStringList Lines = memFiles->toPlainText().split(QLatin1Char('\n'));
  for (const QString& Line : Lines) Widest = std::max(Widest, Metrics.horizontalAdvance(Line));
  // The memo's frame, margins and a vertical scroll bar around the text.
  const int MemoExtra = 2 * memFiles->frameWidth() + 8 + memFiles->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const QMargins M = layout()->contentsMargins();
  const int Wide = std::max(kDesignedWidth, Widest + MemoExtra + M.left() + M.right());
  const int MemoTall = static_cast<int>(Lines.size()) * Metrics.lineSpacing() + 2 * memFiles->frameWidth() + 8;
  const int Others = layout()->sizeHint().height() - memFiles->sizeHint().height();
  const int Tall = std::max(kDesignedHeight, Others + MemoTall);
  resize(std::min(Wide, Room.width()), std::min(Tall, Room.height()));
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
    lbSeconds->show();
  } else {
    lbSeconds->hide();
  }
  if (Ticks > TimeOutTicks - 1) done(PostponedResult);
}
