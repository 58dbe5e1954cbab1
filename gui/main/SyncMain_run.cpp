// TFSyncMain and TSyncMainSession: running profiles in the main thread: the
// overview's run commands (RunProfilesWithFlags), the run of the profile in
// the editor (RunEditedProfile) or of a stored one without the editor
// (RunStoredProfile, for a program that shows none), loading a profile into
// the editor, and the menu "Running Options".
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTreeWidget>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/Progress.h"
#include "gui/QtMainThread.h"
#include "gui/ShowStuff.h"
#include "platform/Process.h"
#include "gui/main/QuickSetup.h"
#include "gui/main/SyncJob.h"
#include "host/SchedulerNotice.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncMain.h"
#include "filesystem/NxNiftyClasses_commands.h"
#include "host/SyncThreads.h"
#include "engine/profile/QuestionFileText.h"
#include "gui/settings/InfoChoice.h"
#include "gui/settings/SyncSafetyConfirmations.h"

namespace {

WideString QtToWide(const QString& Text) {
  return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), static_cast<size_t>(Text.size()));
}
QString WideToQt(const WideString& Text) {
  return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()));
}

// The profile object of this window: the editor operations go to its TFJob.
class TMainProfile : public tProfile {
 public:
  TMainProfile(TFSyncMain* Window) : tProfile(Window), window_(Window) {}
  void ShowInEditor(void*) override {
    TimerLogW(u" Showing profile " + Name);
    window_->FJob().Show(*this);
    TimerLogW(u" Shown profile " + Name);
  }
  // Settings the editor has no control for keep the stored profile's
  // values: the profile shown is read first, then the controls.
  void ReadFromEditor(void*) override {
    TFJob& Job = window_->FJob();
    // The settings the editor has no control for: those of the profile it
    // shows, or the editor's own values for a new one.
    if (Job.Loaded && !Job.NameWhenShown.empty()) {
      Name = Job.NameWhenShown;
      (void)ReadFromReg(false);
    } else {
      {
        TFieldInfoUse Table(*this);
        SetDefaults();
      }
      ScanWholeTreeForFolderMasks = true;
      IncludeAllSubfoldersOfMatchingFolders = true;
      ExternalToolMaxParallel = 1;
    }
    if (window_->EditedRunInfoCleared) {
      LastRun = LastSuccessfulRun = LoadedLastRun = 0.0;
      LastRunResult.clear();
    }
    Job.ReadInto(*this);
  }
  // Heavy deletions are confirmed in the window (the engine refuses the
  // dialog itself off the main thread and with "/S").
  bool SpecialSafetyDialogPossible() override { return true; }
  TSafetyAnswer AskSpecialSafety(const TSpecialSafetyModel& Model) override {
    return ShowSpecialSafetyDialog(Model, window_);
  }
  // Per-file questions of an attended run in the choice dialog, each side's
  // path, size and date in their own columns; a side without a file shows
  // an empty row.
  int32_t ChooseInfo(const WideString& Question, const std::vector<WideString>& Choices, const WideString& SourceText,
                     const WideString& DestText, int32_t Default) override {
    TFInfoChoice* Dialog = GetInfoChoiceForm();
    if (Dialog == nullptr) return tProfile::ChooseInfo(Question, Choices, SourceText, DestText, Default);
    std::vector<WideString> S = SplitQuestionFileText(SourceText), D = SplitQuestionFileText(DestText);
    S.resize(4);
    D.resize(4);
    return Dialog->Choose(Question, Choices, S[0], D[0], S[2], D[2], S[3], D[3], Default, S[1], D[1]);
  }
  void ShowInQuickSetup() { ShowProfileInQuickSetup(*this, window_->QuickSetup(), window_->FJob().Box("cbStoreTimeStampsInNameR")); }
  void ReadFromQuickSetup() {
    ReadProfileFromQuickSetup(*this, window_->QuickSetup(), window_->FJob().Box("cbStoreTimeStampsInNameR"));
  }

 private:
  TFSyncMain* window_;
};

// The running program's file name, for the summary's command line.
std::string SummaryProgramName() {
  const std::string Path = CurrentExecutablePath();
  const size_t Slash = Path.rfind('/');
  return Path.empty() ? std::string("CorvelleSynchronizer") : Path.substr(Slash == std::string::npos ? 0 : Slash + 1);
}

// The documentation site named in the summary's last line; none when the
// program runs with a branding of its own.
std::string SummaryWebSite() { return Branding.WebSiteURL.empty() ? std::string(kProgramWebSite) : std::string(); }

bool IsChecked(const QAction* A) { return A != nullptr && A->isChecked(); }

// Blanks and control characters count as nothing.
bool BlankText(const WideString& Text) {
  for (char16_t C : Text)
    if (C > u' ') return false;
  return true;
}

// Every row of Tree in display order (a parent before its children).
std::vector<QTreeWidgetItem*> RowsInOrder(QTreeWidget* Tree) {
  std::vector<QTreeWidgetItem*> Out;
  std::vector<QTreeWidgetItem*> Stack;
  for (int I = Tree->topLevelItemCount() - 1; I >= 0; --I) Stack.push_back(Tree->topLevelItem(I));
  while (!Stack.empty()) {
    QTreeWidgetItem* Row = Stack.back();
    Stack.pop_back();
    Out.push_back(Row);
    for (int I = Row->childCount() - 1; I >= 0; --I) Stack.push_back(Row->child(I));
  }
  return Out;
}

// Ends the main controls' disabled phase when it leaves scope.
class TMainControlsOff {
 public:
  explicit TMainControlsOff(TSyncMainSession& Window) : window_(Window) { window_.DisableMainControls(); }
  ~TMainControlsOff() { window_.EnableMainControls(); }

 private:
  TSyncMainSession& window_;
};

}  // namespace

std::unique_ptr<tProfile> TFSyncMain::NewProfileObject() {
  auto P = std::make_unique<TMainProfile>(this);
  // "/NODEMANGLE": names are never decoded, in runs and in the file dialog.
  P->NoDemangle = CommandLineFlags.NoDemangle;
  return P;
}

// ---- The overview's rows ---------------------------------------------------------

int32_t TFSyncMain::RowTag(const QTreeWidgetItem* Row) {
  const QVariant V = Row != nullptr ? Row->data(0, Qt::UserRole) : QVariant();
  return V.isValid() ? V.toInt() : -1;
}

void TFSyncMain::SetRowIcon(QTreeWidgetItem* Row, int32_t Index) {
  // The overview's one image list (status icons and directions).
  if (Row != nullptr) TProfileOverview::SetImageIndex(Row, Index);
}

int32_t TFSyncMain::RowIcon(const QTreeWidgetItem* Row) {
  const QVariant V = Row != nullptr ? Row->data(0, Qt::UserRole + 1) : QVariant();
  return V.isValid() ? V.toInt() : -1;
}

QTreeWidgetItem* TFSyncMain::SelectProfileRow(const WideString& Name) {
  if (clbMultiple == nullptr) return nullptr;
  for (QTreeWidgetItem* Row : RowsInOrder(clbMultiple)) {
    const int32_t Tag = RowTag(Row);
    if (Row->childCount() == 0 && Tag >= 0 && Tag < static_cast<int32_t>(ProfileNames.size()) &&
        ProfileNames[static_cast<size_t>(Tag)] == Name) {
      clbMultiple->setCurrentItem(Row);
      return Row;
    }
  }
  return nullptr;
}

WideString TFSyncMain::GetSelectedProfileName() {
  if (clbMultiple != nullptr && clbMultiple->isVisible()) {
    QTreeWidgetItem* Row = clbMultiple->currentItem();
    const int32_t Tag = RowTag(Row);
    if (Row != nullptr && Row->childCount() == 0 && Tag >= 0 && Tag < static_cast<int32_t>(ProfileNames.size()))
      return ProfileNames[static_cast<size_t>(Tag)];
  }
  return CurrentProfileName;
}

// ---- The menu "Running Options" -------------------------------------------------------

void TFSyncMain::BuildRunMenu() {
  mnRunningOptions = new QMenu(QStringLiteral("Running Options"), this);
  mnRunningOptions->setObjectName(QStringLiteral("mnRunningOptions"));
  auto Item = [this](const char* Name, const char* Caption, bool Visible) {
    QAction* A = mnRunningOptions->addAction(QString::fromUtf8(Caption));
    A->setObjectName(QString::fromLatin1(Name));
    A->setCheckable(true);
    A->setVisible(Visible);
    return A;
  };
  cbSimultaneously = Item("cbSimultaneously", "Run Profiles In Background And In Parallel", true);
  cbRunNowUnattended = Item("cbRunNowUnattended", "Run All &Unattended", true);
  cbShutDown = Item("cbShutDown", "Shutdown Computer When Done", true);
  mnAutoUncheck = Item("mnAutoUncheck", "Auto-Uncheck Launched Profiles", false);
  cbSkipEmpty = Item("cbSkipEmpty", "Skip Empty Previews", true);
  cbSkipResults = Item("cbSkipResults", "Skip Results", true);
  cbSkipFatal = Item("cbSkipFatal", "Skip Fatal Errors", true);
}

void TFSyncMain::ApplyOverviewSettings() {
  const int64_t B = OverviewSettings;
  cbRunNowUnattended->setChecked((B & 1) != 0);
  cbSkipEmpty->setChecked((B & 2) != 0);
  cbSkipResults->setChecked((B & 4) != 0);
  cbSkipFatal->setChecked((B & 8) != 0);
  cbSimultaneously->setChecked((B & 16) != 0);
  mnAutoUncheck->setChecked((B & 32) != 0);
}

int64_t TFSyncMain::OverviewSettingsFromMenu() const {
  return (IsChecked(cbRunNowUnattended) ? 1 : 0) | (IsChecked(cbSkipEmpty) ? 2 : 0) |
         (IsChecked(cbSkipResults) ? 4 : 0) | (IsChecked(cbSkipFatal) ? 8 : 0) |
         (IsChecked(cbSimultaneously) ? 16 : 0) | (IsChecked(mnAutoUncheck) ? 32 : 0);
}

// ---- The overview's run commands ------------------------------------------------------

void TFSyncMain::RunProfilesWithFlags(bool CheckedRows, bool ForceAttended, bool ForceUnattended, bool Background,
                                      int32_t IntegrityTestScope, int32_t IntegrityTestAction) {
  if (Background) {
    RunProfilesInBackground(CheckedRows);
    return;
  }
  bool Stopped = false;
  {
    TMainControlsOff Off(*this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
      RunProfileList(CheckedRows, ForceAttended, ForceUnattended, Background, IntegrityTestScope, IntegrityTestAction,
                     Stopped);
    } catch (const std::exception& E) {
      ShowExceptionMessage(E);
      Stopped = true;
    }
    QApplication::restoreOverrideCursor();
  }
  // After an unattended run of the checked profiles the computer may be
  // shut down.
  if ((ForceUnattended || IsChecked(cbRunNowUnattended)) && CheckedRows && IsChecked(cbShutDown) && !Stopped)
    AskLogOffOrShutdown();
}

void TFSyncMain::RunProfileList(bool CheckedRows, bool ForceAttended, bool ForceUnattended, bool Background,
                                int32_t IntegrityTestScope, int32_t IntegrityTestAction, bool& Stopped) {
  Stopped = false;
  bool AskBeforeNext = false;
  if (clbMultiple == nullptr) return;
  const std::vector<QTreeWidgetItem*> Rows = RowsInOrder(clbMultiple);
  auto Chosen = [CheckedRows](const QTreeWidgetItem* Row) {
    return CheckedRows ? (Row->flags() & Qt::ItemIsUserCheckable) && Row->checkState(0) != Qt::Unchecked
                       : Row->isSelected();
  };
  int32_t Count = 0;
  for (const QTreeWidgetItem* Row : Rows)
    if (Chosen(Row)) ++Count;
  MultipleProfilesRun = Count > 1;
  BatchRun = Count > 1;  // the e-mail module queues their notifications for one digest
  // The choice is made now; the overview is not rebuilt before the loop ends
  // (the display timer, which rebuilds it, stays off while profiles run).
  displayTimer_->stop();
  std::vector<QTreeWidgetItem*> ToRun;
  for (QTreeWidgetItem* Row : Rows) {
    const int32_t Tag = RowTag(Row);
    if (Chosen(Row) && Row->childCount() == 0 && (Row->flags() & Qt::ItemIsUserCheckable) && Tag >= 0 &&
        Tag < static_cast<int32_t>(ProfileNames.size()))
      ToRun.push_back(Row);
  }
  for (QTreeWidgetItem* Row : ToRun) {
    clbMultiple->scrollToItem(Row);
    const WideString Name = ProfileNames[static_cast<size_t>(RowTag(Row))];
    CurrentProfileName = Name;
    EditedProfileItem = Row;
    if (AskBeforeNext) {
      if (GlobalStop.load() ||
          !UserDecision(u"Run the next selected profile (" + Name + u")", true, false, true, 30)) {
        Stopped = true;
        break;
      }
    }
    if (IsChecked(mnAutoUncheck)) Row->setCheckState(0, Qt::Unchecked);
    std::unique_ptr<tProfile> Profile = NewProfileObject();
    Profile->Name = Name;
    if (TimerLogLevel.load() >= 1) TimerLogW(Utf8ToWide(FormatDateTime("c", NowLocal())) + u" About to start " + Name);
    if (!Profile->ReadFromReg(true)) continue;
    // A backup integrity test restores the right side's files in test mode
    // and treats invalid ones as asked.
    if (IntegrityTestScope > 0) {
      Profile->TestMode = IntegrityTestScope;
      Profile->IntegrityCheckMode = IntegrityTestScope;
      Profile->InvalidBackupAction = IntegrityTestAction;
    }
    if (Profile->Disabled && (Count != 1 || !UserDecision(Name + u" is disabled. Run anyway?", false, false, true, -1)))
      continue;
    if (IsProfileRunBySchedulerProgram(Name)) continue;
    (void)Background;  // started before the loop
    AskBeforeNext = false;
    SetRowIcon(Row, 1);
    TMainControlsOff Off(*this);
    if (TimerLogLevel.load() >= 1)
      TimerLogW(Utf8ToWide(FormatDateTime("c", NowLocal())) + u" Running Profile " + Name);
    QApplication::restoreOverrideCursor();
    const int32_t RunNumber = TakeNextRunNumber();
    const bool RunUnattended = ForceUnattended || (!ForceAttended && IsChecked(cbRunNowUnattended) && CheckedRows);
    displayTimer_->stop();
    Profile->SkipEmptyPreview = IsChecked(cbSkipEmpty);
    try {
      (void)CallRun(*Profile, RunUnattended, false, true, Count == 1, RunNumber);
    } catch (const std::exception& E) {
      Profile->RunStatus = 2;
      Profile->LastRunResult = u"ERROR: " + Utf8ToWide(E.what());
      WriteSettingsString("rep_" + EncodeIniKey(Name), WideToUtf8(Profile->LastRunResult), "Reports");
      if (!(IsChecked(cbSkipFatal) && IsChecked(cbRunNowUnattended))) ShowExceptionMessage(E);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    (void)Profile->SaveSpecificFields(true, true, true, true, false);
    if (Name == CurrentProfileName) {
      Profile->ShowInEditor(this);
      EditedProfileItem = Row;
    }
    const std::string Result = WideToUtf8(Profile->LastRunResult);
    if (ResultTextIndicatesProblem(Result)) {
      if (ResultTextIndicatesProblem(ReadSettingsString("rep_" + EncodeIniKey(Name), "Reports"))) SetRowIcon(Row, 7);
    } else {
      const bool RunsByItself = Profile->ScheduledNormally || Profile->Realtime || Profile->RunWhenAvailable;
      SetRowIcon(Row, RunsByItself ? 6 : 2);
    }
    if (Profile->Canceled) AskBeforeNext = true;
    if (CloseAppNow) {
      if (TFProgressForm* F = ThreadProgressForm()) EndProgress(F, true);
      close();
      return;
    }
  }
  if (TFProgressForm* F = ThreadProgressForm()) EndProgress(F, true);
  // The digest after runs this window started: forced after a batch.
  if (TFSyncEmail* Email = FSyncEmail.load()) Email->SendDigest(BatchRun, false, false, NowLocal());
  BatchRun = false;
  update();
  TimerUpdateLists = true;
  ArmDisplayTimer(100);
}

// ---- The profile in the editor ----------------------------------------------------------

void TFSyncMain::ShowSummaryWindow(const std::vector<WideString>& Lines) {
  std::unique_ptr<TFShowStuff> Window(CreateShowStuffForm("Profile Configuration Summary", true, false));
  if (!Window) return;
  QStringList Text;
  for (const WideString& L : Lines) Text << WideToQt(L);
  Window->Memo1->setPlainText(Text.join(QLatin1Char('\n')));
  Window->Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  (void)Window->exec();
}

void TFSyncMain::ShowVerificationReport(const std::vector<std::string>& Lines) {
  if (Silent) return;
  std::unique_ptr<TFShowStuff> Window(CreateShowStuffForm("Verification Results", true, false));
  if (!Window) return;
  QStringList Text;
  for (const std::string& L : Lines) Text << QString::fromUtf8(L.data(), static_cast<qsizetype>(L.size()));
  Window->Memo1->setPlainText(Text.join(QLatin1Char('\n')));
  (void)Window->exec();
}

void TFSyncMain::ShowConfigurationSummary(const WideString& Name) {
  if (Silent || Name.empty()) return;
  std::unique_ptr<tProfile> Profile = NewProfileObject();
  Profile->Name = Name;
  if (!Profile->ReadFromReg(true)) return;
  ShowSummaryWindow(Profile->ConfigurationSummaryLines(SummaryProgramName(), SummaryWebSite()));
}

TQuickSetupPage& TFSyncMain::QuickSetup() {
  if (!quickSetup_) quickSetup_ = std::make_unique<TQuickSetupPage>(this, FExactMirror(), FLodestate());
  return *quickSetup_;
}

TFExactMirror& TFSyncMain::FExactMirror() {
  if (!fExactMirror_) fExactMirror_ = std::make_unique<TFExactMirror>(this);
  return *fExactMirror_;
}

TFLodestate& TFSyncMain::FLodestate() {
  if (!fLodestate_) fLodestate_ = std::make_unique<TFLodestate>(this);
  return *fLodestate_;
}

bool TFSyncMain::QuickSetupProfile(const WideString& Name) {
  TMainProfile Shown(this);
  Shown.Name = Name;
  if (!Name.empty() && !Shown.ReadFromReg(false)) return false;
  Shown.ShowInQuickSetup();
  if (QuickSetup().exec() != QDialog::Accepted) return false;
  TMainProfile Read(this);
  Read.ReadFromQuickSetup();
  if (Read.Name.empty()) return false;
  Read.SaveToReg();
  FlushSettingsFile(false, false);
  return true;
}

void TFSyncMain::LoadProfileIntoEditor(const WideString& Name) {
  EditedRunInfoCleared = false;
  const WideString Wanted = Name.empty() ? GetSelectedProfileName() : Name;
  std::unique_ptr<tProfile> Profile = NewProfileObject();
  Profile->Name = Wanted;
  const bool Stored = Profile->ReadFromReg(false);
  if (Stored) Profile->ShowInEditor(this);
  Profile->ReadFromEditor(this);
  CurrentProfileName = Profile->Name;
  FJob().edProfileName->setText(WideToQt(Profile->Name));
  EditorBaseline.reset();
  if (Stored) EditorBaseline = std::move(Profile);
}

bool TFSyncMain::RunEditedProfile(bool RunFlag, bool VerifyOnly, bool PassFlag1, bool PassFlag2,
                                  bool& StopRequested, bool QuietErrors, bool SummaryOnly) {
  displayTimer_->stop();
  TMainControlsOff Off(*this);
  StopRequested = false;
  LastRunResultText.clear();
  if (BlankText(QtToWide(FJob().edLeftPath->text()))) {
    LastRunResultText = "Please specify a left hand path";
    ShowUnlessSilent(LastRunResultText);
    return false;
  }
  if (BlankText(QtToWide(FJob().edRightPath->text()))) {
    LastRunResultText = "Please specify a right hand path";
    ShowUnlessSilent(LastRunResultText);
    return false;
  }
  std::unique_ptr<tProfile> Profile = NewProfileObject();
  // "/CHOOSESUBFOLDERS": the selection first; cancelled, nothing runs.
  if (CommandLineFlags.ChooseSubfolders) {
    FJob().rbSelectedSubfolders->setChecked(true);
    FJob().rbSelectedSubfoldersMouseUp();
    if (FJob().SubfolderDialogResult == 2) return false;
  }
  Profile->ReadFromEditor(this);
  return RunProfileObject(*Profile, RunFlag, VerifyOnly, PassFlag1, PassFlag2, StopRequested, QuietErrors,
                          SummaryOnly);
}

bool TFSyncMain::RunsFromStore() const { return headless_ && !CommandLineFlags.ChooseSubfolders; }

bool TSyncMainSession::ProfileIsStored(const WideString& Name) {
  std::unique_ptr<tProfile> Profile = NewProfileObject();
  Profile->Name = Name;
  return Profile->ReadFromReg(false);
}

bool TSyncMainSession::RunStoredProfile(const WideString& Name, bool RunFlag, bool PassFlag1, bool PassFlag2,
                                        bool& StopRequested, bool QuietErrors) {
  StopDisplayTimer();
  StopRequested = false;
  LastRunResultText.clear();
  LastRunFailureText.clear();
  LastRunTrustAdvice.clear();
  std::unique_ptr<tProfile> Profile = NewProfileObject();
  Profile->Name = Name;
  // As the editor reads it: paths as stored (the run expands them).
  if (!Profile->ReadFromReg(false)) {
    LastRunResultText = "Profile not found.";
    ShowUnlessSilent(LastRunResultText);
    return false;
  }
  if (EditedRunInfoCleared) {
    Profile->LastRun = Profile->LastSuccessfulRun = Profile->LoadedLastRun = 0.0;
    Profile->LastRunResult.clear();
  }
  if (BlankText(Profile->LeftPath)) {
    LastRunResultText = "Please specify a left hand path";
    ShowUnlessSilent(LastRunResultText);
    return false;
  }
  if (BlankText(Profile->RightPath)) {
    LastRunResultText = "Please specify a right hand path";
    ShowUnlessSilent(LastRunResultText);
    return false;
  }
  TMainControlsOff Off(*this);
  return RunProfileObject(*Profile, RunFlag, false, PassFlag1, PassFlag2, StopRequested, QuietErrors, false);
}

bool TSyncMainSession::RunProfileObject(tProfile& ProfileRef, bool RunFlag, bool VerifyOnly, bool PassFlag1,
                                        bool PassFlag2, bool& StopRequested, bool QuietErrors, bool SummaryOnly) {
  tProfile* const Profile = &ProfileRef;
  const bool Overrides = !CommandLineFlags.LeftOverride.empty() || !CommandLineFlags.RightOverride.empty() ||
                         !CommandLineFlags.MaskOverride.empty() || !CommandLineFlags.ExclOverride.empty();
  // "/MASK=" and "/EXCL=" replace the profile's inclusions and exclusions
  // for this run; the settings are not written back after such a run.
  if (!CommandLineFlags.MaskOverride.empty()) Profile->FileMasks = Utf8ToWide(CommandLineFlags.MaskOverride);
  if (!CommandLineFlags.ExclOverride.empty())
    Profile->ExcludeFileMasks = Utf8ToWide(CommandLineFlags.ExclOverride);
  if (!SummaryOnly) SetActivityText(u"Running Profile " + Profile->Name);
  bool Result = false;
  if (SummaryOnly) {
    if (!Silent) ShowSummaryWindow(Profile->ConfigurationSummaryLines(SummaryProgramName(), SummaryWebSite()));
  } else if (VerifyOnly) {
    // An explicit verification: attended, its report shown.
    try {
      Profile->Reset(true);
      Profile->VerifySyncStatistics(Silent, !Silent, nullptr);
      Result = Profile->DifferingFileCount == 0 && Profile->BinaryComparisonFailures == 0;
      LastRunResultText = Result ? "Verified: no differences"
                                 : "Differing files (not identical): " + std::to_string(Profile->DifferingFileCount);
    } catch (const std::exception& E) {
      LastRunResultText = std::string("ERROR: ") + E.what();
      if (!QuietErrors) ShowRunException(E);
    }
  } else if (IsProfileRunBySchedulerProgram(Profile->Name)) {
    LastRunResultText = "The timer is currently running this profile.";
  } else {
    StopDisplayTimer();
    const int32_t RunNumber = TakeNextRunNumber();
    Profile->SkipEmptyPreview = SkipEmptyPreviewChosen();
    try {
      (void)CallRun(*Profile, RunFlag, false, PassFlag2, PassFlag1, RunNumber);
    } catch (const std::exception& E) {
      Profile->RunStatus = 2;
      Profile->LastRunResult = u"ERROR: " + Utf8ToWide(E.what());
      try {
        WriteSettingsString("rep_" + EncodeIniKey(Profile->Name), WideToUtf8(Profile->LastRunResult), "Reports");
        FlushSettingsFile(false, false);
      } catch (const std::exception& Inner) {
        CheckPoint(std::string("RunEditedProfile report: ") + Inner.what());
      }
      if (!QuietErrors) ShowRunException(E);
    }
    if ((Store() != nullptr || MainSettingsStore.load() != nullptr) && !::ConfigReadOnly && !Overrides)
      FlushSettingsFile(!Silent, false);
    LastRunResultText = WideToUtf8(Profile->LastRunResult);
    LastRunFailureText = FailedRunText(*Profile);
    LastRunTrustAdvice = WideToUtf8(Profile->TrustAdvice);
    ShowRunInEditor(*Profile);
    const WideString Message = Profile->LastErrorText;
    if (!TerminationPending && Profile->ShouldReportProblems() &&
        Message.find(u"Could not find a volume named ") == WideString::npos) {
      ComeToFront();
      std::string Text = "The following message is available from the profile run:\r\n\r\n" +
                         WideToUtf8(Profile->ErrorMessage) + "\r\n" + WideToUtf8(Message);
      if (RunListGiven)
        Text += "\r\n\r\nThis message can be avoided by adding the /S command line parameter (/S=silent).";
      UserMessage(Text);
    }
    // A profile the run refused before it began (a disabled one) did not
    // run: that is no success.
    const bool RefusedAsDisabled = Profile->Disabled && !Profile->RunBegun;
    if (RefusedAsDisabled) LastRunResultText = "Not started: the profile is disabled";
    // A cancel that came once the run had done its work (SIGTERM while its
    // "after" command ran, which only stops the command) leaves the result
    // it stored standing: that result is the run's outcome.
    const bool CancelledAfterItsWork = TerminationPending && Profile->WorkCompleted &&
                                       !ResultTextIndicatesProblem(LastRunResultText) &&
                                       Profile->RunStatus != 2 && !Profile->ProblemOccurred &&
                                       !Profile->PackageCopyFailed && !Profile->PackageTransferPending &&
                                       !Profile->TooManyErrors;
    Result = !RefusedAsDisabled && (CancelledAfterItsWork || !Profile->RunHadProblems());
    // Stopped by a cancel (the user's, the program ending), not only by a
    // failure that stopped the run: a list run asks before going on only then.
    StopRequested = Profile->StopRequested && Profile->CheckCanceled(false, false);
  }
  SetActivityText(u"");
  // The command line's paths and masks serve one run only.
  CommandLineFlags.LeftOverride.clear();
  CommandLineFlags.RightOverride.clear();
  CommandLineFlags.MaskOverride.clear();
  CommandLineFlags.ExclOverride.clear();
  LeftOverride.clear();
  RightOverride.clear();
  return Result;
}

bool TSyncMainSession::RunCommandLineProfile(const WideString& Name, bool& Cancelled) {
  // An attended run shows its preview unless "/O" skips it.
  return RunStoredProfile(Name, Unattended, false, !NoPreviewParam, Cancelled, false);
}

bool TSyncMainSession::RunStoredProfileByName(const WideString& Name, bool Here) {
  if (Here) {
    bool Stop = false;
    bool Result = false;
    try {
      Result = RunStoredProfile(Name, Unattended, false, !NoPreviewParam, Stop, false);
    } catch (const std::exception& E) {
      ShowRunException(E);
    }
    return Result;
  }
  // The run number and the run-thread list belong to the main thread.
  auto Start = [this, Name] {
    if (!RunProfileInThread(this, Name, false, TakeNextRunNumber(), u""))
      CheckPointW(u"RUN PROFILE not started (runs already): " + Name);
  };
  if (IsMainThread())
    Start();
  else
    PostToSession(Start);
  return true;
}

void TFSyncMain::StopDisplayTimer() { displayTimer_->stop(); }

void TFSyncMain::ShowRunInEditor(tProfile& Profile) {
  if (fJob_) FJob().ShowRunInfo(Profile);
}

bool TFSyncMain::SkipEmptyPreviewChosen() const { return IsChecked(cbSkipEmpty); }

bool TFSyncMain::RunProfileByNameHook(const WideString& Name) {
  const bool Here =
      IsMainThread() && !ExecutingExternalCommand() && runsInWindow_ == 0 && RunsInProgress == 0 && !closing_;
  if (!Here || RunsFromStore()) return RunStoredProfileByName(Name, Here);
  const WideString Previous = CurrentProfileName;
  LoadProfileIntoEditor(Name);
  if (QtToWide(FJob().edProfileName->text()) != Name) {
    if (!Previous.empty()) LoadProfileIntoEditor(Previous);
    return false;
  }
  bool Stop = false;
  bool Result = false;
  try {
    Result = RunEditedProfile(Unattended, false, false, !NoPreviewParam, Stop, false, false);
  } catch (const std::exception& E) {
    ShowRunException(E);
  }
  if (!Previous.empty() && !closing_) LoadProfileIntoEditor(Previous);
  return Result;
}
