// The WebDAV back-end against scripted loopback replies (what it asks for
// and how it reads listings, renames, folders, statuses and times) and
// against Apache (downloads that fail leave nothing behind).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_CISWebDAVDM.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/WebDavServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace ftptest;
using nettest::LoopbackServer;
using nettest::RecordedRequests;
using nettest::Reply;

const std::string kXml = "Content-Type: text/xml; charset=\"utf-8\"\r\n";

// One response element: href and the properties of a 200 propstat.
std::string Response(const std::string& Href, const std::string& Props) {
  return "<D:response><D:href>" + Href + "</D:href><D:propstat><D:prop>" + Props +
         "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}
std::string Multi(const std::string& Responses) {
  return Reply("207 Multi-Status",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + Responses +
                   "</D:multistatus>",
               kXml);
}
const std::string kFolder = "<D:resourcetype><D:collection/></D:resourcetype>";
std::string File(int64_t Size) {
  return "<D:resourcetype/><D:getcontentlength>" + std::to_string(Size) +
         "</D:getcontentlength><D:getlastmodified>Tue, 05 Jan 2010 09:04:05 GMT</D:getlastmodified>";
}

std::string Line(const std::string& Head, const std::string& Name) {
  const size_t At = Head.find("\r\n" + Name + ": ");
  if (At == std::string::npos) return "<none>";
  const size_t Start = At + 4 + Name.size();
  return Head.substr(Start, Head.find("\r\n", Start) - Start);
}
std::string RequestLine(const std::string& Head) { return Head.substr(0, Head.find("\r\n")); }

std::vector<std::string> Entries(TdmSyncFTP_Base& B) {
  std::vector<std::string> Out;
  for (const TIdFTPListItem& I : B.DirectoryListing()->Items)
    Out.push_back(I.FileName + (I.ItemType == ditDirectory ? "/" : "=" + std::to_string(I.Size)));
  return Out;
}

class WebDavScripted : public RemoteTest {
 protected:
  void Start(std::vector<std::string> Replies) {
    Requests = std::make_shared<RecordedRequests>();
    Server = std::make_unique<LoopbackServer>(nettest::RecordingScript(std::move(Replies), Requests));
    TFTPSettings S = SettingsFor(std::stoi(Server->Port()), 0);
    S.Protocol = 4;
    S.SyncTimestamps = ServerKind;
    bool Utc = false;
    B.FTPSetParameters("http://", "127.0.0.1", "u", "p", "", 5000, S, false, Utc);
    B.FTPConnect(5000, true, false);
    B.RetryWaitMs = 1;
    EXPECT_TRUE(Utc);
  }
  std::string Head(size_t I) { return Requests->At(I).first; }
  std::string Body(size_t I) { return Requests->At(I).second; }
  std::string Origin() const { return "http://127.0.0.1:" + Server->Port(); }

  int ServerKind = 0;
  std::shared_ptr<RecordedRequests> Requests;
  std::unique_ptr<LoopbackServer> Server;
  TdmCISWebDAV B{1};
};

TEST_F(WebDavScripted, ListingLeavesOutTheFolderItselfAndReadsFilesAndFolders) {
  Start({Multi(Response("/docs/", kFolder)),
         Multi(Response("http://127.0.0.1:80/docs", kFolder) + Response("/docs/a.txt", File(5)) +
               Response("/docs/sub/", kFolder) + Response("/docs/with%20blank%C3%BC.txt", File(7)))});
  B.FTPChangeDir("/docs");
  EXPECT_EQ(Line(Head(0), "Depth"), "0");
  EXPECT_EQ(B.FTPCurrentDir(), "/docs");
  B.FTPListDirectory("", 0, false, false, false);
  EXPECT_EQ(RequestLine(Head(1)), "PROPFIND /docs/ HTTP/1.1");
  EXPECT_EQ(Line(Head(1), "Depth"), "1");
  EXPECT_EQ(Entries(B), (std::vector<std::string>{"a.txt=5", "sub/", "with blank\xC3\xBC.txt=7"}));
  // 2010-01-05 09:04:05 UTC.
  EXPECT_NEAR(B.DirectoryListing()->Items[0].ModifiedDate, 40183 + (9 * 3600 + 4 * 60 + 5) / 86400.0, 1e-6);
}

// A member without a getcontentlength, or with one that is no number, has
// an unknown size, never 0.
TEST_F(WebDavScripted, SizesThatAreMissingOrNoNumberAreUnknown) {
  const auto Sized = [](const std::string& Value) {
    return "<D:resourcetype/><D:getcontentlength>" + Value + "</D:getcontentlength>";
  };
  Start({Multi(Response("/docs/", kFolder) + Response("/docs/a.txt", Sized("-5")) +
               Response("/docs/b.txt", Sized("12x")) + Response("/docs/c.txt", "<D:resourcetype/>") +
               Response("/docs/d.txt", Sized("7")) + Response("/docs/e.txt", Sized("0")) +
               Response("/docs/sub/", kFolder))});
  B.CurrentFolder = "/docs";
  B.FTPListDirectory("", 0, false, false, false);
  EXPECT_EQ(Entries(B), (std::vector<std::string>{"a.txt=-1", "b.txt=-1", "c.txt=-1", "d.txt=7", "e.txt=0", "sub/"}));
}

TEST_F(WebDavScripted, TheFreeSpaceIsWhatTheServerReports) {
  Start({Multi(Response("/docs/", kFolder + "<D:quota-available-bytes>123456789012</D:quota-available-bytes>"))});
  EXPECT_EQ(B.GetFreeSpace(), -1);
  B.FTPChangeDir("/docs");
  EXPECT_EQ(B.GetFreeSpace(), 123456789012LL);
}

// The traverser keeps a reported free space in step with the run's copies;
// one that was never reported stays unknown, and a full side stays full.
TEST_F(WebDavScripted, TheTraverserKeepsTheReportedFreeSpaceInStepWithCopies) {
  Start({Multi(Response("/docs/", kFolder + "<D:quota-available-bytes>5000</D:quota-available-bytes>"))});
  tNxFTPFolderTraverse T(4, nullptr);
  ASSERT_NE(dynamic_cast<TdmCISWebDAV*>(T.BackEnd.get()), nullptr);
  TFTPSettings S = SettingsFor(std::stoi(Server->Port()), 0);
  S.Protocol = 4;
  bool Utc = false;
  T.BackEnd->FTPSetParameters("http://", "127.0.0.1", "u", "p", "", 5000, S, false, Utc);
  T.BackEnd->FTPConnect(5000, true, false);
  T.AdjustRemoteFreeSpace(-100);
  EXPECT_EQ(T.GetRemoteFreeSpace(), -1) << "not reported: still unknown";
  T.BackEnd->FTPChangeDir("/docs");
  EXPECT_EQ(T.GetRemoteFreeSpace(), 5000);
  T.AdjustRemoteFreeSpace(0 - 1200);  // a new file of 1200 bytes
  EXPECT_EQ(T.GetRemoteFreeSpace(), 3800);
  T.AdjustRemoteFreeSpace(500 - 300);  // a file of 500 bytes replaced by 300
  EXPECT_EQ(T.GetRemoteFreeSpace(), 4000);
  T.AdjustRemoteFreeSpace(-9000);
  EXPECT_EQ(T.GetRemoteFreeSpace(), 0) << "a side found full stays full";
  T.BackEnd->KnownFreeSpace = INT64_MAX - 1;
  T.AdjustRemoteFreeSpace(5);
  EXPECT_EQ(T.GetRemoteFreeSpace(), INT64_MAX);
}

TEST_F(WebDavScripted, ATrailingSlashMarksAFolderUntilTheServerMarksCollections) {
  // Neither resourcetype nor iscollection anywhere: the "/" decides.
  const std::string Bare = "<D:getcontentlength>0</D:getcontentlength>";
  Start({Multi(Response("/docs/", Bare) + Response("/docs/sub/", Bare)),
         Multi(Response("/docs/", Bare) + Response("/docs/real/", kFolder) + Response("/docs/sub2/", Bare))});
  B.CurrentFolder = "/docs";
  B.FTPListDirectory("*", 0, false, false, false);
  EXPECT_EQ(Entries(B), (std::vector<std::string>{"sub/"}));
  B.FTPListDirectory("*", 0, false, false, false);
  EXPECT_EQ(Entries(B), (std::vector<std::string>{"real/", "sub2=0"}));
}

TEST_F(WebDavScripted, AMaskWithoutWildcardsAsksForTheOneResource) {
  Start({Multi(Response("/docs/a.txt", File(5)))});
  B.CurrentFolder = "/docs";
  B.FTPListDirectory("a.txt", 0, false, false, false);
  EXPECT_EQ(RequestLine(Head(0)), "PROPFIND /docs/a.txt HTTP/1.1");
  EXPECT_EQ(Line(Head(0), "Depth"), "0");
  EXPECT_EQ(Entries(B), (std::vector<std::string>{"a.txt=5"}));
}

// A size query asks for the one resource (Depth 0), never for the whole
// folder, and leaves the folder's listing as it was; a missing resource is
// -1, not an error.
TEST_F(WebDavScripted, SizeQueriesAskForTheOneResource) {
  Start({Multi(Response("/docs/", kFolder) + Response("/docs/a.txt", File(5)) + Response("/docs/sub/", kFolder)),
         Multi(Response("/docs/a.txt", File(5))), Multi(Response("/docs/sub/", kFolder)),
         Reply("404 Not Found", "")});
  B.CurrentFolder = "/docs";
  B.FTPListDirectory("", 0, false, false, false);
  ASSERT_TRUE(B.CanGetFileInfo());
  struct Case {
    std::string Name, Request;
    int64_t Size;
    bool Folder;
  };
  const std::vector<Case> Cases = {{"a.txt", "PROPFIND /docs/a.txt HTTP/1.1", 5, false},
                                   {"/docs/sub", "PROPFIND /docs/sub HTTP/1.1", 0, true},
                                   {"missing.txt", "PROPFIND /docs/missing.txt HTTP/1.1", -1, false}};
  for (size_t I = 0; I < Cases.size(); ++I) {
    const Case& C = Cases[I];
    SCOPED_TRACE(C.Name);
    TDateTime Time = 0;
    bool Folder = true;
    EXPECT_EQ(B.GetFileInfo(C.Name, Time, Folder), C.Size);
    EXPECT_EQ(Folder, C.Folder);
    EXPECT_EQ(RequestLine(Head(I + 1)), C.Request);
    EXPECT_EQ(Line(Head(I + 1), "Depth"), "0");
    if (C.Size > 0) {
      EXPECT_NEAR(Time, 40183 + (9 * 3600 + 4 * 60 + 5) / 86400.0, 1e-6);
    }
  }
  EXPECT_EQ(Entries(B), (std::vector<std::string>{"a.txt=5", "sub/"}));
  EXPECT_EQ(B.CurrentFolder, "/docs");
}

TEST_F(WebDavScripted, HrefsThatLeadOutOfTheFolderAreLeftOut) {
  Start({Multi(Response("/docs/", kFolder) + Response("/docs/../etc/passwd", File(1)) +
               Response("/other/x.txt", File(1)) + Response("/docs/a%2Fb.txt", File(1)) +
               Response("/docs/%2E%2E/", kFolder) + Response("/docs/nul%00.txt", File(1)) +
               Response("/docs/ok.txt", File(2)))});
  B.CurrentFolder = "/docs";
  B.FTPListDirectory("", 0, false, false, false);
  EXPECT_EQ(Entries(B), (std::vector<std::string>{"ok.txt=2"}));
}

TEST_F(WebDavScripted, FolderCreationTakesAnExistingFolderAndReportsRefusals) {
  Start({Reply("405 Method Not Allowed", ""), Reply("403 Forbidden", ""), Reply("403 Forbidden", "")});
  B.CreateDir("/docs/new");
  EXPECT_EQ(RequestLine(Head(0)), "MKCOL /docs/new/ HTTP/1.1");
  try {
    B.CreateDir("/docs/denied");
    FAIL() << "no exception";
  } catch (const ENxFTPError& E) {
    EXPECT_EQ(E.ReplyCode, 403);
    EXPECT_NE(std::string(E.what()).find("HTTP ERROR 403"), std::string::npos) << E.what();
  }
  try {
    B.DeleteFile("/docs/a.txt");
    FAIL() << "no exception";
  } catch (const ENxFTPError& E) {
    EXPECT_EQ(E.ReplyCode, 403);
  }
  EXPECT_EQ(RequestLine(Head(2)), "DELETE /docs/a.txt HTTP/1.1");
}

// A folder is known missing when a whole listing of its parent (from a
// server that marks its collections) or the parent's own creation shows no
// folder of that name in any case; whatever else happened to the parent
// leaves it to the server.
TEST_F(WebDavScripted, FoldersMissingFromTheParentsListingAreKnownMissing) {
  const std::string Listing = Response("/docs/", kFolder) + Response("/docs/a.txt", File(5)) +
                              Response("/docs/Sub/", kFolder);
  Start({Multi(Listing), Reply("201 Created", ""), Reply("405 Method Not Allowed", ""), Reply("201 Created", ""),
         Reply("204 No Content", ""), Multi(Listing)});
  B.CurrentFolder = "/docs";
  EXPECT_FALSE(B.FolderKnownMissing("/docs/new")) << "nothing listed yet";
  B.FTPListDirectory("", 0, false, false, false);
  B.CreateDir("/docs/made");     // 201: made empty
  B.CreateDir("/docs/Sub/was");  // 405: there already
  B.RenameFile("/docs/a.txt", "/docs/renamed");
  B.FTPListDirectory("*.txt", 0, false, false, false);  // a masked listing tells nothing
  struct Case {
    std::string Folder;
    bool Missing;
  };
  const std::vector<Case> Cases = {{"/docs/new", true},        {"new", true},
                                   {"/docs/new/", true},       {"/docs/a.txt", true},
                                   {"/docs/Sub", false},       {"/docs/sub", false},
                                   {"/docs/made", false},      {"/docs/made/deeper", true},
                                   {"/docs/Sub/was/x", false}, {"/docs/Sub/x", false},
                                   {"/docs/renamed", false},   {"/other/x", false},
                                   {"/docs", false},           {"/", false}};
  for (const Case& C : Cases) EXPECT_EQ(B.FolderKnownMissing(C.Folder), C.Missing) << C.Folder;
  B.ClearProfileCache();
  for (const Case& C : Cases) EXPECT_FALSE(B.FolderKnownMissing(C.Folder)) << C.Folder << ", cache cleared";
}

TEST_F(WebDavScripted, ListingsWithoutCollectionMarksTellNoFolderMissing) {
  const std::string Bare = "<D:getcontentlength>0</D:getcontentlength>";
  Start({Multi(Response("/docs/", Bare) + Response("/docs/sub", Bare))});
  B.CurrentFolder = "/docs";
  B.FTPListDirectory("", 0, false, false, false);
  EXPECT_FALSE(B.FolderKnownMissing("/docs/sub"));
  EXPECT_FALSE(B.FolderKnownMissing("/docs/new"));
}

// The traverser makes the levels the listing shows missing with MKCOL
// alone and asks about a level it cannot tell: one below a folder nobody
// listed, or one the listing shows.
TEST_F(WebDavScripted, TheTraverserMakesKnownMissingFoldersWithoutAskingFirst) {
  Start({Multi(Response("/docs/", kFolder)), Multi(Response("/docs/", kFolder) + Response("/docs/old/", kFolder)),
         Reply("404 Not Found", ""), Reply("201 Created", ""), Reply("201 Created", ""),
         Multi(Response("/docs/old/", kFolder))});
  tNxFTPFolderTraverse T(4, nullptr);
  TFTPSettings S = SettingsFor(std::stoi(Server->Port()), 0);
  S.Protocol = 4;
  bool Utc = false;
  T.BackEnd->FTPSetParameters("http://", "127.0.0.1", "u", "p", "", 5000, S, false, Utc);
  T.BackEnd->FTPConnect(5000, true, false);
  T.ChangeFolders = true;  // as a connection to a path sets it
  T.BackEnd->FTPChangeDir("/docs");
  T.BackEnd->FTPListDirectory("", 0, false, false, false);
  ASSERT_TRUE(T.MakeSureFolderExists(u"/docs/new/deeper", 0, false, true));
  ASSERT_TRUE(T.MakeSureFolderExists(u"/docs/old", 0, false, true));
  const std::vector<std::string> Sent = {"PROPFIND /docs/new/deeper/ HTTP/1.1", "MKCOL /docs/new/ HTTP/1.1",
                                         "MKCOL /docs/new/deeper/ HTTP/1.1", "PROPFIND /docs/old/ HTTP/1.1", ""};
  for (size_t I = 0; I < Sent.size(); ++I) EXPECT_EQ(RequestLine(Head(I + 2)), Sent[I]) << I;
}

TEST_F(WebDavScripted, RenamesSendOneMoveOrTwoAndFallBackToServerRelativeDestinations) {
  Start({Reply("201 Created", ""), Reply("201 Created", ""), Reply("201 Created", ""),
         Reply("400 Bad Request", ""), Reply("201 Created", ""), Reply("201 Created", "")});
  B.RenameFile("/docs/a.txt", "/docs/b.txt");
  EXPECT_EQ(RequestLine(Head(0)), "MOVE /docs/a.txt HTTP/1.1");
  EXPECT_EQ(Line(Head(0), "Destination"), Origin() + "/docs/b.txt");
  EXPECT_EQ(Line(Head(0), "Depth"), "<none>");
  // Folder and name change: the name first, then the folder.
  B.RenameFile("/docs/b.txt", "/other/c.txt");
  EXPECT_EQ(Line(Head(1), "Destination"), Origin() + "/docs/c.txt");
  EXPECT_EQ(RequestLine(Head(2)), "MOVE /docs/c.txt HTTP/1.1");
  EXPECT_EQ(Line(Head(2), "Destination"), Origin() + "/other/c.txt");
  // A refused full destination is sent again as a path.
  B.RenameFile("/other/c.txt", "/other/d.txt");
  EXPECT_EQ(Line(Head(3), "Destination"), Origin() + "/other/d.txt");
  EXPECT_EQ(Line(Head(4), "Destination"), "/other/d.txt");
  EXPECT_TRUE(B.RelativeDestination);
  B.RenameFile("/other/d.txt", "/other/e.txt");
  EXPECT_EQ(Line(Head(5), "Destination"), "/other/e.txt");
}

TEST_F(WebDavScripted, FileTimesArePatchedOnceTheServerShowsItsTimeProperty) {
  Start({Multi(Response("/docs/", kFolder) +
               Response("/docs/a.txt", "<D:getcontentlength>1</D:getcontentlength><Z:Win32LastModifiedTime xmlns:Z=\"urn:schemas-microsoft-com:\">"
                                                 "2009-01-01T00:00:00Z</Z:Win32LastModifiedTime>")),
         Multi(Response("/docs/a.txt", "<Z:Win32LastModifiedTime xmlns:Z=\"urn:schemas-microsoft-com:\"/>"))});
  EXPECT_EQ(B.CanSetTimestamp(), cstNot);
  B.CurrentFolder = "/docs";
  B.FTPListDirectory("", 0, false, false, false);
  EXPECT_EQ(B.CanSetTimestamp(), cstDefinitely);
  // 2010-01-05 09:04:05 UTC as a file time.
  EXPECT_TRUE(B.SetTimestamp("/docs/a.txt", 129071558450000000LL, 0));
  EXPECT_EQ(RequestLine(Head(1)), "PROPPATCH /docs/a.txt HTTP/1.1");
  EXPECT_EQ(Body(1),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propertyupdate xmlns:D=\"DAV:\" "
            "xmlns:Z=\"urn:schemas-microsoft-com:\"><D:set><D:prop><Z:Win32LastModifiedTime>2010-01-05T09-04-05Z"
            "</Z:Win32LastModifiedTime></D:prop></D:set></D:propertyupdate>");
}

TEST_F(WebDavScripted, ARefusedTimePatchIsAFailureNotASuccess) {
  ServerKind = 1;
  Start({Reply("207 Multi-Status",
               "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/a.txt</D:href>"
               "<D:propstat><D:prop><D:srt_modifiedtime/></D:prop><D:status>HTTP/1.1 403 Forbidden</D:status>"
               "</D:propstat></D:response></D:multistatus>",
               kXml)});
  EXPECT_EQ(B.CanSetTimestamp(), cstDefinitely);
  EXPECT_FALSE(B.SetTimestamp("/a.txt", 129071558450000000LL, 0));
  EXPECT_NE(Body(0).find("<D:srt_modifiedtime>Tue, 05 Jan 2010 09:04:05 GMT</D:srt_modifiedtime>"),
            std::string::npos)
      << Body(0);
  EXPECT_EQ(B.CanSetTimestamp(), cstNot);
}

// An upload the server accepted with 2xx needs no size query after it (the
// request carried its length); a refused one, and any download, still get
// the traverser's size check.
TEST_F(WebDavScripted, UploadStatusesDecideAndTimeHeadersGoAlong) {
  ServerKind = 2;
  Start({Reply("201 Created", ""), Reply("507 Insufficient Storage", ""), Reply("500 Internal Server Error", ""),
         Reply("204 No Content", ""), Reply("200 OK", "hello")});
  TMemoryStream Data;
  Data.Write("hello", 5);
  int64_t Mod = 129071558450000000LL, Creation = 0, ServerTime = 0;
  EXPECT_TRUE(B.CheckSizeAfterTransfer()) << "nothing was uploaded yet";
  B.FTPPut(Data, Mod, Creation, "/docs/a.txt", 5, 0, ServerTime);
  EXPECT_EQ(RequestLine(Head(0)), "PUT /docs/a.txt HTTP/1.1");
  EXPECT_EQ(Line(Head(0), "Last-Modified"), "Tue, 05 Jan 2010 09:04:05 GMT");
  EXPECT_EQ(Line(Head(0), "Content-Length"), "5");
  EXPECT_EQ(Body(0), "hello");
  EXPECT_FALSE(B.CheckSizeAfterTransfer()) << "201 for the whole body";
  EXPECT_TRUE(B.SetTimestamp("/docs/a.txt", Mod, 0)) << "the upload carried the time";
  EXPECT_THROW(B.FTPPut(Data, Mod, Creation, "/docs/b.txt", 5, 0, ServerTime), ENxFTPAllocationExceeded);
  EXPECT_TRUE(B.CheckSizeAfterTransfer()) << "a refused upload confirms nothing";
  // A server error is tried again.
  B.FTPPut(Data, Mod, Creation, "/docs/c.txt", 5, 0, ServerTime);
  EXPECT_EQ(RequestLine(Head(3)), "PUT /docs/c.txt HTTP/1.1");
  EXPECT_FALSE(B.CheckSizeAfterTransfer()) << "204 on the repeated request";
  TMemoryStream Got;
  B.FTPGetToStream("/docs/c.txt", Got, false);
  EXPECT_EQ(Got.DataString(), "hello");
  EXPECT_TRUE(B.CheckSizeAfterTransfer()) << "a download is checked by its size";
}

// The socket transport speaks Basic alone: a side set to NTLM or Digest on
// it is refused before anything is sent, never served with Basic
// credentials; the second transport takes both, and Basic goes on either.
TEST(WebDavLogins, AMethodTheTransportCannotSpeakIsRefusedNotReplacedByBasic) {
  struct Case {
    int32_t Transport, Authentication;
    std::string Refusal;
  };
  for (const Case& C : std::vector<Case>{{1, 2, "NTLM"}, {1, 3, "Digest"}, {3, 2, "NTLM"}, {1, 1, ""}, {1, 0, ""},
                                         {2, 2, ""}, {2, 3, ""}}) {
    SCOPED_TRACE(std::to_string(C.Transport) + "/" + std::to_string(C.Authentication));
    TdmCISWebDAV B(C.Transport);
    TFTPSettings S = SettingsFor(8080, 0);
    S.Protocol = 4;
    S.Authentication = C.Authentication;
    bool Utc = false;
    B.FTPSetParameters("http://", "127.0.0.1", "u", "secret", "", 5000, S, false, Utc);
    if (C.Refusal.empty()) {
      EXPECT_NO_THROW(B.FTPConnect(5000, true, false));
      continue;
    }
    try {
      B.FTPConnect(5000, true, false);
      ADD_FAILURE() << "connected";
    } catch (const ENxFTPError& E) {
      EXPECT_EQ(std::string(E.what()), "WebDAV: " + C.Refusal +
                                           " authentication needs WebDAV library 2 in the side's internet settings; "
                                           "library 1 sends only Basic credentials, so nothing was sent.");
    }
  }
}

TEST(WebDavTexts, DatesAreEnglishWhateverTheLocale) {
  const TDateTime T = 40183 + (9 * 3600 + 4 * 60 + 5) / 86400.0;
  EXPECT_EQ(WebDavDateText(T), "Tue, 05 Jan 2010 09:04:05 GMT");
  EXPECT_EQ(WebDavIsoText(T), "2010-01-05T09-04-05Z");
  EXPECT_EQ(WebDavNormalURL("HTTPS://host:8443/a%20b/"), "http://host/a b");
  EXPECT_EQ(TdmCISWebDAV::RelativeName("http://h/docs/", "http://h/docs/"), "");
  EXPECT_EQ(TdmCISWebDAV::RelativeName("http://h/docs/sub/", "http://h/docs/"), "sub/");
  EXPECT_EQ(TdmCISWebDAV::RelativeName("http://h/x/other/sub/", "http://h/docs/"), "sub/");
}

class WebDavApache : public RemoteTest {};

TEST_F(WebDavApache, AFailedDownloadLeavesNoLocalFile) {
  testsupport::ScopedTempDir ServerDir;
  ApacheDav Dav(ServerDir.Path());
  ASSERT_TRUE(Dav.Ok());
  testsupport::WriteFile(Dav.Root() + "/there.txt", "content");
  Dav.HandOver();
  TdmCISWebDAV B(1);
  TFTPSettings S = SettingsFor(Dav.Port(), 0);
  S.Protocol = 4;
  bool Utc = false;
  B.FTPSetParameters("http://", "127.0.0.1", kUser, kPassword, "", 5000, S, false, Utc);
  B.FTPConnect(5000, true, false);
  const std::string Local = Dir.Sub("got.txt");
  try {
    B.FTPGet("/missing.txt", Utf8ToWide(Local), false);
    FAIL() << "no exception";
  } catch (const ENxFTPError& E) {
    EXPECT_EQ(E.ReplyCode, 404);
  }
  EXPECT_NE(::access(Local.c_str(), F_OK), 0) << "no file";
  TMemoryStream Kept;
  Kept.Write("kept", 4);
  EXPECT_THROW(B.FTPGetToStream("/missing.txt", Kept, false), ENxFTPError);
  EXPECT_EQ(Kept.DataString(), "kept");
  B.FTPGet("/there.txt", Utf8ToWide(Local), false);
  EXPECT_EQ(testsupport::ReadFile(Local), "content");
  // A folder that exists only as a file is not a folder.
  EXPECT_THROW(B.FTPChangeDir("/there.txt"), ENxFTPError);
  EXPECT_THROW(B.FTPChangeDir("/nowhere"), ENxFTPError);
}

// A cancel comes from another thread (the back-end's abort, then a short
// time-out) while the copier's thread may be putting a fresh client in
// place after a failed request: it always meets a whole client, never a
// missing one or one being destroyed. The overlap is made certain, not
// hoped for: the recoveries begin only once the cancelling thread has run,
// each recovery waits a millisecond before it builds the fresh client (so
// even on one core the cancelling thread gets the processor inside it),
// and both go on until kMet recoveries have each had a whole cancel run
// inside them.
TEST(WebDavClientSwap, ACancelFromAnotherThreadMeetsAWholeClientWhileARecoveryReplacesIt) {
  constexpr int64_t kMet = 300;
  TdmCISWebDAV B{1};
  B.RetryWaitMs = 1;
  std::atomic<bool> Done{false};
  // Odd while a recovery runs; two steps per recovery, so each recovery
  // has a number of its own.
  std::atomic<int64_t> Phase{0};
  std::atomic<int64_t> Cancels{0};
  std::atomic<int64_t> Met{0};  // recoveries with a whole cancel inside
  std::thread Canceller([&] {
    int64_t LastMet = -1;
    while (!Done.load()) {
      const int64_t Before = Phase.load();
      B.FTPAbort();
      B.SetTimeout(1000);
      ++Cancels;
      if ((Before & 1) != 0 && Phase.load() == Before && Before != LastMet) {
        LastMet = Before;
        ++Met;
      }
    }
  });
  const bool Started = testsupport::WaitUntil([&] { return Cancels.load() > 0; }, std::chrono::minutes(2));
  int64_t Recoveries = 0;
  const auto Ceiling = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (Started && Met.load() < kMet && std::chrono::steady_clock::now() < Ceiling) {
    ++Phase;
    B.FTPRecover();
    ++Phase;
    ++Recoveries;
  }
  Done = true;
  Canceller.join();
  ASSERT_TRUE(Started) << "the cancelling thread never ran";
  EXPECT_GE(Met.load(), kMet) << Recoveries << " recoveries, " << Cancels.load() << " cancels";
  EXPECT_GE(Cancels.load(), Met.load());
  std::printf("%lld of %lld recoveries were each met by a whole cancel inside them (%lld cancels in all)\n",
              static_cast<long long>(Met.load()), static_cast<long long>(Recoveries),
              static_cast<long long>(Cancels.load()));
}

}  // namespace
