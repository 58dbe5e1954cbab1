// Profile storage in a real SQLite settings file: keys and their encodings,
// raw-key profiles, the change stamp, deletion, and SaveSpecificFields against
// a save made meanwhile by another process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "engine/profile/SyncProfileBaseClass.h"
#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "tests/engine/profile/TestProfile.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

// Each test gets a new SQLite file in a temporary directory, and SetUp makes it both the main and
// the thread settings store, the two globals through which the tests reach it when they save, read
// or delete a profile. A test then checks the stored entries through Value and Has, or reads them
// into a second TestProfile so that nothing can come from the first one's memory. An entry's key
// is a short prefix such as opt_ or msk_ followed by the encoded profile name. One test forks a
// child process that saves to the same file.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Path = Dir.Sub("Prefs/settings.cfg");
    Store = std::make_unique<TNxSQLIniFile>(Utf8ToWide(Path));
    MainSettingsStore = Store.get();
    ThreadSettingsStore = Store.get();
  }
  void TearDown() override {
    // The globals are plain pointers into Store, which dies with the fixture right after this, so
    // they have to be cleared first.
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  // A missing key and an empty value both give "" here; a test that must tell them apart asks Has.
  std::string Value(const std::string& Section, const std::string& Key) { return Store->ReadString(Section, Key, ""); }
  bool Has(const std::string& Section, const std::string& Key) { return Store->ValueExists(Section, Key); }

  // Members are destroyed in reverse order, so Store goes before the directory that holds its
  // file.
  testsupport::ScopedTempDir Dir;
  std::string Path;
  std::unique_ptr<TNxSQLIniFile> Store;
};

TEST_F(StorageTest, SaveAndReadAProfileWithItsKeys) {
  TestProfile P(u"a=b");
  P.LeftPath = u"/data/left";
  P.RightPath = u"/data/right";
  P.FileMasks = u"*.txt";
  P.SubfolderSelections = u"B:sel";
  P.SpecifyVSSWriters = true;
  P.VSSWriters = u"  writer ";
  P.ExecuteBefore = u"echo before";
  P.RunAsUser = u"someone";
  P.RunAsPassword = u"hunter2";
  P.SaveToReg();
  // The '=' of the name becomes the two bytes FF FE in the key. The literal is split because a hex
  // escape takes in every hex digit that follows, and "b" is one.
  const std::string K = std::string("a\xFF\xFE") + "b";
  ASSERT_TRUE(Has("Profiles", "opt_" + K));
  // Saving puts one "B:" in front and reading takes one off, so a selection that itself begins
  // with "B:" comes back unchanged.
  EXPECT_EQ(Value("BaseFolderItems", "bfs_" + K), "B:B:sel");
  EXPECT_EQ(Value("Main", "MainEXEName").empty(), false);
  // This would also hold if nothing had been stored; the read below shows that the password did
  // get there.
  EXPECT_EQ(Value("RunAsUser", "rap_" + K).find("hunter2"), std::string::npos);

  TestProfile Q(u"a=b");
  ASSERT_TRUE(Q.ReadFromReg(false));
  EXPECT_EQ(Q.LeftPath, u"/data/left");
  EXPECT_EQ(Q.FileMasks, u"*.txt");
  EXPECT_EQ(Q.SubfolderSelections, u"B:sel");
  EXPECT_EQ(Q.VSSWriters, u"  writer ");
  EXPECT_EQ(Q.ExecuteBefore, u"echo before");
  EXPECT_TRUE(Q.DoRunAsUser);
  EXPECT_EQ(Q.RunAsPassword, u"hunter2");

  // With the account off, the stored account goes.
  Q.RunAsUser.clear();
  // Q still holds the password at this point, so the missing rap_ entry shows that an empty user
  // name is enough to drop both.
  Q.SaveToReg();
  EXPECT_FALSE(Has("RunAsUser", "rau_" + K));
  EXPECT_FALSE(Has("RunAsUser", "rap_" + K));
}

TEST_F(StorageTest, UnknownNameReadsFalseAndChangesNothing) {
  TestProfile P(u"missing");
  P.LeftPath = u"/keep";
  EXPECT_FALSE(P.ReadFromReg(true));
  EXPECT_EQ(P.LeftPath, u"/keep");
}

// A damaged stored string is refused before anything is read, with a
// message that names the profile; nothing of the profile is loaded.
TEST_F(StorageTest, DamagedOptionStringIsRefusedWithAMessage) {
  RecordingPresenter Presenter;
  SetUserPresenter(&Presenter);
  const std::string K = EncodeIniKey(u"Broken");
  Store->WriteString("Profiles", "opt_" + K, std::string(1100, 'x'));
  // These masks are well formed. That P keeps its own shows that the damaged opt_ entry stops the
  // reading of the other sections too.
  Store->WriteString("FileMasks", "msk_" + K, "*.damaged");
  TestProfile P(u"Broken");
  P.LeftPath = u"/keep";
  P.FileMasks = u"*.keep";
  EXPECT_FALSE(P.ReadFromReg(false));
  // Has to come before the ASSERT below, which leaves the function on failure and would keep the
  // global pointing at a dead local.
  SetUserPresenter(nullptr);
  EXPECT_EQ(P.LeftPath, u"/keep");
  EXPECT_EQ(P.FileMasks, u"*.keep");
  ASSERT_EQ(Presenter.Messages.size(), 1u);
  EXPECT_NE(Presenter.Messages[0].find("profile \"Broken\" are damaged"), std::string::npos) << Presenter.Messages[0];
  EXPECT_NE(Presenter.Messages[0].find("1100 characters"), std::string::npos);
}

TEST_F(StorageTest, RawKeyProfileIsReadWholeAndSavedUnderEncodedKeys) {
  TestProfile Src(u"x");
  Src.LeftPath = u"/raw/left";
  std::string S;
  // Gives a valid option string without saving Src, so it can be stored by hand under a key that
  // SaveToReg would not use.
  Src.GetOptionString(S, true);
  const std::string Raw = "\xC3\xBF=x";  // the UTF-8 name: the encoded key differs
  Store->WriteString("Profiles", "opt_" + Raw, S);
  Store->WriteString("FileMasks", "msk_" + Raw, "*.raw");
  TestProfile P(u"\u00FF=x");
  ASSERT_TRUE(P.ReadFromReg(false));
  EXPECT_EQ(P.LeftPath, u"/raw/left");
  EXPECT_EQ(P.FileMasks, u"*.raw");
  P.SaveToReg();
  const std::string K = EncodeIniKey(u"\u00FF=x");
  ASSERT_NE(K, Raw);
  EXPECT_TRUE(Has("Profiles", "opt_" + K));
  EXPECT_EQ(Value("FileMasks", "msk_" + K), "*.raw");
  DeleteProfileFromReg(u"\u00FF=x");
  EXPECT_FALSE(Has("Profiles", "opt_" + K));
  // Deleting goes by the encoded key, so the entry under the raw key is still there afterwards.
  EXPECT_TRUE(Has("Profiles", "opt_" + Raw));
}

TEST_F(StorageTest, OnlyRealChangesMoveTheScheduleStamp) {
  TestProfile P(u"stamp");
  P.SaveToReg();
  EXPECT_GT(P.ScheduleCalculatedAt, 40000.0);  // the first save is a change
  // Pinned to a past day number: an untouched stamp stays exactly equal, a renewed one is greater.
  P.ScheduleCalculatedAt = 45000.0;
  P.SaveToReg();  // nothing changed
  EXPECT_EQ(P.ScheduleCalculatedAt, 45000.0);
  // The command is stored but leaves the stamp alone, while the masks below move it. Both have
  // sections of their own, so where a setting is stored does not decide this.
  P.ExecuteBefore = u"run-this";
  P.SaveToReg();
  EXPECT_EQ(P.ScheduleCalculatedAt, 45000.0);
  EXPECT_EQ(Value("ExecuteBefore", "xbf_stamp"), "run-this");
  P.FileMasks = u"*.new";
  P.SaveToReg();
  EXPECT_GT(P.ScheduleCalculatedAt, 45000.0);
  EXPECT_NEAR(OptStrGetLastRun(Value("Profiles", "opt_stamp")), 0.0, 0.0);
}

TEST_F(StorageTest, DeleteLeavesDatabaseAndCustomValues) {
  TestProfile P(u"gone");
  P.NameForDatabase = u"shared";
  P.DBLeftBasePath = u"/l";
  P.DBRightBasePath = u"/r";
  P.FileMasks = u"*";
  P.SaveToReg();
  Store->WriteString("CustomSettings", "replaceleft_gone", "x");
  // Checked before the deletion, since the entry's survival means nothing unless the save wrote
  // it.
  ASSERT_TRUE(Has("DeviatingDatabaseNames", "nfb_gone"));
  DeleteProfileFromReg(u"gone");
  EXPECT_FALSE(Has("Profiles", "opt_gone"));
  EXPECT_FALSE(Has("FileMasks", "msk_gone"));
  EXPECT_TRUE(Has("DeviatingDatabaseNames", "nfb_gone"));
  EXPECT_TRUE(Has("DBLeftBasePaths", "dbl_gone"));
  EXPECT_TRUE(Has("DBRightBasePaths", "dbr_gone"));
  EXPECT_TRUE(Has("CustomSettings", "replaceleft_gone"));
}

TEST_F(StorageTest, SaveSpecificFieldsKeepsWhatAnotherProcessSaved) {
  TestProfile P(u"shared");
  P.LeftPath = u"/a";
  P.SaveToReg();
  ASSERT_TRUE(P.ReadFromReg(false));

  // The other program changes the profile's settings meanwhile.
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    int Code = 1;
    try {
      // An SQLite connection must not be used across a fork, so the child opens the file anew and
      // points its copies of the globals there.
      TNxSQLIniFile Other(Utf8ToWide(Path));
      MainSettingsStore = &Other;
      ThreadSettingsStore = &Other;
      TestProfile Q(u"shared");
      if (Q.ReadFromReg(false)) {
        Q.FileMasks = u"*.other";
        Q.Subfolders = true;
        Q.SaveToReg();
        Code = 0;
      }
      MainSettingsStore = nullptr;
      ThreadSettingsStore = nullptr;
    } catch (...) {
    }
    // Skips destructors and exit handlers, so the child neither tears down the parent's fixture
    // nor runs the remaining tests. Code is still 1 if the read failed or something threw.
    _exit(Code);
  }
  int Status = 0;
  // Waiting here fixes the order: the child's save is complete before P writes.
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);

  // This process stores its run data without undoing that change.
  P.LastRun = 46000.5;
  // P is now out of date in both Subfolders and FileMasks. Writing the whole profile would give R
  // false and the old masks; R must see the child's values together with P's LastRun.
  P.Subfolders = false;
  ASSERT_TRUE(P.SaveSpecificFields(true, true, true, true, true));
  TestProfile R(u"shared");
  ASSERT_TRUE(R.ReadFromReg(false));
  EXPECT_TRUE(R.Subfolders);
  EXPECT_EQ(R.FileMasks, u"*.other");
  EXPECT_DOUBLE_EQ(R.LastRun, 46000.5);

  TestProfile None(u"none");
  // With no stored profile to update, the call reports false and does not create one.
  EXPECT_FALSE(None.SaveSpecificFields(false, false, false, true, true));
  EXPECT_FALSE(Has("Profiles", "opt_none"));
}

TEST_F(StorageTest, AFailedSaveStoresNothing) {
  TestProfile P(u"bad");
  P.FilesPerPackage = 100000;
  EXPECT_THROW(P.SaveToReg(), SoftException);
  EXPECT_FALSE(Has("Profiles", "opt_bad"));
  // ProductName belongs to no single profile, so a refused save must not leave even the general
  // entries behind.
  EXPECT_FALSE(Has("Main", "ProductName"));
}

}  // namespace
