// TFSyncMainCommon: Vespertask's export of one stored profile into a
// settings file of its own (the file the scheduler hands to the main program).
#include <memory>

#include "engine/profile/SyncProfileInfoClass.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "gui/main/TarvMainFormCommon.h"

int32_t TFSyncMainCommon::ExportProfiles(bool /*OptionA*/, const WideString& ProfileName, bool /*OptionB*/,
                                         const std::string& FileName) {
  tSyncProfileInfo::ResetNonDefaultFieldMarks();
  TNxCustomINIFile* const ProgramWrite = MainSettingsStore.load();
  TNxCustomINIFile* const ProgramRead = ThreadSettingsStore;
  // The program's store is in use again however the export ends.
  struct TRestore {
    TNxCustomINIFile* Write;
    TNxCustomINIFile* Read;
    ~TRestore() {
      MainSettingsStore = Write;
      ThreadSettingsStore = Read;
    }
  } Restore{ProgramWrite, ProgramRead};
  // A memory store: nothing reaches the disk before UpdateFile, which
  // writes a new file through a private (0600) working file and a rename.
  std::unique_ptr<TNxCustomINIFile> Target(
      CreateIniWithRetry(FileName, nullptr, false, false, TNxIniClass::MemIniFile));
  if (!Target) throw SoftException("Cannot write to file " + FileName);
  int32_t Count = 0;
  if (!ProfileName.empty()) {
    std::unique_ptr<tProfile> Profile = NewProfileObject();
    Profile->Name = ProfileName;
    if (Profile->ReadFromReg(false)) {
      MainSettingsStore = Target.get();
      ThreadSettingsStore = Target.get();
      Profile->SaveToReg();
      ++Count;
    }
  }
  Target->UpdateFile();
  CheckPoint("ExportProfiles: " + std::to_string(Count) + " to " + FileName);
  return Count;
}
