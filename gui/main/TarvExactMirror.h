// The Exact Mirror settings dialog TFExactMirror with its controls, and the
// profile's way into it and back (the steps the editor and the quick-setup
// page share). Leaving it other than by OK puts its controls back as they
// were when it was opened. Main thread only.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "gui/main/DialogSnapshot.h"
#include "host/TarvProfile.h"

class TFExactMirror : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFExactMirror(QWidget* Parent = nullptr);
  int exec() override;
  // OK keeps the dialog open while a check below refuses (with its message).
  void accept() override;
  // The delay edits follow their boxes; a removal box empties the
  // confirmation and shows the warning while any of the three is ticked.
  void UpdateEnabling();
  void UpdateRemovalWarning();

  QCheckBox *cbExactMirrorDeletes, *cbDelayDeletion, *cbOlderVersionsDeletionDelay,
      *cbExactMirrorOverwritesNewerFiles, *cbRemoveDeselected, *cbRemoveNonMatchingMasks,
      *cbRemoveNonMatchingFilters;
  QLineEdit *edDelayDays, *edDelayHours, *edDelayMinutes, *edOVDelayDays, *edOVDelayHours, *edOVDelayMinutes;
  TElPanel* pnWarning;
  QLineEdit* edConfirmYES;
  QPushButton *btOK, *btCancel;
};

// Shows the deletion delays (rounded to the minute in Profile first) and the
// removal options, those only when Mirror (Exact Mirror is the mode).
void ShowExactMirrorSettings(tProfile& Profile, TFExactMirror& Dialog, bool Mirror);
// Reads the delays back (a text that is no number counts as 0) and the
// removal options, which stay on only when Mirror.
void ReadExactMirrorSettings(tProfile& Profile, const TFExactMirror& Dialog, bool Mirror);
// A delay in days from the three edits: days + (hours + minutes / 60) / 24.
double DelayFromEdits(const QLineEdit* Days, const QLineEdit* Hours, const QLineEdit* Minutes);
