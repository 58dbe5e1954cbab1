// The main program's body and the work done before the main window exists.
#include "gui/main/MainProgram.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "engine/database/SyncDatabase.h"
#include "engine/copy/DurableRenames.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/profile/SyncProfileBaseClass_variables.h"  // DefaultExclusionMasks
#include "filesystem/NxNiftyClasses_combiners.h"
#include "filesystem/SyncFileStuff_pathvars.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/MacServices.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/ProgramSwitches.h"
#include "foundation/ShortStrings.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/UserIO.h"
#include "gui/AppMenu.h"
#include "gui/Decision.h"
#include "gui/Progress.h"
#include "gui/NxForm.h"
#include "host/SchedulerNotice.h"
#include "gui/NxTranslateForms.h"
#include "gui/ProgramSignals.h"
#include "gui/QtMainThread.h"
#include "gui/main/SyncMain.h"
#include "gui/main/SyncMainSession.h"
#include "gui/main/TarvCustomizeMain.h"
#include "platform/LoginItems.h"
#include "foundation/NxUtils_userfolders.h"
#include "remote/net/httpsend.h"
#include "scheduling/CheckNetwork.h"

bool WithoutDisplay = false;

namespace {

// The main window's life: made, shown (or started hidden), the loop, closed
// and freed; the exit status it decided.
int RunMainWindow(QApplication& App);

// One application's life for the command line: a core application when
// CoreOnly, else the whole one. False (the application gone, nothing of the
// command line carried out) when a core application met a command line that
// needs a window after all; else true with the exit status in Status.
bool RunApplication(int Argc, char** Argv, bool CoreOnly, int& Status);

// The application of a command line carried out without a window on the
// offscreen platform, left for the process's end to take down: its
// platform's font database would read the whole font configuration only to
// free it, for a run that drew no text. Held here, so that it stays reachable.
QCoreApplication* ApplicationLeftToExit = nullptr;

constexpr const char* kBundleMarker = ".app/Contents/MacOS/";

std::string ExecutableFolder() { return CommandLineProgramFolder(); }

bool FolderThere(const std::string& Path) {
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}
bool ItemThere(const std::string& Path) { return ::access(Path.c_str(), F_OK) == 0; }

// The start-at-login choice in the per-user registry emulation, which every
// start of either program reads first.
void StoreLoginChoice(const std::string& Option) {
  try {
    const WideString Path = UserPrefsIniPath(SettingsBaseName());
    if (const WideString Folder = ExtractFilePathW(Path); !Folder.empty()) (void)ForceFolderPath(Folder);
    TNxMemIniFile Ini(Path);
    Ini.WriteString(RegistrySection, "StartupOptionV4", Option);
    Ini.UpdateFile();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "CorvelleSynchronizer: the start-at-login choice could not be stored: %s\n", E.what());
  }
}

}  // namespace

namespace {

// A switch that stands anywhere on the command line, letter case ignored
// ("/AUTORUNON" and "/AUTORUNOFF" count in their exact case only).
bool AnywhereOnCommandLine(const char* Switch) {
  for (const std::string& P : CommandLineParams())
    if (UpperCaseStr(P) == Switch) return true;
  return false;
}

}  // namespace

bool CommandLineRunsWithoutWindow() {
  const std::vector<std::string> Params = CommandLineParams();
  if (AnywhereOnCommandLine("/UNINSTALL") || AnywhereOnCommandLine("/STOPTIMER")) return true;
  if (HasCommandLineSwitch("/AUTORUNON") || HasCommandLineSwitch("/AUTORUNOFF")) return true;
  const size_t ShellWordAt = CommandLineShellWordIndex(Params);
  const bool ShellWord = ShellWordAt < Params.size();
  bool RunList = false, SeparateRun = false, Quiet = false, Change = false, GlobalValues = false, Choose = false,
       AsksInWindow = false;
  for (size_t I = 0; I < Params.size(); ++I) {
    if (I == ShellWordAt) continue;
    const std::string U = UpperCaseStr(Params[I]);
    if (U.rfind("/RUN=", 0) == 0) RunList = true;
    if (U.rfind("/RUNX=", 0) == 0) RunList = SeparateRun = true;
    if (U == "/S" || U == "/U" || U == "/M") Quiet = true;
    if (U.rfind("/CHANGE=", 0) == 0) Change = true;
    if (U == "/CHOOSESUBFOLDERS") Choose = true;
    if (U == "/ASKPASSWORDS" || U == "/UPDATE") AsksInWindow = true;
    if (U.rfind("/SETENCRPASS=", 0) == 0 || U.rfind("/SETSUBDOMAIN=", 0) == 0 || U.rfind("/SETFTPUSER=", 0) == 0 ||
        U.rfind("/SETFTPPASS=", 0) == 0 || U.rfind("/TRUST=", 0) == 0)
      GlobalValues = true;
  }
  if (ShellWord && !RunList) return true;
  // "/CHANGE=<name>" opens the editor on that profile: a window.
  if (Change && !RunList) return false;
  // A run that first asks for its subfolders asks in the editor's selection
  // window, also with "/S", as the passwords of "/ASKPASSWORDS" and the
  // update check of "/UPDATE" are asked in theirs: without a screen nobody
  // could answer them.
  if (RunList && (Choose || AsksInWindow)) return false;
  if (SeparateRun && Quiet) return true;
  return GlobalValues && !RunList;
}

bool CommandLineNeedsNoWidgets() {
  if (!CommandLineRunsWithoutWindow()) return false;
  // Served before the window with a question or the application's name.
  if (AnywhereOnCommandLine("/UNINSTALL") || AnywhereOnCommandLine("/STOPTIMER")) return false;
  // What the session leaves to the window (TWindowlessMain::RunsWithoutWindow
  // refuses these): its actions after a silent run, the questions it asks in
  // its own windows, and the profile editor.
  for (const std::string& P : CommandLineParams()) {
    const std::string U = UpperCaseStr(P);
    if (U == "/AUTOSTART" || U == "/INSTALLTIMER" || U == "/INSTALLSERVICE" || U == "/INSTALLSCHEDULER" ||
        U == "/UPDATE" || U == "/ASKPASSWORDS" || U == "/CHOOSESUBFOLDERS" || U.rfind("/IMPORT=", 0) == 0 ||
        U.rfind("/EXPORTRIGHTPATHS=", 0) == 0 || U.rfind("/CHANGE=", 0) == 0)
      return false;
  }
  // A branded copy keeps its defaults in a form.
  return !ItemThere(BrandingFilePath());
}

bool CommandLineNeedsNoDisplay() {
  if (AnywhereOnCommandLine("/UNINSTALL") || AnywhereOnCommandLine("/STOPTIMER")) return false;
  return HasCommandLineSwitch("/AUTORUNON") || HasCommandLineSwitch("/AUTORUNOFF");
}

namespace {
// The exit status of the command line HandleCommandLineBeforeWindow served.
int BeforeWindowStatus = 0;
}  // namespace

int CommandLineStatusBeforeWindow() { return BeforeWindowStatus; }

bool HandleCommandLineBeforeWindow() {
  bool Result = false;
  if (AnywhereOnCommandLine("/UNINSTALL")) {
    Result = true;
    Uninstall();
  }
  if (AnywhereOnCommandLine("/STOPTIMER")) {
    Result = true;
    if (!StopScheduler()) BeforeWindowStatus = 1;
  }
  // The choice is kept too, or the next start would undo it: every start
  // makes or removes the login item as the stored choice says.
  if (HasCommandLineSwitch("/AUTORUNON")) {
    AutoRunOn();
    StoreLoginChoice("5");  // "Auto-Start With Login ON"
    Result = true;
  }
  if (HasCommandLineSwitch("/AUTORUNOFF")) {
    AutoRunOff();
    StoreLoginChoice("10");  // "Never Auto-Start"
    Result = true;
  }
  return Result;
}

std::string LocateSchedulerBundle() {
  const std::string Path = CommandLineProgram();
  const size_t P = Path.find(kBundleMarker);
  if (P != std::string::npos) {
    const std::string Candidate = Path.substr(0, P + 14) + "Resources/Vespertask.app";
    if (FolderThere(Candidate)) return Candidate;
  }
  const std::string Result = ExecutableFolder() + "Vespertask";
  if (!ItemThere(Result)) {
    CheckPoint("Missing Bundle: " + Result);
    std::fprintf(stderr, "Missing Bundle: %s\n", Result.c_str());
  }
  return Result;
}

// The entry starts the scheduler as a start at login ("/STARTUP"), with the
// settings file this program uses when the command line chose one: the
// scheduled profiles are in it.
void AutoRunOn() {
  std::vector<std::string> Args = {"/STARTUP"};
  if (const std::string Ini = CommandLineIniSwitch(); !Ini.empty()) Args.push_back(Ini);
  (void)SetLoginItem(LocateSchedulerBundle(), "Vespertask", true, Args);
}
// Removal needs only the name.
void AutoRunOff() { (void)SetLoginItem(std::string(), "Vespertask", false); }

bool SchedulerLoginItemExists() {
  const std::string Folder = AutostartFolder();
  return !Folder.empty() && ItemThere(Folder + "/Vespertask.desktop");
}

std::string GetHelpFilePath() {
  const std::string Path = CommandLineProgram();
  const size_t P = Path.find(kBundleMarker);
  if (P != std::string::npos) return Path.substr(0, P + 14) + "Resources/Help/Help.html";
  // Beside the program in a build tree; an installed program (prefix/bin)
  // finds them in its prefix's data folder, where "cmake --install" and the
  // package put them.
  const std::string Folder = ExecutableFolder();
  const std::string Beside = Folder + "Help/Help.html";
  const size_t Parent = Folder.size() >= 2 ? Folder.rfind('/', Folder.size() - 2) : std::string::npos;
  if (Parent != std::string::npos && !ItemThere(Beside)) {
    const std::string Installed = Folder.substr(0, Parent + 1) + "share/CorvelleSynchronizer/Help/Help.html";
    if (ItemThere(Installed)) return Installed;
  }
  return Beside;
}

std::string GetRootManagerPath() { return ExecutableFolder() + "RootManager"; }

std::string BrandingFilePath() {
  return ReplaceTextMatchCaseStr(ExecutableFolder() + "Halvory.brd", kBundleMarker, ".app/Contents/Resources/");
}

void LoadBrandingFile() { LoadBrandingFileAt(BrandingFilePath()); }

void LoadBrandingFileAt(const std::string& Path) {
  if (!ItemThere(Path)) return;
  for (int Attempt = 1; Attempt <= 10; ++Attempt) {
    try {
      BrandingForm = LoadBrandingForm(Path, BrandingForm);
      return;
    } catch (const std::exception& E) {
      if (Attempt == 10) {
        UserMessage(E.what());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
}

namespace {

// Adds the entries of Folder (every entry, or those whose name ends with
// Suffix) to Out.
void AddFolderEntries(const std::string& Folder, const std::string& Suffix, std::vector<std::string>& Out) {
  std::unique_ptr<DIR, int (*)(DIR*)> Dir(::opendir(Folder.c_str()), ::closedir);
  if (!Dir) return;
  while (dirent* E = ::readdir(Dir.get())) {
    const std::string Name = E->d_name;
    if (Name == "." || Name == "..") continue;
    if (!Suffix.empty() && (Name.size() < Suffix.size() || Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix) != 0))
      continue;
    Out.push_back(Folder + "/" + Name);
  }
}

}  // namespace

std::vector<std::string> UninstallTargets() {
  const std::string Ini = WideToUtf8(UserPrefsIniPath(SettingsBaseName()));
  const std::string Cfg = Ini.substr(0, Ini.size() - 4) + ".cfg";
  std::vector<std::string> Out;
  // The file-list databases of the user's settings: only files of their kind.
  if (ItemThere(Cfg)) {
    try {
      TNxSQLIniFile Store(Utf8ToWide(Cfg));
      WideString Folder = ExpandPathVariables(IniValueToWide(Store.ReadString("Main", "DatabasePath", "")), 0);
      if (Folder.empty()) Folder = GetDefaultDatabaseFolder(false, false);  // the user's own
      if (!Folder.empty()) AddFolderEntries(WideToUtf8(Folder), ".syncsq3db", Out);
    } catch (const std::exception& E) {
      CheckPoint(std::string("Uninstall database folder: ") + E.what());
    }
  }
  // The settings with what the store keeps beside them: SQLite's journal
  // files and the backups a rewrite of the INI file leaves (the removal of
  // its registry values below makes one too).
  for (const char* Side : {"", "-journal", "-wal", "-shm"}) Out.push_back(Cfg + Side);
  for (const char* Backup : {"", ".bak", ".bak2"}) Out.push_back(Ini + Backup);
  AddFolderEntries(GetUserLogFolder(), "", Out);
  return Out;
}

namespace {

// A yes/no question on the terminal: Yes only for an answer beginning with
// "y"; no answer (end of input) is No.
TUserAnswer AskOnTerminal(const std::string& Question) {
  std::fprintf(stdout, "%s [y/N] ", Question.c_str());
  std::fflush(stdout);
  char Line[64];
  if (std::fgets(Line, sizeof Line, stdin) == nullptr) {
    std::fputc('\n', stdout);
    return TUserAnswer::No;
  }
  return (Line[0] == 'y' || Line[0] == 'Y') ? TUserAnswer::Yes : TUserAnswer::No;
}

}  // namespace

void Uninstall() {
  AutoRunOff();
  if (WidgetApplication() != nullptr)
    QApplication::setApplicationDisplayName(QString::fromStdString(LongProductName()));
  // A running scheduler program ends before its files go.
  CheckPoint(std::string("Uninstall: msgEndTimerProcess ") +
             (SendSchedulerRecord(SchedulerConfigRecord(kSchedulerEndTimerProcess, ""), true) ? "sent" : "not sent"));
  std::string Loc = CommandLineProgram() + ".loc";
  for (size_t At; (At = Loc.find("Timer")) != std::string::npos;) Loc.erase(At, 5);
  (void)LoadLanguageFile(Utf8ToWide(Loc), nullptr, false);
  const char* const Question = "Would you like to also remove the saved profiles and settings?";
  const TUserAnswer Answer =
      WithoutDisplay ? AskOnTerminal(Question)
                     : UserPresenter().AskQuestion(Utf8ToWide(Question), Utf8ToWide(UninstallTitleText()), false, false);
  if (Answer == TUserAnswer::Yes) {
    // The registry emulation's values go first, in case its file must stay.
    try {
      std::unique_ptr<TNxCustomINIFile> Ini(CreateUserPrefsIni(SettingsBaseName(), TNxIniClass::IniFile));
      TStringList Names;
      Ini->ReadSection(RegistrySection, Names);
      for (int32_t I = 0; I < Names.Count(); ++I) Ini->DeleteKey(RegistrySection, Names.Strings(I));
      Ini->UpdateFile();
    } catch (const std::exception& E) {
      CheckPoint(std::string("Uninstall registry: ") + E.what());
    }
    std::string Stayed;
    for (const std::string& Target : UninstallTargets()) {
      struct stat St;
      if (::lstat(Target.c_str(), &St) != 0) continue;  // nothing there
      if (S_ISDIR(St.st_mode) || ::unlink(Target.c_str()) != 0) Stayed += "\n" + Target;
    }
    if (!Stayed.empty()) UserMessage("These items could not be removed:" + Stayed);
  }
}

bool StopScheduler() {
  if (WidgetApplication() != nullptr)
    QApplication::setApplicationDisplayName(QString::fromStdString(LongProductName()));
  // The scheduler program quits on msgEndTimerProcess over its main pipe;
  // none listening is nothing to stop. One that listens but does not take
  // the request is still running: that is a failure.
  const TSchedulerDelivery Delivery = DeliverSchedulerRecord(SchedulerConfigRecord(kSchedulerEndTimerProcess, ""), true);
  CheckPoint(std::string("StopScheduler: msgEndTimerProcess ") +
             (Delivery == TSchedulerDelivery::Sent          ? "sent"
              : Delivery == TSchedulerDelivery::NoScheduler ? "not sent (no scheduler)"
                                                            : "not taken"));
  if (Delivery != TSchedulerDelivery::NotTaken) return true;
  std::fprintf(stderr, "CorvelleSynchronizer: the running scheduler did not take the request to quit (%s)\n",
               SchedulerSocketPath().c_str());
  return false;
}

namespace {

// The built-in exclusion masks as the help lists them: blank-separated, on
// lines indented to the help's second column.
std::string BuiltInExclusionsWrapped() {
  const std::string Masks = WideToUtf8(DefaultExclusionMasks);
  std::string Out, Line;
  size_t From = 0;
  while (From < Masks.size()) {
    const size_t Sep = Masks.find(';', From);
    const std::string Mask = Masks.substr(From, Sep == std::string::npos ? std::string::npos : Sep - From);
    From = Sep == std::string::npos ? Masks.size() : Sep + 1;
    if (Mask.empty()) continue;
    if (!Line.empty() && Line.size() + 1 + Mask.size() > 60) {
      Out += Line + "\n                       ";
      Line.clear();
    }
    Line += (Line.empty() ? "" : " ") + Mask;
  }
  return Out + Line;
}

}  // namespace

std::string MainProgramHelpText() {
  return "Usage: CorvelleSynchronizer [switches]\n"
         "       CorvelleSynchronizer ADD|CHANGE <name>|DELETE <name>|RENAME <old> <new>|RUN [/<setting>=<value>...]\n"
         "\n"
         "Compares and synchronizes a left and a right folder (local or remote) as stored profiles say.\n"
         "\n"
         "Runs:\n"
         "  /RUN=<name>          run the stored profile <name> (a final * stands for every name beginning so)\n"
         "  /RUNX=<name>         run it and end: status 0, or 51 when the run failed\n"
         "  /S                   ask nothing and show no message (silent)\n"
         "  /U                   run unattended\n"
         "  /O                   skip the preview\n"
         "  /M                   start minimized and unattended\n"
         "  /I                   ignore the profiles' time windows\n"
         "  /LEFT=<path> /RIGHT=<path> /MASK=<mask> /EXCL=<mask>\n"
         "                       replace the profile's folders, inclusion or exclusion masks for this run\n"
         "                       (the stored profile stays as it is); every run also leaves out the built-in\n"
         "                       exclusions of temporary files, " + BuiltInExclusionsWrapped() + "\n"
         "                       and its log counts them (/LOGLIST names them)\n"
         "  /LOGPATH=<folder>    write the run logs there;  /LOGFILE=<file>  the run log's file\n"
         "  /SHUTDOWN            end the program after the runs\n"
         "\n"
         "Settings:\n"
         "  /INI=<file>          use this settings file\n"
         "  /R                   switch to a per-user settings file when the chosen one cannot be written\n"
         "  /CHANGE=<name>       open profile <name> in the profile editor\n"
         "  /SETFTPUSER= /SETFTPPASS= /SETSUBDOMAIN= /SETENCRPASS=\n"
         "                       store the global remote account and encryption phrase\n"
         "  /TRUST=<host>:<port>=<fingerprint>\n"
         "                       trust the SSH host key (SHA256:<Base64>) or certificate (32 hex pairs)\n"
         "                       that a run refused; the refusal prints this command line\n"
         "  ADD, CHANGE, DELETE, RENAME, RUN\n"
         "                       store, change, delete, rename or run (unsaved) a profile from\n"
         "                       /<setting>=<value>, /NEWNAME=, /LEFT=, /RIGHT= and\n"
         "                       /MODE=STANDARD|EXACTMIRROR|LODESTATE|MOVE\n"
         "\n"
         "Without a window:\n"
         "  /AUTORUNON, /AUTORUNOFF   start the scheduler Vespertask at login, or not\n"
         "  /STOPTIMER           ask a running scheduler to quit\n"
         "  /UNINSTALL           remove the login item and, when confirmed, the settings, logs and databases\n"
         "  --help               show this text;  --version  show the version\n"
         "\n"
         "Logging: /LOGFTP /LOGLIST /LOGSEC /LOGST /GUITIMING\n"
         "\n"
         "Files: settings in $XDG_CONFIG_HOME/CorvelleSynchronizer, logs in $XDG_STATE_HOME/CorvelleSynchronizer/Logs,\n"
         "file-list databases in $XDG_DATA_HOME/CorvelleSynchronizer, all-users settings in /etc/CorvelleSynchronizer.\n"
         "Exit status: 0 done, 1 /STOPTIMER not taken by a running scheduler, 2 a command line that could not be\n"
         "carried out, 51 a failed run.\n";
}

bool IsMainProgramSwitch(const std::string& Param) {
  if (IsProgramSwitch(Param)) return true;
  const std::string U = UpperCaseStr(Param);
  // The scheduler starts runs with "/P" and "/SHOW"; the pipe client reads
  // "/STOP". They change nothing here and are taken as given.
  return U.rfind("/LEFT=", 0) == 0 || U.rfind("/RIGHT=", 0) == 0 || U == "/P" || U == "/SHOW" || U == "/STOP";
}

int MainProgramBody(int Argc, char** Argv) {
  SetCommandLine(Argc, Argv);
  {
    // Before anything else, also without a display: --help, --version and
    // mistyped switches. After a shell word the words that follow are the
    // profile's settings, which the shell action checks itself.
    const int Served = ServeProgramCommandLine("CorvelleSynchronizer", VersionText, MainProgramHelpText(),
                                               CommandLineParams(), IsMainProgramSwitch);
    if (Served >= 0) return Served;
  }
  // The descriptor table of the runs' copies, grown while the process has
  // one thread: later it would wait for the kernel's readers of the old one.
  ReserveDescriptors(TDurableRenames::DescriptorsReserved());
  try {
    CheckAFPURLMatching();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "CorvelleSynchronizer: %s\n", E.what());
    return 1;
  }
  InstallHttpGetTextHook();
  InstallNetworkVolumeMounter();
  ProcessLogStartUp(false);
  SetDefaultFormatSettings(FormatSettingsFromLocale());
  SetLogVersionText(VersionText);
  if (CommandLineNeedsNoDisplay()) {
    HandleCommandLineBeforeWindow();
    ProcessLogShutDown();
    return CommandLineStatusBeforeWindow();
  }
  // Without a display the command lines that show no window run on Qt's
  // offscreen platform, with messages and questions on the terminal.
  WithoutDisplay = !DisplayAvailable();
  if (WithoutDisplay && !CommandLineRunsWithoutWindow()) {
    ProcessLogShutDown();
    return RefuseWithoutDisplay("CorvelleSynchronizer");
  }
  // A command line that needs no widgets at all, without a display, is
  // carried out by a core application: no screen, platform plug-in, style or
  // fonts are set up for a run that shows nothing. Should the session still
  // want a window, the program starts again with the whole application.
  bool CoreOnly = WithoutDisplay && CommandLineNeedsNoWidgets();
  int Status = 0;
  while (!RunApplication(Argc, Argv, CoreOnly, Status)) CoreOnly = false;
  ProcessLogShutDown();
  return Status;
}

namespace {

bool RunApplication(int Argc, char** Argv, bool CoreOnly, int& Status) {
  Status = 0;
  {
    TQtArguments QtArgs(Argc, Argv, WithoutDisplay && !CoreOnly);
    std::unique_ptr<QCoreApplication> Application;
    if (CoreOnly)
      Application = std::make_unique<QCoreApplication>(QtArgs.Argc(), QtArgs.Argv());
    else
      Application = std::make_unique<QApplication>(QtArgs.Argc(), QtArgs.Argv());
    QCoreApplication& App = *Application;
    bool RanWithoutWindow = false, Again = false;
    QtArgs.Restore();
    QApplication::setApplicationName(QStringLiteral("CorvelleSynchronizer"));
    QtMainThread Main;
    QMessageBoxPresenter Boxes;
    // nullptr: the headless presenter (the run log, else standard error).
    InstallQtMainLoop(&Main, WithoutDisplay ? nullptr : &Boxes);
    if (WithoutDisplay) {
      InstallProgressWindow(false);
      InstallDecisions(false);
    }
    InstallFormTranslator();
    ExceptionReportStartUp();
    TWindowStatistics WindowStatistics;
    // A command line that shows no window is carried out by this session alone.
    TWindowlessMain* Windowless = nullptr;
    // SIGTERM closes the window as Quit does.
    TTermSignalWatch TermWatch(&App, [&App, &Windowless] {
      if (Windowless != nullptr) {
        Windowless->Terminate();
        return;
      }
      // Profiles running in the window's thread are cancelled first; the
      // window closes when the last has ended and written its result.
      TFSyncMain* Main = FSyncMain.load();
      const bool RunsFirst = Main != nullptr && Main->TerminateAfterRuns();
      // As Quit, also while a modal box has Quit switched off; a window
      // closed under a box leaves no window whose closing ends the loop.
      // While runs end, only the boxes close (a run's question is answered
      // with its default), never the window.
      if (WidgetApplication() != nullptr) QApplication::closeAllWindows();
      // A window that was never shown is not among the windows closed.
      if (!RunsFirst && Main != nullptr && !Main->FormCloseDone() && !Main->isVisible()) Main->close();
      if (!RunsFirst)
        if (TFSyncMain* W = FSyncMain.load(); W && W->FormCloseDone()) QCoreApplication::quit();
      // Runs on threads of this process keep the window open: they cancel
      // themselves, and the window closes as soon as the last has ended.
      if (!RunsFirst && Main != nullptr && !Main->FormCloseDone()) {
        FSyncMainClosing = true;
        auto* Retry = new QTimer(&App);
        Retry->setInterval(200);
        QObject::connect(Retry, &QTimer::timeout, &App, [Retry] {
          TFSyncMain* W = FSyncMain.load();
          if (W != nullptr && !W->FormCloseDone()) W->close();
          if (W == nullptr || W->FormCloseDone()) {
            Retry->stop();
            QCoreApplication::quit();
          }
        });
        Retry->start();
      }
    });
    if (!HandleCommandLineBeforeWindow()) {
      if (CheckPointSwitch) CheckPoint("Executable: " + CommandLineProgram());
      RegisterHelpBook();
      if (!CoreOnly) QApplication::setApplicationDisplayName(QStringLiteral("Corvelle File Synchronizer"));
      LoadBrandingFile();
      auto Session = std::make_unique<TWindowlessMain>();
      if (Session->RunsWithoutWindow()) {
        // Nothing of this command line shows a window, also where a display
        // is: its messages go to standard error, never into a modal box
        // that nobody sees and that would keep the program from ending.
        SetUserPresenter(nullptr);
        InstallProgressWindow(false);
        InstallDecisions(false);
        Windowless = Session.get();
        Status = Session->Run();
        Windowless = nullptr;
        Session.reset();
        RanWithoutWindow = true;
      } else if (CoreOnly) {
        // Nothing of the command line was carried out yet: the caller starts
        // again with the whole application.
        Session.reset();
        Again = true;
      } else {
        Session.reset();
        Status = RunMainWindow(*static_cast<QApplication*>(Application.get()));
      }
    } else {
      Status = CommandLineStatusBeforeWindow();
    }
    delete BrandingForm;
    BrandingForm = nullptr;
    FreeSharedDialogs();
    UninstallQtMainLoop();
    // What was made after the application still goes at the block's end.
    // The offscreen platform also when the environment asked for it.
    if (RanWithoutWindow && !CoreOnly &&
        (WithoutDisplay || QGuiApplication::platformName() == QLatin1String("offscreen")))
      ApplicationLeftToExit = Application.release();
    if (Again) return false;
  }
  return true;
}

int RunMainWindow(QApplication& App) {
  auto* Window = new TFSyncMain();
  FSyncMain = Window;
  LoadBrandingFile();
  // A command line the session could not carry out alone ("/CHOOSESUBFOLDERS"
  // asks in the editor) starts the window hidden.
  if (Window->RunsHeadless())
    Window->StartHeadless();
  else if (Window->StartMinimized)
    Window->showMinimized();
  else
    Window->show();
  // The show handler may have closed the window already (a box it showed
  // was answered by SIGTERM): then there is no loop to run.
  if (!Window->FormCloseDone()) App.exec();
  if (!Window->FormCloseDone()) Window->FormClose(caFree);
  const int Status = Window->ExitStatus;
  FSyncMain = nullptr;
  delete Window;
  return Status;
}

}  // namespace
