// The INI file store on disk: parsing and writing, saving through a
// temporary file with backup rotation, falling back to backups on load,
// failed or interrupted saves that leave the old file intact, and writers in
// several processes that lose nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/support/TestSupport.h"

namespace {

WideString W(const std::string& S) { return Utf8ToWide(S); }

bool Exists(const std::string& Path) {
  struct stat St;
  return ::lstat(Path.c_str(), &St) == 0;
}

int64_t SizeOf(const std::string& Path) {
  struct stat St;
  return ::lstat(Path.c_str(), &St) == 0 ? St.st_size : -1;
}

// Names in Folder other than the ones a test expects (temporaries left over).
std::vector<std::string> TempLeftovers(const std::string& Folder) {
  std::vector<std::string> Out;
  for (const auto& E : std::filesystem::directory_iterator(Folder)) {
    const std::string Name = E.path().filename();
    if (Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".$$$") == 0) Out.push_back(Name);
  }
  return Out;
}

// Saves Value into File in a child that is killed (SIGXFSZ) while it writes
// the new version; answers the child's status (255 when it was killed).
int SaveKilledMidWrite(const std::string& File, const std::string& Value) {
  return testsupport::RunInChild([&] {
    TNxMemIniFile Ini(W(File));
    Ini.WriteString("S", "v", Value);
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit Limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &Limit);
    Ini.UpdateFile();  // killed by SIGXFSZ inside
    return 0;
  });
}

}  // namespace

TEST(IniFile, ParsesTrimsAndDropsCommentsAndStrayLines) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("x.ini");
  testsupport::WriteFile(File,
                         "above=dropped\r\n[Main]\r\n  Key = value with spaces \r\n; note\r\n"
                         "Other\r[ Two ]\n[broken\nk=v\n\n[Main]\nshadow=1\n");
  TNxMemIniFile Ini(W(File));
  EXPECT_FALSE(Ini.Modified());
  EXPECT_EQ(Ini.ReadString("main", "KEY", "?"), " value with spaces");
  EXPECT_EQ(Ini.ReadString("Main", "above", "?"), "?");
  EXPECT_EQ(Ini.ReadString("Two", "k", "?"), "v");
  EXPECT_EQ(Ini.ReadString("Main", "shadow", "?"), "?");  // a second [Main] is never reached

  TStringList Values;
  Ini.ReadSectionValues("MAIN", Values);
  ASSERT_EQ(Values.Count(), 2);
  EXPECT_EQ(Values.Strings(0), "Key= value with spaces");
  EXPECT_EQ(Values.Strings(1), "Other");
  TStringList Keys;
  Ini.ReadSection("Two", Keys);
  ASSERT_EQ(Keys.Count(), 2);
  EXPECT_EQ(Keys.Strings(0), "");  // "[broken" is a plain line
  EXPECT_EQ(Keys.Strings(1), "k");
  TStringList Names;
  Ini.ReadSections(Names);
  ASSERT_EQ(Names.Count(), 3);
  EXPECT_EQ(Names.Strings(1), "Two");
  EXPECT_NE(Names.Objects(1), nullptr);

  Ini.WriteString("Two", "new", "value ");
  Ini.UpdateFile();
  EXPECT_EQ(testsupport::ReadFile(File),
            "[Main]\nKey= value with spaces\nOther\n\n[Two]\n[broken\nk=v\nnew=value \n\n"
            "[Main]\nshadow=1\n\n");
  TNxMemIniFile Again(W(File));
  EXPECT_EQ(Again.ReadString("Two", "new", "?"), "value");  // trailing blank lost on load
}

TEST(IniFile, ChangesAndModifiedFlag) {
  testsupport::ScopedTempDir Dir;
  TNxMemIniFile Ini(W(Dir.Sub("new.ini")));
  EXPECT_FALSE(Ini.Modified());
  Ini.WriteString("S", "K", "1");
  EXPECT_TRUE(Ini.Modified());
  Ini.UpdateFile();
  EXPECT_FALSE(Ini.Modified());
  Ini.WriteString("S", "K", "1");
  EXPECT_FALSE(Ini.Modified());  // same line: nothing changes
  Ini.WriteString("S", "k", "1");
  EXPECT_TRUE(Ini.Modified());  // another letter case is a change
  EXPECT_EQ(Ini.ReadString("S", "K", "?"), "1");
  Ini.UpdateFile();

  Ini.DeleteKey("S", "absent");
  Ini.EraseSection("absent");
  EXPECT_FALSE(Ini.Modified());
  Ini.DeleteKey("s", "K");
  EXPECT_TRUE(Ini.Modified());
  EXPECT_FALSE(Ini.SectionExists("S"));
  Ini.WriteString("T", "a", "b");
  Ini.EraseSection("t");
  EXPECT_FALSE(Ini.SectionExists("T"));

  // Re-loading a changed store saves it instead of dropping the changes.
  Ini.WriteString("Kept", "a", "1");
  Ini.LoadValues();
  EXPECT_FALSE(Ini.Modified());
  TNxMemIniFile Other(W(Dir.Sub("new.ini")));
  EXPECT_EQ(Other.ReadString("Kept", "a", "?"), "1");

  // A plain memory store drops unsaved changes; the writing variant saves them.
  { TNxMemIniFile Dropped(W(Dir.Sub("new.ini"))); Dropped.WriteString("Lost", "a", "1"); }
  { TNxIniFile Saved(W(Dir.Sub("new.ini"))); Saved.WriteString("Saved", "a", "1"); }
  TNxMemIniFile Check(W(Dir.Sub("new.ini")));
  EXPECT_FALSE(Check.SectionExists("Lost"));
  EXPECT_TRUE(Check.SectionExists("Saved"));

  Check.Rename(Dir.Sub("other.ini"), true);
  EXPECT_FALSE(Check.SectionExists("Saved"));
  EXPECT_EQ(Check.FileName(), W(Dir.Sub("other.ini")));
}

TEST(IniFile, CaseSensitivityReachesEverySection) {
  testsupport::ScopedTempDir Dir;
  TNxMemIniFile Ini(W(Dir.Sub("c.ini")));
  Ini.WriteString("S", "Key", "1");
  EXPECT_FALSE(Ini.CaseSensitive());
  Ini.SetCaseSensitive(true);
  EXPECT_EQ(Ini.ReadString("S", "key", "?"), "?");
  EXPECT_EQ(Ini.ReadString("s", "Key", "?"), "?");
  EXPECT_EQ(Ini.ReadString("S", "Key", "?"), "1");
  Ini.WriteString("S", "key", "2");
  EXPECT_EQ(Ini.ReadString("S", "key", "?"), "2");
  EXPECT_EQ(Ini.ReadString("S", "Key", "?"), "1");
}

TEST(IniFile, SavesAreAtomicAndRotateBackups) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("x.ini");
  TNxMemIniFile Ini(W(File));
  Ini.WriteString("S", "v", "1");
  Ini.UpdateFile();
  EXPECT_EQ(testsupport::ReadFile(File), "[S]\nv=1\n\n");
  EXPECT_FALSE(Exists(File + ".bak"));
  struct stat St;
  ASSERT_EQ(::stat(File.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);  // settings may hold scrambled passwords

  Ini.WriteString("S", "v", "2");
  Ini.UpdateFile();
  EXPECT_EQ(testsupport::ReadFile(File + ".bak"), "[S]\nv=1\n\n");
  EXPECT_FALSE(Exists(File + ".bak2"));

  ASSERT_EQ(::chmod(File.c_str(), 0644), 0);  // a mode the owner chose is kept
  Ini.WriteString("S", "v", "3");
  Ini.UpdateFile();
  EXPECT_EQ(testsupport::ReadFile(File), "[S]\nv=3\n\n");
  EXPECT_EQ(testsupport::ReadFile(File + ".bak"), "[S]\nv=2\n\n");
  EXPECT_EQ(testsupport::ReadFile(File + ".bak2"), "[S]\nv=1\n\n");
  ASSERT_EQ(::stat(File.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0644u);
  EXPECT_TRUE(TempLeftovers(Dir.Path()).empty());

  // A ".bak2" more than 1000 bytes larger than ".bak" is kept; ".bak" goes.
  testsupport::WriteFile(File + ".bak", std::string(500, 'a'));
  testsupport::WriteFile(File + ".bak2", std::string(5000, 'b'));
  Ini.WriteString("S", "v", "4");
  Ini.UpdateFile();
  EXPECT_EQ(SizeOf(File + ".bak2"), 5000);
  EXPECT_EQ(testsupport::ReadFile(File + ".bak"), "[S]\nv=3\n\n");

  // Within 1000 bytes, the older ".bak" replaces ".bak2".
  testsupport::WriteFile(File + ".bak", std::string(500, 'a'));
  testsupport::WriteFile(File + ".bak2", std::string(1400, 'b'));
  Ini.WriteString("S", "v", "5");
  Ini.UpdateFile();
  EXPECT_EQ(testsupport::ReadFile(File + ".bak2"), std::string(500, 'a'));
  EXPECT_EQ(testsupport::ReadFile(File + ".bak"), "[S]\nv=4\n\n");

  // An emptied store writes an empty file.
  Ini.Clear();
  Ini.UpdateFile();
  EXPECT_EQ(SizeOf(File), 0);
}

TEST(IniFile, LoadFallsBackToTheNewestGoodBackup) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("x.ini");

  testsupport::WriteFile(File + ".bak3", "[S]\nfrom=bak3\n");
  testsupport::WriteFile(File + ".bak4", "[S]\nfrom=bak4\n");
  {
    TNxMemIniFile Ini(W(File));
    EXPECT_EQ(Ini.ReadString("S", "from", "?"), "bak3");
    EXPECT_FALSE(Ini.Modified());
    EXPECT_NE(Ini.LoadNote().find("is missing"), std::string::npos);
  }

  // Empty is not taken as "no settings" while a backup holds some, and the
  // run log says which backup was read.
  testsupport::WriteFile(File, "");
  testsupport::WriteFile(File + ".bak", "");
  testsupport::WriteFile(File + ".bak2", "[S]\nfrom=bak2\n");
  {
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
    TNxMemIniFile Ini(W(File));
    RunLog().Close();
    RunLogOpen() = false;
    EXPECT_EQ(Ini.ReadString("S", "from", "?"), "bak2");
    const std::string Note = "Settings file " + File + " is empty; loaded its backup " + File + ".bak2";
    EXPECT_EQ(Ini.LoadNote(), Note);
    EXPECT_EQ(testsupport::ReadFile(Dir.Sub("run.log")), Note + "\n");
  }

  // Unreadable (here: a folder in its place) falls back as well.
  ASSERT_EQ(::unlink(File.c_str()), 0);
  ASSERT_EQ(::mkdir(File.c_str(), 0755), 0);
  {
    TNxMemIniFile Ini(W(File));
    EXPECT_EQ(Ini.ReadString("S", "from", "?"), "bak2");
    EXPECT_NE(Ini.LoadNote().find("cannot be read"), std::string::npos);
  }

  // Unreadable with no good backup fails instead of giving an empty store.
  for (const char* Bak : {".bak", ".bak2", ".bak3", ".bak4"}) ::unlink((File + Bak).c_str());
  SetLastError(0);
  EXPECT_THROW(TNxMemIniFile Ini(W(File)), SoftException);
  EXPECT_NE(GetLastError(), 0);

  // A good file loads without a note; missing everywhere is an empty store.
  testsupport::WriteFile(Dir.Sub("good.ini"), "[A]\nb=c\n");
  TNxMemIniFile Good(W(Dir.Sub("good.ini")));
  EXPECT_EQ(Good.LoadNote(), "");
  TNxMemIniFile Missing(W(Dir.Sub("missing.ini")));
  TStringList Names;
  Missing.ReadSections(Names);
  EXPECT_EQ(Names.Count(), 0);
  EXPECT_EQ(Missing.LoadNote(), "");
}

TEST(IniFile, UnreadableForTheUserFailsToLoad) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("secret.ini");
  testsupport::WriteFile(File, "[S]\nk=v\n");
  ASSERT_EQ(::chmod(File.c_str(), 0), 0);  // denies the owner too: a plain user's run tests the same
  EXPECT_EQ(testsupport::RunAsNobody([&] {
              try {
                TNxMemIniFile Ini(W(File));
                return 1;
              } catch (const SoftException& E) {
                return std::string(E.what()).find(File) != std::string::npos ? 0 : 2;
              }
            }),
            0);
}

TEST(IniFile, FailedSaveIsReportedAndLeavesFilesAlone) {
  testsupport::ScopedTempDir Dir;
  const std::string Folder = Dir.Sub("ro");
  ASSERT_EQ(::mkdir(Folder.c_str(), 0755), 0);
  const std::string File = Folder + "/x.ini";
  testsupport::WriteFile(File, "[S]\nv=old\n");
  testsupport::WriteFile(File + ".bak", "[S]\nv=older\n");
  ASSERT_EQ(::chmod(Folder.c_str(), 0555), 0);  // not writable for nobody, nor for a plain owner
  EXPECT_EQ(testsupport::RunAsNobody([&] {
              TNxMemIniFile Ini(W(File));
              Ini.WriteString("S", "v", "new");
              try {
                Ini.UpdateFile();
                return 1;
              } catch (const SoftException& E) {
                if (std::string(E.what()).find(File) == std::string::npos) return 2;
              }
              if (GetLastError() != 5) return 4;  // a retrying writer stops at once
              return Ini.Modified() ? 0 : 3;  // kept pending for another try
            }),
            0);
  EXPECT_EQ(testsupport::ReadFile(File), "[S]\nv=old\n");
  EXPECT_EQ(testsupport::ReadFile(File + ".bak"), "[S]\nv=older\n");
  EXPECT_FALSE(Exists(File + ".bak2"));
  EXPECT_TRUE(TempLeftovers(Folder).empty());
}

TEST(IniFile, SomethingInTheWayMovesAsideToBak4) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("x.ini");
  TNxMemIniFile Ini(W(File));
  Ini.WriteString("S", "v", "new");
  // Folders in place of the file and its backups: the rotation cannot move
  // them, and a file cannot be renamed over a folder.
  for (const char* Suffix : {"", ".bak", ".bak2"}) {
    ASSERT_EQ(::mkdir((File + Suffix).c_str(), 0755), 0);
    testsupport::WriteFile(File + Suffix + "/inside", "x");
  }
  Ini.UpdateFile();
  EXPECT_EQ(testsupport::ReadFile(File), "[S]\nv=new\n\n");
  EXPECT_EQ(testsupport::ReadFile(File + ".bak4/inside"), "x");
  EXPECT_TRUE(TempLeftovers(Dir.Path()).empty());
}

TEST(IniFile, UnreplaceableFileKeepsTheNewVersionAsBak3) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("x.ini");
  TNxMemIniFile Ini(W(File));
  Ini.WriteString("S", "v", "new");
  for (const char* Suffix : {"", ".bak", ".bak2", ".bak4"}) {
    ASSERT_EQ(::mkdir((File + Suffix).c_str(), 0755), 0);
    testsupport::WriteFile(File + Suffix + "/inside", "x");
  }
  try {
    Ini.UpdateFile();
    FAIL() << "no error";
  } catch (const SoftException& E) {
    EXPECT_NE(std::string(E.what()).find("kept in " + File + ".bak3"), std::string::npos)
        << E.what();
  }
  EXPECT_TRUE(Ini.Modified());
  EXPECT_EQ(testsupport::ReadFile(File + ".bak3"), "[S]\nv=new\n\n");
  EXPECT_EQ(testsupport::ReadFile(File + "/inside"), "x");
  EXPECT_TRUE(TempLeftovers(Dir.Path()).empty());
}

TEST(IniFile, FailedSaveOnDestructionIsReported) {
  testsupport::ScopedTempDir Dir;
  const std::string Folder = Dir.Sub("ro");
  ASSERT_EQ(::mkdir(Folder.c_str(), 0755), 0);
  const std::string File = Folder + "/final.ini";
  testsupport::WriteFile(File, "[S]\nv=old\n");
  ASSERT_EQ(::chmod(Folder.c_str(), 0555), 0);  // not writable for nobody, nor for a plain owner
  EXPECT_EQ(testsupport::RunAsNobody([&] {
              TNxIniFile Ini(W(File));
              Ini.WriteString("S", "v", "new");
              return 0;  // the destructor must neither throw nor stay silent
            }),
            0);
  EXPECT_EQ(testsupport::ReadFile(File), "[S]\nv=old\n");
  const std::string Log = testsupport::ReadFile(std::string(::getenv("TEMP")) + "/TarvExceptions.log");
  EXPECT_NE(Log.find("Could not create a temporary file for " + File), std::string::npos) << Log;
}

TEST(IniFile, InterruptedSaveLeavesTheOldFileIntact) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("x.ini");
  testsupport::WriteFile(File, "[S]\nv=old\n");
  const std::string Big(1 << 20, 'z');

  // The disk fills up while the new version is written: reported, old kept.
  EXPECT_EQ(testsupport::RunInChild([&] {
              TNxMemIniFile Ini(W(File));
              Ini.WriteString("S", "v", Big);
              ::signal(SIGXFSZ, SIG_IGN);
              const rlimit Limit{4096, 4096};
              ::setrlimit(RLIMIT_FSIZE, &Limit);
              try {
                Ini.UpdateFile();
              } catch (const SoftException&) {
                return 0;
              }
              return 1;
            }),
            0);
  EXPECT_EQ(testsupport::ReadFile(File), "[S]\nv=old\n");
  EXPECT_FALSE(Exists(File + ".bak"));
  EXPECT_TRUE(TempLeftovers(Dir.Path()).empty());

  // The process dies in the middle of writing: the old file is still whole,
  // and the next load reads it.
  EXPECT_EQ(SaveKilledMidWrite(File, Big), 255);
  EXPECT_EQ(testsupport::ReadFile(File), "[S]\nv=old\n");
  TNxMemIniFile After(W(File));
  EXPECT_EQ(After.ReadString("S", "v", "?"), "old");
  EXPECT_EQ(After.LoadNote(), "");
}

// Two stores of one file, both loaded before either saves: each save reads
// the other's changes in first, so neither is lost. A store whose whole
// content was set replaces the file instead.
TEST(IniFile, SavesMergeTheChangesOfOtherWriters) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("shared.ini");
  testsupport::WriteFile(File, "[S]\nold=1\ngone=1\n[T]\nx=1\n");
  TNxMemIniFile A(W(File)), B(W(File));
  A.WriteString("S", "a", "from A");
  A.DeleteKey("S", "gone");
  B.WriteString("S", "b", "from B");
  B.WriteString("S", "old", "2");
  B.EraseSection("T");
  A.UpdateFile();
  B.UpdateFile();
  EXPECT_EQ(testsupport::ReadFile(File), "[S]\nold=2\na=from A\nb=from B\n\n");
  // B now holds what it wrote: A's change included.
  EXPECT_EQ(B.ReadString("S", "a", "?"), "from A");
  EXPECT_FALSE(B.Modified());

  TStringList Lines;
  Lines.SetText("[Only]\nk=v\n");
  A.SetStrings(Lines);
  A.UpdateFile();
  EXPECT_EQ(testsupport::ReadFile(File), "[Only]\nk=v\n\n");
}

// The main program and the scheduler write the user's file at the same time:
// one opens a store for every value, the other keeps one store and saves
// after every value. All 1,000 values arrive.
TEST(IniFile, TwoProcessesWritingOneFileLoseNothing) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("user.ini");
  constexpr int PerProcess = 500;
  auto Writer = [&](int Which) {
    return [&, Which] {
      try {
        if (Which == 0) {
          for (int I = 0; I < PerProcess; ++I) {
            TNxIniFile Ini(W(File));
            Ini.WriteString("Main", "first" + std::to_string(I), std::to_string(I));
          }
        } else {
          TNxMemIniFile Ini(W(File));
          for (int I = 0; I < PerProcess; ++I) {
            Ini.WriteString("Main", "second" + std::to_string(I), std::to_string(I));
            Ini.UpdateFile();
          }
        }
      } catch (const std::exception&) {
        return 1;
      }
      return 0;
    };
  };
  fflush(nullptr);
  const pid_t First = ::fork();
  ASSERT_GE(First, 0);
  if (First == 0) ::_exit(Writer(0)());
  const int SecondResult = testsupport::RunInChild(Writer(1));
  int Status = 0;
  ASSERT_EQ(::waitpid(First, &Status, 0), First);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  EXPECT_EQ(SecondResult, 0);

  TNxMemIniFile Result(W(File));
  TStringList Keys;
  Result.ReadSection("Main", Keys);
  EXPECT_EQ(Keys.Count(), 2 * PerProcess);
  for (int I = 0; I < PerProcess; ++I) {
    EXPECT_EQ(Result.ReadString("Main", "first" + std::to_string(I), "?"), std::to_string(I));
    EXPECT_EQ(Result.ReadString("Main", "second" + std::to_string(I), "?"), std::to_string(I));
  }
  EXPECT_TRUE(TempLeftovers(Dir.Path()).empty());
}

// A killed save leaves its working file; the next save removes it when it is
// ours and nobody holds it. A working file in use, a link by that name and
// (when the tests run as root, which can plant one) another user's file stay.
TEST(IniFile, NextSaveRemovesWorkingFilesOfKilledSaves) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("x.ini");
  testsupport::WriteFile(File, "[S]\nv=old\n");
  EXPECT_EQ(SaveKilledMidWrite(File, std::string(1 << 20, 'z')), 255);
  ASSERT_EQ(TempLeftovers(Dir.Path()).size(), 1u);

  const std::string InUse = File + ".17.$$$", Link = File + ".18.$$$", Theirs = File + ".19.$$$";
  const std::string Other = Dir.Sub("other.txt");
  testsupport::WriteFile(InUse, "busy");
  testsupport::WriteFile(Other, "keep");
  ASSERT_EQ(::symlink(Other.c_str(), Link.c_str()), 0);
  const int Held = ::open(InUse.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Held, 0);
  ASSERT_EQ(::flock(Held, LOCK_EX), 0);
  if (testsupport::RunningAsRoot()) {
    testsupport::WriteFile(Theirs, "theirs");
    const passwd* Nobody = ::getpwnam("nobody");
    ASSERT_NE(Nobody, nullptr);
    ASSERT_EQ(::chown(Theirs.c_str(), Nobody->pw_uid, Nobody->pw_gid), 0);
  }

  TNxMemIniFile Ini(W(File));
  Ini.WriteString("S", "v", "new");
  Ini.UpdateFile();
  ::close(Held);
  std::vector<std::string> Left = TempLeftovers(Dir.Path());
  std::sort(Left.begin(), Left.end());
  std::vector<std::string> Want = {"x.ini.17.$$$", "x.ini.18.$$$"};
  if (testsupport::RunningAsRoot()) Want.push_back("x.ini.19.$$$");
  EXPECT_EQ(Left, Want);
  EXPECT_EQ(testsupport::ReadFile(Other), "keep");
  EXPECT_EQ(testsupport::ReadFile(File), "[S]\nv=new\n\n");
}
