// Entry and folder actions whose own code is still to come: each answers
// "not done" (no hard link, a link not copied, a folder action refused) or
// does nothing. A body leaves this file when its real code is written.
#include "engine/SyncProfileRunClass.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_folders.h"

void tSyncProfileRun::UpdateEntryAfterCopying(TFileListEntry& /*Entry*/, TFileCopyClass* /*ACopier*/) {}

void tSyncProfileRun::AfterCopyToRight(TFileListEntry& /*Entry*/, TFileCopyClass* /*ACopier*/) {}

void tSyncProfileRun::AfterCopyToLeft(TFileListEntry& /*Entry*/, TFileCopyClass* /*ACopier*/) {}

void tSyncProfileRun::UpdateDatabaseForEntry(CopyPhaseState& /*State*/, TFileListEntry& /*Entry*/) {}

// Until i33b's merge: the work after copying owns these two.
bool tSyncProfileRun::AddFolderToCheck(TElWideStrings* List, const WideString& Path, bool Mark) {
  if (List == nullptr || TrimW(Path).empty()) return false;
  const int32_t Index = List->IndexOf(Path);
  if (Index < 0) {
    List->Add(Path);
    return true;
  }
  if (Mark) List->PutObject(Index, reinterpret_cast<void*>(static_cast<intptr_t>(1)));
  return false;
}

void tSyncProfileRun::ReportSeriousRunException(const std::exception& E, bool /*ShowBox*/, bool /*TreatAsSerious*/) {
  if (!RunLogOpen()) return;
  const std::string Frame(72, '*');
  (void)RunLog().WriteLn(Frame);
  (void)RunLog().WriteLn("Exception " + ExceptionClassName(E) + ": " + E.what());
  (void)RunLog().WriteLn(Frame);
}
