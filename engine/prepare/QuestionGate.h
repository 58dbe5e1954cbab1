// The one place that decides whether a run may ask anybody a question (trust
// of a TLS certificate or SSH host, a key's pass phrase, credentials,
// overwrites, conflicts, the database, bucket and container creation, free
// space, moving, an empty side), and the log line of a question answered
// unasked. Every asker reachable from a run goes through it.
#pragma once

#include <string>
#include <utility>

#include "filesystem/SyncFileStuff_listentry.h"
#include "foundation/UnaskedQuestions.h"

class tSyncProfilePrep;
struct TPrepHost;

// False for a run in which nobody may be asked: the program started with
// /S, /U, /O or /R or for the scheduler, a run of the scheduler
// (TScheduledRunMark), or an unattended run. Without a run (a transfer of its own): true. Which thread
// may reach the window stays the asker's business: a thread that reaches
// none asks nobody either.
bool AnybodyMayBeAsked(const tSyncProfilePrep* Run);
// The program's part of it: false when the program was started with /S, /U,
// /O or /R or for the scheduler. Without a host: true.
bool ProgramMayAskAnybody(const TPrepHost* Host);

// Marks Run, for the life of the object, as a run the scheduler started:
// nobody may be asked in it, on whichever thread its askers run. Any thread
// may create one; a mutex guards the marked runs.
class TScheduledRunMark {
 public:
  TScheduledRunMark(const tSyncProfilePrep* Run, bool Scheduled);
  ~TScheduledRunMark();
  TScheduledRunMark(const TScheduledRunMark&) = delete;
  TScheduledRunMark& operator=(const TScheduledRunMark&) = delete;

 private:
  const tSyncProfilePrep* run_;
};

// Whether anybody may be asked in Run, for the life of the object, on the
// thread that runs it: the thread's mark is set to the run's own answer
// (NobodyMayBeAsked) whatever an outer run on the same thread said, and a
// run the scheduler started (Scheduled) is marked for its other threads
// too. Made by tSyncProfileRun::Run on its thread.
class TRunQuestionScope {
 public:
  TRunQuestionScope(const tSyncProfilePrep* Run, bool NobodyMayBeAsked, bool Scheduled)
      : thread_(NobodyMayBeAsked, true), scheduled_(Run, Scheduled) {}

 private:
  TThreadAsksNobody thread_;
  TScheduledRunMark scheduled_;
};

// LogUnaskedQuestion for a question of Run: asked before its run log is
// open, the line waits in the run's LinesBeforeLog and heads the log.
void LogUnaskedQuestion(tSyncProfilePrep* Run, const std::string& Question, const std::string& Answer);

// Asks through Ask() when anybody may be asked in Run; otherwise logs
// Question with AnswerText and returns Unasked, the answer of an unattended
// run, without showing anything.
template <typename T, typename AskFn>
T AskOrTakeUnattendedAnswer(tSyncProfilePrep* Run, const std::string& Question, T Unasked,
                            const std::string& AnswerText, AskFn&& Ask) {
  if (AnybodyMayBeAsked(Run)) return std::forward<AskFn>(Ask)();
  LogUnaskedQuestion(Run, Question, AnswerText);
  return Unasked;
}

// One question per file and run. A row whose action the user's answer
// decided (the same-time question, the both-sides conflict prompt, an
// overwrite question) is marked; every later per-file asker of the run
// checks the mark and lets the answer stand instead of asking again.
// The mark lives on the row, so it lasts exactly as long as the run's list.
inline bool FileQuestionAnswered(const TFileListEntry& Row) { return Row.AnsweredByUser(); }
inline void RecordFileQuestionAnswer(TFileListEntry& Row) { Row.SetAnsweredByUser(true); }
