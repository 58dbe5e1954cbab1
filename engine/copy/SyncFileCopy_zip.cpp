// The ZIP roads of the central copying routine: a file zipped on its own
// (copied as a ZIP file, or written straight into the destination), a file
// added to the run's package, the download of a remote source that is to be
// zipped, the naming and opening of package files, and the parts of a split
// archive. The archive work itself is the module's (ZIPPackages.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "engine/copy/PackageTransfer.h"
#include "engine/copy/SyncFileCopy.h"
#include "engine/copy/ZIPPackages.h"
#include "engine/copy/ZIPPackages_split.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_datetexts.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/MainThread.h"
#include "platform/Process.h"

namespace {

// Turns source files into ZIP archives and gets those archives, with their split parts, to the
// destination. A file zipped on its own goes through ZipIndividually, which either moves the
// archive into place or makes it the new source for the normal copy. Package files go through
// ZipIntoPackage and AddZIP, which closes a full package and hands it to StartPackageTransfer.
// Transfers are settled later by CheckPreviousPackageTransfer, so the pending file list must
// survive until then. The methods share the archive module in ZipPackages and the run's flags, of
// which ZipPackagingOff ends packaging for the rest of the run.
constexpr int64_t kNoSplitFrom = 1099511627776;  // 1 TiB: the default means one archive

// The package build folder of this process; when the process ends it goes
// unless it still holds parts that a later run resumes.
struct TOwnPackageFolder {
  std::mutex Lock;
  std::string Folder;  // guarded by Lock
  ~TOwnPackageFolder() {
    // rmdir removes only an empty folder, which is what keeps parts that are still inside.
    if (!Folder.empty()) (void)::rmdir(Folder.c_str());
  }
};
TOwnPackageFolder gPackageFolder;

// The private folder (mode 0700) under the temporary folder in which this
// process builds its packages, made on first use; "" when it cannot be made.
WideString PackageBuildFolder() {
  std::lock_guard<std::mutex> Guard(gPackageFolder.Lock);
  std::string& Folder = gPackageFolder.Folder;
  struct stat St {};
  // lstat does not follow a symbolic link, so a link put in the folder's place is not accepted. A
  // folder that has vanished meanwhile is made anew below.
  if (!Folder.empty() && ::lstat(Folder.c_str(), &St) == 0 && S_ISDIR(St.st_mode)) return Utf8ToWide(Folder);
  std::string Template = WideToUtf8(NormalizePathW(GetTempFolderW(false) + u"/CorvellePackages-XXXXXX"));
  // mkdtemp fills in the X characters of Template itself, so the folder's real name is known only
  // after the call. Folder is assigned after success, and a failure leaves the next call free to
  // try again.
  if (::mkdtemp(Template.data()) == nullptr) return {};
  Folder = Template;
  return Utf8ToWide(Folder);
}

// The base folder of a side without its trailing delimiter.
WideString BaseWithoutSlash(WideString Path) {
  while (Path.size() > 1 && Path.back() == u'/') Path.pop_back();
  return Path;
}

}  // namespace

bool TFileCopyClass::GoesIntoPackage() const {
  const tSyncProfileRun& Run = *Profile;
  if (!Run.UseZIPPackages || Run.ZipPackagingOff || SkipFile || !CopyingLeftToRight ||
      SourceSize > Run.MaxSizeForPackage)
    return false;
  const WideString Masks = NeverZipMasks();
  // With an EncryptionLevel above 0 the masks are not consulted, so a file they name goes into the
  // package all the same.
  return Run.EncryptionLevel > 0 || Masks.empty() || !MatchesMaskList(FileName, WideString(), Masks, WideString());
}

// Builds the message for a failed archive. Code 12 is put in words, another code as its number: an
// empty Name and code 98 end in "(error 98)".
WideString TFileCopyClass::ZipErrorText(const WideString& Name, int64_t Code) {
  WideString Text = u"Cannot ZIP ";
  if (!Name.empty()) Text += u": " + Name;
  Text += u" (";
  Text += Code == 12 ? WideString(u"Access problem") : u"error " + Utf8ToWide(std::to_string(Code));
  return Text + u")";
}

// Tests the finished package and reports through PartMissing, which is set for a failed test as
// well as for a missing part. An open update is ended first, since the test reads the file on
// disk. A package that does not exist leaves PartMissing false, so callers check for the file
// themselves.
void TFileCopyClass::VerifyZipPackage() {
  tSyncProfileRun& Run = *Profile;
  TdmZIPPackages& Module = *ZipPackages;
  if (Run.UseZIPPackages && ZipFlag && Module.InUpdate()) {
    TransferKind.store(acZipping, std::memory_order_relaxed);
    Run.NotifyOperation(u"Zipping");
    (void)Module.EndUpdate();
  }
  if (Module.PartMissing) return;
  Module.FailureSeen = false;
  Module.PartMissing = false;
  const std::string Package = Module.PackageFileName;
  if (Package.empty() || !FileExistsW(Utf8ToWide(Package))) return;
  bool Whole = false;
  if (Module.LastPartNumber > 0) {
    // A split package is read through its parts joined into one archive.
    // A fresh name in the temporary folder; the join creates it anew
    // (never through anything planted there meanwhile).
    const std::string Joined = WideToUtf8(GetUniqueTempFileName(true, u".zip"));
    (void)::unlink(Joined.c_str());
    std::string Error;
    const int32_t Parts = JoinZipParts(Package, Joined, Error);
    // The join returns the number of parts it found, or a negative value with Error filled. With
    // LastPartNumber 3, a result of 2 means that a part is missing, and the archive test is not
    // run.
    if (Parts != Module.LastPartNumber) {
      Module.LastErrorText = Parts < 0 ? Error : "Parts are missing";
      Module.LastZipErrorCode = 8;
    } else {
      Whole = Module.TestPackage(Joined);
    }
    (void)::unlink(Joined.c_str());
  } else {
    Whole = Module.TestPackage(Package);
  }
  if (!Whole) {
    if (Module.LastZipErrorCode == 0) Module.LastZipErrorCode = 23;
    Module.PartMissing = true;
    // The numbered parts are removed along with the main file, so that no remainder of a broken
    // package is left to be sent.
    for (int32_t N = 1; N <= Module.LastPartNumber; ++N) (void)DeleteFileW(ZipPartFileName(Utf8ToWide(Package), N));
    (void)DeleteFileW(Utf8ToWide(Package));
    Run.ZipPackagingOff = true;
    LastError = Utf8ToWide("ERROR " + std::to_string(Module.LastZipErrorCode) + " testing ZIP integrity");
  }
  if (MainThread().IsMainThread()) Run.NotifyOperation(WideString());
}

void TFileCopyClass::ZipFileProgress(TZFProgressPhase Phase, double Progress, bool& Cancel) {
  // ZipOpenState counts the files added so far and is the divisor below, so zero has to leave
  // here. Cancel then keeps the value the caller gave it.
  if (Profile == nullptr || ZipOpenState == 0) return;
  if (Progress >= 0) {
    if (Phase == TZFProgressPhase::ppEnd) ++ZipOpenCount;
    const double Fraction = Phase == TZFProgressPhase::ppProcess ? Progress / 100 : 0;
    // Finished files and the share of the current one make up the total: one of 4 files done and
    // the second at 50 percent give (1 + 0.5) / 4, shown as 37%. Values outside 1 to 100 show no
    // number.
    const int64_t P = static_cast<int64_t>((ZipOpenCount + Fraction) / ZipOpenState * 100);
    Profile->NotifyOperation(P > 0 && P <= 100 ? u"Zipping " + Utf8ToWide(std::to_string(P)) + u"% "
                                               : WideString(u"Zipping"));
    // The scheduler program tells its clients how far the current file is.
    if (IsSchedulerProgram() && Phase == TZFProgressPhase::ppProcess && Progress > 0 && Progress < 100)
      Profile->NotifyOperationEx(Utf8ToWide(FloatToStrLocal(Progress, 0, 1) + "% ") + ZipCurrentItem, false, false,
                                 true, false);
  }
  // The cancel question is also answered when Progress is negative and nothing is displayed.
  Cancel = Profile->CheckCanceled(true, true);
}

// Chooses the folder and name, clears away an old archive where that is allowed, and opens the
// package with its cipher. Nothing is returned: callers ask Module.IsOpen() afterwards. The
// counters used by AddZIP and the progress display start at zero for the new package.
void TFileCopyClass::OpenNewZIPPackage(int32_t Level) {
  tSyncProfileRun& Run = *Profile;
  if (IsParallelCopier && Run.UseZIPPackages) throw SoftException("Not in parallel");
  SetGlobalCheckPoint("OpenNewZIPPackage");
  TdmZIPPackages& Module = *ZipPackages;
  Module.CompressionLevel = Level;
  Module.SplitPartSize = 0;
  // Splitting is set up only in copy mode, for a maximum above 1,024 bytes and below 1 TiB, and
  // not while a partial update is active.
  if (Run.MaxPackageSize > 1024 && Run.MaxPackageSize < kNoSplitFrom && Run.MoveFilesMode == tMoveModes::mmCopy &&
      !PartialUpdate.Active) {
    Module.SplitPartSize = Run.MaxPackageSize;
    ZipSourceSize = SourceSize;
    TransferTotal = SourceSize;
  }
  const WideString RightBase = BaseWithoutSlash(Run.RightPath);
  const bool RightRemote = IsRemotePath(RightBase);
  // An archive cannot be built in place on a remote side. The flag is cleared in the run itself,
  // so later files take the way through the temporary folder too.
  if (RightRemote) Run.ZipDirectlyToDest = false;
  // The folder: the destination's package folder, or the private build
  // folder under the temporary folder.
  WideString Folder;
  if ((Run.ZipDirectlyToDest || Run.DontTimestampZIPs) && !RightRemote) {
    Folder = NormalizePathW(Run.UseRemoteUnzipService ? RightBase + u"/Incoming Halvory Packages" : RightBase);
    int32_t Created = 0;
    (void)MakeSurePathExists(Folder, Created);
  } else {
    Folder = PackageBuildFolder();
    if (Folder.empty()) {
      Module.LastErrorText = "Cannot make the folder for packages in the temporary folder";
      RunLogWriteLn("Cannot ZIP : " + DisplayPathUTF8(RightBase) + "\r\n  " + Module.LastErrorText);
      ZipAddState = 0;
      return;
    }
  }
  const WideString T = Utf8ToWide(std::to_string(Run.RunThreadId));
  const WideString N = Utf8ToWide(std::to_string(Run.RunNumber));
  const WideString H = Utf8ToWide(std::to_string(CurrentThreadId()));
  WideString Name;
  // Repeats until a usable name is found. A time-stamped name changes with the clock, hence the
  // pause of one second; a working archive beside the destination gets one more "$" on each round.
  for (bool First = true;; First = false) {
    if (ZipThisFile && Run.ZipDirectlyToDest) {
      Name = First ? DestPath + u".$$$" : Name + u"$";
    } else {
      WideString B;
      if (Run.UseZIPPackages && Run.UseRemoteUnzipService)
        B = u"Tarv ZIP Package " + T + u"." + N;
      else if (Run.UseZIPPackages && Run.UseProfileNameForPackage)
        B = MakeValidFileNameW(Run.Name, true);
      else
        B = u"Backup " + T + u"." + N + u"." + H;
      if (Run.UseZIPPackages && Run.DontTimestampZIPs && !Run.UseRemoteUnzipService) {
        // The mask ends in ".z*" so that it covers the ".zip" file and its numbered parts.
        PackagePartsMask = NormalizePathW(Folder + u"/" + B + u".z*");
        Name = NormalizePathW(Folder + u"/" + B + u".zip");
      } else {
        Run.DontTimestampZIPs = false;
        PackagePartsMask = NormalizePathW(Folder + u"/" + B + u"-*.z*");
        if (Run.UseZIPPackages) {
          const TDateTime Now = NowLocal();
          const WideString S = MakeValidFileNameW(Utf8ToWide(DateToISOText(Now) + " " + TimeToHMSText(Now)), true);
          Name = NormalizePathW(Folder + u"/" + B + u"-" + S + u".zip");
        } else {
          Name = NormalizePathW(Folder + u"/" + B + u"-" + Utf8ToWide(std::to_string(GetTickCount())) + u".zip");
        }
      }
    }
    // Without time stamps the name is fixed, so an existing file does not lead to another round;
    // it is dealt with after the loop.
    if (Run.DontTimestampZIPs || !FileExistsW(Name)) break;
    if (ZipThisFile && Run.ZipDirectlyToDest) {
      // A working archive left by an earlier run: ours to remove.
      if (DeleteFileW(Name)) break;
    } else {
      if (Run.CheckCanceled(true, true)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  }
  // An archive of that name that exists now.
  const bool InTemp = !((Run.ZipDirectlyToDest || Run.DontTimestampZIPs) && !RightRemote);
  const int64_t Existing = GetFileSizeW(Name);
  if (Existing >= 0) {
    // A file of at most 32 bytes is too small to be an archive with an entry in it and is removed
    // in any case. A larger one goes only before the run has opened its first package, and then
    // only when replacing is allowed or it lies in the temporary folder.
    const bool Remove = Existing <= 32 || ((Run.ReplaceZIPPackages || InTemp) && !Run.PackageOpenedInRun);
    if (Remove) {
      if (DeleteFileW(Name))
        RunLogWriteLn("Existing ZIP file has been deleted: " + DisplayPathUTF8(Name));
      else
        RunLogWriteLn("Existing ZIP file could not be deleted, " + ErrorCodeText("", "", GetLastError(), true, false) +
                      ": " + DisplayPathUTF8(Name));
    } else if (!Run.PackageOpenedInRun) {
      RunLogWriteLn("ZIP file already exists: " + DisplayPathUTF8(Name));
    }
  }
  std::string PassPhrase;
  TZipCipher Cipher = TZipCipher::None;
  if (Run.UsesZipEncryption()) {
    PassPhrase = WideToUtf8(Run.EncryptionPassword);
    // The cipher methods are numbered 3 below the levels: level 5 asks for method 2.
    Cipher = CipherOfMethod(Run.EncryptionLevel - 3);
    if (Cipher == TZipCipher::Traditional && !Run.PackageOpenedInRun)
      RunLogWriteLn("Warning: traditional ZIP encryption is weak; an AES level protects the files far better.");
  }
  (void)Module.OpenPackage(WideToUtf8(Name), PassPhrase, Cipher, &Run);
  Module.AtDestination = !InTemp;
  ZipFlag = Run.UseZIPPackages && Run.MoveFilesMode == tMoveModes::mmCopy && !IsRemotePath(OrigSourcePath);
  // The update begun here must be ended before the package is finished; AddZIP and
  // VerifyZipPackage do that when ZipFlag is set.
  if (ZipFlag && Module.IsOpen()) Module.BeginUpdate();
  ZipOpenCount = 0;
  ZipOpenState = 0;
  // Set even when opening failed. From now on an archive of the same name is treated as this run's
  // own and is not removed for its age.
  Run.PackageOpenedInRun = true;
  if (!Module.IsOpen())
    RunLogWriteLn("Cannot ZIP : " + DisplayPathUTF8(Name) + "  This Right Path=" + DisplayPathUTF8(RightBase) +
                  "\r\n  " + Module.LastErrorText);
  ZipAddState = 0;
}

// Adds one source file to the open archive and returns 0, or an error code with ErrorKind set. For
// a package it also closes the archive once it is full and starts its transfer, so a non-zero
// result can concern the package and not the file just added.
int32_t TFileCopyClass::AddZIP(bool IsPackage, bool StorePaths, const WideString& NameInArchive) {
  tSyncProfileRun& Run = *Profile;
  TdmZIPPackages& Module = *ZipPackages;
  if (!ResumePartial) RaiseBytesDoneMark(0);
  TransferKind.store(acZipping, std::memory_order_relaxed);
  SetGlobalCheckPoint("AddZIP");
  // Stored names are relative to the left base folder.
  WideString Name = NameInArchive;
  const WideString LeftBase = NormalizePathW(BaseWithoutSlash(Run.LeftPath) + u"/");
  // With the left base "/data/docs/", the name "/data/docs/a/b.txt" is stored as "a/b.txt". In a
  // package for the remote unzip service the base becomes "../" instead.
  if (const size_t At = Name.find(LeftBase); At != WideString::npos && !LeftBase.empty())
    Name.replace(At, LeftBase.size(), IsPackage && Run.UseRemoteUnzipService ? u"../" : u"");
  SetGlobalCheckPoint("AddZIP1");
  Module.LastOSError = 0;
  WideString ReadName;
  // The file is read under its replaced name, while the archive stores the name worked out above.
  Run.ApplyNameReplacement(ReadName, SourcePath, !CopyingLeftToRight, KeepNameUnreplaced);
  SetGlobalCheckPoint("AddZIP2");
  // -1 stands for not measured yet; ZipIndividually has already measured the file by the time it
  // calls.
  if (RecordedSourceSize == -1) RecordedSourceSize = GetFileSizeW(ReadName);
  int32_t Result = 0;
  SetGlobalCheckPoint("AddZIP3");
  if (!ResumePartial) PartialBytes = 0;
  ZipRelated = false;
  TPartialUpdateLogic& P = PartialUpdate;
  bool Accepted = false;
  if (P.Active || P.CompareSlices) {
    // Only the slices that changed against the base go in; a file that does
    // not fit continues in the next archive from where this one ended.
    bool Continues = false;
    Accepted = Module.AddFileSlices(WideToUtf8(ReadName), WideToUtf8(Name), P, SourceTime, DestSize,
                                    Run.MaxPackageSize, Continues, PartialBytes);
    ZipRelated = Accepted && Continues;
    // A file that goes on in the next archive keeps the position to resume at; zero means it is
    // finished.
    PartialBytes = ZipRelated ? Module.ContinuePosition : 0;
  } else {
    Accepted = Module.AddFile(WideToUtf8(ReadName), WideToUtf8(Name), IsPackage && Run.DontTimestampZIPs, StorePaths,
                              SourceTime, Run.MaxPackageSize);
  }
  if (Accepted) {
    SetGlobalCheckPoint("AddZIP4");
    ++ZipAddState;
    ++ZipOpenState;
    // Only time-stamped packages are closed here, as the next one needs a name of its own. With
    // FilesPerPackage at 100, the hundredth file closes the package, or an earlier one if the
    // archive reaches MaxPackageSize first.
    if (IsPackage && !Run.DontTimestampZIPs && !Run.CheckCanceled(true, true) &&
        (ZipAddState >= Run.FilesPerPackage || Module.ArchiveSize() >= Run.MaxPackageSize)) {
      if (Run.UseZIPPackages && ZipFlag) {
        SetGlobalCheckPoint("AddZIP5");
        TransferKind.store(acZipping, std::memory_order_relaxed);
        (void)Module.EndUpdate();
        SetGlobalCheckPoint("AddZIP7");
      }
      SetGlobalCheckPoint("AddZIP8");
      // The archive has to be finished before PackageCompleted counts its files and before the
      // transfer reads it.
      Module.FinishPackage(false, true);
      PackageCompleted();
      if (this == Run.Copier.get() && Run.TakeOverPackageErrors(ReadName)) {
        Result = 5;
        ErrorKind = 1;
      }
      SetGlobalCheckPoint("AddZIP9");
      // When a package cannot be delivered, later ones would not fare differently, so copying
      // stops for the whole run.
      if (!StartPackageTransfer()) {
        Result = 98;
        Run.StopCopying = true;
        ErrorKind = 2;
      }
    }
    SetGlobalCheckPoint("AddZIPX1");
    // Zipping has read the file, which can change its access time; the failure path below does the
    // same.
    RestoreSourceAccessTime(ReadName);
    return Result;
  }
  SetGlobalCheckPoint("AddZIP11");
  SetGlobalCheckPoint("AddZIP12");
  RestoreSourceAccessTime(ReadName);
  SetGlobalCheckPoint("AddZIP13");
  // A silenced error skips the block below, so the package stays open for the files that follow. A
  // file zipped on its own is never silenced.
  const bool Silenced = !ZipThisFile && Run.IsSilencedError(Module.LastOSError);
  if (ZipThisFile || !Silenced) {
    if (Run.UseZIPPackages && ZipFlag) {
      TransferKind.store(acZipping, std::memory_order_relaxed);
      SetGlobalCheckPoint("AddZIP14");
      (void)Module.EndUpdate();
    }
    SetGlobalCheckPoint("AddZIP15");
    // The number of entries is taken before FinishPackage closes the archive.
    const bool Empty = Module.EntryCount() == 0;
    Module.FinishPackage(false, true);
    SetGlobalCheckPoint("AddZIP16");
    const WideString Package = Utf8ToWide(Module.PackageFileName);
    std::string Unreadable;
    TZipArchive Check;
    // The archive is kept only if it reads back and has at least one entry, so files added before
    // the failure are not thrown away with it.
    if (FileExistsW(Package) && (Empty || !Check.OpenForReading(Module.PackageFileName, Unreadable) ||
                                 Check.EntryCount() == 0)) {
      Check.Close();
      if (DeleteFileW(Package) && !ZipThisFile) RunLogWriteLn("Deleted ZIP file: " + DisplayPathUTF8(Package));
    }
  }
  SetGlobalCheckPoint("AddZIP17");
  // Files of this package that the failure lost besides this one; a file
  // zipped on its own has only its own failure, reported below.
  if (IsPackage && this == Run.Copier.get())
    (void)Run.TakeOverPackageErrors(ReadName);
  else
    Module.FailedFileList.clear();
  ErrorKind = 1;
  Result = Module.Cancelled ? 217 : static_cast<int32_t>(Module.LastOSError);
  // A failure without a system error still has to return something other than 0, which callers
  // take as success.
  if (Result == 0) Result = 98;
  if (!Silenced) {
    if (Run.CheckCanceled(true, true) || Result == 217)
      LastError = txtOperationCanceled();
    else
      LastError = Utf8ToWide("ERROR " + std::to_string(Result) +
                             " creating ZIP file - file could be locked, too large, or not enough TEMP space");
  }
  RunLogWriteLn("Error while zipping " + DisplayPathUTF8(ReadName) + ", Result: " + std::to_string(Result) + ". " +
                WideToUtf8(LastError));
  SetGlobalCheckPoint("AddZIPX2");
  return Result;
}

// Zips one file into an archive of its own. True means that the file is dealt with and Result is
// final, whether good or bad. False means that the archive now stands in SourcePath and the caller
// has to copy it to the new DestPath.
bool TFileCopyClass::ZipIndividually(int64_t& Result) {
  tSyncProfileRun& Run = *Profile;
  TdmZIPPackages& Module = *ZipPackages;
  const auto DeleteZip = [&] {
    if (!Module.PackageFileName.empty()) (void)DeleteFileW(Utf8ToWide(Module.PackageFileName));
  };
  try {
    LastError.clear();
    WideString ReadName;
    Run.ApplyNameReplacement(ReadName, SourcePath, !CopyingLeftToRight, KeepNameUnreplaced);
    int64_t ReadTime = 0;
    RecordedSourceSize = GetFileSizeW(ReadName, &ReadTime);
    if (RecordedSourceSize < 0) {
      Result = RecordedSourceSize == -2 ? 99 : 2;
      ErrorKind = 1;
      return true;
    }
    // The time is read together with the size, so both describe the same state of the file; 0
    // leaves the earlier time in place.
    if (ReadTime != 0) SourceTime = ReadTime;
    // A file zipped on its own reports its own failure.
    Module.FailedFileList.clear();
    // Cleared so that DeleteZip cannot remove the archive of an earlier file if opening fails
    // before a new name is set.
    Module.PackageFileName.clear();
    OpenNewZIPPackage(3);
    if (!Module.IsOpen()) {
      Result = 98;
      if (LastError.empty()) LastError = ZipErrorText(WideString(), Result);
      ErrorKind = 1;
      DeleteZip();
      return true;
    }
    ZipSourceSize = SourceSize;
    Result = AddZIP(false, SourceIsRemote || !DownloadTempName.empty(), OrigSourcePath);
    if (Result != 0 || Run.CheckCanceled(true, true)) {
      // These five codes keep their meaning for the caller; another failure is reported as 98.
      if (Result != 217 && Result != 107 && Result != 5 && Result != 32 && Result != 33) Result = 98;
      if (Run.CheckCanceled(true, true))
        LastError = txtOperationCanceled();
      else if (LastError.empty())
        LastError = ZipErrorText(WideString(), Result);
      ErrorKind = 1;
      Module.AbandonPackage();
      DeleteZip();
      return true;
    }
    Module.FinishPackage(false, false);
    TPartialUpdateLogic& P = PartialUpdate;
    if (Run.PartialFileUpdating && P.Active) {
      // The version's place in its chain; a part that the next archive
      // continues is kind -1.
      WideString Suffix;
      P.BuildVersionSuffix(Suffix, ZipRelated ? -1 : P.CPKind);
      DestPath += Suffix;
    }
    // The unpacked size becomes part of the name: "report.txt" with 1,200 bytes ends up as
    // "report.txt.s1200.zip", with a version suffix before ".s" when a partial update is active.
    DestPath += u".s" + Utf8ToWide(std::to_string(RecordedSourceSize));
    // Kept because the remaining parts are copied or moved separately, after the main file.
    PartNumber = Module.LastPartNumber;
    const WideString Zip = Utf8ToWide(Module.PackageFileName);
    if (!FileExistsW(Zip)) {
      Result = 98;
      if (LastError.empty()) LastError = ZipErrorText(Zip, Result);
      ErrorKind = 1;
      return true;
    }
    if (!ZipRelated) {
      PartialBytes = 0;
      // The digests of the whole file serve the database without a second read.
      if (P.Active && P.SrcMD5 && P.SliceCount > 0) {
        P.FileSize = RecordedSourceSize;
        Run.KeepCopiedTable(Entry, P);
      }
    }
    DestPath += u".zip";
    // The archive carries the source's time, so its copy does too.
    (void)SetFileTimesW(Zip, SourceTime, 0, SourceTime, false);
    if (!Run.ZipDirectlyToDest) {
      SourceNotZipped = false;
      // ZippedFrom preserves the real source, since SourcePath, SourceSize and BytesTransferred
      // describe the archive from here on.
      ZippedFrom = SourcePath;
      SourcePath = Zip;
      SourceSize = GetFileSizeW(Zip);
      BytesTransferred = SourceSize;
      TempSourceName = SourcePath;
      FinalDestName = DestPath;
      TransferKind.store(acCopying, std::memory_order_relaxed);
      ResumeBase = 0;
      RaiseBytesDoneMark(0);
      ProgressStage = ProgressStage + 1;
      return false;
    }
    // Written in the destination's folder: moved into place.
    ZippedFrom = SourcePath;
    DestFile->FileName = DestPath;
    std::unique_ptr<tMacintoshFile> Existing;
    Result = HandleDestFile(Existing, true, false);
    // When the existing destination could not be dealt with, the new archive is dropped and
    // nothing is replaced.
    if (Result != 0) {
      DeleteZip();
      return true;
    }
    if (RenameFileW(Zip, DestPath)) {
      Result = 0;
      // Recorded before the parts are moved, because MoveZipPartsToDest leaves DestPath at the
      // last part.
      FinalDestName = DestPath;
      MoveZipPartsToDest();
      (void)SetFileTimesW(FinalDestName, SourceTime, 0, SourceTime, false);
    } else {
      Result = GetLastError() != 0 ? GetLastError() : 98;
      (void)DeleteFileW(Zip);
      IncompleteRemoved = true;
      ErrorKind = 1;
    }
    return true;
  } catch (const std::exception& E) {
    // An exception from the archive work turns packaging off for the run, besides failing this
    // file with 29.
    Run.ZipPackagingOff = true;
    RunLogWriteLn("Error creating or writing to ZIP file: " + Module.PackageFileName + ": " + E.what());
    Module.AbandonPackage();
    DeleteZip();
    Result = 29;
    ErrorKind = 1;
    return true;
  }
}

// Puts the file into the current package, opening one if needed. True means that Result is the
// file's outcome; false means that the file has still to be copied in the normal way, with Result
// and LastError cleared for it.
bool TFileCopyClass::ZipIntoPackage(int64_t& Result) {
  tSyncProfileRun& Run = *Profile;
  TdmZIPPackages& Module = *ZipPackages;
  TransferKind.store(acZipping, std::memory_order_relaxed);
  if (!Module.IsOpen()) OpenNewZIPPackage(1);
  if (Module.IsOpen()) {
    ZipSourceSize = SourceSize;
    Result = AddZIP(true, true, OrigSourcePath);
    // These outcomes of AddZIP stand as they are. With an EncryptionLevel of 1 or more, a failed
    // addition is returned as a failure and does not lead to the normal copy below.
    if (Result == 0 || Result == 107 || Run.EncryptionLevel >= 1 || Run.IsSilencedError(Result)) {
      if (Result == 0) FinalDestName = Utf8ToWide(Module.PackageFileName);
      return true;
    }
  } else {
    Result = 0;
  }
  // Packaging failed: this and every later file of the run is copied as it is.
  Run.ZipPackagingOff = true;
  ZipFlag = false;
  TransferKind.store(acCopying, std::memory_order_relaxed);
  if (Result == 0) Result = Module.LastZipErrorCode != 0 ? Module.LastZipErrorCode : 98;
  RunLogWriteLn("Error creating or writing to ZIP package, switching to normal copying mode. (" +
                std::to_string(Result) + ")");
  RunLogWriteLn(WideToUtf8(LastError));
  RunLogWriteLn("ERROR " + std::to_string(Result) + " (" + DisplayPathUTF8(Utf8ToWide(Module.PackageFileName)) + ")");
  // The error has been logged by now; left in place it would be taken for a failure of the normal
  // copy that follows.
  LastError.clear();
  ErrorKind = 0;
  Result = 0;
  return false;
}

void TFileCopyClass::MoveZipPartsToDest() {
  if (IsRemotePath(DestPath) || PartNumber <= 0) return;
  WideString PartBase = Utf8ToWide(ZipPackages->PackageFileName);
  // The working archive does not end in ".zip": "report.txt.$$$" is cut at its last dot and
  // becomes "report.txt.zip", from which the part names are formed. A dot followed by a slash
  // belongs to a folder and is left alone.
  if (const size_t Dot = PartBase.rfind(u'.'); Dot != WideString::npos && PartBase.find(u'/', Dot) == WideString::npos)
    PartBase.erase(Dot);
  PartBase += u".zip";
  const WideString FinalZip = DestPath;
  try {
    for (int32_t I = 1; I <= static_cast<int32_t>(PartNumber); ++I) {
      const WideString From = ZipPartFileName(PartBase, I);
      const WideString To = ZipPartFileName(FinalZip, I);
      // Stops at the first part that cannot be moved, so the parts at the destination have no gap
      // in their numbers.
      if (!RenameFileW(From, To)) break;
      (void)SetFileTimesW(To, SourceTime, 0, SourceTime, false);
      DestPath = To;
    }
  } catch (const std::exception&) {
    // A name that is no ZIP name ends the renaming.
  }
}

namespace {

// Value of PartNumber while the number of parts is not known; parts are then copied until one
// fails.
constexpr int64_t kPartCountUnknown = 2147483647;

// Part Index of Name, or "" when Name is no ZIP name.
WideString PartNameOrEmpty(const WideString& Name, int32_t Index) {
  try {
    return ZipPartFileName(Name, Index);
  } catch (const std::exception&) {
    // An exception for a name that is no ZIP name becomes an empty string, which the callers use
    // to end their work.
    return {};
  }
}

// Deletes one part on its side: through the side's traverser when it is
// remote, else as a local file. Failures are ignored.
void DeletePart(const WideString& Path, tNxFolderTraverse* Traverser) {
  try {
    if (IsRemotePath(Path) && Traverser != nullptr) {
      bool Existed = false;
      (void)Traverser->Delete(Path, Existed);
    } else {
      (void)DeleteFileW(Path);
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

void TFileCopyClass::DeleteZipParts(bool WithSourceParts) {
  // The cap of one below the largest int32_t lets N step past Count without overflowing.
  const int32_t Count = static_cast<int32_t>(std::min<int64_t>(PartNumber & 0xffffffff, kPartCountUnknown - 1));
  // Starts at index 0, whereas CopyZipParts starts at 1. The names come from SourcePath and
  // DestPath, which must be those of the whole archive at this point.
  for (int32_t N = 0; N <= Count; ++N) {
    const WideString Source = PartNameOrEmpty(SourcePath, N);
    const WideString Dest = PartNameOrEmpty(DestPath, N);
    if (Source.empty() || Dest.empty()) break;
    if (WithSourceParts) DeletePart(Source, SourceTraverser);
    DeletePart(Dest, DestTraverser);
  }
}

// Copies one part with a copier of its own, while this object's paths are switched to the part for
// the duration. PartNumber is corrected by the outcome: raised when a further part succeeds, or
// set to the failing index when the count was not known.
int64_t TFileCopyClass::CopyZipPart(int32_t PartIndex, WideString& PartDestName, bool CountKnown) {
  const WideString KeptSource = SourcePath, KeptDest = DestPath;
  WideString KeptError = LastError;
  SkipFile = true;
  // The working names change only while the part is copied.
  struct TRestore {
    TFileCopyClass& C;
    const WideString& Source;
    const WideString& Dest;
    WideString& Error;
    // Runs on each way out, exceptions included. Error refers to KeptError, so a text assigned to
    // that variable further down becomes LastError here.
    ~TRestore() {
      C.SourcePath = Source;
      C.DestPath = Dest;
      C.LastError = Error;
      C.SkipFile = false;
    }
  } Restore{*this, KeptSource, KeptDest, KeptError};
  const WideString PartSource = PartNameOrEmpty(SourcePath, PartIndex);
  const WideString PartDest = PartNameOrEmpty(DestPath, PartIndex);
  if (PartSource.empty() || PartDest.empty()) return 0;
  SourcePath = PartSource;
  DestPath = PartDest;
  if (PartIndex == 0) FinalDestName = DestPath;
  PartDestName = DestPath;
  auto Nested = std::make_unique<TFileCopyClass>(Profile);
  TFileCopyClass& N = *Nested;
  N.SkipFile = true;
  N.ZipSourceSize = ZipSourceSize;
  N.TransferTotal = SourceSize;
  N.ProgressParent = this;
  const int64_t TT = TransferTotal.load();
  const int64_t Parts = PartNumber & 0xffffffff;
  if (Parts > 0 && Parts < kPartCountUnknown) {
    // Each part gets an equal share of the progress: with 1,000 bytes and PartNumber 3 there are
    // four shares, and part 1 runs from 250 to 500.
    N.ProgressRangeStart = TT * PartIndex / (Parts + 1);
    N.ProgressRangeEnd = TT * (PartIndex + 1) / (Parts + 1);
  } else {
    // Without a count the shares cannot be worked out, so a part moves between 75 and 80 percent.
    N.ProgressRangeStart = TT * 3 / 4;
    N.ProgressRangeEnd = TT * 4 / 5;
  }
  // The part carries the file's time, so its copy does too.
  if (!IsRemotePath(SourcePath) && (static_cast<uint64_t>(SourceTime) >> 32) != 0)
    (void)SetFileTimesW(SourcePath, SourceTime, 0, SourceTime, false);
  int64_t Result = 0;
  // Must run before the paths are restored, since it deletes the file that SourcePath names at
  // that moment.
  const auto Finish = [&] {
    // The locally built part is not needed any more, copied or not.
    if (CopyingLeftToRight) (void)DeleteFileW(SourcePath);
    N.DisconnectSpareConnections();
    N.FreeSpareConnections();
  };
  try {
    int64_t PartSourceTime = SourceTime, PartDestTime = DestTime;
    // The part is copied as it stands: no list entry, not zipped again.
    Result = N.FileCopy(Direction, ExtractFileNameW(DestPath), RelativeFolder, SourcePath, DestPath, DestFolder,
                        ExtractFilePathW(SourcePath), DestBaseFolder, ForwardedFlag, DestFoldersCreated,
                        DestVersionsKept, SourceFilesGone, -1, -1, -1, PartSourceTime, PartDestTime, EntryFlags,
                        EntryFlags2, SpecialCopyAction, nullptr, SourceTraverser, DestTraverser, false,
                        SourceIsOpticalDrive, false, 0, true);
  } catch (...) {
    Finish();
    throw;
  }
  if (Result == 0) {
    RaiseBytesDoneMark(N.ProgressRangeEnd);
    if (PartNumber < PartIndex) PartNumber = PartIndex;
  } else if (CountKnown) {
    RunLogWriteLn("Error copying part: " + WideToUtf8(ExtractFileNameW(DestPath)));
    if (CopyingLeftToRight) {
      // DeleteZipParts forms its names from the whole archive's paths, so they are put back for
      // the call. The part's paths return afterwards because Finish still needs them.
      SourcePath = KeptSource;
      DestPath = KeptDest;
      DeleteZipParts(true);
      SourcePath = PartSource;
      DestPath = PartDest;
    }
    ErrorKind = N.ErrorKind;
    KeptError = N.LastError;
  } else {
    // With an unknown count a failure may just mean that there are no more parts, so nothing is
    // logged or deleted.
    PartNumber = PartIndex;
  }
  Finish();
  return Result;
}

int64_t TFileCopyClass::CopyZipParts() {
  int64_t Result = 0;
  // Taken before the loop, because CopyZipPart changes PartNumber while the parts are copied.
  const bool CountKnown = PartNumber < kPartCountUnknown;
  ProgressStage = ProgressStages.load();
  WideString Scratch;
  for (int32_t I = 1; I <= static_cast<int32_t>(PartNumber); ++I) {
    Result = CopyZipPart(I, Scratch, CountKnown);
    if (Result != 0) {
      // Leaves the number of the last part that succeeded: if parts 1 and 2 are copied and 3
      // fails, PartNumber is 2. The code of the failed part is returned even when the count was
      // unknown.
      PartNumber = I - 1;
      break;
    }
  }
  return Result;
}

// Has to name the same folder as OpenNewZIPPackage does for a package built at the destination.
WideString TFileCopyClass::PackageDestFolder() const {
  const WideString Base = BaseWithoutSlash(Profile->RightPath);
  return NormalizePathW(Profile->UseRemoteUnzipService ? Base + u"/Incoming Halvory Packages" : Base);
}

// Tests the finished package and hands it to the transfer object. True also covers a package that
// needs no transfer; false makes AddZIP stop the run's copying.
bool TFileCopyClass::StartPackageTransfer() {
  tSyncProfileRun& Run = *Profile;
  {
    std::lock_guard<tSyncResults> Lock(Run.CopyResults);
    // The flag is tested and set under one lock, so a second caller cannot start a transfer while
    // one is being started. TClear releases it on each later return.
    if (PackageTransferStarted) return false;
    PackageTransferStarted = true;
  }
  struct TClear {
    bool& Flag;
    ~TClear() {
      Flag = false;
      SetGlobalCheckPoint("StartPTX");
    }
  } Clear{PackageTransferStarted};
  SetGlobalCheckPoint("StartPT");
  TdmZIPPackages& Module = *ZipPackages;
  // A package written at its place travels nowhere.
  if (Module.AtDestination || Module.PackageFileName.empty()) return true;
  tNxFolderTraverse* const RightSide = Run.RightTraverser && Run.RightTraverser->IsRemote()
                                           ? UnwrapRemoteTraverser(Run.RightTraverser.get())
                                           : nullptr;
  // A complete package is delivered in full, also when the run is cancelled.
  if (Run.CheckCanceled(true, true)) Run.SuppressCancel = true;
  SetGlobalCheckPoint("StartPT1");
  // The transfer object holds one set of pending files, so the previous package must be settled
  // before its list is overwritten below.
  CheckPreviousPackageTransfer();
  const WideString Folder = PackageDestFolder();
  int32_t Created = 0;
  (void)Run.SyncMakeSurePathExists(Folder, Created, true, CopyingLeftToRight);
  if (DestFoldersCreated) *DestFoldersCreated += Created;
  const WideString Package = Utf8ToWide(Module.PackageFileName);
  const WideString DestName = NormalizePathW(Folder + u"/" + ExtractFileNameW(Package));
  bool Result = true;
  SetGlobalCheckPoint("StartPT2");
  // Only a package that reads back whole leaves.
  try {
    VerifyZipPackage();
  } catch (const std::exception& E) {
    RunLogWriteLn(std::string("Error verifying ZIP package: Exception \"") + E.what() + "\"");
    Run.ZipPackagingOff = true;
    Result = false;
    // In copy mode the exception goes on to the caller; in the other modes it only makes the
    // result false.
    if (Run.MoveFilesMode == tMoveModes::mmCopy) throw;
  }
  if (Module.PartMissing) {
    RunLogWriteLn("Error verifying ZIP package: " + WideToUtf8(LastError) + ": " + Module.LastErrorText + ": " +
                  DisplayPathUTF8(Package));
    // The package's files did not get there: the next run copies them.
    for (const std::string& File : Module.PackageFiles) Module.FailedFileList.emplace_back(File, 29);
    Result = false;
  }
  TransferKind.store(acCopying, std::memory_order_relaxed);
  RaiseBytesDoneMark(0);
  if (Result && FileExistsW(Package)) {
    RunLogWriteLn("Copying ZIP Archive to " + DisplayPathAnsi(DestName));
    SetGlobalCheckPoint("StartPT3");
    TdmPackageTransfer& Transfer = *Run.PackageTransfer;
    // The list and the byte count are stored before the start, as CheckPreviousPackageTransfer
    // uses them to count or to report the files.
    Transfer.PendingFiles = Module.PackageFiles;
    Transfer.PendingBytes = Module.TotalUncompressed;
    try {
      Run.NotifyOperation(u"Copying ZIP Package To Destination");
      Result = Transfer.Start(Package, DestName, Module.LastPartNumber, &Run, RightSide);
    } catch (const std::exception& E) {
      RunLogWriteLn(std::string("Error with package transfer: Exception \"") + E.what() + "\"");
      Result = false;
    }
    SetGlobalCheckPoint("StartPT4");
    Run.PackageTransferPending = true;
    // A remote package was sent already: its outcome is taken now.
    if (IsRemotePath(DestName)) CheckPreviousPackageTransfer();
  }
  if (!Result) Run.PackageCopyFailed = true;
  return Result;
}

// Waits for the last transfer and books its outcome: delivered files are added to the results,
// files of a failed package to the failed list. The pending state is cleared at the end, so a
// second call counts nothing twice.
void TFileCopyClass::CheckPreviousPackageTransfer() {
  tSyncProfileRun& Run = *Profile;
  TdmPackageTransfer& T = *Run.PackageTransfer;
  T.WaitForPreviousTransfer();
  if (T.LastResult != 0) {
    // A CurrentSource that is still set means that the package remains there, and the user is told
    // where. Otherwise only the error and the destination can be given.
    if (!T.CurrentSource.empty()) {
      RunLogWriteLn("ZIP Package transfer error: " + WideToUtf8(T.ErrorText) + "\r\nYour Files Are Still In " +
                    DisplayPathUTF8(T.CurrentSource));
      Run.LastRunResult = u"Error copying, will retry next time: " + PackagePartsMask + u"->" +
                          ExtractFilePathW(DisplayPath(T.LastActualDest));
      Run.ResultTextSet = true;
      LastError2.clear();
    } else {
      LastError2 = u"ZIP Package transfer error: " + T.ErrorText + u", code " +
                   Utf8ToWide(std::to_string(T.LastResult)) + u"\r\n      destination was " +
                   Utf8ToWide(DisplayPathUTF8(T.LastActualDest));
      RunLogWriteLn(WideToUtf8(LastError2));
    }
    // The package's files did not arrive: the next run copies them again.
    const int64_t Code = T.LastResult == 5 || T.LastResult == 32 || T.LastResult == 33 ? 29 : T.LastResult;
    for (const std::string& File : T.PendingFiles) ZipPackages->FailedFileList.emplace_back(File, Code);
    Run.PackageCopyFailed = true;
    // Reset after reporting, or the next check would report the same failure again.
    T.LastResult = 0;
    Run.StopCopying = true;
  } else if (Run.PackageTransferPending) {
    // The counters are shared with the run's other copiers, hence the lock around them.
    std::lock_guard<tSyncResults> Lock(Run.CopyResults);
    ++Run.PackagesCopied;
    Run.CopyResults.CopiedToRight += static_cast<int32_t>(T.PendingFiles.size());
    Run.CopyResults.BytesCopiedToRight += T.PendingBytes;
  }
  T.PendingFiles.clear();
  T.PendingBytes = 0;
  Run.PackageTransferPending = false;
}

void TFileCopyClass::FinishOpenPackage() {
  if (!ZipPackages || !ZipPackages->IsOpen()) return;
  // The package is finished before it is counted, as PackageCompleted relies on the errors and
  // sizes known at that point.
  ZipPackages->FinishPackage(true, true);
  PackageCompleted();
}

void TFileCopyClass::PackageCompleted() {
  TdmZIPPackages& Module = *ZipPackages;
  if (!ZipThisFile && Module.AtDestination && Module.LastOSError == 0 && !Module.PartMissing) {
    // A package written in the destination's folder has arrived with its
    // files: they count as copied (a package in the temporary folder counts
    // once its transfer delivered it).
    // Files that a failed write lost again are not done.
    tSyncProfileRun& Run = *Profile;
    std::lock_guard<tSyncResults> Lock(Run.CopyResults);
    // With 10 files added and 2 lost again, 8 are counted; the lower bound keeps the total from
    // shrinking.
    Run.CopyResults.CopiedToRight += std::max(ZipOpenState - Module.NotDoneFiles, 0);
    Run.CopyResults.BytesCopiedToRight += Module.TotalUncompressed;
    ++Run.PackagesCopied;
  }
  // TotalUncompressed stays: a package still to be sent counts its bytes
  // when it arrives; the next package starts it anew.
  ZipOpenState = 0;
}

// Fetches a remote source into a temporary file and makes that file the source, so the zipping
// code can read it locally. False means that Result, ErrorKind and usually LastError describe why
// that failed.
bool TFileCopyClass::DownloadBeforeZipping(int64_t& Result) {
  tSyncProfileRun& Run = *Profile;
  SetGlobalCheckPoint("DCopy03");
  // Only a traverser that can also transfer files will do; a null pointer or another kind gives no
  // Source and ends with code 50.
  auto* const Source = dynamic_cast<TRemoteTransferSide*>(SourceTraverser);
  if (!Source) {
    LastError = u"The remote side cannot transfer files.";
    Result = 50;
    ErrorKind = 1;
    return false;
  }
  if (ZipThisFile) {
    int32_t Created = 0;
    // The destination folder is made first, so a folder that cannot be created is noticed before
    // time is spent on the download.
    if (!IsRemotePath(DestFolder) && !MakeSurePathExists(DestFolder, Created)) {
      Result = GetLastError() != 0 ? GetLastError() : 5;
      RunLogWriteLn("Error creating folder on the destination volume.\r\nCreation error: " +
                    DisplayPathUTF8(DestFolder));
      ErrorKind = 2;
      return false;
    }
    if (DestFoldersCreated) *DestFoldersCreated += Created;
  }
  // A negative size stands for no known size and would upset the progress total, so it counts as
  // zero.
  Source->TransferTotal = std::max<int64_t>(SourceSize, 0);
  Source->ProgressFirstHalf = Source->ProgressSecondHalf = false;
  DownloadTempName = GetUniqueTempFileName(true, u".$$$");
  AutoResumeInEffect = Run.AutoResume;
  try {
    Source->NxGet(SourcePath, DownloadTempName, SourceSize, false, false, this, false, false, -1, &SourceTime,
                  nullptr);
    AutoResumeInEffect = Source->TransferUsedTempName();
  } catch (const std::exception& E) {
    Result = SourceTransferError(E, *Source, SourcePath);
    ErrorKind = 1;
    // The connection may be unusable after a failed transfer, so it is set up again for the files
    // that follow.
    Reconnect(SourceTraverser);
    return false;
  }
  // The download is now the source: a local file with the source's time.
  if ((static_cast<uint64_t>(SourceTime) >> 32) != 0)
    (void)SetFileTimesW(DownloadTempName, SourceTime, 0, SourceTime, false);
  // OrigSourcePath is left alone: the archive entry still takes its name from it and not from the
  // temporary file.
  SourcePath = DownloadTempName;
  SourceSize = GetFileSizeW(DownloadTempName);
  SourceIsRemote = false;
  // The temporary name is already the real one on disk; without this flag, the name replacement
  // applied before reading could look for a different file.
  KeepNameUnreplaced = true;
  return true;
}
