// Files copied to and from a loopback FTP server by the executable, as a
// user runs it: profiles stored with "ADD" and run with "/RUNX=" and "/S".
// Uploads, updates and deletions of an Exact Mirror to the server, the
// mirror back from it, a two-way profile, an upload that loses its
// connection halfway and resumes, and a server that refuses every upload.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/gui/main/PlantedLinks.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kSecret = "Secr3tPw";

// Bytes that differ from position to position.
std::string Pattern(size_t Size, char Seed) {
  std::string S(Size, '\0');
  for (size_t I = 0; I < Size; ++I) S[I] = static_cast<char>((I * 131 + static_cast<size_t>(Seed)) % 251);
  return S;
}

// Both trees hold the same entries, every file with the same bytes and
// modification time.
void ExpectSameTrees(const std::string& A, const std::string& B) {
  const std::vector<std::string> Entries = SortedEntries(A);
  ASSERT_EQ(Entries, SortedEntries(B));
  for (const std::string& E : Entries) {
    if (E.back() == '/') continue;
    EXPECT_EQ(ReadFile(A + "/" + E), ReadFile(B + "/" + E)) << E;
    EXPECT_EQ(ModTime(A + "/" + E), ModTime(B + "/" + E)) << E;
  }
}

class RemoteTransferRunTest : public ProgramTest {
 protected:
  void StartServer(const ftptest::PyOptions& Extra = {}) {
    ftptest::PyOptions O = Extra;
    O.User = "u";
    O.Password = kSecret;
    ::mkdir(Temp.Sub("ftp").c_str(), 0755);
    Server = std::make_unique<ftptest::PyFtpd>(Temp.Sub("ftp"), O);
    ASSERT_TRUE(Server->Ok());
    for (const std::string& Folder : {Temp.Sub("left"), Base(), Temp.Sub("logs")}) ::mkdir(Folder.c_str(), 0755);
    When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  }
  std::string Base() const { return Server->Root() + "/base"; }
  std::string Left() const { return Temp.Sub("left"); }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  std::string Url() const { return "ftp://u:" + kSecret + "@127.0.0.1:" + std::to_string(Server->Port()) + "/base"; }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  void Add(const std::string& Name, const std::vector<std::string>& Settings) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left() + "/", "/RIGHT=" + Url()};
    Args.insert(Args.end(), Settings.begin(), Settings.end());
    ASSERT_EQ(Run(Args).Status, 0);
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
  }
  // Runs Name; the status and the text of its run log (the logs removed).
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    Text += TakeRunLogs(Temp.Sub("logs"));
    return {R.Status, Text};
  }

  std::unique_ptr<ftptest::PyFtpd> Server;
  time_t When = 0;
};

TEST_F(RemoteTransferRunTest, ExactMirrorUploadsUpdatesAndDeletesThenMirrorsBack) {
  StartServer();
  ::mkdir((Left() + "/sub").c_str(), 0755);
  ::mkdir((Left() + "/empty").c_str(), 0755);
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  WriteDated(Left() + "/sub/b.bin", Pattern(300000, 'b'), When - 60);
  WriteDated(Left() + "/zero.txt", "", When);
  Add("Up", {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"});

  auto [Status, Log] = RunProfile("Up");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Base());
  EXPECT_NE(Log.find("COPY L->R"), std::string::npos) << Log;
  EXPECT_EQ(Log.find(kSecret), std::string::npos);
  std::tie(Status, Log) = RunProfile("Up");
  EXPECT_EQ(Status, 0);
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;

  // An update and a deletion on the left follow on the server; nothing of
  // the working names stays.
  WriteDated(Left() + "/a.txt", "alpha, changed\n", When + 120);
  ::unlink((Left() + "/zero.txt").c_str());
  std::tie(Status, Log) = RunProfile("Up");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Base());

  // The mirror back into an empty folder.
  const std::string Back = Temp.Sub("back");
  ::mkdir(Back.c_str(), 0755);
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Down", "/LEFT=" + Back + "/", "/RIGHT=" + Url(), "/MODE=EXACTMIRROR",
                 "/RightToLeft", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"})
                .Status,
            0);
  std::tie(Status, Log) = RunProfile("Down");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Base(), Back);
  EXPECT_NE(Log.find("COPY L<-R"), std::string::npos) << Log;
  struct stat St {};
  ASSERT_EQ(::stat((Back + "/a.txt").c_str(), &St), 0);
  EXPECT_NE(St.st_mode & 0044, 0u) << "a download gets the mode of a new file, not the working file's 0600";
  std::tie(Status, Log) = RunProfile("Down");
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
}

// Downloads reach the disk as local copies do: no data sync per file, one
// sync of the file system per batch before the batch's renames, so that a
// name in place always holds its whole file; the records follow the
// renames (the next run finds nothing to do), and a replaced file keeps its
// old content until then.
TEST_F(RemoteTransferRunTest, DownloadsAreSyncedPerBatchBeforeTheyTakeTheirNames) {
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot run here (not installed or ptrace refused)";
  StartServer();
  const std::vector<std::string> Names = {"a.txt", "b.bin", "sub/c.txt", "sub/d.bin", "sub/deeper/e.txt"};
  ::mkdir((Base() + "/sub").c_str(), 0755);
  ::mkdir((Base() + "/sub/deeper").c_str(), 0755);
  for (size_t I = 0; I < Names.size(); ++I)
    WriteDated(Base() + "/" + Names[I], Pattern(I % 2 ? 200000 : 3000, static_cast<char>('a' + I)),
               When - static_cast<time_t>(60 * I));
  WriteDated(Left() + "/a.txt", "the old content\n", When - 86400);
  Add("Down", {"/MODE=EXACTMIRROR", "/RightToLeft", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"});

  const std::string Trace = Temp.Sub("trace");
  std::vector<std::string> Env = this->Env();
  Env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check cannot run under strace
  const TRun T = RunExecutable("/usr/bin/strace",
                               {"-f", "-qq", "-e", "trace=openat,fdatasync,fsync,syncfs,rename,renameat,renameat2", "-o",
                                Trace, CORVELLE_MAIN_EXE, "/RUNX=Down", "/S", "/LOGPATH=" + Temp.Sub("logs"),
                                "/INI=" + Cfg()},
                               Env, Temp.Path());
  const std::string Log = TakeRunLogs(Temp.Sub("logs"));
  ASSERT_EQ(T.Status, 0) << T.Err << Log;
  ExpectSameTrees(Base(), Left());
  for (const std::string& Name : Names) {
    struct stat St {};
    ASSERT_EQ(::stat((Left() + "/" + Name).c_str(), &St), 0) << Name;
    EXPECT_NE(St.st_mode & 0044, 0u) << Name << ": the mode of a new file, not the working file's 0600";
  }
  // In the trace: each download's working file, created by the download,
  // is renamed into place only after a syncfs that followed its creation;
  // no download has a data sync of its own.
  std::vector<std::string> Lines;
  {
    std::istringstream In(ReadFile(Trace));
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
  }
  const auto Has = [](const std::string& L, const std::string& Part) { return L.find(Part) != std::string::npos; };
  size_t Renames = 0;
  for (size_t I = 0; I < Lines.size(); ++I) {
    const std::string& L = Lines[I];
    const size_t Quote = L.find('"');
    // Below the held base the names are relative to a folder's descriptor.
    if (!Has(L, "rename") || Quote == std::string::npos) continue;
    const std::string Working = L.substr(Quote, L.find('"', Quote + 1) - Quote + 1);
    if (!Has(Working, ".incomplete")) continue;
    ++Renames;
    size_t Created = std::string::npos;
    for (size_t J = 0; J < I; ++J)
      if (Has(Lines[J], "openat(") && Has(Lines[J], Working) && Has(Lines[J], "O_CREAT")) Created = J;
    ASSERT_NE(Created, std::string::npos) << Working << "\n" << ReadFile(Trace);
    // The descriptor: on the line, or on its "resumed" line when another
    // thread's call came between (strace pads the thread id: "5754  <...").
    std::string Opened = Lines[Created];
    const std::string Pid = Opened.substr(0, Opened.find(' '));
    const auto Resumed = [&](const std::string& L) {
      if (L.rfind(Pid + ' ', 0) != 0) return false;
      const size_t Call = L.find_first_not_of(' ', Pid.size());
      return Call != std::string::npos && L.compare(Call, 20, "<... openat resumed>") == 0;
    };
    for (size_t J = Created + 1; Has(Opened, "<unfinished") && J < I; ++J)
      if (Resumed(Lines[J])) Opened = Lines[J];
    const size_t Eq = Opened.rfind("= ");
    ASSERT_NE(Eq, std::string::npos) << Opened;
    const std::string OwnSync = "fdatasync(" + Opened.substr(Eq + 2) + ")";
    bool Synced = false;
    for (size_t J = Created + 1; J < I; ++J) {
      Synced = Synced || (Has(Lines[J], "syncfs") && Has(Lines[J], "= 0"));
      EXPECT_FALSE(Has(Lines[J], OwnSync)) << "a data sync of its own: " << Lines[J] << " for " << Working;
    }
    EXPECT_TRUE(Synced) << "renamed without a sync since it was written: " << L;
  }
  EXPECT_EQ(Renames, Names.size()) << ReadFile(Trace);
  auto [Status, Again] = RunProfile("Down");
  EXPECT_EQ(Status, 0) << Again;
  EXPECT_NE(Again.find("Nothing to be done"), std::string::npos) << Again;
}

TEST_F(RemoteTransferRunTest, TwoWayCarriesChangesOfBothSides) {
  StartServer();
  WriteDated(Left() + "/l.txt", "from the left", When);
  WriteDated(Left() + "/both.txt", "old", When);
  WriteDated(Base() + "/both.txt", "old", When);
  WriteDated(Base() + "/r.txt", "from the right", When);
  Add("Both", {"/MODE=STANDARD", "/LeftToRight", "/RightToLeft"});
  auto [Status, Log] = RunProfile("Both");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Base());

  WriteDated(Base() + "/both.txt", "newer on the server", When + 600);
  WriteDated(Left() + "/l.txt", "newer on the left", When + 600);
  std::tie(Status, Log) = RunProfile("Both");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Base());
  EXPECT_EQ(ReadFile(Left() + "/both.txt"), "newer on the server");
  EXPECT_EQ(ReadFile(Base() + "/l.txt"), "newer on the left");
  EXPECT_NE(Log.find("COPY L->R"), std::string::npos) << Log;
  EXPECT_NE(Log.find("COPY L<-R"), std::string::npos) << Log;
  std::tie(Status, Log) = RunProfile("Both");
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
}

TEST_F(RemoteTransferRunTest, AnUploadThatLosesItsConnectionResumesWhereItBroke) {
  ftptest::PyOptions O;
  O.DropUploadAfter = 3 * 1024 * 1024;
  StartServer(O);
  const std::string Big = Pattern(10 * 1024 * 1024, 'x');
  WriteDated(Left() + "/big.bin", Big, When);
  Add("Big", {"/MODE=EXACTMIRROR", "/LeftToRight"});
  auto [Status, Log] = RunProfile("Big");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Base() + "/big.bin") == Big, true);
  EXPECT_EQ(SortedEntries(Base()), std::vector<std::string>{"big.bin"}) << "no working file stays";
  const size_t At = Log.find("Resuming from ");
  ASSERT_NE(At, std::string::npos) << Log;
  EXPECT_EQ(Log.compare(At, 23, "Resuming from 3,145,728"), 0) << Log.substr(At, 60);
}

// The running program among this process's children ("" when none): the
// test servers are children too.
pid_t ProgramChild() {
  DIR* D = ::opendir("/proc");
  if (!D) return 0;
  pid_t Found = 0;
  while (dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    if (Name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while the folder is read: its files are gone then.
    std::ifstream In("/proc/" + Name + "/stat");
    std::string Stat;
    std::getline(In, Stat);
    const size_t Close = Stat.rfind(')');
    if (Close == std::string::npos) continue;
    int Parent = 0;
    char State = 0;
    if (std::sscanf(Stat.c_str() + Close + 1, " %c %d", &State, &Parent) != 2 || Parent != ::getpid()) continue;
    char Exe[4096];
    const ssize_t N = ::readlink(("/proc/" + Name + "/exe").c_str(), Exe, sizeof Exe - 1);
    if (N > 0 && std::string(Exe, static_cast<size_t>(N)) == CORVELLE_MAIN_EXE) Found = std::stoi(Name);
  }
  ::closedir(D);
  return Found;
}

// A run ended mid-upload, asked to stop (SIGTERM) or killed outright
// (SIGKILL): the old remote file stays as it was, the working file holds
// what arrived, and the next run resumes from it.
TEST_F(RemoteTransferRunTest, ARunEndedMidUploadKeepsTheOldFileAndTheNextOneResumes) {
  for (const int Signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(Signal);
    ftptest::PyOptions O;
    O.UploadDelayMs = 20;
    StartServer(O);
    const std::string Big = Pattern(8 * 1024 * 1024, static_cast<char>('k' + Signal));
    WriteDated(Left() + "/big.bin", Big, When + 600);
    WriteDated(Base() + "/big.bin", "the old file", When);
    const std::string Name = "Ended" + std::to_string(Signal);
    Add(Name, {"/MODE=EXACTMIRROR", "/LeftToRight"});
    // The working file on the server, "" while there is none.
    const auto WorkingFile = [this] {
      for (const std::string& Entry : SortedEntries(Base()))
        if (Entry.rfind("big.bin.", 0) == 0 && Entry.size() > 11 &&
            Entry.compare(Entry.size() - 11, 11, ".incomplete") == 0)
          return Base() + "/" + Entry;
      return std::string();
    };
    const TRun R = RunProgram({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()}, Env(),
                              Temp.Path(), [&] {
                                const std::string W = WorkingFile();
                                struct stat St {};
                                if (W.empty() || ::stat(W.c_str(), &St) != 0 || St.st_size <= 1024 * 1024) return false;
                                // The runner sends SIGTERM itself; a kill comes first.
                                if (Signal == SIGKILL) {
                                  const pid_t Child = ProgramChild();
                                  if (Child <= 0) return false;
                                  ::kill(Child, SIGKILL);
                                }
                                return true;
                              });
    EXPECT_EQ(R.Status, Signal == SIGKILL ? 128 + SIGKILL : 51) << R.Err;
    EXPECT_EQ(ReadFile(Base() + "/big.bin"), "the old file");
    const std::string Working = WorkingFile();
    ASSERT_FALSE(Working.empty());
    struct stat St {};
    ASSERT_EQ(::stat(Working.c_str(), &St), 0);
    const off_t Arrived = St.st_size;

    auto [Status, Log] = RunProfile(Name);
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_EQ(ReadFile(Base() + "/big.bin") == Big, true);
    EXPECT_EQ(WorkingFile(), "");
    const size_t At = Log.find("Resuming from ");
    ASSERT_NE(At, std::string::npos) << Log;
    // Resumed from what had arrived, not from the start.
    std::string Figure;
    for (size_t I = At + 14; I < Log.size() && (std::isdigit(static_cast<unsigned char>(Log[I])) || Log[I] == ',');
         ++I)
      if (Log[I] != ',') Figure += Log[I];
    ASSERT_FALSE(Figure.empty()) << Log.substr(At, 60);
    EXPECT_GT(std::stoll(Figure), 0);
    EXPECT_LT(std::stoll(Figure), static_cast<long long>(Big.size()));
    EXPECT_GE(std::stoll(Figure), static_cast<long long>(Arrived)) << "no more than what had arrived is sent again";
    Server.reset();
    testsupport::RemoveTree(Temp.Sub("ftp"));
    testsupport::RemoveTree(Left());
  }
}

TEST_F(RemoteTransferRunTest, AServerRefusingUploadsFailsTheRunAndKeepsTheOldFile) {
  ftptest::PyOptions O;
  O.RefuseStore = true;
  StartServer(O);
  WriteDated(Left() + "/a.txt", "new content", When + 600);
  WriteDated(Base() + "/a.txt", "old content", When);
  Add("Refused", {"/MODE=EXACTMIRROR", "/LeftToRight"});
  auto [Status, Log] = RunProfile("Refused");
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_NE(Log.find("Could not create file"), std::string::npos) << Log;
  EXPECT_EQ(ReadFile(Base() + "/a.txt"), "old content");
  EXPECT_EQ(SortedEntries(Base()), std::vector<std::string>{"a.txt"});
}

// A server whose data connections are never answered: an unattended run
// ends 51 within its time-outs and names the data connection.
TEST_F(RemoteTransferRunTest, AServerWhoseDataConnectionsAreNeverAnsweredEndsTheRunInTime) {
  ftptest::PyOptions O;
  O.UnansweredData = true;
  StartServer(O);
  WriteDated(Base() + "/a.txt", "on the server", When);
  Add("Unanswered", {"/MODE=EXACTMIRROR", "/RightToLeft", "/RetryFileList=No"});
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "FTPTimeout", "5");
    Store.WriteString("Main", "FTPRetries", "2");
  }
  const auto Start = std::chrono::steady_clock::now();
  auto [Status, Log] = RunProfile("Unanswered");
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_NE(Log.find("data connection: no answer from the server in time (Data Socket Error 60)"), std::string::npos)
      << Log;
  // The system alone waits over two minutes for each of the three
  // attempts; with its own time-outs the run takes about half a minute,
  // and a loaded machine (sanitizers, the whole suite) adds to its start.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(180)) << Log;
  EXPECT_TRUE(SortedEntries(Left()).empty());
}

// A server that changes files on their way in (here it appends a stamp
// when a file is renamed into place): without "re-download server-modified
// uploads" the left file stays as it was; with it the left file becomes the
// server's version, so the next run finds nothing to do.
TEST_F(RemoteTransferRunTest, AnUploadTheServerChangedIsDownloadedAgain) {
  const std::string Stamp = "\n-- received --\n";
  ftptest::PyOptions O;
  O.StampRenamed = Stamp;
  StartServer(O);
  const std::string Content = Pattern(5000, 's');
  WriteDated(Left() + "/a.bin", Content, When);
  Add("Keep", {"/MODE=EXACTMIRROR", "/LeftToRight"});
  Add("Fetch", {"/MODE=EXACTMIRROR", "/LeftToRight", "/RedownloadServerModifiedUploads"});
  auto [Status, Log] = RunProfile("Keep");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Base() + "/a.bin"), Content + Stamp);
  EXPECT_EQ(ReadFile(Left() + "/a.bin"), Content);
  EXPECT_EQ(Log.find("Server-modified"), std::string::npos) << Log;

  std::tie(Status, Log) = RunProfile("Fetch");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("COPY L->R"), std::string::npos) << Log;
  EXPECT_EQ(ReadFile(Base() + "/a.bin"), Content + Stamp);
  EXPECT_EQ(ReadFile(Left() + "/a.bin"), Content + Stamp) << Log;
  EXPECT_EQ(ModTime(Left() + "/a.bin"), ModTime(Base() + "/a.bin"));
  EXPECT_NE(Log.find("Server-modified file downloaded again"), std::string::npos) << Log;
  EXPECT_EQ(SortedEntries(Left()), std::vector<std::string>{"a.bin"}) << "no fetched copy stays";
  std::tie(Status, Log) = RunProfile("Fetch");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
}

// A folder renamed on the left is renamed on the server, its files not
// sent again: as a whole where the side renames folders (the third flag of
// its settings), else file by file.
TEST_F(RemoteTransferRunTest, ALeftFolderRenameIsARemoteRename) {
  for (const bool WholeFolder : {true, false}) {
    SCOPED_TRACE(WholeFolder);
    StartServer();
    ::mkdir((Left() + "/old name").c_str(), 0755);
    ::mkdir((Left() + "/old name/inner").c_str(), 0755);
    WriteDated(Left() + "/old name/one.txt", "one", When);
    WriteDated(Left() + "/old name/inner/two.bin", Pattern(70000, '2'), When);
    WriteDated(Left() + "/stays.txt", "stays", When);
    const std::string Name = WholeFolder ? "Whole" : "ByFile";
    Add(Name, {"/MODE=EXACTMIRROR", "/LeftToRight", "/DetectMovedFiles", "/UnattendedDeleteFiles",
               "/UnattendedDeleteMaxPercent=100",
               std::string("/RightFTPSettings=YN") + (WholeFolder ? "Y" : "N") + "N/0/0/0/0/1/" +
                   std::to_string(Server->Port()) + "/0/0/0/0/,:/0/0/0/0/0/0/:/N"});
    auto [Status, Log] = RunProfile(Name);
    ASSERT_EQ(Status, 0) << Log;
    ExpectSameTrees(Left(), Base());
    // Marks the server's copies: a rename keeps them, a fresh upload would not.
    struct stat Before {};
    ASSERT_EQ(::stat((Base() + "/old name/inner/two.bin").c_str(), &Before), 0);

    ASSERT_EQ(::rename((Left() + "/old name").c_str(), (Left() + "/new name").c_str()), 0);
    std::tie(Status, Log) = RunProfile(Name);
    EXPECT_EQ(Status, 0) << Log;
    ExpectSameTrees(Left(), Base());
    EXPECT_NE(Log.find(WholeFolder ? "Renamed folder" : "MOVE "), std::string::npos) << Log;
    EXPECT_EQ(Log.find("COPY L->R"), std::string::npos) << Log;
    struct stat After {};
    ASSERT_EQ(::stat((Base() + "/new name/inner/two.bin").c_str(), &After), 0);
    EXPECT_EQ(After.st_ino, Before.st_ino) << "the file was uploaded again instead of renamed";
    std::tie(Status, Log) = RunProfile(Name);
    EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
    Server.reset();
    testsupport::RemoveTree(Temp.Sub("ftp"));
    testsupport::RemoveTree(Left());
  }
}

// The same mirror both ways over TLS: vsftpd with implicit TLS (anonymous,
// with a writable root) and pyftpdlib with explicit TLS; the servers'
// certificates are trusted through SSL_CERT_FILE, and neither takes a
// plain connection. One test per TLS mode (1 implicit, 2 explicit).
class MirrorsBothWaysOverTls : public RemoteTransferRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(MirrorsBothWaysOverTls, UpDownAndTwoWay) {
  const nettest::TestCerts& C = nettest::Certs();
  ASSERT_FALSE(C.CaFile.empty());
  ::mkdir(Temp.Sub("logs").c_str(), 0755);
  {
    const int Mode = GetParam();
    testsupport::ScopedTempDir ServerDir;
    std::unique_ptr<ftptest::LoopbackFtpServer> Tls;
    std::string Login = "anonymous:guest";
    if (Mode == 1) {
      Tls = std::make_unique<ftptest::Vsftpd>(ServerDir.Path(), C.ServerCert, C.ServerKey, 1);
    } else {
      ftptest::PyOptions O = ftptest::TlsOptions(C.ServerCert, C.ServerKey);
      O.User = "u";
      O.Password = kSecret;
      O.TlsRequired = true;
      Tls = std::make_unique<ftptest::PyFtpd>(ServerDir.Path(), O);
      Login = "u:" + kSecret;
    }
    ASSERT_TRUE(Tls->Ok());
    const std::string Root = Tls->Root() + "/base";
    ::mkdir(Root.c_str(), 0777);
    const std::string Local = Temp.Sub("tls" + std::to_string(Mode));
    const std::string Back = Local + "-back";
    for (const std::string& F : {Local, Local + "/sub", Back}) ::mkdir(F.c_str(), 0755);
    const time_t Then = (std::time(nullptr) - 86400) / 60 * 60;
    WriteDated(Local + "/a.txt", "over tls\n", Then);
    WriteDated(Local + "/sub/b.bin", Pattern(200000, 't'), Then);
    const std::string Url = "ftp://" + Login + "@127.0.0.1:" + std::to_string(Tls->Port()) + "/base";
    const std::string Settings = "/RightFTPSettings=YNNN/0/0/0/0/1/" + std::to_string(Tls->Port()) +
                                 "/0/0/0/0/,:/" + std::to_string(Mode) + "/0/0/0/0/0/:/N";
    const std::string Up = "Up" + std::to_string(Mode), Down = "Down" + std::to_string(Mode);
    ASSERT_EQ(Run({"ADD", "/NEWNAME=" + Up, "/LEFT=" + Local + "/", "/RIGHT=" + Url, Settings, "/MODE=EXACTMIRROR",
                   "/LeftToRight"})
                  .Status,
              0);
    ASSERT_EQ(Run({"ADD", "/NEWNAME=" + Down, "/LEFT=" + Back + "/", "/RIGHT=" + Url, Settings,
                   "/MODE=EXACTMIRROR", "/RightToLeft"})
                  .Status,
              0);
    const auto RunTls = [&](const std::string& Name) {
      std::vector<std::string> E = Env();
      E.push_back("SSL_CERT_FILE=" + C.CaFile);
      const TRun R = RunProgram({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()}, E,
                                Temp.Path());
      std::string Text = R.Err;
      Text += TakeRunLogs(Temp.Sub("logs"));
      return std::make_pair(R.Status, Text);
    };
    auto [Status, Log] = RunTls(Up);
    EXPECT_EQ(Status, 0) << Log;
    ExpectSameTrees(Local, Root);
    std::tie(Status, Log) = RunTls(Up);
    EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
    std::tie(Status, Log) = RunTls(Down);
    EXPECT_EQ(Status, 0) << Log;
    ExpectSameTrees(Root, Back);

    // Two-way over the same connection: changes and new files on both sides.
    const std::string Both = "Both" + std::to_string(Mode);
    ASSERT_EQ(Run({"ADD", "/NEWNAME=" + Both, "/LEFT=" + Local + "/", "/RIGHT=" + Url, Settings, "/MODE=STANDARD",
                   "/LeftToRight", "/RightToLeft"})
                  .Status,
              0);
    std::tie(Status, Log) = RunTls(Both);
    EXPECT_EQ(Status, 0) << Log;
    WriteDated(Local + "/a.txt", "changed on the left\n", Then + 600);
    WriteDated(Local + "/sub/new-left.txt", "new on the left", Then + 600);
    WriteDated(Root + "/sub/b.bin", Pattern(150000, 'u'), Then + 600);
    ::mkdir((Root + "/from-server").c_str(), 0777);
    WriteDated(Root + "/from-server/new-right.txt", "new on the server", Then + 600);
    std::tie(Status, Log) = RunTls(Both);
    EXPECT_EQ(Status, 0) << Log;
    ExpectSameTrees(Local, Root);
    EXPECT_EQ(ReadFile(Root + "/a.txt"), "changed on the left\n");
    EXPECT_EQ(ReadFile(Local + "/sub/b.bin"), Pattern(150000, 'u'));
    EXPECT_NE(Log.find("COPY L->R"), std::string::npos) << Log;
    EXPECT_NE(Log.find("COPY L<-R"), std::string::npos) << Log;
    std::tie(Status, Log) = RunTls(Both);
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
  }
}

INSTANTIATE_TEST_SUITE_P(RemoteTransferRunTest, MirrorsBothWaysOverTls, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& Info) {
                           return std::string(Info.param == 1 ? "ImplicitVsftpd" : "ExplicitPyftpdlib");
                         });

}  // namespace

TEST_F(RemoteTransferRunTest, AFirstMirrorToAMissingBaseFolderCreatesItAndCopiesEverything) {
  StartServer();
  ::mkdir((Left() + "/sub").c_str(), 0755);
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  WriteDated(Left() + "/sub/b.txt", "beta\n", When);
  ASSERT_EQ(Run({"ADD", "/NEWNAME=New", "/LEFT=" + Left() + "/", "/RIGHT=" + Url() + "/newbase/sub",
                 "/MODE=EXACTMIRROR", "/LeftToRight"})
                .Status,
            0);
  const auto [Status, Log] = RunProfile("New");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Trying to create "), std::string::npos) << Log;
  ExpectSameTrees(Left(), Base() + "/newbase/sub");
}

// An upload asks after a working file of an earlier one only where the
// run's listing could not rule one out: into the listed base folder and
// into folders the run made (on the copiers' own connections too), the one
// size query per file is the check after its upload.
TEST_F(RemoteTransferRunTest, UploadsAskNoSizeTheRunsListingAnswers) {
  ftptest::PyOptions O;
  O.LogCommands = true;
  StartServer(O);
  WriteDated(Base() + "/kept.txt", "kept\n", When);
  WriteDated(Left() + "/kept.txt", "kept\n", When);
  std::vector<std::string> Files;
  for (const std::string& Folder :
       {std::string(), std::string("one/"), std::string("one/two/"), std::string("three/")}) {
    if (!Folder.empty()) ::mkdir((Left() + "/" + Folder).c_str(), 0755);
    for (const char* Name : {"a.bin", "b.bin", "c.bin"}) {
      Files.push_back(Folder + Name);
      WriteDated(Left() + "/" + Folder + Name, Pattern(1000 + Files.size(), Name[0]), When);
    }
  }
  Add("Up", {"/MODE=EXACTMIRROR", "/LeftToRight"});
  const auto [Status, Log] = RunProfile("Up");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Base());
  const std::string Commands = Server->ProtocolLog();
  size_t Sizes = 0;
  for (size_t At = Commands.find("<- SIZE "); At != std::string::npos; At = Commands.find("<- SIZE ", At + 1)) ++Sizes;
  EXPECT_EQ(Sizes, Files.size()) << Commands;
}

// Links another local user planted in the download folder (at a working
// name, looking finished, and at the final name of an empty file) are
// replaced by the server's files; what they lead to stays as it was.
TEST_F(RemoteTransferRunTest, PlantedLinksInTheDownloadFolderAreNeverFollowed) {
  StartServer();
  const std::string Content = Pattern(300, 'p');
  WriteDated(Base() + "/f.txt", Content, When);
  WriteDated(Base() + "/empty.txt", "", When);
  const programtest::TPlantedLinks Planted(Temp.Sub("outside"), Left(), "f.txt", static_cast<int64_t>(Content.size()),
                                          When, "empty.txt");
  Add("Down", {"/MODE=EXACTMIRROR", "/RightToLeft", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"});
  const auto [Status, Log] = RunProfile("Down");
  EXPECT_EQ(Planted.Changes(), "") << Log;
  EXPECT_TRUE(programtest::RegularFileWith(Left() + "/f.txt", Content)) << Log;
  EXPECT_TRUE(programtest::RegularFileWith(Left() + "/empty.txt", "")) << Log;
  EXPECT_EQ(Status, 0) << Log;
}
