// The e-mail module's object and its delivery settings: loading and saving
// the nine keys of section Main, the import from the registry emulation, the
// description in a run log and the test message.
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxScramble.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "host/notify/SyncEmail.h"

std::atomic<TFSyncEmail*> FSyncEmail{nullptr};
std::mutex EmailSendLock;

namespace {

constexpr const char* kProductName = "Corvelle File Synchronizer";

std::string TrimStored(const std::string& S) {
  size_t B = 0, E = S.size();
  auto Lead = [](char C) { return C == ' ' || C == '\0' || C == '\r' || C == '\n' || C == '\t'; };
  while (B < E && Lead(S[B])) ++B;
  while (E > B && (S[E - 1] == ' ' || S[E - 1] == '\0')) --E;
  return S.substr(B, E - B);
}

// The SSL index of a stored text: "0".."4" compared as strings gives its
// first digit; otherwise 2 for a yes (or, when Port counts, the port 465).
int32_t SSLIndexOf(const std::string& T, bool YesOrPort) {
  if (T >= "0" && T <= "4") return T[0] - '0';
  return YesOrPort ? 2 : 0;
}

// The nine values read by Read (key name) with the rules of the key table.
void ReadNine(TEmailSettings& S, const std::function<std::string(const std::string&)>& Read, bool PortCounts) {
  S.Recipients = Read("EmailRecipients");
  S.SenderName = Read("EmailSenderName");
  if (S.SenderName.empty()) S.SenderName = kProductName;
  S.SenderEmail = Read("EmailSenderEmail");
  S.SMTPServer = Read("EmailSMTPServer");
  S.SMTPPort = TrimStored(Read("EmailSMTPPort"));
  if (S.SMTPPort.empty()) S.SMTPPort = "25";
  S.SMTPUser = Read("EmailSMTPUser");
  S.SMTPPassword = TrimStored(UnscrambleString(Read("EmailSMTPPassword")));
  S.SMTPAuth = StrIsYes(Read("EmailSMTPAuth"));
  const std::string T = Read("EmailSSL");
  S.SSLIndex = SSLIndexOf(T, StrIsYes(T) || (PortCounts && S.SMTPPort == "465"));
}

}  // namespace

TFSyncEmail::TFSyncEmail(tSyncMainFormBase* MainWindow) : mainWindow_(MainWindow) {}

TFSyncEmail::~TFSyncEmail() {
  try {
    if (IsMainThread()) SendDigest(true, false, false, NowLocal());
  } catch (...) {
  }
  TFSyncEmail* Self = this;
  FSyncEmail.compare_exchange_strong(Self, nullptr);
}

std::string TFSyncEmail::ProductName() const {
  return mainWindow_ != nullptr && !mainWindow_->ProgramTitle.empty() ? mainWindow_->ProgramTitle : kProductName;
}

std::string TFSyncEmail::VersionText() const { return mainWindow_ != nullptr ? mainWindow_->VersionText : ""; }

TEmailSettings TFSyncEmail::Settings() const {
  std::lock_guard<std::mutex> Lock(settingsMutex_);
  return settings_;
}

void TFSyncEmail::SetSettings(const TEmailSettings& S) {
  std::lock_guard<std::mutex> Lock(settingsMutex_);
  settings_ = S;
}

std::string TFSyncEmail::SettingsSource() const {
  std::lock_guard<std::mutex> Lock(settingsMutex_);
  return settingsSource_;
}

void TFSyncEmail::LoadEmailSettings() {
  if (loadBusy_.exchange(true)) return;
  struct TUnbusy {
    std::atomic<bool>& Flag;
    ~TUnbusy() { Flag.store(false); }
  } Unbusy{loadBusy_};
  TEmailSettings S;
  ReadNine(S, [](const std::string& Key) { return ReadSettingsString(Key, "Main", true, false); }, true);
  std::string Source;
  if (ThreadSettingsStore != nullptr)
    Source = WideToUtf8(ThreadSettingsStore->FileName());
  else
    Source = "Windows Registry Key:" + SettingsRegistryRoot();
  {
    std::lock_guard<std::mutex> Lock(settingsMutex_);
    settings_ = S;
    settingsSource_ = Source;
  }
  if (S.Recipients.empty() && S.SenderEmail.empty()) {
    ReadRegistryEmailSettings();
    // A configuration that must not be written is left as it is.
    if (mainWindow_ == nullptr || !mainWindow_->ConfigIsReadOnly()) SaveEmailSettings();
  }
}

void TFSyncEmail::ReadRegistryEmailSettings() {
  if (!RegistryKeyExists(HKEY_CURRENT_USER_ROOT, SettingsRegistryRoot())) return;
  TEmailSettings S;
  ReadNine(S, [](const std::string& Key) { return ReadSettingsString(Key, RegistrySection, true, true); }, false);
  std::lock_guard<std::mutex> Lock(settingsMutex_);
  settings_ = S;
  if (!S.Recipients.empty()) settingsSource_ = "Registry";
}

void TFSyncEmail::SaveEmailSettings() {
  // The e-mail settings are edited in the main program only: Vespertask
  // sends with what it loaded and never writes them.
  if (IsSchedulerProgram()) return;
  const TEmailSettings S = Settings();
  WriteSettingsText("EmailRecipients", S.Recipients, "Main");
  WriteSettingsText("EmailSenderName", S.SenderName, "Main");
  WriteSettingsText("EmailSenderEmail", S.SenderEmail, "Main");
  WriteSettingsText("EmailSMTPServer", S.SMTPServer, "Main");
  WriteSettingsText("EmailSMTPPort", S.SMTPPort, "Main");
  WriteSettingsText("EmailSMTPUser", S.SMTPUser, "Main");
  WriteSettingsText("EmailSMTPPassword", ScrambleString(S.SMTPPassword, true), "Main");
  WriteSettingsText("EmailSMTPAuth", BoolToYN(S.SMTPAuth), "Main");
  WriteSettingsText("EmailSSL", std::to_string(S.SSLIndex), "Main");
}

void TFSyncEmail::DescribeEmailDeliverySettings(TTextLog& Log, const std::vector<std::string>* Recipients) {
  const TEmailSettings S = Settings();
  (void)Log.WriteLn("Email Delivery Settings:");
  if (Recipients != nullptr) {
    std::string Text;
    for (size_t I = 0; I < Recipients->size(); ++I) Text += (I > 0 ? "\r\n" : "") + (*Recipients)[I];
    (void)Log.WriteLn("Recipients : " + Text);
  }
  (void)Log.WriteLn("Sender Name: " + S.SenderName);
  (void)Log.WriteLn("Sender Email:" + S.SenderEmail);
  (void)Log.WriteLn("SMTP Server: " + S.SMTPServer);
  (void)Log.WriteLn("SMTP Port  : " + S.SMTPPort);
  (void)Log.WriteLn();
  const std::string Source = TrimStored(SettingsSource());
  if (!Source.empty()) {
    (void)Log.WriteLn("These settings have been obtained from:");
    (void)Log.WriteLn(SettingsSource());
  }
}

std::string TFSyncEmail::SendTestEmail(const TEmailSettings& S, const std::string& Version) {
  const std::string Product = ProductName();
  const std::vector<std::string> Body = {Product + " v" + Version + " Test Email", "", "", "End of test mail.", ""};
  ProgressBar = nullptr;
  if (SendMailWithHeaders(S.SenderEmail, S.Recipients, "Test Email from " + Product + " v" + Version, "",
                          S.ImplicitTLS(), StatusHook(), S.DeliveryPassword(), S.DeliveryUser(), Body,
                          S.HostText()))
    return "Test email sent successfully.";
  return "Email could not be sent. " + LastSmtpError();
}
