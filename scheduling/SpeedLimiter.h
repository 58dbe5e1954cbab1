// TSpeedLimiter: the speed limits (MB/s) that every copying profile of every
// process of the user shares: the global limit and the limits of profile
// groups (a profile's group is the first word of its name). The limiters of
// the processes exchange their counts of copying jobs as mcSpeedLimitStatus
// messages over the MultiCom channel: the server collects the clients'
// counts and tells each client what all the others run.
//
// Roles: client (IsServer false, from creation) <-> server (MakeServer, the
// scheduler program). Messages between two limiters of one role are ignored.
//
// Thread rules: copier threads call JobStartedCopying, JobStoppedCopying,
// GetSpeedLimit and RunSpeedLimit; everything else runs on the main thread.
// lock_ guards every field and the runs' RunningCopies and
// SpeedLimitGroupIndex; nothing is sent while it is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/profile/SharedSpeedLimits.h"
#include "platform/MainThread.h"
#include "platform/NxPipes.h"
#include "platform/WideString.h"
#include "scheduling/SyncPipeRecords.h"

// A limit that means "no limit".
inline constexpr float kNoSharedLimit = 1000000.0f;
// A group limit that exempts the group's profiles from the global limit.
inline constexpr float kExemptFromGlobalLimit = -1.0f;

// The group a profile belongs to: the first word of its name (up to a blank,
// "{", "[", "(", "," or ";"); empty when the name is a single word.
WideString SpeedLimitGroupOfName(const WideString& ProfileName);

class TSpeedLimiter : public ISharedSpeedLimits {
 public:
  // Init: the status timer (500 ms) is off until a change.
  TSpeedLimiter();
  // Done: after it the status timer and the sends do nothing.
  ~TSpeedLimiter() override;
  TSpeedLimiter(const TSpeedLimiter&) = delete;
  TSpeedLimiter& operator=(const TSpeedLimiter&) = delete;

  // ---- Settings: Main/GlobalSpeedLimit (negative = not active; absent =
  // -100) and one key per group in section GroupSpeedLimits.
  void LoadSettings();
  void SaveSettings();

  // ---- What the copy engine calls (ISharedSpeedLimits)
  void JobStartedCopying(tSyncProfileRun& Run) override;
  void JobStoppedCopying(tSyncProfileRun& Run) override;
  int32_t RunningCopiesOf(const tSyncProfileRun& Run) override;
  int32_t OwnJobCount() override;
  // Steps 1 to 4 of GetSpeedLimit: the run's share of its group's and the
  // global limit (and its own limit with UseProfileLimit).
  double RunSpeedLimit(tSyncProfileRun& Run, bool UseProfileLimit) override;
  int32_t AssignGroupIndex(tSyncProfileBase& Profile) override;
  // The limit of one running copy of Run: its share divided among its
  // running copies; kNoSharedLimit for no limit.
  float GetSpeedLimit(tSyncProfileRun& Run, bool UseProfileLimit);
  // The index of Profile's group in the known groups; -1 when none.
  int32_t GroupIndexOf(const tSyncProfileBase& Profile);

  // ---- Limits
  // 0 when the group is unknown.
  float GetGroupLimit(const WideString& Name);
  // Sets or adds a group's limit; with Notify the other processes learn it.
  void SetGroupLimit(const WideString& Name, bool Notify, float Limit);
  void SetGlobalSpeedLimit(bool Active, double Limit);
  double GlobalLimit();
  bool GlobalLimitActive();

  // ---- Roles and the channel (called by TdmMultiCom, main thread)
  void MakeClient();
  void MakeServer();
  bool IsServer();
  void AddClient(TPipeId Pipe);
  void RemoveClient(TPipeId Pipe);
  void ReceiveStatus(const TMultiComMessage& Message, TPipeId Pipe);
  // Client role: every number is sent again at the next tick.
  void ResendAllGroups();
  // Client role: the connection to the server is gone, and with it what
  // the others run (until the next server tells).
  void ServerLost();
  // The status timer's work (main thread); tests call it directly.
  void StatusTimerTimer();

  // Called on the main thread after received numbers changed something
  // (the main window refreshes its profile list).
  std::function<void()> OnNumbersChanged;

  // ---- Numbers (for the log, the tests and the windows)
  int32_t TotalJobCount();
  int32_t GroupJobCount(int32_t Group);
  int32_t ClientCount();
  bool StatusTimerEnabled() const { return timerArmed_.load(); }

 private:
  struct TGroup {
    WideString Name;
    float Limit = 0;
  };
  struct TOutgoing {
    TMultiComMessage Message;
    int64_t Target;
  };
  // The callers hold lock_.
  void EnsureListSizes();
  int32_t TotalJobCountLocked() const;
  int32_t GroupJobCountLocked(int32_t Group) const;
  int32_t FindGroupLocked(const WideString& Name) const;
  int32_t AddGroupLocked(const WideString& Name, float Limit);
  int32_t ClientIndexLocked(TPipeId Pipe) const;
  TMultiComMessage StatusMessageLocked(const std::string& Group, float GroupLimit, double GroupCount,
                                       int32_t Total) const;
  void SendGroupInfoToClient(int32_t Client, bool OnlyChanged, std::vector<TOutgoing>& Out);
  // The status messages due now (the roles of limiter and channel agree).
  void CollectStatusLocked(std::vector<TOutgoing>& Out);
  void EnableStatusTimer();
  static void Send(const std::vector<TOutgoing>& Out);

  std::mutex lock_;
  double globalLimit_ = 100;
  bool globalLimitActive_ = false;
  std::vector<TGroup> groups_;  // in the order they became known
  int32_t ownJobCount_ = 0;
  std::vector<int32_t> ownGroupJobCounts_;
  std::vector<bool> groupChanged_;
  // Server role: the totals changed and are to be sent (also without
  // groups). Client role: the total the server was last told.
  bool totalChanged_ = false;
  int32_t sentTotal_ = 0;
  bool isServer_ = false;
  int32_t othersJobCount_ = 0;
  std::vector<int32_t> othersGroupJobCounts_;
  std::vector<TPipeId> clientPipes_;
  std::vector<int32_t> clientJobCounts_;
  std::vector<std::vector<int32_t>> clientGroupJobCounts_;

  std::atomic<bool> timerArmed_{false};
  std::shared_ptr<std::atomic<bool>> alive_;
};
