// TFJob: the check boxes of the Special Features and Job pages that open a
// dialog (security, resource forks, destination caching, the communication
// folders of the remote service, run as user, network volumes, e-mail
// override, external copying tool) and the right-hand volume name. Each
// opens its dialog for the user's click only, with EditorUpdating set, and
// afterwards shows whether the dialog's settings are in effect.
#include <QCheckBox>

#include "filesystem/SyncFileStuff_pathvars.h"
#include "foundation/Basics.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/UserIO.h"
#include "gui/QtMainThread.h"
#include "gui/main/SyncJob.h"
#include "gui/profile/Get4Inputs.h"
#include "gui/settings/ProfileOptionDialogs.h"
#include "gui/settings/SyncSafetyConfirmations.h"
#include "gui/settings/TarvExternalCopying.h"

namespace {

WideString W(const QString& Text) { return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size()); }

}  // namespace

// ---- the dialogs, made on first use ----------------------------------------------------

TFSecurityAndShares& TFJob::SecurityDialog() {
  if (securityDialog_ == nullptr) securityDialog_ = new TFSecurityAndShares(this);
  return *securityDialog_;
}
TFAlternateDataStreams& TFJob::ResourceForksDialog() {
  if (resourceForksDialog_ == nullptr) resourceForksDialog_ = new TFAlternateDataStreams(this);
  return *resourceForksDialog_;
}
TFCacheDestination& TFJob::CacheDestinationDialog() {
  if (cacheDialog_ == nullptr) cacheDialog_ = new TFCacheDestination(this);
  return *cacheDialog_;
}
TFOverrideEmailSettings& TFJob::EmailOverrideDialog() {
  if (emailDialog_ == nullptr) emailDialog_ = new TFOverrideEmailSettings(this);
  return *emailDialog_;
}
TFTarvNetworkConnections& TFJob::NetworkConnectionsDialog() {
  if (networkDialog_ == nullptr) {
    networkDialog_ = new TFTarvNetworkConnections(this);
    networkDialog_->SidePath = [this](int32_t Side) { return W((Side == 1 ? edLeftPath : edRightPath)->text()); };
  }
  return *networkDialog_;
}

// ---- wiring and transfer -----------------------------------------------------------------

void TFJob::ConnectOptionHandlers() {
  auto OnClick = [this](const char* Name, void (TFJob::*Handler)(), const char* Where) {
    connect(Box(Name), &QCheckBox::clicked, this, [this, Handler, Where](bool) {
      if (EditorUpdating) return;
      RunGuarded([this, Handler] { (this->*Handler)(); }, Where);
    });
  };
  OnClick("cbSecurityAndShares", &TFJob::cbSecurityAndSharesClick, "cbSecurityAndSharesClick");
  OnClick("cbAlternateDataStreams", &TFJob::cbAlternateDataStreamsClick, "cbAlternateDataStreamsClick");
  OnClick("cbCacheDestination", &TFJob::cbCacheDestinationClick, "cbCacheDestinationClick");
  OnClick("cbDifferentRemoteServiceFolder", &TFJob::cbDifferentRemoteServiceFolderClick,
          "cbDifferentRemoteServiceFolderClick");
  OnClick("cbRunAsUser", &TFJob::btRunAsUserClick, "btRunAsUserClick");
  OnClick("cbNetworkConnections", &TFJob::btNetworkConnectionsClick, "btNetworkConnectionsClick");
  OnClick("cbOverrideEmail", &TFJob::cbOverrideEmailClick, "cbOverrideEmailClick");
  OnClick("cbExternalCopying", &TFJob::cbExternalCopyingClick, "cbExternalCopyingClick");
  connect(Box("cbVolumeLabel"), &QCheckBox::toggled, this, [this](bool) {
    if (EditorUpdating) return;
    RunGuarded([this] { cbVolumeLabelChange(); }, "cbVolumeLabelChange");
  });
}

void TFJob::ShowOptionDialogs(const tProfile& P) {
  TUpdating Quiet(EditorUpdating);
  TFSecurityAndShares& S = SecurityDialog();
  S.SetSecurityFlag(P.SecurityFlag);
  TFAlternateDataStreams& R = ResourceForksDialog();
  R.cbSplitResourceForks->setChecked(P.SplitResourceForks);
  CacheDestinationDialog().Show(P.CacheDestination, P.DoubleCheckCacheHoles, P.RefreshCacheEvery,
                                P.CacheNotRefreshedCounter);
  TFOverrideEmailSettings& E = EmailOverrideDialog();
  E.cbNoEmail->setChecked(P.NoEmail);
  E.cbNoLogFiles->setChecked(P.NoLogFileAttach);
  E.cbOnlyWhenError->setChecked(P.EmailOnlyWhenError);
  E.cbEmailAlways->setChecked(P.EmailAlways);
  E.cbEmailIfNothing->setChecked(P.EmailIfNothing);
  E.cbNoDriveMissingEmail->setChecked(P.NoDriveMissingEmail);
  E.cbAddRecipients->setChecked(P.AddRecipients);
  E.SetIncludeCopiedFiles(P.EmailFilesOverride);
  E.SetRecipients(P.OverrideRecipients);
  Box("cbOverrideEmail")->setChecked(E.AnyOverride());
  TFTarvNetworkConnections& N = NetworkConnectionsDialog();
  N.SetConnections(P.Connection1, P.Connection2);
  TNetworkConnection L, Rt;
  N.GetConnections(L, Rt);
  Box("cbNetworkConnections")->setChecked(L.Active || Rt.Active);
  DifferentRemoteServiceFolderL = P.DifferentRemoteServiceFolderL;
  DifferentRemoteServiceFolderR = P.DifferentRemoteServiceFolderR;
  LocalRemoteServiceFolderL = P.LocalRemoteServiceFolderL;
  LocalRemoteServiceFolderR = P.LocalRemoteServiceFolderR;
  RunAsUser = P.RunAsUser;
  RunAsDomain = P.RunAsDomain;
  RunAsPassword = P.RunAsPassword;
  RightVolumeName = P.RightVolumeMustBe;
  QCheckBox* Volume = Box("cbVolumeLabel");
  Volume->setChecked(!RightVolumeName.empty());
  Volume->setText(RightVolumeName.empty() ? QStringLiteral("Verify right-hand side volume name")
                                          : QStringLiteral("Right-hand volume must be: ") +
                                                QString::fromStdU16String(RightVolumeName));
  ExternalToolName = P.ExternalCopyingTool;
  ExternalToolUserValues = {P.ExternalToolVar1, P.ExternalToolVar2, P.ExternalToolVar3,
                            P.ExternalToolVar4, P.ExternalToolVar5, P.ExternalToolVar6};
  ExternalToolMaxInvocations = P.ExternalToolMaxParallel;
}

void TFJob::ReadOptionDialogs(tProfile& P) const {
  P.SplitResourceForks = Box("cbAlternateDataStreams")->isChecked();
  if (cacheDialog_ != nullptr) {
    P.DoubleCheckCacheHoles = cacheDialog_->cbDoubleCheckCacheHoles->isChecked();
    P.RefreshCacheEvery = cacheDialog_->RefreshEvery();
    P.CacheNotRefreshedCounter = cacheDialog_->Countdown(P.CacheNotRefreshedCounter);
  }
  if (emailDialog_ != nullptr) {
    const TFOverrideEmailSettings& E = *emailDialog_;
    P.NoEmail = E.cbNoEmail->isChecked();
    P.NoLogFileAttach = E.cbNoLogFiles->isChecked();
    P.EmailOnlyWhenError = E.cbOnlyWhenError->isChecked();
    P.EmailAlways = E.cbEmailAlways->isChecked();
    P.EmailIfNothing = E.cbEmailIfNothing->isChecked();
    P.NoDriveMissingEmail = E.cbNoDriveMissingEmail->isChecked();
    P.AddRecipients = E.cbAddRecipients->isChecked();
    P.EmailFilesOverride = E.IncludeCopiedFiles();
    P.OverrideRecipients = E.Recipients();
  }
  if (networkDialog_ != nullptr) networkDialog_->GetConnections(P.Connection1, P.Connection2);
  P.UseDifferentRemoteServicePaths = Box("cbDifferentRemoteServiceFolder")->isChecked();
  P.DifferentRemoteServiceFolderL = DifferentRemoteServiceFolderL;
  P.DifferentRemoteServiceFolderR = DifferentRemoteServiceFolderR;
  P.LocalRemoteServiceFolderL = LocalRemoteServiceFolderL;
  P.LocalRemoteServiceFolderR = LocalRemoteServiceFolderR;
  P.RunAsUser = RunAsUser;
  P.RunAsDomain = RunAsDomain;
  P.RunAsPassword = RunAsPassword;
  P.RightVolumeMustBe = Box("cbVolumeLabel")->isChecked() ? RightVolumeName : WideString();
  P.ExternalCopyingTool = ExternalToolName;
  WideString* Vars[] = {&P.ExternalToolVar1, &P.ExternalToolVar2, &P.ExternalToolVar3,
                        &P.ExternalToolVar4, &P.ExternalToolVar5, &P.ExternalToolVar6};
  for (size_t I = 0; I < 6; ++I) *Vars[I] = ExternalToolUserValues[I];
  P.ExternalToolMaxParallel = ExternalToolMaxInvocations;
}

void TFJob::ResetOptionDialogs() {
  // A new profile's values, as the command line's ADD makes them.
  tProfile Fresh(nullptr, u"");
  {
    TFieldInfoUse Table(Fresh);
    Fresh.SetDefaults();
  }
  ShowOptionDialogs(Fresh);
}

// ---- Special Features ----------------------------------------------------------------

void TFJob::cbSecurityAndSharesClick() {
  QCheckBox* B = Box("cbSecurityAndShares");
  TUpdating Quiet(EditorUpdating);
  B->setChecked(true);
  TFSecurityAndShares& D = SecurityDialog();
  // The dialog shows what the page's own permission boxes hold, and gives
  // its choice back to them: one place keeps the setting.
  int32_t Flag = D.SecurityFlag() & ~(1 | 4 | 16 | 32);
  if (Ticked("cbCopyOwner")) Flag |= 1 | 4;
  if (Ticked("cbCopyPermissions")) Flag |= 16;
  if (Ticked("cbComparePermissions") && Ticked("cbCopyPermissions")) Flag |= 32;
  D.SetSecurityFlag(Flag);
  (void)D.exec();
  Box("cbCopyOwner")->setChecked(D.cbCopyOwner->isChecked() || D.cbCopyGroup->isChecked());
  Box("cbCopyPermissions")->setChecked(D.cbCopyPermissions->isChecked());
  Box("cbComparePermissions")->setChecked(D.cbComparePermissions->isChecked() && D.cbCopyPermissions->isChecked());
  B->setChecked(D.AnyChecked());
}

void TFJob::cbAlternateDataStreamsClick() {
  QCheckBox* B = Box("cbAlternateDataStreams");
  TUpdating Quiet(EditorUpdating);
  B->setChecked(true);
  TFAlternateDataStreams& D = ResourceForksDialog();
  (void)D.exec();
  B->setChecked(D.cbSplitResourceForks->isChecked());
}

void TFJob::cbCacheDestinationClick() {
  QCheckBox* B = Box("cbCacheDestination");
  TUpdating Quiet(EditorUpdating);
  B->setChecked(true);
  TFCacheDestination& D = CacheDestinationDialog();
  D.cbCacheDestination->setChecked(true);
  (void)D.exec();
  B->setChecked(D.cbCacheDestination->isChecked());
}

void TFJob::cbDifferentRemoteServiceFolderClick() {
  QCheckBox* B = Box("cbDifferentRemoteServiceFolder");
  TUpdating Quiet(EditorUpdating);
  B->setChecked(true);
  WideString L = DifferentRemoteServiceFolderL, LocalL = LocalRemoteServiceFolderL;
  WideString R = DifferentRemoteServiceFolderR, LocalR = LocalRemoteServiceFolderR;
  if (AskFourInputs(L, u"Paths for communication with remote service", u"Communication Path For Left-Hand Side",
                    u"Local Path On Server That Needs To Be Listed", u"Communication Path For Right-Hand Side",
                    u"Local Path On Server That Needs To Be Listed", 250, LocalL, R, LocalR,
                    DifferentRemoteServiceFolderL, LocalRemoteServiceFolderL, DifferentRemoteServiceFolderR,
                    LocalRemoteServiceFolderR)) {
    DifferentRemoteServiceFolderL = L;
    LocalRemoteServiceFolderL = LocalL;
    DifferentRemoteServiceFolderR = R;
    LocalRemoteServiceFolderR = LocalR;
  }
  B->setChecked(!DifferentRemoteServiceFolderL.empty() || !DifferentRemoteServiceFolderR.empty());
}

// ---- Job page --------------------------------------------------------------------------------

void TFJob::btRunAsUserClick() {
  QCheckBox* B = Box("cbRunAsUser");
  TUpdating Quiet(EditorUpdating);
  B->setChecked(true);
  struct TTick {
    QCheckBox* Box;
    const WideString& User;
    ~TTick() { Box->setChecked(!TrimWideStr(User).empty()); }
  } Tick{B, RunAsUser};
  (void)AskUserAccount(RunAsUser, RunAsDomain, RunAsPassword, WideString(), false, this);
}

void TFJob::btNetworkConnectionsClick() {
  QCheckBox* B = Box("cbNetworkConnections");
  TUpdating Quiet(EditorUpdating);
  B->setChecked(true);
  TFTarvNetworkConnections& D = NetworkConnectionsDialog();
  TNetworkConnection OldL, OldR;
  D.GetConnections(OldL, OldR);
  if (D.exec() != QDialog::Accepted) D.SetConnections(OldL, OldR);
  TNetworkConnection L, R;
  D.GetConnections(L, R);
  B->setChecked(L.Active || R.Active);
}

void TFJob::cbOverrideEmailClick() {
  QCheckBox* B = Box("cbOverrideEmail");
  TUpdating Quiet(EditorUpdating);
  B->setChecked(true);
  TFOverrideEmailSettings& D = EmailOverrideDialog();
  (void)D.exec();
  B->setChecked(D.AnyOverride());
}

void TFJob::cbVolumeLabelChange() {
  QCheckBox* B = Box("cbVolumeLabel");
  TUpdating Quiet(EditorUpdating);
  if (!B->isChecked()) {
    B->setText(QStringLiteral("Verify right-hand side volume name"));
    RightVolumeName.clear();
    return;
  }
  WideString Right = W(edRightPath->text()), Left = W(edLeftPath->text());
  std::string Name;
  try {
    ResolveVolumeName(Right, false, false);
    ResolveVolumeName(Left, false, false);
    Name = GetVolumeLabel(WideToUtf8(Right));
  } catch (const std::exception&) {
    Name.clear();
  }
  if (!Name.empty()) {
    RightVolumeName = Utf8ToWide(Name);
    B->setText(QStringLiteral("Right-hand volume must be: ") + QString::fromStdString(Name));
    return;
  }
  // The volume part of the right path: its "Name:" reference, else the path.
  std::string Drive = edRightPath->text().toStdString();
  if (const size_t Colon = Drive.find(':'); Colon != std::string::npos && Colon > 1 && Drive.rfind('/', Colon) == std::string::npos)
    Drive = Drive.substr(0, Colon + 1);
  UserMessage("Could not get the volume name for " + Drive + ", or the drive has no label.");
  B->setChecked(false);
  B->setText(QStringLiteral("Verify right-hand side volume name"));
  RightVolumeName.clear();
}

void TFJob::cbExternalCopyingClick() {
  QCheckBox* B = Box("cbExternalCopying");
  TUpdating Quiet(EditorUpdating);
  struct TTick {
    QCheckBox* Box;
    const WideString& Name;
    ~TTick() { Box->setChecked(!Name.empty()); }
  } Tick{B, ExternalToolName};
  // Refused before the dialog shows when the settings are no file.
  (void)StoredExternalTools();
  TExternalToolChoice Choice{ExternalToolName, ExternalToolUserValues, ExternalToolMaxInvocations};
  TFExternalCopying D(Choice, this);
  const bool Ok = D.exec() == QDialog::Accepted;
  // The tool chosen counts whichever button closed the dialog; the values
  // and the maximum only after OK.
  ExternalToolName = Choice.Name;
  if (Ok) {
    ExternalToolUserValues = Choice.Values;
    ExternalToolMaxInvocations = Choice.MaxInvocations;
  }
}

bool TFJob::Ticked(const char* Name) const {
  const QCheckBox* B = Box(Name);
  return B != nullptr && B->isChecked();
}
