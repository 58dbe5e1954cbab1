// Reading option strings back: the round trip of the current layout, older
// layouts from small hand-made strings, the quick readers, and damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass.h"
#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_codes.h"
#include "foundation/NxUtils_settings.h"
#include "tests/engine/profile/QuickReaders.h"
#include "tests/engine/profile/TestProfile.h"
#include "tests/support/TestSupport.h"

namespace {

// P is not const because saving can change the profile itself: an empty LeftPath, for example, is
// "Not specified" in the object afterwards.
std::string Write(tSyncProfileBase& P) {
  std::string S;
  P.GetOptionString(S, false);
  return S;
}

// Pos counts from 1, as the layout does, so Put(S, 1168, "9") overwrites index 1167. The length of
// S stays the same as long as Value ends inside S; a longer Value would make S grow, and a Pos
// more than one past the end throws std::out_of_range.
void Put(std::string& S, int32_t Pos, const std::string& Value) {
  S.replace(static_cast<size_t>(Pos - 1), Value.size(), Value);
}

// A profile with most settings away from their initial values.
void FillProfile(tSyncProfileBase& P) {
  // The accented letters here, in VersioningFolder and in EncryptionPassword make the round trip
  // cover text beyond ASCII as well.
  P.LeftPath = u"/home/user/left dir/é";
  P.RightPath = u"/mnt/backup/right";
  P.Subfolders = true;
  P.LeftToRight = true;
  P.ExactMirrorDeletes = true;
  P.ExactMirrorReplacesNewerFiles = true;
  P.CheckExistenceDuringCopying = true;
  P.CompareAgainDuringCopying = true;
  P.MaxSecondsDiff = 7;
  P.HoursOld = 1.5;
  P.Days = 2;
  P.Hours = 3;
  P.Mins = 4;
  P.Secs = 5;
  P.ScheduledNormally = true;
  P.NextDateTime = 46000.5;
  P.OrigTimeOfDay = 46000.25;
  P.LastRun = 45999.1234567891;
  P.LastSuccessfulRun = 45998.75;
  P.TimeWindow.Enabled = true;
  P.TimeWindow.FromTime = 0.25;
  P.TimeWindow.ToTime = 0.75;
  // 0x15 is 1 + 4 + 16, so three days are set. An empty set would not do here, because it reads
  // back as AllWeekdays.
  P.TimeWindow.Weekdays = 0x15;
  P.UseAdditionalTimes[2] = true;
  P.AdditionalTimes[2] = 0.5;
  // 71 characters do not fit into the 49 at position 1119, so the last 21 v and the ü go into
  // VersioningFolder.Tail at 629. A reader that forgot to join the two parts would fail the round
  // trip.
  P.VersioningFolder = WideString(70, u'v') + u"ü";
  P.UseVersioningFolder = true;
  P.KeepMultipleVersions = true;
  P.MaxVersions = 12;
  P.EncryptionLevel = 5;
  P.EncryptionPassword = u"pässword";
  P.UseZIPPackages = true;
  P.FilesPerPackage = 1234;
  P.MaxSizeForPackage = 987654321;
  P.MinSize = 10;
  // Larger than 32 bits can hold, like IdentifySize below, so a reader that narrows the number is
  // noticed.
  P.MaxSize = 20000000000LL;
  P.FilterSizes = true;
  P.SpeedLimit = 12.5;
  // The enum values and flags in this function have to be ones the reader gives back unchanged.
  // scaOldDelete would return as scaDelete, and a SharesFlag of 2 as 1.
  P.DeletedFileAction = TSCActions::scaDeletePermanently;
  P.MovedFileAction = TMVActions::mvaAdjustOnRight;
  P.DateConflictAction = TDCActions::dcaCopyDest2Source;
  P.BothNewConflict = true;
  // 69, with the bit 64 already set: the writer adds that bit to the stored character. A value of
  // 0 would come back as 81.
  P.SecurityFlag = 64 | 5;
  P.SecurityFlag2 = 33;
  P.SharesFlag = 5;
  P.SizeConflictAction = TSizeConflictAction::scaCopyLargerFile;
  P.CPStrategy = tCPStrategies::cpRelativeToPreceding;
  P.NewCPInterval = tDWMQY::cMonth;
  P.RemoveCheckpoints = tRemoveCheckpoints::rcAllUnneeded;
  P.RemoveIncrementalsOlderThanDays = 33;
  P.CompleteCopyThreshold = 80;
  P.DeletionDelay = 3;
  P.OVDeletionDelay = 5;
  P.OverrideRecipients = u"a@example.org";
  P.ComputerName = "host";
  // Above 2147483647, so it survives only if the serial is read as an unsigned 32-bit number.
  P.SystemVolumeSerial = 4000000000u;
  P.ScheduleCalculatedAt = 46000.123456;
  P.LeftFTPSettings.Protocol = 3;
  P.LeftFTPSettings.Port = 2222;
  P.LeftFTPSettings.Authentication = 16;
  P.LeftFTPSettings.Flags = 4096;
  P.LeftFTPSettings.Proxy = "proxy.example";
  P.LeftFTPSettings.ProxyPort = 8080;
  P.LeftFTPSettings.ProxyType = 2;
  P.LeftFTPSettings.ProxyUser = "puser";
  P.LeftFTPSettings.ProxyPassword = "psecret";
  P.LeftFTPSettings.ListingTimezoneOffset = -120;
  P.RightFTPSettings.ClientCertificate = "cert.pem";
  P.RightFTPSettings.CertificatePassword = "certpw";
  P.RightFTPSettings.CacheControl = 3;
  P.Connection2.Active = true;
  P.Connection2.NetworkPath = u"smb://server/share";
  P.Connection2.UserName = u"netuser";
  P.Connection2.Password = u"netpw";
  P.Connection2.IdentifySize = 123456789012LL;
  P.Connection2.IdentifyFilename = u"marker.txt";
  P.RunAsDomain = u"DOMAIN";
  P.RightFTPSettings.Port = 21;
  P.RightFTPSettings.ProxyPort = 21;
  P.MaxParallelCopiers = 3;
  P.ExternalToolVar6 = u"var six";
  P.ExternalToolMaxParallel = 4;
  P.MonitoringIntervalSeconds = 45;
  P.ConflictsAddTime = true;
  P.Opt1655 = 77;
  P.Opt1083 = 200;
  P.WarnDeletingPerc = -10;
  P.AdvancedSSHSettings.CompressionLevel = 6;
  P.AdvancedSSHSettings.EncryptionAlgorithms = 12345;
  P.AdvancedSSHSettings.KeyExchangeAlgorithms = 5;
  P.AdvancedSSHSettings.PublicKeyAlgorithms = 17;
  // Must not be 0: a stored 0 makes the reader replace the complete SSH block by its defaults, and
  // the other SSH values set here would be lost.
  P.AdvancedSSHSettings.MACAlgorithms = 99;
  P.AdvancedSSHSettings.DownloadBlockSize = 4096 * 4;
  P.AdvancedSSHSettings.UploadBlockSize = 65536;
  P.AdvancedSSHSettings.SFTPBufferSize = 262144;
  P.AdvancedSSHSettings.PipelineLength = 8;
}

TEST(OptionStringReader, WriteThenReadGivesEveryFieldBack) {
  TestProfile A;
  FillProfile(A);
  const std::string S = Write(A);
  TestProfile B;
  ASSERT_TRUE(B.SetOptionString(S));
  EXPECT_EQ(B.RunAsDomain, u"");  // kept in a key of its own
  // The string does not carry this value, so it is copied by hand; the second write then starts
  // from the same value as the first.
  B.RunAsDomain = A.RunAsDomain;
  // Writing the read profile again gives the same string: every field of the
  // layout came back.
  EXPECT_EQ(Write(B), S);
  // Equal strings alone would not reveal a field that the writer leaves out or writes as a
  // constant, so a selection of values is compared directly too.
  EXPECT_EQ(B.LeftPath, A.LeftPath);
  EXPECT_EQ(B.VersioningFolder, A.VersioningFolder);
  EXPECT_EQ(B.EncryptionPassword, u"pässword");
  EXPECT_EQ(B.LeftFTPSettings.ProxyPassword, "psecret");
  EXPECT_EQ(B.Connection2.Password, u"netpw");
  EXPECT_EQ(B.Connection2.IdentifySize, 123456789012LL);
  EXPECT_EQ(B.SystemVolumeSerial, 4000000000u);
  // Exact comparison works because LastRun is stored as text with ten decimals, and the value in
  // FillProfile has no more than ten.
  EXPECT_DOUBLE_EQ(B.LastRun, A.LastRun);
  EXPECT_EQ(B.TimeWindow.Weekdays, 0x15u);
  EXPECT_TRUE(B.UseAdditionalTimes[2]);
  EXPECT_FALSE(B.UseAdditionalTimes[1]);
  EXPECT_EQ(B.DeletedFileAction, TSCActions::scaDeletePermanently);
  EXPECT_EQ(B.AdvancedSSHSettings.MACAlgorithms, 99u);
  // One second of tolerance, expressed in days: the next run is stored in a compact form that does
  // not keep the full precision of a double.
  EXPECT_NEAR(B.NextDateTime, 46000.5, 1.0 / 86400);
}

TEST(OptionStringReader, MoveFlagsOfTheOnceReservedCharacters) {
  // 1269 and 1361 were always "N": older profiles read both as off.
  struct Case {
    bool ByCopying, RemoveBase;
    const char *At1269, *At1361;
  };
  for (const Case& C : std::vector<Case>{{false, false, "N", "N"}, {true, false, "Y", "N"}, {false, true, "N", "Y"}}) {
    TestProfile A;
    A.MoveByCopying = C.ByCopying;
    A.RemoveEmptiedBaseFolder = C.RemoveBase;
    const std::string S = Write(A);
    EXPECT_EQ(S.substr(1268, 1), C.At1269);
    EXPECT_EQ(S.substr(1360, 1), C.At1361);
    TestProfile B;
    // Both flags start as true, so an "N" passes only if the reader really assigns false instead
    // of leaving the field alone.
    B.MoveByCopying = B.RemoveEmptiedBaseFolder = true;
    ASSERT_TRUE(B.SetOptionString(S));
    EXPECT_EQ(B.MoveByCopying, C.ByCopying);
    EXPECT_EQ(B.RemoveEmptiedBaseFolder, C.RemoveBase);
  }
}

// These values are saved without an error but come back different. The expectations fix what each
// one turns into, so a change in the reader's conversions shows up here.
TEST(OptionStringReader, ValuesTheReaderDoesNotTakeBack) {
  TestProfile A;
  A.AlwaysUnattended = true;
  A.VolumeShadowMode = tVolumeShadowModes::vsAll;
  A.SecurityFlag = 0;  // stored as ' ', read as 81
  A.SharesFlag = 2;
  A.DeletedFileAction = TSCActions::scaOldDelete;
  A.EncryptionLevel = 2;
  A.LastSuccessfulRun = 45000.0 + 1.26 / 86400;
  TestProfile B;
  ASSERT_TRUE(B.SetOptionString(Write(A)));
  EXPECT_FALSE(B.AlwaysUnattended);
  EXPECT_EQ(B.VolumeShadowMode, tVolumeShadowModes::vsNone);
  EXPECT_EQ(B.SecurityFlag, 81);
  EXPECT_EQ(B.SharesFlag, 1);
  EXPECT_EQ(B.DeletedFileAction, TSCActions::scaDelete);
  EXPECT_EQ(B.EncryptionLevel, 6);
  // 1.26 seconds come back as 1 second, so the fraction is dropped. The tolerance of 1e-9 days is
  // less than a tenth of a millisecond and would not hide the lost 0.26 seconds.
  EXPECT_NEAR(B.LastSuccessfulRun, 45000.0 + 1.0 / 86400, 1e-9);
}

// The last run's field holds a date; a number no date has is no run, and
// the profile it came in is saved again as it is read.
TEST(OptionStringReader, ALastRunBeyondEveryDateReadsAsNeverRun) {
  TestProfile A;
  const std::string Base = Write(A);
  const struct {
    const char* Text;
    double Want;
  } Cases[] = {
      {"45000.5             ", 45000.5},
      {"-693593             ", -693593.0},
      {"2958465.99          ", 2958465.99},
      {"2958466             ", 0.0},
      {"-693594             ", 0.0},
      {"11111111111111111111", 0.0},
      {"-1e300              ", 0.0},
  };
  // The texts are 20 characters long, the width of the field, so nothing of the old value remains
  // behind them. They test both limits from either side: -693593 is kept and -693594 reads as 0,
  // 2958465.99 is kept and 2958466 reads as 0.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    std::string S = Base;
    Put(S, 1088, C.Text);
    // The quick reader and the complete reader have to agree on which numbers count as a date.
    EXPECT_DOUBLE_EQ(OptStrGetLastRun(S), C.Want);
    TestProfile B;
    ASSERT_TRUE(B.SetOptionString(S));
    EXPECT_DOUBLE_EQ(B.LastRun, C.Want);
    std::string Again;
    // Saving is the step at risk: twenty digits taken over as they are would need 31 characters
    // with the point and ten decimals, but the field has 20.
    EXPECT_NO_THROW(B.GetOptionString(Again, false));
  }
}

// A number that its field could not hold when written again (more digits
// before the point than the field leaves beside its decimals) reads as an
// empty field does, and the profile is saved again.
TEST(OptionStringReader, NumbersTooLongToBeWrittenBackReadAsTheirDefaults) {
  TestProfile A;
  const std::string Base = Write(A);
  const struct {
    int32_t Pos;
    const char* Text;
    // A pointer to member lets one loop body check fields of different names; B.*C.Field picks the
    // field from the profile just read.
    double tSyncProfileBase::*Field;
    double Want;  // NaN: as the field left empty
  } Cases[] = {
      {1278, "9999.999", &tSyncProfileBase::SpeedLimit, 9999.999},
      {1278, "99999999", &tSyncProfileBase::SpeedLimit, NAN},
      {1668, "45000.25       ", &tSyncProfileBase::MinDate, 45000.25},
      {1668, "999999999999999", &tSyncProfileBase::MinDate, NAN},
      {1683, "99999999       ", &tSyncProfileBase::MaxDate, NAN},
      {1737, "123456789.5     ", &tSyncProfileBase::ScheduleCalculatedAt, 123456789.5},
      {1737, "1234567890123456", &tSyncProfileBase::ScheduleCalculatedAt, NAN},
  };
  // MinDate and MaxDate are 15 wide and written with seven decimals and a point, which leaves
  // seven digits before the point. 45000.25 has five and is kept; 99999999 has eight and is
  // dropped.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // Reads Base with one field replaced and returns what arrives in that field. It uses
    // EXPECT_TRUE because the ASSERT macros return without a value and do not compile in a
    // function that returns a double.
    const auto Read = [&](const std::string& Text) {
      std::string S = Base;
      Put(S, C.Pos, Text);
      TestProfile B;
      EXPECT_TRUE(B.SetOptionString(S));
      return B.*C.Field;
    };
    // The expected default is obtained by reading the same field filled with blanks, so the test
    // needs no copy of the reader's default values.
    const double Empty = Read(std::string(std::strlen(C.Text), ' '));
    std::string S = Base;
    Put(S, C.Pos, C.Text);
    TestProfile B;
    ASSERT_TRUE(B.SetOptionString(S));
    // NaN marks the cases that expect the default. It has to be found with isnan, since NaN
    // compares unequal even to itself.
    EXPECT_DOUBLE_EQ(B.*C.Field, std::isnan(C.Want) ? Empty : C.Want);
    std::string Again;
    EXPECT_NO_THROW(B.GetOptionString(Again, false));
    EXPECT_EQ(Again.size(), S.size());
  }
}

TEST(OptionStringReader, ShortTextsAndTheOldestLayout) {
  TestProfile P;
  P.Name = u"keep";
  P.Days = 9;
  // One character short of the 1067 that the reader needs at least; the refusal must leave the
  // earlier values in place.
  EXPECT_FALSE(P.SetOptionString(std::string(1066, ' ')));
  EXPECT_EQ(P.Days, 9);
  EXPECT_EQ(P.LeftPath, u"");

  // A string of the oldest layout: blanks, yes/no characters at its yes/no
  // positions, and paths padded with blanks, which are trimmed.
  std::string Oldest(1067, ' ');
  // These positions must hold a yes/no character for a text this short to be accepted; left blank,
  // they make the reader refuse it.
  for (const int32_t Pos : {1021, 1022, 1024, 1025, 1066}) Put(Oldest, Pos, "N");
  // Replaces the N just put at 1066, so the string holds a yes as well as no characters.
  Put(Oldest, 1066, "J");
  Put(Oldest, 1, "  /old/left");
  Put(Oldest, 256, "/old/right");
  TestProfile Q;
  // The start values are the opposite of what is expected below, so the results have to come from
  // the reader and not from the constructor.
  Q.WarnReadOnly = Q.WarnLarger = Q.WarnNewer = Q.WarnDeletions = false;
  Q.ExternalToolMaxParallel = 0;
  ASSERT_TRUE(Q.SetOptionString(Oldest));
  EXPECT_EQ(Q.LeftPath, u"/old/left");
  EXPECT_EQ(Q.RightPath, u"/old/right");
  EXPECT_TRUE(Q.Subfolders);
  // Saving can alter Q, so the checks after this line see the profile as it is after a save.
  EXPECT_NO_THROW((void)Write(Q));  // and it can be saved again
  EXPECT_TRUE(Q.WarnReadOnly && Q.WarnLarger && Q.WarnNewer && Q.WarnDeletions);
  EXPECT_TRUE(Q.ConflictsAddNumber);
  EXPECT_FALSE(Q.ConflictsAddUser);
  EXPECT_FALSE(Q.ConflictsAddTime);
  EXPECT_TRUE(Q.ConflictsIfExistsAddNumber);
  for (const TFTPSettings* F : {&Q.LeftFTPSettings, &Q.RightFTPSettings}) {
    EXPECT_EQ(F->Port, 21);
    EXPECT_EQ(F->ProxyPort, 21);
    EXPECT_TRUE(F->Passive);
    EXPECT_EQ(F->Authentication, 4);
    EXPECT_EQ(F->Flags, 1024);  // bit 10 for layouts before 'M'
  }
  EXPECT_FALSE(Q.UseZIPPackages);
  EXPECT_FALSE(Q.UseRemoteUnzipService);
  EXPECT_EQ(Q.ExternalToolMaxParallel, 1);
  EXPECT_EQ(Q.TimeWindow.Weekdays, AllWeekdays);
  EXPECT_EQ(Q.AdvancedSSHSettings.PipelineLength, 32);  // SSH defaults before '9'

  // Texts of 1,067 to 1,167 characters that are no oldest-layout string are
  // refused and change nothing; a longer one is read whatever it holds.
  std::string Control = Oldest;
  // A plain index, so this is position 601 in the counting that Put uses.
  Control[600] = '\x01';
  std::string NoYesNo = Oldest;
  Put(NoYesNo, 1024, "x");
  std::string NoNumber = Oldest;
  // A letter inside a number field, with otherwise valid yes/no characters; the number check alone
  // has to refuse this text.
  Put(NoNumber, 1050, " 1x2");
  for (const std::string& Damaged : {std::string(1067, ' '), std::string(1100, 'x'), std::string(1167, 'J'), Control,
                                     NoYesNo, NoNumber}) {
    SCOPED_TRACE(Damaged.size());
    TestProfile D;
    // Values set beforehand show whether a refused text has wiped or partly overwritten the
    // profile.
    D.LeftPath = u"/keep";
    D.Days = 9;
    EXPECT_FALSE(IsReadableOptionString(Damaged));
    EXPECT_FALSE(D.SetOptionString(Damaged));
    EXPECT_EQ(D.LeftPath, u"/keep");
    EXPECT_EQ(D.Days, 9);
  }
  std::string Numbers = Oldest;
  Put(Numbers, 1046, "  12");
  Put(Numbers, 1054, "1234");
  // 1067 + 100 is 1167, the longest text that is still checked. One character more reaches the
  // version position 1168, and then even a text of nothing but x is accepted.
  EXPECT_TRUE(IsReadableOptionString(Numbers + std::string(100, ' ')));
  EXPECT_TRUE(IsReadableOptionString(std::string(1168, 'x')));
}

// Gives the thread a settings store of its own in a temporary directory, because reading an old
// layout can depend on a program setting. Base is the string of an untouched profile, which the
// tests then patch into older layouts.
class OldLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Store = std::make_unique<TNxSQLIniFile>(Utf8ToWide(Dir.Sub("Prefs/settings.cfg")));
    // A plain pointer; Store keeps the ownership. It therefore has to be cleared in TearDown,
    // before the store is destroyed with the fixture.
    ThreadSettingsStore = Store.get();
    TestProfile P;
    Base = Write(P);
  }
  void TearDown() override { ThreadSettingsStore = nullptr; }

  // Declared before Store, so it is destroyed after it and the directory outlives the store that
  // uses it.
  testsupport::ScopedTempDir Dir;
  std::unique_ptr<TNxSQLIniFile> Store;
  std::string Base;
};

TEST_F(OldLayoutTest, DeleteNonMatchingFiltersBeforeJNeedsTheProgramSetting) {
  struct Case { char Version; const char* Allow; bool Want; };
  for (const Case& C : std::vector<Case>{{'I', "", false}, {'I', "1", true}, {'J', "", true}}) {
    SCOPED_TRACE(std::string(1, C.Version) + C.Allow);
    // Written for each case, even when empty: otherwise the "1" of the second case would still be
    // in force for 'J' and could hide a failure there.
    Store->WriteString("Main", "AllowDeleteNonMatching", C.Allow);
    std::string S = Base;
    Put(S, 1168, std::string(1, C.Version));
    // Position 1070 holds bits added to 32. 32 + 16 is 48, so just the bit 16 is set.
    Put(S, 1070, std::string(1, static_cast<char>(32 + 16)));
    TestProfile P;
    ASSERT_TRUE(P.SetOptionString(S));
    EXPECT_EQ(P.DeleteNonMatchingFilters, C.Want);
  }
}

TEST_F(OldLayoutTest, SingleRules) {
  std::string S = Base;
  Put(S, 1072, "F");
  TestProfile P;
  ASSERT_TRUE(P.SetOptionString(S));
  EXPECT_TRUE(P.ExactMirrorReplacesNewerFiles);
  EXPECT_FALSE(P.ExactMirrorDeletes);

  // MACAlgorithms 0 gives the complete SSH defaults.
  TestProfile A;
  A.AdvancedSSHSettings.CompressionLevel = 3;
  A.AdvancedSSHSettings.EncryptionAlgorithms = 5;
  A.AdvancedSSHSettings.KeyExchangeAlgorithms = 3;
  A.AdvancedSSHSettings.PublicKeyAlgorithms = 3;
  A.AdvancedSSHSettings.MACAlgorithms = 0;
  TestProfile B;
  ASSERT_TRUE(B.SetOptionString(Write(A)));
  TestProfile D;
  // D supplies the expected defaults, so the test still holds when SetDefaultSSHOptions changes
  // its numbers.
  D.SetDefaultSSHOptions();
  EXPECT_EQ(B.AdvancedSSHSettings.CompressionLevel, D.AdvancedSSHSettings.CompressionLevel);
  EXPECT_EQ(B.AdvancedSSHSettings.EncryptionAlgorithms, D.AdvancedSSHSettings.EncryptionAlgorithms);
  EXPECT_EQ(B.AdvancedSSHSettings.MACAlgorithms, D.AdvancedSSHSettings.MACAlgorithms);

  // A character below ' ' at 1198 gives the defaults too, not an error.
  S = Base;
  Put(S, 1198, std::string(1, '\x05'));
  TestProfile K;
  ASSERT_TRUE(K.SetOptionString(S));
  EXPECT_EQ(K.AdvancedSSHSettings.KeyExchangeAlgorithms, D.AdvancedSSHSettings.KeyExchangeAlgorithms);

  // An empty weekday set means every day; a serial beyond 32 bits reads 0.
  S = Base;
  Put(S, 1663, EncodeWeekdaySet(0));
  // Keeping the low 32 bits would give 1215752191, a plausible but wrong serial; the reader has to
  // return 0 instead.
  Put(S, 1719, "99999999999     ");
  TestProfile W;
  ASSERT_TRUE(W.SetOptionString(S));
  EXPECT_EQ(W.TimeWindow.Weekdays, AllWeekdays);
  EXPECT_EQ(W.SystemVolumeSerial, 0u);
}

TEST(OptionStringQuickReaders, AbsentForEmptyAndShort) {
  // The 100 J would count as yes if a reader looked at the wrong place or ignored the length. The
  // 1200 blanks are long enough to include the version position but have no version in it.
  for (const std::string& S : {std::string(), std::string(100, 'J'), std::string(1200, ' ')}) {
    EXPECT_FALSE(OptStrRunsAutomatically(S));
    EXPECT_FALSE(OptStrRunsUponShutdown(S));
    EXPECT_FALSE(OptStrRunsUponStartup(S));
    EXPECT_FALSE(OptStrOldEncryptedResume(S));
    EXPECT_FALSE(OptStrOldZipEncodedPartial(S));
    EXPECT_EQ(OptStrGetLastRun(S), 0.0);
    EXPECT_EQ(OptStrGetLastSuccess(S), 0.0);
    EXPECT_EQ(OptStrLastRunText(S, false), "");
  }
  // Tested with an empty text only, because a longer text with an unreadable next run gives the
  // start of tomorrow instead of 0.
  EXPECT_EQ(OptStrGetNextRun(std::string()), 0.0);
  EXPECT_EQ(OptStrGetLeftPath(std::string(10, 'x')), u"");
}

TEST(OptionStringQuickReaders, ValuesOfAWrittenString) {
  TestProfile P;
  FillProfile(P);
  P.RunUponStartUp = true;
  P.Disabled = true;
  const std::string S = Write(P);
  EXPECT_EQ(OptStrGetLeftPath(S), P.LeftPath);
  EXPECT_EQ(OptStrGetRightPath(S), P.RightPath);
  // The start values are the reverse of the expected ones, so both output parameters must be
  // assigned.
  bool L2R = false, R2L = true;
  OptStrGetDirections(S, L2R, R2L);
  EXPECT_TRUE(L2R);
  EXPECT_FALSE(R2L);
  EXPECT_TRUE(OptStrGetScheduled(S));
  EXPECT_TRUE(OptStrIsDisabled(S));
  EXPECT_TRUE(OptStrExactMirrorDeletes(S));
  EXPECT_DOUBLE_EQ(OptStrGetLastRun(S), P.LastRun);
  EXPECT_NEAR(OptStrGetNextRun(S), P.NextDateTime, 1.0 / 86400);
  EXPECT_NEAR(OptStrGetLastSuccess(S), P.LastSuccessfulRun, 1.0 / 86400);
  // The profile is disabled and still counts here, since this reader reports the stored schedule.
  // OptStrRunsUponStartup, in contrast, takes Disabled into account.
  EXPECT_TRUE(OptStrRunsAutomatically(S));
  EXPECT_FALSE(OptStrRunsUponStartup(S));  // disabled
  EXPECT_FALSE(OptStrLastRunText(S, false).empty());
  EXPECT_FALSE(OptStrLastSuccessText(S).empty());
}

TEST(OptionStringQuickReaders, OlderLayouts) {
  TestProfile P;
  std::string S = Write(P);
  Put(S, 1168, "9");
  // In the layout '9' a J at this position stands for a run upon shutdown, which also counts as
  // running automatically.
  Put(S, 1360, "J");
  EXPECT_TRUE(OptStrRunsUponShutdown(S));
  EXPECT_FALSE(OptStrRunsUponStartup(S));
  EXPECT_TRUE(OptStrRunsAutomatically(S));
  // '@' is the character directly before 'A'. The bit 4 at 1070 means disabled from 'A' on, so the
  // same string changes its meaning with the version character alone.
  Put(S, 1168, "@");
  Put(S, 1070, std::string(1, static_cast<char>(32 + 4)));
  EXPECT_FALSE(OptStrIsDisabled(S));
  Put(S, 1168, "A");
  EXPECT_TRUE(OptStrIsDisabled(S));
}

TEST(OptionStringQuickReaders, OldNextRunTexts) {
  TFormatSettings Saved = DefaultFormatSettings();
  // The old layout keeps the next run as text, and reading it depends on the default format
  // settings. They are global, so they are saved first and put back before the results are
  // checked.
  TFormatSettings F = Saved;
  F.ShortDateFormat = "dd/mm/yyyy";
  F.DateSeparator = '/';
  F.TimeAMString = "a.m.";
  F.TimePMString = "p.m.";
  SetDefaultFormatSettings(F);
  std::string S(1200, ' ');
  Put(S, 1168, std::string(1, '\x10'));
  Put(S, 1026, "15/03/2024");
  Put(S, 1036, "  02:30 p");
  Put(S, 1045, "p");
  // Together the three calls leave "  02:30  p" at 1036 to 1045, a p.m. mark of which only the
  // first letter is left. The reader must still take it as afternoon: 14:30, or 14.5 / 24 of a
  // day.
  Put(S, 1044, " ");
  const TDateTime Repaired = OptStrGetNextRun(S);
  Put(S, 1026, "not a date");
  const TDateTime Unreadable = OptStrGetNextRun(S);
  SetDefaultFormatSettings(Saved);
  EXPECT_NEAR(Repaired, EncodeDate(2024, 3, 15) + 14.5 / 24, 1e-6);
  // A date that cannot be read gives midnight at the start of tomorrow.
  EXPECT_EQ(Unreadable, std::floor(NowLocal()) + 1);
}

TEST(OptionStringReader, RandomAndTruncatedTextsNeverCrash) {
  testsupport::ScopedTempDir Dir;
  TNxSQLIniFile Store(Utf8ToWide(Dir.Sub("settings.cfg")));
  ThreadSettingsStore = &Store;
  TestProfile Full;
  FillProfile(Full);
  const std::string Valid = Write(Full);
  // The fixed seed yields the same inputs in each run, so a failure can be repeated.
  std::mt19937 Rng(16);
  std::vector<std::string> Inputs;
  // The lengths lie on both sides of places where a cut matters: 1067 is the minimum, 1857 is the
  // end of EncryptionPassword, and 2529 is the full length.
  for (size_t Len : {0, 1066, 1067, 1300, 1856, 1857, 2046, 2047, 2130, 2528, 2529}) Inputs.push_back(Valid.substr(0, Len));
  for (int I = 0; I < 200; ++I) {
    // Lengths from 1067 to 2666, so the random texts are long enough to pass the minimum and some
    // exceed the full layout.
    std::string S(1067 + Rng() % 1600, ' ');
    for (char& C : S) C = static_cast<char>(Rng() & 0xFF);
    Inputs.push_back(S);
    std::string T = Valid;
    for (int K = 0; K < 40; ++K) T[Rng() % T.size()] = static_cast<char>(Rng() & 0xFF);
    Inputs.push_back(T);
  }
  for (const std::string& S : Inputs) {
    TestProfile P;
    (void)P.SetOptionString(S);
    // Runs even if the profile refused the text, since the quick readers take the string directly.
    // No result is compared; the test passes if nothing crashes or throws.
    CallEveryQuickReader(S);
  }
  // Store is a local variable, so the thread's pointer to it must be cleared before the test
  // returns.
  ThreadSettingsStore = nullptr;
}

}  // namespace
