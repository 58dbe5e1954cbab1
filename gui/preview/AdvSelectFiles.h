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
#include <set>
#include <string>
#include <vector>

#include "gui/NxForm.h"
#include "platform/WideString.h"

class QBoxLayout;
class tNxFolderTraverse;
class tProfile;

// A button of a dialog's button row (named, not an auto-default).
QPushButton* AddRowButton(QWidget* Owner, QBoxLayout* Row, const char* Name, const char* Caption);

class QHeaderView;
class QStandardItemModel;

enum TSortDirection { sdAscending, sdDescending };
// Kinds of entries, as a set of bits.
enum TObjectType : uint32_t { otFile = 1, otDirectory = 2, otDisk = 4 };
using TObjectTypes = uint32_t;
enum class TViewStyle { vsList, vsReport };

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
  WideString Directory, Directory2;
  tNxFolderTraverse* Traverser1 = nullptr;  // not owned; nullptr: a local folder
  tNxFolderTraverse* Traverser2 = nullptr;
  uint32_t FileType = 1;  // attributes an entry may have: 1 read-only, 2 hidden, 4 system
  WideString Mask = u"*";  // masks separated by ";"
  bool ShowDirectories = false;  // list the folders too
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

 private:
  void ReadSide(const WideString& Folder, tNxFolderTraverse* Traverser, bool Right);
  void ListPattern(const WideString& Folder, const WideString& Pattern, uint32_t Attributes,
                   tNxFolderTraverse* Traverser, bool Right);
  void AddEntry(const WideString& Folder, WideChar Delimiter, const WideString& Name, uint32_t Attr, int64_t Size,
                int64_t Modified, bool Right);
  void Sort();
  WideString FailureText() const;

  TViewStyle viewStyle_ = TViewStyle::vsList;
  QStandardItemModel* columns_;
  QHeaderView* header_;
  int32_t sortColumn_ = -1;
  TSortDirection sortDirection_ = sdAscending;
  char marker_ = ' ';  // the last step of UpdateFileList reached
  std::array<std::set<WideString>, 2> listed_;  // names read per side in this fill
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
