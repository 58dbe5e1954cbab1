// Local profiles made with "ADD" and run with "/RUNX= /S" as a user would,
// for what a run must never lose or get wrong: deletion safety counts, moves,
// a damaged database, a missing two-way base folder, a two-way rename onto a
// name new on both sides, metadata (modes, owners, ACLs), odd names and
// kinds, every kind of item mirrored as rsync -aHAX would (and measured by
// it), folders for versions that are links; each checked on disk, in the run
// log and by the exit status.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gui/main/LocalProfileRuns.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

int Sh(const std::string& Script) { return std::system(Script.c_str()); }

void SetTime(const std::string& Path, time_t Sec, long Nsec) {
  const timespec T[2] = {{Sec, Nsec}, {Sec, Nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), T, AT_SYMLINK_NOFOLLOW), 0) << Path;
}

void Put(const std::string& Path, const std::string& Content, time_t Sec = 1700000000, long Nsec = 123456789) {
  WriteFile(Path, Content);
  SetTime(Path, Sec, Nsec);
}

// Every xattr of Path itself (ACLs included), "name=value;" sorted; the
// program's own creation-date attribute is not left out.
std::string Xattrs(const std::string& Path) {
  std::string Names(65536, '\0');
  const ssize_t N = ::llistxattr(Path.c_str(), Names.data(), Names.size());
  if (N <= 0) return "";
  std::set<std::string> Sorted;
  for (size_t At = 0; At < static_cast<size_t>(N); At += std::strlen(Names.c_str() + At) + 1) {
    const std::string Name = Names.c_str() + At;
    std::string Value(65536, '\0');
    const ssize_t L = ::lgetxattr(Path.c_str(), Name.c_str(), Value.data(), Value.size());
    Sorted.insert(Name + "=" + (L >= 0 ? Value.substr(0, static_cast<size_t>(L)) : std::string("?")));
  }
  std::string Out;
  for (const std::string& S : Sorted) Out += S + ";";
  return Out;
}

// Path (raw bytes, relative) → "type mode uid:gid size time xattrs content".
std::map<std::string, std::string> Tree(const std::string& Root, const std::string& Rel = "") {
  std::map<std::string, std::string> Out;
  DIR* D = ::opendir((Root + Rel).c_str());
  if (!D) return Out;
  while (dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    if (Name == "." || Name == "..") continue;
    const std::string R = Rel + "/" + Name, Full = Root + R;
    struct stat St {};
    if (::lstat(Full.c_str(), &St) != 0) continue;
    const char Type = S_ISDIR(St.st_mode) ? 'd' : S_ISREG(St.st_mode) ? 'f' : S_ISSOCK(St.st_mode) ? 's' : '?';
    std::string Line = std::string(1, Type) + " " + std::to_string(St.st_mode & 07777) + " " +
                       std::to_string(St.st_uid) + ":" + std::to_string(St.st_gid) + " " +
                       std::to_string(Type == 'f' ? St.st_size : 0) + " " + std::to_string(St.st_mtim.tv_sec) + "." +
                       std::to_string(St.st_mtim.tv_nsec) + " " + Xattrs(Full);
    if (Type == 'f') Line += " " + ReadFile(Full);
    Out[R] = Line;
    if (Type == 'd') {
      auto Below = Tree(Root, R);
      Out.insert(Below.begin(), Below.end());
    }
  }
  ::closedir(D);
  return Out;
}

std::string TreeDiff(const std::map<std::string, std::string>& A, const std::map<std::string, std::string>& B) {
  std::string Out;
  for (const auto& [K, V] : A)
    if (!B.count(K) || B.at(K) != V) Out += "- " + K + " " + V.substr(0, 120) + "\n";
  for (const auto& [K, V] : B)
    if (!A.count(K) || A.at(K) != V) Out += "+ " + K + " " + V.substr(0, 120) + "\n";
  return Out;
}

// A socket bound at Path (left in place when the descriptor closes).
bool MakeSocket(const std::string& Path) {
  const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un A{};
  A.sun_family = AF_UNIX;
  if (Fd < 0 || Path.size() >= sizeof A.sun_path) return false;
  std::memcpy(A.sun_path, Path.c_str(), Path.size() + 1);
  const bool Ok = ::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
  ::close(Fd);
  return Ok;
}

uid_t NobodyUid() {
  const passwd* P = ::getpwnam("nobody");
  return P ? P->pw_uid : 65534;
}
gid_t NobodyGid() {
  const passwd* P = ::getpwnam("nobody");
  return P ? P->pw_gid : 65534;
}

class RunFidelityTest : public LocalProfileRunTest {
 public:
  void SetUp() override {
    LocalProfileRunTest::SetUp();
    ::chmod(Temp.Path().c_str(), 0777);
  }
  // Runs the program, as nobody when AsUser (a child that drops first).
  TRun Run(std::vector<std::string> Args) override {
    if (!AsUser) return LocalProfileRunTest::Run(std::move(Args));
    Args.push_back("/INI=" + Cfg());
    std::vector<std::string> Wrapped = {"--reuid=" + std::to_string(NobodyUid()),
                                        "--regid=" + std::to_string(NobodyGid()), "--clear-groups",
                                        CORVELLE_MAIN_EXE};
    Wrapped.insert(Wrapped.end(), Args.begin(), Args.end());
    return RunSetpriv(Wrapped);
  }
  TRun RunSetpriv(const std::vector<std::string>& Args) {
    TRun Out;
    std::string Line = "cd '" + Temp.Path() + "' && env -i";
    for (const std::string& E : Env()) Line += " '" + E + "'";
    Line += " /usr/bin/setpriv";
    for (const std::string& A : Args) Line += " '" + A + "'";
    Line += " 2>'" + Temp.Sub("stderr") + "'";
    const int S = std::system(Line.c_str());
    Out.Status = WIFEXITED(S) ? WEXITSTATUS(S) : 128;
    Out.Err = ReadFile(Temp.Sub("stderr"));
    return Out;
  }
  std::vector<std::string> Databases() {
    std::vector<std::string> Out;
    const std::string Folder = Temp.Sub("home");
    std::function<void(const std::string&)> Walk = [&](const std::string& F) {
      if (DIR* D = ::opendir(F.c_str())) {
        while (dirent* E = ::readdir(D)) {
          const std::string N = E->d_name;
          if (N == "." || N == "..") continue;
          if (E->d_type == DT_DIR) Walk(F + "/" + N);
          if (N.size() > 10 && N.compare(N.size() - 10, 10, ".syncsq3db") == 0) Out.push_back(F + "/" + N);
        }
        ::closedir(D);
      }
    };
    Walk(Folder);
    return Out;
  }
  std::string Diff() { return TreeDiff(Tree(L()), Tree(R())); }

  bool AsUser = false;
};

// An Exact Mirror whose only work is one deletion carries it out: the
// safety rules count the files listed, not the rows left with work.
TEST_F(RunFidelityTest, AMirrorThatOnlyDeletesOneFileDeletesIt) {
  for (const char* N : {"a.txt", "b.txt", "c.txt"}) Put(L() + "/" + N, N);
  Add("M", {"/MODE=EXACTMIRROR", "LeftToRight", "UnattendedDeleteFiles"});
  TRun T = RunX("M");
  ASSERT_EQ(T.Status, 0) << T.Err << Log;
  Put(R() + "/extra.txt", "extra");
  T = RunX("M");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  EXPECT_FALSE(Exists(R() + "/extra.txt")) << Log;
  EXPECT_FALSE(Has(Log, "never deletes all files")) << Log;
  EXPECT_EQ(Diff(), "");
}

// "/MODE=MOVE" moves: the source is gone once the copy is complete.
TEST_F(RunFidelityTest, MoveModeRemovesEachSourceAfterItsCopy) {
  ::mkdir((L() + "/sub").c_str(), 0755);
  Put(L() + "/a.txt", "alpha");
  Put(L() + "/sub/b.txt", std::string(200000, 'b'));
  Add("Mv", {"/MODE=MOVE", "LeftToRight"});
  const TRun T = RunX("Mv");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  EXPECT_EQ(ReadFile(R() + "/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(R() + "/sub/b.txt"), std::string(200000, 'b'));
  EXPECT_FALSE(Exists(L() + "/a.txt")) << Log;
  EXPECT_FALSE(Exists(L() + "/sub/b.txt")) << Log;
  EXPECT_TRUE(Has(Log, "MOVE ")) << Log;
}

// A move on one volume renames the file (its inode stays, the log says
// "MOVE L->R"); with MoveByCopying, or to another file system, it copies and
// then deletes the source. Emptied folders go (RemoveEmptyFolders); the left
// base folder itself only with RemoveEmptiedBaseFolder.
TEST_F(RunFidelityTest, MovesRenameOnOneVolumeCopyElsewhereAndRemoveEmptiedFolders) {
  struct Case {
    const char* Name;
    bool OtherFileSystem, ByCopying, RemoveBase;
  };
  struct stat TempStat {}, ShmStat {};
  ASSERT_EQ(::stat(Temp.Path().c_str(), &TempStat), 0);
  ASSERT_EQ(::stat("/dev/shm", &ShmStat), 0) << "the test needs /dev/shm for a second file system";
  ASSERT_NE(TempStat.st_dev, ShmStat.st_dev) << "/dev/shm is on the test folder's file system";
  int N = 0;
  for (const Case& C : std::vector<Case>{{"one volume", false, false, false},
                                         {"one volume, by copying", false, true, false},
                                         {"another file system", true, false, false},
                                         {"the emptied base folder may go", false, false, true}}) {
    SCOPED_TRACE(C.Name);
    const std::string Name = "Mv" + std::to_string(++N);
    const std::string Left = Temp.Sub("src" + std::to_string(N));
    std::string Right = Temp.Sub("dst" + std::to_string(N));
    if (C.OtherFileSystem) {
      char Pattern[] = "/dev/shm/corvelle-move-XXXXXX";
      ASSERT_NE(::mkdtemp(Pattern), nullptr);
      Right = Pattern;
    }
    ::mkdir(Left.c_str(), 0755);
    ::mkdir((Left + "/sub").c_str(), 0755);
    ::mkdir(Right.c_str(), 0755);
    Put(Left + "/a.txt", "alpha");
    Put(Left + "/sub/b.txt", std::string(100000, 'b'));
    struct stat Before {};
    ASSERT_EQ(::stat((Left + "/sub/b.txt").c_str(), &Before), 0);
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left + "/", "/RIGHT=" + Right + "/",
                                     "/MODE=MOVE", "LeftToRight", "/RemoveEmptyFolders=Yes"};
    if (C.ByCopying) Args.push_back("/MoveByCopying=Yes");
    if (C.RemoveBase) Args.push_back("/RemoveEmptiedBaseFolder=Yes");
    ASSERT_EQ(Run(Args).Status, 0);
    const TRun T = RunX(Name);
    EXPECT_EQ(T.Status, 0) << T.Err << Log;
    EXPECT_EQ(ReadFile(Right + "/a.txt"), "alpha");
    EXPECT_EQ(ReadFile(Right + "/sub/b.txt"), std::string(100000, 'b'));
    EXPECT_FALSE(Exists(Left + "/a.txt")) << Log;
    EXPECT_FALSE(Exists(Left + "/sub/b.txt")) << Log;
    struct stat After {};
    ASSERT_EQ(::stat((Right + "/sub/b.txt").c_str(), &After), 0);
    const bool Renamed = !C.OtherFileSystem && !C.ByCopying;
    EXPECT_EQ(After.st_ino == Before.st_ino && After.st_dev == Before.st_dev, Renamed);
    EXPECT_EQ(Has(Log, "MOVE L->R " + Left + "/sub/b.txt"), Renamed) << Log;
    EXPECT_EQ(Has(Log, "MOVE " + Left + "/sub/b.txt  ("), !Renamed) << Log;
    EXPECT_FALSE(Exists(Left + "/sub")) << Log;
    EXPECT_EQ(Exists(Left), !C.RemoveBase) << Log;
    if (C.OtherFileSystem) testsupport::RemoveTree(Right);
  }
}

// A two-way profile whose left base folder went away stops with 51 and
// never makes an empty one to fill from the right.
TEST_F(RunFidelityTest, TwoWayWithAMissingBaseFolderStopsAndCreatesNothing) {
  Put(L() + "/a.txt", "alpha");
  // No re-run after the failed preparation: the test need not wait for it.
  Add("Two", {"/MODE=LODESTATE", "LeftToRight", "RightToLeft", "/RetryFileList=No"});
  ASSERT_EQ(RunX("Two").Status, 0) << Log;
  ASSERT_EQ(ReadFile(R() + "/a.txt"), "alpha");
  ASSERT_EQ(::rename(L().c_str(), Temp.Sub("moved-away").c_str()), 0);
  const TRun T = RunX("Two");
  EXPECT_EQ(T.Status, 51) << T.Err << Log;
  EXPECT_FALSE(Exists(L())) << Log;
  EXPECT_TRUE(Exists(R() + "/a.txt"));
}

// A damaged file-list database is kept as it is and the run stops with 51
// before anything is deleted because of it.
TEST_F(RunFidelityTest, ADamagedDatabaseStopsTheRunAndIsKept) {
  for (int I = 0; I < 300; ++I) Put(L() + "/f" + std::to_string(I) + ".txt", std::string(100, 'a' + I % 26));
  Add("Two", {"/MODE=LODESTATE", "LeftToRight", "RightToLeft", "UnattendedDeleteFiles",
              "/DeletedFileAction=scaDeletePermanently"});
  ASSERT_EQ(RunX("Two").Status, 0) << Log;
  const std::vector<std::string> Dbs = Databases();
  ASSERT_EQ(Dbs.size(), 1u);
  std::string Bytes = ReadFile(Dbs[0]);
  ASSERT_GT(Bytes.size(), 9000u);
  // 600 bytes from the start of a page in the middle of the file.
  const size_t At = Bytes.size() / 2 / 4096 * 4096;
  for (size_t I = 0; I < 600; ++I) Bytes[At + I] = static_cast<char>(0xA5);
  WriteFile(Dbs[0], Bytes);
  ASSERT_EQ(::unlink((L() + "/f7.txt").c_str()), 0);
  const TRun T = RunX("Two");
  EXPECT_EQ(T.Status, 51) << T.Err << Log;
  EXPECT_TRUE(Exists(R() + "/f7.txt")) << Log;
  EXPECT_TRUE(ReadFile(Dbs[0]) == Bytes) << "the damaged database was changed";
  EXPECT_TRUE(Has(Log, "damaged")) << Log;
}

// Left renames f4 to f6 while the right gains another f6: both contents
// stay, and the pair is reported as a conflict.
TEST_F(RunFidelityTest, TwoWayRenameOntoANameNewOnTheOtherSideLosesNothing) {
  Put(L() + "/f4.txt", "content of f4", 1600000000, 0);
  Put(L() + "/keep.txt", "keep");
  Add("Two", {"/MODE=LODESTATE", "LeftToRight", "RightToLeft", "UnattendedDeleteFiles", "UnattendedOverwriteNewer",
              "DetectRenamedFiles", "/DeletedFileAction=scaDeletePermanently"});
  ASSERT_EQ(RunX("Two").Status, 0) << Log;
  ASSERT_EQ(ReadFile(R() + "/f4.txt"), "content of f4");
  ASSERT_EQ(::rename((L() + "/f4.txt").c_str(), (L() + "/f6.txt").c_str()), 0);
  Put(R() + "/f6.txt", "another, newer f6", 1700000000, 0);
  // And a name new on both sides without a rename: the newer one wins, the
  // older one is kept on the road of deleted files.
  Put(L() + "/both.txt", "older both", 1600000000, 0);
  Put(R() + "/both.txt", "newer both", 1700000000, 0);
  (void)RunX("Two");
  EXPECT_EQ(ReadFile(L() + "/both.txt"), "newer both") << Log;
  std::set<std::string> Contents;
  for (const std::string& Side : {L(), R(), Temp.Sub("home/.local/share/Trash/files")})
    for (const auto& [Rel, Line] : Tree(Side))
      if (Line[0] == 'f') Contents.insert(ReadFile(Side + Rel));
  EXPECT_TRUE(Contents.count("content of f4")) << Log;
  EXPECT_TRUE(Contents.count("another, newer f6")) << Log;
  EXPECT_TRUE(Contents.count("older both")) << Log;
  EXPECT_TRUE(Has(Log, "CONFLICT")) << Log;
}

// Deletions of a two-way run into the trash, among copies that replace
// files on both sides: every deleted file is in the trash with its record,
// the replaced files hold their new content, and the next run has nothing
// to do.
TEST_F(RunFidelityTest, TwoWayDeletionsIntoTheTrashKeepEveryFileWithItsRecord) {
  for (int I = 0; I < 12; ++I) Put(L() + "/gone" + std::to_string(I) + ".txt", "gone " + std::to_string(I));
  Put(L() + "/gone-right.txt", "gone on the right");
  Put(L() + "/edit-left.txt", "first");
  Put(L() + "/edit-right.txt", "first");
  Add("Two", {"/MODE=LODESTATE", "LeftToRight", "RightToLeft", "UnattendedDeleteFiles", "UnattendedOverwriteNewer",
              "/DeletedFileAction=scaDeletePermanently"});
  ASSERT_EQ(RunX("Two").Status, 0) << Log;
  for (int I = 0; I < 12; ++I) ASSERT_EQ(::unlink((L() + "/gone" + std::to_string(I) + ".txt").c_str()), 0);
  ASSERT_EQ(::unlink((R() + "/gone-right.txt").c_str()), 0);
  Put(L() + "/edit-left.txt", "edited on the left", 1700000100, 0);
  Put(R() + "/edit-right.txt", "edited on the right", 1700000100, 0);
  TRun T = RunX("Two");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  // One deletion on the left and twelve on the right, each with its line,
  // counted once and none reported as failed.
  EXPECT_TRUE(Has(Log, "DELETE L " + L() + "/gone-right.txt")) << Log;
  for (int I = 0; I < 12; ++I) EXPECT_TRUE(Has(Log, "DELETE R " + R() + "/gone" + std::to_string(I) + ".txt")) << Log;
  EXPECT_TRUE(Has(Log, "13 deleted")) << Log;
  EXPECT_FALSE(Has(Log, "failed")) << Log;
  EXPECT_FALSE(Exists(L() + "/gone-right.txt")) << Log;
  EXPECT_EQ(ReadFile(R() + "/edit-left.txt"), "edited on the left") << Log;
  EXPECT_EQ(ReadFile(L() + "/edit-right.txt"), "edited on the right") << Log;
  const std::string Trash = Temp.Sub("home/.local/share/Trash");
  std::map<std::string, std::string> InTrash;  // content -> the record's text
  for (const auto& [Rel, Line] : Tree(Trash + "/files"))
    if (Line[0] == 'f') InTrash[ReadFile(Trash + "/files" + Rel)] = ReadFile(Trash + "/info" + Rel + ".trashinfo");
  for (int I = 0; I < 12; ++I) {
    const std::string N = "gone" + std::to_string(I) + ".txt";
    EXPECT_FALSE(Exists(R() + "/" + N)) << Log;
    ASSERT_TRUE(InTrash.count("gone " + std::to_string(I))) << N << "\n" << Log;
    EXPECT_TRUE(Has(InTrash["gone " + std::to_string(I)], "Path=" + R() + "/" + N)) << InTrash["gone " + std::to_string(I)];
  }
  ASSERT_TRUE(InTrash.count("gone on the right")) << Log;
  EXPECT_TRUE(Has(InTrash["gone on the right"], "Path=" + L() + "/gone-right.txt")) << InTrash["gone on the right"];
  T = RunX("Two");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
}

// Exact Mirror deletions into the trash (in a profile whose copies go in
// durable batches, and in one whose copies are each made durable on their
// own) and into the folder for deleted files: each file deleted on the left
// goes from the right with its "DELETE R" line, in the order of the list,
// counted once; it is in the trash with its record (a name taken there by
// an older file gets the next free one) or in the folder for deleted files
// under its own path; the kept files stay and the next run has nothing to do.
TEST_F(RunFidelityTest, MirrorDeletionsIntoTheTrashOrTheDeletedFilesFolderKeepEveryFile) {
  struct Case {
    std::string Name;
    std::vector<std::string> Settings;
    bool IntoTrash;
  };
  const std::string Gone = Temp.Sub("deleted");
  const std::string Trash = Temp.Sub("home/.local/share/Trash");
  const std::vector<std::string> Mirror = {"/MODE=EXACTMIRROR", "UnattendedDeleteFiles"};
  const auto With = [&](std::vector<std::string> More) {
    More.insert(More.begin(), Mirror.begin(), Mirror.end());
    return More;
  };
  const std::vector<Case> Cases = {
      {"Trash", With({"RecycleDeletedFiles"}), true},
      {"TrashKeep", With({"RecycleDeletedFiles", "RecycleOverwrittenFiles"}), true},
      {"Folder", With({"MoveDeletedFilesIntoFolder", "/DeletedFilesFolderL=" + Gone + "/",
                       "/DeletedFilesFolderR=" + Gone + "/"}),
       false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (const std::string& F : {L(), R(), Gone, Trash}) {
      testsupport::RemoveTree(F);
      ASSERT_EQ(Sh("mkdir -p '" + F + "'"), 0);
    }
    std::vector<std::string> Names;  // in the order of the list
    for (const char* Folder : {"a", "b", "c"})
      for (int I = 0; I < 10; ++I) Names.push_back(std::string(Folder) + "/f" + std::to_string(I) + ".txt");
    for (const std::string& N : Names) {
      ASSERT_EQ(Sh("mkdir -p '" + L() + "/" + N.substr(0, 1) + "'"), 0);
      Put(L() + "/" + N, "content of " + N);
    }
    Add(C.Name, C.Settings);
    ASSERT_EQ(RunX(C.Name).Status, 0) << Log;
    for (const std::string& N : Names) ASSERT_EQ(ReadFile(R() + "/" + N), "content of " + N) << Log;
    if (C.IntoTrash) {
      // An older file of the same name is in the trash already.
      ASSERT_EQ(Sh("mkdir -p '" + Trash + "/files' '" + Trash + "/info'"), 0);
      WriteFile(Trash + "/files/f0.txt", "older");
      WriteFile(Trash + "/info/f0.txt.trashinfo", "[Trash Info]\nPath=/elsewhere/f0.txt\n");
    }
    std::vector<std::string> Deleted, Kept;
    for (size_t I = 0; I < Names.size(); ++I) (I % 2 == 0 ? Deleted : Kept).push_back(Names[I]);
    for (const std::string& N : Deleted) ASSERT_EQ(::unlink((L() + "/" + N).c_str()), 0);
    const TRun T = RunX(C.Name);
    EXPECT_EQ(T.Status, 0) << T.Err << Log;
    EXPECT_TRUE(Has(Log, std::to_string(Deleted.size()) + " deleted")) << Log;
    EXPECT_FALSE(Has(Log, "failed")) << Log;
    size_t At = 0;
    for (const std::string& N : Deleted) {
      const size_t Line = Log.find("DELETE R " + R() + "/" + N + "\n");
      ASSERT_NE(Line, std::string::npos) << N << "\n" << Log;
      EXPECT_GE(Line, At) << N << " out of order\n" << Log;
      EXPECT_EQ(Log.find("DELETE R " + R() + "/" + N + "\n", Line + 1), std::string::npos) << N;
      At = Line;
      EXPECT_FALSE(Exists(R() + "/" + N)) << N;
      if (!C.IntoTrash) { EXPECT_EQ(ReadFile(Gone + "/" + N), "content of " + N) << N; }
    }
    for (const std::string& N : Kept) EXPECT_EQ(ReadFile(R() + "/" + N), "content of " + N) << N;
    if (C.IntoTrash) {
      // Content -> the record's text, for every file in the trash.
      std::map<std::string, std::string> InTrash;
      for (const auto& [Rel, Line] : Tree(Trash + "/files"))
        if (Line[0] == 'f') InTrash[ReadFile(Trash + "/files" + Rel)] = ReadFile(Trash + "/info" + Rel + ".trashinfo");
      EXPECT_EQ(InTrash.size(), Deleted.size() + 1);
      EXPECT_TRUE(Has(InTrash["older"], "Path=/elsewhere/f0.txt"));
      for (const std::string& N : Deleted)
        EXPECT_TRUE(Has(InTrash["content of " + N], "Path=" + R() + "/" + N)) << N << ": " << InTrash["content of " + N];
    }
    EXPECT_EQ(RunX(C.Name).Status, 0) << Log;
    EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
  }
}

// Working copies that a killed run left on either side (the copier's
// "name.<hash>.$$$") are never taken for files of their own: a two-way run
// neither copies them across nor counts them, on its first run and on a run
// with the file-list database.
TEST_F(RunFidelityTest, TwoWayRunsNeverCopyAKilledRunsWorkingCopies) {
  Put(L() + "/both-1.txt", "both");
  Add("Two", {"/MODE=LODESTATE", "LeftToRight", "RightToLeft", "UnattendedDeleteFiles", "UnattendedOverwriteNewer"});
  const std::vector<std::pair<std::string, std::string>> Leftovers = {
      {L(), "/both-1.txt.7211a9ce.$$$"}, {R(), "/new-right.txt.0badc0de.$$$"}};
  for (const auto& [Side, Name] : Leftovers) Put(Side + Name, "half a copy");
  TRun T = RunX("Two");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  EXPECT_EQ(ReadFile(R() + "/both-1.txt"), "both") << Log;
  Put(L() + "/left-2.txt.1234abcd.$$$", "half a copy");
  T = RunX("Two");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  for (const std::string& Name : {std::string("/both-1.txt.7211a9ce.$$$"), std::string("/new-right.txt.0badc0de.$$$"),
                                  std::string("/left-2.txt.1234abcd.$$$")}) {
    EXPECT_FALSE(Exists(L() + Name) && Exists(R() + Name)) << Name << "\n" << Log;
    EXPECT_FALSE(Has(Log, Name.substr(1))) << Name << "\n" << Log;
  }
}

// The metadata of copies, as root and as an ordinary user: exact modes with
// set-user-ID and set-group-ID, owner and group where permitted, ACLs of
// files and folders as they are, and no creation-date attribute of our own.
void MetadataCase(RunFidelityTest& T, const std::string& L, const std::string& R, bool AsRoot) {
  ::mkdir((L + "/acl").c_str(), 0750);
  Put(L + "/acl/masked.txt", "masked");
  Put(L + "/tool", "#!/bin/sh\n");
  Put(L + "/private", "p");
  if (AsRoot) {
    Put(L + "/owned", "owned");
    ASSERT_EQ(::chown((L + "/owned").c_str(), NobodyUid(), NobodyGid()), 0);
  } else {
    // The user's own tree (a change of owner clears set-group-ID: modes after).
    ASSERT_EQ(Sh("chown -R nobody:" + std::to_string(NobodyGid()) + " '" + L + "' '" + R + "'"), 0);
  }
  ::chmod((L + "/acl").c_str(), 0750);
  ::chmod((L + "/tool").c_str(), AsRoot ? 06755 : 02755);
  ::chmod((L + "/private").c_str(), 0600);
  ASSERT_EQ(Sh("setfacl -m u:nobody:rwx,m::rwx '" + L + "/acl/masked.txt' && setfacl -m u:nobody:rx '" + L +
               "/acl' && setfacl -d -m u:nobody:rx,g::r-x,o::- '" + L + "/acl'"),
            0);
  // Folder times are kept to the 100 ns of the program's file times.
  SetTime(L + "/acl", 1650000000, 500);
  T.Add("Meta", {"/MODE=EXACTMIRROR", "LeftToRight", "UnattendedDeleteFiles", "AdjustFolderTimes"});
  const TRun Out = T.RunX("Meta");
  EXPECT_EQ(Out.Status, 0) << Out.Err << T.Log;
  EXPECT_EQ(TreeDiff(Tree(L), Tree(R)), "") << T.Log;
  EXPECT_EQ(testsupport::GetXattrValue(R + "/tool", "user.corvelle.crtime"), "<none>");
  struct stat St {};
  ASSERT_EQ(::stat((R + "/tool").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, AsRoot ? 06755u : 02755u);
}

TEST_F(RunFidelityTest, CopiesKeepModesOwnersAndAclsAsRoot) {
  if (!testsupport::RunningAsRoot()) GTEST_SKIP() << "needs root to give files to another user";
  MetadataCase(*this, L(), R(), true);
}

TEST_F(RunFidelityTest, CopiesKeepModesAndAclsAsAnOrdinaryUser) {
  if (!testsupport::RunningAsRoot()) GTEST_SKIP() << "needs root to run the program as nobody";
  AsUser = true;
  MetadataCase(*this, L(), R(), false);
}

// Names that are not UTF-8 reach the right byte for byte, a socket is left
// out with a line, and a second run finds nothing to do.
TEST_F(RunFidelityTest, OddNamesArriveByteExactAndSocketsAreSkippedWithALine) {
  const std::vector<std::string> Names = {"bad-\xff\xfe", "latin-\xe9t\xe9", "overlong-\xc0\xaf",
                                          "surrogate-\xed\xa0\x80"};
  for (const std::string& N : Names) Put(L() + "/" + N, "file " + N);
  ::mkdir((L() + "/dir-\xc0\xaf").c_str(), 0755);
  Put(L() + "/dir-\xc0\xaf/inner-\xff", "inner");
  SetTime(L() + "/dir-\xc0\xaf", 1650000000, 0);
  SetTime(L(), 1650000000, 0);
  ASSERT_TRUE(MakeSocket(L() + "/sock"));
  Add("Names", {"/MODE=EXACTMIRROR", "LeftToRight", "UnattendedDeleteFiles", "AdjustFolderTimes"});
  TRun T = RunX("Names");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  auto Left = Tree(L());
  Left.erase("/sock");
  EXPECT_EQ(TreeDiff(Left, Tree(R())), "") << Log;
  EXPECT_TRUE(Has(Log, "sock")) << Log;
  T = RunX("Names");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
  EXPECT_EQ(TreeDiff(Left, Tree(R())), "") << Log;
}

// Exact Mirror carries a rename that changes only the case of a name, and
// replaces an item that changed between file and folder.
TEST_F(RunFidelityTest, MirrorFollowsACaseOnlyRenameAndAFileFolderSwap) {
  Put(L() + "/report.txt", "report");
  Put(L() + "/swap", "a file first");
  ::mkdir((L() + "/back").c_str(), 0755);
  Put(L() + "/back/inner.txt", "a folder first");
  Add("M", {"/MODE=EXACTMIRROR", "LeftToRight", "UnattendedDeleteFiles", "AdjustFolderTimes"});
  ASSERT_EQ(RunX("M").Status, 0) << Log;
  testsupport::RemoveTree(L() + "/back");
  Put(L() + "/back", "a file now");
  ASSERT_EQ(::rename((L() + "/report.txt").c_str(), (L() + "/Report.txt").c_str()), 0);
  ASSERT_EQ(::unlink((L() + "/swap").c_str()), 0);
  ::mkdir((L() + "/swap").c_str(), 0755);
  Put(L() + "/swap/inner.txt", "inner");
  SetTime(L() + "/swap", 1650000000, 0);
  SetTime(L(), 1650000000, 0);
  TRun T = RunX("M");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  EXPECT_EQ(Diff(), "") << Log;
  // The replaced items took the road of deleted files.
  std::set<std::string> Kept;
  for (const auto& [Rel, Line] : Tree(Temp.Sub("home/.local/share/Trash/files")))
    if (Line[0] == 'f') Kept.insert(Line.substr(Line.rfind(' ') + 1));
  EXPECT_TRUE(Kept.count("first")) << Log;
  T = RunX("M");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
}

// Other modes do not replace a file by a folder: the run reports it and
// ends with 51.
TEST_F(RunFidelityTest, OneWayReportsAFileFolderSwapAsAFailure) {
  Put(L() + "/swap", "a file first");
  Add("One", {"LeftToRight"});
  ASSERT_EQ(RunX("One").Status, 0) << Log;
  ASSERT_EQ(::unlink((L() + "/swap").c_str()), 0);
  ::mkdir((L() + "/swap").c_str(), 0755);
  Put(L() + "/swap/inner.txt", "inner");
  const TRun T = RunX("One");
  EXPECT_EQ(T.Status, 51) << T.Err << Log;
  EXPECT_EQ(ReadFile(R() + "/swap"), "a file first");
}

// Device, inode and change time of every item: equal when a run touched
// nothing.
std::map<std::string, std::string> Identities(const std::string& Root, const std::string& Rel = "") {
  std::map<std::string, std::string> Out;
  for (const auto& [R, Line] : Tree(Root, Rel)) {
    struct stat St {};
    if (::lstat((Root + R).c_str(), &St) == 0)
      Out[R] = std::to_string(St.st_ino) + "@" + std::to_string(St.st_ctim.tv_sec) + "." +
               std::to_string(St.st_ctim.tv_nsec);
  }
  return Out;
}

// A thousand files with every kind of metadata and name an Exact Mirror must
// carry; after one run the right is the left (without its socket), and a
// second run has nothing to do and touches nothing.
TEST_F(RunFidelityTest, AThousandFileMirrorIsExactAndThenStill) {
  const bool Root = testsupport::RunningAsRoot();
  const std::vector<std::string> Odd = {"bad-\xff\xfe", "latin-\xe9t\xe9", "overlong-\xc0\xaf",
                                        "surrogate-\xed\xa0\x80"};
  for (int D = 0; D < 20; ++D) {
    const std::string Folder = L() + "/d" + std::to_string(D) + (D % 5 == 0 ? Odd[D / 5 % 4] : "");
    ::mkdir(Folder.c_str(), 0755);
    for (int F = 0; F < 49; ++F) {
      const std::string Name = Folder + "/f" + std::to_string(F) + (F % 10 == 0 ? Odd[F / 10 % 4] : ".txt");
      Put(Name, std::string(static_cast<size_t>(F * 37 + D), static_cast<char>('a' + F % 26)), 1600000000 + F,
          D * 1000 + F);
      if (F % 7 == 0) ::chmod(Name.c_str(), 04755);
      if (F % 11 == 0) ::chmod(Name.c_str(), 02750);
      if (Root && F % 13 == 0) {
        ASSERT_EQ(::chown(Name.c_str(), NobodyUid(), NobodyGid()), 0);
      }
      if (Root && F % 13 == 0 && F % 7 == 0) ::chmod(Name.c_str(), 04755);
    }
    if (D % 4 == 0) {
      ASSERT_EQ(Sh("setfacl -m u:nobody:rx '" + Folder + "' && setfacl -d -m u:nobody:r '" + Folder + "'"), 0);
    }
  }
  ::mkdir((L() + "/case").c_str(), 0755);
  Put(L() + "/case/report.txt", "report");
  Put(L() + "/swap", "a file first");
  ::mkdir((L() + "/back").c_str(), 0755);
  Put(L() + "/back/inner.txt", "a folder first");
  ASSERT_TRUE(MakeSocket(L() + "/sock"));
  Add("Big", {"/MODE=EXACTMIRROR", "LeftToRight", "UnattendedDeleteFiles", "AdjustFolderTimes"});
  TRun T = RunX("Big");
  ASSERT_EQ(T.Status, 0) << T.Err << Log;

  // The changes of the left that the next run carries over.
  ASSERT_EQ(::rename((L() + "/case/report.txt").c_str(), (L() + "/case/Report.txt").c_str()), 0);
  ASSERT_EQ(::unlink((L() + "/swap").c_str()), 0);
  ::mkdir((L() + "/swap").c_str(), 0755);
  Put(L() + "/swap/inner.txt", "inner");
  testsupport::RemoveTree(L() + "/back");
  Put(L() + "/back", "a file now");
  // Folder times last (100 ns steps, the program's file times).
  for (const auto& [Rel, Line] : Tree(L()))
    if (Line[0] == 'd') SetTime(L() + Rel, 1650000000, 700);
  SetTime(L(), 1650000000, 700);

  T = RunX("Big");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  auto Left = Tree(L());
  EXPECT_GE(Left.size(), 1000u);
  Left.erase("/sock");
  EXPECT_EQ(TreeDiff(Left, Tree(R())), "") << Log;
  EXPECT_TRUE(Has(Log, "Sockets are not copied: ")) << Log;

  const auto Before = Identities(R());
  T = RunX("Big");
  EXPECT_EQ(T.Status, 0) << T.Err << Log;
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
  EXPECT_EQ(Identities(R()), Before);
  EXPECT_EQ(TreeDiff(Left, Tree(R())), "");
}

// The standard output of a shell command.
std::string Output(const std::string& Script) {
  std::string Out;
  if (FILE* P = ::popen(Script.c_str(), "r")) {
    char Buf[4096];
    for (size_t N; (N = std::fread(Buf, 1, sizeof Buf, P)) > 0;) Out.append(Buf, N);
    ::pclose(P);
  }
  return Out;
}

std::string Q(const std::string& S) { return "'" + S + "'"; }

// rsync's itemised differences of Right against Left ("" when the trees are
// the same in everything rsync -aHAX carries).
std::string RsyncDiff(const std::string& Left, const std::string& Right) {
  return Output("rsync -a -n -i -HAX --delete " + Q(Left + "/") + " " + Q(Right + "/") + " 2>&1");
}

// Every kind of item; Root adds what only root may make (devices, files and
// links of another owner).
void BuildTree(const std::string& L, bool Root) {
  auto Put = [](const std::string& Path, const std::string& Content) { WriteFile(Path, Content); };
  Put(L + "/plain.txt", "plain");
  Put(L + "/empty", "");
  ASSERT_EQ(Sh("printf tail | dd of=" + Q(L + "/sparse") + " bs=1 seek=67108864 conv=notrunc status=none"), 0);
  Put(L + "/linked-a", "linked");
  ASSERT_EQ(::link((L + "/linked-a").c_str(), (L + "/linked-b").c_str()), 0);
  Put(L + "/setid", "#!/bin/sh\n");
  ::chmod((L + "/setid").c_str(), Root ? 06755 : 02755);
  Put(L + "/odd name \xe9\xff 'q'", "odd");
  for (const auto& [Name, Mode] : std::vector<std::pair<std::string, mode_t>>{
           {"/priv", 0700}, {"/group", 0750}, {"/sticky", 01777}}) {
    ::mkdir((L + Name).c_str(), 0755);
    ::mkdir((L + Name + "/sub").c_str(), 0755);
    ::mkdir((L + Name + "/sub/deeper").c_str(), 0755);
    ::chmod((L + Name).c_str(), Mode);
  }
  ::mkdir((L + "/emptydir").c_str(), 0755);
  ASSERT_EQ(::mkfifo((L + "/fifo").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("plain.txt", (L + "/to-file").c_str()), 0);
  ASSERT_EQ(::symlink("group", (L + "/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere/at/all", (L + "/dangling").c_str()), 0);
  ::mkdir((L + "/acl").c_str(), 0750);
  Put(L + "/acl/file.txt", "acl");
  ASSERT_EQ(Sh("setfacl -m u:nobody:rw " + Q(L + "/acl/file.txt") + " && setfacl -m u:nobody:rx " + Q(L + "/acl") +
               " && setfacl -d -m u:nobody:rx,g::r-x,o::- " + Q(L + "/acl")),
            0);
  ASSERT_EQ(Sh("setfattr -n user.note -v hello " + Q(L + "/plain.txt") + " && setfattr -n user.dir -v d " +
               Q(L + "/group")),
            0);
  if (Root) {
    ASSERT_EQ(::mknod((L + "/block").c_str(), S_IFBLK | 0660, ::makedev(7, 200)), 0);
    ASSERT_EQ(::mknod((L + "/char").c_str(), S_IFCHR | 0620, ::makedev(1, 3)), 0);
    Put(L + "/owned", "owned");
    ASSERT_EQ(::chown((L + "/owned").c_str(), NobodyUid(), NobodyGid()), 0);
    ASSERT_EQ(::lchown((L + "/dangling").c_str(), NobodyUid(), NobodyGid()), 0);
    // The other name spaces rsync -X carries for root, and a user attribute
    // named like one of them.
    ASSERT_EQ(Sh("setfattr -n trusted.note -v t " + Q(L + "/plain.txt") + " && setfattr -n security.note -v s " +
                 Q(L + "/owned") + " && setfattr -n trusted.dir -v td " + Q(L + "/priv") +
                 " && setfattr -n user.security.note -v u " + Q(L + "/owned")),
              0);
  }
  // Times last, deepest first (making an item changes its folder's time).
  for (const std::string Rel : {"/priv/sub/deeper", "/priv/sub", "/group/sub/deeper", "/group/sub",
                                "/sticky/sub/deeper", "/sticky/sub"})
    SetTime(L + Rel, 1600000000, 123456700);
  std::vector<std::string> Entries;
  EntriesBelow(L, "", Entries);
  for (const std::string& E : Entries)
    if (E.back() != '/' && E.rfind("priv/", 0) != 0 && E.rfind("group/", 0) != 0 && E.rfind("sticky/", 0) != 0)
      SetTime(L + "/" + E, 1650000000, 987654300);
  for (const std::string Rel : {"/priv", "/group", "/sticky", "/emptydir", "/acl", ""})
    SetTime(L + Rel, 1610000000, 555500);
}

void MirrorCase(RunFidelityTest& T, bool Root) {
  const std::string L = T.L(), R = T.R();
  BuildTree(L, Root);
  if (T.AsUser) { ASSERT_EQ(Sh("chown -hR nobody:" + std::to_string(NobodyGid()) + " " + Q(L) + " " + Q(R)), 0); }
  T.Add("Exact", {"/MODE=EXACTMIRROR", "LeftToRight", "UnattendedDeleteFiles", "AdjustFolderTimes",
                  "EnforceHardLinks", "AttributeComparison", "/SecurityFlag=63", "/SecurityFlag2=64",
                  "ExtendedAttributes"});
  TRun Out = T.RunX("Exact");
  EXPECT_EQ(Out.Status, 0) << Out.Err << T.Log;
  EXPECT_EQ(RsyncDiff(L, R), "") << T.Log;
  struct stat St {};
  ASSERT_EQ(::stat((R + "/sparse").c_str(), &St), 0);
  EXPECT_LT(St.st_blocks * 512, 1 << 20) << "the sparse file's holes are kept";

  // Metadata only: each change is carried by the next run, nothing copied.
  ASSERT_EQ(::chmod((L + "/plain.txt").c_str(), 0604), 0);
  ASSERT_EQ(::chmod((L + "/priv").c_str(), 0710), 0);
  ASSERT_EQ(Sh("setfacl -m u:nobody:r " + Q(L + "/empty") + " && setfacl -m u:nobody:rwx " + Q(L + "/acl") +
               " && setfattr -n user.added -v 1 " + Q(L + "/setid") + " && setfattr -x user.note " +
               Q(L + "/plain.txt")),
            0);
  if (Root) {
    ASSERT_EQ(::chown((L + "/owned").c_str(), 0, NobodyGid()), 0);
    ASSERT_EQ(Sh("setfattr -n security.note -v changed " + Q(L + "/owned") + " && setfattr -n trusted.added -v 1 " +
                 Q(L + "/emptydir") + " && setfattr -x trusted.dir " + Q(L + "/priv")),
              0);
  }
  ASSERT_EQ(Sh("touch -h -d '2021-03-04 05:06:07.1234567' " + Q(L + "/group/sub")), 0);
  SetTime(L + "/priv", 1610000000, 555500);
  SetTime(L + "/acl", 1610000000, 555500);
  Out = T.RunX("Exact");
  EXPECT_EQ(Out.Status, 0) << Out.Err << T.Log;
  EXPECT_EQ(RsyncDiff(L, R), "") << T.Log;
  EXPECT_FALSE(Has(T.Log, "COPY L->R")) << "metadata only, nothing copied\n" << T.Log;
  EXPECT_EQ(testsupport::GetXattrValue(R + "/plain.txt", "user.note"), "<none>") << "removed on the left";
  for (const std::string& Line : std::vector<std::string>{"plain.txt (mode", "empty (ACL", "setid (extended attributes",
                                                           "priv (mode", "acl (mode, ACL"})
    EXPECT_TRUE(Has(T.Log, "Metadata L->R " + L + "/" + Line)) << Line << "\n" << T.Log;
  if (Root) {
    for (const std::string Line : {"owned (", "emptydir ("}) {
      const size_t At = T.Log.find("Metadata L->R " + L + "/" + Line);
      ASSERT_NE(At, std::string::npos) << Line << "\n" << T.Log;
      EXPECT_NE(T.Log.substr(At, T.Log.find('\n', At) - At).find("extended attributes"), std::string::npos) << T.Log;
    }
    EXPECT_EQ(testsupport::GetXattrValue(R + "/owned", "security.note"), "changed");
    EXPECT_EQ(testsupport::GetXattrValue(R + "/owned", "user.security.note"), "u");
    EXPECT_EQ(testsupport::GetXattrValue(R + "/priv", "trusted.dir"), "<none>");  // removed on the left
  }
}

TEST_F(RunFidelityTest, EveryKindOfItemIsMirroredExactlyAsRoot) {
  if (!testsupport::RunningAsRoot()) GTEST_SKIP() << "needs root for devices and owners";
  MirrorCase(*this, true);
}

TEST_F(RunFidelityTest, EveryKindOfItemIsMirroredExactlyAsAnOrdinaryUser) {
  AsUser = testsupport::RunningAsRoot();
  MirrorCase(*this, false);
}

// A versions folder inside the base that is a link to a folder outside it
// is refused with a line: nothing is written outside, and a file that could
// not be kept is not deleted. A folder for deleted files that the user chose
// as a link is followed once, at the start.
TEST_F(RunFidelityTest, AVersionsFolderInTheBaseThatIsALinkIsRefusedAChosenLinkedDeletedFilesFolderIsFollowedOnce) {
  const std::string Outside = Temp.Sub("outside");
  ::mkdir(Outside.c_str(), 0777);
  WriteFile(L() + "/doc.txt", "new text");
  WriteFile(R() + "/doc.txt", "old text");
  SetTime(L() + "/doc.txt", 1700000000, 0);
  SetTime(R() + "/doc.txt", 1600000000, 0);
  WriteFile(R() + "/gone.txt", "only on the right");
  ASSERT_EQ(::symlink(Outside.c_str(), (R() + "/Older").c_str()), 0);
  Add("Versions", {"/MODE=EXACTMIRROR", "LeftToRight", "UnattendedDeleteFiles", "KeepMultipleVersions",
                   "UseVersioningFolder", "/VersioningFolder=Older"});
  TRun Out = RunX("Versions");
  EXPECT_NE(Out.Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "is a symbolic link or is reached through one")) << Log;
  EXPECT_EQ(SortedEntries(Outside), std::vector<std::string>{}) << Log;
  EXPECT_EQ(ReadFile(R() + "/gone.txt"), "only on the right") << "kept: no version could be made\n" << Log;
  // The link itself is no item of the left and goes; a version made after
  // that lands in a real folder inside the base.
  struct stat St {};
  ASSERT_EQ(::lstat((R() + "/Older").c_str(), &St), 0) << Log;
  EXPECT_TRUE(S_ISDIR(St.st_mode)) << Log;
  EXPECT_EQ(ReadFile(R() + "/Older/doc.$1$.txt"), "old text") << Log;

  // A folder for deleted files that the user chose and that is itself a
  // link is followed once, when the run starts (the log says so), and used
  // through what it led to then; it is not refused at each deletion. The
  // link is the user's own in a folder only the user may change (the test's
  // temporary folder is open to all, where another user could replace it).
  ::mkdir(Temp.Sub("own").c_str(), 0755);
  const std::string Deleted = Temp.Sub("own/deleted");
  ASSERT_EQ(::symlink(Outside.c_str(), Deleted.c_str()), 0);
  Add("Deleted", {"/MODE=EXACTMIRROR", "LeftToRight", "UnattendedDeleteFiles", "MoveDeletedFilesIntoFolder",
                  "/DeletedFilesFolderL=" + Deleted, "/DeletedFilesFolderR=" + Deleted});
  Out = RunX("Deleted");
  EXPECT_EQ(Out.Status, 0) << Log;
  EXPECT_TRUE(Has(Log, Deleted + " is a symbolic link: it was followed once, at the start")) << Log;
  EXPECT_EQ(ReadFile(Outside + "/gone.txt"), "only on the right") << Log;
  EXPECT_FALSE(Exists(R() + "/gone.txt")) << Log;
}

// A device node that an ordinary user may not make: the run says which and
// why, copies the rest and reports the run incomplete.
TEST_F(RunFidelityTest, ADeviceNodeAnOrdinaryUserCannotMakeIsNamedWithTheReason) {
  if (!testsupport::RunningAsRoot()) GTEST_SKIP() << "needs root to make the source's device node";
  ASSERT_EQ(::mknod((L() + "/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  Put(L() + "/file.txt", "file");
  ASSERT_EQ(Sh("chown -R nobody '" + L() + "' '" + R() + "'"), 0);
  AsUser = true;
  Add("Dev", {"/MODE=EXACTMIRROR", "LeftToRight", "UnattendedDeleteFiles"});
  const TRun T = RunX("Dev");
  EXPECT_NE(T.Status, 0) << T.Err << Log;
  EXPECT_TRUE(Has(Log, "Cannot create the device node " + R() + "/null: Operation not permitted")) << Log;
  EXPECT_EQ(ReadFile(R() + "/file.txt"), "file") << Log;
  EXPECT_FALSE(Exists(R() + "/null"));
}

}  // namespace

namespace {

// The run's free-space line counts what the copies write: a sparse file of
// 64 MiB holding one block of data needs that block, not 64 MiB.
TEST_F(RunFidelityTest, TheFreeSpaceLineCountsTheBlocksASparseFileWrites) {
  const std::string Path = L() + "/sparse.bin";
  WriteFile(Path, "");
  ASSERT_EQ(::truncate(Path.c_str(), 64 << 20), 0);
  const int Fd = ::open(Path.c_str(), O_WRONLY);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(::pwrite(Fd, "tail", 4, (64 << 20) - 4), 4);
  ::close(Fd);
  struct stat St {};
  ASSERT_EQ(::stat(Path.c_str(), &St), 0);
  if (St.st_blocks * 512 >= (1 << 20)) GTEST_SKIP() << "this file system keeps no holes";
  Add("Sparse", {"LeftToRight", "CheckFreeSpace"});
  const TRun T = RunX("Sparse");
  ASSERT_EQ(T.Status, 0) << T.Err << Log;
  const size_t At = Log.find("Free Space on right side");
  ASSERT_NE(At, std::string::npos) << Log;
  const std::string Line = Log.substr(At, Log.find('\n', At) - At);
  const std::string Needed = Line.substr(Line.find("needed:"));
  EXPECT_FALSE(Has(Needed, "MB") || Has(Needed, "GB")) << Line;
  EXPECT_EQ(ReadFile(R() + "/sparse.bin").size(), size_t{64} << 20);
}

}  // namespace

namespace {

// A copied file's status comes from its listing and from its open
// descriptor: the run reads none by the file's name (a free-space count
// reads the blocks only of a file listed with holes).
TEST_F(RunFidelityTest, ACopiedFileIsNotStatedByNameOnceListed) {
  if (Sh("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot run here (not installed or ptrace refused)";
  ::mkdir((L() + "/docs").c_str(), 0755);
  for (const char* Name : {"a.txt", "b.txt", "c.txt"}) Put(L() + "/docs/" + Name, std::string(3000, Name[0]));
  Add("Plain", {"LeftToRight", "CheckFreeSpace"});
  const std::string Trace = Temp.Sub("trace");
  std::vector<std::string> Env = this->Env();
  Env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check cannot run under strace
  const std::vector<std::string> Args = {"-f", "-qq", "-e", "trace=statx,stat,lstat,newfstatat", "-o", Trace, CORVELLE_MAIN_EXE,
                                         "/RUNX=Plain", "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()};
  const TRun T = RunExecutable("/usr/bin/strace", Args, Env, Temp.Path());
  ASSERT_EQ(T.Status, 0) << T.Err;
  const std::string Calls = ReadFile(Trace);
  for (const char* Name : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_EQ(ReadFile(R() + "/docs/" + Name), std::string(3000, Name[0]));
    EXPECT_FALSE(Has(Calls, "\"" + L() + "/docs/" + Name + "\"")) << Calls;
  }
}

}  // namespace

namespace {

// A copied file costs no calls that its folder or the run answered already:
// its working copy's attributes are not listed by name (it was made with
// none, and the first one made in its folder tells whether the folder gives
// any), and the descriptor limit is read once for the run, not per file.
TEST_F(RunFidelityTest, ACopiedFileCostsNoListingOfItsWorkingCopyNorALimitRead) {
  if (Sh("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot run here (not installed or ptrace refused)";
  constexpr int kFiles = 24;
  ::mkdir((L() + "/docs").c_str(), 0755);
  for (int I = 0; I < kFiles; ++I) Put(L() + "/docs/f" + std::to_string(I) + ".txt", std::string(2000 + I, 'x'));
  Add("Plain", {"LeftToRight", "/MaxParallelCopiers=1"});
  const std::string Trace = Temp.Sub("trace");
  std::vector<std::string> Env = this->Env();
  Env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check cannot run under strace
  const std::vector<std::string> Args = {"-f", "-qq", "-e", "trace=listxattr,llistxattr,flistxattr,prlimit64,getrlimit",
                                         "-o", Trace, CORVELLE_MAIN_EXE, "/RUNX=Plain", "/S",
                                         "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()};
  const TRun T = RunExecutable("/usr/bin/strace", Args, Env, Temp.Path());
  ASSERT_EQ(T.Status, 0) << T.Err;
  for (int I = 0; I < kFiles; I += 5)
    EXPECT_EQ(ReadFile(R() + "/docs/f" + std::to_string(I) + ".txt"), std::string(2000 + I, 'x'));
  const std::string Calls = ReadFile(Trace);
  EXPECT_FALSE(Has(Calls, R() + "/docs/f")) << Calls;
  size_t Limits = 0;
  for (size_t At = Calls.find("RLIMIT_NOFILE"); At != std::string::npos; At = Calls.find("RLIMIT_NOFILE", At + 1))
    ++Limits;
  EXPECT_LT(Limits, size_t{kFiles / 2}) << Calls;
}

}  // namespace

namespace {

// What local items keep in extended attributes (file flags, Finder
// information) is compared only by a profile that asks for it: without
// attribute comparison a pair that differs only in its Finder information is
// left alone; with it the difference is found and carried over. The attribute
// lists are read with the listing of the sides whose metadata the run reads:
// the destination (both sides two-way), whose ACL entries a run compares to
// carry access taken away, and both sides where attributes are compared; the
// source of a one-way run is not read.
TEST_F(RunFidelityTest, StoredMetadataIsListedWithTheSidesWhoseMetadataTheRunReads) {
  if (Sh("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot run here (not installed or ptrace refused)";
  constexpr int kFiles = 20;
  for (const std::string& Side : {L(), R()}) {
    ::mkdir((Side + "/docs").c_str(), 0755);
    for (int I = 0; I < kFiles; ++I) Put(Side + "/docs/f" + std::to_string(I) + ".txt", std::string(100 + I, 'x'));
  }
  const std::string Info = std::string("TEXTttxt") + std::string(24, '\0');
  const std::string Marked = L() + "/docs/f0.txt";
  testsupport::SetXattrValue(Marked, "user.com.apple.FinderInfo", Info);
  SetTime(Marked, 1700000000, 123456789);
  struct Case {
    const char* Name;
    std::vector<std::string> Settings;
    size_t ListedSides;
    bool Compares;
  };
  for (const Case& C : {Case{"Plain", {"LeftToRight"}, 1, false},
                        Case{"TwoWay", {"LeftToRight", "RightToLeft"}, 2, false},
                        Case{"Compared", {"LeftToRight", "AttributeComparison"}, 2, true}}) {
    SCOPED_TRACE(C.Name);
    Add(C.Name, C.Settings);
    const std::string Trace = Temp.Sub(std::string("trace-") + C.Name);
    std::vector<std::string> Env = this->Env();
    Env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check cannot run under strace
    const TRun T = RunExecutable("/usr/bin/strace",
                                 {"-f", "-qq", "-o", Trace, CORVELLE_MAIN_EXE, std::string("/RUNX=") + C.Name, "/S",
                                  "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()},
                                 Env, Temp.Path());
    ASSERT_EQ(T.Status, 0) << T.Err;
    // Attribute listings of the compared files: by path, or relative to the
    // listed folder (listxattrat, which this strace may know only by number).
    size_t Listings = 0;
    std::istringstream Calls(ReadFile(Trace));
    for (std::string Line; std::getline(Calls, Line);)
      if ((Has(Line, "listxattr") && Has(Line, "/docs/f")) || Has(Line, "listxattrat(") ||
          Has(Line, "syscall_0x1d1("))
        ++Listings;
    const std::string Right = testsupport::GetXattrValue(R() + "/docs/f0.txt", "user.com.apple.FinderInfo");
    EXPECT_GE(Listings, C.ListedSides * kFiles);
    EXPECT_LT(Listings, C.ListedSides * kFiles + kFiles / 2);
    EXPECT_EQ(Right, C.Compares ? Info : std::string("<none>"));
  }
}

}  // namespace
