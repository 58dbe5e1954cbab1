// Fingerprint forms, the trust command line and its switch.
#include "remote/backends/ServerTrust.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxMacControls_text.h"
#include "foundation/ProgramSwitches.h"
#include "platform/PosixFs.h"
#include "remote/backends/SyncFTP_BaseDM.h"
#include "remote/backends/SyncFTP_SSHBase.h"

namespace {

// The 32 bytes of a SHA-256 digest written as hex pairs, with or without
// ":" between them; "" when it is not that.
std::string HexDigest(const std::string& Hex) {
  std::string Digits;
  for (char C : Hex)
    if (C != ':') Digits += C;
  if (Digits.size() != 64) return {};
  std::string Bytes;
  for (size_t I = 0; I < 64; I += 2) {
    int V = 0;
    for (size_t J = I; J < I + 2; ++J) {
      const char C = static_cast<char>(std::tolower(static_cast<unsigned char>(Digits[J])));
      if (C >= '0' && C <= '9') V = V * 16 + (C - '0');
      else if (C >= 'a' && C <= 'f') V = V * 16 + (C - 'a' + 10);
      else return {};
    }
    Bytes += static_cast<char>(V);
  }
  return Bytes;
}

std::string HexPairs(const std::string& Bytes) {
  std::string Out;
  for (size_t I = 0; I < Bytes.size(); ++I) Out += (I > 0 ? ":" : "") + ByteToHex(static_cast<uint8_t>(Bytes[I]));
  return Out;
}

// "SHA256:<Base64>" back to the digest's bytes; "" when it is not that.
// Decoded by the one checked Base64 reader; the text must also be the
// digest's own form (no blanks, no stray bits in the last character), so
// that one fingerprint has one spelling.
std::string SSHDigest(const std::string& Text) {
  static const std::string kPrefix = "SHA256:";
  if (Text.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  std::string B64 = Text.substr(kPrefix.size());
  while (B64.size() % 4 != 0) B64 += '=';
  std::string Bytes;
  if (!DecodeBase64Text(B64, Bytes) || Bytes.size() != 32 || EncodeBase64Text(Bytes) != B64) return {};
  return Bytes;
}

std::string ShellWord(const std::string& Word) {
  bool Plain = !Word.empty();
  for (char C : Word)
    if (!std::isalnum(static_cast<unsigned char>(C)) && std::string("/=:._-+@,%").find(C) == std::string::npos)
      Plain = false;
  if (Plain) return Word;
  std::string Out = "'";
  for (char C : Word) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

std::string MainProgramPath() {
  const std::string Self = CommandLineProgram();
  const size_t Slash = Self.rfind('/');
  if (Slash == std::string::npos) return "CorvelleSynchronizer";
  const std::string Beside = Self.substr(0, Slash + 1) + "CorvelleSynchronizer";
  PosixStat St;
  return StatPath(Beside, true, St) == 0 && S_ISREG(St.st_mode) ? Beside : "CorvelleSynchronizer";
}

}  // namespace

std::string SSHFingerprintText(const std::string& Hex) {
  const std::string Bytes = HexDigest(Hex);
  if (Bytes.empty()) return {};
  unsigned char Out[48];
  const int N = EVP_EncodeBlock(Out, reinterpret_cast<const unsigned char*>(Bytes.data()), 32);
  std::string B64(reinterpret_cast<const char*>(Out), static_cast<size_t>(N));
  while (!B64.empty() && B64.back() == '=') B64.pop_back();
  return "SHA256:" + B64;
}

std::string TrustCommandLine(const std::string& HostPort, const std::string& Fingerprint) {
  std::string Line = ShellWord(MainProgramPath());
  if (const std::string Ini = CommandLineIniSwitch(); !Ini.empty()) Line += " " + ShellWord(Ini);
  return Line + " " + ShellWord("/TRUST=" + HostPort + "=" + Fingerprint);
}

std::string TrustFromCommandLine(const std::string& Value, std::string& Done) {
  // Neither fingerprint form holds "=", so the last one ends the server.
  const size_t Eq = Value.rfind('=');
  const std::string Server = Eq == std::string::npos ? std::string() : Value.substr(0, Eq);
  const std::string Given = Eq == std::string::npos ? Value : Value.substr(Eq + 1);
  const size_t Colon = Server.rfind(':');
  if (Server.empty() || Colon == std::string::npos || Colon == 0 || Colon + 1 == Server.size() ||
      Server.find_first_not_of("0123456789", Colon + 1) != std::string::npos)
    return "/TRUST= needs <host>:<port>=<fingerprint>, as the refused run printed it";
  // A port no server can listen on would store a pin that no run meets.
  const std::string PortText = Server.substr(Colon + 1);
  if (PortText.size() > 5 || std::stol(PortText) < 1 || std::stol(PortText) > 65535)
    return "/TRUST= needs a port from 1 to 65535, not " + PortText;
  // A pin of the other kind than the server speaks is never met: a run to
  // it would still refuse. What the stores already trust for the server
  // tells which it speaks, and port 22 is SSH's own.
  const bool SshPort = std::stol(PortText) == 22;
  const bool SpeaksSSH = IsSSHHostKeyTrusted(Server) || SshPort;
  const bool SpeaksTLS = IsSSLServerTrusted(Server);
  if (const std::string Digest = SSHDigest(Given); !Digest.empty()) {
    if (SpeaksTLS && !SpeaksSSH)
      return Server + " is a TLS server (a certificate is trusted for it): /TRUST= needs its certificate's SHA-256 "
                      "fingerprint, 32 hex pairs as the refused run printed it, not an SSH host key";
    TrustSSHHostKey(Server, HexPairs(Digest));
    Done = "trusted the SSH host key " + Given + " for " + Server;
    return {};
  }
  if (const std::string Digest = HexDigest(Given); !Digest.empty()) {
    if (SpeaksSSH && !SpeaksTLS)
      return Server + " is an SSH server (" +
             (SshPort ? std::string("port 22") : std::string("a host key is trusted for it")) +
             "): /TRUST= needs its host key as SHA256:<Base64>, as the refused run and ssh-keygen -l -E sha256 print "
             "it, not a certificate fingerprint";
    TrustSSLServer(Server, HexPairs(Digest));
    Done = "trusted the certificate with SHA-256 fingerprint " + HexPairs(Digest) + " for " + Server;
    return {};
  }
  return "\"" + Given + "\" is no SHA-256 fingerprint (SHA256:<Base64> for an SSH host key, 32 hex pairs for a "
         "certificate)";
}

std::string UnattendedTrustAdvice(const std::string& HostPort, const std::string& Fingerprint, bool Changed,
                                  bool Certificate) {
  const std::string What = Certificate ? "certificate" : "host key";
  const std::string Server = (Certificate ? "SSL server " : "SSH server ") + HostPort;
  std::string Text = Server + (Changed ? " shows a " + What + " other than the one accepted before"
                                       : " is not known") +
                     " (" + (Certificate ? "SHA-256 fingerprint " : "host key ") + Fingerprint + "): refused. ";
  Text += Certificate ? "Compare it with the server's certificate (openssl x509 -noout -fingerprint -sha256 -in "
                        "<certificate file>)"
                      : "Compare it with the server's key (ssh-keygen -l -E sha256 -f <host key file>)";
  return Text + "; to trust it, run the profile once in the window, or run: " + TrustCommandLine(HostPort, Fingerprint);
}
