// AnybodyMayBeAsked over the run's own flags and the program's start
// switches, and the log line of an unasked question.
#include "engine/run/QuestionGate.h"

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxGlobal.h"

// Decides whether a run may put a question to somebody, and logs a question answered without
// asking. The run's own flags are tested first, then its host's, then the start switches, and the
// first that forbids asking settles it.
bool AnybodyMayBeAsked(const tSyncProfileRun* Run) {
  if (Run == nullptr) return true;
  if (Run->Unattended) return false;
  if (Run->ScheduledRun) return false;
  const TPrepHost* Host = Run->Host;
  if (Host == nullptr) return true;
  if (Host->Silent || Host->RunForScheduler || Host->HostUnattended) return false;
  for (const WideString& Word : Host->CommandLine) {
    // The whole word must match, in either case: "/s" forbids questions, "/RUN=x" does not.
    const std::string W = UpperCaseStr(WideToUtf8(Word));
    if (W == "/U" || W == "/O" || W == "/R" || W == "/S") return false;
  }
  return true;
}

void LogUnaskedQuestion(const std::string& Question, const std::string& Answer) {
  const std::string Line = "Not asked (nobody may be asked in this run): " + Question + " - answered: " + Answer;
  if (ThreadLogContext.ProtocolLogInUse) (void)ThreadLogContext.ProtocolLog.WriteLn(Line);
  if (RunLogOpen() && RunLog().IsOpen()) (void)RunLog().WriteLn(Line);
}
