// A private home for the fuzz targets that need settings: HOME, the XDG
// folders and TMPDIR point into a fresh folder, and a settings file there is
// the process's and the calling thread's store. Made once per process.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"

namespace fuzz {

// The private folder (with a trailing "/"); the first call sets it all up.
inline const std::string& PrivateHome() {
  static const std::string Home = [] {
    std::string Template = "/tmp/corvelle-fuzz-XXXXXX";
    const char* Made = ::mkdtemp(Template.data());
    if (!Made) std::abort();
    const std::string Folder = std::string(Made) + "/";
    for (const char* Name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR",
                             "TEMP"})
      ::setenv(Name, Made, 1);
    static std::unique_ptr<TNxSQLIniFile> Store =
        std::make_unique<TNxSQLIniFile>(Utf8ToWide(Folder + "settings.cfg"));
    MainSettingsStore = Store.get();
    return Folder;
  }();
  ThreadSettingsStore = MainSettingsStore;
  return Home;
}

}  // namespace fuzz
