// The conflict prompt TFConflictPrompt: files changed on both sides, copy
// left to right, right to left or postpone; it reminds every 30 seconds and
// closes itself as postponed after 120.
#pragma once

#include <QTimer>

#include <cstdint>

#include "gui/ElControls.h"
#include "gui/NxForm.h"

// Main thread only. exec() gives Accepted with CopyToRight or CopyToLeft
// set, or PostponedResult. Setting memFiles' text sizes the prompt to it: as
// wide as its longest path and as tall as its lines (at least the designed
// 509 x 365), within the screen's available area; a path wider than the
// memo wraps, so every path shows whole. The layout fits 800 x 500.
class TFConflictPrompt : public TNxDialog {
  Q_OBJECT
 public:
  static constexpr int PostponedResult = 5;  // the "ignore" modal result
  static constexpr int32_t TimeOutTicks = 120;

  explicit TFConflictPrompt(QWidget* Parent = nullptr);

  TElPopupButton* btCopyR2L;
  TElPopupButton* btCopyL2R;
  TElMemo* memFiles;
  TELLabel* lbDeletionHeading;
  TELLabel* Label2;
  TELLabel* lbFiles;
  TELLabel* lbSeconds;
  QTimer* Timer1;  // one tick a second (DialogTickMs)
  TElPopupButton* btIgnore;

  int32_t Ticks = 0;  // seconds since shown
  bool CopyToRight = false;
  bool CopyToLeft = false;
  int32_t Reminders = 0;  // times the program was brought forward

 protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

 private:
  static constexpr int kDesignedWidth = 509;
  static constexpr int kDesignedHeight = 365;
  void FitToFiles();
  void Timer1Timer();
};
