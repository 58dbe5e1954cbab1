// "Folders For Deleted Files" (TFFoldersForDeletedFiles): the folders that
// receive the files a run removes on each side, edited from the profile
// editor's Deletions page; and the check that keeps such a folder out of
// the synchronized tree. Main thread only.
#pragma once

#include <QLineEdit>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

// Why a folder for deleted files of one side cannot be used (empty: it can):
// a relative folder, or one inside the side's base folder, would be
// synchronized itself and emptied by the next run. Variables ("$", "%") and
// remote paths are taken as they are.
WideString DeletedFilesFolderProblem(const WideString& Folder, const WideString& BasePath);

class TFFoldersForDeletedFiles : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFFoldersForDeletedFiles(QWidget* Parent = nullptr);
  int exec() override;
  // Trims both folders, refuses one that cannot be used (with its message)
  // and offers to create missing local folders; the dialog stays open when
  // a folder is refused or cannot be created.
  void accept() override;
  // The base folders of the profile being edited (set by the editor).
  WideString LeftBasePath, RightBasePath;

  QLineEdit *edDeletedFilesFolderL, *edDeletedFilesFolderR;
  TNxButton *btDeletedFilesFolderL, *btDeletedFilesFolderR, *btOK, *btCancel;

 protected:
  void showEvent(QShowEvent* Event) override;
};
