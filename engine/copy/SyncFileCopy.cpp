// TFileCopyClass's lifetime (construction, Reset, the destructor's order),
// its spare connections, the bytes-done mark, the partial-update binding and
// the copier thread's job loop.
#include "engine/copy/SyncFileCopy.h"


#include "engine/SyncProfileRunClass.h"
#include "engine/copy/ExternalToolManager.h"
#include "engine/copy/ZIPPackages.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/WinErrors.h"

namespace {
std::mutex gNeverZipMutex;
WideString gNeverZipMasks;  // guarded by gNeverZipMutex
}  // namespace

std::atomic<int32_t> CopierThreadPriority{0};
std::atomic<bool> ProgressDebug{false};

void SetNeverZipMasks(const WideString& Masks) {
  std::lock_guard<std::mutex> Lock(gNeverZipMutex);
  gNeverZipMasks = Masks;
}

WideString NeverZipMasks() {
  std::lock_guard<std::mutex> Lock(gNeverZipMutex);
  return gNeverZipMasks;
}

void TPartialUpdateLogic::Setup(tSyncProfileRun* AProfile, TFileCopyClass* ACopier) {
  Profile = AProfile;
  Copier = ACopier;
  ChecksumWaitCount = 0;
}

void TPartialUpdateLogic::Finalize() {
  Profile = nullptr;
  Copier = nullptr;
  WorkFileName.clear();
}

TFileCopyClass::TFileCopyClass(tSyncProfileRun* AProfile) {
  Reset(AProfile);
  ZipPackages = std::make_unique<TdmZIPPackages>(this);
}

void TFileCopyClass::Reset(tSyncProfileRun* AProfile) {
  Profile = AProfile;
  PartialUpdate.Setup(AProfile, this);
  CopyState.store(csNotStarted, std::memory_order_release);
  DestStat.reset();
  DatabaseRecord.Clear();
}

void TFileCopyClass::CheckPoint(const char* Text) {
  if (Profile)
    Profile->SetCheckPoint(std::string(Text));
  else
    SetGlobalCheckPoint(Text);
}

TFileCopyClass::~TFileCopyClass() {
  CheckPoint("FCCD 1");
  DatabaseRecord.ForgetStrings();
  ZipPackages.reset();
  ExternalTools.reset();
  PartialUpdate.Finalize();
  CheckPoint("FCCD 2");
  SourceConnection.reset();
  CheckPoint("FCCD 3");
  DestConnection.reset();
  CheckPoint("FCCD 4");
  if (CopyThread) {
    if (CopyState.load(std::memory_order_acquire) != csStopped) {
      CheckPoint("FCCD 5");
      CopyThread->Terminate();
      CheckPoint("FCCD 6");
      if (WakeEvent) WakeEvent->Set();
      CheckPoint("FCCD 7");
      try {
        CopyThread->WaitFor();
      } catch (...) {
      }
      CheckPoint("FCCD 8");
    }
    CheckPoint("FCCD 9");
    CopyThread->WaitFor();  // an ended thread is joined at once
    CopyThread.reset();
    CheckPoint("FCCD A");
  }
  WakeEvent.reset();
  CheckPoint("FCCD B");
  if (TransferBuffer) {
    CheckPoint("FCCD C");
    TransferBuffer.reset();
  }
  CheckPoint("FCCD D");
  ThreadLog.reset();
  CheckPoint("FCCD E");
  FreeSpareConnections();
  CheckPoint("FCCD F");
  CheckPoint("FCCD G");
}

void TFileCopyClass::DisconnectSpareConnections() {
  for (tNxFolderTraverse* Connection : {SourceConnection.get(), DestConnection.get()}) {
    if (Connection == nullptr || !Connection->IsRemote()) continue;
    try {
      Connection->Disconnect();
    } catch (...) {
    }
  }
}

void TFileCopyClass::FreeSpareConnections() {
  SourceConnection.reset();
  DestConnection.reset();
}

void TFileCopyClass::RaiseBytesDoneMark(int64_t Value) {
  if (Value == 0) {
    BytesDoneMark.store(0, std::memory_order_relaxed);
    return;
  }
  int64_t Current = BytesDoneMark.load(std::memory_order_relaxed);
  while (Value > Current && !BytesDoneMark.compare_exchange_weak(Current, Value, std::memory_order_relaxed)) {
  }
}

int TCopyThread::Start() {
  return Thread.Start([this] { Execute(); }, kCopierThreadStackSize);
}

void TCopyThread::Execute() {
  // FileCopy wrote the first job and set csBusy before starting the thread.
  SetNameTagSettings(NameTags);
  for (;;) {
    int64_t Result = 0;
    try {
      Result = Copier.CopyFileMain();
    } catch (const std::exception& E) {
      // A failed job never ends the thread: the failure becomes the result.
      try {
        const std::string Message = E.what();
        tSyncProfileRun* Run = Copier.Profile;
        if ((Run && Run->CheckCanceled(true, true)) || Message.find("Operation Canceled") != std::string::npos) {
          Result = 217;
        } else {
          Result = GetLastError();
          Copier.LastError = Utf8ToWide(Message);
          if (Result == 0) Result = WinError::AccessDenied;
        }
      } catch (...) {
        if (Result == 0) Result = WinError::AccessDenied;
      }
      Copier.LastResult.store(Result, std::memory_order_relaxed);
    }
    Copier.CopyState.store(csDone, std::memory_order_release);
    if (Copier.Profile) Copier.Profile->CopierFreeEvent.Set();
    // Only a new job (csBusy), csDoStop or Terminate ends the wait: a
    // wake-up left over from an answered question is not a job.
    uint8_t State;
    do {
      Copier.WakeEvent->Wait();
      State = Copier.CopyState.load(std::memory_order_acquire);
    } while (State != csBusy && State != csDoStop && !Terminated.load(std::memory_order_acquire));
    if (State == csDoStop) {
      Copier.DisconnectSpareConnections();
      break;
    }
    if (Terminated.load(std::memory_order_acquire)) break;
  }
  Copier.CopyState.store(csStopped, std::memory_order_release);
  if (Copier.Profile) Copier.Profile->CopierFreeEvent.Set();
}
