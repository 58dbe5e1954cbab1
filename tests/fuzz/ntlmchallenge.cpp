// Fuzzes the reading of a server's NTLM challenge and the answer made to it.
// The first byte chooses the input's form: bit 0 set, the rest is the bytes
// of the message (Base64-encoded here, so that the fuzzer reaches its
// fields); clear, the rest is the text after "NTLM " as a server sends it.
// Whatever arrives, reading ends with true or false (never a throw), a
// challenge read carries no more target information than an answer can
// carry, and the answer's every length field holds the length of its part.
#include <cstdint>
#include <cstdlib>

#include "foundation/NxMacControls_text.h"
#include "remote/net/NtlmAuth.h"
#include "remote/net/synacode.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

uint32_t Le(const std::string& S, size_t At, int Bytes) {
  uint32_t V = 0;
  for (int I = Bytes - 1; I >= 0; --I) V = V << 8 | static_cast<unsigned char>(S[At + static_cast<size_t>(I)]);
  return V;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const std::string Rest = fuzz::Text(Data + 1, Size - 1);
  const std::string Text = (Data[0] & 1) != 0 ? EncodeBase64(Rest) : Rest;
  TNtlmChallenge Challenge;
  if (!ParseNtlmChallenge(Text, Challenge)) return 0;
  if (Challenge.ServerChallenge.size() != 8 || Challenge.TargetInfo.size() > kMaxNtlmTargetInfo) std::abort();
  std::string Answer;
  if (!DecodeBase64Text(NtlmAuthenticateMessage(Challenge, "CORP\\alice", "pw", "HOST", "12345678", 1), Answer))
    std::abort();
  if (Answer.size() < 64) std::abort();
  size_t Payload = 64;
  for (size_t Field = 12; Field < 12 + 5 * 8; Field += 8) {
    const uint32_t Length = Le(Answer, Field, 2), Offset = Le(Answer, Field + 4, 4);
    if (Le(Answer, Field + 2, 2) != Length || Offset != Payload) std::abort();
    Payload += Length;
  }
  if (Payload != Answer.size()) std::abort();
  return 0;
}
