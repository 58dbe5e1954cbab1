// The run's windows: the progress window TFCopyingStatus (status lines, file
// and overall bars, the copier grid and the message panel) and the results
// window TFCopyingResult (one label per kind of action and side). Both carry
// their controls' names as objectNames and implement the host's views, so
// that the profile object drives them without Qt. Main thread only.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/NxForm.h"
#include "filesystem/UiServices.h"
#include "host/CopyingStatusView.h"

class TFCopyingStatus : public TNxDialog, public TCopyingStatusView {
  Q_OBJECT
 public:
  explicit TFCopyingStatus(QWidget* Parent = nullptr);

  QWidget* Panel1;
  QLabel *lbCopying, *lbFileNumber, *Label2, *Label3, *lbFromDir, *lbToDir, *lbBytes, *lbTotalBytes, *lbTime,
      *lbErrors, *lbCopyingZIPPackage;
  QProgressBar *pbFileNumber, *pbBytes, *pbTotalBytes, *pbCopyingZIPPackage;
  QCheckBox* cbSpeedLimit;
  QPushButton *btCancel, *btRunAsRoot, *btPause;
  QGroupBox* GroupBox1;
  QPlainTextEdit* Memo1;
  // The copier grid (none until SetupCopierGrid).
  QTableWidget* CopierGrid = nullptr;
  // Sees every text the window is given (for tests and pictures; empty by
  // default).
  static std::function<void(TFCopyingStatus&, TStatusControl, const WideString&)> TextObserver;

  void SetText(TStatusControl Control, const WideString& Text) override;
  WideString Text(TStatusControl Control) const override;
  void SetVisible(TStatusControl Control, bool Visible) override;
  bool IsVisible(TStatusControl Control) const override;
  void SetEnabled(TStatusControl Control, bool Enabled) override;
  void SetBarMaximum(TStatusControl Bar, int32_t Maximum) override;
  int32_t BarMaximum(TStatusControl Bar) const override;
  void SetBarPosition(TStatusControl Bar, int32_t Position) override;
  int32_t BarPosition(TStatusControl Bar) const override;
  void SetupCopierGrid(int32_t Rows, int32_t Columns) override;
  void SetCopierGridCell(int32_t Row, int32_t Column, const WideString& Text) override;
  void SetWindowHeight(int32_t Height) override;
  void ClearMemo() override;
  void AddMemoLine(const WideString& Line) override;
  void SetErrorText(const WideString& Text) override;
  void ShowWindow() override;
  void SetChecked(TStatusControl Control, bool Checked) override;

  // Cancel, or Skip while the button reads so: Skip stops the phase at
  // once, Cancel asks first (ConfirmCancel); a stop reaches the run.
  void btCancelClick();
  // Pause holds the run (this click returns when Continue, a cancel or the
  // window's end ends the pause); Continue lets it go on.
  void btPauseClick();
  // "Run as root...": asks the main window for the restart (RestartAsRoot,
  // set by the window that made this one); when it goes ahead the run stops
  // as after a confirmed Cancel, otherwise it goes on.
  void btRunAsRootClick();
  std::function<bool()> RestartAsRoot;
  // "Do you wish to cancel the operation?" (default no, 30 s); yes at once
  // when the question is already on screen; no off the main thread.
  bool ConfirmCancel();
  // cbSpeedLimit switched by the user: while the window is visible the run
  // obeys its limit or not for the rest of the run.
  void cbSpeedLimitChange();

 protected:
  // The close box and Escape ask as Cancel does; no keeps the window.
  void closeEvent(QCloseEvent* Event) override;
  void reject() override;

 private:
  void StopNow();
  bool asking_ = false;
  bool settingCheck_ = false;
  QWidget* Control(TStatusControl C) const;
  QProgressBar* Bar(TStatusControl C) const;
  // The file lines and the file bar, whose place the copier grid takes.
  std::vector<QWidget*> CoveredByGrid() const;
};

// The progress window's error line fitted to one line: Fits(text, bold)
// tells whether a text fits. Line breaks go; then bold goes, "message"
// becomes "msg", the "Errors with " prefix goes with "File(s)" turned into
// ErrorsWord (the progress window's " Errors", the results window's
// "Errors"), and last the text is cut before a trailing "...". Bold tells
// the weight chosen.
QString ShortenErrorLine(QString Text, const std::function<bool(const QString&, bool)>& Fits, bool& Bold,
                         const QString& ErrorsWord = QStringLiteral(" Errors"));

// Step/Steps of the way from colour A to colour B (RGB as 0xBBGGRR), each
// channel a + trunc((b - a) * Step / Steps). Throws std::range_error when
// a channel or the result leaves the 32-bit range (Steps 0 with a change).
int32_t BlendChannel(int32_t A, int32_t B, int32_t Step, int32_t Steps);
int32_t BlendColor(int32_t ColorA, int32_t ColorB, int32_t Step, int32_t Steps);

class TFCopyingResult : public TNxDialog, public TCopyingResultView {
  Q_OBJECT
 public:
  explicit TFCopyingResult(QWidget* Parent = nullptr);

  QLabel* Label3;  // the outcome line
  QLabel* lbNotes;  // the outcome's notes, one per line (hidden without any)
  QLabel *lbLeft, *lbRight, *lbFilesCopiedTo;
  QLabel* Label1;
  QLabel* lbErrors;
  QLabel* lbLastError;
  QLabel* lbUnpacked;
  QLabel* lbEmail;
  QProgressBar* ProgressBar1;
  QPlainTextEdit* RichEdit1;
  QPushButton* btOK;
  QPushButton* btViewLog;
  // One second each; tests call the Tick methods themselves instead.
  QTimer* Timer1;
  QTimer* EmailTimer;

  void SetOutcome(const TResultOutcome& Outcome) override;
  void SetLabel(const std::string& Name, const WideString& Text) override;
  void SetLabelVisible(const std::string& Name, bool Visible) override;
  void ClearRichEdit() override;
  void AddRichEditLine(const WideString& Line) override;
  void SetPendingPackageCounter(std::function<int32_t()> Count) override;
  void StartEmailCountdown(std::function<void()> Send, std::function<void()> Canceled) override;
  TNxProgressBar* EmailProgressBar() override;
  // The outcome line (cancelled, FAILED, a result with a problem in red,
  // completed with errors, the last status, or success), the error lines
  // fitted to one line each, the verifying-run captions and View Log, from
  // the outcome and the texts the host has set.
  void ApplyOutcome();
  // Fills the outcome (ApplyOutcome) and the pending-package line, starts
  // Timer1 while packages wait, then shows the window modally.
  void ShowModal() override;
  // The label of that name (nullptr when the window has none).
  QLabel* LabelNamed(const std::string& Name) const;

  // lbUnpacked from the counter: visible exactly while packages wait.
  void UpdatePendingPackages();
  // Timer1's second: the pending count again; the timer stops once none wait.
  void Timer1Tick();
  // EmailTimer's second: counts down, and at the end sends unless cancelled.
  void EmailTimerTick();
  // OK closes (sending a counting-down e-mail at once); in its Cancel role
  // during the countdown or the sending it cancels the e-mail and the
  // window stays open.
  void btOKClick();
  // True while the e-mail counts down or is being sent (btOK reads Cancel).
  bool EmailPending() const { return emailPending_; }

  // Closes the window (the program's end, the close box); an e-mail still
  // counting down is cancelled first.
  void reject() override;

 protected:
  // Escape acts as the button does: during the countdown it cancels the
  // e-mail and the window stays.
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void SetEmailPending(bool Pending);
  void SendEmailNow();
  void FitErrorLine(QLabel* Label);
  TResultOutcome outcome_;
  std::unique_ptr<TNxProgressBar> emailBar_;
  std::function<int32_t()> pendingCount_;
  std::function<void()> sendEmail_, emailCanceledCallback_;
  int32_t EmailCountdown = 0;
  bool EmailCanceled = false;
  bool emailPending_ = false;
};
