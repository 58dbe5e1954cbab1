// Copying a local file through FileCopy: contents, times, modes, attributes,
// ACLs and holes; the working name and its resume; older versions; a source
// that changes or whose folder goes away for a while; the utility tables.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/DurableRenames.h"
#include "engine/profile/WorkingNames.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "foundation/NxGlobal.h"
#include "platform/PosixFs.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/engine/copy/LocalCopyFixture.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Bytes that differ from block to block, so that a shifted or repeated block
// shows.
std::string Pattern(size_t Size, unsigned Seed) {
  std::string Bytes(Size, '\0');
  uint32_t X = 2463534242u + Seed;
  for (size_t I = 0; I < Size; ++I) {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
    Bytes[I] = static_cast<char>(X);
  }
  return Bytes;
}

struct stat StatOf(const std::string& Path) {
  struct stat St{};
  (void)::lstat(Path.c_str(), &St);
  return St;
}

}  // namespace

TEST_F(LocalCopy, FixtureCopiesWithTimesModesAttributesAclsAndHoles) {
  const std::string Src = XattrDir("src");
  const std::string Dst = XattrDir("dst");
  struct Item {
    std::string Name;
    size_t Size;
    mode_t Mode;
  };
  const std::vector<Item> Items = {{"empty", 0, 0644},
                                   {"one", 1, 0644},
                                   {"65535", 65535, 0600},
                                   {"65536", 65536, 0640},
                                   {"five-mib-plus-one", 5242881, 0644},
                                   {"Grüße – ☃.txt", 4000, 0644},
                                   {" blank name .txt ", 100, 0644},
                                   {"tool", 7000, 0755}};
  unsigned Seed = 1;
  for (const Item& I : Items) {
    WriteFile(Src + "/" + I.Name, Pattern(I.Size, Seed++));
    ASSERT_EQ(::chmod((Src + "/" + I.Name).c_str(), I.Mode), 0);
  }
  // A sparse file: data, a hole of 8 MiB, data, and a hole at the end.
  const std::string Sparse = Src + "/sparse";
  {
    const std::string Head = Pattern(65536, 90), Tail = Pattern(4096, 91);
    FILE* F = std::fopen(Sparse.c_str(), "wb");
    ASSERT_NE(F, nullptr);
    std::fwrite(Head.data(), 1, Head.size(), F);
    std::fseek(F, 8 << 20, SEEK_CUR);
    std::fwrite(Tail.data(), 1, Tail.size(), F);
    std::fclose(F);
    ASSERT_EQ(::truncate(Sparse.c_str(), (8 << 20) + 65536 + 4096 + (4 << 20)), 0);
  }
  ASSERT_EQ(::setxattr((Src + "/one").c_str(), "user.colour", "blue", 4, 0), 0);
  ASSERT_EQ(::setxattr((Src + "/tool").c_str(), "user.empty", "", 0, 0), 0);
  const bool HaveAcl = std::system(("setfacl -m u:nobody:r '" + Src + "/65536' 2>/dev/null").c_str()) == 0;
  // Times with nanoseconds that a 100-ns time cannot hold.
  for (const Item& I : Items) {
    const timespec Times[2] = {{1600000000, 123456789}, {1700000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (Src + "/" + I.Name).c_str(), Times, AT_SYMLINK_NOFOLLOW), 0);
  }
  Run.SecurityFlag = 16;  // the exact modes
  std::vector<std::string> Names;
  for (const Item& I : Items) Names.push_back(I.Name);
  Names.push_back("sparse");
  for (const std::string& Name : Names) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(Copy(Src + "/" + Name, Dst + "/" + Name), 0);
    const struct stat S = StatOf(Src + "/" + Name), D = StatOf(Dst + "/" + Name);
    EXPECT_TRUE(ReadFile(Dst + "/" + Name) == ReadFile(Src + "/" + Name));
    EXPECT_EQ(D.st_mtim.tv_sec, S.st_mtim.tv_sec);
    EXPECT_EQ(D.st_mtim.tv_nsec, S.st_mtim.tv_nsec);
    EXPECT_EQ(D.st_mode & 07777, S.st_mode & 07777);
    EXPECT_TRUE(SameXattrsOfPaths(Utf8ToWide(Src + "/" + Name), Utf8ToWide(Dst + "/" + Name)));
    EXPECT_TRUE(SameACLs(Utf8ToWide(Src + "/" + Name), Utf8ToWide(Dst + "/" + Name)));
  }
  if (HaveAcl) {
    std::string Value(256, '\0');
    EXPECT_GT(::getxattr((Dst + "/65536").c_str(), "system.posix_acl_access", Value.data(), Value.size()), 0);
  }
  char Colour[8] = {};
  EXPECT_EQ(::getxattr((Dst + "/one").c_str(), "user.colour", Colour, sizeof Colour), 4);
  // The holes stay holes: far fewer blocks than the length.
  EXPECT_LE(StatOf(Dst + "/sparse").st_blocks, StatOf(Sparse).st_blocks + 16);
  EXPECT_EQ(StatOf(Dst + "/sparse").st_size, StatOf(Sparse).st_size);
  // No working copy is left, and each file has its line with its size.
  EXPECT_EQ(Entries(Dst).size(), Names.size());
  const std::string Text = Log();
  for (const Item& I : Items)
    EXPECT_NE(Text.find("COPY L->R " + Src + "/" + I.Name + "  (" + SizeToText(static_cast<int64_t>(I.Size), " ") +
                        ")\n"),
              std::string::npos)
        << I.Name << "\n" << Text;
}

// A new copy inherits the default ACL of its folder; a source without an ACL
// gives copies without one, for every file copied into that folder, also
// when the folder gains its default ACL between two runs of one process.
TEST_F(LocalCopy, NoCopyKeepsAnAclItsFolderHandsDownThatTheSourceLacks) {
  const std::string Src = XattrDir("aclsrc");
  const std::string Dst = XattrDir("acldst");
  if (std::system(("setfacl -m u:nobody:r '" + Dst + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no ACLs on " << Dst;
  const auto HasAccessAcl = [](const std::string& Path) {
    return ::getxattr(Path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
  };
  for (int I = 0; I < 6; ++I) WriteFile(Src + "/f" + std::to_string(I), Pattern(100 + I, I));
  Run.SecurityFlag = 16;
  const auto CopyFiles = [&](int From, int To) {
    for (int I = From; I < To; ++I) {
      const std::string Name = "/f" + std::to_string(I);
      SCOPED_TRACE(Name);
      ASSERT_EQ(Copy(Src + Name, Dst + Name), 0) << Log();
      EXPECT_EQ(StatOf(Dst + Name).st_mode & 07777, StatOf(Src + Name).st_mode & 07777);
      EXPECT_TRUE(ReadFile(Dst + Name) == ReadFile(Src + Name));
    }
  };
  // A folder that hands nothing down, then one that does (as a new run
  // finds it), then one that does from the start of a run.
  CopyFiles(0, 2);
  ASSERT_EQ(std::system(("setfacl -d -m u:nobody:rw '" + Dst + "'").c_str()), 0);
  WriteFile(Dst + "/probe", "");
  ASSERT_TRUE(HasAccessAcl(Dst + "/probe")) << "new files there inherit an ACL";
  ASSERT_EQ(::unlink((Dst + "/probe").c_str()), 0);
  ForgetWorkingFolders();
  CopyFiles(2, 4);
  ForgetWorkingFolders();
  CopyFiles(4, 6);
  for (int I = 0; I < 6; ++I) EXPECT_FALSE(HasAccessAcl(Dst + "/f" + std::to_string(I))) << I;
}

// A copy has the source's exact mode whatever the umask and the profile's
// permission setting; set-user-ID stays where the copy has the same owner
// (as a user copying another user's file, it goes).
TEST_F(LocalCopy, ModeIsExactAndSetUserIdOnlyWithTheOwner) {
  WriteFile(Dir.Sub("s"), "x");
  ASSERT_EQ(::chmod(Dir.Sub("s").c_str(), 04750), 0);
  const mode_t Old = ::umask(077);
  for (int32_t Flag : {0, 16, 16 | 1}) {
    SCOPED_TRACE(Flag);
    Run.SecurityFlag = Flag;
    const std::string D = Dir.Sub("d" + std::to_string(Flag));
    EXPECT_EQ(Copy(Dir.Sub("s"), D), 0);
    EXPECT_EQ(StatOf(D).st_mode & 07777, 04750u);
  }
  ::umask(Old);
  if (!testsupport::RunningAsRoot()) return;
  // Another user's set-user-ID file copied by nobody keeps its bits less
  // set-user-ID: the copy belongs to nobody.
  ::chmod(Dir.Path().c_str(), 0777);
  ASSERT_EQ(::chmod(Dir.Sub("s").c_str(), 04755), 0);
  const int Status = testsupport::RunAsNobody([&] {
    Run.SecurityFlag = 0;
    if (Copy(Dir.Sub("s"), Dir.Sub("byuser")) != 0) return 1;
    return (StatOf(Dir.Sub("byuser")).st_mode & 07777) == 0755u ? 0 : 2;
  });
  EXPECT_EQ(Status, 0);
}

TEST_F(LocalCopy, ReplacedFileKeepsItsOldContentUntilTheNewOneIsComplete) {
  WriteFile(Dir.Sub("src"), Pattern(300000, 7));
  WriteFile(Dir.Sub("dst"), "old content");
  const ino_t OldInode = StatOf(Dir.Sub("dst")).st_ino;
  bool Checked = false;
  TFileCopyClass::AfterSourceReadSeam = [&](TFileCopyClass& C, int64_t Position) {
    if (Position < 100000 || Checked) return;
    Checked = true;
    // Mid-copy the final name still holds the old file; the new bytes go to
    // a working name beside it.
    EXPECT_EQ(ReadFile(Dir.Sub("dst")), "old content");
    EXPECT_NE(C.IncompleteName, Utf8ToWide(Dir.Sub("dst")));
    EXPECT_EQ(Utf8ToWide(Dir.Path() + "/"), ExtractFilePathW(C.IncompleteName));
  };
  EXPECT_EQ(Copy(Dir.Sub("src"), Dir.Sub("dst")), 0);
  EXPECT_TRUE(Checked);
  EXPECT_TRUE(ReadFile(Dir.Sub("dst")) == ReadFile(Dir.Sub("src")));
  EXPECT_NE(StatOf(Dir.Sub("dst")).st_ino, OldInode);
}

// A copy settled in a durable batch goes to its name only where it is
// meant to: a file that appears where the copier found none (after its look,
// while the copy waits for the batch) stays as it is, the working copy goes,
// and the file counts as failed with a plain message; a file that stood
// there from the start is replaced.
TEST_F(LocalCopy, ABatchedCopyNeverReplacesAFileThatAppearedMeanwhile) {
  struct TCase {
    const char* Name;
    bool StoodThere;  // a file at the destination before the copy
    bool Appears;     // a file made there while the copy runs
    bool Lands;
  };
  const TCase Cases[] = {{"new", false, false, true}, {"appears", false, true, false}, {"replaced", true, false, true}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Out = Dir.Sub(std::string("out-") + C.Name), Src = Dir.Sub(std::string(C.Name) + ".src");
    const std::string Dst = Out + "/" + C.Name;
    ASSERT_EQ(::mkdir(Out.c_str(), 0700), 0);
    WriteFile(Src, Pattern(200000, 5));
    if (C.StoodThere) WriteFile(Dst, "old content");
    Run.DurableRenames = std::make_unique<TDurableRenames>();
    Run.RunMessageList = std::make_unique<TElWideStrings>();
    Run.ProblemOccurred = false;
    Run.CopyResults.FilesWithErrors = 0;
    TFileCopyClass::AfterSourceReadSeam = [&](TFileCopyClass&, int64_t) {
      if (C.Appears && !Exists(Dst)) WriteFile(Dst, "the user's");
    };
    EXPECT_EQ(Copy(Src, Dst), 0);
    TFileCopyClass::AfterSourceReadSeam = nullptr;
    EXPECT_TRUE(Copier().SettledInBatch);
    Run.SettleDurableRenames();
    EXPECT_EQ(ReadFile(Dst) == ReadFile(Src), C.Lands);
    if (C.Appears) {
      EXPECT_EQ(ReadFile(Dst), "the user's");
    }
    EXPECT_EQ(Entries(Out), std::vector<std::string>{C.Name}) << "no working copy is left";
    EXPECT_EQ(Run.ProblemOccurred, !C.Lands);
    EXPECT_EQ(Run.CopyResults.FilesWithErrors, C.Lands ? 0 : 1);
    ASSERT_EQ(Run.RunMessageList->Count(), C.Lands ? 0 : 1);
    if (!C.Lands) {
      EXPECT_EQ(Run.RunMessageList->Get(0),
                Utf8ToWide(Dst) +
                    u" (copy not completed: a file appeared at the destination meanwhile and was left as it is)");
    }
    Run.DurableRenames.reset();
  }
}

TEST_F(LocalCopy, OlderVersionOnlyAfterCompletionAndAFailedVersionMoveKeepsTheOldFile) {
  Run.KeepMultipleVersions = true;
  Run.MaxVersions = 1;
  WriteFile(Dir.Sub("src.txt"), Pattern(200000, 3));
  WriteFile(Dir.Sub("dst.txt"), "version one");
  bool SeenDuring = false;
  TFileCopyClass::AfterSourceReadSeam = [&](TFileCopyClass&, int64_t) {
    SeenDuring = true;
    EXPECT_EQ(ReadFile(Dir.Sub("dst.txt")), "version one");
    EXPECT_FALSE(Exists(Dir.Sub("dst.$1$.txt")));
  };
  EXPECT_EQ(Copy(Dir.Sub("src.txt"), Dir.Sub("dst.txt")), 0);
  EXPECT_TRUE(SeenDuring);
  EXPECT_EQ(ReadFile(Dir.Sub("dst.$1$.txt")), "version one");
  EXPECT_TRUE(ReadFile(Dir.Sub("dst.txt")) == ReadFile(Dir.Sub("src.txt")));
  TFileCopyClass::AfterSourceReadSeam = nullptr;

  // The version's place is a folder with something in it: the old file
  // cannot be kept, so it is not replaced either.
  WriteFile(Dir.Sub("b.txt"), "keep me");
  ASSERT_EQ(::mkdir(Dir.Sub("b.$1$.txt").c_str(), 0700), 0);
  WriteFile(Dir.Sub("b.$1$.txt/inside"), "x");
  EXPECT_NE(Copy(Dir.Sub("src.txt"), Dir.Sub("b.txt")), 0);
  EXPECT_EQ(ReadFile(Dir.Sub("b.txt")), "keep me");
  EXPECT_EQ(Entries(Dir.Path()).size(), 6u) << "no working copy stays";
}

TEST_F(LocalCopy, SourceRewrittenAtEqualSizeDuringTheCopyFailsWithFive) {
  const std::string Content = Pattern(1 << 20, 4);
  WriteFile(Dir.Sub("src"), Content);
  WriteFile(Dir.Sub("dst"), "untouched");
  bool Rewritten = false;
  TFileCopyClass::AfterSourceReadSeam = [&](TFileCopyClass&, int64_t Position) {
    if (Rewritten || Position < 65536) return;
    Rewritten = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    WriteFile(Dir.Sub("src"), Pattern(1 << 20, 5));  // same size, new bytes
  };
  EXPECT_EQ(Copy(Dir.Sub("src"), Dir.Sub("dst")), 5);
  EXPECT_TRUE(Rewritten);
  EXPECT_EQ(ReadFile(Dir.Sub("dst")), "untouched");
  EXPECT_EQ(Entries(Dir.Path()).size(), 3u);  // src, dst, run.log: no working copy
  EXPECT_NE(Log().find("File may be changing, skipping this file for now."), std::string::npos);
}

TEST_F(LocalCopy, IncompleteCopiesAreAppendedRewrittenOrOnlyRenamed) {
  Run.AutoResume = true;
  const std::string Source = Pattern(6 << 20, 8);
  WriteFile(Dir.Sub("src"), Source);
  const struct stat S = StatOf(Dir.Sub("src"));
  const int64_t Time = FileTimeOf(Dir.Sub("src"));
  const std::string Incomplete =
      WideToUtf8(MakeIncompleteFileName(Utf8ToWide(Dir.Sub("dst")), Time, static_cast<int64_t>(S.st_size)));
  struct Case {
    size_t Size;
    bool SameInode;      // the incomplete file became the destination
    bool KeepsOwnBytes;  // its bytes were not rewritten
  };
  for (const Case& C : {Case{5242881, true, true}, Case{5242880, false, false}, Case{6u << 20, true, true}}) {
    SCOPED_TRACE(C.Size);
    (void)::unlink(Dir.Sub("dst").c_str());
    // The incomplete part holds the source's bytes except for a marker at
    // its start: only a rewrite replaces the marker.
    std::string Part = Source.substr(0, C.Size);
    Part.replace(0, 6, "MARKER");
    WriteFile(Incomplete, Part);
    const ino_t Inode = StatOf(Incomplete).st_ino;
    EXPECT_EQ(Copy(Dir.Sub("src"), Dir.Sub("dst")), 0);
    EXPECT_FALSE(Exists(Incomplete));
    const std::string Got = ReadFile(Dir.Sub("dst"));
    EXPECT_EQ(Got.size(), Source.size());
    EXPECT_EQ(Got.compare(0, 6, "MARKER") == 0, C.KeepsOwnBytes);
    EXPECT_TRUE(Got.substr(6) == Source.substr(6));
    // (A rewritten file may get the freed inode number again.)
    if (C.SameInode) {
      EXPECT_EQ(StatOf(Dir.Sub("dst")).st_ino, Inode);
    }
  }
}

TEST_F(LocalCopy, AFailedResumableCopyKeepsItsIncompleteFileAndOthersLeaveNothing) {
  WriteFile(Dir.Sub("src"), Pattern(300000, 9));
  for (const bool Resume : {true, false}) {
    SCOPED_TRACE(Resume);
    Run.AutoResume = Resume;
    TFileCopyClass::AfterSourceReadSeam = [&](TFileCopyClass&, int64_t Position) {
      if (Position > 100000) Run.GetCancelFlagPtr()->store(1);
    };
    EXPECT_EQ(Copy(Dir.Sub("src"), Dir.Sub("dst")), 217);
    Run.GetCancelFlagPtr()->store(0);
    Run.ResetCounters();
    TFileCopyClass::AfterSourceReadSeam = nullptr;
    EXPECT_FALSE(Exists(Dir.Sub("dst")));
    std::vector<std::string> Left = Entries(Dir.Path());
    EXPECT_EQ(Left.size(), Resume ? 3u : 2u);
    for (const std::string& Name : Left)
      if (Name != "src" && Name != "run.log") {
        EXPECT_NE(Name.find(".incomplete"), std::string::npos) << Name;
        (void)::unlink(Dir.Sub(Name).c_str());
      }
  }
}

TEST_F(LocalCopy, ALeftoverOfAKilledCopyIsRemovedByTheNextCopy) {
  WriteFile(Dir.Sub("src"), Pattern(1 << 20, 11));
  WriteFile(Dir.Sub("dst"), "old");
  for (const int64_t KillAt : {int64_t{1}, int64_t{65536 * 3}, int64_t{1 << 20}}) {
    SCOPED_TRACE(KillAt);
    // The child copies and is killed after a block: it leaves the old file
    // or the new one under the final name, and maybe a working copy beside.
    const int Status = testsupport::RunInChild([&] {
      TFileCopyClass::AfterSourceReadSeam = [&](TFileCopyClass&, int64_t Position) {
        if (Position >= KillAt) ::kill(::getpid(), SIGKILL);
      };
      (void)Copy(Dir.Sub("src"), Dir.Sub("dst"));
      return 0;
    });
    EXPECT_NE(Status, 0);
    const std::string Now = ReadFile(Dir.Sub("dst"));
    EXPECT_TRUE(Now == "old" || Now == ReadFile(Dir.Sub("src")));
  }
  EXPECT_EQ(Copy(Dir.Sub("src"), Dir.Sub("dst")), 0);
  EXPECT_TRUE(ReadFile(Dir.Sub("dst")) == ReadFile(Dir.Sub("src")));
  EXPECT_EQ(Entries(Dir.Path()).size(), 3u) << "the leftover was removed";
}

// The working name is what a later run looks for to remove a killed copy's
// leftover: it never changes between versions.
TEST(WorkingName, IsTheNameTheHashOfThePathAndDollars) {
  struct Case {
    std::string Dest, Want;
  };
  const auto Times = [](const char* Text, int Count) {
    std::string Out;
    for (int K = 0; K < Count; ++K) Out += Text;
    return Out;
  };
  const char* const Euro = "\xE2\x82\xAC";       // 3 bytes
  const char* const Face = "\xF0\x9F\x98\x80";  // 4 bytes, two units
  for (const Case& C : std::vector<Case>{
           {"/a/b.txt", "/a/b.txt.19e7bbda.$$$"},
           {"/d/Gr\xC3\xBC\xC3\x9F" "e.txt", "/d/Gr\xC3\xBC\xC3\x9F" "e.txt.6dc9ce60.$$$"},
           {"/x/" + std::string(300, 'n'), "/x/" + std::string(242, 'n') + ".80a9e3b7.$$$"},
           {"plain.txt", "plain.txt.0107f281.$$$"},
           // 240 bytes fit whole; one character more is cut back to them.
           {"/e/" + Times(Euro, 80), "/e/" + Times(Euro, 80) + ".6fede20a.$$$"},
           {"/e/" + Times(Euro, 81), "/e/" + Times(Euro, 80) + ".0e0b3146.$$$"},
           {"/s/" + Times(Face, 61), "/s/" + Times(Face, 60) + ".54992e15.$$$"},
       }) {
    SCOPED_TRACE(C.Dest);
    EXPECT_EQ(WideToUtf8(WorkingNameFor(Utf8ToWide(C.Dest))), C.Want);
    // and the listing knows it as a working name, never as an item.
    EXPECT_TRUE(IsWorkingName(ExtractFileNameW(WorkingNameFor(Utf8ToWide(C.Dest)))));
  }
  for (const char16_t* Item : {u"b.txt", u"b.$$$", u"b.txt.19E7BBDA.$$$", u"b.txt.19e7bbd.$$$", u"b.txt.19e7bbdaz.$$$",
                               u"b.txt.19e7bbda.$$"})
    EXPECT_FALSE(IsWorkingName(Item)) << WideToUtf8(Item);
}

TEST_F(LocalCopy, ASourceFolderGoneAndBackWithinTheWaitIsReadOn) {
  Run.TolerateDisconnections = true;
  Run.WaitMinutes = 1;
  TimingInfoLog.store(true);
  ASSERT_EQ(::mkdir(Dir.Sub("vol").c_str(), 0700), 0);
  WriteFile(Dir.Sub("vol/file"), Pattern(70000, 12));
  const std::string Expected = ReadFile(Dir.Sub("vol/file"));
  ASSERT_EQ(::rename(Dir.Sub("vol").c_str(), Dir.Sub("away").c_str()), 0);
  std::thread Back([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    (void)::rename(Dir.Sub("away").c_str(), Dir.Sub("vol").c_str());
  });
  const int64_t Result = Copy(Dir.Sub("vol/file"), Dir.Sub("dst"), 70000);
  Back.join();
  TimingInfoLog.store(false);
  EXPECT_EQ(Result, 0);
  EXPECT_TRUE(ReadFile(Dir.Sub("dst")) == Expected);
  EXPECT_NE(Log().find("Waiting and retrying"), std::string::npos);
}

TEST_F(LocalCopy, MissingSourceInAnExistingFolderFailsAtOnce) {
  Run.TolerateDisconnections = true;
  Run.WaitMinutes = 1;
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Copy(Dir.Sub("nothing"), Dir.Sub("dst"), 10), 2);
  // A wait would take the minute of WaitMinutes: half of it is a ceiling no
  // load reaches.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
  EXPECT_FALSE(Exists(Dir.Sub("dst")));
}

TEST_F(LocalCopy, AFolderAsSourceFailsWith99) {
  ASSERT_EQ(::mkdir(Dir.Sub("folder").c_str(), 0700), 0);
  EXPECT_EQ(Copy(Dir.Sub("folder"), Dir.Sub("dst"), 10), 99);
  EXPECT_EQ(Copier().LastError, u"Error: this is a folder.");
}

// The destination's folder is missing when the working copy is created; it
// is made by the copier itself, or meanwhile by another thread of the run
// (the folder's own entry, another copier). Either way the file arrives.
TEST_F(LocalCopy, AMissingFolderMadeByTheCopierOrMeanwhileByAnother) {
  for (const bool Meanwhile : {false, true}) {
    SCOPED_TRACE(Meanwhile ? "made meanwhile" : "made by the copier");
    ClearLog();
    const std::string Folder = Dir.Sub(Meanwhile ? "meanwhile" : "copier");
    WriteFile(Dir.Sub("src.txt"), "content\n");
    int Calls = 0;
    TFileCopyClass::DestCreateFailedSeam = [&](TFileCopyClass&) {
      ++Calls;
      if (Meanwhile) {
        ASSERT_EQ(::mkdir(Folder.c_str(), 0700), 0);
      }
    };
    Folders = 0;
    const int64_t Result = Copy(Dir.Sub("src.txt"), Folder + "/dst.txt");
    TFileCopyClass::DestCreateFailedSeam = nullptr;
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(Result, 0) << Log();
    EXPECT_EQ(ReadFile(Folder + "/dst.txt"), "content\n");
    EXPECT_EQ(Folders, Meanwhile ? 0 : 1);
    EXPECT_EQ(Log().find("Creation error"), std::string::npos) << Log();
    EXPECT_EQ(Entries(Folder).size(), 1u) << "no working copy is left";
  }
}

TEST_F(LocalCopy, NeverReplacedDestinationIsSkipped) {
  Run.DontReplaceFiles = true;
  Run.CheckExistenceDuringCopying = true;
  WriteFile(Dir.Sub("src"), "new");
  WriteFile(Dir.Sub("dst"), "old");
  EXPECT_EQ(Copy(Dir.Sub("src"), Dir.Sub("dst")), 0);
  EXPECT_EQ(ReadFile(Dir.Sub("dst")), "old");
  EXPECT_EQ(Entries(Dir.Path()).size(), 3u);
}

// A destination that appears while the copy is written (the name was free
// when the copy began): the rename never replaces it unless the profile
// would replace an existing file, and then the way it replaces one.
TEST_F(LocalCopy, DestinationThatAppearsDuringTheCopy) {
  enum Appears { kFile, kFolder, kDanglingLink };
  struct Case {
    const char* Name;
    Appears What;
    bool NeverReplace, Versions;
    bool Fails;
    const char* DestAfter;  // the destination's content afterwards (nullptr: the source's)
    const char* Logged;
  };
  const std::string Content = Pattern(100000, 7);
  constexpr time_t kTheirTime = 1000000000;
  for (const Case& C : {
           Case{"never", kFile, true, false, false, "theirs", "Not copying because it already exists:"},
           Case{"replaced", kFile, false, false, false, nullptr, ""},
           Case{"versions", kFile, false, true, false, nullptr, ""},
           Case{"folder", kFolder, false, false, true, nullptr, "ERROR RENAME Working Copy"},
           Case{"link", kDanglingLink, false, false, false, nullptr, ""},
       }) {
    SCOPED_TRACE(C.Name);
    ClearLog();
    Run.DontReplaceFiles = C.NeverReplace;
    Run.CheckExistenceDuringCopying = true;
    Run.KeepMultipleVersions = C.Versions;
    Run.MaxVersions = 1;
    const std::string Folder = Dir.Sub(C.Name);
    ASSERT_EQ(::mkdir(Folder.c_str(), 0700), 0);
    const std::string Src = Folder + "/src.txt", Dst = Folder + "/dst.txt";
    WriteFile(Src, Content);
    bool Appeared = false;
    TFileCopyClass::AfterSourceReadSeam = [&](TFileCopyClass&, int64_t) {
      if (Appeared) return;
      Appeared = true;
      if (C.What == kFile) {
        WriteFile(Dst, "theirs");
        const timespec Times[2] = {{kTheirTime, 0}, {kTheirTime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Dst.c_str(), Times, 0), 0);
      } else if (C.What == kFolder) {
        ASSERT_EQ(::mkdir(Dst.c_str(), 0700), 0);
      } else {
        ASSERT_EQ(::symlink("nowhere", Dst.c_str()), 0);
      }
    };
    const int64_t Result = Copy(Src, Dst);
    TFileCopyClass::AfterSourceReadSeam = nullptr;
    ASSERT_TRUE(Appeared);
    EXPECT_EQ(Result != 0, C.Fails) << Result;
    EXPECT_NE(Log().find(C.Logged), std::string::npos);
    const struct stat After = StatOf(Dst);
    if (C.What == kFolder) {
      EXPECT_TRUE(S_ISDIR(After.st_mode));
    } else {
      EXPECT_TRUE(S_ISREG(After.st_mode));
      EXPECT_TRUE(ReadFile(Dst) == (C.DestAfter ? std::string(C.DestAfter) : Content));
    }
    if (C.DestAfter) {
      EXPECT_EQ(After.st_mtim.tv_sec, kTheirTime) << "the file that stays keeps its time";
    }
    std::vector<std::string> Expected = {"dst.txt", "src.txt"};
    if (C.Versions) Expected = {"dst.$1$.txt", "dst.txt", "src.txt"};
    EXPECT_EQ(Entries(Folder), Expected) << "no working copy stays";
    if (C.Versions) {
      EXPECT_EQ(ReadFile(Folder + "/dst.$1$.txt"), "theirs");
    }
  }
}

TEST(CopierTables, ChunkSizeForTheSpeedLimit) {
  TestPrep Run{nullptr};
  struct Case {
    bool Obey;
    double Limit;
    int64_t Chunk;
  };
  for (const Case& C : {Case{true, 0.5, 131072}, Case{true, 0.001, 1024}, Case{false, 0.5, 65536},
                        Case{true, 0, 1024} /* a limit of 0 is the lowest, 0.001 */, Case{true, 2000000, 65536}}) {
    SCOPED_TRACE(C.Limit);
    Run.ObeySpeedLimit = C.Obey;
    Run.SpeedLimit = C.Limit;
    TFileCopyClass Copier(&Run);
    Copier.SetupBuffers();
    EXPECT_EQ(Copier.ChunkSize, C.Chunk);
    EXPECT_GE(Copier.BufferSize, Copier.ChunkSize);
  }
}

// The progress window's box switches the limit for the rest of the run,
// from any thread, over the stored setting; the next run starts from the
// stored setting again.
TEST(CopierTables, TheRunsSpeedLimitSwitchOverridesTheStoredOne) {
  TestPrep Run{nullptr};
  Run.ObeySpeedLimit = true;
  Run.SpeedLimit = 0.5;
  const auto Chunk = [&Run] {
    TFileCopyClass Copier(&Run);
    Copier.SetupBuffers();
    return Copier.ChunkSize;
  };
  EXPECT_TRUE(Run.SpeedLimitObeyed());
  EXPECT_EQ(Chunk(), 131072);
  std::thread([&Run] { Run.SetSpeedLimitObeyed(false); }).join();
  EXPECT_FALSE(Run.SpeedLimitObeyed());
  EXPECT_FALSE(Run.ObeysSpeedLimit());
  EXPECT_EQ(Chunk(), 65536);  // no limit
  EXPECT_TRUE(Run.ObeySpeedLimit);  // the stored setting stays
  Run.ObeySpeedLimit = false;
  Run.SetSpeedLimitObeyed(true);
  EXPECT_EQ(Chunk(), 131072);
}

TEST_F(LocalCopy, DestinationTimeOffByOneSecondStaysOffByThreeIsCorrected) {
  struct Case {
    int Seconds;
    bool Corrected;
  };
  for (const Case& C : {Case{1, false}, Case{3, true}, Case{-3, true}}) {
    SCOPED_TRACE(C.Seconds);
    WriteFile(Dir.Sub("d"), "x");
    TFileCopyClass& Cp = Copier();
    Cp.SourceStat = CreateLocalFileStat();
    Cp.SourceStat->StatInfo.st_mtim = {1700000000, 500};
    Cp.SourceStat->StatInfo.st_atim = {1700000000, 500};
    Cp.SourceStat->ModificationTime = UnixToFileTime(1700000000);
    Cp.DestPath = Utf8ToWide(Dir.Sub("d"));
    Cp.DestIsRemote = false;
    const timespec Off[2] = {{1700000000 + C.Seconds, 0}, {1700000000 + C.Seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Dir.Sub("d").c_str(), Off, 0), 0);
    Cp.VerifyDestTimestamp(true);
    EXPECT_EQ(StatOf(Dir.Sub("d")).st_mtim.tv_sec, C.Corrected ? 1700000000 : 1700000000 + C.Seconds);
    EXPECT_EQ(Log().find("Times are different") != std::string::npos, C.Corrected);
    ClearLog();
  }
}

TEST_F(LocalCopy, FreeNameSkipsTheTakenNumbers) {
  TFileCopyClass& Cp = Copier();
  Cp.CopyingLeftToRight = true;
  Cp.SourceTime = UnixToFileTime(1700000000);
  Cp.DestPath = Utf8ToWide(Dir.Sub("report.txt"));
  WideString Stamped = Cp.DestPath;
  AddFileTimeStampToName(Stamped, Cp.SourceTime, u'/', false);
  for (const std::string& Taken : {std::string("report.txt"), WideToUtf8(ExtractFileNameW(Stamped)),
                                   std::string("report.$1$.txt"), std::string("report.$2$.txt")})
    WriteFile(Dir.Sub(Taken), "");
  Cp.MakeUniqueDestName();
  EXPECT_EQ(Cp.DestPath, Utf8ToWide(Dir.Sub("report.$3$.txt")));
}

TEST_F(LocalCopy, EachCopyMethodGivesTheSameFile) {
  std::string Data(300000, '\0');
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<char>(I * 7 >> 3);
  WriteFile(Dir.Sub("src"), Data);
  struct Case {
    uint8_t Allowed;
    std::vector<uint8_t> MayUse;
  };
  const uint8_t Clone = TFileCopyClass::kCopyByClone, Range = TFileCopyClass::kCopyByRange,
                Loop = TFileCopyClass::kCopyByLoop;
  for (const Case& C : std::vector<Case>{{static_cast<uint8_t>(Clone | Range), {Clone, Range, Loop}},
                                         {Range, {Range, Loop}},
                                         {0, {Loop}}}) {
    SCOPED_TRACE(static_cast<int>(C.Allowed));
    TFileCopyClass::AllowedCopyMethods = C.Allowed;
    ::unlink(Dir.Sub("dst").c_str());
    EXPECT_EQ(Copy(Dir.Sub("src"), Dir.Sub("dst")), 0);
    EXPECT_TRUE(ReadFile(Dir.Sub("dst")) == Data);
    EXPECT_NE(std::find(C.MayUse.begin(), C.MayUse.end(), Copier().CopyMethod), C.MayUse.end());
  }
  TFileCopyClass::AllowedCopyMethods = Clone | Range;
  EXPECT_EQ(Entries(Dir.Path()), (std::vector<std::string>{"dst", "run.log", "src"}));
}

TEST_F(LocalCopy, AnEncryptedStoredFileIsRefusedBeforeAnythingIsCopied) {
  WriteFile(Dir.Sub("right.bin"), "ciphertext");
  WriteFile(Dir.Sub("left.txt"), "old plain text");
  Run.EncryptionPassword = u"secret";
  for (int32_t Kind : {1, 2, 5}) {
    SCOPED_TRACE(Kind);
    int64_t SourceTime = FileTimeOf(Dir.Sub("right.bin")), DestTime = FileTimeOf(Dir.Sub("left.txt"));
    const int64_t Result = Copier().FileCopy(
        "L<-R", u"left.txt", u"", Utf8ToWide(Dir.Sub("right.bin")), Utf8ToWide(Dir.Sub("left.txt")),
        Utf8ToWide(Dir.Path()), Utf8ToWide(Dir.Path()), Utf8ToWide(Dir.Path()), 0, &Folders, &Versions, &Gone, 10, 14,
        -1, SourceTime, DestTime, Kind << 8, 0, false, nullptr, nullptr, nullptr, true, false, false, 2, true);
    EXPECT_EQ(Result, 98);
    EXPECT_FALSE(Copier().LastError.empty());
    EXPECT_EQ(ReadFile(Dir.Sub("left.txt")), "old plain text");
  }
  EXPECT_EQ(Log().find("secret"), std::string::npos);
}

namespace {

std::string XattrOf(const std::string& Path, const char* Name) {
  char Value[64] = {};
  const ssize_t N = ::getxattr(Path.c_str(), Name, Value, sizeof Value);
  return N < 0 ? std::string("<none>") : std::string(Value, static_cast<size_t>(N));
}

}  // namespace

// Working files made one after the other in one folder learn from the first
// how a new file there turns out; each copy still ends with its own source's
// mode (whether the bits asked at its making survive the umask or the
// folder's default ACL or not, special bits included), and as root with its
// source's owner and group, also in a set-group-ID folder that hands its
// group down.
TEST_F(LocalCopy, CopiesMadeOneAfterAnotherInAFolderEachGetTheirSourcesModeAndOwner) {
  struct Case {
    const char* Name;
    mode_t Mode;
    uid_t Uid;
    gid_t Gid;
  };
  const std::vector<Case> Cases = {{"a", 0644, 0, 0},      {"b", 0644, 0, 0},       {"c", 0664, 0, 0},
                                   {"d", 0444, 0, 0},      {"e", 0644, 65534, 0},   {"f", 0755, 0, 65534},
                                   {"g", 0600, 65534, 65534}, {"h", 04755, 0, 0},   {"i", 0644, 0, 0},
                                   {"j", 0640, 0, 0},      {"k", 0777, 0, 0},       {"l", 0644, 0, 0}};
  const bool Root = testsupport::RunningAsRoot();
  const std::string Src = XattrDir("modesrc");
  for (const Case& C : Cases) {
    WriteFile(Src + "/" + C.Name, Pattern(100, static_cast<unsigned>(C.Mode)));
    ASSERT_EQ(::chmod((Src + "/" + C.Name).c_str(), C.Mode), 0);
    if (Root) { ASSERT_EQ(::chown((Src + "/" + C.Name).c_str(), C.Uid, C.Gid), 0); }
    if (Root && C.Mode & 04000) { ASSERT_EQ(::chmod((Src + "/" + C.Name).c_str(), C.Mode), 0); }
  }
  Run.SecurityFlag = 16;
  const mode_t Old = ::umask(022);
  const auto CopyAll = [&](const std::string& Dst) {
    ForgetWorkingFolders();
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(C.Name));
      const std::string S = Src + "/" + C.Name, D = Dst + "/" + C.Name;
      ASSERT_EQ(Copy(S, D), 0) << Log();
      EXPECT_EQ(StatOf(D).st_mode & 07777, StatOf(S).st_mode & 07777);
      EXPECT_TRUE(ReadFile(D) == ReadFile(S));
      if (!Root) continue;
      EXPECT_EQ(StatOf(D).st_uid, C.Uid);
      EXPECT_EQ(StatOf(D).st_gid, C.Gid);
    }
  };
  {
    SCOPED_TRACE("plain folder");
    CopyAll(XattrDir("modeplain"));
  }
  // A minimal default ACL takes the umask's place: a new file asked for
  // 0644 gets 0640 there.
  const std::string Acl = XattrDir("modeacl");
  if (std::system(("setfacl -d -m u::rwx,g::r-x,o::- '" + Acl + "' 2>/dev/null").c_str()) == 0) {
    SCOPED_TRACE("folder with a default ACL");
    CopyAll(Acl);
  }
  if (Root) {
    SCOPED_TRACE("set-group-ID folder");
    const std::string Sgid = XattrDir("modesgid");
    ASSERT_EQ(::chown(Sgid.c_str(), 0, 65534), 0);
    ASSERT_EQ(::chmod(Sgid.c_str(), 02755), 0);
    CopyAll(Sgid);
  }
  ::umask(Old);
}

// The listing's stamp of a source without attributes spares the copy their
// list only while the source is what was listed: attributes added since, or
// another file renamed over the name, are copied as the file now is, with
// its own data, times and attributes.
TEST_F(LocalCopy, AListedSourceChangedOrReplacedSinceTheListingIsCopiedAsItIsNow) {
  const std::string Src = XattrDir("stampsrc");
  const std::string Dst = XattrDir("stampdst");
  const auto Listed = [&](const std::string& Name) {
    auto Row = std::make_unique<TFileListEntry>();
    PosixStat St;
    EXPECT_EQ(StatPath(Src + "/" + Name, false, St), 0);
    Row->LeftNodeValue = ItemChangeStamp(St);
    return Row;
  };
  WriteFile(Src + "/plain", Pattern(5000, 1));
  WriteFile(Src + "/later", Pattern(5000, 2));
  WriteFile(Src + "/swapped", Pattern(5000, 3));
  auto Plain = Listed("plain"), Later = Listed("later"), Swapped = Listed("swapped");
  // A clock tick later (a kernel without fine-grained change times gives
  // changes within one tick the same change time).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(::setxattr((Src + "/later").c_str(), "user.added", "yes", 3, 0), 0);
  WriteFile(Src + "/other", Pattern(7000, 4));
  ASSERT_EQ(::setxattr((Src + "/other").c_str(), "user.own", "other", 5, 0), 0);
  const timespec Times[2] = {{1500000000, 1}, {1500000000, 2}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (Src + "/other").c_str(), Times, 0), 0);
  ASSERT_EQ(::rename((Src + "/other").c_str(), (Src + "/swapped").c_str()), 0);

  EXPECT_EQ(Copy(Src + "/plain", Dst + "/plain", 5000, Plain.get()), 0);
  EXPECT_TRUE(ReadFile(Dst + "/plain") == ReadFile(Src + "/plain"));
  EXPECT_TRUE(SameXattrsOfPaths(Utf8ToWide(Src + "/plain"), Utf8ToWide(Dst + "/plain")));
  EXPECT_EQ(Copy(Src + "/later", Dst + "/later", 5000, Later.get()), 0);
  EXPECT_EQ(XattrOf(Dst + "/later", "user.added"), "yes");
  // The listed size was 5000: the replacement's own size and status count.
  EXPECT_EQ(Copy(Src + "/swapped", Dst + "/swapped", 5000, Swapped.get()), 0);
  EXPECT_TRUE(ReadFile(Dst + "/swapped") == Pattern(7000, 4));
  EXPECT_EQ(XattrOf(Dst + "/swapped", "user.own"), "other");
  EXPECT_EQ(StatOf(Dst + "/swapped").st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(StatOf(Dst + "/swapped").st_mtim.tv_nsec, 2);
  EXPECT_NE(Log().find("has changed since building the file list"), std::string::npos);
  EXPECT_EQ(Entries(Dst).size(), 3u);
}
