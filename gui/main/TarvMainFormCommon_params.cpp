// TSyncMainSession: the command line of the main program, recorded into the
// window's fields and the program-wide flags.
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "engine/database/SyncDatabase.h"
#include "engine/profile/SideScheme.h"
#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/MacintoshFile.h"
#include "foundation/Basics.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/ProgramSwitches.h"
#include "foundation/NxUtils_tempfiles.h"
#include "gui/Progress.h"
#include "gui/main/TarvMainFormCommon.h"
#include "platform/PosixFs.h"

namespace {

// The value after a switch of Length characters: at most 300 characters.
std::string Value300(const std::string& S, size_t Length) { return S.substr(Length, 300); }
std::string Rest(const std::string& S, size_t Length) { return S.substr(Length); }

bool HasPrefix(const std::string& U, const char* Prefix) { return U.rfind(Prefix, 0) == 0; }

// Opens the GUI timing log privately: created anew, never through a link.
int OpenGuiTimingLog() {
  std::string Folder = WideToUtf8(GetTempFolderW(false));
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  const std::string Path = Folder + "/tarvguitiming.log";
  int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0 && errno == EEXIST) {
    // Rewrite only our own regular file: remove it and create it again.
    struct stat St;
    if (::lstat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode) && St.st_uid == ::geteuid()) {
      ::unlink(Path.c_str());
      Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
  }
  return Fd;
}

}  // namespace

namespace {

// A relative local side named on the command line means the folder the
// command was given in.
std::string AbsoluteSideText(const std::string& Side) {
  if (SideFormOf(Utf8ToWide(Side)) != TSideForm::sfLocalRelative) return Side;
  std::string Current;
  if (GetCurrentFolder(Current) != 0) return Side;
  return TSyncMainSession::ResolveIniPath(Side, Current);
}

}  // namespace

std::string TSyncMainSession::ResolveIniPath(const std::string& Path, const std::string& Base) {
  if (!Path.empty() && Path[0] == '/') return Path;
  std::string B = Base, R = Path;
  while (B.size() > 1 && B.back() == '/') B.pop_back();
  for (;;) {
    if (R.rfind("./", 0) == 0) {
      R.erase(0, 2);
    } else if (R.rfind("../", 0) == 0) {
      R.erase(0, 3);
      const size_t Slash = B.rfind('/');
      B = Slash == std::string::npos || Slash == 0 ? std::string("/") : B.substr(0, Slash);
    } else {
      break;
    }
  }
  if (B == "/") return "/" + R;
  return B + "/" + R;
}

void TSyncMainSession::AddToRunList(const WideString& Name) {
  if (!RunList) {
    RunList = std::make_unique<TElWideStrings>();
    RunList->SetCaseSensitive(true);
    RunList->SetSorted(true);
    RunList->SetDuplicates(TStringList::TDuplicates::dupIgnore);
  }
  RunList->Add(Name);
}

void TSyncMainSession::ProcessParams() {
  AutoStartPending = false;
  StartMinimized = false;
  IniFileParam.clear();
  EditProfileParam.clear();
  TrustParams.clear();
  if (RunList) RunList->Clear();
  RunListGiven = false;
  SeparateRun = false;
  Unattended = false;
  Silent = false;
  SeparateProcessMode = false;
  NoPreviewParam = false;
  IgnoreTimeWindowParam = false;
  TimeWindowsOff = false;
  // The program-wide switches are this command line's alone: a window made
  // after one with "/RUNX=" or "/T" in the same process starts without them.
  CommandLineFlags = TCommandLineFlags();
  RunsSingleProfile = false;
  ProgressWindowHidden = false;
  ProgressWindowOff = false;
  LogSecurityDetails = false;
  LogListing = false;

  const std::vector<std::string> Params = CommandLineParams();
  const size_t ShellWordAt = CommandLineShellWordIndex(Params);
  for (size_t I = 0; I < Params.size(); ++I) {
    const std::string& S = Params[I];
    const std::string U = UpperCaseStr(S);
    if (U == "/AUTOSTART") {
      AutoStartPending = AutoStartScheduler = StartMinimized = true;
    } else if (HasPrefix(U, "/INI=")) {
      std::string Current;
      if (GetCurrentFolder(Current) != 0) Current = "/";
      IniFileParam = Utf8ToWide(ResolveIniPath(Value300(S, 5), Current));
    } else if (HasPrefix(U, "/IMPORT=")) {
      PendingImportFile = Utf8ToWide(Value300(S, 8));
    } else if (HasPrefix(U, "/LOGPATH=") || HasPrefix(U, "/LOGFILE=")) {
      // Relative log places mean the folder the command was given in, like
      // "/INI=", not whatever folder a later step works in.
      std::string Current;
      if (GetCurrentFolder(Current) != 0) Current = "/";
      const std::string Given = Value300(S, 9);
      const WideString Resolved = Given.empty() ? WideString() : Utf8ToWide(ResolveIniPath(Given, Current));
      if (HasPrefix(U, "/LOGPATH=")) {
        LogPathParam = Resolved;
        continue;
      }
      LogFileParam = Resolved;
      const size_t Slash = LogFileParam.rfind(u'/');
      LogPathParam = Slash == WideString::npos ? WideString() : LogFileParam.substr(0, Slash);
    } else if (HasPrefix(U, "/RUN=")) {
      AddToRunList(Utf8ToWide(Value300(S, 5)));
      RunListGiven = AutoStartPending = true;
    } else if (HasPrefix(U, "/CHANGE=")) {
      // The main program opens the editor on the profile (the shell word
      // CHANGE changes it); the scheduler keeps the name as it always has.
      if (IsSchedulerProgram())
        ChangeProfileName = Utf8ToWide(Rest(S, 8));
      else
        EditProfileParam = Utf8ToWide(Rest(S, 8));
    } else if (U == "/SHUTDOWN") {
      ShutdownAfterRun = true;
    } else if (U == "/UPDATE") {
      CommandLineFlags.UpdateRequested = true;
    } else if (U == "/CHECKPASSWORD") {
      CommandLineFlags.CheckPasswordOnly = true;
    } else if (HasPrefix(U, "/RUNX=")) {
      AddToRunList(Utf8ToWide(Value300(S, 6)));
      SeparateRun = AutoStartPending = RunListGiven = true;
      RunsSingleProfile = true;
    } else if (U == "/M") {
      StartMinimized = Unattended = true;
    } else if (U == "/U") {
      Unattended = true;
    } else if (U == "/O") {
      NoPreviewParam = true;
    } else if (U == "/R") {
      AutoSwitchConfig = true;
    } else if (U == "/S") {
      Unattended = Silent = true;
    } else if (U == "/P" && IsSchedulerProgram()) {
      SeparateProcessMode = true;
    } else if (U == "/NOTRAY") {
      NoTrayParam = true;
    } else if (U == "/CLEARREG") {
      ClearRegParam = true;
    } else if (U == "/DUTP") {
      CommandLineFlags.NoRegistryHandOver = true;
    } else if (U == "/T") {
      CommandLineFlags.ThreadRunner = true;
      SetProcessRoleTag("THRDRUNNR");
      ProgressWindowHidden = true;
      ProgressWindowOff = true;
      LogCommandLine("ProcessParams");  // values of password switches masked
    } else if (U == "/I") {
      IgnoreTimeWindowParam = true;
      TimeWindowsOff = true;  // the main thread's time windows are not enforced
    } else if (HasPrefix(U, "/LEFT=")) {
      CommandLineFlags.LeftOverride = AbsoluteSideText(Value300(S, 6));
    } else if (HasPrefix(U, "/RIGHT=")) {
      CommandLineFlags.RightOverride = AbsoluteSideText(Value300(S, 7));
    } else if (HasPrefix(U, "/MASK=")) {
      CommandLineFlags.MaskOverride = Value300(S, 6);
    } else if (HasPrefix(U, "/EXCL=")) {
      CommandLineFlags.ExclOverride = Value300(S, 6);
    } else if (HasPrefix(U, "/RTF=")) {
      RtfParam = Value300(S, 5);
    } else if (HasPrefix(U, "/ID=")) {
      const std::string V = Value300(S, 4);
      char* End = nullptr;
      errno = 0;
      const long long N = std::strtoll(V.c_str(), &End, 10);
      // The run number handed to a run is a signed 32-bit value.
      if (!V.empty() && End && *End == '\0' && errno == 0 && N >= 0 && N <= 2147483646) NextRunNumber = N;
    } else if (U == "/LOGST") {
      CommandLineFlags.LogSt = true;
      LogLodestateDetails = true;
    } else if (U == "/GUITIMING") {
      CommandLineFlags.GuiTiming = true;
      if (GuiTimingFd < 0) GuiTimingFd = OpenGuiTimingLog();
    } else if (U == "/LOGSEC") {
      CommandLineFlags.LogSec = true;
      LogSecurityDetails = true;
    } else if (U == "/LOGFTP") {
      LogFTPParam = true;
    } else if (U == "/LOGLIST") {
      CommandLineFlags.LogList = true;
      LogListing = true;
    } else if (U == "/NODEMANGLE") {
      CommandLineFlags.NoDemangle = true;
    } else if (U == "/NOMINIMIZE") {
      StartMinimized = false;
    } else if (U == "/CHOOSESUBFOLDERS") {
      CommandLineFlags.ChooseSubfolders = true;
    } else if (U == "/ASKPASSWORDS") {
      AskPasswordsParam = true;
    } else if (U == "/INSTALLTIMER" || U == "/INSTALLSERVICE") {
      InstallTimerParam = true;
    } else if (U == "/INSTALLSCHEDULER") {
      InstallSchedulerParam = true;
    } else if (HasPrefix(U, "/SETENCRPASS=")) {
      GlobalEncryptionPhrase = Utf8ToWide(Rest(S, 13));
      GlobalValuesGiven = true;
    } else if (HasPrefix(U, "/SETSUBDOMAIN=")) {
      GlobalSubdomain = Utf8ToWide(Rest(S, 14));
      GlobalValuesGiven = true;
    } else if (HasPrefix(U, "/SETFTPUSER=")) {
      GlobalFTPUser = Utf8ToWide(Rest(S, 12));
      GlobalValuesGiven = true;
    } else if (HasPrefix(U, "/SETFTPPASS=")) {
      GlobalFTPPassword = Utf8ToWide(Rest(S, 12));
      GlobalValuesGiven = true;
    } else if (HasPrefix(U, "/TRUST=")) {
      TrustParams.push_back(Rest(S, 7));
    } else if (HasPrefix(U, "/EXPORTRIGHTPATHS=")) {
      ExportRightPathsFile = Rest(S, 18);
    } else if (I == ShellWordAt) {
      if (U == "ADD") ShellAdd = true;
      else if (U == "RUN") ShellRun = true;
      else if (U == "DELETE") ShellDelete = true;
      else if (U == "CHANGE") ShellChange = true;
      else if (U == "RENAME") ShellRename = true;
    }
  }
  // What the profiles this window runs read of the command line.
  LogPathOverride = LogPathParam;
  RunSwitch = RunListGiven;
  RunForScheduler = SeparateRun;
  StartedWithRunWord = ShellRun;
  HostUnattended = Unattended;
  CheckPassword = CommandLineFlags.CheckPasswordOnly;
  LeftOverride = Utf8ToWide(CommandLineFlags.LeftOverride);
  RightOverride = Utf8ToWide(CommandLineFlags.RightOverride);
  CommandLine.clear();
  for (const std::string& P : Params) CommandLine.push_back(Utf8ToWide(P));
  tSyncMainFormBase::ThreadRunner = CommandLineFlags.ThreadRunner;
  ShellActionPending = !ChangeProfileName.empty() || ShellAdd || ShellRun || ShellDelete || ShellChange ||
                       ShellRename;
}

bool IsProgramSwitch(const std::string& Param) {
  // Every switch ProcessParams reads: the shell words leave them alone.
  static const char* const Exact[] = {
      "/AUTOSTART", "/SHUTDOWN", "/UPDATE",   "/CHECKPASSWORD", "/M",         "/U",          "/O",
      "/R",         "/S",        "/NOTRAY",   "/CLEARREG",      "/DUTP",      "/T",          "/I",
      "/LOGST",     "/GUITIMING", "/LOGSEC",  "/LOGFTP",        "/LOGLIST",   "/NODEMANGLE", "/NOMINIMIZE",
      "/CHOOSESUBFOLDERS", "/ASKPASSWORDS", "/INSTALLTIMER", "/INSTALLSERVICE", "/INSTALLSCHEDULER",
      "/AUTORUNON", "/AUTORUNOFF", "/UNINSTALL", "/STOPTIMER"};
  static const char* const Prefixes[] = {"/INI=",   "/IMPORT=", "/LOGPATH=", "/LOGFILE=",     "/RUN=",
                                         "/CHANGE=", "/RUNX=",  "/MASK=",    "/EXCL=",        "/RTF=",
                                         "/ID=",    "/SETENCRPASS=", "/SETSUBDOMAIN=", "/SETFTPUSER=",
                                         "/SETFTPPASS=", "/EXPORTRIGHTPATHS=", "/TRUST="};
  const std::string U = UpperCaseStr(Param);
  for (const char* E : Exact)
    if (U == E) return true;
  for (const char* P : Prefixes)
    if (HasPrefix(U, P)) return true;
  return false;
}

size_t CommandLineShellWordIndex(const std::vector<std::string>& Params) {
  return ShellWordIndex(Params, [](const std::string& P) {
    const std::string U = UpperCaseStr(P);
    return IsProgramSwitch(P) || HasPrefix(U, "/LEFT=") || HasPrefix(U, "/RIGHT=");
  });
}
