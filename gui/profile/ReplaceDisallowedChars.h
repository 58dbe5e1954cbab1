// TFReplaceDisallowedChars: which characters a remote side's names have
// replaced (colons, and the custom pairs of the program-wide
// CustomReplacements setting that the remote traverser reads). Main thread
// only.
#pragma once

#include <QCheckBox>
#include <QTableWidget>

#include <string>
#include <vector>

#include "gui/NxForm.h"
#include "platform/WideString.h"

// The custom pairs (from, to, from, to, ...) of CustomReplacements in
// section Main, as a comma text; tabs are dropped both ways. Read once per
// program run; SaveCustomReplacements writes them and keeps the copy.
const std::vector<WideString>& LoadCustomReplacements();
void SaveCustomReplacements(const std::vector<WideString>& Pairs);

class TFReplaceDisallowedChars : public TNxDialog {
 public:
  explicit TFReplaceDisallowedChars(QWidget* Parent = nullptr);
  // Fills the table from the stored pairs, then shows the dialog modally;
  // OK stores the table's pairs. True on OK.
  bool Edit();
  QCheckBox *cbReplaceDisallowed, *cbReplaceColons, *cbCustomReplacements;
  QTableWidget* sgReplacements;
};
