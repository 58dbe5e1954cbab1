// Path and URL normalisation: the remote test, slash collapsing with schemes
// and login parts, ".." resolution, joining and sub-path tests.
#include <gtest/gtest.h>

#include "foundation/NxUtils.h"

namespace {
std::string U8(const WideString& S) { return WideToUtf8(S); }
WideString W(const std::string& S) { return Utf8ToWide(S); }
}  // namespace

TEST(Paths, RemoteAndAbsolute) {
  struct Case {
    std::string Path;
    bool Remote;
  };
  for (const Case& C : std::vector<Case>{{"s3://b/x", true},
                                         {"Az://c", true},
                                         {"ftp://h", true},
                                         {"SFTP://h", true},
                                         {"gdocs://x", true},
                                         {"rsync://x", true},
                                         {"https://x", true},
                                         {"ftps://h", false},
                                         {" ftp://h", false},
                                         {"/ftp://h", false},
                                         {"ftp:/h", false},
                                         {"", false}}) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(IsRemotePath(W(C.Path)), C.Remote);
    EXPECT_EQ(IsRemotePathA(C.Path), C.Remote);
    EXPECT_EQ(IsAbsolutePathW(W(C.Path)), C.Remote || (!C.Path.empty() && C.Path[0] == '/'));
  }
  EXPECT_FALSE(IsAbsolutePathW(u"a/b"));
}

TEST(Paths, NormalizePathW) {
  struct Case {
    std::string Path;
    char16_t Delim;
    std::string Want;
  };
  const std::string Cred = U8(CredentialsMarker);
  for (const Case& C : std::vector<Case>{
           {"ftp://host//a///b", u' ', "ftp://host/a/b"},
           {"/a//b/../c", u' ', "/a/c"},
           {"//server/x", u' ', "/server/x"},
           {"sftp://h//x", u' ', "sftp://h/x"},
           {"S3://bucket//k", u' ', "S3://bucket/k"},
           {"/a/b", u'\\', "\\a\\b"},
           {"ftp://h/a/b", u'\\', "ftp://h\\a\\b"},
           {"/data/http://x//y", u' ', "/data/http://x/y"},
           {"ftp://u:p//w" + Cred + "//host//a", u' ', "ftp://u:p//w" + Cred + "/host/a"},
           {"ftp://u//" + Cred + "h//a/../b", u' ', "ftp://u//" + Cred + "h/b"},
           {"ftp://host/../x", u' ', "ftp://host/../x"},
           {"ftp://u/p" + Cred + "h/a", u'\\', "ftp://u/p" + Cred + "h\\a"},
           {"/local//" + Cred + "//x", u' ', "/local/" + Cred + "/x"},
           {"rsync://u" + Cred + "h:873//a/../b", u' ', "rsync://u" + Cred + "h:873/b"},
           {"https://h//a//../b", u' ', "https://h/b"},
           {"rsync://h/a:b:c:d:e:f:g:h:i//j", u' ', "rsync://h/a:b:c:d:e:f:g:h:i/j"},
           {"", u' ', ""},
           // Plain local paths come back as they are; one step or one run
           // of slashes anywhere is still resolved.
           {"/a/b/c.txt", u' ', "/a/b/c.txt"},
           {"/a/b/c.txt", u'/', "/a/b/c.txt"},
           {"rel/a", u' ', "rel/a"},
           {"/a/.x/..y/z.", u' ', "/a/.x/..y/z."},
           {"/a/b:c/d", u' ', "/a/b:c/d"},
           {"/a/b/../c", u'/', "/a/c"},
           {"/a/b/c/x//", u' ', "/a/b/c/x/"},
           {"/a/b/c.txt", u'\\', "\\a\\b\\c.txt"},
       }) {
    SCOPED_TRACE(C.Path);
    // A path the caller keeps and one it gives up come out alike.
    const WideString Kept = W(C.Path);
    EXPECT_EQ(U8(NormalizePathW(Kept, C.Delim)), C.Want);
    EXPECT_EQ(U8(Kept), C.Path);
    EXPECT_EQ(U8(NormalizePathW(W(C.Path), C.Delim)), C.Want);
  }
}

TEST(Paths, NormalizePath8BitHasNoLoginRuleAndKeepsSlashes) {
  const std::string Cred = WideToUtf8(CredentialsMarker);
  EXPECT_EQ(NormalizePath("ftp://u:p//w" + Cred + "//host", ' '), "ftp://u:p/w" + Cred + "/host");
  EXPECT_EQ(NormalizePath("/a//b", '\\'), "/a/b");
  EXPECT_EQ(NormalizePath("//srv/a/../b", ' '), "/srv/b");
}

// Paths of the file-list database are formed in bytes where they are local
// and ASCII: there both forms give the same path.
TEST(Paths, NormalizePath8BitAgreesWithTheWideFormOnLocalAsciiPaths) {
  for (const std::string Path :
       {"/a//b/../c", "/d/./e", "/x/..", "/a/b/../../..", "/f:x//y", "/data/http://x//y", "//a", "/a/b/",
        "rel/../x", "/.../a", "/a/../..", "/local//{.:CRED:.}//x", "/a/\x01name", "/s3:/k//v", "/"}) {
    SCOPED_TRACE(Path);
    ASSERT_FALSE(IsRemotePathA(Path));
    EXPECT_EQ(NormalizePath(Path, '/'), WideToUtf8(NormalizePathW(Utf8ToWide(Path), u'/')));
  }
}

TEST(Paths, ResolveParentSteps) {
  struct Case {
    std::string Path, Want;
  };
  for (const Case& C : std::vector<Case>{{"/a/b/../c", "/a/c"},
                                         {"/a/b/..", "/a"},
                                         {"/a/..", "/"},
                                         {"/a/../../x", "/../x"},
                                         {"x/./../y", "x/./../y"},
                                         {"/a//../b", "/a//../b"},
                                         {"ftp://host/../x", "ftp://host/../x"},
                                         {"ftp://host/a/../x", "ftp://host/x"},
                                         {"a/b/c/../../d", "a/d"},
                                         {"/..", "/.."},
                                         {"../a", "../a"},
                                         {"/a/../b/../c", "/c"}}) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(ResolveParentSteps(C.Path, '/'), C.Want);
    EXPECT_EQ(U8(ResolveParentStepsW(W(C.Path), u'/')), C.Want);
  }
  EXPECT_EQ(ResolveParentSteps("\\a\\b\\..\\c", '\\'), "\\a\\c");
}

TEST(Paths, JoinWithSlashNormalizesAsTheSlashedText) {
  struct Case {
    std::string L, R, Want;
  };
  const std::string Cred = U8(CredentialsMarker);
  for (const Case& C : std::vector<Case>{{"/base/", "/d/f", "/base/d/f"},
                                         {"/base", "d/f", "/base/d/f"},
                                         {"/base/", "d", "/base/d"},
                                         {"/base", "/d", "/base/d"},
                                         {"", "d", "/d"},
                                         {"/base", "", "/base/"},
                                         {"/base/", "", "/base/"},
                                         {"/base//", "//d", "/base///d"},
                                         {"", "", "/"},
                                         {"ftp://host/b/", "/x", "ftp://host/b/x"},
                                         {"ftp://u" + Cred + "h/", "/x", "ftp://u" + Cred + "h/x"},
                                         {"/a/b/", "../c", "/a/b/../c"}}) {
    SCOPED_TRACE(C.L + " + " + C.R);
    const WideString Joined = JoinWithSlashW(W(C.L), W(C.R));
    EXPECT_EQ(U8(Joined), C.Want);
    EXPECT_EQ(NormalizePathW(Joined), NormalizePathW(W(C.L + "/" + C.R)));
  }
}

TEST(Paths, Join) {
  struct Case {
    std::string L, R, Sep, Want;
  };
  for (const Case& C : std::vector<Case>{{"a/", "/b", "/", "a/b"},
                                         {"a", "b", "/", "a/b"},
                                         {"a/", "b", "/", "a/b"},
                                         {"a", "/b", "/", "a/b"},
                                         {"", "/b", "/", "/b"},
                                         {"a/", "", "/", "a/"},
                                         {"a", "b", "::", "a::b"}}) {
    SCOPED_TRACE(C.L + " + " + C.R);
    EXPECT_EQ(JoinPath(C.L, C.R, C.Sep), C.Want);
    EXPECT_EQ(U8(JoinPathW(W(C.L), W(C.R), W(C.Sep))), C.Want);
  }
}

TEST(Paths, SubPaths) {
  struct Case {
    std::string Path, Folder;
    bool Cut, Want;
  };
  for (const Case& C : std::vector<Case>{{"/A/b/C", "/a/B", false, true},
                                         {"/a/bc", "/a/b", false, false},
                                         {"/a/b", "/a/b/", false, false},
                                         {"/a/b", "/a/b", false, true},
                                         {"\\A\\b", "/a", false, true},
                                         {"/a/b/*.txt", "/a/b", true, true},
                                         {"/a/b*", "/a/b/c", true, false},
                                         {"/a/b/c<x>", "/a/b<y>", true, true},
                                         {"/x/y", "", false, true},
                                         {"", "", false, true},
                                         {"/Äb/c", "/äB", false, true}}) {
    SCOPED_TRACE(C.Path + " in " + C.Folder);
    EXPECT_EQ(IsSameOrSubPathW(W(C.Path), W(C.Folder), C.Cut), C.Want);
  }

  struct Strict {
    std::string Folder, Path;
    bool Want;
  };
  for (const Strict& C : std::vector<Strict>{{"/a", "/a", false},
                                             {"/a/", "/a/b", true},
                                             {"/a", "/a/b", true},
                                             {"/a", "/ab", false},
                                             {"/A", "/a/b", false},
                                             {"", "/x", true},
                                             {"", "", false}}) {
    SCOPED_TRACE(C.Folder + " holds " + C.Path);
    EXPECT_EQ(IsStrictSubPath(C.Folder, C.Path), C.Want);
    EXPECT_EQ(IsStrictSubPathW(W(C.Folder), W(C.Path)), C.Want);
  }
}

TEST(Paths, SameRootAndPathRoot) {
  EXPECT_TRUE(IsSameRootW(u"", u"anything"));
  EXPECT_TRUE(IsSameRootW(u"C:\\dir\\x", u"c:\\DIR"));
  EXPECT_FALSE(IsSameRootW(u"C:\\dir\\x", u"c:\\other"));
  EXPECT_TRUE(IsSameRootW(u"a", u"A\\"));
  EXPECT_FALSE(IsSameRootW(u"a", u"b"));

  EXPECT_EQ(ExtractPathRoot("C:"), "C:");
  EXPECT_EQ(ExtractPathRoot("//srv/share/dir"), "//srv/share/");
  EXPECT_EQ(ExtractPathRoot("//srv/share"), "//srv/share/");
  EXPECT_EQ(ExtractPathRoot("//srv"), "//srv/");
  EXPECT_EQ(ExtractPathRoot("C:/x/y"), "C:");
  EXPECT_EQ(ExtractPathRoot("/x/y"), "");
  EXPECT_EQ(ExtractPathRoot("abc"), "");
  try {
    ExtractPathRoot("Cx");
    FAIL() << "no exception";
  } catch (const NxUtilsException& E) {
    EXPECT_STREQ(E.what(), "Invalid path");
  }
}

TEST(Paths, ExtractVolumeOrHostW) {
  struct Case {
    std::string Path, Want;
  };
  for (const Case& C : std::vector<Case>{
           {"ftp://user:pw{.:CRED:.}server/a/b", "/a/b"},
           {"sftp://server", "/"},
           {"SFTP://server/", "/"},
           {"GDOCS://folder/x", "/folder/x"},
           {"gdocs://u{.:CRED:.}/folder", "/folder"},
           {"/Volumes/Backup/docs/f.txt", "/docs/f.txt"},
           {"/volumes/backup/docs", "/docs"},
           {"/Volumes/Backup", ""},
           {"/media//x", "/media//x"},
           {"/media/ann/Backup/docs/f.txt", "/docs/f.txt"},
           {"/media/ann/Backup", ""},
           {"/media/ann/Backup/", "/"},
           {"/media/ann", "/media/ann"},  // the user's folder is no volume
           {"/media/ann/", "/media/ann/"},
           {"/mnt/", "/mnt/"},
           {"/run/media/ann/CARD/DCIM", "/DCIM"},
           {"/run/media/ann", "/run/media/ann"},
           {"/mnt/usb/x/y", "/x/y"},
           {"/mnt/usb", ""},
           {"/mnt", "/mnt"},
           {"/MEDIA/ann/Backup/x", "/MEDIA/ann/Backup/x"},  // Linux folders keep their case
           {"/home/ann/media/x/y", "/home/ann/media/x/y"},
           {"/Users/name/x", "/Users/name/x"},
           {"\\A\\B", "\\A\\B"},
           {"", ""}}) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(U8(ExtractVolumeOrHostW(W(C.Path))), C.Want);
  }
}
