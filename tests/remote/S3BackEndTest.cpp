// The S3 back-end: through the traverser against s3rver (listing, uploads in
// one request and in parts, downloads, renames, deletions, sizes), and
// against scripted loopback replies for what s3rver never does (paged
// listings with markers, a truncated page without keys, retries).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxGlobal.h"
#include "foundation/NxMD5.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_AmazonDM.h"
#include "remote/net/httpsend.h"
#include "tests/filesystem/RecordingProgress.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/S3Servers.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using namespace ftptest;
using nettest::LoopbackServer;
using nettest::Reply;
using nettest::Script;

// Both fixtures use this bucket. Its lower-case letters and hyphen need no escaping, so the
// scripted tests can compare it with request lines as it stands.
const std::string kBucket = "corvelle-test";

// The scripted fixture passes port 0, because its endpoint text already carries the real port.
TFTPSettings S3Settings(int Port) {
  TFTPSettings S = SettingsFor(Port, 0);
  S.Protocol = 6;
  return S;
}

WideString S3Url(const std::string& Endpoint, const std::string& Secret = s3test::kSecretKey,
                 const std::string& Path = "") {
  return Utf8ToWide("s3://" + s3test::kAccessKey + ":" + Secret + "{.:CRED:.}" + kBucket + "@" + Endpoint + "/" +
                    Path);
}

// A client of the server's own API, to set up and check objects.
std::unique_ptr<TS3Storage> Client(const std::string& Endpoint) {
  auto C = std::make_unique<TS3Storage>(s3test::kAccessKey, s3test::kSecretKey);
  C->Host = Endpoint;
  return C;
}

// Key must already be percent-encoded: the upload test reads "f bin ä.dat" back as
// "f%20bin%20%C3%A4.dat".
std::string Get(TS3Storage& C, const std::string& Key) {
  TMemoryStream S;
  C.GetObject(kBucket, Key, S);
  return S.DataString();
}

void Put(TS3Storage& C, const std::string& Key, const std::string& Data) {
  TMemoryStream S;
  S.Write(Data.data(), static_cast<int64_t>(Data.size()));
  C.PutObject(kBucket, Key, &S, true, false, false, false, 0);
}

// Two ways lead to the same server: T is the traverser under test, and Api speaks to the server
// directly, to plant objects and to check results without relying on T. SetUp does not connect T,
// because some tests first change a setting, the bucket or the credentials.
class S3BackEnd : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    Server = std::make_unique<s3test::S3rver>(ServerDir.Path());
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // that did not start.
    ASSERT_TRUE(Server->Ok());
    Api = Client(Server->Endpoint());
    // The bucket has to exist before Connect, or an unattended connect would create it and hide
    // what the test is about.
    Api->CreateBucket(kBucket, blStandard);
  }
  void TearDown() override {
    // The traverser goes first, so that whatever it does on closing still finds the server
    // running.
    T.reset();
    Server.reset();
    RemoteTest::TearDown();
  }
  // A failed ASSERT in this helper returns from the helper alone; the calling test goes on with
  // its next line.
  void Connect() {
    T = ConnectTo(S3Url("127.0.0.1:" + std::to_string(Server->Port())), S3Settings(Server->Port()), &Profile);
    ASSERT_TRUE(T->BackEnd);
  }
  // Reuses one local file, so a second upload in the same test overwrites the first one's source.
  // Remote starts with a slash that the key does not have: "/suite/x" is stored as "suite/x".
  void Upload(const std::string& Content, const std::string& Remote) {
    const std::string Local = Dir.Sub("upload.bin");
    testsupport::WriteFile(Local, Content);
    T->NxPut(Utf8ToWide(Local), nullptr, static_cast<int64_t>(Content.size()), true, false, false, nullptr,
             Utf8ToWide(Remote), false, true, -1, &Time, nullptr, false);
  }
  // Every key of the bucket.
  std::vector<std::string> Keys() {
    std::vector<std::string> Out;
    TMemoryStream S;
    Api->ListBucket(kBucket, S, "", "", 0, true);
    const std::string Text = S.DataString();
    // At points to the tag, whose five characters are skipped. In "<Key>a.txt</Key>" the tag is at
    // 0 and its end tag at 10, so 10 - 0 - 5 = 5 characters are taken from position 5. Text is not
    // unescaped, and a single listing reply is read, which is enough for the few plain keys of
    // these tests.
    for (size_t At = Text.find("<Key>"); At != std::string::npos; At = Text.find("<Key>", At + 1))
      Out.push_back(Text.substr(At + 5, Text.find("</Key>", At) - At - 5));
    return Out;
  }

  // Declared before Server and so destroyed after it: the folder outlives the process that keeps
  // its objects there.
  testsupport::ScopedTempDir ServerDir;
  std::unique_ptr<s3test::S3rver> Server;
  std::unique_ptr<TS3Storage> Api;
  TestRunProfile Profile;
  std::unique_ptr<tNxFTPFolderTraverse> T;
  // NxPut and NxGet take this by address, so it has to be a variable, not a literal.
  int64_t Time = 133000000000000000LL;
};

TEST_F(S3BackEnd, ListsFoldersByPrefixAndPlaceholder) {
  Put(*Api, "suite/a.txt", "12345");
  Put(*Api, "suite/deep/b.txt", "b");
  Put(*Api, "suite/deep/deeper/c.txt", "cc");
  Put(*Api, "suite/empty/", "");   // a folder placeholder
  // Shares the letters "suite" but not the prefix "suite/"; a listing that asked for the prefix
  // without its slash would bring it in.
  Put(*Api, "suitecase.txt", "not below suite/");
  // Folder by folder, and the whole subtree in one listing.
  for (const int ListMode : {0, 2}) {
    TFTPSettings Settings = S3Settings(Server->Port());
    Settings.ListCommand = ListMode;
    // The new traverser connects before the assignment destroys that of the previous pass, so two
    // connections exist for a moment.
    T = ConnectTo(S3Url("127.0.0.1:" + std::to_string(Server->Port())), Settings, &Profile);
    ASSERT_TRUE(T->BackEnd);
    std::vector<std::string> Tree = Walk(*T, "suite");
    // Sorted so that the order in which either mode visits folders does not matter; both must
    // yield the same tree. No object is named "deep/" or "deep/deeper/": those folders follow from
    // longer keys, while "empty/" exists through its placeholder alone.
    std::sort(Tree.begin(), Tree.end());
    EXPECT_EQ(Tree, (std::vector<std::string>{"a.txt=5", "deep/", "deep/b.txt=1", "deep/deeper/",
                                              "deep/deeper/c.txt=2", "empty/"}))
        << "list mode " << ListMode;
    EXPECT_EQ(T->BackEnd->ListingIsRecursive(), ListMode == 2);
  }
  // T is still the connection of the last pass, the one with list mode 2. A missing object gives
  // -1, which cannot be mistaken for the size 0 of an empty one.
  EXPECT_EQ(T->TravGetFileSize(u"/suite/a.txt", false, false, true, 0, 0), 5);
  EXPECT_EQ(T->TravGetFileSize(u"/suite/missing.txt", false, false, true, 0, 0), -1);
  // The expected value is the MD5 of the content "12345".
  EXPECT_EQ(T->GetRemoteMD5(u"/suite/a.txt"), MD5FromHex("827ccb0eea8a706c4c34a16891f84e7b"));
}

TEST_F(S3BackEnd, UploadsDownloadsRenamesAndDeletes) {
  Connect();
  std::string Data(300000, '\0');
  // The pattern repeats after 251 bytes, a prime, so it never lines up with buffers of a power of
  // two: a block that is lost, doubled or swapped changes the data.
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<char>(I % 251);
  Upload(Data, "/suite/f bin ä.dat");
  EXPECT_FALSE(T->TransferUsedTempName()) << "a PUT replaces the object whole: no working object, copy or deletion";
  EXPECT_EQ(Keys(), (std::vector<std::string>{"suite/f bin ä.dat"})) << "no working object stays";
  // Keys shows the name as stored, while the direct request needs it encoded: the blank as %20 and
  // "ä" as its two UTF-8 bytes C3 A4.
  EXPECT_TRUE(Get(*Api, "suite/f%20bin%20%C3%A4.dat") == Data);
  const std::string Local = Dir.Sub("got.bin");
  // An older, shorter file stands at the target, so the download has to replace it and not merely
  // create one.
  testsupport::WriteFile(Local, "old local");
  T->NxGet(u"/suite/f bin ä.dat", Utf8ToWide(Local), 300000, false, false, nullptr, false, true, -1, &Time, nullptr);
  EXPECT_TRUE(testsupport::ReadFile(Local) == Data);

  // Rename and Delete take the whole URL with the bucket, unlike NxPut and NxGet, which take a
  // path from the bucket's root. The new name is bare, and the object stays in its folder:
  // "suite/g.dat".
  EXPECT_EQ(T->Rename(u"s3://" + Utf8ToWide(kBucket) + u"/suite/f bin ä.dat", u"g.dat"), rrOK) << T->LastErrorText;
  EXPECT_EQ(Keys(), (std::vector<std::string>{"suite/g.dat"}));
  // Starts false, so that the true checked below can come from Delete alone.
  bool Deleted = false;
  EXPECT_TRUE(T->Delete(u"s3://" + Utf8ToWide(kBucket) + u"/suite/g.dat", Deleted));
  EXPECT_TRUE(Deleted);
  EXPECT_TRUE(Keys().empty());
}

TEST_F(S3BackEnd, UploadsAbovePartSizeInPartsAndExactlyThePartSizeInOne) {
  SetMain("S3PartSize", "1048576");  // acts as 5 MiB
  Connect();
  // The upload id that tells one request from several is reachable through the concrete back-end,
  // not through the traverser.
  auto* B = dynamic_cast<TdmAmazon*>(T->BackEnd.get());
  ASSERT_NE(B, nullptr);
  std::string Data(5242880 + 1, '\0');
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<char>((I * 7) % 256);
  // The limit belongs to the single request: 5242880 bytes equal the part size and go whole, while
  // one byte more starts a multipart upload.
  for (const auto& [Size, Multipart] : std::vector<std::pair<size_t, bool>>{{5242880, false}, {5242881, true}}) {
    SCOPED_TRACE(Size);
    TMemoryStream S;
    S.Write(Data.data(), static_cast<int64_t>(Size));
    // Cleared in each pass, so an id found afterwards was given for this upload and is not left
    // from an earlier one.
    B->S3.UploadId.clear();
    B->PutFromStream(S, "big.bin", 0);
    EXPECT_EQ(S3PartSize.load(), 5242880);
    EXPECT_EQ(!B->S3.UploadId.empty(), Multipart);
    EXPECT_TRUE(Get(*Api, "big.bin") == Data.substr(0, Size));
  }
  // Both passes wrote the same key, so one object remains and the parts leave none of their own.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"big.bin"}));
}

// s3rver checks the access key but no Version 4 signature (and its Version
// 2 check leaves the date out), so a wrong key pair stands for a wrong
// secret here; the signatures are checked against published values in
// S3StorageTest.
TEST_F(S3BackEnd, AWrongKeyPairFailsAtConnectWithTheServersWords) {
  const std::string Url = "s3://WRONGKEY:wrong-secret-value{.:CRED:.}" + kBucket + "@127.0.0.1:" +
                          std::to_string(Server->Port()) + "/";
  T = ConnectTo(Utf8ToWide(Url), S3Settings(Server->Port()), &Profile, false);
  EXPECT_NE(T->LastConnectError.find("Forbidden: The AWS Access Key Id you provided does not exist"),
            std::string::npos)
      << T->LastConnectError;
  // The secret stands in the URL, but must not reach an error text that a user or a log may see.
  EXPECT_EQ(T->LastConnectError.find("wrong-secret-value"), std::string::npos);
}

TEST_F(S3BackEnd, AMissingBucketIsCreatedOnAnUnattendedConnect) {
  // Undoes the creation in SetUp, so the bucket found at the end can come from Connect alone.
  Api->DeleteBucket(kBucket);
  Connect();
  TMemoryStream S;
  Api->ListBuckets(S);
  EXPECT_NE(S.DataString().find("<Name>" + kBucket + "</Name>"), std::string::npos);
}

// ---- Against scripted replies -------------------------------------------------------

// A listing page of Keys with the truncation flag.
std::string Page(const std::vector<std::string>& Keys, bool Truncated, const std::string& Extra = {}) {
  std::string Body = "<?xml version=\"1.0\"?><ListBucketResult><Name>" + kBucket +
                     "</Name><IsTruncated>" + (Truncated ? "true" : "false") + "</IsTruncated>";
  for (const std::string& K : Keys)
    Body += "<Contents><Key>" + K + "</Key><LastModified>2024-01-02T03:04:05.000Z</LastModified><ETag>\"" +
            std::string(32, 'a') + "\"</ETag><Size>1</Size></Contents>";
  return Reply("200 OK", Body + Extra + "</ListBucketResult>", "Content-Type: application/xml\r\n");
}

// Drives the back-end without a traverser. Replies are used up in order, so a script must match
// the requests expected, and the recorded heads show what was asked and how often. Start has to
// run before B is used; calling it again brings a new server on a port of its own, while B stays
// the same object.
class S3Scripted : public RemoteTest {
 protected:
  void Start(std::vector<std::string> Replies) {
    Server = std::make_unique<LoopbackServer>(Script(std::move(Replies)));
    bool Utc = false;
    B.FTPSetParameters("s3", kBucket + "@127.0.0.1:" + Server->Port(), "AK", "SK", "", 5000, S3Settings(0), false,
                       Utc);
    // Keeps the waits between retries tiny, so that tests with server errors stay fast.
    B.RetryStepMs = 1;
    // At the root a listing has no prefix parameter, which the expected request lines rely on.
    B.CurrentFolder = "/";
  }
  std::unique_ptr<LoopbackServer> Server;
  // Declared after Server and so destroyed before it, while the server still stands.
  TdmAmazon B;
};

TEST_F(S3Scripted, PagesUntilTheListingEndsWithEveryKeyOnce) {
  std::vector<std::string> All;
  for (int I = 0; I < 2500; ++I) {
    char Name[16];
    // The zero padding makes the text order equal the number order, as a server lists keys:
    // without it "k10" would come before "k9".
    std::snprintf(Name, sizeof Name, "k%05d", I);
    All.push_back(Name);
  }
  Start({Page({All.begin(), All.begin() + 1000}, true), Page({All.begin() + 1000, All.begin() + 2000}, true),
         Page({All.begin() + 2000, All.end()}, false)});
  B.FTPListDirectory("", 0, true, true, false);
  std::vector<std::string> Names = ListingNames(B);
  EXPECT_EQ(Names, All);
  const std::vector<std::string> Heads = Server->Heads();
  ASSERT_EQ(Heads.size(), 3u);
  EXPECT_NE(Heads[0].find("GET /" + kBucket + "?delimiter=%2F HTTP/1.1"), std::string::npos) << Heads[0];
  // The marker is the last key received, and the server goes on after it: page one ends with
  // k00999, so page two begins with k01000 and no key comes twice.
  EXPECT_NE(Heads[1].find("?marker=k00999&delimiter=%2F "), std::string::npos) << Heads[1];
  EXPECT_NE(Heads[2].find("?marker=k01999&delimiter=%2F "), std::string::npos) << Heads[2];
}

TEST_F(S3Scripted, ATruncatedPageWithoutKeysStopsWithAnError) {
  // Spare replies are scripted so that a back-end that went on asking would be served; the single
  // recorded head then proves that it stopped. With neither key nor prefix there is nothing to
  // continue from, and the same page would be asked for again.
  Start({Page({}, true), Page({}, true), Page({}, false)});
  try {
    B.FTPListDirectory("", 0, true, true, false);
    ADD_FAILURE() << "no error";
  } catch (const ENxFTPError& E) {
    EXPECT_NE(std::string(E.what()).find("Could not read S3 object list"), std::string::npos) << E.what();
  }
  EXPECT_EQ(Server->Heads().size(), 1u);
}

TEST_F(S3Scripted, ATruncatedPageOfPrefixesContinuesFromTheLastPrefix) {
  Start({Page({}, true, "<CommonPrefixes><Prefix>a/</Prefix></CommonPrefixes>"),
         Page({"b.txt"}, false, "<CommonPrefixes><Prefix>../</Prefix></CommonPrefixes>")});
  B.FTPListDirectory("", 0, true, true, false);
  EXPECT_EQ(ListingNames(B), (std::vector<std::string>{"a/", "b.txt"})) << "\"..\" is left out";
  ASSERT_EQ(Server->Heads().size(), 2u);
  EXPECT_NE(Server->Heads()[1].find("?marker=a%2F&"), std::string::npos) << Server->Heads()[1];
}

// Without NextMarker the next page starts after whichever of the last key
// and the last prefix comes later: starting after an earlier key would ask
// for the prefix again, after an earlier prefix for the key again.
TEST_F(S3Scripted, ATruncatedPageWithoutNextMarkerContinuesAfterItsLastEntry) {
  // On page one "m/" sorts after "a.txt" and becomes the marker; on page two "z.txt" sorts after
  // "n/" and wins. Page two's body holds "z.txt" before "n/", yet the names are expected in text
  // order.
  Start({Page({"a.txt"}, true, "<CommonPrefixes><Prefix>m/</Prefix></CommonPrefixes>"),
         Page({"z.txt"}, true, "<CommonPrefixes><Prefix>n/</Prefix></CommonPrefixes>"),
         Page({}, false, "<CommonPrefixes><Prefix>zz/</Prefix></CommonPrefixes>")});
  B.FTPListDirectory("", 0, true, true, false);
  EXPECT_EQ(ListingNames(B), (std::vector<std::string>{"a.txt", "m/", "n/", "z.txt", "zz/"}));
  const std::vector<std::string> Heads = Server->Heads();
  ASSERT_EQ(Heads.size(), 3u);
  EXPECT_NE(Heads[1].find("?marker=m%2F&"), std::string::npos) << Heads[1];
  EXPECT_NE(Heads[2].find("?marker=z.txt&"), std::string::npos) << Heads[2];
}

TEST_F(S3Scripted, ListingMasksBecomePrefixes) {
  Start({Page({}, false), Page({}, false), Page({}, false)});
  // The leading slash is dropped and one is added at the end: "/album" becomes the prefix
  // "album/". A mask without wildcards is appended whole and asks for one key; "*.jpg" cannot be a
  // prefix, so the whole folder is requested.
  B.CurrentFolder = "/album";
  B.FTPListDirectory("photo.jpg", 0, true, true, false);
  B.FTPListDirectory("*.jpg", 0, true, true, false);
  B.CurrentFolder = "/";
  B.FTPListDirectory("", 0, true, true, false);
  const std::vector<std::string> Heads = Server->Heads();
  ASSERT_EQ(Heads.size(), 3u);
  EXPECT_NE(Heads[0].find("?prefix=album%2Fphoto.jpg&max-keys=1&delimiter=%2F "), std::string::npos) << Heads[0];
  EXPECT_NE(Heads[1].find("?prefix=album%2F&delimiter=%2F "), std::string::npos) << Heads[1];
  EXPECT_NE(Heads[2].find("?delimiter=%2F "), std::string::npos) << Heads[2];
}

TEST_F(S3Scripted, TheRecursiveListModeListsWholeFoldersWithoutTheDelimiter) {
  Start({Page({"suite/a.txt", "suite/deep/b.txt", "suite/deep/deeper/c.txt", "suite/empty/", "suite/x/../y"}, false),
         Page({"suite/a.txt"}, false)});
  B.Settings.ListCommand = 2;
  B.CurrentFolder = "/suite";
  B.FTPListDirectory("", 0, true, true, false);
  EXPECT_TRUE(B.ListingIsRecursive());
  EXPECT_EQ(ListingNames(B), (std::vector<std::string>{"suite/a.txt", "suite/deep/b.txt", "suite/deep/deeper/c.txt",
                                                       "suite/empty/"}))
      << "whole keys; a key leading out of its folder is left out";
  // A masked listing is no whole folder: it keeps the delimiter.
  B.FTPListDirectory("*.txt", 0, true, true, false);
  EXPECT_FALSE(B.ListingIsRecursive());
  const std::vector<std::string> Heads = Server->Heads();
  ASSERT_EQ(Heads.size(), 2u);
  EXPECT_NE(Heads[0].find("?prefix=suite%2F HTTP/1.1"), std::string::npos) << Heads[0];
  EXPECT_NE(Heads[1].find("?prefix=suite%2F&delimiter=%2F "), std::string::npos) << Heads[1];
}

// At the service's own endpoint a new bucket's location is chosen; a
// location other than the standard one needs a lower-case name.
TEST_F(S3Scripted, ANewBucketAtTheServiceEndpointGetsTheChosenLocation) {
  // The default host is shared by the whole process, so it is saved here and put back in each
  // pass.
  const std::string SavedHost = S3Hosts().DefaultS3Host;
  const std::string NoBuckets =
      Reply("200 OK", "<ListAllMyBucketsResult><Buckets></Buckets></ListAllMyBucketsResult>");
  const std::string Missing = Reply("404 Not Found", "<Error><Message>NoSuchBucket</Message></Error>");
  struct Case {
    std::string Bucket;
    bool Unattended;
    int32_t Choice;
    bool Created;  // else refused for its capitals
  };
  // The first case picks the standard location, the second another one, which its capitals rule
  // out. The third is unattended: nobody is asked, its Choice goes unused, and the capitals pass.
  for (const Case& C : {Case{"corvelle.test", false, 1, true}, Case{"Corvelle.Test", false, 3, false},
                        Case{"Corvelle.Test", true, 3, true}}) {
    SCOPED_TRACE(C.Bucket + (C.Unattended ? " unattended" : ""));
    Start({NoBuckets, Missing, Reply("200 OK", "")});
    // Makes the loopback server count as the service's own endpoint. It must follow Start, which
    // determines the port.
    S3Hosts().DefaultS3Host = "127.0.0.1:" + Server->Port();
    bool Utc = false;
    // Start has already set kBucket; this replaces it with the bucket of the case.
    B.FTPSetParameters("s3", C.Bucket + "@" + S3Hosts().DefaultS3Host, "AK", "SK", "", 5000, S3Settings(0), false,
                       Utc);
    ScriptedPresenter Presenter;
    Presenter.Answers = {TUserAnswer::Yes};
    Presenter.Choice = C.Choice;
    SetUserPresenter(&Presenter);
    try {
      B.FTPConnect(1000, C.Unattended, false);
      EXPECT_TRUE(C.Created);
    } catch (const ENxFTPError& E) {
      EXPECT_FALSE(C.Created) << E.what();
      EXPECT_STREQ(E.what(), "Bucket name must use only lower case");
    }
    // The presenter is a local of this pass, so the global pointer to it must be cleared before
    // the pass ends.
    SetUserPresenter(nullptr);
    S3Hosts().DefaultS3Host = SavedHost;
    const std::vector<std::string> Heads = Server->Heads();
    // The bucket list and the probe for the bucket come first; a refused name ends there, and the
    // creating PUT is not sent.
    ASSERT_EQ(Heads.size(), C.Created ? 3u : 2u);
    if (C.Created) {
      EXPECT_EQ(Heads[2].rfind("PUT /" + C.Bucket + " HTTP/1.1\r\n", 0), 0u) << Heads[2];
      EXPECT_NE(Heads[2].find("Content-Length: 0\r\n"), std::string::npos)
          << "the standard location sends no configuration: " << Heads[2];
    }
    const std::vector<std::string> Asked = Presenter.Questions;
    ASSERT_EQ(Asked.size(), C.Unattended ? 0u : 2u);
    if (!C.Unattended) {
      EXPECT_EQ(Asked[1], "Choose bucket location");
    }
  }
}

// The back-end's requests ask the calling thread's progress window whether
// the user cancelled.
TEST_F(S3Scripted, TheCancelQueryFollowsTheProgressWindowOfTheThread) {
  Start({});
  const THttpCancelQuery Query = HttpCancelQuery.load();
  ASSERT_NE(Query, nullptr);
  RecordingProgress Window;
  {
    ScopedProgressWindow Shown(Window);
    EXPECT_FALSE(Query());
    Window.Cancelled = true;
    EXPECT_TRUE(Query());
  }
  // Window.Cancelled is still true here, so the answer depends on the window being shown, not on
  // its last state.
  EXPECT_FALSE(Query()) << "no window outside the user-interface thread";
  // The query is global; clearing it keeps it from reaching later tests.
  HttpCancelQuery = nullptr;
}

TEST_F(S3Scripted, ServerErrorsAreRetriedAndAForbiddenFailsAtOnce) {
  const std::string Error = Reply("500 Internal Server Error", "<Error><Message>busy</Message></Error>");
  // The first listing uses three replies: 500, 503 and the page. The second one gets the 403; the
  // page scripted after it would let a retry succeed, so the exception and the count of four show
  // that none was made.
  Start({Error, Reply("503 Slow Down", ""), Page({"a"}, false), Reply("403 Forbidden", "<Error></Error>"),
         Page({}, false)});
  B.FTPListDirectory("", 0, true, true, false);
  EXPECT_EQ(ListingNames(B), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Server->Heads().size(), 3u);
  EXPECT_THROW(B.FTPListDirectory("", 0, true, true, false), ENxFTPError);
  EXPECT_EQ(Server->Heads().size(), 4u);
}

TEST_F(S3Scripted, AMultipartUploadSendsItsPartsAndIsAbortedWhenAPartFails) {
  // Stands before the final reply of the requests that carry a body; the opening POST and the
  // DELETE have none.
  const std::string Continue = "HTTP/1.1 100 Continue\r\n\r\n";
  // One byte above the part size: part 1 is 5242880 times "m", part 2 the single "z", whose MD5
  // the script can give in advance.
  std::string Data(5242881, 'm');
  Data.back() = 'z';
  auto ETag = [](const std::string& Bytes) {
    std::string Hex = MD5OfString(Bytes);
    // The cast matters because std::tolower is undefined for negative char values.
    for (char& C : Hex) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return "ETag: \"" + Hex + "\"\r\n";
  };
  // The slash in the id shows that it is encoded in later requests, as u%2F1.
  const std::string Initiated = Reply("200 OK", "<InitiateMultipartUploadResult><UploadId>u/1</UploadId>"
                                                "</InitiateMultipartUploadResult>");
  Start({Initiated, Continue + Reply("200 OK", "", ETag(Data.substr(0, 5242880))),
         Continue + Reply("200 OK", "", ETag("z")),
         Continue + Reply("200 OK", "<CompleteMultipartUploadResult><ETag>\"x-2\"</ETag>"
                                    "</CompleteMultipartUploadResult>"),
         // The second upload: its part fails for good.
         Initiated, Continue + Reply("200 OK", "", ETag("wrong")), Reply("204 No Content", "")});
  // Set directly, since the value is global and another test may have left a different one.
  S3PartSize = 5242880;
  TMemoryStream S;
  S.Write(Data.data(), static_cast<int64_t>(Data.size()));
  B.PutFromStream(S, "dir/big file.bin", 0);
  std::vector<std::string> Heads = Server->Heads();
  ASSERT_EQ(Heads.size(), 4u);
  const std::string Path = "/" + kBucket + "/dir/big%20file.bin";
  EXPECT_EQ(Heads[0].rfind("POST " + Path + "?uploads HTTP/1.1\r\n", 0), 0u) << Heads[0];
  EXPECT_EQ(Heads[1].rfind("PUT " + Path + "?partNumber=1&uploadId=u%2F1 HTTP/1.1\r\n", 0), 0u) << Heads[1];
  EXPECT_NE(Heads[1].find("Content-Length: 5242880\r\n"), std::string::npos);
  EXPECT_EQ(Heads[2].rfind("PUT " + Path + "?partNumber=2&uploadId=u%2F1 HTTP/1.1\r\n", 0), 0u) << Heads[2];
  EXPECT_NE(Heads[2].find("Content-Length: 1\r\n"), std::string::npos);
  EXPECT_EQ(Heads[3].rfind("POST " + Path + "?uploadId=u%2F1 HTTP/1.1\r\n", 0), 0u) << Heads[3];

  // A part whose ETag is not its MD5 fails the upload, which is aborted on
  // the server.
  try {
    B.PutFromStream(S, "dir/big file.bin", 0);
    ADD_FAILURE() << "a part with a wrong ETag passed";
  } catch (const ENxFTPError& E) {
    EXPECT_STREQ(E.what(), "MD5 Checksum Mismatch After Upload");
  }
  Heads = Server->Heads();
  // Four requests of the first upload plus three of the second: opening, one part, abort. The bad
  // part is not sent again, and part 2 is not tried.
  ASSERT_EQ(Heads.size(), 7u);
  EXPECT_EQ(Heads.back().rfind("DELETE " + Path + "?uploadId=u%2F1 HTTP/1.1\r\n", 0), 0u) << Heads.back();
}

// The side's attempts (FTPRetries + 1) in all: the traverser above counts
// no others for a server that answers.
TEST_F(S3Scripted, AServerErrorIsTriedWithinTheSidesAttemptsThenFails) {
  Start(std::vector<std::string>(22, Reply("500 Internal Server Error", "")));
  EXPECT_THROW(B.FTPListDirectory("", 0, true, true, false), ENxFTPError);
  // Compared with the traverser's own figure instead of a fixed number, so the test follows the
  // setting. The script must hold at least that many replies.
  EXPECT_EQ(Server->Heads().size(), static_cast<size_t>(tNxFTPFolderTraverse::ConnectAttempts()));
}

TEST_F(S3Scripted, ABucketOfAnotherAccountGetsUploadsItsOwnerControls) {
  const std::string Continue = "HTTP/1.1 100 Continue\r\n\r\n";
  // The account's list names "mine" but not kBucket, while the probe finds kBucket readable: it
  // exists and belongs to someone else. Had the probe got a 404, the bucket would count as
  // missing.
  Start({Reply("200 OK", "<ListAllMyBucketsResult><Buckets><Bucket><Name>mine</Name></Bucket></Buckets>"
                         "</ListAllMyBucketsResult>"),
         Page({}, false), Continue + Reply("200 OK", "")});
  B.FTPConnect(1000, true, false);
  EXPECT_TRUE(B.ForeignBucket);
  TMemoryStream S;
  S.Write("x", 1);
  B.PutFromStream(S, "a.txt", 0);
  const std::vector<std::string> Heads = Server->Heads();
  ASSERT_EQ(Heads.size(), 3u);
  EXPECT_NE(Heads[1].find("GET /" + kBucket + "?max-keys=10 "), std::string::npos) << Heads[1];
  EXPECT_NE(Heads[2].find("\r\nx-amz-acl: bucket-owner-full-control\r\n"), std::string::npos) << Heads[2];
}

TEST_F(S3Scripted, AHeadIsMissingOnlyFor404) {
  Start({Reply("200 OK", "", "Last-Modified: Tue, 05 Jan 2010 09:04:05 GMT\r\nX-Size: 1\r\n"),
         Reply("404 Not Found", ""), Reply("403 Forbidden", "")});
  // Starts at zero, so a value other than zero proves that Last-Modified was read.
  TDateTime Time = 0;
  bool IsFolder = false;
  EXPECT_EQ(B.GetFileInfo("/a.txt", Time, IsFolder), 0);
  EXPECT_NE(Time, 0.0);
  EXPECT_EQ(B.GetFileInfo("/missing.txt", Time, IsFolder), -1);
  // A refusal must not come back as -1, or an object that exists would be taken for absent.
  EXPECT_THROW(B.GetFileInfo("/refused.txt", Time, IsFolder), ENxFTPError);
}

TEST(S3PartSizes, AreClampedToTheServiceLimits) {
  struct Case {
    int64_t Configured, Used;
  };
  // Below 5 MiB, zero included, the minimum is used; 10 GiB is cut to 5 GiB; 8 MiB lies between
  // the limits and stays.
  for (const Case& C : std::vector<Case>{{1048576, 5242880},
                                         {10737418240LL, 5368709120LL},
                                         {8388608, 8388608},
                                         {0, 5242880}})
    EXPECT_EQ(S3ClampPartSize(C.Configured), C.Used) << C.Configured;
}

TEST(S3BucketNames, OutsideTheRulesAreRefusedBeforeAnyRequest) {
  // Two characters are too short and 256 too long; a blank and a slash are not allowed.
  for (const std::string& Name : {std::string("ab"), std::string(256, 'b'), std::string("a b"), std::string("a/b")}) {
    TdmAmazon B;
    bool Utc = false;
    B.FTPSetParameters("s3", Name + "@127.0.0.1:1", "AK", "SK", "", 1000, S3Settings(0), false, Utc);
    try {
      B.FTPConnect(1000, true, false);
      ADD_FAILURE() << Name;
    } catch (const ENxFTPProtocolReplyError& E) {
      // The exact text tells the refusal of the name from a failed connection to port 1, which
      // would be reported in other words.
      EXPECT_EQ(std::string(E.what()), "Bucket name is not allowed: " + Name);
    }
  }
}

}  // namespace
