// The installed window parts of UiServices.h and the no-user-interface flags.
#include "filesystem/UiServices.h"

#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_winapi.h"

std::atomic<bool> NoUserInterface{false};
std::atomic<bool> NoUserInterface2{false};

namespace {
// Written at start-up, read afterwards.
TProgressWindowGetter ProgressGetter;
std::function<void()> MessagePump;
std::function<void(const WideString&)> WaitingStatusHandler;
}  // namespace

void SetProgressWindowGetter(TProgressWindowGetter Getter) { ProgressGetter = std::move(Getter); }

TFProgress* GetFProgress() { return ProgressGetter ? ProgressGetter() : nullptr; }

TFProgress* UsableProgressWindow() {
  if (!IsMainThread() || NoUserInterface.load() || NoUserInterface2.load()) return nullptr;
  return GetFProgress();
}

void SetMessagePump(std::function<void()> Pump) { MessagePump = std::move(Pump); }

void DoProcessMessages() {
  if (!IsMainThread() || !MessagePump) return;
  const int64_t Saved = GetLastError();
  MessagePump();
  SetLastError(Saved);
}

void SetWaitingStatusHandler(std::function<void(const WideString&)> Handler) {
  WaitingStatusHandler = std::move(Handler);
}

void ShowWaitingStatus(const WideString& Text) {
  if (FSyncMain.load() != nullptr && WaitingStatusHandler) WaitingStatusHandler(Text);
}
