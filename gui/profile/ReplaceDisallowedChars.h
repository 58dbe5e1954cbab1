// TFReplaceDisallowedChars ("Replace Characters"): whether a remote side's
// names have characters replaced (colons by the division sign, and the
// custom pairs of the program-wide CustomReplacements setting that the
// remote traverser applies in both directions). Main thread only.
#pragma once

#include <QCheckBox>
#include <QPlainTextEdit>

#include <string>
#include <vector>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

// The custom pairs (local, server, local, server, ...) of CustomReplacements
// in section Main, as a comma text; tabs are dropped both ways. Read once per
// program run; SaveCustomReplacements writes them and keeps the copy.
const std::vector<WideString>& LoadCustomReplacements();
void SaveCustomReplacements(const std::vector<WideString>& Pairs);

// The pairs of the two columns' rows (the shorter column counts; rows empty
// on both sides after removing tabs are skipped). Empty when refused; then
// Refusal holds the message: a text repeated within a side (each pair is
// applied both ways), a row with one side empty, or a "/" or NUL, which no
// name can hold.
std::vector<WideString> ReplacementPairs(const QStringList& Local, const QStringList& Server, std::string& Refusal);

class TFReplaceDisallowedChars : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFReplaceDisallowedChars(QWidget* Parent = nullptr);
  // Fills the two columns from the stored pairs and shows the dialog
  // modally; "Close" stores the rows unless they are refused, which keeps
  // the dialog open. Always true: the dialog has no Cancel.
  bool Edit();
  // The enabling of the boxes and columns.
  void cbReplaceDisallowedCharsClick();
  // Close: true when the rows were taken and saved.
  bool btCloseClick();

  QCheckBox *cbReplaceDisallowedChars, *cbReplaceColons, *cbCustomReplacements;
  // The remote settings dialog's name for the first box.
  QCheckBox*& cbReplaceDisallowed = cbReplaceDisallowedChars;
  QPlainTextEdit *memLocal, *memServer;
  TNxButton* btClose;
};
