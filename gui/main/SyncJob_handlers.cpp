// TFJob: the handlers of the base paths, the sync mode and its dialogs, the
// copying directions and the moved-files options.
#include <QListWidget>

#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "gui/main/Lodestate.h"
#include "gui/main/ProtocolDefaults.h"
#include "gui/main/SyncJob.h"
#include "gui/main/TarvCustomizeMain.h"
#include "gui/main/TarvExactMirror.h"
#include "gui/settings/TarvAbout.h"
#include "gui/settings/TarvMoveSettings.h"

namespace {

WideString W(const QString& Text) {
  return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), static_cast<size_t>(Text.size()));
}
QString Q(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }

}  // namespace

// ---- base paths --------------------------------------------------------------------------

void TFJob::btLeftPathClick() {
  WideString Start = W(edLeftPath->text());
  if (IsRemotePath(Start)) {
    if (ChooseRemoteFolder && ChooseRemoteFolder(false)) return;
    Start.clear();
  }
  WideString Folder;
  const WideString Title = u"Please choose base folder for the left hand side:";
  if (ChooseFolder ? ChooseFolder(Start, Title, Folder) : BrowseForFolder(this, Start, Title, Folder))
    edLeftPath->setText(Q(Folder));
  edLeftPath->setFocus();
}

void TFJob::ShowDestinationTypes() {
  const bool Was = EditorUpdating;
  EditorUpdating = true;
  FillDestinationTypes(cbDestinationType);
  EditorUpdating = Was;
  if (Loaded) {
    // A stored path in one of the destinations shows that destination and
    // the rest of the path; any other keeps the whole path and no box.
    WideString Path = W(edRightPath->text());
    const QSignalBlocker Quiet(cbDestinationType);
    if (!cbDestinationType->isHidden() &&
        SplitPathByDestination(cbDestinationType, Path, RightPathPrefix, RightCredentials)) {
      edRightPath->setText(Q(Path));
      return;
    }
    cbDestinationType->clear();
    cbDestinationType->hide();
    return;
  }
  cbDestinationTypeClick();
}

void TFJob::cbDestinationTypeClick() {
  if (EditorUpdating || cbDestinationType->isHidden()) return;
  if (edRightPath->text().isEmpty()) edRightPath->setText(Q(GetDestinationTypeBrandValue(cbDestinationType)));
}

bool TFJob::ApplyDestinationType() {
  // A stored profile keeps the path it has: the box's first type would
  // otherwise be put in front of it.
  // A whole path typed over the rest of a destination's path replaces it.
  if (Loaded) {
    if (!RightPathPrefix.empty() && IsAbsolutePathW(W(edRightPath->text()))) RightPathPrefix.clear();
    return true;
  }
  return ApplyDestinationTypeToPath(cbDestinationType, *edRightPath, RightPathPrefix, RightFTPSettings);
}

void TFJob::btRightPathClick() {
  auto FullRight = [this] {
    return RightPathPrefix.empty() ? W(edRightPath->text()) : JoinPathW(RightPathPrefix, W(edRightPath->text()), u"/");
  };
  if (!Loaded && (IsRemotePath(FullRight()) || !GetDestinationTypePrefix(cbDestinationType).empty())) {
    (void)ApplyDestinationType();
    (void)SetProtocolDefaultsForURL(RightFTPSettings, false, FullRight());
  }
  const WideString Full = RightPathPrefix.empty() ? W(edRightPath->text())
                                                  : JoinPathW(RightPathPrefix, W(edRightPath->text()), u"/");
  WideString Start = W(edRightPath->text());
  if (IsRemotePath(Full)) {
    if (ChooseRemoteFolder && ChooseRemoteFolder(true)) {
      edRightPath->setFocus();
      return;
    }
    Start.clear();
  }
  WideString Folder;
  const WideString Title = u"Please choose base folder for the right hand side:";
  if (ChooseFolder ? ChooseFolder(Start, Title, Folder) : BrowseForFolder(this, Start, Title, Folder)) {
    RightPathPrefix.clear();
    edRightPath->setText(Q(Folder));
  }
  edRightPath->setFocus();
}

// ---- directions and moved files -------------------------------------------------------------

void TFJob::cbLeftToRightClick() {
  if (EditorUpdating) return;
  // A branding may choose Lodestate for every two-way profile.
  if (BrandingForm != nullptr && cbLeftToRight->isChecked() && cbRightToLeft->isChecked() &&
      BrandingForm->Checked("cbAutoLodestate"))
    rbLodestate->setChecked(true);
  ModeDependencies();
  SelectAdjustSideForDirections();
}

void TFJob::BrandedUnchangedDetection() {
  // A branding may detect unchanged files of a remote right side.
  if (BrandingForm == nullptr || LodestateDialog == nullptr || !BrandingForm->Checked("cbAutoDetectUnchangedForWebDAV"))
    return;
  const WideString Full = RightPathPrefix.empty() ? W(edRightPath->text())
                                                  : JoinPathW(RightPathPrefix, W(edRightPath->text()), u"/");
  if (!IsRemotePath(Full)) return;
  LodestateDialog->cbDetectUnchangedRight->setChecked(true);
  LodestateDialog->cbDetectServerSizeMods->setChecked(false);
}

void TFJob::SelectAdjustSideForDirections() {
  const bool L2R = cbLeftToRight->isChecked(), R2L = cbRightToLeft->isChecked();
  if (L2R && R2L) return;
  if (L2R) Radio("cbAdjustOnRight")->setChecked(true);
  else Radio("cbAdjustOnLeft")->setChecked(true);
}

void TFJob::SyncLodestateMovedFilesChoice(int32_t OffIndex) {
  if (LodestateDialog == nullptr) return;
  if (!Box("cbDetectMoved")->isChecked()) LodestateDialog->rbNewMovedFiles->SetItemIndex(OffIndex);
  else if (Radio("cbAdjustOnLeft")->isChecked()) cbAdjustOnLeftClick();
  else if (Radio("cbAdjustOnRight")->isChecked()) cbAdjustOnRightClick();
  else rbAdjustAutoClick();
}

void TFJob::cbDetectMovedClick() {
  const bool Detect = Box("cbDetectMoved")->isChecked();
  Radio("cbAdjustOnLeft")->setEnabled(Detect);
  Radio("cbAdjustOnRight")->setEnabled(Detect);
  Radio("rbAdjustAuto")->setEnabled(Detect && rbLodestate->isChecked());
  SyncLodestateMovedFilesChoice(0);
}

void TFJob::cbAdjustOnLeftClick() {
  if (EditorUpdating) return;
  LastAdjustSide = 1;
  // Adjusting the source side of a mirror would undo the mirror.
  if (cbLeftToRight->isChecked() && rbExactMirror->isChecked()) rbStandardCopying->setChecked(true);
  if (LodestateDialog != nullptr) LodestateDialog->rbNewMovedFiles->SetItemIndex(2);
}

void TFJob::cbAdjustOnRightClick() {
  if (EditorUpdating) return;
  LastAdjustSide = 2;
  if (cbRightToLeft->isChecked() && rbExactMirror->isChecked()) rbStandardCopying->setChecked(true);
  if (LodestateDialog != nullptr) LodestateDialog->rbNewMovedFiles->SetItemIndex(3);
}

void TFJob::rbAdjustAutoClick() {
  if (EditorUpdating) return;
  LastAdjustSide = 3;
  if (LodestateDialog != nullptr) LodestateDialog->rbNewMovedFiles->SetItemIndex(1);
}

void TFJob::rbStandardCopyingClick() {
  if (EditorUpdating) return;
  QRadioButton* Side = LastAdjustSide == 1 ? Radio("cbAdjustOnLeft") : LastAdjustSide == 2 ? Radio("cbAdjustOnRight") : nullptr;
  if (Side != nullptr) {
    Side->setChecked(true);
    if (Side->isEnabled() && pgAdvanced->currentWidget() == Page("tsFiles")) Side->setFocus();
  }
  ModeChanged(true, false);
}

// ---- the mode dialogs ----------------------------------------------------------------------

void TFJob::btConfigureClick() {
  if (rbLodestate->isChecked()) ConfigureLodestate();
  // Its settings stay in the dialog until the editor reads them.
  if (rbMoveFiles->isChecked()) (void)MoveSettingsDialog->exec();
  if (rbExactMirror->isChecked()) {
    TFExactMirror& D = *ExactMirrorDialog;
    D.cbExactMirrorDeletes->setChecked(ExactMirrorDeletes);
    D.cbExactMirrorOverwritesNewerFiles->setChecked(ExactMirrorOverwritesNewer);
    D.cbRemoveDeselected->setChecked(RemoveDeselected);
    D.cbRemoveNonMatchingMasks->setChecked(RemoveNonMatchingMasks);
    D.cbRemoveNonMatchingFilters->setChecked(RemoveNonMatchingFilters);
    (void)D.exec();
    ExactMirrorDeletes = D.cbExactMirrorDeletes->isChecked();
    ExactMirrorOverwritesNewer = D.cbExactMirrorOverwritesNewerFiles->isChecked();
    RemoveDeselected = D.cbRemoveDeselected->isChecked();
    RemoveNonMatchingMasks = D.cbRemoveNonMatchingMasks->isChecked();
    RemoveNonMatchingFilters = D.cbRemoveNonMatchingFilters->isChecked();
    if (!ExactMirrorDeletes && !ExactMirrorOverwritesNewer) {
      // A mirror that neither deletes nor overwrites is Standard Copying; the
      // dialog starts with both the next time.
      rbStandardCopying->setChecked(true);
      D.cbExactMirrorDeletes->setChecked(true);
      D.cbExactMirrorOverwritesNewerFiles->setChecked(true);
      ExactMirrorDeletes = ExactMirrorOverwritesNewer = true;
    }
  }
  ModeChanged(false, true);
}

void TFJob::ConfigureLodestate() {
  if (LodestateDialog == nullptr) return;
  CheckPoint("Job.ConfigureLodestate");
  if (rbExactMirror->isChecked()) rbExactMirror->setChecked(false);
  TFLodestate& D = *LodestateDialog;
  D.edDeletedFilesFolderL->setText(Q(DeletedFilesFolderL));
  D.edDeletedFilesFolderR->setText(Q(DeletedFilesFolderR));
  D.LeftBasePath = W(edLeftPath->text());
  D.RightBasePath = RightPathPrefix.empty() ? W(edRightPath->text())
                                            : JoinPathW(RightPathPrefix, W(edRightPath->text()), u"/");
  SyncLodestateMovedFilesChoice(0);
  BrandedUnchangedDetection();
  if (D.exec() == QDialog::Accepted) {
    DeletedFilesFolderL = TrimWhiteW(W(D.edDeletedFilesFolderL->text()));
    DeletedFilesFolderR = TrimWhiteW(W(D.edDeletedFilesFolderR->text()));
    const bool Was = EditorUpdating;
    EditorUpdating = true;
    const bool Permanently = D.rbDeletions->ItemIndex() == 3 && D.edYES->text() == QStringLiteral("YES");
    Box("cbMoveDeletedInto")->setChecked(!DeletedFilesFolderL.empty() && !Permanently);
    const int32_t Moved = D.rbNewMovedFiles->ItemIndex();
    Box("cbDetectMoved")->setChecked(Moved > 0);
    if (Moved == 1) Radio("rbAdjustAuto")->setChecked(true);
    else if (Moved == 2) Radio("cbAdjustOnLeft")->setChecked(true);
    else if (Moved == 3) Radio("cbAdjustOnRight")->setChecked(true);
    EditorUpdating = Was;
    LastAdjustSide = 3;
    // Deleted files go to the trash while its box is ticked, which would
    // keep what was confirmed as deleted for good.
    if (Permanently && Box("cbRecycleDeletedFiles")->isChecked() &&
        UserDecision(u"Files deleted on one side are to be deleted permanently, but \"Use Trash For: Deleted Files\" "
                     u"(page \"Deletions\") would move them to the Trash instead. Untick it, so that they are "
                     u"deleted permanently?",
                     true, false, true, 0))
      Box("cbRecycleDeletedFiles")->setChecked(false);
    UpdateUIDependencies();
  }
  CheckPoint("Job.ConfigureLodestate done");
}

void TFJob::lbSyncOpLinkClick(const QString& Target) {
  if (Target != QStringLiteral("1")) return;
  lbAdvanced->setCurrentRow(7);
  lbAdvancedClick();
  pgAdvanced->setCurrentWidget(Page("tsUnattended"));
  if (QWidget* Box0 = Box("cbUA_DeleteFiles")) Box0->setFocus();
}
