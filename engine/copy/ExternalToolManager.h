// TExternalToolManager: the external copying tool a profile names
// (ExternalCopyingTool) or one of the two built-in rsync tools: its
// definition from the settings, its command templates split into words
// once and filled word by word (a file name never splits or joins words),
// the time-out of a batch, the reading of the tool's output (prompts and
// their replies, listing lines, error numbers) and one run of the tool
// through RunToolProcess, never through a shell.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/WideString.h"

class tSyncProfileRun;
class TSshMaster;
class TEarlyCopy;
struct TFileListEntry;
struct TToolProcessResult;

// One file handed to the tool.
struct TToolFile {
  std::string Source;    // the source path (UTF-8; a URL for a remote side)
  std::string DestPath;  // the full target path
  int64_t SourceSize = 0;  // 0 or less: not known yet
  bool Done = false;
  int64_t DestSizeBefore = -1;     // the target's size before the tool ran
  TFileListEntry* Entry = nullptr;  // the compared item; not owned
  // The built-in rsync's batch roots of the file (BatchRoots), worked out
  // once when it is queued; RootsKnown false: not worked out yet.
  bool RootsKnown = false;
  std::string RootFrom{}, RootTo{}, RootName{};
};

// One entry of an rsync "--list-only" listing.
struct TRsyncListEntry {
  std::string Name;  // relative to the listed folder, escapes decoded
  int64_t Size = 0;
  int64_t ModTime = 0;  // seconds since 1970, UTC
  bool Folder = false;
};

// rsync writes a byte it will not print as "\#" and three octal digits;
// everything else stays.
std::string DecodeRsyncName(const std::string& Name);
// Parses one line of an rsync listing taken with TZ=UTC0 (mode, size with
// or without digit groups, "YYYY/MM/DD hh:mm:ss", name). False for a line
// that is not an entry; Unsafe is set for a name with a ".." step or a NUL,
// which a caller must not use.
bool ParseRsyncListLine(const std::string& Line, TRsyncListEntry& Entry, bool& Unsafe);
// The command rsync runs for a daemon connection (RSYNC_CONNECT_PROG) to
// Host and Port through Relay: rsync replaces "%H" and "%%" in it and hands
// it to the shell, so each word is quoted for the shell and each "%" doubled.
std::string RsyncConnectCommand(const std::string& Relay, const std::string& Host, const std::string& Port);

// Used by the thread that runs its owner's jobs.
class TExternalToolManager {
 public:
  static constexpr const char* kRsyncSsh = "rsync_ssh_internal";
  static constexpr const char* kRsyncDirect = "rsync_direct_internal";

  // Loads the definition of AToolName: the built-in rsync tools build
  // theirs (without a password: the rsync back-end rebuilds it), another
  // name is read from the settings, an empty name gives no commands.
  TExternalToolManager(const WideString& AToolName, tSyncProfileRun* AProfile, int32_t AToolValue);
  WideString ToolName;
  tSyncProfileRun* Profile = nullptr;  // not owned
  int32_t ToolValue = 0;
  // The tool took the current file; cleared for every new file.
  bool FileHandled = false;

  // Runs what is still queued, without a thread.
  virtual ~TExternalToolManager();

  // ---- What the copy engine asks of the tool.

  // The tool takes a file of Size in this direction (Upload: left to right):
  // Size reaches MinFileSize and the direction has a command line.
  virtual bool ToolApplies(bool Upload, int64_t Size) { return DefinitionApplies(Upload, Size); }
  // Queues one copy and runs the queue when it is full, when the target
  // folder changes for a direction that cannot mix folders, or with RunNow.
  // The result of the last batch run (0: success or only queued; 13: the
  // copy could not be verified). Source changes when a temporary source is
  // renamed to the target's name. OthersFailed: a file queued earlier failed
  // in this batch (its counters were taken back).
  int64_t CopyFiles(std::string& Source, const std::string& Dest, bool LeftToRight, bool RunNow,
                    bool SourceIsTemporary, int64_t Size, TFileListEntry* Entry, bool& OthersFailed);
  // Waits while another thread runs a batch, then runs both queues; the
  // result of the last batch (0 when none ran).
  int64_t WaitAndFlush();
  int64_t FlushPending() { return WaitAndFlush(); }
  // Runs a queue: sizes, a time-out from them, up to Attempts runs each
  // followed by VerifyBatch, then the judging and the undoing of failed
  // copies. CallerIsLast: the queue's last file is the caller's own.
  int64_t RunBatch(std::vector<TToolFile>& Queue, bool LeftToRight, bool CallerIsLast, bool& OthersFailed);
  // Checks the targets of the files not Done (size, or existence, by
  // VerifyMode); a target with a wrong size is deleted.
  bool VerifyBatch(std::vector<TToolFile>& Queue, bool LeftToRight);
  // Size of a file on either side: a local path is asked of the file
  // system, a remote path of SizeOfRemote, else of the built-in rsync's
  // listing. -1 when missing or unknown.
  int64_t FileSizeOf(const std::string& Path);
  std::function<int64_t(const std::string& Path)> SizeOfRemote;
  // The tool has been run at least once (set by the copier's thread).
  std::atomic<bool> ToolStarted{false};
  // The tool definition asks for one more copy pass after a failed batch.
  bool RepeatAfterFailure = false;
  std::vector<TToolFile> PendingL2R, PendingR2L;
  std::vector<std::string> TempSources;
  // Downloads to rename after the batch: the name the tool writes, the
  // wanted target.
  std::vector<std::pair<std::string, std::string>> PendingRenames;
  int32_t FailedTransfers = 0;
  std::atomic<bool> Busy{false};
  // Pause between verification checks.
  int32_t VerifyPauseMs = 1000;
  // The time-out of the last batch, in seconds.
  int64_t LastBatchTimeout = 0;

  // ---- The definition

  // Reads the 23 fields of the tool's value in "ExternalCopyingTools"
  // (separated by the byte 0xDF; missing fields take their defaults).
  bool LoadToolDefinition(const std::string& Name);
  // The built-in rsync definition: over ssh (UseSsh) or to a daemon, whose
  // password reaches rsync only as RSYNC_PASSWORD in its environment.
  void MakeRsyncCommandLine(bool UseSsh, const std::string& Password);
  // Whether the tool takes a file of Size in this direction by its
  // definition (MinFileSize and a command line for the direction).
  bool DefinitionApplies(bool LeftToRight, int64_t Size) const;

  // The definition is one of the built-in rsync tools.
  bool IsBuiltInRsync() const { return builtIn_; }
  // Whether a copy from Source runs the upload template (CmdLineL2R): by
  // the copy's direction for a tool of the user's; for the built-in rsync,
  // whenever Source is local (the rsync side may be either side).
  bool IsUpload(const std::string& Source, bool LeftToRight) const;
  std::string CmdLineL2R, CmdLineR2L, CmdLineList, CmdLineDelete, CmdLineMakeFolder;
  std::vector<std::string> VarDesc = std::vector<std::string>(6);
  int64_t MinFileSize = 0;
  int64_t FilesPerInvoke = 1;
  int64_t Attempts = 1;
  bool Fallback = false;
  bool ShowWindow = false;
  std::string PathAddition;
  std::vector<std::string> EnvVars;
  std::vector<std::string> Prompts, Replies;
  bool L2RSubfolderCapable = false, R2LSubfolderCapable = false;
  int64_t SecondsPer100MB = 0, SecondsPerFile = 0;
  int32_t MaxFailures = 0;
  int32_t VerifyMode = 0;  // 0 existence and size, 1 existence, 2 none
  bool L2RNamesTarget = false;
  bool DirectMode = false;
  std::string RsyncPath;  // the built-in tools' program
  std::string KnownHostsFile, PrivateKeyFile;
  // 0: the port of the remote path's URL, else the protocol's own (ssh's
  // 22, the daemon's 873).
  int32_t Port = 0;
  // The profile's values $var1 .. $var6 (user name and server first) and
  // base folders; taken from the profile when there is one.
  std::vector<std::string> Vars = std::vector<std::string>(6);
  std::string LeftBase, RightBase;

  // ---- Command lines

  // Text split into words at blanks; double or single quotes group and are
  // removed. Done once per template, before any placeholder is filled.
  static std::vector<std::string> SplitWords(const std::string& Text);
  // Text quoted with Quote (' or ") as one word for SplitWords and for
  // rsync's split of its remote shell's line, whatever it holds.
  static std::string QuoteWord(const std::string& Text, char Quote);
  // The argument vector of the template for the direction (or the listing
  // or deletion template) with its placeholders filled for Files (only the
  // files not Done for the list placeholders). A list placeholder gives
  // one word per file, each after the word in its parentheses when given
  // ("$fromfilename(--include)"); a placeholder inside a word is replaced
  // within that word. The built-in rsync's copy templates name the batch's
  // root folders ($fromrootfolder, $torootfolder) and a list file of the
  // files below the source root ($filelist), written here and removed by
  // RunTool.
  std::vector<std::string> ExpandPlaceholders(const std::vector<TToolFile>& Files, bool LeftToRight,
                                              bool IsListing, bool IsDelete, bool IsMakeFolder = false) const;
  // 30 s, plus SecondsPerFile and Size / 100 MiB x SecondsPer100MB per file.
  int64_t BatchTimeoutSeconds(const std::vector<int64_t>& Sizes) const;
  // "NAME=value" for the tool's environment: the definition's variables,
  // PATH with PathAddition joined by ":", and RSYNC_PASSWORD.
  std::vector<std::string> ToolEnvironment() const;

  // ---- Running and output

  // One piece of the tool's output; the text to type to it (a prompt's
  // reply with CR LF), else "".
  std::string HandleToolOutput(const std::string& Text);
  // Do for each line of Text (CR, LF or CR LF ends one).
  static void ForEachLine(const std::string& Text, const std::function<void(const std::string&)>& Do);
  // A line of rsync's own: it starts with "rsync: ", "rsync error: " or
  // "@ERROR" (a daemon's refusal). A listing line never does.
  static bool IsRsyncMessage(const std::string& Line);
  // Word is a listing line's mode field ("drwxr-xr-x").
  static bool IsModeField(const std::string& Word);
  // Line is rsync's "change_dir ... failed: No such file or directory" for
  // Folder (the listed path, or the part of it below a daemon's module).
  static bool IsMissingFolderMessage(const std::string& Line, const std::string& Folder);
  // Runs Argv with the time-out; the result: the exit status, 1 when the
  // tool did not start, ended by a signal with status 0 or timed out, or
  // the error number read from its output.
  int64_t RunTool(const std::vector<std::string>& Argv, int64_t TimeoutSeconds);
  // Argv started so that it receives SIGTERM when the thread that started
  // it ends (this process killed outright included); unchanged where that
  // cannot be had.
  static void EndWithStarter(std::vector<std::string>& Argv);
  // The result of a run of Argv that has ended, as RunTool answers.
  int64_t ToolResult(const TToolProcessResult& R, const std::vector<std::string>& Argv, int64_t TimeoutSeconds);
  // RunTool for a batch: through the run's early copy when it was started
  // with this same command line (its list file's names go to it), else a
  // run of its own.
  int64_t RunBatchTool(const std::vector<std::string>& Argv, int64_t TimeoutSeconds);

  // The entries of the last listing (ListingLines parsed; unsafe names are
  // left out with a log line). False when a line could not be read.
  bool ParseListing(std::vector<TRsyncListEntry>& Entries) const;
  // Lists Folder (a remote path) with the listing template: the lines in
  // ListingLines, FolderNotFound when the tool said it is missing. Up to
  // Tries runs (0: the tool's Attempts), each ended as ListingIdleMs says;
  // the result of the last. OneLevel: the folder's own entries only (the
  // built-in rsync's listing without recursion; other tools list as their
  // template says).
  int64_t List(const std::string& Folder, bool OneLevel = false, int64_t Tries = 0);
  // Deletes the remote file Path with the deletion template (one run of at
  // least 30 seconds).
  int64_t DeleteRemoteFile(const std::string& Path);
  // Makes the remote folder Path with its missing parents (an empty local
  // folder sent there with --mkpath; built-in rsync only). The tool's result,
  // 0 when done.
  int64_t MakeRemoteFolder(const std::string& Path);

  // The built-in rsync's copy over ssh between the profile's two base
  // folders, for a run that copies one way only, started before the run has listed and
  // compared: the program, its connection and its log-on are under way
  // while the plan is made. It waits for its list of names, which comes
  // through a pipe only with the first batch of that direction whose
  // command line it has (nothing is copied before); a run whose first batch
  // differs, or that copies nothing, stops it, and one that ended before a
  // batch took it leaves the batch to a run of its own. One per run; false
  // when none was started.
  bool StartEarlyCopy();
  // Stops the early copy of Run if no batch took it.
  static void DropEarlyCopy(const void* Run);

  // Tool runs that may have changed a remote side (copies and deletions),
  // counted across the process: a listing taken while the count stood
  // lower may be out of date.
  static uint64_t RemoteChanges() { return remoteChanges_.load(); }
  // The built-in rsync's waits on the server, set by the rsync side from the
  // profile's time-out: rsync's --timeout (idle), its --contimeout or ssh's
  // ConnectTimeout, in seconds (0: rsync's own). A listing ends once rsync
  // has neither written nor read anything for ListingIdleMs (0: no such
  // limit), or once the thread's deadline has passed (put off by what rsync
  // reads; without one, after an hour), with the run log's line that names
  // the wait.
  static std::atomic<int32_t> ServerWaitSeconds;
  static std::atomic<int64_t> ListingIdleMs;

  std::vector<std::string> ListingLines;
  bool ListingRequested = false, InFileList = false, FolderNotFound = false;
  int64_t ToolErrorCode = 0;
  std::string PendingLine;
  std::string ListedFolder;  // of the running listing, as the tool names it
  std::string StatusText;
  // The stop of a tool between SIGTERM and SIGKILL.
  int32_t KillGraceMs = 10000;

 private:
  static inline std::atomic<uint64_t> remoteChanges_{0};
  std::string password_;  // the daemon's: only in the child's environment
  bool builtIn_ = false;
  // While a batch is judged (RunBatch): the sizes of the files of each
  // remote folder asked about, from one listing, so that a batch costs one
  // listing before the tool runs (only when targets there are replaced) and
  // one after it, not one per file or per folder. Emptied whenever the
  // folders may have changed.
  bool cacheSizes_ = false;
  std::map<std::string, std::map<std::string, int64_t>> folderSizes_;
  // The built-in rsync's copies: the word that starts its line for each
  // file it has dealt with (random for each manager), the remote path of
  // each name of the last copy's list, and the lengths of the remote files
  // of the running batch that rsync named, kept only when it ended with
  // success. Those answer the batch's verification.
  std::string reportTag_;
  mutable std::map<std::string, std::string> batchNames_;
  std::map<std::string, int64_t> reportedSizes_;
  int64_t CachedRemoteSize(const std::string& Path);
  // The cache above for the folders of the remote files Paths at once, from
  // one recursive listing of the folder they all lie in, when they lie in
  // more than one folder not cached yet (one folder is listed on its own
  // when first asked).
  void CacheSizesOf(const std::vector<std::string>& Paths);
  // The built-in rsync's two root folders for F (in the form the paths
  // take on rsync's command line): the profile's base folders of the copy's
  // sides where F's source and target lie at the same place below them,
  // else F's own two folders; Name is F's source below the source root.
  // Files of one batch share their roots.
  void BatchRoots(const TToolFile& F, bool LeftToRight, std::string& From, std::string& To, std::string& Name) const;
  // A base folder in the form of BatchRoots's paths, ending with "/" (""
  // for none); worked out again only when the base folder changed.
  const std::string& BaseRoot(const std::string& Base) const;
  mutable std::string baseKey_[2], baseRoot_[2];
  mutable bool baseKnown_[2] = {false, false};
  // BatchRoots of F, taken from F when they were worked out when it was
  // queued.
  void RootsOf(const TToolFile& F, bool LeftToRight, std::string& From, std::string& To, std::string& Name) const;
  // The list file of the last copy command line (a private temporary
  // file), removed once the tool ran.
  mutable std::string listFile_;
  // For the built-in rsync to a daemon: the command rsync runs for its
  // connection (our relay, which acknowledges at once), set by
  // ExpandPlaceholders for the host and port of the command it made.
  mutable std::string connectProgram_;
  void RemoveListFile() const;
  // Takes a copy that did not verify back out of the run's counters, the
  // compared item and the file-list database.
  void UndoCopy(TFileListEntry& Entry, bool LeftToRight);  // the built-in rsync definition (names as filter patterns, $port)
  // rsync over ssh: the words of ssh's options (those of its remote shell
  // line), and the run's shared connection for Argv (the master's ssh
  // command line without its own options); the managers of a run that
  // reach one server with the same options share one, which ends when the
  // last of them goes. Null without a private folder for its socket.
  std::vector<std::string> sshOptions_;
  mutable std::shared_ptr<TSshMaster> sshMaster_;
  mutable std::vector<std::string> sshMasterArgv_;
  static std::shared_ptr<TSshMaster> SharedSshMaster(const void* Run, const std::vector<std::string>& Argv);
  // A new private folder (mode 0700) in the temporary folder, else in
  // /tmp, whose paths fit a socket address; "" when none can be made.
  static std::string NewPrivateFolder();
  // The socket path as ssh's ControlPath option.
  static std::string SshControlPath(const TSshMaster& Master);
  // Starts the master when not yet started and waits for it (while
  // KeepWaiting allows): true when its socket is there.
  static bool SshMasterReady(TSshMaster& Master, const std::function<bool()>& KeepWaiting);
  // Waits for the master before its rsync starts.
  friend class TEarlyCopy;
};
