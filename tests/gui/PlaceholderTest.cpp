/*
 * Holds one empty test, which passes whenever it is run.
 */
#include <gtest/gtest.h>
TEST(Gui, Placeholder) {}
