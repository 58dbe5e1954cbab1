// The scheduler notice.
#include "host/SchedulerNotice.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "platform/NxPipes.h"

// Packs configuration-change notices into records and sends them to the scheduler over a named
// pipe, one connection per record. A notice goes from choosing the settings path, through packing,
// to delivery, whose three-way outcome is reduced to a bool for callers that need only success.
// Separately, two in-process sinks sharing one mutex receive client and progress notices.
std::string SchedulerSocketPath() { return PipeSocketPath(kSchedulerMainPipe); }

TSchedulerRecord SchedulerConfigRecord(uint8_t Command, const std::string& ConfigPath) {
  TSchedulerRecord R{};
  R[0] = Command;
  // The length has to fit the single byte stored ahead of the path, so a 300-byte path goes out as
  // length 255 with its first 255 bytes.
  const size_t Length = std::min<size_t>(ConfigPath.size(), 255);
  R[kSchedulerConfigPathOffset] = static_cast<uint8_t>(Length);
  std::memcpy(R.data() + kSchedulerConfigPathOffset + 1, ConfigPath.data(), Length);
  return R;
}

TSchedulerDelivery DeliverSchedulerRecord(const TSchedulerRecord& Record, bool Wait) {
  TPipeClient Pipe1("Pipe1");
  Pipe1.SetPipeName(kSchedulerMainPipe);
  Pipe1.SetServerSignature(FourCharCodeFromChars("KAWO"));
  Pipe1.SetServerName(",Vespertask,");
  // A scheduler that does not take the connection within the limit is given up.
  if (!Pipe1.Connect(Wait ? 5000 : 500)) {
    if (Pipe1.ServerReached()) {
      if (TimerLogLevel.load() > 0)
        TimerLog(" The scheduler at " + SchedulerSocketPath() + " did not take the connection: notice not sent");
      return TSchedulerDelivery::NotTaken;
    }
    if (TimerLogLevel.load() > 0)
      TimerLog(" No scheduler listening at " + SchedulerSocketPath() + ": configuration notice not sent");
    return TSchedulerDelivery::NoScheduler;
  }
  const bool Sent = Pipe1.Write(Record.data(), Record.size());
  Pipe1.Disconnect();
  // A failed write after connecting also gives NotTaken, so NoScheduler is returned only when no
  // server was reached.
  return Sent ? TSchedulerDelivery::Sent : TSchedulerDelivery::NotTaken;
}

bool SendSchedulerRecord(const TSchedulerRecord& Record, bool Wait) {
  return DeliverSchedulerRecord(Record, Wait) == TSchedulerDelivery::Sent;
}

void NotifySchedulerConfigChanged(bool Wait) {
  for (const std::string& Param : CommandLineParams())
    if (UpperCaseAscii(Param) == "/DUTP") return;
  // The thread's own store wins over the main one; with neither, the fixed marker travels in the
  // path field.
  TNxCustomINIFile* Store = ThreadSettingsStore != nullptr ? ThreadSettingsStore : MainSettingsStore.load();
  const std::string Path = Store != nullptr ? WideToUtf8(Store->FileName()) : std::string("**REGISTRY**");
  (void)SendSchedulerRecord(SchedulerConfigRecord(kSchedulerConfigChanged, Path), Wait);
}

namespace {

// Held while a sink runs, so a sink must not call the setters or senders below on the same thread:
// the mutex is not recursive. Once a setter returns, the replaced sink is no longer running.
std::mutex ClientNoticeLock;
TSchedulerClientNotice ClientNotice;
TSchedulerProgressSink ProgressSink;

}  // namespace

void SetSchedulerClientNotice(TSchedulerClientNotice Sink) {
  std::lock_guard<std::mutex> Lock(ClientNoticeLock);
  ClientNotice = std::move(Sink);
}

void SendSchedulerClientNotice(uint8_t Status, const std::string& Text1, const std::string& Text2) {
  std::lock_guard<std::mutex> Lock(ClientNoticeLock);
  if (ClientNotice) ClientNotice(Status, Text1, Text2);
}

void SetSchedulerProgressNotice(TSchedulerProgressSink Sink) {
  std::lock_guard<std::mutex> Lock(ClientNoticeLock);
  ProgressSink = std::move(Sink);
}

bool SendSchedulerProgressNotice(const TSchedulerProgressNotice& Notice) {
  std::lock_guard<std::mutex> Lock(ClientNoticeLock);
  if (!ProgressSink) return false;
  ProgressSink(Notice);
  // True means a sink was called, whatever it did with the notice.
  return true;
}
