// The special folders on the XDG base folders, and the one-time take-over of
// settings files from the folders earlier versions of this program used.
#include "foundation/NxUtils_userfolders.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/XdgFolders.h"

namespace {

// Where earlier versions of this program kept the settings files; still read
// so that nothing a user stored is lost.
std::string OldUserPreferencesFolder() {
  const std::string Home = UserHomeFolder();
  // Stays empty without a home folder; TakenOver reads that as having nothing to take over.
  return Home.empty() ? std::string() : Home + "/Library/Preferences";
}
constexpr const char* kOldSystemPreferencesFolder = "/Library/Preferences";

// lstat looks at a link itself, so a link whose target is gone still counts as existing and is not
// replaced by a take-over. Any failure of lstat counts as absent.
bool Exists(const std::string& Path) {
  struct stat St;
  return ::lstat(Path.c_str(), &St) == 0;
}

// NewFolder/FileName, taken over from OldFolder (with the ".cfg" twin of an
// ".ini"); OldFolder/FileName when a needed copy failed.
std::string TakenOver(const std::string& NewFolder, const std::string& OldFolder, const std::string& FileName) {
  const std::string New = NewFolder + "/" + FileName;
  if (OldFolder.empty() || NewFolder.empty()) return New;
  const std::string Old = OldFolder + "/" + FileName;
  std::vector<std::pair<std::string, std::string>> Files{{Old, New}};
  // The test is case-sensitive and needs a name before the suffix: "a.ini" brings "a.cfg" along,
  // ".ini" alone has no twin.
  if (FileName.size() > 4 && FileName.compare(FileName.size() - 4, 4, ".ini") == 0) {
    const std::string Stem = FileName.substr(0, FileName.size() - 4);
    Files.emplace_back(OldFolder + "/" + Stem + ".cfg", NewFolder + "/" + Stem + ".cfg");
  }
  for (const auto& [From, To] : Files) {
    // A file already in the new folder wins and is not overwritten, which makes repeated calls
    // harmless. An absent old file is no error, so the new path is returned even when neither
    // exists.
    if (Exists(To) || !Exists(From)) continue;
    const int Err = TakeOverOldFile(From, To);
    CheckPoint("Settings file taken over: " + From + " -> " + To + (Err == 0 ? "" : " failed, errno " + std::to_string(Err)));
    // Failure of either file sends the caller to the old folder. Nothing records the failure, so
    // the next call checks both files again.
    if (Err != 0) return Old;
  }
  return New;
}

}  // namespace

std::string GetApplicationSupportFolder() { return XdgBaseFolder(TXdgKind::Data); }
std::string GetUserApplicationSupportFolder() { return XdgBaseFolder(TXdgKind::Data); }
std::string GetUserPreferencesFolder() { return XdgProgramFolder(TXdgKind::Config); }
std::string GetSystemPreferencesFolder() { return SystemConfigFolder(); }
std::string GetUserLogFolder() {
  const std::string Folder = XdgProgramFolder(TXdgKind::State);
  // Without this test an unknown state folder would turn into "/Logs" at the root.
  return Folder.empty() ? std::string() : Folder + "/Logs";
}
std::string GetUserCacheFolder() { return XdgProgramFolder(TXdgKind::Cache); }
std::string GetAppDataFolder() { return XdgBaseFolder(TXdgKind::Config); }

// More than a path lookup: the call may copy files and write a log entry.
std::string UserSettingsFilePath(const std::string& FileName) {
  return TakenOver(GetUserPreferencesFolder(), OldUserPreferencesFolder(), FileName);
}

std::string SystemSettingsFilePath(const std::string& FileName) {
  return TakenOver(GetSystemPreferencesFolder(), kOldSystemPreferencesFolder, FileName);
}

TNxCustomINIFile* CreateUserPrefsIniNamed(const std::string& Name, bool AskRetry, TNxIniClass IniClass) {
  // The path argument is worked out first, so an old file has been taken over before the store is
  // opened.
  return CreateIniWithRetry(UserSettingsFilePath(Name + ".ini"), nullptr, AskRetry, false, IniClass);
}

void StripCommonLastName(WideString& A, WideString& B) {
  if (A.empty() || B.empty()) return;
  const size_t SlashA = A.rfind(u'/'), SlashB = B.rfind(u'/');
  // A text without "/" is one component as a whole and becomes empty on a match. "/a/x/Docs" and
  // "/b/docs" become "/a/x/" and "/b/".
  const WideString LastA = SlashA == WideString::npos ? A : A.substr(SlashA + 1);
  const WideString LastB = SlashB == WideString::npos ? B : B.substr(SlashB + 1);
  if (WideUpperCase(LastA) != WideUpperCase(LastB)) return;
  A = SlashA == WideString::npos ? WideString() : A.substr(0, SlashA + 1);
  B = SlashB == WideString::npos ? WideString() : B.substr(0, SlashB + 1);
}

bool PathHasComponent(const WideString& Path, const WideString& Name) {
  const WideString Wanted = WideUpperCase(Name);
  size_t Start = 0;
  for (;;) {
    // Only the backslash separates here; "/" counts as part of a component. Whole components are
    // compared, so "Tem" does not match "C:\Temp".
    const size_t End = Path.find(u'\\', Start);
    if (WideUpperCase(Path.substr(Start, End == WideString::npos ? WideString::npos : End - Start)) == Wanted)
      return true;
    if (End == WideString::npos) return false;
    // After a trailing backslash Start equals the length, where substr still gives an empty text,
    // so the last component is empty and the loop then ends.
    Start = End + 1;
  }
}
