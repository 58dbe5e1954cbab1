// The profile's flag predicates, age-filter dates, computer identity, run
// data and checkpoints.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/FileListDatabase.h"
#include "engine/profile/SyncProfileBaseClass.h"
#include "foundation/NxFormatSettings.h"
#include "tests/engine/profile/TestProfile.h"
#include "tests/support/TestSupport.h"

namespace {

// Sets profile fields directly and checks the answers that the profile derives from them: flag
// predicates, age-filter dates, the computer's identity, cleared run data and checkpoint labels.
// Most tests walk a table and build a new profile for each row, so no setting leaks from one row
// to the next. The later tests also touch state outside the profile, namely environment variables,
// the thread's volume serial, the run log, and thread and process labels. Such state outlives a
// test, so a test either restores it or sets what it needs first.
TEST(ProfilePredicates, SecurityFlags) {
  struct Case {
    int32_t Flag;
    bool LeftToRight, RightToLeft, Force;
    bool Copies, Owner, Permissions, UpdatesSecurity, UpdatesPermissions;
  };
  // The rows show pairs of bits: 0x01, 0x04 and 0x10 switch copying on, and the bit just above
  // each, 0x02, 0x08 and 0x20, extends it to existing items. The upper bit alone does nothing.
  // 0x01 also means the owner and 0x10 the permissions. For 0x03 left to right, copying, owner and
  // updating are all true; with both directions set, updating turns false unless it is forced.
  const std::vector<Case> Cases = {
      {0, true, false, false, false, false, false, false, false},
      {0x01, true, false, false, true, true, false, false, false},
      {0x04, true, false, false, true, false, false, false, false},
      {0x10, true, false, false, true, false, true, false, false},
      {0x40, true, false, false, false, false, false, false, false},  // editor bit only
      {0x03, true, false, false, true, true, false, true, false},
      {0x03, true, true, false, true, true, false, false, false},  // two-way
      {0x03, true, true, true, true, true, false, true, false},    // two-way, forced
      {0x0C, false, true, false, true, false, false, true, false},
      {0x02, true, false, false, false, false, false, false, false},  // "existing" without copying
      {0x30, true, false, false, true, false, true, true, true},
      {0x20, true, false, false, false, false, false, false, false},
      {0x30, true, true, false, true, false, true, false, false},
      {0x30, false, false, false, true, false, true, false, false},  // no direction is not one-way
      {0x30, false, false, true, true, false, true, true, true},
      {0x11, true, false, false, true, true, true, false, false},
  };
  for (const Case& C : Cases) {
    // Several rows share a flag value, so the trace needs the directions and the force value to
    // identify the failing one.
    SCOPED_TRACE("flag " + std::to_string(C.Flag) + " l2r " + std::to_string(C.LeftToRight) + " r2l " +
                 std::to_string(C.RightToLeft) + " force " + std::to_string(C.Force));
    TestProfile P;
    P.SecurityFlag = C.Flag;
    P.LeftToRight = C.LeftToRight;
    P.RightToLeft = C.RightToLeft;
    EXPECT_EQ(P.CopiesSecurity(), C.Copies);
    EXPECT_EQ(P.CopiesOwner(), C.Owner);
    EXPECT_EQ(P.CopiesPermissions(), C.Permissions);
    // Force takes the place of the one-way condition only. The bits still decide, so a flag
    // without an "existing" bit stays false.
    EXPECT_EQ(P.UpdatesExistingSecurity(C.Force), C.UpdatesSecurity);
    EXPECT_EQ(P.UpdatesExistingPermissions(C.Force), C.UpdatesPermissions);
  }
}

TEST(ProfilePredicates, SharesAreNeverProcessed) {
  TestProfile P;
  // -1 has all bits set. Whichever bit a predicate might look at is on, and the answer must still
  // be false.
  P.SharesFlag = -1;
  EXPECT_FALSE(P.ProcessesShares());
  EXPECT_FALSE(P.ShareSelectedFoldersOnly());
  EXPECT_FALSE(P.ShareTranslatePaths());
}

TEST(ProfilePredicates, SpecialSafetyCheck) {
  struct Case {
    bool ExactMirrorDeletes, Lodestate;
    TSCActions Action;
    bool SpecialWarnings, Want;
  };
  // The check needs UnattendedSpecialWarnings and one of two modes. ExactMirrorDeletes is enough
  // whatever the action is, while Lodestate counts only with scaDelete or scaDeletePermanently.
  // The first row has a deleting action but neither mode, hence false.
  const std::vector<Case> Cases = {
      {false, false, TSCActions::scaDelete, true, false},
      {true, false, TSCActions::scaNothing, true, true},
      {true, false, TSCActions::scaNothing, false, false},
      {false, true, TSCActions::scaDelete, true, true},
      {false, true, TSCActions::scaDeletePermanently, true, true},
      {false, true, TSCActions::scaDeletePermanently, false, false},
      {false, true, TSCActions::scaOldDelete, true, false},
      {false, true, TSCActions::scaCopyAsUsual, true, false},
      {false, true, TSCActions::scaNothing, true, false},
  };
  for (size_t I = 0; I < Cases.size(); ++I) {
    // The trace counts from 0, so "case 3" is the fourth row.
    SCOPED_TRACE("case " + std::to_string(I));
    const Case& C = Cases[I];
    TestProfile P;
    P.ExactMirrorDeletes = C.ExactMirrorDeletes;
    P.Lodestate = C.Lodestate;
    P.DeletedFileAction = C.Action;
    P.UnattendedSpecialWarnings = C.SpecialWarnings;
    EXPECT_EQ(P.NeedsSpecialSafetyCheck(), C.Want);
  }
}

TEST(ProfilePredicates, RiskyUnattendedSettings) {
  struct Case {
    bool AlwaysUnattended, Force, ReplacesNewer, OverwriteNewer, Deletes, DeleteFiles, MoveDeleted, Want;
  };
  // The run must be unattended, by setting or by force, and both flags of a pair must be set:
  // ReplacesNewer with OverwriteNewer, or Deletes with DeleteFiles. One flag of a pair is
  // harmless, as the fourth and fifth rows show.
  const std::vector<Case> Cases = {
      {false, false, true, true, true, true, false, false},  // attended, not forced
      {true, false, true, true, false, false, false, true},
      {false, true, true, true, false, false, false, true},
      {true, false, true, false, false, false, false, false},
      {true, false, false, true, false, false, false, false},
      {true, false, false, false, true, true, false, true},
      {true, false, false, false, true, true, true, false},  // deleted files are kept in a folder
      {true, false, false, false, true, false, false, false},
      {true, false, false, false, false, true, false, false},
  };
  for (size_t I = 0; I < Cases.size(); ++I) {
    SCOPED_TRACE("case " + std::to_string(I));
    const Case& C = Cases[I];
    TestProfile P;
    P.AlwaysUnattended = C.AlwaysUnattended;
    P.ExactMirrorReplacesNewerFiles = C.ReplacesNewer;
    P.UnattendedOverwriteNewer = C.OverwriteNewer;
    P.ExactMirrorDeletes = C.Deletes;
    P.UnattendedDeleteFiles = C.DeleteFiles;
    P.MoveDeletedFilesIntoFolder = C.MoveDeleted;
    // Force is an argument and not a field, so a caller can ask about an unattended run without
    // changing the profile.
    EXPECT_EQ(P.HasRiskyUnattendedSettings(C.Force), C.Want);
  }
}

TEST(ProfilePredicates, ZipEncryption) {
  // Levels 3 to 6 use ZIP encryption, with a strength of the level minus 3, so level 5 gives 2.
  // Strength 0 is returned for level 3 and also for levels outside the range; callers have to ask
  // UsesZipEncryption to tell them apart.
  const std::vector<std::array<int32_t, 3>> Cases = {  // level, uses ZIP encryption, strength
      {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}, {4, 1, 1}, {5, 1, 2}, {6, 1, 3}, {7, 0, 0}, {-1, 0, 0}};
  for (const auto& C : Cases) {
    SCOPED_TRACE("level " + std::to_string(C[0]));
    TestProfile P;
    P.EncryptionLevel = C[0];
    EXPECT_EQ(P.UsesZipEncryption(), C[1] != 0);
    EXPECT_EQ(P.ZipEncryptionStrength(), C[2]);
  }
}

TEST(ProfileAgeFilter, DatesFollowTheAges) {
  // A date is now + its offset when marked now-based, else the value itself.
  struct Case {
    int32_t From, To;
    double Hours;
    double MinOffset, MaxOffset;
    bool MinIsNowBased, MaxIsNowBased;
  };
  // MaxDate gets this fixed value when only the lower date is limited.
  const double End = 109574.0;
  // Hours are added to the From age if one is set, otherwise to the To age: 30 days and 2.4 hours
  // give -30 - 2.4/24 = -30.1, and 7 days and 12 hours give -7.5. With hours alone the sign
  // chooses the date: 3 sets MaxDate to now - 0.125, and -2.5 sets MinDate to now - 2.5/24.
  const std::vector<Case> Cases = {
      {30, 0, 0, -30, End, true, false},
      {365000, 7, 0, -365000, -7, true, true},  // the no-limit age still gives a date
      {30, 7, 0, -30, -7, true, true},
      {0, 5, 0, 0, -5, false, true},  // a From age of 0 is no lower limit
      {30, 0, 2.4, -30.1, End, true, false},
      {30, 0, -2.4, -30.1, End, true, false},  // the sign of the hours does not matter here
      {365000, 7, 12, 0, -7.5, false, true},
      {365000, 0, 3, 0, -0.125, false, true},
      {365000, 0, -2.5, -2.5 / 24, End, true, false},
  };
  for (size_t I = 0; I < Cases.size(); ++I) {
    SCOPED_TRACE("case " + std::to_string(I));
    const Case& C = Cases[I];
    TestProfile P;
    P.FromDaysOld = C.From;
    P.ToDaysOld = C.To;
    P.HoursOld = C.Hours;
    // CalcAgeFilterDates reads the clock itself, so its exact "now" is unknown here. Readings
    // before and after the call enclose it.
    const double Before = NowLocal();
    P.CalcAgeFilterDates();
    const double After = NowLocal();
    if (C.MinIsNowBased) {
      // The unit is days, so 1e-9 is less than a tenth of a millisecond; it allows for rounding in
      // the additions.
      EXPECT_GE(P.MinDate, Before + C.MinOffset - 1e-9);
      EXPECT_LE(P.MinDate, After + C.MinOffset + 1e-9);
    } else {
      EXPECT_EQ(P.MinDate, C.MinOffset);
    }
    if (C.MaxIsNowBased) {
      EXPECT_GE(P.MaxDate, Before + C.MaxOffset - 1e-9);
      EXPECT_LE(P.MaxDate, After + C.MaxOffset + 1e-9);
    } else {
      EXPECT_EQ(P.MaxDate, C.MaxOffset);
    }
  }
}

TEST(ProfileAgeFilter, NoAgesLeaveTheDatesAlone) {
  TestProfile P;
  P.CalcAgeFilterDates();
  EXPECT_EQ(P.MinDate, 0.0);
  EXPECT_EQ(P.MaxDate, 0.0);
  // Dates entered by hand must survive the call when no age is set, even with FilterTimestamps on.
  P.MinDate = 40000;
  P.MaxDate = 45000;
  P.FilterTimestamps = true;
  P.CalcAgeFilterDates();
  EXPECT_EQ(P.MinDate, 40000);
  EXPECT_EQ(P.MaxDate, 45000);
}

TEST(ProfileSystemID, KeepsAStoredNameAndReplacesABlankOne) {
  const std::string Computer = ProgramComputerName();
  struct Case {
    std::string Stored;
    uint32_t StoredSerial;
    bool Force;
    std::string WantName;
    uint32_t WantSerial;
  };
  // The serial comes from this variable, so it must be set before DetermineSystemID runs. It is
  // put back to 0 at the end to keep 77 out of later tests.
  ThreadVolumeSerial = 77;
  // Name and serial are filled in separately. The last row keeps its stored name, outer blanks
  // included, and still gets serial 77 because its own was 0. A name of white space alone counts
  // as missing, and Force replaces both values.
  const std::vector<Case> Cases = {
      {"", 0, false, Computer, 77},
      {"   \t\r\n", 0, false, Computer, 77},
      {"elsewhere", 12, false, "elsewhere", 12},
      {"elsewhere", 12, true, Computer, 77},
      {" elsewhere ", 0, false, " elsewhere ", 77},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE("stored '" + C.Stored + "' force " + std::to_string(C.Force));
    TestProfile P;
    P.ComputerName = C.Stored;
    P.SystemVolumeSerial = C.StoredSerial;
    P.DetermineSystemID(C.Force);
    EXPECT_EQ(P.ComputerName, C.WantName);
    EXPECT_EQ(P.SystemVolumeSerial, C.WantSerial);
  }
  ThreadVolumeSerial = 0;
}

TEST(ProfileSystemID, ComputerNameComesFromTheFirstSetVariable) {
  const char* Saved = std::getenv("HOSTNAME");
  // The text is copied at once because the pointer from getenv may become invalid when the
  // environment changes.
  const std::string SavedText = Saved ? Saved : "";
  ::unsetenv("HOSTNAME");
  ::setenv("HOST", "host-var", 1);
  // InitProgramComputerName takes over the environment, so it is called again after each change
  // that the test wants to see.
  InitProgramComputerName();
  EXPECT_EQ(ProgramComputerName(), "host-var");
  ::setenv("HOSTNAME", "hostname-var", 1);
  InitProgramComputerName();
  EXPECT_EQ(ProgramComputerName(), "hostname-var");
  ::unsetenv("HOST");
  // A variable that was not set is removed again, since set but empty is a different state.
  if (Saved)
    ::setenv("HOSTNAME", SavedText.c_str(), 1);
  else
    ::unsetenv("HOSTNAME");
  InitProgramComputerName();
}

TEST(ProfileRunData, ClearRunDataDropsSelectionAndRunAsLogin) {
  TestProfile P(u"p");
  P.Selection = std::make_unique<tSyncSelection>();
  P.DoRunAsUser = true;
  P.RunAsUser = u"admin";
  P.RunAsDomain = u"WORK";
  P.RunAsPassword = u"secret";
  P.EncryptionPassword = u"phrase";
  // Only the selection and the three login texts go. The switch DoRunAsUser remains, so a later
  // run as that user needs its login supplied again.
  P.ClearRunData(true);
  EXPECT_EQ(P.Selection, nullptr);
  EXPECT_TRUE(P.RunAsUser.empty() && P.RunAsDomain.empty() && P.RunAsPassword.empty());
  EXPECT_TRUE(P.DoRunAsUser);  // settings stay
  EXPECT_EQ(P.EncryptionPassword, u"phrase");
  EXPECT_EQ(P.Name, u"p");
}

TEST(ProfileCheckPoints, LabelsAreCutTo255BytesAndKeptPerThread) {
  TestProfile P;
  P.SetCheckPoint(std::string(300, 'a'));
  EXPECT_EQ(P.ProfileCheckPoint.Get(), std::string(255, 'a'));
  EXPECT_EQ(ThreadCheckPoint(), std::string(255, 'a'));

  // A wide label is kept as UTF-8 and never cut inside a character.
  P.SetCheckPoint(WideString(200, u'\u00E9'));  // 2 bytes each in UTF-8
  // The text has 400 bytes in UTF-8. Byte 255 would be the first half of the 128th character, so
  // the cut moves back to 254 bytes, which are 127 whole characters.
  EXPECT_EQ(P.ProfileCheckPoint.Get().size(), 254u);
  EXPECT_EQ(Utf8ToWide(P.ProfileCheckPoint.Get()), WideString(127, u'\u00E9'));

  P.SetCheckPoint(std::string("PrepMasks"));
  std::string Other;
  std::thread([&] {
    TestProfile Q;
    Q.SetCheckPoint(std::string("PrepMasksX"));
    // The thread reads its own label here, and join() makes Other ready to read afterwards without
    // a lock.
    Other = ThreadCheckPoint();
  }).join();
  EXPECT_EQ(Other, "PrepMasksX");
  EXPECT_EQ(ThreadCheckPoint(), "PrepMasks");
  EXPECT_EQ(P.ProfileCheckPoint.Get(), "PrepMasks");
}

TEST(ProfileCheckPoints, LongLiteralLabelsAreCutWhenRead) {
  // A label passed as a pointer is kept as it is and cut to 255 bytes, never
  // inside a character, on the profile, the thread and the process.
  static const std::string Ascii(300, 'a');
  // These texts are static because a label given as a pointer is not copied. The thread and the
  // process may still refer to it after the test has ended.
  static const std::string Accented = [] {
    std::string S;
    for (int I = 0; I < 200; ++I) S += "\xC3\xA9";  // U+00E9, 2 bytes
    return S;
  }();
  static const std::string Short = "DCopy07";
  const struct {
    const std::string* Literal;
    std::string Read;
  } Cases[] = {
      {&Ascii, std::string(255, 'a')},
      {&Accented, Accented.substr(0, 254)},
      {&Short, Short},
  };
  TestProfile P;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Read.size());
    // c_str() selects the overload for pointers; passing the std::string itself would test the
    // copying one.
    P.SetCheckPoint(C.Literal->c_str());
    SetGlobalCheckPoint(C.Literal->c_str());
    EXPECT_EQ(P.ProfileCheckPoint.Get(), C.Read);
    EXPECT_EQ(ThreadCheckPoint(), C.Read);
    EXPECT_EQ(GlobalCheckPoint(), C.Read);
  }
}

TEST(ProfileCheckPoints, LiteralLabelsReadAsTextLabels) {
  // Literal and built labels in any order: the latest one is read, on the
  // profile and on the thread, also after the thread read the one before.
  TestProfile P;
  P.SetCheckPoint("Trav-Da");
  EXPECT_EQ(P.ProfileCheckPoint.Get(), "Trav-Da");
  EXPECT_EQ(ThreadCheckPoint(), "Trav-Da");
  // The built string is gone at the end of this statement, so the label must have been copied by
  // then.
  P.SetCheckPoint(std::string("Trav-A") + "3");
  EXPECT_EQ(P.ProfileCheckPoint.Get(), "Trav-A3");
  EXPECT_EQ(ThreadCheckPoint(), "Trav-A3");
  P.SetCheckPoint("FindThB1");
  // The label before this one is replaced without having been read.
  P.SetCheckPoint("FindThB2");
  EXPECT_EQ(P.ProfileCheckPoint.Get(), "FindThB2");
  EXPECT_EQ(ThreadCheckPoint(), "FindThB2");
  P.SetCheckPoint(WideString(u"wide"));
  EXPECT_EQ(P.ProfileCheckPoint.Get(), "wide");
  EXPECT_EQ(ThreadCheckPoint(), "wide");

  // A long literal is cut like any label; another thread's literal is its own.
  static const std::string Long(300, 'l');
  P.SetCheckPoint(Long.c_str());
  EXPECT_EQ(P.ProfileCheckPoint.Get(), std::string(255, 'l'));
  EXPECT_EQ(ThreadCheckPoint(), std::string(255, 'l'));
  std::string Other;
  std::thread([&] {
    // The same profile is used from a second thread. Its own label changes for everyone, while the
    // first thread's label stays as it was.
    P.SetCheckPoint("FindTh-C");
    Other = ThreadCheckPoint();
  }).join();
  EXPECT_EQ(Other, "FindTh-C");
  EXPECT_EQ(ThreadCheckPoint(), std::string(255, 'l'));
  EXPECT_EQ(P.ProfileCheckPoint.Get(), "FindTh-C");

  // The 30-character field reads the thread's latest literal.
  P.SetCheckPoint("TravC5");
  std::array<char, 30> Field{};
  FillCheckPointField(Field);
  // The part before the slash is the process-wide label, which this test does not set, so the text
  // is searched for and not compared as a whole.
  EXPECT_NE(std::string(Field.data(), Field.size()).find("/TravC5"), std::string::npos);
}

TEST(ProfileCheckPoints, GlobalLiteralAndBuiltLabelsReplaceEachOther) {
  // The process-wide label: literals and built texts in any order, the
  // latest one read; a built text is copied (its storage may go at once).
  SetGlobalCheckPoint("DCopy01");
  EXPECT_EQ(GlobalCheckPoint(), "DCopy01");
  {
    std::string Built = std::string("DFCEX:") + std::string(40, 'x');
    SetGlobalCheckPoint(Built);
    // Overwriting the characters shows that the label does not share storage with Built.
    Built.assign(Built.size(), '#');
  }
  EXPECT_EQ(GlobalCheckPoint(), "DFCEX:" + std::string(40, 'x'));
  SetGlobalCheckPoint("DCopy02");
  EXPECT_EQ(GlobalCheckPoint(), "DCopy02");
  static const std::string Long(300, 'z');
  SetGlobalCheckPoint(Long.c_str());
  EXPECT_EQ(GlobalCheckPoint(), std::string(255, 'z'));
  // A null pointer clears the label.
  SetGlobalCheckPoint(nullptr);
  EXPECT_EQ(GlobalCheckPoint(), "");
}

TEST(ProfileCheckPoints, GlobalCheckPointAndField) {
  SetGlobalCheckPoint(std::string(300, 'g'));
  EXPECT_EQ(GlobalCheckPoint(), std::string(255, 'g'));

  SetGlobalCheckPoint("Sched");
  TestProfile P;
  P.SetCheckPoint(std::string("Copy"));
  std::array<char, 30> Field;
  // The x characters would show up in any place that FillCheckPointField fails to write.
  Field.fill('x');
  FillCheckPointField(Field);
  // The field has no terminating zero, so its length is passed along. "Sched/Copy" takes 10
  // characters and 20 blanks fill it up to 30.
  EXPECT_EQ(std::string(Field.data(), Field.size()), "Sched/Copy" + std::string(20, ' '));

  P.SetCheckPoint(std::string(40, 'c'));
  FillCheckPointField(Field);
  // "Sched/" takes 6 of the 30 characters, which leaves room for 24 of the 40.
  EXPECT_EQ(std::string(Field.data(), Field.size()), "Sched/" + std::string(24, 'c'));

  testsupport::ScopedTempDir Dir;
  TTextLog Log;
  ASSERT_TRUE(Log.Rewrite(Dir.Sub("field.txt")));
  SetGlobalCheckPoint("G");
  P.SetCheckPoint(std::string("T"));
  FillCheckPointField(Field);
  EXPECT_TRUE(WriteCheckPointField(Log, Field));
  ASSERT_TRUE(Log.Close());
  // In the log the padding blanks are dropped and the text stands in quotes on its own line.
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("field.txt")), "\"G/T\"\n");
}

TEST(ProfileCheckPoints, RunLogLineIsWrittenOnceWhileTheLogIsOpen) {
  testsupport::ScopedTempDir Dir;
  TestProfile P;
  // Remembering this line would be wrong: the same line, sent again once the log is open, would be
  // taken for a repetition and lost.
  WriteRunLogLineOnce(P, "closed");  // no run log: nothing, nothing remembered
  EXPECT_TRUE(P.LastRunLogLine.empty());
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  // Opening the file is not enough; writing depends on this flag, which is cleared again before
  // the file is closed.
  RunLogOpen() = true;
  // A line is compared with the last one written and not with all earlier ones, so the final "one"
  // appears again after "two".
  for (const char* Line : {"one", "one", "two", "one"}) WriteRunLogLineOnce(P, Line);
  RunLogOpen() = false;
  ASSERT_TRUE(RunLog().Close());
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("run.log")), "one\ntwo\none\n");
}

TEST(ProfileCheckPoints, TaggedCriticalSectionIsReentrant) {
  TRTLCriticalSection Section;
  InitializeCriticalSection(Section);
  EnterCriticalSectionTagged(Section, "GoFI");
  EnterCriticalSectionTagged(Section, "GoFI");
  bool OtherEntered = true;
  // The attempt has to come from another thread, because the owner could enter again and would
  // learn nothing.
  std::thread([&] { OtherEntered = Section.Mutex->try_lock(); }).join();
  EXPECT_FALSE(OtherEntered);
  LeaveCriticalSection(Section);
  // Two entries need two leaves; after the first one the section would still be held.
  LeaveCriticalSection(Section);
  std::thread([&] {
    OtherEntered = Section.Mutex->try_lock();
    // The thread that took the lock must release it, and it must be free before the section is
    // deleted.
    if (OtherEntered) Section.Mutex->unlock();
  }).join();
  EXPECT_TRUE(OtherEntered);
  DeleteCriticalSection(Section);

  TRTLCriticalSection Uninitialised;
  // Entering a section before InitializeCriticalSection throws std::logic_error.
  EXPECT_THROW(EnterCriticalSectionTagged(Uninitialised, "x"), std::logic_error);
}

}  // namespace
