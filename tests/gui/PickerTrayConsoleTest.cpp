// The date and time picker (masks from the format settings, reading and
// writing the value, 12-hour mode, the check box), the settings' formats as
// Qt display formats, the tray-icon component and the console stub.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QDateTime>
#include <QLocale>
#include <QTest>

#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "gui/Crt.h"
#include "gui/JvTrayIcon.h"
#include "gui/NxMacControls.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Sets the process's format settings for its lifetime.
struct ScopedFormats {
  // The old settings are copied in the initialiser, before the new ones replace them. The tests
  // declare this object ahead of the picker, so the picker is built, used and destroyed under the
  // same formats.
  explicit ScopedFormats(const TFormatSettings& S) : old_(DefaultFormatSettings()) { SetDefaultFormatSettings(S); }
  ~ScopedFormats() { SetDefaultFormatSettings(old_); }
  TFormatSettings old_;
};

TFormatSettings Formats(const char* ShortDate, char DateSeparator, const char* LongTime) {
  TFormatSettings S;
  S.ShortDateFormat = ShortDate;
  S.DateSeparator = DateSeparator;
  S.LongTimeFormat = LongTime;
  S.ShortTimeFormat = LongTime;
  // The short time is the long one without its seconds: "h:nn:ss AM/PM" becomes "h:nn AM/PM", with
  // the suffix kept. A format without ":ss" is used for both.
  const size_t P = S.ShortTimeFormat.find(":ss");
  if (P != std::string::npos) S.ShortTimeFormat.erase(P, 3);
  return S;
}
// In these formats "/" stands for the DateSeparator, so "dd/mm/yyyy" with '.' writes 09.03.2024.
const TFormatSettings German = Formats("dd/mm/yyyy", '.', "hh:nn:ss");
const TFormatSettings American = Formats("mm/dd/yyyy", '/', "h:nn:ss AM/PM");
const TFormatSettings Swedish = Formats("yyyy/mm/dd", '-', "hh:nn:ss");

// Gives a time as a fraction of a day, as TDateTime holds it: 7:30:00 is 7.5 / 24 = 0.3125. The
// 60.0 keeps the division from being done in integers.
double Days(int H, int M, int S) { return (H + (M + S / 60.0) / 60.0) / 24.0; }

}  // namespace

TEST(DateTimePicker, TimesIn24HourMode) {
  ScopedFormats Scoped(German);
  TDateTimePicker Picker;
  Picker.SetKind(dtkTime);
  EXPECT_FALSE(Picker.TwelveHourMode());
  EXPECT_EQ(Picker.AmPmSelector(), nullptr);
  // Before a time is set the hour already shows 00 while minutes and seconds are blank.
  EXPECT_EQ(Picker.Text(), QStringLiteral("00:  :  "));
  Picker.SetFormat(edfShortTime);
  Picker.SetTime(Days(7, 30, 0));
  EXPECT_EQ(Picker.Text(), QStringLiteral("07:30"));
  EXPECT_DOUBLE_EQ(Picker.Time(), 7.5 / 24);
  Picker.SetFormat(edfNormal);
  Picker.SetTime(Days(7, 30, 15));
  EXPECT_EQ(Picker.Text(), QStringLiteral("07:30:15"));
  EXPECT_DOUBLE_EQ(Picker.Time(), (7 + (30 + 15 / 60.0) / 60) / 24);
  EXPECT_DOUBLE_EQ(Picker.DateTime(), Picker.Time());
  // The hour goes into the sum as typed, so 25:00:00 gives 25 / 24, more than one day.
  Picker.Field()->setText(QStringLiteral("25:00:00"));  // not range-checked
  EXPECT_DOUBLE_EQ(Picker.Time(), 25.0 / 24);
  // The mask has to go first, since it would lay the short text out in its own fields. Without it
  // "7:3" stays as typed and, not having the expected form, reads as 0.
  Picker.Field()->setInputMask(QString());
  Picker.Field()->setText(QStringLiteral("7:3"));
  EXPECT_EQ(Picker.Time(), 0);
  EXPECT_EQ(Picker.Date(), 0);  // a time field has no date
  // The width of a time field is fixed at 64; a date field below comes out at 80 for the same
  // request.
  Picker.SetWidth(200);
  EXPECT_EQ(Picker.Width(), 64);
}

TEST(DateTimePicker, TwelveHourMode) {
  ScopedFormats Scoped(American);
  TDateTimePicker Picker;
  Picker.SetFormat(edfShortTime);
  Picker.SetKind(dtkTime);
  ASSERT_TRUE(Picker.TwelveHourMode());
  ASSERT_NE(Picker.AmPmSelector(), nullptr);
  EXPECT_EQ(Picker.Text(), QStringLiteral("12:  "));
  // 13:05 is split into 01:05 and "pm", and midnight shows as 12:00 "am", so the field's text
  // alone does not tell the time.
  Picker.SetTime(Days(13, 5, 0));
  EXPECT_EQ(Picker.Text(), QStringLiteral("01:05"));
  EXPECT_EQ(Picker.AmPmSelector()->currentText(), QStringLiteral("pm"));
  Picker.SetTime(0);
  EXPECT_EQ(Picker.Text(), QStringLiteral("12:00"));
  EXPECT_EQ(Picker.AmPmSelector()->currentText(), QStringLiteral("am"));
  // The selector still says "am" from midnight, so hour 12 counts as 0 and 12:10 is ten minutes
  // into the day. Switching to "pm" makes the same text 12:10 after noon.
  Picker.Field()->setText(QStringLiteral("12:10"));
  EXPECT_DOUBLE_EQ(Picker.Time(), Days(0, 10, 0));
  Picker.AmPmSelector()->setCurrentIndex(1);
  EXPECT_DOUBLE_EQ(Picker.Time(), Days(12, 10, 0));
}

TEST(DateTimePicker, DatesInTheLocaleOrder) {
  const TDateTime March9 = EncodeDate(2024, 3, 9);
  struct Case {
    TFormatSettings Settings;
    QString Want;
  };
  // The last format writes its dots itself, so they stay although the separator is '/'. Its
  // single-letter fields and two-digit year still come out padded and with four digits:
  // 09.03.2024.
  for (const Case& C : std::vector<Case>{{Swedish, "2024-03-09"},
                                         {American, "03/09/2024"},
                                         {German, "09.03.2024"},
                                         {Formats("d.m.yy", '/', "hh:nn:ss"), "09.03.2024"}}) {
    SCOPED_TRACE(C.Settings.ShortDateFormat);
    ScopedFormats Scoped(C.Settings);
    TDateTimePicker Picker;
    EXPECT_EQ(Picker.Kind(), dtkDate);
    Picker.SetDate(March9);
    EXPECT_EQ(Picker.Text(), C.Want);
    EXPECT_EQ(Picker.Date(), March9);
    // Date 0 means no date and empties the field, yet reading it gives 1 January 2008, the default
    // for the missing parts. A caller can't tell an empty field from that day by Date() alone.
    Picker.SetDate(0);
    EXPECT_EQ(Picker.Field()->text().count(QRegularExpression(QStringLiteral("[0-9]"))), 0);
    // No date shows an empty field, not the mask's separators; going into
    // the field brings the mask back for typing, and a date fills it again.
    EXPECT_EQ(Picker.Text(), QString());
    EXPECT_EQ(Picker.Date(), EncodeDate(2008, 1, 1));
    QFocusEvent In(QEvent::FocusIn);
    // The picker is not shown and can't take real focus, so the event is sent to the field
    // directly.
    QCoreApplication::sendEvent(Picker.Field(), &In);
    EXPECT_FALSE(Picker.Field()->inputMask().isEmpty());
    Picker.SetDate(March9);
    EXPECT_EQ(Picker.Text(), C.Want);
    Picker.SetWidth(200);
    EXPECT_EQ(Picker.Width(), 80);
  }
  ScopedFormats Scoped(Swedish);
  TDateTimePicker Picker;
  // Missing parts are filled one by one: the blank year becomes 2008 while month and day stay as
  // typed.
  Picker.Field()->setText(QStringLiteral("    -03-09"));
  EXPECT_EQ(Picker.Date(), EncodeDate(2008, 3, 9));
  // A complete text that names no real day throws instead of being moved to a near one, so callers
  // of Date() have to expect SoftException. Time() on a date field gives 0 even with such a text
  // in it.
  Picker.Field()->setText(QStringLiteral("2024-02-30"));
  EXPECT_THROW(Picker.Date(), SoftException);
  Picker.Field()->setText(QStringLiteral("2024-13-01"));
  EXPECT_THROW(Picker.Date(), SoftException);
  EXPECT_EQ(Picker.Time(), 0);
}

// Qt's editors shown with the settings' formats write a date as
// FormatDateTime does, so the windows show one date style; years always
// have four digits in an editor.
TEST(DateTimePicker, QtDisplayFormatsWriteWhatFormatDateTimeWrites) {
  // Day, month, minute and second have one digit, which shows up a difference in zero padding, and
  // 15 o'clock tells the 12-hour formats from the 24-hour ones.
  const TDateTime When = EncodeDate(2024, 3, 9) + EncodeTime(15, 7, 5, 0);
  const QDateTime QtWhen(QDate(2024, 3, 9), QTime(15, 7, 5));
  TFormatSettings Literal = German;
  // The quoted pieces are literal text and have to pass into the Qt format without being read as
  // field letters.
  Literal.ShortDateFormat = "yyyy\"\xE5\xB9\xB4\"m\"\xE6\x9C\x88\"d\"\xE6\x97\xA5\"";
  struct Case {
    std::string Format;
    TFormatSettings Settings;
  };
  for (const Case& C : std::vector<Case>{{"ddddd", German},
                                         {"ddddd", American},
                                         {"ddddd", Swedish},
                                         {"ddddd", Literal},
                                         {"d mmmm yyyy", German},
                                         {"dd-mmm-yyyy", German},
                                         {"tt", German},
                                         {"t", German},
                                         {"tt", American},
                                         {"hh:nn ampm", German},
                                         {"c", German},
                                         {"c", American},
                                         {"'at' hh:nn", German}}) {
    SCOPED_TRACE(C.Format + " / " + C.Settings.ShortDateFormat);
    const QString Qt = QtDisplayFormat(C.Format, C.Settings);
    // The C locale keeps month names and the am/pm text independent of the machine's language, so
    // the two outputs can be compared as strings.
    EXPECT_EQ(QLocale::c().toString(QtWhen, Qt).toStdString(), FormatDateTime(C.Format, When, C.Settings)) << Qt.toStdString();
  }
  // Two-digit years become four.
  TFormatSettings Plain;
  EXPECT_EQ(FormatDateTime("ddddd", When, Plain), "9-3-24");
  EXPECT_EQ(QLocale::c().toString(QtWhen, QtDisplayFormat("ddddd", Plain)), QStringLiteral("9-3-2024"));
  EXPECT_TRUE(TwelveHourClock(American));
  EXPECT_FALSE(TwelveHourClock(German));
}

TEST(DateTimePicker, CheckBoxAndVisibility) {
  ScopedFormats Scoped(American);
  QWidget Form;
  auto* Picker = new TDateTimePicker(&Form);
  Picker->SetKind(dtkTime);
  Picker->SetShowCheckBox(true);
  ASSERT_NE(Picker->CheckBox(), nullptr);
  Form.show();
  // Turning the check box on leaves the picker unchecked and thus disabled. The box itself stays
  // usable, or the user could not switch the picker on.
  EXPECT_FALSE(Picker->Enabled());
  EXPECT_FALSE(Picker->AmPmSelector()->isEnabled());
  EXPECT_TRUE(Picker->CheckBox()->isEnabled());
  EXPECT_FALSE(Picker->Checked());
  QTest::mouseClick(Picker->CheckBox(), Qt::LeftButton);
  EXPECT_TRUE(Picker->Checked());
  EXPECT_TRUE(Picker->Enabled());
  EXPECT_TRUE(Picker->AmPmSelector()->isEnabled());
  Picker->SetChecked(false);
  EXPECT_FALSE(Picker->Enabled());
  EXPECT_TRUE(Picker->CheckBox()->isEnabled());
  // Unlike clearing the check, disabling the picker takes the check box with it.
  Picker->SetEnabled(false);
  EXPECT_FALSE(Picker->CheckBox()->isEnabled());
  Picker->SetVisible(false);
  EXPECT_FALSE(Picker->Field()->isVisible());
  EXPECT_FALSE(Picker->CheckBox()->isVisible());
  EXPECT_FALSE(Picker->AmPmSelector()->isVisible());
  Picker->Field()->setCursor(Qt::ArrowCursor);
  // The field keeps its text cursor whatever is set on it.
  EXPECT_EQ(Picker->Field()->cursor().shape(), Qt::IBeamCursor);
}

TEST(JvTrayIcon, StoresSettingsAndHidesTheApplication) {
  QWidget Window;
  Window.show();
  TJvTrayIcon Tray;
  EXPECT_FALSE(Tray.Active);
  EXPECT_EQ(Tray.Visibility, tvVisibleTaskBar | tvVisibleTaskList | tvAutoHide);
  {
    const QIcon Icon;
    Tray.Icon = &Icon;
    Tray.Active = true;  // shows nothing and raises nothing
    // The tray holds a bare pointer to the icon, which goes away at the end of this block, so the
    // pointer is cleared first.
    Tray.Icon = nullptr;
  }
  Tray.ShowBalloonHint("Title", "Text");
  EXPECT_TRUE(Tray.AcceptsBalloons());
  // Hiding works on the application's windows: the shown top-level window is minimised, and the
  // call below brings it back.
  Tray.HideApplicationToTray();
  EXPECT_TRUE(Window.isMinimized());
  Tray.ShowApplicationFromTray();
  EXPECT_FALSE(Window.isMinimized());
  EXPECT_TRUE(Window.isVisible());
}

TEST(Crt, ErrorOutputGoesToDevNullAndStandardErrorStays) {
  testsupport::ScopedTempDir Dir;
  const std::string OldFolder = CheckPointFolder();
  SetCheckPointFolder(Dir.Path());
  CheckPointSwitch = true;
  CrtStartUp();
  OpenStdErr();
  CrtTrace("after");
  CheckPointSwitch = false;
  // This thread's trace file, before setting the folder back starts another.
  const std::string TraceFile = CheckPointFileName();
  SetCheckPointFolder(OldFolder);
  // Switch and folder are back to normal before this first fatal check, so a failure does not
  // leave tracing on for later tests.
  ASSERT_NE(CrtErrorOutput(), nullptr);
  EXPECT_GE(std::fputs("nobody reads this", CrtErrorOutput()), 0);
  // fcntl gives -1 for a closed descriptor, so this proves that descriptor 2 is still open.
  EXPECT_NE(::fcntl(2, F_GETFD), -1);
  const std::string Trace = testsupport::ReadFile(TraceFile);
  const size_t Start = Trace.find("OpenStdErr");
  ASSERT_NE(Start, std::string::npos);
  const std::string Tail = Trace.substr(Start);
  // The first call opens (OpenStdErrX); the second writes only its entry point.
  EXPECT_NE(Tail.find("OpenStdErrX"), std::string::npos);
  EXPECT_NE(Tail.find("Crt.init done"), std::string::npos);
  // "OpenStdErr" is also the start of "OpenStdErrX", so the second call is looked for after
  // "Crt.init done". The expected order is OpenStdErr, OpenStdErrX, Crt.init done, OpenStdErr,
  // after.
  const size_t Second = Tail.find("OpenStdErr", Tail.find("Crt.init done"));
  ASSERT_NE(Second, std::string::npos);
  EXPECT_EQ(Tail.find("OpenStdErrX", Second), std::string::npos);
  EXPECT_NE(Tail.find("after", Second), std::string::npos);
}
