// tSyncProfileRun's lifetime: construction with its run objects, the
// destructor's order, Reset and ResetCounters, and the default host
// operations of the copy engine.
#include <exception>

#include "engine/prepare/QuestionGate.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"
#include "platform/WinErrors.h"

// Sets up a run object, returns it to its starting state and takes it down in a fixed order. The
// constructors that take a host create the copier and the package transfer through
// CreateRunObjects; the default one does not, so Copier can be null. The destructor finishes the
// run, closes the log, sends the mail and gives up the job lock before it frees the run objects.
// RunLock guards the deferred statistics and the notes on replaced versions while they are
// cleared.
tSyncProfileRun::tSyncProfileRun() : tSyncProfilePrep() {}

tSyncProfileRun::tSyncProfileRun(TPrepHost* AHost) : tSyncProfilePrep(AHost) { CreateRunObjects(); }

tSyncProfileRun::tSyncProfileRun(TPrepHost* AHost, const WideString& ProfileName)
    : tSyncProfilePrep(AHost, ProfileName) {
  CreateRunObjects();
}

void tSyncProfileRun::CreateRunObjects() {
  SetCheckPoint("SyPRCr1a");
  Copier = std::make_unique<TFileCopyClass>(this);
  PackageTransfer = std::make_unique<TdmPackageTransfer>();
  SetCheckPoint("SyPRCr1b");
}

tSyncProfileRun::~tSyncProfileRun() {
  // Each step runs even when an earlier one failed: a destructor must not
  // leave the job lock or a copier thread behind.
  Destroying = true;
  // An exception leaving a destructor would end the program, so each of these steps has its own
  // try.
  try {
    DoSomeFinishingThings(true);
  } catch (...) {
  }
  SetCheckPoint("DES1");
  try {
    CloseRunLog();
  } catch (...) {
  }
  SetCheckPoint("DES2");
  try {
    SendNotificationEmail(true);
  } catch (...) {
  }
  CloseJobLock();
  SetCheckPoint("DES3");
  ErrorFileList.reset();
  SetCheckPoint("DES4");
  RunMessageList.reset();
  SetCheckPoint("DES5");
  Copier.reset();
  SetCheckPoint("DES6");
  {
    // The inner block releases RunLock before the remaining objects are freed.
    std::lock_guard<std::mutex> Lock(RunLock);
    DeferredStatList.reset();
    DeferredStats.clear();
  }
  PackageTransfer.reset();
  SetCheckPoint("DES7");
  CopierPool.clear();
  ProfileSummary.reset();
  SetCheckPoint("DES8");
  SetCheckPoint("DESI");
  SetCheckPoint("DESX");
}

void tSyncProfileRun::CloseJobLock() {
  // A borrowed lock belongs to the run that lent it, as in RunPackageResume, and must not be
  // closed here. Clearing the handle below makes a second call do nothing.
  if (JobLock == nullptr || JobLockBorrowed) return;
  CloseHandle(JobLock);
  JobLock = nullptr;
}

void tSyncProfileRun::Reset(bool KeepLogWriter) {
  SetCheckPoint("RunRsetA");
  // The base class is reset first, then the fields of the run.
  tSyncProfilePrep::Reset(KeepLogWriter);
  ActionSucceeded = false;
  WorkCompleted = false;
  CleanupDone = false;
  FinishingDone = false;
  FinalStatusShown = false;
  OutOfDiskSpace = false;
  DeletionsHeldBack = 0;
  DeletionsLeftStanding = 0;
  DeletionsReached.clear();
  DeletionsNotCarriedLogged = false;
  {
    std::lock_guard<std::mutex> Guard(RunLock);
    ReplacedVersionNotes.clear();
  }
  TooManyErrors = false;
  ErrorFileCount = 0;
  ActionFlagA = false;
  ActionFlagB = false;
  ZipPackagingOff = false;
  PackageCopyFailed = false;
  PackageTransferPending = false;
  IntermediateLocationActive = false;
  NewVolumeRequested = false;
  DeletionsDisabled = false;
  RunFlagC = false;
  RunFlagD = false;
  RunFlagE = false;
  NoCompressionLeft = false;
  NoCompressionRight = false;
  PackagesCopied = 0;
  VolumeChanged = false;
  VolumeUnmounted = false;
  FreeSpaceCheckOff = false;
  RetryWithEncodedName = false;
  ErrorOccurred = false;
  IntermediatePath.clear();
  IntermediatePathA.clear();
  ErrorFileList.reset();
  RunMessageList.reset();
  // Copier is kept and reset, not created anew.
  if (Copier) Copier->Reset(this);
  SetCheckPoint("RunRsetX");
}

void tSyncProfileRun::ResetCounters() {
  tSyncProfilePrep::ResetCounters();
  RunInfo = nullptr;
}

int32_t tSyncProfileRun::AskWriteErrorChoice(const WideString& Text, const std::vector<WideString>& Choices,
                                             int32_t Default) {
  // Default counts from 1: a Default of 2 takes Choices[1], while 0 or a number beyond the list
  // gives "Cancel" as the unattended answer.
  const std::string Answer =
      Default >= 1 && Default <= static_cast<int32_t>(Choices.size()) ? WideToUtf8(Choices[Default - 1]) : "Cancel";
  return AskOrTakeUnattendedAnswer(this, WideToUtf8(Text), Default, Answer,
                                   [&] { return AskChoiceList(Text, Choices, true, Default); });
}

std::unique_ptr<tNxFolderTraverse> tSyncProfileRun::CreateSpareTraverser(bool LeftSide) {
  const WideString& Path = LeftSide ? RunLeftPath : RunRightPath;
  // A local side has no connection to repeat, so callers must expect null.
  if (!IsRemotePath(Path)) return nullptr;
  // The side's connection once more: no questions, and the time zone the
  // first connection measured.
  return CreateTraverser(Path, LeftSide ? LeftToRight : RightToLeft, LeftSide ? RightToLeft : LeftToRight, LeftSide,
                         false, false, true, false, false, true, nullptr, nullptr);
}
