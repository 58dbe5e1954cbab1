// ZIP archives written by the executable, as a user runs it: profiles stored
// with "ADD" and run with "/RUNX=" and "/S". Each file zipped on its own (also
// AES-encrypted, and from an FTP server, downloaded first), packages written
// straight into the destination: split into parts, one archive, and
// completed after a number of files. Debian's zip, unzip, zipinfo and 7z
// check what was written.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::Shell;
using testsupport::Noise;

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kPhrase = "Zip-Phrase-91";

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

int64_t SizeOf(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 ? St.st_size : -1;
}

// While it lives, programs started by this process may write no file beyond
// Bytes (a full destination, for root as for any user): writes past it fail
// with EFBIG instead of stopping the program.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t Bytes) {
    ::getrlimit(RLIMIT_FSIZE, &Saved);
    const rlimit Limit{Bytes, Saved.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &Limit);
    SavedSignal = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &Saved);
    std::signal(SIGXFSZ, SavedSignal);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit Saved{};
  void (*SavedSignal)(int) = SIG_DFL;
};

class ZipRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  }
  std::string Left() const { return Temp.Sub("left"); }
  std::string Right() const { return Temp.Sub("right"); }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  void Add(const std::string& Name, const std::string& LeftSide, const std::vector<std::string>& Settings) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + LeftSide + "/", "/RIGHT=" + Right() + "/",
                                     "/MODE=STANDARD", "LeftToRight"};
    Args.insert(Args.end(), Settings.begin(), Settings.end());
    const TRun R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
  }
  // Runs Name; the status and the text of its run logs (the logs removed).
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    Text += TakeRunLogs(Temp.Sub("logs"));
    return {R.Status, Text};
  }
  // The files of the right side's top folder whose names end in Suffix.
  std::vector<std::string> RightFiles(const std::string& Suffix) {
    std::vector<std::string> Out;
    for (const std::string& E : SortedEntries(Right()))
      if (E.find('/') == std::string::npos && E.size() >= Suffix.size() &&
          E.compare(E.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
        Out.push_back(E);
    return Out;
  }

  // Archives and their parts left in the temporary folder.
  std::vector<std::string> LeftoverArchives() {
    std::vector<std::string> All, Out;
    FindFiles(Temp.Sub("tmp"), "", All);
    for (const std::string& F : All)
      if (std::regex_search(F, std::regex(R"(\.z(ip|[0-9]+)$)"))) Out.push_back(F);
    return Out;
  }

  // The loopback FTP server of user "u" in the folder "ftp".
  ftptest::PyFtpd FtpServer() {
    ftptest::PyOptions O;
    O.User = "u";
    O.Password = "FtpSecret7";
    ::mkdir(Temp.Sub("ftp").c_str(), 0755);
    return ftptest::PyFtpd(Temp.Sub("ftp"), O);
  }

  void SlowUploads(const std::string& Prefix, uint32_t Seed, ftptest::PyOptions& O,
                   std::unique_ptr<ftptest::PyFtpd>& Server, int& Port, std::string& Base);
  ftptest::PyFtpd Restarted(ftptest::PyOptions& O, int Port);
  void ExpectOnePackage(const std::string& Base, const std::string& Prefix, const std::string& Log);

  time_t When = 0;
};

TEST_F(ZipRunTest, EachFileIsZippedOnItsOwnAndASecondRunDoesNothing) {
  const std::string A(1234, 'a');
  WriteDated(Left() + "/a.txt", A, When);
  ::mkdir((Left() + "/sub").c_str(), 0755);
  WriteDated(Left() + "/sub/b.bin", Noise(5000, 3), When - 60);
  Add("Each", Left(), {"ZipFilesIndividually"});

  auto [Status, Log] = RunProfile("Each");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(SortedEntries(Right()), (std::vector<std::string>{"a.txt.s1234.zip", "sub/", "sub/b.bin.s5000.zip"}))
      << Log;
  EXPECT_TRUE(Has(Log, "COPY L->R")) << Log;
  auto [UnzipStatus, Listing] = Shell("unzip -l '" + Right() + "/a.txt.s1234.zip'");
  EXPECT_EQ(UnzipStatus, 0) << Listing;
  EXPECT_TRUE(Has(Listing, "1234  ") && Has(Listing, " a.txt\n") && Has(Listing, "1 file")) << Listing;
  std::tie(UnzipStatus, Listing) = Shell("zipinfo -1 '" + Right() + "/sub/b.bin.s5000.zip'");
  EXPECT_EQ(Listing, "b.bin\n");
  std::tie(UnzipStatus, Listing) = Shell("unzip -p '" + Right() + "/sub/b.bin.s5000.zip'");
  EXPECT_EQ(Listing == Noise(5000, 3), true);

  std::tie(Status, Log) = RunProfile("Each");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
  // No archive is left in the temporary folder.
  std::vector<std::string> Stale;
  FindFiles(Temp.Sub("tmp"), ".zip", Stale);
  EXPECT_TRUE(Stale.empty()) << Stale.front();
}

TEST_F(ZipRunTest, FilesZippedStraightIntoTheDestinationAreMovedIntoPlace) {
  const std::string Big = Noise(10000, 5);
  WriteDated(Left() + "/big.bin", Big, When);
  WriteDated(Left() + "/small.txt", "small", When);
  // A working archive that a killed run left behind is cleared away.
  WriteFile(Right() + "/small.txt.$$$", "stale");
  Add("Direct", Left(), {"ZipFilesIndividually", "ZipDirectlyToDest"});
  auto [Status, Log] = RunProfile("Direct");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(SortedEntries(Right()), (std::vector<std::string>{"big.bin.s10000.zip", "small.txt.s5.zip"})) << Log;
  auto [Tested, Out] = Shell("unzip -p '" + Right() + "/big.bin.s10000.zip'");
  EXPECT_EQ(Out == Big, true);
  std::tie(Tested, Out) = Shell("unzip -p '" + Right() + "/small.txt.s5.zip'");
  EXPECT_EQ(Out, "small");
  std::tie(Status, Log) = RunProfile("Direct");
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
}

TEST_F(ZipRunTest, AnEncryptedArchiveOpensOnlyWithThePassPhrase) {
  WriteDated(Left() + "/secret.txt", "the secret content\n", When);
  Add("Enc", Left(), {"ZipFilesIndividually", "/EncryptionLevel=6", "/EncryptionPassword=" + kPhrase});
  auto [Status, Log] = RunProfile("Enc");
  EXPECT_EQ(Status, 0) << Log;
  const std::string Zip = Right() + "/secret.txt.s19.zip";
  ASSERT_GE(SizeOf(Zip), 0) << Log;
  auto [Test, Out] = Shell("7z t -p'" + kPhrase + "' '" + Zip + "'");
  EXPECT_EQ(Test, 0) << Out;
  std::tie(Test, Out) = Shell("7z l -slt '" + Zip + "'");
  EXPECT_TRUE(Has(Out, "AES-256")) << Out;
  std::tie(Test, Out) = Shell("7z t -pwrong '" + Zip + "'");
  EXPECT_NE(Test, 0) << Out;
  EXPECT_FALSE(Has(Log, kPhrase));
  std::tie(Status, Log) = RunProfile("Enc");
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
}

TEST_F(ZipRunTest, APackageWrittenToTheDestinationIsSplitIntoPartsOfTheSizeLimit) {
  // Stored profiles keep package sizes from 4096 bytes up.
  for (int I = 0; I < 3; ++I) WriteDated(Left() + "/f" + std::to_string(I), Noise(6000, I + 1), When);
  struct Case {
    std::string Size;
    bool Split;
  };
  for (const Case& C : std::vector<Case>{{"4096", true}, {"1099511627776", false}}) {
    SCOPED_TRACE(C.Size);
    testsupport::RemoveTree(Right());
    ::mkdir(Right().c_str(), 0755);
    const std::string Name = "Pkg" + C.Size;
    Add(Name, Left(), {"UseZIPPackages", "UseProfileNameForPackage", "DontTimestampZIPs", "ZipDirectlyToDest",
                       "/MaxPackageSize=" + C.Size});
    auto [Status, Log] = RunProfile(Name);
    EXPECT_EQ(Status, 0) << Log;
    const std::string Zip = Right() + "/" + Name + ".zip";
    ASSERT_GT(SizeOf(Zip), 0) << Log;
    const std::vector<std::string> Parts = RightFiles(".z01");
    EXPECT_EQ(Parts.size(), C.Split ? 1u : 0u);
    if (C.Split) {
      for (int I = 1;; ++I) {
        char Ext[16];
        std::snprintf(Ext, sizeof Ext, ".z%02d", I);
        const int64_t Size = SizeOf(Right() + "/" + Name + Ext);
        if (Size < 0) {
          EXPECT_GT(I, 4);
          break;
        }
        EXPECT_EQ(Size, 4096) << Ext;
      }
      auto [Joined, Out] = Shell("cd '" + Right() + "' && zip -s 0 '" + Name + ".zip' --out joined.zip && unzip -t joined.zip");
      EXPECT_EQ(Joined, 0) << Out;
      EXPECT_TRUE(Has(Out, "No errors detected")) << Out;
      std::tie(Joined, Out) = Shell("7z t '" + Zip + "'");
      EXPECT_EQ(Joined, 0) << Out;
    } else {
      auto [Tested, Out] = Shell("unzip -t '" + Zip + "'");
      EXPECT_EQ(Tested, 0) << Out;
      EXPECT_TRUE(Has(Out, "f0") && Has(Out, "f1") && Has(Out, "f2")) << Out;
    }
  }
}

TEST_F(ZipRunTest, APackageIsCompletedAtItsFileLimit) {
  for (int I = 0; I < 4; ++I) WriteDated(Left() + "/n" + std::to_string(I) + ".txt", "file " + std::to_string(I), When);
  Add("Three", Left(), {"UseZIPPackages", "ZipDirectlyToDest", "/FilesPerPackage=3"});
  auto [Status, Log] = RunProfile("Three");
  EXPECT_EQ(Status, 0) << Log;
  const std::vector<std::string> Zips = RightFiles(".zip");
  ASSERT_EQ(Zips.size(), 2u) << Log;
  int Entries = 0;
  for (const std::string& Z : Zips) {
    EXPECT_EQ(Z.compare(0, 7, "Backup "), 0) << Z;
    auto [Listed, Out] = Shell("zipinfo -1 '" + Right() + "/" + Z + "'");
    EXPECT_EQ(Listed, 0) << Out;
    for (char Ch : Out) Entries += Ch == '\n';
  }
  EXPECT_EQ(Entries, 4);
}

TEST_F(ZipRunTest, AFixedNamePackageReplacesAStubAndIsAddedToLater) {
  WriteDated(Left() + "/a.txt", "first", When);
  WriteDated(Left() + "/b.txt", "second", When);
  WriteFile(Right() + "/Fixed.zip", std::string(20, 'x'));
  Add("Fixed", Left(), {"UseZIPPackages", "UseProfileNameForPackage", "DontTimestampZIPs", "ZipDirectlyToDest",
                        "/FilesPerPackage=1"});
  auto [Status, Log] = RunProfile("Fixed");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "Existing ZIP file has been deleted: " + Right() + "/Fixed.zip")) << Log;
  auto [Listed, Out] = Shell("zipinfo -1 '" + Right() + "/Fixed.zip'");
  EXPECT_EQ(Out, "a.txt\nb.txt\n") << "one package although a file completes none with a fixed name";

  WriteDated(Left() + "/c.txt", "third", When + 60);
  std::tie(Status, Log) = RunProfile("Fixed");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "ZIP file already exists: " + Right() + "/Fixed.zip")) << Log;
  std::tie(Listed, Out) = Shell("unzip -l '" + Right() + "/Fixed.zip'");
  EXPECT_TRUE(Has(Out, "a.txt") && Has(Out, "b.txt") && Has(Out, "c.txt") && Has(Out, "3 files")) << Out;
}

TEST_F(ZipRunTest, APackageNamedAfterTheProfileHasAValidFileName) {
  WriteDated(Left() + "/a.txt", "first", When);
  Add("My:Files/Set.", Left(), {"UseZIPPackages", "UseProfileNameForPackage", "DontTimestampZIPs", "ZipDirectlyToDest"});
  auto [Status, Log] = RunProfile("My:Files/Set.");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(SortedEntries(Right()), std::vector<std::string>{"My.Files-Set.zip"}) << Log;
}

TEST_F(ZipRunTest, APackageThatCannotBeWrittenSwitchesTheRunToNormalCopying) {
  WriteDated(Left() + "/a.txt", "first", When);
  WriteDated(Left() + "/b.txt", "second", When);
  // A folder where the package belongs: it cannot be opened as an archive.
  ::mkdir((Right() + "/Stuck.zip").c_str(), 0755);
  Add("Stuck", Left(), {"UseZIPPackages", "UseProfileNameForPackage", "DontTimestampZIPs", "ZipDirectlyToDest"});
  auto [Status, Log] = RunProfile("Stuck");
  // The files arrive; the result still tells that packaging failed.
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_TRUE(Has(Log, "Error creating ZIP package(s). Operation may be incomplete!")) << Log;
  EXPECT_EQ(ReadFile(Right() + "/a.txt"), "first");
  EXPECT_EQ(ReadFile(Right() + "/b.txt"), "second");
  const std::string Line = "Error creating or writing to ZIP package, switching to normal copying mode.";
  const size_t First = Log.find(Line);
  ASSERT_NE(First, std::string::npos) << Log;
  EXPECT_EQ(Log.find(Line, First + 1), std::string::npos) << Log;
  EXPECT_TRUE(Has(Log, "Cannot ZIP : " + Right() + "/Stuck.zip")) << Log;
}

TEST_F(ZipRunTest, AFileOnAServerIsDownloadedThenZipped) {
  ftptest::PyFtpd Server = FtpServer();
  ASSERT_TRUE(Server.Ok());
  ::mkdir((Server.Root() + "/base").c_str(), 0755);
  const std::string Data = Noise(70000, 11);
  WriteDated(Server.Root() + "/base/remote.bin", Data, When);
  const std::string Url = "ftp://u:FtpSecret7@127.0.0.1:" + std::to_string(Server.Port()) + "/base";
  Add("FromServer", Url, {"ZipFilesIndividually"});
  auto [Status, Log] = RunProfile("FromServer");
  EXPECT_EQ(Status, 0) << Log;
  const std::string Zip = Right() + "/remote.bin.s70000.zip";
  ASSERT_GT(SizeOf(Zip), 0) << Log;
  auto [Out, Content] = Shell("unzip -p '" + Zip + "'");
  EXPECT_EQ(Content == Data, true);
  std::tie(Out, Content) = Shell("zipinfo -1 '" + Zip + "'");
  EXPECT_EQ(Content, "remote.bin\n");
  // The downloaded copy is gone from the temporary folder.
  std::vector<std::string> Leftovers;
  FindFiles(Temp.Sub("tmp"), ".$$$", Leftovers);
  EXPECT_TRUE(Leftovers.empty()) << Leftovers.front();
  std::tie(Status, Log) = RunProfile("FromServer");
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
}


TEST_F(ZipRunTest, APartiallyUpdatedFileIsZippedSliceBySlice) {
  // 600,000 bytes: above the smallest file updated partially (512 KiB), in
  // 293 slices of 2,048 bytes.
  std::string Data = Noise(600000, 21);
  WriteDated(Left() + "/big.bin", Data, When);
  Add("Slices", Left(), {"ZipFilesIndividually", "PartialFileUpdating"});
  auto [Status, Log] = RunProfile("Slices");
  EXPECT_EQ(Status, 0) << Log;
  std::vector<std::string> Zips = RightFiles(".zip");
  ASSERT_EQ(Zips.size(), 1u) << Log;
  // A new chain: its own sequence ID, number 0, an initial full version.
  std::smatch M;
  ASSERT_TRUE(std::regex_match(Zips[0], M, std::regex(R"(big\.bin\.i([1-9][0-9]*)\.n0\.k6\.s600000\.zip)")))
      << Zips[0];
  const std::string Id = M[1];
  const std::string Full = Zips[0];
  auto [Listed, Out] = Shell("zipinfo -1 '" + Right() + "/" + Full + "'");
  EXPECT_EQ(Out, "big.bin_offs_0.part\nMD5.TXT\n");
  std::tie(Listed, Out) = Shell("unzip -p '" + Right() + "/" + Full + "' big.bin_offs_0.part");
  EXPECT_EQ(Out == Data, true);
  std::tie(Listed, Out) = Shell("zipinfo -v '" + Right() + "/" + Full + "'");
  EXPECT_TRUE(Has(Out, "SliceSize: 2048, SeqID: " + Id + ", SeqNum: 0")) << Out;
  const auto Md5Of = [&](const std::string& Zip) {
    auto [Read, Sum] = Shell("unzip -p '" + Right() + "/" + Zip + "' MD5.TXT");
    return Sum;
  };
  const auto Expected = [&] {
    WriteFile(Temp.Sub("expected.bin"), Data);
    auto [Summed, Sum] = Shell("md5sum '" + Temp.Sub("expected.bin") + "' | cut -c1-32 | tr -d '\\n' | tr a-f A-F");
    return Sum;
  };
  EXPECT_EQ(Md5Of(Full), Expected());
  // The table of the zipped file is kept for the next version.
  const std::string Db = [&] {
    std::vector<std::string> Files;
    FindFiles(Temp.Sub("home"), ".syncsq3db", Files);
    return Files.size() == 1 ? Files[0] : std::string();
  }();
  std::tie(Listed, Out) = Shell("sqlite3 -readonly '" + Db + "' 'SELECT length(DATA) FROM MDFIVES;'");
  EXPECT_EQ(Out, std::to_string(293 * 16) + "\n") << Log;

  std::tie(Status, Log) = RunProfile("Slices");
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;

  // 100 bytes change inside slice 146 (bytes 299,008 to 301,055): the next
  // version holds only that slice, with the header, and the new file's
  // digest; the full version it builds on stays.
  Data.replace(300000, 100, Noise(100, 22));
  WriteDated(Left() + "/big.bin", Data, When + 120);
  std::tie(Status, Log) = RunProfile("Slices");
  EXPECT_EQ(Status, 0) << Log;
  const std::string Next = "big.bin.i" + Id + ".n1.o0.k0.s600000.zip";
  EXPECT_EQ(RightFiles(".zip"), (std::vector<std::string>{Full, Next})) << Log;
  std::tie(Listed, Out) = Shell("zipinfo -1 '" + Right() + "/" + Next + "'");
  EXPECT_EQ(Out, "big.bin_offs_299008.part\nMD5.TXT\n");
  std::tie(Listed, Out) = Shell("unzip -p '" + Right() + "/" + Next + "' big.bin_offs_299008.part");
  EXPECT_EQ(Out == Data.substr(299008, 2048), true);
  std::tie(Listed, Out) = Shell("zipinfo -v '" + Right() + "/" + Next + "'");
  EXPECT_TRUE(Has(Out, "SliceSize: 2048, SeqID: " + Id + ", SeqNum: 1, DepSeqNum: 0, DependsOn: " + Full)) << Out;
  EXPECT_EQ(Md5Of(Next), Expected());
  EXPECT_TRUE(Has(Log, "COPY L->R " + Left() + "/big.bin")) << Log;
  std::tie(Status, Log) = RunProfile("Slices");
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
}

TEST_F(ZipRunTest, AFileLargerThanItsArchiveLimitGoesOnInFurtherArchives) {
  const std::string Data = Noise(600000, 23);
  WriteDated(Left() + "/big.bin", Data, When);
  Add("Limited", Left(), {"ZipFilesIndividually", "PartialFileUpdating", "/MaxPackageSize=262144"});
  auto [Status, Log] = RunProfile("Limited");
  EXPECT_EQ(Status, 0) << Log;
  const std::vector<std::string> Zips = RightFiles(".zip");
  ASSERT_GE(Zips.size(), 3u) << Log;
  // One chain: each archive the next version, building on the one before;
  // the last one completes the file.
  std::smatch M;
  ASSERT_TRUE(std::regex_match(Zips[0], M, std::regex(R"(big\.bin\.i([1-9][0-9]*)\.n0\.k-1\.s600000\.zip)")))
      << Zips[0];
  const std::string Id = M[1];
  std::string Joined(Data.size(), '\0');
  size_t Covered = 0;
  for (size_t I = 0; I < Zips.size(); ++I) {
    SCOPED_TRACE(Zips[I]);
    const std::string Want = "big.bin.i" + Id + ".n" + std::to_string(I) +
                             (I == 0 ? "" : ".o" + std::to_string(I - 1)) +
                             (I + 1 == Zips.size() ? ".k6" : ".k-1") + ".s600000.zip";
    EXPECT_NE(std::find(Zips.begin(), Zips.end(), Want), Zips.end()) << Log;
    auto [Listed, Names] = Shell("zipinfo -1 '" + Right() + "/" + Want + "'");
    EXPECT_EQ(Has(Names, "MD5.TXT"), I + 1 == Zips.size()) << Names;
    std::istringstream Lines(Names);
    for (std::string Name; std::getline(Lines, Name);) {
      std::smatch Part;
      if (!std::regex_match(Name, Part, std::regex(R"(big\.bin_offs_([0-9]+)\.part)"))) continue;
      const size_t At = std::stoul(Part[1]);
      auto [Read, Bytes] = Shell("unzip -p '" + Right() + "/" + Want + "' '" + Name + "'");
      ASSERT_LE(At + Bytes.size(), Joined.size());
      Joined.replace(At, Bytes.size(), Bytes);
      Covered += Bytes.size();
    }
  }
  EXPECT_EQ(Covered, Data.size());
  EXPECT_EQ(Joined == Data, true);
  EXPECT_TRUE(Has(Log, "Continuing " + Left() + "/big.bin in a further ZIP file from ")) << Log;
  std::tie(Status, Log) = RunProfile("Limited");
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
}

TEST_F(ZipRunTest, FilesLostByAFailedPackageWriteAreErrorsAndTheNextRunCopiesThem) {
  for (int I = 0; I < 3; ++I) WriteDated(Left() + "/f" + std::to_string(I), Noise(200000, I + 7), When);
  Add("Full", Left(), {"UseZIPPackages", "UseProfileNameForPackage", "DontTimestampZIPs", "ZipDirectlyToDest"});
  const std::string Zip = Right() + "/Full.zip";
  std::pair<int, std::string> First;
  {
    // The three files are queued, then the package of 600 KB cannot be written.
    TFileSizeLimit Limit(256 * 1024);
    First = RunProfile("Full");
  }
  auto [Status, Log] = First;
  EXPECT_NE(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "Errors with 3 File(s).")) << Log;
  for (int I = 0; I < 3; ++I)
    EXPECT_TRUE(Has(Log, "Not in the package, will be copied next time: " + Left() + "/f" + std::to_string(I)))
        << Log;
  EXPECT_LT(SizeOf(Zip), 200000) << Log;

  std::tie(Status, Log) = RunProfile("Full");
  EXPECT_EQ(Status, 0) << Log;
  auto [Tested, Out] = Shell("unzip -t '" + Zip + "'");
  EXPECT_EQ(Tested, 0) << Out << Log;
  EXPECT_TRUE(Has(Out, "f0") && Has(Out, "f1") && Has(Out, "f2") && Has(Out, "No errors detected")) << Out;
}

TEST_F(ZipRunTest, AFileZippedOnItsOwnAndSplitArrivesWithAllItsParts) {
  const std::string Data = Noise(20000, 5);
  WriteDated(Left() + "/big.bin", Data, When);
  Add("Split", Left(), {"ZipFilesIndividually", "/MaxPackageSize=4096"});
  auto [Status, Log] = RunProfile("Split");
  EXPECT_EQ(Status, 0) << Log;
  const std::vector<std::string> Want = {"big.bin.s20000.z01", "big.bin.s20000.z02", "big.bin.s20000.z03",
                                         "big.bin.s20000.z04", "big.bin.s20000.zip"};
  EXPECT_EQ(SortedEntries(Right()), Want) << Log;
  for (size_t I = 0; I + 1 < Want.size(); ++I) EXPECT_EQ(SizeOf(Right() + "/" + Want[I]), 4096) << Want[I];
  auto [Joined, Out] = Shell("cd '" + Right() + "' && zip -s 0 big.bin.s20000.zip --out '" + Temp.Sub("joined.zip") +
                             "' >/dev/null && unzip -p '" + Temp.Sub("joined.zip") + "'");
  EXPECT_EQ(Joined, 0) << Out;
  EXPECT_EQ(Out == Data, true);
  EXPECT_EQ(LeftoverArchives(), std::vector<std::string>{});
  std::tie(Status, Log) = RunProfile("Split");
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;

  // A part that cannot be written takes the whole archive with it, on both
  // sides; the next run sends it whole.
  WriteDated(Left() + "/two.bin", Noise(20000, 6), When);
  ::mkdir((Right() + "/two.bin.s20000.z02").c_str(), 0755);
  std::tie(Status, Log) = RunProfile("Split");
  EXPECT_NE(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "Error copying part: two.bin.s20000.z02")) << Log;
  for (const char* Gone : {"two.bin.s20000.zip", "two.bin.s20000.z01", "two.bin.s20000.z03"})
    EXPECT_EQ(SizeOf(Right() + "/" + Gone), -1) << Gone;
  EXPECT_EQ(LeftoverArchives(), std::vector<std::string>{});
  ::rmdir((Right() + "/two.bin.s20000.z02").c_str());
  std::tie(Status, Log) = RunProfile("Split");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(SizeOf(Right() + "/two.bin.s20000.z02"), 4096) << Log;
  std::tie(Joined, Out) = Shell("cd '" + Right() + "' && zip -s 0 two.bin.s20000.zip --out '" +
                                Temp.Sub("joined2.zip") + "' && unzip -tq '" + Temp.Sub("joined2.zip") + "'");
  EXPECT_EQ(Joined, 0) << Out;
}

// Joins the parts of the split archive Zip into one archive and tests it;
// the test's output.
std::pair<int, std::string> JoinAndTest(const std::string& Zip, const std::string& Joined) {
  return Shell("zip -s 0 '" + Zip + "' --out '" + Joined + "' && unzip -t '" + Joined + "' && rm -f '" + Joined + "'");
}

TEST_F(ZipRunTest, PackagesBuiltInTheTemporaryFolderArriveAtTheDestination) {
  for (int I = 0; I < 4; ++I) WriteDated(Left() + "/p" + std::to_string(I), Noise(6000, I + 20), When);
  Add("Sent", Left(), {"UseZIPPackages", "/FilesPerPackage=3", "/MaxPackageSize=4096"});
  auto [Status, Log] = RunProfile("Sent");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "Copying ZIP Archive to " + Right() + "/Backup ")) << Log;
  const std::vector<std::string> Zips = RightFiles(".zip");
  ASSERT_EQ(Zips.size(), 2u) << Log;
  std::string Listed;
  for (const std::string& Z : Zips) {
    SCOPED_TRACE(Z);
    EXPECT_EQ(Z.compare(0, 7, "Backup "), 0);
    const std::string Stem = Z.substr(0, Z.size() - 4);
    EXPECT_EQ(SizeOf(Right() + "/" + Stem + ".z01"), 4096) << Log;
    auto [Tested, Out] = JoinAndTest(Right() + "/" + Z, Temp.Sub("joined.zip"));
    EXPECT_EQ(Tested, 0) << Out;
    EXPECT_TRUE(Has(Out, "No errors detected")) << Out;
    Listed += Out;
  }
  for (int I = 0; I < 4; ++I) EXPECT_TRUE(Has(Listed, "p" + std::to_string(I))) << Listed;
  EXPECT_EQ(LeftoverArchives(), std::vector<std::string>{});
  EXPECT_TRUE(Has(Log, "Number of ZIP packages copied to destination: 2")) << Log;
  EXPECT_TRUE(Has(Log, "Copied To Right Side: 4")) << Log;
}

TEST_F(ZipRunTest, PackagesAreUploadedToAServer) {
  for (int I = 0; I < 3; ++I) WriteDated(Left() + "/u" + std::to_string(I), Noise(6000, I + 30), When);
  for (const bool Vsftpd : {false, true}) {
    SCOPED_TRACE(Vsftpd ? "vsftpd" : "pyftpdlib");
    testsupport::ScopedTempDir ServerDir;
    std::unique_ptr<ftptest::LoopbackFtpServer> Server;
    std::string Login = "anonymous:guest";
    if (Vsftpd) {
      Server = std::make_unique<ftptest::Vsftpd>(ServerDir.Path(), "", "", 0);
    } else {
      ftptest::PyOptions O;
      O.User = "u";
      O.Password = "FtpSecret7";
      Server = std::make_unique<ftptest::PyFtpd>(ServerDir.Path(), O);
      Login = "u:FtpSecret7";
    }
    ASSERT_TRUE(Server->Ok());
    const std::string Base = Server->Root() + "/base";
    ::mkdir(Base.c_str(), 0777);
    const std::string Url = "ftp://" + Login + "@127.0.0.1:" + std::to_string(Server->Port()) + "/base/";
    const std::string Name = Vsftpd ? "Vs" : "Up";
    const TRun Added = Run({"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left() + "/", "/RIGHT=" + Url, "/MODE=STANDARD",
                            "LeftToRight", "UseZIPPackages", "UseProfileNameForPackage", "/MaxPackageSize=4096"});
    ASSERT_EQ(Added.Status, 0) << Added.Err;
    auto [Status, Log] = RunProfile(Name);
    EXPECT_EQ(Status, 0) << Log;
    std::vector<std::string> Zips;
    for (const std::string& E : SortedEntries(Base))
      if (std::regex_match(E, std::regex(Name + R"(-.*\.zip)"))) Zips.push_back(E);
    ASSERT_EQ(Zips.size(), 1u) << Log;
    const std::string Stem = Zips[0].substr(0, Zips[0].size() - 4);
    EXPECT_EQ(SizeOf(Base + "/" + Stem + ".z01"), 4096) << Log;
    auto [Tested, Out] = JoinAndTest(Base + "/" + Zips[0], Temp.Sub("joined.zip"));
    EXPECT_EQ(Tested, 0) << Out;
    EXPECT_TRUE(Has(Out, "u0") && Has(Out, "u1") && Has(Out, "u2")) << Out;
    for (const std::string& E : SortedEntries(Base)) EXPECT_EQ(E.find(".$$$"), std::string::npos) << E;
    EXPECT_EQ(LeftoverArchives(), std::vector<std::string>{});
    EXPECT_TRUE(Has(Log, "Number of ZIP packages copied to destination: 1")) << Log;
  }
}

// Three files named Prefix0..2 on the left, a server whose uploads are
// slow (its port, and its folder Base), and the package profile "Up" that
// sends them there in parts.
void ZipRunTest::SlowUploads(const std::string& Prefix, uint32_t Seed, ftptest::PyOptions& O,
                             std::unique_ptr<ftptest::PyFtpd>& Server, int& Port, std::string& Base) {
  O.User = "u";
  O.Password = "FtpSecret7";
  O.UploadDelayMs = 300;
  ::mkdir(Temp.Sub("ftp").c_str(), 0755);
  Server = std::make_unique<ftptest::PyFtpd>(Temp.Sub("ftp"), O);
  ASSERT_TRUE(Server->Ok());
  Port = Server->Port();
  Base = Server->Root() + "/base";
  ::mkdir(Base.c_str(), 0755);
  for (uint32_t I = 0; I < 3; ++I) WriteDated(Left() + "/" + Prefix + std::to_string(I), Noise(6000, I + Seed), When);
  const std::string Url = "ftp://u:FtpSecret7@127.0.0.1:" + std::to_string(Port) + "/base/";
  const TRun Added = Run({"ADD", "/NEWNAME=Up", "/LEFT=" + Left() + "/", "/RIGHT=" + Url, "/MODE=STANDARD",
                          "LeftToRight", "UseZIPPackages", "UseProfileNameForPackage", "/MaxPackageSize=4096"});
  ASSERT_EQ(Added.Status, 0) << Added.Err;
}

// The server started again where it listened, at full speed.
ftptest::PyFtpd ZipRunTest::Restarted(ftptest::PyOptions& O, int Port) {
  ::unlink(Temp.Sub("ftp/pyftpd.port").c_str());
  O.UploadDelayMs = 0;
  O.Port = Port;
  return ftptest::PyFtpd(Temp.Sub("ftp"), O);
}

// Base holds one package "Up-….zip" with its parts, and the files
// Prefix0..2 in it.
void ZipRunTest::ExpectOnePackage(const std::string& Base, const std::string& Prefix, const std::string& Log) {
  std::vector<std::string> Zips;
  for (const std::string& E : SortedEntries(Base))
    if (std::regex_match(E, std::regex(R"(Up-.*\.zip)"))) Zips.push_back(E);
  ASSERT_EQ(Zips.size(), 1u) << Log;
  auto [Tested, Out] = JoinAndTest(Base + "/" + Zips[0], Temp.Sub("joined.zip"));
  EXPECT_EQ(Tested, 0) << Out;
  for (int I = 0; I < 3; ++I) EXPECT_TRUE(Has(Out, Prefix + std::to_string(I))) << Out;
}

TEST_F(ZipRunTest, AnUploadStoppedMidwayIsResumedFirstByTheNextRun) {
  ftptest::PyOptions O;
  std::unique_ptr<ftptest::PyFtpd> Server;
  int Port = 0;
  std::string Base;
  ASSERT_NO_FATAL_FAILURE(SlowUploads("r", 50, O, Server, Port, Base));

  // The server stops as soon as the first part is on its way to it.
  std::atomic<bool> Stop{false};
  std::thread Watcher([&] {
    if (testsupport::WaitUntil([&] { return Stop.load() || !SortedEntries(Base).empty(); }, std::chrono::minutes(5)) &&
        !Stop.load())
      Server.reset();
  });
  auto [Status, Log] = RunProfile("Up");
  Stop = true;
  Watcher.join();
  ASSERT_FALSE(Server) << "the upload never began: " << Log;
  EXPECT_NE(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "Error copying, will retry next time: ")) << Log;
  EXPECT_TRUE(Has(ReadFile(Cfg()), "Error copying, will retry next time: "));
  const std::vector<std::string> Kept = LeftoverArchives();
  EXPECT_FALSE(Kept.empty()) << Log;
  // The ".zip" part, sent last, never arrived.
  for (const std::string& E : SortedEntries(Base)) EXPECT_FALSE(std::regex_match(E, std::regex(R"(.*\.zip)"))) << E;

  // Started again where it listened, the server gets the package from the
  // next run before anything else; the package is of today, so the run
  // ends there.
  ftptest::PyFtpd Again = Restarted(O, Port);
  ASSERT_TRUE(Again.Ok());
  std::tie(Status, Log) = RunProfile("Up");
  EXPECT_EQ(Status, 0) << Log;
  // The parts left behind are moved there, and the run stores its result.
  for (const std::string& Kept1 : Kept) {
    const std::string Name = Kept1.substr(Kept1.rfind('/') + 1);
    const size_t At = Log.find("/" + Name + "  (");
    ASSERT_NE(At, std::string::npos) << Name << Log;
    EXPECT_EQ(Log.rfind("MOVE ", At), Log.rfind('\n', At) + 1) << Name;
  }
  EXPECT_TRUE(Has(ReadFile(Cfg()), "Completed previous transfer."));
  ExpectOnePackage(Base, "r", Log);
  EXPECT_EQ(LeftoverArchives(), std::vector<std::string>{});
}

// The stored result of profile Name, and a new one written in its place.
std::string StoredResult(const std::string& Cfg, const std::string& Name) {
  return StoredValue(Cfg, "Reports", "rep_" + Name);
}
void StoreResult(const std::string& Cfg, const std::string& Name, const std::string& Text) {
  TNxSQLIniFile File(Utf8ToWide(Cfg));
  File.WriteString("Reports", "rep_" + Name, Text);
  File.UpdateFile();
}

// The stored result names the parts to send again and where to; it is read
// from the settings file, so a resume sends only parts of this program's
// own package folder, and only to the profile's own destination.
TEST_F(ZipRunTest, AResumeSendsOnlyOurOwnPartsToTheProfilesOwnFolder) {
  for (int I = 0; I < 2; ++I) WriteDated(Left() + "/l" + std::to_string(I), Noise(5000, I + 60), When);
  Add("Local", Left(), {"UseZIPPackages", "UseProfileNameForPackage", "DontTimestampZIPs"});
  auto [Status, Log] = RunProfile("Local");
  ASSERT_EQ(Status, 0) << Log;
  // A package of today left in a package folder by a failed transfer.
  const std::string Folder = Temp.Sub("tmp/CorvellePackages-k3Xq9Z");
  ASSERT_EQ(::mkdir(Folder.c_str(), 0700), 0);
  auto [Zipped, ZipOut] = Shell("cd '" + Left() + "' && zip -q '" + Folder + "/Resumed.zip' l0 l1");
  ASSERT_EQ(Zipped, 0) << ZipOut;
  const std::string Head = "Error copying, will retry next time: ";

  // Parts outside the package folder are not sent; the run goes on as usual.
  const std::string Evil = Temp.Sub("evil");
  ::mkdir(Evil.c_str(), 0700);
  WriteFile(Evil + "/Secret.zip", "not ours");
  StoreResult(Cfg(), "Local", Head + Evil + "/Secret.z*->" + Right() + "/");
  std::tie(Status, Log) = RunProfile("Local");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "Not resuming the package upload: " + Evil + "/Secret.z* is not in this program's package folder."))
      << Log;
  EXPECT_TRUE(Has(Log, "Continuing normally after resuming the last package upload.")) << Log;
  EXPECT_EQ(ReadFile(Evil + "/Secret.zip"), "not ours");
  EXPECT_EQ(SizeOf(Right() + "/Secret.zip"), -1);

  // Our parts, but another destination: refused as well.
  const std::string Elsewhere = Temp.Sub("elsewhere");
  ::mkdir(Elsewhere.c_str(), 0755);
  StoreResult(Cfg(), "Local", Head + Folder + "/Resumed.z*->" + Elsewhere + "/");
  std::tie(Status, Log) = RunProfile("Local");
  EXPECT_TRUE(Has(Log, "Not resuming the package upload: " + Elsewhere + "/ is not the package folder of this profile."))
      << Log;
  EXPECT_EQ(SortedEntries(Elsewhere), std::vector<std::string>{});
  EXPECT_GT(SizeOf(Folder + "/Resumed.zip"), 0);

  // Our parts to the profile's right side: they go there, and the run ends.
  StoreResult(Cfg(), "Local", Head + Folder + "/Resumed.z*->" + Right() + "/");
  std::tie(Status, Log) = RunProfile("Local");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "Resuming the ZIP Package upload has been successful.")) << Log;
  EXPECT_EQ(StoredResult(Cfg(), "Local"), "Completed previous transfer.");
  auto [Tested, Out] = Shell("unzip -t '" + Right() + "/Resumed.zip'");
  EXPECT_EQ(Tested, 0) << Out << Log;
  EXPECT_TRUE(Has(Out, "l0") && Has(Out, "l1")) << Out;
  EXPECT_EQ(SizeOf(Folder + "/Resumed.zip"), -1) << "the part left the package folder";

  // The same part once more, though the destination holds it already: it
  // is moved over its copy, the retrying ends (the stored result no longer
  // asks for it), and the next run does not try again.
  auto [Copied, CopyOut] = Shell("cp -p '" + Right() + "/Resumed.zip' '" + Folder + "/Resumed.zip'");
  ASSERT_EQ(Copied, 0) << CopyOut;
  StoreResult(Cfg(), "Local", Head + Folder + "/Resumed.z*->" + Right() + "/");
  std::tie(Status, Log) = RunProfile("Local");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_FALSE(Has(Log, "Reinstating old result")) << Log;
  EXPECT_EQ(StoredResult(Cfg(), "Local"), "Completed previous transfer.");
  EXPECT_EQ(SizeOf(Folder + "/Resumed.zip"), -1);
  std::tie(Status, Log) = RunProfile("Local");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_FALSE(Has(Log, "Trying to resume the last package upload")) << Log;

  // Once more with a newer file of the part's name at the destination (a
  // day and seven minutes newer: no exact-hour or small difference that
  // would count as the same time). The copy finds nothing to send; the
  // newer file stays as it is, the part is kept and named, the retrying
  // ends and the normal run follows.
  auto [Again, AgainOut] = Shell("cp '" + Right() + "/Resumed.zip' '" + Folder + "/Resumed.zip'");
  ASSERT_EQ(Again, 0) << AgainOut;
  const std::string Newer = ReadFile(Right() + "/Resumed.zip") + "newer";
  WriteDated(Right() + "/Resumed.zip", Newer, When + 86400 + 7 * 60);
  const std::string Kept = ReadFile(Folder + "/Resumed.zip");
  WriteDated(Folder + "/Resumed.zip", Kept, When);
  StoreResult(Cfg(), "Local", Head + Folder + "/Resumed.z*->" + Right() + "/");
  std::tie(Status, Log) = RunProfile("Local");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "Resuming the ZIP Package upload has failed because no ZIP files were found to copy.")) << Log;
  EXPECT_TRUE(Has(Log, "Please note: " + Folder +
                           "/Resumed.zip was not sent, as the destination holds a newer file of that name; it is kept."))
      << Log;
  EXPECT_FALSE(Has(Log, "Reinstating old result")) << Log;
  EXPECT_TRUE(Has(Log, "Continuing normally after resuming the last package upload.")) << Log;
  EXPECT_FALSE(Has(StoredResult(Cfg(), "Local"), "will retry")) << StoredResult(Cfg(), "Local");
  EXPECT_EQ(ReadFile(Folder + "/Resumed.zip"), Kept);
  EXPECT_EQ(ReadFile(Right() + "/Resumed.zip"), Newer);
  std::tie(Status, Log) = RunProfile("Local");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_FALSE(Has(Log, "Trying to resume the last package upload")) << Log;
}

// A package of an earlier day resumed to a server that unpacks what arrives
// in its incoming folder: the run waits until the package is gone from
// there (the server here unpacks it once the run says it waits), and then
// the profile runs normally.
TEST_F(ZipRunTest, AResumedOldPackageWaitsUntilTheServerHasUnpackedIt) {
  ftptest::PyFtpd Server = FtpServer();
  ASSERT_TRUE(Server.Ok());
  const std::string Base = Server.Root() + "/base";
  const std::string Incoming = Base + "/Incoming Halvory Packages";
  ASSERT_EQ(::mkdir(Base.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Incoming.c_str(), 0755), 0);
  const std::string Host = "127.0.0.1:" + std::to_string(Server.Port());
  WriteDated(Left() + "/n0", Noise(3000, 81), When);
  const TRun Added = Run({"ADD", "/NEWNAME=Unz", "/LEFT=" + Left() + "/", "/RIGHT=ftp://u:FtpSecret7@" + Host + "/base/",
                          "/MODE=STANDARD", "LeftToRight", "UseZIPPackages", "UseProfileNameForPackage",
                          "UseRemoteUnzipService"});
  ASSERT_EQ(Added.Status, 0) << Added.Err;
  const std::string Folder = Temp.Sub("tmp/CorvellePackages-u7Wd2K");
  ASSERT_EQ(::mkdir(Folder.c_str(), 0700), 0);
  WriteDated(Left() + "/o0", "of an earlier day", When);
  auto [Zipped, ZipOut] = Shell("cd '" + Left() + "' && zip -q '" + Folder + "/Old.zip' o0 && rm o0");
  ASSERT_EQ(Zipped, 0) << ZipOut;
  WriteDated(Folder + "/Old.zip", ReadFile(Folder + "/Old.zip"), When);
  StoreResult(Cfg(), "Unz", "Error copying, will retry next time: " + Folder + "/Old.z*->ftp://" + Host +
                                "/base/Incoming Halvory Packages/");
  // The timer log is written as the run goes: it tells when the run waits.
  const std::string TimerLog = Temp.Sub("timer.log");
  {
    TNxSQLIniFile File(Utf8ToWide(Cfg()));
    File.WriteString("Main", "TimerLogFile", TimerLog);
    File.WriteString("Main", "TimerLogLevel", "1");
    File.UpdateFile();
  }

  // The server unpacks the package only once the run waits for it (and,
  // should the run never say so, after 40 s, so that the run ends).
  std::atomic<bool> Stop{false};
  bool Unpacked = false, SawWait = false;
  std::thread Unpacker([&] {
    const auto Waiting = [&] {
      std::ifstream In(TimerLog, std::ios::binary);  // none yet before the run writes it
      const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
      return Has(Text, "Waiting for ZIP Packages to be extracted on server");
    };
    SawWait = testsupport::WaitUntil([&] { return Stop.load() || Waiting(); }, std::chrono::seconds(40)) && !Stop.load();
    if (Stop.load()) return;
    Unpacked = Shell("cd '" + Base + "' && unzip -q '" + Incoming + "/Old.zip' && rm '" + Incoming + "/Old.zip'").first == 0;
  });
  const TRun R = Run({"/RUNX=Unz", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  // The resumed upload is a step of the run: one run, one log.
  EXPECT_EQ(SortedEntries(Temp.Sub("logs")).size(), 1u) << testing::PrintToString(SortedEntries(Temp.Sub("logs")));
  const int Status = R.Status;
  const std::string Log = R.Err + TakeRunLogs(Temp.Sub("logs"));
  Stop = true;
  Unpacker.join();
  EXPECT_TRUE(SawWait) << Log;
  EXPECT_TRUE(Unpacked) << Log;
  EXPECT_EQ(Status, 0) << Log;
  const size_t Wait = Log.find("Waiting for ZIP Packages to be extracted on server");
  ASSERT_NE(Wait, std::string::npos) << Log;
  EXPECT_LT(Log.find("Resuming the ZIP Package upload has been successful."), Wait) << Log;
  EXPECT_GT(Log.find("Continuing normally after resuming the last package upload."), Wait) << Log;
  EXPECT_FALSE(Has(Log, "not extracted")) << Log;
  EXPECT_EQ(ReadFile(Base + "/o0"), "of an earlier day");
  EXPECT_EQ(SizeOf(Folder + "/Old.zip"), -1);
  // The normal run sent the left side's file in a package of its own.
  std::vector<std::string> Packages;
  for (const std::string& E : SortedEntries(Incoming))
    if (std::regex_match(E, std::regex(R"(.*\.zip)"))) Packages.push_back(E);
  ASSERT_EQ(Packages.size(), 1u) << Log;
  EXPECT_NE(Packages[0], "Old.zip");
}

// A run killed while its package is on its way to the server: the package
// stays in the temporary folder whole, nothing half sent carries a final
// name, and the next run sends the files again.
TEST_F(ZipRunTest, AKillDuringThePackageUploadLeavesThePackageLocal) {
  ftptest::PyOptions O;
  std::unique_ptr<ftptest::PyFtpd> Server;
  int Port = 0;
  std::string Base;
  ASSERT_NO_FATAL_FAILURE(SlowUploads("k", 70, O, Server, Port, Base));

  // The program is killed as soon as the first part is on its way.
  const TExecVector A({"/RUNX=Up", "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()}, CORVELLE_MAIN_EXE),
      E(this->Env());
  const pid_t Child = ::fork();
  if (Child == 0) {
    if (::chdir(Temp.Path().c_str()) != 0) ::_exit(126);
    ::execve(CORVELLE_MAIN_EXE, A.Get(), E.Get());
    ::_exit(127);
  }
  ASSERT_GT(Child, 0);
  bool Ended = false;
  const bool Sent = testsupport::WaitUntil(
      [&] {
        Ended = Ended || ::waitpid(Child, nullptr, WNOHANG) == Child;
        return Ended || !SortedEntries(Base).empty();
      },
      std::chrono::seconds(120)) && !Ended;
  ::kill(Child, SIGKILL);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  ASSERT_TRUE(Sent) << "the upload never began";
  ASSERT_TRUE(WIFSIGNALED(Status)) << "the run ended before the kill";
  // Wait for the server to have taken what it received.
  Server.reset();
  for (const std::string& E : SortedEntries(Base))
    EXPECT_TRUE(std::regex_match(E, std::regex(R"(Up-.*\.z[0-9]+(\.\$\$\$)?)"))) << E;
  for (const std::string& E : SortedEntries(Base))
    if (E.size() < 4 || E.compare(E.size() - 4, 4, ".$$$") != 0) {
      EXPECT_EQ(SizeOf(Base + "/" + E), 4096) << E;
    }
  const std::vector<std::string> Kept = LeftoverArchives();
  ASSERT_FALSE(Kept.empty());
  bool HasZip = false;
  for (const std::string& K : Kept) HasZip = HasZip || std::regex_search(K, std::regex(R"(\.zip$)"));
  EXPECT_TRUE(HasZip) << "the package's last part stays local";

  ftptest::PyFtpd Again = Restarted(O, Port);
  ASSERT_TRUE(Again.Ok());
  auto [Code, Log] = RunProfile("Up");
  EXPECT_EQ(Code, 0) << Log;
  ExpectOnePackage(Base, "k", Log);
}

}  // namespace

namespace {

std::string FileMd5(const std::string& Path) {
  auto [Status, Sum] = Shell("md5sum '" + Path + "' | cut -c1-32");
  return Status == 0 ? Sum : std::string();
}

time_t MTimeOf(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 ? St.st_mtime : -1;
}

class ZipRestoreTest : public ZipRunTest {
 protected:
  // A profile that copies from the right side into Folder only.
  void AddRestore(const std::string& Name, const std::string& Folder) {
    ::mkdir(Folder.c_str(), 0755);
    const TRun R = Run({"ADD", "/NEWNAME=" + Name, "/LEFT=" + Folder + "/", "/RIGHT=" + Right() + "/",
                        "/MODE=STANDARD", "/RightToLeft", "/LeftToRight=No", "ZipFilesIndividually",
                        "PartialFileUpdating"});
    ASSERT_EQ(R.Status, 0) << R.Err;
  }
};

TEST_F(ZipRestoreTest, AFileKeptAsAChainOfPackagesIsRebuiltByteForByteWithItsTime) {
  // Version 0 holds the whole file; versions 1 and 2 only a changed slice
  // each.
  std::string Data = Noise(600000, 41);
  WriteDated(Left() + "/big.bin", Data, When);
  WriteDated(Left() + "/small.txt", "a small file\n", When - 600);
  Add("Chain", Left(), {"ZipFilesIndividually", "PartialFileUpdating"});
  auto [Status, Log] = RunProfile("Chain");
  ASSERT_EQ(Status, 0) << Log;
  Data.replace(300000, 100, Noise(100, 42));
  WriteDated(Left() + "/big.bin", Data, When + 120);
  std::tie(Status, Log) = RunProfile("Chain");
  ASSERT_EQ(Status, 0) << Log;
  Data.replace(10000, 100, Noise(100, 43));
  WriteDated(Left() + "/big.bin", Data, When + 240);
  std::tie(Status, Log) = RunProfile("Chain");
  ASSERT_EQ(Status, 0) << Log;
  std::vector<std::string> Zips = RightFiles(".zip");
  ASSERT_EQ(Zips.size(), 4u) << Log;
  const std::string Expected = FileMd5(Left() + "/big.bin");

  const std::string Back = Temp.Sub("restored");
  AddRestore("Back", Back);
  std::tie(Status, Log) = RunProfile("Back");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(FileMd5(Back + "/big.bin"), Expected) << Log;
  EXPECT_EQ(MTimeOf(Back + "/big.bin"), When + 240);
  EXPECT_EQ(ReadFile(Back + "/small.txt"), "a small file\n");
  EXPECT_EQ(MTimeOf(Back + "/small.txt"), When - 600);
  EXPECT_TRUE(Has(Log, "MD5 verified successfully for big.bin")) << Log;
  EXPECT_EQ(SortedEntries(Back), (std::vector<std::string>{"big.bin", "small.txt"})) << Log;
  EXPECT_EQ(RightFiles(".zip"), Zips) << "the packages stay";
  std::tie(Status, Log) = RunProfile("Back");
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;

  // Without its middle version the chain cannot give the file: both
  // methods fail the digest, and what was rebuilt is kept aside.
  std::string Middle;
  for (const std::string& Z : Zips)
    if (Z.find(".n1.") != std::string::npos) Middle = Z;
  ASSERT_FALSE(Middle.empty());
  ::unlink((Right() + "/" + Middle).c_str());
  const std::string Again = Temp.Sub("again");
  AddRestore("Again", Again);
  std::tie(Status, Log) = RunProfile("Again");
  EXPECT_NE(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "RETRYING THE RESTORE WITH DIFFERENT METHOD")) << Log;
  EXPECT_TRUE(Has(Log, "MD5 checksum mismatch after restore: big.bin")) << Log;
  EXPECT_EQ(MTimeOf(Again + "/big.bin"), -1) << Log;
  EXPECT_EQ(SizeOf(Again + "/big.bin.uncertainrestore"), 600000) << Log;
  EXPECT_EQ(ReadFile(Again + "/small.txt"), "a small file\n");
}

// The same chain on an FTP server: each package is fetched into a
// temporary file of its own, which goes once the file is rebuilt.
TEST_F(ZipRestoreTest, AChainOnAServerIsFetchedPackageByPackage) {
  std::string Data = Noise(600000, 44);
  WriteDated(Left() + "/big.bin", Data, When);
  Add("Chain", Left(), {"ZipFilesIndividually", "PartialFileUpdating"});
  for (int V = 0; V < 3; ++V) {
    if (V > 0) {
      Data.replace(V * 200000, 100, Noise(100, 45 + V));
      WriteDated(Left() + "/big.bin", Data, When + V * 120);
    }
    auto [Status, Log] = RunProfile("Chain");
    ASSERT_EQ(Status, 0) << Log;
  }
  const std::vector<std::string> Zips = RightFiles(".zip");
  ASSERT_EQ(Zips.size(), 3u);
  ftptest::PyOptions O;
  O.User = "u";
  O.Password = "FtpSecret7";
  ::mkdir(Temp.Sub("ftp").c_str(), 0755);
  ftptest::PyFtpd Server(Temp.Sub("ftp"), O);
  ASSERT_TRUE(Server.Ok());
  const std::string Base = Server.Root() + "/base";
  ::mkdir(Base.c_str(), 0755);
  for (const std::string& Z : Zips) {
    WriteFile(Base + "/" + Z, ReadFile(Right() + "/" + Z));
    const utimbuf Times{MTimeOf(Right() + "/" + Z), MTimeOf(Right() + "/" + Z)};
    ::utime((Base + "/" + Z).c_str(), &Times);
  }

  const std::string Back = Temp.Sub("restored");
  ::mkdir(Back.c_str(), 0755);
  const std::string Url = "ftp://u:FtpSecret7@127.0.0.1:" + std::to_string(Server.Port()) + "/base/";
  const TRun Added = Run({"ADD", "/NEWNAME=Back", "/LEFT=" + Back + "/", "/RIGHT=" + Url, "/MODE=STANDARD",
                          "/RightToLeft", "/LeftToRight=No", "ZipFilesIndividually", "PartialFileUpdating"});
  ASSERT_EQ(Added.Status, 0) << Added.Err;
  auto [Status, Log] = RunProfile("Back");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(FileMd5(Back + "/big.bin"), FileMd5(Left() + "/big.bin")) << Log;
  EXPECT_EQ(MTimeOf(Back + "/big.bin"), When + 240);
  EXPECT_TRUE(Has(Log, "MD5 verified successfully for big.bin")) << Log;
  EXPECT_EQ(SortedEntries(Back), std::vector<std::string>{"big.bin"}) << Log;
  EXPECT_EQ(LeftoverArchives(), std::vector<std::string>{}) << "the fetched packages are gone";
  EXPECT_EQ(SortedEntries(Base), Zips) << "the server keeps its packages";
}

// Files zipped one by one come back with the mode stored in their package
// and their time to the second (an odd second too, which the packages' DOS
// time cannot hold); other tools read the same time from the package.
TEST_F(ZipRestoreTest, FilesZippedOneByOneComeBackWithTheirModesAndTimes) {
  struct Case { std::string Name; mode_t Mode; time_t Time; };
  const std::vector<Case> Cases = {{"private.txt", 0640, When + 1}, {"tool.sh", 0750, When + 3},
                                   {"open.txt", 0644, When}};
  for (const Case& C : Cases) {
    WriteDated(Left() + "/" + C.Name, "content of " + C.Name, C.Time);
    ASSERT_EQ(::chmod((Left() + "/" + C.Name).c_str(), C.Mode), 0);
  }
  // Root gets the owner and group back (by number) too.
  const bool Root = testsupport::RunningAsRoot();
  const passwd* Nobody = ::getpwnam("nobody");
  ASSERT_NE(Nobody, nullptr);
  const uid_t OwnerUid = Nobody->pw_uid;
  const gid_t OwnerGid = Nobody->pw_gid;
  if (Root) {
    ASSERT_EQ(::chown((Left() + "/private.txt").c_str(), OwnerUid, OwnerGid), 0);
  }
  Add("Each", Left(), {"ZipFilesIndividually"});
  auto [Status, Log] = RunProfile("Each");
  ASSERT_EQ(Status, 0) << Log;
  auto [ListStatus, Listing] = Shell("cd '" + Temp.Path() + "' && mkdir -p other && cd other && unzip -o -q '" +
                                     Right() + "/private.txt.s" + std::to_string(std::string("content of private.txt").size()) +
                                     ".zip' && stat -c %Y private.txt");
  EXPECT_EQ(Listing, std::to_string(When + 1) + "\n") << "another tool reads the time to the second";
  if (Root) {
    const std::string Package =
        Right() + "/private.txt.s" + std::to_string(std::string("content of private.txt").size()) + ".zip";
    std::tie(ListStatus, Listing) =
        Shell("cd '" + Temp.Path() + "/other' && unzip -o -q -X '" + Package + "' && stat -c %u:%g private.txt");
    EXPECT_EQ(Listing, std::to_string(OwnerUid) + ":" + std::to_string(OwnerGid) + "\n")
        << "another tool reads the owner";
  }

  const std::string Back = Temp.Sub("restored");
  AddRestore("Back", Back);
  std::tie(Status, Log) = RunProfile("Back");
  EXPECT_EQ(Status, 0) << Log;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    struct stat St {};
    ASSERT_EQ(::stat((Back + "/" + C.Name).c_str(), &St), 0) << Log;
    EXPECT_EQ(St.st_mode & 07777, C.Mode);
    EXPECT_EQ(St.st_mtime, C.Time);
    EXPECT_EQ(ReadFile(Back + "/" + C.Name), "content of " + C.Name);
    const bool Given = Root && C.Name == "private.txt";
    EXPECT_EQ(St.st_uid, Given ? OwnerUid : ::geteuid());
    EXPECT_EQ(St.st_gid, Given ? OwnerGid : ::getegid());
  }
}

}  // namespace
