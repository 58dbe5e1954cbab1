// The scheduler program's main pipe server (TdmSyncPipeServer): it owns the
// main pipe "KVIP" (or, once another scheduler process asked it to give
// that up, the secondary pipe "KVSP") on the message-channel layer of
// platform/NxPipes, and StartSchedulerChannel, which opens it.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "host/SchedulerNotice.h"
#include "platform/NxPipes.h"

inline constexpr uint32_t kSchedulerSecondaryPipe = FourCharCodeFromChars("KVSP");

class TdmSyncPipeServer {
 public:
  TdmSyncPipeServer();
  TPipeServer Pipe;
  // The server pipe is active: this process owns the pipe's name.
  bool PipeCreatedOK() const { return Pipe.Active(); }
  // The pipe uses the main pipe's name.
  bool UsesMainPipe() const { return Pipe.PipeName() == kSchedulerMainPipe; }
};

// Creates Server when missing, gives it the main pipe's name (the secondary
// one with Secondary) unless it is active already, and starts it. True when
// the server is active; false when another live process owns the name or
// the private folder cannot be had.
bool StartSchedulerChannel(std::unique_ptr<TdmSyncPipeServer>& Server, bool Secondary);
