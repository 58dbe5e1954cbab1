// Remote listings: a side listed by a service on the far machine through
// request and answer files in a communication folder, read back through a
// listing traverser that takes the side's place for the comparison.
#include <fcntl.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "filesystem/NxFileCopy.h"
#include "filesystem/SyncCacheTraverser.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_tempfiles.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"

namespace {

// Starts the request's file name and, with "end" added, also forms the last line inside the
// request, so a change here alters both.
const char kRequestPrefix[] = "Tarv.listingrequest.$$$.";
const char kAnswerPrefix[] = "Tarv.listing.$$$.";

std::string Stamp() { return LocalDateTimeText(NowLocal()); }

// A value for one request line: line ends would start a new line the
// service reads as a request of its own.
std::string LineValue(const WideString& Value) {
  std::string S = WideToUtf8(Value);
  std::string Out;
  Out.reserve(S.size());
  // Besides line ends, NUL characters are dropped: "a\r\nb" becomes "ab". The bytes are filtered
  // after conversion to UTF-8, where these values cannot occur inside a longer character.
  for (char C : S)
    if (C != '\r' && C != '\n' && C != '\0') Out += C;
  return Out;
}

// The wildcard masks of a list as the service reads them; the plain paths
// go in their own lines (ADDITEMS, EXCLUDEITEMS). Empty when there are none.
WideString MaskCommaText(const TMaskList& Masks) {
  TElWideStrings L;
  for (const TMaskListItem& M : Masks)
    if (!M.PlainPath) L.Add(M.Text);
  // Callers test the result for emptiness to leave the whole INCLUDE or EXCLUDE line out of the
  // request.
  return L.Count() == 0 ? WideString() : L.GetCommaText();
}

// Tells by content, not by name, whether an answer is packed: a zip's first local entry starts
// with "PK", 3, 4. A file that is missing or shorter than four bytes fails the read and answers
// false.
bool IsZipFile(const WideString& Path) {
  std::ifstream In(WideToUtf8(Path), std::ios::binary);
  char Head[4] = {};
  return In.read(Head, 4) && Head[0] == 'P' && Head[1] == 'K' && Head[2] == 3 && Head[3] == 4;
}

// The in-progress name whose growth shows the service is still writing: a
// part number (".003") is dropped first.
WideString GrowthPath(const WideString& AnswerPath) {
  // A name ending in "$" carries no part number and just gets ".tmp". Otherwise the last four
  // characters, a dot and three digits, are cut first, so "x.$$$.003" and "x.$$$" both give
  // "x.$$$.tmp".
  WideString P = AnswerPath;
  if (!P.empty() && P.back() != u'$' && P.size() > 4) P.resize(P.size() - 4);
  return P + u".tmp";
}

// Best effort: when the file cannot be opened or written, nothing is reported and the polling in
// CopyRemoteListing goes on.
void WriteDummyFile(const WideString& Path) {
  PosixFd Out;
  if (OpenFile(WideToUtf8(Path), O_WRONLY | O_CREAT | O_TRUNC, 0644, Out) == 0) (void)WriteAll(Out.Get(), "test\n", 5);
}

}  // namespace

// Pads the number to at least three digits: part 3 adds ".003", part 12 adds ".012". The buffer
// has room for any 32-bit value, sign included.
WideString RemoteListingPartName(const WideString& AnswerName, int32_t Part) {
  char Buffer[24];
  std::snprintf(Buffer, sizeof Buffer, ".%03d", Part);
  return AnswerName + Utf8ToWide(Buffer);
}

// Gives the folder both sides exchange files in; side 0 is left, anything else right. An empty
// separate folder falls back to the side's base. Sending, fetching and clean-up each call this
// anew, so the settings behind it must not change between a request and the removal of its answer
// parts.
WideString tSyncProfilePrep::RemoteServiceFolder(int32_t Side) {
  if (UseDifferentRemoteServicePaths) {
    const WideString& F = Side == 0 ? DifferentRemoteServiceFolderL : DifferentRemoteServiceFolderR;
    if (!F.empty()) return F;
  }
  return Side == 0 ? ExpandedLeftBase : ExpandedRightBase;
}

// Builds an id from digits of the thread's hash followed by a random number, and tries again after
// a short pause if it equals the last one handed out. Request and answer names both carry the id,
// which is how an answer is matched to its request.
WideString tSyncProfilePrep::NewRemoteListingRequestId() {
  for (;;) {
    uint32_t R = 0;
    size_t Got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from the bytes already received. Any other error switches to RandomNameNumber
    // instead of failing the request.
    while (Got < sizeof R) {
      const ssize_t N = ::getrandom(reinterpret_cast<char*>(&R) + Got, sizeof R - Got, 0);
      if (N > 0) {
        Got += static_cast<size_t>(N);
      } else if (errno != EINTR) {
        R = static_cast<uint32_t>(RandomNameNumber(2147483647));
        break;
      }
    }
    const std::string Tid = std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) % 1000000000u);
    const WideString Id = Utf8ToWide(Tid + std::to_string(R % 2147483647u));
    if (Id != LastRemoteListingRequestId) {
      LastRemoteListingRequestId = Id;
      return Id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Puts the side's settings into the text lines of the request, one setting per line. Values of
// text settings go through LineValue so that a line end inside a mask or path cannot split a line
// in two.
std::vector<std::string> tSyncProfilePrep::RemoteListingRequestLines(int32_t Side, tNxFolderTraverse* Traverser) {
  std::vector<std::string> L;
  int64_t Split = 2147483647;
  const bool Never = NeverSplitJobs || ReadSettingsString("NeverSplitJobs", "Main") == "1";
  // A real split limit is computed when exactly one side uses a remote listing and splitting is
  // not switched off. In the other cases the request carries the largest 32-bit value.
  if (LeftRemoteListing != RightRemoteListing && !Never) {
    // With no host the assumed 500000000 gives 500000000 / 250 = 2000000. A MemSize of 10000000
    // would give 40000, which is raised to the floor of 100000.
    const int64_t Budget = (Host ? Host->MemSize : 500000000) / 250;
    Split = Budget >= 100000 ? Budget : 100000;
  }
  L.push_back("SPLITAFTER:" + std::to_string(Split));
  if (UseDifferentRemoteServicePaths) {
    // The configured local folder wins. Without one, a side not reached through an FTP traverser
    // sends its expanded base, while an FTP side sends no BASEPATH line.
    const WideString& Local = Side == 0 ? LocalRemoteServiceFolderL : LocalRemoteServiceFolderR;
    if (!Local.empty())
      L.push_back("BASEPATH:" + LineValue(Local));
    else if (!IsFTPTraverser(Traverser))
      L.push_back("BASEPATH:" + LineValue(Side == 0 ? ExpandedLeftBase : ExpandedRightBase));
  }
  L.push_back("ZIPOK");
  if (Selection) {
    for (const auto& [Key, List] : {std::pair{"INCLUDE:", Selection->IncludeMasks.get()},
                                    std::pair{"EXCLUDE:", Selection->ExcludeMasks.get()}})
      if (const WideString Text = List ? MaskCommaText(*List) : WideString(); !Text.empty())
        L.push_back(Key + LineValue(Text));
    // Unlike the masks, these three lists are sent whenever they exist, even if empty; a null
    // pointer is what leaves the line out.
    if (Selection->IncludePathList) L.push_back("ADDITEMS:" + LineValue(Selection->IncludePathList->GetCommaText()));
    if (Selection->IncludePathLookup)
      L.push_back("ADDITEMSUC:" + LineValue(Selection->IncludePathLookup->GetCommaText()));
    if (Selection->ExcludePathList)
      L.push_back("EXCLUDEITEMS:" + LineValue(Selection->ExcludePathList->GetCommaText()));
  }
  if (UseSubfolderSelection) {
    L.push_back("SUBFOLDERS:" + LineValue(SubfolderSelections));
    // Both base path lines are written even without a Selection, then with an empty value.
    L.push_back("LEFTPATHHERE:" + LineValue(Selection ? Selection->LeftBasePath : WideString()));
    L.push_back("RIGHTPATHHERE:" + LineValue(Selection ? Selection->RightBasePath : WideString()));
  }
  if (OnlySelected) L.push_back("ONLYSELECTED");
  if (!FolderMasks.empty()) {
    L.push_back("FOLDERMASKS:" + LineValue(FolderMasks));
    if (ScanWholeTreeForFolderMasks) L.push_back("ScanWholeTreeForFolderMasks");
    if (IncludeAllSubfoldersOfMatchingFolders) L.push_back("IncludeAllSubfoldersOfMatchingFolders");
  }
  // This closing line follows all optional ones; a new setting has to be added above it to keep it
  // last.
  L.push_back(std::string(kRequestPrefix) + "end");
  return L;
}

// Writes the request into the side's service folder. True means an answer can be waited for, and
// RequestPath then names the file ReceiveRemoteListing has to delete, or is empty when nothing new
// was sent. On false the caller skips the side and it keeps its own traverser.
bool tSyncProfilePrep::SendRemoteListingRequest(tNxFolderTraverse* Traverser, int32_t Side, WideString& RequestPath,
                                                WideString& AnswerName, int32_t& PartNumber) {
  RequestPath.clear();
  // When resuming within an answer that was already requested, the old name and part number stay
  // valid and no new request is made. ReceiveRemoteListing tests the same condition to ask for the
  // next part, so the two must stay in step.
  if (!AnswerName.empty() && !PartResumePath.empty()) return true;
  SetCheckPoint("RemListing");
  const WideString Folder = RemoteServiceFolder(Side);
  // The first answer file has no number; counting from 0 makes the next one ".001".
  PartNumber = 0;
  RunLogWriteLn(Stamp() + " Sending remote listing request to " + DisplayPathAnsi(Folder));
  const WideString Id = NewRemoteListingRequestId();
  const WideString RequestName = Utf8ToWide(kRequestPrefix) + Id + u".$$$";
  AnswerName = Utf8ToWide(kAnswerPrefix) + Id + u".$$$";
  const bool Remote = IsFTPTraverser(Traverser);
  // The service must not pick up a half-written request: it is written
  // under a temporary name and renamed into place.
  const WideString Target = NormalizePathW(Folder + u"/" + RequestName);
  // For a remote side the request is first written to a local temporary file and then uploaded.
  // Otherwise the temporary name lies next to the target, so the rename stays within one folder.
  const WideString FilePath = Remote ? GetUniqueTempFileName(false, u".$$$") : Target + u".tmp";
  bool Ok = false;
  {
    // Through the platform's open: below a side's base never through a link.
    std::string Text;
    for (const std::string& Line : RemoteListingRequestLines(Side, Traverser)) Text += Line + '\n';
    PosixFd Out;
    // Closing is part of the check, since a write error may show up only then. The rename or
    // upload happens only after open, write and close have all succeeded.
    Ok = OpenFile(WideToUtf8(FilePath), O_WRONLY | O_CREAT | O_TRUNC, 0644, Out) == 0 &&
         WriteAll(Out.Get(), Text.data(), Text.size()) == 0 && Out.Close() == 0;
  }
  if (Ok && !Remote) Ok = RenamePath(WideToUtf8(FilePath), WideToUtf8(Target), false) == 0;
  if (!Ok) {
    RunLogWriteLn(Stamp() + ": Could not create " + WideToUtf8(Remote ? FilePath : Target));
    (void)RemoveFile(WideToUtf8(FilePath));
    return false;
  }
  if (!Remote) {
    RequestPath = Target;
    return true;
  }
  // The cast gives null when the traverser has no transfer interface; nothing is uploaded then and
  // the method returns false.
  auto* Transfer = dynamic_cast<TRemoteTransferSide*>(GetFTPTraverser(Traverser));
  bool Uploaded = false;
  try {
    if (Transfer) {
      Transfer->NxPut(FilePath, nullptr, -1, false, false, false, nullptr, Target, false, false, 0, nullptr, nullptr,
                      false);
      // Set after NxPut has returned, so an upload that throws leaves no request path for later
      // deletion.
      RequestPath = Target;
      Uploaded = true;
    }
  } catch (const std::exception& E) {
    RunLogWriteLn(Stamp() + ": Could not create " + DisplayPathAnsi(Target) + " (" + E.what() + ")");
  }
  (void)RemoveFile(WideToUtf8(FilePath));
  return Uploaded;
}

// One waiting step shared by both copy loops, which own the counters passed by reference. It notes
// growth, gives up or logs, then sleeps. Tenths is the waiting time in tenths of a second, and
// GrewAt is its value when the size last grew. Giving up and cancelling both leave by exception.
void tSyncProfilePrep::WaitForListingStep(int32_t& Tenths, int32_t& Polls, int64_t& Largest, int32_t& GrewAt,
                                          int64_t SizeNow, const WideString& AnswerPath) {
  // Progress means exceeding the largest size seen so far. A missing file reported as a negative
  // size therefore never counts, nor does a file that shrinks and grows back to its old size.
  if (SizeNow > Largest) {
    Largest = SizeNow;
    GrewAt = Tenths;
  }
  // The limit runs from the last growth, not from the start. With a limit of 600, a file that last
  // grew at 300 is given up at 900, so a long listing may take any time as long as it keeps
  // growing.
  if (Tenths - GrewAt >= RemoteListingGiveUpTenths) {
    RunLogWriteLn(Stamp() + " Gave up waiting for remote listing");
    throw EPrepException("Gave up waiting for remote listing");
  }
  // Logs the first poll and then every tenth, or each one when file list details are logged.
  if (Polls % 10 == 0 || LogFileListDetails.load())
    RunLogWriteLn(Stamp() + " Waiting for remote listing " + DisplayPathAnsi(AnswerPath) +
                  ", size now: " + std::to_string(SizeNow < 0 ? 0 : SizeNow));
  ++Polls;
  // The pause is cut into slices of 100 ms so that a cancel is noticed quickly: 30 waits make
  // about three seconds, with a cancel check after each slice.
  for (int32_t I = 0; I < RemoteListingPollWaits; ++I) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++Tenths;
    if (Tenths % 10 == 0) {
      WaitStatusText = u"Waiting for remote listing (" + Utf8ToWide(std::to_string(Tenths / 10)) + u"s)";
      NotifyPreparationStep(1, StepCount, 0, WaitStatusText, false, false, false);
    }
    if (CheckCanceled()) throw EPrepException(WideToUtf8(txtOperationCanceled()));
  }
}

// Waits until the answer appears in a folder reachable through the file system, copies it to
// LocalPath and deletes the original. Failure, giving up and cancelling are reported by exception;
// FetchRemoteListingPart then removes the partial local file.
void tSyncProfilePrep::CopyRemoteListing(const WideString& AnswerPath, const WideString& LocalPath) {
  SetCheckPoint("CopyRemLis");
  WaitStatusText = u"Waiting for remote listing";
  NotifyPreparationStep(1, StepCount, 0, WaitStatusText, false, false, false);
  int32_t Tenths = 0, Polls = 0, GrewAt = 0;
  int64_t Largest = 0;
  for (int32_t Poll = 0;; ++Poll) {
    const auto Start = std::chrono::steady_clock::now();
    // Happens on polls 5, 11, 17 and so on, counted from 0: a small file is created beside the
    // answer and deleted at once.
    if (Poll % 6 == 5) {
      WriteDummyFile(AnswerPath + u".dummy");
      (void)DeleteFileW(AnswerPath + u".dummy");
    }
    // Even polls want a size above zero, odd polls try to open the file, so two different checks
    // take turns in finding the answer.
    const bool Ready = Poll % 2 == 0 ? GetFileSizeW(AnswerPath) > 0 : FileCanBeOpenedW(AnswerPath);
    if (Ready) break;
    // The checks themselves can be slow, so their duration counts towards the waiting time: 2350
    // ms adds 23 tenths.
    Tenths += static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - Start).count() / 100);
    // Growth is looked for in the in-progress file first; a negative size there makes the answer
    // file itself the measure.
    int64_t Size = GetFileSizeW(GrowthPath(AnswerPath));
    if (Size < 0) Size = GetFileSizeW(AnswerPath);
    WaitForListingStep(Tenths, Polls, Largest, GrewAt, Size, AnswerPath);
  }
  WaitStatusText = u"Waiting for remote listing";
  // The progress text shows a percentage once both numbers are above zero, which also avoids
  // dividing by a zero total: 512 of 2048 gives 25%.
  const int64_t Code = NxFileCopy(
      AnswerPath, LocalPath, false, true, false, nullptr, false, &CancelRequest, 0, nullptr, nullptr,
      [this](const WideString&, void*, int64_t Done, int64_t Total) {
        WaitStatusText = Done > 0 && Total > 0
                             ? u"Downloading remote listing (" + Utf8ToWide(std::to_string(Done * 100 / Total)) + u"%)"
                             : WideString(u"Downloading remote listing");
        NotifyPreparationStep(1, StepCount, 0, WaitStatusText, false, false, false);
        return true;
      },
      nullptr, false, nullptr, 40);
  // Throws before the answer is deleted, so a failed copy leaves it in the service folder.
  if (Code != 0) {
    RunLogWriteLn(Stamp() + " Remote listing file could not be copied: " + DisplayPathAnsi(AnswerPath));
    RunLogWriteLn(Stamp() + " Error " + std::to_string(Code) + ": " + ErrorCodeToText(Code));
    throw EPrepException("Remote listing file could not be copied.");
  }
  (void)DeleteFileW(AnswerPath);
  RunLogWriteLn(Stamp() + " Remote listing file copied successfully: " + DisplayPathAnsi(AnswerPath));
  if (LogFileListDetails.load()) RunLogWriteLn("Local copy will be retained: " + WideToUtf8(LocalPath));
  SetCheckPoint("CopyRemLis X");
}

// The counterpart of CopyRemoteListing for a side reached through a transfer connection. There is
// no separate readiness check: each round tries the download, and a failure derived from
// std::exception simply means waiting and trying again.
void tSyncProfilePrep::CopyFTPListing(const WideString& AnswerPath, const WideString& LocalPath,
                                      tNxFolderTraverse* Traverser) {
  SetCheckPoint("CopyFTPLis");
  WaitStatusText = u"Waiting for remote listing";
  NotifyPreparationStep(1, StepCount, 0, WaitStatusText, false, false, false);
  auto* Transfer = dynamic_cast<TRemoteTransferSide*>(GetFTPTraverser(Traverser));
  if (!Transfer) throw EPrepException("Remote listing file could not be copied.");
  int32_t Tenths = 0, Polls = 0, GrewAt = 0;
  int64_t Largest = 0;
  for (;;) {
    const auto Start = std::chrono::steady_clock::now();
    try {
      const int64_t Size = Transfer->TravGetFileSize(AnswerPath, false, false, true, 1, 0);
      // Caught at the end of this same round, so a missing or empty answer leads to the next wait
      // and not out of the method.
      if (Size <= 0) throw EPrepException("not exist yet");
      RunLogWriteLn(Stamp() + " Downloading remote listing file: " + DisplayPathAnsi(AnswerPath) +
                    ", size: " + std::to_string(Size));
      {
        const TTransferTextScope Named(Transfer, u"Downloading remote listing file");
        Transfer->NxGet(AnswerPath, LocalPath, Size, false, false, nullptr, false, false, 0, nullptr, nullptr);
      }
      // The listing is already here at this point. Without this inner try, a failed delete would
      // reach the outer handler and the whole download would be repeated.
      try {
        bool Existed = false;
        (void)Traverser->Delete(AnswerPath, Existed);
      } catch (...) {
      }
      RunLogWriteLn(Stamp() + " Remote listing file copied successfully: " + DisplayPathAnsi(AnswerPath));
      if (LogFileListDetails.load()) RunLogWriteLn("Local copy will be retained: " + WideToUtf8(LocalPath));
      SetCheckPoint("CopyFTPLis X");
      return;
    } catch (const std::exception&) {
    }
    Tenths += static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - Start).count() / 100);
    int64_t Size = Transfer->TravGetFileSize(GrowthPath(AnswerPath), false, false, true, 1, 0);
    if (Size < 0) Size = Transfer->TravGetFileSize(AnswerPath, false, false, true, 1, 0);
    // Stands outside the try on purpose of control flow: its exceptions for giving up and
    // cancelling have to reach the caller, and the handler above would swallow them and loop on.
    WaitForListingStep(Tenths, Polls, Largest, GrewAt, Size, AnswerPath);
  }
}

// Fetches one answer file and returns the path of a local, unpacked copy, which the caller then
// has to look after. If the copy fails, the temporary file is deleted and the exception passed on.
WideString tSyncProfilePrep::FetchRemoteListingPart(tNxFolderTraverse* Traverser, int32_t Side,
                                                    const WideString& Name) {
  const WideString AnswerPath = NormalizePathW(RemoteServiceFolder(Side) + u"/" + Name);
  WideString Local = GetUniqueTempFileName(false, u".$$$");
  try {
    if (IsFTPTraverser(Traverser))
      CopyFTPListing(AnswerPath, Local, Traverser);
    else
      CopyRemoteListing(AnswerPath, Local);
  } catch (...) {
    (void)DeleteFileW(Local);
    throw;
  }
  if (IsZipFile(Local)) {
    const WideString Unpacked = Local + u"$";
    // Once unpacked, the zip is deleted unless file list details are logged, and the unpacked file
    // takes its place. If unpacking fails, Local still names the zip, and opening it as a listing
    // decides what happens next.
    if (UnzipRemoteListing(Local, Unpacked)) {
      if (!LogFileListDetails.load()) (void)DeleteFileW(Local);
      Local = Unpacked;
    } else {
      (void)DeleteFileW(Unpacked);
    }
  }
  return Local;
}

// Takes over the side's traverser and returns either a listing traverser wrapped around it or, if
// no listing could be had, the same traverser back. Where a failed listing must stop the run, it
// throws instead.
std::unique_ptr<tNxFolderTraverse> tSyncProfilePrep::ReceiveRemoteListing(std::unique_ptr<tNxFolderTraverse> Traverser,
                                                                         int32_t Side, int32_t& PartNumber,
                                                                         const WideString& AnswerName,
                                                                         WideString& RequestPath) {
  WideString Name = AnswerName;
  // A resumed run asks for the part after the last one read: with PartNumber 2 it fetches ".003".
  // A fresh request uses the plain answer name.
  if (!AnswerName.empty() && !PartResumePath.empty()) Name = RemoteListingPartName(AnswerName, ++PartNumber);
  const WideString AnswerPath = NormalizePathW(RemoteServiceFolder(Side) + u"/" + Name);
  // Taken before ownership moves into the listing traverser, because the request file is deleted
  // through it further down, when Traverser may already be empty.
  tNxFolderTraverse* Raw = Traverser.get();
  const bool Remote = IsFTPTraverser(Raw);
  std::unique_ptr<tNxFolderTraverse> Result;
  WideString Local;
  try {
    Local = FetchRemoteListingPart(Raw, Side, Name);
    RunLogWriteLn(Stamp() + " Remote listing part received: " + WideToUtf8(Name));
    const WideString Base = Side == 0 ? ExpandedLeftBase : ExpandedRightBase;
    {
      // A listing that does not open must leave the side's own traverser
      // in place: it is tried without it first.
      tNxRemoteListingTraverse Probe(Local, nullptr, Base, {}, Side == 1, false);
      // The probe and the real traverser below open the same local file, so the probe must leave
      // it on disk when it goes out of scope.
      Probe.KeepListingFile = true;
    }
    auto L = std::make_unique<tNxRemoteListingTraverse>(
        Local, std::move(Traverser), Base,
        [this](tNxRemoteListingTraverse& T, tNxFolderTraverse* W, bool IsRight) {
          // Captures this, so the preparation object has to outlive the listing traverser that
          // calls back into it.
          return SwitchToNextRemoteListingPart(T, W, IsRight);
        },
        // Read on across answer parts in every case: a folder cut at a part
        // end must not look complete (its missing entries would be taken
        // for deletions).
        Side == 1, true);
    L->KeepListingFile = LogFileListDetails.load();
    L->BaseFolder = Base;
    Result = std::move(L);
  } catch (const std::exception& E) {
    if (!Local.empty() && !LogFileListDetails.load()) (void)DeleteFileW(Local);
    RunLogWriteLn(Stamp() + " Exception " + E.what());
    RunLogWriteLn(Stamp() + " Remote listing not received: " + DisplayPathAnsi(AnswerPath));
  }
  WaitStatusText.clear();
  // The request is removed whether or not a listing arrived, and errors in doing so are ignored.
  // After a resume the path is empty and there is nothing to delete.
  if (!RequestPath.empty()) {
    try {
      bool Existed = false;
      if (Remote)
        (void)Raw->Delete(RequestPath, Existed);
      else
        (void)DeleteFileW(RequestPath);
    } catch (...) {
    }
    RequestPath.clear();
  }
  SetCheckPoint("RemListing X");
  if (Result) return Result;
  // Bit 64 of the GlobalSettings number, or the profile's own flag, makes a failed listing fatal.
  // A value of 65 has the bit set, 63 does not, and an empty setting reads as 0.
  const bool Avoid = (std::strtoll(ReadSettingsString("GlobalSettings", "Main").c_str(), nullptr, 10) & 64) != 0 ||
                     FailIfRemoteListingFails;
  // After a cancel this exception is not raised; the side's own traverser is returned instead.
  if (Avoid && !CheckCanceled()) throw EPrepException("Remote listing not received");
  return Traverser;
}

// Called by the listing traverser to continue with the next answer file. It fetches that part
// through the wrapped traverser and reopens the listing on it. Exceptions derived from
// std::exception are logged and turned into false.
bool tSyncProfilePrep::SwitchToNextRemoteListingPart(tNxRemoteListingTraverse& Listing, tNxFolderTraverse* Wrapped,
                                                     bool IsRight) {
  const int32_t Side = IsRight ? 1 : 0;
  if (ListingAnswerName[Side].empty()) return false;
  // The number is raised before fetching, so it also counts a part that fails to arrive: from 0
  // the first call asks for ".001". DeleteRemoteListingParts later starts after this number.
  const WideString Name = RemoteListingPartName(ListingAnswerName[Side], ++ListingPartNumber[Side]);
  bool Result = false;
  try {
    const WideString Local = FetchRemoteListingPart(Wrapped, Side, Name);
    RunLogWriteLn(Stamp() + " Remote listing part received: " + WideToUtf8(Name));
    Result = Listing.ReopenListing(Local);
  } catch (const std::exception& E) {
    RunLogWriteLn(Stamp() + ": unable to load next remote listing part (" + WideToUtf8(Name) + ")");
    RunLogWriteLn(std::string("Exception ") + E.what());
  }
  if (!Result) RunLogWriteLn("SwitchToNextRemoteListingPartWithinSameProfilePart failed");
  return Result;
}

std::unique_ptr<tNxFolderTraverse> tSyncProfilePrep::RemoveRemoteListingTraverser(
    std::unique_ptr<tNxFolderTraverse> T) {
  return tNxRemoteListingTraverse::UnwrapListingTraverser(std::move(T));
}

void tSyncProfilePrep::DeleteRemoteListingParts(tNxFolderTraverse* Traverser, int32_t Side,
                                                const WideString& AnswerName, int32_t PartNumber) {
  if (AnswerName.empty()) return;
  const bool Remote = IsFTPTraverser(Traverser);
  // Starts behind the last part asked for and stops at the first one that cannot be deleted. With
  // PartNumber 2 it tries ".003", ".004" and so on, so a gap in the numbering ends the clean-up.
  for (int32_t N = PartNumber + 1;; ++N) {
    const WideString Path = NormalizePathW(RemoteServiceFolder(Side) + u"/" + RemoteListingPartName(AnswerName, N));
    bool Deleted = false;
    try {
      if (Remote) {
        bool Existed = false;
        Deleted = Traverser->FileExists(Path, false, 0) && Traverser->Delete(Path, Existed);
      } else {
        Deleted = DeleteFileW(Path);
      }
    } catch (...) {
    }
    if (!Deleted) break;
  }
}

// Sends the requests for both sides before waiting for either answer, so the two services can work
// at the same time. The second loop then swaps in the listing traverser for each side whose
// request went out.
void tSyncProfilePrep::RequestRemoteListings() {
  for (int32_t Side = 0; Side < 2; ++Side) {
    ListingRequestSent[Side] = false;
    const bool On = Side == 0 ? LeftRemoteListing : RightRemoteListing;
    tNxFolderTraverse* T = Side == 0 ? LeftTraverser.get() : RightTraverser.get();
    // A side is passed over when remote listing is off, when it has no traverser, or when its
    // traverser is a cache traverser.
    if (!On || !T || dynamic_cast<tNxCacheFolderTraverse*>(T)) continue;
    ListingRequestSent[Side] =
        SendRemoteListingRequest(T, Side, ListingRequestPath[Side], ListingAnswerName[Side], ListingPartNumber[Side]);
  }
  for (int32_t Side = 0; Side < 2; ++Side) {
    if (!ListingRequestSent[Side]) continue;
    std::unique_ptr<tNxFolderTraverse>& T = Side == 0 ? LeftTraverser : RightTraverser;
    // The side's pointer is empty while the call runs; if it throws, the traverser is not put
    // back.
    T = ReceiveRemoteListing(std::move(T), Side, ListingPartNumber[Side], ListingAnswerName[Side],
                             ListingRequestPath[Side]);
  }
}

void tSyncProfilePrep::RemoveRemoteListingTraversers() {
  // Unwrapping comes first, so the left-over parts below are deleted through the sides' own
  // traversers and not through the listing.
  RightTraverser = RemoveRemoteListingTraverser(std::move(RightTraverser));
  LeftTraverser = RemoveRemoteListingTraverser(std::move(LeftTraverser));
  // The listing is read across all its parts within the one run part;
  // parts left unread (a listing that ended early) go now.
  for (int32_t Side = 0; Side < 2; ++Side) {
    if (!ListingRequestSent[Side]) continue;
    DeleteRemoteListingParts(Side == 0 ? LeftTraverser.get() : RightTraverser.get(), Side, ListingAnswerName[Side],
                             ListingPartNumber[Side]);
    // Clearing the flag makes a second call skip the deletion.
    ListingRequestSent[Side] = false;
  }
}
