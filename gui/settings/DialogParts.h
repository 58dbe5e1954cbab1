// The small building blocks of the auxiliary dialogs: a named plain-text
// label and a named button. Main thread only.
#pragma once

#include <QString>

#include "gui/ElControls.h"

inline TELLabel* MakeLabel(QWidget* Parent, const char* Name, const QString& Text = QString()) {
  auto* L = new TELLabel(Text, Parent);
  L->setObjectName(QString::fromLatin1(Name));
  L->setTextFormat(Qt::PlainText);
  return L;
}

inline TNxButton* MakeButton(QWidget* Parent, const char* Name, const QString& Text) {
  auto* B = new TNxButton(Parent);
  B->setObjectName(QString::fromLatin1(Name));
  B->setText(Text);
  return B;
}
