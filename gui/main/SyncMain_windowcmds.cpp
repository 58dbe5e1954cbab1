// TFSyncMain: the smaller window commands: the Window menu (show, minimize,
// the pages), the overview's "Open Folder" entries, the log folder, the
// restart as root and the scheduler's login-item entry. Main thread only.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include <unistd.h>

#include <string>

#include "filesystem/NxNiftyClasses_commands.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_userfolders.h"
#include "foundation/UserIO.h"
#include "gui/ElControls.h"
#include "gui/QtMainThread.h"
#include "gui/main/MainProgram.h"
#include "gui/main/SyncMain.h"
#include "gui/settings/TarvProgramSettings.h"
#include "platform/Process.h"

// Creates the window's smaller commands as named actions and ties their triggers to methods of the
// window through RunGuarded. The log folder and root entries go to the File menu, the page
// commands to a new Window menu, and the three folder actions are created without being put in a
// menu here. The login-item entry depends on mnScheduler, so that menu has to exist before this
// runs.
void TFSyncMain::BuildWindowCommands(QMenu* File) {
  // Handler is moved into the connection, so it lives as long as the connection does. Where is
  // kept as a bare pointer, which is why callers pass string literals.
  auto Bind = [this](QAction* A, std::function<void()> Handler, const char* Where) {
    connect(A, &QAction::triggered, this, [Handler = std::move(Handler), Where] { RunGuarded(Handler, Where); });
  };
  QAction* LogFolder = NewNamedAction(this, "acShowLogFolder", "Show Log Folder...");
  Bind(LogFolder, [this] { acShowLogFolderExecute(); }, "acShowLogFolderExecute");
  File->addAction(LogFolder);
  mnRunningAsRoot = NewNamedAction(this, "mnRunningAsRoot", "Run as root user...");
  mnRunningAsRoot->setCheckable(true);
  mnRunningAsRoot->setChecked(RunningAsRoot());
  Bind(mnRunningAsRoot, [this] {
    // Qt has already flipped the mark of a checkable action when triggered arrives. It is set back
    // to the real state first, so a restart that does not happen leaves no wrong mark.
    mnRunningAsRoot->setChecked(RunningAsRoot());
    (void)RestartAsRoot(true, true);
  }, "mnRunningAsRootClick");
  File->addAction(mnRunningAsRoot);

  QMenu* Window = menuBar()->addMenu(QStringLiteral("&Window"));
  Window->setObjectName(QStringLiteral("mnWindow"));
  QAction* Restore = NewNamedAction(this, "acRestore", "Show Program");
  Bind(Restore, [this] { BringProgramToFront(true); }, "acRestoreExecute");
  QAction* Minimize = NewNamedAction(this, "acMinimize", "Minimize");
  Bind(Minimize, [this] { showMinimized(); }, "acMinimizeExecute");
  QAction* Overview = NewNamedAction(this, "Overview", "Profile Overview");
  Bind(Overview, [this] { (void)ShowPage(tsMultiple_); }, "ProfileOverview2Click");
  QAction* ToScheduler = NewNamedAction(this, "GoToScheduler", "Go To Scheduler");
  Bind(ToScheduler, [this] { (void)ShowPage(tsScheduler); }, "Scheduler2Click");
  for (QAction* A : {Restore, Minimize, Overview, ToScheduler}) Window->addAction(A);

  // The overview's context menu shows these in its "Open Folder" entry.
  struct TOpen {
    const char* Name;
    const char* Caption;
    bool Left, Right;
  };
  for (const TOpen& O : {TOpen{"mnOpenLeftFolder", "On Left Side", true, false},
                         TOpen{"mnOpenRightFolder", "On Right Side", false, true},
                         TOpen{"mnOpenBothFolders", "On Both Sides", true, true}}) {
    QAction* A = NewNamedAction(this, O.Name, O.Caption);
    const bool L = O.Left, R = O.Right;
    Bind(A, [this, L, R] { OpenProfileFolders(L, R); }, O.Name);
  }

  if (mnScheduler != nullptr) {
    cbAutostart2 = NewNamedAction(this, "cbAutostart2", "Auto-Start Vespertask With User Login");
    cbAutostart2->setCheckable(true);
    // setChecked emits toggled but not triggered, so showing the state does not run
    // cbAutostart2Click.
    cbAutostart2->setChecked(SchedulerLoginItemExists());  // the login item as it is
    Bind(cbAutostart2, [this] { cbAutostart2Click(); }, "cbAutostart2Click");
    mnScheduler->addSeparator();
    mnScheduler->addAction(cbAutostart2);
  }
}

void TFSyncMain::acShowLogFolderExecute() {
  // The folder the settings dialog shows (its link does the same).
  const WideString Folder = LogFolder.empty() ? Utf8ToWide(GetUserLogFolder()) : LogFolder;
  std::string Why;
  if (!OpenLogFolderInFileManager(Folder, Why)) UserMessage(Why);
}

void TFSyncMain::OpenProfileFolders(bool Left, bool Right) {
  const WideString Name = GetSelectedProfileName();
  if (Name.empty()) return;
  tProfile Profile(this, Name);
  // A profile that cannot be read opens nothing, the same as an empty selection.
  if (!Profile.ReadFromReg(true)) return;
  auto Open = [](const WideString& Path) {
    // Empty and remote paths are skipped silently, so "On Both Sides" with one remote side opens
    // just the local one.
    if (Path.empty() || IsRemotePath(Path)) return;
    (void)RunExternalCommand("#" + WideToUtf8(Path), false, 0, false, false, nullptr, false, nullptr, nullptr, false,
                             false);
  };
  if (Left) Open(Profile.LeftPath);
  if (Right) Open(Profile.RightPath);
}

void TFSyncMain::cbAutostart2Click() {
  if (SuppressControlEvents || cbAutostart2 == nullptr) return;
  // Unticking turns 1 into 0 but keeps any other value. With 1 stored, unticking gives 0; with 2
  // stored it stays 2, and both end in AutoRunOff.
  if (cbAutostart2->isChecked())
    AutostartChoice = 1;
  else if (AutostartChoice == 1)
    AutostartChoice = 0;
  if (AutostartChoice == 1)
    AutoRunOn();
  else
    AutoRunOff();
  SaveMainSettings();
}
