// TFSyncMain: the menu commands by their codes, the Help menu's items that
// the display timer adds, and the help and web-site commands.
#include <QApplication>
#include <QMenu>

#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/UserIO.h"
#include "gui/AppMenu.h"
#include "gui/HelpViewer.h"
#include "gui/main/SyncMain.h"
#include "gui/settings/TarvProgramSettings.h"

namespace {

constexpr int32_t kHelpMenuTries = 9;
constexpr int32_t kHelpMenuDone = 10;

}  // namespace

bool HandleAppMenuCommand(uint32_t Code) { return HandleAppMenuCommandFor(FSyncMain.load(), Code); }

bool HandleAppMenuCommandFor(TFSyncMain* W, uint32_t Code) {
  if (W == nullptr || W->Closing()) return false;
  switch (Code) {
    case kCmdAbout: W->About1Click(); return true;
    case kCmdAppHelp: W->acHelpExecute(); return false;
    case kCmdPreferences: W->acProgramOptionsExecute(); return true;
    case kCmdVisitWebSite: W->VisitWebsite1Click(); return false;
    case kCmdCheckForUpdate: W->acCheckForUpdateExecute(); return false;
    case kCmdHelpInBrowser: OpenLocalHelpPage(); return false;
    default: return false;
  }
}

void TFSyncMain::About1Click() { ShowAbout(); }

void TFSyncMain::acProgramOptionsExecute() { ShowProgramOptions(*this); }

// Help opens in the program's own help window, at the section of the window
// that was active; "Show Help in Browser" is the way to the desktop's browser.
void TFSyncMain::acHelpExecute() { ShowHelpTopic(HelpTopicOfWindow(QApplication::activeWindow())); }

void TFSyncMain::OpenHelpPage(int32_t Topic) { ShowHelpTopic(Topic); }

void TFSyncMain::VisitWebsite1Click() {
  const std::string Site = Branding.WebSiteURL.empty() ? std::string(kProgramWebSite) : Branding.WebSiteURL;
  if (!OpenDocumentOrURL(Site)) UserMessage("Could not open " + Site);
}

bool TFSyncMain::AddHelpMenuItems() {
  CheckPoint("HelpMenuFinished=" + std::to_string(HelpMenuFinished));
  if (HelpMenuFinished > kHelpMenuTries) return true;
  QMenu* Help = FindHelpMenu();
  if (Help == nullptr) {
    ++HelpMenuFinished;
    return false;
  }
  (void)AddMenuSeparator(Help, -1);
  (void)AddMenuItem(Help, "Visit Web Site", kCmdVisitWebSite, ' ', true, -1);
  (void)AddMenuItem(Help, "Check For Update", kCmdCheckForUpdate, ' ', true, -1);
  (void)AddMenuItem(Help, "Show Help in Browser", kCmdHelpInBrowser, ' ', true, -1);
  HelpMenuFinished = kHelpMenuDone;
  return true;
}
