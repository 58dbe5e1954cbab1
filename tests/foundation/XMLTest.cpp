// The XML document model, parser and writer: attribute lists, search and
// selection on S3 and WebDAV replies, the scanner's forgiving rules, and
// writing that reads back equal.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "foundation/IEDIXML.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

// Takes XML from text to a node tree and back: loadXML builds the tree under a root node, the
// tests walk it by siblings, child lists, FindNode and selectNodes, and xml writes it out again.
// Load gives a fresh document, and Shape flattens a tree into one string, so a single comparison
// covers names, prefixes, attributes, text and nesting. Nodes belong to their tree and die with
// it, while a list from selectNodes belongs to the caller and is therefore held in a unique_ptr.
// Str turns a Variant into text for comparison.
std::string Str(const Variant& V) { return VariantToStr(V); }

// The caller must keep the returned document for as long as it uses node pointers taken from it.
std::unique_ptr<IXMLDomDocument> Load(const std::string& Text) {
  auto Doc = std::make_unique<IXMLDomDocument>();
  Doc->loadXML(Text);
  return Doc;
}

// name(text)[children] for a compact comparison of trees.
std::string Shape(IXMLDomNode* N) {
  std::string S = N->prefix() + N->nodeName();
  // Raw text and list are both consulted, so the braces appear when either one holds something.
  if (!N->RawAttributeText().empty() || N->attributes()->Count() > 0) {
    S += "{";
    for (int32_t I = 0; I < N->attributes()->Count(); ++I) {
      const TXMLAttributeItem A = N->attributes()->AttributeItems(I);
      S += (I ? "," : "") + A.Name + "=" + A.Value;
    }
    S += "}";
  }
  if (!N->text().empty()) S += "(" + N->text() + ")";
  if (N->hasChildNodes()) {
    S += "[";
    // This recurses once per level, so it suits shallow trees only; the deep nesting tests count
    // levels in a loop instead.
    for (int32_t I = 0; I < N->ChildList()->length(); ++I) S += (I ? " " : "") + Shape(N->ChildList()->item(I));
    S += "]";
  }
  return S;
}

TEST(XMLAttributes, SplittingTheRawText) {
  TIEDXMLAttributes A;
  A.Parse("a=\"1\"  b=\"x y\" c");
  ASSERT_EQ(A.Count(), 3);
  EXPECT_EQ(A.AttributeItems(0).Name, "a");
  EXPECT_EQ(A.AttributeItems(0).Value, "1");
  EXPECT_EQ(A.AttributeItems(1).Value, "x y");
  EXPECT_EQ(A.AttributeItems(2).Name, "c");
  EXPECT_EQ(A.AttributeItems(2).Value, "");
  // The raw text is rebuilt from the items: one blank before each, values in double quotes. The
  // doubled blank is gone and the bare c has become an empty value.
  EXPECT_EQ(A.RawText(), " a=\"1\" b=\"x y\" c=\"\"");
  EXPECT_EQ(A.ItemText(1), "b=\"x y\"");

  // An empty quoted value is empty; single quotes neither group nor unquote;
  // entities in values are decoded; a tab does not separate.
  A.Parse("e=\"\" s='q' u=\"a&amp;b&quot;c\" t=1\tv=2");
  // Parse replaces the earlier items. There are four and not five, because t takes everything
  // after its equals sign, the tab and v=2 included.
  ASSERT_EQ(A.Count(), 4);
  EXPECT_EQ(Str(A.GetAttribute("e")), "");
  EXPECT_EQ(Str(A.GetAttribute("s")), "'q'");
  EXPECT_EQ(Str(A.GetAttribute("u")), "a&b\"c");
  EXPECT_EQ(Str(A.GetAttribute("t")), "1\tv=2");

  EXPECT_THROW(A.AttributeItems(4), std::out_of_range);
  try {
    A.ItemText(-1);
  } catch (const std::out_of_range& E) {
    EXPECT_STREQ(E.what(), "List index (-1) out of bounds");
  }
}

TEST(XMLAttributes, LookupReplaceAndDelete) {
  TIEDXMLAttributes A;
  A.Parse("href=\"/x\"");
  EXPECT_EQ(Str(A.GetAttribute("HREF")), "/x");
  // Names match without regard to case but only as a whole, so the start of href finds nothing.
  EXPECT_EQ(Str(A.GetAttribute("hre")), "");
  EXPECT_EQ(A.IndexOfName("hre"), -1);

  A.Parse("a=\"1\" b=\"3\"");
  A.PutAttribute("a", std::string("2"));
  EXPECT_EQ(A.RawText(), " a=\"2\" b=\"3\"");
  A.PutAttribute("B", Variant(int64_t{42}));  // the given spelling replaces the old one
  EXPECT_EQ(A.RawText(), " a=\"2\" B=\"42\"");
  int32_t Pos = 0;
  // Pos is the zero-based offset of the name in the raw text: a blank, the five characters of
  // a="2" and another blank come before B, which makes 7.
  EXPECT_EQ(A.IndexOfName("b", &Pos), 1);
  EXPECT_EQ(Pos, 7);
  A.DeleteAttribute("a");
  EXPECT_EQ(A.RawText(), " B=\"42\"");
  A.DeleteAttribute("missing");
  // A name that is not in the list yet is appended at the end, whereas a known one keeps its
  // place.
  A.PutAttribute("new", std::string("v"));
  EXPECT_EQ(A.RawText(), " B=\"42\" new=\"v\"");
  A.AddAttribute("  ", "x");  // an empty name adds nothing
  // Blanks and tabs around the name are trimmed, and a value given in quotes is unquoted, with a
  // doubled quote turned into one.
  A.AddAttribute(" n2\t", "\"q\"\"d\"");
  EXPECT_EQ(Str(A.GetAttribute("n2")), "q\"d");
  EXPECT_EQ(A.Count(), 3);
}

// The three Contents elements have three, two and no children, so the number of nodes selected
// shows whether elements or their children were taken. The entities in Key and ETag show that text
// is decoded.
const char* kS3Listing =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
    "<Name>bucket</Name><Prefix></Prefix><IsTruncated>false</IsTruncated>"
    "<Contents><Key>a &amp; b.txt</Key><Size>12</Size><ETag>&quot;abc&quot;</ETag></Contents>"
    "<Contents><Key>dir/c.txt</Key><Size>0</Size></Contents>"
    "<Contents></Contents>"
    "</ListBucketResult>";

// The line breaks and indentation between the tags must not turn up as text, and the percent
// escapes in the href must come through undecoded.
const char* kMultistatus =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
    "<D:multistatus xmlns:D=\"DAV:\">\r\n"
    " <D:response>\r\n"
    "  <D:href>/dav/Gr%C3%BC%C3%9Fe/</D:href>\r\n"
    "  <D:propstat><D:prop>\r\n"
    "   <D:getlastmodified>Mon, 12 Jan 2009 10:00:00 GMT</D:getlastmodified>\r\n"
    "   <D:resourcetype><D:collection/></D:resourcetype>\r\n"
    "  </D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>\r\n"
    " </D:response>\r\n"
    " <D:response><D:href>/dav/f.txt</D:href>"
    "<D:propstat><D:prop><D:getcontentlength>5</D:getcontentlength><D:resourcetype/></D:prop></D:propstat>"
    "</D:response>\r\n"
    "</D:multistatus>";

TEST(XMLDocument, S3ListingIsSearchedWithTheSelectionPatterns) {
  auto Doc = Load(kS3Listing);
  ASSERT_NE(Doc->documentElement(), nullptr);
  // The XML declaration is kept as an ordinary node and comes first, so documentElement returns it
  // here and the real top element is its next sibling.
  EXPECT_EQ(Doc->documentElement()->nodeName(), "?xml");
  EXPECT_EQ(Doc->documentElement()->getAttribute("encoding"), "UTF-8");
  IXMLDomNode* Result = Doc->documentElement()->nextSibling();
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result->nodeName(), "ListBucketResult");

  std::unique_ptr<IXMLDomNodeList> Children(Doc->selectNodes("//aws:Contents/*"));
  ASSERT_EQ(Children->length(), 5);  // 3 + 2 + none from the empty one
  EXPECT_EQ(Children->item(0)->nodeName(), "Key");
  EXPECT_EQ(Children->item(0)->text(), "a & b.txt");
  EXPECT_EQ(Children->item(2)->text(), "\"abc\"");
  EXPECT_EQ(Children->item(3)->text(), "dir/c.txt");

  std::unique_ptr<IXMLDomNodeList> Truncated(Doc->selectNodes("//aws:IsTruncated"));
  ASSERT_EQ(Truncated->length(), 1);
  EXPECT_EQ(Truncated->item(0)->text(), "false");
  // Without ":" the "//" stays part of the name and finds nothing.
  EXPECT_EQ(std::unique_ptr<IXMLDomNodeList>(Doc->selectNodes("//Contents"))->length(), 0);

  IXMLDomNode* Contents = Result->ChildByName("Contents");
  ASSERT_NE(Contents, nullptr);
  // The start node counts as depth 1, so a limit of 2 reaches its direct children. With
  // schExcludeSelf the start node is no match itself, which is why the next search for Contents
  // gives null.
  EXPECT_EQ(Contents->FindNode("Size", 2, schExcludeSelf)->text(), "12");
  EXPECT_EQ(Contents->FindNode("Contents", 2, schExcludeSelf), nullptr);
  // A partial search also ignores case, so etag finds ETag.
  EXPECT_EQ(Result->FindNode("etag", 3, schPartial)->text(), "\"abc\"");
  EXPECT_EQ(Result->FindNode("ETag", 2, 0), nullptr);  // too deep for depth 2
}

TEST(XMLDocument, WebDavMultistatusKeepsPrefixesAndTexts) {
  auto Doc = Load(kMultistatus);
  std::unique_ptr<IXMLDomNodeList> Responses(Doc->selectNodes("D:response"));
  ASSERT_EQ(Responses->length(), 2);
  IXMLDomNode* First = Responses->item(0);
  EXPECT_EQ(First->prefix(), "D:");
  EXPECT_EQ(First->nodeName(), "response");
  EXPECT_EQ(First->text(), "");  // an element with children has no text
  IXMLDomNode* Href = First->FindNode("href", 2, schExcludeSelf);
  ASSERT_NE(Href, nullptr);
  EXPECT_EQ(Href->text(), "/dav/Gr%C3%BC%C3%9Fe/");
  // Depth 4 is needed here: response is 1, propstat 2, prop 3 and resourcetype 4.
  IXMLDomNode* Type = First->FindNode("resourcetype", 4, 0);
  ASSERT_NE(Type, nullptr);
  EXPECT_NE(Type->FindNode("collection", 2, schExcludeSelf), nullptr);
  EXPECT_EQ(Responses->item(1)->FindNode("getcontentlength", 4, 0)->text(), "5");
  // The display form shows the local name without its prefix.
  EXPECT_EQ(Href->DisplayText(), "<href> = /dav/Gr%C3%BC%C3%9Fe/");
  Responses.reset();  // the nodes stay in the document
  EXPECT_EQ(Href->text(), "/dav/Gr%C3%BC%C3%9Fe/");
}

TEST(XMLDocument, WrittenDocumentsReadBackEqual) {
  for (const char* Text : {kS3Listing, kMultistatus,
                           "<Profiles><Profile Name=\"x\"/><Profile Name=\"y\" Left=\"/a b\"/></Profiles>"}) {
    auto Doc = Load(Text);
    const std::string Written = Doc->xml();
    auto Again = Load(Written);
    // The input is not compared with the output, since the writer uses its own layout. Equal
    // shapes show that nothing was lost, and the equal second writing shows that the added line
    // breaks and indentation are not read back as content.
    EXPECT_EQ(Shape(Again->Root()), Shape(Doc->Root())) << Written;
    EXPECT_EQ(Again->xml(), Written);
  }
}

TEST(XMLDocument, AnyValueSurvivesAWriteAndARead) {
  // Each value holds something that could break a tag or be trimmed: quotes, angle brackets,
  // entities, control characters or outer blanks. The scanner ends a tag at the first closing
  // bracket even inside quotes, so 1>2 survives only if the writer escapes it.
  const std::vector<std::string> Values = {"plain",  "a\"b",      "x<y>z&w", "",       "  spaced  ",
                                           "tab\tlf\ncr\r", "'single'", "&amp;",  "\\path", "UTF-8 ÄÖÜ 日本",
                                           "a=b c",  "1>2"};
  IXMLDomDocument Doc;
  IXMLDomNode* Top = Doc.Root()->AddChildFromText("<Items>");
  for (size_t I = 0; I < Values.size(); ++I) {
    // The child does not exist yet; ChildByName creates it on a miss.
    IXMLDomNode* Item = Top->ChildByName("Item" + std::to_string(I));
    Item->attributes()->PutAttribute("v", Values[I]);
    // This second attribute is a guard: if the value of v broke out of its quotes, w would be lost
    // or changed.
    Item->attributes()->PutAttribute("w", std::string("after"));
    // For the value &amp; the attribute keeps all five characters, while the text is stored as a
    // single ampersand. That is why the text is compared below with the stored node and not with
    // Values.
    Item->SetTextValue(Variant(Values[I]));
  }
  auto Back = Load(Doc.xml());
  IXMLDomNode* Items = Back->documentElement();
  ASSERT_NE(Items, nullptr);
  ASSERT_EQ(Items->ChildList()->length(), static_cast<int32_t>(Values.size()));
  for (size_t I = 0; I < Values.size(); ++I) {
    SCOPED_TRACE(Values[I]);
    IXMLDomNode* Item = Items->ChildList()->item(static_cast<int32_t>(I));
    EXPECT_EQ(Item->getAttribute("v"), Values[I]);
    EXPECT_EQ(Item->getAttribute("w"), "after");
    // SetTextValue decodes entities; what was stored comes back.
    EXPECT_EQ(Item->text(), Doc.documentElement()->ChildList()->item(static_cast<int32_t>(I))->text());
  }
}

TEST(XMLParser, ForgivingScannerRules) {
  struct Case {
    std::string In, Shape;
  };
  // Blanks are kept in an element that holds only text, but text beside child elements is dropped.
  // CDATA sections and comments stay as literal text with their markers. An end tag closes the
  // current element whatever its name, and unknown or unfinished entities are left as they stand.
  // In the quoted 1>2 case the tag ends at the first closing bracket, so b is 1 and the rest
  // becomes text.
  for (const Case& C : std::vector<Case>{
           {"<a>  hi  </a>", "root[a(  hi  )]"},
           {"<a> <b/> </a>", "root[a[b]]"},
           {"<a>x<b/>y</a>", "root[a[b]]"},
           {"<a><![CDATA[1<2]]></a>", "root[a(<![CDATA[1<2]]>)]"},
           {"<a><!-- note --></a>", "root[a(<!-- note -->)]"},
           {"<a><b></a></b>", "root[a[b]]"},
           {"<a></a></b><c/><d/>", "d[a]"},
           {"</x>text", "root"},
           {"<a b=\"1>2\"></a>", "root[a{b=1}(2\">)]"},
           {"<?xml version=\"1.0\"?><a/>", "root[?xml{version=1.0} a]"},
           {"<x:item  k=\"v\" >t &lt;1&gt; &#65;&#x263A;</x:item>", "root[x:item{k=v}(t <1> A\u263A)]"},
           {"<a>x &unknown; &amp y</a>", "root[a(x &unknown; &amp y)]"},
           {"no tags at all", "root"},
           {"", "root"}}) {
    SCOPED_TRACE(C.In);
    auto Doc = Load(C.In);
    EXPECT_TRUE(Doc->parsed);
    EXPECT_EQ(Shape(Doc->Root()), C.Shape);
    // Malformed input is not reported: parsed is true and the reason is empty even for text
    // without tags. A caller has to look at the tree to learn whether anything was read.
    EXPECT_EQ(Doc->parseError()->Reason, "");
  }
}

TEST(XMLParser, DeepNestingIsHeldAndFreed) {
  // A hostile reply nested far deeper than any stack allows for recursion.
  constexpr int kDepth = 100000;
  std::string Text;
  for (int I = 0; I < kDepth; ++I) Text += "<a>";
  // None of the elements is ever closed; those still open at the end of the text stay in the tree.
  auto Doc = Load(Text);
  int Depth = 0;
  for (IXMLDomNode* N = Doc->documentElement(); N; N = N->firstChild()) ++Depth;
  EXPECT_EQ(Depth, kDepth);
  Doc->loadXML("<b/>");  // frees the deep tree
  EXPECT_EQ(Shape(Doc->Root()), "root[b]");
  Doc->loadXML(Text);    // and the document's end frees it again
}

// Runs Body on a thread with a stack of StackBytes: a small stack stands in
// for the default one and a far deeper document (writing one 30,000 levels
// deep gives gigabytes of indentation).
bool RunOnSmallStack(size_t StackBytes, const std::function<bool()>& Body) {
  // The record lives on this function's stack, which works because the join below waits for the
  // thread before the function returns.
  struct Call {
    const std::function<bool()>* Body;
    bool Result = false;
  } C{&Body};
  pthread_attr_t Attr;
  pthread_attr_init(&Attr);
  pthread_attr_setstacksize(&Attr, StackBytes);
  pthread_t Thread;
  // Only a lambda without captures converts to the plain function pointer that pthread_create
  // takes, so body and result travel through the void pointer.
  const bool Started = pthread_create(&Thread, &Attr, [](void* P) -> void* {
    // The word struct is needed because the new variable Call already hides the type of the same
    // name in its own initializer.
    auto* Call = static_cast<struct Call*>(P);
    Call->Result = (*Call->Body)();
    return nullptr;
  }, &C) == 0;
  pthread_attr_destroy(&Attr);
  // A thread that could not be started gives false, just like a body that failed; without this
  // return the join would use an unset thread id.
  if (!Started) return false;
  pthread_join(Thread, nullptr);
  return C.Result;
}

// Searching and writing walk the tree without recursion, so nesting that the
// parser holds never exhausts the stack. (In a child: an overflow would end
// the test program.)
TEST(XMLDocument, DeepNestingIsSearchedAndWritten) {
  // The child's result is a single number, so each check returns its own value and a failure tells
  // which one it was. Zero means that all of them passed.
  EXPECT_EQ(testsupport::RunInChild([] {
              std::string Deep;
              for (int I = 0; I < 100000; ++I) Deep += "<a>";
              Deep += "<z>";
              auto Doc = Load(Deep);
              IXMLDomNode* Z = Doc->Root()->FindNode("z", 200000, 0);
              // Root is level 0 and the first a is level 1, so the z below 100,000 of them is at
              // level 100001.
              if (!Z || Z->Level != 100001) return 1;
              if (Doc->Root()->FindNode("Z", 200000, schPartial) != Z) return 2;
              if (Doc->Root()->FindNode("z", 100000, 0) != nullptr) return 3;  // one level too shallow
              constexpr int Levels = 3000;
              std::string Text;
              for (int I = 0; I < Levels; ++I) Text += "<a>";
              Text += "<z/>";
              Doc->loadXML(Text);
              std::string Written;
              // Only the writing runs on the small stack. 256 KB over 3,000 levels leaves about 87
              // bytes a level, too little for a call frame at each one.
              if (!RunOnSmallStack(256 * 1024, [&] {
                    Written = Doc->xml();
                    return true;
                  }))
                return 4;
              // Every level: its start and end tag, each on a line indented by
              // level, up to 64 levels of indentation.
              const auto Indent = [](size_t L) { return 4 * std::min<size_t>(L, 64); };
              size_t Want = 0;
              // Each level has two lines, each with CR LF and its indentation, plus three
              // characters for the start tag and four for the end tag. Level 0 takes 2 * 2 + 7 =
              // 11 bytes and level 1 takes 2 * 6 + 7 = 19.
              for (size_t L = 0; L < Levels; ++L) Want += 2 * (2 + Indent(L)) + 3 + 4;
              // The innermost z is one line: CR LF, the capped indentation of 256 blanks and four
              // characters.
              Want += 2 + Indent(Levels) + 4;
              if (Written.size() != Want) return 5;
              auto Back = Load(Written);
              // The root counts as depth 1 and the 3,000 a elements fill 2 to 3001, so z at 3002
              // is just within the limit.
              if (!Back->Root()->FindNode("z", Levels + 2, 0)) return 6;
              // 10,000 levels in 30 KB of text are written in some 5 MB, not 400 MB.
              Text.clear();
              for (int I = 0; I < 10000; ++I) Text += "<a>";
              Doc->loadXML(Text);
              // At the full indentation a level costs 2 * 258 + 7 = 523 bytes, so 10,000 levels
              // stay near 5.2 MB and under the limit.
              return Doc->xml().size() < 6000000 ? 0 : 7;
            }),
            0);
}

// Walking siblings finds each one in order, also after siblings were taken
// out or moved in between.
TEST(XMLModel, SiblingWalksFollowChanges) {
  std::string Text = "<r>";
  for (int I = 0; I < 10; ++I) Text += "<n" + std::to_string(I) + "/>";
  auto Doc = Load(Text + "</r>");
  IXMLDomNode* R = Doc->documentElement();
  auto Names = [&] {
    std::string S;
    for (IXMLDomNode* N = R->firstChild(); N; N = N->nextSibling()) S += N->nodeName() + " ";
    return S;
  };
  EXPECT_EQ(Names(), "n0 n1 n2 n3 n4 n5 n6 n7 n8 n9 ");
  R->ChildList()->item(2)->DeleteNode();
  // Positions are counted afresh after each change. With n2 gone and n0 moved to the end, item 5
  // below is n7.
  IXMLDomNode* Moved = R->ChildList()->item(0);
  Moved->MoveToParent(R);  // to the end
  std::unique_ptr<IXMLDomNode> Out(R->ChildList()->item(5));
  // Detaching takes the node out of the tree without freeing it, so Out becomes its only owner.
  // Without this call both the tree and Out would free it.
  Out->Detach();
  EXPECT_EQ(Names(), "n1 n3 n4 n5 n6 n8 n9 n0 ");
  IXMLDomNode* Middle = R->ChildList()->item(3);
  EXPECT_EQ(Middle->nextSibling()->nodeName(), "n6");
  // This moves Middle from position 3 to 2. Its next sibling must still be n6, so a position
  // remembered from the walk before cannot simply be reused.
  R->ChildList()->item(0)->DeleteNode();
  EXPECT_EQ(Middle->nextSibling()->nodeName(), "n6");
  EXPECT_EQ(Names(), "n3 n4 n5 n6 n8 n9 n0 ");
}

TEST(XMLParser, ReadingTags) {
  struct Case {
    std::string Tag, Prefix, Name, Raw;
  };
  // The name runs up to the first blank; a tab does not end it and stays in the name. The closing
  // slash or question mark is dropped, white space around the attributes is trimmed, and raw text
  // that is not empty begins with one blank.
  for (const Case& C : std::vector<Case>{{"<a>", "", "a", ""},
                                         {"<a/>", "", "a", ""},
                                         {"<a />", "", "a", ""},
                                         {"<?xml version=\"1.0\"?>", "", "?xml", " version=\"1.0\""},
                                         {"<D:href>", "D:", "href", ""},
                                         {"<a\tb=\"1\">", "", "a\tb=\"1\"", ""},
                                         {"<a \t x=\"1\"\r\n>", "", "a", " x=\"1\""}}) {
    SCOPED_TRACE(C.Tag);
    IXMLDomNode N;
    N.SetFromTagText(C.Tag.data(), static_cast<int32_t>(C.Tag.size()));
    EXPECT_EQ(N.prefix(), C.Prefix);
    EXPECT_EQ(N.nodeName(), C.Name);
    EXPECT_EQ(N.RawAttributeText(), C.Raw);
  }
}

TEST(XMLWriter, LayoutAndEscaping) {
  auto Doc = Load("<?xml version=\"1.0\"?><a><b>x &amp; y</b><c/></a>");
  // Each line break comes before its tag, so the text starts with CR LF and has none at the end.
  // Children are indented by four blanks a level, an element with only text stays on one line, and
  // an empty one is written in the short form.
  EXPECT_EQ(Doc->xml(), "\r\n<?xml version=\"1.0\"?>\r\n<a>\r\n    <b>x &amp; y</b>\r\n    <c/>\r\n</a>");

  IXMLDomDocument Empty;
  EXPECT_EQ(Empty.xml(), "");

  IXMLDomDocument D;
  IXMLDomNode* A = D.Root()->AddChildFromText("<a k=\"1\">");
  A->SetTextValue(Variant(std::string("a<b")));
  // A node whose name starts with an exclamation mark is written with --> as its end and gets no
  // end tag.
  A->AddChildFromText("<!x>");
  A->ChildByName("q:inner")->SetTextValue(Variant(std::string("t")));
  // Text set through the model is written right after the start tag even when the node also has
  // children.
  EXPECT_EQ(D.xml(), "\r\n<a k=\"1\">a&lt;b\r\n    <!x-->\r\n    <q:inner>t</q:inner>\r\n</a>");
}

TEST(XMLModel, NodesAndOwnership) {
  auto Doc = Load("<Profiles><Profile Name=\"x\"/><Profile Name=\"y\"/></Profiles>");
  std::unique_ptr<IXMLDomNodeList> Sel(Doc->selectNodes("Profile"));
  ASSERT_EQ(Sel->length(), 2);
  EXPECT_EQ(Sel->item(1)->getAttribute("Name"), "y");
  EXPECT_THROW(Sel->item(2), std::out_of_range);
  Sel.reset();

  IXMLDomNode* Profiles = Doc->documentElement();
  // No such child exists, so one is created and the given name is split into the prefix x: and the
  // local name item.
  IXMLDomNode* Item = Profiles->ChildByName("x:item");
  EXPECT_EQ(Item->nodeName(), "item");
  EXPECT_EQ(Item->prefix(), "x:");
  EXPECT_EQ(Item->Level, 2);
  EXPECT_EQ(Profiles->ChildByName("item"), Item);
  // The full name with its prefix equals no local name, so this call adds a second item. The count
  // of 2 further down includes it.
  EXPECT_NE(Profiles->ChildByName("x:item"), Item);  // the search compares local names
  // With AutoCreate off a miss returns null and adds nothing. AddChildFromText below still works
  // on the same node.
  Profiles->AutoCreate = false;
  EXPECT_EQ(Profiles->ChildByName("none"), nullptr);

  IXMLDomNode Key;
  Key.SetNodeName("MyKey");
  // Depth 1 covers the start node alone, and depth 0 not even that, so the exact name on the next
  // line finds nothing.
  EXPECT_EQ(Key.FindNode("ey", 1, schPartial), &Key);
  EXPECT_EQ(Key.FindNode("MyKey", 0, 0), nullptr);
  Key.SetNodeName("p:Other");
  // A name without a prefix leaves the earlier prefix in place, so the node is still p:
  // afterwards.
  Key.SetNodeName("Plain");
  EXPECT_EQ(Key.prefix(), "p:");
  Key.SetTextValue(Variant(std::string("a &amp; b")));
  EXPECT_EQ(Key.text(), "a & b");
  EXPECT_EQ(Str(Key.nodeValue()), "a & b");

  // Moving, detaching and deleting.
  IXMLDomNode* First = Profiles->firstChild();
  IXMLDomNode* Second = First->nextSibling();
  First->Detach();
  EXPECT_EQ(Profiles->firstChild(), Second);
  // Moving the node to a new parent also resets its level: Profiles is 1, Second is 2 and First
  // becomes 3.
  First->MoveToParent(Second);
  EXPECT_EQ(First->parentNode(), Second);
  EXPECT_EQ(First->Level, 3);
  // First and Second are both dangling after this call and must not be used again.
  Second->DeleteNode();  // frees First too
  EXPECT_EQ(Profiles->ChildList()->length(), 2);  // the two created items
  EXPECT_EQ(Profiles->firstChild()->nodeName(), "item");
  EXPECT_EQ(Profiles->firstChild()->nextSibling()->nextSibling(), nullptr);

  // Attributes: the list becomes the authority for the writer and DisplayText.
  IXMLDomNode* N = Profiles->AddChildFromText("<n a=\"1\">");
  N->attributes()->PutAttribute("a", std::string("2"));
  EXPECT_EQ(N->DisplayText(), "<n>  a=\"2\"");
  // The length is the five characters of b="3". The new text replaces the whole list, so a is gone
  // and reads as empty.
  N->SetAttributeText("b=\"3\"", 5);  // refills the existing list
  EXPECT_EQ(N->getAttribute("b"), "3");
  EXPECT_EQ(N->getAttribute("a"), "");
  TIEDXMLAttributes Other;
  Other.Parse("z=\"9\"");
  N->SetAttributes(Other);
  EXPECT_EQ(N->getAttribute("z"), "9");
  // Clearing drops the attributes but keeps the name.
  N->ClearContent();
  EXPECT_EQ(N->nodeName(), "n");
  EXPECT_EQ(N->getAttribute("z"), "");
}

TEST(XMLModel, UnsupportedCallsWarnAndGoOn) {
  WarningCapture P;
  IXMLDomDocument Doc;
  IXMLDomNode N;
  EXPECT_EQ(N.nextNode(), nullptr);
  EXPECT_EQ(N.ownerDocument(), nullptr);
  N.AppendChild(nullptr);
  // This call only warns and stores nothing, as the empty value at the end shows. Attributes are
  // changed through the list with PutAttribute.
  N.setAttribute("a", Variant(std::string("b")));
  N.removeAttribute("a");
  Doc.transformNodeToObject(nullptr, nullptr);
  EXPECT_EQ(Doc.CreateCDATASection("x"), nullptr);
  SetUserPresenter(nullptr);
  // One message for each call, in the order of the calls.
  EXPECT_EQ(P.Messages, (std::vector<std::string>{"IXMLDomNode.nextNode", "IXMLDomNode.ownerDocument",
                                               "IXMLDomNode.AppendChild", "IXMLDOMElement.setAttribute",
                                               "removeAttribute", "transformNodeToObject", "CreateCDATASection"}));
  EXPECT_EQ(N.getAttribute("a"), "");
}

TEST(XMLDocument, StreamsFilesAndTheComponent) {
  IXMLDomDocument Doc;
  Doc.loadXML("<a/>");
  TMemoryStream AtEnd;
  AtEnd.WriteBuffer("<b/>", 4);  // position stays at the end
  // Loading reads from the current position. Nothing is left to read here, and the document keeps
  // its old tree, whereas loadXML with an empty string further down does clear it.
  Doc.LoadFromStream(AtEnd);
  EXPECT_EQ(Doc.documentElement()->nodeName(), "a");
  TMemoryStream M;
  // The 11 bytes are two for xx, four for c, one zero byte and four for d. Starting at position 2
  // skips the first two, and the zero byte ends the text, so d is not read.
  M.WriteBuffer("xx<c/>\0<d/>", 11);
  M.SetPosition(2);
  Doc.LoadFromStream(M);
  EXPECT_EQ(Shape(Doc.Root()), "root[c]");
  Doc.loadXML("");
  EXPECT_EQ(Doc.documentElement(), nullptr);

  testsupport::ScopedTempDir Dir;
  const std::string Path = Dir.Sub("p.xml");
  testsupport::WriteFile(Path, "old content that is longer");
  Doc.loadXML(kS3Listing);
  Doc.save(Path);
  EXPECT_EQ(testsupport::ReadFile(Path), Doc.xml());
  IXMLDomDocument Read;
  Read.load(Path);
  EXPECT_EQ(Read.xml(), Doc.xml());
  // A file that cannot be opened for reading and one that cannot be created raise different
  // exception types.
  EXPECT_THROW(Read.load(Dir.Sub("missing.xml")), EFOpenError);
  EXPECT_THROW(Doc.save(Dir.Sub("no/such/dir.xml")), EFCreateError);

  TIEDXML Component;
  std::vector<std::string> Events;
  // The handler gets the component as its argument, and the comparison checks that it is this very
  // object.
  Component.OnLoad = [&](TIEDXML* S) { Events.push_back(S == &Component ? "load" : "?"); };
  Component.OnSave = [&](TIEDXML*) { Events.push_back("save"); };
  TMemoryStream In;
  In.WriteBuffer("<z/>", 4);
  // WriteBuffer leaves the position at the end, so without this the load would find nothing to
  // read.
  In.SetPosition(0);
  Component.LoadFromStream(In);
  TMemoryStream Out;
  Component.SaveToStream(Out);
  EXPECT_EQ(Out.DataString(), "\r\n<z/>");
  // Loading and saving by stream each raise their event, but loading from a file does not, so the
  // list keeps its two entries.
  Component.LoadFromFile(Path);  // no event
  EXPECT_EQ(Events, (std::vector<std::string>{"load", "save"}));
}

}  // namespace
