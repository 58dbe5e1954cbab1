// The Lodestate settings dialog TFLodestate (one per main window) with its
// controls, and the profile's way into it and back (the steps the editor
// and the quick-setup page share). Leaving it other than by OK puts its
// controls back as they were when it was opened. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "gui/settings/FoldersForDeletedFiles.h"
#include "host/TarvProfile.h"

class TFLodestate : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFLodestate(QWidget* Parent = nullptr);
  int exec() override;
  // OK keeps the dialog open while a check below refuses (with its message).
  void accept() override;
  // The base folders of the profile being edited: a folder for deleted files
  // must lie outside its side's base folder (set by the editor; may be empty).
  WideString LeftBasePath, RightBasePath;
  // Folder edits while deleted files are kept, the confirmation while they
  // are deleted for good; the user's change of the choice empties it.
  void UpdateDeletionDetails(bool ClearConfirmation);
  void UpdateEnabling();

  TElRadioGroup *rbNewMovedFiles, *rbDeletions, *rgDateConflicts;
  QLineEdit *edDeletedFilesFolderL, *edDeletedFilesFolderR, *edYES, *edMaxBothNewPercentage;
  QCheckBox *cbConflictsAddDollar, *cbConflictsAddNumber, *cbConflictsAddUser, *cbConflictsAddTime;
  QRadioButton *rbConflictsIfExistsAddNumber, *rbConflictsIfExistsReplace;
  // The group box with a check box in its caption.
  QGroupBox* cbBothNewConflict;
  QCheckBox *cbBothNewConflictCheckArchiveFlagAndTimestamp, *cbDetectUnchangedLeft, *cbDetectUnchangedRight,
      *cbDetectServerSizeMods;
  QPushButton *btOK, *TGButton1;
};

// The main window's moved-files choice: 1 adjust on the left, 2 on the
// right, 3 as the Lodestate dialog says.
// Shows Profile's Lodestate settings; AdjustLeft, AdjustRight and Auto (may
// be null) are the editor's or the page's buttons for moved files. Without
// Lodestate, moves are adjusted on one side: anything but the left one
// becomes the right one in Profile.
void ShowLodestateSettings(tProfile& Profile, TFLodestate& Dialog, QAbstractButton* AdjustLeft,
                           QAbstractButton* AdjustRight, QAbstractButton* Auto, int32_t& MovedFilesChoice);
// Reads the dialog back (radio groups without a selection keep their
// settings); without Lodestate the moved-files action follows AdjustLeft.
void ReadLodestateSettings(tProfile& Profile, const TFLodestate& Dialog, const QAbstractButton* AdjustLeft,
                           bool Lodestate);
