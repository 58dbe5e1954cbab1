// Short-text routines, the character routines and the interruptible sort
// with its abort question.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CharRoutines.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/ShortStrings.h"
#include "platform/MainThread.h"
#include "tests/foundation/SavedEnvironment.h"

namespace {

// The matching is case sensitive and covers the whole argument, so a switch counts only when one
// parameter equals it byte for byte.
TEST(ShortText, CommandLineSwitchIsExact) {
  SavedEnvironment Saved{};
  // Each parameter misses "/SHOW" in one way: other case, one letter too many, or text in front. A
  // search by prefix, by substring or without case would find one of them.
  SetCommandLineArgs({"/opt/Vespertask", "/show", "/SHOWX", "x/SHOW"});
  EXPECT_FALSE(HasCommandLineSwitch("/SHOW"));
  EXPECT_TRUE(HasCommandLineSwitch("/SHOWX"));
  EXPECT_FALSE(HasCommandLineSwitch("/opt/Vespertask"));  // the program is no parameter
  SetCommandLineArgs({"/opt/Vespertask", "/SHOW"});
  EXPECT_TRUE(HasCommandLineSwitch("/SHOW"));
}

TEST(ShortText, TimeAndUpperCase) {
  EXPECT_EQ(TimeStrOf(7, 3, 4), "07:03:04");
  EXPECT_EQ(TimeStrOf(23, 59, 0), "23:59:00");
  // The clock cannot be compared with a fixed text, so only the form is checked: eight characters
  // with colons at 2 and 5.
  const std::string Now = CurrentTimeStr();
  ASSERT_EQ(Now.size(), 8u);
  EXPECT_EQ(Now[2], ':');
  EXPECT_EQ(Now[5], ':');
  EXPECT_EQ(ShortUpperCase("abz\xE4\xC4-1"), "ABZ\xE4\xC4-1");  // ASCII letters only
}

// The search ignores case, and only the case of the first letter found is carried over: "ABC"
// replaced by "xyz" gives "Xyz", not "XYZ". Where the match starts with a digit, as in "1a", the
// replacement stays as given.
TEST(ShortText, ReplaceMatchCase) {
  struct Case {
    std::string Text, Search, Replacement;
    bool FirstOnly;
    std::string Want;
    bool Replaced;
  };
  for (const Case& C : std::vector<Case>{
           {"dd.YYYY", "yyyy", "1978", false, "dd.1978", true},  // digits have no case
           {"Abc abc ABC", "abc", "xyz", false, "Xyz xyz Xyz", true},
           {"Abc abc", "abc", "xyz", true, "Xyz abc", true},
           {"a-b a-b", "a", "ba", false, "ba-b a-b", true},  // holds the search text: once
           {"none", "x", "y", false, "none", false},
           {"1abc", "1a", "zz", false, "zzbc", true}}) {
    SCOPED_TRACE(C.Text + " / " + C.Search);
    std::string T = C.Text;
    // The text is edited in place. The result tells whether anything was replaced, so "none" must
    // come back unchanged together with false.
    EXPECT_EQ(ReplaceShortMatchCase(T, C.Search, C.Replacement, C.FirstOnly), C.Replaced);
    EXPECT_EQ(T, C.Want);
  }
}

TEST(CharRoutines, CaseAndComparison) {
  struct Case {
    char In, Lower, Upper;
  };
  for (const Case& C : std::vector<Case>{{'A', 'a', 'A'},
                                         {'a', 'a', 'A'},
                                         {'\xC4', '\xE4', '\xC4'},
                                         {'\xDC', '\xFC', '\xDC'},
                                         {'\xD6', '\xF6', '\xD6'},
                                         {'\xDF', '\xDF', '\xDF'},  // sharp s: no upper form here
                                         {'\xE4', '\xE4', '\xE4'},  // umlauts stay in UpCaseChar
                                         {'1', '1', '1'}}) {
    // The cast makes a failure print the byte as 196 for 0xC4; a signed char would print -60.
    EXPECT_EQ(LowerCaseUmlaut(C.In), C.Lower) << int(static_cast<unsigned char>(C.In));
    EXPECT_EQ(UpCaseChar(C.In), C.Upper) << int(static_cast<unsigned char>(C.In));
  }
  EXPECT_EQ(CompareChar('a', 'b'), -1);
  EXPECT_EQ(CompareChar('b', 'b'), 0);
  EXPECT_EQ(CompareChar('\xE4', 'a'), 1);  // unsigned: 0xE4 is above 'a'
}

// The items are the numbers 1 to Count dressed as pointers and are never dereferenced. Starting at
// 1 keeps null out of the list, and the fixed seed repeats the same order on each run.
std::vector<void*> Shuffled(size_t Count) {
  std::vector<void*> Items(Count);
  for (size_t I = 0; I < Count; ++I) Items[I] = reinterpret_cast<void*>(static_cast<uintptr_t>(I + 1));
  std::mt19937 Random(7);
  std::shuffle(Items.begin(), Items.end(), Random);
  return Items;
}
// Compares instead of subtracting, since the difference of two unsigned pointer values wraps
// around and need not fit an int.
int ByValue(void* A, void* B) {
  const auto X = reinterpret_cast<uintptr_t>(A), Y = reinterpret_cast<uintptr_t>(B);
  return X < Y ? -1 : (X > Y ? 1 : 0);
}
bool Sorted(const std::vector<void*>& Items) {
  return std::is_sorted(Items.begin(), Items.end(), [](void* A, void* B) { return ByValue(A, B) < 0; });
}

class InterruptibleSort : public ::testing::Test {
 protected:
  void SetUp() override { (void)MainThread().IsMainThread(); }  // this thread is the main thread
  // The questions installed by the tests capture local variables by reference, so none may stay
  // installed after its test has ended.
  void TearDown() override { SetSortAbortQuestion(nullptr); }
};

TEST_F(InterruptibleSort, SortsAndAsksNothingWithoutAFlag) {
  int Asked = 0;
  // The question counts itself and answers yes, so an unwanted call would show in the counter and
  // could also leave the list unsorted.
  SetSortAbortQuestion([&] { return ++Asked, true; });
  std::vector<void*> Items = Shuffled(20000);
  SortListInterruptible(&Items, ByValue, true, nullptr);
  EXPECT_TRUE(Sorted(Items));
  std::vector<void*> Empty;
  bool Flag = true;
  SortListInterruptible(&Empty, ByValue, false, &Flag);
  SortListInterruptible(nullptr, ByValue, false, &Flag);
  EXPECT_TRUE(Flag);  // nothing to sort: not even the flag is looked at
  EXPECT_EQ(Asked, 0);
}

TEST_F(InterruptibleSort, YesStopsWithTheFlagSetNoGoesOn) {
  for (const bool Yes : {true, false}) {
    SCOPED_TRACE(Yes ? "Yes" : "No");
    int Asked = 0;
    SetSortAbortQuestion([&] { return ++Asked, Yes; });
    std::vector<void*> Items = Shuffled(20000);
    // Starts as true, so after a No the false seen below must have been written by the sort
    // itself.
    bool Flag = true;
    SortListInterruptible(&Items, ByValue, false, &Flag);
    // One question per sort: after a No the sort runs to its end without asking again.
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(Flag, Yes);
    EXPECT_EQ(Sorted(Items), !Yes);
    EXPECT_EQ(SortWasAborted(), Yes);
    // An aborted sort may leave any order, but it must still hold the same items. Sorting a copy
    // makes that easy to check: slot 0 must hold 1, slot 1 must hold 2, and so on.
    std::vector<void*> Back = Items;
    std::sort(Back.begin(), Back.end(), [](void* A, void* B) { return ByValue(A, B) < 0; });
    // No item lost or doubled.
    for (size_t I = 0; I < Back.size(); ++I) ASSERT_EQ(reinterpret_cast<uintptr_t>(Back[I]), I + 1);
  }
}

TEST_F(InterruptibleSort, AWorkerThreadNeverAsksAndFinishes) {
  int Asked = 0;
  SetSortAbortQuestion([&] { return ++Asked, true; });
  std::vector<void*> Items = Shuffled(20000);
  bool Flag = true;
  std::thread Worker([&] { SortListInterruptible(&Items, ByValue, false, &Flag); });
  // The join must come before the checks, because the worker writes the list and the flag through
  // references.
  Worker.join();
  EXPECT_EQ(Asked, 0);
  // The flag went in as true, so the worker's sort reset it although no question was asked.
  EXPECT_FALSE(Flag);
  EXPECT_TRUE(Sorted(Items));
}

}  // namespace
