// The profile option string: its layout table (current version 'Z'), the
// process-wide last written string, and the quick readers that take single
// values from a stored string without loading a profile.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Basics.h"  // TDateTime

// Length of the option string and its current format version.
inline constexpr int32_t OptionStringLength = 2529;
inline constexpr char OptionStringVersion = 'Z';
// Position of the version character (positions count from 1).
inline constexpr int32_t OptionStringVersionPos = 1168;

// One field of the current layout: its 1-based position, width and the
// setting it holds. The writer takes the fields in this order.
struct TOptionStringField {
  int32_t Pos;
  int32_t Width;
  const char* Name;
};

// The layout of version 'Z', in ascending order of position, every position
// from 1 to 2529 covered by exactly one entry.
const TOptionStringField* OptionStringLayout(int32_t& Count);
// The entry of Name; nullptr when the layout has no such field.
const TOptionStringField* FindOptionStringField(const std::string& Name);

// The option string the main thread wrote last ("" until then). Any thread.
std::string LastWrittenOptionString();
void SetLastWrittenOptionString(const std::string& Value);
