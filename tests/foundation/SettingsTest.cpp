// Setting value encodings, the settings reader and writer (continuation keys,
// retries, lost writes, the user's INI file) and the settings file locations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "foundation/NxIniFiles.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

// A store whose writes always fail with a given last error.
class FailingStore : public TNxCustomINIFile {
 public:
  // The code given here decides how the writer reacts: in the tests below 5 ends the attempts at
  // once, while 32 leads to retries.
  explicit FailingStore(int64_t Code) : TNxCustomINIFile(u"/failing.ini"), code_(Code) {}
  // Answers with the default, as if no key were ever stored.
  std::string ReadString(const std::string&, const std::string&, const std::string& D) override { return D; }
  void WriteString(const std::string&, const std::string&, const std::string&) override {
    ++Tries;
    // Set before the throw, so that the code is already in place when the writer catches the
    // exception.
    SetLastError(code_);
    throw SoftException("disk says no");
  }
  void ReadSection(const std::string&, TStringList&) override {}
  void ReadSections(TStringList&) override {}
  void ReadSectionValues(const std::string&, TStringList&) override {}
  void EraseSection(const std::string&) override {}
  void DeleteKey(const std::string&, const std::string&) override {}
  void UpdateFile() override {}
  int Tries = 0;

 private:
  int64_t code_;
};

// HOME must be set, since the result of getenv goes straight into a string. An empty Name gives
// the folder itself, which SetUp deletes with all its contents, so HOME must point to a place
// where that does no harm.
std::string HomeFile(const std::string& Name) {
  return std::string(std::getenv("HOME")) + "/.config/CorvelleSynchronizer/" + Name;
}

class SettingsTest : public ::testing::Test {
 protected:
  // Both store pointers start as null, so a test that installs no store works on the user's INI
  // file, and the removed folder makes that file start out absent.
  void SetUp() override {
    SetUserPresenter(&Presenter);
    MainSettingsStore = nullptr;
    ThreadSettingsStore = nullptr;
    testsupport::RemoveTree(HomeFile(""));
  }
  // The stores are locals of the test bodies and are gone by now, so the global pointers must not
  // keep their addresses. The message switch is restored because one test turns it off.
  void TearDown() override {
    SetUserPresenter(nullptr);
    MainSettingsStore = nullptr;
    ThreadSettingsStore = nullptr;
    SettingsErrorMessagesAllowed = true;
  }
  // Makes Store the process's and this thread's store.
  void Use(TNxCustomINIFile* Store) {
    // Both are set because a thread keeps using its own pointer once it has one; setting only the
    // main store would leave an earlier choice in force.
    MainSettingsStore = Store;
    ThreadSettingsStore = Store;
  }
  testsupport::ScopedTempDir Dir;
  RecordingPresenter Presenter;
};

}  // namespace

// ---------------------------------------------------------------------------
// The reader and writer

TEST_F(SettingsTest, LongValuesUseContinuationKeysInAnIniStore) {
  TNxMemIniFile Store(Utf8ToWide(Dir.Sub("s.ini")));
  Use(&Store);
  const std::string Value(25000, 'v');
  WriteSettingsText("K", Value, "Main");
  // The 25,000 characters are split into 10,000, 10,000 and 5,000, with one more underscore on the
  // key for each further piece.
  EXPECT_EQ(Store.ReadString("Main", "K", "").size(), 10000u);
  EXPECT_EQ(Store.ReadString("Main", "K_", "").size(), 10000u);
  EXPECT_EQ(Store.ReadString("Main", "K__", "").size(), 5000u);
  EXPECT_EQ(ReadSettingsString("K", "Main"), Value);
  // With false as the third argument only the first piece is read.
  EXPECT_EQ(ReadSettingsString("K", "Main", false).size(), 10000u);

  WriteSettingsText("K", "short", "Main");
  EXPECT_EQ(ReadSettingsString("K", "Main"), "short");
  // The shorter write has to remove the old continuation keys, or a later read would append their
  // text to "short".
  EXPECT_FALSE(Store.ValueExists("Main", "K_"));
  EXPECT_FALSE(Store.ValueExists("Main", "K__"));
}

TEST_F(SettingsTest, CutsAvoidSpacesDownToTwoThousand) {
  TNxMemIniFile Store(Utf8ToWide(Dir.Sub("s.ini")));
  Use(&Store);
  std::string Value(10500, 'x');
  // P counts from 1, so the spaces are characters 9998 to 10001.
  for (int P = 9998; P <= 10001; ++P) Value[P - 1] = ' ';
  WriteSettingsText("S", Value, "Main");
  // The cut moves back from 10,000 until there is no space on either side. After 9997 the next
  // piece would still start with a space, so it falls after 9996.
  EXPECT_EQ(Store.ReadString("Main", "S", "").size(), 9996u);
  WriteSettingsText("B", std::string(10001, ' '), "Main");
  // With spaces everywhere no cut qualifies, and the search stops at 2,000. The other 8,001
  // characters fit in one piece.
  EXPECT_EQ(Store.ReadString("Main", "B", "").size(), 2000u);
  EXPECT_EQ(Store.ReadString("Main", "B_", "").size(), 8001u);
}

TEST_F(SettingsTest, LineBreaksEmptyKeysAndSections) {
  TNxMemIniFile Store(Utf8ToWide(Dir.Sub("s.ini")));
  Use(&Store);
  WriteSettingsText("K", "a\r\nb", "Main");
  // The carriage return and the line feed each become a space, hence two.
  EXPECT_EQ(ReadSettingsString("K", "Main"), "a  b");
  WriteSettingsText("", "x", "Main");
  WriteSettingsText("K2", "x", "");
  TStringList L;
  Store.ReadSection("Main", L);
  // Writes with an empty key or an empty section are ignored, so only "K" exists.
  EXPECT_EQ(L.Count(), 1);
  EXPECT_EQ(SettingsRegistryRoot(), "Software\\VARNESTO");
}

TEST_F(SettingsTest, SqlStoreKeepsLongValuesWholeAndTheThreadTakesTheMainStore) {
  TNxSQLIniFile Store(Utf8ToWide(Dir.Sub("p.ini")));
  // Only the main store is set. The first access on this thread has to copy it into
  // ThreadSettingsStore, which is checked below.
  MainSettingsStore = &Store;
  const std::string Value(25000, 'w');
  WriteSettingsText("K", Value, "Main");
  EXPECT_EQ(Store.ReadString("Main", "K", ""), Value);
  EXPECT_FALSE(Store.ValueExists("Main", "K_"));
  EXPECT_EQ(ReadSettingsString("K", "Main"), Value);
  EXPECT_EQ(ThreadSettingsStore, &Store);
  DeleteSettingsValue("K", "Main");
  EXPECT_FALSE(Store.ValueExists("Main", "K"));
}

TEST_F(SettingsTest, WithoutAStoreValuesLiveInTheUsersIniFile) {
  WriteSettingsText("Preferences", "2", "**REGISTRY**");
  EXPECT_NE(testsupport::ReadFile(HomeFile("CorvelleSynchronizer.ini")).find("Preferences=2"),
            std::string::npos);
  EXPECT_EQ(ReadSettingsString("Preferences", "**REGISTRY**"), "2");
  EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER_ROOT, "Software\\VARNESTO"));
  EXPECT_FALSE(RegistryKeyExists(0x80000002u, "Software\\VARNESTO"));

  // With a settings file open, the user-file route still reaches the INI file.
  TNxSQLIniFile Store(Utf8ToWide(Dir.Sub("p.ini")));
  Use(&Store);
  // The last argument sends the write to the user's INI file although a store is open; the read
  // below needs its own flag to look there.
  WriteSettingsText("Preferences", "A", "**REGISTRY**", true, false, 0, true);
  EXPECT_FALSE(Store.ValueExists("**REGISTRY**", "Preferences"));
  EXPECT_EQ(ReadSettingsString("Preferences", "**REGISTRY**", true, true), "A");
  // The detour must leave the open store installed.
  EXPECT_EQ(MainSettingsStore.load(), &Store);
}

// Reads of the user's INI file share one copy, read again whenever the file
// changed on disk: a change by the other program, a write of this process and
// a file renamed over it are all seen by the next read.
TEST_F(SettingsTest, ReadsOfTheUsersIniFileSeeEveryChangeOnDisk) {
  const std::string Ini = HomeFile("CorvelleSynchronizer.ini");
  WriteSettingsText("StartupOptionV4", "5", "**REGISTRY**");
  EXPECT_EQ(ReadSettingsString("StartupOptionV4", "**REGISTRY**"), "5");
  // The second read finds the file unchanged and may be served from the shared copy.
  EXPECT_EQ(ReadSettingsString("StartupOptionV4", "**REGISTRY**"), "5");
  struct Case {
    const char* What;
    std::function<void()> Change;
    const char* Want;
  };
  // The cases run in order on the same file. Each expects a value other than the one before it (5,
  // 7, 10, 0), so a stale copy would show at once.
  for (const Case& C : std::vector<Case>{
           {"another process", [&] { testsupport::WriteFile(Ini, "[**REGISTRY**]\nStartupOptionV4=7\n"); },
            "7"},
           {"this process", [] { WriteSettingsText("StartupOptionV4", "10", "**REGISTRY**"); }, "10"},
           {"replaced by another file", [&] {
              // Writing to a second name and renaming puts a different file at the same path,
              // rather than new content in the old one.
              testsupport::WriteFile(Ini + ".new", "[**REGISTRY**]\nStartupOptionV4=0\n");
              ::rename((Ini + ".new").c_str(), Ini.c_str());
            }, "0"}}) {
    SCOPED_TRACE(C.What);
    C.Change();
    EXPECT_EQ(ReadSettingsString("StartupOptionV4", "**REGISTRY**"), C.Want);
  }
}

TEST_F(SettingsTest, FailedWritesAreRetriedAndALostWriteIsReported) {
  FailingStore Denied(5);
  Use(&Denied);
  WriteSettingsText("K", "secret value", "Main");
  // Error 5 is not retried.
  EXPECT_EQ(Denied.Tries, 1);
  ASSERT_EQ(Presenter.Messages.size(), 1u);
  const std::string& M = Presenter.Messages[0];
  EXPECT_EQ(M.rfind("Error writing to INI file.\n\nException message: disk says no\n", 0), 0u) << M;
  EXPECT_NE(M.find("Tried to write to section \"Main\"\nINI file name is /failing.ini\n"
                   "INI object type code is I\n"),
            std::string::npos)
      << M;
  // The message names the section and the file but must not reveal the value, which may be
  // confidential.
  EXPECT_EQ(M.find("secret value"), std::string::npos);

  FailingStore Busy(32);
  Use(&Busy);
  WriteSettingsText("K", "v", "Main", true, false, 3);
  EXPECT_EQ(Busy.Tries, 3);
  // With the fifth argument true the exception reaches the caller once the attempts are used up.
  // Two more attempts bring the count from 3 to 5.
  EXPECT_THROW(WriteSettingsString("K", "v", "Main", true, true, 2), SoftException);
  EXPECT_EQ(Busy.Tries, 5);

  SettingsErrorMessagesAllowed = false;
  WriteSettingsText("K", "v", "Main");  // gives up after 50 tries, about 5 seconds
  EXPECT_EQ(Busy.Tries, 55);
  // Four lost writes leave two messages: the one that throws and the one made with messages
  // switched off add none.
  EXPECT_EQ(Presenter.Messages.size(), 2u);
}

// ---------------------------------------------------------------------------
// Locations and opening

TEST_F(SettingsTest, UserPrefsSqlStoreImportsTheIniBesideIt) {
  ::mkdir((std::string(std::getenv("HOME")) + "/.config").c_str(), 0755);
  ::mkdir(HomeFile("").c_str(), 0755);
  // Must exist before the store is created, because its values are imported at that point.
  testsupport::WriteFile(HomeFile("CorvelleSynchronizer.ini"), "[Main]\nA=1\n");
  std::unique_ptr<TNxCustomINIFile> Store(CreateUserPrefsIni("CorvelleSynchronizer", TNxIniClass::SQLIniFile));
  // The SQL store replaces the .ini extension with .cfg, so both files can lie side by side.
  EXPECT_EQ(WideToUtf8(Store->FileName()), HomeFile("CorvelleSynchronizer.cfg"));
  // The section was written as "Main", so this also shows that its case is ignored.
  EXPECT_EQ(Store->ReadString("main", "A", ""), "1");
  EXPECT_EQ(WideToUtf8(SystemPrefsIniPath("N")), "/etc/CorvelleSynchronizer/N.ini");
}

TEST_F(SettingsTest, CreateIniWithRetryMakesTheFolderOrKeepsTheOldStore) {
  TNxMemIniFile Old(Utf8ToWide(Dir.Sub("old.ini")));
  TNxCustomINIFile* New =
      CreateIniWithRetry(Dir.Sub("a/b/c.ini"), &Old, false, false, TNxIniClass::SQLIniFile);
  // The old store is returned on failure. It lives on the stack, so the test has to stop here
  // before the unique_ptr would take it over and delete it.
  ASSERT_NE(New, &Old);
  std::unique_ptr<TNxCustomINIFile> Owner(New);
  EXPECT_EQ(WideToUtf8(New->FileName()), Dir.Sub("a/b/c.cfg"));

  ::mkdir(Dir.Sub("blocked.cfg").c_str(), 0755);  // a folder where the file should be
  // The presenter answers No to the retry question, so there is one attempt and one question, and
  // the caller gets the old store back.
  EXPECT_EQ(CreateIniWithRetry(Dir.Sub("blocked.ini"), &Old, true, true, TNxIniClass::SQLIniFile), &Old);
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_EQ(Presenter.Questions[0].rfind("Could not open INI file\r\n" + Dir.Sub("blocked.ini") + ".\r\n", 0), 0u)
      << Presenter.Questions[0];
  EXPECT_NE(Presenter.Questions[0].find("\r\n\r\nRetry?"), std::string::npos);
}
