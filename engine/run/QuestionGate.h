// The one place that decides whether a run may ask anybody a question (trust
// of a TLS certificate or SSH host, a key's pass phrase, credentials,
// overwrites, conflicts), and the log line of a question answered unasked.
#pragma once

#include <string>

class tSyncProfileRun;

// False for a run in which nobody may be asked: the program started with
// /S, /U, /O or /R or for the scheduler, a run of the scheduler, or an
// unattended run. Without a run (a transfer of its own): true. Which thread
// may reach the window stays the asker's business: a thread that reaches
// none asks nobody either.
bool AnybodyMayBeAsked(const tSyncProfileRun* Run);

// Writes "Not asked (nobody may be asked in this run): <Question> -
// answered: <Answer>" to the thread's protocol log and the run log. The
// texts hold no secret.
void LogUnaskedQuestion(const std::string& Question, const std::string& Answer);
