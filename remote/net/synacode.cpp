// Base64 through libcrypto's block encoder.
#include "remote/net/synacode.h"

#include <openssl/evp.h>

std::string EncodeBase64(const std::string& Data) {
  if (Data.empty()) return {};
  // Four characters per started group of three bytes, plus the terminator EVP_EncodeBlock writes:
  // 5 bytes need 4 * 2 + 1 = 9, and the resize below leaves 8.
  std::string Out(4 * ((Data.size() + 2) / 3) + 1, '\0');
  const int N = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(Out.data()),
                                reinterpret_cast<const unsigned char*>(Data.data()), static_cast<int>(Data.size()));
  Out.resize(N > 0 ? static_cast<size_t>(N) : 0);
  return Out;
}

std::string BracketedHost(const std::string& Host) {
  return Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
}
