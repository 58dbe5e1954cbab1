// Points where a test may step in while a program runs: when the environment
// names a FIFO for a point, the program tells the test it has reached it and
// waits until the test has done what it wanted (no sleeps on either side).
#pragma once

// When the environment variable CORVELLE_TEST_POINT_<Name> names a FIFO,
// writes "<Name>\n" into it (waiting for the test to read), then waits until
// the test writes a byte into the FIFO at that path + ".go" (or opens and
// closes it for writing).
// Without the variable, returns at once. Any thread; failures are ignored.
void PauseAtTestPoint(const char* Name);
