// The change list and the ignore list of a run's real-time monitor.
#include "engine/prepare/SyncRunMonitor.h"

#include <algorithm>
#include <stdexcept>

int32_t TRunChangeList::AddIgnoreItem(int32_t Kind, const WideString& Path, bool RightSide) {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  ignore_.push_back({Kind, Path, RightSide, 2147483647.0});
  return static_cast<int32_t>(ignore_.size());
}

void TRunChangeList::SetIgnoreItemTime(int32_t Index, double Time) {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  if (Index < 1 || Index > static_cast<int32_t>(ignore_.size())) return;
  ignore_[static_cast<size_t>(Index) - 1].EndTime = Time;
}

void TRunChangeList::ClearIgnoreItems() {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  ignore_.clear();
}

std::vector<TRunChangeList::TIgnoreItem> TRunChangeList::IgnoreItems() {
  std::lock_guard<std::recursive_mutex> Hold(lock_);
  return ignore_;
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
