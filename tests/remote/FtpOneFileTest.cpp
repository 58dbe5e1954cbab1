// One file's size and time asked of an FTP server without listing its
// folder ("MLST", or "SIZE" and "MDTM"), on every kind of FTP server the
// tests run: the answer reads as the folder's listing does, follows a
// rewrite of the same size, and never calls a file missing that the server
// only would not describe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/SyncFileStuff_direntries.h"
#include "remote/backends/SyncFTP_SynapseDM.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using namespace ftptest;

TdmSyncFTP_Synapse& Ftp(tNxFTPFolderTraverse& T) { return dynamic_cast<TdmSyncFTP_Synapse&>(*T.BackEnd); }

void SetTime(const std::string& Path, time_t When) {
  const utimbuf Times{When, When};
  ASSERT_EQ(::utime(Path.c_str(), &Times), 0) << Path;
}

struct Listed {
  int64_t Size = -1;
  int64_t Time = 0;
  bool ToTheMinute = false;
};

// The entry Name of the listing of Folder, as a run's listing sees it
// (Fresh: listed now, not taken from an earlier recursive listing).
Listed ListedEntry(tNxFTPFolderTraverse& T, const std::string& Folder, const std::string& Name, bool Fresh = false) {
  Listed Out;
  PDirType E = nullptr;
  for (int32_t Code = T.FindFirst(Utf8ToWide(Folder + "/*"), 0x37, E, true, false, Fresh); Code == 0;
       Code = T.FindNext(E))
    if (WideToUtf8(E->Name) == Name) {
      Out = {E->Size, E->ModificationTime, (E->NameFlags & kNameFlagNoSeconds) != 0};
      break;
    }
  T.FindClose(E);
  return Out;
}

class FtpOneFile : public RemoteTest {};

TEST_F(FtpOneFile, NoQueryBeforeTheLogIn) {
  TdmSyncFTP_Synapse B;
  EXPECT_FALSE(B.CanGetFileSizeAndTime());
  TDateTime Time = 0;
  EXPECT_THROW(B.GetFileSizeAndTime("f.txt", Time), ENxFTPError);
}

// Per server: the listed file's size and time come back from the one-file
// query (to the listing's step), without a listing where the server offers
// the query the listing's times come from; a same-size rewrite with a later
// time moves the answer by exactly that much; a missing file and a folder
// raise at the back-end and read as missing (-1) or a folder (-2) through
// the traverser. An upload records the time the listing shows afterwards.
// A name "MDTM" would take as a time to set is never sent with it.
TEST_F(FtpOneFile, TheAnswerReadsAsTheListingOnEveryServer) {
  const nettest::TestCerts& C = nettest::Certs();
  ASSERT_FALSE(C.CaFile.empty());
  SavedEnvironment Env({"SSL_CERT_FILE"});
  ::setenv("SSL_CERT_FILE", C.CaFile.c_str(), 1);
  enum Kind { kPyftpd, kPyftpdNoMlsd, kPyftpdMinutesShifted, kPyftpdTls, kVsftpd };
  struct Case {
    const char* Name;
    Kind Server;
    // The query: "MLST", "MDTM" or "" (times from the listing alone).
    std::string Query;
  };
  // Two days ago at 03:00:27 UTC: "LIST" gives recent files their time of
  // day, and the rewrite stays within the same day.
  const time_t When = (std::time(nullptr) / 86400 - 2) * 86400 + 3 * 3600 + 27;
  const time_t Later = When + 5 * 3600 + 13;
  const std::string TimeName = "20200101000000 x";
  for (const Case& K : std::vector<Case>{{"pyftpdlib", kPyftpd, "MLST"},
                                         {"pyftpdlib without MLSD", kPyftpdNoMlsd, "MDTM"},
                                         {"pyftpdlib to the minute, two hours off", kPyftpdMinutesShifted, ""},
                                         {"pyftpdlib explicit TLS", kPyftpdTls, "MLST"},
                                         {"vsftpd", kVsftpd, "MDTM"}}) {
    SCOPED_TRACE(K.Name);
    testsupport::ScopedTempDir ServerDir;
    std::unique_ptr<LoopbackFtpServer> Server;
    TFTPSettings S;
    WideString Url = UrlFor(kUser, kPassword);
    if (K.Server == kVsftpd) {
      Server = std::make_unique<Vsftpd>(ServerDir.Path(), C.ServerCert, C.ServerKey, 0);
      S = SettingsFor(Server->Port(), 0);
      Url = UrlFor("", "");
    } else {
      PyOptions O = K.Server == kPyftpdTls ? TlsOptions(C.ServerCert, C.ServerKey) : PyOptions();
      O.NoMlsd = K.Server == kPyftpdNoMlsd;
      O.MinutesOnly = K.Server == kPyftpdMinutesShifted;
      O.ShiftMinutes = K.Server == kPyftpdMinutesShifted ? -120 : 0;
      Server = std::make_unique<PyFtpd>(ServerDir.Path(), O);
      S = SettingsFor(Server->Port(), K.Server == kPyftpdTls ? 2 : 0);
    }
    ASSERT_TRUE(Server->Ok());
    const std::string Pub = Server->Root() + "/pub";
    ASSERT_EQ(::mkdir(Pub.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((Pub + "/sub").c_str(), 0755), 0);
    for (const std::string& Name : {std::string("f.txt"), TimeName}) {
      testsupport::WriteFile(Pub + "/" + Name, "abcde");
      SetTime(Pub + "/" + Name, When);
    }
    nettest::ProtocolLog Log(Dir);
    auto T = ConnectTo(Url, S);
    TdmSyncFTP_Synapse& B = Ftp(*T);
    const bool Answers = !K.Query.empty();
    EXPECT_EQ(B.CanGetFileSizeAndTime(), Answers);

    const Listed Before = ListedEntry(*T, "/pub", "f.txt");
    ASSERT_EQ(Before.Size, 5);
    EXPECT_EQ(Before.ToTheMinute, !Answers);
    // The look before a removal asks the server about the file alone where
    // it answers, with the listed time; else it lists the folder.
    const int32_t Looks = T->RemovalLookListings;
    const TRemoteTransferSide::TEntryLook Look = T->LookAtEntry(u"/pub/f.txt", false);
    EXPECT_EQ(Look.Kind, TRemoteTransferSide::TEntryLook::Found) << Look.Reason;
    EXPECT_EQ(Look.Size, 5);
    if (Answers) EXPECT_EQ(Look.Time, Before.Time);
    EXPECT_EQ(T->RemovalLookListings - Looks, Answers ? 0 : 1);
    int32_t Listings = T->SizeListings;
    int64_t Time = 0, Size = 0;
    EXPECT_EQ(T->TravGetFileSize(u"/pub/f.txt", true, false, true, 0, 0), 5);
    T->LastRemoteEntry(Time, Size);
    EXPECT_EQ(Time, Before.Time) << "the listed time, in the listing's frame";
    EXPECT_EQ(T->SizeListings - Listings, Answers ? 0 : 1) << "asked without a listing";

    // The same size, another time: the answer moves by the rewrite's step.
    testsupport::WriteFile(Pub + "/f.txt", "vwxyz");
    SetTime(Pub + "/f.txt", Later);
    const time_t Step = Before.ToTheMinute ? 60 : 1;
    EXPECT_EQ(T->TravGetFileSize(u"/pub/f.txt", true, false, true, 0, 0), 5);
    T->LastRemoteEntry(Time, Size);
    EXPECT_EQ(Time - Before.Time, (Later / Step - When / Step) * Step * 10000000LL);

    // An upload records the time the listing then shows.
    const std::string Local = Dir.Sub("up.txt");
    testsupport::WriteFile(Local, "uploaded");
    const int64_t SourceTime = (static_cast<int64_t>(When) - 3600) * 10000000LL + 116444736000000000LL;
    Listings = T->SizeListings;
    T->NxPut(Utf8ToWide(Local), nullptr, 8, true, false, false, nullptr, u"/pub/up.txt", false, true, -1, &SourceTime,
             nullptr, true);
    T->LastRemoteEntry(Time, Size);
    if (Answers) EXPECT_EQ(T->SizeListings - Listings, 0) << "asked without a listing";
    const Listed Uploaded = ListedEntry(*T, "/pub", "up.txt", true);
    EXPECT_EQ(Uploaded.Size, 8);
    EXPECT_EQ(Size, 8);
    EXPECT_EQ(Time, Uploaded.Time);

    // A name that "MDTM" would read as a time to set is not asked with it.
    const Listed Odd = ListedEntry(*T, "/pub", TimeName);
    ASSERT_EQ(Odd.Size, 5);
    Listings = T->SizeListings;
    EXPECT_EQ(T->TravGetFileSize(Utf8ToWide("/pub/" + TimeName), true, false, true, 0, 0), 5);
    T->LastRemoteEntry(Time, Size);
    EXPECT_EQ(Time, Odd.Time);
    EXPECT_EQ(T->SizeListings - Listings, K.Query == "MLST" ? 0 : 1);
    EXPECT_EQ(Log.Text().find("MDTM " + TimeName), std::string::npos) << Log.Text();

    // Missing, a folder: no answer of the back-end (asked in the folder the
    // traverser left it in, pub); the traverser's listing tells.
    TDateTime Answer = 0;
    EXPECT_THROW(B.GetFileSizeAndTime("missing.txt", Answer), ENxFTPError);
    EXPECT_THROW(B.GetFileSizeAndTime("sub", Answer), ENxFTPError);
    EXPECT_EQ(T->TravGetFileSize(u"/pub/missing.txt", true, false, true, 0, 0), -1);
    EXPECT_EQ(T->TravGetFileSize(u"/pub/sub", true, false, true, 0, 0), -2);
  }
}

// A server that names MLST among its features and refuses it: the time
// comes from the folder's listing, the query is not asked again on this
// connection, and the next connect tries it anew.
TEST_F(FtpOneFile, ARefusedMachineLookIsLeftUntilTheNextConnect) {
  PyOptions O;
  O.RefuseMlst = true;
  O.LogCommands = true;
  PyFtpd Server(Dir.Sub(""), O);
  ASSERT_TRUE(Server.Ok());
  ASSERT_EQ(::mkdir((Server.Root() + "/pub").c_str(), 0755), 0);
  testsupport::WriteFile(Server.Root() + "/pub/f.txt", "abcde");
  SetTime(Server.Root() + "/pub/f.txt", 1700000007);
  auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(Server.Port(), 0));
  TdmSyncFTP_Synapse& B = Ftp(*T);
  EXPECT_TRUE(B.CanGetFileSizeAndTime());
  const Listed Before = ListedEntry(*T, "/pub", "f.txt");
  ASSERT_EQ(Before.Size, 5);
  int64_t Time = 0, Size = 0;
  EXPECT_EQ(T->TravGetFileSize(u"/pub/f.txt", true, false, true, 0, 0), 5);
  T->LastRemoteEntry(Time, Size);
  EXPECT_EQ(Time, Before.Time);
  EXPECT_FALSE(B.CanGetFileSizeAndTime());
  TDateTime Answer = 0;
  EXPECT_THROW(B.GetFileSizeAndTime("f.txt", Answer), ENxFTPError);
  const auto Asked = [&] {
    const std::string Log = Server.ProtocolLog();
    int N = 0;
    const std::string Refusal = "502 MLST not allowed";
    for (size_t At = Log.find(Refusal); At != std::string::npos; At = Log.find(Refusal, At + 1)) ++N;
    return N;
  };
  EXPECT_EQ(Asked(), 1) << "asked once on the connection";
  B.FTPDisconnect();
  B.FTPConnect(10000, true, false);
  EXPECT_TRUE(B.CanGetFileSizeAndTime());
}

}  // namespace
