// A private home for the fuzz targets that need settings: HOME, the XDG
// folders and TMPDIR point into a fresh folder, and a settings file there is
// the process's and the calling thread's store. Made once per process.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"

namespace fuzz {

// The private folder (with a trailing "/"); the first call sets it all up.
inline const std::string& PrivateHome() {
  static const std::string Home = [] {
    const char* Tmp = std::getenv("TMPDIR");
    std::string Template = std::string(Tmp && *Tmp ? Tmp : "/tmp") + "/corvelle-fuzz-XXXXXX";
    const char* Made = ::mkdtemp(Template.data());
    if (!Made) std::abort();
    static const std::string Root = Made;
    const std::string Folder = Root + "/";
    for (const char* Name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR",
                             "TEMP"})
      ::setenv(Name, Made, 1);
    static std::unique_ptr<TNxSQLIniFile> Store =
        std::make_unique<TNxSQLIniFile>(Utf8ToWide(Folder + "settings.cfg"));
    MainSettingsStore = Store.get();
    // The folder goes when the process ends, its store closed first.
    std::atexit([] {
      MainSettingsStore = nullptr;
      ThreadSettingsStore = nullptr;
      Store.reset();
      std::error_code Ignored;
      std::filesystem::remove_all(Root, Ignored);
    });
    return Folder;
  }();
  ThreadSettingsStore = MainSettingsStore;
  return Home;
}

}  // namespace fuzz
