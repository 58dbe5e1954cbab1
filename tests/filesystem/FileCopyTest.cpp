// The general file copy: blocks and digests, comparisons, open retries, the
// replaced destination kept whole on failure and cancel, owner, mode and ACL
// of a replaced file, appending, write failures, and the MD5 helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "filesystem/NxFileCopy.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxMD5.h"
#include "platform/WinErrors.h"
#include "tests/filesystem/RecordingProgress.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int64_t MiB = 1024 * 1024;

struct TCopyOptions {
  bool Append = false;
  bool Silent = true;
  bool Compare = false;
  const std::atomic<int32_t>* Cancel = nullptr;
  int64_t SliceSize = 0;
  TDBByteArray* Slices = nullptr;
  int64_t* SizeOut = nullptr;
  FileCopyProgressFunction Progress;
  bool Whole = false;
  TMD5* Digest = nullptr;
  int32_t Retries = 0;
};

int64_t Copy(const std::string& Source, const std::string& Dest, const TCopyOptions& O = {}) {
  return NxFileCopy(Utf8ToWide(Source), Utf8ToWide(Dest), O.Append, O.Silent, false, nullptr, O.Compare, O.Cancel,
                    O.SliceSize, O.Slices, O.SizeOut, O.Progress, nullptr, O.Whole, O.Digest, O.Retries);
}

std::string Bytes(size_t Size, unsigned Seed = 1) {
  std::string S(Size, '\0');
  uint32_t X = Seed * 2654435761u + 1;
  for (char& C : S) {
    X = X * 1103515245u + 12345u;
    C = static_cast<char>(X >> 23);
  }
  return S;
}

std::set<std::string> Entries(const std::string& Folder) {
  std::set<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(Folder)) Names.insert(E.path().filename().string());
  return Names;
}

ino_t Inode(const std::string& Path) {
  struct stat St {};
  ::stat(Path.c_str(), &St);
  return St.st_ino;
}

// The calling thread's run log, opened into a file for the test's lifetime.
class RunLogCapture {
 public:
  explicit RunLogCapture(const std::string& Path) : path_(Path) { RunLogOpen() = RunLog().Rewrite(Path); }
  ~RunLogCapture() {
    RunLog().Close();
    RunLogOpen() = false;
  }
  std::string Text() const { return testsupport::ReadFile(path_); }

 private:
  std::string path_;
};

}  // namespace

TEST(NxFileCopy, BlocksAndDigests) {
  testsupport::ScopedTempDir Dir;
  const std::string Src = Dir.Sub("src"), Dst = Dir.Sub("dst");
  const std::string Data = Bytes(2621440);
  testsupport::WriteFile(Src, Data);

  std::vector<int64_t> Positions;
  TCopyOptions O;
  int64_t Size = -1;
  O.SizeOut = &Size;
  O.Progress = [&](const WideString&, void*, int64_t Pos, int64_t Total) {
    EXPECT_EQ(Total, 2621440);
    Positions.push_back(Pos);
    return true;
  };
  ASSERT_EQ(Copy(Src, Dst, O), 0);
  EXPECT_EQ(Size, 2621440);
  EXPECT_EQ(Positions, (std::vector<int64_t>{0, MiB, 2 * MiB}));
  EXPECT_EQ(testsupport::ReadFile(Dst), Data);
  EXPECT_EQ(Entries(Dir.Path()), (std::set<std::string>{"src", "dst"}));

  // Slices of 1 MiB: three digests of the slices' bytes, the file only read.
  TDBByteArray Slices;
  TCopyOptions S;
  S.SliceSize = MiB;
  S.Slices = &Slices;
  ASSERT_EQ(Copy(Src, "", S), 0);
  ASSERT_EQ(Slices.GetLength(), 48);
  for (int K = 0; K < 3; ++K) {
    const std::string Part = Data.substr(static_cast<size_t>(K * MiB), static_cast<size_t>(MiB));
    const uint8_t* Got = Slices.AccessData(K * 16, 16);
    EXPECT_EQ(MD5ToHex(TMD5(Got, Got + 16)), MD5OfString(Part)) << K;
  }

  TMD5 Whole;
  TCopyOptions W;
  W.Whole = true;
  W.Digest = &Whole;
  ASSERT_EQ(Copy(Src, "", W), 0);
  EXPECT_EQ(MD5ToHex(Whole), MD5OfString(Data));

  // An empty source: an empty copy, the digest of nothing, no slices.
  testsupport::WriteFile(Dir.Sub("empty"), "");
  ASSERT_EQ(Copy(Dir.Sub("empty"), Dir.Sub("empty-copy"), W), 0);
  EXPECT_EQ(MD5ToHex(Whole), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("empty-copy")), "");
  ASSERT_EQ(Copy(Dir.Sub("empty"), "", S), 0);
  EXPECT_EQ(Slices.GetLength(), 0);
}

TEST(NxFileCopy, CopyCarriesTheSourceDatesAndReplacesByRename) {
  testsupport::ScopedTempDir Dir;
  const std::string Src = Dir.Sub("src"), Dst = Dir.Sub("dst");
  testsupport::WriteFile(Src, "new contents");
  const timespec Times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Src.c_str(), Times, 0), 0);
  testsupport::WriteFile(Dst, "old");
  const ino_t Before = Inode(Dst);
  RunLogCapture Log(Dir.Sub("run.log"));
  ASSERT_EQ(Copy(Src, Dst), 0);
  EXPECT_EQ(testsupport::ReadFile(Dst), "new contents");
  EXPECT_NE(Inode(Dst), Before) << "the old file is replaced, never emptied first";
  struct stat St {};
  ASSERT_EQ(::stat(Dst.c_str(), &St), 0);
  EXPECT_EQ(St.st_mtim.tv_sec, 1200000000);
  EXPECT_NE(Log.Text().find("Copied " + Src + " to " + Dst + " (12 Bytes)"), std::string::npos) << Log.Text();
}

TEST(NxFileCopy, FailureOrCancelKeepsTheOldDestination) {
  testsupport::ScopedTempDir Dir;
  const std::string Src = Dir.Sub("src"), Dst = Dir.Sub("dst");
  struct Case {
    const char* Name;
    std::function<bool(int64_t Pos, std::atomic<int32_t>& Cancel)> AtBlock;  // the progress callback
    int64_t Want;                                                            // 0: any nonzero code
  };
  const std::vector<Case> Cases = {
      {"source truncated",
       [&](int64_t Pos, std::atomic<int32_t>&) {
         if (Pos == MiB) {
           EXPECT_EQ(::truncate(Src.c_str(), MiB + MiB / 2), 0);
         }
         return true;
       },
       kFileCopyReadFailed},
      {"cancel word at block two",
       [](int64_t Pos, std::atomic<int32_t>& Cancel) {
         if (Pos == MiB) Cancel = 1;
         return true;
       },
       kFileCopyCancelled},
      {"callback cancels", [](int64_t Pos, std::atomic<int32_t>&) { return Pos < MiB; }, kFileCopyCancelled},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    testsupport::WriteFile(Src, Bytes(3 * MiB));
    testsupport::WriteFile(Dst, "old destination");
    const timespec Times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Dst.c_str(), Times, 0), 0);
    std::atomic<int32_t> Cancel{0};
    TDBByteArray Slices;
    TCopyOptions O;
    O.Cancel = &Cancel;
    O.Slices = &Slices;
    O.SliceSize = MiB;
    O.Progress = [&](const WideString&, void*, int64_t Pos, int64_t) { return C.AtBlock(Pos, Cancel); };
    const int64_t Code = Copy(Src, Dst, O);
    EXPECT_EQ(Code, C.Want);
    EXPECT_EQ(testsupport::ReadFile(Dst), "old destination");
    struct stat St {};
    ASSERT_EQ(::stat(Dst.c_str(), &St), 0);
    EXPECT_EQ(St.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(Entries(Dir.Path()), (std::set<std::string>{"src", "dst"}));
    EXPECT_EQ(Slices.GetLength(), 0) << "no digests of a partial read";
  }
}

TEST(NxFileCopy, ReadFailureIsShownUnlessSilentAndLogged) {
  testsupport::ScopedTempDir Dir;
  const std::string Src = Dir.Sub("src");
  testsupport::WriteFile(Src, Bytes(2 * MiB));
  RunLogCapture Log(Dir.Sub("run.log"));
  WarningCapture Shown;
  TCopyOptions O;
  O.Silent = false;
  O.Progress = [&](const WideString&, void*, int64_t Pos, int64_t) {
    if (Pos == 0) {
      EXPECT_EQ(::truncate(Src.c_str(), 0), 0);
    }
    return true;
  };
  EXPECT_EQ(Copy(Src, Dir.Sub("dst"), O), kFileCopyReadFailed);
  const std::string Line = "Error 30 reading " + Src + ": ";
  ASSERT_EQ(Shown.Messages.size(), 1u);
  EXPECT_EQ(Shown.Messages[0].rfind(Line, 0), 0u) << Shown.Messages[0];
  EXPECT_NE(Log.Text().find(Line), std::string::npos) << Log.Text();
  EXPECT_FALSE(std::filesystem::exists(Dir.Sub("dst")));
}

TEST(NxFileCopy, ProgressWindowLabelAndCancel) {
  testsupport::ScopedTempDir Dir;
  const std::string Src = Dir.Sub("source.bin");
  testsupport::WriteFile(Src, Bytes(3 * MiB));
  RecordingProgress Window;
  ScopedProgressWindow Installed(Window);
  TMD5 Digest;
  TCopyOptions W;
  W.Whole = true;  // blocks of 100 KiB: a 3 MiB file is more than 20 of them
  W.Digest = &Digest;
  ASSERT_EQ(Copy(Src, Dir.Sub("copy"), W), 0);
  ASSERT_EQ(Window.Labels.size(), 32u);  // one per block (31), then cleared
  EXPECT_EQ(Window.Labels[0], "Copying 0% source.bin");
  EXPECT_EQ(Window.Labels[30], "Copying 97% source.bin");
  EXPECT_EQ(Window.Labels.back(), "");

  // Small files leave the label alone; the window's Cancel button cancels.
  Window.Labels.clear();
  testsupport::WriteFile(Dir.Sub("small"), "x");
  ASSERT_EQ(Copy(Dir.Sub("small"), Dir.Sub("small-copy")), 0);
  EXPECT_TRUE(Window.Labels.empty());
  Window.CancelAtLabel = 2;
  EXPECT_EQ(Copy(Src, Dir.Sub("copy"), W), kFileCopyCancelled);
  EXPECT_EQ(Window.Labels.back(), "");
}

TEST(NxFileCopy, Compare) {
  testsupport::ScopedTempDir Dir;
  RunLogCapture Log(Dir.Sub("run.log"));
  const std::string Src = Dir.Sub("src");
  const std::string Data = Bytes(MiB + 10);
  testsupport::WriteFile(Src, Data);
  std::string Changed = Data;
  Changed[MiB + 3] ^= 1;
  struct Case {
    const char* Name;
    std::string Dest;
    int64_t Want;
  };
  for (const Case& C : std::vector<Case>{{"equal", Data, 0},
                                         {"one byte differs", Changed, kFileCopyMismatch},
                                         {"longer", Data + "x", kFileCopyMismatch},
                                         {"shorter", Data.substr(0, 100), kFileCopyMismatch}}) {
    SCOPED_TRACE(C.Name);
    testsupport::WriteFile(Dir.Sub("dst"), C.Dest);
    EXPECT_EQ(NxCompareFiles(Utf8ToWide(Src), Utf8ToWide(Dir.Sub("dst")), true, false, nullptr, nullptr, {}, nullptr),
              C.Want);
    EXPECT_EQ(testsupport::ReadFile(Dir.Sub("dst")), C.Dest);
  }
  // The equal pair is logged as compared, and nothing as copied.
  EXPECT_NE(Log.Text().find("Compared " + Src + " with " + Dir.Sub("dst") + " (" + std::string("1048586") +
                            " Bytes): the same"),
            std::string::npos)
      << Log.Text();
  EXPECT_EQ(Log.Text().find("Copied "), std::string::npos) << Log.Text();
}

TEST(NxFileCopy, OpenRetries) {
  testsupport::ScopedTempDir Dir;
  const std::string Src = Dir.Sub("late");
  RunLogCapture Log(Dir.Sub("run.log"));

  // Missing for good: nine attempts 250 ms apart, then the source's code.
  TCopyOptions O;
  O.Retries = 8;
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Copy(Src, Dir.Sub("dst"), O), 2);
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(8 * kFileCopyOpenPauseMs));
  EXPECT_NE(Log.Text().find("Error 2 opening " + Src), std::string::npos) << Log.Text();

  // A source that turns up while attempts are left is copied. Two
  // minutes of attempts: the file comes long before they run out, however
  // late the thread that makes it gets the processor.
  O.Retries = 480;
  std::thread Maker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    testsupport::WriteFile(Src, "arrived");
  });
  const int64_t Code = Copy(Src, Dir.Sub("dst"), O);
  Maker.join();
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("dst")), "arrived");
}

TEST(NxFileCopy, ReplacedFileKeepsModeAclAndOwner) {
  testsupport::ScopedTempDir Dir;
  const std::string Src = Dir.Sub("src"), Dst = Dir.Sub("dst");
  testsupport::WriteFile(Src, "fresh");
  ::chmod(Src.c_str(), 0644);
  testsupport::WriteFile(Dst, "stale");
  ASSERT_EQ(::chmod(Dst.c_str(), 0640), 0);
  acl_t Acl = ::acl_from_text("u::rw-,u:nobody:r--,g::r--,m::r--,o::---");
  ASSERT_NE(Acl, nullptr);
  const bool HasAcl = ::acl_set_file(Dst.c_str(), ACL_TYPE_ACCESS, Acl) == 0;
  ::acl_free(Acl);
  const passwd* Nobody = ::getpwnam("nobody");
  if (testsupport::RunningAsRoot()) {
    ASSERT_NE(Nobody, nullptr);
    ASSERT_EQ(::chown(Dst.c_str(), Nobody->pw_uid, Nobody->pw_gid), 0);
  }
  ASSERT_EQ(Copy(Src, Dst), 0);
  EXPECT_EQ(testsupport::ReadFile(Dst), "fresh");
  struct stat St {};
  ASSERT_EQ(::stat(Dst.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0640u);
  if (testsupport::RunningAsRoot()) {
    EXPECT_EQ(St.st_uid, Nobody->pw_uid);
  }
  if (HasAcl) {
    acl_t Got = ::acl_get_file(Dst.c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(Got, nullptr);
    char* Text = ::acl_to_text(Got, nullptr);
    EXPECT_NE(std::string(Text).find("user:nobody:r--"), std::string::npos) << Text;
    ::acl_free(Text);
    ::acl_free(Got);
  }
}

TEST(NxFileCopy, DestinationsOthersOwn) {
  if (!testsupport::RunningAsRoot()) GTEST_SKIP() << "needs files of two users (runs as root in CI)";
  testsupport::ScopedTempDir Dir;
  const std::string Src = Dir.Sub("src");
  testsupport::WriteFile(Src, "fresh");
  ::chmod(Src.c_str(), 0644);

  // Writable by the caller but owned by root: the owner cannot be kept, so
  // the file is written in place (same inode, owner and mode).
  const std::string Shared = Dir.Sub("shared");
  testsupport::WriteFile(Shared, "stale");
  ASSERT_EQ(::chmod(Shared.c_str(), 0666), 0);
  const ino_t Before = Inode(Shared);
  // An unwritable file in a writable folder is refused, never replaced.
  const std::string Locked = Dir.Sub("locked");
  testsupport::WriteFile(Locked, "keep");
  ASSERT_EQ(::chmod(Locked.c_str(), 0444), 0);
  EXPECT_EQ(testsupport::RunAsNobody([&] {
              if (Copy(Src, Shared) != 0) return 1;
              if (Copy(Src, Locked) != 5) return 2;
              return 0;
            }),
            0);
  EXPECT_EQ(testsupport::ReadFile(Shared), "fresh");
  EXPECT_EQ(Inode(Shared), Before);
  struct stat St {};
  ASSERT_EQ(::stat(Shared.c_str(), &St), 0);
  EXPECT_EQ(St.st_uid, 0u);
  EXPECT_EQ(testsupport::ReadFile(Locked), "keep");
  EXPECT_EQ(Entries(Dir.Path()), (std::set<std::string>{"src", "shared", "locked"}));
}

TEST(NxFileCopy, Append) {
  testsupport::ScopedTempDir Dir;
  const std::string Src = Dir.Sub("src"), Dst = Dir.Sub("dst");
  testsupport::WriteFile(Src, "def");
  testsupport::WriteFile(Dst, "abc");
  TCopyOptions O;
  O.Append = true;
  ASSERT_EQ(Copy(Src, Dst, O), 0);
  EXPECT_EQ(testsupport::ReadFile(Dst), "abcdef");
  ASSERT_EQ(Copy(Src, Dir.Sub("new"), O), 0);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("new")), "def");

  // A failure cuts the destination back to where it was.
  testsupport::WriteFile(Src, Bytes(2 * MiB));
  O.Progress = [&](const WideString&, void*, int64_t Pos, int64_t) {
    if (Pos == 0) {
      EXPECT_EQ(::truncate(Src.c_str(), MiB), 0);
    }
    return true;
  };
  EXPECT_EQ(Copy(Src, Dst, O), kFileCopyReadFailed);
  EXPECT_EQ(std::filesystem::file_size(Dst), 6u);
  EXPECT_EQ(testsupport::ReadFile(Dst), "abcdef");
  testsupport::WriteFile(Src, Bytes(2 * MiB));
  EXPECT_EQ(Copy(Src, Dir.Sub("newer"), O), kFileCopyReadFailed);
  EXPECT_FALSE(std::filesystem::exists(Dir.Sub("newer"))) << "a file the append made goes again";
}

TEST(NxFileCopy, WriteFailureLeavesNoTemporaryFile) {
  testsupport::ScopedTempDir Dir;
  const std::string Src = Dir.Sub("src"), Dst = Dir.Sub("dst");
  testsupport::WriteFile(Src, Bytes(3 * MiB));
  testsupport::WriteFile(Dst, "old destination");
  EXPECT_EQ(testsupport::RunInChild([&] {
              ::signal(SIGXFSZ, SIG_IGN);
              const rlimit Limit{MiB, MiB};
              ::setrlimit(RLIMIT_FSIZE, &Limit);
              const int64_t Code = Copy(Src, Dst);
              return Code == ErrnoToWinError(EFBIG) ? 0 : 1;
            }),
            0);
  EXPECT_EQ(testsupport::ReadFile(Dst), "old destination");
  EXPECT_EQ(Entries(Dir.Path()), (std::set<std::string>{"src", "dst"}));
}

TEST(NxFileCopy, DigestArgumentsMustMatchTheMode) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("src"), "x");
  TDBByteArray Slices;
  TMD5 Digest;
  TCopyOptions Whole;
  Whole.Whole = true;
  Whole.Slices = &Slices;
  EXPECT_THROW(Copy(Dir.Sub("src"), "", Whole), SoftException);
  TCopyOptions Slice;
  Slice.Digest = &Digest;
  EXPECT_THROW(Copy(Dir.Sub("src"), "", Slice), SoftException);
  TCopyOptions Small;
  Small.Slices = &Slices;
  Small.SliceSize = 511;
  EXPECT_THROW(Copy(Dir.Sub("src"), "", Small), SoftException);
}

TEST(MD5Helpers, TextsAndCounts) {
  EXPECT_EQ(MD5ToHex(TMD5{}), "(n/a)");
  EXPECT_EQ(MD5ToHex(TMD5(15, 0)), "(n/a)");
  const std::string Hex = "900150983CD24FB0D6963F7D28E17F72";
  const TMD5 Abc = MD5FromHex(Hex);
  EXPECT_EQ(MD5ToHex(Abc), Hex);
  EXPECT_TRUE(MD5FromHex(Hex.substr(1)).empty());
  EXPECT_TRUE(MD5EqualsHex(Abc.data(), Hex));
  EXPECT_FALSE(MD5EqualsHex(Abc.data(), Hex.substr(0, 30) + "73"));
  EXPECT_FALSE(MD5EqualsHex(Abc.data(), Hex + "0"));

  uint8_t Out[16];
  CalcMD5("abc", 3, Out);
  EXPECT_EQ(MD5ToHex(TMD5(Out, Out + 16)), Hex);
  try {
    CalcMD5("abc", 3, nullptr);
    ADD_FAILURE();
  } catch (const SoftException& E) {
    EXPECT_STREQ(E.what(), "CalcMD5: PMD5 is nil");
  }

  for (const auto& [Size, Count] : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {1, 1}, {512, 1}, {513, 2}}) {
    SCOPED_TRACE(Size);
    EXPECT_EQ(CalcMD5SliceCount(Size, 512), Count);
  }
  try {
    CalcMD5SliceCount(10, 511);
    ADD_FAILURE();
  } catch (const SoftException& E) {
    EXPECT_STREQ(E.what(), "Error: CalcMD5SliceCount called with no slice size");
  }
}
