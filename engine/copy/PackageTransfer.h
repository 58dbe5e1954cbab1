// TdmPackageTransfer: moves finished ZIP packages of a run to the
// destination. So far the object the run owns; the transfer itself comes with
// the package transfer code.
#pragma once

#include <cstdint>

// Used by the run's thread.
class TdmPackageTransfer {
 public:
  // A transfer was started and not checked yet.
  bool TransferRunning = false;
};
