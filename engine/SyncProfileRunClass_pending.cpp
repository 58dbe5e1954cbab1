// Entry and folder actions whose own code is still to come: each answers
// "not done" (no hard link, a link not copied, a folder action refused) or
// does nothing. A body leaves this file when its real code is written.
#include "engine/SyncProfileRunClass.h"

void tSyncProfileRun::PostTransferActions(CopyPhaseState& /*State*/, TFileListEntry& /*Entry*/, bool /*Retry*/) {}

void tSyncProfileRun::DirAction(CopyPhaseState& State, TFileListEntry& /*Entry*/) {
  LastErrorText = u"Folder actions are not available.";
  State.EntryResult = 5;
}

int64_t tSyncProfileRun::CopySymlink(CopyPhaseState& /*State*/, const WideString& /*SourceLink*/,
                                     const WideString& /*DestPath*/, const WideString& /*DestFolder*/,
                                     bool /*DestExists*/, bool /*RightSide*/, int32_t& /*FoldersCreated*/) {
  return 5;
}

bool tSyncProfileRun::ProcessHardLink(const WideString& /*Source*/, const WideString& /*Dest*/, bool /*DestExists*/,
                                      bool /*ToLeft*/, TFileListEntry& /*Entry*/) {
  return false;
}

void tSyncProfileRun::UpdateEntryAfterCopying(TFileListEntry& /*Entry*/, TFileCopyClass* /*ACopier*/) {}

void tSyncProfileRun::AfterCopyToRight(TFileListEntry& /*Entry*/, TFileCopyClass* /*ACopier*/) {}

void tSyncProfileRun::AfterCopyToLeft(TFileListEntry& /*Entry*/, TFileCopyClass* /*ACopier*/) {}

void tSyncProfileRun::UpdateDatabaseForEntry(CopyPhaseState& /*State*/, TFileListEntry& /*Entry*/) {}
