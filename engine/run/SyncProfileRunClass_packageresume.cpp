// Resuming an interrupted ZIP package upload: a run whose package transfer
// failed stored "Error copying, will retry next time: <parts mask>-><folder>".
// The next attempt first sends the parts still in the package build folder
// to that folder, through a copy of the profile reduced to those files
// (moved, so the local parts go once they arrived), before anything else.
// The stored text is outside input: the parts must lie in a package build
// folder of this program under the temporary folder, and the destination
// must be the profile's own package folder; the login used is the
// profile's own.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxFolderTraverse.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SysUtilsW.h"
#include "filesystem/UiServices.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"

namespace {

constexpr char kPrefix[] = "CorvellePackages-";

WideString WithoutTrailingSlash(WideString Path) {
  while (Path.size() > 1 && Path.back() == u'/') Path.pop_back();
  return Path;
}

// Folder is a package build folder of this user: a real folder named
// "CorvellePackages-…" directly in the temporary folder, mode 0700.
bool IsPackageBuildFolder(const WideString& Folder) {
  const std::string F = WideToUtf8(WithoutTrailingSlash(Folder));
  const std::string Temp = WideToUtf8(WithoutTrailingSlash(NormalizePathW(GetTempFolderW(false))));
  const size_t Slash = F.rfind('/');
  if (Slash == std::string::npos || F.substr(0, Slash) != Temp) return false;
  const std::string Name = F.substr(Slash + 1);
  if (Name.compare(0, sizeof kPrefix - 1, kPrefix) != 0 || Name.find("..") != std::string::npos) return false;
  struct stat St {};
  return ::lstat(F.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == ::geteuid() && (St.st_mode & 077) == 0;
}

// The non-empty regular files of Folder that match Mask, with the newest
// modification time (Unix seconds).
std::vector<std::string> MatchingParts(const WideString& Folder, const WideString& Mask, time_t& Newest) {
  std::vector<std::string> Out;
  Newest = 0;
  const std::string F = WideToUtf8(WithoutTrailingSlash(Folder));
  DIR* D = ::opendir(F.c_str());
  if (D == nullptr) return Out;
  while (const dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    if (Name == "." || Name == ".." || !MatchesMaskList(Utf8ToWide(Name), WideString(), Mask, WideString())) continue;
    struct stat St {};
    if (::lstat((F + "/" + Name).c_str(), &St) != 0 || !S_ISREG(St.st_mode) || St.st_size <= 0) continue;
    Out.push_back(Name);
    if (St.st_mtime > Newest) Newest = St.st_mtime;
  }
  ::closedir(D);
  return Out;
}

}  // namespace

void tSyncProfileRun::PackageResumeLine(const std::string& Line) {
  ProtocolLine(Line);
  if (RunLogOpen())
    WriteRunLogLine(Line);
  else
    LinesBeforeLog.push_back(Line);
}

bool tSyncProfileRun::ResumePackageUpload() {
  const WideString& Text = LastRunResult;
  const size_t Colon = Text.find(u": "), Arrow = Text.find(u"->");
  if (Colon == WideString::npos || Arrow == WideString::npos || Arrow < Colon) return true;
  const WideString Local = TrimWhiteW(Text.substr(Colon + 2, Arrow - Colon - 2));
  const WideString Dest = TrimWhiteW(Text.substr(Arrow + 2));
  const WideString Folder = ExtractFilePathW(Local), Mask = ExtractFileNameW(Local);
  // Only our own parts go, and only to this profile's package folder.
  const WideString RightBase = WithoutTrailingSlash(RightPath);
  const WideString PackageFolder =
      NormalizePathW(UseRemoteUnzipService ? RightBase + u"/Incoming Halvory Packages" : RightBase);
  if (Mask.empty() || !IsPackageBuildFolder(Folder)) {
    PackageResumeLine("Not resuming the package upload: " + DisplayPathUTF8(Local) +
                 " is not in this program's package folder.");
    return true;
  }
  if (WithoutTrailingSlash(Dest) != WithoutTrailingSlash(DisplayPath(PackageFolder))) {
    PackageResumeLine("Not resuming the package upload: " + WideToUtf8(Dest) +
                 " is not the package folder of this profile.");
    return true;
  }
  time_t Newest = 0;
  if (MatchingParts(Folder, Mask, Newest).empty()) {
    PackageResumeLine("Please note: zip packages to resume are no longer in the TEMP folder.");
    return true;
  }
  // A package of an earlier day: the normal run follows its upload.
  const time_t Today = static_cast<time_t>(std::time(nullptr) / 86400 * 86400);
  const bool Old = Newest < Today;
  // The wait for the server's unpacking may say that the normal run should
  // not follow after all (packages still there after the whole wait).
  bool RunNormally = Old;
  // Waits until none of the packages sent (PackageTransfer's list) is left
  // in the server's incoming folder: up to 181 checks about 10 s apart,
  // logged once and shown in the progress window on the main thread. Done
  // is written only when the wait ends by a cancel (whether none is pending
  // then) or after the last check (the same); when none is pending it stays
  // as it was.
  const auto WaitForPackageExtraction = [this](const WideString& Destination, bool& Done) {
    constexpr int32_t kLastCycle = 180;
    constexpr int32_t kStepsPerCycle = 40;
    constexpr int32_t kStepMs = 250;
    std::unique_ptr<tNxFolderTraverse> Traverser;
    try {
      if (IsRemotePath(Destination))
        Traverser = CreateTraverser(Destination, false, true, false, false, false, true, false, false, true, nullptr,
                                    nullptr);
      else
        Traverser = std::make_unique<tNxWindowsFolderTraverse>();
    } catch (const std::exception& E) {
      PackageResumeLine(std::string("Cannot ask whether the server extracted the ZIP Packages: ") + E.what());
      return;
    }
    if (!Traverser) return;
    const std::string Text = "Waiting for ZIP Packages to be extracted on server";
    const bool Gui = IsMainThread();
    bool Shown = false;
    const auto Pending = [&] { return PackageTransfer->CountPendingPackages(Traverser.get()); };
    const auto EndWait = [&] {
      if (Shown && Gui) PassProgressEnd();
    };
    for (int32_t Cycle = 0; Cycle <= kLastCycle; ++Cycle) {
      if (Pending() == 0) {
        EndWait();
        return;
      }
      if (Cycle == 0) {
        PackageResumeLine(Text);
        TimerLine(" " + Text);
        if (Gui) PassProgressStart(Utf8ToWide(Text), kLastCycle, u"Cancel");
        Shown = true;
      }
      if (Gui) PassProgressPosition(Cycle);
      for (int32_t Step = 0; Step < kStepsPerCycle; ++Step) {
        if (Gui) DoProcessMessages();
        if (SleepUnlessCanceled(kStepMs) || CheckCanceled(true, false)) {
          Done = Pending() == 0;
          EndWait();
          return;
        }
      }
    }
    const int32_t Left = Pending();
    EndWait();
    Done = Left == 0;
    if (Left > 0)
      PackageResumeLine("The server has not extracted " + std::to_string(Left) +
                        " ZIP Package(s) after waiting; the profile is not run normally now.");
  };
  PackageCopyFailed = PackageUploadResumed = false;
  RunPackageResume(Folder, Mask, PackageFolder, Old);
  if (!PackageCopyFailed && PackageUploadResumed && Old && UseRemoteUnzipService)
    WaitForPackageExtraction(PackageFolder, RunNormally);
  if (!PackageCopyFailed && !PackageUploadResumed) {
    // Nothing was left to send: the stored "will retry" result goes, or
    // every later run would retry for ever; the normal run follows, as for
    // parts that are gone, and its result is the one stored.
    LastRunResult = u"Resuming the ZIP Package upload has failed because no ZIP files were found to copy.";
    ResultTextSet = true;
    StoreResultText();
    return true;
  }
  if (PackageCopyFailed) return false;
  PackageResumeLine("Completed previous transfer.");
  LastRunResult = u"Completed previous transfer.";
  ResultTextSet = true;
  ErrorOccurred = true;
  ProblemOccurred = false;
  StoreResultText();
  RunStatus = 1;
  return RunNormally;
}

void tSyncProfileRun::RunPackageResume(const WideString& Folder, const WideString& Mask,
                                       const WideString& PackageFolder, bool Old) {
  PackageCopyFailed = true;
  const WideString OldResult = LastRunResult;
  std::unique_ptr<tSyncProfileRun> T = NewProfileObjectForResume();
  if (!T) return;
  T->Name = Name;
  if (!T->ReadFromReg(false)) return;
  T->LastRunResult.clear();
  T->LastRun = 0;
  T->UseZIPPackages = T->ZipFilesIndividually = T->FilenameEncoding = false;
  T->EncryptionLevel = 0;
  T->LeftToRight = true;
  T->RightToLeft = T->KeepMultipleVersions = false;
  T->LeftPath = NormalizePathW(WithoutTrailingSlash(Folder) + u"/");
  T->RightPath = NormalizePathW(PackageFolder + u"/");
  T->FileMasks = Mask;
  T->ExcludeFileMasks.clear();
  T->RecycleOverwrittenFiles = T->RecycleDeletedFiles = T->MoveDeletedFilesIntoFolder = false;
  T->CacheDestination = T->CacheSource = T->PartialFileUpdating = T->UseRemoteMD5Service = false;
  T->LeftRemoteListing = T->RightRemoteListing = false;
  T->Lodestate = T->Subfolders = T->UseSubfolderSelection = false;
  T->SubfolderSelections.clear();
  T->ExactMirrorDeletes = T->ExactMirrorReplacesNewerFiles = false;
  T->MoveFilesMode = tMoveModes::mmOverwriteDest;
  T->NoEmail = true;
  T->FilterSizes = T->FilterTimestamps = T->UseTargetDate = false;
  T->PackageResumeRun = true;
  T->DontSave = true;
  // The profile's job lock is lent for the run of the copy.
  T->JobLock = JobLock;
  T->JobLockBorrowed = true;
  time_t Newest = 0;
  const std::vector<std::string> Parts = MatchingParts(Folder, Mask, Newest);
  TimerLine(": calling \"Run\" trying to resume zip package copy");
  bool Reopened = false;
  try {
    (void)T->Run(true, T->ScheduledRun, false, true, T->RunId);
  } catch (const std::exception& E) {
    T->ProblemOccurred = true;
    T->LastRunResult = u"ERROR: " + Utf8ToWide(E.what());
    PackageResumeLine(std::string("Exception (Run): ") + E.what());
  }
  T->JobLock = nullptr;
  T->JobLockBorrowed = false;
  ContinuedRunLog = T->LogFileName;
  (void)EnsureRunLogWritable(Reopened);
  TimerLine(": \"Run\" reports " + WideToUtf8(T->LastRunResult));
  const bool NothingDone = T->LastRunResult == u"Nothing to be done";
  if (NothingDone) TimerLine(": \"Run\" says \"Nothing to be done\"");
  const bool Problems = T->RunHadProblems();
  TimerLine(std::string(" ErrorHasOccurred: ") + (Problems ? "Y" : "N"));
  PackageCopyFailed = Problems;
  if (T->UsesThreadLog) UsesThreadLog = true;
  if (NothingDone && !Problems) {
    // The parts are still here, yet the copy found nothing to send: the
    // destination holds newer files of their names, which stay as they are.
    // Retrying could never do more: no failure, and no upload resumed
    // either. The parts are kept where they are, and named.
    const std::string Line = "Resuming the ZIP Package upload has failed because no ZIP files were found to copy.";
    PackageResumeLine("\r\n" + Line);
    TimerLine(" " + Line);
    for (const std::string& Part : MatchingParts(Folder, Mask, Newest))
      PackageResumeLine("Please note: " + DisplayPathUTF8(NormalizePathW(WithoutTrailingSlash(Folder) + u"/" +
                                                                         Utf8ToWide(Part))) +
                        " was not sent, as the destination holds a newer file of that name; it is kept.");
    PackageCopyFailed = false;
    return;
  }
  if (Problems) {
    // Those who follow this profile from other processes learn that the
    // old result stands.
    NotifyPreparationStep(-1, -1, -1, Utf8ToWide(FormatDateTime("c", LastRun)) + u"\r\n" + OldResult, false, false,
                          false);
    ErrorOccurred = true;
    PackageResumeLine("\r\nReinstating old result because resuming the ZIP Package upload has failed: " +
                 WideToUtf8(OldResult));
    LastRunResult = OldResult;
    ResultTextSet = true;
    StoreResultText(OldResult);
    return;
  }
  // The parts that left the build folder are at the destination now: the
  // server unpacks them from there.
  const std::vector<std::string> Left = MatchingParts(Folder, Mask, Newest);
  for (const std::string& Part : Parts)
    if (std::find(Left.begin(), Left.end(), Part) == Left.end())
      PackageTransfer->SentPackages.push_back(NormalizePathW(PackageFolder + u"/" + Utf8ToWide(Part)));
  PackageResumeLine("\r\nResuming the ZIP Package upload has been successful.");
  PackageUploadResumed = true;
  (void)Old;
}
