// The installed shared speed limits of the process.
#include "engine/profile/SharedSpeedLimits.h"

#include <atomic>

namespace {
std::atomic<ISharedSpeedLimits*> Installed{nullptr};
}

ISharedSpeedLimits* SharedSpeedLimits() { return Installed.load(); }
void SetSharedSpeedLimits(ISharedSpeedLimits* Limits) { Installed.store(Limits); }
