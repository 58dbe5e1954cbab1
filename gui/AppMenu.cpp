// Menu items with command codes on Qt's menus, and the installed help folder.
#include "gui/AppMenu.h"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/UserIO.h"
#include "platform/Process.h"
#include "platform/XdgFolders.h"

// Gives menu items a numeric command code, kept as a dynamic property on the action, and sends
// that code to one handler function when the item is triggered. The same property serves to find a
// menu by a command it holds, which is how the about item reaches its place. The help part stands
// apart: it derives a folder from the executable's path, keeps the page's path in a global and
// opens it on request.
std::function<bool(uint32_t)> MenuCommandHandler;
std::string HelpBookFile;

namespace {

constexpr const char* kCommandProperty = "menuCommand";

bool IsFolder(const std::string& Path) {
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

// Searches depth first in menu order, testing an item's own code before its submenu. The result is
// the menu that directly holds the item, so a match in a submenu gives the submenu. Items without
// a code read as 0, so a search for 0 would match the first of them.
QMenu* FindIn(QMenu* Menu, uint32_t Command) {
  for (QAction* A : Menu->actions()) {
    if (MenuItemCommand(A) == Command) return Menu;
    if (A->menu() != nullptr)
      if (QMenu* Found = FindIn(A->menu(), Command)) return Found;
  }
  return nullptr;
}

}  // namespace

bool CommandEventHandler(uint32_t Command) {
  if (!MenuCommandHandler) return false;
  return MenuCommandHandler(Command);
}

uint32_t MenuItemCommand(const QAction* Item) {
  if (Item == nullptr) return 0;
  const QVariant V = Item->property(kCommandProperty);
  return V.isValid() ? V.toUInt() : 0;
}

void SetMenuItemCommand(QAction* Item, uint32_t Command) {
  if (Item == nullptr) return;
  // An item that already carries a code has its connection, and a second one would run the command
  // twice per click. The lambda reads the code when it is triggered, so a changed code needs no
  // new connection.
  const bool Connected = MenuItemCommand(Item) != 0;
  Item->setProperty(kCommandProperty, QVariant::fromValue(Command));
  if (!Connected && Command != 0)
    QObject::connect(Item, &QAction::triggered, Item, [Item] {
      try {
        (void)CommandEventHandler(MenuItemCommand(Item));
      } catch (const std::exception& E) {
        // An exception must not leave the slot and pass through Qt's event loop, so it ends here.
        CheckPoint(std::string("Menu command: ") + E.what());
      }
    });
}

std::string CleanMenuCaption(const std::string& Caption) {
  std::string S = Caption;
  if (const size_t Amp = S.find('&'); Amp != std::string::npos) S.erase(Amp, 1);
  if (const size_t Dots = S.find("..."); Dots != std::string::npos) S.erase(Dots, 3);
  return S;
}

QAction* AddMenuItem(QMenu* Menu, const std::string& Caption, uint32_t Command, char ShortcutKey, bool Enabled,
                     int AfterIndex) {
  if (Menu == nullptr) return nullptr;
  auto* Item = new QAction(QString::fromStdString(CleanMenuCaption(Caption)), Menu);
  const QList<QAction*> Items = Menu->actions();
  // AfterIndex counts the entries left in front: with four items, 2 inserts before Items[2] and
  // makes the new item the third, while 4 or more appends.
  if (AfterIndex < 0 || AfterIndex >= Items.size())
    Menu->addAction(Item);
  else
    Menu->insertAction(Items[AfterIndex], Item);
  SetMenuItemCommand(Item, Command);
  if (ShortcutKey != ' ')
    Item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(QChar::fromLatin1(ShortcutKey).toUpper().unicode())));
  Item->setEnabled(Enabled);
  return Item;
}

QAction* AddMenuSeparator(QMenu* Menu, int AfterIndex) {
  if (Menu == nullptr) return nullptr;
  const QList<QAction*> Items = Menu->actions();
  if (AfterIndex < 0 || AfterIndex >= Items.size()) return Menu->addSeparator();
  return Menu->insertSeparator(Items[AfterIndex]);
}

QMenu* FindMenuWithCommand(uint32_t Command) {
  for (QWidget* W : QApplication::topLevelWidgets()) {
    auto* Main = qobject_cast<QMainWindow*>(W);
    if (Main == nullptr) continue;
    for (QAction* A : Main->menuBar()->actions())
      if (A->menu() != nullptr)
        if (QMenu* Found = FindIn(A->menu(), Command)) return Found;
  }
  return nullptr;
}

QMenu* FindHelpMenu() { return FindMenuWithCommand(kCmdAppHelp); }

// The item goes in at 0 first. Index 1 is then the entry that used to lead the menu, so the
// separator lands between the two.
void AddAboutMenuItem(const std::string& Caption, const std::string& ProductName) {
  QMenu* Menu = FindMenuWithCommand(kCmdPreferences);
  if (Menu == nullptr) return;
  std::string Text = CleanMenuCaption(Caption);
  if (Text.find(ProductName) == std::string::npos) Text += " " + ProductName;
  (void)AddMenuItem(Menu, Text, kCmdAbout, ' ', true, 0);
  (void)AddMenuSeparator(Menu, 1);
}

std::string FindHelpFolder(const std::string& ExecutablePath) {
  const size_t Slash = ExecutablePath.rfind('/');
  // For "/opt/x/bin/prog" Folder is "/opt/x/bin" and Prefix "/opt/x", so "/opt/x/share" is tried
  // first. A bare "prog" gives "." and "..".
  const std::string Folder = Slash == std::string::npos ? std::string(".") : ExecutablePath.substr(0, Slash);
  const size_t Up = Folder.rfind('/');
  const std::string Prefix = Up == std::string::npos ? std::string("..") : Folder.substr(0, Up);
  const std::string Installed = Prefix + "/share/" + kXdgProgramFolderName + "/Help";
  if (IsFolder(Installed)) return Installed;
  const std::string Beside = Folder + "/Help";
  if (IsFolder(Beside)) return Beside;
  return std::string();
}

void RegisterHelpBook() {
  const std::string Folder = FindHelpFolder(CurrentExecutablePath());
  HelpBookFile = Folder.empty() ? std::string() : Folder + "/Help.html";
  CheckPoint("RegisterHelpBook: " + (HelpBookFile.empty() ? std::string("no help folder") : HelpBookFile));
}

void OpenLocalHelpPage() {
  // Covers a call before registration, and looks again on each call while no folder has been
  // found.
  if (HelpBookFile.empty()) RegisterHelpBook();
  if (HelpBookFile.empty()) {
    UserMessage("The help pages are not installed with this copy of the program.");
    return;
  }
  if (!OpenPathWithLaunchServices(HelpBookFile, std::string())) UserMessage("Could not open " + HelpBookFile);
}
