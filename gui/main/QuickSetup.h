// The quick-setup page of the main window: one profile's essential settings
// (paths, directions, subfolders, sync mode, masks, a simple schedule).
// tProfile.ShowInQuickSetup fills it and ReadFromQuickSetup reads it back
// (TFSyncMain's profile object); settings the page has no control for keep
// their values. Main thread only.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <string>

#include "gui/NxForm.h"
#include "gui/NxMacControls.h"
#include "gui/main/Lodestate.h"
#include "gui/main/TarvExactMirror.h"
#include "host/TarvProfile.h"
#include "platform/WideString.h"

class TQuickSetupPage : public TNxDialog {
  Q_OBJECT
 public:
  // ExactMirror and Lodestate: the main window's mode dialogs.
  TQuickSetupPage(QWidget* Parent, TFExactMirror& ExactMirror, TFLodestate& Lodestate);
  // Opens the dialog of the mode chosen.
  void ConfigureMode();

  QLineEdit *edEasyProfileName, *edWizardLeftPath, *edWizardRightPath, *edEasyMasks, *edEasyExclusions,
      *edEasyMinutes;
  QCheckBox *cbEasyLeftToRight, *cbEasyRightToLeft, *cbEasyDetectMoved, *cbEasySchedule, *cbEasyRealTime,
      *cbEasyUA_OverwriteNewer, *cbEasyUA_DeleteFiles, *cbEasyRunUponShutdown, *cbEasyRunUponStartup,
      *cbMoveDeletedInto;
  QRadioButton *rbWizNoSubfolders, *rbWizAllSubfolders, *rbWizSelectedSubfolders;
  QRadioButton *rbWizStandardCopying, *rbWizExactMirror, *rbWizLodestate;
  QRadioButton *cbEasyAdjustOnLeft, *cbEasyAdjustOnRight, *rbEasyAdjustAuto;
  QRadioButton *rbEasyRunDaily, *rbEasyRunEvery;
  TDateTimePicker* dtEasy;
  // Opens the settings dialog of the mode chosen (Exact Mirror or
  // Lodestate); disabled for standard copying.
  QPushButton* btEasyConfigure;
  QPushButton *btOK, *btCancel;

  // The mode dialogs the page works with (the main window's; not owned).
  TFExactMirror* ExactMirror = nullptr;
  TFLodestate* Lodestate = nullptr;
  // The moved-files choice: 1 adjust on the left, 2 on the right, 3 as the
  // Lodestate dialog says.
  int32_t MovedFilesChoice = 2;

  // Copies the page keeps between showing and reading: the logins split off
  // the paths, the subfolder selection and the deleted-files folders.
  WideString LeftCredentials, RightCredentials, SubfolderSelectionCopy, DeletedFilesFolderLCopy,
      DeletedFilesFolderRCopy;
  // The destination's base put in front of the typed right path ("" for
  // a path that stands on its own).
  WideString RightBasePrefix;
  // The option string of the profile shown: reading starts from it, so
  // that settings without a control keep their values.
  std::string ShownOptions;
  // Set while a profile is being shown (the page's handlers stay quiet).
  bool ProfileBeingShown = false;
};

// Fills Page from Profile (the Part's showing steps; Profile's schedule
// times and masks take their page form). StoreTimeStamps is the editor's
// box for FilenameEncoding (may be null).
void ShowProfileInQuickSetup(tProfile& Profile, TQuickSetupPage& Page, QCheckBox* StoreTimeStamps);
// Reads Page back into Profile, starting from the options shown (a time
// the picker cannot read counts as 00:00, as the picker reads it).
void ReadProfileFromQuickSetup(tProfile& Profile, TQuickSetupPage& Page, const QCheckBox* StoreTimeStamps);
// A mask list in the page's one-line form: line breaks become ";", ";;"
// one ";", trailing ";" removed.
WideString MasksToOneLine(WideString Masks);
