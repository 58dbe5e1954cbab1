// Stand-in: holds the least the profile model needs of the host unit
// (TarvProfile): AppProcessMessages, over a message pump that the programs
// install. The host's own unit replaces this file.
#pragma once

#include <functional>

// Lets the application handle pending window events: on the main thread only
// (IsMainThread), through the installed pump; elsewhere, or with no pump,
// nothing happens. The thread's last-error code is the same afterwards.
void AppProcessMessages();
// Installs the pump (an empty function removes it). Call at start-up, before
// worker threads run.
void SetAppMessagePump(std::function<void()> Pump);
