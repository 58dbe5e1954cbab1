// AnybodyMayBeAsked over the run's own flags and the program's start
// switches.
#include "engine/prepare/QuestionGate.h"

#include "engine/prepare/SyncProfilePrepClass.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxGlobal.h"

bool AnybodyMayBeAsked(const tSyncProfilePrep* Run) {
  if (Run == nullptr) return true;
  if (Run->Unattended) return false;
  if (ThreadAsksNobody()) return false;
  return ProgramMayAskAnybody(Run->Host);
}

bool ProgramMayAskAnybody(const TPrepHost* Host) {
  if (Host == nullptr) return true;
  if (Host->Silent || Host->RunForScheduler || Host->HostUnattended) return false;
  for (const WideString& Word : Host->CommandLine) {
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
  LogUnaskedQuestion(Question, Answer);
}
