// TFSyncSSHOptions ("Advanced SSH Settings"): edits one profile's SSH
// tuning record (compression, automatic adjustments, block and buffer sizes,
// requests in flight); the algorithm sets pass through. Main thread only.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include "engine/profile/SyncProfileBaseClass_types.h"
#include "gui/NxForm.h"

class TFSyncSSHOptions : public TNxDialog {
 public:
  explicit TFSyncSSHOptions(QWidget* Parent = nullptr);
  // Shows Options (an unset record, all algorithm sets zero, shows the
  // defaults) modally; OK writes the controls back (an unset record then
  // takes the default algorithm sets). True on OK.
  bool Edit(TSSHOptions& Options);
  // The controls into Options (what OK does).
  void ReadInto(TSSHOptions& Options) const;
  void Show(const TSSHOptions& Options);

  QSpinBox* seCompression;
  QCheckBox *cbAutoAdjustCiphers, *cbAutoAdjustTransferBlock;
  QSpinBox *seDownloadBlock, *seUploadBlock, *seSFTPBuffer, *sePipeline;
};
