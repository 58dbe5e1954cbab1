// Trusting a server without a window: the fingerprint as administrators
// compare it, the one command line that trusts it, and that command's
// switch ("/TRUST=<host:port>=<fingerprint>"), for SSH host keys and TLS
// certificates alike.
#pragma once

#include <string>

// A SHA-256 fingerprint given as hex pairs with ":" in the form
// "ssh-keygen -l -E sha256" prints: "SHA256:" and Base64 without padding.
// "" when Hex is not 32 hex pairs.
std::string SSHFingerprintText(const std::string& Hex);

// The command line that trusts Fingerprint (as the refusal shows it) for
// HostPort in the settings file this process uses: the main program (by
// its path beside this program when it is there), "/INI=<file>" when the
// command line named one, and "/TRUST=<host:port>=<fingerprint>", each word
// quoted for a POSIX shell where it needs it.
std::string TrustCommandLine(const std::string& HostPort, const std::string& Fingerprint);

// Serves "/TRUST=<Value>": Value is "<host:port>=<fingerprint>". A
// fingerprint "SHA256:<Base64>" trusts an SSH host key, 32 hex pairs (":"
// between them, or none) a TLS certificate. A fingerprint of the other kind
// than the server is known to speak (from what is trusted for it already, or
// SSH's port 22) is refused. Returns "" and what was trusted in Done, or the
// reason the value cannot be taken (nothing is stored then).
std::string TrustFromCommandLine(const std::string& Value, std::string& Done);

// What a run that may ask nobody says when it refuses a server: what was
// shown ("host key SHA256:..." or "certificate ..."), that it was refused,
// how to compare it, and TrustCommandLine. Changed: the server showed
// another key or certificate than the one trusted before.
std::string UnattendedTrustAdvice(const std::string& HostPort, const std::string& Fingerprint, bool Changed,
                                  bool Certificate);
