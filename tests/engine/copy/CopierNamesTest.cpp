// Around a transfer: the entry's stored name after the final rename, the
// progress reset, and the source's access time put back after reading.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "filesystem/SysUtilsW.h"
#include "foundation/NxUtils_filetimes.h"
#include "tests/engine/profile/ScopedCaseMode.h"
#include "tests/engine/copy/CopierTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

class CopierNames : public ::testing::Test {
 protected:
  TestPrep Run{nullptr, u"P"};
  testsupport::ScopedTempDir Dir;
};

TEST_F(CopierNames, AdoptFinalStoredName) {
  struct Case {
    const char* Name;
    bool LeftToRight;
    bool CaseSensitive;
    const char16_t* NewPath;
    const char* WantStored;
    bool Cleared;
  };
  for (const Case& C : std::vector<Case>{
           {"new name taken from DestPath", true, true, u"/r/final.txt", "dest.txt", true},
           {"same name keeps the entry", true, true, u"/r/stored.txt", "stored.txt", false},
           {"case-only rename, case-sensitive names", true, true, u"/r/STORED.txt", "dest.txt", true},
           {"case-only rename, case ignored", true, false, u"/r/STORED.txt", "stored.txt", false},
           {"right to left never changes it", false, true, u"/r/final.txt", "stored.txt", false}}) {
    SCOPED_TRACE(C.Name);
    // The name comparison depends on a case mode set outside the copier. The scoped object covers
    // one pass, so each row sets its own.
    ScopedCaseMode Mode(C.CaseSensitive);
    TFileListEntry Entry;
    Entry.SetStoredName(u"stored.txt", true);
    Entry.NameFlags = kNameFlagTimeTag | kNameFlagPackage;
    Entry.NameFlags2 = kNameFlag2Partial | kNameFlag2PartialPlain;
    TFileCopyClass Copier(&Run);
    Copier.Entry = &Entry;
    Copier.CopyingLeftToRight = C.LeftToRight;
    // The name here differs from that in NewPath, which shows where the stored name comes from.
    // NewPath is only compared with the entry: final.txt differs from stored.txt, so the entry
    // takes dest.txt, without the folders.
    Copier.DestPath = u"/r/sub/dest.txt";
    Copier.AdoptFinalStoredName(C.NewPath);
    EXPECT_EQ(WideToUtf8(Entry.GetStoredName()), C.WantStored);
    // Adopting a name drops the time tag and the partial flag, which described the old name. The
    // package and plain-partial flags have to survive, so whole flag bytes must not be zeroed.
    EXPECT_EQ(Entry.NameFlags, C.Cleared ? kNameFlagPackage : (kNameFlagTimeTag | kNameFlagPackage));
    EXPECT_EQ(Entry.NameFlags2, C.Cleared ? kNameFlag2PartialPlain : (kNameFlag2Partial | kNameFlag2PartialPlain));
  }
}

TEST_F(CopierNames, ResetTransferProgress) {
  TFileCopyClass Copier(&Run);
  // Every field gets a value other than its reset value, so one that the reset forgets is noticed.
  Copier.ProgressStage = 2;
  Copier.ProgressStages = 3;
  Copier.BytesDoneMark = 9;
  Copier.TransferTotal = Copier.ReportedTotal = Copier.ResumeBase = Copier.StageBytes1 = Copier.StageBytes2 = 5;
  Copier.RestorePackageCounter = 4;
  Copier.ResetTransferProgress();
  EXPECT_EQ(Copier.ProgressStage, 0);
  // The stage count goes back to 1, not 0. Stage 0 of 1 is the "no stage" state, for which
  // CalcMultiStageProgress shows position 0.
  EXPECT_EQ(Copier.ProgressStages, 1);
  EXPECT_EQ(Copier.BytesDoneMark.load(), 0);
  EXPECT_EQ(Copier.TransferTotal + Copier.ReportedTotal + Copier.ResumeBase + Copier.StageBytes1 +
                Copier.StageBytes2 + Copier.RestorePackageCounter,
            0);
}

// Access and modification times of Path in whole seconds.
std::pair<int64_t, int64_t> Times(const std::string& Path) {
  struct stat St {};
  // A failed stat is reported but does not stop the function; St was zeroed, so the times returned
  // are then 0 and not random.
  EXPECT_EQ(::stat(Path.c_str(), &St), 0);
  return {St.st_atim.tv_sec, St.st_mtim.tv_sec};
}

// File time of a Unix second.
int64_t FT(int64_t Seconds) { return (Seconds + 11644473600LL) * 10000000LL; }

TEST_F(CopierNames, RestoreSourceAccessTimeKeepsANewModification) {
  const std::string Src = Dir.Sub("src.bin");
  testsupport::WriteFile(Src, "data");
  const WideString Path = Utf8ToWide(Src);
  // The first time is the modification and the third the access time, as the checks below confirm:
  // 1300000000 passed first comes back as the modification time.
  ASSERT_TRUE(SetFileTimesW(Path, FT(1000000000), 0, FT(1100000000), false));
  // What the copy saved before reading.
  auto File = CreateLocalFile();
  File->FileName = Path;
  std::unique_ptr<tNxFileStat> Stat = File->GetFileStat();
  // The loop casts to this type without a check, so the test stops here if the local file delivers
  // another one.
  ASSERT_NE(dynamic_cast<tMacFileStat*>(Stat.get()), nullptr);

  struct Case {
    const char* Name;
    bool Preserve;
    bool TempName;
    bool WithStat;
    int64_t WantAccess;
  };
  for (const Case& C : std::vector<Case>{{"restored", true, false, true, 1100000000},
                                         {"option off", false, false, true, 1200000000},
                                         {"a temporary name of the copy", true, true, true, 1200000000},
                                         {"no saved status", true, false, false, 1200000000}}) {
    SCOPED_TRACE(C.Name);
    // Reading changed the access time; someone wrote to the file meanwhile.
    ASSERT_TRUE(SetFileTimesW(Path, FT(1300000000), 0, FT(1200000000), false));
    Run.PreserveLastAccess = C.Preserve;
    TFileCopyClass Copier(&Run);
    // The status is released from its first owner and handed to the copier, which then owns it.
    if (C.WithStat)
      Copier.SourceStat.reset(static_cast<tMacFileStat*>(File->GetFileStat().release()));
    // The status was read after the times were changed and so holds access time 1200000000. It is
    // overwritten with 1100000000, the value from before the reading.
    if (C.WithStat) static_cast<tMacFileStat&>(*Copier.SourceStat).AccessTime = FT(1100000000);
    // A source whose path equals IncompleteName counts as the copy's own temporary file, and its
    // access time is left alone.
    if (C.TempName) Copier.IncompleteName = Path;
    Copier.RestoreSourceAccessTime(Path);
    // The modification time stays at 1300000000 in every row. Writing back an older one would hide
    // the change that someone made during the copy.
    EXPECT_EQ(Times(Src), std::make_pair(C.WantAccess, int64_t{1300000000}));
  }
}

TEST_F(CopierNames, RestoreSourceAccessTimeRegistersWithTheMonitor) {
  struct FakeMonitor : TRunChangeList {
    std::vector<std::string> Added;
    // Only the caller tag "C6" is accepted, so an item can be added only if the question came with
    // that tag.
    bool MonitorIsValid(const std::string& Caller) override { return Caller == "C6"; }
    int32_t AddIgnoreItem(int32_t Kind, const WideString& Path, bool RightSide) override {
      Added.push_back(std::to_string(Kind) + " " + WideToUtf8(Path) + (RightSide ? " R" : " L"));
      // A value other than 0 that can be recognised later: it has to end up in IgnoreItemIndex4.
      return 7;
    }
    void SetIgnoreItemTime(int32_t, double) override {}
  } Monitor;
  const std::string Src = Dir.Sub("m.bin");
  testsupport::WriteFile(Src, "x");
  Run.RealtimeMonitor = &Monitor;
  Run.PreserveLastAccess = true;
  TFileCopyClass Copier(&Run);
  Copier.SourceStat = CreateLocalFileStat();
  // In a right-to-left copy the source is on the right, so the item has to be registered for the
  // right side, recorded as " R".
  Copier.CopyingLeftToRight = false;
  Copier.RestoreSourceAccessTime(Utf8ToWide(Src));
  EXPECT_EQ(Monitor.Added, (std::vector<std::string>{"3 " + Src + " R"}));
  EXPECT_EQ(Copier.IgnoreItemIndex4, 7);
  Copier.RestoreSourceAccessTime(Utf8ToWide(Src));  // registered once per copy
  EXPECT_EQ(Monitor.Added.size(), 1u);

  // Complete-folder mode registers nothing.
  Run.RealtimeFolderMode = true;
  // The index is zeroed by hand because 7 would already prevent a second registration. This way
  // only the folder mode can be the reason that nothing is added.
  Copier.IgnoreItemIndex4 = 0;
  Copier.RestoreSourceAccessTime(Utf8ToWide(Src));
  EXPECT_EQ(Monitor.Added.size(), 1u);
  // Monitor is local to this test and ends before the fixture's Run, so the pointer is cleared
  // first.
  Run.RealtimeMonitor = nullptr;
}

}  // namespace
