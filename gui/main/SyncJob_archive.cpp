// TFJob: the handlers of the Versioning, Synthetic Backups, Zipping and
// Encryption pages, partial file updating on the Special Features page, the
// ZIP package dialog and the commands before and after a run.
//
// Dialog handlers are bound to the user's clicks; the others to every
// change, so that what code ticks cascades the same way. EditorUpdating is
// set while code fills or changes controls: the cascades that would change
// other settings then stay quiet and only the enabled states follow.
#include <QSignalBlocker>

#include "foundation/NxGlobal.h"
#include "foundation/UserIO.h"
#include "gui/QtMainThread.h"
#include "gui/main/SyncJob.h"
#include "gui/settings/TarvJobDialogs.h"

namespace {

// The length is passed along in both directions, so a zero character inside the text does not end
// it early.
WideString W(const QString& Text) { return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size()); }
QString Q(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }

// Tolerates a null control: Control and Box return nullptr for a name they do not know.
void Enable(QWidget* Control, bool On) {
  if (Control != nullptr) Control->setEnabled(On);
}

// Tells whether the box is ticked, not whether it is enabled: a disabled box that kept its tick
// still counts. Rules for which a disabled box must not count test isEnabled() themselves.
bool On(const QCheckBox* B) { return B != nullptr && B->isChecked(); }

}  // namespace

// ---- wiring and transfer -----------------------------------------------------------

void TFJob::ConnectArchiveHandlers() {
  // The toggled signal comes only when the state really changes, whether by the user or by
  // setChecked. Code that sets a box to the state it already has gets no handler call and must
  // call the handler itself if it needs the enabled states. Where is kept as a pointer, so pass
  // string literals.
  auto OnToggle = [this](const char* Name, void (TFJob::*Handler)(), const char* Where) {
    connect(Box(Name), &QCheckBox::toggled, this, [this, Handler, Where](bool) {
      RunGuarded([this, Handler] { (this->*Handler)(); }, Where);
    });
  };
  OnToggle("cbMultipleVersions", &TFJob::cbMultipleVersionsClick, "cbMultipleVersionsClick");
  OnToggle("cbStoreTimeStampsInNameR", &TFJob::cbStoreTimeStampsInNameRClick, "cbStoreTimeStampsInNameRClick");
  OnToggle("cbUseVersionsFolder", &TFJob::cbUseVersionsFolderClick, "cbUseVersionsFolderClick");
  connect(edVersionsFolder, &QLineEdit::editingFinished, this, [this] { edVersionsFolderExit(); });
  // cbOlderSubfolder and cbOlderTree exclude each other, but both may be off. Unticking the other
  // box sends toggled(false), which does nothing here, so the two handlers cannot chase each
  // other.
  connect(Box("cbOlderSubfolder"), &QCheckBox::toggled, this, [this](bool Checked) {
    if (Checked) Box("cbOlderTree")->setChecked(false);
  });
  connect(Box("cbOlderTree"), &QCheckBox::toggled, this, [this](bool Checked) {
    if (Checked) Box("cbOlderSubfolder")->setChecked(false);
  });
  // The six boxes share one handler, so toggling an option such as cbUseCheckpoints also applies
  // the cascade again for the current state of cbSyntheticBackups.
  for (const char* Name : {"cbSyntheticBackups", "cbUseCheckpoints", "cbCompleteCopyIf", "cbRemoveOldIncrementals",
                           "cbAllAgainstCheckpoint", "cbKeepOnlyXIfAllBlocksChange"})
    OnToggle(Name, &TFJob::cbSyntheticBackupsClick, "cbSyntheticBackupsClick");
  // The package dialog opens for the user's tick only; a tick by code
  // brings the enabled states in line.
  connect(Box("cbUseZIPPackages"), &QCheckBox::toggled, this, [this](bool) {
    // Qt sends toggled before clicked. With the flag set, this first call takes the branch without
    // the dialog; the clicked handler below then runs with the flag restored and may open it.
    TUpdating Quiet(EditorUpdating);
    RunGuarded([this] { cbUseZIPPackagesClick(); }, "cbUseZIPPackagesClick");
  });
  // An untick by the user gets here too, but opens no dialog, because cbUseZIPPackagesClick asks
  // for a ticked box.
  connect(Box("cbUseZIPPackages"), &QCheckBox::clicked, this, [this](bool) {
    RunGuarded([this] { cbUseZIPPackagesClick(); }, "cbUseZIPPackagesClick");
  });
  // Opened from the button, a cancelled dialog leaves the tick of cbUseZIPPackages as it was.
  connect(qobject_cast<QPushButton*>(Control("btZIPPackageSettings")), &QPushButton::clicked, this, [this] {
    RunGuarded([this] { EditZipPackageSettings(false); }, "btZIPPackageSettingsClick");
  });
  OnToggle("cbCompressIndividually", &TFJob::cbCompressIndividuallyClick, "cbCompressIndividuallyClick");
  OnToggle("cbLimitZipSize", &TFJob::cbLimitZipSizeClick, "cbLimitZipSizeClick");
  for (const char* Name : {"cbEncryption", "cbDecryptR2L", "cbUnzipAll"})
    OnToggle(Name, &TFJob::cbEncryptionClick, "cbEncryptionClick");
  connect(cbEncryptionMethod, &QComboBox::currentIndexChanged, this, [this](int) {
    RunGuarded([this] { cbEncryptionMethodChange(); }, "cbEncryptionMethodChange");
  });
  // Kept for stored profiles; a user who chooses one is told.
  connect(cbEncryptionMethod, &QComboBox::activated, this, [](int Method) {
    if (Method >= 3) UserMessage("This encryption method is weak. ZIP-compatible AES encryption (256 bit) is advised.");
  });
  for (const char* Name : {"cbPartialFileUpdating", "cbUseRemoteMD5Service"})
    OnToggle(Name, &TFJob::cbPartialFileUpdatingClick, "cbPartialFileUpdatingClick");
  // Once unticked, the source cache cannot be ticked again in this showing.
  connect(Box("cbCacheSource"), &QCheckBox::toggled, this, [this](bool Checked) { Box("cbCacheSource")->setEnabled(Checked); });
  for (const char* Name : {"cbLeftRemoteListing", "cbRightRemoteListing"})
    connect(Box(Name), &QCheckBox::toggled, this, [this](bool) {
      Enable(Box("cbDifferentRemoteServiceFolder"), On(Box("cbLeftRemoteListing")) || On(Box("cbRightRemoteListing")));
    });
  // cbPartialFastMode depends on the right-to-left direction, so its enabled state has to be
  // worked out again when that box changes.
  connect(cbRightToLeft, &QCheckBox::toggled, this, [this](bool) { cbPartialFileUpdatingClick(); });
  // Bound to clicked, not toggled: cbExecuteClick and ShowArchiveSettings both call setChecked on
  // this box, and with toggled those calls would open the dialog.
  connect(Box("cbExecute"), &QCheckBox::clicked, this, [this](bool) {
    RunGuarded([this] { cbExecuteClick(); }, "cbExecuteClick");
  });
}

// Makes the package dialog if there is none yet, so a later ReadArchiveSettings finds its fields
// filled. The dialog keeps the package limits and naming options between openings;
// EditZipPackageSettings does not fill those again.
void TFJob::ShowArchiveSettings(const tProfile& P) {
  ExecuteBefore = P.ExecuteBefore;
  ExecuteAfter = P.ExecuteAfter;
  // The tick is derived, not a setting of its own: it is on exactly when at least one of the two
  // commands is not empty.
  Box("cbExecute")->setChecked(!ExecuteBefore.empty() || !ExecuteAfter.empty());
  UseRemoteUnzipService = P.UseRemoteUnzipService;
  TFZIPPackageConfig& Z = ZipPackageDialog();
  Z.edFilesPerPackage->setText(QString::number(P.FilesPerPackage));
  Z.edMaxSizeForPackage->setText(PackageSizeText(P.MaxSizeForPackage));
  Z.cbUseRemoteService->setChecked(P.UseRemoteUnzipService);
  Z.cbUseProfileName->setChecked(P.UseProfileNameForPackage);
  // The stored flag has the opposite sense of the box: DontTimestampZIPs true shows as unticked.
  Z.cbTimestampZIPs->setChecked(!P.DontTimestampZIPs);
  Z.cbReplaceZIPPackages->setChecked(P.ReplaceZIPPackages);
  Z.cbUseZIPPackages->setChecked(P.UseZIPPackages);
}

void TFJob::ReadArchiveSettings(tProfile& P) const {
  P.ExecuteBefore = ExecuteBefore;
  P.ExecuteAfter = ExecuteAfter;
  P.UseRemoteUnzipService = UseRemoteUnzipService;
  // Uses the pointer rather than ZipPackageDialog(), which is not const and would make a dialog
  // with unfilled fields. Without a dialog, the package settings in P stay untouched.
  const TFZIPPackageConfig* Z = zipPackageDialog_;
  if (Z == nullptr) return;
  P.FilesPerPackage = FilesPerPackageFromText(Z->edFilesPerPackage->text());
  P.MaxSizeForPackage = MaxSizeForPackageFromText(Z->edMaxSizeForPackage->text());
  // With the remote unzip service all three naming options are stored as off, whatever the
  // dialog's boxes show.
  if (UseRemoteUnzipService) {
    P.UseProfileNameForPackage = P.DontTimestampZIPs = P.ReplaceZIPPackages = false;
  } else {
    // Reads UseZIPPackages from P, not from a control, so the caller must have stored that setting
    // in P before this call.
    P.UseProfileNameForPackage = P.UseZIPPackages && Z->cbUseProfileName->isChecked();
    P.DontTimestampZIPs = !Z->cbTimestampZIPs->isChecked();
    // Replacing counts only without time stamps. With both boxes ticked, DontTimestampZIPs and
    // ReplaceZIPPackages are both stored as false.
    P.ReplaceZIPPackages = !Z->cbTimestampZIPs->isChecked() && Z->cbReplaceZIPPackages->isChecked();
  }
}

// The dialog is a Qt child of the editor and is deleted with it; callers must not delete it. The
// same holds for ZipPackageDialog.
TFExecuteBeforeAfter& TFJob::ExecuteDialog() {
  if (executeDialog_ == nullptr) executeDialog_ = new TFExecuteBeforeAfter(this);
  return *executeDialog_;
}

TFZIPPackageConfig& TFJob::ZipPackageDialog() {
  if (zipPackageDialog_ == nullptr) zipPackageDialog_ = new TFZIPPackageConfig(this);
  return *zipPackageDialog_;
}

// ---- versioning --------------------------------------------------------------------

// Synthetic backups combine partial updating and per-file zipping: the box
// follows the two. It is set quietly, so that unticking one of the two
// does not also untick the other through the synthetic-backup cascade.
void TFJob::SyntheticFollowsParts() {
  if (EditorUpdating) return;
  TUpdating Quiet(EditorUpdating);
  // If both parts are on and the user unticks cbCompressIndividually, this gives true && false and
  // unticks cbSyntheticBackups. Its toggled handler still runs, but with the flag set it only
  // updates enabled states, so cbPartialFileUpdating stays ticked.
  Box("cbSyntheticBackups")->setChecked(On(Box("cbPartialFileUpdating")) && On(Box("cbCompressIndividually")));
}

void TFJob::cbMultipleVersionsClick() {
  QLineEdit* Max = Edit("edMaxVersions");
  const bool Multiple = On(Box("cbMultipleVersions"));
  // Runs on ticking and on unticking alike. While code fills the controls, a "0" is left as it is.
  if (!EditorUpdating && Max->text().trimmed() == QStringLiteral("0")) Max->setText(QStringLiteral("2"));
  Enable(Max, Multiple);
  Enable(Box("cbVersioningOnlyRight"), Multiple);
  // The versions folder is offered only for multiple versions without time stamps in the names.
  // This must come before the next call, which reads the enabled state of cbUseVersionsFolder.
  Enable(Box("cbUseVersionsFolder"), Multiple && !On(Box("cbStoreTimeStampsInNameR")));
  cbUseVersionsFolderClick();
  SyntheticFollowsParts();
}

void TFJob::cbStoreTimeStampsInNameRClick() {
  Enable(Box("cbUTC"), On(Box("cbStoreTimeStampsInNameR")));
  // Time stamps decide whether the versions folder is available, so the whole versioning chain is
  // worked out again from here.
  cbMultipleVersionsClick();
}

void TFJob::cbUseVersionsFolderClick() {
  QCheckBox* Use = Box("cbUseVersionsFolder");
  const bool Folder = Use->isEnabled() && Use->isChecked();
  edVersionsFolder->setEnabled(Folder);
  Enable(Box("cbOlderSubfolder"), Folder);
  Enable(Box("cbOlderTree"), Folder);
  // Only tests whether the field is blank, looking at the first 255 characters; the field itself
  // is not trimmed. Three spaces become "Older", while " Old " stays as typed. This also happens
  // while the field is disabled.
  QString Text = edVersionsFolder->text().left(255);
  qsizetype B = 0, E = Text.size();
  auto Lead = [](QChar C) { return C == u' ' || C == QChar(0) || C == u'\r' || C == u'\n' || C == u'\t'; };
  while (B < E && Lead(Text[B])) ++B;
  while (E > B && (Text[E - 1] == u' ' || Text[E - 1] == QChar(0))) --E;
  if (E == B) edVersionsFolder->setText(QStringLiteral("Older"));
}

void TFJob::edVersionsFolderExit() {
  QCheckBox* Tree = Box("cbOlderTree");
  // A slash means nested folders, which only the tree option keeps: without it, slashes are
  // removed when the text is read back. Typing "Old/Daily" therefore ticks cbOlderTree, which in
  // turn unticks cbOlderSubfolder.
  if (!Tree->isChecked() && edVersionsFolder->text().contains(u'/')) Tree->setChecked(true);
}

// ---- synthetic backups -------------------------------------------------------------

void TFJob::cbSyntheticBackupsClick() {
  QCheckBox* Synthetic = Box("cbSyntheticBackups");
  if (!EditorUpdating) {
    // Needed because the parts are ticked one after the other. Without the flag, ticking
    // cbPartialFileUpdating while cbCompressIndividually is still off would make
    // SyntheticFollowsParts untick cbSyntheticBackups in the middle of this cascade.
    TUpdating Quiet(EditorUpdating);
    if (Synthetic->isChecked()) {
      Box("cbPartialFileUpdating")->setChecked(true);
      Box("cbCompressIndividually")->setChecked(true);
      Box("cbStoreTimeStampsInNameR")->setChecked(true);
      // Called directly because setChecked sends no signal if the box was already ticked.
      cbStoreTimeStampsInNameRClick();
      // Unticked here explicitly: cbCompressIndividuallyClick leaves the packages box alone while
      // EditorUpdating is set.
      Box("cbUseZIPPackages")->setChecked(false);
      Box("cbMultipleVersions")->setChecked(true);
      Box("cbAutoResume")->setChecked(true);
    } else {
      // Switching synthetic backups off clears partial updating only; zipping each file stays as
      // it is.
      Box("cbPartialFileUpdating")->setChecked(false);
    }
  }
  QCheckBox* Checkpoints = Box("cbUseCheckpoints");
  Checkpoints->setEnabled(Synthetic->isChecked());
  // The options form a chain. With synthetic backups and checkpoints on but cbCompleteCopyIf off,
  // the interval and strategy are enabled and the threshold is not. Ticks of disabled boxes are
  // kept.
  const bool NewCP = Synthetic->isChecked() && Checkpoints->isChecked();
  for (const char* N : {"lbNewCP", "cbNewCPInterval", "lbCPStrategy", "cbCPStrategy", "cbCompleteCopyIf", "cbAllAgainstCheckpoint"})
    Enable(Control(N), NewCP);
  const bool Complete = NewCP && On(Box("cbCompleteCopyIf"));
  Enable(Control("lbCompleteCopyIf"), Complete);
  Enable(Control("edCompleteCopyThreshold"), Complete);
  QCheckBox* Remove = Box("cbRemoveOldIncrementals");
  // The enabled state of cbUseCheckpoints stands for "synthetic backups are on", so removing old
  // incrementals does not require checkpoints to be ticked.
  Remove->setEnabled(Checkpoints->isEnabled());
  Enable(Box("cbKeepOnlyXIfAllBlocksChange"), Checkpoints->isEnabled());
  const bool Days = Remove->isEnabled() && Remove->isChecked();
  for (const char* N : {"edRemoveIncrementalsOlderThanDays", "lbRemoveIncrementalsOlderThanDays", "cbRemoveCheckpoints"})
    Enable(Control(N), Days);
}

// ---- zipping -------------------------------------------------------------------------

void TFJob::cbUseZIPPackagesClick() {
  QCheckBox* Packages = Box("cbUseZIPPackages");
  // Changes that EditZipPackageSettings makes to the box come back through toggled with
  // EditorUpdating set and take the other branch, so no second dialog opens.
  if (!ShowingInProgress && Packages->isChecked() && !EditorUpdating) {
    EditZipPackageSettings(true);
  } else {
    Enable(Control("btZIPPackageSettings"), Packages->isChecked());
    Enable(Box("cbZipDirectlyToDest"), Packages->isChecked() || On(Box("cbCompressIndividually")));
  }
  QCheckBox* Unzip = Box("cbUnzipAll");
  // Evaluated after the dialog, since cancelling may have unticked the packages box. Unzipping
  // excludes both ways of zipping, so the box is cleared as well as disabled.
  Unzip->setEnabled(!Packages->isChecked() && !On(Box("cbCompressIndividually")));
  if (!Unzip->isEnabled()) Unzip->setChecked(false);
}

void TFJob::EditZipPackageSettings(bool UntickOnCancel) {
  QCheckBox* Packages = Box("cbUseZIPPackages");
  {
    // Covers both the filling and the taking back, so that setting the editor's boxes starts no
    // cascade into other settings.
    TUpdating Quiet(EditorUpdating);
    TFZIPPackageConfig& Z = ZipPackageDialog();
    {
      // The dialog's own rule (archive flags on when packages are switched
      // on) is for the user's clicks there, not for this filling.
      const QSignalBlocker Fill(Z.cbUseZIPPackages);
      Z.cbUseZIPPackages->setChecked(Packages->isChecked());
    }
    Z.cbNeedArchiveFlags->setChecked(On(Box("cbNeedArchiveFlags")));
    Z.cbClearArchiveFlags->setChecked(On(Box("cbClearArchiveFlags")));
    Z.cbUseRemoteService->setChecked(UseRemoteUnzipService);
    if (Z.exec() == QDialog::Accepted) {
      Packages->setChecked(Z.cbUseZIPPackages->isChecked());
      Box("cbNeedArchiveFlags")->setChecked(Z.cbNeedArchiveFlags->isChecked());
      Box("cbClearArchiveFlags")->setChecked(Z.cbClearArchiveFlags->isChecked());
      UseRemoteUnzipService = Z.cbUseRemoteService->isChecked();
      // Packages win over zipping each file here; cbCompressIndividuallyClick settles the same
      // conflict the other way round when that box is ticked.
      if (Packages->isChecked() && On(Box("cbCompressIndividually"))) Box("cbCompressIndividually")->setChecked(false);
    } else if (UntickOnCancel) {
      Packages->setChecked(false);
    }
  }
  // Repeated here because the handlers do not run if the dialog left the boxes unchanged.
  Enable(Box("cbZipDirectlyToDest"), Packages->isChecked() || On(Box("cbCompressIndividually")));
  Enable(Control("btZIPPackageSettings"), Packages->isChecked());
}

void TFJob::cbCompressIndividuallyClick() {
  QCheckBox* Each = Box("cbCompressIndividually");
  // The two ways of zipping exclude each other and the latest choice wins. While code fills the
  // controls, both ticks are left as set.
  if (Each->isChecked() && On(Box("cbUseZIPPackages")) && !EditorUpdating) Box("cbUseZIPPackages")->setChecked(false);
  cbEncryptionClick();
  Enable(Box("cbZipDirectlyToDest"), On(Box("cbUseZIPPackages")) || Each->isChecked());
  QCheckBox* Unzip = Box("cbUnzipAll");
  Unzip->setEnabled(!On(Box("cbUseZIPPackages")) && !Each->isChecked());
  if (!Unzip->isEnabled()) Unzip->setChecked(false);
  SyntheticFollowsParts();
}

void TFJob::cbLimitZipSizeClick() {
  // A ticked but disabled box means no limit. Enabling or disabling the box sends no toggled
  // signal, so code that does so must call this handler or ArchiveDependencies.
  const bool Limit = cbLimitZipSize->isChecked() && cbLimitZipSize->isEnabled();
  Enable(Control("lbZipSize"), Limit);
  edMaxZipSize->setEnabled(Limit);
}

// ---- encryption ----------------------------------------------------------------------

void TFJob::cbEncryptionClick() {
  cbEncryptionMethod->setEnabled(cbEncryption->isChecked());
  // The phrase serves encrypting and decrypting, the method only encrypting. With just
  // cbDecryptR2L ticked, both phrase fields are enabled and the method list is not.
  const bool Phrase = cbEncryption->isChecked() || On(Box("cbDecryptR2L"));
  edEncryptionPassword->setEnabled(Phrase);
  edConfirm->setEnabled(Phrase);
  Enable(Control("lbEncryptionPassword"), Phrase);
  Enable(Control("lbConfirm"), Phrase);
}

void TFJob::cbEncryptionMethodChange() {
  if (EditorUpdating || !cbEncryption->isChecked()) return;
  const int Method = cbEncryptionMethod->currentIndex();
  // Items 0 to 2 are used together with zipping, so zipping each file is switched on if neither
  // way is chosen. The tick is not quiet: it also clears cbUnzipAll and, with partial updating on,
  // ticks cbSyntheticBackups. Item -1 (none) and items from 3 on change nothing.
  if (Method >= 0 && Method <= 2) {
    if (!On(Box("cbCompressIndividually")) && !On(Box("cbUseZIPPackages"))) Box("cbCompressIndividually")->setChecked(true);
  }
}

// ---- partial file updating -------------------------------------------------------------

void TFJob::cbPartialFileUpdatingClick() {
  const bool Partial = On(Box("cbPartialFileUpdating"));
  QCheckBox* Service = Box("cbUseRemoteMD5Service");
  Service->setEnabled(Partial);
  Enable(Box("cbPartialFastMode"), Partial && cbRightToLeft->isChecked());
  // Must follow the setEnabled above. If partial updating is off, a tick left on the service box
  // does not count and its two sub-options are disabled.
  const bool ServiceOn = Service->isEnabled() && Service->isChecked();
  Enable(Box("cbDontFallBackFromPartial"), ServiceOn);
  Enable(Box("cbPartialRemoteOneByOne"), ServiceOn);
  SyntheticFollowsParts();
}

// ---- commands before and after ---------------------------------------------------------

void TFJob::cbExecuteClick() {
  QCheckBox* Execute = Box("cbExecute");
  {
    TUpdating Quiet(EditorUpdating);
    // The click has already flipped the box, so it is ticked again while the dialog is open. A
    // click on a ticked box thus edits the commands instead of dropping them.
    Execute->setChecked(true);
    TFExecuteBeforeAfter& D = ExecuteDialog();
    D.edBeforeScript->setText(Q(ExecuteBefore));
    D.edAfterScript->setText(Q(ExecuteAfter));
    if (D.exec() == QDialog::Accepted) {
      ExecuteBefore = W(D.edBeforeScript->text());
      ExecuteAfter = W(D.edAfterScript->text());
    }
  }
  // The commands decide the final tick. After a cancel they are unchanged, so the box returns to
  // its earlier state; to switch it off, the user empties both commands and confirms.
  Execute->setChecked(!ExecuteBefore.empty() || !ExecuteAfter.empty());
}

// ---- all enabled states ----------------------------------------------------------------

void TFJob::ArchiveDependencies() {
  // The handlers are called directly because boxes whose state did not change have sent no signal.
  // The flag holds back the cascades, yet cbUnzipAll can still be unticked and a blank versions
  // folder still becomes "Older".
  TUpdating Quiet(EditorUpdating);
  Enable(Box("cbDifferentRemoteServiceFolder"), On(Box("cbLeftRemoteListing")) || On(Box("cbRightRemoteListing")));
  cbPartialFileUpdatingClick();
  cbStoreTimeStampsInNameRClick();
  cbSyntheticBackupsClick();
  cbUseZIPPackagesClick();
  // Also brings the encryption controls in line, through its call of cbEncryptionClick.
  cbCompressIndividuallyClick();
  cbLimitZipSizeClick();
}
