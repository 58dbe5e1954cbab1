// The scheduler program's main pipe server (TdmSyncPipeServer): it owns the
// main pipe "KVIP" (or, once another scheduler process asked it to give
// that up, the secondary pipe "KVSP") on the message-channel layer of
// platform/NxPipes, keeps the program's published 3201-byte status record,
// executes the command records the main program sends, and sends status
// notifications, the schedule table and the remote-editing replies.
//
// Threads: the pipe's handlers and every command run on the main thread.
// The record is guarded by RecordLock: it is filled, copied and sent under
// the lock, so that a notice of a worker thread and one of the main thread
// never mix in one record; off the main thread the copy is handed to the
// main thread for the send.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/SchedulerNotice.h"
#include "platform/NxPipes.h"
#include "scheduling/SyncPipeRecords.h"

inline constexpr uint32_t kSchedulerSecondaryPipe = FourCharCodeFromChars("KVSP");

class TdmScheduler;

// The status codes beyond the ones the main program's end names.
enum : uint8_t {
  tsaStopped = 1,
  tsaStopping = 2,
  tsaStarting = 3,
  tsaSchedulerRunning = 4,
  tsaStatusUpdate = 6,
  tsaProgress = 8,
  tsaWaitState = 9,
  tsaException = 10,
  tsaProgressText = 11,
  tsaShowMainProgram = 12,
  tsaParallelProgress = 13,
  tsaMinimizeMainProgram = 14,
  tsaCloseMainProgram = 15,
  tsaToggleMainProgram = 16,
  tsaHideMainTrayIcon = 17,
  tsaShowMainTrayIcon = 18,
  tsaRunningProfile = 19,
  tsaCannotSendINI = 23,
};

// What the server asks of the program that owns it (the status window).
class ISchedulerPipeHost {
 public:
  virtual ~ISchedulerPipeHost() = default;
  // The status window exists: commands are executed (else dropped).
  virtual bool StatusWindowExists() const { return true; }
  // msgEndTimerProcess: the program ends.
  virtual void QuitProgram() = 0;
  // msgUpdateProgramSettings.
  virtual void ReadProgramSettings() = 0;
  // Remote editing as the program settings have it (the password clear).
  virtual bool RemoteEditingAllowed() const = 0;
  virtual std::string RemoteEditingPassword() const = 0;
  // msgCancel: the running profile's progress is cancelled.
  virtual void CancelRunningProfile() = 0;
  // msgUpdateProfileListWithINI with a file that passed the checks: the
  // program's settings store becomes that file.
  virtual void SwitchSettingsFile(const std::string& Path) = 0;
  // msgCancelProfile: the named profile is stopped everywhere.
  virtual void StopProfileEverywhere(const std::string& Name) = 0;
  // msgTrayStatus: the status item shows Text.
  virtual void SetTrayStatus(const std::string& Text) = 0;
  // msgGetProfileINI: the stored profile Name written as a settings file to
  // Path; false when it cannot be read or written.
  virtual bool ExportProfileFile(const std::string& Name, const std::string& Path) = 0;
  // A message that is no sequence of command records (a profile package of
  // a remote-editing client): true when a profile was imported from it.
  // Without an importer nothing is imported.
  virtual bool ReceiveProfilePackage(const std::string& /*Package*/) { return false; }
};

class TdmSyncPipeServer {
 public:
  TdmSyncPipeServer();
  ~TdmSyncPipeServer();
  TdmSyncPipeServer(const TdmSyncPipeServer&) = delete;
  TdmSyncPipeServer& operator=(const TdmSyncPipeServer&) = delete;

  TPipeServer Pipe;
  // Not owned; set by the status window.
  TdmScheduler* Scheduler = nullptr;
  ISchedulerPipeHost* Host = nullptr;
  // Ids (SenderId) of the clients that sent a record, in order of first
  // appearance, never 0.
  std::vector<uint32_t> ClientIds;
  // The last message that was not a whole number of records.
  std::string ImportBuffer;
  // Messages dropped because they were neither records nor a package.
  int32_t DroppedMessages = 0;

  // The server pipe is active: this process owns the pipe's name.
  bool PipeCreatedOK() const { return Pipe.Active(); }
  // The pipe uses the main pipe's name.
  bool UsesMainPipe() const { return Pipe.PipeName() == kSchedulerMainPipe; }
  // Moves the server to the main (secondary) pipe name when it uses the
  // other one, and activates it; true when it is active afterwards.
  bool UseMainPipe();
  bool UseSecondaryPipe();

  // ---- The published record
  // Changes the record under the lock.
  void UpdateRecord(const std::function<void(TSchedulerPipeRecord&)>& Change);
  TSchedulerPipeRecord RecordCopy() const;

  // ---- Outgoing
  // Fills the status fields (the user's name for the statuses 1 to 4 and
  // 17) and sends the whole record: to the client with that index, to the
  // connection To when it is not 0, else to every client. Any thread.
  // Fields, when given, fills further fields in the same locked step.
  void SendNotificationToClients(uint8_t Status, const std::string& Text1, const std::string& Text2,
                                 int32_t ClientIndex, TPipeId To = 0,
                                 const std::function<void(TSchedulerPipeRecord&)>& Fields = {});
  void SendServiceCommand(uint8_t Status, TPipeId To = 0) { SendNotificationToClients(Status, "", "", -1, To); }
  // The schedule table as n x 1091 bytes to every client (to To only when
  // not 0); tsaNoScheduledProfiles when the table is empty.
  void SendSchedulerTable(TPipeId To = 0);

  // ---- The pipe's handlers
  void PipePipeConnect(TPipeId Client);
  void PipePipeMessage(TPipeId Client, const std::string& Data);

  // The profile Name was changed elsewhere: its next run is computed again
  // and the next work pass reloads the profile list.
  void MarkProfileEdited(const std::string& Name);

  // The check of a settings file that msgUpdateProfileListWithINI names:
  // a regular file (not a link) owned by Uid. "" when it passes, else why.
  static std::string SettingsFileRefusal(const std::string& Path, uint32_t Uid);
  // The remote-editing password check: refused while the configured
  // password is empty; Received is the scrambled form of the record.
  static bool RemotePasswordMatches(const std::string& Configured, const std::string& Received);

 private:
  // One record of a message; false when the rest of the message is to be
  // left unexecuted (the stop commands).
  bool ExecuteRecord(TPipeId Client, const TSchedulerPipeRecord& In);
  void WriteOut(std::string Bytes, int32_t ClientIndex, TPipeId To);
  void DeferOrRun(uint8_t Code);
  mutable std::mutex recordLock_;
  TSchedulerPipeRecord record_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Creates Server when missing, gives it the main pipe's name (the secondary
// one with Secondary) unless it is active already, and starts it. True when
// the server is active; false when another live process owns the name or
// the private folder cannot be had.
bool StartSchedulerChannel(std::unique_ptr<TdmSyncPipeServer>& Server, bool Secondary);
