// The copier's side of the main-thread boundary: the status line of the
// current step, yes/no questions, messages, per-file questions and the
// write-error choice from any thread, the spare connections and the MD5
// progress callback of a restore.

#include "engine/prepare/QuestionGate.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/UiServices.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"

const char* const CopyingActivityNames[kCopyingActivityCount] = {
    "None",      "Copying",    "Moving",           "FindingResumePoint", "CopyingZIPFile",
    "Zipping",   "Encrypting", "Checksumming",     "Retrying",           "CreatingTempFile",
    "WaitingForMD5", "Connecting", "Unzipping",    "Verifying"};

namespace {
// The integer part of Done / Total * 100 (Total > 0).
WideString Percent(int64_t Done, int64_t Total) {
  const double Value = static_cast<double>(Done) / static_cast<double>(Total) * 100.0;
  return Utf8ToWide(std::to_string(static_cast<int64_t>(Value)));
}
}  // namespace

void TFileCopyClass::ShowCopyStatus(WideString& Text) const {
  const int64_t Total = TransferTotal;
  const int64_t Done = BytesDoneMark.load(std::memory_order_relaxed);
  const uint8_t Kind = TransferKind.load(std::memory_order_relaxed);
  switch (Kind) {
    case acNone:
      Text.clear();
      break;
    case acCopying:
      Text = Utf8ToWide(Profile ? Profile->RunModeText : std::string("Copying")) + u" " + DisplayPath(FileName);
      break;
    case acMoving:
      Text = u"Moving " + FileName;
      break;
    case acFindingResumePoint:
      Text = u"Finding Resume Point";
      break;
    case acCopyingZIPFile:
      Text = u"Copying ZIP";
      break;
    case acZipping:
    case acEncrypting:
      Text = (Kind == acZipping ? u"Zipping " : u"Encrypting ") + FileName;
      if (Total > 0 && Done > 0 && Done <= Total) Text += u" (" + Percent(Done, Total) + u"%)";
      break;
    case acChecksumming:
      Text = u"Checksumming";
      break;
    case acRetrying:
      if (const int64_t Code = LastRetryError.load(std::memory_order_relaxed); Code == 0)
        Text = u"RETRYING";
      else
        Text = u"RETRYING (" + Utf8ToWide(std::to_string(Code)) + u": " +
               Utf8ToWide(ErrorCodeText("", "", Code, false, false)) + u")";
      break;
    case acCreatingTempFile:
      Text = u"Creating temp copy for " + FileName;
      break;
    case acWaitingForMD5:
      Text = u"Waiting for remotely generated checksum file";
      if (const int32_t Seconds = PartialUpdate.ChecksumWaitCount.load(std::memory_order_relaxed); Seconds >= 1)
        Text += u" (" + Utf8ToWide(std::to_string(Seconds)) + u"s)";
      break;
    case acConnecting:
      Text = u"Connecting";
      break;
    case acUnzipping:
      Text = u"Unzipping " + FileName;
      if (const int32_t Package = RestorePackageCounter.load(std::memory_order_relaxed); Package > 0)
        Text += u", part " + Utf8ToWide(std::to_string(Package));
      if (Total > 0 && Done > 0) Text += u", " + Percent(Done, Total) + u"%";
      break;
    case acVerifying:
      Text = u"Verifying " + FileName;
      if (Total > 0 && Done > 0) Text += u" (" + Percent(Done, Total) + u"%)";
      break;
    default:
      throw ERangeError("Range check error");
  }
}

void TFileCopyClass::WaitForMainThread(uint8_t Waiting) {
  // The hand-over fields are written; publishing the state (release) hands
  // them to the main thread, whose answer is read after its csBusy (acquire).
  CopyState.store(Waiting, std::memory_order_release);
  if (!WakeEvent) WakeEvent = std::make_unique<TAutoResetEvent>();
  // The answer sets the event, so the wait ends with it; the time-out only
  // re-checks the state in case a wake-up was taken by another waiter.
  while (CopyState.load(std::memory_order_acquire) == Waiting) (void)WakeEvent->WaitFor(100);
  CopyState.store(csBusy, std::memory_order_release);
  WakeEvent->Reset();
}

bool TFileCopyClass::AskUser(const WideString& Text, bool Default, bool AllowCancel, int32_t Timeout) {
  if (Profile && Profile->NoDialogs) return Default;
  if (MainThread().IsMainThread())
    return AskOrTakeUnattendedAnswer(Profile, WideToUtf8(Text), Default, Default ? "Yes" : "No",
                                     [&] { return UserDecision(Text, Default, AllowCancel, true, Timeout); });
  PromptText = Text;
  QuestionDefault = Default;
  QuestionCancelAllowed = AllowCancel;
  QuestionTimeout = Timeout;
  WaitForMainThread(csDecision);
  return MessageAnswer;
}

void TFileCopyClass::ShowPrompt(const WideString& Text) {
  if (Profile && Profile->NoDialogs) return;
  if (MainThread().IsMainThread()) {
    (void)UserMessage(WideToUtf8(Text), false);
    return;
  }
  PromptText = Text;
  WaitForMainThread(csWarning);
}

int32_t TFileCopyClass::AskPerFileQuestion(uint8_t Kind, const WideString& ASourcePath, const WideString& ADestPath,
                                           bool IsDestination, int64_t ASourceSize, int64_t ADestSize,
                                           int64_t ASourceTime, int64_t ADestTime) {
  LastQuestionKind = Kind;
  tSyncProfileRun* const Run = Profile;
  if (Run == nullptr || Kind > 4) return 218;
  // The user chose this copy when asked about the file earlier in the run:
  // that answer stands for the file's overwrite questions.
  if (Kind < 3 && Entry != nullptr && FileQuestionAnswered(*Entry)) return 0;
  if (Run->BackgroundRun) {
    if (!Run->QuestionDecided[Kind]) return 218;
    return Run->QuestionAllowed[Kind] ? 0 : 218;
  }
  if (MainThread().IsMainThread())
    return Run->HowToHandleProblem(Kind, ASourcePath, ADestPath, IsDestination, ASourceSize, ADestSize, ASourceTime,
                                   ADestTime);
  QuestionKind = Kind;
  WaitForMainThread(csProblem);
  return Answer;
}

int32_t TFileCopyClass::AskChoice(const WideString& Text, int32_t Default) {
  static const std::vector<WideString> Choices = {u"Try again on same destination volume",
                                                  u"Try again after I insert new disk", u"Don't retry this file"};
  if (MainThread().IsMainThread())
    return Profile ? Profile->AskWriteErrorChoice(Text, Choices, Default) : AskChoiceList(Text, Choices, true, Default);
  PromptText = Text;
  ChoiceDefault = Default;
  WaitForMainThread(csChoice);
  return Answer;
}

tNxFolderTraverse* TFileCopyClass::GetConnection(bool LeftSide, int32_t CopierIndex) {
  std::unique_ptr<tNxFolderTraverse>& Connection = LeftSide ? SourceConnection : DestConnection;
  if (Connection) return Connection.get();
  if (Profile) Profile->NotifyCopierStatus(CopierIndex, 2, u"Connecting");
  TransferKind.store(acConnecting, std::memory_order_relaxed);
  ConnectionError.clear();
  try {
    if (Profile) Connection = Profile->CreateSpareTraverser(LeftSide);
  } catch (const std::exception& E) {
    // The copier pool decides what to do without it, and says why.
    Connection.reset();
    ConnectionError = E.what();
  } catch (...) {
    Connection.reset();
  }
  return Connection.get();
}

tNxFolderTraverse* TFileCopyClass::GetSourceConnection(int32_t CopierIndex) {
  return GetConnection(true, CopierIndex);
}

tNxFolderTraverse* TFileCopyClass::GetDestConnection(int32_t CopierIndex) {
  return GetConnection(false, CopierIndex);
}

void TFileCopyClass::MD5Progress(bool& Cancel, int64_t Position) {
  DoProcessMessages();
  if (Profile && Profile->ProgressCanceled()) {
    Cancel = true;
    return;
  }
  TransferKind.store(acVerifying, std::memory_order_relaxed);
  RaiseBytesDoneMark(Position);
}
