// The running profile, so far the least the remote layer needs of it: the
// run's problem text and the document-service destination flag, on top of
// the preparation object.
#pragma once

#include "engine/SyncProfilePrepClass.h"
#include "platform/WideString.h"

// Used by the thread that runs the profile.
class tSyncProfileRun : public tSyncProfilePrep {
 public:
  using tSyncProfilePrep::tSyncProfilePrep;

  // The run's problem text shown with its result (a back-end sets it before
  // it fails a connect it may not ask about).
  WideString ResultMessage;
  // The right side is a Google Docs folder (set by the back-end factory,
  // read by the copy engine).
  bool GoogleDocsDestination = false;
};
