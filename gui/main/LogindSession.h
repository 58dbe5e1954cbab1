// The session control of both programs: logind on the system bus
// (org.freedesktop.login1: Manager.PowerOff, and Session.Terminate of the
// session that holds this process).
#pragma once

#include "platform/SessionControl.h"

class TLogindSession : public ISessionControl {
 public:
  bool PowerOff(std::string& Reason) override;
  bool TerminateSession(std::string& Reason) override;
};

// The installed session control, or logind when none is installed.
ISessionControl& SessionControl();
