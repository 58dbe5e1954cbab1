// Older versions and the folder for deleted files on every kind of side,
// through the program as a user runs it ("ADD", then "/RUNX= /S"): a local
// folder mirrored to a base folder that does not exist yet (made by the
// first run) with KeepMultipleVersions /MaxVersions=2 and a folder for
// deleted files. A file replaced three times leaves the current file and
// exactly the two newest older versions, each with its own content, and
// the run log names each move; a file deleted on the left is found in the
// folder for deleted files. An rsync side renames nothing: the profile is
// refused at the start of the run with the reason, and nothing there is
// replaced (its missing base folder is made all the same by a profile that
// keeps no versions).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/gui/main/RemoteSides.h"
#include "tests/support/TestPoint.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using namespace remotesides;
using testsupport::ReadFile;
using testsupport::WriteFile;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

const std::vector<TBackEnd>& BackEnds() {
  static const std::vector<TBackEnd> List =
      BackEndsNamed({"Pyftpdlib", "PyftpdlibExplicitTls", "Sftp", "WebDav", "S3", "Azure", "DocServiceFake",
                     "RsyncDaemon", "RsyncOverSsh", "Local"});
  return List;
}

class VersionsEveryBackEndRunTest : public ProgramTest, public ::testing::WithParamInterface<int> {
 protected:
  std::string Left() const { return Temp.Sub("left"); }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args, const std::vector<std::string>& More = {}) {
    Args.push_back("/INI=" + Cfg());
    std::vector<std::string> E = Env();
    E.push_back("SSL_CERT_FILE=" + nettest::Certs().CaFile);
    E.insert(E.end(), More.begin(), More.end());
    return RunProgram(Args, E, Temp.Path());
  }
  // More: entries added to the program's environment.
  std::pair<int, std::string> RunProfile(const std::string& Name, const std::vector<std::string>& More = {}) {
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")}, More);
    return {R.Status, R.Err + TakeRunLogs(Temp.Sub("logs"))};
  }
  // B's server, started below Temp with its folder "area", and the
  // folders a run needs (the left side, the logs, the user's known hosts).
  // Not Ok() when the server did not start.
  TSide StartSide(const TBackEnd& B) {
    ::mkdir(Temp.Sub("server").c_str(), 0755);
    TSide S = B.Start(Temp.Sub("server"));
    if (!S.Ok()) return S;
    for (const std::string& F : {Left(), Temp.Sub("logs"), Temp.Sub("home/.ssh")}) ::mkdir(F.c_str(), 0700);
    if (!S.KnownHostsLine.empty()) WriteFile(Temp.Sub("home/.ssh/known_hosts"), S.KnownHostsLine);
    S.MakeFolder("area");
    return S;
  }
  // A mirror of Left() to the side's folder Rel, with Extra.
  void Add(const TSide& S, const std::string& Name, const std::string& Rel, const std::vector<std::string>& Extra) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left() + "/", "/RIGHT=" + S.UrlOf(Rel),
                                     "/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles",
                                     "/UnattendedDeleteMaxPercent=100", "/UnattendedOverwriteNewer"};
    Args.insert(Args.end(), S.Settings.begin(), S.Settings.end());
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    const TRun R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
    if (S.Store) S.Store(Store);
  }
};

TEST_P(VersionsEveryBackEndRunTest, ThreeReplacementsKeepTheTwoNewestVersionsAndADeletedFileIsKept) {
  const TBackEnd B = BackEnds()[static_cast<size_t>(GetParam())];
  TSide S = StartSide(B);
  ASSERT_TRUE(S.Ok()) << B.Name;
  const std::string DeletedFolder = "area/deleted";
  const std::vector<std::string> Keeping = {"/KeepMultipleVersions", "/MaxVersions=2", "/MoveDeletedFilesIntoFolder",
                                            "/DeletedFilesFolderR=" + S.PathOf(DeletedFolder)};
  // Each content has a size of its own: a server that stamps uploads with
  // its own time still shows every change.
  const std::vector<std::string> Contents = {"one\n", "two two\n", "three three three\n", "four four four four\n"};
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  WriteDated(Left() + "/f.txt", Contents[0], When);
  WriteDated(Left() + "/g.txt", "deleted later\n", When);

  if (S.Rsync) {
    // The base folder "area/new/sub" is made by a profile that keeps no
    // versions; the one that keeps them is refused before it replaces.
    Add(S, "Plain", "area/new/sub", {});
    auto [Status, Log] = RunProfile("Plain");
    EXPECT_EQ(Status, 0) << Log;
    const std::unique_ptr<TServed> Base = S.ServedAt("area/new/sub");
    EXPECT_EQ(Base->Read("f.txt"), Contents[0]) << Log;
    Add(S, "Kept", "area/new/sub", {"/KeepMultipleVersions", "/MaxVersions=2"});
    Add(S, "DeletedKept", "area/new/sub", std::vector<std::string>(Keeping.begin() + 2, Keeping.end()));
    WriteDated(Left() + "/f.txt", Contents[1], When + 600);
    for (const char* Name : {"Kept", "DeletedKept"}) {
      SCOPED_TRACE(Name);
      std::tie(Status, Log) = RunProfile(Name);
      EXPECT_NE(Status, 0) << Log;
      EXPECT_TRUE(Has(Log, std::string(Name) == "Kept" ? "so older versions cannot be kept on it. Turn off KeepMultipleVersions"
                                                        : "deleted files cannot be moved into the folder"))
          << Log;
      EXPECT_EQ(Base->Read("f.txt"), Contents[0]) << Log;
    }
    return;
  }

  Add(S, "Kept", "area/new/sub", Keeping);
  std::string Logs;
  for (size_t Step = 0; Step < Contents.size(); ++Step) {
    SCOPED_TRACE("run " + std::to_string(Step + 1));
    WriteDated(Left() + "/f.txt", Contents[Step], When + static_cast<time_t>(Step) * 600);
    if (Step == 1) {
      ASSERT_EQ(::unlink((Left() + "/g.txt").c_str()), 0);
    }
    const auto [Status, Log] = RunProfile("Kept");
    EXPECT_EQ(Status, 0) << Log;
    Logs += Log;
  }
  const std::unique_ptr<TServed> Base = S.ServedAt("area/new/sub");
  EXPECT_EQ(Base->Read("f.txt"), Contents.back()) << Logs;
  // The older versions: every other file of f's.
  std::vector<std::string> Versions, Kept;
  for (const std::string& N : Base->Names())
    if (N != "f.txt" && N.rfind("f", 0) == 0) Versions.push_back(N);
  for (const std::string& N : Versions) Kept.push_back(Base->Read(N));
  std::sort(Kept.begin(), Kept.end());
  EXPECT_EQ(Kept, (std::vector<std::string>{Contents[2], Contents[1]})) << ::testing::PrintToString(Versions) << Logs;
  // Each replacement named in the log: the file and its version's name.
  const std::regex Move("(MOVE|COPY) [^\\n]*/f\\.txt\\n     -> [^\\n]*/f[^/\\n]*\\.txt");
  EXPECT_EQ(std::distance(std::sregex_iterator(Logs.begin(), Logs.end(), Move), std::sregex_iterator()), 3) << Logs;
  for (const std::string& N : Versions) EXPECT_TRUE(Has(Logs, "/" + N)) << N << Logs;
  // The deleted file in the folder for deleted files, not in the base.
  EXPECT_EQ(Base->Read("g.txt"), "") << Logs;
  EXPECT_EQ(S.ServedAt(DeletedFolder)->Read("g.txt"), "deleted later\n") << Logs;
}

const std::vector<TBackEnd>& DeletedFileBackEnds() {
  static const std::vector<TBackEnd> List =
      BackEndsNamed({"Pyftpdlib", "Sftp", "WebDav", "S3", "Azure", "DocServiceFake"});
  return List;
}

// The contents of every file in a destination folder, sorted, with the
// names for the failure text.
struct TDestinationState {
  std::vector<std::string> Contents;
  std::vector<std::string> Names;
};

TDestinationState DestinationStateOf(TServed& Folder) {
  TDestinationState S;
  S.Names = Folder.Names();
  for (const std::string& N : S.Names) S.Contents.push_back(Folder.Read(N));
  std::sort(S.Contents.begin(), S.Contents.end());
  return S;
}

// The older versions of a deleted file: an Exact Mirror with
// KeepMultipleVersions replaces f.txt three times, then f.txt is deleted on
// the left and the profile runs three more times. On every kind of side the
// destination then holds what a local destination with the same profile
// holds: the deleted file and its versions as versions, MaxVersions of them
// at most, each with its own content, and no later run renames or removes
// one of them as a file of its own.
class VersionsOfDeletedFileRunTest : public VersionsEveryBackEndRunTest {};

TEST_P(VersionsOfDeletedFileRunTest, ADeletedFilesVersionsStayAsOnALocalDestination) {
  const TBackEnd B = DeletedFileBackEnds()[static_cast<size_t>(GetParam())];
  TSide S = StartSide(B);
  ASSERT_TRUE(S.Ok()) << B.Name;
  ::mkdir(Temp.Sub("local").c_str(), 0755);
  TSide L = BackEndsNamed({"Local"})[0].Start(Temp.Sub("local"));
  ASSERT_TRUE(L.Ok());
  // MaxVersions above what the file ever has, and below it: the deletion
  // keeps the versions its settings keep, the deleted file's one included.
  struct TCase {
    int Max;
    std::string Folder;
    std::vector<std::string> AfterDeletion;  // the contents, sorted
  };
  const std::vector<std::string> Contents = {"one\n", "two two\n", "three three three\n", "four four four four\n"};
  // A file that stays: the left side is never empty.
  const std::string Stays = "kept\n";
  const std::vector<TCase> Cases = {{5, "five", {Contents[3], Stays, Contents[0], Contents[2], Contents[1]}},
                                    {2, "two", {Contents[3], Stays, Contents[2]}}};
  for (const TCase& C : Cases) {
    ::mkdir(Temp.Sub("local/" + C.Folder).c_str(), 0755);
    Add(S, "Remote" + C.Folder, "area/" + C.Folder, {"/KeepMultipleVersions", "/MaxVersions=" + std::to_string(C.Max)});
    Add(L, "Local" + C.Folder, C.Folder, {"/KeepMultipleVersions", "/MaxVersions=" + std::to_string(C.Max)});
  }
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  WriteDated(Left() + "/keep.txt", Stays, When);
  std::map<std::string, std::vector<std::string>> NamesAfterDeletion;
  for (int Step = 0; Step < 7; ++Step) {
    SCOPED_TRACE("run " + std::to_string(Step + 1));
    if (Step < 4) {
      WriteDated(Left() + "/f.txt", Contents[static_cast<size_t>(Step)], When + Step * 600);
    } else if (Step == 4) {
      ASSERT_EQ(::unlink((Left() + "/f.txt").c_str()), 0);
    }
    for (const TCase& C : Cases) {
      SCOPED_TRACE("MaxVersions " + std::to_string(C.Max));
      const auto [LocalStatus, LocalLog] = RunProfile("Local" + C.Folder);
      EXPECT_EQ(LocalStatus, 0) << LocalLog;
      const auto [Status, Log] = RunProfile("Remote" + C.Folder);
      EXPECT_EQ(Status, 0) << Log;
      const TDestinationState Here = DestinationStateOf(*L.ServedAt(C.Folder));
      const TDestinationState There = DestinationStateOf(*S.ServedAt("area/" + C.Folder));
      EXPECT_EQ(There.Contents, Here.Contents)
          << "server: " << ::testing::PrintToString(There.Names) << "\nlocal: " << ::testing::PrintToString(Here.Names)
          << "\n" << Log;
      if (Step >= 4) {
        EXPECT_EQ(There.Contents, C.AfterDeletion) << ::testing::PrintToString(There.Names) << Log;
      }
      // A later run leaves every version at the name it was given.
      std::vector<std::string>& Before = NamesAfterDeletion[C.Folder];
      if (Step == 4) {
        Before = There.Names;
      } else if (Step > 4) {
        EXPECT_EQ(There.Names, Before) << Log;
      }
    }
  }
}

// Versions made within one second carry numbers ("f-2" + time tag, ...).
// A second profile on the same folder keeps one version only, fewer than
// the first one left in that second: its replacement still keeps the old
// file under the next free number, then prunes the versions to the one it
// keeps, ends 0 and leaves no working file on the server.
TEST_P(VersionsOfDeletedFileRunTest, SameSecondVersionsBeyondMaxVersionsAreKeptThenPruned) {
  const TBackEnd B = DeletedFileBackEnds()[static_cast<size_t>(GetParam())];
  TSide S = StartSide(B);
  ASSERT_TRUE(S.Ok()) << B.Name;
  S.MakeFolder("area/shared");
  Add(S, "Five", "area/shared", {"/KeepMultipleVersions", "/MaxVersions=5"});
  Add(S, "One", "area/shared", {"/KeepMultipleVersions", "/MaxVersions=1"});
  // One time for every content (each of its own size): every replaced file
  // has the same time, so all its versions fall in one second.
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  std::vector<std::string> Contents;
  for (int I = 1; I <= 6; ++I) Contents.push_back(std::string(static_cast<size_t>(I), 'x') + "\n");
  const std::unique_ptr<TServed> Shared = S.ServedAt("area/shared");
  std::string Logs;
  for (size_t Step = 0; Step + 1 < Contents.size(); ++Step) {
    SCOPED_TRACE("run " + std::to_string(Step + 1));
    WriteDated(Left() + "/f.txt", Contents[Step], When);
    const auto [Status, Log] = RunProfile("Five");
    ASSERT_EQ(Status, 0) << Log;
    Logs += Log;
  }
  // The current file and four versions of one second.
  ASSERT_EQ(Shared->Names().size(), 5u) << ::testing::PrintToString(Shared->Names()) << Logs;
  // Where the server keeps the time it is given, those four share its second.
  if (Shared->Time("f.txt") == When) {
    const std::vector<std::string> Names = Shared->Names();
    EXPECT_EQ(std::count_if(Names.begin(), Names.end(), [](const std::string& N) { return Has(N, "-4.d"); }), 1)
        << ::testing::PrintToString(Names);
  }
  WriteDated(Left() + "/f.txt", Contents.back(), When);
  const auto [Status, Log] = RunProfile("One");
  EXPECT_EQ(Status, 0) << Log;
  const TDestinationState There = DestinationStateOf(*Shared);
  // The new file and the one version the profile keeps, the file it
  // replaced; nothing else, no working file.
  std::vector<std::string> Want = {Contents[4], Contents[5]};
  std::sort(Want.begin(), Want.end());
  EXPECT_EQ(There.Contents, Want) << ::testing::PrintToString(There.Names) << Log;
  EXPECT_EQ(Shared->Read("f.txt"), Contents.back()) << Log;
  EXPECT_FALSE(Has(Log, "No older version could be kept")) << Log;
}

// A replacement whose older version cannot be kept: after the listing a
// file takes the name of the folder the versions go to. The old file stays
// as it was, the run says so and ends 51, and the new content uploaded
// under a working name is not left on the server. A server without real
// folders (S3, Azure) keeps the version below that name all the same.
// The servers a test writes to directly (the document service's fake is
// written only by the program).
const std::vector<TBackEnd>& WrittenBackEnds() {
  static const std::vector<TBackEnd> List = BackEndsNamed({"Pyftpdlib", "Sftp", "WebDav", "S3", "Azure"});
  return List;
}
class VersionNotKeptRunTest : public VersionsEveryBackEndRunTest {};

TEST_P(VersionNotKeptRunTest, AReplacementThatKeepsNoVersionLeavesNoWorkingFile) {
  const TBackEnd B = WrittenBackEnds()[static_cast<size_t>(GetParam())];
  TSide S = StartSide(B);
  ASSERT_TRUE(S.Ok()) << B.Name;
  S.MakeFolder("area/blocked");
  Add(S, "Blocked", "area/blocked", {"/KeepMultipleVersions", "/MaxVersions=2", "/UseVersioningFolder",
                                     "/VersioningFolder=Older"});
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  WriteDated(Left() + "/f.txt", "old\n", When);
  auto [Status, Log] = RunProfile("Blocked");
  ASSERT_EQ(Status, 0) << Log;
  const std::unique_ptr<TServed> Blocked = S.ServedAt("area/blocked");
  WriteDated(Left() + "/f.txt", "the new one\n", When + 600);
  testsupport::TTestPoint Point(Temp.Path(), "BeforeCopy");
  bool Served = false;
  std::thread Blocker([&] { Served = Point.Serve([&] { Blocked->Write("Older", "in the way\n", When); }, 120000); });
  std::tie(Status, Log) = RunProfile("Blocked", {Point.EnvEntry()});
  Blocker.join();
  ASSERT_TRUE(Served) << Log;
  const std::vector<std::string> Names = Blocked->Names();
  const bool HasFolders = std::string(B.Name) != "S3" && std::string(B.Name) != "Azure";
  if (HasFolders) {
    EXPECT_EQ(Status, 51) << Log;
    EXPECT_TRUE(Has(Log, "No older version could be kept")) << Log;
    EXPECT_EQ(Blocked->Read("f.txt"), "old\n") << Log;
    EXPECT_EQ(Names, (std::vector<std::string>{"Older", "f.txt"})) << Log;
  } else {
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_EQ(Blocked->Read("f.txt"), "the new one\n") << Log;
  }
  for (const std::string& N : Names) EXPECT_FALSE(Has(N, ".incomplete") || Has(N, ".$$$")) << N << Log;
}

// An upload a killed run left under its working name (the new file's time
// and size in it) is taken up by the next run: the file it replaces is kept
// as an older version stamped with that file's own time, as any replaced
// file's version is, and the working file is gone.
TEST_P(VersionNotKeptRunTest, AResumedUploadStampsTheVersionWithTheReplacedFilesTime) {
  const TBackEnd B = WrittenBackEnds()[static_cast<size_t>(GetParam())];
  TSide S = StartSide(B);
  ASSERT_TRUE(S.Ok()) << B.Name;
  S.MakeFolder("area/resumed");
  Add(S, "Resumed", "area/resumed", {"/KeepMultipleVersions", "/MaxVersions=2"});
  const time_t Old = (std::time(nullptr) - 3 * 86400) / 60 * 60, New = Old + 86400 + 37;
  WriteDated(Left() + "/f.txt", "old\n", Old);
  auto [Status, Log] = RunProfile("Resumed");
  ASSERT_EQ(Status, 0) << Log;
  const std::unique_ptr<TServed> Resumed = S.ServedAt("area/resumed");
  const time_t Replaced = Resumed->Time("f.txt");
  ASSERT_NE(Replaced, 0) << Log;
  const std::string Content = "the new content\n";
  WriteDated(Left() + "/f.txt", Content, New);
  const auto Stamp = [](time_t T, const char* Format) {
    char Text[32];
    tm Parts{};
    (void)(std::string(Format).find("-u") != std::string::npos ? gmtime_r(&T, &Parts) : localtime_r(&T, &Parts));
    (void)std::strftime(Text, sizeof Text, Format, &Parts);
    return std::string(Text);
  };
  const std::string Working = "f.txt" + Stamp(New, ".d%Y%m%d-u%H%M%S") + ".s" + std::to_string(Content.size()) +
                              ".incomplete";
  Resumed->Write(Working, Content.substr(0, 7), New);
  std::tie(Status, Log) = RunProfile("Resumed");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(Resumed->Read("f.txt"), Content) << Log;
  const std::string Version = "f" + Stamp(Replaced, ".d%Y%m%d-t%H%M%S") + ".txt";
  std::vector<std::string> Names = Resumed->Names();
  // S3 and Azure upload in place and take up no working file: one there
  // stays as it was.
  if (std::string(B.Name) == "S3" || std::string(B.Name) == "Azure") std::erase(Names, Working);
  EXPECT_EQ(Names, (std::vector<std::string>{Version, "f.txt"})) << Log;
  EXPECT_EQ(Resumed->Read(Version), "old\n") << Log;
}

INSTANTIATE_TEST_SUITE_P(BackEnds, VersionsEveryBackEndRunTest,
                         ::testing::Range(0, static_cast<int>(BackEnds().size())),
                         [](const ::testing::TestParamInfo<int>& I) {
                           return std::string(BackEnds()[static_cast<size_t>(I.param)].Name);
                         });

INSTANTIATE_TEST_SUITE_P(BackEnds, VersionsOfDeletedFileRunTest,
                         ::testing::Range(0, static_cast<int>(DeletedFileBackEnds().size())),
                         [](const ::testing::TestParamInfo<int>& I) {
                           return std::string(DeletedFileBackEnds()[static_cast<size_t>(I.param)].Name);
                         });

INSTANTIATE_TEST_SUITE_P(BackEnds, VersionNotKeptRunTest,
                         ::testing::Range(0, static_cast<int>(WrittenBackEnds().size())),
                         [](const ::testing::TestParamInfo<int>& I) {
                           return std::string(WrittenBackEnds()[static_cast<size_t>(I.param)].Name);
                         });

}  // namespace
