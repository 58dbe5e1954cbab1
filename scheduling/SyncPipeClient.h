// TdmSyncPipeClient: the main program's end of the scheduler program's pipes
// ("KVIP" main, "KVSP" secondary): the process-wide 3201-byte command and
// status record, SendSchedulerCommand, and what comes back (status records,
// the scheduler's profile table; list messages are skipped). Also the
// answers to remote-editing requests in the list-message format.
//
// Thread rules: everything runs on the main thread (the pipes raise their
// events there); the shared record has no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/NxPipes.h"
#include "platform/WideString.h"
#include "scheduling/ScheduleEntry.h"
#include "scheduling/SyncPipeRecords.h"

inline constexpr uint32_t SchedulerMainPipeName = FourCharCodeFromChars("KVIP");
inline constexpr uint32_t SchedulerSecondaryPipeName = FourCharCodeFromChars("KVSP");
inline constexpr uint32_t SchedulerSignature = FourCharCodeFromChars("KAWO");

// What the main window does with what the scheduler program reports.
class ISchedulerChannelHost {
 public:
  virtual ~ISchedulerChannelHost() = default;
  // The window's mark that the scheduler program may be used.
  virtual bool ExternalSchedulerAvailable() const = 0;
  // The window shows its own (foreground) scheduler: reports of the
  // scheduler program only change the shared record.
  virtual bool ShowsForegroundScheduler() const { return false; }
  // The window's handle value, put into SenderId of every command.
  virtual uint32_t SenderId() const { return 1; }
  // The scheduler object's ShowStatus with the foreground flag false.
  virtual void ShowSchedulerStatus(uint8_t Status, const std::string& Arg, const std::string& Message) = 0;
  // The scheduler object's profile table, replaced (empty: emptied).
  virtual void SetSchedulerTable(std::vector<TScheduleEntry> Table) = 0;
};

class TdmSyncPipeClient {
 public:
  TdmSyncPipeClient();
  ~TdmSyncPipeClient();
  TdmSyncPipeClient(const TdmSyncPipeClient&) = delete;
  TdmSyncPipeClient& operator=(const TdmSyncPipeClient&) = delete;

  TPipeClient Pipe1{"Pipe1"};
  TPipeClient Pipe2{"Pipe2"};
  void Pipe1PipeMessage(TPipeClient* Sender, TPipeId Pipe, const std::string& Data);
  void Pipe1PipeDisconnect(TPipeClient* Sender, TPipeId Pipe);
};

// The process's module (null until InitSchedulerChannel) and its window
// (not owned; set by the window, cleared when it goes).
extern TdmSyncPipeClient* dmSyncPipeClient;
extern ISchedulerChannelHost* SchedulerChannelHost;
// The shared record: outgoing commands and the last incoming status.
TSchedulerPipeRecord& SchedulerRecord();
bool SchedulerRecordExists();

// Zero-fills the shared record and creates the module when missing; true.
bool InitSchedulerChannel();
// InitSchedulerChannel when the window may use the scheduler program; else
// the timer-log line "ERROR: REBUILD SOFTWARE (<program>)" and false.
bool StartSchedulerChannel();
// Ends the module and the record (the unit's end).
void DoneSchedulerChannel();
// Disconnects both pipes where connected; nothing without the module.
void CloseConnections();

// Sends the shared record with Command in its first byte: channel 1 over
// Pipe2, 3 as 0, others over Pipe1; connects first (500 ms) when Connect.
// False without the window's mark (or "/STOP"), without the module, or when
// the pipe is not connected or the write failed (also logged at level 1).
// Nothing is queued: the window asks for the whole state when it connects.
bool SendSchedulerCommand(uint8_t Command, bool Connect, uint8_t Channel, bool Wait);

// Answers to remote-editing clients as list messages: to the connection To
// (every client of Server when 0). False when Server is missing or
// inactive.
bool SendErrorToClients(const WideString& Text, TPipeServer* Server, TPipeId To = 0);
// The names of the stored profiles in the order of their sorted keys, each
// in double quotes, joined by commas; the error texts when there are none
// or no settings file. CannotSend, when given, runs before the last error
// (the status notice that nothing could be sent).
bool SendProfileList(TPipeServer* Server, TPipeId To = 0, const std::function<void()>& CannotSend = {});

// One stored profile as a settings file for a remote-editing client: Export
// writes it to the path it is given (inside a private folder made for the
// purpose, removed afterwards); the bytes go in a profile message (header
// "CorvelleFileSynchronizer.Profile", no password) to the connection To
// (every client when 0). False, and nothing sent, when the export fails,
// leaves an empty file or the file cannot be read whole, or Server is
// missing or inactive.
bool SendProfileToClients(const std::string& ProfileName, TPipeServer* Server, TPipeId To,
                          const std::function<bool(const std::string& Name, const std::string& Path)>& Export);
