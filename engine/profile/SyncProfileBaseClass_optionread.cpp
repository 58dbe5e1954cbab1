// tSyncProfileBase::SetOptionString: reads a stored option string of the
// current or any older layout. Every position is bounds-checked; damaged
// values fall back to the defaults of their rule, never outside the string.
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/profile/SyncProfileBaseClass.h"
#include "engine/profile/SyncProfileBaseClass_optionfields.h"
#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "foundation/Basics.h"
#include "foundation/NxScramble.h"
#include "foundation/NxUtils_codes.h"
#include "foundation/NxUtils_datetexts.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"

namespace {

// Turns a stored number into an enum value, with Default for anything outside 0 to Last. Negative
// input is normal: a blank read as C - 48 gives -16 and so Default. The enum must be numbered from
// 0 without gaps.
template <typename E>
E EnumOr(int32_t V, E Last, E Default) {
  return V >= 0 && V <= static_cast<int32_t>(Last) ? static_cast<E>(V) : Default;
}

// The protocol numbers that share the special handling of Authentication in ReadRemoteSide and of
// ListCommand in SetOptionString.
bool IsSSHKind(int32_t Protocol) { return Protocol == 3 || Protocol == 11 || Protocol == 12; }

// Positions of one remote side in the string.
struct SidePositions {
  // Most members are 1-based string positions, but PassiveBit, AsciiBit, MoveBit and ProtocolShift
  // are bit numbers inside the character at 1755. The two tables below are filled by member order,
  // so reordering the members shifts every value after the change.
  int32_t ProxyType, Proxy, ProxyPort, User, OldUser, Password, Port, PassiveBit, AsciiBit, MoveBit, ProtocolShift,
      Protocol, Extra, Sync, Auth, Flags, OldFlags;
};
// Some positions change meaning with the layout. OldUser is read only below version 34; from '$'
// (36) on, 1901 holds the certificate password, and from '#' (35) up to '0', the right side's 1993
// holds the run-as domain.
constexpr SidePositions LeftSide{1859, 1860, 1896, 511, 1901, 1926, 1314, 0, 2, 4, 2, 1008, 1013, 1010, 1006, 1394, 1004};
constexpr SidePositions RightSide{1951, 1952, 1988, 560, 1993, 2018, 1319, 1, 3, 5, 4, 1009, 1014, 1011, 1007, 1397, 1005};

// Fills F, and for an active network connection also the login in Conn, from the positions in P.
// The caller must have set Conn.Active before, because it decides where the login goes.
void ReadRemoteSide(const OptionStringReader& R, uint8_t V, size_t L, const SidePositions& P, TFTPSettings& F,
                    TNetworkConnection& Conn, bool RightSideOfProfile) {
  // L is the length of the stored text before padding; the padded string has at least 2045
  // characters and would look complete. This branch leaves ProxyType, Protocol and MoveFolders as
  // they were in F.
  if (L < 1857 || L == 2047) {
    F.Port = 21;
    F.ProxyPort = 21;
    F.Passive = true;
    F.ASCII = false;
    F.ExtraFlag = false;
    F.SyncTimestamps = 0;
    F.Authentication = 4;
    F.Flags = 0;
    F.Proxy.clear();
    F.ProxyUser.clear();
    F.ProxyPassword.clear();
  } else {
    const uint8_t T = R.C(P.ProxyType);
    F.ProxyType = T >= '0' && T <= '9' ? T - '0' : 0;
    F.Proxy = R.Unscrambled(P.Proxy, 36);
    F.ProxyPort = R.Dec32(P.ProxyPort, 5, 21);
    // Dec32 gives 21 only for text that is no usable number. A stored 0 or negative number gets
    // through it and is caught here, and likewise for Port at the end.
    if (F.ProxyPort < 1) F.ProxyPort = 21;
    if (V >= 34) {
      // One stored login field serves two purposes: the network connection's login while that is
      // active, otherwise the user and password in F. The fields not chosen keep their old values.
      if (Conn.Active) {
        Conn.UserName = IniValueToWide(R.Unscrambled(P.User, 49));
      } else {
        F.ProxyUser = R.Unscrambled(P.User, 49);
      }
    } else {
      F.ProxyUser = R.Unscrambled(P.OldUser, 25);
    }
    if (Conn.Active) {
      Conn.Password = IniValueToWide(R.Unscrambled(P.Password, 25));
    } else {
      F.ProxyPassword = R.Unscrambled(P.Password, 25);
    }
    F.Port = R.Dec32(P.Port, 5, 21);
    const uint8_t B = R.C(1755);
    // Bit 6 marks a valid flag character, hence the range from '@' (64) to 127. The bits below it
    // hold the settings of both sides, and P picks those of this side.
    if (B >= '@' && B <= 127) {
      F.Passive = ((B >> P.PassiveBit) & 1) != 0;
      const uint8_t Proto = R.C(P.Protocol);
      // 128 to 142 stand for protocols 0 to 14. Any other character means the older form, where
      // the protocol sits in two bits of B that otherwise hold the ASCII and move flags. With B =
      // 'G' (71), the left side gets 71 >> 2 = 17, and 17 & 3 = protocol 1.
      if (Proto >= 128 && Proto <= 142) {
        F.Protocol = Proto - 128;
        F.ASCII = ((B >> P.AsciiBit) & 1) != 0;
        F.MoveFolders = ((B >> P.MoveBit) & 1) != 0;
        if (V < '0' && F.Protocol == 6) F.ASCII = false;
      } else {
        F.Protocol = (B >> P.ProtocolShift) & 3;
        F.ASCII = false;
      }
      F.ExtraFlag = R.Y(P.Extra);
      // A yes/no character before version '5', a digit from then on; the older "yes" becomes 1.
      F.SyncTimestamps = V >= '5' ? R.C(P.Sync) - 48 : (R.Y(P.Sync) ? 1 : 0);
      F.Authentication = R.C(P.Auth) - 32;
      // From 'B' on the flags take three characters at their own position; before that they were a
      // single character offset by 32, so a blank means no flags.
      F.Flags = V >= 'B' ? R.Int3(P.Flags) : R.C(P.OldFlags) - 32;
    } else {
      F.Passive = true;
      F.ASCII = false;
      F.Protocol = 0;
      F.ExtraFlag = false;
      F.SyncTimestamps = 0;
      F.Authentication = 4;
      F.Flags = 0;
    }
    if (F.Port < 1) F.Port = 21;
  }
  if (F.Authentication == 0 && IsSSHKind(F.Protocol) && (!RightSideOfProfile || F.ClientCertificate.empty())) {
    F.Authentication = 4;
  }
}

}  // namespace

// Returns false before touching any field when the text is not readable. Otherwise it pads a copy,
// takes the layout version V from it and fills the fields in order; later steps use values set by
// earlier ones, so blocks can't be moved freely. Several fields missing from a layout are left
// unchanged, so the object's earlier values can show through.
bool tSyncProfileBase::SetOptionString(const std::string& Text) {
  if (!IsReadableOptionString(Text)) return false;
  const size_t L = Text.size();
  std::string S = Text;
  // Extends S up to Mark and leaves longer strings alone. The calls must stay in ascending order,
  // since each one fills just the gap after the one before.
  const auto PadTo = [&S](size_t Mark, char C) {
    if (S.size() < Mark) S.resize(Mark, C);
  };
  PadTo(1333, ' ');
  // The fill character is the default of the missing fields. A string ending at 1333 gets 'J' at
  // 1334 to 1337 and so has the four warnings for read-only, larger, newer and deleted files
  // switched on.
  PadTo(1337, 'J');
  PadTo(1662, ' ');
  // 128 is the weekday character of a short string. The old decoding subtracts 1 and gets 127, all
  // seven low bits set.
  PadTo(1663, static_cast<char>(128));
  PadTo(1698, ' ');
  PadTo(1701, 'J');
  PadTo(1790, ' ');
  PadTo(1857, ' ');
  PadTo(1858, 'J');
  PadTo(2045, ' ');
  // R refers to S itself and not to a copy, so the later padding to 2046 is visible through it.
  // The version tests below compare character codes: '#' (35) comes before '1' (49), and digits
  // before letters.
  const OptionStringReader R{S};
  const uint8_t V = R.C(OptionStringVersionPos);
  TFTPSettings& LF = LeftFTPSettings;
  TFTPSettings& RF = RightFTPSettings;

  Opt1372Bit6 = V < 'K' ? true : R.Bit(1372, 6);
  // Trimmed in every layout, as the quick readers read them (untrimmed
  // paths of the oldest layout would not fit their fields when saved).
  LeftPath = OptStrGetLeftPath(S);
  RightPath = OptStrGetRightPath(S);
  Connection1.NetworkPath.clear();
  Connection2.NetworkPath.clear();
  DoRunAsUser = false;
  if (V >= '#') {
    Connection1.NetworkPath = IniValueToWide(R.Trim(715, 100));
    Connection2.NetworkPath = IniValueToWide(R.Trim(815, 100));
  }
  // From '1' on, 915 is a plain yes/no and the run-as login is not touched here. From '#' to '0'
  // it starts the scrambled user name, and the switch is on only if a name comes out. Older
  // layouts clear the login.
  if (V >= '1') {
    DoRunAsUser = R.Y(915);
  } else if (V >= '#') {
    DoRunAsUser = R.Trim(915, 25).size() > 1;
    if (DoRunAsUser) {
      RunAsUser = IniValueToWide(R.Unscrambled(915, 25));
      RunAsPassword = IniValueToWide(R.Unscrambled(940, 25));
      RunAsDomain = IniValueToWide(R.Unscrambled(1993, 25));
      DoRunAsUser = !RunAsUser.empty();
    }
  } else {
    RunAsUser.clear();
    RunAsPassword.clear();
    RunAsDomain.clear();
  }
  TargetDomain = V >= '3' ? IniValueToWide(R.Trim(916, 32)) : WideString();
  if (V >= '$') {
    RF.ClientCertificate = R.Trim(965, 20);
    RF.CertificatePassword = R.Unscrambled(1901, 25);
    if (V < 'E') RF.CertificatePassword = WideToUtf8(IniValueToWide(RF.CertificatePassword));
  }
  if (RF.ClientCertificate.empty()) RF.ClientCertificate = "none";
  // Masks come from the string only if it is shorter than 2045 characters, and only where the
  // object has none yet; masks set before the call win.
  if (L < 2045) {
    if (FileMasks.empty()) FileMasks = Utf8ToWideReplacing(R.Trim(511, 255));
    if (ExcludeFileMasks.empty()) ExcludeFileMasks = Utf8ToWideReplacing(R.Trim(766, 255));
  }
  ExcludeMasksIgnoreTotally = V < 'O' ? true : R.Bit(1032, 0);
  // Stored as whole seconds and kept as hours: 5400 becomes 1.5. The value may be negative, which
  // CalcAgeFilterDates treats as a limit in the other direction.
  HoursOld = static_cast<double>(R.Dec(1015, 6, 0)) / 3600.0;
  IgnoreSmallTimeDifferences = R.Y(1021);
  IgnoreExactHourDifferences = R.Y(1022);
  // The character is the number plus 32: '>' (62) gives 30. A blank or anything below gives 0, and
  // large values stop at 59.
  Secs = R.C(1023) >= '!' ? std::min(R.C(1023) - 32, 59) : 0;
  ScheduledNormally = R.Y(1024);
  RepeatAfter = R.Y(1025);
  NextDateTime = OptStrGetNextRun(S);
  // A blank field falls back to NextDateTime, which therefore has to be read first.
  if (V >= 32) OrigTimeOfDay = R.Trim(994, 5).empty() ? NextDateTime : R.DateTime(994, true);
  NextFullRun = V >= '@' ? R.DateTime(1389, false) : 0.0;
  Days = R.Dec32(1046, 4, 0);
  Hours = R.Dec32(1050, 4, 0);
  Mins = R.Dec32(1054, 4, 0);
  // An implausible interval is dropped as a whole: days and hours go to 0 and repeating is
  // switched off, so that no zero or huge interval is repeated.
  if (Days > 400 || Hours > 1200) {
    Days = 0;
    Hours = 0;
    RepeatAfter = false;
  }
  HandleMissedJobs = R.Y(993);
  RandomDelay = R.Dec32(999, 5, 0);
  Monthly = R.Y(1012);
  if (V >= ')') {
    // 'N' turns the check off, 'K' turns on both the check and the second comparison, and any
    // other character turns on the check alone.
    CheckExistenceDuringCopying = R.C(1058) != 'N';
    CompareAgainDuringCopying = R.C(1058) == 'K';
  } else {
    CheckExistenceDuringCopying = true;
  }
  DontTimestampZIPs = false;
  ReplaceZIPPackages = false;
  TimeWindow.IgnoreOnWeekends = false;
  if (V >= '+' && V < '2') DontTimestampZIPs = R.Y(1059);
  // From here on many positions hold several flags in one character. Bit 5 is not used as a flag
  // in them, because a blank (32) has just that bit set; a blank or padded position thus reads as
  // all flags off, and inverted ones such as WaitForAccess as on.
  if (V >= '2') {
    DontTimestampZIPs = R.Bit(1059, 0);
    ReplaceZIPPackages = R.Bit(1059, 1);
    TimeWindow.IgnoreOnWeekends = R.Bit(1059, 2);
    UseDBBasePaths = R.Bit(1059, 4);
    Opt1059Bit6 = R.Bit(1059, 6);
  }
  DatabaseSafe = R.Y(1060);
  Remove12Versioning = V >= '@' ? R.Bit(1061, 0) : false;
  TolerateDisconnections = R.Bit(1061, 1);
  WaitForAccess = !R.Bit(1061, 2);
  RemoveParenthesizedVersions = V >= '7' ? R.Bit(1061, 3) : false;
  CheckboxesInPreview = V >= '7' ? R.Bit(1061, 4) : false;
  IntervalIsIdleTimeBetweenRuns = V >= '7' ? R.Bit(1061, 6) : false;
  WaitMinutes = R.Dec32(1062, 4, 0);
  Subfolders = R.Y(1066);
  AlwaysUnattended = false;
  RightToLeft = R.Y(1068);
  LeftToRight = R.Y(1069);
  if (V >= 'A') {
    DetectMovedFiles = R.Bit(1070, 0);
    DetectRenamedFiles = R.Bit(1070, 1);
    Disabled = R.Bit(1070, 2);
    EmailAlways = R.Bit(1070, 3);
    DeleteNonMatchingFilters = R.Bit(1070, 4);
    CheckFreeSpace = !R.Bit(1070, 6);
    // Strings older than 'J' keep this deletion option only if the Main setting
    // "AllowDeleteNonMatching" is "1"; otherwise it is dropped on loading.
    if (DeleteNonMatchingFilters && V < 'J') {
      DeleteNonMatchingFilters = ReadSettingsText("AllowDeleteNonMatching", "Main") == "1";
    }
  } else {
    DetectMovedFiles = R.Y(1070);
    DetectRenamedFiles = false;
    Disabled = false;
    EmailAlways = false;
    DeleteNonMatchingFilters = false;
    CheckFreeSpace = true;
  }
  DeleteNonMatchingMasks = V >= 'J' ? R.Bit(1388, 4) : false;
  DeleteDeselected = V >= 'J' ? R.Bit(1388, 6) : false;
  if (V >= 'J') {
    VerifyAfterCopy = R.Bit(1757, 0);
    RetryOnFailedVerification = R.Bit(1757, 1);
    LF.ReducedRedundancy = R.Bit(1757, 2);
    RF.ReducedRedundancy = R.Bit(1757, 3);
    UseRemoteMD5Left = R.Bit(1757, 4);
    UseRemoteMD5Right = R.Bit(1757, 6);
  }
  UseSubfolderSelection = R.Y(1071);
  // 'D' means delete only, 'F' replace newer files only, 'J' both. Other characters change neither
  // flag, so a value already true in the object stays true.
  switch (R.C(1072)) {
    case 'D':
      ExactMirrorDeletes = true;
      break;
    case 'J':
      ExactMirrorDeletes = true;
      ExactMirrorReplacesNewerFiles = true;
      break;
    case 'F':
      ExactMirrorReplacesNewerFiles = true;
      break;
    default:
      break;
  }
  // Before 'X' these were five yes/no characters at 1073 to 1077. They were then packed into 1073,
  // and 1074 to 1077 hold CacheControl, so reading them in the old way would mix up the two.
  if (V < 'X') {
    CreateEmptyFolders = R.Y(1073);
    UnattendedOverwriteReadOnly = R.Y(1074);
    UnattendedOverwriteLarger = R.Y(1075);
    UnattendedOverwriteNewer = R.Y(1076);
    UnattendedDeleteFiles = R.Y(1077);
  } else {
    CreateEmptyFolders = R.Bit(1073, 0);
    UnattendedOverwriteReadOnly = R.Bit(1073, 1);
    UnattendedOverwriteLarger = R.Bit(1073, 2);
    UnattendedOverwriteNewer = R.Bit(1073, 3);
    UnattendedDeleteFiles = R.Bit(1073, 4);
    RealtimeFolderMode = R.Bit(1073, 6);
    RF.CacheControl = static_cast<int32_t>(R.Compact(1074, 4, 0, 0, 0));
  }
  CopyOnly = V >= '*' ? R.Int3(1078) : 0;
  MaximumReruns = V >= '=' ? R.Int3(1210) : 1;
  CacheDestination = V >= '-' ? R.Bit(1087, 0) : false;
  DoubleCheckCacheHoles = V >= '-' ? R.Bit(1087, 1) : false;
  DBReadOnly = V >= '-' ? R.Bit(1087, 6) : false;
  CacheSource = V >= 'Z' ? R.Bit(1087, 2) : false;
  UseDeviatingDatabaseName = V >= '-' ? R.Bit(1087, 3) : false;
  // Bit 1 of the global settings overrides the profile and forces the standard database name.
  if ((GlobalSettings.load() & 2) != 0) UseDeviatingDatabaseName = false;
  RefreshCacheEvery = V >= '-' ? R.C(1176) - 32 : 0;
  CacheNotRefreshedCounter = V >= '-' ? R.C(1177) - 32 : 0;
  LastRun = OptStrGetLastRun(S);
  LoadedLastRun = LastRun;
  RecycleOverwrittenFiles = R.Y(1108);
  RecycleDeletedFiles = R.Y(1109);
  // Once always "N": older strings read as off.
  MoveByCopying = R.Y(1269);
  RemoveEmptiedBaseFolder = R.Y(1361);
  HiddenFiles = R.Y(1110);
  HiddenFolders = R.Y(1111);
  KeepMultipleVersions = R.Y(1112);
  DeleteOlderVersionsPermanently = V < '>' ? true : R.Bit(1388, 0);
  DontDoubleCheckDeletions = V >= 'G' ? R.Bit(1388, 3) : false;
  MaxVersions = R.Dec32(1113, 4, 2);
  UseVersioningFolder = R.Y(1117);
  UseVersioningSubfolder = R.Y(1118);
  if (V >= 'T') {
    // The path is stored in two pieces of 49 and 80 bytes. They are joined before trimming and
    // decoding, so a blank or a multi-byte UTF-8 character at the seam stays whole.
    VersioningFolder = Utf8ToWide(TrimWhite(R.Part(1119, 49) + R.Part(629, 80)));
  } else if (V >= 'D') {
    VersioningFolder = Utf8ToWide(R.Trim(1119, 49));
  } else {
    VersioningFolder = Utf8ToWideReplacing(R.Trim(1119, 49));
  }
  // One character sets two flags: 'N' clears both, 'J' or 'Y' sets both, and another character
  // sets FilenameEncoding alone.
  FilenameEncoding = R.C(1791) != 'N';
  FilenameEncodingCompanion = R.Y(1791);
  ZipFilesIndividually = R.Y(1792);
  EncryptionLevel = R.C(1793) >= '0' && R.C(1793) <= '9' ? R.C(1793) - '0' : 0;
  // Levels 1 and 2 are mapped to 6, which ZipEncryptionStrength reports as 3.
  if (EncryptionLevel == 1 || EncryptionLevel == 2) EncryptionLevel = 6;
  if (L > 1856) {
    const std::string Password = R.Unscrambled(1794, 64);
    EncryptionPassword = V >= 'E' ? IniValueToWide(Password) : Utf8ToWideReplacing(Password);
  } else {
    EncryptionPassword.clear();
  }
  DecryptRightToLeft = R.Y(1858);
  // Runs after the mirror, versioning and encoding fields are read: below '>', versioning together
  // with filename encoding switches mirror deletions off.
  if (KeepMultipleVersions && FilenameEncoding && V < '>') ExactMirrorDeletes = false;
  if (V >= 31) {
    bool InUse = false;
    TimeWindow.FromTime = DecodeCompactTime(R.Part(1169, 3), InUse);
    TimeWindow.ToTime = DecodeCompactTime(R.Part(1172, 3), InUse);
    // Seven flags stored as a character counted from 'A': 'G' (71) gives 6, which enables the time
    // window and stops running profiles. Anything below 'A' means no flags.
    const int32_t F = R.C(1175) >= 'A' ? R.C(1175) - 65 : 0;
    AlwaysAppend = (F & 1) != 0;
    TimeWindow.Enabled = (F & 2) != 0;
    TimeWindow.StopRunningProfiles = (F & 4) != 0;
    LargerMeansNewer = (F & 8) != 0;
    AutoResume = (F & 32) != 0;
    V4EncodedUTC = (F & 64) != 0;
    // Bit 16 of F depends on the layout: before 'F' it stops the decoding of names on both sides,
    // from 'J' on it means CleanUpVersions, and in between it is ignored.
    CleanUpVersions = V >= 'J' ? (F & 16) != 0 : false;
    if (V >= 'F') {
      DoNotDecodeLeftNames = R.Bit(1388, 1);
      DoNotDecodeRightNames = R.Bit(1388, 2);
    } else {
      DoNotDecodeLeftNames = (F & 16) != 0;
      DoNotDecodeRightNames = (F & 16) != 0;
    }
  } else {
    AlwaysAppend = TimeWindow.Enabled = TimeWindow.StopRunningProfiles = LargerMeansNewer = false;
    CleanUpVersions = AutoResume = V4EncodedUTC = DoNotDecodeLeftNames = DoNotDecodeRightNames = false;
    TimeWindow.FromTime = 0;
    TimeWindow.ToTime = 0;
  }
  if (V > 'B') {
    TimeWindow.InterruptMiddleOfFile = R.Bit(1400, 0);
    DontFallBackFromPartial = R.Bit(1400, 1);
    Opt1400Bit2 = R.Bit(1400, 2);
    Opt1400Bit3 = R.Bit(1400, 3);
    VersioningOnlyRight = R.Bit(1400, 4);
    LabelTargetVolume = R.Bit(1400, 6);
  } else {
    // Older layouts have no flag for this, so it is derived: a time window that stops running
    // profiles, with AutoResume and at least one remote path. The paths and the flags from 1175
    // must be loaded by now.
    TimeWindow.InterruptMiddleOfFile = TimeWindow.Enabled && TimeWindow.StopRunningProfiles && AutoResume &&
                                       (IsRemotePath(LeftPath) || IsRemotePath(RightPath));
    DontFallBackFromPartial = false;
  }
  if (V >= '.') {
    const int32_t F = R.C(1179) >= 'A' ? R.C(1179) - 65 : 0;
    Opt1179Bit0 = (F & 1) != 0;
    Opt1179Bit1 = (F & 2) != 0;
    Opt1179Bit2 = (F & 4) != 0;
    HTMLPreferLocalCopy = (F & 8) != 0;
    Opt1179Bit4 = (F & 16) != 0;
    Opt1179Bit5 = (F & 32) != 0;
    HTMLAssumeLocalFilesExist = (F & 64) != 0;
    Opt1180 = R.Int3(1180);
    const int32_t C = R.C(1184) - 32;
    Opt1184Low = static_cast<uint8_t>(C & 3);
    Opt1184High = static_cast<uint8_t>((C >> 2) & 3);
    DelayDeletions = R.Bit(1184, 6);
  } else {
    Opt1179Bit0 = Opt1179Bit1 = Opt1179Bit2 = true;
    HTMLPreferLocalCopy = false;
    Opt1179Bit4 = Opt1179Bit5 = HTMLAssumeLocalFilesExist = true;
    Opt1180 = 1000;
    Opt1184Low = Opt1184High = 0;
  }
  DeletionDelay = V >= '>' ? R.DateTime(1378, true) : 14.0;
  OVDeletionDelay = V >= '>' ? R.DateTime(1383, true) : 14.0;
  Connection1.Reconnect = R.Y(1213);
  Connection2.Reconnect = R.Y(1214);
  Connection1.Disconnect = R.Y(1215);
  Connection2.Disconnect = R.Y(1216);
  // These must be set before ReadRemoteSide runs, which uses them to decide whose login the stored
  // fields contain.
  Connection1.Active = V >= '#' ? R.Y(1217) : false;
  Connection2.Active = V >= '#' ? R.Y(1218) : false;
  RightVolumeMustBe = Utf8ToWideReplacing(R.Trim(1219, 30));
  LastSuccessfulRun = R.DateTime(1249, false);
  ZipDirectlyToDest = R.Y(1254);
  CheckDestWriteable = R.Y(1255);
  if (V >= ';') {
    RunWhenAvailable = R.Bit(1256, 0);
    Realtime = R.Bit(1256, 1);
    // In layouts ';' to '>' ScheduledNormally acts as a master switch: the two other modes count
    // only if it is on. It is cleared last because both lines above still need it.
    if (V < '?') {
      RunWhenAvailable = RunWhenAvailable && ScheduledNormally;
      Realtime = Realtime && ScheduledNormally;
      ScheduledNormally = false;
    }
    RunCompletelyOnce = R.Bit(1256, 2);
    UseMinimumPause = R.Bit(1256, 3);
    EmailIfNothing = R.Bit(1256, 4);
    RealTimeDeletions = R.Bit(1256, 6);
    RealTimeDeletionsSafetyDelay = V >= '<' ? R.C(1209) - 32 : 10;
  } else {
    RunWhenAvailable = R.Y(1256);
    RealTimeDeletionsSafetyDelay = 10;
  }
  PauseHours = R.C(1257) - 32;
  PauseMinutes = R.C(1258) - 32;
  // 'a' (97) stands for 0 percent, so 90 percent is character 187. Values outside 0 to 100 become
  // 90.
  UnattendedDeleteMaxPercent = R.C(1259) - 97;
  if (UnattendedDeleteMaxPercent < 0 || UnattendedDeleteMaxPercent > 100) UnattendedDeleteMaxPercent = 90;
  UnzipAll = R.Y(1260);
  if (V >= 'S') {
    AttributeComparison = R.Bit(1261, 0);
    Opt1261Bit1 = R.Bit(1261, 1);
    EnforceHardLinks = R.Bit(1261, 2);
    TakeOwnershipAllowed = R.Bit(1261, 3);
    DetectHardLinks = R.Bit(1261, 4);
    IgnoreGlobalLimits = R.Bit(1261, 6);
  } else {
    AttributeComparison = R.Y(1261);
  }
  {
    const auto Digit = [&R](int32_t Pos, uint8_t Max) {
      const uint8_t C = R.C(Pos);
      return C >= '0' && C <= Max ? C - '0' : 0;
    };
    // From '-' on every character from '0' upward is accepted, so ':' means 10; older layouts
    // allow just '0' to '3', and everything else counts as 0.
    const uint8_t SslMax = V >= '-' ? 255 : '3';
    LF.SecurityMode = Digit(1262, '2');
    LF.SSLVersion = Digit(1263, SslMax);
    LF.TLSCommand = Digit(1264, '4');
    RF.SecurityMode = Digit(1265, '2');
    RF.SSLVersion = Digit(1266, SslMax);
    RF.TLSCommand = Digit(1267, '4');
  }
  if (V >= 'M') {
    // Offsets are stored with 2000 added so that negative ones fit: 1940 means -60.
    LF.ListingTimezoneOffset = R.Int3(1758) - 2000;
    RF.ListingTimezoneOffset = R.Int3(1761) - 2000;
    LF.SettingTimezoneOffset = R.Int3(1764) - 2000;
    RF.SettingTimezoneOffset = R.Int3(616) - 2000;
    if (V >= 'N') {
      LF.OffsetsCheckedAt = R.DateTime(619, false);
      RF.OffsetsCheckedAt = R.DateTime(624, false);
    }
  } else {
    // The old form is one character centred on 124, in steps of 60: 123 gives -60. Characters
    // below 'd' (100) count as no offset.
    const auto OldOffset = [&R, V](int32_t Pos) { return V >= ' ' && R.C(Pos) >= 'd' ? 60 * (R.C(Pos) - 124) : 0; };
    LF.ListingTimezoneOffset = OldOffset(1031);
    RF.ListingTimezoneOffset = OldOffset(1032);
    LF.SettingTimezoneOffset = 0;
    RF.SettingTimezoneOffset = 0;
  }
  if (V >= '/') {
    // Both listing modes share one character, left + 16 * right + 32. For 69 the left mode is 69 &
    // 15 = 5 and the right one (69 - 32) / 16 = 2.
    LF.ListCommand = R.C(1183) & 15;
    RF.ListCommand = ((R.C(1183) - 32) / 16) % 16;
  } else {
    // Before '/' the mode was not stored. Mode 5 takes the command from the "FTPCommand" setting,
    // so it is chosen if that setting is filled.
    LF.ListCommand = RF.ListCommand = ReadSettingsText("FTPCommand", "Main").empty() ? 0 : 5;
  }
  SharesFlag = R.C(1268);
  // Only odd values up to 63 are accepted, and all others become 1, so bit 0 is set in every
  // result.
  if (SharesFlag % 2 == 0 || SharesFlag > 63) SharesFlag = 0;
  if (SharesFlag == 0) SharesFlag = 1;
  if (V >= '\'') {
    RetryFileList = R.Bit(1271, 0);
    RetryProfile = R.Bit(1271, 1);
    InfiniteReruns = R.Bit(1271, 2);
    ContinueAfterInterimIncomplete = R.Bit(1271, 3);
    RealTimeRenames = R.Bit(1271, 6);
  } else {
    RetryFileList = R.C(1271) != 'N' && R.C(1271) != '0';
    RetryProfile = false;
    InfiniteReruns = R.C(1271) == '2';
    ContinueAfterInterimIncomplete = false;
  }
  RetryAfterSeconds = R.Dec32(1272, 5, 30);
  ObeySpeedLimit = R.Y(1277);
  if (!R.Float(1278, 8, 3, SpeedLimit)) SpeedLimit = 1;
  FilterSizes = R.Y(1286);
  MinSize = R.Dec(1287, 13, 0);
  MaxSize = R.Dec(1300, 13, 68719476736LL);
  Opt1185 = R.C(1185) >= '0' && R.C(1185) <= '3' ? R.C(1185) - '0' : 2;
  for (size_t I = 0; I < 4; ++I) {
    bool InUse = false;
    // Four times of three characters each, at 1186, 1189, 1192 and 1195. InUse starts as false for
    // each slot and receives from the decoder whether that slot is used.
    AdditionalTimes[I] = DecodeCompactTime(R.Part(1186 + 3 * static_cast<int32_t>(I), 3), InUse);
    UseAdditionalTimes[I] = InUse;
  }
  FilterTimestamps = R.Y(1313);
  // The old yes/no letters would be misread as flags: 'J' (74) has bits 1, 3 and 6 set. They are
  // therefore recognised first; positions 1360, 1372, 1790 and 1327 get the same treatment.
  if (V < 'A' && (R.C(1332) == 'N' || R.C(1332) == 'J')) {
    FlatRightSide = R.Y(1332);
    RealTimeIgnoreTempFiles = true;
    FlatRightCopyLatest = ZeroMeansOlder = SpecifyVSSWriters = UseDifferentRemoteServicePaths = false;
  } else {
    FlatRightSide = R.Bit(1332, 0);
    FlatRightCopyLatest = R.Bit(1332, 1);
    ZeroMeansOlder = R.Bit(1332, 2);
    RealTimeIgnoreTempFiles = !R.Bit(1332, 3);
    SpecifyVSSWriters = R.Bit(1332, 4);
    UseDifferentRemoteServicePaths = R.Bit(1332, 6);
  }
  CreateNewFolderEachDay = R.Y(1333);
  WarnReadOnly = R.Y(1334);
  WarnLarger = R.Y(1335);
  WarnNewer = R.Y(1336);
  WarnDeletions = R.Y(1337);
  VolumeShadowMode = tVolumeShadowModes::vsNone;
  if (V >= '6') {
    SpecifyNextRun = !R.Y(1339);
    Opt1339Old = false;
  } else {
    Opt1339Old = R.Y(1339);
    SpecifyNextRun = !Opt1339Old;
  }
  Opt1340 = R.Dec32(1340, 2, 1);
  FromDaysOld = R.Dec32(1342, 8, NoFromDaysLimit);
  ToDaysOld = R.Dec32(1350, 8, 0);
  {
    const uint8_t C = R.C(1358);
    // '0' to '4' are cast directly to the enum, so its numbering is part of the stored format. 'J'
    // is the older "yes" and means a normal move; everything else is a copy.
    MoveFilesMode = C < '0' ? tMoveModes::mmCopy
                    : C <= '4' ? static_cast<tMoveModes>(C - '0')
                               : (C == 'J' ? tMoveModes::mmMoveNormal : tMoveModes::mmCopy);
  }
  Opt1359 = R.Y(1359);
  if (R.C(1360) == 'J' || R.C(1360) == 'N') {
    RunUponShutDown = R.Y(1360);
    RunUponStartUp = false;
    SizeConflictAction = TSizeConflictAction::scaAsk;
    AvoidLockedFilesRerun = false;
  } else {
    RunUponShutDown = R.Bit(1360, 0);
    RunUponStartUp = R.Bit(1360, 1);
    SizeConflictAction =
        EnumOr((R.C(1360) >> 2) & 7, TSizeConflictAction::scaCopyLargerFile, TSizeConflictAction::scaAsk);
    AvoidLockedFilesRerun = R.Bit(1360, 6);
  }
  Opt1362 = R.Y(1362);
  Opt1363 = R.C(1363) >= 'A' && R.C(1363) <= 'D' ? static_cast<uint8_t>(R.C(1363) - 'A') : 2;
  Opt1364 = R.Y(1364);
  Opt1365 = R.Y(1365);
  Opt1366 = R.Y(1366);
  Opt1367 = R.Y(1367);
  Opt1368 = R.Y(1368);
  Opt1369 = R.Y(1369);
  Opt1370 = R.C(1370) >= '0' && R.C(1370) <= '9' ? R.C(1370) - '0' : 1;
  Opt1371 = R.Y(1371);
  if (R.C(1372) == 'J' || R.C(1372) == 'N') {
    Lodestate = R.Y(1372);
  } else {
    Lodestate = R.Bit(1372, 0);
    ShutDownWhenRunViaScheduler = R.Bit(1372, 1);
    ShutDownWhenRunUnattended = R.Bit(1372, 2);
    ShutDownWhenRunAttended = R.Bit(1372, 3);
    ConflictsAddDollar = R.Bit(1372, 4);
  }
  LodestateCompanion1 = R.Y(1373);
  {
    const int32_t Dc = R.C(1374) - 48;
    // The character minus 48 holds the action in its low three bits and flags above them: ':' (58)
    // gives 10, which is action 2 plus BothNewConflict. Before ',' only '0' to '5' are accepted,
    // and the archive flag check is on.
    if ((Dc >= 0 && Dc <= 5) || V >= ',') {
      DateConflictAction = EnumOr(Dc & 7, TDCActions::dcaPrompt, TDCActions::dcaTakeNewest);
      BothNewConflict = (Dc & 8) != 0;
      BothNewConflictCheckArchiveFlagAndTimestamp = (Dc & 16) != 0;
      DetectUnchangedLeft = (Dc & 32) != 0;
      DetectUnchangedRight = (Dc & 64) != 0;
      DetectServerSizeMods = ((static_cast<uint32_t>(R.C(1329)) - 65u) & 32u) != 0;
      MaxBothNewPercentage = 1;
      if (V >= ',') {
        MaxBothNewPercentage = R.C(1081) - 32;
        if (MaxBothNewPercentage < 0 || MaxBothNewPercentage > 100) MaxBothNewPercentage = 1;
      } else {
        BothNewConflictCheckArchiveFlagAndTimestamp = true;
      }
    } else {
      DateConflictAction = TDCActions::dcaTakeNewest;
      BothNewConflictCheckArchiveFlagAndTimestamp = true;
    }
  }
  WindowsAPICopying = V >= '-' ? R.Y(1082) : false;
  Opt1083 = R.C(1083);
  Opt1084 = R.C(1084);
  LodestateCompanion2 = R.Y(1375);
  {
    const uint8_t C = R.C(1376);
    int32_t A = 0;
    if ((C >= '0' && C <= '3') || (V >= ':' && C >= '4')) A = C - '0';
    DeletedFileAction = EnumOr(A, TSCActions::scaDeletePermanently, TSCActions::scaNothing);
    if (DeletedFileAction == TSCActions::scaOldDelete) DeletedFileAction = TSCActions::scaDelete;
  }
  if (V >= 'R') {
    Opt1377Bit0 = R.Bit(1377, 0);
    DontDeleteFiles = R.Bit(1377, 1);
    FilterByCreation = R.Bit(1377, 2);
    PartialRemoteOneByOne = R.Bit(1377, 3);
    Opt1377Bit4 = R.Bit(1377, 4);
    BypassOSFileBuffering = R.Bit(1377, 6);
  } else {
    Opt1377Bit0 = R.Y(1377);
  }
  Opt1654 = R.Y(1654);
  Opt1655 = R.Dec32(1655, 8, 3);
  if (Opt1655 == 0) Opt1655 = 3;
  {
    uint8_t Set = 0;
    if (V >= '(') {
      DecodeWeekdaySet(R.Part(1663, 1), Set);
    } else {
      Set = static_cast<uint8_t>(R.C(1663) - 1);
    }
    TimeWindow.Weekdays = Set & AllWeekdays;
    // An empty set would leave no day at all, so it is read as all weekdays.
    if (TimeWindow.Weekdays == 0) TimeWindow.Weekdays = AllWeekdays;
  }
  if (R.C(1330) == ' ') {
    MovedFileAction = LeftToRight ? (RightToLeft ? TMVActions::mvaAdjustOnLeft : TMVActions::mvaAdjustOnRight)
                                  : TMVActions::mvaAdjustOnLeft;
  } else {
    MovedFileAction = EnumOr(R.C(1664) - 48, TMVActions::mvaNot, TMVActions::mvaSmartAdjust);
  }
  Opt1665 = R.Y(1665);
  Opt1666 = R.Y(1666);
  Opt1667 = R.Y(1667);
  {
    // Reads a date kept as ten characters of text, as a fallback when the numeric field does not
    // parse. Failure is reported as false, so the caller can go on to its default.
    const auto OldDate = [&R](int32_t Pos, double& D) {
      try {
        D = std::trunc(StrToDateTimeSafe(R.Part(Pos, 10)));
        return true;
      } catch (const std::exception&) {
        return false;
      }
    };
    if (!R.Float(1668, 15, 7, MinDate) && !OldDate(1314, MinDate)) MinDate = 2;
    if (!R.Float(1683, 15, 7, MaxDate)) {
      if (OldDate(1324, MaxDate)) {
        // The text has no time of day, so almost a full day is added to include files from the
        // whole last day.
        MaxDate += 0.9999999;
      } else {
        MaxDate = AgeFilterEndDate;
      }
    }
  }
  if (V >= '6') {
    TargetDate = R.DateTime(948, false);
    // Bit 3 of 1059, which the block for 1059 above leaves out. Subtracting 32 does not alter the
    // low five bits.
    UseTargetDate = (((R.C(1059) - 32) >> 3) & 1) != 0;
  } else {
    TargetDate = 0;
    UseTargetDate = false;
  }
  UseVersioningTree = R.Y(1698);
  WarnMoving = R.Y(1699);
  RemoveEmptyFolders = R.Y(1700);
  Opt1701 = R.Y(1701);
  // Has to follow the reading of HoursOld, FromDaysOld, ToDaysOld and the two dates: with a
  // relative age filter it replaces MinDate and MaxDate, without one it keeps those just loaded.
  CalcAgeFilterDates();
  MaxParallelCopiers = R.C(1702) > '0' && V >= '8' ? R.C(1702) - '0' : 1;
  ComputerName = R.Trim(1703, 16);
  {
    const int64_t Serial = R.Dec(1719, 16, 0);
    // Anything that does not fit an unsigned 32-bit number becomes 0, which DetermineSystemID
    // treats as unknown and fills in.
    SystemVolumeSerial = Serial >= 0 && Serial <= 0xFFFFFFFFLL ? static_cast<uint32_t>(Serial) : 0;
  }
  Opt1735 = R.Y(1735);
  Opt1736 = R.Y(1736);
  if (!R.Float(1737, 16, 6, ScheduleCalculatedAt)) ScheduleCalculatedAt = 0;
  IncludeTimeInCreatedFolderNames = (R.C(1753) == 'J' || R.C(1753) == 'N') ? R.Y(1753) : true;
  DontMirrorTimestamps = R.Y(1754);
  {
    const uint8_t C = R.C(1756);
    // Valid values carry bit 6 as a marker; blanks and digits are rejected. The default 81 is 64 +
    // 16 + 1, the marker with the permissions and owner bits.
    SecurityFlag = C != ' ' && !(C >= '0' && C <= '9') && (C & 64) != 0 ? C : 0;
    if (SecurityFlag == 0) SecurityFlag = 81;
    SecurityFlag2 = V >= '-' ? R.C(1178) : 32;
    if (SecurityFlag2 == 0) SecurityFlag2 = 32;
  }
  UseZIPPackages = R.C(1767) == 'J' || R.C(1767) == 'K';
  UseProfileNameForPackage = R.C(1767) == 'K';
  // Before 'H' the size counts only if ZIP packages are in use; otherwise the limit is 2^40 bytes.
  // Unreadable text gives 5242880, while a readable number below 4096 gives 524288000.
  if (V >= 'H' || UseZIPPackages) {
    MaxPackageSize = R.Dec(1033, 13, 5242880);
    if (MaxPackageSize < 4096) MaxPackageSize = 524288000;
  } else {
    MaxPackageSize = 1099511627776LL;
  }
  FilesPerPackage = R.Dec32(1768, 5, 250);
  if (FilesPerPackage < 1) FilesPerPackage = 250;
  if (FilesPerPackage > 32767) FilesPerPackage = 32767;
  MaxSizeForPackage = R.Dec(1773, 13, 5242880);
  if (MaxSizeForPackage < 100) MaxSizeForPackage = 5242880;
  MaxExactHourDiff = R.Dec32(1786, 4, 1);
  MaxSecondsDiff = R.Dec32(988, 5, 2);
  if (R.C(1790) == 'J' || R.C(1790) == 'N') {
    IgnoreTimestamp = R.Y(1790);
  } else {
    IgnoreTimestamp = R.Bit(1790, 0);
    IgnoreSeconds = R.Bit(1790, 1);
  }
  if (V >= '&') {
    // Character 132 stands for 0, so 142 is 10 and 122 is -10. Layouts before '4' get -10 and -40
    // in place of a stored 0.
    WarnDeletingPerc = R.C(985) - 132;
    WarnDeletingFolder = R.Y(986);
    WarnDeletingFolderPerc = R.C(987) - 132;
    UnattendedSpecialWarnings = R.Y(1270);
    if (V < '4') {
      if (WarnDeletingPerc == 0) WarnDeletingPerc = -10;
      if (WarnDeletingFolderPerc == 0) WarnDeletingFolderPerc = -40;
    }
  } else {
    WarnDeletingPerc = 10;
    WarnDeletingFolder = true;
    WarnDeletingFolderPerc = 40;
    UnattendedSpecialWarnings = true;
  }
  // Called this late because it depends on the Active flags of the connections and on the client
  // certificate. The corrections below change Flags and ListCommand by Protocol, so they must come
  // after it.
  ReadRemoteSide(R, V, L, LeftSide, LF, Connection1, false);
  ReadRemoteSide(R, V, L, RightSide, RF, Connection2, true);
  if (V < 'M') {
    LF.Flags |= 1024;
    RF.Flags |= 1024;
  }
  for (TFTPSettings* F : {&LF, &RF}) {
    // Overrides the listing mode read from 1183: old strings with protocol 6 get mode 2, and those
    // with an SSH protocol mode 0.
    if (V < '7' && F->Protocol == 6) F->ListCommand = 2;
    if (V < 'L' && IsSSHKind(F->Protocol)) F->ListCommand = 0;
  }
  MoveDeletedFilesIntoFolder = R.Y(2043);
  UseFolderMasks = R.Y(1324);
  NeedArchiveFlags = R.Y(2044);
  ResetArchiveFlags = R.Y(2045);
  // The default of this last position depends on UseZIPPackages, so it can't be padded together
  // with the others at the top.
  PadTo(2046, UseZIPPackages ? 'J' : 'N');
  UseRemoteUnzipService = R.Y(2046);
  if (R.C(1325) >= 'A') {
    const int32_t F = R.C(1325) - 65;
    BinaryCompMode = (F & 1) != 0 ? tBinaryCompModes::bcmStandard : tBinaryCompModes::bcmNone;
    PreserveLastAccess = (F & 8) != 0;
    LeftRemoteListing = (F & 16) != 0;
    RightRemoteListing = (F & 32) != 0;
  } else {
    BinaryCompMode = tBinaryCompModes::bcmNone;
  }
  AdjustCase = R.Y(1326);
  if (R.C(1327) == 'J' || R.C(1327) == 'N') {
    DontReplaceFiles = R.Y(1327);
    DontAddFiles = AlwaysCopy = RedownloadServerModifiedUploads = false;
  } else {
    DontReplaceFiles = R.Bit(1327, 0);
    DontScanDest = R.Bit(1327, 1);
    DontAddFiles = R.Bit(1327, 2);
    AlwaysCopy = R.Bit(1327, 3);
    RedownloadServerModifiedUploads = R.Bit(1327, 6);
  }
  // Below 'R', not adding files also meant not creating empty folders, so the flag read from 1073
  // is overruled.
  if (DontAddFiles && V < 'R') CreateEmptyFolders = false;
  VerifyStatistics = R.Y(1328);
  {
    const uint32_t F = static_cast<uint32_t>(R.C(1329)) - 65u;
    ScanWholeTreeForFolderMasks = (F & 1) != 0;
    IncludeAllSubfoldersOfMatchingFolders = (F & 2) != 0;
    // Needs FilterTimestamps, read further up: folders are filtered by time only if files are.
    TimeFilterFolders = (F & 4) != 0 && FilterTimestamps;
    FollowJunctionPoints = (F & 8) != 0;
    SplitResourceForks = (F & 16) != 0;
  }
  CopyBackupFiles = R.Y(1330);
  AdjustFolderTimes = R.Y(1331);
  // The recipients moved to a longer field with 'G'; from 'I' on, the old place at 609 holds the
  // checkpoint settings. Text without an '@' is dropped.
  OverrideRecipients = Utf8ToWideReplacing(V >= 'G' ? R.Trim(1401, 253) : R.Trim(609, 100));
  if (OverrideRecipients.find(u'@') == WideString::npos) OverrideRecipients.clear();
  NoEmail = R.Y(709);
  NoLogFileAttach = R.Y(710);
  EmailOnlyWhenError = R.Y(711);
  NoDriveMissingEmail = R.Y(1085);
  RestrictLeftToRight = R.Bit(1086, 0);
  RestrictRightToLeft = R.Bit(1086, 1);
  // Two bits count down from 2: stored 0 gives 2, 1 gives 1, 2 gives 0 and 3 gives -1. A blank
  // therefore means 2.
  EmailFilesOverride = 2 - ((R.C(1086) >> 2) & 3);
  AddRecipients = R.Bit(1086, 6);
  PartialFileUpdating = R.Y(712);
  UseRemoteMD5Service = R.Y(713);
  PartialFastMode = R.Y(714);
  if (V >= 'I') {
    CPStrategy = EnumOr(R.C(609) - 32, tCPStrategies::cpRelativeToPreceding, tCPStrategies::cpNone);
    NewCPInterval = EnumOr(R.C(610) - 32, tDWMQY::cAllTime, tDWMQY::cNone);
    CompleteCopyIf = R.Bit(611, 0);
    RemoveOldIncrementals = R.Bit(611, 1);
    BuildAllIncrementalsAgainstCheckpoints = R.Bit(611, 2);
    RemoveCheckpoints = EnumOr((R.C(611) >> 3) % 4, tRemoveCheckpoints::rcAllUnneeded, tRemoveCheckpoints::rcNone);
    KeepOnlyXIfAllBlocksChange = R.Bit(611, 6);
    CompleteCopyThreshold = R.C(612) - 32;
    RemoveIncrementalsOlderThanDays = R.Int3(613);
  } else {
    CPStrategy = tCPStrategies::cpRelativeToPrevHigherOneMaxQuarter;
    NewCPInterval = tDWMQY::cWeek;
    CompleteCopyIf = true;
    RemoveOldIncrementals = false;
    BuildAllIncrementalsAgainstCheckpoints = false;
    RemoveCheckpoints = tRemoveCheckpoints::rcDWMQ;
    KeepOnlyXIfAllBlocksChange = false;
    CompleteCopyThreshold = 90;
    RemoveIncrementalsOlderThanDays = 90;
    // Uses the ZIP and versioning flags loaded above: before 'H', partial updating is switched off
    // when either is on.
    if (V < 'H' && (ZipFilesIndividually || KeepMultipleVersions)) PartialFileUpdating = false;
  }
  {
    TSSHOptions& H = AdvancedSSHSettings;
    // Once set, this replaces the whole SSH record, including fields already read, so stored and
    // default values are not mixed.
    bool Defaults = V < '9';
    if (!Defaults) {
      H.CompressionLevel = R.C(953) & 15;
      H.AutoAdjustCiphers = R.Bit(953, 4);
      H.AutoAdjustTransferBlock = R.Bit(953, 6);
      H.EncryptionAlgorithms = static_cast<uint32_t>(R.Compact(954, 5, 1, 2147483647, 2013261823));
      H.DownloadBlockSize = static_cast<int32_t>(R.Compact(959, 3, 512, 1073741823, 8192));
      H.UploadBlockSize = static_cast<int32_t>(R.Compact(962, 3, 512, 1073741823, 32768));
      const uint8_t Kex = R.C(1198);
      if (Kex < ' ') {
        Defaults = true;  // a damaged value: the defaults rather than a range error
      } else {
        H.KeyExchangeAlgorithms = static_cast<uint8_t>(Kex - 32);
        // The low bits select the algorithms; 0 would allow none, and values above 63 are out of
        // range, so both become 7.
        if (H.KeyExchangeAlgorithms == 0 || H.KeyExchangeAlgorithms > 63) H.KeyExchangeAlgorithms = 7;
      }
      H.PublicKeyAlgorithms = static_cast<uint8_t>(R.Compact(1199, 2, 1, 255, 255));
      H.MACAlgorithms = static_cast<uint32_t>(R.Compact(1201, 2, 1, 16383, 16383));
      H.SFTPBufferSize = static_cast<int32_t>(R.Compact(1203, 4, 1024, 1073741823, 131072));
      H.PipelineLength = static_cast<int32_t>(R.Compact(1207, 2, 1, 16383, 32));
      if (H.EncryptionAlgorithms == 0 || H.KeyExchangeAlgorithms == 0 || H.MACAlgorithms == 0 ||
          H.PublicKeyAlgorithms == 0) {
        Defaults = true;
      }
    }
    if (Defaults) SetDefaultSSHOptions();
  }
  // Strings older than 'V' lose AutoResume if files are copied to a remote side with protocol 4 to
  // 12. Paths, directions and protocols must all be loaded.
  if (AutoResume && V < 'V' &&
      ((LeftToRight && IsRemotePath(RightPath) && RF.Protocol >= 4 && RF.Protocol <= 12) ||
       (RightToLeft && IsRemotePath(LeftPath) && LF.Protocol >= 4 && LF.Protocol <= 12))) {
    AutoResume = false;
  }
  if (V < 'W') {
    for (TFTPSettings* F : {&LF, &RF}) {
      // In strings older than 'W', flag 128 is kept only together with flag 16.
      if ((F->Flags & 128) != 0 && (F->Flags & 16) == 0) F->Flags &= ~128;
    }
  }
  if (V >= 'Y') {
    FullRunBasedOnTimeSeconds = R.Int3(2047);
    FullRunBasedOnItemCount = R.Int3(2050);
    RealtimeDelaySeconds = S.size() > 2130 ? R.Int3(2129) : 5;
    if (RealtimeDelaySeconds < 0 || RealtimeDelaySeconds > 36000) RealtimeDelaySeconds = 5;
  } else {
    RealtimeDelaySeconds = 5;
  }
  // From here on the string's own length, not V, mostly tells whether a field exists. The padding
  // stops at 2046 and can't fake any of these fields.
  if (S.size() > 2127) {
    Connection1.IdentifySize = R.Compact(2053, 8, 0, std::numeric_limits<int64_t>::max(), 0);
    Connection2.IdentifySize = R.Compact(2061, 8, 0, std::numeric_limits<int64_t>::max(), 0);
    Connection1.IdentifyFilename = TrimWhiteW(IniValueToWide(R.Part(2069, 30)));
    Connection2.IdentifyFilename = TrimWhiteW(IniValueToWide(R.Part(2099, 30)));
  }
  ExternalCopyingTool = S.size() > 2138 ? Utf8ToWideReplacing(R.Trim(2132, 8)) : WideString();
  // Each group of three is read only if the string goes beyond the group's end (2331, then 2523).
  // Otherwise these variables keep their values, whereas ExternalCopyingTool is cleared.
  if (S.size() > 2331) {
    ExternalToolVar1 = IniValueToWide(R.Trim(2140, 64));
    ExternalToolVar2 = IniValueToWide(R.Trim(2204, 64));
    ExternalToolVar3 = IniValueToWide(R.Trim(2268, 64));
  }
  if (S.size() > 2523) {
    ExternalToolVar4 = IniValueToWide(R.Trim(2332, 64));
    ExternalToolVar5 = IniValueToWide(R.Trim(2396, 64));
    ExternalToolVar6 = IniValueToWide(R.Trim(2460, 64));
  }
  if (S.size() > 2524) ExternalToolMaxParallel = R.C(2524) - 48;
  // Applied even if the field was missing, so the result lies between 1 and 10 whatever the object
  // held before.
  ExternalToolMaxParallel = std::clamp(ExternalToolMaxParallel, 1, 10);
  if (S.size() > 2526) {
    MonitoringIntervalSeconds = R.Int3(2525);
  } else {
    // Without a stored value, the interval is 20 seconds unless RunWhenAvailable is the only mode
    // on; then the repeat time is used, 2 minutes and 30 seconds giving 150. The mode flags must
    // already have been converted from the older layouts.
    MonitoringIntervalSeconds = (ScheduledNormally || Realtime || !RunWhenAvailable) ? 20 : Mins * 60 + Secs;
  }
  if (S.size() > 2528) {
    ConflictsAddNumber = R.Bit(2528, 0);
    ConflictsAddUser = R.Bit(2528, 1);
    ConflictsAddTime = R.Bit(2528, 2);
    ConflictsIfExistsAddNumber = R.Bit(2528, 3);
  } else {
    // Strings without this position get the number added to conflict names, and no user name or
    // time.
    ConflictsAddNumber = true;
    ConflictsAddUser = false;
    ConflictsAddTime = false;
    ConflictsIfExistsAddNumber = true;
  }
  return true;
}
