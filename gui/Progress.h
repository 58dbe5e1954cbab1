// The shared progress window of long main-thread work (a bar or a text line,
// Cancel and Skip) and the routines the callers use on it. The routines take
// the form first and return quietly for an empty form, a destroyed one, with
// progress display off, or off the main thread.
#pragma once

#include <QAction>
#include <QDateTime>
#include <QPointer>
#include <QProgressBar>

#include <atomic>
#include <cstdint>

#include "filesystem/UiServices.h"
#include "gui/ElControls.h"
#include "gui/NxForm.h"

// The window. Widgets and the plain fields are main-thread only; Cancelled
// and Skipped (atomics of TFProgress) may be read by any thread.
class TFProgressForm : public TNxDialog, public TFProgress {
  Q_OBJECT
 public:
  explicit TFProgressForm(QWidget* Parent = nullptr);
  ~TFProgressForm() override;

  // Empty after FreeProgressControls.
  QPointer<QProgressBar> ProgressBar1;
  QPointer<TELLabel> lbSubTitle;
  QPointer<TELLabel> Label1;
  QPointer<TNxButton> CancelButton;
  QPointer<TNxButton> btSkip;

  int32_t Max = 0;                   // range of the bar; 1 in text mode
  QPointer<QWidget> SavedActiveForm;  // disabled while the window is up
  bool AutoHeight = true;
  bool CancelAnchoredRight = false;  // the phases leave the Cancel button where it is
  bool PrevFormEnabled = false;
  QDateTime ShowRequestTime;
  int32_t ShowCount = 0;  // open phases
  // A text phase is up and no bar phase or hide followed it: a Cancel
  // clicked meanwhile belongs to the operation the bar phase goes on with.
  bool TextPhaseOpen = false;

  // TFProgress, for the file layer and the engine (main thread).
  bool IsVisible() const override { return isVisible(); }
  void SetCaptionW(const WideString& Text) override;
  void SetFileLabelW(const WideString& Text) override;
  // ProcessMessages and ShowSkip as in ::StartProgress.
  void StartProgress(int32_t Max, bool CancelButton, bool ProcessMessages, bool ShowSkip) override;
  int32_t Position() const override { return ProgressBar1 ? ProgressBar1->value() : 0; }
  void UpdateProgress(int32_t Position) override;
  void HideProgress(bool Force) override;

  // Sets Cancelled (nothing once the form is going); never hides the window.
  virtual void CancelButtonClick();
  void btSkipClick();

 protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
};

// Process-wide switches, off at start; any thread may read them.
extern std::atomic<bool> ProgressWindowOff;     // no progress window at all
extern std::atomic<bool> ProgressWindowHidden;  // keep it hidden; the cancel action stands in
extern std::atomic<bool> GlobalStop;            // program-wide stop: new phases start cancelled

// The main window's action that mirrors Cancel or Skip while the window is
// hidden; nullptr removes it. Main thread.
void SetProgressCancelAction(QAction* Action);
QAction* ProgressCancelAction();

// The calling thread's progress form: on the main thread created on first
// use (nullptr when creation failed); elsewhere the one handed to the thread
// with SetThreadProgressForm, or nullptr.
TFProgressForm* GetFProgressForm();
// The calling thread's progress form as it is, never created here.
TFProgressForm* ThreadProgressForm();
// Gives a folder-traversal thread the main thread's form, or the main thread
// its replacement (nullptr clears).
void SetThreadProgressForm(TFProgressForm* Form);
// The progress form created last, for traversal threads to take over.
TFProgressForm* LastProgressForm();
// Installs GetFProgressForm as the file layer's progress window (and removes
// it with Install = false).
void InstallProgressWindow(bool Install = true);

// A bar phase from 0 to Max. With ProcessMessages the message loop runs
// once before and five times after the window comes up.
void StartProgress(TFProgressForm* Form, int32_t Max, bool ShowCancel, bool ProcessMessages, bool ShowSkip);
// A text phase; a non-empty Caption becomes the window caption.
void ShowProgressText(TFProgressForm* Form, const WideString& Text, bool ShowCancel, const WideString& Caption,
                      bool ShowSkip);
void ShowProgressTextA(TFProgressForm* Form, const std::string& Text, bool ShowCancel,
                       const std::string& Caption, bool ShowSkip);
// Only replaces the text when the window is up or hidden; else a text phase
// without Skip. Then lets the message loop run ten times.
void ShowProgressStatus(TFProgressForm* Form, const WideString& Text, bool ShowCancel, const WideString& Caption);
// Moves the bar (a position beyond Max keeps the maximum); false once
// cancelled or under GlobalStop. True whenever the routine does nothing.
bool UpdateProgress(TFProgressForm* Form, int32_t Position);
void SetProgressCancelCaption(TFProgressForm* Form, const WideString& Caption);
// Ends one phase; the window hides when the count reaches 0, or at once with
// Force. The window active before is enabled again if it was enabled.
void HideProgress(TFProgressForm* Form, bool Force);
// Ends all phases and waits until the window is hidden; with FreeForm also
// destroys the calling thread's form.
void EndProgress(TFProgressForm* Form, bool FreeForm);
// Progress display on, a form and at least one open phase (any thread).
bool ProgressActive(TFProgressForm* Form);
void ShowProgressWindowNow(TFProgressForm* Form);
void MirrorCancelToAction(TFProgressForm* Form);
void ResetCancelAction(TFProgressForm* Form);
// Frees the five controls (for a program that runs without the window).
void FreeProgressControls(TFProgressForm* Form);
