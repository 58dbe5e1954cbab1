// Listing whole server trees through the remote traverser in the three
// security modes: pyftpdlib plain and with explicit TLS (folder by folder,
// with MLSD), vsftpd with implicit TLS (one recursive listing); the times
// to the second each server's listing gives, and what it costs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "filesystem/SyncFileStuff_direntries.h"
#include "foundation/NxUtils_filetimes.h"

#include "tests/foundation/SavedEnvironment.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using namespace ftptest;

// Builds the same small tree on each loopback server, reads it back through the traverser and
// compares the result with a fixed list. A test starts the server, fills its root, connects, then
// walks; SSL_CERT_FILE has to name the test CA before the connection is made. The last test lays
// out its own files with set sizes and times, walks them itself and counts the commands in the
// protocol log, so that the price of a listing is checked along with its content.
void MakeTree(const std::string& Root) {
  ::mkdir((Root + "/pub").c_str(), 0755);
  ::mkdir((Root + "/pub/sub").c_str(), 0755);
  testsupport::WriteFile(Root + "/a.txt", "12345");
  testsupport::WriteFile(Root + "/pub/f.txt", "hello");
  testsupport::WriteFile(Root + "/pub/sub/g.txt", "1234567890");
  testsupport::WriteFile(Root + "/\xC3\xA9 \xC3\xBC.txt", "x");
}

// Takes its argument by value and sorts that copy; the order in which a server lists its entries
// therefore does not matter to the comparison.
std::vector<std::string> Sorted(std::vector<std::string> V) {
  std::sort(V.begin(), V.end());
  return V;
}

// What Walk must return for MakeTree's files: the number is the length of the content, so
// "1234567890" gives "=10". A file added to MakeTree needs its entry here, since the lists are
// compared whole.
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
    // With the test CA named in SSL_CERT_FILE, the explicit TLS server's certificate must be
    // accepted without a trust question.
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
    // The walk starts in the login folder, not in the machine's root; an exact match with kTree
    // also shows that nothing outside the server's root came in.
    EXPECT_EQ(Sorted(Walk(*T, "")), Sorted(kTree));
    EXPECT_TRUE(T->BackEnd->ListingIsRecursive());
  }
  EXPECT_TRUE(Questions.empty());
}

// Times to the second, sizes and names with blanks and facts' characters
// through the listing each server offers: pyftpdlib's MLSD (one request per
// folder, no MDTM) and vsftpd's LIST with an MDTM per file; the transfer
// type is sent once.
TEST_F(FtpTree, TimesToTheSecondWithTheListingTheServerOffers) {
  const nettest::TestCerts& C = nettest::Certs();
  SavedEnvironment Env({"SSL_CERT_FILE"});
  ::setenv("SSL_CERT_FILE", C.CaFile.c_str(), 1);
  // Parents stand before their children, because mkdir makes one level at a time.
  const std::vector<std::string> Folders = {"pub", "pub/my folder", "pub/sub"};
  const std::vector<std::string> Files = {"a b.txt", "pub/ lead and trail ", "pub/my folder/x",
                                          "pub/sub/semi;colon=eq.txt"};
  struct Case {
    bool Vsftpd;
    bool NoMlsd;
    int Mlsd, List, Mdtm;  // -1: any number above 0
  };
  // Four MLSD requests are the root and the three folders; four MDTM requests are one for each
  // file. MLSD carries the times itself, so its row expects no MDTM at all.
  for (const Case& K : std::vector<Case>{{false, false, 4, 0, 0}, {false, true, 0, -1, 4}, {true, false, 0, -1, 4}}) {
    SCOPED_TRACE(std::string(K.Vsftpd ? "vsftpd" : "pyftpdlib") + (K.NoMlsd ? " without MLSD" : ""));
    testsupport::ScopedTempDir ServerDir;
    std::unique_ptr<LoopbackFtpServer> Server;
    if (K.Vsftpd) {
      Server = std::make_unique<Vsftpd>(ServerDir.Path(), C.ServerCert, C.ServerKey, 0);
    } else {
      PyOptions O;
      O.NoMlsd = K.NoMlsd;
      Server = std::make_unique<PyFtpd>(ServerDir.Path(), O);
    }
    ASSERT_TRUE(Server->Ok());
    std::map<std::string, std::pair<int64_t, int64_t>> Want;  // size, time
    for (const std::string& F : Folders) ASSERT_EQ(::mkdir((Server->Root() + "/" + F).c_str(), 0755), 0) << F;
    for (size_t I = 0; I < Files.size(); ++I) {
      const std::string Path = Server->Root() + "/" + Files[I];
      testsupport::WriteFile(Path, std::string(100 * I + 3, 'x'));
      // The files get the seconds 27, 28, 29 and 30 of successive minutes (1700000007, 1700000068
      // and so on). None falls on a full minute, so a time cut to the minute cannot match.
      const time_t When = 1700000000 + 61 * static_cast<time_t>(I) + 7;
      const utimbuf Times{When, When};
      ASSERT_EQ(::utime(Path.c_str(), &Times), 0);
      Want[Files[I]] = {static_cast<int64_t>(100 * I + 3), When};
    }
    TFTPSettings S = SettingsFor(Server->Port(), 0);
    S.Flags |= 0x0200;  // listed times are UTC
    // Set up ahead of the connection, so that commands sent during log-in, such as TYPE, can be
    // counted too.
    nettest::ProtocolLog Log(Dir);
    auto T = K.Vsftpd ? ConnectTo(UrlFor("", ""), S) : ConnectTo(UrlFor(kUser, kPassword), S);
    std::map<std::string, std::pair<int64_t, int64_t>> Got;
    // Subfolders are only collected during the loop and walked after FindClose, so one search is
    // finished before the next begins on the same traverser.
    std::function<void(const std::string&)> WalkFrom = [&](const std::string& Folder) {
      PDirType E = nullptr;
      std::vector<std::string> Subfolders;
      const std::string Prefix = Folder.empty() ? "" : Folder + "/";
      // A code other than 0 ends the loop, whether the folder is done or its listing failed; a
      // failure then shows as entries missing from Got.
      for (int32_t Code = T->FindFirst(Utf8ToWide(Folder + "/*"), 0x37, E, true); Code == 0; Code = T->FindNext(E)) {
        const std::string Name = Prefix + WideToUtf8(E->Name);
        if (E->Attributes & 0x10) {
          Subfolders.push_back(Name);
          continue;
        }
        EXPECT_EQ(E->NameFlags & kNameFlagNoSeconds, 0u) << Name;
        Got[Name] = {E->Size, FileTimeToTimespec(E->ModificationTime).tv_sec};
      }
      T->FindClose(E);
      for (const std::string& Sub : Subfolders) WalkFrom(Sub);
    };
    WalkFrom("");
    // Comparing the whole maps catches missing and surplus files as well as a wrong size or time.
    EXPECT_EQ(Got, Want);
    const std::string Protocol = Log.Text();
    auto Count = [&](const std::string& Command) {
      int N = 0;
      // The arrow in front ties the match to the start of a logged command, so a command's name
      // elsewhere in the log, as in a FEAT reply, is not counted.
      for (size_t At = Protocol.find("-> " + Command); At != std::string::npos;
           At = Protocol.find("-> " + Command, At + 1))
        ++N;
      return N;
    };
    EXPECT_EQ(Count("MLSD"), K.Mlsd) << Protocol;
    EXPECT_EQ(Count("MDTM "), K.Mdtm) << Protocol;
    EXPECT_EQ(Count("TYPE "), 1) << "the type is set once per connection\n" << Protocol;
    if (K.List < 0) {
      EXPECT_GT(Count("LIST"), 0);
    } else {
      EXPECT_EQ(Count("LIST"), K.List) << Protocol;
    }
  }
}

}  // namespace
