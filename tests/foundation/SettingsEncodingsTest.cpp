// Setting value encodings: the 160 escape of values, the 255 escape of keys
// and the X markers.
#include <gtest/gtest.h>

#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "tests/foundation/RecordingPresenter.h"

// Checks how setting values and keys are turned into bytes that an INI file can hold, and back. In
// values, byte 160 announces an escaped byte, stored with 32 added: a tab, 9, becomes 41, which is
// ")". A zero byte is stored as 128 instead, so 128 itself needs the escape too. Keys use byte 255
// in the same role. Text that cannot be converted without loss is reported through the installed
// presenter.
TEST(SettingValueEncodings, EscapesRoundTrip) {
  struct Case { WideString Text; std::string Stored; };
  for (const Case& C : std::vector<Case>{
           {u"a b ", "a b\xA0@"},
           {u"one\r\ntwo", "one\xA0-\xA0*two"},
           {WideString(u"x\0y", 3), "x\x80y"},
           {u"\u00e0", "\xC3\xA0\xC0"},
           {u"tab\there", "tab\xA0)here"},
       }) {
    SCOPED_TRACE(WideToUtf8(C.Text));
    EXPECT_EQ(WideToIniValue(C.Text), C.Stored);
    EXPECT_EQ(IniValueToWide(C.Stored), C.Text);
  }
  std::string Out;
  // The lone 160 at the end has nothing to escape and is dropped.
  UnescapeSettingValue(Out, "a\x80" "b\xA0");
  EXPECT_EQ(Out, std::string("a\0b", 3));
  EscapeSettingValue(Out, "\x80\xA0");
  EXPECT_EQ(Out, "\xA0\xA0\xA0\xC0");
}

TEST(SettingValueEncodings, KeysMarkersAndNames) {
  // The equals sign is replaced because it would otherwise end the key in the file.
  EXPECT_EQ(EncodeIniKey(u"a=b"), "a\xFF\xFE" "b");
  EXPECT_EQ(DecodeIniKey("a\xFF\xFE" "b"), u"a=b");
  EXPECT_EQ(DecodeIniKey("a\xFFx"), u"a=x");
  EXPECT_EQ(DecodeIniKey("\xFF\xFF"), u"\uFFFD");  // one byte 255, not UTF-8
  EXPECT_EQ(DecodeIniKey(EncodeIniKey(u"caf\u00e9 = x")), u"caf\u00e9 = x");

  struct Case { std::string In, Want; };
  // Markers come off only as a pair, so a single "X" stays as it is.
  for (const Case& C : std::vector<Case>{{"XX", ""}, {"XXX", "X"}, {"X", "X"}, {"Xa", "Xa"}, {"XabX", "ab"}}) {
    std::string Out;
    StripXMarkers(Out, C.In);
    EXPECT_EQ(Out, C.Want) << C.In;
  }
  std::string Wrapped;
  AddXMarkers(Wrapped, "");
  EXPECT_EQ(Wrapped, "XX");

  WideString Name(300, u'n');
  FitWideNameForStorage(Name);
  EXPECT_EQ(Name, WideString(300, u'n'));
}

TEST(SettingValueEncodings, LossyConversionIsReported) {
  RecordingPresenter Presenter;
  SetUserPresenter(&Presenter);
  // An unpaired surrogate has no valid UTF-8 form. The literal is split so that "b" is not read as
  // another hex digit.
  const WideString Broken = u"a\xD800" "b";
  EXPECT_FALSE(WideToIniValue(Broken).empty());
  ASSERT_EQ(Presenter.Messages.size(), 1u);
  EXPECT_EQ(Presenter.Messages[0], "WideString for INI conversion error");
  SetUserPresenter(nullptr);
}

