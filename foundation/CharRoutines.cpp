// Character routines and the interruptible quicksort; the question goes
// through UserDecisionDirect, events through the main-thread interface.
#include "foundation/CharRoutines.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>

#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"

// Compares and converts single bytes, and sorts a pointer list with a quicksort that can be
// stopped halfway. SortListInterruptible resets the thread's two flags and runs TSorter, whose
// Step paces the event processing and the call to ShouldStop. A stop travels back as false through
// every level of Sort and stays readable in SortAborted. The flags are per thread, while the step
// counter and the replaceable question are shared by the process.
std::atomic<uint32_t> SortCompareCount{0};

namespace {

thread_local bool SortAborted = false;
thread_local bool AskingAbort = false;

constexpr uint32_t kCheckEvery = 1000;
constexpr int32_t kAbortQuestionSeconds = 30;

std::mutex gAskMutex;               // guards gAsk
std::function<bool()> gAsk;         // the test's answer, or empty

bool AskToAbort() {
  // The answer function is copied under the lock and called after it is released, so it may itself
  // call SetSortAbortQuestion without a deadlock.
  std::function<bool()> Ask;
  {
    std::lock_guard<std::mutex> Lock(gAskMutex);
    Ask = gAsk;
  }
  try {
    if (Ask) return Ask();
    return UserDecisionDirect(qAbort(), false, false, kAbortQuestionSeconds);
  } catch (const std::exception& E) {
    CheckPoint(std::string("Sort abort question: ") + E.what());
    return false;  // an error while asking means to go on
  }
}

// True when the sort must stop now.
bool ShouldStop(bool* Abort) {
  if (Abort == nullptr || !*Abort) return false;
  bool Stop = false;
  if (MainThread().IsMainThread()) {
    if (AskingAbort || SortAborted) {
      Stop = true;
    } else {
      AskingAbort = true;
      SortAborted = AskToAbort();
      AskingAbort = false;
      Stop = SortAborted;
    }
  }
  // Clearing the flag keeps the next check from asking again until someone sets it anew.
  if (!Stop) *Abort = false;
  return Stop;
}

struct TSorter {
  std::vector<void*>& Items;
  const TSortCompare& Compare;
  bool ProcessMessages;
  bool* Abort;

  // One step of I or J: counts it and, every 1000th, checks. True to stop.
  bool Step() {
    // fetch_add returns the old count, hence the + 1: an old value of 999 triggers the check.
    // Sorts on several threads share this count.
    if ((SortCompareCount.fetch_add(1, std::memory_order_relaxed) + 1) % kCheckEvery != 0) return false;
    // Events run before the flag is read, so a handler that sets *Abort is noticed in this same
    // step.
    if (ProcessMessages) MainThread().ProcessEvents();
    return ShouldStop(Abort);
  }

  // Returns false when the sort was stopped.
  bool Sort(ptrdiff_t L, ptrdiff_t R) {
    do {
      ptrdiff_t I = L, J = R;
      // The pivot is kept as a pointer, not an index, because the swaps may move it. For 3, 1, 2
      // it is 1: the first pass gives 1, 3, 2 and goes on with L = 1.
      void* Pivot = Items[static_cast<size_t>((L + R) / 2)];
      do {
        while (Compare(Items[static_cast<size_t>(I)], Pivot) < 0) {
          ++I;
          if (Step()) return false;
        }
        while (Compare(Items[static_cast<size_t>(J)], Pivot) > 0) {
          --J;
          if (Step()) return false;
        }
        // Equality counts too: when both indexes meet on one item they must still step past each
        // other, or the loop would not end.
        if (I <= J) {
          std::swap(Items[static_cast<size_t>(I)], Items[static_cast<size_t>(J)]);
          ++I;
          --J;
        }
      } while (I <= J);
      // The left part recurses and the right part reuses this loop by moving L.
      if (L < J && !Sort(L, J)) return false;
      L = I;
    } while (L < R);
    return true;
  }
};

}  // namespace

int CompareChar(char A, char B) {
  // Where char is signed, 0xE4 would be negative and sort before 'A'; the casts put it after 'z'.
  const auto X = static_cast<unsigned char>(A), Y = static_cast<unsigned char>(B);
  return X < Y ? -1 : (X > Y ? 1 : 0);
}

char UpCaseChar(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }

char LowerCaseUmlaut(char C) {
  // strchr also finds the terminating zero of the list, so a zero byte is answered before the
  // search.
  if (C == '\0') return C;
  const char* At = std::strchr(UmlautUpperLetters, C);
  return At == nullptr ? C : UmlautLowerLetters[At - UmlautUpperLetters];
}

void SortListInterruptible(std::vector<void*>* List, const TSortCompare& Compare, bool ProcessMessages,
                           bool* Abort) {
  // Reset before the early return, so that SortWasAborted is false after an absent or empty list
  // too.
  SortAborted = false;
  AskingAbort = false;
  if (List == nullptr || List->empty()) return;
  TSorter Sorter{*List, Compare, ProcessMessages, Abort};
  (void)Sorter.Sort(0, static_cast<ptrdiff_t>(List->size()) - 1);
}

bool SortWasAborted() { return SortAborted; }

void SetSortAbortQuestion(std::function<bool()> Ask) {
  std::lock_guard<std::mutex> Lock(gAskMutex);
  gAsk = std::move(Ask);
}
