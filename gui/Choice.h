// The choice dialog TFChoice and AskChoice: one of several answers, up to
// five as radio buttons, more as a list, with "Remember choice for repeated
// items"; worker threads that may hand over ask through the main thread.
#pragma once

#include "foundation/UserIO.h"

#include <QListWidget>

#include <cstdint>
#include <vector>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

// Main thread only.
class TFChoice : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFChoice(QWidget* Parent = nullptr);

  TElPanel* Panel1;
  TElRadioGroup* rgChoice;
  TELLabel* lbMessage;
  TNxButton* btOK;
  TNxButton* btCancel;
  QListWidget* lbChoice;
  TELCheckBox* cbRememberRepeated;

  bool UseList = false;  // the choices are in lbChoice

  // Gives the message the height of its lines (the designed height at the
  // least) and moves the controls below it; called once the text is set.
  void FitMessage();

 protected:
  void showEvent(QShowEvent* Event) override;
};

// The shared dialog, created on first use (main thread; nullptr when that
// failed).
TFChoice* GetFChoice();

// The shared dialog when it exists (not created).
TFChoice* ExistingFChoice();

// Frees the shared dialog (main thread, at the end of the program).
void FreeFChoice();

// SetThreadHandsOver and ThreadHandsOver (foundation/UserIO.h) mark the
// threads whose questions go to the main thread.

// The chosen choice from 1, or 0 when cancelled. Without AllowCancel the
// dialog is shown again until a choice is made. A remembered answer is
// given again without asking for exactly the same choices. A worker thread
// marked with SetThreadHandsOver waits for the main thread (one such worker
// at a time); another worker, an empty Dialog or no choices give Default.
int32_t AskChoice(TFChoice* Dialog, const WideString& Message, const std::vector<WideString>& Choices,
                  int32_t Default, bool AllowCancel);
// The same, on the main thread only; elsewhere Default without asking.
int32_t AskChoiceFromList(TFChoice* Dialog, const WideString& Message, const std::vector<WideString>& Choices,
                          int32_t Default, bool AllowCancel);
// Forgets the remembered answer (tests).
void ForgetRememberedChoice();
