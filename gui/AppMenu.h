// The application's menu commands and help: menu items carry four-character
// command codes, every command goes through MenuCommandHandler, and the help
// folder installed with the program is found once at start-up. Main thread
// only (menus are widgets).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QMenu;

// The standard command codes and the programs' own.
inline constexpr uint32_t MenuCode(const char (&S)[5]) {
  return (uint32_t(uint8_t(S[0])) << 24) | (uint32_t(uint8_t(S[1])) << 16) | (uint32_t(uint8_t(S[2])) << 8) |
         uint32_t(uint8_t(S[3]));
}
inline constexpr uint32_t kCmdAbout = MenuCode("abou");
inline constexpr uint32_t kCmdPreferences = MenuCode("pref");
inline constexpr uint32_t kCmdAppHelp = MenuCode("ahlp");
inline constexpr uint32_t kCmdVisitWebSite = MenuCode("WebS");
inline constexpr uint32_t kCmdCheckForUpdate = MenuCode("CkUp");
inline constexpr uint32_t kCmdHelpInBrowser = MenuCode("HlpB");

// The program's command dispatcher (true: handled); unset, every command
// passes unhandled. Set once when the main window is made.
extern std::function<bool(uint32_t)> MenuCommandHandler;
// Routes one command to MenuCommandHandler; true when it handled it.
// Nothing else handles a command on this system.
bool CommandEventHandler(uint32_t Command);

// The command code an item carries (0: none).
uint32_t MenuItemCommand(const QAction* Item);
// Gives Item the command Command: its triggered signal goes to
// CommandEventHandler.
void SetMenuItemCommand(QAction* Item, uint32_t Command);

// Caption without its first "&" and then its first "...".
std::string CleanMenuCaption(const std::string& Caption);
// Adds an item with the cleaned Caption and Command to Menu: appended when
// AfterIndex < 0, else inserted after the item at AfterIndex (0: before the
// first). ShortcutKey other than ' ' becomes Ctrl+key. Disabled unless
// Enabled. Returns the item.
QAction* AddMenuItem(QMenu* Menu, const std::string& Caption, uint32_t Command, char ShortcutKey, bool Enabled,
                     int AfterIndex);
// A separator appended (AfterIndex < 0) or inserted after that item.
QAction* AddMenuSeparator(QMenu* Menu, int AfterIndex);
// The first menu of the program's main windows holding an item with Command
// (searching submenus too); nullptr when none does.
QMenu* FindMenuWithCommand(uint32_t Command);
// The menu holding the "ahlp" item; nullptr when there is none yet.
QMenu* FindHelpMenu();
// Puts "About <product>" (the cleaned Caption, with " " + ProductName added
// unless it names it) at the top of the menu holding the "pref" item,
// followed by a separator; nothing when there is no such menu.
void AddAboutMenuItem(const std::string& Caption, const std::string& ProductName);

// The help folder installed with the program: <prefix>/share/
// CorvelleSynchronizer/Help beside the executable's bin folder, else a
// "Help" folder beside the executable (a build tree). RegisterHelpBook finds
// it once; HelpBookFile is then its "Help.html" ("" when there is none).
void RegisterHelpBook();
extern std::string HelpBookFile;
// Where RegisterHelpBook looks, for an executable at ExecutablePath.
std::string FindHelpFolder(const std::string& ExecutablePath);
// Opens HelpBookFile with the default application (xdg-open); says so when
// the program has no help installed or it cannot be opened.
void OpenLocalHelpPage();
