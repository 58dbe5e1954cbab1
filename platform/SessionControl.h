// Ending the user's session or powering the computer off, as the system's
// login manager does it. The programs install their implementation at
// start; tests install one that only counts. Each call returns false with
// the reason when the request is refused or cannot be sent.
#pragma once

#include <string>

class ISessionControl {
 public:
  virtual ~ISessionControl() = default;
  // Turns the computer off.
  virtual bool PowerOff(std::string& Reason) = 0;
  // Logs the user off: ends the session this process belongs to.
  virtual bool TerminateSession(std::string& Reason) = 0;
};

// The implementation in use (nullptr until one is installed); Install
// returns the one it replaces.
ISessionControl* InstalledSessionControl();
ISessionControl* InstallSessionControl(ISessionControl* Control);
