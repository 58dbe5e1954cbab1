// The remote roads of the central copying routine: a download into a local
// file, an upload from one, and a relay between two remote sides (through
// memory for small files, else through a temporary file). The transfers go
// through the sides' traversers (TRemoteTransferSide); their failures become
// result codes here, and the traverser's progress becomes the copier's.
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/copy/SyncFileCopy.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_tempfiles.h"
#include "platform/MainThread.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"

namespace {

// A local path in the form the system calls take.
std::string ToSys(const WideString& Path) { return WideToUTF8(DecomposeWide(Path)); }

constexpr int64_t kRelayInMemoryBelow = 1000000;
constexpr int64_t kKeepPartialDownloadAbove = 1048575;

TRemoteTransferSide* SideOf(tNxFolderTraverse* Traverser) { return dynamic_cast<TRemoteTransferSide*>(Traverser); }

// Removes every occurrence of Part from Text.
void RemoveAll(std::string& Text, const std::string& Part) {
  if (Part.empty()) return;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At)) Text.erase(At, Part.size());
}

// A download's local file gets the mode of a new file and the source's
// time: through Fd while it is open, else by its name Path.
void FinishDownloadedFile(const WideString& Path, int Fd, int64_t SourceTime) {
  // Read once per process, never by setting it: another thread may be
  // creating a file meanwhile.
  const mode_t Mode = 0666 & ~ProcessUmask();
  const bool Timed = (static_cast<uint64_t>(SourceTime) >> 32) != 0;
  PosixFd Item;
  if (Fd < 0) {
    // The file is reached once, never through a link at its name: what is
    // not a regular file there is not the download and is left alone.
    PosixStat St;
    if (OpenItem(ToSys(Path), false, Item) != 0 || StatOpenItem(Item.Get(), St) != 0 || !S_ISREG(St.st_mode)) return;
    Fd = Item.Get();
    (void)ChangeItemMode(Fd, Mode, true);
  } else {
    (void)ChangeModeOfFd(Fd, Mode);
  }
  if (!Timed) return;
  const timespec Time = FileTimeToTimespec(SourceTime);
  const timespec Times[2] = {Time, Time};
  (void)SetItemTimes(Fd, Times);
}

// Marks a transfer during which the copier's data goes in turns: the
// traverser takes the turn just before the data moves and gives it back early
// once the data has gone; whatever is still held is given back here.
struct TDataTurnScope {
  TFileCopyClass& Copier;
  explicit TDataTurnScope(TFileCopyClass& C) : Copier(C) { Copier.DataTurnDue = true; }
  ~TDataTurnScope() {
    Copier.DataTurnDue = false;
    Copier.EndDataTurn();
  }
  TDataTurnScope(const TDataTurnScope&) = delete;
  TDataTurnScope& operator=(const TDataTurnScope&) = delete;
};

}  // namespace

void TFileCopyClass::TakeDataTurn() {
  if (TurnOwner == nullptr || !DataTurnDue || HoldsDataTurn.load(std::memory_order_relaxed)) return;
  TurnOwner->DataTurnLock.lock();
  HoldsDataTurn.store(true, std::memory_order_relaxed);
}

void TFileCopyClass::EndDataTurn() {
  if (!HoldsDataTurn.load(std::memory_order_relaxed)) return;
  HoldsDataTurn.store(false, std::memory_order_relaxed);
  TurnOwner->DataTurnLock.unlock();
}

bool TFileCopyClass::DownloadSettlesInBatch(const WideString& FinalName) const {
  // A download that may resume later, or that arrives as its package,
  // keeps the road of its own rename.
  return SourceIsRemote && FinalName == DestPath && !AutoResumeInEffect && !AddZipExtension && DestAllowsBatch();
}

bool TFileCopyClass::SettleDownloadInBatch(PosixFd& Fd, const WideString& Working, int64_t Bytes) {
  if (!DownloadSettlesInBatch(DestPath)) return false;
  FinishDownloadedFile(Working, Fd.Get(), SourceTime);
  if (!ReadBatchedDestStatus(Fd.Get())) return false;
  HandOverToBatch(std::move(Fd), Working, Bytes);
  TransferTotal = Bytes;
  return true;
}

void TFileCopyClass::RemoteCopy(int64_t& Result) {
  tSyncProfileRun& Run = *Profile;
  Result = 0;
  TransferKind.store(Run.MoveFilesMode != tMoveModes::mmCopy ? acMoving : acCopying, std::memory_order_relaxed);
  RaiseBytesDoneMark(0);
  LastReportedPosition = 0;
  VerifyPosition = 0;
  AutoResumeInEffect = Run.AutoResume;
  TRemoteTransferSide* const Source = SourceIsRemote ? SideOf(SourceTraverser) : nullptr;
  TRemoteTransferSide* const Dest = DestIsRemote ? SideOf(DestTraverser) : nullptr;
  if ((SourceIsRemote && !Source) || (DestIsRemote && !Dest)) {
    LastError = u"The remote side cannot transfer files.";
    Result = 50;
    ErrorKind = 1;
    return;
  }
  const bool Canceled = [&] { return Run.CheckCanceled(true, true); }();
  if (Canceled) {
    LastError = txtOperationCanceled();
    Result = 217;
    return;
  }
  // After a complete transfer, with VerifyAfterCopy: true when the file is
  // to be copied once more; a difference or a failed comparison becomes
  // the copy's result (the destination is deleted then).
  const auto VerifiedOrAgain = [&](int64_t& Code) {
    if (!Run.VerifyAfterCopy || SourceSize <= 0) return false;
    int64_t CompareCode = 0;
    switch (VerifyCopy(CompareCode)) {
      case 3:
        return true;
      case 1:
      case 4:
        Code = CompareCode;
        LastError = Utf8ToWide("Binary verification failed: " + ErrorCodeText("", "", CompareCode, true, false));
        ErrorKind = 1;
        return false;
      default:
        return false;
    }
  };

  if (Source && Dest) {
    // Relay: down into memory or a temporary file, then up.
    const bool InMemory = SourceSize < kRelayInMemoryBelow && !Run.VerifyAfterCopy;
    TMemoryStream Memory;
    TempDownloadName.clear();
    DirectStreamFlag = InMemory;
    Source->TransferTotal = std::max<int64_t>(SourceSize, 0);
    Source->ProgressFirstHalf = true;
    Source->ProgressSecondHalf = false;
    try {
      const TCopyingJobScope Job(Run, nullptr);
      if (InMemory) {
        Source->NxGetToStream(SourcePath, Memory, SourceSize, false, false, this, false, false, -1, &SourceTime,
                              nullptr);
      } else {
        TempDownloadName = GetUniqueTempFileName(true, u".$$$");
        Source->NxGet(SourcePath, TempDownloadName, SourceSize, Run.VerifyAfterCopy,
                      Run.RetryOnFailedVerification, this, false, false, -1, &SourceTime, nullptr);
      }
    } catch (const std::exception& E) {
      Result = SourceTransferError(E, *Source, SourcePath);
      Reconnect(SourceTraverser);
    }
    Source->ProgressFirstHalf = false;
    if (Result == 0) {
      try {
        TransferTotal = InMemory ? Memory.Size() : GetFileSizeW(TempDownloadName);
        Dest->TransferTotal = TransferTotal;
        Dest->ProgressFirstHalf = false;
        Dest->ProgressSecondHalf = true;
        (void)DestTraverser->MakeSureFolderExists(GetURLPathPart(DestPath), 0, true, true);
        FinalDestName = DestPath;
        const TCopyingJobScope Job(Run, nullptr);
        if (InMemory)
          Dest->NxPut({}, &Memory, TransferTotal, DestExists, false, false, this, DestPath, false, true, -1,
                      &SourceTime, nullptr, false);
        else
          Dest->NxPut(TempDownloadName, nullptr, SourceSize, DestExists, Run.VerifyAfterCopy,
                      Run.RetryOnFailedVerification, this, DestPath, false, true, -1, &SourceTime, nullptr, false);
        AutoResumeInEffect = Dest->TransferUsedTempName();
        RecordedSourceSize = TransferTotal;
      } catch (const std::exception& E) {
        Result = ClassifyTransferError(E, SourcePath);
      }
      Dest->ProgressSecondHalf = false;
    }
    if (!TempDownloadName.empty()) (void)DeleteFileW(TempDownloadName);
    TempDownloadName.clear();
    return;
  }

  if (Source) {
    // Download. A file stored zipped arrives as its package, whose size the
    // server tells: the entry's size is that of the file inside.
    const int64_t ExpectedSize = AddZipExtension ? -1 : SourceSize;
    Source->TransferTotal = std::max<int64_t>(ExpectedSize, 0);
    Source->ProgressFirstHalf = Source->ProgressSecondHalf = false;
    int32_t Created = 0;
    if (!MakeSurePathExists(DestFolder, Created)) {
      Result = GetLastError() != 0 ? GetLastError() : 5;
      RunLogWriteLn("Error creating folder on the destination volume.\r\nCreation error: " +
                    DisplayPathUTF8(DestFolder));
      ErrorKind = 2;
      return;
    }
    if (DestFoldersCreated) *DestFoldersCreated += Created;
    // The deciding look at the existing file (skip, read-only question);
    // it is replaced only once the new one is complete.
    {
      std::unique_ptr<tMacintoshFile> Existing;
      const int32_t Code = HandleDestFile(Existing, false, false);
      if (Code != 0 || SkipBecauseExists) {
        Result = Code;
        return;
      }
    }
    DestFile = CreateLocalFile();
    DestFile->FileName = DestPath;
    try {
      for (;;) {
        {
          const TDataTurnScope Turn(*this);
          const TCopyingJobScope Job(Run, nullptr);
          Source->NxGet(SourcePath, DestPath, ExpectedSize, false, false, this, AutoResumeInEffect, true, -1,
                        &SourceTime, nullptr);
        }
        FinalDestName = DestPath;
        // A download handed to the batch has its mode, time and size already.
        if (!SettledInBatch) {
          FinishDownloadedFile(DestPath, -1, SourceTime);
          TransferTotal = GetFileSizeW(DestPath);
        }
        if (RecordedSourceSize < 0) RecordedSourceSize = TransferTotal;
        Result = 0;
        if (!VerifiedOrAgain(Result)) break;
      }
    } catch (const std::exception& E) {
      Result = SourceTransferError(E, *Source, SourcePath);
      if (std::string(E.what()) == WideToUtf8(txtOperationCanceled())) LastError = txtOperationCanceled();
      // A partial download stays only where a later run resumes it.
      const WideString Partial = MakeIncompleteFileName(DestPath, SourceTime, SourceSize);
      const int64_t Have = GetFileSizeW(Partial);
      if (Have >= 0) {
        const bool Keep = Have > kKeepPartialDownloadAbove && SourceTraverser->HasOptionalFeature1() &&
                          AutoResumeInEffect;
        if (!Keep && DeleteFileW(Partial)) {
          RunLogWriteLn("Incomplete file deleted from destination: " + DisplayPathUTF8(Partial));
          if (!AutoResumeInEffect) IncompleteRemoved = true;
        }
      }
      Reconnect(SourceTraverser);
    }
    return;
  }

  // Upload.
  {
    WideString Name;
    Run.ApplyNameReplacement(Name, SourcePath, !CopyingLeftToRight, false);
    ReplacedSourceName = Name;
  }
  UploadName = ReplacedSourceName;
  int64_t LocalTime = 0;
  const int64_t LocalSize = GetFileSizeW(UploadName, &LocalTime);
  if (LocalSize < 0) {
    Result = LocalSize == -2 ? 99 : 2;
    LastError = LocalSize == -2 ? u"Error: this is a folder." : u"";
    RunLogWriteLn("\r\nFile path    : " + DisplayPathUTF8(SourcePath) + "\r\nOpening error: " + std::to_string(Result));
    ErrorKind = 1;
    return;
  }
  if (LocalSize != SourceSize && SourceSize >= 0)
    RunLogWriteLn("File size of " + DisplayPathUTF8(SourcePath) +
                  " has changed since building the file list. Current size is: " + std::to_string(LocalSize) +
                  " (this is not an error).");
  SourceSize = LocalSize;
  SourceTime = LocalTime;
  TransferTotal = LocalSize;
  if (RecordedSourceSize < 0) RecordedSourceSize = LocalSize;
  Dest->TransferTotal = LocalSize;
  Dest->ProgressFirstHalf = Dest->ProgressSecondHalf = false;
  SetGlobalCheckPoint("DCopy05n");
  try {
    (void)DestTraverser->MakeSureFolderExists(GetURLPathPart(DestPath), 0, true, true);
    SetGlobalCheckPoint("DCopy05o");
    if (Run.MoveFilesMode == tMoveModes::mmRenameSource) MakeUniqueDestName();
    FinalDestName = DestPath;
    SetGlobalCheckPoint("DCopy05t");
    // A server that cannot take the source's time gives the file its own;
    // the file-list database must learn that time, or the next run takes
    // the file for changed there.
    DestKeepsNoTimes = Run.ReferenceDatabase() != nullptr && !DestTraverser->CanSetTimestamp(false);
    const bool ReadBack =
        Run.RedownloadServerModifiedUploads || DestKeepsNoTimes ||
        (Run.Lodestate && (CopyingLeftToRight ? Run.DetectUnchangedRight : Run.DetectUnchangedLeft));
    const bool Replace = DestExists && (Run.RightToLeft || !EncodeNameWithTime);
    for (bool Again = false;; Again = true) {
      {
        const TDataTurnScope Turn(*this);
        const TCopyingJobScope Job(Run, nullptr);
        Dest->NxPut(UploadName, nullptr, LocalSize, Replace || Again, false, false, this, DestPath, false, true, -1,
                    Run.DontMirrorTimestamps ? nullptr : &SourceTime, nullptr, ReadBack);
      }
      AutoResumeInEffect = Dest->TransferUsedTempName();
      // The upload may have shown that the server keeps none of the times
      // it is given: this file has the server's time, which is recorded.
      DestKeepsNoTimes =
          DestKeepsNoTimes || (Run.ReferenceDatabase() != nullptr && !DestTraverser->CanSetTimestamp(false));
      SetGlobalCheckPoint("DCopy05u");
      int64_t RemoteTime = 0, RemoteSize = 0;
      Dest->LastRemoteEntry(RemoteTime, RemoteSize);
      ServerFileTime = RemoteTime;
      Result = 0;
      if (!VerifiedOrAgain(Result)) break;
    }
    if (Result == 0) FetchServerModifiedUpload(ServerFileTime);
    SetGlobalCheckPoint("DCopy05v");
  } catch (const std::exception& E) {
    Result = ClassifyTransferError(E, ReplacedSourceName);
  }
  RestoreSourceAccessTime(UploadName);
  SetGlobalCheckPoint("DCopy05X");
}

void TFileCopyClass::FetchServerModifiedUpload(int64_t RemoteTime) {
  tSyncProfileRun& Run = *Profile;
  TRemoteTransferSide* const Dest = SideOf(DestTraverser);
  RedownloadDone = false;
  // The size the server gives the file it keeps; asked for only where a
  // later step needs it.
  const bool Asked = Run.RedownloadServerModifiedUploads || DestKeepsNoTimes ||
                     (CopyingLeftToRight ? Run.DetectUnchangedRight : Run.DetectUnchangedLeft);
  if (!Dest || !Asked) return;
  int64_t Time = 0, RemoteSize = 0;
  Dest->LastRemoteEntry(Time, RemoteSize);
  const int Side = CopyingLeftToRight ? 0 : 1;
  VerifiedDestTime[Side] = Time;
  VerifiedDestSize[Side] = RemoteSize;
  if (RemoteSize == SourceSize || RemoteSize <= 0 || RemoteSize <= SourceSize - 1000 ||
      !Run.RedownloadServerModifiedUploads || Run.PartialFileUpdating || AddZipExtension || UploadName != SourcePath)
    return;
  // The server changed the file on its way in (a filter, a stamp): the
  // local source becomes the server's version, so that both sides match.
  const WideString Fetched = UploadName + u".$$tarv_get";
  try {
    {
      const TCopyingJobScope Job(Run, nullptr);
      Dest->NxGet(DestPath, Fetched, -1, false, false, this, false, false, -1, nullptr, nullptr);
    }
    if (GetFileSizeW(Fetched) != RemoteSize) {
      // Not the file the server reported: the source stays, and so that no
      // later scan takes the fetched copy for a file of its own, it goes.
      RunLogWriteLn("Server-modified file not taken over, its size differs: " + DisplayPathUTF8(UploadName));
      (void)DeleteFileW(Fetched);
      return;
    }
    int32_t Folders = 0, Versions = 0, Gone = 0;
    bool Deleted = false;
    int64_t EntryTime = SourceTime;
    // To the trash, past the folder for deleted files, with no older version.
    const int64_t Code = Run.DeleteFileOnSide(UploadName, SourceBaseFolder, Folders, Versions, Gone, false, false, true,
                                              true, EntryTime, !CopyingLeftToRight, false, false, 0, Deleted,
                                              SourceTraverser);
    if (Code != 0) throw std::runtime_error(ErrorCodeText("", "", Code, true, false));
    if (!RenameFileW(Fetched, UploadName)) throw std::runtime_error("Cannot rename " + DisplayPathUTF8(Fetched));
    if ((static_cast<uint64_t>(RemoteTime) >> 32) != 0)
      (void)SetFileTimesW(UploadName, RemoteTime, RemoteTime, RemoteTime, false);
    RedownloadDone = true;
    RunLogWriteLn("Server-modified file downloaded again: " + DisplayPathUTF8(UploadName));
  } catch (const std::exception& E) {
    RunLogWriteLn("Downloading the server-modified file failed: " + std::string(E.what()) + ": " +
                  DisplayPathUTF8(UploadName));
    // Without its source the fetched copy is all there is: it stays.
    if (FileExistsW(UploadName)) (void)DeleteFileW(Fetched);
  }
}

int32_t TFileCopyClass::SourceTransferError(const std::exception& E, const TRemoteTransferSide& Source,
                                            const WideString& Shown) {
  std::string Message = E.what();
  RemoveAll(Message, WideToUtf8(GetURLPathPart(SourcePath)) + ": ");
  RemoveAll(Message, "\r\n");
  LastError = Utf8ToWide(Source.ErrorLine(Message));
  RunLogWriteLn(WideToUtf8(LastError) + ".\r\nFilename: " + DisplayPathUTF8(Shown));
  return Profile->CheckCanceled(true, true) ? 217 : 99;
}

int32_t TFileCopyClass::ClassifyTransferError(const std::exception& E, const WideString& Shown) {
  tSyncProfileRun& Run = *Profile;
  int32_t Result = Run.CheckCanceled(true, true) ? 217 : 99;
  std::string Message = E.what();
  RemoveAll(Message, "\r\n");
  RemoveAll(Message, WideToUtf8(GetURLPathPart(DestPath)) + ": ");
  const TRemoteTransferSide* const Dest = SideOf(DestTraverser);
  LastError = Utf8ToWide(Dest ? Dest->ErrorLine(Message) : Message);
  RunLogWriteLn(WideToUtf8(LastError) + ".\r\nFilename: " + DisplayPathUTF8(Shown));
  // The words of the failure, without the names of this transfer (a name
  // may hold any words).
  std::string Words = Message;
  RemoveAll(Words, WideToUtf8(GetURLPathPart(DestPath)));
  RemoveAll(Words, WideToUtf8(ExtractFileNameW(DestPath)));
  RemoveAll(Words, WideToUtf8(SourcePath));
  RemoveAll(Words, WideToUtf8(ReplacedSourceName));
  RemoveAll(Words, WideToUtf8(ExtractFileNameW(SourcePath)));
  const auto Has = [&](const char* Text) { return Words.find(Text) != std::string::npos; };
  if (Has("UNABLE TO OPEN LOCAL") || Has("CANNOT OPEN FILE") || Has("CANNOT OPEN SOURCE")) {
    Result = 32;
    ErrorKind = 1;
  }
  if (Has("INTERNAL SERVER ERROR") || Has("SOCKET ERROR 43") || Has("Socket Error 43")) {
    Result = 5;
    ErrorKind = 2;
  }
  if (Message == "Error writing to temp file") Result = 39;
  if (ErrorKind != 2 && (Result == 32 || Result == 33 || Result == 5)) ErrorKind = 1;
  Reconnect(DestTraverser);
  return Result;
}

void TFileCopyClass::Reconnect(tNxFolderTraverse* Traverser) {
  tSyncProfileRun& Run = *Profile;
  TRemoteTransferSide* Side = SideOf(Traverser);
  if (!Side || Run.CheckCanceled(true, true)) return;
  try {
    Side->ReconnectQuietly();
  } catch (const std::exception&) {
    Run.StopCopying = true;
  }
  if (Traverser == SourceConnection.get() || Traverser == DestConnection.get()) Run.StopCopying = false;
}

void TFileCopyClass::TraverserProgress(int64_t Done, int64_t Total, int64_t Start) {
  if (Profile) Profile->SetCheckPoint("TravPr0");
  TransferTotal = ZipSourceSize > 0 ? ZipSourceSize : Total;
  RaiseBytesDoneMark(BytesBeforePiece + Done);
  ReportedTotal = (PartNumber + 1) * Total;
  if (ProgressParent && BytesDoneMark.load() > 0 && BytesDoneMark.load() <= TransferTotal.load() && Total > 0) {
    ProgressParent->RaiseBytesDoneMark(
        ProgressRangeStart + (ProgressRangeEnd - ProgressRangeStart) * Done / Total);
    ProgressParent->ReportedTotal = std::max(ProgressParent->SourceSize, ProgressParent->ZipSourceSize);
  }
  const bool Verifying = TransferKind.load() == acVerifying;
  if (MainThread().IsMainThread() && !Verifying) NotifyFileProgress(BytesDoneMark.load(), ReportedTotal);
  if (!Verifying) {
    // Bytes of an earlier attempt or run are not paced again.
    if (LastReportedPosition < Start) LastReportedPosition = Start;
    const int64_t Mark = BytesDoneMark.load();
    UpdateTransferProgress(true, false, ReportedTotal > 0 ? Mark * TransferTotal.load() / ReportedTotal : Mark,
                           TransferTotal.load());
  }
  if (Profile) Profile->SetCheckPoint("TravPrX");
}

void TFileCopyClass::ReplaceStoredTempName(const WideString& WrittenName) {
  // The entry records the final name, not the working name the transfer
  // wrote under.
  WroteToTempName = !WrittenName.empty();
  AdoptFinalStoredName(FinalDestName.empty() ? DestPath : FinalDestName);
}
