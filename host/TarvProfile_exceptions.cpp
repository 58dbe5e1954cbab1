// The host's reporting routines: exceptions a run caught (framed in the run
// log, with the full report for serious faults, and in a box), messages
// written and shown, and the message pump of the windows.
#include "host/TarvProfile.h"

#include <mutex>
#include <typeinfo>

#include "filesystem/UiServices.h"
#include "foundation/Basics.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "platform/ThrowSite.h"

namespace {

std::mutex PumpMutex;
std::function<void()> AppPump;  // guarded by PumpMutex

const std::string Stars(72, '*');

}  // namespace

void SetAppMessagePump(std::function<void()> Pump) {
  const bool Installed = static_cast<bool>(Pump);
  {
    std::lock_guard<std::mutex> Lock(PumpMutex);
    AppPump = std::move(Pump);
  }
  SetMessagePump(Installed ? std::function<void()>(AppProcessMessages) : std::function<void()>());
}

void AppProcessMessages() {
  if (!IsMainThread()) return;
  std::function<void()> Pump;
  {
    std::lock_guard<std::mutex> Lock(PumpMutex);
    Pump = AppPump;
  }
  if (!Pump) return;
  const int64_t Saved = GetLastError();
  Pump();
  SetLastError(Saved);
}

bool IsSeriousException(const std::exception& E) {
  if (dynamic_cast<const ESeriousError*>(&E) != nullptr || dynamic_cast<const ERangeError*>(&E) != nullptr)
    return true;
  if (IsExpectedFailure(E)) return false;
  return dynamic_cast<const SyncProfilePrepClass::SoftException*>(&E) == nullptr;
}

std::string ExceptionAddressText(const std::exception& E) {
  return DWordToHex(static_cast<uint32_t>(ThrowSiteOffset(E)));
}

void HandleRunException(const std::exception& E, bool ShowBox, bool WriteLog, bool TreatAsSerious,
                        tSyncProfileBase* Profile, TTextLog* Log) {
  try {
    const bool Serious = TreatAsSerious || IsSeriousException(E);
    const std::string Class = ExceptionClassName(E);
    const std::string Message = RemoveUrlCredentials(E.what());
    const std::string Address = ExceptionAddressText(E);
    // An expected failure (a database, a side, a server) is told in words;
    // only a fault of the program carries its class and address, for its
    // report.
    const std::string Detail = Serious ? " (" + Class + "): " + Message + " @ " + Address : ": " + Message;
    if (WriteLog && Log != nullptr) {
      (void)Log->Write("\r\n" + Stars + "\r\n" + WideToUtf8(txtError()) + Detail + "\r\n" + Stars + "\r\n");
      (void)Log->WriteLn();
      if (Serious) {
        std::string Where;
        if (Profile != nullptr) Profile->GetCheckPointsText(Where);
        (void)Log->WriteLn(BuildExceptionReport(E, Where));
      }
    }
    if (ShowBox)
      ShowMessageBoxW(u"Error\r\n\r\n" + Utf8ToWide(Message) +
                          (Serious ? u"\r\n\r\n" + Utf8ToWide(Class) + u" at " + Utf8ToWide(Address) : WideString()),
                      u"Error", TUserIcon::Warning);
  } catch (...) {
    // Reporting never adds a failure of its own.
  }
}

void LogAndShowMessage(const WideString& Message, bool ShowBox, bool WriteLog, TTextLog* Log) {
  try {
    if (WriteLog && Log != nullptr) (void)Log->WriteLn(WideToUtf8(Message));
    if (ShowBox && !Message.empty()) ShowMessageBoxW(Message, Message, TUserIcon::Warning);
  } catch (...) {
  }
}
