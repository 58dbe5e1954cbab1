// The SSH protocol kinds in the traverser's back-end factory: kind 3 is the
// SFTP back-end.
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_SecureBlackBoxDM.h"

void RegisterSSHBackEnds() {
  RegisterBackEnd(3, [](int32_t, tSyncProfileRun*) { return std::make_unique<TdmSyncFTP_SecureBlackBox>(); });
}
