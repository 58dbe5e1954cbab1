// Vespertask's session as a client of another scheduler process: when
// the main pipe belongs to another Vespertask, start-up profiles are handed
// over to it (command 17) instead of running here.
#include <cstdlib>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "vespertask/SyncMain.h"
#include "scheduling/SyncPipeClient.h"

namespace vespertask {

namespace {

std::string EnvValue(const char* Name) {
  const char* V = std::getenv(Name);
  return V == nullptr ? std::string() : std::string(V);
}

}  // namespace

bool TSchedulerSession::MainPipeClientConnected() {
  // The owner of the main pipe is the one that runs the profiles.
  if (dmSyncPipeServer && dmSyncPipeServer->PipeCreatedOK() && dmSyncPipeServer->UsesMainPipe()) return false;
  if (!channelHost_) {
    channelHost_ = std::make_unique<TStartupChannelHost>();
    if (SchedulerChannelHost == nullptr) SchedulerChannelHost = channelHost_.get();
  }
  if (dmSyncPipeClient == nullptr) {
    (void)InitSchedulerChannel();
    ownsPipeClient_ = true;
  }
  if (dmSyncPipeClient == nullptr) return false;
  if (!dmSyncPipeClient->Pipe1.Connected()) (void)dmSyncPipeClient->Pipe1.Connect(500);
  return dmSyncPipeClient->Pipe1.Connected();
}

bool TSchedulerSession::HandOverStartupProfile(const tProfile& Profile) {
  TSchedulerPipeRecord& R = SchedulerRecord();
  const TDateTime Now = ScheduleNow();
  R.NextRun = Profile.RandomDelay > 0 ? Now + ScheduleRandom(Profile.RandomDelay) * OneMinute : Now;
  R.UserProfileName = CutUtf8(WideToUtf8(Profile.Name), 255);
  R.ProgressText = CutUtf8(EnvValue("USERNAME"), 255);
  R.ChangedProfileName = CutUtf8(EnvValue("USERPROFILE"), 255);
  R.ResultText = CutUtf8(EnvValue("LOCALAPPDATA"), 255);
  R.StatusMessage = CutUtf8(EnvValue("APPDATA"), 255);
  R.StatusArg = CutUtf8(StoreFileName(), 255);
  const bool Sent = SendSchedulerCommand(msgRunUserProfile, false, 0, true);
  if (TimerLogLevel > 0)
    TimerLog(FormatDateTime("c", NowLocal()) + " Start-up profile " + WideToUtf8(Profile.Name) +
             (Sent ? " handed over to the running scheduler" : " could not be handed over"));
  return Sent;
}

void TSchedulerSession::EndPipeClient() {
  if (ownsPipeClient_) DoneSchedulerChannel();
  ownsPipeClient_ = false;
  if (channelHost_ && SchedulerChannelHost == channelHost_.get()) SchedulerChannelHost = nullptr;
  channelHost_.reset();
}

}  // namespace vespertask
