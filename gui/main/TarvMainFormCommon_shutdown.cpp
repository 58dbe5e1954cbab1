// TFSyncMainCommon: the shutdown question after runs and the power-off
// request to the system's login manager (logind's PowerOff over the system
// bus).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/Decision.h"
#include "gui/main/TarvMainFormCommon.h"

void TFSyncMainCommon::WriteLastShutdownHandled() {
  const TDateTime Now = NowLocal();
  const std::string Text = FloatToStrDot(Now, 0, 8);
  WriteSettingsText("LastShutdownHandled", Text, RegistrySection);
  CheckPoint("Writing Now: " + FormatDateTime("c", Now) + " -> " + Text);
}

bool TFSyncMainCommon::RequestPowerOff(std::string& Reason) {
  QDBusConnection Bus = QDBusConnection::systemBus();
  if (!Bus.isConnected()) {
    Reason = Bus.lastError().message().toStdString();
    if (Reason.empty()) Reason = "the system bus is not reachable";
    return false;
  }
  QDBusMessage Call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                     QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
  Call << true;  // interactive: the login manager may ask for authorisation
  const QDBusMessage Answer = Bus.call(Call, QDBus::Block, 30000);
  if (Answer.type() == QDBusMessage::ErrorMessage) {
    Reason = Answer.errorMessage().toStdString();
    if (Reason.empty()) Reason = Answer.errorName().toStdString();
    return false;
  }
  return true;
}

void TFSyncMainCommon::AskLogOffOrShutdown() {
  // One question at a time: a second request while it shows is dropped.
  if (ShutdownQuestionActive) return;
  ShutdownQuestionActive = true;
  // The question is shown even while questions answer themselves.
  const bool SavedAutoAnswer = AutoAnswerQuestions.exchange(false);
  struct Restore {
    TFSyncMainCommon& Window;
    bool AutoAnswer;
    ~Restore() {
      AutoAnswerQuestions = AutoAnswer;
      Window.ShutdownQuestionActive = false;
    }
  } Guard{*this, SavedAutoAnswer};
  BringProgramToFront(false);
  CheckPoint("QSHUT:" + std::to_string(ShutdownWaitSecs));
  const bool Yes = GetDec(
      u"This computer is about to shut down and turn off!!\r\n\r\nTo shut down now, click Yes.\r\n"
      u"To cancel shutting down, click No.\r\n\r\nProceed with shutdown?",
      true, false, ShutdownWaitSecs);
  if (!Yes) return;
  CloseAppNow = true;
  WriteLastShutdownHandled();
  FlushSettingsFile(false, false);
  std::string Reason;
  // The program ends either way; a refusal says why the computer stays on.
  if (!RequestPowerOff(Reason)) UserMessage("The computer could not be shut down: " + Reason);
  close();
}
