// Character routines for 8-bit text (unsigned comparison, ASCII upper case,
// the Latin-1 umlaut lower case) and the interruptible quicksort of pointer
// lists, which asks on the main thread whether to stop a long sort.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// The two letter lists of LowerCaseUmlaut: A-Z and a-z, then the Latin-1
// bytes of O, U and A with diaeresis (0xD6 0xDC 0xC4 / 0xF6 0xFC 0xE4).
inline constexpr char UmlautUpperLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\xD6\xDC\xC4";
inline constexpr char UmlautLowerLetters[] = "abcdefghijklmnopqrstuvwxyz\xF6\xFC\xE4";

// -1, 0 or 1 as the byte values of A and B compare, unsigned.
int CompareChar(char A, char B);
// a-z become A-Z; every other byte unchanged.
char UpCaseChar(char C);
// A letter of UmlautUpperLetters becomes the one at its place in
// UmlautLowerLetters; every other byte unchanged.
char LowerCaseUmlaut(char C);

// Comparisons made by every interruptible sort of the process (relaxed: it
// only paces the checks).
extern std::atomic<uint32_t> SortCompareCount;

// The compare function of SortListInterruptible: negative, zero or positive.
using TSortCompare = std::function<int(void* A, void* B)>;
// Sorts List in place (quicksort, the middle item as pivot). Every 1000th
// comparison of the process: with ProcessMessages the main thread's pending
// events run; when Abort is given and set, a sort on the main thread asks
// once (qAbort, 30 s, default No) whether to stop: Yes leaves the list
// partly sorted and *Abort set, anything else clears *Abort and the sort
// goes on. On another thread the flag is cleared and the sort goes on. An
// absent or empty list returns at once and asks nothing.
void SortListInterruptible(std::vector<void*>* List, const TSortCompare& Compare, bool ProcessMessages,
                           bool* Abort);
// Whether the calling thread's last SortListInterruptible was stopped.
bool SortWasAborted();
// Replaces the question of a main-thread sort (a test answers it); nullptr
// restores the question box. Returns true to stop.
void SetSortAbortQuestion(std::function<bool()> Ask);
