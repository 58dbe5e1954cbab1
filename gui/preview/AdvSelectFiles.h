// The file list with side marks (TMFileExplorerW) and the file selection
// dialog TFAdvSelectFiles. The list shows the files of a left folder and,
// with Directory2, of the right folder too, each caption led by "[L  ] ",
// "[ R] " or "[LR] "; every entry has a check box. Names are compared as the
// process's case mode says, so "A.txt" and "a.txt" are two entries on Linux.
// A name holding a character that the selection text reserves is listed but
// cannot be checked. Main thread only.
//
// The list style (captions only, wrapped in columns) is the default and the
// one the dialog shows. In report style the list shows one entry per row
// under a column header: name, size, type, time stamp and attribute letters;
// a header click orders the list by that column. Every entry carries its
// sub-items in both styles.
#pragma once

#include <QListWidget>
#include <QPushButton>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/NxForm.h"
#include "platform/WideString.h"

class QBoxLayout;
class QKeyEvent;
class tNxFolderTraverse;
class tNxWindowsFolderTraverse;
class tProfile;
struct DirType;

// A button of a dialog's button row (named, not an auto-default).
QPushButton* AddRowButton(QWidget* Owner, QBoxLayout* Row, const char* Name, const char* Caption);

class QHeaderView;
class QStandardItemModel;

enum TSortDirection { sdAscending, sdDescending };
// Kinds of entries, as a set of bits.
enum TObjectType : uint32_t { otFile = 1, otDirectory = 2, otDisk = 4 };
using TObjectTypes = uint32_t;
enum class TViewStyle { vsList, vsReport };
// The attributes a listed entry may have, as a set of bits with the values
// of the attributes themselves. Only read-only, hidden and system keep an
// entry out when they are missing from the set; archive and normal have no
// bearing on what a Linux folder lists.
enum TFileAttr : uint32_t { ftReadOnly = 1, ftHidden = 2, ftSystem = 4, ftArchive = 32, ftNormal = 128 };
using TFileType = uint32_t;

// A report-style column.
struct TListColumn {
  QString Caption;
  int Width = 0;
  Qt::Alignment Alignment = Qt::AlignLeft;
};

// The sub-items of an entry, by index.
enum TFileListSubItem { siSize, siType, siModified, siAttributes, siPath, siKind };

// Orders two entries by Column (0 the caption, n sub-item n - 1): negative
// when A comes first. ".." comes first, then folders, then files, in both
// directions; within them names and the type and attribute texts compare
// ignoring the case of ASCII letters, sizes as numbers (thousands separators
// dropped) and time stamps as dates; an unreadable number or date counts as
// 0 ascending and as the greatest value descending. A side mark in front of
// a text is not compared. Other columns compare equal.
int32_t CompareFileListEntries(const QString& CaptionA, const QStringList& SubItemsA, const QString& CaptionB,
                               const QStringList& SubItemsB, int32_t Column, TSortDirection Direction);

class TMFileExplorerW : public QListWidget {
  Q_OBJECT
 public:
  explicit TMFileExplorerW(QWidget* Parent = nullptr);
  ~TMFileExplorerW() override;

  // The left (or only) folder and the right one; a right folder makes the
  // two-folder form. Setting one does nothing for the folder already set
  // and listed. "Drives" (any letter case) is kept as it is; the side lists what its
  // traverser lists for it, and nothing without one. Otherwise the folder
  // must exist (locally, unless the side has a traverser): else the side is
  // not listed and the folder set before stays. With a traverser the path is
  // kept as given; without one the side's own local traverser changes into
  // it and the folder is kept as that folder's full path, links resolved.
  const WideString& Directory() const { return folder_[0]; }
  void SetDirectory(const WideString& Path) { AssignFolder(Path, false); }
  const WideString& Directory2() const { return folder_[1]; }
  void SetDirectory2(const WideString& Path) { AssignFolder(Path, true); }
  // The listing source of each side; nullptr: a local traverser of the
  // list's own. An assigned traverser stays the caller's; set it before the
  // folder.
  tNxFolderTraverse* Traverser1() const { return traverser_[0]; }
  void SetTraverser1(tNxFolderTraverse* T) { AssignTraverser(T, false); }
  tNxFolderTraverse* Traverser2() const { return traverser_[1]; }
  void SetTraverser2(tNxFolderTraverse* T) { AssignTraverser(T, true); }

  TFileType FileType = 0;  // the attributes (TFileAttr) an entry may have
  WideString Mask = u"*";  // masks separated by ";"
  bool ShowDirectories = false;  // list the folders too
  // Entry names of that side are decoded (a package's or a version's stored
  // name is shown as the file it holds).
  bool DemangleLeft = false, DemangleRight = false;
  // Kept for whoever sets them; the list behaves the same either way.
  bool Demangle = false, ContextMenu = false, ContextAction = false;
  // False keeps the entry out of the list.
  std::function<bool(const WideString& Name, uint32_t Attr)> OnAddFile;

  // Moves Directory to its parent folder ("c:/" and "c:" go to "Drives";
  // "Drives", "/" and a server's root stay); the list is not read again.
  void GoUp();

  // The side's traverser (left unless Right) changes into Path: a remote
  // path or one from "/" as it is, a relative one below the traverser's
  // base folder, joined by the traverser's delimiter.
  virtual bool SideFolderExists(const WideString& Path, bool Right);
  // The side traverser's listing: 0 while an entry is found.
  virtual int32_t SideFindFirst(const WideString& Pattern, uint32_t Attributes, DirType*& Entry, bool Right);
  virtual int32_t SideFindNext(DirType*& Entry, bool Right);
  virtual void SideFindClose(DirType*& Entry, bool Right);

  void UpdateFileList();
  // The checked names in list order joined by "|".
  WideString GetCheckedFiles() const;
  // Checks the entries named in a "|" text; others keep their state.
  void SetCheckedFiles(const WideString& Text);
  int32_t CheckedCount() const;
  void SetAllChecked(bool On);
  // The entry name of an item (its caption without the side mark).
  static WideString NameOf(const QListWidgetItem* Item);
  // Size, type, time stamp, attribute letters ("A", "R", "H", "S"), full
  // path and kind ("dir" or "file") of an item (TFileListSubItem).
  static QStringList SubItems(const QListWidgetItem* Item);

  TViewStyle ViewStyle() const { return viewStyle_; }
  void SetViewStyle(TViewStyle Style);
  // The report-style columns; SetColumn adds columns up to Index.
  int ColumnCount() const;
  TListColumn Column(int Index) const;
  void SetColumn(int Index, const TListColumn& Column);
  QHeaderView* Header() const { return header_; }

  // The column that orders the list; negative: the order of reading.
  int32_t SortColumn() const { return sortColumn_; }
  void SetSortColumn(int32_t Column);
  TSortDirection SortDirection() const { return sortDirection_; }
  // Takes effect with the next ordering (SetSortColumn, a header click).
  void SetSortDirection(TSortDirection Direction) { sortDirection_ = Direction; }
  // A header click: the sort column flips its direction, another column
  // becomes the sort column, ascending.
  void ColumnClick(int32_t Column);

  // The selected items; all items when none is selected.
  int32_t SelectedCount() const;
  // The kinds among the selected items.
  TObjectTypes SelectedTypes() const;

 protected:
  void updateGeometries() override;
  // Backspace and Control+Up go up; Return with a selected item acts as its
  // double click. Every key is handled as usual afterwards.
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void AssignFolder(const WideString& Path, bool Right);
  void AssignTraverser(tNxFolderTraverse* T, bool Right);
  // The assigned traverser, else the list's own local one.
  tNxFolderTraverse& SideTraverser(bool Right);
  void ReadSide(const WideString& Folder, bool Right);
  void ListPattern(const WideString& Folder, const WideString& Pattern, uint32_t Attributes, bool Right);
  void AddEntry(const WideString& Folder, WideChar Delimiter, const WideString& Name, uint32_t Attr,
                uint32_t Attributes, int64_t Size, int64_t Modified, bool Right);
  void Sort();
  WideString FailureText() const;

  TViewStyle viewStyle_ = TViewStyle::vsList;
  QStandardItemModel* columns_;
  QHeaderView* header_;
  int32_t sortColumn_ = -1;
  TSortDirection sortDirection_ = sdAscending;
  std::array<WideString, 2> folder_;
  std::array<bool, 2> valid_{};  // the side's folder may be listed
  std::array<tNxFolderTraverse*, 2> traverser_{};  // not owned
  std::array<std::unique_ptr<tNxWindowsFolderTraverse>, 2> local_;  // the list's own, without traverser_
  uint32_t fileMask_ = 0;  // the attributes an entry of this fill may have
  char marker_ = ' ';  // the last step of UpdateFileList reached
  std::array<std::set<WideString>, 2> listed_;  // names read per side in this fill
  // The left items of this fill not yet merged with a right one, by their
  // name as the case mode compares it (so a right name finds its partner
  // at once, however long the list).
  std::unordered_map<WideString, std::vector<QListWidgetItem*>> leftByName_;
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
