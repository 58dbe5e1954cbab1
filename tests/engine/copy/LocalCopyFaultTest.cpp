// Real faults of a local copy: a full file system (a 1 MiB tmpfs), a
// read-only bind mount and denied access. The mounts are made in a child
// that has its own mount name space (unshare), so nothing is left behind;
// they need root and are skipped otherwise.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "foundation/NxUtils_errortexts.h"
#include "tests/engine/copy/LocalCopyFixture.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Runs Body in a child with a private mount name space; Body answers 0 or
// the number of the check that failed, Note says why.
int InOwnMountNamespace(const std::function<int()>& Body) {
  return testsupport::RunInChild([&] {
    if (::unshare(CLONE_NEWNS) != 0) return 200;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 201;
    return Body();
  });
}

}  // namespace

TEST_F(LocalCopy, FullFileSystemGives112AndKeepsTheOldFile) {
  if (!testsupport::RunningAsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root (unshare -m)";
  const std::string Full = Dir.Sub("full");
  ASSERT_EQ(::mkdir(Full.c_str(), 0755), 0);
  WriteFile(Dir.Sub("big"), std::string(2 << 20, 'b'));
  WriteFile(Dir.Sub("small"), std::string(10000, 's'));
  const int Status = InOwnMountNamespace([&] {
    if (::mount("tmpfs", Full.c_str(), "tmpfs", 0, "size=1m") != 0) return 1;
    WriteFile(Full + "/old", std::string(200000, 'o'));
    if (Copy(Dir.Sub("big"), Full + "/old") != 112) return 2;
    if (ReadFile(Full + "/old") != std::string(200000, 'o')) return 3;
    if (Entries(Full).size() != 1) return 4;  // no working copy
    if (Copy(Dir.Sub("small"), Full + "/small") != 0) return 5;
    if (ReadFile(Full + "/small") != std::string(10000, 's')) return 6;
    return 0;
  });
  EXPECT_EQ(Status, 0);
  const std::string Text = Log();
  EXPECT_NE(Text.find("error writing to " + Full + "/old\n" + ErrorCodeText("", "", 112, true, false)),
            std::string::npos)
      << Text;
  EXPECT_TRUE(Entries(Full).empty()) << "the tmpfs went with the child's name space";
}

TEST_F(LocalCopy, ReadOnlyMountGives19) {
  if (!testsupport::RunningAsRoot()) GTEST_SKIP() << "a read-only bind mount needs root (unshare -m)";
  const std::string Ro = Dir.Sub("ro");
  ASSERT_EQ(::mkdir(Ro.c_str(), 0755), 0);
  WriteFile(Ro + "/kept", "kept");
  WriteFile(Dir.Sub("small"), "new");
  const int Status = InOwnMountNamespace([&] {
    if (::mount(Ro.c_str(), Ro.c_str(), nullptr, MS_BIND, nullptr) != 0) return 1;
    if (::mount(nullptr, Ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 2;
    if (Copy(Dir.Sub("small"), Ro + "/kept") != 19) return 3;
    if (ReadFile(Ro + "/kept") != "kept") return 4;
    return 0;
  });
  EXPECT_EQ(Status, 0);
  EXPECT_NE(Log().find("Write protection error, file " + Ro + "/kept"), std::string::npos);
}

TEST_F(LocalCopy, DeniedAccessGives5WithoutWaiting) {
  // Reachable by "nobody": a folder of its own under /tmp.
  char Template[] = "/tmp/corvelle-denied-XXXXXX";
  ASSERT_NE(::mkdtemp(Template), nullptr);
  const std::string Base = Template;
  ASSERT_EQ(::chmod(Base.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((Base + "/closed").c_str(), 0555), 0);
  WriteFile(Base + "/src", "data");
  ASSERT_EQ(::chmod((Base + "/src").c_str(), 0644), 0);
  Run.TolerateDisconnections = true;
  Run.WaitMinutes = 1;
  const auto Body = [&] {
    const auto Start = std::chrono::steady_clock::now();
    const int64_t Result = Copy(Base + "/src", Base + "/closed/dst");
    // A wait would take the minute of WaitMinutes; half of it is a ceiling
    // that no load reaches.
    if (std::chrono::steady_clock::now() - Start > std::chrono::seconds(30)) return 100;
    return static_cast<int>(Result);
  };
  if (testsupport::RunningAsRoot()) {
    EXPECT_EQ(testsupport::RunAsNobody(Body), 5);
    EXPECT_FALSE(Exists(Base + "/closed/dst"));
  } else {
    // The owner of "closed" may open it up again, so an ordinary user meets a
    // folder of root's instead.
    const std::string Foreign = "/usr/corvelle-denied-" + std::to_string(::getpid());
    ASSERT_NE(::access("/usr", W_OK), 0);
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(Copy(Base + "/src", Foreign), 5);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));  // a wait takes a minute
    EXPECT_FALSE(Exists(Foreign));
  }
  testsupport::RemoveTree(Base);
}

// The copy that the strace test below runs in a child of its own; skipped in
// a normal run of the suite.
TEST_F(LocalCopy, ChildCopyForStrace) {
  const char* Src = std::getenv("CORVELLE_COPY_CHILD_SRC");
  const char* Dst = std::getenv("CORVELLE_COPY_CHILD_DST");
  if (Src == nullptr || Dst == nullptr) GTEST_SKIP() << "only run by KilledAtAnyWriteLeavesOldContentOrNothing";
  EXPECT_EQ(Copy(Src, Dst), 0);
}

TEST_F(LocalCopy, KilledAtAnyWriteLeavesOldContentOrNothing) {
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot run here (not installed or ptrace refused)";
  std::string New(1 << 20, '\0');
  for (size_t I = 0; I < New.size(); ++I) New[I] = static_cast<char>(I * 131 >> 7);
  WriteFile(Dir.Sub("src"), New);
  WriteFile(Dir.Sub("dst"), "old content");
  const std::string Self = "/proc/" + std::to_string(::getpid()) + "/exe";
  for (const int When : {1, 2, 3, 4, 6, 9, 14, 20, 30}) {
    SCOPED_TRACE(When);
    const std::string Command =
        "CORVELLE_COPY_CHILD_SRC=" + Dir.Sub("src") + " CORVELLE_COPY_CHILD_DST=" + Dir.Sub("dst") +
        " strace -f -qq -o /dev/null -e trace=write,pwrite64,writev,copy_file_range" +
        " -e inject=write,pwrite64,writev,copy_file_range:signal=KILL:when=" + std::to_string(When) + " " + Self +
        " --gtest_filter=LocalCopy.ChildCopyForStrace >/dev/null 2>&1";
    (void)std::system(Command.c_str());
    const std::string Now = ReadFile(Dir.Sub("dst"));
    EXPECT_TRUE(Now == "old content" || Now == New) << Now.size() << " bytes under the final name";
  }
  EXPECT_EQ(Copy(Dir.Sub("src"), Dir.Sub("dst")), 0);
  EXPECT_TRUE(ReadFile(Dir.Sub("dst")) == New);
  EXPECT_EQ(Entries(Dir.Path()), (std::vector<std::string>{"dst", "run.log", "src"})) << "leftovers removed";
}

// The data of a file go from file to file from byte 0: the source is never
// read into our buffer, and a file of up to one step (64 KiB) takes one
// copy_file_range (a clone where the file system shares blocks).
TEST_F(LocalCopy, DataGoFromFileToFileInOneCall) {
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot run here (not installed or ptrace refused)";
  const std::string Self = "/proc/" + std::to_string(::getpid()) + "/exe";
  for (const size_t Size : {size_t(1), size_t(4096), size_t(65536), size_t(200000)}) {
    SCOPED_TRACE(Size);
    std::string Data(Size, '\0');
    for (size_t I = 0; I < Size; ++I) Data[I] = static_cast<char>(I * 7 + (I >> 9));
    WriteFile(Dir.Sub("src"), Data);
    const std::string Trace = Dir.Sub("trace");
    // The leak checker cannot work under ptrace and would fail the child.
    const std::string Command = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 CORVELLE_COPY_CHILD_SRC=" +
                                Dir.Sub("src") + " CORVELLE_COPY_CHILD_DST=" + Dir.Sub("dst") +
                                " strace -f -qq -y -o " + Trace +
                                " -e trace=read,pread64,readv,preadv,preadv2,copy_file_range,ioctl,sendfile " + Self +
                                " --gtest_filter=LocalCopy.ChildCopyForStrace >/dev/null 2>&1";
    ASSERT_EQ(std::system(Command.c_str()), 0);
    EXPECT_EQ(ReadFile(Dir.Sub("dst")), Data);
    int Reads = 0, Ranges = 0, Clones = 0;
    std::istringstream Lines(ReadFile(Trace));
    const std::string Source = "<" + Dir.Sub("src") + ">";
    for (std::string Line; std::getline(Lines, Line);) {
      // A clone names the source by its number only.
      if (Line.find("FICLONE") != std::string::npos && Line.find(") = 0") != std::string::npos) ++Clones;
      if (Line.find(Source) == std::string::npos) continue;
      if (Line.find("copy_file_range(") != std::string::npos)
        ++Ranges;
      else if (Line.find("read") != std::string::npos)
        ++Reads;
    }
    EXPECT_EQ(Reads, 0) << ReadFile(Trace);
    EXPECT_EQ(Clones > 0 ? Clones : Ranges, Clones > 0 ? 1 : static_cast<int>((Size + 65535) / 65536))
        << ReadFile(Trace);
    (void)::unlink(Dir.Sub("dst").c_str());
  }
}

TEST_F(LocalCopy, AReadOnlyDestinationFolderIsOpenedForTheCopyAndClosedAtTheEnd) {
  // The folder belongs to the user who copies ("nobody" under root, whom
  // permission bits bind), so that only its missing write bit refuses.
  char Template[] = "/tmp/corvelle-rofolder-XXXXXX";
  ASSERT_NE(::mkdtemp(Template), nullptr);
  const std::string Base = Template;
  ASSERT_EQ(::chmod(Base.c_str(), 0755), 0);
  const std::string Folder = Base + "/ro";
  ASSERT_EQ(::mkdir(Folder.c_str(), 0755), 0);
  WriteFile(Base + "/src", "data");
  ASSERT_EQ(::chmod((Base + "/src").c_str(), 0644), 0);
  if (testsupport::RunningAsRoot()) {
    const passwd* Nobody = ::getpwnam("nobody");
    ASSERT_NE(Nobody, nullptr);
    ASSERT_EQ(::chown(Folder.c_str(), Nobody->pw_uid, Nobody->pw_gid), 0);
  }
  ASSERT_EQ(::chmod(Folder.c_str(), 0555), 0);
  const auto Mode = [&] {
    struct stat St{};
    return ::stat(Folder.c_str(), &St) == 0 ? static_cast<int>(St.st_mode & 07777) : -1;
  };
  const auto Body = [&] {
    if (Copy(Base + "/src", Folder + "/dst") != 0) return 1;
    if (ReadFile(Folder + "/dst") != "data") return 2;
    if (!Run.DeferredStatList || Run.DeferredStatList->IndexOf(Utf8ToWide(Folder)) < 0) return 3;
    Run.ApplyDeferredStats();
    return Mode() == 0555 ? 0 : 4;
  };
  const int Status = testsupport::RunningAsRoot() ? testsupport::RunAsNobody(Body) : Body();
  EXPECT_EQ(Status, 0) << "1..4: the check that failed";
  EXPECT_EQ(Mode(), 0555);
  EXPECT_EQ(Entries(Folder), std::vector<std::string>{"dst"});
  ::chmod(Folder.c_str(), 0755);
  testsupport::RemoveTree(Base);
}
