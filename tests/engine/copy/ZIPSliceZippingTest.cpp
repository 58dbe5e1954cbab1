// Slice zipping into ZIP packages: part entries of the changed slices only,
// the header on the first part, "MD5.TXT" once the file is complete, a new
// file recorded as a full version, a file continuing in the next package at
// the slice boundary where the first one filled up, and a file that keeps
// changing while it is read. Debian's unzip reads the packages back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/copy/SyncPartialUpdateLogic.h"
#include "engine/copy/ZIPPackages.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::Noise;

using testsupport::ReadFile;
using testsupport::WriteFile;

// Runs a command line through popen and returns its exit code with everything it wrote to standard
// output. Standard error is dropped, so a failing tool shows up just as a non-zero code and
// missing text. The code is -1 when the pipe cannot be opened or the process did not exit
// normally. The output is read to its end before pclose, which delivers the wait status that
// WEXITSTATUS decodes.
std::pair<int, std::string> Shell(const std::string& Command) {
  std::string Out;
  FILE* P = ::popen((Command + " 2>/dev/null").c_str(), "r");
  if (!P) return {-1, ""};
  char Buffer[4096];
  while (size_t N = std::fread(Buffer, 1, sizeof Buffer, P)) Out.append(Buffer, N);
  const int Status = ::pclose(P);
  return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Out};
}

std::string UpperMd5Of(const std::string& Path) {
  // md5sum prints the digest first, so the leading 32 characters are the hex digits without the
  // file name. If the command fails, the result is an empty string.
  std::string Hex = Shell("md5sum '" + Path + "'").second.substr(0, 32);
  // The cast to unsigned char keeps toupper defined for characters with a negative value.
  for (char& C : Hex) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return Hex;
}

// The entry names of a package in their stored order.
std::vector<std::string> Entries(const std::string& Zip) {
  std::vector<std::string> Names;
  const std::string Out = Shell("zipinfo -1 '" + Zip + "'").second;
  size_t From = 0;
  // A name counts once its line feed is found; text after the last line feed is ignored, and empty
  // output gives an empty list.
  for (size_t Nl = Out.find('\n'); Nl != std::string::npos; From = Nl + 1, Nl = Out.find('\n', From))
    Names.push_back(Out.substr(From, Nl - From));
  return Names;
}

std::string Entry(const std::string& Zip, const std::string& Name) {
  return Shell("unzip -p '" + Zip + "' '" + Name + "'").second;
}

int64_t TimeOf(const std::string& Path) {
  // The size is discarded; just the time written through the pointer is wanted. It stays 0 if the
  // call writes none.
  int64_t Time = 0;
  (void)GetFileSizeW(Utf8ToWide(Path), &Time);
  return Time;
}

// Partial updating of one file with 512-byte slices and no base.
struct Slices {
  TPartialUpdateLogic P;
  Slices() {
    P.Setup(nullptr, nullptr);
    P.Init(true);
    P.Active = true;
    P.MD5SliceSize = 512;
    P.SeqID = 77;
    P.SeqNum = 3;
    // DependsOn, DependsOnPathName and CPKind start with values that differ from those of a full
    // version (-1, empty, 6), so a test can see whether storing a file replaced them.
    P.DependsOn = 2;
    P.DependsOnPathName = u"base.zip";
    P.CPKind = 1;
  }
  // The slices of the last stored file become the base of the next.
  void UseLastAsBase(int64_t Size) {
    // The target must have its full length before the memcpy below writes into it. Call this after
    // one file has been stored and before the next AddFileSlices, while SrcMD5 still describes the
    // stored file.
    P.DstMD5->SetLength(P.SrcMD5->GetLength());
    std::memcpy(P.DstMD5->AccessData(0, P.SrcMD5->GetLength()), P.SrcMD5->AccessData(0, P.SrcMD5->GetLength()),
                P.SrcMD5->GetLength());
    P.KeepDstMD5 = true;
    P.CompareSlices = true;
    P.SkippedSlices = P.TransferredSlices = 0;
    BaseSize = Size;
  }
  // -1 stands for no base file, the same value the tests pass directly for a new file.
  int64_t BaseSize = -1;
};

TEST(ZIPSliceZipping, StoresChangedSlicesAndTheDigestOfTheWholeFile) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("data.bin");
  // 2660 bytes make five full slices and a last one of 100 bytes, so a short final slice is
  // covered too.
  std::string Data = Noise(512 * 5 + 100, 1);
  WriteFile(File, Data);
  Slices S;
  TdmZIPPackages M(nullptr);
  bool Continues = true;

  // A new file: every slice changed, one run from 0, a full version.
  const std::string First = Dir.Sub("first.zip");
  ASSERT_TRUE(M.OpenPackage(First, "", TZipCipher::None, nullptr));
  ASSERT_TRUE(M.AddFileSlices(File, "sub/data.bin", S.P, TimeOf(File), -1, 1LL << 40, Continues, 0))
      << M.LastErrorText;
  M.FinishPackage(true, true);
  EXPECT_FALSE(Continues);
  EXPECT_EQ(Entries(First), (std::vector<std::string>{"data.bin_offs_0.part", "MD5.TXT"}));
  EXPECT_EQ(Entry(First, "data.bin_offs_0.part"), Data);
  EXPECT_EQ(Entry(First, "MD5.TXT"), UpperMd5Of(File));
  EXPECT_EQ(Shell("unzip -t '" + First + "'").first, 0);
  // The header still names sequence 2 and base.zip, although the checks below find DependsOn at -1
  // and the path empty. It therefore carries the values from before the file was recorded as a
  // full version.
  EXPECT_NE(Shell("zipinfo -v '" + First + "'").second.find("SliceSize: 512, SeqID: 77, SeqNum: 3, DepSeqNum: 2, "
                                                              "DependsOn: base.zip"),
            std::string::npos);
  EXPECT_EQ(S.P.CPKind, 6);
  EXPECT_EQ(S.P.DependsOn, -1);
  EXPECT_TRUE(S.P.DependsOnPathName.empty());

  // Slices 1 and 3 change: two runs at their offsets, no full version.
  S.UseLastAsBase(static_cast<int64_t>(Data.size()));
  // The first package left 6 here. Going back to 1 lets the check after the second package show
  // that a partial update leaves the kind alone.
  S.P.CPKind = 1;
  // The XOR is certain to change the byte and keeps the file size. Offset 519 lies inside slice 1
  // (512 to 1023), and offset 1536 is the first byte of slice 3.
  Data[512 + 7] ^= 0x55;
  Data[3 * 512] ^= 0x55;
  WriteFile(File, Data);
  const std::string Second = Dir.Sub("second.zip");
  ASSERT_TRUE(M.OpenPackage(Second, "", TZipCipher::None, nullptr));
  ASSERT_TRUE(M.AddFileSlices(File, "data.bin", S.P, TimeOf(File), S.BaseSize, 1LL << 40, Continues, 0));
  M.FinishPackage(true, true);
  EXPECT_EQ(Entries(Second),
            (std::vector<std::string>{"data.bin_offs_512.part", "data.bin_offs_1536.part", "MD5.TXT"}));
  // One changed byte brings in its whole 512-byte slice.
  EXPECT_EQ(Entry(Second, "data.bin_offs_512.part"), Data.substr(512, 512));
  EXPECT_EQ(Entry(Second, "data.bin_offs_1536.part"), Data.substr(1536, 512));
  // The digest covers the complete file, although the package holds just two of its slices.
  EXPECT_EQ(Entry(Second, "MD5.TXT"), UpperMd5Of(File));
  EXPECT_EQ(S.P.CPKind, 1);

  // Unchanged: the first slice and the header still go in.
  S.UseLastAsBase(static_cast<int64_t>(Data.size()));
  const std::string Third = Dir.Sub("third.zip");
  ASSERT_TRUE(M.OpenPackage(Third, "", TZipCipher::None, nullptr));
  ASSERT_TRUE(M.AddFileSlices(File, "data.bin", S.P, TimeOf(File), S.BaseSize, 1LL << 40, Continues, 0));
  M.FinishPackage(true, true);
  EXPECT_EQ(Entries(Third), (std::vector<std::string>{"data.bin_offs_0.part", "MD5.TXT"}));
  EXPECT_EQ(Entry(Third, "data.bin_offs_0.part"), Data.substr(0, 512));
  EXPECT_NE(Shell("zipinfo -v '" + Third + "'").second.find("SliceSize: 512"), std::string::npos);
}

TEST(ZIPSliceZipping, PartsAreEncryptedWithThePackagesPassPhrase) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("secret.bin");
  WriteFile(File, Noise(1500, 4));
  Slices S;
  TdmZIPPackages M(nullptr);
  const std::string Zip = Dir.Sub("secret.zip");
  ASSERT_TRUE(M.OpenPackage(Zip, "Slice-Phrase-5", TZipCipher::Aes256, nullptr));
  bool Continues = true;
  ASSERT_TRUE(M.AddFileSlices(File, "secret.bin", S.P, TimeOf(File), -1, 1LL << 40, Continues, 0));
  M.FinishPackage(true, true);
  EXPECT_EQ(Shell("7z t -pSlice-Phrase-5 '" + Zip + "'").first, 0);
  // A package stored without encryption would pass the test above with any phrase, so a wrong one
  // has to fail.
  EXPECT_NE(Shell("7z t -pwrong '" + Zip + "'").first, 0);
  EXPECT_EQ(Shell("7z x -so -pSlice-Phrase-5 '" + Zip + "' secret.bin_offs_0.part").second, ReadFile(File));
}

TEST(ZIPSliceZipping, AFileLargerThanThePackageContinuesInTheNextOne) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("big.bin");
  const std::string Data = Noise(512 * 12 + 40, 2);
  WriteFile(File, Data);
  // S and M live outside the loop because the digest in the last package must cover the file from
  // offset 0, across all packages.
  Slices S;
  TdmZIPPackages M(nullptr);
  const int64_t Time = TimeOf(File);
  std::string Joined;
  bool Continues = true;
  int64_t From = 0;
  int Packages = 0;
  // The cap of 10 ends the loop if Continues never turns false; the checks after the loop then
  // report it.
  for (; Continues && Packages < 10; ++Packages) {
    const std::string Zip = Dir.Sub("p" + std::to_string(Packages) + ".zip");
    ASSERT_TRUE(M.OpenPackage(Zip, "", TZipCipher::None, nullptr));
    ASSERT_TRUE(M.AddFileSlices(File, "big.bin", S.P, Time, -1, 2000, Continues, From)) << M.LastErrorText;
    M.FinishPackage(true, true);
    const std::vector<std::string> Names = Entries(Zip);
    ASSERT_FALSE(Names.empty());
    EXPECT_EQ(Names.front(), "big.bin_offs_" + std::to_string(From) + ".part");
    // The digest entry comes last exactly when the file is complete: a package that is continued
    // must not end with it.
    EXPECT_EQ(Names.back() == "MD5.TXT", !Continues) << Zip;
    for (const std::string& Name : Names) {
      if (Name == "MD5.TXT") {
        EXPECT_EQ(Entry(Zip, Name), UpperMd5Of(File));
        continue;
      }
      // stoll stops at the first non-digit, so "1536.part" gives 1536.
      const int64_t Offset = std::stoll(Name.substr(std::string("big.bin_offs_").size()));
      // Each part has to begin where the joined data ends, which rules out gaps, overlaps and
      // parts out of order.
      EXPECT_EQ(Offset, static_cast<int64_t>(Joined.size()));
      Joined += Entry(Zip, Name);
    }
    if (Continues) {
      EXPECT_EQ(M.ContinuePosition % 512, 0);
      EXPECT_EQ(M.ContinuePosition, static_cast<int64_t>(Joined.size()));
      From = M.ContinuePosition;
    }
  }
  EXPECT_GE(Packages, 2);
  EXPECT_FALSE(Continues);
  EXPECT_EQ(Joined, Data);
}

TEST(ZIPSliceZipping, AFileThatKeepsChangingIsGivenUpAfterFiveRetries) {
  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("busy.bin");
  const std::string Other = Dir.Sub("other.txt");
  WriteFile(File, Noise(2000, 3));
  WriteFile(Other, "kept");
  // With a small limit the package is written while the file is read, so
  // the entries to take out again have been renumbered.
  struct Case {
    int Changes;
    int64_t MaxSize;
  };
  // One change spoils the first attempt and the retry succeeds. Six changes spoil the first
  // attempt and all five retries, 1 + 5 = 6.
  for (const auto [Changes, MaxSize] : {Case{1, 1LL << 40}, Case{6, 1LL << 40}, Case{6, 1200}}) {
    SCOPED_TRACE(std::to_string(Changes) + " changes, limit " + std::to_string(MaxSize));
    Slices S;
    TdmZIPPackages M(nullptr);
    // Both values go into the name because two cases share 6 changes and would otherwise use the
    // same package.
    const std::string Zip = Dir.Sub("busy" + std::to_string(Changes) + "-" + std::to_string(MaxSize) + ".zip");
    ASSERT_TRUE(M.OpenPackage(Zip, "", TZipCipher::None, nullptr));
    // This entry precedes the slices, so it shows whether taking out the failed file's entries
    // leaves its neighbours intact.
    ASSERT_TRUE(M.AddFile(Other, "other.txt", false, false, 0, 1LL << 40));
    int Done = 0;
    M.OnSliceProgress = [&](int64_t Position) {
      // The file grows by one byte whenever position 512 is reported, until Done reaches Changes.
      // It is not restored between cases, so later ones start with a slightly longer file.
      if (Position == 512 && Done < Changes) {
        ++Done;
        std::string Now = ReadFile(File);
        Now += 'x';
        WriteFile(File, Now);
      }
    };
    bool Continues = false;
    const bool Ok = M.AddFileSlices(File, "busy.bin", S.P, TimeOf(File), -1, MaxSize, Continues, 0);
    M.FinishPackage(false, false);
    if (Changes == 1) {
      EXPECT_TRUE(Ok) << M.LastErrorText;
      // A single part entry shows that nothing of the spoiled first attempt stayed behind.
      EXPECT_EQ(Entries(Zip), (std::vector<std::string>{"other.txt", "busy.bin_offs_0.part", "MD5.TXT"}));
      // ReadFile runs after the change, so the part must hold the appended 'x' as well.
      EXPECT_EQ(Entry(Zip, "busy.bin_offs_0.part"), ReadFile(File));
      EXPECT_EQ(Entry(Zip, "MD5.TXT"), UpperMd5Of(File));
    } else {
      EXPECT_FALSE(Ok);
      EXPECT_NE(M.LastErrorText.find("File is constantly changing, cannot back up"), std::string::npos)
          << M.LastErrorText;
      // Only the failed file's entries left the package.
      EXPECT_EQ(Entries(Zip), std::vector<std::string>{"other.txt"});
    }
  }
}

}  // namespace
