// The second half of a move: the source is removed only once its copy is
// complete under its final name, through the run's one removal road (older
// version, folder for deleted files, trash or deletion).
#include <string>

#include "engine/copy/SyncFileCopy.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"

bool TFileCopyClass::Moving() const {
  return Profile != nullptr && Profile->MoveFilesMode != tMoveModes::mmCopy && !IsAlternateStreamCopy;
}

int64_t TFileCopyClass::RemoveSourceAfterMove(int64_t Result) {
  tSyncProfileRun* const Run = Profile;
  if (Result != 0 || !Moving() || SourceIsRemote) return Result;
  // An incomplete listing may have missed what the move would hide.
  const bool ListingErrors = Run->InaccessiblePaths && Run->InaccessiblePaths->Count() > 0;
  if (Run->CheckCanceled(true, true) || ListingErrors) return Result;
  LastError.clear();
  int32_t Scratch1 = 0, Scratch2 = 0, Gone = 0;
  int32_t& FoldersCreated = DestFoldersCreated ? *DestFoldersCreated : Scratch1;
  int32_t& VersionsKept = DestVersionsKept ? *DestVersionsKept : Scratch2;
  int32_t& FilesGone = SourceFilesGone ? *SourceFilesGone : Gone;
  int64_t Time = SourceTime;
  bool Deleted = false;
  const int64_t Code = Run->DeleteFileOnSide(LogSource, SourceBaseFolder, FoldersCreated, VersionsKept, FilesGone,
                                             false, false, Run->RecycleDeletedFiles, false, Time,
                                             !CopyingLeftToRight, false, false,
                                             !CopyingLeftToRight && Entry ? Entry->SplitZipParts : 0, Deleted,
                                             SourceTraverser);
  if (Code == 0) return Result;
  if (RunLogOpen())
    (void)RunLog().WriteLn("DELETE ERROR " + DisplayPathUTF8(SourcePath) + LastErrorTextPrefixed(": ", Code) +
                           (LastError.empty() ? std::string() : " / " + WideToUtf8(LastError)));
  return Code;
}
