// The input dialog TfGetInput and AskForInput: one line of text, masked for
// passwords, else with a drop-down of earlier answers to prompts of the same
// length (section History), and up to two check boxes or radio buttons.
#pragma once

#include <cstdint>
#include <string>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

class TElWideStrings;

// Main thread only.
class TfGetInput : public TNxDialog {
  Q_OBJECT
 public:
  explicit TfGetInput(QWidget* Parent = nullptr);

  TELLabel* Label1;
  TElEdit* edStdEdit;
  TNxButton* OK;
  TNxButton* Abbrechen;
  TELCheckBox* cbOne;
  TELCheckBox* cbTwo;
  TELLabel* lbLabel;
  TElComboBox* edEdit;
  TELRadioButton* rbOne;
  TELRadioButton* rbTwo;

  bool HistoryShown() const;  // not masked and the history on

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void OKClick();
};

// Caption of the next dialog only (cleared when used). Main thread.
extern WideString NextInputCaption;
// 13 after OK, 27 after Cancel; 32 at start.
extern int32_t LastInputKey;
// Always true: use the history field when not masked.
extern const bool InputHistoryEnabled;
// The dialog while it is shown, else nullptr.
TfGetInput* CurrentInputForm();

// Asks for a text (main thread only; MaskedInput of UserIO.h masks it). Each
// option given (non-null) sets its control's first state and gets the
// ticked state after OK; a null one hides its control. After Cancel Result
// is empty, Cancelled true and the options are untouched. A dialog that
// cannot be created counts as cancelled.
void AskForInput(WideString& Result, const WideString& Prompt, int32_t MaxLength, bool& Cancelled,
                 const WideString& Default = u"", const WideString& TextBelow = u"",
                 const WideString& FirstCaption = u"", const WideString& SecondCaption = u"",
                 bool* FirstOption = nullptr, bool* SecondOption = nullptr, bool RadioButtons = false);
// Forgets the history read, so that the next dialog reads it again (tests).
void ForgetInputHistory();
// One history list of section "History" as comma text (stored between the
// "X" markers), and back.
WideString ReadHistoryList(const std::string& Key);
void WriteHistoryList(const std::string& Key, const TElWideStrings& List);
