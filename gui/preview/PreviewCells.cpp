/*
 * Derives what the preview tree shows for one compared entry: the text of a column, how many
 * columns its cell spans, its alignment and its two colours. Nothing is kept between calls; the
 * answers come from the entry, the row's place and the context passed in. Text, span and alignment
 * have to agree, since a move target or a collapsed folder's totals run across several columns, so
 * they share the same small predicates. A separate function looks up an alternate right-side file
 * on disk and compares it with the current one.
 */
#include "gui/preview/PreviewCells.h"

#include <array>
#include <string>

#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/Basics.h"

namespace {

// The item flag word's bits the cells read.
constexpr uint32_t kComparisonFailed = 0x1000;

bool IsMoveOrRename(const TFileListEntry& E) { return E.Action == cmMove || E.Action == cmRename; }
// The move or rename is carried out for this item.
bool MovesHere(const TFileListEntry& E) { return IsMoveOrRename(E) && E.MoveOnLeft(); }
// Seconds count only if neither the context nor the entry's own flag rules them out. The shown
// times and the age test behind the red cells both ask here, so they use the same precision.
bool WithSeconds(const TFileListEntry& E, const TPreviewCellContext& C) {
  return !C.IgnoreSeconds && (E.NameFlags & kTimeFlagNoSeconds) == 0;
}

WideString Count(int64_t N) { return Utf8ToWide(std::to_string(N)); }
WideString Size(int64_t Bytes) { return Utf8ToWide(SizeLabelText(Bytes)); }
WideString ColumnSize(int64_t Bytes) { return TrimWideStr(Utf8ToWide(SizeToTextOrUnknown(Bytes, true, -1))); }

// A time that formats to the "unknown" text leaves the cell blank.
WideString TimeText(int64_t Time, const TFileListEntry& E, const TPreviewCellContext& C) {
  const WideString Text = Utf8ToWide(FileTimeToText(Time, WithSeconds(E, C), false));
  return Text == txtUnknown() ? WideString() : Text;
}

// A folder's byte total, "<DIR>" beside a file of the other side, or "".
WideString FolderSize(const TFileListEntry& E, int64_t Bytes, bool OtherSideIsFile) {
  // Both statistics and a total above zero are needed. A folder holding only empty files is
  // therefore treated like one without statistics: blank beside another folder, labelled as a
  // directory beside a file.
  if (E.GetFolderStatistics() != nullptr && Bytes > 0) return ColumnSize(Bytes);
  return OtherSideIsFile ? WideString(u"<DIR>") : WideString();
}

// Text and alignment both depend on this test. A folder that is itself moved or renamed here is
// left out because its cells carry the target instead.
bool ShowsSummary(const TFileListEntry& E, const TPreviewRowPlace& P) {
  return IsPreviewFolderRow(E) && !MovesHere(E) && P.Collapsed && P.HasChildren && E.GetFolderStatistics() != nullptr;
}

// The span of each of the seven cells.
std::array<int32_t, pcColumns> Spans(const TFileListEntry& E, const TPreviewRowPlace& P) {
  std::array<int32_t, pcColumns> S;
  S.fill(1);
  const auto Join = [&S](int32_t Master, int32_t Count) {
    // The first join wins: a cell already joined or covered can't start another. For a collapsed
    // folder with NameFlag13, Left Date holds 5 and Right Date 0 by then, so both later joins do
    // nothing.
    if (S[static_cast<size_t>(Master)] != 1) return;
    S[static_cast<size_t>(Master)] = Count;
    for (int32_t I = Master + 1; I < Master + Count; ++I) S[static_cast<size_t>(I)] = 0;
  };
  // With a right side the join starts at Action and covers the two right cells; without one it
  // starts at Left Date, giving the spans 1, 1, 3, 0, 0, 1, 1.
  if (IsMoveOrRename(E))
    Join(E.ExistsRight() ? pcAction : pcLeftDate, 3);
  else if (IsPreviewFolderRow(E) && P.Collapsed && P.HasChildren)
    Join(pcLeftDate, 5);
  if (E.NameFlag13()) {
    Join(pcLeftDate, 2);
    Join(pcRightDate, 2);
  }
  return S;
}

// start + step * (end - start) / 6 for each channel (0xRRGGBB).
uint32_t Blend(uint32_t From, uint32_t To, int32_t Step) {
  uint32_t Out = 0;
  for (int Shift : {16, 8, 0}) {
    const int32_t A = static_cast<int32_t>((From >> Shift) & 0xFF), B = static_cast<int32_t>((To >> Shift) & 0xFF);
    // The difference is signed, so a channel can fall as well as rise, and it is multiplied before
    // the division to keep small differences. From 0x7C to 0xD8 at step 3 this is 124 + 3 * 92 / 6
    // = 170, or 0xAA. Steps 0 to 6 stay between the two ends and so within one byte.
    Out |= static_cast<uint32_t>(A + Step * (B - A) / 6) << Shift;
  }
  return Out;
}

constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF, kNavy = 0x000080, kMaroon = 0x800000, kPurple = 0x800080,
                   kRed = 0xFF0000, kGreen = 0x008000;

}  // namespace

bool IsPreviewFolderRow(const TFileListEntry& E) { return E.LeftIsFolder(); }

WideString EscapePreviewHtml(const WideString& Text) {
  WideString Out;
  Out.reserve(Text.size());
  // A single pass over the source, so the ampersands written here are not escaped a second time.
  for (char16_t C : Text) {
    switch (C) {
      case u'&': Out += u"&amp;"; break;
      case u'<': Out += u"&lt;"; break;
      case u'>': Out += u"&gt;"; break;
      case u'"': Out += u"&quot;"; break;
      default: Out += C; break;
    }
  }
  return Out;
}

WideString PreviewFolderSummary(const TFolderStatistics& S) {
  WideString Text = u"<html>&nbsp;";
  const auto Copies = [&Text](const char16_t* Arrow, int32_t N, int64_t Bytes) {
    // A direction without copies is dropped, and a byte total of zero leaves out the brackets:
    // three copies of empty files show just the arrow and 3.
    if (N <= 0) return;
    Text += u" " + WideString(Arrow) + u" " + Count(N);
    Text += Bytes > 0 ? u" (" + Size(Bytes) + u")&nbsp;" : WideString(u"&nbsp;");
  };
  if (S.CopiesLeftToRight > 0 || S.CopiesRightToLeft > 0) {
    Text += u"Copy";
    Copies(u"->", S.CopiesLeftToRight, S.BytesLeftToRight);
    // This arrow is written escaped because a bare less-than sign would start a tag in the HTML
    // cell.
    Copies(u"&lt;-", S.CopiesRightToLeft, S.BytesRightToLeft);
    Text += u"&nbsp;&nbsp;&nbsp;";
  }
  if (S.Deletions > 0) Text += u"<b>Delete</b>: " + Count(S.Deletions) + u"&nbsp;&nbsp;&nbsp;";
  if (S.Moves > 0) Text += u"<b>Move</b>: " + Count(S.Moves);
  return Text;
}

WideString PreviewCellText(const TFileListEntry& E, int32_t Column, const TPreviewRowPlace& P,
                           const TPreviewCellContext& C) {
  const bool Folder = IsPreviewFolderRow(E);
  const bool InMoved = E.InMovedFolder();
  // Only the HTML rename texts use the escaped form. The plain MOVE texts take the remark as it
  // is, since entities would show up literally there.
  const WideString Target = EscapePreviewHtml(E.GetRemark());
  switch (Column) {
    case pcNumber: return E.DisplayNumber >= 1 ? Count(E.DisplayNumber) : WideString();
    case pcName: {
      const WideString Name = E.GetFileName(false);
      // A file goes by its bare name wherever it stands. A folder needs its path when its row
      // isn't under its own parent's row, or the name alone wouldn't tell where it belongs.
      const bool OwnPlace = !Folder || E.ParentIndex <= 0 || P.UnderOwnParent;
      if (OwnPlace || (E.GetFolder().empty() && Name != u"..")) return Name;
      WideString Path = E.GetDisplayPath(WideString(), WideString());
      if (P.ParentEntry != nullptr) {
        const WideString Above = P.ParentEntry->GetDisplayPath(WideString(), WideString());
        // Cuts the part the parent row already shows. With the paths "a/b/c" and "a" this leaves
        // "/b/c", and the slash is dropped below to give "b/c".
        if (IsSameOrSubPathW(Path, Above, false)) Path = Path.substr(Above.size());
      }
      if (!Path.empty() && Path[0] == u'/') Path.erase(0, 1);
      return Path;
    }
    case pcLeftDate: {
      // Inside a moved folder an item gets no MOVE text and a folder no RENAME text, while a
      // renamed file keeps its own. Items left without a text fall through to the summary or the
      // date.
      if (MovesHere(E) && E.ExistsLeft()) {
        if (E.Action == cmMove && !InMoved) return u"  MOVE to " + E.GetRemark();
        if (E.Action == cmRename && (!Folder || !InMoved))
          return u"<html><b>&nbsp;&nbsp;RENAME TO " + Target + u"</b>";
      }
      if (ShowsSummary(E, P)) return PreviewFolderSummary(*E.GetFolderStatistics());
      return E.ExistsLeft() ? TimeText(E.LeftTime, E, C) : WideString();
    }
    case pcLeftSize:
      if (!E.ExistsLeft()) return WideString();
      // Tested before the folder case, so a link that also counts as a folder is labelled as a
      // link and shows no total.
      if (E.LeftIsSymlink()) return u"<SYMLINK>";
      if (Folder) {
        const TFolderStatistics* S = E.GetFolderStatistics();
        return FolderSize(E, S != nullptr ? S->LeftBytes : 0, E.ExistsRight() && !E.RightIsFolder());
      }
      return ColumnSize(E.LeftSize);
    case pcAction:
      if (IsMoveOrRename(E)) {
        // Moves and renames never reach the ActionText callback. The target is written here only
        // with a right side present, the same condition under which the join starts at Action.
        if (!MovesHere(E) || !E.ExistsRight()) return WideString();
        if (E.Action == cmMove) return InMoved ? WideString() : u"  MOVE to " + E.GetRemark();
        return Folder && InMoved ? WideString() : u"<html><b>&nbsp;&nbsp;RENAME TO " + Target;
      }
      // Calling an unset std::function would throw, so a context without the callback gives an
      // empty cell.
      return C.ActionText ? C.ActionText(E) : WideString();
    case pcRightDate: return E.ExistsRight() ? TimeText(E.RightTime, E, C) : WideString();
    case pcRightSize:
      if (!E.ExistsRight()) return WideString();
      if (E.RightIsSymlink()) return u"<SYMLINK>";
      // Asks the right side itself, because the row's folder status comes from the left: a right
      // folder facing a left file still has to show a folder's size.
      if (E.RightIsFolder()) {
        const TFolderStatistics* S = E.GetFolderStatistics();
        return FolderSize(E, S != nullptr ? S->RightBytes : 0, E.ExistsLeft() && !E.LeftIsFolder());
      }
      return ColumnSize(E.RightSize);
    default: return WideString();
  }
}

int32_t PreviewCellSpan(const TFileListEntry& E, int32_t Column, const TPreviewRowPlace& P) {
  // Keeps the array access below within its seven elements; an unknown column counts as a plain
  // cell.
  if (Column < 0 || Column >= pcColumns) return 1;
  return Spans(E, P)[static_cast<size_t>(Column)];
}

TPreviewAlign PreviewCellAlign(const TFileListEntry& E, int32_t Column, const TPreviewRowPlace& P) {
  const bool Master = PreviewCellSpan(E, Column, P) > 1;
  switch (Column) {
    case pcLeftDate:
    case pcLeftSize:
    case pcRightDate:
    case pcRightSize:
      // Text that runs across columns starts at the left edge. Otherwise dates are centred and
      // sizes keep to the right edge.
      if (Master || ShowsSummary(E, P)) return TPreviewAlign::Left;
      return Column == pcLeftSize || Column == pcRightSize ? TPreviewAlign::Right : TPreviewAlign::Centre;
    case pcAction: return Master ? TPreviewAlign::Left : TPreviewAlign::Centre;
    default: return TPreviewAlign::Left;
  }
}

TPreviewColors PreviewCellColors(const TFileListEntry& E, int32_t Column, const TPreviewCellContext& C) {
  TPreviewColors Out;
  const TCopyMode A = E.Action;
  // From one colour to the other by the direction of a copy; Other for
  // any other action.
  const auto Gradient = [&](uint32_t From, uint32_t To, uint32_t Other, int32_t Step) {
    // The column serves as the step, so the shade changes along the row, and swapping the ends
    // mirrors it for the other direction. A folder copied left to right runs from 0x7CC6F1 in
    // column 0 to 0xD8E4F8 in column 6.
    if (A == cmLeftToRight) return Blend(From, To, Step);
    if (A == cmRightToLeft) return Blend(To, From, Step);
    return Other;
  };
  if (IsPreviewFolderRow(E)) {
    Out.Background = Gradient(0x7CC6F1, 0xD8E4F8, 0x7CC6F1, Column);
    // Folder rows leave here with the default black text; the action colours below apply to other
    // rows only.
    return Out;
  }
  // The number cell keeps the defaults, which also keeps Column - 1 from going below zero. The
  // steps then run from 0 to 5, so an odd row copied to the right ends at 0xF2F2F2, short of
  // 0xF4F4F4.
  if (Column == pcNumber) return Out;
  Out.Background = (E.DisplayNumber & 1) != 0 ? Gradient(0xEAEAEA, 0xF4F4F4, 0xEAEAEA, Column - 1)
                                              : Gradient(0xFAFAFA, kWhite, kWhite, Column - 1);
  const bool SizeColumn = Column == pcLeftSize || Column == pcRightSize;
  const bool DateColumn = Column == pcLeftDate || Column == pcRightDate;
  const bool Failed = (E.NameFlags & kComparisonFailed) != 0;
  const bool Exact = WithSeconds(E, C);
  const bool BothSides = E.ExistsLeft() && E.ExistsRight();
  switch (A) {
    case cmLeftToRight:
    case cmRightToLeft: {
      const bool ToRight = A == cmLeftToRight;
      // A change on both sides that the profile resolves by copying is
      // still a conflict: the replaced file is kept, and the row says so.
      Out.Text = Failed || E.EditedOnBothSides() ? kPurple : ToRight ? kNavy : kMaroon;
      const int64_t Source = ToRight ? E.LeftSize : E.RightSize, Dest = ToRight ? E.RightSize : E.LeftSize;
      const int32_t Age = ToRight ? CompareFileTimes(E.LeftTime, E.RightTime, Exact)
                                  : CompareFileTimes(E.RightTime, E.LeftTime, Exact);
      // Comes last so that red overrides purple and the direction's colour, but only in the cells
      // concerned: copying 100 bytes over 250 reddens both sizes and leaves the dates to the age
      // test. Both sides must exist for there to be anything to compare.
      if (BothSides && ((SizeColumn && Source < Dest) || (DateColumn && Age < 0))) Out.Text = kRed;
      break;
    }
    case cmConflict: Out.Text = kPurple; break;
    case cmMove:
    case cmRename: Out.Text = MovesHere(E) && !E.InMovedFolder() ? kGreen : kBlack; break;
    case cmDelete: {
      // Colours the cells of the side a deletion can reach in the enabled directions. With only
      // LeftToRight set, Action and the right cells are coloured, while the name and the left
      // cells stay black; the name needs both directions.
      const bool Here = Column == pcAction || (Column == pcName && C.LeftToRight && C.RightToLeft) ||
                        ((Column == pcLeftDate || Column == pcLeftSize) && C.RightToLeft) ||
                        ((Column == pcRightDate || Column == pcRightSize) && C.LeftToRight);
      Out.Text = !Here ? kBlack : E.HasMarks(mkAlternatesDeleted) ? kMaroon : kRed;
      break;
    }
    default: break;
  }
  return Out;
}

TAlternateVersion DescribeAlternateVersion(const WideString& Name, const WideString& Folder, int64_t RightTime,
                                           int64_t RightSize, bool WithSeconds) {
  TAlternateVersion V;
  // One call fetches both size and time. A negative size is taken as a missing file and returned
  // with an empty caption and Current false.
  V.Size = GetFileSizeW(NormalizePathW(Folder + u"/" + Name), &V.Time);
  if (V.Size < 0) {
    V.Missing = true;
    return V;
  }
  // Size and time must both match, and the time is compared at the precision the caption shows.
  V.Current = V.Size == RightSize && CompareFileTimes(V.Time, RightTime, WithSeconds) == 0;
  V.Caption = Name + u"   " + Utf8ToWide(FileTimeToText(V.Time, WithSeconds, false)) + u"   " + ColumnSize(V.Size);
  return V;
}
