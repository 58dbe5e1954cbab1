// The scheduler's main pipe server: the published record, the execution of
// command records, notifications, the table and the remote-editing replies.
#include "scheduling/SyncPipeServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxScramble.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_exceptions.h"
#include "host/TarvProfile.h"
#include "platform/MainThread.h"
#include "scheduling/SyncPipeClient.h"
#include "scheduling/SyncScheduler.h"

namespace {

constexpr uint32_t kServerSignature = FourCharCodeFromChars("KAWO");

// For these statuses SendNotificationToClients puts the user name into StatusArg and ignores the
// caller's Text1.
bool UserNameStatus(uint8_t Status) {
  return (Status >= tsaStopped && Status <= tsaSchedulerRunning) || Status == tsaHideMainTrayIcon;
}

// Commands that must not run while the timer is on or a pass is under way. DeferOrRun turns each
// code into a bit of Requests, so a code added here must be below 32.
bool DeferredWhileRunning(uint8_t Code) {
  return Code == msgUpdateProfileListAndStartTimer || Code == msgStopTimer || Code == msgEndTimerProcess ||
         Code == 7 || Code == msgUpdateProfileListWithINI || Code == msgStopTimerAndClosePipe;
}

std::string ExecutableFileName() {
  const std::string Exe = CurrentExecutablePath();
  const size_t Slash = Exe.rfind('/');
  return Slash == std::string::npos ? Exe : Exe.substr(Slash + 1);
}

}  // namespace

// Only configures the pipe; StartSchedulerChannel or MovePipe activates it. The handlers capture
// this, so the object must stay where it was created.
TdmSyncPipeServer::TdmSyncPipeServer() : Pipe("Pipe") {
  Pipe.ServerName = ",Vespertask," + ExecutableFileName() + ",";
  Pipe.ServerSignature = kServerSignature;
  Pipe.MustBeFirstInstance = true;
  Pipe.SetPipeName(kSchedulerMainPipe);
  Pipe.OnPipeConnect = [this](void*, TPipeId Id) { PipePipeConnect(Id); };
  Pipe.OnPipeMessage = [this](void*, TPipeId Id, const std::string& Data) { PipePipeMessage(Id, Data); };
}

// The flag is cleared before the pipe closes, so a WriteOut still queued on the main thread finds
// it false and does nothing.
TdmSyncPipeServer::~TdmSyncPipeServer() {
  *alive_ = false;
  Pipe.SetActive(false);
}

bool StartSchedulerChannel(std::unique_ptr<TdmSyncPipeServer>& Server, bool Secondary) {
  if (!Server) Server = std::make_unique<TdmSyncPipeServer>();
  CheckPoint("Named Pipe: TryStartServer \"" + Server->Pipe.Name() + "\"");
  // An active pipe keeps its name, and Secondary then has no effect. The server object survives a
  // failed start, so a later call can try again with either name.
  if (!Server->Pipe.Active()) {
    Server->Pipe.SetPipeName(Secondary ? kSchedulerSecondaryPipe : kSchedulerMainPipe);
    Server->Pipe.SetActive(true);
  }
  CheckPoint(std::string("StartSchedulerChannel: ") + FourCharText(Server->Pipe.PipeName()) +
             (Server->Pipe.Active() ? " PipeCreatedOK" : " NOT PipeCreatedOK"));
  return Server->Pipe.Active();
}

namespace {

// An active pipe that already has the name is left alone, and its clients stay connected.
// Otherwise it is closed before it is renamed, and the result tells whether it is open afterwards.
bool MovePipe(TPipeServer& Pipe, uint32_t Name) {
  if (Pipe.PipeName() != Name) {
    Pipe.SetActive(false);
    Pipe.SetPipeName(Name);
  }
  if (!Pipe.Active()) Pipe.SetActive(true);
  return Pipe.Active();
}

}  // namespace

bool TdmSyncPipeServer::UseMainPipe() { return MovePipe(Pipe, kSchedulerMainPipe); }
bool TdmSyncPipeServer::UseSecondaryPipe() { return MovePipe(Pipe, kSchedulerSecondaryPipe); }

// ---- The record -------------------------------------------------------------------

void TdmSyncPipeServer::UpdateRecord(const std::function<void(TSchedulerPipeRecord&)>& Change) {
  std::lock_guard<std::mutex> Lock(recordLock_);
  // Change runs with recordLock_ held. It must not call RecordCopy, UpdateRecord or
  // SendNotificationToClients, because std::mutex cannot be locked twice by one thread.
  Change(record_);
}

TSchedulerPipeRecord TdmSyncPipeServer::RecordCopy() const {
  std::lock_guard<std::mutex> Lock(recordLock_);
  return record_;
}

void TdmSyncPipeServer::WriteOut(std::string Bytes, int32_t ClientIndex, TPipeId To) {
  IMainThread& Main = MainThread();
  if (!Main.IsMainThread()) {
    // The client list belongs to the main thread: the copy goes there.
    std::weak_ptr<bool> Alive = alive_;
    // The second WriteOut runs on the main thread and goes straight on to the pipe. The lambda
    // touches this only after the flag proves to exist and be true; it is mutable so that Bytes
    // can be moved out.
    Main.Post([this, Alive, Bytes = std::move(Bytes), ClientIndex, To]() mutable {
      if (auto A = Alive.lock(); A && *A) WriteOut(std::move(Bytes), ClientIndex, To);
    });
    return;
  }
  // Tested after the hop between threads, as the pipe may have closed while the copy was queued.
  if (!Pipe.Active()) return;
  // To takes precedence over ClientIndex. With To 0 an index outside the client list, such as -1,
  // means a broadcast.
  if (To != 0)
    (void)Pipe.Write(Bytes.data(), Bytes.size(), To);
  else if (ClientIndex >= 0 && ClientIndex < Pipe.ClientCount())
    (void)Pipe.Write(Bytes.data(), Bytes.size(), Pipe.ClientPipe(ClientIndex));
  else
    (void)Pipe.Broadcast(Bytes.data(), Bytes.size());
}

void TdmSyncPipeServer::SendNotificationToClients(uint8_t Status, const std::string& Text1, const std::string& Text2,
                                                  int32_t ClientIndex, TPipeId To,
                                                  const std::function<void(TSchedulerPipeRecord&)>& Fields) {
  // The record is changed and packed under one lock, so the bytes show a single consistent state.
  // They are sent after the lock is released, so a write does not hold up other users of the
  // record.
  std::string Bytes;
  {
    std::lock_guard<std::mutex> Lock(recordLock_);
    TSchedulerPipeRecord& R = record_;
    R.SentAt = NowLocal();
    R.Status = Status;
    R.SenderIsService = false;
    R.StatusArg = UserNameStatus(Status) ? UserNameAtStart() : Text1;
    R.StatusMessage = Text2;
    // The oldest registered client becomes the reply target, and it stays so until command 13
    // clears it.
    if (R.ReplyClientId == 0 && !ClientIds.empty()) R.ReplyClientId = ClientIds.front();
    R.SenderKind = 1;
    // Status 3 clears the flag and status 7 sets it. A status in neither group, such as 14, leaves
    // it as the last notification or command left it.
    if ((Status >= 1 && Status <= 5) || Status == 10)
      R.ProfileRunning = false;
    else if ((Status >= 6 && Status <= 9) || Status == 11 || Status == 19)
      R.ProfileRunning = true;
    // Runs last, so Fields can override anything set above. It is bound by the same locking rule
    // as the callback of UpdateRecord.
    if (Fields) Fields(R);
    Bytes = PackSchedulerPipeRecord(R);
  }
  WriteOut(std::move(Bytes), ClientIndex, To);
}

void TdmSyncPipeServer::SendSchedulerTable(TPipeId To) {
  if (Scheduler == nullptr || !Pipe.Active()) return;
  std::string Bytes;
  // The entries are serialised while the array is held stable, and the lock is left before
  // anything is sent.
  Scheduler->ScheduleLocks.EnterArrayStable();
  for (const TScheduleEntry& E : Scheduler->Schedule) {
    const TScheduleEntryRecord R = WriteScheduleEntry(E);
    // All entries go into one message, because the receiver recognises a table by its total
    // length: three entries make 3273 bytes.
    Bytes.append(reinterpret_cast<const char*>(R.data()), R.size());
  }
  Scheduler->ScheduleLocks.LeaveArrayStable();
  if (Bytes.empty())
    SendServiceCommand(tsaNoScheduledProfiles, To);
  else
    WriteOut(std::move(Bytes), -1, To);
}

// ---- Incoming -------------------------------------------------------------------

void TdmSyncPipeServer::PipePipeConnect(TPipeId Client) {
  // A new client gets the current published state at once instead of waiting for the next
  // notification.
  std::string Bytes;
  {
    std::lock_guard<std::mutex> Lock(recordLock_);
    record_.SentAt = NowLocal();
    // A one-time request to the main program is not repeated to a new one.
    if (record_.Status >= tsaMinimizeMainProgram && record_.Status <= tsaShowMainTrayIcon) record_.Status = 0;
    Bytes = PackSchedulerPipeRecord(record_);
  }
  if (Pipe.Active()) (void)Pipe.Write(Bytes.data(), Bytes.size(), Client);
}

void TdmSyncPipeServer::PipePipeMessage(TPipeId Client, const std::string& Data) {
  size_t Pos = 0;
  while (Pos < Data.size()) {
    const size_t Rest = Data.size() - Pos;
    // Each pass removes exactly 3201 bytes, so this test can only succeed on the first pass and a
    // package is always the whole message. 9603 bytes are three commands; 5000 bytes are a
    // package.
    if (Rest % SchedulerPipeRecordSize != 0) {
      // Not records: a profile package, whose checks the host makes.
      ImportBuffer.assign(Data, Pos, std::string::npos);
      bool Imported = false;
      if (Host != nullptr && Host->StatusWindowExists() && Scheduler != nullptr) {
        try {
          Imported = Host->ReceiveProfilePackage(ImportBuffer);
        } catch (const std::exception& E) {
          TimerLog(std::string("Profile package failed: ") + E.what());
        }
      }
      // Reached with Imported false when the host is not ready, refuses the package or throws; all
      // three count as dropped.
      if (!Imported) {
        ++DroppedMessages;
        TimerLog("Pipe message of " + std::to_string(Rest) + " bytes is no command record: dropped");
      }
      return;
    }
    const TSchedulerPipeRecord In =
        UnpackSchedulerPipeRecord(reinterpret_cast<const uint8_t*>(Data.data()) + Pos);
    // Advanced before the checks below, so that continue moves on to the next record and cannot
    // loop on this one.
    Pos += SchedulerPipeRecordSize;
    if (Host == nullptr || !Host->StatusWindowExists() || Scheduler == nullptr) continue;
    // Stays true when ExecuteRecord throws, so one failed command does not stop the records after
    // it.
    bool Go = true;
    try {
      Go = ExecuteRecord(Client, In);
    } catch (const std::exception& E) {
      TimerLog("Pipe command " + std::to_string(In.Command) + " failed: " + E.what());
    } catch (...) {
      TimerLog("Pipe command " + std::to_string(In.Command) + " failed");
    }
    if (!Go) return;
  }
}

// Returns the reason for refusal as text for the log; an empty string means the file is accepted.
// lstat does not follow links, so a symbolic link is refused as not a regular file.
std::string TdmSyncPipeServer::SettingsFileRefusal(const std::string& Path, uint32_t Uid) {
  if (Path.empty() || Path[0] != '/') return "not an absolute path";
  struct stat St {};
  if (::lstat(Path.c_str(), &St) != 0) return "does not exist";
  if (!S_ISREG(St.st_mode)) return "not a regular file";
  if (St.st_uid != Uid) return "not owned by the sending user";
  return {};
}

bool TdmSyncPipeServer::RemotePasswordMatches(const std::string& Configured, const std::string& Received) {
  // With no password configured nothing matches, not even an empty one.
  if (Configured.empty()) return false;
  // The received text arrives scrambled and is brought to plain UTF-8 first, the form in which
  // Configured is compared.
  const std::string Given = WideToUtf8(IniValueToWide(UnscrambleString(Received)));
  // Constant time over the configured length: no early exit on the first
  // differing byte.
  unsigned char Diff = Given.size() == Configured.size() ? 0 : 1;
  for (size_t I = 0; I < Configured.size(); ++I)
    Diff |= static_cast<unsigned char>(Configured[I] ^ (I < Given.size() ? Given[I] : 0));
  return Diff == 0;
}

// Nothing runs here: the command is only noted as a bit, code 10 as 1024. Several requests of the
// same kind therefore merge into one.
void TdmSyncPipeServer::DeferOrRun(uint8_t Code) { Scheduler->Requests |= 1u << Code; }

void TdmSyncPipeServer::MarkProfileEdited(const std::string& Name) {
  if (Scheduler == nullptr) return;
  TdmScheduler& S = *Scheduler;
  const int32_t Idx = S.IndexOfProfile(Name);
  // A name not in the schedule has no run times to reset, but the reload below is requested all
  // the same.
  if (Idx >= 0) {
    S.Schedule[static_cast<size_t>(Idx)].schNextRun = 0;
    S.Schedule[static_cast<size_t>(Idx)].schPlannedRun = 0;
  }
  S.NextValid = false;
  S.Requests |= RequestReload;
}

// Returns false only to make PipePipeMessage drop the remaining records of the message. Host and
// Scheduler must be set; PipePipeMessage checks both before calling.
bool TdmSyncPipeServer::ExecuteRecord(TPipeId Client, const TSchedulerPipeRecord& In) {
  TdmScheduler& S = *Scheduler;
  const uint8_t Code = In.Command;
  UpdateRecord([Code](TSchedulerPipeRecord& R) { R.Command = Code; });
  // Command 17 carries the user's profile folder in the field of the edited
  // profile's name: it names no profile.
  if (!In.ChangedProfileName.empty() && Code != msgRunUserProfile) MarkProfileEdited(In.ChangedProfileName);
  // Each sender is registered once, in order of first contact; an id of 0 is not registered.
  if (In.SenderId != 0 && std::find(ClientIds.begin(), ClientIds.end(), In.SenderId) == ClientIds.end())
    ClientIds.push_back(In.SenderId);
  if (DeferredWhileRunning(Code) && (S.Timer1.Enabled() || SchedulerPassRunning())) {
    if (Code == msgUpdateProfileListWithINI) {
      const std::string Why = SettingsFileRefusal(In.SettingsLocation, Pipe.AcceptedUid());
      // The marker **REGISTRY** is no path, so the refusal does not apply to it. A refused file
      // still leads to a reload, but the command bit is not set and the location is not stored.
      if (In.SettingsLocation != "**REGISTRY**" && !Why.empty()) {
        TimerLog("Settings file refused (" + Why + "): " + In.SettingsLocation);
        S.Requests |= RequestReload;
        return true;
      }
      // The deferred command survives only as a bit, so its path has to be kept in the record.
      UpdateRecord([&In](TSchedulerPipeRecord& R) { R.SettingsLocation = In.SettingsLocation; });
    }
    DeferOrRun(Code);
    return true;
  }
  switch (Code) {
    case msgUpdateProfileListAndStartTimer:
      // The deferral above lets this case through only with the timer off and no pass running.
      S.ProfileListChanged(true, false, NowLocal());
      S.NextValid = false;
      if (!S.Timer1.Enabled()) S.StartScheduler(0);
      break;
    case msgStopTimer:
    case 7:
    case msgStopTimerAndClosePipe:
      UpdateRecord([](TSchedulerPipeRecord& R) { R.ProfileRunning = false; });
      S.ShowStatus(true, tsaStopped, "", "");
      // Records behind a stop command in the same message are not executed.
      return false;
    case msgStartTimer:
      // This command is never deferred, so the timer may already be on; the test prevents a second
      // start.
      if (!S.Timer1.Enabled()) S.StartScheduler(0);
      break;
    case msgEndTimerProcess:
      UpdateRecord([](TSchedulerPipeRecord& R) {
        R.SchedulerActive = false;
        R.ProfileRunning = false;
      });
      Host->QuitProgram();
      break;
    case msgEnquireGrid: {
      // Copied before the two sends, so that the status repeated below is the one published before
      // them.
      const TSchedulerPipeRecord Kept = RecordCopy();
      SendSchedulerTable();
      S.NotifyService();
      if (Kept.Status == tsaStatusUpdate || Kept.Status == tsaProgress || Kept.Status == tsaWaitState)
        SendNotificationToClients(Kept.Status, Kept.StatusArg, "", -1);
      break;
    }
    case msgCancel:
      Host->CancelRunningProfile();
      break;
    case msgUpdateProfileListWithINI: {
      // The same check as in the deferred branch, here followed by the switch itself. After a
      // refusal the old file stays in use, and the profile list is refreshed in either case.
      if (In.SettingsLocation != "**REGISTRY**") {
        const std::string Why = SettingsFileRefusal(In.SettingsLocation, Pipe.AcceptedUid());
        if (!Why.empty()) {
          TimerLog("Settings file refused (" + Why + "): " + In.SettingsLocation);
        } else {
          UpdateRecord([&In](TSchedulerPipeRecord& R) { R.SettingsLocation = In.SettingsLocation; });
          Host->SwitchSettingsFile(In.SettingsLocation);
        }
      }
      S.ProfileListChanged(true, false, NowLocal());
      S.NextValid = false;
      break;
    }
    case msgCancelProfile:
      if (!In.CancelProfileName.empty()) Host->StopProfileEverywhere(In.CancelProfileName);
      break;
    case 13:
      // With clients 5 and 8 and replies going to 5, its sign-off leaves 8 in the list and
      // ReplyClientId at 0; the next notification then picks 8.
      ClientIds.erase(std::remove(ClientIds.begin(), ClientIds.end(), In.SenderId), ClientIds.end());
      UpdateRecord([&In](TSchedulerPipeRecord& R) {
        if (R.ReplyClientId == In.SenderId) R.ReplyClientId = 0;
      });
      break;
    case msgUpdateProgramSettings:
      Host->ReadProgramSettings();
      break;
    case msgGetProfileINI:
    case msgGetProfileList: {
      // Remote editing needs both the permission and a password. Only the list request is told why
      // it failed; a msgGetProfileINI request gets no answer here or after a wrong password.
      if (!Host->RemoteEditingAllowed() || Host->RemoteEditingPassword().empty()) {
        if (Code == msgGetProfileList)
          (void)SendErrorToClients(u"Remote editing is not enabled on this machine (see Program Settings)", &Pipe,
                                   Client);
        break;
      }
      if (!RemotePasswordMatches(Host->RemoteEditingPassword(), In.RemotePassword)) {
        if (Code == msgGetProfileList) (void)SendErrorToClients(u"Incorrect password", &Pipe, Client);
        break;
      }
      // Both replies go to the asking client alone. For a single profile its name arrives in
      // StatusText, and a failure is answered with tsaCannotSendINI.
      if (Code == msgGetProfileList)
        (void)SendProfileList(&Pipe, Client, [this, Client] { SendServiceCommand(tsaCannotSendINI, Client); });
      else if (!SendProfileToClients(In.StatusText, &Pipe, Client,
                                     [this](const std::string& Name, const std::string& Path) {
                                       return Host->ExportProfileFile(Name, Path);
                                     }))
        SendServiceCommand(tsaCannotSendINI, Client);
      break;
    }
    case msgTrayStatus:
      Host->SetTrayStatus(In.StatusMessage);
      break;
    case msgRunUserProfile:
      // This command reuses record fields for its own arguments, so their order here must match
      // what RunUserProfile expects. ChangedProfileName holds the folder, which is why it was kept
      // from MarkProfileEdited above.
      S.RunUserProfile(Utf8ToWide(In.UserProfileName), Utf8ToWide(In.ProgressText), Utf8ToWide(In.StatusMessage),
                       Utf8ToWide(In.ResultText), Utf8ToWide(In.ChangedProfileName), In.NextRun);
      break;
    default:
      break;  // 0, 5, 6, 12 and unknown codes
  }
  return true;
}
