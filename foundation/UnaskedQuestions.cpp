// The log line of an unasked question and the thread mark of
// foundation/UnaskedQuestions.h.
#include "foundation/UnaskedQuestions.h"

#include "foundation/NxGlobal.h"

namespace {
thread_local bool AsksNobody = false;
}  // namespace

std::string OneLineText(const std::string& Text) {
  std::string Line;
  for (const char C : Text) {
    if (C != '\r' && C != '\n')
      Line.push_back(C);
    else if (!Line.empty() && Line.back() != ' ')
      Line.push_back(' ');
  }
  return Line;
}

std::string UnaskedQuestionLine(const std::string& Question, const std::string& Answer) {
  return "Not asked (nobody may be asked in this run): " + OneLineText(Question) + " - answered: " + Answer;
}

void LogUnaskedQuestion(const std::string& Question, const std::string& Answer) {
  const std::string Line = UnaskedQuestionLine(Question, Answer);
  if (ThreadLogContext.ProtocolLogInUse) (void)ThreadLogContext.ProtocolLog.WriteLn(Line);
  if (RunLogOpen() && RunLog().IsOpen()) (void)RunLog().WriteLn(Line);
}

TThreadAsksNobody::TThreadAsksNobody(bool On, bool ForRun) : saved_(AsksNobody) { AsksNobody = ForRun ? On : saved_ || On; }
TThreadAsksNobody::~TThreadAsksNobody() { AsksNobody = saved_; }
bool ThreadAsksNobody() { return AsksNobody; }
