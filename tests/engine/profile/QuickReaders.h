// Every quick reader of the option string on one text, for the tests and the
// fuzz target that feed them damaged strings.
#pragma once

#include <string>

#include "engine/profile/SyncProfileBaseClass_optionstring.h"

inline void CallEveryQuickReader(const std::string& S) {
  bool A = false, B = false;
  OptStrGetDirections(S, A, B);
  (void)OptStrGetLeftPath(S);
  (void)OptStrGetRightPath(S);
  (void)OptStrGetScheduled(S);
  (void)OptStrIsDisabled(S);
  (void)OptStrExactMirrorDeletes(S);
  (void)OptStrGetLastRun(S);
  (void)OptStrGetNextRun(S);
  (void)OptStrGetLastSuccess(S);
  (void)OptStrRunsAutomatically(S);
  (void)OptStrRunsUponShutdown(S);
  (void)OptStrRunsUponStartup(S);
  (void)OptStrLastRunText(S, true);
  (void)OptStrNextRunText(S, true);
  (void)OptStrLastSuccessText(S);
  (void)OptStrOldZipEncodedPartial(S);
  (void)OptStrOldEncryptedResume(S);
}
