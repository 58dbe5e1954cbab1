// The SQLite settings file: schema, storage rules, import of an old INI file,
// failures that must not read as missing values, and threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "foundation/NxIniFiles.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/support/TestSupport.h"

namespace {

// A direct look into the database file, past the store.
struct RawDb {
  explicit RawDb(const std::string& Path) : Db(TSqliteDb::Open(Path)) {}
  std::string One(const std::string& Sql) {
    TSqliteStatement S = Db.Prepare(Sql);
    return S.Step() ? (S.ColumnIsNull(0) ? "<null>" : S.ColumnText(0)) : "<none>";
  }
  TSqliteDb Db;
};

// The names in Folder, sorted.
std::vector<std::string> Entries(const std::string& Folder) {
  std::vector<std::string> Names;
  // The iterator gives names in no fixed order, hence the sort below. Hidden files are included,
  // so a forgotten journal or temporary file would show up in a comparison.
  for (const auto& E : std::filesystem::directory_iterator(Folder)) Names.push_back(E.path().filename());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// The store is opened with the path of the INI file and keeps its data beside it under the same
// base name with ".cfg". Cfg and Ini give the two paths for one base name; neither creates a file.
class SqlIniTest : public ::testing::Test {
 protected:
  std::string Cfg(const std::string& Base = "x") const { return Dir.Sub(Base + ".cfg"); }
  WideString Ini(const std::string& Base = "x") const { return Utf8ToWide(Dir.Sub(Base + ".ini")); }
  testsupport::ScopedTempDir Dir;
};

}  // namespace

TEST_F(SqlIniTest, NewFileGetsTheSchemaVersionAndPrivateMode) {
  { TNxSQLIniFile Store(Utf8ToWide(Dir.Sub("sub/dir/x.ini"))); }
  const std::string Path = Dir.Sub("sub/dir/x.cfg");
  struct stat St {};
  ASSERT_EQ(::stat(Path.c_str(), &St), 0);
  // The mask drops the file type bits, leaving read and write for the owner and nothing for anyone
  // else.
  EXPECT_EQ(St.st_mode & 0777, 0600u);

  RawDb Raw(Path);
  EXPECT_EQ(Raw.One("SELECT VersionNumber FROM DBVersion"), "100");
  EXPECT_EQ(Raw.One("SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                    "name IN ('DBVersion','SECTIONS','DATA')"),
            "3");
  EXPECT_NE(Raw.One("SELECT sql FROM sqlite_master WHERE name='DATA'").find("BINVALUE BLOB"),
            std::string::npos);
  // SQLite keeps this setting per connection and not in the file, so the answer describes a
  // connection opened through TSqliteDb.
  EXPECT_EQ(Raw.One("PRAGMA foreign_keys"), "0");
  EXPECT_EQ(Entries(Dir.Sub("sub/dir")), std::vector<std::string>{"x.cfg"});  // nothing else left

  // Only an extension of the last path part is replaced. The dot in the folder "/a.b" is left
  // alone, and "s.x.ini" loses just its ".ini".
  EXPECT_EQ(TNxSQLIniFile::SettingsDatabaseName("/a.b/settings"), "/a.b/settings.cfg");
  EXPECT_EQ(TNxSQLIniFile::SettingsDatabaseName("/a/s.x.ini"), "/a/s.x.cfg");
}

TEST_F(SqlIniTest, ValuesGoToValueOrBinValueAndReadBackWhole) {
  TNxSQLIniFile Store(Ini());
  EXPECT_EQ(WideToUtf8(Store.FileName()), Cfg());
  const std::string Hundred(100, 'a');
  const std::string Long(101, 'b');
  const std::string Big(25000, 'c');
  struct Case { std::string Key, Value; bool Binary; };
  // A value goes to VALUE when it has at most 100 characters and no control or non-ASCII
  // character; otherwise it goes to BINVALUE. So 100 letters stay text and 101 do not, a tab or an
  // accent makes even a short value binary, and 0x7F still counts as text.
  const std::vector<Case> Cases = {{"k100", Hundred, false}, {"k101", Long, true},
                                   {"tab", "a\tb", true},   {"accent", "caf\xC3\xA9", true},
                                   {"big", Big, true},      {"empty", "", false},
                                   {"del", "\x7F", false}};
  for (const Case& C : Cases) Store.WriteString("Main", C.Key, C.Value);

  RawDb Raw(Cfg());
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Key);
    EXPECT_EQ(Store.ReadString("Main", C.Key, "dflt"), C.Value);
    const std::string Where = " FROM DATA WHERE NAME='" + C.Key + "'";
    // Exactly one of the two columns is filled. An empty string is stored as an empty VALUE and
    // not as NULL, which keeps it apart from a value held in the other column.
    EXPECT_EQ(Raw.One("SELECT VALUE IS NULL" + Where), C.Binary ? "1" : "0");
    EXPECT_EQ(Raw.One("SELECT BINVALUE IS NULL" + Where), C.Binary ? "0" : "1");
  }
  // The key held 101 characters in BINVALUE. The update has to clear that column as well as fill
  // VALUE, or the row would hold two values.
  Store.WriteString("Main", "k101", "short");  // an existing row changes form
  EXPECT_EQ(Store.ReadString("Main", "k101", ""), "short");
  EXPECT_EQ(Raw.One("SELECT BINVALUE IS NULL FROM DATA WHERE NAME='k101'"), "1");
  EXPECT_EQ(Store.MaxValueLength(), 1000000000);
}

TEST_F(SqlIniTest, SectionsIgnoreCaseKeysDoNotAndReadsNeverWrite) {
  TNxSQLIniFile Store(Ini());
  Store.WriteString("Main", "Foo", "1");
  // Section names are stored in upper case, as the query for "MAIN" below shows, so each spelling
  // reaches the same row. Key names are kept and compared as written.
  EXPECT_EQ(Store.ReadString("MAIN", "Foo", "d"), "1");
  EXPECT_EQ(Store.ReadString("main", "foo", "d"), "d");
  EXPECT_TRUE(Store.ValueExists("mAiN", "Foo"));
  EXPECT_FALSE(Store.ValueExists("Main", "FOO"));

  // Reading from an unknown section gives the default and must not add the section. Three
  // different names are tried, and the count of SECTIONS stays at 1.
  EXPECT_EQ(Store.ReadString("Nowhere", "k", "d"), "d");
  EXPECT_FALSE(Store.ValueExists("Nowhere2", "k"));
  TStringList L;
  Store.ReadSection("Nowhere3", L);
  EXPECT_EQ(L.Count(), 0);
  RawDb Raw(Cfg());
  EXPECT_EQ(Raw.One("SELECT count(*) FROM SECTIONS"), "1");
  EXPECT_EQ(Raw.One("SELECT SECTIONNAME FROM SECTIONS"), "MAIN");

  for (const char* K : {"b", "B", "a", "A_"}) Store.WriteString("List", K, std::string("v") + K);
  Store.ReadSection("list", L);
  ASSERT_EQ(L.Count(), 4);
  // Keys come in byte order, capitals before small letters: "A_", "B", "a", "b". The four names
  // joined make "A_Bab".
  EXPECT_EQ(L.Strings(0) + L.Strings(1) + L.Strings(2) + L.Strings(3), "A_Bab");
  Store.ReadSectionValues("LIST", L);
  // The list still held the four names from the call before; the first entry shows that it was
  // refilled and not appended to.
  EXPECT_EQ(L.Strings(0), "A_=vA_");

  // Deleting follows the same rule as reading: the section matches in any case, the key only
  // exactly, so "b" survives the removal of "B".
  Store.DeleteKey("list", "B");
  EXPECT_FALSE(Store.ValueExists("List", "B"));
  EXPECT_TRUE(Store.ValueExists("List", "b"));
  // Deleting from a section that does not exist is quietly accepted.
  Store.DeleteKey("Absent", "x");

  try {
    Store.ReadSections(L);
    FAIL();
  } catch (const SoftException& E) {
    EXPECT_STREQ(E.what(), "TNxSQLIniFile.ReadSections not implemented");
  }
  EXPECT_THROW(Store.EraseSection("List"), SoftException);
}

TEST_F(SqlIniTest, OldIniFileIsImportedOnceWithItsContinuationKeys) {
  // The old format split a long value over keys with a growing number of trailing underscores. The
  // three parts of 10000, 10000 and 5000 characters must come back as one value of 25000.
  const std::string First(10000, 'p'), Second(10000, 'q'), Third(5000, 'r');
  testsupport::WriteFile(WideToUtf8(Ini()), "[Main]\nShort= spaced\nLong=" + First + "\nLong_=" + Second +
                                                "\nLong__=" + Third + "\n[Other]\nLong_=own value\n"
                                                "Text=caf\xC3\xA9\n");
  {
    TNxSQLIniFile Store(Ini());
    // The blank after the equals sign belongs to the value and survives the import.
    EXPECT_EQ(Store.ReadString("Main", "Short", ""), " spaced");
    EXPECT_EQ(Store.ReadString("Main", "Long", ""), First + Second + Third);
    // The parts were merged into "Long", so the continuation keys must not appear as keys of their
    // own.
    EXPECT_FALSE(Store.ValueExists("Main", "Long_"));
    EXPECT_FALSE(Store.ValueExists("Main", "Long__"));
    // A key of another section named like a continuation key is its own value.
    EXPECT_EQ(Store.ReadString("Other", "Long_", ""), "own value");
    EXPECT_EQ(Store.ReadString("Other", "Text", ""), "caf\xC3\xA9");
    Store.WriteString("Main", "Short", "changed");
  }
  // The INI file stays, and a second open does not import it again.
  testsupport::WriteFile(WideToUtf8(Ini()), "[Main]\nShort=from ini again\nNew=1\n");
  // The settings file exists by now, so the INI file is not read: the changed value stays and the
  // new key is not picked up.
  TNxSQLIniFile Again(Ini());
  EXPECT_EQ(Again.ReadString("Main", "Short", ""), "changed");
  EXPECT_FALSE(Again.ValueExists("Main", "New"));
}

// A key or section given twice: the import keeps what the INI store reads,
// the first.
TEST_F(SqlIniTest, ImportKeepsTheValuesTheIniStoreReads) {
  // The INI store ignores case in key names, so "KEY" is a repeat of "Key", although the settings
  // file would keep the two apart. The second section "[main]" is likewise a repeat of "[Main]",
  // and its keys are lost.
  testsupport::WriteFile(WideToUtf8(Ini()), "[Main]\nKey=first\nKEY=second\nKey=third\nOther=x\n"
                                                "[main]\nOther=y\nOnlyHere=z\n");
  std::string FromIni, OtherFromIni;
  {
    // The expected values come from the INI store itself, so the test follows its rules. The check
    // against "first" further down catches the case that both stores change in the same way.
    TNxMemIniFile Old(Ini());
    FromIni = Old.ReadString("Main", "Key", "");
    OtherFromIni = Old.ReadString("Main", "Other", "");
  }
  TNxSQLIniFile Store(Ini());
  EXPECT_EQ(Store.ReadString("Main", "Key", ""), FromIni);
  EXPECT_EQ(FromIni, "first");
  EXPECT_FALSE(Store.ValueExists("Main", "KEY"));
  EXPECT_EQ(Store.ReadString("Main", "Other", ""), OtherFromIni);
  EXPECT_FALSE(Store.ValueExists("Main", "OnlyHere"));  // the INI store never reaches it either
}

TEST_F(SqlIniTest, EmptyFileIsMovedAsideAndADamagedOneIsNotOpened) {
  // A file of zero bytes is no damaged database: it is renamed by adding "0" to its name, and a
  // new store is set up in its place.
  testsupport::WriteFile(Cfg(), "");
  {
    TNxSQLIniFile Store(Ini());
    Store.WriteString("S", "k", "v");
  }
  struct stat St {};
  EXPECT_EQ(::stat((Cfg() + "0").c_str(), &St), 0);
  EXPECT_EQ(St.st_size, 0);

  // These bytes do not form a SQLite header, so opening must throw. Replacing the file would
  // destroy settings that might still be rescued.
  testsupport::WriteFile(Cfg("bad"), std::string(4096, 'z'));
  EXPECT_THROW(TNxSQLIniFile Store(Ini("bad")), ESqliteError);
  EXPECT_EQ(testsupport::ReadFile(Cfg("bad")), std::string(4096, 'z'));  // kept, not replaced
}

TEST_F(SqlIniTest, AFailedSetUpLeavesNoFileBehind) {
  // An INI file that cannot be read makes the import, and so the new file,
  // fail; the next open with a readable INI file starts afresh.
  const std::string IniPath = WideToUtf8(Ini());
  testsupport::WriteFile(IniPath, "[Main]\nA=1\n");
  ::chmod(Dir.Path().c_str(), 0777);
  ::chmod(IniPath.c_str(), 0);
  // Root may read a file of mode 0, so the attempt runs as another user. The folder was opened to
  // everyone so that creating the settings file is possible and only reading the INI file fails.
  const int Rc = testsupport::RunAsNobody([&] {
    try {
      TNxSQLIniFile Store(Ini());
      return 1;
    } catch (const SoftException&) {
    }
    // Result 1 means that the store opened after all, 2 that something was left beside the INI
    // file. A leftover settings file would keep the next open from importing.
    return Entries(Dir.Path()) == std::vector<std::string>{"x.ini"} ? 0 : 2;
  });
  EXPECT_EQ(Rc, 0);
  ::chmod(IniPath.c_str(), 0644);
  TNxSQLIniFile Store(Ini());
  EXPECT_EQ(Store.ReadString("Main", "A", ""), "1");
}

TEST_F(SqlIniTest, ALockedFileIsAnErrorNotAMissingValue) {
  const int Saved = SqlIniBusyTimeoutMs;
  // Set before the store is opened, so that each locked access gives up after 50 ms and not after
  // the normal wait. The variable is global and is put back at the end.
  SqlIniBusyTimeoutMs = 50;
  TNxSQLIniFile Store(Ini());
  Store.WriteString("Main", "k", "v");
  RawDb Other(Cfg());
  // An exclusive transaction on a second connection shuts out readers as well as writers.
  Other.Db.ExecScript("BEGIN EXCLUSIVE;");
  // Cleared first, so that the 32 checked below must come from the failed read.
  SetLastError(0);
  EXPECT_THROW(Store.ReadString("Main", "k", "default"), ESqliteError);
  EXPECT_EQ(GetLastError(), 32);
  EXPECT_THROW(Store.WriteString("Main", "k", "w"), ESqliteError);
  Other.Db.ExecScript("COMMIT;");
  // The same object works again once the lock is gone, and the refused "w" has left no trace.
  EXPECT_EQ(Store.ReadString("Main", "k", "default"), "v");
  SqlIniBusyTimeoutMs = Saved;
}

TEST_F(SqlIniTest, AReadOnlyFileReadsButRefusesWritesWithAccessDenied) {
  { TNxSQLIniFile Store(Ini()); Store.WriteString("Main", "k", "v"); }
  // Read-only for every user but root, so a plain user's run tests the same.
  ::chmod(Dir.Path().c_str(), 0555);
  ::chmod(Cfg().c_str(), 0444);
  // Each step has its own result number, so a failure tells which one went wrong. Reading a
  // missing section is part of it because an attempt to create the section would fail on this
  // file.
  const int Rc = testsupport::RunAsNobody([&] {
    TNxSQLIniFile Store(Ini());
    if (Store.ReadString("Main", "k", "") != "v") return 1;
    if (Store.ReadString("Missing", "k", "d") != "d") return 2;  // no section is created
    try {
      Store.WriteString("Main", "k", "w");
      return 3;
    } catch (const ESqliteError&) {
      return GetLastError() == 5 ? 0 : 4;
    }
  });
  EXPECT_EQ(Rc, 0);
}

TEST_F(SqlIniTest, ThreadsShareOneStore) {
  TNxSQLIniFile Store(Ini());
  std::vector<std::thread> Threads;
  // Each thread gets its own copy of T, since the loop variable moves on while the threads run.
  // The store is shared by reference and outlives them because of the joins below.
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      for (int I = 0; I < 15; ++I) {
        // The key holds both the thread and the step, so no thread overwrites another's value and
        // each must read back exactly what it wrote.
        const std::string Key = "t" + std::to_string(T) + "_" + std::to_string(I);
        Store.WriteString("Sec" + std::to_string(I % 3), Key, Key);
        EXPECT_EQ(Store.ReadString("SEC" + std::to_string(I % 3), Key, ""), Key);
      }
    });
  for (auto& T : Threads) T.join();
  TStringList L;
  Store.ReadSection("sec0", L);
  // Section 0 gets the steps 0, 3, 6, 9 and 12, which makes five keys from each of the four
  // threads.
  EXPECT_EQ(L.Count(), 4 * 5);
}

namespace {

// The database file's change counter (header bytes 24 to 27, big-endian):
// one more for each transaction that wrote to the file.
uint32_t ChangeCounter(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  // 28 bytes reach just past the last counter byte. A missing or shorter file fails the read and
  // counts as 0.
  unsigned char B[28] = {};
  In.read(reinterpret_cast<char*>(B), sizeof B);
  // The highest byte comes first: 0, 0, 1, 2 gives 258.
  return In ? (uint32_t{B[24]} << 24 | uint32_t{B[25]} << 16 | uint32_t{B[26]} << 8 | B[27]) : 0;
}

// Ends collecting when a test fails half-way.
struct CollectingOff {
  ~CollectingOff() {
    // Collecting is a state of the whole process and would otherwise spill into the next test. An
    // exception must not leave a destructor, because that would end the program, so it is
    // swallowed.
    if (SettingsWritesCollected()) try { WriteCollectedSettings(); } catch (...) {}
  }
};

}  // namespace

TEST_F(SqlIniTest, CollectedWritesAreReadBackAndWrittenInOneTransaction) {
  {
    TNxSQLIniFile Store(Ini());
    Store.WriteString("Main", "gone", "1");
    Store.WriteString("Main", "kept", "same");
    Store.WriteString("Main", "b", "old");
  }
  // Taken after the three direct writes, so that what follows can be counted from here.
  const uint32_t Before = ChangeCounter(Cfg());
  CollectingOff Guard;
  CollectSettingsWrites();
  {
    TNxSQLIniFile Store(Ini());
    // Collected changes belong to the file and not to the object that made them, so reads through
    // this object must see them.
    TNxSQLIniFile Other(Ini());  // a second object on the file sees the changes too
    Store.WriteString("main", "b", "new");
    Store.WriteString("Main", "a", std::string(150, 'x'));  // a BINVALUE row
    Store.DeleteKey("MAIN", "gone");
    Store.WriteString("Main", "kept", "same");
    Store.WriteString("Reports", "rep_x", "Done");
    EXPECT_EQ(Other.ReadString("Main", "b", ""), "new");
    EXPECT_EQ(Other.ReadString("Main", "gone", "d"), "d");
    EXPECT_FALSE(Other.ValueExists("Main", "gone"));
    EXPECT_TRUE(Other.ValueExists("reports", "rep_x"));
    TStringList L;
    Other.ReadSectionValues("Main", L);
    // The list merges the file with the collected changes: "a" is new, "b" has its new value,
    // "gone" is missing, and the order by key is kept.
    ASSERT_EQ(L.Count(), 3);
    EXPECT_EQ(L.Strings(0), "a=" + std::string(150, 'x'));
    EXPECT_EQ(L.Strings(1), "b=new");
    EXPECT_EQ(L.Strings(2), "kept=same");
    Store.UpdateFile();  // no commit of its own while collecting
  }
  // Nothing has reached the file yet, also after the objects went.
  EXPECT_EQ(ChangeCounter(Cfg()), Before);
  // A connection of its own sees only what is in the file, and that is still the old value.
  RawDb Raw(Cfg());
  EXPECT_EQ(Raw.One("SELECT VALUE FROM DATA WHERE NAME='b'"), "old");
  EXPECT_TRUE(std::filesystem::exists(Cfg()));
  EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"x.cfg"});  // no journal left by the check

  WriteCollectedSettings();
  EXPECT_FALSE(SettingsWritesCollected());
  // One step for all changes together: a changed row, two new ones and a deleted one share a
  // single transaction.
  EXPECT_EQ(ChangeCounter(Cfg()), Before + 1);
  EXPECT_EQ(Raw.One("SELECT VALUE FROM DATA WHERE NAME='b'"), "new");
  EXPECT_EQ(Raw.One("SELECT length(BINVALUE) FROM DATA WHERE NAME='a'"), "150");
  EXPECT_EQ(Raw.One("SELECT count(*) FROM DATA WHERE NAME='gone'"), "0");
  EXPECT_EQ(Raw.One("SELECT VALUE FROM DATA WHERE NAME='rep_x'"), "Done");
  // Writes go straight to the file again.
  TNxSQLIniFile Store(Ini());
  Store.WriteString("Main", "b", "newer");
  // A direct write is a transaction of its own, so the counter moves once more.
  EXPECT_EQ(ChangeCounter(Cfg()), Before + 2);
}

// A mark written through reaches the file at once and replaces a collected
// change of its key; a later collected change of that key wins at the end.
TEST_F(SqlIniTest, WritesThroughReachTheFileWhileOthersAreCollected) {
  // The file does not exist yet, so this is 0. Creating the schema moves the counter too, which is
  // why the check below asks only for a larger number.
  const uint32_t Before = ChangeCounter(Cfg());
  CollectingOff Guard;
  CollectSettingsWrites();
  TNxSQLIniFile Store(Ini());
  Store.WriteString("Reports", "rep_x", "collected");
  Store.WriteString("Main", "other", "1");
  {
    // Writes go straight to the file as long as this object lives; the block ends that before the
    // checks.
    TSettingsWriteThrough Now;
    Store.WriteString("Reports", "rep_x", "ABORTED");
  }
  RawDb Raw(Cfg());
  EXPECT_EQ(Raw.One("SELECT VALUE FROM DATA WHERE NAME='rep_x'"), "ABORTED");
  EXPECT_EQ(Raw.One("SELECT count(*) FROM DATA WHERE NAME='other'"), "0");
  // The earlier "collected" must be gone from the collected changes. If it were still there, it
  // would hide the mark when read and overwrite it at the end.
  EXPECT_EQ(Store.ReadString("Reports", "rep_x", ""), "ABORTED");
  const uint32_t Marked = ChangeCounter(Cfg());
  EXPECT_GT(Marked, Before);
  Store.WriteString("Reports", "rep_x", "Done");
  EXPECT_EQ(ChangeCounter(Cfg()), Marked);
  WriteCollectedSettings();
  // The later "Done" and the waiting "other" go out together in one transaction.
  EXPECT_EQ(ChangeCounter(Cfg()), Marked + 1);
  EXPECT_EQ(Raw.One("SELECT VALUE FROM DATA WHERE NAME='rep_x'"), "Done");
  EXPECT_EQ(Raw.One("SELECT VALUE FROM DATA WHERE NAME='other'"), "1");
}

TEST_F(SqlIniTest, ValuesStoredAlreadyAreNotWrittenAgain) {
  TNxSQLIniFile Store(Ini());
  Store.WriteString("Main", "k", "v");
  Store.WriteString("Main", "long", std::string(300, 'y'));
  const uint32_t Before = ChangeCounter(Cfg());
  Store.WriteString("MAIN", "k", "v");
  Store.WriteString("Main", "long", std::string(300, 'y'));
  // A write that matches the stored value starts no write transaction, also when the section is
  // spelled in another case.
  EXPECT_EQ(ChangeCounter(Cfg()), Before);
  {
    CollectingOff Guard;
    CollectSettingsWrites();
    Store.WriteString("Main", "k", "other");
    // Only the last value of a key counts. It equals the stored one, and the deleted key never
    // existed, so writing the collected changes leaves the file untouched.
    Store.WriteString("Main", "k", "v");  // back to the stored value
    Store.DeleteKey("Main", "missing");
    WriteCollectedSettings();
  }
  EXPECT_EQ(ChangeCounter(Cfg()), Before);
  Store.WriteString("Main", "k", "w");
  // A real change does move the counter, which shows that the equal counts above mean something.
  EXPECT_EQ(ChangeCounter(Cfg()), Before + 1);
  EXPECT_EQ(Store.ReadString("Main", "k", ""), "w");
}

TEST_F(SqlIniTest, CollectedWritesFailAtOnceWhereAWriteWouldAndAFailedFileIsThrown) {
  { TNxSQLIniFile Store(Ini()); Store.WriteString("Main", "k", "v"); }
  // A read-only file: the first change fails as a write does (as nobody,
  // since root writes anyway).
  ::chmod(Dir.Path().c_str(), 0555);
  ::chmod(Cfg().c_str(), 0444);
  const int Rc = testsupport::RunAsNobody([&] {
    CollectSettingsWrites();
    TNxSQLIniFile Store(Ini());
    try {
      // The error has to come here, where the caller can react, and not later when the collected
      // changes are written.
      Store.WriteString("Main", "k", "w");
      return 3;
    } catch (const ESqliteError&) {
      if (GetLastError() != 5) return 4;
    }
    // The refused change must not remain among the collected ones, or this read would give "w".
    return Store.ReadString("Main", "k", "") == "v" ? 0 : 5;
  });
  EXPECT_EQ(Rc, 0);
  ::chmod(Dir.Path().c_str(), 0755);
  ::chmod(Cfg().c_str(), 0600);

  // A file locked by another process when the changes are written: thrown,
  // and collecting has ended.
  const int Saved = SqlIniBusyTimeoutMs;
  SqlIniBusyTimeoutMs = 50;
  CollectingOff Guard;
  CollectSettingsWrites();
  {
    TNxSQLIniFile Store(Ini());
    Store.WriteString("Main", "k", "w");
  }
  RawDb Other(Cfg());
  // The lock is taken only after the change was collected, so the failure can only show up when
  // the changes are written.
  Other.Db.ExecScript("BEGIN EXCLUSIVE;");
  EXPECT_THROW(WriteCollectedSettings(), ESqliteError);
  EXPECT_FALSE(SettingsWritesCollected());
  Other.Db.ExecScript("COMMIT;");
  SqlIniBusyTimeoutMs = Saved;
  TNxSQLIniFile Store(Ini());
  // A failed write drops the collected changes; they are not kept for a later attempt, so the old
  // value stands.
  EXPECT_EQ(Store.ReadString("Main", "k", ""), "v");
}

TEST_F(SqlIniTest, CollectedWritesInsideAWriteTransactionCommitNothing) {
  TNxSQLIniFile Store(Ini());
  Store.WriteString("Main", "k", "v");
  const uint32_t Before = ChangeCounter(Cfg());
  CollectingOff Guard;
  CollectSettingsWrites();
  Store.BeginWrite();
  Store.WriteString("Main", "k", "w");  // the object's first collected change
  // The change was collected and not written, so this commit has nothing to bring to the file and
  // the counter stays.
  Store.CommitWrite();
  EXPECT_EQ(ChangeCounter(Cfg()), Before);
  EXPECT_EQ(Store.ReadString("Main", "k", ""), "w");
  WriteCollectedSettings();
  // The change reaches the file only now, in one transaction.
  EXPECT_EQ(ChangeCounter(Cfg()), Before + 1);
}
