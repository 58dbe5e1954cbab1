// TSyncMainSession: the program-wide settings of section "Main" read in one
// pass, with the repairs of values older versions left, and their setters.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "engine/database/SyncDatabase.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_pathvars.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxScramble.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/UserIO.h"
#include "foundation/NxUtils_userfolders.h"
#include "gui/main/TarvMainFormCommon.h"
#include "host/SyncThreads.h"

namespace {

// Text as a 64-bit integer (surrounding blanks allowed); false when it is
// empty, not a number or out of range.
bool ParseInt64(const std::string& Text, int64_t& Out) {
  size_t B = 0, E = Text.size();
  while (B < E && Text[B] == ' ') ++B;
  while (E > B && Text[E - 1] == ' ') --E;
  if (B == E) return false;
  const std::string T = Text.substr(B, E - B);
  char* End = nullptr;
  errno = 0;
  const long long V = std::strtoll(T.c_str(), &End, 10);
  if (errno != 0 || !End || *End != '\0') return false;
  Out = V;
  return true;
}

int64_t Int64Def(const std::string& Text, int64_t Default) {
  int64_t V;
  return ParseInt64(Text, V) ? V : Default;
}

int32_t Int32Def(const std::string& Text, int32_t Default) {
  int64_t V;
  if (!ParseInt64(Text, V) || V < std::numeric_limits<int32_t>::min() || V > std::numeric_limits<int32_t>::max())
    return Default;
  return static_cast<int32_t>(V);
}

std::string ReadRegistryValue(const std::string& Key) {
  return ReadSettingsString(Key, RegistrySection, true, true);
}
void WriteStartupOptionV4(const std::string& Value) {
  if (!ConfigReadOnly) WriteSettingsString("StartupOptionV4", Value, "Registry");
  WriteSettingsString("StartupOptionV4", Value, RegistrySection, true, false, 0, true);
}

constexpr char16_t kLF = u'\n';

}  // namespace

void TSyncMainSession::SetSchedulerLoginItem(bool On) {}

void TSyncMainSession::ReadBalloonNotificationLevel() {
  if (!HasNotificationLevelItems()) return;
  NotificationLevel = Int32Def(ReadMain("BalloonNotificationLevel"), 3);
}

void TSyncMainSession::ReadSchedulerProductKeys() {
  // The start-option marker of a failed login-item registration is
  // repaired as in the main program; the login item itself is the main
  // program's business.
  if (ReadRegistryValue("StartupOptionV4") == "15" ||
      (ReadRegistryValue("StartupOptionV4").empty() && ReadMain("StartupOptionV4") == "15")) {
    UserMessage("The auto-start for the Vespertask could not be saved in the registry.");
    WriteStartupOptionV4("10");
  }
  if (const std::string Product = ReadSettingsText("ProductName", "Main"); !Product.empty()) {
    std::string Name;
    for (char C : Product)
      if (C != ' ') Name += C;
    SetLongProductName(Product);
    SetShortProductName(Name);
    SetSettingsBaseName(Name);
  }
  if (const std::string Exe = ReadSettingsText("MainEXEName", "Main"); !Exe.empty() && ::access(Exe.c_str(), F_OK) == 0)
    MainExecutableName = Exe;
}

void TSyncMainSession::SetBufferSize(const std::string& Text) {
  int64_t V = Int64Def(Text, 1024);
  if (V < 1) V = 1;
  if (V > 10240) V = 10240;
  BufSize = V;
  BufSizeText = std::to_string(V);
}

void TSyncMainSession::SetMemorySize(const std::string& Text, bool Upgrade) {
  int64_t Mb = Int64Def(Text, 150);
  int64_t V;
  if (__builtin_mul_overflow(Mb, int64_t{1048576}, &V)) V = 157286400;
  if (V > 2147483647) V = 2147483647;
  if (Upgrade && V < 524288000 && ReadMain("UseMemSizeVersion") < "5") {
    V = 524288000;
    WriteMain("UseMemSizeVersion", "5");
    WriteMain("MemSize", "500");
  }
  MemSizeText = std::to_string(V / 1048576);
  if (V < 52428800) V = 52428800;
  MemSizeBytes = V;
  MemSize = V;  // the runs' memory budget
  GlobalProgramSettings.MemoryLimit = static_cast<int32_t>(V);
}

int32_t TSyncMainSession::ApplyCPUAffinity() {
  const int32_t V = Int32Def(ReadMain("CPUAffinity"), 0);
  if (V < 0) throw std::range_error("CPUAffinity: range check error");
  return V;  // not applied on this platform
}

void TSyncMainSession::ReadStartupOption(bool Initial) {
  std::string Option = ReadRegistryValue("StartupOptionV4");
  if (Option.empty()) Option = ReadMain("StartupOptionV4");
  if (Option == "15") {
    UserMessage("The auto-start for the Vespertask could not be saved in the registry.");
    WriteStartupOptionV4("10");
    Option = "10";
  }
  if (Option.empty()) Option = ReadRegistryValue("StartupOption");
  if (Option.empty()) Option = ReadMain("StartupOption");
  if (Initial) {
    WizardMode = Option.empty() ? WizardModeAvailable : ReadsAsYes(ReadMain("WizardMode")) && WizardModeAvailable;
    CheckPoint(std::string("Wiz:") + (WizardMode ? "Y" : "N"));
  }
  if (Option == "1" && ReadsAsYes(ReadMain("CurrentState"))) Option = "4";
  SetSchedulerLoginItem(Option == "5");
  if (Option == "4") {
    WriteStartupOptionV4("5");
    Option = "5";
    SetSchedulerLoginItem(true);
    AutoStartPending = true;
    StartMinimized = true;
  }
  StartupOption = Option;
}

void TSyncMainSession::RepairGlobalMasks() {
  WideString Masks = GlobalExcludeMasks;
  ReplaceTextMatchCaseW(Masks, u"Packages  ", WideString(u"Packages") + kLF);
  bool Changed = false;
  auto Append = [&Masks](const WideString& Text) {
    if (!Masks.empty() && Masks.back() != u'\n' && Masks.back() != u'\r' && Masks.back() != u';') Masks += kLF;
    Masks += Text;
  };
  // Older lists get the trash folder; the other platform's system files
  // are not added on Linux (lists that hold them keep them).
  if (Masks.find(u".Trash") == WideString::npos && ReadMain("GlobalExcludeVersion") < "4") Append(u".Trash");
  if (ReadMain("GlobalExcludeVersion") < "5") {
    WriteMain("GlobalExcludeVersion", "5");
    Changed = true;
  }
  if (const size_t At = Masks.find(u".DS_Store;");
      At != WideString::npos && ReadMain("GlobalExcludeVersion") < "6") {
    Masks.erase(At, 10);
    WriteMain("GlobalExcludeVersion", "6");
    Changed = true;
  }
  GlobalExcludeMasks = Masks;
  if (Changed) WriteMain("GlobalExcludeMasks", WideToIniValue(GlobalExcludeMasks));
}

void TSyncMainSession::ReadGlobalSettings(bool Initial) {
  TGlobalProgramSettings& G = GlobalProgramSettings;
  CheckPoint("RGS1");
  G.UseWindowsAPI = ReadMain("UseWindowsAPI") == "1";
  G.NeverSplitJobs = ReadMain("NeverSplitJobs") == "1";
  G.ThreadPriority = Int32Def(ReadMain("ThreadPriority"), 3);
  RunThreadPriority.store(G.ThreadPriority);

  const int64_t Bits = Int64Def(ReadMain("GlobalSettings"), 0);
  G.IgnoreWeekdays = (Bits & 1) != 0;
  IgnoreWeekdayRestrictions = G.IgnoreWeekdays;
  NeverShareDatabase = (Bits & 2) != 0;
  StartBackgroundJobsViaService = (Bits & 4) != 0;
  G.RemoteEditing = (Bits & 8) != 0;
  G.GlobalMasksDontCopy = (Bits & 16) != 0;
  G.ForceSeparateMonitors = (Bits & 32) != 0;
  G.FailIfRemoteListingFails = (Bits & 64) != 0;
  if (G.RemoteEditing)
    G.RemoteEditingPassword = WideToUtf8(IniValueToWide(UnscrambleString(ReadMain("RemoteEditingPassword"))));

  G.RsyncPath = ReadMain("RsyncPath");
  if (G.RsyncPath.empty()) G.RsyncPath = "rsync";
  ReadBalloonNotificationLevel();

  CheckPoint("RGS4");
  if (IsSchedulerProgram()) {
    ReadSchedulerProductKeys();
  } else {
    ReadStartupOption(Initial);
    SettingsLoading = true;
    const int32_t Choice = Int32Def(StartupOption, 0) / 5;
    AutostartChoice = Choice >= 0 && Choice <= 2 ? Choice : 2;
    SettingsLoading = false;
    if (Initial && (AutoStartScheduler || AskPasswordsParam)) WizardMode = false;
  }

  CheckPoint("RGS7");
  SetBufferSize(ReadMain("BufSize"));
  SetMemorySize(ReadMain("MemSize"), true);

  Logging = Int32Def(ReadMain("Logging"), 3);
  LogOptions = Logging;  // what the runs of this window log
  EmailOptions = Int64Def(ReadMain("EmailOptions"), 2);
  Email = DecodeEmailOptions(EmailOptions);
  GlobalExcludeMasks = IniValueToWide(ReadMain("GlobalExcludeMasks"));
  NotToZipMasks = IniValueToWide(ReadMain("NotToZipMasks"));
  NotForPartialMasks = IniValueToWide(ReadMain("NotForPartialMasks"));
  MinPartialSize = Int64Def(ReadMain("MinPartialSize"), 524288);
  G.S3PartSize = Int64Def(ReadMain("S3PartSize"), 536870912);

  CheckPoint("RGS10");
  if (GlobalExcludeMasks.empty() && NotToZipMasks.empty() && NotForPartialMasks.empty()) {
    GlobalExcludeMasks = WideString(u"Thumbs.db;*.$$$") + kLF +
                         u".Trash" + kLF +
                         u"Incoming Halvory Packages";
    NotToZipMasks = u"(none)";
    NotForPartialMasks = u"*.jpg;*.gif;*.doc;*.xls;*.docx;*.xlsx;*.zip;*.ini;*.txt";
  } else {
    RepairGlobalMasks();
  }

  G.TempPath = ExpandPathVariables(IniValueToWide(ReadMain("TempPath")), 0);

  // Bits 7 to 12 only ever set their switch, so a command-line switch stays.
  if (Logging & 128) G.DetailedLodestate = true;
  if (Logging & 256) G.DetailedFileList = true;
  if (Logging & 512) G.DetailedSecurity = true;
  if (Logging & 1024) G.LogTimestamps = true;
  if (Logging & 2048) G.LogShares = true;
  if (Logging & 4096) LogSyntheticDetails = true;
  G.DeleteNothingToDoLogs = (Logging & 16384) != 0;
  // The run engine reads its own copies of these program settings.
  tSyncProfileRun::DeleteNothingToDoLogs = G.DeleteNothingToDoLogs;
  SetPartialUpdateLimits(MinPartialSize, NotForPartialMasks);

  CheckPoint("RGS13");
  KeepMaxLogs = Int32Def(ReadMain("KeepMaxLogs"), 50);
  LogRealtimeStatusMinutes = Int32Def(ReadMain("LogRealtimeStatusMinutes"), -1);
  RealtimeKeepAliveSeconds = Int32Def(ReadMain("RealtimeKeepAliveSeconds"), -1);
  MaxThreadsPerProcess = Int32Def(ReadMain("MaxThreadsPerProcess"), 20);
  SeparateProcesses = Int32Def(ReadMain("SeparateProcesses"), 3);
  ShutdownWaitSecs = Int32Def(ReadMain("ShutdownWaitSecs"), 300);

  CheckPoint("RGS15");
  LogFolder = !LogPathParam.empty() ? LogPathParam : IniValueToWide(ReadMain("LogFolder"));
  // The default is the running user's own log folder, worked out on every
  // start and never stored: a settings file may serve several users.
  if (LogFolder.empty()) LogFolder = Utf8ToWide(GetUserLogFolder());
  G.LogFolderPath = WideToUtf8(LogFolder);
  SetProgramLogFolder(G.LogFolderPath);

  if (((Logging & 64) != 0 || LogFTPParam) && !EnsureThreadLogFile()) OpenFTPLog();

  G.DiffTool = ReadMain("DiffTool");
  G.DatabasePath = ExpandPathVariables(IniValueToWide(ReadMain("DatabasePath")), 0);

  if (IsSchedulerProgram()) {
    // What the digest queue holds goes out when it is due.
    if (TFSyncEmail* Mail = FSyncEmail.load()) {
      try {
        Mail->SendDigest(false, true, false, NowLocal());
      } catch (const std::exception& E) {
        CheckPoint(std::string("ReadGlobalSettings digest: ") + E.what());
      }
    }
    GlobalSettingsRead = true;
    CheckPoint("RGSX");
    return;
  }
  try {
    const std::string Synthetic = ReadMain("SyntheticStatus");
    char* End = nullptr;
    const double V = Synthetic.empty() ? 0 : std::strtod(Synthetic.c_str(), &End);
    SyntheticStatus = End && *End == '\0' ? V : 0;
  } catch (const std::exception&) {
    SyntheticStatus = 0;
  }
  GlobalSettingsRead = true;
  CheckPoint("RGSX");
}
