// A profile that a remote-editing client changed, received as a package on
// the main pipe: checked, imported without its commands through the import
// dialog's logic (never shown) and handed to the scheduler to re-read.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "platform/PosixFile.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_tempfiles.h"
#include "gui/profile/TarvImportProfiles.h"
#include "vespertask/SyncMain.h"
#include "scheduling/ProfilePackage.h"

namespace vespertask {

bool TSchedulerSession::ReceiveProfilePackage(const std::string& Package) {
  std::string Why;
  const std::string Ini = CheckedProfilePackage(Package, RemoteEditingAllowed(), RemoteEditingPassword(), &Why);
  if (Ini.empty()) {
    TimerLog("Profile package ignored: " + Why);
    return false;
  }
  if (MainSettingsStore.load() == nullptr) return false;
  // A folder of this process alone holds the file: nobody can plant a link
  // there or read the profile meanwhile, and no name is ever taken.
  std::string Folder = WideToUtf8(GetTempFolderW(true));
  if (Folder.empty() || Folder.back() != '/') Folder += '/';
  Folder += "tarvtempXXXXXX";
  if (::mkdtemp(Folder.data()) == nullptr) {
    TimerLog("Profile package: no private folder in " + Folder.substr(0, Folder.rfind('/')));
    return false;
  }
  const std::string File =
      Folder + "/tarvtemp." + WideToUtf8(MakeValidFileNameW(Utf8ToWide(FormatDateTime("c", NowLocal())), true)) +
      ".ini";
  struct TCleanUp {
    std::string File, Folder;
    ~TCleanUp() {
      ::unlink(File.c_str());
      ::rmdir(Folder.c_str());
    }
  } CleanUp{File, Folder};
  const int Fd = ::open(File.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0) return false;
  const bool Written = WriteAll(Fd, Ini.data(), Ini.size()) == 0;
  if (::close(Fd) != 0 || !Written) {
    TimerLog("Profile package: the profile could not be written to " + File);
    return false;
  }
  auto Dialog = std::make_unique<TFImportProfiles>([this](const WideString& Name) {
    std::unique_ptr<tProfile> P = NewProfileObject();
    P->Name = Name;
    return P;
  });
  // What comes from elsewhere runs no commands of its own here.
  Dialog->DropCommandsWhenSilent = true;
  if (!Dialog->LoadImportFile(Utf8ToWide(File)) || Dialog->CLB->count() != 1) {
    TimerLog("Profile package: not exactly one profile, nothing imported");
    return false;
  }
  const std::string Name = Dialog->CLB->item(0)->text().toStdString();
  if (!AcceptableProfileName(Name)) {
    TimerLog("Profile package: the profile name is not acceptable, nothing imported");
    return false;
  }
  if (dmSyncPipeServer)
    dmSyncPipeServer->UpdateRecord([&Name](TSchedulerPipeRecord& R) { R.ChangedProfileName = CutUtf8(Name, 255); });
  Dialog->btAllClick();
  if (!Dialog->btOKClick(false) || Dialog->ImportedTotal != 1) {
    TimerLog("Profile package: the import of " + Name + " failed");
    return false;
  }
  TimerLog("Profile package: imported " + Name);
  if (dmSyncPipeServer) {
    dmSyncPipeServer->MarkProfileEdited(Name);
    dmSyncPipeServer->UpdateRecord([](TSchedulerPipeRecord& R) { R.ChangedProfileName.clear(); });
  }
  return true;
}

}  // namespace vespertask
