// Small ZIP packages for the tests, written byte by byte: empty stored entries
// with the names and entry comments given, so a header comment can hold
// anything (also NUL) without a ZIP library in the test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testsupport {

// Writes Path as a ZIP archive of empty entries (name, comment), in order.
inline void WritePackage(const std::string& Path, const std::vector<std::pair<std::string, std::string>>& Entries) {
  std::string Out, Central;
  const auto U16 = [](std::string& S, uint32_t V) {
    S += static_cast<char>(V & 0xFF);
    S += static_cast<char>((V >> 8) & 0xFF);
  };
  const auto U32 = [&](std::string& S, uint32_t V) {
    U16(S, V & 0xFFFF);
    U16(S, V >> 16);
  };
  for (const auto& [Name, Comment] : Entries) {
    const uint32_t Offset = static_cast<uint32_t>(Out.size());
    U32(Out, 0x04034b50);
    U16(Out, 20);      // version needed
    U16(Out, 0x800);   // UTF-8 names
    U16(Out, 0);       // stored
    U16(Out, 0);       // time
    U16(Out, 0x21);    // 1980-01-01
    U32(Out, 0);       // CRC of nothing
    U32(Out, 0);
    U32(Out, 0);
    U16(Out, static_cast<uint32_t>(Name.size()));
    U16(Out, 0);
    Out += Name;
    U32(Central, 0x02014b50);
    U16(Central, 20);
    U16(Central, 20);
    U16(Central, 0x800);
    U16(Central, 0);
    U16(Central, 0);
    U16(Central, 0x21);
    U32(Central, 0);
    U32(Central, 0);
    U32(Central, 0);
    U16(Central, static_cast<uint32_t>(Name.size()));
    U16(Central, 0);
    U16(Central, static_cast<uint32_t>(Comment.size()));
    U16(Central, 0);  // disk
    U16(Central, 0);  // internal attributes
    U32(Central, 0);  // external attributes
    U32(Central, Offset);
    Central += Name;
    Central += Comment;
  }
  const uint32_t CentralAt = static_cast<uint32_t>(Out.size());
  Out += Central;
  U32(Out, 0x06054b50);
  U16(Out, 0);
  U16(Out, 0);
  U16(Out, static_cast<uint32_t>(Entries.size()));
  U16(Out, static_cast<uint32_t>(Entries.size()));
  U32(Out, static_cast<uint32_t>(Central.size()));
  U32(Out, CentralAt);
  U16(Out, 0);
  WriteFile(Path, Out);
}

}  // namespace testsupport
