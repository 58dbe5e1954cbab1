// The remote folder traverser tNxFTPFolderTraverse: a tNxFolderTraverse
// over one back-end (TdmSyncFTP_Base) made by the factory from the side's
// protocol kind, with its capability answers, the name encoding
// (SyncFTPTraverser_names.cpp), and the connect, navigation and listing
// enumeration (SyncFTPTraverser_listing.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/prepare/SyncRemoteTransfer.h"
#include "engine/prepare/SyncWebSiteSide.h"
#include "engine/profile/SyncProfileBaseClass_types.h"
#include "filesystem/NxFolderTraverse.h"
#include "platform/WideString.h"
#include "remote/backends/SyncFTP_BaseDM.h"

class tSyncProfileRun;
class TFileCopyClass;

// Program-wide remote settings: the time-out of remote operations in
// seconds (60) and the retry limit of remote retry loops (2). Any thread
// reads them.
extern std::atomic<int32_t> FTPTimeout;
extern std::atomic<int32_t> FTPRetries;
// Whether connect failures are written to the run log (on; the preparation
// turns it off while it polls for a remote listing file).
extern std::atomic<bool> RemoteErrorLogging;

// Makes the back-end of one protocol kind (kinds 3 to 14 but 7; the FTP
// kinds are built in). Profile may be absent.
using TBackEndFactory = std::function<std::unique_ptr<TdmSyncFTP_Base>(int32_t Kind, tSyncProfileRun* Profile)>;
// Registers Factory for Kind (an empty Factory removes it). Call at start-up,
// before traversers are made; the table has a lock of its own.
void RegisterBackEnd(int32_t Kind, TBackEndFactory Factory);

// Registers the back-ends of the SSH kinds (SyncFTP_SSHKinds.cpp); called
// by InstallRemoteSides.
void RegisterSSHBackEnds();

// Makes and connects remote sides for the preparation (SetRemoteSideMaker).
// Call once at start-up; calling it again does no harm.
void InstallRemoteSides();

// What the programs give the remote connect: whether the global online
// account is in use with its user name and password, and the credentials
// dialog (main thread only: URL, the unattended mode flag; true with User
// and Password on OK). Set at start-up, before runs start.
struct TRemoteConnectHooks {
  std::function<bool(WideString& User, WideString& Password)> GlobalAccount;
  std::function<bool(const WideString& URL, bool Mode, WideString& User, WideString& Password)> CredentialsDialog;
};
void SetRemoteConnectHooks(TRemoteConnectHooks Hooks);
TRemoteConnectHooks RemoteConnectHooks();

// Whether retrying cannot cure an error of this text (the plain text rule,
// for texts without exception or path); NotFoundTolerance skips the
// "not found" words for the SSH kinds (3, 11, 12).
bool IsFatalFTPError(const std::string& Text, int32_t ProtocolKind = 0, bool NotFoundTolerance = false);
bool IsAccessDeniedError(const std::string& Text);
// The nearest multiple of 15 minutes, halves away from zero.
int32_t NearestQuarterHour(double Minutes);
// Set on a thread while its time-zone detection runs.
extern thread_local bool InTimezoneCheck;

class tNxFTPFolderTraverse;

// A label that a caller hands to a traverser for its status texts (the
// windowed programs implement it; only the main thread calls it).
class TNxStatusLabel {
 public:
  virtual ~TNxStatusLabel() = default;
  virtual void SetCaptionW(const WideString& Text) = 0;
  virtual void Repaint() = 0;
};
// Makes sure the folder Path (with PathIsFile: the folder of the file Path)
// exists on the side of Traverser, creating each missing level; Created
// grows by the number made. "" and "/" answer true at once, as does the path
// the profile confirmed last. An absent Traverser raises Exception
// "FTPTraverser not assigned". False when a level cannot be made, unless
// RaiseErrors; the recovery after a failure (cancel, connection check, the
// second attempt) raises.
bool FTPMakeSure(tNxFTPFolderTraverse* Traverser, const WideString& Path, int32_t& Created, bool PathIsFile,
                 bool RaiseErrors);
// Renames OldPath to NewPath (a plain name: in the same folder; a path: moved
// there). Value1 and Value2 go to the back-end unchanged. Never raises:
// false with the reason in the traverser's LastErrorText.
bool FTPRename(tNxFTPFolderTraverse* Traverser, const WideString& OldPath, const WideString& NewPath,
               int32_t Value1 = 0, int32_t Value2 = 0);

// Where a run's connections to one remote side know that no working file
// of an earlier upload lies: the folders made in this run, and the folders
// listed whole, with the working files ("*.incomplete") those listings
// held. The run's connection and its copiers' spare connections share one;
// any thread (guarded inside). Folders are absolute server paths in the
// program's form, working files server names.
class TSideFindings {
 public:
  void FolderMade(const WideString& Folder);
  // Folder was listed whole; Listed holds the server names of its entries.
  void FolderListed(const WideString& Folder, const std::vector<std::string>& Listed);
  // Whether the working file Name cannot lie in Folder: the folder was made
  // in this run, or listed whole without it (names compared ignoring case,
  // as a server may).
  bool Excludes(const WideString& Folder, const std::string& Name) const;

 private:
  mutable std::mutex Lock;
  std::set<WideString> Made;
  std::map<WideString, std::set<std::string>> Working;
};

// The remote traverser. Used by one thread at a time (the traversal thread,
// then the run's thread and its copiers, one after another); no lock.
// Whether E is a failure another attempt can mend (by its kind: no
// connection came about, it was lost, no answer in time, the server said
// "not now"), or any failure once the phase's deadline has passed; never a
// refusal, a missing setting or credentials that may not be asked for.
bool IsServerWaitFailure(const std::exception& E);
// The run log's line when the waits on Server end: how long they took, in
// how many attempts, and why the last one failed.
std::string ServerWaitText(const std::string& Server, std::chrono::steady_clock::duration Took, int32_t Attempts,
                           const std::string& Why);

class tNxFTPFolderTraverse : public tNxFolderTraverse, public TRemoteTransferSide, public TWebSiteSide {
 public:
  // Binds Profile (may be absent) and makes the back-end of Kind. A kind
  // without a back-end raises ENxFTPError "No back-end for protocol kind "
  // + Kind.
  tNxFTPFolderTraverse(int32_t Kind, tSyncProfileRun* Profile);
  ~tNxFTPFolderTraverse() override;

  // The back-end factory: kind 7 becomes 4; kinds below 0, above 14 and 0,
  // 1, 2 get the FTP back-end; the others the registered factory. Kind 8
  // (Google Docs) also switches on the profile's automatic resume and
  // Google Docs destination flag and raises this traverser's retry limit to
  // at least 10. A previous back-end is replaced.
  void CreateBackEnd(int32_t Kind);

  // ---- The traverser interface ----

  // Makes the folder of Path (a path of the side or a URL) the server's
  // current folder, with two tries. 0; 3 missing, 5 denied, 55 connection
  // gone, with LastError and LastErrorText set. Raises only when the server's
  // certificate was refused ("verify server").
  int32_t ChDir(const WideString& Path) override;
  // Whether the folder exists (a folder change); Flag empties the profile's
  // cached server data first. Tries the VMS form once for "DISK:[...]" paths.
  bool FolderExists(const WideString& Path, bool Flag) override;
  // Through the file-size query: true when Path is an entry of size 0 or
  // more (a folder too with AlsoFolders). Never raises.
  bool FileExists(const WideString& Path, bool AlsoFolders, int32_t Attempts) override;
  // Size of Path; -1 when it cannot be found (also on any failure), -2 for a
  // folder. Records the entry's time and size for GetStorageInfo.
  int64_t GetFileSize(const WideString& Path, bool Flag, int32_t Attempts) override;
  // Lists the folder of Path ("folder/*", or "folder/name" to look one entry
  // up) with retries and reconnects, or serves it from the recursive listing
  // at hand. Flag1 keeps the configured listing mode, Flag2 takes the folder
  // as a server path, Flag3 forbids serving it from a recursive listing;
  // Value is the attempts allowed (1: no waiting retries; 0: 2), Number this
  // attempt (1 first). Codes: 0; 2 empty folder; 3 missing; 5 denied; 18 no
  // entry matches a name; 55 not connected; 59 other failures (text in
  // LastErrorText). A folder that cannot be read is never empty.
  int32_t FindFirst(const WideString& Path, uint32_t AttrMask, PDirType& Entry, bool Flag1 = false, bool Flag2 = false,
                    bool Flag3 = false, int32_t Value = 0, int32_t Number = 0) override;
  int32_t FindNext(PDirType& Entry) override;
  void FindClose(PDirType& Entry) override;
  // The back-end's HookWithName / HookWithValues; true.
  bool NotifyBackEnd(const std::string& Text, bool Flag1, bool Flag2) override;
  bool NotifyBackEndValues(int32_t Value1, int32_t Value2, int32_t Value3) override;
  int32_t DisposeSearchData(TSearchRecW* Handle) override { return -1; }
  // GetLastEntryInfo: the time and size of the entry last queried by
  // GetFileSize; true when the upper 32 bits of the time are not zero.
  bool GetStorageInfo(int64_t& Time, int64_t& Size) override;
  // False without back-end. With the settings' timestamp mode above 0 any
  // answer but cstNotAtAll; else strict cstProbably, not strict cstMight.
  bool CanSetTimestamp(bool Strict) override;
  bool HasOptionalFeature1() override;  // resume
  bool HasOptionalFeature2() override;  // move
  bool SupportsRename() override;
  bool SupportsFolders() override;
  WideChar PathDelimiter() override { return u'/'; }
  // IsHTTPProtocol: kind 7, which the factory never keeps: false.
  bool IsSpecialProtocol() override { return ProtocolKind == 7; }
  // Inverts the settings' passive flag when the back-end switched; true then.
  bool SwitchToAlternateMode() override;
  bool SupportsRemoteMD5() override;
  // The back-end's digest of Path; its failures pass on.
  TMD5 GetRemoteMD5(const WideString& Path) override;
  // FTPMakeSure(this, Path, Created, PathIsFile, RaiseErrors).
  bool MakeSureFolderExists(const WideString& Path, int32_t Created, bool PathIsFile, bool RaiseErrors) override;
  // Rename and Move: with a back-end that renames, FTPRename: rrOK, else
  // rrOtherError (3); without one 3 and nothing is sent. NewName is a plain
  // name (same folder) or a path (moved there).
  tRenameResult Rename(const WideString& OldPath, const WideString& NewName) override;
  tRenameResult Move(const WideString& OldPath, const WideString& NewPath) override;
  // A copy on the server through the back-end (S3, Azure, the document
  // service): rrOK once NewPath holds OldPath's content; rrDestExists
  // with nothing sent when NewPath exists; rrOtherError when the back-end
  // has no copy or the server refused it (LastErrorText says why).
  tRenameResult CopyWithin(const WideString& OldPath, const WideString& NewPath) override;
  bool SupportsCopyWithin() override;
  // Through the back-end (GetItemMode, SetItemModeAndTime); the time is
  // shifted by the settings' time-zone offset as an upload's is.
  bool ReadItemMode(const WideString& Path, uint32_t& Mode) override;
  bool KeepsItemModes() override { return BackEnd && BackEnd->KeepsModes(); }
  bool SetItemModeAndTime(const WideString& Path, uint32_t Mode, int64_t ModificationTime) override;
  // Deletes the file Path. True when it is gone afterwards (a file that was
  // not there counts); Deleted only when this call removed it. An empty name
  // answers false. On failure LastConnectError and LastErrorText hold why;
  // only a failed connection check raises.
  bool Delete(const WideString& Path, bool& Deleted) override;
  // Removes the empty folder Path (a path of the side or a URL) through its
  // parent; "" on success, else the server's reason. Never raises.
  std::string RemoveFolder(const WideString& Path);

  // ---- Connecting (SyncFTPTraverser_connect.cpp) ----

  // Connects to the server of URL with its credentials (from the URL, the
  // global account, the profile's remembered ones, or a prompt), extra
  // servers and the server base path, then the time-zone step. True when
  // connected; false with LastConnectError set. Raises
  // NxFTPPasswordMissingException when credentials are missing and MayPrompt
  // is false, ENxFTPNotConnected "Replacement Server Processing Error" for a
  // missing extra server without rotation, and the prompt's refusal.
  bool Connect(const WideString& URL, bool Unattended, TFTPSettings& Settings, WideString* UserOut,
               WideString* PasswordOut, bool ExclusiveAccess, bool Interactive, bool IncludeSubfolders,
               bool ReturnPassword, bool StayInLoginFolder, bool MayPrompt, bool TryExtraServers,
               bool AllowTimezoneWork);
  // The back-end's FTPDisconnect; every exception swallowed.
  void Disconnect() override;
  // Disconnects and recovers the connection once; raises ENxFTPCanceled on a
  // cancel and the recovery's failure.
  void Reconnect();
  // Reconnect until it works, at most RetryLimit() + 1 tries, waiting
  // min(n, 20) x 250 ms before try n + 1; a fatal text ends it at once.
  // Raises the last failure.
  void ReconnectWithRetries();
  // Probes the connection (the current folder) and reconnects once; raises
  // on failure.
  void CheckConnection();
  // CheckConnection with retries (none while the time-zone check runs);
  // raises the last failure.
  void CheckConnWR();
  bool IsRemote() const override { return true; }
  bool HasServerTrash() override { return BackEnd && BackEnd->UsesServerTrash(); }

  // ---- Time zone (SyncFTPTraverser_timezone.cpp) ----

  // Measures the listing and timestamp-setting offsets with probe files in
  // Folder (the login folder when empty or not enterable); the probes are
  // always removed. True when measured; false leaves both offsets 0.
  bool DetectTimezone(const WideString& Folder);
  // Prepares a server that needs it for UTC times with one probe, falling
  // back to DetectTimezone.
  void PrepareTimezone(const WideString& Folder);

  // ---- Navigation (SyncFTPTraverser_navigation.cpp) ----

  // The server's absolute path for a path of the side (below the server
  // base path unless it already lies there); never ends with "/" but "/".
  WideString GetAbsoluteRemotePath(const WideString& Path) const;
  // True when ServerBasePath is empty or Path is it or lies below it (whole
  // components, case-sensitive).
  bool StartsWithServerBasePath(const WideString& Path) const;
  // The VMS form of Path when VMSPathMode is on and it holds "]".
  WideString ToVMSPath(const WideString& Path, bool FilePart) const;
  // Makes Folder (absolute) current with up to MaxTries tries, reconnecting
  // between them; raises the last failure, ENxFTPCanceled on a cancel.
  void DoFTPChangeDir(const WideString& Folder, int32_t MaxTries);
  // Changes to the folder part of Path (when it has one); with StripFolder
  // Path keeps only its name.
  void ChangeDirIfPathContainsOne(WideString& Path, bool StripFolder);

  // ---- Names ----

  // The only conversions of names between the program's form and the
  // server's 8-bit form, by the settings' name flags. Never raise.
  std::string EncodeRemoteName(const WideString& Name) const;
  WideString DecodeRemoteName(const std::string& Name) const;
  WideString RestoreReplacedCharacters(const WideString& Name) const;
  // Whether Name, a listed name in the form the traverser serves it (after
  // trimming, decoding and the character replacements), may become a path
  // step here: not empty, not "." or "..", no "/" and no NUL. A refused name
  // is reported to the protocol log and the run log, and the entry skipped.
  bool AcceptServedName(const WideString& Name) const;

  // ---- Other operations ----

  // The back-end's GetFreeSpace; -1 without back-end.
  int64_t GetRemoteFreeSpace();
  bool IsHTTPListingBackEnd() const;
  // TWebSiteSide: the HTTP listing back-end; FirstURL; the back-end's item
  // query with Name in the server's form (false without a back-end).
  bool IsWebSiteListing() const override { return IsHTTPListingBackEnd(); }
  WideString WebSiteBase() const override { return FirstURL; }
  bool QueryWebItem(const WideString& Name, int64_t& Size, bool IsFolder, double& Time) override;
  // The checksum comparison's progress relay: true (go on) at once when
  // Traverser or the main window is absent or B <= 0; else the transfer's
  // copier is moved to B * 19 / 20 + A / 20 and the answer is true unless
  // the profile reports a cancel (false without profile).
  static bool ChecksumProgressRelay(void* Sender, tNxFTPFolderTraverse* Traverser, int64_t A, int64_t B);
  // The retry limit of this traverser's loops: FTPRetries, at least the
  // minimum the factory set.
  int32_t RetryLimit() const;
  // A side's connection: FTPRetries + 1 attempts, AttemptWaitMs(n) after the
  // n-th failed one, and one deadline over them all (the time-out of each
  // attempt plus the waits between them).
  static int32_t ConnectAttempts();
  static int32_t AttemptWaitMs(int32_t Attempt);
  static int64_t ConnectPhaseMs();
  // "host:port" of the server this traverser connects to, for the log.
  std::string ServerName() const;
  // After the failed connect attempt E: whether to try again (after the
  // wait, Attempt counted up). A failure no retry cures within the run
  // (a name not resolved, a refused connection or login, an untrusted
  // server) is said once and ends it; so does the last attempt, or a
  // deadline too near for another, with the line that names the wait.
  bool AttemptAgain(const std::exception& E, int32_t& Attempt, int32_t Attempts,
                    std::chrono::steady_clock::time_point PhaseStart);
  // The attempts at What, begun at Start, are spent and E failed the last:
  // when E is a wait on the server that ended (IsServerWaitFailure), the run
  // log's line that names the wait, ServerGivenUp, and true.
  bool GiveUpServer(std::chrono::steady_clock::time_point Start, int32_t Attempts, const std::exception& E,
                    const std::string& What);
  // Raises ENxFTPNotConnected with GivenUpText once the server was given up:
  // nothing more of this run waits for it.
  void CheckNotGivenUp() const;
  // Runs Request, one request of the back-end outside a connect, a listing
  // and a change of folder (a look for a folder, an existence check, a
  // probe), as those are run: at most RetryLimit() + 1 tries under one
  // deadline, tried again only after a wait on the server that ended (the
  // connection checked first); once they are spent the server is given up
  // (GiveUpServer) and the last failure raises. Any other failure raises at
  // once, and so does a server given up before.
  void WithServerAttempts(const std::string& What, const std::function<void()>& Request);
  std::string GivenUpText;
  // Renames with one recovery (connection check) between two tries; raises
  // ENxFTPError "Rename failed", ENxFTPCanceled, or a stream write error.
  void RenameWithRetry(const WideString& OldPath, const WideString& NewPath, int32_t Value1 = 0, int32_t Value2 = 0);

  // Whether retrying cannot cure E met while working on Path: by class
  // (cancel and access denied are fatal; time-outs, socket errors and lost
  // connections are not), then by the server's reply code, then by its text
  // with Path and its last name taken out.
  bool IsFatalError(const std::exception& E, const WideString& Path = {}) const;
  // IsFatalFTPError of the text alone (the older texts of the other back-ends).
  bool IsFatalText(const std::string& Text) const;

  // ---- Transfers (SyncFTPTraverser_transfer.cpp) ----

  // One file up or down with attempts, reconnects, resume, a working name
  // renamed into place (the old file stays until the new one is there), a
  // size check, optional verification and the remote time. Raises
  // ENxFTPCanceled, ENxFTPIncomplete or another ENxFTPError.
  void NxGetOrPut(const WideString& SourceName, TStream* Stream, bool Upload, int64_t ExpectedSize,
                  bool ReplaceViaBackup, bool Verify, bool RetryOnVerifyFailure, const WideString& DestinationName,
                  bool Resume, bool UseTempName, int64_t KnownPartialSize, const int64_t* SourceTime,
                  const int64_t* SecondTime, bool WantRemoteInfo);
  void NxPut(const WideString& LocalName, TStream* Stream, int64_t ExpectedSize, bool ReplaceViaBackup, bool Verify,
             bool RetryOnVerifyFailure, TFileCopyClass* Copier, const WideString& RemoteName, bool Resume,
             bool UseTempName, int64_t KnownPartialSize, const int64_t* SourceTime, const int64_t* SecondTime,
             bool WantRemoteInfo) override;
  void NxGet(const WideString& RemoteName, const WideString& LocalName, int64_t ExpectedSize, bool Verify,
             bool RetryOnVerifyFailure, TFileCopyClass* Copier, bool Resume, bool UseTempName,
             int64_t KnownPartialSize, const int64_t* SourceTime, const int64_t* SecondTime) override;
  void NxGetToStream(const WideString& RemoteName, TStream& Stream, int64_t ExpectedSize, bool Verify,
                     bool RetryOnVerifyFailure, TFileCopyClass* Copier, bool Resume, bool UseTempName,
                     int64_t KnownPartialSize, const int64_t* SourceTime, const int64_t* SecondTime) override;
  // The size of one entry: the back-end's size query first, the folder's
  // listing when that fails; a server whose size answers prove wrong is
  // asked by listing only for the rest of the connection. -1 when missing
  // or on failure (only ENxFTPAllocationExceeded passes).
  int64_t TravGetFileSize(const WideString& Path, bool WantTime, bool AcceptFolders, bool PathIsAbsolute,
                          int32_t MaxAttempts, int32_t Level) override;
  // The size of a working file an earlier upload may have left at the
  // absolute Path, -1 when there is none. A back-end whose size answers
  // have not proved wrong is asked alone: a missing file is the usual
  // answer, and a wrong one only makes the upload start from its first
  // byte, so no listing of the folder confirms it. Else as TravGetFileSize.
  // FirstTry: nothing was uploaded to Path yet in this transfer; in a folder
  // the run made, or listed whole without the working file (Findings), no
  // working file can be there then, and a back-end that cannot resume
  // uploads could not continue one: nothing is asked (-1).
  int64_t WorkingFileSize(const WideString& Path, bool FirstTry = false);
  void LastRemoteEntry(int64_t& Time, int64_t& Size) const override {
    Time = LastEntryTime;
    Size = LastEntrySize;
  }
  // The back-end's own query about the entry's size and time while its
  // answers have proved right, trusted where it found the entry; a query
  // that did not find it, or a back-end without one (or with a size alone),
  // is answered by the folder's look listing (RemovalLookListing).
  TEntryLook LookAtEntry(const WideString& Path, bool AsListed) override;
  bool TransferUsedTempName() const override { return TempNameTransfer; }
  std::string ErrorLine(const std::string& Reason) const override;
  bool RenameEntry(const WideString& OldPath, const WideString& NewPath) override;
  bool RenamesFiles() override;
  bool StillConnected() override;
  int64_t RemoteFreeSpace() override { return GetRemoteFreeSpace(); }
  // Adds Delta to the back-end's free space while that is known (0 or
  // more); it does not go below 0, so a side found full stays full.
  void AdjustRemoteFreeSpace(int64_t Delta) override;
  void ReconnectQuietly() override;
  // Stops the running transfer: the back-end's abort and a time-out of one
  // second.
  void Abort() override;

  // ---- Notices from the back-end (progress, status texts, abort) ----

  // The status text notice: to the thread log and, unless the profile runs
  // in a run thread or the process is a thread runner, to the display: the
  // status label or, from another thread, pending for the main thread; else
  // the shared progress window's file label while that window shows.
  // Every text the profile's host may forward to its peers
  // (ForwardRemoteStatus). "Starting FTP transfer" and "Transfer complete"
  // are only logged.
  void StatusNotice(const WideString& Text, bool ProcessMessages);
  // Keeps Text (cut to 255 characters) pending; on the main thread a status
  // label shows it at once.
  void SetStatusText(const WideString& Text);
  // Shows the pending text in the status label (main thread only).
  void ShowPendingStatus();
  // Where status texts go (not owned; set and cleared by its owner).
  TNxStatusLabel* StatusLabel = nullptr;
  // The work notice: Position bytes of the current back-end call. Counts
  // BytesDone during a transfer, reports to the copier about once a second
  // (and at the end), and aborts the back-end on a cancel.
  void WorkNotice(uint8_t Mode, int64_t Position, int64_t Second);
  // A progress text of a transfer: shown unless a run thread runs the
  // profile or nothing may be shown, and handed to the profile for its
  // host's peers either way.
  void ShowWorkText(const WideString& Text);
  // The work-begin notice: the copier's progress starts at the transfer's
  // start.
  void WorkBeginNotice(int64_t RestartPosition);
  // A clock of milliseconds for the throttling (tests may replace it).
  std::function<int64_t()> TickSource;

  // Transfer state (read by the copier and the progress).
  TFileCopyClass* TransferCopier = nullptr;  // not owned; set during a transfer
  int64_t BytesDone = 0;
  int64_t ResumeBase = 0;
  int64_t TransferStart = 0;
  bool TransferRunning = false;
  bool TempNameTransfer = false;
  WideString LastStoredName;
  int64_t ProgressPercent = 0;
  int64_t LastProgressTick = 0;
  int32_t AbortCountdown = 0;
  bool WorkNoticeActive = false;
  // The back-end's last work-begin position and work position.
  int64_t WorkStart = 0;
  int64_t WorkPosition = 0;
  // Progress reports handed to the copier (for tests and the log).
  int64_t ProgressReports = 0;
  // The size query's bookkeeping (reset by Connect).
  int32_t DirectSizeFailures = 0;
  int32_t DirectSizeAllowance = 0;
  bool SingleEntryLookup = false;
  // Size queries answered by listing (for tests).
  int32_t SizeListings = 0;
  // A folder's entries as a listing made afresh for the first look before a
  // removal there found them (Code 0), or the listing's failure (Code, and
  // Reason); Missing folders (codes 2, 3) hold nothing. Kept for the
  // connection: the removals of a run look at each folder once.
  struct TFolderLook {
    int32_t Code = 0;
    std::string Reason;
    std::map<WideString, TEntryLook> Entries;
  };
  std::map<WideString, TFolderLook> RemovalLooks;
  // The folder look for Folder (absolute on the server), listed when not
  // yet kept.
  const TFolderLook& RemovalLookListing(const WideString& Folder);
  // Whether the folder looks show Folder gone: its parent listed without
  // it (or with a file of its name), or that parent gone.
  bool FolderGoneByLook(const WideString& Folder);
  // Drops the folder looks kept for Folder and the folders below it.
  void ForgetRemovalLooks(const WideString& Folder);
  // Folder look listings made (for tests).
  int32_t RemovalLookListings = 0;
  // What the run's connections to this side found of its working files:
  // this traverser's own, or shared with the run's connection when this is
  // a copier's spare one (InstallRemoteSides).
  std::shared_ptr<TSideFindings> Findings = std::make_shared<TSideFindings>();

  // ---- Listing enumeration helpers ----

  void BuildFolderIndex();
  int32_t LocateListedFolder();
  bool ListingFolderMatch(int32_t Index, const TIdFTPListItem& Item, bool& PastEnd, WideString* SubFolder);
  int64_t ListingTimeToFileTime(TDateTime T) const;
  static bool HasTimeOfDay(TDateTime T);

  // ---- Fields ----

  int32_t ProtocolKind = 0;
  std::unique_ptr<TdmSyncFTP_Base> BackEnd;
  tSyncProfileRun* Profile = nullptr;  // not owned
  TFTPSettings Settings;
  WideString FirstURL;
  WideString URLPath;
  WideString ServerBasePath;
  std::string LastConnectError;
  // Whether the last Connect ended because the server refused the login.
  bool LastConnectLoginRefused = false;
  bool ChangeFolders = false;
  bool IncludeSubfolders = false;
  bool ExclusiveAccess = false;
  bool UTCTimes = false;
  bool VMSPathMode = false;
  bool NotFoundTolerance = true;
  int64_t LastEntryTime = 0;
  int64_t LastEntrySize = 0;
  // Whether the server lists the time an upload was given: -1 not known
  // yet, 1 it does, 0 it lists another (its own upload time): then the side
  // counts as one that keeps no times (CanSetTimestamp answers false).
  int8_t SetTimesListed = -1;
  // The time of the entry last filled, as the server listed it (before any
  // correction); the time-zone detection reads its "no time" marks.
  TDateTime LastListedTime = 0.0;
  // Pairs of local form and server form; absent unless both replacement
  // flags are set at connect.
  std::unique_ptr<std::vector<WideString>> CustomReplacements;
  int32_t ListingCursor = 0;
  int32_t FolderIndexPos = 0;
  bool FolderIndexPosConsumed = false;
  bool ItemsDone = false;
  bool FoldersWanted = false;
  struct TFolderIndexEntry {
    WideString Folder;  // upper-cased, without leading "/"
    int32_t First;      // index of the run's first item
  };
  std::unique_ptr<std::vector<TFolderIndexEntry>> FolderIndex;
  // FolderIndex's first entry of each folder, by its Folder (made with it).
  std::unordered_map<WideString, int32_t> FolderIndexFirst;
  std::vector<WideString> ListedFolderNames;
  // The listings (folder "/" mask) that failed in a way no retry mends:
  // asked again in this connection's life, each answers with its result
  // code and text without asking the server again.
  std::map<WideString, std::pair<int32_t, std::string>> FinalListingFailures;
  // The name mask of the running enumeration ("" for a whole folder):
  // FindNext passes over entries it does not match.
  WideString ListingMask;
  WideString LastSynthesizedFolder;
  bool IsServU = false;
  bool MicrosoftListing = false;
  bool NormalListingWorked = false;
  bool ServerIgnoresMasks = false;
  bool FTPLogNamed = false;
  // Transfer state.
  TFileCopyClass* FileCopy = nullptr;  // not owned
  int64_t TransferCounter = 0;
  bool ProcessMessagesOnStatus = true;
  bool ListingDownloadActive = false;
  WideString PendingStatusText;
  bool StatusPending = false;
  // The lowest retry limit of this traverser (10 for Google Docs).
  int32_t MinRetries = 0;
  // Connection state: whether this traverser may ask for credentials, the
  // host of the running connect (extra servers replace it) and the number of
  // the extra server in use (0 the main server).
  bool MayAsk = false;
  WideString ConnectHost;
  int32_t ExtraServerNumber = 0;

 private:
  // The state of one NxGetOrPut call (SyncFTPTraverser_transfer.cpp).
  struct TTransferCall;
  friend bool FTPMakeSure(tNxFTPFolderTraverse*, const WideString&, int32_t&, bool, bool);
  friend bool FTPRename(tNxFTPFolderTraverse*, const WideString&, const WideString&, int32_t, int32_t);
  // The last entry's size (and time) through a name lookup of its folder.
  int64_t QueryEntrySize(const WideString& Path, bool AcceptFolders, int32_t Attempts, bool PathIsAbsolute = false);
  // One FTPListDirectory of FindFirst's current folder and mask.
  struct TListingCall;
  void GetTheListing(TListingCall& Call, bool CheckConn);
  int32_t MapListingException(const std::exception& E, const std::string& ClassName, TListingCall& Call);
  int32_t FindFirstFetch(TListingCall& Call);
  bool UseNextExtraServer(TFTPSettings& Settings);
  bool PromptCredentials(const WideString& URL, bool Mode, WideString& User, WideString& Password);
  bool MakeSureLocked(const WideString& Path, int32_t& Created, bool RaiseErrors);
  // Whether the back-end knows the folder Path (as ChDir takes it) to be
  // missing from what the run listed.
  bool KnownMissingLevel(const WideString& Path);
  bool MakeSureInternal(const WideString& Path, int32_t& Created, bool RaiseErrors);
  bool TryDeleteFile(const WideString& Path, bool& Deleted);
  // Waits Steps x 250 ms, letting the main thread's messages run and
  // raising ENxFTPCanceled on a cancel.
  void WaitSteps(int32_t Steps);
  // Raises ENxFTPCanceled when the profile reports a cancel.
  void CheckCancel();
  int32_t FillEntry(PDirType& Entry);
  // One entry of the listing, without the mask.
  int32_t NextListed(PDirType& Entry);
  WideString AbsoluteFolder(const WideString& Folder) const;
};
