// The seam through which the copy engine reaches the process's shared speed
// limits (global and per-group limits shared by every copying profile of
// every process). The scheduler layer installs its limiter here; without
// one, runs of this process only count their copies and obey their own limit.
#pragma once

#include <cstdint>

class tSyncProfileBase;
class tSyncProfileRun;

// Any thread may call every operation; the implementation guards its state
// and the run's SpeedLimitGroupIndex and RunningCopies with its own lock.
class ISharedSpeedLimits {
 public:
  virtual ~ISharedSpeedLimits() = default;
  // One more or one less running copy of Run; the run counts as a copying
  // job while it has at least one.
  virtual void JobStartedCopying(tSyncProfileRun& Run) = 0;
  virtual void JobStoppedCopying(tSyncProfileRun& Run) = 0;
  virtual int32_t RunningCopiesOf(const tSyncProfileRun& Run) = 0;
  // This process's copying jobs.
  virtual int32_t OwnJobCount() = 0;
  // The limit of the whole run in MB/s (its own limit when UseProfileLimit,
  // lowered by its group's share and the global share); 1000000 or more
  // means no limit.
  virtual double RunSpeedLimit(tSyncProfileRun& Run, bool UseProfileLimit) = 0;
  // Stores the index of Profile's group among the known groups in its
  // SpeedLimitGroupIndex and returns it; -1 for none.
  virtual int32_t AssignGroupIndex(tSyncProfileBase& Profile) = 0;
};

// The installed limits (nullptr: none). Install before runs start and
// remove only when no run of the process copies.
ISharedSpeedLimits* SharedSpeedLimits();
void SetSharedSpeedLimits(ISharedSpeedLimits* Limits);
