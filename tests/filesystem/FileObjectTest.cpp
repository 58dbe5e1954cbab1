// The file object: its open modes and access modes, failures as Windows
// codes, share locks, status read and applied part by part, links, write
// protection, big-endian helpers and the read cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "filesystem/MacintoshFile.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/TnTClasses.h"
#include "platform/PosixFs.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"


using testsupport::GetXattrValue;
using testsupport::SetXattrValue;

namespace {

constexpr const char* kFork = "user.com.apple.ResourceFork";
constexpr const char* kFinder = "user.com.apple.FinderInfo";

std::unique_ptr<tMacintoshFile> FileAt(const std::string& Path, uint8_t Mode = kAccessDataFork) {
  auto F = CreateLocalFile();
  F->FileName = Utf8ToWide(Path);
  F->AccessMode = Mode;
  return F;
}

std::string ReadRest(tNxFile& F) {
  std::string All;
  char Buf[7];
  for (;;) {
    const int32_t N = F.Read(Buf, sizeof Buf);
    if (N <= 0) break;
    All.append(Buf, static_cast<size_t>(N));
  }
  return All;
}

int32_t Put(tNxFile& F, const std::string& Text) { return F.Write(Text.data(), static_cast<int32_t>(Text.size())); }

void SetAclText(const std::string& Path, const char* Text) {
  acl_t Acl = ::acl_from_text(Text);
  ASSERT_NE(Acl, nullptr);
  EXPECT_EQ(::acl_set_file(Path.c_str(), ACL_TYPE_ACCESS, Acl), 0);
  ::acl_free(Acl);
}

// The whole of one view of Src copied to the same view of Dst.
void CopyView(const std::string& Src, const std::string& Dst, uint8_t Mode) {
  auto In = FileAt(Src, Mode), Out = FileAt(Dst, Mode);
  ASSERT_TRUE(In->OpenForRead(true)) << int(Mode);
  ASSERT_TRUE(Out->CreateNew()) << int(Mode);
  std::vector<char> Buf(Mode == kAccessFinderInfo ? 32 : 4096);
  for (;;) {
    const int32_t N = In->Read(Buf.data(), static_cast<int32_t>(Buf.size()));
    ASSERT_GE(N, 0);
    if (N == 0) break;
    ASSERT_EQ(Out->Write(Buf.data(), N), N);
    if (Mode == kAccessFinderInfo) break;
  }
  EXPECT_TRUE(In->Close());
  EXPECT_TRUE(Out->Close());
}

tMacFileStat& Mac(std::unique_ptr<tNxFileStat>& Stat) { return dynamic_cast<tMacFileStat&>(*Stat); }

class FileObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = testsupport::XattrFolder(Temp);
    ASSERT_FALSE(Dir.empty());
  }
  std::string Path(const std::string& Name) const { return Dir + "/" + Name; }

  testsupport::ScopedTempDir Temp;
  std::string Dir;
};

}  // namespace

// A file with data, resource fork, Finder information, other attributes, an
// ACL, dates, mode and flags, copied view by view and then by its status.
TEST_F(FileObjectTest, CopyCarriesEveryPart) {
  const std::string Src = Path("source"), Dst = Path("copy");
  std::string Data(10000, '\0');
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<char>(I * 7);
  testsupport::WriteFile(Src, Data);
  const std::string Fork(2000, 'R');
  std::string Finder(32, '\0');
  std::memcpy(Finder.data(), "TEXTttxt\x01\x00", 10);
  SetXattrValue(Src, kFork, Fork);
  SetXattrValue(Src, kFinder, Finder);
  SetXattrValue(Src, "user.note", "kept");
  SetAclText(Src, "u::rw-,u:nobody:r--,g::r--,m::r--,o::---");
  ASSERT_EQ(WriteStoredFlags(Src, false, kUfHidden), 0);
  ASSERT_EQ(WriteStoredCreationTime(Src, false, timespec{1000000000, 0}), 0);
  const timespec Times[2] = {{1200000000, 0}, {1300000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Src.c_str(), Times, 0), 0);

  for (uint8_t Mode : {kAccessDataFork, kAccessResourceFork, kAccessFinderInfo}) CopyView(Src, Dst, Mode);
  auto Source = FileAt(Src), Copy = FileAt(Dst);
  auto Stat = Source->GetFileStat();
  ASSERT_TRUE(Stat);
  EXPECT_TRUE(Mac(Stat).ACL.Present());
  EXPECT_TRUE(Mac(Stat).ExtAttrs.HasResourceFork);
  EXPECT_TRUE(Copy->ApplyAllFileStat(*Stat));
  // Before anything reads the copy's data (which moves its access time).
  auto After = Copy->GetFileStat();
  ASSERT_TRUE(After);

  EXPECT_EQ(testsupport::ReadFile(Dst), Data);
  EXPECT_EQ(GetXattrValue(Dst, kFork), Fork);
  EXPECT_EQ(GetXattrValue(Dst, kFinder), Finder);
  EXPECT_EQ(GetXattrValue(Dst, "user.note"), "kept");
  EXPECT_TRUE(SameXattrsOfPaths(Utf8ToWide(Src), Utf8ToWide(Dst)));
  EXPECT_TRUE(SameACLs(Utf8ToWide(Src), Utf8ToWide(Dst)));
  const tMacFileStat &S = Mac(Stat), &D = Mac(After);
  EXPECT_TRUE(SameExtendedAttrs(S.ExtAttrs, D.ExtAttrs));
  EXPECT_EQ(int64_t(D.ModificationTime), int64_t(S.ModificationTime));
  // A file system with a birth time keeps its own: no attribute of ours
  // stands in for it.
  if (D.StatInfo.HasBirthTime)
    EXPECT_EQ(GetXattrValue(Dst, "user.corvelle.crtime"), "<none>");
  else
    EXPECT_EQ(int64_t(D.CreationTime), int64_t(S.CreationTime));
  EXPECT_EQ(int64_t(D.AccessTime), int64_t(S.AccessTime));
  EXPECT_EQ(D.StatInfo.st_mode, S.StatInfo.st_mode);
  EXPECT_EQ(D.StatInfo.st_uid, S.StatInfo.st_uid);
  EXPECT_EQ(D.StatInfo.st_flags, kUfHidden);
  EXPECT_EQ(D.CatalogInfo.FinderInfo.fdType, S.CatalogInfo.FinderInfo.fdType);
  EXPECT_EQ(D.CatalogInfo.FinderInfo.fdType, 0x54455854u);  // 'TEXT'
  EXPECT_EQ(D.Attributes, S.Attributes);
}

// Write, write at an offset, truncate and re-open in every open mode of the
// data, the resource fork and the plain descriptor.
TEST_F(FileObjectTest, EveryOpenModeWritesTruncatesAndReopens) {
  for (uint8_t Mode : {kAccessDataFork, kAccessResourceFork, kAccessPosix}) {
    SCOPED_TRACE(int(Mode));
    const std::string P = Path("modes" + std::to_string(Mode));
    if (Mode == kAccessResourceFork) testsupport::WriteFile(P, "the data stays");
    const auto Content = [&] {
      return Mode == kAccessResourceFork ? GetXattrValue(P, kFork) : testsupport::ReadFile(P);
    };
    auto F = FileAt(P, Mode);
    ASSERT_TRUE(F->CreateNew());
    EXPECT_TRUE(F->IsOpen());
    EXPECT_EQ(Put(*F, "hello world"), 11);
    EXPECT_EQ(F->GetPosition(), 11);
    ASSERT_TRUE(F->Seek(6));
    EXPECT_EQ(Put(*F, "WORLD"), 5);
    EXPECT_EQ(Content(), "hello WORLD");
    ASSERT_TRUE(F->Seek(5));
    EXPECT_TRUE(F->SupportsTruncate());
    ASSERT_TRUE(F->Truncate());
    EXPECT_EQ(F->GetSize(), 5);
    EXPECT_TRUE(F->Close());
    EXPECT_FALSE(F->IsOpen());
    EXPECT_EQ(F->GetPosition(), 0);
    EXPECT_TRUE(F->Close());
    EXPECT_EQ(F->GetSize(), 5);  // by name

    ASSERT_TRUE(F->OpenForWrite());
    EXPECT_EQ(F->GetPosition(), 0);
    ASSERT_TRUE(F->Seek(F->GetSize()));
    EXPECT_EQ(Put(*F, "!"), 1);
    ASSERT_TRUE(F->Close());

    ASSERT_TRUE(F->OpenForRead(false));
    EXPECT_EQ(ReadRest(*F), "hello!");
    ASSERT_TRUE(F->Seek(2));
    char Two[2];
    EXPECT_EQ(F->Read(Two, 2), 2);
    EXPECT_EQ(std::string(Two, 2), "ll");
    EXPECT_EQ(Put(*F, "x"), 0);  // opened for reading only
    EXPECT_EQ(F->LastError, 6);
    ASSERT_TRUE(F->Close());

    ASSERT_TRUE(F->CreateNew());
    EXPECT_EQ(F->GetSize(), 0);
    ASSERT_TRUE(F->Close());
    if (Mode == kAccessResourceFork) {
      EXPECT_EQ(testsupport::ReadFile(P), "the data stays");
      EXPECT_EQ(GetXattrValue(P, kFork), "<none>");  // an empty fork is no attribute
    } else {
      EXPECT_EQ(Content(), "");
    }
  }
}

TEST_F(FileObjectTest, CreateNewKeepsTheInodeOfAnExistingFile) {
  const std::string P = Path("existing");
  testsupport::WriteFile(P, "old contents");
  SetXattrValue(P, "user.keep", "1");
  SetXattrValue(P, kFork, "an older and longer fork");
  struct stat Before {};
  ASSERT_EQ(::stat(P.c_str(), &Before), 0);

  auto F = FileAt(P);
  ASSERT_TRUE(F->CreateNew());
  EXPECT_TRUE(F->FoundExisting);
  EXPECT_TRUE(F->NameBasedRef);
  EXPECT_EQ(F->GetSize(), 0);
  ASSERT_TRUE(F->Close());
  struct stat After {};
  ASSERT_EQ(::stat(P.c_str(), &After), 0);
  EXPECT_EQ(After.st_ino, Before.st_ino);
  EXPECT_EQ(GetXattrValue(P, "user.keep"), "1");

  // A new resource fork holds only what is written to it.
  auto R = FileAt(P, kAccessResourceFork);
  ASSERT_TRUE(R->CreateNew());
  EXPECT_EQ(Put(*R, "new"), 3);
  ASSERT_TRUE(R->Close());
  EXPECT_EQ(GetXattrValue(P, kFork), "new");

  auto Fresh = FileAt(Path("fresh"));
  ASSERT_TRUE(Fresh->CreateNew());
  EXPECT_FALSE(Fresh->FoundExisting);
}

// A FIFO (or socket, or device) in a tree never stalls a run: every open
// through the file object comes back at once with 50 (not supported). The
// opens run in a child that an alarm ends, so a blocking open fails the test
// instead of hanging it.
TEST_F(FileObjectTest, SpecialFilesAreRefusedAtOnce) {
  const std::string Fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0666), 0);
  const int Rc = testsupport::RunInChild([&] {
    ::alarm(5);
    int Step = 0;
    for (uint8_t Mode : {kAccessDataFork, kAccessResourceFork, kAccessPosix}) {
      for (int Open = 0; Open < 4; ++Open) {
        ++Step;
        auto F = FileAt(Fifo, Mode);
        const bool Ok = Open == 0   ? F->OpenForRead(false)
                        : Open == 1 ? F->OpenForRead(true)
                        : Open == 2 ? F->OpenForWrite()
                                    : F->CreateNew();
        if (Ok || F->LastError != 50 || F->IsOpen()) return Step;
      }
    }
    for (uint32_t Mode : {fmOpenRead, fmOpenWrite, fmOpenReadWrite}) {
      SetLastError(0);
      if (FileOpenW(Utf8ToWide(Fifo), Mode) != -1 || GetLastError() != 50) return 20 + static_cast<int>(Mode);
    }
    SetLastError(0);
    if (FileCreateW(Utf8ToWide(Fifo)) != -1 || GetLastError() != 50) return 30;
    return 0;
  });
  EXPECT_EQ(Rc, 0);
}

// A name from GetUniqueTempFileName comes with its file; a link planted in
// its place (a shared temporary folder) is never followed by CreateNew, so
// its target keeps its contents.
TEST_F(FileObjectTest, CreateNewNeverFollowsAPlantedLink) {
  SavedEnvironment Saved{"TEMP"};
  ::setenv("TEMP", Dir.c_str(), 1);
  SetConfiguredTempFolder(u"");
  const std::string Target = Path("victim");
  testsupport::WriteFile(Target, "precious");
  for (bool NoFollow : {false, true}) {
    const std::string Name = WideToUtf8(GetUniqueTempFileName(false, u".$$$"));
    ASSERT_EQ(::unlink(Name.c_str()), 0);
    ASSERT_EQ(::symlink(Target.c_str(), Name.c_str()), 0);
    auto F = FileAt(Name);
    F->DoNotFollowLink = NoFollow;
    EXPECT_FALSE(F->CreateNew());
    EXPECT_EQ(F->LastError, 1921);
    EXPECT_FALSE(F->IsOpen());
    EXPECT_EQ(testsupport::ReadFile(Target), "precious");
  }
  // The name's own file is simply taken over.
  const std::string Own = WideToUtf8(GetUniqueTempFileName(false, u".$$$"));
  auto F = FileAt(Own);
  ASSERT_TRUE(F->CreateNew());
  EXPECT_TRUE(F->FoundExisting);
  EXPECT_EQ(Put(*F, "data"), 4);
  EXPECT_TRUE(F->Close());
  EXPECT_EQ(testsupport::ReadFile(Own), "data");
}

TEST_F(FileObjectTest, FinderInformationPseudoFile) {
  const std::string P = Path("finder");
  testsupport::WriteFile(P, "x");
  auto F = FileAt(P, kAccessFinderInfo);
  EXPECT_EQ(F->GetSize(), 32);
  EXPECT_TRUE(F->OpenForRead(false));
  EXPECT_FALSE(F->IsOpen());
  uint8_t Buf[32];
  ASSERT_EQ(F->Read(Buf, 32), 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buf), 32), std::string(32, '\0'));
  EXPECT_EQ(F->Read(Buf, 31), -1);
  EXPECT_EQ(F->Write(Buf, 31), 0);
  EXPECT_FALSE(F->Truncate());

  std::string Info(32, '\0');
  std::memcpy(Info.data(), "APPLcdef\x40\x00\x00\x10", 12);
  ASSERT_EQ(F->Write(Info.data(), 32), 32);
  EXPECT_EQ(GetXattrValue(P, kFinder), Info);  // stored big-endian as given
  ASSERT_EQ(F->Read(Buf, 32), 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buf), 32), Info);
  auto Stat = FileAt(P)->GetFileStat();
  ASSERT_TRUE(Stat);
  EXPECT_EQ(Mac(Stat).CatalogInfo.FinderInfo.fdCreator, 0x63646566u);  // 'cdef'
  EXPECT_EQ(Mac(Stat).CatalogInfo.FinderInfo.fdFlags, 0x4000u);

  // Writing the same bytes back changes nothing; zeros remove the attribute.
  ASSERT_EQ(F->Write(Buf, 32), 32);
  EXPECT_EQ(GetXattrValue(P, kFinder), Info);
  const uint8_t Zero[32] = {};
  ASSERT_EQ(F->Write(Zero, 32), 32);
  EXPECT_EQ(GetXattrValue(P, kFinder), "<none>");

  auto Missing = FileAt(Path("missing"), kAccessFinderInfo);
  EXPECT_EQ(Missing->Read(Buf, 32), -1);
  EXPECT_EQ(Missing->LastError, 2);
  EXPECT_EQ(Missing->Write(Info.data(), 32), 0);
}

TEST_F(FileObjectTest, FailuresComeBackAsWindowsCodes) {
  testsupport::WriteFile(Path("file"), "x");
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  struct Case {
    std::string Name;
    uint8_t Mode;
    int64_t Code;
  };
  for (const Case& C : std::vector<Case>{{"missing", kAccessDataFork, 2},
                                         {"missing", kAccessResourceFork, 2},
                                         {"missing", kAccessPosix, 2},
                                         {"nofolder/x", kAccessDataFork, 2},
                                         {"file/x", kAccessDataFork, 3},
                                         {"file/x", kAccessPosix, 3},
                                         {"folder", kAccessDataFork, 5},
                                         {"folder", kAccessPosix, 5}}) {
    SCOPED_TRACE(C.Name + " mode " + std::to_string(C.Mode));
    auto F = FileAt(Path(C.Name), C.Mode);
    EXPECT_FALSE(F->OpenForRead(false));
    EXPECT_EQ(F->LastError, C.Code);
    EXPECT_FALSE(F->IsOpen());
  }

  auto Missing = FileAt(Path("missing"));
  EXPECT_FALSE(Missing->Delete());
  EXPECT_EQ(Missing->LastError, 2);
  EXPECT_EQ(Missing->GetFileStat(), nullptr);
  EXPECT_EQ(Missing->LastError, 2);
  EXPECT_EQ(Missing->GetSize(), -1);
  char B;
  EXPECT_EQ(Missing->Read(&B, 1), -1);  // not open
  EXPECT_EQ(Missing->LastError, 6);

  auto F = FileAt(Path("file"));
  ASSERT_TRUE(F->OpenForRead(false));
  EXPECT_FALSE(F->Seek(-1));
  EXPECT_EQ(F->LastError, 87);
  EXPECT_TRUE(F->Close());

  // Renaming never replaces an existing file.
  testsupport::WriteFile(Path("other"), "o");
  EXPECT_FALSE(F->Rename(Utf8ToWide(Path("other"))));
  EXPECT_EQ(F->LastError, 183);
  EXPECT_TRUE(F->Rename(Utf8ToWide(Path("renamed"))));
  EXPECT_EQ(WideToUtf8(F->FileName), Path("renamed"));
  EXPECT_TRUE(F->Delete());

  // Root ignores permission bits: the denied write runs as nobody (mode 0444
  // denies an ordinary owner too).
  const std::string Locked = Path("read-only");
  testsupport::WriteFile(Locked, "r");
  ASSERT_EQ(::chmod(Locked.c_str(), 0444), 0);
  const int Rc = testsupport::RunAsNobody([&] {
    for (uint8_t Mode : {kAccessDataFork, kAccessResourceFork, kAccessPosix}) {
      auto G = FileAt(Locked, Mode);
      if (G->OpenForWrite() || G->LastError != 5) return 10 + Mode;
      if (!G->OpenForRead(false)) return 20 + Mode;
    }
    return 0;
  });
  EXPECT_EQ(Rc, 0);
}

TEST_F(FileObjectTest, DenyWriteBecomesAnAdvisoryLock) {
  const std::string P = Path("shared");
  testsupport::WriteFile(P, "s");
  for (uint8_t Mode : {kAccessDataFork, kAccessPosix}) {
    SCOPED_TRACE(int(Mode));
    auto Writer = FileAt(P, Mode), Other = FileAt(P, Mode);
    ASSERT_TRUE(Writer->OpenForWrite());
    EXPECT_FALSE(Other->OpenForWrite());
    EXPECT_EQ(Other->LastError, 33);
    EXPECT_FALSE(Other->OpenForRead(true));
    EXPECT_EQ(Other->LastError, 33);
    EXPECT_TRUE(Other->OpenForRead(false));
    EXPECT_TRUE(Other->Close());
    EXPECT_TRUE(Writer->Close());

    auto Reader = FileAt(P, Mode);
    ASSERT_TRUE(Reader->OpenForRead(true));
    EXPECT_TRUE(Other->OpenForRead(true));  // two readers that deny writes
    EXPECT_FALSE(Writer->OpenForWrite());
    EXPECT_TRUE(Reader->Close());
    EXPECT_TRUE(Other->Close());
    EXPECT_TRUE(Writer->OpenForWrite());
  }
}

TEST_F(FileObjectTest, ResourceForkTooLargeIsAnErrorNotATruncation) {
  const std::string P = Path("big-fork");
  testsupport::WriteFile(P, "d");
  SetXattrValue(P, kFork, "before");
  auto F = FileAt(P, kAccessResourceFork);
  ASSERT_TRUE(F->OpenForWrite());
  const std::string Huge(70000, 'h');
  EXPECT_EQ(Put(*F, Huge), 0);
  EXPECT_EQ(F->LastError, 223);
  EXPECT_EQ(F->GetPosition(), 0);
  EXPECT_EQ(GetXattrValue(P, kFork), "before");

  // Larger than an ext4 block, within Linux's limit: it fits or fails with
  // 112, but never lands cut short.
  const std::string Large(20000, 'l');
  const int32_t N = Put(*F, Large);
  if (N == 0) {
    EXPECT_EQ(F->LastError, 112);
    EXPECT_EQ(GetXattrValue(P, kFork), "before");
  } else {
    EXPECT_EQ(N, 20000);
    EXPECT_EQ(GetXattrValue(P, kFork), Large);
  }
  EXPECT_TRUE(F->Close());
}

TEST_F(FileObjectTest, ShortWriteKeepsThePosition) {
  const std::string P = Path("limited");
  const int Rc = testsupport::RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit Limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &Limit) != 0) return 1;
    for (uint8_t Mode : {kAccessDataFork, kAccessPosix}) {
      auto F = FileAt(P, Mode);
      if (!F->CreateNew()) return 2;
      const std::string Block(200, 'b');
      if (Put(*F, Block) != 100) return 3;
      if (F->LastError != 223 || F->GetPosition() != 0) return 4;
      if (!F->Close()) return 5;
    }
    return 0;
  });
  EXPECT_EQ(Rc, 0);
}

TEST_F(FileObjectTest, LinksAreHandledWithoutFollowingThemWhenAsked) {
  const std::string Target = Path("target"), Link = Path("link"), Link2 = Path("link2");
  testsupport::WriteFile(Target, "t");
  SetXattrValue(Target, "user.t", "1");
  ASSERT_EQ(::chmod(Target.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("target", Link.c_str()), 0);
  ASSERT_EQ(::symlink("target", Link2.c_str()), 0);
  struct stat TargetBefore {};
  ASSERT_EQ(::stat(Target.c_str(), &TargetBefore), 0);

  auto L = FileAt(Link);
  L->DoNotFollowLink = true;
  auto Stat = L->GetFileStat();
  ASSERT_TRUE(Stat);
  EXPECT_TRUE(S_ISLNK(Mac(Stat).StatInfo.st_mode));
  EXPECT_EQ(Mac(Stat).Attributes & faSymLink, faSymLink);
  EXPECT_EQ(Mac(Stat).ExtAttrs.Count, 0);
  EXPECT_FALSE(Mac(Stat).ACL.Present());
  EXPECT_FALSE(L->OpenForRead(false));
  EXPECT_EQ(L->LastError, 1921);

  // Applying a link's status to another link leaves their target alone.
  Mac(Stat).CatalogInfo.ModificationTime = Mac(Stat).ModificationTime = 116444736000000000LL + 10000000LL;
  auto L2 = FileAt(Link2);
  L2->DoNotFollowLink = true;
  L2->ApplyAllFileStat(*Stat);
  EXPECT_TRUE(L2->SetFileTimes(*Stat));
  struct stat LinkAfter {}, TargetAfter {};
  ASSERT_EQ(::lstat(Link2.c_str(), &LinkAfter), 0);
  ASSERT_EQ(::stat(Target.c_str(), &TargetAfter), 0);
  EXPECT_EQ(LinkAfter.st_mtim.tv_sec, 1);
  EXPECT_EQ(TargetAfter.st_mtim.tv_sec, TargetBefore.st_mtim.tv_sec);
  EXPECT_EQ(TargetAfter.st_mode & 07777, 0600u);
  EXPECT_EQ(GetXattrValue(Target, "user.t"), "1");

  // Without the switch the catalog side (dates) reaches the target.
  auto Through = FileAt(Link2);
  EXPECT_TRUE(Through->SetFileTimes(*Stat));
  ASSERT_EQ(::stat(Target.c_str(), &TargetAfter), 0);
  EXPECT_EQ(TargetAfter.st_mtim.tv_sec, 1);
  ASSERT_TRUE(Through->OpenForRead(false));
  EXPECT_EQ(ReadRest(*Through), "t");
}

TEST_F(FileObjectTest, ApplyFileStatMasks) {
  const std::string Src = Path("src"), Dst = Path("dst");
  testsupport::WriteFile(Src, "s");
  testsupport::WriteFile(Dst, "d");
  ASSERT_EQ(::chmod(Src.c_str(), 0640), 0);
  ASSERT_EQ(::chmod(Dst.c_str(), 0604), 0);
  SetXattrValue(Src, "user.x", "1");
  auto Stat = FileAt(Src)->GetFileStat();
  ASSERT_TRUE(Stat);
  EXPECT_TRUE(Mac(Stat).HasMode);
  EXPECT_TRUE(Mac(Stat).HasOwner);

  auto D = FileAt(Dst);
  struct stat St {};
  EXPECT_TRUE(D->ApplyFileStat(*Stat, 0));
  ASSERT_EQ(::stat(Dst.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0604u);
  EXPECT_EQ(GetXattrValue(Dst, "user.x"), "<none>");

  Mac(Stat).HasMode = false;
  EXPECT_TRUE(D->ApplyFileStat(*Stat, kApplyMode));
  ASSERT_EQ(::stat(Dst.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0604u);

  // 97: flags, attributes and catalog, but not the mode.
  Mac(Stat).HasMode = true;
  EXPECT_TRUE(D->ApplyFileStat(*Stat, 97));
  ASSERT_EQ(::stat(Dst.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0604u);
  EXPECT_EQ(GetXattrValue(Dst, "user.x"), "1");
  EXPECT_EQ(St.st_mtim.tv_sec, Mac(Stat).StatInfo.st_mtim.tv_sec);

  EXPECT_TRUE(D->ApplyFileStat(*Stat, kApplyMode));
  ASSERT_EQ(::stat(Dst.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0640u);

  // A failed attribute write makes the result false with a Windows code.
  Mac(Stat).ExtAttrs.Names[0] = "x";
  Mac(Stat).ExtAttrs.Values[0] = std::string(70000, 'v');
  EXPECT_FALSE(D->ApplyFileStat(*Stat, kApplyXattrs));
  EXPECT_EQ(D->LastError, 223);
}

// A working file the object created and holds takes the status through its
// own descriptor, also once its name was removed; once the object names
// another file, that file takes it and the held one is left alone.
TEST_F(FileObjectTest, ApplyFileStatOfAHeldWorkingFile) {
  const std::string Src = Path("src"), Work = Path("work"), Other = Path("other");
  testsupport::WriteFile(Src, "s");
  testsupport::WriteFile(Other, "o");
  ASSERT_EQ(::chmod(Src.c_str(), 0640), 0);
  ASSERT_EQ(::chmod(Other.c_str(), 0604), 0);
  auto Stat = FileAt(Src)->GetFileStat();
  ASSERT_TRUE(Stat);
  Mac(Stat).CatalogInfo.ModificationTime = Mac(Stat).ModificationTime = 132000000000000000LL;

  auto W = FileAt(Work);
  ASSERT_TRUE(W->CreateWorkingFile(0600));
  ASSERT_EQ(::unlink(Work.c_str()), 0);  // only the descriptor reaches it now
  EXPECT_TRUE(W->ApplyFileStat(*Stat, kApplyOwner | kApplyMode | kApplyCatalog));
  struct stat St {};
  ASSERT_EQ(::fstat(W->Handle, &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0640u);
  EXPECT_EQ(St.st_mtim.tv_sec, 1555526400);  // 132000000000000000 in 100 ns since 1601

  W->FileName = Utf8ToWide(Other);
  EXPECT_TRUE(W->ApplyFileStat(*Stat, kApplyMode));
  ASSERT_EQ(::stat(Other.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0640u);
  ASSERT_EQ(::fchmod(W->Handle, 0600), 0);
  Mac(Stat).StatInfo.st_mode = (Mac(Stat).StatInfo.st_mode & ~07777u) | 0644;
  EXPECT_TRUE(W->ApplyFileStat(*Stat, kApplyMode));
  ASSERT_EQ(::fstat(W->Handle, &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(Other.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0644u);
  EXPECT_TRUE(W->Close());
}

// The object reaches whatever FileName names now, also after a change to a
// name of the same length and back.
TEST_F(FileObjectTest, EachOpenReachesTheCurrentName) {
  testsupport::WriteFile(Path("a1"), "first");
  testsupport::WriteFile(Path("b2"), "second");
  auto F = FileAt(Path("a1"));
  for (const auto& [Name, Content] : {std::pair<const char*, const char*>{"a1", "first"},
                                      {"b2", "second"},
                                      {"a1", "first"}}) {
    SCOPED_TRACE(Name);
    F->FileName = Utf8ToWide(Path(Name));
    ASSERT_TRUE(F->OpenForRead(false));
    EXPECT_EQ(ReadRest(*F), Content);
    EXPECT_EQ(F->SysName(), Path(Name));
    EXPECT_TRUE(F->Close());
  }
}

TEST_F(FileObjectTest, WriteProtectionAndMakeWritable) {
  const bool Root = testsupport::RunningAsRoot();
  const std::string P = Path("locked");
  testsupport::WriteFile(P, "l");
  ASSERT_EQ(::chmod(P.c_str(), 0444), 0);
  auto F = FileAt(P);
  auto Stat = F->GetFileStat();
  ASSERT_TRUE(Stat);
  EXPECT_EQ(F->IsWriteProtected(*Stat), !Root);  // root writes a 0444 file
  EXPECT_FALSE(F->isReadOnlyForAll(*Stat));

  // Locked: the inode's immutable flag for root, the stored flags otherwise.
  Mac(Stat).StatInfo.st_flags |= kUfImmutable;
  ASSERT_TRUE(F->ApplyFileStat(*Stat, kApplyFlags));
  Stat = F->GetFileStat();
  ASSERT_TRUE(Stat);
  EXPECT_TRUE(Mac(Stat).CatalogInfo.IsLocked);
  EXPECT_TRUE(F->IsWriteProtected(*Stat));
  EXPECT_TRUE(F->isReadOnlyForAll(*Stat));
  EXPECT_FALSE(F->OpenForWrite());
  EXPECT_EQ(F->LastError, 5);

  EXPECT_TRUE(F->MakeWritable(*Stat));
  ASSERT_TRUE(F->OpenForWrite());
  EXPECT_TRUE(F->Close());

  // As a user who owns a 0444 file: the owner's write bit is enough.
  const std::string Own = Path("nobodys");
  testsupport::WriteFile(Own, "n");
  if (Root) {
    ASSERT_EQ(::chown(Own.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(Own.c_str(), 0444), 0);
  const int Rc = testsupport::RunAsNobody([&] {
    auto G = FileAt(Own);
    auto S = G->GetFileStat();
    if (!S || !G->IsWriteProtected(*S)) return 1;
    if (!G->MakeWritable(*S)) return 2;
    struct stat St {};
    if (::stat(Own.c_str(), &St) != 0 || (St.st_mode & 07777) != 0644) return 3;
    // Someone else's file (root's) cannot be made writable.
    auto H = FileAt("/etc/passwd");
    auto T = H->GetFileStat();
    if (!T) return 4;
    return H->IsWriteProtected(*T) && !H->MakeWritable(*T) ? 0 : 5;
  });
  EXPECT_EQ(Rc, 0);

  // Only a privileged process may clear the inode's immutable flag: for the
  // owner of an immutable 0444 file nothing helps and nothing is changed.
  if (!Root) {
    std::cout << "[ note     ] an immutable inode needs root: its owner's case is tested as root\n";
    return;
  }
  const std::string Frozen = Path("frozen");
  testsupport::WriteFile(Frozen, "f");
  ASSERT_EQ(::chown(Frozen.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(Frozen.c_str(), 0444), 0);
  auto Freeze = FileAt(Frozen);
  auto FrozenStat = Freeze->GetFileStat();
  ASSERT_TRUE(FrozenStat);
  Mac(FrozenStat).StatInfo.st_flags |= kUfImmutable;
  ASSERT_TRUE(Freeze->ApplyFileStat(*FrozenStat, kApplyFlags));
  const int Frozen_Rc = testsupport::RunAsNobody([&] {
    auto G = FileAt(Frozen);
    auto S = G->GetFileStat();
    if (!S || !G->IsWriteProtected(*S)) return 1;
    if (G->MakeWritable(*S) || G->LastError != 5) return 2;
    struct stat St {};
    if (::stat(Frozen.c_str(), &St) != 0 || (St.st_mode & 07777) != 0444) return 3;
    return 0;
  });
  EXPECT_EQ(Frozen_Rc, 0);
  FrozenStat = Freeze->GetFileStat();
  ASSERT_TRUE(FrozenStat);
  EXPECT_TRUE(Mac(FrozenStat).CatalogInfo.IsLocked);
  EXPECT_TRUE(Freeze->MakeWritable(*FrozenStat));  // root may
}

// Without CAP_LINUX_IMMUTABLE (an ordinary user) the lock the user set is
// kept in the stored flags and read back as locked, not dropped; lifting it
// clears it again.
TEST_F(FileObjectTest, LockWithoutTheCapabilityIsKeptInTheStoredFlags) {
  const std::string Src = Path("lock-src");
  testsupport::WriteFile(Src, "s");
  const int Rc = testsupport::RunAsNobody([&] {
    const std::string P = Path("mine");
    testsupport::WriteFile(P, "m");
    if (::chmod(P.c_str(), 0444) != 0) return 9;  // a read-only copy keeps its lock too
    auto F = FileAt(P);
    auto Stat = F->GetFileStat();
    if (!Stat || Mac(Stat).CatalogInfo.IsLocked) return 1;
    Mac(Stat).StatInfo.st_flags |= kUfImmutable;
    if (!F->ApplyFileStat(*Stat, kApplyFlags)) return 2;
    Stat = F->GetFileStat();
    if (!Stat || !Mac(Stat).CatalogInfo.IsLocked || !(Mac(Stat).StatInfo.st_flags & kUfImmutable)) return 3;
    if (!F->IsWriteProtected(*Stat)) return 4;
    // The catalog side locks the same way.
    const std::string Q = Path("mine2");
    testsupport::WriteFile(Q, "q");
    auto G = FileAt(Q);
    auto QStat = G->GetFileStat();
    if (!QStat) return 5;
    Mac(QStat).CatalogInfo.IsLocked = true;
    (void)G->ApplyFileStat(*QStat, kApplyCatalog);
    QStat = G->GetFileStat();
    if (!QStat || !Mac(QStat).CatalogInfo.IsLocked) return 6;
    // Lifting the lock clears it.
    if (!F->MakeWritable(*Stat)) return 7;
    Stat = F->GetFileStat();
    return Stat && !Mac(Stat).CatalogInfo.IsLocked ? 0 : 8;
  });
  EXPECT_EQ(Rc, 0);
}

// Truncating a descriptor: at its size nothing is asked of the system; far
// beyond 2 GiB it works in 64 bits and the object stays open.
TEST_F(FileObjectTest, PosixTruncateAtTheSizeAndBeyondTwoGiB) {
  const std::string P = Path("sparse");
  testsupport::WriteFile(P, "12345");
  auto F = FileAt(P, kAccessPosix);
  ASSERT_TRUE(F->OpenForRead(false));
  ASSERT_TRUE(F->Seek(5));
  EXPECT_TRUE(F->Truncate());  // a read-only descriptor: no call was made
  ASSERT_TRUE(F->Seek(2));
  EXPECT_FALSE(F->Truncate());
  EXPECT_EQ(F->LastError, 87);
  ASSERT_TRUE(F->Close());
  EXPECT_EQ(testsupport::ReadFile(P), "12345");

  const int64_t Big = int64_t{3} << 30;
  ASSERT_TRUE(F->OpenForWrite());
  ASSERT_TRUE(F->Seek(Big));
  EXPECT_TRUE(F->Truncate());
  EXPECT_TRUE(F->IsOpen());
  EXPECT_EQ(F->GetSize(), Big);
  EXPECT_EQ(Put(*F, "x"), 1);
  EXPECT_EQ(F->GetPosition(), Big + 1);
  ASSERT_TRUE(F->Close());
  EXPECT_EQ(F->GetSize(), Big + 1);
  EXPECT_TRUE(F->Delete());
}

// Where data starts: a file without holes answers from its status, and the
// same object opened next on a sparse file (likely under the same descriptor
// number) still finds that file's hole and data.
TEST_F(FileObjectTest, NextDataAtOfADenseFileThenOfASparseOne) {
  const std::string Dense = Path("dense"), Sparse = Path("holes");
  testsupport::WriteFile(Dense, std::string(10000, 'd'));
  const int64_t Hole = 1 << 20;
  {
    const int Fd = ::open(Sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(::pwrite(Fd, "data", 4, Hole), 4);
    ASSERT_EQ(::close(Fd), 0);
  }
  struct stat St {};
  ASSERT_EQ(::stat(Sparse.c_str(), &St), 0);
  auto F = FileAt(Dense);
  ASSERT_TRUE(F->OpenForRead(false));
  int64_t End = 0;
  EXPECT_EQ(F->NextDataAt(0, End), 0);
  EXPECT_EQ(End, 10000);
  EXPECT_EQ(F->NextDataAt(5000, End), 5000);
  ASSERT_TRUE(F->Close());
  F->FileName = Utf8ToWide(Sparse);
  ASSERT_TRUE(F->OpenForRead(false));
  const int64_t Data = F->NextDataAt(0, End);
  if (St.st_blocks * 512 >= St.st_size) {
    EXPECT_EQ(Data, 0);  // this file system keeps no holes
  } else {
    EXPECT_GE(Data, Hole - 4096);
    EXPECT_LE(Data, Hole);
    EXPECT_EQ(End, Hole + 4);
  }
  ASSERT_TRUE(F->Close());
}

// Security lines reach the open run log only while the switch is on; plain
// run-log lines need only the open log.
TEST_F(FileObjectTest, SecurityLinesOnlyWithTheSwitch) {
  const std::string Src = Path("sec-src"), Dst = Path("sec-dst"), Missing = Path("sec-missing");
  testsupport::WriteFile(Src, "s");
  testsupport::WriteFile(Dst, "d");
  ASSERT_EQ(::chmod(Src.c_str(), 0640), 0);
  auto Stat = FileAt(Src)->GetFileStat();
  ASSERT_TRUE(Stat);
  struct Restore {
    ~Restore() {
      LogSecurityDetails = false;
      RunLogOpen() = false;
      (void)RunLog().Close();
    }
  } Guard;
  const std::string Log = Temp.Sub("run.log");
  ASSERT_TRUE(RunLog().Rewrite(Log));
  RunLogOpen() = true;

  auto D = FileAt(Dst);
  EXPECT_TRUE(D->ApplyFileStat(*Stat, kApplyMode));
  EXPECT_TRUE(SameACLs(Utf8ToWide(Src), Utf8ToWide(Dst)));
  LogSecurityDetails = true;
  EXPECT_TRUE(D->ApplyFileStat(*Stat, kApplyMode));
  EXPECT_TRUE(SameACLs(Utf8ToWide(Src), Utf8ToWide(Dst)));
  LogSecurityDetails = false;
  EXPECT_EQ(FileAt(Missing)->GetSize(), -1);  // a query by name logs nothing
  EXPECT_FALSE(FileAt(Missing)->OpenForRead(false));
  RunLogOpen() = false;
  ASSERT_TRUE(RunLog().Close());

  EXPECT_EQ(testsupport::ReadFile(Log), "Set Mode = " + std::to_string(S_IFREG | 0640) + " Result = 0 for " + Dst +
                                            "\nComparing ACLs for " + Src + " & " + Dst + " -> no ACLs.\n" +
                                            "Error opening " + Missing + ": No such file or directory (errno 2)\n");
}

TEST_F(FileObjectTest, BigEndianNumbers) {
  const std::string P = Path("be");
  auto F = FileAt(P, kAccessPosix);
  ASSERT_TRUE(F->CreateNew());
  EXPECT_TRUE(F->WriteBE32(0x7FFFFFFF));
  EXPECT_TRUE(F->WriteBE16(0xABCD));
  EXPECT_TRUE(F->WriteBE32(0x80000000u));
  ASSERT_TRUE(F->Close());
  EXPECT_EQ(testsupport::ReadFile(P), std::string("\x7F\xFF\xFF\xFF\xAB\xCD\x80\x00\x00\x00", 10));

  ASSERT_TRUE(F->OpenForRead(false));
  int32_t V32 = 0;
  uint16_t V16 = 0;
  EXPECT_TRUE(F->ReadBE32(V32));
  EXPECT_EQ(V32, 2147483647);
  EXPECT_TRUE(F->ReadBE16(V16));
  EXPECT_EQ(V16, 0xABCD);
  EXPECT_THROW(F->ReadBE32(V32), SoftException);
  EXPECT_FALSE(F->ReadBE16(V16));  // at the end
  EXPECT_TRUE(F->ResetPosition());
  EXPECT_EQ(F->GetPosition(), 0);
}

TEST_F(FileObjectTest, ReadCachedServesTheCachedRangeFromMemory) {
  const std::string P = Path("cached");
  testsupport::WriteFile(P, "0123456789abcdefghij");
  auto F = FileAt(P);
  ASSERT_TRUE(F->OpenForRead(false));
  char Buf[8] = {};
  // Without a cache: a plain positioned read.
  EXPECT_EQ(F->ReadCached(Buf, 4, 10), 4);
  EXPECT_EQ(std::string(Buf, 4), "abcd");

  F->SetupReadCache(4096, 20);
  EXPECT_EQ(F->ReadCached(Buf, 3, 2), 3);
  EXPECT_EQ(std::string(Buf, 3), "234");
  // The file changes behind the cache: the cached range still answers.
  ASSERT_EQ(::truncate(P.c_str(), 0), 0);
  EXPECT_EQ(F->ReadCached(Buf, 5, 12), 5);
  EXPECT_EQ(std::string(Buf, 5), "cdefg");
  // Beyond the cached range the file is read again.
  EXPECT_EQ(F->ReadCached(Buf, 5, 30), 0);
  EXPECT_TRUE(F->Close());
}

TEST(SetFileDateTimeW, SetsAllThreeDates) {
  testsupport::ScopedTempDir Dir;
  const std::string P = Dir.Sub("dated");
  testsupport::WriteFile(P, "d");
  // 2011-05-01 12:30:45 UTC
  const double DateTime = 40664.0 + (12 * 3600 + 30 * 60 + 45) / 86400.0;
  ASSERT_TRUE(SetFileDateTimeW(Utf8ToWide(P), DateTime));
  struct stat St {};
  ASSERT_EQ(::stat(P.c_str(), &St), 0);
  EXPECT_EQ(St.st_mtim.tv_sec, 1304253045);
  EXPECT_EQ(St.st_atim.tv_sec, 1304253045);
  auto Stat = FileAt(P)->GetFileStat();
  ASSERT_TRUE(Stat);
  if (!Mac(Stat).StatInfo.HasBirthTime) {
    EXPECT_EQ(int64_t(Mac(Stat).CreationTime), int64_t(Mac(Stat).ModificationTime));
  }
  EXPECT_FALSE(SetFileDateTimeW(Utf8ToWide(Dir.Sub("missing")), DateTime));
}
