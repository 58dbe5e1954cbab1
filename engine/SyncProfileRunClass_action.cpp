// The action phase of a run part (tSyncProfileRun::ActionPhase): job lock,
// free space, deletion safety, copier set-up and the copy phase.
#include "engine/SyncProfileRunClass.h"

bool tSyncProfileRun::ActionPhase(bool /*calledFromPreview*/, bool& returnToPreview) {
  returnToPreview = false;
  throw ERunException("The action phase is not available in this build");
}
