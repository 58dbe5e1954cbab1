// Markup escapes, line breaks, and the environment lookup with the configured
// temporary folder and NAME=value command-line overrides.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "foundation/NxAnsiStringUtils_markup.h"
#include "tests/foundation/SavedEnvironment.h"

namespace {

TEST(Markup, EscapeXml) {
  struct Case {
    std::string In, Want;
  };
  const std::vector<Case> Cases = {
      {"a<b & c", "a&lt;b &amp; c"},
      {"it's \"x\" > y", "it&apos;s &quot;x&quot; &gt; y"},
      {"&amp;", "&amp;amp;"},
      {"one\r\ntwo", "one;two"},
      {"a\n\rb", "a;;b"},
      {"a\rb\nc\r\n", "a;b;c;"},
      {"", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(EscapeXml(C.In), C.Want);
  }
  EXPECT_EQ(EscapeXmlW(u"\u00e9<"), "\xC3\xA9&lt;");
}

TEST(Markup, LinksQuotesAndBreaks) {
  EXPECT_EQ(HtmlLink("site", ""), "<a href=\"site\">site</a>");
  EXPECT_EQ(HtmlLinkW(u"x", u"http://h/"), u"<a href=\"http://h/\">x</a>");
  EXPECT_EQ(NewLinesToBR("a\nb\r\n"), "a<br>\nb\r<br>\n");
  EXPECT_EQ(NewLinesToBRW(u"\n"), u"<br>\n");
  EXPECT_EQ(DoubleQuotes("say \"hi\""), "say \"\"hi\"\"");
  EXPECT_EQ(DoubleQuotesW(u"\"\""), u"\"\"\"\"");
  EXPECT_EQ(StripAmpersands("&Save && &Exit"), "Save  Exit");
}

TEST(LineBreaks, Conversions) {
  EXPECT_EQ(LFToCRLF("a\nb\r\nc"), "a\r\nb\r\r\nc");
  EXPECT_EQ(LFToCRLFW(u"\n\n"), u"\r\n\r\n");
  EXPECT_EQ(LinesToCommas("a\r\nb\r\n\r\nc\nd"), "a,b,,c\nd");
  EXPECT_EQ(LinesToCommasW(u"a\r\nb"), u"a,b");
  EXPECT_EQ(CommasToLines("a,b,,c"), "a\r\nb\r\n\r\nc");
  EXPECT_EQ(CommasToLinesW(u",x"), u"\r\nx");

  std::string S = "a\r\nb\r\n";
  EXPECT_TRUE(CRLFToLF(S));
  EXPECT_EQ(S, "a\nb\n");
  S = "no breaks\n";
  EXPECT_FALSE(CRLFToCR(S));
  EXPECT_EQ(S, "no breaks\n");
  S = "a\r\nb";
  EXPECT_TRUE(CRLFToCR(S));
  EXPECT_EQ(S, "a\rb");
  WideString W = u"x\r\ny\r\n";
  EXPECT_TRUE(CRLFToLFW(W));
  EXPECT_EQ(W, u"x\ny\n");
  W = u"x\r\n";
  EXPECT_TRUE(CRLFToCRW(W));
  EXPECT_EQ(W, u"x\r");
  W = u"x";
  EXPECT_FALSE(CRLFToCRW(W));

  // Mixed line ends: each CR LF pair of the text is converted once, and the
  // 8-bit and wide forms agree; no line is lost.
  struct Case {
    std::string In, ToCR, ToLF;
  };
  const std::vector<Case> Cases = {
      {"a\r\n\nb", "a\r\nb", "a\n\nb"},
      {"a\r\r\nb", "a\r\rb", "a\r\nb"},
      {"\r\n\r\n\n", "\r\r\n", "\n\n\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.ToLF);
    std::string ToCR = C.In, ToLF = C.In;
    EXPECT_TRUE(CRLFToCR(ToCR));
    EXPECT_TRUE(CRLFToLF(ToLF));
    EXPECT_EQ(ToCR, C.ToCR);
    EXPECT_EQ(ToLF, C.ToLF);
    WideString WToCR = Utf8ToWide(C.In), WToLF = Utf8ToWide(C.In);
    EXPECT_TRUE(CRLFToCRW(WToCR));
    EXPECT_TRUE(CRLFToLFW(WToLF));
    EXPECT_EQ(WToCR, Utf8ToWide(C.ToCR));
    EXPECT_EQ(WToLF, Utf8ToWide(C.ToLF));
  }
}

class EnvironmentLookup : public ::testing::Test {
 protected:
  SavedEnvironment saved_{"TEMP", "TMP", "TMPDIR", "HOME", "NXTEST_VAR"};
};

TEST_F(EnvironmentLookup, ConfiguredTempFolderAndTheFourSpellings) {
  SetCommandLineArgs({"prog"});
  ::setenv("TEMP", "/t/env-temp", 1);
  ::unsetenv("TMP");
  NxAnsiStringUtilsStartup();
  EXPECT_EQ(ConfiguredTempFolder(), u"/t/env-temp");
  for (const char* Name : {"TEMP", "TMP", "tmp", "temp"}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(GetEnvironmentVar(Name), "/t/env-temp");
  }
  SetConfiguredTempFolder(u"/t/configured");
  EXPECT_EQ(GetEnvironmentVar("TMP"), "/t/configured");
  // Mixed case is not one of the four spellings: no configured folder, no
  // variable "Temp", so the run-time's folder (TEMP with a final "/").
  EXPECT_EQ(GetEnvironmentVar("Temp"), "/t/env-temp/");
  ::unsetenv("TEMP");
  // Without TEMP and TMP the system's TMPDIR (a process from cron or a
  // session often has only that one), and "/tmp/" only without it too.
  ::setenv("TMPDIR", "/t/env-tmpdir", 1);
  EXPECT_EQ(GetEnvironmentVar("Tmp"), "/t/env-tmpdir/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(GetEnvironmentVar("Tmp"), "/tmp/");
  NxAnsiStringUtilsShutdown();
  EXPECT_EQ(ConfiguredTempFolder(), u"");
  EXPECT_EQ(GetEnvironmentVar("TMP"), "/tmp/");
}

TEST_F(EnvironmentLookup, CommandLineOverrides) {
  ::setenv("HOME", "/home/from-env", 1);
  ::setenv("NXTEST_VAR", "env-value", 1);
  const std::string Long(300, 'v');
  // A two-byte character straddling byte 255 is dropped whole.
  const std::string Straddle = std::string(254, 'w') + "\xC3\xA9" + "tail";
  SetCommandLineArgs({"prog", "-x", "HOME=/Users/x", "HOME=/second", "NXTEST_VAR=", "LONG=" + Long,
                      "WIDE=" + Straddle});
  EXPECT_EQ(GetEnvironmentVar("HOME"), "/Users/x");
  EXPECT_EQ(GetEnvironmentVar("home"), "/Users/x");
  EXPECT_EQ(GetEnvironmentVarW(u"Home"), "/Users/x");
  EXPECT_EQ(GetEnvironmentVar("NXTEST_VAR"), "");  // empty on the command line still wins
  EXPECT_EQ(GetEnvironmentVar("LONG"), std::string(255, 'v'));
  EXPECT_EQ(GetEnvironmentVar("WIDE"), std::string(254, 'w'));
  EXPECT_EQ(GetEnvironmentVar("HOM"), "");  // a prefix of an argument's name
  EXPECT_EQ(GetEnvironmentVar("NXTEST_UNSET_NAME"), "");
  EXPECT_EQ(GetEnvironmentVar(""), "");
  EXPECT_EQ(CommandLineProgram(), "prog");
  EXPECT_EQ(CommandLineParams().size(), 6u);

  SetCommandLineArgs({"prog"});
  EXPECT_EQ(GetEnvironmentVar("HOME"), "/home/from-env");
  EXPECT_EQ(GetEnvironmentVar("NXTEST_VAR"), "env-value");
  EXPECT_EQ(GetEnvironmentVar("nxtest_var"), "");  // the environment's names are exact

  // Started with TEMP= and nothing after it, the configured folder stays empty.
  const char* Argv[] = {"prog", "TEMP="};
  SetCommandLine(2, Argv);
  NxAnsiStringUtilsStartup();
  EXPECT_EQ(ConfiguredTempFolder(), u"");
}

}  // namespace
