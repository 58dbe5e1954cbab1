// Stand-in for the host unit's AppProcessMessages (see TarvProfile.h).
#include "engine/TarvProfile.h"

#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_winapi.h"

namespace {
std::function<void()> MessagePump;  // written at start-up, read on the main thread
}

void SetAppMessagePump(std::function<void()> Pump) { MessagePump = std::move(Pump); }

void AppProcessMessages() {
  if (!IsMainThread() || !MessagePump) return;
  const int64_t Saved = GetLastError();
  MessagePump();
  SetLastError(Saved);
}
