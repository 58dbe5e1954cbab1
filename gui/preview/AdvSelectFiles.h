// The file list with side marks (TMFileExplorerW) and the file selection
// dialog TFAdvSelectFiles. The list shows the files of a left folder and,
// with Directory2, of the right folder too, each caption led by "[L  ] ",
// "[ R] " or "[LR] "; every entry has a check box. Names are compared as the
// process's case mode says, so "A.txt" and "a.txt" are two entries on Linux.
// A name holding a character that the selection text reserves is listed but
// cannot be checked. Main thread only.
#pragma once

#include <QListWidget>
#include <QPushButton>

#include <functional>

#include "gui/NxForm.h"
#include "platform/WideString.h"

class QBoxLayout;
class tNxFolderTraverse;
class tProfile;

// A button of a dialog's button row (named, not an auto-default).
QPushButton* AddRowButton(QWidget* Owner, QBoxLayout* Row, const char* Name, const char* Caption);

class TMFileExplorerW : public QListWidget {
  Q_OBJECT
 public:
  explicit TMFileExplorerW(QWidget* Parent = nullptr);
  WideString Directory, Directory2;
  tNxFolderTraverse* Traverser1 = nullptr;  // not owned; nullptr: a local folder
  tNxFolderTraverse* Traverser2 = nullptr;
  uint32_t FileType = 1;  // attributes an entry may have: 1 read-only, 2 hidden, 4 system
  WideString Mask = u"*";
  // Entry names of that side are decoded (a package's or a version's stored
  // name is shown as the file it holds).
  bool DemangleLeft = false, DemangleRight = false;
  // False keeps the entry out of the list.
  std::function<bool(const WideString& Name, uint32_t Attr)> OnAddFile;

  void UpdateFileList();
  // The checked names in list order joined by "|".
  WideString GetCheckedFiles() const;
  // Checks the entries named in a "|" text; others keep their state.
  void SetCheckedFiles(const WideString& Text);
  int32_t CheckedCount() const;
  void SetAllChecked(bool On);
  // The entry name of an item (its caption without the side mark).
  static WideString NameOf(const QListWidgetItem* Item);

 private:
  void ReadSide(const WideString& Folder, tNxFolderTraverse* Traverser, bool Right);
  void AddEntry(const WideString& Name, uint32_t Attr, bool Right);
};

class TFAdvSelectFiles : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFAdvSelectFiles(QWidget* Parent = nullptr);
  TMFileExplorerW* FileList;
  QPushButton *btOK, *btCancel, *btAll, *btNone, *btMatching, *btRefresh;

  // Lets the user choose files of RelativeFolder ("/" for the base
  // folders); Choice is "*" (all files), "-" (none) or the names joined by
  // "|", in and out. Cancel leaves it as it came.
  void Go(const WideString& RelativeFolder, const WideString& LeftBase, const WideString& RightBase,
          WideString& Choice, tProfile* Profile, bool HiddenFiles, tNxFolderTraverse* LeftTraverser,
          tNxFolderTraverse* RightTraverser);

 private:
  tProfile* profile_ = nullptr;
  bool hiddenFiles_ = false;
  bool Keep(const WideString& Name, uint32_t Attr);
};
