// The results of one synchronization run: counters of planned and done work,
// byte totals, failures, timing statistics and outcome flags, with the
// one-line result text and the detailed report built from them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/WideString.h"

// The calling thread's count of FTP retries; the remote traverser adds to
// it, tSyncResults::Reset zeroes it and GetReportText reports it.
extern thread_local int32_t FTPRetryCounter;

// "2 deletions not carried (rule: ignore)", "" for none: the preview's
// header and the run's result say it alike.
std::string DeletionsNotCarriedText(int64_t Count);
// "3 items left out by the built-in exclusions", "" for none: the run's
// report and log say it.
std::string BuiltInExclusionsText(int64_t Count);

// Threads: copier threads, the partial-update logic and the run thread
// change counters only while they hold Lock (the additions are plain
// read-add-write). Reset, AddResults, GetSummaryText and GetReportText take
// no lock: they run while no copier does. Lock is re-entrant; the run also
// uses it around a few shared things of its own (the status text).
class tSyncResults {
 public:
  static constexpr double NoTimeYet = 2147483647.0;  // start of the minimum statistics

  // All counters zero, the four flags false.
  tSyncResults() { Reset(0, 0, 0); }
  tSyncResults(const tSyncResults&) = delete;
  tSyncResults& operator=(const tSyncResults&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  // For std::lock_guard.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  // Lock and Unlock of a results object that may be absent (no effect then).
  static void Lock(tSyncResults* Results) {
    if (Results) Results->Lock();
  }
  static void Unlock(tSyncResults* Results) {
    if (Results) Results->Unlock();
  }

  // Stores the three values; every other counter and total := 0, the
  // minimum statistics := NoTimeYet, the other doubles := 0; the four flags
  // stay; the calling thread's FTPRetryCounter := 0.
  void Reset(int32_t PlannedRight, int32_t PlannedLeft, int32_t CopyOnly);
  // Adds Other's counters and totals (not the timing statistics nor the
  // pending progress) and ORs the flags. With CombinePlannedByMaximum the
  // planned counts become the largest of own, Other's and the copied count
  // instead (several attempts of one run). The caller holds what lock it
  // needs.
  void AddResults(const tSyncResults& Other, bool CombinePlannedByMaximum);
  // Records one copied file that took Seconds (> 0; other values are
  // ignored) under Lock: a file that counts for rates and has at least 1024
  // bytes moves the rate extremes, every one the time extremes and totals.
  void RecordCopyTime(double Seconds, int64_t Size, bool CountsForRates);
  // The one-line result text ("12 copied (1.5 MB), 2 conflicts", "INCOMPLETE:
  // 4 copied (10.0 kB) of 10", "Nothing to be done", ...). TestMode for a
  // test run: "N tested", no sizes, no "of M".
  void GetSummaryText(WideString& Text, bool TestMode) const;
  // The multi-line report (lines ended by CR LF); the summary text when no
  // line applies. Reads the calling thread's FTPRetryCounter.
  void GetReportText(WideString& Text) const;
  // The report of a results object that may be absent ("" then).
  static void GetReportText(const tSyncResults* Results, WideString& Text) {
    if (Results)
      Results->GetReportText(Text);
    else
      Text.clear();
  }

  int32_t PlannedToLeft = 0;
  int32_t PlannedToRight = 0;
  int32_t CopiedToRight = 0;
  int32_t CopiedToLeft = 0;
  int32_t UpdatedOnLeft = 0;
  int32_t UpdatedOnRight = 0;
  int32_t MovedOnLeft = 0;
  int32_t MovedOnRight = 0;
  int32_t DeletedOnLeft = 0;
  int32_t DeletedOnRight = 0;
  int32_t OlderVersionsRemoved = 0;
  int32_t SecurityCopied = 0;   // status changes made (folders included)
  int32_t SecurityFailed = 0;   // status changes refused or not made
  int32_t FoldersCreatedOnLeft = 0;
  int32_t FoldersCreatedOnRight = 0;
  int32_t FoldersRemovedOnLeft = 0;
  int32_t FoldersRemovedOnRight = 0;
  int32_t RenamedOnLeft = 0;
  int32_t RenamedOnRight = 0;
  int64_t PlannedBytes = 0;  // -1 when the run cannot tell
  int64_t BytesCopiedToRight = 0;
  int64_t BytesCopiedToLeft = 0;
  int64_t BytesWrittenToRight = 0;  // size at the destination when it differs (ZIP packages)
  int64_t BytesWrittenToLeft = 0;
  int64_t BytesDeletedOnLeft = 0;
  int64_t BytesDeletedOnRight = 0;
  int64_t BytesMovedOnLeft = 0;
  int64_t BytesMovedOnRight = 0;
  int32_t FoldersMovedOnLeft = 0;
  int32_t FoldersMovedOnRight = 0;
  int32_t FilesWithErrors = 0;         // of the last pass of the copy loop
  int32_t AccessProblems = 0;          // of the last pass
  int32_t NotFoundFailures = 0;        // of the whole run
  int32_t DeniedOrLockedFailures = 0;  // of the last pass
  double FastestCopyTime = NoTimeYet;  // seconds
  double SlowestCopyTime = 0;
  double TotalCopyTime = 0;
  double FastestTransferRate = 0;  // bytes per second, files of 1 kB or more
  double SlowestTransferRate = NoTimeYet;
  int64_t TimedBytes = 0;
  int64_t TimedFiles = 0;
  int64_t PartialTransferred = 0;
  int64_t PartialTransferredToRight = 0;
  int64_t PartialTransferredToLeft = 0;
  int64_t PartialSaved = 0;
  int64_t PartialSavedToRight = 0;
  int64_t PartialSavedToLeft = 0;
  int64_t ResumedBytes = 0;
  int32_t ConfirmationsMissing = 0;
  int32_t Conflicts = 0;
  int32_t ConflictsUnresolved = 0;  // conflicts the run left to its user (the run is incomplete)
  // Paths too long for the file-list database: never recorded, so their
  // deletions and moves cannot be told and are not carried (the run is incomplete).
  int32_t PathsNotRecorded = 0;
  int32_t DeletionsFailed = 0;  // planned deletions still not done at the end of the run
  // Planned deletions a stopped run (cancelled, or at the end of its time
  // window) did not reach: not tried, so not failed.
  int32_t DeletionsNotDone = 0;
  int32_t DeletionsHeldBack = 0;  // planned deletions a safety rule held back (each one waits for a confirmation)
  // Two-way: files deleted on one side and kept on the other because the
  // profile's rule for deletions is to ignore them (the sides stay different).
  int32_t DeletionsNotCarried = 0;
  // Copies the user declined when asked ("Do not overwrite"): answered, so
  // neither missing nor part of the planned copies still to be done.
  int32_t NotOverwrittenAsChosen = 0;
  // Working files that interrupted copies left on a local side and that the
  // run removed (nobody held them): counted, never reported one by one.
  int32_t WorkingFilesRemoved = 0;
  // Items that the built-in exclusions of temporary and system files ("~*",
  // "*.$$$", ...) left out of the run: counted, named only with "/LOGLIST".
  int32_t BuiltInExclusionsLeftOut = 0;
  int64_t PendingProgressToRight = 0;  // reported by parallel copiers, not yet shown
  int64_t PendingProgressToLeft = 0;
  bool FailedPaths = false;
  bool ZipCreateFailed = false;
  bool ZipCopyFailed = false;
  bool TimeWindowEnded = false;
  int32_t CopyOnlyLimit = 0;  // the profile's CopyOnly for this run; 0 = no limit
  // Bytes the copiers actually moved (the action-result handling adds them).
  int64_t BytesTransferredToRight = 0;
  int64_t BytesTransferredToLeft = 0;

 private:
  std::recursive_mutex mutex_;
};
