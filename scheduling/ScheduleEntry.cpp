// The 1091-byte record of a schedule table entry, field by field.
#include "scheduling/ScheduleEntry.h"

#include <bit>
#include <cstring>

#include "foundation/NxAnsiStringUtils_markup.h"

namespace {

// Offsets of the record.
constexpr size_t OffNextRun = 0, OffPlannedRun = 8, OffProfileName = 16, OffLeftPath = 272, OffRightPath = 528,
                 OffLastRun = 784, OffRetryNotBefore = 792, OffRetryInterval = 800, OffLastProgressChange = 808,
                 OffLastContact = 816, OffStatusText = 824, OffListNumber = 1076, OffUseOverrides = 1080,
                 OffFlags = 1081, OffChangesReported = 1082, OffProgressA = 1083, OffProgressB = 1087;
constexpr size_t ShortStringField = 256;  // length byte + 255
constexpr size_t StatusTextField = 252;   // length byte + 251

template <typename T>
void PutLE(uint8_t* At, T Value) {
  uint8_t Bytes[sizeof(T)];
  std::memcpy(Bytes, &Value, sizeof(T));
  // The record is little-endian whatever the host.
  if constexpr (std::endian::native == std::endian::big)
    for (size_t I = 0; I < sizeof(T); ++I) At[I] = Bytes[sizeof(T) - 1 - I];
  else
    std::memcpy(At, Bytes, sizeof(T));
}

template <typename T>
T GetLE(const uint8_t* At) {
  uint8_t Bytes[sizeof(T)];
  if constexpr (std::endian::native == std::endian::big)
    for (size_t I = 0; I < sizeof(T); ++I) Bytes[I] = At[sizeof(T) - 1 - I];
  else
    std::memcpy(Bytes, At, sizeof(T));
  T Value;
  std::memcpy(&Value, Bytes, sizeof(T));
  return Value;
}

void PutShort(uint8_t* At, size_t Field, const std::string& Text) {
  const std::string Cut = CutUtf8(Text, Field - 1);
  At[0] = static_cast<uint8_t>(Cut.size());
  std::memcpy(At + 1, Cut.data(), Cut.size());
}

std::string GetShort(const uint8_t* At, size_t Field) {
  size_t Len = At[0];
  if (Len > Field - 1) Len = Field - 1;
  return std::string(reinterpret_cast<const char*>(At + 1), Len);
}

}  // namespace

TScheduleEntryRecord WriteScheduleEntry(const TScheduleEntry& E) {
  TScheduleEntryRecord R{};
  uint8_t* P = R.data();
  PutLE(P + OffNextRun, E.schNextRun);
  PutLE(P + OffPlannedRun, E.schPlannedRun);
  PutShort(P + OffProfileName, ShortStringField, E.schProfileName);
  PutShort(P + OffLeftPath, ShortStringField, E.schLeftPath);
  PutShort(P + OffRightPath, ShortStringField, E.schRightPath);
  PutLE(P + OffLastRun, E.schLastRun);
  PutLE(P + OffRetryNotBefore, E.schRetryNotBefore);
  PutLE(P + OffRetryInterval, E.schRetryInterval);
  PutLE(P + OffLastProgressChange, E.schLastProgressChange);
  PutLE(P + OffLastContact, E.schLastContact);
  PutShort(P + OffStatusText, StatusTextField, E.schStatusText);
  PutLE(P + OffListNumber, E.schListNumber);
  P[OffUseOverrides] = E.schUseOverrides ? 1 : 0;
  P[OffFlags] = E.schFlags;
  P[OffChangesReported] = E.schChangesReported ? 1 : 0;
  PutLE(P + OffProgressA, E.schProgressA);
  PutLE(P + OffProgressB, E.schProgressB);
  return R;
}

TScheduleEntry ReadScheduleEntry(const TScheduleEntryRecord& R) {
  const uint8_t* P = R.data();
  TScheduleEntry E;
  E.schNextRun = GetLE<double>(P + OffNextRun);
  E.schPlannedRun = GetLE<double>(P + OffPlannedRun);
  E.schProfileName = GetShort(P + OffProfileName, ShortStringField);
  E.schLeftPath = GetShort(P + OffLeftPath, ShortStringField);
  E.schRightPath = GetShort(P + OffRightPath, ShortStringField);
  E.schLastRun = GetLE<double>(P + OffLastRun);
  E.schRetryNotBefore = GetLE<double>(P + OffRetryNotBefore);
  E.schRetryInterval = GetLE<double>(P + OffRetryInterval);
  E.schLastProgressChange = GetLE<double>(P + OffLastProgressChange);
  E.schLastContact = GetLE<double>(P + OffLastContact);
  E.schStatusText = GetShort(P + OffStatusText, StatusTextField);
  E.schListNumber = GetLE<int32_t>(P + OffListNumber);
  E.schUseOverrides = P[OffUseOverrides] != 0;
  E.schFlags = P[OffFlags];
  E.schChangesReported = P[OffChangesReported] != 0;
  E.schProgressA = GetLE<int32_t>(P + OffProgressA);
  E.schProgressB = GetLE<int32_t>(P + OffProgressB);
  return E;
}

bool IsMarker(TDateTime NextRun) {
  return NextRun == MarkerWaitingForAvailability || NextRun == MarkerMonitoringFolders ||
         NextRun == MarkerWaitingForLogOn || NextRun == MarkerWaitingForLogOff;
}

std::string MarkerText(TDateTime NextRun) {
  if (NextRun == MarkerWaitingForAvailability) return "Waiting For Availability";
  if (NextRun == MarkerMonitoringFolders) return "Monitoring Folders";
  if (NextRun == MarkerWaitingForLogOn) return "Waiting For Log-On";
  if (NextRun == MarkerWaitingForLogOff) return "Waiting For Log-Off";
  return {};
}
