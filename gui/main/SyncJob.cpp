// TFJob: the editor's controls in Qt layouts and the transfer of a profile's
// settings into them and back.
#include "gui/main/SyncJob.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "engine/profile/SyncProfileInfoClass.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"

namespace {

constexpr int64_t kOneTiB = 1099511627776;

// The plain check boxes: checked exactly when the setting is on.
struct TBoxSetting {
  const char* Control;
  const char* Key;
};
const TBoxSetting kPlainBoxes[] = {
    {"cbIgnore2Secs", "IgnoreSmallTimeDifferences"},
    {"cbIgnore1Hour", "IgnoreExactHourDifferences"},
    {"cbIgnoreTimestamp", "IgnoreTimestamp"},
    {"cbIgnoreSeconds", "IgnoreSeconds"},
    {"cbCheckDestWriteable", "CheckDestWriteable"},
    {"cbDatabase", "DatabaseSafe"},
    {"cbWait", "WaitForAccess"},
    {"cbTolerateDisconnections", "TolerateDisconnections"},
    {"cbRemove12Versioning", "Remove12Versioning"},
    {"cbCleanUpVersions", "CleanUpVersions"},
    {"cbUnattended", "AlwaysUnattended"},
    {"cbEmptyFolders", "CreateEmptyFolders"},
    {"cbRemoveEmptyFolders", "RemoveEmptyFolders"},
    {"cbUA_OverwriteReadOnly", "UnattendedOverwriteReadOnly"},
    {"cbUA_OverwriteLarger", "UnattendedOverwriteLarger"},
    {"cbUA_OverwriteNewer", "UnattendedOverwriteNewer"},
    {"cbUA_DeleteFiles", "UnattendedDeleteFiles"},
    {"cbRecycleOverwrittenFiles", "RecycleOverwrittenFiles"},
    {"cbRecycleDeletedFiles", "RecycleDeletedFiles"},
    {"cbDeleteOlderVersionsPermanently", "DeleteOlderVersionsPermanently"},
    {"cbHiddenFiles", "HiddenFiles"},
    {"cbHiddenFolders", "HiddenFolders"},
    {"cbUseVersionsFolder", "UseVersioningFolder"},
    {"cbOlderSubfolder", "UseVersioningSubfolder"},
    {"cbVersioningOnlyRight", "VersioningOnlyRight"},
    {"cbOlderTree", "UseVersioningTree"},
    {"cbRetryFileList", "RetryFileList"},
    {"cbRetryProfile", "RetryProfile"},
    {"cbAvoidLockedFilesRerun", "AvoidLockedFilesRerun"},
    {"cbVerifyAfterCopy", "VerifyAfterCopy"},
    {"cbRetryOnFailedVerification", "RetryOnFailedVerification"},
    {"cbRemoteMD5VerificationLeft", "UseRemoteMD5Left"},
    {"cbRemoteMD5VerificationRight", "UseRemoteMD5Right"},
    {"cbSpeedLimit", "ObeySpeedLimit"},
    {"cbFilterSizes", "FilterSizes"},
    {"cbUseZIPPackages", "UseZIPPackages"},
    {"cbUseProfileName", "UseProfileNameForPackage"},
    {"cbReplaceZIPPackages", "ReplaceZIPPackages"},
    {"cbStoreTimeStampsInNameR", "FilenameEncoding"},
    {"cbCompressIndividually", "ZipFilesIndividually"},
    {"cbUnzipAll", "UnzipAll"},
    {"cbZipDirectlyToDest", "ZipDirectlyToDest"},
    {"cbDecryptR2L", "DecryptRightToLeft"},
    {"cbNeedArchiveFlags", "NeedArchiveFlags"},
    {"cbClearArchiveFlags", "ResetArchiveFlags"},
    {"cbCreateNewFolderEachDay", "CreateNewFolderEachDay"},
    {"cbFlatRightSide", "FlatRightSide"},
    {"cbFlatRightCopyLatest", "FlatRightCopyLatest"},
    {"cbLeftRemoteListing", "LeftRemoteListing"},
    {"cbRightRemoteListing", "RightRemoteListing"},
    {"cbAdjustCase", "AdjustCase"},
    {"cbAttributeComparison", "AttributeComparison"},
    {"cbExtendedAttributes", "ExtendedAttributes"},
    {"cbEnforceHardLinks", "EnforceHardLinks"},
    {"cbAdjustFolderTimes", "AdjustFolderTimes"},
    {"cbDontReplaceFiles", "DontReplaceFiles"},
    {"cbDontAddFiles", "DontAddFiles"},
    {"cbDontDeleteFiles", "DontDeleteFiles"},
    {"cbAlwaysCopy", "AlwaysCopy"},
    {"cbRedownloadServerModifiedUploads", "RedownloadServerModifiedUploads"},
    {"cbDontScanDest", "DontScanDest"},
    {"cbVerifyResults", "VerifyStatistics"},
    {"cbCopyBackupFiles", "CopyBackupFiles"},
    {"cbTimeFilterFolders", "TimeFilterFolders"},
    {"cbFollowJunctionPoints", "FollowJunctionPoints"},
    {"cbIncludeTimeInCreatedFolderNames", "IncludeTimeInCreatedFolderNames"},
    {"cbDontMirrorTimestamps", "DontMirrorTimestamps"},
    {"cbAlwaysAppend", "AlwaysAppend"},
    {"cbAutoResume", "AutoResume"},
    {"cbLargerMeansNewer", "LargerMeansNewer"},
    {"cbDoNotDemangleLeft", "DoNotDecodeLeftNames"},
    {"cbDoNotDemangleRight", "DoNotDecodeRightNames"},
    {"cbRemoveParenthesizedVersions", "RemoveParenthesizedVersions"},
    {"cbUTC", "V4EncodedUTC"},
    {"cbWindowsAPI", "WindowsAPICopying"},
    {"cbPartialFileUpdating", "PartialFileUpdating"},
    {"cbUseRemoteMD5Service", "UseRemoteMD5Service"},
    {"cbDontFallBackFromPartial", "DontFallBackFromPartial"},
    {"cbPartialRemoteOneByOne", "PartialRemoteOneByOne"},
    {"cbPartialFastMode", "PartialFastMode"},
    {"cbCheckFreeSpace", "CheckFreeSpace"},
    {"cbWarnDeletingFolder", "WarnDeletingFolder"},
    {"cbUnattendedSpecialWarnings", "UnattendedSpecialWarnings"},
    {"cbCheckExistenceDuringCopying", "CheckExistenceDuringCopying"},
    {"cbCompareAgainDuringCopying", "CompareAgainDuringCopying"},
    {"cbCacheDestination", "CacheDestination"},
    {"cbCacheSource", "CacheSource"},
    {"cbDBReadOnly", "DBReadOnly"},
    {"cbUseCheckboxesInPreview", "CheckboxesInPreview"},
    {"cbCompleteCopyIf", "CompleteCopyIf"},
    {"cbRemoveOldIncrementals", "RemoveOldIncrementals"},
    {"cbAllAgainstCheckpoint", "BuildAllIncrementalsAgainstCheckpoints"},
    {"cbKeepOnlyXIfAllBlocksChange", "KeepOnlyXIfAllBlocksChange"},
    {"cbLeftToRight", "LeftToRight"},
    {"cbRightToLeft", "RightToLeft"},
    {"cbDetectMoved", "DetectMovedFiles"},
    {"cbRenamedFiles", "DetectRenamedFiles"},
    {"cbTargetDate", "UseTargetDate"},
    {"cbWarnReadOnly", "WarnReadOnly"},
    {"cbWarnNewer", "WarnNewer"},
    {"cbWarnLarger", "WarnLarger"},
    {"cbWarnDeletions", "WarnDeletions"},
    {"cbWarnMoving", "WarnMoving"},
};

QString Q(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }
WideString W(const QString& Text) { return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size()); }

int32_t IntOr(const WideString& Text, int32_t Default) {
  const std::string S = WideToUtf8(TrimWhiteW(Text));
  if (S.empty()) return Default;
  size_t Used = 0;
  try {
    const long long V = std::stoll(S, &Used, 10);
    if (Used != S.size() || V < INT32_MIN || V > INT32_MAX) return Default;
    return static_cast<int32_t>(V);
  } catch (...) {
    return Default;
  }
}

WideString Num(int64_t V) { return Utf8ToWide(std::to_string(V)); }

template <class T>
T* Named(QWidget* Parent, const char* Name) {
  T* Widget = new T(Parent);
  Widget->setObjectName(QString::fromLatin1(Name));
  return Widget;
}

// Reads or writes one boolean setting by key through the settings table.
bool GetBool(tProfile& P, const char* Key, bool& Value) {
  const int32_t I = P.FieldInfosByKey ? P.FieldInfosByKey->IndexOf(Key) : -1;
  if (I < 0) return false;
  const TFieldValue V = P.FieldInfo(I).FieldRef.Get();
  if (!std::holds_alternative<bool>(V)) return false;
  Value = std::get<bool>(V);
  return true;
}
void SetBool(tProfile& P, const char* Key, bool Value) {
  const int32_t I = P.FieldInfosByKey ? P.FieldInfosByKey->IndexOf(Key) : -1;
  if (I < 0) return;
  const tFieldInfoObject& F = P.FieldInfo(I);
  if (std::holds_alternative<bool>(F.FieldRef.Get())) F.FieldRef.Set(Value);
}

}  // namespace

int32_t MonitoringSecondsFromEditor(const WideString& Mins, const WideString& Secs) {
  const int64_t Total = int64_t{IntOr(Secs, 20)} + 60 * int64_t{IntOr(Mins, 0)};
  return Total < 20 || Total > 43200 ? 20 : static_cast<int32_t>(Total);
}

int32_t WarnPercentFromEditor(const WideString& Text, bool Checked, int32_t Default) {
  const int32_t V = IntOr(Text, Default);
  if (Checked) return V;
  return V == 0 ? -Default : -std::abs(V);
}

double SpeedLimitFromEditor(const WideString& Text) {
  WideString T = Text.substr(0, 255);
  try {
    return StrToFloatAnyDecimalW(TrimWhiteW(T));
  } catch (...) {
    return 1.0;
  }
}

WideString VersionsFolderFromEditor(const WideString& Text, bool Tree) {
  WideString F = Text;
  if (!Tree) {
    F = RemoveInvalidFileNameCharsW(F);
    WideString Out;
    for (char16_t C : F)
      if (C != u'/') Out += C;
    F = Out;
  }
  return F.empty() ? WideString(u"Older") : F;
}

int64_t MaxPackageSizeFromEditor(const WideString& Text, bool Limited) {
  if (!Limited) return kOneTiB;
  const int64_t V = SizeTextToBytes(WideToUtf8(Text), 5242880);
  return V < 4096 ? 5242880 : V;
}

// The compact size text when it reads back as the same size, else the
// byte count itself.
WideString SizeTextForEditor(int64_t Size) {
  const std::string Compact = SizeToCompactText(Size, -1);
  return Utf8ToWide(SizeTextToBytes(Compact, -1) == Size ? Compact : std::to_string(Size));
}

WideString MaxPackageSizeText(int64_t Size) {
  return Size >= kOneTiB ? WideString(u"1T") : SizeTextForEditor(Size);
}

TFJob::TFJob(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FJob"));
  setWindowTitle(QStringLiteral("Profile"));
  auto* Outer = new QVBoxLayout(this);
  auto* Scroll = new QScrollArea(this);
  Scroll->setWidgetResizable(true);
  auto* Page = new QWidget(Scroll);
  auto* Form = new QFormLayout(Page);
  auto Edit = [&](const char* Name, const char* Caption) {
    auto* E = Named<QLineEdit>(Page, Name);
    Form->addRow(QString::fromLatin1(Caption), E);
    return E;
  };
  edProfileName = Edit("edProfileName", "Profile Name:");
  edLeftPath = Edit("edLeftPath", "Left Path:");
  edRightPath = Edit("edRightPath", "Right Path:");
  edMins3 = Edit("edMins3", "Monitoring Interval (Minutes):");
  edSecs3 = Edit("edSecs3", "Monitoring Interval (Seconds):");
  edWarnDeleting = Edit("edWarnDeleting", "Warn When Deleting More Than (%):");
  edSpeedLimit = Edit("edSpeedLimit", "Speed Limit (MB/sec):");
  edVersionsFolder = Edit("edVersionsFolder", "Versions Folder:");
  edFilesPerPackage = Edit("edFilesPerPackage", "Files Per Package:");
  edMaxSizeForPackage = Edit("edMaxSizeForPackage", "Maximum File Size For Packages:");
  edMaxZipSize = Edit("edMaxZipSize", "Maximum Package Size:");
  edEncryptionPassword = Edit("edEncryptionPassword", "Encryption Password:");
  edConfirm = Edit("edConfirm", "Confirm Password:");
  edEncryptionPassword->setEchoMode(QLineEdit::Password);
  edConfirm->setEchoMode(QLineEdit::Password);
  auto AddBox = [&](const char* Name, const char* Caption) {
    auto* B = Named<QCheckBox>(Page, Name);
    B->setText(QString::fromLatin1(Caption));
    Form->addRow(B);
    boxes_[Name] = B;
    return B;
  };
  cbWarnDeleting = AddBox("cbWarnDeleting", "Special Safety Check For Deletions");
  cbLimitZipSize = AddBox("cbLimitZipSize", "Limit Package Size");
  cbEncryption = AddBox("cbEncryption", "Encryption");
  for (const TBoxSetting& B : kPlainBoxes)
    if (!boxes_.count(B.Control)) AddBox(B.Control, B.Key);
  cbLeftToRight = boxes_["cbLeftToRight"];
  cbRightToLeft = boxes_["cbRightToLeft"];
  Scroll->setWidget(Page);
  Outer->addWidget(Scroll);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  btOK = Named<QPushButton>(this, "btOK");
  btOK->setText(QStringLiteral("OK"));
  btCancel = Named<QPushButton>(this, "btCancel");
  btCancel->setText(QStringLiteral("Cancel"));
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  Outer->addLayout(Buttons);
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(560, 640);
}

QCheckBox* TFJob::Box(const std::string& Name) const {
  const auto It = boxes_.find(Name);
  return It != boxes_.end() ? It->second : nullptr;
}

void TFJob::Show(tProfile& P) {
  TFieldInfoUse Table(P);
  edProfileName->setText(Q(P.Name));
  edLeftPath->setText(Q(P.LeftPath));
  edRightPath->setText(Q(P.RightPath));
  for (const TBoxSetting& B : kPlainBoxes) {
    bool On = false;
    if (QCheckBox* Control = Box(B.Control); Control != nullptr && GetBool(P, B.Key, On)) Control->setChecked(On);
  }
  edMins3->setText(Q(Num(P.MonitoringIntervalSeconds / 60)));
  edSecs3->setText(Q(Num(P.MonitoringIntervalSeconds % 60)));
  edWarnDeleting->setText(Q(Num(std::abs(P.WarnDeletingPerc))));
  cbWarnDeleting->setChecked(P.WarnDeletingPerc >= 0);
  edSpeedLimit->setText(QString::fromStdString(FloatToStrLocal(P.SpeedLimit, 0, 3)));
  edVersionsFolder->setText(Q(P.VersioningFolder));
  edFilesPerPackage->setText(Q(Num(P.FilesPerPackage)));
  edMaxSizeForPackage->setText(Q(SizeTextForEditor(P.MaxSizeForPackage)));
  edMaxZipSize->setText(Q(MaxPackageSizeText(P.MaxPackageSize)));
  cbLimitZipSize->setChecked(P.MaxPackageSize < kOneTiB);
  cbEncryption->setChecked(P.EncryptionLevel > 0);
  // An empty password stays empty: it means "use the global phrase", and
  // the phrase itself is never put into a profile's editor.
  edEncryptionPassword->setText(Q(TrimWhiteW(P.EncryptionPassword)));
  edConfirm->setText(edEncryptionPassword->text());
  Loaded = true;
}

void TFJob::ReadInto(tProfile& P) const {
  TFieldInfoUse Table(P);
  P.Name = W(edProfileName->text());
  P.LeftPath = W(edLeftPath->text());
  P.RightPath = W(edRightPath->text());
  for (const TBoxSetting& B : kPlainBoxes)
    if (QCheckBox* Control = Box(B.Control)) SetBool(P, B.Key, Control->isChecked());
  P.MonitoringIntervalSeconds = MonitoringSecondsFromEditor(W(edMins3->text()), W(edSecs3->text()));
  P.WarnDeletingPerc = WarnPercentFromEditor(W(edWarnDeleting->text()), cbWarnDeleting->isChecked(), 10);
  P.SpeedLimit = SpeedLimitFromEditor(W(edSpeedLimit->text()));
  P.VersioningFolder = VersionsFolderFromEditor(W(edVersionsFolder->text()), P.UseVersioningTree);
  P.FilesPerPackage = IntOr(W(edFilesPerPackage->text()), 250);
  const int64_t PackageFile = SizeTextToBytes(edMaxSizeForPackage->text().toStdString(), 5242880);
  P.MaxSizeForPackage = PackageFile < 100 ? 5242880 : PackageFile;
  P.MaxPackageSize = MaxPackageSizeFromEditor(W(edMaxZipSize->text()), cbLimitZipSize->isChecked());
  if (!cbEncryption->isChecked()) P.EncryptionLevel = 0;
  else if (P.EncryptionLevel <= 0) P.EncryptionLevel = 1;
  P.EncryptionPassword = TrimWhiteW(W(edEncryptionPassword->text()));
}
