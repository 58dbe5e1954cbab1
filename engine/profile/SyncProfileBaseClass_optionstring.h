// The profile option string: its layout table (current version 'Z'), the
// process-wide last written string, and the quick readers that take single
// values from a stored string without loading a profile.
#pragma once

#include <cstdint>
#include <atomic>
#include <string>

#include "foundation/Basics.h"  // TDateTime
#include "platform/WideString.h"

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

// Whether SetOptionString reads Text at all. A text shorter than 1067
// characters is never read. One shorter than the version position (1168)
// can only be of the oldest layout and is read only when it is one: no
// control character (NUL aside), a yes/no character ("J", "N", "Y", "1",
// "0", either case) at each of 1021, 1022, 1024, 1025 and 1066, and a
// right-aligned decimal or blanks in the four characters at 1046, 1050 and
// 1054. Any other text of that length is a damaged string.
bool IsReadableOptionString(const std::string& Text);

// The option string the main thread wrote last ("" until then). Any thread.
std::string LastWrittenOptionString();
void SetLastWrittenOptionString(const std::string& Value);

// The program-wide "GlobalSettings" value of section Main, read at start-up by
// the main window; bit 1 keeps profiles from using a deviating database name.
extern std::atomic<int32_t> GlobalSettings;

// ---------------------------------------------------------------------------
// Quick readers of a stored option string S. None of them throws or reads
// outside S: a string too short for the positions a reader needs, or a value
// that does not parse, gives "absent" (empty text, false, 0.0).

// The base paths (trimmed, settings-value decoded, stored login restored).
WideString OptStrGetLeftPath(const std::string& S);
WideString OptStrGetRightPath(const std::string& S);
void OptStrGetDirections(const std::string& S, bool& LeftToRight, bool& RightToLeft);
bool OptStrGetScheduled(const std::string& S);
// False for version '@' and older.
bool OptStrIsDisabled(const std::string& S);
bool OptStrExactMirrorDeletes(const std::string& S);
// The number at 1088 with either decimal mark, else a locale date-time, else 0.
TDateTime OptStrGetLastRun(const std::string& S);
// The compact date-time at 1026; older layouts a date and a time text (with
// the am/pm repairs); unreadable: tomorrow 00:00. An empty S gives 0.
TDateTime OptStrGetNextRun(const std::string& S);
TDateTime OptStrGetLastSuccess(const std::string& S);
bool OptStrRunsAutomatically(const std::string& S);
bool OptStrRunsUponShutdown(const std::string& S);
bool OptStrRunsUponStartup(const std::string& S);
// The profile watches its folders in real time (layouts before '?' only
// when it is also scheduled normally).
bool OptStrIsRealtime(const std::string& S);
// Display texts; empty unless the date-time is present (after 2003-05-09).
std::string OptStrLastRunText(const std::string& S, bool Html);
std::string OptStrNextRunText(const std::string& S, bool Html);
// The stored result text of the last run of profile Name ("rep_" key of
// section "Reports"); settings errors pass on.
WideString OptStrLastResultText(const std::string& S, const WideString& Name);
std::string OptStrLastSuccessText(const std::string& S);
bool OptStrOldZipEncodedPartial(const std::string& S);
bool OptStrOldEncryptedResume(const std::string& S);
