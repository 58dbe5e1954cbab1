// URL encoding, entity and XML escapes, slashes, quoted lists, cutting, the
// URL splitter, the file-type classifier, link values and the small portable
// routines.
#include <gtest/gtest.h>

#include "foundation/NxMacControls_text.h"
#include "foundation/WideMasks.h"

TEST(UrlEncodeUntil, Table) {
  struct Case {
    std::string In;
    char Stop;
    std::string Want;
  };
  for (const Case& C : std::vector<Case>{
           {"a b&c?x y&z", '?', "a%20b%26c?x y&z"},
           {"\xC3\xA4", '\0', "%C3%A4"},
           {"\"#%*+<>@~/", '\0', "%22%23%25%2A%2B%3C%3E%40~/"},
           {std::string("\x01\x7F", 2), '\0', "%01\x7F"},
           {"", '?', ""},
       }) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(UrlEncodeUntil(C.In, C.Stop), C.Want);
  }
}

TEST(DecodeHtmlEntities, OnePassThenPercentDecoding) {
  struct Case {
    std::string In;
    char Stop;
    std::string Want;
  };
  for (const Case& C : std::vector<Case>{
           {"%41", '\0', "A"},
           {"%00", '\0', "%00"},
           {"%zz x", '\0', "%zz x"},   // no two hex digits: kept as written
           {"ab%4", '\0', "ab%4"},
           {"&amp;lt;", '\0', "&lt;"},  // decoded once
           {"&quot;a&quot; &apos;&gt;&nbsp;", '\0', "\"a\" '>"},
           {" \t%20x\r\n", '\0', " x"},  // trimmed before decoding
           {"%41?%42", '?', "A?%42"},
           {"%2541", '\0', "%41"},
           {"%C3%A4", '\0', "\xC3\xA4"},
       }) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(DecodeHtmlEntities(C.In, C.Stop), C.Want);
  }
}

TEST(XmlEscapes, RoundTripAndReferences) {
  std::string All;
  for (int B = 0; B < 256; ++B) All += static_cast<char>(B);
  for (const std::string& S : {All, std::string("&;"), std::string("a &amp; b"), std::string("\\x\\"),
                               std::string("&#65; & x;")}) {
    EXPECT_EQ(XmlUnescape(XmlEscape(S), false), S);
  }
  EXPECT_EQ(XmlEscape("<a href=\"x\">\\\xA0\x9F"), "&lt;a href=&quot;x&quot;&gt;&#92;&#160;\x9F");
  struct Case {
    std::string In;
    std::string Want;
  };
  for (const Case& C : std::vector<Case>{
           {"&#x41;&#X42;&#67;", "ABC"},
           {"&#zz;", " "},
           {"&amp;lt;", "&lt;"},
           {"&unknown; &q; & x", "&unknown; &q; & x"},  // only complete names
           {"a &amp b", "a &b"},                       // a blank ends it and goes with it
           {"&amp", "&"},
           {"&#956;", "\xBC"},  // the low 8 bits
       }) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(XmlUnescape(C.In, false), C.Want);
  }
  EXPECT_EQ(XmlUnescape(" \t&lt;x\r\n", true), "<x");
  EXPECT_EQ(XmlUnescape(" x ", false), " x ");
  EXPECT_EQ(TrimCharSet("--a-b--", "-"), "a-b");
  EXPECT_EQ(TrimCharSet("----", "-"), "");
}

TEST(PathTexts, SlashesParentsAndDots) {
  EXPECT_EQ(UrlParentFolder("/a/b/"), "/a/");
  EXPECT_EQ(UrlParentFolder("/a/b"), "/a/");
  EXPECT_EQ(UrlParentFolder("name"), "/");
  std::string S;
  AddTrailingSlash(S);
  EXPECT_EQ(S, "/");
  S = "a";
  AddTrailingSlash(S);
  AddTrailingSlash(S);
  EXPECT_EQ(S, "a/");
  S = "\\a\\";
  RemoveTrailingSlash(S);
  RemoveLeadingSlash(S);
  EXPECT_EQ(S, "a");
  EXPECT_EQ(ResolveDotSegments("/a/b/../c/./d"), "/a/c/d");
  EXPECT_EQ(ResolveDotSegments("/../x"), "/x");
  EXPECT_EQ(ResolveDotSegments("a/b/../"), "a/");
  EXPECT_EQ(NormalizeQuotesAndSlashes("  'a\\b' "), "\"a/b\"");
  EXPECT_EQ(RPosText("ab", "xABxab", -1), 5);
  EXPECT_EQ(RPosText("ab", "xABxab", 4), 2);
  EXPECT_EQ(RPosText("q", "xab", -1), 0);
  EXPECT_EQ(EncodeBase64Text(""), "");
  EXPECT_EQ(EncodeBase64Text("f"), "Zg==");
  EXPECT_EQ(EncodeBase64Text("fo"), "Zm8=");
  EXPECT_EQ(EncodeBase64Text("foobar"), "Zm9vYmFy");
  EXPECT_EQ(EncodeBase64Text("\xFF\xFE"), "//4=");
}

// Base64 from outside: what was encoded comes back; anything else, padding
// alone above all, is refused instead of read (no exception, no bytes).
TEST(Base64Text, DecodesWhatWasEncodedAndRefusesTheRest) {
  std::string Bytes;
  for (const std::string& Data : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                  std::string("\0\xFF\x80 binary", 10), std::string(300, '\xAB')}) {
    SCOPED_TRACE(Data.size());
    ASSERT_TRUE(DecodeBase64Text(EncodeBase64Text(Data), Bytes));
    EXPECT_EQ(Bytes, Data);
  }
  ASSERT_TRUE(DecodeBase64Text(" Zm9v\r\nYmFy\t", Bytes));
  EXPECT_EQ(Bytes, "foobar");
  for (const char* Bad : {"====", "=", "==", "A===", "Zg=", "Zg==Zg==", "Zm9=v", "Zm9v!", "Zg=A", "Zm9vYmF", "\xC3\xA9" "AAA"}) {
    SCOPED_TRACE(Bad);
    Bytes = "left over";
    EXPECT_FALSE(DecodeBase64Text(Bad, Bytes));
    EXPECT_TRUE(Bytes.empty());
  }
}

TEST(QuotedLists, SplitJoinAndScan) {
  TStringList L;
  SplitQuotedList("  a, name=\"x, y\", 'q,r' ,tail", L, ',');
  ASSERT_EQ(L.Count(), 3);
  EXPECT_EQ(L.Strings(0), "a");
  EXPECT_EQ(L.Strings(1), " name=x, y");
  EXPECT_EQ(L.Strings(2), " 'q,r' ");
  TStringList J;
  J.Add(" k=\"v w\" ");
  J.Add("\"plain\"");
  EXPECT_EQ(JoinQuotedList(J), "k=\"v w\" \"plain\"");
  EXPECT_EQ(FindCharOutsideQuotes("a\"=\"'='=", "="), 7u);
  EXPECT_EQ(FindCharOutsideQuotes("abc", "="), 3u);
  EXPECT_EQ(ExtractQuotedText("x 'a\"b' c"), "a\"b");
  const std::string Text = "  xy";
  const char* P = Text.data();
  SkipCharsForward(P, Text.data() + Text.size(), " ");
  EXPECT_EQ(*P, 'x');
  const char* Q = Text.data() + 1;
  SkipCharsBackward(Q, Text.data(), " ");
  EXPECT_EQ(Q, Text.data());
}

TEST(CuttingText, BeforeAndAfter) {
  std::string S = "key=value";
  int32_t Pos = 0;
  EXPECT_EQ(CutBeforeChar(S, '=', true, Pos), "key");
  EXPECT_EQ(Pos, 4);
  EXPECT_EQ(S, "value");
  S = "a/b/c";
  EXPECT_EQ(CutAfterLastChar(S, '/', true, Pos), "c");
  EXPECT_EQ(S, "a/b");
  S = "aXb";
  EXPECT_EQ(CutBeforeChar(S, 'x', false, Pos), "a");
  EXPECT_EQ(S, "b");
  S = "abc";
  EXPECT_EQ(CutBeforeChar(S, '=', true, Pos), "");
  EXPECT_EQ(Pos, 0);
  EXPECT_EQ(S, "abc");
  EXPECT_EQ(CutAfterLastChar(S, '=', true, Pos), "");
  EXPECT_EQ(S, "abc");
}

TEST(ContentClassOfName, Table) {
  for (const auto& [Name, Class] : std::vector<std::pair<std::string, int32_t>>{
           {"index.HTML", 3}, {"a.html", 3}, {"x.jpeg", 4}, {"s.js", 9}, {"s.json", 0},
           {"p.php3", 12}, {"a.tar", 14}, {"b.gz", 14}, {"d.pdf", 15}, {"noext", 0},
           {"dir.html/file", 0}, {"u.pas", 13}, {"v.asp", 10}, {"w.ASPX", 10}}) {
    EXPECT_EQ(ContentClassOfName(Name), Class) << Name;
  }
}

TEST(LinkValues, ReadAndFind) {
  EXPECT_EQ(ReadLinkValue("  \"a b.html\" x", 0), "a b.html");
  EXPECT_EQ(ReadLinkValue("plain.html>rest", 0), "plain.html");
  EXPECT_EQ(ReadLinkValue("('one', 'two')", 1), "two");
  EXPECT_EQ(ReadLinkValue("<?echo $x?>y.php ", 0), "y.php");
  EXPECT_EQ(ReadLinkValue("'Location: http://x/'", 0), "http://x/");
  EXPECT_EQ(FindTagValue("<a HREF=\"z.htm\">", "href="), "z.htm");
  EXPECT_EQ(FindTagValue("ab", "a"), "");
}

TEST(ParseUrlParts, Pieces) {
  TUrlParts P = ParseUrlParts("http://u:pw@host.example:8080/dir/sub/file%20a.html?q=1#top");
  EXPECT_EQ(P.Protocol, "HTTP");
  EXPECT_EQ(P.Slashes, "//");
  EXPECT_EQ(P.User, "u");
  EXPECT_EQ(P.Password, "pw");
  EXPECT_EQ(P.Host, "host.example");
  EXPECT_EQ(P.Port, "8080");
  EXPECT_EQ(P.Path, "/dir/sub/");
  EXPECT_EQ(P.FileName, "file a.html");
  EXPECT_EQ(P.Params, "q=1");
  EXPECT_EQ(P.Bookmark, "top");
  EXPECT_EQ(ParseUrlParts("ftp://h/").Port, "21");
  EXPECT_EQ(ParseUrlParts("https://h").Port, "443");
  EXPECT_EQ(ParseUrlParts("mailto:a@b.c?subject=x").Path, "a@b.c?subject=x");
  const TUrlParts Rel = ParseUrlParts("img/a.png");
  EXPECT_EQ(Rel.Protocol, "");
  EXPECT_EQ(Rel.Path, "img/");
  EXPECT_EQ(Rel.FileName, "a.png");
}

TEST(PortableRoutines, SplitNamesMasksAndClock) {
  struct Case {
    std::string Path, Folder, Base, Ext;
  };
  for (const Case& C : std::vector<Case>{{"/a/b.tar.gz", "/a", "b.tar", ".gz"},
                                         {"/a/noext", "/a", "noext", ""},
                                         {"/a/.profile", "/a", "", ".profile"},
                                         {"/top.txt", "/", "top", ".txt"},
                                         {"plain", "", "plain", ""}}) {
    SCOPED_TRACE(C.Path);
    std::string F, B, E;
    SplitFileName(C.Path, F, B, E);
    EXPECT_EQ(F, C.Folder);
    EXPECT_EQ(B, C.Base);
    EXPECT_EQ(E, C.Ext);
  }
  WideString F, B, E;
  SplitFileNameW(u"/\u00E4/\u65E5.\u672C", F, B, E);
  EXPECT_EQ(F, u"/\u00E4");
  EXPECT_EQ(B, u"\u65E5");
  EXPECT_EQ(E, u".\u672C");

  TMaskObject Plain(u"Readme.TXT");
  EXPECT_TRUE(Plain.Matches(u"README.txt"));
  TMaskObject Wild(u"*.txt");
  EXPECT_TRUE(Wild.Matches(u"a.txt"));

  uint16_t Y, Mo, D, Fourth = 9, H, Mi, S, Hs;
  GetDateNow(Y, Mo, D, Fourth);
  GetTimeNow(H, Mi, S, Hs);
  EXPECT_GE(Y, 2024);
  EXPECT_EQ(Fourth, 0);
  EXPECT_LE(H, 23);
  EXPECT_LE(Hs, 99);
  void* Saved = nullptr;
  EXPECT_TRUE(DisableWowRedirection(Saved));
  EXPECT_TRUE(RevertWowRedirection(Saved));

  struct Counted {
    explicit Counted(int* C) : Count(C) {}
    ~Counted() { ++*Count; }
    int* Count;
  };
  int Freed = 0;
  TStringList* List = new TStringList;
  List->AddObject("a", new Counted(&Freed));
  List->AddObject("b", new Counted(&Freed));
  FreeListAndObjects<Counted>(List);
  EXPECT_EQ(Freed, 2);
  EXPECT_EQ(List, nullptr);
  FreeListAndObjects<Counted>(List);  // an empty reference: nothing
}
