// The run log: StartLogging (file name, opening, header, the lines buffered
// before the file was open; the logs of killed runs named "Interrupted"),
// LogStepDuration, LogFileList and the header's date and time formats from
// the system locale.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncProfilePrepClass_runlog.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_datetexts.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"

std::atomic<bool> LogFileListDetails{false};
std::atomic<bool> TimingInfoLog{false};
std::atomic<bool> DetailedTimingLog{false};
thread_local bool ThreadStartedManually = false;

void TimingLogLine(const std::string& Line) {
  if (RunLogOpen() && TimingInfoLog) WriteRunLogLine(NowStrWithMs() + Line);
}

namespace {

std::mutex ExtensionMutex;
std::string Extension = ".log";  // guarded by ExtensionMutex


std::string WithoutTrailingSlash(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

// The log folder held with an exclusive flock while a run makes its own log
// (and holds it) or looks for the logs of killed runs: a log that another
// run has just made is held by it before any run looks at it. Waits up to
// ten seconds; false when the folder cannot be locked (then nobody may
// conclude that a log's run is dead).
bool LockRunLogFolder(const std::string& Folder, PosixFd& Out) {
  if (OpenFile(Folder, O_RDONLY | O_DIRECTORY, 0, Out) != 0) return false;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const int Err = LockFdNoWait(Out.Get(), true);
    if (Err == 0) return true;
    if (Err != EWOULDBLOCK || std::chrono::steady_clock::now() >= Deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  (void)Out.Close();
  return false;
}

// Whether Rest (a log's name after "<profile> - ") is the name a run gives
// its log before it ends: the run's date and time in the form of Shape
// (digits where Shape has digits, the same other characters), then at most
// a counter, a run number or a part, and the extension Ext, and no result.
bool IsBareRunLogRest(const std::string& Rest, const std::string& Shape, const std::string& Ext) {
  if (Rest.size() < Shape.size() + Ext.size() || Rest.compare(Rest.size() - Ext.size(), Ext.size(), Ext) != 0)
    return false;
  for (size_t I = 0; I < Shape.size(); ++I) {
    const bool Digit = Shape[I] >= '0' && Shape[I] <= '9';
    if (Digit ? !(Rest[I] >= '0' && Rest[I] <= '9') : Rest[I] != Shape[I]) return false;
  }
  const std::string Tail = Rest.substr(Shape.size(), Rest.size() - Shape.size() - Ext.size());
  return Tail.empty() || (Tail[0] == ' ' && Tail.find(" - ") == std::string::npos);
}

// Renames each log of Folder whose name starts with Prefix and that a run
// left without its result, when no live run holds it (a run holds its own
// log with a shared flock from its making to its renaming): to the same name
// with " - Interrupted" before Ext; the name Kept stays. The caller holds the
// folder's lock.
void RenameInterruptedRunLogs(const std::string& Folder, const std::string& Prefix, const std::string& Shape,
                              const std::string& Ext, const std::string& Kept) {
  PosixDirReader Reader;
  if (Reader.Open(Folder) != 0) return;
  std::vector<std::string> Bare;
  std::string Name;
  while (Reader.Next(Name) == 0)
    if (Name != Kept && Name.size() > Prefix.size() && Name.compare(0, Prefix.size(), Prefix) == 0 &&
        IsBareRunLogRest(Name.substr(Prefix.size()), Shape, Ext))
      Bare.push_back(Name);
  Reader.Close();
  for (const std::string& Found : Bare) {
    const std::string Path = Folder + "/" + Found;
    PosixFd Fd;
    if (OpenRegularFile(Path, O_RDONLY | O_NOFOLLOW, 0, Fd) != 0 || LockFdNoWait(Fd.Get(), true) != 0) continue;
    // The name must still be the log whose lock was free.
    PosixStat Held, Named;
    if (StatOpenItem(Fd.Get(), Held) != 0 || StatPath(Path, false, Named) != 0 || Held.st_ino != Named.st_ino ||
        Held.st_dev != Named.st_dev)
      continue;
    const std::string Stem = Found.substr(0, Found.size() - Ext.size());
    (void)RenamePath(Path, Folder + "/" + CutNameComponent(Stem + " - Interrupted" + Ext, Ext), true);
  }
}

}  // namespace

// Longest name component a file system takes, in bytes.
constexpr size_t MaxNameBytes = 255;

std::string CutNameComponent(const std::string& Name, const std::string& Ext) {
  if (Name.size() <= MaxNameBytes) return Name;
  const bool HasExt = Name.size() >= Ext.size() && Name.compare(Name.size() - Ext.size(), Ext.size(), Ext) == 0;
  std::string Stem = HasExt ? Name.substr(0, Name.size() - Ext.size()) : Name;
  const std::string Tail = HasExt ? Ext : std::string();
  return CutUtf8(Stem, MaxNameBytes - Tail.size()) + Tail;
}

void SetLogFileExtension(const std::string& Ext) {
  std::lock_guard<std::mutex> Guard(ExtensionMutex);
  Extension = Ext;
}

std::string LogFileExtension() {
  std::lock_guard<std::mutex> Guard(ExtensionMutex);
  return Extension;
}

WideString tSyncProfilePrep::LogFileProfileName() const {
  // The profile name may not name another folder: "/" becomes "-".
  WideString SafeName = MakeValidFileNameW(Name, true);
  for (auto& C : SafeName)
    if (C == u'/') C = u'-';
  return SafeName;
}

namespace {
std::mutex RunLogFileSinkLock;
std::function<void(const std::string&)> RunLogFileSink;     // guarded by RunLogFileSinkLock
std::function<void(const std::string&)> RunLogPlaceSink;    // guarded by RunLogFileSinkLock
}  // namespace

void SetRunLogPlaceNotice(std::function<void(const std::string& Text)> Sink) {
  std::lock_guard<std::mutex> Lock(RunLogFileSinkLock);
  RunLogPlaceSink = std::move(Sink);
}

void SetRunLogFileNotice(std::function<void(const std::string& File)> Sink) {
  std::lock_guard<std::mutex> Lock(RunLogFileSinkLock);
  RunLogFileSink = std::move(Sink);
}

void NoteRunLogFile(const std::string& File) {
  std::lock_guard<std::mutex> Lock(RunLogFileSinkLock);
  if (RunLogFileSink) RunLogFileSink(File);
}

WideString tSyncProfilePrep::BuildLogFileName(const WideString& Folder, int32_t Mode) const {
  const WideString SafeName = LogFileProfileName();
  const WideString Ext = Utf8ToWide(LogFileExtension());
  const WideString Stem = Folder + u"/";
  switch (Mode) {
    case 1: return Stem + u"tarv" + Ext;
    case 2: return Stem + SafeName + Ext;
    case 4: return Stem + SafeName + u" - " + MakeValidFileNameW(Utf8ToWide(DateToISOText(RunTime)), true) + Ext;
    default: break;
  }
  WideString Suffix;
  if (PartNumber > 1) Suffix = u" PART " + Utf8ToWide(std::to_string(PartNumber));
  if (RunNumber == 2)
    Suffix = u" (Second Run)" + Suffix;
  else if (RunNumber > 2)
    Suffix = u" (Run Number " + Utf8ToWide(std::to_string(RunNumber)) + u")" + Suffix;
  return Stem + SafeName + u" - " + LogFileTimeText() + Suffix + Ext;
}

WideString tSyncProfilePrep::LogFileTimeText() const {
  return MakeValidFileNameW(Utf8ToWide(DateToISOText(RunTime) + " " + TimeToHMSText(RunTime)), true);
}

void tSyncProfilePrep::LogStepDuration(const std::string& What) {
  const int64_t Seconds = (GetTickCount64() - LogStart) / 1000;
  if (Seconds <= 5 || !RunLogOpen()) return;
  TTextLog& Log = RunLog();
  (void)Log.WriteLn();
  (void)Log.WriteLn(What + " took " + std::to_string(Seconds) + " seconds.");
  if (Seconds > 10) {
    (void)Log.WriteLn();
    (void)Log.WriteLn("WARNING: this computer system, and/or the storage for log files, is not functioning properly!");
    (void)Log.WriteLn("If you are using a virtual machine, please consider switching to a physical computer system.");
  }
  (void)Log.WriteLn();
}

bool tSyncProfilePrep::OpenRunLogFile(int32_t& Mode, bool& Restart) {
  Restart = false;
  const WideString Folder = ExpandVariables(GetLogTarget(), false, RunTime);
  const int32_t Options = GetLoggingOptions();
  AbbreviatedLog = (Options & 16) != 0;
  TimingInfoLog = (Options & 32) != 0;
  DetailedTimingLog = (Options & 32) != 0 && (Options & 8192) != 0;
  Mode = Options % 16;
  if (Mode != 1 && Mode != 2 && Mode != 4 && RunTime == 0) RunTime = NowLocal();
  const WideString Built = NormalizePathW(BuildLogFileName(Folder, Mode));
  SetCheckPoint(u"Opening log file:" + Built);
  const WideString Expanded = NormalizePathW(ExpandVariables(Built, false, RunTime));
  // The file must lie directly in the log folder, whatever the names held.
  const std::string FolderPart = WithoutTrailingSlash(WideToUtf8(ExtractFilePathW(Expanded)));
  const std::string WantFolder = WithoutTrailingSlash(WideToUtf8(NormalizePathW(ExpandVariables(Folder, false, RunTime))));
  const std::string FileName = WideToUtf8(ExtractFileNameW(Expanded));
  if (FolderPart != WantFolder || FileName.empty()) return false;
  std::string ToOpen = FolderPart + "/" + CutNameComponent(FileName, LogFileExtension());
  // A log of its own for each run (a name with the run's time): a run that
  // finds the name taken (another run of the profile in the same second)
  // takes the first free name with " (2)", " (3)", ... before the extension.
  const bool OwnFile = Mode != 1 && Mode != 2 && Mode != 4;
  const std::string Ext = LogFileExtension();
  const std::string Stem =
      FileName.size() >= Ext.size() ? FileName.substr(0, FileName.size() - Ext.size()) : FileName;
  if (TimerLogLevel.load() >= 10)
    TimerLog(FormatDateTime("c", NowLocal()) + " Profile " + WideToUtf8(Name) + ", lfn=" + ToOpen);

  int32_t Created = 0;
  if (!MakeSurePathExists(Utf8ToWide(FolderPart), Created)) {
    if (RunLogProblem.empty())
      RunLogProblem = Utf8ToWide("The run log cannot be written: the log folder " + FolderPart + " cannot be made (" +
                                 FileErrorText(GetLastError()) + ")");
    Restart = GetLogFolder();
    return false;
  }
  (void)IOResult();
  TTextLog& Log = RunLog();
  LogStart = GetTickCount64();
  bool Open = false;
  const std::string Continued = WideToUtf8(ContinuedRunLog);
  ContinuedRunLog.clear();
  // Only these logs are renamed after their result when the run ends.
  const bool ResultInName = Mode == 3;
  PosixFd FolderLock;
  RunLogHold.Close();
  if (ResultInName) {
    // Logs that killed runs of this profile left without a result are named
    // so; a log whose run lives is held by it and keeps its name, and so
    // does the log this run goes on writing.
    const std::string Prefix = WideToUtf8(LogFileProfileName()) + " - ";
    if (LockRunLogFolder(FolderPart, FolderLock) && FileName.compare(0, Prefix.size(), Prefix) == 0)
      RenameInterruptedRunLogs(FolderPart, Prefix, WideToUtf8(LogFileTimeText()), Ext,
                               WideToUtf8(ExtractFileNameW(Utf8ToWide(Continued))));
  }
  if (OwnFile && !Continued.empty() &&
      WithoutTrailingSlash(WideToUtf8(ExtractFilePathW(Utf8ToWide(Continued)))) == FolderPart) {
    // One run, one log: the run's resumed upload began it.
    Open = Log.Append(Continued);
    if (Open) ToOpen = Continued;
  }
  if (OwnFile) {
    // Made new, exclusively, never appended to (unless continued above).
    for (int32_t N = 2; !Open && N < 10000; ++N) {
      Open = Log.CreateNew(ToOpen);
      if (Open) {
        Open = Log.Write("\xEF\xBB\xBF");
        break;
      }
      if (IOResult() != 183) break;
      ToOpen = FolderPart + "/" + CutNameComponent(Stem + " (" + std::to_string(N) + ")" + Ext, Ext);
    }
    // Held by this run until it has its result in its name (a descriptor of
    // its own: the log itself is closed and opened again meanwhile).
    if (ResultInName && Open && OpenRegularFile(ToOpen, O_RDONLY | O_NOFOLLOW, 0, RunLogHold) == 0 &&
        LockFdNoWait(RunLogHold.Get(), false) != 0)
      RunLogHold.Close();
    FolderLock.Close();
  } else {
    Open = Log.Append(ToOpen);
  }
  if (!OwnFile && !Open && IOResult() == 2) {
    // Missing: made here, exclusively, so only its maker writes the mark.
    Open = Log.CreateNew(ToOpen);
    if (Open)
      Open = Log.Write("\xEF\xBB\xBF");
    else if (IOResult() == 183)
      Open = Log.Append(ToOpen);
  }
  (void)IOResult();
  LogFileName = Utf8ToWide(ToOpen);
  LogFolder = Utf8ToWide(FolderPart);
  LogFileNamePart = ExtractFileNameW(LogFileName);
  // The scheduler program keeps the name in its pipe record.
  NoteRunLogFile(ToOpen);
  if (!Open) {
    if (RunLogProblem.empty())
      RunLogProblem = Utf8ToWide("The run log cannot be written: the log file " + ToOpen + " cannot be opened (" +
                                 FileErrorText(IOResult()) + ")");
    (void)Log.Close();
    Restart = GetLogFolder();
    return false;
  }
  RunLogOpen() = true;
  LogStepDuration("Creating the log file");
  return true;
}

void tSyncProfilePrep::WriteFullHeader(TTextLog& Log) {
  const TFormatSettings& FS = DefaultFormatSettings();
  LogStart = GetTickCount64();
  WriteLogHeader();
  LogStepDuration("Writing to the log file");
  const std::string StartTime = FormatDateTime(FS.LongTimeFormat, RunTime, FS);
  const std::string StartDate = FormatDateTime(FS.ShortDateFormat, RunTime, FS);
  if (TimerLogLevel.load() >= 10)
    TimerLog(FormatDateTime("c", NowLocal()) + " Profile " + WideToUtf8(Name) +
             ", writing log header with started at=" + StartTime + " on " + StartDate);
  LogStart = GetTickCount64();
  (void)Log.WriteLn(std::string(AbbreviatedLog ? "Abbreviated log for profile " : "Log for profile ") +
                    WideToUtf8(Name) + ", started at " + StartTime + " on " + StartDate);
  LogStepDuration("Writing to the log file");
  if (RunNumber > 1)
    (void)Log.WriteLn("Run Number " + std::to_string(RunNumber) + " started at " +
                      FormatDateTime(FS.LongTimeFormat, AttemptStartTime, FS) + " on " +
                      FormatDateTime(FS.ShortDateFormat, AttemptStartTime, FS));
  (void)Log.WriteLn();
  if (Host != nullptr && Host->StartedWithRunWord) {
    // Parameters may carry a side's URL: shown without its login.
    std::string Line = "Command Line: ";
    for (const WideString& Param : Host->CommandLine) {
      // A switch "/NAME=value" shows its value as a path is shown.
      const size_t Eq = Param.find(u'=');
      if (!Param.empty() && Param[0] == u'/' && Eq != WideString::npos)
        Line += WideToUtf8(Param.substr(0, Eq + 1) + DisplayPath(Param.substr(Eq + 1))) + " ";
      else
        Line += WideToUtf8(DisplayPath(Param)) + " ";
    }
    (void)Log.WriteLn(Line);
    (void)Log.WriteLn();
  }
  if (LeftPath != u"*") {
    (void)Log.WriteLn("LEFT: " + DisplayPathAnsi(RunBasePath(false)) + WideToUtf8(LeftPathRemark));
  } else {
    PrepareSelection(false);
    const std::vector<WideString>& Folders = Selection->LeftBaseFolders;
    if (Folders.size() == 1) {
      (void)Log.WriteLn("LEFT: " + DisplayPathAnsi(Folders[0]));
    } else {
      (void)Log.WriteLn("LEFT FOLDERS:");
      for (const WideString& F : Folders) (void)Log.WriteLn(DisplayPathAnsi(F));
    }
  }
  (void)Log.WriteLn("RIGHT: " + DisplayPathAnsi(RunBasePath(true)) + WideToUtf8(RightPathRemark));
  (void)Log.WriteLn();
  if (!PartResumePath.empty())
    (void)Log.WriteLn("PART " + std::to_string(PartNumber) + "\r\nStarts After: " + WideToUtf8(PartResumePath) +
                      "\r\n-----------------------\r\n");
  if (LeftToRight && RightToLeft)
    (void)Log.WriteLn("Copying Direction : Bidirectional (Left To Right And Right To Left)");
  else if (LeftToRight)
    (void)Log.WriteLn("Copying Direction : Left To Right");
  else if (RightToLeft)
    (void)Log.WriteLn("Copying Direction : Right To Left");
  else
    (void)Log.WriteLn("Copying Direction : None");
  if (IsExactMirror()) (void)Log.WriteLn("Exact Mirror Mode is being used.");
  const char* How = "The profile is executed in attended mode.";
  if (LogOnJob)
    How = "The profile is running as a log-on job.";
  else if (LogOffJob)
    How = "The profile is running as a log-off job.";
  else if (ThreadStartedManually)
    How = "The profile has been started manually in a separate thread.";
  else if (Host != nullptr && Host->ScheduledInThreads)
    How = "The profile is executed by the scheduler in a separate thread.";
  else if (IsSchedulerProgram())
    // The scheduler program names itself whatever the run's flags say.
    How = "The profile is executed by the Vespertask.";
  else if (InternalScheduler)
    How = "The profile is executed by the internal scheduler.";
  else if (Unattended)
    How = "The profile is executed in unattended mode.";
  (void)Log.WriteLn(How);
  if (::geteuid() == 0) (void)Log.WriteLn("Running as root.");
  (void)Log.WriteLn();
  if (!LinesBeforeLog.empty()) {
    for (const std::string& Line : LinesBeforeLog) (void)Log.WriteLn(Line);
    (void)Log.WriteLn();
    LinesBeforeLog.clear();
  }
}

void tSyncProfilePrep::StartLogging() {
  RunLogProblem.clear();
  // A host that keeps offering other folders is asked a few times at most.
  for (int32_t Attempt = 0; Attempt < 4; ++Attempt) {
    if (TimerLogLevel.load() >= 10)
      TimerLog(FormatDateTime("c", NowLocal()) + " Profile " + WideToUtf8(Name) + ", in StartLogging");
    AbbreviatedLog = false;
    TimingInfoLog = false;
    bool Open = LoggingEnabled();
    RunLogOpen() = Open;
    OwnsThreadLog = Open;
    int32_t Mode = 0;
    TTextLog& Log = RunLog();
    if (RunLogWriter) {
      // The text was bound to the buffer: closing it ends the binding.
      if (Log.IsBound()) (void)Log.Close();
      (void)IOResult();
    }
    bool Restart = false;
    if (Open && !Log.IsOpen()) {
      Open = OpenRunLogFile(Mode, Restart);
      if (!Open) {
        RunLogOpen() = false;
        if (Restart) continue;
      }
    }
    if (Open) {
      if (!PartResumePath.empty() && Mode != 3) {
        LogStart = GetTickCount64();
        (void)Log.WriteLn("\r\n\r\nPART " + std::to_string(PartNumber) + "\r\nStarts After: " +
                          WideToUtf8(PartResumePath) + "\r\n-----------------------\r\n");
        LogStepDuration("Writing to the log file");
      } else {
        WriteFullHeader(Log);
      }
    }
    LoggingState = RunLogOpen();
    (void)IOResult();
    SetLastError(0);
    if (RunLogOpen() && RunLogWriter) {
      if (RunLogWriter->Lines.Count() > 0) {
        RunLogWriter->FlushLines(Log, true);
        (void)Log.WriteLn();
      }
      RunLogWriter.reset();
    }
    (void)IOResult();
    SetLastError(0);
    SetCheckPoint("LOGX");
    if (RunLogOpen() && !RunLogProblem.empty()) {
      // Written elsewhere (the user's own log folder): said at the top of the
      // log and where the command was typed.
      const std::string Text = WideToUtf8(RunLogProblem) + "; the run log is written in " + WideToUtf8(LogFolder);
      (void)Log.WriteLn(Text);
      (void)Log.WriteLn();
      std::function<void(const std::string&)> Sink;
      {
        std::lock_guard<std::mutex> Lock(RunLogFileSinkLock);
        Sink = RunLogPlaceSink;
      }
      if (Sink) Sink(Text);
      RunLogProblem.clear();
    }
    if (RunLogOpen()) CommitLogToDisk();
    return;
  }
}

void tSyncProfilePrep::LogFileList(const WideString& Stage) {
  SetCheckPoint(Stage);
  if (!RunLogOpen() || !LogFileListDetails.load() || !CompareList) return;
  TTextLog& Log = RunLog();
  (void)Log.WriteLn("\r\nFILE LIST " + WideToUtf8(Stage) + "\r\n---------");
  int32_t I = 0;
  for (const auto& Row : *CompareList) {
    char Index[16];
    std::snprintf(Index, sizeof Index, "%4d", I++);
    if (!Row) continue;
    std::string Line = std::string(Index) + ". ";
    Line += Row->LeftIsFolder() ? 'D' : ' ';
    Line += Row->ExistsLeft() ? 'L' : 'l';
    Line += Row->LeftModified() ? 'c' : ' ';
    Line += Row->ExistsRight() ? 'R' : 'r';
    Line += Row->RightModified() ? 'c' : ' ';
    Line += " " + std::to_string(Row->FolderLevel) + " " + CopyModeName(Row->Action) + ": " +
            Row->GetFileNameAnsi(false) + " (" + Row->GetFolderAnsi() + ")";
    (void)Log.WriteLn(Line);
  }
  (void)Log.WriteLn("---------\r\n");
}

void ApplySystemDateSamples(TFormatSettings& Settings, const std::string& DateSample,
                            const std::string& TimeSample) {
  auto ReplaceAll = [](std::string& S, const std::string& From, const std::string& To) {
    for (size_t P = S.find(From); P != std::string::npos; P = S.find(From, P + To.size()))
      S.replace(P, From.size(), To);
  };
  std::string Format = DateSample;
  ReplaceAll(Format, "26", "dd");
  ReplaceAll(Format, "04", "mm");
  ReplaceAll(Format, "4", "m");
  ReplaceAll(Format, "1978", "yyyy");
  ReplaceAll(Format, "78", "yy");
  Settings.ShortDateFormat = Format;
  if (TimeSample.find("15") == std::string::npos) {
    Settings.LongTimeFormat = "hh:nn:ss AM/PM";
    Settings.ShortTimeFormat = "hh:nn AM/PM";
  }
  // The separator: the first character that is no letter (umlauts count as
  // letters); a separator of more than one byte leaves the old one.
  for (size_t I = 0; I < Format.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Format[I]);
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z')) continue;
    if (C == 0xC3 && I + 1 < Format.size()) {
      const unsigned char N = static_cast<unsigned char>(Format[I + 1]);
      if (N == 0x84 || N == 0x96 || N == 0x9C || N == 0x9F || N == 0xA4 || N == 0xB6 || N == 0xBC) {
        ++I;
        continue;
      }
    }
    if (C < 0x80) Settings.DateSeparator = static_cast<char>(C);
    break;
  }
}

void DeriveDateFormatsFromSystem() {
  std::setlocale(LC_TIME, "");
  std::tm Sample{};
  Sample.tm_year = 78;
  Sample.tm_mon = 3;
  Sample.tm_mday = 26;
  Sample.tm_hour = 15;
  Sample.tm_min = 10;
  Sample.tm_sec = 44;
  Sample.tm_isdst = -1;
  char Date[128] = {};
  char Time[128] = {};
  if (std::strftime(Date, sizeof Date, "%x", &Sample) == 0) return;
  if (std::strftime(Time, sizeof Time, "%X", &Sample) == 0) return;
  TFormatSettings Settings = DefaultFormatSettings();
  ApplySystemDateSamples(Settings, Date, Time);
  SetDefaultFormatSettings(Settings);
}
