// Stand-in: the least the remote layer needs of the preparing and the running
// profile classes (units SyncProfilePrepClass and SyncProfileRunClass): the
// run's cancel check, its problem text and the Google Docs destination flag.
#pragma once

#include <atomic>

#include "engine/SyncProfileInfoClass.h"
#include "platform/WideString.h"

// The preparing profile. Used by the thread that runs it; Canceled may be set
// from any thread.
class tSyncProfilePrep : public tSyncProfileInfo {
 public:
  using tSyncProfileInfo::tSyncProfileInfo;

  // True when the run must stop. Here: whether Canceled is set. The two
  // flags (tell the copiers to abort) have no copiers to reach yet.
  virtual bool CheckCanceled(bool A, bool B) { return Canceled.load(); }

  std::atomic<bool> Canceled{false};
  // The right side is a Google Docs folder (set by the back-end factory,
  // read by the copy engine).
  bool GoogleDocsDestination = false;
};

// The running profile.
class tSyncProfileRun : public tSyncProfilePrep {
 public:
  using tSyncProfilePrep::tSyncProfilePrep;

  // The run's problem text shown with its result (a back-end sets it before
  // it fails a connect it may not ask about).
  WideString ResultMessage;
  // The run has nobody to ask.
  bool Unattended = false;
};
