/*
 * Lists one or two folders in a single checkable list and turns the checked rows into one text of
 * names. Go sets up both sides, has UpdateFileList read them, restores the earlier choice, and on
 * OK writes the new one back. The left side is read before the right, because right entries look
 * up their left counterparts by name and turn them into "[LR]" rows. Each row carries its plain
 * name, side and sub-items in item roles; sorting, drawing, checking and joining names work from
 * those roles and the row text. Folder access runs through a traverser per side, either one handed
 * in or a local one made on demand.
 */
#include "gui/preview/AdvSelectFiles.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include "engine/profile/SyncSelection.h"
#include "filesystem/NxFolderTraverse.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_datetexts.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "gui/preview/WvCheckFolderStates.h"
#include "host/TarvProfile.h"
#include "platform/PosixFs.h"

namespace {

// Q and W copy UTF-16 text with its explicit length, so the copy does not stop at a zero
// character.
QString Q(const WideString& S) { return QString::fromUtf16(S.data(), static_cast<qsizetype>(S.size())); }
WideString W(const QString& S) {
  return WideString(reinterpret_cast<const char16_t*>(S.utf16()), static_cast<size_t>(S.size()));
}

constexpr int kNameRole = Qt::UserRole;
constexpr int kSideRole = Qt::UserRole + 1;  // 1 left, 2 right, 3 both
constexpr int kSubItemsRole = Qt::UserRole + 2;
// Indexed by the kSideRole value. SortText depends on the exact shapes: the closing bracket sits
// at index 4 in the left mark and at index 3 in the other two.
const WideString kMarks[] = {u"", u"[L  ] ", u"[ R] ", u"[LR] "};
constexpr uint32_t kFolderAttr = 0x10;

// A text to order by: an empty one counts as a blank, a side mark in front
// is dropped.
QString SortText(const QString& Text) {
  if (Text.isEmpty()) return QStringLiteral(" ");
  // Exactly one of positions 3 and 4 must be the bracket. "[L  ] a.txt" has it at 4, so 6
  // characters go; "[LR] a.txt" has it at 3, so 5 go. Both leave "a.txt", and the side does not
  // influence the name order.
  if (Text.size() > 5 && Text[0] == u'[' && ((Text[3] == u']') != (Text[4] == u']')))
    return Text.mid(Text[4] == u']' ? 6 : 5);
  return Text;
}

int Sign(double D) { return D < 0 ? -1 : (D > 0 ? 1 : 0); }

// UTF-8 bytes, ASCII letters folded to lower case, compared as unsigned.
int CompareIgnoringAsciiCase(const QString& A, const QString& B) {
  // Bytes of 0x80 and above are left unfolded, so accented letters that differ in case stay
  // different. "B" (66) becomes 98 and equals "b"; when one text is the start of the other, the
  // shorter comes first.
  const QByteArray X = A.toUtf8(), Y = B.toUtf8();
  const qsizetype N = std::min(X.size(), Y.size());
  for (qsizetype I = 0; I < N; ++I) {
    unsigned char C = static_cast<unsigned char>(X[I]), D = static_cast<unsigned char>(Y[I]);
    if (C >= 'A' && C <= 'Z') C = static_cast<unsigned char>(C + 32);
    if (D >= 'A' && D <= 'Z') D = static_cast<unsigned char>(D + 32);
    if (C != D) return C < D ? -1 : 1;
  }
  return X.size() == Y.size() ? 0 : (X.size() < Y.size() ? -1 : 1);
}

// Succeeds only when the whole text is one finite number after the thousand separators are
// dropped. With a comma as separator "1,234" gives 1234, while "12 KB" and a blank fail.
bool ReadNumber(const QString& Text, double& Value) {
  std::string S;
  const char Sep = DefaultFormatSettings().ThousandSeparator;
  for (QChar C : Text) {
    if (C.unicode() > 0x7f) return false;
    if (C.toLatin1() != Sep) S += C.toLatin1();
  }
  const auto R = std::from_chars(S.data(), S.data() + S.size(), Value);
  // from_chars also accepts "inf" and "nan"; the finite test keeps them out, since a NaN would
  // break the ordering the sort relies on.
  return !S.empty() && R.ec == std::errc() && R.ptr == S.data() + S.size() && std::isfinite(Value);
}

// Turns the exception of an unreadable date into false, so one odd cell cannot abort a sort.
bool ReadDate(const QString& Text, double& Value) {
  try {
    Value = StrToDateTime(Text.toStdString());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A listed UTC file time in local time, as the preview shows it.
QString DateText(int64_t FileTime) {
  // A value whose upper 32 bits are zero, 0 included, counts as no time and leaves the cell empty.
  if ((static_cast<uint64_t>(FileTime) >> 32) == 0) return QString();
  return QString::fromStdString(FileTimeToText(FileTime, true, false));
}

// The type comes from the text after the last dot: "a.tar.gz" gives "GZ File". A dot at the very
// start or end does not count, so ".profile" and "name." are plain "File".
QString TypeText(const WideString& Name, bool Folder) {
  if (Folder) return QStringLiteral("Folder");
  const size_t Dot = Name.rfind(u'.');
  if (Dot == WideString::npos || Dot == 0 || Dot + 1 == Name.size()) return QStringLiteral("File");
  return Q(Name.substr(Dot + 1)).toUpper() + QStringLiteral(" File");
}

// Report style: the caption with its check box in column 0, the sub-items
// in the columns after it; one row per entry as wide as the header.
class TFileListDelegate : public QStyledItemDelegate {
 public:
  // The list is both the parent and the source of the column layout, so the pointer stays valid
  // for as long as the delegate exists.
  explicit TFileListDelegate(TMFileExplorerW* List) : QStyledItemDelegate(List), list_(List) {}

  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QSize S = QStyledItemDelegate::sizeHint(Option, Index);
    // The row width follows the header, which gives the list its horizontal scroll range. The
    // lower bound of 1 keeps the size usable when the header has no length.
    if (list_->ViewStyle() == TViewStyle::vsReport) S.setWidth(std::max(list_->Header()->length(), 1));
    return S;
  }

  void paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    if (list_->ViewStyle() != TViewStyle::vsReport) return QStyledItemDelegate::paint(P, Option, Index);
    const QHeaderView* H = list_->Header();
    const bool Selected = Option.state & QStyle::State_Selected;
    if (Selected) P->fillRect(Option.rect, Option.palette.highlight());
    // The base class paints the check box and caption, confined to column 0 so that a long name
    // cannot run into the size column.
    QStyleOptionViewItem First = Option;
    First.rect.setWidth(H->sectionSize(0));
    QStyledItemDelegate::paint(P, First, Index);
    const QStringList Sub = Index.data(kSubItemsRole).toStringList();
    P->save();
    P->setPen(Option.palette.color(Selected ? QPalette::HighlightedText : QPalette::Text));
    // Sub-item C - 1 belongs to column C. With the five standard columns this draws the first four
    // sub-items; the full path and the kind word behind them stay undrawn.
    for (int C = 1; C < list_->ColumnCount() && C - 1 < Sub.size(); ++C) {
      // sectionPosition does not include the scroll offset; Option.rect.x() already does, so the
      // cells move together with the header.
      QRect R(Option.rect.x() + H->sectionPosition(C), Option.rect.y(), H->sectionSize(C), Option.rect.height());
      R.adjust(4, 0, -4, 0);
      const QString T = Option.fontMetrics.elidedText(Sub[C - 1], Qt::ElideRight, R.width());
      P->drawText(R, (list_->Column(C).Alignment | Qt::AlignVCenter).toInt(), T);
    }
    P->restore();
  }

 private:
  TMFileExplorerW* list_;
};

}  // namespace

QPushButton* AddRowButton(QWidget* Owner, QBoxLayout* Row, const char* Name, const char* Caption) {
  auto* B = new QPushButton(QString::fromUtf8(Caption), Owner);
  B->setObjectName(QString::fromLatin1(Name));
  // In a QDialog an auto-default button takes over Enter when it has the focus. Switching that off
  // leaves Enter to the button set as default.
  B->setAutoDefault(false);
  Row->addWidget(B);
  return B;
}

// Orders two rows by rank first and by the column's content second. Columns 1 and 3 compare as
// number and date, the others as text. An unknown column gives 0, which under a stable sort leaves
// the rows as they were.
int32_t CompareFileListEntries(const QString& CaptionA, const QStringList& SubItemsA, const QString& CaptionB,
                               const QStringList& SubItemsB, int32_t Column, TSortDirection Direction) {
  if (Column < 0 || Column > 4) return 0;
  const bool Up = Direction == sdAscending;
  // 0 "..", 1 a folder, 2 a file: the same order in both directions.
  auto Rank = [](const QString& Caption, const QStringList& Sub) {
    // The kind word decides, not the type text. A row with too few sub-items to hold a kind ranks
    // as a file.
    if (Sub.size() <= siKind || Sub[siKind].compare(QStringLiteral("dir"), Qt::CaseInsensitive) != 0) return 2;
    return SortText(Caption) == QStringLiteral("..") ? 0 : 1;
  };
  const int RankA = Rank(CaptionA, SubItemsA), RankB = Rank(CaptionB, SubItemsB);
  // Returned before the direction is applied, which is what keeps folders above files in a
  // descending sort too.
  if (RankA != RankB) return RankA < RankB ? -1 : 1;
  auto Text = [Column](const QString& Caption, const QStringList& Sub) {
    return SortText(Column == 0 ? Caption : (Column - 1 < Sub.size() ? Sub[Column - 1] : QString()));
  };
  const QString A = Text(CaptionA, SubItemsA), B = Text(CaptionB, SubItemsB);
  int R = 0;
  if (Column == 0 || Column == 2 || Column == 4) {
    R = CompareIgnoringAsciiCase(A, B);
  } else {
    // Puts unreadable values first in both directions. Ascending, a blank counts as 0 and precedes
    // 5; descending, it counts as the largest double, and the negated result again places it
    // before 5. Folders, whose size is a blank, all tie here and keep their order.
    const double Unreadable = Up ? 0.0 : std::numeric_limits<double>::max();
    auto Value = [&](const QString& T) {
      double V = 0;
      return (Column == 1 ? ReadNumber(T, V) : ReadDate(T, V)) ? V : Unreadable;
    };
    R = Sign(Value(A) - Value(B));
  }
  return Up ? R : -R;
}

// A QListWidget has no header of its own, so a separate QHeaderView with its own small model
// supplies captions, widths and clicks. Both are children of the list and go with it.
TMFileExplorerW::TMFileExplorerW(QWidget* Parent)
    : QListWidget(Parent), columns_(new QStandardItemModel(this)), header_(new QHeaderView(Qt::Horizontal, this)) {
  setViewMode(QListView::ListMode);
  setFlow(QListView::TopToBottom);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setItemDelegate(new TFileListDelegate(this));
  header_->setModel(columns_);
  header_->setSectionsClickable(true);
  header_->setSectionResizeMode(QHeaderView::Interactive);
  header_->setStretchLastSection(false);
  header_->hide();
  connect(header_, &QHeaderView::sectionClicked, this, [this](int Section) { ColumnClick(Section); });
  // Row widths come from the header length, so a resized section needs a new item layout in report
  // style.
  connect(header_, &QHeaderView::sectionResized, this, [this] {
    if (viewStyle_ == TViewStyle::vsReport) scheduleDelayedItemsLayout();
  });
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, header_, &QHeaderView::setOffset);
  if (ColumnCount() == 0) {
    SetColumn(0, {QStringLiteral("Name"), 140, Qt::AlignLeft});
    SetColumn(1, {QStringLiteral("Size"), 70, Qt::AlignRight});
    SetColumn(2, {QStringLiteral("Type"), 90, Qt::AlignLeft});
    SetColumn(3, {QStringLiteral("Modified"), 120, Qt::AlignLeft});
    SetColumn(4, {QStringLiteral("Attributes"), 60, Qt::AlignLeft});
  }
}

TMFileExplorerW::~TMFileExplorerW() = default;

// Reads the stored name, because the visible text may start with a side mark.
WideString TMFileExplorerW::NameOf(const QListWidgetItem* Item) { return W(Item->data(kNameRole).toString()); }

QStringList TMFileExplorerW::SubItems(const QListWidgetItem* Item) { return Item->data(kSubItemsRole).toStringList(); }

// Report style puts one entry on a line under a visible header. The top margin reserves the strip
// that updateGeometries then places the header in, so the margin is set before that call.
void TMFileExplorerW::SetViewStyle(TViewStyle Style) {
  if (Style == viewStyle_) return;
  viewStyle_ = Style;
  const bool Report = Style == TViewStyle::vsReport;
  setWrapping(!Report);
  setHorizontalScrollMode(Report ? QAbstractItemView::ScrollPerPixel : QAbstractItemView::ScrollPerItem);
  header_->setVisible(Report);
  setViewportMargins(0, Report ? header_->sizeHint().height() : 0, 0, 0);
  scheduleDelayedItemsLayout();
  updateGeometries();
}

void TMFileExplorerW::updateGeometries() {
  QListWidget::updateGeometries();
  if (viewStyle_ != TViewStyle::vsReport) return;
  const QRect V = viewport()->geometry();
  // The header lies directly above the viewport, inside the margin set by SetViewStyle, and is as
  // wide as the viewport. Its offset is set again here because the scroll range may have changed
  // with the geometry.
  header_->setGeometry(V.x(), V.y() - header_->sizeHint().height(), V.width(), header_->sizeHint().height());
  header_->setOffset(horizontalScrollBar()->value());
}

int TMFileExplorerW::ColumnCount() const { return columns_->columnCount(); }

TListColumn TMFileExplorerW::Column(int Index) const {
  TListColumn C;
  if (Index < 0 || Index >= ColumnCount()) return C;
  C.Caption = columns_->headerData(Index, Qt::Horizontal).toString();
  C.Width = header_->sectionSize(Index);
  // SetColumn stores the alignment with a vertical flag added; the mask removes it, so a column
  // read here can be passed back unchanged.
  C.Alignment = Qt::Alignment::fromInt(columns_->headerData(Index, Qt::Horizontal, Qt::TextAlignmentRole).toInt()) &
                Qt::AlignHorizontal_Mask;
  return C;
}

// Grows the header when Index lies beyond the last column; a negative index is ignored. The column
// must exist before its caption and width are set, so the growth comes first.
void TMFileExplorerW::SetColumn(int Index, const TListColumn& C) {
  if (Index < 0) return;
  if (Index >= ColumnCount()) columns_->setColumnCount(Index + 1);
  columns_->setHeaderData(Index, Qt::Horizontal, C.Caption);
  columns_->setHeaderData(Index, Qt::Horizontal, (C.Alignment | Qt::AlignVCenter).toInt(),
                          Qt::TextAlignmentRole);
  header_->resizeSection(Index, C.Width);
}

// Keeps the current direction, unlike ColumnClick. A negative column is stored and means that no
// sorting takes place.
void TMFileExplorerW::SetSortColumn(int32_t Column) {
  sortColumn_ = Column;
  if (Column >= 0) Sort();
}

// A click on the sorted column reverses the direction; another column starts ascending.
// UpdateFileList uses this rule to force an ascending name order.
void TMFileExplorerW::ColumnClick(int32_t Column) {
  if (Column == sortColumn_) {
    sortDirection_ = sortDirection_ == sdAscending ? sdDescending : sdAscending;
  } else {
    sortDirection_ = sdAscending;
    sortColumn_ = Column;
  }
  if (sortColumn_ >= 0) Sort();
}

// Takes the items out, sorts the pointers and puts them back, so check marks and role data travel
// with each item. Between takeItem and addItem the items belong to this method, not to the list.
// Callers make sure that sortColumn_ is not negative.
void TMFileExplorerW::Sort() {
  header_->setSortIndicatorShown(true);
  header_->setSortIndicator(sortColumn_, sortDirection_ == sdAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  std::vector<QListWidgetItem*> Items;
  Items.reserve(static_cast<size_t>(count()));
  // Taking items out loses the current row and the selection, so both are noted first and restored
  // at the end.
  QListWidgetItem* Current = currentItem();
  const QList<QListWidgetItem*> Selected = selectedItems();
  while (count() > 0) Items.push_back(takeItem(count() - 1));
  // The items were taken from the end; reversing brings back the former order, which stable_sort
  // then keeps for equal rows.
  std::reverse(Items.begin(), Items.end());
  const int32_t Col = sortColumn_;
  const TSortDirection Dir = sortDirection_;
  std::stable_sort(Items.begin(), Items.end(), [Col, Dir](const QListWidgetItem* A, const QListWidgetItem* B) {
    return CompareFileListEntries(A->text(), SubItems(A), B->text(), SubItems(B), Col, Dir) < 0;
  });
  for (QListWidgetItem* It : Items) addItem(It);
  // NoUpdate moves the current row without touching the selection, which is restored separately.
  if (Current) setCurrentItem(Current, QItemSelectionModel::NoUpdate);
  for (QListWidgetItem* It : Selected) It->setSelected(true);
}

// With nothing selected the count of all rows is returned: the absence of a selection stands for
// the whole list.
int32_t TMFileExplorerW::SelectedCount() const {
  const auto N = static_cast<int32_t>(selectedItems().size());
  return N > 0 ? N : count();
}

// Combines the kinds of the selected rows as bits. Without a selection the result is 0; it does
// not fall back to all rows as SelectedCount does.
TObjectTypes TMFileExplorerW::SelectedTypes() const {
  TObjectTypes Types = 0;
  for (const QListWidgetItem* It : selectedItems()) {
    const QStringList Sub = SubItems(It);
    if (Sub.size() <= siKind) continue;
    const QString& K = Sub[siKind];
    if (K == QStringLiteral("dir")) Types |= otDirectory;
    else if (K == QStringLiteral("file")) Types |= otFile;
    else if (K == QStringLiteral("drv")) Types |= otDisk;
  }
  return Types;
}

// Adds one found entry as a row, or marks the left row of the same name as present on both sides.
// Attr holds the entry's own attributes, Attributes the ones allowed: a read-only, hidden or
// system entry is dropped unless its bit is allowed.
void TMFileExplorerW::AddEntry(const WideString& Folder, WideChar Delimiter, const WideString& Name, uint32_t Attr,
                               uint32_t Attributes, int64_t Size, int64_t Modified, bool Right) {
  for (uint32_t Bit : {uint32_t{ftReadOnly}, uint32_t{ftHidden}, uint32_t{ftSystem}})
    if ((Attr & Bit) && !(Attributes & Bit)) return;
  if (Name == u"." || Name == u"..") return;
  // Once per side, however many masks match it.
  if (!listed_[Right ? 1 : 0].insert(Name).second) return;
  const bool TwoFolders = !folder_[1].empty();
  // Names that differ only in letter case share a key unless case-sensitive mode is on, so "A.TXT"
  // on the right then finds "a.txt" on the left.
  const WideString Key = CaseSensitiveMode.load(std::memory_order_relaxed) ? Name : UpperCaseWide(Name);
  if (Right) {
    if (const auto Found = leftByName_.find(Key); Found != leftByName_.end()) {
      for (QListWidgetItem* It : Found->second) {
        // Every left row under this key becomes "[LR]". The visible text takes the right side's
        // spelling, while the stored name, size and date stay those of the left entry.
        It->setData(kSideRole, 3);
        It->setText(Q(kMarks[3] + Name));
      }
      // The key is used up, so a further right name that folds to the same key gets a row of its
      // own.
      leftByName_.erase(Found);
      return;
    }
  }
  // The filter sees left entries and unmatched right ones; a right entry merged above follows the
  // decision already made for its left row.
  if (OnAddFile && !OnAddFile(Name, Attr)) return;
  auto* It = new QListWidgetItem(Q((TwoFolders ? kMarks[Right ? 2 : 1] : WideString()) + Name));
  It->setData(kNameRole, Q(Name));
  It->setData(kSideRole, Right ? 2 : 1);
  const bool IsFolder = (Attr & kFolderAttr) != 0;
  QString Letters;
  // Letters are appended in the fixed order A, R, H, S: attributes of 33 (32 + 1) give "AR".
  if (Attr & 32) Letters += u'A';
  if (Attr & 1) Letters += u'R';
  if (Attr & 2) Letters += u'H';
  if (Attr & 4) Letters += u'S';
  // The order of these texts is a contract: the first four are columns 1 to 4 for the delegate and
  // the comparison, followed by the full path and the kind word found through siKind. Sizes are
  // plain digits that ReadNumber can read back; a negative size leaves the cell empty.
  It->setData(kSubItemsRole,
              QStringList{IsFolder ? QStringLiteral(" ") : (Size >= 0 ? QString::number(Size) : QString()),
                          TypeText(Name, IsFolder), DateText(Modified), Letters,
                          Q(NormalizePathW(Folder + WideString(1, Delimiter) + Name, Delimiter)),
                          IsFolder ? QStringLiteral("dir") : QStringLiteral("file")});
  if (HoldsReservedSelectionChar(Name)) {
    // Without the checkable flag, SetAllChecked, SetCheckedFiles and the matching button pass over
    // the row. The "|" among these characters also separates names in the joined text.
    It->setFlags(It->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
    It->setToolTip(QStringLiteral("This name holds one of the characters \\ | < > * ? : and cannot be chosen on its "
                                  "own; choose all files of the folder to include it."));
  } else {
    It->setFlags(It->flags() | Qt::ItemIsUserCheckable);
  }
  It->setCheckState(Qt::Unchecked);
  addItem(It);
  // Remembered for the right side's pass. The pointers are valid until the list is cleared, which
  // is why UpdateFileList empties this map as well.
  if (!Right) leftByName_[Key].push_back(It);
}

// Lists the entries that match one pattern. The folder check also enters the folder on that side's
// traverser; if that fails, nothing is listed and no error is raised.
void TMFileExplorerW::ListPattern(const WideString& Folder, const WideString& Pattern, uint32_t Attributes,
                                  bool Right) {
  if (!SideFolderExists(Folder, Right)) return;
  const WideChar Delim = traverser_[Right] ? traverser_[Right]->PathDelimiter() : u'/';
  const bool Decode = Right ? DemangleRight : DemangleLeft;
  PDirType Entry = nullptr;
  try {
    // The search asks for every kind of entry. The folder bit is compared here, and the read-only,
    // hidden and system bits are checked in AddEntry.
    for (int32_t R = SideFindFirst(Pattern, faAnyFile, Entry, Right); R == 0; R = SideFindNext(Entry, Right))
      // Folders in the folder pass, files in the file passes.
      if (Entry && (Entry->Attributes & kFolderAttr) == (Attributes & kFolderAttr)) {
        // A stored name (a package, a version) becomes the name of the file
        // it holds, with the values its name carries.
        bool TooSmall = false;
        if (Decode) (void)Entry->ReadProperties(TooSmall, false, Right, false, false);
        AddEntry(Folder, Delim, Entry->Name, Entry->Attributes, Attributes, Entry->Size, Entry->ModificationTime,
                 Right);
      }
  } catch (...) {
    // An exception would skip the normal close below, so the search is closed here before it
    // travels on.
    SideFindClose(Entry, Right);
    throw;
  }
  SideFindClose(Entry, Right);
}

// Reads one side: folders first with "*", whatever the mask says, then files once per mask. An
// exception from the folder pass reaches UpdateFileList. The marker characters record the last
// step reached for FailureText.
void TMFileExplorerW::ReadSide(const WideString& Folder, bool Right) {
  marker_ = '0';
  const WideChar Delim = traverser_[Right] ? traverser_[Right]->PathDelimiter() : u'/';
  const WideString Sep(1, Delim);
  if (ShowDirectories) {
    marker_ = '1';
    ListPattern(Folder, NormalizePathW(Folder + Sep + u"*", Delim), fileMask_ | kFolderAttr, Right);
    marker_ = '2';
  }
  marker_ = '3';
  size_t P = 0;
  // With "*.txt;*.cpp" (11 characters) the first part ends at 5 and P becomes 6; the second ends
  // at 11 and P becomes 12, which ends the loop. Empty parts are skipped, so an empty Mask lists
  // no files.
  while (P <= Mask.size()) {
    const size_t E = std::min(Mask.find(u';', P), Mask.size());
    const WideString One = Mask.substr(P, E - P);
    P = E + 1;
    if (One.empty()) continue;
    marker_ = '4';
    // A mask that cannot be listed leaves the others to be read.
    try {
      ListPattern(Folder, NormalizePathW(Folder + Sep + One, Delim), fileMask_, Right);
    } catch (...) {
    }
    marker_ = '5';
  }
  marker_ = '6';
}

// The traverser handed in wins and is not owned here. Otherwise a local one is created on first
// use and kept, so its current folder survives between calls.
tNxFolderTraverse& TMFileExplorerW::SideTraverser(bool Right) {
  if (traverser_[Right]) return *traverser_[Right];
  if (!local_[Right]) local_[Right] = std::make_unique<tNxWindowsFolderTraverse>();
  return *local_[Right];
}

// Passing null returns the side to a local traverser, which SideTraverser creates afresh when next
// needed.
void TMFileExplorerW::AssignTraverser(tNxFolderTraverse* T, bool Right) {
  local_[Right].reset();
  traverser_[Right] = T;
}

// Tests a folder by entering it, so a success also changes the traverser's current folder. A
// relative path is joined to the traverser's base folder first.
bool TMFileExplorerW::SideFolderExists(const WideString& Path, bool Right) {
  tNxFolderTraverse& T = SideTraverser(Right);
  // A remote path or one from "/" is entered as it is.
  if (IsAbsolutePathW(Path)) return T.ChDir(Path) == 0;
  return T.ChDir(JoinPathW(T.BaseFolder, Path, WideString(1, T.PathDelimiter()))) == 0;
}

int32_t TMFileExplorerW::SideFindFirst(const WideString& Pattern, uint32_t Attributes, DirType*& Entry, bool Right) {
  return SideTraverser(Right).FindFirst(Pattern, Attributes, Entry);
}

int32_t TMFileExplorerW::SideFindNext(DirType*& Entry, bool Right) { return SideTraverser(Right).FindNext(Entry); }

void TMFileExplorerW::SideFindClose(DirType*& Entry, bool Right) { SideTraverser(Right).FindClose(Entry); }

void TMFileExplorerW::AssignFolder(const WideString& Path, bool Right) {
  WideString& Stored = folder_[Right];
  // Two paths that differ in letter case are two folders here. A side that
  // could not be listed tries its folder again.
  if (valid_[Right] && SameNameInCaseMode(Path, Stored)) return;
  if (UpperCaseWide(Path) == u"DRIVES") {
    Stored = Path;
    // Only a traverser can list drives; a local side has none to show.
    valid_[Right] = traverser_[Right] != nullptr;
    return;
  }
  // With a traverser handed in, the path is taken without a check; ListPattern finds out later
  // whether it can be entered.
  if (traverser_[Right]) {
    valid_[Right] = true;
    Stored = Path;
    return;
  }
  // Called for its side effect: it makes sure that local_ exists before the next line dereferences
  // it.
  SideTraverser(Right);
  tNxWindowsFolderTraverse& Local = *local_[Right];
  // A folder that exists but cannot be entered cannot be listed either.
  WideString Folder = Path;
  if (Folder.empty() || Folder.back() != u'/') Folder += u'/';
  valid_[Right] = Local.FolderExists(Path, false) && SideFolderExists(Folder, Right);
  // On failure the earlier folder text stays stored, but the side is marked invalid and
  // UpdateFileList will not read it.
  if (!valid_[Right]) return;
  const WideString& Entered = Local.CurrentFolder();
  std::string Full;
  // The canonical path is preferred. If it cannot be had, the entered path is normalized and loses
  // its final slash, except for "/" itself.
  if (CanonicalPath(WideToUtf8(Entered), Full) == 0) {
    Stored = Utf8ToWide(Full);
  } else {
    Stored = NormalizePathW(Entered, u'/');
    if (Stored.size() > 1 && Stored.back() == u'/') Stored.pop_back();
  }
}

// Works from the left folder alone. The drive list and a server's root have no parent and leave it
// unchanged.
void TMFileExplorerW::GoUp() {
  WideString P = folder_[0];
  if (UpperCaseWide(P) == u"DRIVES") return;
  // A server's root has no parent either.
  if (IsRemotePath(P) && GetURLPathPart(P) == u"/") return;
  // The added slash lets "c:" and "c:/" take the same route: the colon is next to last and the
  // first slash is the last character, so the result is "Drives".
  if (P.empty() || P.back() != u'/') P += u'/';
  WideString Up;
  // A drive's root ("c:/"): one name ending in ":" and nothing before it.
  if (P.size() >= 3 && P[P.size() - 2] == u':' && P.find(u'/') == P.size() - 1) {
    Up = u"Drives";
  } else {
    P.pop_back();
    Up = ExtractFilePathW(P);
  }
  // "/" has no parent and stays.
  if (!Up.empty()) SetDirectory(Up);
}

void TMFileExplorerW::keyPressEvent(QKeyEvent* Event) {
  // Enter on the number pad carries the keypad modifier; removing it lets the Ctrl+Up test look at
  // the real modifier keys only.
  const Qt::KeyboardModifiers Mods = Event->modifiers() & ~Qt::KeypadModifier;
  if (Event->key() == Qt::Key_Backspace || (Event->key() == Qt::Key_Up && Mods == Qt::ControlModifier)) {
    GoUp();
  } else if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
    for (int I = 0; I < count(); ++I)
      if (item(I)->isSelected()) {
        // Enter acts like a double click on the first selected row. The key still goes on to
        // QListWidget afterwards.
        emit doubleClicked(indexFromItem(item(I)));
        break;
      }
  }
  QListWidget::keyPressEvent(Event);
}

WideString TMFileExplorerW::FailureText() const {
  return u"Exception in TMFileExplorerW.UpdateFileList, " + WideString(1, static_cast<WideChar>(marker_));
}

// Rebuilds the list from both sides; check marks are lost, so callers save and restore them.
// Failures are reported here and not passed on, and what was read before one stays listed and gets
// sorted.
void TMFileExplorerW::UpdateFileList() {
  marker_ = 'B';
  // This deletes the items, so the name sets and the map of item pointers must be emptied before
  // reading starts.
  clear();
  for (auto& Names : listed_) Names.clear();
  leftByName_.clear();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    marker_ = 'C';
    // Each refresh puts the widths of these three columns back to fixed values; the name and
    // attribute columns keep theirs.
    SetColumn(1, {QStringLiteral("Size"), 70, Qt::AlignRight});
    SetColumn(2, {QStringLiteral("Type"), 150, Qt::AlignLeft});
    SetColumn(3, {QStringLiteral("Modified"), 120, Qt::AlignLeft});
    marker_ = 'D';
    fileMask_ = FileType & (ftReadOnly | ftHidden | ftSystem | ftArchive | ftNormal);
    marker_ = 'E';
    if (valid_[0]) ReadSide(folder_[0], false);
    marker_ = 'F';
    if (!folder_[1].empty() && valid_[1]) {
      marker_ = 'G';
      ReadSide(folder_[1], true);
      marker_ = 'H';
    }
  } catch (const std::exception& E) {
    ShowMessageBoxW(FailureText(), u"Error", TUserIcon::Warning);
    ShowExceptionMessage(E);
  } catch (...) {
    ShowMessageBoxW(FailureText(), u"Error", TUserIcon::Warning);
  }
  // By name, ascending, what was read so far as well.
  marker_ = 'I';
  // ColumnClick(0) ends ascending either way: if the list is sorted by name already, it flips this
  // descending value; if not, it starts the new column ascending.
  sortDirection_ = sdDescending;
  if (UpperCaseWide(folder_[0]) != u"DRIVES") ColumnClick(0);
  marker_ = 'K';
  // Both handlers above swallow their exception, so this line balances the override cursor after a
  // failure too.
  QApplication::restoreOverrideCursor();
  marker_ = 'L';
}

// Joins the stored names in row order, without side marks, as in "a.txt|b.txt".
WideString TMFileExplorerW::GetCheckedFiles() const {
  WideString Out;
  for (int I = 0; I < count(); ++I)
    if (item(I)->checkState() == Qt::Checked) {
      if (!Out.empty()) Out += u'|';
      Out += NameOf(item(I));
    }
  return Out;
}

// Only adds check marks; rows not named keep their state. A name without a matching checkable row
// is ignored.
void TMFileExplorerW::SetCheckedFiles(const WideString& Text) {
  size_t P = 0;
  while (P <= Text.size()) {
    const size_t E = std::min(Text.find(u'|', P), Text.size());
    const WideString Name = Text.substr(P, E - P);
    if (!Name.empty())
      for (int I = 0; I < count(); ++I)
        if ((item(I)->flags() & Qt::ItemIsUserCheckable) && SameNameInCaseMode(NameOf(item(I)), Name))
          item(I)->setCheckState(Qt::Checked);
    P = E + 1;
  }
}

int32_t TMFileExplorerW::CheckedCount() const {
  int32_t N = 0;
  for (int I = 0; I < count(); ++I) N += item(I)->checkState() == Qt::Checked ? 1 : 0;
  return N;
}

void TMFileExplorerW::SetAllChecked(bool On) {
  for (int I = 0; I < count(); ++I)
    if (item(I)->flags() & Qt::ItemIsUserCheckable) item(I)->setCheckState(On ? Qt::Checked : Qt::Unchecked);
}

// ---- the dialog -------------------------------------------------------------------------

TFAdvSelectFiles::TFAdvSelectFiles(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FAdvSelectFiles"));
  setWindowTitle(QStringLiteral("Select Files"));
  auto* Outer = new QVBoxLayout(this);
  FileList = new TMFileExplorerW(this);
  FileList->setObjectName(QStringLiteral("FileList"));
  FileList->setMinimumSize(521, 280);
  // The list asks Keep about each new row while it reads, so profile_ and hiddenFiles_ must be set
  // before UpdateFileList runs.
  FileList->OnAddFile = [this](const WideString& Name, uint32_t Attr) { return Keep(Name, Attr); };
  Outer->addWidget(FileList, 1);
  auto* Row = new QHBoxLayout;
  auto Button = [&](const char* Name, const char* Caption) { return AddRowButton(this, Row, Name, Caption); };
  btAll = Button("btAll", "All");
  btNone = Button("btNone", "None");
  btMatching = Button("btMatching", "Files On &Both Sides");
  btRefresh = Button("btRefresh", "Refresh");
  Row->addStretch(1);
  btOK = Button("btOK", "OK");
  btCancel = Button("btCancel", "Cancel");
  btOK->setDefault(true);
  Outer->addLayout(Row);
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btAll, &QPushButton::clicked, this, [this] { FileList->SetAllChecked(true); });
  connect(btNone, &QPushButton::clicked, this, [this] { FileList->SetAllChecked(false); });
  // Sets and clears: rows marked as present on both sides become checked, the other checkable rows
  // unchecked.
  connect(btMatching, &QPushButton::clicked, this, [this] {
    for (int I = 0; I < FileList->count(); ++I) {
      QListWidgetItem* It = FileList->item(I);
      if (It->flags() & Qt::ItemIsUserCheckable)
        It->setCheckState(It->text().startsWith(QStringLiteral("[LR] ")) ? Qt::Checked : Qt::Unchecked);
    }
  });
  connect(btRefresh, &QPushButton::clicked, this, [this] {
    // The refresh deletes the rows together with their check marks, so the choice is carried
    // across by name. Files that are gone simply drop out.
    const WideString Taken = FileList->GetCheckedFiles();
    FileList->UpdateFileList();
    FileList->SetCheckedFiles(Taken);
  });
}

// Decides whether an entry is listed. Without a profile everything passes; otherwise the profile's
// masks must match, and an entry with the hidden attribute (2) also needs hiddenFiles_. The
// selection is prepared on the first entry that needs it.
bool TFAdvSelectFiles::Keep(const WideString& Name, uint32_t Attr) {
  if (profile_ == nullptr) return true;
  if (!profile_->Selection) profile_->PrepareSelection(false);
  if (profile_->Selection && !profile_->Selection->MatchesMasks(Name, WideString(), false, false)) return false;
  return (Attr & 2) == 0 || hiddenFiles_;
}

// Runs the dialog for one folder below the two bases. Choice is the earlier selection on entry and
// is replaced only when the user accepts; Cancel leaves it as it was.
void TFAdvSelectFiles::Go(const WideString& RelativeFolder, const WideString& LeftBase, const WideString& RightBase,
                          WideString& Choice, tProfile* Profile, bool HiddenFiles, tNxFolderTraverse* LeftTraverser,
                          tNxFolderTraverse* RightTraverser) {
  char Marker = 'A';
  try {
    FileList->SetTraverser1(LeftTraverser);
    FileList->SetTraverser2(RightTraverser);
    profile_ = Profile;
    // NoDemangle switches decoding off for both sides; the two side settings can switch it off for
    // one.
    const bool NoDecoding = Profile != nullptr && Profile->NoDemangle;
    FileList->DemangleLeft = !NoDecoding && !(Profile != nullptr && Profile->DoNotDecodeLeftNames);
    FileList->DemangleRight = !NoDecoding && !(Profile != nullptr && Profile->DoNotDecodeRightNames);
    hiddenFiles_ = HiddenFiles;
    auto Side = [&](const WideString& Base, tNxFolderTraverse* T) {
      const WideChar D = T ? T->PathDelimiter() : u'/';
      // RelativeFolder uses "/"; each side gets its own copy with that side's delimiter before it
      // is joined to the base.
      WideString Rel = RelativeFolder;
      for (WideChar& C : Rel)
        if (C == u'/') C = D;
      return JoinPathW(Base, Rel, WideString(1, D));
    };
    FileList->SetDirectory(Side(LeftBase, LeftTraverser));
    FileList->SetDirectory2(Side(RightBase, RightTraverser));
    FileList->FileType = HiddenFiles ? ftReadOnly | ftHidden | ftSystem : ftReadOnly;
    setWindowTitle(Q(u"File Selection for " + RelativeFolder));
    Marker = 'D';
    FileList->UpdateFileList();
    // Check marks belong to rows, so the list has to be filled first.
    FileList->SetCheckedFiles(Choice);
    Marker = 'G';
    btOK->setFocus();
    if (exec() == QDialog::Accepted) {
      // Every entry that can be checked is: all files (names that cannot be
      // stored are covered only by "all").
      int32_t Checkable = 0;
      for (int I = 0; I < FileList->count(); ++I) Checkable += (FileList->item(I)->flags() & Qt::ItemIsUserCheckable) ? 1 : 0;
      // Of five rows with one that cannot be checked, Checkable is 4, and four checked rows give
      // "*". The fifth file is then covered as well. An empty list compares 0 with 0 and also
      // gives "*".
      if (FileList->CheckedCount() == Checkable) {
        Choice = u"*";
      } else {
        Choice = FileList->GetCheckedFiles();
        // Nothing checked is written as "-", which keeps it distinct from an empty text.
        if (Choice.empty()) Choice = u"-";
      }
    }
    Marker = 'C';
  } catch (const std::exception& E) {
    UserMessage(std::string("Exception in TFAdvSelectFiles.Go, ") + Marker + " " + E.what());
  }
  // Also reached after a reported exception, so the dialog does not hold on to the caller's
  // profile.
  profile_ = nullptr;
}
