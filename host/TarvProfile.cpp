// tProfile's life (construction, the host fields, destruction) and the
// headless answers of the main window base.
#include "host/TarvProfile.h"

#include <climits>
#include <mutex>
#include <stdexcept>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "remote/SyncFTPTraverser.h"

TUserAnswer tSyncMainFormBase::AskSchedulerQuestion(const WideString& Question) {
  if (UserDecisionBox(Question, false, true, true, -1)) return TUserAnswer::Yes;
  return QuestionCancelled.load() ? TUserAnswer::Cancel : TUserAnswer::No;
}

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

tProfile::~tProfile() {
  try {
    if (InMainThread()) CloseProgressWindow();
    DetachProgressRelay();
    if (InMainThread() && RunMessagesAdded && hostForm_ != nullptr) hostForm_->CloseResultsWindow();
  } catch (...) {
  }
}

int32_t tProfile::MemoryLimitKB() const {
  if (hostForm_ == nullptr) return 1048576;
  const int64_t KB = hostForm_->MemSize / 1024;
  if (KB > INT32_MAX || KB < INT32_MIN) throw std::range_error("MemoryLimitKB: range check error");
  return static_cast<int32_t>(KB);
}

void tProfile::HostRunSummaryWritten() {
  if (hostForm_ == nullptr || !ConflictPromptPaths) return;
  WideString Text;
  for (int32_t I = 0; I < ConflictPromptPaths->Count(); ++I) {
    if (I > 0) Text += u"\r\n";
    Text += ConflictPromptPaths->Get(I);
  }
  hostForm_->ShowUserNotification(Name, u"Completed At " + Utf8ToWide(FormatDateTime("ddddd tt", NowLocal())), Text);
}

void tProfile::InitHostFields() {
  // Every program that runs profiles reaches remote sides the same way.
  static std::once_flag RemoteSides;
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

int32_t tProfile::AskDangerousExactMirror(const WideString& Question) {
  if (hostForm_ == nullptr) return tSyncProfileRun::AskDangerousExactMirror(Question);
  switch (hostForm_->AskSchedulerQuestion(Question)) {
    case TUserAnswer::Yes: return 1;
    case TUserAnswer::Cancel: return 2;
    default: return 0;
  }
}

void tProfile::ReportRunMessage(const WideString& Message, bool ShowBox, bool WriteLog) {
  LogAndShowMessage(Message, ShowBox, WriteLog && ThreadLogContext.ProtocolLogInUse, &ThreadLogContext.ProtocolLog);
}
