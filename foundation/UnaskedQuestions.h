// Questions that nobody may answer: the log line of a question answered
// unasked, and the mark of a thread on which nobody may be asked.
#pragma once

#include <string>

// Writes "Not asked (nobody may be asked in this run): <Question> -
// answered: <Answer>" (on one line) to the thread's protocol log and run
// log. The texts hold no secret.
void LogUnaskedQuestion(const std::string& Question, const std::string& Answer);
// That line.
std::string UnaskedQuestionLine(const std::string& Question, const std::string& Answer);

// Marks the calling thread, for the life of the object, as one on which
// nobody may be asked (the thread of a run started with /S, by the scheduler,
// unattended): every question and input of foundation/UserIO.h asked on it
// takes its default at once and is logged by LogUnaskedQuestion, and a
// message box is written to the run log instead of being shown. Nothing on
// such a thread waits for a user. The run's askers decide their own
// unattended answers first; this holds for any asker below them too.
//
// A mark adds to the marks around it (On false leaves the thread as it
// was), except a run's own mark (ForRun): that one states the run's answer
// alone, so a run started on a thread that still carries another run's
// mark (the main thread, while another window's run waits in its own loop)
// asks as it itself may; the outer mark is back once the inner run ends.
class TThreadAsksNobody {
 public:
  explicit TThreadAsksNobody(bool On, bool ForRun = false);
  ~TThreadAsksNobody();
  TThreadAsksNobody(const TThreadAsksNobody&) = delete;
  TThreadAsksNobody& operator=(const TThreadAsksNobody&) = delete;

 private:
  bool saved_;
};
bool ThreadAsksNobody();

// Text on one line: each run of line breaks becomes one space.
std::string OneLineText(const std::string& Text);
