// Waiting in tests for something that gives no event to wait on.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// Asks Done every few milliseconds until it answers true or Timeout has
// passed; answers Done's last answer (asked once more at the end). For
// waits with nothing to block on (a server that starts listening, a file
// another process writes): it returns as soon as Done holds, so it is no
// pause. Where a pipe, a line on a child's output or a file-system event
// can be waited on, wait on that instead.
bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout);

// Reads from Fd (a pipe from a child, say) up to the first line end and
// answers the line without it; waits on the descriptor, at most Timeout in
// all. "" when the writer closed or Timeout passed first.
std::string ReadLineWithin(int Fd, std::chrono::milliseconds Timeout);

}  // namespace testsupport
