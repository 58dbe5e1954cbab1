// The ZIP package module: opening a package, adding whole files, writing
// batches, finishing (and splitting) a package, extracting and testing, and
// the pass phrases learned in this process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "engine/copy/ZIPPackages.h"

#include "engine/copy/SyncFileCopy.h"
#include "engine/copy/ZIPPackages_internal.h"
#include "engine/copy/ZIPPackages_split.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

std::mutex gPassPhraseLock;
std::set<std::string> gKnownPassPhrases;  // guarded by gPassPhraseLock

// The profile's compression level (0 to 3) as a deflate level.
int DeflateLevel(int32_t Level) {
  switch (Level) {
    case 0: return 0;
    case 1: return 1;
    case 3: return 9;
    default: return 6;
  }
}

// The stored form of a name handed in with paths: "\" becomes "/", a drive
// colon in second position U+00F7.
std::string StoredNameOf(std::string Name) {
  std::replace(Name.begin(), Name.end(), '\\', '/');
  if (Name.size() >= 2 && Name[1] == ':') Name.replace(1, 1, "\xC3\xB7");
  while (!Name.empty() && Name[0] == '/') Name.erase(0, 1);
  return Name;
}

// A stored name made safe to extract under a folder: the "C:\" prefix goes,
// U+00F7 in second position becomes ":" again. "" when the name leads out
// of the folder (a ".." component, an absolute path, NUL) or is empty.
std::string SafeRelativeName(std::string Name) {
  if (Name.find('\0') != std::string::npos) return {};
  if (Name.compare(0, 3, "C:\\") == 0) Name.erase(0, 3);
  if (Name.size() >= 3 && Name.compare(1, 2, "\xC3\xB7") == 0) Name.replace(1, 2, ":");
  std::replace(Name.begin(), Name.end(), '\\', '/');
  if (Name.empty() || Name[0] == '/') return {};
  std::string Out;
  size_t From = 0;
  while (From <= Name.size()) {
    const size_t Slash = std::min(Name.find('/', From), Name.size());
    const std::string Part = Name.substr(From, Slash - From);
    if (Part == "..") return {};
    if (!Part.empty() && Part != ".") Out += (Out.empty() ? "" : "/") + Part;
    From = Slash + 1;
  }
  return Out;
}

// Makes the folders of Rel under Base, refusing to pass through a link.
bool MakeFoldersUnder(const std::string& Base, const std::string& Rel) {
  std::string Path = Base;
  size_t From = 0;
  for (size_t Slash = Rel.find('/'); Slash != std::string::npos; Slash = Rel.find('/', From)) {
    Path += "/" + Rel.substr(From, Slash - From);
    From = Slash + 1;
    struct stat St {};
    if (::lstat(Path.c_str(), &St) == 0) {
      if (!S_ISDIR(St.st_mode)) return false;
      continue;
    }
    if (::mkdir(Path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

TZipCipher CipherOfMethod(int32_t Method) {
  switch (Method) {
    case 0: return TZipCipher::Traditional;
    case 1: return TZipCipher::Aes128;
    case 2: return TZipCipher::Aes192;
    default: return TZipCipher::Aes256;
  }
}

void TdmZIPPackages::RememberPassPhrase(const std::string& PassPhrase) {
  if (PassPhrase.empty()) return;
  std::lock_guard<std::mutex> Lock(gPassPhraseLock);
  gKnownPassPhrases.insert(PassPhrase);
}

std::vector<std::string> TdmZIPPackages::KnownPassPhrases() {
  std::lock_guard<std::mutex> Lock(gPassPhraseLock);
  return {gKnownPassPhrases.begin(), gKnownPassPhrases.end()};
}

void TdmZIPPackages::ForgetPassPhrases() {
  std::lock_guard<std::mutex> Lock(gPassPhraseLock);
  gKnownPassPhrases.clear();
}

void TdmZIPPackages::ResetFailures() {
  FailureSeen = PartMissing = Cancelled = false;
  LockedFailures = MissingFailures = FailedFiles = 0;
  LastOSError = 0;
}

void TdmZIPPackages::RecordFailure(const std::string& File, int64_t Code, const std::string& Text) {
  FailureSeen = true;
  ++FailedFiles;
  LastOSError = Code;
  LastErrorText = Text;
  if (Code == 32 || Code == 33 || Code == 5) ++LockedFailures;
  if (Code == 2 || Code == 3) ++MissingFailures;
  FailedFileList.emplace_back(File, Code);
  RunLogWriteLn("Zipping error for " + File + ", error code:" + std::to_string(Code) + ", msg:" + Text);
}

bool TdmZIPPackages::OpenPackage(const std::string& FileName, const std::string& APassPhrase, TZipCipher ACipher,
                                 tSyncProfileRun* AProfile) {
  AbandonPackage();
  PackageFileName = FileName;
  Profile = AProfile;
  QueuedBytes = MaxPackageSize = NextCheckAt = EstimatedCapacity = 0;
  TotalUncompressed = 0;
  NotDoneFiles = 0;
  PackageFiles.clear();
  LastPartNumber = 0;
  RememberPassPhrase(APassPhrase);
  PassPhrase = APassPhrase;
  Cipher = APassPhrase.empty() ? TZipCipher::None : ACipher;
  std::string Error;
  if (!Archive.OpenForWriting(FileName, Error)) {
    LastErrorText = Error;
    return false;
  }
  return true;
}

int64_t TdmZIPPackages::ArchiveSize() const {
  struct stat St {};
  return ::stat(PackageFileName.c_str(), &St) == 0 ? static_cast<int64_t>(St.st_size) : -1;
}

bool TdmZIPPackages::CommitQueued(std::string& Error) {
  Queued = 0;
  std::vector<std::pair<std::string, int64_t>> Lost;
  Lost.swap(QueuedFiles);
  // The copier hears each file's share of the write: started, under way,
  // ended (the files are written one after the other, so the share of the
  // whole write tells which file is being compressed).
  const double Files = static_cast<double>(std::max<size_t>(Lost.size(), 1));
  int64_t Ended = 0;
  bool Started = false;
  if (FileCopy != nullptr && !Lost.empty()) {
    Archive.OnCommitProgress = [this, Files, &Ended, &Started, &Lost](double Done) {
      bool Cancel = false;
      if (Done < 0) {
        FileCopy->ZipFileProgress(TZFProgressPhase::ppProcess, -1, Cancel);
        return !Cancel;
      }
      if (!Started) {
        Started = true;
        FileCopy->ZipFileProgress(TZFProgressPhase::ppStart, 0, Cancel);
      }
      const double Position = Done * Files;
      while (Ended < static_cast<int64_t>(Position) && Ended < static_cast<int64_t>(Files)) {
        ++Ended;
        FileCopy->ZipFileProgress(TZFProgressPhase::ppEnd, 100, Cancel);
      }
      if (Ended < static_cast<int64_t>(Files)) {
        const std::string& Item = Lost[static_cast<size_t>(std::min<int64_t>(Ended, Lost.size() - 1))].first;
        FileCopy->ZipCurrentItem = Utf8ToWide(Item.substr(Item.rfind('/') + 1));
        FileCopy->ZipFileProgress(TZFProgressPhase::ppProcess, (Position - static_cast<double>(Ended)) * 100, Cancel);
      }
      return !Cancel;
    };
  }
  struct TUnhook {
    TZipArchive& A;
    ~TUnhook() { A.OnCommitProgress = nullptr; }
  } Unhook{Archive};
  if (Archive.Commit(Error)) {
    for (bool Cancel = false; FileCopy != nullptr && !Lost.empty() && Ended < static_cast<int64_t>(Files); ++Ended)
      FileCopy->ZipFileProgress(TZFProgressPhase::ppEnd, 100, Cancel);
    for (auto& Item : Lost) PackageFiles.push_back(std::move(Item.first));
    return true;
  }
  // What was queued is lost (the file keeps what was written before): each
  // of those files failed, not only the package.
  const int Errno = Archive.CommitErrno();
  const int64_t Code = Errno != 0 ? ErrnoToWinError(Errno) : 29;
  if (Lost.empty()) RecordFailure(PackageFileName, Code, Error);
  for (const auto& [File, Size] : Lost) {
    RecordFailure(File, Code, Error);
    ++NotDoneFiles;
    QueuedBytes -= Size;
    TotalUncompressed -= Size;
  }
  return false;
}

bool TdmZIPPackages::CommitAndReopen() {
  std::string Error;
  const bool Ok = CommitQueued(Error);
  std::string OpenError;
  if (!Archive.OpenForWriting(PackageFileName, OpenError)) {
    LastErrorText = OpenError;
    PartMissing = true;
    return false;
  }
  return Ok;
}

bool TdmZIPPackages::EndUpdate() {
  InBatch = false;
  if (!Archive.IsOpen()) return false;
  return CommitAndReopen();
}

bool TdmZIPPackages::AddFile(const std::string& SourcePath, const std::string& NameInArchive, bool SkipOlder,
                             bool StorePaths, int64_t SourceTime, int64_t MaxSize) {
  ResetFailures();
  MaxPackageSize = MaxSize;
  StoreName = StorePaths ? StoredNameOf(NameInArchive) : std::string();
  const std::string Name = StoreName.empty() ? zippackages::FileNamePart(SourcePath) : StoreName;
  if (!Archive.IsOpen()) {
    LastErrorText = "The package is not open";
    return false;
  }
  PosixFd Source;
  if (const int Err = OpenRegularFile(SourcePath, O_RDONLY, 0, Source); Err != 0) {
    const int64_t Code = ErrnoToWinError(Err);
    RecordFailure(SourcePath, Code, ErrorCodeToText(Code, true));
    return false;
  }
  FdStatus St{};
  if (StatFd(Source.Get(), St) != 0) {
    RecordFailure(SourcePath, 5, "Cannot read the file's status");
    return false;
  }
  int64_t Time = SourceTime != 0 ? zippackages::UnixTimeOf(SourceTime) : 0;
  if (Cipher == TZipCipher::Traditional && St.Size > 0) {
    // libzip derives the traditional cipher's check byte from the file's own
    // time; the entry must carry that time or no reader accepts the phrase.
    int64_t OwnTime = 0;
    if (GetFileSizeW(Utf8ToWide(SourcePath), &OwnTime) >= 0) Time = zippackages::UnixTimeOf(OwnTime);
  }
  if (SkipOlder) {
    const int64_t Existing = Archive.FindEntry(Name);
    if (Existing >= 0 && Archive.EntryTime(Existing) >= Time) return true;
  }
  // The owner and group by number, as Info-ZIP stores them; a restore by
  // root gives them back.
  PosixStat Own;
  const bool OwnKnown = StatOpenItem(Source.Get(), Own) == 0;
  const int64_t Index = Archive.AddDescriptor(Name, Source.Release(), 0, St.Size == 0 ? 0 : -1, Time,
                                              St.Permissions, 0, DeflateLevel(CompressionLevel));
  if (Index < 0) {
    RecordFailure(SourcePath, 29, Archive.Error());
    return false;
  }
  bool Ok = !OwnKnown || Archive.SetUnixOwner(Index, Own.st_uid, Own.st_gid);
  if (Ok && !EntryComment.empty()) Ok = Archive.SetComment(Index, EntryComment);
  EntryComment.clear();
  // An empty file holds nothing to protect and is stored unencrypted.
  if (Ok) Ok = Archive.SetEncryption(Index, St.Size == 0 ? TZipCipher::None : Cipher, PassPhrase);
  if (!Ok) {
    RecordFailure(SourcePath, 29, Archive.Error());
    return false;
  }
  QueuedBytes += St.Size;
  TotalUncompressed += St.Size;
  ++Queued;
  QueuedFiles.emplace_back(SourcePath, St.Size);
  // Within a batch the files stay open until it is written: a long batch is
  // written in steps so that open files stay few.
  if (!InBatch || Queued >= 64) {
    if (!CommitAndReopen()) {
      // This file's failure is the caller's: it was not accepted.
      if (FailedFileList.size() > 0 && FailedFileList.back().first == SourcePath) --NotDoneFiles;
      return false;
    }
  }
  return !FailureSeen && !PartMissing && !Cancelled;
}

void TdmZIPPackages::AbandonPackage() {
  Archive.Close();
  InBatch = false;
  Queued = 0;
  QueuedFiles.clear();
}

void TdmZIPPackages::FinishPackage(bool RaiseOnFileFailure, bool RaiseOnCancel) {
  InBatch = false;
  LastPartNumber = 0;
  std::string Error;
  if (Archive.IsOpen()) (void)CommitQueued(Error);
  Queued = 0;
  QueuedFiles.clear();
  if (SplitPartSize > 0 && !PartMissing && ArchiveSize() > 0) {
    const int32_t Parts = SplitZipArchive(PackageFileName, SplitPartSize, Error);
    if (Parts < 0) {
      PartMissing = true;
      LastErrorText = Error;
      RunLogWriteLn("Zipping error for " + PackageFileName + ", " + Error);
    } else {
      LastPartNumber = Parts;
    }
  }
  if (PartMissing || (Cancelled && RaiseOnCancel) || (FailureSeen && RaiseOnFileFailure))
    throw SoftException(Cancelled ? WideToUtf8(txtOperationCanceled()) : "Zipping Error: " + LastErrorText);
}

bool TdmZIPPackages::OpenForExtract(const std::string& PackagePath, TZipArchive& Out) {
  ResetFailures();
  std::string Error;
  if (!Out.OpenForReading(PackagePath, Error)) {
    LastErrorText = Error;
    FailureSeen = true;
    return false;
  }
  return true;
}

bool TdmZIPPackages::FindPassPhrase(TZipArchive& From, int64_t Index, std::string& Phrase) {
  if (!From.EntryIsEncrypted(Index)) {
    Phrase.clear();
    return true;
  }
  std::vector<std::string> Candidates;
  if (!PassPhrase.empty()) Candidates.push_back(PassPhrase);
  for (const std::string& P : KnownPassPhrases()) Candidates.push_back(P);
  std::string Error;
  for (const std::string& P : Candidates)
    if (From.TestEntry(Index, P, Error)) {
      Phrase = P;
      return true;
    }
  return false;
}

bool TdmZIPPackages::ExtractEntryToFd(TZipArchive& From, int64_t Index, int Fd) {
  std::string Phrase;
  if (!FindPassPhrase(From, Index, Phrase)) {
    Cancelled = true;
    LastErrorText = "Password problem";
    return false;
  }
  std::string Error;
  if (!From.ExtractTo(Index, Phrase, Fd, Error)) {
    LastErrorText = Error.empty() ? "Cannot read " + From.EntryName(Index) : Error;
    return false;
  }
  return true;
}

bool TdmZIPPackages::ExtractEntry(TZipArchive& From, int64_t Index, const std::string& Target) {
  std::string Phrase;
  if (!FindPassPhrase(From, Index, Phrase)) {
    Cancelled = true;
    RecordFailure(Target, 86, "No known pass phrase decrypts " + From.EntryName(Index));
    return false;
  }
  TempBeside Temp;
  if (const int Err = Temp.CreateBeside(Target, 0600); Err != 0) {
    const int64_t Code = ErrnoToWinError(Err);
    RecordFailure(Target, Code, ErrorCodeToText(Code, true));
    return false;
  }
  std::string Error;
  if (!From.ExtractTo(Index, Phrase, Temp.Fd(), Error)) {
    RecordFailure(Target, 23, Error);
    return false;
  }
  // The mode the package stored (without set-user-ID and set-group-ID: the
  // file belongs to whoever restores it), else the usual one for a new file
  // (the umask is read once per process, never by setting it: another thread
  // may be creating a file meanwhile).
  // Root restores the stored owner and group, by number (names may stand
  // for other people on this system), before the mode: a change of owner
  // clears mode bits. Nobody else may give a file away.
  uint32_t Uid = 0, Gid = 0;
  if (::geteuid() == 0 && From.EntryUnixOwner(Index, Uid, Gid) && Uid != static_cast<uint32_t>(-1) &&
      Gid != static_cast<uint32_t>(-1))
    (void)ChangeOwnerOfFd(Temp.Fd(), static_cast<uid_t>(Uid), static_cast<gid_t>(Gid));
  uint32_t Stored = 0;
  const mode_t Mode = From.EntryUnixMode(Index, Stored) ? (Stored & 01777) : (0666 & ~ProcessUmask());
  (void)ChangeModeOfFd(Temp.Fd(), Mode);
  if (const int64_t Time = From.EntryTime(Index); Time > 0) {
    const timespec Times[2] = {{static_cast<time_t>(Time), 0}, {static_cast<time_t>(Time), 0}};
    (void)SetItemTimes(Temp.Fd(), Times);
  }
  if (Temp.SyncAndClose() != 0 || Temp.KeepAs(Target) != 0) {
    RecordFailure(Target, 29, "Cannot write the extracted file");
    return false;
  }
  return true;
}

int32_t TdmZIPPackages::ExtractFiles(const std::string& PackagePath, const std::string& TargetFolder,
                                     const std::string& TargetName) {
  ExtractFolder = TargetFolder;
  ExtractName = TargetName;
  TZipArchive From;
  if (!OpenForExtract(PackagePath, From)) return 0;
  int32_t Written = 0;
  for (int64_t I = 0, N = From.EntryCount(); I < N; ++I) {
    const std::string Stored = From.EntryName(I);
    const std::string Rel = SafeRelativeName(Stored);
    if (From.EntryIsFolder(I)) continue;
    if (Rel.empty() || From.EntryIsLink(I)) {
      RunLogWriteLn("ZIP entry skipped, it could leave the target folder: " + Stored);
      continue;
    }
    const std::string Name =
        TargetName.empty() ? zippackages::FileNamePart(Rel) : zippackages::FileNamePart(TargetName);
    if (Name.empty() || Name == "." || Name == "..") continue;
    if (ExtractEntry(From, I, TargetFolder + "/" + Name)) ++Written;
  }
  return Written;
}

int32_t TdmZIPPackages::ExtractAll(const std::string& PackagePath, const std::string& BaseFolder) {
  ExtractFolder.clear();
  ExtractName.clear();
  TZipArchive From;
  if (!OpenForExtract(PackagePath, From)) return 0;
  int32_t Created = 0;
  if (!MakeSurePathExists(Utf8ToWide(BaseFolder), Created)) {
    RecordFailure(BaseFolder, GetLastError() != 0 ? GetLastError() : 3, "Cannot make the target folder");
    return 0;
  }
  int32_t Written = 0;
  for (int64_t I = 0, N = From.EntryCount(); I < N; ++I) {
    const std::string Stored = From.EntryName(I);
    const std::string Rel = SafeRelativeName(Stored);
    if (Rel.empty() || From.EntryIsLink(I)) {
      RunLogWriteLn("ZIP entry skipped, it could leave the target folder: " + Stored);
      continue;
    }
    if (!MakeFoldersUnder(BaseFolder, From.EntryIsFolder(I) ? Rel + "/" : Rel)) {
      RecordFailure(BaseFolder + "/" + Rel, 3, "Cannot make the folder of the entry");
      continue;
    }
    if (From.EntryIsFolder(I)) continue;
    if (ExtractEntry(From, I, BaseFolder + "/" + Rel)) ++Written;
  }
  return Written;
}

bool TdmZIPPackages::TestPackage(const std::string& PackagePath) {
  TZipArchive From;
  if (!OpenForExtract(PackagePath, From)) return false;
  for (int64_t I = 0, N = From.EntryCount(); I < N; ++I) {
    if (From.EntryIsFolder(I)) continue;
    std::string Phrase, Error;
    if (!FindPassPhrase(From, I, Phrase) || !From.TestEntry(I, Phrase, Error)) {
      RecordFailure(From.EntryName(I), 23, Error.empty() ? "No known pass phrase" : Error);
      return false;
    }
  }
  return true;
}

bool TdmZIPPackages::IsPartialPackage(const std::string& PackagePath) {
  TZipArchive From;
  std::string Error;
  if (!From.OpenForReading(PackagePath, Error)) return false;
  const auto IsPart = [](const std::string& Name) {
    return Name.find("_offs_") != std::string::npos && Name.find(".part") != std::string::npos;
  };
  return IsPart(From.EntryName(0)) || IsPart(From.EntryName(1));
}

bool ExtractFromZIPPackage(const std::string& ZipFile, const std::string& TargetPath) {
  TdmZIPPackages Module(nullptr);
  const size_t Slash = TargetPath.rfind('/');
  const std::string Folder = Slash == std::string::npos ? "." : TargetPath.substr(0, Slash);
  return Module.ExtractFiles(ZipFile, Folder, TargetPath.substr(Slash == std::string::npos ? 0 : Slash + 1)) > 0 &&
         !Module.FailureSeen;
}
