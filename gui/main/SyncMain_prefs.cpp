// The main window's commands behind the Prefs page of the settings dialog:
// switching where the settings file lives, exporting a copy of it and
// merging another settings file into it.
#include <QFileDialog>
#include <QTabWidget>
#include <QTimer>

#include <unistd.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncMain.h"
#include "gui/settings/TarvProgramSettings.h"
#include "host/SchedulerNotice.h"
#include "host/notify/SyncEmail.h"

namespace {

// Switches, copies and merges the settings store and lists settings as INI text. The window owns
// the open store in store_, while MainSettingsStore and ThreadSettingsStore hold plain pointers to
// it, so code that replaces the store has to update them as well. A switch and an export first
// write the current values to the old file. A merge reads its whole source before it writes
// anything, then asks for a restart and closes the window. Files are picked through
// ChooseConfigFile, where an empty answer means cancelled.
const char* const kNoStore = "This feature is only available when the profiles are stored in an INI file.";
// Shown when a flush throws. The commands report it and carry on, so it does not mean that the
// switch, export or merge was given up.
const char* const kNotWritten = "Could not write to config file.";

// The sections a merge takes over, in this order.
const char* const kMergedSections[] = {"Main",         "Profiles",    "BaseFolderItems",       "FileMasks",
                                       "ExcludeMasks", "Reports",     "FolderMasks",           "MoveDeletedFilesInto",
                                       "MoveDeletedFilesIntoR", "ExecuteBefore", "ExecuteAfter",
                                       "IntermediateRightPath"};

// "/home/u/a.cfg" gives "/home/u"; a name without a slash gives an empty text.
std::string FolderOf(const std::string& File) {
  const size_t Slash = File.rfind('/');
  return Slash == std::string::npos ? std::string() : File.substr(0, Slash);
}

std::string DefaultChooser(const std::string& Title, const std::string& Filter, const std::string& Folder,
                           bool Save) {
  const QString Caption = QString::fromStdString(Title), Dir = QString::fromStdString(Folder),
                Filters = QString::fromStdString(Filter);
  // The save dialog also accepts a file that does not exist yet, which a switch to a new file or
  // an export needs; the open dialog wants an existing one. Both return an empty text on cancel.
  const QString File = Save ? QFileDialog::getSaveFileName(nullptr, Caption, Dir, Filters)
                            : QFileDialog::getOpenFileName(nullptr, Caption, Dir, Filters);
  return File.toStdString();
}

}  // namespace

// Can be replaced to answer without a dialog. The commands test it before the call and treat an
// empty function like a cancelled choice.
std::function<std::string(const std::string&, const std::string&, const std::string&, bool)>
    TFSyncMain::ChooseConfigFile = DefaultChooser;

// The order matters: save into the old store, write the selector, drop the store, open the one the
// selector names, then reload what the window shows. If the opening fails, the old selector is put
// back and the old place is opened again.
void TFSyncMain::rgPrefsLocationClick() {
  // The choice also changes when code sets the control; only a user's click in a visible window
  // may move the settings.
  if (SuppressControlEvents || !isVisible()) return;
  const TDateTime Now = NowLocal();
  // TDateTime counts days, so 1.0 / 86400 is one second. LastPrefsSwitch is set at the end of a
  // switch, so a click arriving within a second of that is ignored, however long the switch took.
  // Zero means that none has happened yet.
  if (LastPrefsSwitch != 0 && Now - LastPrefsSwitch < 1.0 / 86400) return;
  CheckPoint("rgPrefsLocationClick");
  TFOptions* Options = GetOptionsForm(*this);
  const int32_t Index = Options != nullptr ? Options->PrefsLocationIndex() : 0;

  // What was set so far stays in the old file.
  SaveMainSettings();
  if (EmailModule) EmailModule->SaveEmailSettings();
  // Has to come before the store is dropped below; a read-only configuration is not flushed.
  if (!ConfigReadOnly && store_) {
    try {
      FlushSettingsFile(false, true);
    } catch (const std::exception& E) {
      CheckPoint(std::string("rgPrefsLocationClick flush: ") + E.what());
      UserMessage(kNotWritten);
    }
  }

  // Read before the selector is written, because the failure branch needs it to go back.
  const std::string OldSelector = ReadLocationSelector();
  // Index 2 stands for a file the user names, and its path becomes the selector. The other indexes
  // are turned into a selector by LocationIndexToSelector.
  if (Index == 2) {
    const std::string File = ChooseConfigFile ? ChooseConfigFile("Select new configuration file:",
                                                                  "Config Files (*.cfg)", FolderOf(StoreFileName()), true)
                                              : std::string();
    if (!File.empty()) {
      WriteLocationSelector(File);
    } else if (Options != nullptr) {
      // Cancelled: the group shows the stored choice again.
      const std::string Stored = ReadLocationSelector();
      // A selector of two or more characters is taken as a path: "/home/u/a.cfg" shows choice 2,
      // while a shorter one is translated by SelectorToLocationIndex.
      Options->ShowLocationChoice(Stored.size() >= 2 ? 2 : SelectorToLocationIndex(Stored));
    }
  } else {
    WriteLocationSelector(LocationIndexToSelector(Index));
  }

  // The store is opened anew from the selector (also after a cancel).
  IniFileParam.clear();
  // The plain pointers are cleared before the store is destroyed, or they would dangle. The
  // comparison leaves a pointer to some other store alone.
  if (ThreadSettingsStore == store_.get()) ThreadSettingsStore = nullptr;
  if (MainSettingsStore.load() == store_.get()) MainSettingsStore = nullptr;
  store_.reset();
  ResetEditorForNewProfile(true);
  ConfigReadOnly = false;
  try {
    OpenINIFile(false);
  } catch (const std::exception& E) {
    // The new place cannot hold the settings: the old store stays in use.
    const std::string Wanted = ReadLocationSelector();
    // Wanted was read before the next line puts the old selector back, so the message can still
    // name the place that failed.
    CheckPoint(std::string("rgPrefsLocationClick open: ") + E.what());
    WriteLocationSelector(OldSelector);
    OpenINIFile(false);
    UserMessage("Could not open the settings at " + (Wanted.size() >= 2 ? Wanted : std::string("the chosen place")) +
                ": " + E.what() + "\nThe settings stay in " + StoreFileName() + ".");
    if (Options != nullptr) Options->ShowLocationChoice(OldSelector.size() >= 2 ? 2 : SelectorToLocationIndex(OldSelector));
  }
  // From here on everything that came from the earlier store is read again, on the failure path
  // too, since the old place was opened anew there.
  UpdateEditingControls();
  ReadGlobalSettings(false);
  if (EmailModule) EmailModule->LoadEmailSettings();
  UpdateProfileList(CurrentProfileName, false, true, NowLocal(), false, nullptr, false);
  if (Options != nullptr) Options->SettingsReloaded();
  NotifySchedulerConfigChanged(false);
  LastPrefsSwitch = NowLocal();
}

void TFSyncMain::btSavePrefsClick() {
  const std::string Current = StoreFileName();
  // An empty name means that no settings file is in use, so there is nothing to copy.
  if (Current.empty()) {
    UserMessage(kNoStore);
    return;
  }
  const std::string File =
      ChooseConfigFile ? ChooseConfigFile("Export All Settings", "Config Files (*.cfg)", FolderOf(Current), true)
                       : std::string();
  // Choosing the current file would copy it onto itself; the two paths are compared as text.
  if (File.empty() || File == Current) return;
  CheckPoint("btSavePrefsClick");
  SaveMainSettings();
  if (EmailModule) EmailModule->SaveEmailSettings();
  try {
    // The copy is made from the file on disk, so values still held in memory must be written
    // first. If that fails, the copy is taken from what the file already holds.
    FlushSettingsFile(false, true);
  } catch (const std::exception& E) {
    CheckPoint(std::string("btSavePrefsClick flush: ") + E.what());
    UserMessage(kNotWritten);
  }
  // The copy is taken with the store closed; the store opens again on the
  // same file afterwards.
  CopyConfigFile(Utf8ToWide(Current), Utf8ToWide(File));
  if (!store_) {
    try {
      store_ = std::make_unique<TNxSQLIniFile>(Utf8ToWide(Current));
    } catch (const std::exception& E) {
      CheckPoint(std::string("btSavePrefsClick reopen: ") + E.what());
      OpenINIFile(true);
      return;
    }
    // The reopened store is a new object at a new address, so both plain pointers have to be set
    // again.
    MainSettingsStore = store_.get();
    ThreadSettingsStore = store_.get();
  }
}

// True means the values were merged and the window is about to close; false means no restart is
// due, be it after a cancel or an error.
bool TFSyncMain::btLoadPrefsClick() {
  const std::string File = ChooseConfigFile ? ChooseConfigFile("Select configuration file to merge:",
                                                               "Config Files (*.cfg,*.ini)", FolderOf(StoreFileName()),
                                                               false)
                                            : std::string();
  if (File.empty()) return false;
  CheckPoint("btLoadPrefsClick");
  // Checked up front so that an unreadable file gets a plain message before any attempt to open it
  // as a store.
  if (::access(File.c_str(), R_OK) != 0) {
    UserMessage("Could not open " + File);
    return false;
  }
  // The whole file is read first: one that cannot be read changes nothing.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> Merged;
  try {
    std::unique_ptr<TNxCustomINIFile> Source(
        CreateIniWithRetry(File, nullptr, true, false, TNxIniClass::SQLIniFile));
    if (!Source) return false;
    for (const char* Section : kMergedSections) {
      TStringList Keys;
      Source->ReadSection(Section, Keys);
      std::vector<std::pair<std::string, std::string>> Values;
      for (int32_t I = 0; I < Keys.Count(); ++I) {
        const std::string Key = Keys.Strings(I);
        // Empty key names are left out. A section the source lacks ends up with no values, so the
        // merge writes nothing for it.
        if (!Key.empty()) Values.emplace_back(Key, Source->ReadString(Section, Key, ""));
      }
      Merged.emplace_back(Section, std::move(Values));
    }
  } catch (const std::exception& E) {
    UserMessage("Could not read " + File + ": " + E.what());
    return false;
  }
  try {
    // Keys of the same name are overwritten and other keys stay. If the store has opt_A and the
    // source has opt_A and opt_B, A takes the source's value and B is added.
    for (const auto& [Section, Values] : Merged)
      for (const auto& [Key, Value] : Values) {
        // Without an open store the values go through the general settings functions. Mind the
        // argument order: section first here, but last in WriteSettingsString.
        if (store_)
          store_->WriteString(Section, Key, Value);
        else
          WriteSettingsString(Key, Value, Section);
      }
  } catch (const std::exception& E) {
    UserMessage("Could not merge " + File + ": " + E.what());
    return false;
  }
  if (store_) {
    try {
      FlushSettingsFile(false, true);
    } catch (const std::exception& E) {
      CheckPoint(std::string("btLoadPrefsClick flush: ") + E.what());
      UserMessage(kNotWritten);
    }
  }
  UserMessage("To complete the process, the software must now be restarted.");
  // Set before the close is queued: saving the window's older values on the way out would
  // overwrite what was just merged.
  SkipSettingsSaveOnClose = true;
  // Closed once the settings dialog that asked for the merge has ended.
  QTimer::singleShot(0, this, [this] { close(); });
  return true;
}

namespace {

// The sections of the per-profile lists and the key prefix of each, in the
// order the registry export writes them ("RunAsUser" holds three lists).
const std::pair<const char*, const char*> kExportedLists[] = {
    {"Profiles", "opt_"},          {"BaseFolderItems", "bfs_"},      {"FileMasks", "msk_"},
    {"ExcludeMasks", "xcl_"},      {"Reports", "rep_"},              {"FolderMasks", "fms_"},
    {"VSSWriters", "vss_"},        {"TargetVolumeLabels", "tvl_"},   {"RunAsUser", "rau_"},
    {"RunAsUser", "rad_"},         {"RunAsUser", "rap_"},            {"Restrictions", "rst_"},
    {"MoveDeletedFilesInto", "mvd_"}, {"MoveDeletedFilesIntoR", "mvr_"}, {"ExecuteBefore", "xbf_"},
    {"ExecuteAfter", "xaf_"},      {"IntermediateRightPath", "irp_"}};

}  // namespace

// Appends INI text to Out without clearing it. The [Main] values come from the running window, the
// per-profile lists from the preferences opened here. If those cannot be opened, Out stays as it
// was.
void TFSyncMain::MigrateRegistrySettings(TStringList& Out) {
  std::unique_ptr<TNxCustomINIFile> Registry;
  try {
    Registry.reset(CreateUserPrefsIni(SettingsBaseName(), TNxIniClass::IniFile));
  } catch (const std::exception& E) {
    CheckPoint(std::string("MigrateRegistrySettings: ") + E.what());
    return;
  }
  if (!Registry) return;
  Out.Add("[Main]");
  Out.Add("CurrentProfileName=" + WideToUtf8(CurrentProfileName));
  Out.Add(std::string("CurrentState=") + (IsServiceSelected() ? "Y" : "N"));
  // Stored as the page index less one: the third page, index 2, is written as 1. The first page
  // and a missing page control both give -1.
  Out.Add("CurrentTabSheet=" + std::to_string(PageControl1 != nullptr ? PageControl1->currentIndex() - 1 : -1));
  Out.Add("StartupOption=" + StartupOptionToSave());
  // SaveOverviewState brings the three members written below up to date, so it has to run first.
  // With an empty tree the lines are left out.
  if (clbMultiple_ != nullptr && clbMultiple_->topLevelItemCount() > 0) {
    SaveOverviewState();
    Out.Add("CurrentMultCollapsedList=" + CollapsedGroups);
    Out.Add("CurrentMultChecks=" + CheckedProfiles);
    Out.Add("CurrentMultTopIndex=" + std::to_string(OverviewTopIndex));
  }
  Out.Add("LogFolder=" + WideToIniValue(LogFolder));
  // The logging choice with its two abbreviation bits (16, 32) only.
  Out.Add("Logging=" + std::to_string(Logging & 63));
  Out.Add("EmailOptions=" + std::to_string(EmailOptions));
  Out.Add("");
  // Each table entry writes its own heading, so [RunAsUser] appears three times, each time with
  // the keys of one prefix.
  for (const auto& [Section, Prefix] : kExportedLists) {
    const std::string P = Prefix;
    TStringList Names;
    Registry->ReadSection(Section, Names);
    Out.Add(std::string("[") + Section + "]");
    for (int32_t I = 0; I < Names.Count(); ++I) {
      // For the prefix "opt_", "opt_Docs" is written, "opt_" is dropped for its length of 4, and
      // "bfs_Docs" is dropped because it starts differently.
      const std::string& Name = Names.Strings(I);
      // A bare prefix names no profile.
      if (Name.size() <= P.size() || Name.compare(0, P.size(), P) != 0) continue;
      // The key goes out exactly as stored, with its prefix and without decoding the profile's
      // name.
      Out.Add(Name + "=" + Registry->ReadString(Section, Name, ""));
    }
    Out.Add("");
  }
}
