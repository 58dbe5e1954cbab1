// The text dialog TFShowStuff: a read-only fixed-pitch text with OK and
// Cancel, or two choice buttons and Cancel.
#pragma once

#include <QPlainTextEdit>

#include <cstdint>
#include <string>

#include "gui/ElControls.h"
#include "gui/NxForm.h"

// Main thread only. The caller fills Memo1, runs exec() and reads
// ChoiceResult (1 or 2 for the choice buttons, 0 otherwise) or exec's result.
class TFShowStuff : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFShowStuff(QWidget* Parent = nullptr);

  QPlainTextEdit* Memo1;
  TNxButton* btCancel;
  TNxButton* btOne;
  TNxButton* btTwo;
  TNxButton* btOK;

  int32_t ChoiceResult = 0;

  void CenterButtons();

 protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
};

// The dialog with OK and Cancel as asked (nullptr when it cannot be created).
TFShowStuff* CreateShowStuffForm(const std::string& Caption, bool ShowOK, bool ShowCancel);
// The dialog with the two choice buttons and Cancel as asked, without OK.
TFShowStuff* CreateShowStuffFormWithChoices(const std::string& Caption, const std::string& FirstCaption,
                                            const std::string& SecondCaption, bool ShowCancel);
