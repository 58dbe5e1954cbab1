// A run's real-time monitor as the preparation and the copy engine see it:
// the change events recorded below the profile's base folders, and the
// ignore list of changes the run makes itself. TRunChangeList keeps both
// lists; the scheduler's monitor thread derives from it and says whether it
// is alive.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WideString.h"

// One recorded change. Kind: 1 added, 2 deleted, 3 modified, 4 rename (old
// path), 5 rename (new path, right after its kind 4), 99 an item a run
// acted on, to be checked again; 0 a folder-level change, or an event
// voided. Path is relative to the base folder of Side (0 left, 1 right),
// "/" separated. Time is a local date-time.
struct TRealTimeEvent {
  int32_t Kind = 0;
  WideString Path;
  double Time = 0;
  uint8_t Side = 0;
  bool FolderLevel = false;  // the monitor reduced the event to its folder
  bool Unsupported = false;
  bool Approximate = false;  // names no exact file (its extension dropped)
  bool Recursive = false;    // the folder's subfolders must be scanned too
  double Due = 0;            // handed back by a run: no run for it before this time
};

// Any thread may call it; every operation takes the monitor's lock, and a
// caller holding ChangeLock across several calls sees a stable list.
class IRunMonitor {
 public:
  virtual ~IRunMonitor() = default;
  // True while the monitor is registered and alive; Caller tags the log.
  virtual bool MonitorIsValid(const std::string& Caller) = 0;
  // Registers Path as about to be changed by the run; the 1-based index of
  // its ignore item.
  virtual int32_t AddIgnoreItem(int32_t Kind, const WideString& Path, bool RightSide) = 0;
  // The time (TDateTime) until which ignore item Index stays valid.
  virtual void SetIgnoreItemTime(int32_t Index, double Time) = 0;
  // Forgets the ignore items (after a real-time list was built).
  virtual void ClearIgnoreItems() = 0;

  // The monitor's lock (re-entrant).
  virtual std::recursive_mutex& ChangeLock() = 0;
  // Number of recorded events (0 when the monitor is terminated).
  virtual int32_t ChangedItemCount() = 0;
  // Event Index (0-based), editable in place; raises "Incorrect changed item
  // index" out of range. Valid until the list changes.
  virtual TRealTimeEvent& GetChangedItem(int32_t Index) = 0;
  // Removes the first Count events.
  virtual void DeleteChangedItems(int32_t Count) = 0;
  // Appends an event and lowers the next processing time to NextProcessing.
  virtual void AddChangedItem(const WideString& Path, int32_t Kind, double NextProcessing, double EventTime,
                              uint8_t Side) = 0;
  // Every recorded event carries file detail (no folder-level event).
  virtual bool DetailedChangesAvailable() = 0;
  // When the monitor next starts a run (local date-time).
  virtual double NextProcessingTime() = 0;
  virtual void SetNextProcessingTime(double Time) = 0;
  // Keeps Event (kind, path, time, side and flags as given) for a later
  // run, due at NextProcessing: a change this run saw but leaves to a
  // later one (a deletion waiting for its safety delay, a folder it could
  // not list). A run's change list hands it on to the profile's live
  // monitor, which outlives the run.
  virtual void HandBackChangedItem(const TRealTimeEvent& Event, double NextProcessing) = 0;
};

// An item on disk as a monitor sees it (for a folder only that it is one).
struct TItemState {
  bool Exists = false;
  bool Folder = false;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  bool operator==(const TItemState& O) const {
    return Exists == O.Exists && Folder == O.Folder && (Folder || !Exists || (Size == O.Size && ModifiedNs == O.ModifiedNs));
  }
};

// The two lists of a monitor. MonitorIsValid is the owner's.
class TRunChangeList : public IRunMonitor {
 public:
  struct TIgnoreItem {
    int32_t Kind = 0;
    WideString Path;
    bool RightSide = false;
    double EndTime = 2147483647.0;
    // The item as the run left it, probed when its time was set (when the
    // monitor can look at it): a change that leaves it otherwise is not
    // the run's own.
    bool StateKnown = false;
    TItemState State;
  };

  int32_t AddIgnoreItem(int32_t Kind, const WideString& Path, bool RightSide) override;
  void SetIgnoreItemTime(int32_t Index, double Time) override;
  void ClearIgnoreItems() override;
  std::recursive_mutex& ChangeLock() override { return lock_; }
  int32_t ChangedItemCount() override;
  TRealTimeEvent& GetChangedItem(int32_t Index) override;
  void DeleteChangedItems(int32_t Count) override;
  void AddChangedItem(const WideString& Path, int32_t Kind, double NextProcessing, double EventTime,
                      uint8_t Side) override;
  bool DetailedChangesAvailable() override;
  double NextProcessingTime() override;
  void SetNextProcessingTime(double Time) override;
  void HandBackChangedItem(const TRealTimeEvent& Event, double NextProcessing) override;
  // True when an event is due at Now: any event but one handed back for a
  // later time.
  bool HasDueItems(double Now);
  // A folder-level event (kind 0, the folder mark set).
  void AddFolderChange(const WideString& Folder, double EventTime, uint8_t Side);
  // A copy of the ignore list.
  std::vector<TIgnoreItem> IgnoreItems();
  // True when a change of Path (relative to the base of its side) at time
  // Now is the run's own: an ignore item of that side names Path (and the
  // item is still as the run left it, where that is known), or, with
  // OrBelow (a folder that has just appeared), an item below it, and its
  // time has not passed. Once every item has passed the list is emptied
  // (an index handed out before stays meaningless then, never another's).
  bool IsIgnoredChange(const WideString& Path, bool RightSide, bool OrBelow, double Now);

 protected:
  // The item at Path (relative to the base of its side) now; false when
  // this list cannot look (the default: it watches nothing).
  virtual bool ProbeItem(const WideString& Path, bool RightSide, TItemState& Out);

 public:
  // Reads a change-list file (four lines an event: kind; path; time with
  // "." or ","; five Y/N flags: right side, unsupported, folder level,
  // approximate, recursive) into the events and deletes it. Only a plain
  // file of this user directly in the private per-user folder is read (else
  // SoftException, nothing deleted); a line that does not parse throws
  // SoftException and leaves the file and the events read so far.
  void LoadChangedItems(const std::string& FileName);

 private:
  std::recursive_mutex lock_;
  std::vector<TRealTimeEvent> events_;
  std::vector<TIgnoreItem> ignore_;
  double nextProcessing_ = 0;
};

// How a run in this process reaches the live monitor of its profile, to
// register the changes it makes itself: installed by the owner of the
// monitors. AddIgnoreItem returns the live item's index (0: none) and the
// serial number of the monitor that took it; SetIgnoreItemTime sets that
// item's time only while that monitor is still the profile's.
// HandBackChangedItem gives an event to the live monitor of Profile; false
// when there is none.
struct TLiveMonitorHooks {
  std::function<int32_t(const WideString& Profile, int32_t Kind, const WideString& Path, bool RightSide,
                        uint64_t& Monitor)>
      AddIgnoreItem;
  std::function<void(const WideString& Profile, uint64_t Monitor, int32_t Index, double Time)> SetIgnoreItemTime;
  std::function<bool(const WideString& Profile, const TRealTimeEvent& Event, double NextProcessing)>
      HandBackChangedItem;
};
void SetLiveMonitorHooks(TLiveMonitorHooks Hooks);

// The monitor of a run started with a change list: no watching, it only
// holds the events read from the list, and stays valid for the whole run.
// With ProfileName set, the ignore items the run registers also go to the
// live monitor of that profile in this process (if there is one), so that
// it does not take the run's own changes for new ones, and the events the
// run hands back, or leaves untaken when it ends, go to that monitor too
// (kept here when there is none).
class TRunChangeListMonitor : public TRunChangeList {
 public:
  ~TRunChangeListMonitor() override;
  bool MonitorIsValid(const std::string&) override { return true; }
  void HandBackChangedItem(const TRealTimeEvent& Event, double NextProcessing) override;
  int32_t AddIgnoreItem(int32_t Kind, const WideString& Path, bool RightSide) override;
  void SetIgnoreItemTime(int32_t Index, double Time) override;
  WideString ProfileName;

 private:
  struct TLiveItem {
    uint64_t Monitor = 0;
    int32_t Index = 0;
  };
  std::vector<TLiveItem> live_;  // ChangeLock; one per ignore item
};
