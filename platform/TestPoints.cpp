// The FIFO handshake of PauseAtTestPoint.
#include "platform/TestPoints.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/PosixFile.h"

void PauseAtTestPoint(const char* Name) {
  const char* Fifo = std::getenv((std::string("CORVELLE_TEST_POINT_") + Name).c_str());
  if (Fifo == nullptr || *Fifo == '\0') return;
  {
    PosixFd Out;
    if (OpenFile(Fifo, O_WRONLY, 0, Out) != 0) return;  // waits for the reader
    const std::string Line = std::string(Name) + "\n";
    (void)WriteAll(Out.Get(), Line.data(), Line.size());
  }
  PosixFd Go;
  if (OpenFile(std::string(Fifo) + ".go", O_RDONLY, 0, Go) != 0) return;  // waits for the writer
  char Byte;
  while (::read(Go.Get(), &Byte, 1) < 0 && errno == EINTR) {
  }
}
