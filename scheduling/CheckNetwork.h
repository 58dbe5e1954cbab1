// The changed items of a real-time profile and their hand-over to its run:
// TCheckNetworkThread's item and ignore lists, and the change-list file that
// WriteChangeList writes into the private per-user folder and
// LoadChangedItems (TRunChangeList) reads back and deletes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/prepare/SyncRunMonitor.h"
#include "engine/profile/SyncProfileBaseClass_types.h"
#include "foundation/NxFormatSettings.h"
#include "platform/FsEvents.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

// No due time.
inline constexpr TDateTime NoDueTime = 2147483647.0;
// The kind of items re-queued by a run after a failed action.
inline constexpr int32_t ChangedItemRequeued = 99;

// One changed item: a path relative to its side's base ("" for the base).
using TChangedItem = TRealTimeEvent;

// The monitor of one profile. Its change and ignore lists are the run's
// (TRunChangeList, guarded by ChangeLock, re-entrant), which also guards
// UsedByCounter; the flags are atomics. Every list operation does nothing
// once Stopping is set.
class TCheckNetworkThread : public TRunChangeList {
 public:
  TCheckNetworkThread() = default;
  ~TCheckNetworkThread() override;
  TCheckNetworkThread(const TCheckNetworkThread&) = delete;
  TCheckNetworkThread& operator=(const TCheckNetworkThread&) = delete;

  void Lock() { ChangeLock().lock(); }
  void Unlock() { ChangeLock().unlock(); }
  // Throws std::runtime_error "Monitor terminated" once the thread is
  // terminated or finished; else counts one more user.
  void IncUsedBy();
  void DecUsedBy();
  // True while the thread is registered with the monitors (or a run's
  // change-list container is attached) and neither terminated nor finished.
  bool MonitorIsValid(const std::string& Caller) override;
  int32_t ChangedItemCount() override;
  // Appends an item (no duplicate check); NextProcessing NoDueTime for none.
  void AddChangedItem(const WideString& Path, int32_t Kind, double NextProcessing, double EventTime,
                      uint8_t Side) override;
  // Removes the first N items; later ones move to the front.
  void DeleteChangedItems(int32_t N) override;
  // Keeps an item a run handed back; its due time wakes the monitor.
  void HandBackChangedItem(const TRealTimeEvent& Event, double NextProcessing) override;
  // True when every item names one file. Otherwise every file item loses
  // its extension and becomes an approximate folder-level item.
  bool DetailedChangesAvailable() override;
  // The 1-based index of a new ignore item for Path (kept relative to the
  // side's base), or 0: a side not watched, folder mode, a path outside the
  // base, a thread stopping or terminated.
  int32_t AddIgnoreItem(int32_t Kind, const WideString& Path, bool RightSide) override;
  void SetIgnoreItemTime(int32_t Index, double Time) override;
  void ClearIgnoreItems() override;

  int32_t UsedByCounter();

 protected:
  // A local side's item now (never follows a link).
  bool ProbeItem(const WideString& Path, bool RightSide, TItemState& Out) override;

 public:
  // Unique among the monitors of this process.
  const uint64_t Serial = NextSerial();

  // ---- Watching (a thread of its own once Start is called).
  // Starts the thread; it waits for the first WakeMonitor.
  void Start();
  // Signals the thread when it waits for its wake-up (Waiting, which Start
  // sets, so the first wake-up is never lost); otherwise nothing.
  void WakeMonitor();
  // Writes "StopMonitoring for <name>" to the status log, sets Terminated
  // and wakes the thread; does not wait.
  void StopMonitoring();
  // StopMonitoring and waits for the thread to end.
  void Stop();
  // One batch of the event stream: changed items (files; folders ending in
  // "/") with their Item flags, or changed folders without them. Each
  // becomes a folder-level item of its side for its folder (an item's folder,
  // or the folder itself), one per folder. A change of an item the run
  // registered to ignore is dropped. A folder that has just appeared is an
  // item to scan with its subfolders; a folder to scan whole for any other
  // reason (lost events, a folder that cannot be watched) is such an item
  // too and sets NeedCompleteRun; a base that moved away restarts watching
  // with NeedCompleteRun set. Every reason for a complete run goes to the
  // status log.
  void HandleEventBatch(const std::vector<std::string>& Paths, const std::vector<uint32_t>& Flags);

  // Configuration and flags.
  bool Realtime = true, RunWhenAvailable = false, RunCompletelyOnce = false;
  int32_t RealtimeDelaySeconds = 0;
  int32_t MonitoringIntervalSeconds = 20;
  double StreamLatencySeconds = 5.0;
  std::string StatusLogFolder;  // "" for no status log
  std::atomic<bool> Waiting{false};
  std::atomic<bool> ResourceIsAvailable{false};
  std::atomic<bool> SchedulerHasBeenNotified{false};
  std::atomic<bool> ChangesArrived{false};
  std::atomic<int32_t> MonitorState{0};  // 1 checking, 2 monitoring folders, 3 waiting
  WideString ProfileName;
  bool MonitorSubfolders = true;
  std::atomic<TDateTime> NextFullRun{0};  // the scheduler sets it, the thread reads it
  std::vector<std::string> Inclusions, Exclusions;  // the profile's masks
  WideString LeftBase, RightBase;  // expanded
  bool WatchLeft = true, WatchRight = false, FolderMode = false;
  // The sides' network volumes (copies of the profile's), and whether each
  // is mounted or was found (a side without one counts as mounted).
  TNetworkConnection LeftDrive, RightDrive;
  bool LeftMounted = true, RightMounted = true;
  std::atomic<bool> Terminated{false};
  std::atomic<bool> Finished{false};
  std::atomic<bool> Stopping{false};
  std::atomic<bool> NeedCompleteRun{false};
  std::atomic<bool> CompleteRunRequested{false};

 private:
  static uint64_t NextSerial();
  void Execute();
  // The folder-level item of Rel on Side: a new one (ChangesArrived), or the
  // one listed already, made recursive when asked. ChangeLock held.
  void AddFolderItem(const WideString& Rel, uint8_t Side, bool Recursive);
  void MonitorLoop(bool& NotifyNow, bool& StartOver, bool& FullRunDue);
  // Waits for WakeMonitor (or Terminated); Seconds > 0: at most that long.
  void WaitForWake(double Seconds);
  // Wakes the thread whether or not it waits.
  void Signal();
  bool SideAvailable(bool Right);
  // Mounts (or finds) the network volume of each side that has one and is
  // not mounted yet; a side found elsewhere has its base rewritten.
  void MountIfNeeded();
  bool CreateEventStream();
  void FreeWatches();
  void NotifyStateChange(int32_t State);
  void Status(const std::string& Text);

  int32_t usedBy_ = 0;  // ChangeLock
  std::thread worker_;
  std::mutex wakeLock_;
  std::condition_variable wakeSignal_;
  bool woken_ = false;  // wakeLock_
  // Owned by the worker thread: the loop that receives the stream's batches.
  PlainMainLoop* loop_ = nullptr;
  FsEventStream* stream_ = nullptr;
  bool streamStarted_ = false;
  std::atomic<bool> restartWatching_{false};
};

// What a monitor reports with a change of state, copied on the monitor's
// own thread when it posts: the receiver never reads the monitor, which may
// be gone by the time the notice is handled.
struct TMonitorNotice {
  WideString ProfileName;
  bool RunImmediately = false;    // a complete run is needed: run in 5 s
  int32_t DelaySeconds = 0;       // the profile's real-time delay
  TDateTime ProposedNextRun = 0;  // state 4: the monitor's own next run
};

// Sets the handler called on the main thread (posted) when a monitor
// changes its state: 1 watching restarts, 2 monitoring folders, 3 the
// profile should run, 4 the monitor proposes its next run. nullptr: none
// (the states are only logged). Any thread.
void SetMonitorStateHandler(std::function<void(int32_t State, const TMonitorNotice& Notice)> Handler);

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

// ---- The monitors of the scheduler: at most one per profile, in slots that
// only grow (a removed monitor leaves an empty slot) until StopAllMonitors.
// MonitorLock guards the slots and every lookup.

// Makes every monitor valid (a run's change-list container is attached).
extern std::atomic<bool> MonitorAttached;
// Registers Monitor in a new slot (the list owns it); returns it. A run in
// this process that holds a change list reports its own changes to the
// registered monitor of its profile from then on (SetLiveMonitorHooks).
TCheckNetworkThread* AddMonitor(std::unique_ptr<TCheckNetworkThread> Monitor);
// The registered monitor of ProfileName, or nullptr.
TCheckNetworkThread* FindMonitor(const WideString& ProfileName);
// True with MonitorAttached; else when a slot holds Thread and it is
// neither terminated, stopping nor finished. A false result is logged
// (" Invalid Monitor: " and Name) at timer log level 5.
bool MonitorIsValid(TCheckNetworkThread* Thread, const std::string& Name);
// Clears Thread's slot (the monitor is not freed: StopAllMonitors frees);
// a thread no slot holds changes nothing and logs nothing.
void RemoveMonitor(TCheckNetworkThread* Thread);
// Stops and frees every monitor and empties the slots.
void StopAllMonitors();
// The slots (nullptr: an empty one), for the status report.
std::vector<TCheckNetworkThread*> MonitorSlots();

// ---- Network volumes of a side

// The server and share of a connection's URL: smb://[login@]host/share/...,
// afp://[login@]host/volume/..., http(s)://[login@]host[:port]/path (dav://
// and davs:// are taken as http and https). False for another scheme, one
// without a share (a WebDAV URL may name the server's root), or one that
// holds "(" (never mounted then).
struct TShareAddress {
  std::string Scheme;  // lower case: "smb", "afp", "http" or "https"
  std::string Server;  // host[:port] as written
  std::string Share;   // the path's first folder, as written ("" for a WebDAV root)
  std::string Path;    // the whole path as written, without its last "/" ("" for the root)
};
bool ParseShareAddress(const WideString& VolumePath, TShareAddress& Out);
// The mount folders of the share in the mount table: cifs mounts of
// //server/share, afpfs mounts of the AFP volume (AFPURLsMatch), and GVfs
// folders below a gvfsd-fuse mount: "smb-share:server=...,share=...",
// "afp-volume:host=...,volume=..." (AFPURLsMatch) and
// "dav:host=...,[port=...,]ssl=true|false[,prefix=...]" whose prefix is the
// URL's path or above it; a user or domain in a GVfs name is not compared,
// names, hosts and shares ignore case.
std::vector<std::string> FindShareMounts(const TShareAddress& Address);
// True when exactly one mount of the share exists; a Path on the volume's
// usual mount folder (VolumeRootOf) then moves to where it is mounted now.
// Two mounts are ambiguous: false (logged when ReportAmbiguity).
bool IdentifyMountedVolume(const TShareAddress& Address, WideString& Path, bool ReportAmbiguity);
// Finds the connection's volume, else mounts it with "gio mount" (login
// typed at its questions, one mount at a time; smb:// and afp:// with the
// share only, http and https URLs whole as dav:// and davs://) and finds it
// again; Path as IdentifyMountedVolume. Logs show the URL without its login.
// A connection that names a folder, not a URL, is there when that folder
// exists on a mounted volume. MountedBy, when given, gets the share's mount folder when this call
// mounted it ("" when it was found mounted).
bool MountNetworkDrive(TNetworkConnection& Connection, WideString& Path, bool Quiet,
                       std::string* MountedBy = nullptr);
// Unmounts a share that MountNetworkDrive mounted at Folder ("gio mount -u"):
// "" when it is gone from the mount table, else why not.
std::string EjectNetworkDrive(const std::string& Folder);
// Makes MountNetworkDrive and EjectNetworkDrive the mounter of every run's
// network volumes (SetNetworkVolumeMounter); the programs call it at start.
void InstallNetworkVolumeMounter();
