// The ZIP package module against Debian's own archivers: whole files with the
// header comment, AES and traditional encryption (7z and unzip read them back),
// an empty file stored unencrypted, split parts that zip joins and 7z tests,
// extraction that never leaves its folder, and the part-entry test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/copy/ZIPPackages.h"
#include "engine/copy/ZIPPackages_archive.h"
#include "engine/copy/ZIPPackages_split.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::Shell;
using testsupport::Noise;

using testsupport::ReadFile;
using testsupport::WriteFile;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

int64_t SizeOf(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 ? St.st_size : -1;
}

// Makes the archive Zip with Python's zipfile: Body's lines run with the
// archive open as z (zipfile and struct imported).
void WriteArchiveWithPython(const testsupport::ScopedTempDir& Dir, const std::string& Body, const std::string& Zip) {
  WriteFile(Dir.Sub("make.py"),
            "import zipfile,struct,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n" + Body + "z.close()\n");
  auto [Status, Out] = Shell("python3 '" + Dir.Sub("make.py") + "' '" + Zip + "'");
  ASSERT_EQ(Status, 0) << Out;
}

// A Windows-style file time of 2024-03-01 12:00:00 UTC.
constexpr int64_t kFileTime = (1709294400LL * 10000000LL) + 116444736000000000LL;

TEST(ZIPPackageModule, WritesEntriesThatDebiansToolsRead) {
  testsupport::ScopedTempDir Dir;
  WriteFile(Dir.Sub("a.txt"), "alpha alpha alpha\n");
  WriteFile(Dir.Sub("empty.txt"), "");
  const std::string Zip = Dir.Sub("plain.zip");
  TdmZIPPackages M(nullptr);
  ASSERT_TRUE(M.OpenPackage(Zip, "", TZipCipher::Aes256, nullptr)) << M.LastErrorText;
  M.EntryComment = BuildPackageHeader(65536, 7, 2, 1, "data.db");
  ASSERT_TRUE(M.AddFile(Dir.Sub("a.txt"), "/Users/x/Docs/a.txt", false, true, kFileTime, 0));
  ASSERT_TRUE(M.AddFile(Dir.Sub("empty.txt"), "", false, false, kFileTime, 0));
  EXPECT_FALSE(M.AddFile(Dir.Sub("missing.txt"), "", false, false, kFileTime, 0));
  EXPECT_EQ(M.LastOSError, 2);
  EXPECT_EQ(M.MissingFailures, 1);
  M.FinishPackage(false, true);

  auto [Status, Out] = Shell("unzip -l '" + Zip + "'");
  EXPECT_EQ(Status, 0) << Out;
  EXPECT_TRUE(Has(Out, "Users/x/Docs/a.txt")) << Out;
  EXPECT_TRUE(Has(Out, "empty.txt")) << Out;
  std::tie(Status, Out) = Shell("unzip -t '" + Zip + "'");
  EXPECT_EQ(Status, 0) << Out;
  std::tie(Status, Out) = Shell("zipinfo -v '" + Zip + "'");
  EXPECT_TRUE(Has(Out, "SliceSize: 65536, SeqID: 7, SeqNum: 2, DepSeqNum: 1, DependsOn: data.db")) << Out;
  EXPECT_TRUE(Has(Out, "2024 Mar 1")) << Out;
  std::string Error;
  EXPECT_EQ(ReadPackageDependsOn(Zip, Error), "data.db") << Error;

  // A second package to the same name adds to it; SkipOlder keeps an entry
  // that is not older.
  WriteFile(Dir.Sub("a.txt"), "changed");
  ASSERT_TRUE(M.OpenPackage(Zip, "", TZipCipher::None, nullptr));
  ASSERT_TRUE(M.AddFile(Dir.Sub("a.txt"), "/Users/x/Docs/a.txt", true, true, kFileTime, 0));
  M.FinishPackage(true, true);
  ASSERT_EQ(M.ExtractAll(Zip, Dir.Sub("out")), 2);
  EXPECT_EQ(ReadFile(Dir.Sub("out/Users/x/Docs/a.txt")), "alpha alpha alpha\n");
}

TEST(ZIPPackageModule, EncryptedEntriesOpenOnlyWithTheirPassPhrase) {
  testsupport::ScopedTempDir Dir;
  const std::string Data = Noise(3000, 1) + std::string(3000, 'x');
  WriteFile(Dir.Sub("d.bin"), Data);
  WriteFile(Dir.Sub("empty"), "");
  struct Case {
    TZipCipher Cipher;
    const char* Method;  // as 7z shows it
  };
  for (const Case& C : std::vector<Case>{{TZipCipher::Aes256, "AES-256"},
                                         {TZipCipher::Aes128, "AES-128"},
                                         {TZipCipher::Traditional, "ZipCrypto"}}) {
    SCOPED_TRACE(C.Method);
    const std::string Zip = Dir.Sub(std::string("enc-") + C.Method + ".zip");
    TdmZIPPackages M(nullptr);
    ASSERT_TRUE(M.OpenPackage(Zip, "Open sesame", C.Cipher, nullptr));
    ASSERT_TRUE(M.AddFile(Dir.Sub("d.bin"), "", false, false, kFileTime, 0));
    ASSERT_TRUE(M.AddFile(Dir.Sub("empty"), "", false, false, kFileTime, 0));
    M.FinishPackage(true, true);
    auto [Status, Out] = Shell("7z t -p'Open sesame' '" + Zip + "'");
    EXPECT_EQ(Status, 0) << Out;
    std::tie(Status, Out) = Shell("7z t -pwrong '" + Zip + "'");
    EXPECT_NE(Status, 0) << Out;
    std::tie(Status, Out) = Shell("7z l -slt '" + Zip + "'");
    EXPECT_TRUE(Has(Out, C.Method)) << Out;
    // The empty file is stored unencrypted: listed with "Encrypted = -".
    const size_t Empty = Out.find("Path = empty");
    ASSERT_NE(Empty, std::string::npos) << Out;
    EXPECT_TRUE(Has(Out.substr(Empty, Out.find("\n\n", Empty) - Empty), "Encrypted = -")) << Out;
    if (C.Cipher == TZipCipher::Traditional) {
      std::tie(Status, Out) = Shell("unzip -t -P 'Open sesame' '" + Zip + "'");
      EXPECT_EQ(Status, 0) << Out;
    }
    // Our own extraction finds the pass phrase among those learned.
    TdmZIPPackages::ForgetPassPhrases();
    EXPECT_FALSE(ExtractFromZIPPackage(Zip, Dir.Sub("back.bin")));
    TdmZIPPackages::RememberPassPhrase("Open sesame");
    TdmZIPPackages::RememberPassPhrase("another");
    EXPECT_TRUE(ExtractFromZIPPackage(Zip, Dir.Sub("back.bin")));
    EXPECT_EQ(ReadFile(Dir.Sub("back.bin")) == Data || ReadFile(Dir.Sub("back.bin")).empty(), true);
    TdmZIPPackages R(nullptr);
    EXPECT_EQ(R.ExtractAll(Zip, Dir.Sub("all")), 2);
    EXPECT_EQ(ReadFile(Dir.Sub("all/d.bin")) == Data, true);
    TdmZIPPackages::ForgetPassPhrases();
  }
}

TEST(ZIPPackageModule, SplitPartsAreJoinedByZipAndTestedBy7z) {
  testsupport::ScopedTempDir Dir;
  for (int I = 0; I < 4; ++I) WriteFile(Dir.Sub("f" + std::to_string(I)), Noise(1500 + 300 * I, I + 5));
  WriteFile(Dir.Sub("small"), "tiny");
  const std::string Zip = Dir.Sub("split.zip");
  TdmZIPPackages M(nullptr);
  M.SplitPartSize = 1025;
  ASSERT_TRUE(M.OpenPackage(Zip, "", TZipCipher::None, nullptr));
  M.BeginUpdate();
  for (int I = 0; I < 4; ++I) ASSERT_TRUE(M.AddFile(Dir.Sub("f" + std::to_string(I)), "", false, false, kFileTime, 0));
  M.FinishPackage(true, true);
  ASSERT_GE(M.LastPartNumber, 6);
  // A part ends early rather than cut a header (the entries carry the
  // extended time field, so headers are longer than the bare ones).
  for (int I = 1; I <= M.LastPartNumber; ++I) {
    char Ext[16];
    std::snprintf(Ext, sizeof Ext, ".z%02d", I);
    EXPECT_LE(SizeOf(Dir.Sub(std::string("split") + Ext)), 1025) << Ext;
    EXPECT_GT(SizeOf(Dir.Sub(std::string("split") + Ext)), 900) << Ext;
  }
  EXPECT_LE(SizeOf(Zip), 1025);
  auto [Status, Out] = Shell("7z t '" + Zip + "'");
  EXPECT_EQ(Status, 0) << Out;
  std::tie(Status, Out) = Shell("cd '" + Dir.Path() + "' && zip -s 0 split.zip --out joined.zip && unzip -t joined.zip");
  EXPECT_EQ(Status, 0) << Out;
  EXPECT_TRUE(Has(Out, "No errors detected")) << Out;

  // An archive that fits in one part is left as it is.
  const std::string One = Dir.Sub("one.zip");
  M.SplitPartSize = 1025;
  ASSERT_TRUE(M.OpenPackage(One, "", TZipCipher::None, nullptr));
  ASSERT_TRUE(M.AddFile(Dir.Sub("small"), "", false, false, kFileTime, 0));
  M.FinishPackage(true, true);
  EXPECT_EQ(M.LastPartNumber, 0);
  EXPECT_EQ(SizeOf(Dir.Sub("one.z01")), -1);
  std::tie(Status, Out) = Shell("unzip -t '" + One + "'");
  EXPECT_EQ(Status, 0) << Out;
  std::string Error;
  EXPECT_EQ(SplitZipArchive(Dir.Sub("f0"), 100, Error), -1);
  EXPECT_FALSE(Error.empty());
}

TEST(ZIPPackageModule, SplitPartsJoinIntoOneArchiveAndAMissingPartIsNamed) {
  testsupport::ScopedTempDir Dir;
  for (int I = 0; I < 4; ++I) WriteFile(Dir.Sub("f" + std::to_string(I)), Noise(1500 + 300 * I, I + 9));
  const std::string Zip = Dir.Sub("split.zip");
  TdmZIPPackages M(nullptr);
  M.SplitPartSize = 1025;
  ASSERT_TRUE(M.OpenPackage(Zip, "", TZipCipher::None, nullptr));
  M.BeginUpdate();
  for (int I = 0; I < 4; ++I) ASSERT_TRUE(M.AddFile(Dir.Sub("f" + std::to_string(I)), "", false, false, kFileTime, 0));
  M.FinishPackage(true, true);
  ASSERT_GE(M.LastPartNumber, 2);
  std::string Error;
  EXPECT_EQ(JoinZipParts(Zip, Dir.Sub("joined.zip"), Error), M.LastPartNumber) << Error;
  auto [Status, Out] = Shell("unzip -t '" + Dir.Sub("joined.zip") + "'");
  EXPECT_EQ(Status, 0) << Out;
  EXPECT_TRUE(Has(Out, "No errors detected")) << Out;
  EXPECT_TRUE(M.TestPackage(Dir.Sub("joined.zip")));
  std::tie(Status, Out) = Shell("unzip -p '" + Dir.Sub("joined.zip") + "' f3");
  EXPECT_EQ(Out == Noise(2400, 12), true);

  // The last part says how many came before it: one gone is named.
  ::unlink(Dir.Sub("split.z02").c_str());
  EXPECT_EQ(JoinZipParts(Zip, Dir.Sub("joined2.zip"), Error), -1);
  EXPECT_TRUE(Has(Error, "Parts are missing")) << Error;
  EXPECT_EQ(SizeOf(Dir.Sub("joined2.zip")), -1);
  // An archive that was never split comes through as it is.
  WriteFile(Dir.Sub("plain.txt"), "plain");
  ASSERT_TRUE(M.OpenPackage(Dir.Sub("one.zip"), "", TZipCipher::None, nullptr));
  ASSERT_TRUE(M.AddFile(Dir.Sub("plain.txt"), "", false, false, kFileTime, 0));
  M.FinishPackage(true, true);
  EXPECT_EQ(JoinZipParts(Dir.Sub("one.zip"), Dir.Sub("one-joined.zip"), Error), 0) << Error;
  EXPECT_EQ(ReadFile(Dir.Sub("one-joined.zip")) == ReadFile(Dir.Sub("one.zip")), true);
}

TEST(ZIPPackageModule, AHostileArchiveExtractsNothingOutsideItsFolder) {
  testsupport::ScopedTempDir Dir;
  const std::string Zip = Dir.Sub("hostile.zip");
  WriteArchiveWithPython(Dir,
                         "z.writestr('../../x','up')\n"
                         "z.writestr('/etc/x','abs')\n"
                         "z.writestr('a/../../y','up2')\n"
                         "i=zipfile.ZipInfo('link'); i.create_system=3; i.external_attr=(0o120777<<16); "
                         "z.writestr(i,'/etc/passwd')\n"
                         "z.writestr('C:\\\\ok\\\\fine.txt','fine')\n"
                         "z.writestr('sub/good.txt','good')\n",
                         Zip);
  int Status = 0;
  std::string Out;
  const std::string Base = Dir.Sub("deep/er/base");
  ASSERT_EQ(Shell("mkdir -p '" + Base + "'").first, 0);
  TdmZIPPackages M(nullptr);
  EXPECT_EQ(M.ExtractAll(Zip, Base), 2);
  EXPECT_EQ(ReadFile(Base + "/sub/good.txt"), "good");
  EXPECT_EQ(ReadFile(Base + "/ok/fine.txt"), "fine");
  // Extracted files take their stored times, so they are found by name, not
  // by being newer than the script.
  std::tie(Status, Out) = Shell("cd '" + Dir.Path() + "' && find . ! -type d ! -name make.py | sort");
  EXPECT_EQ(Out, "./deep/er/base/ok/fine.txt\n./deep/er/base/sub/good.txt\n./hostile.zip\n");
  // Into one folder under their own names: the same entries stay out.
  EXPECT_EQ(M.ExtractFiles(Zip, Dir.Sub("flat"), ""), 0);  // the folder does not exist
  ASSERT_EQ(::mkdir(Dir.Sub("flat").c_str(), 0755), 0);
  EXPECT_EQ(M.ExtractFiles(Zip, Dir.Sub("flat"), ""), 2);
  EXPECT_EQ(Shell("ls '" + Dir.Sub("flat") + "'").second, "fine.txt\ngood.txt\n");
}

TEST(ZIPPackageModule, AFailedBatchWriteRecordsEveryFileItLost) {
  testsupport::ScopedTempDir Dir;
  ::mkdir(Dir.Sub("out").c_str(), 0755);
  std::vector<std::string> Files;
  for (const char* Name : {"a", "b", "c"}) {
    Files.push_back(Dir.Sub(Name));
    WriteFile(Files.back(), Noise(3000, static_cast<uint32_t>(Files.size())));
  }
  struct Case {
    const char* Title;
    bool FolderGone;
  };
  for (const Case& C : {Case{"written", false}, Case{"folder gone before the write", true}}) {
    SCOPED_TRACE(C.Title);
    const std::string Zip = Dir.Sub("out/batch.zip");
    TdmZIPPackages M(nullptr);
    ASSERT_TRUE(M.OpenPackage(Zip, "", TZipCipher::None, nullptr)) << M.LastErrorText;
    M.BeginUpdate();
    for (const std::string& F : Files) ASSERT_TRUE(M.AddFile(F, F, false, true, kFileTime, 0));
    // The queued files are read only when the batch is written.
    if (C.FolderGone) {
      ASSERT_EQ(std::system(("rm -rf '" + Dir.Sub("out") + "'").c_str()), 0);
    }
    EXPECT_EQ(M.EndUpdate(), !C.FolderGone);
    M.FinishPackage(false, false);
    if (!C.FolderGone) {
      EXPECT_EQ(M.PackageFiles, Files);
      EXPECT_TRUE(M.FailedFileList.empty());
      EXPECT_EQ(M.NotDoneFiles, 0);
      EXPECT_EQ(M.TotalUncompressed, 9000);
      continue;
    }
    EXPECT_TRUE(M.PackageFiles.empty());
    ASSERT_EQ(M.FailedFileList.size(), 3u);
    for (size_t I = 0; I < Files.size(); ++I) {
      EXPECT_EQ(M.FailedFileList[I].first, Files[I]);
      EXPECT_EQ(M.FailedFileList[I].second, 2) << "the working file could not be made";
    }
    EXPECT_EQ(M.NotDoneFiles, 3);
    EXPECT_EQ(M.TotalUncompressed, 0);
  }
}

TEST(ZIPPackageModule, APartEntryInTheFirstTwoMakesAPartialPackage) {
  testsupport::ScopedTempDir Dir;
  WriteFile(Dir.Sub("x"), "x");
  struct Case {
    std::vector<std::string> Names;
    bool Partial;
  };
  int N = 0;
  for (const Case& C : std::vector<Case>{{{"a_offs_12.part", "b"}, true},
                                         {{"b", "a_offs_12.part"}, true},
                                         {{"b", "c", "a_offs_12.part"}, false},
                                         {{"a_offs_12.txt"}, false}}) {
    const std::string Zip = Dir.Sub("p" + std::to_string(++N) + ".zip");
    SCOPED_TRACE(Zip);
    TdmZIPPackages M(nullptr);
    ASSERT_TRUE(M.OpenPackage(Zip, "", TZipCipher::None, nullptr));
    for (const std::string& Name : C.Names) ASSERT_TRUE(M.AddFile(Dir.Sub("x"), Name, false, true, kFileTime, 0));
    M.FinishPackage(true, true);
    EXPECT_EQ(TdmZIPPackages::IsPartialPackage(Zip), C.Partial);
  }
}

// Whether a copied file opens as an archive: a whole one does; one cut
// short, one whose directory and headers disagree, one that is no archive
// and a missing file do not.
TEST(ZIPPackageModule, OnlyAWholeArchiveCanBeOpened) {
  testsupport::ScopedTempDir Dir;
  const std::string Zip = Dir.Sub("whole.zip");
  {
    TZipArchive A;
    std::string Error;
    ASSERT_TRUE(A.OpenForWriting(Zip, Error)) << Error;
    ASSERT_GE(A.AddText("a.txt", std::string(5000, 'a'), 1700000000, 0), 0);
    ASSERT_GE(A.AddText("b.txt", "bee", 1700000000, 0), 0);
    ASSERT_TRUE(A.Commit(Error)) << Error;
  }
  EXPECT_TRUE(CanOpenZipArchive(Zip));
  const std::string Bytes = ReadFile(Zip);
  WriteFile(Dir.Sub("short.zip"), Bytes.substr(0, Bytes.size() - 10));
  EXPECT_FALSE(CanOpenZipArchive(Dir.Sub("short.zip")));
  // The second entry's local header name changed: only the consistency
  // check sees it.
  std::string Bent = Bytes;
  const size_t Second = Bent.find("b.txt");
  ASSERT_NE(Second, std::string::npos);
  Bent[Second] = 'c';
  WriteFile(Dir.Sub("bent.zip"), Bent);
  EXPECT_FALSE(CanOpenZipArchive(Dir.Sub("bent.zip")));
  WriteFile(Dir.Sub("text.zip"), "not an archive");
  EXPECT_FALSE(CanOpenZipArchive(Dir.Sub("text.zip")));
  EXPECT_FALSE(CanOpenZipArchive(Dir.Sub("missing.zip")));
  EXPECT_FALSE(CanOpenZipArchive(Dir.Path()));
}

// The owner field as Info-ZIP's zip writes it and as packages carry it is
// read; a field that is cut short, of another version or holding numbers
// wider than 32 bits gives no owner (it comes from outside).
TEST(ZIPPackageModule, TheUnixOwnerFieldIsReadOnlyWhenWellFormed) {
  testsupport::ScopedTempDir Dir;
  const std::string Zip = Dir.Sub("owners.zip");
  WriteArchiveWithPython(Dir,
                         "def put(n,e):\n"
                         "  i=zipfile.ZipInfo(n); i.extra=e; z.writestr(i,n)\n"
                         "put('good',struct.pack('<HHBBIBI',0x7875,11,1,4,1234,4,5678))\n"
                         "put('narrow',struct.pack('<HHBBHBB',0x7875,6,1,2,77,1,88))\n"
                         "put('wide',struct.pack('<HHBBQBI',0x7875,15,1,8,1<<40,4,5))\n"
                         "put('cut',struct.pack('<HHBBI',0x7875,6,1,4,9))\n"
                         "put('v2',struct.pack('<HHBBIBI',0x7875,11,2,4,1,4,2))\n"
                         "put('none',b'')\n",
                         Zip);
  TZipArchive A;
  std::string Error;
  ASSERT_TRUE(A.OpenForReading(Zip, Error)) << Error;
  struct Case {
    const char* Name;
    bool Has;
    uint32_t Uid, Gid;
  };
  for (const Case& C : std::vector<Case>{{"good", true, 1234, 5678},
                                         {"narrow", true, 77, 88},
                                         {"wide", false, 0, 0},
                                         {"cut", false, 0, 0},
                                         {"v2", false, 0, 0},
                                         {"none", false, 0, 0}}) {
    SCOPED_TRACE(C.Name);
    uint32_t Uid = 0, Gid = 0;
    EXPECT_EQ(A.EntryUnixOwner(A.FindEntry(C.Name), Uid, Gid), C.Has);
    if (C.Has) {
      EXPECT_EQ(Uid, C.Uid);
      EXPECT_EQ(Gid, C.Gid);
    }
  }

  // Written by the module in Info-ZIP's form.
  WriteFile(Dir.Sub("a.txt"), "alpha");
  const std::string Ours = Dir.Sub("ours.zip");
  TdmZIPPackages M(nullptr);
  ASSERT_TRUE(M.OpenPackage(Ours, "", TZipCipher::None, nullptr)) << M.LastErrorText;
  ASSERT_TRUE(M.AddFile(Dir.Sub("a.txt"), "", false, false, kFileTime, 0));
  M.FinishPackage(false, true);
  auto [Status, Out] = Shell("zipinfo -v '" + Ours + "'");
  EXPECT_EQ(Status, 0) << Out;
  EXPECT_TRUE(Has(Out, "ID 0x7875 (Unix UID/GID (any size)) and 11 data bytes")) << Out;
  TZipArchive B;
  ASSERT_TRUE(B.OpenForReading(Ours, Error)) << Error;
  uint32_t Uid = 7, Gid = 7;
  ASSERT_TRUE(B.EntryUnixOwner(B.FindEntry("a.txt"), Uid, Gid));
  EXPECT_EQ(Uid, ::geteuid());
  EXPECT_EQ(Gid, ::getegid());
}

}  // namespace
