// The host profile class tProfile: the profile object the programs make for
// every use, filling in the engine's host operations (log folder and log
// header, logging answers, run-window markers, questions); plus the host's
// reporting routines (HandleRunException, LogAndShowMessage) and the
// message pump of the windows (AppProcessMessages). No window is touched
// here: window work goes through tSyncMainFormBase, which the GUI fills in.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxGlobal.h"
#include "foundation/UserIO.h"
#include "host/CopyingStatusView.h"
#include "host/SchedulerNotice.h"
#include "host/notify/EmailOptions.h"
#include "platform/WideString.h"

// The main window as the profile object sees it: the program's log settings
// and identity, and the window operations a run asks for. The GUI derives
// its main window from it; without windows (tests, headless runs) this base
// serves, and its window operations do nothing. Main thread only, except the
// plain values, which are set before runs start.
class tSyncMainFormBase : public TPrepHost {
 public:
  virtual ~tSyncMainFormBase() = default;

  // ---- Log settings (the program settings' log page and the command line)
  // A log folder given on the command line; empty when none.
  WideString LogPathOverride;
  // The configured log folder; GetLogFolder may change it.
  WideString LogFolder;
  // The log option value: the low four bits choose how logs are named and
  // switch logging on; bits 4, 5 and 13 are further log switches.
  int32_t LogOptions = 0;
  // Run logs kept per profile (the oldest beyond it go after each run);
  // below 0 keeps them all.
  int32_t KeepMaxLogs = 50;
  // The program's identity for the log header.
  std::string ProgramTitle = "Corvelle File Synchronizer";
  std::string VersionText;
  int32_t BuildNumber = 0;

  // ---- Window operations (no-ops without windows)
  // The program options dialog shows Folder as its log folder (edLogPath).
  virtual void ShowLogFolderInOptions(const WideString& /*Folder*/) {}
  // Frees the program's results window and clears its reference.
  virtual void CloseResultsWindow() {}
  // The main window's marker that a profile is running from it.
  virtual void SetProfileRunning(bool /*Running*/) {}
  // The application's Quit command (nested: each Disable needs an Enable).
  virtual void DisableQuit() {}
  virtual void EnableQuit() {}
  // A yes/no question through the window's scheduler (its timer paused);
  // headless: the question's default answer through the user interface.
  virtual TUserAnswer AskSchedulerQuestion(const WideString& Question);
  // The program and its main window are visible to the user.
  virtual bool IsVisible() const { return false; }
  // The configuration must not be written (read-only settings file, or
  // editing locked by the program password).
  virtual bool ConfigIsReadOnly() const { return false; }
  // EnumProfiles' default callback: one stored profile, its decoded name
  // and option string, with the caller's Params.
  virtual void LoadOptions(const WideString& /*Name*/, const std::string& /*OptionString*/, void* /*Params*/) {}

  // ---- Profile enumeration (EnumProfiles)
  // A callback changed stored option strings: EnumProfiles writes the
  // settings file afterwards.
  bool OptionsRewritten = false;
  // The window shall close as soon as possible.
  bool CloseAppNow = false;

  // ---- Start switches of the program
  bool PeerSwitch = false;          // "/P": runs one profile for a peer
  bool ThreadRunner = false;        // "/T": a thread-runner instance
  bool RunSwitch = false;           // "/RUN="

  // ---- E-mail: the program's options (EmailOptions of section Main) and
  //      what the e-mail module asks of the window
  int64_t EmailOptions = 2;
  TEmailOptionFields Email = DecodeEmailOptions(2);
  // The process was started by the scheduler to run profiles (the main
  // program never sets it).
  bool SchedulerStartedProcess = false;
  // Several profiles are being run in one batch.
  bool BatchRun = false;
  // The number of profiles named on the command line.
  virtual int32_t CommandLineProfileCount() const { return 0; }
  // The window's scheduler object: whether it exists and runs, and its
  // table of scheduled profiles.
  struct TScheduledProfile {
    double NextRun = 0;
    WideString Name;
  };
  virtual bool SchedulerExists() const { return false; }
  virtual bool SchedulerRunning() const { return false; }
  virtual std::vector<TScheduledProfile> ScheduledProfiles() const { return {}; }
  // The error line of the copying-result window (main thread; "" when the
  // window does not exist).
  virtual WideString CopyingResultErrorText() const { return {}; }

  // ---- The run's windows (main thread; none without windows)
  // A new progress window, hidden.
  virtual std::unique_ptr<TCopyingStatusView> CreateCopyingStatusView() { return nullptr; }
  // The program's results window, created on first use.
  virtual TCopyingResultView* GetCopyingResultForm() { return nullptr; }
  // The results window when it exists (not created).
  virtual TCopyingResultView* ExistingCopyingResultForm() { return nullptr; }
  // The program runs as root (lbRunningAsRoot visible).
  virtual bool RunningAsRoot() const { return false; }
  // Brings the program and its windows to the front.
  virtual void BringProgramToFront() {}
  // An information box with the program's title as caption.
  virtual void ShowInformation(const WideString& Text);
  // The choice dialog: Caption, the Lines as its text, two buttons; 1 or 2
  // for the button chosen, 0 when closed otherwise (headless: 0).
  // The "Verification Results" window with Lines, modal, an OK button
  // only (main thread; headless nothing).
  virtual void ShowVerificationReport(const std::vector<std::string>& /*Lines*/) {}
  virtual int32_t AskTwoChoices(const WideString& /*Caption*/, const std::vector<WideString>& /*Lines*/,
                                const WideString& /*First*/, const WideString& /*Second*/) {
    return 0;
  }
  // The list-building progress window for Run's listing, shown (none
  // without windows); Run is told of its Cancel.
  virtual std::unique_ptr<TListProgressView> CreateListProgressView(tSyncProfileRun& /*Run*/) { return nullptr; }
  // A new preview window, hidden (none without windows).
  virtual std::unique_ptr<TPreviewView> CreatePreviewView() { return nullptr; }
  // The scheduler already carries out the profile Name (and the user was
  // told so); false without a scheduler.
  virtual bool SchedulerExecutesProfile(const WideString& /*Name*/) { return false; }
  // A finished run of Name asks for the computer's shut-down (any thread).
  virtual void ShutDownRequestedAfterRun(const WideString& /*Name*/) {}
  // A notification for the user at the end of a run (any thread); the main
  // program makes none.
  virtual void ShowUserNotification(const WideString& /*ProfileName*/, const WideString& /*Title*/,
                                    const WideString& /*Text*/) {}
  // The end of a run of ProfileName that left Paths (relative, "/a/b.txt")
  // changed on both sides and unresolved; none: the profile has none now
  // (any thread). The main program shows them in its windows already.
  virtual void ReportUnresolvedConflicts(const WideString& /*ProfileName*/, const std::vector<WideString>& /*Paths*/) {}
  // The conflict prompt for files changed on both sides: true when the
  // user chose a direction (CopyToRight or CopyToLeft set), false when
  // postponed or without windows.
  virtual bool AskConflictDirection(const std::vector<WideString>& /*Paths*/, bool& /*CopyToRight*/,
                                    bool& /*CopyToLeft*/) {
    return false;
  }
};

// The program-wide 8-bit log folder text that GetLogFolder keeps up to date
// (read by the logs outside a run). Any thread may call these.
std::string ProgramLogFolder();
void SetProgramLogFolder(const std::string& Folder);
// The host name and the computer name the log header prints; empty at start,
// filled by the first header (HOSTNAME, else the system's host name).
WideString HeaderHostName();
WideString HeaderComputerName();
// Fills both names when they are still empty and returns the computer name.
WideString LearnComputerName();
void ResetHeaderNames();

// The host profile class. Used by one thread at a time: the main thread for
// editing and attended runs, or the run thread that made it.
class tProfile : public tSyncProfileRun {
 public:
  // Host may be null (a profile only read or written). Checkpoints
  // "tProfCr0", "tProfCr1", "tProfCrX". A failure in the engine's
  // constructor reaches the caller unchanged, with nothing left behind.
  explicit tProfile(tSyncMainFormBase* Host);
  // The same with Name := ProfileName; writes no checkpoints of its own.
  tProfile(tSyncMainFormBase* Host, const WideString& ProfileName);
  // On the main thread, a profile that wrote into the results window closes
  // it; another thread never touches it.
  ~tProfile() override;

  tSyncMainFormBase* HostForm() const { return hostForm_; }
  // Another profile object with the same host (none stays none).
  std::unique_ptr<tProfile> NewProfileObject() const;
  std::unique_ptr<tSyncProfileRun> NewProfileObjectForResume() override { return NewProfileObject(); }
  // True only on the main thread.
  static bool InMainThread() { return IsMainThread(); }

  // ---- Log folder and header
  // Writes the header lines into the calling thread's run log (when open):
  // "<title> v<version>, build <n>", "", "Running on : <computer>", "".
  void WriteLogHeader() override;
  // Makes the default log folder (GetUserLogFolder(): $XDG_STATE_HOME/
  // CorvelleSynchronizer/Logs) the configured one, creating it;
  // true when it changed. Never with a command-line log folder or while
  // Main/LockLogFolder is set; false, nothing changed, when the folder cannot
  // be made. Store errors pass on.
  bool GetLogFolder() override;
  // KeepsProfileSettings: the host keeps profiles in the settings store.
  bool CanSaveProfile() override { return true; }
  // The low four bits of the log option value are not all zero.
  bool LoggingEnabled() override;
  // LogFolderText: the command-line folder when set, else the configured.
  WideString GetLogTarget() override;
  // LogOptions: the option value; 0 with a command-line folder.
  int32_t GetLoggingOptions() override;

  // The program's memory setting in KB: the runs' memory budget; a
  // quotient beyond 32 bits raises std::range_error. The copier's transfer
  // buffer keeps the engine's own limit: a buffer as large as the whole
  // budget for every copier could exhaust the memory it is meant to bound.
  int32_t MemoryLimitKB() const;

  // ---- Host operations of a run
  void SetHostRunningMarker(bool Running) override;
  // The conflicts the run left for the user, as a notification "Completed
  // At <time>" listing their paths (none without such conflicts).
  void HostRunSummaryWritten() override;
  void HostShutDownRequested() override {
    if (hostForm_ != nullptr) hostForm_->ShutDownRequestedAfterRun(Name);
  }
  void HostDisableQuit() override;
  void HostEnableQuit() override;
  int32_t AskDangerousExactMirror(const WideString& Question) override;
  void ReportRunMessage(const WideString& Message, bool ShowBox, bool WriteLog) override;
  bool AppVisible() override { return hostForm_ != nullptr && hostForm_->IsVisible(); }
  bool PeerProcessSwitch() override { return hostForm_ != nullptr && hostForm_->PeerSwitch; }
  bool ThreadRunnerMode() override { return hostForm_ != nullptr && hostForm_->ThreadRunner; }
  bool StartedWithRunSwitch() override { return hostForm_ != nullptr && hostForm_->RunSwitch; }
  bool ConfigurationReadOnly() override { return hostForm_ != nullptr && hostForm_->ConfigIsReadOnly(); }

  // ---- E-mail through the process's e-mail module (FSyncEmail)
  // The window's EmailOptions; 0 (e-mail off) without a window.
  int64_t EmailOptionBits() override;
  void LoadEmailSettings() override;
  void DeliverRunNotification(tProfileRunInfo& Info, tProfileSummaryInfo& Summary, TNxProgressBar* Bar) override;
  bool DigestHasEntries() override;
  void DescribeEmailNotification(TTextLog& Log) override;

  // ---- Host fields
  // The preview tree's folder node per depth (100 empty entries at first;
  // kSkippedPreviewLevel marks a level whose folder was not added).
  std::vector<TPreviewView::TNode> PreviewNodesByDepth;
  int32_t PreviewMaxDepth = 0;
  int32_t LastPreviewIndex = 0;
  bool PreviewTreeExpanded = false;
  int64_t LastOverallBytes = 0;
  int64_t OverallBytesPerStep = 0;
  // GetTickCount64 when the copy phase's window was set up: the shown speed
  // counts the phase's bytes from then.
  int64_t OverallSinceTick = 0;
  WideString LastPeerProgressText;
  double LastPeerProgressTime = 0;
  // This object put messages or a summary into the results window.
  bool RunMessagesAdded = false;

  // ---- Progress notifications (TarvProfile_progress.cpp). Window work
  //      happens on the main thread; the file and overall progress of
  //      copier threads is handed to it queued, at most every 100 ms.
  // The progress window of the current copy phase (owned).
  std::unique_ptr<TCopyingStatusView> ProgressWindow;
  // A run on the scheduler program's main thread tells the clients of its
  // main pipe how it progresses (a run thread or a profile process does
  // not): an operation at most every 10 s unless forced, the overall bytes
  // when their line changes, each preparation step (which leaves the
  // 10-s clock alone: Stamp false). True when it was sent.
  bool SendPipeProgress(const TSchedulerProgressNotice& Notice, bool Throttled, bool Force, bool Stamp = true);
  // A status text for the clients (tsaProgressText), throttled or not.
  void SendPipeText(const WideString& Text, bool Throttled);
  // The scheduler program forwards every status text of a remote side: to
  // its main pipe's clients (tsaProgressText) unless a run thread runs the
  // profile, and over the message channels (mcProgress, also an empty
  // text) for a run thread or a "/P" process, which also makes it the
  // profile's status text. No throttling. The main program does neither.
  void ForwardRemoteStatus(const WideString& Text) override;
  // The same for the progress texts of a transfer, which leave the
  // profile's status text as it was.
  void ForwardRemoteWork(const WideString& Text) override;
  TDateTime LastPipeNotice = 0;
  std::string LastPipeProgressLine;
  void NotifyOperation(const WideString& Text) override { NotifyOperationEx(Text, false, false, true, false); }
  void NotifyOperationEx(const WideString& Text, bool HideCounters, bool StartHideTimer, bool SendToPeers,
                         bool Force) override;
  void NotifyDetailText(const WideString& Text) override;
  void NotifyOverallProgress(tSyncResults& Results, int64_t Bytes) override;
  // A pass found entries it could not open: with a progress window, waits
  // about 3 s showing the wait (and telling the scheduler program's pipe
  // clients) and answers true to try again; false once the profile's wait
  // time since StartTime has passed, on cancel, or without a window.
  bool NotifyWaiting(TDateTime& StartTime, tSyncResults& Items) override;
  // The wait between two tries; tests shorten it.
  int32_t WaitStepMs = 100;
  void NotifyUpdateFileCopyingProgress(int64_t Position, int64_t Total) override;
  void NotifyInitProgressForFile(bool ShowBar, bool ProcessMessages, int64_t Total, void* FileObject,
                                 int32_t ResumedAt) override;
  void NotifyCopierStatus(int32_t Row, int32_t Column, const WideString& Text) override;
  void NotifyMoving(const WideString& Name) override;
  void NotifyDeleting(bool Show, const WideString& Folder, const WideString& Name) override;
  void NotifySourceAndDestination(const WideString& Source, const WideString& Dest) override;
  void ShowStatusLine(const WideString& Name, const WideString& FullName) override;
  void NotifyFileNumber(int64_t Number) override;
  void SetFileProgressPosition(int64_t Position) override;
  void NotifyLastMessage(const WideString& Text) override;
  void AddRunMessage(const WideString& Text) override;
  void AddRunMessageEx(const WideString& Text, uint8_t Kind, int64_t Code) override;
  TElWideStrings* ResetProgressWindow() override;
  void ReleaseMessageList(TElWideStrings* List) override;
  void CancelProgress() override;
  void DisableCancelButton() override;
  void SetupCopyingStatusWindow() override;
  void SetupCopierGrid(int32_t Rows, int32_t Columns) override;
  void CloseProgressWindow();
  bool ProgressWindowAllowed() override;
  void NotifyPreparationStep(int32_t Step, int32_t StepCount, int64_t Count, const WideString& Text, bool F1,
                             bool F2, bool F3) override;
  // The list-building progress window while the list is built (main thread
  // of a visible program only); NotifyPreparationStep fills its counters.
  std::unique_ptr<TListProgressView> ListProgressWindow;
  void BeginListProgress() override;
  void EndListProgress() override;
  // The text NotifyPreparationStep forwards for these arguments.
  static WideString PreparationStepText(int32_t Step, int32_t StepCount, int64_t Count, const WideString& Text);
  // Runs the progress values queued by workers (main thread).
  void DeliverQueuedProgressPublic();
  // ---- Configuration summary
  // The lines of the profile's configuration summary: name, base folders
  // (without logins), direction, folder selections, then its changed
  // settings as a list, as XML and as one command line beginning with
  // ProgramName and " ADD ", and the help lines (the last one names
  // WebSite unless it is empty). Passwords never appear. Throws what the
  // volume-name rule or the selection throws.
  std::vector<WideString> ConfigurationSummaryLines(const std::string& ProgramName, const std::string& WebSite);

  // ---- Results
  void ShowResults(tSyncResults* Results) override;
  // The end-of-run message for peer processes (SyncThreads.cpp).
  void SendEndMessage(const WideString& Text) override;
  // tsaWaitState with Text to the scheduler program's pipe clients.
  void NotifyWaitState(const WideString& Text) override;
  // Through the host window, on the main thread only.
  void ShowVerificationReport(const std::vector<std::string>& Lines) override {
    if (hostForm_ != nullptr && InMainThread()) hostForm_->ShowVerificationReport(Lines);
  }

  // ---- The preview (TarvProfile_preview.cpp). Main thread with a preview
  //      window; elsewhere nothing happens and the filters answer as a run
  //      without windows.
  std::unique_ptr<TPreviewView> PreviewWindow;
  TPreviewView::TNode LastPreviewNode = nullptr;
  void CreatePreviewWindow() override;
  // Show: hidden (Show false), waited for (Modal) or shown beside the run.
  void ShowPreview(bool Show, bool Modal) override;
  // 1 start, 2 cancel (also for a window closed without a choice), 0 not
  // decided yet (after a short wait, so that waiting callers do not spin).
  // Without a window: 1.
  int32_t PreviewResult() override;
  void DisablePreviewButtons() override;
  void ClosePreview() override;
  // Deletes the oldest run logs of this profile beyond the window's number
  // to keep (any thread; only when this run writes a log).
  void PruneRunLogs();
  // Adds the entry's node below the folder added last at the depth above;
  // the same Index twice in a row replaces the node. Collapsed trees get
  // top-level entries and one child per top-level folder.
  void AddPreviewTreeItem(int32_t Index, TFileListEntry& Entry, bool F1, bool F2) override;
  // Fills the tree again from the compared list (collapsed from 10000
  // entries or with Main/PreviewTreeCollapsed).
  void ApplyPreviewTreeCollapsed() override;
  void UpdatePreviewStatistics();
  // A folder node of a tree filled in part opens: its placeholder child
  // makes way for every shown entry whose nearest shown folder is the
  // node's, each folder among them with one placeholder child of its own.
  void ExpandPreviewFolder(TPreviewView::TNode Folder);
  // The nearest folder above Entry that the preview lists (nullptr: none).
  TFileListEntry* NearestShownAncestor(const TFileListEntry& Entry);
  static TPreviewRow PreviewRowOf(int32_t Index, TFileListEntry& Entry);
  // The preview's immediate commands (TPreviewView::DeleteEntryNow, RenameEntryNow
  // and EntryPath): the right side's file is its stored name.
  bool DeletePreviewEntryNow(TFileListEntry& Entry, bool RightSide);
  int32_t RenamePreviewEntryNow(TFileListEntry& Entry, bool Left, bool Right, const WideString& NewName,
                                bool& RemoteMet, WideString& Error);
  WideString PreviewEntryPath(const TFileListEntry& Entry, bool RightSide, bool FolderOnly) const;
  // Edit Paths: a side's base folder without credentials, and the change of
  // it for this run (credentials kept, every entry moved to the new base,
  // the side's traverser made anew when it changes between local and
  // remote). The stored profile keeps its folders.
  WideString PreviewBasePath(bool RightSide) const;
  // A remote file of the preview fetched for viewing into this preview's
  // private folder (Path becomes the local copy); false when that fails.
  // The folder goes when the preview closes.
  bool FetchPreviewEntryForViewing(const TFileListEntry& Entry, bool RightSide, WideString& Path);
  void RemovePreviewViewFolder();
  WideString PreviewViewFolder;
  void ChangePreviewBasePath(bool RightSide, const WideString& NewPath);
  // Entry no longer stands for its file on that side: out of the counters,
  // without remark, cmNot.
  void DropPreviewSide(TFileListEntry& Entry, bool RightSide);
  // Keeps the plan's counters right while the user changes it in the
  // preview: Delta +1 counts Entry with its current action, -1 takes it
  // out (LeavesList: it leaves the preview for good). Each entry counts at
  // most once; folders never count; byte totals are 64-bit, an unknown
  // total (-1) stays unknown and an overflow leaves a total as it stood.
  // The summary labels follow.
  void CountPreviewEntry(TFileListEntry& Entry, bool LeavesList, int32_t Delta);
  // The user changed Entry's planned action in the preview to Code
  // (cmDefault: its default action). An action the entry cannot take (a
  // copy from a side where it does not exist, a deletion the profile's
  // directions do not allow) becomes cmUndetermined; a conflict's reason is
  // dropped and its default becomes cmConflict. A left folder hands the
  // change to everything inside it. LeavesList: the entries leave the
  // preview (Remove From List); NoRecount: they are not counted again.
  // With a Mask only the entries that match it change (a folder that
  // matches takes its whole content along; MatchesPreviewRemovalMask).
  void SetPreviewEntryAction(TFileListEntry& Entry, TCopyMode Code, bool LeavesList, bool NoRecount,
                             const WideString* Mask = nullptr, bool ExtensionMode = false);
  // The bytes of all planned deletions as the preview counts them (an
  // entry deleted on both sides counts the mean of its sizes); -1 unknown,
  // -2 not derived yet from the preparation's side totals.
  int64_t PreviewDeleteBytes = -2;
  // Adds an exclusion chosen in the preview to the stored profile's
  // exclusion masks and saves it (this run's masks follow, so that its own
  // saving keeps them): a mask or an extension ("*" put in front) after
  // ";" unless the masks cover it already, a folder's path after CR LF.
  // Nothing else of the stored profile changes.
  void StorePreviewExclusion(const WideString& Mask, TPreviewExclusion Kind);
  // SetPreviewEntryAction for the entry at At of the compared list.
  void ChangePreviewEntry(size_t At, TFileListEntry& Entry, TCopyMode Code, bool LeavesList, bool NoRecount,
                          const WideString* Mask, bool ExtensionMode);
  bool OnlyMovedFilesChosen() override;
  bool AdjustMovedFilesOnLeft() override;
  bool ShowLeftToRight() override;
  bool ShowRightToLeft() override;
  bool ShowMovedFiles() override;
  bool ShowOnlyMovedFiles() override;
  bool ShowUnaffectedFiles() override;
  bool ShowOnlyBothSides() override;
  bool ShowOnlyOneSide() override;
  bool ShowFilesToDelete() override;
  bool ShowOnlyFilesToDelete() override;
  bool ShowOnlyUnaffected() override;

  // ---- The editor's operations: the main window's profile object fills
  //      them in (a profile without the main window has no editor)
  void ReadFromEditor(void*) override {}
  void ShowInEditor(void*) override {}
  // After folders could not be read: the list of them with "Continue" and
  // "Exclude from profile"; the second adds each path as one mask to
  // ExcludeFileMasks and stores the profile. Always goes on with the
  // run; off the main thread, unattended or without windows asks nothing.
  bool AskInaccessiblePaths() override;
  // The conflict prompt through the main window.
  bool AskConflictDirection(const std::vector<WideString>& Paths, bool& CopyToRight, bool& CopyToLeft) override;
  bool SelectionPathsAsGiven() override { return true; }
  bool ReportPreviewProgress() override { return false; }
  bool LimitPreviewRows() override { return false; }
  bool LeaveOneSidedItemsAlone() override { return false; }
  bool ProgressCanceled() override;
  // Set by CancelProfileThread (any thread): the run stops at its next
  // cancel check.
  std::atomic<bool> ThreadCancelAsked{false};
  void* ProgressSubTitleLabel() override { return nullptr; }
  std::atomic<int32_t>* CancelFlagAddress() override;

 private:
  struct TProgressRelay;
  // Gives the progress window its way to stop this run.
  void AttachStopRun();
  // The progress window's limit box: its text, the run's choice, and the
  // user's switch passed to the run. Every window of the run gets it (the
  // preparation's and the copy phase's), so that a choice made while the
  // preview waits is the one the copy phase shows and obeys.
  void AttachSpeedLimitBox();
  void AttachProgressRelay();
  void DetachProgressRelay();
  // Applies the latest file or overall progress (main thread).
  void ApplyFileProgress(int64_t Position, int64_t Total);
  void ApplyOverallProgress(int64_t Bytes, int64_t Total);
  void DeliverQueuedProgress();
  std::shared_ptr<TProgressRelay> relay_;
  // The file bar is hidden at detailsHideDue_ (when set) unless progress
  // clears it first. One timer at a time looks at the time stamp and starts
  // itself again while it lies ahead, so that the status line of every file
  // moves the time stamp instead of replacing a timer (main thread only).
  void ArmDetailsHideTimer(std::chrono::steady_clock::duration Delay);
  void StopDetailsHideTimer();
  uint64_t detailsHideTimer_ = 0;
  std::chrono::steady_clock::time_point detailsHideDue_{};
  void InitHostFields();
  tSyncMainFormBase* hostForm_ = nullptr;
};

// The depth slot of a preview level whose folder was not added.
inline TPreviewView::TNode const kSkippedPreviewLevel = reinterpret_cast<TPreviewView::TNode>(uintptr_t{2147483647});

// The file bar's text: "<done> of <total> (<pct>%)" (Total > 0).
WideString FileBarCaption(int64_t Position, int64_t Total);
// The file bar counts units of 1000 bytes: at most 2147483647.
int32_t FileBarMaximum(int64_t Total);
// The overall progress label: done capped at Total; without a total the
// done size alone, or "" for nothing done.
WideString OverallProgressCaption(int64_t Bytes, int64_t Total);
// The speed of Bytes in Milliseconds ("2.5 MB/s", "512 Bytes/s"); "" before a
// second has passed or with nothing done.
WideString SpeedCaption(int64_t Bytes, int64_t Milliseconds);

// ExcludeFileMasks with each of Paths added as one mask unless the masks
// already hold it; "(none)" and "(keine)" count as empty. A path with ";",
// CR or LF (which the mask list splits at, with no way to escape them) is
// left out and, with LeftOut, listed there.
WideString AddExclusionMasks(WideString Masks, const std::vector<WideString>& Paths,
                             std::vector<WideString>* LeftOut = nullptr);

// ---- Stored profiles

// One stored profile for EnumProfiles: its decoded name, its option string
// and the caller's Params.
using TEnumProfilesCallback =
    std::function<void(const WideString& Name, const std::string& OptionString, void* Params)>;
// Lists the keys of section "Profiles" of the calling thread's settings
// store and calls Callback (none: Window's LoadOptions) for each key that
// begins with "opt_" (exact case), with the decoded name, in text order
// with letter case ignored; a store held in memory reads its file again
// first.
// Afterwards writes the settings file when Window's OptionsRewritten is set
// (a failure of that write is caught). Keys that cannot be read: message
// "Error - no access to config file <file> - please retry."; with
// StopOnStoreError Window's CloseAppNow is set. Without a store: message
// "Error - no config file assigned.". Main thread only.
void EnumProfiles(tSyncMainFormBase* Window, void* Params, bool StopOnStoreError,
                  const TEnumProfilesCallback& Callback = nullptr);
// The decoded names of the stored profiles (keys "opt_" of section
// "Profiles"), in the store's key order; characters 5 to 204 of the decoded
// key. Store errors pass on.
std::vector<WideString> StoredProfileNames(TNxCustomINIFile& Store);

// ---- Reporting routines of the host unit

// Lets the windows handle pending events: on the main thread only, through
// the pump SetAppMessagePump installed; the thread's last-error code is the
// same afterwards. Elsewhere, or without a pump, nothing happens.
void AppProcessMessages();
// Installs the windows' event pump (an empty function removes it) and makes
// AppProcessMessages the program's message pump (DoProcessMessages). Call at
// start-up, before worker threads run.
void SetAppMessagePump(std::function<void()> Pump);

// Serious: ESeriousError, ERangeError, or any exception that is not an
// expected failure (SoftException and its kin, the preparation's own).
bool IsSeriousException(const std::exception& E);
// The throw site of E (caught on this thread) as 8 upper-case hex digits of
// its offset in the program image; "00000000" when not known.
std::string ExceptionAddressText(const std::exception& E);
// Reports E: with WriteLog, into Log the framed line "Error (<class>):
// <message> @ <address>" between two lines of 72 "*", and for a serious
// exception (or TreatAsSerious) the exception report with Profile's
// checkpoints; with ShowBox, a box captioned "Error". Never throws.
void HandleRunException(const std::exception& E, bool ShowBox, bool WriteLog, bool TreatAsSerious,
                        tSyncProfileBase* Profile, TTextLog* Log);
// With WriteLog the message and a line end into Log; with ShowBox and a
// message, a warning box showing it as text and caption. Never throws.
void LogAndShowMessage(const WideString& Message, bool ShowBox, bool WriteLog, TTextLog* Log);
