// TDateTimePicker: the date or time entry field (a masked edit) in the order
// of the short date format of the format settings, or hours and minutes (and
// seconds) with an AM/PM selector beside it when they use a 12-hour clock,
// and an optional check box before it that switches the field on and off.
// TElDateTimePicker is the same under the name the form designs use. The
// display formats that let Qt's own date and time editors show what
// FormatDateTime writes. Main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <string>

#include "foundation/Basics.h"  // TDateTime
#include "foundation/NxFormatSettings.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLineEdit;

// The Qt display format (QDateTimeEdit::setDisplayFormat) of a date-time
// format of the settings (their ShortDateFormat, ShortTimeFormat, ...): the
// same fields in the same order, the settings' separators and literals, so
// that every date a window shows, edited or not, has one style. Years are
// always four digits (an editor cannot tell the century of two); "ddddd",
// "t", "tt" and "c" are expanded; a 12-hour format gives "h" and "AP".
QString QtDisplayFormat(const std::string& Format, const TFormatSettings& Settings = DefaultFormatSettings());
// Whether the settings' long time format uses a 12-hour clock (it holds
// "am/pm", "a/p" or "ampm", case ignored).
bool TwelveHourClock(const TFormatSettings& Settings = DefaultFormatSettings());

enum TDateTimePickerKind { dtkDate, dtkTime };
enum TDateTimePickerFormat { edfNormal, edfShortTime };

class TDateTimePicker : public QWidget {
 public:
  // The 12-hour mode and the order of the date's fields are fixed here, from
  // the process's format settings (TwelveHourClock, ShortDateFormat).
  explicit TDateTimePicker(QWidget* Parent = nullptr);

  TDateTimePickerKind Kind() const { return kind_; }
  void SetKind(TDateTimePickerKind Value);  // also sets the natural width
  TDateTimePickerFormat Format() const { return format_; }
  void SetFormat(TDateTimePickerFormat Value);

  // Time for a time field, Date for a date field.
  TDateTime DateTime() const;
  void SetDateTime(TDateTime Value);
  // Time fields: the time of day as a fraction of a day, from the hours (not
  // a number: 0), minutes and seconds of the text; 0 for a text that is not
  // 5 or 8 characters, or whose minutes or seconds are no number. Values are
  // not range-checked. 0 for a date field; writing there does nothing.
  TDateTime Time() const;
  void SetTime(TDateTime Value);
  // Date fields: the date of the text's fields (year not a number: 2008,
  // month or day not a number: 1); an impossible date throws SoftException.
  // 0 for a time field. Writing 0 empties the text.
  TDateTime Date() const;
  void SetDate(TDateTime Value);

  int Left() const { return x(); }
  void SetLeft(int Value);
  // The field always has its natural width (80 dates, 44 short times, 64
  // times with seconds); writing stores the value only.
  int Width() const;
  void SetWidth(int Value);
  // The field is enabled when Value is set and there is no check box or it
  // is checked; the check box takes Value; the selector follows the field.
  bool Enabled() const;
  void SetEnabled(bool Value);
  bool Visible() const { return !isHidden(); }
  void SetVisible(bool Value) { setVisible(Value); }  // field, check box and selector
  // The check box's state; false without one. Writing checks or clears the
  // box as a click does (nothing without a box).
  bool Checked() const;
  void SetChecked(bool Value);
  bool ShowCheckBox() const { return showCheckBox_; }
  void SetShowCheckBox(bool Value);
  // Held only; never raised.
  std::function<void(QWidget* Sender, const QString& Text, TDateTime& Value, bool& Allow)> OnUserInput;

  bool TwelveHourMode() const { return twelveHour_; }
  int NaturalWidth() const { return naturalWidth_; }
  QLineEdit* Field() const { return field_; }
  QCheckBox* CheckBox() const { return checkBox_; }
  QComboBox* AmPmSelector() const { return amPm_; }
  // The field's text with blanks for unfilled places.
  QString Text() const;

 protected:
  // An empty date field takes its mask back when the user goes into it.
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Build();
  void ApplyDateMask();
  void ApplyKind();
  QHBoxLayout* layout_;
  QLineEdit* field_;
  QCheckBox* checkBox_ = nullptr;
  QComboBox* amPm_ = nullptr;
  TDateTimePickerKind kind_ = dtkDate;
  TDateTimePickerFormat format_ = edfNormal;
  int naturalWidth_ = 60;
  int storedWidth_ = 0;
  bool showCheckBox_ = false;
  bool twelveHour_ = false;
  bool building_ = false;
  QChar separator_ = QLatin1Char('.');
  int yearPos_ = 7, monthPos_ = 4, dayPos_ = 1;
};

class TElDateTimePicker : public TDateTimePicker {
 public:
  using TDateTimePicker::TDateTimePicker;
};
