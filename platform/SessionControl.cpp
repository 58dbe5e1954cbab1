/*
 * Holds the process-wide control in one atomic pointer; installing swaps it and deletes nothing.
 */
#include "platform/SessionControl.h"

#include <atomic>

namespace {
std::atomic<ISessionControl*> Installed{nullptr};
}

ISessionControl* InstalledSessionControl() { return Installed.load(); }

ISessionControl* InstallSessionControl(ISessionControl* Control) { return Installed.exchange(Control); }
