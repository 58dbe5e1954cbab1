// tSyncProfilePrep: the preparation layer of a profile run (base
// tSyncProfileInfo): run state, cancel state, the host's virtual operations,
// the action texts of the preview and the run log. Split by topic in _*.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/SyncProfileInfoClass.h"
#include "engine/SyncResults.h"
#include "filesystem/NxBufferTextFile.h"
#include "filesystem/NxFolderTraverse.h"
#include "filesystem/SyncCopyMode.h"
#include "filesystem/SyncFileStuff_listentry.h"
#include "filesystem/SyncRemoteListingTraverser.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/ElUnicodeStrings.h"
#include "platform/WideString.h"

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
};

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
extern std::atomic<bool> DetailedTimingLog;
// Set by a run started by hand in its own thread (read by StartLogging).
extern thread_local bool ThreadStartedManually;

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
  void SetStatusText(const WideString& Text) { StatusText = Text; }
  void SetStatusTextA(const std::string& Text) { StatusText = Utf8ToWide(Text); }
  // The current-folder text, under the lock of Results.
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
  // Decides a row again after CollectVersions changed it; the pair rules
  // fill this in.
  virtual void DecidePairAction(TFileListEntry& /*Row*/) {}

  // ---- Empty hooks ----
  virtual void ItemHook(void* /*Label*/, bool /*LeftToRight*/, bool /*RightToLeft*/,
                        std::atomic<int32_t>* /*CancelFlag*/, int32_t /*Step*/) {}
  virtual void BeforeFinishingHook() {}
  virtual void RunAsUserHook() {}

  // ---- Host interface (filled by the run engine and the host) ----
  virtual void AdjustChildrenToMoveIndividuallyForParent(int32_t Index, bool Apply) = 0;
  virtual void SendChecksumRequest() = 0;
  virtual void LoadRemoteChecksums() = 0;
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
  virtual bool AskInaccessiblePaths() = 0;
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
  std::string LeftVolumeNote;
  std::string RightVolumeNote;
  bool LeftBaseCreated = false;
  bool RightBaseCreated = false;
  int32_t ItemsExamined = 0;
  int32_t RowsAdded = 0;
  int32_t ProfileRetryCount = 0;
  int32_t ListRetryCount = 0;
  int32_t ParentLevelsAboveBase = 0;
  int32_t MovedFolderCount = 0;
  int32_t MovedFolderCount2 = 0;
  int32_t PartStopCode = 0;
  WideString PartFirstFolder;
  WideString PartStopPath;
  bool PartResumeReached = true;
  std::unique_ptr<TCompareList> CompareList;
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
  bool DatabaseNotTrusted = false;
  std::atomic<int32_t> CancelRequest{0};
  std::atomic<int32_t> CancelNoticed{0};
  int32_t StepCount = 2;
  TDateTime RunTime = 0;
  std::unique_ptr<TElWideStrings> ConflictPromptPaths;
  WideString StatusText;
  bool RealTimeDataLost = false;
  bool SuppressCancel = false;
  bool StatisticsVerification = false;
  bool RetriesExhausted = false;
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

  // The run as the profile and the run engine describe it.
  bool Unattended = false;
  bool InternalScheduler = false;
  bool Canceled = false;            // the profile's canceled flag
  bool AbbreviatedLog = false;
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

// The header's date and time formats from the system's locale (LC_TIME),
// into the process default format settings. Call once at start-up.
void DeriveDateFormatsFromSystem();
// The rule itself: the short date and time texts of 26 April 1978, 15:10:44
// as the system writes them, applied to Settings.
void ApplySystemDateSamples(TFormatSettings& Settings, const std::string& DateSample,
                            const std::string& TimeSample);
// The name of an action code, "cmNot" .. "cmDefault".
const char* CopyModeName(TCopyMode Mode);
