// Display paths, URL parts and credentials for every scheme.
#include <gtest/gtest.h>

#include <vector>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxExceptionReport.h"

namespace {
WideString W(const std::string& S) { return Utf8ToWide(S); }
std::string U(const WideString& S) { return WideToUtf8(S); }
const std::string M = "{.:CRED:.}";
}  // namespace

TEST(DisplayPathCredentials, SplitInsertCopy) {
  struct Case {
    std::string Path, Url, Credentials;
  };
  for (const Case& C : std::vector<Case>{
           {"ftp://user:pw" + M + "host/dir", "ftp://host/dir", "user:pw"},
           {"ftp://user:pw@host/dir", "ftp://host/dir", "user:pw"},
           {"sftp://me" + M + "host/a/b", "sftp://host/a/b", "me"},
           {"ftp://host/dir/a@b", "ftp://host/dir/a@b", ""},            // "@" in the path only
           {"ftp://u:p@host/dir/a@b", "ftp://host/dir/a@b", "u:p"},      // and one in front
           {"ftp://u:p@ss@host/d", "ftp://host/d", "u:p@ss"},            // "@" in the password
           {"ftp://user:pw@host", "ftp://host", "user:pw"},              // older form, no "/"
           // A password may hold "/", "@", ":" and "%": the login ends at
           // the "@" before the host, not at the first "/".
           {"ftp://u:pa/ss@host/d", "ftp://host/d", "u:pa/ss"},
           {"ftp://u:a/b@c:d%e@host:21/d/x@y", "ftp://host:21/d/x@y", "u:a/b@c:d%e"},
           {"ftp://host:21/d/x@y", "ftp://host:21/d/x@y", ""},
           {"ftp://host/dir", "ftp://host/dir", ""},
           {"/local/a@b" + M, "/local/a@b" + M, ""},                     // local: untouched
           {"S3://key:secret" + M + "/bucket/x", "S3://bucket/x", "key:secret"},  // "///" loses one "/"
           // Only the "///" after the scheme is mended; a path keeps its slashes.
           {"ftp://user:secret" + M + "host/a///b", "ftp://host/a///b", "user:secret"},
           {"ftp://u" + M + "h////x", "ftp://h////x", "u"},
           {"ftp://u" + M + "//x", "ftp:////x", "u"},
       }) {
    SCOPED_TRACE(C.Path);
    WideString Url, Cred;
    SplitURLCredentials(W(C.Path), Url, Cred);
    EXPECT_EQ(U(Url), C.Url);
    EXPECT_EQ(U(Cred), C.Credentials);
    // Splitting what InsertURLCredentials makes of the parts gives them back.
    WideString Again, AgainCred;
    SplitURLCredentials(InsertURLCredentials(Url, Cred), Again, AgainCred);
    EXPECT_EQ(Again, Url);
    EXPECT_EQ(AgainCred, Cred);
  }
  // A long remote path keeps its whole tail.
  const std::string Long = "ftp://u" + M + "h/" + std::string(3000, 'x');
  WideString Url, Cred;
  SplitURLCredentials(W(Long), Url, Cred);
  EXPECT_EQ(Url.size(), std::string("ftp://h/").size() + 3000);

  EXPECT_EQ(U(InsertURLCredentials(u"ftp://host/dir", u"u:p")), "ftp://u:p" + M + "host/dir");
  EXPECT_EQ(U(InsertURLCredentials(u"ftp://host/dir", u"")), "ftp://host/dir");
  EXPECT_EQ(U(InsertURLCredentials(u"/local", u"u:p")), "/local");
  EXPECT_EQ(U(InsertURLCredentials(W("ftp://a" + M + "h/"), u"u:p")), "ftp://a" + M + "h/");
  EXPECT_EQ(U(CopyURLCredentials(u"sftp://h2/x", W("sftp://u:p" + M + "h1/y"))), "sftp://u:p" + M + "h2/x");
  EXPECT_EQ(U(CopyURLCredentials(u"sftp://v@h2/x", W("sftp://u:p" + M + "h1/y"))), "sftp://v@h2/x");
  EXPECT_EQ(U(CopyURLCredentials(u"sftp://h2/x", u"sftp://h1/y")), "sftp://h2/x");
}

TEST(DisplayPathCredentials, EverySchemeWithAndWithoutLogin) {
  for (const char* Scheme :
       {"ftp://", "FTP://", "sftp://", "http://", "https://", "S3://", "AZ://", "GDOCS://", "rsync://"}) {
    for (const std::string& Login : {std::string("user:secret") + M, std::string("user:secret@"),
                                     std::string("user") + M, std::string()}) {
      const std::string Path = std::string(Scheme) + Login + "host/dir/file";
      SCOPED_TRACE(Path);
      const std::string Shown = DisplayPathUTF8(W(Path));
      EXPECT_EQ(Shown, std::string(Scheme) + "host/dir/file");
      EXPECT_EQ(Shown.find("secret"), std::string::npos);
      EXPECT_EQ(DisplayPathAnsi(W(Path), false), Shown);
    }
  }
  EXPECT_EQ(DisplayPathUTF8(u"ftp://user:secret@host"), "ftp://host");
  EXPECT_EQ(DisplayPathUTF8(u"ftp://user:se/cr@et@host/dir"), "ftp://host/dir");
  EXPECT_EQ(DisplayPathUTF8(u"/Users/me/a@b"), "/Users/me/a@b");
  EXPECT_EQ(DisplayPathUTF8(u"ftp://host/a@b/c"), "ftp://host/a@b/c");
  // An S3-compatible endpoint is written "bucket@endpoint": the bucket is
  // shown, only a login before it goes; one that could hold a password is
  // cut whole.
  for (const std::string& Login : {std::string("key:secret") + M, std::string()}) {
    EXPECT_EQ(DisplayPathUTF8(W("S3://" + Login + "my-bucket@127.0.0.1:4569/base")), "S3://my-bucket@127.0.0.1:4569/base");
    EXPECT_EQ(DisplayPathUTF8(W("s3://" + Login + "my.bucket_1@minio.example/")), "s3://my.bucket_1@minio.example/");
  }
  EXPECT_EQ(DisplayPathUTF8(u"S3://key:secret@bucket@host/base"), "S3://host/base");
  EXPECT_EQ(DisplayPathUTF8(u"ftp://bucket@host/base"), "ftp://host/base");
}

TEST(DisplayPathCredentials, DestinationTable) {
  SetDestinationDisplayTable({{u"https://store.example/", u"[Store] "}, {u"", u"never"}, {u"[Store] a", u"A:"}});
  EXPECT_EQ(U(DisplayPath(W("https://u:p" + M + "store.example/abc"), true)), "A:bc");
  EXPECT_EQ(U(DisplayPath(W("https://u:p" + M + "store.example/abc"), false)), "https://store.example/abc");
  EXPECT_EQ(U(DisplayPath(u"/local/path", true)), "/local/path");
  EXPECT_EQ(GetDestinationDisplayTable().size(), 3u);
  SetDestinationDisplayTable({});
  EXPECT_EQ(U(DisplayPath(u"https://store.example/abc", true)), "https://store.example/abc");
}

TEST(DisplayPathCredentials, LocalPrefixIsShownByTheTableWhileItHasRows) {
  SetDestinationDisplayTable({{u"/data/", u"[Data] "}});
  EXPECT_EQ(DisplayPathUTF8(u"/data/x"), "[Data] x");
  EXPECT_EQ(DisplayPathUTF8(u"/data/x", false), "/data/x");
  EXPECT_EQ(DisplayPathUTF8(u"/other/x"), "/other/x");
  SetDestinationDisplayTable({});
  EXPECT_EQ(DisplayPathUTF8(u"/data/x"), "/data/x");
}

TEST(DisplayPathURL, SplitURL) {
  struct Case {
    std::string Url;
    bool Lead;
    std::string Scheme, Host, Path, User, Password;
  };
  for (const Case& C : std::vector<Case>{
           {"ftp://user:pw" + M + "host/dir/f", false, "ftp://", "host", "dir/f", "user", "pw"},
           {"ftp://user:p:w@host/dir", true, "ftp://", "host", "/dir", "user", "p:w"},
           {"ftp://user@host", false, "ftp://", "host", "", "user", ""},  // older form, no "/"
           {"sftp://host", true, "sftp://", "host", "/", "", ""},
           {"ftp://host/a@b", false, "ftp://", "host", "a@b", "", ""},
           // The login is split off before the host is read: no part of a
           // password with "/" becomes the host (nor reaches a host lookup).
           {"ftp://user:pa/ss@host/dir", false, "ftp://", "host", "dir", "user", "pa/ss"},
           {"ftp://u:a/b@c:d%e@127.0.0.1:2121/x@y/z", true, "ftp://", "127.0.0.1:2121", "/x@y/z", "u", "a/b@c:d%e"},
           {"sftp://u:%2F/@host", false, "sftp://", "host", "", "u", "//"},  // a typed login is decoded
           {"ftp://host:21/a:b/c", false, "ftp://", "host:21", "a:b/c", "", ""},
           {"GDOCS://me" + M + "Folder/Sub", false, "GDOCS://", "", "Folder/Sub", "me", ""},
           {"gdocs://me@mail.example" + M + "Folder", true, "gdocs://", "", "/Folder", "me@mail.example", ""},
           // Blanks before the host go; a path may end in a name that ends
           // with a blank, so the ones at the end stay.
           {" http:// host/x ", false, "http://", "host", "x ", "", ""},
           {"S3://bucket@endpoint:4569/base", false, "S3://", "bucket@endpoint:4569", "base", "", ""},
           {"S3://key:pw" + M + "bucket@endpoint/base", false, "S3://", "bucket@endpoint", "base", "key", "pw"},
           {"S3://key:pw@bucket/base", false, "S3://", "bucket", "base", "key", "pw"},
           {"/local/path", true, "", "", "/local/path", "", ""},
           {"relative", false, "", "", "relative", "", ""},
           {"", false, "", "", "", "", ""},
       }) {
    SCOPED_TRACE(C.Url);
    WideString Scheme, Host, Path, User, Password;
    SplitURL(W(C.Url), C.Lead, Scheme, Host, Path, User, Password);
    EXPECT_EQ(U(Scheme), C.Scheme);
    EXPECT_EQ(U(Host), C.Host);
    EXPECT_EQ(U(Path), C.Path);
    EXPECT_EQ(U(User), C.User);
    EXPECT_EQ(U(Password), C.Password);
  }
}

// The S3 forms that name an S3-compatible endpoint after the bucket
// ("key:secret@bucket@endpoint"): the login ends before the bucket, in the
// split, the shown path and a log line alike; an endpoint that could be a
// bucket's name (no dot, no port) keeps the cautious reading, and the rule
// is S3's alone.
TEST(DisplayPathURL, S3EndpointForms) {
  struct Case {
    std::string Url, Host, Path, User, Password, Shown;
  };
  for (const Case& C : std::vector<Case>{
           {"s3://KEY:SECRET@bucket@127.0.0.1:9000/backup/", "bucket@127.0.0.1:9000", "backup/", "KEY", "SECRET",
            "s3://bucket@127.0.0.1:9000/backup/"},
           {"s3://KEY:SECRET" + M + "bucket@127.0.0.1:9000/backup/", "bucket@127.0.0.1:9000", "backup/", "KEY",
            "SECRET", "s3://bucket@127.0.0.1:9000/backup/"},  // the stored form: the same side
           {"s3://KEY:SECRET@bucket@s3.example.com/backup", "bucket@s3.example.com", "backup", "KEY", "SECRET",
            "s3://bucket@s3.example.com/backup"},
           {"S3://KEY:SECRET@bucket@minio.local:9000", "bucket@minio.local:9000", "", "KEY", "SECRET",
            "S3://bucket@minio.local:9000"},
           {"s3://KEY:SECRET@bucket@localhost/x", "bucket@localhost", "x", "KEY", "SECRET", "s3://bucket@localhost/x"},
           {"s3://KEY:SECRET@bucket@[::1]:9000/x", "bucket@[::1]:9000", "x", "KEY", "SECRET",
            "s3://bucket@[::1]:9000/x"},
           {"s3://KEY:ab/cd+ef@bucket@127.0.0.1:9000/x", "bucket@127.0.0.1:9000", "x", "KEY", "ab/cd+ef",
            "s3://bucket@127.0.0.1:9000/x"},
           {"s3://KEY:SE%40CR%3AET@bucket@127.0.0.1:9000/x", "bucket@127.0.0.1:9000", "x", "KEY", "SE@CR:ET",
            "s3://bucket@127.0.0.1:9000/x"},
           {"s3://KEY:SE@CR:ET@bucket@127.0.0.1:9000/x", "bucket@127.0.0.1:9000", "x", "KEY", "SE@CR:ET",
            "s3://bucket@127.0.0.1:9000/x"},
           {"s3://KEY@bucket@127.0.0.1:9000/x", "bucket@127.0.0.1:9000", "x", "KEY", "", "s3://bucket@127.0.0.1:9000/x"},
           {"s3://bucket@127.0.0.1:9000/x", "bucket@127.0.0.1:9000", "x", "", "", "s3://bucket@127.0.0.1:9000/x"},
           // No endpoint: the bucket at the service's own host.
           {"s3://KEY:SECRET@bucket/backup", "bucket", "backup", "KEY", "SECRET", "s3://bucket/backup"},
           {"s3://KEY:SE%40CRET@my.bucket/backup", "my.bucket", "backup", "KEY", "SE@CRET", "s3://my.bucket/backup"},
           // Could be a bucket: the login reaches further.
           {"s3://KEY:SECRET@bucket@minio/x", "minio", "x", "KEY", "SECRET@bucket", "s3://minio/x"},
           {"ftp://KEY:SECRET@bucket@127.0.0.1:21/x", "127.0.0.1:21", "x", "KEY", "SECRET@bucket",
            "ftp://127.0.0.1:21/x"},
       }) {
    SCOPED_TRACE(C.Url);
    WideString Scheme, Host, Path, User, Password;
    SplitURL(W(C.Url), false, Scheme, Host, Path, User, Password);
    EXPECT_EQ(U(Host), C.Host);
    EXPECT_EQ(U(Path), C.Path);
    EXPECT_EQ(U(User), C.User);
    EXPECT_EQ(U(Password), C.Password);
    EXPECT_EQ(DisplayPathUTF8(W(C.Url)), C.Shown);
    WideString Url, Login;
    SplitURLCredentials(W(C.Url), Url, Login);
    // The login as typed, each part decoded, is the split's.
    const size_t K = Login.find(u':');
    EXPECT_EQ(U(DecodeURLLoginPart(Login.substr(0, K))), C.User);
    EXPECT_EQ(K == WideString::npos ? std::string() : U(DecodeURLLoginPart(Login.substr(K + 1))), C.Password);
    // The stored form made from that split names the same side.
    WideString Host2, Path2, User2, Password2;
    SplitURL(InsertURLCredentials(Url, Password.empty() ? User : User + u":" + Password), false, Scheme, Host2, Path2,
             User2, Password2);
    EXPECT_EQ(Host2 + u"|" + Path2 + u"|" + User2 + u"|" + Password2, Host + u"|" + Path + u"|" + User + u"|" + Password);
  }
  EXPECT_EQ(RemoveUrlCredentials("Copy s3://K:S@b@h.example/x to s3://K2:S2@b2@h2:9000/y"),
            "Copy s3://b@h.example/x to s3://b2@h2:9000/y");
}

TEST(DisplayPathURL, SchemeUserPathPart) {
  struct Flags {
    bool H, S3, Sftp, G, Az, R;
    std::string Want;
  };
  for (const Flags& F : std::vector<Flags>{{true, true, false, false, false, false, "http://"},
                                           {false, true, true, false, false, false, "S3://"},
                                           {false, false, true, false, false, false, "sftp://"},
                                           {false, false, false, true, false, false, "GDOCS://"},
                                           {false, false, false, false, true, false, "AZ://"},
                                           {false, false, false, false, false, true, "rsync://"},
                                           {false, false, false, false, false, false, "ftp://"}}) {
    WideString Scheme, Rest;
    SplitSchemeAndPath(u"host/dir", Scheme, Rest, F.H, F.S3, F.Sftp, F.G, F.Az, F.R);
    EXPECT_EQ(U(Scheme), F.Want);
    EXPECT_EQ(Rest, u"host/dir");
  }

  EXPECT_EQ(U(GetURLUserName(W("sftp://bob:pw" + M + "h/x"))), "bob");
  EXPECT_EQ(U(GetURLUserName(u"/home/bob")), "");
  EXPECT_EQ(U(GetURLPathPart(W("ftp://u:p" + M + "host/a//b/../c"))), "/a/c");
  EXPECT_EQ(U(GetURLPathPart(u"ftp://host")), "/");
  EXPECT_EQ(U(GetURLPathPart(u"/x//y")), "/x/y");

  EXPECT_TRUE(IsAbsolutePathOrURL(u"/a"));
  EXPECT_TRUE(IsAbsolutePathOrURL(u"C:x"));
  EXPECT_TRUE(IsAbsolutePathOrURL(u"s3://b"));
  EXPECT_FALSE(IsAbsolutePathOrURL(u"a/b"));
  EXPECT_FALSE(IsAbsolutePathOrURL(u""));
}

TEST(DisplayPathText, SmallRoutines) {
  EXPECT_EQ(ErrorCodeToText(0), "No Error");
  EXPECT_EQ(ErrorCodeToText(-5), "No Error");
  EXPECT_FALSE(ErrorCodeToText(2).empty());
  EXPECT_EQ(ErrorCodeToText(2, true).find("\r\n"), std::string::npos);
  EXPECT_EQ(PathDelimiterFor(0), u'/');
  EXPECT_EQ(PathDelimiterFor(1), u'/');

  EXPECT_EQ(ExtractURLFileName("ftp://h/d/f.txt"), "f.txt");
  EXPECT_EQ(ExtractURLFileName("name"), "name");
  EXPECT_EQ(ExtractURLFilePath("ftp://h/d/f.txt"), "ftp://h/d/");
  EXPECT_EQ(ExtractURLFilePath("name"), "");
  EXPECT_EQ(ExtractURLFileNameW(u"a/b/"), u"");
  EXPECT_EQ(ExtractURLFileNameW(u"name"), u"name");
  EXPECT_EQ(ExtractURLFilePathW(u"name"), u"");
  EXPECT_EQ(ExtractURLFilePathW(u"/a/b"), u"/a/");

  EXPECT_EQ(LastPosW(u"ab", u"xabyab"), 5);
  EXPECT_EQ(LastPosW(u"zz", u"xab"), 0);
  EXPECT_EQ(LastPosW(u"", u"xab"), 1);
}
