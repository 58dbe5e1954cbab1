// Tests of the position search routines and the per-thread found position.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/NxAnsiStringUtils_search.h"

// Checks substring and character searches that return a 1-based position, or 0 when nothing is
// found. Each search also leaves its result in FoundPos, which the caller can read until the next
// search on the same thread overwrites it. An empty search text is found at 1 from either
// direction.
TEST(Search, Positions) {
  struct Case {
    std::string Sub, S;
    int32_t Pos, RPos;
  };
  for (const Case& C : std::vector<Case>{{"", "", 1, 1},
                                         {"", "abc", 1, 1},
                                         {"abc", "ab", 0, 0},
                                         {"ab", "abxab", 1, 4},
                                         {"ab", "xyz", 0, 0},
                                         {"aa", "aaa", 1, 2},
                                         {"A", "abc", 0, 0},
                                         {"c", "abc", 3, 3}}) {
    SCOPED_TRACE(C.Sub + " in " + C.S);
    EXPECT_EQ(PosStr(C.Sub, C.S), C.Pos);
    EXPECT_EQ(FoundPos, C.Pos);
    EXPECT_EQ(RPosStr(C.Sub, C.S), C.RPos);
    EXPECT_EQ(FoundPos, C.RPos);
    const WideString WSub(C.Sub.begin(), C.Sub.end()), WS(C.S.begin(), C.S.end());
    EXPECT_EQ(PosStrW(WSub, WS), C.Pos);
    EXPECT_EQ(RPosStrW(WSub, WS), C.RPos);
    EXPECT_EQ(FoundPos, C.RPos);
  }
  EXPECT_EQ(PosStrW(u"\u00E4", u"a\u00E4"), 2);
  EXPECT_EQ(PosStrW(u"\u00C4", u"a\u00E4"), 0);
}

TEST(Search, PosCharAndFoundPosIdiom) {
  // Leaves 3 in FoundPos, so the failed search below has to reset it to 0.
  PosStr("c", "abc");
  EXPECT_EQ(PosChar('x', ""), 0);
  EXPECT_EQ(FoundPos, 0);
  std::string S = "1 2 3";
  while (PosChar(' ', S) > 0) S[FoundPos - 1] = '0';
  EXPECT_EQ(S, "10203");
}

TEST(Search, FoundPosIsPerThread) {
  EXPECT_EQ(PosStr("c", "abc"), 3);
  // Neither variable can keep -1 unless the thread failed to store a position.
  int32_t Other = -1, OtherAtStart = -1;
  std::thread T([&] {
    OtherAtStart = FoundPos;
    PosStr("b", "abc");
    Other = FoundPos;
  });
  T.join();
  EXPECT_EQ(OtherAtStart, 0);
  EXPECT_EQ(Other, 2);
  EXPECT_EQ(FoundPos, 3);
}
