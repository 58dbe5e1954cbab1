// The local traverser's listings read ahead on its own threads: handed out by
// the next FindFirst of the same folder exactly as a listing of its own, in
// the order a walk asks for them, and never kept past a dropped walk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filesystem/NxFolderTraverse.h"
#include "platform/PosixFs.h"
#include "tests/support/TestSupport.h"

namespace {

WideString W(const std::string& S) { return Utf8ToWide(S); }

// Every field a listing fills for each entry (the stored metadata read, as a
// caller of a deferred entry reads it), then "=" and the ending code.
std::string Dump(tNxWindowsFolderTraverse& T, const std::string& Path, uint32_t Mask) {
  PDirType E = nullptr;
  std::string Out;
  int32_t Code = T.FindFirst(W(Path), Mask, E);
  if (Code != 0) Out += "[first " + std::to_string(T.LastError) + "]";
  while (Code == 0) {
    const bool Read = E->ReadMetadata();
    // What a fresh entry holds until a caller decodes it.
    Out += WideToUtf8(E->StoredName) + ":" + std::to_string(E->NameFlags) + ":" + std::to_string(E->NameFlags2) +
           ":" + std::to_string(E->ListedTime) + ":" + std::to_string(E->ListedSize) + ":" +
           std::to_string(E->PartialSize) + ":" + std::to_string(E->ChainSequence) + ":" +
           std::to_string(E->ChainId) + ":" + std::to_string(E->ChainOther) + ":" + std::to_string(E->ChainKind) +
           ":" + std::to_string(E->PartNumber) + ":" + std::to_string(E->SplitZipParts) + ":" +
           std::to_string(E->MD5.size()) + ":" + (E->Attachment ? "A:" : "-:");
    Out += WideToUtf8(E->Name) + ":" + std::to_string(E->Size) + ":" + std::to_string(E->Attributes) + ":" +
           std::to_string(E->ModificationTime) + ":" + std::to_string(E->CreationTime) + ":" +
           std::to_string(E->CatalogData.st_ino) + ":" + std::to_string(E->CatalogData.st_flags) + ":" +
           std::to_string(E->FinderInfo.fdType) + ":" + std::to_string(E->FinderInfo.fdFlags) + ":" +
           std::to_string(E->ResourceForkSize) + ":" + std::to_string(E->NodeValue) + ":" + (E->IsSymLink ? "L" : "-") +
           (Read ? "R" : "F") + " ";
    Code = T.FindNext(E);
  }
  Out += "=" + std::to_string(Code) + "/" + std::to_string(T.LastError);
  T.FindClose(E);
  EXPECT_EQ(E, nullptr);
  return Out;
}

struct Fixture {
  testsupport::ScopedTempDir Temp;
  std::string Root;
  Fixture() {
    Root = testsupport::XattrFolder(Temp) + "/tree";
    EXPECT_EQ(::mkdir(Root.c_str(), 0755), 0);
    for (const char* D : {"/a", "/b", "/c", "/empty", "/a/deep"}) EXPECT_EQ(::mkdir((Root + D).c_str(), 0755), 0);
    for (int I = 0; I < 30; ++I) testsupport::WriteFile(Root + "/a/f" + std::to_string(I), std::string(I, 'x'));
    testsupport::WriteFile(Root + "/b/one", "1");
    testsupport::WriteFile(Root + "/c/two", "22");
    testsupport::WriteFile(Root + "/file", "12345");
    EXPECT_EQ(::symlink("file", (Root + "/link").c_str()), 0);
    // Finder information, stored flags and a stored creation date.
    std::string Info(32, '\0');
    Info.replace(0, 4, "TEXT");
    Info[8] = 1;
    testsupport::SetXattrValue(Root + "/a/f3", kXattrFinderInfo, Info);
    testsupport::SetXattrValue(Root + "/a/f4", kXattrFlags, "2");
    testsupport::SetXattrValue(Root + "/a", kXattrResourceFork, "fork");
    EXPECT_EQ(WriteStoredCreationTime(Root + "/a/f5", false, timespec{1000000000, 500}), 0);
  }
};

TEST(FolderTraverseAhead, HandsOutWhatItsOwnListingGives) {
  Fixture F;
  const uint32_t NoFolders = static_cast<uint32_t>(-17);
  struct Case {
    const char* Path;
    uint32_t Mask;
  };
  const std::vector<Case> Cases = {
      {"/*", faAnyFile | faSymLink},  // folders, a file, a link
      {"/*", NoFolders},              // folders left out by the mask
      {"/a/*", faAnyFile},            // Finder information, flags, a creation date
      {"/a/f1*", faAnyFile},          // a mask of its own
      {"/empty/*", faAnyFile},        // nothing in it: 18 at once
      {"/missing/*", faAnyFile},      // no such folder
      {"/file/*", faAnyFile},         // a file's path lists that one file
  };
  for (const bool WithMetadata : {true, false}) {
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(C.Path) + (WithMetadata ? " with metadata" : " metadata left for first use"));
      tNxWindowsFolderTraverse Own, Ahead;
      Own.ListMetadata = Ahead.ListMetadata = WithMetadata;
      const std::string Expected = Dump(Own, F.Root + C.Path, C.Mask);
      Ahead.ListAhead(W(F.Root + C.Path), C.Mask);
      Ahead.WaitForListingsAhead();
      EXPECT_EQ(Dump(Ahead, F.Root + C.Path, C.Mask), Expected);
      EXPECT_EQ(Ahead.ListingsTakenAhead, 1u);
      EXPECT_EQ(Own.ListingsTakenAhead, 0u);
    }
  }
  // The metadata listing saw what the fixture stored.
  tNxWindowsFolderTraverse T;
  T.ListMetadata = true;
  const std::string A = Dump(T, F.Root + "/a/*", faAnyFile);
  EXPECT_NE(A.find(":" + std::to_string(0x54455854) + ":256:"), std::string::npos) << A;
}

TEST(FolderTraverseAhead, ServesAWalkInItsOrderAndDropsWhatItLeftBehind) {
  Fixture F;
  const std::string A = F.Root + "/a/*", B = F.Root + "/b/*", C = F.Root + "/c/*", Deep = F.Root + "/a/deep/*";
  tNxWindowsFolderTraverse Plain;
  const std::string ListA = Dump(Plain, A, faAnyFile), ListB = Dump(Plain, B, faAnyFile),
                    ListC = Dump(Plain, C, faAnyFile);

  // A walk asks for a, b, c last one first and enters a first; inside a it
  // asks for a/deep.
  tNxWindowsFolderTraverse T;
  for (const std::string& P : {C, B, A}) T.ListAhead(W(P), faAnyFile);
  T.WaitForListingsAhead();
  EXPECT_EQ(Dump(T, A, faAnyFile), ListA);
  T.ListAhead(W(Deep), faAnyFile);
  T.WaitForListingsAhead();
  EXPECT_EQ(Dump(T, Deep, faAnyFile), "[first 18]=18/18");
  EXPECT_EQ(Dump(T, B, faAnyFile), ListB);
  EXPECT_EQ(Dump(T, C, faAnyFile), ListC);
  EXPECT_EQ(T.ListingsTakenAhead, 4u);

  // Taking b drops c, asked for after it: c is listed anew, and a file
  // added meanwhile shows.
  T.ListAhead(W(B), faAnyFile);
  T.ListAhead(W(C), faAnyFile);
  T.WaitForListingsAhead();
  EXPECT_EQ(Dump(T, B, faAnyFile), ListB);
  testsupport::WriteFile(F.Root + "/c/three", "333");
  const std::string NewC = Dump(Plain, C, faAnyFile);
  EXPECT_NE(NewC, ListC);
  EXPECT_EQ(Dump(T, C, faAnyFile), NewC);
  EXPECT_EQ(T.ListingsTakenAhead, 5u);

  // Another mask or metadata mode is another listing: listed anew.
  T.ListAhead(W(A), faAnyFile);
  T.WaitForListingsAhead();
  EXPECT_EQ(Dump(T, A, faAnyFile | faSymLink), Dump(Plain, A, faAnyFile | faSymLink));
  T.ListMetadata = true;
  EXPECT_EQ(Dump(T, A, faAnyFile), ListA);
  EXPECT_EQ(T.ListingsTakenAhead, 5u);

  // A dropped walk leaves nothing behind: the listing comes from the folder
  // as it is now.
  T.ListMetadata = false;
  T.ListAhead(W(B), faAnyFile);
  T.WaitForListingsAhead();
  T.DropListingsAhead();
  testsupport::WriteFile(F.Root + "/b/later", "4444");
  const std::string Now = Dump(T, B, faAnyFile);
  EXPECT_NE(Now.find("later:4:"), std::string::npos) << Now;
  EXPECT_EQ(T.ListingsTakenAhead, 5u);
}

TEST(FolderTraverseAhead, ManyFoldersReadAtOnceComeOutAsListedAlone) {
  Fixture F;
  // Folders of different sizes, so that the readers finish them out of the
  // order they started them in.
  std::vector<std::string> Paths;
  for (int I = 0; I < 60; ++I) {
    const std::string D = F.Root + "/b/s" + std::to_string(I);
    ASSERT_EQ(::mkdir(D.c_str(), 0755), 0);
    for (int K = 0; K < (I % 7) * 9 + 1; ++K) testsupport::WriteFile(D + "/f" + std::to_string(K), std::string(K, 'y'));
    Paths.push_back(D + "/*");
  }
  tNxWindowsFolderTraverse Plain;
  std::vector<std::string> Alone;
  for (const std::string& P : Paths) Alone.push_back(Dump(Plain, P, faAnyFile));

  tNxWindowsFolderTraverse T;
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    for (size_t K = Paths.size(); K-- > 0;) T.ListAhead(W(Paths[K]), faAnyFile);
    if (Round == 1) T.WaitForListingsAhead();
    // Every other folder in the last round: the ones skipped are dropped
    // when a later one is taken, and the folder after is still served.
    const size_t Step = Round == 2 ? 2 : 1;
    for (size_t K = 0; K < Paths.size(); K += Step) EXPECT_EQ(Dump(T, Paths[K], faAnyFile), Alone[K]) << Paths[K];
  }
  EXPECT_GE(T.ListingsTakenAhead, Paths.size() * 2);
}

// On a single processor the traverser reads ahead with fewer readers: it
// still hands out each listing as its own listing gives it, the dropped
// ones included.
TEST(FolderTraverseAhead, OneProcessorServesTheSameListings) {
  Fixture F;
  std::vector<std::string> Paths;
  for (int I = 0; I < 20; ++I) {
    const std::string D = F.Root + "/b/p" + std::to_string(I);
    ASSERT_EQ(::mkdir(D.c_str(), 0755), 0);
    for (int K = 0; K < (I % 5) * 7 + 1; ++K) testsupport::WriteFile(D + "/g" + std::to_string(K), std::string(K, 'z'));
    Paths.push_back(D + "/*");
  }
  tNxWindowsFolderTraverse Plain;
  std::vector<std::string> Alone;
  for (const std::string& P : Paths) Alone.push_back(Dump(Plain, P, faAnyFile));

  cpu_set_t Own, One;
  ASSERT_EQ(::sched_getaffinity(0, sizeof Own, &Own), 0);
  int First = 0;
  while (!CPU_ISSET(First, &Own)) ++First;
  CPU_ZERO(&One);
  CPU_SET(First, &One);
  ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof One, &One), 0);
  {
    // Its readers start here, held to the same processor.
    tNxWindowsFolderTraverse T;
    for (size_t K = Paths.size(); K-- > 0;) T.ListAhead(W(Paths[K]), faAnyFile);
    for (size_t K = 0; K < Paths.size(); K += K < 10 ? 1 : 3)
      EXPECT_EQ(Dump(T, Paths[K], faAnyFile), Alone[K]) << Paths[K];
    EXPECT_GE(T.ListingsTakenAhead, 10u);
  }
  EXPECT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof Own, &Own), 0);
}

TEST(FolderTraverseAhead, ListingsLeftUntakenGoWithTheTraverser) {
  Fixture F;
  // Folders asked for and never entered (a walk cancelled early): the
  // traverser ends at once with them, read or not.
  auto T = std::make_unique<tNxWindowsFolderTraverse>();
  for (int I = 0; I < 200; ++I) {
    const std::string D = F.Root + "/b/s" + std::to_string(I);
    ASSERT_EQ(::mkdir(D.c_str(), 0755), 0);
    testsupport::WriteFile(D + "/x", "x");
  }
  for (int I = 0; I < 200; ++I) T->ListAhead(W(F.Root + "/b/s" + std::to_string(I) + "/*"), faAnyFile);
  EXPECT_EQ(Dump(*T, F.Root + "/b/s7/*", faAnyFile), Dump(*T, F.Root + "/b/s7/*", faAnyFile));
  T.reset();
}

// A listing that reads the metadata marks the items it found without any
// extended attribute with their change stamp, so that a copy of one need not
// list them again; items with attributes carry 0, and so does every item of
// a listing that leaves the metadata for later, until it is read.
TEST(FolderTraverseAhead, ItemsListedWithoutAttributesCarryTheirChangeStamp) {
  Fixture F;
  for (const bool Metadata : {true, false}) {
    SCOPED_TRACE(Metadata);
    tNxWindowsFolderTraverse T;
    T.ListMetadata = Metadata;
    PDirType E = nullptr;
    int Marked = 0;
    for (int32_t Code = T.FindFirst(W(F.Root + "/a/*"), faAnyFile, E); Code == 0; Code = T.FindNext(E)) {
      const std::string Name = WideToUtf8(E->Name);
      SCOPED_TRACE(Name);
      PosixStat St;
      ASSERT_EQ(StatPath(F.Root + "/a/" + Name, false, St), 0);
      const bool HasNone = Name != "f3" && Name != "f4" && Name != "f5";
      if (!Metadata) {
        EXPECT_EQ(E->NodeValue, 0u);
        EXPECT_TRUE(E->ReadMetadata());
      }
      EXPECT_EQ(E->NodeValue, HasNone ? ItemChangeStamp(St) : 0u);
      Marked += E->NodeValue != 0;
    }
    T.FindClose(E);
    EXPECT_EQ(Marked, 28);  // the folder "deep" and 30 files less f3, f4, f5
  }
}

// An attachment that counts its own end.
struct CountedAttachment : TDirTypeAttachment {
  int& Ended;
  explicit CountedAttachment(int& E) : Ended(E) {}
  ~CountedAttachment() override { ++Ended; }
};

TEST(FolderTraverseAhead, EntriesHandedBackServeLaterListingsAsNewOnes) {
  Fixture F;
  for (const bool WithMetadata : {true, false}) {
    SCOPED_TRACE(WithMetadata ? "with metadata" : "metadata left for first use");
    tNxWindowsFolderTraverse Own, Ahead;
    Own.ListMetadata = Ahead.ListMetadata = WithMetadata;
    // Entries a walk took and changed every field of, as decoding, the
    // masks and the comparison do.
    Ahead.ListAhead(W(F.Root + "/a/*"), faAnyFile);
    std::vector<std::unique_ptr<DirType>> Taken;
    PDirType E = nullptr;
    for (int32_t Code = Ahead.FindFirst(W(F.Root + "/a/*"), faAnyFile, E); Code == 0; Code = Ahead.FindNext(E)) {
      Taken.emplace_back(E);
      E = nullptr;
    }
    Ahead.FindClose(E);
    ASSERT_EQ(Taken.size(), 31u);
    int Ended = 0;
    for (auto& T : Taken) {
      T->Name = u"a name longer than any the fixture lists";
      T->StoredName = T->Name + u".stored";
      T->NameFlags = T->NameFlags2 = 0x7FFFFFFF;
      T->ListedTime = T->PartialSize = 77;
      T->ListedSize = 5;
      T->ChainSequence = T->ChainId = T->ChainOther = 3;
      T->ChainKind = -1;
      T->PartNumber = T->SplitZipParts = 2;
      T->MD5 = TMD5(16, 1);
      T->IsSymLink = true;
      T->SetMetadataResult(5);
      T->Attachment = std::make_unique<CountedAttachment>(Ended);
    }
    Taken.emplace_back(nullptr);  // a list may hold entries moved out
    Ahead.RecycleEntries(Taken);
    EXPECT_TRUE(Taken.empty());
    EXPECT_EQ(Ended, 31);  // ended here, on the caller's thread
    // The next listings come out as a traverser of its own lists them.
    for (const char* Path : {"/a/*", "/*"}) {
      SCOPED_TRACE(Path);
      const uint32_t Mask = faAnyFile | faSymLink;
      const std::string Expected = Dump(Own, F.Root + Path, Mask);
      Ahead.ListAhead(W(F.Root + Path), Mask);
      Ahead.WaitForListingsAhead();
      EXPECT_EQ(Dump(Ahead, F.Root + Path, Mask), Expected);
    }
  }
  // Without listings read ahead the entries are freed at once.
  tNxWindowsFolderTraverse Alone;
  int Ended = 0;
  std::vector<std::unique_ptr<DirType>> Entries;
  Entries.push_back(std::make_unique<DirType>());
  Entries.back()->Attachment = std::make_unique<CountedAttachment>(Ended);
  Alone.RecycleEntries(Entries);
  EXPECT_TRUE(Entries.empty());
  EXPECT_EQ(Ended, 1);
}

int32_t ByName(const WideString& A, const WideString& B) { return A < B ? -1 : (A == B ? 0 : 1); }
int32_t ByNameDescending(const WideString& A, const WideString& B) { return -ByName(A, B); }

std::vector<std::string> Subfolders(const std::string& Folder) {
  std::vector<std::string> Out;
  if (DIR* D = ::opendir(Folder.c_str())) {
    while (dirent* E = ::readdir(D)) {
      const std::string N = E->d_name;
      struct stat St;
      if (N != "." && N != ".." && ::lstat((Folder + "/" + N).c_str(), &St) == 0 && S_ISDIR(St.st_mode))
        Out.push_back(N);
    }
    ::closedir(D);
  }
  std::sort(Out.begin(), Out.end());
  return Out;
}

// A depth-first walk as the preparation makes it: a folder's listing, then
// its subfolders asked for last one first, then each entered in name order.
void Walk(tNxWindowsFolderTraverse& T, const std::string& Folder, tNxWindowsFolderTraverse::TNameOrder Order,
          std::string& Out) {
  Out += Folder + ": " + Dump(T, Folder + "/*", faAnyFile) + "\n";
  const std::vector<std::string> Subs = Subfolders(Folder);
  for (size_t K = Subs.size(); K-- > 0;) T.ListAhead(W(Folder + "/" + Subs[K] + "/*"), faAnyFile, Order);
  for (const std::string& S : Subs) Walk(T, Folder + "/" + S, Order, Out);
}

// A folder tree four levels deep under Root/w, with folders named so that
// the listing's own order is not the walk's, and a link to a folder.
size_t MakeDeepTree(const std::string& Root) {
  size_t Folders = 0;
  std::vector<std::string> Level = {Root + "/w"};
  EXPECT_EQ(::mkdir(Level[0].c_str(), 0755), 0);
  ++Folders;
  for (int Depth = 1; Depth <= 4; ++Depth) {
    std::vector<std::string> Next;
    for (const std::string& F : Level) {
      for (const char* N : {"zeta", "alpha", "Mid", "beta"}) {
        if (Depth > 2 && N[0] != 'a' && N[0] != 'z') continue;
        const std::string D = F + "/" + N;
        EXPECT_EQ(::mkdir(D.c_str(), 0755), 0);
        ++Folders;
        for (int K = 0; K < Depth + 2; ++K) testsupport::WriteFile(D + "/f" + std::to_string(K), std::string(K, 'q'));
        Next.push_back(D);
      }
    }
    Level = Next;
  }
  EXPECT_EQ(::symlink("zeta", (Root + "/w/link").c_str()), 0);
  return Folders;
}

TEST(FolderTraverseAhead, AWalkIntoSubfoldersFindsThemReadAhead) {
  Fixture F;
  const size_t Folders = MakeDeepTree(F.Root);
  tNxWindowsFolderTraverse Plain;
  std::string Expected;
  Walk(Plain, F.Root + "/w", nullptr, Expected);
  EXPECT_NE(Expected.find("/w/zeta/zeta/zeta/zeta: "), std::string::npos);

  // The walk's own order, the reverse of it, and none: every folder comes
  // out as listed alone; with the walk's order or none every listing was
  // read ahead (the reverse order still serves each, from whatever it read).
  for (const auto Order : {&ByName, &ByNameDescending, static_cast<tNxWindowsFolderTraverse::TNameOrder>(nullptr)}) {
    SCOPED_TRACE(Order == &ByName ? "walk order" : Order ? "reverse order" : "no order");
    tNxWindowsFolderTraverse T;
    T.ListAhead(W(F.Root + "/w/*"), faAnyFile, Order);
    std::string Got;
    Walk(T, F.Root + "/w", Order, Got);
    EXPECT_EQ(Got, Expected);
    if (Order != &ByNameDescending) { EXPECT_EQ(T.ListingsTakenAhead, Folders); }
  }
}

TEST(FolderTraverseAhead, SubfoldersAreReadAheadTwoLevelsBelowTheListingAskedForOrAllOfThem) {
  Fixture F;
  MakeDeepTree(F.Root);
  const std::string W1 = F.Root + "/w/alpha", W2 = W1 + "/zeta", W3 = W2 + "/alpha";
  tNxWindowsFolderTraverse T;
  T.ListAhead(W(F.Root + "/w/*"), faAnyFile, &ByName);
  T.WaitForListingsAhead();
  // Files added now: the two levels below were read before, the third and
  // the linked folder are listed when entered.
  for (const std::string& D : {W1, W2, W3, F.Root + "/w/zeta"}) testsupport::WriteFile(D + "/added", "new");
  (void)Dump(T, F.Root + "/w/*", faAnyFile);
  EXPECT_EQ(Dump(T, W1 + "/*", faAnyFile).find("added:"), std::string::npos);
  EXPECT_EQ(Dump(T, W2 + "/*", faAnyFile).find("added:"), std::string::npos);
  EXPECT_NE(Dump(T, W3 + "/*", faAnyFile).find("added:3:"), std::string::npos);
  EXPECT_EQ(T.ListingsTakenAhead, 3u);
  EXPECT_NE(Dump(T, F.Root + "/w/link/*", faAnyFile).find("added:3:"), std::string::npos);
  EXPECT_EQ(T.ListingsTakenAhead, 3u);

  // Asked for with every level, the fourth is read before the walk too.
  tNxWindowsFolderTraverse Deep;
  Deep.ListAhead(W(F.Root + "/w/*"), faAnyFile, &ByName, true);
  Deep.WaitForListingsAhead();
  const std::string W4 = W3 + "/zeta";
  for (const std::string& D : {W3, W4}) testsupport::WriteFile(D + "/more", "new");
  for (const std::string& D : {F.Root + "/w", W1, W2, W3, W4})
    EXPECT_EQ(Dump(Deep, D + "/*", faAnyFile).find("more:"), std::string::npos) << D;
  EXPECT_EQ(Deep.ListingsTakenAhead, 5u);

  // Without an order nothing below the listing asked for is read.
  tNxWindowsFolderTraverse Own;
  Own.ListAhead(W(F.Root + "/w/*"), faAnyFile);
  Own.WaitForListingsAhead();
  testsupport::WriteFile(W1 + "/later", "x");
  EXPECT_NE(Dump(Own, W1 + "/*", faAnyFile).find("later:1:"), std::string::npos);
  EXPECT_EQ(Own.ListingsTakenAhead, 0u);
}

}  // namespace
