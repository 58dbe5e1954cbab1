// TfGet4Inputs and AskFourInputs: four text values asked at once, each
// under its own label, with OK and Cancel. Main thread only.
#pragma once

#include <cstdint>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

class TfGet4Inputs : public TNxDialog {
  Q_OBJECT
 public:
  explicit TfGet4Inputs(QWidget* Parent = nullptr);

  TELLabel *lbLabel, *lbLabel2, *lbLabel3, *lbLabel4;
  TElEdit *edEdit, *edEdit2, *edEdit3, *edEdit4;
  TNxButton *OK, *Abbrechen;

 protected:
  void showEvent(QShowEvent* Event) override;
};

// After OK (Enter): Value1..Value4 hold the four texts, the shared last
// key (LastMultiInputKey) is 13, true. After Cancel, Escape or closing:
// Value1 is emptied, Value2..Value4 keep what they had, the key is 27,
// false. MaxLength caps every field; 0 or less sets no cap.
bool AskFourInputs(WideString& Value1, const WideString& Caption, const WideString& Label1,
                   const WideString& Label2, const WideString& Label3, const WideString& Label4, int32_t MaxLength,
                   WideString& Value2, WideString& Value3, WideString& Value4, const WideString& Default1,
                   const WideString& Default2, const WideString& Default3, const WideString& Default4);
