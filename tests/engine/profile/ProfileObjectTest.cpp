// A new profile object's initial values, its records and enumerations, and
// the SSH defaults.
#include <gtest/gtest.h>

#include <vector>

#include "engine/profile/SyncProfileBaseClass.h"
#include "tests/engine/profile/TestProfile.h"

namespace {

// Constructs fresh profile objects and pins the values their constructors leave behind. A long
// table compares one untouched object with the expected start of its plain fields, and a second
// test covers nested records, arrays and the selection pointer, which the table leaves out. The
// remaining tests check that the named constructor keeps the same starting values, that
// enumerators keep their numbers, and what SetDefaultSSHOptions writes over the zeroed SSH record.
// The tests share no objects, so they can run in any order; whoever changes an initial value has
// to change it here too.
template <class Actual, class Want>
void ExpectInitial(const char* Field, const Actual& A, const Want& W) {
  // The expected value is converted to the field's own type first, so 0, u"" or an enumerator can
  // stand in one table without an overload for each type. The conversion can also narrow: an
  // expected 256 would become 0 for an 8-bit field, so rows need values that fit the field. A
  // mismatch is reported with the field's name and the table goes on, since EXPECT_TRUE does not
  // end the test.
  EXPECT_TRUE(A == static_cast<Actual>(W)) << Field;
}

TEST(ProfileObject, EveryFieldStartsAtItsInitialValue) {
  // This one object serves the whole table. Nothing may write to it before the last row, or a row
  // would test that write instead of the constructor.
  TestProfile P;
// The first argument is used twice, as text for the failure message and as a member of P, so it
// may also be an expression such as ProfileCheckPoint.Get(). The macro is undefined after the
// table because macros ignore scopes and so short a name would clash easily.
#define E(Field, Value) ExpectInitial(#Field, P.Field, Value)
      E(Name, u"");
      E(Disabled, false);
      E(LeftPath, u"");
      E(RightPath, u"");
      E(Subfolders, false);
      E(LeftToRight, false);
      E(RightToLeft, false);
      E(UseSubfolderSelection, false);
      E(MoveFilesMode, tMoveModes::mmCopy);
      E(Lodestate, false);
      E(SubfolderSelections, u"");
      // The two time tolerances start switched on, so their limits start at 2 and 1 rather than at
      // zero.
      E(IgnoreSmallTimeDifferences, true);
      E(MaxSecondsDiff, 2);
      E(IgnoreExactHourDifferences, true);
      E(MaxExactHourDiff, 1);
      E(IgnoreTimestamp, false);
      E(IgnoreSeconds, false);
      E(BinaryCompMode, tBinaryCompModes::bcmNone);
      E(AttributeComparison, false);
      E(AdjustCase, false);
      E(AdjustFolderTimes, false);
      E(DetectHardLinks, false);
      E(EnforceHardLinks, false);
      E(AlwaysCopy, false);
      E(VerifyStatistics, false);
      E(SizeConflictAction, TSizeConflictAction::scaAsk);
      E(UseRemoteMD5Left, false);
      E(UseRemoteMD5Right, false);
      E(ExactMirrorDeletes, false);
      E(ExactMirrorReplacesNewerFiles, false);
      E(DelayDeletions, false);
      E(DeletionDelay, 14.0);
      E(OVDeletionDelay, 14.0);
      E(DeleteNonMatchingFilters, false);
      E(DeleteDeselected, false);
      E(DeleteNonMatchingMasks, false);
      E(RecycleOverwrittenFiles, false);
      E(RecycleDeletedFiles, false);
      E(MoveDeletedFilesIntoFolder, false);
      E(DeletedFilesFolderL, u"");
      E(DeletedFilesFolderR, u"");
      E(DeleteOlderVersionsPermanently, true);
      E(DontDoubleCheckDeletions, false);
      E(DontDeleteFiles, false);
      E(DatabaseSafe, false);
      E(VolumeShadowMode, tVolumeShadowModes::vsNone);
      E(SpecifyVSSWriters, false);
      E(VSSWriters, u"");
      E(CheckDestWriteable, false);
      E(TakeOwnershipAllowed, false);
      E(DetectMovedFiles, false);
      E(DetectRenamedFiles, true);
      E(VerifyAfterCopy, false);
      E(RetryOnFailedVerification, false);
      E(DontScanDest, false);
      E(DontAddFiles, false);
      E(DontReplaceFiles, false);
      E(MaxParallelCopiers, 0);
      E(BypassOSFileBuffering, false);
      E(WindowsAPICopying, false);
      E(PreserveLastAccess, false);
      E(ObeySpeedLimit, false);
      E(SpeedLimit, 0.0);
      E(IgnoreGlobalLimits, false);
      E(LargerMeansNewer, false);
      E(AlwaysAppend, false);
      E(AutoResume, false);
      E(CheckExistenceDuringCopying, false);
      E(CompareAgainDuringCopying, false);
      E(DontMirrorTimestamps, false);
      E(ZeroMeansOlder, false);
      E(CopyOnly, 0);
      E(CreateEmptyFolders, true);
      E(RemoveEmptyFolders, true);
      E(CreateNewFolderEachDay, false);
      E(IncludeTimeInCreatedFolderNames, true);
      E(FlatRightSide, false);
      E(FlatRightCopyLatest, false);
      E(IntermediateRightPath, u"");
      E(ContinueAfterInterimIncomplete, false);
      E(AlwaysUnattended, false);
      E(RightVolumeMustBe, u"");
      E(ShutDownWhenRunViaScheduler, false);
      E(ShutDownWhenRunUnattended, false);
      E(ShutDownWhenRunAttended, false);
      E(CheckboxesInPreview, false);
      E(ExecuteBefore, u"");
      E(ExecuteAfter, u"");
      E(DoRunAsUser, false);
      E(RunAsUser, u"");
      E(RunAsDomain, u"");
      E(RunAsPassword, u"");
      E(CheckFreeSpace, false);
      E(ExternalCopyingTool, u"");
      E(ExternalToolVar1, u"");
      E(ExternalToolVar2, u"");
      E(ExternalToolVar3, u"");
      E(ExternalToolVar4, u"");
      E(ExternalToolVar5, u"");
      E(ExternalToolVar6, u"");
      E(ExternalToolMaxParallel, 0);
      E(NoEmail, false);
      E(NoLogFileAttach, false);
      E(EmailAlways, false);
      E(EmailOnlyWhenError, false);
      E(EmailIfNothing, false);
      E(NoDriveMissingEmail, false);
      E(AddRecipients, false);
      E(EmailFilesOverride, 2);
      E(OverrideRecipients, u"");
      E(FileMasks, u"");
      E(UseFolderMasks, false);
      E(FolderMasks, u"");
      E(ScanWholeTreeForFolderMasks, false);
      E(IncludeAllSubfoldersOfMatchingFolders, false);
      E(Restrictions, u"");
      E(RestrictLeftToRight, false);
      E(RestrictRightToLeft, false);
      E(CopyBackupFiles, false);
      E(ExcludeFileMasks, u"");
      E(ExcludeMasksIgnoreTotally, false);
      E(HiddenFiles, true);
      E(HiddenFolders, true);
      E(NeedArchiveFlags, false);
      E(ResetArchiveFlags, false);
      E(FollowJunctionPoints, true);
      E(FilterSizes, false);
      E(MinSize, 0);
      E(MaxSize, 0);
      E(FilterTimestamps, false);
      E(MinDate, 0.0);
      E(MaxDate, 0.0);
      E(TimeFilterFolders, false);
      E(UseTargetDate, false);
      // Together with ToDaysOld and HoursOld at 0 this means that no age is set:
      // CalcAgeFilterDates then leaves MinDate and MaxDate as they are. A start of 30 would make
      // it overwrite both, MinDate with now minus 30 days and MaxDate with a fixed far date.
      E(FromDaysOld, 365000);
      E(ToDaysOld, 0);
      E(HoursOld, 0.0);
      E(TargetDate, 0.0);
      E(FilterByCreation, false);
      E(WarnReadOnly, true);
      E(WarnLarger, true);
      E(WarnNewer, true);
      E(WarnDeletions, true);
      E(WarnMoving, true);
      E(WarnDeletingPerc, 10);
      E(WarnDeletingFolder, true);
      E(WarnDeletingFolderPerc, 40);
      E(UnattendedOverwriteReadOnly, true);
      E(UnattendedOverwriteLarger, true);
      E(UnattendedOverwriteNewer, false);
      // HasRiskyUnattendedSettings needs this flag together with ExactMirrorDeletes, or
      // UnattendedOverwriteNewer together with ExactMirrorReplacesNewerFiles. All four start
      // false, so a new profile has no risky pair even when the run is forced to be unattended.
      E(UnattendedDeleteFiles, false);
      E(UnattendedDeleteMaxPercent, 90);
      // This starts on, but NeedsSpecialSafetyCheck also wants a deleting mode. Setting
      // ExactMirrorDeletes on a new profile is therefore enough to make that check necessary.
      E(UnattendedSpecialWarnings, true);
      E(ScheduledNormally, false);
      E(IntervalIsIdleTimeBetweenRuns, false);
      E(SpecifyNextRun, false);
      E(RepeatAfter, false);
      E(NextDateTime, 0.0);
      E(OrigTimeOfDay, 0.0);
      E(Days, 0);
      E(Hours, 0);
      E(Mins, 0);
      E(Secs, 0);
      E(RandomDelay, 0);
      E(RunUponShutDown, false);
      E(RunUponStartUp, false);
      E(Realtime, false);
      E(RunWhenAvailable, false);
      E(MonitoringIntervalSeconds, 0);
      E(UseMinimumPause, false);
      E(PauseHours, 0);
      E(PauseMinutes, 0);
      E(RunCompletelyOnce, false);
      E(RealTimeDeletions, false);
      E(RealTimeDeletionsSafetyDelay, 0);
      E(RealTimeRenames, false);
      E(RealTimeIgnoreTempFiles, true);
      E(FullRunBasedOnTimeSeconds, 0);
      E(FullRunBasedOnItemCount, 0);
      E(RealtimeDelaySeconds, 5);
      E(RealtimeFolderMode, false);
      E(DateConflictAction, TDCActions::dcaTakeNewest);
      // With this start, switching on Lodestate alone does not call for the special safety check;
      // the action must also be scaDelete or scaDeletePermanently.
      E(DeletedFileAction, TSCActions::scaNothing);
      E(MovedFileAction, TMVActions::mvaSmartAdjust);
      E(DetectUnchangedLeft, false);
      E(DetectUnchangedRight, false);
      E(DetectServerSizeMods, false);
      E(ConflictsAddDollar, false);
      E(ConflictsAddNumber, false);
      E(ConflictsAddUser, false);
      E(ConflictsAddTime, false);
      E(ConflictsIfExistsAddNumber, false);
      E(BothNewConflict, false);
      E(BothNewConflictCheckArchiveFlagAndTimestamp, true);
      E(CacheDestination, false);
      E(DoubleCheckCacheHoles, false);
      E(RefreshCacheEvery, 0);
      E(CacheNotRefreshedCounter, 0);
      E(CacheSource, false);
      // With no bit set, the security and permission predicates of the profile all answer false,
      // whatever its direction.
      E(SecurityFlag, 0);
      E(SecurityFlag2, 0);
      E(SharesFlag, 0);
      E(TargetDomain, u"");
      E(PartialFileUpdating, false);
      E(UseRemoteMD5Service, false);
      E(PartialFastMode, false);
      E(DontFallBackFromPartial, false);
      E(SplitResourceForks, false);
      E(LeftRemoteListing, false);
      E(RightRemoteListing, false);
      E(UseDifferentRemoteServicePaths, false);
      E(DifferentRemoteServiceFolderL, u"");
      E(DifferentRemoteServiceFolderR, u"");
      E(LocalRemoteServiceFolderL, u"");
      E(LocalRemoteServiceFolderR, u"");
      E(RedownloadServerModifiedUploads, false);
      E(LabelTargetVolume, false);
      E(TargetVolumeLabel, u"");
      E(NameForDatabase, u"");
      E(DBLeftBasePath, u"");
      E(DBRightBasePath, u"");
      E(DBReadOnly, false);
      E(CPStrategy, tCPStrategies::cpNone);
      E(NewCPInterval, tDWMQY::cNone);
      E(BuildAllIncrementalsAgainstCheckpoints, false);
      E(RemoveOldIncrementals, false);
      E(RemoveIncrementalsOlderThanDays, 0);
      E(RemoveCheckpoints, tRemoveCheckpoints::rcNone);
      E(KeepOnlyXIfAllBlocksChange, false);
      E(KeepMultipleVersions, false);
      E(MaxVersions, 0);
      E(VersioningOnlyRight, false);
      E(UseVersioningFolder, false);
      E(VersioningFolder, u"");
      E(UseVersioningSubfolder, false);
      E(UseVersioningTree, false);
      E(FilenameEncoding, false);
      E(V4EncodedUTC, false);
      E(DoNotDecodeLeftNames, false);
      E(DoNotDecodeRightNames, false);
      E(RemoveParenthesizedVersions, false);
      E(Remove12Versioning, false);
      E(CleanUpVersions, false);
      E(WaitForAccess, false);
      E(TolerateDisconnections, false);
      E(WaitMinutes, 0);
      E(RetryFileList, false);
      E(RetryProfile, false);
      E(InfiniteReruns, false);
      E(MaximumReruns, 0);
      E(RetryAfterSeconds, 0);
      E(AvoidLockedFilesRerun, false);
      E(ZipFilesIndividually, false);
      E(UseZIPPackages, false);
      E(ZipDirectlyToDest, false);
      E(UnzipAll, false);
      // This is 2 to the power of 40, whose low 32 bits are all zero. The field and anything that
      // copies it need 64 bits, because a 32-bit copy would hold 0.
      E(MaxPackageSize, 1099511627776);
      E(UseRemoteUnzipService, false);
      E(UseProfileNameForPackage, false);
      E(DontTimestampZIPs, false);
      E(ReplaceZIPPackages, false);
      E(FilesPerPackage, 25000);
      E(MaxSizeForPackage, 1099511627776);
      E(AutoUnzip, false);
      E(AutoDecrypt, false);
      // Level 0 lies outside the range 3 to 6 that UsesZipEncryption accepts, so a new profile
      // uses no ZIP encryption.
      E(EncryptionLevel, 0);
      E(EncryptionPassword, u"");
      E(DecryptRightToLeft, true);
      E(HandleMissedJobs, true);
      E(Monthly, false);
      E(NextFullRun, 0.0);
      E(LastRun, 0.0);
      E(ScheduleCalculatedAt, 0.0);
      E(NextRunTooFar, false);
      E(RunIsScheduled, false);
      E(RealTimeRunActive, false);
      E(LastRunResult, u"");
      // A narrow literal, unlike the u"" rows around it: this field holds a byte string, and the
      // conversion in ExpectInitial would not compile from a wide one.
      E(ComputerName, "");
      E(SystemVolumeSerial, 0);
      E(UseDeviatingDatabaseName, false);
      E(UseDBBasePaths, false);
      E(ExpandedLeftPath, u"");
      E(ExpandedRightPath, u"");
      E(ReplaceLeft, u"");
      E(ReplaceRight, u"");
      E(UseMainUserVariables, false);
      E(MainUserName, u"");
      E(MainUserProfile, u"");
      E(MainLocalAppData, u"");
      E(MainAppData, u"");
      E(FTPListCommand, u"");
      E(SavedLeftPath, u"");
      E(ExcludeLeftDeletedFilesFolder, false);
      E(ExcludeRightDeletedFilesFolder, false);
      E(LeftDeletedFilesFolderMask, u"");
      E(RightDeletedFilesFolderMask, u"");
      E(HasPathMasks, false);
      // The only wide text in this table that does not start empty; code that clears all texts of
      // a profile would lose it.
      E(ResourceForkPrefix, u"._");
      // The label is read through Get() and must give an empty text before any SetCheckPoint call.
      E(ProfileCheckPoint.Get(), "");
      E(DontSave, false);
      E(RunModeText, "Copying");
      E(LastSuccessfulRun, 0.0);
      E(LoadedLastRun, 0.0);
      E(CompleteCopyIf, false);
      E(CompleteCopyThreshold, 0);
      E(PartialRemoteOneByOne, false);
      E(FilenameEncodingCompanion, false);
      // Several of the numbered options start with a value other than zero, for example Opt1363 at
      // 2, Opt1655 at 3 and Opt1180 at 1000. Filling the object with zeros is therefore no
      // substitute for constructing it.
      E(Opt1083, 0);
      E(Opt1084, 0);
      E(Opt1185, 0);
      E(Opt1340, 1);
      E(Opt1359, false);
      E(Opt1362, false);
      E(Opt1363, 2);
      E(Opt1364, false);
      E(Opt1365, false);
      E(Opt1366, false);
      E(Opt1367, false);
      E(Opt1368, false);
      E(Opt1369, false);
      E(LodestateCompanion1, false);
      E(LodestateCompanion2, false);
      E(MaxBothNewPercentage, 1);
      E(Opt1665, false);
      E(Opt1666, false);
      E(Opt1667, false);
      E(Opt1377Bit0, false);
      E(Opt1654, false);
      E(Opt1655, 3);
      E(Opt1701, true);
      E(Opt1735, false);
      E(Opt1736, false);
      // Bits 0, 1, 2, 4 and 5 of this option are separate fields here, and these five start on.
      E(Opt1179Bit0, true);
      E(Opt1180, 1000);
      E(Opt1179Bit1, true);
      E(Opt1179Bit2, true);
      E(HTMLPreferLocalCopy, false);
      E(HTMLAssumeLocalFilesExist, true);
      E(Opt1179Bit5, true);
      E(Opt1179Bit4, true);
      E(Opt1184Low, 0);
      E(Opt1184High, 0);
      E(Opt1371, false);
      E(Opt1370, 1);
      E(Opt1339Old, false);
      E(Opt1059Bit6, false);
      E(Opt1372Bit6, false);
      E(Opt1261Bit1, false);
      E(Opt1400Bit2, false);
      E(Opt1400Bit3, false);
      E(Opt1377Bit4, false);
#undef E
}

// The nested records need checks of their own because the table compares single values. FTP
// Passive and the weekday mask are the two members that zero-initialisation would get wrong, so
// they depend on explicit initial values.
TEST(ProfileObject, RecordsStartZeroExceptPassiveAndWeekdays) {
  TestProfile P;
  // Pointers let the same checks run on both sides' own records without copying them.
  for (const TFTPSettings* S : {&P.LeftFTPSettings, &P.RightFTPSettings}) {
    EXPECT_TRUE(S->Passive);
    EXPECT_FALSE(S->ASCII || S->MoveFolders || S->ExtraFlag || S->ReducedRedundancy);
    // One sum covers six numbers: as long as none is negative, it is 0 exactly when all of them
    // are. If it fails, the message shows the total and not which member was set.
    EXPECT_EQ(S->Protocol + S->Port + S->Flags + S->Authentication + S->ProxyPort + S->SSLVersion, 0);
    EXPECT_TRUE(S->Proxy.empty() && S->ProxyUser.empty() && S->ProxyPassword.empty());
    EXPECT_TRUE(S->ClientCertificate.empty() && S->CertificatePassword.empty());
    EXPECT_EQ(S->OffsetsCheckedAt, 0.0);
  }
  // The record stays zero until SetDefaultSSHOptions is called. The constructor does not call it,
  // so code that needs usable SSH values has to do so.
  const TSSHOptions& O = P.AdvancedSSHSettings;
  EXPECT_EQ(O.CompressionLevel + O.EncryptionAlgorithms + O.KeyExchangeAlgorithms + O.PublicKeyAlgorithms +
                O.MACAlgorithms,
            0u);
  EXPECT_FALSE(O.AutoAdjustCiphers || O.AutoAdjustTransferBlock);
  EXPECT_EQ(O.DownloadBlockSize + O.UploadBlockSize + O.SFTPBufferSize + O.PipelineLength, 0);
  for (const TNetworkConnection* C : {&P.Connection1, &P.Connection2}) {
    EXPECT_FALSE(C->Active || C->Reconnect || C->Disconnect);
    EXPECT_TRUE(C->NetworkPath.empty() && C->UserName.empty() && C->Password.empty() &&
                C->IdentifyFilename.empty());
    EXPECT_EQ(C->IdentifySize, 0);
  }
  for (int I = 0; I < 4; ++I) {
    EXPECT_EQ(P.AdditionalTimes[I], 0.0);
    EXPECT_FALSE(P.UseAdditionalTimes[I]);
  }
  // 0x7F is 127, the seven low bits set, one for each weekday. A mask of 0 would leave no day at
  // all.
  EXPECT_EQ(P.TimeWindow.Weekdays, 0x7Fu);
  EXPECT_FALSE(P.TimeWindow.Enabled || P.TimeWindow.StopRunningProfiles || P.TimeWindow.InterruptMiddleOfFile ||
               P.TimeWindow.IgnoreOnWeekends);
  EXPECT_EQ(P.TimeWindow.FromTime + P.TimeWindow.ToTime, 0.0);
  // The selection does not exist until PrepMasks or PrepareSelection builds it, so using it on a
  // new profile would dereference a null pointer.
  EXPECT_EQ(P.Selection, nullptr);
}

// Apart from the name, the two samples are values that differ from zero and false. They would show
// it if this constructor missed the initial values that the default one applies.
TEST(ProfileObject, NamedConstructorSetsOnlyTheName) {
  TestProfile P(u"Daily backup");
  EXPECT_EQ(P.Name, u"Daily backup");
  EXPECT_EQ(P.FromDaysOld, 365000);
  EXPECT_TRUE(P.LeftFTPSettings.Passive);
}

// The numbers matter because they are stored: a new enumerator placed before an existing one would
// change the meaning of data already written. Checking a late enumerator catches this, since an
// insertion before scaDeletePermanently, for example, would turn its 4 into 5.
TEST(ProfileObject, EnumerationsAreOneByteWithTheirStoredValues) {
  EXPECT_EQ(sizeof(TSCActions), 1u);
  EXPECT_EQ(sizeof(tMoveModes), 1u);
  // Value is a plain int because the rows come from different enum classes, which have no common
  // type and do not convert by themselves.
  struct Case {
    const char* Name;
    int Value, Want;
  };
  // The loop keeps the temporary vector alive until its last pass, so the references to its
  // elements stay valid.
  for (const Case& C : std::vector<Case>{
           {"scaCopyLargerFile", static_cast<int>(TSizeConflictAction::scaCopyLargerFile), 3},
           {"dcaPrompt", static_cast<int>(TDCActions::dcaPrompt), 6},
           {"scaDeletePermanently", static_cast<int>(TSCActions::scaDeletePermanently), 4},
           {"mvaNot", static_cast<int>(TMVActions::mvaNot), 4},
           {"mmDeleteIdenticalSource", static_cast<int>(tMoveModes::mmDeleteIdenticalSource), 4},
           {"vsEarly", static_cast<int>(tVolumeShadowModes::vsEarly), 3},
           {"bcmStandard", static_cast<int>(tBinaryCompModes::bcmStandard), 1},
           {"cpRelativeToPreceding", static_cast<int>(tCPStrategies::cpRelativeToPreceding), 5},
           {"cAllTime", static_cast<int>(tDWMQY::cAllTime), 6},
           {"rcAllUnneeded", static_cast<int>(tRemoveCheckpoints::rcAllUnneeded), 2},
           {"wdSunday", static_cast<int>(TWeekDays::wdSunday), 6},
           {"laAnalyze", static_cast<int>(TLinkAction::laAnalyze), 2},
           {"sfmDirect", static_cast<int>(TFolderMappingModes::sfmDirect), 3},
           {"fmmAvoidHere", static_cast<int>(TForceMoveModes::fmmAvoidHere), 2}}) {
    EXPECT_EQ(C.Value, C.Want) << C.Name;
  }
}

TEST(ProfileObject, DefaultSSHOptions) {
  TestProfile P;
  // Everything checked below comes from this call; before it, all these members are zero or false.
  P.SetDefaultSSHOptions();
  const TSSHOptions& O = P.AdvancedSSHSettings;
  EXPECT_EQ(O.CompressionLevel, 9);
  EXPECT_TRUE(O.AutoAdjustCiphers);
  EXPECT_TRUE(O.AutoAdjustTransferBlock);
  // As a bit pattern this has bits 12, 27 and 31 clear and the other 29 set. It is no plain run of
  // ones, so it cannot be rebuilt from a count of algorithms.
  EXPECT_EQ(O.EncryptionAlgorithms, 0x77FFEFFFu);
  // This mask and the next two are unbroken runs of low bits: 7 has three, 255 has eight and
  // 0x3FFF has fourteen.
  EXPECT_EQ(O.KeyExchangeAlgorithms, 7);
  EXPECT_EQ(O.PublicKeyAlgorithms, 255);
  EXPECT_EQ(O.MACAlgorithms, 0x3FFFu);
  // The download size is a quarter of the upload size, so exchanging the two members would fail
  // here.
  EXPECT_EQ(O.DownloadBlockSize, 8192);
  EXPECT_EQ(O.UploadBlockSize, 32768);
  EXPECT_EQ(O.SFTPBufferSize, 131072);
  EXPECT_EQ(O.PipelineLength, 32);
}

}  // namespace
