// NTLM authentication of the HTTP clients: the three messages of the
// exchange (negotiate, the server's challenge, authenticate) with NTLMv2
// responses. MD4 is our own (OpenSSL 3 keeps it in its legacy provider);
// HMAC-MD5 comes from libcrypto. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// MD4 of Data (16 bytes).
std::string Md4Digest(const std::string& Data);

// What the server's challenge (message type 2) carries.
struct TNtlmChallenge {
  uint32_t Flags = 0;
  std::string ServerChallenge;  // 8 bytes
  std::string TargetInfo;       // the AV pairs, as sent
};

// The negotiate message (type 1), Base64, for an "Authorization: NTLM " line.
std::string NtlmNegotiateMessage();

// The longest target information an answer can carry: the NTLMv2 response
// (28 bytes of blob head, the information, 4 bytes of end, after the 16-byte
// proof) must fit the 16-bit length fields of the authenticate message.
inline constexpr size_t kMaxNtlmTargetInfo = 0xFFFF - 16 - 28 - 4;

// Reads the Base64 text after "NTLM " of a WWW-Authenticate line. False for
// anything that is not a well-formed type 2 message (text that is not
// Base64, a field outside the message, a short message, no NTLMSSP
// signature, target information longer than kMaxNtlmTargetInfo).
[[nodiscard]] bool ParseNtlmChallenge(const std::string& Base64, TNtlmChallenge& Challenge);

// NTOWFv2: HMAC-MD5 over the upper-cased user and the domain (UTF-16LE) keyed
// by the MD4 of the password (UTF-16LE). User, Domain and Password are UTF-8.
std::string NtlmOwfV2(const std::string& User, const std::string& Domain, const std::string& Password);

// The NTLMv2 response (NTProofStr followed by the client blob) for the key
// OwfV2, the server's challenge, the client's 8-byte challenge, the time
// (100 ns units since 1601) and the target information.
std::string NtlmV2Response(const std::string& OwfV2, const std::string& ServerChallenge,
                           const std::string& ClientChallenge, uint64_t FileTime, const std::string& TargetInfo);

// The authenticate message (type 3), Base64, answering Challenge for Login
// ("DOMAIN\user", "user@domain" or "user") and Password from Workstation.
// ClientChallenge (8 bytes) and FileTime are random and now unless given
// (tests fix them).
std::string NtlmAuthenticateMessage(const TNtlmChallenge& Challenge, const std::string& Login,
                                    const std::string& Password, const std::string& Workstation,
                                    std::string ClientChallenge = {}, uint64_t FileTime = 0);
