// A scheduler that shows, logs and reloads nothing: the host of a process's
// end of the message channels in a test.
#pragma once

#include <memory>
#include <string>

#include "host/TarvProfile.h"
#include "scheduling/SyncScheduler.h"

class TQuietScheduler : public TdmScheduler {
 public:
  void ShowStatus(bool, uint8_t, const std::string&, const std::string&) override {}
  void UpdateSchedulerControls(bool) override {}
  void LogScheduledProfiles() override {}
  std::unique_ptr<tProfile> CreateProfileObject() override { return nullptr; }
  void ProfileListChanged(bool, bool, TDateTime) override {}
  void NotifyService() override {}
};
