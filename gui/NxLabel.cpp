// Fitting texts into labels, TNxLabel and the radio group restore.
#include "gui/NxLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <charconv>

#include "foundation/NxUtils_settings.h"
#include "gui/NxLabeledEdit.h"  // ScreenPixelsPerInch

// Estimates from the character count instead of measuring glyphs: the point size becomes pixels,
// rounded, and each character counts as half that height. At 96 dots per inch a 9-point font gives
// (864 + 36) / 72 = 12, so ten characters take 60 pixels.
int EstimatedLabelWidth(const QLabel* Label) {
  const int FontHeight = (Label->font().pointSize() * ScreenPixelsPerInch() + 36) / 72;
  return FontHeight * static_cast<int>(Label->text().size()) / 2;
}

// May lower the font size, break the text in two and drop characters, so the label's text can
// differ from Source afterwards. The early return compares with the text on show, so a shortened
// text is fitted again on the next call.
void SetLabelTextFitted(QLabel* Label, const WideString& Source, int Size) {
  if (!Label || Wide(Label->text()) == Source) return;
  if (Size < 9) Size = 11;
  if (Label->width() < 20 && Label->parentWidget())
    Label->resize(Label->parentWidget()->contentsRect().width() - Label->x() - 5, Label->height());
  // The room must be read before the fitting, which resizes the label just to hold each estimate;
  // the last line puts it back.
  const int L = Label->x(), W = Label->width(), H = Label->height();
  WideString Text = Source;
  if (Text.find(u"\r\n") != WideString::npos) Label->setWordWrap(false);

  QFont Font = Label->font();
  Font.setPointSize(Size);
  Label->setFont(Font);
  Label->resize(EstimatedLabelWidth(Label), H);
  Label->setText(QStr(Text));
  Label->resize(EstimatedLabelWidth(Label), H);

  // At most six points are taken off and never below 9: 20 can fall to 14, 12 only to 9.
  for (int Step = 0; Step < 6; ++Step) {
    if (W >= Label->width() && H >= Label->height()) break;
    if (Font.pointSize() <= 9) break;
    Font.setPointSize(Font.pointSize() - 1);
    Label->setFont(Font);
    Label->resize(EstimatedLabelWidth(Label), H);
  }

  if (W < Label->width() || (Label->wordWrap() && H < Label->height())) {
    // Positions are 1-based, as the break rules count them.
    const int N = static_cast<int>(Text.size());
    const auto At = [&Text](int P) { return Text[static_cast<size_t>(P - 1)]; };
    const auto FindDown = [&](char16_t C, int From, int To) {
      for (int P = From; P >= To && P >= 1; --P)
        if (P <= static_cast<int>(Text.size()) && At(P) == C) return P;
      return 0;
    };
    const auto FindUp = [&](char16_t C, int From, int To) {
      for (int P = From; P <= To && P <= static_cast<int>(Text.size()); ++P)
        if (P >= 1 && At(P) == C) return P;
      return 0;
    };
    // Looks for a break near the middle, a slash before a blank and backwards before forwards.
    // With 40 characters it searches 20 down to 10, then 21 up to 26, else breaks at 20.
    int P = N / 2;
    int Found = FindDown(u'/', P, N / 4);
    if (!Found) Found = FindDown(u' ', P, N / 4);
    if (!Found) Found = FindUp(u'/', P + 1, 2 * N / 3);
    if (!Found) Found = FindUp(u' ', P + 1, 2 * N / 3);
    if (Found) P = Found;
    if (P < 1) P = 1;
    while (P < static_cast<int>(Text.size()) && At(P) == u' ') Text.erase(static_cast<size_t>(P - 1), 1);
    // The break goes before the character at P, so a slash found there starts the second line.
    Text.insert(static_cast<size_t>(P - 1), u"\r\n");
    // P now is the position of the CR; the second line starts at P + 2.
    for (int Round = static_cast<int>(Text.size()); Round > 0; --Round) {
      Label->setText(QStr(Text));
      Label->resize(EstimatedLabelWidth(Label), H);
      if (W >= Label->width() && (!Label->wordWrap() || H >= Label->height())) break;
      // Shortens the first line while it holds more than about a third of the text, otherwise the
      // second; P moves along to stay on the CR.
      if (P > static_cast<int>(Text.size()) / 3 && P > 1) {
        Text.erase(static_cast<size_t>(P - 2), 1);  // the character before the break
        --P;
      } else if (P + 2 <= static_cast<int>(Text.size())) {
        Text.erase(static_cast<size_t>(P + 1), 1);  // the character after the break
      } else {
        break;
      }
    }
  }
  Label->setGeometry(L, Label->y(), W, H);
}

void TNxLabel::SetCaption(const WideString& Text) {
  caption_ = Text;
  // Kept from the first call, because fitting may shrink the font and later captions must start
  // from the full size again.
  if (rememberedSize_ == 0) rememberedSize_ = font().pointSize();
  SetLabelTextFitted(this, Text, rememberedSize_);
}

void RestoreRadioGroupIndex(const std::string& Key, TElRadioGroup* Group) {
  if (!Group) return;
  const std::string Value = ReadSettingsString(Key, "Main");
  int Index = -1;
  const auto [Ptr, Ec] = std::from_chars(Value.data(), Value.data() + Value.size(), Index);
  // The whole value must be a number; "2x" leaves the group as it was.
  if (Value.empty() || Ec != std::errc() || Ptr != Value.data() + Value.size()) return;
  if (Index >= 0 && Index < Group->ItemCount()) Group->SetItemIndex(Index);
}

TPathLabel::TPathLabel(QWidget* Parent) : TELLabel(Parent) {
  setTextFormat(Qt::PlainText);
  // Lets a layout make the label narrower than its path.
  setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

QSize TPathLabel::minimumSizeHint() const {
  const QSize Whole = TELLabel::minimumSizeHint();
  return {std::min(Whole.width(), fontMetrics().horizontalAdvance(QLatin1Char('x')) * 12), Whole.height()};
}

// text() stays whole, since shortening happens only while painting.
bool TPathLabel::Elided() const { return TELLabel::sizeHint().width() > width(); }

void TPathLabel::paintEvent(QPaintEvent*) {
  // The tooltip follows what the label can show.
  const QString Whole = text();
  const bool Cut = Elided();
  // Set only on a change, as this runs at every paint.
  if (toolTip() != (Cut ? Whole : QString())) setToolTip(Cut ? Whole : QString());
  QPainter P(this);
  const QRect Room = contentsRect();
  const QString Shown = Cut ? fontMetrics().elidedText(Whole, Qt::ElideMiddle, Room.width()) : Whole;
  style()->drawItemText(&P, Room, static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                        isEnabled(), Shown, foregroundRole());
}
