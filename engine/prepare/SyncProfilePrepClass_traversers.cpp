// The traversers of both sides: local ones, optionally wrapped by cache
// traversers over the run's database. A remote side is not reachable in this
// build: it reports "No access to " + its path.
#include <string>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/SyncCacheTraverser.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"

using SyncProfilePrepClass::EPrepException;

std::unique_ptr<tNxFolderTraverse> tSyncProfilePrep::CreateTraverser(const WideString& Path, bool /*SideIsSource*/,
                                                                     bool /*SideIsDestination*/, bool /*IsLeft*/,
                                                                     bool /*ReportErrors*/) {
  if (IsRemotePath(Path))
    throw EPrepException("This Internet Protocol is not supported on Macintosh in this version.");
  std::unique_ptr<tNxFolderTraverse> T = std::make_unique<tNxWindowsFolderTraverse>();
  // Hard-link detection reads every item's metadata with the listing.
  T->ListMetadata = T->ListMetadata || DetectHardLinks;
  return T;
}

bool tSyncProfilePrep::MakeTraversers(bool /*ConnectFlag1*/, bool /*ConnectFlag2*/, bool /*MayAskForPassword*/,
                                      bool /*ConnectFlag4*/) {
  SetCheckPoint(std::string("MakeTrL0"));
  if (!LeftTraverser) {
    try {
      LeftTraverser = CreateTraverser(RunLeftPath, LeftToRight, RightToLeft, true, true);
      LeftTraverserAsCreated = LeftTraverser.get();
    } catch (const std::exception&) {
      if (ErrorMessage.empty()) ErrorMessage = u"No access to " + DisplayPath(RunLeftPath);
      return false;
    }
  }
  SetCheckPoint(std::string("MakeTrR0"));
  if (!RightTraverser) {
    try {
      RightTraverser = CreateTraverser(RunRightPath, RightToLeft, LeftToRight, false, true);
      RightTraverserAsCreated = RightTraverser.get();
    } catch (const std::exception&) {
      if (ErrorMessage.empty()) ErrorMessage = u"No access to " + DisplayPath(RunRightPath);
      LeftTraverser.reset();
      LeftTraverserAsCreated = nullptr;
      return false;
    }
  }
  LeftIsRemote = IsRemotePath(RunLeftPath);
  RightIsRemote = IsRemotePath(RunRightPath);
  // With both sides local every pair compares its stored metadata (Finder
  // information at least): both sides read it in one pass per folder.
  if (!LeftIsRemote && !RightIsRemote) LeftTraverser->ListMetadata = RightTraverser->ListMetadata = true;
  return true;
}

void tSyncProfilePrep::AddCacheTraversers(bool WrapAllRemote, bool CacheDestinationSides, bool CacheSourceSides) {
  if (!FolderContents) FolderContents = std::make_unique<TFolderContents>(FileListDatabase);
  auto Wrap = [&](std::unique_ptr<tNxFolderTraverse>& T, bool IsDestination, bool IsRemote, bool IsLeft) {
    if (!T) return;
    const bool IsCache = dynamic_cast<tNxCacheFolderTraverse*>(T.get()) != nullptr;
    if (((IsDestination ? CacheDestinationSides : CacheSourceSides) && !IsCache) || (WrapAllRemote && IsRemote))
      T = std::make_unique<tNxCacheFolderTraverse>(std::move(T), FileListDatabase, FolderContents.get(), IsLeft);
  };
  Wrap(LeftTraverser, RightToLeft, LeftIsRemote, true);
  Wrap(RightTraverser, LeftToRight, RightIsRemote, false);
}

void tSyncProfilePrep::RemoveCacheTraversers() {
  if (LeftTraverser) LeftTraverser = tNxCacheFolderTraverse::GetUnderlyingTraverser(std::move(LeftTraverser));
  if (RightTraverser) RightTraverser = tNxCacheFolderTraverse::GetUnderlyingTraverser(std::move(RightTraverser));
}
