// Older versions of replaced and deleted files: version names and folders,
// the rotation of numbered versions (tSyncProfileRun::MoveToOlderVersion)
// and the version folder of one file (GetVersionFolder).
#include <algorithm>
#include <exception>
#include <string>

#include "engine/run/OtherVolumeMove.h"
#include "engine/run/SyncProfileRunClass.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "platform/BaseFolders.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxMacControls_text.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"

namespace {
// The same-second versions a search for a free version name looks past: far
// more than any MaxVersions keeps, and an end for a server that answers
// every name as taken.
constexpr int32_t kMostSameSecondVersions = 10000;
}  // namespace

WideString OlderVersionName(const WideString& Folder, const WideString& Base, const WideString& Ext, int32_t N,
                            bool Remote, const int64_t& FileTime) {
  if (!Remote)
    return NormalizePathW(Folder + u"/" + Base + u".$" + Utf8ToWide(std::to_string(N)) + u"$" + Ext);
  WideString Name = NormalizePathW(Folder + u"/" + Base + (N == 1 ? WideString() : u"-" + Utf8ToWide(std::to_string(N))) + Ext);
  AddFileTimeStampToName(Name, FileTime, u'/', false);
  return Name;
}

WideString tSyncProfileRun::VersioningFolderPath() const {
  if (!ResolvedVersioningFolder.empty()) return ResolvedVersioningFolder;
  return VersioningFolder.empty() ? WideString(u"Older") : VersioningFolder;
}

WideString tSyncProfileRun::VersionFolderFor(const WideString& Folder, const WideString& BasePath) const {
  const WideString Versions = VersioningFolderPath();
  const bool Absolute = IsAbsolutePathW(Versions);
  if (UseVersioningTree) {
    const WideString Root = Absolute ? Versions : BasePath + u"/" + Versions;
    WideString Rest;
    if (SameOrSubPathInNameMode(Folder, BasePath)) Rest = Folder.substr(std::min(Folder.size(), BasePath.size()));
    return NormalizePathW(Root + u"/" + Rest);
  }
  if (UseVersioningSubfolder) return NormalizePathW(Absolute ? Versions : Folder + u"/" + Versions);
  return NormalizePathW(Absolute ? Versions : BasePath + u"/" + Versions);
}

bool tSyncProfileRun::RefuseLinkedFolder(const WideString& Folder, const WideString& Base, const char* What) {
  WideString Root = NormalizePathW(Base);
  while (Root.size() > 1 && Root.back() == u'/') Root.pop_back();
  WideString Path = NormalizePathW(Folder);
  while (Path.size() > 1 && Path.back() == u'/') Path.pop_back();
  // Inside the base every level below it counts; elsewhere the folder itself.
  size_t From = Path.size();
  if (!Root.empty() && Path.size() > Root.size() && Path.compare(0, Root.size(), Root) == 0 &&
      (Root == u"/" || Path[Root.size()] == u'/'))
    From = Root.size() + 1;
  for (size_t At = From; At <= Path.size(); ++At) {
    if (At < Path.size() && Path[At] != u'/') continue;
    const WideString Level = Path.substr(0, At);
    // A folder the run holds was followed once, at the start, and is used
    // through its descriptor: a link there is the user's choice.
    if (Level.empty() || Level == Root || IsHeldBaseFolder(WideToUtf8(Level))) continue;
    PosixStat St;
    if (StatPath(WideToUtf8(Level), false, St) != 0) break;  // made later, as a folder
    if (!IsFolderMode(St.st_mode)) {
      WriteRunLogLine(std::string("The folder for ") + What + " is a symbolic link or is reached through one; " +
                      "nothing is written there: " + DisplayPathUTF8(Level));
      SetLastError(kLinkedFolderRefused);
      return true;
    }
  }
  return false;
}

bool tSyncProfileRun::MakeVersionFolder(const WideString& Folder, int32_t& FoldersCreated,
                                        tNxFolderTraverse* Traverser) {
  if (Traverser && Traverser->IsRemote()) {
    tNxFolderTraverse* R = UnwrapRemoteTraverser(Traverser);
    if (!R) return false;
    return R->MakeSureFolderExists(Folder, FoldersCreated, false, false);
  }
  int32_t Created = 0;
  const bool Done = MakeSurePathExists(Folder, Created);
  FoldersCreated += Created;
  return Done;
}

WideString tSyncProfileRun::GetVersionFolder(const WideString& FileName, const WideString& BasePath,
                                             int32_t& FoldersCreated, tNxFolderTraverse* Traverser) {
  const bool Remote = Traverser && Traverser->IsRemote();
  const WideString Path = Remote ? GetURLPathPart(FileName) : FileName;
  const WideString Base = Remote ? GetURLPathPart(BasePath) : BasePath;
  WideString F, B, E;
  SplitFileNameW(Path, F, B, E);
  WideString Folder = F;
  if (UseVersioningFolder) Folder = VersionFolderFor(F, Base);
  if (!Remote && UseVersioningFolder && RefuseLinkedFolder(Folder, Base, "older versions")) return Folder;
  (void)MakeVersionFolder(Folder, FoldersCreated, Traverser);
  return Folder;
}

bool tSyncProfileRun::MoveWithinRemoteSide(tNxFolderTraverse& R, const WideString& From, const WideString& To) {
  // A rename on some servers replaces what stands at its target.
  if (R.FileExists(To, true, 1)) return false;
  if (RemoteSideRenamesFiles(R)) {
    auto* Side = dynamic_cast<TRemoteTransferSide*>(&R);
    return Side ? Side->RenameEntry(From, To) : R.Move(From, To) == rrOK;
  }
  if (!R.SupportsCopyWithin() || R.CopyWithin(From, To) != rrOK) return false;
  bool Existed = false;
  if (R.Delete(From, Existed)) return true;
  // The file stays where it was: the copy would be a second file.
  bool Ignored = false;
  (void)R.Delete(To, Ignored);
  return false;
}

bool tSyncProfileRun::MoveToOlderVersion(const WideString& FileNameIn, const WideString& BasePathIn,
                                         int32_t& FoldersCreated, int32_t& VersionsKept,
                                         tNxFolderTraverse* Traverser, int64_t& FileTime, bool /*DetailNote*/,
                                         bool RightSide, TFileListEntry* Entry, bool ReportMove, bool KeepAtName) {
  const bool Remote = Traverser && Traverser->IsRemote();
  const WideString FileName = Remote ? GetURLPathPart(FileNameIn) : FileNameIn;
  const WideString BasePath = Remote ? GetURLPathPart(BasePathIn) : BasePathIn;
  WideString F, B, E;
  SplitFileNameW(FileName, F, B, E);
  const int32_t Max = std::max<int32_t>(MaxVersions, 1);

  WideString Folder = F;
  if (UseVersioningFolder) {
    Folder = VersionFolderFor(F, BasePath);
    if (!Remote && RefuseLinkedFolder(Folder, BasePath, "older versions")) return false;
    // Also the one versioning folder without tree or subfolder: the rename
    // into it would fail while it is missing.
    if (!Remote) (void)MakeVersionFolder(Folder, FoldersCreated, Traverser);
  }
  auto Version = [&](int32_t N) { return OlderVersionName(Folder, B, E, N, Remote, FileTime); };

  bool Moved = false;
  if (Remote) {
    tNxFolderTraverse* R = UnwrapRemoteTraverser(Traverser);
    if (!R) return false;
    (void)R->MakeSureFolderExists(ExtractFileDirW(Version(1)), FoldersCreated, false, false);
    // A server without renames (S3, Azure, the document service) keeps the
    // version as a copy made on the server; the file itself stays at its
    // name for the replacement that follows, or goes after the copy.
    const bool Renames = RemoteSideRenamesFiles(*R);
    const bool Copy = R->SupportsCopyWithin() && (KeepAtName || !Renames);
    if ((Copy || Renames) && R->FileExists(FileNameIn, false, 0)) {
      // Versions made in this file's second may stand beyond what MaxVersions
      // keeps (MaxVersions lowered since, another profile sharing the
      // folder): the search goes on past every taken name, and the clean-up
      // after the copy prunes them. A try that fails at a free name is a
      // failure of the server, not a taken name, and ends the search.
      for (int32_t N = 1; N <= kMostSameSecondVersions && !Moved; ++N) {
        const WideString Target = Version(N);
        bool Taken = false;
        try {
          Taken = R->FileExists(Target, true, 1);
        } catch (const std::exception&) {
          break;
        }
        if (Taken) continue;
        try {
          Moved = Copy && KeepAtName ? R->CopyWithin(FileNameIn, Target) == rrOK
                                     : MoveWithinRemoteSide(*R, FileNameIn, Target);
        } catch (const std::exception&) {
          Moved = false;
        }
        if (!Moved) {
          // Taken meanwhile (another run): the next number is tried.
          bool TakenNow = false;
          try {
            TakenNow = R->FileExists(Target, true, 1);
          } catch (const std::exception&) {
          }
          if (!TakenNow) break;
          continue;
        }
        if (ReportMove) {
          if (Entry) {
            if (!Entry->GetFileDetails()) Entry->SetFileDetails(std::make_unique<TElWideStrings>());
            Entry->GetFileDetails()->Add(OlderVersionName(F, B, E, N, true, FileTime));
          }
          WriteRunLogLine(std::string(Copy && KeepAtName ? "COPY " : "MOVE ") + DisplayPathUTF8(FileNameIn) +
                          "\n     -> " + DisplayPathUTF8(Target));
        }
      }
      if (!Moved)
        WriteRunLogLine("No older version could be kept of " + DisplayPathUTF8(FileNameIn) +
                        (R->LastErrorText.empty() ? std::string() : ": " + R->LastErrorText));
    }
  } else {
    const WideString Oldest = Version(Max);
    if (PathExistsOnSide(Oldest, !RightSide)) {
      int32_t FilesDeleted = 0;
      bool Deleted = false;
      (void)DeleteFileOnSide(Oldest, BasePath, FoldersCreated, VersionsKept, FilesDeleted, false, false,
                             RecycleDeletedFiles, true, FileTime, RightSide, false, false, 0, Deleted, Traverser);
    }
    // A rotation step never replaces a kept version: its rename fails
    // (183) and the older one stays.
    for (int32_t N = Max; N >= 2; --N) {
      int32_t Ignored = 0;
      (void)RenameFileRetryRW(Version(N - 1), Version(N), Ignored);
    }
    int32_t Error = 0;
    const WideString First = Version(1);
    Moved = RenameFileRetryRW(FileName, First, Error);
    // Versions on another volume: the file moves as a deleted file does.
    if (!Moved && Error == WinError::NotSameDevice) {
      Moved = MoveToOtherVolume(FileName, First);
      Error = Moved ? 0 : static_cast<int32_t>(GetLastError());
    }
    if (Moved)
      WriteRunLogLine("MOVE " + DisplayPathUTF8(FileName) + "\n     -> " + DisplayPathUTF8(First));
    else
      WriteRunLogLine("MOVE ERROR " + std::to_string(Error) + ", " + ErrorCodeText("", "", Error, true, false) +
                      ", " + DisplayPathUTF8(FileName) + " -> " + WideToUtf8(First));
  }
  if (Moved) ++VersionsKept;
  return Moved;
}
