// Shared by the MacintoshFile sources only: the path form handed to the
// system and the three log destinations of the file object.
#pragma once

#include <string>

#include "platform/WideString.h"

namespace macfile {

// The UTF-8 form of Path that goes to the system.
std::string SysPath(const WideString& Path);

// A line for the calling thread's run log, written only while it is open.
void RunLogLine(const std::string& Line);
// A run-log line written only while LogSecurityDetails is on.
void SecurityLogLine(const std::string& Line);
// A line for the calling thread's own thread log, when one is in use.
void ThreadLogLine(const std::string& Line);

}  // namespace macfile
