// Small helpers shared by the files of tNxFTPFolderTraverse: the thread log
// and run log lines, and text tests. Not for use outside remote/.
#pragma once

#include <initializer_list>
#include <exception>
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "remote/net/blcksock.h"

namespace ftptrav {

// A line of the thread's protocol log (nothing when it is not in use).
inline void ThreadLog(const std::string& Text) { TBlockSocket::LogText(Text); }
// The same line behind the current date and time.
inline void ThreadLogTimed(const std::string& Text) { TBlockSocket::LogLine(" " + Text); }
// A line of the run log when a profile runs here and the log is open.
inline void RunLogLine(tSyncProfileRun* Profile, const std::string& Text) {
  if (Profile && RunLogOpen()) (void)RunLog().WriteLn(Text);
}
// A run log line that needs no profile (the connection's own reports).
inline void RunLogAny(const std::string& Text) {
  if (RunLogOpen()) (void)RunLog().WriteLn(Text);
}

// A processor or system fault, not an expected failure of the server.
inline bool IsSeriousFault(const std::exception& E) { return dynamic_cast<const SoftException*>(&E) == nullptr; }

inline bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }
inline bool ContainsAny(const std::string& Text, std::initializer_list<const char*> Parts) {
  for (const char* P : Parts)
    if (Text.find(P) != std::string::npos) return true;
  return false;
}

}  // namespace ftptrav
