#include "gui/main/LogindSession.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <unistd.h>

namespace {

const QString Service = QStringLiteral("org.freedesktop.login1");

// Sends Call on the system bus; false with the reason on any error.
bool CallLogind(QDBusMessage Call, QDBusMessage& Answer, std::string& Reason) {
  QDBusConnection Bus = QDBusConnection::systemBus();
  if (!Bus.isConnected()) {
    Reason = Bus.lastError().message().toStdString();
    if (Reason.empty()) Reason = "the system bus is not reachable";
    return false;
  }
  Answer = Bus.call(Call, QDBus::Block, 30000);
  if (Answer.type() == QDBusMessage::ErrorMessage) {
    Reason = Answer.errorMessage().toStdString();
    if (Reason.empty()) Reason = Answer.errorName().toStdString();
    return false;
  }
  return true;
}

}  // namespace

bool TLogindSession::PowerOff(std::string& Reason) {
  QDBusMessage Call = QDBusMessage::createMethodCall(Service, QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PowerOff"));
  Call << true;  // interactive: the login manager may ask for authorisation
  QDBusMessage Answer;
  return CallLogind(Call, Answer, Reason);
}

bool TLogindSession::TerminateSession(std::string& Reason) {
  QDBusMessage Find = QDBusMessage::createMethodCall(Service, QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("GetSessionByPID"));
  Find << static_cast<uint>(getpid());
  QDBusMessage Answer;
  if (!CallLogind(Find, Answer, Reason)) return false;
  const QList<QVariant> Args = Answer.arguments();
  const QString Path = Args.isEmpty() ? QString() : Args.first().value<QDBusObjectPath>().path();
  if (Path.isEmpty()) {
    Reason = "this process belongs to no session";
    return false;
  }
  QDBusMessage End = QDBusMessage::createMethodCall(Service, Path, QStringLiteral("org.freedesktop.login1.Session"),
                                                    QStringLiteral("Terminate"));
  return CallLogind(End, Answer, Reason);
}

ISessionControl& SessionControl() {
  static TLogindSession Logind;
  ISessionControl* Installed = InstalledSessionControl();
  return Installed != nullptr ? *Installed : Logind;
}
