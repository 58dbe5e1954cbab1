// A headless local profile run for the end-to-end tests and their killed
// child (see LocalRun.h).
#include "tests/host/endtoend/LocalRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/FileListDatabase.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxSqlite.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "tests/support/TestSupport.h"

namespace localrun {

namespace fs = std::filesystem;

const char* ModeName(Mode M) {
  switch (M) {
    case Mode::OneWay: return "one-way";
    case Mode::ExactMirror: return "mirror";
    case Mode::TwoWay: return "two-way";
    case Mode::MirrorIntoTrash: return "mirror-trash";
  }
  return "?";
}

bool ParseMode(const std::string& Text, Mode& M) {
  for (Mode Each : {Mode::OneWay, Mode::ExactMirror, Mode::TwoWay, Mode::MirrorIntoTrash})
    if (Text == ModeName(Each)) {
      M = Each;
      return true;
    }
  return false;
}

Session::Session(const std::string& Root) : root_(Root) {
  for (const std::string& F : {Left(), Right(), Databases(), Logs()}) fs::create_directories(F);
  Store = std::make_unique<TNxMemIniFile>(Utf8ToWide(root_ + "/settings.ini"));
  MainSettingsStore = Store.get();
  ThreadSettingsStore = Store.get();
  Store->WriteString("Main", "DatabasePath", Databases());
  Store->WriteString("Main", "DeletionsLogFile", root_ + "/deletions.log");
  Store->UpdateFile();
  ReadLoggingOptions();
  SetMainThread(&loop_);
  ThreadLogContext.IsMainThread = true;
  SetAppMessagePump([this] { loop_.ProcessPending(); });
  SetUserPresenter(&Presenter);
  Window.LogFolder = Utf8ToWide(Logs());
  // One log file per run, timing lines on.
  Window.LogOptions = 3 | 32;
  Window.ProgramTitle = "Corvelle File Synchronizer";
  Window.VersionText = "9.1";
  Window.BuildNumber = 77;
}

Session::~Session() {
  SyncProfileBaseClassShutDown();
  if (RunLogOpen()) {
    (void)RunLog().Close();
    RunLogOpen() = false;
  }
  SetUserPresenter(nullptr);
  SetAppMessagePump(nullptr);
  ThreadLogContext.IsMainThread = false;
  SetMainThread(nullptr);
  Store->DeleteKey("Main", "DeletionsLogFile");
  ReadLoggingOptions();
  ThreadSettingsStore = nullptr;
  MainSettingsStore = nullptr;
}

std::unique_ptr<tProfile> Session::MakeProfile(Mode M, int Copiers) {
  auto P = std::make_unique<tProfile>(&Window, Utf8ToWide(std::string("E2E ") + ModeName(M)));
  P->LeftPath = Utf8ToWide(Left() + "/");
  P->RightPath = Utf8ToWide(Right() + "/");
  P->Subfolders = true;
  P->LeftToRight = true;
  P->RightToLeft = M == Mode::TwoWay;
  P->Lodestate = M == Mode::TwoWay;
  P->ExactMirrorDeletes = IsMirror(M);
  P->ExactMirrorReplacesNewerFiles = IsMirror(M);
  P->RecycleDeletedFiles = P->RecycleOverwrittenFiles = M == Mode::MirrorIntoTrash;
  P->UnattendedDeleteFiles = true;
  P->UnattendedOverwriteNewer = true;
  // Deleted on the other side for good (no folder for deleted files).
  P->DeletedFileAction = M == Mode::TwoWay ? TSCActions::scaDeletePermanently : TSCActions::scaNothing;
  P->DateConflictAction = TDCActions::dcaRenameOneSource;
  // The special safety conditions apply to attended runs only (the stored
  // setting's default); a headless run would otherwise drop every deletion
  // of a folder emptied on purpose.
  P->UnattendedSpecialWarnings = false;
  P->DetectMovedFiles = true;
  P->DetectHardLinks = true;
  P->EnforceHardLinks = true;
  P->AdjustFolderTimes = true;
  // Copy permissions, also onto existing files.
  P->SecurityFlag = 16 | 32 | 64;
  P->MaxParallelCopiers = Copiers;
  return P;
}

Outcome Session::Run(Mode M, int Copiers) {
  auto P = MakeProfile(M, Copiers);
  Outcome O;
  O.Returned = P->Run(true, false, false, false, 1);
  O.RunStatus = P->RunStatus;
  O.Result = WideToUtf8(P->LastRunResult);
  O.StoredResult = Store->ReadString("Reports", "rep_" + EncodeIniKey(P->Name), "");
  fs::file_time_type Newest = fs::file_time_type::min();
  for (const auto& E : fs::directory_iterator(Logs())) {
    if (!E.is_regular_file() || E.last_write_time() < Newest) continue;
    Newest = E.last_write_time();
    O.LogName = E.path().filename().string();
  }
  if (!O.LogName.empty()) O.LogText = testsupport::ReadFile(Logs() + "/" + O.LogName);
  if (const char* Keep = std::getenv("CORVELLE_E2E_KEEP_LOGS"); Keep && *Keep && !O.LogName.empty()) {
    static int Count = 0;
    fs::create_directories(Keep);
    fs::copy_file(Logs() + "/" + O.LogName, std::string(Keep) + "/" + std::to_string(++Count) + " " + O.LogName,
                  fs::copy_options::overwrite_existing);
  }
  return O;
}

std::vector<std::string> DatabaseFiles(const std::string& Folder) {
  std::vector<std::string> Out;
  std::error_code Ec;
  for (const auto& E : fs::recursive_directory_iterator(Folder, Ec))
    if (E.path().extension() == ".syncsq3db") Out.push_back(E.path().string());
  std::sort(Out.begin(), Out.end());
  return Out;
}

std::map<std::string, std::vector<int32_t>> StoredFlags(const std::string& DatabaseFile) {
  std::map<std::string, std::vector<int32_t>> Out;
  try {
    TSqliteDb Db = TSqliteDb::OpenReadOnly(DatabaseFile);
    TSqliteStatement S = Db.Prepare("SELECT PATHNAME, DATA FROM ENTRIES");
    while (S.Step()) {
      tDatabaseRec Rec;
      (void)DecodeVolumeBlock(S.ColumnBlob(1), Rec);
      std::vector<int32_t>& Flags = Out[S.ColumnText(0)];
      for (const tDBFileRec& V : Rec.VolumeRecs) Flags.push_back(V.Flags);
    }
  } catch (const std::exception& E) {
    ADD_FAILURE() << DatabaseFile << ": " << E.what();
  }
  return Out;
}

std::string IntegrityCheck(const std::string& DatabaseFile) {
  try {
    TSqliteDb Db = TSqliteDb::Open(DatabaseFile);
    TSqliteStatement S = Db.Prepare("PRAGMA integrity_check");
    std::string Answer;
    while (S.Step()) Answer += (Answer.empty() ? "" : "; ") + S.ColumnText(0);
    return Answer;
  } catch (const std::exception& E) {
    return std::string("error: ") + E.what();
  }
}

}  // namespace localrun
