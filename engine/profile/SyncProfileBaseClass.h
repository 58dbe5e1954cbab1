// tSyncProfileBase: every setting of a profile with its initial value, the
// predicates, age filter, identity, checkpoints, variables and masks, schedule
// and descriptions. Records in _types.h; module state in the other _*.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/profile/SyncProfileBaseClass_descriptions.h"
#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/profile/SyncProfileBaseClass_types.h"
#include "engine/profile/SyncProfileBaseClass_variables.h"
#include "engine/profile/SyncSelection.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/WideString.h"

// The end date of the age filter: 2199-12-31.
inline constexpr TDateTime AgeFilterEndDate = 109574.0;
// FromDaysOld value that means "no limit".
inline constexpr int32_t NoFromDaysLimit = 365000;

// One profile: its settings, schedule state and run bookkeeping. The base of
// tSyncProfileInfo > tSyncProfilePrep > tSyncProfileRun > tProfile.
// A profile object belongs to one thread at a time (the main thread while it
// is edited, a run thread while it runs) and takes no locks of its own.
// Texts are wide unless the field says narrow (std::string, UTF-8).
// Passwords held here (RunAsPassword, EncryptionPassword, the connection and
// proxy passwords) are never written to a log.
// A label that any thread may set and read (the run's last checkpoint: the run
// thread, the traversal thread and every copier thread set it, each many times
// per file).
// Any thread may call Set, SetLiteral and Get. busy_ guards text_; literal_,
// when not null, is the latest text and outranks text_. Holding busy_ lasts
// as long as moving or copying a short string, so a thread that finds it taken
// spins (yielding after a while) instead of sleeping: the many writers never
// cost each other a system call.
class TSharedLabel {
 public:
  void Set(std::string Text) {
    TGuard Guard(busy_);
    text_.swap(Text);
    literal_.store(nullptr, std::memory_order_release);
  }
  // Text must live as long as the label (a string literal): it is kept as a
  // pointer, so a label set per item costs no copy and no lock.
  void SetLiteral(const char* Text) { literal_.store(Text, std::memory_order_release); }
  // A literal is cut to the label's length (255 bytes) here, when read.
  std::string Get() const {
    if (const char* Literal = literal_.load(std::memory_order_acquire)) return LabelOfLiteral(Literal);
    TGuard Guard(busy_);
    if (const char* Literal = literal_.load(std::memory_order_acquire)) return LabelOfLiteral(Literal);
    return text_;
  }
  // The first 255 bytes of Literal, no UTF-8 character cut.
  static std::string LabelOfLiteral(const char* Literal);

 private:
  struct TGuard {
    explicit TGuard(std::atomic<bool>& Busy) : Busy_(Busy) {
      for (int Spins = 0; Busy_.exchange(true, std::memory_order_acquire);)
        while (Busy_.load(std::memory_order_relaxed))
          if (++Spins > 64) std::this_thread::yield();
    }
    ~TGuard() { Busy_.store(false, std::memory_order_release); }
    std::atomic<bool>& Busy_;
  };
  mutable std::atomic<bool> busy_{false};
  std::string text_;
  std::atomic<const char*> literal_{nullptr};
};

class tSyncProfileBase {
 public:
  // Every field at its initial value below; nothing is thrown.
  tSyncProfileBase();
  // The same, then Name := ProfileName (CreateNamed).
  explicit tSyncProfileBase(const WideString& ProfileName);
  // Calls ClearRunData(false) of this class; a later class clears its own
  // run data in its own destructor.
  virtual ~tSyncProfileBase();
  tSyncProfileBase(const tSyncProfileBase&) = delete;
  tSyncProfileBase& operator=(const tSyncProfileBase&) = delete;

  // ---- Virtual operations ----

  // Frees Selection, then clears RunAsUser, RunAsPassword and RunAsDomain.
  // Flag is not used here. Later classes call this one first.
  virtual void ClearRunData(bool Flag);
  // Reads the profile editor's controls into the fields / fills the editor
  // from the fields; Host is the main window (the host class checks it).
  virtual void ReadFromEditor(void* Host) = 0;
  virtual void ShowInEditor(void* Host) = 0;
  // Runs the profile; true when the last pass ended well.
  virtual bool Run(bool Unattended, bool Scheduled, bool ShowPreview, bool RunEvenIfDisabled,
                   int32_t RunId) = 0;
  // Records the computer the profile is saved on: with Force, or while
  // ComputerName is blank (blanks and control characters only), ComputerName
  // := ProgramComputerName(); with Force, or while SystemVolumeSerial is 0,
  // SystemVolumeSerial := the thread's ThreadVolumeSerial.
  virtual void DetermineSystemID(bool Force);
  // Path relative to the left / right base folder.
  virtual void MakeRelativeLeft(WideString& Result, const WideString& Path, int32_t CountLevels) = 0;
  virtual void MakeRelativeRight(WideString& Result, const WideString& Path, int32_t CountLevels) = 0;

  // ---- Flag predicates (no side effects). A profile is one-way when
  // LeftToRight differs from RightToLeft. ----

  // SecurityFlag bit 0 (owner), bit 2 (group) or bit 4 (permissions).
  bool CopiesSecurity() const;
  bool CopiesOwner() const;        // bit 0
  bool CopiesPermissions() const;  // bit 4
  // CopiesSecurity, (one-way or Force), and any of bits 1, 3, 5.
  bool UpdatesExistingSecurity(bool Force) const;
  // (one-way or Force) and bits 4 and 5 both set.
  bool UpdatesExistingPermissions(bool Force) const;
  // Share processing is not available on this platform: always false;
  // SharesFlag is only stored and edited.
  bool ProcessesShares() const;
  bool ShareSelectedFoldersOnly() const;
  bool ShareTranslatePaths() const;
  // With ExactMirrorDeletes, or Lodestate with DeletedFileAction scaDelete
  // or scaDeletePermanently: UnattendedSpecialWarnings; otherwise false.
  bool NeedsSpecialSafetyCheck() const;
  // (AlwaysUnattended or Force) and either ExactMirrorReplacesNewerFiles
  // with UnattendedOverwriteNewer, or ExactMirrorDeletes with
  // UnattendedDeleteFiles and not MoveDeletedFilesIntoFolder.
  bool HasRiskyUnattendedSettings(bool Force) const;
  // EncryptionLevel 3 to 6 (the ZIP-compatible methods).
  bool UsesZipEncryption() const;
  // 1, 2, 3 for EncryptionLevel 4, 5, 6; 0 otherwise.
  int32_t ZipEncryptionStrength() const;

  // ---- Option string (SyncProfileBaseClass_optionstring*) ----

  // Result := the option string of the profile (2529 characters, version
  // 'Z'). Normalises the profile first (see the .cpp). ProtectCredentials
  // stores the login of a remote LeftPath or RightPath in its protected form.
  // A value that does not fit its field throws SoftException naming the
  // setting ("p<>1767" and "Saving profile error, p<>2528+1" for the two
  // position checks); Result is then unchanged. HoursOld beyond 32 bits of
  // seconds throws ERangeError.
  void GetOptionString(std::string& Result, bool ProtectCredentials);
  // Reads a stored option string of any version into the fields it holds.
  // False, and nothing changed, for a text IsReadableOptionString refuses
  // (shorter than 1067 characters, or a damaged one shorter than 1168).
  // Never reads outside Text; damaged values fall back to defaults.
  bool SetOptionString(const std::string& Text);

  // ---- Storage in the settings store (SyncProfileBaseClass_storage) ----

  // Writes the whole profile under its encoded name: the option string and
  // the keys of its lists and texts, in one transaction of an SQLite store.
  // Does nothing with DontSave, without a name, or while the settings file is
  // not writable. A value that does not fit the option string, or a store
  // error, throws and leaves the stored profile as it was.
  void SaveToReg();
  // Reads the profile named Name (raw key fallback). False, and nothing
  // changed, when no option string is stored; false, nothing changed and a
  // message naming the profile (a message box unless UnattendedMode, and the
  // timer log) when the stored string is refused. Store errors pass on.
  bool ReadFromReg(bool ExpandPaths);
  // Re-reads the stored option string (Reload) keeping the run data asked
  // for, and/or writes the option string back (Save), holding the store's
  // write lock from the reload to the write. False when DontSave, no name,
  // or (with Reload) no stored option string.
  bool SaveSpecificFields(bool KeepWarnings, bool KeepRunState, bool KeepNextRun, bool Reload, bool Save);
  // The stored profile under Key differs from NewOptionString and the fields
  // outside it (run data positions not counted).
  bool StoredProfileDiffers(const std::string& NewOptionString, const std::string& Key);

  // ---- Other operations ----

  // MinDate and MaxDate from FromDaysOld (F), ToDaysOld (T) and HoursOld (H)
  // relative to now. With day ages in use (F <> 365000 or T <> 0): H <> 0
  // gives [now - F - |H|/24, end] when F <> 365000, else [0, now - T -
  // |H|/24]; H = 0 gives [F > 0 ? now - F : 0, T > 0 ? now - T : end].
  // Without day ages: H > 0 gives [0, now - H/24], H < 0 [now + H/24, end],
  // H = 0 leaves both dates alone. FilterTimestamps is not looked at.
  void CalcAgeFilterDates();
  // AdvancedSSHSettings := the SSH defaults (9, true, true, 0x77FFEFFF, 7,
  // 255, 0x3FFF, 8192, 32768, 131072, 32).
  void SetDefaultSSHOptions();
  // Records a checkpoint label: to the checkpoint log when the checkpoint
  // switch is on, then into ProfileCheckPoint and the calling thread's last
  // checkpoint, cut to 255 bytes (never inside a UTF-8 character). Never
  // throws.
  void SetCheckPoint(const std::string& Text);
  void SetCheckPoint(const WideString& Text);
  // The same for a string literal (kept as a pointer: no text is built
  // unless the checkpoint switch writes it or somebody reads it).
  void SetCheckPoint(const char* Literal);

  // ---- Variables, masks and the selection (SyncProfileBaseClass_variables) ----

  // Text with the main user's variables (when UseMainUserVariables),
  // "$LEFTPATH", "$RIGHTPATH" and "$PROFILENAME" (exact case) replaced, then,
  // unless NoPathVariables, the path variables for Time (0: now). Settings
  // errors of user variables pass on.
  void ExpandVariables(WideString& Result, const WideString& Text, bool NoPathVariables, TDateTime Time) const;
  WideString ExpandVariables(const WideString& Text, bool NoPathVariables = false, TDateTime Time = 0) const;
  // Rebuilds the selection's masks and path lists from FileMasks and
  // ExcludeFileMasks (or the command-line overrides), the program-wide
  // exclusion masks and, with AddDefaultExclusions, DefaultExclusionMasks.
  // Creates Selection when missing. An invalid wildcard mask throws
  // EWideMaskException; an unreadable mask file is logged and skipped.
  void PrepMasks(bool AddDefaultExclusions);
  // Creates Selection when missing and prepares it from FolderMasks,
  // SubfolderSelections, the left base (SavedLeftPath, else
  // ExpandedLeftPath), ExpandedRightPath and UseSubfolderSelection, with
  // ForMatching = Flag. Its exceptions pass on.
  void PrepareSelection(bool Flag);

  // ---- Schedule (SyncProfileBaseClass_schedule) ----
  // "Now" is ScheduleNow(); times are local date-times.

  // Days + (Hours + Mins/60 + Secs/3600)/24.
  double ScheduleInterval() const;
  // The stored NextRun must be computed afresh. May set NextRunTooFar.
  bool NextRunIsStale(bool ForFullRun, TDateTime NextRun, TDateTime CurrentTime);
  // Computes the next run into NextRun and NextDateTime (MinTime 0: now +
  // 15 s, or now + 2 s for Realtime and RunWhenAvailable profiles); may set
  // NextFullRun. A search that finds no time clears ScheduledNormally, leaves
  // NextRun 0 and says so in the timer log. LaunchMissed is set on the daily
  // and general paths. Does nothing in a process that runs one profile on its
  // own (RunsSingleProfile).
  void FindNextProfileTime(TDateTime& NextRun, bool KeepFutureTime, TDateTime MinTime, bool AfterRun,
                           bool AllowSoonDailyRun, bool& LaunchMissed);
  // Whole-day schedules only: NextRun to OrigTimeOfDay's time of day on its
  // date; with StepForward, on by Days until it is at least After and the
  // time window allows it (at most 361 steps).
  void AdjustNextDailyRun(TDateTime& NextRun, bool StepForward, TDateTime After) const;
  // An additional time of day in force that comes before NextRun (and not
  // before MinTime) and the window allows replaces NextRun.
  void ApplyAdditionalTimes(TDateTime& NextRun, TDateTime MinTime) const;
  // A whole-day schedule whose run due since LastRun was missed by Time.
  bool ScheduledLaunchMissed(TDateTime Time) const;
  // HandleMissedJobs, not Monthly, Days >= 1, Hours, Mins and Secs 0.
  bool IsWholeDaySchedule() const;
  // A scheduled run outside its time window (weekdays not counted) that is
  // to stop: only with the window enforced and the run started by the
  // scheduler; DuringRun needs StopRunningProfiles.
  bool IsOutOfTimeWindow(bool DuringRun) const;
  bool HasAdditionalTimes() const;
  // Adds a random delay below RandomDelay minutes to NextDateTime when it
  // still is the planned time of day of a daily schedule.
  void ApplyRandomDelay();

  // ---- Descriptions and status texts (SyncProfileBaseClass_descriptions) ----

  // Plain-text description (CR LF line ends): name, direction, schedule,
  // last run, both sides through DisplayPath.
  void GetDescription(WideString& Text, bool IncludeSchedule, bool IncludeLastRun);
  // The same in HTML; texts are escaped and both sides shown through
  // DisplayPath, never with a login.
  void GetDescriptionHTML(WideString& Text, bool IncludeSchedule);
  // "<->", "-->", "<--" or " & ".
  void DirectionArrow(std::string& Text) const;
  // "Last Run: " + date and time (+ " (" + result + ")"), or "Last Run: never".
  void GetLastRunText(WideString& Text) const;
  // "Last Success: " + date when on another day than LastRun; else "".
  void GetLastSuccessText(WideString& Text) const;
  // "Checkpoints: " + ProfileCheckPoint + "/" + the process-wide checkpoint.
  void GetCheckPointsText(std::string& Text) const;
  bool IsExactMirror() const { return ExactMirrorDeletes || ExactMirrorReplacesNewerFiles; }
  // Whether Path lies in a base folder of the run and, with
  // UseSubfolderSelection, in the prepared selection.
  bool IsPathSelected(const WideString& Path);
  // HoursOld in whole seconds, halves away from zero; throws ERangeError
  // beyond 32 bits.
  int32_t HoursOldInSeconds() const;

  // ---- Identity, sides and mode ----
  WideString Name;
  bool Disabled = false;
  WideString LeftPath;
  WideString RightPath;
  bool Subfolders = false;
  bool LeftToRight = false;
  bool RightToLeft = false;
  bool UseSubfolderSelection = false;
  tMoveModes MoveFilesMode = tMoveModes::mmCopy;
  // A move copies, then deletes the source, also on one volume (option
  // string 1269, yes/no).
  bool MoveByCopying = false;
  // A base folder that moving files left to right empties may be removed
  // (option string 1361, yes/no).
  bool RemoveEmptiedBaseFolder = false;
  bool Lodestate = false;
  WideString SubfolderSelections;

  // ---- Comparison ----
  bool IgnoreSmallTimeDifferences = true;
  int32_t MaxSecondsDiff = 2;
  bool IgnoreExactHourDifferences = true;
  int32_t MaxExactHourDiff = 1;
  bool IgnoreTimestamp = false;
  bool IgnoreSeconds = false;
  tBinaryCompModes BinaryCompMode = tBinaryCompModes::bcmNone;
  bool AttributeComparison = false;
  bool AdjustCase = false;
  bool AdjustFolderTimes = false;
  bool DetectHardLinks = false;
  bool EnforceHardLinks = false;
  bool AlwaysCopy = false;
  bool VerifyStatistics = false;
  TSizeConflictAction SizeConflictAction = TSizeConflictAction::scaAsk;
  bool UseRemoteMD5Left = false;
  bool UseRemoteMD5Right = false;

  // ---- Exact Mirror and deletions ----
  bool ExactMirrorDeletes = false;
  bool ExactMirrorReplacesNewerFiles = false;
  bool DelayDeletions = false;
  double DeletionDelay = 14.0;    // days
  double OVDeletionDelay = 14.0;  // days, for older versions
  bool DeleteNonMatchingFilters = false;
  bool DeleteDeselected = false;
  bool DeleteNonMatchingMasks = false;
  bool RecycleOverwrittenFiles = false;
  bool RecycleDeletedFiles = false;
  bool MoveDeletedFilesIntoFolder = false;
  WideString DeletedFilesFolderL;
  WideString DeletedFilesFolderR;
  bool DeleteOlderVersionsPermanently = true;
  bool DontDoubleCheckDeletions = false;
  bool DontDeleteFiles = false;

  // ---- File access ----
  bool DatabaseSafe = false;
  tVolumeShadowModes VolumeShadowMode = tVolumeShadowModes::vsNone;
  bool SpecifyVSSWriters = false;
  WideString VSSWriters;
  bool CheckDestWriteable = false;
  bool TakeOwnershipAllowed = false;

  // ---- Copying ----
  bool DetectMovedFiles = false;
  bool DetectRenamedFiles = true;
  bool VerifyAfterCopy = false;
  bool RetryOnFailedVerification = false;
  bool DontScanDest = false;
  bool DontAddFiles = false;
  bool DontReplaceFiles = false;
  int32_t MaxParallelCopiers = 0;
  bool BypassOSFileBuffering = false;
  bool WindowsAPICopying = false;
  bool PreserveLastAccess = false;
  bool ObeySpeedLimit = false;
  double SpeedLimit = 0.0;
  bool IgnoreGlobalLimits = false;
  bool LargerMeansNewer = false;
  bool AlwaysAppend = false;
  bool AutoResume = false;
  bool CheckExistenceDuringCopying = false;
  bool CompareAgainDuringCopying = false;
  bool DontMirrorTimestamps = false;
  bool ZeroMeansOlder = false;
  int32_t CopyOnly = 0;  // files per run, 0 = no limit

  // ---- Folders ----
  bool CreateEmptyFolders = true;
  bool RemoveEmptyFolders = true;
  bool CreateNewFolderEachDay = false;
  bool IncludeTimeInCreatedFolderNames = true;
  bool FlatRightSide = false;
  bool FlatRightCopyLatest = false;
  WideString IntermediateRightPath;
  bool ContinueAfterInterimIncomplete = false;

  // ---- Remote sides ----
  TFTPSettings LeftFTPSettings;   // Passive true, rest zero
  TFTPSettings RightFTPSettings;  // Passive true, rest zero
  TSSHOptions AdvancedSSHSettings;  // all zero

  // ---- Job ----
  bool AlwaysUnattended = false;
  WideString RightVolumeMustBe;
  bool ShutDownWhenRunViaScheduler = false;
  bool ShutDownWhenRunUnattended = false;
  bool ShutDownWhenRunAttended = false;
  bool CheckboxesInPreview = false;
  WideString ExecuteBefore;
  WideString ExecuteAfter;
  bool DoRunAsUser = false;
  WideString RunAsUser;
  WideString RunAsDomain;
  WideString RunAsPassword;
  bool CheckFreeSpace = false;
  TNetworkConnection Connection1;
  TNetworkConnection Connection2;
  WideString ExternalCopyingTool;
  WideString ExternalToolVar1;
  WideString ExternalToolVar2;
  WideString ExternalToolVar3;
  WideString ExternalToolVar4;
  WideString ExternalToolVar5;
  WideString ExternalToolVar6;
  int32_t ExternalToolMaxParallel = 0;
  bool NoEmail = false;
  bool NoLogFileAttach = false;
  bool EmailAlways = false;
  bool EmailOnlyWhenError = false;
  bool EmailIfNothing = false;
  bool NoDriveMissingEmail = false;
  bool AddRecipients = false;
  int32_t EmailFilesOverride = 2;  // 2: the program setting applies
  WideString OverrideRecipients;

  // ---- Masks and filters ----
  WideString FileMasks;
  bool UseFolderMasks = false;
  WideString FolderMasks;
  bool ScanWholeTreeForFolderMasks = false;
  bool IncludeAllSubfoldersOfMatchingFolders = false;
  WideString Restrictions;
  bool RestrictLeftToRight = false;
  bool RestrictRightToLeft = false;
  bool CopyBackupFiles = false;
  WideString ExcludeFileMasks;
  bool ExcludeMasksIgnoreTotally = false;
  bool HiddenFiles = true;
  bool HiddenFolders = true;
  bool NeedArchiveFlags = false;
  bool ResetArchiveFlags = false;
  bool FollowJunctionPoints = true;
  bool FilterSizes = false;
  int64_t MinSize = 0;
  int64_t MaxSize = 0;
  bool FilterTimestamps = false;
  TDateTime MinDate = 0.0;  // computed by CalcAgeFilterDates
  TDateTime MaxDate = 0.0;
  bool TimeFilterFolders = false;
  bool UseTargetDate = false;
  int32_t FromDaysOld = NoFromDaysLimit;
  int32_t ToDaysOld = 0;
  double HoursOld = 0.0;  // > 0: at least this old; < 0: at most this old
  TDateTime TargetDate = 0.0;
  bool FilterByCreation = false;

  // ---- Safety ----
  bool WarnReadOnly = true;
  bool WarnLarger = true;
  bool WarnNewer = true;
  bool WarnDeletions = true;
  bool WarnMoving = true;
  int32_t WarnDeletingPerc = 10;
  bool WarnDeletingFolder = true;
  int32_t WarnDeletingFolderPerc = 40;
  bool UnattendedOverwriteReadOnly = true;
  bool UnattendedOverwriteLarger = true;
  bool UnattendedOverwriteNewer = false;
  bool UnattendedDeleteFiles = false;
  int32_t UnattendedDeleteMaxPercent = 90;
  bool UnattendedSpecialWarnings = true;

  // ---- Schedule and monitoring ----
  bool ScheduledNormally = false;
  bool IntervalIsIdleTimeBetweenRuns = false;
  bool SpecifyNextRun = false;
  bool RepeatAfter = false;
  TDateTime NextDateTime = 0.0;
  double OrigTimeOfDay = 0.0;
  std::array<double, 4> AdditionalTimes{};      // the "1..4" of the settings are indexes 0..3
  std::array<bool, 4> UseAdditionalTimes{};
  int32_t Days = 0;
  int32_t Hours = 0;
  int32_t Mins = 0;
  int32_t Secs = 0;
  int32_t RandomDelay = 0;  // minutes
  bool RunUponShutDown = false;
  bool RunUponStartUp = false;
  bool Realtime = false;
  bool RunWhenAvailable = false;
  int32_t MonitoringIntervalSeconds = 0;
  bool UseMinimumPause = false;
  int32_t PauseHours = 0;
  int32_t PauseMinutes = 0;
  bool RunCompletelyOnce = false;
  bool RealTimeDeletions = false;
  int32_t RealTimeDeletionsSafetyDelay = 0;
  bool RealTimeRenames = false;
  bool RealTimeIgnoreTempFiles = true;
  int32_t FullRunBasedOnTimeSeconds = 0;
  int32_t FullRunBasedOnItemCount = 0;
  int32_t RealtimeDelaySeconds = 5;
  bool RealtimeFolderMode = false;

  // ---- Lodestate ----
  TDCActions DateConflictAction = TDCActions::dcaTakeNewest;
  TSCActions DeletedFileAction = TSCActions::scaNothing;
  TMVActions MovedFileAction = TMVActions::mvaSmartAdjust;
  bool DetectUnchangedLeft = false;
  bool DetectUnchangedRight = false;
  bool DetectServerSizeMods = false;
  bool ConflictsAddDollar = false;
  bool ConflictsAddNumber = false;
  bool ConflictsAddUser = false;
  bool ConflictsAddTime = false;
  bool ConflictsIfExistsAddNumber = false;
  bool BothNewConflict = false;
  bool BothNewConflictCheckArchiveFlagAndTimestamp = true;

  // ---- Special ----
  bool CacheDestination = false;
  bool DoubleCheckCacheHoles = false;
  int32_t RefreshCacheEvery = 0;
  int32_t CacheNotRefreshedCounter = 0;
  bool CacheSource = false;
  // Bit 0 copy owner, 1 also for existing files, 2 copy group, 3 also for
  // existing files, 4 copy permissions, 5 also for existing files, 6 set by
  // the editor whenever it writes the value.
  int32_t SecurityFlag = 0;
  int32_t SecurityFlag2 = 0;
  int32_t SharesFlag = 0;
  WideString TargetDomain;
  bool PartialFileUpdating = false;
  bool UseRemoteMD5Service = false;
  bool PartialFastMode = false;
  bool DontFallBackFromPartial = false;
  bool SplitResourceForks = false;
  bool LeftRemoteListing = false;
  bool RightRemoteListing = false;
  bool UseDifferentRemoteServicePaths = false;
  WideString DifferentRemoteServiceFolderL;
  WideString DifferentRemoteServiceFolderR;
  WideString LocalRemoteServiceFolderL;
  WideString LocalRemoteServiceFolderR;
  bool RedownloadServerModifiedUploads = false;
  bool LabelTargetVolume = false;
  WideString TargetVolumeLabel;
  WideString NameForDatabase;
  WideString DBLeftBasePath;
  WideString DBRightBasePath;
  bool DBReadOnly = false;
  tCPStrategies CPStrategy = tCPStrategies::cpNone;
  tDWMQY NewCPInterval = tDWMQY::cNone;
  bool BuildAllIncrementalsAgainstCheckpoints = false;
  bool RemoveOldIncrementals = false;
  int32_t RemoveIncrementalsOlderThanDays = 0;
  tRemoveCheckpoints RemoveCheckpoints = tRemoveCheckpoints::rcNone;
  bool KeepOnlyXIfAllBlocksChange = false;

  // ---- Versioning ----
  bool KeepMultipleVersions = false;
  int32_t MaxVersions = 0;
  bool VersioningOnlyRight = false;
  bool UseVersioningFolder = false;
  WideString VersioningFolder;
  bool UseVersioningSubfolder = false;
  bool UseVersioningTree = false;
  bool FilenameEncoding = false;
  bool V4EncodedUTC = false;
  bool DoNotDecodeLeftNames = false;
  bool DoNotDecodeRightNames = false;
  bool RemoveParenthesizedVersions = false;
  bool Remove12Versioning = false;
  bool CleanUpVersions = false;

  // ---- Waiting and retrying ----
  bool WaitForAccess = false;
  bool TolerateDisconnections = false;
  int32_t WaitMinutes = 0;
  bool RetryFileList = false;
  bool RetryProfile = false;
  bool InfiniteReruns = false;
  int32_t MaximumReruns = 0;
  int32_t RetryAfterSeconds = 0;
  bool AvoidLockedFilesRerun = false;

  // ---- Zipping and encryption ----
  bool ZipFilesIndividually = false;
  bool UseZIPPackages = false;
  bool ZipDirectlyToDest = false;
  bool UnzipAll = false;
  int64_t MaxPackageSize = 1099511627776;
  bool UseRemoteUnzipService = false;
  bool UseProfileNameForPackage = false;
  bool DontTimestampZIPs = false;
  bool ReplaceZIPPackages = false;
  int32_t FilesPerPackage = 25000;
  int64_t MaxSizeForPackage = 1099511627776;
  bool AutoUnzip = false;
  bool AutoDecrypt = false;
  int32_t EncryptionLevel = 0;  // 3 to 6: the ZIP-compatible methods
  WideString EncryptionPassword;
  bool DecryptRightToLeft = true;

  // ---- Schedule state, run bookkeeping and derived values ----
  TTimeWindow TimeWindow;  // Weekdays = all seven days, rest zero
  bool HandleMissedJobs = true;
  bool Monthly = false;
  // The next run as the user last entered it (EnteredNextRun): the editor and
  // the quick-setup page store it; a real-time or when-available profile
  // that is also scheduled runs completely then.
  TDateTime NextFullRun = 0.0;
  TDateTime LastRun = 0.0;
  TDateTime ScheduleCalculatedAt = 0.0;
  bool NextRunTooFar = false;
  bool RunIsScheduled = false;
  bool RealTimeRunActive = false;
  WideString LastRunResult;
  std::string ComputerName;  // narrow
  uint32_t SystemVolumeSerial = 0;
  bool UseDeviatingDatabaseName = false;
  bool UseDBBasePaths = false;
  WideString ExpandedLeftPath;
  WideString ExpandedRightPath;
  std::unique_ptr<tSyncSelection> Selection;  // owned; none at first
  WideString ReplaceLeft;
  WideString ReplaceRight;
  bool UseMainUserVariables = false;
  WideString MainUserName;
  WideString MainUserProfile;
  WideString MainLocalAppData;
  WideString MainAppData;
  WideString FTPListCommand;
  WideString SavedLeftPath;
  bool ExcludeLeftDeletedFilesFolder = false;
  bool ExcludeRightDeletedFilesFolder = false;
  WideString LeftDeletedFilesFolderMask;
  WideString RightDeletedFilesFolderMask;
  bool HasPathMasks = false;
  WideString ResourceForkPrefix = u"._";
  TSharedLabel ProfileCheckPoint;  // at most 255 bytes
  bool DontSave = false;
  std::string RunModeText = "Copying";  // narrow; "Copying" or "Testing"
  // Changes the preparation makes for one run only; never stored.
  bool TempExactMirror = false;
  bool TempLeftToRightOff = false;
  bool TempRightToLeftOff = false;
  // The last line WriteRunLogLineOnce wrote for this profile.
  std::string LastRunLogLine;
  // The run's speed-limit group in the process's shared speed limits (set
  // by the preparation; -1 = none). Written under the limits' lock.
  int32_t SpeedLimitGroupIndex = -1;

  // ---- Further values of the option string ----
  TDateTime LastSuccessfulRun = 0.0;
  TDateTime LoadedLastRun = 0.0;
  bool CompleteCopyIf = false;
  int32_t CompleteCopyThreshold = 0;
  bool PartialRemoteOneByOne = false;
  // Kept equal to FilenameEncoding by the editor and the quick-setup page
  // (the 'J'/'K' of position 1791).
  bool FilenameEncodingCompanion = false;
  uint8_t Opt1083 = 0;
  uint8_t Opt1084 = 0;
  int32_t Opt1185 = 0;  // 0..3
  int32_t Opt1340 = 1;
  bool Opt1359 = false;
  bool Opt1362 = false;
  uint8_t Opt1363 = 2;  // 0..3
  bool Opt1364 = false;
  bool Opt1365 = false;
  bool Opt1366 = false;
  bool Opt1367 = false;
  bool Opt1368 = false;
  bool Opt1369 = false;
  // Kept equal to Lodestate by the editor and the quick-setup page.
  bool LodestateCompanion1 = false;
  bool LodestateCompanion2 = false;
  // The share of files (0..100) that may be new on both sides before the
  // Lodestate database counts as incomplete; the Lodestate dialog edits it.
  int32_t MaxBothNewPercentage = 1;
  bool Opt1665 = false;
  bool Opt1666 = false;
  bool Opt1667 = false;
  bool Opt1377Bit0 = false;
  bool Opt1654 = false;
  int32_t Opt1655 = 3;
  bool Opt1701 = true;
  bool Opt1735 = false;
  bool Opt1736 = false;
  bool Opt1179Bit0 = true;
  int32_t Opt1180 = 1000;
  bool Opt1179Bit1 = true;
  bool Opt1179Bit2 = true;
  // A web-site side (stored at 1179 bits 3 and 6): local copies count as
  // current without a server query; files of the local side are taken as
  // present on the site although its pages do not link them.
  bool HTMLPreferLocalCopy = false;
  bool HTMLAssumeLocalFilesExist = true;
  bool Opt1179Bit5 = true;
  bool Opt1179Bit4 = true;
  uint8_t Opt1184Low = 0;   // 0..3
  uint8_t Opt1184High = 0;  // 0..3
  bool Opt1371 = false;
  int32_t Opt1370 = 1;
  bool Opt1339Old = false;
  bool Opt1059Bit6 = false;
  bool Opt1372Bit6 = false;
  bool Opt1261Bit1 = false;
  bool Opt1400Bit2 = false;
  bool Opt1400Bit3 = false;
  bool Opt1377Bit4 = false;

 protected:
  // The run's base folders and path replacements for IsPathSelected. Here:
  // the selection's base folders once prepared, else the expanded base
  // paths, and no replacement (Source empty). The run classes give theirs.
  virtual void GetRunBaseFolders(WideString& Left, WideString& Right) const;
  virtual void GetPathReplacement(bool RightSide, WideString& Source, WideString& Replacement) const;

 private:
  bool IsOneWay() const { return LeftToRight != RightToLeft; }
  // The mask text Text added to List (created when missing) as AddMasks does.
  std::unique_ptr<TMaskList> AddMasks(const WideString& Text, bool Include, std::unique_ptr<TMaskList> List,
                                      bool ProgramWide);
  // The schedule search of FindNextProfileTime for T (NextRun or
  // NextFullRun); MinTime may change for the rest of the call.
  void ComputeNextTime(TDateTime& T, bool IsFull, TDateTime& MinTime, bool KeepFutureTime, bool AfterRun,
                       bool AllowSoonDailyRun, bool& LaunchMissed);
};

// True when any of the four flags of Profile.UseAdditionalTimes is set.
bool AnyAdditionalTimeUsed(const tSyncProfileBase& Profile);
// The SSH record of a new profile, which the SSH settings dialog's
// "Standard" preset shows (9, true, true, 0x77FFEFFF, 7, 255, 0x3FFF, 8192,
// 32768, 131072, 32); the SFTP back-end never offers an algorithm the SSH
// library lacks, "none" or DES, whatever the sets hold.
void SetStandardSSHOptions(TSSHOptions& Options);

// ---------------------------------------------------------------------------
// Checkpoints and tagged critical sections

// Sets the process-wide last checkpoint (cut to 255 bytes) and, when the
// checkpoint switch is on, writes it to the checkpoint log.
void SetGlobalCheckPoint(const std::string& Text);
// The same for a string literal (kept as a pointer: a label set per item
// builds no text unless the checkpoint switch writes it or somebody reads it).
void SetGlobalCheckPoint(const char* Literal);
// The process-wide last checkpoint (a copy; any thread).
std::string GlobalCheckPoint();
// The calling thread's last checkpoint (empty at thread start).
const std::string& ThreadCheckPoint();

// Enters Section; Tag names the caller for diagnosis and has no effect.
// Leave with LeaveCriticalSection. Throws std::logic_error for a section
// that is not initialised.
void EnterCriticalSectionTagged(TRTLCriticalSection& Section, const char* Tag);

// Field: 30 blanks overwritten with GlobalCheckPoint() + "/" +
// ThreadCheckPoint(), cut at 30 characters.
void FillCheckPointField(std::array<char, 30>& Field);
// Writes the field without its trailing blanks between double quotes as one
// line of Log. False when the write failed (its code is left for IOResult).
bool WriteCheckPointField(TTextLog& Log, const std::array<char, 30>& Field);
// Writes Text as one line of the calling thread's run log when that log is
// open and Text differs from Profile.LastRunLogLine, which then becomes Text.
void WriteRunLogLineOnce(tSyncProfileBase& Profile, const std::string& Text);
