// The option string writer: layout table, defaults, normalisation, field
// encodings at their positions, and the failures for values that do not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass.h"
#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_codes.h"
#include "tests/engine/profile/TestProfile.h"

namespace {

// Pos counts from 1. A string that ends too early gives a shorter result, which then fails the
// comparison; a Pos more than one past the end throws std::out_of_range.
std::string At(const std::string& S, int32_t Pos, int32_t Width = 1) {
  return S.substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(Width));
}

std::string Write(tSyncProfileBase& P) {
  std::string S;
  P.GetOptionString(S, false);
  return S;
}

TEST(OptionStringLayout, CoversEveryPositionOnceInOrder) {
  int32_t Count = 0;
  const TOptionStringField* T = OptionStringLayout(Count);
  ASSERT_GT(Count, 0);
  int32_t Next = 1;
  for (int32_t I = 0; I < Count; ++I) {
    SCOPED_TRACE(T[I].Name);
    // Next is where the following field has to begin, so a gap and an overlap both fail.
    // RightPath, for example, starts at 256 with a width of 255, which makes 511 the next
    // position.
    EXPECT_EQ(T[I].Pos, Next);
    EXPECT_GE(T[I].Width, 1);
    Next = T[I].Pos + T[I].Width;
  }
  EXPECT_EQ(Next, OptionStringLength + 1);
  // A sample of the Part's table: position and width of named fields.
  struct Case { const char* Name; int32_t Pos, Width; };
  for (const Case& C : std::vector<Case>{{"RightPath", 256, 255},      {"VersioningFolder.Tail", 629, 80},
                                         {"TargetDate", 948, 5},       {"HoursOld", 1015, 6},
                                         {"MaxPackageSize", 1033, 13}, {"LastRun", 1088, 20},
                                         {"Version", 1168, 1},         {"AdditionalTimes", 1186, 12},
                                         {"SpeedLimit", 1278, 8},      {"DeletionDelay", 1378, 5},
                                         {"OverrideRecipients", 1401, 253}, {"MinDate", 1668, 15},
                                         {"ComputerName", 1703, 16},   {"UseZIPPackages", 1767, 1},
                                         {"EncryptionPassword", 1794, 64}, {"RightPassword", 2018, 25},
                                         {"ExternalToolVar6", 2460, 64}, {"Flags2528", 2528, 1}}) {
    const TOptionStringField* F = FindOptionStringField(C.Name);
    // Has to be an ASSERT: with an unknown name the lines below would dereference a null pointer.
    ASSERT_NE(F, nullptr) << C.Name;
    EXPECT_EQ(F->Pos, C.Pos) << C.Name;
    EXPECT_EQ(F->Width, C.Width) << C.Name;
  }
}

TEST(OptionStringWriter, DefaultsHaveTheFixedCharacters) {
  TestProfile P;
  const std::string S = Write(P);
  ASSERT_EQ(S.size(), 2529u);
  EXPECT_EQ(At(S, 1168), "Z");
  // The version character is repeated as the very last character, so the end of the string can be
  // checked as well.
  EXPECT_EQ(At(S, 2529), "Z");
  EXPECT_EQ(At(S, 1004, 2), "  ");
  EXPECT_EQ(At(S, 1031), " ");
  EXPECT_EQ(At(S, 1269), "N");
  EXPECT_EQ(At(S, 1361), "N");
  EXPECT_EQ(S.find('\0'), std::string::npos);
  // An empty left path is "Not specified" in the string and the object.
  EXPECT_EQ(At(S, 1, 13), "Not specified");
  EXPECT_EQ(P.LeftPath, u"Not specified");
  EXPECT_EQ(At(S, 965, 4), "none");
  EXPECT_EQ(LastWrittenOptionString(), S);  // the test thread is the main thread
}

TEST(OptionStringWriter, CharacterFieldsAndBits) {
  TestProfile P;
  P.ExactMirrorDeletes = true;
  P.CheckExistenceDuringCopying = false;
  P.CompareAgainDuringCopying = true;
  P.Secs = 75;
  P.UseZIPPackages = true;
  P.UseProfileNameForPackage = true;
  P.DateConflictAction = TDCActions::dcaPrompt;  // 6
  P.BothNewConflictCheckArchiveFlagAndTimestamp = false;
  P.DetectUnchangedRight = true;
  P.WarnDeletingPerc = -10;
  P.SecurityFlag = 0x15;
  P.SharesFlag = 2;
  std::string S = Write(P);
  // One character holds two settings: D for deleting, F for only replacing newer files, and N when
  // both are off. The writes below go through the other two states.
  EXPECT_EQ(At(S, 1072), "D");
  EXPECT_EQ(At(S, 1058), "N");
  EXPECT_EQ(At(S, 1023), " ");
  EXPECT_EQ(At(S, 1767), "K");
  // Plain indexes are one less than the position, so this is 1374. The 6 of dcaPrompt is added to
  // the base 48 and a further bit adds 64, which makes 118.
  EXPECT_EQ(static_cast<uint8_t>(S[1373]), 48 + 6 + 64);
  EXPECT_EQ(static_cast<uint8_t>(S[984]), 122);
  EXPECT_EQ(static_cast<uint8_t>(S[1755]), 0x15 | 64);
  EXPECT_EQ(At(S, 1268), " ");
  P.ExactMirrorDeletes = false;
  P.ExactMirrorReplacesNewerFiles = true;
  P.CheckExistenceDuringCopying = true;
  S = Write(P);
  EXPECT_EQ(At(S, 1072), "F");
  // CompareAgainDuringCopying was on before and gave N; with CheckExistenceDuringCopying on too,
  // the character becomes K.
  EXPECT_EQ(At(S, 1058), "K");
  P.ExactMirrorReplacesNewerFiles = false;
  EXPECT_EQ(At(Write(P), 1072), "N");
}

// The web-site options live at 1179 (bits base 65): bit 3 local copies are
// current, bit 6 local files are assumed on the site; read back as written.
TEST(OptionStringWriter, WebSiteOptionsAreStoredAt1179) {
  TestProfile P;
  EXPECT_TRUE(P.HTMLAssumeLocalFilesExist);
  EXPECT_FALSE(P.HTMLPreferLocalCopy);
  // The sum is 184, with 8 for bit 3 missing. The cast is needed because char may be signed and
  // would then be negative above 127. The base is added, not combined by OR, so a reader must
  // subtract 65 before it tests bits: 184 - 65 is 119.
  EXPECT_EQ(static_cast<uint8_t>(Write(P)[1178]), 65 + 1 + 2 + 4 + 16 + 32 + 64);
  P.HTMLAssumeLocalFilesExist = false;
  P.HTMLPreferLocalCopy = true;
  const std::string S = Write(P);
  EXPECT_EQ(static_cast<uint8_t>(S[1178]), 65 + 1 + 2 + 4 + 8 + 16 + 32);
  TestProfile B;
  ASSERT_TRUE(B.SetOptionString(S));
  EXPECT_FALSE(B.HTMLAssumeLocalFilesExist);
  EXPECT_TRUE(B.HTMLPreferLocalCopy);
  EXPECT_TRUE(B.Opt1179Bit0 && B.Opt1179Bit4 && B.Opt1179Bit5) << "the neighbouring bits stay";
}

TEST(OptionStringWriter, TimesAndDates) {
  TestProfile P;
  P.TimeWindow.FromTime = 0.0;  // midnight is in use, not blank
  P.UseAdditionalTimes[1] = true;
  P.AdditionalTimes[1] = 0.5;
  P.NextDateTime = 45000.0 + (10 * 3600 + 59) / 86400.0;  // seconds 59 round up
  const std::string S = Write(P);
  EXPECT_EQ(At(S, 1169, 3), EncodeCompactInt3(9676800));
  // There are four slots of three characters each. Unused ones stay blank, so slot 1 is found at
  // 1189 even though slot 0 is empty.
  EXPECT_EQ(At(S, 1186, 3), "   ");
  EXPECT_EQ(At(S, 1189, 3), EncodeCompactTime(true, 0.5));
  EXPECT_EQ(At(S, 1192, 6), "      ");
  // 10:00:59 is stored as 10:01, which is minute 601 of the day. Half a second of tolerance is too
  // little for the unrounded time to pass.
  EXPECT_NEAR(DecodeCompactDateTime(At(S, 1026, 5), true), 45000.0 + 601.0 / 1440.0, 0.5 / 86400);
}

TEST(OptionStringWriter, VersioningFolderSplits) {
  TestProfile P;
  P.VersioningFolder = WideString(60, u'v');
  const std::string S = Write(P);
  // The first 49 characters go to 1119, directly before the version character, and the other 11 to
  // the start of the 80 wide tail at 629, which is padded with 69 blanks.
  EXPECT_EQ(At(S, 1119, 49), std::string(49, 'v'));
  EXPECT_EQ(At(S, 629, 11), std::string(11, 'v'));
  EXPECT_EQ(At(S, 640, 69), std::string(69, ' '));
}

TEST(OptionStringWriter, LastRunUsesTheDecimalSeparator) {
  TFormatSettings Saved = DefaultFormatSettings();
  TFormatSettings Comma = Saved;
  Comma.DecimalSeparator = ',';
  SetDefaultFormatSettings(Comma);
  TestProfile P;
  P.LastRun = 45000.25;
  const std::string S = Write(P);
  // The format settings are global, so they are restored before the check and cannot affect later
  // tests.
  SetDefaultFormatSettings(Saved);
  // The number takes 16 characters with its ten decimals and is aligned to the right, hence four
  // blanks in front.
  EXPECT_EQ(At(S, 1088, 20), "    45000,2500000000");
}

TEST(OptionStringWriter, ValuesThatDoNotFitFailTheSave) {
  struct Case {
    const char* Want;
    void (*Set)(tSyncProfileBase&);
  };
  // Want is a part of the expected message. The first two values are caught by the check of the
  // total length, so their messages name a position; the others name the field. The limits follow
  // from the layout: LeftPath has 255 characters, and VersioningFolder has 49 + 80 = 129, so 130
  // is one too many.
  const std::vector<Case> Cases = {
      {"Saving profile error, p<>2528+1", [](tSyncProfileBase& P) { P.FilesPerPackage = 100000; }},
      {"p<>1767", [](tSyncProfileBase& P) { P.Opt1655 = 123456789; }},
      {"LeftPath", [](tSyncProfileBase& P) { P.LeftPath = WideString(256, u'a'); }},
      {"VersioningFolder", [](tSyncProfileBase& P) { P.VersioningFolder = WideString(130, u'a'); }},
      {"Connection1.NetworkPath", [](tSyncProfileBase& P) { P.Connection1.NetworkPath = WideString(101, u'a'); }},
      {"MaxSecondsDiff", [](tSyncProfileBase& P) { P.MaxSecondsDiff = 123456; }},
      {"SpeedLimit", [](tSyncProfileBase& P) { P.SpeedLimit = 123456.0; }},
      {"MinSize", [](tSyncProfileBase& P) { P.MinSize = 12345678901234; }},
      {"EncryptionPassword", [](tSyncProfileBase& P) { P.EncryptionPassword = WideString(64, u'p'); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Want);
    TestProfile P;
    C.Set(P);
    // The text must still be there after the exception: a failed save may not leave a half-written
    // string with the caller.
    std::string S = "unchanged";
    try {
      P.GetOptionString(S, false);
      ADD_FAILURE() << "no exception";
    } catch (const SoftException& E) {
      EXPECT_NE(std::string(E.what()).find(C.Want), std::string::npos) << E.what();
    }
    EXPECT_EQ(S, "unchanged");
  }
}

TEST(OptionStringWriter, ComputerNameIsCutAtACharacterBoundary) {
  TestProfile P;
  P.ComputerName = std::string(15, 'c') + "\xC3\xA9";  // 17 bytes, the last character two bytes
  const std::string S = Write(P);
  // Cutting at 16 bytes would leave the first half of the two-byte character. It is dropped whole
  // and a blank fills the field; unlike the values above, a long name does not fail the save.
  EXPECT_EQ(At(S, 1703, 16), std::string(15, 'c') + " ");
}

TEST(OptionStringWriter, NormalisesTemporaryMarksAndSharedCredentials) {
  TestProfile P;
  // The temporary marks are undone by the save: the deletes they switched on go off again, and
  // LeftToRight, which TempLeftToRightOff had suspended, comes back on.
  P.TempExactMirror = true;
  P.ExactMirrorDeletes = true;
  P.TempLeftToRightOff = true;
  P.OverrideRecipients = u"nobody";
  P.LeftPath = u"ftp://server/dir";
  P.LeftFTPSettings.ProxyType = 1;
  P.Connection1.Active = true;
  P.FromDaysOld = 10;
  // The save changes P itself, so the checks on P below are meaningful only after this line.
  const std::string S = Write(P);
  EXPECT_FALSE(P.ExactMirrorDeletes);
  EXPECT_FALSE(P.TempExactMirror);
  EXPECT_TRUE(P.LeftToRight);
  EXPECT_TRUE(P.OverrideRecipients.empty());
  EXPECT_FALSE(P.Connection1.Active);
  // The string gets 0 although FromDaysOld is 10, while the object ends up with a computed
  // MinDate. After a save the two differ in this field.
  EXPECT_EQ(At(S, 1668, 15), "      0.0000000");
  EXPECT_EQ(At(S, 1683, 15), " 109574.0000000");
  EXPECT_GT(P.MinDate, 0.0);  // recomputed from the ages afterwards
}

}  // namespace
