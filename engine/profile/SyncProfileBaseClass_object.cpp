// tSyncProfileBase: construction, run data, flag predicates, the age-filter
// dates, the SSH defaults and the computer identity.
#include <cmath>

#include "filesystem/FileListDatabase.h"
#include "engine/profile/SyncProfileBaseClass.h"
#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"

namespace {

// SecurityFlag bits.
constexpr int32_t secOwner = 1 << 0;
// The "Existing" bits count only together with the copy bits: CopiesSecurity ignores them, so a
// flag holding nothing but these reads as no security copying at all.
constexpr int32_t secOwnerExisting = 1 << 1;
constexpr int32_t secGroup = 1 << 2;
constexpr int32_t secGroupExisting = 1 << 3;
constexpr int32_t secPermissions = 1 << 4;
constexpr int32_t secPermissionsExisting = 1 << 5;

}  // namespace

tSyncProfileBase::tSyncProfileBase() {
  // The values that are not zero and live inside records.
  LeftFTPSettings.Passive = true;
  RightFTPSettings.Passive = true;
  TimeWindow.Weekdays = AllWeekdays;
}

tSyncProfileBase::tSyncProfileBase(const WideString& ProfileName) : tSyncProfileBase() {
  Name = ProfileName;
}

// The qualified call makes plain that a destructor runs this class's own ClearRunData, not an
// override of a derived class.
tSyncProfileBase::~tSyncProfileBase() { tSyncProfileBase::ClearRunData(false); }

void tSyncProfileBase::ClearRunData(bool /*Flag*/) {
  Selection.reset();
  RunAsUser.clear();
  RunAsPassword.clear();
  RunAsDomain.clear();
}

// Without Force, only missing parts are filled in: a blank computer name, or serial 0, which is
// also what SetOptionString stores for an unreadable or out-of-range serial.
void tSyncProfileBase::DetermineSystemID(bool Force) {
  if (Force || TrimStr(ComputerName).empty()) ComputerName = ProgramComputerName();
  if (Force || SystemVolumeSerial == 0) SystemVolumeSerial = ThreadVolumeSerial;
}

// ---- Flag predicates ----

bool tSyncProfileBase::CopiesSecurity() const {
  return (SecurityFlag & (secOwner | secGroup | secPermissions)) != 0;
}

bool tSyncProfileBase::CopiesOwner() const { return (SecurityFlag & secOwner) != 0; }

bool tSyncProfileBase::CopiesPermissions() const { return (SecurityFlag & secPermissions) != 0; }

// Any copy bit together with any "Existing" bit is enough here; the two need not belong to the
// same pair. UpdatesExistingPermissions below is stricter and needs both permission bits.
bool tSyncProfileBase::UpdatesExistingSecurity(bool Force) const {
  return CopiesSecurity() && (IsOneWay() || Force) &&
         (SecurityFlag & (secOwnerExisting | secGroupExisting | secPermissionsExisting)) != 0;
}

bool tSyncProfileBase::UpdatesExistingPermissions(bool Force) const {
  constexpr int32_t Both = secPermissions | secPermissionsExisting;
  return (IsOneWay() || Force) && (SecurityFlag & Both) == Both;
}

bool tSyncProfileBase::ProcessesShares() const { return false; }
bool tSyncProfileBase::ShareSelectedFoldersOnly() const { return false; }
bool tSyncProfileBase::ShareTranslatePaths() const { return false; }

bool tSyncProfileBase::NeedsSpecialSafetyCheck() const {
  const bool LodestateDeletes = Lodestate && (DeletedFileAction == TSCActions::scaDelete ||
                                              DeletedFileAction == TSCActions::scaDeletePermanently);
  if (ExactMirrorDeletes || LodestateDeletes) return UnattendedSpecialWarnings;
  return false;
}

bool tSyncProfileBase::HasRiskyUnattendedSettings(bool Force) const {
  if (!AlwaysUnattended && !Force) return false;
  return (ExactMirrorReplacesNewerFiles && UnattendedOverwriteNewer) ||
         (ExactMirrorDeletes && UnattendedDeleteFiles && !MoveDeletedFilesIntoFolder);
}

bool tSyncProfileBase::UsesZipEncryption() const { return EncryptionLevel >= 3 && EncryptionLevel <= 6; }

// Level 3 counts as encrypted in UsesZipEncryption but has strength 0 here; levels 4, 5 and 6 give
// 1, 2 and 3.
int32_t tSyncProfileBase::ZipEncryptionStrength() const {
  switch (EncryptionLevel) {
    case 4: return 1;
    case 5: return 2;
    case 6: return 3;
    default: return 0;
  }
}

// ---- Other operations ----

void tSyncProfileBase::CalcAgeFilterDates() {
  // When neither a day limit nor hours are set, no branch below runs and MinDate and MaxDate keep
  // their values, so fixed dates loaded before the call survive.
  const TDateTime Now = NowLocal();
  const double F = FromDaysOld;
  const double T = ToDaysOld;
  const double H = HoursOld;
  if (FromDaysOld != NoFromDaysLimit || ToDaysOld != 0) {
    if (H != 0) {
      if (FromDaysOld != NoFromDaysLimit) {
        // The hours extend the day limit, whatever their sign: FromDaysOld 3 with HoursOld 12
        // starts the range 3.5 days before now.
        MinDate = Now - F - std::fabs(H) / 24;
        MaxDate = AgeFilterEndDate;
      } else {
        MinDate = 0;
        MaxDate = Now - T - std::fabs(H) / 24;
      }
    } else {
      MinDate = FromDaysOld > 0 ? Now - F : 0;
      MaxDate = ToDaysOld > 0 ? Now - T : AgeFilterEndDate;
    }
  } else if (H > 0) {
    // The sign of HoursOld picks the side: 6 selects files at least six hours old, -6 (next
    // branch) files from the last six hours onward.
    MinDate = 0;
    MaxDate = Now - H / 24;
  } else if (H < 0) {
    MinDate = Now + H / 24;
    MaxDate = AgeFilterEndDate;
  }
}

void tSyncProfileBase::SetDefaultSSHOptions() { SetStandardSSHOptions(AdvancedSSHSettings); }

// These numbers are repeated as the per-field fallbacks in SetOptionString (0x77FFEFFF is
// 2013261823 there, 0x3FFF is 16383), so a change here has to be made there too.
void SetStandardSSHOptions(TSSHOptions& O) {
  O.CompressionLevel = 9;
  O.AutoAdjustCiphers = true;
  O.AutoAdjustTransferBlock = true;
  O.EncryptionAlgorithms = 0x77FFEFFF;
  O.KeyExchangeAlgorithms = 7;
  O.PublicKeyAlgorithms = 255;
  O.MACAlgorithms = 0x3FFF;
  O.DownloadBlockSize = 8192;
  O.UploadBlockSize = 32768;
  O.SFTPBufferSize = 131072;
  O.PipelineLength = 32;
}

bool AnyAdditionalTimeUsed(const tSyncProfileBase& Profile) {
  for (bool Used : Profile.UseAdditionalTimes)
    if (Used) return true;
  return false;
}
