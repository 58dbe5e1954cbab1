// tSyncProfilePrep: the preparation layer of a profile run (base
// tSyncProfileInfo): run state, cancel state, the host's virtual operations,
// the action texts of the preview and the run log. Split by topic in _*.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/profile/SyncProfileInfoClass.h"
#include "engine/profile/SyncResults.h"
#include "engine/database/SyncDatabase.h"
#include "engine/prepare/SyncLodestateRules.h"
#include "engine/prepare/SyncRunMonitor.h"
#include "filesystem/NxBufferTextFile.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/NxFileCopy.h"
#include "filesystem/NxFolderTraverse.h"
#include "filesystem/SyncCopyMode.h"
#include "filesystem/SyncFileStuff_listentry.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SyncFolderContents.h"
#include "filesystem/SyncRemoteListingTraverser.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/ElUnicodeStrings.h"
#include "platform/PosixFile.h"
#include "platform/Thread.h"
#include "platform/WideString.h"

class TFileCopyClass;

// The preparation's own expected exceptions. Unrelated to the foundation's
// SoftException of the exception report, whose subclasses the run engine and
// the remote back ends raise.
namespace SyncProfilePrepClass {
class SoftException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Orderly abort of a preparation; the message is for the user and the log.
// The file layer's class (a foundation SoftException), which the
// remote-listing traverser raises too.
using ::EPrepException;
// Declared for completeness; nothing raises it.
class EBugException : public SoftException {
 public:
  using SoftException::SoftException;
};
}  // namespace SyncProfilePrepClass

// What the preparation reads of the program that made it (the main window's
// start switches and command line). May be absent.
struct TPrepHost {
  bool RunForScheduler = false;   // "/RUNX="
  bool Silent = false;            // "/S"
  bool StartedWithRunWord = false;  // "RUN" was the first parameter
  bool ScheduledInThreads = false;  // the scheduler program runs profiles in threads
  std::vector<WideString> CommandLine;  // the parameters after the program name

  // Read when the compared list is built.
  bool CheckPassword = false;          // "/CHECKPASSWORD": stop once the traversers exist
  bool ProgressReporting = false;      // "/P"
  WideString LeftOverride;             // "/LEFT=", empty when not given
  WideString RightOverride;            // "/RIGHT=", empty when not given
  int64_t MemSize = 500000000;         // the memory budget (program setting MemSize)
  bool ProfileSavingOff = false;       // the program-wide switch that suppresses storing profiles
  bool ShuttingDown = false;           // the program shuts down
  bool HostUnattended = false;         // the main window's unattended flag
  bool BrandingLoaded = false;         // a branding configuration was loaded
  WideString CurrentProfileName;       // the main window's current profile
  // Running profile threads of the process (1 when only this one runs).
  std::function<int32_t()> RunningProfileThreads;
};

class tSyncProfilePrep;

// What the preparation hands the remote layer to make and connect one side.
struct TRemoteSideRequest {
  WideString Path;                   // the side's run path (a URL)
  TFTPSettings* Settings = nullptr;  // the side's settings; the connect writes back
  WideString* User = nullptr;        // receive credentials entered while connecting
  WideString* Password = nullptr;
  bool Unattended = false;
  bool IncludeSubfolders = true;
  bool ExclusiveAccess = false;
  bool ReturnPassword = false;     // ConnectFlag1
  bool StayInLoginFolder = true;   // ConnectFlag2
  bool MayPrompt = true;
  bool AllowTimezoneWork = true;   // ConnectFlag4
  bool TryExtraServers = true;     // ConnectFlag5
  bool* LoginRefused = nullptr;    // set when a failed connect ended with the login refused
};

// Whether an error says that a server's TLS certificate or SSH host key was
// not trusted ("... Server unknown - run manually to verify server").
inline bool IsUnknownServerError(const std::string& Message) {
  return Message.find("Server unknown - run manually to verify server") != std::string::npos;
}

// Whether an error says that the remote layer gave a server up for this
// run: its attempts were spent (the line naming the wait that ended them),
// or it failed in a way no further attempt cures. Building the file list
// again would only repeat those waits.
inline bool IsServerGivenUp(const std::string& Message) {
  return Message.find("is not retried within this run") != std::string::npos ||
         (Message.find("Waiting for the server ") != std::string::npos &&
          Message.find(" ended after ") != std::string::npos);
}

// The remote layer's maker of remote sides, installed once at start-up
// (before runs start; any thread reads it afterwards).
struct TRemoteSideMaker {
  // Makes the traverser for the side's protocol, bound to Prep, and connects
  // it. nullptr with Error set when the connect failed; exceptions that end
  // a connect (missing credentials that may not be asked for) pass on.
  // FullFileOperations is false for a server that cannot do every file
  // operation.
  std::function<std::unique_ptr<tNxFolderTraverse>(tSyncProfilePrep& Prep, const TRemoteSideRequest& Request,
                                                   std::string& Error, bool& FullFileOperations)>
      Connect;
  // Whether E says that credentials are missing and may not be asked for.
  std::function<bool(const std::exception& E)> IsPasswordMissing;
  // Whether the Error of a failed Connect says that the server's identity
  // was not trusted: no retry of the file list can change that.
  std::function<bool(const std::string& Error)> IsServerUntrusted;
  // Removes the empty folder Path through the remote traverser T: "" when
  // done, else the server's reason. Never raises.
  std::function<std::string(tNxFolderTraverse& T, const WideString& Path)> RemoveFolder;
};
void SetRemoteSideMaker(TRemoteSideMaker Maker);

// Finds or mounts the network volume of a profile side before its run: true
// when Connection's volume is there. Path is the side's run path; it moves
// to where the volume is mounted when that is elsewhere. Quiet: nobody is
// asked. Mounted gets the volume's mount folder when this call mounted it
// (empty when it was mounted already). Eject unmounts such a folder: "" when
// done, else why not. The programs install the scheduler layer's; without
// them a connection is there only when it names an existing folder on a
// mounted volume, and nothing is ejected.
struct TNetworkVolumeMounter {
  std::function<bool(TNetworkConnection& Connection, WideString& Path, bool Quiet, std::string& Mounted)> Mount;
  std::function<std::string(const std::string& Mounted)> Eject;
};
void SetNetworkVolumeMounter(TNetworkVolumeMounter Mounter);
// RemoveFolder of the installed maker; a reason when there is none.
std::string RemoveRemoteFolder(tNxFolderTraverse& T, const WideString& Path);

// The compared list: the preparation owns every row.
using TCompareList = std::vector<std::unique_ptr<TFileListEntry>>;
// One folder of one side as FindThem lists it, sorted by CompareListingNames.
using TDirList = std::vector<std::unique_ptr<DirType>>;

// The one order of listed names, used by the listing's sort, its duplicate
// walk, the quick change test and the paired traversal's merge. With
// CaseSensitiveMode on: exact code-unit order, a name equal only to itself.
// Off: Latin-1 letter case ignored, exact order breaking ties
// (CompareDirTypeNames). -1, 0 or 1.
int32_t CompareListingNames(const WideString& A, const WideString& B);
// Equal in the one name order (used for the log file and versioning folder).
bool SameListingName(const WideString& A, const WideString& B);
// True when Name is a numbered backup of Plain: NAME.$n$.EXT for NAME.EXT
// (n one or more decimal digits; Plain without extension: NAME.$n$).
bool IsNumberedBackupName(const WideString& Name, const WideString& Plain);
// An older version made in the same second as earlier ones of its file
// ("B-N" + time tag + ".E", SplitSameSecondVersionNumber) is listed under
// its own name B-N.E, as if it were a file of that name. Such an item of
// List takes the name B.E of the file it belongs to when B.E is among the
// listed names (its file or one of its stored forms) and no file B-N.E is
// listed in its own right (untagged, or in a stored form that is no bare
// time-stamped version); the merge of stored forms then makes it one of
// B.E's. Only plain time tags count: packages, encrypted and partial names
// keep their names. True when an item was renamed.
bool NameSameSecondVersionsAfterTheirFile(TDirList& List);
// Marks with kNameFlag2VersionOnly the older versions in List whose file is
// not listed: bare time-stamped files (as above) with no file of their name
// beside them in its own right. They stay in the list, so that a folder of
// versions still yields them for pruning; the pairing of the two sides
// leaves them out, so no mirror removes, renames, copies or versions them as
// files of their own. Answers how many were marked; never fails.
int32_t MarkVersionsWithoutTheirFile(TDirList& List);
// Sorts List with Less; every 1000 comparisons checks CancelFlag and stops
// (answering false, the list in some order) when it is set. True when sorted.
bool SortListInterruptible(TDirList& List, int32_t (*Compare)(const DirType&, const DirType&),
                           std::atomic<int32_t>* CancelFlag);

// The stored names of further stored forms of an item's logical file (an
// item's attachment; sorted).
class TDirAlternatives : public TDirTypeAttachment {
 public:
  TElWideStrings List;
};
// The item's alternatives, or nullptr when it has none.
TElWideStrings* ItemAlternatives(const DirType& D);
// The item's alternatives, made (empty, sorted) on first use.
TElWideStrings& EnsureAlternatives(DirType& D);

// The profile's filter by attribute kinds (off unless a profile sets it).
struct TAttributeFilter {
  bool On = false;
  bool Normal = true;
  bool Hidden = false;
  bool Archive = true;
  bool System = false;
  bool ReadOnly = true;
};

// Process-wide logging values that the run log reads and sets.
// The log file extension (".log"; the branding may make it ".txt").
void SetLogFileExtension(const std::string& Extension);
std::string LogFileExtension();
// "File List Building Details": LogFileList writes only while it is on.
extern std::atomic<bool> LogFileListDetails;
// Set from the Logging option word by every StartLogging.
extern std::atomic<bool> TimingInfoLog;
// A run log line with the time (NowStrWithMs) in front, written while
// TimingInfoLog is on and the run log is open.
void TimingLogLine(const std::string& Line);
extern std::atomic<bool> DetailedTimingLog;
// Set by a run started by hand in its own thread (read by StartLogging).
extern thread_local bool ThreadStartedManually;

// The state of one level of the paired traversal (SyncProfilePrepClass_traverse.h).
struct TTraverseLevel;
// The result of a content comparison that found a difference.
inline constexpr int64_t BinaryCompareDifferent = 32767;

class TNxCustomINIFile;
class TTraverseThread;
class tSyncProfilePrep;

// The time source of the preparation's waits: monotonic milliseconds and a
// sleep. Tests replace both so that waits of seconds take none.
struct TPrepClock {
  std::function<int64_t()> TickMs;
  std::function<void(int32_t)> SleepMs;
};
// The real clock (CLOCK_MONOTONIC and a thread sleep).
TPrepClock SystemPrepClock();

// The memory limit that the traversal checks (bytes; set by BuildFileList).
extern std::atomic<int64_t> PrepMemoryLimit;
// The run log a run of this process just opened goes to the sink (the
// scheduler program's pipe record keeps it); none is set by default. Any
// thread.
void SetRunLogFileNotice(std::function<void(const std::string& File)> Sink);
void NoteRunLogFile(const std::string& File);
// Where a run tells that its run log could not go where it was asked and
// went elsewhere ("... cannot be made (...); the run log is written in
// <folder>"), once, at the run's start: the programs put it on standard
// error. Any thread calls it; without a sink the line is only in the log.
void SetRunLogPlaceNotice(std::function<void(const std::string& Text)> Sink);
// N raised by the number of running profile threads: N + 2N/3 + 2N/4 + ...
// (one term per further thread, each truncated), saturating at 2^31 - 1.
int32_t ScaleByRunningThreads(int32_t N, int32_t ThreadCount);
// The calling thread's full-listing flag (a real-time run that must list all).
extern thread_local bool ThreadFullListing;

// One profile run's preparation. Used by the run's thread and, one at a
// time, its traverse threads; CancelRequest and CancelNoticed may be written
// by any thread. The current-folder text is guarded by the lock of Results;
// RunLock serialises the remote traversers' listing calls.
class tSyncProfilePrep : public tSyncProfileInfo {
 public:
  // Throws std::logic_error "do not call this constructor".
  tSyncProfilePrep();
  // Host may be null. Results made, RunTime := now, Reset(true).
  explicit tSyncProfilePrep(TPrepHost* Host);
  tSyncProfilePrep(TPrepHost* Host, const WideString& ProfileName);
  // Closes the thread's run log when this object opened it, then the run data.
  ~tSyncProfilePrep() override;

  // ---- Lifetime ----

  // The base clean-up, then the run log (when this object opened it), the
  // compared list, the lists, the database reference; RunLogWriter only
  // unless KeepLogWriter. Never throws for a broken row.
  void ClearRunData(bool KeepLogWriter) override;
  // ClearRunData, fresh empty lists, the per-run flags cleared, RunLogWriter
  // freed unless KeepLogWriter, then ResetCounters.
  virtual void Reset(bool KeepLogWriter);
  // Cancel state 0, counters 0, the inaccessible-path lists emptied.
  virtual void ResetCounters();

  // ---- Operations ----

  // True when the run must stop; once true it stays true until
  // ResetCounters. With HonourSuppression and SuppressCancel: false at once,
  // nothing changed. With AbortCopiers a true answer calls AbortCopiers.
  bool CheckCanceled(bool HonourSuppression = true, bool AbortCopiers = true);
  // The progress window's cancel flag is polled through the host
  // (ProgressCanceled); long loops poll this one.
  std::atomic<int32_t>* GetCancelFlagPtr() { return &CancelRequest; }
  // False unless Unattended; then true unless the host started this run for
  // the scheduler without "/S".
  bool UnattendedWithoutPrompts() const;
  bool UsesFileListDatabase() const;
  // The traversal thread and the run's thread both set it.
  void SetStatusText(const WideString& Text) {
    std::lock_guard<std::mutex> Lock(StatusTextLock);
    StatusText = Text;
  }
  void SetStatusTextA(const std::string& Text) { SetStatusText(Utf8ToWide(Text)); }
  WideString GetStatusText() const {
    std::lock_guard<std::mutex> Lock(StatusTextLock);
    return StatusText;
  }
  // The current-folder text (any thread), under StatusTextLock.
  void SetCurrentFolder(const WideString& Folder);
  WideString CurrentFolder();
  // Frees every row (a row whose disposal throws is skipped, the rest go on)
  // and the list; the reference becomes null.
  void FreeCompareList() { FreeRowList(CompareList); }
  void FreeRowList(std::unique_ptr<TCompareList>& List);

  // The preview's action column text for Action; FlagWord bit 11 = contents
  // compared equal, bit 12 = comparison failed; Marks bit 0 = older versions
  // only (Exact Mirror).
  WideString DisplayText(TCopyMode Action, uint32_t FlagWord, uint8_t Marks) const;
  // The action column text of Row: DisplayText of its action, except for a
  // deletion the profile's rule does not carry ("deleted on the right; kept
  // on the left by the profile's rule") and a change on both sides that a
  // rule or an answer resolves by a copy ("CONFLICT (newer wins) <<").
  WideString RowDisplayText(const TFileListEntry& Row) const;
  // What resolved Row's change on both sides: "newer wins", "left wins",
  // "right wins" or "as chosen".
  std::string ConflictRuleText(const TFileListEntry& Row) const;
  // Row is a deletion on one side that the profile's rule leaves uncarried.
  static bool IsIgnoredDeletion(const TFileListEntry& Row);

  // ---- Run log (SyncProfilePrepClass_runlog.cpp) ----

  // Opens the calling thread's run log for this run part and writes its
  // header; logging is off for the run when no file can be opened.
  void StartLogging();
  // Writes "<What> took N seconds." when more than 5 whole seconds passed
  // since LogStart, with a warning above 10.
  void LogStepDuration(const std::string& What);
  // The compared list into the run log, only with LogFileListDetails on.
  void LogFileList(const WideString& Stage);
  // The run log's file name for the given mode (option word mod 16) in
  // Folder; "/" of the profile name becomes "-". Not normalised.
  WideString BuildLogFileName(const WideString& Folder, int32_t Mode) const;
  // The profile's name as run log names begin with it.
  WideString LogFileProfileName() const;
  // The run's date and time as a log's name holds them.
  WideString LogFileTimeText() const;

  // ---- Item filters and internal names (SyncProfilePrepClass_filters.cpp) ----

  // Attribute word A (1 read-only, 2 hidden, 4 system, 0x10 folder, 0x20
  // archive) against HiddenFiles, HiddenFolders and AttributeFilter.
  bool PassesAttributeFilter(uint32_t A) const;
  bool ItemPassesAttributeFilter(const DirType& Item) const { return PassesAttributeFilter(Item.Attributes); }
  // Archive flag, size and date filters; bounds inclusive; a share (flag bit
  // 13) passes. The creation time is tested only with FilterByCreation and a
  // known creation time (upper 32 bits not 0), else the modification time.
  bool ItemPassesSizeAndDateFilter(const DirType& Item) const;
  // One of the program's working files or a tagged backup copy (report.$3$.doc,
  // report.doc.$12$, Brief.kopie $1$.doc). Never with CopyBackupFiles or in a
  // statistics verification.
  bool IsInternalName(const WideString& Name) const;
  // Sizes match: equal, either unknown (negative), or the same count of whole
  // SizeGranularity units.
  bool SizesMatch(int64_t A, int64_t B) const;
  // Whether anything in the two sorted listings would be copied in the
  // given direction (the quick test before a cached listing is trusted).
  bool AnyChangeInListings(const TDirList& Left, const TDirList& Right, bool TowardsRight);

  // ---- Name rules and existence (SyncProfilePrepClass_namerules.cpp) ----

  // Dest := Src with the side's rule (ReplaceLeft / ReplaceRight) applied in
  // reverse, unless SkipReplacement. A rule whose replacement text holds "/"
  // or NUL is ignored.
  void ApplyNameReplacement(WideString& Dest, const WideString& Src, bool IsRight, bool SkipReplacement) const;
  void ApplyNameReplacementForCopy(WideString& Dest, const WideString& Src, bool IsRight,
                                   bool SkipReplacement) const {
    ApplyNameReplacement(Dest, Src, IsRight, SkipReplacement);
  }
  // The side's rule when it is usable (empty otherwise; a rule that could
  // move a file into another folder is logged once and ignored).
  WideString UsableNameRule(bool IsRight) const;
  // Whether Path exists on the side: locally FileExistsW, on a remote side
  // the side's traverser (FileExists). Never throws.
  bool PathExistsOnSide(const WideString& Path, bool IsLeft);
  // A right-side name with its time and size encoded and a doubled zip
  // extension: true and its single encoded form in NewName.
  static bool RedundantEncodingName(const WideString& Name, WideString& NewName);
  // Offers once per run (RedundantEncodingsAsked / RedundantEncodingsRename)
  // to rename such a file through Traverser; the item takes the new name
  // after a successful rename. A target that exists is never replaced.
  void CheckRedundantEncodings(const WideString& FolderPath, DirType& Item, tNxFolderTraverse& Traverser);

  // ---- Listing one folder (SyncProfilePrepClass_listing.cpp) ----

  // Lists Path (the folder RelFolder of one side) through Traverser into a
  // new List sorted by CompareListingNames. Answers the item count, or 0
  // when nothing was listed, the listing failed, or the run stopped. An
  // unreadable subfolder lands in InaccessiblePathTexts/InaccessiblePaths
  // (ListingFailed set); the base folder stops the run with "Error accessing
  // folder ". The caller owns List also when the answer is 0.
  int32_t FindThem(std::unique_ptr<TDirList>& List, const WideString& Path, bool IsRight, const WideString& RelFolder,
                   bool FolderMasksApply, bool& Incomplete, tNxFolderTraverse& Traverser, bool UseCache,
                   int32_t& FileCount, int32_t& FolderCount, bool IsRemoteSide, bool& ListingFailed, bool TopLevel,
                   bool Recurse, int32_t MaxAttempts, bool ReportErrors, bool& VersioningFolderSeen, bool& DotsSeen,
                   const WideString& Mask);
  // The attribute mask FindThem lists a side with.
  uint32_t ListingAttrMask(bool IsRight) const;
  // Lets a local Traverser read the listing that FindThem(Path, Mask) of
  // that side will ask for on a thread of its own meanwhile; nothing for
  // other traversers. AllLevels: its subfolders at every level below too.
  void ListAhead(tNxFolderTraverse& Traverser, const WideString& Path, bool IsRight, const WideString& Mask,
                 bool AllLevels = false);
  // Whether ListAhead lets Traverser read ahead.
  static bool ReadsAhead(const tNxFolderTraverse& Traverser);
  // Drops what the local traversers of both sides read ahead.
  void DropListingsAhead();
  // Tells a local Traverser that its side is the only one with folders to
  // read ahead (nothing for other traversers).
  void ListsAloneAhead(tNxFolderTraverse& Traverser);

  // ---- Versions (SyncProfilePrepClass_versions.cpp) ----

  // Merges B (a further stored form of A's logical file) into A: the
  // preferred form becomes A's data, the other goes to A's alternatives.
  // When sizes decide, the left traverser (if any) is asked for the size of
  // the left file of that name in RelFolder. B is left for reuse.
  void PickVersion(DirType& A, DirType& B, const WideString& RelFolder);
  // Offers to rename NAME-1.EXT / NAME-2.EXT to NAME.EXT in Path (local side,
  // attended runs only); never replaces an existing file.
  void RemoveVersioningTags(TDirList& List, const WideString& Path, bool IsRemoteSide);
  // Attaches the versions found in VersionsFolder to the rows of RowFolder
  // from FirstRow on; with UseTargetDate picks the version a row stands for.
  void CollectVersions(const WideString& RelVersionsFolder, const WideString& VersionsFolder,
                       const WideString& CurrentFolder, const std::string& RowFolder, bool IsRight, int32_t FirstRow,
                       tNxFolderTraverse& Traverser);

  // ---- Paired traversal, recursion and job parts (SyncProfilePrepClass_traverse.cpp, _recurse.cpp) ----

  // Lists RelFolder ("" or "/a/b"; "a/b" and "//a" are normalised) on both
  // sides, merges the two listings into rows of CompareList (a row only for
  // what the mode needs), decides each row, and with Recurse enters the
  // subfolder rows it added (RecurseSubfolders). FolderOnLeft/Right: the
  // folder exists on that side (a side where it does not is not listed).
  // Incomplete is only ever set (something below was left out: filtered,
  // skipped, cancelled, unreadable); KeptFile is set when a file row of this
  // level stayed. An unreadable subfolder leaves no one-sided rows of its
  // content. Throws EPrepException "Internal Error #3454" on a broken merge;
  // listing, decision and database exceptions pass on.
  void Traverse(const WideString& LeftBase, const WideString& RightBase, const std::string& LeftBaseInRows,
                const std::string& RightBaseInRows, bool FolderOnLeft, bool FolderOnRight, WideString RelFolder,
                int32_t Level, bool Recurse, bool OnlySelectedItems, bool FolderMasksApply, bool Deselected,
                bool& Incomplete, bool& KeptFile, bool AccessErrorMode, bool SkippedSubtree, bool LodestateAllowed);
  // Enters the folder rows the level L added (from its first row on), and
  // removes the folder rows not entered once the job part stops.
  void RecurseSubfolders(TTraverseLevel& L);
  // Whether RecurseSubfolders may enter Row's folder (before its per-row
  // checks); KindChanged: the left folder is a file on the right; OneSided:
  // the recursion's own rule for the row.
  bool MayEnterSubfolder(const TTraverseLevel& L, const TFileListEntry& Row, bool& KindChanged,
                         bool& OneSided) const;
  // Whether this Exact Mirror replaces a destination item that is a file on
  // one side and a folder on the other with the source's item: a one-way
  // mirror whose destination is local. Such a folder is listed below on the
  // side it stands on, so the run knows what removing it takes. Never fails.
  bool MirrorReplacesKinds() const;
  // Asks the local traversers to read the listings of the subfolders this
  // level will enter ahead, in the order they will be entered.
  void ListSubfoldersAhead(const TTraverseLevel& L);
  // The compared list's own bytes (its rows and the list's slots, counted as
  // the list grows; never a walk of the heap), plus a twentieth, plus
  // 10,240,000. With AllocatedMemoryProbe set: its figure less
  // MemoryBaseline in place of the list's bytes.
  int64_t EstimateMemoryUse();
  // 0 below 90 % of PrepMemoryLimit, 2 at or above it, 1 in between.
  int32_t CheckMemoryLimit();
  // A heap figure for EstimateMemoryUse in place of the list's bytes (tests
  // set their own).
  std::function<int64_t()> AllocatedMemoryProbe;
  // Main/NeverSplitJobs is "1": a run is never split into parts (read by the
  // top level of Traverse).
  bool NeverSplitJobs = false;
  // A run based on real-time events scanned its top level once.
  bool TopLevelScanned = false;
  // The right side was remote when the traversers were made (the row's name
  // is then taken from the right item).
  bool RightWasRemote = false;
  // Traverse's counters (reset by ResetCounters).
  int32_t ListedLeft = 0, ListedRight = 0;
  int32_t FilesListedLeft = 0, FilesListedRight = 0, FoldersListedLeft = 0, FoldersListedRight = 0;
  int32_t LeftOnlyFiles = 0, RightOnlyFiles = 0;
  int32_t Conflicts = 0, TypeConflicts = 0;
  int64_t BytesLeft = 0, BytesRight = 0;  // -1 once a size was unknown
  int32_t StatLeftOnlyFiles = 0, StatRightOnlyFiles = 0, StatLeftOnlyFolders = 0, StatRightOnlyFolders = 0;
  int32_t StatLeftOnlyFoldersNoFiles = 0, StatRightOnlyFoldersNoFiles = 0;
  int32_t StatisticsDifferences = 0;
  int32_t DeepestLevel = 0;
  int32_t ExtraFoundEntries = 0;
  // Paths of items left out, at most 100 and then "etc.".
  std::vector<WideString> SkippedItems;
  // Of those, the items a filter (attributes, size, date) left out, not a
  // mask; at most 100 and then "etc.".
  std::vector<WideString> FilteredItems;
  // Full paths of the working files (IsWorkingName) the listing met on a
  // local side: what a killed copy left there. The run removes those nobody
  // holds any more before it copies.
  std::vector<WideString> StaleWorkingFiles;
  // Rows of files with two or more links, by device and inode of that side.
  std::multimap<std::pair<uint64_t, uint64_t>, TFileListEntry*> LeftHardLinks, RightHardLinks;
  // The resume path the previous part ended at, once this part reached it.
  WideString PartResumeReachedPath;
  // Zeroes the counters above (ResetCounters calls it).
  void ResetTraverseCounters();
  // Steps of Traverse: the merge of a level's two listings, the finishing of
  // one row (kept in CompareList or freed), the job-part check at the end
  // of a level.
  void MergeLevel(TTraverseLevel& L);
  // Adds Item, listed in Folder of a side, to StaleWorkingFiles when it is
  // a plain file with a working name and CopiedInto says the side is local
  // and the run copies into it.
  void NoteStaleWorkingFile(const DirType& Item, const WideString& Folder, bool CopiedInto);
  void FinishRow(TTraverseLevel& L, std::unique_ptr<TFileListEntry>& Row, bool Drop, bool HardLink,
                 const WideString& SkippedName, const DirType* TookLeft, const DirType* TookRight);
  void JobPartCheck(TTraverseLevel& L);

  // ---- Pair decisions and content comparison (SyncProfilePrepClass_decide.cpp) ----

  // Decides a row that exists on both sides and whose action is
  // cmUndetermined (any other row keeps its action; a one-sided share row
  // gets cmNot). DuringCopy: asked again by the copy engine just before the
  // copy. A content comparison that fails leaves the row without action
  // (cmNot) and counts BinaryComparisonFailures.
  virtual void DecidePairAction(TFileListEntry& Row, bool DuringCopy);
  void DecidePairAction(TFileListEntry& Row) { DecidePairAction(Row, false); }
  // 0 same contents, BinaryCompareDifferent, else an error code (5 when an
  // exception stopped it). Digests are taken by value. Two empty files are
  // the same without reading. A digest that cannot be had is an error, never
  // a difference. Temporary files are removed on every path.
  int64_t CompareFilesByChecksum(WideString LeftPath, WideString RightPath, int64_t LeftSize, int64_t RightSize,
                                 TMD5 LeftDigest, TMD5 RightDigest, tNxFolderTraverse* LeftTrav,
                                 tNxFolderTraverse* RightTrav, void* ListingContext,
                                 const FileCopyProgressFunction& Progress, const std::atomic<int32_t>* CancelFlag,
                                 void* Reserved, bool MainThread, bool Compare);
  // Fetches the remote file Path of a side into the local file LocalFile
  // for a checksum through the side's transfers: 0, 217 canceled, 99 a
  // failed download, 50 a side that cannot transfer.
  virtual int64_t DownloadForChecksum(tNxFolderTraverse& Traverser, const WideString& Path,
                                      const WideString& LocalFile);
  int32_t BinaryComparisonFailures = 0;
  uint32_t CompareStatus = 0;
  // Whether the volume information of each side was read (metadata-only
  // actions need both).
  bool LeftVolumeInfoRead = false;
  bool RightVolumeInfoRead = false;
  // Whether each local volume honours owners and permissions (the run reads
  // it before the listing; not on vfat, exfat, ntfs or uid=/gid= mounts).
  bool LeftPermissionsEnabled = false;
  bool RightPermissionsEnabled = false;

  // ---- Metadata differences of a pair (SyncProfilePrepClass_metadata.cpp) ----

  // Hard links of the pair: bits 19/20 and, one-way with EnforceHardLinks
  // and differing link counts of files, a copy. Sets HardLink.
  void CompareHardLinks(TFileListEntry& Row, const DirType& L, const DirType& R, bool& HardLink);
  // File flags, Finder information, extended attributes, owner, group, mode
  // and special-file kinds (local sides only): bits 18 and 21.
  void CompareUnixMetadata(TFileListEntry& Row, DirType& L, DirType& R, const WideString& LeftBase,
                           const WideString& RightBase);
  // Whether anything of the run reads what a local item keeps in its
  // extended attributes (file flags, Finder information, a stored creation
  // date) with both sides local: attribute comparison, metadata-only actions,
  // a creation-date filter, or the detail lines that name each difference.
  // Otherwise no pair's stored metadata can change a decision, and listings
  // read none of it.
  bool ComparesStoredMetadata() const;
  // cmAdjustCase, cmPermissions or cmAttributes for a one-way profile; two-way,
  // cmPermissions that carries the mode of the side that changed it.
  void SetMetadataActions(TFileListEntry& Row, const DirType& L, const DirType& R, const WideString& LeftBase,
                          const WideString& RightBase);

  // The run's file-list database exists and is open.
  bool FileListDatabaseOpen() const { return FileListDatabase != nullptr && FileListDatabase->IsOpen; }
  // The Lodestate decision of one row during the traversal.
  virtual void LodestateDecideRow(TFileListEntry& Row) { ApplyLodestateRules(Row, true); }

  // ---- Lodestate decisions, the run's file-list database and Exact Mirror
  // deletions (SyncProfilePrepClass_lodestate.cpp, _database.cpp, _mirror.cpp) ----

  // The run's database as the engine's database, or nullptr.
  tSyncDatabase* RunDatabase() const;
  // Two file times count as equal under the profile's time settings
  // (RowFlags: the row's NameFlags; bit 15 = coarse times).
  bool FileTimesMatch(int64_t Time1, int64_t Time2, uint32_t RowFlags) const;
  // A side's listed time is the time its own record holds: exactly, to the
  // listing's resolution (FileTimeAsRecorded), or to the minute where the
  // profile ignores seconds or the row's time has none; the tolerances for
  // small and whole-hour differences only for a side with coarse times.
  bool OwnRecordTimeMatches(int64_t Listed, int64_t Recorded, uint32_t RowFlags, bool LeftSide) const;
  // Corrects the row's action with the state the database remembers of both
  // sides: new, changed, changed on both sides (conflict), deleted on one
  // side. Only deletions when AllowDeletions (never from real-time events).
  // The rules and their order are in SyncLodestateRules.cpp; this reads the
  // record, gathers the row's facts and carries out the deciding rule.
  void ApplyLodestateRules(TFileListEntry& Row, bool AllowDeletions);
  // Reads the record of Row's pair into Rec: its ID, 0 when the pair is not
  // recorded or the run's volumes are not both known (Rec then as it was).
  // KeyIsLong: the key may exceed what the database stores. PathMade caches
  // the row's cleaned path (made here when the read needs it). The caller
  // holds Db's lock; a database error propagates as its exception.
  int32_t ReadRowRecord(tSyncDatabase& Db, const TFileListEntry& Row, WideString& PathMade, tDatabaseRec& Rec,
                        bool& KeyIsLong) const;
  // Two-way: which side's mode, owner or ACL changed since the pair's
  // record: the side whose access (Row.LeftAccess, RightAccess) differs from
  // the one recorded for it; where neither does or the record holds none,
  // the side whose status-change time is later than its last recording.
  // +1 the left side only, -1 the right side only, 0 both, neither, or
  // unknown (no database, no record of a side, a database error).
  int MetadataChangedSide(const TFileListEntry& Row, const DirType& L, const DirType& R) const;
  // What the rules see of one row: its sides, its record (nullptr: not
  // recorded; the records' "exists" flags are cleared where they hold no
  // data) and the profile's settings.
  TLodestateFacts LodestateFacts(const TFileListEntry& Row, tDBFileRec* LeftRec, tDBFileRec* RightRec,
                                 bool AllowDeletions) const;
  // Before a deletion: false (and the row made cmNot, existing on both
  // sides) when the missing side's file exists after all.
  bool DoubleCheckDeletion(TFileListEntry& Row);
  // One line of the deletions log for a planned deletion (base folders in
  // display form, never with credentials).
  void LogPlannedDeletion(const std::string& Reason, TFileListEntry& Row);
  // "Now" of the database decisions (local date-time); NowLocal when empty.
  std::function<TDateTime()> DecisionClock;
  TDateTime DecisionNow() const;
  // Stored with the profile, set with the Lodestate switch: a change on both
  // sides becomes a conflict.
  bool DetectBothSidesChanged = true;
  // Lodestate counters of the run.
  int32_t LodestateConflicts = 0;
  // A write of the file-list database failed in this preparation: no further
  // deletion is decided from it.
  bool DatabaseWriteFailed = false;
  int64_t RowsNotInDatabase = 0;
  // Rows whose path is longer than the database can record (counted in the
  // run's result: their deletions and moves are not carried).
  int32_t PathsTooLongToRecord = 0;
  // The database's VolumeGeneration when the first row's record was found
  // current (RecordCurrent); -1 before. Written by the thread that decides the
  // rows, read by the run once the preparation is done.
  int64_t RecordCurrentGeneration = -1;
  int64_t IgnoredDeletionsLeft = 0;   // files that remain on the left
  int64_t IgnoredDeletionsRight = 0;  // files that remain on the right
  // The guard against an empty side: when a side's base folder listed no
  // item and rows would be deleted on the other side because of that,
  // unattended runs stop with EPrepException, attended ones ask (default
  // No: the deletions become cmNot). Called after the traversal.
  void CheckEmptySideDeletions(bool UnattendedRun);
  // Items listed in each base folder by the traversal's top level.
  int32_t TopLevelLeftItems = -1;
  int32_t TopLevelRightItems = -1;

  // Opens the run's database (see the file for the arguments); true when
  // open. A damaged database is never deleted, emptied or replaced.
  bool OpenFileListDatabase(bool CanCreate, bool FreeIfMissing, bool AskOutdated, bool Relocate, bool RaiseOnError,
                            bool ReadOnly);
  // The first free database name: the profile name, then name___2, ___3...
  void FindNewDatabaseName();
  // Checks that the database belongs to the run's paths; false only when
  // the user cancelled.
  bool CheckDatabasePaths(bool AskWhenMatching, bool AllowCancel, bool Recheck);
  // Copies Source to Dest through a temporary beside Dest, synced and renamed.
  static bool CopyDatabaseFile(const WideString& Source, const WideString& Dest);
  // True when every partial-update version the right file builds on exists.
  bool CheckIncrementalChain(TFileListEntry& Row, const WideString& StartName, const WideString& RelFolder,
                             TElWideStrings* Alternatives);
  // The program-wide database folder (settled on first use).
  static WideString GetDatabasePath();
  // The database file of this profile in Folder.
  WideString DatabaseFileFor(const WideString& Folder) const;
  // The database object this preparation made itself (when the host gave none).
  std::unique_ptr<tSyncDatabase> OwnDatabase;
  // Makes OwnDatabase the database object when the host gave none (not
  // opened yet).
  void MakeOwnDatabaseObject();
  bool HasOwnDatabaseSettings = false;
  bool DatabasePathsMismatch = false;
  WideString LastDatabaseError;
  TDateTime NewestDatabaseTime = 0;
  // The last run before this one, taken when a run begins (an unattended
  // run sets LastRun to its own start before it opens the database); below
  // 0 outside a run, where LastRun is still the last run.
  TDateTime PreviousRunTime = -1;

  // BuildFileList's database step: the database object made when the host
  // gave none, freed when this call must not use it, else opened. False
  // when it cannot be created (the result text says so).
  bool OpenRunDatabase(bool UseDatabase);
  // The set-up once both base folders are checked: volumes and offsets,
  // the paths checked against the database's, the database reopened.
  void PrepareRunDatabase(const WideString& LeftBase, const WideString& RightBase);
  // Two-way Lodestate profile not run for a while or without a database:
  // offers an Exact Mirror for this run (attended runs on the main thread).
  void AskAboutMissingDatabase();

  // Exact Mirror: plans deletions of items missing on the source side.
  void MarkExactMirrorDeletions();
  void SetExactMirrorDeletions(TFileListEntry& Row, bool ShowProgressText);
  int32_t FoldersMarkedForDeletion = 0;

  // ---- Decision passes, moved files and folders, preview rows and folder
  // deletion statistics (SyncProfilePrepClass_passes.cpp, _flatright.cpp,
  // _moves.cpp, _preview.cpp) ----

  // Settles the folders for deleted files of both sides (run log lines; a
  // side whose folder is unusable gets the option off for this run).
  void CheckDeletedFilesFolders();
  WideString DeletedFolderLeft;   // expanded, trimmed
  WideString DeletedFolderRight;
  bool UseDeletedFolderLeft = false;
  bool UseDeletedFolderRight = false;
  // The passes after the comparison in their fixed order. The Exact Mirror
  // deletions are planned once, by BuildFileList, before the guard against
  // an empty side; they are not planned again here.
  void RunDecisionPasses();
  // Clears the ignored-deletion mark of Row and lowers its side's counter.
  void UnmarkIgnoredDeletion(TFileListEntry& Row);
  // Two times equal under the profile's time settings (exact unless
  // IgnoreSeconds or CoarseFlags bit 15; else within the tolerances).
  bool PassTimesMatch(int64_t A, int64_t B, uint32_t CoarseFlags, uint32_t ToleranceFlags) const;
  void FindRenamedFiles();
  // Two-way: a name new on both sides whose copy on one side holds the
  // content of a file that vanished from that side (a rename or move onto a
  // name the other side gained too) becomes a conflict, so that neither
  // content is replaced.
  void GuardUndoneMoveTargets();
  // A folder that a file from the other side would replace, with changes
  // below it since the last run: the pair becomes a conflict, both kept.
  void GuardChangedFolderReplacements();
  void ApplyDontAddFiles();
  void ApplyDontDeleteFiles();
  void ApplyDontReplaceFiles();
  void ApplyDirectionRestrictions();
  void HandleRLockingFiles();
  void ApplyFlatRightSide();
  void ApplyCopyDirection();
  void ClearExcludedCopies();
  // Progress of the passes; called only on the main thread. The host shows
  // them in its progress window (a run in a background run thread ignores
  // them); PassProgressSkipped answers whether "Skip" was pressed since.
  virtual void PassProgressStart(const WideString& /*Text*/, int64_t /*Maximum*/, const WideString& /*Button*/) {}
  virtual void PassProgressPosition(int64_t /*Position*/) {}
  virtual bool PassProgressSkipped() { return false; }
  virtual void PassProgressEnd() {}

  // The rows on one side only (the ends a move can have) sorted by name, then
  // folder (locale order, then bytes); null when the sort was cancelled.
  std::unique_ptr<std::vector<TFileListEntry*>> SortForMoveDetection();
  // The index of the first (or, FromEnd, last) row of Folder and Name, or -1.
  int32_t FindRowIndexByFolderAndName(const WideString& Folder, const WideString& Name, bool FromEnd);
  void FindMovedFiles();
  void FindMovedFolders();
  // Both searches when the profile asks for them (DetectMovedFiles, not
  // FlatRightSide, not cancelled); the folder search only when both sides
  // can rename folders.
  void FindMovedFilesAndFolders();
  bool MoveSearchSkipped = false;  // the user pressed "Skip" during the search
  int32_t MovedFoldersLeft = 0;    // folders found moved whose old folder is on the left
  int32_t MovedFoldersRight = 0;

  // The preview rows: numbers, RowIdx, marks 4 and 8, the run totals.
  // CountOnly: no tree rows; KeepActions: no action changes.
  int32_t PrepSyncPreview(bool CountOnly, bool KeepActions);
  void UpdateFolderHierarchy();
  // Delta +1 or -1 when the preview checks or unchecks Row.
  void AdjustFolderStatistics(TFileListEntry& Row, int32_t Delta);
  void PrepareIntegrityCheckActions();
  // Whether PrepSyncPreview may plan the Exact Mirror deletion of a row:
  // never when the source side's base folder listed nothing (the guard
  // against an empty side decided about those deletions already).
  bool PreviewDeletionAllowed() const;
  // Tree rows are added in unattended runs too (program setting).
  bool ShowPreviewWhenUnattended = false;
  // The statistics of the top level (UpdateFolderHierarchy).
  TFolderStatistics TopLevelStatistics;
  struct TPreviewTotals {
    int32_t Rows = 0, RowsWithAction = 0, FilesLeft = 0, FilesRight = 0;
    int32_t CopiesLeftToRight = 0, CopiesRightToLeft = 0;
    int32_t RenameCopiesLeftToRight = 0, RenameCopiesRightToLeft = 0;
    int64_t BytesLeftToRight = 0, BytesRightToLeft = 0;  // -1 once a size was unknown
    // The bytes of all planned copies: -1 when a size is unknown or the
    // sum does not fit.
    int64_t CopyBytes() const {
      int64_t Sum = 0;
      if (BytesLeftToRight < 0 || BytesRightToLeft < 0) return -1;
      return __builtin_add_overflow(BytesLeftToRight, BytesRightToLeft, &Sum) ? -1 : Sum;
    }
    int64_t GrowthRight = 0, GrowthLeft = 0;
    int32_t ConflictsLeft = 0, ConflictsRight = 0;
    int32_t MovesLeft = 0, MovesRight = 0;
    int64_t MoveBytesLeft = 0, MoveBytesRight = 0;
    int32_t DeletionsLeft = 0, DeletionsRight = 0;
    int64_t DeletionBytesLeft = 0, DeletionBytesRight = 0;
    int32_t OlderVersionDeletions = 0;  // deletions of rows with mark 1
    // Deletions the profile does not carry: files kept on that side.
    int32_t KeptLeft = 0, KeptRight = 0;
    int32_t FolderRows = 0, FolderRowsWithAction = 0;
    // The files the copy phase will work on (its file counter counts no
    // folders).
    int32_t FileRowsWithAction() const {
      return RowsWithAction > FolderRowsWithAction ? RowsWithAction - FolderRowsWithAction : 0;
    }
    int64_t AllBytes = 0;               // -1 once a size was unknown
    int64_t LargestCopy = 0;
  };
  TPreviewTotals PreviewTotals;
  std::vector<int32_t> RowIdx;  // preview row (1-based) -> compared-list index
  int32_t PendingCopiesLeftToRight = 0;  // pending changes still to be copied
  int32_t PendingCopiesRightToLeft = 0;
  std::unique_ptr<TElWideStrings> ReassemblyFiles;  // integrity mode 2
  // Counts per folder and side the shown files the run would delete; lines
  // "folder: n File(s)" into the given lists (cleared first; null skipped).
  void CalcFolderDeletionStatistics(TElWideStrings* LeftLines, TElWideStrings* RightLines);
  int32_t FoldersEmptiedLeft = 0, FoldersEmptiedRight = 0;
  int32_t FoldersAboveLimitLeft = 0, FoldersAboveLimitRight = 0;
  int32_t HighestShareLeft = 0, HighestShareRight = 0;

  // ---- Building the compared list (SyncProfilePrepClass_buildlist.cpp,
  // _traversethread.cpp, _traversers.cpp, _volumes.cpp, _basepaths.cpp,
  // _attributes.cpp) ----

  // Turns the profile into the sorted compared list of one run part. False
  // when the run must not go on (the result text says why, or a retry
  // answered). RetryNumber counts the immediate retries made so far.
  bool BuildFileList(bool Recursive, bool P2, bool RetryAllowed, int32_t RetryNumber, bool UnattendedRun,
                     bool UseDatabase);
  // The retry of a failed BuildFileList with that call's arguments: waits
  // RetryAfterSeconds (at least 10; for a missing local base folder no
  // longer than the profile's wait for access has left) and builds again,
  // within the limits.
  bool RetryBuildFileList(bool Recursive, bool P2, bool RetryAllowed, int32_t RetryNumber, bool UnattendedRun,
                          bool UseDatabase);
  // The single left base path (or, for LeftPath "*", the merged folders of
  // the selection).
  void PrepareBaseFolders(bool Merge);
  // The folders of a comma text of selection items; with Merge, items that
  // share a leading folder become that folder.
  static std::unique_ptr<TElWideStrings> ComputeBaseFolders(const WideString& ListText, bool Merge);
  // The synchronization prompt's choice for every conflict row (files only).
  void ApplyConflictPromptChoice(bool LeftToRightChosen, bool RightToLeftChosen);
  // Holds Folder for the run (HoldRunFolder with its link check), writing
  // What + its note to the log. False when a link on the way was refused:
  // the refusal is then logged and the run's error, and the run stops.
  // Held: the folder's canonical path, "" when it could not be held.
  bool HoldRunSideFolder(const std::string& Folder, const std::string& What, std::string& Note, std::string& Held);
  // Masks, the only-selected flag and both base folders checked (the
  // database part follows with the database), then held and settled: the
  // bases become the canonical paths of the folders held. False when a
  // base folder is not usable.
  bool PrepareBaseFoldersAndDatabase(bool OnlySelectedAllowed, WideString& LeftBase, WideString& RightBase,
                                     bool RerunPending);
  bool CheckBaseFolders(WideString& LeftBase, WideString& RightBase, bool RerunPending);

  // Base folders: exist, created after asking, or reported unreachable.
  bool CheckLeftBasePath(WideString& LeftBase, WideString& RightBase, bool RerunPending);
  bool CheckRightBasePath(WideString& LeftBase, WideString& RightBase, bool RerunPending);
  void ReportLeftPathError(bool CreationNotDeclined, bool RerunPending, const WideString& Path);
  void ReportRightPathError(bool CreationNotDeclined, bool RerunPending, const WideString& Path);
  // Creates Path and its missing parents on a side (locally, or through the
  // side's remote traverser); Count grows by the folders created. Register:
  // each folder created is added to CreatedFolders.
  bool SyncMakeSurePathExists(const WideString& Path, int32_t& Count, bool IsRight, bool Register);
  // Full paths of the folders the run created with Register (the run marks
  // their database records as existing folders after the copy phase).
  std::unique_ptr<TElWideStrings> CreatedFolders;
  // Held while SyncMakeSurePathExists makes local folders and extends
  // CreatedFolders and KnownFolders: copier threads make their files'
  // folders while the run's own thread makes others.
  std::mutex LocalFoldersLock;
  // SyncMakeSurePathExists; a folder that was there takes Source's
  // attributes now, one made now (mode 0700) at the end of the run.
  bool EnsureOrCreateFolder(const WideString& Source, const WideString& Dest, int32_t& Count, TCopyMode Direction,
                            bool CopySecurity, const std::string& Reason, bool DestIsRight);
  void AddDifferingFile(const WideString& RelPath);
  void AddCorrectedFile(const WideString& RelPath);

  // Attributes and forks of local items.
  // SourceStatus / DestStatus: the item's own status (a link not followed)
  // that the caller has just read, used instead of reading it again.
  // 0 when the status was carried, else the Windows code of what kept it
  // from being read or applied (681 for a link now standing where the
  // listing saw a file or folder, on either side; nothing is then set).
  int64_t MatchMacAttributes(const WideString& Source, const WideString& Dest, TCopyMode Direction, bool Reserved,
                          bool SourceIsLeft, bool ReadDestWithSecurity, bool IncludeSecurity,
                          const PosixStat* SourceStatus = nullptr, const PosixStat* DestStatus = nullptr);
  // Copies fork Kind (kAccessDataFork .. kAccessPosix) in chunks of
  // BufferSize (10240 when no buffer is given).
  bool CopyFork(const WideString& Source, const WideString& Dest, uint8_t Kind, void* Buffer, int64_t BufferSize);

  // Run paths, volumes and drive types.
  void CheckRightVolumeName(bool ResolveVolumes);
  // The base path of a side as the run uses it: RunLeftPath or RunRightPath
  // once set, before that the command line's path for one run or the
  // profile's own, variables expanded (volume names not yet resolved).
  WideString RunBasePath(bool Right) const;
  void DetectDriveTypes();
  bool DisconnectNetworkDrive(TNetworkConnection& Connection);
  bool ConnectNetworkVolumes();

  // The run's notification e-mail. A preparation alone has nothing to
  // report; the run layer (tSyncProfileRun) sends it.
  virtual void SendNotificationEmail(bool /*Force*/) {}

  // Traversers of both sides. A side that cannot be reached ends
  // MakeTraversers with false and ErrorMessage set; nothing leaves it.
  bool MakeTraversers(bool ConnectFlag1, bool ConnectFlag2, bool MayAskForPassword, bool ConnectFlag4);
  // A local traverser, or a remote one made and connected by the installed
  // remote side maker (the side's FTP settings by IsLeft; the flags go to its
  // connect). A failed connect raises EPrepException "Cannot access " + the
  // path shown with its user name but never its password; missing
  // credentials that may not be asked for raise the remote layer's
  // password-missing exception. User and Password receive what the user
  // entered while connecting.
  std::unique_ptr<tNxFolderTraverse> CreateTraverser(const WideString& Path, bool SideIsSource,
                                                     bool SideIsDestination, bool IsLeft, bool ReportErrors,
                                                     bool ConnectFlag1 = false, bool ConnectFlag2 = true,
                                                     bool MayAskForPassword = true, bool ConnectFlag4 = true,
                                                     bool ConnectFlag5 = true, WideString* User = nullptr,
                                                     WideString* Password = nullptr);
  // The remote traverser under cache and stored-listing wrappers, or nullptr
  // when T is (or wraps) a local one.
  static tNxFolderTraverse* GetFTPTraverser(tNxFolderTraverse* T);
  static bool IsFTPTraverser(tNxFolderTraverse* T);
  // Wraps the destination and/or source sides (and with WrapAllRemote every
  // remote side) in cache traversers over the run's database; and unwraps.
  void AddCacheTraversers(bool WrapAllRemote, bool CacheDestinationSides, bool CacheSourceSides);
  void RemoveCacheTraversers();

  // Traverse threads.
  // Waits for Thread with progress (or runs its body here when it was made
  // suspended), frees it and raises EPrepException when it failed.
  void WaitForTraverseThread(std::unique_ptr<TTraverseThread>& Thread);
  // The selection's items that the traversal did not reach, as rows.
  void AddSelectedItems();
  void AddSelectedItem(const WideString& Path, bool TopLevel);
  static bool ComparisonProgress(tSyncProfilePrep* Prep, int64_t Total, int64_t Done);
  // What a traverse thread runs: the paired traversal of its start folder.
  virtual void TraverseForThread(TTraverseThread& Thread);
  // The single-item check of a row the selection names: both sides probed
  // (CheckItemOnBothSides knowing neither).
  virtual void CheckSingleItem(TFileListEntry& Row);

  // ---- Single items and paths across the sides (SyncProfilePrepClass_items.cpp) ----

  // Fills Row for one item: LeftKnown / RightKnown say that the caller's
  // data (ExistsNow, ExistedBefore, IsFolder, Time when given, Size) describe
  // that side; the other side is probed (locally by file status, remotely
  // through the side's traverser, on the right also under encoded names),
  // and a pair that exists on both sides now is decided. A deletion whose
  // other side could not be learned becomes cmNot. Always true.
  bool CheckItemOnBothSides(TFileListEntry& Row, bool LeftKnown, bool RightKnown, bool ExistsNow, bool ExistedBefore,
                            bool& IsFolder, const int64_t* Time, int64_t Size, const WideString& RelFolder,
                            const WideString& FileName, const WideString& RelPath);
  // Whether Folder/Name below a side's base lies on another drive than
  // that base.
  virtual bool IsItemOnOtherDrive(bool UseLeftBase, const WideString& Name, const WideString& Folder);
  // Path relative to a side's base, with ".." steps when it lies above it
  // (and, with CountLevels, ".." rows for the levels above the base).
  void MakeRelativeLeft(WideString& Result, const WideString& Path, int32_t CountLevels) override;
  void MakeRelativeRight(WideString& Result, const WideString& Path, int32_t CountLevels) override;
  void MakeRelativeTo(WideString& Result, const WideString& Path, const WideString& Base, WideChar Delimiter,
                      bool CountLevels, int32_t Level, int32_t Side);
  // The ".." rows of levels 1..Levels above the base of Side (0 left, 1
  // right), each added once; stops at a level on another drive.
  void AddParentFolderRows(int32_t Levels, int32_t Side);
  // The right-side path of a path under the left base (or a sibling of it:
  // both bases are walked up together). False with Result empty when there
  // is none.
  bool LeftToRightPath(WideString& Result, const WideString& LeftPath);
  static bool TranslateBetweenBases(WideString& Result, const WideString& LeftPath, WideString LeftBase,
                                    WideString RightBase, WideChar LeftDelimiter, WideChar RightDelimiter);
  int32_t ParentFolderRows = 0;  // ".." rows added

  // ---- Web-site sides (_website.cpp) ----
  // A side that is a web site listed through its index pages sees only what
  // its pages link. A row added from the other side's listing may be taken
  // as present there (marked kAssumedWebRow and counted in RowsAddedLate),
  // and such rows are asked of the server once the traversal is done.
  // AssumeLeftWebItem: the site is on the left, Row came from the right
  // listing; AssumeRightWebItem mirrors it.
  void AssumeLeftWebItem(TFileListEntry& Row);
  void AssumeRightWebItem(TFileListEntry& Row);
  // Visits every marked row once (mark cleared, counter lowered) and lets
  // the site's traverser look at it; a cancel or skip request stops it and
  // leaves the remaining rows marked.
  void ProcessRowsAddedLate();
  // The folder change and item query of one marked row; a server failure
  // is logged ("ERROR <message> for <path>") and swallowed.
  void QueryAssumedWebItem(tNxFolderTraverse* Traverser, TFileListEntry& Row);
  // Whether T (or the traverser it wraps) lists a web site by its pages.
  static bool IsWebSiteTraverser(tNxFolderTraverse* T);
  static constexpr uint32_t kAssumedWebRow = 0x4000;  // NameFlags2: assumed, not listed
  int32_t RowsAddedLate = 0;

  // ---- Real-time runs (SyncProfilePrepClass_realtime.cpp) ----

  // The run's real-time monitor (the scheduler's; none for other runs).
  IRunMonitor* RealtimeMonitor = nullptr;
  // The compared list from the monitor's change events. False when a full
  // sync is needed instead (the events chosen for this run are dropped);
  // true with the rows built, or with none while the configured delay has
  // not passed. Handled events leave the monitor; raises EPrepException
  // "real-time data gone" when the monitor is gone.
  bool BuildRealTimeFileList(const WideString& LeftBase, const WideString& RightBase, const std::string& LeftBaseA,
                             const std::string& RightBaseA);
  // The compared list from folder-level change events: each changed folder
  // is listed on its own (its subfolders only when an event asks for them),
  // once per run. The events leave the monitor before the listing starts;
  // the folders of a cancelled run go back to it.
  void BuildRealTimeFolderList(bool RetryPermission);
  // The deletions planned in a partial real-time run, held back unless
  // real-time deletions are on and the safety delay since the change has
  // passed; a held deletion goes back to the monitor (as a deletion event
  // due when its delay ends) and leaves its record as it is, so that the
  // deleted item is neither copied back nor forgotten.
  void HoldRealTimeDeletions();
  // The folders whose every child this run listed (the handled paths a
  // database stores), for a partial real-time run.
  std::vector<WideString> FoldersListedWhole() const;
  // The first Count events into the run log.
  void LogRealTimeEvents(int32_t Count);
  void CheckRealTimeMonitor();
  // A deletion that a copy of the same item undoes, and a rename whose
  // target is copied too, are dropped (the newer side wins).
  void ClearActionsConflictingWithRenames();
  // The archive-flag, size and date filters of a real-time item; PassAt
  // receives a later time at which a too-young item will pass (0 for none).
  bool PassesFileFilters(const DirType& Item, double& PassAt) const;
  // The previous run's result text (kept for a real-time run with nothing to do).
  WideString PreviousRunResult;
  // The row of (Folder, Name) in the compared list, or nullptr.
  TFileListEntry* FindRowByFolderAndName(const std::string& Folder, const std::string& Name);

  // Run paths and drives (CheckRightVolumeName, DetectDriveTypes).
  bool LeftForeign = false;
  bool RightForeign = false;
  bool ApiCopyingRequested = false;
  int32_t LeftDriveType = 4;
  int32_t RightDriveType = 4;
  // The side's file system keeps times in 2-s steps (the FAT family): its
  // own record is compared with the time tolerances too.
  bool LeftTimesCoarse = false;
  bool RightTimesCoarse = false;
  bool LeftRemovable = false;
  bool RightRemovable = false;
  bool LeftSmall = false;
  bool RightSmall = false;
  int64_t LeftFree = 0;
  int64_t RightFree = 0;
  int64_t LeftTotal = 0;
  int64_t RightTotal = 0;
  bool LeftSpaceKnown = false;
  bool RightSpaceKnown = false;
  // The single left base path (empty when LeftPath "*" gives several).
  std::string SingleLeftBasePath;
  WideString SingleLeftBasePathW;
  std::unique_ptr<TElWideStrings> BaseFolderList;
  // The traversers as MakeTraversers made them (owned by Left/RightTraverser
  // or the cache traversers that wrap them).
  tNxFolderTraverse* LeftTraverserAsCreated = nullptr;
  tNxFolderTraverse* RightTraverserAsCreated = nullptr;
  bool NetworkVolumesConnected = false;
  // The mount folders of the volumes this run mounted (Connection1,
  // Connection2; empty for one it found mounted).
  std::string MountedByRun1, MountedByRun2;
  // The run's file-list database (made and owned by the host; none until
  // then) and the folder contents its cache traversers share.
  TFileListDatabase* FileListDatabase = nullptr;
  std::unique_ptr<TFolderContents> FolderContents;
  bool CacheTraversersAdded = false;
  bool DatabaseOutdated = false;  // the database's outdated verdict for this run
  bool LeftVolumeDetected = false;
  bool RightVolumeDetected = false;
  bool TraversalStopped = false;   // a base path failed: no further listing
  bool RunStopped = false;         // and no further run steps
  bool BasePathFailed = false;
  WideString RunErrorText;         // the run's error text (shown and reported)
  std::unique_ptr<TElWideStrings> DifferingFiles;
  std::unique_ptr<TElWideStrings> CorrectedFiles;
  // BuildFileList's state.
  WideString ExpandedLeftBase;       // the expanded base paths of the run part
  WideString ExpandedRightBase;
  std::string LeftBaseInRows;        // as rows store them
  std::string RightBaseInRows;
  // A local base folder as the run found when it held it, for the folder
  // times given back at the run's end: the folder it is (device, inode) and
  // its modification time (a file time). Known false: not held.
  struct TBaseFolderFound {
    bool Known = false;
    uint64_t Device = 0, Inode = 0;
    int64_t Time = 0;
  };
  TBaseFolderFound LeftBaseFound, RightBaseFound;
  WideString ExpandedVersioningFolder;
  int64_t MemoryBaseline = 0;
  bool FailedAttemptSummary = false;  // read by the run summary
  bool RetryAttempt = false;
  bool ListIncomplete = false;       // set by the traversal (Incomplete)
  bool ListKeptFile = false;         // set by the traversal (KeptFile)
  bool SizeConflictAnswered = false;
  bool SizeConflictLeftToRight = false;
  bool SizeConflictRightToLeft = false;
  bool SizeConflictLarger = false;
  bool FromRealTimeEvents = false;   // the list came from real-time events
  // A real-time run that listed only a part of the tree: the folders it
  // listed (relative, "" the base; with their subfolders when Recursive),
  // each with the time of its newest change event, and the items named by
  // an event of their own with that event's time. Only what the run listed
  // is recorded or forgotten, and a deletion waits for its safety delay
  // counted from these times.
  struct TRealTimeListed {
    WideString Path;
    bool Recursive = false;
    double Time = 0;
  };
  bool PartialRealTimeRun = false;
  std::vector<TRealTimeListed> RealTimeListedFolders;
  std::unordered_map<WideString, double> RealTimeItemTimes;
  int64_t LastProgressTickMs = 0;
  std::atomic<int32_t> ComparePercent{0};
  WideString CompareFileName;
  int32_t RemoteParseCount = 0;
  // Waits of BuildFileList, the retry and the traverse thread.
  TPrepClock Clock = SystemPrepClock();

 protected:
  // The file object of MatchMacAttributes and CopyFork.
  virtual std::unique_ptr<tMacintoshFile> NewLocalFile() { return CreateLocalFile(); }

 private:
  // CheckLeft/RightBasePath after the folder test (Exists): the attributes
  // of an existing base, or the creation attempt and the error report.
  bool CreateOrReportBase(bool IsRight, WideString& LeftBase, WideString& RightBase, bool RerunPending,
                          bool Exists);
  void ReportPathError(bool IsRight, bool CreationNotDeclined, bool RerunPending, const WideString& Path);
  // The guarded steps of BuildFileList (variables to the traversal).
  void BuildListGuarded(bool Recursive, bool P2, bool RetryPermission, bool UnattendedRun);
  // One event of the real-time list (I moves on past a consumed rename
  // target).
  void HandleRealTimeEvent(int32_t& I, int32_t N, const WideString& LeftBase, const WideString& RightBase,
                           const std::string& LeftBaseA, const std::string& RightBaseA, bool Deletions, bool Renames);
  bool IsIgnoredTempFile(const WideString& Name, bool Listed, bool IsFolder);
  // Marks the rows inside the folder of row Index as changed on the left
  // (Bit13) and the right (Bit14).
  void MarkFolderChildren(int32_t Index, bool Bit13, bool Bit14);

 public:

  // ---- Empty hooks ----
  virtual void ItemHook(void* /*Label*/, bool /*LeftToRight*/, bool /*RightToLeft*/,
                        std::atomic<int32_t>* /*CancelFlag*/, int32_t /*Step*/) {}
  virtual void BeforeFinishingHook() {}
  virtual void RunAsUserHook() {}

  // ---- Host interface (filled by the run engine and the host) ----
  // ---- Remote listings (SyncProfilePrepClass_remotelisting.cpp) ----
  // The communication folder of a side: its different service folder when
  // set, else its base folder.
  WideString RemoteServiceFolder(int32_t Side);
  // A request id not equal to the last one: thread number and a random
  // number from getrandom.
  WideString NewRemoteListingRequestId();
  // The request's lines, last "Tarv.listingrequest.$$$.end"; values lose
  // line ends.
  std::vector<std::string> RemoteListingRequestLines(int32_t Side, tNxFolderTraverse* Traverser);
  // Writes the request into the communication folder (a local folder: under
  // a working name renamed into place; a server: uploaded). False with a log
  // line when it cannot be written.
  bool SendRemoteListingRequest(tNxFolderTraverse* Traverser, int32_t Side, WideString& RequestPath,
                                WideString& AnswerName, int32_t& PartNumber);
  // Waits for the answer (or the next part while a run part resumes),
  // copies and unpacks it and returns a listing traverser wrapping
  // Traverser; Traverser itself when none was received, or EPrepException
  // "Remote listing not received" when direct scans are to be avoided. The
  // request file is removed in every case.
  std::unique_ptr<tNxFolderTraverse> ReceiveRemoteListing(std::unique_ptr<tNxFolderTraverse> Traverser, int32_t Side,
                                                          int32_t& PartNumber, const WideString& AnswerName,
                                                          WideString& RequestPath);
  static std::unique_ptr<tNxFolderTraverse> RemoveRemoteListingTraverser(std::unique_ptr<tNxFolderTraverse> T);
  // Loads the side's next answer part into Listing.
  bool SwitchToNextRemoteListingPart(tNxRemoteListingTraverse& Listing, tNxFolderTraverse* Wrapped, bool IsRight);
  // Removes the answer parts after PartNumber that were never read.
  void DeleteRemoteListingParts(tNxFolderTraverse* Traverser, int32_t Side, const WideString& AnswerName,
                                int32_t PartNumber);
  // BuildFileList's steps: requests and answers for both sides, and the
  // listing traversers replaced by the ones they wrap.
  void RequestRemoteListings();
  void RemoveRemoteListingTraversers();
  // Unpacks a zipped answer (the run's ZIP module); false when it cannot.
  virtual bool UnzipRemoteListing(const WideString& /*ZipFile*/, const WideString& /*Target*/) { return false; }
  // Tenths of a second without growth of the answer before giving up (40
  // minutes), and the 100 ms waits between two polls.
  int32_t RemoteListingGiveUpTenths = 24000;
  int32_t RemoteListingPollWaits = 50;
  // Fail instead of listing the side directly when no listing arrives (also
  // the program setting's bit 64 of "GlobalSettings").
  bool FailIfRemoteListingFails = false;
  int32_t ListingPartNumber[2] = {0, 0};
  WideString ListingAnswerName[2];
  WideString ListingRequestPath[2];
  bool ListingRequestSent[2] = {false, false};
  WideString LastRemoteListingRequestId;

 private:
  void WaitForListingStep(int32_t& Tenths, int32_t& Polls, int64_t& Largest, int32_t& GrewAt, int64_t SizeNow,
                          const WideString& AnswerPath);
  void CopyRemoteListing(const WideString& AnswerPath, const WideString& LocalPath);
  void CopyFTPListing(const WideString& AnswerPath, const WideString& LocalPath, tNxFolderTraverse* Traverser);
  WideString FetchRemoteListingPart(tNxFolderTraverse* Traverser, int32_t Side, const WideString& Name);

 public:
  virtual void AdjustChildrenToMoveIndividuallyForParent(int32_t Index, bool Apply) = 0;
  // The checksum service of the right-hand side, reached by the run
  // (tSyncProfileRun); a preparation alone writes and reads nothing.
  virtual bool SendChecksumRequest(const WideString& /*FileName*/, const WideString& /*BasePath*/,
                                   bool /*WholeFile*/, tNxFolderTraverse* /*Traverser*/, bool /*Upload*/) {
    return false;
  }
  virtual bool LoadRemoteChecksums(const WideString& /*FileName*/, bool /*RightSide*/, bool /*WholeFile*/,
                                   std::vector<uint8_t>& /*Digest*/, TFileCopyClass* /*ACopier*/,
                                   tNxFolderTraverse* /*Traverser*/, int64_t /*FileSize*/) {
    return false;
  }
  virtual void AbortCopiers() = 0;
  virtual void RunAndSummarize() = 0;
  virtual void GetVersionDependsOn(WideString& Result, const WideString& FullPath) = 0;
  virtual void AddPreviewTreeItem(int32_t Row, TFileListEntry& Entry, bool F1, bool F2) = 0;
  virtual void BeforeUserMessage() {}
  virtual void AfterDatabaseClosed() {}
  // Step 1 listing, 2 building and sorting, -2 waiting for a retry; Count =
  // rows listed so far.
  virtual void NotifyPreparationStep(int32_t /*Step*/, int32_t /*StepCount*/, int64_t /*Count*/,
                                     const WideString& /*Text*/, bool /*F1*/, bool /*F2*/, bool /*F3*/) {}
  // The list-building progress window: opened before the two sides are
  // listed and closed once the list is built or its building failed (both
  // on the thread that builds the list). Without windows nothing happens.
  virtual void BeginListProgress() {}
  virtual void EndListProgress() {}
  // The list-building progress window's answers for the queries of rows
  // assumed on a web site: whether every page is to be asked ("Parse All
  // Pages"), whether the user asked to skip the rest, and the cancel
  // button's caption while they run. Without windows: all pages, no skip.
  virtual bool ParseAllWebPages() { return true; }
  virtual bool WebQueriesSkipped() { return false; }
  virtual void SetListCancelCaption(const WideString& /*Caption*/) {}
  virtual bool AskInaccessiblePaths() = 0;
  // Files changed on both sides (Paths): the user's direction for all of
  // them; true with CopyToRight or CopyToLeft set when one was chosen, false
  // when postponed. Without windows: false.
  virtual bool AskConflictDirection(const std::vector<WideString>& /*Paths*/, bool& /*CopyToRight*/,
                                    bool& /*CopyToLeft*/) {
    return false;
  }
  virtual void WriteLogHeader() = 0;
  // True only when the host switched to another log folder just now.
  virtual bool GetLogFolder() { return false; }
  virtual bool CanSaveProfile() = 0;
  virtual bool LoggingEnabled() = 0;
  virtual WideString GetLogTarget() = 0;
  virtual int32_t GetLoggingOptions() = 0;
  virtual bool OnlyMovedFilesChosen() = 0;
  virtual bool AdjustMovedFilesOnLeft() = 0;
  virtual bool ShowLeftToRight() = 0;
  virtual bool ShowRightToLeft() = 0;
  virtual bool ShowMovedFiles() = 0;
  virtual bool ShowOnlyMovedFiles() = 0;
  virtual bool ShowUnaffectedFiles() = 0;
  virtual bool ShowOnlyBothSides() = 0;
  virtual bool ShowOnlyOneSide() = 0;
  virtual bool ShowFilesToDelete() = 0;
  virtual bool ShowOnlyFilesToDelete() = 0;
  virtual bool ShowOnlyUnaffected() = 0;
  virtual bool SelectionPathsAsGiven() = 0;
  virtual bool ReportPreviewProgress() = 0;
  virtual bool LimitPreviewRows() = 0;
  virtual bool LeaveOneSidedItemsAlone() = 0;
  virtual int32_t MaxUnattendedCopyErrors() { return 2147483647; }
  virtual int32_t MaxErrorsBeforeCancel() { return 2147483647; }
  virtual bool ProgressCanceled() = 0;
  virtual bool PreviewShown() { return true; }
  virtual void* ProgressSubTitleLabel() = 0;
  virtual std::atomic<int32_t>* CancelFlagAddress() = 0;

  // ---- Run state ----
  WideString ErrorMessage;
  bool LeftIsRemote = false;
  bool RightIsRemote = false;
  // The checksum request last written for the whole compared list.
  WideString ChecksumRequestFileName;
  std::string LeftVolumeNote;
  std::string RightVolumeNote;
  bool LeftBaseCreated = false;
  bool RightBaseCreated = false;
  // Written by the traverse thread, read by the waiter's progress display.
  std::atomic<int32_t> ItemsExamined{0};
  std::atomic<int32_t> RowsAdded{0};
  int32_t ProfileRetryCount = 0;
  int32_t ListRetryCount = 0;
  int32_t ParentLevelsAboveBase = 0;
  int32_t MovedFolderCount = 0;
  int32_t MovedFolderCount2 = 0;
  int32_t PartStopCode = 0;
  // The compared list's size when JobPartCheck last checked the memory
  // (SIZE_MAX: not yet in this walk); it checks again once the list has
  // grown by kRowsBetweenMemoryChecks rows.
  size_t MemoryCheckedAtRows = SIZE_MAX;
  static constexpr size_t kRowsBetweenMemoryChecks = 1024;
  // The own bytes of the first ListRowsCounted rows of the compared list
  // (EstimateMemoryUse adds the rows after them).
  size_t ListRowsCounted = 0;
  int64_t ListRowBytes = 0;
  WideString PartFirstFolder;
  WideString PartStopPath;
  bool PartResumeReached = true;
  std::unique_ptr<TCompareList> CompareList;
  // The last row the traversal dropped, kept for the next row's memory.
  std::unique_ptr<TFileListEntry> SpareRow;
  bool StoppedByTimeWindow = false;
  bool ScanLeft = false;
  bool ScanRight = false;
  bool ResultTextSet = false;
  bool OwnsThreadLog = false;
  bool StopRequested = false;
  TPrepHost* Host = nullptr;
  bool PreparationFailed = false;
  bool StartedHidden = false;
  std::unique_ptr<TElWideStrings> InaccessiblePathTexts;
  std::unique_ptr<TElWideStrings> InaccessiblePaths;
  std::unique_ptr<TElWideStrings> KnownFolders;  // sorted
  // What the WebDAV back-ends of this run learn about their server (known
  // folders, time property, collection marks); shared by the traverser's
  // and the copiers' back-ends, guarded inside (remote/backends).
  std::shared_ptr<void> WebDavKnowledge;
  bool DatabaseNotTrusted = false;
  std::atomic<int32_t> CancelRequest{0};
  std::atomic<int32_t> CancelNoticed{0};
  int32_t StepCount = 2;
  TDateTime RunTime = 0;
  std::unique_ptr<TElWideStrings> ConflictPromptPaths;
  WideString StatusText;  // under StatusTextLock
  mutable std::mutex StatusTextLock;
  bool RealTimeDataLost = false;
  bool SuppressCancel = false;
  bool StatisticsVerification = false;
  bool RetriesExhausted = false;
  // A remote side refused the login (in Vespertask the run then ends with
  // the server's error instead of retrying; the stored credentials stay).
  bool LoginRefused = false;
  bool ServerUntrusted = false;  // a side's server identity was not trusted
  // The bases (or a folder the run starts from) were refused as they are:
  // nested, or reached through another user's link. Trying again cannot
  // help. Cleared when the list is built anew.
  bool BaseFoldersRefused = false;
  // A local base folder was missing: the list is built again only while the
  // profile waits for access (WaitForAccess), and then only within its
  // "Wait Up To" minutes from the first miss (LocalBaseMissingSince, 0 while
  // none was missing; a date-time). Cleared when the list is built anew.
  bool LocalBaseMissing = false;
  double LocalBaseMissingSince = 0;
  // A side's server cannot do what the profile asks (keep older versions,
  // move deleted files): no retry can change that.
  bool SideCannotServeProfile = false;
  bool ServerGivenUp = false;    // a side's server was given up for this run (IsServerGivenUp)
  // Set while a remote folder is listed a second time: the traverser lists
  // it afresh, never from a listing it holds.
  bool FreshListing = false;
  std::unique_ptr<tSyncResults> Results;
  std::unique_ptr<TNxBufferTextFileClass> RunLogWriter;
  std::mutex RunLock;
  int32_t IntegrityCheckMode = 0;  // 0 off, 1 test all, 2 files needing reassembly
  WideString WaitStatusText;
  WideString ThreadMessage;

  // Listing state (FindThem and the item filters).
  std::unique_ptr<tNxFolderTraverse> LeftTraverser;
  std::unique_ptr<tNxFolderTraverse> RightTraverser;
  bool LeftIsHttpIndex = false;
  bool RightIsHttpIndex = false;
  // "Ignore totally" for matches of the program-wide exclusion masks
  // (GlobalSettings bit 16).
  bool GlobalMasksIgnoreTotally = false;
  TAttributeFilter AttributeFilter;
  int64_t SizeGranularity = 1;
  int64_t LeftSkippedFiles = 0;
  int64_t LeftSkippedFolders = 0;
  int64_t RightSkippedFiles = 0;
  int64_t RightSkippedFolders = 0;
  // The items (relative paths, "/" form, both sides) that the built-in
  // exclusions of temporary and system files left out of this run's
  // listings; any listing thread adds under BuiltInExcludedLock.
  std::mutex BuiltInExcludedLock;
  std::set<WideString> BuiltInExcluded;
  int32_t ItemsInCurrentFolder = 0;
  bool DecodedNamesFound = false;
  bool ExcludedItemKept = false;
  bool OnlySelected = false;          // list only the selected items
  bool VersioningFolderInside = false;  // the versioning folder lies in the synced folders
  WideString VersioningFolderName;
  bool NoDemangle = false;            // "/NODEMANGLE"
  bool NetworkVolumeError = false;
  bool ErrorFlag = false;
  bool RedundantEncodingsAsked = false;
  bool RedundantEncodingsRename = false;
  // Unfinished right-side transfers met by the listing (skipped; the run
  // removes them).
  std::vector<WideString> UnfinishedTransfers;
  // Traces of the listing (run log lines while the listing trace is on).
  bool ListingTrace = false;

  // Remote sides: the credentials entered during this run (asked once, used
  // by every later connect of either side), the lock that serialises remote
  // folder changes and creations of all traversers and threads of the run
  // (re-entrant), and the remote folder last made sure of (guarded by it).
  WideString RemoteRunUser;
  WideString RemoteRunPassword;
  // The document-service side's state of this run, shared by every
  // back-end of the run (the traversal's and the copiers'): the path cache
  // (remote path -> index n into the three data lists), the two log-in
  // tokens and the duplicate decisions. Lock guards every member.
  struct TGoogleDocsRunState {
    std::mutex Lock;
    bool ListsMade = false;
    std::map<std::string, int32_t> AliasList;
    std::vector<std::string> ResourceIdList;
    std::vector<std::string> ContentUrlList;
    std::vector<std::string> EditLinkList;
    std::string GoogleDocsToken;
    std::string GoogleSheetsToken;
    bool GoogleCleanUpDuplicates = false;
    bool GoogleDuplicatesAsked = false;
  } GoogleDocs;
  std::recursive_mutex RemoteFolderLock;
  WideString LastRemoteFolderMadeSure;

  // The run as the profile and the run engine describe it.
  bool Unattended = false;
  bool InternalScheduler = false;
  bool Canceled = false;            // the profile's canceled flag
  bool AbbreviatedLog = false;
  // Lines of the run's start, before its log was opened: written below the
  // log's header.
  std::vector<std::string> LinesBeforeLog;
  bool LogOnJob = false;
  bool LogOffJob = false;
  bool RerunScheduled = false;
  WideString RunLeftPath;
  WideString RunRightPath;
  WideString LeftPathRemark;
  WideString RightPathRemark;

  // Run log members.
  bool LoggingState = false;
  WideString LogFileName;
  WideString LogFolder;
  WideString LogFileNamePart;
  // Why the run log could not be opened where the settings or "/LOGPATH="
  // put it (the folder or file and the system's reason); "" when it was.
  // Set by StartLogging; a run whose log is open nowhere is refused with it
  // (RefusalBeforeRun).
  WideString RunLogProblem;
  // The log the run's own first step (a package upload resumed by a run of
  // its own) wrote: the run goes on in that log instead of starting another.
  WideString ContinuedRunLog;
  // A log of its own for each run: that log, held with a shared flock from
  // its making until it is renamed after its result, so that a later run
  // tells it from the log of a killed run (which it names "Interrupted").
  PosixFd RunLogHold;
  TDateTime AttemptStartTime = 0;
  int32_t RunNumber = 1;
  int32_t PartNumber = 1;
  WideString PartResumePath;
  // Start of the step LogStepDuration measures (monotonic milliseconds).
  int64_t LogStart = 0;

 protected:
  // Disposes one row of a list being freed. A subclass may check the row;
  // an exception here skips the row and the freeing goes on.
  virtual void DisposeRow(std::unique_ptr<TFileListEntry>& Row) { Row.reset(); }

 private:
  void Construct(TPrepHost* Host);
  // The opening part of StartLogging; false when it must start again.
  bool OpenRunLogFile(int32_t& Mode, bool& Restart);
  void WriteFullHeader(TTextLog& Log);
  WideString currentFolder_;
  mutable bool nameRuleWarned_[2] = {false, false};
};

// One listing of both sides (the paired traversal of StartPath and below) in
// a thread of its own with an 8 MiB stack, or, made suspended, run by the
// waiter in its own thread. The creator's per-thread settings are copied in.
// A failure crosses to the waiter as text (Failed, FailureClass,
// FailureText, FailureAddress). Only the waiter frees it.
class TTraverseThread {
 public:
  TTraverseThread(bool RetryAllowed, bool Recursive, bool* IncompleteFlag, bool* KeptFileFlag,
                  const WideString& StartPath, tSyncProfilePrep* Prep, int32_t Level, bool ScanLeft, bool ScanRight,
                  bool LodestateAllowed);
  // Waits for a running body, then frees LogWriter.
  ~TTraverseThread();
  TTraverseThread(const TTraverseThread&) = delete;
  TTraverseThread& operator=(const TTraverseThread&) = delete;

  // Starts the thread unless Suspended; false (Failed set) when it cannot.
  bool Start();
  // The body: the paired traversal, then the selection's items.
  void Execute();
  // Waits up to Ms for Finished; true when finished.
  bool WaitFinished(int32_t Ms);

  bool RetryAllowed;
  bool Recursive;
  bool FullListingFlag = false;
  TNameTagSettings NameTags;
  TNxCustomINIFile* SettingsStore = nullptr;  // the creator's settings store
  std::atomic<bool> Finished{false};
  bool LogEnabled = false;
  int32_t Level;
  bool ScanLeft;
  bool ScanRight;
  bool* IncompleteFlag;
  bool* KeptFileFlag;
  tSyncProfilePrep* Prep;
  WideString StartPath;
  std::unique_ptr<TNxBufferTextFileClass> LogWriter;
  bool LodestateAllowed;
  bool Suspended = false;  // the body runs in the waiter's thread
  // The thread's questions wait for the main thread: its waiter is the main
  // thread, which lets the windows work while it waits, or hands over itself.
  bool HandsOver = false;
  bool Failed = false;
  bool FailedOutOfMemory = false;  // the failure was std::bad_alloc
  std::string FailureText;
  std::string FailureClass;
  uint64_t FailureAddress = 0;

 private:
  std::mutex mutex_;
  std::condition_variable finishedCv_;
  TStackThread thread_;
};

// The header's date and time formats from the system's locale (LC_TIME),
// into the process default format settings. Call once at start-up.
void DeriveDateFormatsFromSystem();
// The rule itself: the short date and time texts of 26 April 1978, 15:10:44
// as the system writes them, applied to Settings.
void ApplySystemDateSamples(TFormatSettings& Settings, const std::string& DateSample,
                            const std::string& TimeSample);
// The locale's date-time text of a local date-time (the run log's form).
std::string LocalDateTimeText(TDateTime D);
// AnswerName, "." and the part number with at least three digits.
WideString RemoteListingPartName(const WideString& AnswerName, int32_t Part);
// The name of an action code, "cmNot" .. "cmDefault".
const char* CopyModeName(TCopyMode Mode);
