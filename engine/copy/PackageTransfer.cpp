// The package transfer: each part of a finished package copied to a local
// destination through a working name (synced, then renamed into place) or
// uploaded over the run's remote right side, the ".zip" part last; a local
// part is deleted only once it has arrived.
#include "engine/copy/PackageTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/copy/SyncFileCopy.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxGlobal.h"
#include "filesystem/NxFolderTraverse.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "platform/PosixFile.h"
#include "platform/WinErrors.h"

namespace {

constexpr size_t kStackSize = 1024000;
constexpr size_t kBufferSize = 65512;

bool Cancelled(tSyncProfileRun* Run) { return Run != nullptr && Run->CheckCanceled(true, false); }

// Every occurrence of What taken out of Text.
void EraseAll(std::string& Text, const std::string& What) {
  if (What.empty()) return;
  for (size_t At = Text.find(What); At != std::string::npos; At = Text.find(What, At)) Text.erase(At, What.size());
}

}  // namespace

void TPackageTransferThread::Execute() {
  struct TDone {
    std::atomic<bool>& Flag;
    ~TDone() { Flag.store(true); }
  } MarkDone{Done};
  if (Executed) return;
  Executed = true;
  ReturnValue.store(217);
  int64_t First = 0;  // the first failure is the package's result
  WideString LeftBehind;  // the first part that did not arrive
  try {
    const bool Remote = IsRemotePath(DestName);
    const WideString Source = SourceName, Dest = DestName;
    for (PartNumber = LastPartNumber; PartNumber >= 0; --PartNumber) {
      SourceName = ZipPartFileName(Source, PartNumber);
      DestName = ZipPartFileName(Dest, PartNumber);
      const int64_t Result =
          Remote ? TransferPartRemote(LastPartNumber - PartNumber + 1, LastPartNumber + 1) : TransferPartLocal();
      if (Result != 0 && First == 0) First = Result;
      if (Result != 0 && LeftBehind.empty()) LeftBehind = SourceName;
      if (Cancelled(Profile)) {
        if (PartNumber != 0 && First == 0) {
          First = 217;
          if (LeftBehind.empty()) LeftBehind = SourceName;
        }
        if (Result == 0 && PartNumber == 0) (void)DeleteFileW(SourceName);
        break;
      }
      // The parts below a failed one stay too: the ".zip" part never
      // arrives without all the others.
      if (Result != 0) break;
      (void)DeleteFileW(SourceName);
    }
  } catch (const std::exception& E) {
    if (First == 0) First = 217;
    if (ErrorText.empty()) ErrorText = Utf8ToWide(E.what());
    if (LeftBehind.empty()) LeftBehind = SourceName;
  }
  if (Owner) Owner->CurrentSource = LeftBehind;
  ReturnValue.store(First);
}

bool TPackageTransferThread::StartThread() {
  if (Thread.Start([this] { Execute(); }, kStackSize) == 0) return true;
  ErrorText = u"Cannot start the package transfer";
  ReturnValue.store(8);
  Done.store(true);
  return false;
}

int64_t TPackageTransferThread::WaitUntilDone() {
  while (!Done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Thread.Join();
  return ReturnValue.load();
}

int64_t TPackageTransferThread::TransferPartLocal() {
  const std::string From = WideToUtf8(SourceName), To = WideToUtf8(DestName);
  PosixFd Source;
  int Err = 0;
  // The part may still be held for a moment: about ten seconds of tries.
  for (int Attempt = 0; (Err = OpenRegularFile(From, O_RDONLY, 0, Source)) != 0; ++Attempt) {
    if (Attempt >= 101 || !IsTransientError(Err)) {
      ErrorText = Utf8ToWide(From + ": " + ErrorCodeToText(ErrnoToWinError(Err), true));
      return ErrnoToWinError(Err);
    }
    SleepMs(100);
  }
  int64_t Time = 0;
  (void)GetFileSizeW(SourceName, &Time);
  TempBeside Working;
  if ((Err = Working.Create(To + ".$$$", 0644)) == EEXIST) {
    // A working copy left by an interrupted transfer: ours to replace.
    (void)::unlink((To + ".$$$").c_str());
    Err = Working.Create(To + ".$$$", 0644);
  }
  if (Err != 0) {
    ErrorText = Utf8ToWide(To + ": " + ErrorCodeToText(ErrnoToWinError(Err), true));
    return ErrnoToWinError(Err);
  }
  std::string Buffer(kBufferSize, '\0');
  for (;;) {
    const ssize_t N = ::read(Source.Get(), Buffer.data(), Buffer.size());
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      ErrorText = Utf8ToWide(From + ": " + ErrorCodeToText(ErrnoToWinError(errno), true));
      return 100;
    }
    if (N == 0) break;
    if ((Err = Working.Write(Buffer.substr(0, static_cast<size_t>(N)))) != 0 || Cancelled(Profile)) {
      ErrorText = Err != 0 ? Utf8ToWide(To + ": " + ErrorCodeToText(ErrnoToWinError(Err), true)) : u"Cancelled";
      return Err != 0 ? ErrnoToWinError(Err) : 101;
    }
  }
  (void)Source.Close();
  if ((Err = Working.SyncAndClose()) != 0) {
    ErrorText = Utf8ToWide(To + ": " + ErrorCodeToText(ErrnoToWinError(Err), true));
    return ErrnoToWinError(Err);
  }
  if (Time != 0) (void)SetFileTimesW(Utf8ToWide(Working.Path()), Time, 0, Time, false);
  if ((Err = Working.KeepAs(To)) != 0) {
    ErrorText = Utf8ToWide(To + ": " + ErrorCodeToText(ErrnoToWinError(Err), true));
    return Err != 0 ? ErrnoToWinError(Err) : 5;
  }
  return 0;
}

int64_t TPackageTransferThread::TransferPartRemote(int32_t PartIndex, int32_t PartCount) {
  tNxFolderTraverse* const Traverser = SharedTraverser;
  auto* const Side = dynamic_cast<TRemoteTransferSide*>(Traverser);
  if (Traverser == nullptr || Side == nullptr) {
    ErrorText = u"The right side cannot receive packages";
    return 99;
  }
  TFileCopyClass* const Copier = Profile ? Profile->Copier.get() : nullptr;
  if (Profile) {
    Profile->NotifyOperation(PartCount > 1 ? Utf8ToWide("Copying ZIP Package To Destination " +
                                                         std::to_string(PartIndex) + "/" + std::to_string(PartCount))
                                           : u"Copying ZIP Package To Destination");
    Profile->PackageTransferActive = true;
  }
  const int64_t Size = GetFileSizeW(SourceName);
  // The copier may be in the middle of the file that completed the
  // package: what the upload changes of it is given back afterwards.
  struct TKeep {
    TFileCopyClass* C;
    WideString FileName;
    int32_t Stage = 0, Stages = 0;
    ~TKeep() {
      if (!C) return;
      C->FileName = FileName;
      C->ProgressStage = Stage;
      C->ProgressStages = Stages;
    }
  } Keep{Copier, Copier ? Copier->FileName : WideString(), Copier ? Copier->ProgressStage.load() : 0,
         Copier ? Copier->ProgressStages.load() : 0};
  if (Copier) {
    Copier->ProgressStage = 1;
    Copier->ProgressStages = 1;
    Copier->RaiseBytesDoneMark(0);
    Copier->FileName = ExtractFileNameW(DestName);
  }
  Side->TransferTotal = std::max<int64_t>(Size, 0);
  // The scheduler program names the upload in its progress, which its
  // clients see with the percentage.
  const TTransferTextScope Named(IsSchedulerProgram() ? Side : nullptr, u"Copying ZIP Package To Destination");
  const WideString Working = DestName + u".$$$";
  // A server that renames files gets the part under a working name, so that
  // nothing half sent ever carries the final name.
  const bool Renames = Side->RenamesFiles();
  try {
    if (!Side->StillConnected()) Side->ReconnectQuietly();
    (void)Traverser->MakeSureFolderExists(GetURLPathPart(ExtractFilePathW(DestName)), 0, true, true);
    if (Size <= 0) throw SoftException("ZIP Package missing or empty:" + WideToUtf8(SourceName));
    if (Renames) {
      Side->NxPut(SourceName, nullptr, Size, false, false, false, Copier, Working, false, false, -1, nullptr, nullptr,
                  false);
      bool Existed = false;
      if (Traverser->FileExists(DestName, false, 0)) (void)Traverser->Delete(DestName, Existed);
      if (!Side->RenameEntry(Working, DestName))
        throw SoftException("Cannot rename " + WideToUtf8(GetURLPathPart(Working)) + ": " +
                            Traverser->LastErrorText);
    } else {
      Side->NxPut(SourceName, nullptr, Size, false, false, false, Copier, DestName, false, false, -1, nullptr, nullptr,
                  false);
    }
  } catch (const std::exception& E) {
    std::string Text = E.what();
    EraseAll(Text, "\r\n");
    EraseAll(Text, WideToUtf8(GetURLPathPart(DestName)) + ": ");
    ErrorText = Utf8ToWide(Text);
    // Only the working copy goes: a package already there under the final
    // name may be an earlier good one.
    try {
      bool Existed = false;
      if (Renames) (void)Traverser->Delete(Working, Existed);
    } catch (const std::exception&) {
    }
    if (Profile) Profile->PackageTransferActive = false;
    return 99;
  }
  if (Profile) Profile->PackageTransferActive = false;
  return 0;
}

TdmPackageTransfer::~TdmPackageTransfer() { WaitForPreviousTransfer(); }

void TdmPackageTransfer::WaitForPreviousTransfer() {
  if (!Thread) return;
  const int64_t R = Thread->WaitUntilDone();
  if (R != 0) {
    LastResult = R;
    ErrorText = Thread->ErrorText;
  }
  Thread.reset();
}

bool TdmPackageTransfer::Start(const WideString& Source, const WideString& Dest, int32_t LastPartNumber,
                               tSyncProfileRun* Run, tNxFolderTraverse* SharedTraverser) {
  WaitForPreviousTransfer();
  LastResult = 0;
  ErrorText.clear();
  CurrentSource.clear();
  Thread = std::make_unique<TPackageTransferThread>();
  TPackageTransferThread& T = *Thread;
  T.SourceName = Source;
  T.DestName = Dest;
  T.SharedTraverser = SharedTraverser;
  T.Owner = this;
  T.Profile = Run;
  T.LastPartNumber = LastPartNumber;
  // The same name again in a row: "name-2.zip", "name-3.zip", …
  if (!LastDest.empty() && Dest == LastDest) {
    ++SameNameCounter;
    if (T.DestName.size() > 4)
      T.DestName.insert(T.DestName.size() - 4, u"-" + Utf8ToWide(std::to_string(SameNameCounter + 1)));
  } else {
    SameNameCounter = 0;
  }
  SentPackages.push_back(Dest);
  LastDest = Dest;
  LastActualDest = T.DestName;
  if (IsRemotePath(Dest)) {
    T.Execute();
    LastResult = T.ReturnValue.load();
    ErrorText = T.ErrorText;
    Thread.reset();
  } else if (!T.StartThread()) {
    LastResult = T.ReturnValue.load();
    ErrorText = T.ErrorText;
    Thread.reset();
  }
  return LastResult == 0;
}

int32_t TdmPackageTransfer::CountPendingPackages(tNxFolderTraverse* Traverser) {
  if (Traverser == nullptr) return 0;
  int32_t Count = 0;
  for (size_t I = 0; I < SentPackages.size();) {
    if (Traverser->FileExists(SentPackages[I], false, 0)) {
      ++Count;
      ++I;
    } else {
      SentPackages.erase(SentPackages.begin() + static_cast<std::ptrdiff_t>(I));
    }
  }
  return Count;
}
