// TdmScheduler: the supervision of runs known only by their messages (runs
// handed to other processes): enquiries, the no-contact notice and giving a
// silent run up.
#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "host/notify/SyncEmail.h"
#include "scheduling/MultiCom.h"
#include "scheduling/SyncScheduler.h"

namespace {

// TDateTime counts in days, so a second is 1/86400 of one and 60 * kSecond is a minute.
constexpr TDateTime kSecond = 1.0 / 86400.0;

std::string AgeText(TDateTime Age) { return FormatDateTime("hh:nn:ss", Age); }

// Gates the messages meant for subscribers; the enquiry and the "Running" broadcast below ask only
// for a channel object.
bool Joined() { return dmMultiCom != nullptr && (dmMultiCom->isClient || dmMultiCom->IsServer); }

}  // namespace

// Gives up the run at Index, which must be a valid position: marks its schedule entry failed,
// takes it off the list and sends its last progress message. Report is overwritten, not extended.
// Afterwards the slot at Index holds another entry or none, so a calling loop must not advance.
void TdmScheduler::ConsiderHalted(size_t Index, TDateTime Now, std::string& Report) {
  // A copy, because the name and RunID are still needed for the final message after the entry has
  // been removed.
  const TRunningProcessEntry Entry = RunningProcesses[Index];
  const std::string Name = WideToUtf8(Entry.ProfileName);
  Report = FormatDateTime("c", Now) + " No Contact With Process " + Name + ", considering halted.";
  std::string NewStatus = "FAILED";
  const int32_t SchedIdx = IndexOfProfileW(Entry.ProfileName);
  if (SchedIdx >= 0 && SchedIdx < static_cast<int32_t>(Schedule.size())) {
    // The array is held stable before the element is locked, and the two are released in reverse
    // order. An index beyond the lock count is handled without an element lock.
    ScheduleLocks.EnterArrayStable();
    const bool Locked = SchedIdx < ScheduleLocks.Count();
    if (Locked) ScheduleLocks.EnterElementLock(SchedIdx);
    TScheduleEntry& E = Schedule[static_cast<size_t>(SchedIdx)];
    if (E.schStatusText.empty()) E.schStatusText = "not started";
    Report += " Last Status: " + E.schStatusText;
    E.schFlags &= static_cast<uint8_t>(~schRunning);
    // A status that already says FAILED is kept, so repeated failures do not nest. Otherwise
    // "Copying" becomes "FAILED (Copying)", and an empty one ends as "FAILED (not started)".
    if (E.schStatusText.find("FAILED") == std::string::npos)
      E.schStatusText = CutUtf8("FAILED (" + E.schStatusText + ")", ScheduleStatusTextMax);
    NewStatus = E.schStatusText;
    if (Locked) ScheduleLocks.LeaveElementLock(SchedIdx);
    ScheduleLocks.LeaveArrayStable();
    // Grid rows lie one below the schedule index: entry 0 is shown in row 1. The cell is set after
    // both locks are released.
    if (ScheduleGrid != nullptr && ScheduleGrid->ColCount() > 3) SetGridCell(3, SchedIdx + 1, NewStatus);
    TableChanged = true;
  }
  if (TimerLogLevel.load() > 0) TimerLine("\r\n" + Report);
  // The removal happens inside the resize lock, and the unlock publishes the list's new size.
  RunningLocks.LockForResize();
  RemoveRunningProfile(static_cast<int32_t>(Index), SchedIdx, Entry.RunID, false);
  RunningLocks.SetCountAndUnlock(static_cast<int32_t>(RunningProcesses.size()));
  // The run's final report, given on its behalf.
  if (Joined())
    dmMultiCom->SendCommand(mcProgress, Entry.ProfileName, Utf8ToWide(NewStatus), false, Entry.RunID, true, 0, false,
                            TargetSubscribers);
  LogRunningProcesses();
}

void TdmScheduler::CheckRunningProcesses() {
  const TDateTime Now = ScheduleNow();
  // However often this is called, a pass runs only when more than about 10 seconds have gone by
  // since the last.
  if (Now - LastAliveCheck < 10 * kSecond) return;
  LastAliveCheck = Now;
  // Main thread: the list changes only here and in other main-thread
  // calls, so it is locked only around each change.
  bool Removed = false;
  std::string MailReport;
  size_t I = 0;
  while (I < RunningProcesses.size()) {
    // Sending may let nested handlers change the list: the entry is read
    // again by its index after each send.
    const TRunningProcessEntry E = RunningProcesses[I];
    const std::string Name = WideToUtf8(E.ProfileName);
    TDateTime Age = Now - E.LastContact;
    if (TimerLogLevel.load() > 0)
      TimerLine("\r\n" + FormatDateTime("c", Now) + " Last Contact With " + Name + " (" + std::to_string(E.RunID) +
                ") at " + FormatDateTime("c", E.LastContact));
    if (Age > 60 * kSecond) {
      if (TimerLogLevel.load() > 0) TimerLine(" No Contact With " + Name + " for " + AgeText(Age), true);
      LogRunningProcesses();
      std::string Status;
      // A false result counts as the process having ended, so the run is given up after one silent
      // minute instead of ten. Its report goes to Ignored and is not mailed.
      if (!RefuseRecentStart(E.ProfileName)) {
        if (TimerLogLevel.load() > 0) TimerLine(" Job has terminated: " + Name, true);
        std::string Ignored;
        ConsiderHalted(I, Now, Ignored);
        Removed = true;
        MailReport.clear();
        continue;
      }
      // The run turns out to be a thread of this process: its contact time is renewed through the
      // list, as E is only a copy, and Age becomes 0 so that the limits further down cannot end
      // it.
      if (IsProfileRunningInThread(E.ProfileName, &Status)) {
        RunningProcesses[I].LastContact = RunningProcesses[I].LastEnquiryBroadcast = Now;
        Age = 0;
        const std::string Text = "Running (" + Status + ")";
        if (TimerLogLevel.load() > 0) TimerLine(Name + ": Running (internal: " + Status + ")");
        if (dmMultiCom != nullptr)
          dmMultiCom->SendCommand(mcProgress, E.ProfileName, Utf8ToWide(Text), true, E.RunID, false, 0, true,
                                  TargetEveryone);
      } else {
        // Between 60 and 72 seconds of silence only the enquiry goes out; the notice follows later
        // and is refreshed on each pass with the grown age.
        if (Age > 72 * kSecond) {
          const std::string Text = "No contact for " + AgeText(Age) + "\r\nWaiting up to 10 minutes";
          if (Joined())
            dmMultiCom->SendCommand(mcProgress, E.ProfileName, Utf8ToWide(Text), false, E.RunID, false, 0, false,
                                    TargetSubscribers);
          const int32_t SchedIdx = IndexOfProfileW(E.ProfileName);
          if (SchedIdx >= 0) {
            if (ScheduleGrid != nullptr && ScheduleGrid->ColCount() > 4 && SchedIdx + 1 < ScheduleGrid->RowCount()) {
              SetGridCell(3, SchedIdx + 1, Text);
              if (TimerLogLevel.load() > 4) TimerLine("grd now says: " + ScheduleGrid->Cell(3, SchedIdx + 1));
            }
          } else if (TimerLogLevel.load() > 4) {
            TimerLine("not found in grd");
          }
        }
        if (Now - E.LastEnquiryBroadcast > 60 * kSecond) {
          RunningProcesses[I].LastEnquiryBroadcast = Now;
          if (TimerLogLevel.load() > 0) TimerLine(Name + ": sending enquiry");
          if (dmMultiCom != nullptr)
            dmMultiCom->SendCommand(mcEnquiry, E.ProfileName, u"", false, 0, false, 0, true, TargetEveryone);
        }
      }
    }
    // After the sends the slot may be gone or hold another profile; the loop then starts over at
    // the same index rather than judge that entry by this one's age.
    if (I >= RunningProcesses.size() || RunningProcesses[I].ProfileName != E.ProfileName) continue;
    // A run asked to stop is given up after 60 silent seconds, any other after 600: at 90 seconds
    // only the first kind goes.
    if ((E.StopRequested != 0 && Age > 60 * kSecond) || Age > 600 * kSecond) {
      ConsiderHalted(I, Now, MailReport);
      Removed = true;
      continue;
    }
    ++I;
  }
  if (!Removed) return;
  // Announced once after the loop, however many runs were removed.
  ProfileListChanged(false, false, Now);
  if (!MailReport.empty() && FSyncEmail.load() != nullptr) SendProblemMail(MailReport);
}
