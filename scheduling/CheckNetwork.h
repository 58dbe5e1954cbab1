// The changed items of a real-time profile and their hand-over to its run:
// TCheckNetworkThread's item and ignore lists (the container a real-time run
// fills from a change list; the watching itself comes with the monitors), and
// the change-list file that WriteChangeList writes into the private per-user
// folder and LoadChangedItems reads back and deletes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "platform/WideString.h"

// No due time.
inline constexpr TDateTime NoDueTime = 2147483647.0;
// The kind of items re-queued by a run after a failed action.
inline constexpr int32_t ChangedItemRequeued = 99;

// One changed item: a path relative to its side's base ("" for the base).
struct TChangedItem {
  int32_t Kind = 0;
  WideString Path;
  TDateTime Time = 0;
  bool SideFlag = false;
  bool Unsupported = false;
  bool FolderLevel = false;   // a folder to scan, not one file
  bool Approximate = false;   // names no exact file
  bool Recursive = false;     // subfolders must be scanned too
};

// An item the run wrote itself (its own change must not start a run).
struct TIgnoreItem {
  int32_t Kind = 0;
  WideString Path;
  TDateTime Time = NoDueTime;
  bool Side = false;  // false left, true right
  bool Reserved = false;
};

// The monitor of one profile as far as its changed items go. Any thread may
// call every operation; ChangeLock (re-entrant) guards the item and ignore
// lists and UsedByCounter; the flags are atomics. Every list operation does
// nothing once Stopping is set.
class TCheckNetworkThread {
 public:
  TCheckNetworkThread() = default;
  TCheckNetworkThread(const TCheckNetworkThread&) = delete;
  TCheckNetworkThread& operator=(const TCheckNetworkThread&) = delete;

  void Lock() { changeLock_.lock(); }
  void Unlock() { changeLock_.unlock(); }
  // Throws std::runtime_error "Monitor terminated" once the thread is
  // terminated or finished; else counts one more user.
  void IncUsedBy();
  void DecUsedBy();
  int32_t ChangedItemCount();
  // The item at Index (0-based; it stays the thread's). An index outside
  // the list throws std::out_of_range "Incorrect changed item index";
  // nullptr once Stopping is set.
  TChangedItem* GetChangedItem(int32_t Index);
  // Appends an item (no duplicate check); DueTime NoDueTime for none.
  void AddChangedItem(const WideString& Path, int32_t Kind, bool SideFlag, TDateTime Time, TDateTime DueTime);
  // Removes the first N items; later ones move to the front.
  void DeleteChangedItems(int32_t N);
  // True when every item names one file. Otherwise every file item loses
  // its extension and becomes an approximate folder-level item.
  bool DetailedChangesAvailable();
  // The 1-based index of a new ignore item for Path (below the side's base),
  // or 0: a side not watched, folder mode, a path outside the base, a
  // thread stopping or terminated.
  int32_t AddIgnoreItem(int32_t Kind, const WideString& Path, bool RightSide);
  void SetIgnoreItemTime(int32_t Index, TDateTime Time);
  void ClearIgnoreItems();
  std::vector<TIgnoreItem> IgnoreItemsCopy();
  // Reads a change-list file into the items and deletes it. Only a plain
  // file of this user directly in the private per-user folder is read (else
  // SoftException, nothing deleted); a line that does not parse throws
  // SoftException and leaves the file and the items read so far.
  void LoadChangedItems(const std::string& FileName);

  int32_t UsedByCounter();

  // Configuration and flags.
  WideString ProfileName;
  bool MonitorSubfolders = true;
  TDateTime NextFullRun = 0;
  std::vector<std::string> Inclusions, Exclusions;  // the profile's masks
  WideString LeftBase, RightBase;
  bool WatchLeft = true, WatchRight = false, FolderMode = false;
  std::atomic<bool> Terminated{false};
  std::atomic<bool> Finished{false};
  std::atomic<bool> Stopping{false};
  std::atomic<bool> NeedCompleteRun{false};
  std::atomic<bool> CompleteRunRequested{false};
  std::atomic<TDateTime> EarliestDue{NoDueTime};

 private:
  std::recursive_mutex changeLock_;
  std::vector<std::unique_ptr<TChangedItem>> items_;  // changeLock_
  std::vector<TIgnoreItem> ignore_;                    // changeLock_
  int32_t usedBy_ = 0;                                 // changeLock_
};

// Hands the changes of Thread to a run. CompleteRunRequested: FullRun, the
// flag cleared, no file. Else with items: a new change-list file (mode 0600,
// ".$$$") in the private per-user folder, four lines an item (kind; path;
// time with "." and 5 decimals; five Y/N flags), and exactly the items
// written are removed afterwards. An item whose path holds CR or LF cannot be
// a record: FullRun instead, the items removed, no file. A write error
// leaves FileName empty and the items in place. "Monitor terminated" from a
// finished thread passes on, with the lock released.
void WriteChangeList(TCheckNetworkThread& Thread, std::string& FileName, bool& FullRun, bool& NothingToDo);

// ---- The real-time status log: "realtime status log.txt" in LogFolder,
// appended block by block (created on the first write) under one lock. The
// writers never throw: a log that cannot be opened or written is skipped.

inline constexpr const char* RealtimeStatusLogName = "realtime status log.txt";
// A message block: empty line, separator, date and time, Text, separator,
// empty line.
void WriteRealtimeStatus(const std::string& LogFolder, const std::string& Text);
// The start or the stop block of Thread's monitor (the stop block with
// LastError as a line of its own when not empty).
void WriteStartStopStatus(const std::string& LogFolder, TCheckNetworkThread& Thread, bool Stop,
                          const std::string& LastError);
// The status report of the monitors (nullptr: an empty slot); false when
// the log cannot be opened.
bool WriteMonitoringStatusReport(const std::string& LogFolder, const std::vector<TCheckNetworkThread*>& Monitors);

// Test seam: called after each item is written (with the thread's lock held).
extern std::function<void(int32_t Index)> ChangeListItemWritten;
