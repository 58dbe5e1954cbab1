// TdmSyncFTP_SSHBase: algorithm names, the known SSH hosts and the host-key
// question, connection settings with the client key, session opening with
// the log-in fallback, absolute paths, shell quoting and commands run in
// channels of their own.
#include "remote/backends/SyncFTP_SSHBase.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/prepare/QuestionGate.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"
#include "platform/PosixFile.h"
#include "platform/Socket.h"
#include "platform/XdgFolders.h"
#include "remote/backends/ServerTrust.h"
#include "remote/net/blcksock.h"

namespace {

constexpr const char* kUnknownServer = "ERROR: SSH Server unknown - run manually to verify server";

void ThreadLog(const std::string& Text) { TBlockSocket::LogText(Text); }

// Runs Step, a libssh call on a session in non-blocking mode, until it
// answers something other than Again. Between the calls it waits on the
// session's socket in short slices, so that a cancel (Aborted, or the
// thread's socket cancel flag) ends the wait at once and TimeoutMs bounds
// the whole exchange, as it bounds a blocking call.
int PumpNonBlocking(ssh_session S, int Again, int32_t TimeoutMs, const std::atomic<bool>& Aborted,
                    const std::function<int()>& Step) {
  constexpr int kSliceMs = 100;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 1000));
  for (;;) {
    const int Rc = Step();
    if (Rc != Again) return Rc;
    if (Aborted.load() || TSocketCancelScope::Requested())
      throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
    // The side's connection phase has a deadline of its own besides this
    // exchange's (the traverser's, over all its attempts).
    if (std::chrono::steady_clock::now() > Deadline || TThreadDeadlineScope::Passed())
      throw ENxFTPReadTimeout("SSH Timeout Exceeded (" + std::to_string(std::max(TimeoutMs, 1000) / 1000) + "s)");
    const socket_t Fd = ssh_get_fd(S);
    bool Ready = false;
    if (Fd == SSH_INVALID_SOCKET ||
        SockPoll(Fd, (ssh_get_poll_flags(S) & SSH_WRITE_PENDING) != 0, kSliceMs, Ready) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs / 5));
  }
}

// ---- Algorithm numbers ----

struct TAlgorithm {
  int Bit;
  const char* Names;  // "" for a number libssh does not offer
  bool Old = false;   // not among the ones current OpenSSH offers by default
};

// In the order of preference the list is handed to the library in. The
// AES-GCM ciphers come first: the library runs them through OpenSSL's
// hardware-assisted code, and its own ChaCha20-Poly1305 holds a single
// stream to a few tens of MB/s.
const TAlgorithm kCiphers[] = {{3, "aes128-gcm@openssh.com"},
                               {2, "aes256-gcm@openssh.com"},
                               {1, "chacha20-poly1305@openssh.com"},
                               {4, "aes256-ctr"},
                               {5, "aes192-ctr"},
                               {6, "aes128-ctr"},
                               {7, "aes256-cbc", true},
                               {8, "aes192-cbc", true},
                               {9, "aes128-cbc", true},
                               {0, "3des-cbc", true},
                               {15, ""}};
const TAlgorithm kKeyExchanges[] = {{1, "curve25519-sha256,curve25519-sha256@libssh.org"},
                                    {2, "ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521"},
                                    {3, "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512"},
                                    {4, "diffie-hellman-group14-sha256"},
                                    {5, "diffie-hellman-group14-sha1", true},
                                    {6, "diffie-hellman-group1-sha1", true}};
const TAlgorithm kMACs[] = {{0, "hmac-sha2-256-etm@openssh.com"}, {1, "hmac-sha2-512-etm@openssh.com"},
                            {2, "hmac-sha2-256"},                 {3, "hmac-sha2-512"},
                            {4, "hmac-sha1-etm@openssh.com"},     {5, "hmac-sha1"},
                            {6, "none"}};
const TAlgorithm kHostKeys[] = {{0, "ssh-ed25519"},          {1, "ecdsa-sha2-nistp256"},
                                {2, "ecdsa-sha2-nistp384"},  {3, "ecdsa-sha2-nistp521"},
                                {4, "rsa-sha2-512"},         {5, "rsa-sha2-256"},
                                {6, "ssh-rsa", true},        {7, "ssh-dss", true}};

std::pair<const TAlgorithm*, size_t> AlgorithmTable(int Kind) {
  switch (Kind) {
    case 0:
      return {kCiphers, std::size(kCiphers)};
    case 1:
      return {kKeyExchanges, std::size(kKeyExchanges)};
    case 2:
      return {kMACs, std::size(kMACs)};
    default:
      return {kHostKeys, std::size(kHostKeys)};
  }
}

// The names of Set's bits; WithOld false leaves the old ones out, and Old
// (when given) receives the old ones taken.
std::string JoinAlgorithms(int Kind, uint32_t Set, bool WithOld, std::string* Old) {
  const auto [Begin, Count] = AlgorithmTable(Kind);
  std::string Out;
  for (size_t I = 0; I < Count; ++I) {
    const TAlgorithm& A = Begin[I];
    if (!(Set & (1u << A.Bit)) || !*A.Names) continue;
    // "none" is never offered as a MAC, whatever the set says.
    if (std::string(A.Names) == "none") continue;
    if (A.Old && !WithOld) continue;
    if (A.Old && Old) *Old += (Old->empty() ? "" : ",") + std::string(A.Names);
    Out += (Out.empty() ? "" : ",") + std::string(A.Names);
  }
  return Out;
}

// ---- Known hosts ----

// The process's copy of KnownSSHHosts. gKnownMutex guards both; it is never
// held while the main thread is waited for.
std::mutex gKnownMutex;
std::string gKnown;
bool gKnownLoaded = false;

enum class TKnownState { Unknown, Known, Changed };

std::vector<std::string> Items(const std::string& List) {
  std::vector<std::string> Out;
  size_t Start = 0;
  for (;;) {
    const size_t Comma = List.find(',', Start);
    Out.push_back(TrimWhite(List.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start)));
    if (Comma == std::string::npos) return Out;
    Start = Comma + 1;
  }
}

void LoadKnownLocked() {
  if (gKnownLoaded) return;
  gKnown = ReadSettingsString("KnownSSHHosts", "Main");
  gKnownLoaded = true;
}

// Items are "host:port=" + SHA-256 fingerprint, or an older SHA-1
// fingerprint of 59 characters that passes for any server; both are
// compared whole.
TKnownState LookUp(const std::string& HostPort, const std::string& Fingerprint, const std::string& OldFingerprint) {
  std::lock_guard<std::mutex> Lock(gKnownMutex);
  LoadKnownLocked();
  bool Changed = false;
  for (const std::string& Item : Items(gKnown)) {
    if (Item.empty()) continue;
    const size_t Eq = Item.find('=');
    if (Eq == std::string::npos) {
      if (Item.size() == 59 && LowerCaseStr(Item) == OldFingerprint) return TKnownState::Known;
      continue;
    }
    if (LowerCaseStr(Item.substr(0, Eq)) != LowerCaseStr(HostPort)) continue;
    if (LowerCaseStr(Item.substr(Eq + 1)) == Fingerprint) return TKnownState::Known;
    Changed = true;
  }
  return Changed ? TKnownState::Changed : TKnownState::Unknown;
}

// The fingerprint HostPort is pinned to in KnownSSHHosts ("" when none).
std::string PinnedFingerprint(const std::string& HostPort) {
  std::lock_guard<std::mutex> Lock(gKnownMutex);
  LoadKnownLocked();
  for (const std::string& Item : Items(gKnown)) {
    const size_t Eq = Item.find('=');
    if (Eq != std::string::npos && LowerCaseStr(Item.substr(0, Eq)) == LowerCaseStr(HostPort))
      return LowerCaseStr(Item.substr(Eq + 1));
  }
  return {};
}

// Pins HostPort to Fingerprint, replacing what it was pinned to.
void Pin(const std::string& HostPort, const std::string& Fingerprint) {
  std::string Value;
  {
    std::lock_guard<std::mutex> Lock(gKnownMutex);
    LoadKnownLocked();
    for (const std::string& Item : Items(gKnown)) {
      if (Item.empty()) continue;
      const size_t Eq = Item.find('=');
      if (Eq != std::string::npos && LowerCaseStr(Item.substr(0, Eq)) == LowerCaseStr(HostPort)) continue;
      Value += "," + Item;
    }
    Value += "," + HostPort + "=" + Fingerprint;
    gKnown = Value;
  }
  WriteSettingsText("KnownSSHHosts", Value, "Main");
}

// The user's ~/.ssh/known_hosts and the system's ssh_known_hosts, read as
// the SSH client reads them (hashed names, "[host]:port" for other ports):
// Known when one of them holds this key for the host and port, Changed when
// they hold another key of the same type, else Unknown.
std::vector<std::string> SSHClientKnownHostsFiles() {
  const std::string Home = UserHomeFolder();
  return {Home.empty() ? std::string("/dev/null") : Home + "/.ssh/known_hosts", "/etc/ssh/ssh_known_hosts"};
}

TKnownState LookUpSSHClientKnownHosts(ssh_session Session) {
  const std::vector<std::string> Files = SSHClientKnownHostsFiles();
  if (ssh_options_set(Session, SSH_OPTIONS_KNOWNHOSTS, Files[0].c_str()) != SSH_OK ||
      ssh_options_set(Session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, Files[1].c_str()) != SSH_OK)
    return TKnownState::Unknown;
  const ssh_known_hosts_e Found = ssh_session_is_known_server(Session);
  // Nothing else of the session reads the files.
  ssh_options_set(Session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(Session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  switch (Found) {
    case SSH_KNOWN_HOSTS_OK:
      return TKnownState::Known;
    case SSH_KNOWN_HOSTS_CHANGED:
      return TKnownState::Changed;
    default:
      // Not found, or known only with keys of other types: no word on this key.
      return TKnownState::Unknown;
  }
}

// The key of the same type as Shown that the SSH client's known hosts files
// hold for the server of Session (the one that made it Changed); nullptr
// when none is found or a file cannot be read.
std::unique_ptr<ssh_key_struct, TSSHKeyFree> SSHClientKnownKey(ssh_session Session, ssh_key Shown) {
  char* HostText = nullptr;
  unsigned int Port = 22;
  if (ssh_options_get(Session, SSH_OPTIONS_HOST, &HostText) != SSH_OK || HostText == nullptr) return nullptr;
  std::string Host = HostText;
  ssh_string_free_char(HostText);
  if (ssh_options_get_port(Session, &Port) == SSH_OK && Port != 22)
    Host = "[" + Host + "]:" + std::to_string(Port);
  for (const std::string& File : SSHClientKnownHostsFiles()) {
    std::string Text;
    if (ReadWholeFile(File, Text) != 0) continue;
    size_t Start = 0;
    while (Start < Text.size()) {
      size_t End = Text.find('\n', Start);
      if (End == std::string::npos) End = Text.size();
      const std::string Line = TrimWhite(Text.substr(Start, End - Start));
      Start = End + 1;
      // Comments, and marked lines (@revoked, @cert-authority), name no key of a host.
      if (Line.empty() || Line[0] == '#' || Line[0] == '@') continue;
      ssh_knownhosts_entry* Entry = nullptr;
      if (ssh_known_hosts_parse_line(Host.c_str(), Line.c_str(), &Entry) != SSH_OK || Entry == nullptr) continue;
      const bool Match = Entry->hostname != nullptr && Entry->publickey != nullptr &&
                         ssh_key_type(Entry->publickey) == ssh_key_type(Shown);
      std::unique_ptr<ssh_key_struct, TSSHKeyFree> Key(Match ? Entry->publickey : nullptr);
      if (Match) Entry->publickey = nullptr;
      ssh_knownhosts_entry_free(Entry);
      if (Key) return Key;
    }
  }
  return nullptr;
}

std::string LibraryError(void* Handle) {
  const char* E = ssh_get_error(Handle);
  return E && *E ? E : "unknown SSH error";
}

}  // namespace

std::string SSHAlgorithmNames(int Kind, uint32_t Set) { return JoinAlgorithms(Kind, Set, true, nullptr); }

std::string SSHOfferedAlgorithms(int Kind, uint32_t Set, uint32_t StandardSet, std::string& Old) {
  return JoinAlgorithms(Kind, Set, Set != StandardSet, &Old);
}

void ClearKnownSSHHosts() {
  {
    std::lock_guard<std::mutex> Lock(gKnownMutex);
    gKnown.clear();
    gKnownLoaded = true;
  }
  WriteSettingsText("KnownSSHHosts", "", "Main");
}

void TrustSSHHostKey(const std::string& HostPort, const std::string& Fingerprint) {
  Pin(HostPort, LowerCaseStr(Fingerprint));
}

bool IsSSHHostKeyTrusted(const std::string& HostPort) { return !PinnedFingerprint(HostPort).empty(); }

// Forgets the process's copy; the next check reads the settings again.
void ResetKnownSSHHosts() {
  std::lock_guard<std::mutex> Lock(gKnownMutex);
  gKnown.clear();
  gKnownLoaded = false;
}

// ---- Host keys ----

std::string TdmSyncFTP_SSHBase::KeyFingerprint(ssh_key Key, bool Sha1) {
  unsigned char* Hash = nullptr;
  size_t Length = 0;
  if (ssh_get_publickey_hash(Key, Sha1 ? SSH_PUBLICKEY_HASH_SHA1 : SSH_PUBLICKEY_HASH_SHA256, &Hash, &Length) != 0)
    return {};
  std::string Out;
  for (size_t I = 0; I < Length; ++I) {
    static const char kHex[] = "0123456789abcdef";
    if (I > 0) Out += ':';
    Out += kHex[Hash[I] >> 4];
    Out += kHex[Hash[I] & 15];
  }
  ssh_clean_pubkey_hash(&Hash);
  return Out;
}

void TdmSyncFTP_SSHBase::ValidateHostKey(ssh_session Session) {
  ssh_key Raw = nullptr;
  if (ssh_get_server_publickey(Session, &Raw) != SSH_OK || Raw == nullptr)
    throw SoftException("The SSH server presented no host key");
  const std::unique_ptr<ssh_key_struct, TSSHKeyFree> Key(Raw);
  HostKeyFingerprint = KeyFingerprint(Key.get());
  const std::string Old = KeyFingerprint(Key.get(), true);
  const std::string HostPort = Connection.Address + ":" + std::to_string(Connection.Port);
  std::string Advice;  // what an unattended refusal tells the administrator
  HostKeyAccepted = !HostKeyFingerprint.empty() && HostKeyFingerprint == AcceptedHostKey;
  pendingChanged_ = false;
  if (!HostKeyAccepted) {
    TKnownState State = LookUp(HostPort, HostKeyFingerprint, Old);
    // A host the program does not know itself may be known to the user's or
    // the system's SSH client.
    pendingBefore_.clear();
    if (State == TKnownState::Unknown) {
      State = LookUpSSHClientKnownHosts(Session);
      // The key the SSH client knew is named as the one accepted before.
      if (State == TKnownState::Changed)
        if (const auto Known = SSHClientKnownKey(Session, Key.get())) pendingBefore_ = KeyFingerprint(Known.get());
    }
    HostKeyAccepted = State == TKnownState::Known;
    if (!HostKeyAccepted && !HostKeyFingerprint.empty()) {
      pendingKey_ = HostPort;
      pendingChanged_ = State == TKnownState::Changed;
      if (NobodyMayBeAsked()) {
        // A run started with /S, /U, /O or /R asks nothing: the user runs
        // the profile by hand once to check the key.
        ThreadLog("SSH server " + HostPort + (pendingChanged_ ? " shows a changed host key" : " not known") +
                  ": the run asks no questions");
        LogUnaskedQuestion("Should the host key " + HostKeyFingerprint + " of " + HostPort + " be trusted?", "No");
        HostKeyAccepted = false;
        Advice = UnattendedTrustAdvice(HostPort, SSHFingerprintText(HostKeyFingerprint), pendingChanged_, false);
        ThreadLog(Advice);
        if (RunLogOpen()) (void)RunLog().WriteLn(Advice);
      } else if (MainThread().IsMainThread()) {
        AskHostKeyFingerprint();
      } else if (CurrentRunThread != nullptr) {
        MainThread().Send([this] { AskHostKeyFingerprint(); });
      } else {
        ThreadLog("SSH server " + HostPort + " not known: nobody may be asked in this thread");
        HostKeyAccepted = false;
      }
    }
  }
  if (!HostKeyAccepted) RefuseHostKey(HostPort, Advice);
  if (InstanceNumber == 1) {
    DoStatus(u"SSH Client Key Validate.", false);
    if (RunLogOpen()) (void)RunLog().WriteLn("SSH Client Key Validatation.");
  }
}

std::string TdmSyncFTP_SSHBase::ChangedHostKeyText(const std::string& HostPort, const std::string& Before,
                                                   const std::string& Now) {
  // The form ssh-keygen prints and /TRUST= takes for a host key; a text
  // that is no SHA-256 digest stays as given.
  const auto Shown = [](const std::string& Hex) {
    const std::string Text = SSHFingerprintText(Hex);
    return Text.empty() ? Hex : Text;
  };
  return "ERROR: the SSH host key of " + HostPort + " has changed (accepted before: " +
         (Before.empty() ? std::string("unknown") : Shown(Before)) + ", shown now: " + Shown(Now) +
         "). The key may have been replaced, or someone may be intercepting the connection: refused";
}

void TdmSyncFTP_SSHBase::RefuseHostKey(const std::string& HostPort, const std::string& Advice) {
  // A key other than the one accepted before is a warning of its own, never
  // an unknown server: both fingerprints go to the log and the result.
  const std::string Text = pendingChanged_ && pendingKey_ == HostPort
                               ? ChangedHostKeyText(HostPort, BeforeFingerprint(HostPort), HostKeyFingerprint)
                               : std::string(kUnknownServer);
  if (pendingChanged_) {
    ThreadLog(Text);
    if (RunLogOpen() && RunLog().IsOpen()) (void)RunLog().WriteLn(Text);
  }
  // An unattended refusal also says how an administrator trusts the key.
  if (tSyncProfileRun* Profile = GetProfile()) {
    Profile->ResultMessage = Utf8ToWide(Advice.empty() ? Text : Text + ". " + Advice);
    if (!Advice.empty()) Profile->TrustAdvice = Utf8ToWide(Advice);
  }
  throw ENxFTPRefused(TFailureKind::fkRefusedTrust, Text);
}

std::string TdmSyncFTP_SSHBase::BeforeFingerprint(const std::string& HostPort) const {
  const std::string Pinned = PinnedFingerprint(HostPort);
  return Pinned.empty() && HostPort == pendingKey_ ? pendingBefore_ : Pinned;
}

bool TdmSyncFTP_SSHBase::NobodyMayBeAsked() const { return !AnybodyMayBeAsked(GetProfile()); }

void TdmSyncFTP_SSHBase::AskHostKeyFingerprint() {
  HostKeyAccepted = false;
  if (!MainThread().IsMainThread()) return;
  std::string Question;
  if (pendingChanged_)
    Question =
        "WARNING: this server showed another host key when it was accepted before. The key may have been "
        "replaced, or someone may be intercepting the connection.\r\n\r\n";
  Question += "Please verify the SSH public key fingerprint. Is it correct?\r\n\r\n" + pendingKey_ + "\r\nSHA-256 " +
              HostKeyFingerprint;
  if (pendingChanged_) Question += "\r\n(accepted before: SHA-256 " + BeforeFingerprint(pendingKey_) + ")";
  HostKeyAccepted = UserDecision(Utf8ToWide(Question), false, false, true, 0);
  if (HostKeyAccepted) {
    Pin(pendingKey_, HostKeyFingerprint);
    AcceptedHostKey = HostKeyFingerprint;
  }
}

// ---- Paths ----

std::string TdmSyncFTP_SSHBase::MakeFullPath(const std::string& Path, bool Quote) const {
  std::string Result;
  if (Path.empty())
    Result = CurrentFolder.empty() ? "/" : CurrentFolder;
  else if (Path[0] == '/')
    Result = Path;
  else if (!CurrentFolder.empty() && CurrentFolder != "/")
    Result = NormalizePath(CurrentFolder + "/" + Path, '/');
  else
    Result = NormalizePath("/" + Path, '/');
  return Quote ? EscapeShellChars(Result) : Result;
}

std::string TdmSyncFTP_SSHBase::EscapeShellChars(const std::string& S) {
  static const std::string kSpecial = " \t\\'\"`$&|;<>()[]{}*?!#~=%^,";
  std::string Out;
  Out.reserve(S.size() * 2);
  for (const char C : S) {
    if (C == '\r' || C == '\n' || C == '\0')
      throw ENxFTPError("A name with a line break or NUL cannot be passed to the remote shell");
    if (kSpecial.find(C) != std::string::npos || static_cast<unsigned char>(C) == 0xB4) Out += '\\';
    Out += C;
  }
  return Out;
}

// ---- Settings ----

void TdmSyncFTP_SSHBase::SetConnectionParameters(const std::string& Host, const std::string& User,
                                                 const std::string& Password, int32_t TimeoutMs,
                                                 const TFTPSettings& NewSettings) {
  Settings = NewSettings;
  AutomaticNamesAreUTF8();
  Aborted = false;
  TSSHConnectSettings C;
  C.Address = Host;
  C.Username = User;
  C.Password = Password;
  C.Port = NewSettings.Port > 0 ? NewSettings.Port : 22;
  C.SocketTimeout = TimeoutMs;
  C.AuthenticationTypes = NewSettings.Authentication;
  CommandTimeout = std::max(60000, 30 * TimeoutMs);
  // The standard sets hold every number, the old algorithms too; they are
  // offered only from a set the profile chose itself, and said so.
  TSSHOptions Standard;
  SetStandardSSHOptions(Standard);
  const TSSHOptions* O = &Standard;
  if (tSyncProfileRun* Profile = GetProfile()) {
    const TSSHOptions& P = Profile->AdvancedSSHSettings;
    if (P.EncryptionAlgorithms != 0 && P.KeyExchangeAlgorithms != 0 && P.MACAlgorithms != 0 &&
        P.PublicKeyAlgorithms != 0) {
      O = &P;
      C.CompressionLevel = P.CompressionLevel;
    }
  }
  std::string Old;
  C.Ciphers = SSHOfferedAlgorithms(0, O->EncryptionAlgorithms, Standard.EncryptionAlgorithms, Old);
  C.KeyExchanges = SSHOfferedAlgorithms(1, O->KeyExchangeAlgorithms, Standard.KeyExchangeAlgorithms, Old);
  C.MACs = SSHOfferedAlgorithms(2, O->MACAlgorithms, Standard.MACAlgorithms, Old);
  C.HostKeyTypes = SSHOfferedAlgorithms(3, O->PublicKeyAlgorithms, Standard.PublicKeyAlgorithms, Old);
  if (!Old.empty()) Report("Offering older SSH algorithms the profile names: " + Old, false);
  C.ProxyKind = NewSettings.ProxyType;
  C.ProxyHost = NewSettings.Proxy;
  C.ProxyPort = NewSettings.ProxyPort;
  C.ProxyUser = NewSettings.ProxyUser;
  C.ProxyPassword = NewSettings.ProxyPassword;

  const std::string& Name = NewSettings.ClientCertificate;
  if (!Name.empty()) {
    const int32_t Index = ClientCertificates.IndexOfName(Name);
    if (Index > 0) {
      const TCertificates::TEntry& E = ClientCertificates.Entry(Index);
      const std::string PublicPath = WideToUtf8(ExpandEnvironmentPath(Utf8ToWide(E.CertificateFile)));
      const std::string PrivatePath = WideToUtf8(ExpandEnvironmentPath(Utf8ToWide(E.KeyFile)));
      if (RunLogOpen()) {
        (void)RunLog().WriteLn("Using client certificate \"" + Name + "\" with " + E.CertificateFile + " and " +
                               E.KeyFile);
        for (const std::string& P : {PublicPath, PrivatePath})
          if (!P.empty() && ::access(P.c_str(), F_OK) != 0) (void)RunLog().WriteLn("File " + P + " does not exist.");
      }
      std::string Passphrase = NewSettings.CertificatePassword;
      ssh_key Raw = nullptr;
      int Rc = ssh_pki_import_privkey_file(PrivatePath.c_str(), Passphrase.empty() ? nullptr : Passphrase.c_str(),
                                           nullptr, nullptr, &Raw);
      // A protected key without a stored pass phrase: asked for once,
      // unless the settings say never to ask.
      if (Rc != SSH_OK && Passphrase.empty() && !(NewSettings.Flags & 4) && ::access(PrivatePath.c_str(), R_OK) == 0 &&
          NobodyMayBeAsked()) {
        LogUnaskedQuestion("Please enter the certificate password (" + PrivatePath + ")", "none; the key is not used");
      } else if (Rc != SSH_OK && Passphrase.empty() && !(NewSettings.Flags & 4) &&
                 ::access(PrivatePath.c_str(), R_OK) == 0) {
        Passphrase = UserInput("Please enter the certificate password", 200, true);
        if (!Passphrase.empty())
          Rc = ssh_pki_import_privkey_file(PrivatePath.c_str(), Passphrase.c_str(), nullptr, nullptr, &Raw);
      }
      if (Rc == SSH_OK && Raw) {
        C.ClientKey = TSSHKey(Raw, TSSHKeyFree());
        C.AuthenticationTypes |= kSSHAuthPublicKey;
      } else if (RunLogOpen()) {
        (void)RunLog().WriteLn("Error loading private key " + PrivatePath + ": " + std::to_string(Rc));
      }
    } else if (RunLogOpen() && LowerCaseStr(Name) != "none" && LowerCaseStr(Name) != "keine") {
      (void)RunLog().WriteLn("Client certificate \"" + Name + "\" not found in certificate list.");
    }
  }
  if (C.AuthenticationTypes == 0) C.AuthenticationTypes = kSSHAuthPassword;
  Connection = std::move(C);
}

void TdmSyncFTP_SSHBase::Report(const std::string& Text, bool Status) {
  if (Status) DoStatus(Utf8ToWide(Text), false);
  ThreadLog(Text);
  if (RunLogOpen()) (void)RunLog().WriteLn(Text);
}

// ---- Sessions ----

TSSHSession TdmSyncFTP_SSHBase::OpenSession() {
  TSSHSession S(ssh_new());
  if (!S) throw SoftException("Cannot create an SSH session");
  const TSSHConnectSettings& C = Connection;
  const long Seconds = std::max<long>(1, C.SocketTimeout / 1000);
  const unsigned int Port = static_cast<unsigned int>(C.Port);
  int Off = 0;
  ssh_options_set(S.get(), SSH_OPTIONS_HOST, C.Address.c_str());
  ssh_options_set(S.get(), SSH_OPTIONS_PORT, &Port);
  ssh_options_set(S.get(), SSH_OPTIONS_USER, C.Username.c_str());
  ssh_options_set(S.get(), SSH_OPTIONS_TIMEOUT, &Seconds);
  // Small packets (requests, acknowledgements, a block's last piece) go out
  // at once instead of waiting for the server's delayed acknowledgement.
  const int NoDelay = 1;
  ssh_options_set(S.get(), SSH_OPTIONS_NODELAY, &NoDelay);
  // Nothing from ~/.ssh: the known hosts and keys are the program's own.
  ssh_options_set(S.get(), SSH_OPTIONS_PROCESS_CONFIG, &Off);
  ssh_options_set(S.get(), SSH_OPTIONS_SSH_DIR, "/nonexistent");
  ssh_options_set(S.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(S.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  const auto Algorithms = [&](ssh_options_e Option, const std::string& Names) {
    if (!Names.empty() && ssh_options_set(S.get(), Option, Names.c_str()) != SSH_OK)
      ThreadLog("SSH algorithms not available: " + Names);
  };
  Algorithms(SSH_OPTIONS_CIPHERS_C_S, C.Ciphers);
  Algorithms(SSH_OPTIONS_CIPHERS_S_C, C.Ciphers);
  Algorithms(SSH_OPTIONS_KEY_EXCHANGE, C.KeyExchanges);
  Algorithms(SSH_OPTIONS_HMAC_C_S, C.MACs);
  Algorithms(SSH_OPTIONS_HMAC_S_C, C.MACs);
  Algorithms(SSH_OPTIONS_HOSTKEYS, C.HostKeyTypes);
  if (C.CompressionLevel > 0) {
    const int Level = C.CompressionLevel;
    ssh_options_set(S.get(), SSH_OPTIONS_COMPRESSION, "yes");
    ssh_options_set(S.get(), SSH_OPTIONS_COMPRESSION_LEVEL, &Level);
  } else {
    ssh_options_set(S.get(), SSH_OPTIONS_COMPRESSION, "no");
  }
  if (C.ProxyKind >= 1 && C.ProxyKind <= 3) {
    // The socket layer goes through the proxy; libssh gets the descriptor.
    TTCPBlockSocket Socket;
    if (C.ProxyKind == 1) {
      Socket.HTTPTunnelIP = C.ProxyHost;
      Socket.HTTPTunnelPort = std::to_string(C.ProxyPort);
      Socket.HTTPTunnelUser = C.ProxyUser;
      Socket.HTTPTunnelPass = C.ProxyPassword;
      Socket.HTTPTunnelTimeout = C.SocketTimeout;
    } else {
      Socket.SocksIP = C.ProxyHost;
      Socket.SocksPort = std::to_string(C.ProxyPort);
      Socket.SocksUsername = C.ProxyUser;
      Socket.SocksPassword = C.ProxyPassword;
      Socket.SocksTimeout = C.SocketTimeout;
      Socket.SocksType = C.ProxyKind == 2 ? ST_Socks4 : ST_Socks5;
    }
    Socket.Connect(C.Address, std::to_string(C.Port));
    if (Socket.LastError() != 0)
      throw ENxFTPSocketError("Cannot connect through the proxy: " + Socket.LastErrorText(),
                              SocketFailureKind(Socket.LastError()));
    const socket_t Fd = ::dup(Socket.Socket());
    if (Fd < 0) throw SoftException("Cannot connect through the proxy");
    ssh_options_set(S.get(), SSH_OPTIONS_FD, &Fd);
  }
  // The connect and the log-in run without blocking, so that a cancel of the
  // profile ends them even while the server says nothing; the session
  // blocks again afterwards.
  ssh_set_blocking(S.get(), 0);
  // A connect that failed before the server said who it is found no
  // server there (refused, unroutable, closed at once); one that failed
  // after it failed in the key exchange, which no retry changes.
  if (PumpNonBlocking(S.get(), SSH_AGAIN, C.SocketTimeout, Aborted, [&] { return ssh_connect(S.get()); }) != SSH_OK)
    throw ENxFTPSocketError(LibraryError(S.get()), ssh_get_serverbanner(S.get()) == nullptr
                                                       ? TFailureKind::fkUnreachable
                                                       : TFailureKind::fkServerError);
  if (const char* Banner = ssh_get_serverbanner(S.get())) {
    ServerSoftware = Banner;
    if (ServerSoftware.rfind("SSH-2.0-", 0) == 0) ServerSoftware.erase(0, 8);
  }
  ValidateHostKey(S.get());
  if (!Authenticate(S.get())) {
    AuthFailureSeen = true;
    throw ESSHAuthFailed("Access denied for user " + C.Username);
  }
  ssh_set_blocking(S.get(), 1);
  return S;
}

bool TdmSyncFTP_SSHBase::Authenticate(ssh_session S) {
  const TSSHConnectSettings& C = Connection;
  const auto Pump = [&](const std::function<int()>& Step) {
    return PumpNonBlocking(S, SSH_AUTH_AGAIN, C.SocketTimeout, Aborted, Step);
  };
  int Rc = Pump([&] { return ssh_userauth_none(S, nullptr); });
  if (Rc == SSH_AUTH_SUCCESS) return true;
  if (Rc == SSH_AUTH_ERROR) throw ENxFTPConnClosedGracefully(LibraryError(S));
  const auto Failed = [&](int Type) {
    Report("SSH authentication failed, type=" + std::to_string(Type) + ".", true);
  };
  const auto Succeeded = [&] {
    if (InstanceNumber <= 1) Report("SSH authentication successful.", true);
    return true;
  };
  if ((C.AuthenticationTypes & kSSHAuthPublicKey) && C.ClientKey) {
    Rc = Pump([&] { return ssh_userauth_publickey(S, nullptr, C.ClientKey.get()); });
    if (Rc == SSH_AUTH_SUCCESS) return Succeeded();
    if (Rc == SSH_AUTH_ERROR) throw ENxFTPConnClosedGracefully(LibraryError(S));
    Failed(kSSHAuthPublicKey);
  }
  if (C.AuthenticationTypes & kSSHAuthPassword) {
    Rc = Pump([&] { return ssh_userauth_password(S, nullptr, C.Password.c_str()); });
    if (Rc == SSH_AUTH_SUCCESS) return Succeeded();
    if (Rc == SSH_AUTH_ERROR) throw ENxFTPConnClosedGracefully(LibraryError(S));
    Failed(kSSHAuthPassword);
  }
  if (C.AuthenticationTypes & kSSHAuthKeyboard) {
    if (InstanceNumber <= 1) Report("SFTP Client Authentication (Keyboard)", true);
    Rc = Pump([&] { return ssh_userauth_kbdint(S, nullptr, nullptr); });
    for (int Round = 0; Rc == SSH_AUTH_INFO && Round < 10; ++Round) {
      const int Prompts = ssh_userauth_kbdint_getnprompts(S);
      for (int I = 0; I < Prompts; ++I)
        ssh_userauth_kbdint_setanswer(S, static_cast<unsigned int>(I), C.Password.c_str());
      Rc = Pump([&] { return ssh_userauth_kbdint(S, nullptr, nullptr); });
    }
    if (Rc == SSH_AUTH_SUCCESS) return Succeeded();
    if (Rc == SSH_AUTH_ERROR) throw ENxFTPConnClosedGracefully(LibraryError(S));
    Failed(kSSHAuthKeyboard);
  }
  return false;
}

void TdmSyncFTP_SSHBase::ConnectWithFallback(int32_t TimeoutMs, const std::function<void()>& Open) {
  Aborted = false;
  MightBeConnected = false;
  const int32_t Remembered = Connection.SocketTimeout;
  Connection.SocketTimeout = TimeoutMs;
  struct Restore {
    TSSHConnectSettings& C;
    int32_t Value;
    ~Restore() { C.SocketTimeout = Value; }
  } Restorer{Connection, Remembered};
  for (int Attempt = 1;; ++Attempt) {
    ThreadLog("SSH Open Attempt: Address=" + Connection.Address + " Username=" + Connection.Username +
              " Port=" + std::to_string(Connection.Port) + " SocketTimeout=" + std::to_string(TimeoutMs) +
              " AuthTypes=" + std::to_string(Connection.AuthenticationTypes) + " Attempt " + std::to_string(Attempt));
    AuthFailureSeen = false;
    try {
      Open();
      MightBeConnected = true;
      return;
    } catch (const ESSHAuthFailed& E) {
      ThreadLog(std::string("SSH Exception: ") + E.what());
      int32_t& Types = Connection.AuthenticationTypes;
      if (Attempt < 3 && !(Types & kSSHAuthKeyboard))
        Types = kSSHAuthKeyboard;
      else if (Attempt < 3 && !(Types & kSSHAuthPassword))
        Types = kSSHAuthPassword;
      else
        throw ENxFTPRefused(TFailureKind::fkRefusedLogin, "Authentication failed, log on refused.");
    } catch (const ENxFTPError&) {
      throw;
    } catch (const std::exception& E) {
      ThreadLog(std::string("SSH Exception: ") + E.what());
      throw ENxFTPError(E.what(), FailureKindOf(E));
    }
  }
}

// ---- Commands ----

std::string TdmSyncFTP_SSHBase::ExecuteCommand(const std::string& Command) {
  TSSHSession S = OpenSession();
  TSSHChannel Channel(ssh_channel_new(S.get()));
  if (!Channel || ssh_channel_open_session(Channel.get()) != SSH_OK ||
      ssh_channel_request_exec(Channel.get(), Command.c_str()) != SSH_OK)
    throw ENxFTPConnClosedGracefully(LibraryError(S.get()));
  std::string Out;
  ErrorOutput.clear();
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CommandTimeout);
  char Buffer[65536];
  for (;;) {
    if (Aborted) throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
    if (std::chrono::steady_clock::now() > Deadline)
      throw ENxFTPReadTimeout("SSH Timeout Exceeded (" + std::to_string(CommandTimeout / 1000) + "s)");
    bool Any = false;
    for (const int IsError : {0, 1}) {
      const int N = ssh_channel_read_timeout(Channel.get(), Buffer, sizeof Buffer, IsError, IsError ? 0 : 500);
      if (N == SSH_ERROR) throw ENxFTPConnClosedGracefully(LibraryError(S.get()));
      if (N > 0) {
        (IsError ? ErrorOutput : Out).append(Buffer, static_cast<size_t>(N));
        Any = true;
      }
    }
    if (!Any && ssh_channel_is_eof(Channel.get())) break;
  }
  return Out + ErrorOutput;
}
