// The run's file operations: deleting (version, folder for deleted files,
// trash, delete), older versions, moves and renames, moved folders'
// children, the error mark, alternates clean-up and conflict names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/copy/SyncFileCopy_conflict.h"
#include "engine/profile/SideScheme.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFile;
using testsupport::ScopedTempDir;
using testsupport::WriteFile;

namespace {

// lstat looks at the name itself, so a symbolic link counts as present even when its target is
// gone. A stat call would report such a link as missing.
bool Exists(const std::string& Path) {
  struct stat St{};
  return ::lstat(Path.c_str(), &St) == 0;
}

WideString W(const std::string& S) { return Utf8ToWide(S); }

// A run with its log open in a fresh folder; the log is read back whole.
class RunFileOps : public testing::Test {
 protected:
  // The log and its open flag are reached through functions, not through this fixture, so they
  // outlive a single test. TearDown has to undo both. If the log cannot be created, the ASSERT
  // keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
    ::mkdir(Dir.Sub("right").c_str(), 0700);
    Run.RightPath = W(Dir.Sub("right"));
    // The pointer from getenv can become invalid at the next setenv, so the text is copied.
    // HadDataHome keeps "not set" apart from "set to an empty value", which TearDown restores
    // differently.
    const char* Old = std::getenv("XDG_DATA_HOME");
    HadDataHome = Old != nullptr;
    if (Old) OldDataHome = Old;
  }
  void TearDown() override {
    (void)RunLog().Close();
    RunLogOpen() = false;
    if (HadDataHome)
      ::setenv("XDG_DATA_HOME", OldDataHome.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }
  // Closing first brings buffered lines to disk before the file is read. Reopening in append mode
  // lets later operations go on writing, so a second call returns the earlier lines as well as the
  // new ones.
  std::string Log() {
    (void)RunLog().Close();
    const std::string Text = ReadFile(Dir.Sub("run.log"));
    (void)RunLog().Append(Dir.Sub("run.log"));
    return Text;
  }
  // Shortens the long call to what the tests vary. The counters and the time of 0 are local and
  // dropped afterwards, and the base folder is the fixture's "right". The null last argument
  // stands where the remote tests pass their traverser.
  int64_t Delete(const std::string& Path, bool UseTrash, bool& Deleted, int32_t ZipParts = 0) {
    int32_t Folders = 0, Versions = 0, Files = 0;
    int64_t Time = 0;
    return Run.DeleteFileOnSide(W(Path), W(Dir.Sub("right")), Folders, Versions, Files, true, true, UseTrash, false,
                                Time, true, false, false, ZipParts, Deleted, nullptr);
  }

  // Members are destroyed in reverse order, so Run goes before Dir. Keep this order, or Run would
  // be torn down after the folder that its paths lie in.
  ScopedTempDir Dir;
  TestPrep Run{nullptr};
  bool HadDataHome = false;
  std::string OldDataHome;
};

}  // namespace

TEST_F(RunFileOps, DeletionTable) {
  // Name serves as both file name and file content, so the rows do not meet in the shared folder,
  // and a file found elsewhere shows which row it came from.
  struct Case {
    const char* Name;
    bool Present;
    bool Trash;
    bool IntoFolder;
    bool TrashUsable;
    // The result alone does not say that something was deleted. "missing" returns 0 as "plain"
    // does, but writes no log line. Only "notrash" returns 5, and there the file stays.
    int64_t Result;
    bool Gone;
    bool LineWritten;
  };
  const Case Cases[] = {
      {"missing", false, false, false, true, 0, true, false},
      {"plain", true, false, false, true, 0, true, true},
      {"trashed", true, true, false, true, 0, true, true},
      {"notrash", true, true, false, false, 5, false, false},
      {"kept", true, false, true, true, 0, true, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Path = Dir.Sub("right/") + C.Name;
    if (C.Present) WriteFile(Path, C.Name);
    if (C.TrashUsable) {
      ::setenv("XDG_DATA_HOME", Dir.Sub("data").c_str(), 1);
    } else {
      // A plain file stands where the data folder should be. No folder can be made below a plain
      // file, not even by root, so moving to the trash is bound to fail.
      WriteFile(Dir.Sub("blocked"), "");
      ::setenv("XDG_DATA_HOME", Dir.Sub("blocked").c_str(), 1);
    }
    // Run is shared by the rows, so the folder settings are written anew each time. Without that,
    // a row would inherit the switch from the row before it.
    Run.MoveDeletedFilesIntoFolder = C.IntoFolder;
    Run.DeletedFilesFolderRight = W(Dir.Sub("deleted"));
    Run.DeletedFilesFolderUsableRight = true;
    if (C.IntoFolder) {
      ::mkdir(Dir.Sub("deleted").c_str(), 0700);
      WriteFile(Dir.Sub("deleted/") + C.Name, "older copy");  // kept beside the new one, never nested
    }
    bool Deleted = false;
    EXPECT_EQ(Delete(Path, C.Trash, Deleted), C.Result);
    EXPECT_EQ(!Exists(Path), C.Gone);
    // The log grows over all rows. The search below therefore includes the row's own path, which a
    // line from an earlier row cannot match, and the line end, so a longer path does not count.
    const std::string Text = Log();
    EXPECT_EQ(Text.find("DELETE R " + Path + "\n") != std::string::npos, C.LineWritten) << Text;
    if (C.Trash && C.TrashUsable) {
      // The trash holds the file under files/ and a record with ".trashinfo" added to the same
      // name under info/. Both must be there, since the record is what a restore goes by.
      EXPECT_EQ(ReadFile(Dir.Sub("data/Trash/files/") + C.Name), C.Name);
      EXPECT_TRUE(Exists(Dir.Sub("data/Trash/info/") + C.Name + ".trashinfo"));
    }
    if (!C.TrashUsable) {
      // The text is checked only as far as "(error " because the number that follows depends on
      // the system call that failed. A failed move to the trash must not fall back to deleting for
      // good.
      EXPECT_NE(Text.find("Moving to the trash failed, not deleting this file.\n " + Path + " (error "),
                std::string::npos)
          << Text;
    }
    if (C.IntoFolder) {
      // The name "kept" is taken by the older copy, so the newly deleted file becomes "kept-2".
      // The name has no extension, so the number goes at its very end.
      EXPECT_EQ(ReadFile(Dir.Sub("deleted/") + C.Name), "older copy");
      EXPECT_EQ(ReadFile(Dir.Sub("deleted/") + C.Name + "-2"), C.Name);  // no time: a number
      // Catches the case where the target folder's own name is added a second time below it.
      EXPECT_FALSE(Exists(Dir.Sub("deleted/deleted")));
    }
  }
}

// Every deletion of one name stays in the folder for deleted files: the first
// under its own name, the next under the file's time-stamped name, further
// ones of the same time numbered before the extension.
TEST_F(RunFileOps, DeletedFilesFolderKeepsEveryDeletedFileOfAName) {
  Run.MoveDeletedFilesIntoFolder = true;
  Run.DeletedFilesFolderRight = W(Dir.Sub("deleted"));
  Run.DeletedFilesFolderUsableRight = true;
  const int64_t Time = DateTimeToFileTimeRaw(45356.58854);  // 2024-03-05 14:07
  // The expected name comes from the same function that stamps names, so the test does not depend
  // on the stamp's format or the time zone.
  WideString Stamped = W(Dir.Sub("deleted/f.txt"));
  AddFileTimeStampToName(Stamped, Time, u'/', false);
  const std::string Tagged = WideToUtf8(Stamped);
  // If the stamp changed nothing, the first two expected names would be the same and the test
  // could not tell the first deletion from the second.
  ASSERT_NE(Tagged, Dir.Sub("deleted/f.txt"));
  // Taking four characters off the end removes ".txt", and "-2.txt" is added in its place. The
  // number thus follows the stamp and the extension stays last.
  const std::vector<std::string> Want = {Dir.Sub("deleted/f.txt"), Tagged,
                                         Tagged.substr(0, Tagged.size() - 4) + "-2.txt"};
  // Each round creates the same file again with different content and deletes it with the same
  // time. This forces the three naming steps in turn: plain name, stamped name, stamped name with
  // number.
  for (size_t I = 0; I < Want.size(); ++I) {
    WriteFile(Dir.Sub("right/f.txt"), "copy " + std::to_string(I));
    int32_t Folders = 0, Versions = 0, Files = 0;
    int64_t FileTime = Time;
    bool Deleted = false;
    EXPECT_EQ(Run.DeleteFileOnSide(W(Dir.Sub("right/f.txt")), W(Dir.Sub("right")), Folders, Versions, Files, true,
                                   true, false, false, FileTime, true, false, false, 0, Deleted, nullptr),
              0);
    EXPECT_TRUE(Deleted);
    EXPECT_FALSE(Exists(Dir.Sub("right/f.txt")));
  }
  // The contents are read only after the last deletion. A later deletion that replaced an earlier
  // file would show up here as the wrong copy number.
  for (size_t I = 0; I < Want.size(); ++I) EXPECT_EQ(ReadFile(Want[I]), "copy " + std::to_string(I)) << Want[I];
  const std::string Text = Log();
  EXPECT_NE(Text.find("(Moving file to " + Want[2] + ")"), std::string::npos) << Text;
}

TEST_F(RunFileOps, SplitZipPartsGoUpToTheFirstFailure) {
  for (const char* N : {"arc.z00", "arc.z01", "arc.zip"}) WriteFile(Dir.Sub("right/") + N, "x");
  bool Deleted = false;
  // Three further parts: 1, 2 and the last (".zip"); part 2 is missing, so
  // the ".zip" stays.
  EXPECT_EQ(Delete(Dir.Sub("right/arc.z00"), false, Deleted, 3), 0);
  // The missing part does not turn the call into a failure: the result above is 0, and the first
  // file and part 1 are gone. Only the parts behind the gap are left.
  EXPECT_FALSE(Exists(Dir.Sub("right/arc.z00")));
  EXPECT_FALSE(Exists(Dir.Sub("right/arc.z01")));
  EXPECT_TRUE(Exists(Dir.Sub("right/arc.zip")));
}

TEST_F(RunFileOps, ImmutableFileIsMadeWritableAndDeleted) {
  // The immutable flag blocks deletion even for root, and only a privileged process can set or
  // clear it. An ordinary user could not even prepare this case, so the test is skipped there.
  if (!testsupport::RunningAsRoot()) GTEST_SKIP() << "changing the immutable flag needs root";
  const std::string Path = Dir.Sub("right/locked");
  WriteFile(Path, "x");
  const std::string Chattr = "chattr +i '" + Path + "' 2>/dev/null";
  // For root, a file system that refuses the flag makes the test fail rather than skip. Going on
  // without the flag would test nothing but a plain deletion.
  ASSERT_EQ(std::system(Chattr.c_str()), 0) << "chattr +i failed on " << Path;
  bool Deleted = false;
  EXPECT_EQ(Delete(Path, false, Deleted), 0);
  EXPECT_TRUE(Deleted);
  EXPECT_FALSE(Exists(Path));
  // The log line shows that the flag was really met and changed. The file being gone would not
  // prove that by itself.
  EXPECT_NE(Log().find("Adjusted file protection of " + Path), std::string::npos);
}

TEST_F(RunFileOps, VersionsRotateWithoutReplacing) {
  Run.KeepMultipleVersions = true;
  // With three slots all in use, the contents move up by one: v2 goes to $3$, v1 to $2$ and the
  // current file to $1$. The shift has to begin at the highest number, or v1 would overwrite v2
  // before v2 had moved. v3 drops out of the slots.
  Run.MaxVersions = 3;
  const std::string R = Dir.Sub("right/");
  WriteFile(R + "doc.txt", "now");
  WriteFile(R + "doc.$1$.txt", "v1");
  WriteFile(R + "doc.$2$.txt", "v2");
  WriteFile(R + "doc.$3$.txt", "v3");
  int32_t Folders = 0, Kept = 0;
  int64_t Time = 0;
  ASSERT_TRUE(Run.MoveToOlderVersion(W(R + "doc.txt"), W(Dir.Sub("right")), Folders, Kept, nullptr, Time, false, true,
                                     nullptr, false));
  // Kept counts the one file that became a version, not the renames of the versions that made room
  // for it.
  EXPECT_EQ(Kept, 1);
  EXPECT_FALSE(Exists(R + "doc.txt"));
  EXPECT_EQ(ReadFile(R + "doc.$1$.txt"), "now");
  EXPECT_EQ(ReadFile(R + "doc.$2$.txt"), "v1");
  EXPECT_EQ(ReadFile(R + "doc.$3$.txt"), "v2");
  // The log names the move of the current file to slot 1 with both full paths, and the target
  // stands on a line of its own.
  EXPECT_NE(Log().find("MOVE " + R + "doc.txt\n     -> " + R + "doc.$1$.txt"), std::string::npos);
}

TEST_F(RunFileOps, VersioningTreeKeepsTheSubfolder) {
  Run.KeepMultipleVersions = true;
  Run.MaxVersions = 2;
  Run.UseVersioningFolder = true;
  Run.UseVersioningTree = true;
  // The version folder lies beside "right", not inside it, so neither it nor its subfolders exist
  // when the call starts.
  Run.VersioningFolder = W(Dir.Sub("older"));
  ::mkdir(Dir.Sub("right/sub").c_str(), 0700);
  WriteFile(Dir.Sub("right/sub/a.txt"), "a");
  int32_t Folders = 0, Kept = 0;
  int64_t Time = 0;
  ASSERT_TRUE(Run.MoveToOlderVersion(W(Dir.Sub("right/sub/a.txt")), W(Dir.Sub("right")), Folders, Kept, nullptr, Time,
                                     false, true, nullptr, false));
  // The path relative to the base folder is rebuilt below the version folder: "right/sub/a.txt"
  // with base "right" leaves "sub/a.txt", which becomes "older/sub/a.$1$.txt".
  EXPECT_EQ(ReadFile(Dir.Sub("older/sub/a.$1$.txt")), "a");
  // Two folders had to be made, "older" and then "older/sub", and each one is counted.
  EXPECT_EQ(Folders, 2);
}

TEST_F(RunFileOps, MoveAndRenameLinesAndRefusals) {
  const std::string R = Dir.Sub("right");
  WriteFile(R + "/a.txt", "a");
  // The counter runs on through the three calls below. It is still 0 after the rename, and
  // creating "new" for the move raises it to 1.
  int32_t Folders = 0;
  int64_t Time = 0;
  // A rename in the same folder.
  EXPECT_EQ(Run.MoveOrRenameFile("R", u"a.txt", W(R + "/a.txt"), W(R + "/b.txt"), W(R), W(R), u"a.txt", u"b.txt",
                                 Folders, nullptr, Time, true, 0, false, false),
            0);
  // A move into a folder that does not exist yet.
  EXPECT_EQ(Run.MoveOrRenameFile("R", u"b.txt", W(R + "/b.txt"), W(R + "/new/b.txt"), W(R), W(R + "/new"), u"b.txt",
                                 u"b.txt", Folders, nullptr, Time, true, 0, false, false),
            0);
  EXPECT_EQ(ReadFile(R + "/new/b.txt"), "a");
  EXPECT_EQ(Folders, 1);
  // Onto an existing target (also one differing only in letter case).
  WriteFile(R + "/new/B.txt", "other");
  // Where letter case matters, b.txt and B.txt are two files, and a plain rename would silently
  // replace "other". The call must notice the existing target first and return 183.
  EXPECT_EQ(Run.MoveOrRenameFile("R", u"b.txt", W(R + "/new/b.txt"), W(R + "/new/B.txt"), W(R + "/new"),
                                 W(R + "/new"), u"b.txt", u"B.txt", Folders, nullptr, Time, true, 0, false, false),
            183);
  // A refusal leaves both files as they were: the source is not moved and the target keeps its
  // content.
  EXPECT_EQ(ReadFile(R + "/new/b.txt"), "a");
  EXPECT_EQ(ReadFile(R + "/new/B.txt"), "other");
  const std::string Text = Log();
  // A change inside one folder is logged as RENAME with just the new name, while a change of
  // folder is logged as MOVE with the target folder. The refused call gets its line too, with the
  // error mark on the next line.
  EXPECT_NE(Text.find("RENAME " + R + "/a.txt\n    to b.txt\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("MOVE " + R + "/b.txt\n  to " + R + "/new\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("to B.txt\n                    * ERROR 183"), std::string::npos) << Text;
}

TEST_F(RunFileOps, MovedFolderChildren) {
  // Appends one row and returns a plain pointer to it. The list owns the entry, so the pointer
  // holds while rows are added but dangles as soon as Make puts a new list in place.
  auto Row = [&](const char* Folder, const char* Name, TCopyMode Action, const char* Remark) {
    std::unique_ptr<TFileListEntry> E(TFileListEntry::New(Name));
    E->SetFolderAnsi(Folder);
    E->Action = Action;
    E->SetExistsLeft(true);
    E->SetExistsRight(true);
    if (*Remark) E->SetRemarkAnsi(Remark);
    Run.CompareList->push_back(std::move(E));
    return Run.CompareList->back().get();
  };
  // Every scenario changes actions, folders and marks, so each starts from a fresh list. The order
  // of rows matters, because the walk relies on a folder's contents following it directly.
  auto Make = [&] {
    Run.CompareList = std::make_unique<TCompareList>();
    Row("", "dir", cmMove, "moved");
    Row("/dir", "a", cmNot, "");
    // This child already has a move of its own, aimed at the place that the parent's move gives it
    // anyway. The walks treat it differently from its neighbour "a", which has no action.
    TFileListEntry* Planned = Row("/dir/sub", "b", cmMove, "/moved/sub");
    Planned->SetInMovedFolder(true);
    Row("/dir2", "c", cmNot, "");  // outside: the walk stops here
    // This row does belong to "/dir" but comes after an outside row. It must stay untouched, which
    // shows that the walk ends at the first outside row and does not search the rest of the list.
    Row("/dir", "d", cmNot, "");
  };
  Make();
  // Here the folder counts as already moved, so its contents only need their paths corrected:
  // "/dir" becomes "/moved" and "/dir/sub" becomes "/moved/sub".
  Run.UpdateMovedFolderChildren(0);
  TCompareList& L = *Run.CompareList;
  EXPECT_EQ(L[1]->GetFolderAnsi(), "/moved");
  EXPECT_EQ(L[2]->GetFolderAnsi(), "/moved/sub");
  // The child's planned move came about with the parent's. It is noted as performed and the
  // pending action is cleared, so it does not remain as work to do.
  EXPECT_EQ(L[2]->PerformedAction, cmMove);
  EXPECT_EQ(L[2]->Action, cmNot);
  // "/dir2" begins with the same letters as "/dir" but is not below it. The comparison has to
  // respect whole path parts, or this row would be moved too.
  EXPECT_EQ(L[3]->GetFolderAnsi(), "/dir2");
  EXPECT_EQ(L[4]->GetFolderAnsi(), "/dir");

  Make();
  // The opposite case: the folder is not moved as a whole, so each child needs a move of its own.
  // The action becomes cmMove, and the remark carries the target folder, not the target name.
  Run.MarkMovedFolderChildren(0, true);
  EXPECT_EQ(Run.CompareList->at(1)->Action, cmMove);
  EXPECT_EQ(Run.CompareList->at(1)->GetRemarkAnsi(), "/moved");
  EXPECT_EQ(Run.CompareList->at(2)->GetRemarkAnsi(), "/moved/sub");
  EXPECT_TRUE(Run.CompareList->at(2)->HasMarks(16));
  EXPECT_EQ(Run.CompareList->at(3)->Action, cmNot);

  Make();
  // Taken after Make, since the call replaces the list and would leave an earlier reference
  // dangling.
  TFileListEntry& Child = *Run.CompareList->at(2);
  Child.SetMoveOnLeft(true);
  Run.MarkMovedFolderChildren(0, false);
  EXPECT_TRUE(Child.HasMarks(16));
  // With false as the second argument, a child without a planned move is passed over. Only the row
  // prepared with SetMoveOnLeft gets the mark.
  EXPECT_FALSE(Run.CompareList->at(1)->HasMarks(16));

  // The preparation reaches the same walk through its own operation when a
  // renamed folder's side cannot rename folders: the folder's entries turn
  // into moves of their own, both action bytes and the target in the remark.
  Make();
  Run.CompareList->at(0)->Action = cmRename;
  Run.CompareList->at(0)->SetRemarkAnsi("renamed");
  // The call goes through the base type, so it uses the operation that the preparation itself
  // offers and not the run's two functions from above.
  tSyncProfilePrep& Prep = Run;
  Prep.AdjustChildrenToMoveIndividuallyForParent(0, true);
  for (int I : {1, 2}) {
    EXPECT_EQ(Run.CompareList->at(I)->Action, cmMove) << I;
    EXPECT_EQ(Run.CompareList->at(I)->DefaultAction, cmMove) << I;
  }
  // The remark "renamed" replaces the folder's last name and the rest of the path is kept:
  // "/dir/sub" becomes "/renamed/sub".
  EXPECT_EQ(Run.CompareList->at(1)->GetRemarkAnsi(), "/renamed");
  EXPECT_EQ(Run.CompareList->at(2)->GetRemarkAnsi(), "/renamed/sub");
  EXPECT_EQ(Run.CompareList->at(3)->Action, cmNot);
  EXPECT_EQ(Run.CompareList->at(4)->Action, cmNot);
  // Without Apply only the planned child move is marked.
  Make();
  Run.CompareList->at(2)->SetMoveOnLeft(true);
  Prep.AdjustChildrenToMoveIndividuallyForParent(0, false);
  EXPECT_TRUE(Run.CompareList->at(2)->HasMarks(16));
  EXPECT_EQ(Run.CompareList->at(1)->Action, cmNot);
}

TEST(RunErrorMark, Texts) {
  const std::string Mark = "\r\n" + std::string(20, ' ');
  SetLastError(0);  // other codes show the text of the thread's last error first
  // Code 0 gives an empty text without even a line break, so the mark can be added to a log line
  // whether or not there was an error.
  EXPECT_EQ(ErrorMarkText(0, u"", false), "");
  // An unknown failure passed as -1 is shown as 32767. The next check looks only at the start of
  // the text, since the description after the comma is not fixed here.
  EXPECT_EQ(ErrorMarkText(-1, u"", false), ErrorMarkText(32767, u"", false));
  EXPECT_EQ(ErrorMarkText(-1, u"", false).rfind(Mark + "* ERROR 32767, ", 0), 0u);
  EXPECT_EQ(ErrorMarkText(101, u"", false), Mark + "** ERROR: dest. R/O, missing or full **");
  EXPECT_EQ(ErrorMarkText(100, u"", false), Mark + "** ERROR: Read error **");
  // Line breaks inside the reason are removed without a blank in their place, so "bad\r\npackage"
  // becomes "badpackage" and the mark stays on one line.
  EXPECT_EQ(ErrorMarkText(98, u"bad\r\npackage", false), Mark + "** ZIP ERROR: badpackage **");
  // A remote side's line names its protocol itself; any other failure of
  // code 99 is named by no protocol, and never without a reason.
  EXPECT_EQ(ErrorMarkText(99, u"lost", false), Mark + "** ERROR: lost **");
  EXPECT_EQ(ErrorMarkText(99, u"", false), Mark + "** ERROR: the failure gave no reason **");
  // A reason that already has the form of a remote error line is taken as it is. Putting "ERROR: "
  // in front, as for "lost", would state the error twice.
  EXPECT_EQ(ErrorMarkText(99, u"WebDAV ERROR: h:8080: 403 Forbidden", false),
            Mark + "** WebDAV ERROR: h:8080: 403 Forbidden **");
  EXPECT_EQ(ErrorMarkText(217, u"", false), Mark + "* ERROR 217 *");
  // The last argument tells whether the run was cancelled. The same code 217 then shows the
  // translated cancel text instead of a number.
  EXPECT_EQ(ErrorMarkText(217, u"", true), Mark + "* " + WideToUtf8(txtOperationCanceled()) + " *");
}

TEST(RemoteErrorLine, NamesProtocolServerAndReasonWithoutSecrets) {
  struct Case {
    std::string Protocol, Server, Reason, Want;
  };
  // The rows cover the tidying of the reason: a final full stop and line end are cut, and a line
  // break inside becomes a blank. A reason of only blanks and a full stop counts as empty. User
  // names, passwords and the query part of a URL are left out, in the server name as well as in
  // the reason.
  for (const Case& C : std::vector<Case>{
           {"FTP", "srv:21", "553 Could not create file.\r\n", "FTP ERROR: srv:21: 553 Could not create file"},
           {"S3", "", "", "S3 ERROR: the server: the server gave no reason"},
           {"SFTP", "anna@srv:22", " . ", "SFTP ERROR: srv:22: the server gave no reason"},
           {"WebDAV", "dav:80", "PUT https://anna:pw@dav/a?sig=K9 gave 403\nForbidden",
            "WebDAV ERROR: dav:80: PUT https://dav/a gave 403 Forbidden"},
       }) {
    SCOPED_TRACE(C.Reason);
    const std::string Line = RemoteErrorLine(C.Protocol, C.Server, C.Reason);
    EXPECT_EQ(Line, C.Want);
    // What the builder writes must be recognised by the checker, because the error mark depends on
    // that to avoid a second prefix.
    EXPECT_TRUE(IsRemoteErrorLine(Line));
  }
  // A protocol name alone is not enough, and neither is the word "Error" alone. The line needs the
  // protocol followed by "ERROR:".
  EXPECT_FALSE(IsRemoteErrorLine("FTP Exception (3): lost"));
  EXPECT_FALSE(IsRemoteErrorLine("Error: this is a folder."));
}

TEST_F(RunFileOps, UnattendedDeleteAllNeedsYesAndLocalSources) {
  // The settings down to LeftPath form a case that is allowed. Each later check changes one thing
  // only, so a refusal can be traced to that one setting.
  Run.UnattendedDeleteMaxPercent = 100;
  Run.UnattendedDeleteFiles = true;
  Run.MoveDeletedFilesIntoFolder = true;
  Run.DeletedFilesFolderUsableLeft = Run.DeletedFilesFolderUsableRight = true;
  Run.LeftToRight = true;
  Run.LeftPath = u"/data";
  EXPECT_TRUE(Run.UnattendedDeleteAllAllowed());
  Run.LeftPath = u"sftp://host/data";
  EXPECT_FALSE(Run.UnattendedDeleteAllAllowed());
  // The local path is put back first, so the refusal below comes from the 99 percent alone.
  // Nothing less than a full 100 allows deleting everything.
  Run.LeftPath = u"/data";
  Run.UnattendedDeleteMaxPercent = 99;
  EXPECT_FALSE(Run.UnattendedDeleteAllAllowed());
}

namespace {

// An entry with five alternate names of which "f.txt" is current.
std::unique_ptr<TFileListEntry> AlternatesEntry(const std::string& Right) {
  // The names are listed oldest first with the current file last, which is the order the clean-up
  // relies on for names without a time. The entry takes over the list.
  std::unique_ptr<TFileListEntry> E(TFileListEntry::New("f.txt"));
  E->SetBaseFolders("/left", Right);
  E->SetRightDataPresent(true);
  auto List = std::make_unique<TElWideStrings>();
  for (const char* N : {"f.a1", "f.a2", "f.a3", "f.a4", "f.txt"}) List->Add(W(N));
  E->SetFileDetails(std::move(List));
  return E;
}

}  // namespace

TEST_F(RunFileOps, AlternatesKeepCountAndVersionFolder) {
  const std::string R = Dir.Sub("right");
  Run.ZipFilesIndividually = true;
  for (const char* N : {"f.a1", "f.a2", "f.a3", "f.a4", "f.txt"}) WriteFile(R + "/" + N, N);

  // KeepCount 2: the first two alternates go, three names stay.
  std::unique_ptr<TFileListEntry> E = AlternatesEntry(R);
  bool Done = false;
  Run.KeepOnlyAlternateFilesR(2, false, *E, W(R), u"f.txt", u"", Done);
  EXPECT_TRUE(Done);
  // The keep count does not include the current file: two alternates plus f.txt make three names.
  // The names of deleted files also leave the entry's list, so it goes on matching the disk.
  EXPECT_EQ(E->GetFileDetails()->Count(), 3);
  EXPECT_FALSE(Exists(R + "/f.a1"));
  EXPECT_FALSE(Exists(R + "/f.a2"));
  EXPECT_TRUE(Exists(R + "/f.a3"));
  EXPECT_EQ(Run.Results->OlderVersionsRemoved, 2);

  // -1: every older alternate moves into the version folder, none is deleted.
  std::unique_ptr<TFileListEntry> E2 = AlternatesEntry(R);
  // Index 0 is deleted twice because the list closes up after the first call. This takes out f.a1
  // and f.a2, whose files the first clean-up has already removed.
  E2->GetFileDetails()->Delete(0);
  E2->GetFileDetails()->Delete(0);
  E2->GetFileDetails()->Add(u"versions/f.a0");  // already in the version folder: stays
  Done = false;
  ::mkdir(Dir.Sub("versions").c_str(), 0700);
  Run.KeepOnlyAlternateFilesR(-1, false, *E2, W(R), u"f.txt", W(Dir.Sub("versions")), Done);
  EXPECT_EQ(ReadFile(Dir.Sub("versions/f.a3")), "f.a3");
  EXPECT_EQ(ReadFile(Dir.Sub("versions/f.a4")), "f.a4");
  EXPECT_TRUE(Exists(R + "/f.txt"));
  // Still 2 from the first clean-up: versions moved to another folder are not counted as removed.
  EXPECT_EQ(Run.Results->OlderVersionsRemoved, 2);
  // The entry is looked for by its text, since its place in the list after the clean-up is not
  // part of the rule being tested.
  bool InList = false;
  for (int32_t I = 0; I < E2->GetFileDetails()->Count(); ++I)
    InList = InList || E2->GetFileDetails()->Get(I) == u"versions/f.a0";
  EXPECT_TRUE(InList);
}

// Within the kept count nothing goes, and the log counts the older versions
// without the file itself: 4 alternates and f.txt are 4 older versions.
TEST_F(RunFileOps, AlternatesWithinTheKeepCountAreCountedWithoutTheFile) {
  const std::string R = Dir.Sub("right");
  Run.ZipFilesIndividually = true;
  for (const char* N : {"f.a1", "f.a2", "f.a3", "f.a4", "f.txt"}) WriteFile(R + "/" + N, N);
  std::unique_ptr<TFileListEntry> E = AlternatesEntry(R);
  bool Done = false;
  // Five may stay and only four alternates exist, so nothing is removed. The log line must say 4,
  // although the entry's list holds five names.
  Run.KeepOnlyAlternateFilesR(5, false, *E, W(R), u"f.txt", u"", Done);
  EXPECT_TRUE(Exists(R + "/f.a1"));
  EXPECT_EQ(Run.Results->OlderVersionsRemoved, 0);
  const std::string Text = Log();
  EXPECT_NE(Text.find("(4 older versions present for f.txt)"), std::string::npos) << Text;
}

// Versions stamped in one second: "f.dT.txt" first, then "f-2.dT.txt"
// (and "f-2-2.dT.txt" for a file named f-2.txt). The clean-up takes them
// oldest first on every kind of side, whatever their names' order.
TEST_F(RunFileOps, SameSecondVersionsArePrunedOldestFirst) {
  const std::string R = Dir.Sub("right");
  Run.DecodedNamesFound = true;
  // Contents: the order in which they were made.
  const std::vector<std::pair<const char*, const char*>> Files = {{"f.d20261230-t234540.txt", "1"},
                                                                  {"f-2.d20261230-t234540.txt", "2"},
                                                                  {"f.d20261230-t234541.txt", "3"},
                                                                  {"f.txt", "now"}};
  std::unique_ptr<TFileListEntry> E(TFileListEntry::New("f.txt"));
  E->SetBaseFolders("/left", R);
  E->SetRightDataPresent(true);
  auto List = std::make_unique<TElWideStrings>();
  // A hyphen sorts before a full stop, so the second version stands ahead of the first in this
  // list. A clean-up that went by list order would delete "2" and keep "1".
  List->SetSorted(true);  // the listing's order: "f-2.d..." before "f.d..."
  for (const auto& [Name, Content] : Files) {
    WriteFile(R + "/" + Name, Content);
    List->Add(W(Name));
  }
  E->SetFileDetails(std::move(List));
  bool Done = false;
  // Three versions exist and two may stay, so exactly one goes. It must be the one with content
  // "1", the oldest by time and, within that second, by number.
  Run.KeepOnlyAlternateFilesR(2, false, *E, W(R), u"f.txt", u"", Done);
  EXPECT_FALSE(Exists(R + "/f.d20261230-t234540.txt"));
  EXPECT_EQ(ReadFile(R + "/f-2.d20261230-t234540.txt"), "2");
  EXPECT_EQ(ReadFile(R + "/f.d20261230-t234541.txt"), "3");
  EXPECT_EQ(Run.Results->OlderVersionsRemoved, 1);
}

TEST(OlderVersionOrder, Table) {
  struct Case {
    const char* File;
    // When a time is found in the names, the current file moves to the front, as in the second
    // row, where "f-2.txt" is given last and expected first. The versions follow from oldest to
    // newest.
    std::vector<std::string> Given, Want;
  };
  const std::vector<Case> Cases = {
      // The number counts within one second only; the name recorded with its
      // folder (as a version just made) sorts the same.
      {"f.txt",
       {"f.txt", "f.d20261230-t234541.txt", "/base/f-3.d20261230-t234540.txt", "f-2.d20261230-t234540.txt",
        "f.d20261230-t234540.txt"},
       {"f.txt", "f.d20261230-t234540.txt", "f-2.d20261230-t234540.txt", "/base/f-3.d20261230-t234540.txt",
        "f.d20261230-t234541.txt"}},
      // A file whose own name ends in "-2": its first version is number 1.
      {"f-2.txt",
       {"f-2-2.d20261230-t234540.txt", "f-2.d20261230-t234540.txt", "f-2.txt"},
       {"f-2.txt", "f-2.d20261230-t234540.txt", "f-2-2.d20261230-t234540.txt"}},
      // Without a time in any name the list stays as it is.
      {"g.txt", {"g.b", "g.a", "g.txt"}, {"g.b", "g.a", "g.txt"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.File);
    TElWideStrings List;
    for (const std::string& N : C.Given) List.Add(W(N));
    SortOlderVersionsByTime(List, W(C.File), false);
    std::vector<std::string> Got;
    for (int32_t I = 0; I < List.Count(); ++I) Got.push_back(WideToUtf8(List.Get(I)));
    EXPECT_EQ(Got, C.Want);
  }
}

TEST_F(RunFileOps, AlternatesLeftAloneInTestRunsAndWhileResuming) {
  const std::string R = Dir.Sub("right");
  Run.ZipFilesIndividually = true;
  for (const char* N : {"f.a1", "f.a2", "f.a3", "f.a4", "f.txt"}) WriteFile(R + "/" + N, N);
  std::unique_ptr<TFileListEntry> E = AlternatesEntry(R);
  bool Done = false;
  Run.RunModeText = "Testing";
  // A keep count of 0 asks for the most thorough clean-up, yet a test run must change neither the
  // files on disk nor the entry's list.
  Run.KeepOnlyAlternateFilesR(0, true, *E, W(R), u"f.txt", u"", Done);
  EXPECT_EQ(E->GetFileDetails()->Count(), 5);
  for (const char* N : {"f.a1", "f.a2", "f.a3", "f.a4"}) EXPECT_TRUE(Exists(R + "/" + N));

  // A stored ".incomplete" name stays while automatic resume is on.
  Run.RunModeText = "Copying";
  Run.AutoResume = true;
  std::unique_ptr<TFileListEntry> P(TFileListEntry::New("g.txt"));
  P->SetBaseFolders("/left", R);
  P->SetRightDataPresent(true);
  // The stored name differs from the entry's name and marks a transfer that was broken off.
  // Removing the file would take away the part that automatic resume wants to continue from.
  P->SetStoredNameAnsi("g.txt.incomplete");
  WriteFile(R + "/g.txt.incomplete", "part");
  Run.KeepOnlyAlternateFilesR(0, true, *P, W(R), u"g.txt", u"", Done);
  EXPECT_TRUE(Exists(R + "/g.txt.incomplete"));
}

TEST(ConflictNames, Table) {
  struct Case {
    const char* Source;
    bool User, Time, Dollar, Number, IfExists;
    // Full paths that count as already in use, on the "/l" or on the "/r" side.
    std::set<std::string> Taken;
    const char* Want;
  };
  // A number is also added without being asked for when the name would otherwise not change:
  // "a-bob.txt" already has the user tag, so it becomes "a-bob-1.txt". A short number at the end
  // is replaced, not extended, so "a-3.txt" becomes "a-1.txt", but the 123 in "report-123.txt" is
  // kept as part of the name. With IfExists, a number comes only when the tagged name is taken.
  const Case Cases[] = {
      {"/l/a.txt", false, false, true, false, false, {}, "/l/a.txt$"},
      {"/l/a.txt$", false, false, true, false, false, {}, "/l/a-1.txt$"},  // never the old name
      {"/l/a.txt", false, false, false, false, false, {}, "/l/a-1.txt"},    // no tag chosen
      {"/l/a-1.txt", false, false, false, false, false, {}, "/l/a-2.txt"},
      {"/l/a-3.txt", false, false, false, true, false, {}, "/l/a-1.txt"},
      {"/l/a.txt", false, false, false, true, false, {"/l/a-1.txt"}, "/l/a-2.txt"},
      {"/l/report-123.txt", false, false, false, true, false, {}, "/l/report-123-1.txt"},
      {"/l/a.txt", true, true, false, false, false, {}, "/l/a-bob-2026-01-02 03.04.txt"},
      {"/l/a-bob.txt", true, false, false, false, false, {}, "/l/a-bob-1.txt"},
      {"/l/a.txt", true, false, false, false, true, {}, "/l/a-bob.txt"},
      {"/l/a.txt", true, false, false, false, true, {"/r/a-bob.txt"}, "/l/a-bob-1.txt"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Source);
    TConflictNameOptions O;
    O.AddUser = C.User;
    O.AddTime = C.Time;
    O.AddDollar = C.Dollar;
    O.AddNumber = C.Number;
    O.IfExistsAddNumber = C.IfExists;
    O.User = u"bob";
    O.TimeText = u"2026-01-02 03.04";
    WideString Source = W(C.Source);
    // Cutting three characters removes "/l/", so both sides start with the same file name.
    WideString Dest = u"/r/" + Source.substr(3);
    // Both names are passed in and changed in place. A candidate is turned down if it is taken on
    // either side, so the two always stay alike. The row with "/r/a-bob.txt" shows that one side
    // is enough.
    ASSERT_TRUE(BuildConflictNames(Source, Dest, O, [&](const WideString& D, const WideString& S) {
      return C.Taken.count(WideToUtf8(D)) > 0 || C.Taken.count(WideToUtf8(S)) > 0;
    }));
    EXPECT_EQ(WideToUtf8(Source), C.Want);
    EXPECT_EQ(WideToUtf8(Dest), "/r/" + std::string(C.Want).substr(3));
  }
  // The number search ends at 9,999.
  TConflictNameOptions O;
  O.AddNumber = true;
  WideString Source = u"/l/a.txt", Dest = u"/r/a.txt";
  // The callback reports every name as taken. The search must give up and return false instead of
  // running on without end.
  EXPECT_FALSE(BuildConflictNames(Source, Dest, O, [](const WideString&, const WideString&) { return true; }));
}

namespace {

// A remote side as the run sees it through the traverser interface: moves
// and deletions are recorded; Fail makes them fail with "connection lost".
class FakeRemote : public tNxWindowsFolderTraverse {
 public:
  bool IsRemote() const override { return true; }
  bool SupportsRename() override { return true; }
  bool HasServerTrash() override { return Trash; }
  // The side's files (URLs) are there; of plain paths (version names) the
  // taken ones.
  bool FileExists(const WideString& Path, bool, int32_t) override {
    // Remote URLs always count as present, so a source file need not be registered. Only plain
    // paths, which the run uses for version names, depend on Taken.
    return IsRemotePath(Path) || Taken.count(WideToUtf8(Path)) != 0;
  }
  bool MakeSureFolderExists(const WideString& Path, int32_t, bool, bool) override {
    Folders.push_back(WideToUtf8(Path));
    return true;
  }
  tRenameResult Move(const WideString& From, const WideString& To) override {
    // The attempt is recorded before its result is decided, so failed moves appear in the list
    // too. A taken target fails like Fail does, but leaves no error text.
    Moves.push_back(WideToUtf8(From) + " > " + WideToUtf8(To));
    if (Fail) LastErrorText = "connection lost";
    return Fail || Taken.count(WideToUtf8(To)) ? rrOtherError : rrOK;
  }
  bool Delete(const WideString& Path, bool& Existed) override {
    Deletes.push_back(WideToUtf8(Path));
    // A failed deletion also reports that the file was not there, so the caller has to go by the
    // return value to see that something went wrong.
    Existed = !Fail;
    if (Fail) LastErrorText = "connection lost";
    return !Fail;
  }
  bool Fail = false;
  bool Trash = false;
  std::set<std::string> Taken;
  std::vector<std::string> Folders, Moves, Deletes;
};

}  // namespace

TEST_F(RunFileOps, RemoteSidesGoThroughTheTraverser) {
  FakeRemote Remote;
  int32_t Folders = 0, Versions = 0, Files = 0;
  int64_t Time = 0;
  bool Deleted = false;
  const WideString Base = u"sftp://host/base";

  // Deleting, then into the server trash.
  EXPECT_EQ(Run.DeleteFileOnSide(u"sftp://host/base/a.txt", Base, Folders, Versions, Files, false, true, false, false,
                                 Time, true, false, false, 0, Deleted, &Remote),
            0);
  EXPECT_TRUE(Deleted);
  ASSERT_EQ(Remote.Deletes.size(), 1u);
  EXPECT_NE(Log().find("DELETE R /base/a.txt"), std::string::npos) << Log();  // one slash, as a local path
  Remote.Trash = true;
  // With a server trash, the deletion reaches the back-end as a Move and not as a Delete, so the
  // result is found in Moves.
  EXPECT_EQ(Run.DeleteFileOnSide(u"sftp://host/base/b.txt", Base, Folders, Versions, Files, false, true, true, false,
                                 Time, true, false, false, 0, Deleted, &Remote),
            0);
  EXPECT_EQ(Remote.Moves.back(), "sftp://host/base/b.txt > /dav/.Trash");
  // A failed remote deletion keeps the back-end's text for the error mark.
  Remote.Fail = true;
  EXPECT_EQ(Run.DeleteFileOnSide(u"sftp://host/base/c.txt", Base, Folders, Versions, Files, false, true, false, false,
                                 Time, true, false, false, 0, Deleted, &Remote),
            5);
  // The text comes from the traverser's LastErrorText. The run copies it to its own field, because
  // the code 5 does not say what went wrong on the server.
  EXPECT_EQ(WideToUtf8(Run.LastErrorMessage), "connection lost");

  // A move that fails: 99, or 217 while the run is cancelled.
  EXPECT_EQ(Run.MoveOrRenameFile("R", u"a", u"/base/a", u"/base/x/a", u"/base", u"/base/x", u"a", u"a", Folders,
                                 &Remote, Time, true, 0, false, false),
            99);
  EXPECT_NE(WideToUtf8(Run.LastErrorMessage).find("connection lost of type "), std::string::npos);
  // Fail is still set, so the move fails exactly as before. Only the cancel request changes the
  // code from 99 to 217, the code that the error mark can show as cancelled.
  Run.CancelRequest = 1;
  EXPECT_EQ(Run.MoveOrRenameFile("R", u"a", u"/base/a", u"/base/x/a", u"/base", u"/base/x", u"a", u"a", Folders,
                                 &Remote, Time, true, 0, false, false),
            217);
}

TEST_F(RunFileOps, RemoteVersionTakesTheFirstFreeName) {
  FakeRemote Remote;
  Run.KeepMultipleVersions = true;
  Run.MaxVersions = 3;
  int32_t Folders = 0, Kept = 0;
  int64_t Time = 0;  // no time: no stamp in the names
  // Without a time, the first candidate for the version is the plain name itself. Marking it as
  // taken makes the search go on to "doc-2.txt".
  Remote.Taken.insert("/base/doc.txt");
  auto Entry = std::unique_ptr<TFileListEntry>(TFileListEntry::New("doc.txt"));
  ASSERT_TRUE(Run.MoveToOlderVersion(u"sftp://host/base/doc.txt", u"sftp://host/base", Folders, Kept, &Remote, Time,
                                     false, true, Entry.get(), true));
  EXPECT_EQ(Remote.Moves.back(), "sftp://host/base/doc.txt > /base/doc-2.txt");
  EXPECT_EQ(Kept, 1);
  ASSERT_NE(Entry->GetFileDetails(), nullptr);
  // The new version is also noted in the entry's list of alternates, which is what the later
  // clean-up works from.
  EXPECT_EQ(WideToUtf8(Entry->GetFileDetails()->Get(0)), "/base/doc-2.txt");

  // As many kept versions as MaxVersions, all of one second (the clean-up
  // after the copy leaves that many): the next number is free.
  Remote.Taken.insert("/base/doc-2.txt");
  Remote.Taken.insert("/base/doc-3.txt");
  ASSERT_TRUE(Run.MoveToOlderVersion(u"sftp://host/base/doc.txt", u"sftp://host/base", Folders, Kept, &Remote, Time,
                                     false, true, Entry.get(), true));
  // The number 4 lies above MaxVersions. The limit applies to how many versions are kept, not to
  // how far the search for a free number may go.
  EXPECT_EQ(Remote.Moves.back(), "sftp://host/base/doc.txt > /base/doc-4.txt");
}

TEST_F(RunFileOps, ListsAndDeferredStatus) {
  // No list exists yet, so this call must do nothing. That is why "/a" is missing from the count
  // below.
  Run.AddToFailedFilesList(u"/a");
  Run.FailedFilesList = std::make_unique<TElWideStrings>();
  Run.FailedFilesList->Add(u"");
  Run.AddToFailedFilesList(u"/b");  // the one empty line is replaced
  Run.AddToFailedFilesList(u"/c");
  EXPECT_EQ(Run.FailedFilesList->Count(), 2);
  EXPECT_EQ(WideToUtf8(Run.FailedFilesList->Get(0)), "/b");

  Run.AddToDeletionsList(u"DELETE R x");  // switch off: nothing
  Run.DeletionsListOn = true;
  Run.DeletionsList = std::make_unique<TElWideStrings>();
  Run.AddToDeletionsList(u"DELETE R x");
  EXPECT_EQ(Run.DeletionsList->Count(), 1);

  // The two calls differ only in the third argument, which decides whether the message is kept.
  // The list is created when it is first needed.
  Run.AddRunMessageEx(u"kept", 1, true, 0);
  Run.AddRunMessageEx(u"not kept", 1, false, 0);
  ASSERT_NE(Run.RunMessageList, nullptr);
  EXPECT_EQ(Run.RunMessageList->Count(), 1);

  // A kept status record is applied at the end, then the list is gone.
  const std::string F = Dir.Sub("right/f");
  WriteFile(F, "x");
  ASSERT_EQ(::chmod(F.c_str(), 0640), 0);
  std::unique_ptr<tMacintoshFile> File = CreateLocalFile();
  File->FileName = W(F);
  // Records the status while the mode is 0640. The mode is then changed to 0600, so finding 0640
  // at the end can only come from the recorded status.
  std::unique_ptr<tNxFileStat> Stat = File->GetFileStat(true);
  ASSERT_NE(Stat, nullptr);
  ASSERT_EQ(::chmod(F.c_str(), 0600), 0);
  Run.DeferredStatList = std::make_unique<TElWideStrings>();
  Run.DeferredStatList->Add(W(F));
  // The two lists belong together by position. This path has no file, and its status below is
  // null, so the call must pass over it and still finish the list.
  Run.DeferredStatList->Add(W(Dir.Sub("right/missing")));
  Run.DeferredStats.push_back(std::move(Stat));
  Run.DeferredStats.push_back(nullptr);
  Run.ApplyDeferredStats();
  struct stat St{};
  ASSERT_EQ(::stat(F.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0640u);
  EXPECT_EQ(Run.DeferredStatList, nullptr);
  EXPECT_TRUE(Run.DeferredStats.empty());
}

TEST_F(RunFileOps, FolderTimesFollowOnlyRealChanges) {
  const std::string Left = Dir.Sub("left"), Right = Dir.Sub("right");
  for (const std::string& F : {Left, Left + "/d1", Left + "/d2", Right + "/d1", Right + "/d2"})
    ::mkdir(F.c_str(), 0700);
  const timespec Old[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, (Left + "/d1").c_str(), Old, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (Left + "/d2").c_str(), Old, 0), 0);
  Run.LeftToRight = true;
  Run.CompareList = std::make_unique<TCompareList>();
  // Parent counts from one: "moved" is given 1 although d1 is at index 0, and "b" is given 3
  // although d2 is at index 2. The folders at the top have -1.
  auto Row = [&](const char* Folder, const char* Name, int32_t Parent, int32_t Level) {
    std::unique_ptr<TFileListEntry> E(TFileListEntry::New(Name));
    E->SetBaseFolders(Left, Right);
    E->SetFolderAnsi(Folder);
    E->ParentIndex = Parent;
    E->FolderLevel = Level;
    E->SetExistsLeft(true);
    E->SetExistsRight(true);
    Run.CompareList->push_back(std::move(E));
    return Run.CompareList->back().get();
  };
  Row("", "d1", -1, 0)->SetLeftIsFolder(true);
  // A move inside d1 is a real change, so d1 on the right takes the old time from the left. The
  // row in d2 has only had a folder time adjusted, and that must not count as a change.
  Row("/d1", "moved", 1, 1)->Action = cmMove;
  Row("", "d2", -1, 0)->SetLeftIsFolder(true);
  Row("/d2", "b", 3, 1)->PerformedAction = cmAdjustFolderTime;
  Run.AdjustFolderTimestamps();
  struct stat St{};
  ASSERT_EQ(::stat((Right + "/d1").c_str(), &St), 0);
  EXPECT_EQ(St.st_mtim.tv_sec, 978307200);
  ASSERT_EQ(::stat((Right + "/d2").c_str(), &St), 0);
  // Right d2 keeps the time of its creation during this test. The old time would mean that a mere
  // time adjustment had set off another one.
  EXPECT_NE(St.st_mtim.tv_sec, 978307200);
}

// Created folders take their sources' modes and times at the end, many of
// them on a few threads: every one of them is finished (read-only ones and
// those inside them too), and each folder's log lines come in the order of
// the list.
TEST_F(RunFileOps, ManyCreatedFoldersAllTakeTheirSourcesModesAndTimes) {
  const std::string Left = Dir.Sub("left"), Right = Dir.Sub("right");
  ::mkdir(Left.c_str(), 0700);
  Run.LeftToRight = true;
  Run.CompareList = std::make_unique<TCompareList>();
  Run.CreatedFolders = std::make_unique<TElWideStrings>();
  struct TWant {
    std::string Rel;
    mode_t Mode;
    int64_t Time;
  };
  std::vector<TWant> Want;  // in path order, as the list
  constexpr int kTops = 70;
  for (int T = 0; T < kTops; ++T) {
    // Starting at 100 keeps three digits in every name, so the order of the text matches the order
    // of the numbers from /t100 to /t169.
    const std::string Top = "/t" + std::to_string(100 + T);
    // Every fifth top folder is read-only.
    const mode_t TopMode = T % 5 == 0 ? 0500 : (T % 2 == 0 ? 0750 : 0700);
    // Every folder gets a time of its own: the third top folder has 1000000020 and its subfolders
    // end in 21 and 22. Metadata applied to the wrong folder would be noticed.
    Want.push_back({Top, TopMode, 1000000000 + T * 10});
    Want.push_back({Top + "/c", 0710, 1000000001 + T * 10});
    Want.push_back({Top + "/c/g", 0705, 1000000002 + T * 10});
  }
  for (const TWant& F : Want) {
    ASSERT_EQ(::mkdir((Left + F.Rel).c_str(), 0700), 0) << F.Rel;
    // 0755 is none of the wanted modes, so a folder that was left out does not pass by chance.
    ASSERT_EQ(::mkdir((Right + F.Rel).c_str(), 0755), 0) << F.Rel;
    Run.CreatedFolders->Add(W(Right + F.Rel));
    // Splits at the last slash: "/t100/c" gives folder "/t100" and name "c", while "/t100" gives
    // an empty folder and name "t100".
    const size_t Slash = F.Rel.rfind('/');
    std::unique_ptr<TFileListEntry> E(TFileListEntry::New(F.Rel.substr(Slash + 1)));
    E->SetBaseFolders(Left, Right);
    E->SetFolderAnsi(F.Rel.substr(0, Slash));
    E->SetExistsLeft(true);
    E->SetLeftIsFolder(true);
    Run.CompareList->push_back(std::move(E));
  }
  // The sources' metadata, deepest first (a parent's mode last).
  for (auto It = Want.rbegin(); It != Want.rend(); ++It) {
    const timespec Times[2] = {{It->Time, 0}, {It->Time, 0}};
    // Times are set only now that all folders exist, because creating a subfolder gives its parent
    // a new modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, (Left + It->Rel).c_str(), Times, 0), 0) << It->Rel;
    ASSERT_EQ(::chmod((Left + It->Rel).c_str(), It->Mode), 0) << It->Rel;
  }
  // The switch applies to more than this test, so its former value is kept and put back right
  // after the call. The mode lines checked at the end are written only while it is on.
  const bool Logged = LogSecurityDetails.exchange(true);
  Run.FinishCreatedFolders();
  LogSecurityDetails.store(Logged);
  // Read back top folders first, then opened up (on both sides) to reach
  // their subfolders.
  for (const TWant& F : Want) {
    struct stat St{};
    ASSERT_EQ(::stat((Right + F.Rel).c_str(), &St), 0) << F.Rel;
    EXPECT_EQ(St.st_mode & 07777, F.Mode) << F.Rel;
    EXPECT_EQ(St.st_mtim.tv_sec, F.Time) << F.Rel;
    if (F.Rel.find('/', 1) == std::string::npos) {
      ASSERT_EQ(::chmod((Right + F.Rel).c_str(), 0700), 0);
      ASSERT_EQ(::chmod((Left + F.Rel).c_str(), 0700), 0);
    }
  }
  // Each folder's mode line, in the order of the list from its end.
  const std::string Text = Log();
  // The search for each line starts where the one before it ended. A line that is present but out
  // of order is therefore not found.
  size_t At = 0;
  for (auto It = Want.rbegin(); It != Want.rend(); ++It) {
    // The mode is logged in decimal with the folder type included: 0500 gives 16384 + 320 = 16704.
    // The line end keeps "/t100" from matching the line of "/t100/c".
    const std::string Line = "Set Mode = " + std::to_string(S_IFDIR | It->Mode) + " Result = 0 for " + Right + It->Rel + "\n";
    const size_t Found = Text.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << Line << " after offset " << At << " in\n" << Text;
    At = Found + Line.size();
  }
}

TEST_F(RunFileOps, StoreFlagsPstNamesAndTimeMatches) {
  struct Case {
    bool Zip;
    int32_t Level;
    bool Encoding;
    uint32_t Want;
  };
  for (const Case& C : {Case{true, 0, false, 0x10}, Case{false, 2, false, 0x280}, Case{true, 1, true, 0x118},
                        Case{false, 3, false, 0}}) {
    Run.ZipFilesIndividually = C.Zip;
    Run.EncryptionLevel = C.Level;
    Run.FilenameEncoding = C.Encoding;
    TFileListEntry E;
    // This bit is in none of the expected values, so finding it afterwards shows that the flags
    // are added with OR and not assigned.
    E.NameFlags = 0x4000;  // bits are only added
    Run.ApplyStoreFlags(E);
    EXPECT_EQ(E.NameFlags, 0x4000 | C.Want) << C.Level;
  }
  EXPECT_TRUE(IsPSTFile(u"/mail/Outlook.pSt"));
  EXPECT_FALSE(IsPSTFile(u"/mail/pst"));
  // The extension decides, whatever the rest of the name holds.
  for (const auto& [Path, Want] : {std::pair<WideString, bool>{u"/mail/ARCHIVE.PST", true},
                                   {u"/m\u00E4il/\u00FCber.pst", true},
                                   {u".pst", true},
                                   {u"/mail/a.pst.bak", false},
                                   {u"/mail/a.pstx", false},
                                   {u"/mail.pst/inbox", false},
                                   {u"/mail/a.p\u00DFt", false},
                                   {u"st", false},
                                   {u"", false}})
    EXPECT_EQ(IsPSTFile(Path), Want) << WideToUtf8(Path);

  TFileListEntry E;
  // The size and time belong to the right side only. The last check relies on the left side still
  // having its initial size.
  E.RightSize = 10;
  E.RightTime = 132000000000000000;
  Run.IgnoreSmallTimeDifferences = true;
  Run.MaxSecondsDiff = 2;
  // Times count in steps of 100 nanoseconds, so 10,000,000 is one second and within the limit of
  // 2. The next line adds ten seconds and must fail.
  EXPECT_TRUE(Run.EntryMatchesSizeAndTime(E, E.RightTime + 10000000, true, 10));  // one second
  EXPECT_FALSE(Run.EntryMatchesSizeAndTime(E, E.RightTime + 100000000, true, 10));
  // The times are equal here, so the differing size, 11 against 10, is reason enough to refuse the
  // match.
  EXPECT_FALSE(Run.EntryMatchesSizeAndTime(E, E.RightTime, true, 11));
  EXPECT_FALSE(Run.EntryMatchesSizeAndTime(E, E.RightTime, false, 10));  // the left side has size 0
}
