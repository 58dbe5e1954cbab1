// The stored profiles of the settings store: their names (keys "opt_" of
// section "Profiles") and EnumProfiles, which hands each one to a callback.
#include <algorithm>
#include <utility>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "host/TarvProfile.h"

namespace {

// The keys "opt_" of section "Profiles" with their profile names.
std::vector<std::pair<std::string, WideString>> ProfileKeys(TNxCustomINIFile& Store) {
  TStringList Keys;
  Store.ReadSection("Profiles", Keys);
  std::vector<std::pair<std::string, WideString>> Out;
  for (int32_t I = 0; I < Keys.Count(); ++I) {
    const std::string& Key = Keys.Strings(I);
    if (Key.rfind("opt_", 0) != 0) continue;
    // Characters 5 to 204 of the decoded key.
    Out.emplace_back(Key, DecodeIniKey(Key).substr(4, 200));
  }
  return Out;
}

}  // namespace

std::vector<WideString> StoredProfileNames(TNxCustomINIFile& Store) {
  std::vector<WideString> Names;
  for (auto& [Key, Name] : ProfileKeys(Store)) Names.push_back(std::move(Name));
  return Names;
}

void EnumProfiles(tSyncMainFormBase* Window, void* Params, bool StopOnStoreError,
                  const TEnumProfilesCallback& Callback) {
  CheckPoint("EnumProfiles");
  TNxCustomINIFile* Store = ThreadSettingsStore != nullptr ? ThreadSettingsStore : MainSettingsStore.load();
  if (Store == nullptr) {
    UserMessage("Error - no config file assigned.");
    return;
  }
  std::vector<std::pair<std::string, WideString>> Names;
  // Changes other processes made are seen: a store held in memory reads
  // its file again first (a failing reload passes on to the caller).
  if (auto* Mem = dynamic_cast<TNxMemIniFile*>(Store)) Mem->LoadValues();
  try {
    Names = ProfileKeys(*Store);
    // In text order with letter case ignored.
    std::stable_sort(Names.begin(), Names.end(), [](const auto& A, const auto& B) {
      return UpperCaseAscii(A.first) < UpperCaseAscii(B.first);
    });
  } catch (const std::exception& E) {
    CheckPoint(std::string("EnumProfiles: ") + E.what());
    UserMessage("Error - no access to config file " + WideToUtf8(Store->FileName()) + " - please retry.");
    if (StopOnStoreError && Window != nullptr) Window->CloseAppNow = true;
    return;
  }
  CheckPoint("Profiles found: " + std::to_string(Names.size()));
  for (const auto& [Key, Name] : Names) {
    const std::string Option = ReadSettingsText(Key, "Profiles", false);
    if (Callback)
      Callback(Name, Option, Params);
    else if (Window != nullptr)
      Window->LoadOptions(Name, Option, Params);
  }
  if (Window != nullptr && Window->OptionsRewritten) {
    if (TimerLogLevel.load() > 4) TimerLog(" Writing changes during enumeration to config file");
    try {
      FlushSettingsFile(false, true);
    } catch (const std::exception& E) {
      CheckPoint(std::string("EnumProfiles flush: ") + E.what());
    }
    Window->OptionsRewritten = false;
  }
}
