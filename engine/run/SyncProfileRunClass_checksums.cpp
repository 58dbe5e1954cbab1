// The exchange with the checksum service of the right-hand side: a request
// file dropped into the right base folder names the files whose MD5s are
// wanted; the service answers with a file beside each named file. Local
// sides are written with file calls, remote ones through the side's
// traverser (upload, size query, download, deletion).
#include <atomic>
#include <cstring>
#include <string>

#include <chrono>
#include <vector>

#include "engine/copy/SyncFileCopy.h"
#include "engine/copy/SyncPartialUpdateLogic.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxFile.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/UserIO.h"
#include "engine/database/SyncDatabase.h"
#include "platform/PosixFile.h"
#include "platform/Process.h"

namespace {

// A checksum exchange has two halves that meet only through files in the base folder.
// SendChecksumRequest collects relative paths, from one named file or from the qualifying entries
// of CompareList, and delivers them with a closing marker line as one request. LoadRemoteChecksums
// then polls for the answer to a single file, reads its 16 bytes and deletes it. It sends nothing
// itself, so a request has to go out first. A list request also marks its entries with
// sfChecksumRequested and leaves its name in ChecksumRequestFileName.
constexpr const char* kRequestError =
    "Error creating checksum request file.\nWrite access to the right base path is required!";

// The request counter of this thread (incremented before each request).
thread_local uint32_t RequestCounter = 0;

std::string Stamp() { return FormatDateTime("c", NowLocal()); }

// Guards the direct RunLog() calls below: it is true only while a log is open, so those callers
// need no test of their own.
bool Detailed() { return RunLogOpen() && LogSyntheticDetails.load(); }

// The remote side behind Traverser (its transfers), nullptr for a local one.
TRemoteTransferSide* RemoteSideOf(tNxFolderTraverse* Traverser) {
  // The cast also gives nullptr for a traverser of another kind, so callers test the result before
  // any transfer.
  return dynamic_cast<TRemoteTransferSide*>(UnwrapRemoteTraverser(Traverser));
}

// Writes Text to Path: a new file, or with Existing the empty file that
// is already there. False with the last error set; a new file is removed.
bool WriteWholeFile(const WideString& Path, const std::string& Text, bool Existing) {
  tMacintoshFile F;
  F.FileName = Path;
  if (!(Existing ? F.OpenForWrite() : F.CreateWorkingFile(0644))) return false;
  // Empty text counts as written without a call; a short write counts as a failure.
  const bool Ok = Text.empty() || F.Write(Text.data(), static_cast<int32_t>(Text.size())) ==
                                      static_cast<int32_t>(Text.size());
  // The result of closing counts too, since a write error may surface only then.
  const bool Closed = F.Close();
  if (!Ok || !Closed) {
    // A file that was already there is left for its owner to remove, as the upload branch of
    // SendChecksumRequest does.
    if (!Existing) (void)DeleteFileW(Path);
    return false;
  }
  return true;
}

}  // namespace

WideString ChecksumRequestLine(const WideString& Name) {
  // Callers join folder and name with a slash, so an entry in the base folder arrives as "/a.txt"
  // and has to leave as "a.txt", relative to the base.
  WideString Line = NormalizePathW(Name, u'/');
  while (!Line.empty() && Line.front() == u'/') Line.erase(0, 1);
  return Line;
}

WideString ChecksumRequestMarker(bool WholeFile) {
  // The escapes yield three backslashes and a space. Path lines have their leading slashes
  // removed, which keeps this closing line distinct from them.
  return WholeFile ? u"\\\\\\ CHECKSUMREQ V5 WHOLE FILE" : u"\\\\\\ CHECKSUMREQ V5";
}

// Filters list requests only; a file named directly in SendChecksumRequest does not pass through
// here.
bool tSyncProfileRun::QualifiesForChecksumRequest(const TFileListEntry& Entry) const {
  if (!Entry.HasMarks(mkListedInPreview) || Entry.NameFlag13() || Entry.LeftIsFolder()) return false;
  if (!Entry.StateFlag(sfLeftDataPresent) || !Entry.StateFlag(sfRightDataPresent)) return false;
  int64_t MinSize = 0;
  WideString Excluded;
  GetPartialUpdateLimits(MinSize, Excluded);
  // The setting can raise the built-in minimum but not lower it: with MinSize 0,
  // kSmallestPartialFile decides.
  const int64_t Limit = std::max(kSmallestPartialFile, MinSize);
  // Both sides must reach the limit; a large source facing a small destination does not qualify.
  if (Entry.LeftSize < Limit || Entry.RightSize < Limit) return false;
  const WideString Name = Entry.GetFileName(false);
  if (!Excluded.empty() && MatchesMaskList(Name, Entry.GetRelativePathName(true), Excluded, u"")) return false;
  if (Entry.GetStoredName() != Name && !Entry.IncompleteNameDiffers()) return false;
  return Entry.Action == cmLeftToRight || Entry.Action == cmRightToLeft;
}

bool tSyncProfileRun::SendChecksumRequest(const WideString& FileName, const WideString& BasePath, bool WholeFile,
                                          tNxFolderTraverse* Traverser, bool Upload) {
  SetCheckPoint("SRRQ");
  const WideString Suffix = Utf8ToWide(WholeFile ? kWholeChecksumSuffix : kBlockChecksumSuffix);
  // A stale answer goes before a new request (local files only).
  const auto DropStaleAnswer = [&](const WideString& Line) {
    // LoadRemoteChecksums accepts whatever answer it finds, so an old whole-file answer would pass
    // for the new one. A block answer is kept unless AlwaysCopy is set.
    if (AlwaysCopy || WholeFile) (void)DeleteFileW(JoinPathW(BasePath, Line, u"/") + Suffix);
  };
  std::vector<WideString> Lines;
  if (!FileName.empty()) {
    Lines.push_back(ChecksumRequestLine(FileName));
    DropStaleAnswer(Lines.back());
  } else if (CompareList) {
    for (const auto& E : *CompareList) {
      TFileListEntry& Entry = *E;
      if (Detailed())
        (void)RunLog().WriteLn("Entry " + WideToUtf8(Entry.GetStoredName()) + ": flags " +
                               std::to_string(Entry.StateFlags) + ", " + std::to_string(Entry.NameFlags) + ", " +
                               std::to_string(Entry.NameFlags2));
      if (!QualifiesForChecksumRequest(Entry)) continue;
      // With a flat right side, a.txt in folder Docs is requested as "a.txt" instead of
      // "Docs/a.txt".
      const WideString Folder = FlatRightSide ? WideString() : Entry.GetFolder();
      Lines.push_back(ChecksumRequestLine(Folder + u"/" + Entry.GetStoredName()));
      // Set while the lines are gathered, before anything is written, so the mark alone does not
      // show that the request was delivered.
      Entry.SetStateFlag(sfChecksumRequested, true);
      if (Detailed()) (void)RunLog().WriteLn("Checksum needed for: " + WideToUtf8(Lines.back()));
      DropStaleAnswer(Lines.back());
    }
  }
  // Nothing to ask for counts as success, and ChecksumRequestFileName keeps its earlier value.
  if (Lines.empty()) {
    if (Detailed()) (void)RunLog().WriteLn(Stamp() + ": Not Sending checksum request");
    SetCheckPoint("SRRQX");
    return true;
  }
  const std::string Description = !FileName.empty()
                                      ? " for " + DisplayPathUTF8(FileName)
                                      : " for " + std::to_string(Lines.size()) + " file(s)";
  if (Detailed()) (void)RunLog().WriteLn(Stamp() + " Sending checksum request" + Description);
  std::string Text;
  for (const WideString& L : Lines) Text += WideToUtf8(L) + "\n";
  Text += WideToUtf8(ChecksumRequestMarker(WholeFile)) + "\n";
  DetermineSystemID(false);
  // Computer name, thread id and the per-thread counter together keep requests from different
  // machines, threads and calls apart in the shared folder.
  const WideString RequestName =
      NormalizePathW(BasePath + u"/Tarv.checksumrequest" + Utf8ToWide(ComputerName) +
                         Utf8ToWide(std::to_string(CurrentThreadId())) +
                         u"." + Utf8ToWide(std::to_string(++RequestCounter)) + u".$$$",
                     u'/');
  bool Result = true;
  try {
    // The base folder must be there (and writable) for the request.
    for (;;) {
      const bool Exists = Traverser != nullptr ? Traverser->FolderExists(BasePath, false) : DirectoryExistsW(BasePath);
      if (Exists) break;
      const int64_t Code = Traverser != nullptr && Traverser->LastError != 0 ? Traverser->LastError : 3;
      // A true result from HandleRetry ends the loop with an exception, false tests the folder
      // again. Without a Copier there is no retry.
      if (!Copier || Copier->HandleRetry(nullptr, false, Code, 0, kRequestError)) {
        throw ERunException(Traverser != nullptr && !Traverser->LastErrorText.empty()
                           ? Traverser->LastErrorText
                           : "The folder " + DisplayPathUTF8(BasePath) + " does not exist");
      }
    }
    if (Upload) {
      TRemoteTransferSide* Side = RemoteSideOf(Traverser);
      if (Side == nullptr) throw ERunException("The remote side cannot transfer files.");
      const WideString Local = GetUniqueTempFileName(false, u".$$$");
      try {
        // The temporary file is opened as an existing one, hence the true; a failure here or in
        // the upload still passes through the handler that deletes it.
        if (!WriteWholeFile(Local, Text, true))
          throw ERunException("Writing " + DisplayPathUTF8(Local) + " failed: " + ::LastErrorText(true, 0));
        Side->NxPut(Local, nullptr, static_cast<int64_t>(Text.size()), false, false, false, nullptr, RequestName,
                    false, true, -1, nullptr, nullptr, false);
      } catch (...) {
        (void)DeleteFileW(Local);
        throw;
      }
      (void)DeleteFileW(Local);
    } else {
      // The text is written under a different name and renamed when complete, so a reader looking
      // for the final name cannot pick up a half-written list.
      const WideString Incomplete = RequestName + u".incomplete";
      (void)DeleteFileW(Incomplete);  // a leftover of this very name
      if (!WriteWholeFile(Incomplete, Text, false))
        throw ERunException("Writing " + DisplayPathUTF8(Incomplete) + " failed: " + ::LastErrorText(true, 0));
      if (!RenameFileW(Incomplete, RequestName)) {
        (void)DeleteFileW(Incomplete);
        throw ERunException("Cannot rename to " + DisplayPathUTF8(RequestName));
      }
    }
  } catch (const std::exception& E) {
    // Standard exceptions end here: the caller sees only false, and a message box appears only on
    // the main thread of an attended run.
    if (RunLogOpen()) (void)RunLog().WriteLn("\r\n" + Stamp() + ": " + kRequestError + " " + E.what());
    if (IsMainThread() && !Unattended) (void)UserMessage(std::string(kRequestError) + "\r\n" + E.what());
    Result = false;
  }
  // A request for a single file leaves the recorded name of the list request untouched.
  if (Result && FileName.empty()) ChecksumRequestFileName = RequestName;
  SetCheckPoint("SRRQX");
  return Result;
}

void tSyncProfileRun::ShowChecksumWait(const WideString& Label, const WideString& Step) {
  // Makes the function a no-op on worker threads, so the waiting loop can call it from any thread.
  if (!IsMainThread()) return;
  NotifyOperation(Label);
  if (!Step.empty()) NotifyPreparationStep(StepCount + 1, StepCount, 0, Step, false, false, false);
  DoProcessMessages();
}

// Returns true only with a full 16-byte digest in Digest. On failure Digest may be untouched or
// cleared, depending on how far the call got, so callers go by the result.
bool tSyncProfileRun::LoadRemoteChecksums(const WideString& FileName, bool RightSide, bool WholeFile,
                                          std::vector<uint8_t>& Digest, TFileCopyClass* ACopier,
                                          tNxFolderTraverse* Traverser, int64_t FileSize) {
  SetCheckPoint("LRM5");
  if (!WholeFile)
    throw ERunException(
        "This is currently implemented and used only for whole-file checksums - it reads only 16 bytes of MD5!");
  if (FileSize <= 0) return false;
  const std::string Name8 = WideToUtf8(FileName);
  // Answer files are themselves never waited for; a suffix anywhere in the path is enough to
  // refuse it.
  if (Name8.find(kWholeChecksumSuffix) != std::string::npos || Name8.find(kBlockChecksumSuffix) != std::string::npos)
    return false;
  TFileCopyClass* C = ACopier != nullptr ? ACopier : Copier.get();
  const bool Remote = RightSide ? RightIsRemote : LeftIsRemote;
  TRemoteTransferSide* Side = Remote ? RemoteSideOf(Traverser) : nullptr;
  if (Remote && Side == nullptr) return false;
  if (C) C->TransferKind.store(acWaitingForMD5, std::memory_order_relaxed);
  const WideString Answer = FileName + Utf8ToWide(kWholeChecksumSuffix);
  const std::string Shown = DisplayPathUTF8(FileName);
  // Removes the answer (and a downloaded copy of it).
  const auto DropAnswer = [&](const WideString& Local) {
    // A failed remote deletion is swallowed so that it cannot change the outcome of the read.
    if (Remote) {
      if (!Local.empty()) (void)DeleteFileW(Local);
      bool Existed = false;
      tNxFolderTraverse* R = UnwrapRemoteTraverser(Traverser);
      try {
        if (R) (void)R->Delete(Answer, Existed);
      } catch (const std::exception&) {
      }
    } else {
      (void)DeleteFileW(Answer);
    }
  };
  const auto AnswerSize = [&]() -> int64_t {
    if (Remote) return Side->TravGetFileSize(Answer, true, false, true, 1, 0);
    return Traverser != nullptr ? Traverser->GetFileSize(Answer, false, 0) : GetFileSizeW(Answer);
  };
  const int32_t Timeout = GetTimeoutForFileSize(FileSize);
  int32_t Elapsed = 0;
  bool WaitLogged = false;
  for (;;) {
    // Taken before the size query, so slow queries and the pauses for an empty file count towards
    // the timeout.
    const auto Started = std::chrono::steady_clock::now();
    int64_t Size = AnswerSize();
    // An empty answer may still be in the middle of being written, so it gets four more queries
    // 250 ms apart, about one second in all. A negative size means no answer yet and skips this
    // loop.
    for (int Zero = 1; Size == 0 && Zero < 5; ++Zero) {
      SleepMs(250);
      Size = AnswerSize();
    }
    // Still empty after five queries: taken as the service's refusal, which ends the wait without
    // using up the timeout.
    if (Size == 0) {
      SetLastError(5);
      DropAnswer({});
      RunLogWriteLn("Remote service unable to generate checksums for " + Shown + " (file locked or access problem?)");
      return false;
    }
    if (Size > 0) {
      WideString Local = Answer;
      if (Remote) {
        Local = GetUniqueTempFileName(false, u".$$$");
        try {
          const TTransferTextScope Named(Side, u"Downloading MD5 checksums");
          Side->NxGet(Answer, Local, Size, false, false, C, false, false, -1, nullptr, nullptr);
        } catch (const std::exception& E) {
          RunLogWriteLn(std::string("Error downloading MD5 checksums from server: ") + E.what());
          (void)DeleteFileW(Local);
          // An empty name marks the failed download: reading is skipped, the call returns false,
          // and DropAnswer removes just the remote file.
          Local.clear();
        }
      }
      bool Ok = false;
      Digest.assign(16, 0);
      if (!Local.empty()) {
        ShowChecksumWait(u"Loading remotely generated checksum file", WideString());
        tMacintoshFile F;
        F.FileName = Local;
        if (F.OpenForRead(false)) {
          // A shorter file is invalid; bytes beyond the sixteenth are not looked at.
          Ok = F.Read(Digest.data(), 16) == 16;
          (void)F.Close();
        }
      }
      if (!Ok) Digest.clear();
      if (Detailed())
        (void)RunLog().WriteLn(Stamp() + " " + (Ok ? "Read checksum file successfully" : "Checksum file is not valid") +
                               " for " + Shown);
      // On a local side the file read is the answer itself, so there is no second copy to name.
      DropAnswer(Remote ? Local : WideString());
      SetCheckPoint("LoadRemMD5RC");
      return Ok;
    }
    // Tested after the query, so the answer is looked for at least once even with a timeout of 0.
    if (Elapsed >= Timeout) {
      if (Detailed()) (void)RunLog().WriteLn(Stamp() + " Gave up waiting for checksum file for " + Shown);
      return false;
    }
    if (!WaitLogged && Detailed()) (void)RunLog().WriteLn(Stamp() + " Waiting for remotely generated checksum file");
    WaitLogged = true;
    // Polls about every second at first, then about every five seconds once more than 5 seconds
    // have been counted.
    const int Ticks = Elapsed <= 5 ? 10 : 50;
    for (int I = 0; I < Ticks; ++I) {
      ShowChecksumWait(u"Waiting for remotely generated checksum file (" + Utf8ToWide(std::to_string(Elapsed)) +
                           u" - " + Utf8ToWide(std::to_string(Timeout)) + u"s)",
                       WideString());
      // Checked on every 100 ms tick, so a cancel does not have to wait for a whole five-second
      // round.
      if (CheckCanceled(true, true)) return false;
      SleepMs(100);
    }
    // Whole seconds only: a round of 1.9 seconds adds 1, so the real wait can run somewhat longer
    // than Timeout.
    Elapsed += static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - Started).count());
  }
}
