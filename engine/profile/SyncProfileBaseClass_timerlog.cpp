// The timer log, the deletions log, the program-wide options of section
// "Main", the external scheduler state, the warning-kind texts, and the
// module's start-up and shutdown.
//
// Both logs are opened, appended to and closed for every line. A line (with
// any waiting lines before it) goes to the file in one write on a descriptor
// opened with O_APPEND, so lines of several threads and processes never
// interleave. <fcntl.h> is included for the open flags only; the calls go
// through platform/PosixFile.
#include <fcntl.h>

#include <charconv>
#include <mutex>
#include <stdexcept>

#include "filesystem/FileListDatabase.h"
#include "engine/profile/SyncProfileBaseClass.h"
#include "filesystem/NxNiftyClasses.h"
#include "filesystem/UiServices.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_urltext.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/Process.h"
#include "platform/WinErrors.h"

std::atomic<int32_t> TimerLogLevel{0};
std::atomic<bool> TimerLogEnabled{false};
std::atomic<bool> DeletionsLogEnabled{false};
std::atomic<bool> LogMD5{false};
std::atomic<bool> LogListing{false};
std::atomic<bool> LogSelection{false};
std::atomic<int32_t> AskForExactMirrorIfLodestateProfileNotExecutedForDays{0};
std::atomic<bool> CheckForR_LockingFiles{false};
std::atomic<bool> IgnoreWeekdayRestrictions{false};

namespace {

constexpr const char* MainSection = "Main";
constexpr int TimerLogTries = 2;
constexpr int DeletionsLogTries = 40;
constexpr int RetryPauseMs = 100;
// Waiting timer-log lines beyond this size drop the oldest lines first, so
// that a log that stays unwritable cannot use up the memory.
constexpr size_t PendingLimit = 4 * 1024 * 1024;

// The module's texts. TextMutex guards every std::string and list below.
std::mutex TextMutex;
std::string gTimerLogFile;
std::string gDeletionsLogFile;
std::string gLogIdentity;
std::string gVersionText;
std::string gProcessRoleTag;
std::string gOfferExactMirrorDirections = "BOTH";
WideString gRemoveFromFileNames;
std::vector<WideString> gRemoveFromFileNamesList;

std::atomic<uint32_t> gMainThreadId{0};
std::atomic<TDateTime> gProcessStartTime{0.0};

// Whether the command line has been logged, and for which MainThreadId.
std::mutex CommandLineMutex;
bool gCommandLineLogged = false;
uint32_t gCommandLineLoggedFor = 0;

// Order when both are held: TimerLogLock, then PendingTextLock.
std::mutex TimerLogLock;
std::mutex PendingTextLock;
std::string gPendingTimerLogText;  // guarded by PendingTextLock

// Held for one attempt (open, write, close) only, never across the pause
// between attempts: the main thread handles window events there, and a
// handler that waits for a worker thread logging a deletion must not find
// this lock taken.
std::mutex DeletionsLogLock;

std::atomic<bool> gSchedulerIsService{false};
std::atomic<bool> gSchedulerConnected{false};

std::string GuardedCopy(const std::string& Text) {
  std::lock_guard<std::mutex> Lock(TextMutex);
  return Text;
}

void GuardedSet(std::string& Target, const std::string& Value) {
  std::lock_guard<std::mutex> Lock(TextMutex);
  Target = Value;
}

// The platform's standard date-time text (short date and long time of the
// locale settings).
std::string DateTimeText(TDateTime D) {
  const TFormatSettings& S = DefaultFormatSettings();
  return FormatDateTime(S.ShortDateFormat + " " + S.LongTimeFormat, D, S);
}

std::string UnsignedWidth6(uint32_t Value) { return Int64ToStrWidth(Value, 6); }

// An integer setting: the trimmed text as a decimal number, else Default.
int32_t IntegerOrDefault(const std::string& Text, int32_t Default) {
  const std::string T = TrimStr(Text);
  int32_t Value = 0;
  const char* First = T.data();
  const char* Last = T.data() + T.size();
  if (!T.empty() && T[0] == '+') ++First;
  const auto [End, Error] = std::from_chars(First, Last, Value);
  if (T.empty() || Error != std::errc() || End != Last) return Default;
  return Value;
}

std::string MainValue(const char* Key) { return ReadSettingsString(Key, MainSection); }

// A log path from the settings, with %NAME% variables expanded.
std::string LogPathValue(const char* Key) {
  return WideToUtf8(ExpandEnvironmentPath(Utf8ToWide(MainValue(Key))));
}

// The items of a comma text (SplitCommaText).
std::vector<WideString> CommaTextItems(const WideString& Text) {
  std::vector<WideString> Items;
  for (const std::string& Item : SplitCommaText(WideToUtf8(Text))) Items.push_back(Utf8ToWide(Item));
  return Items;
}

// ---- Opening a log ----

enum class TOpenResult { Opened, OpenFailed, CreateFailed };

// Opens Path for appending: a regular file only, never through a symbolic
// link, never waiting on a FIFO. When the file or its folder is missing (2 or
// 3), makes the folders (the log's own folder private, mode 0700) and creates
// the file with mode 0600 (never truncating one that another writer created
// meanwhile); a failure there is CreateFailed. Code receives the
// Windows-style code of a failure.
TOpenResult OpenLogForAppend(const std::string& Path, PosixFd& Fd, int64_t& Code) {
  constexpr int Flags = O_WRONLY | O_APPEND | O_NOFOLLOW;
  int Err = OpenRegularFile(Path, Flags, 0, Fd);
  if (Err == 0) return TOpenResult::Opened;
  Code = ErrnoToWinError(Err);
  if (Code != WinError::FileNotFound && Code != WinError::PathNotFound) return TOpenResult::OpenFailed;
  // Failures show in the open below.
  const std::string Folder = FolderOfPath(Path);
  (void)ForceFolderPath(Utf8ToWide(FolderOfPath(Folder)));
  (void)MakeFolder(Folder, 0700);
  Err = OpenRegularFile(Path, Flags | O_CREAT, 0600, Fd);
  if (Err == 0) return TOpenResult::Opened;
  Code = ErrnoToWinError(Err);
  return TOpenResult::CreateFailed;
}

// Writes Bytes to the open log in one go and closes it; 0 or the
// Windows-style code of the failure.
int64_t WriteAndClose(PosixFd& Fd, const std::string& Bytes) {
  const int WriteErr = WriteAll(Fd.Get(), Bytes.data(), Bytes.size());
  const int CloseErr = Fd.Close();
  if (WriteErr != 0) return ErrnoToWinError(WriteErr);
  if (CloseErr != 0) return ErrnoToWinError(CloseErr);
  return 0;
}

// Adds waiting lines, dropping the oldest whole lines beyond PendingLimit.
// Caller holds PendingTextLock.
void AddPendingLocked(const std::string& Lines) {
  gPendingTimerLogText += Lines;
  if (gPendingTimerLogText.size() <= PendingLimit) return;
  const size_t Cut = gPendingTimerLogText.find("\r\n", gPendingTimerLogText.size() - PendingLimit);
  if (Cut == std::string::npos)
    gPendingTimerLogText = Lines;
  else
    gPendingTimerLogText.erase(0, Cut + 2);
}

// Marks the command line logged for the current MainThreadId; true when it
// was not yet.
bool ClaimCommandLineLogging() {
  const uint32_t MainId = gMainThreadId;
  std::lock_guard<std::mutex> Lock(CommandLineMutex);
  if (gCommandLineLogged && gCommandLineLoggedFor == MainId) return false;
  gCommandLineLogged = true;
  gCommandLineLoggedFor = MainId;
  return true;
}

void ReportDeletionLogError(int64_t Code, const std::string& Line) {
  if (!RunLogOpen()) return;
  if (!RunLog().Write("Error " + std::to_string(Code) + " logging the following deletion:\r\n" + Line))
    IOResult();  // I/O errors of the run log are ignored
}

}  // namespace

// ---- Module state ----

std::string TimerLogFile() { return GuardedCopy(gTimerLogFile); }
std::string DeletionsLogFile() { return GuardedCopy(gDeletionsLogFile); }
std::string LogIdentity() { return GuardedCopy(gLogIdentity); }
void SetLogVersionText(const std::string& Version) { GuardedSet(gVersionText, Version); }
std::string LogVersionText() { return GuardedCopy(gVersionText); }
std::string ProcessRoleTag() { return GuardedCopy(gProcessRoleTag); }
void SetProcessRoleTag(const std::string& Tag) { GuardedSet(gProcessRoleTag, Tag); }
uint32_t MainThreadId() { return gMainThreadId; }
TDateTime ProcessStartTime() { return gProcessStartTime; }
std::string OfferExactMirrorDirections() { return GuardedCopy(gOfferExactMirrorDirections); }

WideString RemoveFromFileNames() {
  std::lock_guard<std::mutex> Lock(TextMutex);
  return gRemoveFromFileNames;
}

std::vector<WideString> RemoveFromFileNamesList() {
  std::lock_guard<std::mutex> Lock(TextMutex);
  return gRemoveFromFileNamesList;
}

// ---- Reading the options ----

void ReadGlobalProfileOptions() {
  const int32_t AskDays = IntegerOrDefault(MainValue("AskForExactMirrorIfLodestateProfileNotExecutedForDays"), 0);
  std::string Directions = MainValue("OfferExactMirrorDirections");
  if (Directions.empty()) Directions = "BOTH";
  const bool CheckLocking = StrIsYes(MainValue("CheckForR_LockingFiles"));
  const WideString Remove = Utf8ToWide(MainValue("RemoveFromFileNames"));
  std::vector<WideString> RemoveList = CommaTextItems(Remove);

  AskForExactMirrorIfLodestateProfileNotExecutedForDays = AskDays;
  CheckForR_LockingFiles = CheckLocking;
  std::lock_guard<std::mutex> Lock(TextMutex);
  gOfferExactMirrorDirections = std::move(Directions);
  gRemoveFromFileNames = Remove;
  gRemoveFromFileNamesList = std::move(RemoveList);
}

void ReadLoggingOptions() {
  const std::string Deletions = LogPathValue("DeletionsLogFile");
  const std::string Timer = LogPathValue("TimerLogFile");
  int32_t Level = Timer.empty() ? 0 : IntegerOrDefault(MainValue("TimerLogLevel"), 1);
  const bool Md5 = MainValue("LogMD5") == "1";

  std::string User = UserNameAtStart();
  if (User.empty()) User = GetEnvironmentVar("USER");
  std::string Identity = ProgramComputerName() + "," + GetEnvironmentVar("USERDOMAIN") + "\\" + User + ",v" +
                         GuardedCopy(gVersionText) + ",";
  {
    std::lock_guard<std::mutex> Lock(TextMutex);
    gDeletionsLogFile = Deletions;
    gTimerLogFile = Timer;
    gLogIdentity = std::move(Identity);
  }
  DeletionsLogEnabled = !Deletions.empty();
  TimerLogEnabled = !Timer.empty() && Level > 0;
  // Without a timer log the level-5 diagnostics still reach the checkpoint
  // log (TimerLog passes every text there).
  if (Level == 0 && CheckPointSwitch) Level = 5;
  TimerLogLevel = Level;
  LogMD5 = Md5;
}

// ---- The timer log ----

void TimerLog(const std::string& Text) {
  try {
    // The checkpoint log is a log too: it never gets a login either.
    if (CheckPointSwitch) CheckPoint(RemoveUrlCredentials(Text));
    if (!TimerLogEnabled) return;
    const std::string Path = TimerLogFile();
    if (Path.empty()) return;
    if (ClaimCommandLineLogging()) LogCommandLine("TimerLog");

    const int32_t ThreadId = CurrentThreadId();
    const uint32_t MainId = gMainThreadId;
    const std::string Role = ProcessRoleTag();
    const std::string Line = RemoveUrlCredentials(Text);

    std::lock_guard<std::mutex> Lock(TimerLogLock);
    PosixFd Fd;
    bool Open = false;
    for (int Try = 0; Try < TimerLogTries && !Open; ++Try) {
      int64_t Code = 0;
      Open = OpenLogForAppend(Path, Fd, Code) == TOpenResult::Opened;
      if (!Open) SleepMs(RetryPauseMs);
    }
    const std::string PendingForm = "S*" + Role + UnsignedWidth6(static_cast<uint32_t>(ThreadId)) + "/" +
                                    UnsignedWidth6(MainId) + Line + "\r\n";
    if (!Open) {
      std::lock_guard<std::mutex> PendingLock(PendingTextLock);
      AddPendingLocked(PendingForm);
      return;
    }

    std::string Out;
    std::string Body = Line;
    if (Body.compare(0, 2, "\r\n") == 0) {
      Out = "\n";
      Body.erase(0, 2);
    }
    std::string Waiting;
    {
      std::lock_guard<std::mutex> PendingLock(PendingTextLock);
      Waiting.swap(gPendingTimerLogText);
    }
    Out += Waiting;
    // The scheduler program's lines are told apart by their first letter.
    Out += std::string(IsSchedulerProgram() ? "B " : "G ") + Role + IntToStrWidth(ThreadId, 6) + "/" + UnsignedWidth6(MainId) + " " + Body + "\n";
    if (WriteAndClose(Fd, Out) != 0) {
      // Nothing is lost: the waiting lines and this one wait for the next line.
      std::lock_guard<std::mutex> PendingLock(PendingTextLock);
      gPendingTimerLogText.insert(0, Waiting);
      AddPendingLocked(PendingForm);
    }
  } catch (...) {
    // The timer log never disturbs its caller.
  }
}

void TimerLogW(const WideString& Text) { TimerLog(WideToUtf8(Text)); }

std::string PendingTimerLogText() {
  std::lock_guard<std::mutex> Lock(PendingTextLock);
  return gPendingTimerLogText;
}

void LogCommandLine(const std::string& Tag) {
  if (TimerLogLevel <= 0) return;
  TimerLog("\r\n" + DateTimeText(NowLocal()) + " Command line logged from " + Tag + ", running since " +
           DateTimeText(ProcessStartTime()));
  // Each argument is cut on its own, so that a login can never reach into
  // the next argument; values of password-like switches are blanked too.
  std::string L = DateTimeText(NowLocal()) + " " + RedactArgument(CommandLineProgram());
  for (const std::string& Arg : CommandLineParams()) L += " " + RedactArgument(Arg);
  TimerLog(L);
  CheckPoint(L);
}

// ---- The deletions log ----

void LogDeletion(const std::string& Text) {
  try {
    if (!DeletionsLogEnabled) return;
    const std::string Path = DeletionsLogFile();
    if (Path.empty()) return;
    const std::string Line =
        DateTimeText(NowLocal()) + "," + LogIdentity() + RemoveUrlCredentials(Text) + "\n";

    int64_t Code = 0;
    for (int Try = 0; Try < DeletionsLogTries; ++Try) {
      TOpenResult Result;
      {
        std::lock_guard<std::mutex> Lock(DeletionsLogLock);
        PosixFd Fd;
        Result = OpenLogForAppend(Path, Fd, Code);
        if (Result == TOpenResult::Opened) Code = WriteAndClose(Fd, Line);
      }
      if (Result == TOpenResult::Opened) {
        if (Code != 0) ReportDeletionLogError(Code, Line);
        return;
      }
      if (Result == TOpenResult::CreateFailed) {
        ReportDeletionLogError(Code, Line);
        return;
      }
      DoProcessMessages();
      SleepMs(RetryPauseMs);
      DoProcessMessages();
    }
    ReportDeletionLogError(Code, Line);
  } catch (...) {
    // Logging a deletion never disturbs the deletion.
  }
}

void LogDeletionW(const WideString& Text) { LogDeletion(WideToUtf8(Text)); }

// ---- External scheduler, warning texts ----

bool IsUsingSchedulerService() { return gSchedulerIsService; }
bool IsUsingSchedulerProgram() { return gSchedulerConnected && !gSchedulerIsService; }

void SetExternalSchedulerState(bool IsService, bool Connected) {
  if (gSchedulerIsService != IsService) gSchedulerIsService = IsService;
  gSchedulerConnected = Connected;
}

std::string WarningKindText(int32_t Kind) {
  static const char* const Texts[5] = {"read-only", "larger", "newer", "to be deleted",
                                       "a read-only folder to be deleted."};
  if (Kind < 0 || Kind > 4) throw std::out_of_range("WarningKindText: kind " + std::to_string(Kind));
  return Texts[Kind];
}

// ---- Start-up and shutdown ----

void SyncProfileBaseClassStartUp() {
  gMainThreadId = static_cast<uint32_t>(CurrentThreadId());
  gProcessStartTime = NowLocal();
  std::lock_guard<std::mutex> Lock(CommandLineMutex);
  gCommandLineLogged = false;
  gCommandLineLoggedFor = 0;
}

void SyncProfileBaseClassShutDown() {
  TimerLogEnabled = false;
  DeletionsLogEnabled = false;
  TimerLogLevel = 0;
  {
    std::lock_guard<std::mutex> Lock(PendingTextLock);
    gPendingTimerLogText.clear();
  }
  std::lock_guard<std::mutex> Lock(TextMutex);
  gTimerLogFile.clear();
  gDeletionsLogFile.clear();
  gLogIdentity.clear();
  gProcessRoleTag.clear();
  gOfferExactMirrorDirections = "BOTH";
  gRemoveFromFileNames.clear();
  gRemoveFromFileNamesList.clear();
}

namespace {
// The module starts with the program, on its main thread.
const bool ModuleStarted = (SyncProfileBaseClassStartUp(), true);
}  // namespace
