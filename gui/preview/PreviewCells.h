// The cells of the preview tree, computed from a row's compared entry when
// they are painted: texts (with the few HTML cells), joined cells, text
// alignment and colours. Nothing here is stored per row.
#pragma once

#include <cstdint>
#include <functional>

#include "filesystem/SyncFileStuff_listentry.h"
#include "platform/WideString.h"

// The tree's seven columns.
enum TPreviewColumn : int32_t {
  pcNumber,
  pcName,
  pcLeftDate,
  pcLeftSize,
  pcAction,
  pcRightDate,
  pcRightSize,
  pcColumns
};

// What the cells depend on besides the entry.
struct TPreviewCellContext {
  bool IgnoreSeconds = false;
  bool LeftToRight = false, RightToLeft = false;
  // The Action cell's text of an entry (empty: no text).
  std::function<WideString(const TFileListEntry&)> ActionText;
  // A file row's hint beyond its name (empty: none).
  std::function<WideString(const TFileListEntry&)> RowHint;
};

// Where a row stands in the tree.
struct TPreviewRowPlace {
  bool Collapsed = false;    // shown collapsed
  bool HasChildren = false;  // has child rows
  // The entry of the row it stands under (nullptr at the top).
  const TFileListEntry* ParentEntry = nullptr;
  // Whether that row shows the entry's own parent folder.
  bool UnderOwnParent = true;
};

// A colour as 0xRRGGBB.
struct TPreviewColors {
  uint32_t Background = 0xFFFFFF;
  uint32_t Text = 0x000000;
};

enum class TPreviewAlign : uint8_t { Left, Centre, Right };

// A row's item counts as a folder row when it is a folder on the left.
bool IsPreviewFolderRow(const TFileListEntry& E);
// Text of one cell; "<html>" at the front marks the HTML cells (only
// "<b>", "</b>", "&nbsp;" and "&lt;"; names are escaped).
WideString PreviewCellText(const TFileListEntry& E, int32_t Column, const TPreviewRowPlace& Place,
                           const TPreviewCellContext& C);
// How many columns the cell covers: 1 plain, 2 to 5 a joined cell drawing
// across the cells to its right, 0 a cell covered by one to its left.
int32_t PreviewCellSpan(const TFileListEntry& E, int32_t Column, const TPreviewRowPlace& Place);
TPreviewAlign PreviewCellAlign(const TFileListEntry& E, int32_t Column, const TPreviewRowPlace& Place);
TPreviewColors PreviewCellColors(const TFileListEntry& E, int32_t Column, const TPreviewCellContext& C);
// The HTML text of a collapsed folder's totals ("" without any).
WideString PreviewFolderSummary(const TFolderStatistics& S);
// Text made safe inside an HTML cell.
WideString EscapePreviewHtml(const WideString& Text);

// A right-side alternate version of an item: the menu caption (name, date
// and size of its file), whether its file is missing, and whether it is
// the item's current right-side file (same time and size).
struct TAlternateVersion {
  WideString Caption;
  bool Missing = false;
  bool Current = false;
  int64_t Size = -1;
  int64_t Time = 0;
};
// Name in the local right folder Folder, against the item's current right
// time and size.
TAlternateVersion DescribeAlternateVersion(const WideString& Name, const WideString& Folder, int64_t RightTime,
                                           int64_t RightSize, bool WithSeconds);
