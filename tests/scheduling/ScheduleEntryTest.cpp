// The 1091-byte record of a table entry: its size, field offsets, texts cut
// at a character boundary, and a round trip.
#include <gtest/gtest.h>

#include <cstring>

#include "scheduling/ScheduleEntry.h"

namespace {

// Pins the byte layout of the record and what survives a write and read. Distinct values in the
// fields make a shifted offset show up, texts longer than their space show where they are cut, and
// a last table ties the special next-run values to their texts.
TEST(ScheduleEntry, FieldsLieAtTheirOffsets) {
  TScheduleEntry E;
  E.schNextRun = 47616.5;
  E.schProfileName = "Nightly";
  E.schStatusText = "Files Copied: 3";
  E.schListNumber = 0x01020304;
  E.schUseOverrides = true;
  E.schFlags = schRunning | schStartFailed;
  E.schChangesReported = true;
  E.schProgressA = 7;
  E.schProgressB = -1;
  const TScheduleEntryRecord R = WriteScheduleEntry(E);
  EXPECT_EQ(R.size(), 1091u);
  double Next;
  std::memcpy(&Next, R.data(), 8);
  EXPECT_EQ(Next, 47616.5);
  EXPECT_EQ(R[16], 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&R[17]), 7), "Nightly");
  // A text is stored as a length byte followed by its characters: 15 is the length of "Files
  // Copied: 3".
  EXPECT_EQ(R[824], 15);
  // Lowest byte first: 0x01020304 puts 0x04 here and 0x01 at 1079.
  EXPECT_EQ(R[1076], 0x04);
  EXPECT_EQ(R[1079], 0x01);
  EXPECT_EQ(R[1080], 1);
  EXPECT_EQ(R[1081], 0x05);
  EXPECT_EQ(R[1082], 1);
  EXPECT_EQ(R[1083], 7);
  // -1 fills four bytes with 0xFF, from here to 1090, the last byte of the record.
  EXPECT_EQ(R[1087], 0xFF);
  EXPECT_EQ(R[1090], 0xFF);
}

TEST(ScheduleEntry, LongTextsAreCutAtACharacterAndReadBack) {
  TScheduleEntry E;
  // 127 + 100 + 4 bytes = 231, under the 255 at which the left path below is cut.
  E.schProfileName = std::string(127, 'a') + std::string(100, 'x') + "\xC3\xA9\xC3\xA9";  // 231 bytes: kept
  E.schLeftPath = std::string(300, 'L');
  std::string Status;
  for (int I = 0; I < 200; ++I) Status += "\xC3\xA9";  // 400 bytes of "é"
  E.schStatusText = Status;
  E.schLastContact = 47000.25;
  E.schRetryInterval = 2.0 / 1440;
  const TScheduleEntry Back = ReadScheduleEntry(WriteScheduleEntry(E));
  EXPECT_EQ(Back.schProfileName, E.schProfileName);
  EXPECT_EQ(Back.schLeftPath, std::string(255, 'L'));
  // 251 bytes would split an "é": 250 are kept.
  EXPECT_EQ(Back.schStatusText.size(), 250u);
  EXPECT_EQ(Back.schStatusText, Status.substr(0, 250));
  EXPECT_EQ(Back.schLastContact, 47000.25);
  EXPECT_EQ(Back.schRetryInterval, 2.0 / 1440);
}

TEST(ScheduleEntry, MarkersAndTheirTexts) {
  struct Case {
    TDateTime Value;
    const char* Text;
  };
  // An ordinary date such as 47616.5 has no text and must not count as a marker.
  for (const Case& C : {Case{500000.0, "Waiting For Availability"}, Case{500001.0, "Monitoring Folders"},
                        Case{500002.0, "Waiting For Log-On"}, Case{500003.0, "Waiting For Log-Off"},
                        Case{47616.5, ""}}) {
    EXPECT_EQ(MarkerText(C.Value), C.Text);
    EXPECT_EQ(IsMarker(C.Value), *C.Text != 0);
  }
}

}  // namespace
