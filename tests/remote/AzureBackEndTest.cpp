// The blob storage back-end: through the traverser against azurite (which
// checks every Shared Key signature): listings, uploads in one request and
// in blocks, downloads, renames, deletions, container creation and a wrong
// key; and against scripted loopback replies for what azurite never does
// (server errors, conflicts, paging) and for the exact requests sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/NxNiftyClasses_combiners.h"
#include "foundation/NxGlobal.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_AzureDM.h"
#include "remote/net/httpsend.h"
#include "tests/remote/AzureServers.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using namespace ftptest;
using nettest::LoopbackServer;
using nettest::Reply;
using nettest::Script;

const std::string kContainer = "corvelle-test";

TFTPSettings AzureSettings(int Port) {
  TFTPSettings S = SettingsFor(Port, 0);
  S.Protocol = 9;
  return S;
}

// Account and key come first, then the {.:CRED:.} mark, then container and endpoint. The defaults
// name the container that SetUp creates and the key the server accepts; tests replace one of them
// to connect with a wrong key or to a container that does not exist yet.
WideString AzureUrl(const std::string& Endpoint, const std::string& Key = aztest::kKey,
                    const std::string& Container = kContainer) {
  return Utf8ToWide("az://" + aztest::kAccount + ":" + Key + "{.:CRED:.}" + Container + "@" + Endpoint + "/");
}

// A client of the server's own API, to set up and check blobs.
std::unique_ptr<TAzureStorage> Client(const std::string& Endpoint) {
  auto C = std::make_unique<TAzureStorage>();
  C->AccountName = aztest::kAccount;
  C->AccountKey = aztest::kKey;
  C->Host = Endpoint;
  C->UseSSL = false;
  return C;
}

// Reads through the API client and not through the back-end, so an upload is checked without
// trusting the download code under test.
std::string Get(TAzureStorage& C, const std::string& Blob) {
  TMemoryStream S;
  C.ReadObject(kContainer, Blob, S);
  return S.DataString();
}

void Put(TAzureStorage& C, const std::string& Blob, const std::string& Data) {
  TMemoryStream S;
  S.Write(Data.data(), static_cast<int64_t>(Data.size()));
  C.WriteObject(kContainer, Blob, nullptr, S);
}

std::string Pattern(size_t Size) {
  std::string S(Size, '\0');
  // I * 7 alone repeats after 256 bytes, so all 4 MiB blocks would look alike and a swapped or
  // repeated block would still compare equal. I / 4099 shifts the pattern: byte 0 is 0, while byte
  // 4194304, the start of the second block, is 1023 % 256 = 255.
  for (size_t I = 0; I < Size; ++I) S[I] = static_cast<char>((I * 7 + I / 4099) % 256);
  return S;
}

class AzureBackEnd : public RemoteTest {
 protected:
  // The server must run before the client is made, because the client needs its endpoint. The
  // container is created here, so connects that use the default name find it present.
  void SetUp() override {
    RemoteTest::SetUp();
    Server = std::make_unique<aztest::Azurite>(ServerDir.Path());
    ASSERT_TRUE(Server->Ok());
    Api = Client(Server->Endpoint());
    Api->CreateContainer(kContainer);
  }
  // The traverser goes first, while the server it is connected to is still running; the base class
  // cleans up last.
  void TearDown() override {
    T.reset();
    Server.reset();
    RemoteTest::TearDown();
  }
  // ListMode is handed on as the ListCommand setting. A second call replaces the traverser of the
  // first, which lets one test run through several modes.
  void Connect(int ListMode = 0) {
    TFTPSettings Settings = AzureSettings(Server->Port());
    Settings.ListCommand = ListMode;
    T = ConnectTo(AzureUrl(Server->Endpoint()), Settings, &Profile);
    ASSERT_TRUE(T->BackEnd);
  }
  // NxPut reads from a local path, so the content goes through a file first. The member Time is
  // passed along as the file's time, which is what the time checks later expect to find.
  void Upload(const std::string& Content, const std::string& Remote) {
    const std::string Local = Dir.Sub("upload.bin");
    testsupport::WriteFile(Local, Content);
    T->NxPut(Utf8ToWide(Local), nullptr, static_cast<int64_t>(Content.size()), true, false, false, nullptr,
             Utf8ToWide(Remote), false, true, -1, &Time, nullptr, false);
  }
  // Every blob of the container.
  std::vector<std::string> Blobs() {
    std::vector<TAzureObject> Objects;
    Api->ListObjects(kContainer, Objects, true, false, "", "");
    std::vector<std::string> Out;
    for (const TAzureObject& O : Objects) Out.push_back(O.Name);
    return Out;
  }
  // The committed block list of a blob as the server gives it.
  std::string BlockList(const std::string& Blob) {
    THTTPSend H;
    TMemoryStream Body;
    H.RcvDocument = &Body;
    // The client has no block-list read: signed here with its own routines.
    const std::string Path = "/" + aztest::kAccount + "/" + kContainer + "/" + Blob;
    // The same date text goes into the string to sign and into the header. Taking the time twice
    // could give two different seconds, and the server would then refuse the signature; the
    // version text must match in both places for the same reason.
    const std::string Date = AzureDateText(std::time(nullptr));
    const std::string ToSign =
        AzureStringToSign("GET", {}, {{"x-ms-date", Date}, {"x-ms-version", "2019-12-12"}},
                          AzureCanonicalResource(aztest::kAccount, Path, "comp=blocklist&blocklisttype=committed"));
    H.Headers().Add("x-ms-date: " + Date);
    H.Headers().Add("x-ms-version: 2019-12-12");
    H.Headers().Add("Authorization: SharedKey " + aztest::kAccount + ":" + AzureSignature(aztest::kKey, ToSign));
    // HttpRequest tells whether the exchange worked, the status is checked apart from it, and the
    // body is shown on failure because the service explains a refusal there.
    EXPECT_TRUE(H.HttpRequest("GET", "http://" + Server->Endpoint() + Path + "?comp=blocklist&blocklisttype=committed"));
    EXPECT_EQ(H.ResultCode, 200) << Body.DataString();
    return Body.DataString();
  }

  // Declared before Server, which works in this folder, so that the folder outlives it: members
  // are destroyed in reverse order.
  testsupport::ScopedTempDir ServerDir;
  std::unique_ptr<aztest::Azurite> Server;
  std::unique_ptr<TAzureStorage> Api;
  TestRunProfile Profile;
  std::unique_ptr<tNxFTPFolderTraverse> T;
  int64_t Time = 133000000000000000LL;  // 2022-06-18 04:26:40 UTC
};

TEST_F(AzureBackEnd, ListsFoldersByPrefixFolderByFolderAndFlat) {
  Put(*Api, "suite/a.txt", "12345");
  Put(*Api, "suite/deep/b.txt", "b");
  Put(*Api, "suite/deep/deeper/c.txt", "cc");
  Put(*Api, "suitecase.txt", "not below suite/");
  // Mode 0 asks folder by folder and mode 2 gets the whole tree in one flat listing, where the
  // folders have to be worked out from the blob names. Both must yield the same tree, and
  // suitecase.txt must stay out although it begins with the letters "suite".
  for (const int ListMode : {0, 2}) {
    Connect(ListMode);
    std::vector<std::string> Tree = Walk(*T, "suite");
    // Sorted because the two modes need not deliver the entries in the same order.
    std::sort(Tree.begin(), Tree.end());
    EXPECT_EQ(Tree, (std::vector<std::string>{"a.txt=5", "deep/", "deep/b.txt=1", "deep/deeper/",
                                              "deep/deeper/c.txt=2"}))
        << "list mode " << ListMode;
    EXPECT_EQ(T->BackEnd->ListingIsRecursive(), ListMode == 2);
  }
  EXPECT_EQ(T->TravGetFileSize(u"/suite/a.txt", false, false, true, 0, 0), 5);
  EXPECT_EQ(T->TravGetFileSize(u"/suite/missing.txt", false, false, true, 0, 0), -1);
}

TEST_F(AzureBackEnd, UploadsKeepTheirTimeAndNamesAndComeBackEqual) {
  Connect();
  const std::string Data = Pattern(300000);
  // The space, #, ? and ä all need escaping in a URL. Left as they are, # or ? would cut the path
  // short and the blob would get another name.
  const std::string Name = "/suite/f bin #1 ä?.dat";
  Upload(Data, Name);
  EXPECT_EQ(Blobs(), (std::vector<std::string>{"suite/f bin #1 ä?.dat"})) << "no working blob stays";
  auto* B = dynamic_cast<TdmAzure*>(T->BackEnd.get());
  ASSERT_NE(B, nullptr);
  TDateTime When = 0;
  bool IsFolder = false;
  // The leading slash belongs to the remote path and not to the blob name, which is why the
  // container lists "suite/..." without it.
  EXPECT_EQ(B->GetFileInfo(Name, When, IsFolder), 300000);
  EXPECT_EQ(AzureDateTimeText(When), "Sat, 18 Jun 2022 04:26:40 GMT") << "the time travels in nxlastmodified";
  std::vector<TAzureObject> Listed;
  Api->ListObjects(kContainer, Listed, true, false, "", "");
  ASSERT_EQ(Listed.size(), 1u);
  EXPECT_EQ(AzureDateTimeText(Listed[0].Modified), "Sat, 18 Jun 2022 04:26:40 GMT");

  const std::string Local = Dir.Sub("got.bin");
  // The local target already exists with other, shorter content, so the download has to replace it
  // entirely.
  testsupport::WriteFile(Local, "old local");
  T->NxGet(Utf8ToWide(Name), Utf8ToWide(Local), 300000, false, false, nullptr, false, true, -1, &Time, nullptr);
  EXPECT_TRUE(testsupport::ReadFile(Local) == Data);

  // The new name is a bare file name: the blob stays in its folder and becomes suite/g.dat.
  EXPECT_EQ(T->Rename(u"az://" + Utf8ToWide(kContainer) + Utf8ToWide(Name), u"g.dat"), rrOK) << T->LastErrorText;
  EXPECT_EQ(Blobs(), (std::vector<std::string>{"suite/g.dat"}));
  EXPECT_EQ(B->GetFileInfo("/suite/g.dat", When, IsFolder), 300000);
  EXPECT_EQ(AzureDateTimeText(When), "Sat, 18 Jun 2022 04:26:40 GMT") << "a copy keeps the metadata";
  bool Deleted = false;
  EXPECT_TRUE(T->Delete(u"az://" + Utf8ToWide(kContainer) + u"/suite/g.dat", Deleted));
  EXPECT_TRUE(Deleted);
  EXPECT_TRUE(Blobs().empty());
}

TEST_F(AzureBackEnd, SetTimestampWritesTheTimeTheListingReads) {
  Connect();
  const std::string Name = "/suite/t.txt";
  Upload("timed", Name);
  auto* B = dynamic_cast<TdmAzure*>(T->BackEnd.get());
  ASSERT_NE(B, nullptr);
  const int64_t Later = Time + 3600LL * 10000000LL;  // an hour on
  ASSERT_TRUE(B->SetTimestamp(Name, Later, 0));
  TDateTime When = 0;
  bool IsFolder = false;
  // The size is still 5, the length of "timed", so setting the time left the content as it was.
  EXPECT_EQ(B->GetFileInfo(Name, When, IsFolder), 5);
  EXPECT_EQ(AzureDateTimeText(When), "Sat, 18 Jun 2022 05:26:40 GMT");
  std::vector<TAzureObject> Listed;
  Api->ListObjects(kContainer, Listed, true, false, "", "");
  ASSERT_EQ(Listed.size(), 1u);
  EXPECT_EQ(AzureDateTimeText(Listed[0].Modified), "Sat, 18 Jun 2022 05:26:40 GMT");
  EXPECT_FALSE(B->SetTimestamp("/suite/missing.txt", Later, 0));
}

TEST_F(AzureBackEnd, Above64MiBGoesUpInFourMiBBlocksAndExactly64MiBInOneRequest) {
  Connect();
  auto* B = dynamic_cast<TdmAzure*>(T->BackEnd.get());
  ASSERT_NE(B, nullptr);
  const std::string Data = Pattern(67108864 + 1);
  const std::string Local = Dir.Sub("big.bin");
  testsupport::WriteFile(Local, Data);
  int64_t Block3Progress = 0;
  B->Storage.OnProgress = [&](int64_t Done) {
    // 8388608 is 2 * 4194304, the offset of the third block. Done counts within the current
    // request, so the offset is added to get the position in the whole file. The largest value
    // seen must lie past the block's start and at most 4096 bytes past its end.
    if (B->BlockOffset == 8388608) Block3Progress = std::max(Block3Progress, B->BlockOffset + Done);
  };
  TTnTFileStream Whole(Utf8ToWide(Local), fmOpenRead | fmShareDenyNone);
  B->PutFromStream(Whole, "big.bin", 67108864 + 1, nullptr);
  EXPECT_GT(Block3Progress, 8388608);
  EXPECT_LE(Block3Progress, 8388608 + 4194304 + 4096) << "block 3's bytes counted from its offset";
  const std::string List = BlockList("big.bin");
  size_t Count = 0;
  for (size_t At = List.find("<Block>"); At != std::string::npos; At = List.find("<Block>", At + 1)) ++Count;
  // 67108864 / 4194304 is 16 full blocks, and the one byte beyond them makes the 17th, whose size
  // is checked below.
  EXPECT_EQ(Count, 17u) << List;
  // AzureBlockId(1) gives this same name. The first and the last name are equally long, as the
  // service demands of the block names within one blob.
  EXPECT_NE(List.find("<Name>MDAwMDAwMDAwMQ==</Name><Size>4194304</Size>"), std::string::npos) << List;
  EXPECT_NE(List.find("<Name>MDAwMDAwMDAxNw==</Name><Size>1</Size>"), std::string::npos) << List;
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 64 MiB strings when they differ.
  EXPECT_TRUE(Get(*Api, "big.bin") == Data);

  // A window over the first 67108864 bytes of the same file, exactly at the limit: a blob of this
  // size still goes up in one request, one byte more is split.
  TSubStream Exact(Whole, 0, 67108864);
  B->PutFromStream(Exact, "exact.bin", 67108864, nullptr);
  EXPECT_EQ(BlockList("exact.bin").find("<Block>"), std::string::npos) << "one Put Blob, no blocks";
  int64_t ExactSize = 0;
  TDateTime ExactTime = 0;
  EXPECT_TRUE(Api->ObjectProperties(kContainer, "exact.bin", ExactSize, ExactTime));
  EXPECT_EQ(ExactSize, 67108864);
  TMemoryStream Back;
  T->BackEnd->FTPGetToStream("/big.bin", Back, false);
  EXPECT_TRUE(Back.DataString() == Data) << "the download is equal";
}

TEST_F(AzureBackEnd, AWrongKeyFailsAtConnectWithTheServicesWordsAndNoKey) {
  const std::string Wrong = "d3Jvbmcta2V5LXZhbHVlLW5vdC10aGUtcmVhbC1vbmU=";
  T = ConnectTo(AzureUrl(Server->Endpoint(), Wrong), AzureSettings(Server->Port()), &Profile, false);
  EXPECT_NE(T->LastConnectError.find("Server failed to authenticate the request"), std::string::npos)
      << T->LastConnectError;
  // The URL passed to the connect holds the key, so an error text that quoted the URL would show
  // it to the user.
  EXPECT_EQ(T->LastConnectError.find(Wrong), std::string::npos);
}

TEST_F(AzureBackEnd, AMissingContainerIsCreatedOnAnUnattendedConnect) {
  TFTPSettings Settings = AzureSettings(Server->Port());
  T = ConnectTo(AzureUrl(Server->Endpoint(), aztest::kKey, "fresh-one"), Settings, &Profile);
  ASSERT_TRUE(T->BackEnd);
  std::vector<std::string> Names;
  // The server itself is asked, because SetUp made another container and "fresh-one" can have come
  // from the connect alone.
  Api->ListContainers(Names);
  EXPECT_NE(std::find(Names.begin(), Names.end(), "fresh-one"), Names.end());
}

// ---- Against scripted replies -------------------------------------------------------

std::string ListPage(const std::vector<std::string>& Blobs, const std::vector<std::string>& Prefixes,
                     const std::string& Next) {
  // The two times differ by a day so that a test can tell which one the back-end took. Names go
  // into the XML as given, so a caller writes & as &amp; itself.
  std::string Body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs>";
  for (const std::string& B : Blobs)
    Body += "<Blob><Name>" + B +
            "</Name><Properties><Last-Modified>Tue, 05 Jan 2010 09:04:05 GMT</Last-Modified>"
            "<Content-Length>3</Content-Length></Properties><Metadata><nxlastmodified>Mon, 04 Jan 2010 08:00:00 "
            "GMT</nxlastmodified></Metadata></Blob>";
  for (const std::string& P : Prefixes) Body += "<BlobPrefix><Name>" + P + "</Name></BlobPrefix>";
  // An empty marker ends the paging; any other text makes the back-end ask for a further page.
  Body += "</Blobs><NextMarker>" + Next + "</NextMarker></EnumerationResults>";
  return Reply("200 OK", Body, "Content-Type: application/xml\r\n");
}

class AzureScripted : public RemoteTest {
 protected:
  void Start(std::vector<std::string> Replies, const std::string& Container = kContainer) {
    // A second call in the same test replaces the server, so Heads() then counts the requests of
    // the new script alone. The port changes with it, which is why the parameters are set again
    // each time.
    Server = std::make_unique<LoopbackServer>(Script(std::move(Replies)));
    bool Utc = false;
    B.FTPSetParameters("az", Container + "@127.0.0.1:" + Server->Port(), aztest::kAccount, aztest::kKey, "", 5000,
                       AzureSettings(0), false, Utc);
    // Shortens the wait between attempts so that the retry test does not sleep through the normal
    // steps.
    B.RetryStepMs = 1;
    B.CurrentFolder = "/";
  }
  std::unique_ptr<LoopbackServer> Server;
  TdmAzure B;
};

TEST_F(AzureScripted, AMaskBecomesAPrefixWithTheDelimiterAndPagesFollowTheMarker) {
  Start({ListPage({"photos/a.jpg", "photos/x/../../evil", "photos/b&amp;c.jpg"}, {"photos/2010/"}, "page2"),
         ListPage({"photos/z.jpg"}, {}, "")});
  B.FTPChangeDir("/photos");
  B.FTPListDirectory("*", 0, true, true, false);
  std::vector<std::string> Names;
  for (const TIdFTPListItem& I : B.DirectoryListing()->Items)
    Names.push_back(I.FileName + (I.ItemType == ditDirectory ? "/" : "=" + std::to_string(I.Size)));
  // Five entries were sent on the two pages and four remain: the name with ".." steps is dropped,
  // &amp; is decoded, and the common prefix turns into a folder. All names are relative to
  // /photos.
  EXPECT_EQ(Names, (std::vector<std::string>{"a.jpg=3", "b&c.jpg=3", "2010/", "z.jpg=3"}));
  // The time stored in the metadata wins over Last-Modified, which is a day later in this reply.
  EXPECT_EQ(AzureDateTimeText(B.DirectoryListing()->Items[0].ModifiedDate), "Mon, 04 Jan 2010 08:00:00 GMT");
  const std::vector<std::string> Heads = Server->Heads();
  ASSERT_EQ(Heads.size(), 2u);
  // rfind with position 0 tests whether the text starts this way, so the order of the query
  // parameters is fixed here too.
  EXPECT_EQ(Heads[0].rfind("GET /" + aztest::kAccount + "/" + kContainer +
                               "?restype=container&comp=list&include=metadata&prefix=photos%2F&delimiter=%2F HTTP/1.1",
                           0),
            0u)
      << Heads[0];
  EXPECT_NE(Heads[1].find("&marker=page2&"), std::string::npos) << Heads[1];
  for (const std::string& H : Heads) {
    EXPECT_NE(H.find("\r\nx-ms-version: "), std::string::npos);
    EXPECT_NE(H.find("\r\nAuthorization: SharedKey " + aztest::kAccount + ":"), std::string::npos);
  }
}

TEST_F(AzureScripted, BlobNamesAreEncodedAsTheServiceExpectsAndNoSignatureIsLogged) {
  Start({Reply("201 Created", "")});
  TMemoryStream S;
  S.Write("abc", 3);
  nettest::ProtocolLog Log(Dir);
  int64_t Modified = 133000000000000000LL, Created = 0, ServerTime = 0;
  B.FTPPut(S, Modified, Created, "/dir/a b#c?d%.txt", 0, 0, ServerTime);
  const std::vector<std::string> Heads = Server->Heads();
  ASSERT_EQ(Heads.size(), 1u);
  EXPECT_NE(Heads[0].find("\r\nx-ms-meta-nxlastmodified: Sat, 18 Jun 2022 04:26:40 GMT\r\n"), std::string::npos)
      << Heads[0];
  const std::string Mark = "\r\nAuthorization: SharedKey " + aztest::kAccount + ":";
  const size_t At = Heads[0].find(Mark);
  ASSERT_NE(At, std::string::npos) << Heads[0];
  // A Shared Key signature is a 32-byte HMAC-SHA256 in Base64, and that takes 44 characters.
  const std::string Signature = Heads[0].substr(At + Mark.size(), 44);
  // Shows that the log was recording; with an empty log the checks for absent text below would
  // pass without proving anything.
  EXPECT_NE(Log.Text().find("Azure FTPPut"), std::string::npos) << Log.Text();
  EXPECT_EQ(Log.Text().find(Signature), std::string::npos) << Log.Text();
  EXPECT_EQ(Log.Text().find(aztest::kKey), std::string::npos);
  EXPECT_EQ(Log.Text().find("x-ms-version:2019"), std::string::npos) << "no string to sign in the log";
  EXPECT_EQ(Heads[0].rfind("PUT /" + aztest::kAccount + "/" + kContainer + "/dir/a%20b%23c%3Fd%25.txt HTTP/1.1", 0),
            0u)
      << Heads[0];
  EXPECT_NE(Heads[0].find("\r\nx-ms-blob-type: BlockBlob\r\n"), std::string::npos);
  struct Case {
    std::string In, Out;
  };
  // AzureEncode leaves / and ? alone, as the third row shows, yet the request above carries the ?
  // of the blob name as %3F. A ? in a name therefore needs handling besides this function.
  for (const Case& C : std::vector<Case>{{"a b", "a%20b"},
                                         {"#", "%23"},
                                         {"a/b?c", "a/b?c"},
                                         {"\"%&*+<>@[]`{}", "%22%25%26%2A%2B%3C%3E%40%5B%5D%60%7B%7D"},
                                         {"\x01\xc3\xa4", "%01%C3%A4"},
                                         {"Aa0-._~!$'(),;=", "Aa0-._~!$'(),;="}})
    EXPECT_EQ(AzureEncode(C.In), C.Out) << C.In;
  // One pass only: &amp;amp; becomes &amp; and is not decoded again to a bare &.
  EXPECT_EQ(AmpDecode("a&amp;b&amp;amp;"), "a&b&amp;");
}

// The side's attempts (FTPRetries + 1) in all: the traverser above counts
// no others for a server that answers.
TEST_F(AzureScripted, AnInternalServerErrorIsTriedWithinTheSidesAttemptsOthersFailAtOnce) {
  // The script must hold at least as many replies as there are attempts, or the count of requests
  // would not show where the back-end stopped by itself.
  Start(std::vector<std::string>(22, Reply("500 Internal Server Error", "")));
  EXPECT_THROW(B.FTPListDirectory("", 0, true, true, false), ENxFTPError);
  EXPECT_EQ(Server->Heads().size(), static_cast<size_t>(tNxFTPFolderTraverse::ConnectAttempts()));
  // The second reply would let a wrong retry succeed, so both the exception and the single request
  // prove that a 403 is final. Of the message only the first line is kept, without the request id.
  Start({Reply("403 Forbidden", "<Error><Message>No way\nRequestId:1</Message></Error>"), Reply("200 OK", "")});
  try {
    B.FTPListDirectory("", 0, true, true, false);
    ADD_FAILURE();
  } catch (const ENxFTPError& E) {
    EXPECT_EQ(std::string(E.what()), "403 Forbidden: No way");
    EXPECT_EQ(E.ReplyCode, 403);
  }
  EXPECT_EQ(Server->Heads().size(), 1u) << "a listing that fails is an error, never an empty folder";
}

TEST_F(AzureScripted, ARefusedCreationWithAConflictSaysTheNameIsNotAvailable) {
  // The container list names just "other", so the connect goes on to create the wanted one and
  // meets the 409. That status gets its own wording in place of the service's text.
  Start({Reply("200 OK", "<EnumerationResults><Containers><Container><Name>other</Name></Container></Containers>"
                         "</EnumerationResults>"),
         Reply("409 Conflict", "<Error><Message>The specified container is being deleted.</Message></Error>")});
  try {
    B.FTPConnect(1000, true, false);
    ADD_FAILURE();
  } catch (const ENxFTPProtocolReplyError& E) {
    EXPECT_EQ(std::string(E.what()), "Container name is not available.");
  }
  const std::vector<std::string> Heads = Server->Heads();
  ASSERT_EQ(Heads.size(), 2u);
  EXPECT_EQ(Heads[0].rfind("GET /" + aztest::kAccount + "?comp=list HTTP/1.1", 0), 0u) << Heads[0];
  EXPECT_EQ(Heads[1].rfind("PUT /" + aztest::kAccount + "/" + kContainer + "?restype=container HTTP/1.1", 0), 0u)
      << Heads[1];
}

TEST_F(AzureScripted, PropertiesAreMissingOnlyFor404) {
  Start({Reply("200 OK", "", "x-ms-meta-nxlastmodified: Tue, 05 Jan 2010 09:04:05 GMT\r\n"),
         Reply("404 Not Found", ""), Reply("403 Forbidden", "")});
  TDateTime Time = 0;
  bool IsFolder = false;
  // An empty blob gives 0 and a missing one -1, so callers must not treat 0 as absent. A 403
  // throws instead, because a refusal does not tell whether the blob exists.
  EXPECT_EQ(B.GetFileInfo("/a.txt", Time, IsFolder), 0);
  EXPECT_EQ(AzureDateTimeText(Time), "Tue, 05 Jan 2010 09:04:05 GMT");
  EXPECT_EQ(B.GetFileInfo("/missing.txt", Time, IsFolder), -1);
  EXPECT_THROW(B.GetFileInfo("/refused.txt", Time, IsFolder), ENxFTPError);
  EXPECT_EQ(B.CanSetTimestamp(), cstDefinitely);  // SetTimestampWritesTheTimeTheListingReads sets one
}

TEST(AzureContainerNames, OutsideTheRulesAreRefusedBeforeAnyRequest) {
  // In turn: too short, longer than 63 characters, a capital letter, two hyphens in a row, a
  // leading hyphen and an underscore.
  for (const std::string& Name : {std::string("ab"), std::string(64, 'b'), std::string("Upper"),
                                  std::string("a--b"), std::string("-ab"), std::string("a_b")}) {
    TdmAzure B;
    bool Utc = false;
    // No scripted server is started here. A request to this port would fail with another text, so
    // the exact message below shows that the name is checked first.
    B.FTPSetParameters("az", Name + "@127.0.0.1:1", "acc", aztest::kKey, "", 1000, AzureSettings(0), false, Utc);
    try {
      B.FTPConnect(1000, true, false);
      ADD_FAILURE() << Name;
    } catch (const ENxFTPProtocolReplyError& E) {
      EXPECT_EQ(std::string(E.what()), "Container name is not allowed: " + Name);
    }
  }
  EXPECT_TRUE(AzureContainerNameAllowed("a-b-3"));
  // The $ is not allowed in ordinary names; $root is a special container name of the service and
  // passes as an exception.
  EXPECT_TRUE(AzureContainerNameAllowed("$root"));
  EXPECT_EQ(AzureBlockId(1), "MDAwMDAwMDAwMQ==");
}

}  // namespace
