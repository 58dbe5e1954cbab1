// Tests of the channel records: sizes and offsets, the cuts of long texts,
// and the framing of messages into records, tables and list messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scheduling/SyncPipeRecords.h"

namespace {

// Gives the record tests one message whose set fields are all distinct. The four bytes of RunID
// differ, so a wrong byte order shows, and only Completed and Manual are raised, so a flag written
// to a neighbour's place shows too.
TMultiComMessage Sample(uint8_t Command, const std::string& Name) {
  TMultiComMessage M;
  M.Command = Command;
  M.ProfileName = Name;
  M.Text = "Copying";
  M.RunID = 0x01020304;
  M.StartedAt = 46000.5;
  M.Completed = true;
  M.Manual = true;
  M.IntValue = 20;
  M.LaunchMode = 2;
  return M;
}

// Pins the 541-byte layout byte by byte, because the two ends of the pipe are separate processes
// that share nothing but these offsets. Packing and unpacking alone could agree with each other on
// a wrong layout.
TEST(MultiComRecord, FieldsStandAtTheirOffsets) {
  const std::string R = PackMultiComMessage(Sample(mcStartProfile, "Docs"));
  ASSERT_EQ(R.size(), 541u);
  EXPECT_EQ(R[0], 3);
  // A text is stored as a length byte followed by its characters. The length stands in a literal
  // of its own because a hex escape takes in every hex digit after it, and the D of Docs is one.
  EXPECT_EQ(R.substr(1, 5), std::string("\x04") + "Docs");
  EXPECT_EQ(R.substr(257, 8), std::string("\x07") + "Copying");
  EXPECT_EQ(static_cast<uint8_t>(R[509]), 0x04);  // little-endian
  EXPECT_EQ(static_cast<uint8_t>(R[512]), 0x01);
  double Started;
  std::memcpy(&Started, R.data() + 513, 8);
  // 46000.5 has an exact binary form, so the double can be compared for equality.
  EXPECT_EQ(Started, 46000.5);
  EXPECT_EQ(R[529], 1);
  EXPECT_EQ(R[530], 0);
  EXPECT_EQ(R[531], 0);
  EXPECT_EQ(R[532], 1);
  EXPECT_EQ(R[533], 20);
  EXPECT_EQ(R[537], 2);
  const TMultiComMessage Back = UnpackMultiComMessage(reinterpret_cast<const uint8_t*>(R.data()));
  EXPECT_EQ(Back.ProfileName, "Docs");
  EXPECT_EQ(Back.RunID, 0x01020304);
  EXPECT_TRUE(Back.Completed && Back.Manual && !Back.ShowCancel);
  EXPECT_EQ(Back.LaunchMode, 2);
}

TEST(MultiComRecord, LongTextsAreCutToTheirFields) {
  TMultiComMessage M;
  M.Command = mcProgress;
  M.ProfileName = std::string(300, 'n');
  M.Text = std::string(260, 't');
  // The packed string is a temporary that lives until the end of the full expression, long enough
  // for the unpacking to read through its pointer.
  TMultiComMessage Back = UnpackMultiComMessage(reinterpret_cast<const uint8_t*>(PackMultiComMessage(M).data()));
  EXPECT_EQ(Back.ProfileName, std::string(255, 'n'));
  EXPECT_EQ(Back.Text, std::string(251, 't'));
  // A cut never splits a character: 254 ASCII bytes and a 2-byte letter.
  M.ProfileName = std::string(254, 'a') + "\xC3\xA9";
  Back = UnpackMultiComMessage(reinterpret_cast<const uint8_t*>(PackMultiComMessage(M).data()));
  // The first byte of the letter would still fit as byte 255, but half a character would be left,
  // so the cut falls back to 254.
  EXPECT_EQ(Back.ProfileName, std::string(254, 'a'));
  // A hostile length byte reads no further than its field.
  std::string R = PackMultiComMessage(M);
  R[257] = static_cast<char>(255);
  Back = UnpackMultiComMessage(reinterpret_cast<const uint8_t*>(R.data()));
  // The 260 letters filled the text field, so 251 come back although the length byte claims 255.
  EXPECT_EQ(Back.Text.size(), 251u);
}

TEST(MultiComRecord, AMessageIsWholeRecordsOrNothing) {
  const std::string One = PackMultiComMessage(Sample(mcProgress, "A"));
  std::string Unknown = PackMultiComMessage(Sample(mcProgress, "B"));
  Unknown[0] = 13;
  struct Case {
    std::string Name;
    std::string Data;
    size_t Records;
  };
  // The size is judged before the commands: 1083 bytes leave one over after two records of 541,
  // and then neither record is taken. An unknown command in a message of the right size costs only
  // its own record.
  for (const Case& C : std::vector<Case>{{"two records (1082)", One + One, 2},
                                         {"1083 bytes", One + One + "x", 0},
                                         {"540 bytes", One.substr(0, 540), 0},
                                         {"empty", "", 0},
                                         {"command beyond 12 left out", One + Unknown, 1},
                                         {"command 12 is a record", [&] {
                                            std::string R = One;
                                            R[0] = 12;
                                            return R;
                                          }(), 1}}) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(SplitMultiComMessages(C.Data).size(), C.Records);
  }
  EXPECT_EQ(MultiComCommandName(5), "mcProgress");
  EXPECT_EQ(MultiComCommandName(13), "mc?");
}

TEST(SchedulerPipeRecord, FieldsStandAtTheirOffsetsAndThePasswordTravelsOnlyWhereItBelongs) {
  TSchedulerPipeRecord S;
  S.Command = msgUpdateProfileListWithINI;
  S.SettingsLocation = "/home/u/.config/x.cfg";
  S.CancelProfileName = "Docs";
  S.RemotePassword = "secret";
  S.Status = 13;
  S.CurrentRow = 7;
  S.SenderId = 0xAABBCCDD;
  const std::string R = PackSchedulerPipeRecord(S);
  ASSERT_EQ(R.size(), 3201u);
  EXPECT_EQ(R[0], 10);
  // The path has 21 characters (0x15), so 22 bytes are compared with the length byte. The field
  // starts at 2945 and may run to the record's end at 3201.
  EXPECT_EQ(R.substr(2945, 22), std::string("\x15") + S.SettingsLocation);
  EXPECT_EQ(R.substr(2680, 5), std::string("\x04") + "Docs");
  EXPECT_EQ(R[1095], 13);
  EXPECT_EQ(R[1612], 7);
  // The lowest byte of SenderId comes first. Without the cast, 0xDD would compare as a negative
  // number where char is signed.
  EXPECT_EQ(static_cast<uint8_t>(R[2936]), 0xDD);
  EXPECT_EQ(R.find("secret"), std::string::npos);
  // Not even a length byte may remain in this range when the command is not one that carries the
  // password.
  EXPECT_EQ(R.substr(538, 256), std::string(256, '\0'));
  S.Command = msgGetProfileList;
  const TSchedulerPipeRecord Back =
      UnpackSchedulerPipeRecord(reinterpret_cast<const uint8_t*>(PackSchedulerPipeRecord(S).data()));
  EXPECT_EQ(Back.RemotePassword, "secret");
  EXPECT_EQ(Back.SettingsLocation, S.SettingsLocation);
  EXPECT_EQ(Back.SenderId, 0xAABBCCDDu);
}

// The total size alone decides how a message is read: a multiple of 3201 gives records, a multiple
// of 1091 gives table entries, and anything else is counted as skipped in full.
TEST(SchedulerPipeRecord, AMessageSplitsIntoRecordsTablesOrNothing) {
  TSchedulerPipeRecord A, B;
  A.Status = 4;
  B.Status = 6;
  const std::string Two = PackSchedulerPipeRecord(A) + PackSchedulerPipeRecord(B);
  TScheduleEntry E;
  E.schProfileName = "Docs";
  const TScheduleEntryRecord ER = WriteScheduleEntry(E);
  const std::string Entry(reinterpret_cast<const char*>(ER.data()), ER.size());

  TSchedulerMessageParts P = SplitSchedulerMessage(Two);  // 6402 bytes
  ASSERT_EQ(P.Records.size(), 2u);
  EXPECT_EQ(P.Records[0].Status, 4);
  EXPECT_EQ(P.Records[1].Status, 6);
  // 3201 + 1091 = 4292 is a multiple of neither size, so even the whole record at the front is not
  // taken.
  P = SplitSchedulerMessage(PackSchedulerPipeRecord(A) + Entry);  // 4292: neither
  EXPECT_TRUE(P.Records.empty());
  EXPECT_FALSE(P.HasTable);
  EXPECT_EQ(P.SkippedBytes, 4292u);
  P = SplitSchedulerMessage(Entry + Entry);
  ASSERT_EQ(P.Table.size(), 2u);
  EXPECT_EQ(P.Table[1].schProfileName, "Docs");
  P = SplitSchedulerMessage(Entry, false);  // the foreground scheduler is shown
  EXPECT_TRUE(P.Table.empty());
}

TEST(ListMessage, NeverLooksLikeRecordsAndCarriesItsLength) {
  // 3101 bytes of text make 3201 with the header: one blank is added.
  const std::string M = BuildListMessage("CorvelleFileSynchronizer.TheList", std::string(3101, 'x'));
  ASSERT_EQ(M.size(), 3202u);
  EXPECT_EQ(M.back(), ' ');
  EXPECT_EQ(M.substr(40, 3), "b. ");  // 3202 = 66 + 14 * 224: digits 66, 14, 0, each plus 32
  EXPECT_EQ(M.substr(0, 33), std::string("CorvelleFileSynchronizer.TheList") + '\0');
  std::string Name, Text;
  ASSERT_TRUE(ReadListMessage(M, Name, Text));
  EXPECT_EQ(Name, "CorvelleFileSynchronizer.TheList");
  EXPECT_EQ(Text.size(), 3102u);
  // 3202 is a multiple of neither 3201 nor 1091, which is what the added blank is for.
  EXPECT_EQ(SplitSchedulerMessage(M).SkippedBytes, 3202u);
  // 991 bytes of text make 1091: a blank again.
  EXPECT_EQ(BuildListMessage("L", std::string(991, 'x')).size(), 1092u);
  EXPECT_EQ(BuildListMessage("P", "data", "tag").substr(49, 4), std::string("tag") + '\0');
  std::string Bad = M;
  // The message now has 3201 bytes while its header still says 3202, so it is refused as cut
  // short.
  Bad.pop_back();
  EXPECT_FALSE(ReadListMessage(Bad, Name, Text));
  EXPECT_FALSE(ReadListMessage("short", Name, Text));
}

}  // namespace
