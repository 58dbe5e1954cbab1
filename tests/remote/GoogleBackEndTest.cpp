// The document-service back-end against the scripted loopback fake
// (tests/servers/doc_service_fake.py over HTTPS with the test CA): log-in
// and retries, uploads in chunks, listings with parent links and
// duplicates, and renames and moves, checked in the fake's request log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxGlobal.h"
#include "remote/backends/SyncFTP_GoogleDM.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/remote/DocServiceFake.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using namespace ftptest;

using doctest::DocFake;
using doctest::kAccount;
using doctest::kSecret;

// Drives the back-end through log-in, listing, upload, download and rename, and judges it by the
// requests the fake received as much as by the results. The fixture points the back-end's host
// settings at the fake, and Make builds a back-end with its owner and logs it in. A test plants
// items with Add, scripts failures and page sizes with Control, and reads requests with TakeLog.
// TakeLog also empties the log, so a test calls it just before the step whose requests it wants to
// count. Items planted on the fake become known to the back-end when it lists.
size_t Count(const std::string& Text, const std::string& Part) {
  size_t N = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++N;
  return N;
}

// A stream of zeros of any size, read lazily.
class ZeroStream : public TStream {
 public:
  explicit ZeroStream(int64_t Size) : size_(Size) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    // Near the end only the rest is given: with 100 bytes left, a request for 1,048,576 yields
    // 100. At or past the end the result is 0, not a negative count.
    const int64_t N = std::max<int64_t>(0, std::min(Count, size_ - pos_));
    std::memset(Buffer, 0, static_cast<size_t>(N));
    pos_ += N;
    return N;
  }
  // Nothing can be written and SetSize does nothing, so the length stays the one given to the
  // constructor.
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // The position is not clamped; one set past the end is handled by Read, which then returns 0.
    pos_ = Origin == soBeginning ? Offset : Origin == soCurrent ? pos_ + Offset : size_ + Offset;
    return pos_;
  }
  int64_t GetSize() override { return size_; }
  void SetSize(int64_t) override {}

 private:
  int64_t size_;
  int64_t pos_ = 0;
};

// Holds one back-end at a time together with what it points to. B refers to Owner, and Owner to a
// profile, so the members are declared in the order Profile, Owner, B and are destroyed the other
// way round.
class GoogleBackEnd : public RemoteTest {
 protected:
  void SetUp() override {
    // The base class opens the settings store that SetMain writes to, so it has to run first.
    RemoteTest::SetUp();
    ::setenv("SSL_CERT_FILE", nettest::Certs().CaFile.c_str(), 1);
    Fake = std::make_unique<DocFake>(Dir.Path());
    ASSERT_TRUE(Fake->Ok());
    SetMain("GoogleDocsHost", Fake->Host());
    SetMain("GoogleLoginHost", Fake->Host());
    // The host names take effect through this reload, so both must be stored before it.
    ReloadGoogleDocsSettings();
    RegisterGoogleBackEnd();
  }
  void TearDown() override {
    // A test that stops early at a failed assertion would otherwise leave the flag set for the
    // next one.
    ThreadLogContext.IsMainThread = false;
    // The back-end goes while its owner and the server it talks to still exist.
    B.reset();
    Fake.reset();
    RemoteTest::TearDown();
  }
  // A back-end of Profile with the parameters taken; logged in when Login.
  void Make(const std::string& Password = kSecret, bool Login = true) {
    // The former back-end is destroyed here, before its Owner is replaced in the next line, so it
    // is not left with a pointer to a deleted object.
    B = std::make_unique<TdmGoogle>();
    Owner = std::make_unique<tNxFTPFolderTraverse>(8, &Profile);
    B->Owner = Owner.get();
    // This step does not show in Waits: the log-in test still finds 100, 200 and 300 there.
    B->RetryStepMs = 1;
    bool Utc = false;
    TFTPSettings S;
    S.Protocol = 8;
    B->FTPSetParameters("gdocs", "", kAccount, Password, "", 10000, S, false, Utc);
    if (Login) B->FTPConnect(10000, true, false);
  }
  // Returns the id the path has after the upload. Comparing it with an earlier id tells whether an
  // item was replaced in place or a new one was made.
  std::string Upload(const std::string& Remote, const std::string& Data) {
    TMemoryStream S;
    S.Write(Data.data(), static_cast<int64_t>(Data.size()));
    // Writing left the position at the end of the data; the upload has to begin at the first byte.
    S.SetPosition(0);
    TDateTime Updated = 0;
    B->PutFromStream(S, static_cast<int64_t>(Data.size()), Remote, Updated);
    return B->ResolveResourceId(Remote, true, true);
  }
  std::string Download(const std::string& Remote) {
    TMemoryStream S;
    B->FTPGetToStream(Remote, S, false);
    return S.DataString();
  }
  // One text for each entry, such as "A/two.txt=1" for a file of one byte; folders carry a slash
  // before the equals sign, and native documents show the size -1.
  std::vector<std::string> Names() {
    std::vector<std::string> Out;
    for (const TIdFTPListItem& I : B->DirectoryListing()->Items)
      Out.push_back(I.FileName + (I.ItemType == ditDirectory ? "/" : "") + "=" + std::to_string(I.Size));
    return Out;
  }
  static bool Has(const std::vector<std::string>& V, const std::string& S) {
    return std::find(V.begin(), V.end(), S) != V.end();
  }

  // Initialised with the fixture object, hence before SetUp changes the variable, and destroyed
  // after the other members declared here.
  SavedEnvironment Env{{"SSL_CERT_FILE"}};
  std::unique_ptr<DocFake> Fake;
  TestRunProfile Profile;
  std::unique_ptr<tNxFTPFolderTraverse> Owner;
  std::unique_ptr<TdmGoogle> B;
};

TEST(GoogleRules, VersionConversionAndReplaceInPlace) {
  // The blank and the opening bracket together become one underscore, the hyphen becomes another,
  // and the closing bracket is dropped.
  EXPECT_EQ(GoogleSourceVersion("5.1 (build-7)"), "5.1_build_7");
  struct Case {
    const char* Ext;
    const char* Id;
    bool Convert, Want;
  };
  // The part of the id before the colon is the kind of the stored item. It must be the kind an
  // upload with this ending would produce: ".doc" gives a document when converted, so a plain file
  // under that name cannot be replaced in place.
  for (const Case& C : std::vector<Case>{{".pdf", "pdf:1", false, true},
                                         {".pdf", "document:1", false, false},
                                         {".bin", "file:1", false, true},
                                         {".doc", "document:1", true, true},
                                         {".doc", "file:1", true, false},
                                         {".xls", "spreadsheet:1", true, true},
                                         {".ppt", "document:1", true, false}}) {
    SCOPED_TRACE(std::string(C.Ext) + " " + C.Id);
    EXPECT_EQ(GoogleCanReplaceInPlace(C.Ext, C.Id, C.Convert), C.Want);
  }
  // Both the size and the list of endings decide: ".doc" is listed but too large at 3,000,000
  // bytes, while ".bin" is small enough but not listed.
  EXPECT_FALSE(GoogleConverts(".doc", 3000000, ".xls,.doc,.ppt"));
  EXPECT_TRUE(GoogleConverts(".doc", 1000000, ".xls,.doc,.ppt"));
  EXPECT_FALSE(GoogleConverts(".bin", 10, ".xls,.doc,.ppt"));
}

TEST_F(GoogleBackEnd, LogInRetriesAndRefusals) {
  // The log-in request carries the version text, so it must be set before Make logs in.
  SetLogVersionText("5.1 (build-7)");
  // 503 three times: waits of 100, 200 and 300 ms, then the token.
  Fake->Control("fail", R"({"method":"POST","path":"/accounts/ClientLogin","status":503,"count":3})");
  Make();
  EXPECT_EQ(B->Waits, (std::vector<int32_t>{100, 200, 300}));
  std::string Log = Fake->TakeLog();
  // Three refused requests and the one that succeeds, with a wait after each refusal.
  EXPECT_EQ(Count(Log, "/accounts/ClientLogin"), 4u) << Log;
  EXPECT_NE(Log.find("CorvelleSoftware-CorvelleSynchronizer-5.1_build_7"), std::string::npos) << Log;

  // A listing refused with 404 is not retried; 503 at most 11 tries.
  B->Waits.clear();
  Fake->Control("fail", R"({"method":"GET","path":"/feeds/default/private/full","status":404,"count":1})");
  EXPECT_THROW(B->FTPListDirectory("", 0, true, true, false), ENxFTPError);
  EXPECT_TRUE(B->Waits.empty());
  EXPECT_EQ(Count(Fake->TakeLog(), "\"GET\""), 1u);
  Fake->Control("fail", R"({"method":"GET","path":"/feeds/default/private/full","status":503,"count":50})");
  try {
    B->FTPListDirectory("", 0, true, true, false);
    ADD_FAILURE() << "no failure";
  } catch (const ENxFTPError& E) {
    EXPECT_STREQ(E.what(), "Could not get listing from Google (503)");
  }
  // The script holds 50 failures, more than the back-end tries, so the limit of 11 ends the loop
  // and not a success.
  EXPECT_EQ(Count(Fake->TakeLog(), "\"GET\""), 11u);
  EXPECT_EQ(B->Waits.size(), 10u);
  // Eleven tries have ten waits between them, each 100 ms longer than the one before, which makes
  // the last 1000.
  EXPECT_EQ(B->Waits.back(), 1000);

  // A refused log-in: one request, the reply in the message, no password.
  TestRunProfile Other;
  B = std::make_unique<TdmGoogle>();
  Owner = std::make_unique<tNxFTPFolderTraverse>(8, &Other);
  B->Owner = Owner.get();
  bool Utc = false;
  B->FTPSetParameters("gdocs", "", kAccount, "wrong-pass", "", 10000, TFTPSettings(), false, Utc);
  try {
    B->FTPConnect(10000, true, false);
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& E) {
    const std::string M = E.what();
    EXPECT_NE(M.find("Google Authentication Error (403): Error=BadAuthentication"), std::string::npos) << M;
    // The message is shown to users and may be logged, so the password must not be part of it.
    EXPECT_EQ(M.find("wrong-pass"), std::string::npos);
  }
  EXPECT_EQ(Count(Fake->TakeLog(), "/accounts/ClientLogin"), 1u);
  // No token in the reply; a demanded captcha (the prompt answers none).
  for (const auto& [Mode, Want] : std::vector<std::pair<std::string, std::string>>{
           {"noauth", "Google Authentication Problem"}, {"captcha", "aptcha"}}) {
    Fake->Control("set", "{\"login_mode\":\"" + Mode + "\"}");
    try {
      // The right password is set again for each mode, so that the failure comes from the scripted
      // reply and not from the earlier wrong password.
      B->FTPSetParameters("gdocs", "", kAccount, kSecret, "", 10000, TFTPSettings(), false, Utc);
      B->FTPConnect(10000, true, false);
      ADD_FAILURE() << Mode;
    } catch (const std::exception& E) {
      // The captcha text is searched without its first letter, so it matches in upper and lower
      // case.
      EXPECT_NE(std::string(E.what()).find(Want), std::string::npos) << E.what();
    }
  }
}

TEST_F(GoogleBackEnd, UploadsInChunksWithRangesAndLimits) {
  Make();
  // Drops the log-in requests, which are not part of the counts below.
  Fake->TakeLog();
  // An empty file is one chunk without a range.
  Upload("/empty.txt", "");
  std::string Log = Fake->TakeLog();
  EXPECT_EQ(Count(Log, "/upload/session/"), 1u) << Log;
  EXPECT_EQ(Count(Log, "Content-Range"), 0u) << Log;
  // 1,048,577 bytes: two chunks, the second of one byte.
  const std::string Data(1048577, 'd');
  const std::string Id = Upload("/big.bin", Data);
  Log = Fake->TakeLog();
  // Both ends of a range are inclusive: the first chunk of 1,048,576 bytes ends at 1048575, and
  // the second begins and ends at 1048576.
  EXPECT_NE(Log.find("\"Content-Range\": \"bytes 0-1048575/1048577\""), std::string::npos) << Log;
  EXPECT_NE(Log.find("\"Content-Range\": \"bytes 1048576-1048576/1048577\""), std::string::npos) << Log;
  // Compared as a boolean, so that a mismatch does not print two texts of a megabyte each.
  EXPECT_EQ(Download("/big.bin") == Data, true);

  // 10 GiB is accepted (the fake then refuses the first chunk); one byte
  // more is refused before any request.
  Fake->Control("fail", R"({"method":"PUT","path":"/upload/session/","status":410,"count":1})");
  // Zeros made on demand let the test offer 10 GiB without holding them in memory.
  ZeroStream Largest(kGoogleMaxUpload);
  TDateTime Updated = 0;
  try {
    B->PutFromStream(Largest, kGoogleMaxUpload, "/huge.bin", Updated);
    ADD_FAILURE() << "the scripted refusal did not arrive";
  } catch (const ENxFTPError& E) {
    EXPECT_NE(std::string(E.what()).find("(410)"), std::string::npos) << E.what();
  }
  // The full size, 10 times 1024 to the third power, is announced to the service although the
  // first chunk fails.
  EXPECT_NE(Fake->TakeLog().find("\"X-Upload-Content-Length\": \"10737418240\""), std::string::npos);
  ZeroStream TooLarge(kGoogleMaxUpload + 1);
  try {
    B->PutFromStream(TooLarge, kGoogleMaxUpload + 1, "/huge.bin", Updated);
    ADD_FAILURE() << "accepted";
  } catch (const ENxFTPError& E) {
    EXPECT_STREQ(E.what(), "Files must be no larger than 10 GB for Google");
  }
  // An empty array means that not even an upload session was asked for.
  EXPECT_EQ(Fake->TakeLog(), "[]");

  // A 3 MB ".doc" is not converted; a 1 MB one is.
  Upload("/large.doc", std::string(3000000, 'w'));
  EXPECT_NE(Fake->TakeLog().find("create-session/default/private/full?convert=false"), std::string::npos);
  Upload("/small.doc", std::string(1000000, 'w'));
  Log = Fake->TakeLog();
  EXPECT_EQ(Log.find("convert=false"), std::string::npos) << Log;

  // The same kind of item is replaced in place: same id, its edit link.
  EXPECT_EQ(Upload("/big.bin", "new content"), Id);
  Log = Fake->TakeLog();
  // The id begins with a kind of four letters, and the colon after it is percent-encoded in the
  // address.
  EXPECT_NE(Log.find("create-session/default/private/full/" + Id.substr(0, 4) + "%3A"), std::string::npos) << Log;
  EXPECT_EQ(Download("/big.bin"), "new content");

  // A chunk dropped mid-upload fails the file; the old content stays.
  Fake->Control("set", R"({"drop_chunk":2})");
  // Data takes two chunks, so the first has already arrived when the second is dropped.
  EXPECT_THROW(Upload("/big.bin", Data), ENxFTPError);
  Fake->Control("set", R"({"drop_chunk":0})");
  EXPECT_EQ(Download("/big.bin"), "new content");
  // The path must still lead to the old item in the back-end's cache too, not only on the service.
  EXPECT_EQ(B->ResolveResourceId("/big.bin", true, true), Id);
}

TEST_F(GoogleBackEnd, AnItemOfAnotherKindIsReplacedOnlyAfterTheNewOneIsComplete) {
  Make();
  // A stored file under a PDF name: not the kind a PDF replaces in place.
  const std::string Old = Fake->Add("file", "report.pdf");
  // Fills the cache, so that the upload knows which item already has this name.
  B->FTPListDirectory("", 0, true, true, false);
  ASSERT_EQ(B->ResolveResourceId("/report.pdf", true, true), Old);
  Fake->TakeLog();
  const std::string New = Upload("/report.pdf", "%PDF-1.4");
  EXPECT_NE(New, Old);
  const std::string Log = Fake->TakeLog();
  const size_t Session = Log.find("create-session");
  const size_t Delete = Log.find("\"DELETE\"");
  // Needed before the comparison below: a missing DELETE would give the largest position and pass
  // it. A missing session fails there by itself.
  ASSERT_NE(Delete, std::string::npos) << Log;
  EXPECT_LT(Session, Delete) << Log;
  EXPECT_EQ(Fake->Control("items").find(Old), std::string::npos);
  EXPECT_EQ(Download("/report.pdf"), "%PDF-1.4");
}

TEST_F(GoogleBackEnd, ListsWithParentLinksKindsCyclesAndDuplicates) {
  const std::string A = Fake->Add("folder", "A");
  const std::string Bf = Fake->Add("folder", "B");
  // One file with two parents must appear under both paths with the same id.
  Fake->Add("file", "two.txt", {A, Bf}, "2");
  Fake->Add("document", "Budget");
  Fake->Add("drawing", "Plan");
  Fake->Add("file", "notes.txt", {}, "abc");
  const std::string C = Fake->Add("folder", "C");
  const std::string D = Fake->Add("folder", "D", {C});
  // C was made without a parent and D inside C; now C lies inside D as well, and neither can be
  // traced up to the root. Following the parent links has to stop all the same.
  Fake->Control("parents", "{\"id\":\"" + C + "\",\"parents\":[\"" + D + "\"]}");
  Fake->Add("file", "x.txt", {C}, "x");
  Fake->Add("file", "..", {}, "evil");
  Fake->Add("file", ".", {}, "dot");
  Fake->Add("file", "up/../x.txt", {}, "slashed");
  Fake->Add("file", "dup.txt", {A}, "one");
  Fake->Add("file", "dup.txt", {A}, "two");
  // The fourteen items planted above need five pages of three, so the listing has to follow the
  // links from page to page.
  Fake->Control("set", R"({"page_size":3})");
  Make();
  // The question about duplicates depends on an attended profile as well as on the main thread;
  // the answer is no, so both files stay.
  Profile.Unattended = false;
  AnswerQuestions(false);
  ThreadLogContext.IsMainThread = true;  // the question is put only there
  B->FTPChangeDir("/");
  B->FTPListDirectory("", 0, true, true, false);
  const std::vector<std::string> N = Names();
  EXPECT_GT(B->ListedPages, 3);
  EXPECT_TRUE(Has(N, "A/two.txt=1") && Has(N, "B/two.txt=1")) << testing::PrintToString(N);
  EXPECT_TRUE(Has(N, "Budget.doc=-1") && Has(N, "Plan.png=-1") && Has(N, "notes.txt=3")) << testing::PrintToString(N);
  EXPECT_TRUE(Has(N, "x.txt=1")) << "a parent cycle ends: " << testing::PrintToString(N);
  // Titles that are no plain names are left out.
  for (const std::string& Entry : N)
    EXPECT_TRUE(Entry.find("..") == std::string::npos && Entry.rfind(".=", 0) != 0 && Entry.find("up/") != 0)
        << Entry;
  // Two paths, one item: a change made through either path reaches the same file.
  EXPECT_EQ(B->ResolveResourceId("/A/two.txt", true, false), B->ResolveResourceId("/B/two.txt", true, false));
  // The duplicates are asked about once, on the main thread.
  EXPECT_EQ(Questions.size(), 1u);
  // A second listing finds the same two files again but must not repeat the question.
  B->FTPListDirectory("", 0, true, true, false);
  EXPECT_EQ(Questions.size(), 1u);
  // An unknown folder with a filled cache fails at once.
  try {
    B->FTPChangeDir("/nowhere");
    ADD_FAILURE() << "changed";
  } catch (const ENxFTPError& E) {
    EXPECT_STREQ(E.what(), "Folder does not exist: /nowhere");
  }
  // The failed change must leave the current folder as it was.
  EXPECT_EQ(B->FTPCurrentDir(), "/");
  EXPECT_NE(Questions[0].find("dup.txt"), std::string::npos) << Questions[0];
  // Native documents take the configured export format.
  SetMain("GoogleDocsDocumentFormat", ".odt");
  // The back-end in use takes up the new format with its next listing; it need not be made again.
  ReloadGoogleDocsSettings();
  B->FTPListDirectory("", 0, true, true, false);
  EXPECT_TRUE(Has(Names(), "Budget.odt=-1"));
  EXPECT_NE(Download("/Budget.odt").find("[exported as odt]"), std::string::npos);

  // A fresh run with an empty cache lists the folders once and enters A;
  // unattended, nobody is asked; with the clean-up option the older of two
  // files under one name goes.
  TestRunProfile Fresh;
  // The calls still run as on the main thread, so it is this setting that keeps the question away.
  Fresh.Unattended = true;
  Questions.clear();
  B = std::make_unique<TdmGoogle>();
  Owner = std::make_unique<tNxFTPFolderTraverse>(8, &Fresh);
  B->Owner = Owner.get();
  bool Utc = false;
  TFTPSettings CleanUp;
  CleanUp.Flags = 0x4000;
  B->FTPSetParameters("gdocs", "", kAccount, kSecret, "", 10000, CleanUp, false, Utc);
  B->FTPConnect(10000, true, false);
  Fake->TakeLog();
  B->FTPChangeDir("/A");
  // Four folders at three a page; a further request would mean that the folders were listed twice.
  EXPECT_EQ(Count(Fake->TakeLog(), "/-/folder"), 2u) << "two pages of folders";
  B->FTPListDirectory("", 0, true, true, false);
  const std::vector<std::string> InA = Names();
  EXPECT_TRUE(Has(InA, "two.txt=1"));
  // Both files are three bytes long, so the size only shows that one entry is left; the content
  // checked below tells which.
  EXPECT_EQ(std::count(InA.begin(), InA.end(), "dup.txt=3"), 1) << testing::PrintToString(InA);
  const std::string Items = Fake->Control("items");
  // The older file is gone from the service itself and not merely hidden from the listing.
  EXPECT_EQ(Count(Items, "dup.txt"), 1u);
  EXPECT_NE(Items.find("\"content\": \"two\""), std::string::npos) << "the newer stays: " << Items;
  EXPECT_TRUE(Questions.empty());
  ThreadLogContext.IsMainThread = false;
}

TEST_F(GoogleBackEnd, RenamesAndMovesWithTheLeastRequests) {
  const std::string A = Fake->Add("folder", "A");
  const std::string Bf = Fake->Add("folder", "B");
  Fake->Add("file", "x.txt", {A}, "x");
  Fake->Add("file", "r.txt", {}, "r");
  Make();
  B->FTPListDirectory("", 0, true, true, false);
  struct Case {
    const char *From, *To;
    size_t Puts, Posts, Deletes;
  };
  // The rows form a chain, each starting from the path the file was given before. A new title
  // costs a PUT, a link to the new folder a POST and the removal of the old link a DELETE. The
  // root has no link of its own, so moving there needs no POST and moving away from it no DELETE.
  for (const Case& C : std::vector<Case>{{"/A/x.txt", "/A/y.txt", 1, 0, 0},
                                         {"/A/y.txt", "/B/y.txt", 0, 1, 1},
                                         {"/B/y.txt", "/A/z.txt", 1, 1, 1},
                                         {"/A/z.txt", "/z.txt", 0, 0, 1},
                                         {"/r.txt", "/B/r.txt", 0, 1, 0}}) {
    SCOPED_TRACE(std::string(C.From) + " -> " + C.To);
    Fake->TakeLog();
    B->RenameFile(C.From, C.To);
    const std::string Log = Fake->TakeLog();
    EXPECT_EQ(Count(Log, "\"PUT\""), C.Puts) << Log;
    EXPECT_EQ(Count(Log, "\"POST\""), C.Posts) << Log;
    EXPECT_EQ(Count(Log, "\"DELETE\""), C.Deletes) << Log;
    // The new path must resolve straight after the rename, with no new listing in between.
    EXPECT_FALSE(B->ResolveResourceId(C.To, false, false).empty());
  }
  const std::string Items = Fake->Control("items");
  // A file in the root has an empty list of parents.
  EXPECT_NE(Items.find("\"title\": \"z.txt\", \"parents\": []"), std::string::npos) << Items;
  EXPECT_NE(Items.find("\"title\": \"r.txt\", \"parents\": [\"" + Bf + "\"]"), std::string::npos) << Items;
  // Deleted on the service and in the cache.
  B->DeleteFile("/z.txt");
  EXPECT_EQ(Fake->Control("items").find("z.txt"), std::string::npos);
  // The first call also took the path out of the cache, so a second delete finds nothing.
  EXPECT_THROW(B->DeleteFile("/z.txt"), ENxFTPNotFound);
}

TEST_F(GoogleBackEnd, DownloadsFollowTwoRedirectsAndNoThird) {
  Fake->Add("file", "d.txt", {}, "payload");
  Make();
  B->FTPListDirectory("", 0, true, true, false);
  Fake->Control("set", R"({"redirects":2})");
  Fake->TakeLog();
  EXPECT_EQ(Download("/d.txt"), "payload");
  const std::string Log = Fake->TakeLog();
  // The first request and one for each of the two redirects.
  EXPECT_EQ(Count(Log, "\"GET\""), 3u) << Log;
  // The last hop goes to another host: the token stays behind.
  Fake->Control("set", "{\"redirects\":1,\"redirect_host\":\"localhost:" +
                           Fake->Host().substr(Fake->Host().find(':') + 1) + "\"}");
  // The redirect names a different host but keeps the fake's port, so the request still arrives in
  // the same log.
  EXPECT_EQ(Download("/d.txt"), "payload");
  const std::string Hops = Fake->TakeLog();
  const size_t Hop = Hops.find("hop=1");
  ASSERT_NE(Hop, std::string::npos) << Hops;
  // Cuts the redirected request out of the log, from the last opening brace before the match to
  // the first closing brace after it; the whole log does hold the token, in the first request.
  const std::string HopEntry = Hops.substr(Hops.rfind('{', Hop), Hops.find('}', Hop) - Hops.rfind('{', Hop));
  EXPECT_EQ(HopEntry.find("Authorization"), std::string::npos) << HopEntry;
  EXPECT_NE(Hops.find("GoogleLogin auth=docs-token"), std::string::npos) << "the first request carries it";
  Fake->Control("set", R"({"redirect_host":""})");
  Fake->Control("set", R"({"redirects":3})");
  // One redirect more than the back-end follows makes the download fail.
  EXPECT_THROW(Download("/d.txt"), std::exception);

  // A path the cache does not know: the cache's paths go once into a
  // private file beside the run log, and the download fails.
  Profile.LogFileName = Utf8ToWide(Dir.Sub("run.log"));
  try {
    Download("/missing.txt");
    ADD_FAILURE() << "downloaded";
  } catch (const std::exception& E) {
    EXPECT_STREQ(E.what(), "Cannot download this document type: /missing.txt");
  }
  struct stat St {};
  ASSERT_EQ(::stat(Dir.Sub("run.log.gdocslist").c_str(), &St), 0);
  // The mask removes the file type bits; what is left must let the owner read and write and give
  // nobody else access.
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  // The line break belongs to the match: the file has one path to a line.
  EXPECT_NE(Slurp(Dir.Sub("run.log.gdocslist")).find("/d.txt\n"), std::string::npos);
}

}  // namespace
