// What the Vespertask program tests read back from a settings file: a stored
// profile as the programs read it, a run's stored report, and the text of
// every run log in a folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace schedulertest {

// Profile Name of the settings file Cfg; nullptr when it cannot be read.
inline std::unique_ptr<tProfile> StoredProfile(const std::string& Cfg, const std::string& Name) {
  TNxSQLIniFile Store(Utf8ToWide(Cfg));
  MainSettingsStore = &Store;
  ThreadSettingsStore = &Store;
  auto P = std::make_unique<tProfile>(nullptr, Utf8ToWide(Name));
  const bool Read = P->ReadFromReg(false);
  ThreadSettingsStore = nullptr;
  MainSettingsStore = nullptr;
  return Read ? std::move(P) : nullptr;
}

// Changes profile Name of the settings file Cfg with Change and stores it
// there, as another program would; false when it cannot be read.
template <class F>
inline bool ChangeStoredProfile(const std::string& Cfg, const std::string& Name, F Change) {
  TNxSQLIniFile Store(Utf8ToWide(Cfg));
  MainSettingsStore = &Store;
  ThreadSettingsStore = &Store;
  tProfile P(nullptr, Utf8ToWide(Name));
  const bool Read = P.ReadFromReg(false);
  if (Read) {
    Change(P);
    P.SaveToReg();
    Store.UpdateFile();
  }
  ThreadSettingsStore = nullptr;
  MainSettingsStore = nullptr;
  return Read;
}

// The report of the last finished run of profile Name; "" while none has
// finished. A run keeps "ABORTED: the run did not finish" there until it
// ends, so a program killed meanwhile leaves that behind.
inline std::string FinishedReport(const std::string& Cfg, const std::string& Name) {
  const std::string Report = programtest::StoredValue(Cfg, "Reports", "rep_" + Name);
  return Report == "ABORTED: the run did not finish" ? std::string() : Report;
}

// Every file below Folder, one after the other.
inline std::string AllLogs(const std::string& Folder) { return programtest::TextsOfFiles(Folder, ""); }

}  // namespace schedulertest
