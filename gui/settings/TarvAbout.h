// The about box (TFAbout), the intermediate path dialog of the profile
// editor (TFMorePaths) and the folder chooser of all dialogs
// (BrowseForFolder). Main thread only.
#pragma once

#include <QCheckBox>
#include <QLineEdit>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

// "About Corvelle File Synchronizer".
class TFAbout : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFAbout(QWidget* Parent = nullptr);

  TELLabel *LMDLabel1, *lbVersion, *lbBuild, *Image2, *LMDLabel2;
  TNxButton* btOK;
  // Called by the branding code after it changed the labels; nothing here.
  void BrandingDone() {}

 protected:
  void showEvent(QShowEvent* Event) override;
};

// The program's about box: created on first call once the application has
// its main window (MainWindow, which owns it); before that null.
TFAbout* GetAboutForm(QWidget* MainWindow);

// "More Paths": the right side's intermediate location and whether copying
// goes on to the final destination after an incomplete intermediate copy.
class TFMorePaths : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFMorePaths(QWidget* Parent = nullptr);

  TELLabel *Label2, *Label3;
  QLineEdit* edRightPath;
  QCheckBox* cbContinueAfterInterimIncomplete;
  TNxButton *btOK, *btCancel;

 protected:
  void showEvent(QShowEvent* Event) override;
};

// A folder selection dialog owned by Owner, opened at InitialFolder with
// Title. True when the user confirmed a folder: Folder is then the path as
// chosen (Linux names are bytes on disk, so no normalisation). Cancelled:
// false, Folder untouched. Tests may replace the dialog (FolderChooserSeam:
// returns false for cancel).
bool BrowseForFolder(QWidget* Owner, const WideString& InitialFolder, const WideString& Title, WideString& Folder);
extern std::function<bool(QWidget* Owner, const QString& Initial, const QString& Title, QString& Chosen)>
    FolderChooserSeam;
