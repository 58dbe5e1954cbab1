// The notice to the scheduler program that the configuration changed and
// where it now lives: one 3201-byte command record (command 10, the
// settings path at offset 2945) sent over the scheduler's main pipe "KVIP"
// (platform/NxPipes: a SOCK_SEQPACKET socket in the private per-user folder).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/NxPipes.h"

constexpr size_t kSchedulerRecordSize = 3201;
constexpr uint8_t kSchedulerConfigChanged = 10;
constexpr uint8_t kSchedulerEndTimerProcess = 4;
constexpr size_t kSchedulerConfigPathOffset = 2945;
using TSchedulerRecord = std::array<uint8_t, kSchedulerRecordSize>;

inline constexpr uint32_t kSchedulerMainPipe = FourCharCodeFromChars("KVIP");
// The scheduler program's main pipe: "<private folder>/KVIP.sock"; empty
// when the private folder cannot be had.
std::string SchedulerSocketPath();
// A zeroed record with Command in byte 0 and ConfigPath (cut to 255 bytes)
// as the length-prefixed string at offset 2945.
TSchedulerRecord SchedulerConfigRecord(uint8_t Command, const std::string& ConfigPath);
// What became of a record sent to the scheduler: handed to it; no scheduler
// there at all (no channel socket, or one nobody listens on); or a scheduler
// listens but did not take it (it did not acknowledge the connection in
// time, closed it, or the send failed).
enum class TSchedulerDelivery { Sent, NoScheduler, NotTaken };
// Sends Record to the scheduler; with Wait the send may take up to 5000 ms.
// No scheduler listening writes one timer-log line.
TSchedulerDelivery DeliverSchedulerRecord(const TSchedulerRecord& Record, bool Wait);
// DeliverSchedulerRecord, true when it was sent.
bool SendSchedulerRecord(const TSchedulerRecord& Record, bool Wait);
// Tells the scheduler program where the configuration lives now: the file
// of the calling thread's settings store, or "**REGISTRY**" without one.
// Nothing with the command-line switch "/DUTP". Reports nothing; no
// scheduler listening is no error.
void NotifySchedulerConfigChanged(bool Wait);

// The scheduler program's notices to the clients of its main pipe (status
// code and two texts): the program sets the sink while its pipe server
// exists; without one (the main program) a notice goes nowhere. Any thread.
using TSchedulerClientNotice = std::function<void(uint8_t Status, const std::string& Text1, const std::string& Text2)>;
void SetSchedulerClientNotice(TSchedulerClientNotice Sink);
void SendSchedulerClientNotice(uint8_t Status, const std::string& Text1, const std::string& Text2);

// A progress notice of a run on the scheduler program's main thread: the
// status (tsaProgress 8, tsaWaitState 9) with its texts, and the counters
// the record carries with it when Counts is set.
struct TSchedulerProgressNotice {
  uint8_t Status = 8;
  std::string Text1, Text2;
  bool Counts = false;
  int64_t Done = 0, Total = 0;
  int32_t Step = 0, StepCount = 0;
  uint8_t CanSkip = 0;
};
using TSchedulerProgressSink = std::function<void(const TSchedulerProgressNotice& Notice)>;
void SetSchedulerProgressNotice(TSchedulerProgressSink Sink);
// False when no sink is set (the main program; a profile process).
bool SendSchedulerProgressNotice(const TSchedulerProgressNotice& Notice);
