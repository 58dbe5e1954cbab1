// The main window's scheduler object TTarvScheduler: the scheduler of
// scheduling/ with the main window as its host. It shows the scheduler's
// status on the window's "Scheduler" page, fills the scheduler grid
// grdProfilesUTF8 from the profile table, and shows the progress of runs in
// other threads and processes there, in small slices of idle time.
//
// Threads: status reports and progress messages may come from any thread;
// off the main thread they are queued under the object's mutex and handed
// to the main thread, which alone touches widgets.
#pragma once

#include <QStyledItemDelegate>
#include <QTableWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scheduling/SyncScheduler.h"

class TFSyncMain;

// The scheduler grid: five columns, the heading is row 0 of the view the
// scheduler sees (the table's horizontal header), table row r - 1 is view
// row r. Cells keep the scheduler's texts as they are (two-line dates with
// CR LF, "[b]Cancel"); the delegate draws them.
class TSchedulerGrid : public QTableWidget, public IScheduleView {
  Q_OBJECT
 public:
  explicit TSchedulerGrid(QWidget* Parent);
  // SetupSchedulerGridHeader: the five headings, at least one row (the
  // heading), rows 40 pixels high.
  void SetupHeader();
  // The row count of the view (heading included).
  void SetViewRowCount(int32_t Rows);
  int32_t ColCount() const override { return columnCount(); }
  int32_t RowCount() const override { return rowCount() + 1; }
  std::string Cell(int32_t Col, int32_t Row) const override;
  void SetCell(int32_t Col, int32_t Row, const std::string& Text) override;
  void SetCurrentRow(int32_t Row) override;
  void SetEnabled(bool Enabled) override { setEnabled(Enabled); }
  void Repaint() override { viewport()->update(); }
  // The text a cell shows: line breaks as new lines, "[b]" dropped.
  static QString DisplayText(const std::string& Text);
};

// Draws a cell through the main window's DrawProfileCell (a grid outside
// the window: the same painting, no running row).
class TSchedulerGridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
};

// One row of the progress table: the last progress message of a profile.
struct TProgressRow {
  TPeerMessage Message;
  bool CancelAllowed = false;
  bool Pending = false;
  std::string DisplayText;
  int32_t TableIndex = -1;
  int32_t TextLineBreak = 0;  // 1-based position of CR LF in DisplayText, 0: none
  TDateTime TextShownAt = 0;  // UTC
};

class TTarvScheduler : public TdmScheduler {
 public:
  explicit TTarvScheduler(TFSyncMain& Window);
  ~TTarvScheduler() override;

  // ---- Host operations
  void FreeProfileData() override;
  bool DoIdleStuff() override;
  void ShowStatus(bool FromForeground, uint8_t Status, const std::string& Arg, const std::string& Message) override;
  void NotifyParallelProgress(const TPeerMessage& Message) override;
  void UpdateSchedulerControls(bool Flag) override;
  void LogScheduledProfiles() override;
  std::unique_ptr<tProfile> CreateProfileObject() override;
  void ProfileListChanged(bool Flag, bool MayStartChannels, TDateTime Time) override;
  // The scheduler service does not exist on this system: nothing is sent.
  void NotifyService() override;
  // The job-list download is switched on only by a branding form that has
  // a job-list switch, and the branding form has none: nothing turns the
  // periodic task on, and it stays off.
  void LoadServiceAccount(bool) override { PeriodicTaskOn = false; }
  tSyncMainFormBase* HostForm() override;
  bool MainWindowExists() const override;
  bool SilentSwitch() const override;
  bool AskStopScheduler() override;
  // Through the window's HandleRealTimeNotification.
  void HandleMonitorMessage(int32_t State, const TMonitorNotice& Notice) override;

  // The next status report is shown even when it repeats the last one.
  void ForgetLastStatus() { LastStatusTime = 0; }
  // Fills the scheduler grid from the profile table.
  void UpdateGrid();
  // Shows one progress row (main thread).
  void UpdateGridRow(int32_t Row);

  // ---- Fields
  uint8_t LastStatus = 0;
  TDateTime LastStatusTime = 0;
  std::string LastStatusArg, LastStatusMessage;
  int32_t ProgressUpdatesNeeded = 0;
  int32_t NextProgressRow = 0;
  int32_t ProgressRowCount = 0;
  std::vector<TProgressRow> ProgressRows;
  std::map<WideString, int32_t> ProgressRowNames;
  bool IdleBusy = false;
  bool ProgressWhileHidden = false;
  // The display budget of one DoIdleStuff pass in milliseconds.
  int32_t IdleSliceMs = 200;
  // Progress rows shown so far (UpdateGridRow).
  int64_t ShownRows = 0;

 private:
  // Queues Call for the main thread (the call itself when already there).
  void OnMainThread(std::function<void()> Call);
  void ShowStatusOnMainThread(bool FromForeground, uint8_t Status, const std::string& Arg, const std::string& Message);
  // Stores a progress message in its row (under mutex_).
  void QueueProgress(const TPeerMessage& Message, int32_t TableIndex, bool CancelAllowed, bool NewText);
  TFSyncMain& window_;
  std::mutex mutex_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// The status texts of the scheduler controls.
inline constexpr const char* kStartSchedulerCaption = "Start Scheduler";
inline constexpr const char* kStopSchedulerCaption = "Stop Scheduler";
