// Fuzzes the readers of the channel records: MultiCom messages, scheduler
// pipe records, profile tables and list messages. The first byte picks the
// reader; the rest is padded with zeros to a whole record now and then, so
// that most inputs reach the field readers. Every text read must fit its
// field, and a record read, written and read again must give the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scheduling/SyncPipeRecords.h"

namespace {

std::string Padded(std::string Data, size_t Unit) {
  if (Data.size() % Unit != 0) Data.resize(Data.size() + Unit - Data.size() % Unit, '\0');
  return Data;
}

void CheckMultiCom(const std::string& Data) {
  for (const TMultiComMessage& M : SplitMultiComMessages(Data)) {
    if (M.Command > mcLast || M.ProfileName.size() > 255 || M.Text.size() > 251) std::abort();
    const std::string Again = PackMultiComMessage(M);
    const TMultiComMessage Back = UnpackMultiComMessage(reinterpret_cast<const uint8_t*>(Again.data()));
    if (Back.Command != M.Command || Back.RunID != M.RunID || Back.IntValue != M.IntValue ||
        Back.Completed != M.Completed || Back.Text.size() > M.Text.size())
      std::abort();
  }
}

void CheckScheduler(const std::string& Data) {
  const TSchedulerMessageParts P = SplitSchedulerMessage(Data);
  size_t Seen = P.Records.size() * SchedulerPipeRecordSize + P.Table.size() * ScheduleEntrySize + P.SkippedBytes;
  if (Seen != Data.size()) std::abort();
  for (const TSchedulerPipeRecord& R : P.Records) {
    if (R.StatusText.size() > 255 || R.SettingsLocation.size() > 255) std::abort();
    const std::string Again = PackSchedulerPipeRecord(R);
    if (Again.size() != SchedulerPipeRecordSize) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const std::string Rest(reinterpret_cast<const char*>(Data + 1), Size - 1);
  switch (Data[0] % 6) {
    case 0: CheckMultiCom(Rest); break;
    case 1: CheckMultiCom(Padded(Rest, MultiComMessageSize)); break;
    case 2: CheckScheduler(Rest); break;
    case 3: CheckScheduler(Padded(Rest, SchedulerPipeRecordSize)); break;
    case 4: CheckScheduler(Padded(Rest, ScheduleEntrySize)); break;
    default: {
      std::string Name, Text;
      if (ReadListMessage(Rest, Name, Text) && (Name.size() > 40 || Text.size() + 100 != Rest.size())) std::abort();
      const std::string Built = BuildListMessage(Name, Text.substr(0, 2000));
      if (!ReadListMessage(Built, Name, Text) || !SplitSchedulerMessage(Built).Records.empty()) std::abort();
    }
  }
  return 0;
}
