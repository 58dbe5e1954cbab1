// The temporary folder, unique temporary names, private placeholder folders,
// program start, folder listings and counts, old-file clean-up and volumes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>
#include <vector>

#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

WideString W(const std::string& S) { return Utf8ToWide(S); }

// Points TEMP at a fresh folder for one test (no configured folder in between).
class ScopedTemp {
 public:
  ScopedTemp() {
    // A configured folder would be found before TEMP, so it is cleared first.
    SetConfiguredTempFolder(u"");
    ::setenv("TEMP", dir_.Path().c_str(), 1);
  }
  const testsupport::ScopedTempDir& Dir() const { return dir_; }
  std::string Path() const { return dir_.Path(); }
  std::string Sub(const std::string& Name) const { return dir_.Sub(Name); }

 private:
  // Declared before the folder, so it saves TEMP before the constructor body changes it. Members
  // are destroyed in reverse order, so the folder is removed first.
  SavedEnvironment saved_{"TEMP"};  // restored after the folder is gone
  testsupport::ScopedTempDir dir_;
};

std::vector<std::string> Entries(const std::string& Folder) {
  std::vector<std::string> Names;
  ListFolderEntries(Folder + "/*", 63, Names);
  return Names;
}

bool IsDir(const std::string& Path) {
  struct stat St;
  // lstat does not follow links, so a link to a folder is not taken for a folder.
  return ::lstat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

mode_t ModeOf(const std::string& Path) {
  struct stat St;
  // The mask keeps the set-id and sticky bits as well, so an exact comparison would notice them. A
  // missing path gives 0.
  return ::lstat(Path.c_str(), &St) == 0 ? (St.st_mode & 07777) : 0;
}

// One day in file time units of 100 ns: 86400 seconds times 10000000.
constexpr int64_t kDay = 864000000000;

}  // namespace

TEST(TempFolder, LookupAndProbe) {
  ScopedTemp Temp;
  EXPECT_EQ(GetTempFolderW(false), W(Temp.Path()));
  ::setenv("TEMP", (Temp.Path() + "/").c_str(), 1);
  // The trailing slash of TEMP is neither removed nor doubled.
  EXPECT_EQ(GetTempFolderW(false), W(Temp.Path() + "/"));  // as the lookup gives it
  EXPECT_EQ(GetTempFolderW(true), W(Temp.Path() + "/"));
  EXPECT_TRUE(Entries(Temp.Path()).empty());  // the probe left nothing
}

TEST(GetUniqueTempFileName, FreshNamesWithoutLeftovers) {
  ScopedTemp Temp;
  const WideString Name = GetUniqueTempFileName(false, u".tmp");
  // The name is made of a number of up to five digits, the id of the calling thread and a last
  // part. The thread id keeps threads that run at the same time apart.
  const std::regex Form(Temp.Path() + "/NxTEMP[0-9]{1,5}-" + std::to_string(::gettid()) + "-1\\.tmp");
  EXPECT_TRUE(std::regex_match(WideToUtf8(Name), Form)) << WideToUtf8(Name);
  EXPECT_TRUE(Entries(Temp.Path()).empty());  // without probe nothing is created

  // With the probe a file is really created to test the folder, and it must be removed again
  // before the name is returned.
  const WideString Probed = GetUniqueTempFileName(true, u".$$$");
  EXPECT_NE(WideToUtf8(Probed).find("NxTEMP"), std::string::npos);
  EXPECT_TRUE(Entries(Temp.Path()).empty());

  // A missing temporary folder is created on the way.
  ::setenv("TEMP", Temp.Sub("a/b").c_str(), 1);
  // Looking backwards from position 0 can match only at the start, so this checks the beginning of
  // the name.
  EXPECT_EQ(GetUniqueTempFileName(true, u".x").rfind(W(Temp.Sub("a/b/NxTEMP")), 0), 0u);
  EXPECT_TRUE(IsDir(Temp.Sub("a/b")));

  // Threads that create their names at once (exclusively, as callers do)
  // never meet: names in use are skipped, and live threads differ by id.
  ::setenv("TEMP", Temp.Path().c_str(), 1);
  // Atomic because eight threads may count at the same time.
  std::atomic<int> Collisions{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&Collisions] {
      for (int I = 0; I < 40; ++I) {
        const std::string Name = WideToUtf8(GetUniqueTempFileName(false, u".t"));
        // O_EXCL makes the open fail when the file exists, so two equal names show up as a
        // collision and not as a file opened twice.
        const int Fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (Fd < 0) ++Collisions;
        else ::close(Fd);
      }
    });
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Collisions, 0);
  std::vector<std::string> Files;
  // No file was deleted, so 8 threads with 40 names each must leave 320 files.
  EXPECT_EQ(ListFolderEntries(Temp.Path() + "/NxTEMP*.t", 0, Files), 320);

  EXPECT_TRUE(IsTempFolderAccessError(2));
  EXPECT_TRUE(IsTempFolderAccessError(23));
  EXPECT_FALSE(IsTempFolderAccessError(183));
}

TEST(GetUniqueTempFileName, UnwritableFolderEndsWithTheError) {
  ScopedTemp Temp;
  ASSERT_EQ(::mkdir(Temp.Sub("locked").c_str(), 0555), 0);
  ::setenv("TEMP", Temp.Sub("locked").c_str(), 1);
  // Root can write to a folder of mode 0555, so the attempt runs as another user. The result is 0
  // for the expected message, 2 for another one and 1 when nothing was thrown.
  const int Rc = testsupport::RunAsNobody([] {
    try {
      (void)GetUniqueTempFileName(true, u".$$$");
    } catch (const NxUtilsException& E) {
      return std::string(E.what()) == "No temp file name can be generated" ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(Rc, 0);
}

TEST(GetEmptyTempFolderW, PrivateEmptyPlaceholders) {
  ScopedTemp Temp;
  const WideString First = GetEmptyTempFolderW();
  EXPECT_EQ(First, W(Temp.Sub("empty")));
  EXPECT_EQ(ModeOf(Temp.Sub("empty")), 0700u);
  // The remembered folder is checked again on each call. As soon as it holds a file, the next name
  // is used: "empty", then "empty0", "empty1" and so on.
  EXPECT_EQ(GetEmptyTempFolderW(), First);  // remembered while empty

  testsupport::WriteFile(Temp.Sub("empty/file"), "x");
  EXPECT_EQ(GetEmptyTempFolderW(), W(Temp.Sub("empty0")));
  EXPECT_EQ(ModeOf(Temp.Sub("empty0")), 0700u);

  // Candidates another user could write to, or reach through a link, are
  // passed over.
  testsupport::WriteFile(Temp.Sub("empty0/file"), "x");
  ASSERT_EQ(::mkdir(Temp.Sub("empty1").c_str(), 0700), 0);
  // mkdir applies the umask to its mode, so the open mode has to be set separately.
  ASSERT_EQ(::chmod(Temp.Sub("empty1").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(Temp.Sub("foreign").c_str(), 0700), 0);
  // The target is empty, private and owned by this user, so the link itself is the only reason to
  // refuse it.
  ASSERT_EQ(::symlink(Temp.Sub("foreign").c_str(), Temp.Sub("empty2").c_str()), 0);
  ASSERT_EQ(::mkdir(Temp.Sub("empty3").c_str(), 0700), 0);
  // Mode and content would be fine here; only the owner is wrong. Giving a folder away needs root,
  // so the test stops here for other users.
  ASSERT_EQ(::chown(Temp.Sub("empty3").c_str(), 65534, 65534), 0);
  // "empty0" holds a file and 1 to 3 are refused, so the first usable name is "empty4".
  EXPECT_EQ(GetEmptyTempFolderW(), W(Temp.Sub("empty4")));
}

TEST(IsEmptyFolderW, OnlyFoldersWithoutAnyEntry) {
  testsupport::ScopedTempDir Dir;
  ASSERT_EQ(::mkdir(Dir.Sub("e").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Dir.Sub("h").c_str(), 0700), 0);
  // A folder with nothing but a hidden file is not empty.
  testsupport::WriteFile(Dir.Sub("h/.hidden"), "x");
  testsupport::WriteFile(Dir.Sub("f"), "x");
  EXPECT_TRUE(IsEmptyFolderW(W(Dir.Sub("e"))));
  EXPECT_TRUE(IsEmptyFolderW(W(Dir.Sub("e/"))));
  EXPECT_FALSE(IsEmptyFolderW(W(Dir.Sub("h"))));
  EXPECT_FALSE(IsEmptyFolderW(W(Dir.Sub("f"))));
  EXPECT_FALSE(IsEmptyFolderW(W(Dir.Sub("missing"))));
  EXPECT_FALSE(IsEmptyFolderW(u""));
}

TEST(NxExecute, StartsProgramsWithoutAShell) {
  testsupport::ScopedTempDir Dir;
  // A shell would split this name at the blank and try to run the part in brackets. The program
  // starts only if the path is passed on unchanged.
  const std::string Tool = Dir.Sub("tool $(x)");
  // The script leaves a file named after its own path plus ".ran", which proves that it ran and
  // under which name.
  testsupport::WriteFile(Tool, "#!/bin/sh\n: > \"$0.ran\"\n");
  ASSERT_EQ(::chmod(Tool.c_str(), 0755), 0);
  EXPECT_EQ(NxExecuteW(W(Tool), u"ignored; rm -rf /", true), 1);
  // The call does not wait for the program, so the test looks for the file every 20 ms and gives
  // up after 20 seconds.
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::access((Tool + ".ran").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < End)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(::access((Tool + ".ran").c_str(), F_OK), 0);

  // A missing program gives the same 1 as a successful start, so callers cannot use this result to
  // detect a failure.
  EXPECT_EQ(NxExecute(Dir.Sub("missing"), "", false), 1);  // no failure signal
  EXPECT_EQ(ShellOpen(Dir.Sub("missing")), 5);
  EXPECT_EQ(ShellOpen("not a url"), 5);
}

TEST(ListFolderEntriesW, FiltersAndSortOrder) {
  testsupport::ScopedTempDir Dir;
  for (const char* F : {"b.txt", "A.txt", "a.txt", "c.log", ".hidden"}) testsupport::WriteFile(Dir.Sub(F), "x");
  for (const char* D : {"sub2", "Sub", ".hsub"}) ASSERT_EQ(::mkdir(Dir.Sub(D).c_str(), 0700), 0);
  // The link and the pipe match "*.txt" but appear in none of the expected lists: only regular
  // files and real folders are listed.
  ASSERT_EQ(::symlink("b.txt", Dir.Sub("link.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo(Dir.Sub("pipe.txt").c_str(), 0600), 0);

  struct Case {
    std::string Mask;
    int32_t Attributes;
    std::vector<std::string> Want;
  };
  // The attributes select what is listed: 16 alone gives visible folders without files, 0 gives
  // visible files, and hidden names come only with 63. The order ignores case first and then puts
  // the capital before the small letter, so "A.txt" stands before "a.txt" and "Sub" after "c.log".
  for (const Case& C : std::vector<Case>{
           {"/*", 63, {".hidden", ".hsub", "A.txt", "a.txt", "b.txt", "c.log", "Sub", "sub2"}},
           {"/*", 16, {"Sub", "sub2"}},
           {"/*", 0, {"A.txt", "a.txt", "b.txt", "c.log"}},
           {"/*.txt", 33, {"A.txt", "a.txt", "b.txt"}},
           {"/?.TXT", 63, {}},  // names are matched with their case
           {"/b.txt", 63, {"b.txt"}},
           {"/missing/*", 63, {}},
       }) {
    SCOPED_TRACE(C.Mask + " " + std::to_string(C.Attributes));
    // The old entry must be gone afterwards, also when nothing matches.
    std::vector<WideString> Names = {u"stale"};
    EXPECT_EQ(ListFolderEntriesW(W(Dir.Path() + C.Mask), C.Attributes, Names), static_cast<int32_t>(C.Want.size()));
    std::vector<std::string> Got;
    for (const WideString& N : Names) Got.push_back(WideToUtf8(N));
    EXPECT_EQ(Got, C.Want);
    std::vector<std::string> Narrow;
    ListFolderEntries(Dir.Path() + C.Mask, C.Attributes, Narrow);
    EXPECT_EQ(Narrow, C.Want);
  }

  std::vector<WideString> Wide = {u"b", u"\u00C9", u"B", u"a", u"\u00E9", u"A", u"b"};
  SortWideStringArray(Wide);
  // Sorting also removes repeats: "b" was given twice and is kept once, so seven names become six.
  // The accented letters follow the plain ones, again with the capital first.
  EXPECT_EQ(Wide, (std::vector<WideString>{u"A", u"a", u"B", u"b", u"\u00C9", u"\u00E9"}));
  std::vector<std::string> Narrow = {"b", "B", "a", "A", "b"};
  SortStringArray(Narrow);
  EXPECT_EQ(Narrow, (std::vector<std::string>{"A", "a", "B", "b"}));
}

TEST(CountSubfoldersW, StopsAtTheLimit) {
  testsupport::ScopedTempDir Dir;
  EXPECT_EQ(CountSubfoldersW(W(Dir.Path()), 10), 0);
  for (const char* D : {"a", "b", "c", ".hidden"}) ASSERT_EQ(::mkdir(Dir.Sub(D).c_str(), 0700), 0);
  testsupport::WriteFile(Dir.Sub("file"), "x");
  // The hidden folder and the file are not counted, which leaves three.
  EXPECT_EQ(CountSubfoldersW(W(Dir.Path()), 10), 3);
  EXPECT_EQ(CountSubfoldersW(W(Dir.Path() + "/"), 2), 2);
  EXPECT_EQ(CountSubfoldersW(W(Dir.Path()), 1), 1);
  // A limit of 0 acts like 1: the first folder found is still counted.
  EXPECT_EQ(CountSubfoldersW(W(Dir.Path()), 0), 1);
  EXPECT_EQ(CountSubfoldersW(W(Dir.Sub("missing")), 5), 0);
}

class DeleteOldestFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loop is a member of the fixture, so TearDown has to unregister it before the fixture is
    // destroyed.
    SetMainThread(&Loop);
    // log1 is the oldest, log5 the newest; the listing order is the folder's.
    for (int I = 1; I <= 5; ++I) {
      const std::string Name = Dir.Sub("log" + std::to_string(I) + ".log");
      testsupport::WriteFile(Name, "x");
      // Gives the files times one day apart, so their age does not depend on how fast they were
      // created.
      ASSERT_TRUE(SetFileTimesW(W(Name), (150000 + I) * kDay, 0, 0, false));
    }
    testsupport::WriteFile(Dir.Sub("keep.txt"), "x");
    // This folder matches "*.log" on purpose, to show that the clean-up passes over it.
    ASSERT_EQ(::mkdir(Dir.Sub("old.log").c_str(), 0700), 0);
  }
  void TearDown() override {
    SetDecisionHook(nullptr);
    SetMainThread(nullptr);
  }
  std::vector<std::string> Logs() {
    std::vector<std::string> Names;
    ListFolderEntries(Dir.Path() + "/*.log", 0, Names);
    return Names;
  }
  PlainMainLoop Loop;
  testsupport::ScopedTempDir Dir;
};

TEST_F(DeleteOldestFilesTest, KeepsTheNewest) {
  // The result is the number of files left. A positive number keeps that many of the newest, so 3
  // of 5 stay.
  EXPECT_EQ(DeleteOldestFilesW(3, W(Dir.Path() + "/*.log"), u"", 0), 3);
  EXPECT_EQ(Logs(), (std::vector<std::string>{"log3.log", "log4.log", "log5.log"}));
  // A negative number tells how many to remove: -1 takes the oldest of the three and leaves two.
  EXPECT_EQ(DeleteOldestFilesW(-1, W(Dir.Path() + "/*.log"), u"", 0), 2);
  EXPECT_EQ(Logs(), (std::vector<std::string>{"log4.log", "log5.log"}));
  // Asking to keep more files than there are deletes nothing, while 0 in the next call deletes all
  // of them.
  EXPECT_EQ(DeleteOldestFilesW(5, W(Dir.Path() + "/*.log"), u"", 0), 2);
  EXPECT_EQ(DeleteOldestFilesW(0, W(Dir.Path() + "/*.log"), u"", 0), 0);
  EXPECT_TRUE(Logs().empty());
  EXPECT_TRUE(IsDir(Dir.Sub("old.log")));  // folders are never touched
  EXPECT_EQ(::access(Dir.Sub("keep.txt").c_str(), F_OK), 0);
}

TEST_F(DeleteOldestFilesTest, AsksBeforeEachDeletion) {
  std::vector<WideString> Asked;
  bool Answer = false;
  // The hook stands in for the user. It checks that No is the default and that the time limit of 7
  // is passed on unchanged.
  SetDecisionHook([&](const WideString& Q, bool Default, bool, int32_t TimeOut) {
    Asked.push_back(Q);
    EXPECT_FALSE(Default);
    EXPECT_EQ(TimeOut, 7);
    return Answer;
  });
  // Two files would have to go to keep three, but the first No ends the run: one question, and all
  // five files stay.
  EXPECT_EQ(DeleteOldestFilesW(3, W(Dir.Path() + "/*.log"), u"Delete ", 7), 5);
  ASSERT_EQ(Asked.size(), 1u);
  // The question is the given text, the full path and a blank, and it names the oldest file first.
  EXPECT_EQ(Asked[0], W("Delete " + Dir.Sub("log1.log") + " "));
  EXPECT_EQ(Logs().size(), 5u);

  Answer = true;
  // With a Yes, one deletion is enough to get from five files to four, and it takes "log1.log".
  EXPECT_EQ(DeleteOldestFilesW(4, W(Dir.Path() + "/*.log"), u"Delete ", 7), 4);
  EXPECT_EQ(Logs().front(), "log2.log");
}

TEST(Volumes, TheVolumeThatHoldsAPath) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("f"), "x");
  EXPECT_EQ(GetVolumeNameW("/"), "/");
  // The name lookup sets this global as a side effect, so the value is copied before the next
  // lookup changes it.
  const int16_t Root = LastVolumeRefNum;
  EXPECT_LT(Root, 0);
  EXPECT_EQ(GetVolumeRefNumW(u"/"), Root);

  // On Linux /proc is a file system of its own, so a path below it must give another volume than
  // the root.
  EXPECT_EQ(GetVolumeNameW("/proc/self"), "proc");
  EXPECT_NE(LastVolumeRefNum, Root);
  EXPECT_NE(LastVolumeRefNum, 0);
  EXPECT_EQ(GetVolumeLabel("/proc"), "proc");

  EXPECT_EQ(GetVolumeNameW(Dir.Sub("missing")), "volume name unknown");
  // A failed lookup resets the number, so the value of the lookup before cannot be mistaken for
  // this one.
  EXPECT_EQ(LastVolumeRefNum, 0);
  EXPECT_EQ(GetVolumeRefNumW(W(Dir.Sub("missing"))), 0);
  EXPECT_EQ(GetVolumeLabel(Dir.Sub("missing")), "");

  TFSSpec Spec;
  ASSERT_TRUE(GetFSSpecW(W(Dir.Sub("f")), Spec));
  struct stat Folder;
  ASSERT_EQ(::stat(Dir.Path().c_str(), &Folder), 0);
  // The parent id is the inode number of the folder that holds the file, while the name is only
  // the last part of the path.
  EXPECT_EQ(Spec.parID, static_cast<int64_t>(Folder.st_ino));
  EXPECT_EQ(Spec.name, u"f");
  EXPECT_EQ(Spec.vRefNum, GetVolumeRefNumW(W(Dir.Path())));
  EXPECT_FALSE(GetFSSpecW(W(Dir.Sub("missing")), Spec));
}
