// The logging unit: text logs, every thread's logging state (protocol log, run
// log, main-thread flag), separate thread logs named after the main protocol
// log, the checkpoint trace under "/tmp", and the process's log set-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/PosixFile.h"
#include "platform/WideString.h"

// ---------------------------------------------------------------------------
// Text logs

// The thread's pending I/O error: the Windows-style code of the latest failed
// TTextLog operation on this thread (0 when none). Reading clears it.
int32_t IOResult();

class TTextLog;

// Receives what a bound TTextLog writes, in place of a file (the in-memory
// collector of the file layer binds a thread's run log this way). Calls come
// on the thread that writes the log.
class ITextLogSink {
 public:
  virtual ~ITextLogSink() = default;
  // One Write (or WriteLn, its line feed included), exactly as written.
  virtual void TextWritten(std::string_view Piece) = 0;
  // Log no longer routes to this sink (closed, bound elsewhere, moved from,
  // or destroyed); the sink must forget it.
  virtual void TextReleased(TTextLog& Log) = 0;
};

// A text file written line by line (lines end with a line feed), standing in
// for a text-file variable. Failures are not thrown: the operation returns
// false and leaves its code pending for IOResult(). Move-only; the destructor
// closes the file. Belongs to one thread at a time.
//
// A log bound to a sink (BindSink) writes nothing to disk: it stays closed
// until Rewrite or Append opens it (the path is then ignored), every Write
// and WriteLn becomes one piece for the sink, and Close hands the log back
// (unbound and closed). Moving a bound log releases the binding.
class TTextLog {
 public:
  TTextLog() = default;
  TTextLog(TTextLog&& Other) noexcept;
  TTextLog& operator=(TTextLog&& Other) noexcept;
  TTextLog(const TTextLog&) = delete;
  TTextLog& operator=(const TTextLog&) = delete;
  ~TTextLog();

  // Creates Path (mode 0600 less the umask), or empties it when it exists.
  // Only a regular file is opened, never through a symbolic link (1921), and
  // only a file of the calling user with no second name is emptied (5), so a
  // name planted in a shared folder cannot get another file emptied; a FIFO
  // or device fails at once (50) instead of blocking. A log already open is
  // closed first.
  bool Rewrite(const std::string& Path);
  // Opens an existing regular Path for appending; never creates it (2 when
  // missing), never through a symbolic link, never a FIFO or device.
  bool Append(const std::string& Path);
  // Creates Path for appending only when it does not exist yet (O_EXCL), so
  // two writers never both take it for new; 183 when it exists.
  bool CreateNew(const std::string& Path);
  // Writes Text as it stands / followed by a line feed. 6 when not open.
  bool Write(std::string_view Text);
  bool WriteLn(std::string_view Text = {});
  // Closes the file; false when the close reported an error (the file is
  // closed anyway). Closing a log that is not open does nothing. A block
  // being gathered is written first.
  bool Close();

  // Gathering: between BeginBlock and the matching EndBlock (blocks nest;
  // the outermost one counts), what is written to the file goes into memory
  // and reaches the file in one write at EndBlock, at Close, and whenever
  // kBlockLimit bytes have gathered, so that a run writes the lines of
  // several files with one system call. A bound log hands every piece to
  // its sink at once as before. A write that fails at the end of a block
  // loses the block and leaves its code pending for IOResult().
  void BeginBlock() { ++blockDepth_; }
  bool EndBlock();
  // Writes what has gathered so far and goes on gathering; true when
  // nothing was waiting or it was written.
  bool FlushBlock();
  static constexpr size_t kBlockLimit = 64 * 1024;

  bool IsOpen() const { return fd_.IsOpen() || sinkOpen_; }
  // The path of the latest Rewrite or Append, also after Close (empty while
  // bound to a sink).
  const std::string& Path() const { return path_; }

  // Closes the log and binds it to Sink (closed until opened). A sink bound
  // before is released first.
  void BindSink(ITextLogSink* Sink);
  // Called by a sink that goes away while bound: the log stays open but
  // loses what is written to it. Another sink is left alone.
  void DetachSink(ITextLogSink* Sink);
  bool IsBound() const { return sink_ != nullptr || sinkOpen_; }

 private:
  // A bound log opens its sink instead of a file: true when bound.
  bool OpenBound();
  bool OpenForAppend(const std::string& Path, int CreateFlags);
  void ReleaseSink();
  PosixFd fd_;
  std::string path_;
  ITextLogSink* sink_ = nullptr;
  bool sinkOpen_ = false;  // bound and opened for writing
  int32_t blockDepth_ = 0;  // open BeginBlock calls
  std::string block_;       // what they gathered for fd_
};

// Gathers what the thread writes to Log while it lives (TTextLog::BeginBlock
// and EndBlock). The thread that owns Log makes it and lets it end before
// it waits for anything, so that no line sits in memory while the run waits.
class TTextLogBlock {
 public:
  explicit TTextLogBlock(TTextLog& Log) : log_(Log) { log_.BeginBlock(); }
  ~TTextLogBlock() { (void)log_.EndBlock(); }
  TTextLogBlock(const TTextLogBlock&) = delete;
  TTextLogBlock& operator=(const TTextLogBlock&) = delete;

 private:
  TTextLog& log_;
};

// ---------------------------------------------------------------------------
// Which of the two programs this process is. Both are built from one source;
// the few places where they differ ask this (the timer log's line letter,
// the protocol log's name, messages and questions, the counter of run
// numbers). Set once at start, before any other thread exists; Main until then.

enum class THostRole { Main, Scheduler };
THostRole HostRole();
void SetHostRole(THostRole Role);
inline bool IsSchedulerProgram() { return HostRole() == THostRole::Scheduler; }

// ---------------------------------------------------------------------------
// Every thread's logging state. Each field belongs to its thread; no lock.

struct TThreadLogContext {
  bool IsMainThread = false;      // only in the main (GUI) thread
  TTextLog ProtocolLog;           // main thread: the main protocol log; worker: its own
  bool ProtocolLogInUse = false;  // the protocol log is open and was opened without error
  bool ProtocolLogTried = false;  // this worker thread has tried once to create its log
  TTextLog RunLog;                // the log of the profile run this thread performs
  bool RunLogOpen = false;        // the run log is open
  int64_t LastCommitTick = 0;     // GetTickCount64 at the latest CommitLogToDisk
};

// The calling thread's state (all fields false, empty or 0 at thread start).
// A thread's protocol and run logs are closed when the thread ends.
extern thread_local TThreadLogContext ThreadLogContext;

inline TTextLog& RunLog() { return ThreadLogContext.RunLog; }
inline bool& RunLogOpen() { return ThreadLogContext.RunLogOpen; }
// Writes Text to the calling thread's run log when it is open; a failed write
// is not reported and the next line is tried again (see WriteRunLogLine for
// the form that closes the log after a failed write).
inline void RunLogWriteLn(const std::string& Text) {
  if (RunLogOpen()) (void)RunLog().WriteLn(Text);
}
// True only in the thread that ProcessLogStartUp marked as the main thread.
inline bool IsMainThread() { return ThreadLogContext.IsMainThread; }

// Process-wide. Written by the main thread before worker threads read them.
// Worker threads open their own protocol logs when set.
extern std::atomic<bool> SeparateThreadLogs;
// Path of the main protocol log; worker logs are named after it. Empty while
// no main protocol log was opened. Guarded, so any thread may read it.
std::string ThreadLogBaseName();
void SetThreadLogBaseName(const std::string& Name);
// Thread log files created so far in this process.
extern std::atomic<int32_t> ThreadLogCounter;

// Makes sure a worker thread has its own protocol log when separate thread
// logs are on (created once per thread as ThreadLogBaseName + ".thread" + n +
// ".log", starting with a UTF-8 byte order mark and "FTP Log for separate
// thread"; a failed creation is not retried; while no main protocol log is
// named, nothing is created), and tells whether the calling thread may write
// a block of lines to its protocol log: true when the log is in use and no
// I/O error was pending. Clears the pending I/O error. Notes go to CallerLog
// when given ("IndyLogging to <file>, IOresult=<code>" with the creation's
// own result, "IndyLogging? IOresult=<code>" for an error pending before the
// call). Never throws.
bool EnsureThreadLogFile(TTextLog* CallerLog = nullptr);

// Closes the calling thread's run log and opens it again for appending, so
// that everything written is on disk; RunLogOpen tells whether that worked (a
// removed file is not created again). Records the commit tick. A run log
// bound to a sink is left as it is. Never throws.
void CommitLogToDisk();

// Diagnostic dumps to the calling thread's protocol log (only when
// EnsureThreadLogFile() is true) of the character that follows the marker
// "Nyn" in Text.
void DumpAnsiChars(const std::string& Caption, const std::string& Text);
void DumpWideChars(const std::string& Caption, const WideString& Text);

// ---------------------------------------------------------------------------
// The main window's share: the program-wide reference to the main window
// (null before it exists) and its closing flag, set after the shutdown
// profiles have run, just before it closes. The window sets both.

class TFSyncMain;
extern std::atomic<TFSyncMain*> FSyncMain;
extern std::atomic<bool> FSyncMainClosing;

// Main thread only. Creates LogFolder when needed (mode 0700: protocol logs
// show servers, paths and listings), then the main protocol log
// LogFolder + "/" + FileName (truncated; when that fails FileName + "-1" up
// to "-100"), writes "FTP Log for " + ProgramTitle + " v" + VersionText, and sets
// ProtocolLogInUse and SeparateThreadLogs to whether it worked and
// ThreadLogBaseName to the last name tried. Failures are not reported.
bool OpenMainProtocolLog(const std::string& LogFolder, const std::string& ProgramTitle,
                         const std::string& VersionText, const std::string& FileName = "ftplog.txt");
// Closes the main protocol log and clears ProtocolLogInUse.
void CloseMainProtocolLog();

// ---------------------------------------------------------------------------
// Process log set-up

// The program's log folder (GetUserLogFolder: $XDG_STATE_HOME/
// CorvelleSynchronizer/Logs), created with its parents at start-up.
std::string SystemLogFolder();

// Call first thing in main(), on the main thread: marks it as the main thread,
// ignores the broken-pipe signal from then on, sends the main thread's
// standard output to /dev/null (unless DiscardStandardOutput is false), and
// creates SystemLogFolder. Writes the checkpoint lines of the logging unit's
// start. Ignores every error.
void ProcessLogStartUp(bool DiscardStandardOutput = true);
// At program end, on the main thread: closes the main protocol log when in use
// and clears ThreadLogBaseName. Ignores every error.
void ProcessLogShutDown();

// ---------------------------------------------------------------------------
// Checkpoint trace: time-stamped lines in a per-thread file
// "/tmp/NxCP-<program>-<thread id><random>.log", with the process's largest
// resident size logged when it grows. Never throws, never reports.

// The checkpoint switch: a build option (CORVELLE_CHECKPOINTS), off in the
// shipped programs; nothing turns it on at run time except tests.
extern std::atomic<bool> CheckPointSwitch;
// The folder of the checkpoint files, "/tmp" unless set otherwise (tests).
// Any thread may call these; a thread's file stays where it was made.
std::string CheckPointFolder();
void SetCheckPointFolder(const std::string& Folder);

// One line with Text when the switch is on; otherwise nothing at all.
void CheckPoint(const std::string& Text);
// The same for a wide text, converted to UTF-8 only when the switch is on.
void CheckPointW(const WideString& Text);
// Writes the line regardless of the switch (for a caller that tested it).
void WriteCheckPointLine(const std::string& Text);
// The calling thread's checkpoint file, empty before its first line.
std::string CheckPointFileName();
// Called now and then by the trace: when the resident size exceeds every
// earlier sample, records it and writes the checkpoint line
// "PROCESS SIZE NOW: " + bytes + " after " + Text. Silent when the size
// cannot be read.
void LogProcessSizeIfGrown(const std::string& Text);
