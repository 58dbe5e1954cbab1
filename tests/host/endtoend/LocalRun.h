// One whole local profile run in this process as a headless program makes
// it: an INI settings file, a plain main loop with its message pump, a
// recording presenter, a host window base with one log per run, and a
// tProfile set up in code, run unattended through Run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxIniFiles.h"
#include "host/TarvProfile.h"
#include "platform/MainThread.h"
#include "tests/foundation/RecordingPresenter.h"

namespace localrun {

// MirrorIntoTrash: an Exact Mirror whose deleted and overwritten files go to
// the trash (XDG_DATA_HOME's, as the environment says).
enum class Mode { OneWay, ExactMirror, TwoWay, MirrorIntoTrash };

const char* ModeName(Mode M);
bool ParseMode(const std::string& Text, Mode& M);
// Exact Mirror, also into the trash.
inline bool IsMirror(Mode M) { return M == Mode::ExactMirror || M == Mode::MirrorIntoTrash; }

struct Outcome {
  bool Returned = false;      // Run's result
  int32_t RunStatus = 0;
  std::string Result;         // LastRunResult
  std::string StoredResult;   // "Reports"/"rep_<name>" in the settings file
  std::string LogName;        // the newest log file of the run
  std::string LogText;
};

// Everything below Root: left/, right/, db/ (the file-list databases),
// logs/ and settings.ini. Lives on one thread, which becomes the main thread
// for its lifetime; one session per process at a time.
class Session {
 public:
  explicit Session(const std::string& Root);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::string Left() const { return root_ + "/left"; }
  std::string Right() const { return root_ + "/right"; }
  std::string Databases() const { return root_ + "/db"; }
  std::string Logs() const { return root_ + "/logs"; }
  const std::string& Root() const { return root_; }

  // The profile of Mode over left/ and right/, named after the mode; with
  // Copiers > 0 it copies on that many copier threads (else on the run's
  // own thread).
  std::unique_ptr<tProfile> MakeProfile(Mode M, int Copiers = 0);
  // Runs it unattended; the log is the newest file in logs/ afterwards
  // (kept under $CORVELLE_E2E_KEEP_LOGS as "<n> <name>" when that is set).
  Outcome Run(Mode M, int Copiers = 0);

  RecordingPresenter Presenter;
  tSyncMainFormBase Window;
  std::unique_ptr<TNxMemIniFile> Store;

 private:
  std::string root_;
  PlainMainLoop loop_;
};

// The database files (".syncsq3db") in Folder, full paths.
std::vector<std::string> DatabaseFiles(const std::string& Folder);
// Every entry's stored path with the Flags of its five volume records, read
// straight from the file; empty when it cannot be read.
std::map<std::string, std::vector<int32_t>> StoredFlags(const std::string& DatabaseFile);
// "ok" when PRAGMA integrity_check passes, else its answer or the error.
std::string IntegrityCheck(const std::string& DatabaseFile);

}  // namespace localrun
