// TSyncMainSession: choosing, opening and checking the settings store from
// the location selector "Preferences" of the registry emulation or "/INI=".
#include <unistd.h>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "filesystem/NxFileCopy.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/NxForm.h"
#include "gui/main/TarvMainFormCommon.h"

namespace {

constexpr const char* kSelectorKey = "Preferences";

std::string ReadSelector() { return ReadSettingsString(kSelectorKey, RegistrySection, true, true); }
void WriteSelector(const std::string& Value) {
  WriteSettingsString(kSelectorKey, Value, RegistrySection, true, false, 0, true);
}

bool Exists(const std::string& Path) { return ::access(Path.c_str(), F_OK) == 0; }

}  // namespace

std::string ChooseNewUserSettingsFile(bool AcceptWritable) {
  const std::string Ini = WideToUtf8(UserPrefsIniPath(SettingsBaseName()));
  const std::string Base = Ini.substr(0, Ini.size() - 4);
  const size_t Slash = Base.rfind('/');
  if (Slash != std::string::npos) (void)ForceFolderExists(Utf8ToWide(Base.substr(0, Slash)));
  std::string Candidate;
  for (int N = 0; N <= 100; ++N) {
    Candidate = Base + (N == 0 ? std::string() : std::to_string(N)) + ".cfg";
    if (!Exists(Candidate) || (AcceptWritable && ::access(Candidate.c_str(), R_OK | W_OK) == 0)) break;
  }
  // After a hundred refusals the last one is taken; no file is changed.
  WriteSelector(Candidate);
  return Candidate;
}

std::string TSyncMainSession::LocationIndexToSelector(int32_t Index) {
  switch (Index) {
    case 1: return "2";
    case 2: return "4";
    default: return "A";
  }
}

int32_t TSyncMainSession::SelectorToLocationIndex(const std::string& Text) {
  if (Text == "2") return 1;
  if (Text == "4") return 2;
  return 0;
}

std::string TSyncMainSession::ReadLocationSelector() { return ReadSelector(); }
void TSyncMainSession::WriteLocationSelector(const std::string& Value) { WriteSelector(Value); }

std::string TSyncMainSession::StoreFileName() const {
  return store_ ? WideToUtf8(store_->FileName()) : std::string();
}

void TSyncMainSession::OpenINIFile(bool NoCheck) {
  if (IsSchedulerProgram()) {
    OpenSchedulerINIFile();
    return;
  }
  CheckPoint("OpenINIFile");
  if (ThreadSettingsStore == store_.get()) ThreadSettingsStore = nullptr;
  if (MainSettingsStore.load() == store_.get()) MainSettingsStore = nullptr;
  store_.reset();
  if (!ProtectEditing) ConfigReadOnly = false;

  std::string Selector;
  if (!IniFileParam.empty()) {
    Selector = "C";
    UsingIniFile = true;
    LocationChoice = 2;
  } else {
    Selector = ReadSelector();
    CheckPoint("RegOpt=" + Selector);
    if (Selector.empty()) {
      const std::string Program = CommandLineProgram();
      // A first start: the user's own file, root included. The all-users
      // file is used only when chosen; it would make one user's profiles and
      // folders those of every other user.
      Selector = Exists(Program + ".ini") || Exists(Program + ".cfg") ? "1" : "2";
      WriteSelector(Selector);
    }
    if (Selector.size() == 1) {
      UsingIniFile = Selector[0] >= '1';
      LocationChoice = UsingIniFile ? SelectorToLocationIndex(Selector) : 0;
    } else {
      UsingIniFile = true;
      LocationChoice = 2;
    }
  }
  CheckPoint(std::string("UsingIni:") + (UsingIniFile ? "Y" : "N") + ", RegOpt:" + Selector);
  if (UsingIniFile) {
    const std::string Name = SettingsBaseName();
    if (Selector.size() >= 2) {
      store_ = std::make_unique<TNxSQLIniFile>(Utf8ToWide(Selector));
    } else if (Selector == "C") {
      store_ = std::make_unique<TNxSQLIniFile>(IniFileParam);
    } else if (Selector == "A") {
      try {
        store_ = std::make_unique<TNxSQLIniFile>(SystemPrefsIniPath(Name));
      } catch (const std::exception& E) {
        CheckPoint(std::string("Exception: ") + E.what());
        store_ = std::make_unique<TNxSQLIniFile>(UserPrefsIniPath(Name));
        WriteSelector("2");
        LocationChoice = 1;
      }
    } else if (Selector == "2") {
      store_ = std::make_unique<TNxSQLIniFile>(UserPrefsIniPath(Name));
    } else {
      store_ = std::make_unique<TNxSQLIniFile>(SystemPrefsIniPath(Name));
    }
    if (!store_ && Selector != "A") store_ = std::make_unique<TNxSQLIniFile>(SystemPrefsIniPath(Name));
    CheckPoint("TGUseIni/1=" + StoreFileName());
    MainSettingsStore = store_.get();
    ThreadSettingsStore = store_.get();
    if (!NoCheck) CheckIfNeedToSwichINI(false, false);
  }
  CheckPoint(store_ ? "End of OpenINI, TGUseIniRead=" + StoreFileName() : "End of OpenINI, TGUseIniRead=nil");
}

void TSyncMainSession::CheckIfNeedToSwichINI(bool Reserved, bool Retry) {
  if (!store_) return;
  CheckPoint("CheckIfNeedToSwichINI");
  const std::string FileName = StoreFileName();
  bool Writable = false;
  bool HasProfiles = false;
  try {
    std::unique_ptr<TNxCustomINIFile> Second(
        CreateIniWithRetry(FileName, nullptr, !AutoSwitchConfig, false, TNxIniClass::SQLIniFile));
    if (Second) {
      Writable = true;
      TStringList Keys;
      Second->ReadSection("Profiles", Keys);
      for (int32_t I = 0; I < Keys.Count(); ++I)
        if (Keys.Strings(I).rfind("opt_", 0) == 0) HasProfiles = true;
    }
  } catch (const std::exception& E) {
    CheckPoint(std::string("CheckIfNeedToSwichINI: ") + E.what());
    Writable = false;
  }
  if (Writable) {
    CheckConfigWritable();
    Writable = !ConfigReadOnly;
  }
  if (Writable || !IniFileParam.empty() || ProtectEditing) return;

  bool Switch = Retry || AutoSwitchConfig;
  if (!Switch)
    Switch = UserDecision(Utf8ToWide("You don't seem to have access rights to the default configuration file,\r\n" +
                                     FileName +
                                     "\r\n\r\nWould you like to switch to a user-specific configuration file?"),
                          true, false, true, -1);
  if (Switch) {
    CheckPoint("CheckIfNeedToSwitchIni->TGUseIniWrite:=nil");
    const bool Keep =
        HasProfiles && !Retry &&
        UserDecision(u"Retain current profiles and carry them over to the new configuration file?", true, false,
                     true, -1);
    if (ReadSelector() != "2")
      WriteSelector("2");
    else
      ChooseNewUserSettingsFile(!Keep);
    if (Keep) {
      std::unique_ptr<TNxCustomINIFile> Old = std::move(store_);
      MainSettingsStore = nullptr;
      ThreadSettingsStore = nullptr;
      OpenINIFile(true);
      if (store_ && Old) CopyConfigFile(Old->FileName(), store_->FileName());
      Old.reset();
      CloseAppNow = true;
      UserMessage("To complete the process, the software must now be restarted.", true);
      SkipSettingsSaveOnClose = true;
    } else {
      MainSettingsStore = nullptr;
      ThreadSettingsStore = nullptr;
      store_.reset();
      OpenINIFile(false);
      CheckConfigWritable();
      CheckIfNeedToSwichINI(Reserved, true);
    }
  } else if (AutoSwitchConfig) {
    CloseAppNow = true;
    MainSettingsStore = nullptr;
    ThreadSettingsStore = nullptr;
    store_.reset();
  }
}

void TSyncMainSession::CheckConfigWritable() {
  if (ConfigReadOnly && ProtectEditing) return;
  ConfigReadOnly = false;
  // A shell word (ADD, CHANGE, ...) writes only what it stores, and its own
  // write says when the file cannot take it: one it refuses leaves the file
  // as it was, to the byte.
  if (ShellActionPending) {
    SettingsWritable = true;
    SettingsFileNotWritable = false;
    return;
  }
  try {
    SettingsWritable = true;
    WriteSettingsString("LastStartup", FloatToStrLocal(NowLocal(), 0, 5), "Main", true, true, 3);
    FlushSettingsFile(false, true);
  } catch (const std::exception& E) {
    CheckPoint(std::string("CheckConfigWritable: ") + E.what());
    ConfigReadOnly = true;
    SettingsWritable = false;
  }
  SettingsFileNotWritable = ConfigReadOnly.load();
  // Window positions live in the same store: a read-only one keeps them.
  DontSaveFormPositions = ConfigReadOnly.load();
}

void TSyncMainSession::CopyConfigFile(WideString OldFile, WideString NewFile) {
  auto Extension = [](const WideString& F) {
    const size_t Dot = F.rfind(u'.');
    const size_t Slash = F.rfind(u'/');
    return Dot == WideString::npos || (Slash != WideString::npos && Dot < Slash) ? WideString() : F.substr(Dot);
  };
  if (Extension(OldFile) != Extension(NewFile)) {
    UserMessage("Could not copy profiles - please use import function");
    return;
  }
  if (ThreadSettingsStore == store_.get()) ThreadSettingsStore = nullptr;
  if (MainSettingsStore.load() == store_.get()) MainSettingsStore = nullptr;
  store_.reset();
  (void)NxFileCopy(OldFile, NewFile, false, false, false, nullptr, false, nullptr, 0, nullptr, nullptr, {},
                   nullptr, false, nullptr, 8);
}

void TSyncMainSession::CheckConfigWritableAtStart() {
  if (IsSchedulerProgram())
    ConfigReadOnly = false;
  else
    CheckConfigWritable();
}

void TSyncMainSession::CopyProfilesToConfigFile(const WideString& OldFile, const WideString& NewFile) {
  if (!IsSchedulerProgram()) CopyConfigFile(OldFile, NewFile);
}

void TSyncMainSession::OpenSchedulerINIFile() {
  CheckPoint("OpenINIFile");
  if (ThreadSettingsStore == store_.get()) ThreadSettingsStore = nullptr;
  if (MainSettingsStore.load() == store_.get()) MainSettingsStore = nullptr;
  store_.reset();
  ConfigReadOnly = false;

  bool PerUser = false;
  std::string Selector;
  if (!IniFileParam.empty()) {
    // The named file; the recorded selector is neither read nor changed.
    Selector = "C";
    UsingIniFile = true;
  } else {
    Selector = ReadSelector();
    CheckPoint("RegOpt=" + Selector);
    if (Selector.empty()) {
      // A first start: the per-user file. The all-users file of the other
      // build would be writable by every user of the machine, so that one
      // user could change what another user's scheduler runs.
      const std::string Program = CommandLineProgram();
      Selector = Exists(Program + ".ini") || Exists(Program + ".cfg") ? "1" : "2";
      WriteSettingsText(kSelectorKey, Selector, RegistrySection, true, false, 0, true);
    }
    if (Selector.size() == 1) {
      UsingIniFile = static_cast<unsigned char>(Selector[0]) >= '1';
      PerUser = Selector == "2";
    } else {
      UsingIniFile = true;
    }
  }
  CheckPoint(std::string("UsingIni:") + (UsingIniFile ? "Y" : "N") + ", RegOpt:" + Selector);
  if (UsingIniFile) {
    const std::string Name = SettingsBaseName();
    if (Selector.size() >= 2) {
      store_ = std::make_unique<TNxSQLIniFile>(Utf8ToWide(Selector));
    } else if (Selector == "C") {
      store_ = std::make_unique<TNxSQLIniFile>(IniFileParam);
    } else if (Selector == "A") {
      CheckPoint("A/" + Name);
      try {
        store_ = std::make_unique<TNxSQLIniFile>(SystemPrefsIniPath(Name));
      } catch (const std::exception& E) {
        CheckPoint(std::string("Exception: ") + E.what());
        store_ = std::make_unique<TNxSQLIniFile>(UserPrefsIniPath(Name));
        WriteSelector("2");
        WriteSelector("2");
      }
    } else if (PerUser) {
      store_ = std::make_unique<TNxSQLIniFile>(UserPrefsIniPath(Name));
    } else {
      store_ = std::make_unique<TNxSQLIniFile>(SystemPrefsIniPath(Name));
    }
    CheckPoint("NxUseIni/1=" + StoreFileName());
    MainSettingsStore = store_.get();
    ThreadSettingsStore = store_.get();
    CheckConfigWritableAtStart();
  }
  CheckPoint(store_ ? "End of OpenINI, NxUseIniRead=" + StoreFileName() : "End of OpenINI, NxUseIniRead=nil");
}
