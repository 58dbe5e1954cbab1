// The subfolder and file selection opened from the profile editor as a user
// would: a choice of single files stored as SubfolderSelections and
// respected by a run of the program; the dialogs' buttons, their refusal
// and the editor's guards. With --save-grabs=FOLDER both dialogs are saved.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvMainFormCommon.h"
#include "gui/preview/AdvSelectFiles.h"
#include "gui/preview/AdvSelectItems.h"
#include "gui/preview/WvCheckFolder.h"
#include "host/TarvProfile.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/net/LoopbackServer.h"
#include "gui/Progress.h"
#include "remote/SyncFTPTraverser.h"
#include "filesystem/SyncCacheTraverser.h"

namespace {

namespace fs = std::filesystem;

// Once a modal window of type T is the active one, calls Act with it;
// closes it with Cancel when Act left it open.
template <class T>
void WhenShown(std::function<void(T&)> Act) {
  auto* Poll = new QTimer(qApp);
  QObject::connect(Poll, &QTimer::timeout, qApp, [Poll, Act = std::move(Act)] {
    if (auto* W = qobject_cast<T*>(QApplication::activeModalWidget()); W != nullptr && W->isVisible()) {
      Poll->stop();
      Poll->deleteLater();
      Act(*W);
      // A failed assertion must not leave the window waiting.
      if (W->isVisible()) W->reject();
    }
  });
  Poll->start(10);
}

void Grab(QWidget& W, const char* Name) {
  if (!guitest::SaveGrabsFolder.empty())
    W.grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/" + Name + ".png"));
}

class SelectionDialogsTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    SetUserPresenter(&Presenter);
    fs::create_directories(Temp.Sub("right"));
    for (const char* F : {"left/keep/x.txt", "left/keep/y.txt", "left/skip/z.txt"}) {
      fs::create_directories(fs::path(Temp.Sub(F)).parent_path());
      testsupport::WriteFile(Temp.Sub(F), std::string(F) + "\n");
    }
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    SetUserPresenter(nullptr);
    CommandLineFlags = TCommandLineFlags();
  }
  // Opens a new profile in the editor with the test's folders and lets Act
  // work in it; Act's result says whether to press OK (else Cancel).
  void InEditor(TFSyncMain& W, const std::function<bool(TFJob&)>& Act) {
    WhenShown<TFJob>([&](TFJob& Job) {
      Job.edProfileName->setText(QStringLiteral("Sel"));
      Job.edLeftPath->setText(QString::fromStdString(Temp.Sub("left") + "/"));
      Job.edRightPath->setText(QString::fromStdString(Temp.Sub("right") + "/"));
      // The mouse-up of the click that opened the editor is over.
      QTest::qWait(300);
      const bool Ok = Act(Job);
      QTest::mouseClick(Ok ? Job.btOK : Job.btCancel, Qt::LeftButton);
      if (Job.isVisible()) QTest::mouseClick(Job.btCancel, Qt::LeftButton);
    });
    W.findChild<QAction*>(QStringLiteral("acNewProfile"), Qt::FindDirectChildrenOnly)->trigger();
  }
  static void ClickRelease(QWidget* W) {
    QTest::mousePress(W, Qt::LeftButton, {}, QPoint(8, W->height() / 2));
    QTest::mouseRelease(W, Qt::LeftButton, {}, QPoint(8, W->height() / 2));
  }
  RecordingPresenter Presenter{true};
};

// "Selected...", "Selected Files..." for the folder keep with x.txt only,
// OK, OK: the stored selection holds the item, and a run copies x.txt only.
TEST_F(SelectionDialogsTest, ChosenFileIsStoredAndTheRunCopiesOnlyIt) {
  TFSyncMain& W = Make();
  bool Files = false, Items = false;
  std::vector<std::string> Listed;
  InEditor(W, [&](TFJob& Job) {
    WhenShown<TFAdvSelectItems>([&](TFAdvSelectItems& D) {
      Items = true;
      TWvCheckFolderWBase* Left = D.LeftTree;
      TwvcTreeNodeW* Keep = Left->FindNodeByPath(u"\\keep", true);
      ASSERT_NE(Keep, nullptr);
      Left->setCurrentIndex(Left->IndexOf(Keep));
      WhenShown<TFAdvSelectFiles>([&](TFAdvSelectFiles& F) {
        Files = true;
        for (int I = 0; I < F.FileList->count(); ++I) {
          Listed.push_back(F.FileList->item(I)->text().toStdString());
          if (F.FileList->item(I)->text().endsWith(QStringLiteral("x.txt")))
            F.FileList->item(I)->setCheckState(Qt::Checked);
        }
        Grab(F, "FAdvSelectFiles");
        QTest::mouseClick(F.btOK, Qt::LeftButton);
      });
      QMenu* Menu = D.pmLeftTreeViewMenu;
      emit Menu->aboutToShow();
      Menu->findChild<QAction*>(QStringLiteral("mi1"), Qt::FindDirectChildrenOnly)->trigger();
      EXPECT_EQ(Keep->StateIndex, 12);
      Left->expandAll();
      Grab(D, "FAdvSelectItems");
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    ClickRelease(Job.rbSelectedSubfolders);
    EXPECT_TRUE(Job.rbSelectedSubfolders->isChecked());
    EXPECT_EQ(WideToUtf8(Job.SubfolderSelections), "\\keep<x.txt>/");
    return true;
  });
  ASSERT_TRUE(Items && Files) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
  // The right side has no folder keep yet: the list shows the left folder
  // alone, without side marks.
  EXPECT_EQ(Listed, (std::vector<std::string>{"x.txt", "y.txt"}));
  FlushSettingsFile(false, false);
  tProfile Stored(nullptr, u"Sel");
  ASSERT_TRUE(Stored.ReadFromReg(false));
  EXPECT_EQ(WideToUtf8(Stored.SubfolderSelections), "\\keep<x.txt>/");
  EXPECT_TRUE(Stored.UseSubfolderSelection);

  const programtest::TRun R = programtest::RunProgram(
      {"/INI=" + Cfg(), "/RUNX=Sel", "/S", "/LOGPATH=" + Temp.Sub("logs")}, ChildEnv(), Temp.Path());
  const std::string Log = programtest::TextsOfFiles(Temp.Sub("logs"), ".log");
  EXPECT_EQ(R.Status, 0) << R.Err << Log;
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("right/keep/x.txt")), "left/keep/x.txt\n");
  EXPECT_FALSE(programtest::Exists(Temp.Sub("right/keep/y.txt")));
  EXPECT_FALSE(programtest::Exists(Temp.Sub("right/skip")));
  EXPECT_NE(Log.find("Copied To Right Side: 1 "), std::string::npos) << Log;
}

// The subfolder dialog's buttons: "*" opens with nothing checked and OK
// gives "/" (the editor then shows "All"); All three times; the refusal of
// marks in both trees; the file dialog's folder choice "*" and "-".
TEST_F(SelectionDialogsTest, ButtonsRefusalAndEditorGuards) {
  fs::create_directories(Temp.Sub("right/r1"));
  TFSyncMain& W = Make();
  bool Ran = false;
  InEditor(W, [&](TFJob& Job) {
    // A mouse-up right after the editor showed opens nothing.
    const TDateTime Shown = Job.ShownAt;
    Job.ShownAt = NowLocal();
    Job.rbSelectedSubfoldersMouseUp();
    EXPECT_EQ(Job.SubfolderDialogResult, 2);
    EXPECT_EQ(QApplication::activeModalWidget(), &Job);
    Job.ShownAt = Shown;
    // An empty right path: the message and 2.
    Job.edRightPath->clear();
    Presenter.Messages.clear();
    EXPECT_EQ(W.ChooseSubfolders(false), 2);
    EXPECT_EQ(Presenter.Messages.empty() ? "" : Presenter.Messages.back(),
              "Please select left and right base paths first.");
    Job.edRightPath->setText(QString::fromStdString(Temp.Sub("right") + "/"));

    Job.SubfolderSelections = u"*";
    WhenShown<TFAdvSelectItems>([&](TFAdvSelectItems& D) {
      Ran = true;
      TWvCheckFolderWBase *L = D.LeftTree, *R = D.RightTree;
      EXPECT_TRUE(L->NoFolderChecked() && R->NoFolderChecked());
      D.btAll->click();
      EXPECT_TRUE(L->AllFoldersChecked() && R->NoFolderChecked());
      D.btAll->click();
      EXPECT_TRUE(L->NoFolderChecked() && R->AllFoldersChecked());
      D.btAll->click();
      EXPECT_TRUE(L->NoFolderChecked() && R->NoFolderChecked());
      // Left full and a right folder: refused, the dialog stays.
      L->CheckAll();
      R->FindNodeByPath(u"\\r1", true)->CheckAllFiles();
      Presenter.Messages.clear();
      QTest::mouseClick(D.btOK, Qt::LeftButton);
      EXPECT_TRUE(D.isVisible());
      ASSERT_FALSE(Presenter.Messages.empty());
      EXPECT_EQ(Presenter.Messages.back(), "Please place checkmark s in one of the two treeviews only.");
      // The context menu of a folder with code 14.
      TwvcTreeNodeW* Keep = L->FindNodeByPath(u"\\keep", true);
      Keep->StateIndex = 14;
      Keep->FileSelection = u"x.txt";
      L->setCurrentIndex(L->IndexOf(Keep));
      emit D.pmLeftTreeViewMenu->aboutToShow();
      auto Item = [&](int I) {
        return D.pmLeftTreeViewMenu->findChild<QAction*>(QStringLiteral("mi%1").arg(I), Qt::FindDirectChildrenOnly);
      };
      EXPECT_TRUE(Item(1)->isChecked() && Item(3)->isChecked());
      // "All" in the file dialog turns selected files into all files.
      WhenShown<TFAdvSelectFiles>([](TFAdvSelectFiles& F) {
        F.btAll->click();
        QTest::mouseClick(F.btOK, Qt::LeftButton);
      });
      Item(1)->trigger();
      EXPECT_EQ(Keep->StateIndex, 5);
      EXPECT_TRUE(Keep->FileSelection.empty());
      // Nothing checked: OK gives "/".
      D.btNone->click();
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    QTest::mouseClick(Job.btChooseFolders, Qt::LeftButton);
    EXPECT_EQ(WideToUtf8(Job.SubfolderSelections), "/");
    EXPECT_TRUE(Job.rbAllSubfolders->isChecked());
    return false;
  });
  EXPECT_TRUE(Ran);
}

}  // namespace

namespace {

// A remote right side (loopback FTP): its tree lists the server's folders
// one level ahead of what is open, and a chosen right folder is stored and
// shown checked again when the dialog reopens.
class RemoteSelectionTest : public SelectionDialogsTest {
 protected:
  void SetUp() override {
    SelectionDialogsTest::SetUp();
    ftptest::PyOptions O;
    O.User = "u";
    O.Password = "Pw4tree";
    fs::create_directories(Temp.Sub("ftp"));
    Server = std::make_unique<ftptest::PyFtpd>(Temp.Sub("ftp"), O);
    ASSERT_TRUE(Server->Ok());
    fs::create_directories(Server->Root() + "/base/extra/deep/deeper");
    fs::create_directories(Server->Root() + "/base/sub");
  }
  std::string Url() const { return "ftp://u:Pw4tree@127.0.0.1:" + std::to_string(Server->Port()) + "/base"; }
  std::unique_ptr<ftptest::PyFtpd> Server;
};

TEST_F(RemoteSelectionTest, RightTreeListsLazilyAndKeepsTheChoice) {
  TFSyncMain& W = Make();
  int Opened = 0;
  InEditor(W, [&](TFJob& Job) {
    Job.edRightPath->setText(QString::fromStdString(Url()));
    auto Check = [&](bool Choose) {
      WhenShown<TFAdvSelectItems>([&, Choose](TFAdvSelectItems& D) {
        ++Opened;
        auto* R = qobject_cast<TWvCheckFolderFTP*>(D.RightTree);
        ASSERT_NE(R, nullptr);
        ASSERT_FALSE(R->isHidden());
        ASSERT_NE(R->Root(), nullptr);
        EXPECT_EQ(WideToUtf8(R->Root()->Text), "/base");
        std::vector<std::string> Names;
        for (auto& C : R->Root()->Children) Names.push_back(WideToUtf8(C->Text));
        EXPECT_EQ(Names, (std::vector<std::string>{"extra", "sub"}));
        TwvcTreeNodeW* Extra = R->Root()->Children[0].get();
        // One level ahead: extra's subfolders are known, deep's are not yet.
        ASSERT_TRUE(Extra->Listed);
        ASSERT_EQ(Extra->Children.size(), 1u);
        TwvcTreeNodeW* Deep = Extra->Children[0].get();
        EXPECT_FALSE(Deep->Listed);
        R->expand(R->IndexOf(Extra));
        EXPECT_TRUE(guitest::WaitFor([&] { return Deep->Listed; }));
        ASSERT_EQ(Deep->Children.size(), 1u);
        EXPECT_EQ(WideToUtf8(Deep->Children[0]->Text), "deeper");
        EXPECT_FALSE(Deep->Children[0]->Listed);
        if (Choose) {
          Extra->CheckAllFiles();
          Extra->CheckAllSubfolders();
        } else {
          EXPECT_EQ(Extra->StateIndex, 5);
          EXPECT_EQ(R->Root()->Children[1]->StateIndex, 1);
          EXPECT_TRUE(D.LeftTree->NoFolderChecked());
        }
        QTest::mouseClick(D.btOK, Qt::LeftButton);
      });
      QTest::mouseClick(Job.btChooseFolders, Qt::LeftButton);
    };
    Check(true);
    EXPECT_EQ(WideToUtf8(Job.SubfolderSelections), "/\\base\\extra*");
    EXPECT_TRUE(Job.rbSelectedSubfolders->isChecked());
    Check(false);
    EXPECT_EQ(WideToUtf8(Job.SubfolderSelections), "/\\base\\extra*");
    return false;
  });
  EXPECT_EQ(Opened, 2) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
}

// A cached destination on the server: after a run the right tree of the
// subfolder selection comes from the profile's file list as the run left it
// (a folder made on the server since then is not there), and Refresh lists
// the server itself.
TEST_F(RemoteSelectionTest, CachedRightSideListsFromTheFileListUntilRefresh) {
  const auto Program = [&](std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return programtest::RunProgram(Args, ChildEnv(), Temp.Path());
  };
  ASSERT_EQ(Program({"ADD", "/NEWNAME=Cached", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Url() + "/",
                     "/LeftToRight", "/CacheDestination=Yes"})
                .Status,
            0);
  const programtest::TRun R = Program({"/RUNX=Cached", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  ASSERT_EQ(testsupport::ReadFile(Server->Root() + "/base/keep/x.txt"), "left/keep/x.txt\n");
  fs::create_directories(Server->Root() + "/base/fresh");

  TFSyncMain& W = Make();
  bool Shown = false;
  auto Names = [](TWvCheckFolderWBase* T) {
    std::vector<std::string> N;
    for (auto& C : T->Root()->Children) N.push_back(WideToUtf8(C->Text));
    std::sort(N.begin(), N.end());
    return N;
  };
  WhenShown<TFJob>([&](TFJob& Job) {
    QTest::qWait(300);
    WhenShown<TFAdvSelectItems>([&](TFAdvSelectItems& D) {
      Shown = true;
      auto* Right = qobject_cast<TWvCheckFolderFTP*>(D.RightTree);
      ASSERT_NE(Right, nullptr);
      ASSERT_FALSE(Right->isHidden());
      ASSERT_NE(Right->Root(), nullptr);
      auto* Cache = dynamic_cast<tNxCacheFolderTraverse*>(Right->Traverser);
      ASSERT_NE(Cache, nullptr);
      EXPECT_TRUE(Cache->ListedFromCache);
      const std::vector<std::string> Cached = Names(Right);
      EXPECT_TRUE(std::find(Cached.begin(), Cached.end(), "keep") != Cached.end()) << testing::PrintToString(Cached);
      EXPECT_TRUE(std::find(Cached.begin(), Cached.end(), "skip") != Cached.end()) << testing::PrintToString(Cached);
      EXPECT_TRUE(std::find(Cached.begin(), Cached.end(), "fresh") == Cached.end()) << testing::PrintToString(Cached);
      TwvcTreeNodeW* Keep = Right->FindNodeByPath(u"\\base\\keep", true);
      ASSERT_NE(Keep, nullptr);
      Keep->CheckAllFiles();
      Keep->CheckAllSubfolders();
      Grab(D, "FAdvSelectItemsCached");
      QTest::mouseClick(D.btRefresh, Qt::LeftButton);
      EXPECT_EQ(dynamic_cast<tNxCacheFolderTraverse*>(Right->Traverser), nullptr);
      EXPECT_EQ(Names(Right), (std::vector<std::string>{"extra", "fresh", "keep", "skip", "sub"}));
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    QTest::mouseClick(Job.btChooseFolders, Qt::LeftButton);
    EXPECT_EQ(WideToUtf8(Job.SubfolderSelections), "/\\base\\keep*");
    QTest::mouseClick(Job.btCancel, Qt::LeftButton);
  });
  // Cancel in the editor: nothing is stored.
  (void)W.EditProfile(u"Cached");
  EXPECT_TRUE(Shown) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
}

}  // namespace

namespace {

// An FTP server that logs anyone in and answers the commands of a log-in,
// but says nothing once a listing is asked for (until the client goes).
void LogInThenSilentOnListing(nettest::ServerConn& C, std::atomic<int>& LogIns, std::atomic<bool>& Listing) {
  if (!C.Send("220 ready\r\n")) return;
  for (;;) {
    const std::string Line = C.ReadLine();
    if (Line.empty()) return;
    std::string Cmd = Line.substr(0, Line.find(' '));
    for (char& Ch : Cmd) Ch = static_cast<char>(std::toupper(static_cast<unsigned char>(Ch)));
    std::string Reply = "200 OK\r\n";
    if (Cmd == "USER") Reply = "331 password please\r\n";
    else if (Cmd == "PASS") ++LogIns, Reply = "230 logged in\r\n";
    else if (Cmd == "PWD") Reply = "257 \"/\" is the current folder\r\n";
    else if (Cmd == "SYST") Reply = "215 UNIX Type: L8\r\n";
    else if (Cmd == "FEAT") Reply = "211-Features:\r\n UTF8\r\n211 End\r\n";
    else if (Cmd == "CWD") Reply = "250 OK\r\n";
    else if (Cmd == "PASV" || Cmd == "EPSV" || Cmd == "LIST" || Cmd == "MLSD" || Cmd == "NLST" || Cmd == "STAT") {
      Listing = true;
      (void)C.ReadFor(90000);
      return;
    }
    if (!C.Send(Reply)) return;
  }
}

// Cancel while the right tree waits for a listing the server never sends:
// the dialog opens with nothing below the root, the cancel requests are
// cleared and the back-end has logged in again for the next listing.
TEST_F(SelectionDialogsTest, ACancelledRemoteListingShowsNothingAndTheConnectionIsMadeAgain) {
  std::atomic<int> LogIns{0};
  std::atomic<bool> Listing{false};
  nettest::LoopbackServer Server([&](nettest::ServerConn& C) { LogInThenSilentOnListing(C, LogIns, Listing); });
  const int32_t SavedTimeout = FTPTimeout.load();
  FTPTimeout = 6000;
  TFSyncMain& W = Make();
  bool Cancelled = false, Opened = false;
  QTimer Poll;
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    if (!Listing || Cancelled) return;
    // The form the tree shows while it lists.
    TFProgressForm* Progress = GetFProgressForm();
    if (!Progress || !Progress->CancelButton || !Progress->CancelButton->isVisible()) return;
    // The button's handler: a form that an earlier test of this process
    // showed may not take a synthetic click while the editor is modal.
    Progress->CancelButtonClick();
    Cancelled = true;
  });
  Poll.start(50);
  InEditor(W, [&](TFJob& Job) {
    Job.edRightPath->setText(QString::fromStdString("ftp://u:pw@127.0.0.1:" + Server.Port() + "/base"));
    WhenShown<TFAdvSelectItems>([&](TFAdvSelectItems& D) {
      Opened = true;
      auto* R = qobject_cast<TWvCheckFolderFTP*>(D.RightTree);
      ASSERT_NE(R, nullptr);
      ASSERT_NE(R->Root(), nullptr);
      EXPECT_TRUE(R->Root()->Children.empty());
      EXPECT_EQ(D.Profile->CancelRequest.load(), 0);
      EXPECT_FALSE(GetFProgressForm()->Cancelled.load());
      QTest::mouseClick(D.btCancel, Qt::LeftButton);
    });
    QTest::mouseClick(Job.btChooseFolders, Qt::LeftButton);
    return false;
  });
  Poll.stop();
  FTPTimeout = SavedTimeout;
  EXPECT_TRUE(Cancelled);
  EXPECT_TRUE(Opened) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
  EXPECT_EQ(LogIns.load(), 2) << "the connection was made again after the cancelled listing";
}

}  // namespace

namespace {

// "/CHOOSESUBFOLDERS": a run of the edited profile opens the selection
// first; Cancel runs nothing, OK runs with the choice.
TEST_F(SelectionDialogsTest, ChooseSubfoldersSwitchAsksBeforeTheRun) {
  TFSyncMain& W = Make({"/CHOOSESUBFOLDERS"});
  std::vector<std::string> Ran;
  W.RunSeam = [&](tProfile& P, bool, bool, bool, bool, int32_t) {
    Ran.push_back(WideToUtf8(P.SubfolderSelections) + (P.UseSubfolderSelection ? " on" : " off"));
    return true;
  };
  tProfile Stored(nullptr, u"Sel");
  Stored.LeftPath = Utf8ToWide(Temp.Sub("left"));
  Stored.RightPath = Utf8ToWide(Temp.Sub("right"));
  Stored.SaveToReg();
  W.LoadProfileIntoEditor(u"Sel");
  bool Stop = false;
  WhenShown<TFAdvSelectItems>([](TFAdvSelectItems& D) { QTest::mouseClick(D.btCancel, Qt::LeftButton); });
  EXPECT_FALSE(W.RunEditedProfile(true, false, false, true, Stop, false, false));
  EXPECT_TRUE(Ran.empty());
  WhenShown<TFAdvSelectItems>([](TFAdvSelectItems& D) {
    TwvcTreeNodeW* Keep = D.LeftTree->FindNodeByPath(u"\\keep", true);
    ASSERT_NE(Keep, nullptr);
    Keep->CheckAllFiles();
    Keep->CheckAllSubfolders();
    QTest::mouseClick(D.btOK, Qt::LeftButton);
  });
  EXPECT_TRUE(W.RunEditedProfile(true, false, false, true, Stop, false, false));
  EXPECT_EQ(Ran, (std::vector<std::string>{"\\keep*/ on"}));
}

}  // namespace
