// AnybodyMayBeAsked over the run's own flags and the program's start
// switches.
#include "engine/prepare/QuestionGate.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxGlobal.h"

namespace {
// Decides whether a run may question the user: the run's own flag, the calling thread's mark, the
// list of scheduled runs and the start switches are checked in turn, and one refusal is enough.
// The list is shared, so a mark made on one thread holds on the run's others.
std::mutex gScheduledLock;  // guards gScheduled
std::vector<const tSyncProfilePrep*> gScheduled;

bool IsScheduledRun(const tSyncProfilePrep* Run) {
  std::lock_guard<std::mutex> Lock(gScheduledLock);
  return std::find(gScheduled.begin(), gScheduled.end(), Run) != gScheduled.end();
}
}  // namespace

TScheduledRunMark::TScheduledRunMark(const tSyncProfilePrep* Run, bool Scheduled) : run_(Scheduled ? Run : nullptr) {
  if (run_ == nullptr) return;
  std::lock_guard<std::mutex> Lock(gScheduledLock);
  gScheduled.push_back(run_);
}

TScheduledRunMark::~TScheduledRunMark() {
  if (run_ == nullptr) return;
  std::lock_guard<std::mutex> Lock(gScheduledLock);
  // Erases one entry only: a run marked twice is listed twice and stays scheduled until both marks
  // are gone.
  if (const auto At = std::find(gScheduled.begin(), gScheduled.end(), run_); At != gScheduled.end()) gScheduled.erase(At);
}

bool AnybodyMayBeAsked(const tSyncProfilePrep* Run) {
  // Returns before the thread's mark is read, so that mark has no effect without a run.
  if (Run == nullptr) return true;
  if (Run->Unattended) return false;
  if (ThreadAsksNobody() || IsScheduledRun(Run)) return false;
  return ProgramMayAskAnybody(Run->Host);
}

bool ProgramMayAskAnybody(const TPrepHost* Host) {
  if (Host == nullptr) return true;
  if (Host->Silent || Host->RunForScheduler || Host->HostUnattended) return false;
  for (const WideString& Word : Host->CommandLine) {
    // Upper-casing lets "/s" match "/S"; the whole word must match, so "/SX" does not.
    const std::string W = UpperCaseStr(WideToUtf8(Word));
    if (W == "/U" || W == "/O" || W == "/R" || W == "/S") return false;
  }
  return true;
}

void LogUnaskedQuestion(tSyncProfilePrep* Run, const std::string& Question, const std::string& Answer) {
  if (Run != nullptr && !(RunLogOpen() && RunLog().IsOpen())) {
    if (ThreadLogContext.ProtocolLogInUse)
      (void)ThreadLogContext.ProtocolLog.WriteLn(UnaskedQuestionLine(Question, Answer));
    Run->LinesBeforeLog.push_back(UnaskedQuestionLine(Question, Answer));
    return;
  }
  // Calls the two-argument overload, so this is no recursion.
  LogUnaskedQuestion(Question, Answer);
}
