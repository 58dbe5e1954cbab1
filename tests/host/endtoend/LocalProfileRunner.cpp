// The child of the kill test: one unattended local profile run over ROOT
// (see LocalRun.h), as a program of its own so that it can be killed at any
// system call. Usage: local_profile_runner ROOT one-way|mirror|two-way
// [COPIERS] (copier threads; none by default: the run's own thread copies).
// Exit status 0 when the run ended well, 1 when not, 2 on bad arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/host/endtoend/LocalRun.h"

int main(int argc, char** argv) {
  localrun::Mode M{};
  const int Copiers = argc == 4 ? std::atoi(argv[3]) : 0;
  if ((argc != 3 && argc != 4) || !localrun::ParseMode(argv[2], M) || Copiers < 0 || Copiers > 10) {
    std::fprintf(stderr, "usage: %s ROOT one-way|mirror|two-way [COPIERS]\n", argv[0]);
    return 2;
  }
  localrun::Session S(argv[1]);
  // The kill driver counts the system calls after this mark.
  static const char kMark[] = "run starts\n";
  (void)!::write(2, kMark, sizeof kMark - 1);
  const localrun::Outcome O = S.Run(M, Copiers);
  std::printf("status=%d result=%s\n", O.RunStatus, O.Result.c_str());
  return O.Returned ? 0 : 1;
}
