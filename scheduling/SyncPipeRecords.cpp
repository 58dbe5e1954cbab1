// The channel records, field by field at their offsets.
#include "scheduling/SyncPipeRecords.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/NxUtils_codes.h"

namespace {

// Bytes of Text that fit Max, never ending inside a UTF-8 character.
size_t FitUtf8(const std::string& Text, size_t Max) {
  // Text that already fits is kept whole, so only longer text reaches the cut below.
  if (Text.size() <= Max) return Text.size();
  // Text[N] is the first byte that would be dropped. While it is a continuation byte the cut moves
  // left: with Max 255 and a two-byte character at 254 and 255, N falls to 254 and the whole
  // character goes.
  size_t N = Max;
  while (N > 0 && (static_cast<uint8_t>(Text[N]) & 0xC0) == 0x80) --N;
  return N;
}

// A text field is one length byte followed by up to Max bytes, so it takes Max + 1 bytes and Max
// may not exceed 255. The unused tail is not written; it stays zero because the Pack functions
// start from a zero-filled string.
void PutShort(std::string& R, size_t Offset, const std::string& Text, size_t Max) {
  const size_t N = FitUtf8(Text, Max);
  R[Offset] = static_cast<char>(N);
  std::memcpy(R.data() + Offset + 1, Text.data(), N);
}

std::string GetShort(const uint8_t* R, size_t Offset, size_t Max) {
  // The length byte comes from the sender. A value of 255 in the 251-byte Text field is read as
  // 251, which keeps the copy out of RunID at 509.
  const size_t N = std::min<size_t>(R[Offset], Max);
  return std::string(reinterpret_cast<const char*>(R + Offset + 1), N);
}

template <typename T>
void Put(std::string& R, size_t Offset, T Value) {
  // Numbers sit at unaligned offsets such as 509 and 513, so they are copied bytewise rather than
  // through a cast pointer. T fixes the width on the wire, which is why callers name it
  // explicitly.
  std::memcpy(R.data() + Offset, &Value, sizeof(T));  // little-endian host
}

template <typename T>
T Get(const uint8_t* R, size_t Offset) {
  // The caller guarantees that sizeof(T) bytes are readable at Offset; nothing is checked here.
  T Value;
  std::memcpy(&Value, R + Offset, sizeof(T));
  return Value;
}

constexpr size_t kListHeader = 100;
constexpr size_t kListNameSize = 40;
// Upper bound for the total length of a list message, header and padding included.
constexpr int32_t kCompactInt3Max = 11239423;

}  // namespace

std::string MultiComCommandName(uint8_t Command) {
  // Indexed by the command value, so the order must follow TMultiComCommands. A new command needs
  // an entry here and a new mcLast, or the bound check below no longer matches the table.
  static const char* const Names[] = {"mcNone",           "mcEnquiry",          "mcStopProfile",
                                      "mcStartProfile",   "mcThreadRunner",     "mcProgress",
                                      "mcSubscribe",      "mcShowWindow",       "mcReceiptConfirmation",
                                      "mcProgressInterval", "mcYieldPipeServer", "mcSpeedLimitStatus",
                                      "mcUserNotification"};
  return Command <= mcLast ? Names[Command] : "mc?";
}

std::string PackMultiComMessage(const TMultiComMessage& M) {
  // Zero filling gives byte 531, which no field uses, and the text tails a fixed value.
  std::string R(MultiComMessageSize, '\0');
  R[0] = static_cast<char>(M.Command);
  PutShort(R, 1, M.ProfileName, 255);
  PutShort(R, 257, M.Text, 251);
  Put<int32_t>(R, 509, M.RunID);
  Put<double>(R, 513, M.StartedAt);
  Put<double>(R, 521, M.Value2);
  R[529] = M.Completed ? 1 : 0;
  R[530] = M.ShowCancel ? 1 : 0;
  R[532] = M.Manual ? 1 : 0;
  Put<int32_t>(R, 533, M.IntValue);
  Put<int32_t>(R, 537, M.LaunchMode);
  return R;
}

// Needs 541 readable bytes at R. Command is taken over unchecked; SplitMultiComMessages filters it
// before calling.
TMultiComMessage UnpackMultiComMessage(const uint8_t* R) {
  TMultiComMessage M;
  M.Command = R[0];
  M.ProfileName = GetShort(R, 1, 255);
  M.Text = GetShort(R, 257, 251);
  M.RunID = Get<int32_t>(R, 509);
  M.StartedAt = Get<double>(R, 513);
  M.Value2 = Get<double>(R, 521);
  M.Completed = R[529] != 0;
  M.ShowCancel = R[530] != 0;
  M.Manual = R[532] != 0;
  M.IntValue = Get<int32_t>(R, 533);
  M.LaunchMode = Get<int32_t>(R, 537);
  return M;
}

std::vector<TMultiComMessage> SplitMultiComMessages(std::string_view Data) {
  std::vector<TMultiComMessage> Out;
  // 1082 bytes give two messages, 1000 bytes give none. Empty input also returns an empty list, so
  // the caller cannot tell the two cases apart.
  if (Data.size() % MultiComMessageSize != 0) return Out;
  const auto* Bytes = reinterpret_cast<const uint8_t*>(Data.data());
  for (size_t At = 0; At < Data.size(); At += MultiComMessageSize)
    if (Bytes[At] <= mcLast) Out.push_back(UnpackMultiComMessage(Bytes + At));
  return Out;
}

std::string PackSchedulerPipeRecord(const TSchedulerPipeRecord& S) {
  // The gaps between fields, such as 6 to 9 and 1050 to 1089, are never written below and go out
  // as zeros.
  std::string R(SchedulerPipeRecordSize, '\0');
  R[0] = static_cast<char>(S.Command);
  R[1] = static_cast<char>(S.SchedulerPhase);
  R[3] = S.CanSkip ? 1 : 0;
  R[4] = S.SchedulerActive ? 1 : 0;
  R[5] = S.ProfileRunning ? 1 : 0;
  Put<double>(R, 10, S.SentAt);
  Put<double>(R, 18, S.NextRun);
  PutShort(R, 26, S.RunningProfile, 255);
  PutShort(R, 282, S.StatusText, 255);
  if (S.Command == msgGetProfileINI || S.Command == msgGetProfileList) PutShort(R, 538, S.RemotePassword, 255);
  PutShort(R, 794, S.LogFileName, 255);
  R[1090] = S.SenderIsService ? 1 : 0;
  R[1095] = static_cast<char>(S.Status);
  PutShort(R, 1096, S.StatusArg, 255);
  PutShort(R, 1352, S.StatusMessage, 255);
  Put<int32_t>(R, 1608, S.CommandValue);
  Put<int32_t>(R, 1612, S.CurrentRow);
  Put<int64_t>(R, 1616, S.ItemsDone);
  Put<int64_t>(R, 1624, S.ItemsTotal);
  Put<int32_t>(R, 1632, S.PrepStep);
  Put<int32_t>(R, 1636, S.PrepStepCount);
  PutShort(R, 1640, S.ProgressText, 255);
  PutShort(R, 1896, S.ChangedProfileName, 255);
  Put<double>(R, 2152, S.LastSuccess);
  Put<double>(R, 2160, S.LastRun);
  PutShort(R, 2168, S.ResultText, 255);
  PutShort(R, 2424, S.UserProfileName, 255);
  PutShort(R, 2680, S.CancelProfileName, 255);
  Put<uint32_t>(R, 2936, S.SenderId);
  Put<uint32_t>(R, 2940, S.ReplyClientId);
  R[2944] = static_cast<char>(S.SenderKind);
  // The last field: 2945 plus its 256 bytes is exactly 3201, so a longer record needs a new
  // SchedulerPipeRecordSize.
  PutShort(R, 2945, S.SettingsLocation, 255);
  return R;
}

// Needs 3201 readable bytes at R. The offsets must stay in step with PackSchedulerPipeRecord,
// since nothing in the record describes its layout.
TSchedulerPipeRecord UnpackSchedulerPipeRecord(const uint8_t* R) {
  TSchedulerPipeRecord S;
  S.Command = R[0];
  S.SchedulerPhase = R[1];
  S.CanSkip = R[3] != 0;
  S.SchedulerActive = R[4] != 0;
  S.ProfileRunning = R[5] != 0;
  S.SentAt = Get<double>(R, 10);
  S.NextRun = Get<double>(R, 18);
  S.RunningProfile = GetShort(R, 26, 255);
  S.StatusText = GetShort(R, 282, 255);
  S.RemotePassword = GetShort(R, 538, 255);
  S.LogFileName = GetShort(R, 794, 255);
  S.SenderIsService = R[1090] != 0;
  S.Status = R[1095];
  S.StatusArg = GetShort(R, 1096, 255);
  S.StatusMessage = GetShort(R, 1352, 255);
  S.CommandValue = Get<int32_t>(R, 1608);
  S.CurrentRow = Get<int32_t>(R, 1612);
  S.ItemsDone = Get<int64_t>(R, 1616);
  S.ItemsTotal = Get<int64_t>(R, 1624);
  S.PrepStep = Get<int32_t>(R, 1632);
  S.PrepStepCount = Get<int32_t>(R, 1636);
  S.ProgressText = GetShort(R, 1640, 255);
  S.ChangedProfileName = GetShort(R, 1896, 255);
  S.LastSuccess = Get<double>(R, 2152);
  S.LastRun = Get<double>(R, 2160);
  S.ResultText = GetShort(R, 2168, 255);
  S.UserProfileName = GetShort(R, 2424, 255);
  S.CancelProfileName = GetShort(R, 2680, 255);
  S.SenderId = Get<uint32_t>(R, 2936);
  S.ReplyClientId = Get<uint32_t>(R, 2940);
  S.SenderKind = R[2944];
  S.SettingsLocation = GetShort(R, 2945, 255);
  return S;
}

TSchedulerMessageParts SplitSchedulerMessage(std::string_view Data, bool WantTable) {
  TSchedulerMessageParts Parts;
  const auto* Bytes = reinterpret_cast<const uint8_t*>(Data.data());
  size_t At = 0;
  while (At < Data.size()) {
    const size_t Rest = Data.size() - At;
    // Taking a record off leaves the remainder unchanged, so a message is all records, all table
    // or all skipped. 6402 bytes are two records, 2182 are two table entries, and 4292 (one of
    // each) match neither and are skipped.
    if (Rest % SchedulerPipeRecordSize == 0) {
      Parts.Records.push_back(UnpackSchedulerPipeRecord(Bytes + At));
      At += SchedulerPipeRecordSize;
    } else if (WantTable && Rest % ScheduleEntrySize == 0) {
      Parts.HasTable = true;
      for (; At < Data.size(); At += ScheduleEntrySize) {
        TScheduleEntryRecord Record;
        std::memcpy(Record.data(), Bytes + At, ScheduleEntrySize);
        Parts.Table.push_back(ReadScheduleEntry(Record));
      }
    } else {
      // At does not advance here, so the break is what ends the loop.
      Parts.SkippedBytes = Rest;
      break;
    }
  }
  return Parts;
}

std::string BuildListMessage(const std::string& ListName, const std::string& Text, const std::string& Tag) {
  std::string M(kListHeader, '\0');
  // A longer name is cut to 40 bytes; one of exactly 40 has no terminating zero, which
  // ReadListMessage allows for.
  std::memcpy(M.data(), ListName.data(), std::min(ListName.size(), kListNameSize));
  // A tag of up to 50 bytes ends at 98, inside the header. A longer one is left out whole, not
  // cut.
  if (Tag.size() < 51) std::memcpy(M.data() + 49, Tag.data(), std::min<size_t>(Tag.size(), 50));
  // Room for the padding blanks below the largest length the field counts.
  M += Text.substr(0, FitUtf8(Text, static_cast<size_t>(kCompactInt3Max) - kListHeader - 8));
  while (M.size() % SchedulerPipeRecordSize == 0 || M.size() % ScheduleEntrySize == 0) M += ' ';
  // Encoded only after padding, because the receiver compares it with the full size. A 991-byte
  // text makes 1091 bytes, gets one blank, and is counted as 1092.
  const std::string Length = EncodeCompactInt3(static_cast<int32_t>(M.size()));
  std::memcpy(M.data() + kListNameSize, Length.data(), 3);
  return M;
}

bool ReadListMessage(std::string_view Data, std::string& ListName, std::string& Text) {
  // Also keeps the substr calls below in range. On false neither output has been changed.
  if (Data.size() < kListHeader) return false;
  if (DecodeCompactInt3(std::string(Data.substr(kListNameSize, 3))) != static_cast<int32_t>(Data.size())) return false;
  const std::string_view Name = Data.substr(0, kListNameSize);
  // Without a zero byte find returns npos, and the minimum then takes all 40 bytes.
  ListName.assign(Name.substr(0, std::min(Name.find('\0'), Name.size())));
  // Blanks added by BuildListMessage come back as part of the text.
  Text.assign(Data.substr(kListHeader));
  return true;
}
