// What the file layer needs of the windows: the shared progress window and a
// progress bar control (interfaces the windowed programs implement), the two
// no-user-interface flags, the message pump and the main window's waiting
// status. Nothing here shows anything by itself: without installed parts the
// routines do nothing, as in a headless run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/WideString.h"

// The shared progress window. Only the user-interface thread calls its
// operations, except IsVisible, Cancelled and Skipped, which any thread may
// read.
class TFProgress {
 public:
  virtual ~TFProgress() = default;

  // Set by the window when the user pressed Cancel / Skip.
  std::atomic<bool> Cancelled{false};
  std::atomic<bool> Skipped{false};

  virtual bool IsVisible() const = 0;
  virtual void SetCaptionW(const WideString& Text) = 0;
  // The file label under the caption (Label1).
  virtual void SetFileLabelW(const WideString& Text) = 0;
  // Prepares the window for Max steps: Cancelled and Skipped cleared, caption
  // txtProgress, bar from 0 to Max at 0, a cancel button when CancelButton,
  // and the window's two further display options.
  virtual void StartProgress(int32_t Max, bool CancelButton, bool DisplayOption1, bool DisplayOption2) = 0;
  virtual int32_t Position() const = 0;
  // Moves the bar (within Max), brings the window up after one second and
  // lets pending events run.
  virtual void UpdateProgress(int32_t Position) = 0;
  // Lowers the window's show count and hides it at zero, or at once.
  virtual void HideProgress(bool Force) = 0;
};

// A progress bar control a caller hands to a long operation.
class TNxProgressBar {
 public:
  virtual ~TNxProgressBar() = default;
  virtual void SetVisible(bool Visible) = 0;
  virtual void SetMax(int32_t Max) = 0;
  virtual void SetPosition(int32_t Position) = 0;
};

// The two no-user-interface flags of the application shell: both set when
// the process runs as a thread runner; the first is cleared again when the
// main window is shown. Off at start.
extern std::atomic<bool> NoUserInterface;
extern std::atomic<bool> NoUserInterface2;

// Install the parts below at start-up, before worker threads run; an empty
// function removes one again.

// The shared progress window: in the user-interface thread created on first
// use, from another thread the current window or none. Without a getter
// there is none.
using TProgressWindowGetter = std::function<TFProgress*()>;
void SetProgressWindowGetter(TProgressWindowGetter Getter);
TFProgress* GetFProgress();
// The progress window when the calling thread may use it: the user-interface
// thread, both no-user-interface flags off and a window there; else nullptr.
TFProgress* UsableProgressWindow();

// Lets the application handle pending window events: on the main thread only
// (IsMainThread), through the installed pump; elsewhere, or with no pump,
// nothing happens. The thread's last-error code is the same afterwards.
void DoProcessMessages();
void SetMessagePump(std::function<void()> Pump);

// Hands Text to the main window's status operation while the window exists
// (FSyncMain set) and has installed its handler; otherwise nothing happens.
void ShowWaitingStatus(const WideString& Text);
void SetWaitingStatusHandler(std::function<void(const WideString&)> Handler);
