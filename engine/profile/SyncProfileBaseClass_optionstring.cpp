// tSyncProfileBase::GetOptionString: the writer of the option string, field by
// field in the order of the layout table (SyncProfileBaseClass_optionlayout).
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/profile/SyncProfileBaseClass.h"
#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "filesystem/SyncFileStuff_services.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxScramble.h"
#include "foundation/NxUtils_codes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "platform/MainThread.h"

namespace {

// Positions where the writer sets its running position explicitly.
bool IsAnchor(int32_t Pos) { return Pos == 709 || Pos == 1006 || Pos == 1378; }

// Builds the string. Each put names its field; the name must be the next
// entry of the layout table, which gives position and width.
class OptionWriter {
 public:
  OptionWriter() : Buf(OptionStringLength, ' ') { Table = OptionStringLayout(Count); }

  std::string& Result() { return Buf; }
  int32_t Pos() const { return P; }

  void Char(const char* Name, char C) { Put(Next(Name), std::string(1, C)); }
  void Byte(const char* Name, int32_t Code) { Char(Name, static_cast<char>(static_cast<uint8_t>(Code & 0xFF))); }
  void YN(const char* Name, bool B) { Char(Name, B ? 'Y' : 'N'); }
  void Skip(const char* Name) { P += Next(Name).Width; }

  // Text of exactly the width; a longer text fails the save.
  void Text(const char* Name, const std::string& S) {
    const TOptionStringField& F = Next(Name);
    if (static_cast<int32_t>(S.size()) > F.Width) TooLong(F);
    Put(F, S);
    P = F.Pos + F.Width + (P - F.Pos - static_cast<int32_t>(S.size()));
  }
  // Text cut to the width at a UTF-8 character boundary.
  void TextCut(const char* Name, const std::string& S) {
    const TOptionStringField& F = Next(Name);
    size_t Len = S.size();
    if (Len > static_cast<size_t>(F.Width)) {
      Len = static_cast<size_t>(F.Width);
      while (Len > 0 && (static_cast<uint8_t>(S[Len]) & 0xC0) == 0x80) --Len;
    }
    const int32_t Start = P;
    Put(F, S.substr(0, Len));
    P = Start + F.Width;
  }
  void Scrambled(const char* Name, const std::string& S) {
    const TOptionStringField& F = Next(Name);
    if (static_cast<int32_t>(S.size()) > F.Width - 1) TooLong(F);
    std::string Block = TransposeScramble(PadTo(S, F.Width - 1), false);
    Put(F, PadTo(Block.substr(0, static_cast<size_t>(F.Width)), F.Width));
  }
  // Decimal right-aligned to at least the width. A longer number fails the
  // save before 1378; after it, it moves the running position on, which the
  // position checks then report.
  void Dec(const char* Name, int64_t V) {
    const TOptionStringField& F = Next(Name);
    std::string S = Int64ToStrWidth(V, static_cast<uint16_t>(F.Width));
    if (static_cast<int32_t>(S.size()) > F.Width && F.Pos < 1378) TooLong(F);
    Put(F, S);
  }
  // 64-bit decimal, left-aligned in exactly the width; longer fails.
  void Int64Left(const char* Name, int64_t V) {
    const TOptionStringField& F = Next(Name);
    std::string S = std::to_string(V);
    if (static_cast<int32_t>(S.size()) > F.Width) TooLong(F);
    Put(F, PadTo(S, F.Width));
  }
  void Float(const char* Name, double V, int32_t Decimals, bool AlwaysFit = false) {
    const TOptionStringField& F = Next(Name);
    std::string S = FloatToStrLocal(V, static_cast<uint16_t>(F.Width), static_cast<uint16_t>(Decimals));
    if (static_cast<int32_t>(S.size()) > F.Width && (F.Pos < 1378 || AlwaysFit)) TooLong(F);
    Put(F, S);
  }
  void Compact(const char* Name, int64_t V) {
    const TOptionStringField& F = Next(Name);
    Put(F, Guarded(F, [&] { return EncodeCompactIntN(F.Width, V); }));
  }
  void DateTime(const char* Name, double V) {
    const TOptionStringField& F = Next(Name);
    Put(F, Guarded(F, [&] { return EncodeCompactDateTime(V); }));
  }
  void Time(const char* Name, double V) {
    const TOptionStringField& F = Next(Name);
    Put(F, Guarded(F, [&] { return EncodeCompactTime(true, V); }));
  }
  // Several values in one field: the caller builds the bytes.
  void Group(const char* Name, const std::string& S) {
    const TOptionStringField& F = Next(Name);
    if (static_cast<int32_t>(S.size()) != F.Width) throw std::logic_error("option string group width");
    Put(F, S);
  }

  static std::string PadTo(const std::string& S, int32_t W) {
    std::string R = S.substr(0, static_cast<size_t>(W));
    R.resize(static_cast<size_t>(W), ' ');
    return R;
  }

 private:
  const TOptionStringField& Next(const char* Name) {
    if (Index >= Count || std::strcmp(Table[Index].Name, Name) != 0) {
      throw std::logic_error(std::string("option string field out of order: ") + Name);
    }
    const TOptionStringField& F = Table[Index++];
    if (IsAnchor(F.Pos)) P = F.Pos;
    return F;
  }
  void Put(const TOptionStringField&, const std::string& S) {
    const size_t At = static_cast<size_t>(P - 1);
    if (At + S.size() > Buf.size()) Buf.resize(At + S.size(), ' ');
    Buf.replace(At, S.size(), S);
    P += static_cast<int32_t>(S.size());
  }
  [[noreturn]] static void TooLong(const TOptionStringField& F) {
    throw SoftException("Saving profile error: the value of " + std::string(F.Name) +
                        " does not fit its " + std::to_string(F.Width) + " characters");
  }
  template <typename Fn>
  static std::string Guarded(const TOptionStringField& F, Fn Encode) {
    try {
      return Encode();
    } catch (const SoftException&) {
      throw SoftException("Saving profile error: the value of " + std::string(F.Name) +
                          " cannot be stored");
    }
  }

  std::string Buf;
  int32_t P = 1;
  const TOptionStringField* Table = nullptr;
  int32_t Count = 0;
  int32_t Index = 0;
};

char Bits(int32_t Base, std::initializer_list<std::pair<int, bool>> Flags) {
  int32_t V = Base;
  for (const auto& [Bit, On] : Flags) {
    if (On) V += 1 << Bit;
  }
  return static_cast<char>(static_cast<uint8_t>(V));
}

std::string Utf8Ini(const WideString& S) { return WideToIniValue(S); }

}  // namespace

void tSyncProfileBase::GetOptionString(std::string& Result, bool ProtectCredentials) {
  TFTPSettings& L = LeftFTPSettings;
  TFTPSettings& R = RightFTPSettings;

  // 1. Normalise.
  if (!OverrideRecipients.empty() && OverrideRecipients.find(u'@') == WideString::npos) OverrideRecipients.clear();
  if (TempExactMirror) {
    ExactMirrorDeletes = false;
    ExactMirrorReplacesNewerFiles = false;
    TempExactMirror = false;
  }
  if (TempLeftToRightOff) {
    LeftToRight = true;
    TempLeftToRightOff = false;
  }
  if (TempRightToLeftOff) {
    RightToLeft = true;
    TempRightToLeftOff = false;
  }
  if (TrimWhiteW(LeftPath).empty()) LeftPath = u"Not specified";
  if (TrimWhiteW(RightPath).empty()) RightPath = u"Not specified";
  if (IsRemotePath(LeftPath) && L.ProxyType > 0) Connection1.Active = false;
  if (IsRemotePath(RightPath) && R.ProxyType > 0) Connection2.Active = false;
  if (FromDaysOld != NoFromDaysLimit || ToDaysOld != 0 || HoursOld != 0) {
    MinDate = 0;
    MaxDate = AgeFilterEndDate;
  }
  if (R.ClientCertificate.empty()) R.ClientCertificate = "none";
  RoundNearFullMinute(NextDateTime);
  RoundNearFullMinute(NextFullRun);
  RoundNearFullMinute(OrigTimeOfDay);
  RoundNearFullMinute(TimeWindow.FromTime);
  RoundNearFullMinute(TimeWindow.ToTime);
  RoundNearFullMinute(DeletionDelay);
  RoundNearFullMinute(OVDeletionDelay);
  const std::string Versioning = WideToUtf8(VersioningFolder);
  if (Versioning.size() > 129) {
    throw SoftException("Saving profile error: the value of VersioningFolder does not fit its 129 characters");
  }
  const int32_t HoursOldSeconds = HoursOldInSeconds();  // ERangeError beyond 32 bits

  WideString StoredLeft, StoredRight;
  EncodeStoredCredentials(StoredLeft, LeftPath, ProtectCredentials);
  EncodeStoredCredentials(StoredRight, RightPath, ProtectCredentials);

  // 2-3. The fields in the order of the table.
  OptionWriter W;
  W.Text("LeftPath", Utf8Ini(StoredLeft));
  W.Text("RightPath", Utf8Ini(StoredRight));
  W.Scrambled("LeftUserName", Connection1.Active ? Utf8Ini(Connection1.UserName) : L.ProxyUser);
  W.Scrambled("RightUserName", Connection2.Active ? Utf8Ini(Connection2.UserName) : R.ProxyUser);
  W.Byte("CPStrategy", static_cast<int32_t>(CPStrategy) + 32);
  W.Byte("NewCPInterval", static_cast<int32_t>(NewCPInterval) + 32);
  W.Char("Flags611", Bits(32, {{0, CompleteCopyIf},
                               {1, RemoveOldIncrementals},
                               {2, BuildAllIncrementalsAgainstCheckpoints},
                               {3, (static_cast<int>(RemoveCheckpoints) & 1) != 0},
                               {4, (static_cast<int>(RemoveCheckpoints) & 2) != 0},
                               {6, KeepOnlyXIfAllBlocksChange}}));
  W.Byte("CompleteCopyThreshold", CompleteCopyThreshold + 32);
  W.Compact("RemoveIncrementalsOlderThanDays", RemoveIncrementalsOlderThanDays);
  W.Compact("Right.SettingTimezoneOffset", static_cast<int64_t>(R.SettingTimezoneOffset) + 2000);
  W.DateTime("Left.OffsetsCheckedAt", L.OffsetsCheckedAt);
  W.DateTime("Right.OffsetsCheckedAt", R.OffsetsCheckedAt);
  W.Text("VersioningFolder.Tail", Versioning.size() > 49 ? Versioning.substr(49) : std::string());
  W.YN("NoEmail", NoEmail);
  W.YN("NoLogFileAttach", NoLogFileAttach);
  W.YN("EmailOnlyWhenError", EmailOnlyWhenError);
  W.YN("PartialFileUpdating", PartialFileUpdating);
  W.YN("UseRemoteMD5Service", UseRemoteMD5Service);
  W.YN("PartialFastMode", PartialFastMode);
  W.Text("Connection1.NetworkPath", Utf8Ini(Connection1.NetworkPath));
  W.Text("Connection2.NetworkPath", Utf8Ini(Connection2.NetworkPath));
  W.YN("DoRunAsUser", DoRunAsUser);
  W.Text("TargetDomain", Utf8Ini(TargetDomain));
  W.DateTime("TargetDate", TargetDate);
  const TSSHOptions& S = AdvancedSSHSettings;
  W.Char("Flags953", static_cast<char>(32 + std::min<int32_t>(S.CompressionLevel, 9) + (S.AutoAdjustCiphers ? 16 : 0) +
                                       (S.AutoAdjustTransferBlock ? 64 : 0)));
  W.Compact("EncryptionAlgorithms", S.EncryptionAlgorithms);
  W.Compact("DownloadBlockSize", S.DownloadBlockSize);
  W.Compact("UploadBlockSize", S.UploadBlockSize);
  W.Text("Right.ClientCertificate", R.ClientCertificate);
  W.Byte("WarnDeletingPerc", WarnDeletingPerc + 132);
  W.YN("WarnDeletingFolder", WarnDeletingFolder);
  W.Byte("WarnDeletingFolderPerc", WarnDeletingFolderPerc + 132);
  W.Dec("MaxSecondsDiff", MaxSecondsDiff);
  W.YN("HandleMissedJobs", HandleMissedJobs);
  W.DateTime("OrigTimeOfDay", OrigTimeOfDay);
  W.Dec("RandomDelay", RandomDelay);
  W.Skip("Reserved1004");
  W.Byte("Left.Authentication", L.Authentication + 32);
  W.Byte("Right.Authentication", R.Authentication + 32);
  W.Byte("Left.Protocol", L.Protocol + 128);
  W.Byte("Right.Protocol", R.Protocol + 128);
  W.Byte("Left.SyncTimestamps", L.SyncTimestamps + 48);
  W.Byte("Right.SyncTimestamps", R.SyncTimestamps + 48);
  W.YN("Monthly", Monthly);
  W.YN("Left.ExtraFlag", L.ExtraFlag);
  W.YN("Right.ExtraFlag", R.ExtraFlag);
  W.Dec("HoursOld", HoursOldSeconds);
  W.YN("IgnoreSmallTimeDifferences", IgnoreSmallTimeDifferences);
  W.YN("IgnoreExactHourDifferences", IgnoreExactHourDifferences);
  W.Byte("Secs", (Secs >= 0 && Secs <= 59 ? Secs : 0) + 32);
  W.YN("ScheduledNormally", ScheduledNormally);
  W.YN("RepeatAfter", RepeatAfter);
  W.DateTime("NextDateTime", NextDateTime);
  W.Char("Reserved1031", ' ');
  W.Char("Flags1032", Bits(32, {{0, ExcludeMasksIgnoreTotally}}));
  W.Int64Left("MaxPackageSize", MaxPackageSize);
  W.Dec("Days", Days);
  W.Dec("Hours", Hours);
  W.Dec("Mins", Mins);
  W.Char("CheckExistenceDuringCopying", !CheckExistenceDuringCopying ? 'N' : (CompareAgainDuringCopying ? 'K' : 'J'));
  W.Char("Flags1059", Bits(32, {{0, DontTimestampZIPs},
                                {1, ReplaceZIPPackages},
                                {2, TimeWindow.IgnoreOnWeekends},
                                {3, UseTargetDate},
                                {4, UseDBBasePaths},
                                {6, Opt1059Bit6}}));
  W.YN("DatabaseSafe", DatabaseSafe);
  W.Char("Flags1061", Bits(32, {{0, Remove12Versioning},
                                {1, TolerateDisconnections},
                                {2, !WaitForAccess},
                                {3, RemoveParenthesizedVersions},
                                {4, CheckboxesInPreview},
                                {6, IntervalIsIdleTimeBetweenRuns}}));
  W.Dec("WaitMinutes", WaitMinutes);
  W.YN("Subfolders", Subfolders);
  W.YN("AlwaysUnattended", AlwaysUnattended);
  W.YN("RightToLeft", RightToLeft);
  W.YN("LeftToRight", LeftToRight);
  W.Char("Flags1070", Bits(32, {{0, DetectMovedFiles},
                                {1, DetectRenamedFiles},
                                {2, Disabled},
                                {3, EmailAlways},
                                {4, DeleteNonMatchingFilters},
                                {6, !CheckFreeSpace}}));
  W.YN("UseSubfolderSelection", UseSubfolderSelection);
  W.Char("ExactMirror", ExactMirrorDeletes ? (ExactMirrorReplacesNewerFiles ? 'J' : 'D')
                                           : (ExactMirrorReplacesNewerFiles ? 'F' : 'N'));
  W.Char("Flags1073", Bits(32, {{0, CreateEmptyFolders},
                                {1, UnattendedOverwriteReadOnly},
                                {2, UnattendedOverwriteLarger},
                                {3, UnattendedOverwriteNewer},
                                {4, UnattendedDeleteFiles},
                                {6, RealtimeFolderMode}}));
  W.Compact("Right.CacheControl", R.CacheControl);
  W.Compact("CopyOnly", CopyOnly);
  W.Byte("MaxBothNewPercentage", MaxBothNewPercentage % 200 + 32);
  W.YN("WindowsAPICopying", WindowsAPICopying);
  W.Byte("Opt1083", Opt1083);
  W.Byte("Opt1084", Opt1084);
  W.YN("NoDriveMissingEmail", NoDriveMissingEmail);
  const int32_t EmailOverride = (2 - EmailFilesOverride) & 3;
  W.Char("Flags1086", Bits(48, {{0, RestrictLeftToRight},
                                {1, RestrictRightToLeft},
                                {2, (EmailOverride & 1) != 0},
                                {3, (EmailOverride & 2) != 0},
                                {6, AddRecipients}}));
  W.Char("Flags1087", Bits(48, {{0, CacheDestination},
                                {1, DoubleCheckCacheHoles},
                                {2, CacheSource},
                                {3, UseDeviatingDatabaseName},
                                {6, DBReadOnly}}));
  W.Float("LastRun", LastRun, 10);
  W.YN("RecycleOverwrittenFiles", RecycleOverwrittenFiles);
  W.YN("RecycleDeletedFiles", RecycleDeletedFiles);
  W.YN("HiddenFiles", HiddenFiles);
  W.YN("HiddenFolders", HiddenFolders);
  W.YN("KeepMultipleVersions", KeepMultipleVersions);
  W.Dec("MaxVersions", MaxVersions);
  W.YN("UseVersioningFolder", UseVersioningFolder);
  W.YN("UseVersioningSubfolder", UseVersioningSubfolder);
  W.Text("VersioningFolder", Versioning.substr(0, 49));
  W.Char("Version", OptionStringVersion);
  W.Time("TimeWindow.FromTime", TimeWindow.FromTime);
  W.Time("TimeWindow.ToTime", TimeWindow.ToTime);
  W.Char("Flags1175", Bits(65, {{0, AlwaysAppend},
                                {1, TimeWindow.Enabled},
                                {2, TimeWindow.StopRunningProfiles},
                                {3, LargerMeansNewer},
                                {4, CleanUpVersions},
                                {5, AutoResume},
                                {6, V4EncodedUTC}}));
  W.Byte("RefreshCacheEvery", std::clamp(RefreshCacheEvery, 0, 100) + 32);
  W.Byte("CacheNotRefreshedCounter", std::clamp(CacheNotRefreshedCounter, 0, 100) + 32);
  W.Byte("SecurityFlag2", SecurityFlag2 > 0 ? (SecurityFlag2 | 32) : ' ');
  W.Char("Flags1179", Bits(65, {{0, Opt1179Bit0},
                                {1, Opt1179Bit1},
                                {2, Opt1179Bit2},
                                {3, HTMLPreferLocalCopy},
                                {4, Opt1179Bit4},
                                {5, Opt1179Bit5},
                                {6, HTMLAssumeLocalFilesExist}}));
  W.Compact("Opt1180", Opt1180);
  W.Byte("ListCommand", (L.ListCommand & 15) + 16 * (R.ListCommand & 15) + 32);
  W.Byte("Flags1184", 32 + (Opt1184Low & 3) + 4 * (Opt1184High & 3) + (DelayDeletions ? 64 : 0));
  W.Byte("Opt1185", std::min(std::abs(Opt1185), 9) + 48);
  {
    std::string Times;
    for (size_t I = 0; I < 4; ++I) {
      if (!UseAdditionalTimes[I]) {
        Times += "   ";
        continue;
      }
      try {
        Times += EncodeCompactTime(true, AdditionalTimes[I]);
      } catch (const SoftException&) {
        throw SoftException("Saving profile error: the value of AdditionalTimes cannot be stored");
      }
    }
    W.Group("AdditionalTimes", Times);
  }
  W.Byte("KeyExchangeAlgorithms", S.KeyExchangeAlgorithms + 32);
  W.Compact("PublicKeyAlgorithms", S.PublicKeyAlgorithms);
  W.Compact("MACAlgorithms", S.MACAlgorithms);
  W.Compact("SFTPBufferSize", S.SFTPBufferSize);
  W.Compact("PipelineLength", S.PipelineLength);
  W.Byte("RealTimeDeletionsSafetyDelay", RealTimeDeletionsSafetyDelay + 32);
  W.Compact("MaximumReruns", MaximumReruns);
  W.YN("Connection1.Reconnect", Connection1.Reconnect);
  W.YN("Connection2.Reconnect", Connection2.Reconnect);
  W.YN("Connection1.Disconnect", Connection1.Disconnect);
  W.YN("Connection2.Disconnect", Connection2.Disconnect);
  W.YN("Connection1.Active", Connection1.Active);
  W.YN("Connection2.Active", Connection2.Active);
  W.Text("RightVolumeMustBe", WideToUtf8(RightVolumeMustBe));
  W.DateTime("LastSuccessfulRun", LastSuccessfulRun);
  W.YN("ZipDirectlyToDest", ZipDirectlyToDest);
  W.YN("CheckDestWriteable", CheckDestWriteable);
  W.Char("Flags1256", Bits(32, {{0, RunWhenAvailable},
                                {1, Realtime},
                                {2, RunCompletelyOnce},
                                {3, UseMinimumPause},
                                {4, EmailIfNothing},
                                {6, RealTimeDeletions}}));
  W.Byte("PauseHours", PauseHours % 224 + 32);
  W.Byte("PauseMinutes", PauseMinutes % 224 + 32);
  W.Byte("UnattendedDeleteMaxPercent", UnattendedDeleteMaxPercent + 97);
  W.YN("UnzipAll", UnzipAll);
  W.Char("Flags1261", Bits(32, {{0, AttributeComparison},
                                {1, Opt1261Bit1},
                                {2, EnforceHardLinks},
                                {3, TakeOwnershipAllowed},
                                {4, DetectHardLinks},
                                {6, IgnoreGlobalLimits}}));
  W.Byte("Left.SecurityMode", L.SecurityMode + 48);
  W.Byte("Left.SSLVersion", L.SSLVersion + 48);
  W.Byte("Left.TLSCommand", L.TLSCommand + 48);
  W.Byte("Right.SecurityMode", R.SecurityMode + 48);
  W.Byte("Right.SSLVersion", R.SSLVersion + 48);
  W.Byte("Right.TLSCommand", R.TLSCommand + 48);
  W.Byte("SharesFlag", SharesFlag >= 3 ? (SharesFlag | 1) : ' ');
  W.YN("MoveByCopying", MoveByCopying);
  W.YN("UnattendedSpecialWarnings", UnattendedSpecialWarnings);
  W.Char("Flags1271", Bits(48, {{0, RetryFileList},
                                {1, RetryProfile},
                                {2, InfiniteReruns},
                                {3, ContinueAfterInterimIncomplete},
                                {6, RealTimeRenames}}));
  W.Dec("RetryAfterSeconds", RetryAfterSeconds);
  W.YN("ObeySpeedLimit", ObeySpeedLimit);
  W.Float("SpeedLimit", SpeedLimit, 3, true);
  W.YN("FilterSizes", FilterSizes);
  W.Int64Left("MinSize", MinSize);
  W.Int64Left("MaxSize", MaxSize);
  W.YN("FilterTimestamps", FilterTimestamps);
  W.Dec("Left.Port", L.Port % 100000);
  W.Dec("Right.Port", R.Port % 100000);
  W.YN("UseFolderMasks", UseFolderMasks);
  W.Char("Flags1325", Bits(65, {{0, BinaryCompMode != tBinaryCompModes::bcmNone},
                                {3, PreserveLastAccess},
                                {4, LeftRemoteListing},
                                {5, RightRemoteListing}}));
  W.YN("AdjustCase", AdjustCase);
  W.Char("Flags1327", Bits(48, {{0, DontReplaceFiles},
                                {1, DontScanDest},
                                {2, DontAddFiles},
                                {3, AlwaysCopy},
                                {6, RedownloadServerModifiedUploads}}));
  W.YN("VerifyStatistics", VerifyStatistics);
  W.Char("Flags1329", Bits(65, {{0, ScanWholeTreeForFolderMasks},
                                {1, IncludeAllSubfoldersOfMatchingFolders},
                                {2, TimeFilterFolders},
                                {3, FollowJunctionPoints},
                                {4, SplitResourceForks},
                                {5, DetectServerSizeMods}}));
  W.YN("CopyBackupFiles", CopyBackupFiles);
  W.YN("AdjustFolderTimes", AdjustFolderTimes);
  W.Char("Flags1332", Bits(32, {{0, FlatRightSide},
                                {1, FlatRightCopyLatest},
                                {2, ZeroMeansOlder},
                                {3, !RealTimeIgnoreTempFiles},
                                {4, SpecifyVSSWriters},
                                {6, UseDifferentRemoteServicePaths}}));
  W.YN("CreateNewFolderEachDay", CreateNewFolderEachDay);
  W.YN("WarnReadOnly", WarnReadOnly);
  W.YN("WarnLarger", WarnLarger);
  W.YN("WarnNewer", WarnNewer);
  W.YN("WarnDeletions", WarnDeletions);
  W.Byte("VolumeShadowMode", static_cast<int32_t>(VolumeShadowMode) + 48);
  W.YN("SpecifyNextRun", !SpecifyNextRun);
  W.Dec("Opt1340", Opt1340);
  W.Dec("FromDaysOld", FromDaysOld);
  W.Dec("ToDaysOld", ToDaysOld);
  W.Byte("MoveFilesMode", static_cast<int32_t>(MoveFilesMode) + 48);
  W.YN("Opt1359", Opt1359);
  W.Char("Flags1360", Bits(32, {{0, RunUponShutDown},
                                {1, RunUponStartUp},
                                {2, (static_cast<int>(SizeConflictAction) & 1) != 0},
                                {3, (static_cast<int>(SizeConflictAction) & 2) != 0},
                                {6, AvoidLockedFilesRerun}}));
  W.YN("RemoveEmptiedBaseFolder", RemoveEmptiedBaseFolder);
  W.YN("Opt1362", Opt1362);
  W.Byte("Opt1363", Opt1363 + 65);
  W.Group("Opt1364", BoolToYN(Opt1364) + BoolToYN(Opt1365) + BoolToYN(Opt1366) + BoolToYN(Opt1367) +
                         BoolToYN(Opt1368) + BoolToYN(Opt1369));
  W.Byte("Opt1370", Opt1370 + 48);
  W.YN("Opt1371", Opt1371);
  W.Char("Flags1372", Bits(32, {{0, Lodestate},
                                {1, ShutDownWhenRunViaScheduler},
                                {2, ShutDownWhenRunUnattended},
                                {3, ShutDownWhenRunAttended},
                                {4, ConflictsAddDollar},
                                {6, Opt1372Bit6}}));
  W.YN("LodestateCompanion1", LodestateCompanion1);
  W.Byte("Flags1374", 48 + (static_cast<int32_t>(DateConflictAction) & 7) + (BothNewConflict ? 8 : 0) +
                          (BothNewConflictCheckArchiveFlagAndTimestamp ? 16 : 0) + (DetectUnchangedLeft ? 32 : 0) +
                          (DetectUnchangedRight ? 64 : 0));
  W.YN("LodestateCompanion2", LodestateCompanion2);
  W.Byte("DeletedFileAction", static_cast<int32_t>(DeletedFileAction) + 48);
  W.Char("Flags1377", Bits(32, {{0, Opt1377Bit0},
                                {1, DontDeleteFiles},
                                {2, FilterByCreation},
                                {3, PartialRemoteOneByOne},
                                {4, Opt1377Bit4},
                                {6, BypassOSFileBuffering}}));
  W.DateTime("DeletionDelay", DeletionDelay);
  W.DateTime("OVDeletionDelay", OVDeletionDelay);
  W.Char("Flags1388", Bits(32, {{0, DeleteOlderVersionsPermanently},
                                {1, DoNotDecodeLeftNames},
                                {2, DoNotDecodeRightNames},
                                {3, DontDoubleCheckDeletions},
                                {4, DeleteNonMatchingMasks},
                                {6, DeleteDeselected}}));
  W.DateTime("NextFullRun", NextFullRun);
  W.Compact("Left.Flags", L.Flags);
  W.Compact("Right.Flags", R.Flags);
  W.Char("Flags1400", Bits(32, {{0, TimeWindow.InterruptMiddleOfFile},
                                {1, DontFallBackFromPartial},
                                {2, Opt1400Bit2},
                                {3, Opt1400Bit3},
                                {4, VersioningOnlyRight},
                                {6, LabelTargetVolume}}));
  W.Text("OverrideRecipients", WideToUtf8(OverrideRecipients));
  W.YN("Opt1654", Opt1654);
  W.Dec("Opt1655", Opt1655);
  W.Group("TimeWindow.Weekdays", EncodeWeekdaySet(static_cast<uint8_t>(TimeWindow.Weekdays & AllWeekdays)));
  W.Byte("MovedFileAction", static_cast<int32_t>(MovedFileAction) + 48);
  W.Group("Opt1665", BoolToYN(Opt1665) + BoolToYN(Opt1666) + BoolToYN(Opt1667));
  W.Float("MinDate", MinDate, 7);
  W.Float("MaxDate", MaxDate, 7);
  W.YN("UseVersioningTree", UseVersioningTree);
  W.YN("WarnMoving", WarnMoving);
  W.YN("RemoveEmptyFolders", RemoveEmptyFolders);
  W.YN("Opt1701", Opt1701);
  W.Byte("MaxParallelCopiers", std::min(MaxParallelCopiers, 100) + 48);
  W.TextCut("ComputerName", ComputerName);
  W.Int64Left("SystemVolumeSerial", SystemVolumeSerial);
  W.YN("Opt1735", Opt1735);
  W.YN("Opt1736", Opt1736);
  W.Float("ScheduleCalculatedAt", ScheduleCalculatedAt, 6);
  W.YN("IncludeTimeInCreatedFolderNames", IncludeTimeInCreatedFolderNames);
  W.YN("DontMirrorTimestamps", DontMirrorTimestamps);
  W.Char("Flags1755", Bits(64, {{0, L.Passive},
                                {1, R.Passive},
                                {2, L.ASCII},
                                {3, R.ASCII},
                                {4, L.MoveFolders},
                                {5, R.MoveFolders}}));
  W.Byte("SecurityFlag", SecurityFlag > 0 ? (SecurityFlag | 64) : ' ');
  W.Char("Flags1757", Bits(32, {{0, VerifyAfterCopy},
                                {1, RetryOnFailedVerification},
                                {2, L.ReducedRedundancy},
                                {3, R.ReducedRedundancy},
                                {4, UseRemoteMD5Left},
                                {6, UseRemoteMD5Right}}));
  W.Compact("Left.ListingTimezoneOffset", static_cast<int64_t>(L.ListingTimezoneOffset) + 2000);
  W.Compact("Right.ListingTimezoneOffset", static_cast<int64_t>(R.ListingTimezoneOffset) + 2000);
  W.Compact("Left.SettingTimezoneOffset", static_cast<int64_t>(L.SettingTimezoneOffset) + 2000);
  // 4. A number longer than its field between 1378 and here.
  if (W.Pos() != 1767) throw SoftException("p<>1767");
  W.Char("UseZIPPackages", !UseZIPPackages ? 'N' : (UseProfileNameForPackage ? 'K' : 'J'));
  W.Dec("FilesPerPackage", FilesPerPackage);
  W.Int64Left("MaxSizeForPackage", MaxSizeForPackage);
  W.Dec("MaxExactHourDiff", MaxExactHourDiff);
  W.Char("Flags1790", Bits(48, {{0, IgnoreTimestamp}, {1, IgnoreSeconds}}));
  W.Char("FilenameEncoding", !FilenameEncoding ? 'N' : (FilenameEncodingCompanion ? 'J' : 'K'));
  W.YN("ZipFilesIndividually", ZipFilesIndividually);
  W.Dec("EncryptionLevel", EncryptionLevel % 10);
  W.Scrambled("EncryptionPassword", Utf8Ini(EncryptionPassword));
  W.YN("DecryptRightToLeft", DecryptRightToLeft);
  W.Dec("Left.ProxyType", L.ProxyType % 10);
  W.Scrambled("Left.Proxy", L.Proxy);
  W.Dec("Left.ProxyPort", L.ProxyPort % 100000);
  W.Scrambled("Right.CertificatePassword", R.CertificatePassword);
  W.Scrambled("LeftPassword", Connection1.Active ? Utf8Ini(Connection1.Password) : L.ProxyPassword);
  W.Dec("Right.ProxyType", R.ProxyType % 10);
  W.Scrambled("Right.Proxy", R.Proxy);
  W.Dec("Right.ProxyPort", R.ProxyPort % 100000);
  W.Scrambled("RunAsDomain", Utf8Ini(RunAsDomain));
  W.Scrambled("RightPassword", Connection2.Active ? Utf8Ini(Connection2.Password) : R.ProxyPassword);
  W.YN("MoveDeletedFilesIntoFolder", MoveDeletedFilesIntoFolder);
  W.YN("NeedArchiveFlags", NeedArchiveFlags);
  W.YN("ResetArchiveFlags", ResetArchiveFlags);
  W.YN("UseRemoteUnzipService", UseRemoteUnzipService);
  W.Compact("FullRunBasedOnTimeSeconds", FullRunBasedOnTimeSeconds);
  W.Compact("FullRunBasedOnItemCount", FullRunBasedOnItemCount);
  W.Compact("Connection1.IdentifySize", Connection1.IdentifySize);
  W.Compact("Connection2.IdentifySize", Connection2.IdentifySize);
  W.Text("Connection1.IdentifyFilename", Utf8Ini(Connection1.IdentifyFilename));
  W.Text("Connection2.IdentifyFilename", Utf8Ini(Connection2.IdentifyFilename));
  W.Compact("RealtimeDelaySeconds", RealtimeDelaySeconds);
  W.Text("ExternalCopyingTool", WideToUtf8(ExternalCopyingTool));
  W.Text("ExternalToolVar1", Utf8Ini(ExternalToolVar1));
  W.Text("ExternalToolVar2", Utf8Ini(ExternalToolVar2));
  W.Text("ExternalToolVar3", Utf8Ini(ExternalToolVar3));
  W.Text("ExternalToolVar4", Utf8Ini(ExternalToolVar4));
  W.Text("ExternalToolVar5", Utf8Ini(ExternalToolVar5));
  W.Text("ExternalToolVar6", Utf8Ini(ExternalToolVar6));
  W.Byte("ExternalToolMaxParallel", ExternalToolMaxParallel + 48);
  W.Compact("MonitoringIntervalSeconds", MonitoringIntervalSeconds);
  W.Char("Flags2528", Bits(32, {{0, ConflictsAddNumber},
                                {1, ConflictsAddUser},
                                {2, ConflictsAddTime},
                                {3, ConflictsIfExistsAddNumber}}));
  W.Char("EndMark", OptionStringVersion);
  // 5. A number longer than its field after 1767.
  if (W.Pos() != OptionStringLength + 1) throw SoftException("Saving profile error, p<>2528+1");

  // 6-8.
  std::string& Out = W.Result();
  for (char& C : Out) {
    if (C == '\0') C = ' ';
  }
  CalcAgeFilterDates();
  if (MainThread().IsMainThread()) SetLastWrittenOptionString(Out);
  Result = std::move(Out);
}
