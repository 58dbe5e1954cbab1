// TFSyncMain: the command-line switches carried out once the window is up
// ("/UPDATE", "/IMPORT=", "/ASKPASSWORDS", the install switches and
// "/EXPORTRIGHTPATHS="), the quiet import they use, the import of several
// files at once and the CSV table of the listed profiles.
#include <QFileDialog>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "engine/profile/SyncProfileInfoClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "gui/Progress.h"
#include "gui/main/MainProgram.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "gui/profile/SyncFTP.h"
#include "gui/profile/TarvImportProfiles.h"
#include "host/SchedulerNotice.h"
#include "scheduling/SyncPipeRecords.h"

namespace {

// Carries out the command-line switches that need the main window, and the imports and exports of
// the profile list. CommandLineActionsPending tells whether a switch is waiting;
// RunCommandLineActions handles them in a fixed order and returns true once it has asked the
// window to close. The quiet and the interactive import share the dialog made by NewImportDialog.
// The exports walk the overview's rows, read each profile from the store afresh and hand the
// finished text to WriteWholeFile in one piece.
const char* const kNoStore = "This feature is only available when the profiles are stored in an INI file.";

// Writes Lines to File under a working name renamed into place: a failure
// leaves no partial file (and an older file as it was).
bool WriteWholeFile(const std::string& File, const std::string& Text) {
  // The working file lies in the target's own directory, so the rename does not have to cross file
  // systems.
  const std::string Work = File + ".$$$";
  std::FILE* F = std::fopen(Work.c_str(), "wb");
  if (F == nullptr) return false;
  const bool Ok = std::fwrite(Text.data(), 1, Text.size(), F) == Text.size();
  // fclose flushes the buffer, so a full disk may show up only here, after fwrite has accepted
  // every byte. It stands first in the condition so that the stream is closed in every case; the
  // rename is tried only when both the write and the close succeeded.
  if (std::fclose(F) != 0 || !Ok || std::rename(Work.c_str(), File.c_str()) != 0) {
    std::remove(Work.c_str());
    return false;
  }
  return true;
}

}  // namespace

// A cancelled dialog gives an empty list, which acImportExecute takes as nothing to do.
std::vector<std::string> TFSyncMain::AskOpenFileNames(const std::string& Filter, const std::string& Title) {
  std::vector<std::string> Out;
  for (const QString& F :
       QFileDialog::getOpenFileNames(this, QString::fromStdString(Title), QString(), QString::fromStdString(Filter)))
    Out.push_back(F.toStdString());
  return Out;
}

// The first callback makes an empty profile under the given name, the second rebuilds the
// overview. Both capture this window, so the dialog must not outlive it.
std::unique_ptr<TFImportProfiles> TFSyncMain::NewImportDialog() {
  return std::make_unique<TFImportProfiles>(
      [this](const WideString& Name) {
        std::unique_ptr<tProfile> P = NewProfileObject();
        P->Name = Name;
        return P;
      },
      [this] { UpdateProfileList(CurrentProfileName, false, true, NowLocal(), false, nullptr, false); }, this);
}

// Imports without showing the dialog: a non-empty Text is taken as XML, otherwise
// PendingImportFile is loaded and its entries are chosen and confirmed by code. PendingImportFile
// is emptied only when that confirmation succeeds, which is how RunCommandLineActions learns
// whether the import worked.
void TFSyncMain::ImportProfilesQuietly(const std::string& Text, bool Refresh) {
  if (Store() == nullptr) return;
  {
    std::unique_ptr<TFImportProfiles> Dialog = NewImportDialog();
    if (!Text.empty()) {
      (void)Dialog->ImportAllFromXML(Text);
    } else if (Dialog->LoadImportFile(PendingImportFile)) {
      Dialog->btAllClick();
      if (Dialog->btOKClick(false)) PendingImportFile.clear();
      CheckPoint("ImportProfilesQuietly: " + std::to_string(Dialog->ImportedTotal) + " imported");
    }
  }
  if (Refresh)
    UpdateProfileList(CurrentProfileName, SchedulerPageShown(), PageControl1->currentWidget() == tsMultiple_,
                      NowLocal(), false, nullptr, true);
}

void TFSyncMain::acImportExecute() {
  if (Store() == nullptr) {
    UserMessage(kNoStore);
    return;
  }
  const std::vector<std::string> Files =
      AskOpenFileNames("Config or Export Files (*.cfg *.ini *.csv *.xml)", "Import Profiles");
  if (Files.empty()) return;
  // One dialog serves all the files, so a single total can be reported. One file is shown for the
  // user to choose from; several are imported whole after one question, and a file that does not
  // load is passed over without stopping the rest.
  std::unique_ptr<TFImportProfiles> Dialog = NewImportDialog();
  if (Files.size() == 1) {
    if (Dialog->LoadImportFile(Utf8ToWide(Files[0])))
      Dialog->exec();
    else
      UserMessage("No profiles found.");
  } else if (UserDecision(Utf8ToWide("Import all profiles from " + std::to_string(Files.size()) + " files?"), true,
                          false, true, 0)) {
    for (const std::string& File : Files)
      if (Dialog->LoadImportFile(Utf8ToWide(File))) {
        Dialog->btAllClick();
        (void)Dialog->btOKClick(false);
      }
    UserMessage(std::to_string(Dialog->ImportedTotal) + " profiles have been imported.", true);
  }
  Dialog.reset();
  UpdateProfileList(CurrentProfileName, false, true, NowLocal(), false, nullptr, false);
}

void TFSyncMain::RequireStoreThenExport(bool SelectedOnly) {
  if (Store() == nullptr) {
    UserMessage(kNoStore);
    return;
  }
  (void)ExportProfiles(SelectedOnly, {}, true, {});
}

// ---- After start-up ------------------------------------------------------------------

bool TFSyncMain::CommandLineActionsPending() const {
  // These are the conditions RunCommandLineActions tests; a switch added there must be added here
  // too, or it is not reported as pending.
  return CommandLineFlags.UpdateRequested || !PendingImportFile.empty() || AskPasswordsParam || InstallTimerParam ||
         InstallSchedulerParam || !ExportRightPathsFile.empty();
}

// Each switch is cleared as it is handled, so a second call does not repeat it. The update and the
// export of right paths come first and end the call: with "/UPDATE" and "/IMPORT=" together, only
// the update is carried out before the window closes.
bool TFSyncMain::RunCommandLineActions() {
  CheckPoint("RunCommandLineActions");
  if (CommandLineFlags.UpdateRequested) {
    CommandLineFlags.UpdateRequested = false;
    displayTimer_->stop();
    CheckForUpdate(true);
    close();
    return true;
  }
  if (!ExportRightPathsFile.empty()) {
    ExportRightPaths();
    ExportRightPathsFile.clear();
    close();
    return true;
  }
  if (!PendingImportFile.empty()) {
    // Copied because a successful import empties PendingImportFile. A name still standing
    // afterwards marks the failure; it is reported and then cleared so that the file is not tried
    // again.
    const WideString File = PendingImportFile;
    ImportProfilesQuietly("", true);
    if (!PendingImportFile.empty()) {
      std::fprintf(stderr, "CorvelleSynchronizer: no profiles imported from %s\n", WideToUtf8(File).c_str());
      PendingImportFile.clear();
    }
  }
  if (AskPasswordsParam) {
    AskPasswordsParam = false;
    AskPasswordsForProfiles();
  }
  if (InstallTimerParam || InstallSchedulerParam) {
    InstallTimerParam = InstallSchedulerParam = false;
    // No system service exists here: both switches make Vespertask start
    // with the user's login and start it now.
    SetSchedulerLoginItem(true);
    // The same value a Yes gives in SaveSettingsAs; the autostart question there is asked only at
    // 0, so it does not come up after this switch.
    AutostartChoice = 1;
    ShowPage(tsScheduler);
    (void)SendSchedulerRecord(SchedulerConfigRecord(msgStartTimer, ""), false);
    showMinimized();
  }
  return false;
}

void TFSyncMain::AskPasswordsForProfiles() {
  const WideString Remembered = CurrentProfileName;
  ShowPage(tsMultiple_);
  // Names are gathered before the loop because saving a profile can rebuild the rows, and row
  // pointers would not survive that.
  std::vector<WideString> Names;
  for (QTreeWidgetItem* Row : clbMultiple_->RowsInDisplayOrder())
    if (IsProfileRow(Row)) Names.push_back(ProfileNameOfRow(Row));
  // An exception ends the whole round, so the profiles after the failing one are not asked about.
  // The remembered name is restored after the catch and so in both cases.
  try {
    for (const WideString& Name : Names) {
      CurrentProfileName = Name;
      LoadProfileIntoEditor(Name);
      TFJob& Job = FJob();
      const WideString Left = Utf8ToWide(Job.edLeftPath->text().toStdString());
      const WideString Right = Utf8ToWide(Job.edRightPath->text().toStdString());
      if (IsRemotePath(Left) && Job.LeftCredentials.empty()) (void)EditSideInternetSettings(false);
      if (IsRemotePath(Right) && Job.RightCredentials.empty()) (void)EditSideInternetSettings(true);
      if (!::ConfigReadOnly) (void)SaveSettingsAs(Name, false, WizardMode);
    }
  } catch (const std::exception& E) {
    UserMessage(E.what());
  }
  CurrentProfileName = Remembered;
  UpdateProfileList(CurrentProfileName, SchedulerPageShown(), PageControl1->currentWidget() == tsMultiple_,
                    NowLocal(), false, nullptr, true);
}

bool TFSyncMain::EditSideInternetSettings(bool RightSide) {
  return RightSide ? EditRightInternetSettings(*this, FJob(), false, true)
                   : EditLeftInternetSettings(*this, FJob(), false, true);
}

// ---- Exports of the listed profiles ----------------------------------------------------

void TFSyncMain::ExportRightPaths() {
  // At the first tick the overview may not be filled yet.
  UpdateProfileList(CurrentProfileName, false, true, NowLocal(), false, nullptr, false);
  // One line for each profile that can be read: three profiles of which one fails to load give two
  // lines. With none, an empty file is still written.
  std::string Text;
  for (QTreeWidgetItem* Row : clbMultiple_->RowsInDisplayOrder()) {
    if (!IsProfileRow(Row)) continue;
    std::unique_ptr<tProfile> P = NewProfileObject();
    P->Name = ProfileNameOfRow(Row);
    if (P->ReadFromReg(false)) Text += WideToUtf8(DisplayPath(P->RightPath, false)) + "\n";
  }
  if (!WriteWholeFile(ExportRightPathsFile, Text)) {
    std::fprintf(stderr, "CorvelleSynchronizer: cannot write %s\n", ExportRightPathsFile.c_str());
    ExitStatus = 1;
  }
}

void TFSyncMain::acExportCSVExecute() {
  const std::string File = AskSaveFileName(".csv", "CSV Files (*.csv)", "Export Profile List");
  if (File.empty()) return;
  const std::vector<QTreeWidgetItem*> Rows = clbMultiple_->RowsInDisplayOrder();
  std::string Text = "Number,\"Profile Name\",\"Left Path\",\"Right Path\",\"Scheduled\",\"Next Run\"\n";
  TFProgressForm* Progress = GetFProgressForm();
  StartProgress(Progress, static_cast<int32_t>(Rows.size()), false, true, false);
  int32_t Count = 0;
  for (size_t I = 0; I < Rows.size(); ++I) {
    (void)UpdateProgress(Progress, static_cast<int32_t>(I));
    if (!IsProfileRow(Rows[I])) continue;
    std::unique_ptr<tProfile> P = NewProfileObject();
    P->Name = ProfileNameOfRow(Rows[I]);
    if (!P->ReadFromReg(false)) continue;
    // Any automatic trigger counts as scheduled here, but the last column is filled only for a
    // timed schedule with a next run. A profile with only Realtime set therefore shows TRUE and an
    // empty cell.
    const bool Automatic = P->ScheduledNormally || P->Realtime || P->RunWhenAvailable || P->RunUponStartUp ||
                           P->RunUponShutDown;
    // Display paths carry no logins; cells are quoted where CSV needs it.
    Text += std::to_string(++Count) + "," + QuoteCSVValue(P->Name) + "," +
            QuoteCSVValue(DisplayPath(P->LeftPath, true)) + "," + QuoteCSVValue(DisplayPath(P->RightPath, true)) +
            "," + (Automatic ? "TRUE" : "FALSE") + "," +
            (P->ScheduledNormally && P->NextDateTime > 0 ? FormatDateTime("ddddd t", P->NextDateTime) : std::string()) + "\n";
  }
  EndProgress(Progress, false);
  if (!WriteWholeFile(File, Text)) UserMessage("Cannot write to file " + File);
  UserMessage(std::to_string(Count) + " profiles have been exported.", true);
}
