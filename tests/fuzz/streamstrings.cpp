// Fuzzes the strings and lines read from a stream (counted 8-bit and wide
// strings, CR LF lines), as stored files and peers hand them over.
#include <cstdint>
#include <string>

#include "foundation/NxCalendar.h"
#include "foundation/TnTClasses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TMemoryStream M;
  M.SetPointer(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  std::string Text;
  WideString Wide;
  while (ReadStreamString(M, Text)) {
  }
  M.SetPosition(0);
  while (ReadStreamWideString(M, Wide)) {
  }
  M.SetPosition(0);
  std::string Line;
  while (ReadStreamLine(M, Line)) {
  }
  return 0;
}
