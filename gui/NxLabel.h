// Labels that fit a text of any length into their fixed size: the routine
// SetLabelTextFitted, TNxLabel whose wide caption always goes through it,
// TPathLabel that elides a path in the middle, and restoring a radio group's
// choice from the settings. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "gui/ElControls.h"

// Puts Text into Label at font size Size (below 9: 11), shrinking the font a
// point at a time (at most 6 times, not below 9) while the estimated width
// (font height in pixels x characters / 2) exceeds the label's, then breaking
// the text into two lines near the middle (at a "/" or blank) and cutting
// characters next to the break until it fits. The label keeps its left,
// width and height (a label narrower than 20 first widens to its parent's
// client width - its left - 5). Nothing happens when Label shows Text.
void SetLabelTextFitted(QLabel* Label, const WideString& Text, int Size);

// The estimated width of Label's caption, as the fitting compares it.
int EstimatedLabelWidth(const QLabel* Label);

class TNxLabel : public TELLabel {
 public:
  using TELLabel::TELLabel;
  WideString Caption() const { return caption_; }
  // Stores Text and fits it at the remembered size (the font's size when the
  // caption is first set).
  void SetCaption(const WideString& Text);

 private:
  WideString caption_;
  int rememberedSize_ = 0;
};

// A label for a path: the whole path when it fits, else the path elided in
// the middle, with the whole path as its tooltip. text() is always the whole
// path, and a long path never widens the window: the label asks for little
// room (minimumSizeHint) and takes what its layout gives.
class TPathLabel : public TELLabel {
 public:
  explicit TPathLabel(QWidget* Parent = nullptr);
  QSize minimumSizeHint() const override;
  // Whether the shown text is shorter than text().
  bool Elided() const;

 protected:
  void paintEvent(QPaintEvent* Event) override;
};

// Selects the item whose index is stored under Key of section "Main" when
// the value is a number from 0 to the last item; otherwise leaves Group alone.
void RestoreRadioGroupIndex(const std::string& Key, TElRadioGroup* Group);
inline int32_t IfThenInt(bool Value, int32_t A, int32_t B) { return Value ? A : B; }
