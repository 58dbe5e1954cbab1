// Helpers of the GUI tests: answering modal boxes, waiting for the event
// loop, and the folder where sample-form pictures go.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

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

// Stops the answerers (WhenModalShown and other polls on qApp) a test left
// waiting, so that they cannot answer the next test's windows.
inline void StopPendingPolls() {
  for (QTimer* Poll : qApp->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
    Poll->stop();
    Poll->deleteLater();
  }
}

}  // namespace guitest
