// The checksum service of a right-hand side on an FTP server (pyftpdlib on
// 127.0.0.1): the request is uploaded into the base folder, whole-file and
// block answers beside a file are fetched, loaded and deleted on the server,
// an empty answer is the service's failure, and no local copy stays.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <string>
#include <vector>

#include "engine/copy/SyncFileCopy.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxMD5.h"
#include "tests/remote/FtpServers.h"

namespace {

using namespace ftptest;

std::vector<std::string> Requests(const std::string& Folder) {
  std::vector<std::string> Found;
  if (DIR* D = ::opendir(Folder.c_str())) {
    while (const dirent* E = ::readdir(D)) {
      const std::string N = E->d_name;
      if (N.rfind("Tarv.checksumrequest", 0) == 0) Found.push_back(N);
    }
    ::closedir(D);
  }
  return Found;
}

bool OnDisk(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0;
}

// Files in the temporary folder that the downloads of answers use.
int TempFiles() {
  int N = 0;
  const char* T = ::getenv("TMPDIR");
  if (DIR* D = ::opendir(T != nullptr ? T : "/tmp")) {
    while (const dirent* E = ::readdir(D)) N += std::string(E->d_name).rfind("NxTEMP", 0) == 0;
    ::closedir(D);
  }
  return N;
}

class ChecksumServiceFtp : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    Server = std::make_unique<PyFtpd>(ServerDir.Path());
    ASSERT_TRUE(Server->Ok());
    Base = Server->Root() + "/suite";
    ::mkdir(Base.c_str(), 0777);
    T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server->Port(), 0), &Profile);
    ASSERT_TRUE(T->BackEnd);
    Profile.RightIsRemote = true;
    Profile.RunRightPath = u"ftp://127.0.0.1/suite";
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
  }
  void TearDown() override {
    RunLog().Close();
    RunLogOpen() = false;
    T.reset();
    Server.reset();
    RemoteTest::TearDown();
  }
  std::string Log() {
    RunLog().Close();
    const std::string Text = Slurp(Dir.Sub("run.log"));
    (void)RunLog().Append(Dir.Sub("run.log"));
    return Text;
  }

  testsupport::ScopedTempDir ServerDir;
  std::unique_ptr<LoopbackFtpServer> Server;
  std::string Base;
  TestRunProfile Profile;
  std::unique_ptr<tNxFTPFolderTraverse> T;
};

TEST_F(ChecksumServiceFtp, RequestsAreUploadedAndWholeFileAnswersFetched) {
  const int Before = TempFiles();
  EXPECT_TRUE(Profile.SendChecksumRequest(u"/sub/a.bin", Profile.RunRightPath, false, T.get(), true));
  const std::vector<std::string> Sent = Requests(Base);
  ASSERT_EQ(Sent.size(), 1u);
  EXPECT_EQ(Slurp(Base + "/" + Sent[0]), "sub/a.bin\n\\\\\\ CHECKSUMREQ V5\n");
  EXPECT_EQ(Sent[0].substr(Sent[0].size() - 4), ".$$$");

  std::vector<uint8_t> Digest;
  testsupport::WriteFile(Base + "/w.bin.Tarv.md5w.$$$", "0123456789abcdefXYZ");
  EXPECT_TRUE(Profile.LoadRemoteChecksums(u"ftp://127.0.0.1/suite/w.bin", true, true, Digest, nullptr, T.get(), 10));
  EXPECT_EQ(std::string(Digest.begin(), Digest.end()), "0123456789abcdef");
  EXPECT_FALSE(OnDisk(Base + "/w.bin.Tarv.md5w.$$$")) << "the answer is deleted on the server";
  testsupport::WriteFile(Base + "/w.bin.Tarv.md5w.$$$", "");
  EXPECT_FALSE(Profile.LoadRemoteChecksums(u"ftp://127.0.0.1/suite/w.bin", true, true, Digest, nullptr, T.get(), 10));
  EXPECT_NE(Log().find("Remote service unable to generate checksums for "), std::string::npos) << Log();
  EXPECT_FALSE(OnDisk(Base + "/w.bin.Tarv.md5w.$$$"));
  EXPECT_EQ(TempFiles(), Before) << "no local copy stays";
}

// The copier's block answer for a right-hand file on the server: sent for,
// fetched into a local copy, loaded into the right-hand table, and deleted
// on the server by the clean-up; an empty answer is the service's failure.
TEST_F(ChecksumServiceFtp, BlockAnswersOfTheRightHandFileAreLoaded) {
  const std::string Data(1u << 20, 'd');
  testsupport::WriteFile(Base + "/big.bin", Data);
  std::string Table;
  for (size_t At = 0; At < Data.size(); At += 2048) {
    TMD5ContextX C;
    MD5Init(C);
    MD5UpdateBuffer(C, Data.data() + At, 2048);
    TMD5Digest D;
    MD5Final(D, C);
    Table.append(reinterpret_cast<const char*>(&D), 16);
  }
  const int Before = TempFiles();
  for (const bool Empty : {false, true}) {
    SCOPED_TRACE(Empty ? "empty answer" : "full answer");
    const std::string Answer = Base + "/big.bin.Tarv.md5.$$$";
    testsupport::WriteFile(Answer, Empty ? std::string() : Table);
    // Listed times are whole minutes: the file an hour back, its answer half
    // an hour later.
    const time_t Now = ::time(nullptr);
    struct utimbuf F {Now - 3600, Now - 3600}, U {Now - 1800, Now - 1800};
    ASSERT_EQ(::utime((Base + "/big.bin").c_str(), &F), 0);
    ASSERT_EQ(::utime(Answer.c_str(), &U), 0);
    TFileCopyClass C(&Profile);
    C.CopyingLeftToRight = true;
    C.DestIsRemote = true;
    C.DestTraverser = T.get();
    C.FileName = u"big.bin";
    C.DestPath = u"ftp://127.0.0.1/suite/big.bin";
    C.PartialUpdate.Init(true);
    EXPECT_EQ(C.LoadRemMD5(), !Empty);
    EXPECT_EQ(C.DestSize, static_cast<int64_t>(Data.size()));
    if (!Empty) {
      const TDBByteArray& Got = *C.PartialUpdate.RightTable;
      ASSERT_EQ(Got.GetLength(), static_cast<int64_t>(Table.size()));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(C.PartialUpdate.RightTable->AccessData(0, 8192)), 8192) ==
                    Table,
                true);
      EXPECT_TRUE(OnDisk(Answer)) << "kept until the copy's clean-up";
      C.RemoveChecksumAnswer();
    } else {
      EXPECT_NE(Log().find("Remote service unable to generate checksums for ftp://127.0.0.1/suite/big.bin"),
                std::string::npos)
          << Log();
    }
    EXPECT_FALSE(OnDisk(Answer));
    EXPECT_EQ(Requests(Base).size(), Empty ? 2u : 1u) << "one request a copy";
    EXPECT_EQ(Slurp(Base + "/" + Requests(Base)[0]), "big.bin\n\\\\\\ CHECKSUMREQ V5\n");
  }
  EXPECT_EQ(TempFiles(), Before);
}

}  // namespace
