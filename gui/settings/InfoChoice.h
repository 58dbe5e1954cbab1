// TFInfoChoice: the "Choices" dialog in which a run asks how to treat one
// item, with the source and destination file's name, size and date, a list
// of choices and "Turn this warning off". Main thread only.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QRadioButton>

#include <cstdint>
#include <vector>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

class TFInfoChoice : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFInfoChoice(QWidget* Parent = nullptr);

  QFrame* Panel1;
  TELLabel *lbMessage, *lbSourceFile, *lbDestFile;
  TELLabel *lbSourceFilename, *lbSourceSize, *lbSourceDate, *lbDestFilename, *lbDestSize, *lbDestDate;
  QGroupBox* rgChoice;
  QCheckBox* cbSkipFuture;
  TNxButton *btOK, *btCancel;

  // Modal. 0 when cancelled or closed; k (1..n) for the k-th of the n
  // Choices; n + 1 when "Turn this warning off" was checked. Default is the
  // 1-based choice selected at first (0: none, and OK without the box then
  // answers 0). A side whose name is empty shows an empty row. A side's
  // name ("Left", "Right") follows its title. Each name is the whole path,
  // selectable, in the tooltip too, and elided in the middle only when it
  // is wider than the screen allows.
  int32_t Choose(const WideString& Message, const std::vector<WideString>& Choices, const WideString& SourceName,
                 const WideString& DestName, const WideString& SourceSize, const WideString& DestSize,
                 const WideString& SourceDate, const WideString& DestDate, int32_t Default,
                 const WideString& SourceSide = {}, const WideString& DestSide = {});
  // The choices the list holds now.
  std::vector<QRadioButton*> ChoiceButtons() const { return choices_; }
  // The 0-based selected choice, -1 for none.
  int32_t SelectedChoice() const;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void SetChoices(const std::vector<WideString>& Choices);
  void cbSkipFutureClick(bool Checked);
  void rgChoiceClick(int Index);
  std::vector<QRadioButton*> choices_;
  QButtonGroup* group_;
};

// The program's one choice dialog, created on first use (main thread);
// null when it cannot be created.
TFInfoChoice* GetInfoChoiceForm();
