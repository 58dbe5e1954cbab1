// tProfile's side of the preview window: making, showing and closing it,
// filling its tree with the compared entries (folders as parent nodes,
// collapsed for long lists), its statistics labels and the display filters
// the preview preparation asks. Main thread only; relies on the window
// through TPreviewView.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_filetimes.h"
#include "engine/prepare/QuestionGate.h"
#include "engine/profile/SyncResults.h"
#include "host/TarvProfile.h"
#include "foundation/NxGlobal.h"

namespace {

using TNode = TPreviewView::TNode;

// "<count>" and " (<size>)" when the size is known and above 0.
WideString CountAndSize(int32_t Count, int64_t Bytes) {
  WideString Text = Utf8ToWide(std::to_string(Count));
  if (Bytes > 0) Text += u" (" + Utf8ToWide(SizeLabelText(Bytes)) + u")";
  return Text;
}

// The item of Group, or -1 without a window on this thread.
int32_t GroupItem(const std::unique_ptr<TPreviewView>& W, TPreviewGroup Group) {
  return W && IsMainThread() ? W->GroupIndex(Group) : -1;
}

bool UsableSlot(TNode Node) { return Node != nullptr && Node != kSkippedPreviewLevel; }

// The entry's own path below the base folder: its relative folder ("" or
// "/a/b") and name, "/a/b/name".
WideString EntryPath(const TFileListEntry& Entry) { return Entry.GetFolder() + u"/" + Entry.GetFileName(false); }

// Why the run holds Entry's planned copy for a confirmation (the larger and
// newer rules of the copy phase, with the preview's sizes and times, where
// the run will not take the answer from the settings: a warning on, or
// unattended without the permission), empty when it does not.
WideString ConfirmationHint(const tSyncProfileRun& Profile, const TFileListEntry& Entry) {
  const TCopyMode Action = Entry.Action;
  if (Action != cmLeftToRight && Action != cmRightToLeft) return WideString();
  if (Entry.EditedOnBothSides()) {
    // Both versions, which one wins and where the other one goes.
    const bool ToRight = Action == cmLeftToRight;
    const auto Version = [&](const char* Side, int64_t Time, int64_t Size) {
      return std::string(Side) + FileTimeToText(Time, true, false) + ", " + SizeToTextWithBytes(Size);
    };
    return Utf8ToWide("CONFLICT (" + Profile.ConflictRuleText(Entry) + "): changed on both sides since the last run\n" +
                      Version("Left:  ", Entry.LeftTime, Entry.LeftSize) + "\n" +
                      Version("Right: ", Entry.RightTime, Entry.RightSize) + "\nThe " +
                      (ToRight ? "left" : "right") + " version replaces the " + (ToRight ? "right" : "left") +
                      " one; the replaced version goes to " + Profile.ReplacedVersionPlace(ToRight) + ".");
  }
  const bool ToRight = Action == cmLeftToRight;
  if (!Profile.CopyRulesGuard(Entry, Action, ToRight)) return WideString();
  const bool Unattended = Profile.Unattended;
  const int64_t SourceSize = ToRight ? Entry.LeftSize : Entry.RightSize;
  const int64_t DestSize = ToRight ? Entry.RightSize : Entry.LeftSize;
  const WideString Side = ToRight ? u"right" : u"left";
  if ((Unattended ? !Profile.UnattendedOverwriteLarger : Profile.WarnLarger) &&
      Profile.LargerRuleHolds(Entry, ToRight, SourceSize, DestSize))
    return u"The " + Side + u" file is larger: replacing it needs a confirmation";
  if ((Unattended ? !Profile.UnattendedOverwriteNewer : Profile.WarnNewer) &&
      Profile.NewerRuleHolds(Entry, ToRight, DestSize, ToRight ? Entry.LeftTime : Entry.RightTime,
                             ToRight ? Entry.RightTime : Entry.LeftTime))
    return u"The " + Side + u" file is newer: replacing it needs a confirmation";
  return WideString();
}

}  // namespace

void tProfile::CreatePreviewWindow() {
  if (!InMainThread() || hostForm_ == nullptr) return;
  PreviewWindow.reset();
  LastPreviewNode = nullptr;
  // The preparation's progress window stays: it shows the listing that
  // fills the preview.
  PreviewWindow = hostForm_->CreatePreviewView();
  if (!PreviewWindow) return;
  TPreviewProfile P;
  P.Name = Name;
  P.LeftPath = DisplayPath(LeftPath, false);
  P.RightPath = DisplayPath(RightPath, false);
  // Exact Mirror without a direction mirrors left to right.
  P.LeftToRight = LeftToRight || (IsExactMirror() && !RightToLeft);
  P.RightToLeft = RightToLeft;
  P.ExactMirrorDeletes = ExactMirrorDeletes;
  P.UseLodestate = Lodestate;
  P.AdjustOnLeft = MovedFileAction == TMVActions::mvaAdjustOnLeft;
  P.IgnoreSeconds = IgnoreSeconds;
  PreviewWindow->PrepareForProfile(P);
  PreviewWindow->Refill = [this] { ApplyPreviewTreeCollapsed(); };
  PreviewWindow->ChangeAction = [this](TFileListEntry& Entry, TCopyMode Code, bool LeavesList, bool NoRecount,
                                       const WideString* Mask, bool ExtensionMode) {
    SetPreviewEntryAction(Entry, Code, LeavesList, NoRecount, Mask, ExtensionMode);
  };
  PreviewWindow->ActionText = [this](const TFileListEntry& Entry) { return RowDisplayText(Entry); };
  PreviewWindow->RowHint = [this](const TFileListEntry& Entry) { return ConfirmationHint(*this, Entry); };
  PreviewWindow->ExpandFolder = [this](TPreviewView::TNode Folder) { ExpandPreviewFolder(Folder); };
  PreviewWindow->DeleteEntryNow = [this](TFileListEntry& Entry, bool RightSide) {
    return DeletePreviewEntryNow(Entry, RightSide);
  };
  PreviewWindow->RenameEntryNow = [this](TFileListEntry& Entry, bool Left, bool Right, const WideString& NewName,
                                    bool& RemoteMet, WideString& Error) {
    return RenamePreviewEntryNow(Entry, Left, Right, NewName, RemoteMet, Error);
  };
  PreviewWindow->FetchForViewing = [this](const TFileListEntry& Entry, bool RightSide, WideString& Path) {
    return FetchPreviewEntryForViewing(Entry, RightSide, Path);
  };
  PreviewWindow->BasePath = [this](bool RightSide) { return PreviewBasePath(RightSide); };
  PreviewWindow->ChangeBasePath = [this](bool RightSide, const WideString& NewPath) {
    ChangePreviewBasePath(RightSide, NewPath);
  };
  PreviewWindow->EntryPath = [this](const TFileListEntry& Entry, bool RightSide, bool FolderOnly) {
    return PreviewEntryPath(Entry, RightSide, FolderOnly);
  };
  PreviewWindow->StatisticsChanged = [this] { UpdatePreviewStatistics(); };
  PreviewWindow->FilteredItems = [this] { return FilteredItems; };
  PreviewWindow->StoreExclusion = [this](const WideString& Mask, TPreviewExclusion Kind) {
    StorePreviewExclusion(Mask, Kind);
  };
}

void tProfile::ShowPreview(bool Show, bool Modal) {
  if (!InMainThread() || !PreviewWindow) return;
  TPreviewView& W = *PreviewWindow;
  SetCheckPoint(std::string("ShowPrev"));
  if (!Show) {
    W.SetShown(false);
    return;
  }
  W.SetResult(0);
  W.SetButtonEnabled(TPreviewButton::btStart, true);
  W.SetButtonEnabled(TPreviewButton::btCancel, true);
  W.SetButtonEnabled(TPreviewButton::btMenu, false);
  SetCheckPoint(std::string("ShowPrev1"));
  if (!NextPartStartPath.empty() || PartNumber > 1)
    W.SetCaption(W.Caption() + u" PART " + Utf8ToWide(std::to_string(PartNumber)) + u" (" +
                 (NextPartStartPath.empty() ? WideString(u"end)") : u"through " + NextPartStartPath + u")"));
  SetCheckPoint(std::string("ShowPrev2"));
  if (hostForm_ != nullptr) hostForm_->BringProgramToFront();
  SetCheckPoint(std::string("ShowPrev3"));
  if (Modal) {
    SetCheckPoint(std::string("ShowModl"));
    int32_t Result = W.ShowModal();
    if (Result == 1 && hostForm_ != nullptr && hostForm_->SchedulerExecutesProfile(Name)) Result = 2;
    W.SetResult(Result);
    W.SetShown(false);
  } else {
    SetCheckPoint(std::string("ShowPrev4"));
    W.SetShown(true);
    SetCheckPoint(std::string("ShowPrev6"));
  }
  SetCheckPoint(std::string("ShowPrvE"));
}

int32_t tProfile::PreviewResult() {
  if (!InMainThread() || !PreviewWindow) return 1;
  TPreviewView& W = *PreviewWindow;
  int32_t Result = W.Result();
  if (!W.IsShown() && Result == 0) return 2;
  // The program is ending (SIGTERM, Quit), also when that came while the
  // preview was still being built: nobody is asked, the run is cancelled.
  if (Result == 0 && FSyncMainClosing.load()) {
    W.SetResult(2);
    return 2;
  }
  if (Result == 1 && hostForm_ != nullptr && hostForm_->SchedulerExecutesProfile(Name)) {
    Result = 2;
    W.SetResult(2);
  }
  // The run waits for the user by asking again after the window's events;
  // a short rest keeps that loop from spinning.
  if (Result == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Result;
}

void tProfile::DisablePreviewButtons() {
  if (!InMainThread() || !PreviewWindow) return;
  for (TPreviewButton B : {TPreviewButton::btStart, TPreviewButton::btCancel, TPreviewButton::btMenu})
    PreviewWindow->SetButtonEnabled(B, false);
}

void tProfile::ClosePreview() {
  if (InMainThread() && PreviewWindow) {
    PreviewWindow.reset();
    LastPreviewNode = nullptr;
    AppProcessMessages();
  }
  RemovePreviewViewFolder();
  PruneRunLogs();
}

void tProfile::PruneRunLogs() {
  if (hostForm_ == nullptr || hostForm_->KeepMaxLogs < 0 || LogFileName.empty() || LogFolder.empty()) return;
  struct stat St;
  if (::stat(WideToUtf8(LogFileName).c_str(), &St) != 0) return;
  // This profile's logs only: its name, " - " and the run's date; no
  // character of the name is a wildcard, and another profile whose name
  // ends or begins with this one keeps its logs.
  const std::string Stem = WideToUtf8(LogFileProfileName()) + " - ";
  const std::string Ext = LogFileExtension();
  // The log this run writes counts among those kept and is never deleted.
  const std::string Current = WideToUtf8(ExtractFileNameW(LogFileName));
  const auto Own = [&](const std::string& File) {
    if (File == Current) return false;
    if (File.size() < Stem.size() + 5 + Ext.size() || File.compare(0, Stem.size(), Stem) != 0) return false;
    if (File.compare(File.size() - Ext.size(), Ext.size(), Ext) != 0) return false;
    for (size_t I = 0; I < 4; ++I)
      if (!std::isdigit(static_cast<unsigned char>(File[Stem.size() + I]))) return false;
    return File[Stem.size() + 4] == '-';
  };
  (void)DeleteOldestFilesInW(std::max(hostForm_->KeepMaxLogs - 1, 0), LogFolder, Own);
}

// ---- The tree ------------------------------------------------------------------

void tProfile::AddPreviewTreeItem(int32_t Index, TFileListEntry& Entry, bool, bool) {
  if (Unattended || !InMainThread() || !PreviewWindow) return;
  TPreviewView& W = *PreviewWindow;
  std::vector<TNode>& Slots = PreviewNodesByDepth;
  const int32_t Depth = std::max<int32_t>(Entry.FolderLevel, 0);
  const int32_t SlotCount = static_cast<int32_t>(Slots.size());
  // A folder on either side is a parent node (a folder only on the right
  // holds the entries to copy to the left).
  const bool Folder = Entry.LeftIsFolder() || Entry.RightIsFolder();
  const auto ZeroFrom = [&Slots](int32_t From) {
    for (size_t I = static_cast<size_t>(std::max(From, 0)); I < Slots.size(); ++I) Slots[I] = nullptr;
  };

  // Replacement: the preparation gives a row number again when it dropped
  // the row it added last.
  if (Index == LastPreviewIndex && LastPreviewNode != nullptr) {
    TNode Old = LastPreviewNode;
    W.DeleteNode(Old);
    if (Depth > 0 && Depth - 1 < SlotCount) {
      int32_t Low = Depth - 1;
      while (Low >= 0 && Slots[static_cast<size_t>(Low)] == Old) --Low;
      // Slots Low+1 .. Depth-1 held the deleted node.
      TNode Above = Depth > 1 && Low >= 0 ? Slots[static_cast<size_t>(Low)] : nullptr;
      for (int32_t I = Low + 1; I <= Depth - 1; ++I)
        Slots[static_cast<size_t>(I)] = Above != nullptr ? Above : kSkippedPreviewLevel;
    }
    ZeroFrom(Depth);
    LastPreviewNode = nullptr;
  }

  // The parent: the folder added last one level up.
  TNode Parent = nullptr;
  if (Depth >= 1) {
    Parent = Depth > SlotCount ? kSkippedPreviewLevel : Slots[static_cast<size_t>(Depth - 1)];
    if (!UsableSlot(Parent)) {
      // Its folder was not added. A folder row still is: it stands for the
      // folders above it that the preparation dropped as empty when it came
      // (their numbers went to it), under the nearest folder found by path
      // below, or at the top.
      if (!Folder) return;
      Parent = nullptr;
    } else if (!PreviewTreeExpanded && !W.IsTopLevel(Parent)) {
      return;
    }
  }
  const auto SkipsInCollapsed = [&](TNode P) {
    if (PreviewTreeExpanded || P == nullptr || !W.HasChildren(P)) return false;
    if (Folder) ZeroFrom(Depth);  // nothing inside it is added either
    return true;
  };
  if (SkipsInCollapsed(Parent)) return;

  // A folder's parent is checked by path: the nearest folder above whose
  // path holds the entry's folder.
  if (Folder && Depth >= 1) {
    const WideString Within = Entry.GetFolder();
    Parent = nullptr;
    for (int32_t Level = std::min(Depth - 1, SlotCount - 1); Level >= 0; --Level) {
      TNode Candidate = Slots[static_cast<size_t>(Level)];
      if (UsableSlot(Candidate) && IsSameOrSubPathW(Within, W.NodeName(Candidate), false)) {
        Parent = Candidate;
        break;
      }
    }
    if (SkipsInCollapsed(Parent)) return;
  }
  if (!(PreviewTreeExpanded || Parent != nullptr || Depth < 1 || Folder)) return;

  TNode Node = W.AddNode(Parent, PreviewRowOf(Index, Entry));
  CheckboxesInPreview = false;

  if (Folder) {
    if (Depth >= static_cast<int32_t>(Slots.size())) Slots.resize(static_cast<size_t>(Depth) * 2, nullptr);
    ZeroFrom(Depth + 1);
    Slots[static_cast<size_t>(Depth)] = Node;
    PreviewMaxDepth = std::max(PreviewMaxDepth, Depth);
  }
  LastPreviewNode = Node;
  LastPreviewIndex = Index;
}

void tProfile::ApplyPreviewTreeCollapsed() {
  if (!InMainThread() || !PreviewWindow) return;
  TPreviewView& W = *PreviewWindow;
  std::fill(PreviewNodesByDepth.begin(), PreviewNodesByDepth.end(), nullptr);
  PreviewDeleteBytes = -2;  // the preparation counts afresh
  LastPreviewIndex = 0;
  LastPreviewNode = nullptr;
  const std::string Collapsed = ReadSettingsString("PreviewTreeCollapsed", "Main");
  // The rows this view shows, counted afresh: the totals hold the rows the
  // last view showed, and a view that showed none must not keep the next
  // one empty. The plan's counts come out the same whatever the view.
  const int32_t Rows = PrepSyncPreview(true, true);
  PreviewTreeExpanded = !(Rows > 9999 || StrToIntOrZero(Collapsed) != 0);
  if (Rows <= 0) {
    W.ClearTree();
    UpdatePreviewStatistics();
    return;
  }
  W.SetEnabled(false);
  AppProcessMessages();
  W.BeginTreeFill(Rows);
  try {
    const int32_t Filled = PrepSyncPreview(false, true);
    if (LastPreviewIndex >= Filled + 1 && LastPreviewNode != nullptr) {
      W.DeleteNode(LastPreviewNode);
      LastPreviewNode = nullptr;
    }
  } catch (...) {
    W.EndTreeFill(false);
    W.SetEnabled(true);
    throw;
  }
  W.EndTreeFill(PreviewTreeExpanded);
  UpdatePreviewStatistics();
  W.SetEnabled(true);
}

TPreviewRow tProfile::PreviewRowOf(int32_t Index, TFileListEntry& Entry) {
  TPreviewRow Row;
  Row.Index = Index;
  Row.Name = EntryPath(Entry);
  Row.Folder = Entry.LeftIsFolder() || Entry.RightIsFolder();
  Row.Entry = &Entry;
  return Row;
}

TFileListEntry* tProfile::NearestShownAncestor(const TFileListEntry& Entry) {
  if (!CompareList) return nullptr;
  const TCompareList& L = *CompareList;
  int32_t Parent = Entry.ParentIndex;
  for (size_t Steps = 0; Parent > 0 && Parent <= static_cast<int32_t>(L.size()) && Steps < L.size(); ++Steps) {
    TFileListEntry& A = *L[static_cast<size_t>(Parent - 1)];
    if (A.IsListedInPreview()) return &A;
    Parent = A.ParentIndex;
  }
  return nullptr;
}

void tProfile::ExpandPreviewFolder(TPreviewView::TNode Folder) {
  if (!InMainThread() || !PreviewWindow || !CompareList) return;
  TPreviewView& W = *PreviewWindow;
  TFileListEntry* Own = W.NodeEntry(Folder);
  TPreviewView::TNode First = W.Child(Folder, 0);
  TFileListEntry* FirstEntry = W.NodeEntry(First);
  if (Own == nullptr || FirstEntry == nullptr || W.ChildCount(Folder) != 1) return;
  const TCompareList& L = *CompareList;
  const int32_t Last = std::min<int32_t>(PreviewTotals.Rows, static_cast<int32_t>(RowIdx.size()) - 1);
  const auto At = [&](int32_t Position) -> TFileListEntry& { return *L[static_cast<size_t>(RowIdx[Position])]; };
  int32_t Position = FirstEntry->DisplayNumber;
  // A placeholder folder is added again with its own placeholder below.
  if (FirstEntry->LeftIsFolder() && W.ChildCount(First) == 0)
    W.DeleteNode(First);
  else
    ++Position;
  for (; Position >= 1 && Position <= Last; ++Position) {
    TFileListEntry& E = At(Position);
    if (E.FolderLevel <= Own->FolderLevel) break;
    if (NearestShownAncestor(E) != Own) continue;
    TPreviewView::TNode Node = W.AddNode(Folder, PreviewRowOf(Position, E));
    if (!E.LeftIsFolder()) continue;
    for (int32_t Inside = Position + 1; Inside <= Last && At(Inside).FolderLevel > E.FolderLevel; ++Inside) {
      if (!At(Inside).IsListedInPreview()) continue;
      W.AddNode(Node, PreviewRowOf(Inside, At(Inside)));
      break;
    }
  }
}

void tProfile::UpdatePreviewStatistics() {
  if (!InMainThread() || !PreviewWindow) return;
  TPreviewView& W = *PreviewWindow;
  const TPreviewTotals& T = PreviewTotals;
  W.SetLabel("lbLeftToRight", CountAndSize(T.CopiesLeftToRight, T.BytesLeftToRight));
  W.SetLabel("lbRightToLeft", CountAndSize(T.CopiesRightToLeft, T.BytesRightToLeft));
  W.SetLabel("lbMoveL", CountAndSize(T.MovesLeft, T.MoveBytesLeft));
  W.SetLabel("lbMoveR", CountAndSize(T.MovesRight, T.MoveBytesRight));
  W.SetLabel("lbDeleteL", CountAndSize(T.DeletionsLeft, T.DeletionBytesLeft));
  W.SetLabel("lbDeleteR", CountAndSize(T.DeletionsRight, T.DeletionBytesRight));
  WideString Shown = Utf8ToWide(std::to_string(T.Rows));
  if (T.Rows > 0 && T.AllBytes > 0) Shown += u" (~" + Utf8ToWide(SizeLabelText(T.AllBytes, true)) + u")";
  W.SetLabel("lbTotalFilesShown", Shown);
  W.SetLabel("lbNotCarried", Utf8ToWide(DeletionsNotCarriedText(T.KeptLeft + T.KeptRight)));
}

// ---- The counters of the plan ------------------------------------------------------

namespace {

// Total += Size * Delta for a known total and size; an overflow leaves
// Total as it stood. Afterwards a total below 0 becomes Floor.
void AddTimes(int64_t& Total, int64_t Size, int32_t Delta, int64_t Floor) {
  if (Total >= 0 && Size >= 0) {
    int64_t Step = 0, Sum = 0;
    if (!__builtin_mul_overflow(Size, static_cast<int64_t>(Delta), &Step) &&
        !__builtin_add_overflow(Total, Step, &Sum))
      Total = Sum;
  }
  if (Total < 0) Total = Floor;
}

// The size an entry leaving the list takes from the shown bytes: the one
// side that has a size, else the mean of both (-1: none known).
int64_t ShownSize(int64_t Left, int64_t Right) {
  if (Left == 0 && Right >= 0) return Right;
  if (Right == 0 && Left >= 0) return Left;
  if (Left < 0 || Right < 0) return -1;
  int64_t Sum = 0;
  if (__builtin_add_overflow(Left, Right, &Sum)) return Left / 2 + Right / 2;
  return Sum / 2;
}

}  // namespace

void tProfile::CountPreviewEntry(TFileListEntry& Entry, bool LeavesList, int32_t Delta) {
  if (Delta != 1 && Delta != -1) return;
  TPreviewTotals& T = PreviewTotals;
  if (PreviewDeleteBytes == -2)
    PreviewDeleteBytes = T.DeletionBytesLeft < 0 || T.DeletionBytesRight < 0
                             ? -1
                             : T.DeletionBytesLeft + T.DeletionBytesRight;
  const bool Counted = Entry.HasMarks(mkPreviewAction);
  if ((Counted && Delta > 0) || (!Counted && Delta < 0)) return;
  if (Entry.LeftIsFolder() || Entry.RightIsFolder()) return;
  if (Delta > 0) {
    Entry.AddMarks(mkListedInPreview | mkPreviewAction);
  } else {
    Entry.RemoveMarks(mkPreviewAction);
    // Taken out under "Affected", "L to R" or "R to L": no longer shown.
    const int32_t State = GroupItem(PreviewWindow, TPreviewGroup::rgState);
    if (State >= 1 && State <= 3) Entry.RemoveMarks(mkListedInPreview);
  }
  const int64_t L = Entry.LeftSize, R = Entry.RightSize;
  // Only a shown row leaves the rows shown (a row the filters hide is in
  // the plan's counts alone).
  if (LeavesList && Entry.DisplayNumber != 0) {
    T.Rows += Delta;
    const int64_t Size = ShownSize(L, R);
    if (Size >= 0) AddTimes(T.AllBytes, Size, Delta, -1);
  }
  switch (Entry.Action) {
    case cmLeftToRight:
      T.RowsWithAction += Delta;
      T.CopiesLeftToRight += Delta;
      if (T.BytesLeftToRight >= 0 && L >= 0) {
        AddTimes(T.BytesLeftToRight, L, Delta, -1);
        if (R >= 0) AddTimes(T.GrowthRight, L - R, Delta, 0);
      }
      if (T.GrowthRight < 0) T.GrowthRight = 0;
      break;
    case cmRightToLeft:
      T.RowsWithAction += Delta;
      T.CopiesRightToLeft += Delta;
      if (T.BytesRightToLeft >= 0 && R >= 0) {
        AddTimes(T.BytesRightToLeft, R, Delta, -1);
        if (L >= 0) AddTimes(T.GrowthLeft, R - L, Delta, 0);
      }
      if (T.GrowthLeft < 0) T.GrowthLeft = 0;
      break;
    case cmMove:
    case cmRename:
      // Only the entry the move is carried out for counts.
      if (!Entry.MoveOnLeft()) break;
      T.RowsWithAction += Delta;
      if (Entry.ExistsLeft()) {
        AddTimes(T.MoveBytesLeft, L, Delta, -1);
        T.MovesLeft += Delta;
      } else {
        AddTimes(T.MoveBytesRight, R, Delta, -1);
        T.MovesRight += Delta;
      }
      break;
    case cmDelete: {
      T.RowsWithAction += Delta;
      const bool Right = Entry.ExistsRight() && LeftToRight, Left = Entry.ExistsLeft() && RightToLeft;
      if (Right && Left) {
        if (PreviewDeleteBytes >= 0 && L >= 0 && R >= 0) {
          // An entry deleted on both sides counts the mean of its sizes.
          int64_t Sum = 0;
          if (!__builtin_add_overflow(L, R, &Sum)) AddTimes(PreviewDeleteBytes, Sum / 2, Delta, -1);
          AddTimes(T.DeletionBytesLeft, L, Delta, -1);
          AddTimes(T.DeletionBytesRight, R, Delta, -1);
        }
        T.DeletionsRight += Delta;
        T.DeletionsLeft += Delta;
      } else if (Entry.ExistsRight() && LeftToRight) {
        if (PreviewDeleteBytes >= 0 && R >= 0) {
          AddTimes(PreviewDeleteBytes, R, Delta, -1);
          AddTimes(T.DeletionBytesRight, R, Delta, -1);
        }
        T.DeletionsRight += Delta;
      } else if (RightToLeft) {
        if (PreviewDeleteBytes >= 0 && L >= 0) {
          AddTimes(PreviewDeleteBytes, L, Delta, -1);
          AddTimes(T.DeletionBytesLeft, L, Delta, -1);
        }
        T.DeletionsLeft += Delta;
      }
      break;
    }
    default:
      break;
  }
  UpdatePreviewStatistics();
}

// ---- Changing the plan ------------------------------------------------------------

namespace {

// Code as Entry can take it: a copy needs its source side, a deletion a
// side the profile's directions may delete on; else cmUndetermined.
TCopyMode CheckedAction(const TFileListEntry& Entry, TCopyMode Code, bool LeftToRight, bool RightToLeft) {
  switch (Code) {
    case cmLeftToRight: return Entry.ExistsLeft() ? Code : cmUndetermined;
    case cmRightToLeft: return Entry.ExistsRight() ? Code : cmUndetermined;
    case cmDelete:
      return (Entry.ExistsLeft() && RightToLeft) || (Entry.ExistsRight() && LeftToRight) ? Code : cmUndetermined;
    default: return Code;
  }
}

}  // namespace

void tProfile::SetPreviewEntryAction(TFileListEntry& Entry, TCopyMode Code, bool LeavesList, bool NoRecount,
                                     const WideString* Mask, bool ExtensionMode) {
  size_t At = 0;
  if (CompareList)
    while (At < CompareList->size() && (*CompareList)[At].get() != &Entry) ++At;
  ChangePreviewEntry(At, Entry, Code, LeavesList, NoRecount, Mask, ExtensionMode);
}

void tProfile::ChangePreviewEntry(size_t At, TFileListEntry& Entry, TCopyMode Code, bool LeavesList, bool NoRecount,
                                  const WideString* Mask, bool ExtensionMode) {
  const bool ToRight = LeftToRight || (IsExactMirror() && !RightToLeft);
  const bool Matches = Mask == nullptr || MatchesPreviewRemovalMask(Entry, *Mask, ExtensionMode);
  if (Matches) {
    const bool WasKept = IsIgnoredDeletion(Entry);
    CountPreviewEntry(Entry, LeavesList, -1);
    if (Entry.Action == cmConflict) {
      Entry.SetRemark(WideString());
      Entry.DefaultAction = cmConflict;
    }
    Entry.Action = CheckedAction(Entry, Code == cmDefault ? Entry.DefaultAction : Code, ToRight, RightToLeft);
    // An entry that leaves the list stays out of the run for good.
    if (LeavesList) Entry.DefaultAction = cmNot;
    // The user decided this row here, as an answer to a question would: no
    // later question of the run asks about it again, and its explanation
    // says the action was chosen. A conflict left open stays a question.
    if (Code != cmDefault && !LeavesList && Entry.Action != cmConflict && Entry.Action != cmUndetermined)
      RecordFileQuestionAnswer(Entry);
    // A deletion the rules kept that the user now carries (or the other way
    // round) leaves or joins the count of deletions not carried.
    if (const bool IsKept = IsIgnoredDeletion(Entry); IsKept != WasKept) {
      int32_t& Kept = Entry.ExistsLeft() ? PreviewTotals.KeptLeft : PreviewTotals.KeptRight;
      Kept = std::max(0, Kept + (IsKept ? 1 : -1));
      UpdatePreviewStatistics();
    }
    if (!NoRecount) CountPreviewEntry(Entry, LeavesList, +1);
  }
  if (!Entry.LeftIsFolder() || !CompareList || At >= CompareList->size()) return;
  // Everything inside the folder follows it in the list. A folder that
  // matches the mask hands the change to its whole content; one that does
  // not passes the test on to its direct children.
  TCompareList& List = *CompareList;
  const WideString Folder = EntryPath(Entry);
  const bool Tests = Mask != nullptr && !Matches;
  for (size_t I = At + 1; I < List.size(); ++I) {
    TFileListEntry& Inner = *List[I];
    if (!IsSameOrSubPathW(Inner.GetFolder(), Folder, false)) break;
    if (Tests) {
      if (Inner.FolderLevel == Entry.FolderLevel + 1)
        ChangePreviewEntry(I, Inner, Code, LeavesList, NoRecount, Mask, ExtensionMode);
      continue;
    }
    ChangePreviewEntry(I, Inner, Code, LeavesList, NoRecount, nullptr, ExtensionMode);
    // A folder inside has handed the change to its own content already.
    if (Inner.LeftIsFolder()) {
      const WideString Own = EntryPath(Inner);
      while (I + 1 < List.size() && IsSameOrSubPathW(List[I + 1]->GetFolder(), Own, false)) ++I;
    }
  }
}

void tProfile::StorePreviewExclusion(const WideString& Mask, TPreviewExclusion Kind) {
  if (Mask.empty() || Name.empty()) return;
  // The stored profile, not this run's object: base folders changed for
  // this run only stay out of the stored profile.
  tProfile Stored(nullptr, Name);
  if (!Stored.ReadFromReg(false)) return;
  WideString Masks = Stored.ExcludeFileMasks;
  WideString Entry = Mask;
  if (Kind != TPreviewExclusion::Folder) {
    if (MatchesMaskList(u"A" + Mask, u"A", Masks, WideString())) return;  // covered already
    if (Kind == TPreviewExclusion::Extension) Entry = u"*" + Mask;
  }
  while (!Masks.empty() && (Masks.back() == u'\r' || Masks.back() == u'\n')) Masks.pop_back();
  const bool None = Masks.empty() || Masks == u"(none)" || Masks == u"(keine)";
  Masks = None ? Entry : Masks + (Kind == TPreviewExclusion::Folder ? WideString(u"\r\n") : WideString(u";")) + Entry;
  Stored.ExcludeFileMasks = Masks;
  Stored.SaveToReg();
  ExcludeFileMasks = Masks;
}

bool MatchesPreviewRemovalMask(const TFileListEntry& Entry, const WideString& Mask, bool ExtensionMode) {
  const WideString Name = Entry.GetFileName(false);
  if (ExtensionMode) {
    if (Entry.LeftIsFolder() || Entry.RightIsFolder()) return false;
    const size_t Dot = Name.rfind(u'.');
    return Dot != WideString::npos && CompareTextZW(Name.substr(Dot).c_str(), Mask.c_str()) == 0;
  }
  return MatchesMaskList(Name, NormalizePathW(EntryPath(Entry)), Mask, WideString());
}

// ---- The display filters ---------------------------------------------------------


bool tProfile::OnlyMovedFilesChosen() {
  const int32_t I = GroupItem(PreviewWindow, TPreviewGroup::rgMovedFiles);
  return I >= 0 ? I == 1 : false;
}

bool tProfile::AdjustMovedFilesOnLeft() {
  const int32_t I = GroupItem(PreviewWindow, TPreviewGroup::rgAdjustMovedFiles);
  return I >= 0 ? I == 0 : MovedFileAction == TMVActions::mvaAdjustOnLeft;
}

bool tProfile::ShowLeftToRight() {
  const int32_t I = GroupItem(PreviewWindow, TPreviewGroup::rgState);
  return I >= 0 ? I < 3 && !ShowOnlyFilesToDelete() && !ShowOnlyMovedFiles() : LeftToRight;
}

bool tProfile::ShowRightToLeft() {
  const int32_t I = GroupItem(PreviewWindow, TPreviewGroup::rgState);
  return I >= 0 ? (I == 0 || I == 1 || I == 3) && !ShowOnlyFilesToDelete() && !ShowOnlyMovedFiles() : RightToLeft;
}

bool tProfile::ShowMovedFiles() {
  const int32_t I = GroupItem(PreviewWindow, TPreviewGroup::rgMovedFiles);
  return I >= 0 ? (I == 0 || I == 1) && !ShowOnlyFilesToDelete() : true;
}

bool tProfile::ShowOnlyMovedFiles() {
  const int32_t I = GroupItem(PreviewWindow, TPreviewGroup::rgMovedFiles);
  return I >= 0 ? I == 1 && !ShowOnlyFilesToDelete() && !ShowOnlyUnaffected() : false;
}

bool tProfile::ShowUnaffectedFiles() {
  const int32_t I = GroupItem(PreviewWindow, TPreviewGroup::rgState);
  return I >= 0 ? (I == 0 || I == 4) && !ShowOnlyFilesToDelete() && !ShowOnlyMovedFiles() : false;
}

bool tProfile::ShowOnlyBothSides() { return GroupItem(PreviewWindow, TPreviewGroup::rgExistence) == 2; }

bool tProfile::ShowOnlyOneSide() { return GroupItem(PreviewWindow, TPreviewGroup::rgExistence) == 1; }

bool tProfile::ShowFilesToDelete() {
  const int32_t I = GroupItem(PreviewWindow, TPreviewGroup::rgFilesToDelete);
  return I >= 0 ? !(I == 2 && !RealTimeDetailsOnly) : true;
}

bool tProfile::ShowOnlyFilesToDelete() {
  const int32_t I = GroupItem(PreviewWindow, TPreviewGroup::rgFilesToDelete);
  return I >= 0 ? I == 1 && !ShowOnlyUnaffected() : false;
}

bool tProfile::ShowOnlyUnaffected() { return GroupItem(PreviewWindow, TPreviewGroup::rgState) == 4; }

// ---- The conflict prompt ---------------------------------------------------------

bool tProfile::AskConflictDirection(const std::vector<WideString>& Paths, bool& CopyToRight, bool& CopyToLeft) {
  CopyToRight = CopyToLeft = false;
  if (!InMainThread() || hostForm_ == nullptr || Paths.empty()) return false;
  return hostForm_->AskConflictDirection(Paths, CopyToRight, CopyToLeft);
}
