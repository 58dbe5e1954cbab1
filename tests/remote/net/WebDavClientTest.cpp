// The WebDAV client and its socket transport against a recording loopback
// server: the request lines, headers and bodies it sends, and what it reads
// from multistatus, lock and OPTIONS replies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "remote/net/NxHttpSynapse.h"
#include "remote/net/NxWebDav.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using nettest::LoopbackServer;
using nettest::RecordedRequests;
using nettest::Reply;

// Extra header line handed to Reply; it ends in CRLF because further header lines or the end of
// the head follow directly.
const std::string kXml = "Content-Type: text/xml; charset=\"utf-8\"\r\n";

// Responses goes in as raw markup, so its elements must use the same Prefix that is bound to
// "DAV:" here. An empty string gives a well-formed multistatus without any response, enough for
// tests that look just at the request.
std::string Multistatus(const std::string& Responses, const std::string& Prefix = "D") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + Prefix + ":multistatus xmlns:" + Prefix + "=\"DAV:\">" +
         Responses + "</" + Prefix + ":multistatus>";
}

// The header lines of a request head, without the request line.
std::vector<std::string> HeaderLines(const std::string& Head) {
  // Start stands on the CRLF before the next line, and Start + 2 is where that line begins. For
  // "A\r\nB: 1\r\n" Start is 1, End is 7, "B: 1" is stored, and the loop ends because 7 + 2 is the
  // size. If the last line lacks a CRLF, End is npos: substr then takes the rest and the loop
  // stops.
  std::vector<std::string> Out;
  size_t Start = Head.find("\r\n");
  while (Start != std::string::npos && Start + 2 < Head.size()) {
    const size_t End = Head.find("\r\n", Start + 2);
    Out.push_back(Head.substr(Start + 2, End - Start - 2));
    Start = End;
  }
  return Out;
}

// Compares whole lines, case included, so a changed blank or letter in a header makes the test
// fail.
bool HasLine(const std::string& Head, const std::string& Line) {
  for (const std::string& L : HeaderLines(Head))
    if (L == Line) return true;
  return false;
}

// Counts lines that begin with Prefix. Tests use it to show that a header is absent or sent
// exactly once, which HasLine cannot tell.
int CountPrefix(const std::string& Head, const std::string& Prefix) {
  int N = 0;
  // rfind with position 0 can match only at the start of the line; the bool adds 1 or 0.
  for (const std::string& L : HeaderLines(Head)) N += L.rfind(Prefix, 0) == 0;
  return N;
}

class WebDavClient : public ::testing::Test {
 protected:
  // Has to run before Url, Head or Body, because both pointers are null until then. The record is
  // shared between the fixture and the server's script, so the test can read what the script
  // stored. Tests list one reply for each request they send.
  void Serve(std::vector<std::string> Replies) {
    Requests = std::make_shared<RecordedRequests>();
    Server = std::make_unique<LoopbackServer>(nettest::RecordingScript(std::move(Replies), Requests));
  }
  std::string Url(const std::string& Path) const { return Server->Url(Path); }
  std::string Head(size_t I) { return Requests->At(I).first; }
  std::string Body(size_t I) { return Requests->At(I).second; }

  std::shared_ptr<RecordedRequests> Requests;
  std::unique_ptr<LoopbackServer> Server;
  // Destroyed before the server and the record, since members go in reverse order of declaration.
  TNxWebDav Dav{1, nullptr};
};

TEST_F(WebDavClient, DepthLinesFollowTheDepthSetting) {
  const std::string Empty = Multistatus("");
  struct Case {
    TNxWebDAVDepth Depth;
    const char* Line;  // "" for none
  };
  const Case Cases[] = {{wdNoDepth, ""}, {wdDepth0, "Depth: 0"}, {wdDepth1, "Depth: 1"},
                        {wdDepthInfinity, "Depth: infinity"}};
  Serve({Reply("207 Multi-Status", Empty, kXml), Reply("207 Multi-Status", Empty, kXml),
         Reply("207 Multi-Status", Empty, kXml), Reply("207 Multi-Status", Empty, kXml)});
  for (size_t I = 0; I < std::size(Cases); ++I) {
    // One client serves all four cases, so this also shows that a changed Depth takes effect on
    // the next request and nothing of the last one sticks.
    Dav.Depth = Cases[I].Depth;
    Dav.PropFind(Url("/f/"), 2);
    EXPECT_EQ(CountPrefix(Head(I), "Depth:"), *Cases[I].Line ? 1 : 0) << Head(I);
    if (*Cases[I].Line) {
      EXPECT_TRUE(HasLine(Head(I), Cases[I].Line)) << Head(I);
    }
    EXPECT_EQ(Head(I).rfind("PROPFIND /f/ HTTP/1.1", 0), 0u);
  }
}

TEST_F(WebDavClient, KindOneBodyIsSentByteForByte) {
  Serve({Reply("207 Multi-Status", Multistatus(""), kXml)});
  // The encoding shows up twice in what is sent: in the XML declaration of the body and as CharSet
  // in the Content-Type line.
  Dav.Encoding = "utf-8";
  Dav.PropFind(Url("/f/"), 1);
  EXPECT_EQ(Body(0),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/>"
            "<D:getlastmodified/><D:getcontentlength/></D:prop></D:propfind>");
  EXPECT_TRUE(HasLine(Head(0), "Content-Type: text/xml; CharSet=utf-8")) << Head(0);
}

TEST_F(WebDavClient, MoveCopyAndDeleteHeadersCarryOverwriteAndLockTokens) {
  // Five replies for Move, Delete, Copy, Delete and Move; Head(0) to Head(4) below follow that
  // order.
  Serve({Reply("201 Created", ""), Reply("204 No Content", ""), Reply("201 Created", ""), Reply("204 No Content", ""),
         Reply("201 Created", "")});
  Dav.Move(Url("/a"), Url("/b"), false);
  EXPECT_TRUE(HasLine(Head(0), "Destination: " + Url("/b")));
  // Refusing to overwrite has to be said with "F". When overwriting is allowed no line is sent, as
  // the Copy below shows, because WebDAV takes a missing Overwrite header as "T".
  EXPECT_TRUE(HasLine(Head(0), "Overwrite: F"));
  EXPECT_EQ(CountPrefix(Head(0), "If:"), 0);
  Dav.Delete(Url("/a"));
  EXPECT_EQ(CountPrefix(Head(1), "If:"), 0) << "no token held";

  // From here on each token held goes out in an If line of its own, with no argument to the calls.
  Dav.LockTokens.Add("opaquelocktoken:1");
  Dav.LockTokens.Add("opaquelocktoken:2");
  Dav.Copy(Url("/a"), Url("/c"), true);
  EXPECT_EQ(CountPrefix(Head(2), "Overwrite:"), 0);
  // Copy ties its tokens to the destination URL, as copying changes the target and not the source.
  // Delete and Move send the bare list without a URL.
  EXPECT_TRUE(HasLine(Head(2), "If: <" + Url("/c") + ">(<opaquelocktoken:1>)")) << Head(2);
  EXPECT_TRUE(HasLine(Head(2), "If: <" + Url("/c") + ">(<opaquelocktoken:2>)")) << Head(2);
  Dav.Delete(Url("/a"));
  EXPECT_TRUE(HasLine(Head(3), "If: (<opaquelocktoken:1>)"));
  EXPECT_TRUE(HasLine(Head(3), "If: (<opaquelocktoken:2>)"));
  Dav.Move(Url("/a"), Url("/d"), true, "X-Extra: yes");
  // The prefix includes the parenthesis, so lines in Copy's form, "If: <url>(...", would not be
  // counted.
  EXPECT_EQ(CountPrefix(Head(4), "If: (<"), 2);
  EXPECT_TRUE(HasLine(Head(4), "X-Extra: yes")) << Head(4);
}

TEST_F(WebDavClient, EmptyReplyIsABadServerResponse) {
  // The status is a good 207, so the error can come only from the missing body.
  Serve({Reply("207 Multi-Status", "")});
  try {
    Dav.PropFind(Url("/f/"), 0);
    // FAIL records the failure and returns from the test; it does not throw, so the catch below is
    // not entered.
    FAIL() << "no exception";
  } catch (const ENxWebDAVError& E) {
    EXPECT_STREQ(E.what(), "Bad server response");
    EXPECT_EQ(E.Code, -201);
  }
}

TEST_F(WebDavClient, PropertiesOfFailedPropstatsAreDropped) {
  // "DAV:" under a foreign prefix; a second propstat answers 404.
  const std::string Text = Multistatus(
      "<Z:response><Z:href>/docs/</Z:href>"
      "<Z:propstat><Z:prop><Z:getlastmodified>Tue, 05 Jan 2010 09:04:05 GMT</Z:getlastmodified>"
      "<Z:resourcetype><Z:collection/></Z:resourcetype></Z:prop><Z:status>HTTP/1.1 200 OK</Z:status></Z:propstat>"
      "<Z:propstat><Z:prop><Z:getcontentlength/></Z:prop><Z:status>HTTP/1.1 404 Not Found</Z:status></Z:propstat>"
      "</Z:response>",
      "Z");
  Serve({Reply("207 Multi-Status", Text, kXml)});
  Dav.Depth = wdDepth0;
  Dav.PropFind(Url("/docs/"), 0);
  // Three properties are in the reply and the one under 404 is left out. ASSERT is used because
  // the next lines index items 0 and 1.
  ASSERT_EQ(Dav.Properties.Count(), 2);
  EXPECT_EQ(Dav.Properties.Items(0).Name, "getlastmodified");
  EXPECT_EQ(Dav.Properties.Items(0).Value, "Tue, 05 Jan 2010 09:04:05 GMT");
  EXPECT_EQ(Dav.Properties.Items(0).StatusCode, 200);
  EXPECT_EQ(Dav.Properties.Items(0).Href, "/docs/");
  EXPECT_EQ(Dav.Properties.Items(1).Name, "resourcetype");
  // The element holds no text but a child element, and the child's local name becomes the value.
  EXPECT_EQ(Dav.Properties.Items(1).Value, "collection");
  EXPECT_TRUE(Dav.ResponseUtf8);
  // The reply's own prefix qualifies names of "DAV:".
  EXPECT_EQ(Dav.Properties.QualifyName("getetag", "DAV:"), "Z:getetag");
  // A name that already has a prefix comes back unchanged.
  EXPECT_EQ(Dav.Properties.QualifyName("x:already"), "x:already");
  try {
    (void)Dav.Properties.QualifyName("name", "urn:unknown");
    // A namespace the reply did not declare has no prefix to offer, so the call must throw instead
    // of returning a bare name.
    FAIL() << "no exception";
  } catch (const ENxWebDAVError& E) {
    EXPECT_EQ(E.Code, -200);
  }
}

TEST_F(WebDavClient, StatusLinesGiveCodesAndTexts) {
  EXPECT_EQ(TNxWebDav::StatusCodeOf("HTTP/1.1 207 Multi-Status"), 207);
  // The code is recognised only when something follows it: a line that ends right after "200"
  // gives 0, while blanks around the whole line do no harm.
  EXPECT_EQ(TNxWebDav::StatusCodeOf("HTTP/1.1 200"), 0);
  EXPECT_EQ(TNxWebDav::StatusCodeOf("  HTTP/1.1 404 Not Found "), 404);
  EXPECT_EQ(TNxWebDav::StatusTextOf("HTTP/1.1 404 Not Found", ""), "Not Found");
  // A non-empty second argument wins over the text in the status line and is trimmed; an empty one
  // leaves "Not Found".
  EXPECT_EQ(TNxWebDav::StatusTextOf("HTTP/1.1 404 Not Found", " gone "), "gone");
}

TEST_F(WebDavClient, OptionsSplitsAllowIntoMethods) {
  // One reply packs the awkward cases: a lower-case header name, an empty item between two commas,
  // a blank before a comma, a trailing comma, and a Public header folded onto a second line that
  // starts with a blank.
  Serve({Reply("200 OK", "",
               "DAV: 1,2\r\nallow: OPTIONS, GET,,PUT , PROPFIND,\r\nPublic: MOVE,\r\n COPY\r\n")});
  Dav.Options(Url("/"));
  // Unlike the two method lists, the DAV value is kept as one string.
  EXPECT_EQ(Dav.Capabilities.DAV, "1,2");
  EXPECT_EQ(Dav.Capabilities.AllowedMethods.CommaText(), "OPTIONS,GET,PUT,PROPFIND");
  EXPECT_EQ(Dav.Capabilities.PublicMethods.CommaText(), "MOVE,COPY");
}

// Follows one token through its life: Lock reads it from the reply and keeps it, Delete sends it
// unasked, and Unlock names it and drops it from the list.
TEST_F(WebDavClient, LockTokensAreKeptAndGivenBack) {
  const std::string LockReply =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock>"
      "<D:locktype><D:write/></D:locktype><D:lockscope><D:exclusive/></D:lockscope><D:depth>0</D:depth>"
      "<D:timeout>Second-86400</D:timeout><D:locktoken><D:href>opaquelocktoken:abc</D:href></D:locktoken>"
      "</D:activelock></D:lockdiscovery></D:prop>";
  Serve({Reply("200 OK", LockReply, kXml), Reply("204 No Content", ""), Reply("204 No Content", "")});
  Dav.LockOwner = "me";
  EXPECT_EQ(Dav.Lock(Url("/a.txt")), "opaquelocktoken:abc");
  EXPECT_TRUE(HasLine(Head(0), "Timeout: Infinite, Second-86400"));
  // The owner name is wrapped in an href element inside the request body.
  EXPECT_NE(Body(0).find("<D:owner><D:href>me</D:href></D:owner>"), std::string::npos) << Body(0);
  EXPECT_NE(Body(0).find("<D:lockscope><D:exclusive/></D:lockscope>"), std::string::npos);
  Dav.Delete(Url("/a.txt"));
  EXPECT_TRUE(HasLine(Head(1), "If: (<opaquelocktoken:abc>)"));
  Dav.Unlock(Url("/a.txt"), "opaquelocktoken:abc");
  EXPECT_TRUE(HasLine(Head(2), "Lock-Token: <opaquelocktoken:abc>"));
  // Checked after a successful Unlock; a token left here would still be sent with later requests.
  EXPECT_EQ(Dav.LockTokens.Count(), 0);
}

TEST_F(WebDavClient, PropPatchSendsValuesAsGivenAndChecksTheSet) {
  Serve({Reply("207 Multi-Status", Multistatus(""), kXml)});
  // Two names with one value are refused before anything is sent. That is why one reply is enough
  // and Body(0) below belongs to the second call.
  EXPECT_THROW(Dav.PropPatch(Url("/a"), {"a", "b"}, {"1"}, false, "", ""), ENxWebDAVError);
  // The name carries its own xmlns attribute. The opening tag takes it whole and the closing tag
  // only the part before the blank. The value is not escaped, so "a<b&c" arrives unchanged.
  Dav.PropPatch(Url("/a"), {"getlastmodified xmlns=\"DAV:\""}, {"a<b&c"}, true, "", Dav.NamespaceDeclarations());
  EXPECT_EQ(Body(0),
            "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop>"
            "<getlastmodified xmlns=\"DAV:\">a<b&c</getlastmodified></D:prop></D:set></D:propertyupdate>");
}

TEST(HttpSynapseTransport, PropertiesMapOntoTheClient) {
  TNxHttpSynapse T(nullptr);
  // The limit read back need not be the one set: 100 becomes 96, and a negative value becomes 0.
  T.SetBandwidthLimit(100);
  EXPECT_EQ(T.BandwidthLimit(), 96);
  T.SetBandwidthLimit(-7);
  EXPECT_EQ(T.BandwidthLimit(), 0);
  // The client keeps the port as text; text that is no number reads as 8080.
  T.Http().ProxyPort = "not a number";
  EXPECT_EQ(T.ProxyPort(), 8080);
  T.SetProxyPort(3128);
  EXPECT_EQ(T.ProxyPort(), 3128);
  T.SetRequestBody("<x/>", "utf-8");
  EXPECT_EQ(T.Http().MimeType, "text/xml; CharSet=utf-8");
  T.FreeRequestBody();
  // The second call checks that freeing a body that is already gone does nothing.
  T.FreeRequestBody();
  EXPECT_FALSE(T.HasRequestBody());
}

TEST(HttpSynapseTransport, ErrorStatusesRaiseNothingAndContentTypeIsFoundInAnyCase) {
  auto Requests = std::make_shared<RecordedRequests>();
  LoopbackServer Server(nettest::RecordingScript(
      {Reply("404 Not Found", "<html>gone</html>", "content-type: text/html\r\n"), Reply("201 Created", "")},
      Requests));
  TNxHttpSynapse T(nullptr);
  TMemoryStream Got;
  // A 404 is an ordinary result here: the call returns and ResultCode tells the status. Exceptions
  // are for transfers that got no reply.
  T.Get(Server.Url("/missing"), Got);
  EXPECT_EQ(T.ResultCode(), 404);
  EXPECT_EQ(T.ContentType(), "text/html");
  TMemoryStream Data;
  Data.Write("abc", 3);
  // The stream is not rewound after the Write above, yet all three bytes must arrive. An extension
  // without a known type is sent as binary/octet-stream.
  T.Put(Server.Url("/dir/file.unknownext"), Data);
  EXPECT_EQ(T.ResultCode(), 201);
  EXPECT_TRUE(HasLine(Requests->At(1).first, "Content-Type: binary/octet-stream")) << Requests->At(1).first;
  EXPECT_EQ(Requests->At(1).second, "abc");
}

TEST(HttpSynapseTransport, NoReplyIsASocketError) {
  TNxHttpSynapse T(nullptr);
  T.SetTimeout(2000);
  // A port nobody listens on.
  EXPECT_THROW(T.Execute("PROPFIND", "http://127.0.0.1:1/", nullptr, nullptr, nullptr), ENxSocketError);
}

// Downloads and uploads that get no reply say what happened in words, with
// the socket's code, and never a status no server sent.
TEST(HttpSynapseTransport, AFailedTransferIsNamedInWordsWithoutAStatus) {
  // The request is read to its end before the close, so the client has finished sending and fails
  // while waiting for the reply. Closing earlier could fail it at another point.
  nettest::LoopbackServer Server([](nettest::ServerConn& Conn) {
    std::string Head, Body;
    Conn.ReadRequest(Head, Body);
    Conn.Close();
  });
  struct Case {
    std::string Name, URL, Words;
    // Also part of Words, so the two have to change together. 61 and 54 are the numbers macOS
    // gives to a refused and a reset connection.
    int64_t Code;
  };
  for (const Case& K : std::vector<Case>{
           {"refused", "http://127.0.0.1:1/f", "connection refused by 127.0.0.1:1 (Socket Error 61)", 61},
           {"closed", Server.Url("/f"), "the server closed the connection (Socket Error 54)", 54}}) {
    SCOPED_TRACE(K.Name);
    // Both directions must give the same words and code, so each case runs once as Get and once as
    // Put, with a new transport each time.
    for (const bool Upload : {false, true}) {
      TNxHttpSynapse T(nullptr);
      T.SetTimeout(2000);
      TMemoryStream Data;
      Data.Write("x", 1);
      try {
        if (Upload)
          T.Put(K.URL, Data);
        else
          T.Get(K.URL, Data);
        // Not FAIL, which would return and skip the remaining cases.
        ADD_FAILURE() << "no exception";
      } catch (const ENxSocketError& E) {
        EXPECT_EQ(std::string(E.what()), K.Words);
        EXPECT_EQ(E.Code, K.Code);
        // Guards against a made-up status 500 in the text when no server answered.
        EXPECT_EQ(std::string(E.what()).find("500"), std::string::npos);
      }
    }
  }
}

}  // namespace
