// Vespertask's shown table (the status window's grid, else the session's
// cells): filling it from the schedule table, the progress of runs in this
// process and in others, drawn at once on the main thread or queued and
// drawn in short slices of idle time, and the table's picture in the timer
// log.
#include <QElapsedTimer>

#include <cstdio>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/ShortStrings.h"
#include "gui/QtMainThread.h"
#include "platform/MainThread.h"
#include "vespertask/SyncMain.h"

namespace vespertask {

namespace {

constexpr const char* kCancelLink = "[b]Cancel";
// TDateTime counts in days, so seconds are divided by 86400; ten seconds come to about 0.000116.
constexpr TDateTime kTenSeconds = 10.0 / 86400.0;
constexpr TDateTime kFifteenSeconds = 15.0 / 86400.0;

bool Contains(const std::string& S, const std::string& Part) { return S.find(Part) != std::string::npos; }

// "/GUITIMING": timing lines of the grid's work on standard output.
bool GuiTiming() { return HasCommandLineSwitch("/GUITIMING"); }

void GuiTimingLine(const std::string& Text) {
  std::printf("%s%s\n", FormatDateTime("hh:nn:ss:zzz", NowLocal()).c_str(), Text.c_str());
  // Flushed line by line, so the output is complete up to the last step even when it goes to a
  // pipe or file.
  std::fflush(stdout);
}

}  // namespace

// ---- The whole grid --------------------------------------------------------------

void TTarvScheduler::UpdateGrid() {
  IStatusGrid* Grid = session_.StatusGrid;
  if (Grid == nullptr) return;
  const TDateTime Started = NowLocal();
  if (GuiTiming()) GuiTimingLine(" UpdateGrid start");
  std::vector<TScheduleEntry> Table;
  // The table is copied under the lock and the cells are filled from the copy, so other users of
  // the schedule don't wait while the grid is drawn.
  ScheduleLocks.EnterArrayStable();
  Table = Schedule;
  ScheduleLocks.LeaveArrayStable();
  // Every row is written before the grid may repaint. An exception in a row is caught inside the
  // loop, so the release further down is still reached.
  Grid->HoldUpdates(true);
  Grid->SetRowCount(static_cast<int32_t>(Table.size()) + 1);
  for (size_t I = 0; I < Table.size(); ++I) {
    try {
      const TScheduleEntry& E = Table[I];
      const int32_t Row = static_cast<int32_t>(I) + 1;
      std::string Next = "(to be updated)";
      // A next run of 0 or less keeps the placeholder text. Markers are special values of the same
      // field, so they have to be tested before the value is formatted as a time.
      if (E.schNextRun > 0) {
        if (IsMarker(E.schNextRun))
          Next = MarkerText(E.schNextRun);
        else if (IsUsingSchedulerProgram())
          Next = "(" + GridTimeText(E.schNextRun) + ")";
        else
          Next = GridTimeText(E.schNextRun);
      }
      Grid->SetCell(0, Row, Next);
      Grid->SetCell(1, Row, CheckPointSwitch ? std::to_string(E.schListNumber) + ": " + E.schProfileName
                                             : E.schProfileName);
      Grid->SetCell(2, Row, "L: " + E.schLeftPath + "\r\nR: " + E.schRightPath);
      const bool Running = (E.schFlags & schRunning) != 0;
      // An idle row is rewritten from the table each time. A running row usually keeps its cell,
      // because progress may have drawn a newer text there than the table would give.
      if (!Running) {
        std::string Status;
        // A last run of 0 leaves Status empty, which clears the cell.
        if (E.schLastRun != 0) {
          const std::string When = FormatDateTime("c", E.schLastRun);
          const std::string& S = E.schStatusText;
          // The time is put in front only when the text is a single line that doesn't already
          // contain it: "OK" becomes the time, a line break and "OK", while a summary of several
          // lines is shown unchanged.
          Status = Contains(S, "\r\n") || Contains(S, When) ? S : When + "\r\n" + S;
        }
        Grid->SetCell(3, Row, Status);
      } else if (GridNeedsRefresh || Grid->Cell(3, Row).empty()) {
        // A new row of a running profile, or progress that was not drawn:
        // what its progress said last.
        Grid->SetCell(3, Row, E.schStatusText);
      }
      Grid->SetCell(4, Row, session_.SeparateProcesses > 0 && Running ? kCancelLink : "");
    } catch (const std::exception&) {
      // This row stays as it was; the others are filled.
    }
  }
  // NextIndex is used directly as a row number; 0 or a value past the last row leaves the
  // selection where it is.
  if (NextIndex > 0 && NextIndex < Grid->RowCount()) Grid->SetCurrentRow(NextIndex);
  Grid->HoldUpdates(false);
  // Cleared only after the loop, since the loop reads it to decide whether running rows take their
  // text from the table.
  GridNeedsRefresh = false;
  if (GuiTiming()) GuiTimingLine(" UpdateGrid took " + FormatDateTime("hh:nn:ss:zzz", NowLocal() - Started));
}

void TTarvScheduler::LogScheduledProfiles() {
  // Checked first so that the report isn't built when the timer log is off.
  if (TimerLogLevel <= 0) return;
  TimerLog(ScheduledProfilesReport(session_.StatusGrid, NowLocal()));
}

// ---- Progress of parallel runs ---------------------------------------------------------

void TTarvScheduler::NotifyParallelProgress(const TPeerMessage& In) {
  // Both the queue and the schedule are searched by profile name, so a message without one can't
  // be assigned to a row.
  if (In.ProfileName.empty()) return;
  // A copy of its own, because QueueProgress may fill in the text and the main thread receives the
  // message after this call has returned.
  TPeerMessage Message = In;
  if (MainThread().IsMainThread()) {
    // On the main thread the row is drawn at once without the queue. The flag also makes the next
    // UpdateGrid write the status text of running rows again.
    GridNeedsRefresh = true;
    TakeProgress(std::move(Message), true);
    return;
  }
  // Tests the start of the text only: "Copying a.txt" is routine, "Error while Copying" is not.
  // Routine texts are the ones held back by the time limits.
  const bool Routine = Message.Text.rfind(u"Copying", 0) == 0 || Message.Text.rfind(u"Processing ", 0) == 0;
  ScheduleLocks.EnterArrayStable();
  const int32_t Index = IndexOfProfileW(Message.ProfileName);
  ScheduleLocks.LeaveArrayStable();
  if (!session_.StatusWindowShown.load() || session_.CommandLineRunMode())
    GridNeedsRefresh = true;
  else
    QueueProgress(Message, Index, !Routine);
  // The table entry, the running list and the pipe's clients follow on the
  // main thread, which alone touches them; the row is drawn from the queue.
  QMetaObject::invokeMethod(session_.Context(), [this, Message] {
    RunGuarded([this, &Message] { TakeProgress(Message, false); }, "NotifyParallelProgress");
  }, Qt::QueuedConnection);
}

// Called on a run's thread. Keeps one slot per profile holding its latest state, so many messages
// between two idle slices cost one drawing. Message is passed by reference on purpose: an empty
// text is replaced by the slot's previous one, and the caller then posts that filled message to
// the main thread.
void TTarvScheduler::QueueProgress(TPeerMessage& Message, int32_t Index, bool Important) {
  std::lock_guard<std::mutex> Lock(ProgressLock);
  ProgressListFree = false;
  int32_t Row = -1;
  for (size_t I = 0; I < ProgressProfileNames.size(); ++I)
    if (CompareTextW(ProgressProfileNames[I], Message.ProfileName) == 0) Row = static_cast<int32_t>(I);
  // A new profile gets the next slot, with the same position in the names and in the rows. Rows
  // grow in blocks: starting from none, the first profile makes 101, and the next growth comes
  // with the 102nd.
  if (Row < 0) {
    Row = ProgressRowCount++;
    ProgressProfileNames.push_back(Message.ProfileName);
    if (static_cast<int32_t>(ProgressRows.size()) < ProgressRowCount)
      ProgressRows.resize(static_cast<size_t>(ProgressRowCount) + 100);
  }
  TProgressRow& P = ProgressRows[static_cast<size_t>(Row)];
  // A completion without text after a completion keeps the text shown.
  if (!(P.Message.Completing && Message.Completing && Message.Text.empty())) {
    if (GuiTiming() && P.UpdateNeeded)
      GuiTimingLine(" overwriting " + WideToUtf8(Message.ProfileName) + ":" + WideToUtf8(P.Message.Text) + " with \"" +
                    WideToUtf8(Message.Text) + "\", theInfo.ProfileCompleted=" +
                    (P.Message.Completing ? "TRUE" : "FALSE") +
                    ", Info.ProfileCompleted=" + (Message.Completing ? "TRUE" : "FALSE"));
    const TDateTime NowUtc = NowUTC();
    if (Message.Text.empty()) {
      // A message without text still updates the completion state and the cancel cell, while
      // P.Text, the text to be drawn, stays as it was.
      Message.Text = P.Message.Text;
    } else if (Important || NowUtc - P.TextTime > kFifteenSeconds) {
      P.Text = WideToUtf8(Message.Text);
      const size_t Break = P.Text.find("\r\n");
      // Position of the line break counted from 1, with 0 for none: in "Done\r\n5 files" it is 5.
      P.LineBreak = Break == std::string::npos ? 0 : static_cast<int32_t>(Break) + 1;
      P.TextTime = NowUtc;
    }
    // The counter counts waiting rows, not messages: three messages for one profile before the
    // next drawing raise it by one. DoIdleStuff relies on this to know when it has finished.
    if (!P.UpdateNeeded) {
      ++ProgressUpdatesNeeded;
      P.UpdateNeeded = true;
    }
    P.Message = Message;
    P.ScheduleIndex = Index;
  }
  ProgressListFree = true;
}

// Runs on the main thread and brings the schedule entry, the running list and the pipe's clients
// up to date. Draw is false for messages from run threads, whose rows are drawn from the queue.
void TTarvScheduler::TakeProgress(TPeerMessage Message, bool Draw) {
  const std::string Name = WideToUtf8(Message.ProfileName);
  const std::string Text = WideToUtf8(Message.Text);
  const bool HasBreak = Contains(Text, "\r\n");
  bool Important = Text.rfind("Copying", 0) != 0 && Text.rfind("Processing ", 0) != 0;
  const int32_t Index = IndexOfProfile(Name);
  const TDateTime Now = ScheduleNow();
  if (Index >= 0) {
    TScheduleEntry& E = Schedule[static_cast<size_t>(Index)];
    // Set for every message of a known profile, including routine ones that aren't drawn.
    E.schLastContact = Now;
    // Routine copy texts replace the shown one at most every 10 seconds.
    if (!Important && Now - E.schLastProgressChange > kTenSeconds) Important = true;
    if (Important) E.schLastProgressChange = Now;
    // Stored even when the text is too routine to be drawn, so a later UpdateGrid can show the
    // latest state. A "No contact for" text doesn't replace the run's own last words.
    if (!Text.empty() && !Contains(Text, "No contact for")) E.schStatusText = CutUtf8(Text, ScheduleStatusTextMax);
    // A text of several lines is a run's final summary.
    if (!Message.Completing && !HasBreak)
      E.schFlags |= schRunning;
    else
      E.schFlags &= static_cast<uint8_t>(~schRunning);
    if (TimerLogLevel >= 10)
      TimerLog(FormatDateTime("c", NowLocal()) + " NPP for " + Name + ", schRunning=" +
               ((E.schFlags & schRunning) != 0 ? "Y" : "N") + ", prog=" + Text + ", cmd=" + MultiComCommandName(mcProgress));
    // Without a run time in the message the entry keeps its previous last run.
    if ((Message.Completing || HasBreak) && Message.LastRunTime > 0) {
      E.schLastRun = Message.LastRunTime;
      if (TimerLogLevel >= 10)
        TimerLog(FormatDateTime("c", NowLocal()) + " NotifyParallelProgress, " + E.schProfileName +
                 " schLastRun set to ProfileRunningSince=" + FormatDateTime("c", E.schLastRun));
    }
    if (Message.Completing) LastCompletionText = "ProfileCompleted: " + Name;
    IStatusGrid* Grid = session_.StatusGrid;
    // The grid may have fewer rows than the schedule until UpdateGrid has run again, so the row is
    // checked against the grid itself.
    if (Draw && Grid != nullptr && Index + 1 < Grid->RowCount()) {
      if (!Text.empty() && Important) Grid->SetCell(3, Index + 1, Text);
      Grid->SetCell(4, Index + 1, Message.CanCancel ? kCancelLink : "");
    }
    TableChanged = true;
  }
  // At levels 1 to 4 a completion is logged only if its text contains a hyphen; from level 5 on,
  // each one is.
  if (Message.Completing && (TimerLogLevel > 4 || (TimerLogLevel > 0 && Contains(Text, "-"))))
    TimerLog(FormatDateTime("c", NowLocal()) + " Profile " + Name + " has completed, curschedidx=" +
             std::to_string(Index) + ", " + Text + ".");
  // Looked up before the running list takes in this message, so the log line shows whether the run
  // was listed beforehand.
  const bool Known = IndexOfRunningProfile(Message.ProfileName) >= 0;
  if (!Known && TimerLogLevel > 4)
    TimerLog(FormatDateTime("c", NowLocal()) + " Profile \"" + Name + "\" not in RunningProcesses, RunID=" +
             std::to_string(Message.RunId) + ", Progress=" + Text);
  NoteProgressInRunningList(Message, Index);
  if (Message.Completing && TimerLogLevel > 4) LogRunningProcesses();
  // The pipe's clients hear of the end: the result in the record (byte 1 =
  // 5, last run, result text) and "Profile completed.".
  if (!Message.Completing || !session_.dmSyncPipeServer) return;
  session_.dmSyncPipeServer->UpdateRecord([&Message](TSchedulerPipeRecord& R) {
    R.SchedulerPhase = 5;
    R.LastSuccess = Message.LastRunTime;  // offset 2152: the last run
    R.LastRun = Message.LastRunTime;
    R.ResultText = CutUtf8(WideToUtf8(Message.Text), 255);
  });
  // Sent after the record is updated, so a client that reads the record on this notice finds the
  // result already there.
  session_.dmSyncPipeServer->SendNotificationToClients(tsaStatusUpdate, "Profile completed.", "", -1);
}

// ---- Drawing the queue -------------------------------------------------------------------

bool TTarvScheduler::DoIdleStuff() {
  // Draws waiting rows for a short slice of idle time and goes on from ProgressLoop in the next
  // call. True means there is nothing to draw now, also for a nested call or a hidden window;
  // false means rows are still waiting or the position was out of range.
  if (InDoIdleStuff) return true;
  InDoIdleStuff = true;
  struct TClear {
    bool& Flag;
    // Resets the flag on every way out, exceptions included; otherwise one failed slice would
    // block all later ones.
    ~TClear() { Flag = false; }
  } Clear{InDoIdleStuff};
  // Forgets the pending drawings but keeps the slots with their names and texts. It takes
  // ProgressLock itself, and a std::mutex can't be locked twice by one thread, so it must be
  // called without the lock.
  auto DropAll = [this] {
    std::lock_guard<std::mutex> Lock(ProgressLock);
    for (int32_t I = 0; I < ProgressRowCount; ++I) ProgressRows[static_cast<size_t>(I)].UpdateNeeded = false;
    ProgressLoop = 0;
    ProgressUpdatesNeeded = 0;
  };
  {
    std::lock_guard<std::mutex> Lock(ProgressLock);
    if (ProgressUpdatesNeeded == 0 || ProgressRowCount == 0) return true;
  }
  // Nothing is drawn for a hidden window. The flag lets the next UpdateGrid fetch the running
  // rows' texts from the schedule instead.
  if (!session_.IsVisible()) {
    DropAll();
    GridNeedsRefresh = true;
    return true;
  }
  const bool Timing = GuiTiming();
  if (Timing) GuiTimingLine(" DoIdleStuff start, ProgressUpdatesNeeded=" + std::to_string(ProgressUpdatesNeeded));
  QElapsedTimer Clock;
  Clock.start();
  // Marks where this round began: with three rows and a start at 1 the loop visits 1, 2 and 0,
  // then stops on reaching 1 again.
  int32_t OrigLoop = ProgressLoop;
  bool OutOfRange = false;
  for (;;) {
    int32_t Count = 0;
    bool Draw = false;
    // A copy: a run thread may grow the rows meanwhile.
    TProgressRow Row;
    {
      std::lock_guard<std::mutex> Lock(ProgressLock);
      Count = ProgressRowCount;
      OutOfRange = ProgressLoop < 0 || ProgressLoop >= Count;
      if (!OutOfRange) {
        Draw = ProgressRows[static_cast<size_t>(ProgressLoop)].UpdateNeeded;
        if (Draw) Row = ProgressRows[static_cast<size_t>(ProgressLoop)];
      }
    }
    if (OutOfRange) {
      DropAll();
      break;
    }
    if (Draw) {
      // Called with the lock released, because UpdateGridRow takes it itself.
      UpdateGridRow(Row);
      bool Done = false;
      {
        std::lock_guard<std::mutex> Lock(ProgressLock);
        ProgressRows[static_cast<size_t>(ProgressLoop)].UpdateNeeded = false;
        Done = --ProgressUpdatesNeeded <= 0;
      }
      // The clock is read only after a row has been drawn, so even a slow grid gets at least one
      // waiting row per slice.
      if (Done || Clock.elapsed() >= IdleSliceMs) {
        if (Timing) GuiTimingLine(" DoIdleStuff break");
        // Moves past the row just drawn, so the next slice starts with its neighbour and a busy
        // profile can't hold back the others.
        if (++ProgressLoop >= Count) ProgressLoop = 0;
        break;
      }
    }
    if (++ProgressLoop >= Count) ProgressLoop = 0;
    if (OrigLoop >= Count) OrigLoop = 0;
    if (Timing)
      GuiTimingLine(" DoIdleStuff until, OrigLoop=" + std::to_string(OrigLoop) +
                    ", ProgressLoop=" + std::to_string(ProgressLoop));
    if (ProgressLoop == OrigLoop) break;
  }
  if (Timing) {
    GuiTimingLine(" DoIdleStuff end, ProgressUpdatesNeeded=" + std::to_string(ProgressUpdatesNeeded));
    GuiTimingLine(" DoIdleStuff after EndUpdate");
  }
  if (OutOfRange) return false;
  std::lock_guard<std::mutex> Lock(ProgressLock);
  return ProgressUpdatesNeeded == 0;
}

void TTarvScheduler::UpdateGridRow(const TProgressRow& Row) {
  if (!ProgressListFree) return;  // a run thread is changing the rows
  std::lock_guard<std::mutex> Lock(ProgressLock);
  IStatusGrid* Grid = session_.StatusGrid;
  // A negative index belongs to a profile that wasn't found in the schedule when its message was
  // queued.
  if (Grid == nullptr || Row.ScheduleIndex < 0 || Row.ScheduleIndex + 1 >= Grid->RowCount()) return;
  // With no text stored yet, the cell keeps what it shows and only the cancel cell is set.
  if (!Row.Text.empty()) Grid->SetCell(3, Row.ScheduleIndex + 1, Row.Text);
  Grid->SetCell(4, Row.ScheduleIndex + 1, Row.Message.CanCancel ? kCancelLink : "");
}

}  // namespace vespertask
