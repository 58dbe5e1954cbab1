// Text logs, every thread's logging state, separate thread logs, the main
// protocol log and the process's log set-up. TTextLog opens, writes and closes
// through platform/PosixFile (<fcntl.h> only for the open flags); errno goes
// through platform's one table.
#include "foundation/NxGlobal.h"
#include "foundation/RunLogLineEnds.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_userfolders.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/MainThread.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"
#include "platform/XdgFolders.h"

namespace {

thread_local int32_t tPendingIoError = 0;

void SetPendingIoError(int Errno) { tPendingIoError = static_cast<int32_t>(ErrnoToWinError(Errno)); }

std::mutex BaseNameMutex;
std::string BaseName;  // guarded by BaseNameMutex

// "Nyn" marks the character under study in the dump routines.
constexpr std::string_view DumpMarker = "Nyn";

}  // namespace

thread_local TThreadLogContext ThreadLogContext;
std::atomic<bool> SeparateThreadLogs{false};
std::atomic<int32_t> ThreadLogCounter{0};
std::atomic<TFSyncMain*> FSyncMain{nullptr};
std::atomic<bool> FSyncMainClosing{false};

namespace {
std::atomic<THostRole> gHostRole{THostRole::Main};
}  // namespace

THostRole HostRole() { return gHostRole.load(); }
void SetHostRole(THostRole Role) { gHostRole = Role; }

int32_t IOResult() {
  const int32_t Code = tPendingIoError;
  tPendingIoError = 0;
  return Code;
}

std::string ThreadLogBaseName() {
  std::lock_guard<std::mutex> Lock(BaseNameMutex);
  return BaseName;
}

void SetThreadLogBaseName(const std::string& Name) {
  std::lock_guard<std::mutex> Lock(BaseNameMutex);
  BaseName = Name;
}

// --- TTextLog --------------------------------------------------------------

TTextLog::TTextLog(TTextLog&& Other) noexcept {
  // What the other log gathered reaches its file before this one takes it.
  (void)Other.FlushBlock();
  fd_ = std::move(Other.fd_);
  path_ = std::move(Other.path_);
  Other.ReleaseSink();
}

TTextLog& TTextLog::operator=(TTextLog&& Other) noexcept {
  if (this != &Other) {
    Close();
    ReleaseSink();
    (void)Other.FlushBlock();
    fd_ = std::move(Other.fd_);
    path_ = std::move(Other.path_);
    Other.ReleaseSink();
  }
  return *this;
}

TTextLog::~TTextLog() {
  (void)FlushBlock();
  ReleaseSink();
}

void TTextLog::ReleaseSink() {
  ITextLogSink* Sink = sink_;
  sink_ = nullptr;
  sinkOpen_ = false;
  if (Sink != nullptr) Sink->TextReleased(*this);
}

void TTextLog::BindSink(ITextLogSink* Sink) {
  Close();
  ReleaseSink();
  sink_ = Sink;
  path_.clear();
}

void TTextLog::DetachSink(ITextLogSink* Sink) {
  if (Sink != nullptr && sink_ == Sink) sink_ = nullptr;
}

bool TTextLog::OpenBound() {
  if (!IsBound()) return false;
  sinkOpen_ = true;
  return true;
}

bool TTextLog::Rewrite(const std::string& Path) {
  if (OpenBound()) return true;
  Close();
  path_ = Path;
  PosixFd Fd;
  // Opened without O_TRUNC: the file is emptied only once it is known to be
  // ours.
  int Err = OpenRegularFile(Path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600, Fd);
  if (Err == 0) Err = TruncateOwnFile(Fd.Get());
  if (Err != 0) {
    SetPendingIoError(Err);
    return false;
  }
  fd_ = std::move(Fd);
  return true;
}

bool TTextLog::Append(const std::string& Path) { return OpenForAppend(Path, 0); }

bool TTextLog::CreateNew(const std::string& Path) { return OpenForAppend(Path, O_CREAT | O_EXCL); }

bool TTextLog::OpenForAppend(const std::string& Path, int CreateFlags) {
  if (OpenBound()) return true;
  Close();
  path_ = Path;
  if (const int Err = OpenRegularFile(Path, O_WRONLY | O_APPEND | O_NOFOLLOW | CreateFlags, 0600, fd_); Err != 0) {
    SetPendingIoError(Err);
    return false;
  }
  return true;
}

namespace {
// A second log of this thread that writes to the run log's file.
thread_local const TTextLog* tRunLogCopy = nullptr;
}  // namespace

TRunLogLineEnds::TRunLogLineEnds(const TTextLog& Log) : previous_(tRunLogCopy) { tRunLogCopy = &Log; }
TRunLogLineEnds::~TRunLogLineEnds() { tRunLogCopy = previous_; }

bool TTextLog::Write(std::string_view Text) {
  // A thread's run log ends its lines in a line feed only, whatever its
  // texts bring (those shared with message boxes and mails hold CR LF).
  std::string Plain;
  if ((this == &ThreadLogContext.RunLog || this == tRunLogCopy) && Text.find("\r\n") != std::string_view::npos) {
    Plain.reserve(Text.size());
    for (size_t I = 0; I < Text.size(); ++I)
      if (Text[I] != '\r' || I + 1 >= Text.size() || Text[I + 1] != '\n') Plain.push_back(Text[I]);
    Text = Plain;
  }
  if (sinkOpen_) {
    // A sink that went away loses the characters.
    if (sink_ != nullptr && !Text.empty()) sink_->TextWritten(Text);
    return true;
  }
  if (!fd_.IsOpen()) {
    tPendingIoError = static_cast<int32_t>(WinError::InvalidHandle);
    return false;
  }
  if (blockDepth_ > 0) {
    block_.append(Text);
    return block_.size() < kBlockLimit || FlushBlock();
  }
  if (const int Err = WriteAll(fd_.Get(), Text.data(), Text.size()); Err != 0) {
    SetPendingIoError(Err);
    return false;
  }
  return true;
}

bool TTextLog::FlushBlock() {
  if (block_.empty()) return true;
  std::string Pending;
  Pending.swap(block_);
  if (!fd_.IsOpen()) {
    tPendingIoError = static_cast<int32_t>(WinError::InvalidHandle);
    return false;
  }
  if (const int Err = WriteAll(fd_.Get(), Pending.data(), Pending.size()); Err != 0) {
    SetPendingIoError(Err);
    return false;
  }
  return true;
}

bool TTextLog::EndBlock() {
  if (blockDepth_ > 0) --blockDepth_;
  return blockDepth_ > 0 || FlushBlock();
}

bool TTextLog::WriteLn(std::string_view Text) {
  std::string Line;
  Line.reserve(Text.size() + 1);
  Line.append(Text);
  Line.push_back('\n');
  return Write(Line);
}

bool TTextLog::Close() {
  if (IsBound()) {
    ReleaseSink();
    return true;
  }
  const bool Flushed = FlushBlock();
  if (const int Err = fd_.Close(); Err != 0) {
    SetPendingIoError(Err);
    return false;
  }
  return Flushed;
}

// --- thread logs -------------------------------------------------------------

bool EnsureThreadLogFile(TTextLog* CallerLog) {
  TThreadLogContext& C = ThreadLogContext;
  // An error left pending before the creation stays pending for the check
  // below; the note on the creation tells only the creation's own result.
  int32_t Pending = IOResult();
  // Worker logs sit beside the main protocol log: with no main log named yet
  // there is no folder for them, and none is made in the current folder.
  std::string Base;
  if (SeparateThreadLogs && !C.IsMainThread && !C.ProtocolLogInUse && !C.ProtocolLogTried &&
      !(Base = ThreadLogBaseName()).empty()) {
    const int32_t N = ++ThreadLogCounter;
    const std::string Name = Base + ".thread" + std::to_string(N) + ".log";
    const bool Created =
        C.ProtocolLog.Rewrite(Name) && C.ProtocolLog.WriteLn("\xEF\xBB\xBF" "FTP Log for separate thread");
    if (!Created) C.ProtocolLog.Close();
    const int32_t Code = IOResult();
    C.ProtocolLogInUse = Created;
    if (CallerLog) CallerLog->WriteLn("IndyLogging to " + Name + ", IOresult=" + std::to_string(Code));
    C.ProtocolLogTried = true;
  }
  if (Pending == 0) Pending = IOResult();
  IOResult();
  if (CallerLog && Pending != 0) {
    CallerLog->WriteLn("IndyLogging? IOresult=" + std::to_string(Pending));
    IOResult();
    Pending = 0;
  }
  return C.ProtocolLogInUse && Pending == 0;
}

void CommitLogToDisk() {
  IOResult();
  TThreadLogContext& C = ThreadLogContext;
  C.LastCommitTick = GetTickCount64();
  // A log collected in memory has nothing on disk to commit.
  if (C.RunLog.IsBound()) return;
  const std::string Path = C.RunLog.Path();
  C.RunLog.Close();
  C.RunLogOpen = !Path.empty() && C.RunLog.Append(Path);
}

void DumpAnsiChars(const std::string& Caption, const std::string& Text) {
  if (!EnsureThreadLogFile()) return;
  TTextLog& Log = ThreadLogContext.ProtocolLog;
  Log.WriteLn(Caption + ": ANSI " + Text);
  const size_t P = Text.find(DumpMarker);  // 0-based; the character studied is at P + 3
  if (P == std::string::npos || Text.size() < P + 5) return;
  const unsigned char First = static_cast<unsigned char>(Text[P + 3]);
  const unsigned char Second = static_cast<unsigned char>(Text[P + 4]);
  std::string Line = "Ansi rep: " + std::string(1, static_cast<char>(First)) + " ord=" + std::to_string(First) +
                     " next AnsiChar: " + std::string(1, static_cast<char>(Second)) +
                     " ord=" + std::to_string(Second);
  if (First == 228) Line += "  ANSI (228)";
  if (First == 138) Line += "  MAC OEM";
  Log.WriteLn(Line);
}

void DumpWideChars(const std::string& Caption, const WideString& Text) {
  if (!EnsureThreadLogFile()) return;
  TTextLog& Log = ThreadLogContext.ProtocolLog;
  Log.WriteLn(Caption + ": WIDE " + WideToUtf8(Text));
  std::string Chars = "    ";
  for (const WideChar C : Text) Chars += " " + WideToUtf8(WideString(1, C)) + "(" + std::to_string(C) + ")";
  Log.WriteLn(Chars);
  const size_t P = Text.find(u"Nyn");
  if (P == WideString::npos || Text.size() < P + 5) return;
  const WideChar First = Text[P + 3];
  const WideChar Second = Text[P + 4];
  std::string Line = "Wide rep: " + WideToUtf8(WideString(1, First)) + " ord=" + std::to_string(First) +
                     " next char: " + WideToUtf8(WideString(1, Second)) + " ord=" + std::to_string(Second);
  if (First == 228) Line += "  Unicode (228)";
  Log.WriteLn(Line);
}

// --- the main protocol log ---------------------------------------------------

bool OpenMainProtocolLog(const std::string& LogFolder, const std::string& ProgramTitle,
                         const std::string& VersionText, const std::string& FileName) {
  std::string Folder = LogFolder;
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  if (!Folder.empty()) {
    std::error_code Ignored;
    std::filesystem::create_directories(FolderOfPath(Folder), Ignored);
    (void)MakeFolder(Folder, 0700);  // a failure shows when the log is created
  }
  TThreadLogContext& C = ThreadLogContext;
  const std::string Plain = JoinPath(LogFolder, FileName, "/");
  std::string Name = Plain;
  bool Created = C.ProtocolLog.Rewrite(Name);
  for (int I = 1; !Created && I <= 100; ++I) {
    Name = Plain + "-" + std::to_string(I);
    Created = C.ProtocolLog.Rewrite(Name);
  }
  if (Created) C.ProtocolLog.WriteLn("FTP Log for " + ProgramTitle + " v" + VersionText);
  IOResult();
  C.ProtocolLogInUse = Created;
  SeparateThreadLogs = Created;
  SetThreadLogBaseName(Name);
  return Created;
}

void CloseMainProtocolLog() {
  TThreadLogContext& C = ThreadLogContext;
  C.ProtocolLog.Close();
  IOResult();
  C.ProtocolLogInUse = false;
}

// --- process set-up ------------------------------------------------------------

std::string SystemLogFolder() { return GetUserLogFolder(); }

void ProcessLogStartUp(bool DiscardStandardOutput) {
  ThreadLogContext.IsMainThread = true;
  // The main-thread interface must name the same thread: without an
  // installed one, the default loop belongs to the thread that asks first.
  (void)MainThread();
  // A peer that goes away mid-write must give EPIPE, not end the process.
  struct sigaction Ignore {};
  Ignore.sa_handler = SIG_IGN;
  sigemptyset(&Ignore.sa_mask);
  ::sigaction(SIGPIPE, &Ignore, nullptr);
  if (DiscardStandardOutput) {
    std::fflush(stdout);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
      // stdout is closed now; nothing written to it can reach anybody.
    }
  }
  (void)MakeFolderPath(SystemLogFolder());
  CheckPoint("NxGlobal.ini");
  CheckPoint("NxGlobal ini done");
}

void ProcessLogShutDown() {
  TThreadLogContext& C = ThreadLogContext;
  if (C.ProtocolLogInUse) C.ProtocolLog.Close();
  IOResult();
  C.ProtocolLogInUse = false;
  SetThreadLogBaseName("");
}
