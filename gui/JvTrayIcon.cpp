// The tray-icon component: minimising and restoring the application.
#include "gui/JvTrayIcon.h"

#include <QApplication>
#include <QWidget>

// Minimises the visible windows and notes them in hidden_, so that the way back restores just
// these and not the ones that were minimised before.
void TJvTrayIcon::HideApplicationToTray() {
  for (QWidget* Window : QApplication::topLevelWidgets()) {
    if (!Window->isVisible() || Window->isMinimized()) continue;
    hidden_.emplace_back(Window);
    Window->showMinimized();
  }
}

void TJvTrayIcon::ShowApplicationFromTray() {
  // A window destroyed in the meantime reads as null and is skipped.
  for (const QPointer<QWidget>& Window : hidden_)
    if (Window) Window->showNormal();
  hidden_.clear();
}

void TJvTrayIcon::MinimizeActiveForm() {
  if (QWidget* Active = QApplication::activeWindow()) Active->showMinimized();
}
