// The external copying tools: TFExternalCopying ("External Copying Tool
// Selection") chooses the tool a profile copies with and takes the
// profile's six values for its command line; TFExternalCopyingConfig
// ("External Copying Tool Configuration") edits one tool of the program-wide
// list in section ExternalCopyingTools (23 fields, each ended by U+00DF).
// Main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

// The names of the stored tools, in the store's order. Throws SoftException
// "External Tools can only be configured when the profile storage location
// is a file, not the registry." when the settings are not kept in a file.
std::vector<std::string> StoredExternalTools();

// The working copy of the profile's choice the selection dialog edits.
struct TExternalToolChoice {
  WideString Name;
  std::array<WideString, 6> Values;
  int32_t MaxInvocations = 1;
};

// The parallel invocations as kept: 1 to 10, a text that is no number 1.
int32_t ClampInvocations(int64_t Value);
int32_t InvocationsFromText(const QString& Text);

class TFExternalCopyingConfig : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFExternalCopyingConfig(QWidget* Parent = nullptr);

  QLineEdit *edToolName, *edCmdLineL2R, *edCmdLineR2L;
  QTabWidget* PageControl1;
  QLineEdit *edMinFileSize, *edFilesPerInvoke, *edAttempts, *edSecondsPer100MB, *edSecondsPerFile, *edMaxFailures;
  QCheckBox *cbFallback, *cbShowWindow, *cbL2RSubfolderCapable, *cbR2LSubfolderCapable;
  std::array<QLineEdit*, 6> edVarDesc;
  QPlainTextEdit *memPrompts, *memReplies, *memEnvVars;
  QLineEdit* edPath;
  std::array<QRadioButton*, 3> rgVerifyCopiedFiles;
  QTableWidget* sg;
  TNxButton *btOK, *btCancel;

  // Puts the stored tool Name into the controls.
  void LoadTool(const std::string& Name);
  // The 23 fields of the controls, each ended by the separator.
  std::string ToolValue() const;
  // OK: the trimmed name is shown and, when not empty, the value is stored
  // under it (a tool of that name is replaced).
  void btOKClick();
};

class TFExternalCopying : public TNxDialog {
  Q_OBJECT
 public:
  // Choice: the profile's working copy; the tool choice takes effect in it
  // at once, the values and the maximum only on OK.
  TFExternalCopying(TExternalToolChoice& Choice, QWidget* Parent = nullptr);

  QComboBox* cbTool;
  TNxButton *btAdd, *btEdit, *btDelete, *btOK, *btCancel;
  std::array<TELLabel*, 6> lbVar;
  std::array<QLineEdit*, 6> edVar;
  QLineEdit* edMaxParallel;

  void FillList();
  void cbToolChange();
  void btAddClick();
  void btEditClick();
  void btDeleteClick();
  void btOKClick();

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void Configure(bool Edit);
  TExternalToolChoice& choice_;
};
