// The scheduler's table entry TScheduleEntry and its fixed 1091-byte record
// (the layout the scheduler program sends after a table record of its main
// pipe), written and read field by field; the next-run markers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/NxFormatSettings.h"

inline constexpr size_t ScheduleEntrySize = 1091;
using TScheduleEntryRecord = std::array<uint8_t, ScheduleEntrySize>;

// Next-run markers: far in the future, so never due.
inline constexpr TDateTime MarkerWaitingForAvailability = 500000.0;
inline constexpr TDateTime MarkerMonitoringFolders = 500001.0;
inline constexpr TDateTime MarkerWaitingForLogOn = 500002.0;
inline constexpr TDateTime MarkerWaitingForLogOff = 500003.0;
// NextTime while the search runs: later than any entry.
inline constexpr TDateTime NoScheduledTime = 2147483647.0;

// Bits of schFlags.
inline constexpr uint8_t schRunning = 0x01;
inline constexpr uint8_t schRealtimeActive = 0x02;
inline constexpr uint8_t schStartFailed = 0x04;

// The longest status text the record keeps (bytes of UTF-8).
inline constexpr size_t ScheduleStatusTextMax = 251;

// One profile of the table. Texts are UTF-8; the record keeps each name and
// path to 255 bytes and the status text to 251, cut at a character boundary.
struct TScheduleEntry {
  TDateTime schNextRun = 0;     // 0: not scheduled; or a marker
  TDateTime schPlannedRun = 0;  // the regular next run; the second sort key
  std::string schProfileName;
  std::string schLeftPath;
  std::string schRightPath;
  TDateTime schLastRun = 0;
  TDateTime schRetryNotBefore = 0;
  TDateTime schRetryInterval = 0;  // days
  TDateTime schLastProgressChange = 0;
  TDateTime schLastContact = 0;
  std::string schStatusText;
  int32_t schListNumber = 0;
  bool schUseOverrides = false;
  uint8_t schFlags = 0;
  bool schChangesReported = false;
  int32_t schProgressA = 0;
  int32_t schProgressB = 0;
};

// The record of Entry: every field at its offset (little-endian numbers,
// length-prefixed short strings).
TScheduleEntryRecord WriteScheduleEntry(const TScheduleEntry& Entry);
// The entry a record holds; a length byte beyond its field reads as the
// field's length.
TScheduleEntry ReadScheduleEntry(const TScheduleEntryRecord& Record);

// The display text of a marker ("Waiting For Availability", "Monitoring
// Folders", "Waiting For Log-On", "Waiting For Log-Off"); "" for any other
// value.
std::string MarkerText(TDateTime NextRun);
bool IsMarker(TDateTime NextRun);
