// The S3 client: both signatures against published worked values, the list
// queries, the request heads on the wire (recorded byte for byte by a
// loopback server), and the reply checks that a 200 status alone does not
// pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/net/S3Storage.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using nettest::LoopbackServer;
using nettest::Reply;
using nettest::Script;

// The interim reply to a body announced with "Expect: 100-continue".
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// 2010-01-05 09:04:05 UTC.
constexpr std::time_t kWhen = 1262682245;

TEST(S3Signatures, Version2MatchesWorkedValues) {
  struct Case {
    std::string Method, ContentType, Date, Resource, Secret, Signature;
  };
  const std::string Aws = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  for (const Case& C : std::vector<Case>{
           {"GET", "", "Tue, 05 Jan 2010 09:04:05 +0000", "/bucket/photo.jpg", "secret", "svNpoTunzOU21j06bDHf6TEaukc="},
           {"GET", "", "Tue, 27 Mar 2007 19:36:42 +0000", "/johnsmith/photos/puppy.jpg", Aws,
            "bWq2s1WEIj+Ydj0vQ697zp+IXMU="},
           {"PUT", "image/jpeg", "Tue, 27 Mar 2007 21:15:45 +0000", "/johnsmith/photos/puppy.jpg", Aws,
            "MyyxeRY7whkBe+bq8fHCL/2kKUg="},
       }) {
    SCOPED_TRACE(C.Signature);
    EXPECT_EQ(S3SignatureV2(C.Secret, S3StringToSignV2(C.Method, C.ContentType, C.Date, {}, C.Resource)), C.Signature);
  }
  EXPECT_EQ(S3DateText(kWhen), "Tue, 05 Jan 2010 09:04:05 +0000") << "the day below 10 keeps its zero";
}

TEST(S3Signatures, Version4MatchesThePublishedExamples) {
  const std::string Secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const std::string Empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  TS3V4Request Get;
  Get.Method = "GET";
  Get.CanonicalURI = "/test.txt";
  Get.Headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                 {"Range", "bytes=0-9"},
                 {"x-amz-content-sha256", Empty},
                 {"x-amz-date", "20130524T000000Z"}};
  Get.PayloadHash = Empty;
  Get.AmzDate = "20130524T000000Z";
  Get.Region = S3RegionOfHost("examplebucket.s3.amazonaws.com");
  EXPECT_EQ(S3CanonicalRequestV4(Get),
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\nx-amz-content-sha256:" + Empty +
                "\nx-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n" + Empty);
  EXPECT_EQ(S3StringToSignV4(Get),
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  EXPECT_EQ(S3SignatureV4(Secret, Get), "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

  TS3V4Request List = Get;
  List.CanonicalURI = "/";
  List.Query = "prefix=J&max-keys=2";  // sorted by name when signed
  List.Headers = {{"host", "examplebucket.s3.amazonaws.com"},
                  {"x-amz-content-sha256", Empty},
                  {"x-amz-date", "20130524T000000Z"}};
  EXPECT_EQ(S3SignatureV4(Secret, List), "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
  EXPECT_EQ(S3AuthorizationV4("AKIAIOSFODNN7EXAMPLE", Secret, List),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
            "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST(S3Signatures, RegionsComeFromTheEndpoint) {
  for (const auto& [Host, Region] : std::vector<std::pair<std::string, std::string>>{
           {"s3.amazonaws.com", "us-east-1"},
           {"s3.eu-west-1.amazonaws.com", "eu-west-1"},
           {"s3-ap-southeast-2.amazonaws.com", "ap-southeast-2"},
           {"bucket.s3.us-east-2.amazonaws.com:443", "us-east-2"},
           {"127.0.0.1:4568", "us-east-1"},
           {"minio.example", "us-east-1"}})
    EXPECT_EQ(S3RegionOfHost(Host), Region) << Host;
}

TEST(S3Queries, ListQueriesAndKeyEncoding) {
  struct Case {
    std::string Marker, Prefix;
    int32_t MaxKeys;
    bool NoDelimiter;
    std::string Query;
  };
  for (const Case& C : std::vector<Case>{{"", "", 0, true, ""},
                                         {"", "", 0, false, "?delimiter=%2F"},
                                         {"", "album%2Fphoto.jpg", 1, false, "?prefix=album%2Fphoto.jpg&max-keys=1&delimiter=%2F"},
                                         {"k1", "", 10, true, "?marker=k1&max-keys=10"}})
    EXPECT_EQ(S3ListQuery(C.Marker, C.Prefix, C.MaxKeys, C.NoDelimiter), C.Query);
  EXPECT_EQ(S3Encode("a b/c+d~é", false), "a%20b/c%2Bd~%C3%A9");
  EXPECT_EQ(S3Encode("a/b", true), "a%2Fb");
}

// ---- On the wire ---------------------------------------------------------------------

class S3Wire : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> Replies) {
    Server = std::make_unique<LoopbackServer>(Script(std::move(Replies)));
    Client.Host = "127.0.0.1:" + Server->Port();
    Client.Clock = [] { return kWhen; };
  }
  std::unique_ptr<LoopbackServer> Server;
  TS3Storage Client{"AK", "secret"};
};

TEST_F(S3Wire, Version2HeadsAreByteExact) {
  Start({Reply("200 OK", "content")});
  Client.SignatureVersion = 2;
  TMemoryStream Target;
  ASSERT_TRUE(Client.GetObject("bucket", "photo.jpg", Target));
  EXPECT_EQ(Target.DataString(), "content");
  ASSERT_EQ(Server->Heads().size(), 1u);
  // A path-style request names the host it connects to.
  EXPECT_EQ(Server->Heads()[0], "GET /bucket/photo.jpg HTTP/1.1\r\nHost: 127.0.0.1:" + Server->Port() +
                                    "\r\nConnection: close\r\nDate: Tue, 05 Jan 2010 09:04:05 +0000\r\n"
                                    "Authorization: AWS AK:svNpoTunzOU21j06bDHf6TEaukc=\r\n");
}

TEST_F(S3Wire, Version4HeadsCarryThePayloadHashAndTheSignature) {
  Start({kContinue + Reply("200 OK", "", "ETag: \"9a0364b9e99bb480dd25e1f0284c8555\"\r\n")});
  TMemoryStream Body;
  Body.Write("content", 7);
  ASSERT_TRUE(Client.PutObject("bucket", "a.txt", &Body, true, false, false, true, 0));
  EXPECT_EQ(Client.LastETag, "9a0364b9e99bb480dd25e1f0284c8555");
  const std::string Host = "127.0.0.1:" + Server->Port();
  TS3V4Request R;
  R.Method = "PUT";
  R.CanonicalURI = "/bucket/a.txt";
  R.AmzDate = "20100105T090405Z";
  R.Region = "us-east-1";
  R.PayloadHash = Sha256Hex("content");
  R.Headers = {{"host", Host},
               {"x-amz-date", R.AmzDate},
               {"x-amz-content-sha256", R.PayloadHash},
               {"x-amz-storage-class", "REDUCED_REDUNDANCY"}};
  ASSERT_EQ(Server->Heads().size(), 1u);
  EXPECT_EQ(Server->Heads()[0], "PUT /bucket/a.txt HTTP/1.1\r\nHost: " + Host +
                                    "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n"
                                    "x-amz-date: 20100105T090405Z\r\nx-amz-content-sha256: " + R.PayloadHash +
                                    "\r\nx-amz-storage-class: REDUCED_REDUNDANCY\r\nAuthorization: " +
                                    S3AuthorizationV4("AK", "secret", R) + "\r\nExpect: 100-continue\r\n");
}

TEST_F(S3Wire, NoSecretSignatureOrStringToSignReachesTheProtocolLog) {
  testsupport::ScopedTempDir LogDir;
  nettest::ProtocolLog Log(LogDir);
  Start({Reply("403 Forbidden",
               "<Error><Code>SignatureDoesNotMatch</Code><Message>no match</Message>"
               "<StringToSign>GET\n\n\nTue, 05 Jan 2010 09:04:05 +0000\n/bucket/photo.jpg</StringToSign></Error>"),
         Reply("200 OK", "")});
  Client.SignatureVersion = 2;
  TMemoryStream Target;
  EXPECT_THROW(Client.GetObject("bucket", "photo.jpg", Target), EAmazonS3Exception);
  Client.SignatureVersion = 4;
  EXPECT_TRUE(Client.DeleteObject("bucket", "photo.jpg"));
  const std::string Text = Log.Text();
  EXPECT_NE(Text.find("GET /bucket/photo.jpg"), std::string::npos) << Text;
  for (const std::string& Secret : {std::string("svNpoTunzOU21j06bDHf6TEaukc="), std::string("Signature="),
                                    std::string("secret"), std::string("StringToSign"), std::string("/bucket/photo.jpg<")})
    EXPECT_EQ(Text.find(Secret), std::string::npos) << Secret << "\n" << Text;
  for (int32_t I = 0; I < Client.Response.Count(); ++I)
    EXPECT_EQ(Client.Response.Strings(I).find("StringToSign"), std::string::npos);
}

TEST_F(S3Wire, RepliesAreCheckedBeyondTheirStatus) {
  const std::string Mismatch = kContinue + Reply("200 OK", "", "ETag: \"00000000000000000000000000000000\"\r\n");
  const std::string Completed200WithError =
      kContinue + Reply("200 OK", "<?xml version=\"1.0\"?><Error><Code>InternalError</Code><Message>try again</Message></Error>");
  Start({Mismatch, Completed200WithError, Reply("200 OK", ""), Reply("404 Not Found", ""),
         Reply("403 Forbidden", ""), Reply("403 Forbidden", "<Error><Message>Access Denied</Message></Error>"),
         Reply("409 Conflict", "<Error><Message>no</Message></Error>")});
  TMemoryStream Body;
  Body.Write("x", 1);
  try {
    Client.PutObject("bucket", "a", &Body, true, false, false, false, 0);
    ADD_FAILURE() << "an ETag that is not the MD5 of the bytes passed";
  } catch (const EAmazonS3Exception& E) {
    EXPECT_STREQ(E.what(), "MD5 Checksum Mismatch After Upload");
  }
  Client.UploadId = "u1";
  TMemoryStream Document;
  Document.Write("<CompleteMultipartUpload/>", 26);
  try {
    Client.PutObject("bucket", "a", &Document, false, false, false, false, TS3Storage::kCompletePart);
    ADD_FAILURE() << "a completion holding <Error> passed";
  } catch (const EAmazonS3Exception& E) {
    EXPECT_STREQ(E.what(), "Multipart upload could not be completed: try again");
  }
  EXPECT_TRUE(Client.DeleteObject("bucket", "a")) << "a DELETE answered 200 succeeds";
  std::string Modified;
  int64_t Size = 0;
  EXPECT_FALSE(Client.HeadObject("bucket", "missing", Modified, Size));
  EXPECT_EQ(Size, -1);
  try {
    Client.HeadObject("bucket", "secret", Modified, Size);
    ADD_FAILURE() << "a refused HEAD reads as missing";
  } catch (const EAmazonS3Exception& E) {
    EXPECT_STREQ(E.what(), "Forbidden");
    EXPECT_EQ(E.Status, 403);
  }
  TMemoryStream Target;
  try {
    Client.GetObject("bucket", "secret", Target);
    ADD_FAILURE() << "a refused GET passed";
  } catch (const EAmazonS3Exception& E) {
    EXPECT_STREQ(E.what(), "Forbidden: Access Denied") << "the server's words";
    EXPECT_EQ(Target.Size(), 0) << "the error document is no content";
  }
  // A body refused before it was sent: the refusal is the answer.
  try {
    Client.PutObject("bucket", "a", &Body, false, false, false, false, 0);
    ADD_FAILURE() << "a refused PUT passed";
  } catch (const EAmazonS3Exception& E) {
    EXPECT_EQ(E.Status, 409);
  }
  const std::vector<std::string> Heads = Server->Heads();
  ASSERT_EQ(Heads.size(), 7u);
  EXPECT_EQ(Heads[1].rfind("POST /bucket/a?uploadId=u1 HTTP/1.1\r\n", 0), 0u) << Heads[1];
  Client.UploadId.clear();
  EXPECT_THROW(Client.PutObject("bucket", "a", &Body, false, false, false, false, 3), EAmazonS3Exception)
      << "a part without upload";
  EXPECT_EQ(Server->Heads().size(), 7u) << "nothing was sent for it";
}

}  // namespace
