// Reading with retries and the retry decision of the copier: passing errors
// are waited for (passes of 50 x 100 ms within the profile's "Wait Up To"
// window) and the file reopened; permanent errors end the step at once.
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/SyncFileCopy.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/MainThread.h"
#include "platform/PosixFile.h"
#include "platform/WinErrors.h"

namespace {

// Retry messages need both an open run log and the TimingInfoLog switch. The switch is read
// relaxed because it only gates text and orders no other data.
bool RetryLogEnabled() { return RunLogOpen() && TimingInfoLog.load(std::memory_order_relaxed); }

void RetryLog(const std::string& Text) {
  if (RetryLogEnabled()) (void)RunLog().WriteLn(FormatDateTime("c", NowLocal()) + ": " + Text);
}

// Minutes since Start (a date-time) within the profile's waiting window.
bool WithinWindow(const tSyncProfileRun& Run, double Start) {
  // Date-times count in days, hence the factors 24 and 60: a start 0.005 days ago is 7.2 minutes,
  // inside a WaitMinutes of 10 and outside one of 7. The limit itself still counts as inside.
  return static_cast<double>(Run.WaitMinutes) >= (NowLocal() - Start) * 24.0 * 60.0;
}

}  // namespace

// Tells errors that waiting cannot cure from passing ones. Codes not listed count as passing, and
// so does a code with bits above the low 32, which includes negative ones.
bool TFileCopyClass::IsPermanentError(tNxFile* F, int64_t Code) {
  if ((static_cast<uint64_t>(Code) >> 32) != 0) return false;
  switch (Code) {
    // Final only while the file's folder can be seen. If the folder is gone too, the whole place
    // may be unreachable and can come back.
    case 2: {
      if (F == nullptr) return true;
      return DirectoryExistsW(ExtractFileDirW(F->FileName));
    }
    // Climbs from the file's folder towards the root, and the first folder that exists makes the
    // error final: for /x/y/f it tries /x/y, then /x.
    case 3: {
      if (F == nullptr) return true;
      WideString Folder = ExcludeTrailingSlashW(ExtractFileDirW(F->FileName));
      while (!Folder.empty()) {
        if (DirectoryExistsW(Folder)) return true;
        const WideString Parent = ExcludeTrailingSlashW(ExtractFileDirW(Folder));
        // At the top the parent equals the folder itself; without this stop the climb would not
        // end.
        if (Parent == Folder) break;
        Folder = Parent;
      }
      return false;
    }
    case 5: case 14: case 23: case 32: case 33: case 39: case 87: case 108: case 112: case 123:
    case WinError::StoppedOnSymlink:  // a folder on the way became a link: waiting changes nothing
      return true;
    default:
      return false;
  }
}

// The outer loop reads, the inner one waits and reopens. Each new attempt reads the same Position
// again, so a reconnect neither skips nor doubles data. A failure returns the last read's result,
// with the read's error left in the thread's last error.
int32_t TFileCopyClass::ReadWithRetries(tNxFile& F, void* Buffer, int32_t Count, int64_t Position,
                                        bool RecordPosition, bool ReopenForWrite, uint8_t ReadMode) {
  tSyncProfileRun& Run = *Profile;
  int64_t ErrCode = 0;
  double SeriesStart = 0;
  int32_t WaitRounds = 0;
  bool FirstFailure = false;
  for (;;) {
    Run.SetCheckPoint("RFF1");
    // UpdateTransferProgress charges the speed limit from this mark, so after a failure counting
    // restarts at the block being read again.
    if (RecordPosition) LastReportedPosition = Position;
    int32_t Result = -1;
    try {
      Result = F.ReadCached(Buffer, Count, Position);
    } catch (const std::exception&) {
      Result = -1;
      if (F.LastError == 0) F.LastError = GetLastError();
    }
    Run.SetCheckPoint(Result > 0 ? std::string("RFF5") : "RFF5ERR:" + std::to_string(F.LastError));
    if (Result > 0 || (Result == 0 && F.LastError == 0)) {
      // A read at the end gives 0 without an error: nothing to retry.
      Run.SetCheckPoint("RFFHRes:" + std::to_string(Result));
      Run.SetCheckPoint("RFFG");
      if (SeriesStart > 0) RetryLog("Continuing successfully");
      return Result;
    }
    ErrCode = F.LastError != 0 ? F.LastError : GetLastError();
    Run.SetCheckPoint("RFF6ERR:" + std::to_string(ErrCode));
    F.LastError = ErrCode;
    // Neither the file nor the system names an error, so there is nothing to judge or wait for.
    if (ErrCode == 0) return Result;
    if (IsPermanentError(&F, ErrCode)) {
      SetLastError(ErrCode);
      Run.SetCheckPoint("RFF7X");
      return Result;
    }
    FirstFailure = SeriesStart == 0;
    // Set once per call: a reopen that works but is followed by another failed read does not
    // restart the waiting window.
    if (FirstFailure) SeriesStart = NowLocal();
    Run.SetCheckPoint("RFF8");
    (void)F.Close();
    RecordPosition = true;
    bool Reopened = false;
    while (!Reopened) {
      Run.SetCheckPoint("RFF9");
      const bool Within = WithinWindow(Run, SeriesStart);
      bool GiveUp = false;
      // Inside the window a tolerated disconnection is waited out silently. Otherwise an
      // unattended run gives up, and an attended one asks before each further round.
      if (!(Run.TolerateDisconnections && Within)) {
        if (Run.Unattended || Run.NoDialogs) {
          GiveUp = true;
        } else {
          const WideString Text = Utf8ToWide("Read error: " + ErrorCodeTextOf(ErrCode) + "\r\n") + qRetry();
          GiveUp = !AskUser(Text, WaitRounds < 10, true, 120);
        }
      }
      if (GiveUp) {
        Run.SetCheckPoint("RFFEERR:" + std::to_string(ErrCode));
        SetLastError(ErrCode);
        F.LastError = ErrCode;
        if (FirstFailure) RetryLog("Read error, " + ErrorCodeTextOf(ErrCode) + "(" + WideToUtf8(F.FileName) + ")");
        return Result;
      }
      Run.SetCheckPoint("RFFA");
      if (!(Run.TolerateDisconnections && Within)) ++WaitRounds;
      if (FirstFailure)
        RetryLog("Read error, Waiting and retrying (" + std::to_string(ErrCode) + ": " + ErrorCodeTextOf(ErrCode) +
                 ")");
      TransferKind.store(acRetrying, std::memory_order_relaxed);
      LastRetryError = ErrCode;
      Run.SetCheckPoint("RFFB");
      // Sleeping in short slices lets a cancel end the wait early. The file is still closed then.
      for (int I = 0; I < 50; ++I) {
        SleepMs(100);
        if (Run.CheckCanceled(true, false)) {
          SetLastError(ErrCode);
          F.LastError = ErrCode;
          return Result;
        }
      }
      Run.SetCheckPoint("RFFC");
      Reopened = ReopenForWrite ? F.OpenForWrite() : F.OpenForRead(ReadMode != 0);
      if (Reopened) {
        Run.SetCheckPoint("RFFF");
        TransferKind.store(acCopying, std::memory_order_relaxed);
        break;
      }
      // A passing reopen error goes round the inner loop again, with the window checked anew. A
      // permanent one ends the read, and the thread's last error is set to the read's code, not
      // the reopen's.
      if (IsPermanentError(&F, F.LastError)) {
        Run.SetCheckPoint("RFFDERR:" + std::to_string(ErrCode));
        SetLastError(ErrCode);
        RetryLog("Read error, " + ErrorCodeTextOf(ErrCode) + "(" + WideToUtf8(F.FileName) + ")");
        return Result;
      }
    }
  }
}

// False asks the caller to repeat its step; true ends it, by success or by giving up.
// RetryErrorCode tells the two apart: 0 after success, else the failure's code.
bool TFileCopyClass::HandleRetry(tNxFile* F, bool Succeeded, int64_t Code, uint8_t ReopenMode,
                                 const std::string& Msg) {
  tSyncProfileRun& Run = *Profile;
  if (Succeeded) {
    if (RetryStartTime > 0) {
      TransferKind.store(acCopying, std::memory_order_relaxed);
      // RetryStartTime outlives the call, so repeated failures of one step share a window;
      // clearing it here gives the next failure a full one.
      RetryStartTime = 0;
      if (F) RetryLog("Continuing successfully: " + WideToUtf8(F->FileName));
    }
    RetryErrorCode = 0;
    return true;
  }
  if (Code == 0) Code = GetLastError();
  RetryErrorCode = Code;
  if (IsPermanentError(F, Code)) {
    if (F) RetryLog(Msg + ", " + ErrorCodeTextOf(Code) + "\r\n(" + WideToUtf8(F->FileName) + ")");
    SetLastError(Code);
    return true;
  }
  const bool FirstFailure = RetryStartTime == 0;
  if (FirstFailure) RetryStartTime = NowLocal();
  for (;;) {
    const bool Open = F != nullptr && F->IsOpen();
    // A file that was already open has lost its connection, which only TolerateDisconnections
    // covers. One that is not open may also be waited for under WaitForAccess.
    const bool Allowed = Open ? Run.TolerateDisconnections : (Run.TolerateDisconnections || Run.WaitForAccess);
    if (!(Allowed && WithinWindow(Run, RetryStartTime))) {
      if (Run.Unattended || Run.NoDialogs) return true;
      const WideString Text = Utf8ToWide(Msg + ": " + ErrorCodeTextOf(Code) + "\r\n") + qRetry();
      if (!AskUser(Text, false, true, 120)) return true;
    }
    // A copier waiting for an MD5 keeps that state, and LastRetryError stays unchanged as well.
    if (TransferKind.load(std::memory_order_relaxed) != acWaitingForMD5) {
      TransferKind.store(acRetrying, std::memory_order_relaxed);
      LastRetryError = Code;
    }
    if (FirstFailure) {
      RetryLog(Msg + ", Waiting and retrying(" + ErrorCodeTextOf(Code) + ")");
      if (F) RetryLog("(" + WideToUtf8(F->FileName) + ")");
    }
    for (int I = 0; I < 50; ++I) {
      SleepMs(100);
      if (Run.CheckCanceled(true, false)) {
        SetLastError(Code);
        return true;
      }
    }
    // With no open file there is nothing to reopen here: the caller's repeated step does the
    // opening.
    if (F == nullptr || !F->IsOpen()) return false;
    (void)F->Close();
    if (F->OpenForRead(ReopenMode != 0)) return false;
    // The folder is reachable but the file has gone from it, so the step ends with the original
    // error. Other reopen failures take another round, now judged as a file that is not open.
    if (F->LastError == 2 && DirectoryExistsW(ExtractFileDirW(F->FileName))) {
      SetLastError(Code);
      RetryLog(Msg + ", " + ErrorCodeTextOf(Code) + "\r\n(" + WideToUtf8(F->FileName) + ")");
      return true;
    }
  }
}
