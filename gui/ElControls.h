// The compatibility controls that the windows are built from, each a thin
// class over a Qt widget under the name the form designs use (the units
// ElMenus, ElEdits, ElGroupBox, ElCombos, ElPanel, ElToolBar, ElPopBtn,
// NxButton, ElPgCtl, ElCheckCtl, ElCheckItemGrp, ElLabel and ElBtnEdit), the
// image control, and the wide caption routines. Properties that only need to
// be held are Qt dynamic properties (unset ones read as 0, false or empty).
// Main thread only.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

#include <functional>
#include <vector>

#include "foundation/ElUnicodeStrings.h"
#include "platform/WideString.h"

class QButtonGroup;

// ---- Text conversion at the Qt boundary ------------------------------------

inline QString QStr(const WideString& S) { return QString::fromStdU16String(S); }
inline WideString Wide(const QString& S) { return S.toStdU16String(); }
inline QString QStrUtf8(const std::string& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }

// The caption of a control: a label's or button's text, a group box's title,
// a tab sheet's tab text, a menu's title, an action's text, a window's
// title. Empty / nothing for anything else.
WideString GetCaptionW(QObject* Control);
void SetCaptionW(QObject* Control, const WideString& Caption);
WideString GetMenuItemCaptionW(QAction* Item);
void SetMenuItemCaptionW(QAction* Item, const WideString& Caption);

// ---- Menus ----------------------------------------------------------------------

class TElMenu : public QMenu {
 public:
  using QMenu::QMenu;
};
class TElPopupMenu : public QMenu {
 public:
  using QMenu::QMenu;
};
class TElMainMenu : public QMenuBar {
 public:
  using QMenuBar::QMenuBar;
};
class TElMenuItem : public QAction {
 public:
  using QAction::QAction;
};

// A menu or tool bar command: its caption (UTF-8) and the object name tests
// and the stored layout find it by.
QAction* NewNamedAction(QObject* Owner, const char* Name, const char* Caption);

// ---- Edits ----------------------------------------------------------------------

// A one-line edit whose cursor is always the text I-beam.
class TElEdit : public QLineEdit {
 public:
  explicit TElEdit(QWidget* Parent = nullptr);
  WideString Text() const { return Wide(text()); }
  void SetText(const WideString& Value) { setText(QStr(Value)); }

 protected:
  bool event(QEvent* Event) override;
};

// A memo: Lines is a wide string list tied to the memo's lines, and no TAB
// character stays in its text.
class TElMemo : public QPlainTextEdit {
 public:
  explicit TElMemo(QWidget* Parent = nullptr);
  // Refreshes the list from the memo and returns it; changes made to the list
  // afterwards (Add, Put, SetTextStr ...) replace the memo's lines.
  TElWideStrings& Lines();
  void SetLines(const TStringList& Source);
  // The text with every TAB removed, on reading and on writing.
  WideString Text() const;
  void SetText(const WideString& Value);
  WideString WideText() const { return Text(); }
  void SetWideText(const WideString& Value) { SetText(Value); }
  // Replaces the memo's own text-change step (which removes typed TABs).
  void SetTextChangeHandler(std::function<void()> Handler) { textChangeHandler_ = std::move(Handler); }

 protected:
  bool event(QEvent* Event) override;

 private:
  void ListChanged();
  void TextChanged();
  TElWideStrings lines_;
  bool refreshing_ = false;
  std::function<void()> textChangeHandler_;
};

class TElBtnEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
};

// ---- Group boxes ----------------------------------------------------------------

// With ShowCheckBox the box's title carries a check box that switches its
// contents on and off (QGroupBox's own caption check box); its toggled
// signal is the box's click notification, for the user and for code alike.
class TElGroupBox : public QGroupBox {
 public:
  explicit TElGroupBox(QWidget* Parent = nullptr);
  bool ShowCheckBox() const { return showCheckBox_; }
  // True makes the caption a check box (checked, contents enabled); false
  // only clears the flag, an existing check box stays.
  void SetShowCheckBox(bool Value);
  // False without a caption check box; writing there does nothing.
  bool CheckboxChecked() const { return isCheckable() && isChecked(); }
  void SetCheckboxChecked(bool Value);
  WideString Caption() const { return Wide(title()); }
  void SetCaption(const WideString& Value) { setTitle(QStr(Value)); }

 private:
  bool showCheckBox_ = false;
};

// ---- Lists, panels, buttons ---------------------------------------------------------

class TElComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
};

// A panel; a caption, when set, is drawn in its middle.
class TElPanel : public QFrame {
 public:
  explicit TElPanel(QWidget* Parent = nullptr) : QFrame(Parent) {}
  WideString Caption() const { return caption_; }
  void SetCaption(const WideString& Value);

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  WideString caption_;
};
class TElToolbar : public TElPanel {
 public:
  using TElPanel::TElPanel;
};
class TElToolButton : public QToolButton {
 public:
  using QToolButton::QToolButton;
};

// A push button. Writing Height raises values below 23 to 23.
class TElPopupButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  // The button's bitmap, created empty on first access.
  QPixmap& Glyph();
  void SetGlyph(const QPixmap& Value);
  int Height() const { return height(); }
  virtual void SetHeight(int Value);

 private:
  QPixmap glyph_;
};
class TElGraphicButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  int Height() const { return height(); }
  void SetHeight(int Value);
};
// A TElPopupButton whose position and size are its own, without the floor.
class TNxButton : public TElPopupButton {
 public:
  using TElPopupButton::TElPopupButton;
  int Left() const { return x(); }
  int Top() const { return y(); }
  int Width() const { return width(); }
  void SetLeft(int Value) { move(Value, y()); }
  void SetTop(int Value) { move(x(), Value); }
  void SetWidth(int Value) { resize(Value, height()); }
  void SetHeight(int Value) override { resize(width(), Value); }
};

// ---- Pages --------------------------------------------------------------------------

class TElPageControl : public QTabWidget {
 public:
  using QTabWidget::QTabWidget;
};

// A page of a TElPageControl (added with addTab).
class TElTabSheet : public QWidget {
 public:
  explicit TElTabSheet(QWidget* Parent = nullptr) : QWidget(Parent) {}
  // True after creation; writing stores it and enables or disables the sheet.
  bool TabEnabled() const { return tabEnabled_; }
  void SetTabEnabled(bool Value);
  // The page control that shows this sheet, or nullptr.
  QTabWidget* PageControl() const;
  bool TabVisible() const;
  void SetTabVisible(bool Value);
  WideString Caption() const;
  void SetCaption(const WideString& Value);

 private:
  bool tabEnabled_ = true;
};

// ---- Check boxes, radio buttons and their groups -------------------------------------

// Writing Height raises values below 18 to 18.
class TELCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;
  int Height() const { return height(); }
  void SetHeight(int Value);
};
class TELRadioButton : public QRadioButton {
 public:
  using QRadioButton::QRadioButton;
};

// A titled group of radio buttons, one for each item; ItemIndex -1 is none.
class TElRadioGroup : public QGroupBox {
 public:
  explicit TElRadioGroup(QWidget* Parent = nullptr);
  std::vector<WideString> Items() const;
  void SetItems(const std::vector<WideString>& Items);
  int ItemCount() const { return static_cast<int>(buttons_.size()); }
  int ItemIndex() const;
  void SetItemIndex(int Index);  // outside the items: none selected
  QRadioButton* Button(int Index) const { return buttons_.at(static_cast<size_t>(Index)); }

 private:
  std::vector<QRadioButton*> buttons_;
  QButtonGroup* group_;
};

// A titled group of check boxes, one for each item.
class TElCheckGroup : public QGroupBox {
 public:
  explicit TElCheckGroup(QWidget* Parent = nullptr);
  std::vector<WideString> Items() const;
  void SetItems(const std::vector<WideString>& Items);
  int ItemCount() const { return static_cast<int>(boxes_.size()); }
  bool Checked(int Index) const { return boxes_.at(static_cast<size_t>(Index))->isChecked(); }
  void SetChecked(int Index, bool Value) { boxes_.at(static_cast<size_t>(Index))->setChecked(Value); }

 private:
  std::vector<QCheckBox*> boxes_;
};

// ---- Labels and images --------------------------------------------------------------

class TELLabel : public QLabel {
 public:
  using QLabel::QLabel;
};

// The image control: a label that shows a picture.
class TImage : public QLabel {
 public:
  using QLabel::QLabel;
};
