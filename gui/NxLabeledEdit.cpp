// Automatic labels: placement rules, models and the labelled edit.
#include "gui/NxLabeledEdit.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdlib>

namespace {

// Zero or less means no override: ScreenPixelsPerInch then asks the screen again on each call.
int32_t gPixelsPerInch = 0;

// Multiplies before dividing to keep precision, and the quotient drops its fraction toward zero:
// at 120 pixels per inch 10 gives 1200 / 96 = 12, and -5 gives -600 / 96 = -6.
int32_t Scaled(int32_t Value) { return Value * ScreenPixelsPerInch() / 96; }

}  // namespace

int32_t ScreenPixelsPerInch() {
  if (gPixelsPerInch > 0) return gPixelsPerInch;
  const QScreen* Screen = QGuiApplication::primaryScreen();
  return Screen ? static_cast<int32_t>(Screen->logicalDotsPerInch()) : 96;
}

void SetScreenPixelsPerInch(int32_t Value) { gPixelsPerInch = Value; }

// ---- AL_Label --------------------------------------------------------------------

AL_Label::~AL_Label() {
  // Followers lose their model, the last one first.
  while (!clients_.empty()) {
    AL_AutoLabel* Client = clients_.back();
    // The client leaves the list before its model is looked at, so the loop ends even when
    // SetModel is not called for it.
    clients_.pop_back();
    if (Client->GetModelLabel(false) == this) Client->SetModel(nullptr);
  }
}

void AL_Label::AddClient(AL_AutoLabel* Client) {
  if (std::find(clients_.begin(), clients_.end(), Client) == clients_.end()) clients_.push_back(Client);
}

void AL_Label::RemoveClient(AL_AutoLabel* Client) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), Client), clients_.end());
}

// ---- AL_AutoLabel --------------------------------------------------------------------

AL_AutoLabel::AL_AutoLabel(QWidget* Control) : control_(Control) {}

AL_AutoLabel::~AL_AutoLabel() {
  // Set first, so that SetModel only unhooks this object from its model and places no label for a
  // control that is itself being destroyed.
  destroying_ = true;
  SetModel(nullptr);
  // label_ is null when the label's parent has already deleted it; the delete then does nothing.
  delete label_.data();
}

void AL_AutoLabel::SetKind(AL_AutoLabelKind Value) {
  if (Value == kind_) return;
  kind_ = Value;
  AdjustLabel();
}

void AL_AutoLabel::SetCaption(const std::string& Value) {
  if (Value == caption_) return;
  caption_ = Value;
  if (label_) AdjustLabel();
}

void AL_AutoLabel::SetSuffix(const std::string& Value) {
  if (Value == suffix_) return;
  suffix_ = Value;
  if (label_) AdjustLabel();
}

void AL_AutoLabel::SetRelativePosition(int32_t Value) {
  if (Value == relativePosition_) return;
  relativePosition_ = Value;
  if (label_) AdjustLabel();
}

void AL_AutoLabel::SetMargin(int32_t Value) {
  if (Value == margin_) return;
  margin_ = Value;
  if (label_) AdjustLabel();
}

void AL_AutoLabel::SetOptions(uint32_t Value) {
  if (Value == options_) return;
  options_ = Value;
  if (label_) AdjustLabel();
}

QLabel* AL_AutoLabel::GetModelLabel(bool Create) {
  if (!model_) return nullptr;
  if (auto* Edit = dynamic_cast<tNxLabeledEdit*>(model_.data())) {
    AL_AutoLabel* Other = Edit->AutoLabel();
    // This creates the other edit's label without placing it; CreateLabel leaves it hidden while
    // that edit's kind is albNone.
    if (!Other->label_ && Create) Other->CreateLabel();
    return Other->label_;
  }
  return qobject_cast<QLabel*>(model_.data());
}

void AL_AutoLabel::CreateLabel() {
  if (label_) return;
  label_ = new AL_Label(this);
  label_->setAttribute(Qt::WA_TranslucentBackground);
  // As a sibling of the control the label shares its coordinates, so AdjustLabel can use the
  // control's geometry unchanged.
  if (control_->parentWidget()) label_->setParent(control_->parentWidget());
  if (!label_->parentWidget() || kind_ == albNone || control_->isHidden()) label_->hide();
}

void AL_AutoLabel::ReleaseLabel() {
  if (!label_) return;
  const bool ModelIsPlainLabel = model_ && qobject_cast<QLabel*>(model_.data()) &&
                                 dynamic_cast<AL_Label*>(model_.data()) == nullptr;
  // A label that others follow is only hidden, since deleting it would make ~AL_Label take the
  // model away from its followers.
  if (ModelIsPlainLabel || !label_->Clients().empty())
    label_->hide();
  else
    delete label_.data();
}

void AL_AutoLabel::SetModel(QWidget* Value) {
  if (Value) {
    if (label_ && !label_->Clients().empty()) return;  // a model follows no model
    if (Value == label_.data() || Value == control_) return;
  }
  if (Value == model_.data()) return;
  if (destroying_) {
    if (auto* Old = dynamic_cast<AL_Label*>(GetModelLabel(false))) Old->RemoveClient(this);
    QObject::disconnect(modelGone_);
    model_ = Value;
    return;
  }
  // The old label is found through model_, so this object has to leave its client list before
  // model_ changes.
  if (auto* Old = dynamic_cast<AL_Label*>(GetModelLabel(false))) Old->RemoveClient(this);
  QObject::disconnect(modelGone_);
  model_ = Value;
  if (QLabel* New = GetModelLabel(true)) {
    if (auto* Auto = dynamic_cast<AL_Label*>(New)) {
      Auto->AddClient(this);
    } else {
      CreateLabel();
      modelGone_ = QObject::connect(New, &QObject::destroyed, control_, [this] { SetModel(nullptr); });
    }
  }
  if (label_) AdjustLabel();
}

void AL_AutoLabel::AdjustLabel() {
  if (kind_ == albNone) {
    ReleaseLabel();
    return;
  }
  CreateLabel();
  AL_Label* L = label_;
  QWidget* C = control_;
  if (C->parentWidget() && L->parentWidget() != C->parentWidget()) L->setParent(C->parentWidget());
  L->setText(QStrUtf8(caption_));
  // Resets what an earlier pass left behind, because the vertical part of the alignment is carried
  // over further down.
  L->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QLabel* M = GetModelLabel(false);
  if (M) {
    // Font and wrapping have to be copied before adjustSize, which measures the caption with them.
    L->setFont(M->font());
    L->setWordWrap(M->wordWrap());
  }
  L->adjustSize();  // the automatic size for the caption
  if (M && kind_ == albTop) {
    L->resize(L->width(), M->height());
    L->setAlignment((L->alignment() & Qt::AlignHorizontal_Mask) | (M->alignment() & Qt::AlignVertical_Mask));
  }

  const QRect G = C->geometry();
  int Left = L->x(), Top = L->y(), Width = L->width(), Height = L->height();
  Qt::Alignment Horizontal = Qt::AlignLeft;
  if (kind_ == albLeft) {
    // With the control at x 100 and 96 pixels per inch, -80 gives Left 20 and Width 80, so the
    // label ends at the control's edge. With 0, a caption 50 wide gets Left 47 and ends 3 pixels
    // before the control.
    if (relativePosition_ != 0) {
      Left = G.x() + Scaled(relativePosition_);
      if (relativePosition_ < 0) Width = Scaled(-relativePosition_);
    } else {
      Horizontal = Qt::AlignRight;
      Left = G.x() - Width - 3;
    }
    Top = G.y() + margin_;
    Height = std::max(G.height() - margin_, 17);
  } else {
    Top = relativePosition_ != 0 ? G.y() + Scaled(relativePosition_) : G.y() - Height;
    Left = G.x() + margin_;
  }
  L->setAlignment(Horizontal | (L->alignment() & Qt::AlignVertical_Mask));
  L->setBuddy(C);
  L->setEnabled(C->isEnabled());

  if (M) {
    // The model's alignment replaces the one worked out above, the right alignment of an automatic
    // left label included.
    L->setAlignment(M->alignment());
    L->setPalette(M->palette());
    // Positions can be compared only when both labels have the same parent.
    if ((options_ & albAlignToModel) && M->parentWidget() == L->parentWidget()) {
      // A model more than its own height away counts as being on another row, and the label then
      // shares its left edge. With the model at x 10, y 20, 17 high, Top 53 and the control at x
      // 100, the distance 33 exceeds 17: Left 10, Width 90.
      if (M->height() < std::abs(Top - M->y()) && M->x() < G.x() && kind_ == albLeft) {
        Left = M->x();
        Width = G.x() - M->x();
      } else if (M->width() < std::abs(Left - M->x()) && kind_ == albTop && M->buddy() &&
                 C->y() == M->buddy()->y()) {
        Top = M->y();
      }
    }
    L->setContextMenuPolicy(M->contextMenuPolicy());
  }
  if (Width == 0) Width = kind_ == albTop ? G.width() : G.x() - Left;
  L->setGeometry(Left, Top, Width, Height);
  if (L->parentWidget())
    L->setVisible(!C->isHidden());
  else
    L->hide();  // never a window of its own
}

// ---- tNxLabeledEdit ----------------------------------------------------------------------

tNxLabeledEdit::tNxLabeledEdit(QWidget* Parent) : TElEdit(Parent), autoLabel_(this) {}

// autoLabel_ goes before the TElEdit base, so its control is still a widget while the label is
// deleted.
tNxLabeledEdit::~tNxLabeledEdit() = default;

void tNxLabeledEdit::setVisible(bool Visible) {
  TElEdit::setVisible(Visible);
  if (AL_Label* L = autoLabel_.Label()) L->setVisible(Visible);
}

void tNxLabeledEdit::changeEvent(QEvent* Event) {
  TElEdit::changeEvent(Event);
  if (Event->type() == QEvent::EnabledChange)
    if (AL_Label* L = autoLabel_.Label()) L->setEnabled(isEnabled());
  // AdjustLabel moves an existing label to the edit's new parent; the test keeps the event from
  // creating one.
  if (Event->type() == QEvent::ParentChange && autoLabel_.Label()) autoLabel_.AdjustLabel();
}

void tNxLabeledEdit::moveEvent(QMoveEvent* Event) {
  TElEdit::moveEvent(Event);
  if (autoLabel_.Label()) autoLabel_.AdjustLabel();
}

void tNxLabeledEdit::resizeEvent(QResizeEvent* Event) {
  TElEdit::resizeEvent(Event);
  if (autoLabel_.Label()) autoLabel_.AdjustLabel();
}
