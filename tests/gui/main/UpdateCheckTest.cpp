// The update check against Python's http.server on loopback serving a
// folder of the test: the answer's lines, the questions, the signature
// check of the download and where the download may land. With
// --save-grabs=FOLDER the update question is saved as UpdateQuestion.png.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <dirent.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/Progress.h"
#include "gui/QtMainThread.h"
#include "gui/main/SyncMain.h"
#include "remote/net/blcksock.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/RecordingPresenter.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/LoopbackPorts.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// The window with the test's signing key and the opener recorded.
class TUpdateMain : public TFSyncMain {
 public:
  std::vector<std::vector<uint8_t>> Keys;
  std::vector<std::string> Opened;
  std::vector<std::vector<uint8_t>> UpdateSigningKeys() override { return Keys; }
  bool OpenUpdateFile(const std::string& File) override {
    Opened.push_back(File);
    return true;
  }
};

// An Ed25519 key pair made for the test.
struct TKey {
  TKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> Ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                     EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(Ctx.get());
    EVP_PKEY_keygen(Ctx.get(), &Key);
    size_t Length = 32;
    Public.resize(32);
    EVP_PKEY_get_raw_public_key(Key, Public.data(), &Length);
  }
  ~TKey() { EVP_PKEY_free(Key); }
  // The signature of the SHA-256 digest of Data.
  std::string Sign(const std::string& Data) const {
    unsigned char Digest[32];
    unsigned int DigestLength = 0;
    EVP_Digest(Data.data(), Data.size(), Digest, &DigestLength, EVP_sha256(), nullptr);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(Ctx.get(), nullptr, nullptr, nullptr, Key);
    std::string Sig(64, '\0');
    size_t Length = Sig.size();
    EVP_DigestSign(Ctx.get(), reinterpret_cast<unsigned char*>(Sig.data()), &Length, Digest, DigestLength);
    return Sig;
  }
  EVP_PKEY* Key = nullptr;
  std::vector<uint8_t> Public;
};

class UpdateCheckTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ::setenv("XDG_CACHE_HOME", Temp.Sub("cache").c_str(), 1);
    ::mkdir(Site().c_str(), 0755);
    SetUserPresenter(&Presenter);
    Window.reset();
    SetCommandLineArgs({"/opt/corvelle/bin/CorvelleSynchronizer", "/INI=" + Cfg()});
    auto W = std::make_unique<TUpdateMain>();
    Main = W.get();
    Window = std::move(W);
    Window->OpenINIFile(false);
    Main->Keys = {Signer.Public};
  }
  void TearDown() override {
    SetUserPresenter(nullptr);
    MainWindowFixture::TearDown();
  }
  std::string Site() const { return Temp.Sub("site"); }
  // Starts http.server on the site folder; its address.
  std::string Serve() {
    using namespace std::chrono_literals;
    // Port 0: the server takes a free port itself and names it once it
    // listens (unbuffered, so the line is there at once).
    const std::string Log = Temp.Sub("server.log");
    if (Server.Start({"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", Site()},
                     Log))
      (void)testsupport::WaitUntil(
          [&] { return (Port = looptest::PortNamedInLog(Log, "Serving HTTP on 127.0.0.1 port ")) > 0 || !Server.Running(); },
          30s);
    EXPECT_NE(Port, 0) << ReadFile(Temp.Sub("server.log"));
    return "http://127.0.0.1:" + std::to_string(Port);
  }
  void Answer(const std::string& Lines) {
    if (Port == 0) (void)Serve();
    WriteFile(Site() + "/u.txt", Lines);
    WriteSettingsText("UpdateURL", "http://127.0.0.1:" + std::to_string(Port) + "/u.txt", "Main");
  }
  std::string Newer(const std::string& File, const std::string& Required = ",80,") {
    return "85\n" + Required + "\nhttp://127.0.0.1:" + std::to_string(Port) + "/pkg.bin\n" + File +
           "\nVersion 7\nFaster.\n";
  }
  // The folders the downloads left in the cache folder.
  std::vector<std::string> CacheEntries() const {
    std::vector<std::string> Out;
    if (DIR* D = ::opendir((Temp.Sub("cache") + "/CorvelleSynchronizer").c_str())) {
      while (dirent* E = ::readdir(D))
        if (E->d_name[0] != '.') Out.push_back(E->d_name);
      ::closedir(D);
    }
    return Out;
  }

  SavedEnvironment SavedCache{"XDG_CACHE_HOME"};
  TRecordingPresenter Presenter;
  TUpdateMain* Main = nullptr;
  TKey Signer;
  ftptest::Child Server;
  int Port = 0;
};

}  // namespace

TEST_F(UpdateCheckTest, TheAnswersLinesDecideWhatIsAsked) {
  (void)Serve();
  struct TCase {
    const char* What;
    std::string Lines;
    const char* Message;   // the message shown, or nullptr
    const char* Question;  // the start of the question asked, or nullptr
  };
  const std::string Download = "http://127.0.0.1:" + std::to_string(Port) + "/pkg.bin\npkg.bin\nVersion 7\nFaster.";
  const TCase Cases[] = {
      {"the same number", "84\n,80,\n" + Download + "\n", "No update is available.", nullptr},
      {"too few lines", "85\n,80,\n", "No update is available.", nullptr},
      {"not a number", "x85\n,80,\n" + Download + "\n", "No update is available.", nullptr},
      {"required", "85\n,83,84,85,\n" + Download + "\n", nullptr,
       "The new version Version 7 is available.\r\n\r\nFaster.\r\n\r\nThis update is required."},
      {"84 without commas", "85\n84\n" + Download + "\n", nullptr, "The new version Version 7 is available.\r\n\r\nFaster."
                                                                     "\r\n\r\nWould you like to download"},
      {"empty line 6", "85\n,80,\n" + Download + "\n\n", nullptr, "The new version Version 7"},
      {"information page", "85\n,80,\n" + Download + "\nhttps://corvelle.example/new\n", nullptr,
       "A new and improved version is available."},
  };
  Presenter.Answer = TUserAnswer::No;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    Answer(C.Lines);
    Presenter.Messages.clear();
    Presenter.Questions.clear();
    Main->acCheckForUpdateExecute();
    if (C.Message) {
      ASSERT_EQ(Presenter.Messages.size(), 1u);
      EXPECT_EQ(Presenter.Messages[0], C.Message);
    } else {
      EXPECT_TRUE(Presenter.Messages.empty()) << Presenter.Messages[0];
    }
    if (C.Question) {
      ASSERT_EQ(Presenter.Questions.size(), 1u);
      EXPECT_EQ(Presenter.Questions[0].rfind(C.Question, 0), 0u) << Presenter.Questions[0];
    } else {
      EXPECT_TRUE(Presenter.Questions.empty());
    }
  }
  EXPECT_TRUE(Main->Opened.empty());  // every question answered No
  EXPECT_TRUE(CacheEntries().empty());

  // A server that is down, and an address that is neither https nor local.
  Presenter.Messages.clear();
  const looptest::ClosedPort Down;
  WriteSettingsText("UpdateURL", Down.HttpOrigin() + "/u.txt", "Main");
  Main->acCheckForUpdateExecute();
  WriteSettingsText("UpdateURL", "http://example.org/u.txt", "Main");
  Main->acCheckForUpdateExecute();
  ASSERT_EQ(Presenter.Messages.size(), 2u);
  EXPECT_EQ(Presenter.Messages[0], "Could not contact the server");
  EXPECT_EQ(Presenter.Messages[1].rfind("The update address must be an https:// address", 0), 0u);
}

TEST_F(UpdateCheckTest, OnlyASignedDownloadInTheCacheFolderIsOpened) {
  (void)Serve();
  // 17 MB: more than the progress bar's 16500 KiB.
  const std::string Package = testsupport::Noise(17 * 1000 * 1000, 7);
  WriteFile(Site() + "/pkg.bin", Package);
  struct TCase {
    const char* What;
    std::string Signature;  // "" none
    std::string File;
    bool Opens;
  };
  const TKey Stranger;
  const TCase Cases[] = {
      {"no signature", "", "pkg.bin", false},
      {"another key's signature", Stranger.Sign(Package), "pkg.bin", false},
      // Padding alone, and Base64 of a wrong length: unreadable, not verified.
      {"a signature of padding only", "====", "pkg.bin", false},
      {"a signature that is no Base64", "Zg==Zg==\n", "pkg.bin", false},
      {"a name climbing out", Signer.Sign(Package), "../../x", false},
      {"signed", Signer.Sign(Package), "pkg.bin", true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    ::unlink((Site() + "/pkg.bin.sig").c_str());
    if (!C.Signature.empty()) WriteFile(Site() + "/pkg.bin.sig", C.Signature);
    Answer(Newer(C.File));
    Presenter.Messages.clear();
    Main->Opened.clear();
    Main->acCheckForUpdateExecute();
    if (!C.Opens) {
      EXPECT_TRUE(Main->Opened.empty());
      EXPECT_TRUE(CacheEntries().empty());
      ASSERT_EQ(Presenter.Messages.size(), 1u);
      if (std::string(C.What).rfind("a signature", 0) == 0) {
        EXPECT_NE(Presenter.Messages[0].find("The update's signature cannot be read."), std::string::npos)
            << Presenter.Messages[0];
      }
      continue;
    }
    ASSERT_EQ(Main->Opened.size(), 1u);
    const std::string Opened = Main->Opened[0];
    const std::string Folder = Temp.Sub("cache") + "/CorvelleSynchronizer/";
    EXPECT_EQ(Opened.rfind(Folder + "update-", 0), 0u) << Opened;
    EXPECT_EQ(Opened.substr(Opened.size() - 8), "/pkg.bin");
    EXPECT_TRUE(ReadFile(Opened) == Package);
    struct stat St {};
    ASSERT_EQ(::stat(Opened.substr(0, Opened.size() - 8).c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0700u);
    EXPECT_FALSE(S_IXUSR & (::stat(Opened.c_str(), &St) == 0 ? St.st_mode : 0));
  }
  EXPECT_NE(ReadFile(Temp.Sub("server.log")).find("/pkg.bin.sig"), std::string::npos);
  struct stat St {};
  EXPECT_NE(::stat(Temp.Sub("x").c_str(), &St), 0);
  EXPECT_NE(::stat((Temp.Sub("cache") + "/x").c_str(), &St), 0);
}

// A distributor's key in the settings makes its signed updates open; the
// program's own key stays trusted, a text that is no key is left out.
TEST_F(UpdateCheckTest, TheSettingsKeyOfADistributorVerifiesItsUpdates) {
  (void)Serve();
  const std::string Package = "a distributor's package";
  WriteFile(Site() + "/pkg.bin", Package);
  WriteFile(Site() + "/pkg.bin.sig", Signer.Sign(Package));
  std::string Encoded(48, '\0');
  Encoded.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(Encoded.data()),
                                                     Signer.Public.data(), static_cast<int>(Signer.Public.size()))));
  for (const std::string& Setting : {std::string(), "not-a-key, " + Encoded, "====, " + Encoded + " ===="}) {
    SCOPED_TRACE(Setting);
    WriteSettingsText("UpdateSigningKeys", Setting, "Main");
    Main->Keys = Main->TFSyncMain::UpdateSigningKeys();
    ASSERT_EQ(Main->Keys.size(), Setting.empty() ? 1u : 2u);
    if (!Setting.empty()) { EXPECT_EQ(Main->Keys[1], Signer.Public); }
    Answer(Newer("pkg.bin"));
    Presenter.Messages.clear();
    Main->Opened.clear();
    Main->acCheckForUpdateExecute();
    EXPECT_EQ(Main->Opened.size(), Setting.empty() ? 0u : 1u);
  }
}

TEST_F(UpdateCheckTest, AnUnattendedCheckDownloadsVerifiesAndAsksBeforeOpening) {
  (void)Serve();
  const std::string Package = "installer\n";
  WriteFile(Site() + "/pkg.bin", Package);
  WriteFile(Site() + "/pkg.bin.sig", Signer.Sign(Package));
  Answer(Newer("pkg.bin", ",84,"));
  Presenter.Answer = TUserAnswer::No;
  Main->CheckForUpdate(true);
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_EQ(Presenter.Questions[0], "The update pkg.bin has been downloaded and verified. Would you like to open it now?");
  EXPECT_TRUE(Main->Opened.empty());
  Presenter.Answer = TUserAnswer::Yes;
  Main->CheckForUpdate(true);
  EXPECT_EQ(Main->Opened.size(), 1u);
  EXPECT_TRUE(Presenter.Messages.empty());
}

TEST_F(UpdateCheckTest, TheQuestionIsAWindowAndNoEndsTheCheck) {
  (void)Serve();
  WriteFile(Site() + "/pkg.bin", "installer\n");
  WriteFile(Site() + "/pkg.bin.sig", Signer.Sign("installer\n"));
  Answer(Newer("pkg.bin", ",83,84,85,"));
  QMessageBoxPresenter Boxes;
  SetUserPresenter(&Boxes);
  std::string Shown;
  bool Answered = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    guitest::SaveGrab(*Modal, "UpdateQuestion");
    for (const QLabel* L : Modal->findChildren<QLabel*>()) Shown += L->text().toStdString() + "\n";
    if (auto* Box = qobject_cast<QMessageBox*>(Modal); Box && Box->button(QMessageBox::No)) {
      Box->button(QMessageBox::No)->click();
      Answered = true;
    } else if (auto* No = Modal->findChild<QPushButton*>(QStringLiteral("btNein"))) {
      No->click();
      Answered = true;
    } else {
      Modal->close();
    }
  });
  Main->acCheckForUpdateExecute();
  SetUserPresenter(&Presenter);
  EXPECT_TRUE(Answered);
  EXPECT_NE(Shown.find("This update is required."), std::string::npos) << Shown;
  EXPECT_TRUE(Main->Opened.empty());
  EXPECT_TRUE(CacheEntries().empty());
}

TEST_F(UpdateCheckTest, ALargeDownloadKeepsTheBarAtItsMaximum) {
  TFProgressForm* Progress = GetFProgressForm();
  ASSERT_NE(Progress, nullptr);
  StartProgress(Progress, 16500, true, true, false);
  Main->DownloadedBytes = 0;
  Main->UpdateDownloadProgress(HR_ReadCount, "1024000", Progress, nullptr);
  EXPECT_EQ(Progress->Position(), 1000);
  for (int I = 0; I < 17; ++I) Main->UpdateDownloadProgress(HR_ReadCount, "1000000", Progress, nullptr);
  EXPECT_EQ(Progress->Position(), 16500);  // 17.6 MB: beyond the bar's end
  Main->UpdateDownloadProgress(HR_Connect, "999999999", Progress, nullptr);
  EXPECT_EQ(Main->DownloadedBytes, 18024000);
  EndProgress(Progress, false);
}

TEST(UpdateAddresses, OnlyHttpsOrThisComputersHttpIsFetched) {
  struct TCase {
    const char* URL;
    bool Allowed;
  };
  for (const TCase& C : std::vector<TCase>{{"https://updates.example/v.txt", true},
                                           {"HTTPS://updates.example/v.txt", true},
                                           {"http://127.0.0.1:8/v.txt", true},
                                           {"http://[::1]:8/v.txt", true},
                                           {"http://updates.example/v.txt", false},
                                           {"http://127.0.0.2/v.txt", false},
                                           {"file:///etc/passwd", false},
                                           {"ftp://127.0.0.1/x", false},
                                           {"https:///v.txt", false},
                                           {"https://:443/v.txt", false},
                                           {"https://user@/v.txt", false},
                                           {"https://[]/v.txt", false},
                                           {"http://:8/v.txt", false},
                                           {"https://user@updates.example:8443/v.txt", true},
                                           {"", false}}) {
    SCOPED_TRACE(C.URL);
    EXPECT_EQ(UpdateAddressAllowed(C.URL), C.Allowed);
  }
}

TEST_F(UpdateCheckTest, OnlyAPlainFileNameIsDownloaded) {
  struct TCase {
    const char* Name;
    bool Plain;
  };
  const looptest::ClosedPort Closed;
  const std::string Down = Closed.HttpOrigin() + "/pkg.bin";
  for (const TCase& C : std::vector<TCase>{{"Setup 2.pkg", true}, {"..x", true}, {"", false}, {".", false},
                                           {"..", false}, {"../x", false}, {"dl/Setup.pkg", false}, {"/tmp/x", false},
                                           {"dir/", false}}) {
    SCOPED_TRACE(C.Name);
    Presenter.Messages.clear();
    Main->DownloadAndRunUpdate(Down, C.Name, false);
    ASSERT_EQ(Presenter.Messages.size(), 1u);
    // A plain name gets as far as the (closed) server.
    EXPECT_EQ(Presenter.Messages[0] == "The update failed.", C.Plain) << Presenter.Messages[0];
    if (!C.Plain) {
      EXPECT_NE(Presenter.Messages[0].find("The update's file name is not acceptable: "), std::string::npos)
          << Presenter.Messages[0];
    }
    EXPECT_TRUE(CacheEntries().empty());
    EXPECT_TRUE(Main->Opened.empty());
  }
}

namespace {

// Serves "/pkg.bin" as a head announcing Announced bytes followed by Body,
// sent in 64 KiB pieces (Pause between them), then closes; "/pkg.bin.sig"
// with Signature. Sent counts the body bytes that went out.
// What a stalling package server saw: still waiting, the client closed,
// or the server gave up first.
enum TStall { kWaiting, kClientLeft, kServerGaveUp };

// True once the peer of Fd has closed its side; false when LimitMs passed
// first.
bool PeerClosesWithin(int Fd, int LimitMs) {
  pollfd P{Fd, POLLIN | POLLRDHUP, 0};
  char Byte;
  return ::poll(&P, 1, LimitMs) == 1 && ::recv(Fd, &Byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Sends Body in pieces after a head that announces Announced bytes. With
// Stall, the server then sends nothing more and waits for the client to
// close, and tells in Stall what came first.
nettest::LoopbackServer::Handler PackageServer(int64_t Announced, std::string Body, std::string Signature,
                                               std::chrono::milliseconds Pause, std::shared_ptr<std::atomic<int64_t>> Sent,
                                               std::shared_ptr<std::atomic<int>> SignatureAsked,
                                               std::shared_ptr<std::atomic<int>> Stall = nullptr) {
  return [=](nettest::ServerConn& C) {
    std::string Head, Ignored;
    if (!C.ReadRequest(Head, Ignored)) return;
    if (Head.rfind("GET /pkg.bin.sig ", 0) == 0) {
      ++*SignatureAsked;
      (void)C.Send(nettest::Reply("200 OK", Signature));
      C.Close();
      return;
    }
    if (!C.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Announced) + "\r\nConnection: close\r\n\r\n"))
      return;
    for (size_t At = 0; At < Body.size(); At += 65536) {
      const std::string Piece = Body.substr(At, 65536);
      if (!C.Send(Piece)) break;
      *Sent += static_cast<int64_t>(Piece.size());
      if (Pause.count() > 0) std::this_thread::sleep_for(Pause);
    }
    // Far below the client's 90-second wait for data: only a Cancel seen
    // while nothing comes closes the connection before.
    if (Stall) *Stall = PeerClosesWithin(C.Fd(), 30000) ? kClientLeft : kServerGaveUp;
    C.Close();
  };
}

}  // namespace

// A body cut off before its announced length fails the download, even when
// the bytes that came are signed; Cancel in the progress window stops a
// download that is still coming, also while the server sends nothing. Neither opens anything or leaves a file.
// The cancelled case comes second: the count of received bytes it waits
// for must not be the one the first download left.
TEST_F(UpdateCheckTest, ACutOffOrCancelledDownloadOpensNothingAndLeavesNothing) {
  using namespace std::chrono_literals;
  const std::string Part = testsupport::Noise(300000, 11);
  struct TCase {
    const char* What;
    int64_t Announced;
    std::string Body;
    std::chrono::milliseconds Pause;
    bool Cancel;
    bool Stall;  // the server sends nothing after Body and waits for the client to go
  };
  const std::string Long = testsupport::Noise(128 * 65536, 12);
  const TCase Cases[] = {
      {"cut off", 1000000, Part, 0ms, false, false},
      {"cancelled", static_cast<int64_t>(Long.size()), Long, 20ms, true, false},
      {"cancelled while no byte comes", static_cast<int64_t>(Long.size()), Long.substr(0, 65536), 0ms, true, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    auto Sent = std::make_shared<std::atomic<int64_t>>(0);
    auto SignatureAsked = std::make_shared<std::atomic<int>>(0);
    auto Stall = C.Stall ? std::make_shared<std::atomic<int>>(kWaiting) : nullptr;
    nettest::LoopbackServer Server(
        PackageServer(C.Announced, C.Body, Signer.Sign(C.Body), C.Pause, Sent, SignatureAsked, Stall));
    bool Cancelled = false;
    QTimer Canceller;
    if (C.Cancel) {
      QObject::connect(&Canceller, &QTimer::timeout, [&] {
        TFProgressForm* Progress = GetFProgressForm();
        if (Cancelled || Main->DownloadedBytes == 0 || Progress == nullptr || Progress->CancelButton == nullptr) return;
        Progress->CancelButton->click();
        Cancelled = true;
      });
      Canceller.start(5);
    }
    // The first events handled come while the progress window is shown,
    // before the request: the count must be this download's already.
    int64_t CountWhenShown = -1;
    QTimer FirstEvents;
    FirstEvents.setSingleShot(true);
    QObject::connect(&FirstEvents, &QTimer::timeout, [&] { CountWhenShown = Main->DownloadedBytes; });
    FirstEvents.start(0);
    Presenter.Messages.clear();
    Main->Opened.clear();
    Main->DownloadAndRunUpdate(Server.Url("/pkg.bin"), "pkg.bin", false);
    Canceller.stop();
    EXPECT_EQ(CountWhenShown, 0) << "a count left from the last download";
    EXPECT_EQ(Cancelled, C.Cancel);
    ASSERT_EQ(Presenter.Messages.size(), 1u);
    EXPECT_EQ(Presenter.Messages[0], "The update failed.");
    EXPECT_EQ(SignatureAsked->load(), 0) << "a failed download is not verified";
    EXPECT_TRUE(Main->Opened.empty());
    EXPECT_TRUE(CacheEntries().empty());
    if (C.Cancel) { EXPECT_LT(Sent->load(), C.Announced) << "the transfer was stopped"; }
    if (Stall) {
      // The server's handler notices the close a moment after the client.
      ASSERT_TRUE(testsupport::WaitUntil([&] { return Stall->load() != kWaiting; }, std::chrono::seconds(40)));
      EXPECT_EQ(Stall->load(), kClientLeft) << "Cancel was not seen while the server sent nothing";
    }
  }
}
