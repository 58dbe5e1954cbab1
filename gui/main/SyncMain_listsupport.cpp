// TFSyncMain: what the shared profile-list support asks of this window: the
// running profile's row of the scheduler grid and the window's scheduler.
#include "gui/main/SyncMain.h"
#include "gui/main/TarvScheduler.h"

int32_t TFSyncMain::RunningProfileRow() const {
  if (IsInternalSchedulerSelected()) {
    if (!Scheduler || Scheduler->InternalRun == nullptr) return -1;
    const int32_t Idx = Scheduler->IndexOfProfileW(Scheduler->InternalRun->Name);
    return Idx < 0 ? -1 : Idx + 1;
  }
  if (!Scheduler || !SchedulerRecordReceived || SchedulerProgramRunning.empty()) return -1;
  const int32_t Idx = Scheduler->IndexOfProfile(SchedulerProgramRunning);
  return Idx < 0 ? -1 : Idx + 1;
}

TdmScheduler* TFSyncMain::WindowScheduler() { return Scheduler.get(); }
