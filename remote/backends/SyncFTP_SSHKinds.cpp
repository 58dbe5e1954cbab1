// The SSH protocol kinds in the traverser's back-end factory: kind 3 is the
// SFTP back-end, kind 12 the shell-command back-end with Base64 transfers.
// Kind 11 (scp through the shell) is not offered yet: its framing loses
// step with the shell now and then.
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_SSHDM.h"
#include "remote/backends/SyncFTP_SecureBlackBoxDM.h"

void RegisterSSHBackEnds() {
  RegisterBackEnd(3, [](int32_t, tSyncProfileRun*) { return std::make_unique<TdmSyncFTP_SecureBlackBox>(); });
  RegisterBackEnd(12, [](int32_t, tSyncProfileRun*) { return std::make_unique<TdmSyncFTP_SSH>(false); });
}
