// tProfile's life (construction, the host fields, destruction) and the
// headless answers of the main window base.
#include "host/TarvProfile.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <set>
#include <stdexcept>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "remote/SyncFTPTraverser.h"

// Ties a profile object to the main window it reports to: construction sets up the host fields,
// the run's requests are passed on to the window, and destruction closes what the profile showed.
// The window may be null, and each operation then does nothing or falls back to a default. The run
// marker, the Quit switches and the closing of windows act only on the main thread, so a profile
// on a run thread leaves them alone.
TUserAnswer tSyncMainFormBase::AskSchedulerQuestion(const WideString& Question) {
  if (UserDecisionBox(Question, false, true, true, -1)) return TUserAnswer::Yes;
  return QuestionCancelled.load() ? TUserAnswer::Cancel : TUserAnswer::No;
}

// The comma expression writes the first checkpoint before the base constructor runs, so a failure
// in there can be told from one in InitHostFields.
tProfile::tProfile(tSyncMainFormBase* Host)
    : tSyncProfileRun((CheckPoint("tProfCr0"), static_cast<TPrepHost*>(Host))), hostForm_(Host) {
  CheckPoint("tProfCr1");
  InitHostFields();
  CheckPoint("tProfCrX");
}

tProfile::tProfile(tSyncMainFormBase* Host, const WideString& ProfileName)
    : tSyncProfileRun(static_cast<TPrepHost*>(Host), ProfileName), hostForm_(Host) {
  InitHostFields();
}

// Exceptions stop here, because one that leaves a destructor ends the program.
tProfile::~tProfile() {
  try {
    if (InMainThread()) CloseProgressWindow();
    DetachProgressRelay();
    if (InMainThread() && RunMessagesAdded && hostForm_ != nullptr) hostForm_->CloseResultsWindow();
  } catch (...) {
  }
}

// MemSize is in bytes: 536870912 gives 524288 KB. Without a window the budget is 1048576 KB, which
// is 1 GB.
int32_t tProfile::MemoryLimitKB() const {
  if (hostForm_ == nullptr) return 1048576;
  const int64_t KB = hostForm_->MemSize / 1024;
  if (KB > INT32_MAX || KB < INT32_MIN) throw std::range_error("MemoryLimitKB: range check error");
  return static_cast<int32_t>(KB);
}

void tProfile::HostRunSummaryWritten() {
  if (hostForm_ == nullptr) return;
  // The files the run leaves changed on both sides: the rows still marked
  // as conflicts, and the ones a question would have asked about.
  std::vector<WideString> Paths;  // in the order found, each once
  std::set<WideString> Seen;
  const auto Add = [&Paths, &Seen](const WideString& Relative) {
    // Duplicates are judged on the finished path, so a file found both as a conflict row and as a
    // prompt path is listed once.
    WideString Path = DisplayPath(NormalizePathW(u"/" + Relative, u'/'));
    if (Seen.insert(Path).second) Paths.push_back(std::move(Path));
  };
  if (CompareList)
    for (const auto& Entry : *CompareList)
      if (Entry->Action == cmConflict && !Entry->LeftIsFolder() && !Entry->RightIsFolder())
        Add(Entry->GetRelativePathName(false));
  if (ConflictPromptPaths)
    for (int32_t I = 0; I < ConflictPromptPaths->Count(); ++I) Add(ConflictPromptPaths->Get(I));
  // Called with an empty list too, which tells the window that this profile has no conflicts left.
  hostForm_->ReportUnresolvedConflicts(Name, Paths);
}

void tProfile::InitHostFields() {
  // Every program that runs profiles reaches remote sides the same way.
  static std::once_flag RemoteSides;
  // Runs once per process, whichever thread makes the first profile. If it throws, the next
  // construction tries again.
  std::call_once(RemoteSides, InstallRemoteSides);
  AttachProgressRelay();
  PreviewNodesByDepth.assign(100, nullptr);
  PreviewMaxDepth = 0;
}

std::unique_ptr<tProfile> tProfile::NewProfileObject() const { return std::make_unique<tProfile>(hostForm_); }

void tProfile::SetHostRunningMarker(bool Running) {
  if (hostForm_ != nullptr && InMainThread()) hostForm_->SetProfileRunning(Running);
}

void tProfile::HostDisableQuit() {
  if (hostForm_ != nullptr && InMainThread()) hostForm_->DisableQuit();
}

void tProfile::HostEnableQuit() {
  if (hostForm_ != nullptr && InMainThread()) hostForm_->EnableQuit();
}

// The numbers are the engine's answer codes: 1 for yes, 2 for cancel, 0 for no. Without a window
// the engine's own version answers.
int32_t tProfile::AskDangerousExactMirror(const WideString& Question) {
  if (hostForm_ == nullptr) return tSyncProfileRun::AskDangerousExactMirror(Question);
  switch (hostForm_->AskSchedulerQuestion(Question)) {
    case TUserAnswer::Yes: return 1;
    case TUserAnswer::Cancel: return 2;
    default: return 0;
  }
}

// WriteLog takes effect only while the calling thread's protocol log is in use.
void tProfile::ReportRunMessage(const WideString& Message, bool ShowBox, bool WriteLog) {
  LogAndShowMessage(Message, ShowBox, WriteLog && ThreadLogContext.ProtocolLogInUse, &ThreadLogContext.ProtocolLog);
}
