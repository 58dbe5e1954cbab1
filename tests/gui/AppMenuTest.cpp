// Menu items with command codes, the command route, the About and Help
// menus, the installed help folder, and tree nodes found by caption.
#include "gui/AppMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/XTreeNodes.h"
#include "tests/support/TestSupport.h"

namespace {

// A separator is listed as "-" whatever its own text, so one comparison of the list checks
// wording, order and separators together.
std::vector<std::string> Captions(const QMenu* Menu) {
  std::vector<std::string> Out;
  for (const QAction* A : Menu->actions()) Out.push_back(A->isSeparator() ? "-" : A->text().toStdString());
  return Out;
}

TEST(AppMenu, CaptionsLoseTheFirstAmpersandAndEllipsis) {
  struct Case {
    std::string In, Want;
  };
  // Just one ampersand and one ellipsis go: "A&&B......" loses one of two ampersands and three of
  // six dots, leaving "A&B...". In "...&" the dots go although the ampersand stands behind them.
  for (const Case& C : std::vector<Case>{{"&Options...", "Options"},
                                         {"A&&B......", "A&B..."},
                                         {"Plain", "Plain"},
                                         {"...&", ""}}) {
    EXPECT_EQ(CleanMenuCaption(C.In), C.Want) << C.In;
  }
}

// FindHelpMenu and AddAboutMenuItem are passed no window, so each test needs a real one with a
// menu bar for them to find.
class MenuWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Window = std::make_unique<QMainWindow>();
    File = Window->menuBar()->addMenu(QStringLiteral("File"));
    Help = Window->menuBar()->addMenu(QStringLiteral("Help"));
    Window->show();
  }
  // The handler is global and may hold a lambda that refers to a test's locals, which are gone by
  // now, so it is cleared before the window goes.
  void TearDown() override {
    MenuCommandHandler = nullptr;
    Window.reset();
  }
  std::unique_ptr<QMainWindow> Window;
  // Both menus belong to the menu bar and are deleted with the window; they must not be deleted
  // here.
  QMenu* File = nullptr;
  QMenu* Help = nullptr;
};

TEST_F(MenuWindow, ItemsGoWhereAskedAndCarryTheirCommand) {
  QAction* Quit = AddMenuItem(File, "&Quit", MenuCode("quit"), 'q', true, -1);
  (void)AddMenuItem(File, "Open...", MenuCode("open"), ' ', false, 0);  // before the first
  (void)AddMenuSeparator(File, 1);
  (void)AddMenuItem(File, "Save", MenuCode("save"), ' ', true, 2);
  // Position -1 appends and the others insert: Quit; Open, Quit; Open, -, Quit; then Save at 2
  // comes before Quit.
  EXPECT_EQ(Captions(File), (std::vector<std::string>{"Open", "-", "Save", "Quit"}));
  EXPECT_EQ(Quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_TRUE(File->actions()[0]->shortcut().isEmpty());  // a space sets no key
  EXPECT_FALSE(File->actions()[0]->isEnabled());
  EXPECT_EQ(MenuItemCommand(Quit), MenuCode("quit"));

  // Before a handler is set nothing is handled; then the item's code reaches it.
  EXPECT_FALSE(CommandEventHandler(MenuCode("quit")));
  std::vector<uint32_t> Seen;
  MenuCommandHandler = [&](uint32_t Code) {
    Seen.push_back(Code);
    return Code == MenuCode("quit");
  };
  Quit->trigger();
  // Index 2 is Save, because the separator takes index 1.
  File->actions()[2]->trigger();
  // Save is recorded although the handler returns false for it. The list is compared before the
  // next call, which would add a third code.
  EXPECT_EQ(Seen, (std::vector<uint32_t>{MenuCode("quit"), MenuCode("save")}));
  EXPECT_FALSE(CommandEventHandler(MenuCode("none")));
}

TEST_F(MenuWindow, AboutGoesAboveThePreferencesAndHelpIsFoundByItsCommand) {
  (void)AddMenuItem(File, "Preferences...", kCmdPreferences, ' ', true, -1);
  // The caption "Help" is not enough: the menu counts only once it holds the kCmdAppHelp item.
  EXPECT_EQ(FindHelpMenu(), nullptr);
  (void)AddMenuItem(Help, "Help", kCmdAppHelp, ' ', true, -1);
  EXPECT_EQ(FindHelpMenu(), Help);
  AddAboutMenuItem("&About", "X");
  EXPECT_EQ(Captions(File), (std::vector<std::string>{"About X", "-", "Preferences"}));
  EXPECT_EQ(MenuItemCommand(File->actions()[0]), kCmdAbout);
  QMenu* Other = Window->menuBar()->addMenu(QStringLiteral("Other"));
  (void)AddMenuItem(Other, "Preferences", kCmdPreferences, ' ', true, -1);
  AddAboutMenuItem("About X now", "X");  // names the product already; the first menu gets it
  EXPECT_EQ(Captions(File)[0], "About X now");
  EXPECT_EQ(Other->actions().size(), 1);
}

TEST(HelpFolder, InstalledBeforeBesideTheProgram) {
  testsupport::ScopedTempDir Dir;
  const std::string Exe = Dir.Sub("prefix/bin/CorvelleSynchronizer");
  std::filesystem::create_directories(Dir.Sub("prefix/bin/Help"));
  // The program file itself is never created; the search works from its path alone.
  EXPECT_EQ(FindHelpFolder(Exe), Dir.Sub("prefix/bin/Help"));
  std::filesystem::create_directories(Dir.Sub("prefix/share/CorvelleSynchronizer/Help"));
  // Both folders exist now, so this proves the order of the search and not just that the shared
  // one is found.
  EXPECT_EQ(FindHelpFolder(Exe), Dir.Sub("prefix/share/CorvelleSynchronizer/Help"));
  EXPECT_EQ(FindHelpFolder(Dir.Sub("none/bin/x")), "");
}

TEST(XTreeNodes, FoundByCaptionOrAdded) {
  QTreeWidget Tree;
  QTreeWidgetItem* Empty = FindOrAddXTreeNode(&Tree, "Jobs", 3, 7, false);
  EXPECT_EQ(Empty->data(0, kNodeImageIndexRole).toInt(), 3);
  EXPECT_EQ(Empty->data(0, kNodeTagRole).toInt(), 7);
  EXPECT_EQ(FindOrAddXTreeNode(&Tree, "Jobs", 9, 9, false), Empty);  // found: untouched
  EXPECT_EQ(Empty->data(0, kNodeTagRole).toInt(), 7);
  // Only nodes with children: the childless one is skipped, a second added.
  QTreeWidgetItem* Second = FindOrAddXTreeNode(&Tree, "Jobs", 1, 2, true);
  EXPECT_NE(Second, Empty);
  EXPECT_EQ(Tree.topLevelItemCount(), 2);
  // The child makes Second eligible, so the next search passes over the first "Jobs" and returns
  // Second instead of adding a third.
  new QTreeWidgetItem(Second, QStringList{QStringLiteral("child")});
  EXPECT_EQ(FindOrAddXTreeNode(&Tree, "Jobs", 1, 2, true), Second);
  EXPECT_NE(FindOrAddXTreeNode(&Tree, "jobs", 0, 0, false), Empty);  // exact case
  EXPECT_EQ(FindOrAddXTreeNode(nullptr, "Jobs", 0, 0, false), nullptr);
}

}  // namespace
