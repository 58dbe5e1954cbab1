// The compatibility controls' behaviours and the wide caption routines.
#include "gui/ElControls.h"

#include <QButtonGroup>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "gui/QtMainThread.h"  // RunGuarded


namespace {

// Gives the Qt-based controls their captions, cursor, text and item handling. GetCaptionW and
// SetCaptionW choose the text property by the control's type and hand tab sheets and panels to
// those classes' own methods. A memo ties its widget to a string list: a change of the list
// rewrites the widget, the widget's change signal strips TABs, and refreshing_ keeps a reload of
// the list from rewriting the widget. Radio and check groups rebuild their buttons from a list of
// items, in the layout that their constructors create.
QString WithoutTabs(QString Text) { return Text.remove(QLatin1Char('\t')); }

// Keeps the I-beam cursor whatever is set.
bool KeepIBeam(QWidget* W, QEvent* Event) {
  // setCursor sends a CursorChange of its own; that nested event finds the I-beam in place and
  // passes through, so this ends after one round. The outer event counts as handled and does not
  // reach the base class.
  if (Event->type() == QEvent::CursorChange && W->cursor().shape() != Qt::IBeamCursor) {
    W->setCursor(Qt::IBeamCursor);
    return true;
  }
  return false;
}

}  // namespace

// ---- Captions --------------------------------------------------------------------

WideString GetCaptionW(QObject* Control) {
  if (auto* Label = qobject_cast<QLabel*>(Control)) return Wide(Label->text());
  if (auto* Button = qobject_cast<QAbstractButton*>(Control)) return Wide(Button->text());
  if (auto* Box = qobject_cast<QGroupBox*>(Control)) return Wide(Box->title());
  // TElTabSheet and TElPanel declare no Q_OBJECT, so qobject_cast could not tell them from their
  // Qt base classes; dynamic_cast can.
  if (auto* Sheet = dynamic_cast<TElTabSheet*>(Control)) return Sheet->Caption();
  if (auto* Panel = dynamic_cast<TElPanel*>(Control)) return Panel->Caption();
  // Must come before the window test: a QMenu is a window too and would give its window title
  // instead.
  if (auto* Menu = qobject_cast<QMenu*>(Control)) return Wide(Menu->title());
  if (auto* Action = qobject_cast<QAction*>(Control)) return Wide(Action->text());
  if (auto* Widget = qobject_cast<QWidget*>(Control); Widget && Widget->isWindow())
    return Wide(Widget->windowTitle());
  return WideString();
}

// Tests the types in the same order as GetCaptionW, so that both use the same property. A null
// control or a type not listed changes nothing.
void SetCaptionW(QObject* Control, const WideString& Caption) {
  const QString Text = QStr(Caption);
  if (auto* Label = qobject_cast<QLabel*>(Control)) {
    Label->setText(Text);
  } else if (auto* Button = qobject_cast<QAbstractButton*>(Control)) {
    Button->setText(Text);
  } else if (auto* Box = qobject_cast<QGroupBox*>(Control)) {
    Box->setTitle(Text);
  } else if (auto* Sheet = dynamic_cast<TElTabSheet*>(Control)) {
    Sheet->SetCaption(Caption);
  } else if (auto* Panel = dynamic_cast<TElPanel*>(Control)) {
    Panel->SetCaption(Caption);
  } else if (auto* Menu = qobject_cast<QMenu*>(Control)) {
    Menu->setTitle(Text);
  } else if (auto* Action = qobject_cast<QAction*>(Control)) {
    Action->setText(Text);
  } else if (auto* Widget = qobject_cast<QWidget*>(Control); Widget && Widget->isWindow()) {
    Widget->setWindowTitle(Text);
  }
}

QAction* NewNamedAction(QObject* Owner, const char* Name, const char* Caption) {
  auto* A = new QAction(QString::fromUtf8(Caption), Owner);
  A->setObjectName(QString::fromLatin1(Name));
  return A;
}

WideString GetMenuItemCaptionW(QAction* Item) { return Item ? Wide(Item->text()) : WideString(); }

void SetMenuItemCaptionW(QAction* Item, const WideString& Caption) {
  if (Item) Item->setText(QStr(Caption));
}

// ---- Edits -----------------------------------------------------------------------

TElEdit::TElEdit(QWidget* Parent) : QLineEdit(Parent) { setCursor(Qt::IBeamCursor); }

bool TElEdit::event(QEvent* Event) { return KeepIBeam(this, Event) || QLineEdit::event(Event); }

TElMemo::TElMemo(QWidget* Parent) : QPlainTextEdit(Parent) {
  lines_.OnChange = [this] { ListChanged(); };
  connect(this, &QPlainTextEdit::textChanged, this, [this] { RunGuarded([this] { TextChanged(); }, "Memo text change"); });
  // The viewport covers the text area and has a cursor of its own, so the memo's cursor alone
  // would not be enough.
  viewport()->setCursor(Qt::IBeamCursor);
  setCursor(Qt::IBeamCursor);
}

bool TElMemo::event(QEvent* Event) { return KeepIBeam(this, Event) || QPlainTextEdit::event(Event); }

// The list is a snapshot: text typed later reaches it at the next call, and a change made through
// an older reference would put the old lines back over that text.
TElWideStrings& TElMemo::Lines() {
  refreshing_ = true;
  lines_.SetText(toPlainText().toStdString());
  refreshing_ = false;
  return lines_;
}

void TElMemo::SetLines(const TStringList& Source) { lines_.Assign(Source); }

void TElMemo::ListChanged() {
  // Without this, filling the list in Lines() would reset the widget's text and lose the cursor
  // position and the undo history.
  if (refreshing_) return;
  std::string Text = lines_.Text();
  if (!Text.empty()) Text.pop_back();  // no line break after the last line
  setPlainText(QStrUtf8(Text));
}

WideString TElMemo::Text() const { return Wide(WithoutTabs(toPlainText())); }

void TElMemo::SetText(const WideString& Value) { setPlainText(WithoutTabs(QStr(Value))); }

void TElMemo::TextChanged() {
  // With a handler set, TABs can stay in the widget; Text() still leaves them out.
  if (textChangeHandler_) {
    textChangeHandler_();
    return;
  }
  const QString Text = toPlainText();
  if (!Text.contains(QLatin1Char('\t'))) return;
  // Remove the TABs where they are, keeping the cursor on its character.
  QTextCursor Cursor = textCursor();
  // Taken before the text is replaced, since setPlainText moves the cursor to the start. For a,
  // TAB, b with the cursor at 3, one TAB lies before it, so the cursor ends at 2, still behind the
  // b.
  const int Position = Cursor.position();
  const int TabsBefore = static_cast<int>(Text.left(Position).count(QLatin1Char('\t')));
  // Emits textChanged and so enters this method again; the inner run finds no TAB and returns.
  setPlainText(WithoutTabs(Text));
  Cursor = textCursor();
  Cursor.setPosition(Position - TabsBefore);
  setTextCursor(Cursor);
}

// ---- Group box ---------------------------------------------------------------------

// QGroupBox itself enables and disables the contents when its caption check
// box changes, also when code sets it; a child disabled on its own stays so.
TElGroupBox::TElGroupBox(QWidget* Parent) : QGroupBox(Parent) {}

void TElGroupBox::SetShowCheckBox(bool Value) {
  if (Value == showCheckBox_) return;
  showCheckBox_ = Value;
  // An existing check box keeps its state: if the user unticks it, then false followed by true
  // does not tick it again.
  if (Value && !isCheckable()) {
    setCheckable(true);
    setChecked(true);
  }
}

void TElGroupBox::SetCheckboxChecked(bool Value) {
  if (isCheckable()) setChecked(Value);
}

// ---- Panels and buttons -------------------------------------------------------------

void TElPanel::SetCaption(const WideString& Value) {
  caption_ = Value;
  update();
}

void TElPanel::paintEvent(QPaintEvent* Event) {
  QFrame::paintEvent(Event);
  if (caption_.empty()) return;
  QPainter Painter(this);
  Painter.drawText(contentsRect(), Qt::AlignCenter, QStr(caption_));
}

QPixmap& TElPopupButton::Glyph() { return glyph_; }

void TElPopupButton::SetGlyph(const QPixmap& Value) {
  glyph_ = Value;
  // The icon keeps its own copy, so a picture changed through Glyph() shows after it is passed in
  // here.
  setIcon(QIcon(glyph_));
}

void TElPopupButton::SetHeight(int Value) { resize(width(), std::max(Value, 23)); }

void TElGraphicButton::SetHeight(int Value) { resize(width(), std::max(Value, 23)); }

void TELCheckBox::SetHeight(int Value) { resize(width(), std::max(Value, 18)); }

// ---- Tab sheets ---------------------------------------------------------------------

void TElTabSheet::SetTabEnabled(bool Value) {
  // Kept apart from isEnabled(), which also turns false when a parent widget is disabled.
  tabEnabled_ = Value;
  setEnabled(Value);
}

QTabWidget* TElTabSheet::PageControl() const {
  // A tab widget keeps its pages in a stacked widget of its own.
  QWidget* Stack = parentWidget();
  return Stack && qobject_cast<QStackedWidget*>(Stack) ? qobject_cast<QTabWidget*>(Stack->parentWidget()) : nullptr;
}

bool TElTabSheet::TabVisible() const {
  QTabWidget* Pages = PageControl();
  return Pages && Pages->isTabVisible(Pages->indexOf(const_cast<TElTabSheet*>(this)));
}

void TElTabSheet::SetTabVisible(bool Value) {
  // Nothing is remembered for a sheet that is not yet in a tab widget, so call this after addTab.
  if (QTabWidget* Pages = PageControl()) Pages->setTabVisible(Pages->indexOf(this), Value);
}

WideString TElTabSheet::Caption() const {
  QTabWidget* Pages = PageControl();
  return Pages ? Wide(Pages->tabText(Pages->indexOf(const_cast<TElTabSheet*>(this)))) : Wide(windowTitle());
}

void TElTabSheet::SetCaption(const WideString& Value) {
  // The window title holds the caption while the sheet has no page control; addTab sets the tab's
  // text from its own argument, and from then on Caption() reads the tab.
  setWindowTitle(QStr(Value));
  if (QTabWidget* Pages = PageControl()) Pages->setTabText(Pages->indexOf(this), QStr(Value));
}

// ---- Groups of buttons --------------------------------------------------------------

namespace {

template <typename Button>
std::vector<WideString> TextsOf(const std::vector<Button*>& Buttons) {
  std::vector<WideString> Out;
  for (const Button* B : Buttons) Out.push_back(Wide(B->text()));
  return Out;
}

// Replaces Buttons by one new button of Box for each item, in Box's layout.
template <typename Button>
void RebuildButtons(QGroupBox* Box, std::vector<Button*>& Buttons, const std::vector<WideString>& Items) {
  // Deleting a button also takes it out of the layout and of its QButtonGroup. Pointers obtained
  // earlier dangle from here on, and check states are lost.
  for (Button* B : Buttons) delete B;
  Buttons.clear();
  for (const WideString& Item : Items) {
    auto* B = new Button(QStr(Item), Box);
    Box->layout()->addWidget(B);
    Buttons.push_back(B);
  }
}

}  // namespace

TElRadioGroup::TElRadioGroup(QWidget* Parent) : QGroupBox(Parent), group_(new QButtonGroup(this)) {
  // The layout installs itself in the box; RebuildButtons uses it without a null test.
  new QVBoxLayout(this);
}

std::vector<WideString> TElRadioGroup::Items() const { return TextsOf(buttons_); }

void TElRadioGroup::SetItems(const std::vector<WideString>& Items) {
  RebuildButtons(this, buttons_, Items);
  // The id equals the item's index, which lets ItemIndex() return checkedId() directly; that is -1
  // when no button is checked.
  for (size_t I = 0; I < buttons_.size(); ++I) group_->addButton(buttons_[I], static_cast<int>(I));
}

int TElRadioGroup::ItemIndex() const { return group_->checkedId(); }

void TElRadioGroup::SetItemIndex(int Index) {
  if (Index >= 0 && Index < ItemCount()) {
    buttons_[static_cast<size_t>(Index)]->setChecked(true);
    return;
  }
  if (QAbstractButton* Checked = group_->checkedButton()) {
    // An exclusive group refuses to uncheck its checked button, so exclusiveness is lifted for
    // that step. With three items, index 3 or -1 ends here and ItemIndex() is then -1.
    group_->setExclusive(false);
    Checked->setChecked(false);
    group_->setExclusive(true);
  }
}

TElCheckGroup::TElCheckGroup(QWidget* Parent) : QGroupBox(Parent) { new QVBoxLayout(this); }

std::vector<WideString> TElCheckGroup::Items() const { return TextsOf(boxes_); }

void TElCheckGroup::SetItems(const std::vector<WideString>& Items) { RebuildButtons(this, boxes_, Items); }
