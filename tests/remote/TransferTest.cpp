// The transfer routine of the remote traverser over a back-end that keeps
// its files in memory and misbehaves on request: working names renamed into
// place (over the old file, or through ".bak" with its roll-back), the size
// check (short and too big), resume, cancel; the size query with its direct
// and listing ways; and the progress that reaches the copier.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/copy/SyncFileCopy.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "foundation/NxUtils_tempfiles.h"
#include "tests/remote/FakeBackEnd.h"
#include "tests/remote/FtpServers.h"

namespace {

using namespace ftptest;

class MemoryBackEnd : public FakeBackEnd {
 public:
  std::map<std::string, std::string> Files;  // by absolute path
  int ShortBy = 0;                           // SIZE answers this many bytes fewer
  int ExtraOnce = 0;                         // the first upload stores this many bytes too many
  bool RefuseRenameOver = false;             // RNTO onto an existing file fails
  bool RefuseRenameFromWorking = false;      // a working file cannot be renamed
  bool SizeFails = false;                    // the SIZE command fails for every file
  bool RenameDrops = false;                  // RNFR/RNTO fails and the connection is gone
  std::function<void(int64_t)> OnWrite;      // called after each block of an upload
  std::function<void()> OnRead;              // called as a download starts
  int RenameChangesSizeBy = 0;               // a file renamed to its final name grows (or shrinks) by this
  int64_t Free = -1;                         // the free space it reports
  int CorruptStores = 0;                     // this many uploads get their first byte changed
  unsigned CorruptReads = 0;                 // bit N: the Nth download (from 0) gets its first byte changed
  int Reads = 0;
  bool Endless = false;  // a download sends blocks without end (64 MiB at most)
  int64_t CutReadAt = 0;  // the next download breaks once the file holds this many bytes
  bool Unreachable = false;  // every download and every connect fails with a socket error at once
  std::vector<std::string> Log;

  void FTPConnect(int32_t TimeoutMs, bool Unattended, bool Extra) override {
    if (Unreachable) {
      Log.push_back("CONNECT");
      throw ENxFTPSocketError("Connection timed out");
    }
    FakeBackEnd::FTPConnect(TimeoutMs, Unattended, Extra);
  }

  std::string Abs(const std::string& Name) const {
    if (!Name.empty() && Name[0] == '/') return Name;
    return (CurrentFolder == "/" ? std::string() : CurrentFolder) + "/" + Name;
  }
  static ENxFTPError Reply(int Code, const std::string& Text) {
    ENxFTPError E("FTP Error (" + std::to_string(Code) + " " + Text + ") ");
    E.ReplyCode = Code;
    return E;
  }
  bool CanGetFileSize() override { return true; }
  int64_t GetFreeSpace() override { return Free; }
  bool SupportsResume() override { return true; }
  int64_t GetFileSize(const std::string& Name) override {
    Log.push_back("SIZE " + Name);
    const auto It = Files.find(Abs(Name));
    if (SizeFails || It == Files.end()) throw Reply(550, "No such file");
    return static_cast<int64_t>(It->second.size()) - ShortBy;
  }
  // With TimeQueries: sizes come with the time Stamp (a server that answers
  // both in one query).
  bool TimeQueries = false;
  TDateTime Stamp = 45000.5;
  bool CanGetFileSizeAndTime() override { return TimeQueries; }
  int64_t GetFileSizeAndTime(const std::string& Name, TDateTime& Time) override {
    Time = Stamp;
    return GetFileSize(Name);
  }
  // A folder made is one that can be entered.
  void CreateDir(const std::string& Name) override {
    Log.push_back("MKD " + Name);
    Unenterable.erase(Abs(Name));
  }
  void DeleteFile(const std::string& Name) override {
    Log.push_back("DELE " + Name);
    if (Files.erase(Abs(Name)) == 0) throw Reply(550, "No such file");
  }
  void RenameFile(const std::string& From, const std::string& To) override {
    Log.push_back("RNFR " + From + " RNTO " + To);
    if (RenameDrops) {
      FTPDisconnect();
      throw std::runtime_error("Connection closed");
    }
    const auto It = Files.find(Abs(From));
    if (It == Files.end()) throw Reply(550, "No such file");
    if (RefuseRenameOver && Files.count(Abs(To))) throw Reply(550, "Rename over a file refused");
    if (RefuseRenameFromWorking && From.find(".incomplete") != std::string::npos) throw Reply(550, "Refused");
    std::string Data = It->second;
    Files.erase(It);
    if (To.find(".incomplete") == std::string::npos && RenameChangesSizeBy != 0)
      Data.resize(static_cast<size_t>(static_cast<int64_t>(Data.size()) + RenameChangesSizeBy), '+');
    Files[Abs(To)] = Data;
  }
  void FTPPut(TStream& Source, int64_t&, int64_t&, const std::string& Name, int64_t, int64_t ResumeOffset,
              int64_t&) override {
    Log.push_back("STOR " + Name + " @" + std::to_string(ResumeOffset));
    std::string& Data = Files[Abs(Name)];
    Data.resize(static_cast<size_t>(ResumeOffset));
    Source.SetPosition(ResumeOffset);
    DoWorkBegin(1, ResumeOffset);
    char Buffer[65536];
    int64_t Count = 0;
    for (int64_t N; (N = Source.Read(Buffer, sizeof Buffer)) > 0;) {
      Data.append(Buffer, static_cast<size_t>(N));
      Count += N;
      DoWork(1, Count, 0);
      if (OnWrite) OnWrite(ResumeOffset + Count);
    }
    if (CorruptStores > 0 && !Data.empty()) {
      Data[0] = static_cast<char>(Data[0] ^ 1);
      --CorruptStores;
    }
    if (ExtraOnce > 0) {
      Data.append(static_cast<size_t>(ExtraOnce), '+');
      ExtraOnce = 0;
    }
  }
  void FTPGetToStream(const std::string& Name, TStream& Target, bool Resume) override {
    Log.push_back("RETR " + Name + (Resume ? " resumed" : ""));
    if (Unreachable) {
      FTPDisconnect();
      throw ENxFTPSocketError("Connection reset by peer");
    }
    if (OnRead) OnRead();
    const auto It = Files.find(Abs(Name));
    if (It == Files.end()) throw Reply(550, "No such file");
    const int64_t From = Resume ? Target.Size() : 0;
    Target.SetPosition(From);
    std::string Data = It->second;
    if (Reads < 32 && (CorruptReads >> Reads & 1u) != 0 && !Data.empty()) Data[0] = static_cast<char>(Data[0] ^ 1);
    ++Reads;
    if (Endless) {
      const std::string Block(65536, 'e');
      for (int I = 0; I < 1024; ++I) Target.WriteBuffer(Block.data(), static_cast<int64_t>(Block.size()));
      return;
    }
    if (const int64_t Cut = std::exchange(CutReadAt, 0); Cut > From && Cut < static_cast<int64_t>(Data.size())) {
      Target.WriteBuffer(Data.data() + From, Cut - From);
      throw ENxFTPSocketError("Connection reset by peer");
    }
    Target.WriteBuffer(Data.data() + From, static_cast<int64_t>(Data.size()) - From);
  }
};

class Transfer : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    RegisterBackEnd(5, [](int32_t, tSyncProfileRun*) { return std::make_unique<MemoryBackEnd>(); });
    T = std::make_unique<tNxFTPFolderTraverse>(5, &Profile);
    Mem = dynamic_cast<MemoryBackEnd*>(T->BackEnd.get());
    TFTPSettings S;
    S.Flags = 1;
    ASSERT_TRUE(
        T->Connect(u"ftp://h/", true, S, nullptr, nullptr, false, false, true, false, false, false, false, false));
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
    Mem->Log.clear();
  }
  void TearDown() override {
    RunLog().Close();
    RunLogOpen() = false;
    T.reset();
    RegisterBackEnd(5, {});
    RemoteTest::TearDown();
  }
  std::string TakeLog() {
    RunLog().Close();
    RunLogOpen() = false;
    return Slurp(Dir.Sub("run.log"));
  }
  // Uploads Content as Remote through a working name.
  void Put(const std::string& Content, const std::string& Remote) {
    const std::string Local = Dir.Sub("src.bin");
    testsupport::WriteFile(Local, Content);
    T->NxPut(Utf8ToWide(Local), nullptr, -1, false, false, false, nullptr, Utf8ToWide(Remote), false, true, -1, &Time,
             nullptr, false);
  }
  std::string Working(const std::string& Remote, size_t Size) const {
    return WideToUtf8(MakeIncompleteFileName(Utf8ToWide(Remote), Time, static_cast<int64_t>(Size)));
  }

  TestRunProfile Profile;
  std::unique_ptr<tNxFTPFolderTraverse> T;
  MemoryBackEnd* Mem = nullptr;
  int64_t Time = 133000000000000000LL;
};

TEST_F(Transfer, AnUploadIsRenamedOverTheOldFileAndNothingElseStays) {
  Mem->Files["/d/f.txt"] = "old";
  Put("hello", "/d/f.txt");
  EXPECT_EQ(Mem->Files, (std::map<std::string, std::string>{{"/d/f.txt", "hello"}}));
  EXPECT_NE(std::find(Mem->Log.begin(), Mem->Log.end(),
                      "RNFR " + Working("f.txt", 5) + " RNTO f.txt"),
            Mem->Log.end());
  // No working file of an earlier upload: the size query's miss is the
  // answer (no listing of the folder confirms it), and the size check after
  // the upload asks once more.
  EXPECT_EQ(T->SizeListings, 0);
  EXPECT_EQ(std::count_if(Mem->Log.begin(), Mem->Log.end(), [](const std::string& L) { return L.rfind("SIZE", 0) == 0; }),
            2);
  // Where size answers have proved wrong on the connection, the folder's
  // listing is asked instead.
  Mem->Plain["/d"] = "-rw-r--r-- 1 u g 3 Jan 01 2020 " + Working("g.txt", 3) + "\n";
  T->DirectSizeFailures = 1;
  T->DirectSizeAllowance = 0;
  EXPECT_EQ(T->WorkingFileSize(Utf8ToWide("/d/" + Working("g.txt", 3))), 3);
  EXPECT_EQ(T->SizeListings, 1);
}

TEST_F(Transfer, TheRunsListingOfTheFolderAnswersForTheWorkingFile) {
  // The folder's whole listing shows which working files of earlier
  // uploads lie there: one it does not show is not asked after (the size
  // check after the upload is the only query); one it shows still is, and,
  // found complete, is renamed into place without a new upload.
  struct Case {
    const char* Name;
    bool Leftover;
    int Sizes, Stores;
  };
  for (const Case& C : {Case{"listed without it", false, 1, 1}, Case{"listed with it", true, 1, 0}}) {
    SCOPED_TRACE(C.Name);
    Mem->Files.clear();
    Mem->Log.clear();
    const std::string Leftover = Working("f.txt", 5);
    Mem->Plain["/d"] = "-rw-r--r-- 1 u g 3 Jan 01 2020 other.txt\n";
    if (C.Leftover) {
      Mem->Plain["/d"] += "-rw-r--r-- 1 u g 5 Jan 01 2020 " + Leftover + "\n";
      Mem->Files["/d/" + Leftover] = "hello";
    }
    PDirType E = nullptr;
    ASSERT_EQ(T->FindFirst(u"/d/*", 0x37, E, true), 0) << T->LastErrorText;
    T->FindClose(E);
    Put("hello", "/d/f.txt");
    EXPECT_EQ(Mem->Files, (std::map<std::string, std::string>{{"/d/f.txt", "hello"}}));
    const auto Count = [&](const char* Command) {
      return std::count_if(Mem->Log.begin(), Mem->Log.end(),
                           [&](const std::string& L) { return L.rfind(Command, 0) == 0; });
    };
    EXPECT_EQ(Count("SIZE"), C.Sizes);
    EXPECT_EQ(Count("STOR"), C.Stores);
  }
}

TEST_F(Transfer, SizeMismatches) {
  struct Case {
    const char* Name;
    int ShortBy, ExtraOnce;
    bool Throws;
    const char* LogText;
    int Stores;
  };
  for (const Case& C : {Case{"one byte short twice", 1, 0, true, "Transfer incomplete, dest size=4, src size=5", 2},
                        Case{"one byte too big", 0, 1, false, "Copied file too big on dest (6>5) - deleting:", 2}}) {
    SCOPED_TRACE(C.Name);
    Mem->Files.clear();
    Mem->Log.clear();
    Mem->ShortBy = C.ShortBy;
    Mem->ExtraOnce = C.ExtraOnce;
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
    if (C.Throws) {
      EXPECT_THROW(Put("hello", "/f.txt"), ENxFTPIncomplete);
    } else {
      EXPECT_NO_THROW(Put("hello", "/f.txt"));
      EXPECT_EQ(Mem->Files["/f.txt"], "hello");
    }
    const std::string Log = TakeLog();
    EXPECT_NE(Log.find(C.LogText), std::string::npos) << Log;
    int Stores = 0;
    for (const std::string& L : Mem->Log)
      if (L.rfind("STOR ", 0) == 0) {
        ++Stores;
        if (C.ExtraOnce) {
          EXPECT_NE(L.find(" @0"), std::string::npos) << "a too big file is sent again from 0";
        }
      }
    EXPECT_EQ(Stores, C.Stores);
  }
}

TEST_F(Transfer, AServerThatWillNotRenameOverAFileGetsTheOldOneMovedAsideAndBackOnFailure) {
  Mem->RefuseRenameOver = true;
  Mem->Files["/report.txt"] = "old";
  Put("new report", "/report.txt");
  EXPECT_EQ(Mem->Files, (std::map<std::string, std::string>{{"/report.txt", "new report"}}));
  const std::vector<std::string> Tail(Mem->Log.end() - 3, Mem->Log.end());
  EXPECT_EQ(Tail, (std::vector<std::string>{"RNFR report.txt RNTO report.txt.bak",
                                            "RNFR " + Working("report.txt", 10) + " RNTO report.txt",
                                            "DELE report.txt.bak"}));

  // A final name ending in ".bak" is moved aside like any other.
  Mem->Files["/x.bak"] = "old backup";
  Put("newer", "/x.bak");
  EXPECT_EQ(Mem->Files["/x.bak"], "newer");
  EXPECT_EQ(Mem->Files.count("/x.bak.bak"), 0u);
  for (const std::string& L : Mem->Log) EXPECT_NE(L, "DELE x.bak");

  // When the working file cannot take the name, the old file comes back.
  Mem->RefuseRenameFromWorking = true;
  Mem->Files["/report.txt"] = "old";
  EXPECT_THROW(Put("newest", "/report.txt"), ENxFTPError);
  EXPECT_EQ(Mem->Files["/report.txt"], "old");
  EXPECT_EQ(Mem->Files.count("/report.txt.bak"), 0u);
  EXPECT_EQ(Mem->Files[Working("/report.txt", 6)], "newest") << "the complete working file stays for the next run";
}

TEST_F(Transfer, AnExistingWorkingFileIsResumedOrTakenWhole) {
  const std::string Data(300000, 'r');
  Mem->Files[Working("/big.bin", Data.size())] = Data.substr(0, 200000);
  Put(Data, "/big.bin");
  EXPECT_EQ(Mem->Files["/big.bin"], Data);
  EXPECT_NE(std::find(Mem->Log.begin(), Mem->Log.end(), "STOR " + Working("/big.bin", Data.size()) + " @200000"),
            Mem->Log.end());
  EXPECT_NE(TakeLog().find("Resuming from 200,000"), std::string::npos);

  // A complete one is only renamed.
  Mem->Log.clear();
  Mem->Files[Working("/big.bin", Data.size())] = Data;
  Mem->Files.erase("/big.bin");
  Put(Data, "/big.bin");
  EXPECT_EQ(Mem->Files["/big.bin"], Data);
  for (const std::string& L : Mem->Log) EXPECT_NE(L.rfind("STOR", 0), 0u) << L;
}

// In a folder the traverser made, no upload has left a working file until
// one was tried: the first try asks nothing about it; a retry after a
// broken upload asks and resumes.
TEST_F(Transfer, AFolderMadeInThisRunHasNoWorkingFileUntilAnUploadTriedOne) {
  Mem->Unenterable.insert("/new");
  ASSERT_TRUE(T->MakeSureFolderExists(u"/new/f.bin", 0, true, true));
  ASSERT_NE(std::find(Mem->Log.begin(), Mem->Log.end(), "MKD new"), Mem->Log.end());
  const std::string Data(300000, 'n');
  bool Cut = true;
  Mem->OnWrite = [&](int64_t At) {
    if (At >= 200000 && std::exchange(Cut, false)) throw ENxFTPSocketError("Connection reset by peer");
  };
  Put(Data, "/new/f.bin");
  Mem->OnWrite = nullptr;
  EXPECT_EQ(Mem->Files["/new/f.bin"], Data);
  const std::string Working = this->Working("f.bin", Data.size());
  // The size queries of the working file and the stores, by offset, in order.
  std::vector<std::string> Seen;
  for (const std::string& L : Mem->Log) {
    if (L == "SIZE " + Working) Seen.push_back("SIZE");
    if (L.rfind("STOR /new/" + Working + " @", 0) == 0) Seen.push_back("STOR" + L.substr(10 + Working.size()));
  }
  EXPECT_EQ(Seen, (std::vector<std::string>{"STOR @0", "SIZE", "STOR @262144", "SIZE"})) << testing::PrintToString(Mem->Log);
}

TEST_F(Transfer, ACancelStopsTheTransferAndSaysWhere) {
  Mem->OnWrite = [this](int64_t Position) {
    if (Position >= 131072) Profile.CancelRequest = 1;
  };
  EXPECT_THROW(Put(std::string(400000, 'c'), "/c.bin"), ENxFTPCanceled);
  EXPECT_EQ(Mem->Files.count("/c.bin"), 0u);
  EXPECT_NE(TakeLog().find("Transfer canceled around "), std::string::npos);
}

TEST_F(Transfer, DownloadsWriteAWorkingFileAndRenameItOverTheOldOne) {
  Mem->Files["/d.txt"] = "remote data";
  const std::string Local = Dir.Sub("d.txt");
  testsupport::WriteFile(Local, "old local");
  T->NxGet(u"/d.txt", Utf8ToWide(Local), 11, false, false, nullptr, false, true, -1, &Time, nullptr);
  EXPECT_EQ(testsupport::ReadFile(Local), "remote data");
  EXPECT_EQ(Slurp(Working(Local, 11)), "");

  // A failed download leaves the old file.
  Mem->Files.erase("/d.txt");
  EXPECT_THROW(T->NxGet(u"/d.txt", Utf8ToWide(Local), 11, false, false, nullptr, false, true, -1, &Time, nullptr),
               ENxFTPError);
  EXPECT_EQ(testsupport::ReadFile(Local), "remote data");
}

// A download that broke midway is tried again from what its working file
// holds, and one whose working name holds a longer leftover starts afresh:
// either way the file ends with the server's bytes exactly, and no working
// file stays.
TEST_F(Transfer, ADownloadTriedAgainEndsWithExactlyTheServersBytes) {
  std::string Data(300000, '\0');
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<char>('a' + (I * 7) % 26);
  Mem->Files["/cut.bin"] = Data;
  const std::string Local = Dir.Sub("cut.bin");
  struct Case {
    const char* What;
    int64_t CutAt;
    size_t Leftover;  // bytes of another file at the working name beforehand
    bool Resumed;
  };
  for (const Case& C : {Case{"cut midway", 200000, 0, true}, Case{"a longer leftover", 0, Data.size() + 10, false}}) {
    SCOPED_TRACE(C.What);
    ::unlink(Local.c_str());
    if (C.Leftover > 0) testsupport::WriteFile(Working(Local, Data.size()), std::string(C.Leftover, '#'));
    Mem->CutReadAt = C.CutAt;
    Mem->Log.clear();
    T->NxGet(u"/cut.bin", Utf8ToWide(Local), static_cast<int64_t>(Data.size()), false, false, nullptr, false, true, -1,
             &Time, nullptr);
    EXPECT_TRUE(testsupport::ReadFile(Local) == Data);
    EXPECT_EQ(::access(Working(Local, Data.size()).c_str(), F_OK), -1);
    EXPECT_EQ(std::count(Mem->Log.begin(), Mem->Log.end(), "RETR /cut.bin resumed"), C.Resumed ? 1 : 0)
        << testing::PrintToString(Mem->Log);
  }
}

TEST_F(Transfer, ADownloadLongerThanItsListedSizeIsStoppedAndLeavesNoFile) {
  Mem->Files["/big.bin"] = std::string(1000, 'x');
  Mem->Endless = true;
  const std::string Local = Dir.Sub("big.bin");
  for (const bool Working : {true, false}) {
    SCOPED_TRACE(Working ? "through a working name" : "straight to the name");
    Mem->Reads = 0;
    int64_t Largest = 0;
    // The largest file in the folder, looked at as each try starts and at the end.
    Mem->OnRead = [&] {
      DIR* Folder = ::opendir(Dir.Path().c_str());
      ASSERT_NE(Folder, nullptr);
      while (const dirent* E = ::readdir(Folder)) {
        struct stat St {};
        if (::stat(Dir.Sub(E->d_name).c_str(), &St) == 0 && S_ISREG(St.st_mode))
          Largest = std::max<int64_t>(Largest, St.st_size);
      }
      ::closedir(Folder);
    };
    EXPECT_THROW(T->NxGet(u"/big.bin", Utf8ToWide(Local), 1000, false, false, nullptr, false, Working, -1, &Time,
                          nullptr),
                 ENxFTPError);
    Mem->OnRead();
    EXPECT_LE(Largest, 1000 + 65536);
    EXPECT_LE(Mem->Reads, T->RetryLimit() + 1);
  }
  EXPECT_NE(TakeLog().find("bytes listed for the file"), std::string::npos);
}

// A transfer is tried at most the retries + 1 times in all: the reconnects
// before its tries are among them (no loop of reconnects inside each try).
TEST_F(Transfer, ATransferAndTheReconnectsBeforeItsTriesAreCountedTogether) {
  Mem->Files["/gone.bin"] = std::string(5000, 'g');
  Mem->Unreachable = true;
  Mem->Log.clear();
  EXPECT_THROW(T->NxGet(u"/gone.bin", Utf8ToWide(Dir.Sub("gone.bin")), 5000, false, false, nullptr, false, true, -1,
                        &Time, nullptr),
               ENxFTPError);
  EXPECT_EQ(Mem->Log.size(), static_cast<size_t>(T->RetryLimit() + 1)) << testing::PrintToString(Mem->Log);
  EXPECT_EQ(Mem->Log.front(), "RETR /gone.bin");
}

TEST_F(Transfer, SizeQueries) {
  // Five misses that the listing confirms; the sixth asks no listing.
  Mem->Plain["/d"] = "-rw-r--r-- 1 u g 3 Jan 01 2020 DATA.TXT;3\n";
  for (int I = 0; I < 5; ++I) EXPECT_EQ(T->TravGetFileSize(u"/d/missing.txt", false, false, true, 0, 0), -1);
  EXPECT_EQ(T->SizeListings, 5);
  EXPECT_EQ(T->TravGetFileSize(u"/d/missing.txt", false, false, true, 0, 0), -1);
  EXPECT_EQ(T->SizeListings, 5);

  // A name with a version suffix answers for the plain name, in any case.
  Mem->SizeFails = true;
  T->DirectSizeFailures = T->DirectSizeAllowance = 0;
  EXPECT_EQ(T->TravGetFileSize(u"/d/data.txt", false, false, true, 0, 0), 3);
  // That failure was not confirmed: from now on the listing answers.
  Mem->SizeFails = false;
  Mem->Files["/d/other.txt"] = "1234";
  Mem->Log.clear();
  EXPECT_EQ(T->TravGetFileSize(u"/d/other.txt", false, false, true, 0, 0), -1);
  for (const std::string& L : Mem->Log) EXPECT_NE(L.rfind("SIZE", 0), 0u);
}

TEST_F(Transfer, ProgressReachesTheCopierAboutOnceASecondAndCountsFromAResume) {
  TFileCopyClass Copier(&Profile);
  int64_t Clock = 100000;
  T->TickSource = [&Clock] { return Clock; };
  T->TransferCopier = &Copier;
  T->TransferRunning = true;
  const int64_t Total = 10 * 1024 * 1024;
  T->TransferTotal = Total;
  const int64_t Step = Total / 1000;
  for (int64_t I = 1; I <= 1000; ++I) {
    Clock += 10;
    T->WorkNotice(1, I == 1000 ? Total : I * Step, 0);
  }
  EXPECT_GE(T->ProgressReports, 9);
  EXPECT_LE(T->ProgressReports, 12);
  EXPECT_EQ(Copier.BytesDoneMark.load(), Total) << "the end is always shown";

  // A transfer resumed at 4 MiB counts on from there.
  T->ResumeBase = 4 * 1024 * 1024;
  Clock += 2000;
  T->WorkNotice(1, 100, 0);
  EXPECT_EQ(T->BytesDone, 4 * 1024 * 1024 + 100);
  T->TransferCopier = nullptr;
}

// A listing's size so far and a named transfer's percentage become status
// texts on due notices only; shown unless a run thread runs the profile,
// and handed to the profile for its host's peers either way.
TEST_F(Transfer, ListingAndNamedTransferProgressBecomeStatusTextsForThePeers) {
  struct Forwarding : TestRunProfile {
    void ForwardRemoteWork(const WideString& Text) override { Work.push_back(WideToUtf8(Text)); }
    std::vector<std::string> Work;
  };
  for (const bool InThread : {false, true}) {
    SCOPED_TRACE(InThread);
    Forwarding P;
    P.RunsInThread = InThread;
    tNxFTPFolderTraverse W(5, &P);
    TFTPSettings S;
    S.Flags = 1;
    ASSERT_TRUE(
        W.Connect(u"ftp://h/", true, S, nullptr, nullptr, false, false, true, false, false, false, false, false));
    int64_t Clock = 100000;
    W.TickSource = [&Clock] { return Clock; };
    const auto Due = [&](int64_t Position) {
      Clock += 2000;
      W.WorkNotice(1, Position, 0);
    };
    W.ListingDownloadActive = true;
    Due(50000);  // small listings say nothing
    Due(250000);
    W.ListingDownloadActive = false;
    Due(260000);  // no listing, no name: nothing
    W.TransferRunning = true;
    W.TransferTotal = 1000;
    {
      const TTransferTextScope Named(&W, u"Copying ZIP Package To Destination");
      Due(375);
      W.WorkNotice(1, 380, 0);  // not due
      W.TransferTotal = 0;
      Due(2048);
    }
    EXPECT_TRUE(W.StatusPrefix.empty());
    Due(4096);
    W.TransferRunning = false;
    const std::string Sized = "Copying ZIP Package To Destination (2.0 kB)";
    EXPECT_EQ(P.Work, (std::vector<std::string>{"Downloading listing: " + SizeToText(250000, " "),
                                                "Copying ZIP Package To Destination (37%)", Sized}));
    EXPECT_EQ(WideToUtf8(W.PendingStatusText), InThread ? "" : Sized);

    // A label's new caption is handed on as well.
    struct Label : TNxStatusLabel {
      void SetCaptionW(const WideString& Text) override { Caption = WideToUtf8(Text); }
      void Repaint() override {}
      std::string Caption;
    } L;
    W.StatusLabel = &L;
    P.Work.clear();
    W.SetStatusText(u"Listing /base");
    W.StatusLabel = nullptr;
    EXPECT_EQ(L.Caption, "Listing /base");
    EXPECT_EQ(P.Work, std::vector<std::string>{"Listing /base"});
  }
}

TEST_F(Transfer, TheServersFreeSpaceDecidesACopy) {
  Profile.CheckFreeSpace = true;
  tSyncProfileRun::CopyPhaseState State;
  Mem->Free = 1000;
  EXPECT_FALSE(Profile.CheckDestinationSpace(State, u"ftp://h/f.bin", T.get(), 0, 0, 2000));
  EXPECT_TRUE(Profile.CheckDestinationSpace(State, u"ftp://h/f.bin", T.get(), 0, 0, 1000));
  Mem->Free = -1;
  EXPECT_TRUE(Profile.CheckDestinationSpace(State, u"ftp://h/f.bin", T.get(), 0, 0, 2000)) << "unknown accepts";
}

// A finished copy to the remote side takes its bytes off the side's known
// free space (the old size of a replaced file back), in both directions; a
// failed copy takes nothing.
TEST_F(Transfer, ACopyToTheServerTakesItsBytesOffTheKnownFreeSpace) {
  Mem->KnownFreeSpace = 10000;
  TFileCopyClass Copier(&Profile);
  Copier.LastResult = 0;
  Copier.ActionCode = cmLeftToRight;
  TFileListEntry New;
  New.LeftSize = 1200;
  New.SetRightDataPresent(false);
  TFileListEntry Replaced;
  Replaced.LeftSize = 300;
  Replaced.RightSize = 500;
  Replaced.SetRightDataPresent(true);
  Profile.RightTraverser.reset(T.release());
  Profile.AfterCopyToRight(New, &Copier);
  EXPECT_EQ(Mem->KnownFreeSpace.load(), 8800);
  Profile.AfterCopyToRight(Replaced, &Copier);
  EXPECT_EQ(Mem->KnownFreeSpace.load(), 9000);
  Copier.LastResult = 5;
  Profile.AfterCopyToRight(New, &Copier);
  EXPECT_EQ(Mem->KnownFreeSpace.load(), 9000) << "a failed copy";
  T.reset(dynamic_cast<tNxFTPFolderTraverse*>(Profile.RightTraverser.release()));
  // The remote side on the left: a copy to the left takes its bytes off.
  Profile.LeftTraverser.reset(T.release());
  Copier.LastResult = 0;
  TFileListEntry ToLeft;
  ToLeft.RightSize = 4000;
  ToLeft.SetLeftDataPresent(false);
  Profile.AfterCopyToLeft(ToLeft, &Copier);
  EXPECT_EQ(Mem->KnownFreeSpace.load(), 5000);
  T.reset(dynamic_cast<tNxFTPFolderTraverse*>(Profile.LeftTraverser.release()));
}

// The ".$$$" files in the temporary folder.
int TempFiles() {
  int Count = 0;
  const std::string Folder = WideToUtf8(GetTempFolderW(false));
  if (DIR* D = ::opendir(Folder.c_str())) {
    while (dirent* E = ::readdir(D)) {
      const std::string Name = E->d_name;
      if (Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".$$$") == 0) ++Count;
    }
    ::closedir(D);
  }
  return Count;
}

TEST_F(Transfer, ARelayGoesThroughMemoryBelowAMillionBytesElseThroughATemporaryFile) {
  auto T2 = std::make_unique<tNxFTPFolderTraverse>(5, &Profile);
  auto* Mem2 = dynamic_cast<MemoryBackEnd*>(T2->BackEnd.get());
  TFTPSettings S;
  ASSERT_TRUE(
      T2->Connect(u"ftp://h2/", true, S, nullptr, nullptr, false, false, true, false, false, false, false, false));
  const int Before = TempFiles();
  for (const int64_t Size : {999999, 1000000}) {
    SCOPED_TRACE(Size);
    const std::string Data(static_cast<size_t>(Size), 's');
    Mem->Files["/s.bin"] = Data;
    TFileCopyClass C(&Profile);
    C.SourceTraverser = T.get();
    C.DestTraverser = T2.get();
    C.SourceIsRemote = C.DestIsRemote = true;
    C.SourcePath = u"/s.bin";
    C.DestPath = u"/d.bin";
    C.SourceSize = Size;
    C.SourceTime = Time;
    int64_t Result = -1;
    C.RemoteCopy(Result);
    EXPECT_EQ(Result, 0) << WideToUtf8(C.LastError);
    EXPECT_EQ(Mem2->Files["/d.bin"] == Data, true);
    EXPECT_EQ(C.DirectStreamFlag, Size < 1000000);
    EXPECT_EQ(TempFiles(), Before) << "the temporary file is removed";

    // A failed download removes it too.
    Mem->Files.erase("/s.bin");
    C.RemoteCopy(Result);
    EXPECT_EQ(Result, 99);
    EXPECT_EQ(TempFiles(), Before);
  }
}

TEST_F(Transfer, TransferErrorsAreClassifiedByTheirWordsNotByTheNamesInThem) {
  struct Case {
    const char* Message;
    const char* Dest;
    int32_t Result;
    uint8_t Kind;
  };
  for (const Case& K : {Case{"Data Socket Error 10054 SOCKET ERROR 43", "/a.txt", 5, 2},
                        Case{"CANNOT OPEN SOURCE FILE: Permission denied", "/a.txt", 32, 1},
                        Case{"CANNOT OPEN SOURCE FILE: x SOCKET ERROR 43", "/a.txt", 5, 2},
                        Case{"FTP Error (550 /SOCKET ERROR 43.txt: No such file) ", "ftp://h/SOCKET ERROR 43.txt",
                             99, 0}}) {
    SCOPED_TRACE(K.Message);
    TFileCopyClass C(&Profile);
    C.DestPath = Utf8ToWide(K.Dest);
    EXPECT_EQ(C.ClassifyTransferError(ENxFTPError(K.Message), C.DestPath), K.Result);
    EXPECT_EQ(C.ErrorKind, K.Kind);
  }
}

TEST_F(Transfer, AChecksumCompareOfARemoteAndALocalFileDownloadsAndRemovesItsCopy) {
  Mem->Files["/c.txt"] = "same bytes";
  const std::string Local = Dir.Sub("c.txt");
  testsupport::WriteFile(Local, "same bytes");
  const int Before = TempFiles();
  const auto Compare = [&] {
    return Profile.CompareFilesByChecksum(Utf8ToWide(Local), u"ftp://h/c.txt", 10, 10, TMD5(), TMD5(), nullptr,
                                          T.get(), nullptr, nullptr, nullptr, nullptr, true, true);
  };
  EXPECT_EQ(Compare(), 0);
  Mem->Files["/c.txt"] = "other byte";
  EXPECT_NE(Compare(), 0);
  EXPECT_EQ(TempFiles(), Before);
  EXPECT_NE(std::find(Mem->Log.begin(), Mem->Log.end(), "RETR /c.txt"), Mem->Log.end());
}

// A copy verified after its transfer: a difference copies the file once
// more when the profile allows it; a second difference, or one without that
// allowance, fails the copy and deletes the destination, remote or local.
TEST_F(Transfer, AVerifiedCopyIsMadeOnceMoreThenDeletedOnASecondDifference) {
  Profile.VerifyAfterCopy = true;
  const std::string Content(5000, 'v');
  const std::string Local = Dir.Sub("v.bin");
  struct Case {
    bool Upload;
    unsigned Corrupt;  // uploads: how many are changed; downloads: which (bit N: the Nth)
    bool Retry;
    int64_t Result;
    const char* Logged;
  };
  for (const Case& K : {Case{true, 1, true, 0, "retrying the copy"}, Case{true, 2, true, 32767, "verification failed."},
                        Case{true, 1, false, 32767, "verification failed."},
                        Case{false, 1, true, 0, "retrying the copy"}, Case{false, 5, true, 32767, "verification failed."}}) {
    SCOPED_TRACE(std::to_string(K.Upload) + " " + std::to_string(K.Corrupt) + " " + std::to_string(K.Retry));
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
    Profile.RetryOnFailedVerification = K.Retry;
    Mem->Files.clear();
    Mem->Log.clear();
    ::unlink(Local.c_str());
    TFileCopyClass C(&Profile);
    if (K.Upload) {
      testsupport::WriteFile(Local, Content);
      Mem->CorruptStores = static_cast<int>(K.Corrupt);
      C.DestTraverser = T.get();
      C.DestIsRemote = true;
      C.CopyingLeftToRight = true;
      C.SourcePath = Utf8ToWide(Local);
      C.DestPath = u"ftp://h/v.bin";
    } else {
      Mem->Files["/v.bin"] = Content;
      Mem->CorruptReads = K.Corrupt;
      Mem->Reads = 0;
      C.SourceTraverser = T.get();
      C.SourceIsRemote = true;
      C.SourcePath = u"ftp://h/v.bin";
      C.DestPath = Utf8ToWide(Local);
      C.DestFolder = Utf8ToWide(Dir.Path());
    }
    C.SourceSize = static_cast<int64_t>(Content.size());
    C.SourceTime = Time;
    int64_t Result = -1;
    C.RemoteCopy(Result);
    std::string Commands;
    for (const std::string& L : Mem->Log) Commands += L + "\n";
    EXPECT_EQ(Result, K.Result) << WideToUtf8(C.LastError) << Commands;
    const bool Kept = K.Upload ? Mem->Files.count("/v.bin") > 0 : ::access(Local.c_str(), F_OK) == 0;
    EXPECT_EQ(Kept, K.Result == 0) << "a copy that failed its check is deleted";
    if (K.Result == 0) {
      EXPECT_EQ(K.Upload ? Mem->Files["/v.bin"] : testsupport::ReadFile(Local), Content);
    }
    EXPECT_NE(TakeLog().find(K.Logged), std::string::npos);
    if (K.Upload) Mem->Files.erase("/v.bin");
  }
}

// A file moved on a server is renamed there, also where the side does not
// rename folders; a move that loses the connection fails the entry and
// stops the run.
TEST_F(Transfer, AMoveOnTheServerRenamesAndALostConnectionStopsTheRun) {
  ASSERT_FALSE(T->SupportsRename()) << "the side does not rename folders";
  Mem->Files["/from/a.txt"] = "moved";
  int32_t Created = 0;
  int64_t FileTime = Time;
  const auto Move = [&](const char* Name) {
    return Profile.MoveOrRenameFile("R", Utf8ToWide(Name), u"ftp://h/from/" + Utf8ToWide(Name),
                                    u"ftp://h/to/" + Utf8ToWide(Name), u"ftp://h/from", u"ftp://h/to",
                                    Utf8ToWide(Name), Utf8ToWide(Name), Created, T.get(), FileTime, true, 0, false,
                                    false);
  };
  EXPECT_EQ(Move("a.txt"), 0) << WideToUtf8(Profile.LastErrorMessage);
  EXPECT_EQ(Mem->Files["/to/a.txt"], "moved");
  EXPECT_EQ(Mem->Files.count("/from/a.txt"), 0u);
  EXPECT_FALSE(Profile.StopRequested);

  Mem->Files["/from/b.txt"] = "stays";
  Mem->RenameDrops = true;
  EXPECT_EQ(Move("b.txt"), 99);
  EXPECT_NE(WideToUtf8(Profile.LastErrorMessage).find("Connection closed"), std::string::npos);
  EXPECT_EQ(Mem->Files["/from/b.txt"], "stays");
  EXPECT_TRUE(Profile.StopRequested);
}

}  // namespace

namespace {

// Every transfer of a copy counts as a running copy of its run while it
// lasts, and the run as one copying job of the process; both counts drop
// back when it ends, also when it failed.
TEST_F(Transfer, EveryTransferCountsAsARunningCopyWhileItLasts) {
  const std::string Local = Dir.Sub("c.bin");
  const std::string Content(200000, 'c');
  std::vector<std::pair<int32_t, int32_t>> Seen;
  const auto Look = [&] { Seen.emplace_back(RunningCopiesOf(Profile), OwnCopyingJobCount()); };
  Mem->OnWrite = [&](int64_t) { Look(); };
  for (const bool Upload : {true, false}) {
    for (const bool Fails : {false, true}) {
      SCOPED_TRACE(std::to_string(Upload) + " " + std::to_string(Fails));
      Seen.clear();
      TFileCopyClass C(&Profile);
      Mem->Files["/c.bin"] = Content;
      testsupport::WriteFile(Local, Content);
      Mem->ShortBy = Upload && Fails ? 1 : 0;
      Mem->OnRead = [&, Fails] {
        Look();
        if (Fails) throw MemoryBackEnd::Reply(550, "No such file");
      };
      if (Upload) {
        C.DestTraverser = T.get();
        C.DestIsRemote = true;
        C.CopyingLeftToRight = true;
        C.SourcePath = Utf8ToWide(Local);
        C.DestPath = u"ftp://h/c.bin";
      } else {
        C.SourceTraverser = T.get();
        C.SourceIsRemote = true;
        C.SourcePath = u"ftp://h/c.bin";
        C.DestPath = Utf8ToWide(Local);
        C.DestFolder = Utf8ToWide(Dir.Path());
      }
      C.SourceSize = static_cast<int64_t>(Content.size());
      C.SourceTime = Time;
      int64_t Result = -1;
      C.RemoteCopy(Result);
      Mem->ShortBy = 0;
      EXPECT_EQ(Result != 0, Fails) << WideToUtf8(C.LastError);
      ASSERT_FALSE(Seen.empty());
      for (const auto& [Copies, Jobs] : Seen) {
        EXPECT_EQ(Copies, 1);
        EXPECT_EQ(Jobs, 1);
      }
      EXPECT_EQ(RunningCopiesOf(Profile), 0);
      EXPECT_EQ(OwnCopyingJobCount(), 0);
    }
  }
  Mem->OnWrite = nullptr;
  Mem->OnRead = nullptr;
}

// An upload whose remote copy the server changed is downloaded back over
// the local source when the profile asks for it, the size the server
// reports differs and is not 1,000 or more bytes smaller than the source.
TEST_F(Transfer, AnUploadTheServerChangedIsDownloadedBackOverTheSource) {
  const std::string Local = Dir.Sub("up/m.bin");
  ::mkdir(Dir.Sub("up").c_str(), 0755);
  const std::string Content(5000, 'm');
  struct Case {
    int Change;
    bool Asked;
    bool ChangedAgain;  // the file changes once more before it is fetched
    bool Fetched;
  };
  for (const Case& K : {Case{16, true, false, true}, Case{-999, true, false, true}, Case{-1000, true, false, false},
                        Case{0, true, false, false}, Case{16, false, false, false}, Case{16, true, true, false}}) {
    SCOPED_TRACE(std::to_string(K.Change) + " " + std::to_string(K.Asked) + " " + std::to_string(K.ChangedAgain));
    Mem->OnRead = [&] {
      if (K.ChangedAgain) Mem->Files["/m.bin"] += "again";
    };
    Profile.RedownloadServerModifiedUploads = K.Asked;
    Mem->RenameChangesSizeBy = K.Change;
    // The server stamps the file it keeps, so its details are read again.
    Mem->TimeQueries = true;
    Mem->Timestamps = cstDefinitely;
    Mem->Files.clear();
    Mem->Log.clear();
    testsupport::WriteFile(Local, Content);
    TFileCopyClass C(&Profile);
    C.DestTraverser = T.get();
    C.DestIsRemote = true;
    C.CopyingLeftToRight = true;
    C.SourcePath = Utf8ToWide(Local);
    C.SourceBaseFolder = Utf8ToWide(Dir.Sub("up"));
    C.DestPath = u"ftp://h/m.bin";
    C.SourceSize = static_cast<int64_t>(Content.size());
    C.SourceTime = Time;
    int64_t Result = -1;
    C.RemoteCopy(Result);
    EXPECT_EQ(Result, 0) << WideToUtf8(C.LastError);
    const std::string OnServer = Mem->Files["/m.bin"];
    EXPECT_EQ(OnServer.size(), Content.size() + K.Change + (K.ChangedAgain ? 5 : 0));
    EXPECT_EQ(C.RedownloadDone, K.Fetched);
    EXPECT_EQ(testsupport::ReadFile(Local) == (K.Fetched ? OnServer : Content), true);
    EXPECT_EQ(::access((Local + ".$$tarv_get").c_str(), F_OK), -1) << "the fetched copy does not stay";
  }
  Mem->RenameChangesSizeBy = 0;
  Mem->OnRead = nullptr;
  Mem->TimeQueries = false;
  Mem->Timestamps = cstNot;
  Profile.RedownloadServerModifiedUploads = false;
}

}  // namespace
