// Path ends, URL parts, ports and "%NAME%" expansion with the environment, the
// configured temporary folder and NAME=value command-line overrides.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxUtils_urltext.h"
#include "tests/foundation/SavedEnvironment.h"

TEST(UrlText, PathEnds) {
  // Each call removes at most one delimiter, so "a//" keeps a slash. The slash and backslash forms
  // leave the other character alone.
  EXPECT_EQ(ExcludeTrailingSlash("a//"), "a/");
  EXPECT_EQ(ExcludeTrailingSlash(""), "");
  EXPECT_EQ(ExcludeTrailingBackslash("a\\"), "a");
  EXPECT_EQ(ExcludeTrailingBackslash("a/"), "a/");
  EXPECT_EQ(ExcludeLeadingSlash("//a"), "/a");
  EXPECT_EQ(ExcludeLeadingBackslash("\\a"), "a");
  EXPECT_EQ(ExcludeTrailingSlashW(u"/x/"), u"/x");
  EXPECT_EQ(ExcludeTrailingPathDelimW(u"/x/"), u"/x");
  EXPECT_EQ(ExcludeTrailingBackslashW(u"x\\\\"), u"x\\");
  EXPECT_EQ(ExcludeLeadingSlashW(u"/"), u"");
  EXPECT_EQ(ExcludeLeadingBackslashW(u"x"), u"x");
  // An empty text gains a delimiter too, so a caller with an empty folder gets "/", which is the
  // root.
  EXPECT_EQ(IncludeTrailingSlashW(u""), u"/");
  EXPECT_EQ(IncludeTrailingSlashW(u"a/"), u"a/");
  EXPECT_EQ(IncludeTrailingSlashW(u"a"), u"a/");
  EXPECT_EQ(IncludeTrailingBackslashW(u""), u"\\");
  EXPECT_EQ(IncludeTrailingBackslashW(u"a"), u"a\\");

  // Positions count from 1: in "a/b" the slash is at 2. Position 0 and positions past the end give
  // false.
  EXPECT_TRUE(IsSlashAt(u"a/b", 2));
  EXPECT_FALSE(IsSlashAt(u"a/b", 1));
  EXPECT_FALSE(IsSlashAt(u"a/b", 0));
  EXPECT_FALSE(IsSlashAt(u"a/", 3));

  bool Replaced = false;
  EXPECT_EQ(SlashesToBackslashes("/a/b", &Replaced), "\\a\\b");
  EXPECT_TRUE(Replaced);
  // The flag is still true from the call before, so this shows that it is also written when
  // nothing was replaced.
  EXPECT_EQ(SlashesToBackslashesW(u"ab", &Replaced), u"ab");
  EXPECT_FALSE(Replaced);
  EXPECT_EQ(CountPathDelimiters("/a\\b/"), 3);
  EXPECT_EQ(CountPathDelimitersW(u"ab"), 0);
  // A whole run of CR and LF is removed at the end, in any order, but a break inside the text
  // stays.
  EXPECT_EQ(TrimTrailingLineBreaks("x\r\n\r\n"), "x");
  EXPECT_EQ(TrimTrailingLineBreaks("x\ny"), "x\ny");
  EXPECT_EQ(TrimTrailingLineBreaksW(u"\n\r"), u"");
}

TEST(UrlText, UrlParts) {
  struct Case {
    std::string URL, Last, Folder, Ext;
    bool Script, Page;
  };
  // The last part keeps the query, but a slash or dot inside the query does not count:
  // "b.php?x=1/2" is one part with the extension ".php". A dot in a folder name, as in "a.b/c",
  // gives no extension. The extension keeps its case, while the script and page checks ignore it.
  const std::vector<Case> Cases = {
      {"http://h/a/b.php?x=1/2", "b.php?x=1/2", "http://h/a/", ".php", true, true},
      {"http://h/a.b/c", "c", "http://h/a.b/", "", false, false},
      {"http://h/p.HTML?q=a.b", "p.HTML?q=a.b", "http://h/", ".HTML", false, true},
      {"x.Php", "x.Php", "", ".Php", true, true},
      {"x.htm", "x.htm", "", ".htm", false, true},
      {"a/b.ASPX", "b.ASPX", "a/", ".ASPX", true, true},
      {"run.cgi?", "run.cgi?", "", ".cgi", true, true},
      {"noext", "noext", "", "", false, false},
      {"", "", "", "", false, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.URL);
    EXPECT_EQ(ExtractURLLastPart(C.URL), C.Last);
    EXPECT_EQ(ExtractURLFolderPart(C.URL), C.Folder);
    EXPECT_EQ(ExtractURLFileExt(C.URL), C.Ext);
    EXPECT_EQ(IsScriptURL(C.URL), C.Script);
    EXPECT_EQ(IsHTMLPageURL(C.URL), C.Page);
    const WideString W = Utf8ToWide(C.URL);
    EXPECT_EQ(ExtractURLLastPartW(W), Utf8ToWide(C.Last));
    EXPECT_EQ(ExtractURLFolderPartW(W), Utf8ToWide(C.Folder));
    EXPECT_EQ(ExtractURLFileExtW(W), Utf8ToWide(C.Ext));
    EXPECT_EQ(IsScriptURLW(W), C.Script);
    EXPECT_EQ(IsHTMLPageURLW(W), C.Page);
  }
}

TEST(UrlText, SchemeAndPort) {
  EXPECT_EQ(HTTPSToHTTP("HtTpS://h/x"), "http://h/x");
  EXPECT_EQ(HTTPSToHTTP("http://h/x"), "http://h/x");
  // The bare word stays, because only the scheme together with its separator is replaced.
  EXPECT_EQ(HTTPSToHTTP("https"), "https");

  struct Case {
    std::string URL, Want;
  };
  // A port goes only if it is all digits, not zero and not too long: "080" and "99999" are
  // removed, while "0", "80a", "123456" and an empty port leave the URL as it was. "user:pw@h" is
  // kept for the same reason, as "pw@h" is no number.
  const std::vector<Case> Cases = {
      {"ftp://h:21", "ftp://h"},
      {"http://host:8080/x", "http://host/x"},
      {"http://host:99999/x", "http://host/x"},
      {"http://host:080/x", "http://host/x"},
      {"http://h:80a/x", "http://h:80a/x"},
      {"http://h:0/x", "http://h:0/x"},
      {"http://h:123456/x", "http://h:123456/x"},
      {"http://h:/x", "http://h:/x"},
      {"http://h/x:80", "http://h/x:80"},  // only a port before the first "/" counts
      {"http://user:pw@h/x", "http://user:pw@h/x"},
      {"h:8080/x", "h:8080/x"},  // without "://" the first three characters are never looked at
      {"", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.URL);
    EXPECT_EQ(RemovePortFromURL(C.URL), C.Want);
  }
}

namespace {

class PercentExpansion : public ::testing::Test {
 protected:
  // Command-line overrides are global, so they are reduced to the program name before each test;
  // otherwise an override from one test would reach the next.
  void SetUp() override {
    ::unsetenv("APPDATA");
    SetCommandLineArgs({"prog"});
  }
  // As a member this is constructed before SetUp runs, and so before APPDATA is unset.
  SavedEnvironment saved_{"HOME", "APPDATA", "NX_URLTEXT_A", "NX_URLTEXT_B"};
};

}  // namespace

TEST_F(PercentExpansion, HomeTempAndCommandLineOverride) {
  const std::string Home = ::getenv("HOME");
  std::string T = "%HOME%/x";
  EXPECT_TRUE(ExpandPercentVariables(T));
  EXPECT_EQ(T, Home + "/x");

  // %TEMP% takes the configured folder, with no variable of that name set by the test.
  SetConfiguredTempFolder(u"/configured/tmp");
  EXPECT_EQ(ExpandEnvironmentPath(u"%TEMP%/a"), u"/configured/tmp/a");

  // The override wins over the HOME of the environment, which still has its own value.
  SetCommandLineArgs({"prog", "home=/Users/x"});  // name compared ignoring case
  EXPECT_EQ(ExpandEnvironmentPath(u"%HOME%/Library"), u"/Users/x/Library");
  // The closing "%" of the first reference and the opening one of the second stand together and
  // must not be read as an empty "%%". Both are replaced: "/Users/x" twice.
  WideString W = u"%HOME%%HOME%";
  EXPECT_TRUE(ExpandPercentVariablesW(W));
  EXPECT_EQ(W, u"/Users/x/Users/x");
}

TEST_F(PercentExpansion, StopsAndUnsetVariables) {
  ::setenv("NX_URLTEXT_A", "va", 1);
  ::setenv("NX_URLTEXT_B", "50%", 1);
  ::unsetenv("NX_URLTEXT_UNSET");
  // Out is the result of the narrow form; Changed is the value returned by both forms.
  struct Case {
    std::string In, Out;
    bool Changed;
  };
  const std::vector<Case> Cases = {
      {"", "", false},
      {"a%b", "a%b", false},
      {"%%/x", "%%/x", false},
      // A variable without a value leaves its reference, and the search goes
      // on after its closing "%": names holding "%" of their own keep them.
      {"%NX_URLTEXT_UNSET%/x", "%NX_URLTEXT_UNSET%/x", false},
      {"/d/50% a/60% b/70% c", "/d/50% a/60% b/70% c", false},
      {"/dav:host=h,prefix=%2Fremote.php%2Fwebdav/b", "/dav:host=h,prefix=%2Fremote.php%2Fwebdav/b", false},
      {"%NX_URLTEXT_UNSET%%NX_URLTEXT_A%/x", "%NX_URLTEXT_UNSET%va/x", true},
      {"a%b%c%NX_URLTEXT_A%", "a%b%cva", true},
      {"%NX_URLTEXT_A%-%NX_URLTEXT_A%", "va-va", true},
      // A value holding "%" ends the expansion; that replacement does not count.
      {"%NX_URLTEXT_B%", "50%", false},
      {"%NX_URLTEXT_A%%NX_URLTEXT_B%%NX_URLTEXT_A%", "va50%%NX_URLTEXT_A%", true},
  };
  // In the last case the first reference becomes "va" and counts. The second becomes "50%" and
  // ends the expansion, so the third stays as written while the result is still true.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.In);
    std::string T = C.In;
    EXPECT_EQ(ExpandPercentVariables(T), C.Changed);
    EXPECT_EQ(T, C.Out);
    // The wide form takes the result only when it counted.
    WideString W = Utf8ToWide(C.In);
    EXPECT_EQ(ExpandPercentVariablesW(W), C.Changed);
    // For "%NX_URLTEXT_B%" the narrow text becomes "50%" although false is returned, whereas the
    // wide text keeps the reference.
    EXPECT_EQ(W, Utf8ToWide(C.Changed ? C.Out : C.In));
  }
}

TEST_F(PercentExpansion, AppDataFolder) {
  const WideString Home = Utf8ToWide(::getenv("HOME"));
  const WideString Support = Home + u"/.config";  // $XDG_CONFIG_HOME unset
  // An unset APPDATA is left by the variable step and becomes the settings
  // base folder (never nothing, which would put the path at the root).
  WideString P = u"%APPDATA%/x";
  EXPECT_TRUE(ExpandEnvironmentPathInPlace(P));
  EXPECT_EQ(P, Support + u"/x");
  // Also after an earlier "%%" has stopped the variable step, in any case of
  // the name.
  P = u"%%/%APPDATA%/%appdata%";
  // Both spellings of the name are replaced here, while the leading "%%" stays in the path.
  EXPECT_TRUE(ExpandEnvironmentPathInPlace(P));
  EXPECT_EQ(P, u"%%/" + Support + u"/" + Support);
  P = u"/plain";
  // Without a reference the result is false and the path stays the same.
  EXPECT_FALSE(ExpandEnvironmentPathInPlace(P));
  EXPECT_EQ(ExpandEnvironmentPath(u"/plain"), u"/plain");
}
