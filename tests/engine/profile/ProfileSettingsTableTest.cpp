// The profile settings table: its rows against the transcribed table, the
// defaults, the binding of every row to a field of its own, lookups by key,
// the build and release pairs, and the marks of non-default settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "engine/profile/SyncProfileInfoClass.h"
#include "foundation/NxFormatSettings.h"
#include "tests/engine/profile/ProfileSettingsFixture.h"
#include "tests/engine/profile/TestProfile.h"

namespace {

std::string U8(const WideString& S) { return WideToUtf8(S); }
WideString W(const std::string& S) { return Utf8ToWide(S); }

int32_t IndexOfKey(const tSyncProfileInfo& P, const std::string& Key) {
  return P.FieldInfosByKey ? P.FieldInfosByKey->IndexOf(Key) : -1;
}

std::vector<std::string> AllTexts(const tSyncProfileInfo& P) {
  std::vector<std::string> T;
  for (int32_t I = 0; I < P.FieldCount(); ++I) T.push_back(U8(P.GetFieldAsString(I, true)));
  return T;
}

}  // namespace

TEST(ProfileSettingsTable, RowsAreTheTranscribedTable) {
  TestProfile P;
  TFieldInfoUse Use(P);
  const size_t Rows = sizeof(ExpectedSettings) / sizeof(ExpectedSettings[0]);
  ASSERT_EQ(Rows, 278u);
  ASSERT_EQ(P.FieldCount(), 278);
  std::vector<std::string> ShortKeys;
  for (size_t I = 0; I < Rows; ++I) {
    const TExpectedSetting& X = ExpectedSettings[I];
    SCOPED_TRACE(X.Key);
    ASSERT_EQ(X.No, static_cast<int32_t>(I) + 1);
    const tFieldInfoObject& E = P.FieldInfo(static_cast<int32_t>(I));
    EXPECT_EQ(P.FieldKey(static_cast<int32_t>(I)), X.Key);
    EXPECT_EQ(E.ShortKey, *X.ShortKey ? X.ShortKey : X.Key);
    EXPECT_EQ(E.ValueType, X.Type);
    EXPECT_EQ(E.DefaultText, X.Default);
    EXPECT_EQ(E.Category, X.Category);
    EXPECT_EQ(E.Description, X.Description);
    if (*X.ShortKey) ShortKeys.push_back(X.ShortKey);

    // The controlling booleans are the fields of the settings named.
    for (auto [Ref, Key] : {std::pair{E.DependsOn, X.DependsOn}, std::pair{E.DependsOnAlso, X.DependsOnAlso}}) {
      if (!*Key) {
        EXPECT_EQ(Ref, nullptr);
        continue;
      }
      ASSERT_NE(Ref, nullptr);
      ASSERT_TRUE(P.SetFieldByName(Key, u"Yes"));
      EXPECT_TRUE(*Ref);
      ASSERT_TRUE(P.SetFieldByName(Key, u"No"));
      EXPECT_FALSE(*Ref);
    }
  }
  // The short keys: 72, in display order, each naming its setting's entry.
  ASSERT_EQ(P.FieldInfosByShortKey->Count(), 72);
  for (int32_t I = 0; I < 72; ++I) {
    EXPECT_EQ(P.FieldInfosByShortKey->Key(I), ShortKeys[static_cast<size_t>(I)]);
    EXPECT_EQ(P.FieldInfosByShortKey->Entry(I)->ShortKey, ShortKeys[static_cast<size_t>(I)]);
  }
  EXPECT_EQ(P.FieldKey(0), "Name");
}

TEST(ProfileSettingsTable, DefaultsReadBackAsTheirDefaultTexts) {
  TestProfile P;
  TFieldInfoUse Use(P);
  P.TargetDate = 44000;
  P.NextDateTime = 45000.25;
  P.OrigTimeOfDay = 0.75;
  P.Name = u"Kept";
  P.SetDefaults();
  EXPECT_EQ(P.Name, u"");  // the default of Name is empty, and it is set
  EXPECT_EQ(P.MaxSize, 68719476736);
  EXPECT_EQ(P.MaxPackageSize, 1099511627776);
  EXPECT_EQ(P.MinDate, 2.0);
  EXPECT_EQ(P.MaxDate, 109574.0);
  EXPECT_EQ(P.NewCPInterval, tDWMQY::cWeek);
  EXPECT_EQ(P.SecurityFlag, 64);
  EXPECT_EQ(P.BinaryCompMode, tBinaryCompModes::bcmNone);
  EXPECT_EQ(P.EmailFilesOverride, 2);
  // Dates and times with an empty default stay as they were.
  EXPECT_EQ(P.TargetDate, 44000);
  EXPECT_EQ(P.NextDateTime, 45000.25);
  EXPECT_EQ(P.OrigTimeOfDay, 0.75);

  for (int32_t I = 0; I < P.FieldCount(); ++I) {
    const std::string Key = P.FieldKey(I);
    if (Key == "TargetDate" || Key == "NextDateTime" || Key == "OrigTimeOfDay") continue;  // kept
    SCOPED_TRACE(Key);
    EXPECT_EQ(U8(P.GetFieldAsString(I, true)), P.FieldInfo(I).DefaultText);
  }
  // So a profile at its defaults marks nothing.
  TNonDefaultFieldMarksLock Sequence;
  tSyncProfileInfo::ResetNonDefaultFieldMarks();
  P.MarkNonDefaultFields();
  ASSERT_EQ(tSyncProfileInfo::NonDefaultFieldMarkCount(), 278);
  for (int32_t I = 0; I < 278; ++I) EXPECT_FALSE(tSyncProfileInfo::NonDefaultFieldMarked(I)) << P.FieldKey(I);
}

// Setting one row through its text changes that row's text and no other:
// every row is bound to a field of its own, with the right width.
TEST(ProfileSettingsTable, EveryRowBindsAFieldOfItsOwn) {
  TestProfile P;
  TFieldInfoUse Use(P);
  P.SetDefaults();
  // Make the conditional texts visible: remote sides with an SSH protocol,
  // active connections, additional times in use.
  P.LeftPath = u"sftp://host/l";
  P.RightPath = u"sftp://host/r";
  P.LeftFTPSettings.Protocol = P.RightFTPSettings.Protocol = 3;
  P.Connection1.Active = P.Connection2.Active = true;
  P.UseAdditionalTimes = {true, true, true, true};

  auto NewText = [&](int32_t I) -> WideString {
    const std::string Cur = U8(P.GetFieldAsString(I, true));
    switch (P.FieldInfo(I).ValueType) {
      case nxtypeBoolean: return Cur == "Yes" ? u"No" : u"Yes";
      case nxtypeInteger:
      case nxtypeInt64:
      case nxtypeByte: return W(std::to_string((std::stoll(Cur) + 1) % 256));
      case nxtypeFloat: return u"123.5";
      case nxTypeDate: return u"!50000";
      case nxtypeTDateTime: return W(FormatDateTime("c", 45000.5));
      case nxtypeTime: return W(FormatDateTime("tt", 0.625));
      case nxtypeString:
      case nxtypePathString:
      case nxtypeansistring: return W(Cur + "x");
      case nxtypeTristate: return Cur == "Yes" ? u"No" : u"Yes";
      case nxtypeTFTPSettings: return u"YYNN/1/3/0/0/0/2222/0/0/0/0/proxy,user:/0/0/0/0/0/0/cert:/N";
      case nxtypeTSSHOptions: return u"5/NY/100000/2/3/400000/1024/2048/4096/8";
      case nxtypeTNetworkConnections: return u"/Volumes/Share@bob:/YN/42/id.txt";
      case nxtypeAdditionalTimesArray: return u"09:00/10:00/11:00/12:30";
      case nxtypeAdditionalTimesBooleanArray: return u"YNYN";
      default: {
        const std::vector<std::string>& Names = EnumerationNames(P.FieldInfo(I).ValueType);
        for (size_t K = 0; K < Names.size(); ++K)
          if (Names[K] == Cur) return W(Names[(K + 1) % Names.size()]);
        return u"";
      }
    }
  };

  for (int32_t I = 0; I < P.FieldCount(); ++I) {
    const std::string Key = P.FieldKey(I);
    SCOPED_TRACE(Key);
    if (P.FieldInfo(I).ValueType == nxtypePasswordString) continue;  // never rendered; see the conversions
    const std::vector<std::string> Before = AllTexts(P);
    ASSERT_TRUE(P.SetField(I, NewText(I)));
    const std::vector<std::string> After = AllTexts(P);
    EXPECT_NE(After[static_cast<size_t>(I)], Before[static_cast<size_t>(I)]);
    for (int32_t J = 0; J < P.FieldCount(); ++J) {
      if (J == I) continue;
      // The additional times are shown by their flags.
      if (Key == "UseAdditionalTimes" && P.FieldKey(J) == "AdditionalTimes") continue;
      EXPECT_EQ(After[static_cast<size_t>(J)], Before[static_cast<size_t>(J)]) << "changed with it: " << P.FieldKey(J);
    }
  }
  // The passwords reach their own fields.
  ASSERT_TRUE(P.SetFieldByName("RunAsPassword", u"p1"));
  ASSERT_TRUE(P.SetFieldByName("EncrPass", u"p2"));
  EXPECT_EQ(P.RunAsPassword, u"p1");
  EXPECT_EQ(P.EncryptionPassword, u"p2");
}

TEST(ProfileSettingsTable, KeysAndShortKeysIgnoreCase) {
  TestProfile P;
  TFieldInfoUse Use(P);
  P.SetDefaults();
  EXPECT_TRUE(P.SetFieldByName("maxsize", u"5"));
  EXPECT_EQ(P.MaxSize, 5);
  EXPECT_TRUE(P.Subfolders);
  EXPECT_TRUE(P.SetFieldByName("Sub", u"No"));
  EXPECT_FALSE(P.Subfolders);
  EXPECT_TRUE(P.SetFieldByName("ENCR", u"3"));
  EXPECT_EQ(P.EncryptionLevel, 3);
  EXPECT_FALSE(P.SetFieldByName("NoSuchSetting", u"Yes"));
  EXPECT_FALSE(P.SetFieldByName("", u"Yes"));
  EXPECT_FALSE(P.SetField(278, u"Yes"));
  EXPECT_FALSE(P.SetField(-1, u"Yes"));
}

TEST(ProfileSettingsTable, BuildAndReleaseNest) {
  TestProfile P;
  EXPECT_EQ(P.FieldCount(), 0);
  EXPECT_THROW(P.SetDefaults(), std::logic_error);
  EXPECT_THROW((void)P.SetFieldByName("Name", u"x"), std::logic_error);
  EXPECT_THROW(P.GetFieldAsString(0, false), std::logic_error);
  P.BuildFieldInfos();
  const TFieldInfoList* First = P.FieldInfosByKey.get();
  P.BuildFieldInfos();
  EXPECT_EQ(P.FieldInfosByKey.get(), First);  // nested users share one table
  P.ReleaseFieldInfos();
  ASSERT_NE(P.FieldInfosByKey, nullptr);
  EXPECT_EQ(P.FieldCount(), 278);
  P.ReleaseFieldInfos();
  EXPECT_EQ(P.FieldInfosByKey, nullptr);
  EXPECT_EQ(P.FieldInfosByShortKey, nullptr);
  EXPECT_EQ(P.FieldInfoUseCount, 0);
  {
    TFieldInfoUse Use(P);
    EXPECT_EQ(P.FieldCount(), 278);
  }
  EXPECT_EQ(P.FieldInfosByKey, nullptr);
}

TEST(ProfileSettingsTable, NonDefaultMarks) {
  TestProfile A, B;
  {
    TFieldInfoUse UseA(A), UseB(B);
    A.SetDefaults();
    B.SetDefaults();
  }
  A.FileMasks = u"(alle)";                  // counts as the default "(all)"
  A.ExcludeFileMasks = u"(keine)";          // counts as the default "(none)"
  A.MaxSecondsDiff = 9;                     // does not matter while ...
  A.IgnoreSmallTimeDifferences = false;     // ... this is off
  A.MonitoringIntervalSeconds = 30;         // matters while Realtime or RunWhenAvailable
  A.RunWhenAvailable = true;
  B.MaxSize = 1;
  B.CopyOnly = 4;

  TNonDefaultFieldMarksLock Sequence;
  tSyncProfileInfo::ResetNonDefaultFieldMarks();
  EXPECT_EQ(tSyncProfileInfo::NonDefaultFieldMarkCount(), 0);
  A.MarkNonDefaultFields();
  B.MarkNonDefaultFields();
  EXPECT_EQ(A.FieldInfosByKey, nullptr);  // the table it built for itself is gone again

  TFieldInfoUse Use(A);
  std::set<std::string> Marked;
  for (int32_t I = 0; I < A.FieldCount(); ++I)
    if (tSyncProfileInfo::NonDefaultFieldMarked(I)) Marked.insert(A.FieldKey(I));
  EXPECT_EQ(Marked, (std::set<std::string>{"IgnoreSmallTimeDifferences", "RunWhenAvailable",
                                           "MonitoringIntervalSeconds", "MaxSize", "CopyOnly"}));
  // Marks accumulate until a reset; a table that is held stays held.
  A.MaxSize = 2;
  A.MarkNonDefaultFields();
  EXPECT_NE(A.FieldInfosByKey, nullptr);
  EXPECT_TRUE(tSyncProfileInfo::NonDefaultFieldMarked(IndexOfKey(A, "CopyOnly")));
  tSyncProfileInfo::ResetNonDefaultFieldMarks();
  EXPECT_FALSE(tSyncProfileInfo::NonDefaultFieldMarked(IndexOfKey(A, "CopyOnly")));

  // "" and a pair of double quotes are the same value.
  EXPECT_FALSE(A.IsNonDefaultValue(u"\"\"", IndexOfKey(A, "FolderMasks")));
  EXPECT_TRUE(A.IsNonDefaultValue(u"x", IndexOfKey(A, "FolderMasks")));
  EXPECT_FALSE(A.IsNonDefaultValue(u"", IndexOfKey(A, "FileMasks")));
  EXPECT_TRUE(A.IsNonDefaultValue(u"(ALL)", IndexOfKey(A, "FileMasks")));
}

// A sequence (reset, markings, writing) holds the marks: another thread's
// reset waits until the sequence ends.
TEST(ProfileSettingsTable, MarkSequencesDoNotInterleave) {
  TestProfile P;
  P.MaxSize = 1;
  std::atomic<bool> ResetDone{false};
  std::thread Other;
  {
    TNonDefaultFieldMarksLock Sequence;
    tSyncProfileInfo::ResetNonDefaultFieldMarks();
    P.MarkNonDefaultFields();
    Other = std::thread([&] {
      tSyncProfileInfo::ResetNonDefaultFieldMarks();
      ResetDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ResetDone.load());
    EXPECT_EQ(tSyncProfileInfo::NonDefaultFieldMarkCount(), 278);
  }
  Other.join();
  EXPECT_TRUE(ResetDone.load());
  EXPECT_EQ(tSyncProfileInfo::NonDefaultFieldMarkCount(), 0);
}
