// TdmSyncPipeClient: the shared record, sending commands, reading what the
// scheduler program sends back, and the remote-editing answers.
#include "scheduling/SyncPipeClient.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "platform/Process.h"

TdmSyncPipeClient* dmSyncPipeClient = nullptr;
ISchedulerChannelHost* SchedulerChannelHost = nullptr;

namespace {

std::unique_ptr<TSchedulerPipeRecord> SharedRecord;
// A msgRunUserProfile is being sent: incoming data is ignored meanwhile.
bool SendingUserProfile = false;

constexpr const char* kTheList = "CorvelleFileSynchronizer.TheList";
constexpr const char* kProfileMessage = "CorvelleFileSynchronizer.Profile";

bool StopSwitch() {
  for (const std::string& Param : CommandLineParams())
    if (Param == "/STOP") return true;
  return false;
}

void SetUpPipe(TPipeClient& Pipe, uint32_t Code) {
  Pipe.SetPipeName(Code);
  Pipe.SetServerSignature(SchedulerSignature);
  Pipe.SetServerName(",Vespertask,");
}

}  // namespace

TSchedulerPipeRecord& SchedulerRecord() {
  if (!SharedRecord) SharedRecord = std::make_unique<TSchedulerPipeRecord>();
  return *SharedRecord;
}

bool SchedulerRecordExists() { return SharedRecord != nullptr; }

TdmSyncPipeClient::TdmSyncPipeClient() {
  SetUpPipe(Pipe1, SchedulerMainPipeName);
  SetUpPipe(Pipe2, SchedulerSecondaryPipeName);
  for (TPipeClient* P : {&Pipe1, &Pipe2}) {
    P->OnPipeDisconnect = [this, P](void*, TPipeId Id) { Pipe1PipeDisconnect(P, Id); };
    P->OnPipeMessage = [this, P](void*, TPipeId Id, const std::string& D) { Pipe1PipeMessage(P, Id, D); };
  }
}

TdmSyncPipeClient::~TdmSyncPipeClient() {
  Pipe1.Disconnect();
  Pipe2.Disconnect();
  if (dmSyncPipeClient == this) dmSyncPipeClient = nullptr;
}

bool InitSchedulerChannel() {
  SchedulerRecord() = TSchedulerPipeRecord{};
  if (dmSyncPipeClient == nullptr) dmSyncPipeClient = new TdmSyncPipeClient();
  return true;
}

bool StartSchedulerChannel() {
  if (SchedulerChannelHost != nullptr && SchedulerChannelHost->ExternalSchedulerAvailable())
    return InitSchedulerChannel();
  TimerLog("ERROR: REBUILD SOFTWARE (" + CurrentExecutablePath() + ")");
  return false;
}

void DoneSchedulerChannel() {
  delete dmSyncPipeClient;
  dmSyncPipeClient = nullptr;
  SharedRecord.reset();
}

void CloseConnections() {
  if (dmSyncPipeClient == nullptr) return;
  if (dmSyncPipeClient->Pipe1.Connected()) dmSyncPipeClient->Pipe1.Disconnect();
  if (dmSyncPipeClient->Pipe2.Connected()) dmSyncPipeClient->Pipe2.Disconnect();
}

bool SendSchedulerCommand(uint8_t Command, bool Connect, uint8_t Channel, bool Wait) {
  const bool WindowMay = SchedulerChannelHost != nullptr && SchedulerChannelHost->ExternalSchedulerAvailable();
  if (!WindowMay && !StopSwitch()) return false;
  if (dmSyncPipeClient == nullptr) return false;
  if (Channel == 3) return SendSchedulerCommand(Command, Connect, 0, Wait);
  TSchedulerPipeRecord& R = SchedulerRecord();
  R.Command = Command;
  if (SchedulerChannelHost != nullptr) R.SenderId = SchedulerChannelHost->SenderId();
  TPipeClient& Pipe = Channel == 1 ? dmSyncPipeClient->Pipe2 : dmSyncPipeClient->Pipe1;
  if (!Pipe.Connected() && Connect) (void)Pipe.Connect(500);
  bool Result = false;
  if (Pipe.Connected()) {
    SendingUserProfile = Command == msgRunUserProfile;
    // The password field is zeroed by the packing (no command here has one).
    const std::string Bytes = PackSchedulerPipeRecord(R);
    Result = Pipe.Write(Bytes.data(), Bytes.size());
    SendingUserProfile = false;
  }
  if (Wait) Pipe.FlushPipeBuffers(5000);
  if (TimerLogLevel.load() >= 10)
    TimerLog(" SendSchedulerCommand " + std::to_string(Command) + " on channel " + std::to_string(Channel) +
             ", OK=" + (Result ? "Y" : "N"));
  // The caller learns it from the result; the log says it whatever the
  // caller does with it.
  if (!Result && TimerLogLevel.load() >= 1)
    TimerLog(" Command " + std::to_string(Command) + " not sent to the scheduler program: " +
             (Pipe.Connected() ? "the write failed" : "not connected to it"));
  return Result;
}

void TdmSyncPipeClient::Pipe1PipeMessage(TPipeClient* /*Sender*/, TPipeId /*Pipe*/, const std::string& Data) {
  ISchedulerChannelHost* Host = SchedulerChannelHost;
  if (Host == nullptr || SendingUserProfile) return;
  const bool Foreground = Host->ShowsForegroundScheduler();
  const TSchedulerMessageParts Parts = SplitSchedulerMessage(Data, !Foreground);
  for (const TSchedulerPipeRecord& R : Parts.Records) {
    SchedulerRecord() = R;
    if (Foreground) continue;
    if (R.Status == tsaNoScheduledProfiles) {
      Host->SetSchedulerTable({});
      Host->ShowSchedulerStatus(tsaUpdateGrid, "", "");
    } else {
      Host->ShowSchedulerStatus(R.Status, R.StatusArg, R.StatusMessage);
    }
  }
  if (Parts.HasTable && !Foreground) {
    Host->SetSchedulerTable(Parts.Table);
    Host->ShowSchedulerStatus(tsaUpdateGrid, "", "");
  }
}

void TdmSyncPipeClient::Pipe1PipeDisconnect(TPipeClient* Sender, TPipeId /*Pipe*/) {
  // The scheduler program is gone when its main pipe goes; the secondary
  // pipe's end changes nothing.
  if (Sender == &Pipe1 && SchedulerChannelHost != nullptr)
    SchedulerChannelHost->ShowSchedulerStatus(tsaTerminating, "", "");
}

// ---- Remote-editing answers ----------------------------------------------------

namespace {

void SendListMessage(TPipeServer& Server, const std::string& Message, TPipeId To) {
  if (To != 0)
    (void)Server.Write(Message.data(), Message.size(), To);
  else
    (void)Server.Broadcast(Message.data(), Message.size());
}

}  // namespace

bool SendErrorToClients(const WideString& Text, TPipeServer* Server, TPipeId To) {
  if (Server == nullptr || !Server->Active()) return false;
  SendListMessage(*Server, BuildListMessage(kTheList, "ERROR: " + WideToUtf8(Text)), To);
  return true;
}

bool SendProfileList(TPipeServer* Server, TPipeId To, const std::function<void()>& CannotSend) {
  TNxCustomINIFile* Store = ThreadSettingsStore != nullptr ? ThreadSettingsStore : MainSettingsStore.load();
  if (Store == nullptr) {
    (void)SendErrorToClients(u"Cannot send profiles - not stored in config file. Please change storage location on "
                             u"Program Settings dialog.",
                             Server, To);
    return false;
  }
  TStringList Keys;
  Store->ReadSection("Profiles", Keys);
  std::vector<std::string> Sorted;
  for (int32_t I = 0; I < Keys.Count(); ++I) Sorted.push_back(Keys.Strings(I));
  std::sort(Sorted.begin(), Sorted.end());
  std::string List;
  for (const std::string& Key : Sorted) {
    if (Key.rfind("opt_", 0) != 0) continue;
    if (!List.empty()) List += ",";
    List += "\"" + WideToUtf8(DecodeIniKey(Key.substr(4))) + "\"";
  }
  if (List.empty()) (void)SendErrorToClients(u"There are no profiles on this machine.", Server, To);
  if (Server == nullptr || !Server->Active()) return false;
  if (List.empty()) {
    if (CannotSend) CannotSend();
    (void)SendErrorToClients(u"Error sending profiles.", Server, To);
    return false;
  }
  SendListMessage(*Server, BuildListMessage(kTheList, List), To);
  return true;
}

bool SendProfileToClients(const std::string& ProfileName, TPipeServer* Server, TPipeId To,
                          const std::function<bool(const std::string& Name, const std::string& Path)>& Export) {
  if (Server == nullptr || !Server->Active() || ProfileName.empty()) return false;
  // A folder of this process alone: nobody can plant a link or read the
  // profile meanwhile.
  std::string Folder = WideToUtf8(GetTempFolderW(false));
  if (Folder.empty() || Folder.back() != '/') Folder += '/';
  Folder += "tarvexportXXXXXX";
  if (::mkdtemp(Folder.data()) == nullptr) {
    TimerLog("Profile export: no private folder in " + Folder.substr(0, Folder.rfind('/')));
    return false;
  }
  const std::string File = Folder + "/tarvexport" +
                           WideToUtf8(MakeValidFileNameW(Utf8ToWide(ProfileName + "." +
                                                                    FormatDateTime("yyyymmdd-hhnnss", NowLocal())),
                                                         false)) +
                           ".ini";
  std::string Bytes;
  bool Done = false;
  try {
    if (Export(ProfileName, File)) {
      std::ifstream In(File, std::ios::binary);
      Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
      Done = !In.bad() && !Bytes.empty();
    }
  } catch (const std::exception& E) {
    TimerLog("Profile export of " + ProfileName + " failed: " + E.what());
  }
  ::unlink(File.c_str());
  ::rmdir(Folder.c_str());
  if (!Done) return false;
  SendListMessage(*Server, BuildListMessage(kProfileMessage, Bytes), To);
  return true;
}
