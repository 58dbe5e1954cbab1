// Helpers of the GUI tests: answering modal boxes, waiting for the event
// loop, the folder where sample-form pictures go, and the walks over a
// window's captions and the placement of its controls.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace guitest {

// From --save-grabs=FOLDER; empty when no pictures are wanted.
extern std::string SaveGrabsFolder;

// A dark desktop palette: light texts on dark grounds.
inline QPalette DarkPalette(QPalette P = QApplication::palette()) {
  P.setColor(QPalette::Base, QColor(0x2D, 0x2D, 0x2D));
  P.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
  P.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
  P.setColor(QPalette::Button, QColor(0x3C, 0x3C, 0x3C));
  P.setColor(QPalette::Mid, QColor(0x50, 0x50, 0x50));
  for (const QPalette::ColorRole Role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
    P.setColor(Role, QColor(0xE6, 0xE6, 0xE6));
  P.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
  P.setColor(QPalette::HighlightedText, Qt::white);
  return P;
}

// Runs the event loop until Done() or TimeoutMs pass; returns Done(). The
// default is a ceiling against a hang, far above what a loaded machine
// needs: WaitFor returns as soon as Done holds.
inline bool WaitFor(const std::function<bool()>& Done, int TimeoutMs = 60000) {
  QElapsedTimer Clock;
  Clock.start();
  while (!Done() && Clock.elapsed() < TimeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return Done();
}

// Chooses Path in the (widget-based) file dialog Files as a user does,
// typing it into the file-name edit. A shown dialog gives that edit the
// focus once its window is active, which comes later and decides how the
// dialog takes a name (selectFile leaves a focused edit alone, and the
// name typed there is what the dialog answers): so this waits for the
// focus first, at most 60 s. False without the edit or the focus.
inline bool TypeIntoFileDialog(QFileDialog& Files, const QString& Path) {
  auto* Edit = Files.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (Edit == nullptr || !WaitFor([&] { return Edit->hasFocus(); }, 60000)) return false;
  Edit->setText(Path);
  return Files.selectedFiles() == QStringList{Path};
}

// Once a modal widget is up (checked every 10 ms), calls Act with it.
inline void WhenModalShown(std::function<void(QWidget*)> Act) {
  auto* Poll = new QTimer(qApp);
  QObject::connect(Poll, &QTimer::timeout, qApp, [Poll, Act = std::move(Act)] {
    if (QWidget* Modal = QApplication::activeModalWidget()) {
      Poll->stop();
      Poll->deleteLater();
      Act(Modal);
    }
  });
  Poll->start(10);
}

// Once the active modal widget is a T (checked every 10 ms; another modal
// widget, such as the window that opens it, is waited past), calls Act.
template <class T>
void WhenDialogShown(std::function<void(T&)> Act) {
  auto* Poll = new QTimer(qApp);
  QObject::connect(Poll, &QTimer::timeout, qApp, [Poll, Act = std::move(Act)] {
    if (auto* D = qobject_cast<T*>(QApplication::activeModalWidget())) {
      Poll->stop();
      Poll->deleteLater();
      Act(*D);
    }
  });
  Poll->start(10);
}

// Saves a picture of W as Name.png into SaveGrabsFolder (when one is set).
inline void SaveGrab(QWidget& W, const char* Name) {
  if (SaveGrabsFolder.empty()) return;
  QDir().mkpath(QString::fromStdString(SaveGrabsFolder));
  W.grab().save(QString::fromStdString(SaveGrabsFolder + "/" + Name + ".png"));
}

// Adds to Faults every caption of Top's visible labels and buttons that is a
// placeholder ("Label1"), shows a literal "&" before a word (a doubled one,
// or any in a label without a buddy, which shows its "&" as it stands), or
// is cut: wider than its control, or for a label that wraps, taller. A label
// whose tooltip holds its whole text may elide it. Empty captions (filled
// later), pictures and rich text are passed over. Seen counts the captions
// looked at.
inline void CheckCaptions(QWidget* Top, const std::string& Where, std::vector<std::string>& Faults, int& Seen) {
  static const QRegularExpression Placeholder(QStringLiteral("^(Label|ElLabel|Button|CheckBox|RadioButton)[0-9]+$"));
  static const QRegularExpression DoubledBeforeWord(QStringLiteral("&&\\w"));
  static const QRegularExpression AnyBeforeWord(QStringLiteral("&\\w"));
  for (QWidget* W : Top->findChildren<QWidget*>()) {
    if (!W->isVisibleTo(Top) || W->width() <= 0) continue;
    QString Text;
    int Need = 0, NeedHeight = 0;
    bool Literal = false;
    if (auto* L = qobject_cast<QLabel*>(W)) {
      if (!L->pixmap().isNull() || L->textFormat() == Qt::RichText || Qt::mightBeRichText(L->text())) continue;
      Text = L->text();
      if (Text.isEmpty()) continue;
      Literal = L->buddy() != nullptr ? DoubledBeforeWord.match(Text).hasMatch() : AnyBeforeWord.match(Text).hasMatch();
      if (L->toolTip() != Text) {  // else elided on purpose
        if (L->wordWrap())
          NeedHeight = L->heightForWidth(L->width());
        else
          Need = L->sizeHint().width();
      }
    } else if (auto* B = qobject_cast<QAbstractButton*>(W)) {
      Text = B->text();
      if (Text.isEmpty()) continue;  // picture buttons
      Literal = DoubledBeforeWord.match(Text).hasMatch();
      if (qobject_cast<QPushButton*>(B) != nullptr) {
        // A push button's size hint has a style's least width; what counts
        // is the room of its text.
        QString Shown = Text;
        Shown.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QChar(1), QLatin1Char('&'));
        Need = std::min(B->sizeHint().width(),
                        B->fontMetrics().horizontalAdvance(Shown) +
                            2 * B->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, B) +
                            2 * B->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, B) +
                            (B->icon().isNull() ? 0 : B->iconSize().width() + 4));
      } else {
        Need = B->sizeHint().width();
      }
    } else {
      continue;
    }
    ++Seen;
    const std::string Name = Where + "/" + W->objectName().toStdString() + " \"" + Text.toStdString() + "\"";
    if (Placeholder.match(Text).hasMatch()) Faults.push_back(Name + ": placeholder");
    if (Literal) Faults.push_back(Name + ": literal &");
    if (Need > W->width() + 1)
      Faults.push_back(Name + ": cut, needs " + std::to_string(Need) + " of " + std::to_string(W->width()));
    if (NeedHeight > W->height() + 1)
      Faults.push_back(Name + ": cut, needs " + std::to_string(NeedHeight) + " of " + std::to_string(W->height()) +
                       " in height");
  }
}

// CheckCaptions on Top and on each page of its visible tab widgets, every
// page shown in turn as a user clicks through them (the page shown before
// is shown again afterwards).
inline void CheckCaptionsOfEveryPage(QWidget* Top, const std::string& Where, std::vector<std::string>& Faults,
                                     int& Seen) {
  QCoreApplication::processEvents();
  CheckCaptions(Top, Where, Faults, Seen);
  for (QTabWidget* Tabs : Top->findChildren<QTabWidget*>()) {
    if (!Tabs->isVisibleTo(Top)) continue;
    const int Was = Tabs->currentIndex();
    for (int I = 0; I < Tabs->count(); ++I) {
      if (!Tabs->isTabVisible(I) || !Tabs->isTabEnabled(I)) continue;
      Tabs->setCurrentIndex(I);
      QCoreApplication::processEvents();
      CheckCaptions(Tabs->widget(I), Where + "/" + Tabs->tabText(I).toStdString(), Faults, Seen);
    }
    Tabs->setCurrentIndex(Was);
  }
}

// Adds to Faults what keeps the window Top from being used on its screen:
// its frame reaching outside the screen's available area, a visible control
// cut by the widget it lies in (the page of a scroll area excepted, which
// scrolls), and two visible controls side by side that overlap.
inline void CheckPlacement(QWidget* Top, const std::string& Where, std::vector<std::string>& Faults) {
  const auto Name = [&Where](const QWidget* W) {
    return Where + "/" + (W->objectName().isEmpty() ? std::string(W->metaObject()->className())
                                                    : W->objectName().toStdString());
  };
  const auto Text = [](const QRect& R) {
    return std::to_string(R.width()) + "x" + std::to_string(R.height()) + "+" + std::to_string(R.x()) + "+" +
           std::to_string(R.y());
  };
  if (const QScreen* Screen = Top->screen(); Screen != nullptr && Top->isWindow()) {
    const QRect Area = Screen->availableGeometry();
    if (!Area.contains(Top->frameGeometry()))
      Faults.push_back(Name(Top) + ": " + Text(Top->frameGeometry()) + " outside the screen's " + Text(Area));
  }
  // Controls a user reads or works: containers and their frames, and labels
  // that show nothing, are passed over.
  const auto IsControl = [](const QWidget* W) {
    if (const auto* L = qobject_cast<const QLabel*>(W)) return !L->text().isEmpty() || !L->pixmap().isNull();
    return qobject_cast<const QAbstractButton*>(W) != nullptr || qobject_cast<const QAbstractItemView*>(W) != nullptr ||
           qobject_cast<const QLineEdit*>(W) != nullptr || qobject_cast<const QComboBox*>(W) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(W) != nullptr;
  };
  const auto Scrolls = [](const QWidget* Parent) {
    for (const QWidget* P = Parent; P != nullptr; P = P->parentWidget())
      if (const auto* Area = qobject_cast<const QAbstractScrollArea*>(P->parentWidget()))
        if (Area->viewport() == P) return true;
    return false;
  };
  for (QWidget* W : Top->findChildren<QWidget*>()) {
    if (!W->isVisibleTo(Top) || W->isWindow() || !IsControl(W) || W->width() <= 0 || W->height() <= 0) continue;
    QWidget* Parent = W->parentWidget();
    if (Parent == nullptr || Scrolls(Parent) || qobject_cast<QAbstractButton*>(Parent) != nullptr ||
        qobject_cast<QComboBox*>(Parent) != nullptr || qobject_cast<QAbstractSpinBox*>(Parent) != nullptr)
      continue;  // the parts of a control, or a page that scrolls
    if (!Parent->rect().contains(W->geometry()))
      Faults.push_back(Name(W) + ": " + Text(W->geometry()) + " cut by " + Name(Parent) + " of " +
                       Text(Parent->rect()));
    for (QObject* O : Parent->children()) {
      auto* Other = qobject_cast<QWidget*>(O);
      if (Other == nullptr || Parent->children().indexOf(Other) <= Parent->children().indexOf(W) ||
          !Other->isVisibleTo(Top) || Other->isWindow() || !IsControl(Other))
        continue;
      const QRect Both = W->geometry().intersected(Other->geometry());
      if (Both.width() > 1 && Both.height() > 1)
        Faults.push_back(Name(W) + " and " + Name(Other) + " overlap at " + Text(Both));
    }
  }
}

// The faults CheckCaptions found, each once, one a line ("" for none).
inline std::string CaptionFaultList(std::vector<std::string> Faults) {
  std::sort(Faults.begin(), Faults.end());
  Faults.erase(std::unique(Faults.begin(), Faults.end()), Faults.end());
  std::string All;
  for (const std::string& F : Faults) All += F + "\n";
  return All;
}

// Stops the answerers (WhenModalShown and other polls on qApp) a test left
// waiting, so that they cannot answer the next test's windows.
inline void StopPendingPolls() {
  for (QTimer* Poll : qApp->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
    Poll->stop();
    Poll->deleteLater();
  }
}

}  // namespace guitest
