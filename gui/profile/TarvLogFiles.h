// TFProtokolle: the "Log Files" dialog listing the run logs of one profile
// (or every log) in the program's log folder, newest first, and opening the
// chosen one in the built-in log viewer. Main thread only.
#pragma once

#include <QListWidget>
#include <QRadioButton>

#include <functional>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

class TFProtokolle : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFProtokolle(QWidget* Parent = nullptr);

  TELLabel* Panel2;
  QRadioButton *rbLast, *rbOlder;
  TELLabel* lbLast;
  QListWidget* lBox;
  TNxButton *btShow, *btPrint, *btClose;

  // The profile whose logs are listed (a valid file name; empty: all logs)
  // and the folder listed (set when the dialog is shown).
  WideString ProfileName;
  WideString LogFolder;

  // Fills the list (the show step; showEvent calls it).
  void FormShow();
  // Opens the selected log; nothing without a selection.
  void btShowClick();

  // Where a chosen log goes; ShowLogFile when empty (tests replace it).
  static std::function<void(const WideString& Path)> Opener;

 protected:
  void showEvent(QShowEvent* Event) override;
};

// Lists the logs of ProfileName (reduced to a valid file name), or all logs
// when it is empty, in a modal "Log Files" dialog.
void ShowLogFilesDialog(const WideString& ProfileName);
// Shows the log at Path in the built-in log viewer (modal), which offers
// the desktop's default application as a second choice. Print is not used.
void ShowLogFile(const WideString& Path, bool Print = false);
