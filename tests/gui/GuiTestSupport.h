// Helpers of the GUI tests: answering modal boxes, waiting for the event
// loop, the folder where sample-form pictures go, and the walk over a
// window's captions.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace guitest {

// From --save-grabs=FOLDER; empty when no pictures are wanted.
extern std::string SaveGrabsFolder;

// Runs the event loop until Done() or TimeoutMs pass; returns Done().
inline bool WaitFor(const std::function<bool()>& Done, int TimeoutMs = 5000) {
  QElapsedTimer Clock;
  Clock.start();
  while (!Done() && Clock.elapsed() < TimeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return Done();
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
