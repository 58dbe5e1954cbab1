// Listings deliver every field of every entry whether the stored metadata is
// read with the listing, on first use while it is open, or long after it was
// closed: a full dump of each entry against the item's own catalog data, on a
// tree with user attributes, Mac metadata attributes, links, a pipe,
// non-ASCII, blank and 200-byte names. Also what "not read" looks like, and an
// item replaced between listing and reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "filesystem/NxFolderTraverse.h"
#include "foundation/NxUtils_filetimes.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "tests/support/TestSupport.h"

namespace {

WideString W(const std::string& S) { return Utf8ToWide(S); }
std::string U(const WideString& S) { return WideToUtf8(S); }

constexpr uint8_t kFinder[32] = {'T', 'E', 'X', 'T', 'R', '*', 'c', 'h', 0x01, 0x00, 0, 7, 0, 9};

void Attr(const std::string& Path, const char* Name, const std::string& Value) {
  ASSERT_EQ(SetXattr(Path, Name, Value, false), 0) << Name << " on " << Path;
}

void Times(const std::string& Path, time_t Seconds) {
  const timespec T[2] = {{Seconds - 1000, 5}, {Seconds, 123456700}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), T, AT_SYMLINK_NOFOLLOW), 0) << Path;
}

// The fixture: folders of files of several sizes and times, the names of the
// traverser and wide-layer fixtures, blank, decomposed, non-ASCII and
// 200-byte names, links, a pipe, and a folder of items with stored metadata.
void MakeTree(const std::string& R) {
  ASSERT_EQ(::mkdir(R.c_str(), 0755), 0);
  for (int A = 0; A < 2; ++A) {
    const std::string FA = R + "/d" + std::to_string(A);
    ASSERT_EQ(::mkdir(FA.c_str(), 0755), 0);
    for (int B = 0; B < 2; ++B) {
      const std::string FB = FA + "/e" + std::to_string(B);
      ASSERT_EQ(::mkdir(FB.c_str(), 0755), 0);
      for (int C = 0; C < 5; ++C) {
        const std::string F = FB + "/f" + std::to_string(C) + ".dat";
        testsupport::WriteFile(F, std::string(static_cast<size_t>(C), 'x'));
        Times(F, 1600000000 + C);
      }
    }
  }
  std::string Accented;
  for (int I = 0; I < 100; ++I) Accented += "\xc3\xa9";  // 200 bytes of "é"
  for (const std::string F : {"/a.txt", "/A.txt", "/Grüße ñ.dat", "/with space", "/.hidden", "/d0/a*b?", "/UPPER.TXT",
                              "/ ", "/  lead", "/trail  ", "/e\xcc\x81.txt", "/\xc3\xa9.txt",
                              "/\xe6\x97\xa5\xe6\x9c\xac \xe2\x80\x93 \xc3\x86r\xc3\xb8.txt"})
    testsupport::WriteFile(R + F, "12345");
  testsupport::WriteFile(R + "/" + std::string(200, 'n'), "long");
  testsupport::WriteFile(R + "/" + Accented, "long, too");
  ASSERT_EQ(::symlink("a.txt", (R + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (R + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((R + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((R + "/closed").c_str(), 0700), 0);
  testsupport::WriteFile(R + "/closed/inner", "");
  Times(R + "/a.txt", 1614834367);

  const std::string M = R + "/meta";
  const std::string Finder(reinterpret_cast<const char*>(kFinder), 32);
  ASSERT_EQ(::mkdir(M.c_str(), 0755), 0);
  for (const char* F : {"finder", "fork", "locked", "crtime", "badcr", "shortfi", "user", "all"})
    testsupport::WriteFile(M + "/" + F, F);
  // Outside the listed folder: what replaces "fork" later.
  testsupport::WriteFile(R + "/closed/new fork", "new");
  Attr(R + "/closed/new fork", kXattrResourceFork, std::string(10, 'n'));
  Attr(M + "/finder", kXattrFinderInfo, Finder);
  Attr(M + "/fork", kXattrResourceFork, std::string(300, 'r'));
  ASSERT_EQ(WriteStoredFlags(M + "/locked", false, kUfImmutable | kUfHidden), 0);
  ASSERT_EQ(WriteStoredCreationTime(M + "/crtime", false, timespec{1000000000, 500}), 0);
  Attr(M + "/badcr", kXattrCreationTime, "garbage");
  Attr(M + "/shortfi", kXattrFinderInfo, std::string(31, 'x'));
  Attr(M + "/user", "user.myattr", "value");
  Attr(M + "/user", "user.other", std::string(2000, 'v'));
  Attr(M + "/all", kXattrFinderInfo, Finder);
  Attr(M + "/all", kXattrResourceFork, std::string(1500, 'r'));
  Attr(M + "/all", "user.x", "y");
  ASSERT_EQ(WriteStoredFlags(M + "/all", false, kUfHidden), 0);
  ASSERT_EQ(WriteStoredCreationTime(M + "/all", false, timespec{1200000000, 999999999}), 0);
  ASSERT_EQ(::mkdir((M + "/folder").c_str(), 0755), 0);
  Attr(M + "/folder", kXattrFinderInfo, Finder);
  ASSERT_EQ(WriteStoredFlags(M + "/folder", false, kUfImmutable), 0);
  ASSERT_EQ(::symlink("finder", (M + "/link").c_str()), 0);
}

std::string Hex(const void* Data, size_t Size) {
  std::string S;
  char B[3];
  for (size_t I = 0; I < Size; ++I) {
    std::snprintf(B, sizeof B, "%02x", static_cast<const uint8_t*>(Data)[I]);
    S += B;
  }
  return S;
}

// Every field of an entry, one line.
std::string Dump(const DirType& E) {
  const PosixStat& S = E.CatalogData;
  char B[1024];
  std::snprintf(
      B, sizeof B,
      "A=%x S=%lld M=%lld C=%lld LT=%lld LS=%lld PS=%lld SN=%s NF=%x,%x ch=%d,%d,%d,%d,%d,%d sym=%d FI=%s RF=%lld "
      "NV=%u md5=%zu st=%llu,%llu,%o,%u,%u,%u,%llu,%lld,%lld,%u,a%lld.%ld,m%lld.%ld,c%lld.%ld,b%lld.%ld,%d,fl%x,mnt%llu",
      E.Attributes, static_cast<long long>(E.Size), static_cast<long long>(E.ModificationTime),
      static_cast<long long>(E.CreationTime), static_cast<long long>(E.ListedTime),
      static_cast<long long>(E.ListedSize), static_cast<long long>(E.PartialSize), U(E.StoredName).c_str(),
      E.NameFlags, E.NameFlags2, E.ChainSequence, E.ChainId, E.ChainOther, E.PartNumber, E.SplitZipParts,
      E.ChainKind, E.IsSymLink, Hex(&E.FinderInfo, 32).c_str(), static_cast<long long>(E.ResourceForkSize),
      E.NodeValue, E.MD5.size(), static_cast<unsigned long long>(S.st_dev), static_cast<unsigned long long>(S.st_ino),
      S.st_mode, S.st_nlink, S.st_uid, S.st_gid, static_cast<unsigned long long>(S.st_rdev),
      static_cast<long long>(S.st_size), static_cast<long long>(S.st_blocks), S.st_blksize,
      static_cast<long long>(S.st_atim.tv_sec), S.st_atim.tv_nsec, static_cast<long long>(S.st_mtim.tv_sec),
      S.st_mtim.tv_nsec, static_cast<long long>(S.st_ctim.tv_sec), S.st_ctim.tv_nsec,
      static_cast<long long>(S.st_birthtim.tv_sec), S.st_birthtim.tv_nsec, S.HasBirthTime, S.st_flags,
      static_cast<unsigned long long>(S.st_mnt_id));
  return U(E.Name) + " " + B;
}

// The entry the item's own catalog data gives, read item by item with every
// attribute at once (the file object's route): what a listing must deliver.
std::string Reference(const std::string& Folder, const WideString& Name) {
  TCatalogInfo Info;
  EXPECT_EQ(GetCatalogInfoW(W(Folder) + u"/" + Name, false, Info), 0) << Folder << "/" << U(Name);
  DirType E;
  int64_t Access = 0;
  FillAttrAndTimes(Info, Name, W(Folder), E.Attributes, E.CreationTime, E.ModificationTime, Access, E.CatalogData);
  E.Name = Name;
  E.Size = Info.DataSize;
  E.IsSymLink = (E.Attributes & faSymLink) != 0;
  E.FinderInfo = Info.FinderInfo;
  E.ResourceForkSize = Info.ResourceForkSize;
  // Marked with its change stamp where it has no extended attribute at all.
  const std::string Path = Folder + "/" + U(Name);
  const uint32_t Kind = E.CatalogData.st_mode & S_IFMT;
  if ((Kind == S_IFREG || Kind == S_IFDIR) && ::llistxattr(Path.c_str(), nullptr, 0) == 0)
    E.NodeValue = ItemChangeStamp(E.CatalogData);
  return Dump(E);
}

enum class When { WithListing, OnFirstUse, AfterClose };

struct Walked {
  std::map<std::string, std::string> Dumps, References;  // by relative path
  std::map<std::string, TDirMetadataState> Delivered;      // the state as listed
};

// Walks Root breadth-first; each entry's reference is taken when the entry is
// delivered (nothing has touched the item since its listing), its metadata
// read as When says.
Walked Walk(const std::string& Root, When Mode) {
  Walked R;
  tNxWindowsFolderTraverse T;
  T.ListMetadata = Mode == When::WithListing;
  std::vector<std::pair<std::string, std::unique_ptr<DirType>>> Kept;
  std::deque<std::string> Queue{""};
  while (!Queue.empty()) {
    const std::string Rel = Queue.front();
    Queue.pop_front();
    PDirType E = nullptr;
    int32_t Code = T.FindFirst(W(Root + Rel + "/*"), faAnyFile | faSymLink | faFifo, E);
    EXPECT_TRUE(Code == 0 || Code == 18) << Rel << ": " << Code;  // 18: an empty folder
    while (Code == 0) {
      const std::string Path = Rel + "/" + U(E->Name);
      R.References[Path] = Reference(Root + Rel, E->Name);
      R.Delivered[Path] = E->MetadataState;
      if (E->Attributes & faDirectory) Queue.push_back(Path);
      if (Mode == When::AfterClose) {
        Kept.emplace_back(Path, E);
        E = nullptr;
      } else {
        EXPECT_TRUE(E->ReadMetadata()) << Path;
        R.Dumps[Path] = Dump(*E);
      }
      Code = T.FindNext(E);
    }
    EXPECT_EQ(Code, 18);
    T.FindClose(E);
  }
  for (auto& [Path, Entry] : Kept) {
    EXPECT_TRUE(Entry->ReadMetadata()) << Path;
    EXPECT_EQ(Entry->MetadataState, dmRead);
    R.Dumps[Path] = Dump(*Entry);
  }
  return R;
}

class ListingDump : public ::testing::Test {
 protected:
  void SetUp() override {
    Base = testsupport::XattrFolder(Temp);
    ASSERT_FALSE(Base.empty());
    Root = Base + "/tree";
    MakeTree(Root);
  }

  testsupport::ScopedTempDir Temp;
  std::string Base, Root;
};

}  // namespace

TEST_F(ListingDump, EveryEntryIsWholeWhenEverItsMetadataIsRead) {
  struct Run {
    When Mode;
    bool PathForm;  // as on kernels without listxattrat/getxattrat
  };
  for (const Run& Case : {Run{When::WithListing, false}, Run{When::WithListing, true}, Run{When::OnFirstUse, false},
                          Run{When::AfterClose, false}}) {
    const When Mode = Case.Mode;
    SCOPED_TRACE(static_cast<int>(Mode) * 10 + Case.PathForm);
    ForceXattrPathForm(Case.PathForm);
    const Walked R = Walk(Root, Mode);
    ForceXattrPathForm(false);
    ASSERT_EQ(R.Dumps.size(), 58u);
    for (const auto& [Path, Line] : R.Dumps) EXPECT_EQ(Line, R.References.at(Path)) << Path;
    // Read with the listing, nothing is left; otherwise only regular files
    // and folders (which may carry user attributes) wait for first use.
    for (const auto& [Path, State] : R.Delivered) {
      const bool CanCarry = Path != "/link" && Path != "/dangling" && Path != "/fifo" && Path != "/meta/link";
      EXPECT_EQ(State, Mode != When::WithListing && CanCarry ? dmNotRead : dmRead) << Path;
    }
  }

  // The reference itself holds what was stored.
  const Walked R = Walk(Root, When::OnFirstUse);
  auto Field = [&](const std::string& Path, const std::string& Key) {
    const std::string& L = R.Dumps.at(Path);
    const size_t At = L.find(" " + Key + "=");
    return L.substr(At + Key.size() + 2, L.find(' ', At + 1) - At - Key.size() - 2);
  };
  const TAllFinderInfo Stored = FinderInfoFromBigEndian(kFinder);  // entries hold it in host order
  const std::string Finder = Hex(&Stored, 32);
  EXPECT_EQ(Field("/meta/finder", "FI"), Finder);
  EXPECT_EQ(Field("/meta/all", "FI"), Finder);
  EXPECT_EQ(Field("/meta/folder", "FI"), Finder);
  EXPECT_EQ(Field("/meta/shortfi", "FI"), std::string(64, '0'));  // 31 bytes are no Finder information
  EXPECT_EQ(Field("/meta/link", "FI"), std::string(64, '0'));
  EXPECT_EQ(Field("/meta/fork", "RF"), "300");
  EXPECT_EQ(Field("/meta/all", "RF"), "1500");
  EXPECT_EQ(Field("/meta/locked", "A"), "1");  // the stored lock is the read-only bit
  EXPECT_EQ(Field("/meta/folder", "A"), "11");
  EXPECT_EQ(Field("/meta/user", "A"), "0");
  EXPECT_EQ(Field("/meta/crtime", "C"), std::to_string(116444736000000000LL + 10000000000000000LL + 5));
  // A refused stored time: the birth time stands in, or the modification
  // time where the file system keeps none.
  PosixStat Bad;
  ASSERT_EQ(StatPath(Root + "/meta/badcr", false, Bad), 0);
  EXPECT_EQ(Field("/meta/badcr", "C"),
            std::to_string(FileTimeFromTimespec(Bad.HasBirthTime ? Bad.st_birthtim : Bad.st_mtim)));
  EXPECT_NE(R.Dumps.at("/meta/locked").find(",fl8002,"), std::string::npos);
  EXPECT_NE(R.Dumps.at("/meta/all").find(",fl8000,"), std::string::npos);
}

TEST_F(ListingDump, UnreadMetadataSaysSoAndIsCompletedByTheFirstUse) {
  tNxWindowsFolderTraverse T;
  PDirType E = nullptr;
  std::map<std::string, std::unique_ptr<DirType>> Kept;
  for (int32_t Code = T.FindFirst(W(Root + "/meta/*"), faAnyFile | faSymLink, E); Code == 0; Code = T.FindNext(E)) {
    Kept[U(E->Name)].reset(E);
    E = nullptr;
  }
  T.FindClose(E);
  ASSERT_EQ(Kept.size(), 10u);

  // As listed: the status alone, and the entry says that is all so far.
  DirType& Locked = *Kept.at("locked");
  EXPECT_EQ(Locked.MetadataState, dmNotRead);
  EXPECT_EQ(Locked.Attributes & faReadOnly, 0u);
  EXPECT_EQ(Locked.CatalogData.st_flags & kUfImmutable, 0u);

  // A copy is a use: the source is completed first, and the copy is whole.
  DirType Copy;
  DirType::Assign(Copy, *Kept.at("all"));
  EXPECT_EQ(Kept.at("all")->MetadataState, dmRead);
  EXPECT_EQ(Copy.MetadataState, dmRead);
  EXPECT_EQ(Copy.ResourceForkSize, 1500);
  EXPECT_EQ(Copy.CreationTime, Kept.at("all")->CreationTime);

  // An item replaced since the listing is not read in its place.
  ASSERT_EQ(::rename((Root + "/closed/new fork").c_str(), (Root + "/meta/fork").c_str()), 0);
  DirType& Replaced = *Kept.at("fork");
  EXPECT_FALSE(Replaced.ReadMetadata());
  EXPECT_EQ(Replaced.MetadataState, dmFailed);
  EXPECT_EQ(Replaced.MetadataError, 2);
  EXPECT_EQ(Replaced.ResourceForkSize, 0);
  EXPECT_FALSE(Replaced.ReadMetadata());  // stays failed; not read as "none"

  // A removed one the same; the rest read as stored.
  ASSERT_EQ(::unlink((Root + "/meta/finder").c_str()), 0);
  EXPECT_FALSE(Kept.at("finder")->ReadMetadata());
  EXPECT_EQ(Kept.at("finder")->MetadataError, 2);
  EXPECT_TRUE(Locked.ReadMetadata());
  EXPECT_EQ(Locked.Attributes & faReadOnly, faReadOnly);
  EXPECT_EQ(Locked.CatalogData.st_flags, kUfImmutable | kUfHidden);

  // Clear makes the entry a fresh one for the next item.
  Kept.at("user")->Clear();
  EXPECT_EQ(Kept.at("user")->MetadataState, dmRead);
}

TEST_F(ListingDump, MaskWithoutReadOnlyChoosesByTheStoredLock) {
  // A mask that leaves out read-only items needs every item's lock: read
  // with the listing although the traverser would leave it for first use.
  tNxWindowsFolderTraverse T;
  std::vector<std::string> Names;
  PDirType E = nullptr;
  for (int32_t Code = T.FindFirst(W(Root + "/meta/*"), faAnyFile & ~faReadOnly, E); Code == 0;
       Code = T.FindNext(E)) {
    Names.push_back(U(E->Name));
    EXPECT_EQ(E->MetadataState, dmRead);
  }
  T.FindClose(E);
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"all", "badcr", "crtime", "finder", "fork", "shortfi", "user"}));
}

TEST_F(ListingDump, SearchRecordReadsLeftOutMetadataOfItsCurrentItem) {
  // The wide layer: with DeferMetadata the record reads the current item's
  // metadata on request, and then equals the record of an eager listing.
  TSearchRecW Eager, Deferred;
  Deferred.DeferMetadata = true;
  ASSERT_EQ(FindFirstW(W(Root + "/meta/*"), faAnyFile, Eager), 0);
  ASSERT_EQ(FindFirstW(W(Root + "/meta/*"), faAnyFile, Deferred), 0);
  int Items = 0;
  for (int64_t A = 0, B = 0; A == 0 && B == 0; A = FindNextW(Eager), B = FindNextW(Deferred), ++Items) {
    SCOPED_TRACE(U(Eager.Name));
    ASSERT_EQ(Eager.Name, Deferred.Name);
    EXPECT_TRUE(Eager.MetadataRead);
    EXPECT_EQ(Deferred.MetadataRead, (Deferred.Attr & faSymLink) != 0);
    EXPECT_EQ(ReadSearchRecMetadata(Deferred), 0);
    EXPECT_EQ(Deferred.Attr, Eager.Attr);
    EXPECT_EQ(int64_t(Deferred.FindData.ftCreationTime), int64_t(Eager.FindData.ftCreationTime));
    EXPECT_EQ(Deferred.FindData.dwFileAttributes, Eager.FindData.dwFileAttributes);
    EXPECT_EQ(Hex(&Deferred.FinderInfo, 32), Hex(&Eager.FinderInfo, 32));
    EXPECT_EQ(Deferred.ResourceForkSize, Eager.ResourceForkSize);
    EXPECT_EQ(Deferred.StatInfo.st_flags, Eager.StatInfo.st_flags);
  }
  EXPECT_EQ(Items, 9);
  FindCloseW(Eager);
  FindCloseW(Deferred);
  EXPECT_EQ(ReadSearchRecMetadata(Deferred), 0);  // nothing left to read
}

TEST_F(ListingDump, ItemsBeyondPathMaxAreReadInEveryWay) {
  std::string Deep = Base + "/deep";
  ASSERT_EQ(MakeFolder(Deep), 0);
  while (Deep.size() < 4300) {
    Deep += "/" + std::string(250, 'd');
    ASSERT_EQ(MakeFolder(Deep), 0);
  }
  PosixFd Fd;
  ASSERT_EQ(OpenFile(Deep + "/f", O_WRONLY | O_CREAT | O_EXCL, 0644, Fd), 0);
  ASSERT_EQ(Fd.Close(), 0);
  ASSERT_EQ(SetXattr(Deep + "/f", kXattrResourceFork, std::string(77, 'r'), false), 0);
  ASSERT_EQ(WriteStoredFlags(Deep + "/f", false, kUfImmutable), 0);

  for (const bool PathForm : {false, true}) {
    for (const bool WithListing : {true, false}) {
      SCOPED_TRACE(std::to_string(PathForm) + std::to_string(WithListing));
      ForceXattrPathForm(PathForm);
      tNxWindowsFolderTraverse T;
      T.ListMetadata = WithListing;
      PDirType E = nullptr;
      ASSERT_EQ(T.FindFirst(W(Deep + "/*"), faAnyFile, E), 0);
      std::unique_ptr<DirType> Kept(E);
      E = nullptr;
      EXPECT_EQ(T.FindNext(E), 18);
      T.FindClose(E);
      ForceXattrPathForm(false);
      EXPECT_EQ(Kept->MetadataState, WithListing ? dmRead : dmNotRead);
      EXPECT_TRUE(Kept->ReadMetadata());
      EXPECT_EQ(Kept->ResourceForkSize, 77);
      EXPECT_EQ(Kept->Attributes, faReadOnly);
    }
  }
}
