// The SSH protocol kinds in the traverser's back-end factory: kind 3 is the
// SFTP back-end, kinds 11 and 12 the shell-command back-end with scp or
// Base64 transfers.
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_SSHDM.h"
#include "remote/backends/SyncFTP_SecureBlackBoxDM.h"

void RegisterSSHBackEnds() {
  RegisterBackEnd(3, [](int32_t, tSyncProfileRun*) { return std::make_unique<TdmSyncFTP_SecureBlackBox>(); });
  RegisterBackEnd(11, [](int32_t, tSyncProfileRun*) { return std::make_unique<TdmSyncFTP_SSH>(true); });
  RegisterBackEnd(12, [](int32_t, tSyncProfileRun*) { return std::make_unique<TdmSyncFTP_SSH>(false); });
}
