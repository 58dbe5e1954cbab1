// The process's count of copying jobs: every transfer of a run registers
// before it starts and unregisters when it ends, so that limits shared by
// several runs can be divided among the runs that copy at the moment. With
// the process's shared speed limits installed, they keep the counts.
#include <mutex>

#include "engine/copy/SyncFileCopy.h"
#include "engine/profile/SharedSpeedLimits.h"
#include "engine/run/SyncProfileRunClass.h"

namespace {

std::mutex& JobsLock() {
  static std::mutex Lock;
  return Lock;
}

// Runs of this process with at least one copy under way (guarded by
// JobsLock, as is every run's RunningCopies).
int32_t OwnJobCount = 0;

}  // namespace

void JobStartedCopying(tSyncProfileRun& Run, const WideString* /*FileName*/) {
  if (ISharedSpeedLimits* Shared = SharedSpeedLimits()) return Shared->JobStartedCopying(Run);
  std::lock_guard<std::mutex> Lock(JobsLock());
  if (++Run.RunningCopies == 1) ++OwnJobCount;
}

void JobStoppedCopying(tSyncProfileRun& Run, const WideString* /*FileName*/) {
  if (ISharedSpeedLimits* Shared = SharedSpeedLimits()) return Shared->JobStoppedCopying(Run);
  std::lock_guard<std::mutex> Lock(JobsLock());
  if (Run.RunningCopies <= 0) return;
  if (--Run.RunningCopies == 0 && OwnJobCount > 0) --OwnJobCount;
}

int32_t OwnCopyingJobCount() {
  if (ISharedSpeedLimits* Shared = SharedSpeedLimits()) return Shared->OwnJobCount();
  std::lock_guard<std::mutex> Lock(JobsLock());
  return OwnJobCount;
}

int32_t RunningCopiesOf(const tSyncProfileRun& Run) {
  if (ISharedSpeedLimits* Shared = SharedSpeedLimits()) return Shared->RunningCopiesOf(Run);
  std::lock_guard<std::mutex> Lock(JobsLock());
  return Run.RunningCopies;
}
