// The option dialogs of the Move Files mode (TFMoveSettings) and of real-time
// synchronization (TFRealTimeSettings), which the profile editor makes with
// itself and opens from Configure... and "Real Time Synchronization...".
// Their controls hold the profile's settings while the editor is open; the
// editor fills and reads them. Leaving a dialog other than by OK puts its
// controls back as they were when it was opened. Main thread only.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "gui/ElControls.h"
#include "gui/NxForm.h"

class tSyncProfileBase;

// "Move Settings": what a move does with a file that exists on the
// destination side (rgConflict item = MoveFilesMode - 1), and moving by
// copying and deleting.
class TFMoveSettings : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFMoveSettings(QWidget* Parent = nullptr);
  int exec() override;

  TElRadioGroup* rgConflict;
  QCheckBox* cbMoveByCopying;
  QLabel* Label1;
  // Also the cancel button: Escape keeps the choice.
  TNxButton* btOK;
};

// "Real-Time Settings". cbRealTime mirrors the editor's monitoring box.
class TFRealTimeSettings : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFRealTimeSettings(QWidget* Parent = nullptr);
  int exec() override;
  // The enabling and visibility rules between the controls.
  void cbRealTimeDeletionsClick();

  QCheckBox *cbRealTime, *cbRunCompletelyOnce, *cbRealTimeDeletions, *cbProcessRenames, *cbIgnoreTempFiles;
  QLabel *lbOnce, *Label1, *lbMinutes, *lbDeletions1, *lbDeletions2;
  QLineEdit* edDeletionsSafetyDelay;
  TNxButton *btOK, *TGButton1;
};

// The profile's settings into the dialogs and back. A mode outside the four
// moving modes shows the first item; the safety delay reads back within
// 0..223 (no number: 10).
void ShowMoveSettings(const tSyncProfileBase& Profile, TFMoveSettings& Dialog);
void ReadMoveSettings(tSyncProfileBase& Profile, const TFMoveSettings& Dialog, bool MoveMode);
void ShowRealTimeSettings(const tSyncProfileBase& Profile, TFRealTimeSettings& Dialog);
void ReadRealTimeSettings(tSyncProfileBase& Profile, const TFRealTimeSettings& Dialog);
int32_t RealTimeSafetyDelayFromText(const QString& Text);
