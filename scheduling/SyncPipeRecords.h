// The fixed records that travel on the message channels, written and read
// field by field: the 541-byte MultiCom message, the 3201-byte scheduler
// pipe record, and the framing of one channel message into records (several
// records back to back, profile tables of 1091-byte entries, list messages).
// Everything here reads outside input: no length byte is trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "scheduling/ScheduleEntry.h"

// ---- MultiCom messages

inline constexpr size_t MultiComMessageSize = 541;

enum TMultiComCommands : uint8_t {
  mcNone = 0,
  mcEnquiry = 1,
  mcStopProfile = 2,
  mcStartProfile = 3,
  mcThreadRunner = 4,
  mcProgress = 5,
  mcSubscribe = 6,
  mcShowWindow = 7,
  mcReceiptConfirmation = 8,
  mcProgressInterval = 9,
  mcYieldPipeServer = 10,
  mcSpeedLimitStatus = 11,
  mcUserNotification = 12,
};
inline constexpr uint8_t mcLast = mcUserNotification;
// The command's name as logs print it ("mcProgress"); "mc?" beyond the table.
std::string MultiComCommandName(uint8_t Command);

// One message. Texts are UTF-8; packing cuts ProfileName to 255 bytes and
// Text to 251, never inside a character.
struct TMultiComMessage {
  uint8_t Command = mcNone;
  std::string ProfileName;  // offset 1, 256-byte field
  std::string Text;         // offset 257, 252-byte field
  int32_t RunID = 0;        // 509
  TDateTime StartedAt = 0;  // 513
  double Value2 = 0;        // 521
  bool Completed = false;   // 529
  bool ShowCancel = false;  // 530
  bool Manual = false;      // 532
  int32_t IntValue = 0;     // 533
  int32_t LaunchMode = 0;   // 537
};

std::string PackMultiComMessage(const TMultiComMessage& Message);
// Reads 541 bytes at Record. A length byte beyond its field is cut to the
// field; any other value of a Boolean byte is true.
TMultiComMessage UnpackMultiComMessage(const uint8_t* Record);
// The records of one channel message: n whole records when the length is a
// multiple of 541, none otherwise (the message is malformed and dropped
// whole); records whose command is beyond the table are left out.
std::vector<TMultiComMessage> SplitMultiComMessages(std::string_view Data);

// ---- The scheduler pipe record

inline constexpr size_t SchedulerPipeRecordSize = 3201;

enum TSyncCommMessages : uint8_t {
  msgNone = 0,
  msgUpdateProfileListAndStartTimer = 1,
  msgStopTimer = 2,
  msgStartTimer = 3,
  msgEndTimerProcess = 4,
  msgEnquireGrid = 8,
  msgCancel = 9,
  msgUpdateProfileListWithINI = 10,
  msgCancelProfile = 11,
  msgTrayStatus = 14,
  msgStopTimerAndClosePipe = 15,
  msgUpdateProgramSettings = 16,
  msgRunUserProfile = 17,
  msgGetProfileINI = 18,
  msgGetProfileList = 19,
};
enum TSchedulerActions : uint8_t {
  tsaNone = 0,
  tsaTerminating = 5,
  tsaUpdateGrid = 7,
  tsaNoScheduledProfiles = 21,
};

// Texts are UTF-8, each cut to 255 bytes when packed.
struct TSchedulerPipeRecord {
  uint8_t Command = 0;               // 0
  uint8_t SchedulerPhase = 0;        // 1
  bool CanSkip = false;              // 3
  bool SchedulerActive = false;      // 4
  bool ProfileRunning = false;       // 5
  TDateTime SentAt = 0;              // 10
  TDateTime NextRun = 0;             // 18
  std::string RunningProfile;        // 26
  std::string StatusText;            // 282
  std::string RemotePassword;        // 538
  std::string LogFileName;           // 794
  bool SenderIsService = false;      // 1090
  uint8_t Status = 0;                // 1095
  std::string StatusArg;             // 1096
  std::string StatusMessage;         // 1352
  int32_t CommandValue = 0;          // 1608
  int32_t CurrentRow = 0;            // 1612
  int64_t ItemsDone = 0;             // 1616
  int64_t ItemsTotal = 0;            // 1624
  int32_t PrepStep = 0;              // 1632
  int32_t PrepStepCount = 0;         // 1636
  std::string ProgressText;          // 1640
  std::string ChangedProfileName;    // 1896
  TDateTime LastSuccess = 0;         // 2152
  TDateTime LastRun = 0;             // 2160
  std::string ResultText;            // 2168
  std::string UserProfileName;       // 2424
  std::string CancelProfileName;     // 2680
  uint32_t SenderId = 0;             // 2936
  uint32_t ReplyClientId = 0;        // 2940
  uint8_t SenderKind = 0;            // 2944
  std::string SettingsLocation;      // 2945
};

// The password field travels only with the two commands that carry one
// (msgGetProfileINI, msgGetProfileList); in every other record it is zeroed.
std::string PackSchedulerPipeRecord(const TSchedulerPipeRecord& Record);
TSchedulerPipeRecord UnpackSchedulerPipeRecord(const uint8_t* Record);

// ---- Framing of a message from the scheduler program

// What one message from the scheduler holds, read as the receiving window
// does: status records while the rest is a whole multiple of 3201, else a
// profile table while it is a whole multiple of 1091 (and tables are
// wanted), else the rest is skipped (list messages among it).
struct TSchedulerMessageParts {
  std::vector<TSchedulerPipeRecord> Records;
  std::vector<TScheduleEntry> Table;
  bool HasTable = false;
  size_t SkippedBytes = 0;
};
TSchedulerMessageParts SplitSchedulerMessage(std::string_view Data, bool WantTable = true);

// A list message: the 40-byte name, the length as three compact digits at
// 40, Tag at 49 when shorter than 51 characters, the text from 100; blanks
// are added while the length is a multiple of 3201 or of 1091, so that the
// message is never taken for records. Texts longer than the three digits
// can count are cut.
std::string BuildListMessage(const std::string& ListName, const std::string& Text, const std::string& Tag = {});
// The name and text of a list message; false for a message too short or
// whose length field disagrees with its length.
bool ReadListMessage(std::string_view Data, std::string& ListName, std::string& Text);
