// TSyncMainSession: the log-off or shutdown question after runs and the
// request to the system's login manager that carries it out.
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/Decision.h"
#include "gui/main/LogindSession.h"
#include "gui/main/TarvMainFormCommon.h"

void TSyncMainSession::WriteLastShutdownHandled() {
  const TDateTime Now = NowLocal();
  const std::string Text = FloatToStrDot(Now, 0, 8);
  WriteSettingsText("LastShutdownHandled", Text, RegistrySection);
  CheckPoint("Writing Now: " + FormatDateTime("c", Now) + " -> " + Text);
}

bool TSyncMainSession::RequestPowerOff(std::string& Reason) { return SessionControl().PowerOff(Reason); }

bool TSyncMainSession::RequestLogOff(std::string& Reason) { return SessionControl().TerminateSession(Reason); }

void TSyncMainSession::AskLogOffOrShutdown() {
  // One question at a time: a second request while it shows is dropped.
  if (ShutdownQuestionActive) return;
  ShutdownQuestionActive = true;
  // The question is shown even while questions answer themselves.
  const bool SavedAutoAnswer = AutoAnswerQuestions.exchange(false);
  struct Restore {
    TSyncMainSession& Window;
    bool AutoAnswer;
    ~Restore() {
      AutoAnswerQuestions = AutoAnswer;
      Window.ShutdownQuestionActive = false;
    }
  } Guard{*this, SavedAutoAnswer};
  BringProgramToFront();
  CheckPoint("QSHUT:" + std::to_string(ShutdownWaitSecs));
  const bool LogOff = LogOffChoice;
  const bool Yes = GetDec(LogOff ? u"This computer is about to log off the user!\r\n\r\nTo log off now, click Yes.\r\n"
                                   u"To cancel logging off, click No.\r\n\r\nProceed with log-off?"
                                 : u"This computer is about to shut down and turn off!!\r\n\r\nTo shut down now, "
                                   u"click Yes.\r\nTo cancel shutting down, click No.\r\n\r\nProceed with shutdown?",
                          true, false, ShutdownWaitSecs);
  if (!Yes) return;
  ShutdownConfirmed();
  WriteLastShutdownHandled();
  FlushSettingsFile(false, false);
  std::string Reason;
  // The program ends either way; a refusal says why the session goes on.
  if (LogOff) {
    if (!RequestLogOff(Reason)) UserMessage("The user could not be logged off: " + Reason);
  } else if (!RequestPowerOff(Reason)) {
    UserMessage("The computer could not be shut down: " + Reason);
  }
  CloseProgram();
}
