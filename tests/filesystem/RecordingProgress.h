// A shared progress window for tests: records captions, file labels, starts
// and hides, and presses Skip or Cancel once the bar or a label reaches a
// given point.
#pragma once

#include <string>
#include <vector>

#include "filesystem/UiServices.h"
#include "foundation/NxGlobal.h"

class RecordingProgress : public TFProgress {
 public:
  bool IsVisible() const override { return Visible; }
  void SetCaptionW(const WideString& Text) override { Captions.push_back(Text); }
  void SetFileLabelW(const WideString& Text) override {
    Labels.push_back(WideToUtf8(Text));
    if (CancelAtLabel > 0 && static_cast<int>(Labels.size()) >= CancelAtLabel) Cancelled = true;
  }
  void StartProgress(int32_t Max, bool CancelButton, bool, bool) override {
    Starts.push_back(Max);
    CancelShown = CancelButton;
    Cancelled = false;
    Skipped = false;
    Pos = 0;
  }
  int32_t Position() const override { return Pos; }
  void UpdateProgress(int32_t P) override {
    Pos = P;
    if (SkipAt > 0 && P >= SkipAt) Skipped = true;
  }
  void HideProgress(bool) override { ++Hides; }

  bool Visible = true;
  std::vector<WideString> Captions;
  std::vector<std::string> Labels;
  std::vector<int32_t> Starts;
  bool CancelShown = false;
  int32_t Pos = 0, SkipAt = 0, Hides = 0, CancelAtLabel = 0;
};

// Installs Window as the shared progress window and marks the calling thread
// as the user-interface thread, both for the object's lifetime.
class ScopedProgressWindow {
 public:
  explicit ScopedProgressWindow(TFProgress& Window) : wasMain_(ThreadLogContext.IsMainThread) {
    SetProgressWindowGetter([&Window] { return &Window; });
    ThreadLogContext.IsMainThread = true;
  }
  ~ScopedProgressWindow() {
    ThreadLogContext.IsMainThread = wasMain_;
    SetProgressWindowGetter({});
  }
  ScopedProgressWindow(const ScopedProgressWindow&) = delete;
  ScopedProgressWindow& operator=(const ScopedProgressWindow&) = delete;

 private:
  bool wasMain_;
};
