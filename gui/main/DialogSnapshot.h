// The state of a dialog's check boxes, radio buttons, checkable group boxes
// and one-line edits, taken when it is opened and put back when it is left
// other than by OK. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class TDialogSnapshot {
 public:
  // Remembers every such control below Dialog.
  void Take(QWidget* Dialog) {
    buttons_.clear();
    groups_.clear();
    edits_.clear();
    for (QAbstractButton* B : Dialog->findChildren<QAbstractButton*>())
      if (B->isCheckable()) buttons_.push_back({B, B->isChecked()});
    for (QGroupBox* G : Dialog->findChildren<QGroupBox*>())
      if (G->isCheckable()) groups_.push_back({G, G->isChecked()});
    for (QLineEdit* E : Dialog->findChildren<QLineEdit*>()) edits_.push_back({E, E->text()});
  }
  // Puts the remembered states back (radio buttons: the checked one last,
  // so that each group ends as it was).
  void Restore() const {
    for (const auto& [B, On] : buttons_)
      if (B && !On) B->setChecked(false);
    for (const auto& [B, On] : buttons_)
      if (B && On) B->setChecked(true);
    for (const auto& [G, On] : groups_)
      if (G) G->setChecked(On);
    for (const auto& [E, Text] : edits_)
      if (E) E->setText(Text);
  }

 private:
  template <class T, class V>
  struct Entry {
    QPointer<T> Control;
    V Value;
  };
  std::vector<Entry<QAbstractButton, bool>> buttons_;
  std::vector<Entry<QGroupBox, bool>> groups_;
  std::vector<Entry<QLineEdit, QString>> edits_;
};

// Runs a dialog through Exec (its own modal loop); every control is put back
// as it was when it is left other than by OK.
inline int ExecRestoringOnCancel(QWidget* Dialog, const std::function<int()>& Exec) {
  TDialogSnapshot Snapshot;
  Snapshot.Take(Dialog);
  const int Result = Exec();
  if (Result != QDialog::Accepted) Snapshot.Restore();
  return Result;
}
