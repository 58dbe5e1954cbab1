// TdmSyncFTP_SSHBase: what the SFTP and the shell-command back-ends share on
// libssh: owners of the library's handles, the connection settings with the
// algorithm sets and the proxy, the session opening with the host-key check
// against the known SSH hosts (pinned per "host:port"), the log-in with its
// fallback between methods, absolute remote paths, shell quoting, commands
// run in their own channels and the "ls" listing (SyncFTP_SSHBase_ls.cpp).
#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "remote/backends/SyncFTP_BaseDM.h"

// ---------------------------------------------------------------------------
// Owners of the library's handles.

struct TSSHSessionFree {
  void operator()(ssh_session S) const {
    if (ssh_is_connected(S)) ssh_disconnect(S);
    ssh_free(S);
  }
};
struct TSSHChannelFree {
  void operator()(ssh_channel C) const {
    if (ssh_channel_is_open(C)) ssh_channel_close(C);
    ssh_channel_free(C);
  }
};
struct TSSHKeyFree {
  void operator()(ssh_key K) const { ssh_key_free(K); }
};
struct TSFTPSessionFree {
  void operator()(sftp_session S) const { sftp_free(S); }
};
struct TSFTPFileFree {
  void operator()(sftp_file F) const { sftp_close(F); }
};
struct TSFTPDirFree {
  void operator()(sftp_dir D) const { sftp_closedir(D); }
};
struct TSFTPAttributesFree {
  void operator()(sftp_attributes A) const { sftp_attributes_free(A); }
};
using TSSHSession = std::unique_ptr<ssh_session_struct, TSSHSessionFree>;
using TSSHChannel = std::unique_ptr<ssh_channel_struct, TSSHChannelFree>;
using TSSHKey = std::shared_ptr<ssh_key_struct>;
using TSFTPSession = std::unique_ptr<sftp_session_struct, TSFTPSessionFree>;
using TSFTPFile = std::unique_ptr<sftp_file_struct, TSFTPFileFree>;
using TSFTPDir = std::unique_ptr<sftp_dir_struct, TSFTPDirFree>;
using TSFTPAttributes = std::unique_ptr<sftp_attributes_struct, TSFTPAttributesFree>;

// Authentication method bits of TFTPSettings.Authentication.
inline constexpr int32_t kSSHAuthPublicKey = 2;
inline constexpr int32_t kSSHAuthPassword = 4;
inline constexpr int32_t kSSHAuthKeyboard = 16;

// The libssh names of the algorithm numbers of TSSHOptions' sets, joined by
// "," for the bits set in Set (numbers outside Count are ignored); "" when
// no bit names an algorithm. Kind: 0 ciphers, 1 key exchanges, 2 MACs, 3
// host-key types.
std::string SSHAlgorithmNames(int Kind, uint32_t Set);
// The names a connection offers for Set: those of SSHAlgorithmNames, less
// the old ones current OpenSSH no longer offers by default (the CBC ciphers,
// SHA-1 key exchanges, "ssh-rsa", "ssh-dss") unless Set differs from
// StandardSet, i.e. the profile chose its algorithms itself. The old names
// offered are added to Old, joined by ",".
std::string SSHOfferedAlgorithms(int Kind, uint32_t Set, uint32_t StandardSet, std::string& Old);

// The settings one SSH connection is opened with. Password is a secret:
// never logged.
struct TSSHConnectSettings {
  std::string Address;
  std::string Username;
  std::string Password;
  int32_t Port = 22;
  int32_t SocketTimeout = 60000;  // ms
  int32_t AuthenticationTypes = kSSHAuthPassword;
  TSSHKey ClientKey;  // for public-key log-in; may be absent
  // Algorithm names (empty: libssh's defaults) and compression.
  std::string Ciphers, KeyExchanges, MACs, HostKeyTypes;
  int32_t CompressionLevel = 0;  // 0: none
  // 0 none, 1 HTTP tunnel, 2 SOCKS 4, 3 SOCKS 5.
  int32_t ProxyKind = 0;
  std::string ProxyHost, ProxyUser, ProxyPassword;
  int32_t ProxyPort = 0;
};

// Raised by OpenSession when the server refused every log-in method tried.
class ESSHAuthFailed : public SoftException {
 public:
  using SoftException::SoftException;
};

class TdmSyncFTP_SSHBase : public TdmSyncFTP_Base {
 public:
  TdmSyncFTP_SSHBase() = default;
  ~TdmSyncFTP_SSHBase() override = default;

  bool DeletePartialUploads() override { return true; }

  // ---- Host keys ----

  // Checks the key the server of Session presents: known for "host:port"
  // (SHA-256), an older item equal to its SHA-1 fingerprint, or the one
  // this object accepted. Otherwise asks the user once (main thread, or a
  // run thread through it; a changed key with a warning). A run that may
  // ask nothing, and any other thread, refuse without asking. Refused: the profile's
  // ResultMessage and SoftException "ERROR: SSH Server unknown - run
  // manually to verify server", or for a changed key ChangedHostKeyText.
  void ValidateHostKey(ssh_session Session);
  // Whether the run was started not to ask anything (/S, /U, /O, /R).
  bool NobodyMayBeAsked() const;
  // Main thread: the question about HostKeyFingerprint; Yes pins it.
  void AskHostKeyFingerprint();
  // Throws the refusal of HostPort's host key (also its result message): a
  // key other than the one pinned before reads as changed, with both
  // fingerprints (ChangedHostKeyText), and is logged; any other as the
  // unknown server. Advice (the fingerprint and the trust command of an
  // unattended refusal, or "") is added to the result message.
  [[noreturn]] void RefuseHostKey(const std::string& HostPort, const std::string& Advice);
  // The SHA-256 HostPort's key had before it changed: pinned in the
  // program's store, else the one the SSH client knew; "" when neither.
  std::string BeforeFingerprint(const std::string& HostPort) const;
  // "ERROR: the SSH host key of HostPort has changed (accepted before:
  // SHA256:<Base64> of Before, shown now: that of Now). ...: refused". A
  // Before or Now that is no SHA-256 in hex pairs is shown as given.
  static std::string ChangedHostKeyText(const std::string& HostPort, const std::string& Before,
                                        const std::string& Now);
  // SHA-256 (or SHA-1) of Key as lower-case hex pairs joined by ":".
  static std::string KeyFingerprint(ssh_key Key, bool Sha1 = false);

  // ---- Paths ----

  // Name made absolute against the current remote folder ("" is the folder
  // itself); Quote passes it through EscapeShellChars.
  std::string MakeFullPath(const std::string& Path, bool Quote = false) const;
  // S as one word of a POSIX shell command: a backslash before every
  // character the shell treats specially. A name with CR, LF or NUL cannot
  // be passed on and raises ENxFTPError.
  static std::string EscapeShellChars(const std::string& S);

  // ---- Commands and listings ----

  // Runs Command in a channel of its own on a session opened for it; the
  // answer is its standard output followed by its error output (the latter
  // also in ErrorOutput). Raises on a connection failure and on a command
  // running longer than CommandTimeout.
  std::string ExecuteCommand(const std::string& Command);
  // Runs one listing command: in a channel of its own here, at the shell
  // prompt in the shell-command back-end.
  virtual std::string RunListingCommand(const std::string& Command) { return ExecuteCommand(Command); }
  // Lists Path (""/"*": the current folder) with "ls" into the listing;
  // see the source for the fallbacks. Never raises: false (and
  // DirectListingFailed) when no listing came.
  bool DirectListing(const std::string& Path, bool ToFile, bool Recursive);
  // Parses the output of "ls -l --time-style=full-iso" (with the sections
  // of "-R") into the listing, names of sub-folders relative to the listed
  // folder; names with "/" or NUL, "." and "..", links and special files
  // are left out. False (listing untouched) for any other output.
  bool ParseFullIsoListing(const std::string& Output);
  // The temporary listing names this object made, each preceded by ",".
  const std::string& MadeListingNames() const { return madeListingNames_; }

  // ---- Fields ----

  std::string HostKeyFingerprint;
  std::string AcceptedHostKey;  // survives reconnects of this object
  bool HostKeyAccepted = false;
  std::string ErrorOutput;
  std::atomic<bool> Aborted{false};
  bool DirectListingFailed = false;
  std::string PromptMarker;
  int32_t InstanceNumber = 0;
  bool AuthFailureSeen = false;
  int32_t CommandTimeout = 60000;  // ms
  TSSHConnectSettings Connection;
  std::string ServerSoftware;  // "OpenSSH_9.2p1 ..." of the last session

 protected:
  // Creates, connects, checks the host key and logs in with
  // Connection.AuthenticationTypes (public key, password,
  // keyboard-interactive). ESSHAuthFailed when every method was refused;
  // other failures raise SoftException with the library's text.
  TSSHSession OpenSession();
  // Connect attempts with the log-in fallback: Open is tried up to three
  // times; after a refused log-in the next try uses keyboard-interactive
  // alone when the set just tried lacks it, else password alone. ENxFTPError
  // "Authentication failed, log on refused." at the end; other failures
  // become ENxFTPError with their text at once.
  void ConnectWithFallback(int32_t TimeoutMs, const std::function<void()>& Open);
  // Fills Connection from the parameters, the settings and the profile's SSH
  // options, loading the client key of Settings.ClientCertificate.
  void SetConnectionParameters(const std::string& Host, const std::string& User, const std::string& Password,
                               int32_t TimeoutMs, const TFTPSettings& NewSettings);
  // Status and log lines of the log-in; Text never holds a secret.
  void Report(const std::string& Text, bool Status);

 private:
  bool Authenticate(ssh_session S);
  std::string madeListingNames_;
  std::string pendingKey_;  // "host:port" under question
  // The SHA-256 of the key the SSH client's known hosts files hold for
  // pendingKey_ when they made it changed; "" otherwise.
  std::string pendingBefore_;
  bool pendingChanged_ = false;
};

// Forgets every known SSH host (the stored value and the process's copy).
void ClearKnownSSHHosts();
// Forgets the process's copy only: the next check reads the settings again.
void ResetKnownSSHHosts();
// Trusts Fingerprint (SHA-256, hex pairs with ":") as the host key of
// HostPort ("host:port"), replacing what it was trusted as before.
void TrustSSHHostKey(const std::string& HostPort, const std::string& Fingerprint);
// Whether a host key is trusted for HostPort ("host:port") in the program's
// own store, whichever key it is.
bool IsSSHHostKeyTrusted(const std::string& HostPort);
