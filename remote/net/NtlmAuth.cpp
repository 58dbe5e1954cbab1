// NTLM messages and NTLMv2 responses; MD4 after RFC 1320.
#include "remote/net/NtlmAuth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

#include "foundation/NxMacControls_text.h"
#include "platform/WideString.h"
#include "remote/net/synacode.h"

namespace {

// Negotiate flags.
constexpr uint32_t kNegotiateUnicode = 0x00000001;
constexpr uint32_t kNegotiateOem = 0x00000002;
constexpr uint32_t kRequestTarget = 0x00000004;
constexpr uint32_t kNegotiateNtlm = 0x00000200;
constexpr uint32_t kAlwaysSign = 0x00008000;
constexpr uint32_t kExtendedSessionSecurity = 0x00080000;
constexpr uint32_t kTargetInfo = 0x00800000;
constexpr uint32_t kNegotiate128 = 0x20000000;
constexpr uint32_t kNegotiate56 = 0x80000000;
// Used twice: sent whole in the negotiate message, then as a mask over the server's flags in the
// authenticate message, so a flag the client did not offer is not echoed back.
constexpr uint32_t kClientFlags = kNegotiateUnicode | kNegotiateOem | kRequestTarget | kNegotiateNtlm | kAlwaysSign |
                                  kExtendedSessionSecurity | kNegotiate128 | kNegotiate56;
constexpr uint16_t kAvEol = 0, kAvTimestamp = 7;
// Spelled out as characters so that sizeof is exactly 8, the terminating zero being part of the
// signature.
const char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};

// N must be 1 to 31, as a shift by 32 bits is undefined; the MD4 tables stay within 3 to 19.
uint32_t Rotl(uint32_t X, int N) { return (X << N) | (X >> (32 - N)); }

void PutLe16(std::string& Out, uint16_t V) {
  Out += static_cast<char>(V & 0xff);
  Out += static_cast<char>(V >> 8);
}

void PutLe32(std::string& Out, uint32_t V) {
  for (int I = 0; I < 4; ++I) Out += static_cast<char>((V >> (8 * I)) & 0xff);
}

void PutLe64(std::string& Out, uint64_t V) {
  for (int I = 0; I < 8; ++I) Out += static_cast<char>((V >> (8 * I)) & 0xff);
}

// Reads Bytes (at most 4) little-endian bytes, so 34 12 gives 0x1234. Nothing is checked here: the
// caller must know that At + Bytes lies inside S. The cast to unsigned char keeps bytes from 0x80
// up from being sign-extended.
uint32_t Le(const std::string& S, size_t At, int Bytes) {
  uint32_t V = 0;
  for (int I = Bytes - 1; I >= 0; --I) V = V << 8 | static_cast<unsigned char>(S[At + static_cast<size_t>(I)]);
  return V;
}

std::string Utf16Le(const std::string& Utf8) {
  std::string Out;
  for (const char16_t C : Utf8ToWide(Utf8)) PutLe16(Out, static_cast<uint16_t>(C));
  return Out;
}

std::string HmacMd5(const std::string& Key, const std::string& Data) {
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int Len = 0;
  if (!HMAC(EVP_md5(), Key.data(), static_cast<int>(Key.size()), reinterpret_cast<const unsigned char*>(Data.data()),
            Data.size(), Out, &Len))
    throw std::runtime_error("HMAC-MD5 failed");
  return std::string(reinterpret_cast<const char*>(Out), Len);
}

std::string RandomBytes(size_t N) {
  std::string Out(N, '\0');
  // A failure raises instead of letting a predictable challenge go out.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(Out.data()), static_cast<int>(N)) != 1)
    throw std::runtime_error("no random bytes for the NTLM answer");
  return Out;
}

// Upper case of the ASCII letters only, as the NTLM user name rule needs for
// the names seen in practice (other letters stay as they are).
std::string UpperAscii(std::string S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return S;
}

// The 8-byte field describing a payload of Length bytes at Offset.
void PutField(std::string& Out, size_t Length, size_t Offset) {
  // The length goes out twice, as used and as allocated size. Only its low 16 bits are kept, so a
  // payload must stay below 65536 bytes; kMaxNtlmTargetInfo holds the NTLMv2 response to that.
  PutLe16(Out, static_cast<uint16_t>(Length));
  PutLe16(Out, static_cast<uint16_t>(Length));
  PutLe32(Out, static_cast<uint32_t>(Offset));
}

// The value of the AV pair Id in Info ("" when absent or malformed).
std::string AvPair(const std::string& Info, uint16_t Id, bool& Found) {
  // Found tells a pair with an empty value from a missing one, as both return "".
  Found = false;
  for (size_t At = 0; At + 4 <= Info.size();) {
    const uint16_t PairId = static_cast<uint16_t>(Le(Info, At, 2));
    const size_t Len = Le(Info, At + 2, 2);
    // The length is checked against the end of Info before anything is cut out, so a pair that
    // overruns ends the search like the end marker does.
    if (PairId == kAvEol || At + 4 + Len > Info.size()) return {};
    if (PairId == Id) {
      Found = true;
      return Info.substr(At + 4, Len);
    }
    At += 4 + Len;
  }
  return {};
}

}  // namespace

std::string Md4Digest(const std::string& Data) {
  uint32_t A = 0x67452301, B = 0xefcdab89, C = 0x98badcfe, D = 0x10325476;
  std::string M = Data;
  const uint64_t Bits = static_cast<uint64_t>(Data.size()) * 8;
  // Pads with 0x80 and zeros until 8 bytes are left in a 64-byte block for the bit count. 60 bytes
  // of data grow to 61, then 120, then 128, making two blocks; empty data still makes one.
  M += static_cast<char>(0x80);
  while (M.size() % 64 != 56) M += '\0';
  PutLe64(M, Bits);
  for (size_t Block = 0; Block < M.size(); Block += 64) {
    uint32_t X[16];
    for (int I = 0; I < 16; ++I) X[I] = Le(M, Block + 4 * static_cast<size_t>(I), 4);
    const uint32_t AA = A, BB = B, CC = C, DD = D;
    auto F = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
    auto G = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
    auto H = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
    static const int S1[4] = {3, 7, 11, 19}, S2[4] = {3, 5, 9, 13}, S3[4] = {3, 9, 11, 15};
    for (int I = 0; I < 16; ++I) {
      // The references rotate the registers' roles instead of moving values: T is A, D, C, B in
      // turn and P, Q, R are the three that follow it cyclically. Step 1 thus computes D from F(A,
      // B, C) and shift 7. As T is a reference, each step already sees the results of the one
      // before.
      uint32_t& T = (I % 4 == 0) ? A : (I % 4 == 1) ? D : (I % 4 == 2) ? C : B;
      const uint32_t& P = (I % 4 == 0) ? B : (I % 4 == 1) ? A : (I % 4 == 2) ? D : C;
      const uint32_t& Q = (I % 4 == 0) ? C : (I % 4 == 1) ? B : (I % 4 == 2) ? A : D;
      const uint32_t& R = (I % 4 == 0) ? D : (I % 4 == 1) ? C : (I % 4 == 2) ? B : A;
      T = Rotl(T + F(P, Q, R) + X[I], S1[I % 4]);
    }
    static const int Order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    for (int I = 0; I < 16; ++I) {
      uint32_t& T = (I % 4 == 0) ? A : (I % 4 == 1) ? D : (I % 4 == 2) ? C : B;
      const uint32_t& P = (I % 4 == 0) ? B : (I % 4 == 1) ? A : (I % 4 == 2) ? D : C;
      const uint32_t& Q = (I % 4 == 0) ? C : (I % 4 == 1) ? B : (I % 4 == 2) ? A : D;
      const uint32_t& R = (I % 4 == 0) ? D : (I % 4 == 1) ? C : (I % 4 == 2) ? B : A;
      T = Rotl(T + G(P, Q, R) + X[Order2[I]] + 0x5a827999u, S2[I % 4]);
    }
    static const int Order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int I = 0; I < 16; ++I) {
      uint32_t& T = (I % 4 == 0) ? A : (I % 4 == 1) ? D : (I % 4 == 2) ? C : B;
      const uint32_t& P = (I % 4 == 0) ? B : (I % 4 == 1) ? A : (I % 4 == 2) ? D : C;
      const uint32_t& Q = (I % 4 == 0) ? C : (I % 4 == 1) ? B : (I % 4 == 2) ? A : D;
      const uint32_t& R = (I % 4 == 0) ? D : (I % 4 == 1) ? C : (I % 4 == 2) ? B : A;
      T = Rotl(T + H(P, Q, R) + X[Order3[I]] + 0x6ed9eba1u, S3[I % 4]);
    }
    // The block's result is added to the state saved before its rounds, wrapping modulo 2^32; this
    // chains the blocks, so they must be taken in order.
    A += AA;
    B += BB;
    C += CC;
    D += DD;
  }
  std::string Out;
  for (const uint32_t V : {A, B, C, D}) PutLe32(Out, V);
  return Out;
}

std::string NtlmNegotiateMessage() {
  std::string M(kSignature, sizeof kSignature);
  PutLe32(M, 1);
  PutLe32(M, kClientFlags);
  // The fixed part is 32 bytes (signature 8, type 4, flags 4, two fields of 8), so both empty
  // fields point just past it.
  PutField(M, 0, 32);  // no domain
  PutField(M, 0, 32);  // no workstation
  return EncodeBase64(M);
}

bool ParseNtlmChallenge(const std::string& Base64, TNtlmChallenge& Challenge) {
  std::string M;
  if (!DecodeBase64Text(Base64, M)) return false;
  // The size test comes first because the reads after it are unchecked; 32 bytes reach exactly to
  // the end of the server challenge at 24 to 31.
  if (M.size() < 32 || M.compare(0, 8, std::string(kSignature, 8)) != 0 || Le(M, 8, 4) != 2) return false;
  Challenge.Flags = Le(M, 20, 4);
  Challenge.ServerChallenge = M.substr(24, 8);
  // Cleared so that a reused Challenge keeps no old information when the server sends none, which
  // still counts as success.
  Challenge.TargetInfo.clear();
  if (M.size() >= 48 && (Challenge.Flags & kTargetInfo) != 0) {
    const size_t Len = Le(M, 40, 2), Offset = Le(M, 44, 4);
    // Offset is compared first so that the subtraction cannot wrap below zero. By now Flags and
    // ServerChallenge are already written, so a caller must not use Challenge after false.
    if (Offset > M.size() || Len > M.size() - Offset || Len > kMaxNtlmTargetInfo) return false;
    Challenge.TargetInfo = M.substr(Offset, Len);
  }
  return true;
}

std::string NtlmOwfV2(const std::string& User, const std::string& Domain, const std::string& Password) {
  // Only the user is upper-cased; the domain goes in as typed, so "bob" and "Corp" are hashed as
  // "BOBCorp".
  return HmacMd5(Md4Digest(Utf16Le(Password)), Utf16Le(UpperAscii(User) + Domain));
}

std::string NtlmV2Response(const std::string& OwfV2, const std::string& ServerChallenge,
                           const std::string& ClientChallenge, uint64_t FileTime, const std::string& TargetInfo) {
  // A character list, because a plain string literal would end at its first zero byte. With the
  // time, the client challenge and four zeros this makes the 28-byte head that kMaxNtlmTargetInfo
  // counts on.
  std::string Blob = {'\x01', '\x01', '\0', '\0', '\0', '\0', '\0', '\0'};
  PutLe64(Blob, FileTime);
  Blob += ClientChallenge;
  PutLe32(Blob, 0);
  Blob += TargetInfo;
  PutLe32(Blob, 0);
  // The proof covers the server challenge and the blob, but only the blob follows it: the server
  // has its own challenge and needs the rest to recompute the proof.
  return HmacMd5(OwfV2, ServerChallenge + Blob) + Blob;
}

std::string NtlmAuthenticateMessage(const TNtlmChallenge& Challenge, const std::string& Login,
                                    const std::string& Password, const std::string& Workstation,
                                    std::string ClientChallenge, uint64_t FileTime) {
  std::string User = Login, Domain;
  // Only a backslash splits the login. "CORP\bob" gives domain "CORP" and user "bob", while
  // "bob@corp" stays whole as the user with an empty domain.
  if (const size_t Slash = Login.find('\\'); Slash != std::string::npos) {
    Domain = Login.substr(0, Slash);
    User = Login.substr(Slash + 1);
  }
  // Any length but 8 is replaced, the empty default included.
  if (ClientChallenge.size() != 8) ClientChallenge = RandomBytes(8);
  // The server's time when it sends one (then no LMv2 answer goes out).
  bool HasTime = false;
  const std::string ServerTime = AvPair(Challenge.TargetInfo, kAvTimestamp, HasTime);
  // The server's time wins even over a FileTime the caller gave. It is put together here because
  // Le returns just 32 bits.
  if (HasTime && ServerTime.size() == 8) {
    FileTime = 0;
    for (int I = 7; I >= 0; --I) FileTime = FileTime << 8 | static_cast<unsigned char>(ServerTime[static_cast<size_t>(I)]);
  } else if (FileTime == 0) {
    const auto Now = std::chrono::system_clock::now().time_since_epoch();
    // Microseconds times 10 are units of 100 ns; the constant moves the start from 1970 to 1601.
    FileTime = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Now).count()) * 10 +
               116444736000000000ULL;
  }
  const std::string Owf = NtlmOwfV2(User, Domain, Password);
  const std::string Nt = NtlmV2Response(Owf, Challenge.ServerChallenge, ClientChallenge, FileTime, Challenge.TargetInfo);
  // Both forms are 24 bytes long: zeros, or a 16-byte HMAC followed by the 8-byte client
  // challenge.
  const std::string Lm = HasTime ? std::string(24, '\0')
                                 : HmacMd5(Owf, Challenge.ServerChallenge + ClientChallenge) + ClientChallenge;
  const bool Unicode = (Challenge.Flags & kNegotiateUnicode) != 0;
  const std::string DomainBytes = Unicode ? Utf16Le(Domain) : Domain;
  const std::string UserBytes = Unicode ? Utf16Le(User) : User;
  const std::string HostBytes = Unicode ? Utf16Le(Workstation) : Workstation;
  const uint32_t Flags = (Challenge.Flags & kClientFlags) | (Unicode ? kNegotiateUnicode : kNegotiateOem);

  std::string M(kSignature, sizeof kSignature);
  PutLe32(M, 3);
  // The payload starts after the 64-byte fixed part: signature 8, type 4, six fields of 8, flags
  // 4. The LM answer is therefore at 64 and the NT answer at 88.
  size_t Offset = 64;
  // This order must match the concatenation below, since each offset is the sum of the sizes
  // before it.
  for (const std::string* Part : {&Lm, &Nt, &DomainBytes, &UserBytes, &HostBytes}) {
    PutField(M, Part->size(), Offset);
    Offset += Part->size();
  }
  PutField(M, 0, Offset);  // no session key exchange
  PutLe32(M, Flags);
  M += Lm + Nt + DomainBytes + UserBytes + HostBytes;
  return EncodeBase64(M);
}
