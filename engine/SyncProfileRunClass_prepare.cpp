// Preparing a run part's file lists (tSyncProfileRun::PrepareSyncAndFileLists):
// the settings checks and corrections, the volumes of both base paths, the
// listing and the planning passes, and the stored outcome.
#include "engine/SyncProfileRunClass.h"

bool tSyncProfileRun::PrepareSyncAndFileLists(bool /*Full*/) {
  throw ERunException("Preparing the file lists is not available in this build");
}
