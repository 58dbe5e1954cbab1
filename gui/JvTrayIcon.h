// TJvTrayIcon: the settings of a status icon kept for the code that names
// it, and sending the application's windows to the background and back. It
// shows no icon: the scheduler's status item is a QSystemTrayIcon of its own.
// Main thread only.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QWidget;

enum TTrayVisibility : uint32_t {
  tvVisibleTaskBar = 1,
  tvVisibleTaskList = 2,
  tvAutoHide = 4,
  tvAutoHideIcon = 8,
  tvVisibleDesign = 16,
  tvRestoreClick = 32,
  tvRestoreDbClick = 64,
  tvMinimizeClick = 128,
  tvMinimizeDbClick = 256,
  tvAnimateToTray = 512,
};
enum TBalloonType { btNone, btError, btInfo, btWarning };

class TJvTrayIcon : public QObject {
 public:
  using QObject::QObject;
  virtual ~TJvTrayIcon() = default;

  // Plain stores: nothing is shown.
  bool Active = false;
  const QIcon* Icon = nullptr;  // the caller's icon, referred to, never freed
  int IconIndex = 0;
  std::string Hint;
  QMenu* PopupMenu = nullptr;
  uint32_t Visibility = tvVisibleTaskBar | tvVisibleTaskList | tvAutoHide;
  std::function<void(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)> OnClick;

  // Minimises every visible window of the application.
  virtual void HideApplicationToTray();
  // Shows again the windows that HideApplicationToTray minimised.
  virtual void ShowApplicationFromTray();
  // Minimises the active window.
  void MinimizeActiveForm();
  // Accepts the texts and shows nothing.
  void ShowBalloonHint(const std::string& Title, const std::string& Text) {}
  bool AcceptsBalloons() const { return true; }

 private:
  std::vector<QPointer<QWidget>> hidden_;
};
