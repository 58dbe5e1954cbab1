// The checksum service of the right-hand side, locally: the run's request
// files (for the compared list and for one file) and whole-file answers, and
// the copier's partial update against a slice table the service wrote
// beside the file. A thread of the test acts as the service: it takes each
// request file and writes a full answer for every named file that has none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/SyncPartialUpdateLogic.h"
#include "engine/database/SyncDatabase.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/SyncFileStuff_listentry.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "foundation/NxMD5.h"
#include "foundation/NxUtils_tempfiles.h"
#include "tests/engine/copy/ChecksumServiceHelper.h"
#include "tests/engine/copy/LocalCopyFixture.h"

namespace {

using checksumtest::kAnswer;
using checksumtest::ServiceThread;
using checksumtest::Table;

std::string RandomBytes(size_t N, uint32_t Seed) {
  std::mt19937 G(Seed);
  std::string S(N, '\0');
  for (char& C : S) C = static_cast<char>(G());
  return S;
}

void SetTime(const std::string& Path, time_t T) {
  struct utimbuf U {T, T};
  ASSERT_EQ(::utime(Path.c_str(), &U), 0) << Path;
}

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

constexpr size_t kSize = 1u << 20;  // 512 slices of 2048 bytes
class ChecksumService : public LocalCopy {
 protected:
  void SetUp() override {
    LocalCopy::SetUp();
    ::mkdir(Dir.Sub("left").c_str(), 0755);
    ::mkdir(Dir.Sub("right").c_str(), 0755);
    Run.PartialFileUpdating = true;
    Run.UseRemoteMD5Service = true;
    Run.RunLeftPath = Utf8ToWide(Dir.Sub("left"));
    Run.RunRightPath = Utf8ToWide(Dir.Sub("right"));
    Old = RandomBytes(kSize, 1);
    New = Old;
    for (size_t I = 300000; I < 300000 + 5000; ++I) New[I] = static_cast<char>(~New[I]);  // slices 146..148
  }
  // Copies From (a file of side From) to the other side, the way the run's
  // copy loop does for Direction "L->R" or "L<-R".
  int64_t CopyAcross(const std::string& Direction, const std::string& Src, const std::string& Dst) {
    struct stat S{}, D{};
    EXPECT_EQ(::stat(Src.c_str(), &S), 0);
    const bool DestExists = ::stat(Dst.c_str(), &D) == 0;
    const bool ToRight = Direction == "L->R";
    const std::string SrcBase = Dir.Sub(ToRight ? "left" : "right"), DstBase = Dir.Sub(ToRight ? "right" : "left");
    int64_t SourceTime = FileTimeOf(Src), DestTime = DestExists ? FileTimeOf(Dst) : 0;
    return Copier().FileCopy(Direction, u"big.bin", u"", Utf8ToWide(Src), Utf8ToWide(Dst), Utf8ToWide(DstBase),
                             Utf8ToWide(SrcBase), Utf8ToWide(DstBase), 0, &Folders, &Versions, &Gone, S.st_size,
                             DestExists ? D.st_size : 0, -1, SourceTime, DestTime, 0, 0,
                             false, nullptr, nullptr, nullptr, DestExists, false, false, 0, true);
  }
  std::string Old, New;
};

// Left to right: the table of the destination (the right-hand file) comes
// from the answer beside it. Answers: full, in slices of 200,000 bytes,
// empty, short and older than the file; the last two are asked for again,
// so only they have a service that answers. (A service running beside the
// first three could take the copier's opening request after the copier had
// used and removed the answer, and write a new one.)
TEST_F(ChecksumService, AnswersBesideTheDestinationDecideThePartialUpdate) {
  const std::string L = Dir.Sub("left/big.bin"), R = Dir.Sub("right/big.bin"), A = R + kAnswer;
  struct Case {
    const char* What;
    std::string Answer;  // placed before the copy ("-": none)
    time_t AnswerTime;   // 0: now
    bool DontFallBack;
    int64_t Result;
    bool Partial;
    std::vector<std::string> Lines;
    bool Answered = false;  // a service answers the copier's requests
  };
  const std::vector<Case> Cases = {
      {"a full answer", Table(Old, 2048), 0, false, 0, true, {"Partial update of "}},
      {"an answer in slices of 200,000 bytes", Table(Old, 200000), 0, false, 0, true,
       {"slices of 200000 bytes"}},
      {"an empty answer: the file is copied whole", "", 0, false, 0, false,
       {"Remote service unable to generate checksums for " + R + " (file locked or access problem?)",
        "Not using partial file updating for big.bin (remote MD5 checksums not found)"}},
      {"an empty answer without falling back: skipped", "", 0, true, kCopySkippedNoChecksums, false,
       {"Not copying big.bin (remote MD5 checksums not found)"}},
      {"a short answer is asked for again", Table(Old, 2048).substr(16), 0, false, 0, true,
       {"Remote MD5 File OK: FALSE, Size: 8176, expected: 8192 or 96", "Partial update of "},
       true},
      {"an answer older than the file is asked for again", Table(Old, 2048), 1600000000 - 10, false, 0, true,
       {"Remote MD5 File OK: FALSE, Size: 8192", "Partial update of "},
       true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    ClearLog();
    testsupport::WriteFile(L, New);
    SetTime(L, 1700000000);
    testsupport::WriteFile(R, Old);
    SetTime(R, 1600000000);
    std::remove(A.c_str());
    for (const std::string& Name : checksumtest::Names(Dir.Sub("right")))
      if (Name.rfind("Tarv.checksumrequest", 0) == 0) std::remove(Dir.Sub("right/" + Name).c_str());
    if (C.Answer != "-") {
      testsupport::WriteFile(A, C.Answer);
      if (C.AnswerTime != 0) SetTime(A, C.AnswerTime);
    }
    Run.DontFallBackFromPartial = C.DontFallBack;
    int64_t Result = -1;
    if (C.Answered) {
      ServiceThread Service(Dir.Sub("right"));
      Result = CopyAcross("L->R", L, R);
      EXPECT_FALSE(Service.BadMarker.load());
      EXPECT_GT(Service.Requests.load(), 0);
    } else {
      Result = CopyAcross("L->R", L, R);
    }
    const std::string Text = Log();
    EXPECT_EQ(Result, C.Result) << Text;
    for (const std::string& Line : C.Lines) EXPECT_TRUE(Has(Text, Line)) << Line << "\n" << Text;
    EXPECT_EQ(Has(Text, "Partial update of "), C.Partial) << Text;
    if (C.Partial && C.AnswerTime == 0 && C.Answer.size() == 8192) {
      EXPECT_TRUE(Has(Text, "3 of 512 slices written (6144 of 1048576 bytes")) << Text;
    }
    // A skipped file stays as it was; every other copy is the source's.
    EXPECT_TRUE(testsupport::ReadFile(R) == (C.Result == 0 ? New : Old));
    EXPECT_FALSE(Exists(A)) << "the answer is removed";
    EXPECT_FALSE(Exists(R + ".$tarvpartial$"));
  }
}

// Right to left: the answer holds the source's table (the right-hand file),
// so the copier digests the destination's slices and reads only the changed
// ones from the source.
TEST_F(ChecksumService, RightToLeftComparesByReadingTheDestination) {
  const std::string L = Dir.Sub("left/big.bin"), R = Dir.Sub("right/big.bin");
  testsupport::WriteFile(R, New);
  SetTime(R, 1600000000);
  testsupport::WriteFile(L, Old);
  SetTime(L, 1500000000);
  testsupport::WriteFile(R + kAnswer, Table(New, 2048));  // answered already: no service needed
  EXPECT_EQ(CopyAcross("L<-R", R, L), 0) << Log();
  const std::string Text = Log();
  EXPECT_TRUE(Has(Text, "Partial update of " + L + ": 3 of 512 slices written (6144 of 1048576 bytes")) << Text;
  EXPECT_TRUE(testsupport::ReadFile(L) == New);
  EXPECT_FALSE(Exists(R + kAnswer));
}

// Right to left without a destination: the working copy an interrupted copy
// left is the base once the source's table is asked for, unless the fast
// mode is on; then the file is copied whole beside it.
TEST_F(ChecksumService, ALeftoverWorkingCopyIsTheBaseOfARightToLeftCopy) {
  const std::string L = Dir.Sub("left/big.bin"), R = Dir.Sub("right/big.bin"), Leftover = L + ".$tarvpartial$";
  for (const bool Fast : {false, true}) {
    SCOPED_TRACE(Fast ? "fast mode" : "the leftover is the base");
    ClearLog();
    std::remove(L.c_str());
    Run.PartialFastMode = Fast;
    testsupport::WriteFile(R, New);
    SetTime(R, 1600000000);
    testsupport::WriteFile(Leftover, Old);
    testsupport::WriteFile(R + kAnswer, Table(New, 2048));
    EXPECT_EQ(CopyAcross("L<-R", R, L), 0) << Log();
    const std::string Text = Log();
    EXPECT_EQ(Has(Text, "Partial update of " + L + ": 3 of 512 slices written (6144 of 1048576 bytes"), !Fast)
        << Text;
    if (Fast) {
      EXPECT_TRUE(Has(Text, "Not using partial file updating for big.bin (destination file does not exist)")) << Text;
    } else {
      EXPECT_FALSE(Exists(Leftover)) << "the base became the file";
    }
    EXPECT_TRUE(testsupport::ReadFile(L) == New);
    std::remove((R + kAnswer).c_str());
  }
}

// Left to right, the right-hand file an unfinished transfer: one of an
// older version of the source is the base (the service describes it), and
// the new file replaces it under the final name; without a table the file
// is copied whole and the old transfer goes. The current version's own
// unfinished transfer is not built on here (resuming continues it).
TEST_F(ChecksumService, AnOlderUnfinishedTransferOnTheRightIsTheBase) {
  const std::string L = Dir.Sub("left/big.bin"), R = Dir.Sub("right/big.bin");
  const int64_t Now = UnixToFileTime(1700000000), Before = UnixToFileTime(1650000000);
  struct Case {
    const char* What;
    int64_t MadeFor;      // the source time the unfinished transfer's name holds
    bool Answered;        // a table beside it, else an empty answer
    bool Partial;         // "Partial update of "
    bool TransferStays;   // the unfinished transfer is still there afterwards
    const char* Line;
  };
  for (const Case& C : std::vector<Case>{
           {"an older version's transfer with a table", Before, true, true, false,
            "RENAME Working Copy To  "},
           {"an older version's transfer without a table", Before, false, false, false,
            "Incomplete file deleted from destination: "},
           {"the current version's own transfer", Now, true, false, true,
            "Right-hand side is an older incomplete file."},
       }) {
    SCOPED_TRACE(C.What);
    ClearLog();
    std::remove(R.c_str());
    testsupport::WriteFile(L, New);
    SetTime(L, 1700000000);
    const std::string Stored = WideToUtf8(MakeIncompleteFileName(u"big.bin", C.MadeFor, kSize));
    const std::string Transfer = Dir.Sub("right/" + Stored);
    testsupport::WriteFile(Transfer, Old);
    SetTime(Transfer, 1600000000);
    testsupport::WriteFile(Transfer + kAnswer, C.Answered ? Table(Old, 2048) : "");
    TFileListEntry Entry;
    Entry.SetFileName(u"big.bin");
    Entry.SetStoredName(Utf8ToWide(Stored), true);
    Entry.NameFlags2 = 0x200;
    Entry.LeftTime = Now;
    Entry.LeftSize = kSize;
    Entry.RightSize = kSize;
    ASSERT_EQ(Entry.IncompleteNameDiffers(), C.MadeFor != Now);
    int64_t SourceTime = Now, DestTime = UnixToFileTime(1600000000);
    const int64_t Result = Copier().FileCopy(
        "L->R", u"big.bin", u"", Utf8ToWide(L), Utf8ToWide(R), Utf8ToWide(Dir.Sub("right")),
        Utf8ToWide(Dir.Sub("left")), Utf8ToWide(Dir.Sub("right")), 0, &Folders, &Versions, &Gone, kSize, kSize, -1,
        SourceTime, DestTime, 0, 0x200, false, &Entry, nullptr, nullptr, true, false, false, 0, true);
    const std::string Text = Log();
    EXPECT_EQ(Result, 0) << Text;
    EXPECT_TRUE(testsupport::ReadFile(R) == New) << Text;
    EXPECT_EQ(Has(Text, "Partial update of " + R + ": 3 of 512 slices written"), C.Partial) << Text;
    EXPECT_TRUE(Has(Text, C.Line)) << Text;
    EXPECT_EQ(Exists(Transfer), C.TransferStays) << Text;
    EXPECT_EQ(Exists(Transfer + kAnswer), C.TransferStays) << "an answer read goes, one never asked for stays";
    EXPECT_FALSE(Exists(R + ".$tarvpartial$"));
    std::remove(Transfer.c_str());
    std::remove((Transfer + kAnswer).c_str());
  }
}

// Right to left onto an existing destination: the working copy an
// interrupted copy left (not older than the destination, as large as it)
// is built on again instead of copying the destination anew; any other
// leftover is replaced by a fresh copy. Both end as the source.
TEST_F(ChecksumService, ALeftoverWorkingCopyIsUsedAgainRightToLeft) {
  const std::string L = Dir.Sub("left/big.bin"), R = Dir.Sub("right/big.bin"), Leftover = L + ".$tarvpartial$";
  for (const bool Usable : {true, false}) {
    SCOPED_TRACE(Usable ? "a usable leftover" : "a leftover older than the destination");
    ClearLog();
    testsupport::WriteFile(R, New);
    SetTime(R, 1600000000);
    testsupport::WriteFile(L, Old);
    SetTime(L, 1500000000);
    // Half of it already holds the new slices.
    std::string Half = Old;
    std::copy(New.begin(), New.begin() + kSize / 2, Half.begin());
    testsupport::WriteFile(Leftover, Half);
    SetTime(Leftover, Usable ? 1550000000 : 1400000000);
    testsupport::WriteFile(R + kAnswer, Table(New, 2048));
    LogTimingDetails = true;
    const int64_t Result = CopyAcross("L<-R", R, L);
    LogTimingDetails = false;
    const std::string Text = Log();
    EXPECT_EQ(Result, 0) << Text;
    EXPECT_EQ(Has(Text, "Using preexisting temp copy of destination file"), Usable) << Text;
    // The leftover already holds slice 146..148's new bytes: nothing to write.
    EXPECT_TRUE(Has(Text, Usable ? "0 of 512 slices written" : "3 of 512 slices written")) << Text;
    EXPECT_TRUE(testsupport::ReadFile(L) == New);
    EXPECT_FALSE(Exists(Leftover));
  }
}

// With the program's MD5 logging and synthetic details on, the tables of a
// partial update are dumped as hex text into the temporary folder: the
// service's, the base the update uses and the one it made.
TEST_F(ChecksumService, TablesAreDumpedWhileMD5LoggingIsOn) {
  const std::string L = Dir.Sub("left/big.bin"), R = Dir.Sub("right/big.bin");
  testsupport::WriteFile(L, New);
  SetTime(L, 1700000000);
  testsupport::WriteFile(R, Old);
  SetTime(R, 1600000000);
  testsupport::WriteFile(R + kAnswer, Table(Old, 2048));
  const std::string Temp = WideToUtf8(GetTempFolderW(true));
  const auto Dumps = [&] {
    std::vector<std::string> Found;
    for (const std::string& Name : checksumtest::Names(Temp))
      if (Name.find(" MD5 for big.bin.log") != std::string::npos || Name.find(" DstMD5 for ") != std::string::npos)
        Found.push_back(Name);
    return Found;
  };
  const size_t Before = Dumps().size();
  LogMD5 = true;
  LogSyntheticDetails = true;
  const int64_t Result = CopyAcross("L->R", L, R);
  LogMD5 = false;
  LogSyntheticDetails = false;
  EXPECT_EQ(Result, 0) << Log();
  std::string Got;
  for (const std::string& Name : Dumps()) {
    for (const char* Kind : {"Got this remote MD5 for", "Using this DstMD5 for", "Created this MD5 for"})
      if (Name.find(Kind) != std::string::npos) Got += std::string(Kind) + ";";
    if (Name.find("Got this remote MD5 for") != std::string::npos) {
      // An empty first line, then 32 bytes a line: the answer's 8192 bytes.
      const std::string Text = testsupport::ReadFile(Temp + "/" + Name);
      EXPECT_EQ(Text.substr(0, 1), "\n");
      EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 1 + 8192 / 32);
    }
  }
  EXPECT_EQ(Dumps().size(), Before + 3) << Got;
  for (const char* Kind : {"Got this remote MD5 for", "Using this DstMD5 for", "Created this MD5 for"})
    EXPECT_NE(Got.find(Kind), std::string::npos) << Kind;
}

// The request for the compared list names the qualifying entries, one line
// each, with the marker last; no qualifying entry writes nothing.
TEST_F(ChecksumService, RequestFilesForTheListAndForOneFile) {
  Run.CompareList = std::make_unique<TCompareList>();
  const auto Add = [&](const char* Name, const char* Folder, int64_t Size, TCopyMode Action) {
    std::unique_ptr<TFileListEntry> E(TFileListEntry::New(Name));
    E->SetFolderAnsi(Folder);
    E->LeftSize = E->RightSize = Size;
    E->AddMarks(mkListedInPreview);
    E->SetStateFlag(sfLeftDataPresent, true);
    E->SetStateFlag(sfRightDataPresent, true);
    E->Action = Action;
    Run.CompareList->push_back(std::move(E));
  };
  const std::string Base = Dir.Sub("right");
  EXPECT_TRUE(Run.SendChecksumRequest(u"", Utf8ToWide(Base), false, nullptr, false));
  EXPECT_TRUE(Entries(Base).empty()) << "no entry: no request";
  // The program's smallest partial file is 512 KiB unless its settings say
  // otherwise.
  Add("a.bin", "/sub", 600000, cmLeftToRight);
  Add("b.bin", "", 524288, cmRightToLeft);
  Add("small.bin", "", 524287, cmLeftToRight);
  Add("same.bin", "", 600000, cmNot);
  EXPECT_TRUE(Run.SendChecksumRequest(u"", Utf8ToWide(Base), false, nullptr, false));
  std::vector<std::string> Names = Entries(Base);
  ASSERT_EQ(Names.size(), 1u);
  EXPECT_EQ(Names[0].rfind("Tarv.checksumrequest", 0), 0u);
  EXPECT_EQ(Run.ChecksumRequestFileName, Utf8ToWide(Base + "/" + Names[0]));
  EXPECT_EQ(testsupport::ReadFile(Base + "/" + Names[0]), "sub/a.bin\nb.bin\n\\\\\\ CHECKSUMREQ V5\n");
  EXPECT_TRUE((*Run.CompareList)[0]->StateFlag(sfChecksumRequested));
  EXPECT_FALSE((*Run.CompareList)[2]->StateFlag(sfChecksumRequested));
  // One named file, its leading "/" left out; whole-file requests first
  // remove a stale answer. The list's request name stays.
  testsupport::WriteFile(Base + "/x.bin.Tarv.md5w.$$$", "stale");
  EXPECT_TRUE(Run.SendChecksumRequest(u"/x.bin", Utf8ToWide(Base), true, nullptr, false));
  EXPECT_FALSE(Exists(Base + "/x.bin.Tarv.md5w.$$$"));
  Names = Entries(Base);
  ASSERT_EQ(Names.size(), 2u);
  for (const std::string& N : Names) {
    if (Utf8ToWide(Base + "/" + N) != Run.ChecksumRequestFileName) {
      EXPECT_EQ(testsupport::ReadFile(Base + "/" + N), "x.bin\n\\\\\\ CHECKSUMREQ V5 WHOLE FILE\n");
    }
  }
  // A base folder that is not there: false, and the reason in the log.
  Run.Copier.reset();
  EXPECT_FALSE(Run.SendChecksumRequest(u"x.bin", Utf8ToWide(Dir.Sub("missing")), false, nullptr, false));
  EXPECT_TRUE(Has(Log(), "Error creating checksum request file.")) << Log();
}

// Whole-file answers: the first 16 bytes are the digest; an empty answer is
// the service's failure; block checksums are not read here.
TEST_F(ChecksumService, WholeFileAnswers) {
  const std::string F = Dir.Sub("right/f.bin"), A = F + ".Tarv.md5w.$$$";
  const std::string Twenty = "0123456789abcdefWXYZ";
  std::vector<uint8_t> Digest;
  testsupport::WriteFile(A, Twenty);
  EXPECT_TRUE(Run.LoadRemoteChecksums(Utf8ToWide(F), true, true, Digest, nullptr, nullptr, 100));
  EXPECT_EQ(std::string(Digest.begin(), Digest.end()), Twenty.substr(0, 16));
  EXPECT_FALSE(Exists(A));
  testsupport::WriteFile(A, "short");
  EXPECT_FALSE(Run.LoadRemoteChecksums(Utf8ToWide(F), true, true, Digest, nullptr, nullptr, 100));
  EXPECT_TRUE(Digest.empty());
  testsupport::WriteFile(A, "");
  EXPECT_FALSE(Run.LoadRemoteChecksums(Utf8ToWide(F), true, true, Digest, nullptr, nullptr, 100));
  EXPECT_TRUE(Has(Log(), "Remote service unable to generate checksums for " + F)) << Log();
  EXPECT_FALSE(Exists(A));
  // A file of 0 bytes is never waited for; block checksums are refused.
  EXPECT_FALSE(Run.LoadRemoteChecksums(Utf8ToWide(F), true, true, Digest, nullptr, nullptr, 0));
  EXPECT_THROW(Run.LoadRemoteChecksums(Utf8ToWide(F), true, false, Digest, nullptr, nullptr, 100), SoftException);
}

// A run that keeps what it shows while a copy on the main thread waits for
// the service: the status texts and the preparation steps.
class WatchingRun : public TestPrep {
 public:
  using TestPrep::TestPrep;
  void NotifyOperation(const WideString& Text) override {
    std::lock_guard<std::mutex> Lock(Mutex);
    if (Shown.empty() || Shown.back() != WideToUtf8(Text)) Shown.push_back(WideToUtf8(Text));
  }
  void NotifyPreparationStep(int32_t Step, int32_t Count, int64_t, const WideString& Text, bool, bool,
                             bool) override {
    std::lock_guard<std::mutex> Lock(Mutex);
    const std::string Line = std::to_string(Step) + "/" + std::to_string(Count) + " " + WideToUtf8(Text);
    if (Steps.empty() || Steps.back() != Line) Steps.push_back(Line);
  }
  bool Showed(const std::string& Text) {
    std::lock_guard<std::mutex> Lock(Mutex);
    return std::find(Shown.begin(), Shown.end(), Text) != Shown.end();
  }
  std::mutex Mutex;
  std::vector<std::string> Shown, Steps;
};

// On the main thread the wait is shown: the making of the working copy, the
// seconds waited in the status line and the preparation display (one step
// past the last), and the reading of the answer. The answer here arrives only once
// the wait was shown, so the copier must have waited for it.
TEST(ChecksumServiceWait, TheWaitIsShownOnTheMainThread) {
  testsupport::ScopedTempDir Dir;
  FileRunLog LogFile{Dir.Sub("run.log")};
  ASSERT_TRUE(LogFile.Open());
  ::mkdir(Dir.Sub("left").c_str(), 0755);
  ::mkdir(Dir.Sub("right").c_str(), 0755);
  WatchingRun Run{nullptr};
  Run.Unattended = true;
  Run.NoDialogs = true;
  Run.PartialFileUpdating = true;
  Run.UseRemoteMD5Service = true;
  Run.RunLeftPath = Utf8ToWide(Dir.Sub("left"));
  Run.RunRightPath = Utf8ToWide(Dir.Sub("right"));
  const std::string Old = RandomBytes(kSize, 1);
  std::string New = Old;
  New[700000] = static_cast<char>(~New[700000]);
  const std::string L = Dir.Sub("left/big.bin"), R = Dir.Sub("right/big.bin");
  testsupport::WriteFile(L, New);
  SetTime(L, 1700000000);
  testsupport::WriteFile(R, Old);
  SetTime(R, 1600000000);
  std::atomic<bool> Stop{false};
  // Answers once the wait is shown (after 30 s in any case, so that a copier
  // that shows nothing fails the test instead of waiting for its time-out).
  std::thread Service([&] {
    for (int I = 0; I < 600 && !Stop && !Run.Showed("Waiting for remotely generated checksum file (0s)"); ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    testsupport::WriteFile(R + kAnswer, Table(Old, 2048));
  });
  const bool WasMain = ThreadLogContext.IsMainThread;
  ThreadLogContext.IsMainThread = true;
  int32_t Folders = 0, Versions = 0, Gone = 0;
  int64_t SourceTime = UnixToFileTime(1700000000), DestTime = UnixToFileTime(1600000000);
  const int64_t Result = Run.Copier->FileCopy(
      "L->R", u"big.bin", u"", Utf8ToWide(L), Utf8ToWide(R), Utf8ToWide(Dir.Sub("right")), Utf8ToWide(Dir.Sub("left")),
      Utf8ToWide(Dir.Sub("right")), 0, &Folders, &Versions, &Gone, static_cast<int64_t>(kSize),
      static_cast<int64_t>(kSize), -1, SourceTime, DestTime, 0, 0, false, nullptr, nullptr, nullptr, true, false,
      false, 0, true);
  ThreadLogContext.IsMainThread = WasMain;
  Stop = true;
  Service.join();
  const std::string Text = LogFile.Text();
  EXPECT_EQ(Result, 0) << Text;
  EXPECT_TRUE(Has(Text, "1 of 512 slices written (2048 of 1048576 bytes")) << Text;
  EXPECT_TRUE(testsupport::ReadFile(R) == New);
  EXPECT_TRUE(Run.Showed("Loading remotely generated checksum file"));
  EXPECT_TRUE(Run.Showed("Creating temp copy for " + R));
  const std::string Creating = std::to_string(Run.StepCount + 1) + "/" + std::to_string(Run.StepCount) +
                               " Creating temp copy";
  EXPECT_NE(std::find(Run.Steps.begin(), Run.Steps.end(), Creating), Run.Steps.end());
  const std::string Step = std::to_string(Run.StepCount + 1) + "/" + std::to_string(Run.StepCount) +
                           " Waiting for checksum file (0s)";
  EXPECT_NE(std::find(Run.Steps.begin(), Run.Steps.end(), Step), Run.Steps.end())
      << (Run.Steps.empty() ? std::string("no step") : Run.Steps.front());
  LogFile.Close(HasFailure());

  // Off the main thread nothing is shown; the copier's status line tells.
  Run.Shown.clear();
  Run.Steps.clear();
  std::vector<uint8_t> Digest;
  testsupport::WriteFile(R + ".Tarv.md5w.$$$", "0123456789abcdef");
  std::thread Worker([&] { EXPECT_TRUE(Run.LoadRemoteChecksums(Utf8ToWide(R), true, true, Digest, nullptr, nullptr, 100)); });
  Worker.join();
  EXPECT_TRUE(Run.Shown.empty());
}

}  // namespace
