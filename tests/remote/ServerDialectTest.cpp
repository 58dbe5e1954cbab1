// The remote traverser against a loopback pyftpdlib that misbehaves on
// purpose: a 450 on the first listing, a silent listing, a dropped
// connection, name masks ignored, SIZE refused, refused logins, and listed
// times shifted for the time-zone detection; and the detection's rounding and
// "no time" rule over a scripted back-end.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <cmath>

#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_filetimes.h"
#include "platform/Process.h"
#include "tests/remote/FakeBackEnd.h"
#include "tests/remote/FtpServers.h"

namespace {

using namespace ftptest;

class ServerDialect : public RemoteTest {
 protected:
  // A server of its own folder (its port file and logs) each time.
  std::unique_ptr<PyFtpd> Start(PyOptions O) {
    Folder = Dir.Sub("server" + std::to_string(++Servers));
    ::mkdir(Folder.c_str(), 0755);
    auto S = std::make_unique<PyFtpd>(Folder, O);
    if (!S->Ok()) return S;
    ::mkdir((S->Root() + "/sub").c_str(), 0755);
    ::mkdir((S->Root() + "/empty").c_str(), 0755);
    testsupport::WriteFile(S->Root() + "/a.txt", "12345");
    testsupport::WriteFile(S->Root() + "/sub/b.txt", "bb");
    return S;
  }
  std::string ProtocolLog() const { return Slurp(Folder + "/pyftpd-protocol.log"); }
  std::string Folder;
  int Servers = 0;
  static int Count(const std::string& Text, const std::string& Part) {
    int N = 0;
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++N;
    return N;
  }
  // The entries whatever order the server lists them in (MLSD keeps the
  // folder's own order).
  static std::vector<std::string> Sorted(std::vector<std::string> V) {
    std::sort(V.begin(), V.end());
    return V;
  }
};

TEST_F(ServerDialect, ListingRetriesAndServerQuirks) {
  {
    // 450 on the first listing: the plain listing mode, and the folder.
    PyOptions O;
    O.List450First = true;
    auto S = Start(O);
    ASSERT_TRUE(S->Ok());
    auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(S->Port(), 0));
    EXPECT_EQ(Sorted(Walk(*T, "")), (std::vector<std::string>{"a.txt=5", "empty/", "sub/", "sub/b.txt=2"}));
    EXPECT_TRUE(T->MicrosoftListing);
    EXPECT_EQ(T->BackEnd->Settings.ListCommand, 7);
  }
  {
    // The first listing gets no answer: one reconnect and the listing again.
    PyOptions O;
    O.SilentFirstList = true;
    auto S = Start(O);
    ASSERT_TRUE(S->Ok());
    FTPTimeout = 1;
    auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(S->Port(), 0));
    PDirType Entry = nullptr;
    EXPECT_EQ(T->FindFirst(u"/*", 0x37, Entry, true), 0) << T->LastErrorText;
    T->FindClose(Entry);
    EXPECT_EQ(Count(ProtocolLog(), "FTP session opened"), 2) << ProtocolLog();
    FTPTimeout = 10;
  }
  {
    // The connection drops at the first folder change of the listing.
    PyOptions O;
    O.DropAfter = 5;
    auto S = Start(O);
    ASSERT_TRUE(S->Ok());
    auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(S->Port(), 0));
    EXPECT_EQ(Sorted(Walk(*T, "")), (std::vector<std::string>{"a.txt=5", "empty/", "sub/", "sub/b.txt=2"}));
  }
}

TEST_F(ServerDialect, NameLookupsSizesAndMissingEntries) {
  PyOptions O;
  O.IgnoreMasks = true;
  O.RefuseSize = true;
  auto S = Start(O);
  ASSERT_TRUE(S->Ok());
  auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(S->Port(), 0));
  EXPECT_FALSE(T->ServerIgnoresMasks);
  // The first lookup finds nothing by name (18), the folder is listed whole
  // and matched here; later lookups send no name.
  EXPECT_TRUE(T->FileExists(u"/a.txt", false, 1));
  EXPECT_TRUE(T->ServerIgnoresMasks);
  EXPECT_EQ(T->GetFileSize(u"/sub/b.txt", false, 1), 2);
  int64_t Time = 0, Size = 0;
  EXPECT_TRUE(T->GetStorageInfo(Time, Size));
  EXPECT_EQ(Size, 2);
  // Missing: -1, never an exception, and not a failed listing.
  EXPECT_EQ(T->GetFileSize(u"/missing.txt", false, 1), -1);
  EXPECT_EQ(T->LastError, 2);
  EXPECT_FALSE(T->FileExists(u"/sub/missing.txt", false, 1));
  // A name with "*" or "?" is that name, never a mask of others.
  EXPECT_FALSE(T->FileExists(u"/a*", false, 1));
  EXPECT_EQ(T->GetFileSize(u"/sub/?.txt", false, 1), -1);
  EXPECT_EQ(T->GetFileSize(u"/nowhere/x.txt", false, 1), -1);
  EXPECT_FALSE(T->FileExists(u"/sub", false, 1));
  EXPECT_TRUE(T->FileExists(u"/sub", true, 1));
  EXPECT_EQ(T->FoundAttributes, 0x10u);
  // An empty folder lists as 2; a missing one as 3, never as empty.
  PDirType Entry = nullptr;
  EXPECT_EQ(T->FindFirst(u"/empty/*", 0x37, Entry, true), 2);
  EXPECT_EQ(T->FindFirst(u"/nowhere/*", 0x37, Entry, true), 3);
  EXPECT_EQ(Entry, nullptr);
  EXPECT_TRUE(T->FolderExists(u"/sub", false));
  EXPECT_FALSE(T->FolderExists(u"/nowhere", false));
}

TEST_F(ServerDialect, RefusedLoginsAreNotRetriedUnattended) {
  PyOptions O;
  O.RefuseLogin = true;
  auto S = Start(O);
  ASSERT_TRUE(S->Ok());
  auto T = ConnectTo(UrlFor(kUser, kPassword), SettingsFor(S->Port(), 0), nullptr, false);
  EXPECT_FALSE(T->BackEnd->FTPConnected());
  EXPECT_NE(T->LastConnectError.find("530"), std::string::npos) << T->LastConnectError;
  EXPECT_EQ(T->LastConnectError.find(kPassword), std::string::npos);
  EXPECT_EQ(Count(ProtocolLog(), "FTP session opened"), 1);
}

TEST_F(ServerDialect, TimeZoneOfAServerAnHourAhead) {
  PyOptions O;
  O.ShiftMinutes = 60;
  auto S = Start(O);
  ASSERT_TRUE(S->Ok());
  TFTPSettings Settings = SettingsFor(S->Port(), 0);
  Settings.Flags |= 0x0400;
  auto T = std::make_unique<tNxFTPFolderTraverse>(0, nullptr);
  ASSERT_TRUE(T->Connect(UrlFor(kUser, kPassword, "sub"), true, Settings, nullptr, nullptr, false, false, true, false,
                         false, false, false, true))
      << T->LastConnectError;
  EXPECT_EQ(Settings.ListingTimezoneOffset, -60);
  EXPECT_EQ(Settings.SettingTimezoneOffset, 0);
  EXPECT_NE(Settings.Flags & 0x0200, 0);
  EXPECT_GT(Settings.OffsetsCheckedAt, 0.0);
  // The probes are gone.
  EXPECT_EQ(testsupport::FolderNames(S->Root() + "/sub"), (std::vector<std::string>{"b.txt"}));
  // Listed times are now corrected: the file written a moment ago is
  // listed at about now.
  EXPECT_EQ(T->GetFileSize(u"/sub/b.txt", false, 1), 2);
  int64_t Time = 0, Size = 0;
  ASSERT_TRUE(T->GetStorageInfo(Time, Size));
  const double Minutes = std::fabs(NowUTC() - FileTimeToDateTimeRaw(Time)) * 1440.0;
  EXPECT_LT(Minutes, 5.0);
  // The same day the stored offsets serve without probes.
  auto Again = std::make_unique<tNxFTPFolderTraverse>(0, nullptr);
  ASSERT_TRUE(Again->Connect(UrlFor(kUser, kPassword, "sub"), true, Settings, nullptr, nullptr, false, false, true,
                             false, false, false, false, true));
  EXPECT_EQ(Again->Settings.ListingTimezoneOffset, -60);
  EXPECT_EQ(Count(ProtocolLog(), "STOR"), 2);
}

TEST(TimeZone, NearestQuarterHour) {
  struct Case {
    double Minutes;
    int32_t Want;
  };
  for (const Case& C : std::vector<Case>{
           {52.4, 45}, {52.5, 60}, {-7.4, 0}, {7.5, 15}, {-7.5, -15}, {7.4, 0}, {-60.3, -60}, {330.2, 330}}) {
    SCOPED_TRACE(C.Minutes);
    EXPECT_EQ(NearestQuarterHour(C.Minutes), C.Want);
  }
}

// A back-end that lists every probe it is asked about with a fixed time.
class ProbeBackEnd : public FakeBackEnd {
 public:
  TDateTime ListedTime = 0.0;
  std::vector<std::string> Stored, Removed;
  void FTPListDirectory(const std::string& Mask, int32_t, bool, bool, bool) override {
    Listing = std::make_unique<TIdFTPListItems>();
    ListedFolder = CurrentFolder;
    for (const std::string& Name : Stored)
      if (Mask.empty() || Name == Mask) {
        TIdFTPListItem Item;
        Item.FileName = Name;
        Item.ModifiedDate = ListedTime;
        Listing->Items.push_back(Item);
      }
  }
  void FTPPut(TStream&, int64_t&, int64_t&, const std::string& Name, int64_t, int64_t, int64_t&) override {
    Stored.push_back(Name);
  }
  void DeleteFile(const std::string& Name) override { Removed.push_back(Name); }
  TCanSetTimestamp CanSetTimestamp() override { return cstNot; }
};

class TimeZoneProbes : public RemoteTest {};

TEST_F(TimeZoneProbes, ATimeWithoutTimeOfDayEndsTheDetectionAndNoProbeStays) {
  RegisterBackEnd(5, [](int32_t, tSyncProfileRun*) { return std::make_unique<ProbeBackEnd>(); });
  tNxFTPFolderTraverse T(5, nullptr);
  auto& Back = dynamic_cast<ProbeBackEnd&>(*T.BackEnd);
  Back.MightBeConnected = true;
  Back.CurrentFolder = "/";
  T.ChangeFolders = true;
  T.IncludeSubfolders = true;
  // 00:00:30 marks a listed date without a time.
  Back.ListedTime = std::floor(NowUTC()) + 30.0 / 86400.0;
  T.Settings.ListingTimezoneOffset = 120;
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  EXPECT_FALSE(T.DetectTimezone(u""));
  (void)RunLog().Close();
  RunLogOpen() = false;
  EXPECT_NE(Slurp(Dir.Sub("run.log")).find("Received timestamp without time, aborting timezone detection."),
            std::string::npos)
      << Slurp(Dir.Sub("run.log"));
  EXPECT_EQ(T.Settings.ListingTimezoneOffset, 0);
  ASSERT_EQ(Back.Stored.size(), 1u);  // one probe: the back-end cannot set times
  EXPECT_EQ(Back.Removed, Back.Stored);
  EXPECT_FALSE(InTimezoneCheck);

  // A sound time: the offset, and again every probe removed.
  Back.Stored.clear();
  Back.Removed.clear();
  Back.ListedTime = NowUTC() + 330.0 / 1440.0;
  EXPECT_TRUE(T.DetectTimezone(u""));
  EXPECT_EQ(T.Settings.ListingTimezoneOffset, -330);
  EXPECT_EQ(Back.Removed, Back.Stored);
  RegisterBackEnd(5, {});
}

}  // namespace
