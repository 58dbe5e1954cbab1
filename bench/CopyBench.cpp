// Times NxFileCopy on one file: a plain copy, or only reading it for the
// whole-file MD5 digest. Usage: copy_bench copy SRC DST | digest SRC; prints
// the seconds taken (and the digest), exit status 1 when the run failed.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "filesystem/NxFileCopy.h"

int main(int argc, char** argv) {
  const bool Copy = argc == 4 && std::strcmp(argv[1], "copy") == 0;
  const bool Digest = argc == 3 && std::strcmp(argv[1], "digest") == 0;
  if (!Copy && !Digest) {
    std::fprintf(stderr, "usage: copy_bench copy SRC DST | digest SRC\n");
    return 2;
  }
  const WideString Source = Utf8ToWide(argv[2]);
  const WideString Dest = Copy ? Utf8ToWide(argv[3]) : WideString();
  TMD5 Md5;
  const auto Start = std::chrono::steady_clock::now();
  const int64_t Code = NxFileCopy(Source, Dest, false, true, false, nullptr, false, nullptr, 0, nullptr, nullptr, {},
                                  nullptr, Digest, Digest ? &Md5 : nullptr, 0);
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  if (Code != 0) {
    std::fprintf(stderr, "NxFileCopy failed with code %lld\n", static_cast<long long>(Code));
    return 1;
  }
  std::printf("%.3f%s%s\n", Seconds, Digest ? " " : "", Digest ? MD5ToHex(Md5).c_str() : "");
  return 0;
}
