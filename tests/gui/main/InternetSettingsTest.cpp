// The "Internet Protocol Settings" dialog: URLs and settings records loaded
// and written back, the protocol switch, the checks on OK, the program-wide
// internet settings, the certificates page, and the dialog opened from the
// profile editor's " Internet..." button against a loopback FTP server, with
// the stored profile run by the program. With --save-grabs=FOLDER each
// protocol's pages are saved there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/copy/ZIPPackages_archive.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxScramble.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/Progress.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "gui/profile/ReplaceDisallowedChars.h"
#include "gui/profile/SyncFTP.h"
#include "gui/profile/SyncSSHOptions.h"
#include "gui/main/TarvMainFormCommon.h"
#include "foundation/NxScramble.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/ListedNamesTraverser.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/SshServer.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

const WideString kCred = u"{.:CRED:.}";

// Runs Act on the next modal window whose object name is Name.
void WhenModalNamed(const char* Name, std::function<void(QWidget*)> Act) {
  auto* Poll = new QTimer(qApp);
  QObject::connect(Poll, &QTimer::timeout, qApp, [Poll, Name = QString::fromLatin1(Name), Act = std::move(Act)] {
    QWidget* Modal = QApplication::activeModalWidget();
    if (Modal && Modal->objectName() == Name && Modal->isVisible()) {
      Poll->stop();
      Poll->deleteLater();
      Act(Modal);
    }
  });
  Poll->start(20);
}

class InternetSettingsTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    SetUserPresenter(&Presenter);
    Make();
  }
  void TearDown() override {
    SetUserPresenter(nullptr);
    MainWindowFixture::TearDown();
  }
  // The dialog loaded with URL and S as the editor's right side would load
  // it, then shown (FormShow) without its modal loop.
  std::unique_ptr<TFSyncFTP> Loaded(const WideString& URL, const TFTPSettings& S = NewSide()) {
    auto D = std::make_unique<TFSyncFTP>();
    D->MainWindow = Window.get();
    D->LoadSettings(URL, S, false, true, false, true, true, true, false);
    D->FormShow();
    return D;
  }
  static TFTPSettings NewSide() {
    TFTPSettings S;
    S.Passive = true;
    return S;
  }
  RecordingPresenter Presenter{false};
};

TEST(InternetSettingsTables, ListingCommandCodesAndPositionsAreInverse) {
  const std::vector<std::pair<int, int>> CodeAtPosition = {{0, 0}, {7, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};
  for (const auto& [Code, Position] : CodeAtPosition) {
    EXPECT_EQ(ListCommandToIndex(Code), Position) << Code;
    EXPECT_EQ(IndexToListCommand(Position), Code) << Position;
  }
}

// The URL and the record come back as loaded, or changed only as the
// controls say.
TEST_F(InternetSettingsTest, UrlRoundTrips) {
  struct Case {
    const char* Name;
    WideString URL;
    int32_t StoredMethod;
    std::function<void(TFSyncFTP&)> Change;
    bool AlwaysInclude;
    WideString Want;
    int32_t WantMethod;
  };
  const std::vector<Case> Cases = {
      {"both save boxes", u"ftp://u:pw" + kCred + u"host:2121/base/sub", 0, nullptr, false,
       u"ftp://u:pw" + kCred + u"host:2121/base/sub", 0},
      {"password not saved", u"ftp://u:pw" + kCred + u"host:2121/base", 0,
       [](TFSyncFTP& D) { D.cbStorePassword->setChecked(false); }, false, u"ftp://u" + kCred + u"host:2121/base", 0},
      {"user not saved", u"ftp://u:pw" + kCred + u"host:2121/base", 0,
       [](TFSyncFTP& D) { D.cbStoreUserID->setChecked(false); }, false, u"ftp://host:2121/base", 0},
      {"user not saved, credentials always", u"ftp://u:pw" + kCred + u"host:2121/base", 0,
       [](TFSyncFTP& D) { D.cbStoreUserID->setChecked(false); }, true, u"ftp://u:pw" + kCred + u"host:2121/base", 0},
      {"S3 whatever the stored method", u"S3://id:key" + kCred + u"bucket/folder", 0, nullptr, false,
       u"S3://id:key" + kCred + u"bucket/folder", 6},
      {"Azure", u"AZ://acct:key" + kCred + u"container/f", 3, nullptr, false,
       u"AZ://acct:key" + kCred + u"container/f", 9},
      {"Google Docs", u"GDOCS://me:pw" + kCred + u"/Docs", 0, nullptr, false, u"GDOCS://me:pw" + kCred + u"Docs", 8},
      {"backslashes", u"ftp://host/x", 0, [](TFSyncFTP& D) { D.edFolder->setText("a\\b\\c"); }, false,
       u"ftp://host/a/b/c", 0},
      {"leading slash", u"ftp://host/x", 0, [](TFSyncFTP& D) { D.edFolder->setText("/abs/dir"); }, false,
       u"ftp://host/abs/dir", 0},
      {"a lone scheme", u"", 0, nullptr, false, u"", 0},
      {"a local path", u"/home/me/docs", 0, nullptr, false, u"", 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TFTPSettings S = NewSide();
    S.Protocol = C.StoredMethod;
    auto D = Loaded(C.URL, S);
    if (C.Change) C.Change(*D);
    WideString Result;
    D->WriteBackSettings(Result, S, nullptr, nullptr, C.AlwaysInclude);
    EXPECT_EQ(WideToUtf8(Result), WideToUtf8(C.Want));
    EXPECT_EQ(S.Protocol, C.WantMethod);
    const std::string Name = C.Name;
    if (Name == "S3 whatever the stored method") {
      EXPECT_EQ(D->edURL->text(), "bucket");
    }
    if (Name == "backslashes") {
      EXPECT_FALSE(S.ExtraFlag);
    }
    if (Name == "leading slash") {
      EXPECT_TRUE(S.ExtraFlag);
    }
    if (Name == "a lone scheme") {
      EXPECT_EQ(D->edURL->text(), "ftp://");
    }
  }
}

TEST_F(InternetSettingsTest, NumbersAndOffsetsAreWrittenBackInRange) {
  struct Case {
    const char *Port, *ListOffset, *UploadOffset;
    int32_t WantPort, WantList, WantUpload;
  };
  for (const Case& C : std::vector<Case>{{"x", "90", "-30", 21, -90, -30},
                                         {"0", "2000", "1441", 21, 0, 0},
                                         {"990", "-1440", "1440", 990, 1440, 1440}}) {
    SCOPED_TRACE(C.Port);
    TFTPSettings S = NewSide();
    S.ListingTimezoneOffset = -90;
    auto D = Loaded(u"ftp://host/x", S);
    EXPECT_EQ(D->edListingTimezoneOffset->text(), "90");  // shown negated
    D->edFTPPort->setText(C.Port);
    D->edListingTimezoneOffset->setText(C.ListOffset);
    D->edSettingTimezoneOffset->setText(C.UploadOffset);
    WideString Result;
    D->WriteBackSettings(Result, S, nullptr, nullptr, false);
    EXPECT_EQ(S.Port, C.WantPort);
    EXPECT_EQ(S.ListingTimezoneOffset, C.WantList);
    EXPECT_EQ(S.SettingTimezoneOffset, C.WantUpload);
    // The bits without a control are always written clear.
    EXPECT_EQ(S.Flags & (64 | 8192), 0);
  }
}

TEST_F(InternetSettingsTest, ProtocolSwitchSetsPortsSchemesAndPages) {
  auto D = Loaded(u"ftp://u:pw" + kCred + u"files.example:21/base");
  auto Choose = [&](const char* Name) {
    D->LastPageChange = 0;
    D->cbNewProtocol->setCurrentIndex(D->cbNewProtocol->findText(Name));
  };
  Choose("SSH");
  EXPECT_EQ(D->edFTPPort->text(), "22");
  EXPECT_EQ(D->edURL->text(), "sftp://files.example:21");
  EXPECT_EQ(D->Label1->text(), "(standard: 22)");
  Choose("WebDAV");
  EXPECT_EQ(D->edFTPPort->text(), "80");
  EXPECT_EQ(D->edURL->text(), "http://files.example:21");
  EXPECT_TRUE(D->cbAuthentication->isVisibleTo(D.get()));
  EXPECT_EQ(D->cbAuthentication->currentText(), "Basic");
  Choose("Amazon S3");
  EXPECT_EQ(D->edURL->text(), "");
  EXPECT_EQ(D->rbSecImplicit->text(), "SSL");
  EXPECT_TRUE(D->rbSecImplicit->isChecked());
  EXPECT_TRUE(D->cbRecursive->isChecked());
  EXPECT_EQ(D->lbURL->text(), "Bucket: ");
  EXPECT_FALSE(D->ElPageControl1->isTabVisible(D->ElPageControl1->indexOf(D->tsCertificates)));
  Choose("FTP");
  EXPECT_TRUE(D->rbSecNone->isChecked());
  EXPECT_EQ(D->edURL->text(), "ftp://");
  // For FTP the proxy controls are all off.
  EXPECT_FALSE(D->cbProxyType->isEnabled());
  EXPECT_FALSE(D->edProxy->isEnabled());
  Choose("Google Docs");
  EXPECT_TRUE(D->ElPageControl1->isTabVisible(D->ElPageControl1->indexOf(D->tsGoogleDocs)));
  EXPECT_FALSE(D->ElPageControl1->isTabVisible(D->ElPageControl1->indexOf(D->tsSecurity)));

  // A switch right after a page change is taken for a stray click.
  auto E = Loaded(u"ftp://files.example/base");
  E->ElPageControl1->setCurrentIndex(1);
  E->cbNewProtocol->setCurrentIndex(E->cbNewProtocol->findText("SSH"));
  EXPECT_EQ(E->edFTPPort->text(), "21");
  EXPECT_EQ(E->edURL->text(), "ftp://files.example");

  // The timestamp choice keeps its position across the switch to WebDAV.
  auto F = Loaded(u"ftp://files.example/base");
  F->cbSyncTimestamps->setCurrentIndex(1);
  F->LastPageChange = 0;
  F->cbNewProtocol->setCurrentIndex(F->cbNewProtocol->findText("WebDAV"));
  EXPECT_EQ(F->cbSyncTimestamps->currentText(), "WebDrive/GroupDrive");
}

// The settings page's rows keep together however tall the window: the
// folder's note sits right under the folder, the spare height below all.
TEST_F(InternetSettingsTest, TheSettingsRowsKeepTogetherInATallWindow) {
  auto D = Loaded(u"sftp://files.example/base");
  D->resize(D->sizeHint().width(), 1000);
  D->show();
  D->ElPageControl1->setCurrentWidget(D->tsSettings);
  QApplication::processEvents();
  const int Line = D->fontMetrics().height();
  const QRect Folder = D->edFolder->geometry(), Note = D->Label15->geometry();
  EXPECT_LT(Note.top() - Folder.bottom(), 2 * Line) << Note.top() << " after " << Folder.bottom();
  int Lowest = 0;
  for (QWidget* C : D->tsSettings->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (C->isVisibleTo(D->tsSettings)) Lowest = std::max(Lowest, C->geometry().bottom());
  EXPECT_LT(Lowest, D->tsSettings->height() - 4 * Line);
  D->hide();
}

TEST_F(InternetSettingsTest, StoredMethodsTheListsCannotShow) {
  struct Case {
    WideString URL;
    int32_t Stored, Want;
  };
  // WebDAV library 3 has no entry: library 1 is written back. The rsync
  // kinds have no protocol entry: their method stays.
  for (const Case& C : std::vector<Case>{{u"http://dav.example/x", 10, 4},
                                         {u"http://dav.example/x", 5, 5},
                                         {u"rsync://host/x", 13, 13},
                                         {u"rsync://host/x", 14, 14},
                                         {u"sftp://host/x", 11, 11}}) {
    SCOPED_TRACE(C.Stored);
    TFTPSettings S = NewSide();
    S.Protocol = C.Stored;
    auto D = Loaded(C.URL, S);
    WideString Result;
    D->WriteBackSettings(Result, S, nullptr, nullptr, false);
    EXPECT_EQ(S.Protocol, C.Want);
    EXPECT_EQ(WideToUtf8(Result), WideToUtf8(C.URL));
  }
  // A stored NTLM (2) shows with library 2, whose list offers it.
  TFTPSettings S = NewSide();
  S.Protocol = 5;
  S.Authentication = 2;
  auto D = Loaded(u"http://dav.example/x", S);
  EXPECT_EQ(D->cbAuthentication->currentText(), "NTLM");
  WideString Result;
  D->WriteBackSettings(Result, S, nullptr, nullptr, false);
  EXPECT_EQ(S.Authentication, 2);
}

// The "HTML" page of a web-site side: shown only for that protocol and only
// with the editor's settings to edit, its limit kept in range, and what it
// sets stored with the profile and shown again when the profile is edited.
TEST_F(InternetSettingsTest, TheHtmlPageOfAWebSiteSideIsStoredWithTheProfile) {
  TFTPSettings Web = NewSide();
  Web.Protocol = 7;
  {
    THTMLSettings Owner;
    for (const auto& [URL, Method, Shown] : std::vector<std::tuple<WideString, int32_t, bool>>{
             {u"http://site.example/x", 7, true}, {u"http://dav.example/x", 4, false}, {u"ftp://h/x", 0, false}}) {
      SCOPED_TRACE(WideToUtf8(URL));
      TFTPSettings S = NewSide();
      S.Protocol = Method;
      auto D = std::make_unique<TFSyncFTP>();
      D->HtmlOwner = &Owner;
      D->LoadSettings(URL, S, false, true, false, true, true, true, false);
      D->FormShow();
      EXPECT_EQ(D->ElPageControl1->isTabVisible(D->ElPageControl1->indexOf(D->tsHTML)), Shown);
      WideString Result;
      D->WriteBackSettings(Result, S, nullptr, nullptr, false);
      EXPECT_EQ(S.Protocol, Method) << "the side keeps its protocol";
      EXPECT_EQ(WideToUtf8(Result), WideToUtf8(URL));
    }
    // Without the editor's settings the page never shows.
    auto D = Loaded(u"http://site.example/x", Web);
    EXPECT_EQ(D->cbNewProtocol->currentText(), "HTTP");
    EXPECT_FALSE(D->ElPageControl1->isTabVisible(D->ElPageControl1->indexOf(D->tsHTML)));
  }
  // The parsing limit: not a number or negative is 1000, above 50000 is 50000.
  for (const auto& [Text, Want] : std::vector<std::pair<const char*, int32_t>>{
           {"abc", 1000}, {"-5", 1000}, {"", 1000}, {"99999", 50000}, {"50000", 50000}, {"0", 0}, {"77", 77}}) {
    SCOPED_TRACE(Text);
    THTMLSettings Owner;
    auto D = std::make_unique<TFSyncFTP>();
    D->HtmlOwner = &Owner;
    TFTPSettings S = Web;
    D->LoadSettings(u"http://site.example/x", S, false, true, false, true, true, true, false);
    D->FormShow();
    D->edHTMLParseLimit->setText(Text);
    WideString Result;
    D->WriteBackSettings(Result, S, nullptr, nullptr, false);
    EXPECT_EQ(Owner.ParseLimit, Want);
  }

  // Through the editor: a new profile whose right side is a web site; every
  // control of the page changed from its default, OK, OK.
  ::mkdir(Temp.Sub("left").c_str(), 0755);
  bool PageShown = false, EditorClosed = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    Job->edProfileName->setText("WebSite");
    Job->edLeftPath->setText(QString::fromStdString(Temp.Sub("left") + "/"));
    Job->edRightPath->setText("http://site.example/pages");
    Job->RightFTPSettings = Web;
    WhenModalNamed("FSyncFTP", [&](QWidget* W) {
      auto* D = static_cast<TFSyncFTP*>(W);
      PageShown = D->ElPageControl1->isTabVisible(D->ElPageControl1->indexOf(D->tsHTML));
      D->ElPageControl1->setCurrentWidget(D->tsHTML);
      EXPECT_EQ(D->edHTMLParseLimit->text(), "1000");
      for (QCheckBox* B : {D->cbHTMLParseAll, D->cbHTMLHEAD, D->cbHTMLDownloadIndexPages, D->cbHTMLPreferLocalCopy,
                           D->cbHTMLAssumeLocalFilesExist, D->cbHTMLAvoidDynamic})
        QTest::mouseClick(B, Qt::LeftButton, {}, QPoint(4, B->height() / 2));
      EXPECT_FALSE(D->cbHTMLPreciseData->isEnabled()) << "precise data needs the HEAD enquiry";
      D->edHTMLParseLimit->selectAll();
      QTest::keyClicks(D->edHTMLParseLimit, "250");
      D->cbHTMLAboveBaseFolder->setCurrentIndex(2);
      D->cbHTMLOtherDomains->setCurrentIndex(1);
      QTest::mouseClick(D->btOK, Qt::LeftButton);
    });
    QTest::mouseClick(Job->btRightFTP, Qt::LeftButton);
    QTest::mouseClick(Job->btOK, Qt::LeftButton);
    EditorClosed = !Job->isVisible();
    if (Job->isVisible()) QTest::mouseClick(Job->btCancel, Qt::LeftButton);
  });
  Window->findChild<QAction*>("acNewProfile", Qt::FindDirectChildrenOnly)->trigger();
  EXPECT_TRUE(PageShown);
  ASSERT_TRUE(EditorClosed) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());

  THTMLSettings Want;
  Want.ParseAll = false;
  Want.ParseLimit = 250;
  Want.HeadRequests = false;
  Want.PreciseData = true;  // disabled, not changed
  Want.DownloadIndexPages = false;
  Want.PreferLocalCopy = true;
  Want.AssumeLocalFilesExist = false;
  Want.AvoidDynamic = false;
  Want.AboveBaseFolder = 2;
  Want.OtherDomains = 1;
  const auto Same = [](const THTMLSettings& A, const THTMLSettings& B) {
    return std::tie(A.ParseAll, A.DownloadIndexPages, A.ParseLimit, A.HeadRequests, A.PreciseData, A.PreferLocalCopy,
                    A.AssumeLocalFilesExist, A.AvoidDynamic, A.AboveBaseFolder, A.OtherDomains) ==
           std::tie(B.ParseAll, B.DownloadIndexPages, B.ParseLimit, B.HeadRequests, B.PreciseData, B.PreferLocalCopy,
                    B.AssumeLocalFilesExist, B.AvoidDynamic, B.AboveBaseFolder, B.OtherDomains);
  };
  {
    tProfile Stored(nullptr, u"WebSite");
    ASSERT_TRUE(Stored.ReadFromReg(false));
    EXPECT_TRUE(Same(HTMLSettingsOf(Stored), Want));
    EXPECT_EQ(Stored.RightFTPSettings.Protocol, 7);
    // The run's web-site rules read the same options.
    EXPECT_TRUE(Stored.HTMLPreferLocalCopy);
    EXPECT_FALSE(Stored.HTMLAssumeLocalFilesExist);
  }

  // Edited again: the page shows what is stored; Cancel changes nothing.
  bool Checked = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    WhenModalNamed("FSyncFTP", [&](QWidget* W) {
      auto* D = static_cast<TFSyncFTP*>(W);
      EXPECT_FALSE(D->cbHTMLParseAll->isChecked());
      EXPECT_EQ(D->edHTMLParseLimit->text(), "250");
      EXPECT_FALSE(D->cbHTMLHEAD->isChecked());
      EXPECT_TRUE(D->cbHTMLPreciseData->isChecked());
      EXPECT_FALSE(D->cbHTMLPreciseData->isEnabled());
      EXPECT_TRUE(D->cbHTMLPreferLocalCopy->isChecked());
      EXPECT_FALSE(D->cbHTMLAssumeLocalFilesExist->isChecked());
      EXPECT_EQ(D->cbHTMLAboveBaseFolder->currentText(), "Download & Analyze");
      EXPECT_EQ(D->cbHTMLOtherDomains->currentText(), "Download");
      D->cbHTMLParseAll->setChecked(true);
      Checked = true;
      QTest::mouseClick(D->btCancel, Qt::LeftButton);
    });
    QTest::mouseClick(Job->btRightFTP, Qt::LeftButton);
    QTest::mouseClick(Job->btOK, Qt::LeftButton);
    if (Job->isVisible()) QTest::mouseClick(Job->btCancel, Qt::LeftButton);
  });
  EXPECT_TRUE(Window->EditProfile(u"WebSite"));
  EXPECT_TRUE(Checked);
  tProfile Again(nullptr, u"WebSite");
  ASSERT_TRUE(Again.ReadFromReg(false));
  EXPECT_TRUE(Same(HTMLSettingsOf(Again), Want)) << "Cancel in the dialog kept the stored settings";
}

TEST_F(InternetSettingsTest, GlobalSettingsAreClampedWhenReadAndOnOk) {
  struct Case {
    const char *Timeout, *Retries;
    int32_t WantTimeout, WantRetries;
  };
  for (const Case& C : std::vector<Case>{{"3", "0", 5, 2}, {"9999", "1", 6000, 2}, {"abc", "x", 60, 2}, {"120", "7", 120, 7}}) {
    SCOPED_TRACE(C.Timeout);
    WriteSettingsString("FTPTimeout", C.Timeout, "Main");
    WriteSettingsString("FTPRetries", C.Retries, "Main");
    LoadFTPGlobalSettings();
    EXPECT_EQ(FTPTimeout.load(), C.WantTimeout);
    EXPECT_EQ(FTPRetries.load(), C.WantRetries);
  }
  auto D = Loaded(u"ftp://host/x");
  EXPECT_EQ(D->edFTPRetries->text(), "7");
  D->edFTPRetries->setText("1");
  D->edFTPTimeout->setText("30");
  EXPECT_TRUE(D->OKChecks());
  EXPECT_EQ(ReadSettingsString("FTPRetries", "Main"), "2");
  EXPECT_EQ(ReadSettingsString("FTPTimeout", "Main"), "30");
}

TEST_F(InternetSettingsTest, OkChecks) {
  // SSH on another port than 22 asks; No keeps it.
  auto D = Loaded(u"sftp://host/x");
  D->edFTPPort->setText("21");
  EXPECT_TRUE(D->OKChecks());
  ASSERT_FALSE(Presenter.Questions.empty());
  EXPECT_EQ(Presenter.Questions.back(), "Would you like to set the SSH port to 22?");
  EXPECT_EQ(D->edFTPPort->text(), "21");

  // Azure names: a slash in the container, a dot in the account; both said.
  auto A = Loaded(u"AZ://my.account:key" + kCred + u"box/sub");
  A->edURL->setText("box/sub");
  Presenter.Messages.clear();
  EXPECT_FALSE(A->OKChecks());
  ASSERT_EQ(Presenter.Messages.size(), 2u);
  EXPECT_NE(Presenter.Messages[0].find("The container name cannot contain a slash"), std::string::npos);
  EXPECT_EQ(Presenter.Messages[1], "The Azure Account ID cannot contain a dot or a slash.");
  A->edURL->setText("box");
  A->edUser->setText("account");
  EXPECT_TRUE(A->OKChecks());

  // Google Docs with no type to convert stores "none".
  auto G = Loaded(u"GDOCS://me:pw" + kCred + u"/Docs");
  ASSERT_TRUE(G->GooglePageLoaded);
  for (QCheckBox* B : G->cgConvert) B->setChecked(false);
  EXPECT_TRUE(G->OKChecks());
  EXPECT_EQ(ReadSettingsString("GoogleDocsConvertableTypes", "Main"), "none");
}

TEST_F(InternetSettingsTest, CertificatesPage) {
  const nettest::TestCerts& C = nettest::Certs();
  auto D = Loaded(u"ftp://host/x");
  EXPECT_EQ(D->cbClientCertificate->itemText(0), "none");
  EXPECT_FALSE(D->btAddCert->isEnabled());
  D->edCertName->setText("Work");
  D->edCertPrivateKey->setText(QString::fromStdString(C.ServerKey));
  D->edCertPublicKey->setText(QString::fromStdString(C.ServerCert));
  ASSERT_TRUE(D->btAddCert->isEnabled());
  D->btAddCert->click();
  ASSERT_EQ(D->lbCertificates->count(), 1);
  EXPECT_EQ(D->cbClientCertificate->count(), 2);
  EXPECT_EQ(D->cbClientCertificate->itemText(0), "none");
  // The same name in other letters is the same entry.
  D->edCertName->setText("WORK");
  EXPECT_FALSE(D->btAddCert->isEnabled());
  EXPECT_TRUE(D->btRemoveCert->isEnabled());
  D->lbCertificates->setCurrentRow(0);
  EXPECT_EQ(D->edCertName->text(), "Work");
  D->edCertPublicKey->setText(QString::fromStdString(C.OtherCert));
  EXPECT_TRUE(D->btUpdateCert->isEnabled());
  D->edCertPublicKey->setText(QString::fromStdString(C.ServerCert));
  EXPECT_FALSE(D->btUpdateCert->isEnabled());

  // The browse buttons fill their edits with the chosen file, starting at
  // the file named there.
  for (auto [Button, Edit, File] : {std::tuple{D->btBrowsePrivateKey, D->edCertPrivateKey, C.OtherCert},
                                    std::tuple{D->btBrowsePublicKey, D->edCertPublicKey, C.ServerKey}}) {
    std::string Started;
    guitest::WhenModalShown([&, File = File](QWidget* Modal) {
      auto* Files = qobject_cast<QFileDialog*>(Modal);
      ASSERT_NE(Files, nullptr);
      EXPECT_EQ(Files->windowTitle(), "Select Key File");
      Started = Files->directory().absolutePath().toStdString();
      EXPECT_TRUE(guitest::TypeIntoFileDialog(*Files, QString::fromStdString(File))) << File;
      static_cast<QDialog*>(Files)->accept();
    });
    const std::string Before = Edit->text().toStdString();
    Button->click();
    EXPECT_EQ(Started, Before.substr(0, Before.rfind('/')));
    EXPECT_EQ(Edit->text().toStdString(), File);
  }

  // A file that is no key or certificate is refused by name.
  const std::string Junk = Temp.Sub("junk.key");
  testsupport::WriteFile(Junk, "not a key\n");
  D->edCertName->setText("Bad");
  D->edCertPrivateKey->setText(QString::fromStdString(Junk));
  Presenter.Messages.clear();
  D->btAddCert->click();
  EXPECT_EQ(D->lbCertificates->count(), 1);
  ASSERT_EQ(Presenter.Messages.size(), 1u);
  EXPECT_NE(Presenter.Messages[0].find(Junk), std::string::npos);

  // The list is the program's: a new dialog shows it, and a profile side
  // chooses from it by name.
  TFTPSettings S = NewSide();
  S.ClientCertificate = "Work";
  auto E = Loaded(u"ftp://host/x", S);
  EXPECT_EQ(E->cbClientCertificate->currentText(), "Work");
  EXPECT_TRUE(E->cbSSHKey->isChecked());
  E->lbCertificates->setCurrentRow(0);
  E->btRemoveCert->click();
  EXPECT_EQ(E->lbCertificates->count(), 0);
  EXPECT_EQ(E->cbClientCertificate->currentText(), "none");
}

// "Convert characters..." opens the replacement dialog; its boxes become
// flags 32 and 256, and its pairs the program-wide custom replacements
// (without tabs).
TEST_F(InternetSettingsTest, ConvertCharactersOpensTheReplacementDialog) {
  auto D = Loaded(u"ftp://host/x");
  WhenModalNamed("FReplaceDisallowedChars", [](QWidget* W) {
    auto* R = static_cast<TFReplaceDisallowedChars*>(W);
    EXPECT_TRUE(R->cbReplaceDisallowed->isChecked());
    R->cbReplaceColons->setChecked(true);
    R->cbCustomReplacements->setChecked(true);
    R->memLocal->setPlainText("?");
    R->memServer->setPlainText("_\t");
    QTest::mouseClick(R->btClose, Qt::LeftButton);
  });
  QTest::mouseClick(D->cbReplaceDisallowedChars, Qt::LeftButton);
  EXPECT_TRUE(D->cbReplaceDisallowedChars->isChecked());
  TFTPSettings S = NewSide();
  WideString Result;
  D->WriteBackSettings(Result, S, nullptr, nullptr, false);
  EXPECT_EQ(S.Flags & (16 | 32 | 256), 16 | 32 | 256);
  EXPECT_EQ(SplitCommaText(ReadSettingsString("CustomReplacements", "Main")), (std::vector<std::string>{"?", "_"}));

  // Loading the flags sets the boxes again; the main box cleared drops both.
  S.Flags = 16 | 32;
  auto E = Loaded(u"ftp://host/x", S);
  EXPECT_TRUE(E->ReplaceChars->cbReplaceColons->isChecked());
  EXPECT_FALSE(E->ReplaceChars->cbCustomReplacements->isChecked());
  E->ReplaceChars->cbReplaceDisallowed->setChecked(false);
  E->WriteBackSettings(Result, S, nullptr, nullptr, false);
  EXPECT_EQ(S.Flags & (16 | 32 | 256), 16);
}

// "Advanced SSH Settings..." (SSH only) edits the editor's SSH record; an
// unset record shows and takes the defaults.
TEST_F(InternetSettingsTest, AdvancedSshSettingsEditTheProfilesRecord) {
  TSSHOptions Options;
  auto D = std::make_unique<TFSyncFTP>();
  D->SSHOptions = &Options;
  D->LoadSettings(u"ftp://host/x", NewSide(), false, true, false, true, true, true, false);
  D->FormShow();
  EXPECT_FALSE(D->btSSHSettings->isEnabled());
  D->cbNewProtocol->setCurrentIndex(D->cbNewProtocol->findText("SSH"));
  ASSERT_TRUE(D->btSSHSettings->isEnabled());
  int ShownCompression = -1;
  WhenModalNamed("FSyncSSHOptions", [&](QWidget* W) {
    auto* O = static_cast<TFSyncSSHOptions*>(W);
    ShownCompression = O->edCompressionLevel->text().toInt();
    O->edCompressionLevel->setText("3");
    O->edPipelineLength->setText("8");
    O->reject();  // closed in any way, the dialog stores
  });
  QTest::mouseClick(D->btSSHSettings, Qt::LeftButton);
  EXPECT_EQ(ShownCompression, 9);
  EXPECT_EQ(Options.CompressionLevel, 3);
  EXPECT_EQ(Options.PipelineLength, 8);
  EXPECT_EQ(Options.DownloadBlockSize, 8192);
  EXPECT_EQ(Options.EncryptionAlgorithms, 0x77FFEFFFu);
}

// The single remote account's own command asks for its pair and stores it
// scrambled.
TEST_F(InternetSettingsTest, GlobalAccountCommand) {
  QAction* Command = Window->findChild<QAction*>("mnEditGlobalFTP");
  ASSERT_NE(Command, nullptr);
  EXPECT_FALSE(Command->isVisible());
  Branding.SingleRemoteAccount = true;
  struct TRestore {
    ~TRestore() {
      Branding.SingleRemoteAccount = false;
      GlobalFTPUser.clear();
      GlobalFTPPassword.clear();
    }
  } Restore;
  guitest::WhenModalShown([](QWidget* W) {
    ASSERT_EQ(W->objectName(), "FUserAccount");
    W->findChild<QLineEdit*>("edUser")->setText("shared");
    W->findChild<QLineEdit*>("edPassword")->setText("S3cretShared");
    static_cast<QDialog*>(W)->accept();
  });
  Command->trigger();
  EXPECT_EQ(WideToUtf8(GlobalFTPUser), "shared");
  EXPECT_EQ(WideToUtf8(GlobalFTPPassword), "S3cretShared");
  const std::string Stored = ReadSettingsString("GlobalFTPPassword", "Main");
  EXPECT_FALSE(Stored.empty());
  EXPECT_EQ(Stored.find("S3cretShared"), std::string::npos);
}

// The online configuration: the user's package over HTTPS from a loopback
// server with the test CA, opened with the password; only "<user>.ini" is
// read, and nothing stays behind.
class OnlineConfigurationTest : public InternetSettingsTest {
 protected:
  void SetUp() override {
    InternetSettingsTest::SetUp();
    ::mkdir(Temp.Sub("tmp").c_str(), 0700);
    ::setenv("TMPDIR", Temp.Sub("tmp").c_str(), 1);
    ::setenv("SSL_CERT_FILE", nettest::Certs().CaFile.c_str(), 1);
  }
  // A package holding Entries (name, text), encrypted with Password.
  std::string Package(const std::vector<std::pair<std::string, std::string>>& Entries, const std::string& Password) {
    const std::string Path = Temp.Sub("package.zip");
    ::unlink(Path.c_str());
    TZipArchive Zip;
    std::string Error;
    EXPECT_TRUE(Zip.OpenForWriting(Path, Error)) << Error;
    for (const auto& [Name, Text] : Entries) {
      const int64_t I = Zip.AddText(Name, Text, 0, 6);
      EXPECT_TRUE(Zip.SetEncryption(I, TZipCipher::Aes256, Password));
    }
    EXPECT_TRUE(Zip.Commit(Error)) << Error;
    return testsupport::ReadFile(Path);
  }
  static std::string Reply(const std::string& Status, const std::string& Body) {
    return "HTTP/1.1 " + Status + "\r\nContent-Length: " + std::to_string(Body.size()) +
           "\r\nConnection: close\r\n\r\n" + Body + nettest::kCloseAfter;
  }
  std::unique_ptr<TFSyncFTP> Dialog(nettest::LoopbackServer& Server, const char* User, const char* Password) {
    WriteSettingsString("OnlineConfigServer", "127.0.0.1:" + Server.Port() + "/packages/", "Main");
    auto D = Loaded(u"S3://bucket/x");
    D->edUser->setText(User);
    D->edPassword->setText(Password);
    return D;
  }
  SavedEnvironment Env2{"TMPDIR", "SSL_CERT_FILE"};
  SSL_CTX* Tls = nettest::ServerContext(nettest::Certs().ServerCert, nettest::Certs().ServerKey);
};

TEST_F(OnlineConfigurationTest, APackageWithUserAndPasswordOnlyAppliesBoth) {
  const std::string Zip =
      Package({{"a+b.ini", "USERNAME=realuser\nPASSWORD=realpw\nOTHER=1\n"}, {"../x.ini", "USERNAME=evil\n"}},
              "pw");
  auto Requests = std::make_shared<nettest::RecordedRequests>();
  nettest::LoopbackServer Server(nettest::RecordingScript({Reply("200 OK", Zip)}, Requests), Tls);
  auto D = Dialog(Server, "a+b", "pw");
  // The dialog asks for the user name and password only.
  EXPECT_EQ(D->windowTitle(), "Please supply username and password");
  EXPECT_FALSE(D->btBrowse->isVisibleTo(D.get()));
  ASSERT_TRUE(D->RetrieveOnlineConfiguration());
  EXPECT_EQ(Presenter.Messages, (std::vector<std::string>{"Configuration incomplete!"}));
  EXPECT_NE(Requests->At(0).first.find("GET /packages/a%2Bb.zip "), std::string::npos) << Requests->At(0).first;
  D->ApplyOnlineConfiguration();
  EXPECT_EQ(D->edUser->text(), "realuser");
  EXPECT_EQ(D->edPassword->text(), "realpw");
  // The entered pair is kept scrambled, never in the clear.
  EXPECT_EQ(WideToUtf8(UnscrambleStringW(Utf8ToWide(ReadSettingsString("OnlineUsername", "Main")))), "a+b");
  EXPECT_EQ(ReadSettingsString("OnlinePassword", "Main").find("pw"), std::string::npos);
  EXPECT_TRUE(programtest::SortedEntries(Temp.Sub("tmp")).empty());
}

TEST_F(OnlineConfigurationTest, FailuresSayWhyAndLeaveNoFile) {
  struct Case {
    const char *Name, *User, *Password;
    std::string Status, Body, Want;
  };
  const std::string Zip = Package({{"ann.ini", "USERNAME=u\nPASSWORD=p\nBUCKETNAME=b\n"}}, "right");
  for (const Case& C : std::vector<Case>{
           {"not found", "ann", "right", "404 Not Found", "no", "Could not retrieve the online configuration.\n404"},
           {"wrong password", "ann", "wrong", "200 OK", Zip, "Could not retrieve the online configuration. (ZIP Error)"},
           {"not a package", "ann", "right", "200 OK", "plain text", "Could not retrieve the online configuration. (ZIP Error)"},
           {"a name that climbs", "../x", "right", "200 OK", Zip, "Could not retrieve the online configuration.\nThe user"}}) {
    SCOPED_TRACE(C.Name);
    nettest::LoopbackServer Server(nettest::Script({Reply(C.Status, C.Body)}), Tls);
    auto D = Dialog(Server, C.User, C.Password);
    Presenter.Messages.clear();
    EXPECT_FALSE(D->RetrieveOnlineConfiguration());
    ASSERT_EQ(Presenter.Messages.size(), 1u);
    EXPECT_EQ(Presenter.Messages[0].rfind(C.Want, 0), 0u) << Presenter.Messages[0];
    EXPECT_EQ(D->edUser->text(), C.User);
    EXPECT_TRUE(programtest::SortedEntries(Temp.Sub("tmp")).empty());
    if (std::string(C.Name) == "a name that climbs") {
      EXPECT_EQ(Server.Connections(), 0);
    }
  }
  // A server whose certificate the CA did not sign is refused.
  SSL_CTX* Self = nettest::ServerContext(nettest::Certs().SelfCert, nettest::Certs().SelfKey);
  nettest::LoopbackServer Server(nettest::Script({Reply("200 OK", Zip)}), Self);
  auto D = Dialog(Server, "ann", "right");
  Presenter.Messages.clear();
  EXPECT_FALSE(D->RetrieveOnlineConfiguration());
  ASSERT_EQ(Presenter.Messages.size(), 1u);
  EXPECT_EQ(Presenter.Messages[0].rfind("Could not retrieve the online configuration.\n", 0), 0u);
}

// Each protocol's pages drawn; saved with --save-grabs.
TEST_F(InternetSettingsTest, EveryProtocolsPagesDraw) {
  // Loaded as a web-site side with the editor's HTML settings, so that the
  // list offers HTTP and its "HTML" page draws as well.
  THTMLSettings Html;
  TFTPSettings Web = NewSide();
  Web.Protocol = 7;
  auto D = std::make_unique<TFSyncFTP>();
  D->MainWindow = Window.get();
  D->HtmlOwner = &Html;
  D->LoadSettings(u"http://site.example/x", Web, false, true, false, true, true, true, false);
  D->FormShow();
  ASSERT_GE(D->cbNewProtocol->findText("HTTP"), 0);
  D->show();
  for (int P = 0; P < D->cbNewProtocol->count(); ++P) {
    D->LastPageChange = 0;
    D->cbNewProtocol->setCurrentIndex(P);
    for (int T = 0; T < D->ElPageControl1->count(); ++T) {
      if (!D->ElPageControl1->isTabVisible(T)) continue;
      D->ElPageControl1->setCurrentIndex(T);
      const QPixmap Picture = D->grab();
      EXPECT_FALSE(Picture.isNull());
      if (!guitest::SaveGrabsFolder.empty()) {
        QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
        const QString Name = D->cbNewProtocol->itemText(P).remove(' ') + "-" +
                             D->ElPageControl1->widget(T)->objectName() + ".png";
        EXPECT_TRUE(Picture.save(QString::fromStdString(guitest::SaveGrabsFolder) + "/FSyncFTP-" + Name));
      }
    }
  }
  D->hide();
}

// From the editor: Internet... for the right side, FTP to a loopback
// server, Browse picks "base/sub", OK, OK; the stored profile runs.
class InternetSettingsFtpTest : public InternetSettingsTest {
 protected:
  void SetUp() override {
    InternetSettingsTest::SetUp();
    ::mkdir(Temp.Sub("ftp").c_str(), 0755);
    ::mkdir(Temp.Sub("left").c_str(), 0755);
    testsupport::WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
  }
  void Serve(std::unique_ptr<ftptest::LoopbackFtpServer> S) {
    Server = std::move(S);
    ASSERT_TRUE(Server->Ok());
    // Writable for the server's anonymous user too.
    for (const std::string& F : {Server->Root() + "/base", Server->Root() + "/base/sub", Server->Root() + "/other"}) {
      ::mkdir(F.c_str(), 0777);
      ::chmod(F.c_str(), 0777);
    }
  }
  void ServePy() {
    ftptest::PyOptions O;
    O.User = "u";
    O.Password = kSecret;
    Serve(std::make_unique<ftptest::PyFtpd>(Temp.Sub("ftp"), O));
  }
  // Fills the dialog for the server with User and Password, then presses
  // Browse.
  void FillAndBrowse(TFSyncFTP& D, const std::string& User, const std::string& Password) {
    D.cbNewProtocol->setCurrentIndex(D.cbNewProtocol->findText("FTP"));
    D.edFTPPort->setText(QString::number(Server->Port()));
    D.edURL->setText(QStringLiteral("ftp://127.0.0.1:%1").arg(Server->Port()));
    QTest::keyClicks(D.edUser, QString::fromStdString(User));
    QTest::keyClicks(D.edPassword, QString::fromStdString(Password));
    QTest::mouseClick(D.btBrowse, Qt::LeftButton);
  }
  // A new profile from the editor: the left folder, and for the right side
  // Internet..., FTP, the server, Browse, "base/sub", OK, OK. The stored
  // right path must be the URL with the credentials; then the program runs
  // it and the file arrives on the server.
  void StoreByEditorAndRun(const std::string& User, const std::string& Password) {
    std::vector<std::string> Listed;
    bool EditorClosed = false, DialogClosed = false;
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* Job = qobject_cast<TFJob*>(Modal);
      ASSERT_NE(Job, nullptr);
      Job->edProfileName->setText("ToServer");
      Job->edLeftPath->setText(QString::fromStdString(Temp.Sub("left") + "/"));
      WhenModalNamed("FSyncFTP", [&](QWidget* W) {
        auto* D = static_cast<TFSyncFTP*>(W);
        WhenModalNamed("FChooseFolder", [&](QWidget* C) {
          auto* Tree = C->findChild<QTreeWidget*>("tvFolders");
          QTreeWidgetItem* Top = Tree->topLevelItem(0);
          QTreeWidgetItem* Base = nullptr;
          for (int i = 0; i < Top->childCount(); ++i) {
            Listed.push_back(Top->child(i)->text(0).toStdString());
            if (Top->child(i)->text(0) == "base") Base = Top->child(i);
          }
          if (Base) {
            Base->setExpanded(true);
            if (Base->childCount() == 1) Tree->setCurrentItem(Base->child(0));
          }
          static_cast<QDialog*>(C)->accept();
        });
        FillAndBrowse(*D, User, Password);
        EXPECT_EQ(D->edFolder->text(), "base/sub");
        EXPECT_TRUE(D->FolderChosen);
        QTest::mouseClick(D->btOK, Qt::LeftButton);
        DialogClosed = !D->isVisible();
      });
      QTest::mouseClick(Job->btRightFTP, Qt::LeftButton);
      // The path field shows the URL without its credentials.
      EXPECT_EQ(Job->edRightPath->text().toStdString(),
                "ftp://127.0.0.1:" + std::to_string(Server->Port()) + "/base/sub");
      QTest::mouseClick(Job->btOK, Qt::LeftButton);
      EditorClosed = !Job->isVisible();
      if (Job->isVisible()) QTest::mouseClick(Job->btCancel, Qt::LeftButton);
    });
    Window->findChild<QAction*>("acNewProfile", Qt::FindDirectChildrenOnly)->trigger();
    ASSERT_TRUE(DialogClosed);
    ASSERT_TRUE(EditorClosed) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
    EXPECT_EQ(Listed, (std::vector<std::string>{"base", "other"}));

    tProfile Stored(nullptr, u"ToServer");
    ASSERT_TRUE(Stored.ReadFromReg(false));
    EXPECT_EQ(WideToUtf8(Stored.RightPath),
              "ftp://" + User + ":" + Password + "{.:CRED:.}127.0.0.1:" + std::to_string(Server->Port()) + "/base/sub");
    EXPECT_EQ(Stored.RightFTPSettings.Protocol, 0);
    EXPECT_EQ(Stored.RightFTPSettings.Port, Server->Port());
    // Chosen below the log-in's folder: a relative path.
    EXPECT_FALSE(Stored.RightFTPSettings.ExtraFlag);
    for (const std::string& M : Presenter.Messages) EXPECT_EQ(M.find(Password), std::string::npos) << M;

    FlushSettingsFile(false, false);
    ::mkdir(Temp.Sub("logs").c_str(), 0755);
    const programtest::TRun R = programtest::RunProgram(
        {"/INI=" + Cfg(), "/RUNX=ToServer", "/S", "/LOGPATH=" + Temp.Sub("logs")}, ChildEnv(), Temp.Path());
    std::string Log;
    for (const std::string& Name : programtest::SortedEntries(Temp.Sub("logs")))
      Log += testsupport::ReadFile(Temp.Sub("logs/" + Name));
    EXPECT_EQ(R.Status, 0) << R.Err << Log;
    EXPECT_EQ(testsupport::ReadFile(Server->Root() + "/base/sub/a.txt"), "alpha\n");
    EXPECT_EQ(R.Err.find(Password), std::string::npos);
    for (const std::string& Name : programtest::SortedEntries(Temp.Sub("logs")))
      EXPECT_EQ(testsupport::ReadFile(Temp.Sub("logs/" + Name)).find(Password), std::string::npos) << Name;
  }
  const std::string kSecret = "Secr3tPw";
  std::unique_ptr<ftptest::LoopbackFtpServer> Server;
};

TEST_F(InternetSettingsFtpTest, BrowseFromTheEditorStoresTheFolderAndTheProfileRuns) {
  ServePy();
  StoreByEditorAndRun("u", kSecret);
}

// "Choose..." on a remote side opens only the server's folder chooser.
TEST_F(InternetSettingsFtpTest, ChooseOnARemoteSideBrowsesTheServer) {
  ServePy();
  bool Chosen = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    Job->edRightPath->setText(QStringLiteral("ftp://127.0.0.1:%1/other").arg(Server->Port()));
    Job->RightCredentials = u"u:" + Utf8ToWide(kSecret);
    WhenModalNamed("FChooseFolder", [&](QWidget* C) {
      auto* Tree = C->findChild<QTreeWidget*>("tvFolders");
      // It opens at the side's folder.
      ASSERT_NE(Tree->currentItem(), nullptr);
      EXPECT_EQ(Tree->currentItem()->text(0), "other");
      QTreeWidgetItem* Top = Tree->topLevelItem(0);
      for (int i = 0; i < Top->childCount(); ++i)
        if (Top->child(i)->text(0) == "base") Tree->setCurrentItem(Top->child(i));
      Chosen = true;
      static_cast<QDialog*>(C)->accept();
    });
    QTest::mouseClick(Job->btRightPath, Qt::LeftButton);
    EXPECT_EQ(Job->edRightPath->text().toStdString(), "ftp://127.0.0.1:" + std::to_string(Server->Port()) + "/base");
    EXPECT_EQ(WideToUtf8(Job->RightCredentials), "u:" + kSecret);
    QTest::mouseClick(Job->btCancel, Qt::LeftButton);
  });
  Window->findChild<QAction*>("acNewProfile", Qt::FindDirectChildrenOnly)->trigger();
  EXPECT_TRUE(Chosen);
}

// In the chooser a folder is created on the server inside the selected one
// and picked; a name that would leave its folder is refused; Refresh lists
// the server again and keeps the choice.
TEST_F(InternetSettingsFtpTest, TheChooserCreatesAFolderOnTheServerAndPicksIt) {
  ServePy();
  ScriptedPresenter Script;
  SetUserPresenter(&Script);
  bool Chosen = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    Job->edRightPath->setText(QStringLiteral("ftp://127.0.0.1:%1/base").arg(Server->Port()));
    Job->RightCredentials = u"u:" + Utf8ToWide(kSecret);
    WhenModalNamed("FChooseFolder", [&](QWidget* W) {
      auto* C = static_cast<TFChooseFolder*>(W);
      EXPECT_EQ(C->windowTitle(), "Choose Online Folder");
      ASSERT_TRUE(C->btCreateFolder->isVisible());
      ASSERT_NE(C->tvFolders->currentItem(), nullptr);
      EXPECT_EQ(C->tvFolders->currentItem()->text(0), "base");
      for (const char* Bad : {"..", "a/b", "."}) {
        Script.Input = Bad;
        Script.Messages.clear();
        QTest::mouseClick(C->btCreateFolder, Qt::LeftButton);
        EXPECT_EQ(Script.Messages, std::vector<std::string>{"This folder cannot be created."}) << Bad;
      }
      Script.Input = "New";
      QTest::mouseClick(C->btCreateFolder, Qt::LeftButton);
      ASSERT_FALSE(Script.Prompts.empty());
      EXPECT_EQ(Script.Prompts.back(), "Please enter the name of the folder to create in base: ");
      ASSERT_NE(C->tvFolders->currentItem(), nullptr);
      EXPECT_EQ(C->ChosenFolder(), u"base/New");
      QTest::mouseClick(C->btRefresh, Qt::LeftButton);
      EXPECT_EQ(C->ChosenFolder(), u"base/New") << "Refresh keeps the choice";
      if (!guitest::SaveGrabsFolder.empty()) {
        QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
        EXPECT_TRUE(C->grab().save(QString::fromStdString(guitest::SaveGrabsFolder) + "/FChooseFolder.png"));
      }
      Chosen = true;
      C->accept();
    });
    QTest::mouseClick(Job->btRightPath, Qt::LeftButton);
    EXPECT_EQ(Job->edRightPath->text().toStdString(),
              "ftp://127.0.0.1:" + std::to_string(Server->Port()) + "/base/New");
    QTest::mouseClick(Job->btCancel, Qt::LeftButton);
  });
  Window->findChild<QAction*>("acNewProfile", Qt::FindDirectChildrenOnly)->trigger();
  SetUserPresenter(&Presenter);
  EXPECT_TRUE(Chosen);
  struct stat St {};
  EXPECT_EQ(::stat((Server->Root() + "/base/New").c_str(), &St), 0);
  EXPECT_TRUE(S_ISDIR(St.st_mode));
  EXPECT_NE(::stat((Server->Root() + "/base/a").c_str(), &St), 0) << "a refused name creates nothing";
}

TEST_F(InternetSettingsFtpTest, TheSameAgainstVsftpd) {
  const nettest::TestCerts& C = nettest::Certs();
  Serve(std::make_unique<ftptest::Vsftpd>(Temp.Sub("ftp"), C.ServerCert, C.ServerKey, 0));
  StoreByEditorAndRun("anonymous", "Gu3stPass");
}

TEST_F(InternetSettingsFtpTest, AWrongPasswordShowsTheRefusalWithoutThePassword) {
  ServePy();
  const std::string Wrong = "Wr0ngPassw0rd";
  auto D = std::make_unique<TFSyncFTP>();
  D->MainWindow = Window.get();
  D->LoadSettings(u"", NewSide(), false, true, false, true, true, true, false);
  D->FormShow();
  Presenter.Messages.clear();
  FillAndBrowse(*D, "u", Wrong);
  EXPECT_FALSE(D->FolderChosen);
  ASSERT_FALSE(Presenter.Messages.empty());
  bool Refused = false;
  for (const std::string& M : Presenter.Messages) {
    EXPECT_EQ(M.find(Wrong), std::string::npos) << M;
    if (M.find("127.0.0.1") != std::string::npos) Refused = true;
  }
  EXPECT_TRUE(Refused) << Presenter.Messages.back();

  // No credentials at all: the message, nothing else.
  auto E = std::make_unique<TFSyncFTP>();
  E->MainWindow = Window.get();
  E->LoadSettings(u"ftp://127.0.0.1/", NewSide(), false, true, false, true, true, true, false);
  E->FormShow();
  Presenter.Messages.clear();
  QTest::mouseClick(E->btBrowse, Qt::LeftButton);
  EXPECT_EQ(Presenter.Messages, (std::vector<std::string>{"User name or password is missing"}));
}

}  // namespace

namespace {

// Cancel during Browse's connect: the server accepts and never answers, the
// connection's time-out is far away, and the window stays alive; Cancel on
// the progress form ends the wait on the server, and nothing is chosen or
// reported.
// Cancel on the progress form ends the browse's connect while the server
// accepts and says nothing: the FTP log-in, the SSH banner exchange and an
// HTTP request of an object store (its bucket listing) all wait on it.
TEST_F(InternetSettingsTest, CancelEndsABrowseWhoseServerNeverAnswers) {
  struct Case {
    const char* Protocol;
    std::function<void(TFSyncFTP&, const std::string& Port)> Fill;
  };
  const std::vector<Case> Cases = {
      {"FTP",
       [](TFSyncFTP& D, const std::string& Port) {
         D.edFTPPort->setText(QString::fromStdString(Port));
         D.edURL->setText(QString::fromStdString("ftp://127.0.0.1:" + Port));
       }},
      {"SSH",
       [](TFSyncFTP& D, const std::string& Port) {
         D.edFTPPort->setText(QString::fromStdString(Port));
         D.edURL->setText("sftp://127.0.0.1");
       }},
      {"Amazon S3",
       [](TFSyncFTP& D, const std::string& Port) {
         D.rbSecNone->setChecked(true);
         D.edURL->setText(QString::fromStdString("bucket@127.0.0.1:" + Port));
       }},
      // WebDAV asks nothing when it connects: the chooser's first listing
      // waits, and Cancel leaves the chooser open without folders.
      {"WebDAV",
       [](TFSyncFTP& D, const std::string& Port) {
         D.edURL->setText(QString::fromStdString("http://127.0.0.1:" + Port + "/dav"));
       }},
  };
  const int32_t SavedTimeout = FTPTimeout.load(), SavedRetries = FTPRetries.load();
  FTPTimeout = 6000;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Protocol);
    std::atomic<bool> Accepted{false}, Ended{false};
    auto Silent = std::make_unique<nettest::LoopbackServer>([&](nettest::ServerConn& Conn) {
      Accepted = true;
      (void)Conn.ReadFor(90000);  // until the client closes
      Ended = true;
    });
    auto D = std::make_unique<TFSyncFTP>();
    D->MainWindow = Window.get();
    D->LoadSettings(u"", NewSide(), false, true, false, true, true, true, false);
    D->FormShow();
    D->cbNewProtocol->setCurrentIndex(D->cbNewProtocol->findText(C.Protocol));
    ASSERT_EQ(D->cbNewProtocol->currentText(), C.Protocol);
    C.Fill(*D, Silent->Port());
    D->edUser->setText("u");
    D->edPassword->setText("pw");
    Presenter.Messages.clear();
    int TicksWhileConnecting = 0, FoldersShown = -1;
    bool Cancelled = false, ChooserShown = false;
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, [&] {
      if (QWidget* M = QApplication::activeModalWidget(); M && M->objectName() == "FChooseFolder") {
        ChooserShown = true;
        FoldersShown = M->findChild<QTreeWidget*>("tvFolders")->topLevelItem(0)->childCount();
        static_cast<QDialog*>(M)->reject();
      }
      if (!Accepted || Cancelled) return;
      // This thread runs while the connect waits on the server.
      if (++TicksWhileConnecting < 3) return;
      TFProgressForm* Progress = ThreadProgressForm();
      if (!Progress || !Progress->CancelButton || !Progress->CancelButton->isVisible()) return;
      QTest::mouseClick(Progress->CancelButton, Qt::LeftButton);
      Cancelled = true;
    });
    Poll.start(50);
    QTest::mouseClick(D->btBrowse, Qt::LeftButton);
    Poll.stop();
    EXPECT_TRUE(Accepted);
    EXPECT_TRUE(Cancelled);
    EXPECT_GE(TicksWhileConnecting, 3);
    // The client let go of the connection (the server closes it only when
    // it stops, below).
    EXPECT_TRUE(guitest::WaitFor([&] { return Ended.load(); }, 30000)) << "the connection stayed open after Cancel";
    const bool ListedInTheChooser = std::string(C.Protocol) == "WebDAV";
    EXPECT_EQ(ChooserShown, ListedInTheChooser);
    if (ListedInTheChooser) { EXPECT_EQ(FoldersShown, 0); }
    EXPECT_FALSE(D->FolderChosen);
    EXPECT_TRUE(Presenter.Messages.empty()) << Presenter.Messages.front();
  }
  FTPTimeout = SavedTimeout;
  FTPRetries = SavedRetries;
}

}  // namespace

namespace {

// A "/$user" in the right path prefix shows as the side's user name in the
// dialog, and the prefix keeps "/$user" afterwards; credentials without a
// user name leave it as it stands.
TEST_F(InternetSettingsTest, TheUserPlaceholderOfTheRightPrefixShowsTheUserName) {
  const struct {
    const char16_t* Credentials;
    const char* Folder;
  } Cases[] = {{u"u:pw", "home/u/docs"}, {u"solo", "home/solo/docs"}, {u":pw", "home/$user/docs"}};
  for (const auto& C : Cases) {
    std::string Shown;
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* Job = qobject_cast<TFJob*>(Modal);
      ASSERT_NE(Job, nullptr);
      Job->RightPathPrefix = u"ftp://127.0.0.1/home/$user";
      Job->RightCredentials = C.Credentials;
      Job->edRightPath->setText("docs");
      WhenModalNamed("FSyncFTP", [&](QWidget* W) {
        auto* D = static_cast<TFSyncFTP*>(W);
        Shown = D->edFolder->text().toStdString();
        QTest::mouseClick(D->btOK, Qt::LeftButton);
        if (D->isVisible()) D->reject();
      });
      QTest::mouseClick(Job->btRightFTP, Qt::LeftButton);
      EXPECT_EQ(WideToUtf8(Job->RightPathPrefix), "ftp://127.0.0.1/home/$user");
      EXPECT_EQ(Job->edRightPath->text().toStdString(), "docs") << WideToUtf8(C.Credentials);
      QTest::mouseClick(Job->btCancel, Qt::LeftButton);
    });
    Window->findChild<QAction*>("acNewProfile", Qt::FindDirectChildrenOnly)->trigger();
    EXPECT_EQ(Shown, C.Folder) << WideToUtf8(C.Credentials);
  }
}

// Asked for credentials only, with retries: a wrong password fails the
// connection test and is asked for again; the right one ends the loop and
// goes into the side's credentials, the prefix into the path.
TEST_F(InternetSettingsFtpTest, CredentialsAreAskedForAgainUntilTheServerTakesThem) {
  ServePy();
  std::vector<std::string> Answers = {"Wr0ngPassw0rd", kSecret};
  size_t Asked = 0;
  QTimer Answer;
  QObject::connect(&Answer, &QTimer::timeout, [&] {
    QWidget* M = QApplication::activeModalWidget();
    if (!M || M->objectName() != "FUserAccount" || !M->isVisible()) return;
    M->findChild<QLineEdit*>("edUser")->setText("u");
    M->findChild<QLineEdit*>("edPassword")->setText(QString::fromStdString(Answers[std::min(Asked, Answers.size() - 1)]));
    ++Asked;
    static_cast<QDialog*>(M)->accept();
  });
  Answer.start(20);
  bool Result = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    Job->edLeftPath->setText(QString::fromStdString(Temp.Sub("left") + "/"));
    Job->RightPathPrefix = QStringLiteral("ftp://127.0.0.1:%1").arg(Server->Port()).toStdU16String();
    Job->RightFTPSettings.Port = Server->Port();
    Job->edRightPath->setText("base");
    Result = EditRightInternetSettings(*Window, *Job, false, true, true);
    EXPECT_EQ(WideToUtf8(Job->RightCredentials), "u:" + kSecret);
    EXPECT_TRUE(Job->RightPathPrefix.empty());
    EXPECT_EQ(Job->edRightPath->text().toStdString(), "ftp://127.0.0.1:" + std::to_string(Server->Port()) + "/base");
    QTest::mouseClick(Job->btCancel, Qt::LeftButton);
  });
  Window->findChild<QAction*>("acNewProfile", Qt::FindDirectChildrenOnly)->trigger();
  Answer.stop();
  EXPECT_TRUE(Result);
  EXPECT_EQ(Asked, 2u);
  for (const std::string& M : Presenter.Messages) EXPECT_EQ(M.find("Wr0ngPassw0rd"), std::string::npos) << M;
}

}  // namespace

namespace {

// "Choose..." on an SFTP side (the user's key, the host pinned): the chooser
// lists the server's folders from "/" (a typed sftp:// path is absolute),
// opens at the side's folder, creates "New" inside it on the server and
// picks it.
TEST_F(InternetSettingsTest, TheChooserBrowsesAnSftpServerAndCreatesAFolder) {
  ::mkdir(Temp.Sub("ssh").c_str(), 0755);
  ftptest::Sshd Server(Temp.Sub("ssh"));
  ASSERT_TRUE(Server.Ok());
  for (const char* F : {"/base", "/other"}) ::mkdir((Server.Root() + F).c_str(), 0755);
  const std::string Port = std::to_string(Server.Port());
  ClientCertificates.Add("userkey", Server.UserPublicKey(), Server.UserKey());
  struct TDrop {
    ~TDrop() {
      if (const int32_t I = ClientCertificates.IndexOfName("userkey"); I > 0) ClientCertificates.Delete(I);
      WriteSettingsString("KnownSSHHosts", "", "Main");
    }
  } Drop;
  ssh_key Key = nullptr;
  ASSERT_EQ(ssh_pki_import_pubkey_file(Server.HostPublicKey().c_str(), &Key), SSH_OK);
  WriteSettingsString("KnownSSHHosts", "127.0.0.1:" + Port + "=" + TdmSyncFTP_SSHBase::KeyFingerprint(Key), "Main");
  ssh_key_free(Key);
  ScriptedPresenter Script;
  SetUserPresenter(&Script);
  std::vector<std::string> Listed;
  bool Chosen = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    // A typed sftp:// path is absolute on the server.
    Job->edRightPath->setText(
        QString::fromStdString("sftp://" + ftptest::Sshd::User() + "@127.0.0.1:" + Port + Server.Root() + "/base"));
    Job->RightFTPSettings.Protocol = 3;
    Job->RightFTPSettings.Port = Server.Port();
    Job->RightFTPSettings.Authentication = 2;
    Job->RightFTPSettings.ClientCertificate = "userkey";
    WhenModalNamed("FChooseFolder", [&](QWidget* W) {
      auto* C = static_cast<TFChooseFolder*>(W);
      QTreeWidgetItem* Top = C->tvFolders->topLevelItem(0);
      for (int i = 0; i < Top->childCount(); ++i) Listed.push_back(Top->child(i)->text(0).toStdString());
      ASSERT_NE(C->tvFolders->currentItem(), nullptr);
      EXPECT_EQ(C->tvFolders->currentItem()->text(0), "base");
      Script.Input = "New";
      QTest::mouseClick(C->btCreateFolder, Qt::LeftButton);
      EXPECT_EQ(WideToUtf8(C->ChosenFolder()), Server.Root().substr(1) + "/base/New");
      Chosen = true;
      C->accept();
    });
    QTest::mouseClick(Job->btRightPath, Qt::LeftButton);
    EXPECT_EQ(Job->edRightPath->text().toStdString(), "sftp://127.0.0.1:" + Port + Server.Root() + "/base/New");
    QTest::mouseClick(Job->btCancel, Qt::LeftButton);
  });
  Window->findChild<QAction*>("acNewProfile", Qt::FindDirectChildrenOnly)->trigger();
  SetUserPresenter(&Presenter);
  EXPECT_TRUE(Chosen) << (Script.Messages.empty() ? "" : Script.Messages.back());
  // The tree starts at the server's "/", where the test's folder lies.
  const std::string First = Server.Root().substr(1, Server.Root().find('/', 1) - 1);
  EXPECT_NE(std::find(Listed.begin(), Listed.end(), First), Listed.end()) << testing::PrintToString(Listed);
  struct stat St {};
  EXPECT_EQ(::stat((Server.Root() + "/base/New").c_str(), &St), 0);
  EXPECT_TRUE(S_ISDIR(St.st_mode));
}

}  // namespace

namespace {

// "Browse locally..." in the chooser of a remote side ends it and lets the
// editor choose a local folder for the side instead; a branding without
// local copying hides the button.
TEST_F(InternetSettingsFtpTest, BrowseLocallyChoosesALocalFolderForTheSide) {
  ServePy();
  for (const bool RemoteOnly : {false, true}) {
    Branding.RemoteOnlyBranding = RemoteOnly;
    bool Shown = false, Offered = false, AskedLocally = false;
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* Job = qobject_cast<TFJob*>(Modal);
      ASSERT_NE(Job, nullptr);
      Job->edRightPath->setText(QStringLiteral("ftp://127.0.0.1:%1/base").arg(Server->Port()));
      Job->RightCredentials = u"u:" + Utf8ToWide(kSecret);
      Job->ChooseFolder = [&](const WideString&, const WideString&, WideString& Folder) {
        AskedLocally = true;
        Folder = Utf8ToWide(Temp.Sub("left"));
        return true;
      };
      WhenModalNamed("FChooseFolder", [&](QWidget* W) {
        auto* C = static_cast<TFChooseFolder*>(W);
        Shown = true;
        Offered = C->btBrowseLocally->isVisible();
        if (Offered)
          QTest::mouseClick(C->btBrowseLocally, Qt::LeftButton);
        else
          C->reject();
      });
      QTest::mouseClick(Job->btRightPath, Qt::LeftButton);
      EXPECT_EQ(Job->edRightPath->text().toStdString(),
                RemoteOnly ? "ftp://127.0.0.1:" + std::to_string(Server->Port()) + "/base" : Temp.Sub("left"));
      QTest::mouseClick(Job->btCancel, Qt::LeftButton);
    });
    Window->findChild<QAction*>("acNewProfile", Qt::FindDirectChildrenOnly)->trigger();
    Branding.RemoteOnlyBranding = false;
    EXPECT_TRUE(Shown);
    EXPECT_EQ(Offered, !RemoteOnly);
    EXPECT_EQ(AskedLocally, !RemoteOnly) << "a cancelled chooser keeps the remote side";
  }
}

}  // namespace

namespace {

// Names a hostile server lists never become items of the online folder
// chooser, so they can neither be chosen nor walked into.
TEST(OnlineFolderChooser, NamesThatWouldLeaveTheirFolderAreNotOffered) {
  guitest::TListedNames Server;
  Server.Names = {u"ok", u"..", u"a/b", WideString(u"x\0y", 3), u".", u"", u"Ok"};
  Server.BaseFolder = u"ftp://host/base";
  TFChooseFolder Chooser(Server, u"ftp://host/base");
  QTreeWidgetItem* Top = Chooser.tvFolders->topLevelItem(0);
  ASSERT_NE(Top, nullptr);
  std::vector<std::string> Offered;
  for (int I = 0; I < Top->childCount(); ++I)
    Offered.push_back(Top->child(I)->text(0).toStdString() + "=" +
                      Top->child(I)->data(0, Qt::UserRole).toString().toStdString());
  EXPECT_EQ(Offered, (std::vector<std::string>{"Ok=Ok", "ok=ok"}));
  for (const char16_t* Hostile : {u"..", u"a/b", u"../etc"}) {
    Chooser.Select(Hostile);
    EXPECT_EQ(Chooser.ChosenFolder(), u"") << WideToUtf8(Hostile);
  }
  Chooser.Select(u"ok");
  EXPECT_EQ(Chooser.ChosenFolder(), u"ok");
}

}  // namespace
