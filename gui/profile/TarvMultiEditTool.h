// TFMultiEditTool: the values that the mass-edit command applies to several
// profiles at once. A three-state box left partially checked leaves the
// setting unchanged; the credential boxes collect new user credentials.
// Main thread only.
#pragma once

#include <QCheckBox>
#include <QRadioButton>
#include <QTabWidget>

#include <functional>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

class TFMultiEditTool : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFMultiEditTool(QWidget* Parent = nullptr);

  QTabWidget* ElPageControl1;
  QWidget *ElTabSheet1, *ElTabSheet2, *ElTabSheet3, *ElTabSheet4, *tsComparison;
  QCheckBox *cbDetectMoved, *cbUnattendedSpecialWarnings, *cbAttendedUseSafetyWarnings, *cbBinaryComparison,
      *cbFolderTimestamps;
  QRadioButton *cbAdjustOnLeft, *cbAdjustOnRight, *rbAdjustAuto;
  QCheckBox *cbChangeCredLeft, *cbChangeCredRight, *cbMatchUsername;
  TELLabel *Label1, *Label2;
  TNxButton *btOK, *btCancel;

  WideString LeftUser, LeftPassword, RightUser, RightPassword;

  // The user account dialog with user name and password only (replaced by
  // tests): true when confirmed.
  std::function<bool(WideString& User, WideString& Password, const WideString& Caption)> AskCredentials;

  void FormShow();
  void cbChangeCredLeftClick();
  void cbChangeCredRightClick();

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void ChangeCredentials(QCheckBox* Box, WideString& User, WideString& Password, const WideString& Caption);
};
