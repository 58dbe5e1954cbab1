// Listing whole server trees through the remote traverser in the three
// security modes: pyftpdlib plain and with explicit TLS (folder by folder,
// it refuses "LIST -alR"), vsftpd with implicit TLS (one recursive listing).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/foundation/SavedEnvironment.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using namespace ftptest;

void MakeTree(const std::string& Root) {
  ::mkdir((Root + "/pub").c_str(), 0755);
  ::mkdir((Root + "/pub/sub").c_str(), 0755);
  testsupport::WriteFile(Root + "/a.txt", "12345");
  testsupport::WriteFile(Root + "/pub/f.txt", "hello");
  testsupport::WriteFile(Root + "/pub/sub/g.txt", "1234567890");
  testsupport::WriteFile(Root + "/\xC3\xA9 \xC3\xBC.txt", "x");
}

std::vector<std::string> Sorted(std::vector<std::string> V) {
  std::sort(V.begin(), V.end());
  return V;
}

const std::vector<std::string> kTree = {
    "a.txt=5", "pub/", "pub/f.txt=5", "pub/sub/", "pub/sub/g.txt=10", "\xC3\xA9 \xC3\xBC.txt=1"};

class FtpTree : public RemoteTest {};

TEST_F(FtpTree, PlainAndExplicitTlsListedFolderByFolder) {
  SetMain("MinRecursionLevel", "99");
  const nettest::TestCerts& C = nettest::Certs();
  ASSERT_FALSE(C.CaFile.empty());
  SavedEnvironment Env({"SSL_CERT_FILE"});
  ::setenv("SSL_CERT_FILE", C.CaFile.c_str(), 1);
  for (const int Mode : {0, 2}) {
    SCOPED_TRACE(Mode);
    testsupport::ScopedTempDir ServerDir;
    PyFtpd Server(ServerDir.Path(), Mode == 2 ? TlsOptions(C.ServerCert, C.ServerKey) : PyOptions());
    ASSERT_TRUE(Server.Ok());
    MakeTree(Server.Root());
    auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), Mode));
    EXPECT_EQ(Sorted(Walk(*T, "")), Sorted(kTree));
    EXPECT_TRUE(Questions.empty());
    EXPECT_EQ(T->Settings.Flags & 1, 1) << "FEAT lists UTF8";
  }
}

TEST_F(FtpTree, VsftpdListsTheTreeOnceInEveryMode) {
  const nettest::TestCerts& C = nettest::Certs();
  SavedEnvironment Env({"SSL_CERT_FILE"});
  ::setenv("SSL_CERT_FILE", C.CaFile.c_str(), 1);
  for (const int Mode : {0, 1, 2}) {
    SCOPED_TRACE(Mode);
    testsupport::ScopedTempDir ServerDir;
    Vsftpd Server(ServerDir.Path(), C.ServerCert, C.ServerKey, Mode);
    ASSERT_TRUE(Server.Ok());
    MakeTree(Server.Root());
    auto T = ConnectTo(UrlFor("", ""), SettingsFor(Server.Port(), Mode));
    EXPECT_EQ(Sorted(Walk(*T, "")), Sorted(kTree));
    EXPECT_TRUE(T->BackEnd->ListingIsRecursive());
  }
  EXPECT_TRUE(Questions.empty());
}

}  // namespace
