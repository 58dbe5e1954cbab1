// TFileCopyClass's lifetime (construction, Reset, the destructor's order),
// its spare connections, the bytes-done mark and the partial-update binding.
#include "engine/copy/SyncFileCopy.h"

#include "engine/run/SyncProfileRunClass.h"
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
    Profile->SetCheckPoint(Text);
  else
    SetGlobalCheckPoint(Text);
}

void TFileCopyClass::CheckPoint(const std::string& Text) {
  if (Profile)
    Profile->SetCheckPoint(Text);
  else
    SetGlobalCheckPoint(Text);
}

TFileCopyClass::~TFileCopyClass() {
  CheckPoint("FCCD 1");
  // A job the thread still runs uses the members freed below (the tool
  // manager, the packages, the connections): the thread takes no further
  // job, and the one it runs (also one it took just now) ends first; the
  // ended thread is joined at once below.
  const bool ThreadRan = CopyThread && CopyState.load(std::memory_order_acquire) != csStopped;
  if (CopyThread) {
    CopyThread->Terminate();
    if (WakeEvent) WakeEvent->Set();  // a job waiting for an answer goes on
    try {
      CopyThread->WaitFor();
    } catch (...) {
    }
  }
  DatabaseRecord.ForgetStrings();
  ZipPackages.reset();
  ExternalTools.reset();
  (void)FinishBaseCopy(true);
  PartialUpdate.Finalize();
  CheckPoint("FCCD 2");
  SourceConnection.reset();
  CheckPoint("FCCD 3");
  DestConnection.reset();
  CheckPoint("FCCD 4");
  if (CopyThread) {
    if (ThreadRan) {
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
