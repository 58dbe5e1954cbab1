// The date and time picker: masks from the format settings, reading and
// writing the value, the AM/PM selector and the check box; the settings'
// formats as Qt display formats.
#include "gui/NxMacControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxIniFiles.h"  // DebugMessage
#include "gui/ElControls.h"
#include "gui/QtMainThread.h"

namespace {

// A mask literal: escaped when Qt would read it as a mask character.
QString MaskLiteral(QChar C) {
  // A separator such as "#" has to become "\#", or the field would take it as a place to fill in;
  // "." and "/" pass unchanged.
  static const QString Special = QStringLiteral("AaNnXx90Dd#HhBb><!;[]{}\\");
  return Special.contains(C) ? QStringLiteral("\\") + C : QString(C);
}

// The number in Count characters of Text from the 1-based First; false when
// they are not all digits.
bool Number(const QString& Text, int First, int Count, int& Value) {
  const QString Part = Text.mid(First - 1, Count);
  if (Part.size() != Count) return false;
  bool Ok = false;
  Value = Part.toInt(&Ok);
  // toInt alone would also take a sign, so "+5" needs this test to be refused. Value may already
  // be overwritten when the result is false, which is why callers put their default back.
  for (const QChar C : Part)
    if (!C.isDigit()) return false;
  return Ok;
}

QString TwoDigits(int V) { return QStringLiteral("%1").arg(V, 2, 10, QLatin1Char('0')); }

// Only S is folded to lower case, so Lit has to be given in lower case. A text that ends before
// Lit does is no match.
bool StartsNoCase(const std::string& S, size_t I, const char* Lit) {
  for (size_t K = 0; Lit[K] != '\0'; ++K)
    if (I + K >= S.size() || std::tolower(static_cast<unsigned char>(S[I + K])) != Lit[K]) return false;
  return true;
}

bool HasAmPm(const std::string& F) {
  for (size_t I = 0; I < F.size(); ++I)
    if (StartsNoCase(F, I, "am/pm") || StartsNoCase(F, I, "a/p") || StartsNoCase(F, I, "ampm")) return true;
  return false;
}

// Text that Qt shows as it stands: letters and quotes go in single quotes.
void AppendLiteral(QString& Out, const QString& Text) {
  // An empty text must write nothing: a pair of quotes with nothing between them would show as a
  // quote.
  if (Text.isEmpty()) return;
  bool Plain = true;
  for (const QChar C : Text)
    if (C.isLetter() || C == QLatin1Char('\'')) Plain = false;
  if (Plain) {
    Out += Text;
    return;
  }
  QString Quoted = Text;
  // Inside quotes a single quote is written twice: o'clock becomes 'o''clock'.
  Quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
  Out += QLatin1Char('\'') + Quoted + QLatin1Char('\'');
}

// The tokens as FormatDateTime reads them (see foundation/NxFormatSettings).
void AppendQtFormat(QString& Out, const std::string& F, const TFormatSettings& S, bool Use12, int Depth) {
  // The settings' formats may name each other, or themselves, as a short date format holding
  // "ddddd" would; the limit ends such a chain.
  if (Depth > 3) return;
  char LastToken = ' ';
  size_t I = 0;
  while (I < F.size()) {
    const TFormatToken At = ReadFormatToken(F, I, LastToken);
    const char Starter = At.Starter, Token = At.Token;
    size_t Count = At.Run;
    switch (Token) {
      case 'Y': Out += QStringLiteral("yyyy"); break;
      case 'M': Out += QString(static_cast<qsizetype>(std::min<size_t>(Count, 4)), QLatin1Char('M')); break;
      case 'D':
        // Up to four letters are a day field, five stand for the short date format and more for
        // the long one.
        if (Count <= 4)
          Out += QString(static_cast<qsizetype>(Count), QLatin1Char('d'));
        else
          AppendQtFormat(Out, Count == 5 ? S.ShortDateFormat : S.LongDateFormat, S, Use12, Depth + 1);
        break;
      case 'H': Out += QString(static_cast<qsizetype>(std::min<size_t>(Count, 2)), QLatin1Char(Use12 ? 'h' : 'H')); break;
      case 'N': Out += QString(static_cast<qsizetype>(std::min<size_t>(Count, 2)), QLatin1Char('m')); break;
      case 'S': Out += QString(static_cast<qsizetype>(std::min<size_t>(Count, 2)), QLatin1Char('s')); break;
      case 'Z': Out += Count == 1 ? QStringLiteral("z") : QStringLiteral("zzz"); break;
      case 'T':
        // The clock is judged anew from the time format being expanded, because the outer format
        // need not hold an AM/PM marker itself.
        AppendQtFormat(Out, Count == 1 ? S.ShortTimeFormat : S.LongTimeFormat, S, HasAmPm(Count == 1 ? S.ShortTimeFormat : S.LongTimeFormat), Depth + 1);
        break;
      case 'C':
        AppendQtFormat(Out, S.ShortDateFormat, S, false, Depth + 1);
        Out += QLatin1Char(' ');
        AppendQtFormat(Out, S.LongTimeFormat, S, HasAmPm(S.LongTimeFormat), Depth + 1);
        // Just one character is consumed whatever the run, so a following "c" is expanded again.
        Count = 1;
        break;
      default: break;
    }
    if (Token == 'Y' || Token == 'M' || Token == 'D' || Token == 'H' || Token == 'N' || Token == 'S' ||
        Token == 'Z' || Token == 'T' || Token == 'C') {
      I += Count;
      continue;
    }
    if (Token == 'A' && (StartsNoCase(F, I, "am/pm") || StartsNoCase(F, I, "a/p") || StartsNoCase(F, I, "ampm"))) {
      // The case of the first letter decides: "AM/PM" gives "AP" and "am/pm" gives "ap", while
      // "ampm" gives "AP" in either case.
      Out += std::isupper(static_cast<unsigned char>(Starter)) || StartsNoCase(F, I, "ampm") ? QStringLiteral("AP")
                                                                                               : QStringLiteral("ap");
      I += StartsNoCase(F, I, "am/pm") ? 5 : (StartsNoCase(F, I, "a/p") ? 3 : 4);
      continue;
    }
    // The settings' separator is written in place of the character; a separator of '\0' leaves it
    // out.
    if (Starter == '/' || Starter == ':') {
      const char Sep = Starter == '/' ? S.DateSeparator : S.TimeSeparator;
      if (Sep != '\0') AppendLiteral(Out, QString(QLatin1Char(Sep)));
      ++I;
      continue;
    }
    if (Starter == '"' || Starter == '\'') {
      const size_t End = F.find(Starter, I + 1);
      // Without a closing quote the rest of the format is literal text.
      const std::string Lit = End == std::string::npos ? F.substr(I + 1) : F.substr(I + 1, End - I - 1);
      AppendLiteral(Out, QString::fromStdString(Lit));
      I = End == std::string::npos ? F.size() : End + 1;
      continue;
    }
    // Any other character stands for itself (a byte of UTF-8 included).
    size_t Run = 1;
    // The run starts at 1, so the loop moves on even at a letter that is no token. Collecting the
    // neighbours lets the bytes of one UTF-8 character be converted together.
    while (I + Run < F.size() && !std::isalpha(static_cast<unsigned char>(F[I + Run])) && F[I + Run] != '/' &&
           F[I + Run] != ':' && F[I + Run] != '"' && F[I + Run] != '\'')
      ++Run;
    AppendLiteral(Out, QString::fromUtf8(F.data() + I, static_cast<qsizetype>(Run)));
    I += Run;
  }
}

}  // namespace

QString QtDisplayFormat(const std::string& Format, const TFormatSettings& Settings) {
  QString Out;
  // The whole format is searched for the marker first, since the hours normally stand before it.
  // With "." and ":" as separators, "dd/mm/yyyy hh:nn am/pm" becomes "dd.MM.yyyy hh:mm ap".
  AppendQtFormat(Out, Format, Settings, HasAmPm(Format), 0);
  return Out;
}

bool TwelveHourClock(const TFormatSettings& Settings) { return HasAmPm(Settings.LongTimeFormat); }

TDateTimePicker::TDateTimePicker(QWidget* Parent) : QWidget(Parent), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  field_ = new TElEdit(this);  // its cursor stays the I-beam
  field_->installEventFilter(this);
  layout_->addWidget(field_);
  layout_->addStretch(1);
  // Has to be known before Build, which creates the AM/PM selector by it.
  twelveHour_ = TwelveHourClock();
  field_->setFixedWidth(naturalWidth_);
  Build();
}

void TDateTimePicker::ApplyKind() {
  naturalWidth_ = kind_ == dtkDate ? 80 : (format_ == edfShortTime ? 44 : 64);
  field_->setFixedWidth(naturalWidth_);
}

void TDateTimePicker::SetKind(TDateTimePickerKind Value) {
  kind_ = Value;
  ApplyKind();
  // The mask goes before the text, so no separators stay behind and Build finds a field without
  // digits to fill with the start value. Setting the current kind again therefore resets the text
  // too.
  field_->setInputMask(QString());
  field_->clear();
  Build();
}

void TDateTimePicker::SetFormat(TDateTimePickerFormat Value) {
  if (Value == format_) return;
  format_ = Value;
  ApplyKind();
  if (kind_ == dtkTime) {
    // Time goes by the length of the text and not by format_, so it still reads the old layout
    // here. Going from "12:34:56" to the short format leaves "12:34".
    const TDateTime Old = Time();
    Build();
    SetTime(Old);
  }
}

void TDateTimePicker::SetLeft(int Value) {
  if (Value != x()) move(Value, y());
}

int TDateTimePicker::Width() const { return field_->width(); }

void TDateTimePicker::SetWidth(int Value) {
  storedWidth_ = Value;
  ApplyKind();
  Build();
}

void TDateTimePicker::ApplyDateMask() {
  const QString Short = QtDisplayFormat(DefaultFormatSettings().ShortDateFormat);
  separator_ = QLatin1Char('.');
  // The first character that is no letter, blank or quote is the separator: "yyyy-MM-dd" gives
  // "-", and "d MMMM yyyy" has none and keeps ".".
  for (const QChar C : Short)
    if (!C.isLetter() && C != QLatin1Char(' ') && C != QLatin1Char('\'')) {
      separator_ = C;
      break;
    }
  const QString Sep = MaskLiteral(separator_);
  // Positions are 1-based places in the masked text, and they must match the mask set beside them:
  // "MM/dd/yyyy" gives month 1, day 4, year 7, and "yyyy-MM-dd" gives year 1, month 6, day 9. Date
  // reads by them, and SetDate picks its order from them.
  if (!Short.startsWith(QLatin1String("yy"))) {
    field_->setInputMask(QStringLiteral("99") + Sep + QStringLiteral("99") + Sep + QStringLiteral("9999"));
    yearPos_ = 7;
    const bool MonthFirst = !Short.isEmpty() && Short[0] == QLatin1Char('M');
    monthPos_ = MonthFirst ? 1 : 4;
    dayPos_ = MonthFirst ? 4 : 1;
  } else {
    field_->setInputMask(QStringLiteral("9999") + Sep + QStringLiteral("99") + Sep + QStringLiteral("99"));
    yearPos_ = 1;
    monthPos_ = 6;
    dayPos_ = 9;
  }
}

bool TDateTimePicker::eventFilter(QObject* Watched, QEvent* Event) {
  // The mask is missing once SetDate has emptied the field; one that is still set is left alone,
  // with its text.
  if (Watched == field_ && Event->type() == QEvent::FocusIn && kind_ == dtkDate && field_->inputMask().isEmpty())
    ApplyDateMask();
  return QWidget::eventFilter(Watched, Event);
}

void TDateTimePicker::Build() {
  if (building_) return;
  building_ = true;
  if (kind_ == dtkTime) {
    separator_ = QLatin1Char(':');
    field_->setInputMask(format_ == edfShortTime ? QStringLiteral("99:99") : QStringLiteral("99:99:99"));
  } else {
    ApplyDateMask();
  }
  // Created once; later calls only show or hide it. The gap and the selector go right after the
  // field, before the stretch that keeps everything to the left.
  if (twelveHour_ && kind_ == dtkTime && !amPm_) {
    amPm_ = new QComboBox(this);
    amPm_->addItems({QStringLiteral("am"), QStringLiteral("pm")});
    amPm_->setCurrentIndex(0);
    amPm_->setFixedWidth(64);
    layout_->insertSpacing(layout_->indexOf(field_) + 1, 7);
    layout_->insertWidget(layout_->indexOf(field_) + 2, amPm_);
  }
  if (amPm_) amPm_->setVisible(kind_ == dtkTime);
  ApplyKind();
  if (showCheckBox_ && !checkBox_) {
    checkBox_ = new QCheckBox(this);
    checkBox_->setFixedWidth(25);
    layout_->insertWidget(0, checkBox_);
    connect(checkBox_, &QCheckBox::clicked, this, [this](bool On) {
      RunGuarded(
          [this, On] {
            // SetEnabled also applies On to the box itself, so the box is enabled again
            // afterwards; otherwise clearing it would lock the user out.
            SetEnabled(On);
            checkBox_->setEnabled(true);
          },
          "Date and time picker");
    });
    // A new box is unchecked, so the field starts switched off.
    SetEnabled(false);
    checkBox_->setEnabled(true);
  }
  // Digits are looked for because the mask's separators are part of the text even when nothing is
  // filled in.
  bool Empty = true;
  for (const QChar C : field_->text())
    if (C.isDigit()) Empty = false;
  // This fills the first two places only. A date of "01" alone reads as 1 January 2008 through the
  // defaults in Date, and "12" with "am" stands for midnight.
  if (Empty) field_->setText(kind_ == dtkTime ? (amPm_ ? QStringLiteral("12") : QStringLiteral("00")) : QStringLiteral("01"));
  if (amPm_) amPm_->setEnabled(field_->isEnabled());
  building_ = false;
}

QString TDateTimePicker::Text() const {
  // displayText keeps a character for each place of the mask, filled or not, which the fixed
  // positions in Time and Date rely on.
  QString Shown = field_->displayText();
  // Unfilled places show as blanks.
  return Shown.replace(QLatin1Char('_'), QLatin1Char(' '));
}

TDateTime TDateTimePicker::Time() const {
  if (kind_ != dtkTime) return 0;
  const QString T = Text();
  int Hours = 0;
  if (!Number(T, 1, 2, Hours)) Hours = 0;
  if (twelveHour_ && amPm_) {
    // On a 12-hour clock 12 counts as 0 before the afternoon is added: 12:30 am is 0.5 / 24, 12:30
    // pm is 12.5 / 24 and 01:30 pm is 13.5 / 24 = 0.5625.
    if (Hours == 12) Hours = 0;
    if (amPm_->currentIndex() == 1) Hours += 12;
  }
  int Minutes = 0, Seconds = 0;
  if (T.size() == 8) {
    if (!Number(T, 7, 2, Seconds) || !Number(T, 4, 2, Minutes)) return 0;
    return (Hours + (Minutes + Seconds / 60.0) / 60.0) / 24.0;
  }
  if (T.size() == 5) {
    if (!Number(T, 4, 2, Minutes)) return 0;
    return (Hours + Minutes / 60.0) / 24.0;
  }
  DebugMessage("Invalid time: " + T.toStdString(), 0);
  return 0;
}

void TDateTimePicker::SetTime(TDateTime Value) {
  if (kind_ != dtkTime) return;
  if (field_->inputMask().isEmpty()) Build();
  uint16_t H = 0, M = 0, S = 0, Ms = 0;
  DecodeTime(Value - std::floor(Value), H, M, S, Ms);
  if (twelveHour_) {
    // The selector needs the 24-hour value, so it is set before H is reduced: 13:05 selects "pm"
    // and shows 01:05, and 00:05 selects "am" and shows 12:05.
    if (amPm_) amPm_->setCurrentIndex(H > 11 ? 1 : 0);
    H = static_cast<uint16_t>(H % 12);
    if (H == 0) H = 12;
  }
  if (format_ == edfShortTime) {
    field_->setInputMask(QStringLiteral("99:99"));
    field_->setText(TwoDigits(H) + QLatin1Char(':') + TwoDigits(M));
  } else {
    field_->setInputMask(QStringLiteral("99:99:99"));
    field_->setText(TwoDigits(H) + QLatin1Char(':') + TwoDigits(M) + QLatin1Char(':') + TwoDigits(S));
  }
}

TDateTime TDateTimePicker::Date() const {
  if (kind_ != dtkDate) return 0;
  const QString T = Text();
  int Year = 2008, Month = 1, Day = 1;
  // The default is assigned again because a failed Number may have changed the variable. Defaults
  // cover fields that are not numbers; 31 February has numbers in all fields and throws below.
  if (!Number(T, yearPos_, 4, Year)) Year = 2008;
  if (!Number(T, monthPos_, 2, Month)) Month = 1;
  if (!Number(T, dayPos_, 2, Day)) Day = 1;
  TDateTime Result = 0;
  if (!TryEncodeDate(Year, Month, Day, Result))
    throw SoftException("'" + T.toStdString() + "' is not a valid date");
  return Result;
}

void TDateTimePicker::SetDate(TDateTime Value) {
  if (kind_ != dtkDate) return;
  // Build brings back the mask and positions of an emptied field; its start value is then
  // overwritten or cleared.
  if (field_->inputMask().isEmpty()) Build();
  if (Value == 0) {
    // No date: an empty field, without the mask's separators and blanks
    // (they come back when the user goes into the field).
    field_->setInputMask(QString());
    field_->clear();
    return;
  }
  uint16_t Y = 0, M = 0, D = 0;
  DecodeDate(Value, Y, M, D);
  // Four digits keep the later fields on their places: the year 987 is written "0987".
  const QString Year = QStringLiteral("%1").arg(Y, 4, 10, QLatin1Char('0'));
  const QChar S = separator_;
  // The order follows the positions set with the mask: 5 March 2024 becomes "2024-03-05",
  // "03/05/2024" or "05.03.2024", depending on the format.
  if (yearPos_ == 1)
    field_->setText(Year + S + TwoDigits(M) + S + TwoDigits(D));
  else if (monthPos_ == 1)
    field_->setText(TwoDigits(M) + S + TwoDigits(D) + S + Year);
  else
    field_->setText(TwoDigits(D) + S + TwoDigits(M) + S + Year);
}

TDateTime TDateTimePicker::DateTime() const { return kind_ == dtkTime ? Time() : Date(); }

void TDateTimePicker::SetDateTime(TDateTime Value) {
  // The value is split at the whole day: 45000.75 sets a time field to 18:00 and a date field to
  // day 45000. A bare time such as 0.5 becomes 0 for a date field and empties it.
  if (kind_ == dtkTime)
    SetTime(Value - std::floor(Value));
  else
    SetDate(std::floor(Value));
}

bool TDateTimePicker::Enabled() const { return field_->isEnabled(); }

void TDateTimePicker::SetEnabled(bool Value) {
  // The box's state limits Value, so a field with an unchecked box stays off even for
  // SetEnabled(true).
  field_->setEnabled(Value && (!checkBox_ || checkBox_->isChecked()));
  if (checkBox_) checkBox_->setEnabled(Value);
  if (amPm_) amPm_->setEnabled(field_->isEnabled());
}

bool TDateTimePicker::Checked() const { return checkBox_ && checkBox_->isChecked(); }

void TDateTimePicker::SetChecked(bool Value) {
  if (!checkBox_) return;
  // The box changes first because SetEnabled reads its state; the last line then keeps the box
  // usable when Value is false.
  checkBox_->setChecked(Value);
  SetEnabled(Value);
  checkBox_->setEnabled(true);
}

void TDateTimePicker::SetShowCheckBox(bool Value) {
  showCheckBox_ = Value;
  Build();
}
