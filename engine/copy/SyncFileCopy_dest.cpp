// The destination of a local copy: deciding about the existing file, the
// working copy (created exclusively, locked while written) and its final
// rename, which first keeps the old file as an older version or moves it to
// the trash; a failed copy's working copy, read errors and the clean-up.
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <string_view>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/DurableRenames.h"
#include "engine/copy/SyncFileCopy.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

// Bytes of the UTF-8 form of a UTF-16 code unit sequence's code point at I
// (I advanced past it).
size_t Utf8Length(std::u16string_view Text, size_t& I) {
  const char16_t C = Text[I++];
  if (C < 0x80) return 1;
  if (C < 0x800) return 2;
  if (C >= 0xD800 && C < 0xDC00 && I < Text.size()) {
    ++I;
    return 4;
  }
  return 3;
}

}  // namespace

WideString TFileCopyClass::UniqueWorkingName() const { return WorkingNameFor(DestPath); }

WideString NextWorkingName(const WideString& Working, uint32_t Step) {
  // The eight hexadecimal digits before ".$$$", counted on by Step.
  constexpr size_t kTag = 13;  // ".xxxxxxxx.$$$"
  if (Working.size() < kTag) return Working;
  const size_t At = Working.size() - kTag + 1;
  uint32_t Value = 0;
  for (size_t I = 0; I < 8; ++I) {
    const char16_t C = Working[At + I];
    Value = Value * 16 + static_cast<uint32_t>(C <= u'9' ? C - u'0' : C - u'a' + 10);
  }
  Value += Step;
  WideString Next = Working;
  for (size_t I = 8; I-- > 0; Value /= 16) Next[At + I] = u"0123456789abcdef"[Value % 16];
  return Next;
}

WideString WorkingNameFor(const WideString& DestPath) {
  // A local path parts at its last "/" (remote or not is asked once).
  const bool Remote = IsRemotePath(DestPath);
  const size_t Slash = Remote ? 0 : DestPath.rfind(u'/') + 1;  // 0 without a "/"
  // A remote name is its own string; a local one is a view of the path.
  const WideString RemoteName = Remote ? ExtractFileNameW(DestPath) : WideString();
  const std::u16string_view Name =
      Remote ? std::u16string_view(RemoteName) : std::u16string_view(DestPath).substr(Slash);
  // FNV-1a of the whole destination path tells working copies of names that
  // had to be cut apart. The UTF-8 form goes into this thread's buffer.
  thread_local std::string Bytes;
  WideToUtf8Into(DestPath, Bytes);
  uint32_t Hash = 2166136261u;
  for (const char C : Bytes) {
    Hash ^= static_cast<uint8_t>(C);
    Hash *= 16777619u;
  }
  // The whole name stays within NAME_MAX (255 bytes): name + tag + ".$$$".
  constexpr size_t kRoom = 255 - 9 - 4;
  // No unit takes more than 3 bytes (a pair 4 for its two), so a name of at
  // most kRoom / 3 units is kept whole without counting.
  size_t Used = 0, I = 0, Keep = 0;
  if (Name.size() <= kRoom / 3) I = Keep = Name.size();
  while (I < Name.size()) {
    const size_t Next = Used + Utf8Length(Name, I);
    if (Next > kRoom) break;
    Used = Next;
    Keep = I;
  }
  // The tag: "." and the hash as eight lower-case hexadecimal digits, then
  // ".$$$".
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  WideString Out;
  if (Remote) Out = ExtractFilePathW(DestPath);
  Out.reserve((Remote ? Out.size() : Slash) + Keep + 13);
  if (!Remote) Out.append(DestPath, 0, Slash);
  Out.append(Name.substr(0, Keep));
  char16_t Tag[13] = {u'.', 0, 0, 0, 0, 0, 0, 0, 0, u'.', u'$', u'$', u'$'};
  for (int K = 0; K < 8; ++K) Tag[1 + K] = kHex[(Hash >> (28 - 4 * K)) & 0xFu];
  Out.append(Tag, 13);
  return Out;
}

int64_t TFileCopyClass::ReplacedFileTime() {
  if (Entry == nullptr || (Entry->NameFlags2 & (kNameFlag2Partial | kNameFlag2PartialPlain)) == 0) return DestTime;
  auto* Remote = DestTraverser && DestTraverser->IsRemote()
                     ? dynamic_cast<TRemoteTransferSide*>(UnwrapRemoteTraverser(DestTraverser))
                     : nullptr;
  if (Remote == nullptr) return DestTime;
  int64_t Time = 0, Size = 0;
  try {
    if (Remote->TravGetFileSize(DestPath, true, false, true, 1, 0) < 0) return DestTime;
  } catch (const std::exception&) {
    return DestTime;
  }
  Remote->LastRemoteEntry(Time, Size);
  return (static_cast<uint64_t>(Time) >> 32) != 0 ? Time : DestTime;
}

int32_t TFileCopyClass::HandleDestFile(std::unique_ptr<tMacintoshFile>& DestFileObj, bool RemoveExisting,
                                       bool Silent) {
  tSyncProfileRun& Run = *Profile;
  int32_t Result = 0;
  if (Run.MoveFilesMode == tMoveModes::mmRenameSource) {
    MakeUniqueDestName();
    return 0;
  }
  FinalDestName = DestPath;
  RecheckDestExists();
  if (SkipBecauseExists) {
    RunLogWriteLn("Not copying because it already exists:");
    return 0;
  }
  // The file object is made only where it is used (an existing destination,
  // a failure to log): a new destination, the usual case, needs none.
  const auto Obj = [&]() -> tMacintoshFile& {
    if (!DestFileObj) {
      DestFileObj = CreateLocalFile();
      DestFileObj->FileName = DestPath;
    }
    return *DestFileObj;
  };
  const bool Versioning = DirectionKeepsVersions();
  if (DestExists) {
    if (!RemoveExisting) {
      // The deciding call: a read-only destination is asked about; nothing
      // is moved or removed before the new content is complete.
      if (!Versioning) {
        std::unique_ptr<tNxFileStat> Stat = Obj().GetFileStat();
        if (Stat && DestFileObj->IsWriteProtected(*Stat) && !EncodeNameWithTime) {
          if (!IsAlternateStreamCopy) {
            Result = AskPerFileQuestion(0, SourcePath, DestPath, true, SourceSize, DestSize, SourceTime, DestTime);
            if (Result != 0) {
              ErrorKind = 2;
              return Result;
            }
          }
          // Only a copy written in place needs the file itself writable; a
          // working copy replaces it by a rename.
          if (IncompleteName.empty() && !DestFileObj->MakeWritable(*Stat)) {
            RunLogWriteLn("Could not make overwriteable: " + WideToUtf8(ExtractFileNameW(DestFileObj->FileName)) +
                          ", error " + std::to_string(GetLastError()) + ": " + LastErrorTextEx("", "", 0, false));
            Result = static_cast<int32_t>(GetLastError() != 0 ? GetLastError() : WinError::AccessDenied);
          }
        }
      }
    } else if (Versioning) {
      if (!VersionsDone) {
        SetLastError(0);
        // The replacement follows at the file's name: a server that copies
        // instead of renaming leaves the file there until then.
        int64_t VersionTime = ReplacedFileTime();
        const bool Kept = Run.MoveToOlderVersion(DestPath, DestBaseFolder, *DestFoldersCreated, *DestVersionsKept,
                                                 DestTraverser, VersionTime, false, CopyingLeftToRight, Entry,
                                                 !(ZipThisFile && ExtractFileExtW(DestPath) != u".zip"), true);
        VersionsDone = true;
        // The old file must be kept before it is replaced: a failed move
        // fails this copy and leaves the old file as it is.
        const bool Remote = DestTraverser && DestTraverser->IsRemote();
        if (!Kept && (Remote ? DestTraverser->FileExists(DestPath, false, 0) : FileExistsW(DestPath))) {
          Result = static_cast<int32_t>(GetLastError() != 0 ? GetLastError() : WinError::AccessDenied);
          VersionKeepFailed = true;
        }
        if (Kept && Entry && Entry->ReplacedFileMustBeKept() && Run.LeftToRight && Run.RightToLeft)
          Run.NoteReplacedVersion(*Entry, CopyingLeftToRight, Run.OlderVersionsPlace(DestPath, DestBaseFolder));
      }
    } else if (Entry && Entry->ReplacedFileMustBeKept() && Run.LeftToRight && Run.RightToLeft) {
      // Two-way: a file new or edited on both sides that the other one
      // replaces exists nowhere else. It takes the road of deleted files (older version,
      // folder for deleted files or the trash), else a numbered name beside
      // it, never to nothing.
      const int64_t Code =
          Run.KeepReplacedItem(*Entry, DestPath, DestBaseFolder, DestTime, CopyingLeftToRight, DestTraverser);
      if (Code != 0) Result = static_cast<int32_t>(Code);
    } else if (Run.RecycleOverwrittenFiles) {
      int32_t Folders = 0, Versions = 0, Files = 0;
      bool Deleted = false;
      const int64_t Code =
          Run.DeleteFileOnSide(DestPath, DestBaseFolder, Folders, Versions, Files, false, false, true, true, DestTime,
                               CopyingLeftToRight, false, false, CopyingLeftToRight && Entry ? Entry->SplitZipParts : 0,
                               Deleted, DestTraverser);
      if (Code != 0) Result = static_cast<int32_t>(Code);
    }
    // Otherwise the rename of the working copy replaces the old file (and a
    // link there, never its target) in one step.
  }
  if (Result != 0 && !Silent && RunLogOpen()) {
    const int64_t ThreadError = GetLastError();  // before an object is made for the line
    RunLogWriteLn("Dst handle error: " + std::to_string(ThreadError) + "/" + std::to_string(Obj().LastError) + "/" +
                  std::to_string(Result) + LastErrorTextPrefixed(" = ", Result));
    RunLogWriteLn("File path    : " + DisplayPathUTF8(DestFileObj->FileName));
  }
  return Result;
}

bool TFileCopyClass::AdjustDestFolderPermissions() {
  tSyncProfileRun& Run = *Profile;
  WideString Folder = DestFolder;
  while (Folder.size() > 1 && Folder.back() == u'/') Folder.pop_back();
  if (Folder.empty() || !DirectoryExistsW(Folder)) return false;
  // A volume's root folder is never changed.
  WideString Parent = ExtractFileDirW(Folder);
  while (Parent.size() > 1 && Parent.back() == u'/') Parent.pop_back();
  if (UpperCaseWide(Parent) == u"/VOLUMES") return false;
  bool Made = false;
  {
    std::lock_guard<std::mutex> Guard(Run.RunLock);
    if (!Run.DeferredStatList) Run.DeferredStatList = std::make_unique<TElWideStrings>();
    if (Run.DeferredStatList->IndexOf(Folder) >= 0) return false;  // adjusted once already
    try {
      std::unique_ptr<tMacintoshFile> Item = CreateLocalFile();
      Item->FileName = Folder;
      std::unique_ptr<tNxFileStat> Stat = Item->GetFileStat();
      if (Stat) {
        std::unique_ptr<tNxFileStat> Writable = Item->GetFileStat();
        Made = Writable && Item->MakeWritable(*Writable);
        if (Made) {
          // The run gives the folder its mode back at its end.
          const int32_t Index = Run.DeferredStatList->Add(Folder);
          if (static_cast<size_t>(Index) >= Run.DeferredStats.size()) Run.DeferredStats.resize(Index + 1);
          Run.DeferredStats[Index] = std::move(Stat);
        }
      }
    } catch (const std::exception&) {
      Made = false;
    }
  }
  RunLogWriteLn(std::string(Made ? "Adjusting" : "Failed adjusting") +
                " permissions for destination: " + DisplayPathUTF8(Folder));
  return Made && CreateOrAppendDest(false);
}

bool TFileCopyClass::CreateOrAppendDest(bool AllowFixPermissions, bool LeftoverMayBeThere) {
  bool Ok = false;
  if (AppendInUse) {
    Ok = DestFile->OpenForWrite();
    if (!Ok && (DestFile->LastError == 2 || DestFile->LastError == 3)) {
      Ok = DestFile->CreateWorkingFile(0600);
      WorkingCreated = Ok;
      DestSize = 0;
      AppendInUse = false;
    }
  } else {
    Ok = DestFile->CreateWorkingFile(WorkingFileMode());
    WorkingCreated = Ok;
    // A leftover in the way is the caller's to remove; no error yet.
    if (!Ok && LeftoverMayBeThere && DestFile->LastError == WinError::AlreadyExists) return false;
    if (!Ok)
      RunLogWriteLn("CreateFile " + WideToUtf8(DestFile->FileName) + ", failed with error " +
                    std::to_string(DestFile->LastError) + ": " + ErrorCodeTextOf(DestFile->LastError));
  }
  if (Ok) {
    IncompleteRemoved = true;
    return true;
  }
  if (AllowFixPermissions && DestFile->LastError == 5 && AdjustDestFolderPermissions()) return true;
  ErrorKind = 2;
  return false;
}

uint32_t TFileCopyClass::WorkingFileMode() const {
  if (!SourceStat || WorkingIsIncomplete || !S_ISREG(SourceStat->StatInfo.st_mode)) return 0600;
  return (SourceStat->StatInfo.st_mode & 0777) | 0600;
}

uint32_t TFileCopyClass::ListedSourceStamp() const {
  if (Entry == nullptr) return 0;
  return CopyingLeftToRight ? Entry->LeftNodeValue : Entry->RightNodeValue;
}

void TFileCopyClass::SyncPendingFolder() {
  if (PendingSyncFolder.empty()) return;
  (void)SyncFolder(SysPathUTF8(PendingSyncFolder));
  PendingSyncFolder.clear();
}

bool TFileCopyClass::RenameWorkingCopy(int64_t& ErrorCode) {
  ErrorCode = 0;
  if (IncompleteName.empty()) return true;
  const std::string Working = SysPathUTF8(IncompleteName), Final = SysPathUTF8(DestPath);
  // Nothing stood at the destination when it was last looked at: the rename
  // itself makes sure that nothing appeared since (it fails rather than
  // replace anything), with no look-up of the name before. A file that did
  // appear, or a rename that fails for any other reason, takes the way of
  // an existing destination below, as if it had been looked up.
  int Err = EEXIST;
  if (!DestExists && !DestExistedAtStart && Profile->MoveFilesMode != tMoveModes::mmRenameSource)
    Err = RenamePath(Working, Final, true);
  if (Err == 0) {
    FinalDestName = DestPath;
    SkipBecauseExists = false;
    DestCheckDone = true;
    LastCheckedDest = DestPath;
  } else {
    if (DestExistedAtStart && DestChangedSinceListing(Final, ListedDest)) return KeepCopyAside(ErrorCode);
    std::unique_ptr<tMacintoshFile> Existing;
    DestExists = FileExistsW(DestPath) || DestExistedAtStart;
    DestCheckDone = false;
    ErrorCode = HandleDestFile(Existing, true, false);
    if (ErrorCode != 0) return false;
    if (SkipBecauseExists) {
      // A file that must never be replaced appeared meanwhile: it stays, and
      // this copy is dropped.
      (void)DeleteFileW(IncompleteName);
      IncompleteName.clear();
      WorkingCreated = false;
      return true;
    }
    Err = RenameRetryingBusy(Working, Final, false);
  }
  if (Err != 0) {
    ErrorCode = ErrnoToWinError(Err);
    RunLogWriteLn("ERROR RENAME Working Copy To  " + WideToUtf8(DestPath) + " From " + WideToUtf8(IncompleteName) +
                  ", From Exists: " + (FileExistsW(IncompleteName) ? "Y" : "N") +
                  ", Dest Exists: " + (FileExistsW(DestPath) ? "Y" : "N") + " (" + ErrorCodeTextOf(ErrorCode) + ")");
    return false;
  }
  if (WroteToTempName) {
    RunLogWriteLn("RENAME Working Copy To  " + WideToUtf8(DestPath));
    AdoptFinalStoredName(DestPath);
  }
  // The unfinished transfer the update was built on is replaced.
  DropRightIncompleteBase();
  // The new name is made durable once this copier leaves the folder.
  const WideString Folder = ExtractFileDirW(DestPath);
  if (Folder != PendingSyncFolder) {
    SyncPendingFolder();
    PendingSyncFolder = Folder;
  }
  IncompleteName.clear();
  WorkingCreated = false;
  if (DestFile) DestFile->FileName = DestPath;
  return true;
}

bool TFileCopyClass::KeepCopyAside(int64_t& ErrorCode) {
  // Edited since the listing: the destination stays as it is, and this copy
  // goes beside it under a numbered name, so that neither is lost.
  int Err = 0;
  const std::string Kept = KeepWorkingCopyAside(SysPathUTF8(IncompleteName), SysPathUTF8(DestPath), Err);
  LastError = u"The destination changed during the run and was not replaced";
  if (!Kept.empty()) {
    LastError += u"; the copy is kept as " + Utf8ToWide(Kept);
    IncompleteName.clear();
    WorkingCreated = false;
  }
  RunLogWriteLn("CONFLICT: " + DisplayPathUTF8(DestPath) + ": " + WideToUtf8(LastError));
  ErrorCode = Err != 0 ? ErrnoToWinError(Err) : WinError::OperationAborted;
  return false;
}

void TFileCopyClass::HandleIncompleteFile() {
  if (!DestFile) return;
  (void)DestFile->Close();
  tSyncProfileRun& Run = *Profile;
  if (IncompleteName.empty()) {
    // Written in place (always append): the file goes back to its former
    // length, so nothing the user had is lost.
    if (AppendInUse && DestFile->OpenForWrite()) {
      if (DestFile->Seek(AppendPosition)) (void)DestFile->Truncate();
      (void)DestFile->Close();
    }
    return;
  }
  if (WorkingIsIncomplete && Run.AutoResume) {
    RunLogWriteLn("Stopped transfer at " + SizeToText(BytesDoneMark.load(), " ") + ": " + DisplayPathUTF8(DestPath));
    if (ResumeBase > 0) RunLogWriteLn("Amount transferred: " + SizeToText(BytesDoneMark.load() - ResumeBase, " "));
  } else if (WorkingCreated || FileExistsW(IncompleteName)) {
    if (DeleteFileW(IncompleteName)) RunLogWriteLn("Incomplete file deleted from destination");
  }
  IncompleteName.clear();
  WorkingCreated = false;
}

void TFileCopyClass::HandleReadError(int64_t& ErrorCode) {
  ErrorCode = SourceFile ? SourceFile->LastError : 0;
  bool Smaller = false;
  if (ErrorCode == 0) {
    Smaller = SourceFile && SourceFile->GetSize() <= BytesDoneMark.load();
    ErrorCode = Smaller ? 32 : 30;
  }
  const std::string Text = Smaller ? "Source file has become smaller during copying" : ErrorCodeTextOf(ErrorCode);
  if (!Profile->Unattended && !Profile->NoDialogs) ShowPrompt(Utf8ToWide("Read error - " + Text));
  RunLogWriteLn(FormatDateTime("c", NowLocal()) + " - Read error at position " +
                SizeToTextOrUnknown(BytesDoneMark.load(), true, 0) + ": " + WideToUtf8(DestPath) + "\r\n" + Text);
  HandleIncompleteFile();
  ErrorKind = 1;
}

void TFileCopyClass::ReportReadError(int64_t& ErrorCode) {
  ErrorCode = SourceFile ? SourceFile->LastError : 0;
  if (ErrorCode == 0) ErrorCode = GetLastError();
  if (ErrorCode == 0) ErrorCode = 108;
  if (SourceFile) (void)SourceFile->Close();
  RunLogWriteLn("Read error : " + std::to_string(GetLastError()) + "/" + std::to_string(ErrorCode) +
                LastErrorTextPrefixed(" = ", ErrorCode));
  RunLogWriteLn("File path    : " + DisplayPathUTF8(SourceFile ? SourceFile->FileName : SourcePath));
  ErrorKind = 1;
}

void TFileCopyClass::CleanUpTransfer(bool /*Final*/) {
  SetGlobalCheckPoint("CleanUp");
  (void)FinishBaseCopy(true);
  if (DestFile && DestFile->IsOpen() && !IncompleteName.empty()) HandleIncompleteFile();
  SourceFile.reset();
  DestFile.reset();
  DestStat.reset();
  BytesBeforePiece = 0;
  // A working copy still named here was not finished: the ".incomplete"
  // copy of a resume was handed over (its name cleared) before this point.
  if (!IncompleteName.empty() && (WorkingCreated || !WorkingIsIncomplete)) (void)DeleteFileW(IncompleteName);
  IncompleteName.clear();
  WorkingCreated = false;
  for (WideString* Name : {&TempSourceName, &DownloadTempName}) {
    if (!Name->empty()) (void)DeleteFileW(*Name);
    Name->clear();
  }
  SkipFile = false;
}
