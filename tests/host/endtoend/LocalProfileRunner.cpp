// The child of the kill test: one unattended local profile run over ROOT
// (see LocalRun.h), as a program of its own so that it can be killed at any
// system call. Usage: local_profile_runner ROOT one-way|mirror|two-way.
// Exit status 0 when the run ended well, 1 when not, 2 on bad arguments.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/host/endtoend/LocalRun.h"

int main(int argc, char** argv) {
  localrun::Mode M{};
  if (argc != 3 || !localrun::ParseMode(argv[2], M)) {
    std::fprintf(stderr, "usage: %s ROOT one-way|mirror|two-way\n", argv[0]);
    return 2;
  }
  localrun::Session S(argv[1]);
  // The kill driver counts the system calls after this mark.
  static const char kMark[] = "run starts\n";
  (void)!::write(2, kMark, sizeof kMark - 1);
  const localrun::Outcome O = S.Run(M);
  std::printf("status=%d result=%s\n", O.RunStatus, O.Result.c_str());
  return O.Returned ? 0 : 1;
}
