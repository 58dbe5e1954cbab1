// The console unit of the windowed programs: its error text output goes to
// /dev/null so that nothing written there reaches a terminal. Standard error
// itself (descriptor 2) is left alone, so sanitizer and Qt messages stay
// visible. Main thread, at start-up.
#pragma once

#include <cstdio>
#include <string>

// Writes the checkpoint "OpenStdErr"; the first call then opens the unit's
// error output on /dev/null (throwing EInOutError when that fails) and writes
// "OpenStdErrX". Later calls write only "OpenStdErr".
void OpenStdErr();
// The unit's error output; nullptr before OpenStdErr.
std::FILE* CrtErrorOutput();
// The unit's start: OpenStdErr, then the checkpoint "Crt.init done".
void CrtStartUp();
// Passes Text to the checkpoint trace.
void CrtTrace(const std::string& Text);
