// The main window's Help menu on the offscreen platform: the display timer
// adds "Visit Web Site", "Check For Update" and "Show Help in Browser" after
// the help item, each click reaches its handler through the command codes,
// and with --save-grabs=FOLDER the menu's picture is saved there.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <string>
#include <vector>

#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/AppMenu.h"
#include "gui/HelpViewer.h"
#include "gui/main/SyncMain.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/support/FakeXdgOpen.h"
#include "tests/remote/LoopbackPorts.h"
#include "tests/support/TestSupport.h"

namespace {

class HelpMenuTest : public MainWindowFixture {
 protected:
  void TearDown() override {
    FSyncMain = nullptr;
    FSyncMainClosing = false;
    SetUserPresenter(nullptr);
    HelpBookFile.clear();
    delete ExistingHelpViewer();
    MainWindowFixture::TearDown();
  }
  // Whether the help window shows the heading (a block of that text alone).
  static bool HeadingInSight(TFHelpViewer& Viewer, const std::string& Heading) {
    const QTextDocument* Doc = Viewer.Browser->document();
    for (QTextBlock B = Doc->begin(); B.isValid(); B = B.next())
      if (B.text() == QString::fromStdString(Heading))
        return Viewer.Browser->viewport()->rect().contains(Viewer.Browser->cursorRect(QTextCursor(B)));
    ADD_FAILURE() << "no heading " << Heading;
    return false;
  }
  QAction* Item(QMenu* Menu, const std::string& Caption) {
    for (QAction* A : Menu->actions())
      if (A->text().toStdString() == Caption) return A;
    ADD_FAILURE() << "no item " << Caption;
    return nullptr;
  }
};

TEST_F(HelpMenuTest, TheDisplayTimerAddsTheItemsAndEachIsHandled) {
  FakeXdgOpen Opener;
  RecordingPresenter Presenter;
  SetUserPresenter(&Presenter);
  TFSyncMain& W = Make();
  FSyncMain = &W;
  W.show();
  ASSERT_TRUE(W.FormShowDone);
  W.DisplayTimerTimer();
  EXPECT_EQ(W.HelpMenuFinished, 10);
  QMenu* Help = FindHelpMenu();
  ASSERT_NE(Help, nullptr);
  std::vector<std::string> Captions;
  for (const QAction* A : Help->actions()) Captions.push_back(A->isSeparator() ? "-" : A->text().toStdString());
  ASSERT_GE(Captions.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(Captions.end() - 5, Captions.end()),
            (std::vector<std::string>{"Context-Sensitive Help", "-", "Visit Web Site", "Check For Update",
                                      "Show Help in Browser"}));
  W.DisplayTimerTimer();  // a second tick adds nothing
  EXPECT_EQ(static_cast<size_t>(Help->actions().size()), Captions.size());

  if (!guitest::SaveGrabsFolder.empty()) {
    QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
    Help->adjustSize();
    const QPixmap Picture = Help->grab();
    EXPECT_FALSE(Picture.isNull());
    EXPECT_TRUE(Picture.save(QString::fromStdString(guitest::SaveGrabsFolder) + QStringLiteral("/HelpMenu.png")));
  }

  Item(Help, "Visit Web Site")->trigger();
  EXPECT_EQ(Opener.TakeArgs(), std::string(kProgramWebSite) + "\n");

  const std::string Page = Temp.Sub("Help.html");
  testsupport::WriteFile(Page, "<html></html>");
  HelpBookFile = Page;
  Item(Help, "Show Help in Browser")->trigger();
  EXPECT_EQ(Opener.TakeArgs(), Page + "\n");

  // Every other Help item opens the help book that ships with the program in
  // its own window, at the item's section, and starts no browser.
  const std::string Exe = CORVELLE_MAIN_EXE;
  HelpBookFile = Exe.substr(0, Exe.rfind('/')) + "/Help/Help.html";
  const std::pair<const char*, const char*> Topics[] = {
      {"Introduction", "Introduction"},         {"Editing Profiles", "Editing profiles"},
      {"Profile Overview", "Profile overview"}, {"Scheduler", "Scheduler"},
      {"About Options", "Options"},             {"Context-Sensitive Help", "Profile overview"}};
  for (const auto& [Caption, Heading] : Topics) {
    SCOPED_TRACE(Caption);
    W.activateWindow();
    QApplication::setActiveWindow(&W);
    Item(Help, Caption)->trigger();
    TFHelpViewer* Viewer = ExistingHelpViewer();
    ASSERT_NE(Viewer, nullptr);
    EXPECT_TRUE(Viewer->isVisible());
    QCoreApplication::processEvents();
    // The section's heading is in sight.
    EXPECT_TRUE(HeadingInSight(*Viewer, Heading));
    // ... scrolled to: the book's title at its top is out of sight.
    EXPECT_FALSE(HeadingInSight(*Viewer, "Corvelle File Synchronizer"));
    Viewer->close();
  }
  // The user guide is one click away, in the same window.
  ShowHelpTopic(kHelpIntroduction);
  ExistingHelpViewer()->Browser->setSource(QUrl::fromLocalFile(
      QString::fromStdString(Exe.substr(0, Exe.rfind('/')) + "/Help/Guide.md")));
  EXPECT_TRUE(ExistingHelpViewer()->Browser->toPlainText().contains(QStringLiteral("Common jobs")));
  EXPECT_FALSE(Opener.Started(300));
  ExistingHelpViewer()->close();

  // The update check asks its server (here a loopback port nobody listens on).
  const looptest::ClosedPort Down;
  WriteSettingsText("UpdateURL", Down.HttpOrigin() + "/u.txt", "Main");
  Item(Help, "Check For Update")->trigger();
  ASSERT_EQ(Presenter.Messages.size(), 1u);
  EXPECT_EQ(Presenter.Messages[0], "Could not contact the server");

  // Only About and Preferences count as handled; nothing while closing.
  EXPECT_FALSE(HandleAppMenuCommand(kCmdVisitWebSite));
  (void)Opener.TakeArgs();
  FSyncMainClosing = true;
  EXPECT_FALSE(HandleAppMenuCommand(kCmdPreferences));
  EXPECT_FALSE(HandleAppMenuCommand(kCmdVisitWebSite));
  EXPECT_FALSE(Opener.Started(300));
  EXPECT_FALSE(HandleAppMenuCommand(MenuCode("none")));
}

// Every menu name of the help book (written <em class="menu">Menu &rarr;
// Item</em>) is an item of the main window's menus along that path, and
// every other emphasised name that reads as a menu item (ending in "...")
// fails until it is written so: no menu name of the book escapes this test.
TEST_F(HelpMenuTest, TheHelpBooksMenuNamesAreTheWindowsMenus) {
  TFSyncMain& W = Make();
  W.show();
  const std::string Exe = CORVELLE_MAIN_EXE;
  const std::string Book = testsupport::ReadFile(Exe.substr(0, Exe.rfind('/')) + "/Help/Help.html");
  ASSERT_FALSE(Book.empty());
  const auto Plain = [](const QString& Caption) { return QString(Caption).remove(QLatin1Char('&')).toStdString(); };
  int Names = 0;
  for (size_t At = Book.find("<em"); At != std::string::npos; At = Book.find("<em", At + 1)) {
    const size_t Open = Book.find('>', At), Close = Book.find("</em>", At);
    ASSERT_TRUE(Open != std::string::npos && Close != std::string::npos && Open < Close);
    const std::string Text = Book.substr(Open + 1, Close - Open - 1);
    SCOPED_TRACE(Text);
    if (Book.substr(At, Open - At).find("class=\"menu\"") == std::string::npos) {
      EXPECT_FALSE(Text.size() > 3 && Text.compare(Text.size() - 3, 3, "...") == 0)
          << "reads as a menu item: write it as <em class=\"menu\">Menu &rarr; Item</em>";
      continue;
    }
    ++Names;
    std::vector<std::string> Path;
    for (size_t From = 0;;) {
      const size_t Arrow = Text.find(" &rarr; ", From);
      Path.push_back(Text.substr(From, Arrow == std::string::npos ? std::string::npos : Arrow - From));
      if (Arrow == std::string::npos) break;
      From = Arrow + 8;
    }
    QList<QAction*> Level = W.menuBar()->actions();
    for (size_t I = 0; I < Path.size(); ++I) {
      QAction* Found = nullptr;
      for (QAction* A : Level)
        if (!A->isSeparator() && Plain(A->text()) == Path[I]) Found = A;
      ASSERT_NE(Found, nullptr) << "no menu item \"" << Path[I] << "\"";
      if (I + 1 < Path.size()) {
        ASSERT_NE(Found->menu(), nullptr) << Path[I] << " is no menu";
        Level = Found->menu()->actions();
      }
    }
  }
  EXPECT_GE(Names, 4);
}

TEST_F(HelpMenuTest, WithoutInstalledHelpTheUserIsTold) {
  RecordingPresenter Presenter;
  SetUserPresenter(&Presenter);
  TFSyncMain& W = Make();
  FSyncMain = &W;
  HelpBookFile.clear();
  W.acHelpExecute();  // the test program has no help folder beside it
  W.OpenHelpPage(500);
  ASSERT_EQ(Presenter.Messages.size(), 2u);
  EXPECT_EQ(Presenter.Messages[0], "The help pages are not installed with this copy of the program.");
  EXPECT_EQ(Presenter.Messages[1], Presenter.Messages[0]);
}

}  // namespace
