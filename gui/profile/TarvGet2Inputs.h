// TfGet2Inputs and AskFor2Inputs: two text values asked at once, each field
// offering the pairs entered before for a first prompt of the same length
// (section "History"), with an optional note and check box. Main thread only.
#pragma once

#include <QPointer>

#include <cstdint>
#include <string>

#include "gui/ElControls.h"
#include "gui/NxForm.h"

class TfGet2Inputs : public TNxDialog {
  Q_OBJECT
 public:
  explicit TfGet2Inputs(QWidget* Parent = nullptr);

  TELLabel *lbLabel, *lbLabel2, *Label1;
  TElComboBox *edEdit, *edEdit2;
  TELCheckBox* cbCheckBox;
  TNxButton *OK, *Abbrechen;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void FormShow();
  void OKClick();
};

// Shared by the two- and four-value input dialogs: the one shown right now
// (the main window brings it to the front when the program is activated),
// and the key that ended the latest one (13 after OK, 27 after Cancel).
extern QPointer<QWidget> OpenMultiInputDialog;
extern int32_t LastMultiInputKey;

// Asks for two values (texts are UTF-8). After OK: First and Second hold
// them and *Check (when given) the box's state; true. After Cancel: First
// is empty, Second and *Check keep what they had; false. The box shows only
// with a caption.
bool AskFor2Inputs(std::string& First, const std::string& Caption, const std::string& Prompt1,
                   const std::string& Prompt2, int32_t MaxLength1, int32_t MaxLength2, std::string& Second,
                   const std::string& Initial1, const std::string& Initial2, const std::string& Note,
                   const std::string& CheckCaption, bool* Check);
// Forgets the history read, so that the next dialog reads it again (tests).
void ForgetTwoInputHistory();
