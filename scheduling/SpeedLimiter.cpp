// TSpeedLimiter: settings, the counts of copying jobs, the limits a run
// gets, and the status messages between the processes' limiters.
#include "scheduling/SpeedLimiter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxAnsiStringUtils_tokens.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "scheduling/MultiCom.h"

namespace {

constexpr const char* kGlobalKey = "GlobalSpeedLimit";
constexpr const char* kGroupSection = "GroupSpeedLimits";

bool Verbose() { return TimerLogLevel.load() > 6; }

void Log(const std::string& Text) { TimerLog(FormatDateTime("c", ScheduleNow()) + Text); }

std::string Num(double Value) { return FloatToStrLocal(Value, 0, 2); }
const char* YN(bool B) { return B ? "Y" : "N"; }

// A stored number ("." as the decimal mark, whatever the locale); false
// for an empty text or one that is no number.
bool ParseNumber(const std::string& Text, double& Value) {
  const char* First = Text.data();
  const char* Last = First + Text.size();
  while (First < Last && *First == ' ') ++First;
  while (Last > First && Last[-1] == ' ') --Last;
  if (First == Last) return false;
  const auto [End, Error] = std::from_chars(First, Last, Value);
  return Error == std::errc() && End == Last && std::isfinite(Value);
}

std::string NumberText(double Value) {
  char Buffer[64];
  const auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  return Error == std::errc() ? std::string(Buffer, End) : std::string("0");
}

TNxCustomINIFile* SettingsStore() {
  return ThreadSettingsStore != nullptr ? ThreadSettingsStore : MainSettingsStore.load();
}

}  // namespace

WideString SpeedLimitGroupOfName(const WideString& ProfileName) {
  const WideString Group = GetFirstTokenW(ProfileName);
  return Group == ProfileName ? WideString() : Group;
}

TSpeedLimiter::TSpeedLimiter() : alive_(std::make_shared<std::atomic<bool>>(true)) {}

TSpeedLimiter::~TSpeedLimiter() {
  alive_->store(false);
  if (SharedSpeedLimits() == this) SetSharedSpeedLimits(nullptr);
}

// ---- Lists ---------------------------------------------------------------------

void TSpeedLimiter::EnsureListSizes() {
  const size_t N = groups_.size();
  if (ownGroupJobCounts_.size() < N) ownGroupJobCounts_.resize(N, 0);
  if (othersGroupJobCounts_.size() < N) othersGroupJobCounts_.resize(N, 0);
  if (groupChanged_.size() < N) groupChanged_.resize(N, false);
  const size_t Clients = clientPipes_.size();
  if (clientJobCounts_.size() < Clients) clientJobCounts_.resize(Clients, 0);
  if (clientGroupJobCounts_.size() < Clients) clientGroupJobCounts_.resize(Clients);
  for (std::vector<int32_t>& Counts : clientGroupJobCounts_)
    if (Counts.size() < N) Counts.resize(N, 0);
}

int32_t TSpeedLimiter::FindGroupLocked(const WideString& Name) const {
  for (size_t G = 0; G < groups_.size(); ++G)
    if (groups_[G].Name == Name) return static_cast<int32_t>(G);
  return -1;
}

// Groups keep their place once known: a run holds its group's index for the
// whole run, so a group learnt meanwhile must not move the others.
int32_t TSpeedLimiter::AddGroupLocked(const WideString& Name, float Limit) {
  groups_.push_back(TGroup{Name, Limit});
  EnsureListSizes();
  return static_cast<int32_t>(groups_.size()) - 1;
}

int32_t TSpeedLimiter::ClientIndexLocked(TPipeId Pipe) const {
  for (size_t K = 0; K < clientPipes_.size(); ++K)
    if (clientPipes_[K] == Pipe) return static_cast<int32_t>(K);
  return -1;
}

int32_t TSpeedLimiter::TotalJobCountLocked() const {
  int32_t Total = ownJobCount_ + othersJobCount_;
  for (int32_t Count : clientJobCounts_) Total += Count;
  return Total;
}

int32_t TSpeedLimiter::GroupJobCountLocked(int32_t G) const {
  if (G < 0) return 0;
  const size_t I = static_cast<size_t>(G);
  int32_t Count = 0;
  if (I < ownGroupJobCounts_.size()) Count += ownGroupJobCounts_[I];
  if (I < othersGroupJobCounts_.size()) Count += othersGroupJobCounts_[I];
  for (const std::vector<int32_t>& Counts : clientGroupJobCounts_)
    if (I < Counts.size()) Count += Counts[I];
  return Count;
}

int32_t TSpeedLimiter::TotalJobCount() {
  std::lock_guard<std::mutex> L(lock_);
  return TotalJobCountLocked();
}

int32_t TSpeedLimiter::GroupJobCount(int32_t Group) {
  std::lock_guard<std::mutex> L(lock_);
  return GroupJobCountLocked(Group);
}

int32_t TSpeedLimiter::ClientCount() {
  std::lock_guard<std::mutex> L(lock_);
  return static_cast<int32_t>(clientPipes_.size());
}

// ---- Settings ------------------------------------------------------------------

void TSpeedLimiter::LoadSettings() {
  double Value = -100;
  if (!ParseNumber(ReadSettingsString(kGlobalKey, "Main"), Value)) Value = -100;
  TNxCustomINIFile* Store = SettingsStore();
  TStringList Lines;
  if (Store != nullptr) Store->ReadSectionValues(kGroupSection, Lines);
  std::lock_guard<std::mutex> L(lock_);
  globalLimitActive_ = Value > 0;
  globalLimit_ = std::fabs(Value);
  if (Store == nullptr) return;
  for (TGroup& G : groups_) G.Limit = 0;
  for (int32_t I = 0; I < Lines.Count(); ++I) {
    const std::string& Line = Lines.Strings(I);
    const size_t Eq = Line.find('=');
    if (Eq == std::string::npos || Eq == 0) continue;
    double Limit = 0;
    if (!ParseNumber(Line.substr(Eq + 1), Limit)) continue;  // no number counts as 0
    const float F = static_cast<float>(Limit);
    if (!(F > 0 || F == kExemptFromGlobalLimit)) continue;
    const WideString Name = DecodeIniKey(Line.substr(0, Eq));
    const int32_t G = FindGroupLocked(Name);
    if (G < 0)
      (void)AddGroupLocked(Name, F);
    else
      groups_[static_cast<size_t>(G)].Limit = F;
  }
  EnsureListSizes();
}

void TSpeedLimiter::SaveSettings() {
  std::vector<std::pair<std::string, std::string>> Values;
  std::string Global;
  {
    std::lock_guard<std::mutex> L(lock_);
    Global = (globalLimitActive_ ? "" : "-") + NumberText(globalLimit_);
    for (const TGroup& G : groups_) Values.emplace_back(EncodeIniKey(G.Name), NumberText(G.Limit));
  }
  WriteSettingsString(kGlobalKey, Global, "Main");
  if (SettingsStore() == nullptr) return;
  for (const auto& [Key, Value] : Values) WriteSettingsString(Key, Value, kGroupSection);
}

// ---- Copying jobs --------------------------------------------------------------

void TSpeedLimiter::JobStartedCopying(tSyncProfileRun& Run) {
  {
    std::lock_guard<std::mutex> L(lock_);
    if (++Run.RunningCopies != 1) return;
    ++ownJobCount_;
    totalChanged_ = true;
    EnsureListSizes();
    const int32_t G = Run.SpeedLimitGroupIndex;
    if (G >= 0 && static_cast<size_t>(G) < ownGroupJobCounts_.size()) {
      ++ownGroupJobCounts_[static_cast<size_t>(G)];
      groupChanged_[static_cast<size_t>(G)] = true;
    }
  }
  EnableStatusTimer();
}

void TSpeedLimiter::JobStoppedCopying(tSyncProfileRun& Run) {
  {
    std::lock_guard<std::mutex> L(lock_);
    if (Run.RunningCopies <= 0) return;
    if (--Run.RunningCopies != 0) return;
    if (ownJobCount_ > 0) --ownJobCount_;
    totalChanged_ = true;
    const int32_t G = Run.SpeedLimitGroupIndex;
    if (G >= 0 && static_cast<size_t>(G) < ownGroupJobCounts_.size()) {
      if (ownGroupJobCounts_[static_cast<size_t>(G)] > 0) --ownGroupJobCounts_[static_cast<size_t>(G)];
      groupChanged_[static_cast<size_t>(G)] = true;
    }
  }
  EnableStatusTimer();
}

int32_t TSpeedLimiter::RunningCopiesOf(const tSyncProfileRun& Run) {
  std::lock_guard<std::mutex> L(lock_);
  return Run.RunningCopies;
}

int32_t TSpeedLimiter::OwnJobCount() {
  std::lock_guard<std::mutex> L(lock_);
  return ownJobCount_;
}

double TSpeedLimiter::RunSpeedLimit(tSyncProfileRun& Run, bool UseProfileLimit) {
  float Result = UseProfileLimit ? static_cast<float>(Run.SpeedLimit) : kNoSharedLimit;
  std::lock_guard<std::mutex> L(lock_);
  bool Exempt = Run.IgnoreGlobalLimits;
  const int32_t G = Run.SpeedLimitGroupIndex;
  if (!Exempt && G >= 0 && static_cast<size_t>(G) < groups_.size()) {
    float Limit = groups_[static_cast<size_t>(G)].Limit;
    if (Limit == kExemptFromGlobalLimit) {
      Exempt = true;
    } else if (Limit > 0) {
      const int32_t N = GroupJobCountLocked(G);
      if (N > 1) Limit = Limit / static_cast<float>(N);
      if (Result > Limit) Result = Limit;
    }
  }
  if (globalLimitActive_ && !Exempt && globalLimit_ > 0) {
    float Limit = static_cast<float>(globalLimit_);
    const int32_t N = TotalJobCountLocked();
    if (N > 1) Limit = Limit / static_cast<float>(N);
    if (Result > Limit) Result = Limit;
  }
  return Result;
}

float TSpeedLimiter::GetSpeedLimit(tSyncProfileRun& Run, bool UseProfileLimit) {
  float Result = static_cast<float>(RunSpeedLimit(Run, UseProfileLimit));
  const int32_t Copies = RunningCopiesOf(Run);
  if (Copies > 0 && Result < kNoSharedLimit) Result = Result / static_cast<float>(Copies);
  return Result;
}

int32_t TSpeedLimiter::GroupIndexOf(const tSyncProfileBase& Profile) {
  const WideString Name = SpeedLimitGroupOfName(Profile.Name);
  if (Name.empty()) return -1;
  std::lock_guard<std::mutex> L(lock_);
  return FindGroupLocked(Name);
}

int32_t TSpeedLimiter::AssignGroupIndex(tSyncProfileBase& Profile) {
  const WideString Name = SpeedLimitGroupOfName(Profile.Name);
  std::lock_guard<std::mutex> L(lock_);
  Profile.SpeedLimitGroupIndex = Name.empty() ? -1 : FindGroupLocked(Name);
  return Profile.SpeedLimitGroupIndex;
}

// ---- Limits --------------------------------------------------------------------

float TSpeedLimiter::GetGroupLimit(const WideString& Name) {
  std::lock_guard<std::mutex> L(lock_);
  const int32_t G = FindGroupLocked(Name);
  return G < 0 ? 0.0f : groups_[static_cast<size_t>(G)].Limit;
}

void TSpeedLimiter::SetGroupLimit(const WideString& Name, bool Notify, float Limit) {
  {
    std::lock_guard<std::mutex> L(lock_);
    int32_t G = FindGroupLocked(Name);
    if (G < 0) {
      G = AddGroupLocked(Name, Limit);
    } else {
      float& Stored = groups_[static_cast<size_t>(G)].Limit;
      if (std::bit_cast<uint32_t>(Stored) == std::bit_cast<uint32_t>(Limit)) return;
      Stored = Limit;
    }
    EnsureListSizes();
    if (!Notify) return;
    groupChanged_[static_cast<size_t>(G)] = true;
  }
  EnableStatusTimer();
}

void TSpeedLimiter::SetGlobalSpeedLimit(bool Active, double Limit) {
  std::vector<TOutgoing> Out;
  {
    std::lock_guard<std::mutex> L(lock_);
    const bool Changed = Active != globalLimitActive_ || (Active && Limit != globalLimit_);
    globalLimit_ = std::fabs(Limit);
    if (!Changed) return;
    globalLimitActive_ = Active;
    if (Verbose()) Log(" sending global speed limit=" + Num(globalLimit_));
    // The notice carries the numbers each receiver needs, so that a total
    // is never overwritten with 0.
    if (!isServer_) {
      Out.push_back({StatusMessageLocked("", 0, 0, ownJobCount_), TargetEveryone});
      sentTotal_ = ownJobCount_;
    } else {
      for (size_t K = 0; K < clientPipes_.size(); ++K)
        Out.push_back({StatusMessageLocked("", 0, 0, TotalJobCountLocked() - clientJobCounts_[K]),
                       static_cast<int64_t>(clientPipes_[K])});
    }
  }
  if (alive_->load()) Send(Out);
}

double TSpeedLimiter::GlobalLimit() {
  std::lock_guard<std::mutex> L(lock_);
  return globalLimit_;
}

bool TSpeedLimiter::GlobalLimitActive() {
  std::lock_guard<std::mutex> L(lock_);
  return globalLimitActive_;
}

// ---- Roles ---------------------------------------------------------------------

void TSpeedLimiter::MakeClient() {
  if (Verbose()) Log(" MakeClient");
  std::lock_guard<std::mutex> L(lock_);
  isServer_ = false;
  clientPipes_.clear();
  clientJobCounts_.clear();
  clientGroupJobCounts_.clear();
}

void TSpeedLimiter::MakeServer() {
  if (Verbose()) Log(" MakeServer");
  std::lock_guard<std::mutex> L(lock_);
  isServer_ = true;
  othersJobCount_ = 0;
  std::fill(othersGroupJobCounts_.begin(), othersGroupJobCounts_.end(), 0);
}

bool TSpeedLimiter::IsServer() {
  std::lock_guard<std::mutex> L(lock_);
  return isServer_;
}

void TSpeedLimiter::AddClient(TPipeId Pipe) {
  {
    std::lock_guard<std::mutex> L(lock_);
    int32_t K = ClientIndexLocked(Pipe);
    if (K < 0) {
      clientPipes_.push_back(Pipe);
      EnsureListSizes();
      K = static_cast<int32_t>(clientPipes_.size()) - 1;
    }
    if (Verbose()) Log(" New Client with pipe " + std::to_string(Pipe) + " -> #" + std::to_string(K));
    // The newcomer learns what the others run at the next tick (it starts
    // from no jobs and no groups).
    if (TotalJobCountLocked() == 0 && groups_.empty()) return;
    std::fill(groupChanged_.begin(), groupChanged_.end(), true);
    totalChanged_ = true;
  }
  EnableStatusTimer();
}

void TSpeedLimiter::RemoveClient(TPipeId Pipe) {
  try {
    bool Removed = false;
    {
      std::lock_guard<std::mutex> L(lock_);
      const int32_t K = ClientIndexLocked(Pipe);
      if (K < 0) return;
      const auto At = static_cast<std::ptrdiff_t>(K);
      clientPipes_.erase(clientPipes_.begin() + At);
      if (static_cast<size_t>(K) < clientJobCounts_.size()) clientJobCounts_.erase(clientJobCounts_.begin() + At);
      if (static_cast<size_t>(K) < clientGroupJobCounts_.size())
        clientGroupJobCounts_.erase(clientGroupJobCounts_.begin() + At);
      if (Verbose()) Log(" Remove Client with pipe " + std::to_string(Pipe) + " -> #" + std::to_string(K));
      // The client's jobs are gone: the others learn it.
      std::fill(groupChanged_.begin(), groupChanged_.end(), true);
      totalChanged_ = true;
      Removed = true;
    }
    if (Removed) EnableStatusTimer();
  } catch (const std::exception& E) {
    WriteExceptionReport(E, "TSpeedLimiter.RemoveClient", nullptr);
  }
}

void TSpeedLimiter::ResendAllGroups() {
  {
    std::lock_guard<std::mutex> L(lock_);
    if (isServer_) return;
    // A (new) server knows nothing of this process yet.
    sentTotal_ = 0;
    if (groups_.empty() && ownJobCount_ == 0) return;
    std::fill(groupChanged_.begin(), groupChanged_.end(), true);
  }
  EnableStatusTimer();
}

void TSpeedLimiter::ServerLost() {
  std::lock_guard<std::mutex> L(lock_);
  if (isServer_) return;
  othersJobCount_ = 0;
  std::fill(othersGroupJobCounts_.begin(), othersGroupJobCounts_.end(), 0);
}

// ---- Status messages -----------------------------------------------------------

TMultiComMessage TSpeedLimiter::StatusMessageLocked(const std::string& Group, float GroupLimit, double GroupCount,
                                                    int32_t Total) const {
  TMultiComMessage M;
  M.Command = mcSpeedLimitStatus;
  M.ProfileName = Group;                               // 1
  M.RunID = std::bit_cast<int32_t>(GroupLimit);        // 509
  M.StartedAt = GroupCount;                            // 513
  M.Value2 = globalLimit_;                             // 521
  M.ShowCancel = isServer_;                            // 530
  M.Manual = globalLimitActive_;                       // 532
  M.IntValue = Total;                                  // 533
  return M;
}

void TSpeedLimiter::SendGroupInfoToClient(int32_t K, bool OnlyChanged, std::vector<TOutgoing>& Out) {
  const size_t Client = static_cast<size_t>(K);
  const std::vector<int32_t>& Counts = clientGroupJobCounts_[Client];
  const int32_t OtherTotal = TotalJobCountLocked() - clientJobCounts_[Client];
  for (size_t G = 0; G < groups_.size(); ++G) {
    if (OnlyChanged && !(G < groupChanged_.size() && groupChanged_[G])) continue;
    const int32_t Other = GroupJobCountLocked(static_cast<int32_t>(G)) - (G < Counts.size() ? Counts[G] : 0);
    const std::string Name = WideToUtf8(groups_[G].Name);
    if (Verbose())
      Log(" sending info on group " + Name + " to client #" + std::to_string(K) + ", Other Group Job Count=" +
          std::to_string(Other) + ", other total job count=" + std::to_string(OtherTotal) +
          ", group limit=" + Num(groups_[G].Limit));
    Out.push_back({StatusMessageLocked(Name, groups_[G].Limit, Other, OtherTotal),
                   static_cast<int64_t>(clientPipes_[Client])});
  }
}

void TSpeedLimiter::StatusTimerTimer() {
  timerArmed_.store(false);
  if (!alive_->load() || dmMultiCom == nullptr) return;
  std::vector<TOutgoing> Out;
  bool TryAgain = false;
  try {
    const bool ModuleIsServer = dmMultiCom->IsServer;
    std::lock_guard<std::mutex> L(lock_);
    if (isServer_ != ModuleIsServer) {
      if (Verbose())
        Log(std::string(" Could not communicate with bandwidth server or client: isServer=") +
            (isServer_ ? "TRUE" : "FALSE") + ", dmMultiCom.IsServer=" + (ModuleIsServer ? "TRUE" : "FALSE"));
      // The channel is changing roles: what is to be told stays due and
      // goes out at a later tick, once the roles agree again.
      TryAgain = totalChanged_ || ownJobCount_ != sentTotal_ ||
                 std::find(groupChanged_.begin(), groupChanged_.end(), true) != groupChanged_.end();
    } else {
      CollectStatusLocked(Out);
    }
  } catch (const std::exception& E) {
    WriteExceptionReport(E, "TSpeedLimiter.StatusTimerTimer", nullptr);
    return;
  }
  if (TryAgain) EnableStatusTimer();
  Send(Out);
}

void TSpeedLimiter::CollectStatusLocked(std::vector<TOutgoing>& Out) {
  EnsureListSizes();
  if (!isServer_) {
    for (size_t G = 0; G < groups_.size() && G < groupChanged_.size(); ++G) {
      if (!groupChanged_[G]) continue;
      const std::string Name = WideToUtf8(groups_[G].Name);
      if (Verbose())
        Log(" sending info on group " + Name + " to server, Our Group Job Count=" +
            std::to_string(ownGroupJobCounts_[G]) + ", our total job count=" + std::to_string(ownJobCount_) +
            ", group limit=" + Num(groups_[G].Limit));
      Out.push_back({StatusMessageLocked(Name, groups_[G].Limit, ownGroupJobCounts_[G], ownJobCount_),
                     TargetEveryone});
      groupChanged_[G] = false;
    }
    // The total alone, so that the global limit is shared also by
    // profiles of no group.
    if (Out.empty() && ownJobCount_ != sentTotal_)
      Out.push_back({StatusMessageLocked("", 0, 0, ownJobCount_), TargetEveryone});
    sentTotal_ = ownJobCount_;
  } else {
    for (size_t K = 0; K < clientPipes_.size(); ++K) {
      SendGroupInfoToClient(static_cast<int32_t>(K), true, Out);
      if (totalChanged_)
        Out.push_back({StatusMessageLocked("", 0, 0, TotalJobCountLocked() - clientJobCounts_[K]),
                       static_cast<int64_t>(clientPipes_[K])});
    }
    std::fill(groupChanged_.begin(), groupChanged_.end(), false);
  }
  totalChanged_ = false;
}

void TSpeedLimiter::ReceiveStatus(const TMultiComMessage& M, TPipeId Pipe) {
  bool Changed = false;
  bool ServerRole = false;
  try {
    const bool FromServer = M.ShowCancel;
    const WideString Name = Utf8ToWide(M.ProfileName);
    {
      std::lock_guard<std::mutex> L(lock_);
      if (Verbose())
        Log(" got status message about group " + M.ProfileName + " from pipe " + std::to_string(Pipe) +
            ", isServer=" + YN(isServer_) + ", fromServer=" + YN(FromServer) + ", global speed lim=" + Num(M.Value2));
      if (isServer_ == FromServer) return;
      globalLimitActive_ = M.Manual;
      if (M.Value2 > 0 && std::isfinite(M.Value2)) globalLimit_ = M.Value2;
      int32_t K = -1;
      if (isServer_) {
        K = ClientIndexLocked(Pipe);
        if (K < 0) {
          clientPipes_.push_back(Pipe);
          K = static_cast<int32_t>(clientPipes_.size()) - 1;
        }
        EnsureListSizes();
        if (Verbose()) Log(" message is from client #" + std::to_string(K));
      }
      const int32_t Total = std::max<int32_t>(M.IntValue, 0);
      int32_t& TotalSlot = isServer_ ? clientJobCounts_[static_cast<size_t>(K)] : othersJobCount_;
      if (TotalSlot != Total) {
        TotalSlot = Total;
        Changed = true;
        if (isServer_) totalChanged_ = true;
      }
      if (!Name.empty()) {
        int32_t G = FindGroupLocked(Name);
        if (G < 0) G = AddGroupLocked(Name, 0);
        EnsureListSizes();
        const float Limit = std::bit_cast<float>(M.RunID);
        float& Stored = groups_[static_cast<size_t>(G)].Limit;
        if (std::bit_cast<uint32_t>(Stored) != std::bit_cast<uint32_t>(Limit) && std::isfinite(Limit)) {
          Stored = Limit;
          Changed = true;
        }
        const double Raw = std::isfinite(M.StartedAt) ? std::trunc(M.StartedAt) : 0;
        const int32_t Count = static_cast<int32_t>(std::clamp(Raw, 0.0, 1e6));
        int32_t& GroupSlot = isServer_ ? clientGroupJobCounts_[static_cast<size_t>(K)][static_cast<size_t>(G)]
                                       : othersGroupJobCounts_[static_cast<size_t>(G)];
        if (GroupSlot != Count) {
          GroupSlot = Count;
          Changed = true;
        }
        if (Verbose())
          Log(" Group Job Count=" + std::to_string(GroupJobCountLocked(G)) + ", total job count=" +
              std::to_string(TotalJobCountLocked()) + ", group limit=" + Num(Stored) + ", name=" + M.ProfileName +
              ", changed=" + YN(Changed));
        if (isServer_ && Changed) groupChanged_[static_cast<size_t>(G)] = true;
      }
      ServerRole = isServer_;
    }
    if (ServerRole && Changed) EnableStatusTimer();
    if (Changed && OnNumbersChanged) {
      if (Verbose()) Log(" Updating GUI");
      OnNumbersChanged();
    }
  } catch (const std::exception& E) {
    WriteExceptionReport(E, "TSpeedLimiter.ReceiveStatus", nullptr);
  }
}

void TSpeedLimiter::EnableStatusTimer() {
  if (!alive_->load() || timerArmed_.exchange(true)) return;
  std::shared_ptr<std::atomic<bool>> Alive = alive_;
  MainThread().StartTimer(std::chrono::milliseconds(500), false, [this, Alive] {
    if (Alive->load()) StatusTimerTimer();
  });
}

void TSpeedLimiter::Send(const std::vector<TOutgoing>& Out) {
  if (dmMultiCom == nullptr) return;
  for (const TOutgoing& O : Out) dmMultiCom->DoSendCommand(O.Message, false, O.Target);
}
