// The traverser's default answers, the local traverser over the wide-name file
// layer, and the climb to the highest accessible folder.
#include "filesystem/NxFolderTraverse.h"

#include <unistd.h>  // X_OK for AccessPath

#include "filesystem/NxNiftyClasses_combiners.h"
#include "filesystem/SyncFileStuff_services.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

// Answers queries about local files and changes single items by passing resolved paths to the
// wide-name file layer, then translating its codes into the traverser's results. ChDir sets the
// recorded folder that Resolve puts before relative paths in the other operations. Listing records
// become entries through FillEntryFrom. The parent climb works on any traverser through its ChDir,
// so it also moves that traverser's recorded folder, and it raises this shared flag while it runs.
std::atomic<bool> ProbingParentFolders{false};

namespace {

bool HasWildcardW(const WideString& Path) { return Path.find_first_of(u"*?") != WideString::npos; }

bool StartsWith(const WideString& Text, const WideString& Head) {
  return Text.size() >= Head.size() && Text.compare(0, Head.size(), Head) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The local traverser

WideString tNxWindowsFolderTraverse::Resolve(const WideString& Path) const {
  // Returned unchanged are empty, absolute and remote paths, and relative ones while no folder is
  // recorded; the system then takes those from the process's current folder.
  if (Path.empty() || Path.front() == u'/' || CurrentFolder_.empty() || IsRemotePath(Path)) return Path;
  return JoinPathW(CurrentFolder_, Path, u"/");
}

int32_t tNxWindowsFolderTraverse::ChDir(const WideString& Path) {
  const WideString Folder = Resolve(Path);
  TCatalogInfo Info;
  int64_t Code = Folder.empty() ? WinError::FileNotFound : GetCatalogInfoW(Folder, true, Info);
  if (Code == 0 && !Info.IsFolder) Code = WinError::PathNotFound;
  // Entering a folder needs search permission on it, as chdir would.
  if (Code == 0) {
    if (const int Err = AccessPath(WideToUtf8(Folder), X_OK); Err != 0) Code = UnixErrorToWindowsError(Err);
  }
  if (Code != 0) {
    // The code goes to the thread's last error; the LastError field is left as it was.
    SetLastError(Code);
    return static_cast<int32_t>(Code);
  }
  // Stored resolved and only after the checks have passed, so relative steps add up: with "/a"
  // recorded, "b" leads to "/a/b".
  CurrentFolder_ = Folder;
  return 0;
}

bool tNxWindowsFolderTraverse::FolderExists(const WideString& Path, bool) {
  const WideString Folder = Resolve(Path);
  if (DirectoryExistsW(Folder)) {
    LastError = 0;
    return true;
  }
  // Say why: missing (3), a file in its place (3), or not searchable (5).
  TCatalogInfo Info;
  // Code 0 here means an item exists that is not a folder; it becomes 3 below, while codes such as
  // 5 pass through.
  int64_t Code = Folder.empty() ? WinError::PathNotFound : GetCatalogInfoW(Folder, true, Info);
  if (Code == 0 || Code == WinError::FileNotFound) Code = WinError::PathNotFound;
  LastError = Code;
  LastErrorText = ErrorCodeText("", "", Code, false, false);
  return false;
}

bool tNxWindowsFolderTraverse::FileExists(const WideString& Path, bool AlsoFolders, int32_t) {
  const WideString Full = Resolve(Path);
  FoundAttributes = 0;
  bool Answer = false;
  TSearchRecW Rec;
  int64_t Code = FindFirstW(Full, faAnyFile, Rec, false, true);
  if (Code == 0) {
    FindCloseW(Rec);
    Answer = (Rec.Attr & faDirectory) == 0;
    if (!Answer) Code = WinError::FileNotFound;  // a folder stands there
  } else if (Code == WinError::AccessDenied && !HasWildcardW(Full) && FileCanBeOpenedW(Full)) {
    // The lookup was denied, yet opening worked, which proves the file exists. Patterns are
    // excluded above because they name no single file to open.
    Answer = true;
    Code = 0;
  }
  // Path goes in unresolved because FolderExists resolves it itself; a relative recorded folder
  // would otherwise be joined twice. That call also overwrites LastError, so Code is stored
  // afterwards.
  if (!Answer && AlsoFolders && FolderExists(Path, false)) FoundAttributes = faDirectory;
  LastError = Code;
  return Answer;
}

int64_t tNxWindowsFolderTraverse::GetFileSize(const WideString& Path, bool Flag, int32_t Level) {
  const WideString Full = Resolve(Path);
  int64_t Size = GetFileSizeW(Full);
  // Keeps the search's code even if opening the file below then yields a size. A folder's -2 is
  // not retried.
  LastError = LastFindFirstResult;
  if (Size == -1 && Level > 1 && !Flag) Size = GetFileSizeByOpenW(Full);
  return Size;
}

void tNxWindowsFolderTraverse::FillEntryFrom(const TSearchRecW& Rec, PDirType& Entry) {
  // An entry passed in is reused, so every field below is set again, lest values of the previous
  // item remain.
  if (!Entry) Entry = new DirType;
  const _WIN32_FIND_DATAW& Data = Rec.FindData;
  Entry->Attributes = Data.dwFileAttributes;
  Entry->ModificationTime = Data.ftLastWriteTime;
  Entry->CreationTime = Data.ftCreationTime;
  Entry->Size = GetFindDataSize(Data);
  Entry->Name = Rec.Name;
  Entry->StoredName.clear();
  Entry->IsSymLink = (Data.dwFileAttributes & faSymLink) != 0;
  Entry->Attachment.reset();
  Entry->NameFlags = 0;
  Entry->NameFlags2 = 0;
  Entry->FinderInfo = Rec.FinderInfo;
  Entry->CatalogData = Rec.StatInfo;
  Entry->ResourceForkSize = Rec.ResourceForkSize;
  Entry->NodeValue = Rec.NoXattrs ? ItemChangeStamp(Rec.StatInfo) : 0;
  // Metadata already read is recorded with its result; otherwise the entry gets the folder and
  // name needed to read it later.
  if (Rec.MetadataRead)
    Entry->SetMetadataResult(Rec.MetadataError);
  else
    Entry->DeferMetadata(Rec.SysFolder, Rec.SysName);
}

int32_t tNxWindowsFolderTraverse::DisposeSearchData(TSearchRecW* Handle) { return WideFindClose(Handle); }

tRenameResult tNxWindowsFolderTraverse::Rename(const WideString& OldPath, const WideString& NewName) {
  const WideString Old = Resolve(OldPath);
  const WideString Target = NewName.find(u'/') != WideString::npos
                                ? Resolve(NewName)
                                : NormalizePathW(ExtractFilePathW(Old) + u"/" + NewName, u' ');
  // RenameFileW never replaces an existing target (183).
  if (RenameFileW(Old, Target)) return rrOK;
  // Fetched directly after the failed rename, before another call can replace the thread's code.
  const int64_t Code = GetLastError();
  if (Code == WinError::AccessDenied || Code == WinError::SharingViolation || Code == WinError::LockViolation)
    return rrSourceLocked;
  if (Code == WinError::AlreadyExists) return rrDestExists;
  return rrOtherError;
}

tRenameResult tNxWindowsFolderTraverse::Move(const WideString& OldPath, const WideString& NewPath) {
  return Rename(OldPath, NewPath);
}

bool tNxWindowsFolderTraverse::Delete(const WideString& Path, bool& Existed) {
  const WideString Full = Resolve(Path);
  // Must be asked before deleting. After a failed deletion Existed is false even if the file is
  // still there.
  Existed = FileExistsW(Full);
  const bool Deleted = DeleteFileW(Full);
  if (!Deleted) Existed = false;
  return Deleted;
}

// ---------------------------------------------------------------------------
// The climb

void FindTopAccessibleFolder(tNxFolderTraverse& Traverser, WideString& Folder, const WideString& StartPath,
                             WideString* RelativePath) {
  struct ProbeGuard {
    ProbeGuard() { ProbingParentFolders = true; }
    ~ProbeGuard() { ProbingParentFolders = false; }
  } Guard;
  Folder = StartPath;
  WideString Current = Folder;
  const WideString Delimiter(1, Traverser.PathDelimiter());
  for (;;) {
    const WideString Before = Current;
    // An unchanged path also ends the climb, which would otherwise loop forever at the root.
    if (!RemoveLastFolder(Current, Delimiter) || Current == Before) break;
    if (Traverser.ChDir(Current) != 0) break;
    if (RelativePath) {
      WideString& Rel = *RelativePath;
      // Erasing three characters turns "\..\x" into "\x" and "..\x" into "x", using up one parent
      // step. Otherwise the removed tail is put in front: from "/a/b" to "/a", "/b" is prepended.
      if (StartsWith(Rel, u"\\..\\") || StartsWith(Rel, u"..\\"))
        Rel.erase(0, 3);
      else if (Rel == u"\\..")
        Rel.clear();
      else
        Rel = (Folder.size() > Current.size() ? Folder.substr(Current.size()) : WideString()) + Rel;
    }
    // Updated only after ChDir succeeded and the tail was cut, since the tail is measured against
    // the previous Folder.
    Folder = Current;
  }
}
