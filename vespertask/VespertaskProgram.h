// Vespertask's main body and what it does before its status window exists:
// the presenter that keeps the unwatched program from waiting on anybody,
// the branding file, and where the main program lies.
#pragma once

#include <atomic>
#include <string>

#include "foundation/UserIO.h"

// The program's whole run; returns the process exit status. Argv as main's.
// "--help" and "--version" print on standard output and end with 0, a
// mistyped switch ends with 2, before the scheduler starts; "/STOPTIMER" as
// the first parameter tells a running Vespertask to quit and ends with 0.
// Without a display it runs on the offscreen platform; "/SHOW" then ends
// with 2.
int VespertaskBody(int Argc, char** Argv);
// The text of "--help".
std::string VespertaskHelpText();
// The switches Vespertask reads: the main program's (IsMainProgramSwitch),
// "/STARTUP" and "/NOSTART".
bool IsVespertaskSwitch(const std::string& Param);

// Messages stay unshown while set (from the start until the main program is
// first located: then somebody is looking). Set at start.
extern std::atomic<bool> MessagesSuppressed;

// Vespertask's messages and questions: a message shows through Inner only
// while MessagesSuppressed is clear (else it goes to the timer log and the
// checkpoint trace); every question gets its default answer at once and is
// never a Cancel; an input is the empty text; a choice is its default.
class TSchedulerPresenter : public IUserPresenter {
 public:
  explicit TSchedulerPresenter(IUserPresenter* Inner) : inner_(Inner) {}
  void ShowMessage(const WideString& Text, const WideString& Caption, TUserIcon Icon) override;
  TUserAnswer AskQuestion(const WideString& Question, const WideString& Caption, bool DefaultAnswer,
                          bool CancelAllowed) override;
  TUserAnswer AskTimedQuestion(const WideString& Question, bool DefaultAnswer, bool CancelAllowed,
                               int32_t TimeOutSeconds) override;
  WideString AskInput(const WideString& Prompt, int32_t MaxLength, bool Masked) override;
  int32_t AskChoice(const WideString& Message, const std::vector<WideString>& Items, bool AllowCancel,
                    int32_t Default) override;
  // Messages that were not shown (the last one's text), for the logs.
  int32_t SuppressedCount() const { return suppressed_; }

 private:
  IUserPresenter* inner_;
  int32_t suppressed_ = 0;
};

// The branding file the main program loads: "Halvory.brd" beside this
// program. Loaded into BrandingForm when present: up to 10 tries 250 ms
// apart; after the tenth failure its message goes through UserMessage once
// and the program runs unbranded. Returns the tries made (0: no file).
int LoadSchedulerBrandingFile();
int LoadSchedulerBrandingFileAt(const std::string& Path);

// The main program: "CorvelleSynchronizer" beside this program's
// executable. The path is returned whether or not it is there; a missing
// program is told once through UserMessage ("Missing Bundle: " + path).
// Clears MessagesSuppressed: from now on messages show. MainEXEName of the
// settings never chooses the program to start.
std::string LocateMainProgramBundle();
