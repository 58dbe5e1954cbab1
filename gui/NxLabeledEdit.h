// Automatic labels (units AutoLabel and NxLabeledEdit): AL_AutoLabel places a
// caption label left of or above its control and makes it follow the
// control's position, size, enabled state and visibility, optionally copying
// a model label's look; AL_Label is that label; tNxLabeledEdit is the edit
// that carries one. Main thread only.
#pragma once

#include <QLabel>
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/ElControls.h"

enum AL_AutoLabelKind { albNone, albLeft, albTop };
// Only albAlignToModel acts; the others are held.
enum AL_AutoLabelOption : uint32_t {
  albAlignToModel = 1,
  albLowerCase = 2,
  albOnlyFirstCharUpper = 4,
  albBoldIfRequired = 8,
  albDotLeader = 16,
  albSuffixBeforeDots = 32,
};

// The screen's pixels per inch used to scale RelativePosition (given at 96);
// SetScreenPixelsPerInch(0) goes back to the screen's own value.
int32_t ScreenPixelsPerInch();
void SetScreenPixelsPerInch(int32_t Value);

class AL_Label;

// One per labelled control. The label is created when first needed and freed
// with the control (or by setting Kind back to albNone).
class AL_AutoLabel {
 public:
  explicit AL_AutoLabel(QWidget* Control);
  ~AL_AutoLabel();
  AL_AutoLabel(const AL_AutoLabel&) = delete;
  AL_AutoLabel& operator=(const AL_AutoLabel&) = delete;

  // Each setter does nothing for the current value; otherwise it stores the
  // value and places the label again when there is one (SetKind always).
  AL_AutoLabelKind Kind() const { return kind_; }
  void SetKind(AL_AutoLabelKind Value);
  const std::string& Caption() const { return caption_; }  // UTF-8
  void SetCaption(const std::string& Value);
  const std::string& Suffix() const { return suffix_; }
  void SetSuffix(const std::string& Value);
  // Pixels at 96 dots per inch; 0 places the label automatically.
  int32_t RelativePosition() const { return relativePosition_; }
  void SetRelativePosition(int32_t Value);
  int32_t Margin() const { return margin_; }
  void SetMargin(int32_t Value);
  uint32_t Options() const { return options_; }
  void SetOptions(uint32_t Value);
  // A label, or a tNxLabeledEdit whose label is then the model. Refused
  // (nothing changes) for this object's own label or control, and while this
  // object's label is the model of others.
  QWidget* Model() const { return model_; }
  void SetModel(QWidget* Value);

  QWidget* Control() const { return control_; }
  AL_Label* Label() const { return label_; }
  // Places the label by the rules (creating it when needed).
  void AdjustLabel();
  // The model's label: the model itself when it is a label, the model edit's
  // own label (created when missing and Create is set); nullptr otherwise.
  QLabel* GetModelLabel(bool Create);
  void CreateLabel();

 private:
  friend class AL_Label;
  void ReleaseLabel();

  QWidget* control_;
  QPointer<AL_Label> label_;
  QPointer<QWidget> model_;
  QMetaObject::Connection modelGone_;
  AL_AutoLabelKind kind_ = albNone;
  std::string caption_, suffix_;
  int32_t relativePosition_ = 0;
  int32_t margin_ = 3;
  uint32_t options_ = 0;
  bool destroying_ = false;
};

// The label an AL_AutoLabel places; it tells the automatic labels that use it
// as their model when it goes.
class AL_Label : public QLabel {
 public:
  explicit AL_Label(AL_AutoLabel* Owner) : owner_(Owner) {}
  ~AL_Label() override;
  AL_AutoLabel* Owner() const { return owner_; }
  const std::vector<AL_AutoLabel*>& Clients() const { return clients_; }
  void AddClient(AL_AutoLabel* Client);
  void RemoveClient(AL_AutoLabel* Client);

 private:
  AL_AutoLabel* owner_;
  std::vector<AL_AutoLabel*> clients_;
};

// The edit with an automatic label that follows it.
class tNxLabeledEdit : public TElEdit {
 public:
  explicit tNxLabeledEdit(QWidget* Parent = nullptr);
  ~tNxLabeledEdit() override;
  AL_AutoLabel* AutoLabel() { return &autoLabel_; }
  // The edit and its label show and hide together.
  void setVisible(bool Visible) override;

 protected:
  void changeEvent(QEvent* Event) override;
  void moveEvent(QMoveEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  AL_AutoLabel autoLabel_;
};
