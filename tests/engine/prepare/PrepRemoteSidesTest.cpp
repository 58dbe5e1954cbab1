// The remote branch of the traversers: a remote side made through the
// installed maker, the "Cannot access" message without the password, what a
// limited server switches off, and the remote traverser found under wrappers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/SyncCacheTraverser.h"
#include "tests/engine/prepare/TestPrepHost.h"

namespace {

// A remote side as the preparation sees it.
class RemoteStandIn : public tNxWindowsFolderTraverse {
 public:
  RemoteStandIn(bool Renames, bool Copies) : renames_(Renames), copies_(Copies) {}
  bool IsRemote() const override { return true; }
  bool SupportsRename() override { return renames_; }
  bool SupportsCopyWithin() override { return copies_; }

 private:
  bool renames_, copies_;
};

class PrepRemoteSides : public ::testing::Test {
 protected:
  void TearDown() override { SetRemoteSideMaker({}); }
  // Installs a maker that connects when Error is empty.
  void Install(const std::string& Error, bool FullOperations) {
    TRemoteSideMaker M;
    M.Connect = [=, this](tSyncProfilePrep&, const TRemoteSideRequest& R, std::string& Out,
                          bool& Full) -> std::unique_ptr<tNxFolderTraverse> {
      Requests.push_back(R);
      Full = FullOperations;
      Out = Error;
      if (!Error.empty()) return nullptr;
      return std::make_unique<RemoteStandIn>(FullOperations, Copies);
    };
    M.IsPasswordMissing = [](const std::exception&) { return false; };
    SetRemoteSideMaker(M);
  }
  std::vector<TRemoteSideRequest> Requests;
  bool Copies = false;  // the stand-in copies files on its server
};

TEST_F(PrepRemoteSides, AFailedConnectNamesTheUserButNeverThePassword) {
  Install("530 Login incorrect.", true);
  TestPrep P(nullptr, u"Remote");
  P.Unattended = true;
  try {
    (void)P.CreateTraverser(u"ftp://anna:Secr3t@srv.example:2121/base", true, false, false, true);
    ADD_FAILURE() << "the connect failed";
  } catch (const std::exception& E) {
    const std::string Text = E.what();
    EXPECT_NE(Text.find("Cannot access ftp://anna@srv.example:2121/base\r\n(530 Login incorrect.)"),
              std::string::npos)
        << Text;
    EXPECT_EQ(Text.find("Secr3t"), std::string::npos);
  }
  EXPECT_EQ(WideToUtf8(P.ErrorMessage).find("Secr3t"), std::string::npos);
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Settings, &P.RightFTPSettings);
  EXPECT_TRUE(Requests[0].Unattended);

  // MakeTraversers keeps the first, more precise message and leaves no side.
  P.RunLeftPath = u"/tmp";
  P.RunRightPath = u"ftp://anna:Secr3t@srv.example/base";
  P.ErrorMessage.clear();
  EXPECT_FALSE(P.MakeTraversers(false, true, true, true));
  EXPECT_EQ(P.LeftTraverser, nullptr);
  EXPECT_NE(WideToUtf8(P.ErrorMessage).find("Cannot access"), std::string::npos);
}

TEST_F(PrepRemoteSides, ALimitedServerSwitchesOffWhatItCannotDo) {
  Install("", false);
  TestPrep P(nullptr, u"Remote");
  P.AdjustCase = P.CreateEmptyFolders = P.AutoResume = true;
  auto T = P.CreateTraverser(u"ftp://srv.example/base", false, true, false, true);
  ASSERT_NE(T, nullptr);
  EXPECT_FALSE(P.AdjustCase);
  EXPECT_FALSE(P.CreateEmptyFolders);
  EXPECT_FALSE(P.AutoResume);

  // A server that neither renames nor copies a file keeps no older
  // versions and no folder for deleted files: refused, and not retried.
  P.KeepMultipleVersions = true;
  P.FilenameEncoding = false;
  EXPECT_THROW((void)P.CreateTraverser(u"ftp://srv.example/base", false, true, false, false), std::exception);
  EXPECT_TRUE(P.SideCannotServeProfile);
  P.KeepMultipleVersions = false;
  P.MoveDeletedFilesIntoFolder = true;
  P.DeletedFilesFolderR = u"/deleted";
  EXPECT_THROW((void)P.CreateTraverser(u"ftp://srv.example/base", false, true, false, false), std::exception);
  EXPECT_TRUE(P.SideCannotServeProfile);
  // One that copies on the server keeps both.
  Copies = true;
  P.KeepMultipleVersions = true;
  EXPECT_NE(P.CreateTraverser(u"ftp://srv.example/base", false, true, false, false), nullptr);
  EXPECT_FALSE(P.SideCannotServeProfile);
}

TEST_F(PrepRemoteSides, TheRemoteTraverserUnderItsWrappers) {
  auto Remote = std::make_unique<RemoteStandIn>(true, false);
  tNxFolderTraverse* Inner = Remote.get();
  tNxCacheFolderTraverse Cache(std::move(Remote), nullptr, nullptr, false);
  EXPECT_EQ(tSyncProfilePrep::GetFTPTraverser(&Cache), Inner);
  EXPECT_TRUE(tSyncProfilePrep::IsFTPTraverser(&Cache));
  tNxWindowsFolderTraverse Local;
  EXPECT_EQ(tSyncProfilePrep::GetFTPTraverser(&Local), nullptr);
  EXPECT_FALSE(tSyncProfilePrep::IsFTPTraverser(nullptr));
}

}  // namespace
