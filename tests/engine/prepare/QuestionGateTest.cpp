// The question gate's state driven directly: a run asks as it itself may,
// whatever another run on the same thread (a window's run waiting in its own
// loop on the main thread) said, and each run keeps its own answer.
#include <gtest/gtest.h>

#include "engine/prepare/QuestionGate.h"
#include "tests/engine/prepare/TestPrepHost.h"

namespace {

TEST(QuestionGate, AnAttendedRunAsksWhileAnotherRunOnItsThreadMayNot) {
  TPrepHost Window;
  TestPrep Failed(&Window), Attended(&Window);
  {
    // A scheduled run of one window, failed and still open (its results
    // shown in a loop of the main thread).
    const TRunQuestionScope Outer(&Failed, true, true);
    EXPECT_FALSE(AnybodyMayBeAsked(&Failed));
    {
      // Another window's attended run, started from that loop.
      const TRunQuestionScope Inner(&Attended, false, false);
      EXPECT_TRUE(AnybodyMayBeAsked(&Attended)) << "the trust question may be asked";
      EXPECT_FALSE(ThreadAsksNobody());
      EXPECT_FALSE(AnybodyMayBeAsked(&Failed)) << "the scheduled run still asks nobody";
    }
    EXPECT_TRUE(ThreadAsksNobody()) << "the outer run's mark is back";
  }
  EXPECT_FALSE(ThreadAsksNobody());
  EXPECT_TRUE(AnybodyMayBeAsked(&Attended));
}

TEST(QuestionGate, AQuietScopeInsideARunStillAddsToIt) {
  TestPrep Run(nullptr);
  const TRunQuestionScope Scope(&Run, false, false);
  {
    const TThreadAsksNobody Quiet(true);
    EXPECT_FALSE(AnybodyMayBeAsked(&Run));
    const TThreadAsksNobody NotQuieter(false);
    EXPECT_TRUE(ThreadAsksNobody()) << "a plain mark never lifts an outer one";
  }
  EXPECT_TRUE(AnybodyMayBeAsked(&Run));
}

}  // namespace
