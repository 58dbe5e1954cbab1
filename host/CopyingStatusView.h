// The host's windows as the profile object drives them, without Qt: the
// progress window (TFCopyingStatus), the results window (TFCopyingResult)
// and the preview window (TFSyncStatus) by their controls' names. The GUI
// implements them; tests implement them with plain values.
// Main thread only, except CancelFlag, which any thread may read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filesystem/SyncCopyMode.h"
#include "platform/WideString.h"

class TFileListEntry;

class TNxProgressBar;

// The controls of the progress window that the notifications reach.
enum class TStatusControl : uint8_t {
  lbCopying,
  lbFileNumber,
  pbFileNumber,
  Label2,
  Label3,
  lbFromDir,
  lbToDir,
  pbBytes,
  lbBytes,
  lbTotalBytes,
  pbTotalBytes,
  lbTime,
  cbSpeedLimit,
  btCancel,
  btRunAsRoot,
  lbErrors,
  pbCopyingZIPPackage,
  lbCopyingZIPPackage,
  GroupBox1,
  Memo1,
};

class TCopyingStatusView {
 public:
  virtual ~TCopyingStatusView() = default;
  virtual void SetText(TStatusControl Control, const WideString& Text) = 0;
  virtual WideString Text(TStatusControl Control) const = 0;
  virtual void SetVisible(TStatusControl Control, bool Visible) = 0;
  virtual bool IsVisible(TStatusControl Control) const = 0;
  virtual void SetEnabled(TStatusControl Control, bool Enabled) = 0;
  // Bars (pb...): maximum and position.
  virtual void SetBarMaximum(TStatusControl Bar, int32_t Maximum) = 0;
  virtual int32_t BarMaximum(TStatusControl Bar) const = 0;
  virtual void SetBarPosition(TStatusControl Bar, int32_t Position) = 0;
  virtual int32_t BarPosition(TStatusControl Bar) const = 0;
  // The copier grid: Rows rows of Columns cells, all empty.
  virtual void SetupCopierGrid(int32_t Rows, int32_t Columns) = 0;
  // A cell outside the grid is ignored.
  virtual void SetCopierGridCell(int32_t Row, int32_t Column, const WideString& Text) = 0;
  virtual void SetWindowHeight(int32_t Height) = 0;
  // The lines of Memo1.
  virtual void ClearMemo() = 0;
  virtual void AddMemoLine(const WideString& Line) = 0;
  // The error label: a text beginning "Errors with" is shortened to its width.
  virtual void SetErrorText(const WideString& Text) = 0;
  virtual void ShowWindow() = 0;
  // Ticks or clears a check box (cbSpeedLimit) without telling the run.
  virtual void SetChecked(TStatusControl /*Control*/, bool /*Checked*/) {}
  // -1 once the user asked to cancel (Cancel button); workers poll it.
  std::atomic<int32_t> CancelFlag{0};
  // Set by the host while the copy phase lasts: bringing the program to
  // the front shows the window again when it was hidden.
  bool KeepVisible = false;
  // -1 while the user holds the run (Pause), else 0; workers may read it.
  std::atomic<int32_t> Paused{0};
  // What the window does to its run once the user cancelled: the run
  // stops at once and its copiers are woken (set by the host; may be empty).
  std::function<void()> StopRun;
  // The user switched cbSpeedLimit while the window was visible: the run
  // obeys its limit (true) or not for the rest of the run (set by the
  // host; may be empty).
  std::function<void(bool)> SpeedLimitSwitched;
};

// The list-building progress window (TFListProgress) while a run builds
// its compared list: it stands in for the shared progress window, so its
// Cancel stops the listing. Main thread only.
class TListProgressView {
 public:
  virtual ~TListProgressView() = default;
  // The title line, the folder being read and the three counters: entries
  // found, filtered out and added to the list.
  virtual void ShowCounters(const WideString& Title, const WideString& Folder, int64_t Found, int64_t Filtered,
                            int64_t Added) = 0;
};

// The results window: its per-kind labels, lbLastError and RichEdit1.
// What the results window's outcome line, error line and View Log button
// are made from: the finished run as the host profile describes it.
struct TResultOutcome {
  bool Canceled = false;           // the run's cancel flag
  bool Failed = false;             // the run's failed flag
  bool CountsAsCancelled = false;  // the run, asked again at its end, counts as cancelled
  WideString ResultText;           // the run's one-line result
  bool Verifying = false;          // files were tested (a verifying run)
  int32_t Errors = 0;              // files with errors
  WideString LastStatus;           // the run's last status message
  bool ZipCreateFailed = false;
  bool ZipCopyFailed = false;
  std::string LogFile;  // the run's log file; empty: none to view
  // What a two-way run did besides copying that its user must know: the
  // deletions the profile's rule left uncarried, where each version a
  // conflict replaced went, copies declined when asked. One line each.
  std::vector<WideString> Notes;
};

class TCopyingResultView {
 public:
  virtual ~TCopyingResultView() = default;
  // The finished run the next ShowModal describes.
  virtual void SetOutcome(const TResultOutcome& Outcome) = 0;
  // Label by its name (lbAddedL, lbMoved, Label1, lbLastError, ...);
  // an unknown name is ignored.
  virtual void SetLabel(const std::string& Name, const WideString& Text) = 0;
  virtual void SetLabelVisible(const std::string& Name, bool Visible) = 0;
  virtual void ClearRichEdit() = 0;
  virtual void AddRichEditLine(const WideString& Line) = 0;
  // How many ZIP packages sent by the run still wait at the destination to
  // be unpacked; asked when the window is shown and every second while
  // some remain. Empty: the run sent none.
  virtual void SetPendingPackageCounter(std::function<int32_t()> Count) = 0;
  // The run's notification e-mail leaves after a 3-second countdown that
  // the window shows; Send delivers it (an exception it throws shows as the
  // last message), Canceled marks it done when the user cancels it.
  virtual void StartEmailCountdown(std::function<void()> Send, std::function<void()> Canceled) = 0;
  // The bar the window shows while the e-mail is being sent (nullptr for
  // none).
  virtual TNxProgressBar* EmailProgressBar() { return nullptr; }
  // Shows the window modally; returns when the user closed it.
  virtual void ShowModal() = 0;
};

// The preview window: its radio groups, the tree of planned actions, the
// statistics labels and Start, Cancel and the menu button.
enum class TPreviewGroup : uint8_t { rgState, rgExistence, rgMovedFiles, rgFilesToDelete, rgAdjustMovedFiles };
enum class TPreviewButton : uint8_t { btStart, btCancel, btMenu };

// One row of the preview tree as the host hands it over.
struct TPreviewRow {
  int32_t Index = 0;       // the preview row number the engine gave it
  WideString Name;         // the entry's relative path
  bool Folder = false;
  // The compared entry the row shows (owned by the run's list).
  TFileListEntry* Entry = nullptr;
};

// What the preview's filter defaults and captions depend on.
struct TPreviewProfile {
  WideString Name;
  // The base folders as shown (without credentials).
  WideString LeftPath, RightPath;
  bool LeftToRight = false, RightToLeft = false;
  // Deletions by Exact Mirror or the Lodestate mode: "Files To Delete"
  // applies.
  bool ExactMirrorDeletes = false, UseLodestate = false;
  // Moved files are adjusted on the left by default.
  bool AdjustOnLeft = false;
  // Times are shown without seconds.
  bool IgnoreSeconds = false;
};

// What the preview asks the profile to exclude from now on.
enum class TPreviewExclusion : uint8_t { Mask, Extension, Folder };

// Whether a removal from the preview takes Entry: in extension mode Mask is
// one extension with its "." (letter case ignored; never a folder), else a
// mask list matched against the entry's name and its path below the base
// folder.
bool MatchesPreviewRemovalMask(const TFileListEntry& Entry, const WideString& Mask, bool ExtensionMode);

class TPreviewView {
 public:
  // A tree node; the view owns it. nullptr is no node.
  using TNode = void*;
  virtual ~TPreviewView() = default;
  virtual int32_t GroupIndex(TPreviewGroup Group) const = 0;
  virtual void SetGroupIndex(TPreviewGroup Group, int32_t Index) = 0;
  // Filling: the tree hidden and emptied (RowCount: the highest preview
  // position); EndTreeFill shows it again, fully expanded when Expand.
  virtual void BeginTreeFill(int32_t RowCount) = 0;
  virtual void EndTreeFill(bool Expand) = 0;
  virtual void ClearTree() = 0;
  // A node under Parent (top level without one).
  virtual TNode AddNode(TNode Parent, const TPreviewRow& Row) = 0;
  // Deletes Node with its children.
  virtual void DeleteNode(TNode Node) = 0;
  virtual bool HasChildren(TNode Node) const = 0;
  virtual bool IsTopLevel(TNode Node) const = 0;
  // The row's Name as it was added.
  virtual WideString NodeName(TNode Node) const = 0;
  // The entry a node shows, its child nodes and the I-th of them.
  virtual TFileListEntry* NodeEntry(TNode Node) const = 0;
  virtual int32_t ChildCount(TNode Node) const = 0;
  virtual TNode Child(TNode Node, int32_t I) const = 0;
  // Statistics labels by name (lbLeftToRight, lbMoveL, lbTotalFilesShown ...).
  virtual void SetLabel(const std::string& Name, const WideString& Text) = 0;
  virtual WideString Label(const std::string& Name) const = 0;
  virtual void SetButtonEnabled(TPreviewButton Button, bool Enabled) = 0;
  virtual void SetEnabled(bool Enabled) = 0;
  virtual WideString Caption() const = 0;
  virtual void SetCaption(const WideString& Caption) = 0;
  // Shown without waiting (Show) or hidden.
  virtual void SetShown(bool Show) = 0;
  virtual bool IsShown() const = 0;
  virtual int32_t ShowModal() = 0;
  // The window's result: 0 none yet, 1 start, 2 cancel.
  virtual int32_t Result() const = 0;
  virtual void SetResult(int32_t Result) = 0;
  // Right after the window was made: its caption, base folders and the
  // filter defaults of the profile.
  virtual void PrepareForProfile(const TPreviewProfile& /*Profile*/) {}
  // The user changed a filter: the host recomputes the plan's rows and
  // fills the tree again (set by the host; may be empty).
  std::function<void()> Refill;
  // The user changed a row's planned action: the host changes the entry
  // (and, for a folder, everything inside it) and keeps the counters in
  // step (set by the host; may be empty: the menu then changes nothing).
  // With a Mask only what matches it changes (MatchesPreviewRemovalMask).
  std::function<void(TFileListEntry& Entry, TCopyMode Code, bool LeavesList, bool NoRecount, const WideString* Mask,
                     bool ExtensionMode)>
      ChangeAction;
  // The Action cell's text of an entry's current action.
  std::function<WideString(const TFileListEntry& Entry)> ActionText;
  // A file row's hint: why its planned copy waits for a confirmation in the
  // run (empty: it does not; then the row's hint is its name).
  std::function<WideString(const TFileListEntry& Entry)> RowHint;
  // The user chose to store an exclusion in the profile (set by the host;
  // may be empty).
  std::function<void(const WideString& Mask, TPreviewExclusion Kind)> StoreExclusion;
  // The summary labels after rows left the list.
  std::function<void()> StatisticsChanged;
  // The paths of the items a filter (not a mask) left out of the run, at
  // most 100 and then "etc." (set by the host; may be empty: none).
  std::function<std::vector<WideString>()> FilteredItems;
  // A folder node filled only in part (one placeholder child) is about to
  // be expanded: the host adds the rest of its shown content.
  std::function<void(TNode Folder)> ExpandFolder;
  // Immediate commands (set by the host; may be empty: the commands then
  // do nothing). DeleteEntryNow deletes the entry's file on one side the way
  // the run deletes; true when it is gone and the plan follows. RenameEntryNow
  // renames the entry's files on the sides given to NewName, never over an
  // existing file: the number renamed, RemoteMet for a remote side skipped,
  // Error for a failure. EntryPath: the entry's file (or, FolderOnly, the
  // folder that holds it) on one side.
  std::function<bool(TFileListEntry& Entry, bool RightSide)> DeleteEntryNow;
  std::function<int32_t(TFileListEntry& Entry, bool Left, bool Right, const WideString& NewName, bool& RemoteMet,
                        WideString& Error)>
      RenameEntryNow;
  std::function<WideString(const TFileListEntry& Entry, bool RightSide, bool FolderOnly)> EntryPath;
  // A remote file fetched for viewing: Path (the entry's remote path)
  // becomes the local copy; false when the fetch fails.
  std::function<bool(const TFileListEntry& Entry, bool RightSide, WideString& Path)> FetchForViewing;
  // Edit Paths: a side's base folder as the user edits it, and the change.
  std::function<WideString(bool RightSide)> BasePath;
  std::function<void(bool RightSide, const WideString& NewPath)> ChangeBasePath;
};
