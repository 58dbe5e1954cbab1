// Tests of the checkpoint trace: one file per thread with its header, lines
// with the time, nothing while the switch is off, and growing size samples.
// Each case writes from fresh threads, since a thread keeps its file for life.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NxGlobal.h"
#include "tests/support/TestSupport.h"

namespace {

class CheckPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedFolder_ = CheckPointFolder();
    SetCheckPointFolder(dir_.Path());
    CheckPointSwitch = true;
  }
  void TearDown() override {
    CheckPointSwitch = false;
    SetCheckPointFolder(savedFolder_);
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> Result;
    for (const auto& E : std::filesystem::directory_iterator(dir_.Path())) Result.push_back(E.path().string());
    return Result;
  }

  static std::vector<std::string> Lines(const std::string& Path) {
    std::vector<std::string> Result;
    std::istringstream In(testsupport::ReadFile(Path));
    for (std::string L; std::getline(In, L);) Result.push_back(L);
    return Result;
  }

  // Runs Body in a new thread and returns that thread's checkpoint file name.
  static std::string InThread(const std::function<void()>& Body) {
    std::string Name;
    std::thread T([&] {
      Body();
      Name = CheckPointFileName();
    });
    T.join();
    return Name;
  }

  testsupport::ScopedTempDir dir_;
  std::string savedFolder_;
};

}  // namespace

TEST_F(CheckPointTest, OneThreadOneFileWithHeader) {
  const std::string Name = InThread([] {
    CheckPoint("first");
    CheckPoint("");
    CheckPointW(u"dritte \u00E4");
  });
  ASSERT_EQ(Files(), std::vector<std::string>{Name});
  const std::string Base = std::filesystem::path(Name).filename().string();
  EXPECT_TRUE(std::regex_match(Base, std::regex("NxCP-foundation_tests-[0-9]+\\.log"))) << Base;
  struct stat St {};
  ASSERT_EQ(::stat(Name.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);

  const std::vector<std::string> L = Lines(Name);
  ASSERT_GE(L.size(), 7u);
  EXPECT_EQ(L[0], "NEW NxCP FILE");
  EXPECT_EQ(L[1], "-------------");
  EXPECT_EQ(L[2].rfind("exe: ", 0), 0u);
  EXPECT_NE(L[2].find("foundation_tests"), std::string::npos);
  EXPECT_EQ(L[3], "-------------");
  // Three lines of ours, maybe with size samples between them.
  std::vector<std::string> Ours;
  for (size_t I = 4; I < L.size(); ++I)
    if (L[I].find("PROCESS SIZE NOW: ") == std::string::npos) Ours.push_back(L[I]);
  ASSERT_EQ(Ours.size(), 3u);
  const std::regex Time("[0-9]{2}:[0-9]{2}:[0-9]{2} ");
  EXPECT_TRUE(std::regex_match(Ours[0], std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2} first")));
  EXPECT_TRUE(std::regex_match(Ours[1], Time)) << "an empty text leaves the time and one blank";
  EXPECT_TRUE(std::regex_match(Ours[2], std::regex("[0-9:]{8} dritte \xC3\xA4")));
}

TEST_F(CheckPointTest, TwoThreadsTwoFiles) {
  const std::string A = InThread([] { CheckPoint("a"); });
  const std::string B = InThread([] { CheckPoint("b"); });
  EXPECT_NE(A, B);
  EXPECT_EQ(Files().size(), 2u);
  EXPECT_EQ(Lines(A)[0], "NEW NxCP FILE");
  EXPECT_EQ(Lines(B)[0], "NEW NxCP FILE");
}

TEST_F(CheckPointTest, SwitchOffWritesNothing) {
  CheckPointSwitch = false;
  const std::string Name = InThread([] {
    CheckPoint("x");
    CheckPointW(u"y");
  });
  EXPECT_EQ(Name, "");
  EXPECT_TRUE(Files().empty());
  // WriteCheckPointLine does not ask the switch.
  EXPECT_NE(InThread([] { WriteCheckPointLine("direct"); }), "");
}

TEST_F(CheckPointTest, RemovedFileIsNotCreatedAgain) {
  std::string Name;
  std::thread T([&] {
    CheckPoint("one");
    Name = CheckPointFileName();
    std::filesystem::remove(Name);
    CheckPoint("two");
  });
  T.join();
  EXPECT_FALSE(std::filesystem::exists(Name));
}

// A thread that points the trace at another folder writes its next lines
// into a new file there, also when its earlier file has been removed (a
// test's folder from the round before); other threads keep theirs.
TEST_F(CheckPointTest, SettingTheFolderStartsTheCallersFileThere) {
  testsupport::ScopedTempDir Second;
  std::string First, Next;
  std::thread T([&] {
    CheckPoint("one");
    First = CheckPointFileName();
    std::filesystem::remove(First);
    SetCheckPointFolder(Second.Path());
    CheckPoint("two");
    Next = CheckPointFileName();
  });
  T.join();
  EXPECT_EQ(std::filesystem::path(Next).parent_path(), std::filesystem::path(Second.Path()));
  ASSERT_TRUE(std::filesystem::exists(Next));
  EXPECT_NE(testsupport::ReadFile(Next).find(" two\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(First));
}

TEST_F(CheckPointTest, SizeSamplesOnlyGrow) {
  const std::string Name = InThread([] {
    CheckPoint("start");
    LogProcessSizeIfGrown("before");
    std::vector<char> Block(64 << 20, 1);  // touched: the resident size grows
    LogProcessSizeIfGrown("grown");
    std::vector<char>().swap(Block);
    LogProcessSizeIfGrown("shrunk");
  });
  std::vector<long long> Sizes;
  long long Grown = 0;
  const std::regex Sample("[0-9:]{8} PROCESS SIZE NOW: ([0-9]+) after (.*)");
  for (const std::string& L : Lines(Name)) {
    std::smatch M;
    if (!std::regex_match(L, M, Sample)) continue;
    Sizes.push_back(std::stoll(M[1]));
    if (M[2] == "grown") Grown = Sizes.back();
  }
  EXPECT_GE(Grown, 64ll << 20);
  // A size is logged only when it beats every earlier sample.
  for (size_t I = 1; I < Sizes.size(); ++I) EXPECT_GT(Sizes[I], Sizes[I - 1]);
}
