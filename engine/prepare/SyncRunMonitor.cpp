// The change list and the ignore list of a run's real-time monitor.
#include "engine/prepare/SyncRunMonitor.h"

#include <fcntl.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/LockFolder.h"
#include "platform/PosixFile.h"
#include "platform/UniqueFile.h"

int32_t TRunChangeList::AddIgnoreItem(int32_t Kind, const WideString& Path, bool RightSide) {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  TIgnoreItem Item;
  Item.Kind = Kind;
  Item.Path = Path;
  Item.RightSide = RightSide;
  ignore_.push_back(std::move(Item));
  return static_cast<int32_t>(ignore_.size());
}

void TRunChangeList::SetIgnoreItemTime(int32_t Index, double Time) {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  if (Index < 1 || Index > static_cast<int32_t>(ignore_.size())) return;
  TIgnoreItem& Item = ignore_[static_cast<size_t>(Index) - 1];
  Item.EndTime = Time;
  // Its time is set once the run's change is done: what is there now is
  // what the run left.
  Item.StateKnown = ProbeItem(Item.Path, Item.RightSide, Item.State);
}

bool TRunChangeList::ProbeItem(const WideString&, bool, TItemState&) { return false; }

void TRunChangeList::ClearIgnoreItems() {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  ignore_.clear();
}

std::vector<TRunChangeList::TIgnoreItem> TRunChangeList::IgnoreItems() {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  return ignore_;
}

bool TRunChangeList::IsIgnoredChange(const WideString& Path, bool RightSide, bool OrBelow, double Now) {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  if (!ignore_.empty() &&
      std::all_of(ignore_.begin(), ignore_.end(), [Now](const TIgnoreItem& I) { return I.EndTime < Now; }))
    ignore_.clear();
  const WideString Below = Path.empty() ? WideString() : Path + u"/";
  bool Probed = false;
  TItemState Current;
  for (const TIgnoreItem& I : ignore_) {
    if (I.RightSide != RightSide || I.EndTime < Now) continue;
    if (I.Path == Path) {
      if (!I.StateKnown) return true;
      if (!Probed && !ProbeItem(Path, RightSide, Current)) return true;
      Probed = true;
      if (Current == I.State) return true;
      continue;  // changed since the run left it: someone else's change
    }
    if (OrBelow && !Path.empty() && I.Path.size() > Below.size() && I.Path.compare(0, Below.size(), Below) == 0)
      return true;
  }
  return false;
}

int32_t TRunChangeList::ChangedItemCount() {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  return static_cast<int32_t>(events_.size());
}

TRealTimeEvent& TRunChangeList::GetChangedItem(int32_t Index) {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  if (Index < 0 || Index >= static_cast<int32_t>(events_.size()))
    throw std::out_of_range("Incorrect changed item index");
  return events_[static_cast<size_t>(Index)];
}

void TRunChangeList::DeleteChangedItems(int32_t Count) {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  const auto N = static_cast<size_t>(std::clamp<int32_t>(Count, 0, static_cast<int32_t>(events_.size())));
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(N));
}

void TRunChangeList::AddChangedItem(const WideString& Path, int32_t Kind, double NextProcessing, double EventTime,
                                    uint8_t Side) {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  if (events_.size() == events_.capacity()) events_.reserve(events_.size() + 50);
  events_.push_back({Kind, Path, EventTime, Side, false});
  if (nextProcessing_ == 0 || NextProcessing < nextProcessing_) nextProcessing_ = NextProcessing;
}

void TRunChangeList::HandBackChangedItem(const TRealTimeEvent& Event, double NextProcessing) {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  events_.push_back(Event);
  events_.back().Due = NextProcessing;
  if (nextProcessing_ == 0 || NextProcessing < nextProcessing_) nextProcessing_ = NextProcessing;
}

bool TRunChangeList::HasDueItems(double Now) {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  return std::any_of(events_.begin(), events_.end(), [Now](const TRealTimeEvent& E) { return E.Due <= Now; });
}

void TRunChangeList::AddFolderChange(const WideString& Folder, double EventTime, uint8_t Side) {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  events_.push_back({0, Folder, EventTime, Side, true});
}

bool TRunChangeList::DetailedChangesAvailable() {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  return std::none_of(events_.begin(), events_.end(), [](const TRealTimeEvent& E) { return E.FolderLevel; });
}

double TRunChangeList::NextProcessingTime() {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  return nextProcessing_;
}

void TRunChangeList::SetNextProcessingTime(double Time) {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  nextProcessing_ = Time;
}

// ---- A run's own changes reported to the live monitor ---------------------------------

namespace {

std::mutex HooksLock;
TLiveMonitorHooks& Hooks() {
  static TLiveMonitorHooks H;  // HooksLock
  return H;
}

}  // namespace

void SetLiveMonitorHooks(TLiveMonitorHooks H) {
  std::lock_guard<std::mutex> Hold(HooksLock);
  Hooks() = std::move(H);
}

int32_t TRunChangeListMonitor::AddIgnoreItem(int32_t Kind, const WideString& Path, bool RightSide) {
  TLiveItem Live;
  if (!ProfileName.empty()) {
    TLiveMonitorHooks H;
    {
      std::lock_guard<std::mutex> Hold(HooksLock);
      H = Hooks();
    }
    if (H.AddIgnoreItem) Live.Index = H.AddIgnoreItem(ProfileName, Kind, Path, RightSide, Live.Monitor);
  }
  std::lock_guard<std::recursive_mutex> Hold(ChangeLock());
  const int32_t Index = TRunChangeList::AddIgnoreItem(Kind, Path, RightSide);
  live_.resize(static_cast<size_t>(Index));
  live_.back() = Live;
  return Index;
}

namespace {

bool HandToLiveMonitor(const WideString& Profile, const TRealTimeEvent& Event, double NextProcessing) {
  if (Profile.empty()) return false;
  TLiveMonitorHooks H;
  {
    std::lock_guard<std::mutex> Hold(HooksLock);
    H = Hooks();
  }
  return H.HandBackChangedItem && H.HandBackChangedItem(Profile, Event, NextProcessing);
}

}  // namespace

void TRunChangeListMonitor::HandBackChangedItem(const TRealTimeEvent& Event, double NextProcessing) {
  if (!HandToLiveMonitor(ProfileName, Event, NextProcessing)) TRunChangeList::HandBackChangedItem(Event, NextProcessing);
}

TRunChangeListMonitor::~TRunChangeListMonitor() {
  // What the run did not take is the live monitor's again: due soon, for a
  // run of its own.
  try {
    std::vector<TRealTimeEvent> Left;
    {
      std::lock_guard<std::recursive_mutex> Hold(ChangeLock());
      const int32_t N = ChangedItemCount();
      for (int32_t I = 0; I < N; ++I) Left.push_back(GetChangedItem(I));
    }
    const double Due = NowLocal() + 10.0 / 86400.0;
    for (const TRealTimeEvent& E : Left)
      if (!E.Path.empty() || E.Kind != 0 || E.FolderLevel) (void)HandToLiveMonitor(ProfileName, E, Due);
  } catch (...) {
    // A monitor being stopped takes nothing more; a complete run finds it.
  }
}

void TRunChangeListMonitor::SetIgnoreItemTime(int32_t Index, double Time) {
  TRunChangeList::SetIgnoreItemTime(Index, Time);
  TLiveItem Live;
  {
    std::lock_guard<std::recursive_mutex> Hold(ChangeLock());
    if (Index < 1 || Index > static_cast<int32_t>(live_.size())) return;
    Live = live_[static_cast<size_t>(Index) - 1];
  }
  if (Live.Index <= 0) return;
  TLiveMonitorHooks H;
  {
    std::lock_guard<std::mutex> Hold(HooksLock);
    H = Hooks();
  }
  if (H.SetIgnoreItemTime) H.SetIgnoreItemTime(ProfileName, Live.Monitor, Live.Index, Time);
}

// ---- Reading a change-list file -------------------------------------------------------

namespace {

// "." or "," as the decimal separator; false for anything else.
bool ParseChangeTime(std::string Text, double& Out) {
  for (char& C : Text)
    if (C == ',') C = '.';
  const char* End = Text.data() + Text.size();
  const auto R = std::from_chars(Text.data(), End, Out);
  return !Text.empty() && R.ec == std::errc() && R.ptr == End;
}

}  // namespace

void TRunChangeList::LoadChangedItems(const std::string& FileName) {
  const std::string Unreadable = "Cannot read real-time info file (" + FileName + ")";
  const std::string Folder = PrivateLockFolder();
  const size_t Slash = FileName.rfind('/');
  const std::string Name = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
  PosixFd Fd;
  const bool InFolder = !Folder.empty() && Slash != std::string::npos && FileName.substr(0, Slash) == Folder &&
                        !Name.empty() && Name != "." && Name != "..";
  if (!InFolder || OpenRegularFile(FileName, O_RDONLY | O_NOFOLLOW, 0, Fd) != 0 || !IsOwnPlainFile(Fd.Get()))
    throw SoftException(Unreadable);
  std::string Text;
  if (ReadAll(Fd.Get(), Text) != 0) throw SoftException(Unreadable);
  (void)Fd.Close();
  std::vector<std::string> Lines;
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find('\n', At);
    if (End == std::string::npos) End = Text.size();
    std::string L = Text.substr(At, End - At);
    if (!L.empty() && L.back() == '\r') L.pop_back();
    Lines.push_back(L);
    At = End + 1;
  }
  for (size_t I = 0; I < Lines.size(); I += 4) {
    TRealTimeEvent Event;
    char* End = nullptr;
    errno = 0;
    const long Kind = std::strtol(Lines[I].c_str(), &End, 10);
    if (Lines[I].empty() || *End != '\0' || errno != 0 || Kind < 0 || Kind > INT32_MAX) throw SoftException(Unreadable);
    Event.Kind = static_cast<int32_t>(Kind);
    if (I + 1 < Lines.size()) Event.Path = Utf8ToWide(Lines[I + 1]);
    if (I + 2 < Lines.size() && !ParseChangeTime(Lines[I + 2], Event.Time))
      throw SoftException(Unreadable + ": \"" + Lines[I + 2] + "\" is not a time");
    if (I + 3 < Lines.size() && Lines[I + 3].size() >= 5) {
      const std::string& F = Lines[I + 3];
      Event.Side = StrIsYes(F.substr(0, 1)) ? 1 : 0;
      bool* Flags[] = {&Event.Unsupported, &Event.FolderLevel, &Event.Approximate, &Event.Recursive};
      for (size_t K = 0; K < 4; ++K) *Flags[K] = StrIsYes(F.substr(K + 1, 1));
    }
    std::lock_guard<std::recursive_mutex> Hold(lock_);
    events_.push_back(std::move(Event));
  }
  if (!DeleteFileW(Utf8ToWide(FileName)) && GetLastError() != 2)
    throw SoftException("Cannot delete real-time info file (" + FileName + ")");
}
