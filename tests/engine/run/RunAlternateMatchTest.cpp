// AlternateSizeAndTimeMatch: a stored volume state of a database entry against
// a file's size and time, with the profile's time tolerances.
#include <gtest/gtest.h>

#include "tests/engine/prepare/TestPrepHost.h"

namespace {

TEST(AlternateSizeAndTimeMatch, SlotsSizesAndTolerances) {
  TestPrep Run{nullptr};
  Run.IgnoreSmallTimeDifferences = true;
  Run.MaxSecondsDiff = 2;
  Run.IgnoreExactHourDifferences = false;
  tDatabaseRec Rec;
  const int64_t T = 132000000000000000;
  const int64_t Second = 10000000;
  Rec.Vol(3).FileSize = 10;
  Rec.Vol(3).FileTime = T;
  struct Case {
    int32_t Slot;
    int64_t Size, Time;
    bool Want;
  };
  for (const Case& C : std::vector<Case>{{3, 10, T, true},
                                         {3, 10, T + Second, true},        // within two seconds
                                         {3, 10, T + 10 * Second, false},  // beyond them
                                         {3, 11, T, false},                // another size
                                         {0, 10, T, false},
                                         {6, 10, T, false}}) {
    SCOPED_TRACE(std::to_string(C.Slot) + "/" + std::to_string(C.Size) + "/" + std::to_string(C.Time - T));
    EXPECT_EQ(Run.AlternateSizeAndTimeMatch(Rec, C.Time, C.Slot, C.Size), C.Want);
  }
  // Without tolerance, seconds count unless the slot says its time has none.
  Run.IgnoreSmallTimeDifferences = false;
  EXPECT_FALSE(Run.AlternateSizeAndTimeMatch(Rec, T + 30 * Second, 3, 10));
  Rec.Vol(3).Flags |= 0x8000;
  EXPECT_TRUE(Run.AlternateSizeAndTimeMatch(Rec, T + Second, 3, 10));
}

}  // namespace
