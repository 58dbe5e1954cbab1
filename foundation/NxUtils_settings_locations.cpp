// Settings file locations and opening a store for them, directly or with
// retries; the registry-emulation key test.
#include <chrono>
#include <memory>
#include <thread>

#include "foundation/NxIniFiles.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_settings_internal.h"
#include "foundation/NxUtils_userfolders.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "platform/PosixFs.h"

namespace {

constexpr int OpenTries = 51;
constexpr auto OpenRetryPause = std::chrono::milliseconds(100);

TNxCustomINIFile* CreateStore(TNxIniClass IniClass, const WideString& FileName) {
  switch (IniClass) {
    case TNxIniClass::IniFile:
      return new TNxIniFile(FileName);
    case TNxIniClass::MemIniFile:
      return new TNxMemIniFile(FileName);
    case TNxIniClass::SQLIniFile:
      return new TNxSQLIniFile(FileName);
  }
  return nullptr;
}

}  // namespace

WideString UserPrefsIniPath(const std::string& Name) { return Utf8ToWide(UserSettingsFilePath(Name + ".ini")); }

WideString SystemPrefsIniPath(const std::string& Name) { return Utf8ToWide(SystemSettingsFilePath(Name + ".ini")); }

TNxCustomINIFile* CreateUserPrefsIni(const std::string& Name, TNxIniClass IniClass) {
  return CreateStore(IniClass, UserPrefsIniPath(Name));
}

TNxCustomINIFile* CreateSystemPrefsIni(const std::string& Name, TNxIniClass IniClass) {
  return CreateStore(IniClass, SystemPrefsIniPath(Name));
}

TNxCustomINIFile* CreateSystemPrefsIniEx(const std::string* Names, size_t Count, bool,
                                         TNxIniClass IniClass) {
  return CreateSystemPrefsIni(Count > 0 ? Names[0] : std::string(), IniClass);
}

TNxCustomINIFile* CreateIniWithRetry(const std::string& FileName, TNxCustomINIFile* OldStore,
                                     bool AskRetry, bool FreeOldOnSuccess, TNxIniClass IniClass) {
  for (;;) {
    TNxCustomINIFile* Store = nullptr;
    if (ForceFolderExists(Utf8ToWide(SettingsFolderOf(FileName)))) {
      for (int Try = 0; Try < OpenTries && !Store; ++Try) {
        try {
          Store = CreateStore(IniClass, Utf8ToWide(FileName));
        } catch (const std::exception&) {
          std::this_thread::sleep_for(OpenRetryPause);
        }
      }
    }
    if (Store) {
      if (FreeOldOnSuccess) delete OldStore;
      return Store;
    }
    if (!AskRetry) return OldStore;
    const WideString Question = txtCouldNotOpenINIFile() + u"\r\n" + Utf8ToWide(FileName) + u".\r\n" +
                                Utf8ToWide(LastErrorText(false, GetLastError())) + u"\r\n\r\n" +
                                qRetry() + u"?";
    if (!UserDecisionDirect(Question, true, false, 0)) return OldStore;
  }
}

bool RegistryKeyExists(uint32_t RootKey, const std::string&) {
  if (RootKey != HKEY_CURRENT_USER_ROOT) return false;
  PosixStat St;
  if (StatPath(WideToUtf8(UserPrefsIniPath(SettingsBaseName())), true, St) != 0) return false;
  return UserIniSectionExists(RegistrySection);
}
